// The Settings page: online name, scratch disk, the warning after days
// without a backup, network tests, the transfer of a backup state, and the
// drives to back up.
#include <strings.h>

#include <QComboBox>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "qvclock.h"
#include "qvmainpanel.h"
#include "qvpanelpaint.h"
#include "qvpreferences.h"
#include "qvsettingswriters.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvdatacenterurl.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

namespace {

constexpr int kOnlineName = 1029, kScratchRoot = 1168, kScratchButton = 1170, kWarnList = 1090;
constexpr int kNetworkTests = 1188, kTransferButton = 1171, kDriveList = 1120, kHelpLink = 1117;
constexpr int kMostNameCharacters = 255, kMostTypedCharacters = 1000;
// One poll follows each sleep of 1000 ms, so GiveVolumeGuid waits about fifteen seconds at most,
// plus the time the volume queries take.
constexpr int kGuidPolls = 15;

std::string ShortHostName() {
    QvString name;
    QvNet::GetShortHostName(&name);
    return name.GetCStr();
}

std::string ScratchMountPoint() {
    QvVolumeInfo scratch;
    QvInfoManager::GetScratchVolumeInfo(&scratch);
    return scratch.mountPointPath->GetCStr();
}

// Checks the length only. A guid of the right length passes whatever its characters are.
bool HasVolumeGuid(const QvVolumeInfo& volume) { return strlen(volume.volumeGuid) == QvVolumeInfo::kVolumeGuidLength; }

}  // namespace

// The name the edit box starts with and is later compared against. An empty or "none" setting
// falls back to the short host name, so leaving that name untouched stores nothing.
std::string PreferencesTab::LoadedOnlineName() const {
    const QvString& loaded = QvInfoManager::GetSettings().onlineHostname;
    if (loaded.IsEmpty() || strcmp(loaded.GetCStr(), "none") == 0) return ShortHostName();
    return loaded.GetCStr();
}

void PreferencesTab::InitSettingsPage() {
    SetPreferencesLabelTexts(this);
    auto* name = qobject_cast<QLineEdit*>(Control(kOnlineName));
    name->setMaxLength(kMostNameCharacters);
    name->setText(QString::fromStdString(LoadedOnlineName()).left(kMostNameCharacters));
    SetControlText(kScratchRoot, ScratchMountPoint());
    auto* warn = qobject_cast<QComboBox*>(Control(kWarnList));
    const std::string never = InterfaceText("never_label"), day = InterfaceText("day_label"),
                      days = InterfaceText("days_label");
    for (int position = 0; position < prefrules::kWarnChoices; ++position) {
        warn->addItem(QString::fromStdString(prefrules::WarnChoiceText(position, never, day, days)));
    }
    // The position is itself the stored value and is written back without conversion. A stored 12
    // is shown as position 7, a negative one as position 0.
    warn->setCurrentIndex(std::clamp(QvInfoManager::GetSettings().numDaysWarnIfNoBackup, 0, 7));
    // The starting state comes from the panel, not from the settings record; WriteSettingsPage
    // compares with the same field and updates it.
    SetChecked(kNetworkTests, Panel().networkTestsApplied);
    SetControlText(kHelpLink, InterfaceText("SettingsTab_ExplainHowToSelectFilesForBackup"));
    drives_.Reset();
    QvUiUtil::QvVolumesXml_GetListOfHardDrivesToDisplayInGui(&drives_);
    // pendingChecks_ runs parallel to drives_ and is indexed by drive, not by row. It must be
    // resized whenever drives_ is loaded again, or the indexes kept in the rows would point past
    // its end.
    pendingChecks_.assign(drives_.GetCount(), false);
    for (int32_t i = 0; i < drives_.GetCount(); ++i) pendingChecks_[i] = drives_.GetAt(i)->volumeIsSelectedForBackup;
    // French, German, Spanish and Italian take more room for the heading
    // and the link. The list stays in its frame: moved right it would stand
    // past the frame's edge, with nothing in the room it left.
    const int language = QvSystem::GetUiLocaleIndex();
    if (language >= 5 && language <= 8) {
        for (int id : {1136, kHelpLink}) {
            if (QWidget* control = Control(id)) control->resize(260, 24);
        }
    }
    FillDriveList();
}

// Turns the fixed US-style date into the short format of the given locale. With a German locale,
// "03/07/2024 02:05 PM" becomes "07.03.2024 14:05". An empty or English locale, or a text that
// does not parse, returns the input unchanged; FillDriveList relies on that to recognise "unknown"
// afterwards.
std::string DriveListDateText(const std::string& text, const std::string& locale) {
    if (locale.empty() || locale.rfind("en", 0) == 0) return text;
    // The C locale keeps the parsing of AM and PM independent of the user's language, and
    // simplified() removes stray or doubled spaces that would make the fixed pattern fail.
    const QDateTime when = QLocale::c().toDateTime(QString::fromStdString(text).simplified(),
                                                   QStringLiteral("MM/dd/yyyy hh:mm AP"));
    if (!when.isValid()) return text;
    const QLocale language(QString::fromStdString(locale));
    QString date = language.dateFormat(QLocale::ShortFormat);
    // The lookarounds match exactly two y's. "dd.MM.yy" becomes "dd.MM.yyyy", while a pattern that
    // already has "yyyy" stays as it is instead of growing to eight.
    static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
    date.replace(shortYear, QStringLiteral("yyyy"));
    return language.toString(when, date + QStringLiteral(" ") + language.timeFormat(QLocale::ShortFormat))
        .toStdString();
}

// QvFillWin32ListCntrlWithCheckboxedStringVector.
void PreferencesTab::FillDriveList() {
    QTreeWidget* list = List(kDriveList);
    if (list == nullptr) {
        QvLog("ERROR: QvFillWin32ListCntrlWithCheckboxedStringVector ListView_DeleteAllItems failed");
        return;
    }
    // Setting check states makes the tree report item changes, so filling_ is raised to mark them
    // as the program's own. The old value is put back rather than false, so a caller that had
    // already raised the flag keeps it raised.
    const bool wasFilling = filling_;
    filling_ = true;
    list->clear();
    list->setColumnCount(4);
    list->setHeaderLabels({"", QString::fromStdString(InterfaceText("name")),
                           QString::fromStdString(InterfaceText("status")),
                           QString::fromStdString(InterfaceText("LatestFileUploaded"))});
    const int widths[] = {30, 50, 100, 200};
    for (int column = 0; column < 4; ++column) list->setColumnWidth(column, widths[column]);
    const std::string unplugged = InterfaceText("SettingsTab_Unplugged_label");
    const std::string empty = InterfaceText("SettingsTab_Empty_label");
    const std::string unknown = InterfaceText("unknown_label");
    for (int32_t i = 0; i < drives_.GetCount(); ++i) {
        const QvVolumeInfo* drive = drives_.GetAt(i);
        std::string status;
        // Being unplugged takes precedence: a disconnected drive whose type code is "em" is still
        // listed as unplugged. A connected drive that is not empty gets a blank status.
        if (!drive->volumeIsCurrentlyConnected) {
            status = unplugged;
        } else if (strcmp(drive->typeOfVolumeTwoCharCode, "em") == 0) {
            status = empty;
        }
        QvString latest;
        QvUiUtil::GetLatestFileUploadedDateStr(drive->volumeGuid, &latest);
        std::string latestText = DriveListDateText(latest.GetCStr(), QvSystem::GetUiLocale(false));
        if (latestText == "unknown") latestText = unknown;
        auto* item = new QTreeWidgetItem(QStringList{"", QString::fromUtf8(drive->mountPointPath->GetCStr()),
                                                     QString::fromStdString(status), QString::fromStdString(latestText)});
        // The row carries its index into drives_, because sorting moves the rows but not the
        // drives. Code that starts from a row has to go through DriveOfRow and must not use the
        // row number as a drive index.
        item->setData(0, Qt::UserRole, i);
        item->setCheckState(0, drive->volumeIsSelectedForBackup ? Qt::Checked : Qt::Unchecked);
        list->addTopLevelItem(item);
    }
    filling_ = wasFilling;
}

int PreferencesTab::DriveOfRow(int row) const {
    QTreeWidget* list = List(kDriveList);
    QTreeWidgetItem* item = list != nullptr ? list->topLevelItem(row) : nullptr;
    // -1 stands for a missing list or row, so callers have to test the result before they index
    // drives_ or pendingChecks_.
    return item != nullptr ? item->data(0, Qt::UserRole).toInt() : -1;
}

bool PreferencesTab::DriveRowChecked(int row) const {
    QTreeWidget* list = List(kDriveList);
    QTreeWidgetItem* item = list != nullptr ? list->topLevelItem(row) : nullptr;
    // A partially checked box would count as checked too; a missing list or row counts as
    // unchecked.
    return item != nullptr && item->checkState(0) != Qt::Unchecked;
}

void PreferencesTab::SetDriveRowChecked(int row, bool checked) {
    QTreeWidget* list = List(kDriveList);
    if (QTreeWidgetItem* item = list != nullptr ? list->topLevelItem(row) : nullptr) {
        item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    }
}

void PreferencesTab::SortDriveList(int column) {
    QTreeWidget* list = List(kDriveList);
    // Column 0 holds only the check box and has no text to sort by.
    if (list == nullptr || column < 1 || column > 3) return;
    QHeaderView* header = list->header();
    const bool ascendingShown = header->isSortIndicatorShown() && header->sortIndicatorSection() == column &&
                                header->sortIndicatorOrder() == Qt::AscendingOrder;
    // The size of sortKey_ is the column plus one and its sign is the direction. Sorting column 2
    // first gives 3, ascending; doing it again while the ascending arrow is shown gives -3. The
    // plus one keeps the number away from zero, which has no sign.
    sortKey_ = ascendingShown ? -(column + 1) : column + 1;
    // CompareDriveListItems: the column's texts as UTF-16 code units.
    std::vector<QTreeWidgetItem*> items;
    while (list->topLevelItemCount() > 0) items.push_back(list->takeTopLevelItem(0));
    // Both directions use a strict comparison, as the sort requires, so equal texts keep their
    // present order whether ascending or descending. Only the first 1024 code units count; texts
    // that differ later are treated as equal.
    std::stable_sort(items.begin(), items.end(), [this, column](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const int order = QString::compare(a->text(column).left(1024), b->text(column).left(1024), Qt::CaseSensitive);
        return sortKey_ > 0 ? order < 0 : order > 0;
    });
    const bool wasFilling = filling_;
    filling_ = true;
    for (QTreeWidgetItem* item : items) list->addTopLevelItem(item);
    filling_ = wasFilling;
    header->setSortIndicatorShown(true);
    // The next call reads this indicator to choose its direction, so it has to agree with
    // sortKey_.
    header->setSortIndicator(column, sortKey_ > 0 ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// Tries to assign the guid directly and, if that fails, starts the scanner as root and polls the
// volume once a second until a guid of full length appears. The sleeps run on the calling thread,
// so the caller is held up until success or the last poll.
bool PreferencesTab::GiveVolumeGuid(const std::string& driveName) {
    if (QvUiUtil::QvVolumesXml_AssignNewQvVolumeGuidToVolume(driveName.c_str())) return true;
    QvUiUtil::QvVolumesXml_SpawnAsyncQvscannerAsRootToAssignVolumeGuid(driveName.c_str());
    for (int poll = 0; poll < kGuidPolls; ++poll) {
        qvhost::GetClock()->SleepMilliseconds(1000);
        // A new record for each poll keeps a result from an earlier query out of the check.
        QvVolumeInfo volume;
        if (QvFile::GetInfoAboutAttachedVolume(driveName.c_str(), &volume) && HasVolumeGuid(volume)) return true;
    }
    return false;
}

// Handles a tick the user has just set or cleared. The facts go to DecideDriveCheck, which either
// refuses the change, and the tick springs back, or lets it count. A newly checked drive must then
// have a guid tied to this host, and a clash with another checked drive of the same name is
// settled. The selection itself is not stored here; that waits for WriteSettingsPage.
void PreferencesTab::DriveCheckChanged(int row) {
    QTreeWidget* list = List(kDriveList);
    const int index = DriveOfRow(row);
    if (list == nullptr || index < 0 || index >= drives_.GetCount()) return;
    QvVolumeInfo* drive = drives_.GetAt(index);
    const bool checked = DriveRowChecked(row);
    // Recorded before the decision is known, so each refusal has to go through springBack, which
    // corrects this entry along with the tick.
    pendingChecks_[index] = checked;
    const std::string name = drive->mountPointPath->GetCStr();
    prefrules::DriveCheckFacts facts;
    facts.checked = checked;
    facts.selected = drive->volumeIsSelectedForBackup;
    facts.pageChanged = dialog_->Changed(page_);
    facts.driveName = name;
    facts.typeCode = drive->typeOfVolumeTwoCharCode;
    facts.ctrlOrAlt = (Modifiers() & (Qt::ControlModifier | Qt::AltModifier)) != 0;
    // The tree already shows the new state, so checkedItems counts the row only if it is now
    // checked. With two drives ticked, clearing one gives 1 here, and clearing the last gives 0.
    // The count of equal names leaves out the row itself and ignores case.
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        if (!DriveRowChecked(r)) continue;
        ++facts.checkedItems;
        const int other = DriveOfRow(r);
        if (r != row && other >= 0 && strcasecmp(drives_.GetAt(other)->mountPointPath->GetCStr(), name.c_str()) == 0) {
            ++facts.otherCheckedSameName;
        }
    }
    // Puts both the tick and its pendingChecks_ entry back. filling_ is raised meanwhile so that
    // the correction is not taken for another click by the user.
    auto springBack = [&](bool to) {
        const bool wasFilling = filling_;
        filling_ = true;
        SetDriveRowChecked(row, to);
        filling_ = wasFilling;
        pendingChecks_[index] = to;
    };
    switch (prefrules::DecideDriveCheck(facts)) {
        case prefrules::DriveCheckVerdict::kNoChange:
            return;
        case prefrules::DriveCheckVerdict::kSpringBackMainDrive:
            springBack(true);
            ShowLocalizedMessageBox(this, "Information", "SettingsTab_NotAllowedToUnselectMainHardDrive", nullptr);
            return;
        case prefrules::DriveCheckVerdict::kSpringBackEmptyDrive:
            springBack(false);
            ShowLocalizedMessageBox(Panel().mainWindow, "Information", "SettingsTab_NotAllowedToSelectEmptyHardDrive",
                                    nullptr);
            return;
        case prefrules::DriveCheckVerdict::kSpringBackLastDrive:
            springBack(true);
            ShowLocalizedMessageBox(Panel().mainWindow, "Information", "SettingsTab_NotAllowedToUnselectAllHardDrives",
                                    nullptr);
            return;
        case prefrules::DriveCheckVerdict::kCounts:
            break;
    }
    // Clearing a tick needs no guid and cannot create a clash of names, so it goes straight to
    // marking the page.
    if (checked) {
        QvString hguid;
        QvUiUtil::GetHguidWithFallback(&hguid);
        // A guid of full length is not enough: a drive whose associated host guid differs from
        // this computer's has to be given a new one as well.
        if (!HasVolumeGuid(*drive) || strcmp(drive->associatedHostGuid, hguid.GetCStr()) != 0) {
            if (!GiveVolumeGuid(name)) {
                springBack(false);
                ShowLocalizedMessageBox(Panel().mainWindow, "Information",
                                        "SettingsTab_FailedToAssignQvVolumeIdToHardDrive", nullptr);
                MarkChanged();
                return;
            }
            QvVolumeInfo fresh;
            // The assignment changes the volume, not the entry in drives_, so both guids are read
            // back and copied in; otherwise the list would go on to be stored with the old ones.
            if (QvFile::GetInfoAboutAttachedVolume(name.c_str(), &fresh)) {
                drive->SetVolumeGuid(fresh.volumeGuid);
                drive->SetAssociatedHostGuid(fresh.associatedHostGuid);
            } else {
                QvLog("ERROR: GetVolInfo 597");
            }
        }
        // Another checked drive of the same name: rename one or replace it.
        bool rebuild = false;
        std::string chosen;
        // The row's own tick is tested on each pass, so the loop ends as soon as a cancel has
        // cleared it, and no question follows about further drives of the same name.
        for (int r = 0; r < list->topLevelItemCount() && DriveRowChecked(row); ++r) {
            const int other = DriveOfRow(r);
            if (r == row || other < 0 || !DriveRowChecked(r) ||
                strcasecmp(drives_.GetAt(other)->mountPointPath->GetCStr(), name.c_str()) != 0) {
                continue;
            }
            const auto& hook = GetPreferencesHooks().renameOrReplaceDrive;
            if (!hook) {
                QvLog("NOTE: the rename or replace drive dialog is not part of this build");
                break;
            }
            const int answer = hook(this, name, &chosen);
            // Cancel takes back the new tick. Answer 4 keeps it and clears the other drive's tick
            // instead. Answer 5 changes no tick here but has the whole list loaded again after the
            // loop.
            if (answer == IDCANCEL) {
                springBack(false);
            } else if (answer == 4) {
                const bool wasFilling = filling_;
                filling_ = true;
                SetDriveRowChecked(r, false);
                filling_ = wasFilling;
                pendingChecks_[other] = false;
            } else if (answer == 5) {
                rebuild = true;
            }
        }
        if (rebuild) {
            // Reset makes the drive pointer and the index taken above stale, so nothing from here
            // on may use them; the rows are looked up afresh by name.
            drives_.Reset();
            QvUiUtil::QvVolumesXml_GetListOfHardDrivesToDisplayInGui(&drives_);
            pendingChecks_.assign(drives_.GetCount(), false);
            for (int32_t i = 0; i < drives_.GetCount(); ++i) {
                pendingChecks_[i] = drives_.GetAt(i)->volumeIsSelectedForBackup;
            }
            FillDriveList();
            for (int r = 0; r < list->topLevelItemCount(); ++r) {
                const int other = DriveOfRow(r);
                // After the reload the ticks follow the stored selection. The drive to tick is
                // found by the name the dialog left in chosen, ignoring case, and only the first
                // match is taken.
                if (strcasecmp(drives_.GetAt(other)->mountPointPath->GetCStr(), chosen.c_str()) == 0) {
                    const bool wasFilling = filling_;
                    filling_ = true;
                    SetDriveRowChecked(r, true);
                    filling_ = wasFilling;
                    pendingChecks_[other] = true;
                    break;
                }
            }
            list->viewport()->update();
        }
    }
    MarkChanged();
}

// Finds the root of the picked folder's drive, makes sure the volume has a guid, and puts the root
// into the control. Nothing is stored yet: WriteSettingsPage reads the control's text later. On
// each early return the control keeps its old text.
void PreferencesTab::PickScratchDisk() {
    std::string folder;
    if (!PickFolder(this, &folder, 2)) return;
    QvString path(folder.c_str()), root;
    if (!QvFile::GetDriveRootOfPath(&path, &root)) return;
    QvVolumeInfo volume;
    if (!QvFile::GetInfoAboutAttachedVolume(root.GetCStr(), &volume)) {
        ShowLocalizedMessageBox(Panel().mainWindow, "Error", "SetScratchDisk_CouldNotGetInfoAboutVolume", nullptr);
        return;
    }
    if (!HasVolumeGuid(volume)) {
        // Assigning a guid needs a volume that can be written to, so a read-only one is refused at
        // once instead of after the long polling. A read-only volume that already has a guid
        // passes this point.
        if (!volume.isWritable) {
            QvLogPrintf("WARNING: User selected non-writeable drive for scratch drive, type=%s, driveMountPoint=%s",
                        volume.typeOfVolumeTwoCharCode, volume.mountPointPath->GetCStr());
            ShowLocalizedMessageBox(Panel().mainWindow, "Information",
                                    "SettingsTab_FailedToAssignQvVolumeIdToHardDrive", nullptr);
            return;
        }
        if (!GiveVolumeGuid(root.GetCStr())) {
            ShowLocalizedMessageBox(Panel().mainWindow, "Information",
                                    "SettingsTab_FailedToAssignQvVolumeIdToHardDrive", nullptr);
            return;
        }
        if (!QvFile::GetInfoAboutAttachedVolume(root.GetCStr(), &volume)) {
            QvLog("ERROR: GetVolInfo 599x3");
            return;
        }
    }
    SetControlText(kScratchRoot, root.GetCStr());
    MarkChanged();
}

void PreferencesTab::OpenTransferWizard() {
    QvLog("User selected Inherit backup state from main dialog");
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    folder.Append("qvinherit");
    QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                 "a write into it says when it is missing");
    const int64_t free = QvFile::GetFreeDiskSpaceInMegaBytes(folder.GetCStr());
    // The wizard opens only with at least 50 MB free: 49 is refused, 50 passes. The space is
    // measured at the data folder, on the drive where the wizard's folder lies.
    if (free <= 49) {
        QvLogPrintf("ERROR: tried to open transfer backup state dlg but mbFree low=%lld", static_cast<long long>(free));
        ShowLocalizedMessageBox(nullptr, "Error", "error_required_disk_space", nullptr);
        QvLog("Inherit backup state already_open_B");
        return;
    }
    QvLog("Inherit backup state opening up inherit_dialog from main dialog starting_now...");
    OpenPanelWindow(Panel().openTransferWizard, "Transfer Backup State wizard");
    QvLog("Inherit backup state just returned from inherit_dialog from main dialog ending_now");
    // The wizard can bring in another computer's state, so what is already on show is read again:
    // the exclusions list, if that page exists, and the online name below.
    if (PreferencesTab* exclusions = dialog_->Tab(prefrules::kPageExclusions)) exclusions->RefreshExcludedFoldersList();
    const bool wasFilling = filling_;
    // Setting the text would otherwise look like typing and could mark the page as changed.
    filling_ = true;
    SetControlText(kOnlineName, LoadedOnlineName());
    filling_ = wasFilling;
}

void PreferencesTab::SettingsCommand(int id, int code) {
    switch (id) {
        case kOnlineName:
            // Compares with the loaded name, so typing a change and then restoring the old text
            // does not mark the page again. A mark made in between is not taken back here.
            if (ControlText(kOnlineName).substr(0, kMostTypedCharacters) != LoadedOnlineName()) MarkChanged();
            break;
        case kWarnList:
        case kNetworkTests:
            MarkChanged();
            break;
        case kScratchButton:
            PickScratchDisk();
            break;
        case kTransferButton:
            OpenTransferWizard();
            break;
        case kHelpLink: {
            QvString site;
            GetDataCenterUrlWithTrailingSlash(&site, 0);
            QvSystem::ShellOpen(prefrules::SelectFilesHelpUrl(site.GetCStr(), QvSystem::GetUiLocale(false)).c_str());
            break;
        }
        case kDriveList:
            // Other notifications from the list are ignored. The row comes from changedRow_, which
            // must already name the changed row when this runs.
            if (code == kListItemChanged) DriveCheckChanged(changedRow_);
            break;
        default:
            break;
    }
}

// Goes through the settings one by one and writes only those that differ from their loaded values.
// A failure makes the result false but does not stop the rest, so one Apply can store some
// settings and not others.
bool PreferencesTab::WriteSettingsPage() {
    QvInfoSettingsRecord& settings = QvInfoManager::GetSettings();
    bool stored = true;
    const std::string name = ControlText(kOnlineName);
    if (name != LoadedOnlineName()) {
        QvString text(name.c_str());
        // The host information is synchronised only after the name has been stored.
        if (SetOnlineNameForThisComputer(&text)) {
            QvUiUtil::RunQvuplinkSyncHostInfo(true, false);
        } else {
            stored = false;
        }
    }
    const int warn = Selection(kWarnList);
    // The comparison comes first, so the setter does not run for an unchanged value. The list
    // position is passed on as the number of days.
    if (warn != settings.numDaysWarnIfNoBackup && !SetNumDaysWarnWhenNotBackedUp(warn)) stored = false;
    const std::string scratch = ControlText(kScratchRoot);
    if (scratch != ScratchMountPoint()) {
        QvVolumeInfo volume;
        // The volume is queried again because the page holds only the root as text, and the drive
        // may have been removed since it was picked.
        if (!QvFile::GetInfoAboutAttachedVolume(scratch.c_str(), &volume)) {
            stored = false;
            QvLogPrintf("ERROR: could not QvFile::GetInfoAboutAttachedVolume: %s, so bailing out and not setting "
                        "ScratchDiskA",
                        scratch.c_str());
        } else if (!HasVolumeGuid(volume)) {
            stored = false;
            QvLogPrintf("ERROR: the QvFile::GetInfoAboutAttachedVolume for: %s, returned no qvVolumeGuid, so NOT "
                        "setting ScratchDiskB",
                        scratch.c_str());
        } else {
            std::string mount = volume.mountPointPath->GetCStr();
            // A backslash is added only if the mount point lacks one: both "D:" and "D:\" give
            // "D:\.qvvol\qvscratch".
            std::string folder = mount + (mount.empty() || mount.back() != '\\' ? "\\" : "") + ".qvvol\\qvscratch";
            // The length test limits this to a bare root such as "C:\", three characters. A volume
            // mounted in a folder below the system drive has a longer path and takes the branch
            // for other drives.
            const bool systemDrive = QvFile::IsPathOnWindowsSystemDrive(mount.c_str()) && mount.size() <= 3;
            if (systemDrive) {
                if (!SetScratchVolume(&volume)) stored = false;
                QvLogPrintf("Set qvscratch volume to yes-prog-data-drive: %s, qvscratch folder here: %s", mount.c_str(),
                            folder.c_str());
            } else if (!QvFile::MakeSureDirectoryExists(folder.c_str())) {
                stored = false;
                QvLogPrintf("ERROR: could not create qvscratch folder here: %s, so NOT setting ScratchDiskC",
                            folder.c_str());
            } else {
                if (!SetScratchVolume(&volume)) stored = false;
                QvLogPrintf("Set qvscratch volume to non-prog-data-drive: %s, qvscratch folder here: %s", mount.c_str(),
                            folder.c_str());
            }
        }
    }
    const bool networkTests = IsChecked(kNetworkTests);
    if (networkTests != Panel().networkTestsApplied) {
        if (SetAllowNetworkTests(networkTests)) {
            // Moved on only after a successful write; after a failure the box still differs from
            // this field, and the next Apply tries again.
            Panel().networkTestsApplied = networkTests;
        } else {
            stored = false;
        }
    }
    bool drivesChanged = false;
    QTreeWidget* list = List(kDriveList);
    for (int r = 0; list != nullptr && r < list->topLevelItemCount(); ++r) {
        const int index = DriveOfRow(r);
        // Compares the ticks with the flags in drives_, not with pendingChecks_, so a tick set and
        // cleared again leaves nothing to write and starts no rescan.
        if (index >= 0 && DriveRowChecked(r) != drives_.GetAt(index)->volumeIsSelectedForBackup) drivesChanged = true;
    }
    if (drivesChanged) {
        // The drives' flags as they were: they come back when the selection
        // cannot be stored, so the next Apply sees the change again.
        std::vector<bool> before;
        // Saved in drive order, not row order, so the flags can be put back by index even if the
        // list has been sorted.
        for (int32_t i = 0; i < drives_.GetCount(); ++i) before.push_back(drives_.GetAt(i)->volumeIsSelectedForBackup);
        for (int r = 0; r < list->topLevelItemCount(); ++r) {
            const int index = DriveOfRow(r);
            if (index < 0) continue;
            QvVolumeInfo* drive = drives_.GetAt(index);
            const bool checked = DriveRowChecked(r);
            if (checked && !drive->volumeIsSelectedForBackup) {
                QvLogPrintf("Setting newly selected drive: %s, with VolumeGuid=%s", drive->mountPointPath->GetCStr(),
                            drive->volumeGuid);
            } else if (!checked && drive->volumeIsSelectedForBackup) {
                QvLogPrintf("Setting newly UN-selected drive: %s, with VolumeGuid=%s", drive->mountPointPath->GetCStr(),
                            drive->volumeGuid);
            }
            // The flags have to be set before SetVolumesSelectedForBackup, which is handed drives_
            // and not the rows.
            drive->volumeIsSelectedForBackup = checked;
        }
        if (SetVolumesSelectedForBackup(&drives_)) {
            // The rescan window opens only once the new selection has been stored.
            OpenPanelWindow(Panel().openRescanDrives, "Rescanning Hard Drives dialog");
            dialog_->Invalidate();
        } else {
            stored = false;
            QvLog("ERROR: the drives selected for backup could not be written to the settings file");
            for (int32_t i = 0; i < drives_.GetCount() && i < static_cast<int32_t>(before.size()); ++i) {
                drives_.GetAt(i)->volumeIsSelectedForBackup = before[static_cast<size_t>(i)];
            }
        }
    }
    return stored;
}
