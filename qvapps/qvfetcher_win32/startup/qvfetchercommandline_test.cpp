// The downloader's own command line: short name, splitting, worker identity.
#include "startup/qvfetchercommandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

// Each row runs one path through QvFetcherShortName. The "C:" row falls below the 3-character
// minimum for the folder and the "ab" row below that for the path, so both give the default name.
TEST(QvFetcherCommandLineTest, ShortNameIsThePathBehindTheCurrentFolderOrItsLastName) {
    const struct {
        const char* fullPath;
        const char* currentFolder;
        const char* shortName;
    } cases[] = {
        {"C:\\Program Files\\Quorvane\\qvfetcher.exe", "C:\\Program Files\\Quorvane",
         "qvfetcher.exe"},
        // A worker copy started by its full path from another folder.
        {"C:\\ProgramData\\Quorvane\\qvdata\\qvfetchthread\\qvfetch_thread03.exe", "C:\\Users\\ann",
         "qvfetch_thread03.exe"},
        {"C:\\ProgramData\\Quorvane\\qvdata\\qvfetchthread\\qvfetch_thread03.exe",
         "C:\\ProgramData\\Quorvane\\qvdata", "qvfetchthread\\qvfetch_thread03.exe"},
        {"C:/a/b/c.exe", "C:/a", "b/c.exe"},
        {"C:\\a\\x.exe", "C:\\a\\x.exe", "x.exe"},  // no shorter prefix
        {"C:\\ab.exe", "C:\\a", "b.exe"},           // a byte-wise prefix
        {"qvfetcher_copy.exe", "C:\\dir", "qvfetcher_copy.exe"},
        {"C:\\a\\b.exe", "C:", "qvfetcher.exe"},
        {"ab", "C:\\dir", "qvfetcher.exe"},
    };
    for (const auto& c : cases) {
        const QvString fullPath(c.fullPath);
        const QvString folder(c.currentFolder);
        QvString shortName;
        QvFetcherShortName(&fullPath, &folder, &shortName);
        EXPECT_STREQ(shortName.GetCStr(), c.shortName) << c.fullPath << " in " << c.currentFolder;
    }
}

// Runs the splitter inside a sandbox with the log captured, so that a test can check both the
// entries and the error lines.
class QvFetcherSplitTest : public ::testing::Test {
protected:
    std::vector<std::string> Split(const std::string& line) {
        // Starts at -1, a count the splitter cannot produce, so a call that left argc unset would
        // fail the comparison below.
        int argc = -1;
        QvStringVector argv;
        SplitCommandLineIntoArgs(line.c_str(), "qvfetcher.exe", &argc, &argv);
        std::vector<std::string> args;
        for (int i = 0; i < argv.GetCount(); ++i)
            args.push_back(argv.GetAt(i)->GetCStr());
        EXPECT_EQ(argc, argv.GetCount());
        return args;
    }
    using Args = std::vector<std::string>;
    // Must be declared before log_, which is constructed from it; members are initialised in
    // declaration order and destroyed in reverse.
    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
};

TEST_F(QvFetcherSplitTest, SplitsAtBlanksAndKeepsQuotedBlanks) {
    const struct {
        std::string line;
        Args args;
    } cases[] = {
        {"", {"qvfetcher.exe"}},
        {"-ssowebserver \"C:\\Temp Dir\\port.xml\" res.xml",
         {"qvfetcher.exe", "-ssowebserver", "C:\\Temp Dir\\port.xml", "res.xml"}},
        {"a \"\" b", {"qvfetcher.exe", "a", "b"}},
        {"  a\tb\r\nc  ", {"qvfetcher.exe", "a", "b", "c"}},
        {"-threadpull \"C:\\x\\qvd_000_instru_1_qvd.xml\" p t",
         {"qvfetcher.exe", "-threadpull", "C:\\x\\qvd_000_instru_1_qvd.xml", "p", "t"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Split(c.line), c.args) << c.line;
    // Covers all the rows above at once: neither the empty quote pair nor runs of separators may
    // be logged as errors.
    EXPECT_EQ(log_.Text().find("ERROR"), std::string::npos);
}

TEST_F(QvFetcherSplitTest, ADoubleQuoteInsideAnArgumentIsDroppedAndLogged) {
    // At the quote the token is "ab". The quote is dropped, "c" joins the same token, and the
    // blank ends it as "abc".
    EXPECT_EQ(Split("ab\"c d"), (Args{"qvfetcher.exe", "abc", "d"}));
    const std::string log = log_.Text();
    EXPECT_NE(log.find("Qvfetcher_PrintErrStrToLogs: ERROR: quotes are not allowed inside args: "),
              std::string::npos);
    // The logged token is what had been collected when the quote came, hence "ab" and not "abc".
    EXPECT_NE(log.find("Qvfetcher_PrintErrStrToLogs: ab\n"), std::string::npos);
    EXPECT_NE(log.find("Qvfetcher_commandLineErr: qvfetcher.exe"), std::string::npos);
}

TEST_F(QvFetcherSplitTest, AMissingEndQuoteEndsTheSplittingWithoutItsArgument) {
    // "a" was stored at its blank, before the quote opened. The unfinished "b c" is still only in
    // the token when the text ends, so it is lost.
    EXPECT_EQ(Split("a \"b c"), (Args{"qvfetcher.exe", "a"}));
    EXPECT_NE(log_.Text().find("ERROR: end-quote missing from final arg: "), std::string::npos);
}

TEST_F(QvFetcherSplitTest, StopsAtTheArgumentLimits) {
    std::string many;
    for (int i = 0; i < 300; ++i)
        many += "x ";
    // Of the 300 arguments 249 are kept, because the short name takes one of the 250 entries.
    EXPECT_EQ(Split(many).size(), static_cast<size_t>(kQvFetcherMostArguments));

    const std::string longest(kQvFetcherLongestArgument, 'a');
    // Exactly 1999 bytes still pass, and the splitting goes on to "b".
    EXPECT_EQ(Split(longest + " b"), (Args{"qvfetcher.exe", longest, "b"}));
    // One byte more, 2000, is refused and also ends the splitting, so the short "b" behind it is
    // missing as well.
    EXPECT_EQ(Split("a " + longest + "a b"), (Args{"qvfetcher.exe", "a"}));
}

// The second row has a folder in front: its "qvfetchthread" contains no "_thread", so the match
// falls in the file name. The third lacks "qvfetch_" and gets the longer prefix.
TEST(QvFetcherIdentityTest, AWorkerCopyIsNamedAfterItsThreadNumber) {
    const struct {
        const char* shortName;
        const char* identity;
    } cases[] = {
        {"qvfetch_thread07.exe", "qvfetch_thread07"},
        {"qvfetchthread\\qvfetch_thread03.exe", "qvfetch_thread03"},
        {"copy_thread2.exe", "qvfetcher_thread2"},
        {"qvfetcher.exe", ""},
    };
    for (const auto& c : cases) {
        const QvString shortName(c.shortName);
        // Filled beforehand so that the last row proves the old text is cleared when the name has
        // no "_thread".
        QvString identity("stale");
        QvFetcherWorkerIdentity(&shortName, &identity);
        EXPECT_STREQ(identity.GetCStr(), c.identity) << c.shortName;
    }
}

}  // namespace
