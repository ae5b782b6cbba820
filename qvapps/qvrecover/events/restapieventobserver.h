// RestApiEventObserver: hands the REST library's events to the restore
// client's windows. The library calls plain callbacks on its own worker
// threads, where no window may be touched; a window subscribes for an event
// kind with a message of its choice, and the observer copies each event into
// an event object and posts it to the window as the lParam of that message.
// The window handles it on its own thread and gives the object back with
// ReleaseEvent, which keeps it for reuse.
//
// Ownership: an event object belongs to the window from its posting to its
// release; the observer owns it otherwise (pooled, or outstanding: created
// and not yet released). An event whose post fails is taken off the
// outstanding list and destroyed at once, so UnsubscribeAll never frees it a
// second time.
//
// Threads: deliveries run on the library's threads, possibly several at
// once; Subscribe, Unsubscribe, ReleaseEvent and SetTreeKey on the window
// thread. Lock order: subscription lock, then pool lock; the tree key's lock
// is held only while the key is read or written.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace restapipp {
class UpdateEventManager;
struct CallCompletedEvent;
struct RestoreActionEvent;
}  // namespace restapipp

inline constexpr int32_t kEventKindRestoreRetryAttempted = 6;
inline constexpr int32_t kEventKindRetryUnposted = 7;

class EventBase {
public:
    explicit EventBase(int32_t kind) : kind(kind) {}
    virtual ~EventBase() = default;
    virtual void Reset() = 0;
    int32_t kind;
};

// Kinds 1 to 3: a folder tree or a folder's contents were loaded.
class EventR5FolderTreeUpdated : public EventBase {
public:
    explicit EventR5FolderTreeUpdated(int32_t kind) : EventBase(kind) {}
    void Reset() override;
    int32_t value = -1;    // the library's code (the API id)
    uint64_t item = 0;     // the caller's tag
    uint64_t firstNumber = 0;   // the folder's id
    uint64_t secondNumber = 0;  // its parent's id
    std::string key;            // the computer's hguid
};

// Kind 4: a REST call completed.
class EventCallCompleted : public EventBase {
public:
    EventCallCompleted() : EventBase(4) {}
    void Reset() override;
    int32_t call = -1;
    std::string baseUrl, url, requestBody, replyHeaders, replyBody, sixthText;
    uint64_t startTime = 0, endTime = 0;
    int32_t errorClass = 0, errorCode = 0;
    std::string errorDescription, serverErrorCode;  // e.g. "invalid_pek"
    int32_t executionMode = 0;
};

// Kind 5: a restore's action changed.
class EventRestoreActionUpdated : public EventBase {
public:
    EventRestoreActionUpdated() : EventBase(5) {}
    void Reset() override;
    uint64_t restore = 0;
    std::string restoreId, secondText, thirdText, fourthText;
    int32_t action = 0, actionState = 0;
    uint64_t startTime = 0, completionTime = 0;
    int32_t errorClass = 0, errorCode = 0;
    std::string errorDescription, errorParam;
    int32_t restoreState = 0;
};

// Kind 6: a restore retried an action.
class EventRestoreRetryAttempted : public EventBase {
public:
    EventRestoreRetryAttempted() : EventBase(kEventKindRestoreRetryAttempted) {}
    void Reset() override;
    uint64_t restore = 0;
    std::string restoreId, secondText, thirdText, fourthText;
    int32_t action = 0, actionState = 0;
    uint64_t firstNumber = 0, secondNumber = 0, thirdNumber = 0;
    int32_t errorClass = 0, errorCode = 0;
    std::string errorDescription, errorParam;
};

// How the observer reaches windows. The window side implements it (a window
// is an opaque pointer to it); tests give a recording one.
class EventWindowPoster {
public:
    virtual ~EventWindowPoster() = default;
    // Whether the window still exists; when it does, posts the message with
    // the event as lParam and answers whether the post was accepted. Called
    // from the library's threads.
    virtual bool PostIfWindow(void* window, uint32_t message, EventBase* event) = 0;
};

class RestApiEventObserver {
public:
    RestApiEventObserver() = default;
    virtual ~RestApiEventObserver();
    RestApiEventObserver(const RestApiEventObserver&) = delete;
    RestApiEventObserver& operator=(const RestApiEventObserver&) = delete;

    // Where events go and which library they come from (the application
    // sets both once, before the first Subscribe).
    void SetPoster(EventWindowPoster* poster) { poster_ = poster; }
    void SetEventManager(restapipp::UpdateEventManager* manager) { manager_ = manager; }

    // False when the triple is subscribed already. The first subscription of
    // a kind the library publishes (1 to 5) registers the observer's callback.
    bool Subscribe(int32_t kind, void* window, uint32_t message);
    // True when a record was removed; the last one of a kind unregisters.
    bool Unsubscribe(int32_t kind, void* window, uint32_t message);
    // Every receiver calls it once for each event it received.
    void ReleaseEvent(EventBase* event);
    // At shut-down: unregisters everything and frees every pooled and
    // outstanding event.
    void UnsubscribeAll();

    // Tree deliveries for another computer than this hguid are dropped. A
    // delivery running meanwhile on a library thread compares with the old
    // or the new hguid, whole.
    void SetTreeKey(const std::string& hguid);

    // The deliveries (the library's callbacks call them; public for tests).
    void DeliverFolderTree(int32_t kind, int32_t code, void* pointer, uint64_t firstValue, uint64_t secondValue,
                           const char* firstText, const char* secondText);
    void DeliverCallCompleted(const restapipp::CallCompletedEvent& event);
    void DeliverRestoreAction(const restapipp::RestoreActionEvent& event);

    // Counts for tests.
    size_t OutstandingCount();
    size_t PooledCount(int32_t kind);
    size_t SubscriptionCount();

private:
    struct Subscription {
        int32_t kind;
        void* window;
        uint32_t message;
    };
    template <typename Fill>
    void Deliver(int32_t kind, Fill fill);
    bool IsTreeKey(const char* hguid);
    EventBase* Acquire(int32_t kind);
    void DestroyUnposted(EventBase* event);
    void Register(int32_t kind);
    void Unregister(int32_t kind);

    EventWindowPoster* poster_ = nullptr;
    restapipp::UpdateEventManager* manager_ = nullptr;
    std::mutex treeKeyMutex_;  // guards treeKey_ alone; taken with no other lock held
    std::string treeKey_;
    // Taken before the manager's lock by (un)subscribing, never by a
    // delivery, which comes with the manager's lock held and then takes
    // subscriptionMutex_: the two roads never wait for each other.
    std::mutex registrationMutex_;
    std::recursive_mutex subscriptionMutex_;
    std::recursive_mutex poolMutex_;
    std::map<int32_t, std::deque<std::unique_ptr<EventBase>>> pool_;
    std::vector<std::unique_ptr<EventBase>> outstanding_;
    std::vector<Subscription> subscriptions_;
};
