// The notices' readers over fixture files in a sandbox data folder.
#include <gtest/gtest.h>

#include <string>

#include "qvpanel_test_support.h"
#include "qvregistryfile.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Checks what the panel's notice readers make of files and registry values that each test writes
// itself. The fixture puts down the install file with this computer's id, the interface texts and
// a list of two volumes; a test then adds the one file its reader looks at, calls the static
// QvUiUtil method and compares text and answer. Ages and notice times are measured on the sandbox
// clock, which a test moves forward to reach a later day. Within a test the steps build on each
// other, because files written earlier stay in place until they are overwritten.
constexpr char kClientVersion[] = "qvupdates\\clientversion.xml";
constexpr char kLastNotice[] = "qvreports\\qvstat_lastnotify_missing_volume.dat";
constexpr char kHguid[] = "0123456789abcdef01234567";
constexpr int64_t kDay = 86400000;
constexpr char kGuidG[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kGuidH[] = "v00bb1b2c3d4e5f6a7b8c9d0e1f2";

class QvPopupNoticesTest : public QvPanelTest {
protected:
    void SetUp() override {
        // The id written here is the one the popup elements' hguid_target is compared with.
        ASSERT_TRUE(WriteInstall("qvinstall.xml", std::string("<contents hguid=\"") + kHguid +
                                                      "\" />\n"));
        WriteInterfaceTexts("days_label=\"days\"");
        // Both volumes appear here under the same GUIDs that MissingVolumes writes to
        // qvvolumes.xml.
        ASSERT_TRUE(WriteData(
            "qvinfo.xml",
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvinfo />\n") +
                "<qvvolume qvVolumeGuid=\"" + kGuidG + "\" mountPointPath=\"G:\\photos\" />\n" +
                "<qvvolume qvVolumeGuid=\"" + kGuidH + "\" mountPointPath=\"H:\\\" />\n" +
                "</contents>\n"));
        // Comes last, so that whatever it loads comes from the files written above.
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    }
    // The text starts as "stale", so a reader that returns without touching it can be told from
    // one that clears it.
    std::string Reason(bool* addressed) {
        QvString reason("stale");
        *addressed = QvUiUtil::GetPopupReasonFromClientVersionXml(&reason);
        return reason.GetCStr();
    }
    // The two detached volumes selected for backup, G:\photos and H:\, last
    // seen the given days before now.
    void MissingVolumes(int64_t daysG, int64_t daysH) {
        // Read once, so that both ages count back from the same moment.
        const int64_t now = GetCurrentGmtMillis();
        ASSERT_TRUE(WriteData(
            "qvvolumes.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n\n"
            "<qvvol_metadata lastAssignedQvVolShortId=\"00b\" />\n\n" +
                Entry(kGuidG, "473a5c70686f746f73", now - daysG * kDay) +
                Entry(kGuidH, "483a5c", now - daysH * kDay) + "\n</contents>\n"));
    }
    // Unlike in qvinfo.xml, the mount path goes in as hex digits, and the last sighting as
    // milliseconds.
    static std::string Entry(const char* guid, const char* hexMount, int64_t lastSeen) {
        return std::string("<qvvolume qvVolumeGuid=\"") + guid + "\" mountPointPathHex=\"" +
               hexMount + "\" lastTimeVolumeWasSeenAttachedGmtMillis=\"" +
               std::to_string(lastSeen) + "\" />\n";
    }
    // Joins the listed lines with a bar after each, so one comparison covers their number, order
    // and text. The method's own return value, the age that is due or 0, goes to due.
    std::string Lines(int32_t* due) {
        QvStringVector lines;
        *due = QvUiUtil::ShouldNotifyVolMissingBackup(&lines);
        std::string all;
        for (int32_t i = 0; i < lines.GetCount(); ++i) {
            all += std::string(lines.GetAt(i)->GetCStr()) + "|";
        }
        return all;
    }
};

TEST_F(QvPopupNoticesTest, PopupReasonAddressedToThisComputer) {
    bool addressed = true;
    // Must run before the loop below writes clientversion.xml: without the file the reason is left
    // as it was.
    EXPECT_EQ("stale", Reason(&addressed));
    EXPECT_FALSE(addressed);
    EXPECT_NE(std::string::npos, log_.Text().find("clientversion.xml does not exist so we are returning."));

    struct Case {
        const char* elements;
        const char* reason;
        bool addressed;
    };
    // The upper-case targets match the lower-case id, so letter case does not count. NO_REASON is
    // handed out as the reason and still answers false, which is why text and answer are compared
    // separately.
    const Case cases[] = {
        {"", "", false},
        // The first element for this computer names no reason: the next one does.
        {"<popupnotificationdialog hguid_target=\"0123456789abcdef01234567\" popupreason=\"\" />"
         "<popupnotificationdialog hguid_target=\"0123456789abcdef01234567\" "
         "popupreason=\"dup_hguid\" />",
         "dup_hguid", true},
        {"<popupnotificationdialog hguid_target=\"0123456789ABCDEF01234567\" "
         "popupreason=\"NO_REASON\" />",
         "NO_REASON", false},
        {"<popupnotificationdialog hguid_target=\"0123456789ABCDEF01234567\" "
         "popupreason=\"dup_hguid\" />",
         "dup_hguid", true},
        // Another computer's, and one whose target only begins with this one's.
        {"<popupnotificationdialog hguid_target=\"fedcba9876543210fedcba98\" "
         "popupreason=\"dup_hguid\" />"
         "<popupnotificationdialog hguid_target=\"0123456789abcdef012345678\" "
         "popupreason=\"dup_hguid\" />",
         "", false},
    };
    for (const Case& c : cases) {
        // Each row replaces the file of the row before, so the reader has to look at it afresh on
        // every call.
        ASSERT_TRUE(WriteData(kClientVersion, std::string("<contents>") + c.elements +
                                                  "</contents>\n"));
        QvString reason;
        EXPECT_EQ(c.addressed, QvUiUtil::GetPopupReasonFromClientVersionXml(&reason))
            << c.elements;
        EXPECT_STREQ(c.reason, reason.GetCStr()) << c.elements;
    }
    EXPECT_FALSE(QvUiUtil::GetPopupReasonFromClientVersionXml(nullptr));
}

TEST_F(QvPopupNoticesTest, MissingVolumesAreListedAndNotifiedOncePerAge) {
    int32_t due = -1;
    // 13 days are too few to be listed; 20 days are listed, yet no notice is due at that age.
    MissingVolumes(13, 20);
    EXPECT_EQ("H:\\    (20 days)|", Lines(&due));
    EXPECT_EQ(0, due);

    MissingVolumes(21, 3);
    EXPECT_EQ("G:\\photos\\    (21 days)|", Lines(&due));
    EXPECT_EQ(21, due);
    // The notice leaves its time in this file. The match to the millisecond relies on the sandbox
    // clock standing still between the call and this line.
    EXPECT_EQ(std::to_string(GetCurrentGmtMillis()), ReadData(kLastNotice));
    // The same day again: already told at this age.
    sandbox_.Clock().Advance(3600000);
    // The line is still listed although nothing is due: the list does not depend on an earlier
    // notice.
    EXPECT_EQ("G:\\photos\\    (21 days)|", Lines(&due));
    EXPECT_EQ(0, due);

    // A week on, the next age is due once more.
    sandbox_.Clock().Advance(7 * kDay);
    // G:\photos was now seen 28 days and one hour ago, which counts as 28 whole days.
    Lines(&due);
    EXPECT_EQ(28, due);

    MissingVolumes(30, 30);
    // Empties the record of the last notice, so no earlier time is left in it to explain the 0
    // below: an age of 30 days is listed but not due.
    ASSERT_TRUE(WriteData(kLastNotice, ""));
    EXPECT_EQ("G:\\photos\\    (30 days)|H:\\    (30 days)|", Lines(&due));
    EXPECT_EQ(0, due);

    EXPECT_EQ(0, QvUiUtil::ShouldNotifyVolMissingBackup(nullptr));
    // The count of one also shows that none of the calls above logged this error.
    EXPECT_EQ(1, log_.CountLines("ERROR: QvUiUtil::ShouldNotifyVolMissingBackup - NULL args"));
}

TEST_F(QvPopupNoticesTest, LatestUploadDate) {
    const std::string file = std::string("qvlogs\\qvreports_lastfilestransmitted\\qvstat_pervol_") +
                             kGuidG + "_latest_file.xml";
    struct Case {
        const char* contents;  // null: no file
        std::string expected;
    };
    QvString local;
    // The expected text goes through the same conversion to local time, so the test holds in
    // whatever time zone it runs.
    MillisToUsDateTimeStr(&local, GmtMillisToLocalMillis(TimestampToGmtMillis("20240102030405")));
    const Case cases[] = {
        {nullptr, "unknown"},
        {"<f />", "unknown"},
        {"<f other=\"1\" />", "unknown"},
        {"<f gmt_date=\"19991231235959\" />", "err"},
        {"<f gmt_date=\"202401020304\" />", "err"},
        {"<f gmt_date=\"20240102030405\" />", local.GetCStr()},
    };
    for (const Case& c : cases) {
        // Nothing deletes the file between rows, so the row without a file has to be the first.
        if (c.contents != nullptr) {
            ASSERT_TRUE(WriteData(file, c.contents));
        }
        QvString text("stale");
        QvUiUtil::GetLatestFileUploadedDateStr(kGuidG, &text);
        EXPECT_EQ(c.expected, text.GetCStr()) << (c.contents ? c.contents : "no file");
    }
}

TEST_F(QvPopupNoticesTest, DarkModeFollowsTheUsersThemeValue) {
    // No value has been written by this test yet, and that answers like the value 1 below.
    EXPECT_FALSE(QvUiUtil::IsAppsLightThemeOff());
    const char kKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    QvRegistryValue value;
    value.type = QvRegistryType::kDword;
    value.number = 0;
    // Only the number 0 turns the answer to true; writing 1 afterwards turns it back, so the value
    // is read again on each call.
    ASSERT_TRUE(QvRegistryFile::WriteValue("HKEY_CURRENT_USER", kKey, "AppsUseLightTheme", value));
    EXPECT_TRUE(QvUiUtil::IsAppsLightThemeOff());
    value.number = 1;
    ASSERT_TRUE(QvRegistryFile::WriteValue("HKEY_CURRENT_USER", kKey, "AppsUseLightTheme", value));
    EXPECT_FALSE(QvUiUtil::IsAppsLightThemeOff());
}

}  // namespace
