// The folder sync end to end: the real engine's "-r7_sync" (with its
// "-r7_thread" workers) against the local data centre, on a folder as users
// have it (files of equal content, names beyond ASCII, a folder below),
// changed, added to and deleted from between runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bucket/qvr7_localdc_test_support.h"
#include "bucket/qvr7sync.h"
#include "qvclock.h"
#include "qvprocess.h"
#include "qvtestpaths.h"

namespace {

namespace fs = std::filesystem;

constexpr char kEngine[] = "C:\\Program Files\\Quorvane\\qvuplink.exe";
constexpr char kFolder[] = "C:\\Users\\ann\\Documents\\";

class QvR7SyncTest : public QvR7BucketTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Temp\\.keep", ""));
        StartWithAccount();
        ASSERT_TRUE(sandbox_.InstallProgram(kEngine, QV_UPLINK_PATH));
        Put("a.txt", "alpha");
        Put("same.txt", "alpha");
        Put("\xc3\x9crlaub/\xc3\xa9t\xc3\xa9 2024.txt", "summer");
        Put("sub/b.bin", std::string("\0\1\2binary\xff", 10));
        Put("sub/deeper/c.txt", "gamma");
    }

    // Writes a local file (a "/" path below the folder) with a modification
    // time later than any before, and remembers it.
    void Put(const std::string& name, const std::string& content) {
        const std::string path = kFolder + Backslashes(name);
        ASSERT_TRUE(sandbox_.WriteFile(path, content));
        fs::last_write_time(sandbox_.HostPath(path),
                            fs::file_time_type::clock::now() + std::chrono::seconds(++ticks_));
        local_[name] = content;
    }
    void Remove(const std::string& name) {
        ASSERT_TRUE(fs::remove(sandbox_.HostPath(kFolder + Backslashes(name))));
        local_.erase(name);
    }
    static std::string Backslashes(std::string name) {
        for (char& c : name)
            c = c == '/' ? '\\' : c;
        return name;
    }

    // Runs the engine's sync; its output (standard error too). The source is
    // not quoted: a backslash before a closing quote would escape it.
    qvhost::CapturedRun Sync(const std::string& flags, const std::string& destination,
                             const std::string& source = kFolder) {
        qvhost::CapturedRun run = qvhost::RunAndCapture(
            std::string("\"") + kEngine + "\" -r7_sync " + flags + " " + Text(accountId_) + " " +
                Text(applicationKey_) + " " + source + " " + destination,
            true, 300000);
        EXPECT_TRUE(run.started);
        return run;
    }

    // The bucket's current files below the folder, by local name (the
    // last-modified suffix taken off), with their content.
    std::map<std::string, std::string> CurrentByLocalName(const std::string& folder) {
        std::map<std::string, std::string> files;
        for (const auto& [stored, content] : CurrentFiles()) {
            std::string name = stored.substr(folder.size());
            const size_t suffix = name.rfind("_#m");
            if (suffix != std::string::npos)
                name.erase(suffix);
            EXPECT_EQ(files.count(name), 0u) << "two current stored names of " << name;
            files[name] = content;
        }
        return files;
    }

    std::string BucketType(const std::string& name) {
        const QvString apiUrl = ApiUrl();
        QvString reply;
        EXPECT_TRUE(QvHttp::R7_list_buckets(&apiUrl, &accountId_, &accountToken_, &reply, 60000));
        const nlohmann::json buckets = Parse(reply)["buckets"];
        for (const auto& bucket : buckets)
            if (bucket.value("bucketName", "") == name) {
                bucketId_ = QvString(bucket.value("bucketId", "").c_str());
                return bucket.value("bucketType", "");
            }
        return "";
    }

    static int Count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    std::map<std::string, std::string> local_;
    int ticks_ = 0;
};

TEST_F(QvR7SyncTest, AFolderFollowsItsLocalFolderRunAfterRun) {
    // No bucket yet: without "m" the sync refuses; a dry run cannot make one.
    qvhost::CapturedRun run = Sync("-r", "animals:pics");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("ERROR: Bucket name=animals did not exist.  Use \"-m\" flag to "
                              "make the bucket when needed."),
              std::string::npos)
        << run.output;
    run = Sync("-rmn", "animals:pics");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("WARNING: DRY RUN cannot continue because bucket \"animals\"\n"),
              std::string::npos);
    EXPECT_EQ(BucketType("animals"), "");

    // The first run makes the bucket (public) and pushes the whole folder.
    run = Sync("-rvmp", "animals:pics");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("SUCCESS! Uploaded 5/5 files ("), std::string::npos) << run.output;
    EXPECT_EQ(BucketType("animals"), "allPublic");
    EXPECT_EQ(CurrentByLocalName("pics/"), local_);

    // Nothing changed: nothing is sent, nothing hidden.
    run = Sync("-rv", "animals:pics");
    EXPECT_NE(run.output.find("SUCCESS! No files needed to be uploaded.  This took "),
              std::string::npos)
        << run.output;
    EXPECT_EQ(Count(run.output, "\n+ "), 0);
    EXPECT_EQ(Count(run.output, "\n- "), 0);

    // One file changed, one deleted. The dry run says so and changes nothing.
    Put("a.txt", "alpha, changed");
    Remove("sub/deeper/c.txt");
    const size_t versionsBefore = Versions().size();
    run = Sync("-rvn", "animals:pics");
    EXPECT_EQ(Count(run.output, "\n+ "), 1) << run.output;
    EXPECT_EQ(Count(run.output, "\n- animals:pics/sub/deeper/c.txt_#m"), 1) << run.output;
    EXPECT_EQ(Versions().size(), versionsBefore);
    run = Sync("-rv", "animals:pics");
    EXPECT_EQ(Count(run.output, "\n+ "), 1) << run.output;
    EXPECT_NE(run.output.find("+> animals:pics/a.txt\n"), std::string::npos);
    EXPECT_EQ(Count(run.output, "\n- animals:pics/sub/deeper/c.txt_#m"), 1);
    EXPECT_NE(run.output.find("SUCCESS! Uploaded 1/1 files ("), std::string::npos);

    // Three more changes in eight workers (three start): the workers' uploads
    // are counted; the older stored name of a.txt is hidden now.
    Put("same.txt", "alpha, changed too");
    Put("sub/b.bin", "no longer binary");
    Put("new.txt", "added");
    run = Sync("-rvt8", "animals:pics");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("R7_SyncFolderIntoBucket, got 3 uploadUrls"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("SUCCESS! Uploaded 3/3 files ("), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Hid old version (cleanup) of animals:pics/a.txt"),
              std::string::npos);

    // eXciting mode: the last older stored names are deleted, and the sweep
    // deletes what is hidden; a.txt's current version stays, though its
    // older stored name was hidden after it was uploaded.
    run = Sync("-rvx", "animals:pics");
    EXPECT_NE(run.output.find("eXciting mode final_sweep SUCCESS!"), std::string::npos)
        << run.output;
    EXPECT_EQ(CurrentByLocalName("pics/"), local_);
    // One version a file, nothing hidden left.
    EXPECT_EQ(Versions().size(), local_.size());
    for (const auto& [name, version] : Versions())
        EXPECT_EQ(version.action, "upload") << name;
}

TEST_F(QvR7SyncTest, DestinationsAreCheckedAndTheTopOfTheBucketWorks) {
    bucketId_ = CreateBucket("animals");
    for (const char* bad : {"animals", "animals:/pics", "animals:pics/"}) {
        qvhost::CapturedRun run = Sync("-r", bad);
        EXPECT_EQ(run.exitCode, 1) << bad;
        EXPECT_NE(run.output.find("Tutorial on qvuplink -r7_sync"), std::string::npos) << bad;
    }
    qvhost::CapturedRun run = Sync("rv", "animals:");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("ERROR: <-FLAGS> must start with a dash (-), this does not: rv"),
              std::string::npos);
    // Without the trailing separator the names are the same.
    std::string folder = kFolder;
    folder.pop_back();
    run = Sync("-rvt2", "animals:", folder);
    EXPECT_NE(run.output.find("SUCCESS! Uploaded 5/5 files ("), std::string::npos) << run.output;
    EXPECT_EQ(CurrentByLocalName(""), local_);
}

// Uploads the data centre refuses fail the sync, in one process and in
// workers: exit code 2, the last line says why, the bucket keeps its old
// content; the next run after the fault sends them.
TEST_F(QvR7SyncTest, RefusedUploadsFailTheSyncInOneProcessAndInWorkers) {
    bucketId_ = CreateBucket("animals");
    ASSERT_EQ(Sync("-r", "animals:pics").exitCode, 0);
    const std::map<std::string, std::string> before = CurrentByLocalName("pics/");
    Put("a.txt", "changed");
    Put("same.txt", "changed too");
    SetFault("r7api/v1/r7_upload_file:status=500");
    for (const char* flags : {"-rv", "-rvt2"}) {
        qvhost::CapturedRun run = Sync(flags, "animals:pics");
        EXPECT_EQ(run.exitCode, 2) << flags << run.output;
        EXPECT_EQ(run.output.find("SUCCESS!"), std::string::npos) << flags << run.output;
        EXPECT_NE(run.output.find("ERROR: R7_SyncFolderIntoBucket had problems, hintStr:\n"),
                  std::string::npos)
            << flags << run.output;
        EXPECT_EQ(CurrentByLocalName("pics/"), before) << flags;
    }
    ClearFaults();
    qvhost::CapturedRun run = Sync("-rv", "animals:pics");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("SUCCESS! Uploaded 2/2 files ("), std::string::npos) << run.output;
    // The run after hides the superseded stored names.
    ASSERT_EQ(Sync("-r", "animals:pics").exitCode, 0);
    EXPECT_EQ(CurrentByLocalName("pics/"), local_);
}

// A final sweep whose deletions the data centre refuses fails the sync.
TEST_F(QvR7SyncTest, ARefusedSweepFailsTheSync) {
    bucketId_ = CreateBucket("animals");
    ASSERT_EQ(Sync("-r", "animals:pics").exitCode, 0);
    Remove("same.txt");
    SetFault("r7api/v1/r7_delete_file_version:status=400");
    qvhost::CapturedRun run = Sync("-rvx", "animals:pics");
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_EQ(run.output.find("final_sweep SUCCESS!"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("version(s) could not be deleted"), std::string::npos) << run.output;
}

TEST_F(QvR7SyncTest, AnEmptyFileStopsTheSyncBeforeAnythingIsSentOrHidden) {
    bucketId_ = CreateBucket("animals");
    ASSERT_EQ(Sync("-r", "animals:pics").exitCode, 0);
    Put("empty.txt", "");
    Put("a.txt", "changed");
    Remove("same.txt");
    qvhost::CapturedRun run = Sync("-rv", "animals:pics");
    EXPECT_NE(run.output.find("ERROR: todoRes was not 100 percent successful, so bailing out!"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("ERROR: R7_SyncFolderIntoBucket had problems, hintStr:\n"),
              std::string::npos);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(Count(run.output, "\n+ "), 0);
    EXPECT_EQ(CurrentByLocalName("pics/").count("same.txt"), 1u);
}

}  // namespace

namespace {

// A worker that answers "false" fails the sync, however the rest went.
TEST_F(QvR7SyncTest, AWorkerThatFailsItsShareFailsTheSync) {
    bucketId_ = CreateBucket("animals");
    ASSERT_EQ(Sync("-r", "animals:pics").exitCode, 0);
    Put("a.txt", "changed");
    Put("same.txt", "changed too");

    // The engine's workers answer "false" at once; the driver runs here.
    QvString privateFolder;
    ASSERT_TRUE(QvFile::GetPrivateTempDir(&privateFolder));
    const std::string hostFolder = sandbox_.HostPath(Text(privateFolder));
    const std::string script = sandbox_.Root() + "/failing-worker.sh";
    std::ofstream(script)
        << "#!/bin/sh\n"
        << "name=\"${2##*\\\\}\"\n"
        << "results=$(sed -n 's/.*\"results_file\": \".*\\\\\\\\\\(.*\\)\".*/\\1/p' "
        << "\"" << hostFolder << "/$name\")\n"
        << "printf '{\\n  \"result\": \"false\",\\n}\\n' > \"" << hostFolder << "/$results\"\n";
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_TRUE(sandbox_.InstallProgram(kEngine, script));

    const QvString apiUrl = ApiUrl();
    int64_t scheduled = 0, uploaded = 0, bytes = 0, millis = 0;
    QvString hint;
    qvhost::QvSystemClock realClock;
    qvhost::SetClock(&realClock);
    const bool synced = R7_SyncFolderIntoBucket(
        accountId_, applicationKey_, apiUrl, accountToken_, QvString("-rt2"), QvString(kEngine),
        QvString(kFolder), QvString("animals"), bucketId_, QvString("pics"), &scheduled, &uploaded,
        &bytes, &millis, &hint);
    qvhost::SetClock(&sandbox_.Clock());
    EXPECT_FALSE(synced);
    EXPECT_NE(Text(hint).find("but \"result\": was not \"true\""), std::string::npos)
        << Text(hint) << Log();
    EXPECT_EQ(scheduled, 2);
    EXPECT_EQ(uploaded, 0);
}

}  // namespace
