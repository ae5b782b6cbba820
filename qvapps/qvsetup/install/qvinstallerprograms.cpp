/*
 * Replaces the installed programs so that a failed installation can be undone: a file in the way
 * is renamed to its set-aside name, the new one is written, and the old one is later moved back or
 * deleted. Programs moved by Installer_MoveProgramAside are noted in a process-wide set, which
 * Installer_PutProgramsBack consults; files that Installer_CopyAll moves itself are tracked in a
 * local list and restored before it returns false. The order is therefore: move the programs
 * aside, copy, then put the programs back after a failure or delete the set-aside copies after
 * success.
 */
#include "install/qvinstallerprograms.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "helpers/qvinstallersystem.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// The wait falls between attempts, not after the last one: three attempts sleep twice, 1000 ms in
// all.
constexpr int kSetAsidePauseMillis = 500;
// Workers 0 to 9 are copied from the install files, 10 up to kAllWorkers - 1 from the engines
// already installed.
constexpr int kEngineWorkers = 10;
// Bounds both the copy plan and Installer_KillLeftoverEngines. If it is lowered, higher-numbered
// workers of an earlier installation are neither replaced nor ended here.
constexpr int kAllWorkers = 20;
constexpr int kCommandSeconds = 120;

// The programs (by path) this process set aside and has not put back:
// a set-aside copy found beside them may be an earlier run's, older than
// the program of its name.
std::mutex g_setAsideMutex;
// Does not lock by itself: callers hold g_setAsideMutex for as long as they use the reference.
// Entries are the exact string installFolder + name, so the same folder spelled differently would
// not be found again.
std::set<std::string>& SetAsideByThisProcess() {
    static std::set<std::string> programs;
    return programs;
}

bool Copy(const std::string& source, const std::string& destination) {
    QvString from(source.c_str());
    QvString to(destination.c_str());
    return QvFile::CopySmallFile(&from, &to);
}

}  // namespace

// The "qvuplink.exe" entry is more than a file name: Installer_CopyPlan adds the first ten workers
// when it meets it, and the extra workers are made from its installed copy. A name listed here but
// absent from the install files is passed over by Installer_CopyAll, so optional files may stay in
// the list.
const std::vector<const char*>& Installer_FilesToInstall() {
    static const std::vector<const char*> files = {
        "qvsetup.exe",
        "qvwarden.exe",
        "qvscanner.exe",
        "qvscanner64.exe",
        "qvsweep.exe",
        "qvuplink.exe",
        "qvuplink64.exe",
        "qvfetcher.exe",
        "qvshim.dll",
        "qvfetcher_ui_strings.xml",
        "qvpanel.exe",
        "qvnotify.exe",
        "qvrecover.exe",
        "qvpanel_interface.xml",
        "qvcustom.dat",
        "qvinstallername.txt",
        "clusternum.txt",
        "qvpanel_skin_logo.gif",
        "qvpanel_skin_bg.gif",
        "qvpanel_skin_langmenu.gif",
        "qvpanel_skin_computer.gif",
        "qvpanel_skin_vault.gif",
        "qvpanel_animation.gif",
        "qvpanel_restore.gif",
        "qvpanel_skin_logo-4x.gif",
        "qvpanel_skin_bg-4x.gif",
        "qvpanel_skin_bg_new-4x.gif",
        "qvpanel_skin_langmenu-4x.gif",
        "qvpanel_skin_langmenu_new-4x.gif",
        "windows-computer-4x.gif",
        "windows-cloud-4x.gif",
        "qvpanel_animation-4x.gif",
        "qvpanel_restore-4x.gif",
        "animated_cloud_win_120p.gif",
        "still_cloud_win_120p.gif",
        "qvpanel_skin_logo-4x_dm.gif",
        "qvpanel_skin_bg-4x_dm.gif",
        "qvpanel_skin_bg_new-4x_dm.gif",
        "qvpanel_skin_langmenu-4x_dm.gif",
        "qvpanel_skin_langmenu_new-4x_dm.gif",
        "windows-computer-4x_dm.gif",
        "windows-cloud-4x_dm.gif",
        "qvpanel_animation-4x_dm.gif",
        "qvpanel_restore-4x_dm.gif",
        "animated_cloud_win_120p_dm.gif",
        "still_cloud_win_120p_dm.gif",
        "qvpanel_restore_arrow.gif",
        "qvpanel_restore_arrow_dm.gif",
        "qvpanel_restore_opt_app.gif",
        "qvpanel_restore_opt_app_dm.gif",
        "qvpanel_restore_opt_zip.gif",
        "qvpanel_restore_opt_zip_dm.gif",
        "msvcr100.dll",
        "msvcr100_x64.dll",
        "qvlogo.ico",
        "license.txt",
        // Pictures the programs of this platform read beside them rather
        // than from their own resources: the downloader's skins, the
        // control panel's built-in picture and the tray icon.
        "qvfetcher_logo.gif",
        "qvfetcher_signin_alert.gif",
        "skin_computer.gif",
        "skin_langmenu.gif",
        "skin_progressBar.gif",
        "qvpanel_builtin_picture.gif",
        "qvnotify_icon110.png",
    };
    return files;
}

// The suffix follows the whole path, so the set-aside copy stays in the same folder:
// "x64\qvscanner64.exe" becomes "x64\qvscanner64.exe.aside".
std::string Installer_SetAsideName(const std::string& path) {
    return path + ".aside";
}

// A missing program gives true but is not noted, so Installer_PutProgramsBack later skips it. With
// attempts of zero or less, a program that is there is not moved and the result is false.
bool Installer_MoveProgramAside(const std::string& installFolder, const char* name, int attempts) {
    const std::string program = installFolder + name;
    // Only a program known to be absent needs no setting aside: for one that
    // cannot be looked at, the moves decide.
    int64_t size = 0;
    if (QvReadFileSize(program.c_str(), &size) == QvReadOutcome::kMissing) {
        return true;
    }
    QvString from(program.c_str());
    QvString to(Installer_SetAsideName(program).c_str());
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        QvBestEffort(QvFile::ForceDeleteFile(to.GetCStr()), "the move after it replaces it");
        if (QvFile::AtomicMove(&from, &to)) {
            // Noted only once the move succeeded, so the set does not name a program that still
            // stands in its place.
            std::lock_guard<std::mutex> lock(g_setAsideMutex);
            SetAsideByThisProcess().insert(program);
            return true;
        }
        if (attempt < attempts) {
            qvhost::GetClock()->SleepMilliseconds(kSetAsidePauseMillis);
        }
    }
    return false;
}

// May be called again: a program put back is no longer noted and is skipped, while one whose move
// was refused stays noted and is tried once more.
void Installer_PutProgramsBack(const std::string& installFolder,
                               const std::vector<const char*>& names,
                               std::vector<std::string>* notPutBack) {
    for (const char* name : names) {
        const std::string program = installFolder + name;
        QvString from(Installer_SetAsideName(program).c_str());
        QvString to(program.c_str());
        {
            // The lock covers only the lookup and is released before the file operations, also
            // when continue leaves the block.
            std::lock_guard<std::mutex> lock(g_setAsideMutex);
            if (SetAsideByThisProcess().count(program) == 0) {
                continue;  // not set aside by this run: whatever is there stays
            }
        }
        // A set-aside program that cannot be looked at is moved back all the
        // same (the move decides), but nothing is deleted for it.
        int64_t size = 0;
        const QvReadOutcome aside = QvReadFileSize(from.GetCStr(), &size);
        if (aside == QvReadOutcome::kMissing) {
            // This run set it aside, and its copy is gone: it is missing.
            QvLogPrintf("ERROR: the earlier program's set-aside copy is gone: %s", from.GetCStr());
            if (notPutBack != nullptr) {
                notPutBack->push_back(program);
            }
            continue;
        }
        // When the set-aside copy could not be confirmed, the file now under the program's name is
        // the only one known to exist, so it is not given up before the move has succeeded.
        if (aside == QvReadOutcome::kRead) {
            QvBestEffort(QvFile::ForceDeleteFile(program.c_str()), "the move after it replaces it");
        }
        if (QvFile::AtomicMove(&from, &to)) {
            std::lock_guard<std::mutex> lock(g_setAsideMutex);
            SetAsideByThisProcess().erase(program);
            QvLogPrintf("Put the earlier program back: %s", program.c_str());
        } else {
            QvLogPrintf("ERROR: could not put the earlier program back: %s", program.c_str());
            if (notPutBack != nullptr) {
                notPutBack->push_back(program);
            }
        }
    }
}

// Only builds the list and touches no disk, which lets Installer_InstalledFileNames call it with
// empty folders. The destinations must stay distinct, because Installer_CopyAll keeps one
// set-aside copy for each name.
std::vector<Installer_Copy> Installer_CopyPlan(const std::string& installFilesFolder,
                                               const std::string& installFolder) {
    const std::string& files = installFilesFolder;
    const std::string& install = installFolder;
    std::vector<Installer_Copy> plan;
    // Both first and last are included. The longest name, such as "x64\qvupl64_thread19.exe", has
    // 24 characters and fits the buffer of 40.
    auto workers = [&](const std::string& source, const char* pattern, int first, int last,
                       const char* failureText) {
        for (int worker = first; worker <= last; ++worker) {
            char name[40];
            snprintf(name, sizeof name, pattern, worker);
            plan.push_back({source, install + name, failureText});
        }
    };
    for (const char* name : Installer_FilesToInstall()) {
        plan.push_back({files + name, install + name, "ERROR: could not copy file to dst dir: "});
        // Compared as a std::string because comparing the two char pointers would compare
        // addresses, not text.
        if (std::string(name) == "qvuplink.exe") {
            workers(files + name, "qvupl_thread%02d.exe", 0, kEngineWorkers - 1,
                    "ERROR: could not copy thread_file to dst dir: ");
        }
    }
    // The 64-bit programs.
    const char* x64Failure = "ERROR: could not copy file to dst dir_x64: ";
    plan.push_back({files + "msvcr100_x64.dll", install + "x64\\msvcr100.dll", x64Failure});
    plan.push_back({files + "qvuplink64.exe", install + "x64\\qvuplink64.exe", x64Failure});
    workers(files + "qvuplink64.exe", "x64\\qvupl64_thread%02d.exe", 0, kEngineWorkers - 1,
            "ERROR: could not copy thread_file to dst dir_x64: ");
    plan.push_back({files + "qvscanner64.exe", install + "x64\\qvscanner64.exe", x64Failure});
    // The extra workers, made from the installed engines.
    workers(install + "qvuplink.exe", "qvupl_thread%02d.exe", kEngineWorkers, kAllWorkers - 1,
            "ERROR: could not copy thread_file to dst dir_EXTRA_E: ");
    // The source is the destination of an earlier entry, so this must come after the 64-bit
    // engine's own copy. Run sooner, it would find no engine and be passed over, or pick up the
    // earlier installation's. The range 10 to 19 continues the 0 to 9 above.
    workers(install + "x64\\qvuplink64.exe", "x64\\qvupl64_thread%02d.exe", kEngineWorkers,
            kAllWorkers - 1, "ERROR: could not copy thread_file to dst dir_x64_EXTRA_C: ");
    return plan;
}

std::vector<std::string> Installer_InstalledFileNames() {
    std::vector<std::string> names;
    // With both folders empty, each destination is just the name relative to the install folder,
    // such as "x64\msvcr100.dll".
    for (const Installer_Copy& copy : Installer_CopyPlan("", "")) {
        names.push_back(copy.destination);
    }
    return names;
}

// Works in two passes: the whole plan is tried even after a failure, so that failed lists every
// problem of the run, and only then is everything undone. Both lists are appended to, not cleared.
bool Installer_CopyAll(const std::vector<Installer_Copy>& plan, std::vector<std::string>* failed,
                       std::vector<std::string>* notPutBack) {
    // What the copy wrote, in order, and whether an earlier file of that
    // name was set aside for it; and the folders it made.
    struct Written {
        std::string destination;
        // False also for a program that Installer_MoveProgramAside moved away before the copy. The
        // undo then only deletes the new file, and the caller must still call
        // Installer_PutProgramsBack.
        bool earlier;
    };
    std::vector<Written> written;
    std::vector<std::string> madeFolders;
    bool allCopied = true;
    // Records a failure without ending the loop; allCopied stays false from then on and triggers
    // the undo. The path given may be a source or a folder, and a folder that cannot be made is
    // listed once for each copy that needed it.
    auto fail = [&](const char* text, const std::string& destination) {
        QvLogPrintf("%s%s", text, destination.c_str());
        allCopied = false;
        if (failed != nullptr) {
            failed->push_back(destination);
        }
    };
    for (const Installer_Copy& copy : plan) {
        const std::string& destination = copy.destination;
        int64_t sourceSize = 0;
        const QvReadOutcome source = QvReadFileSize(copy.source.c_str(), &sourceSize);
        // Not a failure, and decided before anything is set aside, so an earlier file of that name
        // stays as it is.
        if (source == QvReadOutcome::kMissing) {
            QvLogPrintf("Not in the install files, not installed: %s", copy.source.c_str());
            continue;
        }
        if (source == QvReadOutcome::kUnreadable) {
            fail("ERROR: could not look at the install file, not installed: ", copy.source);
            continue;
        }
        // For "x64\qvscanner64.exe" the folder is "x64"; a destination without a backslash gives
        // an empty folder, and the folder check is skipped.
        const size_t slash = destination.find_last_of('\\');
        const std::string folder = slash == std::string::npos ? "" : destination.substr(0, slash);
        if (!folder.empty() && !QvFile::IsDirectory(folder.c_str())) {
            if (!QvFile::MakeSureDirectoryExists_DefaultSecurity(folder.c_str()) ||
                !QvFile::IsDirectory(folder.c_str())) {
                fail("ERROR: stopping install, could not create dir: ", folder);
                continue;
            }
            // Only folders that were not there before are noted, so the undo leaves the earlier
            // installation's own folders alone.
            madeFolders.push_back(folder);
        }
        // A folder in the way is not the earlier file: it stays, and the
        // copy fails; so does a destination that cannot be looked at (an
        // earlier file there would be neither set aside nor put back).
        QvFileInfo facts;
        const QvReadOutcome looked = QvReadFacts(destination.c_str(), &facts);
        if (looked == QvReadOutcome::kUnreadable ||
            (looked == QvReadOutcome::kRead && facts.isDirectory)) {
            fail(copy.failureText, destination);
            continue;
        }
        // The earlier file goes aside first, so that a failed installation
        // can put it back whole.
        const bool earlier = looked == QvReadOutcome::kRead;
        if (earlier) {
            QvString from(destination.c_str());
            QvString to(Installer_SetAsideName(destination).c_str());
            // This deletes whatever set-aside copy exists. One made by Installer_MoveProgramAside
            // survives because its program is then missing and this branch is not entered. A plan
            // naming a destination twice would lose the earlier file here: the second round
            // deletes it and sets the new file aside instead.
            QvBestEffort(QvFile::ForceDeleteFile(to.GetCStr()), "the move after it replaces it");
            // Leaves before the entry is added to written; otherwise the undo would delete the
            // earlier file, which still stands in its place.
            if (!QvFile::AtomicMove(&from, &to)) {
                fail("ERROR: could not set aside before copying: ", destination);
                continue;
            }
        }
        // Added before the copy is tried, so that a file cut short by a full disk is also deleted
        // and its earlier version restored.
        written.push_back({destination, earlier});
        if (!Copy(copy.source, destination)) {
            fail(copy.failureText, destination);
        }
    }
    if (allCopied) {
        return true;
    }
    // Half a new suite beside the earlier one does not run: every file the
    // copy wrote goes, and the earlier one of its name comes back.
    for (auto it = written.rbegin(); it != written.rend(); ++it) {
        const std::string& destination = it->destination;
        // For a name with no earlier file this deletion is the whole undo. Its failure is not
        // reported; where an earlier file exists, the result of the move below decides.
        QvBestEffort(QvFile::ForceDeleteFile(destination.c_str()), "the move back replaces it");
        if (!it->earlier) {
            continue;
        }
        QvString from(Installer_SetAsideName(destination).c_str());
        QvString to(destination.c_str());
        if (QvFile::AtomicMove(&from, &to)) {
            QvLogPrintf("Put the earlier file back: %s", destination.c_str());
        } else {
            QvLogPrintf("ERROR: could not put the earlier file back: %s", destination.c_str());
            if (notPutBack != nullptr) {
                notPutBack->push_back(destination);
            }
        }
    }
    // Runs after the files are deleted, since a folder must be empty to be removed, and takes the
    // last folder made first.
    for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
        QvBestEffort(QvFile::RemoveDirectory(it->c_str()), "clean-up; what stays only takes space");
    }
    return false;
}

bool Installer_CopyFilesToInstall(const std::string& installFilesFolder,
                                  const std::string& installFolder,
                                  std::vector<std::string>* failed,
                                  std::vector<std::string>* notPutBack) {
    return Installer_CopyAll(Installer_CopyPlan(installFilesFolder, installFolder), failed,
                             notPutBack);
}

// Call it only when no undo is needed any more, as the earlier files are gone afterwards. The list
// programs should hold every program moved aside: the plan's names are deleted but not taken out
// of the process's set, so one left out would later be reported by Installer_PutProgramsBack as
// missing.
void Installer_DeleteSetAsideFiles(const std::string& installFolder,
                                   const std::vector<const char*>& programs) {
    for (const std::string& name : Installer_InstalledFileNames()) {
        QvBestEffort(QvFile::ForceDeleteFile(Installer_SetAsideName(installFolder + name).c_str()),
                     "clean-up of set-aside copies");
    }
    for (const char* name : programs) {
        QvBestEffort(QvFile::ForceDeleteFile(Installer_SetAsideName(installFolder + name).c_str()),
                     "clean-up of set-aside copies");
        std::lock_guard<std::mutex> lock(g_setAsideMutex);
        SetAsideByThisProcess().erase(installFolder + name);
    }
}

// The set lives as long as the process, so tests sharing one process would otherwise see each
// other's programs.
void Installer_ForgetSetAsideProgramsForTesting() {
    std::lock_guard<std::mutex> lock(g_setAsideMutex);
    SetAsideByThisProcess().clear();
}

// The quotes keep a path with spaces, as under "C:\Program Files\", in one piece; option is
// appended unquoted, so it may hold several arguments, and must not be null. True means only that
// output came back: no exit code is looked at. A null logText silences success, while a failure is
// logged regardless.
bool Installer_RunAndLog(const std::string& program, const char* option, bool captureStandardError,
                         const char* logText, const char* failureText) {
    QvString command(("\"" + program + "\" " + option).c_str());
    std::unique_ptr<QvString> output(
        QvSystem::RunCommand(&command, captureStandardError, kCommandSeconds));
    if (output == nullptr) {
        QvLogPrintf("%s%s", failureText, command.GetCStr());
        return false;
    }
    if (logText != nullptr) {
        QvLogPrintf("%s%s\nRESULT->%s", logText, command.GetCStr(), output->GetCStr());
    }
    return true;
}

// Writes a single byte without a line end. A failure is only logged, so the caller cannot tell
// that the request was not placed.
void Installer_WriteFlag(const std::string& path) {
    if (!QvFile::WriteFileToDisk(path.c_str(), "1", 1)) {
        QvLogPrintf("ERROR: could not write the flag file: %s", path.c_str());
    }
}

void Installer_KillLeftoverEngines() {
    for (const char* name :
         {"qvscanner.exe", "qvscanner64.exe", "qvuplink.exe", "qvuplink64.exe"}) {
        QvInstallerSystem::QvKillProcessRetry(name);
    }
    // The names must match those Installer_CopyPlan gives the workers, but without the "x64\"
    // folder, since processes are looked up by file name. Both engines use the same numbers, so
    // each round ends two names, 00 to 19.
    for (int worker = 0; worker < kAllWorkers; ++worker) {
        char name[32];
        snprintf(name, sizeof name, "qvupl_thread%02d.exe", worker);
        QvInstallerSystem::QvKillProcessRetry(name);
        snprintf(name, sizeof name, "qvupl64_thread%02d.exe", worker);
        QvInstallerSystem::QvKillProcessRetry(name);
    }
}
