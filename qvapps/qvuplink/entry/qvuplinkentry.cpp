/*
 * Starts the upload engine's process and hands the run to one handler. QvUplinkMain prepares the
 * HTTP library, derives the program's path and identity, opens the log, sets up the global state,
 * and copies the arguments into a QvUplinkRun. QvDispatch then takes that run through a fixed
 * order of gates: usage, self-destruction, an interrupted inheritance, table lookup and argument
 * count. The handler's result goes back up as the process's exit code. The order matters: the log
 * folder is set before the first log line, and the global state before a handler can use it.
 */
#include "entry/qvuplinkentry.h"

#include <curl/curl.h>

#include <string>

#include "donefiles/qvselfheal.h"
#include "entry/qvoptiontable.h"
#include "files/qvfile.h"
#include "hostsync/qvhostsyncfiles.h"
#include "hostsync/qvsynchostinfo.h"
#include "inherit/qvinherit.h"
#include "log/qvlog.h"
#include "log/qvprivatelog.h"
#include "qvplatformprocess.h"
#include "qvprocessarguments.h"
#include "qvversion.h"
#include "runtime/qvuplinkglobals.h"
#include "runtime/qvuplinkrun.h"
#include "runtime/qvusage.h"
#include "state/qvreportslog.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "targets/qvuploadtargets.h"

namespace {

// One fixed text for each masked value, so the log shows neither its characters nor its length.
constexpr char kMaskedArgument[] = "xXxXxXx";

// Lowers byte by byte, so the copy has the length of the original and a position found in it is
// also valid in the original.
std::string LowerCase(const char* text) {
    std::string lower(text);
    for (char& c : lower) {
        c = QvToLowerAscii(c);
    }
    return lower;
}

// The program's path, with the current folder in front of a path
// that names no drive.
void ComposeProgramPath(const std::string& argument0, QvString* programPath) {
    programPath->Set(qvhost::ProgramPathOfArgument(argument0).c_str());
    // A colon at index 1 marks a drive, as in "C:\x.exe". A bare "qvuplink.exe" with the current
    // folder "C:\work" becomes "C:\work\qvuplink.exe".
    if (programPath->GetCharAt(1) != ':') {
        QvString current;
        QvFile::GetCurrentDir(&current);
        // A drive's root, "C:\", ends with the backslash already; a second one would get into the
        // path.
        if (!current.EndsWith("\\")) {
            current.AppendChar('\\');
        }
        programPath->Insert(0, &current);
    }
}

void RefreshHostInfoAndTargets(int32_t workerCount, QvLockHandle* lock) {
    // The exchange needs a place for this answer, but it is dropped here: the self-heal does not
    // learn of it.
    bool goToSleep = false;
    DoHttpPostSyncHostInfoGetMany_qv_cvt_Back(
        workerCount, &global_qv_cvt, &global_qv_upload_url, &global_fallback_qv_cvt,
        &global_fallback_qv_upload_url, lock, &goToSleep, nullptr, nullptr);
}

bool SyncHostInfoOnce(QvString* result) {
    bool stored = false;
    // The reply is looked at only after the exchange itself succeeded. Since stored starts as
    // false, an exchange that does not set it counts as failed.
    return DoHttpPostSyncHostInfo(QvString("false"), result, false, &stored) &&
           QvReplyResultIsTrue(result) && stored;
}

}  // namespace

void QvInstallSelfHealHostSync() {
    QvSelfHealHostSync sync;
    sync.refreshHostInfoAndTargets = RefreshHostInfoAndTargets;
    sync.syncHostInfo = SyncHostInfoOnce;
    SetSelfHealHostSync(sync);
}

void QvComposeIdentity(const QvString* programPath, bool is64BitBuild, QvString* identity) {
    const std::string path = programPath->GetCStr();
    const std::string lower = LowerCase(path.c_str());
    // The last marker counts: in "C:\a_thread\qvupl_thread07.exe" the rest begins at the file's
    // own "thread07", not in the folder's name.
    const size_t worker = lower.rfind("_thread");
    if (worker == std::string::npos) {
        identity->Set(is64BitBuild ? "qvuplink64" : "qvuplink");
        return;
    }
    const bool download = lower.find("down") != std::string::npos;
    identity->Set(download ? (is64BitBuild ? "qvfetch64_" : "qvfetch_")
                           : (is64BitBuild ? "qvupl64_" : "qvupl_"));
    // Cut from the path as given, not from the lowered copy, so its case is kept. The "_" is
    // skipped because the prefix ends with one: "qvupl_" and "thread07.exe" give "qvupl_thread07".
    std::string rest = path.substr(worker + 1);
    if (rest.size() >= 4 && rest.compare(rest.size() - 4, 4, ".exe") == 0) {
        rest.resize(rest.size() - 4);
    }
    identity->Append(rest.c_str());
}

void QvComposeCallLine(const QvUplinkRun& run, unsigned processId, long long memoryMBytes,
                       QvString* line) {
    line->Set(&run.identity);
    line->Append("_processid=");
    line->AppendUInt(processId);
    line->Append(", my_");
    line->Append(&run.identity);
    line->Append("_version=");
    line->Append(kQvClientVersion);
    line->Append(", numMBytesStartMemSize=");
    line->AppendInt64(memoryMBytes);
    line->Append(", called with args: ");
    // With no arguments the loop below does not run and option stays unused. Positions count from
    // 1 and the list from 0, so "arg1=" is GetAt(0), the option itself.
    const QvString* option = run.args.GetAt(0);
    for (int position = 1; position <= run.args.GetCount(); ++position) {
        line->AppendFormat("arg%d=", position);
        // The option and the position decide, not the content. An option that takes a new secret
        // must be known to QvCallLineArgumentIsMasked, or the value is logged as it stands.
        line->Append(QvCallLineArgumentIsMasked(option, position)
                         ? kMaskedArgument
                         : run.args.GetAt(position - 1)->GetCStr());
        line->AppendChar(' ');
    }
}

int QvDispatch(QvUplinkRun& run) {
    // A prefix test: an option beginning "-h" ends here, so a table row with such a name could not
    // be reached.
    if (run.args.GetCount() == 0 || run.args.GetAt(0)->StartsWith("-h")) {
        return QvUsageExit(run.console);
    }
    global_MAX_NUM_BYTES_ALLOWED_IN_A_QV_DONE_FILE_64 =
        QvDoneFileSizeCapForBuild(QvSystem::Is64BitBuild());
    if (QvUiUtil::SelfDestructFlagIsSet()) {
        QvLog("QVUPLINK - Self Destructing, then exiting");
        QvUiUtil::PerformSelfDestruction();
        return 1;
    }

    // An inheritance whose swap-in job ended in the middle leaves part of
    // another computer's state files among this one's: every command finds
    // one whole set, and none runs while another program still puts it
    // right.
    QvString swapBusy;
    if (!QvFinishOrUndoInterruptedInheritSwap(&swapBusy)) {
        QvLog(&swapBusy);
        run.console.Err("%s\n", swapBusy.GetCStr());
        return 1;
    }

    run.option.Set(run.args.GetAt(0));
    // The step gets run.option by pointer and runs before the lookup, so a change it makes decides
    // which row is found. Without a step the option is looked up as given.
    if (kQvHealRequestStep != nullptr &&
        (run.option.Equals("-updatebackupstats") || run.option.Equals("-completesync"))) {
        kQvHealRequestStep(&run.option);
    }
    const QvOptionName* name = nullptr;
    const QvOptionRow* row = QvFindOptionRow(&run.option, &name);
    // A row that has no handler is answered like an option that is not in the table.
    if (row == nullptr || row->handler == nullptr) {
        return QvUnknownOptionAnswer(run);
    }
    // Set before the count is checked, because the too-few answer takes its style and examples
    // from run.row.
    run.row = row;
    if (row->tooFew != QvTooFewStyle::Handler &&
        run.ArgumentCount() < QvLeastArguments(QvArgumentDescription(*row, *name))) {
        return QvTooFewArgumentsAnswer(run);
    }
    return row->handler(run);
}

int QvUplinkMain(const std::vector<std::string>& arguments, QvConsole& console) {
    // Keep other processes out of this one.
    QvSystem::DenyAllAccessToThisProcess();
    // Sockets need no start-up on the host.
    // The HTTP library.
    if (curl_global_init(CURL_GLOBAL_SSL) != CURLE_OK) {
        console.Err("ERROR: curl_global_init failed\n");
        return 1;
    }

    // Who this program is.
    QvUplinkRun run(console);
    // An empty list gives an empty path instead of reading an element that is not there.
    ComposeProgramPath(arguments.empty() ? std::string() : arguments[0], &run.programPath);
    QvComposeIdentity(&run.programPath, QvSystem::Is64BitBuild(), &run.identity);

    // The log.
    QvString logFolder;
    QvFile::GetQvDataDir(&logFolder);
    logFolder.Append("qvlogs\\qvuplink");
    SetPrivateLogDirectory(logFolder.GetCStr());
    QvLog(" ");
    QvLogWithLevel(0, __FILE__, __LINE__, __PRETTY_FUNCTION__, "starting %s",
                   run.identity.GetCStr());

    // The two report logs, kept for the life of the process; the shared
    //    state paths (the stop flag, the last host-information reply among
    //    them); the upload slots; the self-heal's host exchanges.
    global_reportsEventLog = new QvReportsLog("qvreports_eventlog");
    global_reportsLastFilesTransmittedLog = new QvReportsLog("qvreports_lastfilestransmitted");
    QvUiUtil::InitGlobalStatePaths();
    QvClearUploadSlotTargets();
    QvInstallSelfHealHostSync();

    // How the engine was called.
    for (size_t i = 1; i < arguments.size(); ++i) {
        run.args.AddCopy(arguments[i].c_str());
    }
    QvString callLine;
    QvComposeCallLine(run, QvPlatformCurrentProcessId(), QvSystem::GetProcessPagefileMegabytes(),
                      &callLine);
    QvLog(&callLine);

    // 8 to 13.
    int exitCode = QvDispatch(run);
    // Pairs with curl_global_init and has to follow the handler, which may still be using the
    // library until it returns.
    curl_global_cleanup();
    return exitCode;
}
