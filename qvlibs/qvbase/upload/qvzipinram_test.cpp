// The restore downloader's unzip of an archive held in memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "upload/qvzip.h"

namespace {

class QvZipInRamTest : public ::testing::Test {
protected:
    // A one-entry archive of the text, made in memory.
    std::string Zip(const std::string& text) {
        const QvString name("qvfetcher_ui_strings.xml");
        QvString contents;
        contents.Set(text.data(), static_cast<int32_t>(text.size()));
        unsigned char* zip = nullptr;
        int32_t length = 0;
        EXPECT_TRUE(QvZip::ZipToInRamCopyOfFileFromQvString(&name, &contents, &zip, &length, 0));
        std::string bytes(reinterpret_cast<char*>(zip), static_cast<size_t>(length));
        // The archive comes back in a block the caller owns; its bytes are copied before it is
        // freed.
        std::free(zip);
        return bytes;
    }
    bool Unzip(const std::string& zip, QvString* result) {
        return QvZip::QvUnzipSingleFileFromInRamCopyToQvString(
            reinterpret_cast<const unsigned char*>(zip.data()), static_cast<int32_t>(zip.size()),
            result);
    }

    // Order matters: log_ is built from sandbox_, so sandbox_ must be declared first and is
    // destroyed last.
    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
};

TEST_F(QvZipInRamTest, InflatesTheFirstEntryInPiecesWithoutATemporaryFile) {
    std::string text;
    // 2621440 is 2.5 times 1048576, so the unzip needs two full pieces and part of a third. The
    // running number keeps the lines from being identical.
    for (int i = 0; text.size() < 2621440; ++i)  // more than two pieces of 1 MiB
        text += "<qvpanel_text lang=\"en_US\" key" + std::to_string(i) + "=\"value\" />\n";
    QvString result("stale");
    ASSERT_TRUE(Unzip(Zip(text), &result));
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print two texts of more than 2.5 MB.
    EXPECT_TRUE(std::string(result.GetCStr(), result.GetLength()) == text);

    // Both Zip and Unzip have run by now, so a file that either left in the temporary folder would
    // be counted.
    QvString temp;
    QvFile::GetTempDir(&temp);
    QvStringVector left;
    QvFile::GetListOfFilesInDir(&temp, &left);
    EXPECT_EQ(left.GetCount(), 0);
}

TEST_F(QvZipInRamTest, RefusesWhatIsNoArchiveOrHoldsNoGoodEntry) {
    std::string damaged = Zip(std::string(5000, 'x') + "end");
    // The fixed part of the local header is 30 bytes and the name 24, so the entry's data begins
    // at byte 54 at the earliest.
    damaged[70] ^= 0x55;  // inside the deflated bytes, behind the local header
    const struct {
        const char* name;
        std::string bytes;
        const char* logged;
    } cases[] = {
        {"no archive", "just some bytes", "could not open file: InRam_so_no_FileName"},
        // The zip library takes an archive without entries for no archive.
        {"no entry", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
         "could not open file: InRam_so_no_FileName, numBytesOfData=22"},
        {"damaged entry", damaged, "InRam_so_no_FileName"},
    };
    for (const auto& c : cases) {
        QvString result("stale");
        EXPECT_FALSE(Unzip(c.bytes, &result)) << c.name;
        // A damaged entry may have given some text before the fault was found, so its result is
        // not required to be empty.
        if (std::string(c.name) != "damaged entry") {
            EXPECT_TRUE(result.IsEmpty()) << c.name;
        }
        EXPECT_NE(log_.Text().find(c.logged), std::string::npos) << c.name;
    }
    // result is tested before the input, so with both null it is the output message that is
    // logged.
    EXPECT_FALSE(QvZip::QvUnzipSingleFileFromInRamCopyToQvString(nullptr, 5, nullptr));
    QvString result;
    EXPECT_FALSE(QvZip::QvUnzipSingleFileFromInRamCopyToQvString(nullptr, 5, &result));
    EXPECT_NE(log_.Text().find("NULL outputBufferArg"), std::string::npos);
    EXPECT_NE(log_.Text().find("NULL inputBufferArg"), std::string::npos);
}

}  // namespace
