/*
 * Checks in one process, without starting a child, how command lines are split, joined and packed
 * into the private payload. Joining and encoding are checked by reading their result back,
 * splitting by a table of lines. The start-up reader runs against a real pipe, which ReadWithPipe
 * fills and names in the environment. Each call of the reader removes that variable, so it has to
 * be set again before the next.
 */
#include "qvprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qvprocessarguments.h"
#include "qvprocessprivate.h"

using Args = std::vector<std::string>;

TEST(QvProcessTest, SplitsCommandLinesByTheWindowsRules) {
    // After the program name, backslashes count only in front of a quote: each pair gives one, and
    // an odd one left over makes the quote a plain character. So a\\\"b gives a\"b, while a\\\\"b
    // c" gives a\\b c. A doubled quote inside quotes gives one quote and also ends the quoted
    // part: a"b"" c gives ab" and then c.
    struct Case {
        const char* line;
        Args arguments;
    } cases[] = {
        {"", {}},
        {"prog", {"prog"}},
        {"\"C:\\Program Files\\Quorvane\\qvuplink.exe\" -version",
         {"C:\\Program Files\\Quorvane\\qvuplink.exe", "-version"}},
        // The program name takes no escapes and ends at its closing quote.
        {"\"C:\\a\\\"b c", {"C:\\a\\", "b", "c"}},
        {"\"abc\"def ghi", {"abc", "def", "ghi"}},
        {"C:\\x\\prog.exe\targ1   arg2  ", {"C:\\x\\prog.exe", "arg1", "arg2"}},
        {"p \"a b c\" d e", {"p", "a b c", "d", "e"}},
        {"p \"ab\\\"c\" \"\\\\\" d", {"p", "ab\"c", "\\", "d"}},
        {"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
        {"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
        {"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
        {"p a\"b\"\" c d", {"p", "ab\"", "c", "d"}},
        {"p \"\" x", {"p", "", "x"}},
        {"p \"C:\\path with spaces\\\\\"", {"p", "C:\\path with spaces\\"}},
        {"p -ssowebserver \"C:\\T\\qvs1.xml\" \"C:\\T\\qvf1.xml\"",
         {"p", "-ssowebserver", "C:\\T\\qvs1.xml", "C:\\T\\qvf1.xml"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qvhost::SplitWindowsCommandLine(c.line), c.arguments) << c.line;
    }
}

TEST(QvProcessTest, JoinedArgumentsSplitBackUnchanged) {
    // The samples are those where joining has to take care: an empty argument vanishes without
    // quotes, and the last backslash of "ends with\" must be doubled, or it would escape the
    // closing quote.
    const Args samples[] = {
        {"C:\\Program Files\\q.exe", "plain", "with space", "", "quote\"inside", "ends\\",
         "ends with\\", "\\\\server\\share", "a\"\"b", "tab\there", "x\\\"y"},
        {"/usr/bin/tool"},
    };
    for (const Args& arguments : samples) {
        std::string line = qvhost::JoinWindowsCommandLine(arguments);
        // Only the way back is compared, not the text of the line, so the joiner is free in where
        // it sets quotes.
        EXPECT_EQ(qvhost::SplitWindowsCommandLine(line), arguments) << line;
    }
}

TEST(QvPrivateCommandLineTest, PayloadCarriesEveryArgumentExactly) {
    const Args arguments = {"/opt/q/qvuplink.exe", "-restorelist", "", "a b", "\"\\", "\xc3\xa9"};
    Args decoded;
    ASSERT_TRUE(
        qvhost::DecodePrivateCommandLine(qvhost::EncodePrivateCommandLine(arguments), &decoded));
    EXPECT_EQ(decoded, arguments);

    // The length is given because the literal alone would stop at its NUL. Encoded, this argument
    // would come back as two, "a" and "b".
    EXPECT_EQ(qvhost::EncodePrivateCommandLine({"p", std::string("a\0b", 3)}), "");
    // The argument alone is as long as the limit; the magic, the program name and the NUL bytes
    // take the payload past it.
    EXPECT_EQ(qvhost::EncodePrivateCommandLine(
                  {"p", std::string(qvhost::kQvPrivateCommandLineMaxBytes, 'x')}),
              "");
}

TEST(QvPrivateCommandLineTest, MalformedPayloadsAreRefused) {
    // sizeof counts the closing NUL, which is part of the magic.
    const std::string magic(qvhost::kQvPrivateCommandLineMagic,
                            sizeof qvhost::kQvPrivateCommandLineMagic);
    const std::string payloads[] = {
        "",
        magic,                                                           // no argument
        magic + "prog",                                                  // last argument not ended
        "qvcl2" + std::string(1, '\0') + "prog" + std::string(1, '\0'),  // another magic
        "prog" + std::string(1, '\0'),                                   // no magic at all
    };
    for (const std::string& payload : payloads) {
        // Filled beforehand to show that a refused payload also empties the output.
        Args decoded = {"left over"};
        EXPECT_FALSE(qvhost::DecodePrivateCommandLine(payload, &decoded)) << payload;
        EXPECT_TRUE(decoded.empty());
    }
}

namespace {

// Runs the start-up reader in this process with the variable naming a pipe
// that holds the payload; the descriptor is closed by the reader.
bool ReadWithPipe(const std::string& payload, const Args& visible, Args* arguments) {
    int ends[2];
    if (pipe(ends) != 0) {
        return false;
    }
    // Nobody reads yet, so the payload must fit into what a pipe holds; a larger one would block
    // here for good.
    EXPECT_EQ(write(ends[1], payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
    // The reader reads to the end of the pipe, which comes only when no write end is open.
    close(ends[1]);
    setenv(qvhost::kQvPrivateCommandLineVariable, std::to_string(ends[0]).c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& argument : visible) {
        // The pointers lead into the strings of visible, which outlive the call.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    bool result =
        qvhost::ReadProgramArguments(static_cast<int>(argv.size()), argv.data(), arguments);
    // This and the next check hold for refused payloads too: the variable and the descriptor must
    // be gone either way.
    EXPECT_EQ(std::getenv(qvhost::kQvPrivateCommandLineVariable), nullptr);
    EXPECT_EQ(fcntl(ends[0], F_GETFD), -1) << "the pipe was left open";
    return result;
}

}  // namespace

TEST(QvPrivateCommandLineTest, StartUpTakesTheWholeLineOnlyWhenItMatchesTheVisibleOne) {
    const Args whole = {"/opt/q/qvuplink.exe", "-restorelist", "https://api/", "ann", "pw"};
    const Args visible = {"/opt/q/qvuplink.exe", "-restorelist"};
    Args arguments;

    // A variable inherited from whoever started the tests would otherwise change the first case.
    unsetenv(qvhost::kQvPrivateCommandLineVariable);
    std::vector<char*> argv = {const_cast<char*>("prog"), const_cast<char*>("-version")};
    ASSERT_TRUE(qvhost::ReadProgramArguments(2, argv.data(), &arguments));
    EXPECT_EQ(arguments, Args({"prog", "-version"}));

    // The two visible arguments equal the first two of the five in the pipe, so all five are
    // taken.
    ASSERT_TRUE(ReadWithPipe(qvhost::EncodePrivateCommandLine(whole), visible, &arguments));
    EXPECT_EQ(arguments, whole);

    // The visible option differs from the pipe's: the program cannot know
    // which it was asked to run.
    EXPECT_FALSE(ReadWithPipe(qvhost::EncodePrivateCommandLine(whole),
                              {"/opt/q/qvuplink.exe", "-version"}, &arguments));
    // The five arguments of the call before must not remain after a refusal.
    EXPECT_TRUE(arguments.empty());
    EXPECT_FALSE(ReadWithPipe("garbage", visible, &arguments));

    // A variable that names no pipe.
    setenv(qvhost::kQvPrivateCommandLineVariable, "0x3", 1);
    // Read as a decimal number, "0x3" stops at the x, so it names no descriptor and is refused.
    EXPECT_FALSE(qvhost::ReadProgramArguments(2, argv.data(), &arguments));
    EXPECT_EQ(std::getenv(qvhost::kQvPrivateCommandLineVariable), nullptr);
}
