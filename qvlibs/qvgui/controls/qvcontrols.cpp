/*
 * Implements two controls that leave their meaning to the owning dialog: a push button whose face
 * the dialog can paint, and a label that acts as a link. The button collects its state into a draw
 * item, lets the owner paint it off screen and copies the picture to the widget. The link reports
 * mouse and keyboard activation alike as a kBnClicked command with its id. Hover and focus changes
 * merely request a repaint, since the paint code reads the current state itself.
 */
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

#include "controls/qvlinklabel.h"
#include "controls/qvownerdrawbutton.h"
#include "host/qvdialog.h"
#include "host/qvguiapp.h"

QvOwnerDrawButton::QvOwnerDrawButton(QvDialog* owner, int id) : QPushButton(owner), owner_(owner), id_(id) {
    // Push buttons in a QDialog are auto-default otherwise, and Enter could then press whichever
    // one has the focus.
    setAutoDefault(false);
    setAttribute(Qt::WA_Hover);
}

void QvOwnerDrawButton::SetOwnerDrawn(bool ownerDrawn) {
    if (ownerDrawn_ == ownerDrawn) return;
    ownerDrawn_ = ownerDrawn;
    update();
}

void QvOwnerDrawButton::paintEvent(QPaintEvent* event) {
    if (!ownerDrawn_) {
        QPushButton::paintEvent(event);
        return;
    }
    const int dpi = QvWidgetDpi(this);
    QvDc dc(width(), height(), dpi);
    QvDrawItem item;
    item.dc = &dc;
    item.id = id_;
    item.rect = {0, 0, width(), height()};
    item.selected = isDown();
    item.disabled = !isEnabled();
    item.focus = hasFocus();
    item.hot = underMouse();
    // The item points to the local dc, so the owner may use it only during this call; Finish takes
    // the picture afterwards.
    owner_->PaintOwnerDrawItem(item);
    QImage picture = dc.Finish();
    // With a ratio of 2, a picture 200 pixels wide covers 100 units of the widget.
    picture.setDevicePixelRatio(devicePixelRatioF());
    QPainter painter(this);
    painter.drawImage(0, 0, picture);
}

void QvOwnerDrawButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    update();
}

void QvOwnerDrawButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    update();
}

QvLinkLabel::QvLinkLabel(QvDialog* owner, int id) : QLabel(owner), owner_(owner), id_(id) {
    setCursor(Qt::PointingHandCursor);
    // A QLabel takes no focus by default, and without it keyPressEvent would not be reached.
    setFocusPolicy(Qt::StrongFocus);
    QFont underlined = font();
    underlined.setUnderline(true);
    setFont(underlined);
    SetLinkColour(QColor(76, 118, 160));
}

void QvLinkLabel::SetLinkColour(QColor colour) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour);
    setPalette(palette);
}

void QvLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing the button outside the label sends no command, so a press can be abandoned by
    // dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        owner_->SendCommand(id_, kBnClicked);
    }
}

void QvLinkLabel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        owner_->SendCommand(id_, kBnClicked);
        return;
    }
    QLabel::keyPressEvent(event);
}

void QvLinkLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (!hasFocus()) return;
    // The keyboard's place: the style's focus rectangle around the text.
    const QRect text = style()->itemTextRect(fontMetrics(), contentsRect(), static_cast<int>(alignment()),
                                             isEnabled(), this->text());
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // One pixel wider on each side than the text, but clipped to the widget.
    option.rect = text.adjusted(-1, 0, 1, 0).intersected(rect());
    option.backgroundColor = palette().color(backgroundRole());
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void QvLinkLabel::focusInEvent(QFocusEvent* event) {
    QLabel::focusInEvent(event);
    update();
}

void QvLinkLabel::focusOutEvent(QFocusEvent* event) {
    QLabel::focusOutEvent(event);
    update();
}
