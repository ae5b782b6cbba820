// Backup-state inheritance end to end: this computer backs up a tree as host
// A (the file list creator's pass and the engine's "-completesync"), then
// becomes a new computer, host B, that holds the same files but no backup
// state of its own. B inherits A's state through the engine's two jobs as
// real processes, as the background service starts them (the first one
// killed during its download and started again); B's next pass then sends
// nothing for the files A sent, and a file changed afterwards is sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "localdc_process.h"
#include "localdc_testclient.h"
#include "qvbackupreport.h"
#include "qvdeployment.h"
#include "qve2e_installation.h"
#include "qvprocess.h"
#include "qvscanner_test_support.h"
#include "qvtestpaths.h"
#include "qvwaituntil.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

namespace fs = std::filesystem;

constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kDocuments[] = "E:\\Documents\\";
constexpr char kEmail[] = "ann@example.com";
constexpr char kPassword[] = "moving day";
constexpr char kIbsCode[] = "ibs_0f1e2d3c4b5a69788796a5b4";
constexpr int kWorkers = 2;

// "YYYY/MM/DD" of a GMT moment.
std::string DateOf(int64_t gmtMillis) {
    const time_t seconds = static_cast<time_t>(gmtMillis / 1000);
    struct tm parts {};
    gmtime_r(&seconds, &parts);
    char text[40];
    snprintf(text, sizeof(text), "%04d/%02d/%02d", parts.tm_year + 1900, parts.tm_mon + 1,
             parts.tm_mday);
    return text;
}

int64_t NowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class QvInheritEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        scanner_.Sandbox().Clock().SetGmtMilliseconds(NowMillis());
        std::string error;
        ASSERT_TRUE(dataCentre_.Start(Sandbox().Root() + "/dc", {"--quiet"}, &error)) << error;
        control_ = std::make_unique<QvLocalDcTestClient>(
            dataCentre_.CaFile(), std::vector<std::string>{dataCentre_.ConnectToLine()});
        hostAMadeAt_ = NowMillis() - 86400000LL * 30;
        hostA_ = QvE2eHguidMadeAt(hostAMadeAt_);
        hostBMadeAt_ = NowMillis();
        hostB_ = QvE2eHguidMadeAt(hostBMadeAt_);
        ASSERT_TRUE(
            QvWriteInstallationForDataCentre(Sandbox(), dataCentre_, kInstall, hostA_.c_str()));
        // Drive E: belongs to host A.
        ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kScanGuidE,
                                                                   hostA_.c_str(), nullptr));
        ASSERT_TRUE(
            Sandbox().InstallProgram(std::string(kInstall) + "qvuplink.exe", QV_UPLINK_PATH));
        for (int i = 0; i < kWorkers; ++i) {
            ASSERT_TRUE(Sandbox().InstallProgram(
                std::string(kInstall) + "x64\\qvupl64_thread0" + std::to_string(i) + ".exe",
                QV_UPLINK_PATH));
        }
        scanner_.WriteSettings({{'E', kScanGuidE}}, "");
        Control("accounts", std::string("{\"email\": \"") + kEmail + "\", \"password\": \"" +
                                kPassword + "\", \"hosts\": [{\"hguid\": \"" + hostA_ +
                                "\", \"nickname\": \"annes old laptop\"}, {\"hguid\": \"" + hostB_ +
                                "\", \"nickname\": \"newdesk\"}]}");
        for (int i = 0; i < 12; ++i)
            Put("notes\\note " + std::to_string(i) + ".txt", "note " + std::to_string(i) + "\n");
        Put("Fotos\\Ürlaub été\\bild.raw", std::string(70000, 'p'));
        Put("copies\\note 1 again.txt", "note 1\n");
    }
    void TearDown() override {
        control_.reset();
        EXPECT_TRUE(dataCentre_.Stop()) << "qvlocaldc did not stop cleanly";
    }

    QvSandbox& Sandbox() { return scanner_.Sandbox(); }
    void Put(const std::string& relative, const std::string& bytes) {
        ASSERT_TRUE(Sandbox().WriteFile(kDocuments + relative, bytes));
    }
    void Control(const std::string& path, const std::string& body) {
        const QvLocalDcTestClient::Reply reply = control_->Send(
            "POST", std::string("https://ca100.") + kQvDevelopmentDomain + "/localdc/" + path,
            body);
        ASSERT_EQ(reply.status, 200) << path << ": " << reply.body;
    }
    // The data centre's status (GET /localdc/status) names the requests of
    // the endpoint its hold switch keeps now.
    bool AnyHeld(const std::string& endpoint) {
        const QvLocalDcTestClient::Reply reply = control_->Send(
            "GET", std::string("https://ca100.") + kQvDevelopmentDomain + "/localdc/status", "");
        return reply.status == 200 && reply.body.find("\"" + endpoint + "\": ") != std::string::npos;
    }
    // The held requests go on.
    void Release() {
        control_->Send("POST", std::string("https://ca100.") + kQvDevelopmentDomain + "/localdc/release", "");
    }

    qvhost::CapturedRun Engine(const std::string& arguments, long long limitMs = 120000) {
        return qvhost::RunAndCapture(std::string("\"") + kInstall + "qvuplink.exe\" " + arguments,
                                     true, limitMs);
    }
    void BackupPass() {
        ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
        const qvhost::CapturedRun run = Engine("-completesync");
        ASSERT_TRUE(run.started);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0) << run.output;
    }
    std::vector<QvDoneRecord> Records() {
        QvFile::ForgetCachedFolders();
        std::vector<QvDoneRecord> records;
        EXPECT_TRUE(ReadDoneRecords(&records));
        return records;
    }
    std::string Progress() {
        return Sandbox().ReadFile(std::string(kData) + "qvinherit\\qv_ibs_progress.xml");
    }
    std::string FetchArguments() {
        return "-inherit_backup_state_fetch_ibs_and_prep_hex " + QvE2eHex(kEmail) + " " +
               QvE2eHex(kPassword) + " none " + hostA_ + " " + kIbsCode;
    }
    bool AnyClumpComplete() {
        std::error_code ec;
        for (const auto& entry :
             fs::directory_iterator(Sandbox().HostPath(std::string(kData) + "qvinherit"), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("downld_", 0) == 0 && name.size() > 8 &&
                name.compare(name.size() - 4, 4, ".ibs") == 0)
                return true;
        }
        return false;
    }

    // Host A backs up and pushes its done files as the daily push leaves
    // them in the data centre; what A sent.
    std::vector<QvDoneRecord> BackUpAsHostA() {
        BackupPass();
        const qvhost::CapturedRun pushed = Engine("-push_backup_state_extras");
        EXPECT_EQ(pushed.exitCode, 0) << pushed.output;
        for (const auto& entry : fs::directory_iterator(
                 Sandbox().HostPath(std::string(kData) + "qvbackup\\qvdatacenter"))) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("qv_done_", 0) != 0 || name.size() != 22)
                continue;
            const qvhost::CapturedRun push = Engine("-pushqvdone " + name);
            EXPECT_EQ(push.exitCode, 0) << push.output;
        }
        EXPECT_FALSE(fs::is_empty(fs::path(dataCentre_.Storage()) / "ca" / hostA_ / "qvdone"));
        return Records();
    }

    // Neither the password nor the account's login in hex in any file of the
    // data folder; no transfer code in its logs.
    void ExpectNoSecretsLeft(const std::string& ibsCode) {
        for (const auto& entry : fs::recursive_directory_iterator(Sandbox().HostPath(kData))) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            for (const std::string& secret : {std::string(kPassword), QvE2eHex(kPassword), QvE2eHex(kEmail)})
                EXPECT_EQ(text.str().find(secret), std::string::npos) << entry.path();
            if (entry.path().string().find("qvlogs") != std::string::npos) {
                EXPECT_EQ(text.str().find(ibsCode), std::string::npos) << entry.path();
            }
        }
    }

    // The transfer driver's lines of the logs, to show why a transfer failed.
    std::string DriverLog() {
        std::string lines;
        for (const auto& entry :
             fs::recursive_directory_iterator(Sandbox().HostPath(std::string(kData) + "qvlogs"))) {
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                if (line.find("InheritBackupStateFromHguidWithProgressCallbacks") !=
                    std::string::npos)
                    lines += line + "\n";
            }
        }
        return lines;
    }

    // This computer, now host B: the same files, none of A's backup state.
    void BecomeNewComputer() {
        const std::string data = Sandbox().HostPath(kData);
        for (const char* relative : {"qvbackup", "qvreports", "qvscanners"}) {
            std::error_code ec;
            fs::remove_all(fs::path(data) / relative, ec);
        }
        ASSERT_TRUE(Sandbox().WriteFile(std::string(kInstall) + "qvinstall.xml",
                                        "<contents hguid=\"" + hostB_ +
                                            "\" cluster_num=\"100\" qvcaurl=\"https://ca100." +
                                            kQvDevelopmentDomain + "/\" />\n"));
        ASSERT_TRUE(Sandbox().WriteFile(
            std::string(kData) + "qvvol_system_volume\\qvvol_id.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvvolume "
            "vguid=\"v000405071992b590220261f0b1d\" associated_hguid=\"" +
                hostB_ + "\" />\n</contents>\n"));
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(
            (std::string(kData) + "qvbackup\\qvdatacenter").c_str()));
    }

    QvScannerSandbox scanner_;
    QvLocalDcProcess dataCentre_;
    std::unique_ptr<QvLocalDcTestClient> control_;
    int64_t hostAMadeAt_ = 0;
    int64_t hostBMadeAt_ = 0;
    std::string hostA_;
    std::string hostB_;
};

TEST_F(QvInheritEndToEndTest, ANewComputerTakesOverTheBackupAndSendsOnlyWhatChanged) {
    ASSERT_FALSE(BackUpAsHostA().empty());

    BecomeNewComputer();
    // Every entry of the package (done files, key, extras: three at least)
    // in a clump of its own; the data centre holds each piece's request
    // until the test lets it go, one at a time until a clump is complete:
    // the first run is killed then, while a request of a later clump is
    // held, however fast or slowly the machine runs it.
    const std::string pieces = "api/inherit_backup_state_download_request";
    Control("inherit", "clump_bytes=1");
    Control("faults", pieces + ":hold=120000");
    int killed = 0;
    ASSERT_EQ(qvhost::StartDetachedWatched(std::string(kInstall) + "qvuplink.exe", FetchArguments(),
                                           &killed),
              0);
    const bool clumpComplete = QvWaitUntil(
        [&] {
            if (AnyClumpComplete())
                return true;
            if (AnyHeld(pieces))
                Release();
            return false;
        },
        60, 50);
    const bool laterPieceHeld = QvWaitUntil([&] { return AnyHeld(pieces); }, 30, 50);
    EXPECT_TRUE(qvhost::EndWatchedChild(killed));
    control_->Send("DELETE",
                   std::string("https://ca100.") + kQvDevelopmentDomain + "/localdc/faults", "");
    Release();
    ASSERT_TRUE(clumpComplete);
    ASSERT_TRUE(laterPieceHeld) << "the first run was not held in a later clump";
    EXPECT_NE(Progress().find("tbs_downloading"), std::string::npos) << Progress();

    // The rerun resumes; the swap-in job runs once its flag is raised, as
    // the background service would start it.
    qvhost::CapturedRun fetch;
    std::thread fetcher([&] { fetch = Engine(FetchArguments(), 300000); });
    const std::string flag = std::string(kData) + "startqvuplink_ibs_swap_and_commit_flag.txt";
    QvWaitUntil(
        [&] { return QvFile::FileExists(flag.c_str()) || Progress().find("tbs_done_failure") != std::string::npos; },
        120, 50);
    ASSERT_TRUE(QvFile::FileExists(flag.c_str())) << Progress();
    QvBestEffort(QvFile::ForceDeleteFile(flag.c_str()), "test clean-up");
    const qvhost::CapturedRun swap = Engine("-inherit_backup_state_swap_and_commit");
    fetcher.join();
    EXPECT_EQ(swap.exitCode, 0) << swap.output;
    EXPECT_EQ(fetch.exitCode, 0) << fetch.output;
    EXPECT_NE(Progress().find("inherit_stage=\"tbs_after_files_swap\""), std::string::npos)
        << Progress();
    EXPECT_NE(Sandbox().ReadFile(std::string(kInstall) + "qvinstall.xml").find(hostA_),
              std::string::npos);

    // B's next pass: nothing new for the files A sent.
    const size_t before = Records().size();
    BackupPass();
    std::vector<QvDoneRecord> after = Records();
    std::set<std::string> sent;
    for (size_t i = before; i < after.size(); ++i) {
        if (after[i].instruction == '+' || after[i].instruction == '=')
            sent.insert(after[i].fileName);
    }
    EXPECT_TRUE(sent.empty()) << *sent.begin();

    // A changed file is sent.
    Put("notes\\note 3.txt", "note 3, changed on the new computer\n");
    const size_t beforeChange = Records().size();
    BackupPass();
    after = Records();
    sent.clear();
    for (size_t i = beforeChange; i < after.size(); ++i) {
        if (after[i].instruction == '+' || after[i].instruction == '=')
            sent.insert(after[i].fileName);
    }
    EXPECT_EQ(sent, (std::set<std::string>{std::string(kDocuments) + "notes\\note 3.txt"}));

    ExpectNoSecretsLeft(kIbsCode);
}

// A person at the new computer's console: the list of computers the
// account offers, then the whole transfer with a progress line per step.
// The background service's part is played here as the service plays it:
// its request flags start the engine's two jobs and the urgent scan; the
// control panel's quit flag is taken as the panel takes it, and the panel
// is then started again.
TEST_F(QvInheritEndToEndTest, TheConsoleTransferListsTheComputersAndTakesOneOver) {
    ASSERT_FALSE(BackUpAsHostA().empty());
    BecomeNewComputer();
    ASSERT_TRUE(Sandbox().InstallProgram(std::string(kInstall) + "qvpanel.exe",
                                         QV_FAKE_SUITE_PROGRAM_PATH));

    const qvhost::CapturedRun refused =
        Engine(std::string("-transfer_backup_state_info ") + kEmail + " wrong none");
    EXPECT_EQ(refused.exitCode, 0);
    EXPECT_NE(refused.output.find("FAILED:wrong_username_or_password\n"), std::string::npos)
        << refused.output;
    const qvhost::CapturedRun info = Engine(std::string("-transfer_backup_state_info ") + kEmail +
                                            " \"" + kPassword + "\" none");
    EXPECT_EQ(info.exitCode, 0);
    const std::string list =
        "\nMy hguid (host unique id) is currently: " + hostB_ +
        "\n\nThe Quorvane datacenter offers these choices to transfer backup state from:\n"
        "      hguid: " +
        hostA_ + " installed " + DateOf(hostAMadeAt_) +
        ", name=annes old l...\n (me) hguid: " + hostB_ + " installed " + DateOf(hostBMadeAt_) +
        ", name=newdesk\n\n";
    EXPECT_NE(info.output.find(list), std::string::npos) << info.output;

    const std::string data = kData;
    auto take = [&](const char* relative) {
        const std::string path = data + relative;
        return QvFile::FileExists(path.c_str()) && QvFile::ForceDeleteFile(path.c_str());
    };
    std::atomic<bool> transferEnded{false};
    std::mutex jobsMutex;
    std::vector<qvhost::CapturedRun> jobRuns;
    std::vector<std::thread> jobs;
    int scans = 0;
    int panelQuits = 0;
    auto startJob = [&](const char* option) {
        jobs.emplace_back([&, option] {
            const qvhost::CapturedRun run = Engine(option, 300000);
            std::lock_guard<std::mutex> lock(jobsMutex);
            jobRuns.push_back(run);
        });
    };
    std::thread service([&] {
        while (!transferEnded) {
            if (take("startqvuplink_fetch_ibs_and_prep_flag.txt"))
                startJob("-inherit_backup_state_fetch_ibs_and_prep_hex");
            if (take("startqvuplink_ibs_swap_and_commit_flag.txt"))
                startJob("-inherit_backup_state_swap_and_commit");
            if (take("startqvscanner_urgent_now_flag.txt")) {
                ++scans;
                scanner_.Run({"-urgent_refresh_all"});
            }
            if (take("flag_quit_qvpanel.txt"))
                ++panelQuits;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const qvhost::CapturedRun transfer =
        Engine(std::string("-transfer_backup_state_from_hguid ") + kEmail + " \"" + kPassword +
                   "\" none " + hostA_,
               600000);
    transferEnded = true;
    service.join();
    for (std::thread& job : jobs)
        job.join();

    EXPECT_EQ(transfer.exitCode, 0);
    // The stages the transfer itself goes through (the engine's own ones
    // may pass between two looks at the progress file).
    for (const char* line : {"STARTING Transfer Backup State...\n", " Stage: tbs_drive_scan\n",
                             " Stage: tbs_done_success\n - 100.0 percent complete - success!\n",
                             " - restarting GUI...\nDone!\n"}) {
        EXPECT_NE(transfer.output.find(line), std::string::npos) << line << transfer.output;
    }
    EXPECT_NE(transfer.output.find("SUCCESS: This computer now is hguid: " + hostA_ + "\n"),
              std::string::npos)
        << transfer.output << DriverLog();
    ASSERT_EQ(jobRuns.size(), 2u);
    for (const qvhost::CapturedRun& run : jobRuns)
        EXPECT_EQ(run.exitCode, 0) << run.output;
    // The file lists were gone, so the volumes were scanned once; the panel
    // quit and was started again.
    EXPECT_EQ(scans, 1);
    EXPECT_EQ(panelQuits, 1);
    // The started program appends its line after it made the file: wait for
    // the line, not for the file.
    std::string startedText;
    QvWaitUntil(
        [&] {
            std::ifstream started(Sandbox().Root() + "/started.txt");
            std::stringstream text;
            text << started.rdbuf();
            startedText = text.str();
            return startedText.find("qvpanel.exe") != std::string::npos;
        },
        60, 50);
    EXPECT_NE(startedText.find("qvpanel.exe"), std::string::npos) << startedText;
    EXPECT_NE(Progress().find("inherit_stage=\"tbs_done_success\""), std::string::npos)
        << Progress();
    EXPECT_NE(Sandbox().ReadFile(std::string(kInstall) + "qvinstall.xml").find(hostA_),
              std::string::npos);
    EXPECT_FALSE(QvFile::FileExists((data + "qvreports\\fresh_extra_init.xml").c_str()));
    const std::string ibsCode = Sandbox().ReadFile(data + "qvreports\\ibs_code.txt");
    ASSERT_EQ(ibsCode.size(), 28u);
    ExpectNoSecretsLeft(ibsCode);
}

}  // namespace
