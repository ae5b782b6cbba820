// The reports of the expiry passes, in the data folder's "qvreports": the
// last block of expire lines of each pass ("xlines_stats_Old.txt" for the
// pass that writes them, "xlines_stats_New.txt" for the one that only
// computes them) with the comparison of their counts
// ("qvstat_last_expired_count.txt"), the rollback statistics file
// ("rollback_settings_stats.xml") and its per-day history
// ("zbytes_history.xml"). No failure here stops a pass: each is logged. The
// engine's main thread calls these.
#pragma once

#include <cstdint>

class QvString;

// The number of lines of the last "New" report: set to 0 by the backup pass
// before the two expiry passes, to -4 when the second computation skips
// because a done file still holds lines of version 4.
extern int32_t global_comparedExpiredLineCount;

// Writes the length bytes of the block as the whole "xlines_stats_<tag>.txt"
// and counts its lines. With compared set (the "New" report) the count
// becomes global_comparedExpiredLineCount; otherwise a count that differs
// from it is written as "err.<YYYYMMDD>_N_<compared>_O_<count>" into
// "qvstat_last_expired_count.txt" and logged.
void SaveReportsBlockOfeXpireLinesForQvDone(const char* block, int32_t length, const char* tag,
                                            bool compared);

// The rollback statistics file's text: the XML declaration, "<contents>",
// "<info date_time_written_gmt=.. last_rollback_instr=.. num_z_lines=..
// tot_bytes_on_z_lines=.. />", "</contents>", each line ended by LF.
void ComposeRollbackStatsXml(const QvString* dateTimeWritten, const QvString* lastInstruction,
                             int64_t numZLines, int64_t zBytes, QvString* text);

// Writes the rollback statistics file through its ".tmp" twin (12 attempts
// each for the write and the move, 100 ms apart). False (logged) when it
// could not be replaced.
bool WriteRollbackStatsXml(const QvString* text);

// Folds the one "info" record of a statistics text into "zbytes_history.xml"
// as a "one_zbyte_stat" record: at most 31 records, newest first, the newest
// of each GMT day. A history without records is deleted and nothing written.
void MergeZbytesEntryIntoHistoryFile(const QvString* statsText);
