#include "sendlogs/qvsendlogscommand.h"

#include "files/qvfile.h"
#include "qvlogupload.h"
#include "runtime/qvuplinkrun.h"
#include "state/qvpauserequests.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"

namespace {

// How long the status file stays after the outcome, for the control panel.
constexpr int64_t kStatusKeptMillis = 5000;

}  // namespace

int QvSendLogsCommand(QvUplinkRun& run) {
    DoAction_PauseBackup();
    // A missing status file reads as a cancel, so it is written first.
    QvUiUtil::SetSendLogsStatus(kSendLogsStarted, 0, 0, 0);

    QvString zip;
    QvString failure;
    if (!MakeZipOfLogsToUpload(&zip)) {
        failure.Set("ERROR: -sendlogs MakeZipOfLogsToUpload() failed");
    } else if (!UploadZipOfLogs(&zip)) {
        failure.Set("ERROR: -sendlogs UploadZipOfLogs() failed File: ");
        failure.Append(&zip);
    }
    if (failure.IsEmpty()) {
        run.console.Out("Upload Log File: %s\n", zip.GetCStr());
        run.console.Out("-sendlogs Succeeded\n");
    } else {
        QvLogAndPrintError(run, failure);
        if (!zip.IsEmpty() && QvFile::FileExists(&zip))
            QvBestEffort(QvFile::ForceDeleteFile(zip.GetCStr()), "clean-up of a zip not sent");
    }

    QvSleep(kStatusKeptMillis);
    QvUiUtil::DeleteSendLogsStatusFile();
    return 0;
}
