/*
 * Keeps a list of callbacks, each stored with an event kind and a caller's value, and calls the
 * matching ones when an event is published. The Subscribe overloads reduce their callback to one
 * generic pointer type for Add, and the Notify methods cast it back before the call. One recursive
 * mutex guards the list and stays held while callbacks run, so a callback may re-enter the manager
 * on its own thread while other threads wait.
 */
#include "lib/updateeventmanager.h"

namespace restapipp {

bool UpdateEventManager::Add(int32_t kind, AnyEventCallback callback, uint64_t userValue) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (callback == nullptr) {
        return false;
    }
    // The user value takes no part in the comparison: subscribing the same kind and callback again
    // with another value is refused, and the first value stays.
    for (const auto& subscription : subscriptions_) {
        if (subscription->kind == kind && subscription->callback == callback) {
            return false;
        }
    }
    auto subscription = std::make_unique<EventSubscription>();
    subscription->kind = kind;
    subscription->callback = callback;
    subscription->userValue = userValue;
    subscriptions_.push_back(std::move(subscription));
    return true;
}

bool UpdateEventManager::Subscribe(int32_t kind, FolderTreeEventCallback callback,
                                   uint64_t userValue) {
    // Nothing here checks that the kind suits this callback's type, so the caller has to pair
    // them: a Notify method picks the type to call from the kind alone.
    return Add(kind, reinterpret_cast<AnyEventCallback>(callback), userValue);
}

bool UpdateEventManager::Subscribe(int32_t kind, CallCompletedEventCallback callback,
                                   uint64_t userValue) {
    return Add(kind, reinterpret_cast<AnyEventCallback>(callback), userValue);
}

bool UpdateEventManager::Subscribe(int32_t kind, RestoreActionEventCallback callback,
                                   uint64_t userValue) {
    return Add(kind, reinterpret_cast<AnyEventCallback>(callback), userValue);
}

bool UpdateEventManager::Remove(int32_t kind, AnyEventCallback callback) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto it = subscriptions_.begin(); it != subscriptions_.end(); ++it) {
        if ((*it)->kind == kind && (*it)->callback == callback) {
            // Add lets no duplicate in, so the first match is the only one. The erase invalidates
            // the iterator, hence the immediate return.
            subscriptions_.erase(it);
            return true;
        }
    }
    return false;
}

void UpdateEventManager::NotifyFolderTreeUpdated(int32_t kind, int32_t code, void* pointer,
                                                 uint64_t firstValue, uint64_t secondValue,
                                                 const char* firstText, const char* secondText) {
    // Kinds 4 and 5 are called back with other signatures, so they must not reach the cast below.
    if (kind < kEventRootFoldersLoaded || kind > kEventFolderContentsLoaded) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A callback may subscribe or unsubscribe: walk by index over what is
    // there now.
    for (size_t i = 0; i < subscriptions_.size(); ++i) {
        // The copy does not depend on the stored object, which is destroyed when a callback
        // unsubscribes it.
        const EventSubscription subscription = *subscriptions_[i];
        if (subscription.kind == kind && subscription.callback != nullptr) {
            reinterpret_cast<FolderTreeEventCallback>(subscription.callback)(
                kind, code, pointer, firstValue, secondValue, firstText != nullptr ? firstText : "",
                secondText != nullptr ? secondText : "", subscription.userValue);
        }
    }
}

void UpdateEventManager::NotifyCallCompleted(const CallCompletedEvent& event) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The size is read again on each pass, so a subscription that a callback adds during the walk
    // is reached in the same walk.
    for (size_t i = 0; i < subscriptions_.size(); ++i) {
        const EventSubscription subscription = *subscriptions_[i];
        if (subscription.kind == kEventCallCompleted && subscription.callback != nullptr) {
            reinterpret_cast<CallCompletedEventCallback>(subscription.callback)(
                kEventCallCompleted, event, subscription.userValue);
        }
    }
}

void UpdateEventManager::NotifyRestoreActionUpdated(const RestoreActionEvent& event) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (size_t i = 0; i < subscriptions_.size(); ++i) {
        const EventSubscription subscription = *subscriptions_[i];
        if (subscription.kind == kEventRestoreActionUpdated && subscription.callback != nullptr) {
            reinterpret_cast<RestoreActionEventCallback>(subscription.callback)(
                kEventRestoreActionUpdated, event, subscription.userValue);
        }
    }
}

size_t UpdateEventManager::SubscriptionCount() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Counts subscriptions of all kinds: one callback subscribed under two kinds counts twice.
    return subscriptions_.size();
}

}  // namespace restapipp
