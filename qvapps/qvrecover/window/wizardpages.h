// A page that shows only its heading in the current language. The wizard's
// pages are in signinpages.h (sign-in and two-factor), selectfilespage.h
// (file selection, brought in here for the frame) and progresspage.h.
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

