// Runs one handler of the engine in this process, as the entry would after
// dispatch, and keeps its answer.
#pragma once

#include <string>
#include <vector>

#include "runtime/qvoptionrow.h"
#include "runtime/qvuplinkrun.h"

struct QvHandlerAnswer {
    int exitCode;
    std::string out;
    std::string err;
};

// The option and its arguments, the option first.
inline QvHandlerAnswer QvRunHandler(QvOptionHandler handler, std::vector<const char*> line) {
    QvCapturedConsole console;
    QvUplinkRun run(console);
    run.identity.Set("qvuplink64");
    run.SetCommandLine(line.data(), static_cast<int>(line.size()));
    int exitCode = handler(run);
    return {exitCode, console.out, console.err};
}
