/*
 * Gives something the parent window paints a place of its own in the Tab order, as a child widget
 * laid over it. Place sets the area and shows or hides the stop, and Tab then reaches it. Keys go
 * first to the onKey callback and, when it declines, on to Qt. Focus changes repaint either this
 * widget, which draws the focus frame, or the window, depending on ownMark_.
 */
#include "controls/qvpaintedstop.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

QvPaintedStop::QvPaintedStop(QWidget* window, std::function<bool(int key)> onKey, bool ownMark)
    : QWidget(window), onKey_(std::move(onKey)), ownMark_(ownMark) {
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QvPaintedStop::Place(int left, int top, int right, int bottom) {
    // An empty or inverted area, such as left 40 and right 40, hides the stop, which also takes it
    // out of the Tab order.
    if (right <= left || bottom <= top) {
        hide();
        return;
    }
    setGeometry(left, top, right - left, bottom - top);
    show();
}

std::function<bool(int key)> QvPaintedStop::OnEnterOrSpace(std::function<void()> act) {
    // Returning false matters: keyPressEvent then passes the key on, so Escape can still reach the
    // dialog.
    return [act = std::move(act)](int key) {
        if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Space) return false;
        act();
        return true;
    };
}

void QvPaintedStop::paintEvent(QPaintEvent*) {
    if (!ownMark_ || !hasFocus()) return;
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = rect();
    option.backgroundColor = parentWidget() != nullptr ? parentWidget()->palette().color(QPalette::Window)
                                                       : palette().color(QPalette::Window);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void QvPaintedStop::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (ownMark_) {
        update();
    } else if (parentWidget() != nullptr) {
        parentWidget()->update();
    }
}

void QvPaintedStop::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    if (ownMark_) {
        update();
    } else if (parentWidget() != nullptr) {
        parentWidget()->update();
    }
}

void QvPaintedStop::keyPressEvent(QKeyEvent* event) {
    if ((event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) && onKey_ &&
        onKey_(event->key())) {
        return;
    }
    QWidget::keyPressEvent(event);
}
