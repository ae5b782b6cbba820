/*
 * Paints the panel's owner-drawn surfaces and places its windows: callers pass design units, a
 * QvDc scales them to device pixels, and the theme, font cache and skin supply the look. The text
 * painters share one pattern: fetch a font at device size, give up if there is none, measure,
 * draw, then hand the measured bottom back through y so that the next text can follow. Some sizes
 * live in globals between calls and need refreshing before the painter that reads them:
 * FitMainWindowToDpi sets the width bounding DrawTextLine, RememberNotificationDialogSize the area
 * PaintNotificationDialog fills. Geometry rules that need no window come from panelrules.
 */
#include "qvpanelpaint.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <algorithm>

#include "controls/qvmessagebox.h"
#include "files/qvfile.h"
#include "host/qvguiapp.h"
#include "log/qvlog.h"
#include "paint/qvfontcache.h"
#include "qvpanel_rules.h"
#include "state/qvinterfacetexts.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

constexpr uint32_t kDarkButton = 0x333333;
constexpr int kSystemSmallIcon = 16;
// In device pixels, unlike most sizes here; 698 holds until SetMainWindowDeviceWidth is called.
int g_mainWindowDeviceWidth = 698;
// Device pixels too; PaintNotificationDialog converts them back to design units before laying
// anything out.
int g_noticeWidth = 800, g_noticeHeight = 600;

QColor Grey(int value) { return QColor(value, value, value); }

// The font of a request, or null (then the text helpers do nothing).
const QFont* Font(const QvDc& dc, const char* face, int size, int style) {
    // Multiplies before dividing, because 144 / 96 alone would already be cut to 1. The fraction
    // is still dropped at the end: size 13 at 144 DPI asks for 19 pixels, not 19.5.
    return GetPnlFonts().GetFont(face, size * dc.Dpi() / 96, style);
}

// Measures (and draws unless undrawn) text in a device rectangle; returns
// the measured rectangle in device pixels.
QRect PaintText(QvDc& dc, const QFont& font, QColor colour, QRect box, int flags, const std::string& text) {
    const QString string = QString::fromStdString(text);
    QPainter& painter = dc.Painter();
    painter.setFont(font);
    // The box sets the text's place and wrapping width, but the returned rectangle may be larger
    // than the box. Drawing into the measured one keeps a text that outgrows the box from being
    // cut.
    QRect measured = painter.boundingRect(box, flags, string);
    // An empty text still takes a line.
    if (string.isEmpty()) measured = QRect(box.left(), box.top(), 0, QFontMetrics(font).height());
    // Checked only after measuring, so an undrawn text still moves the caller's y down.
    if (!panelrules::IsUndrawnText(text)) {
        painter.setPen(colour);
        painter.drawText(measured, flags, string);
    }
    return measured;
}

}  // namespace

QColor PanelColour(const PanelRgb& rgb) { return QColor(rgb.r, rgb.g, rgb.b); }

QColor PanelColourRef(uint32_t colorref) {
    // Red sits in the lowest byte, the reverse of Qt's own 0xRRGGBB: 0x00FF8000 gives red 0, green
    // 128, blue 255.
    return QColor(colorref & 0xFF, (colorref >> 8) & 0xFF, (colorref >> 16) & 0xFF);
}

// ---- small window helpers -------------------------------------------------

int GetWindowDpi(const QWidget* window) { return panelrules::DpiAtLeast96(QvWidgetDpi(window)); }

QIcon LoadIconForDpi(const QWidget* window, int resource, int width, int height) {
    const panelrules::Size size = panelrules::IconSizeForDpi({width, height}, GetWindowDpi(window));
    QvString path;
    QvFile::GetInstallDir(&path);
    path.Append(("qvpanel_icon" + std::to_string(resource) + ".png").c_str());
    QPixmap picture(QString::fromUtf8(path.GetCStr()));
    if (picture.isNull()) {
        // The install folder is a Windows path: ask the host layer's file.
        int32_t length = 0;
        // The buffer is owned here and must be released with free once the picture is decoded; the
        // pixmap keeps its own pixels.
        char* bytes = QvFile::ReadFileIntoBuf(path.GetCStr(), &length);
        if (bytes != nullptr) {
            picture.loadFromData(reinterpret_cast<const uchar*>(bytes), static_cast<uint>(length), "PNG");
            free(bytes);
        }
    }
    if (picture.isNull()) return QIcon();
    // Stretched to exactly the computed size, so a picture of other proportions is distorted
    // rather than padded.
    return QIcon(picture.scaled(size.width, size.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void SetButtonFaceFont(QWidget* button, const QFont* deviceFont, int dpi) {
    if (button == nullptr || deviceFont == nullptr || dpi <= 0) return;
    QFont face = *deviceFont;
    // Undoes the device scaling: a 19 pixel face at 144 DPI becomes 12 logical pixels. The floor
    // of 1 is needed because Qt rejects a pixel size of 0. A font set in points reports -1 and is
    // taken over unscaled.
    if (face.pixelSize() > 0) face.setPixelSize(std::max(1, face.pixelSize() * 96 / dpi));
    // Comparing first spares the button a font change event, and the repaint that can follow, when
    // nothing differs.
    if (button->font() != face) button->setFont(face);
}

// Works in three layers whose order matters: the face covers the whole button, the text goes over
// it, and the frames or focus mark come last so that neither hides them. Without a font the text
// alone is skipped.
void DrawOwnerDrawnButton(const QvDrawItem& item, const QString& text, const QFont* font, bool hot,
                          bool userInputSeen) {
    QvDc& dc = *item.dc;
    QPainter& painter = dc.Painter();
    const bool light = GetPanelTheme().light;
    // The right and bottom edges serve as width and height, so the item's rectangle is taken to
    // start at 0, 0.
    const QRect box(0, 0, dc.ToDevice(item.rect.right), dc.ToDevice(item.rect.bottom));
    QStyle* style = QApplication::style();

    // Background: the themed push button in the light look, dark grey in the dark one.
    if (light) {
        QStyleOptionButton option;
        option.rect = box;
        option.palette = QApplication::palette();
        option.state = QStyle::State_Raised;
        // State 3 replaces the raised look with the sunken one, 2 adds the hover flag and 5 marks
        // the default button; other values leave the button plainly raised.
        switch (panelrules::ThemedButtonState(item.selected, item.focus, userInputSeen, hot)) {
            case 3: option.state = QStyle::State_Sunken; break;
            case 2: option.state |= QStyle::State_MouseOver; break;
            case 5: option.features |= QStyleOptionButton::DefaultButton; break;
            default: break;
        }
        // Must follow the switch, since the sunken case assigns the whole state and would wipe an
        // enabled flag set earlier.
        if (!item.disabled) option.state |= QStyle::State_Enabled;
        style->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter);
    } else {
        painter.fillRect(box, PanelColourRef(kDarkButton));
    }

    // Text, centred both ways.
    const QString shown = text.left(99);
    // The text was cut to 99 characters above; an empty one needs no pen or font.
    if (!shown.isEmpty() && font != nullptr) {
        painter.setFont(*font);
        if (light) {
            painter.setPen(QApplication::palette().color(item.disabled ? QPalette::Disabled : QPalette::Active,
                                                         QPalette::ButtonText));
            painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, shown);
        } else {
            const int flags = Qt::AlignCenter | Qt::TextWordWrap;
            if (item.disabled) {
                painter.setPen(Grey(0x80));
                // The disabled look is a shadow one device pixel to the right and below, drawn
                // before the grey text so that the text stays on top.
                painter.drawText(box.translated(1, 1), flags, shown);
                painter.setPen(PanelColour(GetPanelTheme().grey));
            } else {
                painter.setPen(Qt::white);
            }
            painter.drawText(box, flags, shown);
        }
    }

    // Marks: the dark look's hover frames, the light look's focus rectangle.
    if (!light) {
        const panelrules::Rect edge{0, 0, box.width(), box.height()};
        // The rule decides from focus and hover which frames appear, possibly none.
        for (const panelrules::Rect& frame : panelrules::DarkHoverFrames(edge, item.focus, hot)) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::NoBrush);
            const QColor colour = PanelColour(GetPanelTheme().grey);
            const int w = frame.right - frame.left, h = frame.bottom - frame.top;
            painter.fillRect(frame.left, frame.top, w, 1, colour);
            // Right and bottom are exclusive edges, hence the - 1: a frame of 0, 0, 100, 30 has
            // its lower stroke in row 29 and its right one in column 99. Strokes stay one device
            // pixel wide at any DPI.
            painter.fillRect(frame.left, frame.bottom - 1, w, 1, colour);
            painter.fillRect(frame.left, frame.top, 1, h, colour);
            painter.fillRect(frame.right - 1, frame.top, 1, h, colour);
        }
    } else if (item.focus) {
        QStyleOptionFocusRect focus;
        // Inset by 3 device pixels on each side, so a 100 by 30 button gets a 94 by 24 focus
        // rectangle.
        focus.rect = box.adjusted(3, 3, -3, -3);
        focus.palette = QApplication::palette();
        // Qt styles may leave the focus rectangle out unless this state says that the keyboard
        // moved the focus.
        focus.state = QStyle::State_KeyboardFocusChange;
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter);
    }
}

// Positions and sizes arrive in device pixels already, so nothing is scaled here; a null picture
// draws nothing.
void BlitDib24(QvDc& dc, const uint8_t* pixels, int x, int y, int width, int height) {
    if (pixels == nullptr) return;
    dc.DrawBitmap24(x, y, pixels, width, height);
}

void GetControlOffsetInDialog(const QWidget* dialog, const QWidget* control, int* x, int* y) {
    *x = *y = 0;
    if (control == nullptr) return;
    // mapToGlobal gives the corner of the client area, while frameGeometry includes the title bar
    // and borders. The rule receives both dialog corners so that it can tell the two apart, plus a
    // flag for a missing dialog.
    const QPoint controlTopLeft = control->mapToGlobal(QPoint(0, 0));
    const QPoint dialogTopLeft = dialog != nullptr ? dialog->frameGeometry().topLeft() : QPoint(0, 0);
    const panelrules::Point offset = panelrules::ControlOffsetInDialog(
        {dialogTopLeft.x(), dialogTopLeft.y()}, {controlTopLeft.x(), controlTopLeft.y()}, dialog != nullptr,
        dialog != nullptr ? panelrules::Point{dialog->mapToGlobal(QPoint(0, 0)).x(), dialog->mapToGlobal(QPoint(0, 0)).y()}
                          : panelrules::Point{});
    *x = offset.x;
    *y = offset.y;
}

// ---- owner-drawn painting ---------------------------------------------------

void DrawHorizontalLine(QvDc& dc, int x, int y, int length, QColor colour) {
    // Filled rather than stroked with a pen, so the line starts exactly on the scaled pixel and
    // thickens downwards only. Thickness is cut to whole pixels: 1 at 144 DPI, 2 at 192.
    dc.Painter().fillRect(dc.ToDevice(x), dc.ToDevice(y), dc.ToDevice(length), panelrules::LineThickness(dc.Dpi()),
                          colour);
}

void DrawVerticalLine(QvDc& dc, int x, int y, int length, QColor colour) {
    dc.Painter().fillRect(dc.ToDevice(x), dc.ToDevice(y), panelrules::LineThickness(dc.Dpi()), dc.ToDevice(length),
                          colour);
}

// The right and bottom strokes lie at x + width and y + height, so the outline is one thickness
// larger than the size given. At 96 DPI a 10 by 10 outline at 0, 0 covers columns and rows 0 to
// 10, and pixel 10, 10 belongs to none of the four strokes.
void DrawRectangleOutline(QvDc& dc, int x, int y, int width, int height, QColor colour) {
    DrawHorizontalLine(dc, x, y, width, colour);
    DrawHorizontalLine(dc, x, y + height, width, colour);
    DrawVerticalLine(dc, x, y, height, colour);
    DrawVerticalLine(dc, x + width, y, height, colour);
    // The corner the four strokes leave open.
    const int t = panelrules::LineThickness(dc.Dpi());
    dc.Painter().fillRect(dc.ToDevice(x + width), dc.ToDevice(y + height), t, t, colour);
}

void SetMainWindowDeviceWidth(int width) { g_mainWindowDeviceWidth = width; }

// y is both input and output. Without a font neither y nor right is touched, so callers must
// initialise both.
void DrawTextLine(QvDc& dc, const std::string& text, const char* face, int size, QColor colour, int x, int* y,
                  int* right, int style) {
    const QFont* font = Font(dc, face, size, style);
    if (font == nullptr) return;
    // Built from two corners, which QRect treats as inclusive; each - 1 turns an exclusive edge
    // into the last pixel inside. With the default width at 96 DPI the last column is 698 - 10 - 1
    // = 687. The box starts one unit above y.
    const QRect box(QPoint(dc.ToDevice(x), dc.ToDevice(*y - 1)),
                    QPoint(g_mainWindowDeviceWidth - dc.ToDevice(10) - 1, dc.ToDevice(*y + 25) - 1));
    const QRect measured = PaintText(dc, *font, colour, box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine |
                                                                 Qt::TextDontClip, text);
    *y = dc.ToDesign(measured.bottom() + 1);
    *right = dc.ToDesign(measured.right() + 1);
}

namespace {

// Shared by the two block painters, which differ only in the wrap flag. The 100 units of height
// are no limit: a longer text measures taller, is drawn whole and pushes y further down. The right
// edge does bind, as it decides where lines break.
void DrawBlock(QvDc& dc, const std::string& text, const char* face, int size, QColor colour, int x, int right,
               int* y, int style, int wrap) {
    const QFont* font = Font(dc, face, size, style);
    if (font == nullptr) return;
    const QRect box(QPoint(dc.ToDevice(x), dc.ToDevice(*y - 1)),
                    QPoint(dc.ToDevice(right) - 1, dc.ToDevice(*y + 100) - 1));
    const QRect measured = PaintText(dc, *font, colour, box, Qt::AlignLeft | Qt::AlignTop | wrap, text);
    *y = dc.ToDesign(measured.bottom() + 1);
}

}  // namespace

void DrawWrappedText(QvDc& dc, const std::string& text, const char* face, int size, QColor colour, int x, int right,
                     int* y, int style) {
    DrawBlock(dc, text, face, size, colour, x, right, y, style, Qt::TextWordWrap);
}

void DrawWrappedPath(QvDc& dc, const std::string& path, const char* face, int size, QColor colour, int x, int right,
                     int* y, int style) {
    DrawBlock(dc, path, face, size, colour, x, right, y, style, Qt::TextWrapAnywhere);
}

void DrawFilledTextLine(QvDc& dc, int style, const std::string& text, int x, int* y, int* right) {
    const int language = QvSystem::GetUiLocaleIndex();
    // Interface languages 1 and 5 get the smaller size.
    const QFont* font = Font(dc, "Segoe UI", language == 1 || language == 5 ? 12 : 13, style);
    if (font == nullptr) return;
    const PanelTheme& theme = GetPanelTheme();
    const QColor colour = PanelColour((style & kPnlFontUnderline) != 0 ? theme.link : theme.text);
    const QRect box(QPoint(dc.ToDevice(x), dc.ToDevice(*y - 1)), QPoint(dc.ToDevice(500) - 1, dc.ToDevice(*y + 20) - 1));
    QPainter& painter = dc.Painter();
    painter.setFont(*font);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip;
    // Measures for itself instead of using PaintText, because the background has to be filled
    // between measuring and drawing. An undrawn text still gets its background, which wipes what
    // stood there before.
    const QRect measured = painter.boundingRect(box, flags, QString::fromStdString(text));
    painter.fillRect(measured, PanelColour(theme.Background()));
    if (!panelrules::IsUndrawnText(text)) {
        painter.setPen(colour);
        painter.drawText(measured, flags, QString::fromStdString(text));
    }
    *y = dc.ToDesign(measured.bottom() + 1);
    *right = dc.ToDesign(measured.right() + 1);
}

void DrawLinkLabel(QvDc& dc, const std::string& text, int x, int* y, int* right, bool plainBackground) {
    // There is no ToDevice in this function: x, y and right are device pixels, so only the font
    // size is scaled here, 10 becoming 15 at 144 DPI.
    const QFont* font = GetPnlFonts().GetFont("Tahoma", 10 * dc.Dpi() / 96, kPnlFontUnderline);
    if (font == nullptr) return;
    const PanelTheme& theme = GetPanelTheme();
    QPainter& painter = dc.Painter();
    painter.setFont(*font);
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip;
    const QRect box(QPoint(x, *y - 1), QPoint(409, *y + 19));
    const QRect measured = painter.boundingRect(box, flags, QString::fromStdString(text));
    // With visual styles the tab pane's colour, whose near-white is white.
    const QColor background = plainBackground ? PanelColour(theme.Background())
                              : theme.light      ? QColor(Qt::white)
                                                 : QApplication::palette().color(QPalette::Button);
    // Fills from x through column 409, not just behind the text, so a longer text drawn earlier on
    // these rows leaves no remains.
    painter.fillRect(QRect(QPoint(x, measured.top()), QPoint(409, measured.bottom())), background);
    if (!panelrules::IsUndrawnText(text)) {
        painter.setPen(PanelColour(theme.link));
        painter.drawText(measured, flags, QString::fromStdString(text));
    }
    *y = measured.bottom() + 1;
    *right = measured.right() + 1;
}

// y is a copy and right is dropped, so the caller does not learn where the line ended.
void DrawVersionHistoryLine(QvDc& dc, int x, int y) {
    int right = 0;
    DrawTextLine(dc, InterfaceText("VersionHistory30DaysTitle"), "Segoe UI", 13, PanelColour(GetPanelTheme().text), x,
                 &y, &right, 0);
}

// ---- window position, texts, message box ------------------------------------

void win32GetXYtoCenterWindow(const QWidget* window, int* x, int* y) {
    *x = *y = 20;
    // The 20, 20 set above stands as the answer here and also when no screen is found, though that
    // second case is not logged.
    if (window == nullptr) {
        QvLog("ERROR: win32GetXYtoCenterWindow - GetWindowRect failed\n");
        return;
    }
    const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->geometry();
    const QRect frame = window->frameGeometry();
    // The rule sees sizes only and answers relative to the screen, so the screen's origin is added
    // afterwards. On a second screen starting at 1920, an offset of 600 becomes 2520; without the
    // addition the window would land on another screen.
    const panelrules::Point at =
        panelrules::CentreOnScreen({area.width(), area.height()}, {frame.width(), frame.height()});
    *x = area.left() + at.x;
    *y = area.top() + at.y;
}

void CenterWindowOnParent(QWidget* window) {
    if (window == nullptr) return;
    QRect reference;
    if (const QWidget* parent = window->parentWidget()) {
        // The parent may be a control inside a window, so its top-level window's frame is what
        // counts.
        reference = parent->window()->frameGeometry();
    } else {
        const QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
        if (screen == nullptr) return;
        reference = screen->geometry();
    }
    const QRect frame = window->frameGeometry();
    // Adds width and height instead of using right() and bottom(), which in QRect are one less
    // than the edge: left 100 and width 200 give 300, where right() says 299.
    const panelrules::Point at = panelrules::CentreOnReference(
        {reference.left(), reference.top(), reference.left() + reference.width(), reference.top() + reference.height()},
        {frame.width(), frame.height()});
    window->move(at.x, at.y);
}

// The other text helpers here go through this one, so a change to the lookup reaches window
// titles, message boxes and the version history line alike.
std::string InterfaceText(const char* key) {
    QvString text;
    GetUtf8InterfaceText(key, &text);
    return text.GetCStr();
}

void GetUtf16InterfaceText(const char* key, QString* text) { *text = QString::fromStdString(InterfaceText(key)); }

void ShowLocalizedMessageBox(QWidget* owner, const char* captionKey, const char* textKey, const char* value) {
    // Only the text is filled, not the caption. One value goes into all placeholders, whatever
    // their names; a null value leaves them standing.
    const std::string text = panelrules::FillMessagePlaceholders(InterfaceText(textKey), value);
    QvMessageBox::Show(owner, InterfaceText(captionKey), text, MB_OK);
}

void SetWindowTextFromKey(QWidget* window, const char* key) {
    if (window != nullptr) window->setWindowTitle(QString::fromStdString(InterfaceText(key)));
}

void SetDialogSmallIcon(QWidget* dialog, int message) {
    constexpr int kWmSize = 5, kWmInitDialog = 272;
    // Other messages return at once, so a dialog can pass on whatever it receives.
    if (dialog == nullptr || (message != kWmSize && message != kWmInitDialog)) return;
    // Reloaded on each of the two messages, so the icon follows the DPI the dialog has at that
    // moment. If loading fails, the icon already set stays.
    const QIcon icon = LoadIconForDpi(dialog, 107, kSystemSmallIcon, kSystemSmallIcon);
    if (!icon.isNull()) dialog->setWindowIcon(icon);
}

// ---- the notification dialog's painting ---------------------------------------

void RememberNotificationDialogSize(const QWidget* window) {
    if (window == nullptr) {
        g_noticeWidth = 800;
        g_noticeHeight = 600;
        return;
    }
    const int dpi = GetWindowDpi(window);
    // Converted to device pixels first and raised to the minimum afterwards, so the 600 and 300
    // are device pixels at any DPI. A 500 by 320 window at 96 DPI is remembered as 600 by 320.
    g_noticeWidth = std::max(600, panelrules::ToDevice(window->width(), dpi));
    g_noticeHeight = std::max(300, panelrules::ToDevice(window->height(), dpi));
}

// Lays everything out from the remembered size, not from the dc's own. For 600 by 320 at 96 DPI
// the button bar starts at 280, the dividing line runs from 20 to 268 and the texts span 180 to
// 580.
void PaintNotificationDialog(QvDc& dc, const NotificationPaint& notice) {
    const PanelTheme& theme = GetPanelTheme();
    const int width = dc.ToDesign(g_noticeWidth), height = dc.ToDesign(g_noticeHeight);
    dc.FillRect(0, 0, width, height, PanelColour(theme.Background()));
    dc.FillRect(0, height - 40, width, 40, PanelColour(theme.buttonBar));
    PanelSkins& skins = GetPanelSkins();
    struct Piece {
        int left, top, width, height, x, y;
    };
    // The background sheet holds the pictures in two columns, 570 and 570 + 128 = 698, and two
    // rows, 220 and 220 + 128 = 348. These initial values serve kind 1 and any kind the switch
    // does not name; kind 0 is cut from the logo sheet instead.
    Piece piece{570, 220, 128, 128, 18, 26};
    switch (notice.pictureKind) {
        case 0: piece = {2, 2, 154, 40, 5, 30}; break;
        case 2: piece = {570, 348, 128, 115, 18, 26}; break;
        case 3: piece = {698, 220, 128, 128, 18, 26}; break;
        case 4: piece = {698, 348, 128, 115, 18, 26}; break;
        default: break;
    }
    SkinPicture& sheet = notice.pictureKind == 0 ? skins.logo : skins.bg;
    // The result is ignored: a picture that cannot be cut leaves plain background, and the texts
    // are still painted.
    DrawSkinPiece(sheet, dc, piece.left, piece.top, piece.width, piece.height, piece.x, piece.y);
    // Other kinds show the logo below their picture; for kind 0 it already is the picture.
    if (notice.pictureKind != 0) DrawSkinPiece(skins.logo, dc, 2, 2, 154, 40, 5, 140);
    DrawVerticalLine(dc, 162, 20, height - 72, QColor(231, 231, 231));
    int y = 20;
    DrawWrappedText(dc, notice.title, "Calibri", 16, PanelColour(theme.text), 180, width - 20, &y, kPnlFontBold);
    // y now holds the title's bottom, so the body starts 15 units below however many lines the
    // title took.
    y += 15;
    DrawWrappedText(dc, notice.body, "Calibri", 13, QColor(120, 120, 120), 180, width - 20, &y, kPnlFontBold);
}

// ---- skin -----------------------------------------------------------------

bool DrawSkinPiece(SkinPicture& picture, QvDc& dc, int left, int top, int width, int height, int x, int y) {
    SkinPiece piece;
    // The cut piece comes back with its position and size in device pixels, ready for the blit.
    if (!picture.CutPiece(dc.Dpi(), {left, top, width, height}, x, y, &piece)) return false;
    BlitDib24(dc, piece.pixels, piece.deviceX, piece.deviceY, piece.width, piece.height);
    return true;
}

void FitMainWindowToDpi(QvDialog* window, bool mayMove) {
    static bool running = false;
    // Resizing or moving can raise events that lead back here; the static flag makes such a nested
    // call return at once. It must be cleared on the way out, so an early return added below would
    // block later calls.
    if (running || window == nullptr) return;
    running = true;
    const int dpi = GetWindowDpi(window);
    const panelrules::Size device = panelrules::MainWindowClientSize(dpi);
    // The window with its frame keeps the minimum tracking size; the frame is
    // the window manager's, known once the window is shown (none offscreen).
    const QSize frame = window->frameGeometry().size() - window->size();
    const panelrules::Size client = panelrules::MainWindowClientSizeWithFrame(
        dpi, {panelrules::ToDevice(frame.width(), dpi), panelrules::ToDevice(frame.height(), dpi)});
    // Logical pixels are design units: the smallest design size that covers
    // the device size.
    window->SetDesignSize(panelrules::DesignCovering(client.width, dpi), panelrules::DesignCovering(client.height, dpi));
    // Keeps the width computed without regard to the frame, not the one the window was just given.
    SetMainWindowDeviceWidth(device.width);
    if (mayMove) {
        int x = 20, y = 20;
        // Comes after the resize, because centring reads the window's current frame size.
        win32GetXYtoCenterWindow(window, &x, &y);
        window->move(x, y);
    }
    running = false;
}
