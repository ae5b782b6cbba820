// AppInfo: who the client is, for the user agent of every REST call, the
// client type of a new session, the log and trace files and the temporary
// names: the product part of the user agent, the client version, the
// platform and the running process.
#pragma once

#include <cstdint>
#include <string>

namespace restapipp {

// Platform kinds.
inline constexpr int32_t kPlatformWindows = 1;

class AppInfo {
public:
    // The process-wide record, made on first use (any thread).
    static const AppInfo& GetInstance();

    // The user agent of a REST call: the prefix followed by the version.
    std::string GetUserAgent() const { return userAgentPrefix + version; }

    const std::string userAgentPrefix = "quorvane_agent/";
    const std::string version;
    const int32_t platformKind = kPlatformWindows;
    const std::string platformName = "win";
    // The file name of the running program without ".exe" ("qvrecover");
    // empty when the image name cannot be read.
    const std::string processName;
    const uint32_t processId;

private:
    AppInfo();
};

// The process name of a program image path: its last component without a
// final ".exe" (in any case); other names stay whole.
std::string ProcessNameFromImagePath(const std::string& imagePath);

}  // namespace restapipp
