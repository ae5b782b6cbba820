/*
 * Fills the folder tree, the file list and the breadcrumb bar of the page from server records, and
 * turns the user's ticks into selection requests. The view keeps plain pointers to those records
 * in its items, while the presenter sends the requests, waits for them and holds the totals. A
 * tree reply goes through UpdateTree and a folder's contents through FillList; OpenFolder starts
 * both, or replays a table already held. Both classes share treeItems, which maps a folder id to
 * its tree item, and the per-computer containers, which are locked while they are searched.
 * ReloadTree empties all of this before another computer's records come in, so it has to run when
 * the computer changes.
 */
#include "remotetree.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>
#include <QHeaderView>
#include <QScrollBar>
#include <QTimeEdit>
#include <QTreeWidget>
#include <algorithm>
#include <ctime>

#include "api/base/api/apiresultcodes.h"
#include "api/r5/response/r5treecontainers.h"
#include "api/r5/response/responseapilistr5computers.h"
#include "app/qvrecoverapp_rules.h"
#include "app/selectfiles_rules.h"
#include "config/configmanager.h"
#include "controls/qvmessagebox.h"
#include "helpers/dialoghelpers.h"
#include "lib/apicontext.h"
#include "lib/backendapi.h"
#include "qvclock.h"
#include "pagehelpers.h"
#include "qvrecoverapp.h"
#include "recovercontrols.h"
#include "selectfilespage.h"
#include "texts/uilanguage.h"
#include "utils/stringutils.h"
#include "utils/traceutils.h"
#include "wizardprompts.h"

using restapipp::ApiContext;
using restapipp::BackendApi;
using restapipp::CachedR5FilesAndFoldersTable;
using restapipp::DataR5FileInfo;
using restapipp::DataR5FolderBaseInfo;
using restapipp::DataR5FolderInfo;
using restapipp::R5TreeFileContainer;
using restapipp::R5TreeFileSystemObject;
using restapipp::R5TreeFileSystemObjectContainer;

namespace {

// The numbers are the kinds IconInfoMap::GetIcon takes. Kind 4 gives null without a path, so its
// callers pass a file name or a drive path such as c:\, while the other kinds are asked for with
// an empty path.
constexpr int kComputerIconKind = 1;
constexpr int kWindowsFolderIconKind = 2;
constexpr int kProgramFolderIconKind = 3;
constexpr int kFileIconKind = 4;

QString Wide(const std::u16string& text) { return QString::fromStdU16String(text); }
QString Utf8(const std::string& text) { return QString::fromStdString(text); }

// A folder's name as the server sent it, entities decoded.
QString FolderNameText(const DataR5FolderBaseInfo* folder) {
    // The narrow name wins and the wide one is taken when it is empty; ServerText is applied to
    // the narrow form alone.
    return folder->folderName.empty() ? Wide(folder->folderNameWide) : Utf8(ServerText(folder->folderName));
}

// Read from the configuration at each call, so a changed setting shows at the next fill; rows
// already inserted are not looked at again.
bool ShowHiddenFiles() {
    restapipp::ConfigManager& config = restapipp::ConfigManager::GetInstance();
    return config.userInterface.showHiddenFiles;
}

// The container of a kind for the computer (made when missing).
std::shared_ptr<R5TreeFileSystemObjectContainer> ContainerOf(int32_t kind, const std::string& hguid) {
    // A kind other than folders or file tables falls through to the ticked files' map. The
    // returned shared pointer keeps the container alive while the caller works with it, even if
    // DropCachedTree takes it out of the map; the caller still has to lock it before Find.
    ApiContext& context = ApiContext::GetInstance(false);
    restapipp::R5TreeFileSystemObjectContainerMap& map = kind == restapipp::kContainerFolders ? context.folderContainers
                                                         : kind == restapipp::kContainerFileTables
                                                             ? context.fileTableContainers
                                                             : context.fileContainers;
    return map.GetContainer(hguid, true);
}

// Removes every ticked id of the folder from the ticked-entries container.
void ForgetTickedEntries(R5TreeFileSystemObjectContainer* container, uint64_t folderId) {
    auto* files = dynamic_cast<R5TreeFileContainer*>(container);
    if (files == nullptr) return;
    auto lock = files->Lock();
    const std::unordered_set<uint64_t>* entry = files->FindEntry(folderId);
    if (entry == nullptr) return;
    // The ids are copied first because Remove changes the very set that entry points to, and
    // looping over that set while it shrinks would use dead iterators. Remove gets a temporary
    // record that carries just the folder id and the file id.
    const std::vector<uint64_t> ids(entry->begin(), entry->end());
    for (uint64_t id : ids) {
        DataR5FileInfo file(folderId);
        file.id = id;
        files->Remove(&file);
    }
}

}  // namespace

// Lower-case hexadecimal without prefix or padding: 255 gives "ff" and 0 gives "0", the text
// ReloadTree uses for the root. A 64-bit id needs at most 16 digits and the terminator, so 24
// characters hold it.
std::string FolderIdText(uint64_t id) {
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(id));
    return text;
}

// Null for no item, for the computer's item and for the empty child of an unopened folder, since a
// missing role reads as 0. The stored number is the address of the R5TreeFileSystemObject base, so
// code that sets kRecordRole must cast to that base first; a derived address could differ. The
// item does not own the record, which has to outlive it.
R5TreeFileSystemObject* RecordOf(const QTreeWidgetItem* item) {
    if (item == nullptr) return nullptr;
    return reinterpret_cast<R5TreeFileSystemObject*>(item->data(0, kRecordRole).value<quintptr>());
}

// Equal entries must compare as not less in both directions, which the test for a negative result
// gives. An item that is not in a tree yet has no sort column and is compared by column 0.
bool RecordItem::operator<(const QTreeWidgetItem& other) const {
    const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
    return CompareTreeEntries(RecordOf(this), RecordOf(&other), column) < 0;
}

// ---------------------------------------------------------------- view

QIcon RemoteFileTreeView::IconFor(int kind, const std::u16string& path, std::string* typeName) {
    // When there is no icon the type name is left as the caller set it, so callers start with an
    // empty string. A null QIcon is a normal answer that SetTreeItemIcon and InsertFolder test for
    // to choose a fallback.
    IconInfo* icon = IconInfoMap::Instance().GetIcon(kind, path, true);
    if (icon == nullptr) return QIcon();
    if (typeName != nullptr) *typeName = icon->typeName;
    return icon->normal;
}

void RemoteFileTreeView::InitListColumns() {
    SelectFilesListCtrl* list = page_->List();
    list->setColumnCount(4);
    list->setHeaderLabels({Utf8(GetUiText("colName")), Utf8(GetUiText("colType")), Utf8(GetUiText("colSize")),
                           Utf8(GetUiText("colModifiedTime"))});
    list->headerItem()->setTextAlignment(1, Qt::AlignHCenter);
    list->headerItem()->setTextAlignment(2, Qt::AlignRight);
    list->headerItem()->setTextAlignment(3, Qt::AlignHCenter);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The two numbers are record addresses in the form kRecordRole holds, so the list sorts by the
    // same rule as RecordItem's operator<.
    list->compare = [](intptr_t a, intptr_t b, int column) {
        return CompareTreeEntries(reinterpret_cast<R5TreeFileSystemObject*>(a),
                                  reinterpret_cast<R5TreeFileSystemObject*>(b), column);
    };
    ResizeColumns();
    // 0x0005 is WM_SIZE. A resize of the list is posted to the page as WM_USER + kMsgRelayoutView,
    // so it is handled after the resize and not in the middle of it.
    list->RegisterHandler(0x0005, 0, page_, kMsgRelayoutView);
    list->tooltipFor = [this](QTreeWidgetItem* item) { return TooltipFor(item); };
}

SelectFilesListCtrl::Tooltip RemoteFileTreeView::TooltipFor(QTreeWidgetItem* item) {
    SelectFilesListCtrl::Tooltip tip;
    // An item without a record gives null here and both casts below then fail, so the tip goes
    // back with an empty title, which the list takes as no tooltip.
    R5TreeFileSystemObject* record = RecordOf(item);
    IconInfoMap& icons = IconInfoMap::Instance();
    if (auto* file = dynamic_cast<DataR5FileInfo*>(record)) {
        const std::u16string name = file->filenameWide.empty() ? restapipp::StringUtils::Utf8ToWide(file->filename)
                                                               : file->filenameWide;
        const IconInfo* icon = icons.GetIcon(kFileIconKind, name, true);
        tip.record = FileTooltip(true, restapipp::StringUtils::WideToUtf8(name), icon != nullptr ? icon->typeName : "",
                                 SizeText(file->sizeMBStr), ModifiedTimeText(file->userModTimeStr), ServerText(file->path));
        if (icon != nullptr) tip.icon = icon->normal;
    } else if (auto* folder = dynamic_cast<DataR5FolderBaseInfo*>(record)) {
        // A volume takes the drive's type and open icon; a folder the
        // Windows folder's type and the program's open folder icon.
        const bool volume = folder->parentId == 0;
        const IconInfo* type = volume ? icons.GetIcon(kFileIconKind, u"c:\\", true)
                                      : icons.GetIcon(kWindowsFolderIconKind, u"", true);
        const IconInfo* icon = volume ? type : icons.GetIcon(kProgramFolderIconKind, u"", true);
        tip.record = FileTooltip(false, FolderNameText(folder).toStdString(), type != nullptr ? type->typeName : "", "",
                                 "", "");
        if (icon != nullptr) tip.icon = icon->open;
    }
    return tip;
}

void RemoteFileTreeView::ResizeColumns() {
    SelectFilesListCtrl* list = page_->List();
    if (list == nullptr) return;
    int usable = list->viewport()->width();
    if (list->verticalScrollBar() != nullptr && list->verticalScrollBar()->isVisible()) {
        // The viewport already leaves the bar out.
    }
    // What the type, size and modified texts need, so that the names get
    // the room those leave.
    const FileListColumns c = FileListColumnWidths(usable, presenter_->breadcrumbsView,
                                                   {list->ColumnNeed(1), list->ColumnNeed(2), list->ColumnNeed(3)});
    list->setColumnWidth(0, c.name);
    list->setColumnWidth(1, c.type);
    // A width of 0 for the type column stands for leaving it out. The hidden flag is set at each
    // call and not just when the width is 0, so a later layout with a width for it brings the
    // column back.
    list->setColumnHidden(1, c.type == 0);
    list->setColumnWidth(2, c.size);
    list->setColumnWidth(3, c.modified);
}

void RemoteFileTreeView::InitCrumbBar() {
    CBlockCrumbBar* bar = page_->CrumbBar();
    // The colours are copied out of the palette as it stands at this moment, so the bar should
    // have its theme's palette before this runs.
    const QPalette palette = bar->palette();
    bar->SetTextColours(palette.color(QPalette::WindowText), palette.color(QPalette::Highlight));
    bar->SetBackgroundColor(palette.color(QPalette::Base));
    bar->leftMargin = 10;
    bar->itemSpacing = 10;
    bar->segmentTextMode = 2;
    bar->separator = u"/";
    bar->overflowText = u"..\\";
    bar->SetPath(u"Computer\\");
    bar->ParsePath(u"Computer\\");
}

// Drops the pointers to tree items and records while they still exist; ReloadTree calls this
// before it clears the tree, which deletes the items. Setting reloadMark makes the next UpdateTree
// take its folder as the root, unless a folder is opened in between.
void RemoteFileTreeView::ResetForReload() {
    pendingFolders_.clear();
    folderCache_.clear();
    path_.clear();
    pendingListTicks_.clear();
    pendingSelect_ = nullptr;
    rootFolder = nullptr;
    reloadMark = true;
    openPending = false;
    if (CBlockCrumbBar* bar = page_->CrumbBar()) {
        bar->SetPath(u"Computer\\");
        bar->ParsePath(u"Computer\\");
    }
}

// A partly checked item counts as not ticked, and so does a missing one.
bool RemoteFileTreeView::IsTicked(const QTreeWidgetItem* item) {
    return item != nullptr && item->checkState(0) == Qt::Checked;
}

void RemoteFileTreeView::SetItemTick(QTreeWidgetItem* item, bool ticked) {
    if (item == nullptr) return;
    // The tick lives in three places, the check box, kTickRole and the record's flag, and they are
    // changed together here. The earlier value of updatingTree is put back instead of false, so
    // that a call made inside a larger update does not end the outer one's mark.
    const bool was = page_->updatingTree;
    page_->updatingTree = true;
    item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    item->setData(0, kTickRole, ticked);
    if (R5TreeFileSystemObject* record = RecordOf(item)) record->SetChecked(ticked);
    page_->updatingTree = was;
}

void RemoteFileTreeView::SetTreeItemIcon(QTreeWidgetItem* item, bool open) {
    (void)open;  // every role shows the icon's normal image
    if (item == nullptr) return;
    auto* folder = dynamic_cast<DataR5FolderBaseInfo*>(RecordOf(item));
    // An item without a record is the computer. An ordinary folder sets nothing in the first two
    // tests and arrives at the last one with a null icon, so the same line serves it and a volume
    // whose drive icon is missing.
    QIcon icon;
    if (folder == nullptr) icon = IconFor(kComputerIconKind, u"", nullptr);
    else if (folder->parentId == 0) icon = IconFor(kFileIconKind, u"c:\\", nullptr);
    // A volume without its drive icon shows the folder icon, as when it was
    // put into the tree.
    if (folder != nullptr && icon.isNull()) icon = IconFor(presenter_->folderIconKind, u"", nullptr);
    item->setIcon(0, icon);
}

QTreeWidgetItem* RemoteFileTreeView::InsertFolder(QTreeWidgetItem* parent, DataR5FolderBaseInfo* folder) {
    QTreeWidget* tree = page_->Tree();
    auto* item = new RecordItem();
    item->setText(0, FolderNameText(folder));
    item->setData(0, kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(
                                      static_cast<R5TreeFileSystemObject*>(folder))));
    QIcon icon = folder->parentId == 0 ? IconFor(kFileIconKind, u"c:\\", nullptr) : QIcon();
    if (icon.isNull()) icon = IconFor(presenter_->folderIconKind, u"", nullptr);
    item->setIcon(0, icon);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    const bool was = page_->updatingTree;
    page_->updatingTree = true;
    // A folder below a parent takes the parent's tick, whatever its own record says, because a
    // tick on a folder covers what is loaded under it later. A top-level item has no parent to ask
    // and uses its record's flag.
    const bool ticked = parent != nullptr ? IsTicked(parent) : folder->IsChecked();
    item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    item->setData(0, kTickRole, ticked);
    if (parent != nullptr) parent->addChild(item);
    else tree->addTopLevelItem(item);
    // One empty child gives the folder its expand button.
    item->addChild(new QTreeWidgetItem());
    page_->updatingTree = was;
    // UpdateTree looks here both to avoid a second item for the same folder and to find the parent
    // of folders that arrived early, so an item that is not entered would be inserted again at the
    // next reply.
    presenter_->treeItems[folder->id] = item;
    return item;
}

void RemoteFileTreeView::UpdateTree(DataR5FolderInfo* folder) {
    QTreeWidget* tree = page_->Tree();
    if (folder == nullptr || tree == nullptr) return;
    const bool was = page_->updatingTree;
    page_->updatingTree = true;
    // The computer's item is made once, at the first reply after the tree was emptied. It has no
    // record, which is how ToggleTreeCheck recognises it, and it is entered under the id of the
    // replied folder so that this folder's children are placed below it.
    if (tree->topLevelItemCount() == 0 && computerItem) {
        auto* root = new RecordItem();
        const int index = page_->ComputerList()->currentIndex();
        root->setText(0, page_->ComputerList()->itemText(index).trimmed());
        root->setIcon(0, IconFor(kComputerIconKind, u"", nullptr));
        root->setFlags(root->flags() | Qt::ItemIsUserCheckable);
        root->setCheckState(0, Qt::Unchecked);
        root->setData(0, kTickRole, false);
        tree->addTopLevelItem(root);
        presenter_->treeItems[folder->id] = root;
    }
    page_->updatingTree = was;
    QTreeWidgetItem* parent = nullptr;
    if (auto found = presenter_->treeItems.find(folder->id); found != presenter_->treeItems.end())
        parent = found->second;
    const bool showHidden = ShowHiddenFiles();
    if (parent != nullptr) {
        // The real children replace the empty one.
        for (int i = parent->childCount() - 1; i >= 0; --i) {
            // The empty child is known by having neither a record nor children. The loop runs from
            // the last child down, so taking out index 2 leaves 0 and 1 where they were; takeChild
            // hands over the item, hence the delete.
            if (RecordOf(parent->child(i)) == nullptr && parent->child(i)->childCount() == 0)
                delete parent->takeChild(i);
        }
    }
    for (const auto& child : folder->children) {
        DataR5FolderBaseInfo* sub = child.get();
        // A folder that already has an item is passed over, so the same reply can be applied twice
        // without doubling rows or losing the ticks and the expansion of those there.
        if (presenter_->treeItems.count(sub->id) != 0 || (sub->isHidden && !showHidden)) continue;
        // Replies can arrive before the item of their folder exists. Children that name a parent
        // then wait in pendingFolders_, while volumes, whose parentId is 0, go in as top-level
        // items when the tree has no computer item.
        if (parent == nullptr && sub->parentId != 0) {
            pendingFolders_.push_back(sub);
            continue;
        }
        InsertFolder(parent, sub);
    }
    if (parent != nullptr && parent == tree->topLevelItem(0)) parent->setExpanded(true);
    // Goes round until a pass places nothing, since one insertion can supply the parent another
    // folder waits for. With A in the tree and C (child of B) before B (child of A) in the queue,
    // the first pass skips C and inserts B, and the second inserts C. Each further pass needs an
    // insertion, so the loop ends even when some parents stay unknown.
    for (bool inserted = true; inserted && !pendingFolders_.empty();) {
        inserted = false;
        for (auto it = pendingFolders_.begin(); it != pendingFolders_.end();) {
            auto found = presenter_->treeItems.find((*it)->parentId);
            if (found == presenter_->treeItems.end()) {
                ++it;
                continue;
            }
            InsertFolder(found->second, *it);
            it = pendingFolders_.erase(it);
            inserted = true;
        }
    }
    // An existing current item is kept and just scrolled into view; the first top-level item
    // becomes current when there is none, as after a reload.
    if (QTreeWidgetItem* current = tree->currentItem()) {
        tree->scrollToItem(current);
    } else if (tree->topLevelItemCount() > 0) {
        tree->setCurrentItem(tree->topLevelItem(0));
        tree->scrollToItem(tree->topLevelItem(0));
    }
    // The first reply after a reload gives the root folder that a click on "Computer" shows again.
    // If OpenFolder ran before that reply, the folder may not be the root, so rootFolder stays as
    // it was; openPending then remains set and the next reply clears it.
    if (reloadMark) {
        reloadMark = false;
        if (!openPending) rootFolder = folder;
    } else if (openPending) {
        openPending = false;
    }
}

void RemoteFileTreeView::FillListWithFolders(DataR5FolderInfo* folder, bool topLevel) {
    SelectFilesListCtrl* list = page_->List();
    if (folder == nullptr || list == nullptr) return;
    // Just the top level clears the list here. For other folders OpenFolder has cleared it
    // beforehand, and FillList adds the files below these rows.
    if (topLevel) list->clear();
    std::shared_ptr<R5TreeFileSystemObjectContainer> folders = ContainerOf(restapipp::kContainerFolders, presenter_->hguid);
    auto lock = folders->Lock();
    // The ticks are read from the folder container's record of this folder, not from the children
    // passed in, which can be separate records belonging to a file table. Null means the folder is
    // not loaded there and its ticks are unknown. The lock has to last through the loop because
    // the children of cached are read in it.
    auto* cached = dynamic_cast<DataR5FolderInfo*>(folders->Find(folder->id));
    // FillList has already set this flag when it calls in, so the old value is restored at the
    // end; setting false would end its filling while the file rows are still to come.
    const bool wasFilling = filling;
    filling = true;
    for (const auto& child : folder->children) {
        DataR5FolderBaseInfo* sub = child.get();
        std::string typeName;
        QIcon icon;
        if (topLevel) {
            const std::u16string name = sub->folderNameWide.empty() ? restapipp::StringUtils::Utf8ToWide(sub->folderName)
                                                                    : sub->folderNameWide;
            icon = IconFor(kFileIconKind, DriveIconPath(name), &typeName);
        } else {
            icon = IconFor(presenter_->folderIconKind, u"", nullptr);
            if (presenter_->folderIconKind == 3) IconFor(kWindowsFolderIconKind, u"", &typeName);
        }
        auto* row = new RecordItem();
        row->setText(0, FolderNameText(sub));
        row->setText(1, Utf8(typeName));
        row->setTextAlignment(1, Qt::AlignHCenter);
        row->setIcon(0, icon);
        row->setData(0, kRecordRole,
                     QVariant::fromValue(reinterpret_cast<quintptr>(static_cast<R5TreeFileSystemObject*>(sub))));
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        bool ticked = false;
        if (cached != nullptr) {
            for (const auto& entry : cached->children)
                ticked = ticked || (entry->id == sub->id && entry->IsChecked());
        }
        row->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
        list->addTopLevelItem(row);
        // With no cached folder the row's tick cannot be known yet. Its position is noted so that
        // FillList can tick it when the shown folder itself is ticked, which means rows must not
        // move between here and there.
        if (cached == nullptr) pendingListTicks_.push_back(list->topLevelItemCount() - 1);
        folderCache_[sub->id] = sub;
    }
    filling = wasFilling;
}

void RemoteFileTreeView::FillList(CachedR5FilesAndFoldersTable* table) {
    SelectFilesListCtrl* list = page_->List();
    if (table == nullptr || list == nullptr) return;
    filling = true;
    const uint64_t folderId = table->parentId;
    std::shared_ptr<R5TreeFileSystemObjectContainer> ticked = ContainerOf(restapipp::kContainerTickedFiles, presenter_->hguid);
    // The embedded folder record gets the table's id because FillListWithFolders looks up the
    // cached ticks by that id.
    table->folderInfo.id = folderId;
    FillListWithFolders(&table->folderInfo, folderId == 0);
    folderCache_[folderId] = &table->folderInfo;
    const bool showHidden = ShowHiddenFiles();
    QTreeWidgetItem* shownItem = nullptr;
    if (auto found = presenter_->treeItems.find(folderId); found != presenter_->treeItems.end())
        shownItem = found->second;
    // A folder without a tree item counts as not ticked, and the file rows then depend on their
    // own marks.
    const bool folderTicked = IsTicked(shownItem);
    for (const auto& entry : table->entries) {
        DataR5FileInfo* file = entry.get();
        if (file->isHidden && !showHidden) continue;
        std::string typeName;
        const std::u16string name = file->filenameWide.empty() ? restapipp::StringUtils::Utf8ToWide(file->filename)
                                                               : file->filenameWide;
        const QIcon icon = IconFor(kFileIconKind, name, &typeName);
        auto* row = new RecordItem();
        row->setText(0, Wide(name));
        row->setIcon(0, icon);
        row->setText(1, Utf8(typeName));
        row->setTextAlignment(1, Qt::AlignHCenter);
        row->setText(2, Utf8(SizeText(file->sizeMBStr)));
        row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        row->setText(3, Utf8(ModifiedTimeText(file->userModTimeStr)));
        row->setTextAlignment(3, Qt::AlignHCenter);
        row->setData(0, kRecordRole,
                     QVariant::fromValue(reinterpret_cast<quintptr>(static_cast<R5TreeFileSystemObject*>(file))));
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        // A file is ticked if its folder is, if its record says so, or if its id is in the ticked
        // set of its parent. With the set {9, 12} for the folder, file 9 shows a tick and file 10
        // does not. The container is asked last, so its lock is taken just for rows the first two
        // tests leave open.
        bool on = folderTicked || file->IsChecked();
        if (!on) {
            auto lock = ticked->Lock();
            if (auto* files = dynamic_cast<R5TreeFileContainer*>(ticked.get())) {
                const std::unordered_set<uint64_t>* set = files->FindEntry(file->parentId);
                on = set != nullptr && set->count(file->id) != 0;
            }
        }
        row->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        list->addTopLevelItem(row);
    }
    ResizeColumns();
    // PushCrumb chose this item when the folder was opened. For a folder that had to be requested
    // the selection waits until its table is filled in here. updatingTree marks the change of
    // current item as the code's own and not the user's.
    if (pendingSelect_ != nullptr) {
        QTreeWidget* tree = page_->Tree();
        const bool was = page_->updatingTree;
        page_->updatingTree = true;
        tree->setCurrentItem(pendingSelect_);
        pendingSelect_->setExpanded(true);
        tree->scrollToItem(pendingSelect_);
        page_->updatingTree = was;
        pendingSelect_ = nullptr;
    }
    if (folderTicked) {
        for (int index : pendingListTicks_) {
            if (QTreeWidgetItem* row = list->topLevelItem(index)) row->setCheckState(0, Qt::Checked);
        }
        pendingListTicks_.clear();
    }
    filling = false;
}

void RemoteFileTreeView::PushCrumb(uint64_t id, const std::u16string& displayName) {
    if (path_.empty()) path_.push_back({u"Computer", 0, false});
    size_t at = 0;
    // A folder already on the path cuts the path back to it instead of being added again. With
    // Computer, C:, Users, Docs, opening C: finds index 1 and keeps two segments, Computer and C:.
    // The folder flag keeps the "Computer" segment, whose id is 0, from matching a folder with id
    // 0.
    for (; at < path_.size(); ++at) {
        if (path_[at].folder && path_[at].id == id) break;
    }
    if (at < path_.size()) path_.resize(at + 1);
    else path_.push_back({displayName, id, true});
    SetCrumbs();
    if (auto found = presenter_->treeItems.find(id); found != presenter_->treeItems.end())
        pendingSelect_ = found->second;
}

void RemoteFileTreeView::SetCrumbs() {
    std::vector<std::u16string> segments;
    std::vector<intptr_t> data;
    for (const Segment& segment : path_) {
        segments.push_back(segment.text);
        // Ids are shifted by one so that 0 can stand for the computer: folder 41 is stored as 42,
        // and a folder with id 0 as 1. Text and data are pushed in pairs because SetItems refuses
        // arrays of different length.
        data.push_back(segment.folder ? static_cast<intptr_t>(segment.id) + 1 : 0);
    }
    page_->CrumbBar()->SetItems(segments, &data);
}

void RemoteFileTreeView::OpenFolder(uint64_t id, const std::u16string& displayName) {
    SelectFilesListCtrl* list = page_->List();
    std::shared_ptr<R5TreeFileSystemObjectContainer> tables = ContainerOf(restapipp::kContainerFileTables, presenter_->hguid);
    openPending = true;
    presenter_->shownFolder = id;
    presenter_->folderShown = true;
    {
        // The lock is held through FillList because the table belongs to this container. FillList
        // takes the folder and ticked-file containers' locks inside it, so code that needs several
        // of them should lock the file tables first, or two threads could wait for each other.
        auto lock = tables->Lock();
        if (auto* table = dynamic_cast<CachedR5FilesAndFoldersTable*>(tables->Find(id))) {
            list->clear();
            PushCrumb(id, displayName);
            FillList(table);
            return;
        }
    }
    list->clear();
    const std::string idText = FolderIdText(id);
    // The cache replays only folders it holds: a folder not loaded yet is
    // asked for, whatever time the cache was loaded for.
    bool cached = false;
    {
        std::shared_ptr<R5TreeFileSystemObjectContainer> folders = ContainerOf(restapipp::kContainerFolders, presenter_->hguid);
        auto lock = folders->Lock();
        cached = folders->Find(id) != nullptr;
    }
    if (!cached ||
        !BackendApi::LoadR5TreeFromLocalCache(presenter_->hguid.c_str(), id, presenter_->asOfTime.c_str()))
        presenter_->RequestLoadTree(idText, "", presenter_->requestMode, true, false, nullptr);
    // The library refuses the folder's contents while its load runs.
    presenter_->WaitForTreeCall(idText);
    presenter_->RequestFoldersAndFiles(idText);
    // The tree selection chosen here is applied when FillList gets the requested contents, not at
    // this point; the crumbs change at once.
    PushCrumb(id, displayName);
    WaitForPendingRequests();
}

void RemoteFileTreeView::OnCrumbClicked(const CrumbNotification& notification) {
    if (notification.item >= 0 && static_cast<size_t>(notification.item) < path_.size() &&
        path_[notification.item].folder) {
        // A copy, because OpenFolder changes path_ through PushCrumb while it still uses the name
        // it was given.
        const Segment segment = path_[notification.item];
        OpenFolder(segment.id, segment.text);
        return;
    }
    // An item of -1, one past the path, or the "Computer" segment leads back to the volumes. Until
    // a reload has brought a root folder there is nothing to refill from, and the list keeps its
    // rows.
    path_.clear();
    page_->CrumbBar()->SetPath(u"Computer\\");
    page_->CrumbBar()->ParsePath(u"Computer\\");
    presenter_->folderShown = false;
    if (rootFolder != nullptr) FillListWithFolders(rootFolder, true);
}

void RemoteFileTreeView::SetDescendantTicks(QTreeWidgetItem* item, bool ticked) {
    // Goes through items that exist in the tree; folders loaded later get their tick from the
    // parent in InsertFolder. Individually ticked files of each subfolder are dropped because the
    // tick or untick of the folder above now decides for them. The item must not be null.
    std::shared_ptr<R5TreeFileSystemObjectContainer> files = ContainerOf(restapipp::kContainerTickedFiles, presenter_->hguid);
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        R5TreeFileSystemObject* record = RecordOf(child);
        if (record == nullptr) continue;  // the empty child of an unopened folder
        SetItemTick(child, ticked);
        ForgetTickedEntries(files.get(), record->id);
        SetDescendantTicks(child, ticked);
    }
}

void RemoteFileTreeView::ToggleTreeCheck(QTreeWidgetItem* item, bool wasTicked) {
    if (item == nullptr) return;
    // The new state comes from wasTicked and not from the check box, which may already show the
    // click, so callers pass the tick as it was before. A destination is asked for when ticking;
    // unticking needs none.
    const bool ticked = !wasTicked;
    if (ticked && !page_->ChooseDestinationFolder(false)) return;
    std::vector<std::pair<QTreeWidgetItem*, R5TreeFileSystemObject*>> folders;
    R5TreeFileSystemObject* own = RecordOf(item);
    // The computer has no record of its own to send, so a click on it becomes one request for each
    // volume or folder directly below it.
    const bool root = own == nullptr;
    if (!root) {
        folders.push_back({item, own});
    } else {
        for (int i = 0; i < item->childCount(); ++i) {
            if (R5TreeFileSystemObject* record = RecordOf(item->child(i))) {
                record->SetChecked(ticked);
                folders.push_back({item->child(i), record});
            }
        }
    }
    bool anyDone = false;
    for (auto& [folderItem, record] : folders) {
        record->SetChecked(ticked);
        restapipp::ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects local;
        // In synchronous mode the reply lands in the local response before the call returns. In
        // the other modes no response is passed, because this local would be gone by the time the
        // answer came.
        const bool synchronous = presenter_->requestMode == restapipp::kExecutionSynchronous;
        const int32_t result = presenter_->RequestUpdateFileSystemObject(
            FolderIdText(record->id), kActionUpdateFolder, ticked, presenter_->requestMode, synchronous ? &local : nullptr);
        if (result == restapipp::kResultSessionTimeout) {
            page_->CheckSessionTimeout(result);
            return;
        }
        // A pending result counts as accepted, since the queued request answers later. A refused
        // folder gets its earlier flag back and the loop goes on with the next one, whereas a
        // session timeout above ends the whole action.
        if (result != 0 && result != restapipp::kResultRequestPending) {
            record->SetChecked(wasTicked);
            continue;
        }
        anyDone = true;
        SetItemTick(folderItem, ticked);
        if (!root) SetDescendantTicks(folderItem, ticked);
        // The file rows follow when the toggled folder is the one shown, or when no folder is open
        // and the list shows the top level. This message carries the tick in its last argument;
        // the one below carries it in the second and the item in the last.
        if (!presenter_->folderShown || presenter_->shownFolder == record->id)
            page_->PostUser(kMsgSetAllListTicks, 0, ticked ? 1 : 0);
        if (synchronous) presenter_->UpdateSelectionTotals(&local);
        page_->PostUser(kMsgSetChildTicks, ticked ? 1 : 0,
                        static_cast<int64_t>(reinterpret_cast<uintptr_t>(folderItem)));
    }
    if (root && anyDone) {
        std::shared_ptr<R5TreeFileSystemObjectContainer> files = ContainerOf(restapipp::kContainerTickedFiles, presenter_->hguid);
        {
            // The block ends the lock before SetDescendantTicks runs, because ForgetTickedEntries
            // locks the same container again.
            auto lock = files->Lock();
            files->Clear();
        }
        SetItemTick(item, ticked);
        SetDescendantTicks(item, ticked);
    }
}

// ---------------------------------------------------------------- presenter

RemoteFileTreePresenter::RemoteFileTreePresenter(SelectFilesToRestoreDlg* page) : page_(page), view_(page, this) {
    // The callback gets this address back as its context, so the presenter must not move or go
    // away while a queued request is open; the destructor waits for that reason.
    selectionResponse_.RegisterCallback(&RemoteFileTreePresenter::OnSelectionCompleted, this);
    restapipp::ConfigManager& config = restapipp::ConfigManager::GetInstance();
    breadcrumbsView = config.userInterface.windows.dialogStyle == restapipp::kDialogStyleBreadcrumbsView;
}

RemoteFileTreePresenter::~RemoteFileTreePresenter() {
    // A queued selection request answers into the response: wait for it.
    WaitForSelectionRequest();
}

restapipp::RequestOptions RemoteFileTreePresenter::Options(int32_t third) const {
    restapipp::RequestOptions options = restapipp::RequestOptions::Defaults();
    options.executionMode = third;
    return options;
}

void RemoteFileTreePresenter::ApplyFonts() {
    auto sized = [](int points) {
        QFont font("Segoe UI");
        // Points become pixels at 96 per inch with integer division: 26 gives 34, 14 gives 18, 12
        // gives 16 and 9 gives 12. Pixel sizes keep the text from being scaled a second time by
        // the screen's reported resolution.
        font.setPixelSize(points * 96 / 72);
        return font;
    };
    const QFont title = sized(26), label = sized(14), shared = sized(12), note = sized(9);
    if (QWidget* w = page_->PageControl(kIdSfTitle)) w->setFont(title);
    if (QWidget* w = page_->PageControl(kIdSfComputerLabel)) w->setFont(label);
    for (int id : {kIdSfAsOfLabel, kIdSfSearch, kIdSfDatePicker, kIdSfTimePicker, kIdSfRestoreToLabel,
                   kIdSfSelectedLabel, kIdSfSelection, kIdSfFolder, kIdSfFolderLabel}) {
        if (QWidget* w = page_->PageControl(id)) w->setFont(shared);
    }
    if (QWidget* w = page_->PageControl(kIdSfWarning)) w->setFont(note);
}

// The combo stores the record's address as a number and does not own it. Null comes back for no
// combo, no selection, or an entry without such data, and callers test for it.
restapipp::ListR5ComputersComputerInfo* RemoteFileTreePresenter::CurrentComputer() const {
    QComboBox* combo = page_->ComputerList();
    if (combo == nullptr || combo->currentIndex() < 0) return nullptr;
    return reinterpret_cast<restapipp::ListR5ComputersComputerInfo*>(
        combo->itemData(combo->currentIndex()).value<quintptr>());
}

void RemoteFileTreePresenter::OnComputerChanged() {
    QComboBox* combo = page_->ComputerList();
    const int selection = combo->currentIndex();
    if (selection < 0) {
        page_->EnableGo(false);
        return;
    }
    if (selection == currentComputer) return;
    // The new index is already in the combo when this method runs, so a refusal has to set the old
    // one again. updatingList marks that as the code's own change, and currentComputer is still
    // the old value because it is assigned after both questions.
    auto putBack = [&] {
        const bool was = page_->updatingList;
        page_->updatingList = true;
        combo->setCurrentIndex(currentComputer);
        page_->updatingList = was;
    };
    restapipp::ListR5ComputersComputerInfo* computer = CurrentComputer();
    if (computer != nullptr && computer->hostOs != "win32") {
        const int destination = restapipp::ConfigManager::GetInstance().restore.GetDestinationType();
        if (!DestinationAllowedForHost(destination, computer->hostOs)) {
            page_->ShowMessage(GetUiText("lblCrossPlatformRestoreMessage"), MB_OK | MB_ICONWARNING);
            putBack();
            return;
        }
    }
    if (selectedFiles != 0) {
        if (page_->ShowMessage(GetUiText("warnSelectionWillBeLost"), MB_YESNO | MB_ICONQUESTION) != IDYES) {
            putBack();
            return;
        }
        // This must come before ReloadTree: hguid still names the previous computer here, and it
        // is that computer's selection the server has to clear.
        RequestUpdateFileSystemObject("0", kActionSelectAllFiles, false, requestMode, nullptr);
    }
    page_->EnableGo(true);
    currentComputer = selection;
    ReloadTree();
    const int64_t now = qvhost::GetClock()->NowGmtMilliseconds() / 1000;
    // The clock gives milliseconds and the pickers work in seconds, hence the division by 1000.
    // Without a computer record -1 is passed as its last backup date.
    const int64_t seconds = PickerTimeOfLastBackup(computer != nullptr ? computer->lastBackupDateMillis : -1, now);
    const QDateTime when = QDateTime::fromSecsSinceEpoch(seconds);
    if (QDateEdit* date = page_->DatePicker()) date->setDate(when.date());
    if (QTimeEdit* time = page_->TimePicker()) time->setTime(when.time());
}

bool RemoteFileTreePresenter::AskKey(bool invalidKey, std::string* key) {
    // An installed askKey replaces the dialog altogether. On a cancelled dialog the key is left
    // untouched.
    if (askKey) return askKey(invalidKey, key);
    CEnterPrivateEncryptionKeyDlg dialog(page_);
    dialog.invalidKey = invalidKey;
    if (dialog.DoModal() != IDOK) return false;
    *key = dialog.key;
    return true;
}

void RemoteFileTreePresenter::ReloadTree() {
    if (currentComputer < 0) return;
    QTreeWidget* tree = page_->Tree();
    const bool was = page_->updatingTree;
    page_->updatingTree = true;
    // The view lets go of its item pointers first, then the tree deletes the items, and treeItems
    // is emptied after that; none of its entries may be used in between.
    view_.ResetForReload();
    tree->clear();
    page_->List()->clear();
    page_->updatingTree = was;
    treeItems.clear();
    folderShown = false;
    shownFolder = 0;
    restapipp::ListR5ComputersComputerInfo* computer = CurrentComputer();
    if (computer == nullptr) return;
    page_->firstLoad = true;
    if (!page_->HasRetrievingPrompt()) page_->ShowRetrievingPrompt();
    hguid = computer->hguid;
    GetSignInState().computer = hguid;
    if (page_->observer != nullptr) page_->observer->SetTreeKey(hguid);
    ApiContext& context = ApiContext::GetInstance(false);
    GetSignInState().cluster = context.session.CopyState().credentialsResponse.accountProfile.clusterNum;
    // When the local cache can replay the tree nothing is asked of the server, and the key
    // question below is not reached either.
    if (BackendApi::LoadR5TreeFromLocalCache(hguid.c_str(), 0, asOfTime.c_str())) return;
    const int32_t result = RequestLoadTree("0", "", requestMode, false, true, nullptr);
    if (result != restapipp::kResultPrivateKeyRequired) return;
    bool invalidKey = false;
    for (;;) {
        std::string key;
        if (!AskKey(invalidKey, &key)) {
            page_->CloseWaitingPrompt();
            const bool wasList = page_->updatingList;
            // Cancelling the key question falls back to the first computer. Setting
            // currentComputer as well keeps the two in step, so OnComputerChanged takes index 0 as
            // already chosen; no load is started here.
            page_->updatingList = true;
            page_->ComputerList()->setCurrentIndex(0);
            page_->updatingList = wasList;
            currentComputer = 0;
            return;
        }
        if (key.empty()) {
            page_->ShowMessage(GetUiText("errorRequiredPEK"), MB_OK | MB_ICONWARNING);
            invalidKey = false;
            continue;
        }
        restapipp::ResponseApiUserR5BuildFileTree_LoadTree local;
        // A computer with a private key is loaded synchronously so that a wrong key is known
        // before the loop decides whether to ask again.
        const bool synchronous = computer->hasPrivateEncryption;
        const int32_t loaded = RequestLoadTree("0", key, synchronous ? restapipp::kExecutionSynchronous : requestMode,
                                               false, false, synchronous ? &local : nullptr);
        // The local copy of the key is overwritten before its string is released, so anything that
        // needs the key has to come before this line.
        std::fill(key.begin(), key.end(), '\0');
        // Just result 500 can lead to another question. In a synchronous load its error parameter
        // must also be invalid_pek: 500 with another parameter ends the loop, as a success does.
        if (loaded != 500) return;
        if (synchronous && local.error.param != "invalid_pek") return;
        invalidKey = true;
    }
}

void RemoteFileTreePresenter::LoadFolderIfNeeded(uint64_t folderId) {
    std::shared_ptr<R5TreeFileSystemObjectContainer> folders = ContainerOf(restapipp::kContainerFolders, hguid);
    {
        // The lock covers the lookup and is released before the wait and the request, so others
        // can use the container meanwhile.
        auto lock = folders->Lock();
        if (folders->Find(folderId) != nullptr) return;
    }
    WaitForPendingRequests();
    page_->HoldWaitCursor();
    RequestLoadTree(FolderIdText(folderId), "", requestMode, false, false, nullptr);
}

int32_t RemoteFileTreePresenter::RequestLoadTree(const std::string& folderId, const std::string& key, int32_t mode,
                                                 bool reload, bool reset,
                                                 restapipp::ResponseApiUserR5BuildFileTree_LoadTree* response) {
    // A fresh load of the root empties what the computer's tracked tree call
    // answered before; the key the user gave for the computer stays.
    if (reset) ApiContext::GetInstance(false).session.SetAsyncCallResult(hguid, "");
    restapipp::ResponseApiUserR5BuildFileTree_LoadTree local;
    // A synchronous call needs somewhere to put its reply even if the caller does not want it.
    // Other modes keep the null, since a local could not outlive this call.
    if (response == nullptr && mode == restapipp::kExecutionSynchronous) response = &local;
    const restapipp::RequestOptions options = Options(0);
    return BackendApi::RequestR5UserFileTreeLoadTree(&options, hguid.c_str(), key.c_str(), folderId.c_str(),
                                                     beginTime.c_str(), asOfTime.c_str(), mode, reload, response);
}

int32_t RemoteFileTreePresenter::RequestFoldersAndFiles(const std::string& folderId) {
    const restapipp::RequestOptions options = Options(restapipp::kExecutionAsynchronous);
    return BackendApi::RequestR5UserFileTreeFoldersAndFiles(&options, hguid.c_str(), folderId.c_str(),
                                                            beginTime.c_str(), asOfTime.c_str(), nullptr);
}

void RemoteFileTreePresenter::WaitForTreeCall(const std::string& folderId) {
    ApiContext& context = ApiContext::GetInstance(false);
    QElapsedTimer waited;
    // Looks every 10 ms and gives up after 30 seconds without telling the caller, which then goes
    // on as if the load were done. The thread sleeps and runs no event loop, so the window stands
    // still meanwhile.
    waited.start();
    while (context.session.IsR5LoadTreeCallPending(restapipp::kApiUserR5LoadTree, hguid, folderId) &&
           waited.elapsed() < 30000)
        QThread::msleep(10);
}

void RemoteFileTreePresenter::WaitForSelectionRequest() {
    // The queued selection requests share one response: one at a time.
    QElapsedTimer waited;
    waited.start();
    while (selectionInFlight_.load() && waited.elapsed() < 30000) QThread::msleep(10);
}

int32_t RemoteFileTreePresenter::RequestUpdateFileSystemObject(
    const std::string& id, int32_t action, bool selected, int32_t mode,
    restapipp::ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects* response) {
    // Clearing is let through without the check below. ClearHeldSelection itself sends a clearing
    // request through this method, so without the exception the two would call each other without
    // end.
    const bool clearing = action == kActionSelectAllFiles && !selected;
    if (!clearing && !heldSelection_.empty() && heldSelection_ == hguid) {
        const int32_t cleared = ClearHeldSelection();
        if (cleared != 0) return cleared;
    }
    const bool queued = mode == restapipp::kExecutionAsynchronous || mode == restapipp::kExecutionMultiDetached;
    restapipp::ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects local;
    // Every selection request waits for the one in flight: the server then
    // answers them in the order they were sent, and the totals of the last
    // completed reply are the selection's totals.
    WaitForSelectionRequest();
    if (response == nullptr) {
        if (queued) {
            // A queued reply is written after this method has returned, so it goes to the member
            // and not to the local. The local is enough for a request that finishes within the
            // call.
            response = &selectionResponse_;
        } else {
            response = &local;
        }
    }
    // Set before the request goes out, because the reply may complete before the call returns;
    // setting it afterwards would overwrite the callback's false and make the next request wait
    // out its 30 seconds.
    if (response == &selectionResponse_) selectionInFlight_ = true;
    const restapipp::RequestOptions options = Options(mode);
    const int32_t result = BackendApi::RequestR5UserFileTreeUpdateFileSystemObject(
        &options, hguid.c_str(), id.c_str(), beginTime.c_str(), asOfTime.c_str(), action, selected, response);
    // Without a pending result no later completion is expected, so the flag is taken back here.
    if (response == &selectionResponse_ && result != restapipp::kResultRequestPending) selectionInFlight_ = false;
    if (!queued && result == 0) UpdateSelectionTotals(response);
    return result;
}

void RemoteFileTreePresenter::ForgetStartedSelection() {
    if (hguid.empty()) return;
    // Set before the attempt because ClearHeldSelection empties it on success. After a failure it
    // keeps the computer's id, which RequestUpdateFileSystemObject compares with hguid before the
    // next tick.
    heldSelection_ = hguid;
    // A clear the server did not answer stays pending: the next tick of this
    // computer tries it again first and fails with it.
    ClearHeldSelection();
}

int32_t RemoteFileTreePresenter::ClearHeldSelection() {
    restapipp::ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects local;
    const int32_t result =
        RequestUpdateFileSystemObject("0", kActionSelectAllFiles, false, restapipp::kExecutionSynchronous, &local);
    if (result == 0) heldSelection_.clear();
    return result;
}

void RemoteFileTreePresenter::DropCachedTree() {
    if (hguid.empty()) return;
    ApiContext& context = ApiContext::GetInstance(false);
    // List rows filled from a cached table point straight at that table's records, so the views
    // have to be emptied or reloaded before RecordOf is used on them again.
    context.folderContainers.RemoveContainer(hguid);
    context.fileTableContainers.RemoveContainer(hguid);
    context.fileContainers.RemoveContainer(hguid);
}

void RemoteFileTreePresenter::OnSelectionCompleted(const restapipp::CallCompletedArgs& args) {
    auto* self = static_cast<RemoteFileTreePresenter*>(args.context);
    if (self == nullptr) return;
    // Relies on the action codes from kActionUpdateFile to kActionSelectAllFiles being
    // consecutive. A failed reply leaves the queued totals alone but still clears the flag and
    // posts the message below.
    if (args.apiId >= kActionUpdateFile && args.apiId <= kActionSelectAllFiles && args.errorKind == 0) {
        std::lock_guard<std::mutex> lock(self->queuedMutex_);
        self->queuedTotals_ = true;
        self->queuedSequence_ = ++self->completions_;
        self->queuedBytes_ = self->selectionResponse_.selectedBytes;
        self->queuedFiles_ = self->selectionResponse_.selectedFiles;
        self->queuedBytesText_ = self->selectionResponse_.GetSelectedBytesText();
        self->queuedFilesText_ = self->selectionResponse_.selectedFilesStr;
    }
    // Cleared after the copy: the next request reuses selectionResponse_ as soon as this is false,
    // and could change the values while they are read. The labels are not touched here; the posted
    // message has that done on the page's side.
    self->selectionInFlight_ = false;
    self->page_->PostUser(kMsgSelectionTotals, 0, 0);
}

void RemoteFileTreePresenter::TakeQueuedTotals() {
    restapipp::ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects copy;
    uint64_t sequence = 0;
    {
        std::lock_guard<std::mutex> lock(queuedMutex_);
        // Several completions can be covered by one take, since a newer reply overwrites totals
        // not yet fetched. The message left over then finds nothing and returns. The widgets are
        // updated from the copy after the lock is released.
        if (!queuedTotals_) return;
        queuedTotals_ = false;
        sequence = queuedSequence_;
        copy.selectedBytes = queuedBytes_;
        copy.selectedFiles = queuedFiles_;
        copy.selectedBytesStr = queuedBytesText_;
        copy.selectedFilesStr = queuedFilesText_;
    }
    UpdateSelectionTotals(&copy, sequence);
}

void RemoteFileTreePresenter::UpdateSelectionTotals(
    const restapipp::ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects* response, uint64_t sequence) {
    // Totals of a reply that completed before the ones shown are older.
    if (sequence == 0) sequence = ++completions_;
    // A queued reply may complete as number 4, and a synchronous one then take number 5 and be
    // shown at once. When the message for 4 is handled afterwards, 4 is not above 5 and the newer
    // totals stay.
    if (sequence <= shownSequence_) return;
    shownSequence_ = sequence;
    if (response != nullptr) {
        page_->SetPageText(kIdSfSelection, SelectionSummaryText(response->selectedFiles, response->selectedBytesStr));
        selectedBytes = response->selectedBytes;
        selectedBytesText = SizeText(response->selectedBytesStr);
        // The server's own text is kept beside the formatted one so that RefreshSelectionText can
        // build the summary again, for instance in another interface language.
        selectedBytesServerText = response->selectedBytesStr;
        selectedFiles = response->selectedFiles;
        selectedFilesText = ServerText(response->selectedFilesStr);
    } else {
        page_->SetPageText(kIdSfSelection, GetUiText("lblZeroBytes"));
        selectedBytes = 0;
        selectedBytesText.clear();
        selectedBytesServerText.clear();
        selectedFiles = 0;
        selectedFilesText.clear();
    }
    page_->UpdateRestoreButton();
}

void RemoteFileTreePresenter::RefreshSelectionText() {
    QWidget* shown = page_->PageControl(kIdSfSelection);
    auto* label = qobject_cast<QLabel*>(shown);
    // A label that has no text yet stays empty. The zero text is used when there are neither files
    // nor a server text; a reply of 0 files that came with a size text is still shown as a
    // summary.
    if (label == nullptr || label->text().isEmpty()) return;
    const bool none = selectedFiles == 0 && selectedBytesServerText.empty();
    page_->SetPageText(kIdSfSelection,
                       none ? GetUiText("lblZeroBytes") : SelectionSummaryText(selectedFiles, selectedBytesServerText));
}

void RemoteFileTreePresenter::OnListItemCheckChanged(QTreeWidgetItem* item) {
    R5TreeFileSystemObject* record = RecordOf(item);
    if (record == nullptr) return;
    const bool ticked = item->checkState(0) == Qt::Checked;
    // A file whose record already agrees needs no request. A folder goes on regardless, because
    // its row is settled from its tree item further down.
    if (ticked == record->IsChecked() && record->objectType == restapipp::kObjectFile) return;
    auto setRow = [&](bool on) {
        const bool was = page_->updatingList;
        page_->updatingList = true;
        item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
        page_->updatingList = was;
    };
    if (ticked && !page_->ChooseDestinationFolder(false)) {
        setRow(false);
        return;
    }
    if (record->objectType == restapipp::kObjectFile) {
        auto* file = static_cast<DataR5FileInfo*>(record);
        restapipp::ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects local;
        // The server's file id is preferred, and the hexadecimal number stands in when there is
        // none. The request is synchronous so that the row can be turned back at once if it fails.
        const int32_t result = RequestUpdateFileSystemObject(file->fid.empty() ? FolderIdText(file->id) : file->fid,
                                                             kActionUpdateFile, ticked,
                                                             restapipp::kExecutionSynchronous, &local);
        if (result != 0) {
            setRow(!ticked);
            page_->CheckSessionTimeout(result);
            return;
        }
        // After the server agreed, the record, the table entry and the ticked-files container are
        // changed alike. FillList reads the record and the container, so leaving one behind would
        // show the old tick the next time the folder is opened.
        file->SetChecked(ticked);
        std::shared_ptr<R5TreeFileSystemObjectContainer> tables = ContainerOf(restapipp::kContainerFileTables, hguid);
        {
            auto lock = tables->Lock();
            if (auto* table = dynamic_cast<restapipp::DataR5FileInfoTable*>(tables->Find(shownFolder)))
                table->UpdateEntryCheckState(file->id, ticked ? restapipp::kCheckStateChecked
                                                              : restapipp::kCheckStateUnchecked);
        }
        std::shared_ptr<R5TreeFileSystemObjectContainer> files = ContainerOf(restapipp::kContainerTickedFiles, hguid);
        {
            auto lock = files->Lock();
            if (ticked) files->Add(file);
            else files->Remove(file);
        }
        // With one file unticked the folder is no longer selected as a whole. If its tick stayed,
        // FillList would show the file as ticked again. Ticking a file does not tick the folder in
        // return.
        if (!ticked) {
            auto found = treeItems.find(shownFolder);
            if (found != treeItems.end() && RemoteFileTreeView::IsTicked(found->second))
                view_.SetItemTick(found->second, false);
        }
        return;
    }
    // A folder: its tree item does the folder request.
    auto found = treeItems.find(record->id);
    // The request for a folder is made through its tree item, so a folder without one cannot be
    // toggled and its row goes back.
    if (found == treeItems.end()) {
        setRow(!ticked);
        return;
    }
    WaitForPendingRequests();
    // The row first shows the tree's tick, then the toggle starts from that tick, and the last
    // line copies the outcome. If the tree item is off and the user ticks the row, the row goes
    // off, the request is sent, and the row comes on again if it was accepted; a refusal leaves it
    // off.
    setRow(RemoteFileTreeView::IsTicked(found->second));
    view_.ToggleTreeCheck(found->second, RemoteFileTreeView::IsTicked(found->second));
    setRow(RemoteFileTreeView::IsTicked(found->second));
}
