/*
 * Keeps the tracing settings in memory and moves them between JSON, this object and the
 * process-wide TraceUtils. The constructor or SetDefaults has to fill the API map first, because
 * reading only updates entries that already exist. Reading changes this object alone; TraceUtils
 * gets the settings when ApplyToTraceUtils runs.
 */
#include "config/configtrace.h"

#include "utils/logutils.h"
#include "utils/traceutils.h"

namespace restapipp {

namespace {

// The position of a name is its bit number in the element mask: "data_sent" is 0x01 and "stats" is
// 0x10. Reordering the array would change what a stored text selects.
constexpr const char* kElementNames[] = {"data_sent", "data_received", "summary", "curl_command",
                                         "stats"};

}  // namespace

ConfigTrace::ConfigTrace(ConfigManager* owner) : elements(kTraceDefaultElements), owner(owner) {
    SetDefaults();
}

// Resets only the entries and the template; enabled, elements and detailsRead keep their values,
// so a used object needs Clear first to get back to its starting state.
void ConfigTrace::SetDefaults() {
    for (int32_t id = 0; id < kApiIdCount; ++id) {
        apis[id] = TraceApiEntry{id, false, TraceUtils::IsApiOffered(id)};
    }
    fileTemplate = LogUtils::GetDefaultFileTemplate(false);
}

void ConfigTrace::Clear() {
    apis.clear();
    elements = kTraceDefaultElements;
    fileTemplate.clear();
    enabled = false;
    detailsRead = false;
}

bool ConfigTrace::IsDefault() const {
    // A freshly built section is the reference, so the offered flags and the template are compared
    // with what TraceUtils and LogUtils answer now.
    const ConfigTrace defaults(owner);
    if (elements != defaults.elements || fileTemplate != defaults.fileTemplate ||
        enabled != defaults.enabled || apis.size() != defaults.apis.size()) {
        return false;
    }
    // The sizes are equal here, so finding every default id also rules out extra entries.
    for (const auto& [id, entry] : defaults.apis) {
        const auto found = apis.find(id);
        if (found == apis.end() || found->second.enabled != entry.enabled ||
            found->second.offered != entry.offered) {
            return false;
        }
    }
    return true;
}

uint32_t ConfigTrace::ElementsFromText(const std::string& text) {
    uint32_t bits = 0;
    for (size_t bit = 0; bit < std::size(kElementNames); ++bit) {
        // A case-sensitive substring search that ignores separators and order: "summary,data_sent"
        // sets bits 2 and 0, giving 0x05.
        if (text.find(kElementNames[bit]) != std::string::npos) {
            bits |= 1u << bit;
        }
    }
    return bits;
}

json::value ConfigTrace::SerializeToJson() const {
    json::value::object_t section;
    section["enabled"] = json::value(enabled);
    // A disabled section leaves its selections out of the file; reading it back finds no details,
    // which is the form StoredFormFits expects.
    if (!enabled) {
        return json::value(std::move(section));
    }
    json::value::array_t list;
    for (const auto& [id, entry] : apis) {
        if (!entry.offered) {
            continue;
        }
        const char* path = nullptr;
        const char* action = nullptr;
        if (!TraceUtils::GetApiPathAndAction(id, &path, &action)) {
            continue;
        }
        json::value::object_t api;
        api["trace_enabled"] = json::value(entry.enabled);
        api["api_name"] = json::value(std::string(path));
        if (action != nullptr) {
            api["action_name"] = json::value(std::string(action));
        }
        list.push_back(json::value(std::move(api)));
    }
    section["trace_elements_available"] =
        json::value(TraceUtils::ElementsToText(kTraceAllElements));
    section["trace_elements_selected"] = json::value(TraceUtils::ElementsToText(elements));
    section["file_template"] = json::value(fileTemplate);
    section["traceable_apis"] = json::value(std::move(list));
    return json::value(std::move(section));
}

bool ConfigTrace::DeserializeFromJson(const json::value& value) {
    // Cleared before the type check, so a reused object does not report details from an earlier
    // read. Members read before an exception stay changed.
    detailsRead = false;
    try {
        if (!value.is_object()) {
            return true;
        }
        for (const auto& [key, member] : value.as_object()) {
            if (key == "enabled") {
                enabled = member.as_boolean();
            } else if (key == "trace_elements_selected") {
                elements = ElementsFromText(
                    member.is_string() ? member.as_string()
                                       : TraceUtils::ElementsToText(kTraceDefaultElements));
                detailsRead = true;
            } else if (key == "file_template") {
                fileTemplate = member.get_string_or("");
                detailsRead = true;
            } else if (key == "traceable_apis") {
                InitTraceableApisFromJson(member);
                detailsRead = true;
            }
        }
        return true;
    } catch (const std::exception& error) {
        LogCaughtException(error);
        return false;
    }
}

bool ConfigTrace::InitTraceableApisFromJson(const json::value& value) {
    try {
        if (!value.is_array()) {
            return true;
        }
        for (const json::value& element : value.as_array()) {
            if (!element.is_object()) {
                continue;
            }
            std::string path;
            std::string action;
            // Starts as false for each element, so one without "trace_enabled" switches its API
            // off; entries the array does not name keep their flag.
            bool traced = false;
            for (const auto& [key, member] : element.as_object()) {
                if (key == "api_name") {
                    path = member.get_string_or("");
                } else if (key == "action_name") {
                    action = member.get_string_or("");
                } else if (key == "trace_enabled") {
                    traced = member.as_boolean();
                }
            }
            const int32_t id = TraceUtils::GetApiIdFromPathAndAction(path, action);
            // Looked up with find because operator[] would add an entry for an unknown name. After
            // Clear nothing matches until SetDefaults refills the map.
            const auto found = apis.find(id);
            if (id >= 0 && found != apis.end()) {
                found->second.enabled = traced;
            }
        }
        return true;
    } catch (const std::exception& error) {
        LogCaughtException(error);
        return false;
    }
}

void ConfigTrace::ApplyToTraceUtils() const {
    if (owner == nullptr) {
        return;
    }
    TraceUtils& traces = TraceUtils::GetInstance();
    // Emptied first so that APIs from an earlier call do not linger. A disabled section leaves the
    // set empty but still hands over elements and template.
    traces.ClearTracedApis();
    if (enabled) {
        for (const auto& [id, entry] : apis) {
            if (entry.enabled) {
                traces.AddTracedApi(id);
            }
        }
    }
    traces.SetElements(elements);
    traces.SetFileTemplate(fileTemplate);
}

}  // namespace restapipp
