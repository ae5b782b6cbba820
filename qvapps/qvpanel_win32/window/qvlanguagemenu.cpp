/*
 * The language pop-up paints itself from one skin sheet and turns mouse and keyboard input into
 * the choice of a row. Input ends in Click, which closes the menu, applies the row and refreshes
 * the main window; Enter and Escape get there through made-up click points. The window pointer and
 * the open flag are shared state outside the class. ShowLanguageMenu does not touch the flag, so
 * whoever opens or closes the menu must set it too.
 */
#include "qvlanguagemenu.h"

#include <QKeyEvent>
#include <QPointer>
#include <algorithm>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvmainpanel.h"
#include "qvnamedevent.h"
#include "qvpaneldialogs_rules.h"
#include "qvpanelpaint.h"
#include "qvpanelskin.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// A QPointer reads null once its widget is destroyed, so the null tests below stay valid if the
// menu goes away with its owner.
QPointer<LanguageMenuWindow> g_menu;

std::string SettingsPath() {
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    return std::string(folder.GetCStr()) + "qvinfo.xml";
}

// Rewrites the settings file's uilang element through a temporary file and
// a move, so a reader never sees it half written.
void WriteUiLangIntoSettings(const std::string& locale) {
    const std::string path = SettingsPath();
    QvString content;
    if (!QvFile::ReadFileIntoQvString(path.c_str(), &content)) return;
    std::string rewritten;
    // The string is built with an explicit length, so the copy does not stop at a zero byte in the
    // file.
    switch (dialogrules::RewriteUiLang(std::string(content.GetCStr(), content.GetLength()), locale, &rewritten)) {
        case dialogrules::UiLangRewrite::kNoElement:
            QvLog("ERROR: qvinfo.xml, no <startUiLang ");
            return;
        case dialogrules::UiLangRewrite::kNoEnd:
            return;
        case dialogrules::UiLangRewrite::kReplaced:
            break;
    }
    QvString file(path.c_str());
    QvString text;
    text.Set(rewritten.data(), static_cast<int32_t>(rewritten.size()));
    if (QvFile::ReplaceFileThroughTemporary(&file, &text, 1, 3, 100) != QvFile::ReplaceResult::kReplaced) {
        QvLogPrintf("ERROR: could not rewrite the interface language in %s", path.c_str());
    }
}

}  // namespace

LanguageMenuWindow::LanguageMenuWindow(QWidget* owner) : QvDialog(owner) {
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setMouseTracking(true);
    SetDesignSize(dialogrules::kLanguageMenuWidth, dialogrules::kLanguageMenuHeight);
    setMinimumSize(50, 50);
    setMaximumSize(600, 600);
    Create();
}

void LanguageMenuWindow::OnPaint(QvDc& dc) {
    SkinPicture& picture = GetPanelSkins().langmenu;
    DrawSkinPiece(picture, dc, 0, 30, dialogrules::kLanguageMenuWidth, dialogrules::kLanguageMenuHeight, 0, 0);
    if (hovered_ >= 0) {
        // The picture starts 30 rows down the sheet, so the highlighted piece is read 30 rows
        // below the place it is drawn to: row 3 is taken from y 91 and drawn at y 61.
        DrawSkinPiece(picture, dc, 128, 31 + 20 * hovered_, 99, 20, 0, 1 + 20 * hovered_);
    }
}

void LanguageMenuWindow::OnMouseMove(QPoint design, Qt::KeyboardModifiers /*modifiers*/) {
    if (!LanguageMenuIsOpen()) return;
    const int row = dialogrules::LanguageHoverRow({design.x(), design.y()});
    if (row != hovered_) {
        hovered_ = row;
        Invalidate();
    }
}

void LanguageMenuWindow::HighlightRow(int row) {
    hovered_ = row >= 0 && row < dialogrules::kLanguageRows ? row : -1;
    Invalidate();
}

// Qt reports the second press of a quick pair as a double click, so all three handlers lead to
// Click.
void LanguageMenuWindow::OnLButtonDown(QPoint design, Qt::KeyboardModifiers) { Click(design); }
void LanguageMenuWindow::OnRButtonDown(QPoint design, Qt::KeyboardModifiers) { Click(design); }
void LanguageMenuWindow::OnLButtonDblClk(QPoint design, Qt::KeyboardModifiers) { Click(design); }

void LanguageMenuWindow::Click(QPoint design) {
    QvLogPrintf("LangSelMenuWnd MouseClick at x=%d, y=%d", design.x(), design.y());
    if (!LanguageMenuIsOpen()) return;
    // The mouse is released and the flag cleared before the language is changed, so a further
    // click during the file work returns at the test above.
    ShowLanguageMenu(false);
    LanguageMenuIsOpen() = false;
    const int row = dialogrules::LanguageClickRow({design.x(), design.y()});
    if (row >= 0) ChooseInterfaceLanguage(row);
    ForceRefreshOfMainWinNumbersAndBackupButtonStateText();
}

void LanguageMenuWindow::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        const int last = dialogrules::kLanguageRows - 1;
        // Nothing wraps: Up on row 0 gives -1 and is clamped back to 0. Without a highlight, Down
        // starts at the first row and Up at the last.
        int row = hovered_ + (key == Qt::Key_Down ? 1 : -1);
        if (hovered_ < 0) row = key == Qt::Key_Down ? 0 : last;
        hovered_ = std::clamp(row, 0, last);
        Invalidate();
        return;
    }
    if (key == Qt::Key_Escape) {
        Click(QPoint(-1, -1));  // as a click beside the menu
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        // The point lies halfway down the highlighted row: with rows 20 high, row 2 gives y = 50.
        // Without a highlight, Enter acts like Escape.
        Click(hovered_ < 0 ? QPoint(-1, -1)
                           : QPoint(10, dialogrules::kLanguageRowHeight * hovered_ + dialogrules::kLanguageRowHeight / 2));
        return;
    }
    QvDialog::keyPressEvent(event);
}

void ChooseInterfaceLanguage(int row) {
    // The order matters: the settings writer gets the locale read back from here, and the event
    // comes last so that a waiting process finds the files already dealt with.
    QvSystem::SetUiLocaleByIndex(static_cast<unsigned>(row));
    WriteUiLangIntoSettings(QvSystem::GetUiLocale(false));
    QvUiUtil::WriteUiLangTrackingFile();
    qvhost::SetNamedEventIfExists(kLanguageChangedEvent);
}

LanguageMenuWindow* GetLanguageMenu() { return g_menu.data(); }

bool& LanguageMenuIsOpen() {
    static bool open = false;
    return open;
}

void ShowLanguageMenu(bool show) {
    MainPanelDialog* main = Panel().mainWindow;
    if (!show) {
        if (g_menu != nullptr) {
            // The window is only hidden and is used again at the next opening.
            g_menu->releaseMouse();
            g_menu->hide();
        }
        return;
    }
    if (main == nullptr) return;
    if (g_menu == nullptr) g_menu = new LanguageMenuWindow(main);
    // Window coordinates are design units here: the DPI step is the window system's.
    const panelrules::Rect place =
        dialogrules::LanguageMenuPlace(main->frameGeometry().left(), main->frameGeometry().top(), 96);
    g_menu->setGeometry(place.left, place.top, place.right - place.left, place.bottom - place.top);
    g_menu->show();
    g_menu->raise();
    // With the mouse grabbed, presses beside the menu arrive here as well, which is how a click
    // elsewhere closes it.
    g_menu->grabMouse();
}
