// The account facts the upgrade-offer history uses.
#include "state/qvaccountutils.h"

#include <regex>

#include "log/qvlog.h"
#include "state/qvinstallerdirs.h"
#include "state/qvlockedfile.h"
#include "state/qvuiutil.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Indexed by the value of AccountType, so the order must follow the enum. The codes that occur in
// history entries have to be six characters long, because ParseAccountTypeChange matches exactly
// that many.
constexpr const char* kCodes[] = {"none", "rb030d", "rb365d", "rb365z", "rb002d", "rb002z", "error"};
constexpr double kHistoryLockWaitSeconds = 0.25;

}  // namespace

QvAccountUtils::AccountType QvAccountUtils::AccountTypeFromCode(const std::string& code) {
    // The match is exact, including case; any other text gives kError.
    for (AccountType type : {kRb030d, kRb365d, kRb365z, kRb002d, kRb002z, kNone, kError}) {
        if (code == kCodes[type]) {
            return type;
        }
    }
    return kError;
}

const char* QvAccountUtils::CodeFromAccountType(int type) {
    // Takes an int, so a number outside the enum is possible and gets the "error" code. The check
    // relies on kNone being the lowest value and kError the highest.
    return type >= kNone && type <= kError ? kCodes[type] : kCodes[kError];
}

bool QvAccountUtils::IsGroupAccount() {
    return QvUiUtil::HostIsInGroupAccount();
}

std::vector<QvAccountUtils::AccountTypeChange> QvAccountUtils::GetAccountHistory() {
    QvString recent = ReadReportsDirFile("rollback_settings_hist_recent.txt");
    QvString finalized = ReadReportsDirFile("rollback_settings_hist_finalized.txt");
    // The longer text wins, and at equal length the recent one. If both are empty the result is an
    // empty history.
    return ParseAccountHistory(finalized.GetLength() > recent.GetLength() ? finalized : recent);
}

std::shared_ptr<QvLockedFile> QvAccountUtils::GetUpgradeHistoryFile() {
    QvString path = ReportsDirFilePath("upgrade_history.json");
    return std::make_shared<QvLockedFile>(path.GetCStr(), kHistoryLockWaitSeconds);
}

QvAccountUtils::AccountTypeChange QvAccountUtils::ParseAccountTypeChange(const std::string& entry) {
    if (entry == "none") {
        return {0, kNone};
    }
    // The whole entry must match: "uxe", 14 digits of time, an underscore and a six-character
    // code. An entry of another shape gives kError at time 0, while an unknown code in a
    // well-formed entry gives kError with its time kept.
    static const std::regex kEntry("uxe(\\d{14})_(.{6})", std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_match(entry, match, kEntry)) {
        return {0, kError};
    }
    return {TimestampToGmtMillis(match[1].str().c_str()), AccountTypeFromCode(match[2].str())};
}

std::vector<QvAccountUtils::AccountTypeChange> QvAccountUtils::ParseAccountHistory(
    const QvString& history) {
    std::vector<AccountTypeChange> changes;
    if (history.IsEmpty()) {
        return changes;
    }
    // "none" as the whole history means kRb030d from time 0. As one entry among several it is an
    // error, handled in the loop below.
    if (history.Equals("none")) {
        changes.push_back({0, kRb030d});
        return changes;
    }
    QvStringVector entries;
    QvString::SplitIntoStringVector(&history, ',', &entries);
    for (int i = 0; i < entries.GetCount(); ++i) {
        const char* entry = entries.GetAt(i)->GetCStr();
        AccountTypeChange change = ParseAccountTypeChange(entry);
        if (change.to == kError) {
            QvLogPrintf("Unrecognized string in account history: \"%s\"", entry);
        } else if (change.to == kNone) {
            change.to = kError;
            QvLogPrintf("Unexpected \"none\" string in account history: \"%s\"", entry);
        }
        // Entries in error are added too, so the result has one change for each entry, in the same
        // order.
        changes.push_back(change);
    }
    return changes;
}
