// Host and address facts: the computer's name on the network, IPv4 name
// resolution and the hardware address of its network adapter.
//
// Stateless; may be called from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace qvhost {

struct NetworkParams {
    std::string hostName;    // gethostname, up to the first "."
    std::string domainName;  // the rest of the canonical name; empty without a domain
};

// The host name and domain, as GetNetworkParams reports them: the short
// name from gethostname and the domain from the canonical name getaddrinfo
// gives for it (or from the host name itself when it holds dots). Returns 0
// or a Win32 error number.
uint32_t GetNetworkParams(NetworkParams* params);

// The first IPv4 address of a host name in dotted-decimal text. Returns 0 or
// a Win32 error number (11001 WSAHOST_NOT_FOUND when the name is unknown).
uint32_t ResolveIPv4(const std::string& hostName, std::string* address);

// The 6-byte hardware address of the adapter that owns the IPv4 address, as
// SendARP answers for the computer's own address. For a loopback address,
// or one no adapter owns (a name mapped to 127.0.1.1 by the hosts file),
// the first adapter that is up, not loopback and has a non-zero hardware
// address answers. Returns 0 or a Win32 error number (ERROR_NOT_FOUND).
uint32_t GetAdapterHardwareAddress(const std::string& ipv4Address,
                                   unsigned char hardwareAddress[6]);

}  // namespace qvhost
