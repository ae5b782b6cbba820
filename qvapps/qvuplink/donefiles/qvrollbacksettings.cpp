// Applying the rollback settings of the recent history.
#include "donefiles/qvrollbacksettings.h"

#include <cstdlib>

#include "donefiles/qvdonepasses.h"
#include "donefiles/qvexpiry.h"
#include "donelines/qvdonefileappend.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelines.h"
#include "donelines/qvdoneperiodnames.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvprocessid.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Brings the local rollback settings up to date, one instruction per call. RollbackStep reads the
// recent and the finalized history, sorts both and takes the first recent piece that has no
// finalized counterpart. A piece that passes the syntax checks goes through an expiry pass if it
// lengthens the window, then a governance line in a done file, and last the rewritten finalized
// history. That last write is what marks an instruction as processed, so a stop before it leaves
// the same instruction to be found by the next call.
constexpr char kName[] = "Qvuplink_QvRollback_ProcessAnyNewRollbackSettings";
constexpr int kMaxSteps = 11;
// 3 characters of "uxe", 14 date digits, an underscore and 6 characters such as "rb365d" make 24,
// as in "uxe20240101000000_rb365d".
constexpr int kUxeLength = 24;
// The list is narrower than the d-or-z test on the last character: "_rb030z" passes that test but
// is refused here.
constexpr const char* kKnownEndings[] = {"_rb365d", "_rb030d", "_rb365z", "_rb002d", "_rb002z"};

const char* OrZeroLength(const QvString* text) {
    return text->IsEmpty() ? "<ZeroLengthString>" : text->GetCStr();
}

// Writes text through the finalized file's ".tmp" twin: 12 writes and 12
// moves at most, 100 ms apart. 'w' when the write failed, 'm' when the move
// did, 0 when done.
char ReplaceFinalized(const QvString* text) {
    // The finalized file is touched by the move alone, so when the writes fail the old history
    // stays in place.
    QvString path;
    GetDataFolderPath("qvreports\\rollback_settings_hist_finalized.txt", &path);
    QvString tmp(&path);
    tmp.Append(".tmp");
    bool written = false;
    // Ends at the first success. Twelve failures also sleep twelve times, which adds about 1.2
    // seconds before 'w' is returned.
    for (int attempt = 1; attempt <= 12 && !written; ++attempt) {
        written = QvFile::WriteQvStringToFile(tmp.GetCStr(), text);
        if (!written) {
            QvSleep(100);
        }
    }
    if (!written) {
        return 'w';
    }
    return QvFile::AtomicMoveWithRetries(&tmp, &path, 12, 100) ? 0 : 'm';
}

// The first check an instruction other than "none" fails, or empty.
void CheckInstruction(const QvString* instruction, QvString* hint) {
    hint->Clear();
    int32_t length = instruction->GetLength();
    // Must come first: the fixed positions 17 and 23 and the date substring below rely on exactly
    // 24 characters.
    if (length != kUxeLength) {
        hint->Format("instructionToProcess_wrongLength_%d", length);
        return;
    }
    if (instruction->GetCharAt(17) != '_') {
        hint->Format("instructionToProcess_wrong17th_char=%c", instruction->GetCharAt(17));
        return;
    }
    char last = instruction->GetCharAt(23);
    if (last != 'd' && last != 'z') {
        hint->Format("instructionToProcess_wrong23th_char=%c", last);
        return;
    }
    // Characters 3 to 16, for example "20240101000000" out of "uxe20240101000000_rb365d".
    QvString date = instruction->Substring(3, 14);
    if (!date.StartsWith("20")) {
        hint->Format("instructionToProcess_wrong_date_did_not_start_with_uxe20=%s",
                     date.GetCStr());
        return;
    }
    for (int32_t i = 0; i < date.GetLength(); ++i) {
        if (date.GetCharAt(i) < '0' || date.GetCharAt(i) > '9') {
            hint->Format("instructionToProcess_wrong_date_not_all_base_ten_digits=%s",
                         date.GetCStr());
            return;
        }
    }
    for (const char* ending : kKnownEndings) {
        if (instruction->EndsWith(ending)) {
            return;
        }
    }
    hint->Format("instructionToProcess_wrong_does_not_end_rb030d/z pattern=%s",
                 instruction->GetCStr());
}

// The work of one call, built afresh each time so that the histories are read anew. The two raw
// texts are kept next to the sorted lists because Stop prints them as they were read.
class RollbackStep {
public:
    RollbackStep() : pid_(QvGetCurrentProcessId()), start_(GetCurrentGmtMillis()) {}

    void Run() {
        if (QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed()) {
            Log(") - Do not need to do any work, returning quickly. timeElapsedMillis=%lld",
                static_cast<long long>(Elapsed()));
            return;
        }
        if (!QvUiUtil::QvRollback_ReadRecentAndFinalizedHistory(&recentText_, &finalizedText_)) {
            Log(") - had trouble reading recent and finalized, bailing out.");
            return;
        }
        // Sorting in byte order puts the pieces in date order, because the date digits follow the
        // same "uxe" in each. It is needed on both lists: they are compared position by position,
        // and Apply stores the finalized list newest first.
        QvString::SplitIntoStringVector(&recentText_, ',', &recent_);
        QvString::SplitIntoStringVector(&finalizedText_, ',', &finalized_);
        recent_.Sort(QvStringVector::ByteOrder);
        finalized_.Sort(QvStringVector::ByteOrder);
        QvString instruction;
        if (!FindInstruction(&instruction)) {
            return;
        }
        if (instruction.GetLength() < 4) {
            Stop('F', "the instruction is shorter than 4 characters");
            return;
        }
        // Handled before the syntax checks, which would refuse "none" for not having 24
        // characters.
        if (instruction.Equals("none")) {
            ProcessNone();
            return;
        }
        QvString hint;
        CheckInstruction(&instruction, &hint);
        if (!hint.IsEmpty()) {
            QvString reason("the instruction failed the syntax checks, parseErrHint=");
            reason.Append(&hint);
            Stop('G', reason.GetCStr());
            return;
        }
        Apply(&instruction);
    }

private:
    // The message opens a parenthesis before the process id, so each format passed in begins with
    // the text that closes it.
    template <typename... Args>
    void Log(const char* format, Args... args) {
        QvString message;
        message.Format("%s (processId=%u", kName, pid_);
        message.AppendFormat(format, args...);
        QvLog(&message);
    }
    // A call with a single argument picks this overload over the template. The text is then
    // inserted as data, and a percent sign in it is not taken as a format.
    void Log(const char* text) {
        QvString message;
        message.Format("%s (processId=%u%s", kName, pid_, text);
        QvLog(&message);
    }

    int64_t Elapsed() const { return GetCurrentGmtMillis() - start_; }

    // Only writes the log line. The caller still has to return, and the letter tells which check
    // ended the step.
    void Stop(char letter, const char* reason) {
        QvLogPrintf("ERROR - %s (processId=%u) - BAILING_OUT_%c where %s, "
                    "recentHistoryFileContents=%s, finalizedHistoryFileContents=%s",
                    kName, pid_, letter, reason, OrZeroLength(&recentText_),
                    OrZeroLength(&finalizedText_));
    }

    // The first recent setting not yet finalized; false on a stop.
    bool FindInstruction(QvString* instruction) {
        // The finalized list is expected to match the start of the recent one, so it can never be
        // the longer of the two.
        if (recent_.GetCount() < finalized_.GetCount()) {
            Stop('A', "the recent list has fewer pieces than the finalized list");
            return false;
        }
        if (recent_.GetCount() == 0) {
            Stop('B', "the recent list has no piece");
            return false;
        }
        for (int32_t i = 0; i < recent_.GetCount(); ++i) {
            const QvString* piece = recent_.GetAt(i);
            if (piece->GetLength() < 4) {
                Stop('C', "a recent piece is shorter than 4 characters");
                return false;
            }
            // Relies on GetAt giving null past the end of the list. With two recent pieces and one
            // finalized, position 0 must match and position 1 yields null, which makes the second
            // piece the new instruction.
            const QvString* done = finalized_.GetAt(i);
            if (done == nullptr || done->Equals("none")) {
                // A finalized "none" stands for no setting yet, so a different piece at its
                // position counts as new. The comparison is case-sensitive: "NONE" is treated as
                // an ordinary piece and ends in stop D.
                if (done == nullptr || !piece->Equals(done)) {
                    instruction->Set(piece);
                    return true;
                }
            }
            // done cannot be null here, because the branch above has already returned in that
            // case.
            if (piece->Equals(done)) {
                continue;
            }
            Stop('D', "a recent piece differs from the finalized piece at the same position");
            return false;
        }
        Stop('E', "every recent piece is already finalized");
        return false;
    }

    void ProcessNone() {
        // "none" is accepted only as the very first entry. Writing it over existing pieces would
        // erase the finalized settings.
        if (finalized_.GetCount() > 0) {
            Stop('H', "the instruction is none but the finalized list has pieces");
            return;
        }
        QvString none("none");
        char failed = ReplaceFinalized(&none);
        if (failed == 'w') {
            Stop('I', "writing none to the temporary file failed 12 times");
            return;
        }
        if (failed == 'm') {
            Stop('J', "moving the temporary file with none over the finalized file failed");
            return;
        }
        Log(") - SUCCESS - first processing of none, timeElapsedMillis=%lld",
            static_cast<long long>(Elapsed()));
    }

    void Apply(const QvString* instruction) {
        QvString old;
        // Without a previous setting to compare with, the instruction is handled as one that
        // lengthens the window.
        bool greater = true;
        if (QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString(&old, nullptr,
                                                                         nullptr)) {
            greater = QvUiUtil::QvRollback_NewRollbackIsGreaterThanBefore(&old, instruction);
        } else {
            Log(") - QvRollback_GetMostCurrentFinalizedHistoryUxeString returned FALSE");
        }
        if (greater) {
            int days = 30;
            bool forever = false;
            if (!QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString(&old, &days,
                                                                             &forever)) {
                QvLogPrintf("ERROR - %s - QvUiUtil::QvRollback_GetMostCurrentFinalizedHistory"
                            "UxeString failed, exiting, too serious to continue!",
                            kName);
                exit(0);
            }
            // The expiry pass below must not run with a window it was not meant for, so any value
            // but 2, 30 or 365 ends the process.
            if (days != 2 && days != 30 && days != 365) {
                QvLogPrintf("ERROR - %s - QvUiUtil::QvRollback_GetMostCurrentFinalizedHistory"
                            "UxeString super bad situation YQWEAT, exiting, too serious to "
                            "continue!",
                            kName);
                exit(0);
            }
            // This has to happen while the old setting is still in force. Once the longer window
            // is finalized, versions already due under the shorter one would be measured against
            // the new window.
            int count = 0;
            if (!RollbackAware_UpdateQvDoneRegardingFilesToBeExpiredFromDatacenter(days, true,
                                                                                  &count,
                                                                                  nullptr)) {
                Stop('L', "the expiry pass under the old window failed");
                return;
            }
        }
        QvString doneFile;
        GetQvDoneFolder(&doneFile);
        QvString today;
        GetGmtDateStr(&today);
        doneFile.AppendFormat("\\%s%s%s", qvdone::kNamePrefix, today.GetCStr(),
                              qvdone::kNameSuffix);
        // The rounding below changes the name in place, so a copy is kept for the log line.
        QvString before(&doneFile);
        RoundDownQvDoneFileNameToReasonableOddDayInPlace(&doneFile);
        Log(") - governance line goes into qv_done_ name from: %s, to: %s", before.GetCStr(),
            doneFile.GetCStr());
        QvString text(qvdone::kGovernanceChangePrefix);
        text.Append(instruction);
        text.Append(qvdone::kGovernanceSuffix);
        QvString line;
        CreateVer5_GovernanceLineForQvDoneFile("uxe", &text, 0, &line);
        // The composing call returns nothing, so the length of its result is the only check that a
        // line was made.
        if (line.GetLength() < 24) {
            Stop('M', "the composed governance line is shorter than 24 characters");
            return;
        }
        // Appended before the history is finalized: if this fails, the setting stays unfinalized
        // and the next call tries it again.
        if (!AppendLinesToDoneFile(doneFile.GetCStr(), &line)) {
            Stop('N', "appending the governance line to the done file failed");
            return;
        }
        QvStringVector list;
        for (int32_t i = 0; i < finalized_.GetCount(); ++i) {
            // "none" is dropped in any case of letters once a real setting joins the list, as it
            // only stood for an empty history.
            if (!finalized_.GetAt(i)->EqualsNoCase("none")) {
                list.AddCopy(finalized_.GetAt(i)->GetCStr());
            }
        }
        list.AddCopy(instruction->GetCStr());
        // Newest first in the file, for example
        // "uxe20240201000000_rb030d,uxe20240101000000_rb365d".
        list.Sort(QvStringVector::ByteOrderDescending);
        QvString joined;
        for (int32_t i = 0; i < list.GetCount(); ++i) {
            if (i > 0) {
                joined.AppendChar(',');
            }
            joined.Append(list.GetAt(i));
        }
        char failed = ReplaceFinalized(&joined);
        if (failed == 'w') {
            Stop('P', "writing the finalized history to the temporary file failed 12 times");
            return;
        }
        if (failed == 'm') {
            Stop('Q', "moving the temporary file over the finalized file failed 12 times");
            return;
        }
        int64_t millis = Elapsed();
        // Adding half the divisor rounds to the nearest unit: 1499 ms gives 1 second and 1500 ms
        // gives 2, and likewise 89 seconds give 1 minute and 90 give 2.
        int64_t seconds = (millis + 500) / 1000;
        Log(") - SUCCESS - fully_processed_instruction=%s, timeElapsedMillis=%lld (%lld seconds, "
            "%lld minutes)",
            instruction->GetCStr(), static_cast<long long>(millis),
            static_cast<long long>(seconds), static_cast<long long>((seconds + 30) / 60));
    }

    uint32_t pid_;
    int64_t start_;
    QvString recentText_;
    QvString finalizedText_;
    QvStringVector recent_;
    QvStringVector finalized_;
};

}  // namespace

void Qvuplink_QvRollback_ProcessAnyNewRollbackSettings() { RollbackStep().Run(); }

void ProcessRollbackSettingsUntilDone() {
    // The limit is what ends the loop when a step stops with an error, because the same
    // instruction would then be found again each time.
    for (int step = 0; step < kMaxSteps; ++step) {
        if (QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed()) {
            return;
        }
        Qvuplink_QvRollback_ProcessAnyNewRollbackSettings();
        QvString uxe;
        QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString(&uxe, nullptr, nullptr);
        QvLogPrintf("%s - most current finalized rollback setting: %s", kName, uxe.GetCStr());
    }
}
