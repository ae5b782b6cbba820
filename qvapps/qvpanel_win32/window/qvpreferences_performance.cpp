// The Performance page: throttle, upload workers, backing up on battery, the
// estimate of the upload a day, and the blocked Wi-Fi networks with their
// "Add WiFi Networks to blocked list" dialog (159).
#include <strings.h>

#include <QComboBox>
#include <QSlider>
#include <QTreeWidget>

#include "log/qvlog.h"
#include "net/qvaccesspoints.h"
#include "net/qvnet.h"
#include "net/qvwirelessquery.h"
#include "qvinstallcheck.h"
#include "qvmainpanel.h"
#include "qvpanelpaint.h"
#include "qvpreferences.h"
#include "qvsettingswriters.h"
#include "qvuploadestimates.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstringvector.h"

namespace {

// The estimate's and the speed's texts in the interface language; the page
// start writes the day unit capitalised ("Day_label"), an update in lower
// case ("day_label").
prefrules::UnitTexts UnitTextsOf(const char* dayKey) {
    return {InterfaceText("PerformanceTab_MBytesPerDay"), InterfaceText("PerformanceTab_GBytesPerDay"),
            InterfaceText(dayKey), InterfaceText("PerformanceTab_MbitsPerSec")};
}

constexpr int kAutoThrottle = 1001, kSlider = 1034, kThrottleOff = 1162, kFasterNetwork = 1088;
constexpr int kFasterBackups = 1089, kThreadList = 1177, kBattery = 1164, kBlockedList = 1193;
constexpr int kAddNetwork = 1194, kRemoveNetwork = 1195, kEstimate = 1161, kSpeed = 1166;
constexpr int kWifiAddLabel = 1197, kWifiScanning = 1198;
// The 15 seconds run from the end of one scan to the start of the next, as OnUser sets the timer
// once the results are listed.
constexpr int kRescanTimer = 1, kRescanMillis = 15000;
constexpr int kScanComplete = 1;  // WM_USER + 1

// Lives as long as the process, so reopening the page does not write the log line again.
bool g_extraThreadChoicesLogged = false;

// Copies the texts into strings of their own, so the result does not depend on the vector
// afterwards.
std::vector<std::string> Names(const QvStringVector& vector) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < vector.GetCount(); ++i) names.push_back(vector.GetAt(i)->GetCStr());
    return names;
}

// Dialog 159: the visible Wi-Fi networks not yet blocked.
class AddWifiNetworkDialog : public QvDialog {
public:
    // The scanner is borrowed and used again in the destructor, so it must outlive the dialog.
    AddWifiNetworkDialog(QWidget* owner, WirelessAccessPointsQuery* scanner) : QvDialog(owner), scanner_(scanner) {
        QvTemplate t;
        t.width = 220;
        t.height = 170;
        t.rows = {{kWifiAddLabel, QvControlKind::kLabel, 7, 7, 206, 10},
                  {kWifiScanning, QvControlKind::kLabel, 7, 130, 206, 10},
                  {IDOK, QvControlKind::kPushButton, 104, 148, 52, 14, kStyleDefault},
                  {IDCANCEL, QvControlKind::kPushButton, 161, 148, 52, 14}};
        CreateFromTemplate(t);
        list_ = new QTreeWidget(this);
        list_->setRootIsDecorated(false);
        list_->setHeaderHidden(true);
        list_->setGeometry(QvDialogUnitsToDesignX(7), QvDialogUnitsToDesignY(20), QvDialogUnitsToDesignX(206),
                           QvDialogUnitsToDesignY(106));
        // The handler remembers the name rather than the item, because each scan deletes and
        // rebuilds the items. A null item means that nothing is current and leaves the earlier
        // choice as it is.
        connect(list_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem*) {
            if (item == nullptr) return;
            chosen_ = item->text(0).toStdString();
            EnableControl(IDOK, true);
        });
    }
    bool OnInitDialog() override {
        ApplyPreferencesTheme(this);
        SetControlText(IDOK, InterfaceText("PerformanceTab_Add"));
        SetControlText(IDCANCEL, InterfaceText("cancel_button_text"));
        SetControlText(kWifiScanning, InterfaceText("PerformanceTab_Scanning"));
        SetControlText(kWifiAddLabel, InterfaceText("PerformanceTab_AddNetworkLabel"));
        setWindowTitle(QString::fromStdString(InterfaceText("PerformanceTab_AddNetworkDialogCaption")));
        // OK stays disabled until a row becomes current.
        EnableControl(IDOK, false);
        list_->setColumnWidth(0, list_->width() - 32);
        // current_ and the callback are set before the scan starts, since completion is reported
        // on another thread and could come at once.
        current_ = this;
        scanner_->onComplete = &OnWifiScanComplete;
        scanner_->StartScan();
        return true;
    }
    ~AddWifiNetworkDialog() override {
        // The callback and current_ are cleared under the scanner's lock, so a scan that ends
        // later has no dialog to post to.
        scanner_->Lock();
        scanner_->onComplete = nullptr;
        current_ = nullptr;
        scanner_->Unlock();
    }
    // The scanner's callback, on a thread of the wireless service.
    static void OnWifiScanComplete(WirelessAccessPointsQuery* /*query*/) {
        // Qt widgets may be touched only on the GUI thread, so the callback just posts
        // kScanComplete and leaves the work to OnUser.
        if (current_ != nullptr) current_->PostUser(kScanComplete, 0, 0);
    }
    void OnUser(int n, int64_t /*w*/, int64_t /*l*/) override {
        if (n != kScanComplete) return;
        ShowControl(kWifiScanning, false);
        QvStringVector visible;
        // The three result lists belong to the scanner, so they are read under its lock; the names
        // go into visible and the lock is released before any widget is changed.
        scanner_->Lock();
        ListWirelessNetworkNamesByQuality(scanner_->ssids, scanner_->bssids, scanner_->qualities, &visible);
        scanner_->Unlock();
        QvStringVector blocked;
        QvInfoManager::GetBlockedNetworkLists(&blocked, nullptr);
        const std::string selected = list_->currentItem() != nullptr ? list_->currentItem()->text(0).toStdString() : "";
        // The first visible row is noted before the list is cleared, so the scroll position can be
        // restored. An empty list gives -1.
        const int top = list_->indexOfTopLevelItem(list_->itemAt(0, 0));
        // With signals blocked, clearing and refilling does not run the selection handler. A
        // selection that is still in range is set again without one, and chosen_ keeps its value.
        list_->blockSignals(true);
        list_->clear();
        QTreeWidgetItem* keep = nullptr;
        for (const std::string& name : Names(visible)) {
            bool isBlocked = false;
            // Blocked names are compared without regard to case, so a blocked "Home" also hides a
            // visible "HOME".
            for (const std::string& b : Names(blocked)) isBlocked = isBlocked || strcasecmp(b.c_str(), name.c_str()) == 0;
            if (isBlocked) continue;
            auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(name)});
            list_->addTopLevelItem(item);
            if (!selected.empty() && name == selected) keep = item;
        }
        if (keep != nullptr) list_->setCurrentItem(keep);
        list_->blockSignals(false);
        // The old top row is used only if it still exists: with row 6 at the top before and 4
        // networks now, the list stays at its start. The selected row is scrolled to afterwards,
        // so it wins if both do not fit.
        if (top >= 0 && top < list_->topLevelItemCount()) list_->scrollToItem(list_->topLevelItem(top), QAbstractItemView::PositionAtTop);
        if (keep != nullptr) list_->scrollToItem(keep);
        // If the selected network has gone out of range, OK is disabled until another row is
        // picked, so the name left in chosen_ cannot be accepted.
        EnableControl(IDOK, keep != nullptr);
        SetTimer(kRescanTimer, kRescanMillis);
    }
    void OnTimer(int id) override {
        if (id != kRescanTimer) return;
        // The timer is stopped at its first tick, which makes it a single shot; the next one is
        // set when this scan completes, so the timer does not start a scan while another is
        // running.
        KillTimer(kRescanTimer);
        ShowControl(kWifiScanning, true);
        scanner_->StartScan();
    }
    void OnCommand(int id, int code) override {
        // The id becomes the result of DoModal, and AddBlockedNetwork goes on with IDOK alone, so
        // 1138 counts as a cancel.
        if (id == IDOK || id == IDCANCEL || id == 1138) EndDialog(id);
        (void)code;
    }
    const std::string& Chosen() const { return chosen_; }
    QTreeWidget* List() const { return list_; }

private:
    // Static because the callback gets only the query and has no other way to the dialog. It holds
    // one pointer, so one such dialog may be open at a time.
    static inline AddWifiNetworkDialog* current_ = nullptr;
    WirelessAccessPointsQuery* scanner_;
    QTreeWidget* list_ = nullptr;
    std::string chosen_;
};

}  // namespace

// Automatic throttling swaps the slider and its two end labels for the text that manual throttling
// is off, and locks the thread list. This changes what is shown, not the settings.
void PreferencesTab::ShowThrottleState(bool automatic) {
    ShowControl(kThrottleOff, automatic);
    for (int id : {kFasterNetwork, kFasterBackups}) ShowControl(id, !automatic);
    if (QSlider* slider = Slider(kSlider)) slider->setVisible(!automatic);
    EnableControl(kThreadList, !automatic);
}

// The list's position is an index into kThreadChoices, not a thread count. Without a selection the
// result is -1, which the callers' range checks log.
int PreferencesTab::SelectedThreads() const {
    const int position = Selection(kThreadList);
    return position >= 0 && position < prefrules::kThreadChoiceCount ? prefrules::kThreadChoices[position] : -1;
}

void PreferencesTab::InitPerformancePage() {
    SetPreferencesLabelTexts(this);
    QvInfoSettingsRecord& settings = QvInfoManager::GetSettings();
    QSlider* slider = Slider(kSlider);
    // The slider has eleven positions of ten each: it is read back as value * 10, so position 7
    // means a throttle of 70 and position 10 means 100.
    slider->setRange(0, 10);
    slider->setValue(prefrules::ThrottleSliderPosition(settings.netThrottle));
    SetChecked(kAutoThrottle, settings.netAutoThrottle);
    ShowThrottleState(settings.netAutoThrottle);
    SetChecked(kBattery, settings.backupOnBattery);
    // The first estimate comes from the stored settings, since the thread list has not been filled
    // yet; later ones come from the controls, through UpdateEstimatedBackupPerDay.
    SetControlText(kEstimate, prefrules::UploadPerDayText(EstimateUploadPerDayFromSettings(), UnitTextsOf("Day_label")));
    ShowLastTransferSpeed();
    QvLogPrintf("ThreadChoicesNumber=%d", prefrules::kThreadChoiceCount);
    if (!g_extraThreadChoicesLogged) {
        QvLog("ExtraThreadChoices ENABLED up to 100 threads for 8.0 release.");
        g_extraThreadChoicesLogged = true;
    }
    auto* threads = qobject_cast<QComboBox*>(Control(kThreadList));
    // The entries are added in the order of kThreadChoices, which SelectedThreads relies on.
    // addItem appends, so running this twice on one page would double the list.
    for (int i = 0; i < prefrules::kThreadChoiceCount; ++i) {
        std::string text = std::to_string(prefrules::kThreadChoices[i]);
        if (i == prefrules::kRecommendedThreadPosition) text += " " + InterfaceText("RecommendedInParens");
        threads->addItem(QString::fromStdString(text));
    }
    threads->setCurrentIndex(prefrules::ThreadPositionFor(settings.numBackupThreads));
    ShowControl(1175, true);
    ShowControl(kThreadList, true);
    QTreeWidget* blocked = List(kBlockedList);
    blocked->setColumnCount(1);
    blocked->setColumnWidth(0, blocked->width() - 32);
    FillBlockedNetworkList();
}

void PreferencesTab::UpdateEstimatedBackupPerDay(int threads) {
    PreferencesDialog* window = PreferencesWindow();
    // The estimate is skipped while it cannot be seen: no window, another page in front, or the
    // window hidden or minimised.
    if (window == nullptr || PreferencesCurrentTab() != prefrules::kPagePerformance || !window->isVisible() ||
        window->isMinimized()) {
        return;
    }
    // Uses the check box and slider as they stand now, before anything is saved. For threads, -1
    // stands for the stored number; a caller with a fresh choice passes it, because the settings
    // do not hold it yet.
    const int64_t megabytes = EstimateMegabytesPerDay(
        IsChecked(kAutoThrottle), QvUiUtil::GetRecommendedAutoThrottleLevel(), Slider(kSlider)->value() * 10,
        QvUiUtil::GetReportData_ReadKbitsPerSecFromRecentUnthrottledTest(),
        threads == -1 ? QvInfoManager::GetNumBackupThreads() : threads);
    SetControlText(kEstimate, prefrules::UploadPerDayText(megabytes, UnitTextsOf("day_label")));
}

void PreferencesTab::ShowLastTransferSpeed() {
    // Other pages have no kSpeed control, so a call for one of them does nothing.
    if (page_ != prefrules::kPagePerformance) return;
    SetControlText(kSpeed, prefrules::LastTransferSpeedText(QvUiUtil::Get_kBitsPerSec_of_LastActualFileTransmission(),
                                                            UnitTextsOf("day_label")));
}

void PreferencesTab::FillBlockedNetworkList() {
    QvStringVector names, addresses;
    QvInfoManager::GetBlockedNetworkLists(&names, &addresses);
    QTreeWidget* list = List(kBlockedList);
    // Clearing deletes the old items, so a pointer to a row must not be used after this call.
    list->clear();
    for (const std::string& name : Names(names)) {
        list->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromStdString(name)}));
    }
}

void PreferencesTab::AddBlockedNetwork() {
    // Declared before the dialog and therefore destroyed after it, as the dialog's destructor
    // still locks the scanner.
    WirelessAccessPointsQuery scanner;
    if (!scanner.IsUsable()) {
        ShowLocalizedMessageBox(this, "no wifi", "no wifi", nullptr);
        return;
    }
    AddWifiNetworkDialog dialog(this, &scanner);
    if (dialog.DoModal() != IDOK || dialog.Chosen().empty()) return;
    // The stored lists are read after the dialog has closed, so the new name is added to what is
    // in force then, not to a copy from before the wait.
    QvStringVector names, addresses;
    QvInfoManager::GetBlockedNetworkLists(&names, &addresses);
    names.AddCopy(dialog.Chosen().c_str());
    // Names and addresses are parallel lists. The dialog gives no address, so a placeholder keeps
    // both the same length.
    addresses.AddCopy("---");
    const bool stored = SetBlockedNetworkList(&names, &addresses);
    // The list shows what is in force: without the write, the network is not blocked.
    FillBlockedNetworkList();
    if (!stored) PreferencesDialog::SayNotSaved(this);
}

void PreferencesTab::RemoveBlockedNetwork() {
    QTreeWidget* list = List(kBlockedList);
    if (list->currentItem() == nullptr) return;
    // The name is copied here because FillBlockedNetworkList deletes the item further down.
    const std::string selected = list->currentItem()->text(0).left(400).toStdString();
    QvStringVector inRange, bssids;
    QvNet::GetListOfAvailableWirelessAccessPoints(&inRange, &bssids);
    QvStringVector names, addresses;
    QvInfoManager::GetBlockedNetworkLists(&names, &addresses);
    QvStringVector keptNames, keptAddresses;
    bool removed = false;
    for (int32_t i = 0; i < names.GetCount(); ++i) {
        // Only the first entry that matches without regard to case is dropped; a later duplicate
        // is kept.
        if (!removed && strcasecmp(names.GetAt(i)->GetCStr(), selected.c_str()) == 0) {
            removed = true;
            continue;
        }
        keptNames.AddCopy(names.GetAt(i)->GetCStr());
        // An address list shorter than the names is filled up with the same placeholder that
        // AddBlockedNetwork uses, so the two lists written back are equally long.
        keptAddresses.AddCopy(i < addresses.GetCount() ? addresses.GetAt(i)->GetCStr() : "---");
    }
    const bool stored = SetBlockedNetworkList(&keptNames, &keptAddresses);
    FillBlockedNetworkList();
    if (!stored) {
        // The network stays blocked: no backup starts over it.
        PreferencesDialog::SayNotSaved(this);
        return;
    }
    bool isInRange = false;
    for (const std::string& name : Names(inRange)) isInRange = isInRange || strcasecmp(name.c_str(), selected.c_str()) == 0;
    // A backup is asked for only if an entry was really removed, its network is in range now,
    // nothing is being sent already and the schedule code is below 2.
    if (removed && isInRange && !QvUiUtil::BackupIsTransmitting() &&
        QvInfoManager::GetSettings().backupScheduleCode < 2) {
        // The network is no longer blocked; a backup that could not be
        // asked for is said so, never left to look started.
        if (!QvUiUtil::RequestBackupNow()) {
            QvLog("ERROR: PreferencesTab::RemoveBlockedNetwork - the backup-now request could not be written");
            ShowLocalizedMessageBox(this, "Error", "MainDialog_BackupNowNotMade", nullptr);
        }
        // The main window is refreshed whether or not the request could be written, provided the
        // window exists.
        if (Panel().mainWindow != nullptr) ForceRefreshOfMainWinNumbersAndBackupButtonStateText();
    }
}

// Changes here stay in the controls and mark the page as changed until WritePerformancePage stores
// them. The two network buttons differ: they write the blocked list at once.
void PreferencesTab::PerformanceCommand(int id, int code) {
    QvInfoSettingsRecord& settings = QvInfoManager::GetSettings();
    QSlider* slider = Slider(kSlider);
    switch (id) {
        case kSlider:
            // Acts on release alone, so dragging does not recompute the estimate at every step.
            if (code != kSliderReleased) break;
            if (slider->value() * 10 != prefrules::ClampThrottle(settings.netThrottle)) MarkChanged();
            // More than one thread goes with full throttle only. At position 10 the list is
            // enabled; at any lower position it falls back to its first entry.
            if (slider->value() == 10) {
                EnableControl(kThreadList, true);
            } else {
                Select(kThreadList, 0);
            }
            UpdateEstimatedBackupPerDay(-1);
            break;
        case kThreadList: {
            const int choice = SelectedThreads();
            if (choice < 0 || choice > 200) QvLogPrintf("ERROR: out of range _A_thread numBackupThreadsTmp=%d", choice);
            MarkChanged();
            // The same rule from the other side: picking 4 threads with the slider at 6 moves the
            // slider to 10.
            if (choice > 1 && slider->value() != 10) slider->setValue(10);
            UpdateEstimatedBackupPerDay(choice);
            break;
        }
        case kAutoThrottle: {
            MarkChanged();
            const bool automatic = IsChecked(kAutoThrottle);
            ShowThrottleState(automatic);
            if (automatic) {
                // A choice of 8 threads is left alone when automatic throttling is switched on;
                // any other is replaced by the recommended one.
                if (SelectedThreads() != 8) Select(kThreadList, prefrules::kRecommendedThreadPosition);
                const int choice = SelectedThreads();
                if (choice < 0 || choice > 200) QvLogPrintf("ERROR: out of range _B_thread numBackupThreadsTmp=%d", choice);
            } else if (slider->value() * 10 < 99) {
                Select(kThreadList, 0);
            }
            UpdateEstimatedBackupPerDay(-1);
            break;
        }
        case kBattery:
            MarkChanged();
            break;
        case kAddNetwork:
            AddBlockedNetwork();
            break;
        case kRemoveNetwork:
            RemoveBlockedNetwork();
            break;
        default:
            break;
    }
}

// Each setting is compared with the stored one and written separately when it differs, so an
// unchanged page writes nothing. The result is false if any of the writes failed, even when later
// ones succeed.
bool PreferencesTab::WritePerformancePage() {
    QvInfoSettingsRecord& settings = QvInfoManager::GetSettings();
    bool stored = true;
    auto write = [&stored] {
        // The copy is taken before the save, so it holds the file as it was before this change.
        CopyQvInfoXmlAside();
        if (!SaveDoBackupLineToDisk()) stored = false;
    };
    if (IsChecked(kBattery) != settings.backupOnBattery) {
        settings.backupOnBattery = IsChecked(kBattery);
        write();
    }
    if (IsChecked(kAutoThrottle) != settings.netAutoThrottle) {
        settings.netAutoThrottle = IsChecked(kAutoThrottle);
        write();
    }
    const int throttle = Slider(kSlider)->value() * 10;
    // Compares with the clamped value because that is what the slider could show; a stored number
    // outside the range does not count as a change by itself.
    if (throttle != prefrules::ClampThrottle(settings.netThrottle)) {
        settings.netThrottle = throttle;
        write();
        if (throttle == 100) {
            EnableControl(kThreadList, true);
        } else {
            // Must come before the thread count is read below: lowering the throttle resets the
            // list, and the reset choice is then the one stored.
            Select(kThreadList, 0);
        }
    }
    int choice = SelectedThreads();
    if (choice < 0 || choice > 200) QvLogPrintf("ERROR: out of range _C_thread numBackupThreadsTmp=%d", choice);
    // The stored count is brought into range in memory first, so the comparison below is with a
    // valid number.
    settings.numBackupThreads = prefrules::ClampThreads(settings.numBackupThreads);
    if (choice != settings.numBackupThreads) {
        // More than 10 threads need the extra upload executables, so the installation is checked
        // before such a number is accepted.
        if (choice > 10) {
            int count = 0;
            QvString text;
            if (QvUiUtil::SanityCheckInstallationAndFolders(&count, &text)) {
                QvLogPrintf("User trying to set numBackupThreads=%d, which is greater than 10, and the extra "
                            "qvupl_thread executables are correctly present!",
                            choice);
            } else {
                QvLogPrintf("User trying to set numBackupThreads=%d, which is greater than 10, but the some of "
                            "qvupl_thread or executables are NOT present.",
                            choice);
                // Without those executables the count stored is 1, not the number picked: a choice
                // of 20 is written as 1.
                choice = 1;
            }
        }
        settings.numBackupThreads = choice;
        write();
    }
    dialog_->Invalidate();
    return stored;
}
