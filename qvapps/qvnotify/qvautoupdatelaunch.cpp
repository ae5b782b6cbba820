#include "qvautoupdatelaunch.h"

#include <cstdlib>
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvnotify_rules.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

bool g_busy = false;

class BusyFlag {
public:
    BusyFlag() { g_busy = true; }
    ~BusyFlag() { g_busy = false; }
};

// The file's text for a log line: printable ASCII, at most 300 characters.
std::string Printable(const std::string& text) {
    std::string out;
    for (char c : text.substr(0, 300)) out += (c >= 0x20 && c < 0x7f) ? c : '?';
    return out;
}

}  // namespace

bool RunAutoUpdateIfAppropriate() {
    if (g_busy) return false;
    BusyFlag busy;
    QvString install;
    QvFile::GetInstallDir(&install);
    QvString path(install.GetCStr());
    path.Append("qvupdates\\autoupdate.info");
    if (!QvFile::FileExists(&path)) return false;

    int32_t count = 0;
    char* bytes = QvFile::ReadFileIntoBuf(path.GetCStr(), &count);
    const std::string content = bytes != nullptr ? std::string(bytes, static_cast<size_t>(count)) : std::string();
    std::free(bytes);
    // The file is consumed by every attempt, whatever it holds: one that
    // stays would start the installer again at every look.
    if (!QvFile::ForceDeleteFile(path.GetCStr())) {
        QvLogPrintf(
            "ERROR: RunAutoUpdateIfAppropriate - could not remove %s, so the update is not run",
            path.GetCStr());
        return false;
    }

    std::string program;
    if (!notifyrules::AcceptPendingUpdate(content, install.GetCStr(), &program)) {
        QvLogPrintf("ERROR: RunAutoUpdateIfAppropriate - refused a pending update that names no installer in "
                    "qvupdates: %s",
                    Printable(content).c_str());
        return false;
    }
    // The signature again, right before the start: the installer may have
    // been replaced since the upload engine checked it.
    if (!QvSystem::IsFileValidAndTrusted(program.c_str())) {
        QvLogPrintf("ERROR: RunAutoUpdateIfAppropriate - refused an installer without a trusted signature: %s",
                    program.c_str());
        return false;
    }
    QvString command(notifyrules::PendingUpdateCommandLine(program).c_str());
    QvLogPrintf("About to run auto-update installer async with cmd: %s", command.GetCStr());
    QvUiUtil::AppendInstallHistoryLine();
    const bool started = QvSystem::RunCommandAsyncHidden(&command);
    if (started) {
        QvLog("After async run auto-update, it is now off and running");
    } else {
        QvLog("ERROR: RunAutoUpdateIfAppropriate - RunCommandAsync failed");
    }
    return started;
}
