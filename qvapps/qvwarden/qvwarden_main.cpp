// qvwarden: the background service. Without an argument it runs as the
// service (started by the service manager); its options run it standalone,
// write the permission report, or register, start, stop and remove the
// service.
#include <cstdio>
#include <string>
#include <vector>

#include "entry/qvwardenentry.h"
#include "qvprocessarguments.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    if (!qvhost::ReadProgramArguments(argc, argv, &arguments)) {
        std::fputs("ERROR: could not read this program's command line\n", stderr);
        return 1;
    }
    return RunQvwarden(arguments, QvwardenConsole());
}
