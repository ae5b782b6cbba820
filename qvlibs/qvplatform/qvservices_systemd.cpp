// The systemd stand-in for the service control manager: one unit file per
// service, and systemctl for everything systemd does with it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "qvhostfiles.h"
#include "qvprocess.h"
#include "qvservices.h"
#include "qvservicesinternal.h"
#include "qvwinerror.h"

namespace qvhost {

namespace {

// systemd ignores settings that start with "X-", so these lines carry the parts of a record that
// ParseSystemdUnit could not get back from the real settings, such as the Windows path behind
// ExecStart.
constexpr char kDescriptionKey[] = "X-Quorvane-Description";
constexpr char kBinaryPathKey[] = "X-Quorvane-BinaryPath";
constexpr char kStartTypeKey[] = "X-Quorvane-StartType";
constexpr char kErrorControlKey[] = "X-Quorvane-ErrorControl";
constexpr char kAccountKey[] = "X-Quorvane-Account";
// The limit for one systemctl run, two minutes; Systemctl counts a run that goes over it as
// failed.
constexpr long long kSystemctlLimitMs = 120000;

// A text of a unit line whose specifiers ("%n") must stay literal.
std::string EscapeSpecifiers(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        escaped += c;
        if (c == '%') {
            escaped += '%';
        }
    }
    return escaped;
}

// The reverse of EscapeSpecifiers: "50%% off" becomes "50% off", and "%%%%" becomes "%%". A single
// "%" is kept, also at the end of the text, where the length check stops the look ahead.
std::string UnescapeSpecifiers(const std::string& text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        plain += text[i];
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
        }
    }
    return plain;
}

// A program path as one quoted word of ExecStart: backslash and double quote
// escaped, "%" and "$" doubled, so systemd runs exactly that file.
std::string QuotedExecPath(const std::string& hostPath) {
    // The quotes keep a path with spaces one word: /opt/Q 5%/a becomes "/opt/Q 5%%/a".
    std::string word = "\"";
    for (char c : hostPath) {
        if (c == '\\' || c == '"') {
            word += '\\';
        }
        if (c == '%' || c == '$') {
            word += c;
        }
        word += c;
    }
    return word + "\"";
}

// The unit files are the database: Query parses the service's file on each call, and Create and
// Change write it through WriteUnit. Whether a service runs is not kept here but asked of
// systemctl each time. The only state that changes is the lock's descriptor.
class QvSystemdServiceManager : public QvServiceManager {
public:
    QvSystemdServiceManager(const std::string& unitFolder, const std::string& systemctl)
        : unitFolder_(unitFolder), systemctl_(systemctl) {}
    ~QvSystemdServiceManager() override { UnlockDatabase(); }

    uint32_t Connect(bool forChanges) override {
        return access(unitFolder_.c_str(), forChanges ? (R_OK | W_OK | X_OK) : (R_OK | X_OK)) == 0
                   ? 0
                   : ERROR_ACCESS_DENIED;
    }

    uint32_t LockDatabase() override {
        // A second open of the folder would be a lock holder of its own, and its flock would fail
        // against the one this object has. None of the other methods takes the lock, so a caller
        // that needs several calls to be one step holds it around them.
        if (lockFd_ >= 0) {
            return 0;
        }
        // The folder itself is locked, so no lock file lies among the units. O_CLOEXEC keeps the
        // descriptor out of the systemctl runs: a child that inherited it would hold the lock on
        // after the close here.
        int fd = open(unitFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            return ERROR_ACCESS_DENIED;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return ERROR_SERVICE_DATABASE_LOCKED;
        }
        lockFd_ = fd;
        return 0;
    }

    void UnlockDatabase() override {
        if (lockFd_ >= 0) {
            // Closing the descriptor gives up the flock. The -1 makes a further call, such as the
            // destructor's, do nothing.
            close(lockFd_);
            lockFd_ = -1;
        }
    }

    uint32_t Query(const std::string& name, QvServiceConfig* config) override {
        // Checked before the name becomes part of a path. A name that cannot be a service is
        // simply one that does not exist.
        if (!IsValidServiceName(name)) {
            return ERROR_SERVICE_DOES_NOT_EXIST;
        }
        std::string text;
        bool missing = false;
        if (!ReadHostFileText(UnitPath(name), &text, &missing)) {
            return missing ? ERROR_SERVICE_DOES_NOT_EXIST : ERROR_ACCESS_DENIED;
        }
        // A unit without the binary path line, such as one that came with the system, is no
        // service to this manager.
        return ParseSystemdUnit(text, name, config) ? 0 : ERROR_SERVICE_DOES_NOT_EXIST;
    }

    uint32_t Create(const QvServiceConfig& config) override {
        QvServiceConfig existing;
        // An invalid name gets past this check, as Query answers 1060 for it, and is then refused
        // by WriteUnit with 87.
        if (Query(config.name, &existing) == 0) {
            return ERROR_SERVICE_EXISTS;
        }
        return WriteUnit(config);
    }

    uint32_t Change(const QvServiceConfig& config) override {
        QvServiceConfig existing;
        uint32_t error = Query(config.name, &existing);
        return error != 0 ? error : WriteUnit(config);
    }

    uint32_t Start(const std::string& name) override {
        QvServiceConfig config;
        uint32_t error = Query(name, &config);
        if (error != 0) {
            return error;
        }
        // systemctl start succeeds on a unit that runs already, so 1056 can only come from asking
        // first.
        if (IsActive(name)) {
            return ERROR_SERVICE_ALREADY_RUNNING;
        }
        return Systemctl({"start", UnitName(name)}) ? 0 : ERROR_SERVICE_REQUEST_TIMEOUT;
    }

    uint32_t Stop(const std::string& name) override {
        QvServiceConfig config;
        uint32_t error = Query(name, &config);
        if (error != 0) {
            return error;
        }
        // systemctl stop returns when the service's process has ended, so the service would wait
        // for itself.
        if (CallerIsTheService(name)) {
            return 0;
        }
        // Asked first because stopping a loaded unit that does not run succeeds too, which would
        // hide 1062.
        if (!IsActive(name)) {
            return ERROR_SERVICE_NOT_ACTIVE;
        }
        return Systemctl({"stop", UnitName(name)}) ? 0 : ERROR_SERVICE_REQUEST_TIMEOUT;
    }

    uint32_t Delete(const std::string& name) override {
        QvServiceConfig config;
        uint32_t error = Query(name, &config);
        if (error != 0) {
            return error;
        }
        // Disabled while the unit file is still there, so that the link made by enable goes as
        // well. The reload comes last, for systemd to notice that the file is gone.
        Systemctl({"disable", UnitName(name)});
        // A file that has vanished since the Query is as good as deleted.
        if (unlink(UnitPath(name).c_str()) != 0 && errno != ENOENT) {
            return ERROR_ACCESS_DENIED;
        }
        Systemctl({"daemon-reload"});
        return 0;
    }

private:
    static std::string UnitName(const std::string& name) { return name + ".service"; }
    std::string UnitPath(const std::string& name) const {
        return unitFolder_ + "/" + UnitName(name);
    }

    // Runs systemctl with the arguments; true when it ended with code 0.
    bool Systemctl(const std::vector<std::string>& arguments) {
        std::vector<std::string> line = {systemctl_};
        line.insert(line.end(), arguments.begin(), arguments.end());
        CapturedRun run = RunAndCapture(JoinWindowsCommandLine(line), true, kSystemctlLimitMs);
        return run.started && !run.timedOut && run.exitCode == 0;
    }

    bool IsActive(const std::string& name) {
        // is-active ends with code 0 only for an active unit. A systemctl that could not run or
        // took too long therefore also reads as not active.
        return Systemctl({"is-active", "--quiet", UnitName(name)});
    }

    uint32_t WriteUnit(const QvServiceConfig& config) {
        if (!IsValidServiceName(config.name)) {
            return ERROR_INVALID_PARAMETER;
        }
        // Empty for a path with arguments, since a quote is then left inside it;
        // ComposeSystemdUnit refuses an empty program in turn.
        const std::string program = HostProgramOfBinaryPath(config.binaryPath);
        const std::string text = ComposeSystemdUnit(config, program);
        if (program.empty() || text.empty()) {
            return ERROR_INVALID_PARAMETER;
        }
        std::string old;
        // An unchanged unit is neither written nor reloaded. After a real change systemd would go
        // on using the unit it has loaded until daemon-reload.
        const bool same = ReadHostFileText(UnitPath(config.name), &old) && old == text;
        if (!same) {
            if (!ReplaceHostFileText(UnitPath(config.name), text, 0644)) {
                return ERROR_ACCESS_DENIED;
            }
            Systemctl({"daemon-reload"});
        }
        // Done even when the text is unchanged, so the link for the start at boot follows the
        // record. Demand and disabled both end as "disable"; only the start type line tells them
        // apart.
        const bool automatic = config.startType == QvServiceStartType::kAutomatic;
        Systemctl({automatic ? "enable" : "disable", UnitName(config.name)});
        return 0;
    }

    std::string unitFolder_;
    std::string systemctl_;
    // -1 when the lock is not held; 0 would be a valid descriptor.
    int lockFd_ = -1;
};

}  // namespace

std::string ComposeSystemdUnit(const QvServiceConfig& config, const std::string& hostProgram) {
    // Each text is written on one line, and a line break in it would start another setting.
    if (!IsValidServiceName(config.name) || hostProgram.empty() || hostProgram[0] != '/' ||
        HoldsControlCharacter(hostProgram) || HoldsControlCharacter(config.displayName) ||
        HoldsControlCharacter(config.description) || HoldsControlCharacter(config.binaryPath) ||
        HoldsControlCharacter(config.account)) {
        return "";
    }
    std::ostringstream unit;
    unit << "[Unit]\n";
    // systemd expands specifiers in Description, hence the doubling. The "X-" lines are written as
    // they are, and ParseSystemdUnit reads them back the same way.
    unit << "Description=" << EscapeSpecifiers(config.displayName) << "\n";
    if (!config.description.empty()) {
        unit << kDescriptionKey << "=" << config.description << "\n";
    }
    if (config.restartsOnFailure > 0) {
        // One start and the restarts, in the service's whole life.
        unit << "StartLimitIntervalSec=infinity\n";
        // 3 restarts give a burst of 4; ParseSystemdUnit takes the 1 off again.
        unit << "StartLimitBurst=" << config.restartsOnFailure + 1 << "\n";
    }
    unit << "\n[Service]\n";
    // systemd takes the service as started once its process exists, without waiting for a message
    // from it.
    unit << "Type=simple\n";
    unit << "ExecStart=" << QuotedExecPath(hostProgram) << "\n";
    unit << "Environment=" << kQvServiceDispatchVariable << "=" << config.name << "\n";
    // A stop ends the service's own process: the programs it started run on,
    // as they do on Windows.
    unit << "KillMode=process\n";
    if (config.restartsOnFailure > 0) {
        unit << "Restart=on-failure\n";
        // Without the "ms" systemd would read the number as seconds.
        unit << "RestartSec=" << config.restartDelayMillis << "ms\n";
    } else {
        unit << "Restart=no\n";
    }
    // With no User line the system's systemd runs the program as root. The account line below
    // keeps the name in either case.
    if (!config.account.empty() && config.account != "LocalSystem") {
        unit << "User=" << EscapeSpecifiers(config.account) << "\n";
    }
    unit << kBinaryPathKey << "=" << config.binaryPath << "\n";
    unit << kStartTypeKey << "=" << static_cast<uint32_t>(config.startType) << "\n";
    unit << kErrorControlKey << "=" << config.errorControl << "\n";
    unit << kAccountKey << "=" << config.account << "\n";
    unit << "\n[Install]\n";
    // This is what enable acts on: it links the unit into the target reached at boot.
    unit << "WantedBy=multi-user.target\n";
    return unit.str();
}

bool ParseSystemdUnit(const std::string& unitText, const std::string& name,
                      QvServiceConfig* config) {
    QvServiceConfig parsed;
    parsed.name = name;
    bool sawBinaryPath = false;
    bool restarts = false;
    std::istringstream lines(unitText);
    for (std::string line; std::getline(lines, line);) {
        // Cut at the first "=", so a value may hold more of them. Section headings are skipped,
        // and a key counts in whichever section it stands.
        const size_t equals = line.find('=');
        if (line.empty() || line[0] == '[' || line[0] == '#' || equals == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "Description") {
            parsed.displayName = UnescapeSpecifiers(value);
        } else if (key == kDescriptionKey) {
            parsed.description = value;
        } else if (key == kBinaryPathKey) {
            parsed.binaryPath = value;
            sawBinaryPath = true;
        } else if (key == kStartTypeKey) {
            parsed.startType =
                static_cast<QvServiceStartType>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (key == kErrorControlKey) {
            parsed.errorControl = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (key == kAccountKey) {
            parsed.account = value;
        } else if (key == "Restart") {
            restarts = value == "on-failure";
        } else if (key == "StartLimitBurst") {
            parsed.restartsOnFailure =
                static_cast<int>(std::strtol(value.c_str(), nullptr, 10)) - 1;
        } else if (key == "RestartSec") {
            // strtoll stops at the "ms": "500ms" gives 500.
            parsed.restartDelayMillis = std::strtoll(value.c_str(), nullptr, 10);
        }
    }
    // Restart=no, or a burst of 0, which gives -1 above, means no restarts. The delay goes with
    // them, so a record with a delay but no restarts comes back with delay 0.
    if (!restarts || parsed.restartsOnFailure < 0) {
        parsed.restartsOnFailure = 0;
        parsed.restartDelayMillis = 0;
    }
    if (!sawBinaryPath) {
        return false;
    }
    *config = parsed;
    return true;
}

std::unique_ptr<QvServiceManager> MakeSystemdServiceManager(const std::string& unitFolder,
                                                            const std::string& systemctl) {
    return std::make_unique<QvSystemdServiceManager>(unitFolder, systemctl);
}

}  // namespace qvhost
