// The disk-fault campaigns' machinery on small fixtures: a fault's text read
// and written back, the roles of paths, the table read from a traced run's
// log (as strace -f -yy writes it), the paths a role is aimed at in the next
// run, and the faults the draws and sweeps make of a table.
#include "qvdiskfault.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "qvdiskfaults_support.h"

namespace fs = std::filesystem;

namespace {

TEST(QvDiskFaultTextTest, ReadsBackWhatItWritesAndRefusesTheRest) {
    struct Case {
        const char* text;
        const char* kind;
        const char* error;
        uint64_t when;
        bool lasting;
        const char* part;
        const char* role;
    };
    const Case kept[] = {
        {"write:ENOSPC:40", "write", "ENOSPC", 40, false, "", ""},
        {"facts:EIO:1:qvfileids", "facts", "EIO", 1, false, "qvfileids", ""},
        {"open:EACCES:1+:@E first-level folder", "open", "EACCES", 1, true, "@E first-level folder",
         "E first-level folder"},
        {"move:EIO:3+:@appdata\\volume#\\done_#.txt.tmp", "move", "EIO", 3, true,
         "@appdata\\volume#\\done_#.txt.tmp", "appdata\\volume#\\done_#.txt.tmp"},
        {"lock:ENOLCK:65535", "lock", "ENOLCK", 65535, false, "", ""},
    };
    for (const Case& c : kept) {
        SCOPED_TRACE(c.text);
        QvDiskFault fault;
        fault.hostPaths = {"/left/over"};
        ASSERT_TRUE(fault.Parse(c.text));
        EXPECT_EQ(fault.kind, c.kind);
        EXPECT_EQ(fault.error, c.error);
        EXPECT_EQ(fault.when, c.when);
        EXPECT_EQ(fault.lasting, c.lasting);
        EXPECT_EQ(fault.pathPart, c.part);
        EXPECT_EQ(fault.Role(), c.role);
        EXPECT_TRUE(fault.hostPaths.empty());
        EXPECT_EQ(fault.Describe(), c.text);
    }
    const char* const refused[] = {
        "",
        "junk",
        "open:EIO",
        "unlinkat:EIO:1",  // a system call, not a kind
        "Open:EIO:1",
        "open::1",
        "open:EIO:0",
        "open:EIO:0+",
        "open:EIO:+",
        "open:EIO:1++",
        "open:EIO:-1",
        "open:EIO:x",
        "open:EIO:65536",
        "open:EIO:1:a:b",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        QvDiskFault fault;
        ASSERT_TRUE(fault.Parse("write:ENOSPC:7+:@E small file"));
        EXPECT_FALSE(fault.Parse(text));
        EXPECT_EQ(fault.Describe(), "write:ENOSPC:7+:@E small file");
    }
}

// A sandbox as a campaign has it: a users' drive "E" with folders and files
// of every kind, the suite's state beside it, the campaign's own folder
// (ignored); a traced run's log is written over them.
class QvPathRolesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qvdiskfault.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        sandbox_ = root_ + "/sandbox";
        drive_ = sandbox_ + "/drives/E";
        fs::create_directories(drive_ + "/Documents/Letters/2024");
        fs::create_directories(drive_ + "/.qvvol");
        fs::create_directories(sandbox_ + "/appdata/volume123");
        fs::create_directories(sandbox_ + "/campaign");
        std::ofstream(drive_ + "/Documents/note.txt") << "a note\n";
        std::ofstream(drive_ + "/Documents/Letters/2024/letter 1.txt") << "Dear reader,\n";
        std::ofstream(drive_ + "/Documents/Letters/video.bin") << "";
        fs::resize_file(drive_ + "/Documents/Letters/video.bin", kQvLargeRoleBytes + 1);
        std::ofstream(drive_ + "/Documents/Letters/exactly.bin") << "";
        fs::resize_file(drive_ + "/Documents/Letters/exactly.bin", kQvLargeRoleBytes);
        std::ofstream(drive_ + "/.qvvol/ids") << "1\n";
        fs::create_directories(drive_ + "/R\303\251sum\303\251 2024");
        std::ofstream(drive_ + "/R\303\251sum\303\251 2024/a>b \"1\".txt") << "x";
    }

    void TearDown() override { fs::remove_all(root_); }

    QvPathRoles Roles() const {
        return QvPathRoles(sandbox_, {{"E", drive_}}, {sandbox_ + "/campaign"});
    }

    // Writes the log, "@" standing for the sandbox, and the run's start.
    std::string WriteLog(const std::vector<std::string>& lines, int64_t startedSeconds) const {
        const std::string log = root_ + "/trace.log";
        std::ofstream out(log);
        for (std::string line : lines) {
            for (size_t at = line.find('@'); at != std::string::npos;
                 at = line.find('@', at + sandbox_.size()))
                line.replace(at, 1, sandbox_);
            out << line << "\n";
        }
        std::ofstream(QvStartedFileOf(log)) << startedSeconds << "\n";
        return log;
    }

    std::string root_;
    std::string sandbox_;
    std::string drive_;
};

TEST_F(QvPathRolesTest, PathsTakeTheRoleOfTheirKindNotTheirNames) {
    const QvPathRoles roles = Roles();
    struct Case {
        std::string path;
        bool folder;
        std::string role;
    };
    const std::vector<Case> cases = {
        {drive_, true, "E top folder"},
        {drive_ + "/", true, "E top folder"},
        {drive_ + "/Documents", false, "E first-level folder"},  // on disk: a folder
        {drive_ + "/Documents/Letters", false, "E deeper folder"},
        {drive_ + "/Documents/Letters/2024", false, "E deeper folder"},
        {drive_ + "/Documents/note.txt", true, "E small file"},  // on disk: a file
        {drive_ + "/Documents/Letters/2024/letter 1.txt", false, "E small file"},
        {drive_ + "/Documents/Letters/exactly.bin", false, "E small file"},
        {drive_ + "/Documents/Letters/video.bin", false, "E large file"},
        // Gone by now: what the call said it was.
        {drive_ + "/Gone", true, "E first-level folder"},
        {drive_ + "/Gone/Deeper", true, "E deeper folder"},
        {drive_ + "/Gone/file.txt", false, "E small file"},
        // The suite's own files, by their names without their numbers.
        {drive_ + "/.qvvol/ids", false, "E\\.qvvol\\ids"},
        // The probe a download writes at the top of its destination.
        {drive_ + "/qvtdownload_test_file_4004_17_9902.txt", false,
         "E\\qvtdownload_test_file_#_#_#.txt"},
        {sandbox_ + "/appdata/volume123/done_20261217.txt", false, "appdata\\volume#\\done_#.txt"},
        {sandbox_ + "/appdata/volume123/done_20261217.txt.4711.12.tmp", false,
         "appdata\\volume#\\done_#.txt.tmp"},
        {sandbox_ + "/appdata/settings.json.3004.1.tmp", false, "appdata\\settings.json.tmp"},
        {sandbox_ + "/appdata/fileids.new.3004.2", false, "appdata\\fileids.new.#.#"},
        {sandbox_ + "/appdata/vol-1a2b3c4d5e6f/state", false, "appdata\\vol-#\\state"},
        {sandbox_ + "/appdata/cafebabe/state", false, "appdata\\cafebabe\\state"},
        // No role: the campaign's own files, and whatever is not below the sandbox.
        {sandbox_ + "/campaign", true, ""},
        {sandbox_ + "/campaign/case 3.log", false, ""},
        {sandbox_, true, ""},
        {sandbox_ + "2/appdata/settings.json", false, ""},
        {root_ + "/trace.log", false, ""},
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", false, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(roles.RoleOf(c.path, c.folder), c.role) << c.path;
    }
}

// The suite's own state with a time of the run's in its name, and the
// table's counts of a traced run: an engine (3001) with a thread, a worker
// it starts (3004) with a thread of its own.
class QvTraceTableTest : public QvPathRolesTest {
protected:
    void SetUp() override {
        QvPathRolesTest::SetUp();
        std::tm parts = {};
        parts.tm_year = 2020 - 1900;
        parts.tm_mon = 0;
        parts.tm_mday = 2;
        parts.tm_hour = 3;
        parts.tm_min = 4;
        parts.tm_sec = 5;
        started_ = static_cast<int64_t>(timegm(&parts));
        const std::string seconds = std::to_string(started_ + 5);
        const std::vector<std::string> lines = {
            R"(3001  execve("/opt/qv/qvuplink.exe", ["qvuplink.exe", "-completesync", "E:"], 0x7ffd5f187310 /* 37 vars */) = 0)",
            R"(3001  openat(AT_FDCWD</opt/qv>, "/usr/lib/x86_64-linux-gnu/libc.so.6", O_RDONLY|O_CLOEXEC) = 3</usr/lib/x86_64-linux-gnu/libc.so.6>)",
            R"(3001  openat(AT_FDCWD</opt/qv>, "@/drives/E/Documents", O_RDONLY|O_NONBLOCK|O_CLOEXEC|O_DIRECTORY) = 3<@/drives/E/Documents>)",
            R"(3001  getdents64(3<@/drives/E/Documents>, 0x55f86cbcb2a0 /* 4 entries */, 32768) = 112)",
            R"(3001  getdents64(3<@/drives/E/Documents>, 0x55f86cbcb2a0 /* 0 entries */, 32768) = 0)",
            R"(3001  newfstatat(AT_FDCWD</opt/qv>, "@/drives/E/Documents/note.txt", {st_mode=S_IFREG|0644, st_size=7, ...}, 0) = 0)",
            R"(3001  newfstatat(AT_FDCWD</opt/qv>, "@/drives/E/Documents/note.txt", {st_mode=S_IFREG|0644, st_size=7, ...}, 0) = 0)",
            // A user's odd names, as strace quotes them.
            R"(3001  openat(AT_FDCWD</opt/qv>, "@/drives/E/R\303\251sum\303\251 2024/a>b \"1\".txt", O_RDONLY|O_CLOEXEC) = 7<@/drives/E/R\303\251sum\303\251 2024/a\76b \"1\".txt>)",
            R"(3001  read(7<@/drives/E/R\303\251sum\303\251 2024/a\76b \"1\".txt>, "x", 65536) = 1)",
            R"(3001  clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM|CLONE_SETTLS|CLONE_PARENT_SETTID|CLONE_CHILD_CLEARTID, child_tid=0x7f6606bb5990, parent_tid=0x7f6606bb5990, exit_signal=0, stack=0x7f66063b5000, stack_size=0x7fff80, tls=0x7f6606bb56c0} => {parent_tid=[3002]}, 88) = 3002)",
            // Four looks of one call and one of another in one thread:
            // strace's "when" counts each call apart.
            R"(3002  newfstatat(AT_FDCWD</opt/qv>, "@/drives/E/Documents/note.txt", {st_mode=S_IFREG|0644, st_size=7, ...}, 0) = 0)",
            R"(3002  newfstatat(AT_FDCWD</opt/qv>, "@/drives/E/Documents/note.txt", {st_mode=S_IFREG|0644, st_size=7, ...}, 0) = 0)",
            R"(3002  newfstatat(AT_FDCWD</opt/qv>, "@/drives/E/Documents/note.txt", {st_mode=S_IFREG|0644, st_size=7, ...}, 0) = 0)",
            R"(3002  newfstatat(AT_FDCWD</opt/qv>, "@/drives/E/Documents/note.txt",  <unfinished ...>)",
            R"(3001  clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7efcdf1a4a10) = 3004)",
            R"(3002  <... newfstatat resumed>{st_mode=S_IFREG|0644, st_size=7, ...}, 0) = 0)",
            R"(3002  statx(AT_FDCWD</opt/qv>, "@/drives/E/Documents/note.txt", AT_STATX_SYNC_AS_STAT, STATX_ALL, {stx_mask=STATX_BASIC_STATS|STATX_MNT_ID, stx_attributes=0, stx_mode=S_IFREG|0644, stx_size=7, ...}) = 0)",
            R"(3004  execve("/opt/qv/qvworker.exe", ["qvworker.exe", "-upload", "7"], 0x55603aa8df88 /* 37 vars */) = 0)",
            R"(3004  clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM|CLONE_SETTLS|CLONE_PARENT_SETTID|CLONE_CHILD_CLEARTID, child_tid=0x7f66063b4990, parent_tid=0x7f66063b4990, exit_signal=0, stack=0x7f6605bb4000, stack_size=0x7fff80, tls=0x7f66063b46c0} => {parent_tid=[3005]}, 88) = 3005)",
            R"(3005  newfstatat(AT_FDCWD</opt/qv>, "@/drives/E/Documents/note.txt", {st_mode=S_IFREG|0644, st_size=7, ...}, 0) = 0)",
            R"(3005  openat(AT_FDCWD</opt/qv>, "@/drives/E/Documents/Letters/video.bin", O_RDONLY|O_CLOEXEC <unfinished ...>)",
            R"(3004  newfstatat(AT_FDCWD</opt/qv>, "@/drives/E/Documents/Letters", {st_mode=S_IFDIR|0755, st_size=4096, ...}, 0) = 0)",
            R"(3005  <... openat resumed>) = 4<@/drives/E/Documents/Letters/video.bin>)",
            R"(3005  read(4<@/drives/E/Documents/Letters/video.bin>, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"..., 65536) = 65536)",
            // Names relative to a folder's descriptor: the folder's calls;
            // relative to the working folder: no path strace's -P matches.
            R"(3004  newfstatat(9<@/drives/E/Documents>, "note.txt", {st_mode=S_IFREG|0644, st_size=7, ...}, 0) = 0)",
            R"(3004  newfstatat(9<@/drives/E/Documents>, "", {st_mode=S_IFDIR|0755, st_size=4096, ...}, AT_EMPTY_PATH) = 0)",
            R"(3004  openat(AT_FDCWD<@/appdata>, "settings.json", O_RDONLY|O_CLOEXEC) = 8<@/appdata/settings.json>)",
            R"(3004  newfstatat(AT_FDCWD<@/appdata>, "", {st_mode=S_IFDIR|0755, st_size=4096, ...}, AT_EMPTY_PATH) = 0)",
            R"(3004  newfstatat(AT_FDCWD</opt/qv>, "@/campaign/case 3.log", 0x7ffd5f187310, 0) = -1 ENOENT (No such file or directory))",
            // A writer's temporary, moved into place by a plain rename.
            R"(3004  openat(AT_FDCWD</opt/qv>, "@/appdata/settings.json.3004.1.tmp", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 5<@/appdata/settings.json.3004.1.tmp>)",
            R"(3004  write(5<@/appdata/settings.json.3004.1.tmp>, "{}\n", 3) = 3)",
            R"(3004  rename("@/appdata/settings.json.3004.1.tmp", "@/appdata/settings.json") = 0)",
            R"(3004  openat(AT_FDCWD</opt/qv>, "@/appdata/worker_3004.log", O_WRONLY|O_CREAT|O_APPEND, 0666) = 6<@/appdata/worker_3004.log>)",
            // A report's temporary named by its writer's process id glued
            // to the report's name; one named by a number drawn at random.
            R"(3004  openat(AT_FDCWD</opt/qv>, "@/appdata/report.xml3004.tmp", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 7<@/appdata/report.xml3004.tmp>)",
            R"(3004  openat(AT_FDCWD</opt/qv>, "@/appdata/qvstat_compress_save.xml3004_1234", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 7<@/appdata/qvstat_compress_save.xml3004_1234>)",
            R"(3004  +++ exited with 0 +++)",
            R"(3001  --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=3004, si_uid=0, si_status=0, si_utime=0, si_stime=0} ---)",
            // A reply's folder named by the time the run took it.
            R"(3001  mkdir("@/restore/reply_20200102030410", 0777) = 0)",
            // A worker's file a stopped run left, moved aside and deleted.
            R"(3001  rename("@/appdata/job_2901_7.dat", "@/appdata/job_2901_7.dat.aside_clearout") = 0)",
            R"(3001  unlink("@/appdata/job_2901_7.dat.aside_clearout") = 0)",
            // A folder named by a hash whose last digits could pass for a
            // process id of the run.
            R"(3001  mkdir("@/appdata/ibs_9c1d2e7f0a3b3004", 0777) = 0)",
            // A list named by the day the run took it.
            R"(3001  openat(AT_FDCWD</opt/qv>, "@/appdata/qv_todo_20200102_0.dat", O_RDONLY|O_CLOEXEC) = 9<@/appdata/qv_todo_20200102_0.dat>)",
            R"(3001  mkdir("@/restore/)" + seconds + R"(_140234", 0777) = 0)",
            R"(3001  +++ exited with 0 +++)",
        };
        log_ = WriteLog(lines, started_);
    }

    int64_t started_ = 0;
    std::string log_;
};

using QvCountKey = std::tuple<std::string, std::string, std::string>;

std::map<QvCountKey, std::pair<uint64_t, uint64_t>> CountsOf(const QvTraceTable& table) {
    std::map<QvCountKey, std::pair<uint64_t, uint64_t>> counts;
    for (const QvTraceCount& count : table.counts)
        counts[{count.program, count.kind, count.role}] = {count.most, count.total};
    return counts;
}

TEST_F(QvTraceTableTest, CountsTheMostCallsOneProcessMadeOfOneSystemCall) {
    const QvTraceTable table = QvReadTraceTable(log_, Roles());
    ASSERT_TRUE(table.read);
    const std::string engine = "qvuplink.exe -completesync";
    const std::string worker = "qvworker.exe -upload";
    const std::map<QvCountKey, std::pair<uint64_t, uint64_t>> expected = {
        {{engine, "open", "E first-level folder"}, {1, 1}},
        {{engine, "listing", "E first-level folder"}, {2, 2}},
        // The engine's two, its thread's four newfstatat and one statx.
        {{engine, "facts", "E small file"}, {4, 7}},
        {{engine, "open", "E small file"}, {1, 1}},
        {{engine, "read", "E small file"}, {1, 1}},
        // The worker's thread is the worker's.
        {{worker, "facts", "E small file"}, {1, 1}},
        {{worker, "facts", "E deeper folder"}, {1, 1}},
        {{worker, "facts", "E first-level folder"}, {2, 2}},
        {{worker, "open", "E large file"}, {1, 1}},
        {{worker, "read", "E large file"}, {1, 1}},
        {{worker, "open", "appdata\\settings.json.tmp"}, {1, 1}},
        {{worker, "write", "appdata\\settings.json.tmp"}, {1, 1}},
        // A plain rename: the path it moves (strace's -P never matches its
        // place to).
        {{worker, "move", "appdata\\settings.json.tmp"}, {1, 1}},
        {{worker, "open", "appdata\\worker_#.log"}, {1, 1}},
        {{worker, "open", "appdata\\report.xml#.tmp"}, {1, 1}},
        {{engine, "folder", "restore\\reply_#"}, {1, 1}},
        {{engine, "folder", "restore\\#_#"}, {1, 1}},
        {{engine, "open", "appdata\\qv_todo_#_#.dat"}, {1, 1}},
        {{engine, "folder", "appdata\\ibs_#"}, {1, 1}},
        {{engine, "move", "appdata\\job_#_#.dat"}, {1, 1}},
        {{engine, "delete", "appdata\\job_#_#.dat.aside_clearout"}, {1, 1}},
    };
    EXPECT_EQ(CountsOf(table), expected) << table.Describe();
    EXPECT_EQ(table.Most("facts", "E small file"), 4u);
    // The paths as they are named on disk, whatever strace's quoting.
    const std::set<std::pair<std::string, std::string>> smallFiles = {
        {"E", "Documents/note.txt"}, {"E", "R\303\251sum\303\251 2024/a>b \"1\".txt"}};
    EXPECT_EQ(table.roles.at("E small file").seen, smallFiles);
    EXPECT_EQ(table.Most("move", "appdata\\settings.json"), 0u);
    EXPECT_EQ(table.roles.count("appdata\\settings.json"), 0u);
    EXPECT_EQ(table.roles.count("appdata"), 0u);
    // A name no run can foretell is never drawn, and the table says why.
    EXPECT_EQ(table.leftOut.count("appdata\\qvstat_compress_save.xml#_#"), 1u) << table.Describe();

    EXPECT_FALSE(QvReadTraceTable(root_ + "/no such log", Roles()).read);
}

TEST_F(QvTraceTableTest, AimsARoleAtTheNamesItTakesInTheNextRun) {
    const QvPathRoles roles = Roles();
    const QvTraceTable table = QvReadTraceTable(log_, roles);
    ASSERT_TRUE(table.read);
    const uint64_t nextFirstPid = 7001;
    const auto aimed = [&](const std::string& role) {
        const std::vector<std::string> paths = QvRoleHostPaths(table, role, roles, nextFirstPid);
        return std::set<std::string>(paths.begin(), paths.end());
    };
    const auto seconds = [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
    };
    const auto gmt = [](int64_t value) {
        const std::time_t time = static_cast<std::time_t>(value);
        std::tm parts = {};
        gmtime_r(&time, &parts);
        char text[32];
        std::strftime(text, sizeof(text), "%Y%m%d%H%M%S", &parts);
        return std::string(text);
    };

    // A temporary: its writer's distance from the first process id, moved.
    const std::set<std::string> temporaries = aimed("appdata\\settings.json.tmp");
    EXPECT_EQ(temporaries.count(sandbox_ + "/appdata/settings.json.7004.1.tmp"), 1u);
    EXPECT_EQ(temporaries.count(sandbox_ + "/appdata/settings.json.3004.1.tmp"), 0u);
    // A name holding a process id of the run.
    const std::set<std::string> logs = aimed("appdata\\worker_#.log");
    EXPECT_EQ(logs.count(sandbox_ + "/appdata/worker_7004.log"), 1u);
    EXPECT_EQ(logs.count(sandbox_ + "/appdata/worker_3004.log"), 0u);
    const std::set<std::string> reports = aimed("appdata\\report.xml#.tmp");
    EXPECT_EQ(reports.count(sandbox_ + "/appdata/report.xml7004.tmp"), 1u);
    EXPECT_EQ(reports.count(sandbox_ + "/appdata/report.xml3004.tmp"), 0u);

    // Names holding a time: five seconds after the start of a run that
    // starts now (the table is read from a run years ago).
    const struct {
        const char* role;
        std::function<std::string(int64_t)> path;
        std::string traced;
    } timed[] = {
        {"restore\\reply_#", [&](int64_t at) { return sandbox_ + "/restore/reply_" + gmt(at); },
         sandbox_ + "/restore/reply_20200102030410"},
        {"restore\\#_#",
         [&](int64_t at) { return sandbox_ + "/restore/" + std::to_string(at) + "_140234"; },
         sandbox_ + "/restore/" + std::to_string(started_ + 5) + "_140234"},
    };
    for (const auto& t : timed) {
        SCOPED_TRACE(t.role);
        const int64_t before = seconds();
        const std::set<std::string> paths = aimed(t.role);
        const int64_t after = seconds();
        bool near = false;
        for (int64_t at = before + 5; at <= after + 5; ++at)
            near |= paths.count(t.path(at)) != 0;
        EXPECT_TRUE(near) << t.path(before + 5) << " not among " << paths.size();
        EXPECT_EQ(paths.count(t.traced), 0u);
    }

    // A name holding the run's day: the day a run that starts now takes.
    const std::set<std::string> todos = aimed("appdata\\qv_todo_#_#.dat");
    EXPECT_EQ(todos.count(sandbox_ + "/appdata/qv_todo_" + gmt(seconds()).substr(0, 8) + "_0.dat"),
              1u);
    EXPECT_EQ(todos.count(sandbox_ + "/appdata/qv_todo_20200102_0.dat"), 0u);

    // A hexadecimal name is kept as it is: another run's is renamed by the
    // campaign that knows it, never moved by a number it ends with.
    EXPECT_EQ(aimed("appdata\\ibs_#"),
              std::set<std::string>{sandbox_ + "/appdata/ibs_9c1d2e7f0a3b3004"});

    // A name moved aside from a file a stopped run left: from the file
    // there now, whatever process named it.
    std::ofstream(sandbox_ + "/appdata/job_6120_3.dat") << "left\n";
    const std::set<std::string> aside = aimed("appdata\\job_#_#.dat.aside_clearout");
    EXPECT_EQ(aside.count(sandbox_ + "/appdata/job_6120_3.dat.aside_clearout"), 1u);

    // The users' files where they lie now: the drive moved.
    QvPathRoles moved = roles;
    moved.SetUsersRoot("E", root_ + "/elsewhere/E");
    const std::vector<std::string> large =
        QvRoleHostPaths(table, "E large file", moved, nextFirstPid);
    EXPECT_EQ(large, std::vector<std::string>{root_ + "/elsewhere/E/Documents/Letters/video.bin"});

    // A fault aimed at a role: at its paths; at a role the run never met:
    // at nothing, and said so.
    QvDiskFault fault;
    ASSERT_TRUE(fault.Parse("open:EACCES:1:@appdata\\settings.json.tmp"));
    fault.firstPid = nextFirstPid;
    EXPECT_TRUE(QvAimAtRole(&fault, table, roles));
    EXPECT_EQ(std::set<std::string>(fault.hostPaths.begin(), fault.hostPaths.end()), temporaries);
    ASSERT_TRUE(fault.Parse("open:EACCES:1:@E no such role"));
    EXPECT_TRUE(QvRoleHostPaths(table, "E no such role", roles, nextFirstPid).empty());
    EXPECT_FALSE(QvAimAtRole(&fault, table, roles));
    EXPECT_TRUE(fault.hostPaths.empty());
    ASSERT_TRUE(fault.Parse("facts:EIO:2:qvfileids"));
    EXPECT_TRUE(QvAimAtRole(&fault, table, roles));
    EXPECT_TRUE(fault.hostPaths.empty());
}

// A program that writes a user's file through a temporary of its own (a
// restore putting a file in place): the temporary lies below the users'
// root, and the next run names it by its own process id.
TEST_F(QvPathRolesTest, AUsersFilesTemporaryIsAimedAtTheNextRunsName) {
    const std::vector<std::string> lines = {
        R"(3001  execve("/opt/qv/qvrestore.exe", ["qvrestore.exe", "-restore"], 0x7ffd5f187310 /* 37 vars */) = 0)",
        R"(3001  openat(AT_FDCWD</opt/qv>, "@/drives/E/Documents/note.txt.3003.2.tmp", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 5<@/drives/E/Documents/note.txt.3003.2.tmp>)",
        R"(3001  write(5<@/drives/E/Documents/note.txt.3003.2.tmp>, "a note\n", 7) = 7)",
        R"(3001  rename("@/drives/E/Documents/note.txt.3003.2.tmp", "@/drives/E/Documents/note.txt") = 0)",
        // A user's own file named as a temporary is, of no process of the run.
        R"(3001  openat(AT_FDCWD</opt/qv>, "@/drives/E/Documents/budget.2023.4.tmp", O_RDONLY|O_CLOEXEC) = 6<@/drives/E/Documents/budget.2023.4.tmp>)",
        R"(3001  +++ exited with 0 +++)",
    };
    const QvPathRoles roles = Roles();
    const QvTraceTable table = QvReadTraceTable(WriteLog(lines, 0), roles);
    ASSERT_TRUE(table.read);
    const std::string restore = "qvrestore.exe -restore";
    const std::map<QvCountKey, std::pair<uint64_t, uint64_t>> expected = {
        {{restore, "open", "E small file"}, {2, 2}},
        {{restore, "write", "E small file"}, {1, 1}},
        {{restore, "move", "E small file"}, {1, 1}},
    };
    EXPECT_EQ(CountsOf(table), expected) << table.Describe();

    const uint64_t nextFirstPid = 7001;
    const auto aimed = [&](const QvPathRoles& at) {
        const std::vector<std::string> paths =
            QvRoleHostPaths(table, "E small file", at, nextFirstPid);
        return std::set<std::string>(paths.begin(), paths.end());
    };
    const std::set<std::string> paths = aimed(roles);
    EXPECT_EQ(paths.count(drive_ + "/Documents/note.txt.7003.2.tmp"), 1u);
    EXPECT_EQ(paths.count(drive_ + "/Documents/note.txt.3003.2.tmp"), 0u);
    EXPECT_EQ(paths.count(drive_ + "/Documents/budget.2023.4.tmp"), 1u);
    EXPECT_EQ(paths.count(drive_ + "/Documents/budget.5023.4.tmp"), 0u);
    // Where the users' root lies in the next run.
    QvPathRoles moved = roles;
    moved.SetUsersRoot("E", root_ + "/elsewhere/E");
    const std::set<std::string> movedPaths = aimed(moved);
    EXPECT_EQ(movedPaths.count(root_ + "/elsewhere/E/Documents/note.txt.7003.2.tmp"), 1u);
    EXPECT_EQ(movedPaths.count(drive_ + "/Documents/note.txt.7003.2.tmp"), 0u);
}

// The suite's own folder on a users' root (".qvvol") is named below the
// root's label, and aimed where the root lies in the next run: a restore's
// destination is another folder in each case.
TEST_F(QvPathRolesTest, TheSuitesFolderOnAUsersRootIsAimedWhereTheRootLiesNext) {
    const std::vector<std::string> lines = {
        R"(3001  execve("/opt/qv/qvrestore.exe", ["qvrestore.exe", "-restore"], 0x7ffd5f187310 /* 37 vars */) = 0)",
        R"(3001  newfstatat(AT_FDCWD</opt/qv>, "@/drives/E/.qvvol", 0x7ffd5f1872a0, 0) = -1 ENOENT (No such file or directory))",
        R"(3001  openat(AT_FDCWD</opt/qv>, "@/drives/E/.qvvol/ids", O_RDONLY|O_CLOEXEC) = 5<@/drives/E/.qvvol/ids>)",
        R"(3001  +++ exited with 0 +++)",
    };
    const QvPathRoles roles = Roles();
    const QvTraceTable table = QvReadTraceTable(WriteLog(lines, 0), roles);
    ASSERT_TRUE(table.read);
    const std::string restore = "qvrestore.exe -restore";
    const std::map<QvCountKey, std::pair<uint64_t, uint64_t>> expected = {
        {{restore, "facts", "E\\.qvvol"}, {1, 1}},
        {{restore, "open", "E\\.qvvol\\ids"}, {1, 1}},
    };
    EXPECT_EQ(CountsOf(table), expected) << table.Describe();
    QvPathRoles moved = roles;
    moved.SetUsersRoot("E", root_ + "/elsewhere/E");
    for (const auto& [role, path] : std::vector<std::pair<std::string, std::string>>{
             {"E\\.qvvol", "/elsewhere/E/.qvvol"}, {"E\\.qvvol\\ids", "/elsewhere/E/.qvvol/ids"}}) {
        const std::vector<std::string> paths = QvRoleHostPaths(table, role, moved, 7001);
        EXPECT_EQ(paths, std::vector<std::string>{root_ + path}) << role;
    }
}

// A file deleted while open: strace shows its descriptor's path with
// " (deleted)", after it or inside it. Its calls are its path's.
TEST_F(QvPathRolesTest, AFileDeletedWhileOpenKeepsTheRoleOfItsPath) {
    const std::vector<std::string> lines = {
        R"(3001  execve("/opt/qv/qvuplink.exe", ["qvuplink.exe", "-completesync"], 0x7ffd5f187310 /* 37 vars */) = 0)",
        R"(3001  openat(AT_FDCWD</opt/qv>, "@/appdata/settings.json", O_RDWR|O_CREAT, 0666) = 5<@/appdata/settings.json>)",
        R"(3001  unlink("@/appdata/settings.json") = 0)",
        R"(3001  write(5<@/appdata/settings.json (deleted)>, "{}\n", 3) = 3)",
        R"(3001  write(5<@/appdata/settings.json>(deleted), "{}\n", 3) = 3)",
        R"(3001  newfstatat(5<@/appdata/settings.json (deleted)>, "", {st_mode=S_IFREG|0644, st_size=6, ...}, AT_EMPTY_PATH) = 0)",
        R"(3001  read(7<@/drives/E/Documents/note.txt (deleted)>, "a note\n", 65536) = 7)",
        R"(3001  +++ exited with 0 +++)",
    };
    const QvTraceTable table = QvReadTraceTable(WriteLog(lines, 0), Roles());
    ASSERT_TRUE(table.read);
    const std::string engine = "qvuplink.exe -completesync";
    const std::map<QvCountKey, std::pair<uint64_t, uint64_t>> expected = {
        {{engine, "open", "appdata\\settings.json"}, {1, 1}},
        {{engine, "delete", "appdata\\settings.json"}, {1, 1}},
        {{engine, "write", "appdata\\settings.json"}, {2, 2}},
        {{engine, "facts", "appdata\\settings.json"}, {1, 1}},
        {{engine, "read", "E small file"}, {1, 1}},
    };
    EXPECT_EQ(CountsOf(table), expected) << table.Describe();
    const std::set<std::pair<std::string, std::string>> settings = {{"", "appdata/settings.json"}};
    EXPECT_EQ(table.roles.at("appdata\\settings.json").seen, settings);
    const std::set<std::pair<std::string, std::string>> note = {{"E", "Documents/note.txt"}};
    EXPECT_EQ(table.roles.at("E small file").seen, note);
}

// A writer's temporary in a folder another run names otherwise (a transfer's
// unpack folder, named by the date-time it began and the transfer's code):
// the table keeps the traced folder's name, and a campaign that renames it
// to the next run's aims the temporary there, not at the traced folder.
TEST_F(QvPathRolesTest, AWritersTemporaryIsAimedInTheFolderARenameNames) {
    const std::vector<std::string> lines = {
        R"(3001  execve("/opt/qv/qvuplink.exe", ["qvuplink.exe", "-swap"], 0x7ffd5f187310 /* 37 vars */) = 0)",
        R"(3001  openat(AT_FDCWD</opt/qv>, "@/inherit/unpack_20200102030410_ibs_aaa/journal.txt.3001.1.tmp", O_WRONLY|O_CREAT|O_EXCL, 0644) = 5<@/inherit/unpack_20200102030410_ibs_aaa/journal.txt.3001.1.tmp>)",
        R"(3001  write(5<@/inherit/unpack_20200102030410_ibs_aaa/journal.txt.3001.1.tmp>, "from x\n", 7) = 7)",
        R"(3001  rename("@/inherit/unpack_20200102030410_ibs_aaa/journal.txt.3001.1.tmp", "@/inherit/unpack_20200102030410_ibs_aaa/journal.txt") = 0)",
        R"(3001  +++ exited with 0 +++)",
    };
    const QvPathRoles roles = Roles();
    const QvTraceTable table = QvReadTraceTable(WriteLog(lines, 0), roles);
    ASSERT_TRUE(table.read);
    const std::string role = "inherit\\unpack_#_ibs_aaa\\journal.txt.tmp";
    EXPECT_EQ(table.Most("write", role), 1u) << table.Describe();
    const std::string traced =
        sandbox_ + "/inherit/unpack_20200102030410_ibs_aaa/journal.txt.7001.1.tmp";
    const std::string next =
        sandbox_ + "/inherit/unpack_20201231235959_ibs_bbb/journal.txt.7001.1.tmp";
    const auto aimed = [&](const QvPathRoles& at) {
        const std::vector<std::string> paths = QvRoleHostPaths(table, role, at, 7001);
        return std::set<std::string>(paths.begin(), paths.end());
    };
    EXPECT_EQ(aimed(roles).count(traced), 1u);
    QvPathRoles renamed = roles;
    renamed.Rename("unpack_20200102030410_ibs_aaa", "unpack_20201231235959_ibs_bbb");
    const std::set<std::string> paths = aimed(renamed);
    EXPECT_EQ(paths.count(next), 1u);
    EXPECT_EQ(paths.count(traced), 0u);
}

// A folder moved aside before another takes its place: its name holds the
// mover's process id after a word ("<name>.qvold<pid>_<n>.tmp"), which the
// next run's is; a file named by a number drawn at random in each run (the
// cookies' temporary libcurl writes) can never be aimed at, and is left out
// with why.
TEST_F(QvPathRolesTest, ANameMovedAsideIsAimedAtTheNextRunsProcessIdAndARandomNameIsLeftOut) {
    const std::vector<std::string> lines = {
        R"(3001  execve("/opt/qv/qvrecoverclick", ["qvrecoverclick", "restore"], 0x7ffd5f187310 /* 37 vars */) = 0)",
        R"(3004  rename("@/appdata/done/r_a01", "@/appdata/done/r_a01.qvold3004_0.tmp") = 0)",
        R"(3004  getdents64(9<@/appdata/done/r_a01.qvold3004_0.tmp/hunks>, 0x55f86cbcb2a0 /* 2 entries */, 32768) = 48)",
        R"(3004  unlinkat(AT_FDCWD</opt/qv>, "@/appdata/done/r_a01.qvcopy3004_1.tmp", 0) = 0)",
        R"(3004  openat(AT_FDCWD</opt/qv>, "@/AppData/Local/Quorvane/qvrecover/76544e93574dc5961400e3c7eb4070fbae57a0f9.tmp", O_WRONLY|O_CREAT|O_EXCL, 0600) = 21<@/AppData/Local/Quorvane/qvrecover/76544e93574dc5961400e3c7eb4070fbae57a0f9.tmp>)",
        R"(3004  write(21<@/AppData/Local/Quorvane/qvrecover/76544e93574dc5961400e3c7eb4070fbae57a0f9.tmp>, "# Netscape HTTP Cookie File", 27) = 27)",
        R"(3001  +++ exited with 0 +++)",
    };
    const QvPathRoles roles = Roles();
    const QvTraceTable table = QvReadTraceTable(WriteLog(lines, 0), roles);
    ASSERT_TRUE(table.read);
    const std::string program = "qvrecoverclick";
    const std::map<QvCountKey, std::pair<uint64_t, uint64_t>> expected = {
        {{program, "move", "appdata\\done\\r_a#"}, {1, 1}},
        {{program, "listing", "appdata\\done\\r_a#.qvold#_#.tmp\\hunks"}, {1, 1}},
        {{program, "delete", "appdata\\done\\r_a#.qvcopy#_#.tmp"}, {1, 1}},
    };
    EXPECT_EQ(CountsOf(table), expected) << table.Describe();
    const std::map<std::string, std::string> leftOut = {
        {"AppData\\Local\\Quorvane\\qvrecover\\#.tmp", "a name drawn at random in each run"}};
    EXPECT_EQ(table.leftOut, leftOut);

    const uint64_t nextFirstPid = 7001;
    struct Case {
        std::string role;
        std::string next;    // the name the next run's process 7004 takes
        std::string traced;  // the traced run's, which it never takes
    };
    for (const Case& c : std::vector<Case>{
             {"appdata\\done\\r_a#.qvold#_#.tmp\\hunks",
              "/appdata/done/r_a01.qvold7004_0.tmp/hunks",
              "/appdata/done/r_a01.qvold3004_0.tmp/hunks"},
             {"appdata\\done\\r_a#.qvcopy#_#.tmp", "/appdata/done/r_a01.qvcopy7004_1.tmp",
              "/appdata/done/r_a01.qvcopy3004_1.tmp"},
         }) {
        const std::vector<std::string> paths = QvRoleHostPaths(table, c.role, roles, nextFirstPid);
        const std::set<std::string> aimed(paths.begin(), paths.end());
        EXPECT_EQ(aimed.count(sandbox_ + c.next), 1u) << c.role;
        EXPECT_EQ(aimed.count(sandbox_ + c.traced), 0u) << c.role;
    }
}

bool TakesError(const QvDiskFault& fault) {
    const QvDiskCallKind* kind = QvFindDiskCallKind(fault.kind);
    if (kind == nullptr)
        return false;
    const std::string errors = std::string(",") + kind->errors + ",";
    return errors.find("," + fault.error + ",") != std::string::npos;
}

// A role whose names hold the run's time and a process id takes thousands
// of names in the next run; the worker's file a stopped run left, there
// now, is one of them whatever the count, and so is its moved-aside name.
TEST_F(QvTraceTableTest, AimsAtTheFileThereNowOfARoleOfManyNames) {
    std::vector<std::string> lines = {
        R"(3001  execve("/opt/qv/qvuplink.exe", ["qvuplink.exe", "-completesync", "E:"], 0x7ffd5f187310 /* 37 vars */) = 0)",
    };
    const std::string time = "20200102030406";  // a second after the run's start
    for (int job = 1; job <= 12; ++job) {
        const std::string name = "@/appdata/qvt_000_" + time + "_instru_3001_0000" + std::to_string(job % 10) +
                                 std::to_string(job / 10) + "_qvt.xml";
        lines.push_back("3001  openat(AT_FDCWD</opt/qv>, \"" + name + "\", O_WRONLY|O_CREAT|O_TRUNC, 0600) = 5<" +
                        name + ">)");
        lines.push_back("3001  fdatasync(5<" + name + ">) = 0");
    }
    lines.push_back(R"(3001  +++ exited with 0 +++)");
    const QvPathRoles roles = Roles();
    const QvTraceTable table = QvReadTraceTable(WriteLog(lines, started_), roles);
    ASSERT_TRUE(table.read);
    const std::string role = "appdata\\qvt_#_#_instru_#_#_qvt.xml";
    ASSERT_EQ(table.Most("flush", role), 12u) << table.Describe();

    const std::string left = sandbox_ + "/appdata/qvt_000_20191231235959_instru_2904_00008_qvt.xml";
    std::ofstream(left) << "<job/>\n";
    const std::vector<std::string> paths = QvRoleHostPaths(table, role, roles, 7001);
    EXPECT_GT(paths.size(), 1000u) << "the run's own names";
    EXPECT_EQ(std::count(paths.begin(), paths.end(), left), 1) << "among " << paths.size();
    const std::vector<std::string> aside = QvRoleHostPaths(table, role + ".aside_clearout", roles, 7001);
    EXPECT_EQ(std::count(aside.begin(), aside.end(), left + ".aside_clearout"), 1);
}

TEST_F(QvTraceTableTest, DrawsAndSweepsStayWithinTheCallsThatHappen) {
    const QvTraceTable table = QvReadTraceTable(log_, Roles());
    ASSERT_FALSE(table.counts.empty());

    std::mt19937_64 random(8101);
    std::set<std::tuple<std::string, std::string, uint64_t, bool>> drawn;
    for (int i = 0; i < 2000; ++i) {
        const QvDiskFault fault = QvDrawTracedFault(random, table);
        const std::string text = fault.Describe();
        QvDiskFault again;
        ASSERT_TRUE(again.Parse(text)) << text;
        ASSERT_EQ(again.Describe(), text);
        ASSERT_TRUE(TakesError(fault)) << text;
        ASSERT_GE(fault.when, 1u) << text;
        ASSERT_LE(fault.when, table.Most(fault.kind, fault.Role())) << text;
        drawn.insert({fault.kind, fault.Role(), fault.when, fault.lasting});
    }
    // Every call the table has is drawn, single and lasting.
    std::set<std::tuple<std::string, std::string, uint64_t, bool>> every;
    for (const auto& [pair, most] : table.Pairs()) {
        for (uint64_t when = 1; when <= most; ++when) {
            every.insert({pair.first, pair.second, when, false});
            every.insert({pair.first, pair.second, when, true});
        }
    }
    EXPECT_EQ(drawn, every);
    EXPECT_EQ(QvDrawTracedFault(random, QvTraceTable{}).Describe(), "open:EIO:1:@(none)");

    // A sweep: each pair of up to 12 calls at every call, single and
    // lasting, through the list a sweep's job reads.
    const std::vector<QvDiskFault> sweep = QvSweepFaults(table);
    const std::string list = root_ + "/sweep.faults";
    {
        std::ofstream out(list);
        for (const QvDiskFault& fault : sweep)
            out << fault.Describe() << "\n";
    }
    const std::vector<QvDiskFault> listed = QvFaultsOfList(list);
    ASSERT_EQ(listed.size(), sweep.size());
    std::set<std::tuple<std::string, std::string, uint64_t, bool>> swept;
    for (size_t i = 0; i < listed.size(); ++i) {
        const QvDiskFault& fault = listed[i];
        EXPECT_EQ(fault.Describe(), sweep[i].Describe());
        EXPECT_TRUE(TakesError(fault)) << fault.Describe();
        EXPECT_TRUE(swept.insert({fault.kind, fault.Role(), fault.when, fault.lasting}).second)
            << "twice: " << fault.Describe();
    }
    for (const auto& [pair, most] : table.Pairs())
        ASSERT_LE(most, 12u) << pair.first << " " << pair.second;
    EXPECT_EQ(swept, every);
    EXPECT_TRUE(QvSweepFaults(QvTraceTable{}).empty());
}

// A role of many calls is failed early and late: its first three calls,
// then ten spread up to its last, so a fault meets the 26th of 37 writes.
TEST(QvSweepCallNumbersTest, EveryCallOfASmallRoleAndLateCallsOfALargeOne) {
    const struct {
        uint64_t most;
        std::vector<uint64_t> numbers;
    } cases[] = {
        {0, {}},
        {1, {1}},
        {2, {1, 2}},
        {12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {13, {1, 2, 3, 4, 6, 7, 8, 10, 11, 12, 13}},
        {37, {1, 2, 3, 4, 8, 12, 15, 19, 23, 26, 30, 34, 37}},
        {1000, {1, 2, 3, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QvSweepCallNumbers(c.most), c.numbers) << "most " << c.most;
}

// A sweep cut into shares: "I/K" keeps every K-th fault from the I-th, and
// anything else is refused rather than taken for the whole list.
TEST(QvSweepShareTest, ASweepIsCutIntoSharesOrRefusedWhenTheShareIsNotOne) {
    const struct {
        const char* text;
        bool valid;
        uint64_t part;
        uint64_t of;
    } cases[] = {
        {"", true, 0, 1},       {"0/1", true, 0, 1},    {"2/5", true, 2, 5},
        {"5/5", false, 0, 1},   {"1/0", false, 0, 1},   {"3", false, 0, 1},
        {"-1/4", false, 0, 1},  {"1/4x", false, 0, 1},  {"/4", false, 0, 1},
    };
    for (const auto& c : cases) {
        const QvSweepShare share = QvSweepShareOf(c.text);
        EXPECT_EQ(share.valid, c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(share.part, c.part) << c.text;
            EXPECT_EQ(share.of, c.of) << c.text;
        }
    }
}

}  // namespace
