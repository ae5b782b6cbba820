/*
 * Draws or restyles the client's small controls on top of Qt widgets, so that their colours can be
 * set from outside. Mouse handlers change flags such as hot_ and visited_, and the paint methods,
 * or Restyle for the link, turn these into colours, borders and underlines. The button, the link
 * and the header keep copies of their colours and need new ones after a scheme change, while the
 * badge asks the colour table at each paint. The wait cursor objects share one counter behind a
 * mutex, next to Qt's own stack of override cursors.
 */
#include "recovercontrols.h"

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <qdrawutil.h>
#include <mutex>

#include "host/qvdialog.h"
#include "qvrecoverwindows.h"

// designSize is in design pixels and ratio is the scale of the screen: 16 at 1.5 gives a pixmap of
// 24 x 24 device pixels. Because the pixmap carries the ratio, all coordinates below stay in
// design pixels. The letter is two thirds of the size, 10 for 16, but at least 6. An id without a
// case of its own gets the program's mark.
QPixmap RecoverIcon(int id, int designSize, qreal ratio) {
    const int device = static_cast<int>(designSize * ratio);
    QPixmap pixmap(device, device);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(ratio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps a one-pixel outline on pixel centres and inside the pixmap; at
    // size 16 the box runs from 0.5 to 15.5.
    const QRectF box(0.5, 0.5, designSize - 1.0, designSize - 1.0);
    QFont font("DejaVu Sans");
    font.setBold(true);
    font.setPixelSize(std::max(6, designSize * 2 / 3));
    p.setFont(font);
    switch (id) {
        case 132:
        case 133: {  // a question mark in a ring
            const QColor ink = id == 133 ? QColor(230, 230, 230) : QColor(0, 95, 184);
            p.setPen(QPen(ink, std::max(1.0, designSize / 12.0)));
            p.drawEllipse(box.adjusted(1, 1, -1, -1));
            p.drawText(box, Qt::AlignCenter, "?");
            break;
        }
        case 182: {  // a warning triangle
            QPainterPath path;
            path.moveTo(designSize / 2.0, 1);
            path.lineTo(designSize - 1, designSize - 1);
            path.lineTo(1, designSize - 1);
            path.closeSubpath();
            p.fillPath(path, QColor(240, 180, 0));
            p.setPen(Qt::black);
            p.drawText(box.adjusted(0, designSize / 6.0, 0, 0), Qt::AlignCenter, "!");
            break;
        }
        case 184:
        case 185: {  // an eye, crossed out while the text is hidden
            p.setPen(QPen(QColor(80, 80, 80), 1.5));
            p.drawEllipse(QRectF(1, designSize / 4.0, designSize - 2.0, designSize / 2.0));
            p.setBrush(QColor(80, 80, 80));
            p.drawEllipse(QPointF(designSize / 2.0, designSize / 2.0), designSize / 8.0, designSize / 8.0);
            if (id == 184) p.drawLine(QPointF(2, designSize - 2.0), QPointF(designSize - 2.0, 2));
            break;
        }
        default: {  // 128: the program's mark, a rounded square with a Q
            p.setBrush(QColor(0, 95, 184));
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(box, designSize / 5.0, designSize / 5.0);
            p.setPen(Qt::white);
            p.drawText(box, Qt::AlignCenter, "Q");
        }
    }
    return pixmap;
}

// ---------------------------------------------------------------- CButtonST

CButtonST::CButtonST(QWidget* parent) : QPushButton(parent) {
    setAttribute(Qt::WA_Hover);
    const QPalette palette = QApplication::palette();
    hotBackground_ = normalBackground_ = focusBackground_ = palette.color(QPalette::Button);
    text_ = palette.color(QPalette::ButtonText);
}

void CButtonST::SetIcon(const QPixmap& icon) {
    icon_ = icon;
    update();
}

// One colour goes to all three states, so hover, press and focus then differ by border, offset and
// focus mark, not by the fill.
void CButtonST::SetBackgroundColours(QColor colour) {
    hotBackground_ = normalBackground_ = focusBackground_ = colour;
    update();
}

// Paints from back to front: black frame, fill, border, icon, caption, focus mark. The base class
// paint is not called, so a state that is not handled here does not show. An inert button is never
// drawn as pressed.
void CButtonST::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool pressed = isDown() && !inert;
    const bool focused = hasFocus();
    QRect r = rect();
    if (!flat && (focused || isDefault())) {
        p.setPen(Qt::black);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        r.adjust(1, 1, -1, -1);
    }
    // Hover and press win over focus. When the black frame was drawn, r has already lost a pixel
    // on each side, so the fill leaves the frame visible.
    p.fillRect(r, hot_ || pressed ? hotBackground_ : focused ? focusBackground_ : normalBackground_);
    const QPalette pal = palette();
    if (pressed && !flat) {
        p.setPen(pal.color(QPalette::Shadow));
        p.drawRect(r.adjusted(0, 0, -1, -1));
    } else if (flat && drawBorder && (pressed || hot_) && !inert) {
        // Light at the top and left with dark at the bottom and right looks raised, which is the
        // hover state; a press swaps the two and the button looks sunken. A flat button in neither
        // state has no border.
        const QColor first = pressed ? pal.color(QPalette::Dark) : pal.color(QPalette::Light);
        const QColor second = pressed ? pal.color(QPalette::Light) : pal.color(QPalette::Dark);
        p.setPen(first);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(second);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    } else if (!flat) {
        qDrawShadePanel(&p, r, pal, false, 1);
    }
    const QString caption = text();
    if (!icon_.isNull()) {
        // The size is in the same units as width(): a pixmap of 32 device pixels at ratio 2 counts
        // as 16. Device pixels would put the centred icon too far to the top left.
        const QSize size = icon_.deviceIndependentSize().toSize();
        QPoint at = caption.isEmpty() ? QPoint((width() - size.width()) / 2, (height() - size.height()) / 2) : QPoint(3, 3);
        if (pressed) at += QPoint(1, 1);
        if (!isEnabled()) p.setOpacity(0.4);
        p.drawPixmap(at, icon_);
        p.setOpacity(1.0);
    }
    if (!caption.isEmpty()) {
        QRect textRect = r;
        // Only alignment 0 makes room for the icon: with an icon 16 wide the caption's rectangle
        // starts at 19.
        if (!icon_.isNull() && alignment == 0) textRect.setLeft(3 + icon_.deviceIndependentSize().toSize().width());
        if (pressed) textRect.translate(1, 1);
        if (!isEnabled()) {
            // A disabled caption is drawn twice for an engraved look: first light, one pixel down
            // and right, then dark over it. The dark text has to come last.
            p.setPen(pal.color(QPalette::Light));
            p.drawText(textRect.translated(1, 1), Qt::AlignCenter | Qt::TextWordWrap, caption);
            p.setPen(pal.color(QPalette::Dark));
        } else {
            p.setPen(text_);
        }
        p.drawText(textRect, Qt::AlignCenter | Qt::TextWordWrap, caption);
    }
    if (focused && (!flat || flatFocus)) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        // Measured from the full rect() and not from r, so the mark stays in place whether or not
        // the black frame has narrowed r.
        option.rect = rect().adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &p, this);
    }
}

void CButtonST::mouseReleaseEvent(QMouseEvent* event) {
    if (inert) {  // the click is swallowed: the parent never sees it
        // The press has already set the button down, and the base release that would raise it and
        // emit clicked is skipped, so it is raised by hand.
        setDown(false);
        update();
        return;
    }
    QPushButton::mouseReleaseEvent(event);
}

// The second press of a double click counts as an ordinary press, so two quick clicks give two
// clicked signals.
void CButtonST::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void CButtonST::keyPressEvent(QKeyEvent* event) {
    if (inert && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)) return;
    QPushButton::keyPressEvent(event);
}

void CButtonST::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    // Only a flat button becomes hot, but leaveEvent clears the flag in either case, so a change
    // of flat under the mouse cannot leave it set.
    if (flat) {
        hot_ = true;
        update();
    }
}

void CButtonST::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    hot_ = false;
    update();
}

// ---------------------------------------------------------------- CHyperlink

CHyperlink::CHyperlink(QvDialog* owner, int id) : QvLinkLabel(owner, id) {
    // The link starts with the light column of the table; SetColours replaces these. Restyle comes
    // last in the constructor because it needs the colours and the font.
    normal_ = QvColour(GetColorManager().GetEntry(Link).light);
    hover_ = QvColour(GetColorManager().GetEntry(LinkHover).light);
    visited_colour_ = QvColour(GetColorManager().GetEntry(LinkVisited).light);
    QFont plain = font();
    plain.setUnderline(false);
    setFont(plain);
    Restyle();
}

void CHyperlink::SetFontFace(const std::string& face, int points) {
    QFont f(QString::fromStdString(face));
    // 9 points give 9 * 96 / 72 = 12 pixels. The multiplication comes first, since 96 / 72 alone
    // would be 1 in integers.
    f.setPixelSize(points * 96 / 72);  // design pixels at 96 DPI
    f.setUnderline(hot_);
    setFont(f);
    update();
}

void CHyperlink::SetColours(QColor normal, QColor hover, QColor visited) {
    normal_ = normal;
    hover_ = hover;
    visited_colour_ = visited;
    Restyle();
}

// The context is kept as a plain pointer and handed back untouched, so it must stay valid for as
// long as the link can be activated.
void CHyperlink::SetClickCallback(std::function<void(int, void*)> callback, void* context) {
    callback_ = std::move(callback);
    context_ = context;
}

// Without a flag the old left or top edge stays. With one, the difference is halved: a link at
// 100, 200 wide, whose text needs 88 becomes 100 wide and moves to 150. If the text needs more
// than the old width, the link grows to both sides. Set text and font first, as both are measured
// here.
void CHyperlink::SizeToContent(bool centreVertically, bool centreHorizontally) {
    const QRect before = geometry();
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    const QSize wanted(text.width() + 12, text.height() + 12);
    QRect after(before.topLeft(), wanted);
    if (centreHorizontally) after.moveLeft(before.left() + (before.width() - wanted.width()) / 2);
    if (centreVertically) after.moveTop(before.top() + (before.height() - wanted.height()) / 2);
    setGeometry(after);
    setAlignment(Qt::AlignCenter);
}

// The link counts as visited before the callback runs, so the callback already sees Visited() as
// true. A callback replaces the opening of url_ altogether.
void CHyperlink::Activate() {
    visited_ = true;
    Restyle();
    if (callback_) {
        callback_(Id(), context_);
        return;
    }
    OpenUrl(url_);
}

// Hover wins over visited, and visited over normal. The underline belongs to hover alone, so every
// change of hot_, visited_ or a colour has to come through here.
void CHyperlink::Restyle() {
    SetLinkColour(hot_ ? hover_ : visited_ ? visited_colour_ : normal_);
    QFont f = font();
    f.setUnderline(hot_);
    setFont(f);
}

void CHyperlink::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the link does nothing, so a user can still back out after pressing by
    // dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Activate();
}

void CHyperlink::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Activate();
        return;
    }
    QLabel::keyPressEvent(event);
}

void CHyperlink::enterEvent(QEnterEvent* event) {
    QLabel::enterEvent(event);
    hot_ = true;
    Restyle();
}

void CHyperlink::leaveEvent(QEvent* event) {
    QLabel::leaveEvent(event);
    hot_ = false;
    Restyle();
}

// ---------------------------------------------------------------- header

ColorHeaderCtrl::ColorHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    const QPalette palette = QApplication::palette();
    text_ = palette.color(QPalette::ButtonText);
    background_ = palette.color(QPalette::Button);
    // A QHeaderView made by hand does not react to clicks on its sections until this is set.
    setSectionsClickable(true);
}

void ColorHeaderCtrl::SetColours(QColor text, QColor background, bool noBorder) {
    text_ = text;
    background_ = background;
    noBorder_ = noBorder;
    viewport()->update();
}

void ColorHeaderCtrl::paintEvent(QPaintEvent* event) {
    {
        // This painter lives in its own block because the base class opens another on the same
        // viewport, and Qt allows one at a time. The fill also covers the space behind the last
        // section, which paintSection never reaches.
        QPainter p(viewport());
        p.fillRect(viewport()->rect(), background_);
    }
    QHeaderView::paintEvent(event);
}

void ColorHeaderCtrl::paintSection(QPainter* p, const QRect& rect, int logicalIndex) const {
    p->save();
    p->setClipRect(rect);
    p->fillRect(rect, background_);
    if (!noBorder_) {
        p->setPen(palette().color(QPalette::Mid));
        p->drawLine(rect.topRight(), rect.bottomRight());
        p->drawLine(rect.bottomLeft(), rect.bottomRight());
    }
    QRect textRect = rect.adjusted(5, 0, -5, 0);
    if (isSortIndicatorShown() && sortIndicatorSection() == logicalIndex) {
        // The arrow's square is 10 less than the section's height. For a section 100 wide and 24
        // high, side is 14, the square starts at 80 and the title must end at 78. shrink, here 1,
        // flattens the triangle at top and bottom. Ascending order points up.
        const int side = rect.height() - 10;
        const QRect arrow(rect.right() - side - 5, rect.top() + 5, side, side);
        QPolygon triangle;
        const int shrink = static_cast<int>(side * 0.134);
        if (sortIndicatorOrder() == Qt::AscendingOrder) {
            triangle << QPoint(arrow.left(), arrow.bottom() - shrink) << QPoint(arrow.right(), arrow.bottom() - shrink)
                     << QPoint(arrow.center().x(), arrow.top() + shrink);
        } else {
            triangle << QPoint(arrow.left(), arrow.top() + shrink) << QPoint(arrow.right(), arrow.top() + shrink)
                     << QPoint(arrow.center().x(), arrow.bottom() - shrink);
        }
        p->setBrush(text_);
        p->setPen(Qt::NoPen);
        p->drawPolygon(triangle);
        textRect.setRight(arrow.left() - 2);
    }
    const QString label = model() != nullptr ? model()->headerData(logicalIndex, orientation()).toString() : QString();
    p->setPen(text_);
    p->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                fontMetrics().elidedText(label, Qt::ElideRight, textRect.width()));
    p->restore();
}

// ---------------------------------------------------------------- combo box

ColorComboBox::ColorComboBox(QWidget* parent) : QComboBox(parent) {}

void ColorComboBox::SetNormalColours(QColor background, QColor text) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::Button, background);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    setPalette(palette);
    // The drop-down list is a separate view and gets the palette as well, so that its rows match
    // the closed box.
    if (view() != nullptr) view()->setPalette(palette);
}

// ---------------------------------------------------------------- badge

RoundCornerStatic::RoundCornerStatic(QWidget* parent) : QLabel(parent) {}

// The table is read at each paint, with the column chosen by the badge's own dark flag. A negative
// fillKey leaves the background out and draws the text alone. The corner radius is half of
// cornerDiameter, so 6 gives 3.
void RoundCornerStatic::paintEvent(QPaintEvent*) {
    const ColorManager& colours = GetColorManager();
    auto pick = [&](int key) {
        const ColorEntry& entry = colours.GetEntry(key);
        return QvColour(dark ? entry.dark : entry.light);
    };
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (fillKey >= 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), cornerDiameter / 2.0, cornerDiameter / 2.0);
        p.fillPath(path, pick(fillKey));
    }
    p.setPen(pick(textKey));
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// ---------------------------------------------------------------- wait cursor

namespace {
std::mutex g_waitMutex;
int g_waitCount = 0;
}  // namespace

CPersistentWaitCursor::CPersistentWaitCursor() {
    // Qt stacks override cursors, so objects may nest: the wait cursor goes when the last one has
    // restored its own entry.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::lock_guard<std::mutex> lock(g_waitMutex);
    ++g_waitCount;
}

// The count drops before the cursor is restored, and the lock is released in between, so no Qt
// call runs under it.
CPersistentWaitCursor::~CPersistentWaitCursor() {
    {
        std::lock_guard<std::mutex> lock(g_waitMutex);
        --g_waitCount;
    }
    QApplication::restoreOverrideCursor();
}

int CPersistentWaitCursor::LivingCount() {
    std::lock_guard<std::mutex> lock(g_waitMutex);
    return g_waitCount;
}
