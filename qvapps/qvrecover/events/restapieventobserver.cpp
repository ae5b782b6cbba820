/*
 * Passes events from the update manager on to windows as posted messages. The manager calls a free
 * callback, which finds the observer through the user value; the matching Deliver method then
 * fills one event object per subscribed window and posts it. The window hands the object back
 * through ReleaseEvent, which resets it and pools it for reuse. Many windows can share a kind, but
 * the manager is subscribed only for the first and unsubscribed after the last. Locks nest in one
 * order: registrationMutex_ before subscriptionMutex_, and subscriptionMutex_ before poolMutex_.
 */
#include "events/restapieventobserver.h"

#include <algorithm>

#include "lib/updateeventmanager.h"

namespace {

std::string Text(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// The user value is the observer's address, as set in Register, so the observer must outlive its
// manager subscriptions.
RestApiEventObserver* ObserverOf(uint64_t userValue) {
    return reinterpret_cast<RestApiEventObserver*>(static_cast<uintptr_t>(userValue));
}

void FolderTreeCallback(int32_t kind, int32_t code, void* pointer, uint64_t firstValue, uint64_t secondValue,
                        const char* firstText, const char* secondText, uint64_t userValue) {
    ObserverOf(userValue)->DeliverFolderTree(kind, code, pointer, firstValue, secondValue, firstText, secondText);
}

void CallCompletedCallback(int32_t /*kind*/, const restapipp::CallCompletedEvent& event, uint64_t userValue) {
    ObserverOf(userValue)->DeliverCallCompleted(event);
}

void RestoreActionCallback(int32_t /*kind*/, const restapipp::RestoreActionEvent& event, uint64_t userValue) {
    ObserverOf(userValue)->DeliverRestoreAction(event);
}

}  // namespace

// Kinds 1 to 3 share this type, so the fields are cleared one by one and kind is left alone;
// ReleaseEvent reads it after the reset to choose the pool queue.
void EventR5FolderTreeUpdated::Reset() {
    value = -1;
    item = firstNumber = secondNumber = 0;
    key.clear();
}

void EventCallCompleted::Reset() {
    *this = EventCallCompleted();
}

void EventRestoreActionUpdated::Reset() {
    *this = EventRestoreActionUpdated();
}

void EventRestoreRetryAttempted::Reset() {
    *this = EventRestoreRetryAttempted();
}

// The manager holds this object's address, so its subscriptions have to end before the members are
// destroyed.
RestApiEventObserver::~RestApiEventObserver() { UnsubscribeAll(); }

void RestApiEventObserver::Register(int32_t kind) {
    // Without a manager, Subscribe still records the window, but no callback is set up. The same
    // holds for kinds outside 1 to 5.
    if (manager_ == nullptr) return;
    const uint64_t self = reinterpret_cast<uintptr_t>(this);
    if (kind >= 1 && kind <= 3) manager_->Subscribe(kind, &FolderTreeCallback, self);
    if (kind == 4) manager_->Subscribe(kind, &CallCompletedCallback, self);
    if (kind == 5) manager_->Subscribe(kind, &RestoreActionCallback, self);
}

void RestApiEventObserver::Unregister(int32_t kind) {
    if (manager_ == nullptr) return;
    if (kind >= 1 && kind <= 3) manager_->Unsubscribe(kind, &FolderTreeCallback);
    if (kind == 4) manager_->Unsubscribe(kind, &CallCompletedCallback);
    if (kind == 5) manager_->Unsubscribe(kind, &RestoreActionCallback);
}

bool RestApiEventObserver::Subscribe(int32_t kind, void* window, uint32_t message) {
    // Held for the whole call, so that finding out whether this is the kind's first subscription
    // and acting on it cannot interleave with another Subscribe or Unsubscribe.
    std::lock_guard<std::mutex> registration(registrationMutex_);
    bool kindSubscribed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(subscriptionMutex_);
        for (const Subscription& s : subscriptions_) {
            if (s.kind == kind && s.window == window && s.message == message) return false;
            if (s.kind == kind) kindSubscribed = true;
        }
    }
    // The manager is called with subscriptionMutex_ released, because a delivery on another thread
    // needs that lock. An event arriving before the push_back below finds no entry for this window
    // and is not posted to it.
    if (!kindSubscribed) Register(kind);
    std::lock_guard<std::recursive_mutex> lock(subscriptionMutex_);
    subscriptions_.push_back({kind, window, message});
    return true;
}

bool RestApiEventObserver::Unsubscribe(int32_t kind, void* window, uint32_t message) {
    std::lock_guard<std::mutex> registration(registrationMutex_);
    bool kindLeft = false;
    {
        std::lock_guard<std::recursive_mutex> lock(subscriptionMutex_);
        const auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(), [&](const Subscription& s) {
            return s.kind == kind && s.window == window && s.message == message;
        });
        if (found == subscriptions_.end()) return false;
        subscriptions_.erase(found);
        // Other windows may still want this kind, so the manager callback goes only with the last
        // entry.
        kindLeft = std::any_of(subscriptions_.begin(), subscriptions_.end(),
                               [kind](const Subscription& s) { return s.kind == kind; });
    }
    if (!kindLeft) Unregister(kind);
    return true;
}

EventBase* RestApiEventObserver::Acquire(int32_t kind) {
    std::lock_guard<std::recursive_mutex> lock(poolMutex_);
    auto queue = pool_.find(kind);
    // A reused event leaves the pool as a raw pointer and is not put in outstanding_; only newly
    // made events are listed there until their first return.
    if (queue != pool_.end() && !queue->second.empty()) {
        // A pooled event goes to the window unowned until it comes back.
        EventBase* event = queue->second.back().release();
        queue->second.pop_back();
        return event;
    }
    std::unique_ptr<EventBase> event;
    if (kind >= 1 && kind <= 3) event = std::make_unique<EventR5FolderTreeUpdated>(kind);
    if (kind == 4) event = std::make_unique<EventCallCompleted>();
    if (kind == 5) event = std::make_unique<EventRestoreActionUpdated>();
    if (kind == kEventKindRestoreRetryAttempted) event = std::make_unique<EventRestoreRetryAttempted>();
    if (!event) return nullptr;
    outstanding_.push_back(std::move(event));
    return outstanding_.back().get();
}

// Takes back an event that no window received. It is destroyed, not pooled, and where it came from
// decides how: a new one is still owned by outstanding_, so a plain delete would free it twice.
void RestApiEventObserver::DestroyUnposted(EventBase* event) {
    std::lock_guard<std::recursive_mutex> lock(poolMutex_);
    const auto found = std::find_if(outstanding_.begin(), outstanding_.end(),
                                    [event](const std::unique_ptr<EventBase>& e) { return e.get() == event; });
    if (found != outstanding_.end()) {
        outstanding_.erase(found);  // unlinked and destroyed in one step
        return;
    }
    delete event;  // came from the pool: nobody else holds it
}

// Called once for each event a window received. A second call for the same pointer would no longer
// find it in outstanding_ and would create a second owner.
void RestApiEventObserver::ReleaseEvent(EventBase* event) {
    if (event == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(poolMutex_);
    // Clearing before pooling matters because Acquire hands events out without resetting them.
    event->Reset();
    std::unique_ptr<EventBase> owned;
    const auto found = std::find_if(outstanding_.begin(), outstanding_.end(),
                                    [event](const std::unique_ptr<EventBase>& e) { return e.get() == event; });
    if (found != outstanding_.end()) {
        owned = std::move(*found);
        outstanding_.erase(found);
    } else {
        // Not listed means it was reused from the pool, so ownership is taken up again from the
        // raw pointer.
        owned.reset(event);
    }
    pool_[event->kind].push_back(std::move(owned));
}

template <typename Fill>
void RestApiEventObserver::Deliver(int32_t kind, Fill fill) {
    // Held through the whole loop, so the list cannot be changed by another thread while it is
    // walked. Acquire and DestroyUnposted take poolMutex_ inside it.
    std::lock_guard<std::recursive_mutex> lock(subscriptionMutex_);
    for (const Subscription& s : subscriptions_) {
        if (s.kind != kind) continue;
        // Each subscription gets its own object, since every receiver returns its event
        // separately.
        EventBase* event = Acquire(kind);
        if (event == nullptr) continue;
        // Filling comes before posting: once posted, the event belongs to the window, which may
        // read and release it at once on another thread.
        fill(event);
        if (poster_ == nullptr || !poster_->PostIfWindow(s.window, s.message, event)) DestroyUnposted(event);
    }
}

void RestApiEventObserver::SetTreeKey(const std::string& hguid) {
    std::lock_guard<std::mutex> lock(treeKeyMutex_);
    treeKey_ = hguid;
}

bool RestApiEventObserver::IsTreeKey(const char* hguid) {
    std::lock_guard<std::mutex> lock(treeKeyMutex_);
    // Comparing with a null pointer is not allowed here; DeliverFolderTree tests for null first.
    return treeKey_ == hguid;
}

void RestApiEventObserver::DeliverFolderTree(int32_t kind, int32_t code, void* pointer, uint64_t firstValue,
                                             uint64_t secondValue, const char* firstText,
                                             const char* /*secondText*/) {
    if (kind < 1 || kind > 3) return;
    // An event with a key reaches the windows only when it equals the key from SetTreeKey; one
    // with a null or empty key passes whatever tree is set.
    if (firstText != nullptr && *firstText != '\0' && !IsTreeKey(firstText)) return;
    Deliver(kind, [&](EventBase* base) {
        // The downcast holds because Acquire makes this type for kinds 1 to 3, and the check above
        // lets no other kind through.
        auto* event = static_cast<EventR5FolderTreeUpdated*>(base);
        event->value = code;
        event->item = reinterpret_cast<uintptr_t>(pointer);
        event->firstNumber = firstValue;
        event->secondNumber = secondValue;
        event->key = Text(firstText);
    });
}

void RestApiEventObserver::DeliverCallCompleted(const restapipp::CallCompletedEvent& source) {
    Deliver(4, [&](EventBase* base) {
        auto* event = static_cast<EventCallCompleted*>(base);
        event->call = source.apiId;
        // Text copies each string and turns null into an empty one, so the event does not lean on
        // the callback's pointers when the window reads it later.
        event->baseUrl = Text(source.baseUrl);
        event->url = Text(source.url);
        event->requestBody = Text(source.requestBody);
        event->replyHeaders = Text(source.replyHeaderLines);
        event->replyBody = Text(source.replyBody);
        event->startTime = source.startTime;
        event->endTime = source.endTime;
        event->errorClass = source.errorKind;
        event->errorCode = source.errorCode;
        event->errorDescription = Text(source.errorDescription);
        event->serverErrorCode = Text(source.errorParam);
        event->executionMode = source.executionMode;
    });
}

void RestApiEventObserver::DeliverRestoreAction(const restapipp::RestoreActionEvent& source) {
    Deliver(5, [&](EventBase* base) {
        auto* event = static_cast<EventRestoreActionUpdated*>(base);
        event->restore = source.processorId;
        event->restoreId = Text(source.restoreId);
        event->action = source.action;
        event->actionState = source.actionState;
        event->startTime = source.startTime;
        event->completionTime = source.completionTime;
        event->errorClass = source.errorKind;
        event->errorCode = source.errorCode;
        event->errorDescription = Text(source.errorDescription);
        event->errorParam = Text(source.errorParam);
        event->restoreState = source.restoreState;
    });
}

void RestApiEventObserver::UnsubscribeAll() {
    {
        std::lock_guard<std::mutex> registration(registrationMutex_);
        bool any = false;
        {
            std::lock_guard<std::recursive_mutex> lock(subscriptionMutex_);
            any = !subscriptions_.empty();
            // Emptying the list before unregistering means a callback that still arrives finds no
            // window to post to.
            subscriptions_.clear();
        }
        if (any) {
            // Unregister ignores the kinds it has no callback for, so the range may be wider than
            // 1 to 5.
            for (int32_t kind = 1; kind <= 7; ++kind) Unregister(kind);
        }
    }
    // The other two locks are released by now. Clearing destroys the pooled events and those still
    // listed as outstanding.
    std::lock_guard<std::recursive_mutex> lock(poolMutex_);
    pool_.clear();
    outstanding_.clear();
}

size_t RestApiEventObserver::OutstandingCount() {
    std::lock_guard<std::recursive_mutex> lock(poolMutex_);
    // Counts new events that have not come back yet; reused ones on their way to a window are not
    // included.
    return outstanding_.size();
}

size_t RestApiEventObserver::PooledCount(int32_t kind) {
    std::lock_guard<std::recursive_mutex> lock(poolMutex_);
    const auto found = pool_.find(kind);
    return found == pool_.end() ? 0 : found->second.size();
}

size_t RestApiEventObserver::SubscriptionCount() {
    std::lock_guard<std::recursive_mutex> lock(subscriptionMutex_);
    return subscriptions_.size();
}
