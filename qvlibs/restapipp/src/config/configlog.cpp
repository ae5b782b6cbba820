/*
 * Holds the log settings and converts them to and from JSON, with the elements of a log line kept
 * as a bit set per severity. The constructor gives the severities from trace to error a set;
 * reading JSON then replaces sets but adds no severity, so the map's keys stay as built. Element
 * names and bits are matched through one table, and the text that serializing writes for a set
 * reads back to the same bits. Reading is layered: the section hands "details" to a chain of
 * helpers that catch their own exceptions.
 */
#include "config/configlog.h"

#include "config/configmanager.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

// A name may stand for several bits: "date_time" carries both the date and the time bit.
struct ElementName {
    const char* name;
    int bits;
};

// Every element name with its bits, in the order of "log_elements_available".
constexpr ElementName kElementNames[] = {
    {"date", kLogElementDate},
    {"time", kLogElementTime},
    {"date_time", kLogElementDate | kLogElementTime},
    {"severity", kLogElementSeverity},
    {"process_id", kLogElementProcessId},
    {"thread_id", kLogElementThreadId},
    {"function", kLogElementFunction},
    {"file", kLogElementFile},
    {"line_number", kLogElementLineNumber},
};

json::value Text(const std::string& text) {
    return json::value(text);
}

}  // namespace

ConfigLog::ConfigLog(ConfigManager* owner)
    : elementList{kLogElementDate,     kLogElementTime, kLogElementSeverity, kLogElementProcessId,
                  kLogElementThreadId, kLogElementFile, kLogElementFunction, kLogElementLineNumber},
      currentLevel(kSeverityInfo),
      owner(owner) {
    // Info gets its own set and the other severities the full one. IsDefault relies on this loop,
    // since it builds a second object to compare with.
    for (int severity = kSeverityTrace; severity <= kSeverityError; ++severity) {
        elementSets[severity] = severity == kSeverityInfo ? kLogElementsInfo : kLogElementsAll;
    }
    // Without an owner there is no configuration to ask, so the file template and the call-time
    // flag keep their initial values.
    if (owner != nullptr) {
        fileTemplate = LogUtils::GetDefaultFileTemplate(true);
        logCallTime = owner->GetLogCallTime();
    }
}

// A severity that has no entry falls back to the info set instead of failing.
int ConfigLog::GetElementsForSeverity(int severity) const {
    const auto found = elementSets.find(severity);
    return found != elementSets.end() ? found->second : kLogElementsInfo;
}

// With all set, bits is ignored and the whole table is listed, "date_time" beside "date" and
// "time". Otherwise the names follow a fixed order, whatever order the bits were given in.
std::string ConfigLog::ElementsToText(int bits, bool all, const std::string& separator) {
    std::vector<std::string> names;
    if (all) {
        for (const ElementName& element : kElementNames) {
            names.push_back(element.name);
        }
    } else {
        const int dateTime = kLogElementDate | kLogElementTime;
        // Both bits must be tested together first; testing date alone first would write "date" and
        // lose the time.
        if ((bits & dateTime) == dateTime) {
            names.push_back("date_time");
        } else if ((bits & kLogElementDate) != 0) {
            names.push_back("date");
        } else if ((bits & kLogElementTime) != 0) {
            names.push_back("time");
        }
        const ElementName rest[] = {
            {"severity", kLogElementSeverity},  {"process_id", kLogElementProcessId},
            {"thread_id", kLogElementThreadId}, {"function", kLogElementFunction},
            {"file", kLogElementFile},          {"line_number", kLogElementLineNumber}};
        for (const ElementName& element : rest) {
            if ((bits & element.bits) != 0) {
                names.push_back(element.name);
            }
        }
    }
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) {
            text += separator;
        }
        text += name;
    }
    return text;
}

// Looks for the names anywhere in the text, so order, case and separators do not matter.
// "Severity|date_time" gives the severity, date and time bits, because "date" and "time" are also
// found inside "date_time". Unknown words add nothing.
int ConfigLog::ElementsFromText(const std::string& text) {
    const std::string lower = StringUtils::ToLower(text);
    int bits = 0;
    for (const ElementName& element : kElementNames) {
        if (lower.find(element.name) != std::string::npos) {
            bits |= element.bits;
        }
    }
    return bits;
}

// Compares the level, the file template and the element sets with a new object of the same owner,
// so that defaults taken from the owner's configuration match too.
bool ConfigLog::IsDefault() const {
    const ConfigLog defaults(owner);
    if (currentLevel != defaults.currentLevel || fileTemplate != defaults.fileTemplate ||
        elementSets.size() != defaults.elementSets.size()) {
        return false;
    }
    // The sizes are known to be equal here, so finding each default severity also rules out extra
    // ones in this object.
    for (const auto& [severity, bits] : defaults.elementSets) {
        const auto found = elementSets.find(severity);
        if (found == elementSets.end() || found->second != bits) {
            return false;
        }
    }
    return true;
}

// The severity's name is the key of a one-member object, and DeserializeLogSeverityFromJson takes
// the severity from that key, not from the "severity" member inside.
json::value ConfigLog::SerializeSeverityToJson(int severity) const {
    const std::string name = LogUtils::GetSeverityNameLower(severity);
    json::value::object_t details;
    details["log_elements_available"] = Text(ElementsToText(0, true));
    details["log_elements_used"] = Text(ElementsToText(GetElementsForSeverity(severity), false));
    details["severity"] = Text(name);
    json::value::object_t entry;
    entry[name] = json::value(std::move(details));
    return json::value(std::move(entry));
}

json::value ConfigLog::SerializeToJson() const {
    std::string levels;
    for (int severity = kSeverityTrace; severity <= kSeverityError; ++severity) {
        if (!levels.empty()) {
            levels += ',';
        }
        levels += LogUtils::GetSeverityNameLower(severity);
    }
    json::value::array_t details;
    for (int severity = kSeverityTrace; severity <= kSeverityError; ++severity) {
        details.push_back(SerializeSeverityToJson(severity));
    }
    json::value::object_t section;
    // The list of levels, like "log_elements_available" in the details, only informs whoever edits
    // the file; reading ignores both.
    section["available_levels"] = Text(levels);
    section["current_level"] = Text(LogUtils::GetSeverityNameLower(currentLevel));
    section["details"] = json::value(std::move(details));
    section["file_template"] = Text(fileTemplate);
    section["log_call_time"] = json::value(logCallTime);
    section["namespace_in_logged_func_name"] = json::value(keepNamespace);
    return json::value(std::move(section));
}

// A value that is not an object changes nothing and still gives true. Absent keys keep their
// current values.
bool ConfigLog::DeserializeFromJson(const json::value& value) {
    try {
        if (!value.is_object()) {
            return true;
        }
        for (const auto& [key, member] : value.as_object()) {
            if (key == "current_level") {
                currentLevel = LogUtils::ParseSeverity(member.get_string_or(""));
            } else if (key == "file_template") {
                fileTemplate = member.get_string_or("");
            } else if (key == "namespace_in_logged_func_name") {
                keepNamespace = member.as_boolean();
            } else if (key == "log_call_time") {
                logCallTime = member.as_boolean();
            } else if (key == "details") {
                // Has no result to check: a fault inside the details is logged there and does not
                // turn this method's result to false.
                DeserializeLogSeveritiesFromJson(member);
            }
        }
        return true;
    } catch (const std::exception& error) {
        LogCaughtException(error);
        return false;
    }
}

void ConfigLog::DeserializeLogSeveritiesFromJson(const json::value& value) {
    try {
        if (!value.is_array()) {
            return;
        }
        for (const json::value& element : value.as_array()) {
            DeserializeLogSeverityFromJson(element);
        }
    } catch (const std::exception& error) {
        LogCaughtException(error);
    }
}

void ConfigLog::DeserializeLogSeverityFromJson(const json::value& value) {
    try {
        if (!value.is_object()) {
            return;
        }
        for (const auto& [key, member] : value.as_object()) {
            const int severity = LogUtils::ParseSeverity(key);
            int bits = 0;
            // An entry without "log_elements_used", or one that is not an object, yields 0, which
            // empties the set of that severity.
            DeserializeLogSeverityElementsFromJson(member, &bits);
            const auto found = elementSets.find(severity);
            // A key that parses to 0 or to a severity without an entry is dropped, so unknown
            // names cannot add to the map.
            if (severity != 0 && found != elementSets.end()) {
                found->second = bits;
            }
        }
    } catch (const std::exception& error) {
        LogCaughtException(error);
    }
}

void ConfigLog::DeserializeLogSeverityElementsFromJson(const json::value& value, int* bits) {
    *bits = 0;
    try {
        if (!value.is_object()) {
            return;
        }
        for (const auto& [key, member] : value.as_object()) {
            if (key == "log_elements_used") {
                *bits = ElementsFromText(member.get_string_or(""));
                return;
            }
        }
    } catch (const std::exception& error) {
        *bits = 0;
        LogCaughtException(error);
    }
}

}  // namespace restapipp
