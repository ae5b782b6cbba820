// The engine's two help texts: the usage text, written on standard error
// when a command line is wrong, and the tutorial of "-r7_sync", written on
// standard output. No program parses them.
#pragma once

class QvConsole;

// Writes the usage text on the console's standard error, line by line.
void QvWriteUsageText(QvConsole& console);

// The usage exit of a handler: writes the usage text, logs
// "ERROR: qvuplink exiting in commandLineErr()" and returns 1 for the
// handler to return as its exit code.
int QvUsageExit(QvConsole& console);

// The same on the process's real standard error, then ends the process with
// exit code 1; for code deep below a handler that cannot return an answer.
[[noreturn]] void commandLineErr();

// Writes the "-r7_sync" tutorial on the console's standard output; the
// caller then ends with exit code 1.
void PrintR7SyncTutorial(QvConsole& console);
