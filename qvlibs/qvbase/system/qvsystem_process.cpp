// QvSystem: running processes.
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvprocess.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// Starts programs in two ways. RunCommand waits for the child and returns its output as a new
// text, while the asynchronous functions split the line into program and arguments, refuse a
// program path that does not exist and hand both parts to the host layer. The watched start also
// yields a process id, which the two functions after it take to ask about the program or end it.
// ShellOpen goes to the shell directly, without split or check.
constexpr int kShellNoAssociation = 31;  // SE_ERR_NOASSOC

const char* NoAssociationNote(int result) {
    return result == kShellNoAssociation ? " (which is SE_ERR_NOASSOC)" : "";
}

}  // namespace

// The caller must delete the returned text. Null means that the pipe, the start, the reading or
// the final copy failed; a child that wrote nothing gives an empty text.
QvString* QvSystem::RunCommand(const QvString* commandLine, bool captureStandardError,
                               int timeLimitSeconds) {
    std::string line = commandLine != nullptr ? commandLine->GetCStr() : "";
    // The seconds are widened before the multiplication, since an int would overflow from 2147484
    // seconds on.
    qvhost::CapturedRun run = qvhost::RunAndCapture(
        line, captureStandardError, static_cast<long long>(timeLimitSeconds) * 1000);
    if (run.pipeFailed) {
        QvLogPrintf("ERROR: QvSystem::RunCommand, CreatePipe failed, err=%d, for cmd: %s",
                    run.error, line.c_str());
        return nullptr;
    }
    if (!run.started) {
        QvLogPrintf("ERROR: RunCommand, CreateProcess failed, err=%d", run.error);
        return nullptr;
    }
    if (run.readError != 0) {
        QvLogPrintf("ERROR: RunCommand, ReadFile err=%u", run.readError);
        return nullptr;
    }
    QvString* output = new QvString();
    output->Set(run.output.data(), static_cast<int32_t>(run.output.size()));
    // Comparing the lengths is how a copy that did not take all bytes is noticed.
    if (output->GetLength() != static_cast<int32_t>(run.output.size())) {
        QvLogPrintf("ERROR: RunCommand, realloc %lld bytes failed",
                    static_cast<long long>(run.output.size()) + 100001);
        delete output;
        return nullptr;
    }
    return output;
}

// Both outputs are cleared before the line is read, so neither may be the same object as
// commandLine. They stay empty when the result is false.
bool QvSystem::SplitCommandLineForShell(const QvString* commandLine, QvString* programPath,
                                        QvString* arguments) {
    programPath->Clear();
    arguments->Clear();
    if (commandLine == nullptr || commandLine->GetLength() < 3) {
        return false;
    }
    const char* text = commandLine->GetCStr();
    int32_t length = commandLine->GetLength();
    if (text[0] == '"') {
        int32_t closing = commandLine->FindChar(1, '"');
        if (closing < 0) {
            return false;
        }
        // For "ab" -x with its quotes, closing is 3: the program is the two characters from index
        // 1, and the arguments start at index 5. If nothing follows the separator, the arguments
        // stay empty and nothing past the end is read.
        programPath->Set(text + 1, closing - 1);
        // The closing quote and one separator are skipped.
        if (closing + 2 < length) {
            arguments->Set(text + closing + 2);
        }
        return true;
    }
    int32_t space = commandLine->FindChar(0, ' ');
    // A line that begins with a space is not split; the whole of it becomes the program path.
    if (space >= 1) {
        programPath->Set(text, space);
        arguments->Set(text + space + 1);
    } else {
        programPath->Set(text);
    }
    return true;
}

bool QvSystem::RunCommandAsync(const QvString* commandLine) {
    QvString program;
    QvString arguments;
    if (!SplitCommandLineForShell(commandLine, &program, &arguments)) {
        return false;
    }
    if (!QvFile::FileExists(&program)) {  // a file or a folder
        return false;
    }
    int result = qvhost::ShellExecuteStandIn("open", program.GetCStr(), arguments.GetCStr());
    // ShellExecute's convention: values above 32 mean success, the others are error codes.
    if (result > 32) {
        return true;
    }
    QvLogPrintf(
        "ERROR - QvSystem::RunCommandAsync - ShellExecute returned error code: %d%s, when trying "
        "to run command: %s",
        result, NoAssociationNote(result), commandLine->GetCStr());
    // Only a missing association gets the second try. Other errors end here after one log line,
    // while two failed attempts leave three.
    if (result != kShellNoAssociation) {
        return false;
    }
    QvLog(
        "QvSystem::RunCommandAsync - Because it was SE_ERR_NOASSOC, falling back to NULL operation "
        "verb");
    result = qvhost::ShellExecuteStandIn(nullptr, program.GetCStr(), arguments.GetCStr());
    if (result > 32) {
        return true;
    }
    QvLogPrintf(
        "ERROR - SECOND_TRY QvSystem::RunCommandAsync - ShellExecute returned error code: %d%s, "
        "when SECOND_TRY "
        "trying to run command (with NULL operation verb): %s",
        result, NoAssociationNote(result), commandLine->GetCStr());
    return false;
}

// Makes a single attempt and logs nothing, so the return value is the only sign of failure.
bool QvSystem::RunCommandAsyncHidden(const QvString* commandLine) {
    QvString program;
    QvString arguments;
    if (!SplitCommandLineForShell(commandLine, &program, &arguments)) {
        return false;
    }
    if (!QvFile::FileExists(&program)) {  // a file or a folder
        return false;
    }
    return qvhost::ShellExecuteStandIn("open", program.GetCStr(), arguments.GetCStr()) > 32;
}

bool QvSystem::RunCommandAsyncHiddenWatched(const QvString* commandLine, int* processId) {
    *processId = 0;
    QvString program;
    QvString arguments;
    if (!SplitCommandLineForShell(commandLine, &program, &arguments) ||
        !QvFile::FileExists(&program)) {
        return false;
    }
    // Zero means success here, unlike the shell call, where success is above 32.
    return qvhost::StartDetachedWatched(program.GetCStr(), arguments.GetCStr(), processId) == 0;
}

bool QvSystem::WatchedProgramHasEnded(int processId) {
    return qvhost::WatchedChildHasEnded(processId);
}

bool QvSystem::EndWatchedProgram(int processId) {
    return qvhost::EndWatchedChild(processId);
}

// The shell's result is dropped, so a caller cannot learn whether anything opened.
void QvSystem::ShellOpen(const char* pathOrUrl) {
    qvhost::ShellExecuteStandIn("open", pathOrUrl != nullptr ? pathOrUrl : "", "");
}
