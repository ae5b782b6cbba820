/*
 * Runs one installer job per process and turns its outcome into an exit code: 0 for done, 1 for
 * refused, 2 for a job that failed. RunQvsetup drops the program name, opens the log, writes the
 * masked argument line and picks the job by the first argument. Installing and uninstalling are
 * callbacks the caller passes in QvSetupJobs; unzipping, the version output and the sign-on answer
 * server are handled here. Messages go through QvSetupConsole, which can collect them in strings
 * instead of showing them.
 */
#include "entry/qvsetupentry.h"

#include <strings.h>

#include <cstdio>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "qvclock.h"
#include "qvprocess.h"
#include "qvprocessid.h"
#include "qvversion.h"
#include "text/qvstring.h"
#include "texts/qvinstallertexts.h"
#include "upload/qvzip.h"

namespace {

// Also the result of "-h" and of an empty command line, which show the usage without doing a job.
constexpr int kRefused = 1;
// A job that ran and did not do its work: a caller (a script, the outer
// self-extractor) must be able to tell it from success and from a refused
// command line.
constexpr int kJobFailed = 2;
constexpr int kSsoArgumentsPauseMillis = 3000;

// A given sink takes the text instead of the stream, never both. The flush brings the text out at
// once, so output on stdout and stderr keeps its order.
void Write(std::string* sink, FILE* stream, const std::string& text) {
    if (sink != nullptr) {
        *sink += text;
    } else {
        fputs(text.c_str(), stream);
        fflush(stream);
    }
}

// Logs the error, writes it to standard error and shows the usage. An
// argument the error quotes may have swallowed a mis-quoted password.
int Refuse(const std::string& error, const QvSetupConsole& console) {
    const std::string masked = Installer_MaskSecretsInText(error);
    QvLog(masked.c_str());
    console.Err("\n" + masked + "\n\n");
    console.Box(Installer_UsageText());
    return kRefused;
}

void OpenLog() {
    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    // No separator is added here, so the data directory has to end with one.
    const std::string folder = std::string(dataDir.GetCStr()) + "qvlogs\\qvsetup";
    // A failure to create the folder does not stop the installer; the log directory is set either
    // way.
    QvBestEffort(QvFile::MakeSureDirectoryExists(folder.c_str()),
                 "a write into it says when it is missing");
    SetLogDirectory(folder.c_str());
}

// The checks go from cheap to final: options, existence of the folder, its being a directory, then
// the job itself. Nothing is installed until all of them have passed, and a refusal returns 1 with
// the usage, whereas a failed job returns 2 without it.
int DoInstall(const std::vector<std::string>& args, const QvSetupJobs& jobs,
              const QvSetupConsole& console) {
    InstallRequest request;
    std::string error;
    if (!Installer_ParseInstallOptions(args, &request, &error)) {
        return Refuse(error, console);
    }
    QvFileInfo info;
    // Existence is tested apart from the kind, so a missing folder and a plain file in its place
    // get different messages.
    if (!QvFile::GetInfoAboutFileOrDir(request.installFilesFolder.c_str(), &info)) {
        return Refuse(
            "ERROR: dirName with files to install does not exist: " + request.installFilesFolder,
            console);
    }
    if (!QvFile::IsDirectory(request.installFilesFolder.c_str())) {
        return Refuse("ERROR: dirName with files to install is not a directory: " +
                          request.installFilesFolder,
                      console);
    }
    // The callback may be unset, and calling it then would fail, so this is tested first.
    if (!jobs.install) {
        return Refuse("ERROR: this build has no installation", console);
    }
    if (!jobs.install(request)) {
        const std::string text = "ERROR: qvsetup -doinstall failed, see the qvsetup log";
        QvLog(text.c_str());
        console.Err(text + "\n");
        return kJobFailed;
    }
    return 0;
}

int DoUnzip(const std::vector<std::string>& args, const QvSetupConsole& console) {
    if (args.size() < 2) {
        return Refuse("ERROR: not enough command line args for: " + args[0], console);
    }
    const std::string& zip = args[1];
    // The archive is checked before a destination is worked out, so a mistyped name is reported as
    // such.
    if (!QvFile::FileExists(zip.c_str())) {
        return Refuse("ERROR: could not find file to unzip: " + zip, console);
    }
    // The size test must come first: for a shorter name size() - 4 would wrap to a huge position
    // and compare would throw.
    const bool zipEnding = zip.size() >= 4 && zip.compare(zip.size() - 4, 4, ".zip") == 0;
    // "C:\a.zip" goes to "C:\a". The ending is compared exactly, so "C:\a.ZIP" goes to
    // "C:\a.ZIP_UNZIPPED"; the suffix keeps the destination different from the archive itself.
    const std::string destination = zipEnding ? zip.substr(0, zip.size() - 4) : zip + "_UNZIPPED";
    // Only a destination known to be free is unzipped into: one whose facts
    // cannot be had may hold files the unzip would write over.
    QvFileInfo info;
    const QvReadOutcome destinationLook = QvReadFacts(destination.c_str(), &info);
    // Facts that could be read mean that something is there already, file or directory, so the job
    // is refused.
    if (destinationLook == QvReadOutcome::kRead) {
        return Refuse("ERROR: unzip destination file already exists, NOT UNZIPPING: " + destination,
                      console);
    }
    if (destinationLook == QvReadOutcome::kUnreadable) {
        return Refuse(
            "ERROR: could not look at the unzip destination, NOT UNZIPPING: " + destination,
            console);
    }
    const std::string text =
        "\nUnzipping file: " + zip + "\nDestination is the dir: " + destination;
    QvLog(text.c_str());
    console.Out("\n" + text + "\n");
    // The unzip refuses every entry that would land outside the destination,
    // naming each on standard error.
    if (!QvZip::QvSimpleUnZipToDirChars(zip.c_str(), destination.c_str())) {
        const std::string error =
            "ERROR: unzip failed, entries were refused or could not be "
            "written (see above and the log): " +
            zip;
        // The command line was valid, so this does not go through Refuse: no usage is shown and
        // the exit code is 2.
        QvLog(error.c_str());
        console.Err(error + "\n");
        return kJobFailed;
    }
    return 0;
}

// Takes two file names after the option, for the port and for the result, and hands them to the
// server. Its outcome is logged with the process id before and after the run.
int DoSsoWebServer(const std::vector<std::string>& args, const QvSetupConsole& console) {
    // This refusal goes to standard output without the usage text, and then waits three seconds
    // before returning.
    if (args.size() < 3) {
        const std::string error = "ERROR: not enough command line args for: " + args[0];
        QvLog(error.c_str());
        console.Out("\n" + error + "\n\n");
        qvhost::GetClock()->SleepMilliseconds(kSsoArgumentsPauseMillis);
        return kRefused;
    }
    // The id goes into every later log line of this job, so the lines of several servers in one
    // log can be told apart.
    const unsigned pid = QvGetCurrentProcessId();
    // The answer is for the installer window that started this server: it
    // ends with that window's process.
    if (!qvhost::EndWithStarter()) {
        QvLogPrintf(
            "ERROR: -ssowebserver command line (processId=%u) - the program that started the "
            "answer server has ended, so nobody waits for its answer: exiting",
            pid);
        return kRefused;
    }
    QvLogPrintf(
        " -ssowebserver command line (processId=%u) about to run "
        "QvNet::RunSingleSignOnWebServerLocally",
        pid);
    // The server takes pointers to QvString, so the arguments are copied into local ones that live
    // until it returns.
    QvString portFile(args[1].c_str());
    QvString resultFile(args[2].c_str());
    const bool result = QvNet::RunSingleSignOnWebServerLocally(&portFile, &resultFile);
    QvLogPrintf(
        " -ssowebserver command line (processId=%u) after "
        "QvNet::RunSingleSignOnWebServerLocally, result=%s",
        pid, result ? "true" : "false");
    QvLog("");
    return result ? 0 : kJobFailed;
}

}  // namespace

void QvSetupConsole::Out(const std::string& text) const {
    Write(out, stdout, text);
}

void QvSetupConsole::Err(const std::string& text) const {
    Write(err, stderr, text);
}

// A box sink wins over showBox, so collected output never opens a box. With neither set, the text
// goes to standard output.
void QvSetupConsole::Box(const std::string& text) const {
    if (box == nullptr && showBox != nullptr) {
        showBox(text);
        return;
    }
    Write(box, stdout, text);
}

std::string Installer_UsageText() {
    std::string usage;
    // The lines end in "\r\n", and an empty entry gives a blank line. A new option has to be added
    // here by hand; the list is not tied to the jobs in RunQvsetup.
    for (const char* line :
         {"Usage: qvsetup [-h] [-<other options described below>]", "",
          " -h generates this message", " -version prints out the version of qvsetup",
          " -version_to_file <fname> puts version in the file",
          " -unzip <zipFileName> unzip this file", " -douninstall uninstalls the product",
          " -doinstall <dir_containing_files_to_install> [-nogui]", ""}) {
        usage += std::string(line) + "\r\n";
    }
    return usage;
}

int RunQvsetup(const std::vector<std::string>& arguments, const QvSetupJobs& jobs,
               const QvSetupConsole& console) {
    // The program's own name is no argument of the installer's.
    const std::vector<std::string> args(
        arguments.empty() ? arguments.begin() : arguments.begin() + 1, arguments.end());
    // Looks at every place, not just the first, for a "-doinstall" with nothing after it. This
    // runs before OpenLog, so such a call is answered on the console only and leaves no log entry.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-doinstall" && i + 1 >= args.size()) {
            console.Err("\nERROR: need to specify a directory after -doinstall: \n\n");
            console.Box(Installer_UsageText());
            return kRefused;
        }
    }
    // The log directory has to be set before the first QvLog call, or the argument line would not
    // go to the installer's folder.
    OpenLog();
    QvLog((" starting qvsetup" + Installer_ComposeArgumentLogLine(args, kQvClientVersion)).c_str());
    // Only the first two characters count, so "-help" works too. The empty test must stand first,
    // since args[0] does not exist otherwise; an empty first argument is harmless to compare and
    // does not match.
    if (args.empty() || args[0].compare(0, 2, "-h") == 0) {
        console.Box(Installer_UsageText());
        return kRefused;
    }
    const std::string& job = args[0];
    if (job == "-version") {
        console.Box(std::string("VERSION: ") + kQvClientVersion);
        return 0;
    }
    // The file gets the same "VERSION: " text as the box, with a line feed at the end. A missing
    // file name is refused with 1, a failed write returns 2.
    if (job == "-version_to_file") {
        if (args.size() < 2) {
            return Refuse("ERROR: not enough command line args for: " + job, console);
        }
        const std::string text = std::string("VERSION: ") + kQvClientVersion + "\n";
        if (!QvFile::WriteFileToDisk(args[1].c_str(), text.data(),
                                     static_cast<int32_t>(text.size()))) {
            const std::string error = "ERROR: could not write the version to: " + args[1];
            QvLog(error.c_str());
            console.Err(error + "\n");
            return kJobFailed;
        }
        return 0;
    }
    if (job == "-ssowebserver") {
        return DoSsoWebServer(args, console);
    }
    if (job == "-doinstall") {
        return DoInstall(args, jobs, console);
    }
    if (job == "-douninstall") {
        bool silent = false;
        // "-nogui" is accepted anywhere and in any case here, while "-doinstall" wants it in lower
        // case. strcasecmp gives 0 for equal texts.
        for (const std::string& argument : args) {
            silent = silent || strcasecmp(argument.c_str(), "-nogui") == 0;
        }
        if (!jobs.uninstall) {
            return Refuse("ERROR: this build has no uninstallation", console);
        }
        if (silent) {
            QvLog("Doing uninstall_where caller specified -nogui");
        }
        // The callback is told whether to stay silent; its false becomes exit code 2, as for a
        // failed installation.
        if (!jobs.uninstall(silent)) {
            const std::string text = "ERROR: qvsetup -douninstall failed, see the qvsetup log";
            QvLog(text.c_str());
            console.Err(text + "\n");
            return kJobFailed;
        }
        return 0;
    }
    if (job == "-unzip") {
        return DoUnzip(args, console);
    }
    // Job names are compared exactly, so "-Unzip" ends here as well. The argument is quoted in the
    // message, which Refuse masks before it is logged or shown.
    return Refuse("ERROR: First command line param not valid, it was: " + job, console);
}
