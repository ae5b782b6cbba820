// Test tool: one archive download in a process of its own, so a test can
// kill it half-way and start it again, as a user's machine may.
//   qvfetchdriver <apiUrl> <hexEmail> <token> <archive name> <hexDestDir>
//                 <numThreads> <worker program or "-"> <restore list file>
// Logs where the downloader logs and prints "RESULT=<code> PATH=<final path>".
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "text/qvstring.h"

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr,
                     "usage: qvfetchdriver apiUrl hexEmail token name hexDestDir "
                     "numThreads program|- listFile\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_SSL);
    QvString logFolder;
    QvFile::GetQvDataDir(&logFolder);
    logFolder.Append("qvlogs\\qvfetcher");
    SetLogDirectory(logFolder.GetCStr());

    const QvString apiUrl(argv[1]);
    const QvString hexEmail(argv[2]);
    const QvString token(argv[3]);
    const QvString name(argv[4]);
    const QvString hexDestDir(argv[5]);
    const QvString program(argv[7]);
    QvString list;
    if (!QvFile::ReadFileIntoQvString(argv[8], &list)) {
        std::fprintf(stderr, "qvfetchdriver: cannot read %s\n", argv[8]);
        return 2;
    }
    QvString finalPath;
    const int result = QvHttp::DownloadNamedZipFileRestore_Via_authToken(
        &apiUrl, &hexEmail, &token, &name, &hexDestDir, std::atoi(argv[6]),
        std::string(argv[7]) == "-" ? nullptr : &program, nullptr, nullptr, &finalPath, &list,
        nullptr, nullptr);
    std::printf("RESULT=%d PATH=%s\n", result, finalPath.GetCStr());
    curl_global_cleanup();
    return 0;
}
