// The bucket tools' workers: the instruction and result files, the worker's
// run on an instruction, and the drivers that spread a list over copies of
// the real engine, watching them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "bucket/qvfastflat.h"
#include "bucket/qvr7_localdc_test_support.h"
#include "bucket/qvr7commands.h"
#include "bucket/qvr7drivers.h"
#include "bucket/qvr7say.h"
#include "bucket/qvr7workers.h"
#include "qvclock.h"
#include "qvtestpaths.h"
#include "qvwaituntil.h"
#include "runtime/qvconsole.h"
#include "runtime/qvuplinkrun_test_support.h"
#include "text/qvstringvector.h"

namespace {

namespace fs = std::filesystem;

// The path holds a blank, so starting the engine from it depends on the quotes in the command
// line.
constexpr char kEngine[] = "C:\\Program Files\\Quorvane\\qvuplink.exe";
// Distinctive enough that finding it anywhere in the log means a leak.
constexpr char kSecretToken[] = "tok_SECRET_0123456789";

// Builds instruction files, runs the worker's function on them inside the test process and reads
// back what it wrote. It starts no data centre of its own; a test that uploads has to call
// StartWithBucket.
class QvR7WorkersTest : public QvR7BucketTest {
protected:
    // A fresh private name of the kind.
    QvString Name(const char* prefix, const char* extension) {
        QvStringVector names;
        R7_GenerateVecOfTmpFileNames(1, &names, prefix, extension);
        EXPECT_EQ(names.GetCount(), 1);
        // An empty name is returned on failure, so the test reports the failed expectation and
        // does not read an entry that is not there.
        return names.GetCount() == 1 ? QvString(names.GetAt(0)) : QvString();
    }

    // A complete instruction for the producing jobs, with the account id and application key left
    // out because they are optional there. The API address and bucket need not exist: the tests
    // that use it stop before any job runs. Source and output get fresh names on every call.
    QvR7Instruction Enrichment(const QvString& results, const char* word) {
        return {{"which_thread", "0"},
                {"instruction_num", "000"},
                {"instruction", word},
                {"flag_options", "-rv"},
                {"bucket_id", "0123456789abcdef01234567"},
                {"r7_base_api_url", "https://api100.example.com"},
                {"r7_acct_authorization_token", kSecretToken},
                {"src_file", Text(Name("qvs", ".dat"))},
                {"dst_file", Text(Name("qvv", ".dat"))},
                {"results_file", Text(results)}};
    }
    // Takes the keys by value, so the caller's full instruction stays intact for a later run.
    static QvR7Instruction Without(QvR7Instruction keys, std::initializer_list<const char*> gone) {
        for (const char* key : gone)
            std::erase_if(keys, [&](const auto& entry) { return entry.first == key; });
        return keys;
    }
    // Runs the worker on the instruction; the result file's text ("" when
    // none was written).
    std::string Follow(const QvR7Instruction& keys, const QvString& results, bool* delivered,
                       bool* refused = nullptr) {
        // A new instruction file for every call, so runs in one test do not share one.
        const QvString instruction = Name("qvi", ".jsn");
        EXPECT_TRUE(R7_WriteInstructionFile(instruction, keys));
        QvString text;
        *delivered = R7_ThreadFollowInstruction(instruction, &text, refused);
        // Read whether or not the worker claims delivery, so a test can compare the claim with the
        // file.
        return sandbox_.ReadFile(Text(results));
    }
    // The workers' private folder.
    std::string Folder() {
        // Cuts a fresh name at its last backslash: from C:\dir\qvx1.tmp remains C:\dir.
        const std::string any = Text(Name("qvx", ".tmp"));
        return any.substr(0, any.find_last_of('\\'));
    }
};

TEST_F(QvR7WorkersTest, InstructionAndResultFilesAreOwnerOnlyAndSecretsStayOutOfTheLog) {
    const QvString results = Name("qvr", ".jsn");
    // The sandbox keeps its Windows paths under a host folder, and the permission bits can be read
    // only there.
    const fs::path folder = fs::path(sandbox_.HostPath(Text(results))).parent_path();
    // The mask leaves the nine permission bits; owner_all is 0700, so group and others have no
    // access to the folder.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    bool delivered = false;
    // Missing keys are all named; nothing runs; the parent hears "false".
    std::string text =
        Follow(Without(Enrichment(results, kR7InstructionVerbose), {"src_file", "bucket_id"}),
               results, &delivered);
    // Delivered although no job ran: the results file was acceptable, so the missing keys only
    // turn the answer to "false".
    EXPECT_TRUE(delivered);
    EXPECT_EQ(text, "{\n  \"result\": \"false\",\n  \"num_lines_in_dst_file\": \"0\",\n}\n");
    // Owner read and write is 0600, without the execute bit that the folder needs.
    EXPECT_EQ(fs::status(sandbox_.HostPath(Text(results))).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string log = Log();
    EXPECT_NE(log.find("ERROR: R7_ThreadFollowInstruction read instr file but did not contain "
                       "src_file!  instr_file_D="),
              std::string::npos);
    EXPECT_NE(log.find("did not contain bucket_id!  instr_file_H="), std::string::npos);
    // The missing keys made the worker log the instruction's contents, so the token would be here
    // if it were not masked.
    EXPECT_EQ(log.find(kSecretToken), std::string::npos) << log;
    // No blank follows the colon, because the log shows the compact dump and not the text of the
    // file.
    EXPECT_NE(log.find(std::string("\"r7_acct_authorization_token\":\"") + kR7MaskedSecret),
              std::string::npos);

    // A word that differs only in case is unknown.
    QvBestEffort(QvFile::DeleteFile(&results), "test clean-up");
    // The old results file is deleted first, so this text can only come from the second run.
    text = Follow(Enrichment(results, "Produce_verbose_fastflat_from_simple_fastflat"), results,
                  &delivered);
    // Position 4 follows from the opening brace, the newline and two blanks of indent.
    EXPECT_EQ(text.find("\"result\": \"false\""), 4u);
    EXPECT_NE(Log().find("unknown instruction inside json!  instr_file_J="), std::string::npos);

    EXPECT_EQ(Text(R7_ComposeResultText(true, 250)),
              "{\n  \"result\": \"true\",\n  \"num_lines_in_dst_file\": \"250\",\n}\n");
}

// A worker reads, writes and deletes only files of its own folder, never
// its instruction file, and never one file for two purposes: else it does
// no work, and with a results file it may not write it writes nothing.
TEST_F(QvR7WorkersTest, AWorkerRefusesFilesOutsideItsFolderOrOverItsInput) {
    // Stands for a user's own file outside the worker folder. Its contents are compared after each
    // case to show that it was neither overwritten nor deleted.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\keep.txt", "keep"));
    struct Case {
        const char* name;
        const char* key;
        std::string value;  // "<instruction>" for the instruction file itself
        // Also the expected return value: a bad results path gives false and no file, any other
        // bad path gives true and an answer of "false".
        bool resultsWritten;
    };
    // The third case starts with the worker folder's own path but leaves it through "..", so
    // comparing the beginning of the path would not be enough to refuse it.
    const Case cases[] = {
        {"results outside", "results_file", "C:\\Users\\ann\\keep.txt", false},
        {"results over the instruction", "results_file", "<instruction>", false},
        {"results leaving the folder", "results_file", Folder() + "\\..\\r.jsn", false},
        {"source outside", "src_file", "C:\\Users\\ann\\keep.txt", true},
        {"source is the instruction", "src_file", "<instruction>", true},
        {"source is the results", "src_file", "<results>", true},
        {"output outside", "dst_file", "C:\\Users\\ann\\keep.txt", true},
        {"output is the instruction", "dst_file", "<instruction>", true},
        {"output is the source", "dst_file", "<source>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh names for each case, so a file left by one case cannot satisfy the next.
        const QvString instruction = Name("qvi", ".jsn");
        const QvString results = Name("qvr", ".jsn");
        QvR7Instruction keys = Enrichment(results, kR7InstructionVerbose);
        std::string source;
        // Enrichment made up the source name itself, so it is looked up here, before the next loop
        // may replace src_file with the bad value.
        for (auto& [key, value] : keys)
            if (key == "src_file")
                source = value;
        ASSERT_TRUE(sandbox_.WriteFile(source, "list"));
        for (auto& [key, value] : keys) {
            if (key != c.key)
                continue;
            // The words in angle brackets stand for paths that exist only once the case has made
            // its names; any other value is used as it is.
            value = c.value == "<instruction>" ? Text(instruction)
                    : c.value == "<results>"   ? Text(results)
                    : c.value == "<source>"    ? source
                                               : c.value;
        }
        ASSERT_TRUE(R7_WriteInstructionFile(instruction, keys));
        // Kept from before the run, to show afterwards that the instruction was not written over.
        const std::string written = sandbox_.ReadFile(Text(instruction));
        QvString text;
        bool refused = false;
        EXPECT_EQ(R7_ThreadFollowInstruction(instruction, &text, &refused), c.resultsWritten);
        EXPECT_TRUE(refused);
        EXPECT_EQ(sandbox_.ReadFile(Text(instruction)), written) << "the input stays as it was";
        EXPECT_EQ(sandbox_.ReadFile("C:\\Users\\ann\\keep.txt"), "keep");
        // This is the fresh name even when results_file points elsewhere, so "" there shows that
        // the worker did not fall back to another file.
        EXPECT_EQ(sandbox_.ReadFile(Text(results)),
                  c.resultsWritten
                      ? "{\n  \"result\": \"false\",\n  \"num_lines_in_dst_file\": \"0\",\n}\n"
                      : "");
        EXPECT_NE(Log().find(std::string("R7_ThreadFollowInstruction refuses ") + c.key + "="),
                  std::string::npos);
    }
    // Checked apart from the loop, because this path was named by one case only and must not have
    // come into being.
    EXPECT_FALSE(QvFile::FileExists((Folder() + "\\..\\r.jsn").c_str()));

    // The command ends with a failing exit and says why.
    const QvString instruction = Name("qvi", ".jsn");
    // Two keys are enough, since the results path is judged before the worker looks for the
    // others.
    ASSERT_TRUE(R7_WriteInstructionFile(
        instruction, {{"results_file", "C:\\Users\\ann\\keep.txt"}, {"instruction", "x"}}));
    const std::string path = Text(instruction);
    QvHandlerAnswer answer = QvRunHandler(QvR7ThreadCommand, {"-r7_thread", path.c_str()});
    // A refusal gives exit code 1, unlike an instruction file that does not exist, which gives 0
    // in the next test.
    EXPECT_EQ(answer.exitCode, 1);
    EXPECT_NE(answer.err.find("ERROR: -r7_thread refused instruction file " + path),
              std::string::npos)
        << answer.err;
    EXPECT_EQ(sandbox_.ReadFile("C:\\Users\\ann\\keep.txt"), "keep");
}

TEST_F(QvR7WorkersTest, UnreadableInstructionsWriteNoResult) {
    const QvString results = Name("qvr", ".jsn");
    const QvString instruction = Name("qvi", ".jsn");
    QvString text;
    // 19 characters are one short of the 20 that the worker asks for before it parses.
    ASSERT_TRUE(sandbox_.WriteFile(Text(instruction), std::string(19, ' ')));
    EXPECT_FALSE(R7_ThreadFollowInstruction(instruction, &text));
    EXPECT_NE(Log().find("read instr but too short!  instr_file_B="), std::string::npos);
    // At 22 characters this passes the length check and parses, so it fails only for lack of the
    // key.
    ASSERT_TRUE(sandbox_.WriteFile(Text(instruction), "{\"no_results\": \"here\"}"));
    EXPECT_FALSE(R7_ThreadFollowInstruction(instruction, &text));
    EXPECT_NE(Log().find("could not find results_file inside!"), std::string::npos);
    // A path of one character is refused as too short, before the worker compares folders.
    ASSERT_TRUE(sandbox_.WriteFile(Text(instruction), "{\"results_file\": \"x\", \"a\": \"b\"}"));
    EXPECT_FALSE(R7_ThreadFollowInstruction(instruction, &text));
    EXPECT_NE(Log().find("found results_file, too short"), std::string::npos);
    EXPECT_FALSE(QvFile::FileExists(&results));

    // A path that holds "\u" reads back as written.
    const std::string odd = Folder() + "\\ursula.jsn";
    bool delivered = false;
    // An unknown word will do, because the answer is still delivered. That it arrives under this
    // name shows that the path came through writing and parsing unchanged; a single backslash
    // before "u" would have made the JSON malformed.
    Follow(Enrichment(QvString(odd.c_str()), "unknown"), QvString(odd.c_str()), &delivered);
    EXPECT_TRUE(delivered);
    EXPECT_TRUE(QvFile::FileExists(odd.c_str()));

    QvHandlerAnswer answer = QvRunHandler(QvR7ThreadCommand, {"-r7_thread", "C:\\Temp\\none.jsn"});
    // A missing instruction file is reported on the error output and in the log, but the command
    // still exits with 0.
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.err,
              "\nERROR: -r7_thread instruction file does not exist: C:\\Temp\\none.jsn\n\n");
    EXPECT_NE(Log().find("ERROR: VERY_BAD: -r7_thread no instruction file exists here: "
                         "C:\\Temp\\none.jsn"),
              std::string::npos);
}

TEST_F(QvR7WorkersTest, TransmitKeepsItsShareWhenAKeyIsMissingAndDeletesItAfterwards) {
    // This test really uploads, so it needs the data centre and a bucket, which the fixture does
    // not start.
    StartWithBucket();
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\up\\a.txt", "alpha"));
    const QvString share = Name("qvu", ".dat");
    // One list line with tabs between its fields. Adjacent literals join, so "0000" and
    // "000000000001" form a single field of 16 digits; the 5 after it is the length of "alpha",
    // and the local path comes last.
    ASSERT_TRUE(sandbox_.WriteFile(
        Text(share), "s\t+\t---\t20151115010203\t4_z" + Text(bucketId_) +
                         "_f0000000000000000_d20151115_m010203_c---_v-------_t----\t0000"
                         "000000000001\t5\tC:\\Users\\ann\\up\\a.txt\n"));
    QvString url, token;
    // The worker is given a real upload URL and token, as its instruction must name both.
    GetUploadUrl(bucketId_, &url, &token);
    const QvString results = Name("qvr", ".jsn");
    // Holds every key a transmission demands. dst_file must be present as well, but "none" passes
    // because this job writes no list.
    const QvR7Instruction transmit{{"which_thread", "0"},
                                   {"instruction_num", "000"},
                                   {"instruction", kR7InstructionTransmit},
                                   {"flag_options", "-r"},
                                   {"bucket_id", Text(bucketId_)},
                                   {"bucket_name", "photos"},
                                   {"r7_base_api_url", Text(ApiUrl())},
                                   {"r7_acct_authorization_token", Text(accountToken_)},
                                   {"r7_hex_acct_id", Text(accountId_)},
                                   {"r7_application_key", Text(applicationKey_)},
                                   {"upload_url", Text(url)},
                                   {"upload_auth_token", Text(token)},
                                   {"local_src_folder_name", "C:\\Users\\ann\\up"},
                                   {"r7_dst_folder_name", "pics"},
                                   {"src_file", Text(share)},
                                   {"dst_file", "none"},
                                   {"results_file", Text(results)}};
    bool delivered = false;
    // bucket_name is demanded only once the word is known to be a transmission, so this run gets
    // as far as that branch and stops before sending.
    std::string text = Follow(Without(transmit, {"bucket_name"}), results, &delivered);
    EXPECT_EQ(text.find("\"result\": \"false\""), 4u);
    EXPECT_TRUE(QvFile::FileExists(&share));
    EXPECT_TRUE(CurrentFiles().empty());

    // Uses the same share and results file again. It can succeed only because the first run kept
    // the share, and its answer replaces the earlier "false".
    text = Follow(transmit, results, &delivered);
    EXPECT_EQ(text.find("\"result\": \"true\""), 4u) << Log();
    EXPECT_FALSE(QvFile::FileExists(&share));
    EXPECT_EQ(CurrentFiles().begin()->second, "alpha");
    // The first run logged the whole instruction because of its missing key, so the application
    // key would show here if it were not masked.
    EXPECT_EQ(Log().find(Text(applicationKey_)), std::string::npos);
}

TEST_F(QvR7WorkersTest, LaunchNamesTheProgramWithItsExtension) {
    // No such program exists, so nothing is started and the log shows the name that was composed.
    // The null pointer shows that a caller need not ask for the id.
    R7_LaunchThreadOnInstructionFile(QvString("C:\\nothere\\qvuplink"), QvString("C:\\x.jsn"),
                                     nullptr);
    // The upper-case ending is not taken for ".exe", so the name grows to qvuplink.EXE.exe.
    R7_LaunchThreadOnInstructionFile(QvString("C:\\nothere\\qvuplink.EXE"), QvString("C:\\x.jsn"),
                                     nullptr);
    EXPECT_NE(Log().find("executable is not here, so failing: C:\\nothere\\qvuplink.exe\n"),
              std::string::npos);
    // The newline in the searched text makes sure that nothing follows the extension.
    EXPECT_NE(Log().find("executable is not here, so failing: C:\\nothere\\qvuplink.EXE.exe\n"),
              std::string::npos);
}

// The drivers against copies of the real engine.
class QvR7DriverTest : public QvR7WorkersTest {
protected:
    // Fills a bucket with nine plain files and one whose name carries the last-modified suffix,
    // then turns the bucket's listing into the simple list that the drivers divide. With its
    // heading line the list has 11 lines for 10 files.
    void SetUp() override {
        StartWithBucket();
        for (int i = 0; i < 9; ++i)
            Upload(bucketId_, "f" + std::to_string(i) + ".txt", "content " + std::to_string(i),
                   100 + i, 200 + i);
        Upload(bucketId_, "s.txt_#m000000000abc#.txt", "suffixed");
        const QvString apiUrl = ApiUrl();
        QvString reply, startName, startId;
        // An empty start name and id ask for the listing from its beginning.
        ASSERT_TRUE(QvHttp::R7_list_file_versions(&apiUrl, &bucketId_, &accountToken_, &startName,
                                                  &startId, &reply));
        // Written first, because the file lines are appended after this heading.
        ASSERT_TRUE(sandbox_.WriteFile(kSimple, "# FastFlast file started on: 20240101000000\n"));
        bool outside = false;
        ASSERT_TRUE(R7_AppendJsonFileListAs_FastFlatLine_ToEndOfFile(
            reply, QvString(kSimple), QvString(""), &outside, &lines_, nullptr));
        ASSERT_EQ(lines_, 10);
        // Registers a member of this fixture, so TearDown has to take it out again before the
        // fixture is gone.
        R7_SetConsole(&console_);
    }
    void TearDown() override {
        // A failing test may leave a worker running: end it.
        for (pid_t worker : WorkersRunning()) {
            kill(worker, SIGKILL);
        }
        // The console and, in some tests, the clock point to members of this fixture. Both are
        // reset here, or later code would use objects that no longer exist.
        R7_SetConsole(nullptr);
        qvhost::SetClock(&sandbox_.Clock());
        QvR7WorkersTest::TearDown();
    }

    // Runs the driver over the whole simple list; "t4" in the flags asks for four workers. lines_
    // counts the files and not the heading.
    bool Drive(const char* flags, const char* destination, int64_t* written) {
        int64_t millis = 0;
        return R7_ProduceVerbose_FastFlat_FromSimple_FastFlat(
            ApiUrl(), QvString(flags), bucketId_, accountToken_, QvString(kEngine),
            QvString(kSimple), lines_, QvString(destination), written, &millis);
    }

    // The private temporary folder's worker files.
    int WorkerFilesLeft() {
        QvString folder;
        EXPECT_TRUE(QvFile::GetPrivateTempDir(&folder));
        // Counts whatever is in the folder, so 0 means that instructions, shares, outputs and
        // results have all been deleted.
        return sandbox_.CountEntries(Text(folder));
    }

    // Installs a script as the engine: it ends the first worker at once
    // (as a crash would) and, with "hang", makes every worker hang; any
    // other worker runs the real engine.
    void InstallScriptEngine(bool hang) {
        const std::string script = sandbox_.Root() + "/engine.sh";
        // mkdir either creates the folder or fails, so of several workers started together exactly
        // one succeeds and kills itself. For the others exec puts the real engine in the shell's
        // place under the same process id, the one the driver watches. With "hang" the first exec
        // replaces the shell by sleep, and the lines after it are never reached.
        std::ofstream(script) << "#!/bin/sh\n"
                              << (hang ? "exec sleep 600\n" : "")
                              << "if mkdir \"$QV_HOST_ROOT/killed-one\" 2>/dev/null; then kill -9 "
                                 "$$; fi\nexec \""
                              << QV_UPLINK_PATH << "\" \"$@\"\n";
        // The script needs its execute bit. The stream above was a temporary and is closed by now,
        // so the file is complete.
        fs::permissions(script, fs::perms::owner_all);
        ASSERT_TRUE(sandbox_.InstallProgram(kEngine, script));
    }

    // The script engine's workers still running: processes started in this
    // sandbox (its host root in their environment) other than the data
    // centre, alive and not a zombie.
    std::vector<pid_t> WorkersRunning() const {
        // Files under /proc give no useful size, so they are read until they end. One that cannot
        // be opened, because its process is gone or belongs to another user, reads as empty.
        auto read = [](const std::filesystem::path& path) {
            std::ifstream in(path);
            return std::string((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        };
        // Entries in environ end with a zero byte. Including it keeps a root such as /tmp/a1 from
        // matching a process of /tmp/a12.
        const std::string hostRoot = std::string("QV_HOST_ROOT=") + sandbox_.Root() + '\0';
        std::vector<pid_t> running;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string name = entry.path().filename().string();
            // Only names made of digits are processes. The test's own process is left out, or the
            // caller in TearDown would kill itself.
            if (name.find_first_not_of("0123456789") != std::string::npos ||
                std::stol(name) == getpid())
                continue;
            const std::string stat = read(entry.path() / "stat");
            // A line reads like "123 (sh) S 1 ...": the state letter stands two characters after
            // the last ")". An empty text has no ")" and is skipped, which covers processes that
            // ended meanwhile.
            const size_t close = stat.rfind(')');  // the name may hold blanks
            if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z')
                continue;
            // Both conditions are needed: the first keeps to this sandbox, the second spares the
            // data centre, which TearDown must not kill here.
            if (read(entry.path() / "environ").find(hostRoot) == std::string::npos ||
                read(entry.path() / "cmdline").find("localdc") != std::string::npos)
                continue;
            running.push_back(static_cast<pid_t>(std::stol(name)));
        }
        return running;
    }

    static constexpr char kSimple[] = "C:\\Temp\\simple.txt";
    // The files in the simple list without its heading, counted as the lines are appended.
    int64_t lines_ = 0;
    QvCapturedConsole console_;
    // The sandbox clock lets waits pass at once, so a driver would time out before a real worker
    // could finish. Tests that expect results from workers install this clock first.
    qvhost::QvSystemClock realClock_;
};

TEST_F(QvR7DriverTest, FourWorkersProduceTheSameVerboseListAsOne) {
    ASSERT_TRUE(sandbox_.InstallProgram(kEngine, QV_UPLINK_PATH));
    // Installed before the first Drive, since from there on the driver waits for real processes.
    qvhost::SetClock(&realClock_);
    int64_t one = 0;
    int64_t four = 0;
    ASSERT_TRUE(Drive("-rv", "C:\\Temp\\one.txt", &one)) << Log();
    ASSERT_TRUE(Drive("-rvt4", "C:\\Temp\\four.txt", &four)) << Log();
    EXPECT_EQ(one, 10);
    EXPECT_EQ(four, 10);
    // Equal contents show not only that no line is lost but also that the four outputs are joined
    // in the order of the shares.
    EXPECT_EQ(sandbox_.ReadFile("C:\\Temp\\four.txt"), sandbox_.ReadFile("C:\\Temp\\one.txt"));
    EXPECT_NE(console_.out.find("R7_ProduceVerbose_FastFlat_FromSimple_FastFlat - all threaded "
                                "results are in.\n"),
              std::string::npos);
    // The 11 lines are the ten files and the heading.
    EXPECT_NE(Log().find("successfully divided 11 lines of file into 4 separate files."),
              std::string::npos);
    // The parent deletes the workers' files after a successful run, and the tests below expect the
    // same after a failed one.
    EXPECT_EQ(WorkerFilesLeft(), 0);
    EXPECT_EQ(Log().find(Text(accountToken_)), std::string::npos);
}

TEST_F(QvR7DriverTest, AKilledWorkerFailsItsShareInsteadOfHanging) {
    // False gives the script that kills one worker and lets the other three do their work.
    InstallScriptEngine(false);
    qvhost::SetClock(&realClock_);
    int64_t written = 0;
    EXPECT_FALSE(Drive("-rvt4", "C:\\Temp\\four.txt", &written));
    // Whichever worker reached the kill first lost its share: the ten lines
    // were divided 2, 2, 2 and 4, and the other three shares are joined.
    const std::string log = Log();
    const std::string kFailed = " ended without a result, its share failed";
    const size_t failed = log.find(kFailed);
    ASSERT_NE(failed, std::string::npos) << log;
    // Searches backwards from the failure text to the number before it: in "worker 3 ended without
    // a result" the 7 skips "worker " and the rest up to the failure text is "3".
    const size_t worker = log.rfind("worker ", failed);
    ASSERT_NE(worker, std::string::npos);
    const int index = std::stoi(log.substr(worker + 7, failed - worker - 7));
    ASSERT_GE(index, 0);
    ASSERT_LT(index, 4);
    // The last share takes the remainder: 2 + 2 + 2 + 4 = 10.
    const int64_t shareLines[] = {2, 2, 2, 4};
    // Losing worker 3 leaves 6 lines, losing any other leaves 8.
    EXPECT_EQ(written, 10 - shareLines[index]) << "worker " << index;
    // The search goes on behind the first hit, so a second failed share would be found.
    EXPECT_EQ(log.find("its share failed", failed + kFailed.size()), std::string::npos)
        << "one share only";
    EXPECT_EQ(WorkerFilesLeft(), 0);
}

TEST_F(QvR7DriverTest, AHangingWorkerIsEndedAtTheTimeOut) {
    // On the test clock the wait passes its time-out at once.
    InstallScriptEngine(true);
    int64_t written = 0;
    // Two workers, and both hang in sleep, so neither share can be joined and 0 lines are written.
    EXPECT_FALSE(Drive("-rt2", "C:\\Temp\\two.txt", &written));
    EXPECT_NE(Log().find("timed out without a result, its share failed"), std::string::npos);
    // Ten lines over two workers are five each, the size from which the time-out is computed. The
    // sandbox clock adds up the waits without letting them take real time.
    EXPECT_GE(sandbox_.Clock().SleptMilliseconds(), R7_WorkerTimeoutMillis(5));
    EXPECT_EQ(written, 0);
    EXPECT_EQ(WorkerFilesLeft(), 0);
    // The hanging workers were ended, not left running behind the driver.
    EXPECT_TRUE(QvWaitUntil([this] { return WorkersRunning().empty(); }))
        << WorkersRunning().size() << " workers still run";
}

}  // namespace
