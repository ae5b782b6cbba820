#include "diagnostics/qvdiagnosticcommands.h"

#include "engine/qvuplinkrun.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "qvhttp.h"
#include "qvplatformprocess.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "upload/qvzip.h"

namespace {

constexpr int kFetchTimeoutMillis = 60000;
constexpr int kMoveAttempts = 12;
constexpr int kMoveRetryMillis = 200;

// The address of a fetch command: "+@+" stands for "&", which a command line
// cannot always carry.
QvString FetchAddress(const QvString* argument) {
    QvString url(argument);
    url.ReplaceAll(0, "+@+", "&");
    return url;
}

unsigned ProcessId() {
    return QvPlatformCurrentProcessId();
}

}  // namespace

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

int QvFetchUrlToStdoutCommand(QvUplinkRun& run) {
    QvString url = FetchAddress(run.Argument(1));
    QvString body;
    if (QvHttp::FetchUrlIntoQvString(url.GetCStr(), &body, kFetchTimeoutMillis)) {
        run.console.Out("%s\n", body.GetCStr());
    } else {
        run.console.Err("ERROR: fetch of url failed: %s\n", url.GetCStr());
    }
    return 0;
}

int QvFetchUrlToFileCommand(QvUplinkRun& run) {
    QvString url = FetchAddress(run.Argument(1));
    const QvString* target = run.Argument(2);
    const int64_t started = GetCurrentGmtMillis();
    QvString body;
    if (!QvHttp::FetchUrlIntoQvString(url.GetCStr(), &body, kFetchTimeoutMillis)) {
        QvString message("ERROR: fetch of url failed: ");
        message.Append(&url);
        QvLogAndPrintError(run, message);
        body.Set("FAILURE_TO_FETCH_URL");
    }
    const int64_t elapsed = GetCurrentGmtMillis() - started;

    QvString temporary(target);
    temporary.AppendFormat("_%u_%d.tmp", ProcessId(), QvUtil::RandomIntInRange(10, 9999));
    if (!QvFile::WriteQvStringToFile(temporary.GetCStr(), &body)) {
        QvString message("ERROR: write to temp file failed: ");
        message.Append(&temporary);
        QvLogAndPrintError(run, message);
    }
    for (int attempt = 0; !QvFile::AtomicMove(&temporary, target); ++attempt) {
        QvString message;
        message.Format("ERROR: AtomicMove of fileName failed iter=%d to finalDest=%s", attempt,
                       target->GetCStr());
        QvLogAndPrintError(run, message);
        if (attempt + 1 == kMoveAttempts) {
            message.Set(
                "ERROR: FATAL ERROR BAILING OUT AtomicMove of fileName failed TOO MANY TIMES to "
                "finalDest=");
            message.Append(target);
            QvLogAndPrintError(run, message);
            QvFile::DeleteFile(&temporary);
            return 0;
        }
        QvSleep(kMoveRetryMillis);
    }
    QvLogPrintf("ElapsedMillis (processId=%u) - doing fetch of url=%s, elapsedMilliseconds=%lld",
                ProcessId(), url.GetCStr(), static_cast<long long>(elapsed));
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
