// Done-file period names: the backup pass and every pass that appends done
// lines name the done file of today, "qv_done_YYYYMMDD_0.dat", and turn it
// into the file of the current period: odd day and the following even day
// during the first 15 days after installation, four-day periods (days 1-4,
// 5-8, ..., 25-28, 29-31) afterwards. A later day's file inside the period
// is reused, a period file of 300 MiB is not extended, and a file that
// already exists for the given day keeps receiving that day's lines.
//
// The names end with the 8-digit date, "_", one digit and ".dat"; the
// functions work on the last 14 characters and need at least 22 in all.
#pragma once

class QvString;

// The four-day rule at large: true when the name was changed.
bool RoundDownQvDoneFileNameToReasonableOddDayInPlace(QvString* name);

// The two-day rule: an even day becomes the odd day before it (within the
// same month) unless the even day's file exists. True when changed.
bool RoundDownQvDoneFileNameToNearestOddDayInPlace(QvString* name);

// Replaces the day of the name's date by day (two digits) and its tail by
// "_0.dat".
void ReplaceDayInQvDoneFileName(QvString* name, int day);

// The day of month of the name's date.
int GetDayFromQvDoneFileName(const QvString* name);
