// Version probes: ask one of the suite's executables for its version by
// running it with "-version", or read it from the file's version resource.
#include <memory>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvfileversion.h"
#include "qvkeptcurrentfolder.h"
#include "qvplatformprocess.h"
#include "qvwinerror.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

namespace {

// Four minutes, the limit given to QvSystem::RunCommand for the "-version" and the "-is64bit" runs
// alike.
constexpr int kVersionTimeLimitSeconds = 240;
// Has to stay an array: sizeof gives 10, the nine characters and the terminating zero, and the cut
// in RunVersionCommand relies on that. For a pointer it would give the pointer's size.
constexpr char kVersionPrefix[] = "VERSION: ";

// Runs the command with the install folder's "x64" folder as the current
// folder, then makes the previous folder current again: the child's output,
// or null when it did not start. The previous folder is kept by handle, so
// the process comes back to it also when no drive path names it; when it
// cannot be kept, the command runs in it.
std::unique_ptr<QvString> RunInX64Folder(const QvString& command, bool captureStandardError) {
    // Taken before the folder changes, since the way back at the end goes by it.
    qvhost::QvKeptCurrentFolder previous;
    if (previous.IsKept()) {
        QvString x64;
        QvFile::GetInstallDir(&x64);
        // Nothing is put between the two parts, so the install folder has to come with its closing
        // separator.
        x64.Append("x64");
        QvFile::SetCurrentDir(x64.GetCStr());
    }
    std::unique_ptr<QvString> result(
        QvSystem::RunCommand(&command, captureStandardError, kVersionTimeLimitSeconds));
    // The current folder belongs to the whole process, so it is put back before the output is
    // looked at, also when the child did not start.
    previous.MakeCurrentAgain();
    return result;
}

// Runs the version command in the "x64" folder. True with the version; false
// with "ern" or "erd". output holds the child's raw text when there was any.
bool RunVersionCommand(const QvString& command, QvString* version, QvString* output) {
    std::unique_ptr<QvString> result = RunInX64Folder(command, true);
    output->Clear();
    // Null and empty both become "ern". Output of blanks only is not empty yet; it trims to
    // nothing, has no period and becomes "erd".
    if (result == nullptr || result->IsEmpty()) {
        version->Set("ern");
        return false;
    }
    output->Set(result.get());
    // Trimming and cutting work on a copy, so output keeps the raw text for the callers' log
    // lines.
    QvString text(result.get());
    text.Trim();
    // The period is what makes the text count as a version. "VERSION: 4.1" with a newline is
    // trimmed, loses its first nine characters and gives "4.1"; "unknown" gives "erd".
    if (!text.ContainsChar('.')) {
        version->Set("erd");
        return false;
    }
    if (text.StartsWith(kVersionPrefix)) {
        text.Erase(0, static_cast<int32_t>(sizeof(kVersionPrefix)) - 1);
        text.Trim();
    }
    version->Set(&text);
    return true;
}

// The quotes keep a path with spaces, such as one under "C:\Program Files", together as one
// program name.
void ComposeCommand(const QvString& path, QvString* command) {
    command->Set("\"");
    command->Append(&path);
    command->Append("\" -version");
}

}  // namespace

// Leaves versionStrRet empty when the path is null or no file is there, "ern" when the child gave
// nothing, "erd" when its text had no period, and otherwise the version, the one case that returns
// true. The two arguments must be different strings, because the result is cleared before the path
// is read.
bool QvUiUtil::RunNamedExecutableWithVersionParam_ReturnVersionStr(const QvString* pathToExecutable,
                                                                   QvString* versionStrRet) {
    const unsigned pid = QvPlatformCurrentProcessId();
    static const char kName[] =
        "QvUiUtil::RunNamedExecutableWithVersionParam_ReturnVersionStr (processId=";
    if (versionStrRet == nullptr) {
        QvLogPrintf("%s%u) - called with invalid NULL for versionStrRet.", kName, pid);
        return false;
    }
    versionStrRet->Clear();
    if (pathToExecutable == nullptr) {
        QvLogPrintf("%s%u) - called with invalid NULL for pathToExecutable.", kName, pid);
        return false;
    }
    if (!QvFile::FileExists(pathToExecutable)) {
        QvLogPrintf("%s%u) - no file exists at pathToExecutable=%s", kName, pid,
                    pathToExecutable->GetCStr());
        return false;
    }
    QvString command;
    ComposeCommand(*pathToExecutable, &command);
    QvLogPrintf("%s%u) - Running -version with cmd: %s", kName, pid, command.GetCStr());
    QvString output;
    bool ok = RunVersionCommand(command, versionStrRet, &output);
    // Only "ern" stops here, as there is no output to log. An "erd" goes on, so that the log shows
    // what the program said in place of a version.
    if (versionStrRet->Equals("ern") && !ok) {
        QvLogPrintf("%s%u) - but QvSystem::RunCommand returned NULL so failing, command=%s", kName,
                    pid, command.GetCStr());
        return false;
    }
    QvLogPrintf("%s%u) - Run %s -version worked, QvSystem::RunCmd: %s\nRESULT->%s", kName, pid,
                pathToExecutable->GetCStr(), command.GetCStr(), output.GetCStr());
    if (ok) {
        QvLogPrintf("%s%u) - good output will be: %s, command=%s", kName, pid,
                    versionStrRet->GetCStr(), command.GetCStr());
    } else {
        QvString trimmed(&output);
        trimmed.Trim();
        QvLogPrintf("%s%u) - failed_G output that does not contain a period is: %s, command=%s",
                    kName, pid, trimmed.GetCStr(), command.GetCStr());
    }
    return ok;
}

// Gives the same "ern" and "erd" as above, and "noe" when the engine is not installed, so a caller
// can tell a missing engine from a silent one. A null version returns false without a log line.
bool QvUiUtil::AttemptToRunQvuplink64_GetVersionStr(QvString* version) {
    InitGlobalStatePaths();
    if (version == nullptr) {
        return false;
    }
    version->Clear();
    QvString path;
    QvFile::GetInstallDir(&path);
    path.Append("x64\\qvuplink64.exe");
    if (!QvFile::FileExists(&path)) {
        version->Set("noe");
        return false;
    }
    static const char kName[] = "QvUiUtil::AttemptToRunQvuplink64_GetVersionStr - ";
    QvString command;
    ComposeCommand(path, &command);
    QvLogPrintf("%sRun qvuplink -version with cmd: %s", kName, command.GetCStr());
    QvString output;
    bool ok = RunVersionCommand(command, version, &output);
    if (!ok && version->Equals("ern")) {
        return false;
    }
    QvLogPrintf("%sRun qvuplink -version worked, QvSystem::RunCmd: %s\nRESULT->%s", kName,
                command.GetCStr(), output.GetCStr());
    if (ok) {
        QvLogPrintf("%s successful output will be: %s, command=%s", kName, version->GetCStr(),
                    command.GetCStr());
    } else {
        QvString trimmed(&output);
        trimmed.Trim();
        QvLogPrintf("%s failed_E output that does not contain a period is: %s, command=%s", kName,
                    trimmed.GetCStr(), command.GetCStr());
    }
    return ok;
}

// Packs the outcome into one word: on 64-bit Windows "err_win64_qvupl_no_exist" without the
// engine, "no_win64_cmd_null" when the run gave null, "yes_win64" when the engine calls itself
// 64-bit, and otherwise "no_win64", usually with a suffix. Only the yes answer returns true.
bool QvUiUtil::AttemptToRunQvuplink64_GetDescriptiveStr(QvString* answer) {
    InitGlobalStatePaths();
    if (answer == nullptr) {
        return false;
    }
    answer->Clear();
    const char* word = QvSystem::IsWindows64Bit() ? "win64" : "win32";
    QvString path;
    QvFile::GetInstallDir(&path);
    path.Append("x64\\qvuplink64.exe");
    if (!QvFile::FileExists(&path)) {
        answer->Format("err_%s_qvupl_no_exist", word);
        return false;
    }
    static const char kName[] = "QvUiUtil::AttemptToRunQvuplink64_GetDescriptiveStr - ";
    QvString command("\"");
    command.Append(&path);
    command.Append("\" -is64bit");
    QvLogPrintf("%sRun qvuplink -is64bit with cmd: %s", kName, command.GetCStr());
    // Standard error is not asked for here, unlike in the version runs. Empty output is not null,
    // so it goes on to the plain "no_" answers.
    std::unique_ptr<QvString> output = RunInX64Folder(command, false);
    if (output == nullptr) {
        answer->Format("no_%s_cmd_null", word);
        QvLogPrintf("%s failed_A output will be: %s, command=%s", kName, answer->GetCStr(),
                    command.GetCStr());
        return false;
    }
    QvLogPrintf("%sRun qvuplink -is64bit worked, QvSystem::RunCmd: %s\nRESULT->%s", kName,
                command.GetCStr(), output->GetCStr());
    if (output->Find(0, "I am a 64 bit process") >= 0) {
        answer->Format("yes_%s", word);
        QvLogPrintf("%s successful output will be: %s, command=%s", kName, answer->GetCStr(),
                    command.GetCStr());
        return true;
    }
    answer->Format("no_%s", word);
    // The suffix narrows the cause down by the runtime DLL: "msvcr100" when the check finds no
    // 64-bit one in System32, "unk" when it does and the cause lies elsewhere. A 64-bit build
    // without the DLL ends with "no_win64_bad64_msvcr100".
    if (QvSystem::IsWindows64Bit()) {
        static const char kRuntimeDll[] = "C:\\Windows\\System32\\msvcr100.dll";
        if (QvSystem::Is64BitBuild()) {
            answer->Append(QvFile::IsPe64BitDll(kRuntimeDll) ? "_bad64_unk" : "_bad64_msvcr100");
        } else {
            // Windows shows a 32-bit process SysWOW64 in place of System32, so the redirection is
            // turned off for the check. If that fails, the answer stays without a suffix.
            void* saved = nullptr;
            if (QvSystem::DisableWow64FsRedirection(&saved)) {
                answer->Append(QvFile::IsPe64BitDll(kRuntimeDll) ? "_bad32_unk"
                                                                 : "_bad32_msvcr100");
                // Has to follow the check directly: while redirection is off, this thread's other
                // System32 lookups, DLL loading included, go to the 64-bit folder as well.
                if (!QvSystem::RevertWow64FsRedirection(saved)) {
                    QvLogPrintf(
                        "FATAL ERROR QvUiUtil::AttemptToRunQvuplink64_GetDescriptiveStr -  could "
                        "not REVERT Qv_Wow64RevertWow64FsRedirection: %s, command=%s",
                        answer->GetCStr(), command.GetCStr());
                }
            }
        }
    }
    QvLogPrintf("%s failed_B output will be: %s, command=%s", kName, answer->GetCStr(),
                command.GetCStr());
    return false;
}

// Reads the version without running the program. The result is written only on success and not
// cleared first, unlike in the probes above, so after a failure it still holds its old text.
bool QvSystem::GetFileVersion(const QvString* path, QvString* version) {
    if (path == nullptr || version == nullptr) {
        QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__, "Invalid Parameter");
        return false;
    }
    uint32_t mostSignificant = 0;
    uint32_t leastSignificant = 0;
    const uint32_t error =
        qvhost::ReadFileVersion(path->GetCStr(), &mostSignificant, &leastSignificant);
    if (error == ERROR_INVALID_DATA) {
        QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                       "Error on VerQueryValueA() err=%u", error);
        return false;
    }
    if (error != 0) {
        QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__, "FileVersionInfoSize is 0");
        return false;
    }
    version->Format("%u.%u.%u.%u", mostSignificant >> 16, mostSignificant & 0xffff,
                    leastSignificant >> 16, leastSignificant & 0xffff);
    return true;
}
