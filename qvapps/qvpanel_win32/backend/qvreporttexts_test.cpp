// Report texts with their caps and closing marks, the last completed backup
// in the interface locale, and the file-type totals of the statistics file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qvfaultyfilesystem.h"
#include "qvpanel_test_support.h"
#include "state/qvuilocaletexts.h"
#include "system/qvsystem.h"

namespace {

// Runs the report text methods over files of chosen sizes and contents and compares the complete
// results, closing marks included. The two helpers of the fixture call the list reports; the other
// tests call their method directly after writing its file. Expected cuts are computed from the
// same input string, so the caps show up here as plain numbers that must change together with
// those of the code. Tests that depend on language write the interface texts first and then switch
// the UI locale.
constexpr char kSkipped[] = "qvreports\\qvlist_skipped_files.txt";
constexpr char kRemaining[] = "qvreports\\qvlist_filesremaining.txt";
constexpr char kHeader[] = "# SkippedFilesReportStarted: 2014-05-06 14:41:14\r\n";  // 50 bytes

// Both helpers start from "stale", so old text that survives a call shows up in the comparison,
// and take the text by its length, so that a zero byte would not cut it short.
class QvReportTextsTest : public QvPanelTest {
protected:
    std::string Skipped() {
        QvString text("stale");
        QvUiUtil::GetSkippedFilesReportText(&text);
        return std::string(text.GetCStr(), text.GetLength());
    }
    std::string Remaining() {
        QvString text("stale");
        QvUiUtil::GetFilesRemainingReportText(&text);
        return std::string(text.GetCStr(), text.GetLength());
    }
};

TEST_F(QvReportTextsTest, SkippedReportIsCappedOrSaysNoIssues) {
    WriteInterfaceTexts("IssuesTab_NoIssuesFound=\"No Issues Found.\"");
    // The missing file is the empty case: no header, only the message between its line breaks.
    EXPECT_EQ("\r\nNo Issues Found.\r\n", Skipped());  // no report
    ASSERT_TRUE(WriteData(kSkipped, kHeader));
    EXPECT_EQ(std::string(kHeader) + "\r\nNo Issues Found.\r\n", Skipped());
    // The entry adds 30 bytes to the 50 of the header. At 80 the report is past the 74 below which
    // the no-issues line is added, so it comes back unchanged.
    const std::string entries = std::string(kHeader) + "C:\\Users\\ann\\locked.pst\tbusy\r\n";
    ASSERT_TRUE(WriteData(kSkipped, entries));
    EXPECT_EQ(entries, Skipped());
    // There is no line feed in it, and none is needed: this report is cut at the byte, unlike the
    // list of remaining files.
    std::string big(2000000, 'x');
    ASSERT_TRUE(WriteData(kSkipped, big));
    EXPECT_EQ(big.substr(0, 1048576) + "\r\n... more ...\r\n", Skipped());
    ASSERT_TRUE(WriteData(kSkipped, big.substr(0, 1048576)));  // exactly the cap
    // The size alone is enough here, since a closing mark would make it larger.
    EXPECT_EQ(1048576u, Skipped().size());
}

// A report that is there but cannot be read never shows as one without
// issues; one read at the last of its attempts shows as ever.
TEST_F(QvReportTextsTest, AnUnreadableSkippedReportSaysItCouldNotBeRead) {
    // Both texts are defined, so the wrong choice between them would show as the other sentence
    // and not as an empty one.
    WriteInterfaceTexts(
        "IssuesTab_NoIssuesFound=\"No Issues Found.\" "
        "IssuesTab_CouldNotReadIssues=\"Quorvane could not read the list.\"");
    const std::string entries = std::string(kHeader) + "C:\\Users\\ann\\locked.pst\tbusy\r\n";
    ASSERT_TRUE(WriteData(kSkipped, entries));
    // The counts lie on either side of the limit of ten attempts: ten failures use them all up,
    // nine leave the tenth to read the report.
    const struct {
        const char* name;
        int failedOpens;
        std::string text;
    } cases[] = {
        {"every attempt fails", 10, "\r\nQuorvane could not read the list.\r\n"},
        {"the last attempt reads", 9, entries},
    };
    for (const auto& c : cases) {
        QvFaultyFileSystem faulty;
        // The failures are tied to the report's name, so opening other files is not affected.
        faulty.FailOpens(c.failedOpens, 5, "qvlist_skipped_files.txt");
        EXPECT_EQ(c.text, Skipped()) << c.name;
    }
    {
        QvFaultyFileSystem faulty;
        // Here opening is not made to fail but reading is, far more often than there are attempts;
        // that has to count as unreadable as well.
        faulty.FailReads(1000, 5);
        EXPECT_EQ("\r\nQuorvane could not read the list.\r\n", Skipped());
    }
}

TEST_F(QvReportTextsTest, NoIssuesLineIsInTheInterfaceLanguage) {
    // Written directly because this test needs the same key in two languages.
    ASSERT_TRUE(WriteInstall("qvpanel_interface.xml",
                             "<qvpanel_texts>\n<qvpanel_text lang=\"en_US\" IssuesTab_NoIssuesFound=\"No Issues "
                             "Found.\" />\n<qvpanel_text lang=\"de_DE\" IssuesTab_NoIssuesFound=\"Keine Probleme "
                             "gefunden.\" />\n</qvpanel_texts>\n"));
    // Drops what the process may already hold, so that the file just written is the one used.
    QvUiUtil::ForgetProcessWideStateForTesting();
    ASSERT_TRUE(QvSystem::SetUiLocale("de_DE"));
    EXPECT_EQ("\r\nKeine Probleme gefunden.\r\n", Skipped());
    // Nothing is forgotten between the two locales, so the language has to be chosen on each call
    // and not kept from the first.
    ASSERT_TRUE(QvSystem::SetUiLocale("en_US"));
    EXPECT_EQ("\r\nNo Issues Found.\r\n", Skipped());
}

TEST_F(QvReportTextsTest, RemainingListIsCutAtTheLastWholeLine) {
    EXPECT_EQ("", Remaining());
    std::string list;
    // Each line carries its own offset, which makes the lines differ, so a cut at the wrong line
    // cannot pass unnoticed.
    while (list.size() < 300000) {
        list += "C:\\Users\\ann\\Documents\\letter " + std::to_string(list.size()) + ".docx\n";
    }
    ASSERT_TRUE(WriteData(kRemaining, list));
    const std::string text = Remaining();
    const std::string mark = "\r\n...MORE_FILES...\r\n";
    ASSERT_GT(text.size(), mark.size());
    const std::string kept = text.substr(0, text.size() - mark.size());
    EXPECT_EQ(mark, text.substr(kept.size()));
    // Index 255,999 is the last byte within the cap. The search runs back from there, and the
    // added 1 keeps the line feed itself.
    EXPECT_EQ(list.substr(0, list.rfind('\n', 255999) + 1), kept);
    // Without any line feed in the first 256,000 bytes, those bytes stay.
    ASSERT_TRUE(WriteData(kRemaining, std::string(256001, 'y')));
    // One byte over the cap is enough for the mark, and with no line feed to go back to, all
    // 256,000 bytes are kept.
    EXPECT_EQ(std::string(256000, 'y') + mark, Remaining());
    ASSERT_TRUE(WriteData(kRemaining, "one file\n"));
    EXPECT_EQ("one file\n", Remaining());
}

TEST_F(QvReportTextsTest, LastBackupTodayOrAnotherDayInTheLocale) {
    WriteInterfaceTexts("OverviewTab_LastBackupTodayFormatStr=\"today at %TIME%\"");
    struct Case {
        const char* locale;
        const char* localDateTime;
        const char* text;
    };
    // The rows of 29 February count as today, so they rely on the sandbox clock standing on that
    // local date. The other rows get date and time in the locale's order, with a leading space
    // that is part of the result.
    const Case cases[] = {
        {"en_US", "20240229093015", "today at 9:30 AM"},
        {"de_DE", "20240229093015", "today at 09:30"},
        {"en_US", "20240131235959", " 1/31/2024 11:59 PM"},
        {"de_DE", "20240131235959", " 31.01.2024 23:59"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(QvSystem::SetUiLocale(c.locale));
        ASSERT_TRUE(WriteData("qvreports\\qvstat_lastbackupcompleted.xml",
                              std::string("<c localdatetime=\"") + c.localDateTime + "\" />"));
        QvString text("stale");
        QvUiUtil::GetLastBackupCompletedText(&text);
        EXPECT_STREQ(c.text, text.GetCStr()) << c.locale << " " << c.localDateTime;
    }
    // The file is there but lacks the attribute; the old text must be cleared all the same.
    ASSERT_TRUE(WriteData("qvreports\\qvstat_lastbackupcompleted.xml", "<c />"));
    QvString text("stale");
    QvUiUtil::GetLastBackupCompletedText(&text);
    EXPECT_STREQ("", text.GetCStr());
}

TEST_F(QvReportTextsTest, DatesAndTimesAcrossLocales) {
    struct Case {
        const char* locale;
        const char* date;
        const char* timeOfDay;
    };
    const Case cases[] = {
        {"en_US", "1/17/2024", "2:05 PM"},
        {"de_DE", "17.01.2024", "14:05"},
        {"ja_JP", "2024/01/17", "\xE5\x8D\x88\xE5\xBE\x8C 2:05"},  // the marker first
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(QvSystem::SetUiLocale(c.locale));
        QvString date("stale");
        FormatDateForUiLocale("20240117", &date);
        EXPECT_STREQ(c.date, date.GetCStr()) << c.locale;
        // The two formatters treat their target differently: the date replaces "stale", while the
        // time is added after "at ".
        QvString time("at ");
        FormatTimeOfDayForUserLocale("1405", &time);
        EXPECT_EQ(std::string("at ") + c.timeOfDay, time.GetCStr()) << c.locale;
    }
}

TEST_F(QvReportTextsTest, FileTypeTotalsInMegabytes) {
    // Documents make 3 MB, the spreadsheets and presentations 1 + 1 = 2, e-mail and other two
    // halves, so 1. The single picture byte is raised to 1, and the video, one byte short of 10
    // MB, falls to 9. Together that is 16, with 9 the largest.
    ASSERT_TRUE(WriteData("qvscanners\\filestats.xml",
                          "<filestats picttotbytes=\"1\" docstotbytes=\"3145728\" "
                          "spreadsheetstotbytes=\"1048576\" presentationstotbytes=\"1048576\" "
                          "emailtotbytes=\"524288\" othertotbytes=\"524288\" "
                          "videototbytes=\"10485759\" musicnum=\"3\" />"));
    int32_t values[11];
    // Set to -1, which no category can yield here, so an output that was never written is noticed.
    for (int32_t& v : values) {
        v = -1;
    }
    QvUiUtil::GetFileTypeTotalsFromFileStats(&values[0], &values[1], &values[2], &values[3],
                                             &values[4], &values[5], &values[6], &values[7],
                                             &values[8], &values[9], &values[10]);
    // total, favorites, documents, financial, presentations and spreadsheets,
    // pictures, music, video, archives, e-mail and other, largest
    const int32_t expected[11] = {16, 0, 3, 0, 2, 1, 0, 9, 0, 1, 9};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(expected[i], values[i]) << i;
    }
    int64_t count = -1;
    QvUiUtil::GetFileStatsValue("musicnum", &count);
    EXPECT_EQ(3, count);
    // Neither of the two counters behind this name is in the file. The 3 from the call before must
    // be overwritten with 0.
    QvUiUtil::GetFileStatsValue("email_and_other_num", &count);
    EXPECT_EQ(0, count);
}

TEST_F(QvReportTextsTest, OnlyPicturesOfOneByte) {
    ASSERT_TRUE(WriteData("qvscanners\\filestats.xml", "<filestats picttotbytes=\"1\" />"));
    int32_t v[11];
    QvUiUtil::GetFileTypeTotalsFromFileStats(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                                             &v[8], &v[9], &v[10]);
    // The one byte counts as a whole megabyte in its category, and so in the total and the largest
    // as well.
    EXPECT_EQ(1, v[0]);
    EXPECT_EQ(1, v[5]);
    EXPECT_EQ(1, v[10]);
}

}  // namespace
