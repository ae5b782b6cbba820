// The notice decision over a sandbox where no check fires (a whole
// installation, the system drive's identity, a recent heartbeat, files
// selected) and one change per case that makes exactly one check fire.
// Every interface text is its own key, with the placeholders its notice
// fills appended, so each case shows which texts were read and what filled
// them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvdeployment.h"
#include "qvfaultyfilesystem.h"
#include "qvinstallcheck.h"
#include "qvpanel_test_support.h"
#include "qvtestpaths.h"
#include "qvversion.h"
#include "state/qvdatacenterurl.h"
#include "system/qvsystem.h"
#include "text/qvtime.h"

namespace {

namespace fs = std::filesystem;

// Times in this test are milliseconds, the unit of the sandbox clock and of the files the cases
// write, so a day is 86400000. Writing ages as multiples of these two keeps the limits readable,
// such as 48 against 49 hours for the heartbeat.
constexpr int64_t kHour = 3600000;
constexpr int64_t kDay = 24 * kHour;
// The dates expected below follow from this one: the mark not_backed_up_20240301.txt carries its
// day. Moving kNow means changing that name as well.
constexpr int64_t kNow = 1709294400000;  // 2024-03-01 12:00:00 GMT
// The identities here have the same 28-character form as the ones the missing-volumes case builds.
// What matters is that this one differs from kGuidE, because the system-drive case depends on a
// mismatch.
constexpr char kSystemGuid[] = "v001c0c0c0c0c0c0c0c0c0c0c0c0";
constexpr char kGuidE[] = "v002e2e2e2e2e2e2e2e2e2e2e2e2";
constexpr char kClientVersion[] = "qvupdates\\clientversion.xml";
constexpr char kHostInfo[] = "qvreports\\qvdc_synchostinfo.xml";

// What a notice shows and does, as the test expects it.
struct Expected {
    const char* stem;  // nullptr: no notice
    // Only the part that follows the key. Decide puts "NotificationDialog_", the stem and "_Hdr"
    // in front of it, so an empty string means the bare key with nothing filled in.
    std::string header;
    // The part between the "_Msg" key and the closing line break and dot, which Decide appends
    // itself. A filled placeholder starts with the blank that WriteTexts puts before it.
    std::string message;
    const char* firstButton;
    std::string action;  // the address after the site's own, or "show_control_panel"
    const char* secondButton;
    // Zero is expected without a notice, but MissingVolume and NoFilesAreSelected also expect it,
    // so the picture alone does not tell whether a notice was shown.
    int32_t picture;
};

// Builds the quiet sandbox in SetUp, offers small helpers that disturb it, and compares one
// decision in Decide. The table test runs SetUp again for each of its cases, so what SetUp does
// must be repeatable once the folders have been emptied.
class QvNoticeDecisionTest : public QvPanelTest {
public:
    // The cases of the table arrange the sandbox through these.
    using QvPanelTest::sandbox_;
    using QvPanelTest::WriteData;
    using QvPanelTest::WriteSettings;

    void SetUp() override {
        sandbox_.Clock().SetGmtMilliseconds(kNow);
        // The last two tests leave another locale behind. Setting it here brings back en_US, on
        // which the expected addresses and the date 1/17/2024 depend.
        ASSERT_TRUE(QvSystem::SetUiLocale("en_US"));
        // Made before anything else is written, because the install file carries it and the cases
        // put the same value into their files to address this very host. The date it is made for
        // is 30 days before kNow, 2024-01-31.
        hguid_ = HguidMadeAt(kNow - 30 * kDay);
        ASSERT_TRUE(WriteInstall("qvinstall.xml", "<contents hguid=\"" + hguid_ + "\" />\n"));
        // Puts one entry in place for each name the installation check lists, so that the check
        // finds the installation whole. The list comes from the product code, so a file added
        // there appears here without a change.
        for (const std::string& name : InstallationFileNames()) {
            const std::string host = sandbox_.HostPath(std::string(kStateInstallDir) + name);
            fs::create_directories(fs::path(host).parent_path());
            if (QvString(name.c_str()).EndsWithNoCase(".exe")) {
                // Programs become links to the fake child program instead of text files.
                // create_symlink throws if the name is taken, which is why the table test deletes
                // the install folder before it calls SetUp again.
                fs::create_symlink(QV_FAKE_CHILD_PATH, host);
            } else {
                std::ofstream(host) << "file";
            }
        }
        WriteTexts();
        // This login is the text the support-contact case expects in its message.
        WriteSettings("qvlogin=\"ann@example.com\"");
        ASSERT_TRUE(WriteData("qvvol_system_volume\\qvvol_id.xml",
                              std::string("<qvvol vguid=\"") + kSystemGuid + "\" />\n"));
        // One hour old, well inside the 48 hours that still count as recent. Tests that move the
        // clock forward age it too: two days on, it is 49 hours old.
        ASSERT_TRUE(WriteData("qvreports\\qvwarden_heartbeat.txt", std::to_string(kNow - kHour)));
        // The service has run and named its account.
        ASSERT_TRUE(WriteData("qvreports\\qvwarden_runs_as.txt", "SYSTEM\n"));
        // With this file gone the NoFilesAreSelected notice appears, so the quiet sandbox needs
        // it, with a count above zero.
        ASSERT_TRUE(
            WriteData("qvreports\\qvstat_totalbackup.xml", "<x totnumfilesforbackup=\"12\" />"));
    }

    // Every text the notices read is its key; the placeholders of a notice
    // follow its key, and every message carries a line break to expand.
    void WriteTexts() {
        // A stem that a case expects must be listed here, or its header and message have no text
        // to be read. The "_Hdr" and "_Msg" parts are added in the loop below.
        const char* stems[] = {"PleaseUpgrade",
                               "SupportContactErr",
                               "ProblemWithInstallation",
                               "BackupStateHasBeenTransferredAway",
                               "ThisBackupIsSafetyFrozen",
                               "DuplicateID",
                               "ComputerClockTooFarOff",
                               "NotBackedUp",
                               "LowDiskSpace",
                               "qvwarden_problem",
                               "migrate_a_problem",
                               "duplicate_qvvolumeid",
                               "drive_has_changed_names",
                               "no_qvvol_id_system_drive",
                               "MainHardDrive_qvvol_id_DoesNotMatch",
                               "Dir_Bad_Permissions",
                               "qvfileid_problem",
                               "UserPubKeyDoesNotMatchHguid",
                               "MissingVolume",
                               "NoFilesAreSelected"};
        // Keyed by stem and part without the "NotificationDialog_" prefix. The doubled backslashes
        // put the characters \r\n literally into the XML, and the expected strings hold real line
        // breaks, so the cases also check that the notice expands them.
        const std::map<std::string, std::string> placeholders = {
            {"SupportContactErr_Msg", " %EMAIL_ADDRESS%"},
            {"BackupStateHasBeenTransferredAway_Msg", " %IBS_COMPUTER_NAME% %IBS_DATE%"},
            {"LowDiskSpace_Msg", " %LARGE_FILENAME% %NUMBER_OF_GBYTES%"},
            {"duplicate_qvvolumeid_Hdr", " %VOLUME_A% %VOLUME_B%"},
            {"duplicate_qvvolumeid_Msg", " %VOLUME_A% %VOLUME_B%"},
            {"drive_has_changed_names_Hdr", " %CURRENT_NAME% %BACKED_UP_NAME%"},
            {"drive_has_changed_names_Msg", " %CURRENT_NAME% %BACKED_UP_NAME%"},
            {"no_qvvol_id_system_drive_Msg", " %VOLUME_A%"},
            {"migrate_a_problem_Msg", " %VOLUME_A%"},
            {"Dir_Bad_Permissions_Msg", " %DIRECTORY%"},
            {"MissingVolume_Hdr", " %COUNT_MISSING_VOLS%\\r\\n"},
            {"MissingVolume_Msg", "\\r\\n%MISSING_VOLS_LIST%"},
        };
        std::string attributes;
        for (const char* stem : stems) {
            for (const char* part : {"_Hdr", "_Msg"}) {
                const std::string key = std::string("NotificationDialog_") + stem + part;
                const auto extra = placeholders.find(std::string(stem) + part);
                // For LowDiskSpace the message text becomes its key followed by " %LARGE_FILENAME%
                // %NUMBER_OF_GBYTES%" and the line break. With C:\big.vhdx the test then expects
                // the key followed by " C:\big.vhdx 5500.00". A text without an entry in the map
                // is just its key.
                std::string text = key + (extra != placeholders.end() ? extra->second : "");
                if (std::string(part) == "_Msg") {
                    text += "\\r\\n.";
                }
                attributes += key + "=\"" + text + "\" ";
            }
        }
        // These texts equal their keys exactly, so a button can be compared with the key alone.
        for (const char* key :
             {"NotificationDialog_ActionButton_Download",
              "NotificationDialog_ActionButton_LearnMore", "NotificationDialog_DuplicateID_Button",
              "NotificationDialog_ActionButton_ShowControlPanel", "ok_button_text",
              "NotificationDialog_migrate_a_problem_AnyDrive"}) {
            attributes += std::string(key) + "=\"" + key + "\" ";
        }
        // These two hold real words because they end up inside the list of missing volumes, where
        // they read "and 2 more" and "(21 days)".
        attributes +=
            "NotificationDialog_MissingVolumes_More=\"and %COUNT_MISSING_VOLS_MORE% more\" "
            "days_label=\"days\"";
        WriteInterfaceTexts(attributes);
    }

    // A sparse file-id file of the size given.
    void BigFileIds(uintmax_t size) {
        ASSERT_TRUE(WriteData("qvbackup\\qvfileids.dat", ""));
        // Growing an empty file writes no data, so on a file system with sparse files even the
        // 21000000000-byte case takes next to no space. resize_file throws if the size is refused.
        fs::resize_file(HostData("qvbackup\\qvfileids.dat"), size);
    }
    std::string HostData(const std::string& relative) {
        return sandbox_.HostPath(kStateDataDir + relative);
    }
    void AttachDrive(char letter, const char* guid) {
        qvhost::QvDrive drive;
        drive.letter = letter;
        // Letters other than E and F would stay attached for later cases, because the table test
        // removes only these two between cases.
        sandbox_.AddDrive(drive);
        const std::string mount = std::string(1, letter) + ":\\";
        // The identity is stored on the drive together with this host's own hguid_. Calling the
        // helper for two letters with one guid gives the duplicate-identity case.
        ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume(mount.c_str(), guid,
                                                                   hguid_.c_str(), nullptr));
    }
    void SelectVolumes(const std::string& volumes) {
        // Writes qvinfo.xml anew with an empty qvinfo element, so the login from SetUp is not in
        // it. The cases that use this helper expect no login in their texts.
        ASSERT_TRUE(
            WriteData("qvinfo.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvinfo />\n"
                      "<hard_drives_to_backup>\n" +
                          volumes + "</hard_drives_to_backup>\n</contents>\n"));
    }

    // One decision, compared with what is expected.
    void Decide(const Expected& expected, const std::string& label) {
        // The outputs start with values no notice has, so a field the decision leaves untouched
        // shows up as "stale" or -1 instead of passing as empty or zero.
        QvString header("stale"), message("stale"), first("stale"), second("stale");
        QvString action("stale"), secondAction("stale");
        int32_t picture = -1;
        // A decision is not a pure query: it leaves marks on disk, such as the day of a
        // not-backed-up notice or a missed heartbeat, and those change what the next call answers.
        // Hence one call per Decide, and tests that call Decide repeatedly on purpose.
        const bool shown = QvUiUtil::CheckIfWeShouldShowNotificationDialog(
            &header, &message, &first, &second, &action, &secondAction, &picture);
        // Prints the header so that an unwanted notice names itself. A failed ASSERT leaves only
        // Decide, so the loops that call it go on with their next case.
        ASSERT_EQ(expected.stem != nullptr, shown) << label << ": " << header.GetCStr();
        // Without a notice the header must have been cleared and the picture set to zero. The
        // other outputs are not compared.
        if (!shown) {
            EXPECT_STREQ("", header.GetCStr()) << label;
            EXPECT_EQ(0, picture) << label;
            return;
        }
        const std::string stem = std::string("NotificationDialog_") + expected.stem;
        EXPECT_EQ(stem + "_Hdr" + expected.header, header.GetCStr()) << label;
        EXPECT_EQ(stem + "_Msg" + expected.message + "\r\n.", message.GetCStr()) << label;
        EXPECT_STREQ(expected.firstButton, first.GetCStr()) << label;
        EXPECT_STREQ(expected.secondButton, second.GetCStr()) << label;
        // The whole string is compared, site address included, so the cases build it with Site,
        // Help or UpdatePage.
        EXPECT_EQ(expected.action, action.GetCStr()) << label;
        // No notice expected here gives its second button an action, even where that button has a
        // text, so the "stale" start value must have been cleared.
        EXPECT_STREQ("", secondAction.GetCStr()) << label;
        EXPECT_EQ(expected.picture, picture) << label;
    }

    static std::string Site(int kind) {
        // Asks the product code for the address, so the expected values follow it when the address
        // changes.
        QvString site;
        GetDataCenterUrlWithTrailingSlash(&site, kind);
        return site.GetCStr();
    }
    // Valid for the English locale only. Other locales have their own folder between site and
    // page, as the de_DE test shows.
    static std::string Help(const char* page) { return Site(kQvUrlKindPublicWebSite) + page; }
    static std::string UpdatePage() {
        return Site(kQvUrlKindAccountWebSite) + "update.htm?locale=en_US";
    }

    std::string hguid_;
};

constexpr char kDownload[] = "NotificationDialog_ActionButton_Download";
constexpr char kLearnMore[] = "NotificationDialog_ActionButton_LearnMore";

TEST_F(QvNoticeDecisionTest, FirstCheckThatFiresDecidesTheNotice) {
    struct Case {
        const char* name;
        std::function<void(QvNoticeDecisionTest*)> arrange;
        Expected expected;
    };
    // The addresses are computed once, while the table is built under en_US. The lambdas run
    // later, after SetUp has been repeated, and read hguid_ at that moment.
    const Case cases[] = {
        {"nothing wrong", [](QvNoticeDecisionTest*) {}, {nullptr, "", "", "", "", "", 0}},
        {"client too old",
         [](QvNoticeDecisionTest* t) {
             ASSERT_TRUE(t->WriteData(
                 kClientVersion, "<clientversion popup_upgrade_dialog_version=\"99.0.0.0\" />"));
         },
         {"PleaseUpgrade", "", "", kDownload, UpdatePage(), "", 1}},
        {"support cannot reach the user",
         [](QvNoticeDecisionTest* t) {
             ASSERT_TRUE(t->WriteData(kClientVersion,
                                      "<contents><contactsupport hguid_requested_to_phone=\"" +
                                          t->hguid_ + "\" /></contents>"));
         },
         {"SupportContactErr", "", " ann@example.com", kLearnMore,
          Help("support-contact-error.html"), "", 4}},
        {"support cannot reach a user whose settings name no login",
         [](QvNoticeDecisionTest* t) {
             // The request is the same as in the case before; only the name shown differs. A login
             // of "unspecified" counts as none, and the message says "unknown".
             ASSERT_TRUE(t->WriteData(kClientVersion,
                                      "<contents><contactsupport hguid_requested_to_phone=\"" +
                                          t->hguid_ + "\" /></contents>"));
             // As the service's default settings file has it.
             ASSERT_TRUE(t->WriteData("qvinfo.xml",
                                      "<qvinfo>\n<myidentity online_hostname=\"PC_2024_02_29\" "
                                      "qvlogin=\"unspecified\" />\n</qvinfo>\n"));
         },
         {"SupportContactErr", "", " unknown", kLearnMore, Help("support-contact-error.html"), "",
          4}},
        {"installation broken",
         [](QvNoticeDecisionTest* t) {
             // One missing program is enough for the installation to count as broken.
             fs::remove(t->sandbox_.HostPath(std::string(kStateInstallDir) + "qvwarden.exe"));
         },
         {"ProblemWithInstallation", "", "", kLearnMore, UpdatePage(), "", 6}},
        {"backup state transferred away",
         [](QvNoticeDecisionTest* t) {
             // The hint is a date and a computer name joined by an underscore. The message puts
             // the name first and the date in local form: 20240117_OFFICE-PC becomes "OFFICE-PC
             // 1/17/2024".
             ASSERT_TRUE(t->WriteData(kHostInfo,
                                      "<contents ibs_err=\"incorrect_ibs_code\" "
                                      "ibs_hint=\"20240117_OFFICE-PC\" />"));
         },
         {"BackupStateHasBeenTransferredAway", "", " OFFICE-PC 1/17/2024", kLearnMore,
          Help("help-transfer-backup-win.html"), "", 4}},
        {"safety freeze with a private key",
         [](QvNoticeDecisionTest* t) {
             // The case sets both conditions, the flag for the private key and the freeze reported
             // in the host information.
             ASSERT_TRUE(t->WriteData("qvreports\\qvflag_user_has_priv_encr_key.txt", "true"));
             ASSERT_TRUE(t->WriteData(kHostInfo, "<contents safety_frozen=\"frozen_by_admin\" />"));
         },
         {"ThisBackupIsSafetyFrozen", "", "", kLearnMore, Help("safety_frozen.html"), "", 4}},
        {"duplicate host identity",
         [](QvNoticeDecisionTest* t) {
             ASSERT_TRUE(t->WriteData(
                 kClientVersion, "<contents><popupnotificationdialog hguid_target=\"" + t->hguid_ +
                                     "\" popupreason=\"DUP_HGUID\" /></contents>"));
         },
         {"DuplicateID", "", "", "NotificationDialog_DuplicateID_Button", Help("help-hguid.html"),
          "", 6}},
        {"clock too far off",
         [](QvNoticeDecisionTest* t) {
             // Minus 49 hours (176400000 / 3600000), so the case also covers an offset below zero.
             ASSERT_TRUE(t->WriteData("qvreports\\qvstat_timeoffsetmillis.txt", "-176400000"));
         },
         {"ComputerClockTooFarOff", "", "", kLearnMore, Help("help.html"), "", 1}},
        {"not backed up for eight days",
         [](QvNoticeDecisionTest* t) {
             // A first backup has to be on record as finished, and the last completed one lies
             // eight days back. The action expected is the word "show_control_panel", not an
             // address.
             ASSERT_TRUE(t->WriteData("qvreports\\qvstat_endfirstbackupmillis.txt", "1"));
             ASSERT_TRUE(
                 t->WriteData("qvreports\\qvstat_lastbackupcompleted.xml",
                              "<x gmt_millis=\"" + std::to_string(kNow - 8 * kDay) + "\" />"));
         },
         {"NotBackedUp", "", "", "NotificationDialog_ActionButton_ShowControlPanel",
          "show_control_panel", "", 1}},
        {"low disk space for the largest file",
         [](QvNoticeDecisionTest* t) {
             // The file of 5000000000000 bytes is 5000 GB, and the message asks for 5500.00, a
             // tenth more. The long path comes back with a blank after "Virtual Machines\",
             // whereas the short C:\big.vhdx in a later test is shown unchanged.
             ASSERT_TRUE(t->WriteData("qvreports\\qvlargefile_requirescopy_live.dat",
                                      "2\t20240229\t5000000000000\t0000018de8f1a000\t"
                                      "C:\\Users\\ann\\Virtual Machines\\Windows 11 Developer "
                                      "Edition\\disk.vhdx\n"));
         },
         {"LowDiskSpace", "",
          " C:\\Users\\ann\\Virtual Machines\\ Windows 11 Developer Edition\\disk.vhdx 5500.00",
          kLearnMore, Site(kQvUrlKindAccountWebSite) + "api/app_help/diskfull?locale=en_US", "",
          4}},
        {"service silent at the second stale sighting",
         [](QvNoticeDecisionTest* t) {
             ASSERT_TRUE(t->WriteData("qvreports\\qvwarden_heartbeat.txt",
                                      std::to_string(kNow - 49 * kHour)));
             // This mark stands for an earlier stale sighting. Without it the 49-hour-old
             // heartbeat would only be noted and no notice shown.
             ASSERT_TRUE(t->WriteData("qvreports\\qvwarden_heartbeat_missed.txt", "1\n"));
         },
         {"qvwarden_problem", "", "", kDownload, UpdatePage(), "", 4}},
        {"volume identity migration, the flag naming no drive",
         [](QvNoticeDecisionTest* t) {
             ASSERT_TRUE(t->WriteData("qvreports\\qvflag_popup_notify_qvvolumeids_a.txt", "1"));
         },
         {"migrate_a_problem", "", " NotificationDialog_migrate_a_problem_AnyDrive", kLearnMore,
          Help("qvvol.html"), "", 4}},
        {"volume identity migration, the flag naming the drive",
         [](QvNoticeDecisionTest* t) {
             ASSERT_TRUE(t->WriteData("qvreports\\qvflag_popup_notify_qvvolumeids_a.txt",
                                      " E:\\ \r\n2\r\n"));
         },
         {"migrate_a_problem", "", " E:\\", kLearnMore, Help("qvvol.html"), "", 4}},
        {"two drives with one volume identity",
         [](QvNoticeDecisionTest* t) {
             t->AttachDrive('E', kGuidE);
             t->AttachDrive('F', kGuidE);
         },
         {"duplicate_qvvolumeid", " E:\\ F:\\", " E:\\ F:\\", kLearnMore, Help("qvvol.html"), "",
          4}},
        {"drive name changed",
         [](QvNoticeDecisionTest* t) {
             t->AttachDrive('E', kGuidE);
             // The drive is attached as E: but was selected as D:, and the texts give the current
             // name first and the backed-up name second.
             t->SelectVolumes(std::string("<qvvolume qvVolumeGuid=\"") + kGuidE +
                              "\" mountPointPath=\"D:\\\" />\n");
         },
         {"drive_has_changed_names", " E:\\ D:\\", " E:\\ D:\\", kLearnMore, Help("edrive.html"),
          "", 4}},
        {"system drive without identity",
         [](QvNoticeDecisionTest* t) {
             fs::remove(t->HostData("qvvol_system_volume\\qvvol_id.xml"));
         },
         {"no_qvvol_id_system_drive", "", " C:\\", kLearnMore, Help("qvvol.html"), "", 4}},
        {"system drive identity differs from the selection",
         [](QvNoticeDecisionTest* t) {
             t->SelectVolumes(std::string("<qvvolume qvVolumeGuid=\"") + kGuidE +
                              "\" mountPointPath=\"C:\\\" />\n");
         },
         {"MainHardDrive_qvvol_id_DoesNotMatch", "", "", kLearnMore, Help("qvvol.html"), "", 4}},
        {"service account cannot read the data folder",
         [](QvNoticeDecisionTest* t) {
             ASSERT_TRUE(t->WriteData("qvreports\\qvwarden_runs_as.txt", "nobody\n"));
             // Leaves access to the owner alone, which shuts the account "nobody" out of the data
             // folder. The loop below widens the permissions again after each decision.
             fs::permissions(t->HostData(""), fs::perms::owner_all);
         },
         {"Dir_Bad_Permissions", "", " C:\\ProgramData\\Quorvane\\qvdata\\qvreports", kLearnMore,
          Help("bad_qvdata_permissions.html"), "", 4}},
        {"service never named its account",
         [](QvNoticeDecisionTest* t) {
             fs::remove(t->HostData("qvreports\\qvwarden_runs_as.txt"));
         },
         {"Dir_Bad_Permissions", "", " C:\\ProgramData\\Quorvane\\qvdata\\qvreports", kLearnMore,
          Help("bad_qvdata_permissions.html"), "", 4}},
        {"service account file that names nobody",
         [](QvNoticeDecisionTest* t) {
             // A file holding only white space is treated like a missing one.
             ASSERT_TRUE(t->WriteData("qvreports\\qvwarden_runs_as.txt", " \n"));
         },
         {"Dir_Bad_Permissions", "", " C:\\ProgramData\\Quorvane\\qvdata\\qvreports", kLearnMore,
          Help("bad_qvdata_permissions.html"), "", 4}},
        {"service never named its account, file-id file too large",
         [](QvNoticeDecisionTest* t) {
             // Both this problem and the oversized file-id file are present, and the permission
             // notice is expected, which fixes the order of the two checks.
             fs::remove(t->HostData("qvreports\\qvwarden_runs_as.txt"));
             t->BigFileIds(974000001);
         },
         {"Dir_Bad_Permissions", "", " C:\\ProgramData\\Quorvane\\qvdata\\qvreports", kLearnMore,
          Help("bad_qvdata_permissions.html"), "", 4}},
        {"service account that can read",
         [](QvNoticeDecisionTest* t) {
             // The folder is as closed as in the "nobody" case, so the account alone makes the
             // difference. The name is also accepted without a line end.
             ASSERT_TRUE(t->WriteData("qvreports\\qvwarden_runs_as.txt", "SYSTEM"));
             fs::permissions(t->HostData(""), fs::perms::owner_all);
         },
         {nullptr, "", "", "", "", "", 0}},
        {"file-id file too large for the 32-bit engine",
         [](QvNoticeDecisionTest* t) { t->BigFileIds(974000001); },
         {"qvfileid_problem", "", "", kLearnMore, Help("help.html"), "", 4}},
        {"the same file within the 64-bit engine's limit",
         [](QvNoticeDecisionTest* t) {
             // The size is the one that fires in the case above. The "yes", read despite its
             // leading blank, selects the 64-bit engine, whose limit is higher.
             ASSERT_TRUE(t->WriteData("qvreports\\qvtrack_qvuplink64.txt", " yes\n"));
             t->BigFileIds(974000001);
         },
         {nullptr, "", "", "", "", "", 0}},
        {"key does not match",
         [](QvNoticeDecisionTest* t) {
             ASSERT_TRUE(t->WriteData("qvreports\\qvflag_pub_priv_key_does_not_match.txt", "1"));
         },
         {"UserPubKeyDoesNotMatchHguid", "", "", kLearnMore, Help("help.html"), "", 4}},
        {"four volumes missing for three weeks",
         [](QvNoticeDecisionTest* t) {
             // None of the four drives is attached, and the volume list says each was last seen 21
             // days ago. The message names the first two and sums up the others as "and 2 more".
             std::string selected;
             std::string known =
                 "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
                 "<qvvol_metadata lastAssignedQvVolShortId=\"00d\" />\n";
             const char* letters = "GHJK";
             for (int i = 0; i < 4; ++i) {
                 // A letter and 24 equal digits make four distinct identities: the first is "v00a"
                 // followed by 24 zeros. The selection and the volume list must use the same one
                 // for a drive to be matched.
                 const std::string guid =
                     "v00" + std::string(1, "abcd"[i]) + std::string(24, "0123"[i]);
                 selected += "<qvvolume qvVolumeGuid=\"" + guid + "\" mountPointPath=\"" +
                             letters[i] + ":\\\" />\n";
                 char hex[8];
                 // The volume list keeps the path as the hex of its characters: G is 47, so "G:\"
                 // becomes 473a5c. Six digits and the end mark fit into the eight bytes.
                 std::snprintf(hex, sizeof hex, "%02x3a5c", letters[i]);
                 known += "<qvvolume qvVolumeGuid=\"" + guid + "\" mountPointPathHex=\"" + hex +
                          "\" lastTimeVolumeWasSeenAttachedGmtMillis=\"" +
                          std::to_string(kNow - 21 * kDay) + "\" />\n";
             }
             t->SelectVolumes(selected);
             ASSERT_TRUE(t->WriteData("qvvolumes.xml", known + "</contents>\n"));
         },
         {"MissingVolume", " 4\r\n", "\r\nG:\\    (21 days)\r\nH:\\    (21 days)\r\nand 2 more\r\n",
          kLearnMore, std::string(kQvHomePageUrl) + "backing-up-external-hard-drives.html",
          "ok_button_text", 0}},
        {"no files selected a day after installation",
         [](QvNoticeDecisionTest* t) {
             // Here the file is really missing. A later test makes the same file unreadable
             // instead and expects no notice.
             fs::remove(t->HostData("qvreports\\qvstat_totalbackup.xml"));
         },
         {"NoFilesAreSelected", "", "", kLearnMore, Help("help.html"), "ok_button_text", 0}},
        {"several at once: the earliest wins",
         [](QvNoticeDecisionTest* t) {
             // Written in the reverse order of the checks, so the result depends on the order of
             // the checks and not on that of the files.
             ASSERT_TRUE(t->WriteData("qvreports\\qvflag_pub_priv_key_does_not_match.txt", "1"));
             ASSERT_TRUE(t->WriteData("qvreports\\qvflag_popup_notify_qvvolumeids_a.txt", "1"));
         },
         {"migrate_a_problem", "", " NotificationDialog_migrate_a_problem_AnyDrive", kLearnMore,
          Help("qvvol.html"), "", 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the sandbox where nothing fires.
        for (const auto& entry : fs::directory_iterator(HostData(""))) {
            if (entry.path().filename() != "qvlogs") {
                fs::remove_all(entry.path());
            }
        }
        // Needed because SetUp creates links again and would throw on the old ones. It also
        // restores the program that one case removes.
        fs::remove_all(sandbox_.HostPath(kStateInstallDir));
        for (char letter : {'E', 'F'}) {
            sandbox_.RemoveDrive(letter);
        }
        // Clearing the disk is not enough: state that the backend and the notice code hold in
        // memory would carry over from the case before.
        ForgetPanelBackendStateForTesting();
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvBestEffort(
            QvFile::MakeSureDirectoryExists("C:\\ProgramData\\Quorvane\\qvdata\\qvreports"),
            "test set-up; the checks after it tell");
        // gtest calls SetUp once per test, so the loop repeats it by hand. It also sets the clock
        // back to kNow, in case the last decision moved it.
        SetUp();
        c.arrange(this);
        // Read only after arrange, because several cases rewrite qvinfo.xml. The result is dropped
        // on purpose; Decide shows whether the settings took effect.
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        Decide(c.expected, c.name);
        // Undoes the owner-only permissions some cases set, so that they do not reach the next
        // case.
        fs::permissions(HostData(""), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    }
}

TEST_F(QvNoticeDecisionTest, NotBackedUpNoticeOncePerDayAndOnlyWhenNothingWasPushed) {
    // The same two files as in the eight-day case of the table. Only the schedule and the recent
    // transmission keep the notice away at first.
    ASSERT_TRUE(WriteData("qvreports\\qvstat_endfirstbackupmillis.txt", "1"));
    ASSERT_TRUE(WriteData("qvreports\\qvstat_lastbackupcompleted.xml",
                          "<x gmt_millis=\"" + std::to_string(kNow - 8 * kDay) + "\" />"));
    // Continuously, and a file went out yesterday: the backup is not stuck.
    ASSERT_TRUE(WriteData("qvlogs\\qvreports_lastfilestransmitted\\qvstat_lastfile_transmitted.xml",
                          "<x gmt_millis=\"" + std::to_string(kNow - kDay) + "\" />"));
    const Expected none = {nullptr, "", "", "", "", "", 0};
    const Expected notice = {
        "NotBackedUp",        "", "", "NotificationDialog_ActionButton_ShowControlPanel",
        "show_control_panel", "", 1};
    Decide(none, "continuously, pushed yesterday");
    // With a daily schedule, the file sent yesterday no longer excuses the missing backup.
    WriteSettings("backup_schedule_type=\"once_per_day\"");
    Decide(notice, "once per day");
    Decide(none, "again the same day");
    // The mark's name carries the day, so it silences the notice for that day only. One day later
    // there is no mark for the new date and the notice returns.
    EXPECT_EQ("123", ReadData("qvnotifications\\not_backed_up_20240301.txt"));
    sandbox_.Clock().SetGmtMilliseconds(kNow + kDay);
    Decide(notice, "the next day");
    // The clock moves to another unmarked day, so the silence must come from the zero and not from
    // a mark. By then the heartbeat is 49 hours old too, but a first stale sighting shows nothing.
    WriteSettings("backup_schedule_type=\"once_per_day\" numdays_warn_if_no_backup=\"0\"");
    sandbox_.Clock().SetGmtMilliseconds(kNow + 2 * kDay);
    Decide(none, "switched off");
}

// A file a check decides on that could not be read tells nothing: the check
// does not fire on what a missing file would say, so no notice tells the
// user something the disk never said.
TEST_F(QvNoticeDecisionTest, FileThatCouldNotBeReadMakesNoNoticeSaySomethingFalse) {
    const Expected none = {nullptr, "", "", "", "", "", 0};
    const Expected fileIds = {"qvfileid_problem", "", "", kLearnMore, Help("help.html"), "", 4};
    struct Case {
        const char* name;
        std::function<void(QvNoticeDecisionTest*)> arrange;
        const char* refused;  // the file whose opens fail
        Expected expected;
    };
    const Case cases[] = {
        {"the total of files selected", [](QvNoticeDecisionTest*) {}, "qvstat_totalbackup.xml",
         none},
        {"the engine's kind, with file ids too many for the smaller engine only",
         [](QvNoticeDecisionTest* t) {
             ASSERT_TRUE(t->WriteData("qvreports\\qvtrack_qvuplink64.txt", "yes\n"));
             // Too large for the 32-bit engine and within the limit of the 64-bit one. With the
             // engine's kind unreadable, the answer would depend on a guess, so no notice is
             // expected.
             t->BigFileIds(2000000000);
         },
         "qvtrack_qvuplink64.txt", none},
        {"the engine's kind, with file ids too many for either engine",
         [](QvNoticeDecisionTest* t) {
             ASSERT_TRUE(t->WriteData("qvreports\\qvtrack_qvuplink64.txt", "yes\n"));
             // Above both limits, so the notice is right whichever engine it is and must appear
             // although the kind cannot be read.
             t->BigFileIds(21000000000);
         },
         "qvtrack_qvuplink64.txt", fileIds},
        {"the settings, which switch the not-backed-up notice off",
         [](QvNoticeDecisionTest* t) {
             ASSERT_TRUE(t->WriteData("qvreports\\qvstat_endfirstbackupmillis.txt", "1"));
             ASSERT_TRUE(
                 t->WriteData("qvreports\\qvstat_lastbackupcompleted.xml",
                              "<x gmt_millis=\"" + std::to_string(kNow - 8 * kDay) + "\" />"));
             // The zero switches the notice off, but the decision cannot read it. The start value
             // must not stand in for it and let the eight-day-old backup raise a notice.
             t->WriteSettings("numdays_warn_if_no_backup=\"0\"");
         },
         "qvinfo.xml", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This loop does not rebuild the sandbox, so it removes the files its cases create. A case
        // that writes another file has to add it here. Removing a file that does not exist is no
        // error.
        for (const char* name : {"qvreports\\qvtrack_qvuplink64.txt", "qvbackup\\qvfileids.dat",
                                 "qvreports\\qvstat_endfirstbackupmillis.txt",
                                 "qvreports\\qvstat_lastbackupcompleted.xml"}) {
            fs::remove(HostData(name));
        }
        WriteSettings("qvlogin=\"ann@example.com\"");
        ForgetPanelBackendStateForTesting();
        QvUiUtil::ForgetProcessWideStateForTesting();
        c.arrange(this);
        // This process never read the settings: a refused read leaves start values.
        QvInfoManager::ForgetSettingsForTesting();
        // Created after arrange, so the files can still be written normally, and anew for each
        // case, so that a refusal names one file only.
        QvFaultyFileSystem faulty;
        faulty.FailOpens(1000000, 23, c.refused);
        Decide(c.expected, c.name);
    }
}

TEST_F(QvNoticeDecisionTest, LowDiskSpaceNoticeRestsForThreeDays) {
    ASSERT_TRUE(WriteData("qvreports\\qvlargefile_requirescopy_live.dat",
                          "2\t20240229\t5000000000000\t0000018de8f1a000\tC:\\big.vhdx\n"));
    const Expected notice = {"LowDiskSpace",
                             "",
                             " C:\\big.vhdx 5500.00",
                             kLearnMore,
                             Site(kQvUrlKindAccountWebSite) + "api/app_help/diskfull?locale=en_US",
                             "",
                             4};
    const Expected none = {nullptr, "", "", "", "", "", 0};
    Decide(notice, "day 0");
    // The clock only moves forward. The notice of day 0 keeps days 1 and 2 quiet, and day 3 shows
    // it again, although by then the heartbeat from SetUp is 73 hours old as well.
    for (int day = 1; day <= 3; ++day) {
        sandbox_.Clock().SetGmtMilliseconds(kNow + day * kDay);
        Decide(day < 3 ? none : notice, "day " + std::to_string(day));
    }
}

TEST_F(QvNoticeDecisionTest, ServiceSilentOnlyAtTheSecondStaleSighting) {
    const Expected none = {nullptr, "", "", "", "", "", 0};
    const Expected notice = {"qvwarden_problem", "", "", kDownload, UpdatePage(), "", 4};
    struct Case {
        std::string heartbeat;
        bool stale;
    };
    // Exactly 48 hours still counts as recent, and text that is no number is not taken as stale. A
    // heartbeat 49 hours in the future is as stale as an old one.
    const Case cases[] = {
        {std::to_string(kNow - 48 * kHour), false},
        {"not a number", false},
        {std::to_string(kNow + 49 * kHour), true},
        {std::to_string(kNow - 72 * kHour), true},
    };
    // The rows share one sandbox, so each must end without the missed mark. Otherwise the first
    // sighting of the next row would count as its second.
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteData("qvreports\\qvwarden_heartbeat.txt", c.heartbeat));
        // The other checks' waits move the clock; each decision starts at kNow.
        sandbox_.Clock().SetGmtMilliseconds(kNow);
        Decide(none, c.heartbeat + " first");
        sandbox_.Clock().SetGmtMilliseconds(kNow);
        // The first stale sighting shows nothing but leaves the mark the second one relies on. A
        // fresh heartbeat must leave none.
        EXPECT_EQ(c.stale, DataExists("qvreports\\qvwarden_heartbeat_missed.txt")) << c.heartbeat;
        Decide(c.stale ? notice : none, c.heartbeat + " second");
        // Showing the notice uses the mark up, so a service that stays silent needs two more
        // sightings for the next notice.
        EXPECT_FALSE(DataExists("qvreports\\qvwarden_heartbeat_missed.txt")) << c.heartbeat;
    }
}

TEST_F(QvNoticeDecisionTest, HelpPagesCarryTheLocaleFolderOutsideEnglish) {
    ASSERT_TRUE(WriteData("qvreports\\qvflag_pub_priv_key_does_not_match.txt", "1"));
    ASSERT_TRUE(QvSystem::SetUiLocale("de_DE"));
    QvString header, message, first, second, action, secondAction;
    int32_t picture = 0;
    ASSERT_TRUE(QvUiUtil::CheckIfWeShouldShowNotificationDialog(&header, &message, &first, &second,
                                                                &action, &secondAction, &picture));
    // In English this page is help.html directly below the site. In German the locale folder comes
    // in between.
    EXPECT_EQ(Site(kQvUrlKindPublicWebSite) + "de_DE/help.html", action.GetCStr());
    // A single null output is enough for the call to be refused, and the log then holds exactly
    // one error line for it.
    EXPECT_FALSE(QvUiUtil::CheckIfWeShouldShowNotificationDialog(&header, &message, &first, &second,
                                                                 &action, nullptr, &picture));
    EXPECT_EQ(1,
              log_.CountLines("ERROR: QvUiUtil::CheckIfWeShouldShowNotificationDialog - NULL arg"));
}

// With the interface texts the panel ships, the drive-identity notice names
// a drive in every language: the one the flag names, else one of the
// user's drives; no placeholder is left in it.
TEST_F(QvNoticeDecisionTest, TheDriveIdentityNoticeNamesADriveInEveryLanguage) {
    std::ifstream in(std::string(QV_SKINS_FOLDER) + "/qvpanel_interface.xml", std::ios::binary);
    const std::string texts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(texts.empty());
    ASSERT_TRUE(WriteInstall("qvpanel_interface.xml", texts));
    // The keys that SetUp wrote as texts may already be in memory; the shipped file must be read
    // in their place.
    QvUiUtil::ForgetProcessWideStateForTesting();
    std::vector<std::string> languages;
    for (size_t at = texts.find("lang=\""); at != std::string::npos;
         at = texts.find("lang=\"", at + 1)) {
        // Skips the six characters of lang=" and takes five, the length of a locale such as de_DE.
        languages.push_back(texts.substr(at + 6, 5));
    }
    // Guards the loop below against running over too few languages. The number has to change when
    // a language is added to the shipped file.
    ASSERT_EQ(languages.size(), 11u);
    for (const std::string& language : languages) {
        ASSERT_TRUE(QvSystem::SetUiLocale(language.c_str()));
        // The first flag names no drive, so a name must be found elsewhere. The second names a
        // folder, which must appear in the message unchanged.
        for (const char* flag : {"1", "F:\\Fotos\n"}) {
            ASSERT_TRUE(WriteData("qvreports\\qvflag_popup_notify_qvvolumeids_a.txt", flag));
            QvString header, message, first, second, action, secondAction;
            int32_t picture = 0;
            ASSERT_TRUE(QvUiUtil::CheckIfWeShouldShowNotificationDialog(
                &header, &message, &first, &second, &action, &secondAction, &picture));
            const std::string shown = message.GetCStr();
            // A percent sign left in the message would mean a placeholder that was not filled in
            // that language.
            EXPECT_EQ(shown.find('%'), std::string::npos) << language << ": " << shown;
            if (flag[0] == 'F') {
                EXPECT_NE(shown.find("F:\\Fotos"), std::string::npos) << language << ": " << shown;
            }
        }
    }
}

}  // namespace
