// The process-wide paths of the shared state, report and flag files, and the
// "Backup Now" request.
#include <cstdlib>

#include "files/qvfile.h"
#include "settings/qvinfomanager.h"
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

void QvUiUtil::InitGlobalStatePaths() {
    if (global_statePathsInitialized) {
        return;
    }
    global_statePathsInitialized = true;
    QvInfoManager::ReadControlPanelSettings();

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
    }
}

bool QvUiUtil::RequestBackupNow() {
    InitGlobalStatePaths();
    // The file layer adds the long-path prefix itself where a path needs it.
    QvFile::DeleteFile(&global_qvuplink_stop_flagTxt);
    QvFile::DeleteFile(&global_pauseinfoXml);
    return QvFile::WriteFileToDisk(global_backup_now_flagTxt.GetCStr(), "1", 1);
}
