/*
 * Pins the environment of a window test process and judges pictures by counting the pixels that
 * stray beyond a tolerance. The application has to be made first, because Qt reads the variables
 * set here while it starts. A grabbed window then goes either to a comparison with a stored golden
 * or to one with a capture of the real screen, and a failed comparison leaves pictures in the
 * artifacts folder. Another path starts a separate program under its own platform variables and
 * polls for the picture file it writes. One DPI value selects both the offscreen screen file and
 * the golden's file name, so the two stay in step.
 */
#include "testing/qvguitest.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QScreen>
#include <QWindow>
#include <QTest>
#include <QWidget>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/qvguiapp.h"
#include "qvprocess.h"

namespace {

// Anything but a supported value falls back to 96: atoi turns non-numeric text into 0, and "100"
// is a number but not in the list.
int ScreenDpi() {
    const char* screen = std::getenv("QV_GUI_SCREEN");
    const int dpi = screen != nullptr ? std::atoi(screen) : 96;
    return (dpi == 112 || dpi == 120 || dpi == 144 || dpi == 192) ? dpi : 96;
}

}  // namespace

int QvGuiTestDpi() { return ScreenDpi(); }

// Builds the application on the first call and returns that same one afterwards, so later changes
// to the environment variables read here no longer choose its platform.
QApplication* QvGuiTestApplication() {
    static QApplication* app = nullptr;
    if (app != nullptr) return app;
    const std::string gui = std::string(QV_GUI_TESTDATA_DIR);
    std::string platform = "offscreen:configfile=" + gui + "/screen" + std::to_string(ScreenDpi()) + ".json";
    // The real-screen tests, and pictures of the text check for a person to
    // look at, are drawn on a real X server (the DISPLAY the caller started).
    const char* shots = std::getenv("QV_TEXTCHECK_SCREENSHOTS");
    const char* display = std::getenv("DISPLAY");
    // Both ways to xcb require a non-empty DISPLAY, since that platform cannot start without an X
    // server to connect to.
    if (QvGuiTestOnRealScreen() ||
        (shots != nullptr && *shots != '\0' && display != nullptr && *display != '\0'))
        platform = "xcb";
    // The final 1 overwrites what the caller's shell had set. All of these calls must stay ahead
    // of QvCreateApplication, as Qt picks its platform and style when the application is
    // constructed.
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    setenv("QT_STYLE_OVERRIDE", "Fusion", 1);
    setenv("FONTCONFIG_FILE", (gui + "/fonts.conf").c_str(), 1);
    setenv("TZ", "UTC", 1);
    // Scaling inherited from a desktop session would change the pixel size of windows and fonts,
    // and the pictures would no longer match their goldens.
    unsetenv("QT_SCALE_FACTOR");
    unsetenv("QT_SCREEN_SCALE_FACTORS");
    unsetenv("QT_FONT_DPI");
    // QApplication requires argc and argv to stay valid for its whole life, so they are static
    // rather than locals of this call.
    static int argc = 1;
    static char name[] = "qvguitest";
    static char* argv[] = {name, nullptr};
    app = QvCreateApplication(argc, argv);
    return app;
}

bool QvGuiTestOnRealScreen() {
    const char* real = std::getenv("QV_GUI_REAL_SCREEN");
    const char* display = std::getenv("DISPLAY");
    return real != nullptr && std::string(real) == "1" && display != nullptr && display[0] != '\0';
}

namespace {

// Pixel counts for one comparison. Black is counted on the screen's side alone, whether or not the
// pixel also differs.
struct ScreenComparison {
    int differing = 0;
    int black = 0;
    int total = 0;
};

// Both pictures must already be in a 32-bit format, because their scan lines are read as QRgb. The
// diff is written only when the sizes agree; otherwise it keeps what the caller had in it.
ScreenComparison CompareWithScreen(const QImage& own, const QImage& screen, int tolerance, QImage* diff) {
    ScreenComparison result;
    if (own.size() != screen.size()) {
        // A size mismatch counts every pixel as differing. The minimum of 1 keeps an empty picture
        // from yielding a total of 0.
        result.total = result.differing = std::max(1, own.width() * own.height());
        return result;
    }
    *diff = QImage(own.size(), QImage::Format_ARGB32);
    for (int y = 0; y < own.height(); ++y) {
        const auto* o = reinterpret_cast<const QRgb*>(own.constScanLine(y));
        const auto* s = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        auto* d = reinterpret_cast<QRgb*>(diff->scanLine(y));
        for (int x = 0; x < own.width(); ++x) {
            ++result.total;
            // Nearly black counts as black: (7, 8, 8) sums to 23 and is counted, (8, 8, 8) sums to
            // 24 and is not.
            if (qRed(s[x]) + qGreen(s[x]) + qBlue(s[x]) < 24) ++result.black;
            const int delta = std::max({std::abs(qRed(o[x]) - qRed(s[x])), std::abs(qGreen(o[x]) - qGreen(s[x])),
                                        std::abs(qBlue(o[x]) - qBlue(s[x]))});
            if (delta > tolerance) {
                ++result.differing;
                d[x] = qRgb(255, 0, 0);
            } else {
                // Matching pixels become a pale grey between 170 (from black) and 255 (from
                // white), so the red ones stand out while the window stays recognisable.
                const int grey = qGray(o[x]) / 3 + 170;
                d[x] = qRgb(grey, grey, grey);
            }
        }
    }
    return result;
}

}  // namespace

::testing::AssertionResult QvShownOnScreen(QWidget* window, const std::string& name, int seconds, int tolerance) {
    if (!QvGuiTestOnRealScreen()) return ::testing::AssertionFailure() << "not on a real screen";
    if (window == nullptr) return ::testing::AssertionFailure() << name << ": no window";
    QScreen* screen = window->screen();
    QElapsedTimer waited;
    waited.start();
    QImage own, shown, diff;
    ScreenComparison last;
    for (;;) {
        // Exposure and painting arrive through the event loop, so each round must run it before
        // looking at the window.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QWindow* handle = window->windowHandle();
        if (handle != nullptr && handle->isExposed() && window->isVisible()) {
            own = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QPoint origin = window->mapToGlobal(QPoint(0, 0));
            // The root window's pixels (window id 0), in the window's area.
            shown = screen->grabWindow(0, origin.x(), origin.y(), window->width(), window->height())
                        .toImage()
                        .convertToFormat(QImage::Format_RGB32);
            shown.setDevicePixelRatio(own.devicePixelRatio());
            last = CompareWithScreen(own, shown, tolerance, &diff);
            // Under 1 % in whole numbers: of 10000 pixels, 99 differing gives 9900 and passes,
            // while 100 gives 10000 and does not.
            if (last.total > 0 && last.differing * 100 < last.total) return ::testing::AssertionSuccess();
        }
        // The time is checked after the comparison, so even a limit of 0 seconds gets one attempt.
        if (waited.elapsed() > seconds * 1000) break;
    }
    const QString artifacts = QStringLiteral(QV_TEST_ARTIFACTS_DIR);
    QDir().mkpath(artifacts);
    const QString base = artifacts + "/" + QString::fromStdString(name);
    if (!own.isNull()) own.save(base + ".own.png", "PNG");
    if (!shown.isNull()) shown.save(base + ".screen.png", "PNG");
    if (!diff.isNull()) diff.save(base + ".diff.png", "PNG");
    // The window's own picture is taken only once it is exposed and visible, so a null one here
    // means that never happened.
    if (own.isNull()) {
        return ::testing::AssertionFailure() << name << ": the window was never exposed in " << seconds << " s";
    }
    return ::testing::AssertionFailure() << name << ": the screen does not show the window: " << last.differing
                                         << " of " << last.total << " pixels differ from its own rendering, "
                                         << last.black << " pixels of the area are black on the screen; pictures left in "
                                         << artifacts.toStdString();
}

QImage QvGrabWindow(QWidget* window) {
    QImage image = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Resetting the ratio alters no pixel; it makes the image's logical size equal its size in
    // device pixels.
    image.setDevicePixelRatio(1.0);
    return image;
}

::testing::AssertionResult QvMatchesGolden(const QImage& actualIn, const std::string& folder,
                                           const std::string& name, int tolerance, int maxBadPixels) {
    const QImage actual = actualIn.convertToFormat(QImage::Format_ARGB32);
    // For example, "login" at 144 DPI is looked up as "login_144.png".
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
    // A missing or unreadable file gives a null image, which skips the comparison and is reported
    // separately below.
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
                // Unlike the screen comparison, this one includes alpha, so a change in
                // transparency alone can fail a golden.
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
        // The limit itself still passes: with the default of 4, four bad pixels are accepted and
        // five are not.
        if (bad <= maxBadPixels) return ::testing::AssertionSuccess();
    }
    const QString artifacts = QStringLiteral(QV_TEST_ARTIFACTS_DIR);
    QDir().mkpath(artifacts);
    const QString base = artifacts + "/" + QString::fromStdString(name + "_" + std::to_string(QvGuiTestDpi()));
    actual.save(base + ".actual.png", "PNG");
    // The diff's pixels are filled in only when the sizes match, so it is not saved otherwise.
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

namespace {

// Sets an environment variable for as long as it lives.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        const char* before = std::getenv(name);
        had_ = before != nullptr;
        // The old value is copied because setenv may invalidate the pointer that getenv returned.
        if (had_) before_ = before;
        setenv(name, value, 1);
    }
    // A variable that was unset before is removed again, not left behind as an empty one.
    ~ScopedEnvironment() {
        if (had_) {
            setenv(name_.c_str(), before_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

private:
    std::string name_;
    std::string before_;
    bool had_ = false;
};

}  // namespace

// Starts the program inside a temporary folder and polls for its first picture. If it started but
// the result has neither a picture nor the ended flag, the time ran out.
QvProgramWindow QvFirstWindowOfProgram(const std::string& program, const std::string& arguments, int seconds) {
    QvProgramWindow result;
    QTemporaryDir pictures;
    if (!pictures.isValid()) return result;
    int processId = 0;
    {
        // The minimal platform writes "output0000.png" and on into the
        // program's working folder each time a window's picture is flushed.
        ScopedEnvironment platform("QT_QPA_PLATFORM", "minimal:fontconfig");
        ScopedEnvironment keep("QT_DEBUG_BACKINGSTORE", "1");
        char here[4096];
        if (getcwd(here, sizeof here) == nullptr) return result;
        // The child inherits the working folder and environment at its start, so both are changed
        // just around that call. The folder belongs to the whole process and must be restored
        // before anything uses a relative path.
        if (chdir(pictures.path().toLocal8Bit().constData()) != 0) return result;
        result.started = qvhost::StartDetachedWatched(program, arguments, &processId) == 0;
        if (chdir(here) != 0) ADD_FAILURE() << "could not go back to " << here;
    }
    if (!result.started) return result;
    const QString first = pictures.filePath("output0000.png");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        // A picture still being written does not load yet.
        QImage picture;
        if (QFile::exists(first) && picture.load(first)) {
            result.picture = picture;
            break;
        }
        if (qvhost::WatchedChildHasEnded(processId)) {
            // Its last picture may have come just before its end.
            if (QFile::exists(first) && picture.load(first)) {
                result.picture = picture;
            } else {
                // Set only when no picture could be loaded; a program that drew and then ended
                // reports its picture instead.
                result.ended = true;
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Reached on every path once the program has started, including when it has already ended. The
    // picture is in memory by now, so it outlives the temporary folder.
    qvhost::EndWatchedChild(processId);
    return result;
}

// Delivers the click to the child under the point, in that child's coordinates: with a direct
// child at (100, 50), the point (110, 60) becomes (10, 10). Where no child lies, the window itself
// gets it.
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
// is unreachable at exit, and on a real X server Qt's D-Bus connection (the
// theme and accessibility services) leaves libdbus's buffers to the exit too;
// the leak checker of sanitizer builds is told so.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
