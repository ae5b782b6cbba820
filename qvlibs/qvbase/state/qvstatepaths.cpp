// The process-wide paths of the shared state, report and flag files, the
// "Backup Now" request and the transmitting test.
#include <cstdlib>
#include <mutex>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "settings/qvinfomanager.h"
#include "state/qvoverviewread.h"
#include "state/qvstateinternal.h"
#include "state/qvuiutil.h"

bool global_statePathsInitialized = false;
QvString global_qvpanel_interfaceXmlContents;
QvString global_qvdc_synchostinfoXml;
QvString global_qvstat_lastbackupcompletedXml;
QvString global_qvstat_endfirstbackupmillisTxt;
QvString global_qvstat_lastfile_transmittedXml;
QvString global_pauseinfoXml;
QvString global_qvuplink_stop_flagTxt;
QvString global_backup_now_flagTxt;
QvString global_updatestats_now_flagTxt;
QvString global_qvstat_firstbackupfirstfileuploadedmillisTxt;

std::atomic<bool> global_backupIsTransmitting{false};

namespace {

// The process-wide overview and its lock: refreshed by one thread while
// another composes its texts from it.
std::mutex& OverviewMutex() {
    static std::mutex mutex;
    return mutex;
}

QvOverviewStatus& LastOverview() {
    static QvOverviewStatus* overview = new QvOverviewStatus();
    return *overview;
}

}  // namespace

// The state paths are built once, by whichever thread asks first (the
// control panel's worker and its window thread both do); the others wait
// until they are whole. The lock is recursive: reading the settings may ask
// for the paths again on the same thread.
static std::recursive_mutex& StatePathsMutex() {
    static std::recursive_mutex* mutex = new std::recursive_mutex();
    return *mutex;
}

void QvUiUtil::InitGlobalStatePaths() {
    std::lock_guard<std::recursive_mutex> lock(StatePathsMutex());
    if (global_statePathsInitialized) {
        return;
    }
    global_statePathsInitialized = true;
    // For the record's later readers, each of which reads it again where it decides.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());

    QvString interfaceFile;
    QvFile::GetInstallDir(&interfaceFile);
    interfaceFile.Append("qvpanel_interface.xml");
    global_qvpanel_interfaceXmlContents.Clear();
    int32_t length = 0;
    char* bytes = QvFile::ReadFileIntoBuf(interfaceFile.GetCStr(), &length);
    if (bytes != nullptr) {
        global_qvpanel_interfaceXmlContents.Set(bytes, length);
        free(bytes);
    }

    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    struct PathEntry {
        QvString* value;
        const char* relative;
    } const entries[] = {
        {&global_qvdc_synchostinfoXml, "qvreports\\qvdc_synchostinfo.xml"},
        {&global_qvstat_lastbackupcompletedXml, "qvreports\\qvstat_lastbackupcompleted.xml"},
        {&global_qvstat_endfirstbackupmillisTxt, "qvreports\\qvstat_endfirstbackupmillis.txt"},
        {&global_qvstat_lastfile_transmittedXml,
         "qvlogs\\qvreports_lastfilestransmitted\\qvstat_lastfile_transmitted.xml"},
        {&global_pauseinfoXml, "pauseinfo.xml"},
        {&global_qvuplink_stop_flagTxt, "qvuplink_stop_flag.txt"},
        {&global_backup_now_flagTxt, "backup_now_flag.txt"},
        {&global_updatestats_now_flagTxt, "updatestats_now_flag.txt"},
        {&global_qvstat_firstbackupfirstfileuploadedmillisTxt,
         "qvreports\\qvstat_firstbackupfirstfileuploadedmillis.txt"},
    };
    for (const PathEntry& entry : entries) {
        entry.value->Set(&dataDir);
        entry.value->Append(entry.relative);
        if (entry.value == &global_qvstat_lastfile_transmittedXml) {
            qvstate::ResetFirstBackupCache();
        }
    }
}

bool QvUiUtil::RequestBackupNow() {
    InitGlobalStatePaths();
    // The file layer adds the long-path prefix itself where a path needs it.
    // A stop request or a pause that stays keeps the pass from running: a
    // backup asked for then would not happen, so the request fails.
    for (const QvString* blocker : {&global_qvuplink_stop_flagTxt, &global_pauseinfoXml}) {
        QvBestEffort(QvFile::DeleteFile(blocker), "the look after it says whether it is gone");
        int64_t bytes = 0;
        if (QvReadFileSize(blocker->GetCStr(), &bytes) != QvReadOutcome::kMissing) {
            QvLogPrintf("ERROR: QvUiUtil::RequestBackupNow - could not delete %s, so no backup now "
                        "is asked for",
                        blocker->GetCStr());
            return false;
        }
    }
    return QvFile::WriteFileToDisk(global_backup_now_flagTxt.GetCStr(), "1", 1);
}

bool QvUiUtil::BackupIsTransmitting() {
    InitGlobalStatePaths();
    QvOverviewStatus read;
    if (!QvReadOverviewStatus(&read.transmitting, &read.currentFile, &read.remainingFiles,
                              &read.remainingBytes, &read.totalFiles, &read.totalBytes)) {
        // Not read: the last overview stays, and the engine may be transmitting.
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(OverviewMutex());
        LastOverview() = read;
        global_backupIsTransmitting = read.transmitting;
    }
    return read.transmitting;
}

void QvUiUtil::CopyLastOverview(QvOverviewStatus* copy) {
    if (copy == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(OverviewMutex());
    *copy = LastOverview();
}

void QvUiUtil::ForgetProcessWideStateForTesting() {
    {
        std::lock_guard<std::recursive_mutex> lock(StatePathsMutex());
        global_statePathsInitialized = false;
    }
    {
        std::lock_guard<std::mutex> lock(OverviewMutex());
        LastOverview() = QvOverviewStatus();
        global_backupIsTransmitting = false;
    }
    FreeCachedInstallInfo();
    qvstate::ForgetHostIdentityCaches();
    qvstate::ForgetDataCenterUrlCache();
    qvstate::ForgetInterfaceTextCache();
    qvstate::ForgetStatusReaderPaths();
    qvstate::ForgetAuthTokenCache();
    qvstate::ForgetInstallerDirs();
}
