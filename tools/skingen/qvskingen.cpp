/*
 * Draws the suite's pictures in code and encodes them as GIF, PNG and ICO bytes, so no artwork has
 * to be kept beside the program. A table pairs each GIF picture's file name with a size in design
 * units, a scale, a theme and a painter function; the status clouds and icons have their own
 * drawing paths. Rendering one name runs its painter over a themed image and reduces the result to
 * a palette of at most 256 colours. The painters place their shapes by the sprite rectangles of
 * namespace qvskin, and the sheet list reports those same rectangles, so a moved sprite moves in
 * both. Writing a folder renders each listed name and replaces just the files whose bytes changed.
 */
#include "qvskingen.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>

#include "qvgifencode.h"

using qvskin::Sprite;

namespace {

// ---- colours --------------------------------------------------------------

struct Theme {
    // Both themes below are filled by position, so a colour inserted or moved here must be
    // inserted or moved at the same place in LightTheme and DarkTheme, or the later colours shift
    // without a compile error.
    QColor background, strip, text, grey, accent, accentDark, green, orange, red, line, highlight;
};

Theme LightTheme() {
    return {QColor(255, 255, 255), QColor(245, 245, 245), QColor(0, 0, 0),      QColor(152, 152, 152),
            QColor(47, 115, 214),  QColor(30, 80, 160),   QColor(67, 160, 71),  QColor(245, 166, 35),
            QColor(211, 47, 47),   QColor(225, 228, 233), QColor(214, 230, 250)};
}

// Here accentDark is lighter than accent (120,170,240 against 47,115,214), so a bar's edge still
// stands out on a dark ground. Painters should use it as the edge colour and not count on it being
// darker.
Theme DarkTheme() {
    return {QColor(0, 0, 0),      QColor(37, 37, 37),   QColor(229, 229, 229), QColor(153, 153, 153),
            QColor(47, 115, 214), QColor(120, 170, 240), QColor(102, 187, 106), QColor(255, 183, 77),
            QColor(239, 83, 80),  QColor(51, 51, 51),    QColor(40, 60, 90)};
}

// Sprites are in design units, not pixels; Draw's painter scale turns them into pixels, so the
// same rectangle serves the 1x and 4x pictures.
QRectF Rect(const Sprite& s) { return QRectF(s.left, s.top, s.width, s.height); }

// ---- shapes, in design units of the picture ---------------------------------

void Cloud(QPainter& p, const QRectF& r, const QColor& colour) {
    // The shape does not fill r: it spans 5% to 92% of the width and 18% to 90% of the height. For
    // a 100 by 100 rectangle the cloud runs from 5 to 92 across and from 18 to 90 down, which
    // matters when placing something on or under it. fillPath leaves the painter's pen and brush
    // as they were.
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);  // the overlapping lobes make one shape
    const double w = r.width(), h = r.height();
    path.addEllipse(QRectF(r.left() + w * 0.05, r.top() + h * 0.45, w * 0.35, h * 0.45));
    path.addEllipse(QRectF(r.left() + w * 0.22, r.top() + h * 0.18, w * 0.42, h * 0.6));
    path.addEllipse(QRectF(r.left() + w * 0.5, r.top() + h * 0.32, w * 0.42, h * 0.52));
    path.addRoundedRect(QRectF(r.left() + w * 0.2, r.top() + h * 0.6, w * 0.6, h * 0.3), h * 0.1, h * 0.1);
    p.fillPath(path.simplified(), colour);
}

void Disc(QPainter& p, const QRectF& r, const QColor& colour) {
    // The disc is one unit smaller than r on each side, so a 26-unit square gets a 24-unit disc.
    // The painter keeps NoPen and this brush afterwards, so later shapes must set what they need.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(r.adjusted(1, 1, -1, -1));
}

void Glyph(QPainter& p, const QRectF& r, const QString& text, const QColor& colour, double size, bool bold = true) {
    QFont font("DejaVu Sans");
    // The size counts in design units and grows with the painter's scale: 20 becomes 80 pixels in
    // a 4x picture. Fractions are cut off, and the floor of 1 is there because Qt accepts only
    // pixel sizes above zero.
    font.setPixelSize(std::max(1, static_cast<int>(size)));
    font.setBold(bold);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(r, Qt::AlignCenter, text);
}

void Tick(QPainter& p, const QRectF& r, const QColor& colour) {
    // The stroke is 12% of the width, so the tick keeps its proportions at each size. This wide
    // pen stays set on the painter, and a following drawRect or drawRoundedRect would be outlined
    // with it unless the pen is set again.
    QPen pen(colour, r.width() * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(r.left() + r.width() * 0.27, r.top() + r.height() * 0.52);
    path.lineTo(r.left() + r.width() * 0.44, r.top() + r.height() * 0.68);
    path.lineTo(r.left() + r.width() * 0.74, r.top() + r.height() * 0.34);
    p.drawPath(path);
}

void Computer(QPainter& p, const QRectF& r, const Theme& t) {
    const double w = r.width(), h = r.height();
    p.setPen(Qt::NoPen);
    p.setBrush(t.grey);
    p.drawRoundedRect(QRectF(r.left() + w * 0.1, r.top() + h * 0.08, w * 0.8, h * 0.62), w * 0.04, w * 0.04);
    p.setBrush(t.accent);
    // Painted over the grey case, the screen leaves a grey border of 5% of the width at the sides
    // and 6% of the height above and below. The neck and foot that follow are centred on the same
    // axis, at half the width.
    p.drawRect(QRectF(r.left() + w * 0.15, r.top() + h * 0.14, w * 0.7, h * 0.5));
    p.setBrush(t.grey);
    p.drawRect(QRectF(r.left() + w * 0.44, r.top() + h * 0.7, w * 0.12, h * 0.14));
    p.drawRoundedRect(QRectF(r.left() + w * 0.28, r.top() + h * 0.84, w * 0.44, h * 0.08), 2, 2);
}

void Bar(QPainter& p, const QRectF& r, const QColor& fill, const QColor& edge) {
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    // A one-unit pen straddles the path it follows. Moving the path in by half a unit keeps the
    // whole edge inside r, and at scale 1 puts it on whole pixels instead of blurring it over two.
    // The corner radius is 0.4 of the height, for example 8 for a bar 20 high.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2.5, r.height() / 2.5);
}

void Arrow(QPainter& p, const QRectF& r, const QColor& colour, bool down) {
    QPainterPath path;
    const double w = r.width(), h = r.height(), x = r.left(), y = r.top();
    // The flag picks the shape, not the direction: true gives a block arrow with a shaft, false a
    // plain triangle as used on the language buttons. Both point down, since y grows downwards.
    if (down) {
        path.moveTo(x + w * 0.35, y + h * 0.1);
        path.lineTo(x + w * 0.65, y + h * 0.1);
        path.lineTo(x + w * 0.65, y + h * 0.5);
        path.lineTo(x + w * 0.85, y + h * 0.5);
        path.lineTo(x + w * 0.5, y + h * 0.9);
        path.lineTo(x + w * 0.15, y + h * 0.5);
        path.lineTo(x + w * 0.35, y + h * 0.5);
    } else {
        path.moveTo(x + w * 0.2, y + h * 0.3);
        path.lineTo(x + w * 0.5, y + h * 0.75);
        path.lineTo(x + w * 0.8, y + h * 0.3);
    }
    path.closeSubpath();
    p.fillPath(path, colour);
}

void Mark(QPainter& p, const QRectF& r, const Theme& t) {
    Disc(p, r, t.accent);
    // The insets keep the cloud within the disc at any size: in a 16 by 16 mark the cloud's
    // rectangle is 10.24 by 9.28, starting at 2.88, 3.52. The disc has to be drawn first, as it
    // would cover the cloud.
    Cloud(p, r.adjusted(r.width() * 0.18, r.height() * 0.22, -r.width() * 0.18, -r.height() * 0.2), Qt::white);
}

void Wordmark(QPainter& p, const QRectF& r, const Theme& t) {
    const double h = r.height();
    // Sizes follow the height alone. With r 200 by 40, the mark is 32 square and 4 down, the text
    // starts 38 from the left and the font is 24 high. The width only limits the room for the
    // text, so a narrow r does not shrink it.
    Mark(p, QRectF(r.left(), r.top() + h * 0.1, h * 0.8, h * 0.8), t);
    QFont font("Carlito");
    font.setPixelSize(std::max(1, static_cast<int>(h * 0.6)));
    font.setBold(true);
    p.setFont(font);
    p.setPen(t.text);
    p.drawText(QRectF(r.left() + h * 0.95, r.top(), r.width() - h, h), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Quorvane"));
}

void LanguageName(QPainter& p, const QRectF& r, int index, const QColor& colour, double size) {
    QFont font("DejaVu Sans");
    font.setPixelSize(std::max(1, static_cast<int>(size)));
    p.setFont(font);
    p.setPen(colour);
    // The index goes straight into the name table without a check, so it must lie from 0 to
    // kLanguageCount - 1, as the loops of the callers ensure. The text starts 2 units inside r.
    p.drawText(r.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QString::fromUtf8(qvskin::kLanguageNames[index]));
}

// ---- pictures -------------------------------------------------------------

using Painter = std::function<void(QPainter&, const Theme&)>;

QImage Draw(int designWidth, int designHeight, int scale, const Theme& theme, const Painter& paint) {
    // RGB32 has no transparency, so what a painter leaves untouched shows the theme's background.
    // The pixel size is the design size times the scale: 100 by 50 units at scale 4 gives 400 by
    // 200 pixels.
    QImage image(designWidth * scale, designHeight * scale, QImage::Format_RGB32);
    image.fill(theme.background);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // From here on the painters work in design units and need not know the scale. Lines and text
    // are drawn at the final resolution rather than enlarged afterwards, so they stay sharp.
    p.scale(scale, scale);
    paint(p, theme);
    // The painter must let go of the image before it is handed back.
    p.end();
    return image;
}

void PanelBackground(QPainter& p, const Theme& t) {
    // The bands and the line come first because the icons are painted over the sheet in order; a
    // later fill would cover whatever lies beneath it. The two strips take rows 0 to 30 and 548 to
    // 590.
    p.fillRect(QRectF(0, 0, 720, 30), t.strip);
    p.fillRect(QRectF(0, 548, 720, 42), t.strip);
    p.fillRect(QRectF(0, 30, 720, 1), t.line);
    // The state icons.
    Disc(p, Rect(qvskin::kPanelStateIcon), t.green);
    Tick(p, Rect(qvskin::kPanelStateIcon), Qt::white);
    Disc(p, Rect(qvskin::kPanelBannerIconWarning), t.orange);
    Glyph(p, Rect(qvskin::kPanelBannerIconWarning), "!", Qt::white, 20);
    Disc(p, Rect(qvskin::kPanelBannerIconError), t.red);
    Glyph(p, Rect(qvskin::kPanelBannerIconError), QString::fromUtf8("\u2715"), Qt::white, 16);
    // The notice pictures.
    const QRectF notice = Rect(qvskin::kPanelNoticeDefault);
    Disc(p, notice.adjusted(14, 14, -14, -14), t.accent);
    Glyph(p, notice, "i", Qt::white, 60);
    Cloud(p, Rect(qvskin::kPanelNoticeKind2).adjusted(8, 12, -8, -8), t.accent);
    Tick(p, Rect(qvskin::kPanelNoticeKind2).adjusted(30, 30, -30, -22), Qt::white);
    QPainterPath shield;
    const QRectF s = Rect(qvskin::kPanelNoticeKind3).adjusted(24, 14, -24, -14);
    // The outline starts at the top centre and goes clockwise. Each curve has its second control
    // point on its end point, the bottom centre, so the two mirrored sides meet there in a point.
    shield.moveTo(s.center().x(), s.top());
    shield.lineTo(s.right(), s.top() + s.height() * 0.2);
    shield.cubicTo(s.right(), s.top() + s.height() * 0.7, s.center().x(), s.bottom(), s.center().x(), s.bottom());
    shield.cubicTo(s.center().x(), s.bottom(), s.left(), s.top() + s.height() * 0.7, s.left(), s.top() + s.height() * 0.2);
    shield.closeSubpath();
    p.fillPath(shield, t.green);
    Tick(p, s.adjusted(10, 14, -10, -14), Qt::white);
    const QRectF k = Rect(qvskin::kPanelNoticeKind4).adjusted(16, 30, -16, -30);
    p.setPen(QPen(t.orange, 12));
    p.setBrush(Qt::NoBrush);
    // The 12-unit pen reaches 6 units to either side of its path, so the inset of 6 keeps the
    // ring's outer edge within a square as high as k. The bar after it starts 8 units inside that
    // square, overlapping the ring so no gap shows, and the last small block hangs from the bar
    // near its right end.
    p.drawEllipse(QRectF(k.left() + 6, k.top() + 6, k.height() - 12, k.height() - 12));
    p.fillRect(QRectF(k.left() + k.height() - 8, k.center().y() - 6, k.width() - k.height() + 8, 12), t.orange);
    p.fillRect(QRectF(k.right() - 20, k.center().y(), 10, 18), t.orange);
    // Small icons and the progress bars.
    Arrow(p, Rect(qvskin::kPanelTransferIcon).adjusted(0, 0, -4, -4), t.accent, true);
    const QRectF usb = Rect(qvskin::kPanelUsbDriveIcon);
    // Without this the body of the drive would be outlined with the 12-unit orange pen set for the
    // ring above. The phone further down relies on it too, setting only its brush.
    p.setPen(Qt::NoPen);
    p.setBrush(t.grey);
    p.drawRoundedRect(QRectF(usb.left() + 8, usb.top() + 10, 16, 20), 3, 3);
    p.fillRect(QRectF(usb.left() + 11, usb.top() + 3, 10, 7), t.accent);
    const QRectF phone = Rect(qvskin::kPanelMobileIcon);
    p.setBrush(t.text);
    p.drawRoundedRect(QRectF(phone.left() + 9, phone.top() + 2, 14, 28), 3, 3);
    p.fillRect(QRectF(phone.left() + 11, phone.top() + 5, 10, 20), t.accent);
    Bar(p, Rect(qvskin::kPanelBarEmpty), t.strip, t.line);
    Bar(p, Rect(qvskin::kPanelBarFilled), t.accent, t.accentDark);
}

void LanguageSheet(QPainter& p, const Theme& t, Sprite picker, Sprite list, Sprite (*name)(int),
                   Sprite (*highlight)(int)) {
    // The picker button: the name area and an arrow. The painters lay the
    // current language's name over the name area, which reaches to the arrow,
    // so nothing else is drawn there.
    const QRectF b = Rect(picker);
    Bar(p, b, t.strip, t.line);
    Arrow(p, QRectF(b.right() - 18, b.top() + 8, 12, 12), t.text, false);
    // The list and its rows, each with its language's name.
    p.fillRect(Rect(list), t.background);
    p.setPen(QPen(t.line, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(Rect(list).adjusted(0.5, 0.5, -0.5, -0.5));
    // Each language is drawn twice, once plain and once on the highlight colour, so both states of
    // a row exist ready-made in the sheet. The position functions come from the caller, which lets
    // the panel and the fetcher share this code with different layouts.
    for (int i = 0; i < qvskin::kLanguageCount; ++i) {
        LanguageName(p, Rect(name(i)), i, t.text, 12);
        const QRectF h = Rect(highlight(i));
        p.fillRect(h, t.highlight);
        // The inset of 2 here adds to the 2 inside LanguageName, so the text begins 4 units from
        // the highlight's left edge.
        LanguageName(p, h.adjusted(2, 2, 0, -2), i, t.text, 12);
    }
}

void PanelLanguages(QPainter& p, const Theme& t) {
    LanguageSheet(p, t, qvskin::kPanelLangPicker, qvskin::kPanelLangList, qvskin::PanelLangName,
                  qvskin::PanelLangHighlight);
}

void FetcherLanguages(QPainter& p, const Theme& t) {
    LanguageSheet(p, t, qvskin::kFetcherLangButton, qvskin::kFetcherLangList, qvskin::FetcherLangName,
                  qvskin::FetcherLangHighlight);
}

void PanelLogo(QPainter& p, const Theme& t) { Wordmark(p, Rect(qvskin::kPanelLogoInner), t); }

void PanelComputer(QPainter& p, const Theme& t) {
    Computer(p, QRectF(0, 0, qvskin::kPanelComputerWidth, qvskin::kPanelComputerHeight), t);
}

void PanelVault(QPainter& p, const Theme& t) {
    Cloud(p, QRectF(4, 8, qvskin::kPanelVaultWidth - 8, qvskin::kPanelVaultHeight - 12), t.accent);
}

void PanelAnimation(QPainter& p, const Theme& t) {
    Cloud(p, QRectF(20, 10, 160, 96), t.accent);
    Arrow(p, QRectF(80, 30, 40, 60), Qt::white, true);
    const QRectF success = Rect(qvskin::kPanelAnimationSuccess);
    Cloud(p, success, t.green);
    Tick(p, success.adjusted(14, 10, -14, -8), Qt::white);
}

void PanelRestoreArrow(QPainter& p, const Theme& t) {
    Cloud(p, QRectF(20, 4, 125, 70), t.accent);
    // The arrow's rectangle begins above the cloud's lower edge on purpose: its shaft starts at
    // 58.5 while the cloud ends at 67, so the two overlap by 8.5 units and read as one picture.
    // Drawn the other way round, the cloud would cover the start of the shaft.
    Arrow(p, QRectF(55, 50, 55, 85), t.green, true);
}

void OptionApp(QPainter& p, const Theme& t) {
    p.setPen(Qt::NoPen);
    p.setBrush(t.accent);
    p.drawRoundedRect(QRectF(3, 5, 26, 22), 3, 3);
    // The background colour cuts the window's content area out of the solid shape, leaving a
    // 5-unit title bar on top and a 2-unit frame on the other sides.
    p.fillRect(QRectF(5, 10, 22, 15), t.background);
    Arrow(p, QRectF(9, 10, 14, 15), t.green, true);
}

void OptionZip(QPainter& p, const Theme& t) {
    p.setPen(Qt::NoPen);
    p.setBrush(t.orange);
    p.drawRoundedRect(QRectF(6, 3, 20, 26), 2, 2);
    // Gives four teeth, at y 5, 9, 13 and 17, each 2 high with a gap of 2; the slider below starts
    // at 20, clear of the last one.
    for (int y = 5; y < 20; y += 4) p.fillRect(QRectF(15, y, 3, 2), t.text);
    p.fillRect(QRectF(13, 20, 7, 6), t.text);
}

void Builtin(QPainter& p, const Theme& t) {
    Cloud(p, QRectF(8, 12, 112, 90), t.accent);
    Glyph(p, QRectF(8, 20, 112, 80), "?", Qt::white, 48);
}

void FetcherTile(QPainter& p, const Theme& t) {
    // This ground must come first: it covers the whole tile in the strip colour in place of the
    // theme background Draw put there.
    p.fillRect(QRectF(0, 0, qvskin::kFetcherTileWidth, qvskin::kFetcherTileHeight), t.strip);
    p.fillRect(QRectF(0, 88, qvskin::kFetcherTileWidth, 2), t.line);
    Computer(p, QRectF(8, 8, 56, 48), t);
    Cloud(p, QRectF(130, 10, 62, 44), t.accent);
    p.fillRect(QRectF(70, 40, 40, 3), t.line);  // the strip that repeats across the header
}

void FetcherStatus(QPainter& p, const Theme& t) {
    // The status pictures sit on the header band: their ground is its grey.
    p.fillRect(Rect(qvskin::kFetcherStatusWaiting), t.strip);
    p.fillRect(Rect(qvskin::kFetcherStatusDownloading), t.strip);
    Cloud(p, Rect(qvskin::kFetcherStatusWaiting), t.accent);
    const QRectF finished = Rect(qvskin::kFetcherFinished);
    Disc(p, finished.adjusted(0, 4, 0, -4), t.green);
    Tick(p, finished.adjusted(0, 4, 0, -4), Qt::white);
    Cloud(p, Rect(qvskin::kFetcherStatusDownloading), t.accent);
    Arrow(p, Rect(qvskin::kFetcherStatusDownloading).adjusted(14, 6, -14, -2), Qt::white, true);
    // Bar pieces: the track (white inside a grey frame) and the fill (blue).
    p.fillRect(QRectF(8, 1176, 59, 24), t.line);
    // The inner fill leaves 2 units of the frame above and below and 1 at each side: the frame
    // spans 1176 to 1200, this one 1178 to 1198.
    p.fillRect(QRectF(9, 1178, 57, 20), t.background);
    p.fillRect(QRectF(8, 1200, 59, 24), t.accentDark);
    // The fill lies directly under the track, from 1200 to 1224, with 2-unit edges above and below
    // but none at its ends, unlike the track. These numbers are written out here while the sheet
    // list takes its bar pieces from qvskin, so the two must be changed together.
    p.fillRect(QRectF(8, 1202, 59, 20), t.accent);
}

void FetcherLogo(QPainter& p, const Theme& t) { Mark(p, QRectF(0, 0, 16, 16), t); }

// The sign-in alert's picture: the word mark on the alert's white.
void FetcherAlert(QPainter& p, const Theme& t) {
    p.fillRect(QRectF(0, 0, qvskin::kFetcherAlertWidth, qvskin::kFetcherAlertHeight), Qt::white);
    Wordmark(p, QRectF(8, 8, qvskin::kFetcherAlertWidth - 16, qvskin::kFetcherAlertHeight - 16), t);
}

// The completion page's picture under "It is also in the system tray": the
// corner of a task bar with a few tray icons and the suite's mark among
// them, an arrow pointing at it.
void TrayHint(QPainter& p, const QRectF& r, const Theme& t) {
    // Saved and restored so that the pens and brushes set here do not reach the shapes the caller
    // draws next.
    p.save();
    p.fillRect(r, t.background);
    const QRectF bar(r.left() + 20, r.top() + 26, r.width() - 40, 28);
    p.setPen(QPen(t.line, 1));
    p.setBrush(t.strip);
    p.drawRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    for (int i = 0; i < 3; ++i) {
        p.setPen(Qt::NoPen);
        p.setBrush(t.grey);
        // The three icons start at 12, 38 and 64 from the bar's left end and are 12 wide, so the
        // last ends at 76 and leaves room for the mark at 96.
        p.drawRoundedRect(QRectF(bar.left() + 12 + 26 * i, bar.top() + 8, 12, 12), 2, 2);
    }
    const QRectF mark(bar.left() + 96, bar.top() + 3, 22, 22);
    Mark(p, mark, t);
    p.setPen(QPen(t.grey, 1));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(bar.left() + 134, bar.top() + 6), QPointF(bar.left() + 134, bar.bottom() - 6));
    // Centred over the mark: the mark's middle is 96 + 11 = 107 from the bar's left end, the
    // arrow's 96 + 3 + 8 = 107. Its rectangle ends 22 below the top of r, 4 above the bar.
    Arrow(p, QRectF(mark.left() + 3, r.top() + 4, 16, 18), t.accent, true);
    p.restore();
}

void InstallerSkin(QPainter& p, const Theme& t) {
    // The window: a header band with the wordmark, a panel and the button strip.
    p.fillRect(QRectF(0, 0, 540, 430), t.background);
    p.fillRect(QRectF(0, 0, 540, 80), t.strip);
    Wordmark(p, QRectF(20, 22, 200, 40), t);
    // The button strip spans the window's whole width.
    p.fillRect(Rect(qvskin::kInstallerButtonStrip), t.strip);
    // Pulls the bottom edge up until one unit of height is left, giving a dividing line along the
    // strip's top. For a strip 50 high the bottom moves by 1 - 50 = -49.
    p.fillRect(Rect(qvskin::kInstallerButtonStrip).adjusted(0, 0, 0, 1 - qvskin::kInstallerButtonStrip.height), t.line);
    Bar(p, Rect(qvskin::kInstallerMainButton), t.accent, t.accentDark);
    TrayHint(p, Rect(qvskin::kInstallerOkButton), t);
    Bar(p, Rect(qvskin::kInstallerProgressTrack), t.strip, t.line);
    Bar(p, Rect(qvskin::kInstallerProgressFill), t.accent, t.accentDark);
    const QColor colours[6] = {t.accent, t.green, t.orange, t.accentDark, t.red, t.grey};
    for (int e = 0; e < 6; ++e) {
        const QRectF r = Rect(qvskin::InstallerEducation(e));
        // Even pictures are a cloud in their own colour, odd ones a computer with a coloured disc
        // in the corner: 0 is a blue cloud, 1 a computer with a green disc. The colour array has
        // exactly six entries, so raising the loop's limit means extending it, and the matching
        // loop in QvSkinSheets as well.
        if (e % 2 == 0) {
            Cloud(p, r.adjusted(4, 12, -4, -12), colours[e]);
        } else {
            Computer(p, r.adjusted(6, 6, -6, -6), t);
            Disc(p, QRectF(r.right() - 30, r.bottom() - 30, 26, 26), colours[e]);
        }
    }
    // The language button, names, menu and highlighted rows.
    const QRectF button = Rect(qvskin::kInstallerLangButton);
    Bar(p, button, t.strip, t.line);
    Arrow(p, QRectF(button.right() - 18, button.top() + 5, 12, 12), t.text, false);
    p.fillRect(Rect(qvskin::kInstallerLangMenu), t.background);
    p.setPen(QPen(t.line, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(Rect(qvskin::kInstallerLangMenu).adjusted(0.5, 0.5, -0.5, -0.5));
    // The same plain and highlighted pairs as in LanguageSheet, placed by the installer's own
    // rectangles. A change to how rows look has to be made in both loops.
    for (int i = 0; i < qvskin::kLanguageCount; ++i) {
        LanguageName(p, Rect(qvskin::InstallerLangName(i)), i, t.text, 12);
        const QRectF h = Rect(qvskin::InstallerLangHighlight(i));
        p.fillRect(h, t.highlight);
        LanguageName(p, h.adjusted(2, 2, 0, -2), i, t.text, 12);
    }
}

// ---- files ------------------------------------------------------------------

struct PictureSpec {
    // The file name is also the lookup key of QvRenderSkinFile, which takes the first match, so it
    // must be unique in the table.
    std::string file;
    int designWidth, designHeight, scale;
    bool dark;
    // Paints in design units on a ground already filled with the theme's background; it learns of
    // light or dark only through the Theme it is given.
    Painter paint;
};

std::vector<PictureSpec> Pictures() {
    std::vector<PictureSpec> all;
    // Adds the light picture and, unless the dark name is empty, a dark one with the same size,
    // scale and painter. Since the two differ only in theme, their sprites sit at the same places.
    auto both = [&](const std::string& light, const std::string& dark, int w, int h, int scale, Painter paint) {
        all.push_back({light, w, h, scale, false, paint});
        if (!dark.empty()) all.push_back({dark, w, h, scale, true, paint});
    };
    using namespace qvskin;
    // The control panel's pictures, at 384 DPI, and the older names the installer still copies.
    both("qvpanel_skin_bg_new-4x.gif", "qvpanel_skin_bg_new-4x_dm.gif", kPanelBgWidth, kPanelBgHeight, 4, PanelBackground);
    // The same painter under a second name, so this picture and the one before come out identical
    // and cannot drift apart.
    both("qvpanel_skin_bg-4x.gif", "qvpanel_skin_bg-4x_dm.gif", kPanelBgWidth, kPanelBgHeight, 4, PanelBackground);
    both("qvpanel_skin_bg.gif", "", kPanelBgWidth, kPanelBgHeight, 1, PanelBackground);
    both("qvpanel_skin_langmenu_new-4x.gif", "qvpanel_skin_langmenu_new-4x_dm.gif", kPanelLangWidth, kPanelLangHeight, 4, PanelLanguages);
    both("qvpanel_skin_langmenu-4x.gif", "qvpanel_skin_langmenu-4x_dm.gif", kPanelLangWidth, kPanelLangHeight, 4, PanelLanguages);
    both("qvpanel_skin_langmenu.gif", "", kPanelLangWidth, kPanelLangHeight, 1, PanelLanguages);
    both("qvpanel_skin_logo-4x.gif", "qvpanel_skin_logo-4x_dm.gif", kPanelLogoWidth, kPanelLogoHeight, 4, PanelLogo);
    both("qvpanel_skin_logo.gif", "", kPanelLogoWidth, kPanelLogoHeight, 1, PanelLogo);
    both("windows-computer-4x.gif", "windows-computer-4x_dm.gif", kPanelComputerWidth, kPanelComputerHeight, 4, PanelComputer);
    both("qvpanel_skin_computer.gif", "", kPanelComputerWidth, kPanelComputerHeight, 1, PanelComputer);
    both("windows-cloud-4x.gif", "windows-cloud-4x_dm.gif", kPanelVaultWidth, kPanelVaultHeight, 4, PanelVault);
    both("qvpanel_skin_vault.gif", "", kPanelVaultWidth, kPanelVaultHeight, 1, PanelVault);
    both("qvpanel_animation-4x.gif", "qvpanel_animation-4x_dm.gif", kPanelAnimationWidth, kPanelAnimationHeight, 4, PanelAnimation);
    both("qvpanel_animation.gif", "", kPanelAnimationWidth, kPanelAnimationHeight, 1, PanelAnimation);
    // The scale comes from this argument, not from the file name: this picture, the two option
    // pictures and the built-in one are drawn at 4 although their names carry no "-4x".
    both("qvpanel_restore_arrow.gif", "qvpanel_restore_arrow_dm.gif", kPanelRestoreArrowWidth, kPanelRestoreArrowHeight, 4, PanelRestoreArrow);
    both("qvpanel_restore-4x.gif", "qvpanel_restore-4x_dm.gif", kPanelRestoreArrowWidth, kPanelRestoreArrowHeight, 4, PanelRestoreArrow);
    both("qvpanel_restore.gif", "", kPanelRestoreArrowWidth, kPanelRestoreArrowHeight, 1, PanelRestoreArrow);
    both("qvpanel_restore_opt_app.gif", "qvpanel_restore_opt_app_dm.gif", kPanelOptionWidth, kPanelOptionHeight, 4, OptionApp);
    both("qvpanel_restore_opt_zip.gif", "qvpanel_restore_opt_zip_dm.gif", kPanelOptionWidth, kPanelOptionHeight, 4, OptionZip);
    both("qvpanel_builtin_picture.gif", "", kPanelBuiltinWidth, kPanelBuiltinHeight, 4, Builtin);
    // The restore downloader's pictures.
    both("skin_computer.gif", "", kFetcherTileWidth, kFetcherTileHeight, 1, FetcherTile);
    both("skin_progressBar.gif", "", kFetcherStatusWidth, kFetcherStatusHeight, 1, FetcherStatus);
    both("skin_langmenu.gif", "", kFetcherLangWidth, kFetcherLangHeight, 1, FetcherLanguages);
    both("qvfetcher_logo.gif", "", kFetcherLogoWidth, kFetcherLogoHeight, 1, FetcherLogo);
    both("qvfetcher_signin_alert.gif", "", kFetcherAlertWidth, kFetcherAlertHeight, 1, FetcherAlert);
    // The installer's.
    both("InstallerSkin.gif", "", kInstallerWidth, kInstallerHeight, 1, InstallerSkin);
    return all;
}

// The status clouds: the animated one rises and falls through its frames.
std::vector<QImage> CloudFrames(bool dark, bool animated) {
    const Theme theme = dark ? DarkTheme() : LightTheme();
    std::vector<QImage> frames;
    const int count = animated ? qvskin::kCloudFrames : 1;
    for (int f = 0; f < count; ++f) {
        // Draw runs the lambda before it returns, so capturing the loop variable by reference
        // holds. Each frame is painted from scratch, cloud included, and has the same size, which
        // the GIF encoding below insists on.
        frames.push_back(Draw(qvskin::kCloudWidth, qvskin::kCloudHeight, 1, theme, [&](QPainter& p, const Theme& t) {
            Cloud(p, QRectF(10, 12, 140, 96), t.accent);
            if (animated) {
                // Frame f shows the arrow f * 36 / kCloudFrames units lower than frame 0: the
                // offset runs from 0 to just under 60 and is then multiplied by 0.6. Dividing by
                // the frame count spreads the same travel over however many frames there are.
                const double offset = (f * 60.0) / qvskin::kCloudFrames;
                Arrow(p, QRectF(62, 18 + offset * 0.6, 36, 48), Qt::white, false);
                p.fillRect(QRectF(74, 50 + offset * 0.6, 12, 24), Qt::white);
            } else {
                Tick(p, QRectF(45, 30, 70, 70), Qt::white);
            }
        }));
    }
    return frames;
}

// An icon of the suite (the mark) as PNG bytes at one size.
std::vector<uint8_t> IconPng(int size) {
    const Theme theme = LightTheme();
    QImage image(size, size, QImage::Format_ARGB32);
    // Unlike the GIF pictures, icons keep an alpha channel, so the corners around the round mark
    // stay transparent. A new QImage holds undefined pixels, which makes this fill necessary.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The mark is laid out on a 16-unit square and scaled to the wanted size, so a 48-pixel icon
    // is drawn at scale 3 and not enlarged from a small one.
    p.scale(size / 16.0, size / 16.0);
    Mark(p, QRectF(0, 0, 16, 16), theme);
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// An ICO file whose images are PNG (16, 32, 48 and 256 pixels).
std::vector<uint8_t> IconIco() {
    const int sizes[] = {16, 32, 48, 256};
    std::vector<std::vector<uint8_t>> images;
    for (int size : sizes) images.push_back(IconPng(size));
    std::vector<uint8_t> out;
    // ICO numbers are little-endian: 0x1234 goes out as 34 12. Writing byte by byte keeps this so
    // on any machine.
    auto put16 = [&](uint32_t v) { out.push_back(v & 0xFF); out.push_back((v >> 8) & 0xFF); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
    // The 6-byte header: a reserved zero, type 1 for icons and the number of images.
    put16(0);
    put16(1);
    put16(static_cast<uint32_t>(images.size()));
    // Image data starts after the header and one 16-byte directory entry per image: with four
    // images the first lies at 6 + 16 * 4 = 70, and each next one follows the size of the one
    // before.
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        // Width and height have one byte each in the directory, so 256 does not fit; the format
        // uses 0 for it.
        out.push_back(sizes[i] >= 256 ? 0 : static_cast<uint8_t>(sizes[i]));
        out.push_back(sizes[i] >= 256 ? 0 : static_cast<uint8_t>(sizes[i]));
        out.push_back(0);
        out.push_back(0);
        put16(1);
        put16(32);
        put32(static_cast<uint32_t>(images[i].size()));
        put32(offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    // The images must follow in the order of the directory entries and without gaps, as the
    // offsets above were added up that way.
    for (const auto& image : images) out.insert(out.end(), image.begin(), image.end());
    return out;
}

// Icon resources of the programs, by program and number.
const std::vector<std::pair<std::string, int>>& IconFiles() {
    // Built once, on the first call, and kept until the program ends, so the returned reference
    // stays valid for the callers that loop over it.
    static const std::vector<std::pair<std::string, int>> files = {
        {"qvpanel_icon107.png", 256},  {"qvfetcher_icon108.png", 16}, {"qvfetcher_icon109.png", 32},
        {"qvnotify_icon110.png", 256}, {"qvnotify_icon128.png", 48},  {"qvrecover_icon128.png", 16},
        {"qvsetup_icon128.png", 16},   {"qvsetup_icon155.png", 48}};
    return files;
}

}  // namespace

// Makes one GIF from one or more frames of equal size, sharing a single palette of at most 256
// colours. It counts the colours over the frames, keeps the most frequent and maps each pixel to
// the nearest one kept. An empty list or frames of different sizes give false and leave bytes
// empty.
bool QvEncodeImagesAsGif(const std::vector<QImage>& framesIn, int delayHundredths, std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (framesIn.empty()) return false;
    std::vector<QImage> frames;
    // The loops below read scan lines as QRgb values, which is right only for a 32-bit format.
    for (const QImage& frame : framesIn) frames.push_back(frame.convertToFormat(QImage::Format_RGB32));
    const int width = frames[0].width(), height = frames[0].height();
    std::unordered_map<QRgb, int64_t> counts;
    for (const QImage& frame : frames) {
        if (frame.width() != width || frame.height() != height) return false;
        for (int y = 0; y < height; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            // The mask drops the top byte, so colours are compared by red, green and blue alone;
            // the mapping below masks the same way to find the same keys.
            for (int x = 0; x < width; ++x) ++counts[line[x] & 0xFFFFFF];
        }
    }
    std::vector<std::pair<QRgb, int64_t>> byCount(counts.begin(), counts.end());
    // Ties are settled by colour value because a hash map's order is not fixed. The same picture
    // thus always gets the same palette, which lets QvWriteAllSkinFiles recognise an unchanged
    // file by its bytes.
    std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    // A GIF colour table holds no more than 256 entries. What drops out are the rarest colours,
    // typically blends along smoothed edges, and these are mapped to a near one.
    if (byCount.size() > 256) byCount.resize(256);
    QvGifEncodeInput input;
    input.width = width;
    input.height = height;
    for (const auto& [colour, count] : byCount) {
        input.globalMap.push_back({static_cast<uint8_t>(qRed(colour)), static_cast<uint8_t>(qGreen(colour)),
                                   static_cast<uint8_t>(qBlue(colour))});
    }
    // Remembers the answer for each colour, so the search through the palette runs once per
    // distinct colour instead of once per pixel.
    std::unordered_map<QRgb, uint8_t> nearest;
    auto indexOf = [&](QRgb colour) -> uint8_t {
        auto found = nearest.find(colour);
        if (found != nearest.end()) return found->second;
        int best = 0;
        int64_t bestDistance = INT64_MAX;
        for (size_t i = 0; i < input.globalMap.size(); ++i) {
            const int dr = qRed(colour) - input.globalMap[i].red;
            const int dg = qGreen(colour) - input.globalMap[i].green;
            const int db = qBlue(colour) - input.globalMap[i].blue;
            // A squared distance that weighs green most and blue least, roughly as the eye does: a
            // difference of 10 costs 400 in green, 300 in red and 200 in blue. A colour that is in
            // the palette has distance 0 and maps to itself; on a tie the earlier, more frequent
            // entry wins.
            const int64_t distance = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = static_cast<int>(i);
            }
        }
        nearest.emplace(colour, static_cast<uint8_t>(best));
        return static_cast<uint8_t>(best);
    };
    input.loopForever = frames.size() > 1;
    for (const QImage& frame : frames) {
        QvGifEncodeFrame out;
        out.width = width;
        out.height = height;
        // The caller's delay counts only for an animation; a single frame gets -1 whatever was
        // passed in.
        out.delayHundredths = frames.size() > 1 ? delayHundredths : -1;
        out.indexes.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        for (int y = 0; y < height; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
            // Indexes are stored row by row without padding, so pixel x, y is at y * width + x.
            // Scan lines of the image are fetched one at a time and do not rely on such a layout.
            for (int x = 0; x < width; ++x) out.indexes[static_cast<size_t>(y) * width + x] = indexOf(line[x] & 0xFFFFFF);
        }
        input.frames.push_back(std::move(out));
    }
    return EncodeGif(input, bytes);
}

// Each name returned here has to be one QvRenderSkinFile can draw, because QvWriteAllSkinFiles
// stops at the first it cannot. Pictures and icons come from the shared tables; the clouds and the
// ICO file are named by hand in both functions.
std::vector<std::string> QvSkinFileNames() {
    std::vector<std::string> names;
    for (const PictureSpec& picture : Pictures()) names.push_back(picture.file);
    for (const char* cloud : {"animated_cloud_win_120p.gif", "animated_cloud_win_120p_dm.gif",
                              "still_cloud_win_120p.gif", "still_cloud_win_120p_dm.gif"}) {
        names.push_back(cloud);
    }
    for (const auto& [file, size] : IconFiles()) names.push_back(file);
    names.push_back("qvlogo.ico");
    return names;
}

// Tells which rectangles lie on which picture, in design units together with the scale. Sizes and
// scales repeat those in Pictures() and must agree with them, or a rectangle times the scale
// points at the wrong pixels. Light and dark files share one list, as one painter draws both.
std::vector<QvSkinSheet> QvSkinSheets() {
    using namespace qvskin;
    std::vector<QvSkinSheet> sheets;
    std::vector<SpriteEntry> bg = {{"main background", kPanelMainBackground}, {"state icon", kPanelStateIcon},
                                   {"banner icon 1", kPanelBannerIconWarning}, {"banner icon 2", kPanelBannerIconError},
                                   {"notice default", kPanelNoticeDefault}, {"notice 2", kPanelNoticeKind2},
                                   {"notice 3", kPanelNoticeKind3}, {"notice 4", kPanelNoticeKind4},
                                   {"transfer icon", kPanelTransferIcon}, {"usb icon", kPanelUsbDriveIcon},
                                   {"mobile icon", kPanelMobileIcon}, {"bar empty", kPanelBarEmpty},
                                   {"bar filled", kPanelBarFilled}};
    std::vector<SpriteEntry> lang = {{"picker", kPanelLangPicker}, {"list", kPanelLangList}};
    std::vector<SpriteEntry> fetcherLang = {{"button", kFetcherLangButton}, {"list", kFetcherLangList}};
    std::vector<SpriteEntry> installer = {{"window", kInstallerWindow}, {"main button", kInstallerMainButton},
                                          {"progress track", kInstallerProgressTrack},
                                          {"progress fill", kInstallerProgressFill}, {"ok button", kInstallerOkButton},
                                          {"language button", kInstallerLangButton},
                                          {"language menu", kInstallerLangMenu}, {"button strip", kInstallerButtonStrip}};
    for (int i = 0; i < kLanguageCount; ++i) {
        // The labels repeat for each language, so an entry is not identified by its label alone;
        // the order in the list follows the language index.
        lang.push_back({"name", PanelLangName(i)});
        lang.push_back({"highlight", PanelLangHighlight(i)});
        fetcherLang.push_back({"name", FetcherLangName(i)});
        fetcherLang.push_back({"highlight", FetcherLangHighlight(i)});
        installer.push_back({"name", InstallerLangName(i)});
        installer.push_back({"highlight", InstallerLangHighlight(i)});
    }
    for (int e = 0; e < 6; ++e) installer.push_back({"education", InstallerEducation(e)});
    for (const char* file : {"qvpanel_skin_bg_new-4x.gif", "qvpanel_skin_bg_new-4x_dm.gif"}) {
        sheets.push_back({file, kPanelBgWidth, kPanelBgHeight, 4, bg});
    }
    for (const char* file : {"qvpanel_skin_langmenu_new-4x.gif", "qvpanel_skin_langmenu_new-4x_dm.gif"}) {
        sheets.push_back({file, kPanelLangWidth, kPanelLangHeight, 4, lang});
    }
    for (const char* file : {"qvpanel_skin_logo-4x.gif", "qvpanel_skin_logo-4x_dm.gif"}) {
        sheets.push_back({file, kPanelLogoWidth, kPanelLogoHeight, 4, {{"logo", kPanelLogo}, {"inner", kPanelLogoInner}}});
    }
    for (const char* file : {"qvpanel_animation-4x.gif", "qvpanel_animation-4x_dm.gif"}) {
        sheets.push_back({file, kPanelAnimationWidth, kPanelAnimationHeight, 4, {{"success", kPanelAnimationSuccess}}});
    }
    for (const char* file : {"qvpanel_restore_arrow.gif", "qvpanel_restore_arrow_dm.gif"}) {
        sheets.push_back({file, kPanelRestoreArrowWidth, kPanelRestoreArrowHeight, 4, {{"arrow", kPanelRestoreArrow}}});
    }
    sheets.push_back({"skin_computer.gif", kFetcherTileWidth, kFetcherTileHeight, 1, {{"strip", kFetcherTileStrip}}});
    sheets.push_back({"skin_progressBar.gif", kFetcherStatusWidth, kFetcherStatusHeight, 1,
                      {{"waiting", kFetcherStatusWaiting}, {"downloading", kFetcherStatusDownloading},
                       {"finished", kFetcherFinished}, {"bar first", kFetcherBarFirst}, {"bar middle", kFetcherBarMiddle},
                       {"bar end", kFetcherBarEnd}, {"fill first", kFetcherFillFirst}, {"fill middle", kFetcherFillMiddle}}});
    sheets.push_back({"skin_langmenu.gif", kFetcherLangWidth, kFetcherLangHeight, 1, fetcherLang});
    sheets.push_back({"InstallerSkin.gif", kInstallerWidth, kInstallerHeight, 1, installer});
    return sheets;
}

// Looks the name up in the picture table first, then among the clouds, the icons and the ICO file.
// An unknown name returns false with bytes empty.
bool QvRenderSkinFile(const std::string& name, std::vector<uint8_t>* bytes) {
    bytes->clear();
    for (const PictureSpec& picture : Pictures()) {
        if (picture.file != name) continue;
        const QImage image = Draw(picture.designWidth, picture.designHeight, picture.scale,
                                  picture.dark ? DarkTheme() : LightTheme(), picture.paint);
        return QvEncodeImagesAsGif({image}, -1, bytes);
    }
    const bool dark = name.find("_dm.gif") != std::string::npos;
    // Matching the start of the name catches the light and the dark file alike; the "_dm.gif"
    // ending found above then chooses the theme.
    if (name.rfind("animated_cloud_win_120p", 0) == 0) {
        return QvEncodeImagesAsGif(CloudFrames(dark, true), qvskin::kCloudFrameDelayHundredths, bytes);
    }
    if (name.rfind("still_cloud_win_120p", 0) == 0) return QvEncodeImagesAsGif(CloudFrames(dark, false), -1, bytes);
    for (const auto& [file, size] : IconFiles()) {
        if (file == name) {
            *bytes = IconPng(size);
            // IconPng has no error result of its own, so an icon without any bytes counts as
            // failed.
            return !bytes->empty();
        }
    }
    if (name == "qvlogo.ico") {
        *bytes = IconIco();
        return true;
    }
    return false;
}

// Stops at the first file that fails and names it in error, which is left untouched on success.
// Files handled before that stay in place, and a second run skips those whose bytes are still the
// same.
bool QvWriteAllSkinFiles(const std::string& folder, std::string* error) {
    QDir().mkpath(QString::fromStdString(folder));
    for (const std::string& name : QvSkinFileNames()) {
        std::vector<uint8_t> bytes;
        if (!QvRenderSkinFile(name, &bytes)) {
            *error = "cannot draw " + name;
            return false;
        }
        const QString path = QString::fromStdString(folder + "/" + name);
        QFile existing(path);
        if (existing.open(QIODevice::ReadOnly)) {
            const QByteArray old = existing.readAll();
            existing.close();
            // The sizes are compared first because std::equal takes its length from the new bytes
            // and would read past the end of a shorter old file.
            if (old.size() == static_cast<qsizetype>(bytes.size()) &&
                std::equal(bytes.begin(), bytes.end(), old.begin())) {
                continue;  // unchanged: keep its time, so nothing rebuilds after it
            }
        }
        // The bytes go to a neighbouring temporary file first, so a write that breaks off halfway
        // never leaves a cut-off picture under the real name.
        QFile file(path + ".tmp");
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
                static_cast<qint64>(bytes.size())) {
            *error = "cannot write " + name;
            return false;
        }
        // Closing writes out what is still buffered; it has to happen before the file is moved.
        file.close();
        // QFile::rename does not overwrite an existing file, so the old one must be gone first. If
        // there was none, the remove fails without harm and its result is not needed.
        QFile::remove(path);
        if (!QFile::rename(path + ".tmp", path)) {
            *error = "cannot move " + name + " into place";
            return false;
        }
    }
    return true;
}
