// Dialog templates in dialog units, as the Parts give their control tables.
//
// A row names one control: its id, kind, position and size in dialog units,
// style flags and initial text (UTF-8; the window usually replaces it with
// an interface text when it opens). QvDialog::CreateFromTemplate turns the
// rows into widgets. Dialog units become design pixels with the base units
// of the pinned dialog font (QvDialogFont), as Windows does:
//   x = MulDiv(dialogX, baseX, 4), y = MulDiv(dialogY, baseY, 8)
// where baseX is the font's average width of the 52 Latin letters (rounded
// as Windows rounds it) and baseY its height.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class QvControlKind {
    kPushButton,     // a plain button: a click sends OnCommand(id, kBnClicked)
    kOwnerDrawButton,  // painted by the dialog's DrawItem; still a real button
    kLabel,          // static text
    kLink,           // a link label: a click (or Space / Enter on it) sends OnCommand(id, kStnClicked)
    kEdit,           // a one-line text field; kStylePassword hides its text
    kCheckBox,
    kRadioButton,
    kGroupBox,
    kComboBox,       // a drop-down list
    kListBox,
    kProgressBar,
    kPicture,        // an empty static the window paints into (or a placeholder it measures)
};

// Style flags of a row.
inline constexpr uint32_t kStyleDefault = 1u << 0;    // the default button: Enter chooses it
inline constexpr uint32_t kStyleHidden = 1u << 1;     // created hidden
inline constexpr uint32_t kStyleDisabled = 1u << 2;   // created disabled
inline constexpr uint32_t kStylePassword = 1u << 3;   // an edit that shows bullets
inline constexpr uint32_t kStyleRightAlign = 1u << 4; // text aligned right
inline constexpr uint32_t kStyleCentre = 1u << 5;     // text centred
inline constexpr uint32_t kStyleNoTabStop = 1u << 6;  // not reached with Tab

struct QvTemplateRow {
    int id = 0;
    QvControlKind kind = QvControlKind::kLabel;
    int x = 0, y = 0, width = 0, height = 0;  // dialog units
    uint32_t style = 0;
    std::string text;
};

struct QvTemplate {
    int width = 0, height = 0;  // the client area, dialog units
    std::string caption;
    std::vector<QvTemplateRow> rows;
};

// The dialog font's base units in design pixels (computed once).
struct QvDialogBaseUnits {
    int x = 0;
    int y = 0;
};
QvDialogBaseUnits QvGetDialogBaseUnits();

// Dialog units to design pixels, horizontally and vertically.
int QvDialogUnitsToDesignX(int dialogUnits);
int QvDialogUnitsToDesignY(int dialogUnits);
