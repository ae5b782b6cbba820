// The control panel's shared window helpers: the DPI of a window, icons at
// the DPI's size, the owner-drawn push button's painter, the blit of a raw
// 24-bit picture, a control's place in its dialog, the line and text
// painters of the owner-drawn windows, the window's place on the screen, the
// interface texts as window texts and the localized message box, the
// notification dialog's painting, and the skin's side that needs a window:
// drawing a piece and fitting the main window to its DPI.
//
// Positions and sizes are design units (pixels at 96 DPI) unless a helper
// says otherwise; a QvDc turns them into device pixels as the Parts compute.
// Everything runs on the interface thread.
#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <string>

#include "host/qvdialog.h"
#include "paint/qvdc.h"
#include "qvpanelskin.h"

class QWidget;

QColor PanelColour(const PanelRgb& rgb);
// A COLORREF value (0x00BBGGRR) as a colour.
QColor PanelColourRef(uint32_t colorref);

// ---- small window helpers -------------------------------------------------

// The window's DPI (96 x its device pixel ratio), never below 96.
int GetWindowDpi(const QWidget* window);
// Icon `resource` of the program at the DPI's size for a size in design units
// (the install folder's "qvpanel_icon<resource>.png"); a null icon when missing.
QIcon LoadIconForDpi(const QWidget* window, int resource, int width, int height);
// Gives an owner-drawn button the font its face is drawn with (`deviceFont`
// in device pixels at `dpi`), in the button's own logical pixels, so that
// what measures the button's text (screen readers, the window tests' text
// check) measures the text the user sees. Changes nothing when it has it.
void SetButtonFaceFont(QWidget* button, const QFont* deviceFont, int dpi);

// Paints an owner-drawn button of the panel: its face, its text and its
// marks, in the light or the dark look. `hot` is the main window's hovered
// button; `userInputSeen` the process's flag.
void DrawOwnerDrawnButton(const QvDrawItem& item, const QString& text, const QFont* font, bool hot,
                          bool userInputSeen);
// Draws a 24-bit bottom-up picture (rows padded to 4 bytes) at device pixels.
void BlitDib24(QvDc& dc, const uint8_t* pixels, int x, int y, int width, int height);
// The control's top-left corner in the dialog's client coordinates (design units).
void GetControlOffsetInDialog(const QWidget* dialog, const QWidget* control, int* x, int* y);

// ---- owner-drawn painting ---------------------------------------------------

// Lines one thickness (DPI / 96 device pixels) wide.
void DrawHorizontalLine(QvDc& dc, int x, int y, int length, QColor colour);
void DrawVerticalLine(QvDc& dc, int x, int y, int length, QColor colour);
void DrawRectangleOutline(QvDc& dc, int x, int y, int width, int height, QColor colour);

// Texts (UTF-8). A text that is empty or "none" is measured, not drawn.
// Style flags: 1 bold, 2 italic, 4 underline, 16 medium, 32 semibold; size
// in points at 96 DPI. Nothing happens when the font cache has no font.
// One line; *y becomes the measured bottom and *right the right edge.
void DrawTextLine(QvDc& dc, const std::string& text, const char* face, int size, QColor colour, int x, int* y,
                  int* right, int style);
// A word-wrapped block between x and right; *y becomes its bottom.
void DrawWrappedText(QvDc& dc, const std::string& text, const char* face, int size, QColor colour, int x,
                     int right, int* y, int style);
// As DrawWrappedText for a file's path, which is broken anywhere: a path
// has few spaces, and a folder name wider than the block would run past it.
void DrawWrappedPath(QvDc& dc, const std::string& path, const char* face, int size, QColor colour, int x,
                     int right, int* y, int style);
// One line on the window's background colour, in "Segoe UI" 12 (Japanese,
// French) or 13; the link colour with the underline flag.
void DrawFilledTextLine(QvDc& dc, int style, const std::string& text, int x, int* y, int* right);
// An underlined link text in "Tahoma" 10 for an owner-drawn button, in the
// button's device pixels, on white or black (plain background) or the
// button face.
void DrawLinkLabel(QvDc& dc, const std::string& text, int x, int* y, int* right, bool plainBackground);
// The main window's "VersionHistory30DaysTitle" line.
void DrawVersionHistoryLine(QvDc& dc, int x, int y);

// The main window's width in device pixels, which bounds DrawTextLine.
void SetMainWindowDeviceWidth(int width);

// ---- window position, texts, message box ------------------------------------

// The top-left corner that centres the window on its screen (20, 20 when
// its size cannot be read; logged).
void win32GetXYtoCenterWindow(const QWidget* window, int* x, int* y);
// Moves the window (frame included, size and stacking kept) so that it
// stands centred on its parent window, or on its screen when it has none
// (panelrules::CentreOnReference). Nothing for null.
void CenterWindowOnParent(QWidget* window);
// The key's interface text in the current language.
void GetUtf16InterfaceText(const char* key, QString* text);
std::string InterfaceText(const char* key);
// A modal message box with OK: the text key's text with every placeholder
// replaced by the value (when given) and the caption key's text.
void ShowLocalizedMessageBox(QWidget* owner, const char* captionKey, const char* textKey, const char* value);
void SetWindowTextFromKey(QWidget* window, const char* key);
// Sets icon 107 as the dialog's icon on its initialisation (272) and on a
// size change (5).
void SetDialogSmallIcon(QWidget* dialog, int message);

// ---- the notification dialog's painting ---------------------------------------

void RememberNotificationDialogSize(const QWidget* window);
struct NotificationPaint {
    int pictureKind = 0;
    std::string title;
    std::string body;
};
void PaintNotificationDialog(QvDc& dc, const NotificationPaint& notice);

// ---- skin -----------------------------------------------------------------

// Draws a piece (design units of the picture) at the design point; false
// when nothing was drawn.
bool DrawSkinPiece(SkinPicture& picture, QvDc& dc, int left, int top, int width, int height, int x, int y);
// Sets the main window's size for its DPI (and centres it when it may move).
void FitMainWindowToDpi(QvDialog* window, bool mayMove);
