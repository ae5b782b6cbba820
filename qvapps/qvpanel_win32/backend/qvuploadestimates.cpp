// Upload speed readers and the per-day estimate.
#include "qvuploadestimates.h"

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvpanelinternal.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvinstallerdirs.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"

namespace {

// Turns the measured upload speed and the throttle settings into an estimate of megabytes per day,
// and reads the speeds and the recommended level from status files. Readers retry for a short
// while when a file exists but yields nothing, then fall back to a default or to the last speed
// test. The measured speed is clamped before it enters the estimate. Only the last transmission's
// speed is cached, in two variables of this file.
constexpr int kReadAttempts = 20;
constexpr int64_t kReadRetryMillis = 50;
constexpr int32_t kMinMeasuredKbits = 128;
constexpr int32_t kMaxMeasuredKbits = 1048576;
constexpr int32_t kDefaultRecommendedLevel = 50;
// Serves both as the value before the first read and as the answer when the file cannot be read.
constexpr int32_t kUnreadLastTransmissionKbits = 256;
constexpr int64_t kLastTransmissionCacheMillis = 1000;
constexpr int32_t kAutomaticThrottleWorkers = 4;

QvString MeasuredUploadPath() {
    return ReportsDirFilePath("qvperf_measured_upload.xml");
}

// An attribute of the file, read up to 20 times until it is not empty,
// sleeping between tries while the file exists. False when no try found it.
bool ReadAttributeWithRetries(const QvString& path, const char* name, QvString* value) {
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        // An attribute that is present but empty counts as not found and is tried again.
        if (QvFile::GetUniqueStrAttrFromXmlFile(path.GetCStr(), name, value) && !value->IsEmpty()) {
            return true;
        }
        // No sleep after the last try, nor while the file is missing: an existing but unreadable
        // file costs at most 19 * 50 = 950 ms, a missing one next to nothing.
        if (attempt < kReadAttempts && QvFile::FileExists(&path)) {
            QvSleep(kReadRetryMillis);
        }
    }
    return false;
}

// Gives 0 when the summary holds no number, so callers need no separate check for a missing test.
int32_t LastSpeedTestNumber() {
    QvString summary;
    QvUiUtil::GetLastSpeedTestSummary(&summary);
    return summary.ToInt(0);
}

// The last transmission's answer and when the file was last read.
int64_t g_lastTransmissionReadMillis = 0;
int32_t g_lastTransmissionKbits = kUnreadLastTransmissionKbits;

}  // namespace

int32_t UploadRateForThrottleLevel(int32_t level) {
    if (level <= 10)
        return 32;
    if (level <= 20)
        return 64;
    if (level <= 30)
        return 128;
    if (level <= 40)
        return 192;
    if (level == 50)
        return 256;
    if (level <= 60)
        return 512;
    if (level <= 70)
        return 1024;
    if (level <= 80)
        return 2048;
    if (level <= 90)
        return 5120;
    // Above the highest measured speed (1048576), so at these levels the estimate is limited by
    // the line and not by the throttle.
    return 5120000;
}

// Takes the lower of throttle rate and measured speed, times the workers. With a rate of 256, a
// measured 1000 and 4 workers: 256 * 4 * 86400 / 8192 = 10800 MB per day.
int64_t EstimateMegabytesPerDay(bool automaticThrottle, int32_t recommendedLevel,
                                int32_t chosenLevel, int32_t measuredKbitsPerSec,
                                int32_t uploadWorkers) {
    const int32_t rate =
        UploadRateForThrottleLevel(automaticThrottle ? recommendedLevel : chosenLevel);
    const int64_t effective = rate < measuredKbitsPerSec ? rate : measuredKbitsPerSec;
    // 8192 is 8 bits times 1024 kilobytes. The 64-bit operand comes first because the product can
    // exceed 32 bits, and the division comes last because dividing earlier would lose small rates:
    // 32 with one worker gives 337.
    return effective * uploadWorkers * 86400 / 8192;
}

int64_t EstimateUploadPerDayFromSettings() {
    // Display only: an estimate.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    const bool automatic = QvInfoManager::GetSettings().netAutoThrottle;
    const int32_t recommended = QvUiUtil::GetRecommendedAutoThrottleLevel();
    const int32_t chosen = QvInfoManager::GetNetThrottle();
    int32_t workers = QvInfoManager::GetNumBackupThreads();
    // Automatic throttling replaces the user's thread count with 4, just as the recommended level
    // replaces the chosen one.
    if (automatic) {
        workers = kAutomaticThrottleWorkers;
    }
    const int32_t measured = QvUiUtil::GetReportData_ReadKbitsPerSecFromRecentUnthrottledTest();
    return EstimateMegabytesPerDay(automatic, recommended, chosen, measured, workers);
}

// Tries the speed measured with larger files, then the one with smaller files, then the last speed
// test. The result lies between 128 and 1048576 in every case, so callers never get zero.
int32_t QvUiUtil::GetReportData_ReadKbitsPerSecFromRecentUnthrottledTest() {
    static const char kFunction[] =
        "QvUiUtil::GetReportData_ReadKbitsPerSecFromRecentUnthrottledTest - ";
    const QvString path = MeasuredUploadPath();
    int64_t value = 0;
    if (!QvFile::FileExists(&path)) {
        QvLogPrintf(
            "WARNING: %sfile does not exist, which is fine for immediately after fresh "
            "installation, fileName=%s",
            kFunction, path.GetCStr());
    } else {
        QvString text;
        bool read = false;
        for (int attempt = 1; attempt <= kReadAttempts && !read; ++attempt) {
            // A text of five characters or fewer counts as a failed read and is tried again.
            read = QvFile::ReadFileIntoQvString(path.GetCStr(), &text) && text.GetLength() > 5;
            if (!read && attempt < kReadAttempts && QvFile::FileExists(&path)) {
                QvSleep(kReadRetryMillis);
            }
        }
        if (!read) {
            QvLogPrintf("ERROR: %scould not read file: %s", kFunction, path.GetCStr());
        } else {
            for (const char* name :
                 {"perf_in_kbits_per_sec_larger_1mb", "perf_in_kbits_per_sec_smaller_1mb"}) {
                QvString speed;
                QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), name, &speed);
                value = speed.ToInt64(0);
                // The first value that is not zero ends the search; a negative one does too, and
                // then falls through to the speed test below.
                if (value != 0) {
                    break;
                }
            }
        }
    }
    if (value <= 0) {
        value = LastSpeedTestNumber();
    }
    // Clamped while still 64 bits wide, so a huge number in the file becomes 1048576 instead of
    // wrapping in the cast.
    return static_cast<int32_t>(value < kMinMeasuredKbits   ? kMinMeasuredKbits
                                : value > kMaxMeasuredKbits ? kMaxMeasuredKbits
                                                            : value);
}

int32_t QvUiUtil::Get_kBitsPerSec_of_LastActualFileTransmission() {
    const int64_t now = GetCurrentGmtMillis();
    const int64_t sinceLastRead = now - g_lastTransmissionReadMillis;
    // The window is open on both sides: if the clock is set back by a second or more, the file is
    // read again instead of the old answer being held until the clock catches up.
    if (sinceLastRead < kLastTransmissionCacheMillis &&
        sinceLastRead > -kLastTransmissionCacheMillis) {
        return g_lastTransmissionKbits;
    }
    // Stamped before the read, so a failure is remembered for a second too and the retries are not
    // repeated on every call.
    g_lastTransmissionReadMillis = now;
    InitGlobalStatePaths();
    QvString text;
    if (!ReadAttributeWithRetries(global_qvstat_lastfile_transmittedXml,
                                  "kBitsPerSec_of_lastActualTransmission", &text)) {
        QvLogPrintf(
            "ERROR: QvUiUtil::Get_kBitsPerSec_of_LastActualFileTransmission - could not "
            "read kBitsPerSec_of_lastActualTransmission from: %s",
            global_qvstat_lastfile_transmittedXml.GetCStr());
        g_lastTransmissionKbits = kUnreadLastTransmissionKbits;
        return g_lastTransmissionKbits;
    }
    int32_t value = text.ToInt(50);
    if (value < 1) {
        value = LastSpeedTestNumber();
        // These two numbers from the speed test summary are not passed on as speeds; the answer is
        // 0 instead.
        if (value == 201 || value == 202) {
            value = 0;
        }
    }
    g_lastTransmissionKbits = value;
    return value;
}

// A missing file gives 50 quietly; a file without a usable attribute gives 50 with an error line.
// A number that is read is returned as it stands, with no range check.
int32_t QvUiUtil::GetRecommendedAutoThrottleLevel() {
    const QvString path = MeasuredUploadPath();
    if (!QvFile::FileExists(&path)) {
        return kDefaultRecommendedLevel;
    }
    QvString level;
    if (!ReadAttributeWithRetries(path, "recommended_auto_throttle", &level)) {
        QvLogPrintf(
            "ERROR: QvUiUtil::GetRecommendedAutoThrottleLevel - could not read "
            "recommended_auto_throttle from: %s",
            path.GetCStr());
        return kDefaultRecommendedLevel;
    }
    return level.ToInt(kDefaultRecommendedLevel);
}

namespace qvpanel {

void ForgetUploadEstimateCacheForTesting() {
    // A read time of 0 lies far outside the one-second window for a present-day clock, so the next
    // call reads the file.
    g_lastTransmissionReadMillis = 0;
    g_lastTransmissionKbits = kUnreadLastTransmissionKbits;
}

}  // namespace qvpanel
