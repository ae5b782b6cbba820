// The Exclusions page: excluded folders (a working copy the user edits),
// excluded file types and the size limit.
#include <algorithm>

#include <QComboBox>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvbackuprequests.h"
#include "qvdirfilterwriters.h"
#include "qvmainpanel.h"
#include "qvpanelpaint.h"
#include "qvpreferences.h"
#include "qvsettingswriters.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "system/qvsystem.h"
#include "text/qvstringvector.h"

namespace {

// Edits excluded folders, excluded file types and the size limit, and stores them only in the
// page's write step. Folder edits go to workingFolders_, kept sorted and in step with the list
// widget: row i shows entry i. The file types and the size limit live in their controls until
// then. Commands mark the page changed, and WriteExclusionsPage compares each of the three with
// the loaded settings again, so a marked page with equal values writes nothing.
constexpr int kFolderList = 1103, kAddFolder = 1096, kDeleteFolder = 1118, kDefaultFolders = 1121;
constexpr int kFileTypes = 1106, kDefaultTypes = 1122, kSizeList = 1084;
constexpr int kMostTypedCharacters = 1000;

std::vector<std::string> LoadedFolders() {
    const QvStringVector& loaded = QvInfoManager::GetSettings().excludedFolders;
    std::vector<std::string> folders;
    for (int32_t i = 0; i < loaded.GetCount(); ++i) folders.push_back(loaded.GetAt(i)->GetCStr());
    return folders;
}

std::string LoadedFileTypes() { return QvInfoManager::GetSettings().excludeFileTypes.GetCStr(); }

// The file types as typed, whole: what the write step writes.
std::string TypedFileTypes(const QPlainTextEdit* box) {
    return box != nullptr ? box->toPlainText().toStdString() : "";
}

// Whether the typed file types differ from the loaded ones, as the page
// tells on each keystroke: by the first 1,000 characters typed.
bool FileTypesLookChanged(const QPlainTextEdit* box) {
    // The cut counts characters of the QString, before the conversion to UTF-8, so it cannot split
    // the bytes of one letter. A loaded list longer than the limit never equals the cut text; the
    // page is then marked on any notification, and the write step still compares the whole text.
    const std::string typed = box != nullptr ? box->toPlainText().left(kMostTypedCharacters).toStdString() : "";
    return typed != LoadedFileTypes();
}

// The mandatory rules of the data folder's rule file (none without the
// file). False when the file is there but could not be read: then any
// folder may be one of them.
bool ReadMandatoryRules(std::vector<prefrules::MandatoryRule>* rules) {
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    std::string text;
    const std::string path = std::string(folder.GetCStr()) + "qvexcluderules_mandatory.xml";
    // Only an unreadable file counts as a failure. A missing one goes on to the parser with the
    // text still empty.
    if (QvReadWholeFile(path.c_str(), &text) == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: Preferences, could not read the mandatory rules: %s", path.c_str());
        return false;
    }
    *rules = prefrules::ParseMandatoryRules(text);
    return true;
}

}  // namespace

// Drops the user's unsaved folder edits, since the working copy is built anew from the loaded
// settings.
void PreferencesTab::RefreshExcludedFoldersList() {
    workingFolders_ = LoadedFolders();
    prefrules::SortFoldersNoCase(&workingFolders_);
    FillFolderList();
}

void PreferencesTab::FillFolderList() {
    QTreeWidget* list = List(kFolderList);
    if (list == nullptr) {
        QvLog("ERROR: QvFillWin32ListCntrlWithStringVector ListView_DeleteAllItems failed");
        return;
    }
    // Clearing deletes the items and with them the current row, so after a refill nothing is
    // selected for deletion.
    list->clear();
    list->setColumnCount(1);
    list->setHeaderLabels({QString::fromStdString(InterfaceText("ExcludeTab_FolderColumn"))});
    // Room for a vertical scroll bar is kept free, so that its appearance does not push the column
    // past the visible width.
    list->setColumnWidth(0, list->viewport()->width() - list->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    for (const std::string& folder : workingFolders_) {
        // The text shown differs from the stored folder ("c:\windows\" appears as "*:\windows\"),
        // so a folder is found by its row and never by the item's text.
        list->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromStdString(prefrules::FolderAsShown(folder))}));
    }
}

void PreferencesTab::SelectFolderRow(int row) {
    if (QTreeWidget* list = List(kFolderList)) list->setCurrentItem(list->topLevelItem(row));
}

void PreferencesTab::InitExclusionsPage() {
    SetPreferencesLabelTexts(this);
    const int language = QvSystem::GetUiLocaleIndex();
    if (language == 5 || language == 6) {
        // The French and German defaults buttons get 220 by 23 (at 96 DPI)
        // for their longer texts, but never reach past the right edge the
        // page's other buttons share: there the page ends and would cut
        // their centred texts off.
        const QWidget* add = Control(kAddFolder);
        for (int id : {kDefaultFolders, kDefaultTypes}) {
            QWidget* button = Control(id);
            if (button == nullptr || add == nullptr) continue;
            // QRect::right() is the last pixel inside, hence the + 1. With the Add button at x 300
            // and 100 wide, right() is 399 and the edge 400; a button at x 200 then has room for
            // 200 and gets 200 instead of 220 at 96 DPI.
            const int room = add->geometry().right() + 1 - button->x();
            button->resize(std::min(220 * Dpi() / 96, room), 23 * Dpi() / 96);
        }
    }
    if (language == 5 || language == 6 || language == 10) {
        if (QWidget* label = Control(1102)) label->move(15 * Dpi() / 96, 33 * Dpi() / 96);
    }
    RefreshExcludedFoldersList();
    if (QPlainTextEdit* box = TextBox(kFileTypes)) box->setPlainText(QString::fromStdString(LoadedFileTypes()));
    auto* sizes = qobject_cast<QComboBox*>(Control(kSizeList));
    for (const prefrules::SizeLimitChoice& choice : prefrules::kSizeLimitChoices) sizes->addItem(choice.text);
    sizes->setCurrentIndex(prefrules::SizeLimitPosition(QvInfoManager::GetSettings().maxFileSizeMb));
}

void PreferencesTab::DeleteFolder() {
    QTreeWidget* list = List(kFolderList);
    // The row is -1 without a list or a current item, and the next line then leaves before the
    // vector is indexed.
    const int row = list != nullptr && list->currentItem() != nullptr ? list->indexOfTopLevelItem(list->currentItem()) : -1;
    if (row < 0 || row >= static_cast<int>(workingFolders_.size())) return;
    const std::string folder = workingFolders_[row];
    std::vector<prefrules::MandatoryRule> rules;
    // The rules are read at each deletion, not when the page opens, so a change to the rule file
    // counts at once.
    if (!ReadMandatoryRules(&rules)) {
        ShowLocalizedMessageBox(Panel().mainWindow, "Error", "error_general", nullptr);
        return;
    }
    if (prefrules::FolderIsProtected(folder, rules)) {
        const bool forced = (Modifiers() & (Qt::ControlModifier | Qt::AltModifier)) != 0;
        // A protected folder goes only when both hold: Ctrl or Alt is down, and the rules module
        // lets this folder be forced. Ctrl alone does not remove "c:\windows\".
        if (!forced || !prefrules::ProtectedFolderMayBeForced(folder)) {
            ShowLocalizedMessageBox(Panel().mainWindow, "Information", "FinerControl_NotAllowedToBackupDir",
                                    folder.c_str());
            return;
        }
    }
    // takeTopLevelItem hands the item over to the caller, so it is deleted here. The vector loses
    // the same index, which keeps rows and folders in step.
    delete list->takeTopLevelItem(row);
    workingFolders_.erase(workingFolders_.begin() + row);
    MarkChanged();
}

void PreferencesTab::ExclusionsCommand(int id, int /*code*/) {
    switch (id) {
        case kFileTypes:
            if (FileTypesLookChanged(TextBox(kFileTypes))) MarkChanged();
            break;
        case kDefaultTypes:
            TextBox(kFileTypes)->setPlainText(prefrules::kDefaultExcludedFileTypes);
            // Marked even if the defaults equal the loaded types; the write step finds no
            // difference then and writes nothing.
            MarkChanged();
            break;
        case kAddFolder: {
            std::string folder;
            if (!PickFolder(this, &folder, 1)) break;
            // The cast to unsigned char is needed because tolower is undefined for the negative
            // values that UTF-8 bytes can have in a char.
            for (char& c : folder) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            workingFolders_.push_back(folder);
            prefrules::SortFoldersNoCase(&workingFolders_);
            // Sorting can put the new folder at any row, so the whole list is filled again instead
            // of adding one item.
            FillFolderList();
            MarkChanged();
            break;
        }
        case kDeleteFolder:
            DeleteFolder();
            break;
        case kDefaultFolders: {
            // The defaults are put into the shared list and copied from there into the working
            // copy. The loaded settings stay as they are, and the write step later clears and
            // refills the shared list.
            SetDefaultExcludedFolders();
            const QvStringVector& defaults = ExcludedFolderList();
            workingFolders_.clear();
            for (int32_t i = 0; i < defaults.GetCount(); ++i) workingFolders_.push_back(defaults.GetAt(i)->GetCStr());
            prefrules::SortFoldersNoCase(&workingFolders_);
            FillFolderList();
            MarkChanged();
            break;
        }
        case kSizeList: {
            const int position = Selection(kSizeList);
            // Position -1 means no selection and is ruled out before it is used as an index.
            if (position >= 0 && prefrules::kSizeLimitChoices[position].megabytes !=
                                     QvInfoManager::GetSettings().maxFileSizeMb) {
                MarkChanged();
            }
            break;
        }
        default:
            break;
    }
}

// The three parts are independent: one that fails does not keep the others from being written, but
// the result is false and the page then stays changed.
bool PreferencesTab::WriteExclusionsPage() {
    QvInfoSettingsRecord& settings = QvInfoManager::GetSettings();
    bool written = false;
    bool stored = true;
    if (workingFolders_ != LoadedFolders()) {
        QvStringVector& list = ExcludedFolderList();
        list.Clear();
        for (const std::string& folder : workingFolders_) list.AddCopy(folder.c_str());
        if (!SaveExcludedFoldersToQvInfo()) stored = false;
        settings.excludedFolders.Clear();
        for (const std::string& folder : workingFolders_) settings.excludedFolders.AddCopy(folder.c_str());
        written = true;
    }
    const std::string types = TypedFileTypes(TextBox(kFileTypes));
    if (types != LoadedFileTypes()) {
        QvString text(types.c_str());
        if (!SetFileTypesToExcludeStr(&text)) stored = false;
        written = true;
    }
    const int position = Selection(kSizeList);
    if (position >= 0 && prefrules::kSizeLimitChoices[position].megabytes != settings.maxFileSizeMb) {
        // The aside copy is taken before the write, so it holds the file as it was. The save call
        // takes no value, so the record has to carry the new limit before it runs.
        CopyQvInfoXmlAside();
        settings.maxFileSizeMb = static_cast<int32_t>(prefrules::kSizeLimitChoices[position].megabytes);
        if (!SaveDoBackupLineToDisk()) stored = false;
        written = true;
    }
    // Only a page that found a difference asks for new totals, since counting them again is of use
    // only after the exclusions changed.
    if (written) ForceRecalculateOfAllBackupStats();
    return stored;
}
