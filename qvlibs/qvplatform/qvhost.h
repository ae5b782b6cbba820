// The host root: the one folder from which every program of the suite reads
// its host configuration (drive table, registry file, known folders, ...).
#pragma once

#include <string>

namespace qvhost {

// The host root folder: $QV_HOST_ROOT when set and not empty, else
// "/etc/quorvane". Read on every call, so a test can switch roots.
// Never ends in "/" unless it is "/" itself.
std::string GetHostRoot();

// A path inside the host root: GetHostRoot() + "/" + name.
std::string HostRootPath(const std::string& name);

// Names of the files the host root holds.
inline constexpr char kDriveTableFileName[] = "drives.json";
inline constexpr char kRegistryFileName[] = "registry.json";
inline constexpr char kKnownFolderTableFileName[] = "knownfolders.json";

// The host's network name as the host gives it (gethostname, at most 300
// bytes), asked once per process and kept; empty when the host cannot tell.
// While a test has set a name with SetHostNameForTesting, that name. May be
// called from any thread.
std::string GetHostName();

// Makes GetHostName give name in this process, so tests can check the lines
// and files that carry it; an empty name puts back the host's. For tests (the
// sandbox sets it); not for use while other threads ask.
void SetHostNameForTesting(const std::string& name);

// Forgets every table kept from the host root (drives, known folders), so
// the next use reads them afresh. Tables are also reloaded by themselves
// when the host root changes.
void ReloadHostTables();

}  // namespace qvhost
