// The sandbox stand-in for the service control manager: a service table in
// the host root, and the service's program run detached with a pid file.
//
//   services.json   {"qvwarden": {"displayName": "...", "binaryPath": "\"C:\\...\"",
//                    "startType": 2, "errorControl": 0, "account": "LocalSystem",
//                    "description": "...", "restartsOnFailure": 3,
//                    "restartDelayMillis": 0}}
//   services/qvwarden.pid   the process id of the running service
//
// Nothing supervises the service here: its failure actions are recorded,
// not carried out.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "qvbesteffort.h"
#include "qvhostfiles.h"
#include "qvhostjson.h"
#include "qvprocess.h"
#include "qvservices.h"
#include "qvservicesinternal.h"
#include "qvwinerror.h"

namespace qvhost {

namespace {

using json = nlohmann::json;

constexpr int64_t kStopWaitMillis = 30000;

json ConfigToJson(const QvServiceConfig& config) {
    // Every pair in the braces starts with a string, so nlohmann builds one object and not an
    // array of arrays. The name is left out: it is the key the object is stored under.
    return json{{"displayName", config.displayName},
                {"binaryPath", config.binaryPath},
                {"startType", static_cast<uint32_t>(config.startType)},
                {"errorControl", config.errorControl},
                {"account", config.account},
                {"description", config.description},
                {"restartsOnFailure", config.restartsOnFailure},
                {"restartDelayMillis", config.restartDelayMillis}};
}

// Builds the record in a local and copies it out at the end, so a refused entry leaves *config as
// it was.
bool ConfigFromJson(const json& entry, const std::string& name, QvServiceConfig* config) {
    if (!entry.is_object()) {
        return false;
    }
    QvServiceConfig parsed;
    parsed.name = name;
    std::string why;
    // These locals start at the defaults of QvServiceConfig and are int64_t because the reader is
    // given pointers to that type; restartDelayMillis has it already and is passed directly.
    int64_t startType = static_cast<int64_t>(parsed.startType);
    int64_t errorControl = parsed.errorControl;
    int64_t restarts = 0;
    if (!ReadOptionalString(entry, "displayName", &parsed.displayName, &why) ||
        !ReadOptionalString(entry, "binaryPath", &parsed.binaryPath, &why) ||
        !ReadOptionalString(entry, "account", &parsed.account, &why) ||
        !ReadOptionalString(entry, "description", &parsed.description, &why) ||
        !ReadOptionalInteger(entry, "startType", 0, 4, &startType, &why) ||
        !ReadOptionalInteger(entry, "errorControl", 0, 3, &errorControl, &why) ||
        !ReadOptionalInteger(entry, "restartsOnFailure", 0, 1000, &restarts, &why) ||
        !ReadOptionalInteger(entry, "restartDelayMillis", 0, 86400000, &parsed.restartDelayMillis,
                             &why)) {
        return false;
    }
    parsed.startType = static_cast<QvServiceStartType>(startType);
    parsed.errorControl = static_cast<uint32_t>(errorControl);
    parsed.restartsOnFailure = static_cast<int>(restarts);
    *config = parsed;
    return true;
}

// True when the process pid runs the host file program (not a zombie, not
// a process that took over the number).
bool ProcessRunsProgram(int pid, const std::string& program) {
    // RecordedPid gives 0 when there is no pid file or no number in it. Refusing 0 and negatives
    // here also keeps them from the kill in Stop, where 0 would signal the caller's own process
    // group.
    if (pid <= 1) {
        return false;
    }
    struct stat running;
    struct stat file;
    // The exe link in /proc leads stat to the file the process runs. Device and inode are
    // compared, not path texts, so a program path that goes through a symbolic link still matches.
    return stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &running) == 0 &&
           stat(program.c_str(), &file) == 0 && running.st_dev == file.st_dev &&
           running.st_ino == file.st_ino;
}

// Reads services.json anew whenever a record is needed, so changes made by other processes are
// seen. Create, Change and Delete go through Edit, which loads, alters and rewrites the table
// under the lock; Start and Stop look the record up with Query and then work with the pid file.
// Beyond the root folder, lock_ is the only state kept between calls.
class QvSandboxServiceManager : public QvServiceManager {
public:
    explicit QvSandboxServiceManager(const std::string& hostRoot) : root_(hostRoot) {}

    uint32_t Connect(bool forChanges) override {
        return access(root_.c_str(), forChanges ? (R_OK | W_OK | X_OK) : (R_OK | X_OK)) == 0
                   ? 0
                   : ERROR_ACCESS_DENIED;
    }

    uint32_t LockDatabase() override {
        // The lock is not counted: a second call while it is held changes nothing, and one
        // UnlockDatabase lets it go.
        if (lock_ != nullptr) {
            return 0;
        }
        auto lock = std::make_unique<QvHostFileLock>(root_ + "/services.json.lock", false);
        if (!lock->Held()) {
            // lock_ stays null on either error, so a later Edit still takes a lock of its own.
            return lock->Busy() ? ERROR_SERVICE_DATABASE_LOCKED : ERROR_ACCESS_DENIED;
        }
        lock_ = std::move(lock);
        return 0;
    }

    void UnlockDatabase() override { lock_.reset(); }

    uint32_t Query(const std::string& name, QvServiceConfig* config) override {
        json table;
        if (!LoadTable(&table)) {
            return ERROR_ACCESS_DENIED;
        }
        auto found = table.find(name);
        // An entry whose fields cannot be read counts as no service. A missing services.json ends
        // here too, since it loads as an empty table.
        if (found == table.end() || !ConfigFromJson(*found, name, config)) {
            return ERROR_SERVICE_DOES_NOT_EXIST;
        }
        return 0;
    }

    uint32_t Create(const QvServiceConfig& config) override {
        return Edit(
            config.name,
            [&](json* table) -> uint32_t {
                if (table->contains(config.name)) {
                    return ERROR_SERVICE_EXISTS;
                }
                (*table)[config.name] = ConfigToJson(config);
                return 0;
            },
            &config);
    }

    uint32_t Change(const QvServiceConfig& config) override {
        return Edit(
            config.name,
            [&](json* table) -> uint32_t {
                // Without this check the assignment below would add a new entry.
                if (!table->contains(config.name)) {
                    return ERROR_SERVICE_DOES_NOT_EXIST;
                }
                (*table)[config.name] = ConfigToJson(config);
                return 0;
            },
            &config);
    }

    uint32_t Delete(const std::string& name) override {
        return Edit(
            name,
            [&](json* table) -> uint32_t {
                // erase returns the number of keys removed, 0 or 1. Only the table entry goes; a
                // running process and its pid file stay.
                return table->erase(name) == 1 ? 0 : ERROR_SERVICE_DOES_NOT_EXIST;
            },
            nullptr);
    }

    uint32_t Start(const std::string& name) override {
        QvServiceConfig config;
        // The lookup comes first here and in Stop, so a name becomes part of a pid path only when
        // the table holds it.
        uint32_t error = Query(name, &config);
        if (error != 0) {
            return error;
        }
        const std::string program = HostProgramOfBinaryPath(config.binaryPath);
        if (program.empty()) {
            return ERROR_FILE_NOT_FOUND;
        }
        // The pid file stays behind when a service ends by itself, so the number alone proves
        // nothing. If the file says 4711 and another program now has that number, the start goes
        // ahead.
        if (ProcessRunsProgram(RecordedPid(name), program)) {
            return ERROR_SERVICE_ALREADY_RUNNING;
        }
        int pid = 0;
        int started = StartDetachedWithEnvironment(
            program, "", {std::string(kQvServiceDispatchVariable) + "=" + name}, &pid);
        if (started != 0) {
            return static_cast<uint32_t>(started);
        }
        // The folder may be there already, so the result is not looked at. The program runs by
        // now, which is why a failed write of the pid file does not fail the start.
        mkdir((root_ + "/services").c_str(), 0755);
        QvBestEffort(ReplaceHostFileText(PidPath(name), std::to_string(pid) + "\n", 0644),
                     "sandbox only; its stop then finds no pid");
        return 0;
    }

    uint32_t Stop(const std::string& name) override {
        QvServiceConfig config;
        uint32_t error = Query(name, &config);
        if (error != 0) {
            return error;
        }
        // Past this point the service would be waiting for its own end.
        if (CallerIsTheService(name)) {
            return 0;
        }
        const std::string program = HostProgramOfBinaryPath(config.binaryPath);
        const int pid = RecordedPid(name);
        if (!ProcessRunsProgram(pid, program)) {
            return ERROR_SERVICE_NOT_ACTIVE;
        }
        // The dispatcher in the service's process takes this signal with sigwait and hands its
        // handler the stop control.
        kill(pid, SIGTERM);
        // The service's process runs in real time, whatever clock the suite
        // uses.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitMillis);
        // The process is looked at before the deadline, so one that ended just in time counts as
        // stopped. After a timeout the pid file stays, and a later Stop can find the process
        // again.
        while (ProcessRunsProgram(pid, program)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return ERROR_SERVICE_REQUEST_TIMEOUT;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        unlink(PidPath(name).c_str());
        return 0;
    }

private:
    std::string TablePath() const { return root_ + "/services.json"; }
    std::string PidPath(const std::string& name) const {
        return root_ + "/services/" + name + ".pid";
    }

    // The table; an absent file is an empty table. False for a file that
    // cannot be read or is not a JSON object.
    bool LoadTable(json* table) const {
        std::string text;
        bool missing = false;
        if (!ReadHostFileText(TablePath(), &text, &missing)) {
            *table = json::object();
            return missing;
        }
        *table = json::parse(text, nullptr, false);
        // With exceptions turned off, text that is not JSON parses to a discarded value, for which
        // is_object is false, as it is for an array.
        return table->is_object();
    }

    // One change of the table under its lock (unless the caller holds the
    // database lock already).
    template <typename Change>
    uint32_t Edit(const std::string& name, Change change, const QvServiceConfig* config) {
        // The name also serves as the name of the pid file. Delete passes a null config, having no
        // texts to check.
        if (!IsValidServiceName(name) ||
            (config != nullptr && (HoldsControlCharacter(config->displayName) ||
                                   HoldsControlCharacter(config->binaryPath) ||
                                   HoldsControlCharacter(config->description)))) {
            return ERROR_INVALID_PARAMETER;
        }
        // Declared outside the block so that it lives until the return: load, change and write
        // then happen under one lock.
        std::unique_ptr<QvHostFileLock> lock;
        if (lock_ == nullptr) {
            lock = std::make_unique<QvHostFileLock>(root_ + "/services.json.lock", true);
            if (!lock->Held()) {
                return ERROR_ACCESS_DENIED;
            }
        }
        json table;
        if (!LoadTable(&table)) {
            return ERROR_ACCESS_DENIED;
        }
        uint32_t error = change(&table);
        // An error leaves the file unwritten: a Create of a name in use returns 1073 and
        // services.json stays as it is.
        if (error != 0) {
            return error;
        }
        return ReplaceHostFileText(TablePath(), table.dump(2) + "\n", 0644) ? 0
                                                                            : ERROR_ACCESS_DENIED;
    }

    int RecordedPid(const std::string& name) const {
        std::string text;
        if (!ReadHostFileText(PidPath(name), &text)) {
            return 0;
        }
        // atoi stops at the line break that Start writes after the number, and gives 0 for text
        // that starts with no number.
        return std::atoi(text.c_str());
    }

    std::string root_;
    // Set between LockDatabase and UnlockDatabase, else null; Edit locks for itself only when it
    // is null.
    std::unique_ptr<QvHostFileLock> lock_;
};

}  // namespace

std::unique_ptr<QvServiceManager> MakeSandboxServiceManager(const std::string& hostRoot) {
    return std::make_unique<QvSandboxServiceManager>(hostRoot);
}

}  // namespace qvhost
