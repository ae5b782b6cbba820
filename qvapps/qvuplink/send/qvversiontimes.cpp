#include "send/qvversiontimes.h"

#include <algorithm>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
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
    bool unreadLogged = false;  // the kept file could not be read, and it was said
};

VersionTimes g_times;

void ComposeKeptPath(QvString* path) {
    QvFile::GetQvDataDir(path);
    path->Append(kKeptFile);
}

// The kept date-time into *millis: 0 when there is none or it holds no
// date-time. False when the file is there but could not be read: what it
// holds may be later than anything this process would choose.
bool ReadKeptMillis(int64_t* millis) {
    *millis = 0;
    QvString path;
    ComposeKeptPath(&path);
    QvString text;
    const QvReadOutcome read = QvReadWholeFile(path.GetCStr(), &text);
    if (read == QvReadOutcome::kMissing) {
        return true;
    }
    if (read != QvReadOutcome::kRead) {
        return false;
    }
    text.Trim();
    if (text.GetLength() != kDateTimeLength) {
        QvLogPrintf("ERROR: ChooseBatchDateTime - ignoring a last batch date-time that is no "
                    "date-time in %s",
                    path.GetCStr());
        return true;
    }
    *millis = std::max<int64_t>(TimestampToGmtMillis(text.GetCStr()), 0);
    return true;
}

void WriteKept(int64_t millis) {
    char dateTime[kDateTimeCharsSize];
    GmtMillisToDateTimeChars(dateTime, millis);
    QvString path;
    ComposeKeptPath(&path);
    // Written whole under the writer's own temporary name, which a write or
    // move that fails takes away again.
    const QvString text(dateTime, kDateTimeLength);
    QvFile::ReplaceDetails details;
    if (QvFile::ReplaceFileThroughTemporary(&path, &text, 1, kMoveAttempts, kMovePauseMillis,
                                            nullptr, &details) != QvFile::ReplaceResult::kReplaced) {
        QvLogPrintf("ERROR: ChooseBatchDateTime - could not write %s through %s%s",
                    path.GetCStr(), details.temporary.c_str(), details.why.c_str());
    }
}

// The times, read from the kept file the first time it can be read. Until
// then the times follow the clock and this process alone, and the kept file
// is not written: it may hold a later date-time than any chosen here.
VersionTimes& Loaded() {
    if (!g_times.loaded) {
        int64_t kept = 0;
        if (!ReadKeptMillis(&kept)) {
            if (!g_times.unreadLogged) {
                QvString path;
                ComposeKeptPath(&path);
                QvLogPrintf(
                    "ERROR: ChooseBatchDateTime - could not read %s, keeping it as it is "
                    "until it can be read",
                    path.GetCStr());
                g_times.unreadLogged = true;
            }
            return g_times;
        }
        g_times.loaded = true;
        g_times.lastBatch = std::max(g_times.lastBatch, kept);
        g_times.lastIssued = std::max(g_times.lastIssued, kept);
        g_times.roundStart = std::max(g_times.roundStart, kept + kOneSecond);
        if (g_times.lastIssued > kept) {
            WriteKept(g_times.lastIssued);
        }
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
        if (times.loaded) {
            WriteKept(chosen);
        }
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
