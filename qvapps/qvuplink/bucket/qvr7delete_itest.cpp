// Deleting listed and hidden versions against the local data centre, and
// the purge and list-deletion options.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "bucket/qvr7_localdc_test_support.h"
#include "bucket/qvr7commands.h"
#include "bucket/qvr7delete.h"
#include "bucket/qvr7listing.h"
#include "bucket/qvr7say.h"
#include "qvdcservices.h"
#include "runtime/qvconsole.h"
#include "runtime/qvuplinkrun_test_support.h"

namespace {

constexpr char kList[] = "C:\\Temp\\versions.txt";

class QvR7DeleteTest : public QvR7BucketTest {
protected:
    void SetUp() override {
        StartWithBucket();
        R7_SetConsole(&console_);
    }
    void TearDown() override {
        R7_SetConsole(nullptr);
        QvR7BucketTest::TearDown();
    }

    void Hide(const std::string& name) {
        const QvString apiUrl = ApiUrl();
        const QvString fileName = Bytes(name);
        QvString reply;
        ASSERT_TRUE(QvHttp::R7_hide_file(&apiUrl, &bucketId_, &accountToken_, &fileName, &reply));
    }

    // A file as the sync leaves it after a change and a later sync: its
    // first stored name hidden, the second current.
    void ChangedFileAfterTwoSyncs() {
        Upload(bucketId_, "docs/a.txt_#m000000001000#.txt", "first");
        Upload(bucketId_, "docs/a.txt_#m000000002000#.txt", "second");
        Hide("docs/a.txt_#m000000001000#.txt");
    }

    // Every version below the prefix into the list.
    void ListVersions(const char* prefix) {
        QvBestEffort(QvFile::ForceDeleteFile(kList), "test clean-up");
        int64_t lines = 0;
        int64_t millis = 0;
        ASSERT_TRUE(R7_Get_FastFlat_ofAllFiles(ApiUrl(), bucketId_, accountToken_, QvString(kList),
                                               QvString(prefix), &lines, &millis));
    }

    struct Counts {
        bool result;
        int64_t read;
        int64_t deleted;
    };
    Counts Sweep(const char* flags) {
        Counts c{};
        int64_t millis = 0;
        QvString hint;
        c.result =
            R7_DeleteHiddenFilesIn_fastflat_list(ApiUrl(), accountToken_, QvString(kList), &c.read,
                                                 &c.deleted, &millis, QvString(flags), &hint);
        return c;
    }

    QvHandlerAnswer Purge(const char* option, const char* bucketFolder) {
        return QvRunHandler(QvR7PurgeCommand, {option, Text(accountId_).c_str(),
                                               Text(applicationKey_).c_str(), bucketFolder});
    }

    QvCapturedConsole console_;
};

TEST_F(QvR7DeleteTest, AHiddenSupersededStoredNameLeavesTheCurrentOneAlone) {
    ChangedFileAfterTwoSyncs();
    ListVersions("docs/");
    const Counts c = Sweep("-v");
    ASSERT_TRUE(c.result);
    EXPECT_EQ(c.read, 3);
    EXPECT_EQ(c.deleted, 2);
    EXPECT_EQ(CurrentFiles(),
              (std::map<std::string, std::string>{{"docs/a.txt_#m000000002000#.txt", "second"}}));
    EXPECT_EQ(Versions().size(), 1u);
}

// Each change of a file is a stored name of its own: of them only the newest
// stays, uploaded in one second or not, whatever case its digits are in.
TEST_F(QvR7DeleteTest, EachFileNameKeepsExactlyItsNewestStoredName) {
    Upload(bucketId_, "pics/a.jpg_#m000000001000#.jpg", "first");
    Upload(bucketId_, "pics/a.jpg_#m000000002000#.jpg", "second");
    Upload(bucketId_, "pics/a.jpg_#m000000003000#.jpg", "third");
    Upload(bucketId_, "pics/m.txt_#m000000000a00#.txt", "older");
    Upload(bucketId_, "pics/m.txt_#m000000000B00#.txt", "newer");
    // A hidden older stored name leaves the newer one of its file alone.
    Upload(bucketId_, "pics/b.jpg_#m000000001000#.jpg", "old b");
    Upload(bucketId_, "pics/b.jpg_#m000000002000#.jpg", "new b");
    Hide("pics/b.jpg_#m000000001000#.jpg");
    ListVersions("pics/");
    const Counts c = Sweep("-z");
    ASSERT_TRUE(c.result);
    EXPECT_EQ(c.read, 8);
    EXPECT_EQ(c.deleted, 5);
    EXPECT_EQ(CurrentFiles(), (std::map<std::string, std::string>{
                                  {"pics/a.jpg_#m000000003000#.jpg", "third"},
                                  {"pics/b.jpg_#m000000002000#.jpg", "new b"},
                                  {"pics/m.txt_#m000000000B00#.txt", "newer"},
                              }));
    EXPECT_EQ(Versions().size(), 3u);
}

TEST_F(QvR7DeleteTest, OlderVersionsAndHiddenNamesGoTheNewestStoredVersionStays) {
    Upload(bucketId_, "notes.txt", "one");
    Upload(bucketId_, "notes.txt", "two");
    Upload(bucketId_, "notes.txt", "three");
    Upload(bucketId_, "gone.txt", "a");
    Upload(bucketId_, "gone.txt", "b");
    Hide("gone.txt");
    ListVersions("");

    // A dry run deletes nothing, but counts and prints what it would.
    Counts c = Sweep("-nv");
    EXPECT_EQ(c.deleted, 5);
    EXPECT_EQ(Versions().size(), 2u);
    EXPECT_NE(console_.out.find("x 4_z"), std::string::npos) << console_.out;
    EXPECT_NE(console_.out.find(", fileName=gone.txt\n"), std::string::npos);

    c = Sweep("-z");
    ASSERT_TRUE(c.result);
    EXPECT_EQ(c.read, 6);
    EXPECT_EQ(c.deleted, 5);
    EXPECT_EQ(CurrentFiles(), (std::map<std::string, std::string>{{"notes.txt", "three"}}));
    EXPECT_EQ(Versions().size(), 1u);
}

TEST_F(QvR7DeleteTest, AListedDeletionGoesOnPastARefusalAndSkipsTheHeader) {
    Upload(bucketId_, "b.jpg", "b");
    Upload(bucketId_, "c.jpg", "c");
    Upload(bucketId_, "z.jpg_#m000000000abc#.jpg", "z");
    ASSERT_TRUE(sandbox_.WriteFile(kList, "# FastFlast file started on: 20240101000000\n"));
    int64_t lines = 0, millis = 0;
    ASSERT_TRUE(R7_Get_FastFlat_ofAllFiles(ApiUrl(), bucketId_, accountToken_, QvString(kList),
                                           QvString(""), &lines, &millis));
    SetFault(std::string(kQvR7DeleteFileVersionPath) + ":status=400,times=1");
    int64_t read = 0, deleted = 0;
    QvString hint;
    // The refusal does not stop the deletion, but fails it.
    EXPECT_FALSE(R7_DeleteFilesIn_fastflat_list(ApiUrl(), accountToken_, QvString(kList), &read,
                                                &deleted, &millis, QvString(""), &hint));
    EXPECT_EQ(Text(hint), "1 version(s) could not be deleted, see the log");
    EXPECT_EQ(read, 4);
    EXPECT_EQ(deleted, 2);
    // The first (b.jpg) was refused and stays.
    EXPECT_EQ(Versions().count("b.jpg"), 1u);
    EXPECT_EQ(Versions().size(), 1u);
    const std::string log = Log();
    EXPECT_NE(log.find("ERROR: R7_DeleteFilesIn_fastflat_list too short a line to be a fastflat "
                       "on line=1"),
              std::string::npos);
    EXPECT_NE(log.find("R7_DeleteFilesIn_fastflat_list QvHttp::R7_delete_file_version failed "
                       "with json: "),
              std::string::npos);
    // The suffixed name was deleted under the name it is stored by.
    EXPECT_NE(log.find(", fileName=z.jpg_#m000000000abc#.jpg\n"), std::string::npos) << log;

    // An empty list cannot be opened.
    ASSERT_TRUE(sandbox_.WriteFile(kList, ""));
    EXPECT_FALSE(R7_DeleteFilesIn_fastflat_list(ApiUrl(), accountToken_, QvString(kList), &read,
                                                &deleted, &millis, QvString("")));
    EXPECT_NE(Log().find("could not QvOpenFileReadOnly_FlatFile_A because it is zero bytes"),
              std::string::npos);
}

TEST_F(QvR7DeleteTest, PurgesStayInsideTheirFolder) {
    ChangedFileAfterTwoSyncs();
    Upload(bucketId_, "docs2/keep.txt", "next door");
    Hide("docs2/keep.txt");

    QvHandlerAnswer answer = Purge("-r7_purge_hidden_files", "photos:docs");
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out.rfind("SUCCESS!  Deleted 2 hidden files in ", 0), 0u) << answer.out;
    EXPECT_EQ(CurrentFiles().count("docs/a.txt_#m000000002000#.txt"), 1u);
    EXPECT_EQ(Versions()["docs2/keep.txt"].action, "hide");

    answer = Purge("-r7_purge_all_files", "photos:docs");
    EXPECT_EQ(answer.out.rfind("SUCCESS!  Deleted 1 files in ", 0), 0u) << answer.out;
    EXPECT_EQ(Versions().size(), 1u);
    EXPECT_EQ(Versions().count("docs2/keep.txt"), 1u);

    // An empty folder is an empty list, which the deletion cannot open.
    answer = Purge("-r7_purge_all_files", "photos:docs");
    EXPECT_EQ(answer.out,
              "ERROR: R7_DeleteFilesIn_fastflat_list had problems, hintStr:\n"
              "fastflat_file_is_zero_bytes\n");
    EXPECT_EQ(answer.exitCode, 2);

    answer = Purge("-r7_purge_hidden_files", "photos:docs/");
    EXPECT_EQ(answer.exitCode, 1);
    EXPECT_EQ(answer.err.find("\nERROR: the folder in bucketName:folder must NOT end with a "
                              "slash, yours did: photos:docs/\n\n"),
              0u);
    EXPECT_NE(answer.out.find("Tutorial on qvuplink -r7_sync"), std::string::npos);
}

// Deletions the data centre refuses fail the purges and the listed
// deletion: exit code 2 and a last line that counts them, never "SUCCESS!".
TEST_F(QvR7DeleteTest, RefusedDeletionsFailTheirCommand) {
    ChangedFileAfterTwoSyncs();
    SetFault(std::string(kQvR7DeleteFileVersionPath) + ":status=400");
    for (const char* option : {"-r7_purge_hidden_files", "-r7_purge_all_files"}) {
        const QvHandlerAnswer answer = Purge(option, "photos:docs");
        EXPECT_EQ(answer.exitCode, 2) << option;
        EXPECT_EQ(answer.out.find("SUCCESS!"), std::string::npos) << option << answer.out;
        EXPECT_NE(answer.out.find("version(s) could not be deleted, see the log\n"),
                  std::string::npos)
            << option << answer.out;
    }
    ListVersions("docs/");
    const QvHandlerAnswer listed = QvRunHandler(
        QvR7DeleteListedCommand, {"-r7_delete_files_in_fastflat_list", Text(accountId_).c_str(),
                                  Text(applicationKey_).c_str(), kList});
    EXPECT_EQ(listed.exitCode, 2);
    EXPECT_EQ(listed.out,
              "ERROR: R7_DeleteFilesIn_fastflat_list had problems, hintStr:\n"
              "3 version(s) could not be deleted, see the log\n");
    ClearFaults();
    EXPECT_EQ(Versions().size(), 2u);

    // A refused key fails every bucket tool, not only the sync.
    const QvHandlerAnswer unauthorized =
        QvRunHandler(QvR7PurgeCommand,
                     {"-r7_purge_all_files", Text(accountId_).c_str(), "wrong", "photos:docs"});
    EXPECT_EQ(unauthorized.exitCode, 2) << unauthorized.out << unauthorized.err;
}

TEST_F(QvR7DeleteTest, DeleteListedNamesAMissingListAndCountsWhatItDeleted) {
    QvHandlerAnswer answer = QvRunHandler(
        QvR7DeleteListedCommand, {"-r7_delete_files_in_fastflat_list", Text(accountId_).c_str(),
                                  Text(applicationKey_).c_str(), kList});
    EXPECT_EQ(answer.exitCode, 1);
    EXPECT_EQ(answer.out, std::string("\nERROR: fastflat_fileName does not exist on your local "
                                      "drive: ") +
                              kList + "\n\n");
    Upload(bucketId_, "x.txt", "x");
    ListVersions("");
    answer = QvRunHandler(QvR7DeleteListedCommand,
                          {"-r7_delete_files_in_fastflat_list", Text(accountId_).c_str(),
                           Text(applicationKey_).c_str(), kList});
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out.rfind("SUCCESS!  Deleted 1/1 files in flatfast in ", 0), 0u) << answer.out;
    EXPECT_TRUE(Versions().empty());
}

}  // namespace
