// Folders and buckets of the local data centre: "-r7_upload_folder", the
// listing walk against a bucket's last-modified hash, and the transmission
// of an upload list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "bucket/qvfastflat.h"
#include "bucket/qvr7_localdc_test_support.h"
#include "bucket/qvr7commands.h"
#include "bucket/qvr7enrich.h"
#include "bucket/qvr7folders.h"
#include "bucket/qvr7say.h"
#include "bucket/qvr7upload.h"
#include "files/qvfileinfo.h"
#include "qvfaultyfilesystem.h"
#include "qvprocess.h"
#include "qvtestpaths.h"
#include "runtime/qvconsole.h"
#include "runtime/qvuplinkrun_test_support.h"
#include "text/qvhashtable.h"

namespace {

constexpr char kFolder[] = "C:\\Users\\ann\\pics";
constexpr char kList[] = "C:\\Temp\\upload.txt";

// Every test gets a bucket and a local folder with five files that belong in it. The marker file
// and the two links are extras that must stay out, so the counts show whether something too many
// was picked up.
class QvR7FoldersTest : public QvR7BucketTest {
protected:
    void SetUp() override {
        StartWithBucket();
        // Data as users have it: equal contents, a name beyond ASCII, a
        // folder below, binary bytes, a link (not followed), and the marker
        // file of a prepared folder.
        files_ = {{"a.txt", "alpha"},
                  {"same.txt", "alpha"},
                  {"caf\xc3\xa9 men\xc3\xbc.txt", "caf\xc3\xa9"},
                  {"sub/b.bin", std::string("\0\1\2binary\xff", 10)},
                  {"sub/deeper/c.txt", "gamma"}};
        for (const auto& [name, content] : files_)
            ASSERT_TRUE(
                sandbox_.WriteFile(std::string(kFolder) + "\\" + Backslashes(name), content));
        // The marker is left out of files_, so sending it would show as a sixth file and break the
        // 5/5 checks.
        ASSERT_TRUE(
            sandbox_.WriteFile(std::string(kFolder) + "\\.r7_top_level_test_file.txt", "123456"));
        std::filesystem::create_symlink(sandbox_.HostPath(std::string(kFolder) + "\\a.txt"),
                                        sandbox_.HostPath(std::string(kFolder) + "\\link.txt"));
        // The link lies in sub and points back at the folder itself. A walk that followed it would
        // go round through sub\loop\sub\loop without coming to an end by itself.
        std::filesystem::create_directory_symlink(
            sandbox_.HostPath(std::string(kFolder)),
            sandbox_.HostPath(std::string(kFolder) + "\\sub\\loop"));
    }

    static std::string Backslashes(std::string name) {
        for (char& c : name)
            c = c == '/' ? '\\' : c;
        return name;
    }

    QvHandlerAnswer UploadFolder(const char* bucketAndFolder) {
        return QvRunHandler(QvR7UploadFolderCommand,
                            {"-r7_upload_folder", Text(accountId_).c_str(),
                             Text(applicationKey_).c_str(), kFolder, bucketAndFolder});
    }

    // The bucket's current files as a simple FastFlat list whose names
    // carry no suffix, with their last-modified times asked of the API, in
    // a last-modified hash.
    std::unique_ptr<QvHashTable> BucketHash() {
        const QvString apiUrl = ApiUrl();
        const QvString simple("C:\\Temp\\bucket.txt");
        const QvString timed("C:\\Temp\\bucket-timed.txt");
        QvString startName;
        // The call moves startName to where the next page begins and leaves it empty after the
        // last page. Each page is appended to the same file, so that file must not hold lines from
        // before.
        do {
            QvString reply;
            EXPECT_TRUE(QvHttp::R7_list_file_names(&apiUrl, &bucketId_, &accountToken_, &startName,
                                                   &reply));
            bool outside = false;
            int64_t lines = 0;
            EXPECT_TRUE(R7_AppendJsonFileListAs_FastFlatLine_ToEndOfFile(
                reply, simple, QvString(""), &outside, &lines, nullptr));
        } while (!startName.IsEmpty());
        int64_t written = 0;
        // The stored names carry no suffix, so the simple list has no modified times to compare.
        // This step writes them to a second list, and the hash has to be read from that one.
        EXPECT_TRUE(R7_AddLastModifiedTimesToSimple_FastFlat_ImpleOneThread(
            apiUrl, accountToken_, simple, timed, &written))
            << Log();
        std::unique_ptr<QvHashTable> hash(R7_NewLastModHash(1000));
        EXPECT_TRUE(R7_Read_FastFlat_FileIntoLastModHash(timed, hash.get()));
        return hash;
    }

    std::map<std::string, std::string> files_;
};

// After the upload the same folder is compared with a hash built from the bucket. That second half
// shows the local modified times were stored too; without them the files would look changed and be
// scheduled again.
TEST_F(QvR7FoldersTest, UploadFolderStoresEveryFileByteForByteAndNothingIsLeftToSend) {
    QvHandlerAnswer answer = UploadFolder("photos:backup/2024");
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.out.rfind("SUCCESS!  Uploaded 5/5 files (0.", 0), 0u)
        << answer.out << answer.err << Log();
    EXPECT_NE(answer.out.find(" Mbits/sec)\n"), std::string::npos) << answer.out;
    std::map<std::string, std::string> expected;
    for (const auto& [name, content] : files_)
        expected["backup/2024/" + name] = content;
    EXPECT_EQ(CurrentFiles(), expected);
    // For sub/b.bin the line ends in "+> photos:backup/2024/sub/b.bin (10 bytes)": the local path
    // has backslashes and the bucket name slashes, and the length counts the zero byte the content
    // begins with.
    for (const auto& [name, content] : files_)
        EXPECT_NE(Log().find("+ " + std::string(kFolder) + "\\" + Backslashes(name) +
                             " +> photos:backup/2024/" + name + " (" +
                             std::to_string(content.size()) + " bytes)"),
                  std::string::npos)
            << name;

    // Against the bucket, the listing walk finds nothing new to send.
    std::unique_ptr<QvHashTable> hash = BucketHash();
    EXPECT_EQ(hash->GetCount(), 5);
    int64_t examined = 0;
    // The walk takes an entry out of the hash when it finds the local file for it, and writes to
    // kList just the files that need sending. With all five matched the hash ends empty and the
    // list file is not even created.
    EXPECT_TRUE(R7_Produce_FastFlat_ListOfFilesToUpload_recursive_internal_impl(
        hash.get(), QvString("-r"), QvString(kFolder), QvString("photos"), bucketId_,
        QvString("backup/2024"), &examined, QvString(kList)));
    // This counts files scheduled for upload, not files looked at: five were compared here and it
    // stays 0.
    EXPECT_EQ(examined, 0);
    EXPECT_EQ(hash->GetCount(), 0);
    EXPECT_FALSE(QvFile::FileExists(kList));
}

// Runs the program as a process of its own, so the command line and the exit code are covered as
// well. With nothing after the colon the names get no prefix, and the bucket equals files_ as it
// stands.
TEST_F(QvR7FoldersTest, TheRealEngineUploadsAFolderToTheTopOfTheBucket) {
    ASSERT_TRUE(
        sandbox_.InstallProgram("C:\\Program Files\\Quorvane\\qvuplink.exe", QV_UPLINK_PATH));
    qvhost::CapturedRun run = qvhost::RunAndCapture(
        "\"C:\\Program Files\\Quorvane\\qvuplink.exe\" -r7_upload_folder " + Text(accountId_) +
            " " + Text(applicationKey_) + " " + kFolder + " photos:",
        true, 120000);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output.rfind("SUCCESS!  Uploaded 5/5 files", 0), 0u) << run.output;
    EXPECT_EQ(CurrentFiles(), files_);
}

TEST_F(QvR7FoldersTest, UploadFolderReportsEmptyFilesAndBadArguments) {
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kFolder) + "\\empty.txt", ""));
    // The skipped empty file turns the whole command into a failure with exit code 2, yet the five
    // other files are still sent.
    QvHandlerAnswer answer = UploadFolder("photos:x");
    EXPECT_EQ(answer.out, "ERROR: R7_UploadFolderIntoBuckets had problems, hintStr:\n\n");
    EXPECT_EQ(answer.exitCode, 2);
    EXPECT_NE(Log().find("zero length file, skipping: " + std::string(kFolder) + "\\empty.txt"),
              std::string::npos);
    EXPECT_EQ(CurrentFiles().size(), 5u);

    // Exit code 1 goes with an argument refused for its form, 2 with one that is well formed but
    // fails in the work. The last row names a bucket that does not exist; its reason is looked for
    // in the log after the loop.
    struct Case {
        const char* bucketAndFolder;
        const char* message;
        int exitCode;
    } const cases[] = {
        {"photos", "ERROR: bucketName:folder must contain a colon (:), this does not: photos", 1},
        {"photos:/x",
         "ERROR: the folder in bucketName:folder must NOT start with a slash, yours "
         "did: photos:/x",
         1},
        {"nobucket:x", "", 2},
    };
    for (const Case& c : cases) {
        QvHandlerAnswer bad = UploadFolder(c.bucketAndFolder);
        EXPECT_EQ(bad.exitCode, c.exitCode) << c.bucketAndFolder;
        EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
    }
    EXPECT_NE(Log().find("ERROR: R7_UploadFolderIntoBucket - GetAllJsonSnippetsFromNamedList"
                         "MatchingCriteria failed on: "),
              std::string::npos);
}

// One hash covers three states of a name: same time on both sides, older in the bucket, and no
// local file. The second half transmits the list the walk left in kList, so it depends on the
// first.
TEST_F(QvR7FoldersTest, ListingWalkSchedulesChangedFilesAndLeavesUnmatchedNamesInTheHash) {
    std::unique_ptr<QvHashTable> hash(R7_NewLastModHash(100));
    QvFileInfo info;
    ASSERT_TRUE(QvFile::GetInfoAboutFileOrDir(
        QvString((std::string(kFolder) + "\\a.txt").c_str()).GetCStr(), &info));
    // Makes a hash value of 16 zero-padded hex digits and the closing zero, 17 bytes in all: 5
    // becomes "0000000000000005". The copy comes from malloc and the test does not free it; once
    // inserted it is left to the hash.
    auto value = [](int64_t millis) {
        QvString text;
        text.SetHex64ZeroPadded(millis, 16);
        char* copy = static_cast<char*>(std::malloc(17));
        std::memcpy(copy, text.GetCStr(), 17);
        return copy;
    };
    hash->Insert("dst/a.txt", value(info.tModifiedTimeMillis));            // unchanged
    hash->Insert("dst/same.txt", value(info.tModifiedTimeMillis - 1000));  // older in the bucket
    hash->Insert("dst/gone.txt", value(5));                                // no local file
    int64_t examined = 0;
    QvCapturedConsole console;
    // The captured console is a local object and has to be taken off again before the test ends.
    // The check in between is an EXPECT, which goes on after a failure and so still reaches the
    // reset.
    R7_SetConsole(&console);
    EXPECT_TRUE(R7_Produce_FastFlat_ListOfFilesToUpload_recursive_internal_impl(
        hash.get(), QvString("-rv"), QvString(kFolder), QvString("photos"), bucketId_,
        QvString("dst"), &examined, QvString(kList)));
    R7_SetConsole(nullptr);
    // Five files less the unchanged a.txt: same.txt is older in the bucket, and the three others
    // have no entry in the hash.
    EXPECT_EQ(examined, 4);
    // The entry of same.txt is gone too, although that file must be sent again. What stays behind
    // are bucket names without a local file, the ones a caller may then hide.
    EXPECT_EQ(hash->GetCount(), 1);
    EXPECT_TRUE(hash->ContainsKey("dst/gone.txt"));
    EXPECT_NE(console.out.find("= " + std::string(kFolder) + "\\a.txt =  photos:dst/a.txt\n"),
              std::string::npos)
        << console.out;
    const std::string list = sandbox_.ReadFile(kList);
    EXPECT_EQ(list.find("\\a.txt\n"), std::string::npos);
    QvFileInfo same;
    ASSERT_TRUE(QvFile::GetInfoAboutFileOrDir(
        QvString((std::string(kFolder) + "\\same.txt").c_str()).GetCStr(), &same));
    // The list line holds 16 digits; twelve here with "0000" in front give the same text, because
    // a present-day time in milliseconds fits into twelve hex digits.
    QvString modified;
    modified.SetHex64ZeroPadded(same.tModifiedTimeMillis, 12);
    EXPECT_NE(list.find("s\t+\t---\t20151115010203\t4_z" + Text(bucketId_) +
                        "_f0000000000000000_d20151115_m010203_c---_v-------_t----\t0000" +
                        Text(modified) + "\t5\t" + kFolder + "\\same.txt\n"),
              std::string::npos)
        << list;

    // The list goes up below the destination folder; a second name outside
    // the prefix and a hide line are passed over.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Other\\x.txt", "x"));
    const QvString outside(("s\t+\t---\t20151115010203\t" + std::string(83, 'f') +
                            "\t0000000000000001\t1\tC:\\Other\\x.txt\n")
                               .c_str());
    const QvString hideLine(("s\t-\t---\t20151115010203\t" + std::string(83, 'f') +
                             "\t0000000000000001\t5\t" + kFolder + "\\a.txt\n")
                                .c_str());
    QvBestEffort(QvFile::AppendQvStringToFile(kList, &outside),
                 "test set-up; the checks after it tell");
    QvBestEffort(QvFile::AppendQvStringToFile(kList, &hideLine),
                 "test set-up; the checks after it tell");
    const QvString apiUrl = ApiUrl();
    QvString uploadToken, uploadUrl, error;
    int64_t toUpload = 0, uploaded = 0, bytes = 0;
    // The local root ends in a backslash here and has none in the later tests. What follows it in
    // a path goes below the destination, so sub\deeper\c.txt becomes pics/doggies/sub/deeper/c.txt
    // with a suffix.
    EXPECT_TRUE(R7_Transmit_FastFlat_ListOfFilesToR7(
        accountId_, applicationKey_, apiUrl, &accountToken_, &uploadToken, &uploadUrl,
        QvString("-r"), QvString((std::string(kFolder) + "\\").c_str()), QvString("photos"),
        bucketId_, QvString("pics/doggies"), &toUpload, &uploaded, &bytes, &error,
        QvString(kList)));
    // The list now has six lines, four from the walk and two added by hand. The added ones are not
    // counted, and passing them over does not fail the call.
    EXPECT_EQ(toUpload, 4);
    EXPECT_EQ(uploaded, 4);
    std::map<std::string, std::string> current = CurrentFiles();
    EXPECT_EQ(current.size(), 4u);
    EXPECT_NE(
        Log().find("is a link or junction, not followed: " + std::string(kFolder) + "\\link.txt"),
        std::string::npos);
    // The flags hold no "s", so the stored name carries the modified time as a suffix. That time
    // differs from run to run, so the check looks at the beginning of the name and at the content.
    bool deeper = false;
    for (const auto& [name, content] : current)
        deeper = deeper ||
                 (name.rfind("pics/doggies/sub/deeper/c.txt_#m", 0) == 0 && content == "gamma");
    EXPECT_TRUE(deeper);
    EXPECT_NE(Log().find("ERROR: R7_Transmit_FastFlat_ListOfFilesToR7 fileName=C:\\Other\\x.txt, "
                         "does not start with str="),
              std::string::npos);
}

// Every line of an upload list is sent, a last line without its line feed
// too; a list the disk stops reading part-way fails the transmission, which
// otherwise said it succeeded with the rest of the list not uploaded.
TEST_F(QvR7FoldersTest, AnUploadListReadOnlyInPartFailsTheTransmission) {
    auto line = [](char instruction) {
        return std::string("s\t") + instruction + "\t---\t20151115010203\t" + std::string(83, 'f') +
               "\t0000000000000001\t5\t" + kFolder + "\\a.txt";
    };
    const QvString apiUrl = ApiUrl();
    QvString uploadToken, uploadUrl, error;
    int64_t toUpload = 0, uploaded = 0, bytes = 0;
    // Both calls share the counters. toUpload is 1 after the first, so the 0 expected after the
    // second also shows that a call sets it anew.
    auto transmit = [&] {
        return R7_Transmit_FastFlat_ListOfFilesToR7(
            accountId_, applicationKey_, apiUrl, &accountToken_, &uploadToken, &uploadUrl,
            QvString("-r"), QvString(kFolder), QvString("photos"), bucketId_, QvString(""),
            &toUpload, &uploaded, &bytes, &error, QvString(kList));
    };
    ASSERT_TRUE(sandbox_.WriteFile(kList, line('+')));
    EXPECT_TRUE(transmit());
    EXPECT_EQ(toUpload, 1);
    EXPECT_EQ(uploaded, 1);

    std::string list;
    // The filler grows to at least 1,572,864 bytes, while reading fails after 1,048,576. The
    // single "+" line comes behind it all, so a reader that took the failure for the end of the
    // file would see nothing to upload and report success.
    while (list.size() < (3u << 20) / 2)
        list += line('-') + "\n";  // lines that upload nothing
    list += line('+') + "\n";
    ASSERT_TRUE(sandbox_.WriteFile(kList, list));
    QvFaultyFileSystem faulty;
    faulty.FailReadsOfAfterBytes("upload.txt", 1 << 20);
    EXPECT_FALSE(transmit());
    EXPECT_EQ(toUpload, 0);
    EXPECT_EQ(Text(error).rfind("the list of files to upload could not be read to its end: ERROR: "
                                "could not read on after byte",
                                0),
              0u)
        << Text(error);
}

TEST_F(QvR7FoldersTest, OneSizeLimitForListingAndTransmission) {
    // A sparse file just over the limit: listed nowhere, sent nowhere, and
    // each time reported.
    const std::string big = std::string(kFolder) + "\\big.iso";
    ASSERT_TRUE(sandbox_.WriteFile(big, "x"));
    // Lengthens the one-byte file without writing the rest. The limit plus one is 1000000001, the
    // number in the log line and in the list line below.
    std::filesystem::resize_file(sandbox_.HostPath(big), kR7MaxUploadBytes + 1);
    std::unique_ptr<QvHashTable> hash(R7_NewLastModHash(100));
    int64_t examined = 0;
    EXPECT_FALSE(R7_Produce_FastFlat_ListOfFilesToUpload_recursive_internal_impl(
        hash.get(), QvString("-r"), QvString(big.c_str()), QvString("photos"), bucketId_,
        QvString("big.iso"), &examined, QvString(kList)));
    EXPECT_FALSE(QvFile::FileExists(kList));
    EXPECT_NE(Log().find("fileIsTooLargeAtNumBytes=1000000001, so did not even attempt to upload "
                         "srcFile=" +
                         big),
              std::string::npos);

    // Written by hand because the walk refuses to list this file; transmission therefore has to
    // check the size itself.
    ASSERT_TRUE(sandbox_.WriteFile(kList, "s\t+\t---\t20151115010203\t" + std::string(83, 'f') +
                                              "\t0000000000000001\t1000000001\t" + big + "\n"));
    const QvString apiUrl = ApiUrl();
    QvString uploadToken, uploadUrl, error;
    int64_t toUpload = 0, uploaded = 0, bytes = 0;
    // A file the list names but the bucket did not get fails the list.
    EXPECT_FALSE(R7_Transmit_FastFlat_ListOfFilesToR7(
        accountId_, applicationKey_, apiUrl, &accountToken_, &uploadToken, &uploadUrl,
        QvString("-r"), QvString(kFolder), QvString("photos"), bucketId_, QvString(""), &toUpload,
        &uploaded, &bytes, &error, QvString(kList)));
    // The file counts as one to upload before its size is refused, which gives the "1 of 1" in the
    // error text.
    EXPECT_EQ(toUpload, 1);
    EXPECT_EQ(uploaded, 0);
    EXPECT_EQ(Text(error),
              "1 of 1 files were not uploaded, last: file too large to upload: " + big);

    // An empty list is refused.
    ASSERT_TRUE(sandbox_.WriteFile(kList, ""));
    EXPECT_FALSE(R7_Transmit_FastFlat_ListOfFilesToR7(
        accountId_, applicationKey_, apiUrl, &accountToken_, &uploadToken, &uploadUrl,
        QvString("-r"), QvString(kFolder), QvString("photos"), bucketId_, QvString(""), &toUpload,
        &uploaded, &bytes, &error, QvString(kList)));
    EXPECT_NE(Log().find("could not QvOpenFileReadOnly_FlatFile_CY because it is zero bytes"),
              std::string::npos);
}

}  // namespace
