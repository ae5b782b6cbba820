#include "host/qvguiapp.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Fusion with one change: Fusion outlines a default push button and a
// focused one alike, so the keyboard's focus on a default button (Next,
// OK, Sign In) cannot be seen. Such a button gets the dotted rectangle
// inside its face that Windows draws for the focused button, once the
// keyboard has moved the focus in its window (as Fusion's own focus marks).
class QvApplicationStyle : public QProxyStyle {
public:
    QvApplicationStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element != CE_PushButton) return;
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (button == nullptr || (button->features & QStyleOptionButton::DefaultButton) == 0 ||
            (button->state & State_HasFocus) == 0 || (button->state & State_KeyboardFocusChange) == 0) {
            return;
        }
        painter->save();
        QPen dotted(button->palette.color(QPalette::ButtonText), 0, Qt::DotLine);
        painter->setPen(dotted);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(button->rect.adjusted(3, 3, -4, -4));
        painter->restore();
    }
};

QtMessageHandler g_handlerBeforeStart = nullptr;

// While the application is made, a fatal message (no platform plugin could
// be loaded or found, no display) means the program cannot start: it says
// so on standard error and ends with exit code 1, as a program that could
// not start does, instead of aborting as if it had crashed. Other messages
// go where they went before.
void EndWhenTheApplicationCannotStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        if (g_handlerBeforeStart != nullptr) {
            g_handlerBeforeStart(type, context, message);
        } else {
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        }
        return;
    }
    std::fprintf(stderr, "%s\nthe program cannot start\n", qPrintable(message));
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

QApplication* QvCreateApplication(int& argc, char** argv) {
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    g_handlerBeforeStart = qInstallMessageHandler(EndWhenTheApplicationCannotStart);
    auto* app = new QApplication(argc, argv);
    qInstallMessageHandler(g_handlerBeforeStart);
    QApplication::setStyle(new QvApplicationStyle);
    // The faces the Parts name and their stand-ins on a Linux desktop.
    QFont::insertSubstitutions("Calibri", {"Carlito"});
    QFont::insertSubstitutions("Arial", {"Liberation Sans"});
    QFont::insertSubstitutions("Helvetica", {"Liberation Sans"});
    QFont::insertSubstitutions("Segoe UI", {"DejaVu Sans"});
    QFont::insertSubstitutions("Tahoma", {"DejaVu Sans"});
    QApplication::setFont(QvDialogFont());
    return app;
}

QApplication* QvEnsureApplication(const char* programName) {
    if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return existing;
    // The application keeps argc and argv for its whole life: they are the
    // process's own.
    static std::string name;
    static char* argv[2] = {nullptr, nullptr};
    static int argc = 1;
    name = programName != nullptr && programName[0] != '\0' ? programName : "quorvane";
    argv[0] = name.data();
    return QvCreateApplication(argc, argv);
}

QFont QvDialogFont() {
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    return font;
}

int QvWidgetDpi(const QWidget* widget) {
    const double ratio = widget != nullptr ? widget->devicePixelRatioF() : qApp->devicePixelRatio();
    const int dpi = static_cast<int>(std::lround(ratio * 96.0));
    return dpi < 96 ? 96 : dpi;
}
