// The sign-in pages against the local data centre, driven offscreen as a
// user drives them (typing into named controls, pressing Next): a password
// sign-in with a wrong password first, a second factor by authenticator
// code and by text message; and the progress page and the log viewer over a
// restore that really ran against the data centre.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/r5/response/r5treedata.h"
#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "app/qvrecoverapp_rules.h"
#include "config/configmanager.h"
#include "controls/qvanswerscript.h"
#include "logviewer.h"
#include "newwizdialog.h"
#include "progresspage.h"
#include "qvrecoverwindows.h"
#include "qvwaituntil.h"
#include "qvprocessid.h"
#include "recoverwizard_test_support.h"
#include "restapipp_localdc_test_support.h"
#include "restore_processor/restoreprocessormaps.h"
#include "signinpages.h"
#include "testing/qvguitest.h"
#include "texts/uilanguage.h"
#include "texts/uistringtable.h"
#include "utils/stringutils.h"
#include "wizardpages.h"

namespace {

using namespace restapipp;

class RecoverLocalDcTest : public RestClientLocalDcTest {
protected:
    static void SetUpTestSuite() { QvGuiTestApplication(); }
    void SetUp() override {
        RestClientLocalDcTest::SetUp();
        ASSERT_TRUE(ResetRecoverWindowState());
        previous_ = QvInstallAnswerScript(&script_);
    }
    void TearDown() override {
        QvInstallAnswerScript(previous_);
        ResetSignInState();
        ClearSignInReplies();
        UiStringTable::Instance().Clear();
        RestClientLocalDcTest::TearDown();
    }
    static void Pump() {
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }

    // The wizard, with what a user does on it.
    struct Wizard : RecoverTestWizard {
        int Page() const { return frame.ActivePage()->pageId; }
        void TypePassword(const std::string& text) {
            signIn.findChild<QLineEdit*>(QString::number(kIdSignInPassword))->setText(QString::fromStdString(text));
        }
        void Next() {
            frame.SendCommand(kIdNext, kBnClicked);
            Pump();
        }
    };

    // The e-mail typed, Next: the password controls appear.
    void AskForThePassword(Wizard& wizard) {
        wizard.signIn.SetControlText(kIdSignInEmail, kEmail);
        wizard.Next();
        ASSERT_EQ(GetSignInState().step, kResultChallengeBasicPassword);
        EXPECT_TRUE(wizard.signIn.findChild<QLineEdit*>(QString::number(kIdSignInPassword))->isVisible());
        EXPECT_EQ(wizard.frame.ControlText(kIdNext), "Sign In");
        EXPECT_EQ(wizard.Page(), kPageSignIn);
    }

    // What the file-selection page does: tick C:\Users\ann\docs in the
    // tree and ask for its restore into C:\Restored, under the restore id.
    void RestoreDocs(const std::string& restoreId) {
        ConfigRestore& settings = ConfigManager::GetInstance().restore;
        {
            auto lock = settings.Lock();
            settings.SetDestinationType(kDestinationFolder);
            settings.SetDestinationFolder("C:\\Restored");
            settings.GetDownloadFilesSettings().retry_interval = 0;
            settings.GetDownloadCandidateListSettings().retry_interval_sec = 0;
        }
        std::string id = "0";
        for (const char* name : {"C:", "Users", "ann", "docs"}) {
            ResponseApiUserR5BuildFileTree_LoadTree folder;
            ASSERT_EQ(BackendApi::RequestR5UserFileTreeLoadTree(&options_, kHostGuid, "", id.c_str(), "", "",
                                                                kExecutionSynchronous, false, &folder),
                      0);
            std::string next;
            if (folder.folder) {
                for (const auto& child : folder.folder->children) {
                    if (child->folderName == name) next = child->folderId;
                }
            }
            id = next;
        }
        ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects ticked;
        ASSERT_EQ(BackendApi::RequestR5UserFileTreeUpdateFileSystemObject(&options_, kHostGuid, id.c_str(), "", "",
                                                                         kApiUserR5UpdateFolder, true, &ticked),
                  0);
        SetBehaviour({{"restoreId", restoreId}, {"statusPolls", 1}});
        ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList assigned;
        ASSERT_EQ(BackendApi::RequestR5UserFileTreeAssignRestoreIdCreateCandidateList(
                      &options_, &ApiContext::GetInstance(false).session, kHostGuid, "", "", &assigned),
                  0);
    }

    std::vector<std::string> MessagesAsked() const {
        std::vector<std::string> texts;
        for (const auto& question : script_.Asked()) texts.push_back(question.text);
        return texts;
    }

    QvAnswerScript script_;
    QvAnswerScript* previous_ = nullptr;
};

TEST_F(RecoverLocalDcTest, PasswordSignInRefusesAWrongPasswordThenGoesToTheFiles) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}});
    Wizard wizard;
    AskForThePassword(wizard);
    // Next with the password field empty asks for it and sends nothing.
    script_.Answer("messagebox", "1");
    wizard.Next();
    EXPECT_EQ(MessagesAsked(), (std::vector<std::string>{"Enter password to continue"}));
    script_.Answer("messagebox", "1");
    wizard.TypePassword("wrong");
    wizard.Next();
    EXPECT_EQ(GetSignInState().credentialsResult, kResultStillChallengeBasicPassword);
    EXPECT_EQ(MessagesAsked().back(), "The username or password was incorrect, please try again.");
    EXPECT_EQ(wizard.Page(), kPageSignIn);
    wizard.TypePassword(kPassword);
    wizard.Next();
    EXPECT_EQ(GetSignInState().credentialsResult, kResultSignedIn);
    EXPECT_EQ(GetSignInState().email, kEmail);
    EXPECT_FALSE(GetSignInState().accountId.empty());
    EXPECT_EQ(wizard.Page(), kPageSelectFiles);
    EXPECT_EQ(script_.Asked().size(), 2u);
}

// Enter in the password field signs in once: one refusal for one wrong
// password, then the right one goes to the files.
TEST_F(RecoverLocalDcTest, EnterInThePasswordFieldSignsInOnce) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}});
    Wizard wizard;
    AskForThePassword(wizard);
    auto* password = wizard.signIn.findChild<QLineEdit*>(QString::number(kIdSignInPassword));
    script_.Answer("messagebox", "1");
    script_.Answer("messagebox", "1");
    wizard.TypePassword("wrong");
    QTest::keyClick(password, Qt::Key_Return);
    Pump();
    EXPECT_EQ(MessagesAsked(),
              (std::vector<std::string>{"The username or password was incorrect, please try again."}));
    EXPECT_EQ(wizard.Page(), kPageSignIn);
    wizard.TypePassword(kPassword);
    QTest::keyClick(password, Qt::Key_Enter, Qt::KeypadModifier);
    Pump();
    EXPECT_EQ(GetSignInState().credentialsResult, kResultSignedIn);
    EXPECT_EQ(wizard.Page(), kPageSelectFiles);
    EXPECT_EQ(script_.Asked().size(), 1u);
}

// After a refused password the old one stands selected: the password the
// user types next replaces it instead of going on its end. After a
// sign-out the prefilled e-mail stands selected in the same way.
TEST_F(RecoverLocalDcTest, TheRefusedPasswordAndAfterASignOutTheEmailAreSelectedForTheNextKeys) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}});
    Wizard wizard;
    wizard.frame.activateWindow();
    AskForThePassword(wizard);
    auto* password = wizard.signIn.findChild<QLineEdit*>(QString::number(kIdSignInPassword));
    script_.Answer("messagebox", "1");
    password->setFocus();
    QTest::keyClicks(password, "wrong");
    QTest::keyClick(password, Qt::Key_Return);
    Pump();
    ASSERT_EQ(MessagesAsked(),
              (std::vector<std::string>{"The username or password was incorrect, please try again."}));
    EXPECT_EQ(password->selectedText().toStdString(), "wrong");
    QTest::keyClicks(password, QString::fromStdString(kPassword));
    EXPECT_EQ(password->text().toStdString(), kPassword) << "the right password went on the end of the wrong one";
    QTest::keyClick(password, Qt::Key_Return);
    Pump();
    ASSERT_EQ(wizard.Page(), kPageSelectFiles);

    wizard.selectFiles.SendCommand(kIdSfSignOut, kBnClicked);
    Pump();
    ASSERT_EQ(wizard.Page(), kPageSignIn);
    auto* email = qobject_cast<QLineEdit*>(wizard.signIn.Control(kIdSignInEmail));
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(email->text().toStdString(), kEmail);
    EXPECT_EQ(email->selectedText().toStdString(), kEmail);
    QTest::keyClicks(email, "bob@example.com");
    EXPECT_EQ(email->text().toStdString(), "bob@example.com");
}

TEST_F(RecoverLocalDcTest, AnEmailWithOtherCapitalsKeepsTheSession) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}});
    Wizard wizard;
    AskForThePassword(wizard);
    std::string upper = kEmail;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    wizard.signIn.SetControlText(kIdSignInEmail, upper);
    wizard.TypePassword(kPassword);
    wizard.Next();
    EXPECT_EQ(GetSignInState().credentialsResult, kResultSignedIn);
    EXPECT_EQ(wizard.Page(), kPageSelectFiles);
}

TEST_F(RecoverLocalDcTest, AuthenticatorCodeSignsInOnTheTwoFactorPage) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}},
                      {{"secondFactor", "totp"}, {"secondFactorCode", "123456"}});
    Wizard wizard;
    AskForThePassword(wizard);
    wizard.TypePassword(kPassword);
    wizard.Next();
    ASSERT_EQ(GetSignInState().credentialsResult, kResultStillChallengeTotp);
    ASSERT_EQ(wizard.Page(), kPageTwoFactor);
    EXPECT_EQ(wizard.twoFactor.ControlText(kIdSignInEmailLabel), kEmail);
    EXPECT_EQ(wizard.frame.ControlText(kIdNext), "Submit Code");
    EXPECT_FALSE(wizard.twoFactor.findChild<QWidget*>(QString::number(kIdTwoFactorResend))->isVisible());
    script_.Answer("messagebox", "1");
    wizard.twoFactor.SetControlText(kIdTwoFactorCode, "000000");
    wizard.Next();
    EXPECT_EQ(MessagesAsked(), (std::vector<std::string>{"Failed to login"}));
    EXPECT_EQ(wizard.Page(), kPageTwoFactor);
    wizard.twoFactor.SetControlText(kIdTwoFactorCode, "123456");
    wizard.Next();
    EXPECT_EQ(GetSignInState().credentialsResult, kResultSignedIn);
    EXPECT_EQ(wizard.Page(), kPageSelectFiles);
}

TEST_F(RecoverLocalDcTest, TextMessageCodeCanBeSentAgainAndSignsIn) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}}, {{"secondFactor", "sms"}, {"secondFactorCode", "777"}});
    Wizard wizard;
    AskForThePassword(wizard);
    wizard.TypePassword(kPassword);
    wizard.Next();
    ASSERT_EQ(wizard.Page(), kPageTwoFactor);
    EXPECT_TRUE(wizard.twoFactor.findChild<QWidget*>(QString::number(kIdTwoFactorResend))->isVisible());
    EXPECT_EQ(wizard.twoFactor.ControlText(kIdSignInPrompt),
              "Enter the two-factor verification code sent to your phone.");
    wizard.twoFactor.OnResendCode();
    EXPECT_EQ(GetSignInState().credentialsResult, kResultStillChallengeSms);
    wizard.twoFactor.SetControlText(kIdTwoFactorCode, "777");
    wizard.Next();
    EXPECT_EQ(GetSignInState().credentialsResult, kResultSignedIn);
    EXPECT_EQ(wizard.Page(), kPageSelectFiles);
    EXPECT_TRUE(script_.Asked().empty());
}

TEST_F(RecoverLocalDcTest, AFailedSessionCallNamesTheAddressTriedAndStartsAgain) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}});
    SetFault("r7api/v1/r7_create_session:status=503,times=1");
    Wizard wizard;
    wizard.signIn.SetControlText(kIdSignInEmail, kEmail);
    script_.Answer("messagebox", "1");
    wizard.Next();
    ASSERT_EQ(script_.Asked().size(), 1u);
    EXPECT_EQ(script_.Asked()[0].text.rfind("Unknown error,\nConnecting to: https://", 0), 0u) << script_.Asked()[0].text;
    EXPECT_EQ(GetSignInState().step, kResultUnused);  // the next Next starts again
    wizard.Next();
    EXPECT_EQ(GetSignInState().step, kResultChallengeBasicPassword);
}

// A restore of three files that ran against the data centre: the progress
// page shows its counts, the log viewer its log.
TEST_F(RecoverLocalDcTest, ProgressPageAndLogViewerShowARestoreThatRan) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"C:\\Users\\ann\\docs\\a.txt", "alpha"},
        {"C:\\Users\\ann\\docs\\b.txt", "bravo bravo"},
        {"C:\\Users\\ann\\docs\\Überprüfung.txt", "non-ASCII"}};
    StartWithComputer(files);
    Wizard wizard;
    AskForThePassword(wizard);
    wizard.TypePassword(kPassword);
    wizard.Next();
    ASSERT_EQ(wizard.Page(), kPageSelectFiles);

    RestoreDocs("PAGES1");
    if (HasFatalFailure()) return;
    RestoreProcessorMaps& registry = RestoreProcessorMaps::GetInstance();
    registry.active.loaderThread = QvGetCurrentThreadId();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (registry.success.FindByRestoreId("PAGES1") == nullptr && std::chrono::steady_clock::now() < deadline) {
        registry.active.Tick();
        sandbox_.Clock().Advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    RestoreProcessor* restore = registry.success.FindByRestoreId("PAGES1");
    ASSERT_NE(restore, nullptr);
    for (const auto& [path, contents] : files) {
        EXPECT_EQ(sandbox_.ReadFile("C:\\Restored\\C" + path.substr(2)), contents) << path;
    }

    ASSERT_TRUE(wizard.frame.SetActivePageById(kPageProgress));
    Pump();
    ASSERT_EQ(wizard.progress.PanelCount(), 1u);
    RestoreProgressSingleRestoreDlg* panel = wizard.progress.Panel(0);
    EXPECT_TRUE(panel->Loaded());
    EXPECT_EQ(panel->ControlText(1069), "3 files / 25 bytes");  // 5 + 11 + 9 bytes selected
    EXPECT_EQ(panel->ControlText(1071), "0 files / 0 bytes");
    EXPECT_EQ(panel->ControlText(IDCANCEL), "Clear");
    EXPECT_EQ(panel->ControlText(1067), "C:\\Restored");
    EXPECT_EQ(panel->ControlText(1086), "PAGES1");

    ViewLogDlg viewer(restore, 0);
    viewer.Show();
    const std::vector<std::string> rows = viewer.Rows();
    ASSERT_FALSE(rows.empty());
    // Each restored file has its own information row.
    for (const auto& [path, contents] : files) {
        const std::string restored = "successfully restored file C:\\Restored\\C" + path.substr(2);
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const std::string& r) {
            return r.find("INFO") != std::string::npos && r.find(restored) != std::string::npos;
        });
        EXPECT_NE(row, rows.end()) << restored << "\nfirst row: " << rows.front();
    }
}

// The server forgets the session while a restore's files arrive. The
// restore waits and asks the server nothing; the sign-in page's timer tells
// the user the session timed out and takes them back to sign in, warning
// that a restore needs them; once they signed in, the restore goes on with
// the new session and completes.
TEST_F(RecoverLocalDcTest, ARestoreWhoseSessionTheServerForgotWaitsForTheUserAndGoesOnAfterTheSignIn) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 30; ++i)
        files.push_back({"C:\\Users\\ann\\docs\\f" + std::to_string(i) + ".txt", "file " + std::to_string(i)});
    StartWithComputer(files);
    Wizard wizard;
    wizard.signIn.sessionTimeoutCheck = [&wizard](int32_t code) { return wizard.selectFiles.CheckSessionTimeout(code); };
    AskForThePassword(wizard);
    wizard.TypePassword(kPassword);
    wizard.Next();
    ASSERT_EQ(wizard.Page(), kPageSelectFiles);

    // Two files per vault request; the data centre answers two requests and
    // holds the ones after them, not yet looked at, until the sessions are
    // forgotten: files still arrive then, however slowly the machine runs
    // the restore.
    ConfigRestore& settings = ConfigManager::GetInstance().restore;
    {
        auto lock = settings.Lock();
        settings.SetMaxThreadCount(2);
        settings.SetDownloadBatchSizeLimit(2);
    }
    constexpr char kVault[] = "api/download_r5_files_from_vault";
    SetFault(std::string(kVault) + ":hold=120000,after=2");
    RestoreDocs("WAITS1");
    if (HasFatalFailure()) return;
    RestoreProcessorMaps& registry = RestoreProcessorMaps::GetInstance();
    registry.active.loaderThread = QvGetCurrentThreadId();
    // Ticks of the library's driver until the restore is done or the
    // condition holds.
    auto tick = [&](const std::function<bool(RestoreProcessor*)>& until) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (registry.success.FindByRestoreId("WAITS1") == nullptr &&
               registry.failure.FindByRestoreId("WAITS1") == nullptr && std::chrono::steady_clock::now() < deadline) {
            registry.active.Tick();
            {
                std::lock_guard<std::recursive_mutex> lock(registry.active.mutex);
                RestoreProcessor* restore = registry.active.FindByRestoreId("WAITS1");
                if (until && restore != nullptr && until(restore)) return true;
            }
            sandbox_.Clock().Advance(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };
    ASSERT_TRUE(tick([&](RestoreProcessor* r) {
        return r->progressInfo.files.GetValue(kCounterDownloaded) >= 4.0 && Held(kVault) >= 1;
    }));
    Control("POST", "localdc/forgetsessions", "");
    ClearFaults();
    // The held requests go on and meet the forgotten session; each is
    // answered before the restore is watched waiting.
    const int answered = RequestsFor(kVault);
    const int released = Release(kVault);
    ASSERT_GE(released, 1);
    ASSERT_TRUE(QvWaitUntil([&] { return RequestsFor(kVault) >= answered + released; }, 60));
    // Counted from the moment its workers are idle: a request one of them
    // sent before the restore began to wait may be on its way until then.
    ASSERT_TRUE(tick([](RestoreProcessor* r) { return r->IsWaitingForSignIn() && !r->threadPool.IsAnyWorkerBusy(); }));
    const int asked = RequestsFor(kVault);

    // The timer finds the account's restore without a session: the user is
    // told and signed out.
    RestoreProcessorMaps::registryLoaded = true;
    script_.Answer("messagebox", "1");
    script_.Answer("messagebox", "1");
    wizard.signIn.OnTimer(kSignInTimerId);
    Pump();
    EXPECT_EQ(wizard.Page(), kPageSignIn);
    EXPECT_NE(GetSignInState().credentialsResult, kResultSignedIn);
    // Signed out, the timer warns once that a restore needs the user.
    wizard.signIn.OnTimer(kSignInTimerId);
    wizard.signIn.OnTimer(kSignInTimerId);
    Pump();
    EXPECT_EQ(MessagesAsked(),
              (std::vector<std::string>{"Your Quorvane server session has timed out.\nPlease log in again.",
                                        std::string("At least one active restore needs authentication\nLogin as "
                                                    "user '") +
                                            kEmail + "' so restore process can continue"}));
    int ticks = 0;
    tick([&](RestoreProcessor* r) {
        EXPECT_TRUE(r->IsWaitingForSignIn()) << "the restore went on without a sign-in";
        return ++ticks >= 20;
    });
    EXPECT_EQ(RequestsFor("api/download_r5_files_from_vault"), asked) << "the vault was asked while the restore waited";

    // The user signs in again; the restore goes on and completes.
    AskForThePassword(wizard);
    wizard.TypePassword(kPassword);
    wizard.Next();
    ASSERT_EQ(GetSignInState().credentialsResult, kResultSignedIn);
    tick(nullptr);
    ASSERT_NE(registry.success.FindByRestoreId("WAITS1"), nullptr) << "the restore did not complete";
    for (const auto& [path, contents] : files) {
        EXPECT_EQ(sandbox_.ReadFile("C:\\Restored\\C" + path.substr(2)), contents) << path;
    }
    EXPECT_EQ(MessagesAsked().size(), 2u);
    EXPECT_EQ(HeldTooLong(), 0) << "a held request went on without its release";
}

}  // namespace
