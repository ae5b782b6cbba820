#include "host/qvguiapp.h"

#include <QApplication>
#include <QStyleFactory>
#include <QWidget>
#include <cmath>

QApplication* QvCreateApplication(int& argc, char** argv) {
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    auto* app = new QApplication(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    // The faces the Parts name and their stand-ins on a Linux desktop.
    QFont::insertSubstitutions("Calibri", {"Carlito"});
    QFont::insertSubstitutions("Arial", {"Liberation Sans"});
    QFont::insertSubstitutions("Helvetica", {"Liberation Sans"});
    QFont::insertSubstitutions("Segoe UI", {"DejaVu Sans"});
    QFont::insertSubstitutions("Tahoma", {"DejaVu Sans"});
    QApplication::setFont(QvDialogFont());
    return app;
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
