// The service side of the service control manager: the dispatcher that runs
// the service main on a thread of its own and turns the manager's signals
// into controls for the service's handler.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "qvservices.h"
#include "qvservicesinternal.h"
#include "qvwinerror.h"

namespace qvhost {

namespace {

std::mutex g_mutex;
std::string g_dispatching;  // the service whose dispatcher runs, else empty
QvServiceControlHandler g_handler = nullptr;
QvServiceStatus g_status;

// The signal the service thread sends the dispatcher when its main returned.
constexpr int kServiceEndedSignal = SIGUSR2;

QvServiceControlHandler CurrentHandler() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_handler;
}

}  // namespace

uint32_t StartServiceDispatcher(const char* name, QvServiceMainFunction serviceMain) {
    const char* marker = std::getenv(kQvServiceDispatchVariable);
    if (name == nullptr || serviceMain == nullptr || marker == nullptr ||
        std::strcmp(marker, name) != 0) {
        return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    }
    unsetenv(kQvServiceDispatchVariable);

    // Blocked before the service thread exists, so every thread the service
    // makes inherits the mask and the controls come here alone.
    sigset_t controls;
    sigemptyset(&controls);
    sigaddset(&controls, SIGTERM);
    sigaddset(&controls, SIGINT);
    sigaddset(&controls, kServiceEndedSignal);
    pthread_sigmask(SIG_BLOCK, &controls, nullptr);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_dispatching = name;
        g_handler = nullptr;
    }

    std::atomic<bool> ended{false};
    const pthread_t dispatcher = pthread_self();
    std::thread service([&] {
        serviceMain();
        ended = true;
        pthread_kill(dispatcher, kServiceEndedSignal);
    });
    while (!ended) {
        int signal = 0;
        if (sigwait(&controls, &signal) != 0) {
            continue;
        }
        if (signal == SIGTERM || signal == SIGINT) {
            QvServiceControlHandler handler = CurrentHandler();
            if (handler != nullptr) {
                handler(kServiceControlStop);
            }
        }
    }
    service.join();
    // A notice of the end that came after the loop saw the flag stays
    // pending: take it, since its default action would end the process.
    sigset_t ended_only;
    sigemptyset(&ended_only);
    sigaddset(&ended_only, kServiceEndedSignal);
    const timespec now = {0, 0};
    while (sigtimedwait(&ended_only, nullptr, &now) == kServiceEndedSignal) {
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dispatching.clear();
    g_handler = nullptr;
    return 0;
}

bool RegisterServiceControlHandler(const char* name, QvServiceControlHandler handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (name == nullptr || g_dispatching.empty() || g_dispatching != name) {
        return false;
    }
    g_handler = handler;
    return true;
}

bool SetServiceStatus(const QvServiceStatus& status) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_handler == nullptr) {
        return false;
    }
    g_status = status;
    return true;
}

bool CallerIsTheService(const std::string& name) {
    const char* marker = std::getenv(kQvServiceDispatchVariable);
    if (marker != nullptr && name == marker) {
        return true;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    return !g_dispatching.empty() && g_dispatching == name;
}

QvServiceStatus LastReportedServiceStatus() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_status;
}

}  // namespace qvhost
