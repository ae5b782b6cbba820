// The restore client's settings dialog (163): three pages on working copies
// of the configuration's restore, log and trace sections. Every edit
// changes a copy and marks its section; OK copies only the marked sections
// back into the configuration, in the order they were first changed, and
// saves the file once; Cancel drops the copies.
//
// The sheet shows its pages as tabs (settings_dlg_style "tabs", the
// default, or "one_note") or beside a navigation list ("tree" or "list");
// in the navigation looks the sheet's own OK and Cancel serve instead of
// the dialog's.
#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/configlog.h"
#include "config/configrestore.h"
#include "config/configtrace.h"
#include "wizardprompts.h"

namespace restapipp {
class ConfigManager;
}
class QListWidget;
class QStackedWidget;
class QTabWidget;
class SettingsDlg;

enum SettingsSection : int32_t { kSectionRestore = 0, kSectionLog = 1, kSectionTrace = 2 };

// Control ids of the pages.
inline constexpr int kIdSettingsUseDefaults = 1115;
inline constexpr int kIdSettingsThreads = 1128;
inline constexpr int kIdSettingsMegabytes = 1136;
inline constexpr int kIdSettingsTempFolder = 1034;
inline constexpr int kIdSettingsLogLevel = 1108;
inline constexpr int kIdSettingsTraceEnabled = 1099;
inline constexpr int kIdSettingsSheetOk = 11;      // the sheet's own OK and Cancel
inline constexpr int kIdSettingsSheetCancel = 12;  // (ids 1 and 2 of the sheet)

class SettingsBasePage : public QvDialog {
public:
    SettingsBasePage(SettingsDlg* owner, int templateId, int32_t section);
    // Labels, values and the Use Defaults tick, once before the first showing.
    bool OnInitDialog() override;
    virtual void InitControls() {}
    virtual bool ValidateSettings(bool /*showErrors*/) { return true; }
    virtual void UpdateColors() {}
    virtual void SetTexts() {}
    virtual std::string GetTabCaption() const { return ""; }
    int32_t Section() const { return section_; }
    int TemplateId() const { return templateId_; }

protected:
    void OnCommand(int id, int code) override;
    // What ticking Use Defaults does beyond the reset: reload the controls.
    virtual void LoadValues() = 0;
    virtual bool CopyEqualsDefaults() const = 0;
    // Reset (on a tick of Use Defaults): replaces the copy with the
    // defaults; marks the section when its equals-defaults state changed.
    void OnUseDefaultsTicked();
    void AfterEdit();
    SettingsDlg* owner_;
    bool loading_ = false;

private:
    int templateId_;
    int32_t section_;
};

class SettingsRestorePage : public SettingsBasePage {
public:
    explicit SettingsRestorePage(SettingsDlg* owner);
    bool OnInitDialog() override;
    void SetTexts() override;
    std::string GetTabCaption() const override;

protected:
    void OnCommand(int id, int code) override;
    void OnUser(int n, int64_t w, int64_t l) override;
    void LoadValues() override;
    bool CopyEqualsDefaults() const override;
};

class SettingsLogPage : public SettingsBasePage {
public:
    explicit SettingsLogPage(SettingsDlg* owner);
    bool OnInitDialog() override;
    void SetTexts() override;
    void UpdateColors() override;
    std::string GetTabCaption() const override;

protected:
    void OnCommand(int id, int code) override;
    void LoadValues() override;
    bool CopyEqualsDefaults() const override;
};

class SettingsTracePage : public SettingsBasePage {
public:
    explicit SettingsTracePage(SettingsDlg* owner);
    bool OnInitDialog() override;
    void SetTexts() override;
    std::string GetTabCaption() const override;

protected:
    void OnCommand(int id, int code) override;
    void LoadValues() override;
    bool CopyEqualsDefaults() const override;
};

class SettingsDlg : public RecoverDialog {
public:
    // Copies the sections of the configuration (the process-wide one when
    // null) and reads its settings_dlg_style.
    explicit SettingsDlg(restapipp::ConfigManager* config = nullptr, QWidget* parent = nullptr);
    ~SettingsDlg() override;

    bool OnInitDialog() override;
    void ApplyTexts() override { SetTexts(); }
    void SetTexts();
    void OnCommand(int id, int code) override;

    void ResetSection(int32_t section, bool defaults);
    void MarkSectionChanged(int32_t section);
    // OK: the marked sections into the configuration, one save. True when
    // nothing was marked or the file was saved; false when it could not be
    // saved: the configuration is as it was, the marks and edits stay, and
    // the user was told (the dialog stays open).
    bool ApplyChanges();
    // Shows the page of the index (0 restore, 1 log, 2 trace), creating it.
    void ShowPage(int index);

    // The sheet's look: 0 tree, 1 tabs, 2 one-note tabs, 3 list.
    int Look() const { return look_; }
    bool NavigationLook() const { return look_ == 0 || look_ == 3; }
    const std::vector<int32_t>& ChangedSections() const { return changed_; }
    SettingsBasePage* Page(int32_t section) const;
    restapipp::ConfigManager* Config() const { return config_; }
    // The OK button in use (the dialog's in the tab looks, the sheet's in
    // the navigation looks).
    QWidget* OkButton() const;
    QTabWidget* Tabs() const { return tabs_; }

    restapipp::ConfigRestore restoreCopy;
    restapipp::ConfigLog logCopy;
    restapipp::ConfigTrace traceCopy;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    restapipp::ConfigManager* config_;
    int look_;
    std::vector<int32_t> changed_;
    std::vector<std::unique_ptr<SettingsBasePage>> pages_;
    QTabWidget* tabs_ = nullptr;
    QListWidget* navigation_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QWidget* sheetOk_ = nullptr;
    QWidget* sheetCancel_ = nullptr;
};
