// ConfigLog: the "log" section of the configuration file: the level of the
// application log, the record elements of each severity, the file-name
// template of the application log, and whether function names keep their
// "restapipp::" and whether calls log their timing.
//
// The section in the file (members in this order):
//   "available_levels"  "trace,debug,info,warning,error" (not read)
//   "current_level"     the level's name in lower case (read in any case; an
//                       unknown name or another kind gives level 0)
//   "details"           one object per severity 1 to 5: {"<name>": {
//                       "log_elements_available": all element names,
//                       "log_elements_used": the severity's elements,
//                       "severity": "<name>"}}
//   "file_template", "log_call_time", "namespace_in_logged_func_name"
// A member of another kind than expected reads as "" or false. No lock: the
// manager's section is used from the application's main thread.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "text/qvjson.h"

namespace restapipp {

class ConfigManager;

class ConfigLog {
public:
    // The defaults: level 3, elements 0xFF (INFO 0x5F), the default log
    // template when the section has an owner (else ""), keep-namespace
    // false, log-call-time as the owner's log section has it (false without
    // an owner).
    explicit ConfigLog(ConfigManager* owner);

    // The element bits of the severity, 0x5F when it has no entry.
    int GetElementsForSeverity(int severity) const;

    // The names of the element bits joined by the separator, in the order
    // date_time (or date, time), severity, process_id, thread_id, function,
    // file, line_number; with all, the nine names of every element.
    static std::string ElementsToText(int bits, bool all, const std::string& separator = ",");
    // The element bits named in a "log_elements_used" text (any case; each
    // name found anywhere in it counts).
    static int ElementsFromText(const std::string& text);

    // Level, template and element sets as a new section of the same owner
    // has them (the two flags are not compared).
    bool IsDefault() const;

    json::value SerializeToJson() const;
    json::value SerializeSeverityToJson(int severity) const;
    // Reads the section; a value that is not an object changes nothing and
    // gives true. Unknown members are ignored. An exception is logged
    // (ERROR, ", exception: ...") and gives false; what was read stays.
    bool DeserializeFromJson(const json::value& value);
    void DeserializeLogSeveritiesFromJson(const json::value& value);
    void DeserializeLogSeverityFromJson(const json::value& value);
    void DeserializeLogSeverityElementsFromJson(const json::value& value, int* bits);

    std::unordered_map<int, int> elementSets;
    std::vector<int> elementList;
    int currentLevel;
    bool keepNamespace = false;
    std::string fileTemplate;
    bool logCallTime = false;
    ConfigManager* owner;
};

}  // namespace restapipp
