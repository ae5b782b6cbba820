// The accounts of the local data centre: who may sign in and how, the
// computers added to each at install time, and the account authorization
// tokens handed out by a sign-in.
//
//   STORAGE/accounts/<account id>.json   one account, rewritten whole (under a
//                                        temporary name, mode 0600) on change
//
// Accounts are made by a test (the control request POST /localdc/accounts)
// or by an install-time account creation, and loaded again when the data
// centre starts on the same storage. Tokens live in memory only. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A computer added to an account. The private key it was added with is a
// secret: only its SHA-1 and length are kept.
struct QvLocalDcHost {
    std::string hguid;
    std::string nickname;
    std::string platform;
    std::string privateKeySha1;
    int64_t privateKeyBytes = 0;
    // The private key the computer gave (PEM), which opens its uploads; ""
    // when it gave none.
    std::string privateKeyPem;

    // Whether its backup opens only with the private key its user keeps:
    // it was added with a key that is no PEM key the data centre holds.
    bool HasPrivateEncryption() const { return !privateKeySha1.empty() && privateKeyPem.empty(); }
};

struct QvLocalDcAccount {
    std::string accountId;       // 12 lower-case hex digits
    std::string email;           // unique, compared without regard to case
    std::string password;        // "": no sign-in with a password
    std::string applicationKey;  // the bucket tools' secret (HTTP Basic)
    std::string secondFactor;    // "", "sms" or "totp"
    std::string secondFactorCode;
    std::string ssoCode;       // not "": signs in through single sign-on with this code
    bool compromised = false;  // the password is known to have leaked
    // A faulty data centre: the answer that signs the account in says it is
    // signed in but holds no authToken.
    bool signedInWithoutToken = false;
    std::string clusterNum = "100";
    std::string programId;
    std::string groupId;
    std::string uiLanguage;
    std::vector<QvLocalDcHost> hosts;
};

class QvLocalDcAccounts {
public:
    // storage is the data centre's storage folder.
    explicit QvLocalDcAccounts(std::string storage);

    // Reads every stored account. False and *error when the folder cannot be
    // read; a damaged file is skipped with a line on standard error.
    bool Load(std::string* error);

    // Adds an account: an empty account id or application key is made up, the
    // e-mail address must be new, no computer it lists may belong to another
    // account ("hguid_in_other_account") and the second factor must be "",
    // "sms" or "totp". False and *error otherwise, or when it cannot be
    // stored.
    bool Add(QvLocalDcAccount* account, std::string* error);
    // The control request's body: an account as JSON (the member names of
    // QvLocalDcAccount); the answer names the account id and key.
    std::string AddFromJson(const std::string& json, int* status);

    std::optional<QvLocalDcAccount> FindByEmail(const std::string& email) const;
    std::optional<QvLocalDcAccount> FindById(const std::string& accountId) const;
    std::optional<QvLocalDcAccount> FindByHostGuid(const std::string& hguid) const;
    // The private key (PEM) the computer gave, or "".
    std::string PrivateKeyOfHost(const std::string& hguid) const;

    // Adds (or replaces) a computer of the account. False and *error when the
    // account is unknown, the host GUID belongs to another account, or it
    // cannot be stored.
    bool AddHost(const std::string& accountId, const QvLocalDcHost& host, std::string* error);

    // A new account authorization token, and the account a token stands for.
    std::string IssueToken(const std::string& accountId);
    std::optional<std::string> AccountOfToken(const std::string& token) const;
    // Forgets every token handed out, as a restart of the data centre does:
    // each signed-in client's next request is answered 401.
    void ForgetTokens();

private:
    bool Store(const QvLocalDcAccount& account, std::string* error) const;

    std::string folder_;
    mutable std::mutex mutex_;
    std::map<std::string, QvLocalDcAccount> accounts_;  // by account id
    std::map<std::string, std::string> tokens_;         // token: account id
};
