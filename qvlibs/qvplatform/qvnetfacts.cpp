/*
 * Answers questions about the computer from the C library's resolver and interface list: its name
 * and domain, the IPv4 address of a name, and the hardware address behind an IPv4 address.
 * Failures come back as Win32 numbers, translated from errno or fixed here. No state is kept
 * between calls, and the lists that getaddrinfo and getifaddrs hand out are freed before the
 * function returns.
 */
#include "qvnetfacts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qvwinerror.h"

namespace qvhost {

namespace {

constexpr uint32_t kHostNotFound = 11001;  // WSAHOST_NOT_FOUND

bool IsZeroAddress(const unsigned char* bytes) {
    for (int i = 0; i < 6; ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

// The hardware address of the named interface, from its AF_PACKET entry.
bool HardwareAddressOf(ifaddrs* list, const char* interfaceName, unsigned char out[6]) {
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET)
            continue;
        if (std::strcmp(entry->ifa_name, interfaceName) != 0)
            continue;
        auto* link = reinterpret_cast<sockaddr_ll*>(entry->ifa_addr);
        // The first packet entry with this name decides: a length other than 6 or an all-zero
        // address counts as no address, and out stays unwritten.
        if (link->sll_halen != 6 || IsZeroAddress(link->sll_addr))
            return false;
        std::memcpy(out, link->sll_addr, 6);
        return true;
    }
    return false;
}

}  // namespace

uint32_t GetNetworkParams(NetworkParams* params) {
    *params = NetworkParams();
    char name[256] = {};
    // One byte less than the buffer is offered, so the zero-filled last byte ends the name even if
    // it was cut off.
    if (gethostname(name, sizeof name - 1) != 0) {
        return Win32ErrorFromErrno(errno);
    }
    std::string full = name;
    if (full.find('.') == std::string::npos) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_flags = AI_CANONNAME;
        addrinfo* answer = nullptr;
        if (getaddrinfo(name, nullptr, &hints, &answer) == 0) {
            if (answer != nullptr && answer->ai_canonname != nullptr) {
                std::string canonical = answer->ai_canonname;
                // Only a canonical name that extends the host name by a dot and more text is
                // taken: "pc" accepts "pc.example.org" but not "pc." or "pc2.example.org".
                if (canonical.size() > full.size() + 1 &&
                    canonical.compare(0, full.size(), full) == 0 && canonical[full.size()] == '.') {
                    full = canonical;
                }
            }
            freeaddrinfo(answer);
        }
    }
    size_t dot = full.find('.');
    params->hostName = full.substr(0, dot);
    if (dot != std::string::npos)
        params->domainName = full.substr(dot + 1);
    return 0;
}

uint32_t ResolveIPv4(const std::string& hostName, std::string* address) {
    address->clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    int result = getaddrinfo(hostName.c_str(), nullptr, &hints, &answer);
    if (result != 0 || answer == nullptr) {
        // Only EAI_SYSTEM leaves its cause in errno; other resolver failures are all reported as
        // an unknown host.
        return result == EAI_SYSTEM ? Win32ErrorFromErrno(errno) : kHostNotFound;
    }
    char text[INET_ADDRSTRLEN] = {};
    auto* ipv4 = reinterpret_cast<sockaddr_in*>(answer->ai_addr);
    inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text);
    freeaddrinfo(answer);
    *address = text;
    return 0;
}

uint32_t GetAdapterHardwareAddress(const std::string& ipv4Address,
                                   unsigned char hardwareAddress[6]) {
    in_addr wanted{};
    if (inet_pton(AF_INET, ipv4Address.c_str(), &wanted) != 1) {
        return ERROR_INVALID_PARAMETER;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return Win32ErrorFromErrno(errno);
    }
    bool found = false;
    bool loopback = (ntohl(wanted.s_addr) >> 24) == 127;
    if (!loopback) {
        for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
                continue;
            auto* ipv4 = reinterpret_cast<sockaddr_in*>(entry->ifa_addr);
            if (ipv4->sin_addr.s_addr == wanted.s_addr) {
                // The IPv4 and packet entries of an adapter are separate and share only its name.
                // If the owner has no usable hardware address, found stays false and the search
                // below goes on.
                found = HardwareAddressOf(list, entry->ifa_name, hardwareAddress);
            }
        }
    }
    // Runs only when no owner answered; it considers adapters that have an IPv4 address
    // themselves.
    for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        found = HardwareAddressOf(list, entry->ifa_name, hardwareAddress);
    }
    freeifaddrs(list);
    return found ? 0 : ERROR_NOT_FOUND;
}

}  // namespace qvhost
