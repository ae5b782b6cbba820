/*
 * Runs the observer between a real UpdateEventManager and a poster that writes posts into a list,
 * so the road from a library notification to a window's message is tested without windows. A test
 * subscribes numbered windows, has the manager notify, and reads the posts straight afterwards,
 * since delivery happens inside the notifying call. The test then plays the window's part and
 * gives recorded events back with ReleaseEvent. One test instead calls the delivery from several
 * threads while the tree key changes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "events/restapieventobserver.h"
#include "lib/updateeventmanager.h"

namespace {

// Windows are numbers; a window in `gone` no longer exists, one in
// `refusing` exists but its post fails.
class RecordingPoster : public EventWindowPoster {
public:
    // The event is a bare pointer the test must give back through ReleaseEvent; the record keeps
    // the address afterwards, which lets a test compare it with a later post.
    struct Posted {
        void* window;
        uint32_t message;
        EventBase* event;
    };
    bool PostIfWindow(void* window, uint32_t message, EventBase* event) override {
        // Both sets give the same false, and nothing is recorded, so `posted` holds just the
        // events that a window took over and has to release.
        if (gone.count(window) || refusing.count(window)) return false;
        posted.push_back({window, message, event});
        return true;
    }
    std::set<void*> gone, refusing;
    std::vector<Posted> posted;
};

// Counts posts from any thread; the events stay the observer's
// (UnsubscribeAll frees them).
class LockedCountingPoster : public EventWindowPoster {
public:
    bool PostIfWindow(void* /*window*/, uint32_t /*message*/, EventBase* /*event*/) override {
        // Posts may come from several delivering threads at once, and count_ is a plain number, so
        // the increment and the read both take the lock.
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        return true;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    size_t count_ = 0;
};

// The number itself becomes the pointer's value. The posters here only compare or ignore it, so no
// object needs to stand behind it, and Window(1) equals any other Window(1).
void* Window(int n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(n)); }

class EventObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        observer.SetPoster(&poster);
        observer.SetEventManager(&manager);
    }
    // The apiId arrives as the event's `call` and errorParam as its `serverErrorCode`.
    void CallCompleted(int32_t apiId, const char* errorParam) {
        restapipp::CallCompletedEvent event;
        event.apiId = apiId;
        event.errorParam = errorParam;
        manager.NotifyCallCompleted(event);
    }
    // Members are destroyed in reverse order: the observer goes first, while the manager and the
    // poster it points to still exist. Keep it declared last.
    restapipp::UpdateEventManager manager;
    RecordingPoster poster;
    RestApiEventObserver observer;
};

TEST_F(EventObserverTest, EachSubscriberGetsItsOwnCopy) {
    ASSERT_TRUE(observer.Subscribe(4, Window(1), 0x401));
    ASSERT_TRUE(observer.Subscribe(4, Window(2), 0x40B));
    CallCompleted(9, "invalid_pek");
    ASSERT_EQ(poster.posted.size(), 2u);
    // Each window releases what it received, so one object shared by two windows would be released
    // twice.
    EXPECT_NE(poster.posted[0].event, poster.posted[1].event);
    for (const auto& p : poster.posted) {
        auto* event = static_cast<EventCallCompleted*>(p.event);
        EXPECT_EQ(event->call, 9);
        EXPECT_EQ(event->serverErrorCode, "invalid_pek");
    }
    EXPECT_EQ(poster.posted[1].message, 0x40Bu);
    for (const auto& p : poster.posted) observer.ReleaseEvent(p.event);
}

TEST_F(EventObserverTest, DuplicateSubscriptionIsRefusedAndDeliversOnce) {
    ASSERT_TRUE(observer.Subscribe(4, Window(1), 0x401));
    // The refused call adds no second record, so the notification below gives one post and one
    // event to release.
    EXPECT_FALSE(observer.Subscribe(4, Window(1), 0x401));
    CallCompleted(1, "");
    EXPECT_EQ(poster.posted.size(), 1u);
    observer.ReleaseEvent(poster.posted[0].event);
}

TEST_F(EventObserverTest, LastUnsubscribeStopsTheLibraryCallingBack) {
    ASSERT_TRUE(observer.Subscribe(4, Window(1), 0x401));
    ASSERT_TRUE(observer.Subscribe(4, Window(2), 0x401));
    // Two windows of one kind share a single registration with the manager; it stays at 1 when the
    // first window leaves and falls to 0 with the second.
    EXPECT_EQ(manager.SubscriptionCount(), 1u);
    EXPECT_TRUE(observer.Unsubscribe(4, Window(1), 0x401));
    EXPECT_EQ(manager.SubscriptionCount(), 1u);
    EXPECT_TRUE(observer.Unsubscribe(4, Window(2), 0x401));
    EXPECT_EQ(manager.SubscriptionCount(), 0u);
    EXPECT_FALSE(observer.Unsubscribe(4, Window(2), 0x401));
}

TEST_F(EventObserverTest, TreeEventsForAnotherComputerAreDropped) {
    observer.SetTreeKey("hguid-A");
    ASSERT_TRUE(observer.Subscribe(1, Window(1), 0x401));
    manager.NotifyFolderTreeUpdated(1, 7, nullptr, 11, 12, "hguid-B", "reply");
    EXPECT_TRUE(poster.posted.empty());
    manager.NotifyFolderTreeUpdated(1, 7, nullptr, 11, 12, "hguid-A", "reply");
    manager.NotifyFolderTreeUpdated(1, 8, nullptr, 13, 14, nullptr, nullptr);  // no key: everyone
    // Three notifications, two posts: code 7 for hguid-A and code 8 without a key. The one for
    // hguid-B was dropped.
    ASSERT_EQ(poster.posted.size(), 2u);
    auto* first = static_cast<EventR5FolderTreeUpdated*>(poster.posted[0].event);
    EXPECT_EQ(first->value, 7);
    EXPECT_EQ(first->firstNumber, 11u);
    EXPECT_EQ(first->key, "hguid-A");
    for (const auto& p : poster.posted) observer.ReleaseEvent(p.event);
}

// The window thread changes the computer while the library's threads
// deliver its folders: each delivery sees one whole key, the old or the new
// one (a ThreadSanitizer run shows a key read while it is written).
TEST_F(EventObserverTest, TheComputerChangesWhileTreesArrive) {
    LockedCountingPoster counting;
    observer.SetPoster(&counting);
    // With 30 and 31 characters the keys are too long for the usual in-object buffer of
    // std::string, so their text lies in heap memory.
    const std::string first = "HG0123456789abcdefabcdef-first";
    const std::string second = "HG0123456789abcdefabcdef-second";
    observer.SetTreeKey(first);
    ASSERT_TRUE(observer.Subscribe(1, Window(1), 0x401));
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&] {
            while (!done.load()) {
                // This hguid equals neither key, so the delivery is dropped whichever of them
                // holds at that moment, and the count must stay 0.
                observer.DeliverFolderTree(1, 7, nullptr, 11, 12, "HG-another-computer", nullptr);
                ++delivered;
            }
        });
    }
    // The key changes while deliveries run, however the threads are scheduled.
    for (int i = 0; i < 2000 || delivered.load() < 2000; ++i) observer.SetTreeKey(i % 2 == 0 ? second : first);
    // By now at least 2000 key changes and 2000 deliveries have run. The workers are joined before
    // the count is read, so no delivery is still under way then.
    done = true;
    for (std::thread& worker : workers) worker.join();
    EXPECT_EQ(counting.Count(), 0u);
    // The number of changes depends on scheduling, so either key may be the last one set; it is
    // set again for the matching delivery below.
    observer.SetTreeKey(first);
    observer.DeliverFolderTree(1, 7, nullptr, 11, 12, first.c_str(), nullptr);
    EXPECT_EQ(counting.Count(), 1u);
    observer.UnsubscribeAll();
}

TEST_F(EventObserverTest, ReleasedEventIsReusedReset) {
    ASSERT_TRUE(observer.Subscribe(4, Window(1), 0x401));
    CallCompleted(5, "first");
    EventBase* first = poster.posted[0].event;
    observer.ReleaseEvent(first);
    EXPECT_EQ(observer.OutstandingCount(), 0u);
    EXPECT_EQ(observer.PooledCount(4), 1u);
    // The reset happens at the release, not at the next use: the pooled event already shows the
    // default -1 instead of 5. Reading it is possible because the pool keeps the object alive.
    EXPECT_EQ(static_cast<EventCallCompleted*>(first)->call, -1);
    CallCompleted(6, "");
    ASSERT_EQ(poster.posted.size(), 2u);
    // The same address shows that the pooled object was taken before a new one was made.
    EXPECT_EQ(poster.posted[1].event, first);
    EXPECT_EQ(static_cast<EventCallCompleted*>(first)->serverErrorCode, "");
    observer.ReleaseEvent(first);
}

TEST_F(EventObserverTest, EventWhoseWindowIsGoneOrRefusesIsFreedOnceOnly) {
    // New events (outstanding) and pooled ones both: a failed post must not
    // leave the destroyed event in the outstanding list, which
    // UnsubscribeAll would free a second time.
    ASSERT_TRUE(observer.Subscribe(4, Window(1), 0x401));
    ASSERT_TRUE(observer.Subscribe(4, Window(2), 0x401));
    poster.gone.insert(Window(1));
    poster.refusing.insert(Window(2));
    CallCompleted(1, "");
    EXPECT_TRUE(poster.posted.empty());
    // Neither post succeeded, so both events made for this call are already destroyed.
    EXPECT_EQ(observer.OutstandingCount(), 0u);
    poster.refusing.clear();
    CallCompleted(2, "");
    // Window 1 is still gone, so of the two subscribers just window 2 gets an event.
    ASSERT_EQ(poster.posted.size(), 1u);
    observer.ReleaseEvent(poster.posted[0].event);
    poster.refusing.insert(Window(2));
    CallCompleted(3, "");  // takes the pooled one and fails again
    // A failed post destroys a pooled event too, instead of putting it back, hence 0 and not 1.
    EXPECT_EQ(observer.PooledCount(4), 0u);
    observer.UnsubscribeAll();
    EXPECT_EQ(observer.OutstandingCount(), 0u);
    EXPECT_EQ(manager.SubscriptionCount(), 0u);
}

TEST_F(EventObserverTest, RestoreActionEventsCarryTheirFields) {
    ASSERT_TRUE(observer.Subscribe(5, Window(3), 0x402));
    restapipp::RestoreActionEvent source;
    // The processorId comes out as the event's `restore`; the other three fields keep their names.
    source.processorId = 42;
    source.restoreId = "r-1";
    source.action = 3;
    source.restoreState = 1;
    manager.NotifyRestoreActionUpdated(source);
    ASSERT_EQ(poster.posted.size(), 1u);
    auto* event = static_cast<EventRestoreActionUpdated*>(poster.posted[0].event);
    EXPECT_EQ(event->restore, 42u);
    EXPECT_EQ(event->restoreId, "r-1");
    EXPECT_EQ(event->action, 3);
    EXPECT_EQ(event->restoreState, 1);
    observer.ReleaseEvent(event);
}

TEST_F(EventObserverTest, KindSevenIsNeverPosted) {
    ASSERT_TRUE(observer.Subscribe(kEventKindRetryUnposted, Window(4), 0x401));
    // The observer records the subscription but registers no callback for this kind, so the
    // manager's count stays 0 although Subscribe answered true.
    EXPECT_EQ(manager.SubscriptionCount(), 0u);
    EXPECT_TRUE(observer.Unsubscribe(kEventKindRetryUnposted, Window(4), 0x401));
}

}  // namespace
