// The done-file size cap and the check before an append.
#include "donelines/qvdonefilelist.h"

#include <cstdlib>

#include "donelines/qvdonelineformat.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "qvprocessid.h"
#include "text/qvstring.h"

namespace {

// The reason a pass gives when the size of a done file it was about to
// append to could not be read: the append cannot be judged against the cap.
constexpr char kDoneFileSizeNotRead[] = "the size of a done file could not be read";

}  // namespace

int64_t maxNumBytes = sizeof(void*) == 8 ? 2047800000LL : 838860800LL;

void CheckIfThis_qv_done_FileCanHandleTheAppend_PauseAndExitIfItCannot(const QvString* qvDoneFile,
                                                                      int64_t numBytesToAppend,
                                                                      const char* callerName) {
    // A done file not made yet counts as empty; one whose size the disk would
    // not give cannot be judged, and no append may take it past the cap.
    int64_t size = 0;
    const QvReadOutcome look =
        QvReadFileSize(qvDoneFile != nullptr ? qvDoneFile->GetCStr() : nullptr, &size);
    if (look == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR CheckIfThis_qv_done_FileCanHandleTheAppend_PauseAndExitIfItCannot - qvuplink %s - "
            "could not read the size of the done file, so not appending to it, qvdone_fileName=%s",
            callerName != nullptr ? callerName : "",
            qvDoneFile != nullptr ? qvDoneFile->GetCStr() : "");
        MarkPassFailed(kDoneFileSizeNotRead);
        EndEngineFromInsidePass(nullptr, 1);
    }
    if (size + numBytesToAppend <= maxNumBytes) {
        return;
    }
    QvLogPrintf(
        "ERROR CheckIfThis_qv_done_FileCanHandleTheAppend_PauseAndExitIfItCannot - qvuplink %s - "
        "PAUSING_ATQUIT because qv_done_too_big, numBytesInExistingFile=%lld, and "
        "appendingNumBytes=%lld, and maxNumBytes=%lld, qvdone_fileName=%s",
        callerName != nullptr ? callerName : "", static_cast<long long>(size),
        static_cast<long long>(numBytesToAppend), static_cast<long long>(maxNumBytes),
        qvDoneFile != nullptr ? qvDoneFile->GetCStr() : "");
    QvLogPrintf("Simulating_Pause_Button_with_hard_coded_arg_B=4, processId=%u",
                QvGetCurrentProcessId());
    SimulatePauseButtonInGui(kPauseInternalClientProblem);
    EndEngineFromInsidePass(nullptr, 0);
}

void FreeHashTableItem(void* value) { free(value); }
