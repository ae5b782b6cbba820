/*
 * Keeps accounts in a map in memory, with one JSON file for each under the storage folder, and
 * hands out sign-in tokens for them. Load fills the map from the files; Add and AddHost check for
 * clashes, write the file through Store and only then change the map, so a failed write leaves
 * memory as it was. One mutex guards both accounts and tokens, and lookups return copies that stay
 * usable after it is released. Tokens live in memory alone and are gone with the object.
 */
#include "localdc_accounts.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "localdc_json.h"
#include "localdc_service.h"

namespace fs = std::filesystem;
using Json = QvLocalDcJson;

namespace {

// Upper-case digits fail, so an id has a single spelling, and an id that passes holds no separator
// or dot that could alter the file name made from it.
bool IsHex(const std::string& text, size_t length) {
    return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The member names must match those FromJson reads, since Load gets its accounts back through it.
Json ToJson(const QvLocalDcAccount& a) {
    Json hosts = Json::array();
    for (const QvLocalDcHost& h : a.hosts) {
        hosts.push_back({{"hguid", h.hguid},
                         {"nickname", h.nickname},
                         {"platform", h.platform},
                         {"privateKeySha1", h.privateKeySha1},
                         {"privateKeyBytes", h.privateKeyBytes},
                         {"privateKeyPem", h.privateKeyPem}});
    }
    return {{"accountId", a.accountId},
            {"email", a.email},
            {"password", a.password},
            {"applicationKey", a.applicationKey},
            {"secondFactor", a.secondFactor},
            {"secondFactorCode", a.secondFactorCode},
            {"ssoCode", a.ssoCode},
            {"compromised", a.compromised},
            {"signedInWithoutToken", a.signedInWithoutToken},
            {"clusterNum", a.clusterNum},
            {"programId", a.programId},
            {"groupId", a.groupId},
            {"uiLanguage", a.uiLanguage},
            {"hosts", hosts}};
}

// Reads an account; members that are missing keep their defaults. Throws
// nlohmann's exceptions on values of the wrong type.
QvLocalDcAccount FromJson(const Json& j) {
    QvLocalDcAccount a;
    auto text = [&](const char* key, std::string* value) {
        if (j.contains(key))
            *value = j.at(key).get<std::string>();
    };
    text("accountId", &a.accountId);
    text("email", &a.email);
    text("password", &a.password);
    text("applicationKey", &a.applicationKey);
    text("secondFactor", &a.secondFactor);
    text("secondFactorCode", &a.secondFactorCode);
    text("ssoCode", &a.ssoCode);
    text("clusterNum", &a.clusterNum);
    text("programId", &a.programId);
    text("groupId", &a.groupId);
    text("uiLanguage", &a.uiLanguage);
    if (j.contains("compromised"))
        a.compromised = j.at("compromised").get<bool>();
    if (j.contains("signedInWithoutToken"))
        a.signedInWithoutToken = j.at("signedInWithoutToken").get<bool>();
    if (j.contains("hosts")) {
        for (const Json& h : j.at("hosts")) {
            QvLocalDcHost host;
            // The one required member: at() throws when it is missing, which rejects the whole
            // account, while value() below falls back to a default.
            host.hguid = h.at("hguid").get<std::string>();
            host.nickname = h.value("nickname", "");
            host.platform = h.value("platform", "");
            host.privateKeySha1 = h.value("privateKeySha1", "");
            host.privateKeyBytes = h.value("privateKeyBytes", int64_t(0));
            host.privateKeyPem = h.value("privateKeyPem", "");
            a.hosts.push_back(std::move(host));
        }
    }
    return a;
}

}  // namespace

// Only joins the path. Load makes the folder, so it comes before the first Add or AddHost.
QvLocalDcAccounts::QvLocalDcAccounts(std::string storage)
    : folder_((fs::path(storage) / "accounts").string()) {}

bool QvLocalDcAccounts::Load(std::string* error) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) {
        *error = "cannot make " + folder_ + ": " + ec.message();
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        const fs::path path = entry.path();
        // Files with other names are passed over without a message; only a file named like an
        // account is reported when it cannot be used.
        if (path.extension() != ".json" || !IsHex(path.stem().string(), 12))
            continue;
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // With exceptions turned off, bad text gives a discarded value, which is turned into a
        // throw below so that all faults of one file end in the same handler.
        Json j = Json::parse(text.str(), nullptr, false);
        try {
            if (j.is_discarded())
                throw std::runtime_error("not JSON");
            QvLocalDcAccount account = FromJson(j);
            // Store names the file after the id. With a mismatch, the next Store would write a
            // second file and leave this one behind.
            if (account.accountId != path.stem().string())
                throw std::runtime_error("the account id is not the file's name");
            accounts_[account.accountId] = std::move(account);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qvlocaldc: skipped the account file %s: %s\n", path.c_str(),
                         e.what());
        }
    }
    if (ec) {
        *error = "cannot read " + folder_ + ": " + ec.message();
        return false;
    }
    return true;
}

// Takes no lock itself: Add and AddHost call it while holding mutex_, which also keeps two writes
// of the same account from overlapping.
bool QvLocalDcAccounts::Store(const QvLocalDcAccount& account, std::string* error) const {
    if (!QvLocalDcReplaceFile(fs::path(folder_) / (account.accountId + ".json"),
                              QvLocalDcJsonText(ToJson(account)))) {
        *error = "cannot store the account " + account.accountId;
        return false;
    }
    return true;
}

// Fills in *account as it goes: an empty id or application key is replaced by a random one, which
// the caller can read afterwards. On a refusal *error is either a sentence or a short code such as
// account_exists.
bool QvLocalDcAccounts::Add(QvLocalDcAccount* account, std::string* error) {
    if (account->email.empty() || account->email.find('@') == std::string::npos) {
        *error = "an account needs an e-mail address";
        return false;
    }
    if (account->secondFactor != "" && account->secondFactor != "sms" &&
        account->secondFactor != "totp") {
        *error = "secondFactor must be \"\", \"sms\" or \"totp\"";
        return false;
    }
    if (account->accountId.empty())
        account->accountId = QvLocalDcRandomHex(12);
    if (!IsHex(account->accountId, 12)) {
        *error = "accountId must be 12 lower-case hex digits";
        return false;
    }
    if (account->applicationKey.empty())
        account->applicationKey = QvLocalDcRandomHex(31);
    // Held from the search to the insertion; otherwise two calls with the same address could both
    // find it free.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string email = QvLocalDcLowerCase(account->email);
    for (const auto& [id, other] : accounts_) {
        if (id == account->accountId || QvLocalDcLowerCase(other.email) == email) {
            *error = "account_exists";
            return false;
        }
        // A computer belongs to one account, as AddHost keeps it.
        for (const QvLocalDcHost& host : account->hosts) {
            for (const QvLocalDcHost& held : other.hosts) {
                if (held.hguid == host.hguid) {
                    *error = "hguid_in_other_account";
                    return false;
                }
            }
        }
    }
    // File first, map second: an account that could not be written is not kept in memory either.
    if (!Store(*account, error))
        return false;
    accounts_[account->accountId] = *account;
    return true;
}

std::string QvLocalDcAccounts::AddFromJson(const std::string& json, int* status) {
    Json j = Json::parse(json, nullptr, false);
    QvLocalDcAccount account;
    std::string error;
    try {
        // FromJson would take an array without complaint, as contains() is false on anything but
        // an object. A discarded parse is no object either, so malformed text gets this message
        // too.
        if (!j.is_object())
            throw std::runtime_error("expected a JSON object");
        account = FromJson(j);
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Add runs only if parsing left no error. Its generated id and key go into the reply, which is
    // how the sender learns them.
    if (error.empty() && Add(&account, &error)) {
        *status = 200;
        return QvLocalDcJsonText(Json{{"result", true},
                                      {"accountId", account.accountId},
                                      {"applicationKey", account.applicationKey}});
    }
    *status = 400;
    return QvLocalDcJsonText(Json{{"result", false}, {"reason", error}});
}

// Walks all accounts, lowering each stored address the way Add does. The result is a copy, so a
// later AddHost does not show in it.
std::optional<QvLocalDcAccount> QvLocalDcAccounts::FindByEmail(const std::string& email) const {
    const std::string wanted = QvLocalDcLowerCase(email);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, account] : accounts_) {
        if (QvLocalDcLowerCase(account.email) == wanted)
            return account;
    }
    return std::nullopt;
}

std::optional<QvLocalDcAccount> QvLocalDcAccounts::FindById(const std::string& accountId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = accounts_.find(accountId);
    if (found == accounts_.end())
        return std::nullopt;
    return found->second;
}

// Add and AddHost refuse a hguid that another account holds, so the first match is enough.
std::optional<QvLocalDcAccount> QvLocalDcAccounts::FindByHostGuid(const std::string& hguid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, account] : accounts_) {
        for (const QvLocalDcHost& host : account.hosts) {
            if (host.hguid == hguid)
                return account;
        }
    }
    return std::nullopt;
}

// An empty result means either that no account has the host or that the host was stored without a
// key.
std::string QvLocalDcAccounts::PrivateKeyOfHost(const std::string& hguid) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, account] : accounts_) {
        for (const QvLocalDcHost& host : account.hosts) {
            if (host.hguid == hguid)
                return host.privateKeyPem;
        }
    }
    return "";
}

// Registers a host, or replaces the entry with the same hguid in this account.
bool QvLocalDcAccounts::AddHost(const std::string& accountId, const QvLocalDcHost& host,
                                std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = accounts_.find(accountId);
    if (found == accounts_.end()) {
        *error = "no_such_account";
        return false;
    }
    for (const auto& [id, other] : accounts_) {
        // The account's own hosts are no clash, which lets a computer register again.
        if (id == accountId)
            continue;
        for (const QvLocalDcHost& h : other.hosts) {
            if (h.hguid == host.hguid) {
                *error = "hguid_in_other_account";
                return false;
            }
        }
    }
    // Works on a copy so that the stored account is untouched if Store fails.
    QvLocalDcAccount changed = found->second;
    // Removing before appending keeps a hguid from appearing twice. With hosts A and B, adding A
    // again leaves B followed by the new A.
    std::erase_if(changed.hosts, [&](const QvLocalDcHost& h) { return h.hguid == host.hguid; });
    changed.hosts.push_back(host);
    if (!Store(changed, error))
        return false;
    found->second = std::move(changed);
    return true;
}

// Earlier tokens stay valid, so an account can have several at once.
std::string QvLocalDcAccounts::IssueToken(const std::string& accountId) {
    std::string token = "4_" + accountId + "_" + QvLocalDcRandomHex(40) + "_acct";
    std::lock_guard<std::mutex> lock(mutex_);
    tokens_[token] = accountId;
    return token;
}

// The accounts stay; tokens issued before this call are no longer recognised by AccountOfToken.
void QvLocalDcAccounts::ForgetTokens() {
    std::lock_guard<std::mutex> lock(mutex_);
    tokens_.clear();
}

// Looks the whole token up instead of reading the id inside it, so a well-formed string that was
// not issued here gives nullopt.
std::optional<std::string> QvLocalDcAccounts::AccountOfToken(const std::string& token) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = tokens_.find(token);
    if (found == tokens_.end())
        return std::nullopt;
    return found->second;
}
