// The values of the inheritance progress file "qv_ibs_progress.xml"
// (QvUiUtil::InheritBackupState_WriteOut_qv_ibs_progress_xml): one record
// of an inheritance job's stage, progress and download counters.
#pragma once

#include <cstdint>
#include <string>

struct QvIbsProgress {
    std::string currentIbs;         // the inheritance code
    std::string ibsFileDateTime;    // the package's GMT date-time, 14 digits
    std::string inheritStage;       // "tbs_begin_tbs" ... "tbs_done_failure"
    int32_t progOutOfThousand = 0;  // 0 to 1000
    int32_t ibsFinalResult = 0;     // 0, or the failure code
    int64_t millisSinceStart = 0;
    int64_t numBytesDownloaded = 0;
    int64_t totNumBytesInIbsFile = 0;
    int32_t currentClumpNumber = 0;
    int32_t numClumpsTotal = 0;
    bool lastDownloadRequestSuccessful = false;
    int32_t downloadRequestCount = 0;
    int64_t numBytesInEachDownloadPiece = 0;
    int64_t downloadKbitsPerSec = 0;
};

// The stages, in the order an inheritance passes them.
inline constexpr char kIbsStageBegin[] = "tbs_begin_tbs";
inline constexpr char kIbsStageDownloading[] = "tbs_downloading";
inline constexpr char kIbsStageUnpacking[] = "tbs_unpacking";
inline constexpr char kIbsStagePrepForSwap[] = "tbs_prep_for_files_swap";
inline constexpr char kIbsStageKickoffSwap[] = "tbs_kickoff_files_swap";
inline constexpr char kIbsStageSwapping[] = "tbs_swapping_files";
inline constexpr char kIbsStageFinishedSwap[] = "tbs_finished_files_swap";
inline constexpr char kIbsStageAfterSwap[] = "tbs_after_files_swap";
inline constexpr char kIbsStageDriveScan[] = "tbs_drive_scan";
inline constexpr char kIbsStageDoneSuccess[] = "tbs_done_success";
inline constexpr char kIbsStageDoneFailure[] = "tbs_done_failure";

// The final result of the swap-in job's "tbs_done_failure" record when the
// data centre took the inheritance but a volume identity could not be tied
// to the inherited host GUID yet: this computer's state is the inherited
// one, whole, and the engine's next start ties what is left from this
// record. The record must stay until then.
inline constexpr int32_t kIbsResultCommittedVolumesUntied = 13;
