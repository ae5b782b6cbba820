/*
 * Builds the configuration state in memory from the file and writes it back. The constructor runs
 * Load, which reads through LoadConfigFile and InitFromJson; when that fails, SetDefaultProfiles
 * fills the list and, if the file may be written, SaveConfig stores it for a second read.
 * activeProfile is a plain pointer into profiles, so the list is emptied through ClearProfiles and
 * the pointer is looked up again by name after a successful read. Load hands the log section to
 * the writers last, after its final read.
 */
#include "config/configmanager.h"

#include <atomic>

#include "qvdeployment.h"
#include "utils/apppaths.h"
#include "utils/fileutils.h"
#include "utils/jsonutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"
#include "utils/timeutils.h"
#include "utils/traceutils.h"

namespace restapipp {

namespace {

struct BuiltInProfile {
    const char* name;
    const char* apiUrl;
};

// The order matters: SetDefaultProfiles takes the first entry when neither a name nor the data
// centre decides.
constexpr BuiltInProfile kBuiltInProfiles[ConfigManager::kBuiltInProfileCount] = {
    {"production", kQvRestApiProductionUrl},
    {"staging1", kQvRestApiStaging1Url},
    {"staging2", kQvRestApiStaging2Url},
    {"local", kQvRestApiLocalUrl},
};

// The names of the top-level sections, in the order a key is tested for
// them.
constexpr const char* kSectionNames[] = {
    "active_configuration", "configurations", "tracing", "restore", "log", "user_interface"};

std::string Suffix(const std::string& text) {
    return text.size() >= 4 ? text.substr(text.size() - 4) : std::string();
}

}  // namespace

// --- ConfigProfile ----------------------------------------------------------

bool ConfigProfile::DeserializeFromJson(const json::value& value) {
    try {
        if (!value.is_object()) {
            return false;
        }
        // The outer key is ignored; the name comes from the inner "name" member. The inner result
        // is ignored too, so {"x": 5} is accepted with an empty name.
        for (const auto& [key, member] : value.as_object()) {
            DeserializeElementsFromJson(member);
        }
        return true;
    } catch (const std::exception& error) {
        LogCaughtException(error);
        return false;
    }
}

bool ConfigProfile::DeserializeElementsFromJson(const json::value& value) {
    if (!value.is_object()) {
        return false;
    }
    for (const auto& [key, member] : value.as_object()) {
        if (key == "api_url") {
            apiUrl = member.get_string_or("");
        } else if (key == "name") {
            name = member.get_string_or("");
        }
    }
    return true;
}

// --- ConfigManager ----------------------------------------------------------

namespace {
// Set only after the constructor has returned, so code that runs during the first Load gets null
// from FindInstance. Calling GetInstance there instead would re-enter the initialisation of its
// static.
std::atomic<ConfigManager*> g_instance{nullptr};
}  // namespace

ConfigManager& ConfigManager::GetInstance() {
    static ConfigManager instance;
    g_instance = &instance;
    return instance;
}

ConfigManager* ConfigManager::FindInstance() {
    return g_instance.load();
}

ConfigManager::ConfigManager(const std::u16string& fileName)
    : fileName(fileName), trace(this), restore(this), log(this), userInterface(this) {
    // GetLogCallTime tests this flag before it touches log, which may still be under construction
    // in the initialiser list. That needs the flag declared ahead of the sections.
    sectionsCreated_ = true;
    Load();
}

ConfigManager::~ConfigManager() {
    // Once destroyed (the process-wide one at exit) it is found no more.
    ConfigManager* self = this;
    // Clears the pointer only if it is this object, so a manager made locally leaves the
    // process-wide one registered.
    g_instance.compare_exchange_strong(self, nullptr);
}

const std::string& ConfigManager::GetApiUrl() const {
    static const std::string* const kEmpty = new std::string();
    return activeProfile != nullptr ? activeProfile->apiUrl : *kEmpty;
}

void ConfigManager::Load() {
    if (fileName.empty()) {
        fileName = kDefaultFileName;
    }
    path = FileUtils::CombinePath(AppPaths::Instance().GetRestoreFolder(), fileName);
    // A save cut short by the end of its process (killed, the power gone)
    // left its temporary beside the file, which is the old one, whole.
    FileUtils::RemoveTemporariesOfEndedWriters(AppPaths::Instance().GetRestoreFolder(), 0);
    if (!LoadConfigFile()) {
        // An existing file must be moved aside before it may be replaced; the || attempts that
        // only when there is one. If the move fails, SaveConfig is not reached.
        const bool mayWrite = !FileUtils::Exists(path) || KeepBrokenFileAside();
        SetDefaultProfiles();
        if (mayWrite && SaveConfig()) {
            // The profiles in memory become exactly those just written.
            ClearProfiles();
            // Reading only adds profiles with new names, so without the clearing all four
            // built-ins would stay. If the data centre's address ends in .net and no name was
            // read, SaveConfig wrote staging1 alone, and one profile remains.
            LoadConfigFile();
        }
    }
    // Covers a file whose listAll was switched to true while it still lists one profile:
    // SetDefaultProfiles has put four in memory, SaveConfig writes them, and the next read counts
    // 4, so later starts do not rewrite for this reason.
    if (!trace.StoredFormFits() || (listAll && profilesRead <= 1)) {
        SaveConfig();
        LoadConfigFile();
    }
    // From here on SaveConfig writes the whole list, even with a data centre found.
    loaded = true;
    ApplyLogConfig();
    TraceUtils::SetTraceFileTemplate(trace.fileTemplate);
    TraceUtils::GetInstance().Init();
}

bool ConfigManager::KeepBrokenFileAside() {
    const std::u16string aside =
        path + u".broken_" + StringUtils::Utf8ToWide(TimeUtils::FormatTime(0, "%Y%m%d_%H%M%S"));
    int32_t error = 0;
    if (FileUtils::Rename(path, aside, 0, &error)) {
        WriteLogRecord(0, kSeverityWarning,
                       MakeMessage("the configuration file could not be read and was kept as",
                                   StringUtils::WideToUtf8(aside)));
        return true;
    }
    WriteLogRecord(0, kSeverityWarning,
                   MakeMessage("the configuration file could not be read and was left as it is:",
                               StringUtils::WideToUtf8(path)));
    return false;
}

bool ConfigManager::LoadConfigFile() {
    // The mutex is not recursive, and InitFromJson with all it calls runs under it, so none of
    // those steps may lock it or call LoadConfigFile.
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    if (!FileUtils::ReadFile(path, text, 0)) {
        return false;
    }
    if (!InitFromJson(text)) {
        return false;
    }
    if (!profiles.empty()) {
        for (const auto& profile : profiles) {
            // Without a match activeProfile keeps its value: null after ClearProfiles, or the
            // choice of SetDefaultProfiles.
            if (profile->name == activeConfiguration) {
                activeProfile = profile.get();
                break;
            }
        }
    }
    trace.ApplyToTraceUtils();
    return true;
}

bool ConfigManager::InitFromJson(const std::string& text) {
    try {
        json::value root;
        JsonUtils::ParseWhole(text.c_str(), root);
        // Another kind of root still counts as read: Load sees true, so the file is neither moved
        // aside nor replaced by the defaults.
        if (!root.is_object()) {
            return true;
        }
        for (const auto& [key, member] : root.as_object()) {
            const char* section = nullptr;
            for (const char* name : kSectionNames) {
                // The first table name found in the key wins: "my_log_settings" goes to log, but
                // "restore_log" goes to restore, which is tested earlier.
                if (key.find(name) != std::string::npos) {
                    section = name;
                    break;
                }
            }
            if (section == nullptr) {
                continue;
            }
            const std::string name = section;
            if (name == "active_configuration") {
                activeConfiguration = member.get_string_or("");
            } else if (name == "configurations") {
                // Takes both the object SaveConfig writes and a bare array, which leaves listAll
                // unchanged.
                if (member.is_object()) {
                    DeserializeConfigurationsSectionFromJson(member);
                } else {
                    DeserializeConfigurationsFromJson(member);
                }
            } else if (name == "tracing") {
                trace.DeserializeFromJson(member);
            } else if (name == "restore") {
                restore.DeserializeFromJson(member);
            } else if (name == "log") {
                log.DeserializeFromJson(member);
            } else {
                userInterface.DeserializeFromJson(member);
            }
        }
        return true;
    } catch (const std::exception& error) {
        LogCaughtException(error);
        return false;
    }
}

bool ConfigManager::DeserializeConfigurationsSectionFromJson(const json::value& value) {
    try {
        // listAll gets a pass of its own because SetDefaultProfiles empties the list; in a single
        // pass, entries read before the flag would be lost.
        for (const auto& [key, member] : value.as_object()) {
            if (key == "listAll") {
                listAll = member.as_boolean();
                if (listAll) {
                    SetDefaultProfiles();
                }
            }
        }
        for (const auto& [key, member] : value.as_object()) {
            if (key == "configurations") {
                DeserializeConfigurationsFromJson(member);
            }
        }
        return true;
    } catch (const std::exception& error) {
        LogCaughtException(error);
        return false;
    }
}

bool ConfigManager::DeserializeConfigurationsFromJson(const json::value& value) {
    profilesRead = 0;
    try {
        if (!value.is_array()) {
            return false;
        }
        for (const json::value& element : value.as_array()) {
            auto profile = std::make_unique<ConfigProfile>();
            if (!profile->DeserializeFromJson(element)) {
                continue;
            }
            // Counted before the duplicate test, because Load asks how many entries the file has.
            // With listAll the built-ins are already in the list, so their repeats are dropped and
            // the built-in addresses win.
            ++profilesRead;
            if (FindProfile(profile->name) == nullptr) {
                profiles.push_back(std::move(profile));
            }
        }
        return true;
    } catch (const std::exception& error) {
        LogCaughtException(error);
        return false;
    }
}

void ConfigManager::SetDefaultProfiles() {
    ClearProfiles();
    std::string suffix;
    dataCenterFound = ReadDataCenterSuffix(&suffix);
    for (const BuiltInProfile& builtIn : kBuiltInProfiles) {
        profiles.push_back(std::make_unique<ConfigProfile>(builtIn.name, builtIn.apiUrl));
        if (dataCenterFound && Suffix(builtIn.apiUrl) == suffix) {
            // The pointer survives further push_back calls, since the vector moves the unique_ptrs
            // and not the profiles.
            activeProfile = profiles.back().get();
        }
    }
    // A known name from the file beats the data centre: with "staging2" read and a .net address,
    // staging2 is active. The first profile is the last resort.
    if (!activeConfiguration.empty()) {
        if (ConfigProfile* named = FindProfile(activeConfiguration)) {
            activeProfile = named;
        }
    } else if (!dataCenterFound) {
        activeProfile = profiles.front().get();
    }
    if (activeProfile == nullptr) {
        activeProfile = profiles.front().get();
    }
    // Replaces an unknown name, so that the name SaveConfig writes fits the pointer.
    activeConfiguration = activeProfile->name;
}

bool ConfigManager::ReadDataCenterSuffix(std::string* suffix) {
    const std::u16string& installFolder = AppPaths::Instance().GetInstallFolder();
    if (installFolder.empty()) {
        return false;
    }
    const std::u16string installFile = FileUtils::CombinePath(installFolder, u"qvinstall.xml");
    std::string text;
    if (!FileUtils::Exists(installFile) || !FileUtils::ReadFile(installFile, text, 0)) {
        return false;
    }
    static constexpr char kTag[] = "<qvdatacenter qvurl=";
    const size_t tag = text.find(kTag);
    if (tag == std::string::npos) {
        return false;
    }
    // sizeof counts the terminating null, hence the 1 less.
    const size_t start = tag + sizeof kTag - 1;
    const size_t end = text.find("/>", start);
    if (end == std::string::npos) {
        return false;
    }
    std::string url;
    for (size_t i = start; i < end; ++i) {
        if (text[i] != ' ' && text[i] != '"') {
            url += text[i];
        }
    }
    // For a shorter text size() - 4 would wrap around and substr would throw.
    if (url.size() < 4) {
        return false;
    }
    const std::string last = url.substr(url.size() - 4);
    // The comparison is exact, so an address ending in ".net/" gives "net/" and finds no data
    // centre.
    for (const char* known : {".com", ".net", ".pet", ".xyz"}) {
        if (last == known) {
            *suffix = last;
            return true;
        }
    }
    return false;
}

json::value ConfigManager::SerializeProfileToJson(size_t index) const {
    const ConfigProfile& profile = *profiles.at(index);
    json::value::object_t elements;
    elements["api_url"] = json::value(profile.apiUrl);
    elements["name"] = json::value(profile.name);
    json::value::object_t entry;
    entry[profile.name] = json::value(std::move(elements));
    return json::value(std::move(entry));
}

ConfigProfile* ConfigManager::FindProfile(const std::string& name) {
    for (const auto& profile : profiles) {
        if (profile->name == name) {
            return profile.get();
        }
    }
    return nullptr;
}

void ConfigManager::ClearProfiles() {
    // Reset together with the list, whose profiles it would otherwise outlive.
    activeProfile = nullptr;
    profiles.clear();
}

bool ConfigManager::SaveConfig() {
    json::value::array_t list;
    for (size_t i = 0; i < profiles.size(); ++i) {
        // During the first load on a machine with a known data centre, only the active profile is
        // written. Once loaded, or with listAll, nothing is left out, so a save from the settings
        // pages drops no profile.
        if (dataCenterFound && !loaded && !listAll && profiles[i].get() != activeProfile) {
            continue;
        }
        list.push_back(SerializeProfileToJson(i));
    }
    json::value::object_t configurations;
    configurations["configurations"] = json::value(std::move(list));
    configurations["listAll"] = json::value(listAll);
    json::value restoreSection{json::value::object_t()};
    restore.SerializeToJson(restoreSection);
    json::value::object_t root;
    root[JsonUtils::MakeOrderedKey(0, "active_configuration")] = json::value(activeConfiguration);
    root[JsonUtils::MakeOrderedKey(1, "configurations")] = json::value(std::move(configurations));
    root[JsonUtils::MakeOrderedKey(2, "restore")] = std::move(restoreSection);
    root[JsonUtils::MakeOrderedKey(3, "log")] = log.SerializeToJson();
    root[JsonUtils::MakeOrderedKey(4, "user_interface")] = userInterface.SerializeToJson();
    root[JsonUtils::MakeOrderedKey(5, "tracing")] = trace.SerializeToJson();
    std::string text;
    const bool saved = JsonUtils::JsonToString(json::value(std::move(root)), text, 0, true) &&
                       FileUtils::ReplaceFile(path, text, 0);
    if (!saved) {
        WriteLogRecord(0, kSeverityWarning, "exited, returned failure");
    }
    // Runs after a failed write too, because the state in memory stays in force.
    trace.ApplyToTraceUtils();
    return saved;
}

// SaveConfig does not call this, so a changed log section needs a separate call to reach the
// writers.
void ConfigManager::ApplyLogConfig() {
    LogDefaults defaults;
    defaults.level = log.currentLevel;
    defaults.keepNamespace = log.keepNamespace;
    defaults.fileTemplate = log.fileTemplate;
    LogUtils::SetLogDefaults(defaults);
    LogUtils& logs = LogUtils::GetInstance();
    logs.ForEachWriter([&](LogWriter& writer) {
        writer.ApplyElementsFromConfig(&log);
        if (writer.GetIndex() == 0) {
            writer.ExchangeLevel(log.currentLevel);
        }
    });
    logs.SetLevel(log.currentLevel);
}

}  // namespace restapipp
