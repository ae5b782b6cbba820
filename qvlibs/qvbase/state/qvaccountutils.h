// QvAccountUtils: what the upgrade-offer history needs to know about the
// account: whether this computer is in a group account, the history of the
// account's rollback setting, and the locked upgrade-history file. Holds no
// data; every operation is virtual so tests can stand in for it. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QvLockedFile;
class QvString;

class QvAccountUtils {
public:
    // The account's rollback setting; the code is the setting without its
    // leading underscore.
    enum AccountType {
        kNone = 0,    // "none"
        kRb030d = 1,  // "rb030d": versions kept 30 days
        kRb365d = 2,  // "rb365d"
        kRb365z = 3,  // "rb365z": 365 days, and versions kept for ever
        kRb002d = 4,  // "rb002d"
        kRb002z = 5,  // "rb002z"
        kError = 6,   // "error": the entry was not recognised
    };

    // One change of the setting: when it took effect (GMT milliseconds, 0
    // when unknown) and to what. Ordered by time, then type.
    struct AccountTypeChange {
        int64_t timestamp = 0;
        AccountType to = kError;

        bool operator==(const AccountTypeChange& other) const = default;
        bool operator<(const AccountTypeChange& other) const {
            return timestamp != other.timestamp ? timestamp < other.timestamp : to < other.to;
        }
    };

    // The type of a code (exact comparison); kError for any other text.
    static AccountType AccountTypeFromCode(const std::string& code);
    // The code of a type; "error" for a value outside the table.
    static const char* CodeFromAccountType(int type);

    virtual ~QvAccountUtils() = default;

    // Whether the last host-information reply puts this computer in a group
    // account.
    virtual bool IsGroupAccount();
    // The changes of the rollback-settings history files of the reports
    // folder (the longer of the recent and the finalized text, the recent one
    // at equal length), in the text's order. Empty without history.
    virtual std::vector<AccountTypeChange> GetAccountHistory();
    // A new locked file on "upgrade_history.json" of the reports folder, having
    // tried for its lock for 0.25 s: callers test IsLocked.
    virtual std::shared_ptr<QvLockedFile> GetUpgradeHistoryFile();
    // "none" gives time 0 and kNone; "uxe" + 14 digits + "_" + 6 characters
    // (the whole entry) gives that GMT time and the type of the 6 characters;
    // anything else time 0 and kError.
    virtual AccountTypeChange ParseAccountTypeChange(const std::string& entry);
    // Empty text: no changes; exactly "none": one change at time 0 to kRb030d;
    // otherwise one change per comma-separated entry, unrecognised ones and
    // "none" entries as kError (logged).
    virtual std::vector<AccountTypeChange> ParseAccountHistory(const QvString& history);
};
