#include "restore/qvrestorecommands.h"

#include "engine/qvuplinkrun.h"
#include "log/qvlog.h"

int QvDownloadLastRestoreCommand(QvUplinkRun& run) {
    const char kDisabled[] = "downloadlastrestore functionality is disabled for now. Exiting.";
    QvLog(kDisabled);
    run.console.Err("%s\n", kDisabled);
    return 1;
}
