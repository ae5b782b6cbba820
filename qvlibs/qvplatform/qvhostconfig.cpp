/*
 * Turns the host root's network.json into a checked CA path and a list of connect-to lines. The
 * text is parsed without exceptions, then each member is checked for type and content while the
 * results gather in a local object, which reaches the caller after the last check. A refusal goes
 * through one helper that empties the caller's settings and passes on the reason, so a half-valid
 * file has no effect.
 */
#include "qvhostconfig.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "qvhost.h"

namespace qvhost {
namespace {

bool IsHostNameText(const std::string& host) {
    if (host.empty() || host.size() > 253)
        return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

// "" or 1..65535 in decimal.
bool IsPortText(const std::string& port) {
    if (port.empty())
        return true;
    // Five digits at most keep stol from overflowing: "70000" is converted and fails the range,
    // "100000" is refused here.
    if (port.size() > 5)
        return false;
    for (char c : port) {
        if (c < '0' || c > '9')
            return false;
    }
    long value = std::stol(port);
    return value >= 1 && value <= 65535;
}

// Splits "host[:port]" (host may be "[v6]") at the last colon outside brackets.
void SplitHostPort(const std::string& text, std::string* host, std::string* port) {
    // "[::1]:8443" has its last colon after the bracket and splits into "[::1]" and "8443"; a bare
    // "[::1]" has it inside and stays whole. "a:b:c" gives the host "a:b", which IsHostNameText
    // refuses for its colon.
    size_t close = text.rfind(']');
    size_t colon = text.rfind(':');
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
        *host = text.substr(0, colon);
        *port = text.substr(colon + 1);
    } else {
        *host = text;
        port->clear();
    }
}

bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost")
        return true;
    // Compared as text, so another spelling of the IPv6 loopback is refused; the parse below takes
    // IPv4 alone.
    if (host == "[::1]")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    return false;
}

bool Fail(std::string* error, const std::string& why, QvHostNetworkSettings* settings) {
    *settings = QvHostNetworkSettings();
    if (error != nullptr)
        *error = why;
    return false;
}

}  // namespace

bool ReadHostNetworkSettings(QvHostNetworkSettings* settings, std::string* error) {
    *settings = QvHostNetworkSettings();
    if (error != nullptr)
        error->clear();
    const std::string path = HostRootPath(kHostNetworkSettingsFile);

    std::ifstream in(path, std::ios::binary);
    if (!in) {
        struct stat st {};
        // ENOENT alone means that nothing is configured. A file that is there but cannot be opened
        // must fail, or its settings would be dropped silently.
        if (stat(path.c_str(), &st) != 0 && errno == ENOENT)
            return true;
        return Fail(error, "cannot read " + path, settings);
    }
    std::stringstream text;
    text << in.rdbuf();

    nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded() || !doc.is_object()) {
        return Fail(error, path + " is not a JSON object", settings);
    }

    QvHostNetworkSettings result;
    if (auto ca = doc.find("trusted_ca_file"); ca != doc.end()) {
        if (!ca->is_string())
            return Fail(error, "trusted_ca_file is not a text", settings);
        result.trustedCaFile = ca->get<std::string>();
        // An empty path skips the checks and means the same as an absent member.
        if (!result.trustedCaFile.empty()) {
            struct stat st {};
            if (result.trustedCaFile[0] != '/') {
                return Fail(error,
                            "trusted_ca_file is not an absolute path: " + result.trustedCaFile,
                            settings);
            }
            if (stat(result.trustedCaFile.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
                return Fail(error, "trusted_ca_file does not exist: " + result.trustedCaFile,
                            settings);
            }
        }
    }

    if (auto map = doc.find("connect_to"); map != doc.end()) {
        if (!map->is_object())
            return Fail(error, "connect_to is not an object", settings);
        for (auto it = map->begin(); it != map->end(); ++it) {
            std::string fromHost, fromPort, toHost, toPort;
            SplitHostPort(it.key(), &fromHost, &fromPort);
            // A connect-to line writes "every host" as an empty field, so "*" becomes empty before
            // the name check.
            if (fromHost == "*")
                fromHost.clear();
            if ((!fromHost.empty() && !IsHostNameText(fromHost)) || !IsPortText(fromPort)) {
                return Fail(error, "connect_to has a malformed host: " + it.key(), settings);
            }
            if (!it.value().is_string()) {
                return Fail(error, "connect_to value of " + it.key() + " is not a text", settings);
            }
            const std::string target = it.value().get<std::string>();
            SplitHostPort(target, &toHost, &toPort);
            if (!IsLoopbackHost(toHost) || !IsPortText(toPort)) {
                return Fail(error,
                            "connect_to sends " + it.key() + " to " + target +
                                ", which is not a loopback address",
                            settings);
            }
            result.connectTo.push_back(fromHost + ":" + fromPort + ":" + toHost + ":" + toPort);
        }
    }

    *settings = std::move(result);
    return true;
}

}  // namespace qvhost
