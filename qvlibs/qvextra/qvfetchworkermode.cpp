/*
 * Carries one download instruction from its path to an outcome. The password and token are
 * unscrambled and the results path is derived from the instruction path; both paths are then
 * compared before the instruction is looked for. A missing instruction gets a failure answer in
 * the results file, while an existing one goes to Qvfetch_thread_pull, whose bool becomes the
 * outcome. The message for the caller travels in text.
 */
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
    // A null path becomes an empty text, so the steps below work on a real string.
    const QvString instruction(instructionPath != nullptr ? instructionPath : "");
    QvString resultsPath;
    QvFetchWorkerResultsPath(&instruction, &resultsPath);
    QvString processId;
    processId.SetInt64(QvGetCurrentProcessId());

    // The worker writes only beside its instruction, and never over it.
    const char* refusal = nullptr;
    // Letter case is ignored because two spellings can name one file on Windows. "a_instru_1.xml"
    // gives "a_output_1.xml" and passes; "a_1.xml" comes back unchanged and is refused.
    if (resultsPath.EqualsNoCase(instruction.GetCStr())) {
        refusal = "its name holds no \"_instru_\", so its results file would be the instruction "
                  "file itself";
    } else if (!QvFile::IsBesideInstructionFile(resultsPath.GetCStr(), instruction.GetCStr())) {
        refusal = "its results file would lie outside the instruction's folder";
    }
    // A refusal goes only to the log and to text, since the results path is the very thing being
    // refused.
    if (refusal != nullptr) {
        text->Format("ERROR: -threadpull refuses instruction file %s: %s (%s)", instruction.GetCStr(),
                     refusal, resultsPath.GetCStr());
        QvLog(text);
        return QvThreadPullOutcome::kRefused;
    }

    if (!QvFile::FileExists(&instruction)) {
        text->Format("ERROR: -threadpull instruction file does not exist: %s",
                     instruction.GetCStr());
        QvLog(text);
        const QvString reason("error_instruction_file_does_not_exist: %s", instruction.GetCStr());
        // The outcome stays kInstructionMissing even when this write fails; only the log then
        // tells that no answer was left.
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
