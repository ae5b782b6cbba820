// The file-selection page (135, whose Restore button stands in for Back and
// Next) on a page that shows its heading in the current language. The
// sign-in pages are in signinpages.h, the progress page in progresspage.h.
#pragma once

#include "newwizdialog.h"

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

class SelectFilesToRestoreDlg : public RecoverPage {
public:
    SelectFilesToRestoreDlg() : RecoverPage("selectFilesToRestore", kIdRestore) {}
};
