/*
 * Answers wireless queries from "wireless.json" under the host root, or as a computer whose
 * wireless service is not running when that file is absent or refused. The JSON is parsed and
 * checked into a QvWirelessFixture, which the provider then owns and reads unchanged for its
 * lifetime. The fixture provider must be opened before it answers queries, and a scan reports only
 * if a callback is registered by the time its thread looks for one. Close waits for the scan
 * threads, so neither a join nor a callback runs with the mutex held.
 */
#include "qvwireless.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "qvhost.h"
#include "qvhostjson.h"
#include "qvwinerror.h"

namespace qvhost {

namespace {

// An unreadable file and a refused text both give false, so callers treat them alike; the reason
// for a refusal is dropped here.
bool ReadFixture(QvWirelessFixture* fixture) {
    std::ifstream file(HostRootPath("wireless.json"), std::ios::binary);
    if (!file) {
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ParseWirelessFixture(text.str(), fixture, nullptr);
}

bool ParseAccessPoint(const nlohmann::json& entry, QvWirelessFixture::AccessPoint* point,
                      std::string* why) {
    // Read as 64 bits with the range 0 to 100, so the narrowing to int below cannot lose anything:
    // 101 is refused, not cut.
    int64_t quality = 0;
    if (!entry.is_object()) {
        *why = "an access point is not an object";
        return false;
    }
    if (!ReadOptionalString(entry, "ssid", &point->ssid, why) ||
        !ReadOptionalString(entry, "bssid", &point->bssid, why) ||
        !ReadOptionalInteger(entry, "quality", 0, 100, &quality, why)) {
        return false;
    }
    point->quality = static_cast<int>(quality);
    return true;
}

// Members that are absent keep the defaults of QvWirelessFixture::Interface, so {"guid": "{B}"}
// alone is a valid interface, not connected and with scan "complete".
bool ParseInterface(const nlohmann::json& entry, QvWirelessFixture::Interface* face,
                    std::string* why) {
    if (!entry.is_object()) {
        *why = "an interface is not an object";
        return false;
    }
    if (!ReadOptionalString(entry, "guid", &face->guid, why) ||
        !ReadOptionalBool(entry, "connected", &face->connected, why) ||
        !ReadOptionalString(entry, "profile", &face->profile, why) ||
        !ReadOptionalString(entry, "connected_bssid", &face->connectedBssid, why) ||
        !ReadOptionalString(entry, "scan", &face->scan, why)) {
        return false;
    }
    if (face->scan != "complete" && face->scan != "failed" && face->scan != "silent") {
        *why = "\"scan\" must be \"complete\", \"failed\" or \"silent\"";
        return false;
    }
    auto points = entry.find("access_points");
    if (points == entry.end())
        return true;
    if (!points->is_array()) {
        *why = "\"access_points\" must be an array";
        return false;
    }
    for (const nlohmann::json& point : *points) {
        // The element is appended first and filled in place. After a failure the half-read entry
        // stays in the list, so the fixture may be used only when the parse returned true.
        face->accessPoints.emplace_back();
        if (!ParseAccessPoint(point, &face->accessPoints.back(), why))
            return false;
    }
    return true;
}

// Reads six hexadecimal groups joined by hyphens: "00-11-22-33-44-55" gives the bytes 0x00, 0x11
// and so on to 0x55. With fewer groups `out` is left as it was, which is all zero for the callers
// here because they pass freshly initialised facts.
void ParseBssid(const std::string& text, unsigned char out[6]) {
    unsigned values[6] = {};
    if (std::sscanf(text.c_str(), "%x-%x-%x-%x-%x-%x", &values[0], &values[1], &values[2],
                    &values[3], &values[4], &values[5]) == 6) {
        for (int i = 0; i < 6; ++i)
            out[i] = static_cast<unsigned char>(values[i]);
    }
}

// A computer without a wireless adapter: the wireless service is not running.
class NoWirelessProvider : public QvWirelessProvider {
public:
    // Opening never succeeds here, so the other calls answer as they would for a session without a
    // handle.
    uint32_t Open() override { return kWlanServiceNotActive; }
    void Close() override {}
    uint32_t EnumerateInterfaces(std::vector<WirelessInterfaceFacts>*) override {
        return ERROR_INVALID_HANDLE;
    }
    uint32_t RegisterNotification(Notification) override { return ERROR_INVALID_HANDLE; }
    uint32_t Scan(const std::string&) override { return ERROR_INVALID_HANDLE; }
    uint32_t GetNetworkBssList(const std::string&,
                               std::vector<WirelessAccessPointFacts>*) override {
        return ERROR_INVALID_HANDLE;
    }
    uint32_t QueryCurrentConnection(const std::string&, WirelessConnectionFacts*) override {
        return ERROR_INVALID_HANDLE;
    }
};

// Answers from the fixture file; scans report on a thread of their own.
class FixtureWirelessProvider : public QvWirelessProvider {
public:
    explicit FixtureWirelessProvider(QvWirelessFixture fixture) : fixture_(std::move(fixture)) {}
    // Scan threads use this object, and destroying a std::thread that is still joinable ends the
    // process, so they are joined before the members go.
    ~FixtureWirelessProvider() override { Close(); }

    uint32_t Open() override {
        if (!fixture_.serviceActive)
            return kWlanServiceNotActive;
        open_ = true;
        return 0;
    }

    // Ends the session in three steps: mark it closed and take the thread list under the lock,
    // join without the lock, then drop the callback. A scan thread that has not yet copied the
    // callback sees open_ false and stays silent; one already calling it is waited for. Close must
    // therefore not be called from the callback, where it would join its own thread.
    void Close() override {
        std::vector<std::thread> scans;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            open_ = false;
            scans.swap(scans_);
        }
        // A scan thread takes mutex_ itself, so joining while holding it could wait forever.
        for (std::thread& scan : scans) {
            if (scan.joinable())
                scan.join();
        }
        std::lock_guard<std::mutex> hold(mutex_);
        callback_ = nullptr;
    }

    uint32_t EnumerateInterfaces(std::vector<WirelessInterfaceFacts>* interfaces) override {
        // Cleared before the session check, so a failed call leaves an empty list and not older
        // entries.
        interfaces->clear();
        if (!open_)
            return ERROR_INVALID_HANDLE;
        for (const QvWirelessFixture::Interface& entry : fixture_.interfaces) {
            WirelessInterfaceFacts facts;
            facts.guid = entry.guid;
            facts.connected = entry.connected;
            interfaces->push_back(facts);
        }
        return 0;
    }

    uint32_t RegisterNotification(Notification callback) override {
        if (!open_)
            return ERROR_INVALID_HANDLE;
        std::lock_guard<std::mutex> hold(mutex_);
        callback_ = std::move(callback);
        return 0;
    }

    // A result of 0 means that the scan was accepted, not that it is done; the outcome comes
    // through the callback. "silent" also returns 0 but starts no thread, which lets a caller's
    // timeout be exercised.
    uint32_t Scan(const std::string& interfaceGuid) override {
        const QvWirelessFixture::Interface* entry = Find(interfaceGuid);
        if (!open_ || entry == nullptr)
            return ERROR_INVALID_PARAMETER;
        if (entry->scan == "silent")
            return 0;
        int code =
            entry->scan == "failed" ? kWlanNotificationScanFailed : kWlanNotificationScanComplete;
        // Held until Scan returns, so the new thread, which needs the same lock first, cannot
        // report before it is in scans_ where Close finds it. Finished threads stay in the list
        // until Close joins them.
        std::lock_guard<std::mutex> hold(mutex_);
        // The GUID is captured by value because the caller's string may be gone when the thread
        // runs.
        scans_.emplace_back([this, code, interfaceGuid] {
            Notification callback;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                if (!open_)
                    return;
                // Copied under the lock and called after its release, so the callback may itself
                // call Scan or RegisterNotification without blocking on mutex_.
                callback = callback_;
            }
            if (callback)
                callback(code, interfaceGuid);
        });
        return 0;
    }

    uint32_t GetNetworkBssList(const std::string& interfaceGuid,
                               std::vector<WirelessAccessPointFacts>* accessPoints) override {
        accessPoints->clear();
        const QvWirelessFixture::Interface* entry = Find(interfaceGuid);
        if (!open_ || entry == nullptr)
            return ERROR_INVALID_PARAMETER;
        for (const QvWirelessFixture::AccessPoint& point : entry->accessPoints) {
            WirelessAccessPointFacts facts;
            // An SSID has at most 32 bytes, so a 40-byte name keeps its first 32. The cut counts
            // bytes, not characters.
            facts.ssid = point.ssid.substr(0, 32);
            ParseBssid(point.bssid, facts.bssid);
            facts.linkQuality = point.quality;
            accessPoints->push_back(facts);
        }
        return 0;
    }

    uint32_t QueryCurrentConnection(const std::string& interfaceGuid,
                                    WirelessConnectionFacts* connection) override {
        *connection = WirelessConnectionFacts();
        const QvWirelessFixture::Interface* entry = Find(interfaceGuid);
        if (!open_ || entry == nullptr)
            return ERROR_INVALID_PARAMETER;
        // A known interface that is not connected gets its own error, apart from the one for an
        // unknown GUID; *connection stays cleared.
        if (!entry->connected)
            return ERROR_INVALID_STATE;
        connection->profileName = entry->profile;
        ParseBssid(entry->connectedBssid, connection->bssid);
        return 0;
    }

private:
    static constexpr uint32_t ERROR_INVALID_STATE = 5023;

    // Compares the GUID text exactly, letter case and braces included; the first of several equal
    // entries wins. The pointer leads into fixture_ and stays valid as long as the provider.
    const QvWirelessFixture::Interface* Find(const std::string& guid) const {
        for (const QvWirelessFixture::Interface& entry : fixture_.interfaces) {
            if (entry.guid == guid)
                return &entry;
        }
        return nullptr;
    }

    // Never changes after construction, so methods read it without the lock.
    const QvWirelessFixture fixture_;
    // Guards callback_ and scans_. open_ is atomic because the query methods read it without this
    // lock.
    std::mutex mutex_;
    std::atomic<bool> open_{false};
    Notification callback_;
    std::vector<std::thread> scans_;
};

}  // namespace

bool ParseWirelessFixture(const std::string& text, QvWirelessFixture* fixture, std::string* why) {
    std::string ignored;
    std::string& reason = why != nullptr ? *why : ignored;
    *fixture = QvWirelessFixture();
    // The last argument turns exceptions off: malformed text yields a discarded value, tested
    // below, instead of a throw.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        reason = "not a JSON object";
        return false;
    }
    if (!ReadOptionalBool(doc, "library", &fixture->library, &reason) ||
        !ReadOptionalBool(doc, "service_active", &fixture->serviceActive, &reason)) {
        return false;
    }
    // A fixture without "interfaces" is valid and describes a computer with none.
    auto interfaces = doc.find("interfaces");
    if (interfaces == doc.end())
        return true;
    if (!interfaces->is_array()) {
        reason = "\"interfaces\" must be an array";
        return false;
    }
    for (const nlohmann::json& entry : *interfaces) {
        fixture->interfaces.emplace_back();
        if (!ParseInterface(entry, &fixture->interfaces.back(), &reason))
            return false;
    }
    return true;
}

// Reads the file anew at each call. This is the one place that looks at "library";
// MakeWirelessProvider does not, so a caller has to ask here first.
bool WirelessLibraryAvailable() {
    QvWirelessFixture fixture;
    if (!ReadFixture(&fixture))
        return true;  // loaded; the service is what is missing
    return fixture.library;
}

// The provider keeps the fixture as read now; a later change to the file shows only in providers
// made afterwards.
std::unique_ptr<QvWirelessProvider> MakeWirelessProvider() {
    QvWirelessFixture fixture;
    if (ReadFixture(&fixture)) {
        return std::make_unique<FixtureWirelessProvider>(std::move(fixture));
    }
    return std::make_unique<NoWirelessProvider>();
}

}  // namespace qvhost
