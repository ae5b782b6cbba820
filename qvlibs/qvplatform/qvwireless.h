// Wireless networks: the host's stand-in for the native Wi-Fi interface.
//
// A provider is one client session (the WLAN client handle). The default
// provider describes a computer without a wireless adapter: the wireless
// service is not running. When the host root holds "wireless.json", a
// fixture provider answers from it instead, and its scans complete on a
// thread of their own, as the wireless service's notifications do:
//
//   {"library": true,             // false: the interface cannot be loaded
//    "service_active": true,      // false: opening fails, service not active
//    "interfaces": [
//      {"guid": "{0F1E...}", "connected": true, "profile": "Home",
//       "connected_bssid": "00-11-22-33-44-55",
//       "scan": "complete",        // or "failed", or "silent" (never reports)
//       "access_points": [{"ssid": "Home", "bssid": "00-11-22-33-44-55",
//                          "quality": 100}]}]}
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvhost {

constexpr uint32_t kWlanServiceNotActive = 1062;  // ERROR_SERVICE_NOT_ACTIVE
constexpr int kWlanNotificationScanComplete = 7;
constexpr int kWlanNotificationScanFailed = 8;

struct WirelessAccessPointFacts {
    std::string ssid;  // the raw SSID bytes, up to 32
    unsigned char bssid[6] = {};
    int linkQuality = 0;  // 0 to 100
};

struct WirelessInterfaceFacts {
    std::string guid;  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    bool connected = false;
};

struct WirelessConnectionFacts {
    std::string profileName;  // UTF-8
    unsigned char bssid[6] = {};
};

class QvWirelessProvider {
public:
    // Called with a notification code and the interface's GUID text, on a
    // thread of the provider.
    using Notification = std::function<void(int code, const std::string& interfaceGuid)>;

    virtual ~QvWirelessProvider() = default;

    // Opens the client session: 0 or a Win32 error number
    // (kWlanServiceNotActive when there is no wireless service).
    virtual uint32_t Open() = 0;
    // Ends the session; no notification runs after Close returns.
    virtual void Close() = 0;
    virtual uint32_t EnumerateInterfaces(std::vector<WirelessInterfaceFacts>* interfaces) = 0;
    virtual uint32_t RegisterNotification(Notification callback) = 0;
    // Asks the interface to scan; the answer comes as a notification.
    virtual uint32_t Scan(const std::string& interfaceGuid) = 0;
    virtual uint32_t GetNetworkBssList(const std::string& interfaceGuid,
                                       std::vector<WirelessAccessPointFacts>* accessPoints) = 0;
    virtual uint32_t QueryCurrentConnection(const std::string& interfaceGuid,
                                            WirelessConnectionFacts* connection) = 0;
};

// The contents of "wireless.json" (the fields of the example above).
struct QvWirelessFixture {
    struct AccessPoint {
        std::string ssid;
        std::string bssid;
        int quality = 0;
    };
    struct Interface {
        std::string guid;
        bool connected = false;
        std::string profile;
        std::string connectedBssid;
        std::string scan = "complete";
        std::vector<AccessPoint> accessPoints;
    };
    bool library = true;
    bool serviceActive = true;
    std::vector<Interface> interfaces;
};

// Reads a fixture text. False with *why (may be null) when it is not one:
// not a JSON object, a member of the wrong type, a quality outside 0 to 100
// or an unknown scan outcome. A file that is no fixture is refused whole:
// the computer then has no wireless adapter.
bool ParseWirelessFixture(const std::string& text, QvWirelessFixture* fixture, std::string* why);

// Whether the wireless interface can be loaded at all.
bool WirelessLibraryAvailable();

// A new provider for one client session, chosen as the header says.
std::unique_ptr<QvWirelessProvider> MakeWirelessProvider();

}  // namespace qvhost
