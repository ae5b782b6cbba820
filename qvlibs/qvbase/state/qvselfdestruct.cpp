// Self-destruction: the data centre's order to take this client out of
// service. The programs are stopped through their stop files and the service
// command, then renamed so that nothing can start them again; no data is
// deleted.
#include <cstdlib>
#include <cstring>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvtime.h"

namespace {

constexpr char kSelfDestructFlag[] = "qvupdates\\qvflag_selfdestructflag.txt";
constexpr char kSelfDestructMark[] = "nuke_and_pave";
constexpr size_t kSelfDestructMarkLength = sizeof kSelfDestructMark - 1;

// The suite's programs, in the order they are moved aside.
constexpr const char* kProgramsToMoveAside[] = {
    "qvwarden.exe", "qvscanner.exe", "qvscanner64.exe", "qvuplink.exe",
    "qvuplink64.exe", "qvpanel.exe", "qvfetcher.exe", "qvshim.dll",
};
constexpr char kMovedAsideSuffix[] = ".selfdestruction";

constexpr int64_t kSettleMillis = 20000;
constexpr int kServiceStopSeconds = 120;
constexpr int kMoveAttempts = 20;
constexpr int64_t kMoveRetryMillis = 200;

void WriteOneByteFlag(const QvString& path) {
    if (!QvFile::WriteFileToDisk(path.GetCStr(), "1", 1)) {
        QvLogPrintf("ERROR: could not write the flag file: %s", path.GetCStr());
    }
}

// Moves one program aside, retrying while its old name still exists; a
// missing program is done at once, one that never moves keeps its name.
void MoveAside(const QvString& installDir, const char* name) {
    QvString from(&installDir);
    from.AppendChar('\\');
    from.Append(name);
    QvString to(&from);
    to.Append(kMovedAsideSuffix);
    for (int attempt = 0; attempt < kMoveAttempts && QvFile::FileExists(&from); ++attempt) {
        QvBestEffort(QvFile::AtomicMove(&from, &to), "the look after it says whether it moved");
        if (!QvFile::FileExists(&from)) {
            return;
        }
        QvSleep(kMoveRetryMillis);
    }
}

}  // namespace

bool QvUiUtil::SelfDestructFlagIsSet() {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append(kSelfDestructFlag);
    if (!QvFile::FileExists(&path)) {
        return false;
    }
    int32_t length = 0;
    char* contents = QvFile::ReadFileIntoBuf(path.GetCStr(), &length);
    if (contents == nullptr) {
        return false;
    }
    bool set = length >= static_cast<int32_t>(kSelfDestructMarkLength) &&
               std::memcmp(contents, kSelfDestructMark, kSelfDestructMarkLength) == 0;
    free(contents);
    return set;
}

void QvUiUtil::PerformSelfDestruction() {
    QvString installDir;
    QvFile::GetInstallDir(&installDir);
    installDir.RemoveTrailingSlash();
    QvLogPrintf("Entering QvUiUtil::PerformSelfDestruction, ProgramFiles dir=%s",
                installDir.GetCStr());
    QvSleep(kSettleMillis);

    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    QvString scanners(&dataDir);
    scanners.Append("qvscanners");
    if (QvFile::IsDirectory(&dataDir)) {
        QvBestEffort(QvFile::MakeSureDirectoryExists(scanners.GetCStr()),
                     "a write into it says when it is missing");
    }
    QvString scannerStop(&scanners);
    scannerStop.Append("\\qvscanner_stop_run.txt");
    WriteOneByteFlag(scannerStop);
    // The control panel would otherwise stay open on programs that no longer
    // start.
    QvString panelQuit(&dataDir);
    panelQuit.Append("flag_quit_qvpanel.txt");
    WriteOneByteFlag(panelQuit);
    QvString uplinkStop(&dataDir);
    uplinkStop.Append("qvuplink_stop_flag.txt");
    WriteOneByteFlag(uplinkStop);

    QvString command;
    command.Format("\"%s\\qvwarden.exe\" -stop_service", installDir.GetCStr());
    QvString* output = QvSystem::RunCommand(&command, true, kServiceStopSeconds);
    if (output != nullptr) {
        QvLogPrintf("Stopped qvwarden service, QvUiUtil::PerformSelfDestruction: %s\nRESULT->%s",
                    command.GetCStr(), output->GetCStr());
        delete output;
    } else {
        QvLogPrintf("ERROR: QvUiUtil::PerformSelfDestruction stopQvwarden failed for: %s",
                    command.GetCStr());
    }
    QvSleep(kSettleMillis);

    for (const char* name : kProgramsToMoveAside) {
        MoveAside(installDir, name);
    }
}
