// The language menu: a pop-up below the main window's language button that
// shows the eleven interface languages as one skin picture. A click on a
// row switches the panel's language at once, writes it into the settings
// file and tells the restore client through its named event; a click
// anywhere else closes the menu.
#pragma once

#include <QPoint>

#include "host/qvdialog.h"

// The restore client waits on this event and then reads the language again.
inline constexpr char kLanguageChangedEvent[] = "Global\\LocalRestore-{49F3569F-4970-4EDE-820E-C5B9BB137909}";

class LanguageMenuWindow : public QvDialog {
public:
    explicit LanguageMenuWindow(QWidget* owner);
    void OnPaint(QvDc& dc) override;
    void OnMouseMove(QPoint design, Qt::KeyboardModifiers modifiers) override;
    void OnLButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) override;
    void OnRButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) override;
    void OnLButtonDblClk(QPoint design, Qt::KeyboardModifiers modifiers) override;
    int HoveredRow() const { return hovered_; }
    // Highlights a row (the current language when the keyboard opened the
    // menu, so that Up and Down move from it); out of range clears it.
    void HighlightRow(int row);

protected:
    // The keyboard's road through the open menu: Up and Down move the
    // highlight, Enter or Space choose the highlighted language, Escape
    // closes the menu without a change.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Click(QPoint design);
    int hovered_ = -1;
};

// Opens (placed below the language button, with the mouse captured) or
// closes the pop-up of the main window.
void ShowLanguageMenu(bool show);
// The pop-up (null before the main window made it) and the open flag.
LanguageMenuWindow* GetLanguageMenu();
bool& LanguageMenuIsOpen();
// Makes the interface language of the row the panel's, in the settings file
// and the tracking file, and sets the named event.
void ChooseInterfaceLanguage(int row);
