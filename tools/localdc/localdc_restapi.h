// The restore client's REST API, apart from HTTP: the account's computers,
// the remote file tree of a computer built from what the vault stored for
// it, the selection, restores with their candidate list and its hunks, and
// the vault download of a restore's chunks.
//
//   POST api2/list_r5_computers?cluster_num=&qv_device_id=&qv_user_id=
//        the account's computers (JSON array): display_name, hguid, host_os,
//        has_private_encryption (1 when the computer was added with a
//        private key), sizes and counts of what the vault holds
//   POST api2/user_r5_build_file_tree   {"action": ...} with the actions
//        load_tree, folders_and_files, mobile_search_files, file_info,
//        download_file (the file's bytes), update_file, update_folder,
//        select_all_files, assign_restore_id_and_create_candidate_list,
//        user_r5_candidate_list_status
//   GET  restore_hunks/<restore id>/<n>  one hunk of a candidate-list archive
//   POST api/download_r5_files_from_vault {"listOfFileIdsToRestore": ...}
//        a zip of "<fguid>.dat" files and "response.json"
//   POST r7api/v1/r7_close_session       {"authToken"}
//
// Every request but the hunks and the close carries the account token of a sign-in as
// "Authorization" and the account id as "Account-Id" (401 otherwise); a
// computer of another account is unknown (404). The tree: the root (id 0)
// lists the drives, each folder its subfolders; folder ids are handed out
// in walk order, and each folder names the next one to load
// ("nextFolderId"), so a client walks the whole tree. A file's id is its
// number in the walk. A search matches file names without regard to case.
//
// Every tree action answers as the backup stood at the request's
// "lastBackupTime" ("YYYYMMDDhhmmss", GMT; "now", no time or any other
// text: the latest backup): the tree, its listings, the search, the file
// facts and bytes and the candidate list hold each file's newest version
// recorded at or before that time, and no file deleted by then or first
// backed up later (localdc_restorearchive.h). The selection is kept by the
// files' paths, so a restore as of a time takes the versions of that time.
// A file's times ("modTimeMs", and the creation and last write times of its
// candidate-list lines) are the version's own, as its done line records
// them.
//
// Errors answer {"status": N, "message": text}.
//
// The control request POST /localdc/restapi sets how it behaves (JSON):
// "hunkBytes" (size of the candidate list's hunks, 4096), "hunkDelayMs"
// (each hunk download waits that long, counted as running meanwhile),
// "statusPolls" (status polls answered "makingCandidateList" before the
// list is ready, 1), "failStatus" (a failure reason every later poll
// answers), "restoreId" (the id the next restore gets), "extraFile"
// ({"folder": folder path, "filename", "path"}: a file listed in that
// folder that the vault does not hold), "hostileEntry" (one more entry of
// that name in the next candidate-list archives, such as "..\\x"),
// "corruptVaultReplies" (the next N vault replies carry each object with
// its first byte changed, so its SHA-1 no longer matches). GET /localdc/restapi answers
// {"peakHunkDownloads", "requests": {path: count}}.
//
// Thread-safe.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "localdc_accounts.h"
#include "localdc_service.h"

class QvLocalDcStore;

class QvLocalDcRestApi {
public:
    // accounts and store are not owned and must outlive the service. The
    // store, when given, tells when what it holds changed; a computer's tree
    // is built once per stored state and kept until then.
    QvLocalDcRestApi(std::string storage, const QvLocalDcAccounts* accounts,
                     const QvLocalDcStore* store = nullptr);

    std::vector<QvLocalDcRoute> Routes();

    std::string SetBehaviourFromJson(const std::string& json, int* status);
    std::string StatsJson();

    // One node of a computer's tree, as built from the vault.
    struct Node {
        std::string name;
        bool folder = true;
        uint32_t id = 0;
        uint32_t parent = 0;
        std::vector<size_t> children;  // indexes into the tree's nodes
        // A file's facts.
        std::string path;  // the original Windows path
        std::vector<std::string> dataPaths;
        uint64_t bytes = 0;
        std::string eventTime;  // "YYYYMMDDhhmmss"
        std::string placedTime;      // when the data centre had the version
        int64_t createdMillis = 0;   // the version's recorded times (GMT milliseconds)
        int64_t modifiedMillis = 0;
    };
    struct Tree {
        std::vector<Node> nodes;  // [0] is the root
        std::vector<size_t> folderOrder;  // folders in walk order (root first)
        std::vector<size_t> fileOrder;    // files in walk order: file id N at N - 1
        std::map<std::string, uint32_t> fileByPath;  // file ids by original path
    };
    // The time a tree stands as of for the latest backup.
    static constexpr char kLatest[] = "99991231235959";
    // The time a request's "lastBackupTime" names into *asOf: kLatest for
    // "now" or "", else the text itself when it is a real date and time
    // "YYYYMMDDhhmmss" (GMT). False (*asOf untouched) for anything else: a
    // request that names no time is refused, never taken as the latest.
    static bool AsOfTime(const std::string& lastBackupTime, std::string* asOf);
    // The tree of what the vault holds for the computer as of a time
    // ("YYYYMMDDhhmmss").
    static Tree BuildTree(const std::string& storage, const std::string& hguid,
                          const std::string& asOf = kLatest);
    // The same tree, built at most once per stored state of the computer
    // and time.
    std::shared_ptr<const Tree> TreeOf(const std::string& hguid, const std::string& asOf);
    // How many trees were built since the start (each request of the same
    // stored state reuses the last one).
    int TreesBuilt() const { return treesBuilt_.load(); }

private:
    struct Restore {
        std::string restoreId;
        std::string accountId;
        std::string hguid;
        std::string archive;  // the candidate-list zip
        int polls = 0;
    };

    QvLocalDcAnswer ListComputers(const QvLocalDcRequest& request);
    QvLocalDcAnswer BuildFileTree(const QvLocalDcRequest& request);
    QvLocalDcAnswer Hunk(const QvLocalDcRequest& request);
    QvLocalDcAnswer DownloadFromVault(const QvLocalDcRequest& request);
    QvLocalDcAnswer CloseSession(const QvLocalDcRequest& request);

    // The account a request is signed in as; "" when it is not.
    std::string SignedInAccount(const QvLocalDcRequest& request) const;
    // A restore made by this data centre, also before a restart: kept in
    // memory and in STORAGE/r5restores/<restore id>/ ("restore.json" with
    // its account and computer, "candidate_list.zip"). Under mutex_.
    void KeepRestore(const Restore& restore);
    Restore* FindRestore(const std::string& restoreId);
    void Count(const std::string& path);

    // What the computer's tree is built from, in a few facts that change
    // whenever it does: the store's generation, the computer's done files
    // (names, sizes, times) and its vault folder.
    std::string StoredStateOf(const std::string& hguid) const;

    std::string storage_;
    const QvLocalDcAccounts* accounts_;
    const QvLocalDcStore* store_;
    std::mutex mutex_;
    struct BuiltTree {
        std::string state;
        std::shared_ptr<const Tree> tree;
    };
    std::mutex treesMutex_;
    static constexpr size_t kTreesKept = 16;
    std::map<std::pair<std::string, std::string>, BuiltTree> trees_;  // by hguid and time
    std::atomic<int> treesBuilt_{0};
    // The selected files' paths per sign-in (its token) and computer: a new
    // sign-in starts with nothing selected, as its page shows.
    std::map<std::pair<std::string, std::string>, std::set<std::string>> selections_;
    std::map<std::string, Restore> restores_;  // by restore id
    // The tree cookies handed out by a root load_tree that carried the
    // computer's key: cookie value, "<account id>/<hguid>".
    std::map<std::string, std::string> treeCookies_;
    std::map<std::string, int> requests_;
    size_t hunkBytes_ = 4096;
    int hunkDelayMs_ = 0;
    int statusPolls_ = 1;
    std::string failStatus_;
    std::string nextRestoreId_;
    std::string hostileEntry_;
    int corruptVaultReplies_ = 0;
    std::string extraFolder_;
    std::string extraFileName_;
    std::string extraFilePath_;
    std::atomic<int> runningHunks_{0};
    std::atomic<int> peakHunks_{0};
};
