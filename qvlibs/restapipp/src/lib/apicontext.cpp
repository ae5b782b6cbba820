#include "lib/apicontext.h"

#include <curl/curl.h>

#include <chrono>
#include <thread>

#include "config/configmanager.h"
#include "qvfs.h"
#include "restore_processor/restoreprocessorerror.h"
#include "restore_processor/restoreprocessormaps.h"
#include "utils/logutils.h"
#include "utils/traceutils.h"

namespace restapipp {

namespace {

constexpr auto kInitializedPollStep = std::chrono::milliseconds(10);

std::mutex g_instanceMutex;
std::atomic<ApiContext*> g_instance{nullptr};

// Destroys the instance at process exit. A program that did not shut the
// library down gets its threads stopped here, but its session stays open:
// no call is sent from a destructor of the process's exit.
struct InstanceHolder {
    ~InstanceHolder() {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        delete g_instance.exchange(nullptr);
    }
};

}  // namespace

std::atomic<bool> ApiContext::initializationStarted{false};
std::atomic<bool> ApiContext::initialized{false};
std::atomic<bool> ApiContext::retryExclusionsAdded{false};

ApiContext& ApiContext::GetInstance(bool deferInitialization) {
    if (ApiContext* existing = g_instance.load()) {
        return *existing;
    }
    ApiContext* created = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        if (ApiContext* existing = g_instance.load()) {
            return *existing;
        }
        // The host file system the log writers close their files through
        // must outlive the holder, which closes them at process exit:
        // statics made first are destroyed last.
        QvFileSystem::Current();
        // So must the restore registry, which the worker thread drives
        // until the holder stops it.
        RestoreProcessorMaps::OutliveTheLibrary();
        // And so must the settings, which the worker reads until then.
        ConfigManager::GetInstance();
        // The transfer library sets up its TLS library here, on the caller's
        // thread and before the holder exists, so that the TLS library's own
        // clean-up at exit runs after the holder has stopped the threads that
        // use it. Set up later by a worker, it was torn down under that
        // worker's feet, and what it kept for the worker was never freed. A
        // failure shows when the transfer driver starts without its handle.
        static const CURLcode transferLibrary = curl_global_init(CURL_GLOBAL_ALL);
        (void)transferLibrary;
        static InstanceHolder holder;
        created = new ApiContext();
        g_instance = created;
        // The threads find the instance published when they start.
        created->asyncProcessor.worker.StartThread("AsyncProcessor");
    }
    if (!deferInitialization) {
        created->Initialize();
    }
    return *created;
}

ApiContext* ApiContext::FindInstance() {
    return g_instance.load();
}

void ApiContext::WaitUntilInitialized() {
    GetInstance(false);
    while (!initialized.load()) {
        std::this_thread::sleep_for(kInitializedPollStep);
    }
}

void ApiContext::Initialize() {
    if (initialized.load()) {
        return;
    }
    std::lock_guard<std::mutex> lock(initMutex);
    if (initializationStarted.exchange(true)) {
        return;
    }
    LogWriter& log = LogUtils::GetInstance().GetLogWriter(0, kSeverityError);
    if (!log.IsNull()) {
        log.LogProcessStartOrExit(true);
    }
    TraceUtils& traces = TraceUtils::GetInstance();
    callStats.SetEnabled(traces.IsApiTraced(-1) && (traces.GetElements() & kTraceStats) != 0);
    if (!multiTransfer.started.load()) {
        multiTransfer.Start();
    }
    if (!retryExclusionsAdded.exchange(true)) {
        RestoreProcessorError::SetDefaultNonRetryableCodes();
    }
    RestoreProcessorMaps::GetInstance();
    initialized = true;
}

void ApiContext::Shutdown() {
    Stop(true);
}

void ApiContext::Stop(bool closeSession) {
    std::lock_guard<std::mutex> lock(shutdownMutex_);
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    RestoreProcessorMaps::registryStopping = true;
    if (RestoreProcessorMaps* maps = RestoreProcessorMaps::FindInstance()) {
        if (RestoreProcessorMaps::registryLoaded.load()) {
            maps->PauseAllAndClear();
        }
    }
    if (asyncProcessor.worker.RequestStop()) {
        asyncProcessor.worker.PostMsg(kThreadMsgExit, nullptr);
    }
    // The session is closed while the transfer library is still set up.
    session.Reset(closeSession && RestoreProcessorMaps::activeRestoreCount.load() == 0);
    multiTransfer.Stop();
    asyncProcessor.worker.StopThread();
    if (retryExclusionsAdded.exchange(false)) {
        RestoreProcessorError::ClearNonRetryableCodes();
    }
    folderContainers.Clear();
    fileTableContainers.Clear();
    fileContainers.Clear();
}

ApiContext::~ApiContext() {
    Stop(false);
    TraceUtils::GetInstance().CloseAll();
    LogUtils::GetInstance().CloseAll();
}

void ApiContext::ResetForTesting() {
    ApiContext* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        context = g_instance.load();
    }
    if (context != nullptr) {
        context->Shutdown();
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        g_instance = nullptr;
        delete context;
    }
    RestoreProcessorMaps::ResetForTesting();
    initializationStarted = false;
    initialized = false;
    retryExclusionsAdded = false;
}

}  // namespace restapipp
