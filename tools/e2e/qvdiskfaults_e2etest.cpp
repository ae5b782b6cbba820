// The suite on a disk that refuses: the real file list creator, upload
// engine and workers back up a tree (files of equal content, deletions and
// changes between passes) to the local data centre, and in each case one
// of their runs (a scan, a pass, a pass that makes the file ids afresh, a
// pass that resumes a large file another pass left half sent, or a check
// run through its own command) meets failing file-system calls,
// injected by strace (qvdiskfault.h): an open, read, write, listing, move,
// delete, lock, flush... refused with EIO, ENOSPC, EACCES, by the number of
// the call, by a part of the path, at a moment drawn from a seeded random
// source. A fault-free scan and pass
// follow each case. After them:
//   - every version recorded before the fault is still recorded, and no
//     file id names two files;
//   - every version recorded is stored as its line says, and every file on
//     disk is recorded as it is (a large file by its chunks, each as its
//     part of the file); now and then, and at the end, a restore of the
//     computer gives the tree (and the deleted files' last versions);
//   - the settings, exclusion rules, identity and install files are as the
//     user left them;
//   - a pass that met a fault and ended well did its work whole or says
//     that files remain; the deleted-files command that answered
//     "successful" recorded every deletion;
//   - no process was killed by a signal, no sanitizer reported, no run went
//     past its bound, and no temporary file is left after the fault-free
//     runs, nor a large file's chunks or transmission state.
//   - no deletion is recorded for a file on disk (the deleted-files
//     command runs on the lists of a scan that met a fault, too), and no
//     expire line names a version inside the window in force when it was
//     written;
//   - a scan that could not list a folder and ended well marks it unlisted
//     in its list (or listed its files after all).
//
// A rollback-settings case finds the account's 365-day window in force
// (with versions recorded 100 and 200 days ago, made in the first such
// case) and a new setting reported by the data centre: the engine's
// "-process_rollback_settings" and then a pass, its expiry due, both meet
// the fault; after the fault-free runs the computer has applied the whole
// history, and no version of the window is expired.
//
// A deleted-files case finds versions recorded months ago added for a few
// files (older than its 24-day window: its expiry writes expire lines), the
// expiry's statistics due and no report of its lines yet, as its traced
// round found them; and a deletion: a note, or once every note is gone, a
// note of a case before.
//
// A daily-push case ("daily push", run only when asked for) finds the
// push-now flag set and the last push a day old, and the engine's
// "-push_backup_state_extras" meets the fault: the push answered TRUE and
// the archive of the backup set-up the data centre stored holds every file
// of the set-up on disk, byte for byte, or it said that it failed, and then
// the time of the last push is unchanged and the push-now flag still there.
//
// A drive-gone case ("scan, drive gone", run only when asked for) scans E:
// and a second selected drive F:, plugged in at the step's first use, whose
// identity file the disk will not read from the moment of the fault's call
// on (a fault aimed at a role; the traced run tells the moment): F: goes
// missing on the scan's way, at the mount check after a refused listing of
// E: or at its start. Its
// lists then meet the deleted-files command whatever the scan's exit code:
// no deletion is recorded for a file on disk (of E: or F:), and a scan
// that ended well marks E:'s unlisted folder.
//
// A large-file case makes the one large file of the tree (a little over the
// engine's large-file size) new or changed; a fault-free pass sends some of
// its chunks and is stopped, by the stop request the engine honours or by
// SIGKILL of the engine and its workers, as a power cut ends them; the pass
// that resumes the large file meets the fault. A file whose read in place
// failed stays on the engine's lists of files copied to disk: a drawn case
// keeps those lists as the cases before it left them (the file is resumed
// from its copies), a sweep's case and a case made again find them as the
// traced round did.
//
// QV_DISK_FAULTS_CASES sets the number of cases (the CI slice by default),
// QV_DISK_FAULTS_SEED the seed; both are printed with each case, so one is
// repeated with
//   QV_DISK_FAULTS_SEED=1234 QV_DISK_FAULTS_ONLY=17 qve2e_tests --gtest_filter='QvDiskFaults*'
// which makes the tree of case 17 and runs that case alone. QV_DISK_FAULT
// gives the fault itself ("write:ENOSPC:40" or "open:EIO:2:qvdatacenter")
// with QV_DISK_FAULT_STEP ("pass", "scan", ..., "large file", "rollback
// settings", "daily push", "scan, drive gone") for the run
// that meets it, and QV_DISK_FAULT_STOP ("kill:4", "request:1") for how the
// large file's pass before it is stopped; QV_DISK_FAULT_STEP alone runs
// that step in every case, its faults drawn.
// QV_DISK_FAULTS_KEEP=FOLDER copies the sandbox there when the test fails.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "donelines/qvdonelineformat.h"
#include "largefile/qvlargefileformat.h"
#include "localdc_process.h"
#include "qvbackupreport.h"
#include "qvdeployment.h"
#include "qvdiskfault.h"
#include "qvdiskfaults_support.h"
#include "qve2e_files.h"
#include "qve2e_installation.h"
#include "qvscanner_test_support.h"
#include "qvtestpaths.h"
#include "qvwaituntil.h"
#include "send/qvtodotransmission.h"
#include "volumes/qvfilelistformat.h"

namespace {

namespace fs = std::filesystem;

constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
constexpr char kDocuments[] = "E:\\Documents\\";
constexpr int kWorkers = 2;
// The CI slice: a few minutes on two cores, the same cases every run (its
// seed is fixed; QV_DISK_FAULTS_SEED draws other cases).
constexpr uint64_t kCasesByDefault = 4;
constexpr uint64_t kSeedByDefault = 9201;
// A restore of the computer is compared with the tree every this many cases.
constexpr uint64_t kRestoreEvery = 5;
// The longest a run takes by design, and more: a large file whose chunk
// cannot be had makes 20 passes over its chunks, the last ten after pauses
// of 450 s in all, before it gives up.
constexpr long long kRunLimitMs = 720000;
// The tree changes of the rounds that trace a step are numbered from here,
// odd (the cases' from 1): each changes the note the cases change.
constexpr uint64_t kTraceRound = 100001;
// The window of the deleted-files command's expiry ("-expire_files_test 24").
constexpr int kTestExpiryDays = 24;
// A case whose run went another way than its traced round's and never made
// the call its fault aims at is made again this many times more, its tree
// changed anew (numbered from here), before it counts as not met.
constexpr int kTriesAgain = 2;
constexpr uint64_t kAgainRound = 300000;
// The traced round of the large file stops its pass by the stop request
// after this many chunk lines.
constexpr int kTracedStopAfter = 2;
// The report of the computer's first upload: written once, by the first pass
// that finds it missing.
constexpr char kFirstUploadReport[] = "qvreports\\qvstat_firstbackupfirstfileuploadedmillis.txt";

// A run of one of the suite's programs the campaign makes fail.
struct QvCampaignStep {
    const char* name;
    bool engine;  // the engine's program, else the file list creator's
    std::vector<std::string> arguments;
    int weight;
};

const std::vector<QvCampaignStep>& Steps() {
    static const std::vector<QvCampaignStep> steps = {
        {"pass", true, {"-completesync"}, 10},
        {"scan", false, {"-urgent_refresh_all"}, 4},
        {"deleted files", true, {"-expire_files_test", "24"}, 2},
        // A pass that resumes a large file an earlier pass left half sent.
        {"large file", true, {"-completesync"}, 2},
        {"file id repair", true, {"-repairqvfileids"}, 2},
        {"self heal", true, {"-selfheal"}, 1},
        // A pass that finds the last-assigned file id cut by a power cut and
        // makes the file ids afresh from the done files.
        {"fresh ids", true, {"-completesync"}, 2},
        // The rollback settings the data centre reported applied to the done
        // files (an expiry under the window in force first), then a pass
        // with its expiry, both meeting the fault.
        {"rollback settings", true, {"-process_rollback_settings"}, 2},
        // Weight 0: run only when asked for (QV_DISK_FAULT_STEP, a sweep),
        // so the draws of the steps above, and the CI slice, stay as they
        // were.
        // The daily push of the backup set-up to the data centre, the push-now
        // flag set and the last push a day old.
        {"daily push", true, {"-push_backup_state_extras"}, 0},
        // A scan of E: and of a second selected drive F:, which the disk takes
        // away with a fault aimed at a role: from the moment of the fault's
        // call in the traced run on, F:'s identity file cannot be read, so
        // the drive goes missing at the next look at the drives (the mount
        // check after a refused listing of E:, or the start).
        {"scan, drive gone", false, {"-urgent_refresh_all"}, 0},
    };
    return steps;
}

const QvCampaignStep* FindStep(const std::string& name) {
    for (const QvCampaignStep& step : Steps()) {
        if (name == step.name) return &step;
    }
    return nullptr;
}

// The tree's one large file, made in the first large-file case and changed
// in each one after it: a little over the engine's large-file size, so its
// chunks are few.
constexpr char kLargeFile[] = "films\\large film.raw";
constexpr size_t kMebibyte = 1048576;

// The lists of the large files a pass copies to disk chunk by chunk, as the
// todo production keeps them: a file whose reads in place failed goes on
// them for good, and is read no more in place.
constexpr const char* kFullCopyLists[] = {"qvreports\\qvlargefile_requirescopy.dat",
                                          "qvreports\\qvlargefile_requirescopy_live.dat"};

// The steps asked for by name alone.
constexpr char kDailyPush[] = "daily push";
constexpr char kDriveGone[] = "scan, drive gone";

// The daily push's own files in the data folder: the time of the last push
// that went through (GMT milliseconds) and the flag that asks for one now.
constexpr char kPushStamp[] = "qvreports\\qvstat_lastpush_qv_extras.dat";
constexpr char kPushNowFlag[] = "qvreports\\qvflag_push_qvextras.txt";
// The files of the backup set-up the push archives, those on disk, by their
// place in the data folder; the archive names each by its last component.
constexpr const char* kPushedSetUpFiles[] = {
    "qvinfo.xml",
    "qvexcluderules_editable.xml",
    "qvvolumes.xml",
    "qvbackup\\qvlastassignedfileid.dat",
    "qvreports\\qvdc_synchostinfo.xml",
    "qvreports\\qvgeo_in_backupstate_extras.dat",
    "qvreports\\qvstat_endfirstbackupmillis.txt",
    "qvreports\\qvstat_totalbackup.xml",
    "qvreports\\qvstat_lastbackupcompleted.xml",
    "qvreports\\qvwarden_heartbeat.txt",
};

// The identity file of the second drive, which the drive-gone step's fault
// refuses with the paths it is aimed at.
constexpr char kIdentityOfF[] = "F:\\.qvvol\\qvvol_id.xml";

// The data folder's folder of the large file in transmission.
std::string LargeFileFolder() {
    return std::string(kScanData) + qvlarge::kLocalChunkFolder;
}

class QvDiskFaultsEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(dataCentre_.Start(Sandbox().Root() + "/dc", {"--quiet"}, &error)) << error;
        ASSERT_TRUE(QvWriteInstallationForDataCentre(Sandbox(), dataCentre_, kInstall, kScanHguid));
        ASSERT_TRUE(QvE2eInstallPrograms(Sandbox(), kInstall,
                                         {{"qvscanner.exe", QV_SCANNER_PATH}, {"qvuplink.exe", QV_UPLINK_PATH}},
                                         QV_UPLINK_PATH, kWorkers));
        // The settings with the worker count the campaign runs.
        ASSERT_TRUE(
            Sandbox().WriteFile(std::string(kScanData) + "qvinfo.xml", QvE2eSettingsBackingUpE(kScanGuidE, kWorkers)));
        onDisk_["E:\\readme.txt"] = "user file\n";  // the scanner sandbox's own
        fs::create_directories(Sandbox().Root() + "/campaign");
    }

    void TearDown() override {
        dataCentre_.Stop();
        const std::string keep = QvTextFromEnvironment("QV_DISK_FAULTS_KEEP");
        if (HasFailure() && !keep.empty()) {
            std::error_code error;
            fs::copy(Sandbox().Root(), keep, fs::copy_options::recursive, error);
        }
    }

    QvSandbox& Sandbox() { return scanner_.Sandbox(); }
    std::string Campaign(const std::string& name) { return Sandbox().Root() + "/campaign/" + name; }

    void Put(const std::string& relative, const std::string& bytes) {
        ASSERT_TRUE(Sandbox().WriteFile(kDocuments + relative, bytes));
        onDisk_[kDocuments + relative] = bytes;
        deleted_.erase(kDocuments + relative);
        if (static_cast<int64_t>(bytes.size()) > kQvLargeFileThreshold) {
            largeContent_[kDocuments + relative] = RecordedContentOf(bytes);
        }
    }
    void Delete(const std::string& relative) {
        const std::string path = kDocuments + relative;
        const auto found = onDisk_.find(path);
        if (found == onDisk_.end()) return;
        ASSERT_TRUE(fs::remove(Sandbox().HostPath(path)));
        deleted_[path] = found->second;
        everDeleted_.insert(path);
        onDisk_.erase(found);
    }

    // Notes that compress, pictures of noise that do not, files of equal
    // content, an empty file.
    void MakeTree() {
        for (int i = 0; i < 30; ++i) {
            Put("notes\\note " + std::to_string(i) + ".txt", QvE2eText(i, 100 + (i * 997) % 20000));
        }
        for (int i = 0; i < 12; ++i) {
            Put("Fotos\\Ürlaub\\bild " + std::to_string(i) + ".raw", QvE2eNoise(i, 60000 + (i * 7919) % 200000));
        }
        Put("empty file", "");
        Put("copies\\bild 0 again.raw", QvE2eNoise(0, 60000));
        Put("copies\\note 1 copy.txt", QvE2eText(1, 100 + 997 % 20000));
        for (int i = 0; i < 3; ++i) {
            Put("films\\film " + std::to_string(i) + ".raw", QvE2eNoise(100 + i, 3000000 + i * 500000));
        }
    }

    // What the case finds on disk: new files (two of equal content),
    // changed ones, one changed back to content stored before, one deleted.
    void ChangeTree(uint64_t number) {
        const std::string tag = std::to_string(number);
        Put("new " + tag + "\\twin A.bin", QvE2eNoise(5000 + number, 40000));
        Put("new " + tag + "\\twin B.bin", QvE2eNoise(5000 + number, 40000));
        Put("new " + tag + "\\note.txt", QvE2eText(6000 + number, 3000));
        Put("Fotos\\Ürlaub\\bild " + std::to_string(number % 12) + ".raw", QvE2eNoise(7000 + number, 90000));
        Put("notes\\note 1.txt", QvE2eText(1, 100 + 997 % 20000) + (number % 2 == 0 ? "" : "changed " + tag));
        // Once every note is gone (28 cases on), the note of a case before.
        const std::string note = "notes\\note " + std::to_string(2 + number % 28) + ".txt";
        if (onDisk_.count(kDocuments + note) > 0 || number < 28) {
            Delete(note);
        } else {
            Delete("new " + std::to_string(number - 27) + "\\note.txt");
        }
        if (number % 4 == 0) {
            Put("films\\film " + std::to_string(number % 3) + ".raw", QvE2eNoise(8000 + number, 3500000));
        }
    }

    // The large file new (the first time) or changed: a little over the
    // large-file size, never the same. It was last saved three days ago: the
    // engine lets a large file's new version wait while the version it
    // recorded is less than two days old (a file saved all day long would be
    // sent all day long), and the case is about the version it sends.
    void PutLargeFile(uint64_t number) {
        const size_t size = 101 * kMebibyte + (number * 7919 * 131) % (4 * kMebibyte);
        Put(kLargeFile, LargeNoise(9000 + number, size));
        std::error_code error;
        fs::last_write_time(Sandbox().HostPath(kDocuments + std::string(kLargeFile)),
                            fs::file_time_type::clock::now() - std::chrono::hours(72), error);
        EXPECT_FALSE(error) << error.message();
    }

    // Noise as QvE2eNoise makes it, eight bytes at a time: a large file's
    // worth in a moment.
    static std::string LargeNoise(uint64_t seed, size_t size) {
        std::string bytes(size, '\0');
        uint64_t state = 0x9e3779b97f4a7c15ull * (seed + 1);
        for (size_t at = 0; at < size; at += sizeof state) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(&bytes[at], &state, std::min(sizeof state, size - at));
        }
        return bytes;
    }

    // What the done files record of content: a file's SHA-1; for a large
    // file, its byte count and the SHA-1 of each of its chunks in order.
    static std::string RecordedContentOf(const std::string& bytes) {
        if (static_cast<int64_t>(bytes.size()) <= kQvLargeFileThreshold)
            return QvE2eSha1(bytes);
        std::string content = std::to_string(bytes.size());
        for (size_t at = 0; at < bytes.size(); at += qvlarge::kChunkBytes) {
            content += " " + QvE2eSha1(bytes.substr(at, qvlarge::kChunkBytes));
        }
        return content;
    }

    // One of the programs, under the injector (fault null: none). A fault
    // aimed at a role is aimed by the table of the step tableOf names (the
    // step's own when null).
    QvDiskFaultRun RunStep(const QvCampaignStep& step, const QvDiskFault* fault, const std::string& tag,
                           std::vector<uint64_t>* callCounts = nullptr, const char* tableOf = nullptr) {
        const std::string program =
            Sandbox().HostPath(std::string(kInstall) + (step.engine ? "qvuplink.exe" : "qvscanner.exe"));
        QvDiskFault aimed;
        if (fault != nullptr && !fault->Role().empty()) {
            // A fault aimed at a role of the step's table: the paths it takes now.
            aimed = *fault;
            const std::string table = tableOf != nullptr ? tableOf : step.name;
            EXPECT_TRUE(QvAimAtRole(&aimed, tables_[table], Roles()))
                << tag << ": the role of " << fault->Describe() << " is not in the table of the " << table;
            if (step.name == std::string(kDriveGone) && !driveF_.empty()) {
                TakeDriveFWithTheFault(&aimed, table);
            }
            fault = &aimed;
        }
        return QvRunWithDiskFault(program, step.arguments, fault, Sandbox().Root(), Campaign(tag + ".strace"),
                                  faultRuns_.SanitizerLog(), kRunLimitMs, callCounts);
    }

    void CheckRunEnded(const QvDiskFaultRun& run, const std::string& what) {
        faultRuns_.CheckEnded(run, what, kRunLimitMs);
    }

    // A scan and a pass with no fault: both end well. With profile, the
    // calls of each kind they made are counted.
    void CleanScanAndPass(const std::string& tag, bool profile = false) {
        for (const char* name : {"scan", "pass"}) {
            const bool engine = FindStep(name)->engine;
            const QvDiskFaultRun run = RunStep(*FindStep(name), nullptr, tag + " " + name,
                                               profile ? (engine ? &engineCalls_ : &scannerCalls_) : nullptr);
            CheckRunEnded(run, tag + ", fault-free " + name);
            EXPECT_EQ(run.exitCode, 0) << tag << ", fault-free " << name << ":\n" << QvTailOf(run.output);
            ++runCount_;
        }
    }

    void CleanPass(const std::string& tag) {
        const QvDiskFaultRun run = RunStep(*FindStep("pass"), nullptr, tag + " pass");
        CheckRunEnded(run, tag + ", fault-free pass");
        EXPECT_EQ(run.exitCode, 0) << tag << ", fault-free pass:\n" << QvTailOf(run.output);
        ++runCount_;
    }

    // Removes the marks of the checks a pass runs when due (the
    // consistency check, the duplicate-id checks, self-heal, ...), so the
    // next pass runs them all.
    void MakeChecksDue() {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(Sandbox().HostPath(std::string(kScanData) + "qvreports"), error)) {
            if (entry.path().filename().string().rfind("qvstat_lastcheck_", 0) == 0) {
                fs::remove(entry.path(), error);
            }
        }
    }

    // The full-copy lists as they are now (an absent list: none).
    std::map<std::string, std::optional<std::string>> FullCopyLists() {
        std::map<std::string, std::optional<std::string>> lists;
        for (const char* name : kFullCopyLists) {
            const std::string host = Sandbox().HostPath(std::string(kScanData) + name);
            std::error_code error;
            if (fs::exists(host, error)) {
                lists[name] = QvE2eReadHostFile(host);
            } else {
                EXPECT_FALSE(error) << name << ": " << error.message();
                lists[name] = std::nullopt;
            }
        }
        return lists;
    }

    // The full-copy lists put back as the large file's traced round found
    // them: after a case whose fault made a read in place fail, the large
    // file stays on them, and a pass copies it to disk and resumes from the
    // copies, never making the traced round's calls.
    void PutBackFullCopyLists() {
        for (const auto& [name, text] : fullCopyListsTraced_) {
            const std::string host = Sandbox().HostPath(std::string(kScanData) + name);
            std::error_code error;
            if (text.has_value()) {
                EXPECT_TRUE(Sandbox().WriteFile(std::string(kScanData) + name, *text)) << name;
            } else {
                fs::remove(host, error);
                EXPECT_FALSE(error) << name << ": " << error.message();
            }
        }
    }

    std::vector<QvDoneRecord> Records() { return QvReadRecordsAfresh(); }

    // The files the user and the installation own, which no run may change:
    // the settings, the rules, the identity of the computer and of drive E:,
    // the installed programs.
    std::map<std::string, std::string> UsersFiles() {
        std::map<std::string, std::string> files;
        const auto add = [&](const std::string& hostPath) {
            std::error_code error;
            if (fs::is_regular_file(hostPath, error)) {
                files[hostPath] = QvE2eReadHostFile(hostPath);
            }
        };
        for (const char* name : {"qvinfo.xml", "qvexcluderules_editable.xml", "qvexcluderules.xml"}) {
            add(Sandbox().HostPath(std::string(kScanData) + name));
        }
        add(Sandbox().HostPath("E:\\.qvvol\\qvvol_id.xml"));
        if (!driveF_.empty()) {
            add(Sandbox().HostPath(kIdentityOfF));
        }
        std::error_code error;
        for (const std::string& folder : {Sandbox().HostPath(kInstall)}) {
            for (auto entry = fs::recursive_directory_iterator(folder, error);
                 !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
                add(entry->path().string());
            }
        }
        return files;
    }
    void CheckUsersFiles(const std::string& what) {
        const std::map<std::string, std::string> now = UsersFiles();
        for (const auto& [path, bytes] : usersFiles_) {
            const auto found = now.find(path);
            if (found == now.end()) {
                ADD_FAILURE() << what << ": gone: " << path;
            } else if (found->second != bytes) {
                ADD_FAILURE() << what << ": changed: " << path;
            }
        }
    }

    // Whether the done files hold, for every file on disk, its content now
    // as the last version: for a large file, its whole-file line with its
    // byte count, and for each chunk it counts, the chunk line last written
    // before it (as a restore joins them).
    std::vector<std::string> FilesNotRecordedAsTheyAre(const std::vector<QvDoneRecord>& records) {
        std::map<std::string, std::string> last;
        // A large file's chunks: (file, sequence) -> SHA-1 of the chunk line last written.
        std::map<std::pair<std::string, std::string>, std::string> chunks;
        for (const QvDoneRecord& record : records) {
            const bool stored = record.instruction == '+' || record.instruction == '=';
            const std::string sequence = record.piece.substr(2);
            if (stored && record.chunkType == '0') {
                last[record.fileName] = record.sha1;
            } else if (stored && record.chunkType == '5') {
                chunks[{record.fileName, sequence}] = record.sha1;
            } else if (record.instruction == '!' && record.chunkType == '1') {
                std::string content = std::to_string(record.bytes);
                const long count = std::strtol(sequence.c_str(), nullptr, 16);
                for (long i = 0; i < count; ++i) {
                    char chunk[24];
                    std::snprintf(chunk, sizeof chunk, "%0*lx", qvlarge::kChunkSequenceLength, i);
                    const auto found = chunks.find({record.fileName, chunk});
                    content +=
                        " " + (found == chunks.end() ? std::string("(none)") : found->second);
                }
                last[record.fileName] = content;
            }
        }
        std::vector<std::string> missing;
        for (const auto& [path, bytes] : onDisk_) {
            const auto found = last.find(path);
            const auto large = largeContent_.find(path);
            if (found == last.end() ||
                found->second !=
                    (large != largeContent_.end() ? large->second : QvE2eSha1(bytes))) {
                missing.push_back(path);
            }
        }
        return missing;
    }


    // Temporary files anywhere in the data folder, the install folder or on
    // drive E:.
    std::vector<std::string> Temporaries() {
        return QvTemporariesBelow({Sandbox().HostPath(std::string(kScanData)), Sandbox().HostPath(kInstall),
                                   Sandbox().HostPath("E:\\")});
    }

    // What must hold after a case's fault-free runs (and after the first
    // pass, with nothing recorded before).
    void CheckAfterCleanRuns(const std::set<QvRecordKey>& before, const std::string& what) {
        const std::vector<QvDoneRecord> records = Records();
        const std::set<QvRecordKey> now = QvVersionsOf(records);
        for (const QvRecordKey& version : before) {
            if (now.count(version) == 0) {
                ADD_FAILURE() << what << ": a recorded version is gone: " << std::get<0>(version) << " "
                              << std::get<1>(version) << " " << std::get<2>(version);
            }
        }
        std::map<std::string, std::string> nameOfId;
        for (const QvDoneRecord& record : records) {
            if (record.fileId.empty() || record.fileId.find_first_not_of('-') == std::string::npos) continue;
            const auto [at, added] = nameOfId.emplace(record.fileId, record.fileName);
            if (!added && at->second != record.fileName) {
                ADD_FAILURE() << what << ": file id " << record.fileId << " names " << at->second << " and "
                              << record.fileName;
            }
        }
        std::vector<QvStoredVersion> stored;
        std::string error;
        ASSERT_TRUE(ReadStoredVersions(dataCentre_.Storage(), &stored, &error)) << error;
        for (const std::string& fault : FindRecordFaults(records, stored)) {
            ADD_FAILURE() << what << ": " << fault;
        }
        for (const std::string& path : FilesNotRecordedAsTheyAre(records)) {
            ADD_FAILURE() << what << ": not recorded as it is: " << path;
        }
        for (const std::string& path : Temporaries()) {
            // A writer's temporary the disk would not let it look at for
            // good cannot be deleted (a delete looks first, as Windows
            // refuses a read-only file): the disk holds it, not the writer.
            if (heldByTheDisk_.count(path) == 0) {
                ADD_FAILURE() << what << ": a temporary left: " << path;
            } else {
                std::cout << "  " << what << ": a temporary the disk held: " << path << std::endl;
            }
            // Reported once: the cases after this one are not blamed for it.
            std::error_code error;
            fs::remove(path, error);
        }
        heldByTheDisk_.clear();
        for (const std::string& name : LargeFileState()) {
            ADD_FAILURE() << what << ": a large file's transmission left: " << name;
        }
        CheckUsersFiles(what);
        checks_ += 8;
    }

    void CheckRestore(const std::string& what) {
        std::map<std::string, std::string> expected;
        for (const auto* files : {&onDisk_, &deleted_}) {
            for (const auto& [path, bytes] : *files) {
                // The restore of the computer unpacks every drive into one
                // folder, read back as E:'s: F:'s files (in a folder E: has
                // none of) come out beside E:'s.
                expected.emplace(path.rfind("F:\\", 0) == 0 ? "E:\\" + path.substr(3) : path, bytes);
            }
        }
        const auto restored = QvE2eRestoreFromDataCentre(Sandbox(), dataCentre_, kScanHguid);
        for (const std::string& difference : DifferingFiles(expected, restored)) {
            ADD_FAILURE() << what << ": restored: " << difference;
        }
        ++checks_;
    }

    // A pass that met a fault and ended well: every file is recorded as it
    // is, or the pass said that files remain.
    void CheckPassSaidSoOrIsWhole(const QvDiskFaultRun& run, const std::string& what) {
        const std::vector<std::string> missing = FilesNotRecordedAsTheyAre(Records());
        if (run.exitCode != 0 || missing.empty()) return;
        const std::string remaining = scanner_.ReadData("qvreports\\qvstat_remainingbackup.xml");
        if (remaining.find("remainingnumfilesforbackup=\"0\"") == std::string::npos) return;
        ADD_FAILURE() << what << ": the pass ended well and says nothing remains, but " << missing.size()
                      << " files are not recorded as they are, " << missing.front() << " first";
    }

    // The last file id handed out is a hexadecimal number no lower than any
    // id the done files hold: the next new file gets an id of its own.
    void CheckLastAssignedFileId(const std::string& what) {
        const std::string text = scanner_.ReadData("qvbackup\\qvlastassignedfileid.dat");
        size_t end = text.find_last_not_of(" \r\n");
        const std::string digits = end == std::string::npos ? "" : text.substr(0, end + 1);
        if (digits.empty() || digits.size() > 16 || digits.find_first_not_of("0123456789abcdef") != std::string::npos) {
            ADD_FAILURE() << what << ": the last-assigned file id is not a number: \"" << text << "\"";
            return;
        }
        const uint64_t last = std::stoull(digits, nullptr, 16);
        for (const QvDoneRecord& record : Records()) {
            if (record.fileId.size() != 16 || record.fileId.find_first_not_of("0123456789abcdef") != std::string::npos) {
                continue;
            }
            if (std::stoull(record.fileId, nullptr, 16) > last) {
                ADD_FAILURE() << what << ": file id " << record.fileId << " of " << record.fileName
                              << " lies above the last-assigned file id " << digits;
                return;
            }
        }
        ++checks_;
    }

    // The deleted-files and expiry command that met a fault and answered
    // "successful" with exit code 0: every file deleted from the disk has
    // its deletion recorded (the pass runs forced, over every done file).
    void CheckExpireSaidSoOrIsWhole(const QvDiskFaultRun& run, const std::string& what) {
        if (run.exitCode != 0 || run.output.find("-expire_files_test successful") == std::string::npos) return;
        std::set<std::string> recordedDeleted;
        for (const QvDoneRecord& record : Records()) {
            if (record.instruction == '-') recordedDeleted.insert(record.fileName);
        }
        for (const auto& [path, bytes] : deleted_) {
            if (recordedDeleted.count(path) == 0) {
                ADD_FAILURE() << what << ": the deleted-files command answered successful, but the deletion of "
                              << path << " is not recorded";
            }
        }
        ++checks_;
    }

    // ---- What a fault lost: deletions, expiry, folders not listed --------

    // "YYYYMMDDhhmmss" of GMT seconds, and back.
    static std::string GmtStamp(int64_t seconds) {
        const time_t at = static_cast<time_t>(seconds);
        struct tm parts {};
        gmtime_r(&at, &parts);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &parts);
        return text;
    }
    static int64_t GmtSecondsOf(const std::string& stamp) {
        struct tm parts {};
        if (stamp.size() != 14 || stamp.find_first_not_of("0123456789") != std::string::npos)
            return 0;
        parts.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
        parts.tm_mon = std::stoi(stamp.substr(4, 2)) - 1;
        parts.tm_mday = std::stoi(stamp.substr(6, 2));
        parts.tm_hour = std::stoi(stamp.substr(8, 2));
        parts.tm_min = std::stoi(stamp.substr(10, 2));
        parts.tm_sec = std::stoi(stamp.substr(12, 2));
        return static_cast<int64_t>(timegm(&parts));
    }
    static int64_t GmtSecondsNow() { return static_cast<int64_t>(std::time(nullptr)); }

    std::string DoneFolder() {
        return Sandbox().HostPath(std::string(kScanData) + "qvbackup\\qvdatacenter") + "/";
    }

    // Every line of the done files as it lies on disk, the oldest file first.
    std::vector<std::string> DoneLines() {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(DoneFolder(), error)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file(error) && name.rfind("qv_done_", 0) == 0 &&
                name.size() == 22 && name.compare(18, 4, ".dat") == 0) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
        std::vector<std::string> lines;
        for (const fs::path& file : files) {
            std::istringstream in(QvE2eReadHostFile(file.string()));
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                lines.push_back(line);
            }
        }
        return lines;
    }

    // No deletion is recorded for a file on disk: a file the user never
    // deleted has no minus line at all, and one deleted and made again has
    // a version recorded after its minus line.
    void CheckNoDeletionOfAFileOnDisk(const std::string& what) {
        std::map<std::string, char> lastEvent;
        std::set<std::string> reported;
        for (const QvDoneRecord& record : Records()) {
            const char kind = record.instruction;
            if (kind == qvdone::kMinus && onDisk_.count(record.fileName) > 0 &&
                everDeleted_.count(record.fileName) == 0 &&
                reported.insert(record.fileName).second) {
                ADD_FAILURE() << what
                              << ": a deletion is recorded for a file the user never deleted: "
                              << record.fileName;
            }
            if (kind == qvdone::kMinus || kind == qvdone::kPlus || kind == qvdone::kDedup ||
                kind == qvdone::kLargeFile) {
                lastEvent[record.fileName] = kind;
            }
        }
        for (const auto& [path, bytes] : onDisk_) {
            const auto found = lastEvent.find(path);
            if (found != lastEvent.end() && found->second == qvdone::kMinus &&
                reported.count(path) == 0) {
                ADD_FAILURE() << what
                              << ": the done files end with its deletion, but it is on disk: "
                              << path;
            }
        }
        ++checks_;
    }

    // The expiry window in force when an expiry that began at runTime
    // ran: the deleted-files command's own test window while it ran, else
    // the account's then (30 days until a rollback-settings case set its
    // history).
    int ExpiryWindowAt(const std::string& runTime) const {
        for (const auto& [from, to] : testExpiryRuns_) {
            if (runTime >= from && runTime <= to)
                return kTestExpiryDays;
        }
        return runTime < windowSince_ ? 30 : windowDays_;
    }

    // No expire line (x, or z for the versions kept for ever) names a
    // version stored inside the window in force when it was written.
    void CheckNoExpiryInsideTheWindow(const std::string& what) {
        for (const std::string& line : DoneLines()) {
            if (line.size() < static_cast<size_t>(qvdone::kVersion5MinimumLength) ||
                line[qvdone::kVersionOffset] != qvdone::kVersion5 ||
                (line[qvdone::kInstructionOffset] != qvdone::kExpire &&
                 line[qvdone::kInstructionOffset] != qvdone::kExpireZ)) {
                continue;
            }
            const std::string runTime =
                line.substr(qvdone::kEventTimeOffset, qvdone::kDateTimeLength);
            const std::string stored =
                line.substr(qvdone::kStoredDateOffset, 8) +
                line.substr(qvdone::kStoredTimeOffset, qvdone::kStoredTimeLength);
            const int days = ExpiryWindowAt(runTime);
            const std::string cutoff = GmtStamp(GmtSecondsOf(runTime) - days * 86400LL);
            if (stored >= cutoff) {
                ADD_FAILURE() << what << ": a version stored " << stored << " expired at "
                              << runTime << ", inside the " << days << "-day window: " << line;
            }
        }
        ++checks_;
    }

    // strace's text of a path ("\303\234" for a byte) as the bytes it names.
    static std::string UnescapedPath(const std::string& text) {
        std::string bytes;
        for (size_t i = 0; i < text.size(); ++i) {
            const bool octal = text[i] == '\\' && i + 3 < text.size() &&
                               std::string("01234567").find(text[i + 1]) != std::string::npos &&
                               std::string("01234567").find(text[i + 2]) != std::string::npos &&
                               std::string("01234567").find(text[i + 3]) != std::string::npos;
            if (octal) {
                bytes += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else if (text[i] == '\\' && i + 1 < text.size()) {
                bytes += text[++i];
            } else {
                bytes += text[i];
            }
        }
        return bytes;
    }

    // The host folder below drive E: whose listing a refused call (as
    // strace shows it) was: an open of a folder or a read of its entries;
    // "" for any other call.
    std::string ListedFolderOf(const std::string& call) {
        std::string path;
        const size_t name = call.find_first_not_of("0123456789 ");
        if (name != std::string::npos && call.compare(name, 8, "getdents") == 0) {
            const size_t open = call.find('<', name);
            const size_t close = call.find(">,", open);
            if (open == std::string::npos || close == std::string::npos)
                return "";
            path = call.substr(open + 1, close - open - 1);
        } else if (call.find("O_DIRECTORY") != std::string::npos) {
            const size_t open = call.find(", \"");
            const size_t close = call.find("\", ", open + 3);
            if (open == std::string::npos || close == std::string::npos)
                return "";
            path = call.substr(open + 3, close - open - 3);
        } else {
            return "";
        }
        path = UnescapedPath(path);
        std::string drive = Sandbox().HostPath("E:\\");
        while (!drive.empty() && drive.back() == '/')
            drive.pop_back();
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path.rfind(drive + "/", 0) == 0 || path == drive ? path : "";
    }

    // What the file lists hold: the files listed (into *listed, may be
    // null) and the folders marked unlisted (returned, as host paths, with
    // whether the mark takes in the folders below).
    std::vector<std::pair<std::string, bool>> ReadFileLists(std::set<std::string>* listed) {
        std::vector<std::pair<std::string, bool>> unlisted;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(
                 Sandbox().HostPath(std::string(kScanData) + "qvscanners"), error)) {
            const std::string name = entry.path().filename().string();
            if (name.size() < 12 || name.compare(name.size() - 12, 12, "filelist.dat") != 0)
                continue;
            std::istringstream in(QvE2eReadHostFile(entry.path().string()));
            for (std::string line; std::getline(in, line);) {
                for (const char* marker : {qvfilelist::kUnlistedTree, qvfilelist::kUnlistedFiles}) {
                    if (line.rfind(marker, 0) == 0) {
                        std::string host = Sandbox().HostPath(line.substr(std::strlen(marker)));
                        while (host.size() > 1 && host.back() == '/')
                            host.pop_back();
                        unlisted.emplace_back(host,
                                              marker == std::string(qvfilelist::kUnlistedTree));
                    }
                }
                if (listed != nullptr && line.size() > 2 && line[1] == '\t' && line[0] != '#') {
                    listed->insert(line.substr(line.rfind('\t') + 1));
                }
            }
        }
        return unlisted;
    }

    // Whether a host path lies in a folder marked unlisted (or below it,
    // for a mark of the whole tree).
    static bool LiesInUnlisted(const std::string& host,
                               const std::vector<std::pair<std::string, bool>>& unlisted) {
        return std::any_of(
            unlisted.begin(), unlisted.end(), [&](const std::pair<std::string, bool>& mark) {
                const std::string& folder = mark.first;
                if (host.rfind(folder + "/", 0) != 0)
                    return false;
                return mark.second || host.find('/', folder.size() + 1) == std::string::npos;
            });
    }

    // The files (Windows paths) that lie in no folder the lists mark
    // unlisted.
    std::vector<std::string> OutsideUnlistedFolders(const std::vector<std::string>& files) {
        const std::vector<std::pair<std::string, bool>> unlisted = ReadFileLists(nullptr);
        std::vector<std::string> outside;
        for (const std::string& path : files) {
            if (!LiesInUnlisted(Sandbox().HostPath(path), unlisted))
                outside.push_back(path);
        }
        return outside;
    }

    // A scan that met a refused listing and ended well said so in its list:
    // every folder it could not list is marked unlisted (itself or a folder
    // above it), or all of its files are listed (the listing was tried
    // again).
    void CheckScanSaidItCouldNotList(const QvDiskFaultRun& run, const std::string& what) {
        std::set<std::string> folders;
        for (const std::string& call : run.injectedCalls) {
            const std::string folder = ListedFolderOf(call);
            if (!folder.empty())
                folders.insert(folder);
        }
        if (run.exitCode != 0 || folders.empty())
            return;
        std::set<std::string> listed;
        const std::vector<std::pair<std::string, bool>> unlisted = ReadFileLists(&listed);
        for (const std::string& folder : folders) {
            // The files below the folder that the lists neither name nor
            // mark unlisted.
            std::vector<std::string> unseen;
            for (const auto& [path, bytes] : onDisk_) {
                const std::string host = Sandbox().HostPath(path);
                if (host.rfind(folder + "/", 0) == 0 && listed.count(path) == 0 &&
                    !LiesInUnlisted(host, unlisted)) {
                    unseen.push_back(path);
                }
            }
            if (!unseen.empty()) {
                ADD_FAILURE() << what << ": the scan could not list " << folder
                              << " and ended well, but its list neither names nor marks unlisted "
                              << unseen.size() << " files, " << unseen.front() << " first";
            }
        }
        ++checks_;
    }

    // ---- The second drive ------------------------------------------------

    // Drive F: plugged in and selected for backup beside E: (once, before the
    // drive-gone step's first run): its identity and files of its own, in a
    // folder E: has none of (its own readme would meet E:'s in a restore).
    void PlugInDriveF() {
        if (!driveF_.empty()) return;
        driveF_ = scanner_.AddVolume('F', kScanGuidF);
        std::error_code error;
        fs::remove(Sandbox().HostPath("F:\\readme.txt"), error);
        EXPECT_FALSE(error) << error.message();
        for (int i = 0; i < 5; ++i) {
            PutOnF("Archiv\\Briefe\\brief " + std::to_string(i) + ".txt", QvE2eText(9100 + i, 2000 + 300 * i));
        }
        PutOnF("Archiv\\Scans\\scan 0.raw", QvE2eNoise(9200, 70000));
        PutOnF("Archiv\\liste.txt", QvE2eText(9300, 500));
        std::string settings = QvE2eSettingsBackingUpE(kScanGuidE, kWorkers);
        const std::string end = "</hard_drives_to_backup>";
        settings.insert(settings.find(end),
                        std::string("<qvvolume qvVolumeGuid=\"") + kScanGuidF + "\" mountPointPath=\"F:\\\" />\n");
        ASSERT_TRUE(Sandbox().WriteFile(std::string(kScanData) + "qvinfo.xml", settings));
        // The user's choice: the settings as they are now, F:'s identity too.
        usersFiles_ = UsersFiles();
        std::cout << "  " << Elapsed() << " s: drive F: plugged in and selected for backup" << std::endl;
    }

    // strace's text of a path: a byte outside printable ASCII as "\ooo", a
    // quote or backslash after a backslash.
    static std::string EscapedLikeStrace(const std::string& path) {
        std::string text;
        for (const char c : path) {
            const unsigned char byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x7f) {
                char octal[8];
                std::snprintf(octal, sizeof octal, "\\%03o", byte);
                text += octal;
            } else {
                if (c == '"' || c == '\\') text += '\\';
                text += c;
            }
        }
        return text;
    }

    // Whether a line of strace's log names the path (escaped), as an
    // argument or as a file descriptor's.
    static bool NamesPath(const std::string& line, const std::string& escaped) {
        return line.find("\"" + escaped + "\"") != std::string::npos ||
               line.find("<" + escaped + ">") != std::string::npos;
    }

    // The drive-gone step's fault takes F: with it: from the moment the
    // traced run made the fault's call on, reads of F:'s identity file fail
    // (the companion refusal), so the next look at the drives (the mount
    // check after a refused listing) finds F: missing. strace's path filter
    // is one for both refusals: the fault's calls on F:'s identity file
    // count too, so its number is moved on by those the traced run made
    // before its call (counted, as strace counts, by system call: the one
    // of its kind the run made most often on the fault's paths). A fault of
    // the kind of the companion's calls takes no companion.
    void TakeDriveFWithTheFault(QvDiskFault* fault, const std::string& table) {
        const auto traced = traceLogs_.find(table);
        if (traced == traceLogs_.end() || fault->kind == "read") return;
        const QvDiskCallKind* kind = QvFindDiskCallKind(fault->kind);
        if (kind == nullptr) return;
        std::set<std::string> syscalls;
        std::istringstream names(kind->syscalls);
        for (std::string name; std::getline(names, name, ',');) syscalls.insert(name);
        std::vector<std::string> own;
        for (const std::string& path : fault->hostPaths) own.push_back(EscapedLikeStrace(path));
        const std::string identity = Sandbox().HostPath(kIdentityOfF);
        const std::string escapedIdentity = EscapedLikeStrace(identity);
        // The top program's calls, in order: (system call, on the fault's
        // paths, on F:'s identity file).
        std::vector<std::tuple<std::string, bool, bool>> calls;
        std::map<std::string, uint64_t> ownCalls;
        std::istringstream log(QvE2eReadHostFile(traced->second));
        std::string topPid;
        for (std::string line; std::getline(log, line);) {
            const size_t space = line.find(' ');
            if (space == std::string::npos) continue;
            if (topPid.empty()) topPid = line.substr(0, space);
            if (line.compare(0, space, topPid) != 0) continue;
            const size_t begin = line.find_first_not_of(' ', space);
            const size_t paren = line.find('(', begin);
            if (begin == std::string::npos || paren == std::string::npos) continue;
            const std::string syscall = line.substr(begin, paren - begin);
            if (syscalls.count(syscall) == 0 && syscall != "read") continue;
            const bool onIdentity = NamesPath(line, escapedIdentity);
            const bool onOwn = !onIdentity && std::any_of(own.begin(), own.end(), [&](const std::string& path) {
                return NamesPath(line, path);
            });
            calls.emplace_back(syscall, onOwn, onIdentity);
            if (onOwn && syscalls.count(syscall) != 0) ++ownCalls[syscall];
        }
        std::string counted;
        for (const auto& [syscall, count] : ownCalls) {
            if (counted.empty() || count > ownCalls[counted]) counted = syscall;
        }
        uint64_t own_ = 0;
        uint64_t identityOfKind = 0;
        uint64_t identityReads = 0;
        for (const auto& [syscall, onOwn, onIdentity] : calls) {
            if (syscall == counted && onOwn && ++own_ == fault->when) break;
            if (onIdentity && syscall == counted) ++identityOfKind;
            if (onIdentity && syscall == "read") ++identityReads;
        }
        fault->when += identityOfKind;
        fault->companionKind = "read";
        fault->companionWhen = identityReads + 1;
        fault->companionPaths = {identity};
    }

    // The calls of a run that failed by its fault, but those on F:'s
    // identity file.
    int RefusalsBesideDriveF(const QvDiskFaultRun& run) {
        const std::string identity = EscapedLikeStrace(Sandbox().HostPath(kIdentityOfF));
        std::istringstream log(QvE2eReadHostFile(run.logPath));
        int refused = 0;
        for (std::string line; std::getline(log, line);) {
            if (line.find("(INJECTED)") != std::string::npos && !NamesPath(line, identity)) ++refused;
        }
        return refused;
    }

    void PutOnF(const std::string& relative, const std::string& bytes) {
        ASSERT_TRUE(Sandbox().WriteFile("F:\\" + relative, bytes));
        onDisk_["F:\\" + relative] = bytes;
    }

    // The times the file list creator logged so far that the mount check
    // found F: missing.
    size_t TimesFWasFoundMissing() {
        const std::string log = scanner_.Log();
        const std::string line = "Missing volume of dir=F:";
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            ++count;
        return count;
    }

    // ---- The daily push of the backup set-up -----------------------------

    std::string StoredSetUpArchive() {
        return dataCentre_.Storage() + "/ca/" + kScanHguid + "/extras/qvbackup_state_extras.zip";
    }

    // What the push's traced round found: the push-now flag set, the last
    // push a day and an hour ago, no archive of the set-up stored by the data
    // centre.
    void PrepareDailyPush() {
        ASSERT_TRUE(Sandbox().WriteFile(std::string(kScanData) + kPushNowFlag, "1"));
        pushStamp_ = std::to_string((GmtSecondsNow() - 25 * 3600LL) * 1000);
        ASSERT_TRUE(Sandbox().WriteFile(std::string(kScanData) + kPushStamp, pushStamp_));
        std::error_code error;
        fs::remove(StoredSetUpArchive(), error);
        ASSERT_FALSE(error) << StoredSetUpArchive() << ": " << error.message();
    }

    // The entries of an archive, by name: unpacked with the suite's own unzip
    // into a folder of the sandbox, read and cleared away.
    std::map<std::string, std::string> EntriesOf(const std::string& archive) {
        static int unpacked = 0;
        const std::string name = "C:\\qvcampaign\\set-up " + std::to_string(++unpacked);
        std::map<std::string, std::string> entries;
        EXPECT_TRUE(Sandbox().WriteFile(name + ".zip", archive)) << name;
        const QvString zip((name + ".zip").c_str());
        const QvString folder(name.c_str());
        EXPECT_TRUE(QvZip::QvSimpleUnZipToDir(&zip, &folder)) << name << ".zip cannot be unpacked";
        std::error_code error;
        const fs::path root = Sandbox().HostPath(name);
        for (auto entry = fs::recursive_directory_iterator(root, error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            if (entry->is_regular_file()) {
                entries[entry->path().filename().string()] = QvE2eReadHostFile(entry->path().string());
            }
        }
        EXPECT_FALSE(error) << name << ": " << error.message();
        fs::remove_all(root, error);
        fs::remove(Sandbox().HostPath(name + ".zip"), error);
        return entries;
    }

    static std::string LastLineOf(const std::string& output) {
        std::istringstream in(output);
        std::string last;
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) last = line;
        }
        return last;
    }

    // The push that met a fault sent the set-up as it is (it answered
    // "TRUE:", and the archive the data centre stored holds every file of the
    // set-up on disk, byte for byte, and nothing else), or it said that it
    // failed (its last line "FALSE:...", or its exit code), and then the time
    // of the last push is as it was and the push-now flag is still there.
    void CheckDailyPush(const QvDiskFaultRun& run, const std::string& what) {
        const std::string last = LastLineOf(run.output);
        std::error_code error;
        if (last.rfind("TRUE:", 0) == 0) {
            if (!fs::is_regular_file(StoredSetUpArchive(), error)) {
                ADD_FAILURE() << what << ": the push answered TRUE, but the data centre holds no archive of the set-up";
                return;
            }
            const std::map<std::string, std::string> entries = EntriesOf(QvE2eReadHostFile(StoredSetUpArchive()));
            std::map<std::string, std::string> setUp;
            for (const char* relative : kPushedSetUpFiles) {
                const std::string host = Sandbox().HostPath(std::string(kScanData) + relative);
                if (fs::is_regular_file(host, error)) {
                    setUp[fs::path(host).filename().string()] = QvE2eReadHostFile(host);
                }
            }
            for (const auto& [name, bytes] : setUp) {
                const auto found = entries.find(name);
                if (found == entries.end()) {
                    ADD_FAILURE() << what << ": the push answered TRUE, but its archive leaves out " << name;
                } else if (found->second != bytes) {
                    ADD_FAILURE() << what << ": the push answered TRUE, but its archive holds " << name << " as "
                                  << found->second.size() << " bytes, not the " << bytes.size() << " on disk";
                }
            }
            for (const auto& [name, bytes] : entries) {
                if (setUp.count(name) == 0) {
                    ADD_FAILURE() << what << ": the push's archive holds " << name << ", no file of the set-up on disk";
                }
            }
        } else {
            if (run.exitCode == 0 && last.rfind("FALSE:", 0) != 0) {
                ADD_FAILURE() << what << ": the push ended with exit code 0 and neither answered TRUE nor said it failed: \""
                              << last << "\"";
            }
            const std::string stamp = QvE2eReadHostFile(Sandbox().HostPath(std::string(kScanData) + kPushStamp));
            if (stamp != pushStamp_) {
                ADD_FAILURE() << what << ": the push failed, but the time of the last push is now \"" << stamp
                              << "\", not \"" << pushStamp_ << "\"";
            }
            if (!fs::exists(Sandbox().HostPath(std::string(kScanData) + kPushNowFlag), error)) {
                ADD_FAILURE() << what << ": the push failed, but the push-now flag is gone";
            }
        }
        ++checks_;
    }

    // ---- Rollback settings ---------------------------------------------

    std::string ReportsFile(const char* name) {
        return std::string(kScanData) + "qvreports\\" + name;
    }

    // The account's rollback history for a rollback-settings case. The
    // first one finds a 365-day window in force for 300 days (a 2-day one
    // before it: an old entry applied again would bring it back), and
    // versions recorded months ago; each one brings settings the data centre
    // reported that this computer has not applied yet (never a shorter
    // window: the versions of the window stay): the 365-day window, then
    // the one that keeps versions for ever ("z"), the greater setting whose
    // application begins with an expiry under the window in force, and in
    // the even cases the 365-day window again, so that the pass after it
    // meets either. Every case so applies the settings as the traced round
    // did, its expiry included.
    void PrepareRollbackSettings(uint64_t number) {
        const int64_t now = GmtSecondsNow();
        if (rollbackHistory_.empty()) {
            rollbackHistory_.push_back("uxe" + GmtStamp(now - 400 * 86400LL) + "_rb002d");
            rollbackHistory_.push_back("uxe" + GmtStamp(now - 300 * 86400LL) + "_rb365d");
            // Newest first, as the engine writes it.
            ASSERT_TRUE(Sandbox().WriteFile(ReportsFile("rollback_settings_hist_finalized.txt"),
                                            rollbackHistory_[1] + "," + rollbackHistory_[0]));
            windowDays_ = 365;
            windowSince_ = GmtStamp(now);
            MakeVersionsOfMonthsAgo();
        }
        std::vector<const char*> settings = {"_rb365d", "_rb365z"};
        if (number % 2 == 0)
            settings.push_back("_rb365d");
        int64_t at = now;
        for (const char* setting : settings) {
            // Each a second after the one before it: the order they were reported in.
            at = std::max(at, GmtSecondsOf(rollbackHistory_.back().substr(3, 14)) + 1);
            rollbackHistory_.push_back("uxe" + GmtStamp(at) + setting);
        }
        std::string recent;
        for (const std::string& one : rollbackHistory_)
            recent += (recent.empty() ? "" : ",") + one;
        ASSERT_TRUE(
            Sandbox().WriteFile(ReportsFile("rollback_settings_hist_recent.txt"), recent + "\n"));
        MakeExpiryDue();
    }

    // The expiry of the done files, which runs once a day, is due, and so
    // are its zero-bytes statistics, renewed every three days: an expiry
    // that finds nothing new to expire writes them (and nothing else) when
    // they are due, as the first expiry of the sandbox, which a step's
    // traced round may be, found them.
    void MakeExpiryDue() {
        std::error_code error;
        fs::remove(
            Sandbox().HostPath(std::string(kScanData) + "qvbackup\\qvlastcheckforexpiredfiles.dat"),
            error);
        fs::remove(Sandbox().HostPath(ReportsFile("qvtrack_zbytes_lastrun.txt")), error);
    }

    // A deleted-files case's state, as its traced round found it: versions
    // of months ago to expire, the expiry's statistics due, and no report of
    // the lines an expiry wrote yet (the first expiry that expires anything
    // makes it: a file made, not replaced).
    void PrepareDeletedFiles() {
        MakeExpiryDue();
        MakeVersionsOfMonthsAgo();
        std::error_code error;
        fs::remove(Sandbox().HostPath(ReportsFile("xlines_stats_Old.txt")), error);
    }

    // Versions recorded months ago, inside the 365-day window: for a few
    // files, two older versions (another file's content each, stored under
    // an upload file id of their own, as the data centre keeps it) added to
    // a done file of that time. A window taken as 30 days expires the older
    // one (and the versions such a call made before, but the newest).
    void MakeVersionsOfMonthsAgo() {
        const int64_t now = GmtSecondsNow();
        // The versions such a call made before: recorded 50 days ago or more.
        const std::string monthsAgo = GmtStamp(now - 50 * 86400LL);
        const auto sha1Of = [](const std::string& line) {
            return line.substr(qvdone::kSha1Offset, qvdone::kSha1Length);
        };
        // File name -> its first '+' line of now; file name -> the SHA-1 of
        // its last version of months ago; '+' lines of whole files of now,
        // each content once.
        std::map<std::string, std::string> firstOf;
        std::map<std::string, std::string> lastOld;
        std::vector<std::string> sources;
        std::set<std::string> contents;
        for (const std::string& line : DoneLines()) {
            if (line.size() < static_cast<size_t>(qvdone::kVersion5MinimumLength) ||
                line[qvdone::kVersionOffset] != qvdone::kVersion5 ||
                line[qvdone::kInstructionOffset] != qvdone::kPlus ||
                line[qvdone::kChunkTypeOffset] != qvdone::kChunkWhole) {
                continue;
            }
            const std::string name = line.substr(line.rfind('\t') + 1);
            if (line.substr(qvdone::kEventTimeOffset, qvdone::kDateTimeLength) < monthsAgo) {
                lastOld[name] = sha1Of(line);
                continue;
            }
            firstOf.emplace(name, line);
            if (contents.insert(sha1Of(line)).second) {
                sources.push_back(line);
            }
        }
        std::vector<std::string> targets;
        for (const auto& [name, line] : firstOf) {
            if (name.find("\\notes\\") != std::string::npos && targets.size() < 6)
                targets.push_back(name);
        }
        ASSERT_GE(sources.size(), 3u);
        ASSERT_FALSE(targets.empty());
        const std::string vault = dataCentre_.Storage() + "/vault/" + std::string(kScanHguid) + "/";
        std::vector<std::string> older, newer;
        size_t next = 0;
        for (size_t k = 0; k < targets.size(); ++k) {
            const std::string& first = firstOf[targets[k]];
            // Two contents, each another than the version before it in the
            // done files: the older not the last one made months ago, the
            // newer not the file's first of now.
            std::vector<std::string> picked;
            for (size_t tries = 0; picked.size() < 2 && tries < 2 * sources.size(); ++tries) {
                const std::string& source = sources[next++ % sources.size()];
                const std::string before =
                    picked.empty() ? lastOld[targets[k]] : sha1Of(picked.front());
                if (sha1Of(source) != before && (picked.empty() || sha1Of(source) != sha1Of(first)))
                    picked.push_back(source);
            }
            ASSERT_EQ(picked.size(), 2u);
            for (int which = 0; which < 2; ++which) {
                const int64_t at =
                    now - (which == 0 ? 200 : 100) * 86400LL + static_cast<int64_t>(k) * 60;
                const std::string stamp = GmtStamp(at);
                const std::string& source = picked[which];
                std::string line = source.substr(0, source.rfind('\t') + 1) + targets[k];
                const std::string fileId =
                    first.substr(qvdone::kFileNameFileIdOffset, qvdone::kFileIdLength);
                line.replace(qvdone::kEventTimeOffset, qvdone::kDateTimeLength, stamp);
                line.replace(qvdone::kStoredFileIdOffset, qvdone::kFileIdLength, fileId);
                line.replace(qvdone::kStoredDateOffset, 8, stamp.substr(0, 8));
                line.replace(qvdone::kStoredTimeOffset, qvdone::kStoredTimeLength, stamp.substr(8));
                line.replace(qvdone::kFileNameFileIdOffset, qvdone::kFileIdLength, fileId);
                // The data centre's copy under the version's own upload file id.
                const std::string from =
                    vault + source.substr(qvdone::kFguidOffset, qvdone::kFguidLength);
                const std::string to =
                    vault + line.substr(qvdone::kFguidOffset, qvdone::kFguidLength);
                std::error_code error;
                fs::copy(from, to, fs::copy_options::recursive, error);
                ASSERT_FALSE(error) << from << ": " << error.message();
                for (const auto& piece : fs::directory_iterator(to, error)) {
                    std::ofstream copy(piece.path() / "doneline.txt",
                                       std::ios::binary | std::ios::trunc);
                    copy << line << "\n";
                    ASSERT_TRUE(copy.good()) << piece.path();
                }
                (which == 0 ? older : newer).push_back(line);
            }
        }
        std::string text;
        for (const auto* lines : {&older, &newer}) {
            for (const std::string& line : *lines)
                text += line + "\n";
        }
        const std::string name = "qv_done_" + GmtStamp(now - 200 * 86400LL).substr(0, 8) + "_0.dat";
        std::ofstream doneFile(DoneFolder() + name, std::ios::binary | std::ios::app);
        doneFile << text;
        ASSERT_TRUE(doneFile.good()) << DoneFolder() << name;
        std::cout << "  " << Elapsed() << " s: " << targets.size() * 2
                  << " versions recorded 100 and 200 days ago in " << name << std::endl;
    }

    // After a rollback-settings case's fault-free runs, the computer has
    // applied the whole history the data centre reported, and nothing else.
    void CheckRollbackHistoryApplied(const std::string& what) {
        if (rollbackHistory_.empty())
            return;
        std::string text = scanner_.ReadData("qvreports\\rollback_settings_hist_finalized.txt");
        std::vector<std::string> applied;
        std::istringstream in(text);
        for (std::string entry; std::getline(in, entry, ',');) {
            const size_t first = entry.find_first_not_of(" \t\r\n");
            const size_t last = entry.find_last_not_of(" \t\r\n");
            if (first != std::string::npos)
                applied.push_back(entry.substr(first, last - first + 1));
        }
        std::vector<std::string> expected = rollbackHistory_;
        std::sort(applied.begin(), applied.end());
        std::sort(expected.begin(), expected.end());
        if (applied != expected) {
            ADD_FAILURE() << what << ": the finalized rollback history is \"" << text
                          << "\", not the " << expected.size()
                          << " settings the data centre reported";
        }
        ++checks_;
    }

    // The checks of what a fault lost, after a case's fault-free runs.
    void CheckWhatWasLost(const std::string& what) {
        CheckNoDeletionOfAFileOnDisk(what);
        CheckNoExpiryInsideTheWindow(what);
        CheckRollbackHistoryApplied(what);
    }

    // The roles of the paths the campaign's runs touch: drive E:'s files by
    // kind, the suite's own by name.
    QvPathRoles Roles() {
        std::string drive = Sandbox().HostPath("E:\\");
        while (drive.size() > 1 && drive.back() == '/') drive.pop_back();
        std::vector<QvPathRoot> roots = {{"E", drive}};
        if (!driveF_.empty()) {
            std::string second = driveF_;
            while (second.size() > 1 && second.back() == '/') second.pop_back();
            roots.push_back({"F", second});
        }
        return QvPathRoles(Sandbox().Root(), roots, {Sandbox().Root() + "/campaign", Sandbox().Root() + "/dc"});
    }

    // The step's table, traced once: a fault-free round made as a case makes
    // it (the tree changed, a scan, the large file half sent, the checks
    // due), its run of the step traced, the fault-free runs and the checks
    // after it. With treeOnly (a case skipped to repeat a later one), the
    // round's change of the tree alone.
    void TraceStepOnce(const QvCampaignStep& step, bool treeOnly) {
        if (tables_.count(step.name) != 0 || tracedTrees_.count(step.name) != 0) return;
        const uint64_t number = kTraceRound + 2 * static_cast<uint64_t>(&step - Steps().data());
        tracedTrees_.insert(step.name);
        ChangeTree(number);
        const bool largeCase = step.name == std::string("large file");
        if (largeCase) PutLargeFile(number);
        if (treeOnly) return;
        const std::string tag = std::string("trace ") + step.name;
        const std::set<QvRecordKey> before = QvVersionsOf(Records());
        if (step.engine) {
            const QvDiskFaultRun scan = RunStep(*FindStep("scan"), nullptr, tag + " scan");
            CheckRunEnded(scan, tag + ", its scan");
            EXPECT_EQ(scan.exitCode, 0) << QvTailOf(scan.output);
        }
        if (largeCase) {
            fullCopyListsTraced_ = FullCopyLists();
            StoppedPass(tag, kTracedStopAfter, false);
        }
        MakeChecksDue();
        std::error_code error;
        if (!fs::exists(Sandbox().HostPath(std::string(kScanData) + kFirstUploadReport), error) &&
            !error) {
            tracedBeforeFirstUpload_.insert(step.name);
        }
        if (step.name == std::string("deleted files")) {
            PrepareDeletedFiles();
        }
        // The rollback step's files are made by its setup: traced after it.
        if (step.name == std::string("rollback settings")) PrepareRollbackSettings(number);
        if (step.name == std::string("fresh ids")) {
            EXPECT_TRUE(Sandbox().WriteFile(std::string(kScanData) + "qvbackup\\qvlastassignedfileid.dat",
                                            std::string("\0\0\0\0", 4)));
        }
        if (step.name == std::string(kDailyPush)) PrepareDailyPush();
        std::vector<uint64_t> counts;
        const QvDiskFaultRun run = RunStep(step, nullptr, tag, &counts);
        ++runCount_;
        CheckRunEnded(run, tag);
        QvTraceTable& table = tables_[step.name];
        table = QvReadTraceTable(run.logPath, Roles());
        traceLogs_[step.name] = run.logPath;
        EXPECT_TRUE(table.read) << tag << ": its trace " << run.logPath << " cannot be read";
        std::cout << "  " << Elapsed() << " s, the table of the " << step.name << " (exit " << run.exitCode << "): "
                  << table.counts.size() << " (program, kind, role), " << table.Pairs().size() << " (kind, role)"
                  << std::endl;
        for (const auto& [role, why] : table.leftOut)
            std::cout << "  left out of the draws: " << role << " (" << why << ")" << std::endl;
        if (QvNumberFromEnvironment("QV_DISK_FAULTS_SHOW_TABLE", 0) != 0) std::cout << table.Describe();
        if (!step.engine) {
            CleanScanAndPass(tag);
        } else {
            CleanPass(tag);
        }
        CheckAfterCleanRuns(before, tag);
    }

    // The fault of a case: the sweep job's of that number, the one given,
    // or one drawn among the calls of the step's table.
    QvDiskFault FaultOfCase(std::mt19937_64& random, const QvCampaignStep& step, uint64_t number,
                            const std::string& givenText, const QvDiskFault& given) {
        if (!list_.empty()) return list_[number - 1];
        if (!givenText.empty()) return given;
        return QvDrawTracedFault(random, tables_[step.name]);
    }

    // QV_DISK_FAULTS_SWEEP=<step>: every (kind, role) pair of the step's
    // table failed at call 1, 2 and 3, once and lasting, each a case of a
    // job (a campaign in its own sandbox, QV_DISK_FAULTS_JOBS side by side)
    // with its fault-free runs and checks.
    void Sweep(const QvCampaignStep& step) {
        MakeTree();
        CleanScanAndPass("first pass");
        ASSERT_FALSE(HasFailure()) << "the first pass, with no fault";
        if (step.name == std::string(kDriveGone)) PlugInDriveF();
        TraceStepOnce(step, false);
        ASSERT_FALSE(HasFailure()) << "the traced round of the " << step.name;
        QvSweepStep(step.name, tables_[step.name], Sandbox().Root() + "/campaign", "disk faults: ");
    }

    // The processes of the installed programs running now: the engine and
    // its workers.
    std::vector<int> InstalledProgramPids() {
        const std::string install = Sandbox().HostPath(kInstall);
        std::vector<int> pids;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            std::error_code unreadable;
            const fs::path exe = fs::read_symlink(entry.path() / "exe", unreadable);
            if (!unreadable && exe.string().rfind(install, 0) == 0) {
                pids.push_back(std::atoi(entry.path().filename().c_str()));
            }
        }
        return pids;
    }

    // The chunk lines the pass in progress has written for the large file.
    int ChunkLinesWritten() {
        const std::string text =
            QvE2eReadHostFile(Sandbox().HostPath(LargeFileFolder() + qvlarge::kChunkDoneName));
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    // What the large file's folder holds: its transmission's state, chunk
    // list and chunks.
    std::vector<std::string> LargeFileState() {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry :
             fs::directory_iterator(Sandbox().HostPath(LargeFileFolder()), error)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // A fault-free pass that is stopped once it has written stopAfter chunk
    // lines of the large file: by the stop request (the engine ends by
    // itself), or by SIGKILL of the engine and its workers (a power cut).
    // True when it left the large file half sent: its state and chunk list
    // kept, some chunks recorded in its chunk done file, the file itself not
    // recorded yet.
    bool StoppedPass(const std::string& tag, int stopAfter, bool powerCut) {
        std::atomic<bool> ended{false};
        QvDiskFaultRun run;
        std::thread pass([&] {
            run = RunStep(*FindStep("pass"), nullptr, tag + " stopped pass");
            ended = true;
        });
        const int limitSeconds = static_cast<int>(kRunLimitMs / 1000);
        QvWaitUntil([&] { return ended || ChunkLinesWritten() >= stopAfter; }, limitSeconds, 20);
        const int written = ChunkLinesWritten();
        if (!ended && powerCut) {
            // Until none is left: a worker started meanwhile goes too.
            QvWaitUntil(
                [&] {
                    const std::vector<int> pids = InstalledProgramPids();
                    for (const int pid : pids)
                        kill(pid, SIGKILL);
                    return pids.empty();
                },
                30, 20);
        } else if (!ended) {
            EXPECT_TRUE(
                Sandbox().WriteFile(std::string(kScanData) + "qvuplink_stop_flag.txt", "1"));
        }
        pass.join();
        ++runCount_;
        // A request the pass ended too soon to see is taken back, as the
        // user's next "Backup Now" takes it back.
        std::error_code error;
        fs::remove(Sandbox().HostPath(std::string(kScanData) + "qvuplink_stop_flag.txt"), error);
        if (powerCut) {
            // The processes killed on purpose are no fault of theirs.
            std::vector<std::string> others;
            for (const std::string& line : run.killedBySignal) {
                if (line.find("killed by SIGKILL") == std::string::npos)
                    others.push_back(line);
            }
            run.killedBySignal = others;
        } else {
            EXPECT_EQ(run.exitCode, 0) << tag << ", the stopped pass:\n" << QvTailOf(run.output);
        }
        CheckRunEnded(run, tag + ", the stopped pass");
        const std::vector<std::string> state = LargeFileState();
        const auto holds = [&](const char* name) {
            return std::count(state.begin(), state.end(), name) > 0;
        };
        const std::vector<std::string> notRecorded = FilesNotRecordedAsTheyAre(Records());
        const bool halfSent = holds(qvlarge::kStateFileName) && holds(qvlarge::kChunkTodoName) &&
                              ChunkLinesWritten() > 0 &&
                              std::count(notRecorded.begin(), notRecorded.end(),
                                         kDocuments + std::string(kLargeFile)) > 0;
        std::cout << "  " << Elapsed() << " s, " << tag << ": the pass stopped by "
                  << (powerCut ? "SIGKILL" : "the stop request") << " at " << written
                  << " chunk lines (" << ChunkLinesWritten() << " now), the large file "
                  << (halfSent ? "half sent" : "not half sent: the pass ended first") << std::endl;
        return halfSent;
    }

    const QvCampaignStep& DrawStep(std::mt19937_64& random) { return QvDrawWeighted(Steps(), random); }

    // Seconds since the test began.
    int64_t Elapsed() const {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun_)
            .count();
    }

    const std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
    QvScannerSandbox scanner_;
    QvLocalDcProcess dataCentre_;
    std::map<std::string, std::string> onDisk_;   // Windows path -> bytes
    std::map<std::string, std::string> deleted_;  // deleted files' last bytes
    std::map<std::string, std::string> usersFiles_;
    QvDiskFaultRuns faultRuns_{Sandbox().Root() + "/campaign/sanitizer"};
    std::vector<uint64_t> engineCalls_;
    std::vector<uint64_t> scannerCalls_;
    // The trace tables of the steps (TraceStepOnce), the steps whose round
    // changed the tree, and a sweep job's faults (QV_DISK_FAULTS_LIST).
    std::map<std::string, QvTraceTable> tables_;
    // The paths a case's lasting fault kept the disk from looking at or
    // deleting, for the checks after its fault-free runs.
    std::set<std::string> heldByTheDisk_;
    std::set<std::string> tracedTrees_;
    std::vector<QvDiskFault> list_;
    // The steps whose traced round found no report of the computer's first
    // upload: their cases start without it.
    std::set<std::string> tracedBeforeFirstUpload_;
    // The full-copy lists as the large file's traced round found them.
    std::map<std::string, std::optional<std::string>> fullCopyListsTraced_;
    std::map<std::string, std::string> largeContent_;  // a large file's path -> RecordedContentOf
    uint64_t runCount_ = 0;
    uint64_t checks_ = 0;
    std::set<std::string> everDeleted_;  // every file the user deleted, made again or not
    // The logs of the steps' traced runs.
    std::map<std::string, std::string> traceLogs_;
    // The host folder of drive F: once it is plugged in ("" before).
    std::string driveF_;
    // The time of the last push the daily push's case found.
    std::string pushStamp_;
    // The account's rollback window in days: none set (30) until a
    // rollback-settings case sets the history; its entries, oldest first.
    int windowDays_ = 30;
    std::string windowSince_;  // "YYYYMMDDhhmmss" the window came into force
    std::vector<std::string> rollbackHistory_;
    // The runs of the deleted-files command (its own test window):
    // "YYYYMMDDhhmmss" from, to.
    std::vector<std::pair<std::string, std::string>> testExpiryRuns_;
};

TEST_F(QvDiskFaultsEndToEndTest, NothingRecordedIsLostWhenTheDiskRefuses) {
    const uint64_t seed = QvNumberFromEnvironment("QV_DISK_FAULTS_SEED", kSeedByDefault);
    const uint64_t only = QvNumberFromEnvironment("QV_DISK_FAULTS_ONLY", 0);
    uint64_t cases = QvNumberFromEnvironment("QV_DISK_FAULTS_CASES", kCasesByDefault);
    QvDiskFault given;
    const std::string givenText = QvTextFromEnvironment("QV_DISK_FAULT");
    const std::string givenStepName = QvTextFromEnvironment("QV_DISK_FAULT_STEP");
    const QvCampaignStep* givenStep = FindStep(givenStepName);
    if (!givenStepName.empty() && givenStep == nullptr) {
        GTEST_SKIP() << "QV_DISK_FAULT_STEP=" << givenStepName << " is a step of another campaign";
    }
    if (!givenText.empty()) {
        ASSERT_TRUE(given.Parse(givenText)) << "QV_DISK_FAULT=" << givenText;
        if (givenStep == nullptr) givenStep = FindStep("pass");
        if (only == 0) cases = 1;
    }
    const std::string sweepStep = QvTextFromEnvironment("QV_DISK_FAULTS_SWEEP");
    if (!sweepStep.empty()) {
        if (FindStep(sweepStep) == nullptr) GTEST_SKIP() << "QV_DISK_FAULTS_SWEEP=" << sweepStep << " is a step of another campaign";
        Sweep(*FindStep(sweepStep));
        return;
    }
    list_ = QvFaultsOfList(QvTextFromEnvironment("QV_DISK_FAULTS_LIST"));
    if (!list_.empty()) {
        ASSERT_NE(givenStep, nullptr) << "a sweep job's faults are for the step QV_DISK_FAULT_STEP names";
        cases = list_.size();
    }
    if (only > 0) cases = only;
    // QV_DISK_FAULT_STEP alone: every case runs that step, its fault drawn.
    const std::string stepOnly =
        givenText.empty() && givenStep != nullptr
            ? std::string(" QV_DISK_FAULT_STEP=\"") + givenStep->name + "\""
            : "";
    // QV_DISK_FAULT_STOP ("kill:4" or "request:1") gives how the large
    // file's pass is stopped, after how many chunk lines.
    const std::string givenStop = QvTextFromEnvironment("QV_DISK_FAULT_STOP");
    if (!givenStop.empty()) {
        const size_t colon = givenStop.find(':');
        const std::string how = givenStop.substr(0, colon);
        ASSERT_TRUE(colon != std::string::npos && (how == "kill" || how == "request") &&
                    std::atoi(givenStop.c_str() + colon + 1) > 0)
            << "QV_DISK_FAULT_STOP=" << givenStop;
    }
    if (only > 0) {
        std::cout << "disk faults: case " << only << " of seed " << seed << " alone" << std::endl;
    } else {
        std::cout << "disk faults: " << cases << " cases, seed " << seed
                  << " (QV_DISK_FAULTS_CASES=" << cases << " QV_DISK_FAULTS_SEED=" << seed
                  << stepOnly << " to repeat)" << std::endl;
    }
    RecordProperty("seed", std::to_string(seed));

    MakeTree();
    CleanScanAndPass("first pass", true);
    std::cout << "  calls of the first pass (engine and workers / file list creator):";
    for (size_t i = 0; i < QvDiskCallKinds().size(); ++i) {
        std::cout << " " << QvDiskCallKinds()[i].name << " " << engineCalls_[i] << "/" << scannerCalls_[i];
    }
    std::cout << std::endl;
    ASSERT_FALSE(HasFailure());
    usersFiles_ = UsersFiles();
    CheckAfterCleanRuns({}, "first pass");
    CheckWhatWasLost("first pass");
    CheckRestore("first pass");
    ASSERT_FALSE(HasFailure()) << "the first pass, with no fault";

    // QV_DISK_FAULTS_KEEP_GOING=1 runs every case and lists the failed ones
    // at the end (a long campaign); else the first failed case ends the test.
    const bool keepGoing = QvNumberFromEnvironment("QV_DISK_FAULTS_KEEP_GOING", 0) != 0;
    std::vector<uint64_t> failedCases;
    uint64_t injected = 0;
    uint64_t metAFault = 0;
    uint64_t faultedRuns = 0;
    std::vector<std::string> notMet;
    uint64_t saidSo = 0;
    uint64_t largeCases = 0;
    uint64_t halfSent = 0;
    uint64_t scansThatLostF = 0;
    std::map<std::string, int> byKind;
    for (uint64_t number = 1; number <= cases; ++number) {
        // Each case draws from its own source: a case is repeated alone.
        std::mt19937_64 random(seed * 1000003u + number);
        const QvCampaignStep& drawn = givenText.empty() ? DrawStep(random) : *givenStep;
        const QvCampaignStep& step = givenStep != nullptr ? *givenStep : drawn;
        const bool driveGoneCase = step.name == std::string(kDriveGone);
        if (driveGoneCase) PlugInDriveF();
        // The step's calls are traced before its first case (a fault given
        // by a part of the path needs no table).
        if (givenText.empty() || !given.Role().empty()) {
            TraceStepOnce(step, only > 0 && number < only);
        }
        if (only > 0 && number == only) {
            // The state the case met: what the cases before it left backed up.
            CleanScanAndPass("before case " + std::to_string(number));
        }
        const bool changes = true;
        if (changes) {
            ChangeTree(number);
        }
        const QvDiskFault fault = FaultOfCase(random, step, number, givenText, given);
        const bool largeCase = step.name == std::string("large file");
        // The large file's pass is stopped after this many of its chunk
        // lines, by the stop request or a power cut.
        int stopAfter = 1 + static_cast<int>(random() % 4);
        bool powerCut = random() % 2 == 0;
        if (!givenStop.empty()) {
            powerCut = givenStop.rfind("kill:", 0) == 0;
            stopAfter = std::atoi(givenStop.c_str() + givenStop.find(':') + 1);
        } else if (!list_.empty()) {
            // A sweep's case is stopped as its traced round was.
            powerCut = false;
            stopAfter = kTracedStopAfter;
        }
        const std::string stop = largeCase ? std::string(" QV_DISK_FAULT_STOP=") +
                                                 (powerCut ? "kill:" : "request:") +
                                                 std::to_string(stopAfter)
                                           : "";
        if (largeCase) {
            PutLargeFile(number);
        }
        if (only > 0 && number < only) {
            continue;
        }
        const std::string what = "case " + std::to_string(number) + " (" + step.name + ", " + fault.Describe() + ")";
        SCOPED_TRACE(what + ", seed " + std::to_string(seed));
        const int failuresBefore = QvFailuresSoFar();
        const std::set<QvRecordKey> before = QvVersionsOf(Records());
        const std::string tag = "case " + std::to_string(number);
        const bool scanCase = !step.engine;
        // A scan first, so that the run that meets the fault has new files
        // to send; a scan that is the case is its own.
        if (changes && !scanCase) {
            const QvDiskFaultRun scan = RunStep(*FindStep("scan"), nullptr, tag + " scan");
            CheckRunEnded(scan, what + ", its scan");
            EXPECT_EQ(scan.exitCode, 0) << QvTailOf(scan.output);
        }
        // The run that meets the fault resumes the large file a pass left
        // half sent. A sweep's case finds the full-copy lists as its traced
        // round did; a drawn case finds them as the cases before it left
        // them (a file copied to disk is resumed from its copies), and only
        // when that keeps it from the call its fault aims at is it made
        // again from the traced lists.
        if (largeCase) {
            ++largeCases;
            if (!list_.empty())
                PutBackFullCopyLists();
            halfSent += StoppedPass(tag, stopAfter, powerCut) ? 1 : 0;
        }
        const bool rollbackCase = step.name == std::string("rollback settings");
        // The state the step's traced round found.
        const auto prepare = [&] {
            // Every check a pass runs when due is due now.
            MakeChecksDue();
            if (tracedBeforeFirstUpload_.count(step.name) != 0) {
                std::error_code error;
                fs::remove(Sandbox().HostPath(std::string(kScanData) + kFirstUploadReport), error);
                EXPECT_FALSE(error) << kFirstUploadReport << ": " << error.message();
            }
            if (step.name == std::string("deleted files")) {
                PrepareDeletedFiles();
            }
            if (rollbackCase) {
                PrepareRollbackSettings(number);
            }
            if (step.name == std::string("fresh ids")) {
                EXPECT_TRUE(Sandbox().WriteFile(
                    std::string(kScanData) + "qvbackup\\qvlastassignedfileid.dat",
                    std::string("\0\0\0\0", 4)));
            }
            if (step.name == std::string(kDailyPush)) {
                PrepareDailyPush();
            }
        };
        prepare();
        const std::string runBegan = GmtStamp(GmtSecondsNow());
        const size_t fMissingBefore = driveGoneCase ? TimesFWasFoundMissing() : 0;
        QvDiskFaultRun run = RunStep(step, &fault, tag);
        if (driveGoneCase) {
            // The run met its fault when a call on the fault's own paths
            // failed: F:'s identity file's refusals go with it.
            run.injected = RefusalsBesideDriveF(run);
        }
        // A run that went another way than its traced round (a batch fewer,
        // a check that came due a second later, a large file's pass that
        // ended before it was stopped) and never made the call met no
        // fault: a case of a step whose round is a change of the tree, a
        // scan and the run is made again on a tree changed anew.
        const bool roundOfItsOwn = step.name == std::string("pass") ||
                                   step.name == std::string("fresh ids") ||
                                   step.name == std::string("self heal") || largeCase;
        for (int again = 1; run.injected == 0 && roundOfItsOwn && again <= kTriesAgain; ++again) {
            std::cout << "  " << Elapsed() << " s, " << what << ": exit " << run.exitCode
                      << ", the call not made; the case made again" << std::endl;
            CheckRunEnded(run, what + ", a try that did not meet its fault");
            ++runCount_;
            // Odd: its note takes content of its own, never the content the
            // case before it recorded nor the same content again (a file
            // saved again as it was is a version of its own).
            const uint64_t againNumber =
                kAgainRound + 10 * number + 2 * static_cast<uint64_t>(again) + 1;
            ChangeTree(againNumber);
            if (largeCase)
                PutLargeFile(againNumber);
            const QvDiskFaultRun scan = RunStep(*FindStep("scan"), nullptr, tag + " scan again");
            CheckRunEnded(scan, what + ", its scan again");
            EXPECT_EQ(scan.exitCode, 0) << QvTailOf(scan.output);
            ++runCount_;
            if (largeCase) {
                PutBackFullCopyLists();
                halfSent += StoppedPass(tag + " again", stopAfter, powerCut) ? 1 : 0;
            }
            prepare();
            run = RunStep(step, &fault, tag + " again");
        }
        if (fault.lasting && (fault.kind == std::string("facts") || fault.kind == std::string("delete")) &&
            !fault.Role().empty()) {
            QvDiskFault aimed = fault;
            aimed.firstPid = run.firstPid;  // the names of the run's own temporaries
            QvAimAtRole(&aimed, tables_[step.name], Roles());
            heldByTheDisk_.insert(aimed.hostPaths.begin(), aimed.hostPaths.end());
        }
        if (step.name == std::string("deleted files")) {
            testExpiryRuns_.emplace_back(runBegan, GmtStamp(GmtSecondsNow()));
        }
        ++runCount_;
        ++faultedRuns;
        if (run.injected == 0) {
            notMet.push_back(what);
            std::cout << "disk faults: fault not met: " << what << std::endl;
        }
        injected += static_cast<uint64_t>(run.injected);
        metAFault += run.injected > 0 ? 1 : 0;
        saidSo += run.injected > 0 && run.exitCode != 0 ? 1 : 0;
        byKind[fault.kind] += run.injected > 0 ? 1 : 0;
        std::cout << "  " << Elapsed() << " s, " << what << ": exit " << run.exitCode << ", " << run.injected
                  << " calls failed" << (run.injectedCalls.empty() ? "" : ", first: " + run.injectedCalls.front())
                  << std::endl;
        CheckRunEnded(run, what);
        CheckUsersFiles(what + ", after the fault");
        const bool runtimeGaveUp = faultRuns_.RuntimeGaveUp(run);
        if (runtimeGaveUp) {
            std::cout << "  " << what << ": the sanitizers' runtime met the fault and ended a process" << std::endl;
        }
        if ((step.name == std::string("pass") || largeCase) && run.injected > 0 && !runtimeGaveUp) {
            CheckPassSaidSoOrIsWhole(run, what);
        }
        if (step.name == std::string("deleted files") && run.injected > 0 && !runtimeGaveUp) {
            CheckExpireSaidSoOrIsWhole(run, what);
        }
        if (step.name == std::string(kDailyPush) && !runtimeGaveUp) {
            CheckDailyPush(run, what);
        }
        if (driveGoneCase && TimesFWasFoundMissing() > fMissingBefore) {
            ++scansThatLostF;
            std::cout << "  " << what << ": the scan found drive F: missing on its way" << std::endl;
        }
        if (scanCase && run.injected > 0 && !runtimeGaveUp) {
            CheckScanSaidItCouldNotList(run, what);
        }
        // A scan that lost a drive on its way may have ended with a failure
        // and its lists published all the same: the deleted-files command
        // runs on them whatever its exit code.
        if (scanCase && (run.exitCode == 0 || driveGoneCase) && run.injected > 0 && !runtimeGaveUp) {
            // The deleted-files command on its lists records as deleted only
            // the files that are gone.
            const std::string began = GmtStamp(GmtSecondsNow());
            const QvDiskFaultRun deletions =
                RunStep(*FindStep("deleted files"), nullptr, tag + " deleted files");
            testExpiryRuns_.emplace_back(began, GmtStamp(GmtSecondsNow()));
            ++runCount_;
            CheckRunEnded(deletions, what + ", the deleted-files command on its lists");
            EXPECT_EQ(deletions.exitCode, 0) << QvTailOf(deletions.output);
            CheckNoDeletionOfAFileOnDisk(what + ", the deleted-files command on its lists");
        }
        if (rollbackCase) {
            // The pass after the new settings, its expiry due, meets the
            // same fault where it makes the call (aimed by the paths of the
            // settings run's table: the pass's own is not traced). Whether
            // it meets it is the pass's own matter: the case's run is the
            // settings run.
            MakeExpiryDue();
            const QvDiskFaultRun pass =
                RunStep(*FindStep("pass"), &fault, tag + " pass", nullptr, "rollback settings");
            ++runCount_;
            injected += static_cast<uint64_t>(pass.injected);
            std::cout << "  " << Elapsed() << " s, " << what << ", its pass: exit " << pass.exitCode
                      << ", " << pass.injected << " calls failed"
                      << (pass.injectedCalls.empty() ? ""
                                                     : ", first: " + pass.injectedCalls.front())
                      << std::endl;
            CheckRunEnded(pass, what + ", its pass");
            if (pass.injected > 0 && !faultRuns_.RuntimeGaveUp(pass)) {
                CheckPassSaidSoOrIsWhole(pass, what + ", its pass");
            }
            MakeExpiryDue();
        }
        if (scanCase && run.exitCode == 0 && run.injected > 0 && !runtimeGaveUp) {
            // A scan that ended well made whole lists, but for the folders
            // its lists mark unlisted (their files keep their versions
            // until a scan can list them): a pass on them records every
            // other file as it is.
            CleanPass(tag + " on the lists");
            const std::vector<std::pair<std::string, bool>> unlisted = ReadFileLists(nullptr);
            if (!unlisted.empty()) {
                std::cout << "  " << what << ": the lists mark " << unlisted.size() << " folders unlisted, "
                          << unlisted.front().first << " first" << std::endl;
            }
            const std::vector<std::string> missing =
                OutsideUnlistedFolders(FilesNotRecordedAsTheyAre(Records()));
            if (!missing.empty()) {
                ADD_FAILURE() << what << ": the file list creator ended well, but a pass on its lists left "
                              << missing.size() << " files not recorded as they are, " << missing.front()
                              << " first, and no folder above them marked unlisted";
            }
        }
        if (scanCase) {
            CleanScanAndPass(tag);
        } else {
            CleanPass(tag);
        }
        CheckAfterCleanRuns(before, what);
        CheckLastAssignedFileId(what);
        CheckWhatWasLost(what);
        if (number % kRestoreEvery == 0 || number == cases) {
            CheckRestore(what);
        }
        const bool caseFailed = QvFailuresSoFar() > failuresBefore;
        if (caseFailed) {
            // Every failed case, for a sweep's closing lines.
            std::cout << "disk faults: case failed: " << what << ": QV_DISK_FAULT_STEP=\"" << step.name
                      << "\" QV_DISK_FAULT=\"" << fault.Describe() << "\"" << stop << std::endl;
        }
        if (caseFailed && failedCases.empty()) {
            std::cout << what << " failed: to repeat it, QV_DISK_FAULTS_SEED=" << seed
                      << " QV_DISK_FAULTS_ONLY=" << number << stepOnly
                      << " (or QV_DISK_FAULT_STEP=\"" << step.name
                      << "\" QV_DISK_FAULT=" << fault.Describe() << stop << ")" << std::endl;
        }
        if (caseFailed) {
            failedCases.push_back(number);
            if (!keepGoing) {
                FAIL() << what << ": to repeat it, QV_DISK_FAULTS_SEED=" << seed
                       << " QV_DISK_FAULTS_ONLY=" << number << stepOnly
                       << " (or QV_DISK_FAULT_STEP=\"" << step.name
                       << "\" QV_DISK_FAULT=" << fault.Describe() << stop << ")";
            }
        }
    }
    std::cout << "disk faults: runs that met a fault, by kind:";
    for (const auto& [kind, count] : byKind) {
        std::cout << " " << kind << " " << count;
    }
    std::cout << std::endl;
    if (scansThatLostF > 0) {
        std::cout << "disk faults: scans that found drive F: missing on their way: " << scansThatLostF << std::endl;
    }
    if (!failedCases.empty()) {
        std::cout << "disk faults: failed cases:";
        for (const uint64_t number : failedCases) std::cout << " " << number;
        std::cout << std::endl;
    }
    if (!notMet.empty()) {
        std::cout << "disk faults: faults not met:";
        for (const std::string& what : notMet) std::cout << " " << what << ";";
        std::cout << std::endl;
    }
    std::cout << "disk faults: " << cases << " cases, " << runCount_ << " runs, runs that met their fault: " << metAFault
              << " of " << faultedRuns << " (" << saidSo << " said so by their exit code), " << injected
              << " calls failed, " << checks_ << " checks, " << largeCases << " large-file cases ("
              << halfSent << " resumed half sent), seed " << seed << std::endl;
}

}  // namespace
