/*
 * Runs a background thread that alternates between handling queued messages and periodic ticks,
 * and builds on it a worker that keeps banner and status texts ready for readers. PostMsg and
 * StopThread talk to ThreadProc through the queue, a signal flag and a generation number, which
 * mutex_ guards. Each tick of FileIoWorkerThread refreshes the restore counts, recomposes texts
 * whose inputs may have changed, then polls and notifies the registered window. The composed
 * texts, file times and registrations have their own lock, textMutex_, so that a reader copying
 * texts does not contend with the queue.
 */
#include "qvworkerthread.h"

#include <chrono>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "qvbanner.h"
#include "qvclock.h"
#include "qvrestorestatus.h"
#include "qvstatuspoll.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

namespace {

// Whole seconds, rounded down: 1700000000999 ms gives 1700000000. It reads the replaceable clock,
// so a test can age the heartbeat without waiting.
int64_t NowSeconds() { return qvhost::GetClock()->NowGmtMilliseconds() / 1000; }

// The worker object and generation the calling thread runs for (none on a
// thread that is not a worker's).
thread_local const QvWorkerThread* t_worker = nullptr;
thread_local uint64_t t_generation = 0;

}  // namespace

// ---- QvWorkerThread ----------------------------------------------------------

QvWorkerThread::QvWorkerThread() : heartbeatSeconds_(NowSeconds()) {}

QvWorkerThread::~QvWorkerThread() { StopThread(false); }

// A thread that ended by itself still leaves thread_ set, so StopThread has to come before another
// start. The generation is captured by value: the thread keeps comparing the number it was born
// with.
bool QvWorkerThread::StartThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_) return false;
    const uint64_t generation = generation_.load();
    // Counted before the thread exists, because the thread itself takes the count back as its last
    // act.
    ++running_;
    thread_ = std::make_unique<std::thread>([this, generation] { ThreadProc(generation); });
    return thread_ != nullptr;
}

void QvWorkerThread::StopThread(bool forced) {
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_) return;
        if (forced) {
            // The thread keeps running until its current call returns; from
            // then on it belongs to no generation and ends by itself.
            ++generation_;
            // Zero means no heartbeat to judge, so a successor is not taken for stalled before its
            // first tick.
            heartbeatSeconds_ = 0;
            thread_->detach();
            thread_.reset();
            queue_.clear();
            signalled_ = false;
            // Wakes an abandoned thread that is merely waiting, so that it sees the new generation
            // now and not after its period.
            event_.notify_all();
            return;
        }
        // The thread is moved out so that the join below runs without mutex_; the thread needs
        // that mutex to fetch the stop message, and joining under it would deadlock.
        thread = std::move(thread_);
        // The stop goes to the back of the queue, so messages posted earlier are still handled
        // first.
        queue_.push_back(std::make_unique<QvThreadMsg>(kQvThreadMsgStop, nullptr));
        signalled_ = true;
        event_.notify_all();
    }
    if (thread->joinable()) thread->join();
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
}

void QvWorkerThread::PostMsg(int kind, std::unique_ptr<QvWorkerThreadUserData> userData) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::make_unique<QvThreadMsg>(kind, std::move(userData)));
    signalled_ = true;
    event_.notify_all();
}

bool QvWorkerThread::PopMsg(std::unique_ptr<QvThreadMsg>* message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return false;
    *message = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

// The generation test and the pop share one lock, the same one a forced stop holds while it
// changes the generation. An abandoned thread therefore cannot take a message posted for its
// successor.
bool QvWorkerThread::PopFor(uint64_t generation, std::unique_ptr<QvThreadMsg>* message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Current(generation) || queue_.empty()) return false;
    *message = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

// Strictly older than the limit: with a limit of 600 and a heartbeat at 1000, the answer is false
// at 1600 and true at 1601. The constructor sets the heartbeat too, so an object never started
// also comes to count as stalled.
bool QvWorkerThread::IsStalled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return heartbeatSeconds_ != 0 && static_cast<double>(NowSeconds() - heartbeatSeconds_) > stallLimitSeconds_;
}

bool QvWorkerThread::HasThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_ != nullptr;
}

bool QvWorkerThread::Abandoned() const { return t_worker == this && !Current(t_generation); }

void QvWorkerThread::ThreadProc(uint64_t generation) {
    t_worker = this;
    t_generation = generation;
    for (;;) {
        bool woken;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The predicate is tested before waiting, so messages posted before the thread started
            // are picked up at once. The result is false only for a time-out, which leads to a
            // tick.
            woken = event_.wait_for(lock, std::chrono::milliseconds(periodMs_),
                                    [&] { return signalled_ || !Current(generation); });
            if (!Current(generation)) break;
            // Cleared before the queue is drained: a message posted meanwhile sets it again,
            // costing at worst one wake-up with an empty queue, never a lost message.
            if (woken) signalled_ = false;
        }
        if (woken) {
            std::unique_ptr<QvThreadMsg> message;
            bool stop = false;
            while (!stop && PopFor(generation, &message)) {
                if (message->kind == kQvThreadMsgStop) {
                    stop = true;
                } else {
                    ProcessMsg(*message);
                }
                message.reset();
            }
            if (stop || !Current(generation)) break;
            // Handling messages neither ticks nor sets the heartbeat, and the next wait starts a
            // full period again, so steady posting postpones OnIdle.
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!Current(generation)) break;
            // Set before the tick, so its age includes the time spent inside OnIdle. The check
            // above keeps an abandoned thread from overwriting its successor's value.
            heartbeatSeconds_ = NowSeconds();
        }
        if (!OnIdle() || !Current(generation)) break;
    }
    // The last access to the object; WaitForAbandonedThreads watches this count to learn that the
    // thread is done with it.
    --running_;
}

// AbandonedThreadsRunning locks mutex_, so the caller must not hold it. The steady clock keeps the
// limit real when the replaceable clock stands still.
bool QvWorkerThread::WaitForAbandonedThreads(int64_t milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (AbandonedThreadsRunning() > 0) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// ---- FileIoWorkerThread ------------------------------------------------------

bool WatchedFile::HasChanged(std::recursive_mutex& textMutex) {
    // The file is queried before the lock is taken, so readers of the texts do not wait for the
    // disk. Times are compared for inequality, so a file replaced by an older one counts as
    // changed too.
    QvFileInfo info;
    const bool exists = QvFile::GetInfoAboutFileOrDir(path.c_str(), &info);
    std::lock_guard<std::recursive_mutex> lock(textMutex);
    if (exists && info.tModifiedTimeMillis != modifiedMillis) {
        modifiedMillis = info.tModifiedTimeMillis;
        return true;
    }
    if (!exists && modifiedMillis != 0) {
        modifiedMillis = 0;
        return true;
    }
    return false;
}

FileIoWorkerThread::FileIoWorkerThread() {
    SetPeriodMilliseconds(kPeriodMs);
    SetStallLimitSeconds(kStallLimitSeconds);
    for (int key = 0; key < 3; ++key) {
        registrations_[key] = std::make_unique<FileIoWorkerThreadUserData>(key, nullptr, 0);
    }
}

FileIoWorkerThread::~FileIoWorkerThread() {
    {
        std::lock_guard<std::recursive_mutex> lock(textMutex_);
        for (auto& registration : registrations_) registration.reset();
    }
    StopThread(false);
    // A thread abandoned as stalled still runs this object's code until its
    // tick returns: give it a bounded moment.
    WaitForAbandonedThreads(2000);
}

// Called with textMutex_ held, before the first tick composes anything: a file written after its
// time is noted here shows up as a change on a later tick.
void FileIoWorkerThread::InitFileWatches() {
    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    const std::string folder = dataDir.GetCStr();
    overview_.path = folder + "overviewstatus.xml";
    totals_.path = folder + "qvreports\\qvstat_totalbackup.xml";
    remaining_.path = folder + "qvreports\\qvstat_remainingbackup.xml";
    settings_.path = folder + "qvinfo.xml";
    for (WatchedFile* watch : {&overview_, &totals_, &remaining_, &settings_}) {
        QvFileInfo info;
        watch->modifiedMillis = QvFile::GetInfoAboutFileOrDir(watch->path.c_str(), &info) ? info.tModifiedTimeMillis : 0;
    }
}

void FileIoWorkerThread::ForgetForTesting() {
    std::lock_guard<std::recursive_mutex> lock(textMutex_);
    initialised_ = false;
    banner_.clear();
    secondBanner_.clear();
    bannerIcon_ = 0;
    for (std::string& text : texts_) text.clear();
    lastLanguage_ = lastScheduleType_ = -1;
    for (int key = 0; key < 3; ++key) {
        registrations_[key] = std::make_unique<FileIoWorkerThreadUserData>(key, nullptr, 0);
    }
}

bool FileIoWorkerThread::IsInitialised() {
    std::lock_guard<std::recursive_mutex> lock(textMutex_);
    return initialised_;
}

// Copies the window and message into the existing registration, since the message keeps its user
// data. Missing data, data of another type or a key outside 0 to 2 is ignored.
bool FileIoWorkerThread::ProcessMsg(QvThreadMsg& message) {
    auto* data = dynamic_cast<FileIoWorkerThreadUserData*>(message.userData.get());
    if (data == nullptr || data->key < 0 || data->key > 2) return true;
    std::lock_guard<std::recursive_mutex> lock(textMutex_);
    registrations_[data->key]->window = data->window;
    registrations_[data->key]->message = data->message;
    return true;
}

bool FileIoWorkerThread::OnIdle() {
    bool forced = false;
    {
        std::lock_guard<std::recursive_mutex> lock(textMutex_);
        if (!initialised_) {
            InitFileWatches();
            initialised_ = true;
            forced = true;
        }
    }
    const int language = QvSystem::GetUiLocaleIndex();
    int schedule = QvInfoManager::GetBackupScheduleCode();
    // Codes 0 and 1 count as the same schedule here, so a switch between them does not force a
    // refresh.
    if (schedule == 1) schedule = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(textMutex_);
        if (language != lastLanguage_ || schedule != lastScheduleType_) forced = true;
        lastLanguage_ = language;
        lastScheduleType_ = schedule;
    }
    RestoreStatus::Instance().Refresh();
    // The banner goes first because its result is an input to the status texts' refresh.
    const bool bannerChanged = RefreshBannerText(forced);
    const bool textsChanged = RefreshStatusTexts(forced, bannerChanged);
    // A thread abandoned as stalled while it read the files ends here: the
    // thread that took its place polls and notifies.
    if (Abandoned()) return false;

    // The poll runs on every tick: the main window's timer counts its ticks.
    // The window hears of a tick only when something it shows changed, so an
    // idle panel does not repaint.
    QvNotifiedWindow* window = nullptr;
    uint32_t message = 0;
    {
        // The registration is copied under the lock and the window called after it, so the
        // window's code never runs with this lock taken here.
        std::lock_guard<std::recursive_mutex> lock(textMutex_);
        if (registrations_[0]) {
            window = registrations_[0]->window;
            message = registrations_[0]->message;
        }
    }
    const bool shown = window != nullptr && window->IsShownNotMinimised();
    bool refresh = false, changed = false, transmitting = false;
    PollStatusFilesForMainWindow(shown, &refresh, &changed, &transmitting);
    const bool notify = bannerChanged || textsChanged || refresh || changed || transmitting;
    if (window != nullptr && notify) window->PostNotice(message, 0, 1);
    return true;
}

bool FileIoWorkerThread::RefreshBannerText(bool forced) {
    if (!forced && !overview_.HasChanged(textMutex_)) return false;
    QvUiUtil::BackupIsTransmitting();
    int32_t icon = 0;
    QvString text, second;
    QvFormatAllBannerTextAndIcon(&icon, &text, &second);
    // Keeps the icon within 0 to 2: -1 becomes 0 and 5 becomes 2.
    const int clamped = icon < 0 ? 0 : icon > 2 ? 2 : icon;
    std::lock_guard<std::recursive_mutex> lock(textMutex_);
    const bool differs = banner_ != text.GetCStr() || secondBanner_ != second.GetCStr() || bannerIcon_ != clamped;
    banner_ = text.GetCStr();
    secondBanner_ = second.GetCStr();
    bannerIcon_ = clamped;
    return forced || differs;
}

bool FileIoWorkerThread::RefreshStatusTexts(bool forced, bool bannerChanged) {
    if (!forced) {
        bool changed = false;
        for (WatchedFile* watch : {&totals_, &remaining_, &settings_}) {
            if (watch->HasChanged(textMutex_)) {
                changed = true;
                // Stopping at the first change leaves the later files' stored times alone, so a
                // change in one of them is still reported on a following tick.
                break;
            }
        }
        if (!changed && bannerChanged) return false;
    }
    QvString texts[kStatusTextCount];
    QvUiUtil::ComposeMainDialogStatusTexts(&texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &texts[5],
                                           &texts[6], &texts[7]);
    // A quiet tick composes the texts again; it counts as a change only when
    // one of them reads differently.
    std::lock_guard<std::recursive_mutex> lock(textMutex_);
    bool differs = false;
    for (int i = 0; i < kStatusTextCount; ++i) {
        // Only the comparison is skipped once a difference is found; the assignment below still
        // runs for all the texts.
        differs = differs || texts_[i] != texts[i].GetCStr();
        texts_[i] = texts[i].GetCStr();
    }
    return forced || differs;
}

// The first tick runs on the caller's own thread, file reads included, and without textMutex_ held
// by this method.
void FileIoWorkerThread::GetStatusTexts(std::string texts[kStatusTextCount]) {
    if (!IsInitialised()) OnIdle();
    std::lock_guard<std::recursive_mutex> lock(textMutex_);
    for (int i = 0; i < kStatusTextCount; ++i) texts[i] = texts_[i];
}

void FileIoWorkerThread::GetBanner(std::string* text, std::string* second, int* icon) {
    if (!IsInitialised()) OnIdle();
    std::lock_guard<std::recursive_mutex> lock(textMutex_);
    *text = banner_;
    *second = secondBanner_;
    *icon = bannerIcon_;
}

// Built on the first call, which the language makes thread-safe, and destroyed at program exit,
// where the destructor stops the thread.
FileIoWorkerThread& GetFileIoWorker() {
    static FileIoWorkerThread worker;
    return worker;
}
