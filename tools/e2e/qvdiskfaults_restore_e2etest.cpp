// The restores on a disk that refuses: a tree backed up once, fault-free, by
// the real file list creator and engine to the local data centre (files of
// equal content, an empty file, a name beyond ASCII, a few of several MB);
// then in each case one of the two ways a user gets files back meets failing
// file-system calls, injected by strace (qvdiskfault.h):
//   - "restore": the restore client, driven through its pages as a user
//     drives it (qvrecoverclick), restores E:\Documents to a new folder;
//   - "zip download": the restore downloader fetches the archive the data
//     centre prepared, through its worker copies (qvfetchdriver).
// The same run follows without a fault, into the same folder, so that what
// the faulted run left is taken up again. After them:
//   - a faulted run that answered success left its output whole: the
//     restored files equal the backed-up tree, the archive equals the data
//     centre's byte for byte; no file of the destination is cut;
//   - after the fault-free run the output is whole and equal;
//   - a restore client that could not start said so (exit code 1);
//   - the backup's own state (done files, file ids, settings, rules,
//     identity, install files) is as it was;
//   - no process was killed by a signal, no sanitizer reported, no run went
//     past its bound, and no temporary file is left after the fault-free run.
//
// QV_DISK_FAULTS_CASES sets the number of cases (the CI slice by default),
// QV_DISK_FAULTS_SEED the seed; both are printed with each case, so one is
// repeated with
//   QV_DISK_FAULTS_SEED=1234 QV_DISK_FAULTS_ONLY=7 qve2e_tests --gtest_filter='QvDiskFaultsRestore*'
// QV_DISK_FAULT gives the fault itself ("write:ENOSPC:40") with
// QV_DISK_FAULT_STEP ("restore" or "zip download") for the run that meets
// it; a fault for another campaign's step skips this test.
// QV_DISK_FAULTS_KEEP=FOLDER copies the sandbox there when the test fails;
// QV_DISK_FAULTS_KEEP_GOING=1 runs every case and lists the failed ones;
// QV_DISK_FAULTS_SHOW=1 prints what each faulted run wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "localdc_process.h"
#include "localdc_testclient.h"
#include "qvdeployment.h"
#include "qvdiskfault.h"
#include "qvdiskfaults_support.h"
#include "qvdiskkill.h"
#include "qve2e_files.h"
#include "qve2e_installation.h"
#include "qvhttp.h"
#include "qvknownfolders.h"
#include "qvscanner_test_support.h"
#include "qvtestpaths.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

// A case whose run went another way than its traced one and never made the
// call its fault aims at is made again this many times more before it counts
// as not met.
constexpr int kTriesAgain = 2;

namespace fs = std::filesystem;

constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
constexpr char kDocuments[] = "E:\\Documents\\";
constexpr char kEmail[] = "ann@example.com";
constexpr char kPassword[] = "S3cretPass-restore";
constexpr char kArchiveName[] = "all.zip";
constexpr char kFetcher[] = "C:\\Program Files\\Quorvane\\qvfetcher.exe";
constexpr int kWorkers = 2;
constexpr int kFetchWorkers = 2;
// The CI slice: the same cases every run (its seed is fixed;
// QV_DISK_FAULTS_SEED draws other cases).
constexpr uint64_t kCasesByDefault = 2;
constexpr uint64_t kSeedByDefault = 9227;
constexpr uint64_t kKillSeedByDefault = 4409;
// The restore client's own bound (it then says so and ends), and the
// injector's, past which a run counts as hung.
constexpr int kRestoreSeconds = 150;
constexpr long long kRunLimitMs = 240000;

struct QvRestoreStep {
    const char* name;
    int weight;
};

const std::vector<QvRestoreStep>& Steps() {
    static const std::vector<QvRestoreStep> steps = {{"restore", 1}, {"zip download", 1}};
    return steps;
}

const QvRestoreStep* FindStep(const std::string& name) {
    for (const QvRestoreStep& step : Steps()) {
        if (name == step.name) return &step;
    }
    return nullptr;
}

class QvDiskFaultsRestoreEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(dataCentre_.Start(Sandbox().Root() + "/dc", {"--quiet"}, &error)) << error;
        ASSERT_TRUE(QvWriteInstallationForDataCentre(Sandbox(), dataCentre_, kInstall, kScanHguid));
        ASSERT_TRUE(QvE2eInstallPrograms(
            Sandbox(), kInstall,
            {{"qvscanner.exe", QV_SCANNER_PATH}, {"qvuplink.exe", QV_UPLINK_PATH}, {"qvfetcher.exe", QV_FETCHER_PATH}},
            QV_UPLINK_PATH, kWorkers));
        ASSERT_TRUE(
            Sandbox().WriteFile(std::string(kScanData) + "qvinfo.xml", QvE2eSettingsBackingUpE(kScanGuidE, kWorkers)));
        // The account that holds this computer, which signs in by password.
        QvLocalDcTestClient control(dataCentre_.CaFile(), {dataCentre_.ConnectToLine()});
        const QvLocalDcTestClient::Reply account =
            control.Send("POST", Base() + "accounts",
                         std::string("{\"email\": \"") + kEmail + "\", \"password\": \"" + kPassword +
                             "\", \"hosts\": [{\"hguid\": \"" + kScanHguid +
                             "\", \"nickname\": \"ANN-PC\", \"platform\": \"windows\"}]}");
        ASSERT_EQ(account.status, 200) << account.body;
        fs::create_directories(Sandbox().Root() + "/campaign");
    }

    void TearDown() override {
        dataCentre_.Stop();
        const std::string keep = QvTextFromEnvironment("QV_DISK_FAULTS_KEEP");
        if (HasFailure() && !keep.empty()) {
            // Whatever can be copied is: one entry that cannot (a socket of
            // the host layer) does not end the copy.
            std::error_code error;
            for (auto entry = fs::recursive_directory_iterator(Sandbox().Root(), error);
                 !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
                std::error_code ignored;
                const fs::path to = fs::path(keep) / fs::relative(entry->path(), Sandbox().Root(), ignored);
                if (entry->is_directory(ignored)) {
                    fs::create_directories(to, ignored);
                } else if (entry->is_regular_file(ignored)) {
                    fs::create_directories(to.parent_path(), ignored);
                    fs::copy_file(entry->path(), to, fs::copy_options::overwrite_existing, ignored);
                }
            }
        }
    }

    QvSandbox& Sandbox() { return scanner_.Sandbox(); }
    std::string Campaign(const std::string& name) { return Sandbox().Root() + "/campaign/" + name; }
    static std::string Base() { return std::string("https://ca100.") + kQvDevelopmentDomain + "/localdc/"; }
    static std::string CaUrl() { return std::string("https://ca100.") + kQvDevelopmentDomain + "/"; }
    static std::string Hex(const std::string& text) {
        QvString hex;
        QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
        return hex.GetCStr();
    }

    // A path of the sandbox as a fault's path part names it: relative to the
    // host root, '\' between names (it need not exist yet).
    std::string PathPart(const std::string& windowsPath) {
        std::string relative = fs::path(Sandbox().HostPath(windowsPath)).lexically_relative(Sandbox().Root()).string();
        std::replace(relative.begin(), relative.end(), '/', '\\');
        return relative;
    }

    void Put(const std::string& relative, const std::string& bytes) {
        ASSERT_TRUE(Sandbox().WriteFile(kDocuments + relative, bytes));
        tree_[relative] = bytes;
    }

    // Notes that compress, pictures of noise that do not, files of equal
    // content, an empty file, names beyond ASCII, a few films of several MB
    // (the archive of the tree is more than one block of its download).
    void MakeTree() {
        for (int i = 0; i < 12; ++i) {
            Put("notes\\note " + std::to_string(i) + ".txt", QvE2eText(i, 100 + (i * 997) % 20000));
        }
        for (int i = 0; i < 4; ++i) {
            Put("Fotos\\Ürlaub été\\bild " + std::to_string(i) + ".raw", QvE2eNoise(i, 60000 + (i * 7919) % 200000));
        }
        Put("empty file", "");
        Put("copies\\bild 0 again.raw", QvE2eNoise(0, 60000));
        Put("copies\\note 1 copy.txt", QvE2eText(1, 100 + 997 % 20000));
        Put("Résumé 2024.txt", "Résumé of the year\n");
        for (int i = 0; i < 3; ++i) {
            Put("films\\film " + std::to_string(i) + ".raw", QvE2eNoise(100 + i, 2500000 + i * 1500000));
        }
    }

    void CheckRunEnded(const QvDiskFaultRun& run, const std::string& what) {
        faultRuns_.CheckEnded(run, what, kRunLimitMs);
    }

    // The tree's backup: a scan and a pass with no fault, both ending well.
    void BackUp() {
        for (const auto& [name, program, argument] : std::vector<std::tuple<std::string, std::string, std::string>>{
                 {"scan", "qvscanner.exe", "-urgent_refresh_all"}, {"pass", "qvuplink.exe", "-completesync"}}) {
            const QvDiskFaultRun run =
                QvRunWithDiskFault(Sandbox().HostPath(kInstall + program), {argument}, nullptr, Sandbox().Root(),
                                   Campaign("backup " + name + ".strace"), faultRuns_.SanitizerLog(), kRunLimitMs);
            CheckRunEnded(run, "the backup's " + name);
            EXPECT_EQ(run.exitCode, 0) << "the backup's " << name << ":\n" << QvTailOf(run.output);
        }
    }

    // The archive of the backed-up tree, prepared at the data centre as the
    // user asks for it; the account's sign-in and its restore list, which
    // the downloader is given.
    void PrepareArchive() {
        QvLocalDcTestClient control(dataCentre_.CaFile(), {dataCentre_.ConnectToLine()});
        const QvLocalDcTestClient::Reply prepared =
            control.Send("POST", Base() + "restores",
                         std::string("{\"email\": \"") + kEmail + "\", \"hguid\": \"" + kScanHguid +
                             "\", \"display_filename\": \"" + kArchiveName + "\"}");
        const size_t at = prepared.body.find("\"rid\": \"");
        ASSERT_TRUE(prepared.status == 200 && at != std::string::npos) << prepared.status << " " << prepared.body;
        const std::string rid = prepared.body.substr(at + 8, prepared.body.find('"', at + 8) - at - 8);
        archive_ = QvE2eReadHostFile(dataCentre_.Storage() + "/restores/" + rid + "/archive.zip");
        ASSERT_GT(archive_.size(), 10485760u) << "the archive is to be more than one block";
        const QvString apiUrl("https://api100.%s", kQvDevelopmentCloudApiDomain);
        QvString token;
        QvString next;
        QvString sso;
        ASSERT_EQ(QvHttp::QvDownloadZip_SignIn_Via_r7_create_session(apiUrl.GetCStr(), Hex(kEmail).c_str(),
                                                                     Hex(kPassword).c_str(), &token, &next, &sso),
                  kQvSignInSignedIn);
        token_ = token.GetCStr();
        QvString list;
        ASSERT_TRUE(QvHttp::DoHttpPostRestoreInfo(CaUrl().c_str(), Hex(kEmail).c_str(), token_.c_str(), &list));
        ASSERT_TRUE(Sandbox().WriteFile(kRestoreList, list.GetCStr()));
    }

    // Where case number's run puts what it gets back.
    static std::string Destination(const QvRestoreStep& step, uint64_t number) {
        return std::string(step.name == std::string("restore") ? "C:\\Users\\ann\\Restored " : "C:\\Users\\ann\\Downloads ") +
               std::to_string(number);
    }

    // The id the data centre gives the restore of the restore client's
    // run number: one of each run, as at a real data centre, but known
    // before the run, so that a fault aimed at the restore's own folder
    // (named by the id) finds it.
    static std::string RestoreIdOfRun(uint64_t run) {
        char digits[32];
        snprintf(digits, sizeof(digits), "r_%016llx", 0xa000000000000000ULL + static_cast<unsigned long long>(run));
        return digits;
    }
    std::string NextRestoreId() const { return RestoreIdOfRun(restoreRuns_ + 1); }
    // The data centre told the id of the next restore (NextRestoreId).
    void GiveNextRestoreId() {
        ++restoreRuns_;
        QvLocalDcTestClient control(dataCentre_.CaFile(), {dataCentre_.ConnectToLine()});
        const QvLocalDcTestClient::Reply set = control.Send(
            "POST", Base() + "restapi", std::string("{\"restoreId\": \"") + RestoreIdOfRun(restoreRuns_) + "\"}");
        EXPECT_EQ(set.status, 200) << set.body;
    }

    // The run of the step into the destination, under the fault (null:
    // none).
    QvDiskFaultRun Run(const QvRestoreStep& step, const std::string& destination, const QvDiskFault* fault,
                       const std::string& tag, std::vector<uint64_t>* callCounts = nullptr) {
        if (step.name == std::string("restore")) {
            // The restore client, through its pages: E:\Documents to the
            // destination. The password reaches the pages through the
            // environment, never a command line.
            GiveNextRestoreId();
            setenv("QV_RECOVER_PASSWORD", kPassword, 1);
            QvDiskFaultRun run = QvRunWithDiskFault(
                QV_RECOVER_CLICK_PATH,
                {"restore", kEmail, "E:\\Documents", destination, std::to_string(kRestoreSeconds)}, fault,
                Sandbox().Root(), Campaign(tag + ".strace"), faultRuns_.SanitizerLog(), kRunLimitMs, callCounts);
            unsetenv("QV_RECOVER_PASSWORD");
            ForgiveHelpersThatEndedWithTheirStarter(&run);
            return run;
        }
        // The archive, through the downloader's worker copies, into the
        // destination the user chose (a folder that exists).
        std::error_code error;
        fs::create_directories(Sandbox().HostPath(destination), error);
        QvDiskFaultRun run = QvRunWithDiskFault(QV_FETCH_DRIVER_PATH,
                                                {CaUrl(), Hex(kEmail), token_, kArchiveName, Hex(destination),
                                                 std::to_string(kFetchWorkers), kFetcher, kRestoreList},
                                                fault, Sandbox().Root(), Campaign(tag + ".strace"),
                                                faultRuns_.SanitizerLog(), kRunLimitMs, callCounts);
        ForgiveHelpersThatEndedWithTheirStarter(&run);
        return run;
    }

    // A download worker, or the restore's answer server, ends with the
    // program that started it (the system's SIGKILL when its starter ends
    // first, as a download that failed does with blocks in flight); any
    // other signal, or one that ended the top program itself, stays a fault.
    static void ForgiveHelpersThatEndedWithTheirStarter(QvDiskFaultRun* run) {
        std::vector<std::string> kept;
        for (const std::string& line : run->killedBySignal) {
            const bool helper = line.find("killed by SIGKILL") != std::string::npos &&
                                std::strtoull(line.c_str(), nullptr, 10) != run->firstPid;
            if (!helper) kept.push_back(line);
        }
        run->killedBySignal = kept;
    }

    // Whether the run answered success: the restore client's exit code 0,
    // the downloader's result "complete".
    static bool AnsweredSuccess(const QvRestoreStep& step, const QvDiskFaultRun& run) {
        if (step.name == std::string("restore")) return run.exitCode == 0;
        return run.exitCode == 0 && run.output.find("RESULT=1 PATH=") != std::string::npos;
    }

    // The files below a host folder, by their path relative to it ('\'
    // between names).
    static std::map<std::string, std::string> FilesBelow(const std::string& hostFolder) {
        std::map<std::string, std::string> files;
        std::error_code error;
        for (auto entry = fs::recursive_directory_iterator(hostFolder, error);
             !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            if (entry->is_regular_file()) {
                std::string relative = fs::relative(entry->path(), hostFolder).string();
                std::replace(relative.begin(), relative.end(), '/', '\\');
                files[relative] = QvE2eReadHostFile(entry->path().string());
            }
        }
        return files;
    }

    // What a restore left in the destination that is not whole: every file
    // of the tree (the folder the restore selected), byte for byte the
    // version backed up, under "E\Documents" and nothing else; with whole,
    // none missing. With unfinishedAllowed, the temporaries of a run that
    // was cut short may be there too.
    std::vector<std::string> NotRestoredWhole(const std::string& destination, bool whole, bool unfinishedAllowed) {
        std::vector<std::string> faults;
        const std::map<std::string, std::string> files = FilesBelow(Sandbox().HostPath(destination));
        std::map<std::string, std::string> restored;
        for (const auto& [relative, bytes] : files) {
            const std::string prefix = "E\\Documents\\";
            // The restore writes each file under a temporary name (".qvnew-")
            // beside its place and then moves it there.
            if (unfinishedAllowed && relative.substr(relative.rfind('\\') + 1).rfind(".qvnew-", 0) == 0) {
                continue;
            }
            if (relative.rfind(prefix, 0) != 0) {
                faults.push_back("a file not of the tree: " + relative);
            } else {
                restored[relative.substr(prefix.size())] = bytes;
            }
        }
        for (const auto& [relative, bytes] : tree_) {
            const auto found = restored.find(relative);
            if (found == restored.end()) {
                if (whole) faults.push_back("missing: " + relative);
            } else if (found->second != bytes) {
                faults.push_back("not equal (" + std::to_string(found->second.size()) + " of " +
                                 std::to_string(bytes.size()) + " bytes): " + relative);
            }
        }
        for (const auto& [relative, bytes] : restored) {
            if (tree_.count(relative) == 0) faults.push_back("not of the tree: " + relative);
        }
        return faults;
    }

    // What the destination holds that is not whole: for a restore, every
    // file of the tree, equal, under "E\Documents" and nothing else; for a
    // download, nothing but archives equal to the data centre's (and, when
    // whole, at least one of them). With unfinishedAllowed, the temporaries
    // of a run that was cut short may be there too.
    std::vector<std::string> NotWhole(const QvRestoreStep& step, const std::string& destination, bool whole,
                                      bool unfinishedAllowed) {
        std::vector<std::string> faults;
        if (step.name == std::string("restore")) return NotRestoredWhole(destination, whole, unfinishedAllowed);
        const std::map<std::string, std::string> files = FilesBelow(Sandbox().HostPath(destination));
        int archives = 0;
        for (const auto& [relative, bytes] : files) {
            const bool temporary = relative == std::string(kArchiveName) + "_downloading.qvtmp" ||
                                   relative == std::string(kArchiveName) + "_downloading.qvowner";
            if (temporary && unfinishedAllowed) continue;
            if (bytes != archive_) {
                faults.push_back("not the archive (" + std::to_string(bytes.size()) + " of " +
                                 std::to_string(archive_.size()) + " bytes): " + relative);
            } else {
                ++archives;
            }
        }
        if (whole && archives == 0) faults.push_back("no archive");
        return faults;
    }

    // The backup's own state, which no restore may change: the done files
    // and everything else of the data folder but the logs and the restore
    // programs' own folders; the install folder; drive E:'s identity.
    std::map<std::string, std::string> BackupState() {
        std::map<std::string, std::string> files;
        const std::string data = Sandbox().HostPath(kScanData);
        for (const auto& [relative, bytes] : FilesBelow(data)) {
            const std::string top = relative.substr(0, relative.find('\\'));
            if (top == "qvlogs" || top == "qvrecover" || top == "qvfetchthread" || top == "qvfetchprefetch") continue;
            files["data\\" + relative] = bytes;
        }
        for (const auto& [relative, bytes] : FilesBelow(Sandbox().HostPath(kInstall))) {
            files["install\\" + relative] = bytes;
        }
        files["E:\\.qvvol\\qvvol_id.xml"] = QvE2eReadHostFile(Sandbox().HostPath("E:\\.qvvol\\qvvol_id.xml"));
        return files;
    }
    void CheckBackupState(const std::string& what) {
        const std::map<std::string, std::string> now = BackupState();
        for (const auto& [path, bytes] : backupState_) {
            const auto found = now.find(path);
            if (found == now.end()) {
                ADD_FAILURE() << what << ": gone: " << path;
            } else if (found->second != bytes) {
                ADD_FAILURE() << what << ": changed: " << path;
            }
        }
        for (const auto& [path, bytes] : now) {
            if (backupState_.count(path) == 0) ADD_FAILURE() << what << ": new in the backup's state: " << path;
        }
        ++checks_;
    }

    // Temporary files in the data folder, the restore client's own folder,
    // the users' folders and on drive E:.
    std::vector<std::string> Temporaries() {
        return QvTemporariesBelow({Sandbox().HostPath(kScanData), Sandbox().HostPath("C:\\Users"),
                                   Sandbox().HostPath("E:\\")});
    }

    const QvRestoreStep& DrawStep(std::mt19937_64& random) { return QvDrawWeighted(Steps(), random); }

    // The roles of the paths a run touches: what it puts back by kind
    // (below the destination), drive E:'s files by kind, the suite's own by
    // name.
    QvPathRoles Roles(const std::string& destination) {
        std::string drive = Sandbox().HostPath("E:\\");
        while (drive.size() > 1 && drive.back() == '/') drive.pop_back();
        return QvPathRoles(Sandbox().Root(), {{"E", drive}, {"destination", Sandbox().HostPath(destination)}},
                           {Sandbox().Root() + "/campaign", Sandbox().Root() + "/dc"});
    }

    // The roles of the next run of the step: its destination, and the
    // restore's own folder named by the id the next restore gets where the
    // traced one had its own; each file's temporary in the destination
    // (named by the restore's id, the destination and the file's place)
    // named as the next restore names it where the traced one had its own.
    QvPathRoles AimingRoles(const QvRestoreStep& step, const std::string& destination) {
        QvPathRoles roles = Roles(destination);
        if (step.name == std::string("restore")) {
            roles.Rename(tracedRestoreId_, NextRestoreId());
            for (const auto& [relative, bytes] : tree_) {
                roles.Rename(
                    RestoredFilesTemporary(tracedRestoreId_, Destination(step, 0), relative),
                    RestoredFilesTemporary(NextRestoreId(), destination, relative));
            }
        }
        return roles;
    }

    // The name of the temporary the restore writes a file of the tree under
    // beside its place: ".qvnew-" and the first 16 hexadecimal digits of the
    // SHA-1 of the restore's id, the destination and the file's place below
    // it, each ended by a byte no path holds.
    static std::string RestoredFilesTemporary(const std::string& restoreId,
                                              const std::string& destination,
                                              const std::string& relative) {
        std::string place = restoreId;
        place += '\0';
        place += destination;
        place += '\0';
        place += "E\\Documents\\" + relative;
        std::string sha1 = QvE2eSha1(place).substr(0, 16);
        std::transform(sha1.begin(), sha1.end(), sha1.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return ".qvnew-" + sha1;
    }

    // The folders the way back's programs keep their own state in (the
    // restore client's registry of restores, its logs and its profile
    // folder; the downloader's), which the first run of each makes.
    std::vector<std::string> OwnStateFolders() {
        std::vector<std::string> folders;
        for (const std::string& folder :
             {std::string(kScanData) + "qvrecover", std::string(kScanData) + "qvlogs\\qvrecover",
              std::string(kScanData) + "qvlogs\\qvfetcher",
              std::string(kScanData) + "qvfetchthread", std::string(kScanData) + "qvfetchprefetch",
              "C:\\Users\\" + qvhost::GetCurrentUserName() + "\\AppData\\Local\\Quorvane"}) {
            const std::string host = Sandbox().HostPath(folder);
            // Removed and put back before each case: never a folder but the
            // sandbox's own.
            EXPECT_EQ(host.rfind(Sandbox().Root() + "/drives/C/", 0), 0u)
                << folder << " lies at " << host;
            if (host.rfind(Sandbox().Root() + "/drives/C/", 0) == 0)
                folders.push_back(host);
        }
        return folders;
    }
    std::string OwnStateCopy(const QvRestoreStep& step, size_t folder) {
        return Campaign(std::string("own state before the traced ") + step.name + "/" +
                        std::to_string(folder));
    }
    // Keeps the programs' own state as the step's traced run begins with it.
    void KeepOwnState(const QvRestoreStep& step) {
        const std::vector<std::string> folders = OwnStateFolders();
        for (size_t i = 0; i < folders.size(); ++i) {
            std::error_code error;
            if (!fs::exists(folders[i], error)) {
                ASSERT_FALSE(error) << folders[i] << ": " << error.message();
                continue;
            }
            fs::create_directories(OwnStateCopy(step, i), error);
            ASSERT_FALSE(error) << OwnStateCopy(step, i) << ": " << error.message();
            fs::copy(folders[i], OwnStateCopy(step, i), fs::copy_options::recursive, error);
            ASSERT_FALSE(error) << folders[i] << ": " << error.message();
        }
    }
    // Each case's faulted run begins as the step's traced run did: with the
    // programs' own state of then (no config yet, no restore made before,
    // no log of the hour), so that it makes the calls the table counts.
    void PutBackOwnState(const QvRestoreStep& step) {
        const std::vector<std::string> folders = OwnStateFolders();
        for (size_t i = 0; i < folders.size(); ++i) {
            std::error_code error;
            fs::remove_all(folders[i], error);
            ASSERT_FALSE(error) << folders[i] << ": " << error.message();
            if (!fs::exists(OwnStateCopy(step, i), error))
                continue;
            fs::create_directories(folders[i], error);
            fs::copy(OwnStateCopy(step, i), folders[i], fs::copy_options::recursive, error);
            ASSERT_FALSE(error) << folders[i] << ": " << error.message();
        }
    }

    // The fault of a case: the one given, or one drawn among the calls of
    // the step's table; aimed at the paths its role takes in this case's
    // destination.
    QvDiskFault FaultOfCase(std::mt19937_64& random, const QvRestoreStep& step, const std::string& destination,
                            const std::string& givenText, const QvDiskFault& given) {
        QvDiskFault fault = givenText.empty() ? QvDrawTracedFault(random, tables_[step.name]) : given;
        const QvPathRoles roles = AimingRoles(step, destination);
        EXPECT_TRUE(QvAimAtRole(&fault, tables_[step.name], roles))
            << fault.Describe() << ": its role is not in the table of the " << step.name;
        AddLogsOfTheHour(step, roles, &fault);
        return fault;
    }

    // A log named by the day and hour its program began in
    // ("qvrecover_YYYYMMDD_HH.log", the computer's time): the names a run
    // that begins now takes (and one a few minutes on, a slow run's), in
    // the traced run's time zone, are aimed at too.
    void AddLogsOfTheHour(const QvRestoreStep& step, const QvPathRoles& roles, QvDiskFault* fault) {
        static const std::regex named(R"(^(.*_)([0-9]{8})_([0-9]{2})\.log$)");
        const auto found = tables_[step.name].roles.find(fault->Role());
        if (found == tables_[step.name].roles.end() || tracedStart_.count(step.name) == 0)
            return;
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
        for (const auto& [label, relative] : found->second.seen) {
            std::smatch match;
            if (!std::regex_match(relative, match, named))
                continue;
            std::tm hour = {};
            hour.tm_year = std::stoi(match[2].str().substr(0, 4)) - 1900;
            hour.tm_mon = std::stoi(match[2].str().substr(4, 2)) - 1;
            hour.tm_mday = std::stoi(match[2].str().substr(6, 2));
            hour.tm_hour = std::stoi(match[3].str());
            // The traced name's hour less the hour of the traced run's
            // start: the time zone's offset.
            const int64_t tracedStart = tracedStart_[step.name];
            const int64_t offset =
                static_cast<int64_t>(timegm(&hour)) - (tracedStart - tracedStart % 3600);
            for (const int64_t at : {now, now + 300}) {
                const std::time_t local = static_cast<std::time_t>(at + offset);
                std::tm parts = {};
                gmtime_r(&local, &parts);
                char name[32];
                std::strftime(name, sizeof(name), "%Y%m%d_%H", &parts);
                const std::string path = roles.HostPathOf(label, match[1].str() + name + ".log");
                if (!path.empty() && std::find(fault->hostPaths.begin(), fault->hostPaths.end(),
                                               path) == fault->hostPaths.end()) {
                    fault->hostPaths.push_back(path);
                }
            }
        }
    }

    int64_t Elapsed() const {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - begun_).count();
    }

    // ---- The restore killed at its own writes ----

    // A file of the restore's own state (or a family of them: the hunks,
    // the staged chunks) and how its writes are killed: by strace, at its
    // whole paths; or, for a file its writer replaces through a temporary
    // of the writer's own (the process id in its name, so no path is known
    // before the run), by the restore driver's own --kill-at-write at the
    // writes to paths holding the file's name.
    struct KillTarget {
        std::string role;                    // "hunks\N", "restore_info.json (through temporaries)"
        std::vector<std::string> hostPaths;  // strace's -P; empty: the driver kills itself
        std::string name;                    // the driver's --kill-at-write name
        uint64_t writes = 0;  // in the fault-free run: of one thread (strace), of the process (the driver)
    };

    static constexpr char kKillRestoreId[] = "r_killed";

    // The data centre gives every restore the same id, so the state's paths
    // of one run are those of the next, and cuts the candidate list's
    // archive into hunks of a few hundred bytes, so that it is joined from
    // several.
    void SetRestoreBehaviour() {
        QvLocalDcTestClient control(dataCentre_.CaFile(), {dataCentre_.ConnectToLine()});
        const QvLocalDcTestClient::Reply set =
            control.Send("POST", Base() + "restapi",
                         std::string("{\"restoreId\": \"") + kKillRestoreId + "\", \"hunkBytes\": 300}");
        ASSERT_EQ(set.status, 200) << set.body;
    }

    static std::string KillDestination(uint64_t number) {
        return "C:\\Users\\ann\\Restored after a kill " + std::to_string(number);
    }

    // The restore driver's command line: E:\Documents to the destination,
    // failed steps tried again at once.
    static std::vector<std::string> DriverArguments(const std::string& destination) {
        return {kEmail, kPassword, kScanHguid, "E:\\Documents", destination, "2", "8", "--quick-retries"};
    }

    // The restores the driver knows: its registry and its restores' state.
    std::string RestoreRegistry() { return Sandbox().HostPath(std::string(kScanData) + "qvrecover"); }

    // A restore client started afresh: no restore made before.
    void ForgetRestores() {
        std::error_code error;
        fs::remove_all(RestoreRegistry(), error);
        ASSERT_FALSE(error) << RestoreRegistry() << ": " << error.message();
    }

    // "restore_info.json.4711.2.tmp" -> "restore_info.json"; "" for a name
    // that is no writer's own temporary.
    static std::string NameOfWritersTemporary(const std::string& name) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".tmp") != 0) return "";
        std::string rest = name.substr(0, name.size() - 4);
        for (int i = 0; i < 2; ++i) {
            const size_t dot = rest.rfind('.');
            if (dot == std::string::npos || dot + 1 == rest.size() ||
                rest.find_first_not_of("0123456789", dot + 1) != std::string::npos) {
                return "";
            }
            rest.resize(dot);
        }
        return rest;
    }

    // The files of the restore's state a fault-free run wrote, by role: the
    // path below the restore registry with the restore's id as "<id>" and
    // each number in it as "N".
    std::vector<KillTarget> KillTargets(const QvWriteTable& writes) {
        const std::string registry = RestoreRegistry() + "/";
        std::map<std::string, KillTarget> targets;
        std::map<std::string, std::map<std::string, uint64_t>> byThread;  // role -> thread -> writes
        for (const auto& [path, threads] : writes) {
            if (path.rfind(registry, 0) != 0) continue;
            std::string relative = path.substr(registry.size());
            std::replace(relative.begin(), relative.end(), '/', '\\');
            const size_t id = relative.find(kKillRestoreId);
            if (id != std::string::npos) relative.replace(id, std::strlen(kKillRestoreId), "<id>");
            const size_t slash = relative.rfind('\\');
            const std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash + 1);
            const std::string name = relative.substr(folder.size());
            const std::string replaced = NameOfWritersTemporary(name);
            // A name that holds a time or a process id (four digits or more)
            // is one of that run alone: the writes below the folder before
            // it are killed by the driver, by that folder's name.
            std::vector<std::string> parts;
            for (size_t at = 0; at <= relative.size();) {
                const size_t end = std::min(relative.find('\\', at), relative.size());
                parts.push_back(relative.substr(at, end - at));
                at = end + 1;
            }
            size_t ofTheRun = parts.size();
            for (size_t i = 0; i < parts.size() && ofTheRun == parts.size(); ++i) {
                size_t digits = 0;
                for (const char c : parts[i]) {
                    digits = std::isdigit(static_cast<unsigned char>(c)) ? digits + 1 : 0;
                    if (digits >= 4) ofTheRun = i;
                }
            }
            if (replaced.empty() && ofTheRun < parts.size() && ofTheRun > 0) {
                // The folders after the restore's own, as the driver sees
                // them in a path (\downloads\tmp\).
                std::string folderName;
                std::string shown;
                for (size_t i = 0; i < ofTheRun; ++i) {
                    shown += parts[i] + "\\";
                    folderName += "\\" + parts[i];
                    if (parts[i] == "<id>") folderName.clear();
                }
                KillTarget& target = targets[shown + "* (the run's own names)"];
                target.role = shown + "* (the run's own names)";
                target.name = folderName + "\\";
                continue;
            }
            if (!replaced.empty()) {
                // Killed by the driver at the writes to any path holding
                // the name (in every folder the restore moves through).
                KillTarget& target = targets[replaced + " (through temporaries)"];
                target.role = replaced + " (through temporaries)";
                target.name = replaced;
                continue;
            }
            std::string role;
            for (size_t i = 0; i < relative.size(); ++i) {
                if (std::isdigit(static_cast<unsigned char>(relative[i]))) {
                    if (i == 0 || !std::isdigit(static_cast<unsigned char>(relative[i - 1]))) role += 'N';
                } else {
                    role += relative[i];
                }
            }
            KillTarget& target = targets[role];
            target.role = role;
            target.hostPaths.push_back(path);
            for (const auto& [thread, count] : threads) byThread[role][thread] += count;
        }
        std::vector<KillTarget> list;
        for (auto& [role, target] : targets) {
            if (target.hostPaths.empty()) {
                for (const auto& [path, threads] : writes) {
                    std::string suitePath = path;
                    std::replace(suitePath.begin(), suitePath.end(), '/', '\\');
                    if (suitePath.find(target.name) == std::string::npos) continue;
                    for (const auto& [thread, count] : threads) target.writes += count;
                }
            } else {
                for (const auto& [thread, count] : byThread[role]) target.writes = std::max(target.writes, count);
            }
            list.push_back(target);
        }
        return list;
    }

    // Whether strace's log shows the run's process killed by SIGKILL; each
    // other signal that ended a process is a test failure.
    bool KilledAsAimed(QvDiskFaultRun* run, const std::string& what) {
        bool killed = false;
        std::vector<std::string> others;
        for (const std::string& line : run->killedBySignal) {
            if (line.find("killed by SIGKILL") != std::string::npos) {
                killed = true;
            } else {
                others.push_back(line);
            }
        }
        run->killedBySignal = others;
        CheckRunEnded(*run, what);
        return killed;
    }

    static constexpr char kRestoreList[] = "C:\\Users\\ann\\restores.xml";

    const std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
    QvScannerSandbox scanner_;
    QvLocalDcProcess dataCentre_;
    std::map<std::string, std::string> tree_;  // path below E:\Documents -> bytes
    std::string archive_;
    std::string token_;
    std::map<std::string, std::string> backupState_;
    QvDiskFaultRuns faultRuns_{Sandbox().Root() + "/campaign/sanitizer"};
    // By step: the calls of each kind before the program's own, and those
    // of a fault-free run.
    std::map<std::string, std::vector<uint64_t>> startup_;
    std::map<std::string, std::vector<uint64_t>> calls_;
    std::map<std::string, QvTraceTable> tables_;  // by step: its fault-free run's trace table
    std::set<std::string> temporariesSeen_;  // each reported once
    uint64_t restoreRuns_ = 0;               // of the restore client (GiveNextRestoreId)
    std::string tracedRestoreId_;            // the restore id of the traced run
    std::map<std::string, int64_t>
        tracedStart_;  // by step: when its traced run began (seconds since 1970)
    uint64_t runCount_ = 0;
    uint64_t checks_ = 0;
};

TEST_F(QvDiskFaultsRestoreEndToEndTest, WhatComesBackIsWholeOrTheProgramSaysSo) {
    const uint64_t seed = QvNumberFromEnvironment("QV_DISK_FAULTS_SEED", kSeedByDefault);
    const uint64_t only = QvNumberFromEnvironment("QV_DISK_FAULTS_ONLY", 0);
    uint64_t cases = QvNumberFromEnvironment("QV_DISK_FAULTS_CASES", kCasesByDefault);
    QvDiskFault given;
    const std::string givenText = QvTextFromEnvironment("QV_DISK_FAULT");
    const std::string givenStepName = QvTextFromEnvironment("QV_DISK_FAULT_STEP");
    const QvRestoreStep* givenStep = FindStep(givenStepName);
    if (!givenText.empty()) {
        if (givenStep == nullptr) {
            // A fault for a run of another campaign.
            GTEST_SKIP() << "QV_DISK_FAULT_STEP=\"" << givenStepName << "\" is not \"restore\" or \"zip download\"";
        }
        ASSERT_TRUE(given.Parse(givenText)) << "QV_DISK_FAULT=" << givenText;
        if (only == 0) cases = 1;
    }
    // QV_DISK_FAULTS_SWEEP=<step>: every (kind, role) pair of the step's
    // table, each a case of a sweep job; a sweep job's faults
    // (QV_DISK_FAULTS_LIST) are for the step QV_DISK_FAULT_STEP names.
    const std::string sweepStep = QvTextFromEnvironment("QV_DISK_FAULTS_SWEEP");
    if (!sweepStep.empty() && FindStep(sweepStep) == nullptr) {
        GTEST_SKIP() << "QV_DISK_FAULTS_SWEEP=" << sweepStep << " is a step of another campaign";
    }
    const std::vector<QvDiskFault> list = QvSweepJobFaults();
    if (!list.empty()) {
        ASSERT_NE(givenStep, nullptr) << "a sweep job's faults are for the step QV_DISK_FAULT_STEP names";
        cases = list.size();
    }
    if (only > 0) cases = only;
    if (only > 0) {
        std::cout << "restore disk faults: case " << only << " of seed " << seed << " alone" << std::endl;
    } else {
        std::cout << "restore disk faults: " << cases << " cases, seed " << seed << " (QV_DISK_FAULTS_CASES=" << cases
                  << " QV_DISK_FAULTS_SEED=" << seed << " to repeat)" << std::endl;
    }
    RecordProperty("seed", std::to_string(seed));

    MakeTree();
    BackUp();
    ASSERT_FALSE(HasFailure()) << "the backup, with no fault";
    PrepareArchive();
    ASSERT_FALSE(HasFailure()) << "the archive's preparation";
    backupState_ = BackupState();

    // Each way back once with no fault, its calls counted: what a drawn
    // fault's moment is drawn from.
    for (const QvRestoreStep& step : Steps()) {
        const std::string program = step.name == std::string("restore") ? QV_RECOVER_CLICK_PATH : QV_FETCH_DRIVER_PATH;
        startup_[step.name] = QvStartupCallCounts(program, Campaign(std::string("startup ") + step.name + ".strace"),
                                                  faultRuns_.SanitizerLog());
        const std::string destination = Destination(step, 0);
        if (step.name == std::string("restore")) tracedRestoreId_ = NextRestoreId();
        KeepOwnState(step);
        ASSERT_FALSE(HasFailure()) << "the programs' own state before the traced " << step.name;
        tracedStart_[step.name] = std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count();
        const QvDiskFaultRun run = Run(step, destination, nullptr, std::string("profile ") + step.name,
                                       &calls_[step.name]);
        ++runCount_;
        tables_[step.name] = QvReadTraceTable(run.logPath, Roles(destination));
        std::cout << "  the table of the " << step.name << ": " << tables_[step.name].counts.size()
                  << " (program, kind, role)" << std::endl;
        const std::string what = std::string("the fault-free ") + step.name;
        CheckRunEnded(run, what);
        EXPECT_TRUE(AnsweredSuccess(step, run)) << what << ":\n" << QvTailOf(run.output);
        for (const std::string& fault : NotWhole(step, destination, true, false)) {
            ADD_FAILURE() << what << ": " << fault;
        }
        std::cout << "  calls of the " << step.name << ":";
        for (size_t i = 0; i < QvDiskCallKinds().size(); ++i) {
            std::cout << " " << QvDiskCallKinds()[i].name << " " << calls_[step.name][i];
        }
        std::cout << std::endl;
        fs::remove_all(Sandbox().HostPath(destination));
    }
    CheckBackupState("the fault-free runs");
    ASSERT_FALSE(HasFailure()) << "the fault-free runs";
    if (!sweepStep.empty()) {
        QvSweepStep(sweepStep, tables_[sweepStep], Sandbox().Root() + "/campaign", "restore disk faults: ");
        return;
    }

    const bool keepGoing = QvNumberFromEnvironment("QV_DISK_FAULTS_KEEP_GOING", 0) != 0;
    std::vector<uint64_t> failedCases;
    uint64_t injected = 0;
    uint64_t metAFault = 0;
    uint64_t faultedRuns = 0;
    std::vector<std::string> notMet;
    uint64_t saidSo = 0;
    std::map<std::string, int> byKind;
    for (uint64_t number = 1; number <= cases; ++number) {
        // Each case draws from its own source: a case is repeated alone.
        std::mt19937_64 random(seed * 1000003u + number);
        const QvRestoreStep& step = givenText.empty() && list.empty() ? DrawStep(random) : *givenStep;
        std::string destination = Destination(step, number);
        if (only > 0 && number < only) {
            continue;
        }
        // The case begins as the step's traced run began; its fault is aimed
        // at what the run then takes.
        // A case that failed before does not end the cases after it.
        const int failuresBeforeState = QvFailuresSoFar();
        PutBackOwnState(step);
        ASSERT_EQ(QvFailuresSoFar(), failuresBeforeState)
            << "the programs' own state before case " << number;
        const QvDiskFault fault =
            list.empty() ? FaultOfCase(random, step, destination, givenText, given)
                         : FaultOfCase(random, step, destination, "x", list[number - 1]);
        const std::string what = "case " + std::to_string(number) + " (" + step.name + ", " + fault.Describe() + ")";
        SCOPED_TRACE(what + ", seed " + std::to_string(seed));
        const int failuresBefore = QvFailuresSoFar();
        const std::string tag = "case " + std::to_string(number);

        QvDiskFaultRun run = Run(step, destination, &fault, tag);
        ++runCount_;
        // A run that went another way than its traced one (the log of an
        // hour begun between them) and never made the call met no fault:
        // the case is made again, from the traced run's state, into a
        // destination of its own, its fault aimed anew.
        for (int again = 1; run.injected == 0 && again <= kTriesAgain; ++again) {
            std::cout << "  " << Elapsed() << " s, " << what << ": exit " << run.exitCode
                      << ", the call not made; the case made again" << std::endl;
            CheckRunEnded(run, what + ", a try that did not meet its fault");
            fs::remove_all(Sandbox().HostPath(destination));
            destination = Destination(step, number) + " again " + std::to_string(again);
            PutBackOwnState(step);
            QvDiskFault anew = fault;
            anew.hostPaths.clear();
            anew.firstPid = 0;
            anew = FaultOfCase(random, step, destination, "x", anew);
            run = Run(step, destination, &anew, tag + " again");
            ++runCount_;
        }
        injected += static_cast<uint64_t>(run.injected);
        metAFault += run.injected > 0 ? 1 : 0;
        ++faultedRuns;
        if (run.injected == 0) {
            notMet.push_back(what);
            std::cout << "restore disk faults: fault not met: " << what << std::endl;
        }
        const bool success = AnsweredSuccess(step, run);
        saidSo += run.injected > 0 && !success ? 1 : 0;
        byKind[fault.kind] += run.injected > 0 ? 1 : 0;
        std::cout << "  " << Elapsed() << " s, " << what << ": exit " << run.exitCode
                  << (step.name == std::string("zip download") && run.output.find("RESULT=") != std::string::npos
                          ? ", " + run.output.substr(run.output.find("RESULT="),
                                                     run.output.find(' ', run.output.find("RESULT=")) -
                                                         run.output.find("RESULT="))
                          : std::string())
                  << ", " << run.injected << " calls failed"
                  << (run.injectedCalls.empty() ? "" : ", first: " + run.injectedCalls.front()) << std::endl;
        CheckRunEnded(run, what);
        if (!QvTextFromEnvironment("QV_DISK_FAULTS_SHOW").empty()) std::cout << run.output << std::endl;
        const bool runtimeGaveUp = faultRuns_.RuntimeGaveUp(run);
        if (runtimeGaveUp) {
            std::cout << "  " << what << ": the sanitizers' runtime met the fault and ended a process" << std::endl;
        }
        // A restore client that cannot do its work says so with exit code
        // 1 (2 is a wrong command line); the downloader's driver that ends
        // with 0 says the download's result (one that cannot read its
        // restore list ends with 2 and says so).
        if (!runtimeGaveUp) {
            if (step.name == std::string("restore")) {
                EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << what << ": exit " << run.exitCode << "\n"
                                                                    << QvTailOf(run.output);
            } else if (run.exitCode == 0) {
                EXPECT_NE(run.output.find("RESULT="), std::string::npos) << what << ":\n" << QvTailOf(run.output);
            }
        }
        // What the faulted run left is whole where it said success, and
        // never a cut file under a final name.
        if (!runtimeGaveUp) {
            for (const std::string& fault : NotWhole(step, destination, success, true)) {
                ADD_FAILURE() << what << (success ? ", answered success" : ", said it failed") << ": " << fault
                              << "\n" << QvTailOf(run.output);
            }
            ++checks_;
        }
        CheckBackupState(what + ", after the fault");

        // The same run with no fault, into the same destination.
        const QvDiskFaultRun again = Run(step, destination, nullptr, tag + " again");
        ++runCount_;
        CheckRunEnded(again, what + ", the fault-free run after it");
        EXPECT_TRUE(AnsweredSuccess(step, again)) << what << ", the fault-free run after it:\n"
                                                  << QvTailOf(again.output);
        for (const std::string& fault : NotWhole(step, destination, true, false)) {
            ADD_FAILURE() << what << ", after the fault-free run: " << fault;
        }
        for (const std::string& path : Temporaries()) {
            if (temporariesSeen_.insert(path).second) {
                ADD_FAILURE() << what << ", after the fault-free run: a temporary left: " << path;
            }
        }
        CheckBackupState(what + ", after the fault-free run");
        checks_ += 3;

        const bool caseFailed = QvFailuresSoFar() > failuresBefore;
        if (caseFailed) {
            std::cout << "restore disk faults: case failed: " << what << ": QV_DISK_FAULT_STEP=\"" << step.name
                      << "\" QV_DISK_FAULT=\"" << fault.Describe() << "\"" << std::endl;
        }
        if (caseFailed && failedCases.empty()) {
            std::cout << what << " failed: to repeat it, QV_DISK_FAULTS_SEED=" << seed
                      << " QV_DISK_FAULTS_ONLY=" << number << " (or QV_DISK_FAULT_STEP=\"" << step.name
                      << "\" QV_DISK_FAULT=" << fault.Describe() << ")" << std::endl;
        }
        if (!caseFailed) {
            // Kept for a look when the case failed; else the disk is spared.
            fs::remove_all(Sandbox().HostPath(destination));
        } else {
            failedCases.push_back(number);
            if (!keepGoing) {
                FAIL() << what << ": to repeat it, QV_DISK_FAULTS_SEED=" << seed << " QV_DISK_FAULTS_ONLY=" << number
                       << " (or QV_DISK_FAULT_STEP=\"" << step.name << "\" QV_DISK_FAULT=" << fault.Describe()
                       << ")";
            }
        }
    }
    std::cout << "restore disk faults: runs that met a fault, by kind:";
    for (const auto& [kind, count] : byKind) {
        std::cout << " " << kind << " " << count;
    }
    std::cout << std::endl;
    if (!failedCases.empty()) {
        std::cout << "restore disk faults: failed cases:";
        for (const uint64_t number : failedCases) std::cout << " " << number;
        std::cout << std::endl;
    }
    if (!notMet.empty()) {
        std::cout << "restore disk faults: faults not met:";
        for (const std::string& what : notMet) std::cout << " " << what << ";";
        std::cout << std::endl;
    }
    std::cout << "restore disk faults: " << cases << " cases, " << runCount_ << " runs, runs that met their fault: "
              << metAFault << " of " << faultedRuns << " (" << saidSo << " said they failed), " << injected << " calls failed, "
              << checks_ << " checks, seed " << seed << std::endl;
}

// The restore killed at each of its own writes to its state, as a power cut
// leaves its files, and started again as the restore client is at its next
// start: the restore driver (the restore library and its processor, as the
// restore client runs them) restores E:\Documents; a fault-free run of it is
// traced once, giving each file of its state (its record
// "restore_info.json", the hunks of the candidate list's archive, the
// archive while it is joined, the list while it is unpacked and in its
// place, ...) with the number of writes it took; a case kills the restore
// as it enters the N-th write of one of them, starts it again without a
// fault, and checks that it ended with every file of the folder in place,
// byte for byte the version backed up, or failed and said why; never
// success with a file missing or different; the backup's own state
// untouched.
//
// By default (the CI slice) two kills drawn with a fixed seed run;
// QV_DISK_FAULTS_KILLS=all kills at every write of every file,
// QV_DISK_FAULTS_KILLS=3 at the first three writes of each;
// QV_DISK_FAULTS_KILL="<file>:<N>" (as a case prints it) repeats one.
TEST_F(QvDiskFaultsRestoreEndToEndTest, ARestoreKilledAtAWriteOfItsStateEndsWholeOrSaysWhy) {
    if (!QvTextFromEnvironment("QV_DISK_FAULT").empty() || !QvTextFromEnvironment("QV_DISK_FAULTS_SWEEP").empty() ||
        !QvTextFromEnvironment("QV_DISK_FAULTS_LIST").empty()) {
        GTEST_SKIP() << "QV_DISK_FAULT, QV_DISK_FAULTS_SWEEP or QV_DISK_FAULTS_LIST names refused calls, not kills";
    }
    const uint64_t seed = QvNumberFromEnvironment("QV_DISK_FAULTS_SEED", kKillSeedByDefault);
    const std::string kills = QvTextFromEnvironment("QV_DISK_FAULTS_KILLS");
    const std::string onlyKill = QvTextFromEnvironment("QV_DISK_FAULTS_KILL");
    const bool keepGoing = QvNumberFromEnvironment("QV_DISK_FAULTS_KEEP_GOING", 0) != 0;

    MakeTree();
    BackUp();
    ASSERT_FALSE(HasFailure()) << "the backup, with no fault";
    backupState_ = BackupState();
    SetRestoreBehaviour();
    ASSERT_FALSE(HasFailure());

    // The fault-free restore, its writes counted.
    QvWriteTable writes;
    const std::string profileDestination = KillDestination(0);
    const QvDiskFaultRun profile =
        QvRunCountingWrites(QV_RESTORE_DRIVER_PATH, DriverArguments(profileDestination),
                            Campaign("kill profile.strace"), faultRuns_.SanitizerLog(), kRunLimitMs, &writes);
    ++runCount_;
    CheckRunEnded(profile, "the fault-free restore");
    EXPECT_EQ(profile.exitCode, 0) << "the fault-free restore:\n" << QvTailOf(profile.output);
    for (const std::string& fault : NotRestoredWhole(profileDestination, true, false)) {
        ADD_FAILURE() << "the fault-free restore: " << fault;
    }
    const std::vector<KillTarget> targets = KillTargets(writes);
    std::cout << "restore kills: the writes of the restore's state in a fault-free run:" << std::endl;
    uint64_t allKills = 0;
    for (const KillTarget& target : targets) {
        std::cout << "  " << target.role << ": " << target.writes
                  << (target.hostPaths.empty() ? " (the process's, killed by the driver)"
                                               : " (of one thread, killed by strace)")
                  << std::endl;
        allKills += target.writes;
    }
    ASSERT_FALSE(targets.empty()) << "the restore wrote no state below " << RestoreRegistry();
    ASSERT_FALSE(HasFailure()) << "the fault-free restore";
    fs::remove_all(Sandbox().HostPath(profileDestination));

    // The kills: every write of every file, the first few of each, or two
    // drawn.
    std::vector<std::pair<const KillTarget*, uint64_t>> cases;
    const uint64_t firstWrites = kills == "all" ? UINT64_MAX : QvNumberFromEnvironment("QV_DISK_FAULTS_KILLS", 0);
    for (const KillTarget& target : targets) {
        for (uint64_t n = 1; n <= target.writes; ++n) {
            const std::string named = target.role + ":" + std::to_string(n);
            if ((!onlyKill.empty() && onlyKill == named) || (onlyKill.empty() && n <= firstWrites)) {
                cases.push_back({&target, n});
            }
        }
    }
    if (onlyKill.empty() && firstWrites == 0) {
        std::mt19937_64 random(seed);
        for (int i = 0; i < 2; ++i) {
            const KillTarget& target = targets[random() % targets.size()];
            if (target.writes > 0) cases.push_back({&target, 1 + random() % target.writes});
        }
    }
    ASSERT_FALSE(cases.empty()) << "no kill named " << onlyKill;
    std::cout << "restore kills: " << cases.size() << " of " << allKills << " kills, seed " << seed
              << " (QV_DISK_FAULTS_KILLS=all for every one)" << std::endl;

    uint64_t met = 0;
    uint64_t succeeded = 0;
    uint64_t saidFailed = 0;
    std::map<std::string, uint64_t> reasons;
    std::vector<std::string> failedCases;
    uint64_t number = 0;
    for (const auto& [target, n] : cases) {
        ++number;
        const std::string named = target->role + ":" + std::to_string(n);
        const std::string what = "kill " + std::to_string(number) + " (at write " + named + ")";
        SCOPED_TRACE(what);
        const int failuresBefore = QvFailuresSoFar();
        ForgetRestores();
        SetRestoreBehaviour();
        const std::string destination = KillDestination(number);
        const std::vector<std::string> arguments = DriverArguments(destination);
        const std::string tag = "kill " + std::to_string(number);
        QvDiskFaultRun killed;
        if (target->hostPaths.empty()) {
            std::vector<std::string> aimed = arguments;
            aimed.push_back("--kill-at-write=" + target->name + ":" + std::to_string(n));
            killed = QvRunWithDiskFault(QV_RESTORE_DRIVER_PATH, aimed, nullptr, Sandbox().Root(),
                                        Campaign(tag + ".strace"), faultRuns_.SanitizerLog(), kRunLimitMs);
        } else {
            killed = QvRunKilledAtWrite(QV_RESTORE_DRIVER_PATH, arguments, target->hostPaths, n,
                                        Campaign(tag + ".strace"), faultRuns_.SanitizerLog(), kRunLimitMs);
        }
        ++runCount_;
        const bool wasKilled = KilledAsAimed(&killed, what);
        met += wasKilled ? 1 : 0;
        if (!wasKilled) {
            // The run went another way and never made that write: what it
            // answered holds as for any run.
            std::cout << "  " << what << ": not met, exit " << killed.exitCode << std::endl;
            if (killed.exitCode == 0) {
                for (const std::string& fault : NotRestoredWhole(destination, true, false)) {
                    ADD_FAILURE() << what << ", not killed, answered success: " << fault;
                }
            }
        }

        // Started again, as the restore client is at its next start.
        const QvDiskFaultRun again =
            QvRunWithDiskFault(QV_RESTORE_DRIVER_PATH, arguments, nullptr, Sandbox().Root(),
                               Campaign(tag + " again.strace"), faultRuns_.SanitizerLog(), kRunLimitMs);
        ++runCount_;
        CheckRunEnded(again, what + ", started again");
        const bool success = again.exitCode == 0 && again.output.find("RESULT=success") != std::string::npos;
        const bool failed = again.exitCode == 1 && again.output.find("RESULT=failed") != std::string::npos;
        const std::string saysWhy = "qvrestoredriver: the restore failed: ";
        const size_t why = again.output.find(saysWhy);
        std::string reason;
        if (why != std::string::npos) {
            reason = again.output.substr(why + saysWhy.size(),
                                         again.output.find('\n', why) - why - saysWhy.size());
        }
        if (success) {
            ++succeeded;
            for (const std::string& fault : NotRestoredWhole(destination, true, false)) {
                ADD_FAILURE() << what << ", started again, answered success: " << fault << "\n"
                              << QvTailOf(again.output);
            }
            for (const std::string& path : Temporaries()) {
                if (temporariesSeen_.insert(path).second) {
                    ADD_FAILURE() << what << ", started again, answered success: a temporary left: " << path;
                }
            }
        } else if (failed) {
            ++saidFailed;
            ++reasons[reason.empty() ? "no reason" : reason.substr(0, 80)];
            EXPECT_FALSE(reason.empty()) << what << ", started again: failed without saying why\n"
                                         << QvTailOf(again.output);
            for (const std::string& fault : NotRestoredWhole(destination, false, true)) {
                ADD_FAILURE() << what << ", started again, said it failed: " << fault;
            }
        } else {
            ADD_FAILURE() << what << ", started again: ended with exit " << again.exitCode
                          << ", neither success nor a failure of the restore\n"
                          << QvTailOf(again.output);
        }
        CheckBackupState(what);
        checks_ += 2;
        std::cout << "  " << Elapsed() << " s, " << what << ": " << (wasKilled ? "killed" : "not met")
                  << ", started again: "
                  << (success ? "success" : failed ? "failed: " + reason : "exit " + std::to_string(again.exitCode))
                  << std::endl;

        const bool caseFailed = QvFailuresSoFar() > failuresBefore;
        if (!caseFailed) {
            fs::remove_all(Sandbox().HostPath(destination));
        } else {
            failedCases.push_back(named);
            if (!keepGoing) {
                FAIL() << what << ": to repeat it, QV_DISK_FAULTS_KILL=\"" << named << "\"";
            }
        }
    }
    for (const auto& [reason, count] : reasons) {
        std::cout << "restore kills: " << count << " restarts failed: " << reason << std::endl;
    }
    for (const std::string& named : failedCases) {
        std::cout << "restore kills: failed: QV_DISK_FAULTS_KILL=\"" << named << "\"" << std::endl;
    }
    std::cout << "restore kills: " << cases.size() << " kills, " << runCount_ << " runs, " << met
              << " met their write, " << succeeded << " restarts ended in success, " << saidFailed
              << " said they failed, " << checks_ << " checks, seed " << seed << std::endl;
}

}  // namespace
