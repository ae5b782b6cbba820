// qvscanner: the file list creator. Without an option it performs one scan
// pass; with one option it performs one diagnostic or maintenance job.
#include <cstdio>
#include <string>
#include <vector>

#include "entry/qvscannerentry.h"
#include "qvprocessarguments.h"

int main(int argc, char** argv) {
    // Its starters (the background service) hand it its arguments privately.
    std::vector<std::string> arguments;
    if (!qvhost::ReadProgramArguments(argc, argv, &arguments)) {
        std::fputs("ERROR: could not read this program's command line\n", stderr);
        return 1;
    }
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    QvScannerConsole console = QvScannerConsole::ForStandardStreams();
    return RunQvScanner(static_cast<int>(arguments.size()), pointers.data(), &console);
}
