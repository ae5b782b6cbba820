// How this host's HTTPS transport reaches the data centre: the certificate
// authorities it trusts and the host names it sends to loopback instead of
// the network. Both are unset on a production host; tests, the demo and the
// benchmarks set them so the suite talks to the local data centre without any
// change to its address logic.
//
// The settings live in the host root's "network.json":
//   {
//     "trusted_ca_file": "/tmp/dc/ca.crt",
//     "connect_to": {
//       "ca000.quorvane.dev": "127.0.0.1:40123",
//       "api000.quorvane.dev:443": "127.0.0.1:40123",
//       "*": "[::1]:40123"
//     }
//   }
// A key is a host name with an optional port ("*" stands for every host); a
// value is a loopback address (127.0.0.0/8, ::1 in brackets, "localhost")
// with an optional port.
#pragma once

#include <string>
#include <vector>

namespace qvhost {

// File name of the network settings inside the host root.
inline constexpr char kHostNetworkSettingsFile[] = "network.json";

struct QvHostNetworkSettings {
    // PEM file of the certificate authorities to trust instead of the
    // system's store (CURLOPT_CAINFO). Empty: the system's store.
    std::string trustedCaFile;
    // Redirections in CURLOPT_CONNECT_TO form,
    // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" (an empty HOST or PORT
    // matches every host or port; an empty CONNECT-TO-PORT keeps the port).
    // Ordered by host name. Empty: connect where the address says.
    std::vector<std::string> connectTo;
};

// Reads the network settings of the current host root into *settings.
// A missing file is not an error: the settings are empty and the result true.
// A file that cannot be read, is not JSON, or holds a relative or missing CA
// file, a malformed host name or a redirection to anything but loopback gives
// false, empty *settings and the reason in *error (which may be null).
// Thread-safe; reads the file on every call.
bool ReadHostNetworkSettings(QvHostNetworkSettings* settings, std::string* error);

}  // namespace qvhost
