// ConfigManager: the restore client's configuration file "qvrecover.cfg" in
// its restore folder: the server environments (ConfigProfile) with the active
// one, and the sections "restore", "log", "user_interface" and "tracing".
//
// The file is a JSON object whose top-level keys carry their position
// ('00:active_configuration', '01:configurations', '02:restore', '03:log',
// '04:user_interface', '05:tracing'); a reader takes a top-level key by the
// name it contains, so the position is optional. "configurations" holds
// "configurations" (an array of {"<name>": {"api_url", "name"}}) and
// "listAll" (when true the four built-in environments are always listed).
//
// Loading (the constructor, once): a missing file is written with the
// defaults. A file that cannot be read or parsed is kept aside under
// "qvrecover.cfg.broken_<local time>" (never overwritten) before the defaults
// are written; when it cannot be kept aside, the defaults live in memory only
// and the file stays as it is. The file is always rewritten through a
// temporary file and one move. Loading applies the log section to the log
// writers and the tracing section to the trace writers.
//
// Thread-safety: creation is thread-safe (GetInstance). The sections are
// public and have no lock of the manager: the application changes them on
// its main thread (the restore section has its own lock).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/configlog.h"
#include "config/configrestore.h"
#include "config/configtrace.h"
#include "config/configuserinterface.h"
#include "text/qvjson.h"

namespace restapipp {

// One server environment.
class ConfigProfile {
public:
    ConfigProfile() = default;
    ConfigProfile(std::string name, std::string apiUrl)
        : apiUrl(std::move(apiUrl)), name(std::move(name)) {}

    // An array entry {"<key>": {"api_url", "name"}}: false for a value that
    // is not an object; each member's value is read in turn (later ones win).
    bool DeserializeFromJson(const json::value& value);
    // {"api_url", "name"}: false for a value that is not an object; a member
    // that is not a text reads as "".
    bool DeserializeElementsFromJson(const json::value& value);

    // The base URL of the environment's REST API (key "api_url").
    std::string apiUrl;
    // Further addresses the backend session fills when it opens (never read
    // from nor written to the file).
    std::string furtherUrls[4];
    std::string name;
};

class ConfigManager {
public:
    static constexpr char16_t kDefaultFileName[] = u"qvrecover.cfg";
    static constexpr int kBuiltInProfileCount = 4;

    // The process-wide manager, created and loaded by the first call (a
    // second thread asking meanwhile waits). Lives until the process ends.
    static ConfigManager& GetInstance();
    // The process-wide manager when a GetInstance call has made it and it
    // is not destroyed yet (at the process's exit), else null (never makes
    // it, so it never reads or writes the file).
    static ConfigManager* FindInstance();

    // Builds the sections with their defaults and loads the file of that
    // name in the restore folder (see above). Tests make their own.
    explicit ConfigManager(const std::u16string& fileName = kDefaultFileName);
    virtual ~ConfigManager();
    ConfigManager(const ConfigManager&) = delete;
    ConfigManager& operator=(const ConfigManager&) = delete;

    // The API URL of the active profile; an empty text (valid for the
    // process) when none is active.
    const std::string& GetApiUrl() const;

    // Writes the whole file from the current state (temporary file and
    // move), then pushes the tracing section to the trace writers. False,
    // with a WARNING, when the file could not be written; the state in memory
    // stays.
    bool SaveConfig();

    // Hands the log section to the log writers: the defaults of the
    // application log (level, keep-namespace, template), every writer's
    // element sets, and writer 0's level.
    void ApplyLogConfig();

    // The log section's log-call-time flag; false while the manager's own
    // sections are being made.
    bool GetLogCallTime() const { return sectionsCreated_ && log.logCallTime; }

    // The steps of loading, for tests and for the settings pages.
    void Load();
    bool LoadConfigFile();
    bool InitFromJson(const std::string& text);
    bool DeserializeConfigurationsSectionFromJson(const json::value& value);
    bool DeserializeConfigurationsFromJson(const json::value& value);
    void SetDefaultProfiles();
    bool ReadDataCenterSuffix(std::string* suffix);
    json::value SerializeProfileToJson(size_t index) const;
    ConfigProfile* FindProfile(const std::string& name);
    void ClearProfiles();

private:
    // False until the sections below exist (read by ConfigLog's constructor).
    bool sectionsCreated_ = false;
    std::mutex mutex_;

public:
    std::u16string path;
    std::u16string fileName;
    ConfigProfile* activeProfile = nullptr;
    std::string activeConfiguration;
    std::vector<std::unique_ptr<ConfigProfile>> profiles;
    ConfigTrace trace;
    ConfigRestore restore;
    ConfigLog log;
    ConfigUserInterface userInterface;
    bool loaded = false;
    bool dataCenterFound = false;
    bool listAll = false;
    int profilesRead = 0;

private:
    // Moves an unreadable file out of the way; false when it stays.
    bool KeepBrokenFileAside();
};

}  // namespace restapipp
