/*
 * Shows the suite's drives and folders as a tree that is read from the file system piece by piece.
 * Each item carries its path in the suite's form and a flag for whether its subfolders were
 * listed; the visible text is never parsed back. Expanding an item lists its subfolders through
 * Fill, and SelectFolder uses the same step to walk down to a given folder. Host paths are
 * converted on the way in and out, so everything between works on the suite's form.
 */
#include "controls/qvfolderbrowser.h"

#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "qvdrives.h"
#include "qvfs.h"
#include "qvpaths.h"

namespace {

// An item's folder in the suite's form ("C:\", "C:\Users\ann") and whether
// its subfolders were listed.
constexpr int kPathRole = Qt::UserRole;
// Guards Fill against listing an item twice; an item that holds just the placeholder still has it
// false.
constexpr int kListedRole = Qt::UserRole + 1;

std::string PathOf(const QTreeWidgetItem* item) {
    return item != nullptr ? item->data(0, kPathRole).toByteArray().toStdString() : std::string();
}

bool IsShownFolder(const QvHostDirEntry& entry) {
    return entry.facts.isDirectory && !entry.name.empty() && entry.name[0] != '.';
}

// The subfolders of a folder (suite form), hidden ones left out, in the
// order a reader looks for them: by name, case ignored.
std::vector<std::string> Subfolders(const std::string& folder) {
    std::vector<QvHostDirEntry> entries;
    std::vector<std::string> names;
    // A folder that cannot be read looks the same as one without subfolders.
    if (!QvFileSystem::Current()->ListDirectory(folder, &entries)) return names;
    for (const QvHostDirEntry& entry : entries) {
        if (IsShownFolder(entry)) names.push_back(entry.name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int order = QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
        // Names that differ only in case fall back to byte order, so "Docs" comes before "docs" on
        // every listing.
        return order != 0 ? order < 0 : a < b;
    });
    return names;
}

// A drive root already ends with a backslash: "C:\" and "Users" give "C:\Users", which with "ann"
// gives "C:\Users\ann". The folder must not be empty, because back() is read.
std::string Child(const std::string& folder, const std::string& name) {
    return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

// Asked for every folder shown, so it neither copies nor sorts the names.
bool HasSubfolders(const std::string& folder) {
    std::vector<QvHostDirEntry> entries;
    return QvFileSystem::Current()->ListDirectory(folder, &entries) &&
           std::any_of(entries.begin(), entries.end(), IsShownFolder);
}

QTreeWidgetItem* MakeItem(const QString& text, const std::string& path, const QIcon& icon) {
    // Created without a parent; AddDrives and Fill attach it to the tree, which owns it from then
    // on.
    auto* item = new QTreeWidgetItem(QStringList{text});
    // The path's bytes as they are: a name need not be UTF-8.
    item->setData(0, kPathRole, QByteArray::fromStdString(path));
    item->setData(0, kListedRole, false);
    item->setIcon(0, icon);
    // A placeholder child gives a folder with subfolders its expand mark
    // until it is listed.
    if (HasSubfolders(path)) item->addChild(new QTreeWidgetItem());
    return item;
}

}  // namespace

QvFolderBrowser::QvFolderBrowser(QWidget* parent, const std::string& title, const std::string& startFolder)
    : QDialog(parent) {
    setWindowTitle(QString::fromStdString(title));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree_->header()->setStretchLastSection(false);
    layout->addWidget(tree_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { Fill(item); });
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { ok_->setEnabled(current != nullptr); });
    // Double-clicking a folder with children is left to the tree, which expands or collapses it;
    // only one without children is taken as the choice.
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        if (item != nullptr && item->childCount() == 0) accept();
    });
    resize(380, 440);
    AddDrives();
    // Must come before the selection below: setting a current item fires currentItemChanged, which
    // enables OK again. With no drives to show, OK stays disabled.
    ok_->setEnabled(false);
    if (startFolder.empty() || !SelectFolder(startFolder)) {
        if (tree_->topLevelItemCount() > 0) tree_->setCurrentItem(tree_->topLevelItem(0));
    }
    tree_->setFocus();
}

void QvFolderBrowser::AddDrives() {
    QFileIconProvider icons;
    const std::shared_ptr<const qvhost::QvDriveTable> drives = qvhost::GetDriveTable();
    for (const qvhost::QvDrive& drive : *drives) {
        const std::string root = std::string(1, drive.letter) + ":\\";
        QvHostFileFacts facts;
        // A drive whose root gives no facts is left out of the tree.
        if (!QvFileSystem::Current()->GetFacts(root, &facts)) continue;
        const QString letter = QString::fromStdString(std::string(1, drive.letter) + ":");
        const QString text =
            drive.label.empty() ? letter : QString::fromStdString(drive.label) + " (" + letter + ")";
        tree_->addTopLevelItem(MakeItem(text, root, icons.icon(QFileIconProvider::Drive)));
    }
}

void QvFolderBrowser::Fill(QTreeWidgetItem* item) {
    if (item == nullptr || item->data(0, kListedRole).toBool()) return;
    // Set before the children are added, so a second expansion returns at once, even for a folder
    // that turned out to be empty. The loop below removes the placeholder.
    item->setData(0, kListedRole, true);
    while (item->childCount() > 0) delete item->takeChild(0);
    QFileIconProvider icons;
    const QIcon folderIcon = icons.icon(QFileIconProvider::Folder);
    const std::string folder = PathOf(item);
    for (const std::string& name : Subfolders(folder)) {
        item->addChild(MakeItem(QString::fromStdString(name), Child(folder, name), folderIcon));
    }
}

bool QvFolderBrowser::SelectFolder(const std::string& hostFolder) {
    std::string wanted;
    if (!qvhost::HostPathToWindows(hostFolder, &wanted) || wanted.size() < 2 || wanted[1] != ':') return false;
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < tree_->topLevelItemCount() && item == nullptr; ++i) {
        const std::string root = PathOf(tree_->topLevelItem(i));
        // Only the letter and colon are compared, ignoring case, so "c:" finds the drive "C:\".
        if (QString::fromStdString(root.substr(0, 2)).compare(QString::fromStdString(wanted.substr(0, 2)),
                                                              Qt::CaseInsensitive) == 0) {
            item = tree_->topLevelItem(i);
        }
    }
    if (item == nullptr) return false;
    // Down the path one name at a time, listing each folder on the way.
    size_t at = 3;
    // Starts behind "C:\". For "C:\Users\ann", 12 characters long, the first name spans 3 to 8 and
    // the second 9 to 12; at then becomes 13 and the loop ends.
    while (at < wanted.size()) {
        const size_t end = std::min(wanted.find('\\', at), wanted.size());
        const std::string name = wanted.substr(at, end - at);
        at = end + 1;
        // Doubled backslashes yield empty names, which are skipped.
        if (name.empty()) continue;
        Fill(item);
        const std::string path = Child(PathOf(item), name);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount() && next == nullptr; ++i) {
            // Below the drive the match is exact, including case.
            if (PathOf(item->child(i)) == path) next = item->child(i);
        }
        // A folder that is missing, hidden or unreadable ends the walk; its deepest parent found
        // is selected and the result is still true.
        if (next == nullptr) break;
        // Expanding calls Fill again through itemExpanded, which does nothing because the item is
        // already listed. The last item reached is selected but not expanded here.
        item->setExpanded(true);
        item = next;
    }
    tree_->setCurrentItem(item);
    tree_->scrollToItem(item);
    return true;
}

std::string QvFolderBrowser::SelectedFolder() const {
    const std::string folder = PathOf(tree_->currentItem());
    std::string host;
    // A path that cannot be converted gives "" too, so callers cannot tell it from no selection.
    if (folder.empty() || !qvhost::WindowsPathToHost(folder, &host)) return "";
    return host;
}
