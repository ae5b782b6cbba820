// The rollback settings history: the data centre's recent history and the
// entries this computer has already applied, as the two text files of the
// reports folder hold them.
#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "state/qvinstallerdirs.h"
#include "state/qvuiutil.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Answers which rollback window applies on this computer, whether a rollback was ever enabled,
// whether the recent history is fully applied, and whether a new setting outranks an old one. The
// first three questions go through one reader that loads both files, trims them and turns old
// entries into uxe strings in memory, so they work on a single format. Nothing is cached: each
// question reads the disk again. When the files cannot be read, the current-setting query fails
// and the two yes/no questions answer true. The comparison works on its arguments alone.
constexpr char kRecentName[] = "rollback_settings_hist_recent.txt";
constexpr char kFinalizedName[] = "rollback_settings_hist_finalized.txt";
// Twelve attempts have eleven pauses between them, so a file that stays unreadable holds the
// caller for 11 * 100 = 1100 ms plus the reads themselves.
constexpr int kReadAttempts = 12;
constexpr int64_t kReadRetryMillis = 100;

// One uxe string: "uxe", the GMT time it took effect, the setting.
constexpr int kUxeLength = 24;
// The parts add up to kUxeLength: 3 characters of "uxe", 14 digits of time and 7 of setting, as in
// uxe20230101000000_rb030d. The three constants must change together.
constexpr int kUxeTimeOffset = 3;
constexpr int kUxeTimeLength = 14;
constexpr int64_t kMostMillisInTheFuture = 5184000000;  // 60 days

// The settings the current-setting query accepts, tested in this order.
struct KnownSetting {
    const char* suffix;
    int days;
    bool forever;
};
// Where a number has both forms, they share the days and differ in forever: _rb365d gives 365 and
// false, _rb365z gives 365 and true. No suffix is the ending of another, so at most one can match.
constexpr KnownSetting kKnownSettings[] = {
    {"_rb030d", 30, false}, {"_rb365d", 365, false}, {"_rb365z", 365, true},
    {"_rb002d", 2, false},  {"_rb002z", 2, true},
};

// The list of well known events, lowest rank first.
constexpr const char* kRankOrder[] = {"_rb002d", "none", "_rb030d", "_rb365d", "_rb002z", "_rb365z"};

constexpr char kReadPrefix[] = "QvUiUtil::QvRollback_ReadRecentAndFinalizedHistory - ";
constexpr char kCurrentPrefix[] =
    "ERROR - QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString - ";
constexpr char kReadFailedTail[] =
    "there was a fatal ERROR in QvUiUtil::QvRollback_ReadRecentAndFinalizedHistory, ";

// Reads one history file into text (empty when absent); false when every
// read failed. A file the disk would not show is not taken as absent: an
// absent finalized history means "none" and a 30-day window, and a recent
// one means nothing is left to apply.
bool ReadHistoryFile(const char* name, const char* which, QvString* text) {
    QvString path = ReportsDirFilePath(name);
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        // Only a missing file or a full read ends the loop early; every other outcome counts as a
        // failed attempt and is tried again.
        QvReadOutcome outcome = QvReadWholeFile(path.GetCStr(), text);
        if (outcome == QvReadOutcome::kMissing) {
            QvLogPrintf("%sno_rollback_settings_hist_%s.txt exists, fileName=%s", kReadPrefix,
                        which, path.GetCStr());
            return true;
        }
        if (outcome == QvReadOutcome::kRead) {
            // Trimming keeps a trailing line break out of the "none" test, the suffix tests and
            // the length comparisons made on this text.
            text->Trim();
            return true;
        }
        if (attempt < kReadAttempts) {
            QvSleep(kReadRetryMillis);
        }
    }
    text->Clear();
    QvLogPrintf("ERROR - %sfailed to read %s history file that exists after 10 tries, so "
                "returning FALSE, fileName=%s",
                kReadPrefix, which, path.GetCStr());
    return false;
}

// Rewrites an older client's history ("_ur_on", "_ur_off", entries without
// "uxe") as uxe strings.
void TranslateObsoleteHistory(QvString* text, const char* translatedName) {
    if (text->IsEmpty() || text->Find(0, "_ur_") < 0) {
        return;
    }
    QvLogPrintf("WARNING - %snoticed obsolete file format for finalizedHistory, so translating, "
                "origStr=%s",
                kReadPrefix, text->GetCStr());
    // The first entry has no comma before it, so it needs the separate test below. For example,
    // "20230101000000_ur_on,20230301000000_ur_off" becomes
    // "uxe20230101000000_rb365z,uxe20230301000000_rb030d" after all four steps.
    text->ReplaceAll(0, ",20", ",uxe20");
    if (text->StartsWith("20")) {
        text->Insert(0, "uxe");
    }
    text->ReplaceAll(0, "_ur_on", "_rb365z");
    text->ReplaceAll(0, "_ur_off", "_rb030d");
    QvLogPrintf("WARNING - %s fully translated %s=%s", kReadPrefix, translatedName,
                text->GetCStr());
}

// Reads both histories for a question whose safe answer is true; false
// (logged for the asking function) when they cannot be read.
bool ReadForSafeQuestion(const char* function, QvString* recent, QvString* finalized) {
    // The caller must return true at once when this gives false, because both texts are then empty
    // and would look like a computer without history.
    if (QvUiUtil::QvRollback_ReadRecentAndFinalizedHistory(recent, finalized)) {
        return true;
    }
    QvLogPrintf("ERROR - %s%sso returning TRUE as the safest value.", function, kReadFailedTail);
    return false;
}

// Matches the end of the text in any letter case, so a bare "_rb030d" and a full uxe string both
// rank 2. An unknown setting gives -1, which callers must test before comparing ranks.
int RankOf(const QvString* setting) {
    int rank = 0;
    for (const char* known : kRankOrder) {
        if (setting->EndsWithNoCase(known)) {
            return rank;
        }
        ++rank;
    }
    return -1;
}

}  // namespace

bool QvUiUtil::QvRollback_ReadRecentAndFinalizedHistory(QvString* recent, QvString* finalized) {
    if (recent == nullptr || finalized == nullptr) {
        QvLogPrintf("ERROR - %sNULL ARG_%s returning FALSE", kReadPrefix,
                    recent == nullptr ? "recent" : "finalized");
        return false;
    }
    recent->Clear();
    finalized->Clear();
    // A failure on the recent file skips the finalized one. Both texts are cleared on either
    // failure, so a caller never sees one history without the other.
    if (!ReadHistoryFile(kRecentName, "recent", recent) ||
        !ReadHistoryFile(kFinalizedName, "finalized", finalized)) {
        recent->Clear();
        finalized->Clear();
        return false;
    }
    // Both texts are translated, because their lengths are compared later: an old 20-character
    // "_ur_on" entry grows to 24, the length of the same entry in the uxe format.
    TranslateObsoleteHistory(recent, "recentFileHistory");
    TranslateObsoleteHistory(finalized, "finalizedHistory");
    return true;
}

bool QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString(
    QvString* mostCurrentFinalizedHistoryUxeStringRet, int* rollbackDaysRet,
    bool* foreverRollbackOrMoreIsEnabledViaZlines) {
    QvString* result = mostCurrentFinalizedHistoryUxeStringRet;
    if (result == nullptr) {
        QvLogPrintf("%sbad NULL arg mostCurrentFinalizedHistoryUxeStringRet", kCurrentPrefix);
        return false;
    }
    // From here on a failure leaves the result empty, while the days and forever outputs are
    // written only on success. A caller must check the return value before using those two.
    result->Clear();
    QvString recent;
    QvString finalized;
    if (!QvRollback_ReadRecentAndFinalizedHistory(&recent, &finalized)) {
        QvLogPrintf("%s%sso returning FALSE as the safest value.", kCurrentPrefix,
                    kReadFailedTail);
        return false;
    }
    // Fewer than 4 characters cannot even hold "none", so an absent or empty file takes this path
    // too. It counts as success, with the default of 30 days and not forever.
    bool shortText = finalized.GetLength() < 4;
    if (shortText || finalized.EqualsNoCase("none")) {
        QvLogPrintf("QvUiUtil::QvRollback_GetMostCurrentFinalizedHistoryUxeString - %s",
                    shortText ? "the finalizedHistory file has fewer than 4 chars, so there is no "
                                "history of interesting rollback, returning none"
                              : "the finalizedHistory file has the string \"none\", so there is "
                                "no history of interesting rollback, returning none");
        result->Set("none");
        if (rollbackDaysRet != nullptr) {
            *rollbackDaysRet = 30;
        }
        if (foreverRollbackOrMoreIsEnabledViaZlines != nullptr) {
            *foreverRollbackOrMoreIsEnabledViaZlines = false;
        }
        return true;
    }
    QvStringVector entries;
    QvString::SplitIntoStringVector(&finalized, ',', &entries);
    if (entries.GetCount() == 0) {
        QvLogPrintf("%sthere was an unhandled ERROR, the Vec_A is too short, not possible to "
                    "reach here, so returning FALSE as the safest value.",
                    kCurrentPrefix);
        return false;
    }
    // The time follows the shared "uxe" with the year first, so byte order is also time order and
    // the newest entry comes first whatever the order in the file. Entries with equal times are
    // ordered by their setting text, which puts _rb365d before _rb030d.
    entries.Sort(QvStringVector::ByteOrderDescending);
    const QvString* newest = entries.GetAt(0);
    if (newest->GetLength() < kUxeLength) {
        QvLogPrintf("%sthere was an unhandled ERROR, the lastRollbackSetting is too short, so "
                    "returning false as the safest value.  lastRollbackStr=%s",
                    kCurrentPrefix, newest->GetCStr());
        return false;
    }
    QvString stamp = newest->Substring(kUxeTimeOffset, kUxeTimeLength);
    // An entry exactly 60 days ahead still passes. The refusal applies to the newest entry, and no
    // older one is tried in its place.
    if (TimestampToGmtMillis(stamp.GetCStr()) > GetCurrentGmtMillis() + kMostMillisInTheFuture) {
        QvLogPrintf("%sthe time of the lastSetting is in the future, so returning FALSE as the "
                    "safest value.  lastRollbackStr=%s",
                    kCurrentPrefix, newest->GetCStr());
        return false;
    }
    for (const KnownSetting& setting : kKnownSettings) {
        // Letter case counts here, unlike in RankOf: an entry ending in _rb365Z is refused by this
        // query but ranks as _rb365z in the comparison.
        if (newest->EndsWith(setting.suffix)) {
            result->Set(newest);
            if (rollbackDaysRet != nullptr) {
                *rollbackDaysRet = setting.days;
            }
            if (foreverRollbackOrMoreIsEnabledViaZlines != nullptr) {
                *foreverRollbackOrMoreIsEnabledViaZlines = setting.forever;
            }
            return true;
        }
    }
    QvLogPrintf("%sthe lastRollbackSetting=%s, has neither _rb365d or _rb030d or _rb365z, so "
                "returning FALSE as the safest value.",
                kCurrentPrefix, newest->GetCStr());
    return false;
}

bool QvUiUtil::QvRollback_NewRollbackIsGreaterThanBefore(const QvString* oldSettings,
                                                         const QvString* newSettings) {
    static const char kPrefix[] = "ERROR: QvUiUtil::QvRollback_NewRollbackIsGreaterThanBefore - ";
    if (oldSettings == nullptr || newSettings == nullptr) {
        QvLogPrintf("%sNULL %s", kPrefix, oldSettings == nullptr ? "oldSettings" : "newSettings");
        return true;
    }
    int oldRank = RankOf(oldSettings);
    int newRank = RankOf(newSettings);
    // An unknown setting on either side is reported as an increase. When both are unknown, the log
    // names the old one.
    if (oldRank < 0 || newRank < 0) {
        bool oldUnknown = oldRank < 0;
        QvLogPrintf("%sdid not find %s=%s, anywhere in list of well known events, returning TRUE",
                    kPrefix, oldUnknown ? "oldSetting" : "newSetting",
                    (oldUnknown ? oldSettings : newSettings)->GetCStr());
        return true;
    }
    // Equal ranks are no increase. Going from _rb030d (2) to _rb365d (3) gives true, and from
    // "none" (1) to _rb002d (0) gives false.
    return oldRank < newRank;
}

bool QvUiUtil::QvRollback_RollbackSettingsHaveBeenEnabledAtLeastOnce() {
    static const char kFunction[] = "QvUiUtil::QvRollback_RollbackSettingsHaveBeenEnabledAtLeastOnce - ";
    QvString recent;
    QvString finalized;
    if (!ReadForSafeQuestion(kFunction, &recent, &finalized)) {
        return true;
    }
    if (finalized.GetLength() < 4 || finalized.EqualsNoCase("none")) {
        return false;
    }
    // The reader has already rewritten "_ur_on" and "_ur_off", so this catches other text with
    // "_ur_" in it, such as "x_ur_y".
    if (finalized.Find(0, "_ur_") >= 0) {
        QvLogPrintf("OBSOLETE_CLIENT - %sthe finalizedHistory file clearly says \"_ur_\", so there "
                    "is history of rollback settings of a former beta client",
                    kFunction);
        return true;
    }
    // Four characters that are not "none" are only logged; the answer is true, as for longer text.
    if (finalized.GetLength() == 4) {
        QvLogPrintf("ERROR - %sthe finalizedHistory file is in a messed up state, unhandled "
                    "situation, returning TRUE for safety.",
                    kFunction);
    }
    return true;
}

bool QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed() {
    static const char kFunction[] = "QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed - ";
    QvString recent;
    QvString finalized;
    if (!ReadForSafeQuestion(kFunction, &recent, &finalized)) {
        return true;
    }
    // This test must come before the length comparisons: with nothing recent there is nothing left
    // to apply, whatever the finalized file holds.
    if (recent.IsEmpty()) {
        QvLogPrintf("%sno_rollback_settings_hist_recent.txt exists or it is empty contents so "
                    "returning TRUE.",
                    kFunction);
        return true;
    }
    if (finalized.GetLength() > recent.GetLength()) {
        QvLogPrintf("WARNING - %sfinalized history is longer than recent history, so returning "
                    "TRUE, but it is odd for recent to shrink.  recentHist=%s, finalizedHist=%s",
                    kFunction, recent.GetCStr(), finalized.GetCStr());
        return true;
    }
    // Only the lengths are compared, after trimming and translation, so two different texts of the
    // same length count as processed.
    if (finalized.GetLength() == recent.GetLength()) {
        return true;
    }
    QvLogPrintf("%sfinalized history SHORTER than recent history, so returning FALSE, "
                "recentHist=%s, finalizedHist=%s",
                kFunction, recent.GetCStr(),
                finalized.IsEmpty() ? "<ZeroLengthString>" : finalized.GetCStr());
    return false;
}
