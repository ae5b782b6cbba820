/*
 * Tells a waiting caller whether the first scan's statistics can be shown. A true answer ends the
 * wait and puts the outcome in *statsReady; a false one leaves *statsReady untouched and means ask
 * again. Once the scan file is marked good, one call writes a request flag for the
 * remaining-backup report and notes the time in file-level state, which later calls measure
 * against.
 */
#include <strings.h>

#include "files/qvfile.h"
#include "install/qvinstallerinstall.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

namespace {

constexpr int64_t kStatsWaitMillis = 61000;
bool g_requested = false;
int64_t g_requestMillis = 0;

std::string DataPath(const char* relative) {
    QvString data;
    QvFile::GetQvDataDir(&data);
    return std::string(data.GetCStr()) + relative;
}

}  // namespace

bool Installer_FirstScanStatsAreReady(bool* statsReady) {
    const std::string stats = DataPath("qvscanners\\filestats.xml");
    const std::string remaining = DataPath("qvreports\\qvstat_remainingbackup.xml");
    QvString good;
    if (QvFile::GetUniqueStrAttrFromXmlFile(stats.c_str(), "good_for_installer", &good) &&
        strcasecmp(good.GetCStr(), "true") == 0) {
        const bool remainingThere = QvFile::FileExists(remaining.c_str());
        if (!g_requested && !remainingThere) {
            g_requested = true;
            g_requestMillis = GetCurrentGmtMillis();
            QvBestEffort(QvFile::MakeSureDirectoryExists(DataPath("qvreports").c_str()),
                         "a write into it says when it is missing");
            const std::string flag = DataPath("qvreports\\updatestats_now_flag.txt");
            QvBestEffort(QvFile::WriteFileToDisk(flag.c_str(), "1", 1),
                         "a request flag; nothing waits on its write");
        }
        // The start time is read only when the report is missing, and by then this call or an
        // earlier one has set it. With a request at 1000, a call at 61999 still waits and one at
        // 62000 goes on.
        if (remainingThere || GetCurrentGmtMillis() - g_requestMillis >= kStatsWaitMillis) {
            *statsReady = true;
            return true;
        }
        return false;
    }
    QvString install;
    QvFile::GetInstallDir(&install);
    if (!QvFile::FileExists((std::string(install.GetCStr()) + "qvwarden.exe").c_str())) {
        *statsReady = false;
        return true;
    }
    return false;
}

void Installer_ForgetStatsRequestForTesting() {
    g_requested = false;
    g_requestMillis = 0;
}
