// Application set-up of the window programs: one QApplication with the
// Fusion style (a focused default push button marked as on Windows, with a
// dotted rectangle inside its face), high-DPI scaling that passes each screen's factor through
// unrounded (so a window's DPI is 96 x its device pixel ratio, and its
// logical pixels are the Parts' design units), the Windows faces the Parts
// name mapped to their metric-compatible stand-ins, and the dialog font.
#pragma once

#include <QFont>

class QApplication;

// Creates the application (call once, before any window, from main or a
// test's set-up). argc and argv must outlive it. The caller owns the result.
// An application that cannot be made (no platform plugin, no display) ends
// the process with exit code 1 and the reason on standard error.
QApplication* QvCreateApplication(int& argc, char** argv);

// For a program whose window shows on some of its roads only (a box of the
// installer's, a dialog opened from a command line): makes the application
// as QvCreateApplication does, named programName, unless one exists already
// (the program's own or a test's), and keeps it for the rest of the process.
// Call it on the road, before the first widget. Returns the application.
QApplication* QvEnsureApplication(const char* programName);

// The dialog font every template and control uses: "DejaVu Sans", 12
// design pixels (9 points at 96 DPI).
QFont QvDialogFont();

// The DPI a widget is shown at: 96 x its device pixel ratio, at least 96.
class QWidget;
int QvWidgetDpi(const QWidget* widget);
