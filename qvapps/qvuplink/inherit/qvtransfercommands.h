// The upload engine's console transfer commands: a person at a console asks
// which computers' backup state this one may take over, and takes one over
// with a progress line per step.
#pragma once

#include <cstdint>
#include <string>

class QvConsole;
class QvUplinkRun;

// "-transfer_backup_state_info" and "_hex": this computer's host GUID and
// the computers the data centre offers, one line each, or "FAILED:" and a
// reason word.
int QvTransferBackupStateInfoCommand(QvUplinkRun& run);
// "-transfer_backup_state_from_hguid" and "_hex": the whole inheritance in
// the foreground, then "SUCCESS: This computer now is hguid: ..." and a
// restart of the control panel, or "FAILED:<number>_<word>".
int QvTransferBackupStateFromHguidCommand(QvUplinkRun& run);

// The answers of the two commands to a result other than 1 (success), with
// their line end: "FAILED:" and the reason word of the result
// ("-transfer_backup_state_info"), or "FAILED:", the result, "_" and its
// word ("-transfer_backup_state_from_hguid").
std::string QvTransferInfoFailedLine(int32_t result);
std::string QvTransferFailedLine(int32_t result);

// What the progress printer remembers between calls: the last stage and
// progress printed, and where it prints.
struct QvTransferProgressPrinter {
    QvConsole* console = nullptr;
    std::string lastStage;  // empty before the first call
    int32_t lastProgress = 0;
};

// The progress function of "-transfer_backup_state_from_hguid" (context: a
// QvTransferProgressPrinter): "STARTING Transfer Backup State..." at the
// first call, " Stage: " and the stage when it changes, and one line per
// new progress value. False (ending the transfer) for a null stage only.
bool myTransferBackupStateProgressCallback(
    const char* stage, int32_t progOutOfThousand, int64_t millisSinceStart,
    int64_t numBytesDownloaded, int64_t totNumBytesInIbsFile, bool lastDownloadRequestSuccessful,
    int32_t downloadRequestCount, int64_t numBytesInEachDownloadPiece, int64_t downloadKbitsPerSec,
    const char* note, void* context);
