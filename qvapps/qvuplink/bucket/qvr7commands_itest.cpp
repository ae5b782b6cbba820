// The engine's bucket-tool options that show an API answer, and the four
// listing options, against the local data centre.
#include <gtest/gtest.h>

#include <string>

#include "bucket/qvr7_localdc_test_support.h"
#include "bucket/qvr7commands.h"
#include "qvclock.h"
#include "qvtestpaths.h"
#include "runtime/qvuplinkrun_test_support.h"

namespace {

// RunListing gives this path to the run, and the listing test installs the engine under the same
// path, so a listing that starts workers finds a program there.
constexpr char kEngine[] = "C:\\Program Files\\Quorvane\\qvuplink.exe";

// Each helper calls a handler directly with a command line as the engine would receive it, option
// word first, and hands back the exit code and what went to standard output and standard error.
// Options that take an upload URL and token in place of the account pair go through QvRunHandler
// without these helpers.
class QvR7CommandsTest : public QvR7BucketTest {
protected:
    void SetUp() override { StartWithBucket(); }

    // The handler with the account's id and key after the option.
    QvHandlerAnswer Run(QvOptionHandler handler, const char* option,
                        std::vector<const char*> rest = {}) {
        // The command line holds bare pointers, so both strings need names that live until the
        // handler returns.
        const std::string id = Text(accountId_);
        const std::string key = Text(applicationKey_);
        std::vector<const char*> line{option, id.c_str(), key.c_str()};
        line.insert(line.end(), rest.begin(), rest.end());
        return QvRunHandler(handler, line);
    }
    // The same for the options with a flags word first; the run names the
    // engine, for workers.
    QvHandlerAnswer RunListing(const char* option, const char* flags, const char* bucketFolder,
                               const char* output) {
        const std::string id = Text(accountId_);
        const std::string key = Text(applicationKey_);
        std::vector<const char*> line{option, flags, id.c_str(), key.c_str(), bucketFolder, output};
        QvCapturedConsole console;
        QvUplinkRun run(console);
        // Set before the handler is called, because a listing with -t2 starts workers from this
        // program.
        run.programPath.Set(kEngine);
        run.SetCommandLine(line.data(), static_cast<int>(line.size()));
        const int exitCode = QvR7FastFlatListingCommand(run);
        return {exitCode, console.out, console.err};
    }
};

// Checks go by fragments of the answer, since the reply also carries values that differ from run
// to run, such as the token.
TEST_F(QvR7CommandsTest, AnswersOfTheAccountAndItsBuckets) {
    QvHandlerAnswer answer = Run(QvR7AuthorizeAccountCommand, "-r7_authorize_account");
    EXPECT_NE(answer.out.find("Found apiUrl in results: https://api100."), std::string::npos)
        << answer.out;
    EXPECT_NE(answer.out.find("Found authorizationToken in results: "), std::string::npos);

    // No bucket type is given here, and the service's answer must show allPublic; the next call
    // passes allPrivate and must get that back.
    answer = Run(QvR7CreateBucketCommand, "-r7_create_bucket", {"movies"});
    EXPECT_NE(answer.out.find("\"bucketType\": \"allPublic\""), std::string::npos) << answer.out;
    answer = Run(QvR7CreateBucketCommand, "-r7_create_bucket", {"notes", "allPrivate"});
    EXPECT_NE(answer.out.find("\"bucketType\": \"allPrivate\""), std::string::npos) << answer.out;
    answer = Run(QvR7ListBucketsCommand, "-r7_list_buckets");
    // The test creates movies and notes itself; photos is there from the fixture's SetUp.
    for (const char* name : {"photos", "movies", "notes"})
        EXPECT_NE(answer.out.find(std::string("\"bucketName\": \"") + name), std::string::npos)
            << name << answer.out;

    answer = Run(QvR7GetUploadUrlCommand, "-r7_get_upload_url", {"photos"});
    EXPECT_NE(answer.out.find("\"uploadUrl\""), std::string::npos) << answer.out;
    // An unknown bucket must end in the lookup's error text on standard error. Position 0 includes
    // the line feed that comes before ERROR.
    answer = Run(QvR7GetUploadUrlCommand, "-r7_get_upload_url", {"nosuchbucket"});
    EXPECT_EQ(
        answer.err.find("\nERROR: GetAllJsonSnippetsFromNamedListMatchingCriteria failed on: "), 0u)
        << answer.err;

    const std::string badKey = "wrong";
    answer = QvRunHandler(QvR7ListBucketsCommand,
                          {"-r7_list_buckets", Text(accountId_).c_str(), badKey.c_str()});
    // A refused key is answered, without the values the tools need.
    EXPECT_NE(answer.out.find("ERROR: Did not find apiUrl in r7_authorize_account results!\n"),
              std::string::npos)
        << answer.out;
    // The log must not hold the application key after any of the calls above, the refused sign-in
    // included.
    EXPECT_EQ(Log().find(Text(applicationKey_)), std::string::npos);
}

// The steps build on each other: the hex upload creates x.txt, its file id is noted, the name is
// hidden, and the noted version is then deleted by that id. Changing the order breaks the later
// checks.
TEST_F(QvR7CommandsTest, OneFileUploadedShownHiddenAndDeletedById) {
    QvString url, token;
    GetUploadUrl(bucketId_, &url, &token);
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\caf\xc3\xa9.txt", "coffee"));
    QvHandlerAnswer answer = QvRunHandler(
        QvR7UploadFileCommand, {"-r7_upload_file", Text(url).c_str(), Text(token).c_str(),
                                "C:\\Users\\ann\\caf\xc3\xa9.txt", "drinks/caf\xc3\xa9 1.txt"});
    // The upload options are given no bucket name, so the printed link keeps the literal
    // <bucket_name>. In the file name the slash becomes %2f, the two UTF-8 bytes of the accented
    // letter become %c3%a9, and the space becomes a plus sign.
    EXPECT_NE(answer.out.find("View_File_By_Name:   https://f001.quorvanefiles.com/file/"
                              "<bucket_name>/drinks%2fcaf%c3%a9+1.txt\n"),
              std::string::npos)
        << answer.out;
    EXPECT_NE(answer.out.find("View_File_By_FileId: https://api001.quorvanecloud.com/r7api/v1/"
                              "r7_download_file_by_id?fileId=4_z"),
              std::string::npos)
        << answer.out;
    // Comparing the whole map also proves that nothing else was stored, and that the name arrived
    // unescaped.
    EXPECT_EQ(CurrentFiles(),
              (std::map<std::string, std::string>{{"drinks/caf\xc3\xa9 1.txt", "coffee"}}));

    // The hex form names the same file by its bytes.
    answer = QvRunHandler(QvR7UploadFileCommand,
                          {"-r7_upload_file_hex", Text(url).c_str(), Text(token).c_str(),
                           "433a5c55736572735c616e6e5c636166c3a92e747874", "782e747874"});
    EXPECT_EQ(CurrentFiles()["x.txt"], "coffee") << answer.out << answer.err;

    // Taken before the hide, while the uploaded version is still the entry under x.txt; the
    // deletion below needs this id.
    const std::string fileId = Versions()["x.txt"].fileId;
    answer = Run(QvR7GetFileInfoCommand, "-r7_get_file_info", {fileId.c_str()});
    EXPECT_NE(answer.out.find("\"fileName\": \"x.txt\""), std::string::npos) << answer.out;

    answer = Run(QvR7HideFileCommand, "-r7_hide_file", {"photos", "x.txt"});
    EXPECT_NE(answer.out.find("Done.\n"), std::string::npos) << answer.out << answer.err;
    // Hiding takes the name out of the current files but leaves the uploaded version stored, which
    // is why it can still be deleted by id.
    EXPECT_EQ(CurrentFiles().count("x.txt"), 0u);

    answer = Run(QvR7DeleteFileByIdCommand, "-r7_delete_file_by_id", {fileId.c_str()});
    EXPECT_EQ(answer.out.rfind("SUCCESS!  Json: ", 0), 0u) << answer.out << answer.err;
    // Only the hide marker of x.txt is left.
    EXPECT_EQ(Versions()["x.txt"].action, "hide");

    // The message must be the entire standard output, so no links are printed for a file that was
    // not uploaded.
    answer = QvRunHandler(QvR7UploadFileCommand, {"-r7_upload_file", Text(url).c_str(),
                                                  Text(token).c_str(), "C:\\none.txt", "n.txt"});
    EXPECT_EQ(answer.out, "ERROR: could not find this file on your local disk: C:\\none.txt\n");
}

// The first upload has a last-modified suffix in its stored name, the second has none, and the
// third lies outside pics/, so one listing covers both the name handling and the folder limit.
TEST_F(QvR7CommandsTest, ListingOptionsWriteTheListTheyNameAndRefuseAnExistingOne) {
    Upload(bucketId_, "pics/a.jpg_#m000000000001#.jpg", "a");
    Upload(bucketId_, "pics/b.jpg", "b");
    Upload(bucketId_, "other/c.jpg", "c");
    QvHandlerAnswer answer =
        RunListing("-r7_get_fastflat_of_all_files", "-z", "photos:pics/", "C:\\Temp\\all.txt");
    EXPECT_EQ(answer.exitCode, 0);
    // Two of the three uploads are under pics/. The check stops at the bracket because the line
    // count rate after it depends on timing.
    EXPECT_EQ(answer.out.rfind("Done.  Result file is 2 lines long (", 0), 0u) << answer.out;
    EXPECT_NE(answer.out.find(" lines/sec) ResultFile=C:\\Temp\\all.txt\n"), std::string::npos);
    const std::string all = sandbox_.ReadFile("C:\\Temp\\all.txt");
    // The name is the last field of a line and is listed without the suffix:
    // pics/a.jpg_#m000000000001#.jpg appears as pics/a.jpg.
    EXPECT_NE(all.find("\tpics/a.jpg\n"), std::string::npos);
    EXPECT_EQ(all.find("other/"), std::string::npos);

    // The same command again: the result file now exists, which counts as a wrong command line,
    // hence exit code 1 and not 2.
    answer = RunListing("-r7_get_fastflat_of_all_files", "-z", "photos:pics/", "C:\\Temp\\all.txt");
    EXPECT_EQ(answer.exitCode, 1);
    EXPECT_EQ(answer.err,
              "\nERROR: -r7_get_fastflat_of_all_files error dest file already "
              "exists so exiting: C:\\Temp\\all.txt\n\n");

    // The verbose form, in this process and in two workers of the engine.
    ASSERT_TRUE(sandbox_.InstallProgram(kEngine, QV_UPLINK_PATH));
    // Both verbose listings run on the system clock in place of the sandbox's.
    qvhost::QvSystemClock realClock;
    qvhost::SetClock(&realClock);
    answer = RunListing("-r7_get_verbose_fastflat_of_current_files", "-z",
                        "photos:", "C:\\Temp\\one.txt");
    QvHandlerAnswer two = RunListing("-r7_get_verbose_fastflat_of_current_files", "-t2",
                                     "photos:", "C:\\Temp\\two.txt");
    // The sandbox's clock goes back before the checks, so that realClock, a local, is no longer
    // the clock in use when the test ends.
    qvhost::SetClock(&sandbox_.Clock());
    // An empty folder after the colon means the whole bucket, so other/c.jpg counts too and the
    // list has three lines.
    EXPECT_EQ(answer.out.rfind("Done.  Result file is 3 lines long (", 0), 0u) << answer.out;
    EXPECT_EQ(two.out.rfind("Done.  Result file is 3 lines long (", 0), 0u) << two.out << Log();
    const std::string verbose = sandbox_.ReadFile("C:\\Temp\\one.txt");
    // Splitting the work between two workers must not change the content or the order of the
    // lines.
    EXPECT_EQ(verbose, sandbox_.ReadFile("C:\\Temp\\two.txt"));
    // The list opens with a verbose line: v is the kind of line, and the plus sign stands where
    // the hidden-file sweep looks for the minus of a hide marker.
    EXPECT_EQ(verbose.rfind("v\t+\t", 0), 0u) << verbose;
}

}  // namespace
