// The Restore Options dialog: the ways to get backed-up files back. Three
// areas of its painted face can be clicked: the restore client on this
// computer (started in the interface language), the restore through the web
// site (the account site's sign-in page leading to this computer's restore
// page) and the mobile application (the web site's mobile page). The area
// under the mouse is outlined in blue. It stays open after a click; OK and
// Cancel end it. The keyboard has its own road: the arrow keys choose an
// area (outlined as under the mouse), Enter or Space opens it, Escape ends
// the dialog.
#pragma once

#include "host/qvdialog.h"

class MainPanelDialog;

inline constexpr int kIdRestoreHeading = 1210;
inline constexpr int kIdRestoreSubheading = 1211;
inline constexpr int kIdRestoreAreaApp = 1229;
inline constexpr int kIdRestoreRowApp = 1215;
inline constexpr int kIdRestoreAreaWeb = 1228;
inline constexpr int kIdRestoreRowArchive = 1213;
inline constexpr int kIdRestoreRowDrive = 1212;
inline constexpr int kIdRestoreAreaMobile = 1227;
inline constexpr int kIdRestoreRowMobile = 1214;

class RestoreOptionsDialog : public QvDialog {
public:
    explicit RestoreOptionsDialog(QWidget* parent = nullptr);
    ~RestoreOptionsDialog() override;

    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
    void OnPaint(QvDc& dc) override;
    void DrawItem(const QvDrawItem& item) override;
    void OnMouseMove(QPoint design, Qt::KeyboardModifiers modifiers) override;
    void OnLButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) override;
    // Opens what an area offers (1229, 1228, 1227); nothing for another id.
    void OpenRestoreOption(int area);

    // The area (1229, 1228, 1227) whose interior holds the design point; 0 for none.
    int HitTestRestoreOption(QPoint design) const;
    int HoveredArea() const { return hovered_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Outlines the area (0: none) as the one chosen.
    void HighlightArea(int area);
    void InvalidateRestoreOptionHighlight();
    // Moves the dialog back onto its screen's available area when it
    // reaches past the right or bottom edge.
    void KeepOnScreen();
    int hovered_ = 0;
};

// Runs the dialog modally; nothing while it is open.
void OpenRestoreOptionsDialog(MainPanelDialog* owner);
// The open dialog, or null.
RestoreOptionsDialog* OpenRestoreOptions();
