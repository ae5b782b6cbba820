/*
 * Shows one bold, centred heading looked up by its text key: creation styles the label and fills
 * it, a later RefreshTexts only refills it, and each resize places it again.
 */
#include "wizardpages.h"

#include <QLabel>
#include <algorithm>

#include "texts/uilanguage.h"

namespace {
constexpr int kIdHeading = 1013;
}

QvTemplate RecoverPage::PageTemplate() const {
    QvTemplate t;
    t.rows = {{kIdHeading, QvControlKind::kLabel, 20, 20, 480, 20, kStyleCentre, ""}};
    return t;
}

bool RecoverPage::OnPageCreated() {
    if (QWidget* heading = Control(kIdHeading)) {
        QFont font = heading->font();
        font.setPixelSize(16);
        font.setBold(true);
        heading->setFont(font);
        if (auto* label = dynamic_cast<QLabel*>(heading)) label->setWordWrap(true);
    }
    RefreshTexts();
    return true;
}

void RecoverPage::RefreshTexts() { SetControlText(kIdHeading, GetUiText(headingKey_)); }

void RecoverPage::resizeEvent(QResizeEvent* event) {
    CNewWizPage::resizeEvent(event);
    // The maximum keeps the width from going negative on a page under 40 pixels wide; a page of
    // 784 gives 744.
    if (QWidget* heading = Control(kIdHeading)) heading->setGeometry(20, 30, std::max(0, width() - 40), 40);
}
