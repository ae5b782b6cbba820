// The suite killed and started again: the background service drives the real
// file list creator, upload engine and workers against the local data
// centre, and at random moments one of them (the file list creator while it
// scans, the engine, an upload worker, the service or the data centre) is
// killed with SIGKILL, as a power cut or the task manager would end it. What
// was killed is started again (the service through the service manager, the
// data centre on its port; the scan and the engine by asking again, as the
// user would) until the pass completes. The engine and its workers are
// killed at moments within their own lives, watched for from the scan on (the
// service may start a pass by itself), and one that found none in its pass
// is drawn again in a later pass; the service and the data centre are
// killed at a moment of the pass. After each completed pass every
// done line names a version the data centre stored, with its SHA-1 and size;
// no upload and no version is recorded twice; and a restore gives the files
// on disk.
//
// The moments come from a seeded random source. QV_CRASH_KILLS sets how many
// kills (5 by default, as CI runs it) and QV_CRASH_SEED the seed; the seed is
// printed, so a failing run can be repeated; the last line counts the kills
// by program:
//   QV_CRASH_KILLS=30 QV_CRASH_SEED=1234 qve2e_tests --gtest_filter='QvCrash*'
// QV_CRASH_KEEP=FOLDER copies the sandbox (logs, done files, the data
// centre's storage) there when the test fails.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "localdc_process.h"
#include "qvbackupreport.h"
#include "qvdeployment.h"
#include "qvdiskfaults_support.h"
#include "qve2e_files.h"
#include "qve2e_installation.h"
#include "qvprocess.h"
#include "qvscanner_test_support.h"
#include "qvtestpaths.h"
#include "qvwaituntil.h"

namespace {

namespace fs = std::filesystem;

constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
constexpr char kDocuments[] = "E:\\Documents\\";
constexpr int kWorkers = 4;
constexpr int kKillsByDefault = 5;
constexpr int kMostKillsInOnePass = 3;
constexpr char kContinuousStart[] =
    "sched is QvInfo_BackupSchedule_Continuously so spawning qvuplink";

enum class QvVictim { kFileListCreator, kEngine, kWorker, kService, kDataCentre };
constexpr QvVictim kVictims[] = {QvVictim::kFileListCreator, QvVictim::kEngine, QvVictim::kWorker,
                                 QvVictim::kService, QvVictim::kDataCentre};
// Those that run while the pass sends: the file list creator's moments lie
// in the scan before it.
constexpr QvVictim kPassVictims[] = {QvVictim::kEngine, QvVictim::kWorker, QvVictim::kService,
                                     QvVictim::kDataCentre};
constexpr char kEngineProgram[] = "qvuplink.exe";
constexpr char kWorkerPrefix[] = "qvupl64_thread";
constexpr char kScannerProgram[] = "qvscanner.exe";
constexpr char kServiceProgram[] = "qvwarden.exe";

const char* VictimName(QvVictim victim) {
    switch (victim) {
        case QvVictim::kFileListCreator:
            return "file list creator";
        case QvVictim::kEngine:
            return "engine";
        case QvVictim::kWorker:
            return "worker";
        case QvVictim::kService:
            return "service";
        case QvVictim::kDataCentre:
            return "data centre";
    }
    return "?";
}

// Waits in real time: the service and its children run in real time.
template <typename Test>
bool WaitFor(Test test, int seconds) {
    return QvWaitUntil(test, seconds, 50);
}

class QvCrashEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(dataCentre_.Start(DataCentreFolder(), {"--quiet"}, &error)) << error;
        port_ = dataCentre_.Port();
        ASSERT_TRUE(QvWriteInstallationForDataCentre(Sandbox(), dataCentre_, kInstall, kScanHguid));
        ASSERT_TRUE(QvE2eInstallPrograms(Sandbox(), kInstall,
                                         {{"qvwarden.exe", QV_WARDEN_PATH},
                                          {"qvscanner.exe", QV_SCANNER_PATH},
                                          {"qvuplink.exe", QV_UPLINK_PATH}},
                                         QV_UPLINK_PATH, kWorkers));
        // Drive E:, four upload workers, the upload speed not capped.
        ASSERT_TRUE(Sandbox().WriteFile(std::string(kScanData) + "qvinfo.xml",
                                        QvE2eSettingsBackingUpE(kScanGuidE, kWorkers)));
        onDisk_["E:\\readme.txt"] = "user file\n";  // the scanner sandbox's own
    }

    // The tree the first pass asked for finds: notes that compress,
    // pictures of noise that do not, an empty file and a copy.
    void MakeTree() {
        for (int i = 0; i < 40; ++i) {
            Put("notes\\note " + std::to_string(i) + ".txt", QvE2eText(i, 100 + (i * 997) % 20000));
        }
        for (int i = 0; i < 24; ++i) {
            Put("Fotos\\Ürlaub\\bild " + std::to_string(i) + ".raw",
                QvE2eNoise(i, 1000000 + (i * 7919) % 2000000));
        }
        Put("empty file", "");
        Put("copies\\bild 0 again.raw", QvE2eNoise(0, 1000000));
    }

    void TearDown() override {
        Warden("-stop_service");
        // Whatever was left running by a kill ends with the test.
        for (const int pid : SuitePids(false)) {
            kill(pid, SIGKILL);
        }
        dataCentre_.Stop();
        if (HasFailure() && std::getenv("QV_CRASH_KEEP") != nullptr) {
            std::error_code error;
            fs::copy(Sandbox().Root(), std::getenv("QV_CRASH_KEEP"), fs::copy_options::recursive,
                     error);
        }
    }

    QvSandbox& Sandbox() { return scanner_.Sandbox(); }
    std::string DataCentreFolder() { return Sandbox().Root() + "/dc"; }
    std::string Data(const std::string& relative) {
        return Sandbox().HostPath(std::string(kScanData) + relative);
    }
    void Put(const std::string& relative, const std::string& bytes) {
        ASSERT_TRUE(Sandbox().WriteFile(kDocuments + relative, bytes));
        onDisk_[kDocuments + relative] = bytes;
    }
    void Flag(const std::string& relative) {
        ASSERT_TRUE(Sandbox().WriteFile(std::string(kScanData) + relative, "1"));
    }

    qvhost::CapturedRun Warden(const std::string& option) {
        return qvhost::RunAndCapture(std::string("\"") + kInstall + "qvwarden.exe\" " + option,
                                     true, 60000);
    }
    std::string ServiceLog() {
        std::string all;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(Data("qvlogs/qvwarden"), error)) {
            all += QvE2eReadHostFile(entry.path().string());
        }
        return all;
    }

    // The processes of the installed programs running now, by their
    // program's name ("qvuplink.exe", "qvupl64_thread02.exe", ...).
    // The suite's processes by file name. A child that runs its parent's
    // own file is not one of them: under the sanitizers, a process that
    // ends checks for leaks from a clone of itself, and killing that clone
    // would leave its parent waiting for it for ever.
    std::multimap<std::string, int> SuiteProcesses() {
        const std::string install = Sandbox().HostPath(kInstall);
        std::multimap<std::string, int> running;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code error;
            const fs::path exe = fs::read_symlink(entry.path() / "exe", error);
            if (error || exe.string().rfind(install, 0) != 0)
                continue;
            const fs::path parentExe = fs::read_symlink(
                "/proc/" + std::to_string(ParentPid(entry.path())) + "/exe", error);
            if (!error && parentExe == exe)
                continue;
            running.emplace(exe.filename().string(), std::atoi(entry.path().filename().c_str()));
        }
        return running;
    }
    // The parent's pid from /proc/<pid>/stat ("pid (name) state ppid ..."),
    // 0 when the process is gone.
    static int ParentPid(const fs::path& process) {
        std::ifstream stat(process / "stat");
        std::string text;
        std::getline(stat, text);
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            return 0;
        std::istringstream fields(text.substr(close + 1));
        char state = 0;
        int parent = 0;
        fields >> state >> parent;
        return parent;
    }
    std::vector<int> SuitePids(bool withService) {
        std::vector<int> pids;
        for (const auto& [name, pid] : SuiteProcesses()) {
            if (withService || name != "qvwarden.exe") {
                pids.push_back(pid);
            }
        }
        return pids;
    }
    // Until no scan or pass runs (twice in a row, a moment apart).
    bool WaitUntilQuiet() {
        return WaitFor(
            [&] {
                if (!SuitePids(false).empty()) {
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                return SuitePids(false).empty();
            },
            240);
    }

    void StartService() {
        qvhost::CapturedRun run = Warden("-start_service");
        ASSERT_EQ(run.exitCode, 0) << run.output;
        ASSERT_TRUE(WaitFor([&] { return SuiteProcesses().count("qvwarden.exe") == 1; }, 20));
    }
    void StartDataCentre() {
        std::string error;
        ASSERT_TRUE(dataCentre_.Start(DataCentreFolder(),
                                      {"--quiet", "--port", std::to_string(port_)}, &error))
            << error;
        ASSERT_EQ(dataCentre_.Port(), port_);
    }

    // The pids of the victim's kind among the processes running.
    static std::vector<int> PidsOf(const std::multimap<std::string, int>& running,
                                   QvVictim victim) {
        std::vector<int> pids;
        for (const auto& [name, pid] : running) {
            if ((victim == QvVictim::kFileListCreator && name == kScannerProgram) ||
                (victim == QvVictim::kEngine && name == kEngineProgram) ||
                (victim == QvVictim::kWorker && name.rfind(kWorkerPrefix, 0) == 0) ||
                (victim == QvVictim::kService && name == kServiceProgram)) {
                pids.push_back(pid);
            }
        }
        return pids;
    }

    // The engines that run a backup pass ("-completesync"): the service
    // also starts the engine's program for short jobs of its own.
    static std::vector<int> PassEnginePids(const std::multimap<std::string, int>& running) {
        std::vector<int> pids;
        for (const int pid : PidsOf(running, QvVictim::kEngine)) {
            std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
            const std::string line((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
            if (line.find("-completesync") != std::string::npos) {
                pids.push_back(pid);
            }
        }
        return pids;
    }

    // The engine and its upload workers run only while a pass sends (a few
    // seconds; a worker a few tenths of one, for one upload), and the
    // service may start the pass by itself as soon as a scan ended (the
    // backup runs continuously): a thread of its own watches the processes
    // from the scan's request to the pass's end and kills the engine and
    // the workers asked for, each at a moment within its life: a worker as
    // soon as one is seen (it starts, reads its instruction) or, half the
    // time, a moment later (it uploads, writes its result); an engine within
    // its first two seconds. When the one seen ended first, the next one is
    // killed as soon as it is seen.
    class PassKiller {
    public:
        PassKiller(QvCrashEndToEndTest* test, std::vector<QvVictim> victims, uint64_t seed)
            : test_(test), random_(seed) {
            if (!victims.empty()) {
                thread_ = std::thread([this, victims] { Run(victims); });
            }
        }
        ~PassKiller() { Stop(); }
        // Ends the watch; gives what was killed, with the seconds into the
        // test of each kill.
        std::vector<std::pair<QvVictim, int64_t>> Stop() {
            stop_ = true;
            if (thread_.joinable()) {
                thread_.join();
            }
            return killed_;
        }

    private:
        std::vector<int> Running(QvVictim victim) {
            const auto running = test_->SuiteProcesses();
            return victim == QvVictim::kEngine ? PassEnginePids(running) : PidsOf(running, victim);
        }
        void Run(const std::vector<QvVictim>& victims) {
            for (const QvVictim victim : victims) {
                int64_t laterMillis = victim == QvVictim::kEngine
                                          ? static_cast<int64_t>(random_() % 2000)
                                      : random_() % 2 == 0 ? 0
                                                           : static_cast<int64_t>(random_() % 150);
                while (!stop_) {
                    if (Running(victim).empty()) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        continue;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(laterMillis));
                    const std::vector<int> pids = Running(victim);
                    if (!pids.empty()) {
                        kill(pids[random_() % pids.size()], SIGKILL);
                        killed_.emplace_back(victim, test_->Elapsed());
                        // The next kill waits for another one.
                        while (!stop_ && !Running(victim).empty()) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        }
                        break;
                    }
                    laterMillis = 0;
                }
            }
        }

        QvCrashEndToEndTest* test_;
        std::mt19937_64 random_;
        std::atomic<bool> stop_{false};
        std::vector<std::pair<QvVictim, int64_t>> killed_;  // the thread's own until it was joined
        std::thread thread_;
    };

    // Kills one process of the kind asked for among those that run during
    // the pass, or, when none runs (its engine ended), of another kind that
    // runs, chosen at random; gives what was killed, or nothing when nothing
    // of the suite ran.
    std::optional<QvVictim> KillOne(QvVictim wanted, std::mt19937_64& random) {
        std::vector<QvVictim> order(std::begin(kPassVictims), std::end(kPassVictims));
        std::shuffle(order.begin(), order.end(), random);
        order.insert(order.begin(), wanted);
        const auto running = SuiteProcesses();
        for (const QvVictim victim : order) {
            if (victim == QvVictim::kDataCentre && dataCentre_.Pid() > 0) {
                kill(dataCentre_.Pid(), SIGKILL);
                dataCentre_.Stop();  // reaps it
                StartDataCentre();
                return victim;
            }
            const std::vector<int> pids = PidsOf(running, victim);
            if (pids.empty()) {
                continue;
            }
            kill(pids[random() % pids.size()], SIGKILL);
            if (victim == QvVictim::kService) {
                WaitFor([&] { return SuiteProcesses().count(kServiceProgram) == 0; }, 10);
                StartService();
            }
            return victim;
        }
        return std::nullopt;
    }

    // A scan of the drives, as the control panel asks for one when the user
    // presses "Backup Now", with the file list creator killed up to `kills`
    // times while it scans (each time the scan is asked for again); waits
    // until a scan completed. *made: the kills made (a scan that ended
    // before its moment was not killed).
    void ScanKillingTheFileListCreator(int kills, std::mt19937_64& random, int* made) {
        *made = 0;
        const std::string running = Data("qvscanners/urgent_is_still_running_flag.txt");
        Flag("qvscanners/urgent_is_still_running_flag.txt");
        Flag("startqvscanner_urgent_now_flag.txt");
        for (int i = 0; i < kills; ++i) {
            // The scanner runs from the service's next look at the request
            // until it takes the flag away at the scan's end.
            ASSERT_TRUE(WaitFor(
                [&] {
                    return !PidsOf(SuiteProcesses(), QvVictim::kFileListCreator).empty() ||
                           !fs::exists(running);
                },
                120))
                << ServiceLog();
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 3000));
            const std::vector<int> pids = PidsOf(SuiteProcesses(), QvVictim::kFileListCreator);
            if (pids.empty() || !fs::exists(running)) {
                break;
            }
            kill(pids[random() % pids.size()], SIGKILL);
            ++*made;
            std::cout << "  " << Elapsed() << " s, killed the file list creator while it scanned"
                      << std::endl;
            ASSERT_TRUE(WaitFor(
                [&] { return PidsOf(SuiteProcesses(), QvVictim::kFileListCreator).empty(); }, 30));
            Flag("startqvscanner_urgent_now_flag.txt");
        }
        ASSERT_TRUE(WaitFor([&] { return !fs::exists(running); }, 120)) << ServiceLog();
    }
    void AskForBackup() {
        Flag("backup_now_flag.txt");
        WaitUntilBackupTaken();
    }
    void WaitUntilBackupTaken() {
        // The service takes it at its next look (a second request within
        // 22 s of the last only after a few checks that it stays).
        EXPECT_TRUE(WaitFor([&] { return !fs::exists(Data("backup_now_flag.txt")); }, 60))
            << ServiceLog();
    }

    // Whether the done files hold, for every file on disk, its content now
    // as the last version.
    bool EveryFileRecordedAsItIs() {
        QvFile::ForgetCachedFolders();
        std::vector<QvDoneRecord> records;
        if (!ReadDoneRecords(&records)) {
            return false;
        }
        std::map<std::string, std::string> last;
        for (const QvDoneRecord& record : records) {
            if ((record.instruction == '+' || record.instruction == '=') &&
                record.chunkType == '0') {
                last[record.fileName] = record.sha1;
            }
        }
        return std::all_of(onDisk_.begin(), onDisk_.end(), [&](const auto& file) {
            const auto found = last.find(file.first);
            return found != last.end() && found->second == QvE2eSha1(file.second);
        });
    }

    // Lets the pass run to its end, asking again for a backup as long as
    // a pass ends without every file recorded (an engine killed, a pass
    // ended by the data centre's absence).
    bool CompletePass() {
        for (int round = 0; round < 12; ++round) {
            if (!WaitUntilQuiet()) {
                return false;
            }
            if (EveryFileRecordedAsItIs()) {
                return true;
            }
            ++restarts_;
            std::cout << "  " << Elapsed() << " s, Backup Now again" << std::endl;
            AskForBackup();
        }
        return false;
    }

    void CheckRecordsAgainstStoreAndRestore() {
        QvFile::ForgetCachedFolders();
        std::vector<QvDoneRecord> records;
        ASSERT_TRUE(ReadDoneRecords(&records));
        std::vector<QvStoredVersion> stored;
        std::string error;
        ASSERT_TRUE(ReadStoredVersions(dataCentre_.Storage(), &stored, &error)) << error;
        for (const std::string& fault : FindRecordFaults(records, stored)) {
            ADD_FAILURE() << fault;
        }
        // The data centre builds a restore from the done files the engine
        // pushed; a pass ends by pushing what an earlier push did not get
        // through (the data centre was killed under it): one more pass, with
        // nothing to send, pushes what the last one recorded.
        AskForBackup();
        ASSERT_TRUE(WaitUntilQuiet());
        const auto restored = QvE2eRestoreFromDataCentre(Sandbox(), dataCentre_, kScanHguid);
        for (const std::string& difference : DifferingFiles(onDisk_, restored)) {
            ADD_FAILURE() << "restored: " << difference;
        }
    }

    // What a pass after the first finds: new files, changed ones, and one
    // changed back to content stored before.
    void ChangeTree(int pass) {
        for (int i = 0; i < 8; ++i) {
            Put("Fotos\\Ürlaub\\bild " + std::to_string((pass * 5 + i) % 24) + ".raw",
                QvE2eNoise(1000 * pass + i, 1500000 + i * 200000));
            Put("pass " + std::to_string(pass) + "\\new " + std::to_string(i) + ".txt",
                QvE2eText(1000 * pass + i, 3000 + i * 500));
        }
        Put("notes\\note 1.txt",
            QvE2eText(1, 100 + 997 % 20000) + "changed in pass " + std::to_string(pass));
    }

    // Seconds since the test began.
    int64_t Elapsed() const {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                begun_)
            .count();
    }

    const std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
    QvScannerSandbox scanner_;
    QvLocalDcProcess dataCentre_;
    int port_ = 0;
    int restarts_ = 0;
    std::map<std::string, std::string> onDisk_;  // Windows path -> bytes
};

TEST_F(QvCrashEndToEndTest, EveryCompletedPassRecordsWhatWasStoredThroughKills) {
    const uint64_t kills = QvNumberFromEnvironment("QV_CRASH_KILLS", kKillsByDefault);
    const uint64_t seed = QvNumberFromEnvironment("QV_CRASH_SEED", std::random_device()());
    std::cout << "crash test: " << kills << " kills, seed " << seed << " (QV_CRASH_KILLS=" << kills
              << " QV_CRASH_SEED=" << seed << " to repeat)" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937_64 random(seed);

    ASSERT_EQ(Warden("-make_into_service").exitCode, 0);
    StartService();
    // The new installation's first scan, and the pass the service starts by
    // itself, run undisturbed: the kills begin with the passes asked for.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Data("qvreports/qvwarden_heartbeat.txt")); }, 20));
    ASSERT_TRUE(
        WaitFor([&] { return ServiceLog().find(kContinuousStart) != std::string::npos; }, 60))
        << ServiceLog();
    ASSERT_TRUE(WaitUntilQuiet());

    std::cout << "  " << Elapsed() << " s, the first pass ended" << std::endl;
    std::map<QvVictim, int> killed;
    uint64_t done = 0;
    int pass = 1;
    for (; done < kills; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        if (pass == 1) {
            MakeTree();
        } else {
            ChangeTree(pass);
        }
        const uint64_t inThisPass =
            std::min<uint64_t>(kills - done, 1 + random() % kMostKillsInOnePass);
        std::vector<QvVictim> wanted;
        for (uint64_t i = 0; i < inThisPass; ++i) {
            wanted.push_back(kVictims[random() % std::size(kVictims)]);
        }
        // The engine's and the workers' kills are watched for from the scan
        // on; the file list creator's fall in the scan; those that found the
        // scan ended fall on the pass.
        std::vector<QvVictim> watched;
        std::copy_if(wanted.begin(), wanted.end(), std::back_inserter(watched), [](QvVictim want) {
            return want == QvVictim::kEngine || want == QvVictim::kWorker;
        });
        PassKiller passKiller(this, watched, random());
        int scannerKills =
            static_cast<int>(std::count(wanted.begin(), wanted.end(), QvVictim::kFileListCreator));
        int made = 0;
        ScanKillingTheFileListCreator(scannerKills, random, &made);
        ASSERT_FALSE(HasFatalFailure());
        killed[QvVictim::kFileListCreator] += made;
        done += made;
        scannerKills -= made;
        std::vector<QvVictim> inPass;
        for (const QvVictim want : wanted) {
            if (want == QvVictim::kService || want == QvVictim::kDataCentre) {
                inPass.push_back(want);
            } else if (want == QvVictim::kFileListCreator && scannerKills > 0) {
                --scannerKills;
                constexpr QvVictim kAtAMoment[] = {QvVictim::kEngine, QvVictim::kService,
                                                   QvVictim::kDataCentre};
                inPass.push_back(kAtAMoment[random() % std::size(kAtAMoment)]);
            }
        }
        // A moment within the pass, counted from the request (passes of
        // this tree take a few seconds).
        Flag("backup_now_flag.txt");
        for (const QvVictim want : inPass) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100 + random() % 4000));
            const std::optional<QvVictim> victim = KillOne(want, random);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(victim.has_value());
            ++killed[*victim];
            ++done;
            std::cout << "  " << Elapsed() << " s, pass " << pass << ": killed the "
                      << VictimName(*victim)
                      << (*victim == want ? "" : std::string(" (no ") + VictimName(want) + " ran)")
                      << std::endl;
            // The engine runs on after its service or data centre went; a
            // killed engine, or one that ended for want of its workers, is
            // asked for again (unless the request still waits).
            if (SuiteProcesses().count(kEngineProgram) == 0 &&
                !fs::exists(Data("backup_now_flag.txt"))) {
                ++restarts_;
                AskForBackup();
            }
        }
        WaitUntilBackupTaken();
        ASSERT_TRUE(CompletePass()) << ServiceLog();
        for (const auto& [victim, at] : passKiller.Stop()) {
            ++killed[victim];
            ++done;
            std::cout << "  " << at << " s, pass " << pass << ": killed the " << VictimName(victim)
                      << std::endl;
        }
        std::cout << "  " << Elapsed() << " s, pass " << pass << " completed" << std::endl;
        CheckRecordsAgainstStoreAndRestore();
        ASSERT_FALSE(HasFailure()) << "after pass " << pass << ", seed " << seed;
    }
    std::cout << "crash test: " << done << " kills (";
    for (const QvVictim victim : kVictims) {
        std::cout << (victim == kVictims[0] ? "" : ", ") << VictimName(victim) << " "
                  << killed[victim];
    }
    std::cout << "), " << pass - 1 << " passes, " << restarts_ << " asked for again, seed " << seed
              << std::endl;
}

}  // namespace
