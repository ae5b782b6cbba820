// The Preferences dialog: a modal dialog with eight tab pages over the
// settings file "qvinfo.xml". Nothing is written while the user edits: a
// page only marks itself changed, and OK or Apply runs the write steps of
// the changed pages in a fixed order (Settings, Performance, Schedule,
// Exclusions), then deletes the aside copy of the settings file that the
// first write of the Apply made. Cancel writes nothing.
//
// Every page is a PreferencesTab, one class for all eight (the shared page
// procedure); its page index picks the page's controls, texts, commands and
// write step (qvpreferences_settings.cpp, _performance.cpp, _schedule.cpp,
// _exclusions.cpp, _info.cpp). Everything runs on the interface thread.
#pragma once

#include <QPoint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/qvdialog.h"
#include "qvpreferences_rules.h"
#include "volumes/qvvolumeinfo.h"

class QvTabRows;
class QTreeWidget;
class QTreeWidgetItem;
class QSlider;
class QPlainTextEdit;
class MainPanelDialog;
class PreferencesDialog;

// Control ids of dialog 139.
inline constexpr int kIdPrefApply = 1098;
inline constexpr int kIdPrefTabs = 1101;

// Notification codes of the pages' own controls (OnCommand's code).
inline constexpr int kSliderReleased = 0x0801;  // the slider's thumb let go
inline constexpr int kListItemChanged = 0x0802; // a list item's check box changed
inline constexpr int kListColumnClick = 0x0803; // a list header was clicked

class PreferencesTab : public QvDialog {
public:
    PreferencesTab(PreferencesDialog* dialog, int page);
    ~PreferencesTab() override;

    int Page() const { return page_; }
    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;
    void DrawItem(const QvDrawItem& item) override;
    void OnLButtonDown(QPoint design, Qt::KeyboardModifiers modifiers) override;
    // RefreshPreferencesPage: the texts that change while the dialog is open.
    void Refresh();
    // The page's write step (pages 0 to 3): true when its changes were all
    // stored; otherwise the page stays changed.
    bool WriteStep();

    // The page's own controls beyond the template's kinds.
    QTreeWidget* List(int id) const;
    QSlider* Slider(int id) const;
    QPlainTextEdit* TextBox(int id) const;
    // Holds the control (a template one or an own one).
    bool Holds(int id) const;
    // A combo box's selection (-1: none) and entries. Select sets the
    // selection without a notification, as the window's own calls do; a
    // user's choice also sends OnCommand(id, kCbnSelChange).
    int Selection(int id) const;
    void Select(int id, int position);
    int EntryCount(int id) const;
    std::string EntryText(int id, int position) const;

    // The modifiers held with the current command (tests set them).
    void SetModifiersForTesting(Qt::KeyboardModifiers modifiers) { modifiers_ = modifiers; modifiersSet_ = true; }

    // ---- Settings page ----
    // The panel's drive list with the pending checks (index of each item's drive).
    QvVolumeInfoList& Drives() { return drives_; }
    // Checks or unchecks the drive list's row (as a click on its box would).
    void SetDriveRowChecked(int row, bool checked);
    bool DriveRowChecked(int row) const;
    // The drive of a row (its index in Drives()).
    int DriveOfRow(int row) const;
    void SortDriveList(int column);
    // ---- Exclusions page ----
    std::vector<std::string>& WorkingFolders() { return workingFolders_; }
    void SelectFolderRow(int row);
    // Replaces the working copy by the loaded list, sorted, and fills the list.
    void RefreshExcludedFoldersList();
    // ---- Reports page ----
    void PaintFileTypeReport(QvDc& dc, int clientWidth, int clientHeight);

private:
    void MarkChanged();
    void AddOwnControls();
    void AddList(int id, int x, int y, int width, int height, bool checkBoxes, bool header);
    void AddSlider(int id, int x, int y, int width, int height);
    void AddTextBox(int id, int x, int y, int width, int height, bool readOnly);
    Qt::KeyboardModifiers Modifiers() const;

    void InitSettingsPage();
    void InitPerformancePage();
    void InitSchedulePage();
    void InitExclusionsPage();
    void InitInfoPage();
    void SettingsCommand(int id, int code);
    void PerformanceCommand(int id, int code);
    void ScheduleCommand(int id, int code);
    void ExclusionsCommand(int id, int code);
    void InfoCommand(int id, int code);
    // Each is true when every change the page made reached the settings file.
    bool WriteSettingsPage();
    bool WritePerformancePage();
    bool WriteSchedulePage();
    bool WriteExclusionsPage();

    // Settings page helpers.
    void FillDriveList();
    void DriveCheckChanged(int row);
    void PickScratchDisk();
    void OpenTransferWizard();
    bool GiveVolumeGuid(const std::string& driveName);
    std::string LoadedOnlineName() const;
    // Performance page helpers.
    void ShowThrottleState(bool automatic);
    void UpdateEstimatedBackupPerDay(int threads);
    void ShowLastTransferSpeed();
    void FillBlockedNetworkList();
    void AddBlockedNetwork();
    void RemoveBlockedNetwork();
    int SelectedThreads() const;
    // Exclusions page helpers.
    void FillFolderList();
    void DeleteFolder();

    PreferencesDialog* dialog_;
    int page_;
    std::map<int, QWidget*> own_;
    Qt::KeyboardModifiers modifiers_ = Qt::NoModifier;
    bool modifiersSet_ = false;
    bool filling_ = false;  // the page's own fill, not the user's edit
    QvVolumeInfoList drives_;
    std::vector<bool> pendingChecks_;
    std::vector<std::string> workingFolders_;
    int sortKey_ = 0;
    int changedRow_ = -1;  // the list row whose check box changed

    friend class PreferencesDialog;
};

class PreferencesDialog : public QvDialog {
public:
    explicit PreferencesDialog(QWidget* owner);
    ~PreferencesDialog() override;

    bool OnInitDialog() override;
    void OnCommand(int id, int code) override;

    // The tab control's selection (a click on a tab).
    void SelectTab(int index);
    int CurrentTab() const;
    PreferencesTab* Tab(int index) const;
    bool Changed(int index) const { return index >= 0 && index < prefrules::kPageSlots && changed_[index]; }
    void SetChanged(int index, bool changed);
    // The Apply button's state after a page's command.
    void UpdateApplyButton();
    // The pages' write steps in order (OK and Apply); false, after telling
    // the user, when a page's changes could not be stored.
    bool RunWriteSteps();

private:
    void TabAboutToChange();
    void TabChanged(int index);
    // Tells the user that a change did not reach the settings file (the
    // write steps, and the blocked networks, which are written at once).
    static void SayNotSaved(QWidget* owner);

    friend class PreferencesTab;
    QvTabRows* tabs_ = nullptr;
    PreferencesTab* pages_[prefrules::kPageSlots] = {};
    bool changed_[prefrules::kPageSlots] = {};
};

// Sets the texts of the page's label list (interface texts of their keys).
void SetPreferencesLabelTexts(PreferencesTab* tab);

// The drive list's date of the latest uploaded file ("12/18/2026 04:56 AM",
// as the statistics give it) in the form of an interface language ("en_US",
// "de_DE"): its short date with a four-digit year and its short time
// ("18.12.2026 04:56"). English, and a text not of that form ("unknown",
// "err"), stay as they are.
std::string DriveListDateText(const std::string& text, const std::string& locale);

// The dialogs of other windows the pages open, set by the program; a
// missing one is logged as not part of this build.
struct PreferencesHooks {
    // The private encryption key dialog, owned by the page.
    std::function<void(QWidget*)> privateKeyDialog;
    // The rename-or-replace question for two checked drives of one name:
    // 2 Cancel, 4 Replace, 5 Rename; *chosenName gets the name chosen.
    std::function<int(QWidget*, const std::string& driveName, std::string* chosenName)> renameOrReplaceDrive;
};
PreferencesHooks& GetPreferencesHooks();

// The dialog's current tab index: 0 to 7 while it is open, -1 when closed
// (the main window's timer reads it).
int PreferencesCurrentTab();
PreferencesDialog* PreferencesWindow();
// The opener: re-reads the settings and runs the dialog modally over the
// main window. Returns the dialog's result.
int OpenPreferencesDialog(MainPanelDialog* mainWindow);
// The folder browser of the pages: true with a path ending in "\" when the
// user picked an existing folder, false (path empty) otherwise.
bool PickFolder(QWidget* owner, std::string* path, int purpose);
// The dialog's palette for the light or the dark look.
void ApplyPreferencesTheme(QWidget* window);
