// Test support for the restore client's window tests: the wizard frame with
// its four pages, shown (OnInitDialog ran), and the process-wide state a
// window test starts from.
#pragma once

#include <QApplication>

#include "app/qvrecoverapp_rules.h"
#include "newwizdialog.h"
#include "progresspage.h"
#include "qvrecoverwindows.h"
#include "signinpages.h"
#include "texts/uilanguage.h"
#include "wizardpages.h"

struct RecoverTestWizard {
    explicit RecoverTestWizard(bool dark = false) {
        // A caret that does not blink, so pictures of a focused edit agree.
        QApplication::setCursorFlashTime(0);
        GetDarkModeManager().SetForTesting(true, dark);
        frame.AddPage(&signIn, kPageSignIn);
        frame.AddPage(&twoFactor, kPageTwoFactor);
        frame.AddPage(&selectFiles, kPageSelectFiles);
        frame.AddPage(&progress, kPageProgress);
        frame.Show();
    }
    ~RecoverTestWizard() { frame.DestroyPages(); }
    CMasterDlg frame{false};
    SignInMainDlg signIn;
    SignInTwoFactorDlg twoFactor;
    SelectFilesToRestoreDlg selectFiles;
    RestoreProgressDlg progress;
};

// Light scheme, the frame's remembered button places and the sign-in
// record forgotten, English texts: true when the texts loaded.
inline bool ResetRecoverWindowState() {
    QApplication::setCursorFlashTime(0);
    GetDarkModeManager().SetForTesting(true, false);
    ResetWizardFirstRectanglesForTesting();
    ResetSignInState();
    ClearSignInReplies();
    return SetUiLanguage("en_US");
}
