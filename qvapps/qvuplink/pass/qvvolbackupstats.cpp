/*
 * Defines the storage behind a pass's backup counters, with the record table allocated once at
 * start-up, and the reset of a single record.
 */
#include "pass/qvvolbackupstats.h"

VolBackupStats* const volBackupStatsTable = new VolBackupStats[kMaxVolBackupStats];
int numVolBackupStats = 0;
int64_t numFilesSched = 0;
int64_t numBytesSched = 0;

void VolBackupStats::Clear() {
    selectedFiles = 0;
    selectedBytes = 0;
    scheduledFiles = 0;
    scheduledBytes = 0;
    listStartGmtMillis = 0;
    volumeGuid[0] = '\0';
    listNameStem[0] = '\0';
    mountPoint.Clear();
}
