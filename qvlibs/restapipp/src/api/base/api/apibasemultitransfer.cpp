/*
 * Drives many libcurl transfers from one worker thread. QueueRequest puts a call in queuedCalls
 * and wakes the worker, AddQueuedRequests moves it into transfers while there is room, and
 * ProcessRequests performs the transfers and completes those that finish. ReleaseCall is the
 * common end of a call: it either wakes the waiting caller or deletes the call. Start has to make
 * the multi handle before calls are accepted, and Stop releases whatever is still queued or
 * registered.
 */
#include "api/base/api/apibasemultitransfer.h"

#include <curl/curl.h>

#include <string>
#include <utility>
#include <vector>

#include "api/base/api/apibase.h"
#include "lib/apicontext.h"
#include "utils/logutils.h"
#include "utils/traceutils.h"

namespace restapipp {

namespace {

constexpr int kWaitMillis = 1000;
constexpr char kThreadName[] = "ApiBaseMultiTransfer";

CURLM* Multi(void* handle) {
    return static_cast<CURLM*>(handle);
}

}  // namespace

ApiBaseMultiTransfer::ApiBaseMultiTransfer() : WorkerThread(1, 1000) {}

ApiBaseMultiTransfer::~ApiBaseMultiTransfer() {
    // Ends the thread while the containers and overrides it uses still exist; after an earlier
    // Stop this does nothing.
    Stop();
}

bool ApiBaseMultiTransfer::Start() {
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    // Only the first call does the work. Later ones just report whether the handle exists, so a
    // failed first attempt is not repeated and a Start after Stop returns false.
    if (started.exchange(true)) {
        return multiHandle != nullptr;
    }
    if (multiHandle == nullptr) {
        curl_global_init(CURL_GLOBAL_ALL);
        multiHandle = curl_multi_init();
    }
    if (multiHandle == nullptr) {
        WriteLogRecord(0, kSeverityError, "the multi-transfer driver has no multi handle");
        return false;
    }
    StartThread(kThreadName);
    return true;
}

void ApiBaseMultiTransfer::ReleaseCall(ApiBase* call, int32_t code, bool completeFirst) {
    // completeFirst is true for calls whose NetworkApiCallCompleted has not run yet; the code it
    // returns replaces the one passed in. The call must not be touched after this method, as it is
    // deleted or back with its waiter.
    if (completeFirst) {
        code = call->NetworkApiCallCompleted(code);
    }
    if (!call->releaseWhenDone.load()) {
        call->MarkTransferDone(code);
    } else {
        delete call;
    }
}

void ApiBaseMultiTransfer::QueueRequest(ApiBase* call) {
    bool refused = false;
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex);
        // Checked under the same lock that Stop takes to empty the queue. A call is therefore
        // either queued in time for Stop to release it, or sees stopped_ set and is refused here.
        refused = stopped_.load() || IsStopRequested() || multiHandle == nullptr;
        if (!refused) {
            queuedCalls.push_back(call);
        }
    }
    if (refused) {
        WriteLogRecord(call->logWriterIndex, kSeverityError,
                       "the multi-transfer driver does not run: the call is not sent");
        ReleaseCall(call, CURLE_FAILED_INIT, true);
        return;
    }
    // The message gets an idle worker going; the wakeup below ends a curl_multi_poll that is
    // already waiting.
    PostMsg(kThreadMsgWork, nullptr);
    if (multiHandle != nullptr) {
        curl_multi_wakeup(Multi(multiHandle));
    }
}

int32_t ApiBaseMultiTransfer::AddRequest(ApiBase* call) {
    // AddQueuedRequests calls this with the lock already held, which works because the mutex is
    // recursive.
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    void* handle = call->EasyHandle();
    if (transfers.count(handle) != 0) {
        return CURLM_ADDED_ALREADY;
    }
    // Registered only once libcurl took the handle: a refused one would
    // never complete and would hold a place for ever.
    const CURLMcode added = curl_multi_add_handle(Multi(multiHandle), static_cast<CURL*>(handle));
    if (added != CURLM_OK) {
        return added;
    }
    transfers.emplace(handle, call);
    const int32_t registered = static_cast<int32_t>(transfers.size());
    int32_t peak = peakTransfers_.load();
    // Raises the peak without ever lowering it: a failed exchange reloads peak, and the loop ends
    // once the stored value is at least registered. With a peak of 3 and 4 registered, 4 is
    // stored.
    while (registered > peak && !peakTransfers_.compare_exchange_weak(peak, registered)) {
    }
    return CURLM_OK;
}

int32_t ApiBaseMultiTransfer::RemoveRequest(void* easyHandle, int32_t completionCode) {
    if (easyHandle == nullptr) {
        return CURLM_BAD_EASY_HANDLE;
    }
    ApiBase* call = nullptr;
    int32_t result = CURLM_OK;
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex);
        const auto found = transfers.find(easyHandle);
        if (found == transfers.end()) {
            return CURLM_BAD_EASY_HANDLE;
        }
        // The handle leaves the multi handle before its call is released, since the release may
        // delete the call.
        result = curl_multi_remove_handle(Multi(multiHandle), static_cast<CURL*>(easyHandle));
        call = found->second;
        transfers.erase(found);
    }
    // Runs outside the lock and passes false because the code given is already the outcome of the
    // completion; completing again would report the call twice.
    ReleaseCall(call, completionCode, false);
    return result;
}

bool ApiBaseMultiTransfer::AddQueuedRequests() {
    std::vector<std::pair<ApiBase*, int32_t>> refused;
    bool taken = false;
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex);
        // With 8 of 10 places in use, two accepted calls fill the rest and the others stay queued.
        // A refused call does not grow transfers, so the loop moves on to the next one.
        while (!queuedCalls.empty() && static_cast<int32_t>(transfers.size()) < maxTransfers) {
            ApiBase* call = queuedCalls.front();
            queuedCalls.pop_front();
            const int32_t added = AddRequest(call);
            if (added != CURLM_OK) {
                refused.emplace_back(call, added);
            }
            // Set for refused calls too, so the caller makes another round and finds calls that
            // their completions may have queued.
            taken = true;
        }
    }
    // A call libcurl would not take ends here with the error, outside the
    // lock: its completion may queue further calls.
    for (const auto& [call, added] : refused) {
        WriteLogRecord(call->logWriterIndex, kSeverityError,
                       "the multi-transfer driver could not start the call: " +
                           std::string(curl_multi_strerror(static_cast<CURLMcode>(added))));
        ReleaseCall(call, CURLE_FAILED_INIT, true);
    }
    return taken;
}

int32_t ApiBaseMultiTransfer::ProcessRequests() {
    WriteLogRecord(0, kSeverityDebug, "entered");
    ApiContext::WaitUntilInitialized();
    CURLM* multi = Multi(multiHandle);
    int32_t code = CURLM_OK;
    if (multi == nullptr) {
        return code;
    }
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, static_cast<long>(maxTransfers));
    for (;;) {
        int running = 0;
        code = curl_multi_perform(multi, &running);
        bool taken = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                // Handle and result are copied out first, because libcurl's message does not
                // outlive the removal of the handle in RemoveRequest.
                CURL* handle = message->easy_handle;
                const int32_t result = static_cast<int32_t>(message->data.result);
                void* privateData = nullptr;
                curl_easy_getinfo(handle, CURLINFO_PRIVATE, &privateData);
                auto* call = static_cast<ApiBase*>(privateData);
                int32_t completed = result;
                if (call != nullptr) {
                    call->CollectReplyHeaders();
                    // Completed while still registered and without the queue lock; the code it
                    // returns is what a waiting caller receives.
                    completed = call->NetworkApiCallCompleted(result);
                }
                RemoveRequest(handle, completed);
            } else {
                TraceUtils::GetInstance().WriteTrace(
                    0, "E: CURLMsg (" + std::to_string(static_cast<int>(message->msg)) + ")\n");
            }
            // AddQueuedRequests stands first so that it runs for each message; with the operands
            // swapped, a true taken would skip it and leave freed places empty.
            taken = AddQueuedRequests() || taken;
        }
        // Transfers still registered at this point are left for Stop to release.
        if (IsStopRequested()) {
            break;
        }
        // running was counted before the messages were handled, so it misses calls added since;
        // taken keeps the loop going for those.
        if (running == 0 && !taken) {
            // A call queued while the last transfer ended starts now.
            if (!AddQueuedRequests()) {
                break;
            }
            continue;
        }
        // Sleeps until there is socket activity, a wakeup from QueueRequest or Stop, or at most
        // one second.
        curl_multi_poll(multi, nullptr, 0, kWaitMillis, nullptr);
    }
    WriteLogRecord(0, kSeverityDebug, "exited, returned " + std::to_string(code));
    return code;
}

bool ApiBaseMultiTransfer::ProcessIdle(uint32_t /*threadId*/) {
    if (AddQueuedRequests()) {
        ProcessRequests();
    }
    return true;
}

int64_t ApiBaseMultiTransfer::IdleWaitMillis(uint32_t /*threadId*/) {
    return kUntilWork;
}

// The message carries no call; it only signals that queuedCalls may have work.
bool ApiBaseMultiTransfer::ProcessMsg(ThreadMsg* /*message*/) {
    return ProcessIdle(0);
}

size_t ApiBaseMultiTransfer::RegisteredCount() {
    std::lock_guard<std::recursive_mutex> lock(queueMutex);
    return transfers.size();
}

void ApiBaseMultiTransfer::Stop() {
    // The exchange lets one caller through, so an explicit Stop followed by the destructor cleans
    // up once.
    if (stopped_.exchange(true)) {
        return;
    }
    if (RequestStop()) {
        PostMsg(kThreadMsgExit, nullptr);
    }
    if (multiHandle != nullptr) {
        curl_multi_wakeup(Multi(multiHandle));
    }
    // Comes before the handle is cleaned up below, because the worker uses it without the lock in
    // ProcessRequests.
    StopThread();
    // Calls are collected under the lock and released after it, as a completion may call
    // QueueRequest, which now refuses.
    std::vector<ApiBase*> released;
    {
        std::lock_guard<std::recursive_mutex> lock(queueMutex);
        for (const auto& [handle, call] : transfers) {
            // Easy handles have to come off before the multi handle is cleaned up and before their
            // calls are deleted.
            curl_multi_remove_handle(Multi(multiHandle), static_cast<CURL*>(handle));
            released.push_back(call);
        }
        transfers.clear();
        for (ApiBase* call : queuedCalls) {
            released.push_back(call);
        }
        queuedCalls.clear();
    }
    // A waiting caller hears that its call was aborted; a detached call goes
    // without completing (the restores it served are gone already).
    for (ApiBase* call : released) {
        if (!call->releaseWhenDone.load()) {
            ReleaseCall(call, CURLE_ABORTED_BY_CALLBACK, true);
        } else {
            delete call;
        }
    }
    if (multiHandle != nullptr) {
        curl_multi_cleanup(Multi(multiHandle));
        // The null handle makes later QueueRequest and Start calls fail instead of using a closed
        // handle.
        multiHandle = nullptr;
        curl_global_cleanup();
    }
}

}  // namespace restapipp
