#include "diagnostics/qvdiagnosticcommands.h"

#include "engine/qvuplinkrun.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "upload/qvzip.h"

int QvMyIpAddressCommand(QvUplinkRun& run) {
    QvString hostName;
    QvNet::GetShortHostName(&hostName);
    QvString answer;
    if (hostName.IsEmpty()) {
        answer.Set("err_getting_nqhostname");
    } else {
        QvNet::GetIpAddrStrFromHostName(hostName.GetCStr(), &answer);
        if (answer.GetLength() < 3) {
            answer.Set("err_getting_ip_addr_from_nqhostname");
        }
    }
    run.console.Out("MyIpAddress: %s\n", answer.GetCStr());
    return 0;
}

int QvSimpleUnzipToFolderCommand(QvUplinkRun& run) {
    const QvString* zipFile = run.Argument(1);
    const QvString* folder = run.Argument(2);
    if (!QvFile::FileExists(zipFile)) {
        QvString message(
            "ERROR: -simple_unzip_to_folder failed because no such file exists zipFileName=");
        message.Append(zipFile);
        QvLogAndPrintError(run, message);
    }
    if (QvZip::QvSimpleUnZipToDir(zipFile, folder)) {
        QvString message("Successful unzip, ElapsedMillis doing unzip of zipfileName=");
        message.Append(zipFile);
        QvLog(&message);
    } else {
        QvString message("ERROR: QvZip::QvSimpleUnZipToDir failed for zipFileName=");
        message.Append(zipFile);
        message.Append(", dstFolderName=");
        message.Append(folder);
        QvLogAndPrintError(run, message);
    }
    return 0;
}

int QvDelFromInstallDirCommand(QvUplinkRun& run) {
    if (!QvUiUtil::DeleteItemFromInstallDir(run.Argument(1))) {
        run.console.Out("Could not delete one or more file system objects.\n");
    }
    return 0;
}

int QvThreadInfoCommand(QvUplinkRun& run) {
    int threadsRunning = 0;
    int64_t bytesPerThread = 0;
    if (run.ArgumentCount() == 2) {
        threadsRunning = run.Argument(1)->ToInt(0);
        bytesPerThread = run.Argument(2)->ToInt64(0);
        run.console.Out("---------------------------------------------------------\n");
        run.console.Out(" Num Threads Already Running is %d\n", threadsRunning);
        run.console.Out(" Estimated Num Bytes New Thread Will Use is %lld\n",
                        static_cast<long long>(bytesPerThread));
        run.console.Out("---------------------------------------------------------\n");
    } else {
        run.console.Out(
            "Usage: qvuplink -threadinfo <num threads running> <bytes used per thread>\n");
    }
    run.console.Out("Max number of upload threads for this computer: %lld\n",
                    static_cast<long long>(
                        QvSystem::MaxNumUploadThreadsToEverLaunchOnThisSpecificComputer(true)));
    run.console.Out(
        "Is it safe to launch another upload thread: %s\n",
        QvSystem::ItIsSafeToLaunchOneMoreUploadThreadRightNow(threadsRunning, bytesPerThread)
            ? "true"
            : "false");
    return 0;
}
