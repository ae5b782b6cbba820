/*
 * Installs the suite over an earlier one without asking the user, and gives the earlier one back
 * when that fails. Installer_SilentlyInstallAllFiles stops the running programs, moves them aside,
 * copies the new files, starts the service and control panel, and lifts the backup pause last. A
 * failure after the stopping began goes through GiveTheEarlierSuiteBack, which undoes those steps
 * and records what it could not undo in function-local statics. Installer_FailedInstallMessage and
 * Installer_ReopenRestoreClientAfterFailedInstall read these afterwards, so they belong after the
 * failed installation and before the next one, which clears the records.
 */
#include "install/qvinstallerinstall.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "helpers/qvinstallersystem.h"
#include "identity/qvinstalleridentity.h"
#include "install/qvinstallerentries.h"
#include "install/qvinstallerpause.h"
#include "install/qvinstallerprograms.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "qvprocessid.h"
#include "qvversion.h"
#include "settings/qvinfomanager.h"
#include "state/qvreportslog.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "texts/qvinstallertexts.h"

namespace {

constexpr int kEarlierLogsLimit = 35;
// Together with kPauseMillis this bounds the wait for the settings file: 120 rounds of 500 ms are
// 60 seconds.
constexpr int kSettingsWaitRounds = 120;
constexpr int kPauseMillis = 500;

// The programs the installation sets aside and, after a failure, puts back.
const std::vector<const char*> kSetAsidePrograms = {"qvpanel.exe", "qvwarden.exe", "qvsetup.exe",
                                                    "qvuplink.exe", "qvscanner.exe"};

// An empty folder stays empty, since a lone backslash would turn it into the root. "C:\Temp"
// becomes "C:\Temp\", and a folder ending in either kind of slash is left as it is.
std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') {
        folder += '\\';
    }
    return folder;
}

// Keeps the logs written next to the unpacked files by copying them below the install folder. It
// is a best effort: a file that cannot be read or written is logged and the next one is tried.
void CopyEarlierLogs(const std::string& filesFolder, const std::string& installFolder) {
    const std::string from = filesFolder + "install_log";
    const std::string to = installFolder + "install_log\\tmpdir_log\\";
    QvBestEffort(QvFile::MakeSureDirectoryExists_DefaultSecurity(to.c_str()),
                 "a write into it says when it is missing");
    QvStringVector names;
    if (!QvFile::GetListOfFilesInDir(from.c_str(), &names) || names.GetCount() == 0) {
        QvLogPrintf("FAILED to find ANY tmpdir log files from dir: %s", from.c_str());
        return;
    }
    // The limit counts the entries looked at, including those that could not be copied.
    for (int32_t i = 0; i < names.GetCount() && i < kEarlierLogsLimit; ++i) {
        std::string name = names.GetAt(i)->GetCStr();
        const size_t slash = name.find_last_of("\\/");
        // An entry may be a bare name or a path. "a.log" is read from the log folder, while
        // "C:\Temp\a.log" is read as given and only its last part, "a.log", names the copy.
        const std::string source = slash == std::string::npos ? from + "\\" + name : name;
        name = slash == std::string::npos ? name : name.substr(slash + 1);
        QvString contents;
        // An empty log is treated like an unreadable one and not copied.
        if (!QvFile::ReadFileIntoQvString(source.c_str(), &contents) || contents.IsEmpty()) {
            QvLogPrintf("FAILED to read tmpdir log file from: %s", source.c_str());
            continue;
        }
        const bool copied = WriteFileToDisk_DefaultSecurity_LockFolderForAdmin(
            (to + name).c_str(), contents.GetCStr(), contents.GetLength());
        QvLogPrintf("%s%s, into: %s",
                    copied ? "Successfully copied tmpdir log file from: "
                           : "FAILED to copy tmpdir log file from: ",
                    source.c_str(), (to + name).c_str());
    }
}

// The files of the earlier suite that the last failed installation could
// not put back (by path): the earlier suite is not whole then.
std::vector<std::string>& NotPutBack() {
    // Static, so that the list outlives the installation and Installer_FailedInstallMessage can
    // name the files. It is filled by the copying and by each putting back, and cleared when an
    // installation starts.
    static std::vector<std::string> paths;
    return paths;
}

// Sets the program aside; on failure logs it and puts back what was set
// aside before.
bool SetAside(const std::string& installFolder, const char* name, int attempts,
              const char* failureText) {
    if (Installer_MoveProgramAside(installFolder, name, attempts)) {
        return true;
    }
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    QvLogPrintf("ERROR: hguid=%s%s%s", hguid.GetCStr(), failureText,
                (installFolder + name).c_str());
    QvLog("Leaving DoInstallFromDirectory");
    // The programs go back at once. The caller then returns through fail(), which puts back again
    // and also restarts what was stopped.
    Installer_PutProgramsBack(installFolder, kSetAsidePrograms, &NotPutBack());
    return false;
}

// What the installation stopped of the earlier suite, so that a failed
// installation starts it again.
struct StoppedPrograms {
    bool serviceStopped = false;  // the earlier service was asked to stop
    bool panelOrTray = false;     // the control panel or the tray program was open
    bool restoreClient = false;   // the restore client was open
};

// What of the earlier suite stays stopped after the last failed
// installation, one sentence each in the installer's language.
std::vector<std::string>& StillStopped() {
    // Kept beyond the installation for the failure message, and cleared at the start of the next
    // one.
    static std::vector<std::string> sentences;
    return sentences;
}

// The restore client's own window would open over the installer's message
// about the failure and take the keyboard: the installer window starts it
// again only after its message (Installer_ReopenRestoreClientAfterFailedInstall).
struct LaterReopen {
    // Set by the caller before the installation and kept across installations; an installation
    // resets only pending.
    bool deferred = false;  // the installation leaves the reopening to its caller
    // The two folders below are filled in together with this flag and mean something only while it
    // is set.
    bool pending = false;   // a failed installation stopped the restore client
    std::string install;    // the install folder, with its separator
    std::string files;      // the install-files folder, for the texts
};

LaterReopen& RestoreClientReopen() {
    static LaterReopen reopen;
    return reopen;
}

// Fetches a text and puts the argument in place of the first placeholder. A text without one is
// returned unchanged, and an empty argument simply removes it.
std::string InstallerText(const std::string& files, const char* key, const std::string& argument) {
    QvString text;
    Installer_GetUtf8InterfaceText(files.c_str(), key, &text);
    std::string sentence = text.GetCStr();
    const std::string placeholder = "%OPTIONAL_ARG%";
    const size_t at = sentence.find(placeholder);
    if (at != std::string::npos) {
        sentence.replace(at, placeholder.size(), argument);
    }
    return sentence;
}

// "YYYY-MM-DD hh:mm" of a "YYYYMMDDhhmmss" text; the text itself when it
// has another form.
std::string ReadableLocalTime(const std::string& digits) {
    // Anything but exactly 14 digits is shown unchanged, so the fixed positions used below always
    // exist. The last two digits, the seconds, are dropped.
    if (digits.size() != 14 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return digits;
    }
    return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2) + " " +
           digits.substr(8, 2) + ":" + digits.substr(10, 2);
}

// After a failed installation: puts the earlier programs back and starts
// again what the installation stopped, lifts its pause and its stop
// requests, so that the earlier suite runs as before. What cannot be started
// again, or a pause that cannot be lifted, is logged and kept for the
// failure message with the time it lasts until.
void GiveTheEarlierSuiteBack(const std::string& files, const std::string& install,
                             const std::string& data, const StoppedPrograms& stopped) {
    std::vector<std::string>& still = StillStopped();
    // Comes first, because the service and the programs started further down run from the install
    // folder and have to be back there by then.
    Installer_PutProgramsBack(install, kSetAsidePrograms, &NotPutBack());
    const std::string scannerStop = data + "qvscanners\\qvscanner_stop_run.txt";
    const std::string engineStop = data + "qvuplink_stop_flag.txt";
    const std::string panelQuit = data + "flag_quit_qvpanel.txt";
    QvBestEffort(QvFile::ForceDeleteFile(panelQuit.c_str()),
                 "a consumed flag; a leftover is only taken again");
    QvBestEffort(QvFile::ForceDeleteFile(scannerStop.c_str()),
                 "a consumed flag; a leftover is only taken again");
    Installer_EndInstallerPause();
    // Unlike the flags above, the result matters here: while this request remains, backups do not
    // run, and the user has to be told.
    const bool engineMayRun = QvFile::ForceDeleteFile(engineStop.c_str());
    const std::string pause = data + "pauseinfo.xml";
    QvString reason;
    QvString until;
    // Whether the pause was lifted is judged by the file itself. It still holds when the reason is
    // "installer" and an end time is present; a pause with another reason, such as the user's own,
    // is not reported.
    if (QvFile::GetUniqueStrAttrFromXmlFile(pause.c_str(), "pauseuntil_reason", &reason) &&
        strcmp(reason.GetCStr(), "installer") == 0 &&
        QvFile::GetUniqueStrAttrFromXmlFile(pause.c_str(), "pauseuntil_localtime_datestr",
                                            &until)) {
        QvLogPrintf(
            "ERROR: the installer's pause could not be lifted, backups stay paused until %s",
            until.GetCStr());
        still.push_back(InstallerText(files, "install_failed_paused_until",
                                      ReadableLocalTime(until.GetCStr())));
    } else if (!engineMayRun) {
        QvLogPrintf("ERROR: the stop request could not be deleted, backups stay stopped: %s",
                    engineStop.c_str());
        still.push_back(InstallerText(files, "install_failed_backups_stopped", ""));
    }
    // Three outcomes: the program is missing, it is there but does not start, or it runs again.
    // The first two each give their own sentence, and only the last adds nothing.
    if (stopped.serviceStopped) {
        const std::string warden = install + "qvwarden.exe";
        if (!QvFile::FileExists(warden.c_str())) {
            QvLogPrintf(
                "ERROR: the earlier service program is not back, the service stays stopped: %s",
                warden.c_str());
            still.push_back(InstallerText(files, "install_failed_service_missing", ""));
        } else if (!Installer_RunAndLog(
                       warden, "-start_service", true,
                       "Started the earlier qvwarden service again, QvSystem::RunCommand: ",
                       "ERROR: QvSystem::RunCommand startQvwarden failed for: ")) {
            still.push_back(InstallerText(files, "install_failed_service_stopped", ""));
        }
    }
    // One row for each program that may have been open. The option carries its own leading space
    // because it is appended right after the closing quote, giving "...\qvpanel.exe" -quiet.
    struct Reopen {
        bool wanted;
        const char* program;
        const char* option;
        const char* stillKey;
    } reopen[] = {
        {stopped.panelOrTray, "qvpanel.exe", " -quiet", "install_failed_panel_closed"},
        {stopped.restoreClient, "qvrecover.exe", "", "install_failed_restore_closed"},
    };
    for (const Reopen& program : reopen) {
        if (!program.wanted) {
            continue;
        }
        // The comparison goes through std::string so that the characters are compared and not the
        // pointers. The folders are stored because the later call gets neither of them as an
        // argument.
        if (program.stillKey == std::string("install_failed_restore_closed") && RestoreClientReopen().deferred) {
            RestoreClientReopen().pending = true;
            RestoreClientReopen().install = install;
            RestoreClientReopen().files = files;
            QvLog("The earlier restore client is started again after the failure is told");
            continue;
        }
        QvString command(("\"" + install + program.program + "\"" + program.option).c_str());
        // The existence check comes first, so a missing program is not run; it ends in the same
        // sentence as a failed start.
        if (QvFile::FileExists((install + program.program).c_str()) &&
            QvSystem::RunCommandAsync(&command)) {
            QvLogPrintf("Started the earlier program again: %s", command.GetCStr());
        } else {
            QvLogPrintf("ERROR: could not start the earlier program again: %s", command.GetCStr());
            still.push_back(InstallerText(files, program.stillKey, ""));
        }
    }
}

}  // namespace

// Joins the recorded sentences with single spaces. The result is empty when nothing was recorded,
// which Installer_FailedInstallMessage uses to leave the paragraph out.
std::string Installer_WhatStaysStoppedAfterFailedInstall() {
    std::string text;
    for (const std::string& sentence : StillStopped()) {
        text += (text.empty() ? "" : " ") + sentence;
    }
    return text;
}

// Has to be called before the installation, as the choice is read while a failure is being
// handled. It stays in force until it is called again.
void Installer_LeaveRestoreClientReopenToCaller(bool leave) { RestoreClientReopen().deferred = leave; }

// Returns true also when there is nothing to reopen. On a failed start it returns false and, if
// stillClosed is not null, puts the sentence for the user there; otherwise stillClosed is left
// untouched.
bool Installer_ReopenRestoreClientAfterFailedInstall(std::string* stillClosed) {
    LaterReopen& later = RestoreClientReopen();
    if (!later.pending) {
        return true;
    }
    // Cleared before the attempt, so the start is tried once for each failed installation, whether
    // or not it succeeds.
    later.pending = false;
    const std::string program = later.install + "qvrecover.exe";
    QvString command(("\"" + program + "\"").c_str());
    // A program that is not there does not start either.
    if (QvSystem::RunCommandAsync(&command)) {
        QvLogPrintf("Started the earlier program again: %s", command.GetCStr());
        return true;
    }
    QvLogPrintf("ERROR: could not start the earlier program again: %s", command.GetCStr());
    if (stillClosed != nullptr) {
        *stillClosed = InstallerText(later.files, "install_failed_restore_closed", "");
    }
    return false;
}

std::string Installer_FailedInstallMessage() {
    const char* files = Installer_GetInstallFilesFolder();
    std::string message;
    // The list decides between two messages: the plain one when every program went back, or one
    // that names the missing files, separated by commas.
    if (NotPutBack().empty()) {
        QvString base;
        Installer_GetUtf8InterfaceText(files, "install_failed_err", &base);
        message = base.GetCStr();
    } else {
        // Never "kept as it was": name what is missing of it.
        std::string names;
        for (const std::string& path : NotPutBack()) {
            names += (names.empty() ? "" : ", ") + path;
        }
        message = InstallerText(files != nullptr ? files : "", "install_failed_not_put_back_err",
                                names);
    }
    const std::string still = Installer_WhatStaysStoppedAfterFailedInstall();
    if (!still.empty()) {
        message += "\n\n" + still;
    }
    return message;
}

// Makes the extra engine copies again from the engines already installed, without a folder of
// unpacked files. Returns false when any copy failed.
bool Installer_CopyExtraUploadThreadExecutables() {
    QvString installDir;
    QvFile::GetInstallDir(&installDir);
    const std::string install = installDir.GetCStr();
    std::vector<Installer_Copy> extra;
    // The plan is made with an empty files folder, so that the sources beginning with the install
    // folder are the ones copied from installed programs. rfind with position 0 can match only at
    // the start, which makes it a prefix test.
    for (const Installer_Copy& copy : Installer_CopyPlan("", install)) {
        // The copies made from the installed engines.
        if (copy.source.rfind(install, 0) == 0) {
            extra.push_back(copy);
        }
    }
    std::vector<std::string> failed;
    if (!Installer_CopyAll(extra, &failed)) {
        QvLogPrintf("ERROR: %zu extra workers could not be made, the earlier ones are back",
                    failed.size());
        return false;
    }
    // The set-aside copies are deleted only after all copies succeeded, since they are what a
    // failed run goes back to.
    for (const Installer_Copy& copy : extra) {
        QvBestEffort(QvFile::ForceDeleteFile(Installer_SetAsideName(copy.destination).c_str()),
                     "clean-up of set-aside copies");
    }
    return true;
}

// Returns false when the install file is missing or when programs could not be set aside or
// copied. Once the files are in place, later problems with the service, login or start entry are
// logged and the result is still true.
bool Installer_SilentlyInstallAllFiles(const char* installFilesFolder, const char* email,
                                       bool msi) {
    const std::string files =
        WithSeparator(installFilesFolder != nullptr ? installFilesFolder : "");
    QvString installDir;
    QvFile::GetInstallDir(&installDir);
    const std::string install = installDir.GetCStr();
    // Drops the last character, the separator that the other paths here count on.
    const std::string q = install.substr(0, install.size() - 1);
    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    const std::string data = dataDir.GetCStr();
    QvLogPrintf("Entering Installer_SilentlyInstallAllFiles with install into dir: %s",
                install.c_str());
    // Forgets what an earlier attempt left behind, or its failures would show up in this one's
    // message.
    StillStopped().clear();
    NotPutBack().clear();
    RestoreClientReopen().pending = false;

    // Nothing has been stopped yet, so a plain return is enough and fail() is not needed.
    if (!Installer_MakeSureQvInstallXmlFileExistsInInstallDir(files.c_str())) {
        QvLog(
            "FATAL ERROR: inside QvUiUtil::Installer_SilentlyInstallAllFiles, the "
            "QvUiUtil::Installer_MakeSureQvInstallXmlFileExistsInInstallDir returned false");
        return false;
    }
    const std::string logFolder = install + "install_log";
    QvBestEffort(QvFile::MakeSureDirectoryExists_DefaultSecurity(logFolder.c_str()),
                 "a write into it says when it is missing");
    SetLogDirectory(logFolder.c_str());
    QvLogPrintf(
        "\n\n*******\nSuccessfully unpacked into dir: %s\nNow proceeding with installation "
        "into dir: %s\nPID: %u",
        files.c_str(), install.c_str(), QvGetCurrentProcessId());
    CopyEarlierLogs(files, install);

    const std::string reports = data + "qvreports";
    const std::string scanners = data + "qvscanners";
    QvBestEffort(QvFile::MakeSureDirectoryExists(reports.c_str()),
                 "a write into it says when it is missing");
    QvBestEffort(QvFile::MakeSureDirectoryExists(scanners.c_str()),
                 "a write into it says when it is missing");
    const std::string firstInstall = reports + "\\qvstat_startinstallmillis.txt";
    int64_t firstInstallSize = 0;
    // Written only when the file is certainly missing. An existing stamp, or one that could not be
    // looked at, is kept, so a reinstallation does not overwrite the first time.
    if (QvReadFileSize(firstInstall.c_str(), &firstInstallSize) == QvReadOutcome::kMissing) {
        const QvString millis((std::to_string(GetCurrentGmtMillis()) + "\n").c_str());
        const QvString firstInstallPath(firstInstall.c_str());
        QvBestEffort(QvFile::ReplaceFileThroughTemporary(&firstInstallPath, &millis, 1, 3, 100),
                     "a stamp nobody reads back");
    }

    StoppedPrograms stopped;
    // Captures by reference, so it sees the flags of stopped as they are at the moment of failure:
    // only what was found running up to then is started again.
    auto fail = [&]() {
        GiveTheEarlierSuiteBack(files, install, data, stopped);
        return false;
    };

    // Ask every running program to stop.
    const std::string scannerStop = scanners + "\\qvscanner_stop_run.txt";
    const std::string engineStop = data + "qvuplink_stop_flag.txt";
    const std::string panelQuit = data + "flag_quit_qvpanel.txt";
    Installer_WriteFlag(scannerStop);
    ForInstaller_WriteOutPauseInfoXmlToStopQvuplink();
    Installer_WriteFlag(engineStop);

    // Looked at before the request to quit; afterwards the panel would be gone and a failed
    // installation would not reopen it.
    stopped.panelOrTray = QvInstallerSystem::IsProcessRunning("qvpanel.exe");
    // Runs the newly unpacked program, not the installed one, to ask the open panel to quit. A
    // failure here is only a warning, since the flag file written next asks for the same.
    Installer_RunAndLog(files + "qvpanel.exe", "-quitqvpanel", true,
                        "Stopped qvpanel.exe, QvSystem::RunCommand: ",
                        "WARNING: QvSystem::RunCommand qvpanel.exe -quitqvpanel failed for: ");
    Installer_WriteFlag(panelQuit);
    if (!SetAside(install, "qvpanel.exe", 61, " could not move aside qvpanel UI: ")) {
        return fail();
    }
    QvBestEffort(QvFile::ForceDeleteFile(panelQuit.c_str()),
                 "a consumed flag; a leftover is only taken again");
    // Noted before the tray program is asked to close. In the condition below the request stands
    // first, so that it is made even when the tray program is known to be running.
    const bool trayRunning = QvInstallerSystem::IsProcessRunning("qvnotify.exe");
    if (QvInstallerSystem::AskTrayProgramToClose() || trayRunning) {
        stopped.panelOrTray = true;
    }
    QvInstallerSystem::QvKillProcessRetry("qvnotify.exe");
    // Again noted before the quit request and the kill, which would both hide that the client was
    // open.
    stopped.restoreClient = QvInstallerSystem::IsProcessRunning("qvrecover.exe");
    Installer_RunAndLog(files + "qvrecover.exe", "-quit", true, nullptr,
                        "ERROR: QvSystem::RunCommand qvrecover.exe -quit failed for: ");
    QvInstallerSystem::QvKillProcessRetry("qvrecover.exe");
    QvBestEffort(QvFile::ForceDeleteFile(panelQuit.c_str()),
                 "a consumed flag; a leftover is only taken again");

    // A service program that cannot be looked at may be running: a failed
    // installation starts it again.
    int64_t wardenSize = 0;
    // Has to be read before qvwarden.exe is moved aside, as its absence afterwards would look like
    // no earlier service.
    stopped.serviceStopped =
        QvReadFileSize((install + "qvwarden.exe").c_str(), &wardenSize) != QvReadOutcome::kMissing;
    Installer_RunAndLog(files + "qvwarden.exe", "-stop_service", true,
                        "Stopped qvwarden service, QvSystem::RunCommand: ",
                        "ERROR: QvSystem::RunCommand stopQvwarden failed for: ");
    if (!SetAside(install, "qvwarden.exe", 61, " could not move aside qvwarden service: ") ||
        !SetAside(install, "qvsetup.exe", 61, " could not move aside qvsetup service: ")) {
        return fail();
    }
    // Asked a second time because the steps above may have taken long: the pause and the stop
    // request should both be in place when the wait for the engine begins.
    ForInstaller_WriteOutPauseInfoXmlToStopQvuplink();
    Installer_WriteFlag(engineStop);
    // Gets the most attempts, 240, and bypasses SetAside: the putting back is left to fail()
    // alone.
    if (!Installer_MoveProgramAside(install, "qvuplink.exe", 240)) {
        QvLogPrintf("ERROR: could not move aside qvuplink service: %sqvuplink.exe",
                    install.c_str());
        QvLog("Leaving DoInstallFromDirectory");
        return fail();
    }
    // Renewed for the same reason, after the possibly long wait for the engine, and removed once
    // the scanner program is aside so that the new scanner does not find it.
    Installer_WriteFlag(scannerStop);
    if (!SetAside(install, "qvscanner.exe", 121, " could not move aside qvscanner binary: ")) {
        return fail();
    }
    QvBestEffort(QvFile::ForceDeleteFile(scannerStop.c_str()),
                 "a consumed flag; a leftover is only taken again");
    QvBestEffort(QvFile::ForceDeleteFile((scanners + "\\qvscanner_hour_lock.lck").c_str()),
                 "a stale lock is taken over by age");
    Installer_KillLeftoverEngines();

    // GiveTheEarlierSuiteBack does not touch these values and links, so they remain when a later
    // step fails.
    Installer_WriteInstallRegistryValues(install, msi);
    Installer_CreateStartMenuShortcuts(files, install);
    if (!QvFile::MakeSureDirectoryExists_DefaultSecurity(q.c_str())) {
        QvLogPrintf("ERROR: stopping install, could not create dir: %s", q.c_str());
        return fail();
    }
    // Gets the files that could not be copied, while NotPutBack() collects earlier files the copy
    // replaced but could not restore. The first is only counted in the log; the second reaches the
    // user.
    std::vector<std::string> failed;
    if (!Installer_CopyFilesToInstall(files, install, &failed, &NotPutBack())) {
        // A suite with a program missing or half-written does not run: the
        // copy took back what it wrote, and the earlier suite comes back and
        // goes on backing up.
        QvLogPrintf("ERROR: %zu files could not be installed, putting the earlier programs back",
                    failed.size());
        return fail();
    }
    // From here on no step returns through fail(). The service has to be registered before it can
    // be started.
    Installer_RunAndLog(install + "qvwarden.exe", "-make_into_service", true,
                        "Registered qvwarden service, QvSystem::RunCommand: ",
                        "ERROR: QvSystem::RunCommand regServ failed for: ");
    Installer_RunAndLog(install + "qvwarden.exe", "-start_service", true,
                        "Started qvwarden service, QvSystem::RunCommand: ",
                        "ERROR: QvSystem::RunCommand startQvwarden failed for: ");
    const std::string settings = data + "qvinfo.xml";
    // The file is looked for before each sleep, so settings that already exist cost no time. When
    // the time is up the installation goes on without them.
    for (int round = 0; round < kSettingsWaitRounds && !QvFile::FileExists(settings.c_str());
         ++round) {
        qvhost::GetClock()->SleepMilliseconds(kPauseMillis);
    }
    // The identity writer takes the online host name from the settings read
    // here: settings that could not be read hold start values, which would
    // replace the user's host name. The login then stays as it was; the
    // engine stores it from the data centre's answer.
    const QvSettingsRead settingsRead = QvInfoManager::ReadControlPanelSettings();
    QvFile::CloneQvVolFolderOfSystemVolumeIntoDataDir_IfNeeded();
    // No login is written for null, an empty or one-character address, or the word "none".
    if (email != nullptr && strlen(email) > 1 && strcmp(email, "none") != 0) {
        QvString login(email);
        if (settingsRead == QvSettingsRead::kUnreadable) {
            QvLogPrintf("ERROR: could not read %s, the login was not written into it",
                        settings.c_str());
        } else if (!SaveUsernamePasswordIntoQvInfoXml(&login)) {
            QvLogPrintf("ERROR: the login could not be written into %s", settings.c_str());
        }
    }

    // Removed once more just before the panel is started below, so that no request to quit is
    // waiting for it.
    QvBestEffort(QvFile::ForceDeleteFile(panelQuit.c_str()),
                 "a consumed flag; a leftover is only taken again");
    Installer_WritePerUserStartEntry(install);
    const std::string panel = install + "qvpanel.exe";
    if (QvFile::FileExists(panel.c_str())) {
        QvString command(("\"" + panel + "\" -quiet").c_str());
        QvSystem::RunCommandAsync(&command);
    }
    // The last point where the earlier programs could be needed has passed, so their set-aside
    // files can go.
    Installer_DeleteSetAsideFiles(install, kSetAsidePrograms);
    // The merge of the exclude rules happens inside this log call, as the condition that picks the
    // text. Removing the log line would remove the merge too.
    QvLogPrintf(
        "Installer_SilentlyInstallAllFiles - after call to "
        "QvInfoManager::MakeSureAllEditableExcludeRuleBlocksAreMerged - %s",
        MakeSureAllEditableExcludeRuleBlocksAreMerged()
            ? "some_new_blocks were merged!"
            : "nothing_was_merged, all up to date already.");
    Installer_SetCompatibilityLayers(install);
    Installer_RestrictRestoreClientFolders(data);

    // Backups may run again (under the user's own pause, when there was one).
    if (!QvFile::ForceDeleteFile(engineStop.c_str())) {
        QvLogPrintf("ERROR: could not remove the engine's stop flag, backups stay stopped: %s",
                    engineStop.c_str());
    }
    // Lifted at the very end, after the stop flag, so that the pause holds through all the steps
    // above. A flag that could not be deleted is logged and does not change the result.
    Installer_EndInstallerPause();
    // Reached only by an installation that returns true, so a failed one leaves no such event.
    QvReportsLog events("qvreports_eventlog");
    QvString event((std::string("INSTALL - VERSION ") + kQvClientVersion).c_str());
    events.LogEvent(&event);
    return true;
}
