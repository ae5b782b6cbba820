// A backup-state inheritance on a disk that refuses. This computer backs up
// a tree as host A (the file list creator's pass, the engine's
// "-completesync" and the pushes that leave A's state in the local data
// centre); then it becomes host B: the same files, none of A's backup
// state, B's own settings and editable exclusion rules, which differ from
// A's, and a backup of B's own (one pass as host B). That state of B is
// kept, and each case starts from it: B inherits A's state through
// the engine's two jobs as real processes (the fetch-and-prepare job, and
// the swap-in job the test starts when the first one raises its flag, as
// the background service does), and one of the two jobs, drawn, meets a
// failing file-system call injected by strace (qvdiskfault.h). A user whose
// transfer failed starts it again: both jobs run again with no fault. B's
// pass follows. After them:
//   - a job that met a fault said so in the progress file
//     ("tbs_done_failure", and this computer's own files are back as they
//     were), or the inheritance is whole; or the data centre took it and a
//     volume's identity could not be tied (result 13, as in the identity
//     swap below): every identity whole, and the next start ties it; a
//     fetch-and-prepare job whose progress file the disk refused for good
//     cannot say anything there: it ends before the hand-over and says so
//     by its exit status (1), having removed the progress file it could no
//     longer keep true, and this computer's own files are as they were; one
//     that could not read the progress file after the hand-over leaves the
//     swap-in job's own word there and says so by its exit status;
//   - B's done files hold every version A recorded and no other, and no
//     file id names two files; every version recorded is stored as its
//     line says; B's own done files, settings, rules, ids and identity went
//     to the inheritance's archive folder;
//   - B's pass sends nothing for the files A sent, and records every file
//     as it is;
//   - B's settings, editable rules, install file and volume identities are
//     what a fault-free inheritance makes of them: B's rules with A's
//     missing ones added, A's host GUID;
//   - no process was killed by a signal, no sanitizer reported, no run went
//     past its bound, no temporary file and no file with the account's
//     credentials is left.
//
// The identity swap, a step of its own: the swap-in job ties both user
// volumes' identities (E: and F:, each "qvvol_id.xml" in the volume's
// ".qvvol" folder) to the inherited host after the commit, and meets a
// fault on one of the calls a traced fault-free run made on the identities,
// their temporaries or the volumes' folders, at the first, second or third
// such call, once or lasting. Then the inheritance is whole; or the data
// centre took it and a volume could not be tied: the progress file says so
// (result 13) and the log names the volume, every identity is whole (the
// old or the new), and the next start (the scan and the engine's pass) ties
// them, the drives scanned with their history; or it failed before the
// commit, this computer's own state is back and a retry takes all over.
//
// QV_DISK_FAULTS_CASES sets the number of cases (the CI slice by default),
// QV_DISK_FAULTS_SEED the seed; both are printed, so one case is repeated
// with
//   QV_DISK_FAULTS_SEED=1234 QV_DISK_FAULTS_ONLY=17 qve2e_tests --gtest_filter=QvDiskFaultsInherit*
// QV_DISK_FAULT gives the fault itself ("write:ENOSPC:40" or
// "move:EIO:2:qvinherit") with QV_DISK_FAULT_STEP ("fetch" or "swap") for
// the job that meets it. The identity swap's cases are counted by
// QV_DISK_FAULTS_IDENTITY_CASES (one in the CI slice); QV_DISK_FAULT_STEP=
// identity runs that step alone, with a fault given as
// "write:ENOSPC:1+:qvvol_id" ('+' after the number: that call and every
// later one fail; the path part is looked for in the traced run's paths,
// temporaries included), or as a fault aimed at a role of the swap-in job's
// table ("open:EACCES:2+:@drives\E\.qvvol\qvvol_id.xml", as a sweep
// names its cases). QV_DISK_FAULTS_SWEEP=fetch, swap or identity sweeps that
// step's table (for the identity swap: the roles of the identities in the
// swap-in job's table), each case followed by the runs and checks of its
// step's drawn cases. QV_DISK_FAULTS_KEEP_GOING=1 runs every case and
// lists the failed ones; QV_DISK_FAULTS_KEEP=FOLDER copies the sandbox
// there when the test fails.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "localdc_process.h"
#include "localdc_testclient.h"
#include "qvbackupreport.h"
#include "qvdeployment.h"
#include "qvdiskfault.h"
#include "qvdiskfaults_support.h"
#include "qve2e_files.h"
#include "qve2e_installation.h"
#include "qvprocess.h"
#include "qvscanner_test_support.h"
#include "qvtestpaths.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

namespace fs = std::filesystem;

constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
constexpr char kDocuments[] = "E:\\Documents\\";
// A second volume the user backs up: its identity, like E:'s, is tied to
// the inherited host by the swap.
constexpr char kPictures[] = "F:\\Pictures\\";
constexpr char kEmail[] = "ann@example.com";
constexpr char kPassword[] = "moving day";
constexpr int kWorkers = 2;
// The CI slice: the same few cases every run (its seed is fixed;
// QV_DISK_FAULTS_SEED draws other cases).
constexpr uint64_t kCasesByDefault = 3;
constexpr uint64_t kSeedByDefault = 1207;
constexpr long long kRunLimitMs = 240000;

constexpr char kFetch[] = "fetch";
constexpr char kSwap[] = "swap";
// The identity swap: the swap-in job, with a fault on the calls it makes on
// the volume identities (each volume's identity file and its temporaries,
// the volume's ".qvvol" folder, the system volume's identity in the data
// folder). The CI slice runs this many cases of it.
constexpr char kIdentity[] = "identity";
constexpr uint64_t kIdentityCasesByDefault = 1;
constexpr char kStraceProgram[] = "/usr/bin/strace";
constexpr char kUnshareProgram[] = "/usr/bin/unshare";
// The result code of an inheritance the data centre took whose volume
// identities could not all be tied to the inherited host.
constexpr char kVolumesUntied[] = "13";
// The swap-in job's log line for such a volume.
constexpr char kUntiedLine[] = "FAIL_VOLUME_IDENTITY the inheritance was committed";
constexpr char kFinishedSwap[] = "tbs_finished_files_swap";
constexpr char kSwapFlag[] = "startqvuplink_ibs_swap_and_commit_flag.txt";
constexpr char kKickoff[] = "tbs_kickoff_files_swap";
constexpr char kSwapping[] = "tbs_swapping_files";
constexpr char kAfterSwap[] = "tbs_after_files_swap";
constexpr char kFailure[] = "tbs_done_failure";

// The files of the user and of the installation that an inheritance
// replaces (Windows paths).
const std::vector<std::string>& UsersFilePaths() {
    static const std::vector<std::string> paths = {
        std::string(kScanData) + "qvinfo.xml",
        std::string(kScanData) + "qvexcluderules_editable.xml",
        std::string(kScanData) + "qvvol_system_volume\\qvvol_id.xml",
        std::string(kInstall) + "qvinstall.xml",
        std::string(kInstall) + "userPub.pem",
        "E:\\.qvvol\\qvvol_id.xml",
        "F:\\.qvvol\\qvvol_id.xml",
    };
    return paths;
}

int64_t NowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An editable exclusion rule that no file of the tree meets.
std::string Rule(const std::string& extension) {
    return "<excludefname_rule plat=\"win\" osVers=\"*\"  ruleIsOptional=\"f\" "
           "skipFirstCharThenStartsWith=\"*\" "
           "contains_1=\"*\" contains_2=\"*\" doesNotContain=\"*\" endsWith=\"*\" "
           "hasFileExtension=\"" +
           extension + "\" />\n";
}
std::string Rules(const std::string& rules) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvexclusions>\n" + rules +
           "</qvexclusions>\n";
}

// ---- The identity swap -------------------------------------------------------
//
// The swap-in job writes each identity through a temporary of its own,
// "qvvol_id.xml.<process id>.<n>.tmp", whose name strace can aim at only when
// it is known before the job starts: the job runs as the first process of a
// process-id namespace of its own (unshare), so its process id is 1 in every
// run, and a fault-free run traced with the paths of its calls (strace -y)
// names the temporaries every later run makes.

// The calls a fault-free swap-in job made on the volume identities: (kind,
// system call, path relative to the sandbox root, '/' between names) ->
// number of calls. strace numbers the calls it fails by system call, not by
// kind: the N-th statx is not the N-th look at facts.
using QvIdentityCallTable = std::map<std::tuple<std::string, std::string, std::string>, uint64_t>;

// A fault of the identity swap: a kind of call on the paths of the table
// that hold pathPart (every temporary of that identity for one of them),
// failing at the when-th such call, or at every one from it on (lasting).
struct QvIdentityFault {
    QvDiskFault fault;
    std::string syscall;  // one system call of the kind; "" every one of it
    bool lasting = false;

    // "facts=statx:EIO:2+:drives\\E\\.qvvol\\qvvol_id.xml": '+' after the
    // number for a lasting fault, "=" and a system call for that one alone.
    std::string Describe() const {
        std::string part = fault.pathPart;
        std::replace(part.begin(), part.end(), '/', '\\');
        return fault.kind + (syscall.empty() ? "" : "=" + syscall) + ":" + fault.error + ":" +
               std::to_string(fault.when) + (lasting ? "+" : "") + ":" + part;
    }
    bool Parse(std::string text) {
        const size_t plus = text.find("+:");
        lasting = plus != std::string::npos;
        if (lasting)
            text.erase(plus, 1);
        const size_t equals = text.find('=');
        const size_t colon = text.find(':');
        syscall.clear();
        if (equals != std::string::npos && equals < colon) {
            syscall = text.substr(equals + 1, colon - equals - 1);
            text.erase(equals, colon - equals);
        }
        std::replace(text.begin(), text.end(), '\\', '/');
        return fault.Parse(text) && !fault.pathPart.empty();
    }
};

// A path of the identities that every run names alike (the archive and
// unpack folders of the inheritance are named by its date and code).
bool IsIdentityPath(const std::string& path) {
    return (path.find("qvvol_id") != std::string::npos || path.ends_with("/.qvvol") ||
            path.ends_with("/qvvol_system_volume")) &&
           path.find("/qvinherit/") == std::string::npos;
}

// A role of a trace table that names a volume identity's path, as
// IsIdentityPath tells a host path.
bool IsIdentityRole(const std::string& role) {
    return (role.find("qvvol_id") != std::string::npos || role.ends_with("\\.qvvol") ||
            role.ends_with("\\qvvol_system_volume")) &&
           role.find("qvinherit\\") == std::string::npos;
}

// Whether a fault's text aims it at a role of a trace table ("@role").
bool IsRoleFault(const std::string& text) {
    QvDiskFault fault;
    return fault.Parse(text) && !fault.Role().empty();
}

// The identity swap's share of the swap-in job's table: the counts and the
// paths of the roles of the volume identities.
QvTraceTable IdentityTableOf(const QvTraceTable& swap) {
    QvTraceTable table;
    table.read = swap.read;
    for (const QvTraceCount& count : swap.counts) {
        if (IsIdentityRole(count.role))
            table.counts.push_back(count);
    }
    for (const auto& [role, paths] : swap.roles) {
        if (IsIdentityRole(role))
            table.roles[role] = paths;
    }
    return table;
}

// The sandbox paths a line of strace's log (with -y) names: its quoted
// arguments and the files behind its descriptors.
std::vector<std::string> PathsOfLine(const std::string& line, const std::string& root) {
    std::vector<std::string> paths;
    for (size_t at = line.find(root); at != std::string::npos; at = line.find(root, at + 1)) {
        if (at == 0 || (line[at - 1] != '"' && line[at - 1] != '<'))
            continue;
        const size_t end = line.find_first_of("\">", at);
        const std::string path = line.substr(at, end - at);
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    }
    return paths;
}

std::map<std::string, std::string> KindOfSyscall() {
    std::map<std::string, std::string> kinds;
    for (const QvDiskCallKind& kind : QvDiskCallKinds()) {
        std::istringstream syscalls(kind.syscalls);
        for (std::string name; std::getline(syscalls, name, ',');)
            kinds[name] = kind.name;
    }
    return kinds;
}

std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The identity calls of a fault-free run's log (strace -f -y).
QvIdentityCallTable IdentityCallsOfLog(const std::string& logPath, const std::string& root) {
    const std::map<std::string, std::string> kinds = KindOfSyscall();
    QvIdentityCallTable table;
    std::istringstream log(ReadHostFile(logPath));
    for (std::string line; std::getline(log, line);) {
        // "4711 openat(AT_FDCWD<...>, \"/...\", ...) = 3</...>"; a resumed
        // call was counted where it began.
        const size_t space = line.find(' ');
        const size_t paren = line.find('(');
        if (space == std::string::npos || paren == std::string::npos || paren < space)
            continue;
        const size_t begin = line.find_first_not_of(' ', space);
        const std::string syscall = line.substr(begin, paren - begin);
        const auto kind = kinds.find(syscall);
        if (kind == kinds.end())
            continue;
        // A look at the facts of what a descriptor holds ("", AT_EMPTY_PATH)
        // names no path strace's path filter knows.
        const bool emptyPath = line.find("AT_EMPTY_PATH") != std::string::npos;
        // Of a move, the path filter knows the source alone: a move onto an
        // identity is aimed at through its temporary.
        std::vector<std::string> paths = PathsOfLine(line, root);
        if (kind->second == "move" && paths.size() > 1)
            paths.resize(1);
        for (const std::string& path : paths) {
            if (emptyPath && line.find("\"" + path + "\"") == std::string::npos)
                continue;
            if (IsIdentityPath(path))
                ++table[{kind->second, syscall, fs::relative(path, root).string()}];
        }
    }
    return table;
}

// The host paths a fault aims at: those of the table holding its part, and
// for a temporary the names of its neighbours too (another run may number
// its temporaries a little differently).
std::vector<std::string> AimedPaths(const QvIdentityFault& aim, const QvIdentityCallTable& table,
                                    const std::string& root) {
    static const std::regex temporary(R"((.*\.)(\d+)(\.tmp))");
    std::set<std::string> paths;
    for (const auto& [key, count] : table) {
        const std::string& path = std::get<2>(key);
        if (path.find(aim.fault.pathPart) == std::string::npos)
            continue;
        std::smatch parts;
        if (std::regex_match(path, parts, temporary)) {
            const long number = std::stol(parts[2].str());
            for (long near = std::max(1L, number - 2); near <= number + 2; ++near)
                paths.insert(root + "/" + parts[1].str() + std::to_string(near) + parts[3].str());
        } else {
            paths.insert(root + "/" + path);
        }
    }
    return {paths.begin(), paths.end()};
}

// Whether this machine runs a program as the first process of a process-id
// namespace of its own.
bool CanRunInOwnProcessIds() {
    static const bool can = [] {
        const qvhost::CapturedRun run = qvhost::RunAndCapture(
            qvhost::JoinWindowsCommandLine({kUnshareProgram, "--pid", "--fork", "/bin/true"}), true,
            60000);
        return run.started && run.exitCode == 0;
    }();
    return can;
}

// The swap-in job under strace, in a process-id namespace of its own: with
// no fault, traced with the paths of its calls (table receives its identity
// calls); else with the fault injected on the aimed paths.
QvDiskFaultRun RunSwapInOnIdentities(const std::string& engine, const QvIdentityFault* aim,
                                     const std::vector<std::string>& aimedPaths,
                                     const std::string& root, const std::string& logPath,
                                     const std::string& sanitizerLog, QvIdentityCallTable* table) {
    std::vector<std::string> command = {
        kStraceProgram, "-f",
        "-qq",          "--seccomp-bpf",
        "-o",           logPath,
        "-E",           "ASAN_OPTIONS=detect_leaks=0:log_path=" + sanitizerLog,
        "-E",           "UBSAN_OPTIONS=print_stacktrace=1:log_path=" + sanitizerLog};
    if (aim != nullptr) {
        const QvDiskCallKind* kind = QvFindDiskCallKind(aim->fault.kind);
        const std::string syscalls =
            !aim->syscall.empty() ? aim->syscall : (kind != nullptr ? kind->syscalls : "none");
        command.insert(command.end(), {"-e", "trace=" + syscalls, "-e", "status=failed", "-e",
                                       "inject=" + syscalls + ":error=" + aim->fault.error +
                                           ":when=" + std::to_string(aim->fault.when) +
                                           (aim->lasting ? "+" : "")});
        for (const std::string& path : aimedPaths)
            command.insert(command.end(), {"-P", path});
    } else {
        std::string all;
        for (const QvDiskCallKind& kind : QvDiskCallKinds())
            all += (all.empty() ? "" : ",") + std::string(kind.syscalls);
        command.insert(command.end(), {"-y", "-e", "trace=" + all});
    }
    command.push_back("--");
    if (CanRunInOwnProcessIds())
        command.insert(command.end(), {kUnshareProgram, "--pid", "--fork", "--"});
    command.insert(command.end(), {engine, "-inherit_backup_state_swap_and_commit"});
    const qvhost::CapturedRun run =
        qvhost::RunAndCapture(qvhost::JoinWindowsCommandLine(command), true, kRunLimitMs);
    QvDiskFaultRun result;
    result.started = run.started;
    result.timedOut = run.timedOut;
    result.exitCode = run.exitCode;
    result.output = run.output;
    std::istringstream log(ReadHostFile(logPath));
    for (std::string line; std::getline(log, line);) {
        if (line.find("(INJECTED)") != std::string::npos) {
            ++result.injected;
            if (result.injectedCalls.size() < 5)
                result.injectedCalls.push_back(line.substr(0, 300));
        } else if (line.find("+++ killed by") != std::string::npos) {
            result.killedBySignal.push_back(line);
        }
    }
    if (table != nullptr)
        *table = IdentityCallsOfLog(logPath, root);
    return result;
}

// One attempt at the inheritance: the two jobs' runs.
struct QvInheritAttempt {
    QvDiskFaultRun fetch;
    QvDiskFaultRun swap;
    bool swapRan = false;
    bool runtimeGaveUp = false;  // the sanitizers' runtime met the fault and ended a job
};

class QvDiskFaultsInheritEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        scanner_.Sandbox().Clock().SetGmtMilliseconds(NowMillis());
        std::string error;
        ASSERT_TRUE(dataCentre_.Start(Sandbox().Root() + "/dc", {"--quiet"}, &error)) << error;
        control_ = std::make_unique<QvLocalDcTestClient>(
            dataCentre_.CaFile(), std::vector<std::string>{dataCentre_.ConnectToLine()});
        hostA_ = QvE2eHguidMadeAt(NowMillis() - 86400000LL * 30);
        hostB_ = QvE2eHguidMadeAt(NowMillis());
        ASSERT_TRUE(
            QvWriteInstallationForDataCentre(Sandbox(), dataCentre_, kInstall, hostA_.c_str()));
        scanner_.AddVolume('F', kScanGuidF);
        for (const auto& [root, guid] : {std::pair{"E:\\", kScanGuidE}, {"F:\\", kScanGuidF}}) {
            ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume(root, guid, hostA_.c_str(),
                                                                       nullptr));
        }
        ASSERT_TRUE(
            Sandbox().InstallProgram(std::string(kInstall) + "qvuplink.exe", QV_UPLINK_PATH));
        for (int i = 0; i < kWorkers; ++i) {
            ASSERT_TRUE(Sandbox().InstallProgram(
                std::string(kInstall) + "x64\\qvupl64_thread0" + std::to_string(i) + ".exe",
                QV_UPLINK_PATH));
        }
        Control("accounts", std::string("{\"email\": \"") + kEmail + "\", \"password\": \"" +
                                kPassword + "\", \"hosts\": [{\"hguid\": \"" + hostA_ +
                                "\", \"nickname\": \"annes old laptop\"}, {\"hguid\": \"" + hostB_ +
                                "\", \"nickname\": \"newdesk\"}]}");
        // A's settings and rules: what B inherits.
        scanner_.WriteSettings(
            {{'E', kScanGuidE}, {'F', kScanGuidF}}, "",
            "<qvinfo>\n<computer online_hostname=\"annes old laptop\" />\n</qvinfo>\n");
        ASSERT_TRUE(Sandbox().WriteFile(
            std::string(kScanData) + "qvexcluderules_editable.xml",
            Rules(Rule("shared_rule") + Rule("a_rule_one") + Rule("a_rule_two"))));
        for (int i = 0; i < 12; ++i) {
            Put("notes\\note " + std::to_string(i) + ".txt", QvE2eText(i, 100 + (i * 997) % 6000));
        }
        Put("Fotos\\Ürlaub été\\bild.raw", QvE2eNoise(1, 70000));
        Put("Fotos\\Ürlaub été\\bild again.raw", QvE2eNoise(1, 70000));
        Put("copies\\note 1 again.txt", QvE2eText(1, 100 + 997 % 6000));
        Put("empty file", "");
        for (int i = 0; i < 4; ++i) {
            PutOn(kPictures, "Trip\\photo " + std::to_string(i) + ".raw", QvE2eNoise(10 + i, 9000));
        }
        PutOn(kPictures, "photo 0 copy.raw", QvE2eNoise(10, 9000));
        fs::create_directories(Sandbox().Root() + "/campaign");
    }

    void TearDown() override {
        control_.reset();
        dataCentre_.Stop();
        const std::string keep = QvTextFromEnvironment("QV_DISK_FAULTS_KEEP");
        if (HasFailure() && !keep.empty()) {
            std::error_code error;
            fs::copy(Sandbox().Root(), keep, fs::copy_options::recursive, error);
        }
    }

    QvSandbox& Sandbox() { return scanner_.Sandbox(); }
    std::string Campaign(const std::string& name) { return Sandbox().Root() + "/campaign/" + name; }

    // The roles of the paths a job touches: drive E:'s files by kind, the
    // suite's own by name.
    QvPathRoles Roles() {
        std::string drive = Sandbox().HostPath("E:\\");
        while (drive.size() > 1 && drive.back() == '/')
            drive.pop_back();
        return QvPathRoles(Sandbox().Root(), {{"E", drive}},
                           {Sandbox().Root() + "/campaign", Sandbox().Root() + "/dc"});
    }

    // The fault of a case: the one given, or one drawn among the calls of
    // the job's table; aimed at the paths its role takes.
    QvDiskFault FaultOfCase(std::mt19937_64& random, const std::string& job,
                            const std::string& givenText, const QvDiskFault& given) {
        QvDiskFault fault = givenText.empty() ? QvDrawTracedFault(random, tables_[job]) : given;
        EXPECT_TRUE(QvAimAtRole(&fault, tables_[job], Roles()))
            << fault.Describe() << ": its role is not in the table of the " << job;
        return fault;
    }
    std::map<std::string, QvTraceTable> tables_;  // by job: its fault-free run's trace table
    std::string tracedIbsCode_;                   // the transfer's code of the traced jobs

    // What the transfer's folders are named by: the first 24 digits of the
    // code's SHA-1, as the engine names them.
    static std::string NamesOfCode(const std::string& ibsCode) {
        QvString sha1;
        QvUtil::Sha1HexOfBuffer(ibsCode.data(), static_cast<int32_t>(ibsCode.size()), &sha1);
        return std::string(sha1.GetCStr()).substr(0, 24);
    }

    // The fault of a case whose transfer has the code ibsCode: aimed at
    // the paths its role takes in that transfer (its folders named by the
    // code where the traced transfer's were named by its own).
    QvDiskFault FaultOfCase(std::mt19937_64& random, const std::string& job,
                            const std::string& givenText, const QvDiskFault& given,
                            const std::string& ibsCode) {
        QvDiskFault fault = givenText.empty() ? QvDrawTracedFault(random, tables_[job]) : given;
        QvPathRoles roles = Roles();
        roles.Rename(NamesOfCode(tracedIbsCode_), NamesOfCode(ibsCode));
        EXPECT_TRUE(QvAimAtRole(&fault, tables_[job], roles))
            << fault.Describe() << ": its role is not in the table of the " << job;
        return fault;
    }
    // A fault aimed at a role of the swap-in job's table, once the fetch-and-
    // prepare job made the transfer's unpack folder: the paths it was aimed
    // at, and those the role takes in that folder. The folder is named by
    // the date-time its transfer began ("ibs_file_datetime") and the code;
    // the table knows a writer's temporary in it ("swap_journal.txt.<pid>.<n>.tmp")
    // by the traced transfer's folder alone, which no later transfer takes.
    QvDiskFault AimedInUnpackFolder(const QvDiskFault& given, const std::string& ibsCode) {
        const std::string dateTime = Attribute(Progress(), "ibs_file_datetime");
        QvDiskFault fault = given;
        QvPathRoles roles = Roles();
        roles.Rename(UnpackFolderName(tracedDateTime_, tracedIbsCode_),
                     UnpackFolderName(dateTime, ibsCode));
        EXPECT_EQ(dateTime.size(), 14u) << "the progress file names no unpack folder:\n"
                                        << Progress();
        if (dateTime.size() != 14 || !QvAimAtRole(&fault, tables_[kSwap], roles))
            return given;
        fault.hostPaths.insert(fault.hostPaths.end(), given.hostPaths.begin(),
                               given.hostPaths.end());
        std::sort(fault.hostPaths.begin(), fault.hostPaths.end());
        fault.hostPaths.erase(std::unique(fault.hostPaths.begin(), fault.hostPaths.end()),
                              fault.hostPaths.end());
        return fault;
    }
    static std::string UnpackFolderName(const std::string& dateTime, const std::string& ibsCode) {
        return "unpack_" + dateTime + "_ibs_" + NamesOfCode(ibsCode);
    }
    std::string tracedDateTime_;  // the date-time the traced transfer's unpack folder is named by

    std::string Engine() { return Sandbox().HostPath(std::string(kInstall) + "qvuplink.exe"); }

    void Put(const std::string& relative, const std::string& bytes) {
        PutOn(kDocuments, relative, bytes);
    }
    void PutOn(const std::string& folder, const std::string& relative, const std::string& bytes) {
        ASSERT_TRUE(Sandbox().WriteFile(folder + relative, bytes));
        onDisk_[folder + relative] = bytes;
    }
    void Control(const std::string& path, const std::string& body) {
        const QvLocalDcTestClient::Reply reply = control_->Send(
            "POST", std::string("https://ca100.") + kQvDevelopmentDomain + "/localdc/" + path,
            body);
        ASSERT_EQ(reply.status, 200) << path << ": " << reply.body;
    }

    // An engine run with no fault; it ends well.
    void CleanEngineRun(const std::vector<std::string>& arguments, const std::string& tag) {
        const QvDiskFaultRun run =
            QvRunWithDiskFault(Engine(), arguments, nullptr, Sandbox().Root(),
                               Campaign(tag + ".strace"), faultRuns_.SanitizerLog(), kRunLimitMs);
        faultRuns_.CheckEnded(run, tag, kRunLimitMs);
        EXPECT_EQ(run.exitCode, 0) << tag << ":\n" << QvTailOf(run.output);
        ++runCount_;
    }
    // A scan and a pass with no fault.
    void CleanScanAndPass(const std::string& tag) {
        ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"})) << tag;
        CleanEngineRun({"-completesync"}, tag + " pass");
    }

    std::vector<QvDoneRecord> Records() { return QvReadRecordsAfresh(); }

    // Host A backs up and leaves its state in the data centre as the daily
    // pushes do; the versions it recorded.
    void BackUpAsHostA() {
        CleanScanAndPass("host A");
        CleanEngineRun({"-push_backup_state_extras"}, "host A extras");
        for (const auto& entry : fs::directory_iterator(
                 Sandbox().HostPath(std::string(kScanData) + "qvbackup\\qvdatacenter"))) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("qv_done_", 0) == 0 && name.size() == 22) {
                CleanEngineRun({"-pushqvdone", name}, "host A " + name);
            }
        }
        versionsOfA_ = QvVersionsOf(Records());
    }

    // This computer, now host B: the same files, none of A's backup state,
    // settings and rules of its own.
    void BecomeNewComputer() {
        for (const char* relative : {"qvbackup", "qvreports", "qvscanners"}) {
            std::error_code error;
            fs::remove_all(fs::path(Sandbox().HostPath(kScanData)) / relative, error);
        }
        ASSERT_TRUE(Sandbox().WriteFile(std::string(kInstall) + "qvinstall.xml",
                                        "<contents hguid=\"" + hostB_ +
                                            "\" cluster_num=\"100\" qvcaurl=\"https://ca100." +
                                            kQvDevelopmentDomain + "/\" />\n"));
        ASSERT_TRUE(Sandbox().WriteFile(
            std::string(kScanData) + "qvvol_system_volume\\qvvol_id.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvvolume "
            "vguid=\"v000405071992b590220261f0b1d\" associated_hguid=\"" +
                hostB_ + "\" />\n</contents>\n"));
        scanner_.WriteSettings({{'E', kScanGuidE}, {'F', kScanGuidF}}, "",
                               "<computer online_hostname=\"newdesk\" />\n");
        // The user's volumes came along: their identities are this
        // computer's now, the same volumes (and volume GUIDs) as before.
        for (const auto& [root, guid] : {std::pair{"E:\\", kScanGuidE}, {"F:\\", kScanGuidF}}) {
            ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume(root, guid, hostB_.c_str(),
                                                                       nullptr));
        }
        ASSERT_TRUE(Sandbox().WriteFile(std::string(kScanData) + "qvexcluderules_editable.xml",
                                        Rules(Rule("b_rule") + Rule("shared_rule"))));
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(
            (std::string(kScanData) + "qvbackup\\qvdatacenter").c_str()));
    }

    // B backs up its files itself before it inherits: its own done files.
    void BackUpAsHostB() {
        CleanScanAndPass("host B");
        const fs::path done = Sandbox().HostPath(std::string(kScanData) + "qvbackup\\qvdatacenter");
        for (const auto& entry : fs::directory_iterator(done)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("qv_done_", 0) == 0 && entry.is_regular_file()) {
                archivedOfB_[std::string(kScanData) + "qvbackup\\qvdatacenter\\" + name] =
                    QvE2eReadHostFile(entry.path().string());
            }
        }
        ASSERT_FALSE(archivedOfB_.empty());
    }

    // The data folder (but its logs) and the user's files, as B has them
    // before inheriting, kept to start each case from.
    void KeepStateOfB() {
        const fs::path data = Sandbox().HostPath(kScanData);
        const fs::path kept = Campaign("state of B");
        fs::create_directories(kept / "data");
        for (const auto& entry : fs::directory_iterator(data)) {
            if (entry.path().filename() != "qvlogs") {
                fs::copy(entry.path(), kept / "data" / entry.path().filename(),
                         fs::copy_options::recursive);
            }
        }
        usersFilesOfB_ = UsersFiles();
        for (const std::string& path :
             {std::string(kScanData) + "qvinfo.xml",
              std::string(kScanData) + "qvexcluderules_editable.xml",
              std::string(kScanData) + "qvvol_system_volume\\qvvol_id.xml",
              std::string(kScanData) + "qvbackup\\qvfileids.dat",
              std::string(kScanData) + "qvbackup\\qvlastassignedfileid.dat",
              std::string(kInstall) + "qvinstall.xml"}) {
            const std::string host = Sandbox().HostPath(path);
            ASSERT_TRUE(fs::is_regular_file(host)) << path;
            archivedOfB_[path] = QvE2eReadHostFile(host);
        }
    }
    void StartFromStateOfB() {
        const fs::path data = Sandbox().HostPath(kScanData);
        for (const auto& entry : fs::directory_iterator(data)) {
            if (entry.path().filename() != "qvlogs") {
                fs::remove_all(entry.path());
            }
        }
        for (const auto& entry : fs::directory_iterator(Campaign("state of B") + "/data")) {
            fs::copy(entry.path(), data / entry.path().filename(), fs::copy_options::recursive);
        }
        for (const std::string& path : UsersFilePaths()) {
            const std::string host = Sandbox().HostPath(path);
            const auto found = usersFilesOfB_.find(path);
            std::error_code error;
            if (found == usersFilesOfB_.end()) {
                fs::remove(host, error);
            } else {
                ASSERT_TRUE(Sandbox().WriteFile(path, found->second)) << path;
            }
        }
        QvFile::ForgetCachedFolders();
    }

    // The files of UsersFilePaths that exist: path -> bytes.
    std::map<std::string, std::string> UsersFiles() {
        std::map<std::string, std::string> files;
        for (const std::string& path : UsersFilePaths()) {
            std::error_code error;
            const std::string host = Sandbox().HostPath(path);
            if (fs::is_regular_file(host, error)) {
                files[path] = QvE2eReadHostFile(host);
            }
        }
        return files;
    }
    void CheckUsersFiles(const std::map<std::string, std::string>& expected,
                         const std::string& what) {
        for (const std::string& difference : DifferingFiles(expected, UsersFiles())) {
            ADD_FAILURE() << what << ": " << difference;
        }
        ++checks_;
    }

    // The fetch-and-prepare job met the fault and could not write its
    // outcome into the progress file: its exit status says it failed.
    static bool OutcomeByExitStatus(const QvInheritAttempt& attempt) {
        return attempt.fetch.injected > 0 && attempt.fetch.exitCode == 1;
    }

    std::string Progress() {
        return QvE2eReadHostFile(
            Sandbox().HostPath(std::string(kScanData) + "qvinherit\\qv_ibs_progress.xml"));
    }
    // The progress file's stage ("" when there is none).
    std::string Stage() { return Attribute(Progress(), "inherit_stage"); }
    static std::string Attribute(const std::string& text, const std::string& name) {
        const size_t at = text.find(" " + name + "=\"");
        if (at == std::string::npos)
            return "";
        const size_t begin = at + name.size() + 3;
        return text.substr(begin, text.find('"', begin) - begin);
    }

    // The two jobs, as the background service runs them: the fetch-and-
    // prepare job first; the swap-in job when the first one raised its
    // flag. The faulted job (kFetch, kSwap or "") meets the fault.
    QvInheritAttempt Inherit(const std::string& ibsCode, const std::string& faulted,
                             const QvDiskFault* fault, const std::string& tag,
                             std::vector<uint64_t>* fetchCalls = nullptr,
                             std::vector<uint64_t>* swapCalls = nullptr) {
        QvInheritAttempt attempt;
        const std::vector<std::string> fetchArguments = {
            "-inherit_backup_state_fetch_ibs_and_prep_hex",
            QvE2eHex(kEmail),
            QvE2eHex(kPassword),
            "none",
            hostA_,
            ibsCode};
        const std::string flag = Sandbox().HostPath(std::string(kScanData) + kSwapFlag);
        std::atomic<bool> fetchEnded{false};
        std::thread fetcher([&] {
            attempt.fetch =
                QvRunWithDiskFault(Engine(), fetchArguments, faulted == kFetch ? fault : nullptr,
                                   Sandbox().Root(), Campaign(tag + " fetch.strace"),
                                   faultRuns_.SanitizerLog(), kRunLimitMs, fetchCalls);
            fetchEnded = true;
        });
        QvDiskFault swapFault;
        const auto swapIn = [&] {
            std::error_code error;
            fs::remove(flag, error);
            const QvDiskFault* aimed = faulted == kSwap ? fault : nullptr;
            if (aimed != nullptr && !aimed->Role().empty()) {
                swapFault = AimedInUnpackFolder(*aimed, ibsCode);
                aimed = &swapFault;
            }
            attempt.swap =
                faulted == kIdentity
                    ? RunSwapInOnIdentities(Engine(), identityFault_, identityPaths_,
                                            Sandbox().Root(), Campaign(tag + " swap.strace"),
                                            faultRuns_.SanitizerLog(), identityCalls_)
                    : QvRunWithDiskFault(Engine(), {"-inherit_backup_state_swap_and_commit"}, aimed,
                                         Sandbox().Root(), Campaign(tag + " swap.strace"),
                                         faultRuns_.SanitizerLog(), kRunLimitMs, swapCalls);
            attempt.swapRan = true;
            if ((faulted != kSwap && faulted != kIdentity) ||
                !faultRuns_.RuntimeGaveUp(attempt.swap))
                return;
            // The sanitizers' runtime met the fault and ended the swap-in job
            // before it wrote its outcome: the first job would wait for it
            // for an hour. The job is started again, as a later start of the
            // engine finishes or undoes an interrupted swap.
            attempt.runtimeGaveUp = true;
            const std::string stage = Stage();
            if (!fetchEnded && (stage == kKickoff || stage == kSwapping)) {
                const QvDiskFaultRun again = QvRunWithDiskFault(
                    Engine(), {"-inherit_backup_state_swap_and_commit"}, nullptr, Sandbox().Root(),
                    Campaign(tag + " swap again.strace"), faultRuns_.SanitizerLog(), kRunLimitMs);
                faultRuns_.CheckEnded(again, tag + ", the swap-in job started again", kRunLimitMs);
                ++runCount_;
            }
        };
        while (!fetchEnded && !attempt.swapRan) {
            if (fs::exists(flag)) {
                swapIn();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        fetcher.join();
        // A flag raised by a job that then ended is still the service's to take.
        if (!attempt.swapRan && fs::exists(flag)) {
            swapIn();
        }
        attempt.runtimeGaveUp |= faulted == kFetch && faultRuns_.RuntimeGaveUp(attempt.fetch);
        faultRuns_.CheckEnded(attempt.fetch, tag + ", the fetch-and-prepare job", kRunLimitMs);
        // A job the sanitizers' runtime ended has the runtime's exit code;
        // one whose progress file the disk refused says so by its own (1).
        if (!attempt.runtimeGaveUp) {
            EXPECT_TRUE(attempt.fetch.exitCode == 0 ||
                        (OutcomeByExitStatus(attempt) && attempt.fetch.exitCode == 1))
                << tag << ", the fetch-and-prepare job, exit status " << attempt.fetch.exitCode
                << ":\n"
                << QvTailOf(attempt.fetch.output);
        }
        runCount_ += 1;
        if (attempt.swapRan) {
            faultRuns_.CheckEnded(attempt.swap, tag + ", the swap-in job", kRunLimitMs);
            EXPECT_TRUE(attempt.runtimeGaveUp || attempt.swap.exitCode == 0)
                << tag << ", the swap-in job:\n"
                << QvTailOf(attempt.swap.output);
            runCount_ += 1;
        }
        return attempt;
    }

    // Temporary files in the data folder, the install folder or on drive E:.
    // A failed download's clump in progress is not among them: a later run
    // starts a new one, and the clean-up of old inheritance folders removes
    // it with the rest of that run's files.
    std::vector<std::string> Temporaries() {
        std::vector<std::string> found;
        for (const std::string& path :
             QvTemporariesBelow({Sandbox().HostPath(kScanData), Sandbox().HostPath(kInstall),
                                 Sandbox().HostPath("E:\\")})) {
            const fs::path file(path);
            if (file.parent_path().filename() == "qvinherit" &&
                file.filename().string().rfind("downld_", 0) == 0) {
                continue;
            }
            if (keptTemporaries_.count(path) != 0)
                continue;
            found.push_back(path);
        }
        return found;
    }

    // What holds once B has inherited A's state: A's versions all there and
    // stored as their lines say, no id naming two files, the user's files
    // as a fault-free inheritance makes them, no temporary.
    void CheckInherited(const std::string& what) {
        const std::vector<QvDoneRecord> records = Records();
        const std::set<QvRecordKey> now = QvVersionsOf(records);
        for (const QvRecordKey& version : versionsOfA_) {
            if (now.count(version) == 0) {
                ADD_FAILURE() << what << ": a version A recorded is gone: " << std::get<0>(version)
                              << " " << std::get<1>(version) << " " << std::get<2>(version);
            }
        }
        // B's own record went to the archive folder, none of it stayed among
        // the inherited done files; so did B's own settings, rules, ids and
        // identity.
        for (const QvRecordKey& version : now) {
            if (versionsOfA_.count(version) == 0) {
                ADD_FAILURE() << what << ": a version A never recorded: " << std::get<0>(version)
                              << " " << std::get<1>(version) << " " << std::get<2>(version);
            }
        }
        const std::string archive =
            Sandbox().HostPath(std::string(kScanData) + "qvinherit\\archive_" +
                               Attribute(Progress(), "ibs_file_datetime"));
        for (const auto& [path, bytes] : archivedOfB_) {
            const std::string name = path.substr(path.rfind('\\') + 1);
            if (QvE2eReadHostFile(archive + "/" + name) != bytes) {
                ADD_FAILURE() << what << ": B's own " << name << " is not in " << archive;
            }
        }
        std::map<std::string, std::string> nameOfId;
        for (const QvDoneRecord& record : records) {
            if (record.fileId.empty() || record.fileId.find_first_not_of('-') == std::string::npos)
                continue;
            const auto [at, added] = nameOfId.emplace(record.fileId, record.fileName);
            if (!added && at->second != record.fileName) {
                ADD_FAILURE() << what << ": file id " << record.fileId << " names " << at->second
                              << " and " << record.fileName;
            }
        }
        std::vector<QvStoredVersion> stored;
        std::string error;
        ASSERT_TRUE(ReadStoredVersions(dataCentre_.Storage(), &stored, &error)) << error;
        for (const std::string& fault : FindRecordFaults(records, stored)) {
            ADD_FAILURE() << what << ": " << fault;
        }
        CheckUsersFiles(usersFilesInherited_, what);
        for (const std::string& path : Temporaries()) {
            ADD_FAILURE() << what << ": a temporary left: " << path;
        }
        for (const std::string& path : SecretsLeft()) {
            ADD_FAILURE() << what << ": the account's credentials left in " << path;
        }
        checks_ += 5;
    }

    // The files of the data folder that hold the account's credentials:
    // the hand-over file between the two jobs (scrambled) or the password
    // or login in the clear or in hex.
    std::vector<std::string> SecretsLeft() {
        std::vector<std::string> found;
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(Sandbox().HostPath(kScanData), error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            if (!entry->is_regular_file())
                continue;
            if (entry->path().filename() == "fresh_extra.xml") {
                found.push_back(entry->path().string());
                continue;
            }
            const std::string text = QvE2eReadHostFile(entry->path().string());
            for (const std::string& secret :
                 {std::string(kPassword), QvE2eHex(kPassword), QvE2eHex(kEmail)}) {
                if (text.find(secret) != std::string::npos) {
                    found.push_back(entry->path().string());
                    break;
                }
            }
        }
        return found;
    }

    // After a failed inheritance: B's own done files, ids, settings and
    // identity are back in their places, as they were.
    void CheckOwnStateOfB(const std::string& what) {
        for (const auto& [path, bytes] : archivedOfB_) {
            if (QvE2eReadHostFile(Sandbox().HostPath(path)) != bytes) {
                ADD_FAILURE() << what << ": B's own " << path << " is not as it was";
            }
        }
        ++checks_;
    }

    // B's pass after the inheritance: nothing sent for the files A sent,
    // every file recorded as it is, the inherited state still whole.
    void CheckPassOfB(const std::string& what) {
        const size_t before = Records().size();
        CleanScanAndPass(what + ", B's pass");
        const std::vector<QvDoneRecord> records = Records();
        std::map<std::string, std::string> last;
        for (size_t i = 0; i < records.size(); ++i) {
            const QvDoneRecord& record = records[i];
            if (i >= before && (record.instruction == '+' || record.instruction == '=')) {
                ADD_FAILURE() << what << ": B's pass sent " << record.fileName << " again";
            }
            if ((record.instruction == '+' || record.instruction == '=') &&
                record.chunkType == '0') {
                last[record.fileName] = record.sha1;
            }
        }
        for (const auto& [path, bytes] : onDisk_) {
            const auto found = last.find(path);
            if (found == last.end() || found->second != QvE2eSha1(bytes)) {
                ADD_FAILURE() << what << ": not recorded as it is: " << path;
            }
        }
        checks_ += 2;
        CheckInherited(what + ", after B's pass");
    }

    // How often the logs of the data folder hold text.
    int CountInLogs(const std::string& text) {
        int count = 0;
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(
                 Sandbox().HostPath(std::string(kScanData) + "qvlogs"), error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            if (!entry->is_regular_file())
                continue;
            const std::string log = ReadHostFile(entry->path().string());
            for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
                ++count;
        }
        return count;
    }

    // Each volume's identity is whole: this computer's own as it was, or the
    // one tied to the inherited host; never cut, never missing.
    void CheckIdentitiesWhole(const std::string& what) {
        const std::map<std::string, std::string> now = UsersFiles();
        for (const std::string& path : UsersFilePaths()) {
            if (path.find("qvvol_id.xml") == std::string::npos)
                continue;
            const auto found = now.find(path);
            if (found == now.end()) {
                ADD_FAILURE() << what << ": the volume identity is gone: " << path;
            } else if (found->second != usersFilesOfB_[path] &&
                       found->second != usersFilesInherited_[path]) {
                ADD_FAILURE() << what
                              << ": the volume identity is neither the old nor the new: " << path
                              << ":\n"
                              << found->second;
            }
        }
        ++checks_;
    }

    // The data centre took the inheritance and a volume could not be tied
    // (result 13): said so after the commit (this computer is A's now) with
    // a log line naming the volume (untiedLines: such lines before the
    // run), and the next start (the scan, then the engine's pass) ties the
    // volumes: the drives are scanned and keep their history.
    void CheckTiedAtTheNextStart(bool switched, int untiedLines, const std::string& what) {
        EXPECT_TRUE(switched) << what << ": result " << kVolumesUntied << " before the commit";
        EXPECT_GT(CountInLogs(kUntiedLine), untiedLines)
            << what << ": no log line says which volume was left untied";
        CheckPassOfB(what + ", the next start");
        EXPECT_EQ(Stage(), kFinishedSwap) << what << ", the next start:\n" << Progress();
    }

    // Counts of the identity swap's cases.
    struct IdentityFigures {
        uint64_t cases = 0;
        uint64_t metAFault = 0;
        uint64_t whole = 0;          // the inheritance ran through
        uint64_t untied = 0;         // committed, a volume left untied: tied at the next start
        uint64_t rolledBack = 0;     // failed before the commit, retried
        uint64_t runtimeGaveUp = 0;  // the sanitizers' runtime ended the job
        uint64_t keptTemporaries = 0;

        void Print() const {
            std::cout << "inherit disk faults, identity swap: " << cases << " cases, "
                      << metAFault << " met their fault; " << whole << " inherited whole, "
                      << untied << " committed with a volume left untied (tied at the next start), "
                      << rolledBack << " rolled back and retried, " << runtimeGaveUp
                      << " ended by the sanitizers' runtime, " << keptTemporaries
                      << " temporaries the disk would not let go" << std::endl;
        }
    };

    // One case of the identity swap: the inheritance with the fault on the
    // identities' calls, then what the user and the next start do, and the
    // checks. What holds: the inheritance is whole; or the data centre took
    // it and a volume could not be tied (it says so: result 13 and its log
    // line), each identity whole, and the engine's next start ties it, the
    // drives are scanned and keep their history; or it failed before the
    // commit, this computer's own state is back and a retry takes all over.
    void RunIdentityCase(const std::string& ibsCode, const QvIdentityFault& aim,
                         const QvIdentityCallTable& table, const std::string& what,
                         const std::string& tag, IdentityFigures* figures) {
        identityPaths_ = AimedPaths(aim, table, Sandbox().Root());
        if (identityPaths_.empty()) {
            // Unaimed, the fault would fail every such call of the job.
            ADD_FAILURE() << what << ": the fault names no path of the swap-in job's table";
            return;
        }
        StartFromStateOfB();
        identityFault_ = &aim;
        identityCalls_ = nullptr;
        const int untiedLines = CountInLogs(kUntiedLine);
        const QvInheritAttempt attempt = Inherit(ibsCode, kIdentity, nullptr, tag);
        identityFault_ = nullptr;
        CheckIdentityCase(attempt, aim.fault.kind, aim.lasting, identityPaths_, untiedLines,
                          ibsCode, what, tag, figures);
    }

    // One case of a sweep of the identity swap: the fault, aimed at a role
    // of the swap-in job's table (the identities' paths in the transfer of
    // code ibsCode), met by the swap-in job as QvRunWithDiskFault runs it;
    // then the same runs and checks as RunIdentityCase's. The calls of the
    // job that failed by the fault.
    int RunSweptIdentityCase(const std::string& ibsCode, const QvDiskFault& given,
                             const std::string& what, const std::string& tag,
                             IdentityFigures* figures) {
        StartFromStateOfB();
        QvDiskFault fault = given;
        QvPathRoles roles = Roles();
        roles.Rename(NamesOfCode(tracedIbsCode_), NamesOfCode(ibsCode));
        if (!QvAimAtRole(&fault, tables_[kSwap], roles)) {
            ADD_FAILURE() << what << ": its role is not in the table of the swap";
            return 0;
        }
        const int untiedLines = CountInLogs(kUntiedLine);
        const QvInheritAttempt attempt = Inherit(ibsCode, kSwap, &fault, tag);
        CheckIdentityCase(attempt, fault.kind, fault.lasting, fault.hostPaths, untiedLines, ibsCode,
                          what, tag, figures);
        return attempt.swap.injected;
    }

    // What holds after the identity swap met a fault of the kind on the
    // aimed paths (untiedLines: the log lines of volumes left untied before
    // it), then the user's retry or the next start, and B's pass.
    void CheckIdentityCase(const QvInheritAttempt& attempt, const std::string& kind, bool lasting,
                           const std::vector<std::string>& aimedPaths, int untiedLines,
                           const std::string& ibsCode, const std::string& what,
                           const std::string& tag, IdentityFigures* figures) {
        ++figures->cases;
        figures->metAFault += attempt.swap.injected > 0 ? 1 : 0;
        const std::string stage = Stage();
        const std::string result = Attribute(Progress(), "ibs_final_result");
        std::cout << "  " << Elapsed() << " s, " << what << ": "
                  << (stage.empty() ? "no progress file" : stage) << " " << result << ", "
                  << attempt.swap.injected << " calls failed"
                  << (attempt.swap.injectedCalls.empty()
                          ? ""
                          : ", first: " + attempt.swap.injectedCalls.front())
                  << std::endl;
        const bool switched =
            UsersFiles()[std::string(kInstall) + "qvinstall.xml"].find(hostA_) != std::string::npos;
        CheckIdentitiesWhole(what + ", after the swap-in job");
        keptTemporaries_.clear();
        if (lasting && (kind == "facts" || kind == "delete")) {
            for (const std::string& path : aimedPaths) {
                std::error_code error;
                if (path.ends_with(".tmp") && fs::exists(path, error)) {
                    keptTemporaries_.insert(path);
                    ++figures->keptTemporaries;
                    std::cout << "  " << what << ": the disk kept the temporary " << path
                              << std::endl;
                }
            }
        }
        if (stage == kAfterSwap) {
            ++figures->whole;
            CheckInherited(what + ", the inheritance that met the fault");
        } else if (attempt.runtimeGaveUp) {
            ++figures->runtimeGaveUp;
            CheckUsersFiles(switched ? usersFilesInherited_ : usersFilesOfB_,
                            what + ", after a job the runtime ended");
        } else if (stage == kFailure && result == kVolumesUntied) {
            ++figures->untied;
            CheckTiedAtTheNextStart(switched, untiedLines, what);
            ForgetKeptTemporaries();
            return;
        } else if (stage == kFailure) {
            ++figures->rolledBack;
            CheckUsersFiles(usersFilesOfB_, what + ", after the failed inheritance");
            CheckOwnStateOfB(what + ", after the failed inheritance");
        } else {
            ADD_FAILURE()
                << what << ": the jobs ended, the progress file says neither success nor failure:\n"
                << Progress();
        }
        if (stage != kAfterSwap && !(attempt.runtimeGaveUp && switched)) {
            std::error_code error;
            fs::remove(
                Sandbox().HostPath(std::string(kScanData) + "qvinherit\\qv_ibs_progress.xml"),
                error);
            Inherit(ibsCode, "", nullptr, tag + " retry");
            EXPECT_EQ(Stage(), kAfterSwap) << what << ", the fault-free retry:\n" << Progress();
            CheckInherited(what + ", after the retry");
        }
        CheckPassOfB(what);
        ForgetKeptTemporaries();
    }
    // The disk lets go of them at last: the next case starts without them.
    void ForgetKeptTemporaries() {
        for (const std::string& path : keptTemporaries_) {
            std::error_code error;
            fs::remove(path, error);
        }
        keptTemporaries_.clear();
    }

    const std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
    int64_t Elapsed() const {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                begun_)
            .count();
    }

    QvScannerSandbox scanner_;
    QvLocalDcProcess dataCentre_;
    std::unique_ptr<QvLocalDcTestClient> control_;
    std::string hostA_;
    std::string hostB_;
    std::map<std::string, std::string> onDisk_;  // Windows path -> bytes
    std::set<QvRecordKey> versionsOfA_;
    // B's files the swap-in archives: Windows path -> bytes
    std::map<std::string, std::string> archivedOfB_;
    std::map<std::string, std::string> usersFilesOfB_;        // before inheriting
    std::map<std::string, std::string> usersFilesInherited_;  // after a fault-free inheritance
    QvDiskFaultRuns faultRuns_{Sandbox().Root() + "/campaign/sanitizer"};
    // The identity swap's fault (null: the traced fault-free run), the host
    // paths it aims at, and where the traced run's calls go.
    const QvIdentityFault* identityFault_ = nullptr;
    std::vector<std::string> identityPaths_;
    QvIdentityCallTable* identityCalls_ = nullptr;
    // Temporaries of a failed identity write that the disk would not let go:
    // it refused every look at them, or every delete, from the fault on.
    std::set<std::string> keptTemporaries_;
    uint64_t runCount_ = 0;
    uint64_t checks_ = 0;
};

// The inheritance code of a transfer: "ibs_" and 24 hexadecimal digits.
std::string IbsCodeOf(uint64_t seed, uint64_t number) {
    char digits[32];
    snprintf(digits, sizeof(digits), "%012llx%012llx",
             static_cast<unsigned long long>(seed & 0xffffffffffffULL),
             static_cast<unsigned long long>(number & 0xffffffffffffULL));
    return std::string("ibs_") + digits;
}

TEST_F(QvDiskFaultsInheritEndToEndTest, AnInheritanceThatMeetsAFaultSaysSoAndARetryTakesAllOver) {
    const uint64_t seed = QvNumberFromEnvironment("QV_DISK_FAULTS_SEED", kSeedByDefault);
    const uint64_t only = QvNumberFromEnvironment("QV_DISK_FAULTS_ONLY", 0);
    uint64_t cases = QvNumberFromEnvironment("QV_DISK_FAULTS_CASES", kCasesByDefault);
    QvDiskFault given;
    const std::string givenText = QvTextFromEnvironment("QV_DISK_FAULT");
    std::string givenStep = QvTextFromEnvironment("QV_DISK_FAULT_STEP");
    if (!givenText.empty()) {
        if (givenStep.empty())
            givenStep = kFetch;
        if (givenStep != kFetch && givenStep != kSwap && givenStep != kIdentity) {
            GTEST_SKIP() << "QV_DISK_FAULT_STEP=" << givenStep << " is a step of another campaign";
        }
        // The identity swap reads its own form below, or a fault aimed at
        // a role of the swap-in job's table ("@role", as its sweep names
        // them).
        ASSERT_TRUE((givenStep == kIdentity && !IsRoleFault(givenText)) || given.Parse(givenText))
            << "QV_DISK_FAULT=" << givenText;
        if (only == 0)
            cases = 1;
    }
    // The identity swap's cases: its own count, or the one given.
    const bool identityOnly = givenStep == kIdentity;
    uint64_t identityCases =
        QvNumberFromEnvironment("QV_DISK_FAULTS_IDENTITY_CASES", kIdentityCasesByDefault);
    QvIdentityFault givenIdentity;
    // Faults aimed at roles of the identity swap (a sweep job's, or the one
    // given): each a case of the identity swap, run and checked as its drawn
    // cases are.
    std::vector<QvDiskFault> identityRoleFaults;
    if (identityOnly && IsRoleFault(givenText)) {
        identityRoleFaults.push_back(given);
        identityCases = 0;
        cases = 0;
    } else if (identityOnly) {
        if (!givenText.empty()) {
            ASSERT_TRUE(givenIdentity.Parse(givenText))
                << "QV_DISK_FAULT=" << givenText << " names no path of the identities";
        }
        identityCases = only > 0 ? only : (givenText.empty() ? identityCases : 1);
        cases = 0;
    } else if (!givenStep.empty() || only > 0) {
        identityCases = 0;
    }
    // QV_DISK_FAULTS_SWEEP=<job>: every (kind, role) pair of the job's
    // table, each a case of a sweep job; a sweep job's faults
    // (QV_DISK_FAULTS_LIST) are for the job QV_DISK_FAULT_STEP names.
    const std::string sweepStep = QvTextFromEnvironment("QV_DISK_FAULTS_SWEEP");
    if (!sweepStep.empty() && sweepStep != kFetch && sweepStep != kSwap && sweepStep != kIdentity) {
        GTEST_SKIP() << "QV_DISK_FAULTS_SWEEP=" << sweepStep << " is a step of another campaign";
    }
    const std::vector<QvDiskFault> list = QvSweepJobFaults();
    if (!list.empty() && givenStep == kIdentity) {
        identityRoleFaults = list;
        identityCases = 0;
        cases = 0;
    } else if (!list.empty()) {
        ASSERT_TRUE(givenStep == kFetch || givenStep == kSwap)
            << "a sweep job's faults are for the job QV_DISK_FAULT_STEP names";
        cases = list.size();
    }
    if (only > 0 && !identityOnly)
        cases = only;
    if (only > 0) {
        std::cout << "inherit disk faults: case " << only << " of seed " << seed << " alone"
                  << std::endl;
    } else {
        std::cout << "inherit disk faults: " << cases << " cases, seed " << seed
                  << " (QV_DISK_FAULTS_CASES=" << cases << " QV_DISK_FAULTS_SEED=" << seed
                  << " to repeat)" << std::endl;
    }
    RecordProperty("seed", std::to_string(seed));

    const std::vector<uint64_t> startup =
        QvStartupCallCounts(Engine(), Campaign("startup engine.strace"), faultRuns_.SanitizerLog());
    BackUpAsHostA();
    ASSERT_FALSE(versionsOfA_.empty());
    ASSERT_FALSE(HasFailure()) << "host A's backup, with no fault";
    BecomeNewComputer();
    BackUpAsHostB();
    KeepStateOfB();

    // A fault-free inheritance: what it makes of the user's files, and the
    // calls each job makes.
    std::vector<uint64_t> fetchCalls;
    std::vector<uint64_t> swapCalls;
    tracedIbsCode_ = IbsCodeOf(seed, 0);
    Inherit(tracedIbsCode_, "", nullptr, "fault-free", &fetchCalls, &swapCalls);
    ASSERT_EQ(Stage(), kAfterSwap) << Progress();
    tracedDateTime_ = Attribute(Progress(), "ibs_file_datetime");
    ASSERT_EQ(tracedDateTime_.size(), 14u) << Progress();
    usersFilesInherited_ = UsersFiles();
    // B's rules with those of A it lacked; A's host GUID.
    EXPECT_EQ(usersFilesInherited_[std::string(kScanData) + "qvexcluderules_editable.xml"],
              Rules(Rule("b_rule") + Rule("shared_rule") +
                    "\n<!-- Below here is from the last Inherit Backup State merge -->\n" +
                    Rule("a_rule_one") + Rule("a_rule_two")));
    EXPECT_NE(usersFilesInherited_[std::string(kInstall) + "qvinstall.xml"].find("hguid=\"" +
                                                                                 hostA_ + "\""),
              std::string::npos);
    EXPECT_NE(usersFilesInherited_[std::string(kScanData) + "qvinfo.xml"].find("annes old laptop"),
              std::string::npos);
    for (const char* job : {kFetch, kSwap}) {
        tables_[job] =
            QvReadTraceTable(Campaign(std::string("fault-free ") + job + ".strace"), Roles());
        std::cout << "  the table of the " << job << ": " << tables_[job].counts.size()
                  << " (program, kind, role)" << std::endl;
    }
    // Each volume's identity names A: the same volume, tied to this
    // computer's new host GUID.
    for (const char* identity : {"E:\\.qvvol\\qvvol_id.xml", "F:\\.qvvol\\qvvol_id.xml"}) {
        const std::string& text = usersFilesInherited_[identity];
        EXPECT_NE(text.find("associated_hguid=\"" + hostA_ + "\""), std::string::npos)
            << identity << ": " << text;
        EXPECT_EQ(usersFilesOfB_[identity].size(), text.size()) << identity << ": " << text;
    }
    CheckInherited("fault-free inheritance");
    CheckPassOfB("fault-free inheritance");
    std::cout << "  calls of the fault-free jobs (fetch-and-prepare / swap-in):";
    for (size_t i = 0; i < QvDiskCallKinds().size(); ++i) {
        std::cout << " " << QvDiskCallKinds()[i].name << " " << fetchCalls[i] << "/"
                  << swapCalls[i];
    }
    std::cout << std::endl;
    ASSERT_FALSE(HasFailure()) << "the fault-free inheritance";
    if (!sweepStep.empty()) {
        // The identity swap's sweep: the roles of the identities in the
        // swap-in job's table.
        QvSweepStep(sweepStep,
                    sweepStep == kIdentity ? IdentityTableOf(tables_[kSwap]) : tables_[sweepStep],
                    Sandbox().Root() + "/campaign", "inherit disk faults: ");
        return;
    }

    const bool keepGoing = QvNumberFromEnvironment("QV_DISK_FAULTS_KEEP_GOING", 0) != 0;
    std::vector<uint64_t> failedCases;
    uint64_t injected = 0;
    uint64_t metAFault = 0;
    uint64_t faultedRuns = 0;
    std::vector<std::string> notMet;
    uint64_t saidSo = 0;
    uint64_t saidByExitStatus = 0;  // the progress file refused
    uint64_t retries = 0;
    for (uint64_t number = only > 0 ? only : 1; !identityOnly && number <= cases; ++number) {
        // Each case draws from its own source: a case is repeated alone.
        std::mt19937_64 random(seed * 1000003u + number);
        const std::string job =
            givenText.empty() && list.empty() ? (random() % 2 == 0 ? kFetch : kSwap) : givenStep;
        const QvDiskFault fault =
            list.empty() ? FaultOfCase(random, job, givenText, given, IbsCodeOf(seed, number))
                         : FaultOfCase(random, job, "x", list[number - 1], IbsCodeOf(seed, number));
        const std::string what =
            "case " + std::to_string(number) + " (" + job + ", " + fault.Describe() + ")";
        SCOPED_TRACE(what + ", seed " + std::to_string(seed));
        const int failuresBefore = QvFailuresSoFar();
        const std::string tag = "case " + std::to_string(number);
        StartFromStateOfB();
        const std::string ibsCode = IbsCodeOf(seed, number);
        const int untiedLines = CountInLogs(kUntiedLine);

        const QvInheritAttempt attempt = Inherit(ibsCode, job, &fault, tag);
        const QvDiskFaultRun& faultedRun = job == kFetch ? attempt.fetch : attempt.swap;
        const std::string stage = Stage();
        injected += static_cast<uint64_t>(faultedRun.injected);
        metAFault += faultedRun.injected > 0 ? 1 : 0;
        ++faultedRuns;
        if (faultedRun.injected == 0) {
            notMet.push_back(what);
            std::cout << "inherit disk faults: fault not met: " << what << std::endl;
        }
        saidSo += faultedRun.injected > 0 && stage == kFailure ? 1 : 0;
        saidByExitStatus += OutcomeByExitStatus(attempt) && stage != kFailure ? 1 : 0;
        std::cout << "  " << Elapsed() << " s, " << what << ": "
                  << (stage.empty() ? "no progress file" : stage) << " "
                  << Attribute(Progress(), "ibs_final_result") << ", " << faultedRun.injected
                  << " calls failed"
                  << (faultedRun.injectedCalls.empty()
                          ? ""
                          : ", first: " + faultedRun.injectedCalls.front())
                  << std::endl;
        const bool runtimeGaveUp = attempt.runtimeGaveUp;
        if (runtimeGaveUp) {
            std::cout << "  " << what << ": the sanitizers' runtime met the fault and ended a job"
                      << std::endl;
        }
        // The jobs said what happened: the inheritance is whole, or it
        // failed and this computer's own files are as the user left them. A
        // job the runtime ended said nothing; the state is whole either way.
        const bool switched =
            UsersFiles()[std::string(kInstall) + "qvinstall.xml"].find(hostA_) != std::string::npos;
        // A fault on a volume's identity after the commit: the swap-in job
        // ties what it can and says which volume it left untied.
        const bool untied = !runtimeGaveUp && stage == kFailure &&
                            Attribute(Progress(), "ibs_final_result") == kVolumesUntied;
        // The fetch-and-prepare job could not read the progress file after
        // the hand-over: the swap-in job's own word, that it committed,
        // stays, and the inheritance is whole.
        const bool committedUnseen = stage == kFinishedSwap && OutcomeByExitStatus(attempt);
        if (stage == kAfterSwap || committedUnseen) {
            CheckInherited(what + ", the inheritance that met the fault");
        } else if (untied) {
            CheckIdentitiesWhole(what + ", after the swap-in job");
            CheckTiedAtTheNextStart(switched, untiedLines, what);
        } else if (runtimeGaveUp) {
            CheckUsersFiles(switched ? usersFilesInherited_ : usersFilesOfB_,
                            what + ", after a job the runtime ended");
        } else if (stage == kFailure) {
            CheckUsersFiles(usersFilesOfB_, what + ", after the failed inheritance");
            CheckOwnStateOfB(what + ", after the failed inheritance");
        } else if (OutcomeByExitStatus(attempt) && !attempt.swapRan) {
            // The disk refused the progress file: the job ended before the
            // hand-over and said so by its exit status.
            std::cout << "  " << what << ": the progress file refused, the job's exit status said "
                      << "it failed" << std::endl;
            CheckUsersFiles(usersFilesOfB_, what + ", after the failed inheritance");
            CheckOwnStateOfB(what + ", after the failed inheritance");
        } else {
            ADD_FAILURE()
                << what << ": the jobs ended, the progress file says neither success nor failure:\n"
                << Progress();
        }
        // A user whose transfer failed starts it again (one the data centre
        // took, a volume left untied, was passed by the next start above).
        if (!untied && stage != kAfterSwap && !committedUnseen && !(runtimeGaveUp && switched)) {
            // The transfer starts over as the transfer driver starts it: the
            // progress file of the last one deleted, the same code (the code
            // is this computer's own).
            ++retries;
            std::error_code error;
            fs::remove(
                Sandbox().HostPath(std::string(kScanData) + "qvinherit\\qv_ibs_progress.xml"),
                error);
            Inherit(ibsCode, "", nullptr, tag + " retry");
            EXPECT_EQ(Stage(), kAfterSwap) << what << ", the fault-free retry:\n" << Progress();
            CheckInherited(what + ", after the retry");
        }
        if (!untied)
            CheckPassOfB(what);

        const bool caseFailed = QvFailuresSoFar() > failuresBefore;
        if (caseFailed) {
            failedCases.push_back(number);
            const std::string repeat = "QV_DISK_FAULTS_SEED=" + std::to_string(seed) +
                                       " QV_DISK_FAULTS_ONLY=" + std::to_string(number) +
                                       " (or QV_DISK_FAULT_STEP=" + job +
                                       " QV_DISK_FAULT=" + fault.Describe() + ")";
            std::cout << what << " failed: to repeat it, " << repeat << std::endl;
            std::cout << "inherit disk faults: case failed: " << what
                      << ": QV_DISK_FAULT_STEP=" << job << " QV_DISK_FAULT=\"" << fault.Describe()
                      << "\"" << std::endl;
            if (!keepGoing) {
                FAIL() << what << ": to repeat it, " << repeat;
            }
        }
    }
    // The identity swap: a traced fault-free run names the calls on the
    // identities, and each case fails one of them.
    IdentityFigures identity;
    // Or each fails a role of the swap-in job's table.
    for (uint64_t number = only > 0 ? only : 1;
         only <= identityRoleFaults.size() && number <= identityRoleFaults.size(); ++number) {
        const QvDiskFault& fault = identityRoleFaults[number - 1];
        const std::string what =
            "identity case " + std::to_string(number) + " (" + fault.Describe() + ")";
        SCOPED_TRACE(what + ", seed " + std::to_string(seed));
        const int failuresBefore = QvFailuresSoFar();
        ++cases;
        ++faultedRuns;
        const int failed =
            RunSweptIdentityCase(IbsCodeOf(seed, 900000 + number), fault, what,
                                 "identity case " + std::to_string(number), &identity);
        injected += static_cast<uint64_t>(failed);
        metAFault += failed > 0 ? 1 : 0;
        if (failed == 0) {
            notMet.push_back(what);
            std::cout << "inherit disk faults: fault not met: " << what << std::endl;
        }
        if (QvFailuresSoFar() > failuresBefore) {
            failedCases.push_back(900000 + number);
            std::cout << "inherit disk faults: case failed: " << what
                      << ": QV_DISK_FAULT_STEP=identity QV_DISK_FAULT=\"" << fault.Describe()
                      << "\"" << std::endl;
            if (!keepGoing) {
                FAIL() << what << ": to repeat it, QV_DISK_FAULT_STEP=identity QV_DISK_FAULT=\""
                       << fault.Describe() << "\"";
            }
        }
        if (only > 0)
            break;
    }
    if (!identityRoleFaults.empty()) {
        identity.Print();
    }
    if (identityCases > 0) {
        QvIdentityCallTable table;
        StartFromStateOfB();
        identityCalls_ = &table;
        Inherit(IbsCodeOf(seed, 900000), kIdentity, nullptr, "identity traced");
        identityCalls_ = nullptr;
        EXPECT_EQ(Stage(), kAfterSwap) << "the traced fault-free identity swap:\n" << Progress();
        std::cout << "  identity swap: " << table.size() << " (kind, path) pairs"
                  << (CanRunInOwnProcessIds() ? ""
                                              : " (no process-id namespace here: the "
                                                "temporaries cannot be aimed at)")
                  << ":";
        for (const auto& [key, count] : table)
            std::cout << " " << std::get<1>(key) << " " << std::get<2>(key) << " " << count << ";";
        std::cout << std::endl;
        ASSERT_FALSE(table.empty()) << "the swap-in job made no call on the volume identities";
        const std::vector<QvIdentityCallTable::value_type> rows(table.begin(), table.end());
        for (uint64_t number = identityOnly && only > 0 ? only : 1; number <= identityCases;
             ++number) {
            std::mt19937_64 random(seed * 1000003u + 700001u + number);
            QvIdentityFault aim = givenIdentity;
            if (givenText.empty()) {
                const auto& [key, count] = rows[random() % rows.size()];
                aim.fault.kind = std::get<0>(key);
                aim.syscall = std::get<1>(key);
                aim.fault.pathPart = std::get<2>(key);
                aim.fault.when = 1 + random() % std::min<uint64_t>(count, 3);
                // Odd cases lasting, even ones once: the CI slice's one case
                // meets a disk that keeps refusing.
                aim.lasting = number % 2 == 1;
                std::vector<std::string> errors;
                std::istringstream names(QvFindDiskCallKind(aim.fault.kind)->errors);
                for (std::string name; std::getline(names, name, ',');)
                    errors.push_back(name);
                aim.fault.error = errors[random() % errors.size()];
            }
            const std::string what =
                "identity case " + std::to_string(number) + " (" + aim.Describe() + ")";
            SCOPED_TRACE(what + ", seed " + std::to_string(seed));
            const int failuresBefore = QvFailuresSoFar();
            RunIdentityCase(IbsCodeOf(seed, 900000 + number), aim, table, what,
                            "identity case " + std::to_string(number), &identity);
            if (QvFailuresSoFar() > failuresBefore) {
                const std::string repeat =
                    "QV_DISK_FAULTS_SEED=" + std::to_string(seed) +
                    " QV_DISK_FAULT_STEP=identity QV_DISK_FAULTS_ONLY=" + std::to_string(number) +
                    " (or QV_DISK_FAULT_STEP=identity QV_DISK_FAULT=" + aim.Describe() + ")";
                std::cout << what << " failed: to repeat it, " << repeat << std::endl;
                if (!keepGoing) {
                    FAIL() << what << ": to repeat it, " << repeat;
                }
                failedCases.push_back(900000 + number);
            }
        }
        identity.Print();
    }
    if (!failedCases.empty()) {
        std::cout << "inherit disk faults: failed cases:";
        for (const uint64_t number : failedCases)
            std::cout << " " << number;
        std::cout << std::endl;
    }
    if (!notMet.empty()) {
        std::cout << "inherit disk faults: faults not met:";
        for (const std::string& what : notMet)
            std::cout << " " << what << ";";
        std::cout << std::endl;
    }
    std::cout << "inherit disk faults: " << cases << " cases, " << runCount_
              << " runs, runs that met their fault: " << metAFault << " of " << faultedRuns << " ("
              << saidSo << " said so in the progress file, " << saidByExitStatus
              << " by the exit status), " << injected << " calls failed, "
              << retries << " retries, " << checks_ << " checks, seed " << seed << std::endl;
}

}  // namespace
