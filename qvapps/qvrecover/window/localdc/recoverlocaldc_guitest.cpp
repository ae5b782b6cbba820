// The sign-in pages against the local data centre, driven offscreen as a
// user drives them (typing into named controls, pressing Next): a password
// sign-in with a wrong password first, a second factor by authenticator
// code and by text message; and the progress page and the log viewer over a
// restore that really ran against the data centre.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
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

    // What the file-selection page does: tick the folder, ask for the restore.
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
    SetBehaviour({{"restoreId", "PAGES1"}, {"statusPolls", 1}});
    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList assigned;
    ASSERT_EQ(BackendApi::RequestR5UserFileTreeAssignRestoreIdCreateCandidateList(
                  &options_, &ApiContext::GetInstance(false).session, kHostGuid, "", "", &assigned),
              0);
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

}  // namespace
