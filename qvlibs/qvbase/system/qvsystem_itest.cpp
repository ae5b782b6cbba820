// QvSystem's process functions with real children (the fake child program
// and the recording opener of testing/).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "qvwaitforline.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// Runs QvSystem's process functions against real child programs and checks what comes back:
// captured output for RunCommand, and a recorded line for the calls that return without waiting.
// The asynchronous test works in a sandbox, where the recording program writes its arguments to
// opened.txt and opener.txt names the program that opens documents. It deletes opened.txt before a
// later start is to be recorded, so that an old line cannot satisfy the next wait.
const std::string kChild = QV_FAKE_CHILD_PATH;

// The returned text belongs to the caller, so it goes straight into a unique_ptr; null stands for
// a failed run.
std::unique_ptr<QvString> RunLine(const std::string& line, bool captureStandardError, int seconds) {
    QvString commandLine(line.c_str());
    return std::unique_ptr<QvString>(
        QvSystem::RunCommand(&commandLine, captureStandardError, seconds));
}

}  // namespace

TEST(QvSystemRunCommandTest, ReturnsEveryByteTheChildWrote) {
    // One MiB is more than a pipe usually buffers, so the run has to read while the child is still
    // writing. The standard error text is expected behind it, at offset 1048576.
    std::unique_ptr<QvString> output = RunLine("\"" + kChild + "\" write 1048576 ERR", true, 240);
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(output->GetLength(), 1048576 + 3);
    EXPECT_STREQ(output->GetCStr() + 1048576, "ERR");

    // With standard error left out, only the five bytes of standard output may arrive.
    output = RunLine("\"" + kChild + "\" write 5 ERR", false, 240);
    ASSERT_NE(output, nullptr);
    EXPECT_STREQ(output->GetCStr(), "abcde");

    output = RunLine("\"" + kChild + "\" args", true, 240);
    ASSERT_NE(output, nullptr);  // no output is an empty text, not a failure
    EXPECT_EQ(output->GetLength(), 0);

    output = RunLine("\"" + kChild + "\" exit 3", true, 240);
    ASSERT_NE(output, nullptr);  // a failing child is not a failure of the run
    EXPECT_STREQ(output->GetCStr(), "bye\n");
}

TEST(QvSystemRunCommandTest, FailsForAMissingProgramAndEndsAChildAtTheLimit) {
    EXPECT_EQ(RunLine("\"C:\\no such\\program.exe\" -version", true, 240), nullptr);
    EXPECT_EQ(RunLine("", true, 240), nullptr);
    // A limit of zero seconds is still a completed run: RunCommand gives null only for pipe, start
    // and read errors, so the result is a text.
    std::unique_ptr<QvString> output = RunLine("\"" + kChild + "\" forever", true, 0);
    EXPECT_NE(output, nullptr);
}

TEST(QvSystemRunCommandTest, AsynchronousStartsRunProgramsAndOpenDocuments) {
    QvSandbox sandbox;
    std::string program = sandbox.HostPath("C:\\Program Files\\Quorvane Test\\qvrec.exe");
    std::filesystem::create_directories(std::filesystem::path(program).parent_path());
    // The program must exist at the mapped path, because the asynchronous calls check for the file
    // before they start it.
    std::filesystem::copy_file(QV_RECORD_OPEN_PATH, program);

    QvString line(
        "\"C:\\Program Files\\Quorvane Test\\qvrec.exe\" -ssowebserver \"C:\\T\\qvs1.xml\"");
    EXPECT_TRUE(QvSystem::RunCommandAsyncHidden(&line));
    // The start does not wait for the program, so the test waits for the line to be complete. The
    // quotes around the second argument are gone by the time the program records it.
    EXPECT_EQ(QvWaitForWholeLine(sandbox.Root() + "/opened.txt"),
              "-ssowebserver C:\\T\\qvs1.xml\n");

    std::filesystem::remove(sandbox.Root() + "/opened.txt");
    EXPECT_TRUE(QvSystem::RunCommandAsync(&line));
    EXPECT_EQ(QvWaitForWholeLine(sandbox.Root() + "/opened.txt"),
              "-ssowebserver C:\\T\\qvs1.xml\n");

    // A document whose opener cannot start: no association, both attempts
    // fail, three lines.
    ASSERT_TRUE(sandbox.WriteFile("C:\\Users\\readme.qvdoc", "x"));
    std::ofstream(sandbox.Root() + "/opener.txt") << "/nonexistent/opener\n";
    QvString document("C:\\Users\\readme.qvdoc");
    {
        QvLogCapture capture(sandbox);
        EXPECT_FALSE(QvSystem::RunCommandAsync(&document));
        EXPECT_EQ(
            capture.CountLines(
                "ERROR - QvSystem::RunCommandAsync - ShellExecute returned error code: 31 (which "
                "is SE_ERR_NOASSOC), when trying to run command: C:\\Users\\readme.qvdoc"),
            1)
            << capture.Text();
        EXPECT_EQ(
            capture.CountLines(
                "QvSystem::RunCommandAsync - Because it was SE_ERR_NOASSOC, falling back to NULL "
                "operation verb"),
            1);
        EXPECT_EQ(
            capture.CountLines(
                "ERROR - SECOND_TRY QvSystem::RunCommandAsync - ShellExecute returned error code: "
                "31 (which is SE_ERR_NOASSOC), when SECOND_TRY trying to run command (with NULL "
                "operation verb): C:\\Users\\readme.qvdoc"),
            1);
        // RunCommand tries to start the missing program and logs error 2, file not found.
        // RunCommandAsync stops at its own file check before it reaches the shell.
        QvString missing("\"C:\\Users\\none.exe\" -x");
        EXPECT_EQ(RunLine("\"C:\\Users\\none.exe\" -x", true, 240), nullptr);
        EXPECT_EQ(capture.CountLines("ERROR: RunCommand, CreateProcess failed, err=2"), 1);
        EXPECT_FALSE(QvSystem::RunCommandAsync(&missing));  // refused without a line
        std::string text = capture.Text();
        // Three lines from the document and one from RunCommand make four; an extra line from the
        // refused start would show here.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    }

    std::filesystem::remove(sandbox.Root() + "/opened.txt");
    std::ofstream(sandbox.Root() + "/opener.txt") << QV_RECORD_OPEN_PATH << "\n";
    // ShellOpen neither splits its text nor looks for a file, so a URL reaches the opener whole.
    QvSystem::ShellOpen("https://login.example/authorize?client=1");
    EXPECT_EQ(QvWaitForWholeLine(sandbox.Root() + "/opened.txt"),
              "https://login.example/authorize?client=1\n");

    // A folder is something to open as well: the shell shows it.
    std::filesystem::remove(sandbox.Root() + "/opened.txt");
    std::filesystem::create_directories(sandbox.HostPath("C:\\Users\\Shared Pictures"));
    // The quotes matter: without them the path would be cut at the first space, to
    // C:\Users\Shared.
    QvString folder("\"C:\\Users\\Shared Pictures\"");
    EXPECT_TRUE(QvSystem::RunCommandAsync(&folder));
    EXPECT_EQ(QvWaitForWholeLine(sandbox.Root() + "/opened.txt"),
              sandbox.HostPath("C:\\Users\\Shared Pictures") + "\n");
}
