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

// A left click (press and release) at a design point of the window.
void QvClickAt(QWidget* window, QPoint designPoint, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A key press and release sent to the window's focus widget (or the window).
void QvPressKey(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
