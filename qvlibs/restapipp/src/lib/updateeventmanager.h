// UpdateEventManager: how the REST library tells the application what
// happened. The application subscribes one callback per event kind; the
// library calls every matching callback, in the order of subscription, on
// the thread that finished the work, while holding the manager's (recursive)
// mutex. Callbacks only hand the event on (the application posts a window
// message) and copy what they need: the texts are valid during the call.
//
// Kinds: 1 a folder's subfolders loaded ("load_tree"), 2 folder tree
// updated (accepted, published by nobody), 3 a folder's files loaded
// ("folders_and_files"), 4 a REST call completed, 5 a restore action
// changed (published by the restore processor, which walks the
// subscriptions itself under the mutex).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace restapipp {

class ApiBase;
class ResponseApiBase;

inline constexpr int32_t kEventRootFoldersLoaded = 1;
inline constexpr int32_t kEventFolderTreeUpdated = 2;
inline constexpr int32_t kEventFolderContentsLoaded = 3;
inline constexpr int32_t kEventCallCompleted = 4;
inline constexpr int32_t kEventRestoreActionUpdated = 5;

// Kinds 1 to 3: the kind, a code, an opaque pointer, two values and two
// texts (the publisher gives their meaning: the API id, the caller's tag,
// the folder's id and parent id, the hguid and the reply text), the user
// value.
using FolderTreeEventCallback = void (*)(int32_t kind, int32_t code, void* pointer,
                                         uint64_t firstValue, uint64_t secondValue,
                                         const char* firstText, const char* secondText,
                                         uint64_t userValue);

// Kind 4: a completed call.
struct CallCompletedEvent {
    int32_t apiId = 0;
    const char* baseUrl = "";
    const char* url = "";
    const char* requestBody = "";
    const char* replyHeaderLines = "";
    const char* replyBody = "";
    uint64_t startTime = 0;  // seconds since 1970
    uint64_t endTime = 0;
    int32_t errorKind = 0;
    int32_t errorCode = 0;
    const char* errorDescription = "";
    const char* errorParam = "";
    int32_t executionMode = 0;
    ApiBase* call = nullptr;
    ResponseApiBase* response = nullptr;
};
using CallCompletedEventCallback = void (*)(int32_t kind, const CallCompletedEvent& event,
                                            uint64_t userValue);

// Kind 5, as the restore processor publishes it.
struct RestoreActionEvent {
    uint64_t processorId = 0;
    const char* restoreId = "";
    int32_t action = 0;
    int32_t actionState = 0;
    uint64_t startTime = 0;  // seconds since 1970
    uint64_t completionTime = 0;
    int32_t errorKind = 0;
    int32_t errorCode = 0;
    const char* errorDescription = "";
    const char* errorParam = "";
    int32_t restoreState = 0;
};
using RestoreActionEventCallback = void (*)(int32_t kind, const RestoreActionEvent& event,
                                            uint64_t userValue);

// A subscription keeps its callback in this one form; the kind tells the
// real type it is called back as.
using AnyEventCallback = void (*)();

class UpdateEventManager {
public:
    struct EventSubscription {
        int32_t kind = 0;
        AnyEventCallback callback = nullptr;
        uint64_t userValue = 0;
    };

    UpdateEventManager() = default;
    virtual ~UpdateEventManager() = default;
    UpdateEventManager(const UpdateEventManager&) = delete;
    UpdateEventManager& operator=(const UpdateEventManager&) = delete;

    // False when the callback is null or this kind and callback are
    // subscribed already.
    bool Subscribe(int32_t kind, FolderTreeEventCallback callback, uint64_t userValue);
    bool Subscribe(int32_t kind, CallCompletedEventCallback callback, uint64_t userValue);
    bool Subscribe(int32_t kind, RestoreActionEventCallback callback, uint64_t userValue);
    // False when this kind and callback are not subscribed.
    template <typename Callback>
    bool Unsubscribe(int32_t kind, Callback callback) {
        return Remove(kind, reinterpret_cast<AnyEventCallback>(callback));
    }

    // Kinds 1 to 3 only; other kinds call nobody.
    void NotifyFolderTreeUpdated(int32_t kind, int32_t code, void* pointer, uint64_t firstValue,
                                 uint64_t secondValue, const char* firstText,
                                 const char* secondText);
    void NotifyCallCompleted(const CallCompletedEvent& event);
    void NotifyRestoreActionUpdated(const RestoreActionEvent& event);

    size_t SubscriptionCount();

private:
    bool Add(int32_t kind, AnyEventCallback callback, uint64_t userValue);
    bool Remove(int32_t kind, AnyEventCallback callback);

    std::recursive_mutex mutex_;
    std::vector<std::unique_ptr<EventSubscription>> subscriptions_;
};

}  // namespace restapipp
