#include "qvfetchworkermode.h"

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "qvprocessid.h"
#include "qvrestorefetchformat.h"
#include "text/qvstring.h"

QvThreadPullOutcome QvRunThreadPullWorker(const char* identity, const char* instructionPath,
                                          const char* scrambledPassword, const char* scrambledToken,
                                          QvString* text) {
    QvString password;
    QvString token;
    QvUnscrambleFetchWorkerArgument(scrambledPassword, &password);
    QvUnscrambleFetchWorkerArgument(scrambledToken, &token);
    const QvString instruction(instructionPath != nullptr ? instructionPath : "");
    QvString resultsPath;
    QvFetchWorkerResultsPath(&instruction, &resultsPath);
    QvString processId;
    processId.SetInt64(QvGetCurrentProcessId());

    if (!QvFile::FileExists(&instruction)) {
        text->Format("ERROR: -threadpull instruction file does not exist: %s",
                     instruction.GetCStr());
        QvLog(text);
        const QvString reason("error_instruction_file_does_not_exist: %s", instruction.GetCStr());
        if (!WriteThreadPullFailureResultFile(resultsPath.GetCStr(), identity, processId.GetCStr(),
                                              reason.GetCStr())) {
            QvLogPrintf("ERROR: VERY_BAD: -threadpull could not write out thread_results file: %s",
                        resultsPath.GetCStr());
        }
        return QvThreadPullOutcome::kInstructionMissing;
    }
    const bool succeeded =
        QvHttp::Qvfetch_thread_pull(identity, instruction.GetCStr(), password.GetCStr(),
                                    token.GetCStr(), text, resultsPath.GetCStr());
    return succeeded ? QvThreadPullOutcome::kSucceeded : QvThreadPullOutcome::kFailed;
}
