// The file-selection page's decisions: the restore notice and the account
// link, the time texts, the column widths and orders of its lists, the
// growth of its layout, and which restores get a private encryption key.
#include "app/selectfiles_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "api/r5/response/r5treedata.h"
#include "restapipp_test_support.h"
#include "restore_processor/restoreprocessor.h"
#include "restore_processor/restoreprocessorerror.h"
#include "restore_processor/restoreprocessormaps.h"
#include "texts/uilanguage.h"
#include "texts/uistringtable.h"

namespace {

using restapipp::DataR5FileInfo;
using restapipp::DataR5FolderBaseInfo;

// Loads English before each test and empties the shared string table afterwards, so a test that
// switches the language leaves nothing behind for the next one.
class SelectFilesTextsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetUiLanguage("en_US")); }
    void TearDown() override { UiStringTable::Instance().Clear(); }
};

TEST_F(SelectFilesTextsTest, RestoreNoticeCountsActiveAndFinishedRestoresWithTheRightWord) {
    // Covers neither count, each count alone and both together, which is the only case with a
    // comma. The two spaces on either side belong to the expected text.
    const struct {
        size_t active, finished;
        const char* text;
    } cases[] = {
        {0, 0, ""},
        {1, 0, "  View 1 restore in progress  "},
        {2, 1, "  View 2 restores in progress, 1 complete restore  "},
        {0, 3, "  View 3 complete restores  "},
    };
    for (const auto& c : cases) EXPECT_EQ(RestoreNoticeText(c.active, c.finished), c.text) << c.active << c.finished;
}

// A size the server sends in English says its bytes in the interface
// language's words, as the client's own sizes do; larger units and English
// stay as sent.
TEST_F(SelectFilesTextsTest, SizesFromTheServerSayBytesInTheInterfaceLanguage) {
    // The German rows take the different ways through SizeText: bytes get the label's word
    // whatever their case, the comma in "1,023" survives, "KB" gets only a new separator, and
    // "many bytes" and the empty text fail the number check.
    const struct {
        const char* language;
        const char* server;
        const char* shown;
    } cases[] = {
        {"en_US", "47&nbsp;bytes", "47 bytes"},
        {"en_US", "1&nbsp;byte", "1 byte"},
        {"de_DE", "47&nbsp;bytes", "47 Byte"},
        {"de_DE", "0 bytes", "0 Byte"},
        {"de_DE", "1,023&nbsp;Bytes", "1,023 Byte"},
        {"de_DE", "6.8&nbsp;KB", "6,8 KB"},
        {"fr_FR", "47&nbsp;bytes", "47 octets"},
        {"de_DE", "many bytes", "many bytes"},
        {"de_DE", "", ""},
    };
    for (const auto& c : cases) {
        // Set for each row, since the rows are not grouped by one language and the texts are
        // looked up during the call.
        ASSERT_TRUE(SetUiLanguage(c.language));
        EXPECT_EQ(SizeText(c.server), c.shown) << c.language << " " << c.server;
    }
    ASSERT_TRUE(SetUiLanguage("de_DE"));
    // Zero takes the plural "Dateien", and the file count and the size are both in German although
    // the server's text was English.
    EXPECT_EQ(SelectionSummaryText(0, "0&nbsp;bytes"), "0 Dateien / 0 Byte");
    EXPECT_EQ(SelectionSummaryText(1, "47&nbsp;bytes"), "1 Datei / 47 Byte");
}

// A size with a fraction is written with the interface language's decimal
// separator: a comma where the language writes one, a point elsewhere; in
// the server's sizes (lists, the selection line, Find Files) and in the
// restore's own counters alike.
TEST_F(SelectFilesTextsTest, SizesWithAFractionUseTheLanguagesDecimalSeparator) {
    // The four Asian and English rows keep the point, the others turn it into a comma. The last
    // two German rows show what stays untouched: "26" has no point, and "v1.2" is more than
    // digits.
    const struct {
        const char* language;
        const char* server;
        const char* shown;
        const char* counter;  // ProgressCounterText(1, 1163919, " / ") after the " / "
    } cases[] = {
        {"en_US", "26.3&nbsp;KB", "26.3 KB", "1.11 MB"},
        {"ja_JP", "26.3&nbsp;KB", "26.3 KB", "1.11 MB"},
        {"zh_CN", "26.3&nbsp;KB", "26.3 KB", "1.11 MB"},
        {"ko_KR", "26.3&nbsp;KB", "26.3 KB", "1.11 MB"},
        {"de_DE", "26.3&nbsp;KB", "26,3 KB", "1,11 MB"},
        {"fr_FR", "2.6&nbsp;KB", "2,6 KB", "1,11 MB"},
        {"es_ES", "1.11&nbsp;MB", "1,11 MB", "1,11 MB"},
        {"it_IT", "26.3 KB", "26,3 KB", "1,11 MB"},
        {"pt_BR", "9.0&nbsp;GB", "9,0 GB", "1,11 MB"},
        {"ru_RU", "26.3&nbsp;KB", "26,3 KB", "1,11 MB"},
        {"de_DE", "26 KB", "26 KB", "1,11 MB"},
        {"de_DE", "v1.2 KB", "v1.2 KB", "1,11 MB"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetUiLanguage(c.language));
        EXPECT_EQ(SizeText(c.server), c.shown) << c.language << " " << c.server;
        // 1163919 bytes are just under 1.11 times 1048576, so the two decimals come from rounding.
        const std::string counter = ProgressCounterText(1, 1163919, " / ");
        // Skips the file count, whose words differ by language, by cutting three characters past
        // the start of the separator; only the size is compared.
        EXPECT_EQ(counter.substr(counter.find(" / ") + 3), c.counter) << c.language;
    }
    ASSERT_TRUE(SetUiLanguage("de_DE"));
    // The server's unit is kept: 1133.0 KB is not converted to MB, only its point changes.
    EXPECT_EQ(SelectionSummaryText(17, "1133.0&nbsp;KB"), "17 Dateien / 1133,0 KB");
}

TEST_F(SelectFilesTextsTest, AccountLinkTakesTheTopLevelDomainOfTheApiUrlAndEscapesTheAddress) {
    // A plus sign has to be escaped, because a query reads a bare one as a space. The domain
    // ending is taken from the API URL, the rest of the host is not.
    EXPECT_EQ(BuildWebSignInUrl("https://api900.quorvanecloud.net", "ann+x@example.com", "en_US"),
              "https://secure.quorvane.net/user_signin.htm?email=ann%2Bx%40example.com"
              "&hopto=user_restore.htm&locale=en_US");
    EXPECT_EQ(BuildWebSignInUrl("", "ann@example.com", "en_US"), "https://");
    // Without a dot the host simply ends after its label, and the rest of the address is built as
    // usual.
    EXPECT_EQ(BuildWebSignInUrl("localhost", "a b&c", "fr_FR"),
              "https://secure.quorvane/user_signin.htm?email=a%20b%26c&hopto=user_restore.htm&locale=fr_FR");
    // One letter outside ASCII is two bytes in UTF-8 and therefore two escapes; the four marks
    // after it pass unchanged.
    EXPECT_EQ(EscapeUrlComponent("Ü-._~"), "%C3%9C-._~");
}

TEST_F(SelectFilesTextsTest, CountAndSummaryTextsChooseSingularOnlyForOne) {
    EXPECT_EQ(SelectedCountText(0), "Selected 0 files");
    EXPECT_EQ(SelectedCountText(1), "Selected 1 file");
    EXPECT_EQ(SelectedCountText(4), "Selected 4 files");
    EXPECT_EQ(SelectionSummaryText(1, "2.5&nbsp;KB"), "1 file / 2.5 KB");
    // Each entity becomes a space of its own, and both remain, because English text is returned
    // before the blanks are looked at.
    EXPECT_EQ(SelectionSummaryText(3, "1&nbsp;&nbsp;MB"), "3 files / 1  MB");
    EXPECT_EQ(SelectionSummaryText(12345, "9 GB"), "12,345 files / 9 GB");
    // 1536 / 1024 is 1.5, shown with two decimals.
    EXPECT_EQ(ProgressCounterText(1, 1536, " / "), "1 file / 1.50 KB");
    // 1000 lies below the limit of 1024, so it is shown as whole bytes, without a thousands
    // separator, unlike the file count above.
    EXPECT_EQ(ProgressCounterText(2, 1000, " / "), "2 files / 1000 bytes");
    EXPECT_EQ(FailedToStartText("bad request"), "Failed to start restore. \nError: bad request");
}

// The message after single-file downloads that failed: the first failure's
// cause by its kind and code, then the names that did not arrive, ten at
// most.
TEST_F(SelectFilesTextsTest, DownloadFailureNamesTheCauseAndTheFiles) {
    // The same text is reached from two sides: a network error with code 23 and any file system
    // error. Codes 18 and 28 show that the other network codes don't get it.
    const struct {
        int kind;
        int32_t code;
        const char* key;
    } cases[] = {
        {restapipp::kErrorHttpResponse, 404, "errorHttpResponse"},
        {restapipp::kErrorNetwork, 23, "errorFileSystem"},  // the file took no more bytes
        {restapipp::kErrorFileSystem, 5, "errorFileSystem"},
        {restapipp::kErrorNetwork, 18, "lblNetworkErrorMessage"},  // the reply was cut
        {restapipp::kErrorNetwork, 28, "lblNetworkErrorMessage"},
        {restapipp::kErrorNone, 2, "errorUnknownMessage"},  // refused before it was sent
    };
    for (const auto& c : cases) {
        // The expected text has two line breaks after the cause, hence a blank line, and none
        // after the last name.
        EXPECT_EQ(DownloadFailedText(c.kind, c.code, {"a.txt", "Zoë.doc"}),
                  GetUiText(c.key) + "\n\na.txt\nZoë.doc")
            << c.kind << " " << c.code;
    }
    std::vector<std::string> many;
    std::string listed;
    // Builds twelve names but collects only the first ten for the comparison, so the last two must
    // be covered by the dots.
    for (int i = 1; i <= 12; ++i) {
        many.push_back("file" + std::to_string(i) + ".txt");
        if (i <= 10) listed += "\n" + many.back();
    }
    // The collected list begins with a line break of its own, so the single one added here
    // completes the blank line.
    EXPECT_EQ(DownloadFailedText(restapipp::kErrorNetwork, 28, many),
              GetUiText("lblNetworkErrorMessage") + "\n" + listed + "\n...");
    // The loop above looks up both sides by key and would not notice wrong words in the table;
    // this compares one text literally.
    EXPECT_EQ(GetUiText("errorHttpResponse"), "The server sent a bad response");
}

// The counts and the restore notice speak the table's language, and say so
// again after a switch to another language.
TEST_F(SelectFilesTextsTest, CountTextsFollowALanguageSwitch) {
    ASSERT_TRUE(SetUiLanguage("de_DE"));
    EXPECT_EQ(SelectionSummaryText(10, "4 MB"), "10 Dateien / 4 MB");
    // 12 bytes need no decimals, and both the singular "Datei" and the byte word come from the
    // German table.
    EXPECT_EQ(ProgressCounterText(1, 12, " / "), "1 Datei / 12 Byte");
    EXPECT_EQ(RestoreNoticeText(0, 3), "  Anzeigen: 3 Wiederherstellungen abgeschlossen  ");
    ASSERT_TRUE(SetUiLanguage("ja_JP"));
    EXPECT_EQ(SelectionSummaryText(10, "4 MB"), "10 \u30D5\u30A1\u30A4\u30EB / 4 MB");
    // Checks only that the German word is gone, without fixing the Japanese wording.
    EXPECT_EQ(RestoreNoticeText(0, 3).find("Anzeigen"), std::string::npos);
    // Going back to a language used before must work as well as leaving it.
    ASSERT_TRUE(SetUiLanguage("en_US"));
    EXPECT_EQ(SelectionSummaryText(10, "4 MB"), "10 files / 4 MB");
}

// Whatever the server sends is shown with its entities decoded, once.
TEST_F(SelectFilesTextsTest, ServerTextsAreShownWithTheirEntitiesDecoded) {
    // In "&amp;nbsp;" the first entity yields an ampersand that seems to start another one; the
    // result must not be decoded again. A lone "&" and an unknown name stay as sent.
    const struct {
        const char* sent;
        const char* shown;
    } cases[] = {
        {"2.1&nbsp;KB", "2.1 KB"},
        {"Mar 5, 2024,&nbsp;7:08&nbsp;AM", "Mar 5, 2024, 7:08 AM"},
        {"R&amp;D &lt;old&gt;", "R&D <old>"},
        {"ann&#39;s &quot;pc&quot;", "ann's \"pc\""},
        {"&amp;nbsp;", "&nbsp;"},
        {"a & b &unknown;", "a & b &unknown;"},
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerText(c.sent), c.shown) << c.sent;
    // The decoding also applies inside the composed texts: the size here passes through SizeText,
    // the status below through FailedToStartText.
    EXPECT_EQ(SelectionSummaryText(2, "1.0&nbsp;KB&amp;more"), "2 files / 1.0 KB&more");
    EXPECT_EQ(FailedToStartText("no&nbsp;files&#33;"), "Failed to start restore. \nError: no files!");
}

TEST(SelectFilesTimesTest, GoJoinsTheDateAndTheTimeIntoFourteenDigits) {
    EXPECT_EQ(AsOfTimeText(2024, 3, 5, 7, 8, 9), "20240305070809");
    // 29 February is accepted in the leap year 2024 and refused in 2023 on the next line.
    EXPECT_EQ(AsOfTimeText(2024, 2, 29, 23, 59, 59), "20240229235959");
    // Only the half with the bad value is replaced: the time digits remain here, the date digits
    // in the case below.
    EXPECT_EQ(AsOfTimeText(2023, 2, 29, 0, 0, 0), "Invalid DateTime000000");
    EXPECT_EQ(AsOfTimeText(2024, 1, 1, 24, 0, 0), "20240101Invalid DateTime");
}

// The pickers show this computer's own time; the server is asked for the
// same moment in GMT, or a user nine hours east of it restores the version
// of nine hours later.
TEST(SelectFilesTimesTest, GoAsksForThePickersMomentInGmt) {
    const char* previous = std::getenv("TZ");
    // Copied into a string at once, because the pointer from getenv may no longer hold the old
    // value after setenv.
    const std::string saved = previous != nullptr ? previous : "";
    // POSIX counts the offset westward, so "JST-9" is a zone nine hours ahead of GMT. The C
    // library takes up the change with tzset.
    setenv("TZ", "JST-9", 1);
    tzset();
    EXPECT_EQ(AsOfTimeTextOfLocalTime(2024, 3, 1, 9, 0, 0), "20240301000000");
    // 08:30:05 less nine hours is 23:30:05 on the day before, which in 2024 is 29 February; day
    // and month both change.
    EXPECT_EQ(AsOfTimeTextOfLocalTime(2024, 3, 1, 8, 30, 5), "20240229233005");
    // An impossible date comes back as AsOfTimeText wrote it; it never reaches mktime, which would
    // make it 1 March.
    EXPECT_EQ(AsOfTimeTextOfLocalTime(2023, 2, 29, 0, 0, 0), "Invalid DateTime000000");
    // With no offset the digits must come back unchanged.
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(AsOfTimeTextOfLocalTime(2024, 3, 5, 7, 8, 9), "20240305070809");
    // The zone belongs to the whole process, so later tests would inherit it. An unset variable is
    // removed again and not set to an empty text, and the checks above are all EXPECT, so a
    // failure still gets here.
    if (previous != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(SelectFilesTimesTest, PickersShowNowForAMissingOrEarlyLastBackup) {
    // A fixed moment in place of the clock, different from the accepted times in the table, so a
    // fallback can't be mistaken for a conversion.
    const int64_t now = 1735000000;
    // The two rows around 1262304000 pin the boundary: one second earlier gives now, the second
    // itself is accepted. NaN and 1e300 must be refused before they are converted to an integer.
    const struct {
        double millis;
        int64_t expected;
    } cases[] = {
        {1700000000123.0, 1700000000},  // truncated to whole seconds
        {0.0, now},
        {-1.0, now},
        {1262303999000.0, now},  // the last second of 2009
        {1262304000000.0, 1262304000},
        {std::nan(""), now},
        {1e300, now},
    };
    for (const auto& c : cases) EXPECT_EQ(PickerTimeOfLastBackup(c.millis, now), c.expected) << c.millis;
}

TEST(SelectFilesDestinationTest, InPlaceRestoresNeedAWindowsComputer) {
    EXPECT_TRUE(DestinationAllowedForHost(0, "mac"));
    // The undefined type is not an in-place restore, so the host doesn't matter to it.
    EXPECT_TRUE(DestinationAllowedForHost(-1, "mac"));
    EXPECT_FALSE(DestinationAllowedForHost(1, "mac"));
    // A computer that names no system is treated like one that isn't Windows.
    EXPECT_FALSE(DestinationAllowedForHost(2, ""));
    EXPECT_TRUE(DestinationAllowedForHost(2, "win32"));
    EXPECT_EQ(DestinationIndexOfType(-1), 0);
    EXPECT_EQ(DestinationIndexOfType(2), 3);
    // An unknown type selects the first row and doesn't run past the table.
    EXPECT_EQ(DestinationIndexOfType(7), 0);
    // Ties the index to the rows: type 1 gives index 2, and a change in the order of the table
    // would show here.
    EXPECT_STREQ(kDestinationChoices[DestinationIndexOfType(1)].configName, "original_location_and_skip");
}

TEST(SelectFilesListsTest, ColumnWidthsFillTheUsableWidth) {
    // 800 * 5 / 16 is 250 and a quarter is 200; without the breadcrumbs the type column is 0, so
    // Modified gets 350.
    const FileListColumns split = FileListColumnWidths(800, false);
    EXPECT_EQ(split.name, 250);
    EXPECT_EQ(split.type, 0);
    EXPECT_EQ(split.size, 200);
    EXPECT_EQ(split.name + split.type + split.size + split.modified, 800);
    // 803 divides evenly by neither 16 nor 4. The columns are 250, 93, 200 and 260, and the sum
    // shows that no pixel is lost to rounding.
    const FileListColumns crumbs = FileListColumnWidths(803, true);
    EXPECT_EQ(crumbs.type, crumbs.name * 3 / 8);
    EXPECT_EQ(crumbs.name + crumbs.type + crumbs.size + crumbs.modified, 803);
    // Columns whose contents need less give the room to Name; one that
    // needs more than its share keeps its share.
    const FileListColumns fitted = FileListColumnWidths(800, true, {60, 70, 500});
    EXPECT_EQ(fitted.type, 60);
    EXPECT_EQ(fitted.size, 70);
    // The share by the formula, 257: a need of 500 is more than that and must not widen the
    // column.
    EXPECT_EQ(fitted.modified, 800 - 800 / 4 - 250 * 3 / 8 - 250);
    // 800 - 60 - 70 - 257 gives 413 for Name, in place of its own share of 250.
    EXPECT_EQ(fitted.name, 800 - 60 - 70 - fitted.modified);
    // A hidden type column stays hidden even when a need of 60 is given for it.
    EXPECT_EQ(FileListColumnWidths(800, false, {60, 0, 130}).type, 0);
    // A need of 0 means not known, so Size keeps its 200, while Modified shrinks from 350 to 130
    // and Name grows to 470.
    EXPECT_EQ(FileListColumnWidths(800, false, {60, 0, 130}).name, 800 - 200 - 130);
    // Name, Type and Size get 100 each and Path 150, so Modified takes 151, one more than an even
    // split would give.
    const FindFilesColumns find = FindFilesColumnWidths(601);
    EXPECT_EQ(find.name, 100);
    EXPECT_EQ(find.path, 150);
    EXPECT_EQ(find.name + find.path + find.type + find.size + find.modified, 601);
}

TEST(SelectFilesListsTest, FilesSortByValueAndFoldersOnlyByName) {
    // The two files are ordered oppositely by name and by size, so using the wrong column shows.
    // Sizes 9 and 10 would also change places if they were compared as text.
    DataR5FileInfo small(1), large(1);
    small.filename = "b.txt";
    small.sizeLong = 9;
    small.contentType = "text";
    small.userModTimeStr = "Jan 5, 2021, 1:30 PM";
    large.filename = "a.txt";
    large.sizeLong = 10;
    large.contentType = "";
    large.userModTimeStr = "Dec 5, 2020, 1:30 PM";
    DataR5FolderBaseInfo docs(1), apps(1);
    docs.folderName = "docs";
    apps.folderName = "apps";
    // Besides files with files and folders with folders, there are mixed pairs: equal on name,
    // size and time, but not on type, where the folder counts as empty and the pair is tested both
    // ways round. Column 9 stands for an unknown one.
    const struct {
        restapipp::R5TreeFileSystemObject* first;
        restapipp::R5TreeFileSystemObject* second;
        int column, expected;
    } cases[] = {
        {&small, &large, 0, 1},   {&docs, &apps, 0, 1},    {&small, &docs, 0, 0},
        {&small, &large, 1, 1},   {&small, &docs, 1, 1},   {&docs, &small, 1, -1},
        {&docs, &apps, 1, 0},     {&small, &large, 2, -1}, {&small, &docs, 2, 0},
        {&small, &large, 3, 1},   {&docs, &large, 3, 0},   {&small, &large, 9, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompareTreeEntries(c.first, c.second, c.column), c.expected) << "column " << c.column;
    // The find dialog orders by the parsed time, not by its text.
    EXPECT_EQ(CompareSearchMatches(&small, &large, 4), 1);
    // Column 3 is the size in the find dialog, while in the file list it is the time.
    EXPECT_EQ(CompareSearchMatches(&small, &large, 3), -1);
    // Neither file was given a path, so the two compare equal.
    EXPECT_EQ(CompareSearchMatches(&small, &large, 1), 0);
}

TEST(SelectFilesListsTest, DriveIconOfATwoCharacterVolumeIsItsOwn) {
    EXPECT_EQ(DriveIconPath(u"D:"), u"D:\\");
    EXPECT_EQ(DriveIconPath(u"Volume"), u"c:\\");
    // An empty name must take the fallback like any name that isn't two characters long.
    EXPECT_EQ(DriveIconPath(u""), u"c:\\");
}

TEST(SelectFilesLayoutTest, ControlsMoveAndGrowByTheirShareOfTheGrowth) {
    const PlainRect list{392, 160, 376, 310};
    // Half of 101 is cut to 50, so left goes from 392 to 442 and width from 376 to 426. Height
    // takes all of the 40, and top, with a share of 0, stays.
    const PlainRect grown = ApplyGrowth(list, 101, 40, {50, 0, 50, 100});
    EXPECT_EQ(grown.left, 442);
    EXPECT_EQ(grown.width, 426);
    EXPECT_EQ(grown.top, 160);
    EXPECT_EQ(grown.height, 350);
    // 10 - 40 would be negative; both sizes must stop at 0.
    const PlainRect shrunk = ApplyGrowth({0, 0, 10, 10}, -40, -40, {0, 0, 100, 100});
    EXPECT_EQ(shrunk.width, 0);
    EXPECT_EQ(shrunk.height, 0);
}

// Restores in the registry's active map, as the page sees them.
class SelectFilesRestoresTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetUiLanguage("en_US")); }
    // The registry is a single shared object, so the restores a test added have to be cleared
    // before the next one counts them.
    void TearDown() override {
        restapipp::RestoreProcessorMaps::ResetForTesting();
        UiStringTable::Instance().Clear();
    }
    restapipp::RestoreProcessor* Add(const std::string& account, const std::string& hguid, bool privateKey,
                                     const std::string& key = "") {
        // The counter is raised before use, so each call gets a key of its own and no test shares
        // an entry by accident.
        restapipp::RestoreProcessor* restore = Active().FindOrCreate(++nextKey_, true);
        restore->sessionInfo.accountId = account;
        restore->sessionInfo.email = account + "@example.com";
        restore->sessionInfo.hguid = hguid;
        restore->sessionInfo.has_private_encryption = privateKey;
        // Set even when no key is given: an empty key must still count as lacking one, which the
        // key test relies on.
        restore->sessionInfo.privateEncryptionKey.Set(key);
        // Each restore starts out authenticated; a test that needs the opposite overwrites the
        // token afterwards.
        restore->sessionInfo.token.Set("token", true);
        return restore;
    }
    restapipp::RestoreProcessorMap& Active() { return restapipp::RestoreProcessorMaps::GetInstance().active; }

    // As a member it exists before SetUp runs and lasts until TearDown has reset the registry.
    restapipp::RestapiSandbox sandbox_;
    uint64_t nextKey_ = 100;
};

TEST_F(SelectFilesRestoresTest, AKeyTypedForOneComputerReachesOnlyThatComputersRestores) {
    // Two restores should receive the key. Each of the other four differs in one thing only: the
    // computer, the account, no private encryption, or a key already present.
    restapipp::RestoreProcessor* first = Add("acct1", "HG_A", true);
    restapipp::RestoreProcessor* second = Add("acct1", "HG_A", true);
    restapipp::RestoreProcessor* otherComputer = Add("acct1", "HG_B", true);
    restapipp::RestoreProcessor* otherAccount = Add("acct2", "HG_A", true);
    restapipp::RestoreProcessor* plain = Add("acct1", "HG_A", false);
    restapipp::RestoreProcessor* keyed = Add("acct1", "HG_A", true, "old key");

    const std::vector<KeyNeed> needs = ComputersLackingKeys(Active());
    // Five restores use private encryption, one of them has its key, and the first two share
    // account and computer, which leaves three entries.
    ASSERT_EQ(needs.size(), 3u);  // (acct1, HG_A), (acct1, HG_B), (acct2, HG_A), in any order of the map
    EXPECT_EQ(GiveKeyToRestoresOf(Active(), {"acct1", "HG_A"}, "secret A"), 2u);
    EXPECT_EQ(first->sessionInfo.privateEncryptionKey.Get(), "secret A");
    EXPECT_EQ(second->sessionInfo.privateEncryptionKey.Get(), "secret A");
    EXPECT_EQ(otherComputer->sessionInfo.privateEncryptionKey.Get(), "");
    EXPECT_EQ(otherAccount->sessionInfo.privateEncryptionKey.Get(), "");
    EXPECT_EQ(plain->sessionInfo.privateEncryptionKey.Get(), "");
    // A key already held must not be replaced, although account and computer match.
    EXPECT_EQ(keyed->sessionInfo.privateEncryptionKey.Get(), "old key");
    EXPECT_EQ(GiveKeyToRestoresOf(Active(), {"acct1", "HG_B"}, ""), 0u) << "an empty key is no key";
    // The computer served above has dropped out; the refused empty key left the other two as they
    // were.
    EXPECT_EQ(ComputersLackingKeys(Active()).size(), 2u);
}

TEST_F(SelectFilesRestoresTest, OtherAccountsRestoresWarnOnlyWhenTheyNeedTheirUser) {
    OtherAccountWarning warning;
    // Running and authenticated, so the two checks that follow fail because of the account rule
    // alone.
    Add("acct1", "HG_A", false);
    EXPECT_FALSE(FindOtherAccountWarning(Active(), "", &warning)) << "no account signed in";
    EXPECT_FALSE(FindOtherAccountWarning(Active(), "acct1", &warning)) << "the signed-in account's own";
    Add("acct2", "HG_B", false);
    EXPECT_FALSE(FindOtherAccountWarning(Active(), "acct1", &warning)) << "authenticated and running";
    // This one loses its sign-in. The restore of acct2 is still in the map and must be passed
    // over, whichever of them comes first.
    Add("acct3", "HG_C", false)->sessionInfo.token.Set("", false);
    // Must hold before the texts are read, because the warning is filled in only when the call
    // returns true.
    ASSERT_TRUE(FindOtherAccountWarning(Active(), "acct1", &warning));
    EXPECT_EQ(warning.heading, "At least one active restore needs authentication");
    EXPECT_EQ(warning.detail, "Login as user 'acct3@example.com' so restore process can continue");
}

}  // namespace
