/*
 * Takes the restore client from its command line to its exit code. RecoverWinMain publishes the
 * application object, runs InitInstance, which returns after the modal wizard has closed, and then
 * ExitInstance, which undoes the set-up. InitInstance first offers the command line to a running
 * copy, so a second start that is accepted sets up nothing more. Language, permission hook and
 * folder rights are in place before the library context starts, since the library makes files
 * through that hook. The language monitor reaches the wizard through g_app and frame_, so both are
 * null whenever there is no wizard to tell.
 */
#include "qvrecoverapp.h"

#include "colours/colormanager.h"
#include "config/configmanager.h"
#include "lib/apicontext.h"
#include "newwizdialog.h"
#include "qvwindowregistry.h"
#include "utils/apppaths.h"
#include "utils/fileutils.h"
#include "utils/stringutils.h"
#include "progresspage.h"
#include "signinpages.h"
#include "wizardpages.h"

namespace {

CqvrecoverApp* g_app = nullptr;

// The folders and files the client makes are its user's alone.
void PermissionHook(const char16_t* path, void* context, bool* result) {
    // Without a result pointer there is nowhere to answer. The context is merely tested for null,
    // and a null path is answered with false.
    if (result == nullptr) return;
    *result = context != nullptr && path != nullptr &&
              restapipp::FileUtils::MakePrivate(std::u16string(path), -1);
}

}  // namespace

CqvrecoverApp* GetRecoverApp() { return g_app; }
void SetRecoverApp(CqvrecoverApp* app) { g_app = app; }

std::u16string GetConfigFilePath() {
    return restapipp::FileUtils::CombinePath(restapipp::AppPaths::Instance().GetRestoreFolder(), u"qvrecover.cfg");
}

CqvrecoverApp::CqvrecoverApp() {
    GetDarkModeManager().Initialize();
    observer_.SetPoster(&poster_);
}

CqvrecoverApp::~CqvrecoverApp() { observer_.UnsubscribeAll(); }

bool CqvrecoverApp::ForwardToRunningInstance(const std::string& commandLine) {
    bool exists = false;
    instanceMutex_.Create(kInstanceMutexName, &exists);
    if (!exists) return false;
    const uint32_t probe = qvhost::RegisterWindowMessage(kInstanceProbeMessageName);
    const qvhost::QvWindowHandle window = qvhost::FindWindow(kWizardWindowClass, nullptr);
    int64_t answer = 0;
    // A window of the right class is not enough: it must also echo the probe's number in time. A
    // wizard that hangs fails here, and this start goes on alone.
    if (window == 0 ||
        !qvhost::SendMessageTimeout(window, probe, 0, 0, nullptr, kInstanceProbeTimeoutMs, &answer) ||
        answer != probe) {
        return false;  // not found in time: this copy starts a wizard of its own
    }
    // An empty command line still counts as taken over: this copy ends without sending anything.
    if (!commandLine.empty()) {
        qvhost::QvWindowPayload payload{BoundForwardedCommandLine(commandLine), true};
        qvhost::SendMessage(window, qvhost::kWmCopyData, 0, 0, &payload);
    }
    return true;
}

void CqvrecoverApp::EnsureClientFolderAcls() {
    restapipp::AppPaths& paths = restapipp::AppPaths::Instance();
    restapipp::FileUtils::MakePrivate(paths.GetLogFolder(), -1);
    const std::u16string restore = paths.GetRestoreFolder();
    restapipp::FileUtils::MakePrivate(restore, -1);
    for (const char16_t* state : {u"active", u"completedSuccess", u"completedFailed"}) {
        const std::u16string folder = restapipp::FileUtils::CombinePath(restore, state);
        // A state folder that does not exist yet is passed over, unlike the log and restore
        // folders above.
        if (restapipp::FileUtils::Exists(folder)) restapipp::FileUtils::MakePrivate(folder, -1);
    }
}

bool CqvrecoverApp::InitInstance(const std::string& commandLine) {
    if (ForwardToRunningInstance(commandLine)) return false;
    const CommandLineArgs args = CommandLineArgs::FromCommandLine(commandLine);
    if (args.Contains("-quit")) {
        // Decided now, because the shut-down in ExitInstance writes a missing file. A
        // configuration that is already there keeps the flag false and survives.
        if (!restapipp::FileUtils::Exists(GetConfigFilePath())) removeConfiguration_ = true;
        return false;
    }
    localeMonitor_.Start(kLanguageChangedEventName, [] {
        // Posted rather than called, so the relabelling runs from the frame's own message
        // handling.
        if (g_app != nullptr && g_app->frame_ != nullptr) g_app->frame_->PostUser(kWmUserLanguageChanged, 0, 0);
    });
    const bool lAbsent = !args.Contains("-l");
    SetUiLanguage(LanguageOfCommandLine(args));
    restapipp::permissionsCallback = &PermissionHook;
    restapipp::permissionsCallbackContext = this;
    EnsureClientFolderAcls();
    restapipp::ApiContext& context = restapipp::ApiContext::GetInstance(true);
    contextStarted_ = true;
    observer_.SetEventManager(&context.updateEventManager);

    CMasterDlg frame(lAbsent);
    frame_ = &frame;
    SignInMainDlg signIn;
    SignInTwoFactorDlg twoFactor;
    SelectFilesToRestoreDlg selectFiles;
    RestoreProgressDlg progress;
    // Captures a page on this stack by reference, which holds because both pages live until the
    // modal loop is over.
    signIn.sessionTimeoutCheck = [&selectFiles](int32_t code) { return selectFiles.CheckSessionTimeout(code); };
    frame.AddPage(&signIn, kPageSignIn);
    frame.AddPage(&twoFactor, kPageTwoFactor);
    frame.AddPage(&selectFiles, kPageSelectFiles);
    frame.AddPage(&progress, kPageProgress);
    if (args.Contains("-p")) frame.pageAfterSignIn = kPageProgress;
    frame.DoModal();
    // The pages are still alive here; they leave scope before the frame, which was declared first.
    frame.DestroyPages();
    frame_ = nullptr;
    return false;
}

int CqvrecoverApp::ExitInstance() {
    instanceMutex_.Close();
    localeMonitor_.Stop();
    observer_.UnsubscribeAll();
    restapipp::permissionsCallback = nullptr;
    restapipp::permissionsCallbackContext = nullptr;
    // Under "-quit" this is the first use of the library, which writes the
    // configuration file when it is missing.
    restapipp::ApiContext::GetInstance(false).Shutdown();
    // The configuration is loaded (and written when missing) by its first
    // user; load it now, so that nothing writes it again after the removal.
    restapipp::ConfigManager::GetInstance();
    if (removeConfiguration_) restapipp::FileUtils::DelFile(GetConfigFilePath(), -1);
    return 0;
}

int RecoverWinMain(const std::string& commandLine) {
    CqvrecoverApp app;
    SetRecoverApp(&app);
    app.InitInstance(commandLine);
    const int code = app.ExitInstance();
    // Withdrawn after ExitInstance has stopped the language monitor, whose callback reads g_app.
    SetRecoverApp(nullptr);
    return code;
}
