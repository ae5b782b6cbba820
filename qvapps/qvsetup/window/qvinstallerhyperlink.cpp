/*
 * Paints a text as a link and opens it through the shell on a left click or a plain Enter or
 * Space. The link object and the window it records point at each other, and whichever is destroyed
 * first clears the other's pointer. Painting and opening read the link object's text at that
 * moment, and both do nothing once the window is detached.
 */
#include "qvinstallerhyperlink.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include "qvprocess.h"

namespace {

std::string Utf8(const std::wstring& text) {
    return QString::fromStdWString(text).toStdString();
}

}  // namespace

CHyperlink::~CHyperlink() {
    // The cast relies on CreateHyperlinkControl, which stores a QvHyperlinkWindow here. Detach
    // comes first, so the window's destructor finds no link to write to.
    if (window != nullptr) {
        static_cast<QvHyperlinkWindow*>(window)->Detach();
        delete window;
        window = nullptr;
    }
}

CHyperlink& Hyperlink() {
    static CHyperlink link;
    return link;
}

bool CreateHyperlinkControl(int left, int top, int right, int bottom, const wchar_t* linkText,
                            QWidget* parent) {
    CHyperlink& link = Hyperlink();
    if (linkText != nullptr) link.text = linkText;
    if (parent == nullptr) return false;
    auto* window = new QvHyperlinkWindow(parent, &link);
    window->setObjectName(QStringLiteral("STATIC_HYPER"));
    window->setGeometry(left, top, right - left, bottom - top);
    window->show();
    link.window = window;
    return true;
}

QvHyperlinkWindow::QvHyperlinkWindow(QWidget* parent, CHyperlink* link) : QWidget(parent), link_(link) {
    // The hand cursor (Qt always has one; no fallback cursor is needed).
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(QString::fromStdWString(link->text));
    setFocusPolicy(Qt::StrongFocus);
}

// The comparison with this matters when a newer control has taken link_->window: the end of an
// older window must not clear the newer one's pointer.
QvHyperlinkWindow::~QvHyperlinkWindow() {
    // Destroyed with its parent: the link object forgets it.
    if (link_ != nullptr && link_->window == this) link_->window = nullptr;
}

void QvHyperlinkWindow::paintEvent(QPaintEvent*) {
    if (link_ == nullptr) return;
    QPainter painter(this);
    painter.setFont(QApplication::font("QMessageBox"));
    painter.setPen(QColor(0, 0, 200));
    const QString text = QString::fromStdWString(link_->text);
    painter.drawText(rect(), Qt::AlignHCenter | Qt::AlignVCenter, text);
    if (!hasFocus()) return;
    // The keyboard's place: the style's focus rectangle around the text.
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.rect = QFontMetrics(painter.font())
                      .boundingRect(rect(), Qt::AlignHCenter | Qt::AlignVCenter, text)
                      .adjusted(-2, 0, 2, 0)
                      .intersected(rect());
    option.backgroundColor = palette().color(backgroundRole());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void QvHyperlinkWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    Open();
}

void QvHyperlinkWindow::keyPressEvent(QKeyEvent* event) {
    // Qt marks the numeric pad's Enter with KeypadModifier, so a test for NoModifier alone would
    // refuse that key.
    const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        Open();
        return;
    }
    QWidget::keyPressEvent(event);
}

void QvHyperlinkWindow::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // The focus rectangle is drawn in paintEvent only, so a change of focus needs a repaint.
    update();
}

void QvHyperlinkWindow::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void QvHyperlinkWindow::Open() {
    if (link_ == nullptr) return;
    // By the ShellExecute convention a result above 32 means success.
    if (qvhost::ShellExecuteStandIn("open", Utf8(link_->text), "") <= 32) QApplication::beep();
}
