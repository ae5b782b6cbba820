// QvNet's wireless networks and the access-point scan.
#include <cstdlib>
#include <vector>

#include "log/qvlog.h"
#include "net/qvnet.h"
#include "net/qvwirelessquery.h"
#include "qvwireless.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Remembers success only. After a failure it stays false, so the next call looks for the library
// again.
bool g_wlanBound = false;

// Frees the one-byte markers that StartScan allocates with malloc and hands to the hash table.
void FreeByte(void* value) {
    std::free(value);
}

// Never returns an empty text: null bytes give the all-zero address, so a list entry always has
// the same shape.
QvString MacText(const unsigned char* bytes) {
    QvString text;
    QvNet::GetMacAddrStrFromBytes(bytes, &text);
    if (text.IsEmpty()) {
        text.Set("00-00-00-00-00-00");
    }
    return text;
}

}  // namespace

bool QvNet::InitializeWlanLibrary() {
    if (g_wlanBound) {
        return true;
    }
    if (!qvhost::WirelessLibraryAvailable()) {
        QvLog("QvNet::InitializeWlanLibrary did not open Wlanapi");
        return false;
    }
    g_wlanBound = true;
    return true;
}

void QvNet::ForgetWlanLibraryForTesting() {
    g_wlanBound = false;
}

// Writes six bytes as 17 characters, high half first: 0x1A gives 1 and then a. The caller must
// supply at least six bytes; null leaves the output empty.
void QvNet::GetMacAddrStrFromBytes(const unsigned char* bytes, QvString* output) {
    if (output == nullptr) {
        return;
    }
    output->Clear();
    if (bytes == nullptr) {
        return;
    }
    for (int i = 0; i < 6; ++i) {
        if (i > 0)
            output->AppendChar('-');
        output->AppendChar("0123456789abcdef"[bytes[i] >> 4]);
        output->AppendChar("0123456789abcdef"[bytes[i] & 0x0F]);
    }
}

// Lists the networks this computer is connected to, not those in range; WirelessAccessPointsQuery
// scans for the latter. The two lists run in parallel, and the result is true only if at least one
// pair was added. Both are cleared before the library is looked for, so a later failure leaves no
// old entries, while a null argument returns before anything is touched.
bool QvNet::GetListOfAvailableWirelessAccessPoints(QvStringVector* names, QvStringVector* bssids) {
    if (names == nullptr || bssids == nullptr) {
        QvLog("ERROR: QvNet::GetListOfAvailableWirelessAccessPoints NULL ARG");
        return false;
    }
    names->Clear();
    bssids->Clear();
    if (!InitializeWlanLibrary()) {
        return false;
    }
    std::unique_ptr<qvhost::QvWirelessProvider> client = qvhost::MakeWirelessProvider();
    uint32_t result = client->Open();
    if (result != 0) {
        if (result == qvhost::kWlanServiceNotActive) {
            QvLog(
                "QvNet::GetListOfAvailableWirelessAccessPoints proc_WlanOpenHandle called, service "
                "not active");
        } else {
            QvLogPrintf(
                "QvNet::GetListOfAvailableWirelessAccessPoints proc_WlanOpenHandle called but "
                "failed retVal=%u",
                result);
        }
        return false;
    }
    std::vector<qvhost::WirelessInterfaceFacts> interfaces;
    result = client->EnumerateInterfaces(&interfaces);
    // A failure here is logged without returning, so that the opened client still reaches Close
    // below.
    if (result != 0) {
        QvLogPrintf(
            "QvNet::GetListOfAvailableWirelessAccessPoints proc_WlanOpenHandle succeeded, but "
            "proc_WlanEnumInterfaces failed retVal=%u",
            result);
    }
    bool added = false;
    for (const qvhost::WirelessInterfaceFacts& facts : interfaces) {
        qvhost::WirelessConnectionFacts connection;
        // The connection is queried only for interfaces that report being connected. One that
        // fails the query is skipped and does not end the listing.
        if (!facts.connected || client->QueryCurrentConnection(facts.guid, &connection) != 0) {
            continue;
        }
        names->AddCopy(connection.profileName.c_str());
        QvString bssid = MacText(connection.bssid);
        bssids->AddCopy(bssid.GetCStr());
        added = true;
    }
    client->Close();
    return added;
}

WirelessAccessPointsQuery::WirelessAccessPointsQuery()
    : ssids(new QvStringVector()),
      bssids(new QvStringVector()),
      qualities(new QvStringVector()),
      interfaces_(new QvHashTable(4, FreeByte)) {
    // Usable says only that the library is there. If opening fails afterwards, client_ stays null,
    // and the other methods have to allow for that.
    usable_ = QvNet::InitializeWlanLibrary();
    if (!usable_) {
        return;
    }
    std::unique_ptr<qvhost::QvWirelessProvider> client = qvhost::MakeWirelessProvider();
    uint32_t result = client->Open();
    // A stopped service is ordinary on a machine without wireless, so it is logged without the
    // ERROR mark that other failures get.
    if (result == qvhost::kWlanServiceNotActive) {
        QvLog(
            "WirelessAccessPointsQuery::ctor: WlanOpenHandle failed with ERROR_SERVICE_NOT_ACTIVE. "
            "Most likely "
            "there in no wireless on this machine.");
        return;
    }
    if (result != 0) {
        QvLogPrintf("ERROR: WirelessAccessPointsQuery::ctor: WlanOpenHandle failed. dwResult = %u",
                    result);
        return;
    }
    // The client is stored before registration, because a notification that finds client_ null is
    // dropped. The callback holds this pointer, so the object must stay in place until its
    // destructor has closed the client.
    client_ = std::move(client);
    notificationsOn_ = client_->RegisterNotification([this](int code, const std::string& guid) {
        OnWlanNotification(code, guid);
    }) == 0;
}

WirelessAccessPointsQuery::~WirelessAccessPointsQuery() {
    if (client_ != nullptr) {
        client_->Close();  // no notification runs after this
    }
    delete ssids;
    delete bssids;
    delete qualities;
    delete interfaces_;
}

// Clears the last scan's results, marks each interface as awaited and then starts the scans, all
// under lock_. A notification that arrives early waits for the lock and finds the table filled.
// Scan must therefore not call back on this same thread. Without a client or an interface nothing
// is awaited and neither flag gets set, so WaitForScanComplete runs its full time.
void WirelessAccessPointsQuery::StartScan() {
    std::vector<qvhost::WirelessInterfaceFacts> interfaces;
    std::vector<std::string> toScan;
    {
        std::lock_guard<std::mutex> hold(lock_);
        scanComplete_ = false;
        scanFailed_ = false;
        ssids->Clear();
        bssids->Clear();
        qualities->Clear();
        interfaces_->RemoveAll();
        if (client_ == nullptr) {
            return;
        }
        client_->EnumerateInterfaces(&interfaces);
        for (const qvhost::WirelessInterfaceFacts& facts : interfaces) {
            // The marker is 0 while the interface is awaited and becomes 1 once it has reported.
            // If there is no memory for it, the interface is neither awaited nor scanned.
            char* awaited = static_cast<char*>(std::malloc(1));
            if (awaited == nullptr)
                continue;
            *awaited = 0;
            interfaces_->Insert(facts.guid.c_str(), awaited);
            toScan.push_back(facts.guid);
        }
        for (const std::string& guid : toScan) {
            client_->Scan(guid);
        }
    }
}

// Looks up to 140 times, 100 ms apart, so it gives up after about 14 seconds. It does not say why
// it returned; the caller has to ask whether the scan completed or failed.
void WirelessAccessPointsQuery::WaitForScanComplete() {
    for (int round = 0; round < 140; ++round) {
        if (scanComplete_ || scanFailed_) {
            return;
        }
        QvSleep(100);
    }
}

// Called with lock_ held. Each access point adds one entry to each of the three lists, so the same
// index describes the same point throughout.
void WirelessAccessPointsQuery::AddBssEntries(const std::string& interfaceGuid) {
    std::vector<qvhost::WirelessAccessPointFacts> points;
    if (client_->GetNetworkBssList(interfaceGuid, &points) != 0) {
        return;
    }
    for (const qvhost::WirelessAccessPointFacts& point : points) {
        QvString ssid;
        // A network name has at most 32 bytes and need not end in NUL, so it is copied by a capped
        // length.
        ssid.Set(point.ssid.data(),
                 static_cast<int32_t>(point.ssid.size() > 32 ? 32 : point.ssid.size()));
        ssid.Trim();
        ssids->AddCopy(ssid.GetCStr());
        bssids->AddCopy(MacText(point.bssid).GetCStr());
        // The top is 99 and not 100: a full-strength point is listed as 99, and 100 is left for
        // the connection row that OnWlanNotification adds.
        int quality = point.linkQuality < 0 ? 0 : (point.linkQuality > 99 ? 99 : point.linkQuality);
        QvString qualityText;
        qualityText.SetInt(quality);
        qualities->AddCopy(qualityText.GetCStr());
    }
}

namespace {

// Can only lower the flag, so the caller must start it at true. With no unreported marker left it
// stays true.
void CheckReported(const char*, void* value, void* allReported) {
    if (*static_cast<char*>(value) == 0) {
        *static_cast<bool*>(allReported) = false;
    }
}

}  // namespace

// Holds lock_ from start to end, so reports from several interfaces are added one after another. A
// failure on one interface marks the whole scan as failed, whatever the others report.
void WirelessAccessPointsQuery::OnWlanNotification(int code, const std::string& interfaceGuid) {
    std::lock_guard<std::mutex> hold(lock_);
    if (code == qvhost::kWlanNotificationScanFailed) {
        scanFailed_ = true;
        return;
    }
    if (code != qvhost::kWlanNotificationScanComplete || client_ == nullptr) {
        return;
    }
    void* value = nullptr;
    if (!interfaces_->Lookup(interfaceGuid.c_str(), &value) || *static_cast<char*>(value) != 0) {
        return;  // unknown, or reported already
    }
    *static_cast<char*>(value) = 1;
    AddBssEntries(interfaceGuid);
    qvhost::WirelessConnectionFacts connection;
    // A connected interface adds one more row under its profile name, with dashes in place of an
    // address and quality 100. The connected network can therefore appear twice.
    if (client_->QueryCurrentConnection(interfaceGuid, &connection) == 0) {
        ssids->AddCopy(connection.profileName.c_str());
        bssids->AddCopy("---");
        qualities->AddCopy("100");
    }
    bool allReported = true;
    interfaces_->ForEach(CheckReported, &allReported);
    if (allReported) {
        // The flag is set first so that the callback already sees a finished scan. The callback
        // runs with lock_ held and must not call StartScan, which takes the same lock.
        scanComplete_ = true;
        if (onComplete != nullptr) {
            onComplete(this);
        }
    }
}
