// The upload success counters of an engine run and their per-day history
// "qvreports\qvstat_upload_success.xml" (the last 60 days), and the three
// short report strings made from it: the worst day, the day nearest to
// today and all days together.
//
// History lines, each ended by LF:
//   <?xml version="1.0" encoding="UTF-8"?>
//   <upload_success_history>
//   <one_upload_success_stat date_gmt="YYYYMMDD" num_upload_success="n"
//       num_upload_fail_CvtTooBusy="n" num_upload_fail_CvtNoRoom="n"
//       num_upload_fail_UnknownReason="n" />          (one line per day)
//   </upload_success_history>
//
// Report string: "p", a grade letter of the failure percentage, "_s", "_b",
// "_r", "_f" each with its count, "_d" and a date.
//
// Main thread only.
#pragma once

#include <cstdint>

class QvString;

// Uploads of this run since the last fold: accepted, refused because the
// vault target was too busy, refused for lack of room, failed otherwise.
extern int64_t statSuccess;
extern int64_t statFailcvtTooBusy;
extern int64_t statFailcvtNoRoom;
extern int64_t statFailUnknown;

// Adds the counters to today's day of the history (a new day when there is
// none), drops days more than 60 days from today, and writes the history
// through its ".tmp" twin; sets the counters to 0 only when that worked. A
// damaged history is deleted (the next call starts a new one). When today
// holds successful uploads afterwards, records the first upload's time.
void UpdateReportsUploadSuccessStats();

// The report strings of the worst day, the day nearest to today and all
// days; "px_s0_b0_f0" for each without a history, "pz_s0_b0_f0" when it
// cannot be read or is damaged.
void GetStatsPortal_UploadSuccessStrings(QvString* worst, QvString* recent, QvString* all);

// One report string.
void FormatUploadSuccessReportString(QvString* out, const QvString* date, double percentage,
                                     int64_t successful, int64_t tooBusy, int64_t noRoom,
                                     int64_t unknownReason);
