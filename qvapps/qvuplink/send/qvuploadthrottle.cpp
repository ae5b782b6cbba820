/*
 * Chooses the throttle for one upload and keeps the bandwidth measurement behind the automatic
 * value. ChooseThrottleOfOneUpload first asks whether a new measurement is due; if so the upload
 * runs at 100, otherwise it takes the automatic or manual throttle and lowers it by choke level. A
 * finished measurement is turned into a speed, then a recommended throttle, and written to an XML
 * report that a later process loads. The first measuring decision loads that report and sets its
 * path, so it has to come before any measurement is saved.
 */
#include "send/qvuploadthrottle.h"

#include <algorithm>
#include <cstdlib>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "pass/qvvolbackupstats.h"
#include "pass/qvworkercount.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvinstallerdirs.h"
#include "state/qvuiutil.h"
#include "targets/qvuploadtargets.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

// Zero means no measurement is known, which makes the next decision ask for one.
int64_t global_millisLastUnthrottledUploadMeasured = 0;
int32_t global_perfKbitsPerSecLarger1MB = 0;
int32_t global_perfKbitsPerSecSmaller1MB = 0;
// Stays between 50 and 100: loading clamps it and RecommendationFor returns nothing outside that
// range.
int32_t autoThrottleValue = 50;
// Zero marks that no decision was made yet, the signal to load the stored report.
int64_t global_millisLastMeasureDecision = 0;

namespace {

constexpr int32_t kOneMiB = 1048576;
QvString unthrottledUploadReportName;

bool AutoThrottleIsOn() {
    return QvInfoManager::GetSettings().netAutoThrottle;
}

int64_t MeasuredNumber(const QvString& xml, const char* name, int64_t missing) {
    QvString value;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(xml.GetCStr(), name, &value)) {
        return missing;
    }
    return value.ToInt64(0);
}

// Defaults are set first, so an unreadable report leaves "never measured" and 50. The report path
// is set before the read because saving refuses to run without it, and it is needed just as much
// when no report exists yet.
void LoadStoredMeasurement() {
    global_millisLastUnthrottledUploadMeasured = 0;
    global_perfKbitsPerSecLarger1MB = 0;
    global_perfKbitsPerSecSmaller1MB = 0;
    autoThrottleValue = 50;
    unthrottledUploadReportName = ReportsDirFilePath("qvperf_measured_upload.xml");
    QvString xml;
    if (!QvFile::ReadFileIntoQvString(unthrottledUploadReportName.GetCStr(), &xml)) {
        return;
    }
    global_millisLastUnthrottledUploadMeasured =
        MeasuredNumber(xml, "gmt_millis_last_unthrottled_upload_measured", 0);
    global_perfKbitsPerSecLarger1MB =
        static_cast<int32_t>(MeasuredNumber(xml, "perf_in_kbits_per_sec_larger_1mb", 0));
    global_perfKbitsPerSecSmaller1MB =
        static_cast<int32_t>(MeasuredNumber(xml, "perf_in_kbits_per_sec_smaller_1mb", 0));
    QvString recommended;
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(xml.GetCStr(), "recommended_auto_throttle",
                                               &recommended)) {
        // Holds a stored value to the range the rest of the code expects: 20 becomes 50, 150
        // becomes 100.
        autoThrottleValue = std::clamp(recommended.ToInt(50), 50, 100);
    }
}

// Takes estimated kbits per second, upper bounds inclusive. The caller's cast drops the fraction
// after its 1.04 factor, so a first measurement of 247 gives 256.88, hence 256 and 50, while 248
// gives 257 and 60.
int32_t RecommendationFor(int64_t e) {
    if (e <= 256)
        return 50;
    if (e <= 512)
        return 60;
    if (e <= 1024)
        return 70;
    if (e <= 2024)
        return 80;
    if (e <= 5120)
        return 90;
    return 100;
}

// The manual-mode step-down of choke levels 4 to 6.
int32_t SteppedDown(int32_t t, bool highAuto, const int32_t (&steps)[3]) {
    // Values of 50 or less pass unchanged, so stepping down never raises a throttle. With steps
    // 80, 70, 60, a throttle of 95 becomes 80, 72 becomes 60 and 65 becomes 50.
    if (!highAuto || t <= 50) {
        return t;
    }
    if (t >= 90)
        return steps[0];
    if (t >= 80)
        return steps[1];
    if (t >= 70)
        return steps[2];
    return 50;
}

}  // namespace

bool WeShouldMeasureUnthrottledUploadPerf() {
    const int64_t now = GetCurrentGmtMillis();
    const bool firstDecision = global_millisLastMeasureDecision == 0;
    if (firstDecision) {
        LoadStoredMeasurement();
    }
    bool answer = false;
    // The absolute difference makes a measurement stamped in the future, as after the clock was
    // set back, age like a past one instead of looking fresh until the clock catches up.
    const int64_t age = std::llabs(now - global_millisLastUnthrottledUploadMeasured);
    if (global_millisLastUnthrottledUploadMeasured == 0) {
        QvLog("WeShouldMeasureUnthrottledUploadPerf - never been tested C_C, returning TRUE");
        answer = true;
    } else if (age > 7200000) {
        QvLog("WeShouldMeasureUnthrottledUploadPerf - more than 2 hours A_A, returning TRUE");
        answer = true;
    } else {
        if (AutoThrottleIsOn()) {
            // With automatic throttling the first decision of a process measures even when the
            // loaded report is only minutes old; later ones wait until it is over an hour old.
            if (firstDecision) {
                QvLog(
                    "WeShouldMeasureUnthrottledUploadPerf - AUTO_THROTTLE is on and first HTTP "
                    "POST, returning TRUE");
                answer = true;
            }
            if (age > 3600000) {
                QvLog(
                    "WeShouldMeasureUnthrottledUploadPerf - AUTO_THROTTLE is on and more than an "
                    "hour B_B, returning TRUE");
                answer = true;
            }
        }
        // A speed known only from uploads under 1 MiB is retried after ten minutes rather than one
        // or two hours, until a larger upload fills in the other figure.
        if (!answer && global_perfKbitsPerSecLarger1MB == 0 && age > 600000) {
            QvLog(
                "WeShouldMeasureUnthrottledUploadPerf - never seen a test larger than 1 MByte, "
                "also ten minutes, E_E, returning TRUE");
            answer = true;
        }
    }
    // Set whatever the answer, so the report is loaded once and cannot overwrite newer figures in
    // memory.
    global_millisLastMeasureDecision = now;
    return answer;
}

void SaveOutMeasurementsFromUnthrottledUpload(int32_t numBytes, int64_t millis) {
    if (unthrottledUploadReportName.GetLength() < 5) {
        QvLog(
            "ERROR SaveOutMeasurementsFromUnthrottledUpload - somehow unthrottledUploadReportName "
            "was not filled out");
        return;
    }
    global_millisLastUnthrottledUploadMeasured = GetCurrentGmtMillis();
    int32_t kbps = 0;
    if (millis > 0) {
        const float seconds = std::max(0.001f, static_cast<float>(millis) / 1000.0f);
        const float bitsPerSecond = static_cast<float>(numBytes) / seconds * 8.0f;
        // 2,097,152 bytes in 4,000 ms are 4,194,304 bits per second, giving 4194 kbits. The
        // minimum of 1 keeps a very slow upload distinct from 0, which stands for no figure.
        kbps = std::max(1, static_cast<int32_t>(static_cast<double>(bitsPerSecond) / 1000.0 + 0.51));
    }
    float e;
    const bool large = numBytes >= kOneMiB;
    if (large) {
        global_perfKbitsPerSecLarger1MB = kbps;
        e = static_cast<float>(kbps) * 1.04f;
    } else {
        global_perfKbitsPerSecSmaller1MB = kbps;
        // A small upload slower than the known large one does not lower the estimate: with 3000
        // known, a small 400 still yields 3120 and a throttle of 90. One at least as fast raises
        // it by half again: 1200 against 1000 gives 1872, so 80.
        if (global_perfKbitsPerSecLarger1MB > 0 && global_perfKbitsPerSecLarger1MB > kbps) {
            e = static_cast<float>(global_perfKbitsPerSecLarger1MB) * 1.04f;
        } else if (global_perfKbitsPerSecLarger1MB > 0) {
            e = static_cast<float>(kbps) * 1.04f * 1.5f;
        } else {
            e = static_cast<float>(kbps) * 1.04f;
        }
    }
    autoThrottleValue = RecommendationFor(static_cast<int64_t>(e));

    QvString measuredAt;
    GmtMillisToDateTimeStr(&measuredAt, global_millisLastUnthrottledUploadMeasured);
    QvString xml;
    xml.Format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
        "<time_info gmt_millis_last_unthrottled_upload_measured=\"%lld\" "
        "gmt_datetime_last_unthrottled_upload_measured=\"%s\" />\n"
        "<measured perf_in_kbits_per_sec_larger_1mb=\"%d\" perf_in_kbits_per_sec_smaller_1mb=\"%d\" "
        "/>\n<heuristic recommended_auto_throttle=\"%d\" />\n</contents>\n",
        static_cast<long long>(global_millisLastUnthrottledUploadMeasured), measuredAt.GetCStr(),
        global_perfKbitsPerSecLarger1MB, global_perfKbitsPerSecSmaller1MB, autoThrottleValue);
    // Written beside the report and then moved over it, so a failed write leaves the old report
    // whole. The figures in memory are already updated by then and stay in use if saving fails.
    QvString temporary(&unthrottledUploadReportName);
    temporary.Append(".tmp");
    if (!QvFile::WriteQvStringToFile(temporary.GetCStr(), &xml)) {
        QvLogPrintf(
            "ERROR: SaveOutMeasurementsFromUnthrottledUpload - could not write tmp XML file so "
            "bailing: %s",
            temporary.GetCStr());
        return;
    }
    // The move is tried twenty times with a pause after each failure, and the calling thread waits
    // meanwhile.
    for (int attempt = 1; attempt <= 20; ++attempt) {
        if (QvFile::AtomicMove(&temporary, &unthrottledUploadReportName)) {
            QvLogPrintf(
                "SaveOutMeasurementsFromUnthrottledUpload - unthrottled upload was %s than 1 "
                "MByte, kbits/sec=%d, recommended_auto_throttle=%d, successfully wrote out report "
                "file: %s",
                large ? "larger" : "smaller", kbps, autoThrottleValue,
                unthrottledUploadReportName.GetCStr());
            return;
        }
        QvSleep(200);
    }
    QvLogPrintf(
        "ERROR: SaveOutMeasurementsFromUnthrottledUpload - could not swap in tmp report file so "
        "bailing: %s",
        temporary.GetCStr());
}

int32_t GetThrottleAdjustedForChoke(int32_t throttle, int32_t chokeLevel, const QvString* hguid,
                                    const QvString* chokeHguidsFirstChar,
                                    int64_t gibibytesRemaining, bool highAutoThrottle) {
    const int32_t t = throttle;
    if (t > 100 || t < 0) {
        QvLogPrintf(
            "ERROR: GetThrottleAdjustedForChoke - bad (out of range) value for throttle: %d, "
            "guessing 50",
            t);
        return 50;
    }
    // Choking applies only to a hguid whose first character is in the list, so a level can be put
    // on part of them; an empty list chokes none.
    if (chokeLevel == 0 || chokeHguidsFirstChar == nullptr || chokeHguidsFirstChar->IsEmpty() ||
        hguid == nullptr || hguid->IsEmpty() || !chokeHguidsFirstChar->ContainsChar(hguid->GetCharAt(0))) {
        return t;
    }
    const int64_t days = QvUiUtil::GetDaysSinceFirstBackupEnded();
    const bool autoOn = AutoThrottleIsOn();
    const int64_t gib = gibibytesRemaining;
    // Used only with automatic throttling, where ChooseThrottleOfOneUpload passes 50 to 100: 100
    // becomes 80, and 60 stops at 50.
    const int32_t minus20 = std::max(t - 20, 50);
    // The limits are strict: at level 4, day 14 or exactly 100 GiB remaining still leaves the
    // throttle alone.
    switch (chokeLevel) {
        case 1:
            if (days > 30 && gib > 100 && autoOn && highAutoThrottle)
                return std::max(t - 10, 50);
            return t;
        case 2:
            return days > 30 && gib > 100 && autoOn ? minus20 : t;
        case 3:
            return days > 14 && gib > 100 && autoOn ? minus20 : t;
        case 4:
            if (!(days > 14 && gib > 100))
                return t;
            return autoOn ? minus20 : SteppedDown(t, highAutoThrottle, {80, 70, 60});
        case 5:
            if (!(days > 14 && gib > 100))
                return t;
            return autoOn ? minus20 : SteppedDown(t, highAutoThrottle, {70, 60, 50});
        case 6:
            if (!(days > 3 && gib > 50))
                return t;
            return autoOn ? minus20 : SteppedDown(t, highAutoThrottle, {70, 60, 50});
        case 7:
            // Levels 7 and 8 ignore backup age and throttle mode, and cap rather than subtract, so
            // a throttle already below the cap is kept.
            return gib > 20 ? std::min(t, 50) : t;
        case 8:
            return gib > 10 ? std::min(t, 30) : t;
        default:
            return t;
    }
}

int32_t ChooseThrottleOfOneUpload(const QvString* hguid, const char* chokeTag, bool* measure) {
    *measure = WeShouldMeasureUnthrottledUploadPerf();
    int32_t throttle = 50;
    // Returns before any choking, since a reduced upload would not show the unthrottled speed.
    if (*measure) {
        return 100;
    }
    if (AutoThrottleIsOn()) {
        // The measured recommendation is used only with a single sending thread; with more, each
        // upload gets 100 before choking.
        throttle = global_numThreadsWeAreUsingToSend > 1 ? 100 : autoThrottleValue;
    } else {
        throttle = QvInfoManager::GetNetThrottle();
    }
    if (global_chokeLevel != 0) {
        // The division drops part of a GiB, so 20.9 GiB scheduled counts as 20 and does not reach
        // level 7's cap. The last argument is true once the estimate exceeds 512 kbits per second,
        // and it matters in manual mode too.
        const int32_t choked = GetThrottleAdjustedForChoke(
            throttle, global_chokeLevel, hguid, &global_chokeHguidsFirstChar,
            numBytesSched / 1073741824, autoThrottleValue >= 70);
        if (choked != throttle) {
            QvLogPrintf("Choking %s down from orig: %d, to new: %d, due to chokeLevel: %d",
                        chokeTag, throttle, choked, global_chokeLevel);
            throttle = choked;
        }
    }
    return throttle;
}

// Clearing the path as well means a decision must load the report again before anything can be
// saved.
void ForgetUploadMeasurementForTesting() {
    global_millisLastMeasureDecision = 0;
    global_millisLastUnthrottledUploadMeasured = 0;
    global_perfKbitsPerSecLarger1MB = 0;
    global_perfKbitsPerSecSmaller1MB = 0;
    autoThrottleValue = 50;
    unthrottledUploadReportName.Clear();
}
