// The whole suite as a user meets it, in a sandbox host root with the local
// data centre: the installer installs it with a new account and starts the
// background service; the user chooses drive E: (a folder of it excluded)
// and presses Backup Now in the control panel's main window (offscreen);
// later a changed file, once the drives were scanned again, is backed up by
// the service's own schedule with no request; the restore client's pages
// restore the folder to a new place; the uninstaller removes the suite. The
// data centre fails some requests during the first pass. Every version
// recorded must be stored, nothing excluded sent, the restored files
// identical (a deleted file in its last version), and after the
// uninstallation nothing of the suite left on the computer but the user's
// files.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "localdc_process.h"
#include "localdc_testclient.h"
#include "qvbackupreport.h"
#include "qve2e_files.h"
#include "qvdeployment.h"
#include "qvhostconfig.h"
#include "qvprocess.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "qvwaituntil.h"
#include "files/qvfile.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

namespace fs = std::filesystem;

constexpr char kFiles[] = "C:\\Windows\\Temp\\qvifilesdir\\";
constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kDocuments[] = "E:\\Documents\\";
constexpr char kExcluded[] = "E:\\Documents\\cache\\";
constexpr char kEmail[] = "ann@example.com";
constexpr char kPassword[] = "S3cretPass-suite";
constexpr char kContinuousStart[] = "sched is QvInfo_BackupSchedule_Continuously so spawning qvuplink";

// The suite's conditions read the data centre's storage and the process
// table: asked ten times a second.
template <typename Test>
bool WaitFor(Test test, int seconds) {
    return QvWaitUntil(test, seconds, 100);
}

// Every regular file below a host folder, by its path relative to it.
std::map<std::string, std::string> FilesBelow(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_regular_file()) {
            files[fs::relative(it->path(), root).string()] = QvE2eReadHostFile(it->path().string());
        }
    }
    return files;
}

class QvSuiteEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(dataCentre_.Start(sandbox_.Root() + "/dc", {"--quiet"}, &error)) << error;
        control_ = std::make_unique<QvLocalDcTestClient>(dataCentre_.CaFile(),
                                                         std::vector<std::string>{dataCentre_.ConnectToLine()});
        std::ofstream(sandbox_.Root() + "/" + qvhost::kHostNetworkSettingsFile)
            << "{\"trusted_ca_file\": \"" << dataCentre_.CaFile() << "\", \"connect_to\": {\"*\": \"127.0.0.1:"
            << dataCentre_.Port() << "\"}}";
        std::ofstream(sandbox_.Root() + "/sysfacts.txt") << "admin=1\n";
        qvhost::QvDrive drive;
        drive.letter = 'E';
        sandbox_.AddDrive(drive);

        // The install files, as the downloaded installer unpacks them:
        // the build's install-files folder.
        for (const auto& entry : fs::directory_iterator(QV_INSTALL_FILES_FOLDER)) {
            const std::string name = entry.path().filename().string();
            ASSERT_TRUE(sandbox_.InstallProgram(kFiles + name, entry.path().string())) << name;
        }

        // The user's files: letters, a picture, names beyond ASCII, files
        // of equal content, an empty one, and a cache the rules leave out.
        for (int i = 0; i < 30; ++i) {
            Put("letters\\letter " + std::to_string(i) + ".txt", QvE2eText(i, 200 + i * 331));
        }
        Put("Fotos\\Ürlaub été\\bild.raw", std::string(180000, '\x5a') + QvE2eText(99, 5000));
        Put("letters\\letter 1 (copy).txt", QvE2eText(1, 200 + 331));
        Put("empty.txt", "");
        Put("Résumé 2024.txt", "Résumé of the year\n");
        for (int i = 0; i < 5; ++i) {
            Put("cache\\page " + std::to_string(i) + ".html", QvE2eText(500 + i, 700));
        }
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\Desktop\\todo.txt", "the user's own\n"));
    }

    void TearDown() override {
        if (fs::exists(Host(std::string(kInstall) + "qvwarden.exe"))) {
            Run(std::string(kInstall) + "qvwarden.exe", "-stop_service");
        }
        for (const int pid : SuitePids()) {
            kill(pid, SIGKILL);
        }
        if (HasFailure()) {
            for (const char* log : {"qvlogs\\qvwarden", "qvlogs\\qvpanel"}) {
                std::cerr << "==== " << log << "\n" << sandbox_.ReadFilesIn(std::string(kData) + log);
            }
        }
        control_.reset();
        dataCentre_.Stop();
    }

    std::string Host(const std::string& windowsPath) const { return sandbox_.HostPath(windowsPath); }
    void Put(const std::string& relative, const std::string& bytes) {
        const std::string path = kDocuments + relative;
        ASSERT_TRUE(sandbox_.WriteFile(path, bytes)) << path;
        if (path.rfind(kExcluded, 0) != 0) {
            onDisk_[path] = bytes;
        }
    }
    qvhost::CapturedRun Run(const std::string& program, const std::string& arguments, int seconds = 180) {
        return qvhost::RunAndCapture("\"" + program + "\" " + arguments, true, seconds * 1000);
    }
    std::string ServiceLog() { return sandbox_.ReadFilesIn(std::string(kData) + "qvlogs\\qvwarden"); }

    // The processes of the suite's programs (from the install folder or the
    // install files) and of the panel's driver running now.
    std::vector<int> SuitePids(bool withService = true) {
        const std::vector<std::string> folders = {Host(kInstall), Host(kFiles)};
        std::vector<int> pids;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code error;
            const std::string exe = fs::read_symlink(entry.path() / "exe", error).string();
            const bool ours = std::any_of(folders.begin(), folders.end(),
                                          [&](const std::string& folder) { return exe.rfind(folder, 0) == 0; });
            if (!error && ours && (withService || fs::path(exe).filename() != "qvwarden.exe")) {
                pids.push_back(std::atoi(entry.path().filename().c_str()));
            }
        }
        return pids;
    }
    bool WaitUntilQuiet(int seconds = 240) {
        return WaitFor(
            [&] {
                if (!SuitePids(false).empty()) {
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                return SuitePids(false).empty();
            },
            seconds);
    }

    // The settings a user's choices leave, written into the installer's
    // settings file as the control panel's writers change it: drive E: alone
    // selected (the drive block, the watched mount points and the drives'
    // folder filters), its cache folder left out, two upload workers at full
    // speed and the backup schedule given ("do_backup" attributes). Every
    // other element of the installer's file stays as it was.
    void ChooseDriveE(const std::vector<std::pair<std::string, std::string>>& schedule) {
        const qvhost::CapturedRun assigned = Run(std::string(kInstall) + "qvscanner.exe", "-assignvolumeguid E:\\");
        const size_t at = assigned.output.find("vGuid: ");
        ASSERT_NE(at, std::string::npos) << assigned.output;
        const std::string guid = assigned.output.substr(at + 7, assigned.output.find_first_of(" \r\n,", at + 7) - at - 7);
        const std::string path = std::string(kData) + "qvinfo.xml";
        std::string text = sandbox_.ReadFile(path);
        const size_t drives = text.find("<hard_drives_to_backup>");
        const size_t drivesEnd = text.find("</hard_drives_to_backup>");
        ASSERT_TRUE(drives != std::string::npos && drivesEnd != std::string::npos && drivesEnd > drives) << text;
        text.replace(drives, drivesEnd - drives,
                     "<hard_drives_to_backup>\n    <qvvolume qvVolumeGuid=\"" + guid + "\" mountPointPath=\"E:\\\" />\n");
        // The filters of the drives chosen before go with them.
        for (size_t filter = text.find("<qvdirfilter "); filter != std::string::npos;
             filter = text.find("<qvdirfilter ", filter)) {
            const size_t lineStart = text.rfind('\n', filter) + 1;
            text.erase(lineStart, text.find('\n', filter) + 1 - lineStart);
            filter = lineStart;
        }
        const size_t backupEnd = text.find("</do_backup>");
        ASSERT_NE(backupEnd, std::string::npos) << text;
        text.insert(backupEnd, std::string("    <qvdirfilter dir=\"e:\\\" whichfiles=\"all\" />\n    <qvdirfilter dir=\"") +
                                   kExcluded + "\" whichfiles=\"none\" />\n");
        SetAttribute(&text, "mountpoints", "mountpoints_to_watch", "E:\\");
        std::vector<std::pair<std::string, std::string>> backup = {
            {"max_filesize_mb", "4000"}, {"net_throttle", "100"}, {"net_auto_throttle", "false"},
            {"num_backup_threads", "2"}};
        backup.insert(backup.end(), schedule.begin(), schedule.end());
        for (const auto& [name, value] : backup) SetAttribute(&text, "do_backup", name, value);
        ASSERT_TRUE(sandbox_.WriteFile(path, text));
    }
    // Sets the attribute in the element's start tag (added when missing).
    static void SetAttribute(std::string* text, const std::string& element, const std::string& name,
                             const std::string& value) {
        const size_t tag = text->find("<" + element + " ");
        ASSERT_NE(tag, std::string::npos) << element;
        const size_t tagEnd = text->find('>', tag);
        const size_t at = text->find(" " + name + "=\"", tag);
        if (at != std::string::npos && at < tagEnd) {
            const size_t valueStart = at + name.size() + 3;
            text->replace(valueStart, text->find('"', valueStart) - valueStart, value);
        } else {
            text->insert(tag + element.size() + 2, name + "=\"" + value + "\" ");
        }
    }
    // The elements the installer's settings file holds besides the drives.
    void ExpectInstallersSettingsKept() {
        const std::string text = sandbox_.ReadFile(std::string(kData) + "qvinfo.xml");
        for (const char* element : {"<myidentity ", "<myprefs ", "<uilang ", "<filesetdef ", "<smartwatch ",
                                    "<globalexcludes ", "<scratch_drive "}) {
            EXPECT_NE(text.find(element), std::string::npos) << element << " is gone:\n" << text;
        }
        EXPECT_NE(text.find(std::string("qvlogin=\"") + kEmail + "\""), std::string::npos) << text;
    }

    void SetFault(const std::string& fault) {
        const QvLocalDcTestClient::Reply reply =
            control_->Send("POST", std::string("https://ca100.") + kQvDevelopmentDomain + "/localdc/faults", fault);
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    void ClearFaults() {
        control_->Send("DELETE", std::string("https://ca100.") + kQvDevelopmentDomain + "/localdc/faults", "");
    }

    std::vector<QvDoneRecord> Records() {
        QvFile::ForgetCachedFolders();
        std::vector<QvDoneRecord> records;
        EXPECT_TRUE(ReadDoneRecords(&records));
        return records;
    }
    bool EveryFileRecordedAsItIs() {
        std::map<std::string, std::string> last;
        for (const QvDoneRecord& record : Records()) {
            if ((record.instruction == '+' || record.instruction == '=') && record.chunkType == '0') {
                last[record.fileName] = record.sha1;
            }
        }
        return std::all_of(onDisk_.begin(), onDisk_.end(), [&](const auto& file) {
            const auto found = last.find(file.first);
            return found != last.end() && found->second == QvE2eSha1(file.second);
        });
    }

    // Every version recorded is stored as recorded; nothing of the excluded
    // folder was recorded or stored.
    void CheckRecordedAgainstStored() {
        const std::vector<QvDoneRecord> records = Records();
        std::vector<QvStoredVersion> stored;
        std::string error;
        ASSERT_TRUE(ReadStoredVersions(dataCentre_.Storage(), &stored, &error)) << error;
        for (const std::string& fault : FindRecordFaults(records, stored)) {
            ADD_FAILURE() << fault;
        }
        for (const QvDoneRecord& record : records) {
            EXPECT_NE(record.fileName.rfind(kExcluded, 0), 0u) << record.fileName;
        }
        for (const QvStoredVersion& version : stored) {
            EXPECT_EQ(version.doneLine.find(kExcluded), std::string::npos) << version.doneLine;
        }
    }

    // The restore of E:\Documents to C:\Users\ann\Restored as the user
    // makes it on the restore client's pages: signed in, the folder opened
    // and ticked, the new folder chosen, Restore pressed, the progress page
    // followed to the end. Gives the restored files by their original path.
    std::map<std::string, std::string> RestoreToNewPlace() {
        // The password reaches the pages through the environment, which the
        // tool clears at once; never through a command line.
        setenv("QV_RECOVER_PASSWORD", kPassword, 1);
        const qvhost::CapturedRun run =
            qvhost::RunAndCapture(std::string("\"") + QV_RECOVER_CLICK_PATH + "\" restore " + kEmail +
                                      " E:\\Documents C:\\Users\\ann\\Restored 300",
                                  true, 360000);
        unsetenv("QV_RECOVER_PASSWORD");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        std::map<std::string, std::string> restored;
        for (const auto& [relative, bytes] : FilesBelow(Host("C:\\Users\\ann\\Restored"))) {
            std::string windows = relative;
            std::replace(windows.begin(), windows.end(), '/', '\\');
            // "E\Documents\...": the drive's letter, then the original path.
            const bool drive = windows.size() > 2 && windows[1] == '\\';
            restored[drive ? windows.substr(0, 1) + ":" + windows.substr(1) : windows] = bytes;
        }
        return restored;
    }

    QvSandbox sandbox_;
    QvLocalDcProcess dataCentre_;
    std::unique_ptr<QvLocalDcTestClient> control_;
    std::map<std::string, std::string> onDisk_;  // Windows path -> bytes, the excluded left out
};

TEST_F(QvSuiteEndToEndTest, InstallBackupNowScheduledChangeRestoreAndUninstall) {
    const std::map<std::string, std::string> userFilesBefore = FilesBelow(sandbox_.Root() + "/drives");

    // The installer, with a new account: the service runs afterwards.
    qvhost::CapturedRun run =
        Run(std::string(kFiles) + "qvsetup.exe", std::string("-doinstall \"C:\\Windows\\Temp\\qvifilesdir\" -nogui ") +
                                                  "-createaccount " + kEmail + " " + kPassword);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(WaitFor([&] { return fs::exists(Host(std::string(kData) + "qvreports\\qvwarden_heartbeat.txt")); }, 30));
    // The control panel finds the installation whole.
    run = qvhost::RunAndCapture(std::string("\"") + QV_PANEL_CLICK_PATH + "\" installcheck", true, 60000);
    EXPECT_EQ(run.exitCode, 0) << run.output;

    // The user chooses drive E: and a daily backup at an hour half a day
    // away, so that the first one is the one Backup Now asks for; the
    // service, started again, makes its first scan by itself.
    run = Run(std::string(kInstall) + "qvwarden.exe", "-stop_service");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    ChooseDriveE({{"backup_schedule_type", "once_per_day"},
                  {"backup_schedule_detail", std::to_string((local.tm_hour + 12) % 24)}});
    ExpectInstallersSettingsKept();
    run = Run(std::string(kInstall) + "qvwarden.exe", "-start_service");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(WaitFor([&] { return ServiceLog().find("Parsed qvinfo.xml") != std::string::npos; }, 30));
    ASSERT_TRUE(WaitUntilQuiet());

    // Backup Now in the main window, while the data centre drops a batch,
    // cuts an upload's reply short and answers slowly.
    for (const char* fault : {"api/upload_batch_of_files:drop,times=1", "api/upload_to_vault:truncate,times=1",
                              "*:delay=100,times=5"}) {
        SetFault(fault);
    }
    run = qvhost::RunAndCapture(std::string("\"") + QV_PANEL_CLICK_PATH + "\" backupnow 120", true, 180000);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(ServiceLog().find("found backupNowFlag so spawning qvuplink"), std::string::npos);
    ASSERT_TRUE(WaitUntilQuiet());
    ClearFaults();
    {
        SCOPED_TRACE("after Backup Now with faults");
        CheckRecordedAgainstStored();
    }

    // Backups continuously from now on (the user's choice in the settings);
    // a letter changes, a new one comes and one is deleted. The drives are
    // scanned again (as the panel's rescan asks) and the service's schedule,
    // with no request, starts the pass that sends them.
    ChooseDriveE({{"backup_schedule_type", "continuously"}, {"backup_schedule_detail", "none"}});
    ExpectInstallersSettingsKept();
    Put("letters\\letter 3.txt", QvE2eText(3, 200 + 3 * 331) + "a line added later\n");
    Put("letters\\letter new.txt", "written after the first backup\n");
    const std::string deleted = std::string(kDocuments) + "letters\\letter 7.txt";
    const std::string deletedBytes = onDisk_.at(deleted);
    ASSERT_TRUE(fs::remove(Host(deleted)));
    onDisk_.erase(deleted);
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "startqvscanner_urgent_now_flag.txt", "1"));
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(Host(std::string(kData) + "startqvscanner_urgent_now_flag.txt")); },
                        30));
    ASSERT_TRUE(WaitUntilQuiet());
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "updatestats_now_flag.txt", "1"));
    EXPECT_TRUE(WaitFor([&] { return EveryFileRecordedAsItIs(); }, 180)) << "the change was not backed up";
    EXPECT_NE(ServiceLog().find(kContinuousStart), std::string::npos);
    ASSERT_TRUE(WaitUntilQuiet());
    CheckRecordedAgainstStored();

    // The restore of the folder to a new place, identical to the original;
    // the deleted letter comes back in its last version.
    std::map<std::string, std::string> expected = onDisk_;
    expected[deleted] = deletedBytes;
    for (const std::string& difference : DifferingFiles(expected, RestoreToNewPlace())) {
        ADD_FAILURE() << "restored: " << difference;
    }

    // The uninstallation, as its Uninstall entry runs it: nothing of the
    // suite is left on the computer, the user's files are.
    run = Run(std::string(kInstall) + "qvsetup.exe", "-douninstall -nogui");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(WaitFor([&] { return SuitePids().empty(); }, 30));
    std::map<std::string, std::string> left = FilesBelow(sandbox_.Root() + "/drives");
    std::set<std::string> notTheUsers;
    for (const auto& [path, bytes] : left) {
        // The volume's identity stays on the volume, so that the suite
        // installed again knows the volume it backed up.
        const bool user = userFilesBefore.count(path) != 0 || path.rfind("C/Users/ann/", 0) == 0 ||
                          path.rfind("E/Documents/", 0) == 0 || path.rfind("E/.qvvol/", 0) == 0;
        if (!user) {
            notTheUsers.insert(path);
        }
    }
    EXPECT_EQ(notTheUsers, std::set<std::string>{});
    for (const auto& [path, bytes] : onDisk_) {
        EXPECT_EQ(sandbox_.ReadFile(path), bytes) << path;
    }
    // Nothing of the suite's own keys and no start-up entry; the programs'
    // compatibility entries Windows keeps by program path may stay.
    const std::string registryText = QvE2eReadHostFile(sandbox_.Root() + "/registry.json");
    const nlohmann::json registry = nlohmann::json::parse(registryText, nullptr, false);
    ASSERT_TRUE(registry.is_object()) << registryText;
    for (const auto& [root, keys] : registry.items()) {
        for (const auto& [key, values] : keys.items()) {
            std::string lower = key;
            std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
            EXPECT_EQ(lower.find("software\\quorvane"), std::string::npos) << root << "\\" << key;
            if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, "\\run") == 0) {
                EXPECT_FALSE(values.contains("Quorvane")) << root << "\\" << key;
            }
        }
    }
    EXPECT_EQ(QvE2eReadHostFile(sandbox_.Root() + "/services.json").find("qvwarden"), std::string::npos);
}

}  // namespace
