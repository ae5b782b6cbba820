/*
 * Keeps one process-wide console for the bucket tools and sends their text to it and to the log.
 */
#include "bucket/qvr7say.h"

#include "bucket/qvr7flags.h"
#include "log/qvlog.h"
#include "runtime/qvconsole.h"

namespace {

// Not owned: whoever sets it keeps it alive until it is replaced.
QvConsole* g_console = nullptr;

}  // namespace

void R7_SetConsole(QvConsole* console) {
    g_console = console;
}

QvConsole& R7_Console() {
    static QvStandardConsole standard;
    return g_console != nullptr ? *g_console : standard;
}

void R7_Say(const QvString& flagOptions, const QvString& text) {
    QvLog(&text);
    R7_SayOnly(flagOptions, text);
}

void R7_SayOnly(const QvString& flagOptions, const QvString& text) {
    if (R7_FlagsHave(flagOptions, 'v'))
        R7_Console().Out("%s\n", text.GetCStr());
}
