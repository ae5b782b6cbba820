/*
 * Shows the restores held by the process's restore maps as a list of panels, and lets a person
 * pause, resume, cancel or clear them. The page builds its panels anew when it becomes active, and
 * a panel then polls its restore on a 250 ms timer and writes what it finds into its controls. A
 * panel only borrows its restore, so the page detaches it before the restore is deleted. A cancel
 * goes from the panel to the page as a message and on to one process-wide thread, while the page
 * holds a modal prompt open for a limited time.
 */
#include "progresspage.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QThread>
#include <algorithm>
#include <deque>
#include <functional>
#include <chrono>

#include "app/restorepages_rules.h"
#include "app/selectfiles_rules.h"
#include "controls/qvmessagebox.h"
#include "controls/qvpopupmenu.h"
#include "lib/apicontext.h"
#include "logviewer.h"
#include "pagehelpers.h"
#include "qvrecoverwindows.h"
#include "recovercontrols.h"
#include "recoverlists.h"
#include "restore_processor/restoreprocessormaps.h"
#include "restore_processor/restoreprocessorprogressinfo.h"
#include "texts/uilanguage.h"
#include "utils/stringutils.h"
#include "wizardprompts.h"

namespace {

// Panel controls beyond those named in the header.
constexpr int kIdDestLabel = 1066, kIdDestValue = 1067;
constexpr int kIdSelectedLabel = 1068, kIdSelectedValue = 1069;
constexpr int kIdRemainingLabel = 1070, kIdRemainingValue = 1071;
constexpr int kIdCurrentLabel = 1072, kIdCurrentValue = 1073;
constexpr int kIdEstimate = 1076;
constexpr int kIdArrow = 1144;
constexpr int kIdAccountLabel = 1079, kIdAccountValue = 1080;
constexpr int kIdComputerLabel = 1081, kIdComputerValue = 1082;
constexpr int kIdSpeedLabel = 1083, kIdSpeedValue = 1084;
constexpr int kIdTagLabel = 1085, kIdTagValue = 1086;
// The commands of the panel's context menu. They come back through OnCommand like a button's id,
// so they must differ from the panel's control ids.
constexpr int kCmdDeleteSelected = 32799;
constexpr int kCmdDeleteAllCompleted = 32800;
// Labels start at the margin and values at kValueLeft, so a label has at most 190 - 12 - 6 = 172
// pixels before it would touch its value.
constexpr int kPanelMargin = 12;
constexpr int kValueLeft = 190;

// The one cancel thread of the process, its busy flag and the deletions it
// has still to do, in the order they were asked for (all under the mutex).
// The thread clears the flag, under the mutex, as the last thing it does.
struct PendingDeletion {
    // The state picks the map the restore is deleted from. It is copied when the deletion is asked
    // for, so the thread needs no pointer to the restore.
    int32_t state = 0;
    std::string restoreId;
    // When set, it is called in place of the map's own DeleteRestore; when empty, the thread finds
    // the map by the state.
    std::function<void(int32_t, const std::string&)> deleter;
};
std::mutex g_cancelMutex;
std::thread g_cancelThread;
std::atomic<bool> g_cancelBusy{false};
std::deque<PendingDeletion> g_cancelQueue;

// Joins the cancel thread only when it is no longer busy, so the caller does not wait for a
// deletion. Joining under the mutex cannot deadlock, because a thread that has cleared the flag
// does not take the mutex again.
void JoinFinishedCancelThread() {
    std::lock_guard<std::mutex> lock(g_cancelMutex);
    if (!g_cancelBusy.load() && g_cancelThread.joinable()) g_cancelThread.join();
}

restapipp::RestoreProcessorMap* MapOf(int32_t state);

// Hands a deletion to the cancel thread, never waiting for one that runs:
// a running thread takes it after its own, else a new thread starts.
void QueueDeletion(PendingDeletion deletion) {
    // Queue and flag change under the same mutex that the thread holds when it finds the queue
    // empty. A deletion is therefore either seen by the running thread or finds the flag already
    // cleared and starts a new one.
    std::lock_guard<std::mutex> lock(g_cancelMutex);
    g_cancelQueue.push_back(std::move(deletion));
    if (g_cancelBusy.load()) return;
    // A thread that is not busy has let the mutex go for the last time.
    if (g_cancelThread.joinable()) g_cancelThread.join();
    // Set before the thread exists, so that a caller asking right after this sees the deletion as
    // running even if the thread has not been scheduled yet.
    g_cancelBusy = true;
    g_cancelThread = std::thread([] {
        for (;;) {
            PendingDeletion next;
            {
                // The mutex is held just to take the next entry, not during the deletion, so
                // others can queue more or check for a finished thread while a long deletion runs.
                std::lock_guard<std::mutex> guard(g_cancelMutex);
                if (g_cancelQueue.empty()) {
                    g_cancelBusy = false;
                    return;
                }
                next = std::move(g_cancelQueue.front());
                g_cancelQueue.pop_front();
            }
            if (next.deleter) {
                next.deleter(next.state, next.restoreId);
            } else if (restapipp::RestoreProcessorMap* map = MapOf(next.state)) {
                map->DeleteRestore(next.restoreId);
            }
        }
    });
}

// Finds the map for a state: success and failure have their own, and every other state, idle and
// paused ones included, falls to the active map. Gives null when the registry does not exist,
// which callers must check.
restapipp::RestoreProcessorMap* MapOf(int32_t state) {
    restapipp::RestoreProcessorMaps* maps = restapipp::RestoreProcessorMaps::FindInstance();
    if (maps == nullptr) return nullptr;
    if (state == restapipp::kRestoreStateCompletedSuccess) return &maps->success;
    if (state == restapipp::kRestoreStateCompletedFailed) return &maps->failure;
    return &maps->active;
}

// Hours are not wrapped into days and grow past two digits when needed: 3725 seconds give
// "01:02:05" and 360000 give "100:00:00".
std::string ElapsedText(int64_t seconds) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return buffer;
}

// The current time in ticks of 100 nanoseconds, the unit in which this code subtracts the actions'
// start times; 10,000,000 ticks make one second.
int64_t NowTicks() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

QvTemplate PanelTemplate() {
    // The positions and sizes in the rows are placeholders, since LayOut gives the controls their
    // real places. Rows that start hidden are shown by LayOut when the panel's state calls for
    // them, and the buttons start disabled until Refresh has a loaded restore.
    QvTemplate t;
    const QvControlKind label = QvControlKind::kLabel;
    t.rows = {
        {kIdPanelSeparator, label, 0, 0, 1, 1, 0, ""},
        {kIdPanelStatusDetails, label, 0, 0, 1, 1, kStyleHidden, ""},
        {kIdPanelName, label, 0, 0, 1, 1, 0, ""},
        {kIdDestLabel, label, 0, 0, 1, 1, 0, ""},
        {kIdDestValue, label, 0, 0, 1, 1, 0, ""},
        {kIdSelectedLabel, label, 0, 0, 1, 1, 0, ""},
        {kIdSelectedValue, label, 0, 0, 1, 1, 0, ""},
        {kIdRemainingLabel, label, 0, 0, 1, 1, 0, ""},
        {kIdRemainingValue, label, 0, 0, 1, 1, 0, ""},
        {kIdCurrentLabel, label, 0, 0, 1, 1, 0, ""},
        {kIdCurrentValue, label, 0, 0, 1, 1, 0, ""},
        {kIdPanelPause, QvControlKind::kPushButton, 0, 0, 1, 1, kStyleDisabled, "Pause"},
        {IDCANCEL, QvControlKind::kPushButton, 0, 0, 1, 1, kStyleDisabled, "Cancel"},
        {kIdPanelPercent, label, 0, 0, 1, 1, 0, ""},
        {kIdPanelBar, QvControlKind::kProgressBar, 0, 0, 1, 1, 0, ""},
        {kIdEstimate, label, 0, 0, 1, 1, kStyleHidden, ""},
        {kIdArrow, QvControlKind::kPushButton, 0, 0, 1, 1, kStyleNoTabStop, ""},
        {kIdAccountLabel, label, 0, 0, 1, 1, kStyleHidden, ""},
        {kIdAccountValue, label, 0, 0, 1, 1, kStyleHidden, ""},
        {kIdComputerLabel, label, 0, 0, 1, 1, kStyleHidden, ""},
        {kIdComputerValue, label, 0, 0, 1, 1, kStyleHidden, ""},
        {kIdSpeedLabel, label, 0, 0, 1, 1, kStyleHidden, ""},
        {kIdSpeedValue, label, 0, 0, 1, 1, kStyleHidden, ""},
        {kIdTagLabel, label, 0, 0, 1, 1, kStyleHidden, ""},
        {kIdTagValue, label, 0, 0, 1, 1, kStyleHidden, ""},
        {kIdPanelSkipped, label, 0, 0, 1, 1, kStyleHidden, ""},
    };
    return t;
}

// The restore's name: its first action's start time (kept once computed, in
// the stored form), shown in the interface language's date format.
std::string CreatedTimeTextOf(restapipp::RestoreProcessor* restore) {
    // The lock covers both the look at the first action and the filling of the cached text, so two
    // callers cannot write createdTimeText at once.
    std::lock_guard<std::mutex> lock(restore->lock);
    // A restore without a first action counts as started at 0, and that value goes into the text
    // as it is.
    const int64_t start = !restore->actions.empty() && restore->actions.front() ? restore->actions.front()->timeStarted.load() : 0;
    if (restore->createdTimeText.empty()) restore->createdTimeText = CreatedTimeText(start);
    return ShownCreatedTimeText(start, restore->createdTimeText);
}

// A counter's files and bytes in the interface language.
std::string CounterTextOf(restapipp::RestoreProcessorProgressInfo& progress, int32_t index) {
    return ProgressCounterText(progress.GetValue(restapipp::kValueFiles, index),
                               progress.GetValue(restapipp::kValueBytes, index), " / ");
}

}  // namespace

// Reads the atomic flag without the mutex, so it can be asked at any moment, but the answer may be
// out of date as soon as it is returned.
bool RestoreCancelBusy() { return g_cancelBusy.load(); }

// ---------------------------------------------------------------- panel

RestoreProgressSingleRestoreDlg::RestoreProgressSingleRestoreDlg(restapipp::RestoreProcessor* restore,
                                                                 RestoreProgressDlg* page, QWidget* parent)
    : QvDialog(parent), restore_(restore), page_(page) {
    // Makes the dialog an embedded child of the list's viewport instead of a window of its own.
    setWindowFlags(Qt::Widget);
    CreateFromTemplate(PanelTemplate());
    // Lifts the size limits so that the panel can take whatever width the list has and whatever
    // height its layout comes to.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    badge_ = new RoundCornerStatic(this);
    badge_->setObjectName(QString::number(kIdPanelBadge));
    badge_->setAlignment(Qt::AlignCenter);
    badge_->cornerDiameter = 10;
    // Keeps the key by which the badge's text colour is looked up; the fill colour changes with
    // the state in ApplyBadge.
    badge_->textKey = BadgeText;
    // The links are made by hand because they are not in the template. Their object names carry
    // their ids, and their clicks all arrive in OnLink.
    auto link = [this](int id) {
        auto* l = new CHyperlink(this, id);
        l->setObjectName(QString::number(id));
        l->SetFontFace("Segoe UI", 11);
        l->SetClickCallback([this](int linkId, void*) { OnLink(linkId); }, this);
        return l;
    };
    detailsLink_ = link(kIdPanelDetails);
    logsLink_ = link(kIdPanelViewLogs);
    skippedLink_ = link(kIdPanelViewSkipped);
}

RestoreProgressSingleRestoreDlg::~RestoreProgressSingleRestoreDlg() = default;

QSize RestoreProgressSingleRestoreDlg::sizeHint() const {
    // Offers the present width, which the list decides, with the height the last layout came to.
    // The cast is needed because PanelHeight takes the mutex and is not const.
    return QSize(width(), const_cast<RestoreProgressSingleRestoreDlg*>(this)->PanelHeight());
}

int RestoreProgressSingleRestoreDlg::PanelHeight() {
    // The mutex is recursive because locked methods call one another, for example RefreshTexts
    // calls Refresh, which locks again.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return height_;
}

// Reads the restore's live state and not the completed_ member, which holds what the last refresh
// saw. A detached panel counts as not completed.
bool RestoreProgressSingleRestoreDlg::Completed() const {
    const int32_t state = restore_ != nullptr ? restore_->restoreState.load() : 0;
    return state == restapipp::kRestoreStateCompletedSuccess || state == restapipp::kRestoreStateCompletedFailed;
}

bool RestoreProgressSingleRestoreDlg::OnInitDialog() {
    SetControlFont(this, kIdPanelName, PageFont(16, 700));
    // The badge's font must be set before ApplyFixedTexts, which measures the badge's texts with
    // it.
    badge_->setFont(PageFont(12, 700));
    for (int id : {kIdPanelStatusDetails, kIdDestLabel, kIdSelectedLabel, kIdRemainingLabel, kIdCurrentLabel,
                   kIdAccountLabel, kIdComputerLabel, kIdSpeedLabel, kIdTagLabel, kIdDestValue, kIdSelectedValue,
                   kIdRemainingValue, kIdCurrentValue, kIdAccountValue, kIdComputerValue, kIdSpeedValue, kIdTagValue,
                   kIdPanelSkipped, kIdPanelPercent}) {
        SetControlFont(this, id, PageFont(11));
    }
    ApplyFixedTexts();
    // From here on RefreshTexts may write texts; before this it returns at once.
    initialised_ = true;
    if (auto* bar = dynamic_cast<QProgressBar*>(Control(kIdPanelBar))) {
        bar->setRange(0, 100);
        bar->setTextVisible(false);
    }
    if (QWidget* arrow = Control(kIdArrow)) arrow->setFixedSize(16, 16);
    // Gives the badge a first look until the restore's own state is known; the Pause and Cancel
    // buttons stay disabled for the same time.
    ApplyBadge(0);
    SetControlText(kIdPanelPause, GetUiText("btnPause"));
    SetControlText(IDCANCEL, GetUiText("btnCancel"));
    EnableControl(kIdPanelPause, false);
    EnableControl(IDCANCEL, false);
    skippedLink_->hide();
    ShowControl(kIdPanelSkipped, false);
    SetControlText(kIdPanelName, GetUiText("lblLoading"));
    for (int id : {kIdDestValue, kIdSelectedValue, kIdRemainingValue, kIdCurrentValue}) SetControlText(id, "");
    OnThemeChanged();
    // Gives the panel a height at once, so that sizeHint has an answer before the first refresh.
    height_ = LayOut();
    // Message 1 comes back to OnUser, which does the first refresh and starts the polling.
    PostUser(1, 0, 0);
    return false;
}

// Writes the texts that depend on the language alone. Start-up and a change of language both use
// it; the texts that depend on the state are left to Refresh.
void RestoreProgressSingleRestoreDlg::ApplyFixedTexts() {
    SetControlText(kIdDestLabel, GetUiText("restoreDestinationLabel") + ":");
    SetControlText(kIdSelectedLabel, GetUiText("selectedForRestoreRestoreItemLabel"));
    SetControlText(kIdRemainingLabel, GetUiText("lblRemainingFiles"));
    SetControlText(kIdCurrentLabel, GetUiText("currentlyDownloadingRestoreItemLabel"));
    SetControlText(kIdAccountLabel, GetUiText("restoreDetailAccountLabel"));
    SetControlText(kIdComputerLabel, GetUiText("selectComputerLabel"));
    SetControlText(kIdSpeedLabel, GetUiText("restoreDetailTransmitSpeedLabel"));
    SetControlText(kIdTagLabel, GetUiText("restoreDetailRestoreTagLabel"));
    detailsLink_->setText(QString::fromStdString(GetUiText("detailsRestoreItemButtonLabel")));
    logsLink_->setText(QString::fromStdString(GetUiText("restoreDetailViewLogsLabel")));
    skippedLink_->setText(QString::fromStdString(GetUiText("captionViewSkippedFiles")));
    // LayOut places things by the links' heights and right edges, so a link must take the size of
    // its new text first.
    for (CHyperlink* l : {detailsLink_, logsLink_, skippedLink_}) l->adjustSize();
    // The badge is as wide as its widest text plus 24.
    int widest = 0;
    const QFontMetrics metrics(badge_->font());
    for (const char* key : {"lblStatusPaused", "lblStatusActive", "completedRestoreItemLabel", "lblStatusError"}) {
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(GetUiText(key))));
    }
    // Taking the widest of the texts keeps the badge's size the same when the state changes. With
    // a widest text of 60 pixels the badge is 84 wide.
    badge_->setGeometry(kPanelMargin, 10, widest + 24, 22);
}

void RestoreProgressSingleRestoreDlg::RefreshTexts() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!initialised_) return;  // its start writes them
    ApplyFixedTexts();
    // The texts chosen by state are written again on the next refresh.
    badgeKind_ = pauseKind_ = cancelKind_ = remainingMode_ = -1;
    // Makes a warning that is due look new to Refresh, which then writes it again in the new
    // language.
    skippedShown_ = false;
    if (restore_ == nullptr) return;
    // Before the restore is loaded there are no values to translate, and Refresh goes on showing
    // the loading text.
    if (loaded_) FillFixedValues();
    Refresh(true);
}

// Does the first refresh, asked for by OnInitDialog, and starts the timer. The layout is forced so
// that the list learns the panel's height even if nothing else changed.
void RestoreProgressSingleRestoreDlg::OnUser(int n, int64_t /*w*/, int64_t /*l*/) {
    if (n != 1) return;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        Refresh(true);
    }
    SetTimer(kPanelTimerId, 250);
}

void RestoreProgressSingleRestoreDlg::OnTimer(int id) {
    if (id != kPanelTimerId || closing_ || restore_ == nullptr) return;
    // The timer is stopped during the refresh and set again afterwards, so the 250 ms count from
    // the end of one refresh and a slow one does not pile up ticks.
    KillTimer(kPanelTimerId);
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        Refresh(false);
    }
    // A completed restore is no longer polled; later refreshes come from commands, links or a
    // change of language.
    if (!Completed()) SetTimer(kPanelTimerId, 250);
}

// Fills in the values written once per load and again on a change of language, not on every tick:
// name, destination, selected total, account, computer and tag.
void RestoreProgressSingleRestoreDlg::FillFixedValues() {
    SetControlText(kIdPanelName, CreatedTimeTextOf(restore_));
    int32_t kind = 0;
    std::string folder;
    {
        // Type and folder are read under one lock, so they belong to the same configuration; the
        // lock is let go before the controls are written.
        auto lock = restore_->restoreConfig.Lock();
        kind = restore_->restoreConfig.GetDestinationType();
        folder = restore_->restoreConfig.GetDestinationFolder();
    }
    SetControlText(kIdDestValue, DestinationText(kind, folder, UiTexts()));
    SetControlText(kIdSelectedValue, CounterTextOf(restore_->progressInfo, restapipp::kCounterSelected));
    SetControlText(kIdAccountValue, restore_->sessionInfo.email);
    // Stays empty when there is no context or the session does not know the computer.
    std::string computer;
    if (restapipp::ApiContext* context = restapipp::ApiContext::FindInstance()) {
        restapipp::OnlineComputerInfo info;
        if (context->session.FindOnlineComputer(restore_->sessionInfo.hguid, &info)) {
            computer = info.computer.displayName;
        }
    }
    SetControlText(kIdComputerValue, computer);
    SetControlText(kIdTagValue, restore_->GetRestoreId());
}

// Brings the controls up to date with the restore. Most parts keep the kind last shown and are
// rewritten only when it differs; changes that move controls set layoutDirty_, and the layout then
// runs once at the end.
void RestoreProgressSingleRestoreDlg::Refresh(bool forceLayout) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (restore_ == nullptr) return;
    const int32_t state = restore_->restoreState.load();
    if (!loaded_) {
        restapipp::RestoreProcessorMap* map = MapOf(state);
        // The values are not filled in until the restore has left the idle state and the map for
        // its state has finished loading. Until then only the loading text moves, and Cancel stays
        // disabled.
        if (state != restapipp::kRestoreStateIdle && map != nullptr && map->loadDone.load()) {
            loaded_ = true;
            FillFixedValues();
            EnableControl(IDCANCEL, true);
        } else {
            loadingDots_ = NextLoadingDots(loadingDots_);
            SetControlText(kIdPanelName, LoadingText(loadingDots_, UiTexts()));
            return;
        }
    }
    const bool completed = Completed();
    // Completion hides the current-file row, the bar and the speed row, so it needs a new layout.
    if (completed != completed_) {
        completed_ = completed;
        layoutDirty_ = true;
    }
    restapipp::RestoreProcessorProgressInfo& progress = restore_->progressInfo;
    // The remaining row.
    const int32_t action = restore_->currentAction.load();
    std::string elapsed;
    // Only actions 1 to 4 are looked up; for another number, or an action without a record, the
    // elapsed text stays empty.
    if (restapipp::RestoreProcessorAction* record = action >= 1 && action <= 4 ? restore_->Action(action) : nullptr) {
        const int32_t actionState = record->state.load();
        if (actionState != restapipp::kRestoreStateCompletedSuccess &&
            actionState != restapipp::kRestoreStateCompletedFailed && record->timeStarted > 0) {
            // Ticks become whole seconds here: 37,250,000,000 ticks are 3725 seconds, shown as
            // "01:02:05". An action that has ended or not yet started shows no time.
            elapsed = ElapsedText((NowTicks() - record->timeStarted) / 10000000);
        }
    }
    const RemainingRow row = DecideRemainingRow(
        action, progress.files.GetValue(restapipp::kCounterUnavailable),
        [&progress](int32_t index) { return CounterTextOf(progress, index); }, elapsed, UiTexts());
    SetControlText(kIdRemainingValue, row.value);
    // The value is written on every refresh, but the label only when the mode changes, because a
    // label of another width has to be laid out again.
    if (row.mode != remainingMode_) {
        remainingMode_ = row.mode;
        SetControlText(kIdRemainingLabel, row.label);
        layoutDirty_ = true;
    }
    const int32_t pauseStatus = restore_->GetPauseStatus();
    if (!completed) {
        const std::vector<std::string> names = progress.currentlyDownloaded.Names();
        // Several files may be downloading at once; the first name stands for them, and "-" shows
        // when there is none.
        SetControlText(kIdCurrentValue, names.empty() ? "-" : names.front());
        const int32_t percent =
            ProgressPercent(progress.bytes.GetValue(restapipp::kCounterDownloaded), progress.GetCurrentlyDownloadedBytes(),
                            progress.bytes.GetValue(restapipp::kCounterSelected));
        if (percent != lastPercent_) {
            lastPercent_ = percent;
            // The bar stops at 100, its range's end, while the text beside it shows the percentage
            // as computed.
            if (auto* bar = dynamic_cast<QProgressBar*>(Control(kIdPanelBar))) bar->setValue(std::min(percent, 100));
        }
        SetControlText(kIdPanelPercent, std::to_string(percent) + "%");
        // Transmit speed.
        std::string number, unit;
        if (restapipp::RestoreProcessorAction* download = restore_->Action(restapipp::kRestoreActionDownloadFiles)) {
            const int32_t s = download->state.load();
            int64_t ticks = 0;
            if (s != restapipp::kRestoreStateIdle && download->timeStarted > 0) {
                const bool ended = s == restapipp::kRestoreStateCompletedSuccess || s == restapipp::kRestoreStateCompletedFailed;
                // For a download that has ended, the time runs to its completion and not to now,
                // so the speed does not sink while later actions run.
                ticks = (ended ? download->timeCompleted.load() : NowTicks()) - download->timeStarted;
            }
            // The integer division drops the part of a second before the conversion to float:
            // 25,000,000 ticks count as 2 seconds. A download not yet started passes 0.
            progress.GetSpeedText(static_cast<float>(ticks / 10000000), 2, &number, &unit);
        }
        // Pause statuses 1 and 2 both replace the speed with the paused text.
        SetControlText(kIdSpeedValue, pauseStatus == 1 || pauseStatus == 2 ? GetUiText("lblStatusPaused")
                                                                           : DecimalText(number) + " " + unit);
    }
    const int32_t badge = BadgeKind(true, state, pauseStatus);
    if (badge != badgeKind_) ApplyBadge(badge);
    const int32_t pauseKind = PauseButtonKind(completed, pauseStatus);
    if (pauseKind != pauseKind_) {
        pauseKind_ = pauseKind;
        // Indexed by the kind: 0 is Pause disabled, 1 Pause, 2 Resume and 3 the pausing text. A
        // new kind from PauseButtonKind needs an entry here.
        static const char* const kKeys[] = {"btnPause", "btnPause", "btnResume", "btnPausing"};
        SetControlText(kIdPanelPause, GetUiText(kKeys[pauseKind]));
        EnableControl(kIdPanelPause, pauseKind != 0);
    }
    const int32_t cancelKind = CancelButtonKind(completed);
    if (cancelKind != cancelKind_) {
        cancelKind_ = cancelKind;
        // Kind 2 turns Cancel into Clear. The button keeps its id, so CancelOrClear has to ask the
        // state which of the two it is.
        SetControlText(IDCANCEL, GetUiText(cancelKind == 2 ? "clearRestoreItemButtonLabel" : "btnCancel"));
        EnableControl(IDCANCEL, true);
    }
    // Files skipped and files the server no longer had alike were not
    // restored: the warning counts both and links to their list.
    uint64_t skipped = 0;
    // The count is taken only once the restore has completed, so the warning does not appear
    // halfway with a partial number.
    if (completed) {
        const restapipp::RestoreProcessorProgressInfoFileElementCounter& totals =
            restore_->downloadFileManager.downloadFileList.filesTotals;
        const double value =
            totals.GetValue(restapipp::kCounterSkipped) + totals.GetValue(restapipp::kCounterUnavailable);
        // The counters give floating-point values; a sum of zero or below counts as no skipped
        // files rather than being converted to an unsigned number.
        skipped = value > 0 ? static_cast<uint64_t>(value) : 0;
    }
    // Compares only whether there is a warning, not the number in it, so the text is written when
    // the warning appears and not on each refresh.
    if ((skipped != 0) != skippedShown_) ApplySkippedWarning(skipped);
    // OnLink only changes the wish; it takes effect here, after the loading check. A click during
    // loading is thus kept and applied once the restore has loaded.
    if (detailsWanted_ != detailsShown_) {
        detailsShown_ = detailsWanted_;
        // A triangle pointing down when the details are open, and to the right when they are
        // closed.
        SetControlText(kIdArrow, detailsShown_ ? "\u25BE" : "\u25B8");
        layoutDirty_ = true;
    }
    if (layoutDirty_ || forceLayout) {
        height_ = LayOut();
        // The panel's parent is the list's viewport and the viewport's parent is the list, hence
        // the two steps up.
        if (auto* list = dynamic_cast<RestoreProgressListCtrl*>(parentWidget() ? parentWidget()->parentWidget() : nullptr)) {
            // Queued, so the list moves its panels after this refresh has returned and let the
            // mutex go, not in the middle of it. Having the list as context drops the call if the
            // list is destroyed first.
            QMetaObject::invokeMethod(list, [list] { list->Relayout(); }, Qt::QueuedConnection);
        }
    }
}

void RestoreProgressSingleRestoreDlg::ApplyBadge(int32_t kind) {
    // A kind outside the tables below leaves the badge as it is.
    if (kind < 0 || kind > 4) return;
    badgeKind_ = kind;
    // Kinds 0 and 1 look the same, both paused; 2 is active, 3 completed and 4 an error. This
    // table and the one of fills must stay in the same order.
    static const char* const kTexts[] = {"lblStatusPaused", "lblStatusPaused", "lblStatusActive",
                                         "completedRestoreItemLabel", "lblStatusError"};
    static const int kFills[] = {Neutral, Neutral, Accent, Success, Alert};
    badge_->setText(QString::fromStdString(GetUiText(kTexts[kind])));
    badge_->fillKey = kFills[kind];
    badge_->cornerDiameter = 10;
    badge_->update();
    if (kind == 4 && restore_ != nullptr) {
        // The error shown under the badge is that of the last completed action; without one the
        // line's text is left unchanged.
        if (restapipp::RestoreProcessorAction* last = restore_->GetLastCompletedAction()) {
            SetControlText(kIdPanelStatusDetails, last->Error().ToString());
        }
    }
    // The error line adds 20 pixels above the name, so only its coming or going calls for a new
    // layout.
    if ((kind == 4) != statusDetailsShown_) {
        statusDetailsShown_ = kind == 4;
        layoutDirty_ = true;
    }
}

// Records whether the warning is due and writes its text. Showing it is LayOut's part, because it
// appears only while the details are open.
void RestoreProgressSingleRestoreDlg::ApplySkippedWarning(uint64_t count) {
    skippedShown_ = count != 0;
    if (skippedShown_) SetControlText(kIdPanelSkipped, SkippedFilesWarning(count, UiTexts()));
    layoutDirty_ = true;
}

int RestoreProgressSingleRestoreDlg::Place(QWidget* control, int y) {
    if (control == nullptr) return y;
    control->move(control->x(), y);
    return y + control->height();
}

// Places a label and its value on one line, shows both and returns the y below them, so that calls
// can be chained. If either control is missing nothing is placed and y comes back unchanged,
// leaving no gap.
int RestoreProgressSingleRestoreDlg::PlaceRow(int labelId, int valueId, int y) {
    QWidget* label = Control(labelId);
    QWidget* value = Control(valueId);
    if (label == nullptr || value == nullptr) return y;
    const int labelWidth = std::min(kValueLeft - kPanelMargin - 6,
                                    label->fontMetrics().horizontalAdvance(label->property("text").toString()) + 2);
    label->setGeometry(kPanelMargin, y, std::max(labelWidth, 1), 20);
    // Leaves 130 pixels free on the right, which keeps long values clear of the Pause and Cancel
    // buttons that start 112 pixels from the edge.
    value->setGeometry(kValueLeft, y, std::max(1, width() - kValueLeft - 130), 20);
    label->show();
    value->show();
    return y + 20;
}

// Places the controls from top to bottom, each step starting where the last one ended, and returns
// the height the panel needs. The height depends on the rows shown and the links' heights, not on
// the width.
int RestoreProgressSingleRestoreDlg::LayOut() {
    layoutDirty_ = false;
    const int w = width();
    if (QWidget* separator = Control(kIdPanelSeparator)) separator->setGeometry(0, 0, w, 1);
    // Qt's bottom() is the last row inside the rectangle, hence the + 1. The badge at 10 with
    // height 22 ends at 31, so the next control may start at 32.
    int y = badge_->geometry().bottom() + 1;
    QWidget* details = Control(kIdPanelStatusDetails);
    if (statusDetailsShown_ && details != nullptr) {
        details->setGeometry(kPanelMargin, y + 2, std::max(1, w - 2 * kPanelMargin - 120), 18);
        details->show();
        y = details->geometry().bottom() + 1;
    } else if (details != nullptr) {
        details->hide();
    }
    if (QWidget* name = Control(kIdPanelName)) name->setGeometry(kPanelMargin, y, std::max(1, w - 150), 28);
    // Without an error line the name takes 32 to 60, so b is 60, the destination row ends at 80,
    // and the selected and remaining rows end at 120.
    const int b = y + 28;
    const int c = PlaceRow(kIdDestLabel, kIdDestValue, b);
    if (QWidget* pause = Control(kIdPanelPause)) pause->setGeometry(w - 112, b, 100, 26);
    if (QWidget* cancel = Control(IDCANCEL)) cancel->setGeometry(w - 112, b + 30, 100, 26);
    // The inner call runs first, so the selected row stands above the remaining row.
    int d = PlaceRow(kIdRemainingLabel, kIdRemainingValue, PlaceRow(kIdSelectedLabel, kIdSelectedValue, c));
    if (!completed_) {
        d = PlaceRow(kIdCurrentLabel, kIdCurrentValue, d);
    } else {
        ShowControl(kIdCurrentLabel, false);
        ShowControl(kIdCurrentValue, false);
    }
    QWidget* percent = Control(kIdPanelPercent);
    QWidget* bar = Control(kIdPanelBar);
    if (!completed_ && percent != nullptr && bar != nullptr) {
        percent->setGeometry(kPanelMargin, d + 1, 60, 18);
        bar->setGeometry(kPanelMargin, d + 20, std::max(1, w - 2 * kPanelMargin - 120), 12);
        percent->show();
        bar->show();
        // The bar starts at d + 20 and is 12 high, so it ends at d + 32: with the current-file row
        // ending at 140, the links start from 172.
        d = d + 32;
    } else if (percent != nullptr && bar != nullptr) {
        percent->hide();
        bar->hide();
    }
    ShowControl(kIdEstimate, false);
    QWidget* arrow = Control(kIdArrow);
    detailsLink_->move(kPanelMargin + 20, d + 2);
    const int g = detailsLink_->geometry().bottom() + 1;
    // Centres the 16 pixel arrow on the link's height: for a link 20 high it stands at d + 5.
    if (arrow != nullptr) arrow->move(kPanelMargin, d + 2 + (detailsLink_->height() - 16) / 2 + 1);
    const int detailIds[4][2] = {{kIdAccountLabel, kIdAccountValue}, {kIdComputerLabel, kIdComputerValue},
                                 {kIdSpeedLabel, kIdSpeedValue}, {kIdTagLabel, kIdTagValue}};
    if (detailsShown_) {
        int e = g;
        for (const auto& pair : detailIds) {
            // A completed restore has no speed to show; skipping the row without moving e closes
            // the gap.
            if (pair[0] == kIdSpeedLabel && completed_) {
                ShowControl(pair[0], false);
                ShowControl(pair[1], false);
                continue;
            }
            e = PlaceRow(pair[0], pair[1], e);
        }
        QWidget* warning = Control(kIdPanelSkipped);
        if (skippedShown_ && warning != nullptr) {
            warning->setGeometry(kPanelMargin, e + 2, std::max(1, w - 2 * kPanelMargin), 18);
            warning->show();
            e = e + 20;
            skippedLink_->show();
        } else {
            if (warning != nullptr) warning->hide();
            skippedLink_->hide();
        }
        logsLink_->move(kPanelMargin, e + 2);
        logsLink_->show();
        // Stands just to the right of the logs link, so that link must have been moved first.
        skippedLink_->move(logsLink_->geometry().right() + 5, e + 2);
        return logsLink_->geometry().bottom() + 1 + 2;
    }
    // With the details closed, everything below the details link has to be hidden, as an earlier
    // layout may have shown it.
    for (const auto& pair : detailIds) {
        ShowControl(pair[0], false);
        ShowControl(pair[1], false);
    }
    ShowControl(kIdPanelSkipped, false);
    logsLink_->hide();
    skippedLink_->hide();
    return g + 2;
}

void RestoreProgressSingleRestoreDlg::resizeEvent(QResizeEvent* event) {
    QvDialog::resizeEvent(event);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The returned height can be ignored, because a new width does not change it.
    LayOut();
}

void RestoreProgressSingleRestoreDlg::OnCommand(int id, int code) {
    if (restore_ == nullptr) return;
    if (id == kIdPanelPause) {
        if (!Completed()) {
            const int32_t status = restore_->GetPauseStatus();
            // Pause is toggled only for an active restore; for another state the click does
            // nothing but refresh the panel.
            if (restore_->restoreState.load() == restapipp::kRestoreStateActive) {
                // A choice made by hand replaces a pause made for the program's exit, so that mark
                // is cleared before the restore is saved.
                restore_->pausedForExit = false;
                // Asks for a pause when there is none; for any other status, a pause still being
                // reached included, it takes the request back.
                restore_->pause = status == restapipp::kPauseNone;
                restore_->SaveRestoreInfo();
            }
        }
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Shows the new button text at once instead of at the next tick.
        Refresh(false);
        return;
    }
    if (id == IDCANCEL || id == kCmdDeleteSelected) {
        CancelOrClear();
        return;
    }
    if (id == kIdArrow) {
        OnLink(kIdPanelDetails);
        return;
    }
    if (id == kCmdDeleteAllCompleted) {
        // Clearing touches many panels, possibly this one too, so it is left to the page, which
        // keeps the list of them.
        if (page_ != nullptr) page_->PostUser(5, 0, 0);
        return;
    }
    (void)code;
}

// Cuts the panel off from its restore, which the map owns and may delete afterwards. With restore_
// null, the timer, commands, links and refreshes return without doing anything, so this must come
// before the deletion.
void RestoreProgressSingleRestoreDlg::Detach() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    closing_ = true;
    KillTimer(kPanelTimerId);
    restore_ = nullptr;
}

void RestoreProgressSingleRestoreDlg::CancelOrClear() {
    const bool completed = Completed();
    const int answer = QvMessageBox::Show(this, GetUiText("restoreAppWindowTitle"),
                                          GetUiText(completed ? "warnClearRestore" : "warnCancelRestore"),
                                          MB_YESNO | MB_ICONQUESTION);
    if (answer == IDNO) return;
    // Keeps the timer from refreshing a panel that is about to go.
    closing_ = true;
    KillTimer(kPanelTimerId);
    // The pointer travels inside a message, so the page looks it up among its panels before using
    // it.
    if (page_ != nullptr) page_->PostUser(4, 0, reinterpret_cast<int64_t>(this));
}

void RestoreProgressSingleRestoreDlg::OnLink(int id) {
    if (restore_ == nullptr) return;
    if (id == kIdPanelViewLogs || id == kIdPanelViewSkipped) {
        // The second argument chooses the view: 0 for the logs, 1 for the skipped files. The
        // panel's mutex is not held while the dialog is open, so the timer's refreshes are not
        // blocked by it.
        ViewLogDlg viewer(restore_, id == kIdPanelViewLogs ? 0 : 1, this);
        viewer.DoModal();
        return;
    }
    if (id == kIdPanelDetails) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        detailsWanted_ = !detailsWanted_;
        Refresh(false);
    }
}

void RestoreProgressSingleRestoreDlg::contextMenuEvent(QContextMenuEvent* event) {
    if (restore_ == nullptr) return;
    // Counts over all restores, since the second menu command acts on the whole page and not just
    // on this panel.
    size_t completedCount = 0;
    if (restapipp::RestoreProcessorMaps* maps = restapipp::RestoreProcessorMaps::FindInstance()) {
        completedCount = maps->success.CountInState(restapipp::kRestoreStateCompletedSuccess, nullptr) +
                         maps->failure.CountInState(restapipp::kRestoreStateCompletedFailed, nullptr);
    }
    QvPopupMenu menu;
    menu.AppendItem(kCmdDeleteSelected, GetUiText("menuDeleteSelectedRestore"), false, Completed());
    menu.AppendItem(kCmdDeleteAllCompleted, GetUiText("menuDeleteAllCompletedRestores"), false, completedCount > 0);
    const int chosen = menu.Track(this, event->pos());
    // 0 means the menu was closed without a choice. A choice takes the same path as a button.
    if (chosen != 0) OnCommand(chosen, kBnClicked);
}

// Sets the colours again from the current theme. It runs at the start as well as on a change, and
// only palettes and colours are touched, so no layout is needed.
void RestoreProgressSingleRestoreDlg::OnThemeChanged() {
    ApplyDialogColours(this);
    badge_->dark = GetDarkModeManager().IsActive();
    for (CHyperlink* l : {detailsLink_, logsLink_, skippedLink_}) {
        l->SetColours(CurrentColour(Link), CurrentColour(LinkHover), CurrentColour(LinkVisited));
    }
    auto colour = [this](int id, int key) {
        if (QWidget* control = Control(id)) {
            QPalette palette = control->palette();
            palette.setColor(QPalette::WindowText, CurrentColour(key));
            control->setPalette(palette);
        }
    };
    for (int id : {kIdDestValue, kIdSelectedValue, kIdRemainingValue, kIdCurrentValue, kIdAccountValue,
                   kIdComputerValue, kIdSpeedValue, kIdTagValue}) {
        colour(id, DetailText);
    }
    colour(kIdPanelPercent, Progress);
    colour(kIdPanelStatusDetails, Alert);
    colour(kIdPanelSkipped, Warning);
    if (QWidget* separator = Control(kIdPanelSeparator)) {
        // The separator is an empty label one pixel high; without filling its background, its
        // Window colour would not be painted.
        separator->setAutoFillBackground(true);
        QPalette palette = separator->palette();
        palette.setColor(QPalette::Window, CurrentColour(DetailText));
        separator->setPalette(palette);
    }
    if (auto* bar = dynamic_cast<QProgressBar*>(Control(kIdPanelBar))) {
        QPalette palette = bar->palette();
        palette.setColor(QPalette::Highlight, CurrentColour(Progress));
        palette.setColor(QPalette::Base, CurrentColour(Background));
        bar->setPalette(palette);
    }
    update();
}

// The line stands at the top of a panel, so the page turns it off for the first one.
void RestoreProgressSingleRestoreDlg::ShowSeparator(bool shown) { ShowControl(kIdPanelSeparator, shown); }

// ---------------------------------------------------------------- page

RestoreProgressDlg::RestoreProgressDlg() : cancelWaitLimitMs(kCancelWaitLimitMs) {}

RestoreProgressDlg::~RestoreProgressDlg() {
    DropPromptAndCursor();
    // A deletion still running ends before the registry it works on can go
    // (the thread is joined outside the mutex, which it takes between its
    // deletions).
    std::thread running;
    {
        std::lock_guard<std::mutex> lock(g_cancelMutex);
        // Taking the thread out under the mutex leaves the global one empty, so no other call can
        // join the same thread. The join below lasts until the queue is empty, as the thread does
        // not end before that.
        running = std::move(g_cancelThread);
    }
    if (running.joinable()) running.join();
}

QvTemplate RestoreProgressDlg::PageTemplate() const {
    QvTemplate t;
    t.rows = {
        {kIdProgressTitle, QvControlKind::kLabel, 0, 0, 10, 10, kStyleCentre, ""},
        {kIdProgressSubtitle, QvControlKind::kLabel, 0, 0, 10, 10, kStyleCentre, ""},
    };
    return t;
}

bool RestoreProgressDlg::OnPageCreated() {
    SetControlFont(this, kIdProgressTitle, PageFont(26));
    SetControlFont(this, kIdProgressSubtitle, PageFont(14));
    list_ = new RestoreProgressListCtrl(this);
    list_->setObjectName(QString::number(kIdProgressList));
    list_->setFrameShape(QFrame::Box);
    list_->show();
    RefreshTexts();
    return true;
}

void RestoreProgressDlg::resizeEvent(QResizeEvent* event) {
    CNewWizPage::resizeEvent(event);
    const int w = width();
    if (QWidget* title = Control(kIdProgressTitle)) title->setGeometry(20, 20, std::max(1, w - 40), 44);
    if (QWidget* subtitle = Control(kIdProgressSubtitle)) subtitle->setGeometry(20, 66, std::max(1, w - 40), 24);
    // Starts at 100 and is 110 shorter than the page, which leaves 10 pixels below it. The null
    // check is for a resize that comes before OnPageCreated has made the list.
    if (list_ != nullptr) list_->setGeometry(20, 100, std::max(1, w - 40), std::max(1, height() - 110));
}

void RestoreProgressDlg::RefreshTexts() {
    SetControlText(kIdProgressTitle, GetUiText("restoreProgressLabel"));
    SetControlText(kIdProgressSubtitle, GetUiText("restoreProgressSubtitleLabel"));
    // The panels hold their own texts, so a change of language has to be passed on to them.
    for (RestoreProgressSingleRestoreDlg* panel : panels_) panel->RefreshTexts();
}

void RestoreProgressDlg::OnSetActive() {
    CNewWizPage::OnSetActive();
    if (parent_ != nullptr) {
        if (auto* master = dynamic_cast<CMasterDlg*>(parent_)) master->UpdateButtons();
        // Comes after UpdateButtons, so that Next ends up disabled whatever that call set.
        parent_->EnableControl(kIdNext, false);
    }
    // The panels are rebuilt on every activation, so restores started or finished since the last
    // visit are in their right place.
    MakePanels();
    RefreshTexts();
    FocusFirstStop();
    // Once more when the frame has set its buttons for the page (it enables
    // Back and hides the button that was pressed after this).
    QMetaObject::invokeMethod(this, [this] { if (active) FocusFirstStop(); }, Qt::QueuedConnection);
}

void RestoreProgressDlg::FocusFirstStop() {
    // The page starts at its first restore's first stop of the Tab key (its
    // Pause or Cancel, else a link); with no restore shown, at the frame's
    // Back ("Prepare Another Restore"). Never at the help link, where the
    // focus lands by itself when the button that had it goes.
    for (RestoreProgressSingleRestoreDlg* panel : panels_) {
        if (panel->isHidden()) continue;
        // Qt's focus chain is a ring through all widgets of the window; the walk ends when it is
        // back at the panel or the chain breaks off.
        for (QWidget* stop = panel->nextInFocusChain(); stop != nullptr && stop != panel;
             stop = stop->nextInFocusChain()) {
            // The ring also passes through the other panels and the frame, so widgets outside this
            // panel are skipped.
            if (!panel->isAncestorOf(stop)) continue;
            if ((stop->focusPolicy() & Qt::TabFocus) == 0 || !stop->isEnabled() || !stop->isVisibleTo(panel)) continue;
            stop->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    if (parent_ != nullptr) {
        if (QWidget* back = parent_->Control(kIdBack); back != nullptr && !back->isHidden() && back->isEnabled())
            back->setFocus(Qt::TabFocusReason);
    }
}

void RestoreProgressDlg::OnPageDestroy() {
    DropPromptAndCursor();
    KillTimer(kCancelWaitTimerId);
}

size_t RestoreProgressDlg::PanelCount() const { return panels_.size(); }

RestoreProgressSingleRestoreDlg* RestoreProgressDlg::Panel(size_t index) const {
    // An index past the end gives null, which lets callers ask for the first panel of an empty
    // page.
    return index < panels_.size() ? panels_[index] : nullptr;
}

void RestoreProgressDlg::MakePanels() {
    if (list_ == nullptr) return;
    for (RestoreProgressSingleRestoreDlg* panel : panels_) {
        // Old panels let go of their restores and timers before the list gets rid of them.
        panel->Detach();
        list_->RemovePanel(panel);
    }
    panels_.clear();
    restapipp::RestoreProcessorMaps* maps = restapipp::RestoreProcessorMaps::FindInstance();
    if (maps == nullptr) return;
    for (restapipp::RestoreProcessorMap* map : {&maps->active, &maps->success, &maps->failure}) {
        // Held while the map is walked, so that no restore is added or removed meanwhile. The
        // panel keeps the bare pointer after the lock is gone, which is why RemovePanel and
        // ClearCompleted detach it before deleting.
        std::lock_guard<std::recursive_mutex> lock(map->mutex);
        for (const auto& [key, restore] : map->restores) {
            if (!restore) continue;
            auto* panel = new RestoreProgressSingleRestoreDlg(restore.get(), this, list_->viewport());
            panel->resize(list_->viewport()->width(), 100);
            panel->Create();
            // Decided before the panel is added: the first one finds panels_ empty and gets no
            // line, the later ones do.
            panel->ShowSeparator(!panels_.empty());
            panels_.push_back(panel);
            list_->AddPanel(panel);
            panel->show();
            panel->OnThemeChanged();
        }
    }
}

void RestoreProgressDlg::HideFirstSeparator() {
    if (RestoreProgressSingleRestoreDlg* first = Panel(0)) first->ShowSeparator(false);
}

// Ends the prompt and the wait cursor if they exist. It may be called repeatedly, since a second
// call finds both pointers empty.
void RestoreProgressDlg::DropPromptAndCursor() {
    if (prompt_ != nullptr) {
        prompt_->EndDialog(1);
        prompt_.reset();
    }
    wait_.reset();
}

void RestoreProgressDlg::GoBackWhenEmpty() {
    // With no restore left there is nothing to show, so the frame gets a message carrying Back's
    // id.
    if (PanelCount() == 0 && parent_ != nullptr) parent_->PostUser(-1, kIdBack, 0);
}

// Message 4 removes the panel whose pointer it carries, 5 clears the completed restores, and 6
// takes down the prompt and the cursor.
void RestoreProgressDlg::OnUser(int n, int64_t /*w*/, int64_t l) {
    if (n == 4) RemovePanel(reinterpret_cast<RestoreProgressSingleRestoreDlg*>(l));
    if (n == 5) ClearCompleted();
    if (n == 6) DropPromptAndCursor();
}

void RestoreProgressDlg::RemovePanel(RestoreProgressSingleRestoreDlg* panel) {
    if (panel == nullptr || list_ == nullptr) return;
    const auto found = std::find(panels_.begin(), panels_.end(), panel);
    // A panel no longer in the list, for instance after a second message for it, is ignored
    // without touching the pointer's target.
    if (found == panels_.end()) return;
    // Must be read before Detach, which sets the panel's pointer to null.
    restapipp::RestoreProcessor* restore = panel->Restore();
    panel->Detach();
    panels_.erase(found);
    list_->RemovePanel(panel);
    HideFirstSeparator();
    if (restore != nullptr) {
        // Id and state are copied before the deletion is queued, because the restore may be gone
        // at any time after that.
        const std::string id = restore->GetRestoreId();
        const int32_t state = restore->restoreState.load();
        // A cancel still running (its prompt timed out) is not waited for:
        // this deletion follows it on the same thread, and the prompt below
        // waits for both at most its limit.
        QueueDeletion(PendingDeletion{state, id, deleteRestore});
        // The waiting time starts anew for each cancel, even if an earlier deletion is still
        // running.
        cancelWaitedMs_ = 0;
        SetTimer(kCancelWaitTimerId, 500);
        if (prompt_ == nullptr) {
            prompt_ = std::make_unique<CancelingRestorePromptDlg>(this, "lblCancelRestore", "lblCancelRestoreMessage", 0);
        }
        if (wait_ == nullptr) wait_ = std::make_unique<CPersistentWaitCursor>();
        QWidget* master = parent_;
        // The frame is disabled while the prompt runs its own event loop, so no other button can
        // change the page meanwhile, and enabled again as soon as DoModal returns.
        if (master != nullptr) master->setEnabled(false);
        if (prompt_ != nullptr) prompt_->DoModal();
        if (master != nullptr) master->setEnabled(true);
    }
    DropPromptAndCursor();
    GoBackWhenEmpty();
}

void RestoreProgressDlg::OnTimer(int id) {
    if (id != kCancelWaitTimerId) return;
    KillTimer(kCancelWaitTimerId);
    // Counts ticks of 500 ms rather than reading a clock, so the tenth tick stands for 5000 ms.
    cancelWaitedMs_ += 500;
    if (g_cancelBusy.load() && WaitMayContinue(0, cancelWaitedMs_, cancelWaitLimitMs)) {
        SetTimer(kCancelWaitTimerId, 500);
        return;
    }
    // Done, or waited long enough: the deletion goes on by itself and the
    // next cancel (or the next tick of this one) joins its thread.
    JoinFinishedCancelThread();
    // Ends the modal loop in RemovePanel, which then takes the prompt down and goes on.
    if (prompt_ != nullptr && prompt_->isVisible()) prompt_->EndDialog(1);
}

void RestoreProgressDlg::ClearCompleted() {
    const int answer = QvMessageBox::Show(this, GetUiText("restoreAppWindowTitle"),
                                          GetUiText("questionDoYouWantToDelAllCompletedRestores"),
                                          MB_YESNO | MB_ICONQUESTION);
    if (answer == IDNO) return;
    // Collects ids and states first, so that the panels have all been detached before any restore
    // is deleted.
    std::vector<std::pair<std::string, int32_t>> cleared;
    // The index moves on only past a panel that stays; after an erase the next panel has slid into
    // the same place.
    for (size_t i = 0; i < PanelCount();) {
        RestoreProgressSingleRestoreDlg* panel = Panel(i);
        restapipp::RestoreProcessor* restore = panel->Restore();
        const int32_t state = restore != nullptr ? restore->restoreState.load() : 0;
        if (state == restapipp::kRestoreStateCompletedSuccess || state == restapipp::kRestoreStateCompletedFailed) {
            cleared.emplace_back(restore->GetRestoreId(), state);
            panel->Detach();
            panels_.erase(panels_.begin() + static_cast<std::ptrdiff_t>(i));
            list_->RemovePanel(panel);
        } else {
            ++i;
        }
    }
    // These deletions run here one after the other, not on the cancel thread, so no prompt or wait
    // timer is needed. The state recorded above picks the map.
    for (const auto& [id, state] : cleared) {
        if (deleteRestore) {
            deleteRestore(state, id);
        } else if (restapipp::RestoreProcessorMap* map = MapOf(state)) {
            map->DeleteRestore(id);
        }
    }
    // The first panel may have been among those removed, so the new first one loses its line.
    HideFirstSeparator();
    DropPromptAndCursor();
    GoBackWhenEmpty();
}
