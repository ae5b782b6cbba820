/*
 * Runs the program as a service and carries out the commands that register, remove, start and stop
 * it. The service main and the control handler share one status record under a mutex: the handler
 * notes a stop request, the main loop ends, and the service main then reports stopped. The
 * commands connect to the manager first and look the service up by name; those that change the
 * database also hold its lock until they return. Failures go through Fail, which writes one line
 * and yields exit code 1. The program path has to be set before an installation.
 */
#include "entry/qvwardenservice.h"

#include <cstdio>
#include <mutex>

#include "log/qvlog.h"
#include "loop/qvmaineventloop.h"
#include "loop/qvwardenstate.h"
#include "qvservices.h"
#include "qvwinerror.h"
#include "text/qvstring.h"
#include "text/qvutf16string.h"

namespace {

// The service's description: what it does, and where to read more.
constexpr char kQvwardenDescription[] =
    "Quorvane Service watches for any file changes so changes can be backed up.  "
    "For more information visit https://www.quorvane.dev/";
constexpr int kRestartsOnFailure = 3;

std::mutex g_statusMutex;  // the handler and the service main both report
qvhost::QvServiceStatus g_status;
// Not owned: the caller's string must outlive its use here, or be replaced by null.
std::string* g_errorOutput = nullptr;
std::string g_programPath;

// An error line, to the log and to standard error.
void ReportError(const QvString& line) {
    QvLog(&line);
    if (g_errorOutput != nullptr) {
        *g_errorOutput += line.GetCStr();
        *g_errorOutput += "\n";
    } else {
        std::fprintf(stderr, "%s\n", line.GetCStr());
    }
}

// Appends the number to the text, so "... returned err=" with 1060 ends in "err=1060". The return
// value is the constant 1, which lets a command fail with a single return statement.
int Fail(const char* text, uint32_t error) {
    QvString line;
    line.Format("%s%u", text, error);
    ReportError(line);
    return 1;
}

// The caller must hold g_statusMutex, since the shared record is read here without locking;
// std::mutex cannot be taken twice by one thread.
void ReportStatus() {
    qvhost::SetServiceStatus(g_status);
}

// Holds the manager's database lock for one command.
class DatabaseLock {
public:
    explicit DatabaseLock(qvhost::QvServiceManager* manager) : manager_(manager) {}
    // Unlocks only what Take really locked, so a command that fails while connecting or locking
    // does not release a lock it never had.
    ~DatabaseLock() {
        if (held_) {
            manager_->UnlockDatabase();
        }
    }
    uint32_t Take() {
        const uint32_t error = manager_->LockDatabase();
        held_ = error == 0;
        return error;
    }

private:
    qvhost::QvServiceManager* manager_;
    bool held_ = false;
};

// OpenSCManager and LockServiceDatabase of a command that changes the
// database: 0, or the exit code 1 after the error line of the step that
// failed.
int ConnectAndLock(qvhost::QvServiceManager* manager, DatabaseLock* lock,
                   const char* connectFailure, const char* lockFailure) {
    // The flag is true for the commands that change the database and false in ConnectAndFind,
    // whose callers only look up and control the service.
    uint32_t error = manager->Connect(true);
    if (error != 0) {
        return Fail(connectFailure, error);
    }
    error = lock->Take();
    return error != 0 ? Fail(lockFailure, error) : 0;
}

// OpenSCManager and OpenService of a command that controls the service.
int ConnectAndFind(qvhost::QvServiceManager* manager, const char* connectFailure,
                   const char* findFailure) {
    // Start and stop take no database lock. The configuration read below is thrown away; the query
    // serves only to learn whether the service can be found.
    uint32_t error = manager->Connect(false);
    if (error != 0) {
        return Fail(connectFailure, error);
    }
    qvhost::QvServiceConfig config;
    error = manager->Query(kQvwardenServiceName, &config);
    return error != 0 ? Fail(findFailure, error) : 0;
}

}  // namespace

void QvwardenServiceMain() {
    {
        // The record is reset and filled before the handler is registered, because a control may
        // arrive right after that and report it. The block ends the lock, so the handler can take
        // the mutex.
        std::lock_guard<std::mutex> lock(g_statusMutex);
        g_status = qvhost::QvServiceStatus();
        g_status.serviceType = qvhost::kServiceWin32OwnProcess;
        g_status.currentState = qvhost::kServiceStartPending;
        g_status.controlsAccepted = qvhost::kServiceAcceptStop | qvhost::kServiceAcceptShutdown;
    }
    // Without a handler the service could not be told to stop, so the main loop is not started.
    if (!qvhost::RegisterServiceControlHandler(kQvwardenServiceName, QvwardenServiceCtrlHandler)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_statusMutex);
        g_status.currentState = qvhost::kServiceRunning;
        ReportStatus();
    }
    // Windows' critical-error and fault message boxes have no counterpart
    // here: the service never shows a window.
    QvwardenCrossPlatformMainEventLoop();
    // Locked only once the loop has ended; held any earlier, it would block the handler and the
    // stop request could never be set.
    std::lock_guard<std::mutex> lock(g_statusMutex);
    g_status.currentState = qvhost::kServiceStopped;
    g_status.win32ExitCode = 0;
    ReportStatus();
}

// Does no lengthy work: it sets the flag and reports, while the stopping itself is left to the
// main loop. A control other than stop or shutdown reports the record unchanged.
void QvwardenServiceCtrlHandler(uint32_t control) {
    std::lock_guard<std::mutex> lock(g_statusMutex);
    if (control == qvhost::kServiceControlStop || control == qvhost::kServiceControlShutdown) {
        global_qvwardenStopRequested = true;
        g_status.win32ExitCode = 0;
        g_status.currentState = qvhost::kServiceStopPending;
    }
    ReportStatus();
}

void SetQvwardenErrorOutput(std::string* errors) {
    g_errorOutput = errors;
}

void SetQvwardenProgramPath(const std::string& path) {
    g_programPath = path;
}

// Tests the path by converting it to UTF-16 and back and comparing the result with the start. On
// success *quoted is set and *error is untouched; on failure it is the other way round.
bool QuoteServiceProgramPath(const std::string& path, std::string* quoted, std::string* error) {
    // Taken over as it stands, without the conversion test, so a caller that passes a leading
    // quote answers for the rest of the text.
    if (!path.empty() && path[0] == '"') {
        *quoted = path;
        return true;
    }
    const QvString utf8(path.c_str());
    QvUtf16String wide;
    QvString why;
    // A message in why counts as a failure even when the conversion returns true.
    if (!QvUtf16String::ConvertUtf8QvStringToUtf16(&utf8, &wide, &why) || !why.IsEmpty()) {
        *error = std::string(
                     "ERROR: Install_qvwarden_AsWin32Service, could not convert from Utf16 "
                     "to Utf8, err=") +
                 why.GetCStr();
        return false;
    }
    QvString back;
    // The comparison catches a conversion that reports success but has replaced or dropped
    // characters. In that case why can be empty and the error line ends right after "err=".
    if (!QvUtf16String::ConvertUtf16QvStringToUtf8(&wide, &back, &why) || !back.Equals(&utf8)) {
        *error = std::string(
                     "ERROR: Install_qvwarden_AsWin32Service, could not convert BACK from "
                     "Utf8 to Utf16, err=") +
                 why.GetCStr();
        return false;
    }
    *quoted = "\"" + path + "\"";
    return true;
}

int Install_qvwarden_AsWin32Service() {
    qvhost::QvServiceManager* manager = qvhost::GetServiceManager();
    // Created before the first return, so that whichever way the function ends, a lock that was
    // taken is released.
    DatabaseLock lock(manager);
    if (ConnectAndLock(manager, &lock,
                       "ERROR: Install_qvwarden_AsWin32Service, OpenSCManager returned err=",
                       "ERROR: Install_qvwarden_AsWin32Service, LockServiceDatabase err=") != 0) {
        return 1;
    }
    // The path is empty when RunQvwarden was given no arguments; the command then ends with 1 and
    // writes no error line.
    if (g_programPath.empty()) {
        return 1;
    }
    std::string quoted;
    std::string quoteError;
    if (!QuoteServiceProgramPath(g_programPath, &quoted, &quoteError)) {
        // Registered unquoted, a path with a blank would start another
        // program; the service is not registered at all.
        ReportError(QvString(quoteError.c_str()));
        return 1;
    }

    qvhost::QvServiceConfig config;
    uint32_t error = 0;
    // Query fills config with the stored settings, and only the fields below are replaced. Others,
    // such as the account, go back as they were read.
    if (manager->Query(kQvwardenServiceName, &config) == 0) {
        config.startType = qvhost::QvServiceStartType::kAutomatic;
        config.errorControl = 0;
        config.binaryPath = quoted;
        config.displayName = kQvwardenDisplayName;
        error = manager->Change(config);
        if (error != 0) {
            return Fail("ERROR: ChangeServiceConfig returned err=", error);
        }
    } else {
        // Starts again from defaults, so that nothing a failed Query may have left in config
        // reaches the new registration.
        config = qvhost::QvServiceConfig();
        config.name = kQvwardenServiceName;
        config.displayName = kQvwardenDisplayName;
        config.binaryPath = quoted;
        config.startType = qvhost::QvServiceStartType::kAutomatic;
        config.errorControl = 0;
        config.account = "LocalSystem";
        error = manager->Create(config);
        if (error != 0) {
            return Fail("ERROR: CreateService returned err=", error);
        }
    }
    // The description and the failure actions are sent as separate changes, each with its own
    // error text. If one fails the command returns 1, but the service stays registered with what
    // was stored up to then.
    config.description = kQvwardenDescription;
    error = manager->Change(config);
    if (error != 0) {
        return Fail("ERROR: ChangeServiceConfig2 A returned err=", error);
    }
    // After a failure the service is to be restarted up to three times, with no delay.
    config.restartsOnFailure = kRestartsOnFailure;
    config.restartDelayMillis = 0;
    error = manager->Change(config);
    if (error != 0) {
        return Fail("ERROR: ChangeServiceConfig2 B returned err=", error);
    }
    return 0;
}

int Uninstall_qvwarden_AsWin32Service() {
    qvhost::QvServiceManager* manager = qvhost::GetServiceManager();
    DatabaseLock lock(manager);
    if (ConnectAndLock(manager, &lock,
                       "ERROR: Uninstall_qvwarden_AsWin32Service, OpenSCManager return err=",
                       "ERROR: Uninstall_qvwarden_AsWin32Service, LockServiceDatabase err=") != 0) {
        return 1;
    }
    qvhost::QvServiceConfig config;
    const uint32_t error = manager->Query(kQvwardenServiceName, &config);
    // Only this error means that there is nothing to remove. Any other one leaves the state
    // unknown and is reported.
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
        return 0;
    }
    if (error != 0) {
        return Fail("ERROR: OpenService returned err=", error);
    }
    // Stopped first so that no running service is left behind the deletion. Neither result is
    // checked: stopping an idle service is refused with 1062, and that must not prevent the
    // removal.
    manager->Stop(kQvwardenServiceName);
    manager->Delete(kQvwardenServiceName);
    return 0;
}

int Start_qvwarden_Win32Service() {
    qvhost::QvServiceManager* manager = qvhost::GetServiceManager();
    if (ConnectAndFind(manager, "ERROR: Start_qvwarden_Win32Service, OpenSCManager returned err=",
                       "ERROR: Start_qvwarden_Win32Service, OpenService returned err=") != 0) {
        return 1;
    }
    // Reached only when the service was found, so an error here concerns the start itself and has
    // its own text.
    const uint32_t error = manager->Start(kQvwardenServiceName);
    if (error != 0) {
        return Fail("ERROR: Start_qvwarden_Win32Service StartService returned err=", error);
    }
    return 0;
}

int Stop_qvwarden_Win32Service() {
    qvhost::QvServiceManager* manager = qvhost::GetServiceManager();
    if (ConnectAndFind(manager, "ERROR: Stop_qvwarden_Win32Service, OpenSCManager returned err=",
                       "ERROR: Stop_qvwarden_Win32Service, OpenService returned err=") != 0) {
        return 1;
    }
    const uint32_t error = manager->Stop(kQvwardenServiceName);
    if (error != 0) {
        // The 1 that Fail returns is dropped on purpose of the rule that a refused stop is no
        // failure: a service that is not running gives the 1062 line and exit code 0. A service
        // that cannot be found still returns 1 above.
        Fail("ERROR: Stop_qvwarden_Win32Service, ControlService returned err=", error);
    }
    return 0;
}
