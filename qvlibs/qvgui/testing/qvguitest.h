// The window test harness.
//
// QvGuiTestApplication() makes the one QApplication of a window test
// process, with the pinned environment: the offscreen platform with the
// screen file testing/gui/screen<dpi>.json (the DPI is $QV_GUI_SCREEN: 96,
// 112, 120, 144 or 192; 96 when unset), the Fusion style, FONTCONFIG_FILE =
// testing/gui/fonts.conf (Calibri to Carlito, Arial to Liberation Sans, the
// dialog font DejaVu Sans, a CJK font) and TZ=UTC. Call it before making any
// widget (a fixture's SetUpTestSuite).
//
// Golden pictures: QvExpectGolden(image, folder, name) compares the image
// with "<folder>/<name>_<dpi>.png". Pixels may differ by up to `tolerance`
// per channel; more than `maxBadPixels` pixels beyond it (or another size)
// fail the test and leave "<name>_<dpi>.actual.png" and
// "<name>_<dpi>.diff.png" (red where it differs) under
// <build>/test-artifacts/. With QV_UPDATE_GOLDENS=1 the golden is written
// instead (review it before committing).
//
// The real screen: with QV_GUI_REAL_SCREEN=1 and DISPLAY set (a throw-away
// X server, see testing/gui/qvxvfbrun.sh), QvGuiTestApplication() puts the
// windows on that X server (the xcb platform) instead of offscreen, and
// QvShownOnScreen(window) compares what the screen shows in the window's
// area (a capture of the root window, as any screenshot takes it) with the
// window's own rendering (its grab()). A window that the X server never got
// the pixels of (left black, or showing what lay below) fails; the screen's
// picture, the window's and a difference picture are left under
// <build>/test-artifacts/ as "<name>.screen.png", "<name>.own.png" and
// "<name>.diff.png".
//
// Input: clicks and keys at design coordinates, delivered as the window
// system would (through QTest). Message boxes, menus and pickers are
// answered from a QvAnswerScript (controls/qvanswerscript.h).
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <string>

class QApplication;
class QWidget;

QApplication* QvGuiTestApplication();
// The screen DPI of this test process (96, 112, 120, 144 or 192).
int QvGuiTestDpi();

// The window's picture in device pixels (its grab()).
QImage QvGrabWindow(QWidget* window);

::testing::AssertionResult QvMatchesGolden(const QImage& actual, const std::string& folder,
                                           const std::string& name, int tolerance = 16, int maxBadPixels = 4);
#define QvExpectGolden(image, folder, name) EXPECT_TRUE(QvMatchesGolden((image), (folder), (name)))

// True when the application draws on a real X server (see above).
bool QvGuiTestOnRealScreen();
// Waits (at most `seconds`, letting events run) until the window is exposed
// and the screen in its area shows what the window draws: fewer than 1 % of
// its pixels may differ by more than `tolerance` per channel (a caret or a
// hover may blink meanwhile). Otherwise fails, saying how much of the area
// was black.
::testing::AssertionResult QvShownOnScreen(QWidget* window, const std::string& name, int seconds = 10,
                                           int tolerance = 24);

// A window program run as a user starts it: its path and its command line
// in Windows syntax (this process's sandbox and pinned environment are
// inherited), on a screen of its own that keeps each picture the program
// puts on it (Qt's "minimal" platform, its backing store written to a
// folder). Waits at most `seconds` for the program's first picture or its
// end, then ends the program when it still runs.
struct QvProgramWindow {
    bool started = false;  // false: the program could not be started
    bool ended = false;    // the program ended before it drew a window
    QImage picture;        // its first window's picture; null when none came
};
QvProgramWindow QvFirstWindowOfProgram(const std::string& program, const std::string& arguments,
                                       int seconds = 60);

// A left click (press and release) at a design point of the window.
void QvClickAt(QWidget* window, QPoint designPoint, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A key press and release sent to the window's focus widget (or the window).
void QvPressKey(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
