// Hiding and deleting older stored names of a bucket folder, and hiding
// bucket files no local file matched, against the local data centre.
#include <gtest/gtest.h>

#include <memory>

#include "bucket/qvfastflat.h"
#include "bucket/qvr7_localdc_test_support.h"
#include "bucket/qvr7hide.h"
#include "bucket/qvr7say.h"
#include "runtime/qvconsole.h"
#include "text/qvhashtable.h"

namespace {

constexpr char kList[] = "C:\\Temp\\bucket.txt";

class QvR7HideTest : public QvR7BucketTest {
protected:
    // Covers the cases the cleanup must tell apart: a.txt with two times, b.txt once plain and
    // once with a suffix, and c.txt with a single version that must survive.
    void SetUp() override {
        StartWithBucket();
        Upload(bucketId_, "a.txt_#m000000001000#.txt", "old");
        Upload(bucketId_, "a.txt_#m000000002000#.txt", "new");
        Upload(bucketId_, "b.txt", "plain, no suffix");
        Upload(bucketId_, "b.txt_#m000000000005#.txt", "b with a suffix");
        Upload(bucketId_, "c.txt_#m000000000007#.txt", "only one");
        R7_SetConsole(&console_);
    }
    void TearDown() override {
        // The console is a member of this fixture, so it has to be taken off before the fixture is
        // destroyed.
        R7_SetConsole(nullptr);
        QvR7BucketTest::TearDown();
    }

    // Lists the bucket into the FastFlat list and its last-modified hash,
    // then clears out the older stored names.
    void ClearOut(const char* flags) {
        const QvString apiUrl = ApiUrl();
        QvString reply;
        QvString startName;
        ASSERT_TRUE(
            QvHttp::R7_list_file_names(&apiUrl, &bucketId_, &accountToken_, &startName, &reply));
        bool outside = false;
        int64_t lines = 0;
        // This appends and nothing here empties the list first. A second ClearOut in one test
        // therefore works on each line twice, which does no harm in the dry-run test because
        // nothing is sent.
        ASSERT_TRUE(R7_AppendJsonFileListAs_FastFlatLine_ToEndOfFile(
            reply, QvString(kList), QvString(""), &outside, &lines, nullptr));
        hash_.reset(R7_NewLastModHash(100));
        ASSERT_TRUE(R7_Read_FastFlat_FileIntoLastModHash(QvString(kList), hash_.get()));
        // Hash and list come from the same listing, so each name in the list has its greatest time
        // in the hash.
        EXPECT_TRUE(R7_HideOrDeleteAllOldVersions(QvString(kList), QvString(flags), hash_.get(),
                                                  apiUrl, accountToken_, QvString("photos"),
                                                  bucketId_));
    }

    // Walks a hash of bucket names that no local file matched.
    void HideWhatIsLeft(const QvHashTable& hash, const char* flags) {
        QvR7HideContext context;
        context.apiUrl = ApiUrl();
        context.bucketName = "photos";
        context.bucketId = bucketId_;
        context.accountAuthToken = accountToken_;
        context.flagOptions = flags;
        hash.ForEach(Function_HideFileInR7, &context);
    }

    QvCapturedConsole console_;
    std::unique_ptr<QvHashTable> hash_;
};

TEST_F(QvR7HideTest, OlderStoredNamesAreHiddenTheNewestKept) {
    // Time 2000 beats 1000 for a.txt, and for b.txt a real time beats the dashes of the name
    // without a suffix.
    ClearOut("-rv");
    std::map<std::string, std::string> current = CurrentFiles();
    EXPECT_EQ(current,
              (std::map<std::string, std::string>{{"a.txt_#m000000002000#.txt", "new"},
                                                  {"b.txt_#m000000000005#.txt", "b with a suffix"},
                                                  {"c.txt_#m000000000007#.txt", "only one"}}));
    EXPECT_EQ(console_.out,
              "Hid old version (cleanup) of photos:a.txt\n"
              "Hid old version (cleanup) of photos:b.txt\n");
    // Hidden, not deleted: the old bytes are still stored.
    EXPECT_EQ(Versions()["a.txt_#m000000001000#.txt"].action, "hide");
}

TEST_F(QvR7HideTest, WithXOlderVersionsAreDeleted) {
    ClearOut("-x");
    std::map<std::string, Version> versions = Versions();
    EXPECT_EQ(versions.count("a.txt_#m000000001000#.txt"), 0u);
    EXPECT_EQ(versions.count("b.txt"), 0u);
    // Five versions were uploaded and two deleted. Hiding would have left entries for the older
    // names, so this count tells the two ways apart.
    EXPECT_EQ(versions.size(), 3u);
    EXPECT_NE(Log().find("Deleted old version (cleanup) of photos:a.txt"), std::string::npos);
    EXPECT_EQ(console_.out, "");
}

TEST_F(QvR7HideTest, ADryRunSendsLogsAndPrintsNothingWithoutV) {
    ClearOut("-n");
    EXPECT_EQ(CurrentFiles().size(), 5u);
    EXPECT_EQ(console_.out, "");
    // A dry run without "v" leaves no trace in the log either, so the log cannot be mistaken for a
    // record of work done.
    EXPECT_EQ(Log().find("old version (cleanup)"), std::string::npos);
    ClearOut("-nv");
    EXPECT_EQ(CurrentFiles().size(), 5u);
    EXPECT_NE(console_.out.find("Hid old version (cleanup) of photos:a.txt\n"), std::string::npos);
}

TEST_F(QvR7HideTest, FilesGoneLocallyAreHiddenUnderTheirStoredNames) {
    std::unique_ptr<QvHashTable> hash(R7_NewLastModHash(100));
    // The value has 16 characters and a closing zero, hence 17 bytes. The copy is left to the
    // hash, not freed here.
    auto value = [](const char* text) {
        char* copy = static_cast<char*>(std::malloc(17));
        std::memcpy(copy, text, 17);
        return copy;
    };
    // The three entries take different ways: a time gives a name with a suffix, dashes give the
    // plain name, and the last one builds a stored name the bucket does not have, so its request
    // fails.
    hash->Insert("c.txt", value("0000000000000007"));
    hash->Insert("b.txt", value("----------------"));
    hash->Insert("never-there.txt", value("0000000000003000"));
    HideWhatIsLeft(*hash, "-rv");
    std::map<std::string, Version> versions = Versions();
    EXPECT_EQ(versions["c.txt_#m000000000007#.txt"].action, "hide");
    // A name that carried no suffix is hidden by its plain name.
    EXPECT_EQ(versions["b.txt"].action, "hide");
    EXPECT_NE(console_.out.find("- photos:c.txt_#m000000000007#.txt\n"), std::string::npos);
    EXPECT_NE(console_.out.find("- photos:b.txt\n"), std::string::npos);
    // A failed hide is reported and the walk goes on.
    EXPECT_NE(console_.out.find("ERROR: Function_HideFileInR7 - call to QvHttp::R7_hide_file "
                                "failed for Name: never-there.txt_#m000000003000#.txt"),
              std::string::npos)
        << console_.out;
}

TEST_F(QvR7HideTest, WithSTheKeyAloneIsHidden) {
    std::unique_ptr<QvHashTable> hash(R7_NewLastModHash(100));
    char* v = static_cast<char*>(std::malloc(17));
    std::memcpy(v, "0000000000003000", 17);
    hash->Insert("b.txt", v);
    // The value holds a real time, so without "s" the name asked for would be
    // "b.txt_#m000000003000#.txt", which was not uploaded. With "s" the time is ignored and the
    // plain b.txt is hidden.
    HideWhatIsLeft(*hash, "-s");
    EXPECT_EQ(Versions()["b.txt"].action, "hide");
    EXPECT_NE(Log().find("- photos:b.txt"), std::string::npos);
}

}  // namespace
