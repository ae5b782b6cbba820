// The restore status: how many restores of this account the restore client
// runs, finished well or finished badly, from its folders under the data
// folder's "qvrecover" ("active", "completedSuccess", "completedFailed").
// A restore counts when its "restore_info.json" names this account's e-mail
// and a data-centre address of the same environment (".com", ".net", ".pet"
// or another) as this installation's. The folders are listed at most every
// 5 seconds, and a status folder's restores are read only when its restore
// folders changed; the other folders keep their counts. A restore whose
// description could not be read yet is read again at each scan.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class RestoreStatus {
public:
    static RestoreStatus& Instance();

    // Reads the account facts on the first call and rescans when due. The
    // status worker calls it on every tick.
    void Refresh();

    // The counts, under the instance's mutex.
    int Running();
    int Succeeded();
    int Failed();

    // Tests only: a fresh instance's state.
    void ForgetForTesting();

    // The environment class of an address: the text after its last dot,
    // "com" 0, "net" 1, "pet" 2, else 3; no dot or empty: 0.
    static int EnvironmentClass(const std::string& address);
    // The e-mail and the tree-browsing address a restore description names
    // (empty when absent); false when the file has no description line.
    static bool ReadDescription(const std::string& fileText, std::string* email, std::string* address);

private:
    enum class Description { kThisAccount, kOther, kUnread };

    void Scan();
    // What the restore folder's "restore_info.json" says: a restore of this
    // account and environment, another one, or nothing yet (the file could
    // not be opened, or holds no description line).
    Description ReadRestore(const std::string& folder) const;
    // The restores of this account among the folders; those that could not
    // be read are added to unread.
    int CountRestores(const std::vector<std::string>& folders, std::vector<std::string>* unread);

    std::recursive_mutex mutex_;
    bool firstRefresh_ = true;
    int64_t lastScan_ = 0;  // 100-nanosecond units
    std::string email_;
    std::string address_;
    int environment_ = 0;
    std::string base_;
    std::string folders_[3];
    std::vector<std::string> lists_[3];
    std::vector<std::string> unread_[3];  // restore folders of lists_ read again at the next scan
    int counts_[3] = {0, 0, 0};
};
