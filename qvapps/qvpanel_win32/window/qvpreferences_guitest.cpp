// The Preferences dialog over a settings file as users have it: what each
// page's controls write (the file changes exactly where the setting lives,
// every other byte stays), what OK, Apply and Cancel do, the pages' limits
// and refusals, and the pictures of every page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "controls/qvanswerscript.h"
#include "controls/qvtabrows.h"
#include "files/qvfile.h"
#include "qvfaultyfilesystem.h"
#include "qvpanel_window_test_support.h"
#include "qvpanelpaint.h"
#include "qvplatformprocess.h"
#include "qvpreferences.h"
#include "qvsettingsrewrite.h"
#include "qvsettingswriters.h"
#include "qvtestpaths.h"
#include "settings/qvinfosettings.h"
#include "state/qvuiutil.h"

namespace {

// Drives the dialog's pages as a user would and compares every byte of qvinfo.xml with a text
// derived from kBefore. Open writes the file, loads it and creates the dialog; Choose and Click
// set a control and send its notification, and Apply or OK then runs the write steps. Faulty file
// systems that live for one scope make reads or writes fail, while the answer script replies to
// boxes and folder browsers and keeps what was asked. Tests that loop over a table open a new
// dialog in each round and, where they write, mostly clear the state the settings writers keep.
// The last test compares pictures of the pages.
constexpr char kSettings[] = "qvinfo.xml";
// The copy set aside by the first write of an Apply. Tests look for its absence, since a finished
// Apply has to delete it.
constexpr char kAside[] = "qvinfo.xml.sidecopy";

// A settings file as the service writes it and users keep it.
const std::string kBefore =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<contents>\n"
    "<!-- Zusammenfassung \xC3\xBC"
    "ber die Sicherung -->\n"
    "<myidentity online_hostname=\"K\xC3\xBC"
    "che-PC\" qvlogin=\"anna@example.com\" />\n"
    "<myprefs allow_network_tests=\"true\" show_help_tips=\"true\" "
    "numdays_warn_if_no_backup=\"7\" />\n\n"
    "<globalexcludes excludefiletypes=\"tmp,bak\" />\n"
    "<do_backup dst_type=\"qvbucket\" dst_fileformat=\"qvff\" max_filesize_mb=\"4000\" "
    "backup_on_battery=\"true\" net_auto_throttle=\"false\" net_throttle=\"50\" "
    "num_backup_threads=\"1\" backup_schedule_type=\"continuously\" "
    "backup_schedule_detail=\"none\" backup_schedule_end_hour=\"none\" >\r\n"
    "<qvdirfilter dir=\"c:\\\" whichfiles=\"all\" />\n"
    "<qvdirfilter dir=\"c:\\windows\\\" whichfiles=\"none\" />\n</do_backup>\n"
    "</contents>\n";

// Only the first match is replaced, so from has to be long enough to be unique in the text. A text
// that is not found fails the test and comes back unchanged, which keeps a misspelt span from
// passing as "nothing changed".
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// While it lives, the settings file cannot be replaced: every move onto
// "qvinfo.xml" fails, as on a disk that refuses the write.
class UnwritableSettings {
public:
    UnwritableSettings() {
        fs_.FailMovesWhere([](const std::string&, const std::string& to) {
            // The name has 10 characters, and the length check keeps size() - 10 from wrapping
            // round for shorter paths. Because only the end is compared, a move onto
            // "qvinfo.xml.sidecopy" still succeeds and the aside copy can be made.
            return to.size() >= 10 && to.compare(to.size() - 10, 10, "qvinfo.xml") == 0;
        });
    }

private:
    // The failing moves last as long as this member, so tests put the object in a block of its own
    // and write again after the block.
    QvFaultyFileSystem fs_;
};

class QvPreferencesTest : public QvPanelWindowTest {
protected:
    QvPreferencesTest() {
        sandbox_.SetHostName("annas-laptop");
        // The address of the member is installed, so assigning a new QvAnswerScript to script_
        // later clears the questions without installing it again.
        QvInstallAnswerScript(&script_);
    }
    ~QvPreferencesTest() override {
        // The dialog goes first, while the script and the hooks it may use are still there. The
        // hooks are shared by the whole process and are emptied for the next test.
        dialog_.reset();
        QvInstallAnswerScript(nullptr);
        GetPreferencesHooks() = {};
    }
    // The settings file, the theme, then the dialog (hidden) as the opener makes it.
    void Open(const std::string& settings = kBefore, bool dark = false) {
        // The file has to be there before the window and the settings are made from it; the dialog
        // then fills its pages from the loaded record and not from the file.
        ASSERT_TRUE(WriteData(kSettings, settings));
        MakeWindow(dark);
        Panel().networkTestsApplied = QvInfoManager::GetSettings().allowNetworkTests;
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        dialog_ = std::make_unique<PreferencesDialog>(nullptr);
        dialog_->Create();
    }

public:
    // Public, as are Choose and Click, because the lambdas of the case tables reach them through a
    // QvPreferencesTest reference, and a derived test class may not use protected members that
    // way. Valid only after Open.
    PreferencesTab& Page(int index) { return *dialog_->Tab(index); }
    // A user's choice in a drop-down list: the selection and its notification.
    void Choose(int page, int id, int position) {
        Page(page).Select(id, position);
        Page(page).OnCommand(id, kCbnSelChange);
    }
    // SetChecked only changes the box; the page learns of it through the OnCommand that follows,
    // as it would from a real click.
    void Click(int page, int id, bool checked) {
        Page(page).SetChecked(id, checked);
        Page(page).OnCommand(id, kBnClicked);
    }

protected:
    std::unique_ptr<PreferencesDialog> dialog_;
    QvAnswerScript script_;
};

// ---- the writes of every page ------------------------------------------------------------

struct WriteCase {
    const char* name;
    std::function<void(QvPreferencesTest&)> edit;
    // Applied one after the other, each to the result of the one before. Whatever no span names
    // must stay the same byte for byte.
    std::vector<std::pair<std::string, std::string>> spans;  // from, to in kBefore
};

// The three schedule attributes as they stand in kBefore. They are replaced as one span because
// choosing once per day rewrites the type and both hours together.
const std::string kDoBackupTail =
    " backup_schedule_type=\"continuously\" backup_schedule_detail=\"none\" "
    "backup_schedule_end_hour=\"none\"";

// The Settings page's painted "How do I choose" link takes the keyboard,
// shows the focus rectangle, and Space opens its page as a click does.
TEST_F(QvPreferencesTest, TheHelpLinkShowsTheKeyboardAndOpensWithSpace) {
    std::ofstream(sandbox_.Root() + "/opener.txt") << QV_RECORD_OPEN_PATH << "\n";
    Open();
    dialog_->Show();
    // A widget reports the keyboard focus only in the active window, so without this the focus
    // checks below would fail.
    QApplication::setActiveWindow(dialog_.get());
    // The dialog opens with the keyboard on its tabs, not on OK.
    ASSERT_NE(dialog_->focusWidget(), nullptr);
    EXPECT_NE(dialog_->focusWidget(), dialog_->Control(IDOK));
    EXPECT_NE(dynamic_cast<QvTabRows*>(dialog_->focusWidget()), nullptr);
    QWidget* link = Page(prefrules::kPageSettings).Control(1117);
    ASSERT_NE(link, nullptr);
    const auto picture = [&link] {
        // Several rounds of events let repaints that cause further repaints settle before the
        // picture is taken.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        return link->grab().toImage();
    };
    // Taken before the link gets the focus; the focus rectangle is the difference the comparison
    // below looks for.
    const QImage plain = picture();
    link->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(link->hasFocus());
    EXPECT_NE(picture(), plain) << "the link looks the same with the keyboard on it";
    QTest::keyClick(link, Qt::Key_Space);
    // The opened page is recorded in a file of the host, which need not exist yet when the key
    // press returns, so events are pumped until it has content.
    ASSERT_TRUE(PumpUntil([&] { return !HostRootFile("opened.txt").empty(); }))
        << "Space on the link opened nothing";
    dialog_->Hide();
}

TEST_F(QvPreferencesTest, ApplyWritesExactlyWhereEachChangedSettingLives) {
    using T = QvPreferencesTest;
    // Some rows change more than the control they touch. Two threads (position 1) also raise the
    // throttle from 50 to 100, and automatic throttling sets 8 threads. Position 10 stands for 15
    // threads, but the file keeps 1 and only the throttle changes. In the online name the
    // quotation marks become underscores, as they would end the XML attribute.
    const WriteCase cases[] = {
        {"once per day from 9 pm until done",
         [](T& t) {
             // In the start list the position is the hour, so 21 is written as "21". In the end
             // list position 0 is "When done" and is written as "none".
             t.Choose(2, 1063, 1);
             t.Choose(2, 1082, 21);
             t.Choose(2, 1085, 0);
         },
         {{kDoBackupTail,
           " backup_schedule_type=\"once_per_day\" backup_schedule_detail=\"21\" "
           "backup_schedule_end_hour=\"none\""}}},
        {"once per day from 1 am to 11 pm",
         [](T& t) {
             t.Choose(2, 1063, 1);
             t.Choose(2, 1082, 1);
             // The end list is shifted by one because of its first entry: position 24 is hour 23.
             t.Choose(2, 1085, 24);
         },
         {{kDoBackupTail,
           " backup_schedule_type=\"once_per_day\" backup_schedule_detail=\"1\" "
           "backup_schedule_end_hour=\"23\""}}},
        {"only when I click Backup Now",
         [](T& t) { t.Choose(2, 1063, 2); },
         {{"\"continuously\"", "\"only_when_click_backup_now\""}}},
        {"battery off",
         [](T& t) { t.Click(1, 1164, false); },
         {{"backup_on_battery=\"true\"", "backup_on_battery=\"false\""}}},
        {"throttle moved to 3",
         [](T& t) {
             // The slider counts in tens, so 3 is written as 30. The release is sent by hand,
             // since no mouse lets go of the thumb here.
             t.Page(1).Slider(1034)->setValue(3);
             t.Page(1).OnCommand(1034, kSliderReleased);
         },
         {{"net_throttle=\"50\"", "net_throttle=\"30\""}}},
        {"two threads move the slider to 10",
         [](T& t) { t.Choose(1, 1177, 1); },
         {{"net_throttle=\"50\" num_backup_threads=\"1\"",
           "net_throttle=\"100\" num_backup_threads=\"2\""}}},
        {"automatic throttle picks 8 threads",
         [](T& t) { t.Click(1, 1001, true); },
         {{"net_auto_throttle=\"false\"", "net_auto_throttle=\"true\""},
          {"num_backup_threads=\"1\"", "num_backup_threads=\"8\""}}},
        {"15 threads without the worker programs write 1",
         [](T& t) { t.Choose(1, 1177, 10); },
         {{"net_throttle=\"50\"", "net_throttle=\"100\""}}},
        {"no size limit",
         [](T& t) { t.Choose(3, 1084, 12); },
         {{"max_filesize_mb=\"4000\"", "max_filesize_mb=\"1000000000\""}}},
        {"5 MB",
         [](T& t) { t.Choose(3, 1084, 0); },
         {{"max_filesize_mb=\"4000\"", "max_filesize_mb=\"5\""}}},
        {"file types",
         [](T& t) { t.Page(3).TextBox(1106)->setPlainText("tmp,bak,iso"); },
         {{"excludefiletypes=\"tmp,bak\"", "excludefiletypes=\"tmp,bak,iso\""}}},
        {"warn never",
         [](T& t) { t.Choose(0, 1090, 0); },
         {{"numdays_warn_if_no_backup=\"7\"", "numdays_warn_if_no_backup=\"0\""}}},
        {"no network tests",
         [](T& t) { t.Click(0, 1188, false); },
         {{"allow_network_tests=\"true\"", "allow_network_tests=\"false\""}}},
        {"online name",
         [](T& t) { t.Page(0).SetControlText(1029, "B\xC3\xBCro \"2\""); },
         {{"online_hostname=\"K\xC3\xBC"
           "che-PC\"",
           "online_hostname=\"B\xC3\xBCro _2_\""}}},
        {"every data page at once",
         [](T& t) {
             // All four writing pages change at once. The battery setting, the schedule and the
             // size limit live in the same do_backup element, so each write step has to keep what
             // the earlier ones stored there. The middle span covers two neighbouring attributes
             // that come from different pages.
             t.Choose(0, 1090, 3);
             t.Click(1, 1164, false);
             t.Choose(2, 1063, 2);
             t.Choose(3, 1084, 7);
         },
         {{"numdays_warn_if_no_backup=\"7\"", "numdays_warn_if_no_backup=\"3\""},
          {"max_filesize_mb=\"4000\" backup_on_battery=\"true\"",
           "max_filesize_mb=\"1000\" backup_on_battery=\"false\""},
          {"\"continuously\"", "\"only_when_click_backup_now\""}}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh kBefore and a new dialog, so the expected text never
        // includes the change of an earlier case.
        Open();
        c.edit(*this);
        EXPECT_TRUE(dialog_->Control(kIdPrefApply)->isEnabled());
        dialog_->OnCommand(kIdPrefApply, kBnClicked);
        std::string expected = kBefore;
        for (const auto& [from, to] : c.spans)
            expected = Replaced(expected, from, to);
        EXPECT_EQ(expected, ReadData(kSettings));
        // Besides the settings text, a finished Apply has to remove the aside copy, disable the
        // button and clear the mark of each page.
        EXPECT_FALSE(DataExists(kAside));
        EXPECT_FALSE(dialog_->Control(kIdPrefApply)->isEnabled());
        for (int page = 0; page < prefrules::kPageCount; ++page)
            EXPECT_FALSE(dialog_->Changed(page)) << page;
        dialog_.reset();
        // The writers keep state that outlives the dialog; it is dropped so that the next case's
        // first write counts as the first again.
        ForgetSettingsWritersStateForTesting();
    }
}

TEST_F(QvPreferencesTest, AChangeThatCannotBeWrittenSaysSoAndStaysToApply) {
    using T = QvPreferencesTest;
    const WriteCase cases[] = {
        {"battery off",
         [](T& t) { t.Click(1, 1164, false); },
         {{"backup_on_battery=\"true\"", "backup_on_battery=\"false\""}}},
        {"only when I click Backup Now",
         [](T& t) { t.Choose(2, 1063, 2); },
         {{"\"continuously\"", "\"only_when_click_backup_now\""}}},
        {"file types",
         [](T& t) { t.Page(3).TextBox(1106)->setPlainText("iso"); },
         {{"excludefiletypes=\"tmp,bak\"", "excludefiletypes=\"iso\""}}},
        {"warn never",
         [](T& t) { t.Choose(0, 1090, 0); },
         {{"numdays_warn_if_no_backup=\"7\"", "numdays_warn_if_no_backup=\"0\""}}},
        {"no network tests",
         [](T& t) { t.Click(0, 1188, false); },
         {{"allow_network_tests=\"true\"", "allow_network_tests=\"false\""}}},
        {"online name",
         [](T& t) { t.Page(0).SetControlText(1029, "Buero"); },
         {{"online_hostname=\"K\xC3\xBC"
           "che-PC\"",
           "online_hostname=\"Buero\""}}},
    };
    // The writers' temporary files cannot be made: no write can succeed.
    const std::string temporaries =
        "qvinfo.xml." + std::to_string(QvPlatformCurrentProcessId()) + ".";
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new script sets the count of questions back to zero, which the exact counts below rely
        // on.
        script_ = QvAnswerScript();
        Open();
        c.edit(*this);
        auto blocked = std::make_unique<QvFaultyFileSystem>();
        // The name part includes the process id and a dot, so only the writers' temporary files
        // are refused. qvinfo.xml itself can still be opened, which the comparison on the next
        // lines needs. The block starts after the edit, so opening and editing the dialog are not
        // affected.
        blocked->FailOpens(1000000, 5, temporaries);
        dialog_->OnCommand(kIdPrefApply, kBnClicked);
        EXPECT_EQ(kBefore, ReadData(kSettings));
        ASSERT_EQ(1u, script_.Asked().size());
        EXPECT_EQ("messagebox", script_.Asked()[0].kind);
        EXPECT_NE(std::string::npos, script_.Asked()[0].text.find("could not be saved"))
            << script_.Asked()[0].text;
        // The button stays enabled because the page keeps its mark; this is what lets the user try
        // again.
        EXPECT_TRUE(dialog_->Control(kIdPrefApply)->isEnabled());

        // OK with the write still failing keeps the dialog open.
        dialog_->OnCommand(IDOK, kBnClicked);
        EXPECT_NE(-1, PreferencesCurrentTab());
        EXPECT_EQ(2u, script_.Asked().size());

        // Once the file can be written, Apply stores the change.
        blocked.reset();
        // Nothing is edited again: the change still held by the page has to be enough. The count
        // of questions stays at 2, since a successful write shows no box.
        dialog_->OnCommand(kIdPrefApply, kBnClicked);
        std::string expected = kBefore;
        for (const auto& [from, to] : c.spans)
            expected = Replaced(expected, from, to);
        EXPECT_EQ(expected, ReadData(kSettings));
        EXPECT_FALSE(dialog_->Control(kIdPrefApply)->isEnabled());
        EXPECT_EQ(2u, script_.Asked().size());
        dialog_.reset();
        ForgetSettingsWritersStateForTesting();
    }
}

TEST_F(QvPreferencesTest, CancelWritesNothingAndOkClosesAfterWriting) {
    Open();
    Choose(0, 1090, 2);
    Choose(2, 1063, 2);
    // Two pages are marked at this point, so Cancel has something to throw away. The dialog object
    // still exists afterwards; the -1 shows that it counts as closed.
    dialog_->OnCommand(IDCANCEL, kBnClicked);
    EXPECT_EQ(kBefore, ReadData(kSettings));
    EXPECT_EQ(-1, PreferencesCurrentTab());

    // Open writes kBefore again and replaces the closed dialog, so the second half does not depend
    // on the first.
    Open();
    Choose(0, 1090, 2);
    Page(3).TextBox(1106)->setPlainText("iso");
    dialog_->OnCommand(IDOK, kBnClicked);
    EXPECT_EQ(Replaced(Replaced(kBefore, "numdays_warn_if_no_backup=\"7\"",
                                "numdays_warn_if_no_backup=\"2\""),
                       "excludefiletypes=\"tmp,bak\"", "excludefiletypes=\"iso\""),
              ReadData(kSettings));
    EXPECT_FALSE(DataExists(kAside));
    EXPECT_EQ(-1, PreferencesCurrentTab());
    // The file types are written after the Settings page (the fourth step after the first).
    const std::string log = log_.Text();
    EXPECT_NE(std::string::npos, log.find("SetFileTypesToExcludeStr, succesfully updated"));
}

// Opening Preferences while the settings file is refused. Settings this
// process read before are the user's: the dialog opens on them, and a
// schedule changed there once the file can be read again changes only the
// schedule. Settings never read are start values, not the user's: the
// dialog does not open (an OK there would write the start size limit over
// the user's), a box says why, and the opener answers as Cancel does.
TEST_F(QvPreferencesTest, PreferencesOpenOnlyOnSettingsReadFromTheFile) {
    // The limit is set to 250 so that it differs from the 4000 of the other tests; a start value
    // written over it would show in the comparison at the end.
    const std::string settings =
        Replaced(kBefore, "max_filesize_mb=\"4000\"", "max_filesize_mb=\"250\"");
    const struct {
        const char* name;
        bool readBefore;
        int answer;
        std::string after;
    } cases[] = {
        {"read before", true, IDOK,
         Replaced(settings, "\"continuously\"", "\"only_when_click_backup_now\"")},
        {"never read", false, IDCANCEL, settings},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        script_ = QvAnswerScript();
        ASSERT_TRUE(WriteData(kSettings, settings));
        MakeWindow();
        // Forgetting comes after MakeWindow, so that settings loaded while the window was made do
        // not count as read before.
        QvInfoManager::ForgetSettingsForTesting();
        if (c.readBefore) {
            ASSERT_EQ(QvSettingsRead::kRead, QvInfoManager::ReadControlPanelSettings());
        }
        auto refused = std::make_unique<QvFaultyFileSystem>();
        // From here each open of the settings file fails, until the timer below lifts it with the
        // dialog open or the test does so after the opener has returned.
        refused->FailOpens(1000000, 5, "qvinfo.xml");
        // Once Preferences is open, the file can be read again and the user
        // chooses "only when I click Backup Now" and presses OK.
        bool opened = false;
        // OpenPreferencesDialog returns only when the dialog closes, so the user's part runs from
        // a timer inside the dialog's own event loop.
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            PreferencesDialog* open = PreferencesWindow();
            if (open == nullptr)
                return;
            // Finding the dialog open on a second visit means OK did not close it. It is ended by
            // force, as the modal call would otherwise never return and the test would hang.
            if (opened) {
                ADD_FAILURE() << "OK did not close Preferences";
                open->EndDialog(IDCANCEL);
                return;
            }
            // Set before the clicks, so that a timer firing during OK, for example while a box is
            // open, is taken as the second visit and does not click again.
            opened = true;
            refused.reset();
            open->Tab(prefrules::kPageSchedule)->Select(1063, 2);
            open->Tab(prefrules::kPageSchedule)->OnCommand(1063, kCbnSelChange);
            open->OnCommand(IDOK, kBnClicked);
        });
        user.start(10);
        const int answer = OpenPreferencesDialog(window_.get());
        user.stop();
        // In the case where the dialog does not open, the timer never lifts the refusal, so it is
        // lifted here before the file is compared. Otherwise the pointer is already empty and this
        // does nothing.
        refused.reset();
        EXPECT_EQ(c.answer, answer);
        // With settings read before, the dialog has to open without a box; with settings never
        // read, one box appears and the file keeps its bytes.
        EXPECT_EQ(c.readBefore, opened);
        EXPECT_EQ(c.after, ReadData(kSettings));
        EXPECT_FALSE(DataExists(kAside));
        if (c.readBefore) {
            EXPECT_TRUE(script_.Asked().empty());
        } else {
            ASSERT_EQ(1u, script_.Asked().size());
            const QvAnswerScript::Question& box = script_.Asked()[0];
            EXPECT_EQ("messagebox", box.kind);
            EXPECT_EQ(InterfaceText("ControlPanelDialog_Caption"), box.caption);
            EXPECT_EQ(InterfaceText("Preferences_NotRead"), box.text);
        }
        ForgetSettingsWritersStateForTesting();
    }
}

// With the keyboard on a page (the online name), Escape closes the whole
// dialog as Cancel does and Enter as OK does, writing what was changed.
TEST_F(QvPreferencesTest, EnterAndEscapeOnAPageAnswerForTheWholeDialog) {
    const struct {
        Qt::Key key;
        int result;
        std::string settings;
    } cases[] = {
        {Qt::Key_Escape, IDCANCEL, kBefore},
        {Qt::Key_Return, IDOK,
         Replaced(kBefore, "numdays_warn_if_no_backup=\"7\"", "numdays_warn_if_no_backup=\"2\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        Open();
        dialog_->Show();
        QApplication::setActiveWindow(dialog_.get());
        // A pending change is needed to tell the two keys apart: Escape has to leave the 7 in the
        // file and Enter has to write the 2.
        Choose(0, 1090, 2);
        QWidget* name = Page(prefrules::kPageSettings).Control(1029);
        ASSERT_NE(name, nullptr);
        name->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(name->hasFocus());
        // The key goes to an edit box inside a page, and the page is a QvDialog itself. The checks
        // below are on the outer dialog, since closing just the page would leave an empty frame.
        QTest::keyClick(name, c.key);
        EXPECT_FALSE(dialog_->isVisible());
        EXPECT_EQ(dialog_->result(), c.result);
        EXPECT_EQ(ReadData(kSettings), c.settings);
        dialog_.reset();
    }
}

// The drive list's dates read as the interface language writes a date and
// a time.
TEST(QvPreferencesDriveListTest, TheLatestUploadIsShownInTheLanguagesForm) {
    // English keeps the text as it is. The other languages swap day and month and use 24 hours, so
    // 04:56 PM becomes 4 + 12 = 16:56, while 04:56 AM keeps its hour. Texts that are not a date
    // pass through unchanged.
    const struct {
        const char* text;
        const char* locale;
        const char* shown;
    } cases[] = {
        {"12/18/2026 04:56 AM", "en_US", "12/18/2026 04:56 AM"},
        {"12/18/2026 04:56 AM", "de_DE", "18.12.2026 04:56"},
        {"12/18/2026 04:56 PM", "de_DE", "18.12.2026 16:56"},
        {"12/18/2026 04:56 PM", "fr_FR", "18/12/2026 16:56"},
        {"unknown", "de_DE", "unknown"},
        {"err", "de_DE", "err"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DriveListDateText(c.text, c.locale), c.shown) << c.text << " " << c.locale;
}

// In German the drive list stays inside its frame, where the template puts it.
TEST_F(QvPreferencesTest, TheDriveListStaysInItsFrameInGerman) {
    // The language is chosen before Open because the page places its controls when it is created.
    // It holds for the whole process, so the end of the test sets English again.
    QvSystem::SetUiLocale("de_DE");
    Open();
    dialog_->Show();
    QApplication::processEvents();
    PreferencesTab& settings = Page(prefrules::kPageSettings);
    QWidget* list = settings.List(1120);
    QWidget* frame = settings.Control(1114);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(frame, nullptr);
    const QRect inside = frame->geometry();
    // The first check catches a list that reaches past any side of the frame. The second catches
    // one that still fits but has moved to the right.
    EXPECT_TRUE(inside.contains(list->geometry())) << "the list stands past its frame";
    EXPECT_LT(list->x() - inside.x(), 30) << "the list is shifted right in its frame";
    dialog_->Hide();
    QvSystem::SetUiLocale("en_US");
}

// Ctrl+Tab and Ctrl+Shift+Tab change the page from wherever the keyboard
// is, round past either end, as in a property sheet.
TEST_F(QvPreferencesTest, CtrlTabAndCtrlShiftTabChangeThePage) {
    Open();
    dialog_->Show();
    QApplication::setActiveWindow(dialog_.get());
    QApplication::processEvents();
    ASSERT_EQ(dialog_->CurrentTab(), 0);
    QWidget* name = Page(prefrules::kPageSettings).Control(1029);
    ASSERT_NE(name, nullptr);
    name->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(name->hasFocus());
    // The first key goes to the edit box to show that the shortcut works from inside a page. Later
    // keys go to whatever has the focus then, because the box's page is no longer the one on show.
    QTest::keyClick(name, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(dialog_->CurrentTab(), 1);
    EXPECT_EQ(PreferencesCurrentTab(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(dialog_->CurrentTab(), 2);
    // Shift+Tab arrives as Backtab from a keyboard; either goes back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                    Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialog_->CurrentTab(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab,
                    Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(dialog_->CurrentTab(), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab,
                    Qt::ControlModifier | Qt::ShiftModifier);
    // Going back from page 0 has to land near the end. The check is for more than 1, not for an
    // exact last index, and it also rules out a step forward to page 1.
    EXPECT_GT(dialog_->CurrentTab(), 1) << "no way round from the first page to the last";
    EXPECT_TRUE(dialog_->isVisible());
    dialog_->Hide();
}

// The page tells a change by the first 1,000 characters typed; what it
// writes is the whole list, never a list cut in the middle of a type.
// Tab in the file-types box moves the focus on, as in every other box of
// the dialog: it is never typed into the types, which OK would write.
TEST_F(QvPreferencesTest, TabLeavesTheFileTypesBoxUntouched) {
    Open();
    dialog_->Show();
    QApplication::setActiveWindow(dialog_.get());
    // The box can take the focus only while its page is on show, so the tab is selected before
    // setFocus.
    dialog_->SelectTab(3);
    QApplication::processEvents();
    QPlainTextEdit* types = Page(3).TextBox(1106);
    ASSERT_NE(types, nullptr);
    const QString before = types->toPlainText();
    types->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(types->hasFocus());
    QTest::keyClick(types, Qt::Key_Tab);
    // Both halves are needed: unchanged text alone would also result if the key were swallowed and
    // the focus stayed in the box.
    EXPECT_EQ(before, types->toPlainText());
    EXPECT_FALSE(types->hasFocus());
    dialog_->Hide();
}

TEST_F(QvPreferencesTest, LongFileTypesAreWrittenWhole) {
    std::string types = "tmp,bak";
    // Starting from 7 characters, the types 0 to 9 add 6 each, 10 to 99 add 7 each and 100 to 137
    // add 8 each: 7 + 60 + 630 + 304 = 1001. The two types added after the loop bring it to 1010
    // and lie wholly past the first 1,000.
    for (int i = 0; types.size() < 1000; ++i)
        types += ",type" + std::to_string(i);
    types += ",vmdk,iso";
    ASSERT_GT(types.size(), 1005u);
    Open();
    Page(3).TextBox(1106)->setPlainText(QString::fromStdString(types));
    dialog_->OnCommand(IDOK, kBnClicked);
    EXPECT_EQ(
        Replaced(kBefore, "excludefiletypes=\"tmp,bak\"", "excludefiletypes=\"" + types + "\""),
        ReadData(kSettings));
}

TEST_F(QvPreferencesTest, ApplyWithNothingChangedWritesNothingAndDisablesApply) {
    Open();
    // The button is enabled as soon as the dialog opens, though no page is marked; it is the Apply
    // itself that disables it.
    EXPECT_TRUE(dialog_->Control(kIdPrefApply)->isEnabled());
    dialog_->OnCommand(kIdPrefApply, kBnClicked);
    EXPECT_EQ(kBefore, ReadData(kSettings));
    EXPECT_FALSE(DataExists(kAside));
    EXPECT_FALSE(dialog_->Control(kIdPrefApply)->isEnabled());
}

TEST_F(QvPreferencesTest, TheSameValueTypedBackStaysMarkedButWritesNothing) {
    Open();
    Page(3).TextBox(1106)->setPlainText("tmp,bak,iso");
    // The first text marks the page, and typing the loaded value back does not take the mark away.
    // Apply therefore runs the write step, which compares again and finds nothing to store.
    Page(3).TextBox(1106)->setPlainText("tmp,bak");
    EXPECT_TRUE(dialog_->Changed(3));
    dialog_->OnCommand(kIdPrefApply, kBnClicked);
    EXPECT_EQ(kBefore, ReadData(kSettings));
}

TEST_F(QvPreferencesTest, TheDialogShowsTheLoadedSettings) {
    Open(Replaced(kBefore, kDoBackupTail,
                  " backup_schedule_type=\"once_per_day\" backup_schedule_detail=\"22\" "
                  "backup_schedule_end_hour=\"6\""));
    EXPECT_EQ("Quorvane Preferences", dialog_->windowTitle().toStdString());
    EXPECT_EQ(0, PreferencesCurrentTab());
    EXPECT_EQ(1, Page(2).Selection(1063));
    // The start hour 22 is position 22, but the end hour 6 is position 7, because "When done"
    // takes position 0 of the end list.
    EXPECT_EQ(22, Page(2).Selection(1082));
    EXPECT_EQ(7, Page(2).Selection(1085));
    EXPECT_EQ("10 pm", Page(2).EntryText(1082, 22));
    EXPECT_EQ("When done", Page(2).EntryText(1085, 0));
    EXPECT_FALSE(Page(2).Control(1082)->isHidden());
    // The throttle of 50 is shown as 5 on a slider that counts in tens, and the limit of 4000 MB
    // is position 9 of the size list.
    EXPECT_EQ(5, Page(1).Slider(1034)->value());
    EXPECT_EQ(9, Page(3).Selection(1084));
    // The thread list counts from one thread, so position 7 stands for 8 threads.
    EXPECT_EQ("8 (recommended)", Page(1).EntryText(1177, 7));
    EXPECT_EQ(17, Page(1).EntryCount(1177));
    EXPECT_EQ(7, Page(0).Selection(1090));
    EXPECT_EQ(
        "K\xC3\xBC"
        "che-PC",
        Page(0).ControlText(1029));
    EXPECT_EQ("*:\\windows\\", Page(3).List(1103)->topLevelItem(0)->text(0).toStdString());
    // Filling the controls on opening must not count as an edit; otherwise a plain OK would run
    // write steps for pages the user never touched.
    for (int page = 0; page < prefrules::kPageCount; ++page)
        EXPECT_FALSE(dialog_->Changed(page)) << page;
}

TEST_F(QvPreferencesTest, AFileThatSaysWhenFilesChangeShowsContinuouslyUnchanged) {
    Open(Replaced(kBefore, "\"continuously\"", "\"when_files_change\""));
    EXPECT_EQ(0, Page(2).Selection(1063));
    EXPECT_TRUE(Page(2).Control(1082)->isHidden());
    // The file's own word has no entry in the list and is shown as position 0. Choosing that entry
    // again must not mark the page, or Apply would replace the word with "continuously".
    Choose(2, 1063, 0);
    EXPECT_FALSE(dialog_->Changed(2));
}

TEST_F(QvPreferencesTest, ContinuouslyAfterOncePerDayWritesNoneForBothHours) {
    const std::string once =
        Replaced(kBefore, kDoBackupTail,
                 " backup_schedule_type=\"once_per_day\" backup_schedule_detail=\"22\" "
                 "backup_schedule_end_hour=\"6\"");
    Open(once);
    Choose(2, 1063, 0);
    EXPECT_TRUE(Page(2).Control(1082)->isHidden());
    dialog_->OnCommand(kIdPrefApply, kBnClicked);
    // The starting file differs from kBefore only in the three schedule attributes, so writing
    // "continuously" and "none" twice gives back kBefore exactly. The loaded record still holds
    // the hours 22 and 6, as the next lines check.
    EXPECT_EQ(kBefore, ReadData(kSettings));
    EXPECT_EQ(22, QvInfoManager::GetSettings().backupStartHour);
    EXPECT_EQ(6, QvInfoManager::GetSettings().backupEndHour);
}

TEST_F(QvPreferencesTest, AThrottleOf55ShowsFiveAndReleasingThereWrites50) {
    Open(Replaced(kBefore, "net_throttle=\"50\"", "net_throttle=\"55\""));
    EXPECT_EQ(5, Page(1).Slider(1034)->value());
    // 55 is shown as 5, and releasing there stands for 5 * 10 = 50. That differs from the loaded
    // 55, so the page is marked although the thumb never moved. The result equals kBefore, whose
    // throttle is 50.
    Page(1).OnCommand(1034, kSliderReleased);
    EXPECT_TRUE(dialog_->Changed(1));
    dialog_->OnCommand(kIdPrefApply, kBnClicked);
    EXPECT_EQ(kBefore, ReadData(kSettings));
}

TEST_F(QvPreferencesTest, TurningTheThrottleOffAgainPicksOneThread) {
    Open(Replaced(kBefore, "net_auto_throttle=\"false\"", "net_auto_throttle=\"true\""));
    EXPECT_FALSE(Page(1).Control(1177)->isEnabled());
    EXPECT_FALSE(Page(1).Control(1162)->isHidden());
    // While throttling is automatic the thread list is disabled. Clearing the box enables it and
    // selects position 0, one thread.
    Click(1, 1001, false);
    EXPECT_TRUE(Page(1).Control(1177)->isEnabled());
    EXPECT_EQ(0, Page(1).Selection(1177));
    EXPECT_TRUE(dialog_->Changed(1));
}

// ---- the Exclusions page's folders -------------------------------------------------------------

TEST_F(QvPreferencesTest, AnAddedFolderShowsForEveryDriveAndIsWrittenInLowerCase) {
    // The folder browser accepts only an existing folder, and writing a file into it creates it.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Temp\\Caf\xC3\xA9\\keep.txt", "x"));
    Open();
    script_.Answer("folder", sandbox_.HostPath("C:\\Temp\\Caf\xC3\xA9"));
    Page(3).OnCommand(1096, kBnClicked);
    ASSERT_EQ(1u, script_.Asked().size());
    EXPECT_EQ(prefrules::PickFolderTitle(1), script_.Asked()[0].caption);
    QTreeWidget* list = Page(3).List(1103);
    ASSERT_EQ(2, list->topLevelItemCount());
    // The picked path is lowered and shown with * for its drive. It stands in row 0 because
    // "c:\temp" sorts before "c:\windows", so the list was sorted again after the addition.
    EXPECT_EQ("*:\\temp\\caf\xC3\xA9\\", list->topLevelItem(0)->text(0).toStdString());
    dialog_->OnCommand(kIdPrefApply, kBnClicked);
    const std::string after = ReadData(kSettings);
    EXPECT_NE(std::string::npos,
              after.find("<qvdirfilter dir=\"c:\\temp\\caf\xC3\xA9\\\" whichfiles=\"none\" />"))
        << after;
    // Everything before the do_backup element has to stay as it was; the new filter line belongs
    // inside that element.
    EXPECT_EQ(kBefore.substr(0, kBefore.find("<do_backup")),
              after.substr(0, after.find("<do_backup")));
    // The totals are counted again.
    EXPECT_TRUE(DataExists("updatestats_now_flag.txt"));
}

TEST_F(QvPreferencesTest, APickedFolderThatIsGoneChangesNothing) {
    Open();
    // This folder was never created, so the browser's answer is turned down and the single folder
    // of kBefore remains.
    script_.Answer("folder", sandbox_.HostPath("C:\\Gone"));
    Page(3).OnCommand(1096, kBnClicked);
    EXPECT_EQ(1, Page(3).List(1103)->topLevelItemCount());
    EXPECT_FALSE(dialog_->Changed(3));
}

TEST_F(QvPreferencesTest, MandatoryFoldersStayUnlessCtrlDeletesAProgramFolder) {
    // The rules skip the first character of a path and compare the rest, so ":\windows\" matches
    // "c:\windows\" and would match that folder on another drive as well.
    ASSERT_TRUE(WriteData(
        "qvexcluderules_mandatory.xml",
        "<contents>\n"
        "<excludefname_rule plat=\"win\" osVers=\"*\" skipFirstCharThenStartsWith=\":\\windows\\\" "
        "contains_1=\"*\" contains_2=\"*\" doesNotContain=\"*\" endsWith=\"*\" "
        "hasFileExtension=\"*\" />\n"
        "<excludefname_rule plat=\"win\" osVers=\"*\" skipFirstCharThenStartsWith=\":\\program "
        "files\\\" "
        "contains_1=\"*\" contains_2=\"*\" doesNotContain=\"*\" endsWith=\"*\" "
        "hasFileExtension=\"*\" />\n"
        "</contents>\n"));
    Open(Replaced(kBefore, "<qvdirfilter dir=\"c:\\windows\\\" whichfiles=\"none\" />\n",
                  "<qvdirfilter dir=\"c:\\windows\\\" whichfiles=\"none\" />\n"
                  "<qvdirfilter dir=\"c:\\program files\\\" whichfiles=\"none\" />\n"
                  "<qvdirfilter dir=\"c:\\temp\\\" whichfiles=\"none\" />\n"));
    PreferencesTab& page = Page(3);
    // The order matters: the program folder is first refused without a key and then deleted with
    // Ctrl, so it has to be there still for its second row.
    const struct {
        const char* folder;
        Qt::KeyboardModifiers modifiers;
        bool deleted;
    } cases[] = {{"c:\\windows\\", Qt::NoModifier, false},
                 {"c:\\windows\\", Qt::ControlModifier, false},
                 {"c:\\program files\\", Qt::NoModifier, false},
                 {"c:\\program files\\", Qt::ControlModifier, true},
                 {"c:\\temp\\", Qt::NoModifier, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const size_t asked = script_.Asked().size();
        auto& folders = page.WorkingFolders();
        // The row is looked up in each round, because every deletion moves the later folders up.
        // An entry's index in the working copy is also its row in the list.
        const int row =
            static_cast<int>(std::find(folders.begin(), folders.end(), c.folder) - folders.begin());
        ASSERT_LT(row, static_cast<int>(folders.size()));
        page.SelectFolderRow(row);
        page.SetModifiersForTesting(c.modifiers);
        page.OnCommand(1118, kBnClicked);
        // folders refers to the page's own list, so the deletion made by the command is visible
        // here.
        const bool gone = std::find(folders.begin(), folders.end(), c.folder) == folders.end();
        EXPECT_EQ(c.deleted, gone);
        // A deletion asks nothing, while a refusal adds one box that names the folder. The count
        // is taken relative to the round's start because the script is shared by all rounds.
        EXPECT_EQ(c.deleted ? asked : asked + 1, script_.Asked().size());
        if (!c.deleted) {
            EXPECT_NE(std::string::npos, script_.Asked().back().text.find(c.folder));
        }
    }
    // Of the three excluded folders two were deleted, and the Windows folder is left.
    EXPECT_EQ(1, page.List(1103)->topLevelItemCount());
}

// Rules that could not be read may protect the folder: it stays, and the
// user hears that it could not be deleted.
TEST_F(QvPreferencesTest, AFolderStaysWhenTheMandatoryRulesCannotBeRead) {
    ASSERT_TRUE(WriteData("qvexcluderules_mandatory.xml",
                          "<contents>\n<excludefname_rule plat=\"win\" osVers=\"*\" "
                          "skipFirstCharThenStartsWith=\":\\windows\\\" contains_1=\"*\" "
                          "contains_2=\"*\" doesNotContain=\"*\" endsWith=\"*\" "
                          "hasFileExtension=\"*\" />\n</contents>\n"));
    Open();
    PreferencesTab& page = Page(3);
    auto& folders = page.WorkingFolders();
    const int row = static_cast<int>(std::find(folders.begin(), folders.end(), "c:\\windows\\") -
                                     folders.begin());
    ASSERT_LT(row, static_cast<int>(folders.size()));
    const size_t asked = script_.Asked().size();
    {
        QvFaultyFileSystem refused;
        // The refusal can begin after the dialog is open, since the rule file is read when a
        // folder is deleted. It ends with the block.
        refused.FailOpens(1000000, 23, "qvexcluderules_mandatory.xml");
        page.SelectFolderRow(row);
        page.SetModifiersForTesting(Qt::NoModifier);
        page.OnCommand(1118, kBnClicked);
    }
    EXPECT_NE(folders.end(), std::find(folders.begin(), folders.end(), "c:\\windows\\"));
    ASSERT_EQ(asked + 1, script_.Asked().size());
    EXPECT_EQ(InterfaceText("error_general"), script_.Asked().back().text);
}

// ---- the Settings page's drives -----------------------------------------------------------------

TEST_F(QvPreferencesTest, AnEmptyDriveSpringsBackUnlessAltIsHeld) {
    qvhost::QvDrive drive;
    drive.letter = 'E';
    sandbox_.AddDrive(drive);
    // A drive checked gets an identity, which names this computer.
    ASSERT_TRUE(WriteInstall("qvinstall.xml", "<contents hguid=\"0123456789abcdef01234567\" />\n"));
    // Install information cached earlier in the process would hide the file just written, so the
    // cache is emptied first.
    QvUiUtil::FreeCachedInstallInfo();
    Open();
    PreferencesTab& page = Page(0);
    QTreeWidget* list = page.List(1120);
    int row = -1;
    // The row is found by the path in column 1, not assumed, because the drive list can be sorted.
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        if (list->topLevelItem(r)->text(1).toStdString() == "E:\\")
            row = r;
    }
    ASSERT_GE(row, 0);
    EXPECT_EQ("Empty", list->topLevelItem(row)->text(2).toStdString());
    // This acts like a click on the box: the page checks the drive, finds it empty, takes the
    // check back and shows a box. A choice taken back leaves the page unmarked.
    page.SetDriveRowChecked(row, true);
    EXPECT_FALSE(page.DriveRowChecked(row));
    ASSERT_EQ(1u, script_.Asked().size());
    EXPECT_EQ("An empty drive cannot be selected for backup.", script_.Asked()[0].text);
    EXPECT_FALSE(dialog_->Changed(0));
    page.SetModifiersForTesting(Qt::AltModifier);
    page.SetDriveRowChecked(row, true);
    EXPECT_TRUE(page.DriveRowChecked(row));
    EXPECT_TRUE(dialog_->Changed(0));
}

TEST_F(QvPreferencesTest, TheLastCheckedDriveSpringsBackEvenWithCtrl) {
    qvhost::QvDrive drive;
    drive.letter = 'E';
    sandbox_.AddDrive(drive);
    // A drive checked gets an identity, which names this computer.
    ASSERT_TRUE(WriteInstall("qvinstall.xml", "<contents hguid=\"0123456789abcdef01234567\" />\n"));
    QvUiUtil::FreeCachedInstallInfo();
    // One file is enough to make the drive count as not empty, so checking it asks nothing.
    ASSERT_TRUE(sandbox_.WriteFile("E:\\Docs\\letter.txt", "a letter\n"));
    Open();
    PreferencesTab& page = Page(0);
    QTreeWidget* list = page.List(1120);
    int row = -1;
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        if (list->topLevelItem(r)->text(1).toStdString() == "E:\\")
            row = r;
    }
    ASSERT_GE(row, 0);
    // The settings name no drives, so nothing is checked at first. This makes E: the only checked
    // drive once it is chosen.
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        ASSERT_FALSE(page.DriveRowChecked(r)) << r;
    // The user checks E:, then unchecks it again: the only checked drive.
    page.SetDriveRowChecked(row, true);
    ASSERT_TRUE(page.DriveRowChecked(row));
    EXPECT_TRUE(dialog_->Changed(0));
    EXPECT_TRUE(script_.Asked().empty());
    // Ctrl is held to show that a key that can override other refusals does not override this one.
    page.SetModifiersForTesting(Qt::ControlModifier);
    page.SetDriveRowChecked(row, false);
    EXPECT_TRUE(page.DriveRowChecked(row));
    ASSERT_FALSE(script_.Asked().empty());
    EXPECT_EQ("messagebox", script_.Asked().back().kind);
    EXPECT_EQ("At least one hard drive must stay selected for backup.",
              script_.Asked().back().text);
}

// The drives chosen on the Settings page, when the settings file cannot take
// them: the user is told, the choice stays to apply, and nothing claims the
// drive is backed up; once the file can be written, Apply stores it.
TEST_F(QvPreferencesTest, ADriveChoiceThatCannotBeWrittenSaysSoAndStaysToApply) {
    const std::string hguid = "0123456789abcdef01234567";
    const std::string guidC = "v00cc1b2c3d4e5f6a7b8c9d0e1f2";
    const std::string guidE = "v00ee1b2c3d4e5f6a7b8c9d0e1f2";
    qvhost::QvDrive drive;
    drive.letter = 'E';
    sandbox_.AddDrive(drive);
    ASSERT_TRUE(sandbox_.WriteFile("E:\\Docs\\letter.txt", "a letter\n"));
    ASSERT_TRUE(WriteInstall("qvinstall.xml", "<contents hguid=\"" + hguid + "\" />\n"));
    QvUiUtil::FreeCachedInstallInfo();
    QvInfoManager::FreeCachedHguid();
    // Both drives get known identities before the dialog opens, so the ids in the file written
    // later are known and can be compared byte for byte.
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("C:\\", guidC.c_str(), hguid.c_str(),
                                                               nullptr));
    ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", guidE.c_str(), hguid.c_str(),
                                                               nullptr));
    const std::string drivesC =
        "<mountpoints mountpoints_to_watch=\"C:\\\" />\n<hard_drives_to_backup>\n"
        "    <qvvolume qvVolumeGuid=\"" +
        guidC +
        "\" mountPointPath=\"C:\\\" />\n"
        "</hard_drives_to_backup>\n";
    // C: is already chosen in the file, so adding E: tests that the existing entry survives the
    // write.
    const std::string before = Replaced(kBefore, "<do_backup ", drivesC + "<do_backup ");
    Open(before);
    PreferencesTab& page = Page(0);
    QTreeWidget* list = page.List(1120);
    int rowE = -1;
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        if (list->topLevelItem(r)->text(1).toStdString() == "E:\\")
            rowE = r;
    }
    ASSERT_GE(rowE, 0);
    ASSERT_FALSE(page.DriveRowChecked(rowE));
    page.SetDriveRowChecked(rowE, true);
    ASSERT_TRUE(page.DriveRowChecked(rowE));
    ASSERT_TRUE(dialog_->Changed(0));
    ASSERT_TRUE(script_.Asked().empty());
    {
        UnwritableSettings unwritable;
        dialog_->OnCommand(kIdPrefApply, kBnClicked);
        EXPECT_EQ(before, ReadData(kSettings));
        ASSERT_EQ(1u, script_.Asked().size());
        EXPECT_EQ("messagebox", script_.Asked()[0].kind);
        EXPECT_NE(std::string::npos, script_.Asked()[0].text.find("could not be saved"))
            << script_.Asked()[0].text;
        EXPECT_TRUE(dialog_->Control(kIdPrefApply)->isEnabled());
        EXPECT_TRUE(dialog_->Changed(0));
        // The page keeps the user's choice, but the loaded settings still list one drive, C:. A
        // count of 2 here would treat E: as backed up although the file does not say so.
        EXPECT_TRUE(page.DriveRowChecked(rowE));
        EXPECT_EQ(1, QvInfoManager::GetSettings().selectedVolumes.GetCount());
        // OK with the write still failing keeps the dialog open.
        dialog_->OnCommand(IDOK, kBnClicked);
        EXPECT_NE(-1, PreferencesCurrentTab());
        EXPECT_EQ(2u, script_.Asked().size());
        EXPECT_EQ(before, ReadData(kSettings));
    }
    // The choice is not made again. The expected text has both drives in the list of mount points,
    // separated by a comma, and one qvvolume entry for each.
    dialog_->OnCommand(kIdPrefApply, kBnClicked);
    EXPECT_EQ(
        Replaced(before, drivesC,
                 "<mountpoints mountpoints_to_watch=\"C:\\,E:\\\" />\n<hard_drives_to_backup>\n"
                 "    <qvvolume qvVolumeGuid=\"" +
                     guidC +
                     "\" mountPointPath=\"C:\\\" />\n"
                     "    <qvvolume qvVolumeGuid=\"" +
                     guidE +
                     "\" mountPointPath=\"E:\\\" />\n"
                     "</hard_drives_to_backup>\n"),
        ReadData(kSettings));
    EXPECT_FALSE(dialog_->Control(kIdPrefApply)->isEnabled());
    EXPECT_FALSE(dialog_->Changed(0));
    EXPECT_EQ(2u, script_.Asked().size());
}

// ---- the Performance page's blocked Wi-Fi networks -----------------------------------------

class QvBlockedNetworksTest : public QvPreferencesTest {
protected:
    QvBlockedNetworksTest() {
        // Two networks in range, the computer on the metered one, which is
        // to be blocked.
        std::ofstream(sandbox_.Root() + "/wireless.json") << R"({"interfaces": [
            {"guid": "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", "connected": true, "profile": "MeteredPhone",
             "connected_bssid": "66-77-88-99-aa-bb", "scan": "complete",
             "access_points": [{"ssid": "Home", "bssid": "00-11-22-33-44-55", "quality": 100},
                               {"ssid": "MeteredPhone", "bssid": "66-77-88-99-aa-bb", "quality": 80}]}]})";
    }
    // Reads what the page shows. Kept below reads what the settings manager holds, and tests
    // compare both, because a failed write must leave neither of them changed.
    std::vector<std::string> Shown() {
        std::vector<std::string> names;
        QTreeWidget* list = Page(1).List(1193);
        for (int r = 0; r < list->topLevelItemCount(); ++r)
            names.push_back(list->topLevelItem(r)->text(0).toStdString());
        return names;
    }
    std::vector<std::string> Kept() {
        QvStringVector names;
        QvStringVector addresses;
        QvInfoManager::GetBlockedNetworkLists(&names, &addresses);
        std::vector<std::string> kept;
        for (int32_t i = 0; i < names.GetCount(); ++i)
            kept.push_back(names.GetAt(i)->GetCStr());
        return kept;
    }
    // Add on the page, and in its dialog the network once the scan lists
    // it, then the dialog's Add button.
    void AddNetwork(const std::string& name) {
        // The Add command runs a modal dialog and returns only when that closes, so the choice in
        // it is made from a timer that fires in the dialog's event loop. The locals used by the
        // timer outlive it, as it is stopped before they go.
        QTimer answer;
        QElapsedTimer waited;
        waited.start();
        bool picked = false;
        QObject::connect(&answer, &QTimer::timeout, [&] {
            // Early firings find no dialog, no list or no matching item yet and simply wait for
            // the next one.
            auto* modal = dynamic_cast<QvDialog*>(QApplication::activeModalWidget());
            if (modal == nullptr || picked)
                return;
            if (waited.elapsed() > 60000) {  // a stop for a scan that never lists it, not a measure
                ADD_FAILURE() << "the Add dialog never listed " << name;
                modal->EndDialog(IDCANCEL);
                return;
            }
            auto* list = modal->findChild<QTreeWidget*>();
            if (list == nullptr)
                return;
            const QList<QTreeWidgetItem*> found =
                list->findItems(QString::fromStdString(name), Qt::MatchExactly);
            if (found.isEmpty())
                return;
            // Set before the click, because the click can lead to a further box whose event loop
            // lets the timer fire again.
            picked = true;
            list->setCurrentItem(found[0]);
            qobject_cast<QPushButton*>(modal->Control(IDOK))->click();
        });
        answer.start(10);
        Page(1).OnCommand(1194, kBnClicked);
        answer.stop();
        EXPECT_TRUE(picked);
    }
};

TEST_F(QvBlockedNetworksTest, ANetworkThatCannotBeBlockedIsNotShownBlockedAndSaysSo) {
    Open();
    {
        UnwritableSettings unwritable;
        // Blocked networks are written as soon as they are added, not on Apply, so the failure has
        // to show here.
        AddNetwork("MeteredPhone");
        EXPECT_EQ(kBefore, ReadData(kSettings));
        EXPECT_TRUE(Shown().empty());
        EXPECT_TRUE(Kept().empty());
        ASSERT_EQ(1u, script_.Asked().size());
        EXPECT_NE(std::string::npos, script_.Asked()[0].text.find("could not be saved"))
            << script_.Asked()[0].text;
    }
    // The same network is added again with the file writable. It now appears on the page, in the
    // kept list and in the file, and the count of questions stays at 1.
    AddNetwork("MeteredPhone");
    EXPECT_EQ(std::vector<std::string>{"MeteredPhone"}, Shown());
    EXPECT_EQ(std::vector<std::string>{"MeteredPhone"}, Kept());
    EXPECT_NE(std::string::npos, ReadData(kSettings).find("blocked_network_name=\"MeteredPhone\""));
    EXPECT_EQ(1u, script_.Asked().size());
}

// A network in range whose removal cannot be written stays blocked, and no
// backup starts over it; the removal that is written starts one.
TEST_F(QvBlockedNetworksTest, ARemovalThatCannotBeWrittenKeepsTheNetworkBlockedAndStartsNoBackup) {
    const std::string blocked =
        Replaced(kBefore, "<do_backup ",
                 "<network_block_list>\n    <qvblocked_network blocked_network_mac_addr=\"---\" "
                 "blocked_network_name=\"MeteredPhone\" />\n</network_block_list>\n\n<do_backup ");
    Open(blocked);
    ASSERT_EQ(std::vector<std::string>{"MeteredPhone"}, Shown());
    QTreeWidget* list = Page(1).List(1193);
    {
        UnwritableSettings unwritable;
        // The removal works on the current row, so the row is selected first. It is selected again
        // before the second try, since that one must not depend on what the failed try left
        // selected.
        list->setCurrentItem(list->topLevelItem(0));
        Page(1).OnCommand(1195, kBnClicked);
        EXPECT_EQ(blocked, ReadData(kSettings));
        EXPECT_EQ(std::vector<std::string>{"MeteredPhone"}, Shown());
        EXPECT_EQ(std::vector<std::string>{"MeteredPhone"}, Kept());
        EXPECT_FALSE(DataExists("backup_now_flag.txt"));
        ASSERT_EQ(1u, script_.Asked().size());
        EXPECT_NE(std::string::npos, script_.Asked()[0].text.find("could not be saved"))
            << script_.Asked()[0].text;
    }
    list->setCurrentItem(list->topLevelItem(0));
    Page(1).OnCommand(1195, kBnClicked);
    EXPECT_TRUE(Shown().empty());
    EXPECT_TRUE(Kept().empty());
    // Removing the last network leaves an empty list element in the file rather than taking the
    // element out.
    EXPECT_NE(std::string::npos,
              ReadData(kSettings).find("<network_block_list>\n</network_block_list>"));
    // This flag file asks for a backup. It was absent after the failed removal and appears only
    // once the network is really free.
    EXPECT_TRUE(DataExists("backup_now_flag.txt"));
    EXPECT_EQ(1u, script_.Asked().size());
}

// ---- goldens
// -------------------------------------------------------------------------------------

class QvPreferencesGoldenTest : public QvPreferencesTest,
                                public ::testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(QvPreferencesGoldenTest, EveryPage) {
    const auto [page, dark] = GetParam();
    // The report files are written before the dialog is created, so that the pages which show them
    // find the same content in every run.
    ASSERT_TRUE(WriteData("qvreports\\qvlist_skipped_files.txt",
                          "C:\\Users\\ann\\locked.pst (in use)\r\n"));
    // 700 MB of documents, 5,120 MB of pictures, 1,024 MB of music, 200 KB of archives.
    ASSERT_TRUE(
        WriteData("qvscanners\\filestats.xml",
                  "<contents>\n<filestats docstotbytes=\"734003200\" picttotbytes=\"5368709120\" "
                  "musictotbytes=\"1073741824\" zipstotbytes=\"204800\" />\n</contents>\n"));
    Open(kBefore, dark);
    dialog_->show();
    dialog_->SelectTab(page);
    // Events are pumped so that the newly selected page is laid out and painted before the window
    // is grabbed.
    Pump();
    // Indexed by page, so the order has to follow the tabs. Page 3 in the dark look, for example,
    // is compared with "preferences_exclusions_dark".
    static const char* const kNames[] = {"settings", "performance",     "schedule", "exclusions",
                                         "security", "scheduled_files", "reports",  "event_log"};
    QvExpectGolden(QvGrabWindow(dialog_.get()), QV_GOLDENS_DIR,
                   std::string("preferences_") + kNames[page] + (dark ? "_dark" : "_light"));
}

INSTANTIATE_TEST_SUITE_P(Pages, QvPreferencesGoldenTest,
                         ::testing::Combine(::testing::Range(0, prefrules::kPageCount),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             // The test framework allows only letters, digits and underscores in
                             // these names, and each has to be unique; page 3 in the dark look
                             // becomes "Page3Dark".
                             return "Page" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "Dark" : "Light");
                         });

}  // namespace
