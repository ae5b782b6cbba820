// One run of the upload engine as its handlers see it: who the program is,
// the option and its arguments, and where answers go. The entry fills it;
// tests build one and call a handler directly.
#pragma once

#include "runtime/qvconsole.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

struct QvOptionRow;

class QvUplinkRun {
public:
    explicit QvUplinkRun(QvConsole& console) : console(console) {}
    QvUplinkRun(const QvUplinkRun&) = delete;
    QvUplinkRun& operator=(const QvUplinkRun&) = delete;

    // Fills args from the option and its arguments (the option first) and
    // sets the option text; for tests and the entry.
    void SetCommandLine(const char* const* arguments, int count);

    // The number of arguments after the option.
    int ArgumentCount() const { return args.GetCount() > 0 ? args.GetCount() - 1 : 0; }
    // The argument at a position after the option (1 the first); null when
    // the command line is shorter. Owned by args.
    const QvString* Argument(int position) const { return args.GetAt(position); }
    // Its text, or "" when absent.
    const char* ArgumentText(int position) const;

    QvConsole& console;
    // The name the process logs itself by: "qvuplink64", "qvupl64_thread07".
    QvString identity;
    // The program's own path, as the entry derived it from its first argument.
    QvString programPath;
    // The option as dispatch compares it; the heal-request step may change it.
    QvString option;
    // The option and its arguments, always as given.
    QvStringVector args;
    // The row being served; set by dispatch.
    const QvOptionRow* row = nullptr;
};

// Logs the text and writes it on standard error as "\n%s\n\n", the form of
// the engine's error messages.
void QvLogAndPrintError(QvUplinkRun& run, const QvString& text);

// Writes the row's example command lines on standard error, each as
// "\n%s\n\n"; nothing for a row without examples.
void QvPrintRowExamples(QvUplinkRun& run);

// The answer to fewer arguments than the row needs, in the row's style
// ("ERROR: not enough command line args for: " and the option, the examples,
// the usage text or the exit line); returns the exit code 1.
int QvTooFewArgumentsAnswer(QvUplinkRun& run);

// The answer to an option the engine does not know or does not serve:
// "ERROR: First command line param not valid, it was: " and the option, then
// the usage text; returns 1.
int QvUnknownOptionAnswer(QvUplinkRun& run);

// Logs "ERROR: qvuplink exiting because of command line err" and returns 1:
// the end of a wrong command line that shows no usage text.
int QvCommandLineErrorExit();
