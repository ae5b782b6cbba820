// The upload engine: one job per run, chosen by the first option.
#include <cstdio>
#include <string>
#include <vector>

#include "entry/qvuplinkentry.h"
#include "qvprocessarguments.h"
#include "runtime/qvconsole.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    if (!qvhost::ReadProgramArguments(argc, argv, &arguments)) {
        std::fputs("ERROR: could not read this program's command line\n", stderr);
        return 1;
    }
    QvStandardConsole console;
    return QvUplinkMain(arguments, console);
}
