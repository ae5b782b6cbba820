// The panel's transfer wizard, key dialogs, Restore Options and rescan
// dialogs: their pictures at each DPI, and what their buttons, clicks and
// callbacks do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <algorithm>

#include "controls/qvanswerscript.h"
#include "qvdialogrules.h"
#include "qvpanel_window_test_support.h"
#include "qvprivatekey.h"
#include "qvrescandrives.h"
#include "qvrestoreoptions.h"
#include "qvtransferwizard.h"
#include "system/qvsystem.h"
#include "testing/qvtextcheck.h"

namespace {

using dialogrules::kStepChooseComputer;
using dialogrules::kStepSignInEmail;
using dialogrules::kStepSignInPassword;
using dialogrules::kStepSuccess;
using dialogrules::kStepTransferring;

// Replaces the whole content at once, without key events or focus. The assertion ends only this
// helper, so after a wrong id the calling test goes on with the failure recorded.
void Type(QvDialog* dialog, int id, const QString& text) {
    auto* edit = qobject_cast<QLineEdit*>(dialog->Control(id));
    ASSERT_NE(edit, nullptr) << id;
    edit->setText(text);
}

// Looks at every unit, not just up to the first zero, so a key whose first character alone was
// wiped still counts as left behind.
bool SharedBufferIsClear() {
    const dialogrules::PanelTextBuffer& buffer = dialogrules::SharedPanelTextBuffer();
    return std::all_of(std::begin(buffer.units), std::end(buffer.units),
                       [](char16_t unit) { return unit == 0; });
}

// The base of all the tests here. Message boxes are answered and recorded by a script instead of
// waiting for a user, and each test calls SetUpWindow itself, so that it can choose the theme.
class QvDialogsTest : public QvPanelWindowTest {
protected:
    QvDialogsTest() { previous_ = QvInstallAnswerScript(&script_); }
    ~QvDialogsTest() override {
        // The earlier script goes back in before script_ is destroyed, so no message box can reach
        // a script that is gone. The state reset after it is shared by the whole process and would
        // otherwise leak into the next test.
        QvInstallAnswerScript(previous_);
        ForgetTransferAndRescanState();
    }
    void SetUpWindow(bool dark = false) {
        // Written before the window is made. The wizard's email page is expected to start with
        // this address.
        WriteSettings("qvlogin=\"ann@example.com\"");
        // Names the program that takes the place of the web browser. The tests read what it was
        // asked to open from opened.txt.
        std::ofstream(sandbox_.Root() + "/opener.txt") << QV_RECORD_OPEN_PATH << "\n";
        MakeWindow(dark);
        // A fixed place for the owner, since dialogs are positioned from it.
        window_->move(300, 260);
    }
    // The message boxes' texts, in order.
    std::vector<std::string> Messages() const {
        // Built anew from the script at each call. The script keeps every question since the test
        // began, so a test with several messages compares the whole list or looks at the last one.
        std::vector<std::string> texts;
        for (const QvAnswerScript::Question& question : script_.Asked())
            texts.push_back(question.text);
        return texts;
    }
    QvAnswerScript script_;
    QvAnswerScript* previous_ = nullptr;
};

// ---- goldens ------------------------------------------------------------------

class QvDialogsGoldenTest : public QvDialogsTest, public ::testing::WithParamInterface<bool> {
protected:
    // A caret that does not blink: a focused edit looks the same whenever
    // the picture is taken.
    QvDialogsGoldenTest() { QApplication::setCursorFlashTime(0); }
    bool Dark() const { return GetParam(); }
    // Gives each theme its own picture, such as "transfer_email_dark" and "transfer_email_light".
    std::string Name(const std::string& state) const {
        return state + (Dark() ? "_dark" : "_light");
    }
    void Expect(QWidget* dialog, const std::string& state) {
        // The dialog must be shown and its waiting events handled before the picture is taken, or
        // layout and painting could be unfinished. Showing a dialog that is already visible does
        // no harm, so one dialog can pass through here several times.
        dialog->show();
        Pump();
        QvExpectGolden(QvGrabWindow(dialog), QV_GOLDENS_DIR, Name(state));
    }
};

// One wizard goes through its pages by having the step set directly, so no sign-in takes place.
// The code page is reached from the password page, which is why it follows it.
TEST_P(QvDialogsGoldenTest, TransferWizardPages) {
    SetUpWindow(Dark());
    TransferWizardDialog wizard(window_.get());
    wizard.Create();
    Expect(&wizard, "transfer_email");
    wizard.SetTransferWizardStep(kStepSignInPassword);
    Expect(&wizard, "transfer_password");
    wizard.ShowSecondFactor();
    Expect(&wizard, "transfer_code");
    wizard.SetTransferWizardStep(kStepSuccess);
    // The caption and the centring are set by hand here, because the test jumps to the last page
    // without running a transfer.
    wizard.SetControlText(kIdWizardNext, "Close");
    CenterControlHorizontally(wizard.Control(kIdWizardNext));
    Expect(&wizard, "transfer_success");
}

// The transfer page as the progress callback paints it.
TEST_P(QvDialogsGoldenTest, TransferProgress) {
    SetUpWindow(Dark());
    TransferWizardDialog wizard(window_.get());
    wizard.Create();
    wizard.show();
    wizard.SetTransferWizardStep(kStepTransferring);
    // Thousandths of the whole: an empty bar, 50.5 percent and a full one. The middle value shows
    // how a part of a percent is handled. The pictures are told apart by the number, as in
    // "transfer_progress_505_dark".
    for (int permille : {0, 505, 1000}) {
        wizard.PostUser(0, 0, 0);  // the message the callback takes
        ASSERT_TRUE(TransferBackupStateProgressCallback("tbs_downloading", permille, 0, 0, 0, true,
                                                        1, 1, 1, "none", &wizard));
        Pump();
        QvExpectGolden(QvGrabWindow(&wizard), QV_GOLDENS_DIR,
                       Name("transfer_progress_" + std::to_string(permille)));
    }
}

TEST_P(QvDialogsGoldenTest, TransferSubDialogs) {
    SetUpWindow(Dark());
    TransferWizardDialog wizard(window_.get());
    wizard.Create();
    // Declared after the wizard that owns it, and so destroyed before it. In the other order Qt
    // would delete a child that lives on the stack.
    PrivateKeyNeededDialog key(&wizard);
    key.Create();
    Expect(&key, "transfer_key_needed");
    CompromisedAccountDialog alert(&wizard);
    alert.Create();
    Expect(&alert, "transfer_compromised");
}

TEST_P(QvDialogsGoldenTest, RestoreOptionsWithTheWebAreaHovered) {
    SetUpWindow(Dark());
    RestoreOptionsDialog dialog(window_.get());
    dialog.Create();
    const QvDesignRect web = dialog.ControlRect(kIdRestoreAreaWeb);
    // The handler is called directly with a point 10 pixels inside the area, so the result does
    // not depend on where the real pointer is. It comes before the first paint, so the picture
    // already shows the hover.
    dialog.OnMouseMove(QPoint(web.left + 10, web.top + 10), Qt::NoModifier);
    Expect(&dialog, "restore_options");
}

// In German the dialog is 100 units wider; opened from a main window near
// the screen's right edge it still shows whole on the screen, its three
// option areas inside it, and its headings whole in their controls at every
// screen density.
TEST_P(QvDialogsGoldenTest, GermanRestoreOptionsShowWholeOnTheScreen) {
    SetUpWindow(Dark());
    // Far enough to the right that a dialog placed from its owner has to be moved back to fit the
    // screen.
    window_->move(700, 260);
    QvSystem::SetUiLocaleByIndex(6);
    // Changing the locale is not enough; the texts have to be loaded again before the dialog is
    // created.
    ReloadLocalizationXmlAndSkin();
    RestoreOptionsDialog dialog(window_.get());
    dialog.Create();
    dialog.show();
    Pump();
    QvGrabWindow(&dialog);  // the headings take their texts and fonts as it paints
    const QRect screen = dialog.screen()->availableGeometry();
    // The frame includes the title bar and borders, so the whole window has to fit, not just its
    // contents.
    const QRect frame = dialog.frameGeometry();
    EXPECT_TRUE(screen.contains(frame))
        << frame.left() << "," << frame.top() << " " << frame.width() << "x" << frame.height()
        << " on a screen of " << screen.width() << "x" << screen.height();
    for (int id : {kIdRestoreAreaApp, kIdRestoreAreaWeb, kIdRestoreAreaMobile}) {
        // Area rectangles are relative to the dialog, so they are compared with 0 and its width,
        // not with the screen.
        const QvDesignRect area = dialog.ControlRect(id);
        EXPECT_GE(area.left, 0) << id;
        EXPECT_LE(area.right, dialog.width()) << id;
    }
    for (int id : {kIdRestoreHeading, kIdRestoreSubheading}) {
        auto* label = qobject_cast<QLabel*>(dialog.Control(id));
        ASSERT_NE(label, nullptr);
        // An empty heading would pass the width check below without proving anything.
        ASSERT_FALSE(label->text().isEmpty()) << id;
        // Measured with the font the label really has after painting, so the check holds at the
        // density the test runs at.
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->width())
            << label->text().toStdString();
        EXPECT_LE(metrics.height(), label->height()) << label->text().toStdString();
    }
    // The locale belongs to the process and outlives this test, so it and the loaded texts are put
    // back for the next one.
    QvSystem::SetUiLocaleByIndex(0);
    ReloadLocalizationXmlAndSkin();
}

TEST_P(QvDialogsGoldenTest, RescanAfterTenSeconds) {
    SetUpWindow(Dark());
    RescanDrivesDialog dialog(window_.get());
    dialog.Create();
    // Set between Create and the first paint: the first paint is what starts a pending rescan. At
    // 10000 ms the bar's fill is 22, as the rescan test below checks.
    RescanDrives().pending = false;  // painted without starting the rescan
    RescanDrives().elapsedMillis = 10000;
    Expect(&dialog, "rescan_10s");
}

TEST_P(QvDialogsGoldenTest, PrivateKeyForAUserWithAKey) {
    SetUpWindow(Dark());
    // Must come before the dialog is created, since that is when the flag decides whether the old
    // key's field is shown.
    QvUiUtil::SetUserHasPrivateEncryptionKey(true);
    PrivateKeyDialog dialog(window_.get());
    dialog.Create();
    Expect(&dialog, "private_key_set");
}

// Runs every golden test twice, once for each theme, with "Light" or "Dark" at the end of the
// test's name.
INSTANTIATE_TEST_SUITE_P(Themes, QvDialogsGoldenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Dark" : "Light";
                         });

// ---- the transfer wizard --------------------------------------------------------

TEST_F(QvDialogsTest, TheWizardOpensOnTheEmailPageWithTheAccountsAddress) {
    SetUpWindow();
    TransferWizardDialog wizard(window_.get());
    wizard.Create();
    EXPECT_EQ(TransferWizard().window, &wizard);
    EXPECT_EQ(TransferWizard().step, kStepSignInEmail);
    EXPECT_EQ(wizard.windowTitle().toStdString(), "Transfer Backup State");
    // The address comes from the settings that SetUpWindow wrote. Nothing is typed in this test.
    EXPECT_EQ(wizard.ControlText(kIdWizardEmail), "ann@example.com");
    EXPECT_EQ(wizard.ControlText(kIdWizardNext), "Sign In");
    // Goes through all the controls the wizard switches, not only those of the first page, so a
    // control of another page left showing fails as well.
    for (int id : dialogrules::WizardMasterControls()) {
        const std::vector<int>& shown = dialogrules::WizardStepControls(kStepSignInEmail);
        // The wizard is never shown here, so isVisible would be false for every control. isHidden
        // tells only whether the control itself was hidden.
        EXPECT_EQ(!wizard.Control(id)->isHidden(),
                  std::find(shown.begin(), shown.end(), id) != shown.end())
            << id;
    }
}

TEST_F(QvDialogsTest, AShortOrLongEmailIsRefusedBeforeAnythingIsAsked) {
    SetUpWindow();
    TransferWizardDialog wizard(window_.get());
    wizard.Create();
    // One character, blanks only, and 54 bytes, which is over the limit of fifty.
    for (const char* email :
         {"a", " \t", "an-address-that-is-longer-than-fifty-bytes@example.com"}) {
        Type(&wizard, kIdWizardEmail, email);
        wizard.OnCommand(kIdWizardNext, kBnClicked);
        EXPECT_EQ(TransferWizard().step, kStepSignInEmail);
    }
    // One message for each address and the same text each time, so the user is not told which rule
    // refused it.
    EXPECT_EQ(Messages(),
              std::vector<std::string>(3, "The email address or password is not correct."));
}

TEST_F(QvDialogsTest, EnterCountsOnlyInTheEmailBoxAndClosingIsSwallowedDuringATransfer) {
    SetUpWindow();
    TransferWizardDialog wizard(window_.get());
    wizard.Create();
    wizard.show();
    wizard.SetTransferWizardStep(kStepSignInPassword);
    // The focus decides what Enter means, so the wizard has to be shown and the focus really set
    // before the command is sent.
    wizard.Control(kIdWizardPassword)->setFocus();
    Pump();
    wizard.OnCommand(IDOK, kBnClicked);  // Enter in the password box
    EXPECT_EQ(TransferWizard().step, kStepSignInPassword);
    EXPECT_TRUE(script_.Asked().empty());

    wizard.SetTransferWizardStep(kStepTransferring);
    // While this flag is set, neither Cancel nor the window's own close may end the wizard. Both
    // are tried, as they arrive by different ways.
    TransferWizard().transferRunning = true;
    wizard.OnCommand(IDCANCEL, kBnClicked);
    wizard.close();
    Pump();
    EXPECT_TRUE(wizard.isVisible());
    TransferWizard().transferRunning = false;
    // The same command as before now closes the wizard, which shows that the running transfer
    // alone was holding it open.
    wizard.OnCommand(IDCANCEL, kBnClicked);
    EXPECT_FALSE(wizard.isVisible());
    EXPECT_EQ(wizard.result(), IDCANCEL);
}

TEST_F(QvDialogsTest, TheCallbackKeepsItsLabelForTheSameStageAndTheLargestPackageSize) {
    SetUpWindow();
    TransferWizardProcess& process = TransferWizard();
    // Without an open wizard the callback does nothing and lets the transfer go on.
    EXPECT_TRUE(TransferBackupStateProgressCallback("tbs_downloading", 10, 0, 0, 77, true, 1, 1, 1,
                                                    "none", nullptr));
    // The 77 bytes reported without a wizard must not be kept, or they would count towards the
    // next transfer.
    EXPECT_EQ(process.packageBytes, 0);

    TransferWizardDialog wizard(window_.get());
    wizard.Create();
    wizard.SetTransferWizardStep(kStepTransferring);
    // Sends one report the way the transfer does. The posted message is there for the callback to
    // take, and each report has to return true, which lets the transfer go on.
    auto report = [&](const char* stage, int permille, int64_t bytes) {
        wizard.PostUser(0, 0, 0);
        EXPECT_TRUE(TransferBackupStateProgressCallback(stage, permille, 0, 0, bytes, true, 1, 1, 1,
                                                        "none", &wizard));
    };
    report("tbs_downloading", 100, 5000);
    EXPECT_EQ(process.progressLabel, "Transferring backup: downloading");
    // A marker that no stage produces. If the label were built again for the unchanged stage, the
    // marker would be gone.
    process.progressLabel = "kept";
    report("tbs_downloading", 200, 0);
    EXPECT_EQ(process.progressLabel, "kept");
    // The report of 0 bytes does not lower the 5000 seen earlier, since only a larger size
    // replaces the kept one.
    EXPECT_EQ(process.packageBytes, 5000);
    // A stage without a text of its own leaves only the common beginning of the label. The null
    // stage after it must be accepted and ends with the same label.
    report("tbs_done_success", 1000, 0);
    EXPECT_EQ(process.progressLabel, "Transferring backup: ");
    report(nullptr, 1000, 0);
    EXPECT_EQ(process.progressLabel, "Transferring backup: ");
}

TEST_F(QvDialogsTest, TheOldComputersKeyDialogChecksTheKey) {
    SetUpWindow();
    // A reference to the wizard's shared state, so each check below reads what the dialog has just
    // stored there.
    std::string& key = TransferWizard().neededKey;
    // The limit is tested on both sides, with 50 characters accepted and 51 refused. Blanks at the
    // ends are trimmed, so a key of two blanks is accepted as empty and " spaced key " is kept as
    // "spaced key".
    const struct {
        QString typed;
        int ended;  // 0: stays open
        std::string kept;
        const char* message;
    } cases[] = {
        {QString(50, 'k'), IDOK, std::string(50, 'k'), nullptr},
        {QString(51, 'k'), 0, "", "The key may have at most 50 characters."},
        {"ab\tcd", 0, "",
         "The key may hold only letters, digits, blanks and the punctuation of an English "
         "keyboard."},
        {"  ", IDOK, "", nullptr},
        {" spaced key ", IDOK, "spaced key", nullptr},
    };
    for (const auto& c : cases) {
        // Each case gets a new dialog, because an accepted key closes it. The shared key carries
        // over between cases.
        PrivateKeyNeededDialog dialog(window_.get());
        dialog.Create();
        dialog.show();
        Type(&dialog, 1158, c.typed);
        // Questions pile up over all the cases, so the count is taken just before OK and compared
        // with the count after it.
        const size_t asked = script_.Asked().size();
        dialog.OnCommand(IDOK, kBnClicked);
        EXPECT_EQ(dialog.isVisible(), c.ended == 0) << c.typed.toStdString();
        if (c.ended != 0) {
            EXPECT_EQ(dialog.result(), c.ended);
        }
        // A refused key leaves nothing behind. The second case expects an empty key although the
        // first had stored 50 characters.
        EXPECT_EQ(key, c.kept);
        EXPECT_EQ(script_.Asked().size(), asked + (c.message != nullptr ? 1 : 0));
        if (c.message != nullptr)
            EXPECT_EQ(script_.Asked().back().text, c.message);
        // Checked after refused keys as well as accepted ones, so every way through the OK handler
        // has to wipe the buffer.
        EXPECT_TRUE(SharedBufferIsClear());
    }
    PrivateKeyNeededDialog cancelled(window_.get());
    cancelled.Create();
    // Filled in after Create, so it must be Cancel that empties it and not the opening of the
    // dialog.
    key = "left over";
    cancelled.OnCommand(IDCANCEL, kBnClicked);
    EXPECT_EQ(key, "");
}

TEST_F(QvDialogsTest, TheCompromisedAlertOpensTheHelpArticle) {
    SetUpWindow();
    CompromisedAccountDialog alert(window_.get());
    alert.Create();
    // The search spans two paragraphs, so it also proves that the line breaks reached the control
    // as carriage return and line feed.
    EXPECT_NE(alert.ControlText(1601).find(
                  "stolen from another site.\r\n\r\nPlease reset your password. We have"),
              std::string::npos);
    alert.OnCommand(IDOK, kBnClicked);
    EXPECT_EQ(alert.result(), IDOK);
    // The address is recorded by a separate program, so it may appear a little after the command
    // has returned.
    EXPECT_TRUE(PumpUntil([&] {
        return HostRootFile("opened.txt").find("hc/en-us/articles/360016436774") !=
               std::string::npos;
    })) << HostRootFile("opened.txt");
}

// ---- the private key dialog ---------------------------------------------------------

TEST_F(QvDialogsTest, KeyInputErrorsKeepTheDialogOpenAndNothingStaysInTheSharedBuffer) {
    SetUpWindow();
    // This engine would accept any key. Should a refused key get through, the check for no calls
    // at the end of the test would catch it.
    InstallFakeEngine("TRUE:<hostkey_reply result=\"true\"/>\n");
    QvUiUtil::SetUserHasPrivateEncryptionKey(false);
    // In the first case both fields hold "secret ", but "secret" is compared with "secret " and so
    // they differ. Two empty fields are refused here, while with a key already set they ask for
    // its removal.
    const struct {
        QString newKey, repetition;
        const char* message;
    } refused[] = {
        {"secret ", "secret ",
         "The two new keys do not match."},  // the new key is trimmed, not its repetition
        {"", "", "New private key:"},
        {QString(51, 'k'), QString(51, 'k'), "The key may have at most 50 characters."},
        {QString::fromUtf8("caf\xC3\xA9"), QString::fromUtf8("caf\xC3\xA9"),
         "The key may hold only letters, digits, blanks and the punctuation of an English "
         "keyboard."},
    };
    // One dialog serves all the cases, because each refusal has to leave it open. Type replaces
    // what the case before had entered.
    PrivateKeyDialog dialog(window_.get());
    dialog.Create();
    dialog.show();
    EXPECT_TRUE(dialog.Control(kIdKeyOld)->isHidden());
    for (const auto& c : refused) {
        Type(&dialog, kIdKeyNew, c.newKey);
        Type(&dialog, kIdKeyRepeat, c.repetition);
        dialog.OnCommand(IDOK, kBnClicked);
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_FALSE(script_.Asked().empty());
        EXPECT_EQ(script_.Asked().back().text, c.message);
        EXPECT_TRUE(SharedBufferIsClear());
    }
    // All the refusals happened in the dialog, before the engine was started.
    EXPECT_EQ(FakeEngineCalls(), "");
}

TEST_F(QvDialogsTest, ANewKeyIsSetThroughTheEngineAndRecorded) {
    SetUpWindow();
    InstallFakeEngine("TRUE:<hostkey_reply result=\"true\"/>\n");
    QvUiUtil::SetUserHasPrivateEncryptionKey(false);
    PrivateKeyDialog dialog(window_.get());
    dialog.Create();
    dialog.show();
    // Exactly the longest key allowed; the test above refuses one character more.
    Type(&dialog, kIdKeyNew, QString(50, 'k'));
    Type(&dialog, kIdKeyRepeat, QString(50, 'k'));
    dialog.OnCommand(IDOK, kBnClicked);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), IDOK);
    // Compares the whole list, so a second message box would fail the test too.
    EXPECT_EQ(Messages(), std::vector<std::string>{"Your new private encryption key is set."});
    EXPECT_EQ(script_.Asked().back().caption, "Information");
    // The flag was cleared at the start, so it can be true only because the dialog recorded the
    // new key.
    EXPECT_TRUE(QvUiUtil::GetIfUserHasPrivateEncryptionKey());
    // Position 0 means that the first engine call begins with this option. What follows it is not
    // checked.
    EXPECT_EQ(FakeEngineCalls().find("-setprivkeyfromfiles_hex "), 0u);
    EXPECT_TRUE(SharedBufferIsClear());
}

// The key dialog opens on its first key field (the old key when one is set,
// else the new one), not on "Set key": a key typed at once lands in it,
// and Tab goes on to the next field.
TEST_F(QvDialogsTest, TheKeyDialogOpensOnItsFirstKeyFieldAndTypedKeysLandThere) {
    SetUpWindow();
    for (const bool hasKey : {false, true}) {
        SCOPED_TRACE(hasKey ? "a key is set" : "no key yet");
        QvUiUtil::SetUserHasPrivateEncryptionKey(hasKey);
        PrivateKeyDialog dialog(window_.get());
        dialog.Show();
        // Key presses need a focused widget in an active window, and the test cannot count on the
        // screen to activate it.
        QApplication::setActiveWindow(&dialog);
        QApplication::processEvents();
        const int first = hasKey ? kIdKeyOld : kIdKeyNew;
        // Stops the test when the focus is wrong, since the keys sent next would go to another
        // widget.
        ASSERT_EQ(dialog.focusWidget(), dialog.Control(first));
        QTest::keyClicks(dialog.focusWidget(), "typed key");
        EXPECT_EQ(dialog.ControlText(first), "typed key");
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
        // With a key set, Tab goes from the old key to the new one; without one, from the new key
        // to its repetition.
        EXPECT_EQ(dialog.focusWidget(), dialog.Control(hasKey ? kIdKeyNew : kIdKeyRepeat));
        // Ended by hand before the next round creates its own dialog.
        dialog.EndDialog(IDCANCEL);
    }
}

// A refused key (Enter on keys that differ) gives the keyboard back to the
// new key with the refused one selected: the key typed next, Tab and its
// repetition replace what was refused instead of being added to it.
TEST_F(QvDialogsTest, AfterARefusedKeyTheKeysTypedNextReplaceTheRefusedOnes) {
    SetUpWindow();
    InstallFakeEngine("TRUE:<hostkey_reply result=\"true\"/>\n");
    QvUiUtil::SetUserHasPrivateEncryptionKey(false);
    PrivateKeyDialog dialog(window_.get());
    dialog.Show();
    QApplication::setActiveWindow(&dialog);
    QApplication::processEvents();
    // The two keys differ only in their last digit, so a comparison of just the beginning would
    // not notice.
    QTest::keyClicks(dialog.focusWidget(), "key one 123");
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(dialog.focusWidget(), "key one 124");
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(dialog.isVisible());
    ASSERT_FALSE(script_.Asked().empty());
    EXPECT_EQ(script_.Asked().back().text, "The two new keys do not match.");
    // Nothing is clicked or cleared first. If the refused key were not selected, the field would
    // now hold both keys run together.
    QTest::keyClicks(dialog.focusWidget(), "fresh key");
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
    // A line edit reached with Tab selects its content, so the old repetition is replaced as well.
    QTest::keyClicks(dialog.focusWidget(), "fresh key");
    EXPECT_EQ(dialog.ControlText(kIdKeyNew), "fresh key");
    EXPECT_EQ(dialog.ControlText(kIdKeyRepeat), "fresh key");
    QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(dialog.isVisible());
    // Only the last message is compared, as the list still holds the refusal from before.
    EXPECT_EQ(Messages().back(), "Your new private encryption key is set.");
}

TEST_F(QvDialogsTest, AWrongOldKeyIsReportedAndTheFlagStays) {
    SetUpWindow();
    // The engine runs and answers, but refuses the old key. The error therefore comes from its
    // reply and not from the dialog's own checks.
    InstallFakeEngine("TRUE:<hostkey_reply result=\"invalid_oldkey\"/>\n");
    QvUiUtil::SetUserHasPrivateEncryptionKey(true);
    PrivateKeyDialog dialog(window_.get());
    dialog.Create();
    dialog.show();
    EXPECT_FALSE(dialog.Control(kIdKeyOld)->isHidden());
    Type(&dialog, kIdKeyOld, "old key");
    dialog.OnCommand(IDOK, kBnClicked);  // both new fields empty: remove the key
    // Unlike an input error, a refusal by the engine ends the dialog, and with the same result as
    // success. Only the message and the unchanged flag tell the two apart.
    EXPECT_EQ(dialog.result(), IDOK);
    EXPECT_EQ(Messages(), std::vector<std::string>{"The current private key is not correct."});
    EXPECT_TRUE(QvUiUtil::GetIfUserHasPrivateEncryptionKey());
}

// ---- Restore Options ------------------------------------------------------------------

TEST_F(QvDialogsTest, RestoreOptionsAreasAreHitInsideTheirOutlinesOnly) {
    SetUpWindow();
    RestoreOptionsDialog dialog(window_.get());
    dialog.Create();
    const QvDesignRect app = dialog.ControlRect(kIdRestoreAreaApp);
    // The left edge belongs to the outline and gives 0, the next pixel is inside. At the lower
    // right corner, one pixel in from both edges still counts.
    EXPECT_EQ(dialog.HitTestRestoreOption(QPoint(app.left, app.top + 5)), 0);
    EXPECT_EQ(dialog.HitTestRestoreOption(QPoint(app.left + 1, app.top + 5)), kIdRestoreAreaApp);
    const QvDesignRect mobile = dialog.ControlRect(kIdRestoreAreaMobile);
    EXPECT_EQ(dialog.HitTestRestoreOption(QPoint(mobile.right - 1, mobile.bottom - 1)),
              kIdRestoreAreaMobile);
    EXPECT_EQ(dialog.HitTestRestoreOption(QPoint(2, 2)), 0);
}

TEST_F(QvDialogsTest, RestoreOptionsClicksOpenTheWebPagesAndStartTheRestoreClient) {
    SetUpWindow();
    // Chosen for its special characters: in the address the plus becomes %2b, the blank becomes a
    // plus and the at sign becomes %40.
    Panel().accountEmail = "ann+b x@example.com";
    ASSERT_TRUE(sandbox_.InstallProgram(std::string(kStateInstallDir) + "qvrecover.exe",
                                        QV_FAKE_SUITE_PROGRAM_PATH));
    RestoreOptionsDialog dialog(window_.get());
    dialog.Create();
    auto middle = [&](int id) {
        const QvDesignRect r = dialog.ControlRect(id);
        return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    };
    dialog.OnLButtonDown(middle(kIdRestoreAreaWeb), Qt::NoModifier);
    dialog.OnLButtonDown(middle(kIdRestoreAreaMobile), Qt::NoModifier);
    // Waits for both pages together, as the two openings may be recorded in either order.
    ASSERT_TRUE(PumpUntil([&] {
        const std::string opened = HostRootFile("opened.txt");
        return opened.find("user_signin.htm") != std::string::npos &&
               opened.find("mobile.html") != std::string::npos;
    }));
    const std::string opened = HostRootFile("opened.txt");
    EXPECT_NE(
        opened.find("user_signin.htm?email=ann%2bb+x%40example.com&hopto=user_restore.htm&hguid="),
        std::string::npos)
        << opened;
    EXPECT_NE(opened.find("&locale=en_US"), std::string::npos) << opened;
    EXPECT_NE(opened.find("mobile.html?utm_source=Windows&utm_medium=Client&utm_campaign=website&"
                          "utm_content=restore"),
              std::string::npos)
        << opened;
    dialog.OnLButtonDown(middle(kIdRestoreAreaApp), Qt::NoModifier);
    EXPECT_TRUE(PumpUntil([&] {
        return HostRootFile("started.txt").find("qvrecover.exe -l en_US") != std::string::npos;
    })) << HostRootFile("started.txt");
    // In another language the restore client is started in that one.
    ASSERT_TRUE(QvSystem::SetUiLocale("ja_JP"));
    // The record still holds the English start from before, so only a new line with ja_JP can end
    // the wait.
    dialog.OnLButtonDown(middle(kIdRestoreAreaApp), Qt::NoModifier);
    EXPECT_TRUE(PumpUntil([&] {
        return HostRootFile("started.txt").find("qvrecover.exe -l ja_JP") != std::string::npos;
    })) << HostRootFile("started.txt");
    QvSystem::SetUiLocale("en_US");
    EXPECT_EQ(dialog.result(), 0);  // still open after the clicks
}

// The painted areas have a keyboard road as well as the mouse's: Down and
// Up choose an area (outlined as under the mouse, never past the first or
// the last), Enter or Space opens it as a click does and the dialog stays;
// with no area chosen Enter is the hidden OK.
TEST_F(QvDialogsTest, RestoreOptionsArrowsChooseAnAreaAndEnterOpensIt) {
    SetUpWindow();
    Panel().accountEmail = "ann@example.com";
    ASSERT_TRUE(sandbox_.InstallProgram(std::string(kStateInstallDir) + "qvrecover.exe",
                                        QV_FAKE_SUITE_PROGRAM_PATH));
    RestoreOptionsDialog dialog(window_.get());
    dialog.Show();
    QApplication::processEvents();
    // 0 stands for no area chosen, the state in which Enter means OK.
    EXPECT_EQ(dialog.HoveredArea(), 0);
    // The fourth Down finds the last area already chosen and stays there. The Up after it moves
    // back to the web area at once, so the extra press was not counted.
    const struct {
        Qt::Key key;
        int area;
    } steps[] = {
        {Qt::Key_Down, kIdRestoreAreaApp},    {Qt::Key_Down, kIdRestoreAreaWeb},
        {Qt::Key_Down, kIdRestoreAreaMobile}, {Qt::Key_Down, kIdRestoreAreaMobile},
        {Qt::Key_Up, kIdRestoreAreaWeb},
    };
    for (const auto& step : steps) {
        QvPressKey(&dialog, step.key);
        EXPECT_EQ(dialog.HoveredArea(), step.area) << (step.key == Qt::Key_Down ? "Down" : "Up");
    }
    QvSaveScreenPicture(&dialog, "Restore Options with the web area chosen by the keyboard",
                        "en_US");
    // The steps above left the web area chosen, so Enter must open the sign-in page.
    QvPressKey(&dialog, Qt::Key_Return);
    EXPECT_TRUE(PumpUntil([&] {
        return HostRootFile("opened.txt").find("user_signin.htm") != std::string::npos;
    })) << HostRootFile("opened.txt");
    QvPressKey(&dialog, Qt::Key_Up);
    EXPECT_EQ(dialog.HoveredArea(), kIdRestoreAreaApp);
    // Space is tried on another area than Enter was, so its effect shows in another record and
    // cannot be mistaken for the first.
    QvPressKey(&dialog, Qt::Key_Space);
    EXPECT_TRUE(PumpUntil([&] {
        return HostRootFile("started.txt").find("qvrecover.exe -l en_US") != std::string::npos;
    })) << HostRootFile("started.txt");
    EXPECT_TRUE(dialog.isVisible()) << "an area opened stays open, as after a click";
    EXPECT_EQ(dialog.result(), 0);
    dialog.Hide();

    // A new dialog is needed, because the first one still has an area chosen.
    RestoreOptionsDialog plain(window_.get());
    plain.Show();
    QApplication::processEvents();
    QvPressKey(&plain, Qt::Key_Return);
    EXPECT_EQ(plain.result(), IDOK) << "Enter with no area chosen is OK";
}

// The main window's View button starts the restore client on its progress
// page in the panel's language; the whole command line reaches the client
// (a process list shows only its first option, the rest travels privately).
TEST_F(QvDialogsTest, ViewRestoresStartsTheRestoreClientInThePanelsLanguage) {
    SetUpWindow();
    ASSERT_TRUE(sandbox_.InstallProgram(std::string(kStateInstallDir) + "qvrecover.exe",
                                        QV_FAKE_SUITE_PROGRAM_PATH));
    ASSERT_TRUE(QvSystem::SetUiLocale("de_DE"));
    window_->OnCommand(kIdViewRestores, 0);
    // Put back before the start is confirmed. This works because the language is already part of
    // the command line when OnCommand returns.
    QvSystem::SetUiLocale("en_US");
    EXPECT_TRUE(PumpUntil([&] {
        return HostRootFile("started.txt").find("qvrecover.exe -p -l de_DE") != std::string::npos;
    })) << HostRootFile("started.txt");
}

TEST_F(QvDialogsTest, RestoreOptionsInFrenchAreWider) {
    SetUpWindow();
    RestoreOptionsDialog english(window_.get());
    english.Create();
    // The size is settled when a dialog is created, so the locale is changed only around the
    // French one and the English dialog keeps its own.
    QvSystem::SetUiLocaleByIndex(5);
    RestoreOptionsDialog french(window_.get());
    french.Create();
    QvSystem::SetUiLocaleByIndex(0);
    EXPECT_EQ(french.width(), english.width() + 120);
    EXPECT_EQ(french.height(), english.height() + 10);
    // The web area's right edge moves by the full 120, so the added width goes to the areas and
    // not to an empty margin.
    EXPECT_EQ(french.ControlRect(kIdRestoreAreaWeb).right,
              english.ControlRect(kIdRestoreAreaWeb).right + 120);
}

TEST_F(QvDialogsTest, ASecondRestoreOptionsRequestWhileOpenDoesNothing) {
    SetUpWindow();
    RestoreOptionsDialog dialog(window_.get());
    dialog.Create();
    // Create alone registers the dialog as the open one, without it being shown.
    ASSERT_EQ(OpenRestoreOptions(), &dialog);
    OpenRestoreOptionsDialog(window_.get());  // returns at once
    // The registration still names the first dialog, so the second request neither replaced nor
    // closed it.
    EXPECT_EQ(OpenRestoreOptions(), &dialog);
}

// ---- the rescan dialog ------------------------------------------------------------------

TEST_F(QvDialogsTest, TheRescanRunsAfterTheFirstPaintAndEndsWithAFullBar) {
    SetUpWindow();
    std::vector<int> fills;
    bool backupAfterwards = false;
    // Takes the place of the real rescan and reports three times without waiting. It refers to
    // variables of this test, so it must not be called once the test has returned.
    RescanDrives().rescan = [&](bool backup, const QvForcedScanProgress& progress) {
        backupAfterwards = backup;
        for (int64_t millis : {int64_t{0}, int64_t{10000}, dialogrules::kRescanEndedMillis}) {
            progress(millis);
            // Read right after each report, because the next one overwrites the elapsed time.
            fills.push_back(dialogrules::RescanBarFill(RescanDrives().elapsedMillis));
        }
    };
    // The true asks for a backup after the rescan. It has to come through the dialog to the
    // function above, where backupAfterwards picks it up.
    Panel().openRescanDrives = [](MainPanelDialog* main) { OpenRescanDrivesDialog(main, true); };
    OpenPanelWindow(Panel().openRescanDrives, "Rescan drives dialog");
    EXPECT_TRUE(backupAfterwards);
    // The bar starts at 2 rather than empty, stands at 22 after ten seconds and jumps to the full
    // 200 when the end is reported.
    EXPECT_EQ(fills, (std::vector<int>{2, 22, 200}));
    EXPECT_EQ(RescanDrives().window, nullptr);
    // The request holds for one rescan only. Left set, it would make the next rescan start a
    // backup nobody asked for.
    EXPECT_FALSE(RescanDrives().backupAfterwards);
}

}  // namespace
