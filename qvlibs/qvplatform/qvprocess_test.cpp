#include "qvprocess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Args = std::vector<std::string>;

TEST(QvProcessTest, SplitsCommandLinesByTheWindowsRules) {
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
    const Args samples[] = {
        {"C:\\Program Files\\q.exe", "plain", "with space", "", "quote\"inside", "ends\\",
         "ends with\\", "\\\\server\\share", "a\"\"b", "tab\there", "x\\\"y"},
        {"/usr/bin/tool"},
    };
    for (const Args& arguments : samples) {
        std::string line = qvhost::JoinWindowsCommandLine(arguments);
        EXPECT_EQ(qvhost::SplitWindowsCommandLine(line), arguments) << line;
    }
}
