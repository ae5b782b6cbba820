// Windows services: the service control manager (OpenSCManager,
// CreateService, StartService, ControlService, DeleteService, ...) and the
// service side (StartServiceCtrlDispatcher, RegisterServiceCtrlHandler,
// SetServiceStatus).
//
// Two managers stand in for the Windows one, behind QvServiceManager:
//   - systemd, when the host root is the machine's own (QV_HOST_ROOT not
//     set): a service is the unit "<name>.service" in /etc/systemd/system,
//     run by systemctl; a stop ends the service's own process only, so
//     programs it started run on, as they do on Windows;
//   - the sandbox manager otherwise (tests, the demo): a service table
//     "services.json" in the host root, a start that runs the program
//     detached in a session of its own, its process id in
//     "services/<name>.pid", and a stop by SIGTERM.
// Either manager starts the program with no argument and with the variable
// kQvServiceDispatchVariable set to the service's name; the dispatcher
// stand-in takes that as the sign that a manager started it. A program
// started any other way gets 1063 from StartServiceDispatcher, as Windows
// answers a program that was not started as a service.
//
// Every manager call returns a Win32 error number, 0 on success: 5 the
// caller may not, 87 a name or path the manager cannot hold, 1053 the
// manager did not answer in time, 1055 the database is locked, 1056 the
// service runs already, 1060 no such service, 1062 the service does not
// run, 1073 the service exists already.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qvhost {

// Start types, with the numbers of CreateService.
enum class QvServiceStartType : uint32_t {
    kAutomatic = 2,  // SERVICE_AUTO_START: started when the computer starts
    kDemand = 3,     // SERVICE_DEMAND_START
    kDisabled = 4,   // SERVICE_DISABLED
};

// What the manager keeps of one service.
struct QvServiceConfig {
    std::string name;         // the key ("qvwarden"): letters, digits, "_" and "-"
    std::string displayName;  // one line
    std::string binaryPath;   // the program as registered: a Windows path, in
                              // double quotes, with no arguments
    QvServiceStartType startType = QvServiceStartType::kDemand;
    uint32_t errorControl = 1;  // SERVICE_ERROR_IGNORE 0, SERVICE_ERROR_NORMAL 1
    std::string account = "LocalSystem";
    std::string description;  // one line, may be empty
    // Failure actions: after an abnormal end the service is started again
    // this many times in its life (the count is never reset), each after
    // the delay.
    int restartsOnFailure = 0;
    int64_t restartDelayMillis = 0;
};

class QvServiceManager {
public:
    virtual ~QvServiceManager() = default;

    // OpenSCManager: whether the caller may read the database, or change it
    // (forChanges). 0 or 5.
    virtual uint32_t Connect(bool forChanges) = 0;
    // LockServiceDatabase: holds the database for one changer until
    // UnlockDatabase; 1055 when another process holds it.
    virtual uint32_t LockDatabase() = 0;
    virtual void UnlockDatabase() = 0;
    // OpenService and QueryServiceConfig: the service's record, or 1060.
    virtual uint32_t Query(const std::string& name, QvServiceConfig* config) = 0;
    // CreateService: 1073 when one of that name exists.
    virtual uint32_t Create(const QvServiceConfig& config) = 0;
    // ChangeServiceConfig and ChangeServiceConfig2: the whole record of an
    // existing service becomes config; 1060 when there is none.
    virtual uint32_t Change(const QvServiceConfig& config) = 0;
    // StartService, with no arguments: the program runs as the service.
    // 1056 when it runs already, 1060, 2 when the program is missing.
    virtual uint32_t Start(const std::string& name) = 0;
    // ControlService with SERVICE_CONTROL_STOP; returns when the service's
    // process has ended (1053 when it has not within 30 seconds). 1062 when
    // it does not run, 1060. Asked by the service's own process, the stop
    // is taken as that process ending by itself: 0 at once.
    virtual uint32_t Stop(const std::string& name) = 0;
    // DeleteService: the service is forgotten (a running one runs on until
    // it stops). 1060 when there is none.
    virtual uint32_t Delete(const std::string& name) = 0;
};

// The manager for the host root in force: systemd when QV_HOST_ROOT is not
// set, else the sandbox manager of that host root; the one a test set with
// SetServiceManagerForTesting while it is set. Never null. Any thread, but
// one manager call at a time per process.
QvServiceManager* GetServiceManager();
// Makes GetServiceManager answer manager (null: back to the choice above);
// returns the one it replaced (null for that choice). The caller keeps
// ownership.
QvServiceManager* SetServiceManagerForTesting(QvServiceManager* manager);

// The systemd manager: unit files in unitFolder, systemctl the program (a
// host path, or a name looked up in PATH) that it runs for daemon-reload,
// enable, disable, start, stop and is-active.
std::unique_ptr<QvServiceManager> MakeSystemdServiceManager(const std::string& unitFolder,
                                                            const std::string& systemctl);
// The sandbox manager of a host root folder.
std::unique_ptr<QvServiceManager> MakeSandboxServiceManager(const std::string& hostRoot);

// The unit file the systemd manager writes for a record whose program is the
// host file hostProgram. Empty when the record cannot be written as a unit
// (a name, a text or a path that holds a line break or other control
// character).
std::string ComposeSystemdUnit(const QvServiceConfig& config, const std::string& hostProgram);
// The record of a unit file the systemd manager wrote; false for any other
// text.
bool ParseSystemdUnit(const std::string& unitText, const std::string& name,
                      QvServiceConfig* config);

// The environment variable by which a manager tells the program it starts
// which service it is.
inline constexpr char kQvServiceDispatchVariable[] = "QV_SERVICE_DISPATCH";

// ---- The service's side --------------------------------------------------

// SERVICE_STATUS, with the numbers Windows uses.
inline constexpr uint32_t kServiceWin32OwnProcess = 0x10;
inline constexpr uint32_t kServiceStopped = 1;
inline constexpr uint32_t kServiceStartPending = 2;
inline constexpr uint32_t kServiceStopPending = 3;
inline constexpr uint32_t kServiceRunning = 4;
inline constexpr uint32_t kServiceAcceptStop = 0x1;
inline constexpr uint32_t kServiceAcceptShutdown = 0x4;
inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr uint32_t kServiceControlInterrogate = 4;
inline constexpr uint32_t kServiceControlShutdown = 5;

struct QvServiceStatus {
    uint32_t serviceType = kServiceWin32OwnProcess;
    uint32_t currentState = kServiceStopped;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

using QvServiceMainFunction = void (*)();
using QvServiceControlHandler = void (*)(uint32_t control);

// StartServiceCtrlDispatcher for a process of one service: when a manager
// started this process as service name, runs serviceMain on a thread of its
// own while the calling thread takes the manager's controls: SIGTERM (a stop
// by the manager, or the computer shutting down) and SIGINT become the stop
// control, handed to the registered handler on the calling thread. Returns
// 0 once serviceMain has returned. 1063 at once when no manager started the
// process as that service. SIGTERM and SIGINT stay blocked in every thread
// of the process meanwhile (children start with them unblocked). The
// variable is removed from the environment, so the service's children do
// not see it.
uint32_t StartServiceDispatcher(const char* name, QvServiceMainFunction serviceMain);
// RegisterServiceCtrlHandler: false when no dispatcher runs for that name.
bool RegisterServiceControlHandler(const char* name, QvServiceControlHandler handler);
// SetServiceStatus: the status the service reports (kept; false when no
// handler is registered).
bool SetServiceStatus(const QvServiceStatus& status);
// The status last reported.
QvServiceStatus LastReportedServiceStatus();

}  // namespace qvhost
