// qvpanel: the control panel. Without arguments it opens the panel (or
// brings the running copy forward); "-quiet" starts it hidden, "-menu n" runs
// a tray-menu command, "-quitqvpanel" closes the running copy.
#include <cstdio>
#include <string>
#include <vector>

#include "qvpanelentry.h"
#include "qvprocessarguments.h"
#include "system/qvsystem.h"

int main(int argc, char** argv) {
    QvSystem::DenyAllAccessToThisProcess();
    std::vector<std::string> arguments;
    if (!qvhost::ReadProgramArguments(argc, argv, &arguments)) {
        std::fputs("ERROR: could not read this program's command line\n", stderr);
        return 1;
    }
    // The whole argument text after the program name, as one string.
    std::string commandLine;
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += arguments[i];
    }
    return PanelWinMain(commandLine, argc, argv);
}
