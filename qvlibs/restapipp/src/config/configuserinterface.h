// ConfigUserInterface: the "user_interface" section of the configuration
// file: the layout of the restore client's file-selection page, the styles of
// its file lists and of the settings dialog, and whether hidden files are
// shown. One section object per client platform; only the running
// platform's ("windows") is written:
//   {"common": {"showHiddenFiles": true},
//    "windows": {"dlg_style": "split_view", "filelist_bv_style": "report",
//                "filelist_sv_style": "report", "settings_dlg_style": "tabs"}}
// Unknown texts fall back as each reader says; nothing here fails the
// configuration.
#pragma once

#include <string>

#include "text/qvjson.h"

namespace restapipp {

class ConfigManager;

class ConfigUserInterfaceSection {
public:
    explicit ConfigUserInterfaceSection(const char* name) : name(name) {}
    virtual ~ConfigUserInterfaceSection() = default;

    virtual json::value SerializeToJson() const = 0;
    // False for a value that is not an object.
    virtual bool DeserializeFromJson(const json::value& value) = 0;
    virtual bool IsDefault() const = 0;

    const char* const name;
};

// Styles of the file-selection page and the settings dialog.
inline constexpr int kDialogStyleSplitView = 0;
inline constexpr int kDialogStyleBreadcrumbsView = 1;
inline constexpr int kListStyleReport = 0;
inline constexpr int kListStyleList = 1;
inline constexpr int kListStyleSmallIcon = 2;
inline constexpr int kListStyleIcon = 3;
inline constexpr int kSettingsStyleTree = 0;
inline constexpr int kSettingsStyleTabs = 1;
inline constexpr int kSettingsStyleOneNote = 2;
inline constexpr int kSettingsStyleList = 3;

class ConfigUserInterfaceSectionWindows : public ConfigUserInterfaceSection {
public:
    ConfigUserInterfaceSectionWindows() : ConfigUserInterfaceSection("windows") {}

    json::value SerializeToJson() const override;
    // "dlg_style" is 1 only for "breadcrumbs_view" (any case); the list
    // styles go through ParseListStyle and the settings style through
    // ParseSettingsDlgStyle; a value that is not a text reads as "".
    bool DeserializeFromJson(const json::value& value) override;
    // Split view, both lists "report", settings "tabs".
    bool IsDefault() const override;

    int dialogStyle = kDialogStyleSplitView;
    int fileListBreadcrumbsStyle = kListStyleReport;
    int fileListSplitStyle = kListStyleReport;
    int settingsDialogStyle = kSettingsStyleTabs;
};

// Another platform's section: written as {}, reads nothing, always default.
class ConfigUserInterfaceSectionMac : public ConfigUserInterfaceSection {
public:
    ConfigUserInterfaceSectionMac() : ConfigUserInterfaceSection("mac") {}

    json::value SerializeToJson() const override;
    bool DeserializeFromJson(const json::value& value) override;
    bool IsDefault() const override { return true; }
};

// "list" 1, "small_icon" 2, "icon" 3, anything else 0 ("report"); any case.
int ParseListStyle(const std::string& text);
// "tree" 0, "tabs" 1, "one_note" 2, "list" 3, anything else 0; any case.
int ParseSettingsDlgStyle(const std::string& text);

class ConfigUserInterface {
public:
    explicit ConfigUserInterface(ConfigManager* owner) : owner(owner) {}

    // "common" and the running platform's section.
    json::value SerializeToJson() const;
    // False for a value that is not an object (nothing read); an exception
    // is logged and gives false.
    bool DeserializeFromJson(const json::value& value);
    // The running platform's section.
    const ConfigUserInterfaceSection& PlatformSection() const;

    ConfigUserInterfaceSectionMac mac;
    ConfigUserInterfaceSectionWindows windows;
    ConfigManager* owner;
    bool showHiddenFiles = true;
};

}  // namespace restapipp
