#include "install/qvinstallerpause.h"

#include <cstring>
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "state/qvpauserequests.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

namespace {

constexpr int64_t kInstallerPauseMillis = 7200000;
constexpr char kInstallerReason[] = "installer";

std::string DataFile(const char* name) {
    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    return std::string(dataDir.GetCStr()) + name;
}

}  // namespace

void ForInstaller_WriteOutPauseInfoXmlToStopQvuplink() {
    const std::string pause = DataFile("pauseinfo.xml");
    const std::string kept = DataFile("pauseinfo_before_install.xml");
    QvString reason;
    if (QvFile::FileExists(pause.c_str()) && !QvFile::FileExists(kept.c_str()) &&
        !(QvFile::GetUniqueStrAttrFromXmlFile(pause.c_str(), "pauseuntil_reason", &reason) &&
          strcmp(reason.GetCStr(), kInstallerReason) == 0)) {
        QvString from(pause.c_str());
        QvString to(kept.c_str());
        // Copied, not moved: the user's pause holds until the installer's
        // replaces it.
        if (!QvFile::CopySmallFile(&from, &to)) {
            QvLogPrintf("ERROR: could not keep the user's pause aside in %s", kept.c_str());
        }
    }
    WritePauseInfoXml(GetCurrentGmtMillis() + kInstallerPauseMillis, kInstallerReason);
}

void Installer_EndInstallerPause() {
    const std::string pause = DataFile("pauseinfo.xml");
    const std::string kept = DataFile("pauseinfo_before_install.xml");
    if (QvFile::FileExists(kept.c_str())) {
        QvString from(kept.c_str());
        QvString to(pause.c_str());
        if (QvFile::AtomicMove(&from, &to)) {
            return;
        }
        QvLogPrintf("ERROR: could not put the user's pause back from %s", kept.c_str());
    }
    QvFile::ForceDeleteFile(pause.c_str());
}
