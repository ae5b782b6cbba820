// The data centre's inherit interface: moving one computer's backup state
// onto another computer of the same account.
//
//   POST api/inherit_backup_state_info              the account's computers
//   POST api/inherit_backup_state_download_request  a byte range of one clump
//                                                   of the package, "qvibs" frame
//   POST api/inherit_backup_state_download_commit   the package was swapped in
//
// Every request carries the account's e-mail address and password in hex;
// a download request or commit also the private key ("none" or hex), the
// two host GUIDs and the inheritance code. The package of an inheritance
// code is built once, at its first download request, from what this data
// centre stored for the computer inherited from (STORAGE/ca/<host GUID>/):
// its done files ("qvdone/qv_done_*.dat"), its public key ("userPub" + host
// GUID + ".pem") and its extras archive ("qvbackup_state_extras.zip"), in
// clumps that are zip archives of their own. The commit is recorded under the committing
// computer's "inherit" folder. Thread-safe.
//
// Test switches (POST /localdc/inherit, one "name=value" a line):
//   clump_bytes=N        the most bytes of entries a clump holds (default
//                        512,000,000; one larger entry fills a clump alone)
//   hostile_entry=1      the package also holds an entry named
//                        "qvibs/../../escape.txt"
//   foreign_clump=N      the next N piece replies name another clump
//   commit=refuse|accept whether commits are refused (result "false")
//   redirect=URL         the next request is answered 307 with Location: URL
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "localdc_accounts.h"
#include "localdc_service.h"
#include "localdc_store.h"

// The "qvibs" frame of a reply: a 72-byte header (the clump it belongs to,
// the status code, the whole clump's size, the number of clumps and this
// payload's length), the payload, "qvibssha", the payload's SHA-1 and 8
// bytes of padding.
std::string QvLocalDcIbsFrame(const std::string& code, int clump, int numClumps,
                              uint64_t clumpBytes, std::string_view payload);

// A zip archive of stored (uncompressed) entries, in order, dated
// 2020-01-01. Entry names are taken as given (a test may name one "..").
std::string QvLocalDcStoredZip(const std::vector<std::pair<std::string, std::string>>& entries);

class QvLocalDcInherit {
public:
    // Neither pointer is owned; both must outlive the requests.
    QvLocalDcInherit(QvLocalDcAccounts* accounts, QvLocalDcStore* store)
        : accounts_(accounts), store_(store) {}

    std::vector<QvLocalDcRoute> Routes();

    // The test switches; false and *error for a line it does not know.
    bool Configure(const std::string& lines, std::string* error);

private:
    struct Form;
    QvLocalDcAnswer Info(const Form& form);
    QvLocalDcAnswer DownloadRequest(const Form& form);
    QvLocalDcAnswer Commit(const Form& form);
    // A pending redirect switch, taken.
    bool TakeRedirect(QvLocalDcAnswer* answer);
    // The account when the form's e-mail address and password sign in.
    bool SignIn(const Form& form, QvLocalDcAccount* account) const;
    // Builds (once per inheritance code) the package of a host; false when
    // nothing is stored for it.
    bool Package(const std::string& ibsCode, const std::string& hostGuid,
                 std::vector<std::string>** package);

    QvLocalDcAccounts* accounts_;
    QvLocalDcStore* store_;
    std::mutex mutex_;
    // inheritance code: its clumps, each a zip archive
    std::map<std::string, std::vector<std::string>> packages_;
    uint64_t clumpBytes_ = 512000000;
    bool hostileEntry_ = false;
    int foreignClumpReplies_ = 0;
    bool refuseCommit_ = false;
    std::string redirect_;  // "": none pending
};
