// The installer window's painting: the skin, the texts of the page (word
// wrapped, each text's bottom giving the top of the next), the hit
// rectangles of the account box and the two links, and the edit fields'
// place.
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <algorithm>

#include "dialog/qvinstalldialog_rules.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "paint/qvfontcache.h"
#include "paint/qvskinsprites.h"
#include "qvinstalldialog.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "texts/qvinstallertexts.h"

namespace {

// Extra formats of DrawWrappedText.
constexpr int kDtLeft = 0;
constexpr int kDtCenter = 1;
constexpr int kDtRight = 2;

const QColor kLinkColour(25, 63, 174);
const QColor kRuleColour(218, 218, 218);
const QColor kPanelColour(245, 245, 245);

std::string Text(const char* key) {
    QvString text;
    Installer_GetUtf8InterfaceText(Installer_GetInstallFilesFolder(), key, &text);
    return text.GetCStr();
}

// Looks at the start of the text only. Callers use it to put a built-in English text in place of
// one that begins with "ERR", so no real text may begin that way.
bool Missing(const std::string& text) {
    return text.rfind("ERR", 0) == 0;
}

// The skin scaled once to the window's DPI.
const QImage& ScaledSkin(int dpi) {
    // One scaled copy is kept, valid for one pair of DPI and source image. The image's cacheKey
    // changes with its contents, so a newly loaded skin is scaled again on the next call. At 96
    // DPI the image is used unscaled; at 144 DPI a width of 500 becomes 750.
    static QImage scaled;
    static int scaledDpi = 0;
    static qint64 source = 0;
    const InstallDialogState& state = InstallState();
    if (scaledDpi != dpi || source != state.skin.cacheKey()) {
        scaledDpi = dpi;
        source = state.skin.cacheKey();
        scaled = dpi == 96
                     ? state.skin
                     : state.skin.scaled(state.skinWidth * dpi / 96, state.skinHeight * dpi / 96,
                                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return scaled;
}

void BlitSkinPiece(QvDc& dc, int sourceLeft, int sourceTop, int width, int height, int left,
                   int top) {
    const QImage& skin = ScaledSkin(dc.Dpi());
    if (skin.isNull() || width <= 0 || height <= 0)
        return;
    // The size is the difference of the two converted edges, not the converted size, so pieces
    // that share an edge in design pixels share it on the device too.
    const QRect target(dc.ToDevice(left), dc.ToDevice(top),
                       dc.ToDevice(left + width) - dc.ToDevice(left),
                       dc.ToDevice(top + height) - dc.ToDevice(top));
    // The source rectangle takes the target's width and height. The skin is already scaled, so the
    // piece is copied one to one and not resampled a second time.
    const QRect from(dc.ToDevice(sourceLeft), dc.ToDevice(sourceTop), target.width(),
                     target.height());
    dc.Painter().drawImage(target, skin, from);
}

// A negative width stands for the sprite's own width; 0 draws nothing. A caller that computes a
// width must therefore keep it from going below 0.
void BlitSkinPiece(QvDc& dc, const qvskin::Sprite& piece, int left, int top, int width = -1) {
    BlitSkinPiece(dc, piece.left, piece.top, width < 0 ? piece.width : width, piece.height, left,
                  top);
}

void BlitWholeSkin(QvDc& dc) {
    const InstallDialogState& state = InstallState();
    BlitSkinPiece(dc, 0, 0, state.skinWidth, state.skinHeight, 0, 0);
}

// Draws text word-wrapped in (left, top, right, bottom); *outBottom (and
// *outRight) receive where it ended. An empty text draws nothing.
void DrawWrappedText(QvDc& dc, const std::string& utf8, int left, int top, int right, int bottom,
                     bool link, bool bold, bool big, int format, int* outBottom,
                     int* outRight = nullptr) {
    // *outBottom stays untouched here and when there is no font, so callers must give it a value
    // beforehand; the next text then starts from that earlier value.
    if (utf8.empty())
        return;
    // Pixel sizes are for 96 DPI and the division drops the fraction: 13 at 144 DPI gives 1872 /
    // 96 = 19. LineGap chooses its font in the same way and must stay in step with this.
    const int pixels = big ? (Installer_SmallBigFont() ? 16 : 18) : 13;
    const QFont* font =
        GetPnlFonts().GetFont("Calibri", pixels * dc.Dpi() / 96, bold ? kPnlFontBold : 0);
    if (font == nullptr) {
        QvLog("ERROR: could not allocate simple font");
        return;
    }
    const QString text = QString::fromStdString(utf8);
    const int align = format == kDtCenter  ? Qt::AlignHCenter
                      : format == kDtRight ? Qt::AlignRight
                                           : Qt::AlignLeft;
    const QRect area(dc.ToDevice(left), dc.ToDevice(top), dc.ToDevice(right) - dc.ToDevice(left),
                     dc.ToDevice(bottom) - dc.ToDevice(top));
    const QFontMetrics metrics(*font);
    // The text is measured in a space 100000 pixels high and later drawn in the measured
    // rectangle, so bottom does not cut a text that needs more lines.
    QRect measured = metrics.boundingRect(QRect(area.left(), area.top(), area.width(), 100000),
                                          Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    measured.moveTopLeft(area.topLeft());
    // The measured rectangle is only as wide as the text, which leaves nothing to align within.
    // Centred and right-aligned texts get the full width of the area back.
    if (format != kDtLeft) {
        measured.setLeft(area.left());
        measured.setRight(area.right());
    }
    *outBottom = top + dc.ToDesign(measured.height());
    // The right edge comes from the text's own width, not from the area: a text 120 design pixels
    // wide that starts at 35 reports 155. The sign-in page uses this to fit link rectangles and to
    // break the box's top rule.
    if (outRight != nullptr)
        *outRight = left + dc.ToDesign(metrics.boundingRect(area, Qt::TextWordWrap, text).width());
    QPainter& painter = dc.Painter();
    painter.setFont(*font);
    painter.setPen(link ? kLinkColour : QColor(Qt::black));
    painter.drawText(measured, Qt::TextWordWrap | Qt::AlignTop | align, text);
}

// The space a text's lines keep between them (the font's leading), in
// design pixels: a measured text ends at its last line's descent, so a
// text that follows keeps it too.
int LineGap(QvDc& dc, bool bold, bool big) {
    const int pixels = big ? (Installer_SmallBigFont() ? 16 : 18) : 13;
    const QFont* font =
        GetPnlFonts().GetFont("Calibri", pixels * dc.Dpi() / 96, bold ? kPnlFontBold : 0);
    if (font == nullptr)
        return 0;
    // A font may report a negative leading, which would pull the next text up into this one; it
    // counts as 0.
    return std::max(0, dc.ToDesign(QFontMetrics(*font).leading()));
}

// The caption is centred on a single line in the fixed band from 395 to 418, so it fits only a
// button painted at that height. The caller gives the left and right edges.
void DrawButtonCaption(QvDc& dc, const std::string& utf8, int left, int right) {
    if (utf8.empty())
        return;
    const QFont* font = GetPnlFonts().GetFont("Arial", 12 * dc.Dpi() / 96, 0);
    if (font == nullptr)
        return;
    QPainter& painter = dc.Painter();
    painter.setFont(*font);
    painter.setPen(Qt::black);
    painter.drawText(
        QRect(dc.ToDevice(left), dc.ToDevice(395), dc.ToDevice(right) - dc.ToDevice(left),
              dc.ToDevice(418) - dc.ToDevice(395)),
        Qt::AlignCenter | Qt::TextSingleLine, QString::fromStdString(utf8));
}

// Takes a length where the drawing call wants an end: x 36 with length 15 runs from 36 to 51.
void Rule(QvDc& dc, int x, int y, int length) {
    dc.DrawHorizontalLine(x, x + length, y, kRuleColour);
}

// Fills *email in either case, but the word "none" counts as no account just as an empty text
// does.
bool KnownEmail(std::string* email) {
    *email = Installer_KnownEmail().GetCStr();
    return !email->empty() && *email != "none";
}

// Works down the page with y as the running bottom edge, so each text moves what follows it.
// Besides painting, it stores the rectangles of the links and the account box in the install
// state, and it shows, hides, enables and places the edit fields according to the sign-in state.
void PaintSignInPage(InstallDialog& window, QvDc& dc) {
    InstallDialogState& state = InstallState();
    const std::string locale = QvSystem::GetUiLocale(false);
    int y = 0;
    DrawWrappedText(dc, Text("intro_header"), 35, 96, 524, 126, false, true, true, kDtLeft, &y);
    DrawWrappedText(
        dc,
        installdialog::ReplaceAll(Text("license_text"), "%INSTALLNOW%", Text("install_but_text")),
        35, y + 10, 495, 400, false, false, false, kDtLeft, &y);
    // Keeps the link's upper edge, because the next call overwrites y with the lower one. right
    // starts at the text's left edge, so an empty text leaves a narrow rectangle and not a stale
    // one.
    int top = y;
    int right = 35;
    DrawWrappedText(dc, Text("license_url"), 35, y, 495, 400, true, false, false, kDtLeft, &y,
                    &right);
    state.licenceLink = {41, top, 495, y};
    // The text's own extent with 2 pixels to spare on each side, stopped at 497: a text that ends
    // at 155 gives 33 to 157.
    state.licenceText = {33, top, std::min(right + 2, 497), y};
    std::string create = Text("create_account_text");
    if (Missing(create))
        create = "If you do not have a Quorvane account, go to the URL below:";
    DrawWrappedText(dc, create, 35, y + 10, 495, 400, false, false, false, kDtLeft, &y);
    top = y;
    right = 35;
    DrawWrappedText(dc, InstallerCreateAccountUrl(), 35, y, 495, 400, true, false, false, kDtLeft,
                    &y, &right);
    state.createAccountLink = {41, top, 495, y};
    state.createAccountText = {33, top, std::min(right + 2, 497), y};
    // The base line for the account box, lifted 10 pixels further for languages with long texts.
    // With y at 200 it is 190, or 180 for such a language.
    const int h = installdialog::IsLongTextLanguage(locale) ? y - 20 : y - 10;

    std::string email;
    const bool known = KnownEmail(&email);
    // The label sits on the box's top rule. Its measured right edge tells where the rule may go
    // on, so the label must be drawn before the rules.
    int labelRight = 56;
    DrawWrappedText(dc, Text(known ? "account_surround_label" : "sign_in_to_existing_account"), 56,
                    h + 33, 495, 400, false, true, false, kDtLeft, &y, &labelRight);
    y += 10;
    // The box is 150 pixels high unless that would take it below 364. With h at 190 its top is 231
    // and its bottom is 364, not 381.
    const int boxBottom = std::min(h + 191, 364);
    Rule(dc, 36, h + 41, 51 - 36);
    // The rest of the top rule, from 4 pixels after the label to the right edge: a label that ends
    // at 200 leaves 204 to 499, a length of 295.
    Rule(dc, labelRight + 4, h + 41, 499 - labelRight - 4);
    Rule(dc, 36, boxBottom, 499 - 36);
    dc.DrawVerticalLine(36, h + 41, boxBottom, kRuleColour);
    dc.DrawVerticalLine(499, h + 41, boxBottom, kRuleColour);
    state.accountBox = {36, h + 41, 499, boxBottom};

    std::string caption = Text("signin_button_text");
    int ignored = 0;
    // The first state that holds decides what the box contains: waiting for an answer, the request
    // to upgrade, a known account, or the sign-in form. Only the last two change the edit fields.
    if (state.contactPending) {
        // Places the text 20 pixels above the middle between y and 350: with y at 250 that is 50 +
        // 250 - 20 = 280.
        DrawWrappedText(dc, Text("please_wait_contacting_quorvane_datacenter"), 36,
                        (350 - y) / 2 + y - 20, 480, 350, false, true, true, kDtCenter, &ignored);
    } else if (state.pleaseUpgrade) {
        DrawWrappedText(dc, Text("PleaseUpgrade_Hdr") + " " + Text("PleaseUpgrade_Msg"), 55, y + 10,
                        490, 400, false, true, true, kDtLeft, &ignored);
    } else if (known) {
        window.ShowControl(kIdEmailField, false);
        window.ShowControl(kIdPasswordField, false);
        // Starts the address 18 pixels above the middle of the box: for a box from 231 to 364 that
        // is 231 + 66 - 18 = 279.
        const int middle = state.accountBox.top + (boxBottom - state.accountBox.top) / 2 - 18;
        DrawWrappedText(dc, email, 36, middle, 480, middle + 24, false, true, true, kDtCenter,
                        &ignored);
        caption = Text("install_but_text");
    } else {
        window.ShowControl(kIdEmailField, true);
        bool passwordRow = true;
        switch (state.signInFlow) {
            // Only the address is asked for, so the field is enabled and the password's field and
            // label are both left out.
            case 1:
                window.ShowControl(kIdPasswordField, false);
                window.EnableControl(kIdEmailField, true);
                passwordRow = false;
                break;
            // The address is fixed by now and its field is disabled. The password row shows unless
            // the account uses single sign-on, in which case the notice further down takes its
            // place.
            case 2:
                window.EnableControl(kIdEmailField, false);
                caption = Text("install_but_text");
                passwordRow = !state.usesSso;
                window.ShowControl(kIdPasswordField, passwordRow);
                break;
            case 3:
            // Flows 3 and 4 change just the button's caption; the password field keeps the
            // visibility it had, and its label is painted.
            case 4:
                caption = Text("install_but_text");
                break;
            default:
                QvLog("ERROR: unhandled installer Sign In Flow AAAA");
                window.ShowControl(kIdPasswordField, false);
                window.EnableControl(kIdEmailField, true);
                break;
        }
        // Everything in the form hangs on this one value: the fields are placed at n + 10, the
        // address label at n + 12 and the password label 46 pixels below that. Moving one of them
        // means moving its partner.
        const int n = y;
        window.PlaceEditFields(n + 10);
        DrawWrappedText(dc, Text("email_address"), 56, n + 12, 160, 400, false, false, false,
                        kDtLeft, &ignored);
        if (passwordRow) {
            DrawWrappedText(dc, Text("password"), 56, n + 58, 160, 400, false, false, false,
                            kDtLeft, &ignored);
        } else if (state.usesSso && state.signInFlow == 2) {
            std::string notice = Text("account_uses_sso_text");
            if (Missing(notice)) {
                notice =
                    "This Quorvane account uses Single Sign On to authenticate.  Use the external "
                    "web "
                    "browser to verify your identity.";
            }
            // Long translations start 10 pixels higher, at n + 48, to gain room in the box.
            const int shift = installdialog::IsLongTextLanguage(locale) ? 10 : 0;
            DrawWrappedText(dc, notice, 56, n + 58 - shift, 495, 400, false, false, false, kDtLeft,
                            &ignored);
        }
    }
    // PaintInstallerWindow leaves out the button's picture under the same condition. The two tests
    // must agree, or a caption would stand without a button.
    if (!state.pleaseUpgrade)
        DrawButtonCaption(dc, caption, 198, 336);
}

void PaintAnalysingPage(QvDc& dc) {
    const InstallDialogState& state = InstallState();
    const std::string locale = QvSystem::GetUiLocale(false);
    int y = 0;
    DrawWrappedText(dc, Text("analyzing_drive_text"), 35, 96, 524, 126, false, true, true, kDtLeft,
                    &y);
    DrawWrappedText(dc, Text("this_may_take_a_few_minutes"), 35, y + 10, 495, 400, false, false,
                    false, kDtLeft, &y);
    BlitSkinPiece(dc, qvskin::kInstallerProgressTrack, 35, y + 10);
    // The width is held between 0 and 200. The lower limit is essential, since BlitSkinPiece takes
    // a negative width to mean the whole sprite: -5 would show a full bar instead of none.
    BlitSkinPiece(dc, qvskin::kInstallerProgressFill, 35, y + 10,
                  std::max(0, std::min(state.progressWidth, 200)));
    Rule(dc, 36, 207, 464);
    Rule(dc, 36, 360, 464);
    dc.DrawVerticalLine(36, 207, 207 + 153, kRuleColour);
    dc.DrawVerticalLine(499, 207, 207 + 153, kRuleColour);
    BlitSkinPiece(dc, qvskin::InstallerEducation(state.educationIndex), 50, 218);
    const bool higher = installdialog::EducationTextStartsHigher(locale);
    const int left = higher ? 160 : 170;
    // The index that picked the picture also picks the text, so index 2 needs both a picture and
    // the key "user_education_2".
    const std::string key = "user_education_" + std::to_string(state.educationIndex);
    DrawWrappedText(dc, Text(key.c_str()), left, higher ? 212 : 232, 483, 355, false, true, true,
                    kDtLeft, &y);
    if (state.educationIndex == 0) {
        // Below the bold lines as far as they are apart from each other,
        // not on their descent.
        DrawWrappedText(dc, Text("user_education_s"), left, y + LineGap(dc, true, true), 483, 355,
                        false, false, false, kDtLeft, &y);
    }
}

std::string CategorySize(const char* attribute) {
    // The path is worked out on the first call and kept for the life of the process, while the
    // file itself is read anew on each call, so newer totals show at the next paint.
    static const std::string path = [] {
        QvString data;
        QvFile::GetQvDataDir(&data);
        return std::string(data.GetCStr()) + "qvscanners\\filestats.xml";
    }();
    QvString value;
    // A file or attribute that cannot be read counts as 0 bytes, so the row still shows a size.
    if (!QvFile::GetUniqueStrAttrFromXmlFile(path.c_str(), attribute, &value))
        value.Set("0");
    return installdialog::FormatCategorySize(value.GetCStr(), QvSystem::GetUiLocale(false));
}

void PaintCompletionPage(QvDc& dc) {
    int y = 0;
    DrawWrappedText(dc, Text("install_complete_header_text"), 35, 96, 524, 126, false, true, true,
                    kDtLeft, &y);
    DrawWrappedText(dc, Text("these_will_be_backed_up"), 35, y + 10, 500, y + 50, false, false,
                    false, kDtLeft, &y);
    Rule(dc, 37, y + 8, 463);
    // From here on f is the bottom of the row above. Each row's texts start 3 pixels below it, and
    // the row's rule is drawn at the new f.
    int f = y + 7;
    const std::pair<const char*, const char*> categories[] = {{"documents_label", "docstotbytes"},
                                                              {"photos_label", "picttotbytes"},
                                                              {"music_label", "musictotbytes"},
                                                              {"movies_label", "videototbytes"},
                                                              {"other_label", "othertotbytes"}};
    for (const auto& [label, attribute] : categories) {
        int ignored = 0;
        // The label's bottom is thrown away because the size belongs on the same line: both must
        // start from the same f, and only the size, drawn second, moves it on.
        DrawWrappedText(dc, Text(label), 35, f + 3, 500, f + 50, false, false, false, kDtLeft,
                        &ignored);
        DrawWrappedText(dc, CategorySize(attribute), 45, f + 3, 500, f + 50, false, false, false,
                        kDtRight, &f);
        Rule(dc, 35, f, 465);
    }
    DrawWrappedText(dc, Text("click_ok_to_open_the_quorvane_control_panel"), 35, f + 25, 500,
                    f + 45, false, false, false, kDtLeft, &y);
    DrawWrappedText(dc, Text("access_control_panel_from_system_tray"), 35, y, 500, y + 20, false,
                    false, false, kDtLeft, &y);
    BlitSkinPiece(dc, qvskin::kInstallerOkButton, 158, y);
    // These edges match the main button, which PaintInstallerWindow puts at 182 on this page; both
    // captions get a width of 138.
    DrawButtonCaption(dc, Text("ok_button_text"), 182, 320);
}

}  // namespace

// Gives the address that the sign-in page shows, with the built-in one when the texts have none.
// An affiliate code found in the installer's file name is added after a "#", so the code "abc"
// makes it end in "#abc".
std::string InstallerCreateAccountUrl() {
    std::string url = Text("create_account_url");
    if (Missing(url))
        url = "https://www.quorvane.com/free-trial.html";
    QvString segment;
    QvString code;
    Installer_GetAffiliateSegmentFromInstallerName(&segment);
    if (scrapeAffiliateCode(&segment, &code))
        url += std::string("#") + code.GetCStr();
    return url;
}

// The keyboard's focus on a painted button: a dotted frame 2 pixels inside
// its edge, in the text colour, as a focused push button shows it.
static void DrawFocusMark(QvDc& dc, int left, int top, int width, int height) {
    QPainter& painter = dc.Painter();
    // Saved and restored so that the dotted pen and the empty brush do not carry over into the
    // painting that follows.
    painter.save();
    QPen pen(QColor(0, 0, 0));
    pen.setStyle(Qt::DotLine);
    pen.setWidth(std::max(1, dc.ToDevice(1)));
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // An outline reaches one pixel beyond its given width, hence 5 and not 4. At 96 DPI a button
    // 138 wide at 198 gets a frame from 200 to 333, which leaves two pixels free on either side.
    painter.drawRect(dc.ToDevice(left + 2), dc.ToDevice(top + 2), dc.ToDevice(width - 5),
                     dc.ToDevice(height - 5));
    painter.restore();
}

// Paints from back to front: the skin, the main button, the page or the progress panel, the
// language button and last its open menu, which has to lie over the page. Without a skin nothing
// is painted and the stored rectangles stay as they were.
void PaintInstallerWindow(InstallDialog& window, QvDc& dc, int page) {
    InstallDialogState& state = InstallState();
    if (state.skin.isNull())
        return;
    BlitWholeSkin(dc);
    if ((page == 1 && !state.pleaseUpgrade) || page == 3) {
        // The button stands 16 pixels further left on the completion page; DrawButtonCaption gets
        // the same left edges from the two pages.
        const int left = page == 1 ? 198 : 182;
        BlitSkinPiece(dc, qvskin::kInstallerMainButton, left, 394);
        if (window.MainButtonHasFocus()) {
            DrawFocusMark(dc, left, 394, qvskin::kInstallerMainButton.width,
                          qvskin::kInstallerMainButton.height);
        }
    }
    // The links have a place only while the sign-in page paints them.
    state.licenceText = state.createAccountText = InstallRect();
    // This text serves as a probe: when it has four bytes or fewer, painting ends with the skin
    // and the main button, and the links keep no place.
    if (Text("not_admin_err").size() <= 4)
        return;
    // Comes before the test of the page, so a running installation hides whichever page is
    // current.
    if (state.installPanelShown) {
        // The installation runs: the in-progress panel over the page.
        dc.FillRect(20, 80, 518 - 20, 360 - 80, kPanelColour);
        BlitSkinPiece(dc, qvskin::kInstallerButtonStrip, 0, 380);
        int ignored = 0;
        DrawWrappedText(dc, Text("install_in_progress_text"), 41, 101, 495, 330, false, false,
                        false, kDtLeft, &ignored);
    } else if (page == 1) {
        PaintSignInPage(window, dc);
    } else if (page == 2) {
        PaintAnalysingPage(dc);
    } else if (page == 3) {
        PaintCompletionPage(dc);
    }
    const int language = QvSystem::GetUiLocaleIndex();
    BlitSkinPiece(dc, qvskin::kInstallerLangButton, 390, 26);
    BlitSkinPiece(dc, qvskin::InstallerLangName(language), 396, 30);
    if (window.LanguageButtonHasFocus()) {
        DrawFocusMark(dc, installdialog::kLanguageButtonLeft, installdialog::kLanguageButtonTop,
                      installdialog::kLanguageButtonWidth, installdialog::kLanguageButtonHeight);
    }
    if (state.languageMenuOpen) {
        BlitSkinPiece(dc, qvskin::kInstallerLangMenu, 395, 48);
        // A negative row means that none is highlighted. Rows are 20 pixels apart, so row 3 is at
        // 48 + 60 = 108.
        if (state.highlightedLanguageRow >= 0) {
            BlitSkinPiece(dc, qvskin::InstallerLangHighlight(state.highlightedLanguageRow), 395,
                          48 + 20 * state.highlightedLanguageRow);
        }
    }
}
