#include "qvwireless.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "qvhost.h"
#include "qvwinerror.h"

namespace qvhost {

namespace {

bool ReadFixture(nlohmann::json* fixture) {
    std::ifstream file(HostRootPath("wireless.json"));
    if (!file) {
        return false;
    }
    *fixture = nlohmann::json::parse(file, nullptr, false);
    return !fixture->is_discarded() && fixture->is_object();
}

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
    explicit FixtureWirelessProvider(nlohmann::json fixture) : fixture_(std::move(fixture)) {}
    ~FixtureWirelessProvider() override { Close(); }

    uint32_t Open() override {
        if (!fixture_.value("service_active", true))
            return kWlanServiceNotActive;
        open_ = true;
        return 0;
    }

    void Close() override {
        std::vector<std::thread> scans;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            open_ = false;
            scans.swap(scans_);
        }
        for (std::thread& scan : scans) {
            if (scan.joinable())
                scan.join();
        }
        std::lock_guard<std::mutex> hold(mutex_);
        callback_ = nullptr;
    }

    uint32_t EnumerateInterfaces(std::vector<WirelessInterfaceFacts>* interfaces) override {
        interfaces->clear();
        if (!open_)
            return ERROR_INVALID_HANDLE;
        for (const auto& entry : Interfaces()) {
            WirelessInterfaceFacts facts;
            facts.guid = entry.value("guid", "");
            facts.connected = entry.value("connected", false);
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

    uint32_t Scan(const std::string& interfaceGuid) override {
        const nlohmann::json* entry = Find(interfaceGuid);
        if (!open_ || entry == nullptr)
            return ERROR_INVALID_PARAMETER;
        std::string outcome = entry->value("scan", "complete");
        if (outcome == "silent")
            return 0;
        int code =
            outcome == "failed" ? kWlanNotificationScanFailed : kWlanNotificationScanComplete;
        std::lock_guard<std::mutex> hold(mutex_);
        scans_.emplace_back([this, code, interfaceGuid] {
            Notification callback;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                if (!open_)
                    return;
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
        const nlohmann::json* entry = Find(interfaceGuid);
        if (!open_ || entry == nullptr)
            return ERROR_INVALID_PARAMETER;
        for (const auto& point : entry->value("access_points", nlohmann::json::array())) {
            WirelessAccessPointFacts facts;
            facts.ssid = point.value("ssid", "").substr(0, 32);
            ParseBssid(point.value("bssid", ""), facts.bssid);
            facts.linkQuality = point.value("quality", 0);
            accessPoints->push_back(facts);
        }
        return 0;
    }

    uint32_t QueryCurrentConnection(const std::string& interfaceGuid,
                                    WirelessConnectionFacts* connection) override {
        *connection = WirelessConnectionFacts();
        const nlohmann::json* entry = Find(interfaceGuid);
        if (!open_ || entry == nullptr)
            return ERROR_INVALID_PARAMETER;
        if (!entry->value("connected", false))
            return ERROR_INVALID_STATE;
        connection->profileName = entry->value("profile", "");
        ParseBssid(entry->value("connected_bssid", ""), connection->bssid);
        return 0;
    }

private:
    static constexpr uint32_t ERROR_INVALID_STATE = 5023;

    nlohmann::json Interfaces() const {
        return fixture_.value("interfaces", nlohmann::json::array());
    }

    const nlohmann::json* Find(const std::string& guid) const {
        auto found = fixture_.find("interfaces");
        if (found == fixture_.end() || !found->is_array())
            return nullptr;
        for (const auto& entry : *found) {
            if (entry.is_object() && entry.value("guid", "") == guid)
                return &entry;
        }
        return nullptr;
    }

    const nlohmann::json fixture_;
    std::mutex mutex_;
    std::atomic<bool> open_{false};
    Notification callback_;
    std::vector<std::thread> scans_;
};

}  // namespace

bool WirelessLibraryAvailable() {
    nlohmann::json fixture;
    if (!ReadFixture(&fixture))
        return true;  // loaded; the service is what is missing
    return fixture.value("library", true);
}

std::unique_ptr<QvWirelessProvider> MakeWirelessProvider() {
    nlohmann::json fixture;
    if (ReadFixture(&fixture)) {
        return std::make_unique<FixtureWirelessProvider>(std::move(fixture));
    }
    return std::make_unique<NoWirelessProvider>();
}

}  // namespace qvhost
