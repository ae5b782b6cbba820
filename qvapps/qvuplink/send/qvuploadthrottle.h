// The upload throttle and its bandwidth measurement: from time to time one
// upload runs unthrottled and its speed is measured; the measurement and the
// automatic mode's recommended throttle live in
// "qvreports\qvperf_measured_upload.xml":
//
//   <?xml version="1.0" encoding="UTF-8" ?>
//   <contents>
//   <time_info gmt_millis_last_unthrottled_upload_measured="N" gmt_datetime_last_unthrottled_upload_measured="YYYYMMDDhhmmss" />
//   <measured perf_in_kbits_per_sec_larger_1mb="N" perf_in_kbits_per_sec_smaller_1mb="N" />
//   <heuristic recommended_auto_throttle="50..100" />
//   </contents>
//
// The measured values are loaded by the first WeShouldMeasureUnthrottledUploadPerf
// of a process and then kept in memory. Main thread only.
#pragma once

#include <cstdint>

class QvString;

extern int64_t global_millisLastUnthrottledUploadMeasured;  // 0: never measured
extern int32_t global_perfKbitsPerSecLarger1MB;   // last measuring upload of 1 MiB or more
extern int32_t global_perfKbitsPerSecSmaller1MB;  // last measuring upload below 1 MiB
extern int32_t autoThrottleValue;                 // 50 to 100; 50 while nothing is known
extern int64_t global_millisLastMeasureDecision;  // 0 before the first decision

// Whether the next upload runs unthrottled and is measured: when never
// measured, when the last measurement is over 2 hours old, with the
// automatic throttle on for the first decision of a process or after an
// hour, and when no upload of 1 MiB or more was measured and the last
// measurement is over 10 minutes old. Loads the stored measurement at the
// first call of the process.
bool WeShouldMeasureUnthrottledUploadPerf();

// Records a stored measuring upload of numBytes that took millis: its
// kbit/s, the recommended automatic throttle, and the measurement file
// (through ".tmp", up to 20 moves 200 ms apart).
void SaveOutMeasurementsFromUnthrottledUpload(int32_t numBytes, int64_t millis);

// The throttle lowered for the data centre's choke level when this host's
// GUID begins with one of chokeHguidsFirstChar and the host is old and
// behind enough (gibibytesRemaining: the bytes still to back up / 2^30;
// highAutoThrottle: the recommended throttle is at least 70). A throttle
// outside 0 to 100 gives 50 (logged).
int32_t GetThrottleAdjustedForChoke(int32_t throttle, int32_t chokeLevel, const QvString* hguid,
                                    const QvString* chokeHguidsFirstChar,
                                    int64_t gibibytesRemaining, bool highAutoThrottle);

// The throttle of one upload, as every sender chooses it just before the
// upload: 100 for a measuring upload (*measure set by
// WeShouldMeasureUnthrottledUploadPerf); else with the automatic throttle
// on the recommended one (100 when more than one worker is in use); else the
// settings' "net_throttle". Then, for a non-measuring upload while the data
// centre chokes, lowered by GetThrottleAdjustedForChoke for the bytes still
// scheduled, a change logged as "Choking <chokeTag> down from orig: ...".
int32_t ChooseThrottleOfOneUpload(const QvString* hguid, const char* chokeTag, bool* measure);

// Forgets the loaded measurement (tests that run as if in a new process).
void ForgetUploadMeasurementForTesting();
