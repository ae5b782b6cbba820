/*
 * Pins down the rules' results at the values where they change: size and time limits, cut lengths,
 * hit-test edges, retry counts and both styles of 7-Zip log. Sentences are compared with the real
 * English interface texts, so the fixture loads those once and sets the locale around each test.
 * Most tests walk a table of cases, with SCOPED_TRACE naming the case that failed. A change to a
 * text or a limit therefore has to be made here as well.
 */
#include "rules/qvfetcherwindow_rules.h"

#include <gtest/gtest.h>

#include "startup/qvfetcherentry.h"
#include "system/qvsystem.h"

namespace qvfetch {
namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kGiB = 1024 * kMiB;

class FetcherRulesTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite; the sentences compared below come from the
    // texts loaded here.
    static void SetUpTestSuite() { QvFetcherLoadInterfaceTexts(); }
    // The locale is shared by the whole process. Setting it before and after each test keeps a
    // test that switches languages from changing the expected sentences of others, in whatever
    // order they run.
    void SetUp() override { QvSystem::SetUiLocale("en_US"); }
    void TearDown() override { QvSystem::SetUiLocale("en_US"); }
};

TEST_F(FetcherRulesTest, SentencesOfThreeAndTwelveGigabyteArchives) {
    // The two sizes lie on either side of the 10 GB limit. A third of 12 GiB is 4,096 MB, which
    // shows that the running sentence stays in megabytes while the other two use gigabytes.
    struct Case {
        int64_t total;
        const char* start;
        const char* running;  // at a third
        const char* finished;
    } cases[] = {
        {3 * kGiB, "0 of 3,072 MB", "1,024 of 3,072 MB", "3,072 of 3,072 MB finished!"},
        {12 * kGiB, "0 of 12 GB", "4,096 of 12,288 MB", "12 of 12 GB finished!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        EXPECT_EQ(StartView(c.total).progressSentence, c.start);
        // The speed of 8000 affects only the rate sentence, which is not looked at here.
        EXPECT_EQ(RunningView(c.total / 3, c.total, 8000).progressSentence, c.running);
        EXPECT_EQ(FinishedSentence(c.total), c.finished);
    }
}

TEST_F(FetcherRulesTest, NumbersTakeTheLanguagesSeparator) {
    QvSystem::SetUiLocale("de_DE");
    EXPECT_EQ(Number(12288), "12.288");
    QvSystem::SetUiLocale("fr_FR");
    EXPECT_EQ(Number(12288), "12 288");
}

TEST_F(FetcherRulesTest, RateSentenceFamilyAndRemainingTime) {
    // remaining bytes for s seconds at k kbit/s: s x 1000 x k / 8
    auto bytesFor = [](int64_t seconds, int64_t kbits) { return seconds * 1000 * kbits / 8; };
    // The cases come in pairs around each limit: 1,024 against 1,025 kbit/s, 119 against 120
    // seconds, and 7,169 against 7,170 seconds. The last pair turns on rounding, as 7,199 / 60
    // gives 119 minutes and 7,200 / 60 gives 120, which is then told as 2 hours.
    struct Case {
        int64_t remaining, kbits;
        const char* sentence;
    } cases[] = {
        {bytesFor(60, 1024), 1024, "1,024 Kbits/sec, 60 seconds left"},
        {bytesFor(60, 1025), 1025, "1 Mbits/sec, 60 seconds left"},
        {bytesFor(119, 800), 800, "800 Kbits/sec, 119 seconds left"},
        {bytesFor(120, 800), 800, "800 Kbits/sec, 2 minutes left"},
        {bytesFor(7170, 800), 800, "800 Kbits/sec, 2 hours left"},
        {bytesFor(7170, 4096), 4096, "4 Mbits/sec, 2 hours left"},
        {bytesFor(7169, 800), 800, "800 Kbits/sec, 119 minutes left"},
        // a speed of 0 is taken as 1 kbit/s, never divided by
        {1000, 0, "1 Kbits/sec, 8 seconds left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        EXPECT_EQ(RateSentence(c.remaining, c.kbits), c.sentence);
    }
    // the start of a download always speaks in the fast family
    EXPECT_EQ(StartView(120 * kMiB).rateSentence.substr(0, 11), "0 Mbits/sec");
}

TEST_F(FetcherRulesTest, ProgressValueAndBarPieces) {
    EXPECT_EQ(ProgressValue(0, 100), 4);
    EXPECT_EQ(ProgressValue(50, 100), 150);
    // A complete download gives 300 before the clamp, so 296 shows the upper limit at work, as the
    // 4 above shows the lower one.
    EXPECT_EQ(ProgressValue(100, 100), 296);
    // 100 and 105 lie on either side of 104, the value that must be exceeded for the piece at 94.
    // At 296 the piece at 302 is still absent, since it needs more than 312.
    struct Case {
        int value;
        std::vector<int> xs;
        int firstWidth;
    } cases[] = {{4, {42}, 4}, {100, {42}, 52}, {105, {42, 94}, 52}, {296, {42, 94, 146, 198, 250}, 52}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::vector<BarPiece> pieces = FilledBarPieces(c.value);
        std::vector<int> xs;
        for (const BarPiece& piece : pieces) xs.push_back(piece.x);
        EXPECT_EQ(xs, c.xs);
        // Every value in the table is above 0, so there is a first piece to look at.
        EXPECT_EQ(pieces[0].width, c.firstWidth);
    }
}

TEST_F(FetcherRulesTest, ArchiveNamesAreCutByLanguage) {
    const std::string sixty(60, 'a');
    EXPECT_EQ(DisplayArchiveName(sixty, "en_US").text, std::string(56, 'a') + "...");
    // Passes through two cuts, first to 56 and then to 50, and must still end in a single set of
    // dots.
    EXPECT_EQ(DisplayArchiveName(sixty, "ja_JP").text, std::string(50, 'a') + "...");
    EXPECT_EQ(DisplayArchiveName(sixty, "de_DE").text, std::string(46, 'a') + "...");
    // 45 and 46 are the two sides of the general limit; Russian already counts 31 as long.
    EXPECT_FALSE(DisplayArchiveName(std::string(45, 'a'), "en_US").longName);
    EXPECT_TRUE(DisplayArchiveName(std::string(46, 'a'), "en_US").longName);
    EXPECT_TRUE(DisplayArchiveName(std::string(31, 'a'), "ru_RU").longName);
    // a cut never splits a character
    const std::string accented = std::string(55, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
    // The name is 59 units long but 63 bytes. The cut keeps 56 units, which are 55 letters and one
    // two-byte character, so counting bytes would give a different result.
    EXPECT_EQ(DisplayArchiveName(accented, "en_US").text, std::string(55, 'a') + "\xc3\xa9...");
}

TEST_F(FetcherRulesTest, MessageTexts) {
    // With this key no text is looked up: what stands behind the prefix, here 2, follows the fixed
    // wording.
    EXPECT_EQ(MessageText("unknown_error_occurred_2", nullptr), "An unknown error occurred: 2");
    EXPECT_EQ(MessageText("could_not_read_write_local_dest_dir", "C:\\x\\"),
              "ERROR: can not write to local disk folder: C:\\x\\");
    // The expected line breaks are real ones, so this also checks that those written out in the
    // text are converted.
    EXPECT_EQ(MessageText("file_exists_but_is_not_a_valid_zip_file", "z.zip"),
              "ERROR: the file you chose to unpack is not a ZIP file:\r\n\r\nz.zip");
}

TEST_F(FetcherRulesTest, MainWindowHitTests) {
    // Each point goes through both functions, and the row is worked out as if the list were open.
    // The point (463, 30) belongs to the button and to row 0 at once, and y 251 checks that a
    // calculated row 11 is held at 10.
    struct Case {
        int x, y;
        MainHit hit;
        int row;
    } cases[] = {
        {0, 0, MainHit::kHelpCorner, -1},     {20, 20, MainHit::kHelpCorner, -1},
        {21, 20, MainHit::kNone, -1},         {264, 41, MainHit::kDataCentreHotspot, -1},
        {279, 52, MainHit::kDataCentreHotspot, -1}, {264, 40, MainHit::kNone, -1},
        {339, 1, MainHit::kLanguageButton, -1}, {463, 30, MainHit::kLanguageButton, 0},
        {400, 50, MainHit::kNone, 0},         {400, 251, MainHit::kNone, 10},
        {400, 252, MainHit::kNone, -1},       {338, 100, MainHit::kNone, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(HitTestMain(c.x, c.y), c.hit);
        EXPECT_EQ(LanguageRowAt(c.x, c.y), c.row);
    }
    // One pixel above the list, although the language button still covers this point.
    EXPECT_EQ(LanguageRowAt(400, 29), -1);
}

TEST_F(FetcherRulesTest, SignInStepsAndTypedValues) {
    SignInSteps steps;
    // Refused because of its capitals, and the flag must stay clear so that the next line is
    // accepted.
    EXPECT_FALSE(steps.Event("Email_Entered"));
    EXPECT_TRUE(steps.Event("email_entered"));
    // Refused only because the step was already taken; the revert below opens it again.
    EXPECT_FALSE(steps.Event("email_entered"));
    EXPECT_TRUE(steps.Event("revert_to_email_input"));
    EXPECT_FALSE(steps.EmailEntered());
    EXPECT_FALSE(EmailIsAcceptable("a"));
    EXPECT_TRUE(EmailIsAcceptable("ab"));
    EXPECT_TRUE(EmailIsAcceptable(std::string(100, 'a')));
    EXPECT_FALSE(EmailIsAcceptable(std::string(101, 'a')));
    EXPECT_TRUE(PasswordIsAcceptable(std::string(51, 'p')));
    EXPECT_FALSE(PasswordIsAcceptable(std::string(52, 'p')));
    EXPECT_FALSE(PasswordIsAcceptable(""));
    // Letters pass, since only the length is checked and not whether the code is made of digits.
    EXPECT_TRUE(CodeIsAcceptable("abcdef"));
    EXPECT_FALSE(CodeIsAcceptable("12345"));
    EXPECT_FALSE(CodeIsAcceptable("1234567"));
    EXPECT_FALSE(CodeIsAcceptable("12345\xc3\xa9"));  // six characters, seven bytes
}

TEST_F(FetcherRulesTest, DownloadRetriesOnlyTransientResultsAndBacksOff) {
    // Holds the numbers around 4 and 5 and also ones without a case of their own, such as 10 and
    // 12, so an unknown result is not retried.
    for (int result : {0, 1, 2, 3, 6, 7, 8, 9, 10, 12})
        EXPECT_FALSE(DownloadResultIsTransient(result)) << result;
    EXPECT_TRUE(DownloadResultIsTransient(4));
    EXPECT_TRUE(DownloadResultIsTransient(5));
    EXPECT_EQ(DownloadRetryDelayMillis(2), 2000);
    // The last attempt that is allowed: 1000 shifted left by 4 is 16,000. Attempt 6 is beyond
    // kDownloadAttempts and ends the retries.
    EXPECT_EQ(DownloadRetryDelayMillis(5), 16000);
    EXPECT_EQ(DownloadRetryDelayMillis(6), -1);
    EXPECT_EQ(DownloadResultMessage(8).key, "zip_file_restore_not_fully_prepared");
    // Goes through SignInOutcomeMessage, which words results 2 to 5 for both.
    EXPECT_EQ(DownloadResultMessage(5).key, "established_connection_datacenter_then_dropped_later");
    EXPECT_TRUE(DownloadResultMessage(6).revert);
    EXPECT_EQ(DownloadResultMessage(1).captionKey, "Success_Str");
}

// The first entry ends in ".zip" and stands alone; the second is a bare date and gets the words in
// front. The line break comes between the entries, not after the last.
TEST_F(FetcherRulesTest, StillPreparedListAndOutcomes) {
    EXPECT_EQ(StillPreparedLines({"a.zip", "12/1/2026 10:00"}, "Created on"),
              "a.zip\r\nCreated on 12/1/2026 10:00");
    EXPECT_EQ(SignInOutcomeMessage(7, true).key, "zip_file_restore_not_fully_prepared");
    EXPECT_EQ(SignInOutcomeMessage(7, false).key, "no_zip_files_prepared");
    EXPECT_TRUE(SignInOutcomeMessage(0, false).revert);
    EXPECT_EQ(SignInOutcomeMessage(0, false).key, "unknown_error_occurred_1");
    // 15 follows the counts 1 to 10 and so has index 10, which shows that the answer is a row and
    // not the count less one.
    EXPECT_EQ(DownloadCountIndex(15), 10);
    EXPECT_EQ(DownloadCountIndex(8), 7);
    EXPECT_EQ(CompromisedHelpUrl("https://help.example/", "pt-BR"),
              "https://help.example/hc/pt-br/articles/360016436774");
    // The same locale with and without skipEnglish: only the flag decides whether the language
    // folder appears.
    EXPECT_EQ(HelpPageUrl("https://w.example/", "en_US", true),
              "https://w.example/help-quorvane-downloader-win.html?version=9.0.0.749");
    EXPECT_EQ(HelpPageUrl("https://w.example/", "en_US", false),
              "https://w.example/en_US/help-quorvane-downloader-win.html?version=9.0.0.749");
}

TEST_F(FetcherRulesTest, UnzipCommandLinesAndPathCheck) {
    // The user name holds a two-byte letter, so the destination itself is not printable ASCII. The
    // command lines below must therefore come out without it.
    const std::string dest = "C:\\Users\\J\xc3\xb6rg\\Desktop\\";
    const UnzipPaths paths = MakeUnzipPaths(dest, 2026, 3, 7);
    // Month 3 and day 7 check the leading zeros.
    EXPECT_EQ(paths.outputFolder, dest + "qvrecover_2026_03_07");
    EXPECT_EQ(ListCommandLine(paths, dest + "r.zip", dest),
              "@\".\\qv_unpack_info\\7za.exe\" l -y -scsUTF-8 -o\".\\qvrecover_2026_03_07\" \".\\r.zip\" >> "
              "\".\\qv_unpack_info\\LISTING_LOG.txt\" 2>&1");
    EXPECT_EQ(ExtractCommandLine(paths, dest + "r.zip", dest),
              "@\".\\qv_unpack_info\\7za.exe\" x -y -bd -bb1 -scsUTF-8 -o\".\\qvrecover_2026_03_07\" "
              "-w\".\\qv_unpack_info\" \".\\r.zip\" >> \".\\qv_unpack_info\\UNPACK_LOG.txt\" 2>&1");
    // The same zip path is accepted and then refused, depending only on whether the destination
    // covers its non-ASCII part. The third path is plain ASCII and needs no help from the
    // destination.
    EXPECT_TRUE(ZipPathIsAcceptable(dest + "r.zip", dest));
    EXPECT_FALSE(ZipPathIsAcceptable(dest + "r.zip", "D:\\out\\"));
    EXPECT_TRUE(ZipPathIsAcceptable("D:\\r.zip", "D:\\out\\"));
}

TEST_F(FetcherRulesTest, UnzipLogTails) {
    // The leading "x\n" in most tails gives the first real line a line feed before it; without one
    // it would be ignored. In the long case ten newer lines stand behind "Everything is Ok", so
    // the search ends before reaching it.
    struct Case {
        const char* tail;
        UnzipLogLine line;
    } cases[] = {
        {"x\nExtracting  a.txt\nEverything is Ok\npartial", UnzipLogLine::kEverythingOk},
        {"x\nExtracting  a.txt\n", UnzipLogLine::kExtracting},
        {"x\nError: Can not open file as archive\n\n", UnzipLogLine::kNotAnArchive},
        {"x\nError: disk full\n", UnzipLogLine::kError},
        {"Everything is Ok\n", UnzipLogLine::kUndecided},  // no earlier line feed
        {"x\nEverything is Ok\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", UnzipLogLine::kUndecided},
        // today's 7-Zip
        {"x\n- d/b.txt\n", UnzipLogLine::kExtracting},
        {"x\nCan't open as archive: 1\nFiles: 0\n", UnzipLogLine::kNotAnArchive},
        {"x\nERRORS:\nIs not archive\n\n", UnzipLogLine::kNotAnArchive},
        {"x\nERROR: No space left\n", UnzipLogLine::kError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        EXPECT_EQ(ReadUnzipLogTail(c.tail).line, c.line);
    }
    // 2,000 - 44 x 12 - 301 is 1,171; the next line falls below zero and is lifted to 1.
    EXPECT_EQ(ExpectedUnpackLogSize(2000, 12), 1171);
    EXPECT_EQ(ExpectedUnpackLogSize(100, 12), 1);
    // The log has its full expected size, which would mean 12 files, but the last one is held
    // back.
    EXPECT_EQ(EstimateUnzipProgress(1171, 1171, 12).filesDone, 11);
    EXPECT_EQ(EstimateUnzipProgress(585, 1171, 12).value, 149);
}

TEST_F(FetcherRulesTest, ListingTails) {
    // The closing row of dashes with its summary below. Splitting gives "12" before "files,", and
    // "3 folders" must not be taken for the count.
    ListingVerdict counted = ReadListingTail(
        "head\n------------------- ----- ------------ ------------  ----\n"
        "2026-01-01 10:00:00          600          500  12 files, 3 folders\n");
    EXPECT_EQ(counted.state, ListingState::kCounted);
    EXPECT_EQ(counted.fileCount, 12);
    // entries without a time: no date and time in the summary either
    EXPECT_EQ(ReadListingTail("h\n------------------- -----\n                  600          500  4 files\n").fileCount, 4);
    EXPECT_EQ(ReadListingTail("a\nError: Can not open file as archive\n\n").state, ListingState::kNotAnArchive);
    // The reason stands on the line below "Error:", so this needs the look at the neighbouring
    // line.
    EXPECT_EQ(ReadListingTail("a\nError:\nr.zip: cannot find archive\n").state, ListingState::kMissingArchive);
    EXPECT_EQ(ReadListingTail("a\nError: something\n").state, ListingState::kError);
    // Neither a summary nor an error so far, so the state stays at its starting value.
    EXPECT_EQ(ReadListingTail("a\nScanning\n").state, ListingState::kWaiting);
    // today's 7-Zip
    EXPECT_EQ(ReadListingTail("a\nOpen ERROR: Cannot open the file as [zip] archive\n\nERRORS:\nIs not archive\n\n").state,
              ListingState::kNotAnArchive);
    EXPECT_EQ(ReadListingTail("a\nERROR: errno=2 : No such file or directory\nr.zip\n").state,
              ListingState::kMissingArchive);
}

}  // namespace
}  // namespace qvfetch
