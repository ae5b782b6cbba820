#include "install/qvinstallerpause.h"

#include <cstring>
#include <string>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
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
    // The user's pause is kept aside unless one is kept there already (or
    // the place cannot be looked at: what it holds stays).
    QvString reason;
    QvString userPause;
    QvFileInfo keptFacts;
    const QvReadOutcome pauseRead = QvReadWholeFile(pause.c_str(), &userPause);
    if (pauseRead == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: could not read the user's pause to keep it aside: %s", pause.c_str());
    }
    if (pauseRead == QvReadOutcome::kRead &&
        QvReadFacts(kept.c_str(), &keptFacts) == QvReadOutcome::kMissing &&
        !(QvFile::GetUniqueStrAttrFromXmlSnippet(userPause.GetCStr(), "pauseuntil_reason",
                                                 &reason) &&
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
    // A kept pause that cannot be looked at is moved back all the same: the
    // move decides.
    QvFileInfo keptFacts;
    if (QvReadFacts(kept.c_str(), &keptFacts) != QvReadOutcome::kMissing) {
        QvString from(kept.c_str());
        QvString to(pause.c_str());
        if (QvFile::AtomicMove(&from, &to)) {
            return;
        }
        QvLogPrintf("ERROR: could not put the user's pause back from %s", kept.c_str());
    }
    QvBestEffort(QvFile::ForceDeleteFile(pause.c_str()), "the failure is logged above");
}
