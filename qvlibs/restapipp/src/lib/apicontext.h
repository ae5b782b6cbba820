// ApiContext: the one process-wide object of the REST library. It owns the
// signed-in session, the call statistics, the asynchronous processor, the
// multi-transfer driver, the update event manager and the three maps of the
// remote file-tree cache; it starts the library's threads, initialises
// libcurl once and stops everything in a fixed order.
//
// Start: the application calls GetInstance(true) once early; the
// asynchronous processor's threads start at once and the first idle pass of
// one of them runs Initialize (configuration, start banner, libcurl, the
// multi-transfer thread, the restore registry). Every other caller passes
// false. Shutdown at exit: the active restores are paused and awaited, both
// kinds of threads stopped and joined, the server session closed unless a
// restore is still active, libcurl cleaned up.
//
// Thread-safety: GetInstance is safe from any thread; Initialize is
// serialised; Shutdown runs on the application's main thread.
#pragma once

#include <atomic>
#include <mutex>

#include "api/base/api/apibasemultitransfer.h"
#include "api/base/api/apicallstats.h"
#include "api/r5/response/r5treecontainers.h"
#include "lib/backendsession.h"
#include "lib/updateeventmanager.h"
#include "lib/workerthread.h"

namespace restapipp {

class ApiContext {
public:
    // The instance, made (threads started) by the first call; with
    // deferInitialization false the first call also runs Initialize before
    // it returns. Only the first call's argument matters.
    static ApiContext& GetInstance(bool deferInitialization);
    // The instance when it exists, else null (never makes it).
    static ApiContext* FindInstance();
    // GetInstance(false), then waits in 10 ms steps until Initialize ended.
    static void WaitUntilInitialized();
    static bool IsInitialized() { return initialized.load(); }

    // The library's one-time start; later calls do nothing.
    void Initialize();
    // Stops the library (see above); safe to call twice. Programs call it
    // before they exit: only this closes the server session.
    void Shutdown();

    // For tests: shuts the instance down and destroys it, together with the
    // restore registry, so the next GetInstance starts afresh.
    static void ResetForTesting();

    // Stops what Shutdown stops, without a word to the server (it runs at
    // process exit, when the TLS library may be gone already), then closes
    // the trace and log writers.
    virtual ~ApiContext();
    ApiContext(const ApiContext&) = delete;
    ApiContext& operator=(const ApiContext&) = delete;

    BackendSession session;
    ApiBaseCallStats callStats;
    AsyncProcessor asyncProcessor;
    ApiBaseMultiTransfer multiTransfer;
    UpdateEventManager updateEventManager;
    R5TreeFileSystemObjectContainerMap folderContainers{kContainerFolders};
    R5TreeFileSystemObjectContainerMap fileTableContainers{kContainerFileTables};
    R5TreeFileSystemObjectContainerMap fileContainers{kContainerTickedFiles};
    std::mutex initMutex;

    static std::atomic<bool> initializationStarted;
    static std::atomic<bool> initialized;
    static std::atomic<bool> retryExclusionsAdded;

private:
    ApiContext() = default;
    void Stop(bool closeSession);

    std::mutex shutdownMutex_;
    bool shutDown_ = false;
};

}  // namespace restapipp
