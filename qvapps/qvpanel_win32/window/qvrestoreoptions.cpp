/*
 * Offers three ways to restore files as areas painted on the dialog's face rather than as visible
 * controls. Hidden controls from the template supply the rectangles: OnPaint draws the rows and
 * outlines from them, and HitTestRestoreOption finds the area under the mouse with them. Mouse
 * moves and arrow keys both go through HighlightArea, which keeps the chosen area in hovered_,
 * with 0 for none. A click or Enter leads to OpenRestoreOption, which starts the restore client or
 * opens a web page and leaves the dialog open.
 */
#include "qvrestoreoptions.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QPushButton>
#include <algorithm>
#include <iterator>

#include "files/qvfile.h"
#include "paint/qvfontcache.h"
#include "qvdialogrules.h"
#include "qvmainpanel.h"
#include "qvpanelpaint.h"
#include "qvpanelskin.h"
#include "qvtransferwizard.h"
#include "state/qvdatacenterurl.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvutil.h"

using namespace dialogrules;

namespace {

// Set while a dialog is being shown; it points into OpenRestoreOptionsDialog's stack frame and is
// cleared there after the modal run.
RestoreOptionsDialog* g_open = nullptr;

// The hidden row labels are placeholders that only give OnPaint the place of each row. The web
// area spans two of them, the archive and the drive row, so both rows open the same page.
QvTemplate RestoreTemplate() {
    QvTemplate t;
    t.width = 451;
    t.height = 304;
    t.caption = "Restore Options";
    t.rows = {
        {kIdRestoreHeading, QvControlKind::kLabel, 4, 102, 443, 14, kStyleCentre, ""},
        {kIdRestoreSubheading, QvControlKind::kLabel, 4, 120, 443, 14, kStyleCentre, ""},
        {kIdRestoreAreaApp, QvControlKind::kGroupBox, 19, 150, 408, 24, 0, ""},
        {kIdRestoreRowApp, QvControlKind::kLabel, 56, 157, 391, 14, kStyleHidden, ""},
        {kIdRestoreAreaWeb, QvControlKind::kGroupBox, 19, 179, 408, 54, 0, ""},
        {kIdRestoreRowArchive, QvControlKind::kLabel, 56, 186, 391, 14, kStyleHidden, ""},
        {kIdRestoreRowDrive, QvControlKind::kLabel, 56, 215, 391, 14, kStyleHidden, ""},
        {kIdRestoreAreaMobile, QvControlKind::kGroupBox, 19, 238, 408, 24, 0, ""},
        {kIdRestoreRowMobile, QvControlKind::kLabel, 56, 244, 391, 14, kStyleHidden, ""},
        {IDOK, QvControlKind::kOwnerDrawButton, 202, 269, 48, 14, kStyleDefault, ""},
    };
    return t;
}

// The order matters twice: a hit-test index is translated back through this array, and the arrow
// keys walk it from first to last. It follows the areas from top to bottom.
constexpr int kAreas[] = {kIdRestoreAreaApp, kIdRestoreAreaWeb, kIdRestoreAreaMobile};

// Returns a std::string of its own, so the address outlives the local QvString it was read into.
std::string SiteUrl(int kind) {
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kind);
    return url.GetCStr();
}

void Widen(QWidget* control, int extra) {
    if (control != nullptr) control->resize(control->width() + extra, control->height());
}

}  // namespace

RestoreOptionsDialog::RestoreOptionsDialog(QWidget* parent) : QvDialog(parent) {
    CreateFromTemplate(RestoreTemplate());
    // Qt reports mouse moves without a pressed button only when tracking is on; without it the
    // outline would not follow the pointer.
    setMouseTracking(true);
}

RestoreOptionsDialog::~RestoreOptionsDialog() {
    if (g_open == this) g_open = nullptr;
}

bool RestoreOptionsDialog::OnInitDialog() {
    g_open = this;
    const PanelTheme& theme = GetPanelTheme();
    SetColours(PanelColour(theme.Background()), theme.light ? QColor(51, 51, 51) : QColor(Qt::white));
    for (int id : {kIdRestoreHeading, kIdRestoreSubheading}) {
        if (QWidget* label = Control(id)) {
            QPalette palette = label->palette();
            palette.setColor(QPalette::WindowText, theme.light ? QColor(51, 51, 51) : QColor(Qt::white));
            label->setPalette(palette);
        }
    }
    SetDialogSmallIcon(this, 272);
    SetControlText(IDOK, InterfaceText("ok_button_text"));
    // Locale index 0 keeps the template's caption. Other locales reuse the button's text without
    // its trailing dots, so "Restore Options..." would become "Restore Options".
    if (QvSystem::GetUiLocaleIndex() != 0) {
        std::string caption = TrimBlanks(InterfaceText("MainDialog_Button_RestoreOptions"));
        while (!caption.empty() && caption.back() == '.') caption.pop_back();
        setWindowTitle(QString::fromStdString(caption));
    }
    // The group boxes and the OK button are hidden but still exist: the boxes' rectangles are used
    // for outlines and hit tests, and OK still answers Enter.
    for (int id : kAreas) ShowControl(id, false);
    ShowControl(IDOK, false);
    if (MainPanelDialog* main = Panel().mainWindow) {
        const QRect frame = main->frameGeometry();
        move(std::max(0, frame.left() + 200), std::max(0, frame.top() - 190));
        const int extra = RestoreExtraWidth(QvSystem::GetUiLocaleIndex());
        if (extra > 0) {
            // The headings and areas grow by the same amount as the dialog, so their right margins
            // stay as they were. The row placeholders are left alone, since only their left and
            // top are used.
            SetDesignSize(width() + extra, height() + 10);
            for (int id : {kIdRestoreHeading, kIdRestoreSubheading, kIdRestoreAreaApp, kIdRestoreAreaWeb,
                           kIdRestoreAreaMobile}) {
                Widen(Control(id), extra);
            }
        }
    }
    // Both calls depend on the final size and so come after the widening: the first compares the
    // frame with the screen, the second centres OK in the new width.
    KeepOnScreen();
    CenterControlHorizontally(Control(IDOK));
    return true;
}

void RestoreOptionsDialog::KeepOnScreen() {
    // Widened for a longer language at the main window's place, the dialog
    // may reach past the screen's edge, taking the ends of its option areas
    // with it: it moves back just enough to show whole (never past the
    // screen's left or top edge).
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const QRect frame = frameGeometry();
    int x = frame.left(), y = frame.top();
    // QRect::right() is the last column inside, hence the + 1. On a screen with columns 0 to 1919,
    // a frame 800 wide at x = 1300 ends at 2099 and moves to 1919 + 1 - 800 = 1120, so that it
    // ends at 1919. The rows work the same way.
    if (frame.right() > area.right()) x = std::max(area.left(), area.right() + 1 - frame.width());
    if (frame.bottom() > area.bottom()) y = std::max(area.top(), area.bottom() + 1 - frame.height());
    if (x != frame.left() || y != frame.top()) move(x, y);
}

void RestoreOptionsDialog::OnCommand(int id, int /*code*/) {
    if (id == IDOK || id == IDCANCEL) EndDialog(id);
}

int RestoreOptionsDialog::HitTestRestoreOption(QPoint design) const {
    // Control rectangles are design units already: the DPI's scaling is the
    // window library's.
    std::vector<panelrules::Rect> rects;
    // Rectangles are pushed in the order of kAreas, so the index that comes back names the area; a
    // negative index means none and becomes 0.
    for (int id : kAreas) {
        const QvDesignRect r = ControlRect(id);
        rects.push_back({r.left, r.top, r.right, r.bottom});
    }
    const int hit = HitTestInterior(rects, {design.x(), design.y()});
    return hit < 0 ? 0 : kAreas[hit];
}

void RestoreOptionsDialog::InvalidateRestoreOptionHighlight() {
    if (hovered_ == 0) return;
    const QvDesignRect r = ControlRect(hovered_);
    // Reaches 5 units beyond the area on each side, so the outline on its edge is repainted whole.
    update(QRect(QPoint(r.left - 5, r.top - 5), QPoint(r.right + 5, r.bottom + 5)));
}

void RestoreOptionsDialog::HighlightArea(int area) {
    // Mouse moves arrive constantly, and this return keeps those within one area from causing
    // repaints.
    if (area == hovered_) return;
    // Called on both sides of the assignment because it works on hovered_: the first call marks
    // the old area, which loses its blue outline, and the second the new one, which gains it.
    InvalidateRestoreOptionHighlight();
    hovered_ = area;
    InvalidateRestoreOptionHighlight();
}

void RestoreOptionsDialog::OnMouseMove(QPoint design, Qt::KeyboardModifiers /*modifiers*/) {
    HighlightArea(HitTestRestoreOption(design));
}

void RestoreOptionsDialog::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // The keypad flag is ignored because Qt sets it for keypad keys, the keypad's Enter among
    // them. With Shift, Ctrl, Alt or the like, the key goes to the base class.
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
        QvDialog::keyPressEvent(event);
        return;
    }
    constexpr int count = static_cast<int>(std::size(kAreas));
    const int* found = std::find(std::begin(kAreas), std::end(kAreas), hovered_);
    // -1 stands for no chosen area. Down then gives min(-1 + 1, 2) = 0, the app area, and Up gives
    // 3 - 1 = 2, the mobile area.
    const int index = found == std::end(kAreas) ? -1 : static_cast<int>(found - std::begin(kAreas));
    switch (key) {
        case Qt::Key_Down:
        case Qt::Key_Right:
            // From none to the first; the last stays.
            HighlightArea(kAreas[std::min(index + 1, count - 1)]);
            return;
        case Qt::Key_Up:
        case Qt::Key_Left:
            // From none to the last; the first stays.
            HighlightArea(kAreas[index < 0 ? count - 1 : std::max(index - 1, 0)]);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // With an area chosen, Enter opens it as a click does (the
            // dialog stays); with none, Enter is the hidden OK.
            if (hovered_ != 0) {
                OpenRestoreOption(hovered_);
                return;
            }
            // Space with nothing chosen is swallowed here, while Enter goes on to the base class
            // and its default button.
            if (key == Qt::Key_Space) return;
            break;
        default:
            break;
    }
    QvDialog::keyPressEvent(event);
}

void RestoreOptionsDialog::OnLButtonDown(QPoint design, Qt::KeyboardModifiers /*modifiers*/) {
    // A click outside the areas passes 0, which matches no case in OpenRestoreOption and does
    // nothing.
    OpenRestoreOption(HitTestRestoreOption(design));
}

void RestoreOptionsDialog::OpenRestoreOption(int area) {
    const std::string locale = QvSystem::GetUiLocale(false);
    switch (area) {
        case kIdRestoreAreaApp: {
            QvString install;
            QvFile::GetInstallDir(&install);
            QvString command(RestoreClientCommand(install.GetCStr(), locale).c_str());
            QvSystem::RunCommandAsync(&command);
            break;
        }
        case kIdRestoreAreaMobile:
            QvSystem::ShellOpen(RestoreMobileUrl(SiteUrl(0)).c_str());
            break;
        case kIdRestoreAreaWeb: {
            QvString email, hguid;
            // The e-mail address becomes part of a web address, where characters such as "+" or
            // "&" have a meaning of their own, so it is encoded first.
            QvUtil::UrlEncode(Panel().accountEmail.c_str(), &email);
            QvUiUtil::GetHguidWithFallback(&hguid);
            QvSystem::ShellOpen(RestoreSignInUrl(SiteUrl(1), email.GetCStr(), hguid.GetCStr(), locale).c_str());
            break;
        }
        default:
            break;
    }
}

void RestoreOptionsDialog::OnPaint(QvDc& dc) {
    const PanelTheme& theme = GetPanelTheme();
    PanelSkins& skins = GetPanelSkins();
    dc.FillRect(0, 0, dc.DesignWidth(), dc.DesignHeight(), PanelColour(theme.Background()));
    PnlFonts& fonts = GetPnlFonts();
    // The headings are controls, which the window library scales to the
    // DPI itself: their fonts are sized in design units (points at 96 DPI),
    // or the scale would be applied twice and the headings cut off.
    if (auto* heading = qobject_cast<QLabel*>(Control(kIdRestoreHeading))) {
        // The sizes are computed in whole numbers: 15 points give 1440 / 72 = 20 units, and 13
        // points give 1248 / 72 = 17, with the fraction dropped. If the cache has no font, the
        // label keeps its current one.
        if (const QFont* font = fonts.GetFont("Segoe UI", 15 * 96 / 72, kPnlFontBold)) heading->setFont(*font);
    }
    if (auto* subheading = qobject_cast<QLabel*>(Control(kIdRestoreSubheading))) {
        if (const QFont* font = fonts.GetFont("Segoe UI", 13 * 96 / 72, 0)) subheading->setFont(*font);
    }
    DrawSkinPiece(skins.restore, dc, 0, 0, 165, 140, frameGeometry().width() / 2 - 91, 20);
    SetControlText(kIdRestoreHeading, InterfaceText("RestoreTab_SelectWayToRestore"));
    SetControlText(kIdRestoreSubheading, InterfaceText("RestoreTab_SignIntoWebsiteToStart"));

    // Both pictures are loaded again at each paint, so they match the theme in force at that
    // moment; the previous ones are cleared first.
    skins.optRestoreApp.Clear();
    skins.optDownloadZip.Clear();
    skins.optRestoreApp.LoadFromFile(theme.light ? "qvpanel_restore_opt_app.gif" : "qvpanel_restore_opt_app_dm.gif");
    skins.optDownloadZip.LoadFromFile(theme.light ? "qvpanel_restore_opt_zip.gif" : "qvpanel_restore_opt_zip_dm.gif");

    // pieceLeft and pieceTop locate the row's 32 by 32 icon inside its picture, so rows can share
    // the large bg picture. The texts in further follow the title on the same line, and lower
    // shifts them down by that many units from the title's top.
    struct Row {
        int id;
        SkinPicture* picture;
        int pieceLeft, pieceTop;
        const char* title;
        std::vector<const char*> further;
        int lower;
    };
    const Row rows[] = {
        {kIdRestoreRowApp, &skins.optRestoreApp, 0, 0, "RestoreTab_AppBundle", {"RestoreTab_DownloadFilesDirectly"}, 0},
        {kIdRestoreRowArchive, &skins.optDownloadZip, 0, 0, "RestoreTab_ZipBundle", {"RestoreTab_SignInToDownloadFile"}, 0},
        {kIdRestoreRowDrive, &skins.bg, 704, 186, "RestoreTab_USB_drive", {"RestoreTab_GetUpToOneTerabyte"}, 1},
        {kIdRestoreRowMobile, &skins.bg, 704, 147, "RestoreTab_MobileTitle",
         {"RestoreTab_MobileSubtitle", "RestoreTab_MobileFree"}, 1},
    };
    int lastTop = 0, lastLeft = 0;
    for (const Row& row : rows) {
        // Positions are read from the placeholder at each paint, so moving a label in the template
        // moves its icon and texts as well.
        const QvDesignRect place = ControlRect(row.id);
        // A missing placeholder draws its row at the previous row's place.
        const int top = place.IsEmpty() ? lastTop : place.top;
        const int left = place.IsEmpty() ? lastLeft : place.left;
        lastTop = top;
        lastLeft = left;
        DrawSkinPiece(*row.picture, dc, row.pieceLeft, row.pieceTop, 32, 32, 44, top - 3);
        // right carries the horizontal position from one text to the next: each further text
        // starts 2 units after it and updates it in turn. The vertical position is started afresh
        // from top for each text, so no text pushes the next one down.
        int y = top, right = left;
        DrawFilledTextLine(dc, kPnlFontBold, InterfaceText(row.title), left, &y, &right);
        for (const char* key : row.further) {
            int yy = top + row.lower;
            DrawFilledTextLine(dc, 0, InterfaceText(key), right + 2, &yy, &right);
        }
    }
    // Drawn after the rows, so the outlines lie on top. Blue marks the area in hovered_, whether
    // the mouse or the keyboard chose it.
    for (int id : kAreas) {
        const QvDesignRect r = ControlRect(id);
        DrawRectangleOutline(dc, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             id == hovered_ ? QColor(60, 150, 230) : QColor(210, 210, 210));
    }
}

void RestoreOptionsDialog::DrawItem(const QvDrawItem& item) { DrawDialogButton(*this, item); }

RestoreOptionsDialog* OpenRestoreOptions() { return g_open; }

void OpenRestoreOptionsDialog(MainPanelDialog* owner) {
    // Only one dialog runs at a time; a second request returns at once and leaves the open one as
    // it is.
    if (g_open != nullptr) return;
    RestoreOptionsDialog dialog(owner);
    dialog.DoModal();
    g_open = nullptr;
}
