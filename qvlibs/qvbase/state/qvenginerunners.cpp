// The engine command runners: the client version, the private key, the host
// sync, each one run of "qvuplink.exe" whose printed answer is read here.
#include "state/qvenginerunners.h"

#include <memory>
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvexclusivefile.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvutil.h"

namespace {

// Starts the engine as a separate program and turns what it prints into return values. Each runner
// composes its arguments, EngineCommand puts the quoted program path in front, and Run waits for
// the answer and logs both. A null output means there is no answer to read, and each runner
// decides what that is worth to its caller. The only state shared between them is this limit, a
// plain int without a lock.
int g_timeLimitForTesting = 0;

int TimeLimit(int seconds) {
    return g_timeLimitForTesting > 0 ? g_timeLimitForTesting : seconds;
}

// "\"" + install folder + "qvuplink.exe\" " + the rest.
QvString EngineCommand(const char* rest) {
    // The quotes keep an install folder with spaces in its name together as one program path. No
    // separator is added, so the folder must already end with one.
    QvString command("\"");
    QvString installDir;
    QvFile::GetInstallDir(&installDir);
    command.Append(&installDir);
    command.Append("qvuplink.exe\" ");
    command.Append(rest);
    return command;
}

// Runs the command (standard error with standard output); the output, or
// null when the engine could not be started or read (logged).
std::unique_ptr<QvString> Run(const QvString& command, const char* name, int seconds) {
    QvLogPrintf("Run qvuplink %s with cmd: %s", name, command.GetCStr());
    // RunCommand hands over a raw pointer; the unique_ptr frees it on every way out.
    std::unique_ptr<QvString> output(QvSystem::RunCommand(&command, true, TimeLimit(seconds)));
    if (output == nullptr) {
        QvLogPrintf("WARNING: QvSystem::RunCommand qvuplink %s failed for: %s", name,
                    command.GetCStr());
        return nullptr;
    }
    QvLogPrintf("qvuplink %s worked, QvSystem::RunCmd: %s\nRESULT->%s", name, command.GetCStr(),
                output->GetCStr());
    return output;
}

// A new key file of the private temporary folder holding the key's bytes as
// hexadecimal text, or "none" for no key. False (no file left) when it cannot
// be made.
bool WriteKeyFile(const QvString& path, const QvString* key) {
    QvString text("none");
    // A null key and an empty key are written alike, as "none".
    if (key != nullptr && !key->IsEmpty()) {
        QvUtil::HexEncodeQvString(key, &text);
    }
    return qvhost::WriteNewFile(path.GetCStr(), std::string(text.GetCStr(), text.GetLength())) == 0;
}

}  // namespace

void SetEngineRunnerTimeLimitForTesting(int seconds) {
    g_timeLimitForTesting = seconds;
}

// True only when the engine ran and printed the marker. The version may be null when the caller
// wants no more than that answer.
bool QvUiUtil::RunQvuplinkGetDatacenterClientVersion(QvString* version) {
    const QvString command = EngineCommand("-getdatacenterclientversion");
    std::unique_ptr<QvString> output =
        Run(command, "-getdatacenterclientversion", kClientVersionRunnerSeconds);
    if (output == nullptr) {
        return false;
    }
    const int32_t at = output->Find(0, "TRUE:");
    if (at < 0) {
        return false;
    }
    if (version != nullptr) {
        // Skips the 5 characters of "TRUE:" and takes everything after them. From "TRUE: 7.0\n",
        // found at 0, the text " 7.0\n" is trimmed to "7.0".
        version->Set(output->GetCStr() + at + 5);
        version->Trim();
    }
    return true;
}

// Gives 1 when the engine reports success, 2 when it rejects the current key, and 3 for every
// other failure, including files that could not be written and an engine that gave no output.
int QvUiUtil::RunQvuplinkSetPrivateEncryptionKey(const QvString* currentKey,
                                                 const QvString* newKey) {
    static const char kNoFile[] =
        "ERROR: QvUiUtil::RunQvuplinkSetPrivateEncryptionKey no wr file: ";
    QvString currentFile;
    QvString newFile;
    if (!QvFile::ComposeUniquePrivateTempFileName(&currentFile, "qvt", ".txt") ||
        !QvFile::ComposeUniquePrivateTempFileName(&newFile, "qvt", ".txt")) {
        QvLogPrintf("%s(no private temporary folder)", kNoFile);
        return 3;
    }
    // A failed write leaves no file, so nothing needs deleting here; when the second write fails,
    // the first file already holds a key and has to go.
    if (!WriteKeyFile(currentFile, currentKey)) {
        QvLogPrintf("%s%s", kNoFile, currentFile.GetCStr());
        return 3;
    }
    if (!WriteKeyFile(newFile, newKey)) {
        QvLogPrintf("%s%s", kNoFile, newFile.GetCStr());
        QvBestEffort(QvFile::ForceDeleteFile(currentFile.GetCStr()),
                     "owner-only; nothing more can be done");
        return 3;
    }
    QvString currentHex;
    QvString newHex;
    // The paths, not the keys, are encoded here, so that the command line carries them as plain
    // hexadecimal digits whatever characters the folder has.
    QvUtil::HexEncodeQvString(&currentFile, &currentHex);
    QvUtil::HexEncodeQvString(&newFile, &newHex);
    QvString rest;
    rest.Format("-setprivkeyfromfiles_hex \"%s\" \"%s\"", currentHex.GetCStr(), newHex.GetCStr());
    std::unique_ptr<QvString> output =
        Run(EngineCommand(rest.GetCStr()), "-setprivkeyfromfiles_hex", kPrivateKeyRunnerSeconds);
    // Both deletions come before the output is looked at, so the early return for a null output
    // cannot leave the keys on disk without an attempt to remove them.
    QvBestEffort(QvFile::ForceDeleteFile(currentFile.GetCStr()),
                 "owner-only; nothing more can be done");
    QvBestEffort(QvFile::ForceDeleteFile(newFile.GetCStr()),
                 "owner-only; nothing more can be done");
    if (output == nullptr) {
        return 3;
    }
    // Only the first letter of the value is matched, so result="true" counts as success.
    if (output->Find(0, "result=\"t") >= 0) {
        return 1;
    }
    return output->Find(0, "invalid_oldkey") >= 0 ? 2 : 3;
}

// The output is dropped: the caller is not told of a failure, which shows only in the log.
void QvUiUtil::RunQvuplinkSyncHostInfo(bool first, bool hostNameChanged) {
    QvString rest;
    rest.Format("-synchostinfo %s %s", first ? "true" : "false",
                hostNameChanged ? "true" : "false");
    Run(EngineCommand(rest.GetCStr()), "-synchostinfo", kSyncHostInfoRunnerSeconds);
}
