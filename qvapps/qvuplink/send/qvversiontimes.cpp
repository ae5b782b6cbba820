#include "send/qvversiontimes.h"

#include <algorithm>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

namespace {

constexpr char kKeptFile[] = "qvbackup\\qvlastbatchdatetime.dat";
constexpr int kDateTimeLength = 14;
constexpr int64_t kOneSecond = 1000;
constexpr int kMoveAttempts = 10;
constexpr int64_t kMovePauseMillis = 100;

// What this process knows, as GMT milliseconds on whole seconds.
struct VersionTimes {
    bool loaded = false;
    int64_t lastBatch = 0;   // the last batch date-time issued
    int64_t lastIssued = 0;  // the latest date-time given to any version; kept on disk
    int64_t roundStart = 0;  // the earliest date-time this round may give
};

VersionTimes g_times;

void ComposeKeptPath(QvString* path) {
    QvFile::GetQvDataDir(path);
    path->Append(kKeptFile);
}

int64_t ReadKeptMillis() {
    QvString path;
    ComposeKeptPath(&path);
    QvString text;
    if (!QvFile::ReadFileIntoQvString(path.GetCStr(), &text)) {
        return 0;
    }
    text.Trim();
    if (text.GetLength() != kDateTimeLength) {
        QvLogPrintf("ERROR: ChooseBatchDateTime - ignoring a last batch date-time that is no "
                    "date-time in %s",
                    path.GetCStr());
        return 0;
    }
    return std::max<int64_t>(TimestampToGmtMillis(text.GetCStr()), 0);
}

void WriteKept(int64_t millis) {
    char dateTime[kDateTimeCharsSize];
    GmtMillisToDateTimeChars(dateTime, millis);
    QvString path;
    ComposeKeptPath(&path);
    QvString temporary(&path);
    temporary.Append(".tmp");
    if (!QvFile::WriteFileToDisk(temporary.GetCStr(), dateTime, kDateTimeLength)) {
        QvLogPrintf("ERROR: ChooseBatchDateTime - could not write %s", temporary.GetCStr());
        return;
    }
    if (!QvFile::AtomicMoveWithRetries(&temporary, &path, kMoveAttempts, kMovePauseMillis)) {
        QvLogPrintf("ERROR: ChooseBatchDateTime - could not move %s over %s",
                    temporary.GetCStr(), path.GetCStr());
    }
}

VersionTimes& Loaded() {
    if (!g_times.loaded) {
        const int64_t kept = ReadKeptMillis();
        g_times.loaded = true;
        g_times.lastBatch = kept;
        g_times.lastIssued = kept;
        g_times.roundStart = kept + kOneSecond;
    }
    return g_times;
}

int64_t WholeSecond(int64_t millis) {
    return millis - millis % kOneSecond;
}

// Records chosen as given to a version; the file follows when it advances.
void Issue(VersionTimes& times, int64_t chosen, char* dateTime) {
    GmtMillisToDateTimeChars(dateTime, chosen);
    if (chosen > times.lastIssued) {
        times.lastIssued = chosen;
        WriteKept(chosen);
    }
}

}  // namespace

void ChooseBatchDateTime(int64_t now, char* dateTime) {
    VersionTimes& times = Loaded();
    const int64_t clock = WholeSecond(now);
    int64_t chosen = std::max(clock, times.roundStart);
    if (chosen <= times.lastBatch) {
        chosen = times.lastBatch + kOneSecond;
    }
    if (chosen != clock) {
        char original[kDateTimeCharsSize];
        GmtMillisToDateTimeChars(original, clock);
        char newer[kDateTimeCharsSize];
        GmtMillisToDateTimeChars(newer, chosen);
        QvLogPrintf(
            "WARNING: unusual dateTime collision_A while adding file to batch_A, compensating with "
            "zero_performance_penalty, origDateTime=%s, newCompensatedDateTime=%s",
            original, newer);
    }
    times.lastBatch = chosen;
    Issue(times, chosen, dateTime);
}

void ChooseVersionEventDateTime(int64_t now, char* dateTime) {
    VersionTimes& times = Loaded();
    Issue(times, std::max({WholeSecond(now), times.roundStart, times.lastBatch}), dateTime);
}

void BeginVersionRound() {
    VersionTimes& times = Loaded();
    times.roundStart = times.lastIssued + kOneSecond;
}

void ForgetBatchDateTimesForTesting() {
    g_times = VersionTimes{};
}
