// The About dialog (version, the licence notices, links to the web site and
// the libraries' home pages, and a hidden location test behind its logo)
// and the Check for Updates dialog (the client version the data centre
// offers against this program's).
#include <QApplication>
#include <QPlainTextEdit>
#include <functional>

#include "controls/qvmessagebox.h"
#include "controls/qvpaintedstop.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "paint/qvfontcache.h"
#include "qvdeployment.h"
#include "qvfileversion.h"
#include "qvgeolocation.h"
#include "qvmainpanel.h"
#include "qvpaneldialogs.h"
#include "qvpaneldialogs_rules.h"
#include "qvpanelpaint.h"
#include "qvpanelskin.h"
#include "qvversion.h"
#include "state/qvdatacenterurl.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

namespace {

// Both pointers only borrow their dialog: OnInitDialog sets them and the destructor clears them,
// so they are null while no such dialog exists.
AboutDialog* g_about = nullptr;
CheckForUpdatesDialog* g_update = nullptr;

// Callers append a page name straight to the result, so the address must end in a slash. The text
// is copied out before url goes away.
std::string SiteUrl(int kind) {
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kind);
    return url.GetCStr();
}

bool ControlOrAlt(Qt::KeyboardModifiers modifiers) {
    return (modifiers & (Qt::ControlModifier | Qt::AltModifier)) != 0;
}

// Draws the top left 160 x 52 pixels of the logo picture at x, y. The site link's keyboard stop in
// the About dialog repeats this size.
void DrawLogo(QvDc& dc, int x, int y) {
    DrawSkinPiece(GetPanelSkins().logo, dc, 0, 0, 160, 52, x, y);
}

}  // namespace

// ---- look shared by the dialogs ----------------------------------------------

void ApplyPanelDialogLook(QvDialog* dialog) {
    // The colours are taken from the theme as it stands at this call, so call it while the dialog
    // is being set up.
    const PanelTheme& theme = GetPanelTheme();
    dialog->SetColours(PanelColour(theme.Background()), PanelColour(theme.text));
    SetDialogSmallIcon(dialog, 272);
}

// The caption is read from the control's "text" property at each drawing, so a text set later
// shows at the next paint. A missing control gives an empty caption.
void DrawPanelDialogButton(QvDialog* dialog, const QvDrawItem& item) {
    QWidget* button = dialog->Control(item.id);
    const QString text = button != nullptr ? button->property("text").toString() : QString();
    // Turns 12 points into pixels: 16 at 96 DPI, 24 at 144 DPI. Multiplying before dividing
    // matters, since 12 / 72 alone is 0 in whole numbers.
    const QFont* font = GetPnlFonts().GetFont("Segoe UI", 12 * item.dc->Dpi() / 72, 0);
    SetButtonFaceFont(button, font, item.dc->Dpi());
    DrawOwnerDrawnButton(item, text, font, item.hot, Panel().userInputSeen.load());
}

// Accepts null, so the result of OpenAboutDialog or OpenCheckForUpdatesDialog can be passed on
// unchecked. The dialog stays above other windows from then on.
void BringDialogToFront(QvDialog* dialog) {
    if (dialog == nullptr)
        return;
    // Changing a window flag makes Qt hide the window. The flag is therefore set only when it is
    // missing, and whether the dialog was visible is noted beforehand so that it can be shown
    // again.
    if (!dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        const bool visible = dialog->isVisible();
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        if (visible)
            dialog->show();
    }
    dialog->raise();
    dialog->activateWindow();
}

// ---- About ------------------------------------------------------------------------

AboutDialog::AboutDialog(QWidget* owner) : QvDialog(owner) {
    // The empty texts are filled in by InitAboutDialogTexts. The gaps under the libcurl and
    // OpenSSL labels are left for the addresses that OnPaint writes there, so moving a label moves
    // its address too.
    CreateFromTemplate(QvTemplate{
        271,
        238,
        "",
        {
            {kIdAboutCopyright, QvControlKind::kLabel, 19, 39, 187, 8, 0,
             "Copyright (C) Quorvane Inc."},
            {kIdAboutVersion, QvControlKind::kLabel, 19, 50, 239, 9, 0, ""},
            {kIdAboutMainText, QvControlKind::kLabel, 19, 65, 187, 32, 0, ""},
            {kIdAboutCurl, QvControlKind::kLabel, 19, 98, 235, 10, 0,
             "This product includes the libcurl library:"},
            {kIdAboutOpenSsl, QvControlKind::kLabel, 19, 121, 235, 18, 0,
             "This product includes software developed by the OpenSSL Project for use in the "
             "OpenSSL Toolkit"},
            {kIdAboutNotices, QvControlKind::kLabel, 19, 152, 234, 8, 0,
             "The copyrights and permission notices appear below:"},
            {kIdAboutLicence, QvControlKind::kPicture, 19, 164, 234, 44, 0, ""},
            {kIdAboutOk, QvControlKind::kOwnerDrawButton, 101, 213, 58, 17, kStyleDefault, ""},
        }});
    // The licence box: a read-only text of several lines over its place.
    licence_ = new QPlainTextEdit(this);
    licence_->setReadOnly(true);
    // Read-only, yet the keyboard's caret shows where Tab left the focus and
    // the arrow keys move it through the text.
    licence_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The picture control in the template only reserves the place. The text box is laid over it,
    // so the two keep the same rectangle.
    const QvDesignRect place = ControlRect(kIdAboutLicence);
    licence_->setGeometry(place.left, place.top, place.right - place.left,
                          place.bottom - place.top);
    // The wrap goes through a property because Control returns a plain QWidget. Without it the
    // sentence would run out of the label on one line.
    if (QWidget* label = Control(kIdAboutOpenSsl))
        label->setProperty("wordWrap", true);
    if (QWidget* label = Control(kIdAboutMainText))
        label->setProperty("wordWrap", true);
    // The painted links take Tab after OK, in reading order, and open with
    // Enter or Space as a click on them does; then the licence box.
    const auto stop = [this](const char* name, std::function<void()> open) {
        auto* widget = new QvPaintedStop(this, QvPaintedStop::OnEnterOrSpace(std::move(open)));
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    // SiteUrl is called when the link is opened, not here, so the address is the one valid at that
    // moment.
    siteStop_ = stop("about_site_link", [] { QvSystem::ShellOpen(SiteUrl(0).c_str()); });
    curlStop_ = stop("about_curl_link", [] { QvSystem::ShellOpen(kQvLibcurlHomePageUrl); });
    openSslStop_ = stop("about_openssl_link", [] { QvSystem::ShellOpen(kQvOpenSslHomePageUrl); });
    // The same corner and size as the logo drawn by OnPaint: from 15, 8 to 175, 60.
    siteStop_->Place(15, 8, 15 + 160, 8 + 52);
    // Where the painter writes the two addresses (OnPaint measures them).
    curlStop_->Place(28, ControlRect(kIdAboutCurl).top + 15, 166,
                     ControlRect(kIdAboutCurl).top + 33);
    // A first estimate until the dialog is painted. The top is one above the + 30 at which OnPaint
    // writes the address, while the right edge is replaced by the measured one.
    openSslStop_->Place(28, ControlRect(kIdAboutOpenSsl).top + 29, 166,
                        ControlRect(kIdAboutOpenSsl).top + 47);
    QWidget* previous = Control(kIdAboutOk);
    for (QWidget* next : {static_cast<QWidget*>(siteStop_), static_cast<QWidget*>(curlStop_),
                          static_cast<QWidget*>(openSslStop_), static_cast<QWidget*>(licence_)}) {
        // Each call links one pair, so the pairs must run in order: OK, site, libcurl, OpenSSL,
        // licence. Without an OK button the chain starts at the site link.
        if (previous != nullptr)
            setTabOrder(previous, next);
        previous = next;
    }
}

AboutDialog::~AboutDialog() {
    // Only the dialog that is registered clears the pointer. One destroyed after a newer one was
    // opened leaves the newer one registered.
    if (g_about == this)
        g_about = nullptr;
}

void AboutDialog::InitAboutDialogTexts() {
    QvString install;
    QvFile::GetInstallDir(&install);
    QvString licence;
    // The install folder must end in a separator, as the file name is appended directly. A file
    // that cannot be read leaves the box empty and the dialog still opens.
    if (!QvFile::ReadFileIntoQvString((std::string(install.GetCStr()) + "license.txt").c_str(),
                                      &licence)) {
        licence.Set("");
    }
    std::string version = dialogrules::ReplaceFirst(InterfaceText("AboutDialog_Version"),
                                                    "%QV_VERSION_STR%", kQvClientVersion);
    // Works on the result of the first replacement, so a single text can hold both the version and
    // the build time.
    version = dialogrules::ReplaceFirst(version, "%QV_BUILD_STR%", kQvClientBuildTime);
    SetControlText(kIdAboutVersion, version);
    SetControlText(kIdAboutMainText, InterfaceText("AboutDialog_MainText"));
    SetControlText(kIdAboutOk, InterfaceText("ok_button_text"));
    SetWindowTextFromKey(this, "AboutDialog_Caption");
    licence_->setPlainText(QString::fromUtf8(licence.GetCStr(), licence.GetLength()));
    // The legal notice of the program file; the template's line stays when
    // the file carries none.
    std::string copyright;
    if (qvhost::ReadFileCopyright(qvhost::RunningProgramFile(), &copyright) == 0) {
        SetControlText(kIdAboutCopyright, copyright);
    }
}

// Gives the text back from the box as UTF-8. Its line ends are those of the text box, which can
// differ from the bytes of the file.
std::string AboutDialog::LicenceText() const {
    return licence_->toPlainText().toStdString();
}

bool AboutDialog::OnInitDialog() {
    g_about = this;
    QvLog("AboutDialogCallback - WM_INITDIALOG");
    ApplyPanelDialogLook(this);
    InitAboutDialogTexts();
    // Opens a little below and to the right of the owner's corner. Without an owner the position
    // is left alone.
    if (parentWidget() != nullptr)
        move(parentWidget()->pos() +
             QPoint(QvDialogUnitsToDesignX(22), QvDialogUnitsToDesignY(17)));
    return true;
}

// Enter and Escape arrive as IDOK and IDCANCEL, a click on the button as its own id. The id that
// closed the dialog becomes its result.
void AboutDialog::OnCommand(int id, int /*code*/) {
    if (id == IDOK || id == IDCANCEL || id == kIdAboutOk)
        EndDialog(id);
}

void AboutDialog::OnPaint(QvDc& dc) {
    DrawLogo(dc, 15, 8);
    const QColor link = PanelColour(GetPanelTheme().link);
    // Each address as painted, and its keyboard stop around it.
    const auto address = [&](const char* url, int top, QvPaintedStop* stop) {
        // y goes in as the top of the line and comes back as its lower end, and right comes back
        // as the end of the text. Both depend on the font, so they are known only while painting.
        int y = top, right = 0;
        DrawTextLine(dc, url, "Calibri", 12, link, 29, &y, &right, kPnlFontBold);
        // QRect includes both corner points, while Place takes the edges just past them, hence the
        // + 1 below. With top 100, y 118 and right 150 the rectangle runs from 27, 99 to 151, 118
        // and Place gets 152 and 119.
        const QRect around(QPoint(27, top - 1), QPoint(right + 1, y));
        // Moving a widget causes another paint. The stop is placed only when its rectangle has
        // changed, so painting comes to rest after the first time.
        if (stop != nullptr && stop->geometry() != around)
            stop->Place(around.left(), around.top(), around.right() + 1, around.bottom() + 1);
    };
    address(kQvLibcurlHomePageUrl, ControlRect(kIdAboutCurl).top + 16, curlStop_);
    address(kQvOpenSslHomePageUrl, ControlRect(kIdAboutOpenSsl).top + 30, openSslStop_);
}

void AboutDialog::DrawItem(const QvDrawItem& item) {
    DrawPanelDialogButton(this, item);
}

void AboutDialog::OnLButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) {
    QvLogPrintf("AboutDialog MouseClick at x=%d, y=%d", design.x(), design.y());
    // AboutDialogClick alone decides which target a point belongs to, and whether Ctrl or Alt
    // changes it. This switch only carries the decision out.
    switch (dialogrules::AboutDialogClick({design.x(), design.y()}, ControlOrAlt(modifiers))) {
        case dialogrules::AboutClick::kLocationTest:
            LocationTest();
            break;
        case dialogrules::AboutClick::kWebSite:
            QvSystem::ShellOpen(SiteUrl(0).c_str());
            break;
        case dialogrules::AboutClick::kCurlPage:
            QvSystem::ShellOpen(kQvLibcurlHomePageUrl);
            break;
        case dialogrules::AboutClick::kOpenSslPage:
            QvSystem::ShellOpen(kQvOpenSslHomePageUrl);
            break;
        case dialogrules::AboutClick::kNone:
            break;
    }
}

// An answer of 1 means that a position was found. Only then does the box ask Yes or No and can the
// map open; any other answer is reported with a lone OK button.
void AboutDialog::LocationTest() {
    double latitude = 0, longitude = 0;
    const int answer = WinRTGetGeoLocation(&latitude, &longitude);
    const std::string text = dialogrules::LocationTestText(answer, latitude, longitude);
    const int choice =
        QvMessageBox::Show(nullptr, "My Location", text, answer == 1 ? MB_YESNO : MB_OK);
    if (answer == 1 && choice == IDYES) {
        QvSystem::ShellOpen(dialogrules::MapSearchUrl(kQvMapSiteUrl, latitude, longitude).c_str());
    }
}

// Null when no About dialog was set up. A dialog that has ended is still returned until it is
// destroyed, and the caller must not delete it.
AboutDialog* OpenAboutDialog() {
    return g_about;
}

// ---- Check for Updates ------------------------------------------------------------

CheckForUpdatesDialog::CheckForUpdatesDialog(QWidget* owner) : QvDialog(owner) {
    // The width of 230 is used again in OnInitDialog to centre the Close button, so change both
    // together.
    CreateFromTemplate(QvTemplate{
        230,
        141,
        "",
        {
            {kIdUpdateHeading, QvControlKind::kLabel, 18, 52, 194, 9, 0, "Quorvane Update"},
            {kIdUpdateMessage, QvControlKind::kLabel, 18, 65, 192, 44, 0, ""},
            {kIdUpdateDownload, QvControlKind::kOwnerDrawButton, 36, 111, 76, 17, 0, ""},
            {kIdUpdateClose, QvControlKind::kOwnerDrawButton, 118, 111, 76, 17, 0, ""},
        }});
    if (QWidget* label = Control(kIdUpdateMessage))
        label->setProperty("wordWrap", true);
}

CheckForUpdatesDialog::~CheckForUpdatesDialog() {
    if (g_update == this)
        g_update = nullptr;
}

bool CheckForUpdatesDialog::OnInitDialog() {
    g_update = this;
    ApplyPanelDialogLook(this);
    QvString offered;
    // The texts below depend on this answer, so the dialog is filled in only after the call has
    // returned.
    const bool answered = QvUiUtil::RunQvuplinkGetDatacenterClientVersion(&offered);
    // Without an answer there is no version to compare, so 0 is passed in its place. The outcome
    // must therefore be judged by answered first.
    const dialogrules::UpdateCheckView view = dialogrules::UpdateCheckOutcome(
        answered, offered.GetCStr(), answered ? CompareVersionWithOurVersion(offered.GetCStr()) : 0,
        kQvClientVersion);
    std::string message = InterfaceText(view.messageKey.c_str());
    if (!view.version.empty())
        message = dialogrules::ReplaceFirst(message, "%VERSION%", view.version);
    ShowControl(kIdUpdateDownload, view.showDownload);
    // Close moves to the middle of the dialog: in dialog units, (230 - 76) / 2 = 77 instead of
    // 118.
    if (view.centreClose) {
        if (QWidget* close = Control(kIdUpdateClose)) {
            close->move((QvDialogUnitsToDesignX(230) - close->width()) / 2, close->y());
        }
    }
    SetControlText(kIdUpdateMessage, message);
    SetControlText(kIdUpdateDownload, InterfaceText("NotificationDialog_ActionButton_Download"));
    SetControlText(kIdUpdateClose, InterfaceText("close_but_text"));
    QString caption = QString::fromStdString(InterfaceText("TrayMenuItem_CheckForUpdates"));
    // The caption is the menu item's text without its last three characters, so every translation
    // must end in three that the caption can lose.
    caption.chop(3);
    setWindowTitle(caption);
    // Set before the dialog is shown, so nothing flickers. BringDialogToFront then finds the flag
    // in place and only raises the dialog.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (parentWidget() != nullptr)
        move(parentWidget()->pos() +
             QPoint(QvDialogUnitsToDesignX(22), QvDialogUnitsToDesignY(17)));
    return true;
}

void CheckForUpdatesDialog::OnCommand(int id, int /*code*/) {
    // Enter arrives as IDOK wherever the focus is, so with the focus on Download it is turned into
    // that button's id. The second test matters when both the focus and the control are null, as
    // they would compare equal.
    if (id == IDOK && QApplication::focusWidget() == Control(kIdUpdateDownload) &&
        Control(kIdUpdateDownload) != nullptr) {
        id = kIdUpdateDownload;
    }
    if (id == IDOK || id == IDCANCEL || id == kIdUpdateClose) {
        EndDialog(id);
        return;
    }
    if (id == kIdUpdateDownload) {
        // Gives, for example, the site address followed by "update.htm?locale=en_US". The dialog
        // then ends with the download button's id, which tells this way out from a plain close.
        const std::string url =
            SiteUrl(1) + "update.htm" + "?locale=" + QvSystem::GetUiLocale(false);
        QvSystem::ShellOpen(url.c_str());
        EndDialog(kIdUpdateDownload);
    }
}

void CheckForUpdatesDialog::OnPaint(QvDc& dc) {
    DrawLogo(dc, 20, 20);
}

void CheckForUpdatesDialog::DrawItem(const QvDrawItem& item) {
    DrawPanelDialogButton(this, item);
}

void CheckForUpdatesDialog::OnLButtonDown(QPoint design, Qt::KeyboardModifiers /*modifiers*/) {
    // Both ends of each range count: a click at 20, 37 opens the site and one at 242, 50 does not.
    // The numbers are not tied to DrawLogo, so moving the logo means revising them too.
    if (design.x() >= 20 && design.x() <= 241 && design.y() >= 37 && design.y() <= 71) {
        QvSystem::ShellOpen(SiteUrl(0).c_str());
    }
}

// Like OpenAboutDialog, this returns a borrowed pointer, null when no such dialog was set up.
CheckForUpdatesDialog* OpenCheckForUpdatesDialog() {
    return g_update;
}
