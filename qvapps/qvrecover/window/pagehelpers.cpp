#include "pagehelpers.h"

#include "controls/wndresizer_rules.h"
#include "host/qvdialog.h"
#include "texts/uilanguage.h"

QFont PageFont(int points, int weight) {
    QFont font("Segoe UI");
    font.setPixelSize(points * 96 / 72);
    font.setWeight(weight >= 700 ? QFont::Bold : weight >= 600 ? QFont::DemiBold : QFont::Normal);
    return font;
}

void SetControlFont(QvDialog* dialog, int id, const QFont& font) {
    if (QWidget* control = dialog->Control(id)) control->setFont(font);
}

UiTextLookup UiTexts() {
    return [](const char* key) { return GetUiText(key); };
}

void PlaceControlsByResizer(ResizerLayout& resizer, int width, int height,
                            const std::function<QWidget*(int)>& controlOf) {
    resizer.Layout(width, height);
    for (CUIPanel* panel : resizer.UIPanels()) {
        if (QWidget* control = controlOf(panel->controlId)) {
            control->setGeometry(panel->rect.left, panel->rect.top, panel->rect.Width(), panel->rect.Height());
        }
    }
}
