// ConfigTrace: the "tracing" section of the configuration file: whether
// calls are traced, which parts of a call (the trace elements), which APIs,
// and the file-name template of the trace file. It pushes its settings into
// TraceUtils.
//
// In the file a disabled section is {"enabled": false}; an enabled one adds
// "file_template", "trace_elements_available" (all five element names, not
// read), "trace_elements_selected" and "traceable_apis", an array of
// {"action_name", "api_name", "trace_enabled"} for each offered API (in
// ascending id order; "action_name" only for ids with an action). No lock: the
// manager and the settings dialog use it from the application's main thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "text/qvjson.h"

namespace restapipp {

class ConfigManager;

struct TraceApiEntry {
    int32_t id = 0;
    bool enabled = false;  // the API is traced
    bool offered = false;  // the settings offer it and the file lists it
};

class ConfigTrace {
public:
    // Disabled, elements 0x0F, then SetDefaults.
    explicit ConfigTrace(ConfigManager* owner);
    virtual ~ConfigTrace() = default;
    ConfigTrace(const ConfigTrace& other) = default;
    ConfigTrace& operator=(const ConfigTrace& other) = default;

    // The 18 API entries (ids 0 to 17, none enabled, offered as the API
    // table says) and the default trace template.
    void SetDefaults();
    // No entries, elements 0x0F, empty template, disabled, details not read.
    void Clear();
    // Equal to a new section of the same owner (details read not compared).
    bool IsDefault() const;

    json::value SerializeToJson() const;
    // Reads the section (exact member names). A value that is not an object
    // changes nothing. "trace_elements_selected" sets the element of every
    // name it contains (its text is the default set's when it is not a
    // text); "details read" tells whether the file held any detail. An
    // exception is logged and gives false.
    bool DeserializeFromJson(const json::value& value);
    // Enables the entries the "traceable_apis" array names (unknown names
    // are skipped; the offered flag is never read).
    bool InitTraceableApisFromJson(const json::value& value);

    // Replaces TraceUtils' traced set (the enabled entries, none while the
    // section is disabled), its elements and its template. Nothing without
    // an owner.
    void ApplyToTraceUtils() const;

    // Whether the stored form fits "enabled" (details exactly when enabled).
    bool StoredFormFits() const { return enabled == detailsRead; }

    // The elements named in a text ("none" and unknown words give 0).
    static uint32_t ElementsFromText(const std::string& text);

    bool enabled = false;
    bool detailsRead = false;
    uint32_t elements;
    std::map<int32_t, TraceApiEntry> apis;
    std::string fileTemplate;
    ConfigManager* owner;
};

}  // namespace restapipp
