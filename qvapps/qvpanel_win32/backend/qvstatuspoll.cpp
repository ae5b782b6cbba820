// The main window's status poll.
#include "qvstatuspoll.h"

#include "state/qvuiutil.h"

namespace {

// Decides on each tick whether to re-read the engine's state and whether the main window has
// something new to draw. The tick number, taken under the lock, selects the work. Texts are
// composed without the lock, then compared with the stored ones and kept under it. The outcome
// goes back through three flags, cleared at the start of a valid call.
constexpr uint64_t kAlwaysRereadTicks = 400;
constexpr uint64_t kShownRereadTicks = 6;

bool SameTexts(const QvMainWindowStatusPoll::StatusTexts& a,
               const QvMainWindowStatusPoll::StatusTexts& b) {
    return a.selectedLabel.Equals(&b.selectedLabel) && a.selectedAmount.Equals(&b.selectedAmount) &&
           a.scheduleLabel.Equals(&b.scheduleLabel) && a.scheduleText.Equals(&b.scheduleText) &&
           a.remainingLabel.Equals(&b.remainingLabel) &&
           a.remainingAmount.Equals(&b.remainingAmount) && a.currentFile.Equals(&b.currentFile);
}

}  // namespace

void QvMainWindowStatusPoll::Tick(bool shown, bool* refresh, bool* changed, bool* transmitting) {
    if (refresh == nullptr || changed == nullptr || transmitting == nullptr) {
        return;
    }
    *refresh = false;
    *changed = false;
    *transmitting = false;
    uint64_t tick = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tick = ++ticks_;
    }
    const bool even = tick % 2 == 0;
    // The transmitting flag is the one left by the last re-read, so a start of transmission is
    // first noticed on a 6th or 400th tick; from then on every even tick re-reads.
    if (tick % kAlwaysRereadTicks == 0 || (shown && tick % kShownRereadTicks == 0) ||
        (shown && even && global_backupIsTransmitting)) {
        // Called for its effect on global_backupIsTransmitting, which is used below; the result is
        // not needed.
        QvUiUtil::BackupIsTransmitting();
        *refresh = true;
    }
    if (!shown || !even) {
        return;
    }

    QvString button;
    QvUiUtil::GetBackupButtonTextKey(&button);
    StatusTexts texts;
    QvString transferLabel;  // not shown by the status lines
    QvUiUtil::ComposeMainDialogStatusTexts(false, &texts.selectedLabel, &texts.selectedAmount,
                                           &texts.scheduleLabel, &texts.scheduleText,
                                           &texts.remainingLabel, &texts.remainingAmount,
                                           &transferLabel, &texts.currentFile);

    std::lock_guard<std::mutex> lock(mutex_);
    if (!button.Equals(&lastButtonText_)) {
        *changed = true;
        lastButtonText_.Set(&button);
    }
    if (SameTexts(texts, lastTexts_)) {
        *transmitting = global_backupIsTransmitting;
        return;
    }
    lastTexts_ = texts;
    *refresh = true;
}

uint64_t QvMainWindowStatusPoll::TickCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ticks_;
}

QvString QvMainWindowStatusPoll::LastButtonText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made before the lock is released.
    return lastButtonText_;
}

QvMainWindowStatusPoll::StatusTexts QvMainWindowStatusPoll::LastStatusTexts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastTexts_;
}

void QvMainWindowStatusPoll::ForgetForTesting() {
    std::lock_guard<std::mutex> lock(mutex_);
    ticks_ = 0;
    lastButtonText_.Clear();
    lastTexts_ = StatusTexts();
}

QvMainWindowStatusPoll& MainWindowStatusPoll() {
    // Built on the first call; C++ makes that initialisation thread-safe.
    static QvMainWindowStatusPoll poll;
    return poll;
}

void PollStatusFilesForMainWindow(bool shown, bool* refresh, bool* changed, bool* transmittingOut) {
    MainWindowStatusPoll().Tick(shown, refresh, changed, transmittingOut);
}
