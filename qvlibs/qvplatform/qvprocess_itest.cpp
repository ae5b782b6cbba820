// Process tests with real children: the fake child program of testing/.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "qvprocess.h"
#include "qvprocessprivate.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "qvwaitforline.h"
#include "qvwaituntil.h"

namespace {

// A host path fixed at compile time, so the tests start exactly this program.
const std::string kChild = QV_FAKE_CHILD_PATH;

// Plain quotes are enough here: the program name of a Windows command line takes no escapes and
// ends at its closing quote.
std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

// Copies the fake child to a Windows path of the sandbox; returns its host path.
std::string InstallChild(QvSandbox& sandbox, const std::string& windowsPath) {
    std::string hostPath = sandbox.HostPath(windowsPath);
    // copy_file makes no folders, so the parents have to exist before it runs.
    std::filesystem::create_directories(std::filesystem::path(hostPath).parent_path());
    // The copy takes over the permission bits of the fake child and so stays executable. Without
    // overwrite_existing a second install to the same path would throw.
    std::filesystem::copy_file(kChild, hostPath, std::filesystem::copy_options::overwrite_existing);
    return hostPath;
}

}  // namespace

// The child writes a repeating pattern to standard output and the last word to standard error.
// With true as the second argument both end up in one output, so 1048576 pattern bytes and the 4
// bytes of TAIL are expected.
TEST(QvProcessChildTest, CapturesEveryByteOfALargeOutputWhileTheChildRuns) {
    // 1 MB is many times what a pipe holds: a parent that reads only after
    // the child ended would hit the time limit and cut the output.
    qvhost::CapturedRun run =
        qvhost::RunAndCapture(Quoted(kChild) + " write 1048576 TAIL", true, 60000);
    // The other fields say something about the child only if it was started, so the test stops
    // here otherwise.
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.output.size(), 1048576u + 4);
    EXPECT_EQ(run.output.substr(0, 3), "abc");
    // The pattern starts over at offset 4096, so a byte lost or doubled before it would shift the
    // text and show up here.
    EXPECT_EQ(run.output.substr(4096, 2), "ab");
    EXPECT_EQ(run.output.substr(1048576), "TAIL");
}

TEST(QvProcessChildTest, StandardErrorIsLeftOutUnlessAskedFor) {
    // The same child command as above, but with false: the 3 pattern bytes come back and ERR,
    // written to standard error, does not.
    qvhost::CapturedRun run = qvhost::RunAndCapture(Quoted(kChild) + " write 3 ERR", false, 60000);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.output, "abc");
}

TEST(QvProcessChildTest, TimeLimitEndsAChildThatNeverEndsAndKeepsItsOutput) {
    // Long enough for a child under the sanitizers on a loaded machine to
    // print its first line.
    qvhost::CapturedRun run = qvhost::RunAndCapture(Quoted(kChild) + " forever", true, 1500);
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.timedOut);
    // What the child printed before the limit must survive its being ended.
    EXPECT_EQ(run.output, "started\n");

    // A limit of 0 means no waiting, not waiting without limit. The child still counts as started.
    // Its output is not checked, because it may or may not have come as far as printing.
    run = qvhost::RunAndCapture(Quoted(kChild) + " forever", true, 0);
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.timedOut);
}

TEST(QvProcessChildTest, ChildInheritsNoDescriptorButItsStandardHandles) {
    int leaked = open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
    ASSERT_GE(leaked, 0);
    // The child prints the descriptors it finds besides its standard ones, so empty output means
    // that none got through.
    qvhost::CapturedRun run = qvhost::RunAndCapture(Quoted(kChild) + " fds", true, 60000);
    // Closed before the checks, so that a failing ASSERT cannot leave the descriptor open for
    // later tests.
    close(leaked);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.output, "");
}

TEST(QvProcessChildTest, RunsADrivePathWithSpacesAndPassesArgumentsByTheWindowsRules) {
    QvSandbox sandbox;
    InstallChild(sandbox, "C:\\Program Files\\Quorvane Test\\qvargs.exe");
    qvhost::CapturedRun run = qvhost::RunAndCapture(
        "\"C:\\Program Files\\Quorvane Test\\qvargs.exe\" args \"a b\" c\\\"d \"C:\\T\\\\\"", true,
        60000);
    ASSERT_TRUE(run.started) << run.error;
    EXPECT_EQ(run.output, "[a b]\n[c\"d]\n[C:\\T\\]\n");

    run = qvhost::RunAndCapture("\"C:\\Program Files\\Quorvane Test\\missing.exe\" args", true,
                                60000);
    EXPECT_FALSE(run.started);
    // 2 is Windows' ERROR_FILE_NOT_FOUND; a missing program is reported as not started, with no
    // exit code to look at.
    EXPECT_EQ(run.error, 2);
}

TEST(QvProcessChildTest, ExitCodeAndEmptyOutputComeBack) {
    // With nothing after args there is nothing to print, so a run without output still has to
    // count as started.
    qvhost::CapturedRun run = qvhost::RunAndCapture(Quoted(kChild) + " args", true, 60000);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.output, "");
    run = qvhost::RunAndCapture(Quoted(kChild) + " exit 7", true, 60000);
    EXPECT_EQ(run.exitCode, 7);
    EXPECT_EQ(run.output, "bye\n");
}

TEST(QvProcessChildTest, UrlsAndDocumentsGoToTheConfiguredOpener) {
    QvSandbox sandbox;
    // The file names the program that opens things. The stream is a temporary, so it is flushed
    // and closed at the end of this statement, before the opener is looked up.
    std::ofstream(sandbox.Root() + "/opener.txt") << QV_RECORD_OPEN_PATH << "\n";
    // As with Windows' ShellExecute, a result above 32 means success. The URL holds an & to show
    // that it arrives whole and is not cut as a shell would cut it.
    EXPECT_GT(qvhost::ShellExecuteStandIn("open", "https://sso.example/login?x=1&y=2", ""), 32);
    // The opener runs on its own after the call returned, so its record has to be waited for.
    EXPECT_EQ(QvWaitForWholeLine(sandbox.Root() + "/opened.txt"),
              "https://sso.example/login?x=1&y=2\n");

    ASSERT_TRUE(sandbox.WriteFile("C:\\Users\\notes.qvdoc", "text"));
    // Without this the wait below could find the line of the URL and return it at once.
    std::filesystem::remove(sandbox.Root() + "/opened.txt");
    EXPECT_GT(qvhost::ShellExecuteStandIn("open", "C:\\Users\\notes.qvdoc", ""), 32);
    // A document reaches the opener as a host path, while the URL above went through unchanged.
    EXPECT_EQ(QvWaitForWholeLine(sandbox.Root() + "/opened.txt"),
              sandbox.HostPath("C:\\Users\\notes.qvdoc") + "\n");

    // An opener that cannot be started: no association.
    std::ofstream(sandbox.Root() + "/opener.txt") << "/nonexistent/opener\n";
    // 31 is SE_ERR_NOASSOC.
    EXPECT_EQ(qvhost::ShellExecuteStandIn("open", "C:\\Users\\notes.qvdoc", ""), 31);
    // The opener still cannot be started here, yet the result is 2, file not found: a missing
    // document takes precedence over a missing association.
    EXPECT_EQ(qvhost::ShellExecuteStandIn("open", "C:\\Users\\absent.qvdoc", ""), 2);
}

TEST(QvProcessChildTest, AWatchedChildTellsItsEndAndIsEndedOnlyWhileItRuns) {
    QvSandbox sandbox;
    InstallChild(sandbox, "C:\\Program Files\\Quorvane\\qvfake.exe");
    // A process's end on a busy machine may take a while to be noticed.
    auto waitForEnd = [](int processId) {
        return QvWaitUntil([processId] { return qvhost::WatchedChildHasEnded(processId); }, 60);
    };
    int running = 0;
    ASSERT_EQ(qvhost::StartDetachedWatched("C:\\Program Files\\Quorvane\\qvfake.exe", "forever",
                                           &running),
              0);
    EXPECT_GT(running, 0);
    // Asked right after the start: a child that goes on forever must not be reported as ended.
    EXPECT_FALSE(qvhost::WatchedChildHasEnded(running));
    EXPECT_TRUE(qvhost::EndWatchedChild(running));
    // Ending a child is only a request at first; its end is seen some time later, hence the wait.
    EXPECT_TRUE(waitForEnd(running));
    EXPECT_FALSE(qvhost::EndWatchedChild(running));  // nothing left to end, nobody else hit

    int quick = 0;
    ASSERT_EQ(
        qvhost::StartDetachedWatched("C:\\Program Files\\Quorvane\\qvfake.exe", "exit 3", &quick),
        0);
    // This child ends by itself, and its end must be noticed just like that of one that was ended.
    EXPECT_TRUE(waitForEnd(quick));
    // Once a child has ended its id may be given to another process, so the call has to refuse.
    EXPECT_FALSE(qvhost::EndWatchedChild(quick));

    // Only watched children of this process are ended.
    EXPECT_FALSE(qvhost::EndWatchedChild(static_cast<int>(getppid())));
    // Starts at -1 so that the 0 checked below must have been written by the failing call.
    int none = -1;
    EXPECT_EQ(qvhost::StartDetachedWatched("C:\\Program Files\\Quorvane\\none.exe", "", &none), 2);
    EXPECT_EQ(none, 0);
}

TEST(QvProcessChildTest, DetachedStartRunsTheProgramWithItsArguments) {
    QvSandbox sandbox;
    std::string hostPath = InstallChild(sandbox, "C:\\Program Files\\Quorvane\\qvrecord.exe");
    // The child writes nowhere visible (its handles are the null device), so
    // start the recorder script through it instead: a script is a program too.
    std::filesystem::copy_file(QV_RECORD_OPEN_PATH,
                               sandbox.HostPath("C:\\Program Files\\Quorvane\\rec.exe"));
    // The quotes are missing from the recorded line because the command line is split into
    // arguments before the program gets them.
    EXPECT_EQ(qvhost::StartDetached("C:\\Program Files\\Quorvane\\rec.exe",
                                    "-threadpush \"C:\\data dir\\i.xml\""),
              0);
    EXPECT_EQ(QvWaitForWholeLine(sandbox.Root() + "/opened.txt"),
              "-threadpush C:\\data dir\\i.xml\n");
    EXPECT_EQ(qvhost::StartDetached("C:\\Program Files\\Quorvane\\none.exe", ""), 2);
    // With every execute bit gone the program exists but cannot be run. That has to give 5, access
    // denied, and not the 2 of a missing file.
    std::filesystem::permissions(hostPath,
                                 std::filesystem::perms::owner_exec |
                                     std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::remove);
    EXPECT_EQ(qvhost::ShellExecuteStandIn("open", "C:\\Program Files\\Quorvane\\qvrecord.exe", ""),
              5);
}

TEST(QvProcessChildTest, ProtectionKeepsOtherProcessesOut) {
    // A process that is not dumpable cannot be attached to or have its memory
    // read by other processes of the same user.
    qvhost::CapturedRun run = qvhost::RunAndCapture(Quoted(kChild) + " protect", true, 60000);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.output, "protected\n");
}

TEST(QvProcessChildTest, SuiteProgramShowsOnlyItsFirstOptionAndSeesItsWholeCommandLine) {
    QvSandbox sandbox;
    const std::string pidFile = sandbox.Root() + "/child.pid";
    qvhost::CapturedRun run;
    // RunAndCapture returns only when the child has ended, and the child stays until its pid file
    // is removed. So the call runs on a second thread while this one looks at the living child.
    // The result is read only after the join.
    std::thread parent([&] {
        run = qvhost::RunAndCapture(Quoted(kChild) + " showargs \"" + pidFile +
                                        "\" -restorelist https://api000.example/ ann@example.com "
                                        "\"s3cret pass\" \"\" \"say \\\"hi\\\"\"",
                                    true, 60000);
    });
    std::string pid = QvWaitForWholeLine(pidFile);
    // The line ends with a newline, which is cut off: "123\n" gives /proc/123/cmdline.
    std::ifstream cmdlineFile("/proc/" + pid.substr(0, pid.size() - 1) + "/cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(cmdlineFile)),
                        std::istreambuf_iterator<char>());
    // Lets the child go on. This must come after the read, since the /proc entry goes away with
    // the process, and before the join, which would otherwise wait for the time limit.
    std::filesystem::remove(pidFile);
    parent.join();

    // The host ends each argument in cmdline with a NUL byte, so exactly two arguments are
    // visible: the program and its first option.
    EXPECT_EQ(cmdline, kChild + '\0' + "showargs" + '\0');
    EXPECT_EQ(cmdline.find("s3cret"), std::string::npos);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 0);
    // The child itself uses the path of the pid file and prints the six arguments after it, the
    // empty one included.
    EXPECT_EQ(run.output,
              "[-restorelist]\n[https://api000.example/]\n[ann@example.com]\n[s3cret pass]\n[]\n"
              "[say \"hi\"]\n");
}

TEST(QvProcessChildTest, OtherProgramsKeepTheirWholeCommandLine) {
    // The fake child links the start-up reader and so carries the note.
    EXPECT_TRUE(qvhost::IsSuiteProgram(kChild));
    EXPECT_FALSE(qvhost::IsSuiteProgram(QV_RECORD_OPEN_PATH));  // a script
    // A program of the host that can be run but has no such note.
    EXPECT_FALSE(qvhost::IsSuiteProgram(qvhost::FindHostProgram("sh")));
    EXPECT_FALSE(qvhost::IsSuiteProgram("/nonexistent/program"));
}
