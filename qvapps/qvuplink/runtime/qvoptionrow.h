// One row of the engine's option table (entry/qvoptiontable.h): the names
// an option goes by, how it answers too few arguments, and the handler that
// serves it. The run support reads a row while it answers for its handler;
// the table itself lives with the entry, on top of every family.
#pragma once

class QvString;
class QvUplinkRun;

// A handler serves one row; it reads run.args, answers on run.console and
// returns the process's exit code (0 when it ran to its end).
using QvOptionHandler = int (*)(QvUplinkRun& run);

// Runs before dispatch for the option texts "-updatebackupstats" and
// "-completesync" (row 3) and may change the option text.
using QvPreDispatchStep = void (*)(QvString* optionText);

enum class QvNameMatch : unsigned char {
    Exact,       // byte for byte
    IgnoreCase,  // without regard to ASCII case
};

// How a row answers a command line with fewer arguments than its least.
enum class QvTooFewStyle : unsigned char {
    Usage,          // message and examples on standard error, then the usage text
    UsageOnStdout,  // message on standard output, then the usage text
    NoUsage,        // message and examples on standard error, the exit line in the log
    Handler,        // the handler checks its arguments itself
};

struct QvOptionName {
    const char* name;
    // The argument description; null on a second or third name: as the first.
    const char* arguments;
};

struct QvOptionRow {
    int number;  // the row's place in the dispatch order
    QvOptionName names[3];
    QvNameMatch match;
    QvTooFewStyle tooFew;
    // Example lines shown after too few arguments, separated by line feeds;
    // "<qvdata>\" stands for the data folder. Null for none.
    const char* examples;
    // Null until the family that serves the option is built: the option then
    // answers as one the engine does not know.
    QvOptionHandler handler;
};
