// Appending to a done file whose last line an earlier append cut short.
#include "donelines/qvdonefileappend.h"

#include <gtest/gtest.h>

#include <string>

#include "donelines/qvdonefiles_test_support.h"
#include "qvfaultyfilesystem.h"
#include "text/qvstring.h"

namespace {

using qvdonetest::DoneFilesTest;

constexpr char kName[] = "qv_done_20240229_0.dat";

class DoneFileAppendTest : public DoneFilesTest {
protected:
    std::string Path() { return DonePath(kName); }
    void Write(const std::string& bytes) { ASSERT_TRUE(sandbox_.WriteFile(Path(), bytes)); }
    std::string Read() { return ReadDoneFile(kName); }
};

// Whatever the file ended with, the new lines begin a line of their own; a
// torn last line is commented out in place and ended with the purge marker.
TEST_F(DoneFileAppendTest, NewLinesNeverRunIntoATornLastLine) {
    const std::string whole = "5\t+\tfirst line of a file\n";
    const std::string lines = "5\t+\tnew line\n";
    const struct Case {
        const char* name;
        std::string before;  // "" and no file when missing
        bool missing;
        std::string after;
    } cases[] = {
        {"missing file", "", true, lines},
        {"empty file", "", false, lines},
        {"ended file", whole, false, whole + lines},
        {"torn after a whole line", whole + "5\t+\tcut he", false,
         whole + "#\t+\tcut he_purge_torn_tail_\n" + lines},
        {"torn first line", "5\t=\tcut", false, "#\t=\tcut_purge_torn_tail_\n" + lines},
        {"torn comment", whole + "# a bloat li", false,
         whole + "# a bloat li_purge_torn_tail_\n" + lines},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvFile::ForceDeleteFile(Path().c_str());
        if (!c.missing) {
            Write(c.before);
        }
        const QvString text(lines.c_str());
        ASSERT_TRUE(AppendLinesToDoneFile(Path().c_str(), &text));
        EXPECT_EQ(Read(), c.after);
    }
}

// A torn line longer than one backward read is found from its start.
TEST_F(DoneFileAppendTest, FindsTheStartOfALongTornLine) {
    const std::string head = "5\t+\tshort\n";
    const std::string torn = "5" + std::string(200000, 'x');
    Write(head + torn);
    ASSERT_TRUE(EndTornLastLineOfDoneFile(Path().c_str()));
    EXPECT_EQ(Read(), head + "#" + torn.substr(1) + "_purge_torn_tail_\n");
}

// When the torn line cannot be ended, nothing is appended behind it.
TEST_F(DoneFileAppendTest, AppendsNothingWhenTheTornLineCannotBeEnded) {
    Write("5\t+\tcut he");
    QvFaultyFileSystem faults;
    faults.FailOpens(10, 5, "qv_done_20240229_0.dat");
    const QvString text("5\t+\tnew line\n");
    EXPECT_FALSE(AppendLinesToDoneFile(Path().c_str(), &text));
    faults.FailOpens(0, 5);
    EXPECT_EQ(Read(), "5\t+\tcut he");
}

}  // namespace
