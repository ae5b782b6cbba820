/*
 * Starts the downloader and runs it in one of three modes. QvFetcherMain sets up process
 * protection, the network library and the log, in that order, then rebuilds the arguments and
 * looks at the first one. That option selects a worker that fetches one block, a local sign-in
 * answer server, or, for anything else, the window program. The two helper modes check their
 * argument count and tie their life to the program that started them before they do any work. The
 * window mode fills the global folders and interface texts before it hands over to the registered
 * dialog runner.
 */
#include "startup/qvfetcherentry.h"

#include <curl/curl.h>

#include <cstdio>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "qvfetchworkermode.h"
#include "qvknownfolders.h"
#include "qvprocess.h"
#include "qvprocessid.h"
#include "qvversion.h"
#include "startup/qvfetchercommandline.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "upload/qvzip.h"

// The built-in interface texts (made at build time by qvembedzip).
extern const unsigned char kQvFetcherUiStringsZip[];
// Belongs to the array above; the two are passed together when the texts are unzipped from memory.
extern const int32_t kQvFetcherUiStringsZipLength;

namespace {

constexpr char kThreadPullOption[] = "-threadpull";
constexpr char kSsoServerOption[] = "-ssowebserver";
constexpr char kThreadPullUsage[] =
    "EXAMPLE: -threadpull <instruction_xml_file> <instr_str> <more_instr_str>";
constexpr char kSsoServerUsage[] =
    "EXAMPLE: -ssowebserver <fileNameListingPortNum> <sso_results_filename>";
// Compared with the entry count less the short name: the option and its three values make 4, so
// entries 2 to 4 exist once the check has passed. The sign-in server needs 3 in the same way, for
// entries 2 and 3.
constexpr int kThreadPullLeastArguments = 4;  // the option included
constexpr int kSsoServerLeastArguments = 3;
constexpr int64_t kUsagePauseMillis = 3000;
constexpr char kUiStringsFile[] = "qvfetcher_ui_strings.xml";
constexpr int32_t kUiStringsReserve = 102400;
constexpr char kFallbackDownloadFolder[] = "C:\\temp\\";

// Stays null until QvSetFetcherMainDialogRunner is called, which has to happen before
// QvFetcherMain reaches the window mode; without a runner no window opens.
QvFetcherMainDialogRunner g_mainDialogRunner = nullptr;

// Too few arguments for a mode: the message and the usage line in the log
// and on standard output, a pause, exit code 1.
int NotEnoughArguments(const char* option, const char* usage, const QvFetcherOutput& output) {
    const QvString message("ERROR: not enough command line args for: %s", option);
    QvLog(&message);
    output.Out(std::string("\n") + message.GetCStr() + "\n\n");
    QvLog(usage);
    output.Out(std::string("\n") + usage + "\n\n");
    QvSleep(kUsagePauseMillis);
    return 1;
}

// Chooses the Desktop, or the fallback folder when the Desktop is unknown or is not a directory,
// and uses it for both downloads and unzipping.
void SettleDownloadFolders() {
    QvString folder(qvhost::GetKnownFolderPath(qvhost::QvKnownFolder::Desktop).c_str());
    if (folder.IsEmpty() || !QvFile::IsDirectory(&folder)) {
        folder.Set(kFallbackDownloadFolder);
        // A failure here does not stop the start; the folder is set all the same, and a later
        // write into it reports the problem.
        QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                     "a write into it says when it is missing");
    }
    // Removing and then adding the separator leaves one at the end whether or not the path came
    // with it: "C:\temp\" stays as it is, and "C:\Users\x\Desktop" gains one. File names can then
    // be appended directly.
    folder.RemoveTrailingSlash();
    folder.AppendChar('\\');
    global_qvfetcherDownloadFolder.Set(&folder);
    global_qvfetcherUnzipFolder.Set(&folder);
}

}  // namespace

// Set by QvFetcherMain in every mode once the log is ready. Empty means that the program file was
// not found, and no parallel copies can be started from it.
QvString global_qvfetcherOwnExecutablePath;
QvString global_qvfetcherOsName;
bool global_qvfetcherIsWindowsXp = false;
// Set by SettleDownloadFolders on the way to the window, so both folders are still empty in the
// two helper modes.
QvString global_qvfetcherDownloadFolder;
QvString global_qvfetcherUnzipFolder;

// A caller that supplies a string collects the text there. Otherwise it goes to standard output
// and is flushed at once, so that the usage text is out before the pause in NotEnoughArguments
// begins.
void QvFetcherOutput::Out(const std::string& text) const {
    if (out != nullptr) {
        out->append(text);
    } else {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}

void QvFetcherOutput::Err(const std::string& text) const {
    if (err != nullptr) {
        err->append(text);
    } else {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
}

void QvSetFetcherMainDialogRunner(QvFetcherMainDialogRunner runner) {
    g_mainDialogRunner = runner;
}

int QvFetcherThreadPullMode(const QvStringVector& argv, const QvString& identity,
                            const QvFetcherOutput& output) {
    // Has to come before the reads of entries 2 to 4 below.
    if (argv.GetCount() - 1 < kThreadPullLeastArguments)
        return NotEnoughArguments(kThreadPullOption, kThreadPullUsage, output);
    // A worker fetches its block for the download that started it: when that
    // download's program ends, so does the worker.
    if (!qvhost::EndWithStarter()) {
        QvLogPrintf("ERROR: -threadpull (processId=%u) - the program that started the worker has "
                    "ended, so nobody takes its block: exiting",
                    QvGetCurrentProcessId());
        return 1;
    }
    QvString text;
    // The exit code does not tell success from failure: a missing instruction, a success and a
    // failed block all end in 0, and they differ only in the text written. A refusal alone gives
    // 1.
    switch (QvRunThreadPullWorker(identity.GetCStr(), argv.GetAt(2)->GetCStr(),
                                  argv.GetAt(3)->GetCStr(), argv.GetAt(4)->GetCStr(), &text)) {
        case QvThreadPullOutcome::kInstructionMissing:
            output.Err(std::string("\n") + text.GetCStr() + "\n\n");
            break;
        case QvThreadPullOutcome::kSucceeded:
            output.Out(std::string("SUCCESS - the -threadpull file succeeded: ") + text.GetCStr() +
                       "\n");
            break;
        case QvThreadPullOutcome::kFailed:
            output.Out(std::string("FAILED - the -threadpull file failed, see logs, also: ") +
                       text.GetCStr() + "\n");
            break;
        case QvThreadPullOutcome::kRefused:
            // No results file can be written safely: the exit says it.
            output.Err(std::string("\n") + text.GetCStr() + "\n\n");
            return 1;
    }
    return 0;
}

// Unlike the worker mode, this one reports its outcome in the exit code: 0 when the server ran
// successfully, 1 otherwise.
int QvFetcherSsoServerMode(const QvStringVector& argv, const QvFetcherOutput& output) {
    if (argv.GetCount() - 1 < kSsoServerLeastArguments)
        return NotEnoughArguments(kSsoServerOption, kSsoServerUsage, output);
    const unsigned pid = QvGetCurrentProcessId();
    // The answer is for the restore program that started this server: it
    // ends with that program.
    if (!qvhost::EndWithStarter()) {
        QvLogPrintf(
            "ERROR: -ssowebserver command line (processId=%u) - the program that started the "
            "answer server has ended, so nobody waits for its answer: exiting",
            pid);
        return 1;
    }
    QvLogPrintf(
        " -ssowebserver command line (processId=%u) about to run "
        "QvNet::RunSingleSignOnWebServerLocally",
        pid);
    // Following the usage text, entry 2 names the file that lists the port and entry 3 the file
    // for the sign-in results.
    const bool served = QvNet::RunSingleSignOnWebServerLocally(argv.GetAt(2), argv.GetAt(3));
    QvLogPrintf(
        " -ssowebserver command line (processId=%u) after "
        "QvNet::RunSingleSignOnWebServerLocally, result=%s",
        pid, served ? "true" : "false");
    QvLog("");
    return served ? 0 : 1;
}

// Prefers the text file in the install folder and falls back to the built-in copy when that file
// is missing or cannot be read. The result is false only when the built-in copy fails as well.
bool QvFetcherLoadInterfaceTexts() {
    QvString path;
    QvFile::GetInstallDir(&path);
    path.Append(kUiStringsFile);
    QvString texts;
    bool loaded = false;
    if (QvFile::FileExists(&path)) {
        loaded = QvFile::ReadFileIntoQvString(path.GetCStr(), &texts);
        if (!loaded)
            QvLogPrintf("ERROR: Found qvfetcher_ui_strings.xml here but could not read it:%s",
                        path.GetCStr());
    }
    // Also reached after a failed read, so a damaged file on disk costs a log line but not the
    // interface texts.
    if (!loaded) {
        texts.EnsureCapacity(kUiStringsReserve);
        loaded = QvZip::QvUnzipSingleFileFromInRamCopyToQvString(
            kQvFetcherUiStringsZip, kQvFetcherUiStringsZipLength, &texts);
    }
    QvUiUtil::InitGlobalStatePaths();
    global_qvpanel_interfaceXmlContents.Set(&texts);
    return loaded;
}

int QvFetcherWindowProgram() {
    QvSystem::GetOsDetailed(&global_qvfetcherOsName);
    // Depends on the line above having filled the name.
    global_qvfetcherIsWindowsXp = global_qvfetcherOsName.Equals("WinXP");
    SettleDownloadFolders();
    QvFetcherLoadInterfaceTexts();
    int exitCode = 0;
    // The runner supplies the exit code through the pointer; its own result only says whether the
    // window could be created.
    if (g_mainDialogRunner == nullptr || !g_mainDialogRunner(&exitCode)) {
        QvLog("ERROR: qvfetcher could not CreateDialog for main white window");
        return 0;
    }
    return exitCode;
}

int QvFetcherMain(const std::vector<std::string>& arguments, const QvFetcherOutput& output) {
    // Keep other processes out of this one.
    QvSystem::DenyAllAccessToThisProcess();
    // The network library (sockets need no start-up on the host).
    if (curl_global_init(CURL_GLOBAL_SSL) != CURLE_OK) {
        // Goes to the error output because the log folder has not been set yet.
        output.Err("ERROR: curl_global_init failed\n");
        return 1;
    }
    // The downloader's own builds of shared routines.
    QvFile::UseRestoreDownloaderTempFileNames(true);

    // The log.
    QvString logFolder;
    QvFile::GetQvDataDir(&logFolder);
    logFolder.Append("qvlogs\\qvfetcher");
    // Must come before the first log line below, so that the start-up message lands in the
    // downloader's own folder.
    SetLogDirectory(logFolder.GetCStr());
    QvLog(" ");
    QvLogPrintf("qvfetcher starting up, processid=%u - version: %s", QvGetCurrentProcessId(),
                kQvClientVersion);

    // The program's path and short name, and its arguments.
    QvString fullPath;
    QvString shortName;
    GetModulePathAndShortName(arguments.empty() ? std::string() : arguments[0], &fullPath,
                              &shortName);
    // Everything behind the program's own path is joined into one line and split again, so that
    // this program's quote rules and limits apply however the host divided the arguments. The
    // short name takes the place of entry 0.
    std::vector<std::string> rest;
    if (arguments.size() > 1)
        rest.assign(arguments.begin() + 1, arguments.end());
    const std::string commandLine = qvhost::JoinWindowsCommandLine(rest);
    int argc = 0;
    QvStringVector argv;
    SplitCommandLineIntoArgs(commandLine.c_str(), shortName.GetCStr(), &argc, &argv);

    // The copies of this program that download in parallel.
    if (QvFile::FileExists(&fullPath)) {
        global_qvfetcherOwnExecutablePath.Set(&fullPath);
    } else {
        QvLogPrintf(
            "ERROR: could not find my own self binary here so DISABLE_THREADED_DOWNLOAD: %s",
            fullPath.GetCStr());
        global_qvfetcherOwnExecutablePath.Clear();
    }

    // Who this copy is, and its mode.
    QvString identity;
    QvFetcherWorkerIdentity(&shortName, &identity);
    // Entry 0 is the short name, so an option exists only from a count of 2 on.
    const QvString* option = argc > 1 ? argv.GetAt(1) : nullptr;
    int exitCode = 0;
    // Only the first argument selects the mode; an option in a later place, or an unknown one,
    // leads to the window program.
    if (option != nullptr && option->Equals(kThreadPullOption))
        exitCode = QvFetcherThreadPullMode(argv, identity, output);
    else if (option != nullptr && option->Equals(kSsoServerOption))
        exitCode = QvFetcherSsoServerMode(argv, output);
    else
        exitCode = QvFetcherWindowProgram();
    // Pairs with curl_global_init. The modes return their exit codes instead of leaving the
    // process, so their early error returns pass through here too.
    curl_global_cleanup();
    return exitCode;
}
