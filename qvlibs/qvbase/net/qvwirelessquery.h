// WirelessAccessPointsQuery: one scan of every wireless interface for the
// access points it sees, plus the network each interface is connected to.
//
// Calling order: constructor, StartScan, WaitForScanComplete, read the three
// lists, destructor. The lists hold one entry per access point at the same
// index in all three: the SSID (trimmed), the BSSID as lower-case hex pairs
// joined by "-", and the link quality 0 to 99; an interface's current
// connection is listed with its profile name, BSSID "---" and quality "100".
//
// The scan results arrive on a thread of the wireless service, which takes
// the query's lock; notifications that come after the wait ran out still
// append to the lists until the query is destroyed, so a reader after such a
// wait takes the lock (Lock/Unlock).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class QvHashTable;
class QvStringVector;

namespace qvhost {
class QvWirelessProvider;
}

class WirelessAccessPointsQuery {
public:
    WirelessAccessPointsQuery();
    ~WirelessAccessPointsQuery();
    WirelessAccessPointsQuery(const WirelessAccessPointsQuery&) = delete;
    WirelessAccessPointsQuery& operator=(const WirelessAccessPointsQuery&) = delete;

    // Forgets the last results and asks every wireless interface to scan.
    void StartScan();
    // Waits until the scan completed or failed: at most 140 rounds of 100 ms.
    void WaitForScanComplete();

    // The notification callback: code 7 (scan complete) or 8 (scan failed)
    // for the interface with that GUID text; other codes are ignored.
    void OnWlanNotification(int code, const std::string& interfaceGuid);

    bool IsUsable() const { return usable_; }
    bool IsScanComplete() const { return scanComplete_; }
    bool IsScanFailed() const { return scanFailed_; }

    // Called once every interface of the scan has reported (on the
    // notification's thread, under the lock); null unless set.
    void (*onComplete)(WirelessAccessPointsQuery* query) = nullptr;

    // The lists; never null.
    QvStringVector* ssids;
    QvStringVector* bssids;
    QvStringVector* qualities;

    void Lock() { lock_.lock(); }
    void Unlock() { lock_.unlock(); }

private:
    void AddBssEntries(const std::string& interfaceGuid);

    bool usable_ = false;
    std::unique_ptr<qvhost::QvWirelessProvider> client_;  // null without a client session
    std::mutex lock_;
    QvHashTable* interfaces_;
    std::atomic<bool> scanComplete_{false};
    std::atomic<bool> scanFailed_{false};
    bool notificationsOn_ = false;
};
