// The attributes of the client-version report after the file list
// creator's statistics: 79 short values, each condensing one piece of the
// computer's backup state (a report or flag file of the reports folder, a
// setting, a measurement) for the data centre.
//
// Reads state only, except that it may set the engine's upload-worker count
// when none is set yet, brings the upgrade-offer history in step with the
// rollback history, and makes the reports folder. Main thread only.
#pragma once

#include <cstdint>

class QvString;

// Appends every attribute as a blank, the name, "=" and the value in double
// quotes, in their fixed order, from the settings as last read. *upgradeActionsSent (may be null) tells
// whether "upgrade_actions" was among them; *reportTime (may be null) then
// receives the time the upgrade-offer report was taken.
void AppendClientVersionReportAttributes(QvString* report, bool* upgradeActionsSent,
                                         int64_t* reportTime);

// Appends the time the first backup ended: the 13 characters of
// "qvreports\qvstat_endfirstbackupmillis.txt" when it holds exactly 13 after
// trimming, else "0".
void AppendFirstBackupEndGmtMillis(QvString* report);

// ---- The reading rules, for tests --------------------------------------------

// A date file of rule A (default "no_qvfdup") as it is reported.
void QvReportDateFileRuleA(const QvString* fileText, QvString* value);
// A date file of rule B with its stem ("qvfdup_qvdone", ...): the default
// "no_" + stem when fileText is null.
void QvReportDateFileRuleB(const QvString* fileText, const char* stem, QvString* value);
// The size class and size of the file-id file ("s7_950000000").
void QvReportFileIdsSizeClass(int64_t bytes, QvString* value);
// The size class and count of the bytes compression saved ("gbs1s_2147483648").
void QvReportCompressionSavingsClass(int64_t savedBytes, QvString* value);
