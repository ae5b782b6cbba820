// The file-selection page of the wizard (dialog 135): the user picks one of
// the account's computers and a backup time, browses its backed-up folders
// in the tree, the file list and the breadcrumb bar, ticks what to restore
// (also through the find dialog), chooses where the files go, and presses
// the frame's Restore button, which asks the server to build the restore
// and moves on to the progress page.
//
// The page owns the remote tree's presenter and view (remotetree.h); REST
// events reach it as WM_USER + 1 (folder tree), + 2 (file table) and + 3
// (call completed), with the event as lParam, which it hands back to the
// observer. Every handler runs on the interface thread.
#pragma once

#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "api/r5/response/responseapilistr5computers.h"
#include "events/restapieventobserver.h"
#include "newwizdialog.h"
#include "remotetree.h"

class CBlockCrumbBar;
class CHyperlink;
class ColorComboBox;
class CPersistentWaitCursor;
class QDateEdit;
class QTimeEdit;
class QTreeWidget;
class RestApiEventObserver;
class RetrievingFilesPromptDlg;
class SearchFilesDlg;
class SearchFilesEditBrowseCtrl;
class SelectFilesListCtrl;

// Control ids of the page.
inline constexpr int kIdSfCrumbBar = 1000;
inline constexpr int kIdSfTree = 1008;
inline constexpr int kIdSfTitle = 1013;
inline constexpr int kIdSfComputer = 1021;
inline constexpr int kIdSfFileList = 1022;
inline constexpr int kIdSfTimePicker = 1028;
inline constexpr int kIdSfDatePicker = 1029;
inline constexpr int kIdSfAsOfLabel = 1030;
inline constexpr int kIdSfSignOut = 1031;
inline constexpr int kIdSfAccountLink = 1032;
inline constexpr int kIdSfSearch = 1033;
inline constexpr int kIdSfNotice = 1034;
inline constexpr int kIdSfGo = 1035;
inline constexpr int kIdSfChange = 1036;
inline constexpr int kIdSfComputerLabel = 1037;
inline constexpr int kIdSfSelectedLabel = 1052;
inline constexpr int kIdSfSelection = 1053;
inline constexpr int kIdSfRestoreToLabel = 1054;
inline constexpr int kIdSfFolder = 1055;
inline constexpr int kIdSfWarning = 1057;
inline constexpr int kIdSfBand1 = 1093;
inline constexpr int kIdSfBand2 = 1094;
inline constexpr int kIdSfBand3 = 1095;
inline constexpr int kIdSfDestination = 1137;
inline constexpr int kIdSfFolderLabel = 1138;
inline constexpr int kIdSfSettings = 1155;
inline constexpr int kIdSfAbout = 1156;

// One ticked search match handed to the page (WM_USER + 6).
struct TickedEntry {
    uint64_t id = 0;
    uint64_t folder = 0;
    std::string idText;
};

class SelectFilesToRestoreDlg : public CNewWizPage {
public:
    SelectFilesToRestoreDlg();
    ~SelectFilesToRestoreDlg() override;

    // ---- wizard page operations ----
    bool OnPageCreated() override;
    void RefreshTexts() override;
    void OnSetActive() override;
    int OnWizardBack() override { return OnBackButton(); }
    int OnWizardNext() override { return StartRestore(); }
    void OnPageDestroy() override;
    // The tree, the list and the computers forgotten: the next sign-in,
    // even with the same e-mail, loads them again.
    void OnSignedOut() override;

    void FitTimePickerToItsText();
    void ApplyUiTexts();
    void OnPageShown();
    int OnBackButton();
    int StartRestore();

    // ---- computers, destination ----
    void FillComputerList();
    void FillDestinationList();
    void OnDestinationChanged(bool save);
    void LoadDestinationFolder();
    bool ChooseDestinationFolder(bool ask);
    void SizeDestinationField();
    void OnGo();
    void OnSignOut();
    void OpenSettings();
    void UpdateRestoreButton();

    // ---- navigation, events, notices ----
    void OnTreeUpdated(EventBase* event);
    void OnFileTableUpdated(EventBase* event);
    void OnCallCompleted(EventBase* event);
    bool CheckSessionTimeout(int32_t code);
    void CloseWaitingPrompt();
    void OnTreeClick(QTreeWidgetItem* item);
    void OnTreeSelChanged();
    void OnTreeItemExpanded(QTreeWidgetItem* item, bool expanded);
    void OnListDoubleClick(QTreeWidgetItem* item);
    void OnListItemChanged(QTreeWidgetItem* item);
    void SetAllListTicks(bool ticked);
    void SetChildTicks(bool ticked, QTreeWidgetItem* item);
    void OnTreeEntriesUpdated(std::vector<TickedEntry>* entries);
    void ReloadCurrentFolder();
    void ResetTree();
    void UpdateAccountAndRestoreNotice();
    void PlaceAccountLink();
    std::string BuildWebSignInUrl() const;
    void OnRestoreNoticeClicked();
    void WarnAboutOtherAccountsRestores();
    void AskForMissingEncryptionKeys();
    // The page's context menu: the view modes (the display-computer switch
    // over the tree) and the settings.
    void OnFrameContextMenu(QPoint at) override;
    // The search box: runs the find dialog for the keyword.
    void RunSearch(const std::string& keyword);
    // The file list's Download command (32790): each selected file into the
    // destination folder; the files that did not arrive are named in one
    // message (a session time-out ends the sign-in instead).
    void DownloadSelectedFiles();

    // ---- what the presenter and the view reach ----
    QTreeWidget* Tree() const { return tree_; }
    SelectFilesListCtrl* List() const { return list_; }
    CBlockCrumbBar* CrumbBar() const { return crumbBar_; }
    ColorComboBox* ComputerList() const { return computers_; }
    QDateEdit* DatePicker() const { return date_; }
    QTimeEdit* TimePicker() const { return time_; }
    RemoteFileTreePresenter& Presenter() { return presenter_; }
    QWidget* PageControl(int id) const;
    void SetPageText(int id, const std::string& utf8);
    void EnableGo(bool enabled);
    // The retrieving prompt and the wait cursor of a tree load.
    void ShowRetrievingPrompt();
    bool HasRetrievingPrompt() const { return retrieving_ != nullptr; }
    void HoldWaitCursor();
    int ShowMessage(const std::string& text, uint32_t type);

    // The account's computers, as the last list reply gave them.
    restapipp::ResponseApiListR5Computers computerReply;
    // The e-mail for which the computer list was loaded.
    std::string computersEmail;
    bool firstLoad = false;
    bool updatingList = false, updatingTree = false;
    int pendingReselection = -1;
    // Seams of the tests: the key dialog of missing keys (true for OK with
    // the key), and the find dialog (true for OK; the entries ticked).
    std::function<bool(std::string* key)> askMissingKey;
    std::function<bool(const std::string& keyword, std::vector<TickedEntry>* ticked)> runFindDialog;
    RestApiEventObserver* observer = nullptr;
    QPointer<SearchFilesDlg> openSearch;

protected:
    QvTemplate PageTemplate() const override;
    void OnCommand(int id, int code) override;
    void OnUser(int n, int64_t w, int64_t l) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void CreateControls();
    void BuildDynamicLayout();
    void Relayout();
    void ApplyViewMode();
    void ApplyColours();
    void ReleaseEvent(EventBase* event);
    void OnComputerSelected();

    RemoteFileTreePresenter presenter_;
    std::map<int, QWidget*> controls_;
    std::map<int, QRect> initialRects_;
    QSize initialSize_;
    QTreeWidget* tree_ = nullptr;
    SelectFilesListCtrl* list_ = nullptr;
    CBlockCrumbBar* crumbBar_ = nullptr;
    ColorComboBox* computers_ = nullptr;
    ColorComboBox* destination_ = nullptr;
    QDateEdit* date_ = nullptr;
    QTimeEdit* time_ = nullptr;
    SearchFilesEditBrowseCtrl* search_ = nullptr;
    CHyperlink* accountLink_ = nullptr;
    std::string destinationFolder_;
    RetrievingFilesPromptDlg* retrieving_ = nullptr;
    std::unique_ptr<CPersistentWaitCursor> waitCursor_;
    bool subscribed_ = false;
};
