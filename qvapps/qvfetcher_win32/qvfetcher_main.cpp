// The restore downloader: the window program, a download worker
// ("-threadpull") or the single-sign-on answer server ("-ssowebserver").
#include <cstdio>
#include <string>
#include <vector>

#include "qvprocessarguments.h"
#include "qvfetchermaindialog.h"
#include "startup/qvfetcherentry.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments;
    if (!qvhost::ReadProgramArguments(argc, argv, &arguments)) {
        std::fputs("ERROR: could not read this program's command line\n", stderr);
        return 1;
    }
    QvSetFetcherMainDialogRunner(RunFetcherMainDialog);
    return QvFetcherMain(arguments, QvFetcherOutput());
}
