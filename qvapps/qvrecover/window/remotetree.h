// The remote file tree of the file-selection page. RemoteFileTreePresenter
// talks to the REST library: it remembers the chosen computer and backup
// times, asks for folders, folder contents and selection changes, asks for
// the computer's private encryption key when the server wants it, and keeps
// the selection totals. RemoteFileTreeView fills the page's folder tree,
// file list and breadcrumb bar from the library's tree caches and turns the
// user's ticks in the tree into folder selection requests.
//
// Records: tree items and list rows carry pointers to records of the
// library's caches (folders, files); the caches keep them until the page
// resets the tree, which deletes every item first.
//
// Everything runs on the interface thread; answers of queued requests come
// as events the page hands on, and the selection response's completion is
// posted to the page.
#pragma once

#include <QTreeWidgetItem>
#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/r5/response/r5treedata.h"
#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "lib/requestparams.h"
#include "recoverlists.h"

class SelectFilesToRestoreDlg;
class RemoteFileTreePresenter;

namespace restapipp {
class ListR5ComputersComputerInfo;
}

// The role under which a tree item or list row keeps its record.
inline constexpr int kRecordRole = Qt::UserRole + 1;
// The tick a tree item had when the page last set it (any other change of
// an item, its text or icon, is no tick).
inline constexpr int kTickRole = Qt::UserRole + 2;
// Page messages the presenter and the view post (WM_USER + n).
inline constexpr int kMsgSetAllListTicks = 7;
inline constexpr int kMsgSetChildTicks = 8;
inline constexpr int kMsgRelayoutView = 9;
inline constexpr int kMsgSelectionTotals = 14;

// Actions of selection requests.
inline constexpr int32_t kActionUpdateFile = 12;
inline constexpr int32_t kActionUpdateFolder = 13;
inline constexpr int32_t kActionSelectAllFiles = 14;

// An id as the server's texts give it: lower-case hexadecimal.
std::string FolderIdText(uint64_t id);
// The record a tree item or a list row carries (null for none).
restapipp::R5TreeFileSystemObject* RecordOf(const QTreeWidgetItem* item);

// A list row or tree item that sorts by its record.
class RecordItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override;
};

class RemoteFileTreeView {
public:
    RemoteFileTreeView(SelectFilesToRestoreDlg* page, RemoteFileTreePresenter* presenter)
        : page_(page), presenter_(presenter) {}

    void InitListColumns();
    // The file list's tooltip for a row: its texts and icon.
    SelectFilesListCtrl::Tooltip TooltipFor(QTreeWidgetItem* item);
    void ResizeColumns();
    void InitCrumbBar();
    void SetTreeItemIcon(QTreeWidgetItem* item, bool open);
    // A folder answered by the server: its subfolders join the tree.
    void UpdateTree(restapipp::DataR5FolderInfo* folder);
    // The files of the shown folder (its subfolders first).
    void FillList(restapipp::CachedR5FilesAndFoldersTable* table);
    void FillListWithFolders(restapipp::DataR5FolderInfo* folder, bool topLevel);
    // Shows a folder's contents, asking for them when not cached.
    void OpenFolder(uint64_t id, const std::u16string& displayName);
    void OnCrumbClicked(const CrumbNotification& notification);
    // The user ticked or unticked the item's box (wasTicked: before).
    void ToggleTreeCheck(QTreeWidgetItem* item, bool wasTicked);
    // Empties what a reload starts again from.
    void ResetForReload();
    // Whether the tree item is ticked.
    static bool IsTicked(const QTreeWidgetItem* item);
    // Sets a tree item's box and its record's state without a request.
    void SetItemTick(QTreeWidgetItem* item, bool ticked);

    bool computerItem = true;
    bool filling = false;
    bool reloadMark = false;
    bool openPending = false;
    restapipp::DataR5FolderInfo* rootFolder = nullptr;

private:
    struct Segment {
        std::u16string text;
        uint64_t id = 0;
        bool folder = false;
    };
    QTreeWidgetItem* InsertFolder(QTreeWidgetItem* parent, restapipp::DataR5FolderBaseInfo* folder);
    void PushCrumb(uint64_t id, const std::u16string& displayName);
    void SetCrumbs();
    void SetDescendantTicks(QTreeWidgetItem* item, bool ticked);
    QIcon IconFor(int kind, const std::u16string& path, std::string* typeName);

    SelectFilesToRestoreDlg* page_;
    RemoteFileTreePresenter* presenter_;
    std::vector<restapipp::DataR5FolderBaseInfo*> pendingFolders_;
    std::map<uint64_t, restapipp::R5TreeFileSystemObject*> folderCache_;
    std::vector<Segment> path_;
    std::vector<int> pendingListTicks_;
    QTreeWidgetItem* pendingSelect_ = nullptr;
};

class RemoteFileTreePresenter {
public:
    explicit RemoteFileTreePresenter(SelectFilesToRestoreDlg* page);
    ~RemoteFileTreePresenter();
    RemoteFileTreePresenter(const RemoteFileTreePresenter&) = delete;
    RemoteFileTreePresenter& operator=(const RemoteFileTreePresenter&) = delete;

    void ApplyFonts();
    void OnComputerChanged();
    void ReloadTree();
    void LoadFolderIfNeeded(uint64_t folderId);
    void OnListItemCheckChanged(QTreeWidgetItem* item);
    // From a selection response, or none ("lblZeroBytes").
    // Replies of queued and of immediate requests can arrive out of order:
    // sequence is the order of the reply's completion (0: now), and totals
    // older than the ones shown are dropped.
    void UpdateSelectionTotals(const restapipp::ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects* response,
                               uint64_t sequence = 0);
    // The totals the selection response's completion left (posted to the page).
    void TakeQueuedTotals();
    // Writes the shown totals again in the current interface language (after
    // a language switch); an empty totals text stays empty.
    void RefreshSelectionText();

    int32_t RequestLoadTree(const std::string& folderId, const std::string& key, int32_t mode, bool reload,
                            bool reset, restapipp::ResponseApiUserR5BuildFileTree_LoadTree* response);
    int32_t RequestFoldersAndFiles(const std::string& folderId);
    int32_t RequestUpdateFileSystemObject(const std::string& id, int32_t action, bool selected, int32_t mode,
                                          restapipp::ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects* response);
    restapipp::RequestOptions Options(int32_t third) const;
    // A restore that started took the computer's ticks; the server still
    // holds them until they are cleared. Clears them, so that the page
    // starts the next restore with nothing ticked; should the server not
    // answer, the clear is tried again before the next tick of that
    // computer, and that tick fails with it.
    void ForgetStartedSelection();
    // Lets go of the computer's cached tree, whose records carry the ticks
    // of a started restore; the page has emptied its tree and list first.
    void DropCachedTree();
    // Waits (at most 30 seconds) while a load of the folder is queued or runs.
    void WaitForTreeCall(const std::string& folderId);

    // The computer record of the combo box's current item (null: none).
    restapipp::ListR5ComputersComputerInfo* CurrentComputer() const;

    RemoteFileTreeView& View() { return view_; }
    std::map<uint64_t, QTreeWidgetItem*> treeItems;
    int32_t requestMode = restapipp::kExecutionAsynchronous;
    int currentComputer = -1;
    std::string hguid;
    double selectedBytes = 0;
    std::string selectedBytesText;
    std::string selectedBytesServerText;  // as the server sent it
    double selectedFiles = 0;
    std::string selectedFilesText;
    bool breadcrumbsView = false;
    std::string beginTime, asOfTime;
    // The folder the list shows and whether one does.
    uint64_t shownFolder = 0;
    bool folderShown = false;
    int folderIconKind = 3;
    // Answers the page's key prompts in tests; the default shows the key
    // dialog: true for OK with the key, false for Cancel.
    std::function<bool(bool invalidKey, std::string* key)> askKey;

private:
    static void OnSelectionCompleted(const restapipp::CallCompletedArgs& args);
    void WaitForSelectionRequest();
    bool AskKey(bool invalidKey, std::string* key);
    // Clears the ticks the server holds for the shown computer, which is
    // heldSelection_: 0 or the request's result; heldSelection_ is emptied
    // once they are cleared.
    int32_t ClearHeldSelection();

    SelectFilesToRestoreDlg* page_;
    RemoteFileTreeView view_;
    restapipp::ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects selectionResponse_;
    // What the selection response's completion copied for the page.
    std::mutex queuedMutex_;
    bool queuedTotals_ = false;
    double queuedBytes_ = 0, queuedFiles_ = 0;
    std::string queuedBytesText_, queuedFilesText_;
    std::atomic<bool> selectionInFlight_{false};
    std::atomic<uint64_t> completions_{0};
    uint64_t queuedSequence_ = 0;
    uint64_t shownSequence_ = 0;
    // The computer whose ticks a started restore left with the server, until
    // they are cleared ("" none).
    std::string heldSelection_;
};
