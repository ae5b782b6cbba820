// The wizard's four pages as the frame sees them: the sign-in page (131),
// the two-factor page (136), the file-selection page (135, whose Restore
// button stands in for Back and Next) and the restore progress page (143).
// Each shows its heading in the current language; what the pages do beyond
// that is built on these classes.
#pragma once

#include "newwizdialog.h"
#include "selectfilespage.h"

class RecoverPage : public CNewWizPage {
public:
    RecoverPage(const char* headingKey, int buttonId = 0) : CNewWizPage(buttonId), headingKey_(headingKey) {}
    bool OnPageCreated() override;
    void RefreshTexts() override;

protected:
    QvTemplate PageTemplate() const override;
    // The heading spans the page, whatever its size.
    void resizeEvent(QResizeEvent* event) override;

private:
    const char* headingKey_;
};

class SignInMainDlg : public RecoverPage {
public:
    SignInMainDlg() : RecoverPage("pleaseSignInToBeginRestore") {}
};

class SignInTwoFactorDlg : public RecoverPage {
public:
    SignInTwoFactorDlg() : RecoverPage("twoFactorVerificationLabel") {}
};

class RestoreProgressDlg : public RecoverPage {
public:
    RestoreProgressDlg() : RecoverPage("restoreProgressLabel") {}
};
