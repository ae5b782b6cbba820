// The entry's own decisions, in this process: who the program is, what the
// call line shows, and which answer each kind of command line gets.
#include "entry/qvuplinkentry.h"

#include <gtest/gtest.h>

#include "entry/qvoptiontable.h"
#include "qvsandbox.h"
#include "runtime/qvuplinkrun.h"
#include "state/qvstate_test_support.h"

namespace {

// Takes the build's width as a parameter, so one test program can check the names of both builds.
std::string Identity(const char* path, bool is64) {
    QvString program(path);
    QvString identity;
    QvComposeIdentity(&program, is64, &identity);
    return identity.GetCStr();
}

// Fixes the identity, process id (4242) and memory (3), so the whole line can be compared as text.
// The arguments begin with the option; the program is not among them.
std::string CallLine(std::vector<const char*> arguments) {
    QvCapturedConsole console;
    QvUplinkRun run(console);
    run.identity.Set("qvuplink");
    run.SetCommandLine(arguments.data(), static_cast<int>(arguments.size()));
    QvString line;
    QvComposeCallLine(run, 4242, 3, &line);
    return line.GetCStr();
}

// The part of the call line after "called with args: ".
std::string ArgumentsOf(const std::string& callLine) {
    // The marker has to be in the line. QvComposeCallLine writes it even when there are no
    // arguments.
    const std::string marker = "called with args: ";
    return callLine.substr(callLine.find(marker) + marker.size());
}

// Keeps the two output streams apart, because the tests check on which of them an answer appears.
struct Answer {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs the dispatch alone, without QvUplinkMain's start-up. Each call has its own console and run,
// so output and arguments of one command line do not reach the next; files and global state can.
Answer Dispatch(std::vector<const char*> arguments) {
    QvCapturedConsole console;
    QvUplinkRun run(console);
    run.SetCommandLine(arguments.data(), static_cast<int>(arguments.size()));
    int exitCode = QvDispatch(run);
    return {exitCode, console.out, console.err};
}

// Just the beginning of the usage text. The tests look for this head, so they do not depend on the
// option list that follows it.
const char kUsageHead[] = "Usage: qvuplink [-h] [-<other options described below>]\n\n";

}  // namespace

// Covers engine and worker names for both builds. "QVUPL_THREAD07.EXE" becomes
// "qvupl_THREAD07.EXE": the prefix comes from the code, the rest from the path, and the upper-case
// ending stays. The last case lies in a "Downloads" folder but has no "_thread", so it gets the
// engine's name before "down" is looked for.
TEST(QvUplinkEntryTest, IdentityComesFromTheProgramsFileName) {
    const struct {
        const char* path;
        bool is64;
        const char* identity;
    } cases[] = {
        {"C:\\Program Files\\Quorvane\\qvuplink.exe", false, "qvuplink"},
        {"C:\\Program Files\\Quorvane\\qvuplink.exe", true, "qvuplink64"},
        {"C:\\Program Files\\Quorvane\\qvupl_thread07.exe", false, "qvupl_thread07"},
        {"C:\\Program Files\\Quorvane\\x64\\qvupl64_thread07.exe", true, "qvupl64_thread07"},
        // The worker marker ignores case; only a lower-case ".exe" goes.
        {"C:\\Program Files\\Quorvane\\QVUPL_THREAD07.EXE", false, "qvupl_THREAD07.EXE"},
        // A path holding "down" anywhere, in any case, is a download worker.
        {"C:\\Users\\ann\\Downloads\\qvupl_thread03.exe", false, "qvfetch_thread03"},
        {"C:\\Program Files\\Quorvane\\qvfetchdown_thread11.exe", true, "qvfetch64_thread11"},
        {"C:\\Users\\ann\\Downloads\\qvuplink.exe", false, "qvuplink"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Identity(c.path, c.is64), c.identity) << c.path;
    }
}

// The first check pins the whole line; the others compare the arguments only. Which positions are
// masked depends on the option: both values of "-setprivkey", the fourth argument of
// "-restorelist", the third and fourth of "-threadpull".
TEST(QvUplinkEntryTest, CallLineShowsEveryArgumentButTheSecretOnes) {
    EXPECT_EQ(CallLine({}),
              "qvuplink_processid=4242, my_qvuplink_version=9.0.0.749, "
              "numMBytesStartMemSize=3, called with args: ");
    EXPECT_EQ(ArgumentsOf(CallLine({"-setprivkey", "00aa", "11bb"})),
              "arg1=-setprivkey arg2=xXxXxXx arg3=xXxXxXx ");
    EXPECT_EQ(
        ArgumentsOf(CallLine({"-restorelist", "https://api000.example/", "ann@example.com", "pw"})),
        "arg1=-restorelist arg2=https://api000.example/ arg3=ann@example.com "
        "arg4=xXxXxXx ");
    EXPECT_EQ(ArgumentsOf(CallLine({"-threadpull", "C:\\i.xml", "s1", "s2"})),
              "arg1=-threadpull arg2=C:\\i.xml arg3=xXxXxXx arg4=xXxXxXx ");
}

// The lines "-help" and "-hxyz" show that the help test goes by the prefix "-h". The usage goes to
// the error stream, and the exit code is 1 even when help was asked for.
TEST(QvUplinkEntryTest, MissingHelpAndUnknownOptionsGetTheUsageAndExitOne) {
    QvSandbox sandbox;
    for (std::vector<const char*> line :
         {std::vector<const char*>{}, {"-h"}, {"-help"}, {"-hxyz"}}) {
        Answer answer = Dispatch(line);
        EXPECT_EQ(answer.exitCode, 1);
        EXPECT_EQ(answer.out, "");
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // text begins with the usage head.
        EXPECT_EQ(answer.err.rfind(kUsageHead, 0), 0u) << answer.err.substr(0, 80);
    }
    // Not in the table (options match by case unless their row says not).
    for (const char* option : {"-Version", "-verifysignature"}) {
        // "-Version" differs from the served "-version" by case alone and is still unknown. The
        // answer names the option first and then gives the usage.
        Answer answer = Dispatch({option});
        EXPECT_EQ(answer.exitCode, 1);
        EXPECT_EQ(answer.err.rfind(std::string("\nERROR: First command line param not valid, it "
                                               "was: ") +
                                       option + "\n\n" + kUsageHead,
                                   0),
                  0u)
            << option;
    }
}

// Shows a plain success, then a handler that judges its own arguments: "-threadinfo" with too few
// of them prints its usage on the output stream and exits with 0, not with the 1 of the general
// too-few answer.
TEST(QvUplinkEntryTest, ServedOptionsRunTheirHandler) {
    QvSandbox sandbox;
    Answer version = Dispatch({"-version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "VERSION: 9.0.0.749\n");
    EXPECT_EQ(version.err, "");

    // "-threadinfo" ignores case; with one argument it shows its usage line.
    Answer threads = Dispatch({"-ThreadInfo", "3"});
    EXPECT_EQ(threads.exitCode, 0);
    // Compared as a beginning only, because the number of threads that follows is for the computer
    // the test runs on.
    EXPECT_EQ(threads.out.rfind(
                  "Usage: qvuplink -threadinfo <num threads running> <bytes used per thread>\n"
                  "Max number of upload threads for this computer: ",
                  0),
              0u)
        << threads.out;
}

// The first part goes through the real table and QvDispatch. The second calls
// QvTooFewArgumentsAnswer directly with rows made here, so each style is checked whether or not a
// real row of that kind exists.
TEST(QvUplinkEntryTest, TooFewArgumentsAnswerInTheRowsStyle) {
    QvSandbox sandbox;
    Answer answer = Dispatch({"-simple_unzip_to_folder", "C:\\a.zip"});
    EXPECT_EQ(answer.exitCode, 1);
    EXPECT_EQ(answer.err.rfind(std::string("\nERROR: not enough command line args for: "
                                           "-simple_unzip_to_folder\n\n") +
                                   kUsageHead,
                               0),
              0u);

    // The other styles, on rows of their kind.
    const struct {
        QvTooFewStyle style;
        const char* examples;
        const char* out;
        const char* errHead;
        bool usage;
    } cases[] = {
        {QvTooFewStyle::UsageOnStdout, nullptr,
         "\nERROR: not enough command line args for: -makebatch\n\n", "", true},
        {QvTooFewStyle::NoUsage, "EXAMPLE: one\n          optionally: en_US ", "",
         "\nERROR: not enough command line args for: -makebatch\n\n\nEXAMPLE: one\n\n\n"
         "          optionally: en_US \n\n",
         false},
        {QvTooFewStyle::Usage, "EXAMPLE: -ziplogfile <qvdata>\\x.log", "",
         "\nERROR: not enough command line args for: -makebatch\n\n"
         "\nEXAMPLE: -ziplogfile C:\\ProgramData\\Quorvane\\qvdata\\x.log\n\n",
         true},
    };
    // For UsageOnStdout the error line is expected on the output stream, while the usage head is
    // looked for on the error stream. A "<qvdata>" in an example comes out as the real data
    // folder.
    for (const auto& c : cases) {
        // The handler is null because the answer is called directly and no dispatch takes place.
        // The row lives as long as the run that points to it.
        QvOptionRow row = {
            66, {{"-makebatch", "file"}}, QvNameMatch::Exact, c.style, c.examples, nullptr};
        QvCapturedConsole console;
        QvUplinkRun run(console);
        const char* line[] = {"-makebatch"};
        run.SetCommandLine(line, 1);
        run.row = &row;
        EXPECT_EQ(QvTooFewArgumentsAnswer(run), 1);
        EXPECT_EQ(console.out, c.out);
        // Compares only as many characters as errHead has. An empty errHead therefore says nothing
        // about the error stream, and the usage check below covers it.
        EXPECT_EQ(console.err.substr(0, std::string(c.errHead).size()), c.errHead);
        EXPECT_EQ(console.err.find(kUsageHead) != std::string::npos, c.usage);
    }
}

namespace {

// Adds nothing of its own; the file helpers and log_ come from QvStateTest.
class QvUplinkSelfDestructTest : public QvStateTest {};

}  // namespace

// The order of the two commands matters: "-h" must run while the program file is still in place,
// because "-version" sets off the self-destruction that renames it.
TEST_F(QvUplinkSelfDestructTest, TheFlagEndsEveryOptionAfterTheUsageChecks) {
    ASSERT_TRUE(WriteData("qvupdates\\qvflag_selfdestructflag.txt", "nuke_and_pave"));
    ASSERT_TRUE(WriteInstall("qvuplink.exe", "program"));

    // A missing option or "-h" still prints the usage first.
    Answer help = Dispatch({"-h"});
    EXPECT_EQ(help.exitCode, 1);
    EXPECT_EQ(help.err.rfind(kUsageHead, 0), 0u);
    EXPECT_TRUE(QvFile::FileExists("C:\\Program Files\\Quorvane\\qvuplink.exe"));

    // "-version" would normally print a line and exit with 0, so the empty output and the 1 show
    // that its handler was not reached.
    Answer version = Dispatch({"-version"});
    EXPECT_EQ(version.exitCode, 1);
    EXPECT_EQ(version.out, "");
    EXPECT_NE(log_.Text().find("QVUPLINK - Self Destructing, then exiting"), std::string::npos);
    EXPECT_FALSE(QvFile::FileExists("C:\\Program Files\\Quorvane\\qvuplink.exe"));
    // The program is renamed with a new ending, not deleted.
    EXPECT_TRUE(QvFile::FileExists("C:\\Program Files\\Quorvane\\qvuplink.exe.selfdestruction"));
}
