#include "pagehelpers.h"

#include "controls/wndresizer_rules.h"
#include "host/qvdialog.h"
#include "qvpaths.h"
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

std::string SuitePath(const std::string& picked) {
    std::string windows;
    if (!picked.empty() && picked[0] == '/' && qvhost::HostPathToWindows(picked, &windows)) return windows;
    return picked;
}

std::string PickerStartFolder(const std::string& suitePath) {
    std::string host;
    if (!qvhost::WindowsPathToHost(suitePath, &host)) return "";
    return host;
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
