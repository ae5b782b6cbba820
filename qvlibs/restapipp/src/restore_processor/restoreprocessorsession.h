// The session a restore runs under: the account's token and key text, which
// several threads read at once, and the record kept in "restore_info.json".
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

#include "text/qvjson.h"

namespace restapipp {

// A restore's private key text. The client gives it from its own thread
// while the restore's download threads read it: every read and write holds
// the text's lock. A copy copies the text under the source's lock.
class RestoreKeyText {
public:
    RestoreKeyText() = default;
    RestoreKeyText(const RestoreKeyText& other) : text_(other.Get()) {}
    RestoreKeyText& operator=(const RestoreKeyText& other) {
        if (this != &other) {
            Set(other.Get());
        }
        return *this;
    }
    ~RestoreKeyText() { Forget(); }

    std::string Get() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_;
    }
    bool IsEmpty() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return text_.empty();
    }
    // The old text is overwritten before it goes.
    void Set(const std::string& text) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::fill(text_.begin(), text_.end(), '\0');
        text_ = text;
    }
    void Forget() { Set(std::string()); }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// The token a restore's requests go with and whether the restore holds a
// session of this run ("authenticated"). The download workers, the REST
// worker thread and the client's own thread read and change both at once,
// so every operation holds the record's lock and sees or makes the two
// together. A copy copies them under the source's lock. The token is
// overwritten before it goes.
class RestoreSessionToken {
public:
    RestoreSessionToken() = default;
    RestoreSessionToken(const RestoreSessionToken& other);
    RestoreSessionToken& operator=(const RestoreSessionToken& other);
    ~RestoreSessionToken();

    std::string Get() const;
    bool IsAuthenticated() const;
    // The token and the flag, read together.
    void Read(std::string* token, bool* authenticated) const;
    void Set(const std::string& token, bool authenticated);
    // No token, not authenticated; the refused token is forgotten too.
    void Forget();
    // A request that went with token was refused (401): when the restore
    // still holds that token it drops it, is no longer authenticated and
    // remembers the token as refused; true then. False, with nothing
    // changed, when the restore holds another token by now (a request that
    // went with an older one) or has none.
    bool Refuse(const std::string& token);
    // The token of a sign-in of the restore's account: taken, and the
    // restore authenticated, when it is not authenticated and the token is
    // neither empty nor the one its server refused last; true then.
    bool Adopt(const std::string& token);
    // Whether Adopt would take the token now.
    bool CanAdopt(const std::string& token) const;
    // The server answered a request that went with token: when the restore
    // still holds it, the token is marked accepted.
    void MarkAccepted(const std::string& token);
    // Whether the token refused last had been accepted before it was
    // refused (the server forgot a session it knew), rather than refused
    // from its first request on.
    bool WasRefusedTokenAccepted() const;

private:
    mutable std::mutex mutex_;
    std::string token_;
    std::string refused_;
    bool authenticated_ = false;
    bool accepted_ = false;         // token_ was answered once
    bool refusedAccepted_ = false;  // refused_ had been answered before
};

// The account session under which a restore runs; filled when the restore
// is made and kept in its "restore_info.json" (the token and the key text
// never).
struct RestoreProcessorSessionInfo {
    RestoreSessionToken token;  // "authToken" and "authenticated"
    std::string accountId;
    std::string email;
    std::string apiUrl;
    std::string treeBrowsingUrl;
    std::string cluster_num;
    std::string hguid;
    bool has_private_encryption = false;
    RestoreKeyText privateEncryptionKey;  // memory only
    int32_t type = 1;                  // 0 plain members, 1 one Base64 text

    // {"type", "values"}: the nine values as members, or Base64-coded JSON
    // text under "info" (type 1).
    void SerializeToJson(json::value& out) const;
    // False for a value that is not an object.
    bool DeserializeFromJson(const json::value& in, int64_t logWriterIndex);
};

}  // namespace restapipp
