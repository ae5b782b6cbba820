// PerVolBackupStats: the backup pass's record of one volume being backed up,
// kept in an array the todo production fills (at most kMaxPerVolBackupStats,
// numVolumesInPerVolBackupStats of them in use). The reports log reads the
// volume GUID and the time the volume's file list was made.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

inline constexpr int kMaxPerVolBackupStats = 1000;
inline constexpr int kPerVolBackupStatsGuidSize = 201;  // up to 200 characters and a NUL

struct PerVolBackupStats {
    int64_t pervol_sel_for_backup_numfiles = 0;
    int64_t pervol_sel_for_backup_numbytes = 0;
    int64_t pervol_remaining_files_numfiles = 0;
    int64_t pervol_remaining_files_numbytes = 0;
    // GMT milliseconds at which the volume's file list was started; 0 unknown.
    int64_t gmt_millis_that_per_vol_filelist_was_generated = 0;
    char volumeGuid[kPerVolBackupStatsGuidSize] = {};
    QvString mountPath;  // with a trailing backslash
};
