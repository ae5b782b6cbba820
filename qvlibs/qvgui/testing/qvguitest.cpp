#include "testing/qvguitest.h"

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "host/qvguiapp.h"

namespace {

int ScreenDpi() {
    const char* screen = std::getenv("QV_GUI_SCREEN");
    const int dpi = screen != nullptr ? std::atoi(screen) : 96;
    return (dpi == 112 || dpi == 120 || dpi == 144 || dpi == 192) ? dpi : 96;
}

}  // namespace

int QvGuiTestDpi() { return ScreenDpi(); }

QApplication* QvGuiTestApplication() {
    static QApplication* app = nullptr;
    if (app != nullptr) return app;
    const std::string gui = std::string(QV_GUI_TESTDATA_DIR);
    std::string platform = "offscreen:configfile=" + gui + "/screen" + std::to_string(ScreenDpi()) + ".json";
    // Pictures of the text check for a person to look at are taken on a real
    // X server (the DISPLAY the caller started) instead.
    const char* shots = std::getenv("QV_TEXTCHECK_SCREENSHOTS");
    const char* display = std::getenv("DISPLAY");
    if (shots != nullptr && *shots != '\0' && display != nullptr && *display != '\0') platform = "xcb";
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    setenv("QT_STYLE_OVERRIDE", "Fusion", 1);
    setenv("FONTCONFIG_FILE", (gui + "/fonts.conf").c_str(), 1);
    setenv("TZ", "UTC", 1);
    unsetenv("QT_SCALE_FACTOR");
    unsetenv("QT_SCREEN_SCALE_FACTORS");
    unsetenv("QT_FONT_DPI");
    static int argc = 1;
    static char name[] = "qvguitest";
    static char* argv[] = {name, nullptr};
    app = QvCreateApplication(argc, argv);
    return app;
}

QImage QvGrabWindow(QWidget* window) {
    QImage image = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    image.setDevicePixelRatio(1.0);
    return image;
}

::testing::AssertionResult QvMatchesGolden(const QImage& actualIn, const std::string& folder,
                                           const std::string& name, int tolerance, int maxBadPixels) {
    const QImage actual = actualIn.convertToFormat(QImage::Format_ARGB32);
    const std::string file = name + "_" + std::to_string(QvGuiTestDpi()) + ".png";
    const QString goldenPath = QString::fromStdString(folder + "/" + file);
    const char* update = std::getenv("QV_UPDATE_GOLDENS");
    if (update != nullptr && std::string(update) == "1") {
        QDir().mkpath(QString::fromStdString(folder));
        QImage stored = actual;
        stored.setDevicePixelRatio(1.0);
        if (!stored.save(goldenPath, "PNG")) return ::testing::AssertionFailure() << "cannot write " << file;
        return ::testing::AssertionSuccess() << "rewrote " << file;
    }
    const QImage golden = QImage(goldenPath).convertToFormat(QImage::Format_ARGB32);
    int bad = 0;
    QImage diff(actual.size(), QImage::Format_ARGB32);
    const bool sameSize = !golden.isNull() && golden.size() == actual.size();
    if (sameSize) {
        for (int y = 0; y < actual.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
            const auto* g = reinterpret_cast<const QRgb*>(golden.constScanLine(y));
            auto* d = reinterpret_cast<QRgb*>(diff.scanLine(y));
            for (int x = 0; x < actual.width(); ++x) {
                const int delta = std::max({std::abs(qRed(a[x]) - qRed(g[x])), std::abs(qGreen(a[x]) - qGreen(g[x])),
                                            std::abs(qBlue(a[x]) - qBlue(g[x])), std::abs(qAlpha(a[x]) - qAlpha(g[x]))});
                if (delta > tolerance) {
                    ++bad;
                    d[x] = qRgb(255, 0, 0);
                } else {
                    const int grey = qGray(a[x]) / 3 + 170;
                    d[x] = qRgb(grey, grey, grey);
                }
            }
        }
        if (bad <= maxBadPixels) return ::testing::AssertionSuccess();
    }
    const QString artifacts = QStringLiteral(QV_TEST_ARTIFACTS_DIR);
    QDir().mkpath(artifacts);
    const QString base = artifacts + "/" + QString::fromStdString(name + "_" + std::to_string(QvGuiTestDpi()));
    actual.save(base + ".actual.png", "PNG");
    if (sameSize) diff.save(base + ".diff.png", "PNG");
    auto failure = ::testing::AssertionFailure() << file << ": ";
    if (golden.isNull()) return failure << "no golden picture at " << goldenPath.toStdString();
    if (!sameSize) {
        return failure << "size " << actual.width() << "x" << actual.height() << ", golden " << golden.width()
                       << "x" << golden.height() << "; actual left in " << artifacts.toStdString();
    }
    return failure << bad << " pixels differ by more than " << tolerance << "; actual and diff left in "
                   << artifacts.toStdString();
}

void QvClickAt(QWidget* window, QPoint designPoint, Qt::KeyboardModifiers modifiers) {
    QWidget* target = window->childAt(designPoint);
    QPoint local = designPoint;
    if (target != nullptr) {
        local = target->mapFrom(window, designPoint);
    } else {
        target = window;
    }
    QTest::mouseClick(target, Qt::LeftButton, modifiers, local);
}

void QvPressKey(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWidget* focus = window->focusWidget();
    QTest::keyClick(focus != nullptr ? focus : window, key, modifiers);
}

// Fontconfig keeps its configuration for the process's life and some of it
// is unreachable at exit; the leak checker of sanitizer builds is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
