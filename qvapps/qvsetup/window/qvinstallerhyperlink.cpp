#include "qvinstallerhyperlink.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "qvprocess.h"

namespace {

std::string Utf8(const std::wstring& text) {
    return QString::fromStdWString(text).toStdString();
}

}  // namespace

CHyperlink::~CHyperlink() {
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
}

QvHyperlinkWindow::~QvHyperlinkWindow() {
    // Destroyed with its parent: the link object forgets it.
    if (link_ != nullptr && link_->window == this) link_->window = nullptr;
}

void QvHyperlinkWindow::paintEvent(QPaintEvent*) {
    if (link_ == nullptr) return;
    QPainter painter(this);
    painter.setFont(QApplication::font("QMessageBox"));
    painter.setPen(QColor(0, 0, 200));
    painter.drawText(rect(), Qt::AlignHCenter | Qt::AlignVCenter, QString::fromStdWString(link_->text));
}

void QvHyperlinkWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || link_ == nullptr) return;
    if (qvhost::ShellExecuteStandIn("open", Utf8(link_->text), "") <= 32) QApplication::beep();
}
