// Where the bucket tools' messages go: every message is logged; with the
// flag "v" it is also written on the tools' console, followed by a line
// feed. The console is the engine's standard output unless a handler (or a
// test) names another for the run.
#pragma once

#include "text/qvstring.h"

class QvConsole;

// The console of the bucket tools for the rest of the process (null: the
// engine's standard output again).
void R7_SetConsole(QvConsole* console);
QvConsole& R7_Console();

// Logs the text; prints it as well when the flags hold "v".
void R7_Say(const QvString& flagOptions, const QvString& text);
// Prints the text (without logging) when the flags hold "v".
void R7_SayOnly(const QvString& flagOptions, const QvString& text);
