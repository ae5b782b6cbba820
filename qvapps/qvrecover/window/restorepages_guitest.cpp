// The restore client's sign-in pages, progress page and panels, log viewer
// and settings dialog offscreen: their pictures at each DPI, the settings
// pages' edge cases, the viewer's order and views, the panels' states, and
// the cancel and quit prompts that stop waiting for a restore that does
// not stop.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "app/qvrecoverapp_rules.h"
#include "app/restorepages_rules.h"
#include "controls/qvanswerscript.h"
#include "logviewer.h"
#include "newwizdialog.h"
#include "progresspage.h"
#include "qvfaultyfilesystem.h"
#include "qvrecoverwindows.h"
#include "qvwaituntil.h"
#include "recoverlists.h"
#include "recoverwizard_test_support.h"
#include "restapipp_test_support.h"
#include "restore_processor/restoreprocessormaps.h"
#include "selectfilespage.h"
#include "settingsdialog.h"
#include "signinpages.h"
#include "testing/qvguitest.h"
#include "texts/uilanguage.h"
#include "texts/uistringtable.h"
#include "utils/stringutils.h"
#include "wizardpages.h"
#include "wizardprompts.h"

namespace {

using restapipp::RestapiSandbox;
using restapipp::RestoreProcessor;
using restapipp::RestoreProcessorMaps;

// Every restore made in these tests carries this one id, so tests that hold two restores tell them
// apart by the restore id, as with "R11" and "R12".
constexpr char kHguid[] = "HG0123456789abcdefabcdef";

// Shared base of the suites below. The window state, the sign-in state and replies, the text table
// and the installed answer script outlive a single test, so SetUp resets or installs them and
// TearDown puts them back. A test queues its answers in script_ before the action that asks, then
// reads what was asked from Asked().
class RestorePagesFixture : public ::testing::Test {
protected:
    // Runs once for each suite derived from this fixture, before its first test, because Qt needs
    // an application object before the first widget is made.
    static void SetUpTestSuite() { QvGuiTestApplication(); }
    // If the reset fails, the assertion leaves SetUp before the script is installed and googletest
    // skips the test body. TearDown still runs then, with previousScript_ at null.
    void SetUp() override {
        ASSERT_TRUE(ResetRecoverWindowState());
        previousScript_ = QvInstallAnswerScript(&script_);
    }
    void TearDown() override {
        // The installed script is a member of this fixture, so the earlier one has to go back
        // before the object is destroyed. Otherwise the next question would be put to a dead
        // script.
        QvInstallAnswerScript(previousScript_);
        ResetSignInState();
        ClearSignInReplies();
        // Some tests switch the interface language. The text table is shared by the whole process,
        // so it is emptied here to keep their texts out of the next test.
        UiStringTable::Instance().Clear();
    }
    static void Pump() {
        // Handling one event can post others, such as layout and paint requests, so one pass may
        // not be enough. The fixed number of rounds also means that a repeating timer cannot keep
        // the loop going. Timers that are due fire in here too, so a panel may already have ticked
        // when Pump returns.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    // The registry of a fresh process with its three maps loaded.
    static RestoreProcessorMaps& LoadedRegistry() {
        RestoreProcessorMaps& maps = RestoreProcessorMaps::GetInstance();
        // One step loads one map. The steps run on each call, also when a test only wants to look
        // a restore up again, and the tests count on their restores still being there after such
        // repeated calls.
        for (int step = 0; step < 3; ++step)
            maps.LoadStep();
        return maps;
    }
    // An active restore downloading its files: 10 files of 1,000,000 bytes
    // selected, the bytes of 4 downloaded.
    static RestoreProcessor* DownloadingRestore(const std::string& restoreId,
                                                double selectedBytes = 1e6,
                                                double downloadedBytes = 4e5) {
        // The restore is made in the active map and the caller gets a plain pointer that no test
        // deletes. With the default arguments the counters describe a download at 400,000 of
        // 1,000,000 bytes. Passing 0 and 0 gives a restore with nothing selected.
        RestoreProcessor* restore = LoadedRegistry().active.CreateRestore(nullptr, kHguid);
        // The restore id comes with the reply to the candidate list action, so that action is
        // started first and the reply is applied to it below.
        restore->UpdateAction(restapipp::kRestoreActionCreateCandidateList,
                              restapipp::kRestoreStateActive, nullptr);
        restapipp::ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList reply;
        reply.restoreId = restoreId;
        // A non-fatal check, because the ASSERT macros return without a value and cannot be used
        // in a function that returns a pointer.
        EXPECT_TRUE(restore->SetAssignRestoreIdCreateCandidateListResponse(reply));
        // Written straight into the field, which puts the restore at the download stage without
        // going through the steps in between.
        restore->currentAction = restapipp::kRestoreActionDownloadFiles;
        // The stored form has its comma after the month. The panel shows the same moment as "Feb
        // 29, 2024 - 12:34 PM", which the panel test below relies on.
        restore->createdTimeText = "Feb, 29 2024 - 12:34 PM";
        restore->sessionInfo.email = "ann@example.com";
        restore->progressInfo.files.SetValue(restapipp::kCounterSelected, 10);
        restore->progressInfo.files.SetValue(restapipp::kCounterRemaining, 6);
        restore->progressInfo.bytes.SetValue(restapipp::kCounterSelected, selectedBytes);
        restore->progressInfo.bytes.SetValue(restapipp::kCounterDownloaded, downloadedBytes);
        // Derived from the two arguments so that the three byte counters agree: 1,000,000 selected
        // less 400,000 downloaded leaves 600,000.
        restore->progressInfo.bytes.SetValue(restapipp::kCounterRemaining,
                                             selectedBytes - downloadedBytes);
        {
            // The configuration is changed under its lock, and the block ends the lock before the
            // restore is handed to the test.
            auto lock = restore->restoreConfig.Lock();
            restore->restoreConfig.SetDestinationType(restapipp::kDestinationFolder);
            restore->restoreConfig.SetDestinationFolder("C:\\Restored");
        }
        return restore;
    }

    RestapiSandbox sandbox_;
    QvAnswerScript script_;
    QvAnswerScript* previousScript_ = nullptr;
};

using Wizard = RecoverTestWizard;

// ---------------------------------------------------------------- goldens

// While alive, the timer events of a window never reach it: a test that
// sends its ticks by hand is then the only one that ticks, however long the
// machine takes between them.
class TimersHeldBack : public QObject {
public:
    // Keeps a plain pointer to a window it does not own. The window has to outlive this object,
    // since the destructor calls into it, so tests declare the guard after the wizard.
    explicit TimersHeldBack(QObject* window) : window_(window) {
        window_->installEventFilter(this);
    }
    ~TimersHeldBack() override { window_->removeEventFilter(this); }
    // The timer events kept from the window.
    int HeldBack() const { return heldBack_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Just the timer events sent to the window itself are swallowed; other events pass. The
        // ticks that tests queue with QTimer::singleShot and the window as context still run,
        // because Qt does not deliver those to the context object as timer events.
        if (watched != window_ || event->type() != QEvent::Timer)
            return false;
        ++heldBack_;
        return true;
    }

private:
    QObject* window_;
    int heldBack_ = 0;
};

class RestorePagesGoldenTest : public RestorePagesFixture {};

// The sign-in page itself is the frame's golden (wizard_frame_light, _dark).
TEST_F(RestorePagesGoldenTest, TwoFactorPage) {
    Wizard wizard(false);
    GetSignInState().email = "ann@example.com";
    // The challenge is set before the page becomes active, so that the page is already in its SMS
    // form when the picture is taken.
    GetSignInReplies().presentCredentials.challengeType = restapipp::kChallengeSms;
    ASSERT_TRUE(wizard.frame.SetActivePageById(kPageTwoFactor));
    // The grab has to wait for layout and painting, which happen in the event loop.
    Pump();
    QvExpectGolden(QvGrabWindow(&wizard.frame), QV_GOLDENS_DIR, "twofactor_page_sms");
}

TEST_F(RestorePagesGoldenTest, ProgressPageWithARunningRestoreAndItsDetails) {
    // The restore is put in the registry before the wizard exists, so the progress page finds it
    // when it opens and builds one panel for it.
    DownloadingRestore("R1");
    Wizard wizard(false);
    ASSERT_TRUE(wizard.frame.SetActivePageById(kPageProgress));
    wizard.frame.UpdateButtons();
    Pump();
    ASSERT_EQ(wizard.progress.PanelCount(), 1u);
    // Follows the details link by calling its handler, which unfolds the details so that one
    // picture covers both the panel and its lower part.
    wizard.progress.Panel(0)->OnLink(kIdPanelDetails);
    Pump();
    QvExpectGolden(QvGrabWindow(&wizard.frame), QV_GOLDENS_DIR, "progress_page");
}

TEST_F(RestorePagesGoldenTest, LogViewerAndSettingsPages) {
    RestoreProcessor* restore = DownloadingRestore("R2");
    // The restore keeps its log path as a wide string while the sandbox takes UTF-8, hence the
    // conversion. The log has to exist before the viewer opens, or the picture would show an empty
    // list.
    ASSERT_TRUE(sandbox_.Write(
        restapipp::StringUtils::WideToUtf8(restore->restoreLogPath),
        "20240229123456 0000004242 - INFO: started\n20240229123457 0000004242 - INFO: done\n"));
    // The second argument picks the view: 0 is the restore log, 1 the list of skipped files, and
    // 2, reached from the menu in a test below, their detailed information.
    ViewLogDlg viewer(restore, 0);
    viewer.Show();
    Pump();
    QvExpectGolden(QvGrabWindow(&viewer), QV_GOLDENS_DIR, "log_viewer");
    // A fresh configuration, so the pictures show the settings at their defaults.
    restapipp::ConfigManager config;
    SettingsDlg settings(&config);
    settings.Show();
    Pump();
    QvExpectGolden(QvGrabWindow(&settings), QV_GOLDENS_DIR, "settings_restore_page");
    // Pages are counted from 0 in the order Restore, Log, Tracing.
    settings.ShowPage(1);
    Pump();
    QvExpectGolden(QvGrabWindow(&settings), QV_GOLDENS_DIR, "settings_log_page");
}

// ---------------------------------------------------------------- sign-in

class SignInPageTest : public RestorePagesFixture {};

TEST_F(SignInPageTest, NextWithoutAnEmailAsksForItAndStays) {
    Wizard wizard(false);
    // Queued before the command, because the message box is asked while the command is being
    // handled and the script has to answer it there.
    script_.Answer("messagebox", "1");
    wizard.frame.SendCommand(kIdNext, kBnClicked);
    Pump();
    EXPECT_EQ(wizard.frame.ActivePage()->pageId, kPageSignIn);
    ASSERT_EQ(script_.Asked().size(), 1u);
    EXPECT_EQ(script_.Asked()[0].text, "Enter email to continue");
    // The step is still the one that asks for the email. The texts test at the end sets 102 to get
    // the password form of the same page.
    EXPECT_EQ(GetSignInState().step, 101);
}

TEST_F(SignInPageTest, TheSettingsFilesLoginFillsTheEmail) {
    // Written before the wizard is built. The email is checked right after construction, with no
    // events processed in between, so the page has to read this file while it is being made.
    ASSERT_TRUE(sandbox_.Write(std::string(RestapiSandbox::kDataFolder) + "\\qvinfo.xml",
                               "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
                               "<qvlogin qvlogin=\"ann@example.com\" />\n</contents>\n"));
    Wizard wizard(false);
    EXPECT_EQ(wizard.signIn.ControlText(kIdSignInEmail), "ann@example.com");
}

TEST_F(SignInPageTest, AnActiveRestoreWithoutASessionWarnsOnce) {
    RestoreProcessor* restore = DownloadingRestore("R3");
    // A user other than the helper's default, so the message can be seen to name the user of this
    // restore.
    restore->sessionInfo.email = "bob@example.com";
    restore->sessionInfo.token.Set("", false);
    RestoreProcessorMaps::registryLoaded = true;
    Wizard wizard(false);
    script_.Answer("messagebox", "1");
    wizard.signIn.OnTimer(kSignInTimerId);
    // The restore is still without a session on the second tick. One question in total shows that
    // the page remembers its warning and does not repeat it on each tick.
    wizard.signIn.OnTimer(kSignInTimerId);
    ASSERT_EQ(script_.Asked().size(), 1u);
    EXPECT_EQ(script_.Asked()[0].text,
              "At least one active restore needs authentication\nLogin as user 'bob@example.com' "
              "so restore "
              "process can continue");
}

// Walks one wizard through both challenges, so the second case also checks that the page drops
// what it showed for the first. The resend link belongs to the SMS challenge, while the link for
// another user is there in both.
TEST_F(SignInPageTest, TwoFactorPageShowsTheLinksOfItsChallenge) {
    Wizard wizard(false);
    GetSignInState().email = "ann@example.com";
    const struct {
        restapipp::ChallengeType challenge;
        bool resend, otherUser;
        const char* prompt;
    } cases[] = {
        {restapipp::kChallengeSms, true, true,
         "Enter the two-factor verification code sent to your phone."},
        {restapipp::kChallengeTotp, false, true,
         "Enter the two-factor verification code from your authentication application."},
    };
    for (const auto& c : cases) {
        GetSignInReplies().presentCredentials.challengeType = c.challenge;
        ASSERT_TRUE(wizard.frame.SetActivePageById(kPageTwoFactor));
        // Called by hand because in the second round the page is already active. The call makes it
        // read the new challenge again whatever activating an active page does.
        wizard.twoFactor.OnPageShown();
        // Controls carry their numeric id as object name, which is how findChild gets at them. Qt
        // reports a widget as visible only when its parents are shown too, so these checks also
        // need the frame to be on screen.
        auto* resend = wizard.twoFactor.findChild<QWidget*>(QString::number(kIdTwoFactorResend));
        auto* other = wizard.twoFactor.findChild<QWidget*>(QString::number(kIdTwoFactorOtherUser));
        EXPECT_EQ(resend->isVisible(), c.resend);
        EXPECT_EQ(other->isVisible(), c.otherUser);
        EXPECT_EQ(wizard.twoFactor.ControlText(kIdSignInEmailLabel), "ann@example.com");
        EXPECT_EQ(wizard.twoFactor.ControlText(kIdSignInPrompt), c.prompt);
        EXPECT_EQ(wizard.frame.ControlText(kIdNext), "Submit Code");
    }
    // An empty code asks for the SMS code, whatever the challenge.
    script_.Answer("messagebox", "1");
    // The loop leaves the authenticator challenge in place. The result -1 keeps the wizard on this
    // page, as in a Win32 wizard's answer to Next.
    EXPECT_EQ(wizard.twoFactor.OnNextButton(), -1);
    ASSERT_EQ(script_.Asked().size(), 1u);
    EXPECT_EQ(script_.Asked()[0].text, "Enter SMS code to continue");
    // Falling back to an SMS code changes the prompt at once, although the page was last shown for
    // the authenticator application.
    wizard.twoFactor.OnSendSmsFallbackCode();
    EXPECT_EQ(wizard.twoFactor.ControlText(kIdSignInPrompt),
              "Enter the two-factor verification code sent to your phone.");
}

// ---------------------------------------------------------------- settings

class SettingsDialogTest : public RestorePagesFixture {
protected:
    // Stands in for a user typing into a field of the given section. When it returns, the dialog's
    // working copy holds the new value, while the configuration behind the dialog stays as it was
    // until OK.
    void Type(SettingsDlg& dialog, int32_t section, int id, const std::string& text) {
        SettingsBasePage* page = dialog.Page(section);
        page->SetControlText(id, text);  // the edit reports the change
        Pump();
    }
    // Reads the saved configuration through the sandbox, so a test can compare what is on disk
    // with what the objects in memory hold.
    std::string ConfigFile() {
        return sandbox_.Read(std::string(RestapiSandbox::kRestoreFolder) + "\\qvrecover.cfg");
    }
};

// The dialog edits its own copy of each section. A number out of range is pulled to the nearest
// limit in that copy, while the field keeps the typed text, so a user on the way from "1" to "12"
// is not interrupted.
TEST_F(SettingsDialogTest, ThreadFieldStoresTheClampedNumberAndKeepsWhatWasTyped) {
    restapipp::ConfigManager config;
    SettingsDlg dialog(&config);
    dialog.Show();
    const struct {
        const char* typed;
        int stored;
    } cases[] = {{"50", 30}, {"", 1}, {"0", 1}, {"12", 12}, {"abc", 12}, {"-4", 1}};
    // The cases share one dialog and depend on their order. "50" is stored as 30 and "0" as 1, but
    // "abc" is no number and leaves the stored value alone, so its 12 comes from the case before
    // it.
    for (const auto& c : cases) {
        Type(dialog, kSectionRestore, kIdSettingsThreads, c.typed);
        EXPECT_EQ(dialog.restoreCopy.GetMaxThreadCount(), c.stored) << c.typed;
        EXPECT_EQ(dialog.Page(kSectionRestore)->ControlText(kIdSettingsThreads), c.typed);
    }
    // The size of a download request has its own upper limit: 500 is stored as 200.
    Type(dialog, kSectionRestore, kIdSettingsMegabytes, "500");
    EXPECT_EQ(dialog.restoreCopy.GetMaxMBytesPerDlRequest(), 200);
    EXPECT_EQ(config.restore.GetMaxThreadCount(), 8);  // nothing applied before OK
}

TEST_F(SettingsDialogTest, CancelWritesNothingAndOkWithoutChangeSavesNothing) {
    restapipp::ConfigManager config;
    // Saved first so that there is a file to compare with. Without it the comparison after Cancel
    // would say little.
    config.SaveConfig();
    const std::string before = ConfigFile();
    {
        // The block destroys the first dialog with its abandoned edit before the second one is
        // opened on the same configuration.
        SettingsDlg dialog(&config);
        dialog.Show();
        Type(dialog, kSectionRestore, kIdSettingsThreads, "3");
        dialog.SendCommand(IDCANCEL, kBnClicked);
    }
    EXPECT_EQ(config.restore.GetMaxThreadCount(), 8);
    EXPECT_EQ(ConfigFile(), before);
    // A marker that no save would write. If ApplyChanges saved without a change, the file would
    // hold a configuration instead of this word.
    sandbox_.Write(std::string(RestapiSandbox::kRestoreFolder) + "\\qvrecover.cfg", "untouched");
    SettingsDlg dialog(&config);
    dialog.Show();
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    // Having nothing to apply counts as success.
    EXPECT_TRUE(dialog.ApplyChanges());
    EXPECT_EQ(ConfigFile(), "untouched");
}

// A configuration file that cannot be replaced: OK says so and keeps the
// dialog open with the edits marked, the configuration stays as the file
// holds it (so Cancel would change nothing); once the file can be written,
// OK saves and closes.
TEST_F(SettingsDialogTest, OkThatCannotSaveSaysSoAndKeepsTheDialogOpen) {
    restapipp::ConfigManager config;
    ASSERT_TRUE(config.SaveConfig());
    const std::string before = ConfigFile();
    SettingsDlg dialog(&config);
    dialog.Show();
    dialog.ShowPage(1);
    auto* combo =
        dialog.Page(kSectionLog)->findChild<QComboBox*>(QString::number(kIdSettingsLogLevel));
    ASSERT_NE(combo, nullptr);
    const int levelBefore = config.log.currentLevel;
    // The levels count from 1 and the list from 0: index 4 ends up as currentLevel 5 below, and in
    // the next test index 3 as level 4.
    combo->setCurrentIndex(4);  // Error
    // Setting the index from code is not a user's choice, so the test sends the selection command
    // itself to make the page take the new level over.
    dialog.Page(kSectionLog)->SendCommand(kIdSettingsLogLevel, kCbnSelChange);
    Type(dialog, kSectionRestore, kIdSettingsThreads, "4");
    {
        // The fault lasts as long as this block. The first OK falls inside it and fails, the
        // second comes after it and can save.
        QvFaultyFileSystem fs;
        fs.FailMovesWhere([](const std::string&, const std::string& to) {
            // Matches paths that end in the 13 characters of the file name. The length is tested
            // first because size() is unsigned and the subtraction would wrap round for a shorter
            // path. Failing the move is enough, as the save puts the new file in place by moving
            // it there.
            return to.size() >= 13 && to.compare(to.size() - 13, 13, "qvrecover.cfg") == 0;
        });
        dialog.SendCommand(IDOK, kBnClicked);
    }
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(script_.Asked().size(), 1u);
    EXPECT_EQ(script_.Asked()[0].kind, "messagebox");
    EXPECT_EQ(script_.Asked()[0].text, "The settings could not be saved. Please try again.");
    // Neither the file nor the configuration in memory may have taken the edits over. If memory
    // kept them, Cancel would leave the program running with settings that are not on disk.
    EXPECT_EQ(ConfigFile(), before);
    EXPECT_EQ(config.restore.GetMaxThreadCount(), 8);
    EXPECT_EQ(config.log.currentLevel, levelBefore);
    // The marks survive the failed save, which is what lets the second OK write the same edits
    // without the user making them again.
    EXPECT_EQ(dialog.ChangedSections(), (std::vector<int32_t>{kSectionLog, kSectionRestore}));
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    EXPECT_EQ(dialog.Page(kSectionRestore)->ControlText(kIdSettingsThreads), "4");

    dialog.SendCommand(IDOK, kBnClicked);
    EXPECT_FALSE(dialog.isVisible());
    // Still the one message from the failed attempt; the successful save says nothing.
    EXPECT_EQ(script_.Asked().size(), 1u);
    EXPECT_EQ(config.restore.GetMaxThreadCount(), 4);
    EXPECT_EQ(config.log.currentLevel, 5);
    EXPECT_NE(ConfigFile().find("\"max_thread_count\": 4"), std::string::npos) << ConfigFile();
}

// The log level is changed before the thread count although the Restore page comes first in the
// dialog. The list of changed sections therefore shows the order of the edits and not that of the
// pages.
TEST_F(SettingsDialogTest, SectionsApplyInTheOrderOfTheirFirstChangeWithOneSave) {
    restapipp::ConfigManager config;
    SettingsDlg dialog(&config);
    dialog.Show();
    dialog.ShowPage(1);
    auto* combo =
        dialog.Page(kSectionLog)->findChild<QComboBox*>(QString::number(kIdSettingsLogLevel));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 5);
    // The item text begins with a space, which belongs to the expected value.
    EXPECT_EQ(combo->itemText(3).toStdString(), " Warning");
    combo->setCurrentIndex(3);
    dialog.Page(kSectionLog)->SendCommand(kIdSettingsLogLevel, kCbnSelChange);
    Type(dialog, kSectionRestore, kIdSettingsThreads, "4");
    EXPECT_EQ(dialog.ChangedSections(), (std::vector<int32_t>{kSectionLog, kSectionRestore}));
    EXPECT_TRUE(dialog.OkButton()->isEnabled());
    dialog.SendCommand(IDOK, kBnClicked);
    EXPECT_EQ(config.log.currentLevel, 4);
    EXPECT_EQ(config.restore.GetMaxThreadCount(), 4);
    const std::string file = ConfigFile();
    EXPECT_NE(file.find("\"max_thread_count\": 4"), std::string::npos) << file;
    // The file stores the level by its name and not by its number.
    EXPECT_NE(file.find("warning"), std::string::npos);
}

TEST_F(SettingsDialogTest, UseDefaultsReplacesTheWholeSectionAndMarksOnlyARealChange) {
    restapipp::ConfigManager config;
    {
        // Three settings are moved away from their defaults under the lock, which ends with the
        // block, before the dialog takes its copy.
        auto lock = config.restore.Lock();
        config.restore.SetMaxThreadCount(3);
        config.restore.SetDestinationType(restapipp::kDestinationOriginalLocationAndSkip);
        config.restore.GetDownloadFilesSettings().temp_folder = "D:\\tmp";
    }
    SettingsDlg dialog(&config);
    dialog.Show();
    SettingsBasePage* page = dialog.Page(kSectionRestore);
    // The box mirrors a comparison: it is ticked when the section equals its defaults, and this
    // one has been changed in several places.
    EXPECT_FALSE(page->IsChecked(kIdSettingsUseDefaults));
    page->SetChecked(kIdSettingsUseDefaults, true);
    page->SendCommand(kIdSettingsUseDefaults, kBnClicked);
    // One tick resets the section as a whole, also the destination type and the temporary folder,
    // which have no edit in this test. The field on the page follows the copy and shows 8.
    EXPECT_EQ(dialog.restoreCopy.GetMaxThreadCount(), 8);
    EXPECT_EQ(dialog.restoreCopy.GetMaxMBytesPerDlRequest(), 25);
    EXPECT_EQ(dialog.restoreCopy.GetDestinationType(), restapipp::kDestinationFolder);
    EXPECT_EQ(dialog.restoreCopy.GetDownloadFilesSettings().temp_folder, "<default>");
    EXPECT_EQ(page->ControlText(kIdSettingsThreads), "8");
    EXPECT_EQ(dialog.ChangedSections(), (std::vector<int32_t>{kSectionRestore}));
    // Unticking changes nothing; ticking again on a section at its defaults marks nothing new.
    page->SetChecked(kIdSettingsUseDefaults, false);
    page->SendCommand(kIdSettingsUseDefaults, kBnClicked);
    EXPECT_EQ(dialog.restoreCopy.GetMaxThreadCount(), 8);
    dialog.ShowPage(2);
    SettingsBasePage* trace = dialog.Page(kSectionTrace);
    // Nothing has touched the tracing section, so its box is ticked from the start. Sending the
    // command with the box still ticked replaces defaults by defaults, and the section is not
    // marked as changed.
    EXPECT_TRUE(trace->IsChecked(kIdSettingsUseDefaults));
    trace->SendCommand(kIdSettingsUseDefaults, kBnClicked);
    EXPECT_EQ(dialog.ChangedSections(), (std::vector<int32_t>{kSectionRestore}));
    // Switching tracing on makes the section differ from its defaults, so the page takes the tick
    // away by itself.
    trace->SetChecked(kIdSettingsTraceEnabled, true);
    trace->SendCommand(kIdSettingsTraceEnabled, kBnClicked);
    EXPECT_TRUE(dialog.traceCopy.enabled);
    EXPECT_FALSE(trace->IsChecked(kIdSettingsUseDefaults));
}

// Unlike the defaults box, which marks a section only on a real difference, closing the picker
// marks it even if no folder was chosen.
TEST_F(SettingsDialogTest, ClosingTheFolderPickerStoresTheFolderAndMarksTheSection) {
    restapipp::ConfigManager config;
    SettingsDlg dialog(&config);
    dialog.Show();
    auto* folder =
        dialog.Page(kSectionRestore)
            ->findChild<BrowseFolderEditBrowseCtrl*>(QString::number(kIdSettingsTempFolder));
    ASSERT_NE(folder, nullptr);
    script_.Answer("folder", "");  // closed without a choice
    folder->Browse();
    Pump();
    EXPECT_EQ(dialog.ChangedSections(), (std::vector<int32_t>{kSectionRestore}));
    // The equals-defaults test ignores the temporary folder.
    EXPECT_TRUE(dialog.Page(kSectionRestore)->IsChecked(kIdSettingsUseDefaults));
}

// The picker answers a host folder; the field and the setting hold the
// suite's path of it, so a restore's download folder is made on the drive
// the user chose, and the picker opens there the next time.
TEST_F(SettingsDialogTest, TheChosenTempFolderIsStoredAsTheSuitesPathOnItsDrive) {
    // The sandbox gives each drive letter a folder on the host, so this host path and
    // "D:\RestoreTemp" name the same place.
    const std::string hostFolder = sandbox_.Host().DriveFolder('D') + "/RestoreTemp";
    // create_directories returns true only if it made something, so this also fails if the folder
    // was left over from before.
    ASSERT_TRUE(std::filesystem::create_directories(hostFolder));
    restapipp::ConfigManager config;
    SettingsDlg dialog(&config);
    dialog.Show();
    auto* folder =
        dialog.Page(kSectionRestore)
            ->findChild<BrowseFolderEditBrowseCtrl*>(QString::number(kIdSettingsTempFolder));
    ASSERT_NE(folder, nullptr);
    script_.Answer("folder", hostFolder);
    folder->Browse();
    Pump();
    EXPECT_EQ(folder->text().toStdString(), "D:\\RestoreTemp");
    const std::string stored = dialog.restoreCopy.GetDownloadFilesSettings().temp_folder;
    EXPECT_EQ(stored, "D:\\RestoreTemp");

    script_.Answer("folder", "");  // closed without a choice: the folder stays
    folder->Browse();
    Pump();
    ASSERT_EQ(script_.Asked().size(), 2u);
    // The question starts with the host folder, which shows that the stored "D:\" path was turned
    // back into a host path for the picker to open at.
    EXPECT_EQ(script_.Asked()[1].text.find(hostFolder), 0u) << script_.Asked()[1].text;
    EXPECT_EQ(dialog.restoreCopy.GetDownloadFilesSettings().temp_folder, "D:\\RestoreTemp");

    RestoreProcessor* restore = DownloadingRestore("r_temp_on_d");
    {
        auto lock = restore->restoreConfig.Lock();
        // The stored setting is handed to a real restore, which checks that the text from the
        // dialog works as a folder and not just as a string.
        restore->restoreConfig.GetDownloadFilesSettings().temp_folder = stored;
    }
    std::u16string root;
    // The restore's own folder is the temporary folder with the restore id added, "D:\RestoreTemp"
    // plus "r_temp_on_d". Once the call returns, its tmp folder exists on the host as well.
    restore->downloadFileManager.GetDownloadFolder(&root, restapipp::RestoreDownloadFolder::kRoot);
    EXPECT_EQ(restapipp::StringUtils::WideToUtf8(root), "D:\\RestoreTemp\\r_temp_on_d");
    EXPECT_TRUE(std::filesystem::is_directory(hostFolder + "/r_temp_on_d/tmp"));
}

TEST_F(SettingsDialogTest, ListLookShowsTheNavigationAndTheSheetsButtons) {
    restapipp::ConfigManager config;
    // The style has to be set before the dialog is built, since the look is chosen from it.
    config.userInterface.windows.settingsDialogStyle = restapipp::kSettingsStyleList;
    SettingsDlg tabs(&config);
    tabs.Show();
    EXPECT_EQ(tabs.Look(), 3);
    auto* navigation = tabs.findChild<QListWidget*>("navigation");
    ASSERT_NE(navigation, nullptr);
    ASSERT_EQ(navigation->count(), 3);
    EXPECT_EQ(navigation->item(0)->text().toStdString(), "Restore");
    EXPECT_EQ(navigation->item(1)->text().toStdString(), "Log");
    EXPECT_EQ(navigation->item(2)->text().toStdString(), "Tracing");
    // In the list look the dialog's own OK button is hidden and OkButton() returns the one in use,
    // so code that needs the button should ask OkButton() and not look it up by IDOK.
    EXPECT_FALSE(tabs.Control(IDOK)->isVisible());
    EXPECT_FALSE(tabs.OkButton()->isEnabled());
    restapipp::ConfigManager other;
    SettingsDlg plain(&other);
    plain.Show();
    EXPECT_EQ(plain.Look(), 1);
    EXPECT_EQ(plain.Tabs()->tabText(2).toStdString(), "Tracing");
    // The navigation list stands beside the pages, so this look needs more width than the tabs.
    EXPECT_GT(tabs.width(), plain.width());
}

// ---------------------------------------------------------------- log viewer

class LogViewerTest : public RestorePagesFixture {};

TEST_F(LogViewerTest, HeaderClicksReverseTheLinesAndTheMenuSwitchesViews) {
    RestoreProcessor* restore = DownloadingRestore("R4");
    const std::string folder = restapipp::StringUtils::WideToUtf8(restore->RestoreFolder());
    ASSERT_TRUE(sandbox_.Write(folder + "\\skipped_files.txt", "a\nb\nc\n"));
    ASSERT_TRUE(
        sandbox_.Write(folder + "\\skipped_files_detailed_info.json", "{\n\"files\": []\n}\n"));
    // Opens on the skipped files, with both files written beforehand so that the menu can switch
    // to the second one.
    ViewLogDlg viewer(restore, 1);
    viewer.Show();
    EXPECT_EQ(viewer.Rows(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(viewer.ControlText(kIdLogTitle), "View Skipped Files");
    // Each call turns the order round, so two calls bring back the order of the file.
    viewer.ToggleOrder();
    EXPECT_EQ(viewer.Rows(), (std::vector<std::string>{"c", "b", "a"}));
    viewer.ToggleOrder();
    EXPECT_EQ(viewer.Rows(), (std::vector<std::string>{"a", "b", "c"}));
    // A menu is answered with the id of the chosen command as text, queued before the menu opens.
    script_.Answer("menu", std::to_string(kCmdShowSkippedDetails));
    viewer.OnContextMenu(QPoint(20, 20));
    ASSERT_EQ(script_.Asked().size(), 1u);
    EXPECT_NE(script_.Asked()[0].text.find("summary"), std::string::npos);
    EXPECT_EQ(viewer.Mode(), 2);
    EXPECT_EQ(viewer.Rows(), (std::vector<std::string>{"{", "\"files\": []", "}"}));
    // The title is the same for the list and its details, so Mode() and the rows are what tell the
    // two views apart.
    EXPECT_EQ(viewer.ControlText(kIdLogTitle), "View Skipped Files");
}

// The helper writes no list of skipped files, so the viewer opens on a path that does not exist.
// It has to come up empty and not fail or ask anything.
TEST_F(LogViewerTest, AMissingFileLeavesTheListEmpty) {
    RestoreProcessor* restore = DownloadingRestore("R5");
    ViewLogDlg viewer(restore, 1);
    viewer.Show();
    EXPECT_TRUE(viewer.Rows().empty());
    ViewLogDlg log(restore, 0);
    log.Show();
    EXPECT_EQ(log.ControlText(kIdLogTitle), "View Restore Log");
}

// A completed restore: COMPLETED, Clear, and a Pause button that reads as
// disabled (its text muted, not the scheme's text of an enabled button).
TEST_F(RestorePagesGoldenTest, ProgressPageWithACompletedRestore) {
    // Downloaded equals selected, so the bytes left come out as 0. The helper's file counter still
    // says 6 left and is set to 0 below to match.
    RestoreProcessor* restore = DownloadingRestore("R2", 1e6, 1e6);
    restore->progressInfo.files.SetValue(restapipp::kCounterRemaining, 0);
    restore->progressInfo.bytes.SetValue(restapipp::kCounterRemaining, 0);
    // Set directly, so the restore is finished but still sits in the active map, and the page has
    // to judge it by its state.
    restore->restoreState = restapipp::kRestoreStateCompletedSuccess;
    Wizard wizard(false);
    ASSERT_TRUE(wizard.frame.SetActivePageById(kPageProgress));
    wizard.frame.UpdateButtons();
    Pump();
    ASSERT_EQ(wizard.progress.PanelCount(), 1u);
    RestoreProgressSingleRestoreDlg* panel = wizard.progress.Panel(0);
    // Refreshed by hand, so the test does not depend on the panel's timer having ticked since it
    // opened.
    panel->Refresh(false);
    Pump();
    QWidget* pause = panel->Control(kIdPanelPause);
    EXPECT_FALSE(pause->isEnabled());
    const QPalette& palette = pause->palette();
    // The style draws a disabled button with the palette's disabled text colour. If both colours
    // were equal, the button would refuse clicks but look usable.
    EXPECT_NE(palette.color(QPalette::Disabled, QPalette::ButtonText),
              palette.color(QPalette::Active, QPalette::ButtonText));
    EXPECT_EQ(panel->ControlText(IDCANCEL), "Clear");
    QvExpectGolden(QvGrabWindow(&wizard.frame), QV_GOLDENS_DIR, "progress_page_completed");
}

// ---------------------------------------------------------------- progress page

class ProgressPageTest : public RestorePagesFixture {};

TEST_F(ProgressPageTest, PanelShowsTheCountsAndZeroPercentWhenNothingIsSelected) {
    // With 0 bytes selected the percentage would divide by zero; the panel has to show 0% instead.
    RestoreProcessor* restore = DownloadingRestore("R6", 0, 0);
    Wizard wizard(false);
    ASSERT_TRUE(wizard.frame.SetActivePageById(kPageProgress));
    Pump();
    ASSERT_EQ(wizard.progress.PanelCount(), 1u);
    RestoreProgressSingleRestoreDlg* panel = wizard.progress.Panel(0);
    EXPECT_TRUE(panel->Loaded());
    EXPECT_EQ(panel->ControlText(kIdPanelPercent), "0%");
    restore->progressInfo.bytes.SetValue(restapipp::kCounterSelected, 1000);
    // 999 of 1000 bytes are 99.9 percent and show as 99%. The value is cut and not rounded, so
    // 100% does not appear while bytes are still left.
    restore->progressInfo.bytes.SetValue(restapipp::kCounterDownloaded, 999);
    panel->Refresh(false);
    EXPECT_EQ(panel->ControlText(kIdPanelPercent), "99%");
    EXPECT_EQ(panel->ControlText(1069), "10 files / 0 bytes");  // fixed when the panel loaded
    EXPECT_EQ(panel->ControlText(1067), "C:\\Restored");
    // The stored name, written in the English date form.
    EXPECT_EQ(panel->ControlText(kIdPanelName), "Feb 29, 2024 - 12:34 PM");
    EXPECT_EQ(panel->ControlText(kIdPanelPause), "Pause");
    EXPECT_EQ(panel->ControlText(IDCANCEL), "Cancel");
}

// A live language switch writes the panel again in the new language: its
// labels, its counts, its buttons and its name made from its start.
TEST_F(ProgressPageTest, LanguageSwitchRewritesThePanelsTextsAndName) {
    RestoreProcessor* restore = DownloadingRestore("R9", 0, 0);
    // With a stored name the panel would show that one. An empty name makes it build one from the
    // start time, which is what the language switch has to write again.
    restore->createdTimeText.clear();  // named from its start
    Wizard wizard(false);
    ASSERT_TRUE(wizard.frame.SetActivePageById(kPageProgress));
    Pump();
    ASSERT_EQ(wizard.progress.PanelCount(), 1u);
    RestoreProgressSingleRestoreDlg* panel = wizard.progress.Panel(0);
    ASSERT_TRUE(panel->Loaded());
    EXPECT_EQ(panel->ControlText(1069), "10 files / 0 bytes");
    const std::string englishName = panel->ControlText(kIdPanelName);
    ASSERT_TRUE(SetUiLanguage("de_DE"));
    // The message is posted and not sent, so the panel changes during the Pump that follows.
    wizard.frame.PostUser(kWmUserLanguageChanged, 0, 0);
    Pump();
    EXPECT_EQ(panel->ControlText(1069), "10 Dateien / 0 Byte");
    EXPECT_EQ(panel->ControlText(kIdPanelPause), "Anhalten");
    EXPECT_EQ(panel->ControlText(IDCANCEL), "Abbrechen");
    EXPECT_EQ(panel->ControlText(1068),
              GetUiText("selectedForRestoreRestoreItemLabel"));  // "Ausgewählt:"
    // The name's date in the German form: day, month and year with dots.
    const std::string germanName = panel->ControlText(kIdPanelName);
    EXPECT_NE(germanName, englishName);
    // The start time differs from run to run, so the test compares the shape and not the date: a
    // German name has 18 characters, 10 for the date, 3 for the separator and 5 for the time.
    EXPECT_EQ(germanName.size(), std::string("01.12.2026 - 12:00").size()) << germanName;
    EXPECT_EQ(germanName[2], '.');
    // The stored name keeps its form.
    EXPECT_EQ(restore->createdTimeText,
              CreatedTimeText(restore->actions.front()->timeStarted.load()));
}

TEST_F(ProgressPageTest, IdleRestoreShowsTheLoadingDots) {
    // Made without the helper: with no action started the restore has nothing to show yet, so the
    // panel stays in its loading state.
    RestoreProcessor* restore = LoadedRegistry().active.CreateRestore(nullptr, kHguid);
    ASSERT_NE(restore, nullptr);
    Wizard wizard(false);
    ASSERT_TRUE(wizard.frame.SetActivePageById(kPageProgress));
    Pump();
    RestoreProgressSingleRestoreDlg* panel = wizard.progress.Panel(0);
    ASSERT_NE(panel, nullptr);
    // The panel's own timer may have ticked before: the dots go round from
    // wherever they stand, one more each refresh, five at most, then one.
    std::vector<size_t> dots;
    // Six readings give five steps, one full round. Starting at three dots they would be 3, 4, 5,
    // 1, 2, 3, so the last equals the first wherever the round began.
    for (int i = 0; i < 6; ++i) {
        panel->Refresh(false);
        const std::string shown = panel->ControlText(kIdPanelName);
        // rfind with position 0 tests for a prefix. Those 8 characters are taken off to count the
        // dots, and the search from index 8 makes sure that nothing but dots follows.
        ASSERT_EQ(shown.rfind("Loading ", 0), 0u) << shown;
        dots.push_back(shown.size() - std::string("Loading ").size());
        EXPECT_EQ(shown.find_first_not_of('.', 8), std::string::npos) << shown;
    }
    for (size_t i = 1; i < dots.size(); ++i)
        EXPECT_EQ(dots[i], dots[i - 1] >= 5 ? 1u : dots[i - 1] + 1) << i;
    EXPECT_EQ(dots[5], dots[0]) << "five refreshes go once round";
    EXPECT_FALSE(panel->Loaded());
}

TEST_F(ProgressPageTest, CancelAsksAndNoLeavesThePanelRunning) {
    DownloadingRestore("R7");
    Wizard wizard(false);
    ASSERT_TRUE(wizard.frame.SetActivePageById(kPageProgress));
    Pump();
    RestoreProgressSingleRestoreDlg* panel = wizard.progress.Panel(0);
    script_.Answer("messagebox", std::to_string(IDNO));
    panel->SendCommand(IDCANCEL, kBnClicked);
    ASSERT_EQ(script_.Asked().size(), 1u);
    EXPECT_EQ(script_.Asked()[0].text, "Are you sure you want to cancel this restore in progress?");
    // The timer is what keeps the panel up to date, so a cancel that was answered with No must not
    // have stopped it.
    EXPECT_TRUE(panel->HasTimer(kPanelTimerId));
    EXPECT_EQ(wizard.progress.PanelCount(), 1u);
}

// The deletion of a restore whose download worker is still in a batch waits
// for that worker; the prompt stops waiting after its limit and the deletion
// ends by itself once the worker is done.
TEST_F(ProgressPageTest, CancelPromptStopsWaitingForADeletionThatDoesNotEnd) {
    RestoreProcessor* restore = DownloadingRestore("R8");
    restapipp::RestoreProcessorThreadPool& pool = restore->threadPool;
    constexpr uint32_t kWorker = 7;
    ASSERT_TRUE(pool.IsWorkerReady(kWorker));
    // Marks one worker as busy with no real download behind it. The deletion waits for this mark
    // to go, so the test decides when it can end.
    ASSERT_TRUE(pool.TryMarkBusy(kWorker));
    std::atomic<bool> released{false};
    const auto release = [&] {
        // exchange lets the first caller through and turns later ones away, so the call in the
        // test and the one at its end clear the mark once between them.
        if (!released.exchange(true))
            pool.SetWorkerBusy(kWorker, false);
    };
    // Whatever fails below, the worker leaves its batch so the deletion ends.
    struct ReleaseAtEnd {
        std::function<void()> release;
        ~ReleaseAtEnd() { release(); }
    } releaseAtEnd{release};
    Wizard wizard(false);
    ASSERT_TRUE(wizard.frame.SetActivePageById(kPageProgress));
    Pump();
    ASSERT_EQ(wizard.progress.PanelCount(), 1u);
    // Four ticks of 500 ms make up this limit. The prompt counts ticks and not real time, so the
    // number expected below does not depend on the speed of the machine.
    wizard.progress.cancelWaitLimitMs = 2000;
    int ticks = 0;
    // While the prompt runs: the 500 ms ticks of its timer, sent by hand
    // only (the real timer, armed too, is held back).
    TimersHeldBack heldBack(&wizard.progress);
    // Each run sends one tick and queues the next, as long as the prompt is shown. The page is the
    // context of the queued call, so Qt drops it if the page is destroyed.
    std::function<void()> tick = [&] {
        if (!wizard.progress.CancelPromptShown())
            return;
        ++ticks;
        wizard.progress.OnTimer(kCancelWaitTimerId);
        QTimer::singleShot(0, &wizard.progress, tick);
    };
    // Queued before RemovePanel, which runs the prompt in an event loop of its own and returns
    // when the prompt has ended. A tick started afterwards would come too late.
    QTimer::singleShot(0, &wizard.progress, tick);
    wizard.progress.RemovePanel(wizard.progress.Panel(0));
    // The prompt ended after the limit although the deletion still runs.
    EXPECT_EQ(ticks, 4);
    // Giving up the wait does not give up the deletion: it is still running, the restore is still
    // in the registry, and only its panel has gone.
    EXPECT_TRUE(RestoreCancelBusy());
    EXPECT_NE(LoadedRegistry().active.FindByRestoreId("R8"), nullptr);
    EXPECT_EQ(wizard.progress.PanelCount(), 0u);
    release();
    ASSERT_TRUE(QvWaitUntil([] { return !RestoreCancelBusy(); }, 20))
        << "the deletion did not end once the worker was done";
    EXPECT_EQ(LoadedRegistry().active.FindByRestoreId("R8"), nullptr);
}

// A second cancel while the first deletion still runs (its worker stays in
// a batch) does not wait for it without a limit: its deletion follows the
// first on the cancel thread, its prompt ends after the limit, and both
// restores go once the worker is done.
TEST_F(ProgressPageTest, ASecondCancelDoesNotWaitWithoutALimitForARunningOne) {
    RestoreProcessor* first = DownloadingRestore("R11");
    DownloadingRestore("R12");
    restapipp::RestoreProcessorThreadPool& pool = first->threadPool;
    constexpr uint32_t kWorker = 9;
    ASSERT_TRUE(pool.IsWorkerReady(kWorker));
    // Only the first restore has a busy worker. The second deletion is held up solely because it
    // queues behind the first.
    ASSERT_TRUE(pool.TryMarkBusy(kWorker));
    std::atomic<bool> released{false};
    const auto release = [&] {
        if (!released.exchange(true))
            pool.SetWorkerBusy(kWorker, false);
    };
    // Without the limit the second cancel would hang: a watchdog lets the
    // worker go after a while, and the test then fails instead.
    std::promise<void> returned;
    std::atomic<bool> watchdogFired{false};
    // The future is moved into the thread, which sleeps on it until the test sets the promise or
    // 30 seconds pass. That is far beyond the prompt's limit of 1000 ms, so a normal run does not
    // trigger it.
    std::thread watchdog([&, done = returned.get_future()] {
        if (done.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            watchdogFired = true;
            release();
        }
    });
    struct AtEnd {
        std::function<void()> end;
        ~AtEnd() { end(); }
    } atEnd{[&] {
        // On a normal run the promise is already set and set_value throws, which is ignored. After
        // an early return this call wakes the watchdog at once. The join is required, because
        // destroying a thread that can still be joined ends the program.
        try {
            returned.set_value();
        } catch (const std::future_error&) {
        }
        release();
        watchdog.join();
    }};
    Wizard wizard(false);
    ASSERT_TRUE(wizard.frame.SetActivePageById(kPageProgress));
    Pump();
    ASSERT_EQ(wizard.progress.PanelCount(), 2u);
    wizard.progress.cancelWaitLimitMs = 1000;
    TimersHeldBack heldBack(&wizard.progress);
    std::function<void()> tick = [&] {
        if (!wizard.progress.CancelPromptShown())
            return;
        wizard.progress.OnTimer(kCancelWaitTimerId);
        QTimer::singleShot(0, &wizard.progress, tick);
    };
    QTimer::singleShot(0, &wizard.progress, tick);
    // The order of the panels is not taken for granted; the one that belongs to the blocked
    // restore is looked up.
    RestoreProgressSingleRestoreDlg* panelOfFirst = wizard.progress.Panel(0)->Restore() == first
                                                        ? wizard.progress.Panel(0)
                                                        : wizard.progress.Panel(1);
    wizard.progress.RemovePanel(panelOfFirst);
    ASSERT_TRUE(RestoreCancelBusy());
    // The first chain of ticks stops when it finds no prompt, so the second prompt needs its own.
    // Ticks are not counted here, so a leftover one from the first chain does no harm.
    QTimer::singleShot(0, &wizard.progress, tick);
    wizard.progress.RemovePanel(wizard.progress.Panel(0));
    // Tells the watchdog that the second cancel came back. This has to happen before the check of
    // watchdogFired, and the worker is let go only after both deletions were seen to be pending.
    returned.set_value();
    EXPECT_FALSE(watchdogFired.load()) << "the second cancel waited for the first without a limit";
    EXPECT_EQ(wizard.progress.PanelCount(), 0u);
    EXPECT_TRUE(RestoreCancelBusy());
    release();
    ASSERT_TRUE(QvWaitUntil([] { return !RestoreCancelBusy(); }, 20));
    EXPECT_EQ(LoadedRegistry().active.FindByRestoreId("R11"), nullptr);
    EXPECT_EQ(LoadedRegistry().active.FindByRestoreId("R12"), nullptr)
        << "the second cancel was dropped";
}

TEST_F(ProgressPageTest, ClearingAllCompletedRestoresEmptiesThePageAndGoesBack) {
    RestoreProcessor* restore = DownloadingRestore("R9");
    restore->UpdateAction(restapipp::kRestoreActionDownloadFiles,
                          restapipp::kRestoreStateCompletedSuccess, nullptr);
    restore->restoreState = restapipp::kRestoreStateCompletedSuccess;
    // Moves the finished restore from the active map to the map of successful ones, so the page
    // has to show restores from there too.
    LoadedRegistry().active.MoveFinished();
    ASSERT_NE(LoadedRegistry().success.FindByRestoreId("R9"), nullptr);
    Wizard wizard(false);
    ASSERT_TRUE(wizard.frame.SetActivePageById(kPageProgress));
    Pump();
    ASSERT_EQ(wizard.progress.PanelCount(), 1u);
    RestoreProgressSingleRestoreDlg* panel = wizard.progress.Panel(0);
    panel->Refresh(false);
    EXPECT_EQ(panel->ControlText(IDCANCEL), "Clear");
    EXPECT_FALSE(panel->Control(kIdPanelPause)->isEnabled());
    script_.Answer("messagebox", std::to_string(IDYES));
    // Asks first, hence the queued Yes. The restore then leaves the registry along with its panel,
    // and a page without panels gives way to the file page.
    wizard.progress.ClearCompleted();
    Pump();
    EXPECT_EQ(LoadedRegistry().success.FindByRestoreId("R9"), nullptr);
    EXPECT_EQ(wizard.progress.PanelCount(), 0u);
    EXPECT_EQ(wizard.frame.ActivePage()->pageId, kPageSelectFiles);
}

// The file page's notice of the restores is the keyboard's road to the
// progress page too: Tab reaches it after the title strip's buttons, it
// shows the focus mark, and Enter or Space opens the page as a click does.
TEST_F(ProgressPageTest, TheFilePagesRestoreNoticeTakesTabAndOpensWithTheKeys) {
    DownloadingRestore("R13");
    Wizard wizard(false);
    ASSERT_TRUE(wizard.frame.SetActivePageById(kPageSelectFiles));
    wizard.frame.activateWindow();
    (void)QTest::qWaitForWindowActive(&wizard.frame);
    Pump();
    SelectFilesToRestoreDlg& page = wizard.selectFiles;
    QWidget* notice = page.PageControl(kIdSfNotice);
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(notice->isVisible()) << "no notice of the running restore";
    // Taken before the keyboard reaches the notice, as the picture to compare the focus mark with.
    const QImage plain = notice->grab().toImage();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        // The first key leaves the wizard on the progress page, so each round goes back to the
        // file page.
        ASSERT_TRUE(wizard.frame.SetActivePageById(kPageSelectFiles));
        Pump();
        // Starts from the title strip's About button, the stop right before the notice in the tab
        // order, so a single Tab has to land on it.
        page.PageControl(kIdSfAbout)->setFocus(Qt::TabFocusReason);
        Pump();
        ASSERT_TRUE(page.PageControl(kIdSfAbout)->hasFocus()) << "the window has no keyboard";
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Pump();
        ASSERT_EQ(QApplication::focusWidget(), notice) << "Tab passed the notice by";
        EXPECT_NE(notice->grab().toImage(), plain)
            << "the notice looks the same with the keyboard on it";
        QTest::keyClick(notice, key);
        Pump();
        EXPECT_EQ(wizard.frame.ActivePage()->pageId, kPageProgress);
    }
}

// A restore that ended without some of its files (skipped, or no longer on
// the server) shows ERROR with its reason, the count and the link to the
// skipped files.
TEST_F(ProgressPageTest, ARestoreThatGaveFilesUpShowsTheCountAndTheSkippedFilesLink) {
    RestoreProcessor* restore = DownloadingRestore("R10");
    restapipp::RestoreProcessorProgressInfoFileElementCounter& totals =
        restore->downloadFileManager.downloadFileList.filesTotals;
    // The panel adds up both kinds of lost files: 1 skipped and 2 unavailable give the 3 in its
    // sentence.
    totals.SetValue(restapipp::kCounterSelected, 10);
    totals.SetValue(restapipp::kCounterSkipped, 1);
    totals.SetValue(restapipp::kCounterUnavailable, 2);
    restapipp::RestoreProcessorError error;
    error.Set(restapipp::kErrorFileSystem, 2, "3 of 10 files could not be restored", "");
    // The error goes in with the failed action, and its text comes back in the status details
    // below.
    restore->UpdateAction(restapipp::kRestoreActionDownloadFiles,
                          restapipp::kRestoreStateCompletedFailed, &error);
    restore->restoreState = restapipp::kRestoreStateCompletedFailed;
    Wizard wizard(false);
    ASSERT_TRUE(wizard.frame.SetActivePageById(kPageProgress));
    Pump();
    ASSERT_EQ(wizard.progress.PanelCount(), 1u);
    RestoreProgressSingleRestoreDlg* panel = wizard.progress.Panel(0);
    panel->OnLink(kIdPanelDetails);
    Pump();
    EXPECT_EQ(panel->ControlText(kIdPanelSkipped), "There were 3 files that could not be written.");
    EXPECT_TRUE(panel->Control(kIdPanelSkipped)->isVisible());
    bool linkShown = false;
    // The link is found by the text it shows. Being there is not enough, it also has to be
    // visible.
    for (QWidget* child : panel->findChildren<QWidget*>()) {
        if (child->property("text").toString() == "View Skipped Files")
            linkShown = child->isVisible();
    }
    EXPECT_TRUE(linkShown) << "the link to the skipped files";
    EXPECT_NE(panel->ControlText(kIdPanelStatusDetails).find("3 of 10 files could not be restored"),
              std::string::npos)
        << panel->ControlText(kIdPanelStatusDetails);
    // With the variable unset nothing is saved; the picture is an extra for looking at and no
    // check depends on it.
    if (const char* shot = std::getenv("QV_SCREENSHOT_DIR"))
        QvGrabWindow(&wizard.frame)
            .save(QString::fromStdString(std::string(shot) + "/progress_given_up.png"));
}

// ---------------------------------------------------------------- quit prompt

TEST_F(ProgressPageTest, QuitPromptStopsWaitingForARestoreThatNeverPauses) {
    PromptAboutActiveRestoresDlg prompt;
    int checks = 0;
    prompt.pauseAll = [] {};
    // Counts the question and then says no, so the prompt has to come to an end by its own limit.
    prompt.allPaused = [&] { return ++checks, false; };
    const int64_t sleptBefore = sandbox_.Host().Clock().SleptMilliseconds();
    // DoModal blocks until the prompt closes, so the click on OK is queued first and runs inside
    // its loop.
    QTimer::singleShot(0, &prompt, [&] { prompt.SendCommand(IDOK, kBnClicked); });
    EXPECT_EQ(prompt.DoModal(), IDOK);
    // Measured as time slept on the sandbox's clock, so the wait can be compared exactly, without
    // the tolerance that real time would need.
    EXPECT_EQ(sandbox_.Host().Clock().SleptMilliseconds() - sleptBefore, kQuitPauseWaitLimitMs);
    // One check for each 100 ms of waiting and one more: a limit of 1000 ms would give 10 waits
    // and 11 checks.
    EXPECT_EQ(checks, kQuitPauseWaitLimitMs / 100 + 1);
}

// ---------------------------------------------------------------- texts

// Every page of the wizard, its prompts, the log viewer and the settings
// pages, in every language of the text table.
class RestorePagesTextsTest : public RestorePagesFixture {};

TEST_F(RestorePagesTextsTest, EveryPageAndPromptInEveryLanguage) {
    RestoreProcessor* restore = DownloadingRestore("R4");
    restore->createdTimeText.clear();  // named from its start, in each language's date form
    ASSERT_TRUE(sandbox_.Write(restapipp::StringUtils::WideToUtf8(restore->restoreLogPath),
                               "20240229123456 0000004242 - INFO: started\n"));
    for (const std::string& language : RecoverLanguages()) {
        ASSERT_TRUE(SetUiLanguage(language));
        // Called for its effect, with the result dropped: what was noted before this point should
        // not count against the pages checked next.
        TakeMissingInterfaceTexts();
        {
            // A new wizard for each language, gone before the next switch, so its texts are made
            // in that language from the start.
            Wizard wizard(false);
            ExpectRecoverTexts(&wizard.frame, "wizard (sign-in page)", language);
            // Puts the page in its password form without signing in. UpdateButtons then brings the
            // frame in line with the new step.
            GetSignInState().step = 102;
            wizard.frame.UpdateButtons();
            ExpectRecoverTexts(&wizard.frame, "wizard (sign-in page, password)", language);
            GetSignInState().email = "ann@example.com";
            // Both challenges are shown, because each has its own prompt and set of links and one
            // pass would leave texts unchecked.
            for (const auto challenge : {restapipp::kChallengeSms, restapipp::kChallengeTotp}) {
                GetSignInReplies().presentCredentials.challengeType = challenge;
                ASSERT_TRUE(wizard.frame.SetActivePageById(kPageTwoFactor));
                wizard.frame.UpdateButtons();
                ExpectRecoverTexts(&wizard.frame, "wizard (two-factor page)", language);
            }
            ASSERT_TRUE(wizard.frame.SetActivePageById(kPageProgress));
            wizard.frame.UpdateButtons();
            ExpectRecoverTexts(&wizard.frame, "wizard (progress page)", language);
            ASSERT_GE(wizard.progress.PanelCount(), 1u);
            wizard.progress.Panel(0)->OnLink(kIdPanelDetails);
            ExpectRecoverTexts(&wizard.frame, "wizard (progress page with details)", language);
            // The email and the step live outside the wizard. Without this reset the next language
            // would begin in the password form and its first check would miss the email form.
            ResetSignInState();
        }
        {
            AboutDlg about;
            ExpectRecoverTexts(&about, "About", language);
            RetrievingFilesPromptDlg wait(nullptr);
            ExpectRecoverTexts(&wait, "retrieving files prompt", language);
            PromptAboutActiveRestoresDlg active;
            ExpectRecoverTexts(&active, "active restores prompt", language);
            // The folder is part of the prompt's text, so it needs a value to be complete.
            PromptAboutDuplicateFolderDlg duplicate("C:\\Users\\ann\\Restored");
            ExpectRecoverTexts(&duplicate, "same folder prompt", language);
            CEnterPrivateEncryptionKeyDlg key;
            ExpectRecoverTexts(&key, "private key prompt", language);
        }
        {
            ViewLogDlg viewer(restore, 0);
            ExpectRecoverTexts(&viewer, "log viewer", language);
            restapipp::ConfigManager config;
            SettingsDlg settings(&config);
            ExpectRecoverTexts(&settings, "settings (restore page)", language);
            settings.ShowPage(1);
            ExpectRecoverTexts(&settings, "settings (log page)", language);
        }
    }
}

}  // namespace
