/*
 * Captures both output streams in a console object, splits the text into lines and checks which
 * stream stays empty, single lines by index, and totals. Adding, removing or moving a line in
 * either text therefore means changing the numbers here. The last check ties the two texts
 * together by searching the usage text for lines taken from the tutorial.
 */
#include "runtime/qvusage.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "runtime/qvconsole.h"

namespace {

// A final newline adds no extra element: "a\n" gives one line, "a\n\n" gives two, the second
// empty.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(QvUsageTest, UsageIsTwelveGroupsOfOptionLinesOnStandardError) {
    QvCapturedConsole console;
    EXPECT_EQ(QvUsageExit(console), 1);
    EXPECT_EQ(console.out, "");
    std::vector<std::string> lines = Lines(console.err);
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Usage: qvuplink [-h] [-<other options described below>]");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(console.err.back(), '\n');

    int optionLines = 0;
    int groups = 0;
    // Starts after the title and its blank line. A group is counted at the blank line that closes
    // it, so the last group counts only because the text ends with one.
    for (size_t i = 2; i < lines.size(); ++i) {
        if (lines[i].empty()) {
            ++groups;
        } else {
            ++optionLines;
            EXPECT_EQ(lines[i][0], ' ') << lines[i];
        }
    }
    EXPECT_EQ(optionLines, 123);
    EXPECT_EQ(groups, 12);
    EXPECT_TRUE(lines.back().empty());
    // The option the dispatch does not serve stays listed.
    EXPECT_NE(
        console.err.find("\n -verifysignature <filename> - verifies the signature on the file\n"),
        std::string::npos);
    EXPECT_NE(console.err.find("\n -synchostinfo <true|false>  second arg true if online host name "
                               "has changed\n"),
              std::string::npos);
}

TEST(QvUsageTest, TutorialGoesToStandardOutputWithTheSyncFlags) {
    QvCapturedConsole console;
    PrintR7SyncTutorial(console);
    EXPECT_EQ(console.err, "");
    std::vector<std::string> lines = Lines(console.out);
    ASSERT_EQ(lines.size(), 34u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "Tutorial on qvuplink -r7_sync");
    EXPECT_EQ(lines[5], "    where <-FLAGS> are listed below (combine like \"-rvn\"):");
    EXPECT_EQ(lines[16],
              "    -x eXciting mode - do not keep previous versions, delete missing files");
    EXPECT_EQ(lines[18],
              "Example A: qvuplink -r7_sync -mrpv 807391 91630 C:\\dogs\\ animals:pics/doggies");
    EXPECT_EQ(lines[33], "");

    // The usage text lists the same flag lines under its "-r7_sync" line.
    QvCapturedConsole usage;
    QvWriteUsageText(usage);
    // lines[4] is left out of the search: in the usage text the other three must follow one
    // another directly.
    EXPECT_NE(usage.err.find(lines[3] + "\n" + lines[5] + "\n" + lines[6] + "\n"),
              std::string::npos);
}
