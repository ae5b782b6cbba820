// The extraction of the archives a restore receives: an entry is never
// inflated beyond what it declares and what its caller allows, and an
// entry read in place comes through a bounded stream, never whole.
#include "utils/ziputils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "restapipp_test_support.h"
#include "upload/qvzipfile.h"

namespace restapipp {
namespace {

namespace fs = std::filesystem;

class ZipUtilsTest : public ::testing::Test {
protected:
    // An archive of the entries (name, bytes), deflated.
    std::string MakeArchive(const std::vector<std::pair<std::string, std::string>>& entries) {
        const std::string archive = "C:\\work\\reply.zip";
        EXPECT_TRUE(sandbox_.Write(archive, ""));
        zipFile zip = QV_zipOpen(archive.c_str());
        EXPECT_NE(zip, nullptr);
        for (const auto& [name, data] : entries) {
            zip_fileinfo info{};
            EXPECT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6),
                      ZIP_OK);
            EXPECT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
            EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
        }
        EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
        return archive;
    }

    RestapiSandbox sandbox_;
};

// An entry that says it is larger than the caller allows (a reply's object
// larger than any chunk it was asked for) is refused before a byte of it is
// inflated; entries within the limit are extracted.
TEST_F(ZipUtilsTest, AnEntryLargerThanTheLimitIsRefusedBeforeItIsInflated) {
    const std::string huge(8 << 20, '\0');  // deflates to a few kilobytes
    const struct {
        const char* name;
        uint64_t limit;
        int32_t result;
        bool hugeWritten;
    } cases[] = {
        {"within the limit", 16 << 20, 0, true},
        {"beyond the limit", 4096, kZipCannotReadEntry, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string archive = MakeArchive({{"small.dat", "small"}, {"huge.dat", huge}});
        const std::string folder = std::string("C:\\work\\out ") + c.name;
        std::string detail;
        EXPECT_EQ(ZipUtils::Decompress(archive, folder, nullptr, nullptr, &detail, -1, c.limit), c.result) << detail;
        EXPECT_EQ(sandbox_.Read(folder + "\\small.dat"), "small");
        EXPECT_EQ(fs::exists(sandbox_.Host().HostPath(folder + "\\huge.dat")), c.hugeWritten);
        if (c.result != 0) {
            EXPECT_NE(detail.find("huge.dat"), std::string::npos) << detail;
        }
    }
}

// An entry read in place comes as a stream: in pieces no larger than the
// caller's buffer, its end only after the CRC matched, and it can be read
// again from its start; one declaring more than the caller allows is passed
// over.
TEST_F(ZipUtilsTest, EntriesAreStreamedInPiecesAndCanBeReadAgain) {
    std::string large;
    for (int i = 0; i < 100000; ++i)
        large += std::to_string(i) + ",";
    const std::string archive = MakeArchive({{"a.dat", large}, {"b.dat", large + large}, {"c.dat", "c"}});
    std::vector<std::string> seen;
    ASSERT_EQ(ZipUtils::ReadEntries(
                  archive, large.size(), [](const std::string& name) { return name != "c.dat"; },
                  [&](const std::string& name, ZipEntryReader& reader) {
                      seen.push_back(name);
                      EXPECT_EQ(reader.DeclaredSize(), large.size());
                      for (int pass = 0; pass < 2; ++pass) {
                          std::string got;
                          char buffer[4096];
                          size_t n = 0;
                          while (reader.Read(buffer, sizeof buffer, &n) && n > 0) {
                              EXPECT_LE(n, sizeof buffer);
                              got.append(buffer, n);
                          }
                          EXPECT_EQ(got, large) << "pass " << pass;
                          EXPECT_TRUE(reader.Rewind());
                      }
                  },
                  -1),
              0);
    EXPECT_EQ(seen, std::vector<std::string>{"a.dat"}) << "b.dat declares more than allowed, c.dat is not wanted";
}

}  // namespace
}  // namespace restapipp
