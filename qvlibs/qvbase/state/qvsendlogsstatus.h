// The send-logs status file: how the upload engine's log upload reports its
// progress to the control panel and the tray program, and how they cancel it.
//
// "qv_sendlogs_ststus.shm" in the temporary folder, always 32 bytes,
// little-endian, at the offsets below. Unused bytes are carried over from the
// previous contents. Every change (a status write, a cancel, the deletion) is
// a read-modify-write under the process-wide send-logs mutex and, between
// processes, under the lock file "qv_sendlogs_ststus.shm.lck" beside it; the
// new 32 bytes go to "<file>.tmp" and are moved over the file. So a cancel is
// never undone by a status write that read the file before it, nor a status by
// a cancel. Readers read the whole file, up to 10 times 100 ms apart, until
// they get exactly 32 bytes.
#pragma once

#include <cstdint>

inline constexpr char kSendLogsStatusFileName[] = "qv_sendlogs_ststus.shm";
inline constexpr char kSendLogsStatusLockSuffix[] = ".lck";
inline constexpr int kSendLogsStatusSize = 32;
inline constexpr int kSendLogsStatusOffset = 0;   // int32: QvSendLogsRunStatus
inline constexpr int kSendLogsDoneOffset = 8;     // uint64: items zipped (1), bytes sent (2)
inline constexpr int kSendLogsTotalOffset = 16;   // uint64: items to zip (1), bytes to send (2)
inline constexpr int kSendLogsCancelOffset = 24;  // byte: 1 when the user cancelled
inline constexpr int kSendLogsDetailOffset = 28;  // int32: the error code with status 4
// The detail the status query gives when its outputs are missing.
inline constexpr int kSendLogsMissingOutputDetail = 7001;

enum QvSendLogsRunStatus {
    kSendLogsStarted = 0,    // the engine reset the file with 0 counts
    kSendLogsPreparing = 1,  // zipping the log folders
    kSendLogsUploading = 2,  // uploading the zip
    kSendLogsFinished = 3,   // finished successfully
    kSendLogsFailed = 4,     // failed; the detail code says where
};
