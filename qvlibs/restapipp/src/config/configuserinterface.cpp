/*
 * Translates the user-interface settings between integer style constants and the texts stored in
 * JSON. Writing emits the common part and one platform section, picked by PlatformSection and
 * reached through the virtual interface; reading accepts both platform sections, whichever
 * platform runs. The readers overwrite only the members they find, so absent ones keep the values
 * the object already had.
 */
#include "config/configuserinterface.h"

#include "lib/appinfo.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

// The default branch serves kListStyleIcon and also any number out of range: 7 is written as
// "icon" and read back as 3. ParseListStyle falls back to report instead, so a new style needs a
// case in both functions.
const char* ListStyleText(int style) {
    switch (style) {
        case kListStyleReport:
            return "report";
        case kListStyleList:
            return "list";
        case kListStyleSmallIcon:
            return "small_icon";
        default:
            return "icon";
    }
}

// Tree is the fallback here and in ParseSettingsDlgStyle, so an out-of-range number is written as
// "tree" and read back as 0.
const char* SettingsStyleText(int style) {
    switch (style) {
        case kSettingsStyleTabs:
            return "tabs";
        case kSettingsStyleOneNote:
            return "one_note";
        case kSettingsStyleList:
            return "list";
        default:
            return "tree";
    }
}

}  // namespace

int ParseListStyle(const std::string& text) {
    const std::string lower = StringUtils::ToLower(text);
    if (lower == "list") {
        return kListStyleList;
    }
    if (lower == "small_icon") {
        return kListStyleSmallIcon;
    }
    if (lower == "icon") {
        return kListStyleIcon;
    }
    return kListStyleReport;
}

int ParseSettingsDlgStyle(const std::string& text) {
    const std::string lower = StringUtils::ToLower(text);
    if (lower == "tabs") {
        return kSettingsStyleTabs;
    }
    if (lower == "one_note") {
        return kSettingsStyleOneNote;
    }
    if (lower == "list") {
        return kSettingsStyleList;
    }
    // An unknown text gives tree (0), whereas a missing member leaves a new object at tabs (1);
    // only the first makes IsDefault false.
    return kSettingsStyleTree;
}

json::value ConfigUserInterfaceSectionWindows::SerializeToJson() const {
    json::value::object_t section;
    section["dlg_style"] = json::value(std::string(
        dialogStyle == kDialogStyleBreadcrumbsView ? "breadcrumbs_view" : "split_view"));
    section["filelist_bv_style"] =
        json::value(std::string(ListStyleText(fileListBreadcrumbsStyle)));
    section["filelist_sv_style"] = json::value(std::string(ListStyleText(fileListSplitStyle)));
    section["settings_dlg_style"] =
        json::value(std::string(SettingsStyleText(settingsDialogStyle)));
    return json::value(std::move(section));
}

bool ConfigUserInterfaceSectionWindows::DeserializeFromJson(const json::value& value) {
    try {
        if (!value.is_object()) {
            return false;
        }
        for (const auto& [key, member] : value.as_object()) {
            // Converted up front for every member, unknown keys included. A known member that is
            // not a text therefore sets its style to the fallback instead of keeping the old one.
            const std::string text = member.get_string_or("");
            if (key == "dlg_style") {
                dialogStyle = StringUtils::ToLower(text) == "breadcrumbs_view"
                                  ? kDialogStyleBreadcrumbsView
                                  : kDialogStyleSplitView;
            } else if (key == "filelist_bv_style") {
                fileListBreadcrumbsStyle = ParseListStyle(text);
            } else if (key == "filelist_sv_style") {
                fileListSplitStyle = ParseListStyle(text);
            } else if (key == "settings_dlg_style") {
                settingsDialogStyle = ParseSettingsDlgStyle(text);
            }
        }
        return true;
    } catch (const std::exception& error) {
        LogCaughtException(error);
        return false;
    }
}

// Repeats the member initialisers of the header; change both together, or a new object would no
// longer count as default.
bool ConfigUserInterfaceSectionWindows::IsDefault() const {
    return dialogStyle == kDialogStyleSplitView && fileListBreadcrumbsStyle == kListStyleReport &&
           fileListSplitStyle == kListStyleReport && settingsDialogStyle == kSettingsStyleTabs;
}

json::value ConfigUserInterfaceSectionMac::SerializeToJson() const {
    return json::value(json::value::object_t());
}

bool ConfigUserInterfaceSectionMac::DeserializeFromJson(const json::value& /*value*/) {
    return true;
}

const ConfigUserInterfaceSection& ConfigUserInterface::PlatformSection() const {
    if (AppInfo::GetInstance().platformKind == kPlatformWindows) {
        return windows;
    }
    // Any platform kind other than Windows ends here, and the file then holds an empty "mac"
    // object beside "common".
    return mac;
}

json::value ConfigUserInterface::SerializeToJson() const {
    json::value::object_t common;
    common["showHiddenFiles"] = json::value(showHiddenFiles);
    json::value::object_t section;
    section["common"] = json::value(std::move(common));
    const ConfigUserInterfaceSection& platform = PlatformSection();
    // The section's own name becomes the key, so it must match the literals that
    // DeserializeFromJson compares with.
    section[platform.name] = platform.SerializeToJson();
    return json::value(std::move(section));
}

bool ConfigUserInterface::DeserializeFromJson(const json::value& value) {
    try {
        if (!value.is_object()) {
            return false;
        }
        for (const auto& [key, member] : value.as_object()) {
            if (key == "windows") {
                // The result is not passed on: a "windows" member that is not an object leaves the
                // styles alone, and the other members are still read.
                windows.DeserializeFromJson(member);
            } else if (key == "mac") {
                mac.DeserializeFromJson(member);
            } else if (key == "common" && member.is_object()) {
                for (const auto& [name, flag] : member.as_object()) {
                    if (name == "showHiddenFiles") {
                        showHiddenFiles = flag.as_boolean();
                    }
                }
            }
        }
        return true;
    } catch (const std::exception& error) {
        LogCaughtException(error);
        return false;
    }
}

}  // namespace restapipp
