// Test support for the restore client's window tests: the wizard frame with
// its four pages, shown (OnInitDialog ran), and the process-wide state a
// window test starts from.
#pragma once

#include <QApplication>
#include <string>
#include <vector>

#include "app/qvrecoverapp_rules.h"
#include "newwizdialog.h"
#include "progresspage.h"
#include "qvrecoverwindows.h"
#include "signinpages.h"
#include "state/qvinterfacetexts.h"
#include "testing/qvtextcheck.h"
#include "texts/uilanguage.h"
#include "texts/uistringtable.h"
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

// The languages of the text table (qvrecover_ui_strings.json), in its order.
inline std::vector<std::string> RecoverLanguages() {
    std::vector<std::string> languages;
    for (int32_t id = 0; id < kUiLanguageCount; ++id) languages.push_back(UiStringTable::LanguageName(id));
    return languages;
}

// Shows the window and checks its texts in the language, and that the
// lookups it made found their keys.
inline void ExpectRecoverTexts(QWidget* window, const std::string& name, const std::string& language) {
    QvShowForTextCheck(window);
    QvExpectWholeTexts(window, name, language, TakeMissingInterfaceTexts());
}
