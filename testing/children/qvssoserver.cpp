// A small program that carries the single-sign-on answer server, as the
// suite's programs do behind their "-ssowebserver" option:
//   qvssoserver -ssowebserver <port file> <result file> [<expected state>]
#include <cstdio>
#include <cstring>

#include "net/qvnet.h"
#include "text/qvstring.h"

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[1], "-ssowebserver") != 0) {
        std::fprintf(
            stderr, " -ssowebserver <fileNameListingPortNum> <sso_results_filename> answers SSO\n");
        return 2;
    }
    QvString portFile(argv[2]);
    QvString resultFile(argv[3]);
    return QvNet::RunSsoWebServerOption(&portFile, &resultFile, argc > 4 ? argv[4] : nullptr) ? 0
                                                                                              : 1;
}
