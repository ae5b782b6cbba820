// QvNet: host and address facts, and the version comparison.
#include <cstdio>

#include "log/qvlog.h"
#include "net/qvnet.h"
#include "qvnetfacts.h"
#include "qvversion.h"
#include "text/qvstring.h"

namespace {

// Empty means "not asked yet". A failed query stores "unknown", which is not empty, so failures
// are remembered as well and the host is not asked again.
QvString g_fqHostName;

// The zeros matter because sscanf stops at the first part that does not fit and leaves the rest
// untouched: "9.1" gives 9, 1, 0, 0 and "abc" gives four zeros. The text must not be null.
void ReadVersion(const char* text, int parts[4]) {
    parts[0] = parts[1] = parts[2] = parts[3] = 0;
    std::sscanf(text, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
}

}  // namespace

void QvNet::GetFqHostName(QvString* output) {
    if (output == nullptr) {
        return;
    }
    output->Clear();
    if (g_fqHostName.IsEmpty()) {
        qvhost::NetworkParams params;
        uint32_t error = qvhost::GetNetworkParams(&params);
        if (error != 0) {
            QvLogPrintf("ERROR: QvNet::GetFqHostName GetNetworkParams_D failed, GetLastError=%u",
                        error);
        } else {
            g_fqHostName.Set(params.hostName.c_str());
            // Host "PC1" with domain "corp.example" becomes "pc1.corp.example"; without a domain
            // no dot is added.
            if (!params.domainName.empty()) {
                g_fqHostName.AppendChar('.');
                g_fqHostName.Append(params.domainName.c_str());
            }
            g_fqHostName.ToLower();
        }
        // Covers both a failed query and one that returned empty names.
        if (g_fqHostName.IsEmpty()) {
            g_fqHostName.Set("unknown");
        }
    }
    output->Set(&g_fqHostName);
}

void QvNet::ForgetFqHostNameForTesting() {
    g_fqHostName.Clear();
}

bool QvNet::GetIpAddrStrFromHostName(const char* hostName, QvString* output) {
    if (output == nullptr) {
        QvLog("ERROR - QvNet::GetIpAddrStrFromHostName - Bad Null Calling Arg");
        return false;
    }
    // Cleared before the lookup, so a failure leaves the output empty rather than holding an older
    // address.
    output->Clear();
    std::string address;
    uint32_t error = qvhost::ResolveIPv4(hostName != nullptr ? hostName : "", &address);
    if (error != 0) {
        QvLogPrintf(
            "ERROR - QvNet::GetIpAddrStrFromHostName - gethostbyname failed, GetLastError=%u, "
            "hostnameArg=%s",
            error, hostName != nullptr ? hostName : "");
        return false;
    }
    output->Set(address.c_str());
    return true;
}

// Goes from the host name to its IPv4 address and from there to the adapter. The zero address is
// set first, so every later failure can simply return false.
bool QvNet::GetNetworkMacAddr(QvString* output) {
    if (output == nullptr) {
        return false;
    }
    output->Set("00-00-00-00-00-00");
    QvString hostName;
    GetFqHostName(&hostName);
    QvString address;
    if (!GetIpAddrStrFromHostName(hostName.GetCStr(), &address)) {
        QvLogPrintf("ERROR: QvNet::GetIpAddrStrFromHostName failed for myHostname: %s",
                    hostName.GetCStr());
        return false;
    }
    unsigned char hardware[6] = {};
    if (qvhost::GetAdapterHardwareAddress(address.GetCStr(), hardware) != 0) {
        QvLogPrintf("ERROR: GetNetworkMacAddr function SendARP() failed for IP addr: %s",
                    address.GetCStr());
        return false;
    }
    // The digits are appended, so the preset zeros have to go first.
    output->Clear();
    for (int i = 0; i < 6; ++i) {
        if (i > 0)
            output->AppendChar('-');
        // High half first, then low: 0x1A gives "1" and "A".
        output->AppendChar("0123456789ABCDEF"[hardware[i] >> 4]);
        output->AppendChar("0123456789ABCDEF"[hardware[i] & 0x0F]);
    }
    return true;
}

int CompareVersionWithOurVersion(const char* version) {
    if (version == nullptr) {
        return 0;
    }
    int theirs[4];
    int ours[4];
    ReadVersion(version, theirs);
    ReadVersion(kQvClientVersion, ours);
    for (int i = 0; i < 4; ++i) {
        if (theirs[i] > ours[i])
            return 1;
        if (theirs[i] < ours[i])
            return -1;
    }
    return 0;
}
