/*
 * Answers three small requests on the run's console: the client version, whether the build is
 * 64-bit and where it is installed, and the compression of one log file. Each handler returns 0,
 * so a failed compression shows in the printed text and not in the exit code.
 */
#include "entry/qvengineoptions.h"

#include "files/qvfile.h"
#include "passcommand/qvlogcompression.h"
#include "qvversion.h"
#include "runtime/qvuplinkrun.h"
#include "system/qvsystem.h"

int QvVersionCommand(QvUplinkRun& run) {
    run.console.Out("VERSION: %s\n", kQvClientVersion);
    return 0;
}

int QvIs64BitCommand(QvUplinkRun& run) {
    QvString installDir;
    QvFile::GetInstallDir(&installDir);
    run.console.Out(QvSystem::Is64BitBuild()
                        ? "qvuplink: I am a 64 bit process, installDir=%s\n"
                        : "qvuplink: I am NOT a 64 bit process, installDir=%s\n",
                    installDir.GetCStr());
    return 0;
}

int QvZipLogFileCommand(QvUplinkRun& run) {
    const QvString* name = run.Argument(1);
    run.console.Out(ZipCompressOneLogFile(name) ? "Successfully ZipCompressed fileName=%s\n"
                                                : "FAILED to ZipCompress fileName=%s\n",
                    run.ArgumentText(1));
    return 0;
}
