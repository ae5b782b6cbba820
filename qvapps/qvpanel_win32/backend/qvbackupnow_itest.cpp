// "Backup Now" from the control panel to a real backup pass: the panel's
// request, then what the real background service does with it (delete the
// flag, start "qvuplink.exe -completesync"), with the real file list creator
// and upload engine as processes against the local data centre. A "Pause
// Backup" before it left the stop flag, which holds the engine back, and the
// pause file, which holds the service back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qvpanel_engine_test_support.h"
#include "qvpanel_service_test_support.h"
#include "qvprocess.h"
#include "qvtestpaths.h"
#include "state/qvpauserequests.h"

namespace {

namespace fs = std::filesystem;

constexpr char kGuidE[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";

class QvBackupNowRealEngineTest : public QvPanelRealEngineTest {
protected:
    void SetUp() override {
        QvPanelRealEngineTest::SetUp();
        InstallProgram("qvscanner.exe", QV_SCANNER_PATH);
        InstallProgram("x64\\qvupl64_thread00.exe", QV_UPLINK_PATH);
        InstallProgram("x64\\qvupl64_thread01.exe", QV_UPLINK_PATH);
        qvhost::QvDrive drive;
        drive.letter = 'E';
        sandbox_.AddDrive(drive);
        ASSERT_TRUE(
            QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuidE, kHguid, nullptr));
        WriteData("qvinfo.xml",
                  std::string("<contents>\n<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") +
                      kGuidE +
                      "\" mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n"
                      "<do_backup max_filesize_mb=\"4000\">\n</do_backup>\n</contents>\n");
        // The user's files: notes, two of equal content, names beyond ASCII.
        for (int i = 0; i < 8; ++i) {
            Put("E:\\Notes\\note " + std::to_string(i) + ".txt",
                "note " + std::to_string(i) + " " + std::string(300 + 41 * i, 'n') + "\n");
        }
        Put("E:\\Notes\\copy of note 3.txt", "note 3 " + std::string(300 + 41 * 3, 'n') + "\n");
        Put("E:\\Fotos \xC3\x9C"
            "bersicht\\caf\xC3\xA9.txt",
            "a name beyond ASCII\n");
        QvUiUtil::ForgetProcessWideStateForTesting();
    }

    void Put(const std::string& path, const std::string& bytes) {
        ASSERT_TRUE(sandbox_.WriteFile(path, bytes)) << path;
        files_.insert(path);
    }
    bool DataExists(const std::string& relative) {
        return fs::exists(sandbox_.HostPath(kData + relative));
    }
    qvhost::CapturedRun RunProgram(const std::string& program, const std::string& option) {
        return qvhost::RunAndCapture("\"" + std::string(kInstall) + program + "\" " + option, true,
                                     120000);
    }

    // For each path the done files name, the upload of its newest version
    // (a file of equal content to one sent shares its upload).
    std::map<std::string, std::string> RecordedUploads() {
        std::map<std::string, std::string> uploads;
        const std::string folder = sandbox_.HostPath(std::string(kData) + "qvbackup\\qvdatacenter");
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().filename().string().rfind("qv_done_", 0) != 0) {
                continue;
            }
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                std::vector<std::string> fields;
                std::istringstream words(line);
                for (std::string field; std::getline(words, field, '\t');) {
                    fields.push_back(field);
                }
                if (fields.size() > 4) {
                    uploads[fields.back()] = fields[4];
                }
            }
        }
        return uploads;
    }
    // The uploads the data centre stored.
    std::set<std::string> StoredUploads() {
        std::set<std::string> uploads;
        for (const std::string& line : StoredVersions()) {
            const size_t start = line.find('\t') + 1;
            uploads.insert(line.substr(start, line.find('\t', start) - start));
        }
        return uploads;
    }

    std::set<std::string> files_;
    QvRunningService service_{sandbox_};
};

TEST_F(QvBackupNowRealEngineTest, BackupNowAfterAPauseStartsARealBackupPass) {
    // A scan made the file lists; the service runs.
    const qvhost::CapturedRun scan = RunProgram("qvscanner.exe", "-urgent_refresh_all");
    ASSERT_EQ(0, scan.exitCode) << scan.output;
    std::string error;
    ASSERT_TRUE(service_.Start(&error)) << error;
    // "Pause Backup" (continuous schedule): the stop flag and a two-hour pause.
    ASSERT_TRUE(DoAction_PauseBackup());
    ASSERT_TRUE(DataExists("qvuplink_stop_flag.txt"));
    ASSERT_TRUE(DataExists("pauseinfo.xml"));

    // The service may take the flag while the panel still writes it, and the
    // call then reports a failure for a request that went through; what
    // counts is the pass below.
    QvUiUtil::RequestBackupNow();
    EXPECT_FALSE(DataExists("qvuplink_stop_flag.txt"));
    EXPECT_FALSE(DataExists("pauseinfo.xml"));
    // The service takes the flag and starts the pass; it ends by itself.
    ASSERT_TRUE(QvRunningService::WaitFor(
        [&] {
            return service_.Log().find("After async run qvuplink -completesync") !=
                   std::string::npos;
        },
        60))
        << service_.Log();
    EXPECT_FALSE(DataExists("backup_now_flag.txt"));
    EXPECT_NE(std::string::npos,
              service_.Log().find(" found backupNowFlag so spawning qvuplink"));
    ASSERT_TRUE(QvRunningService::WaitFor([&] { return service_.Running().empty(); }, 120));

    // Every file of the drive is recorded as sent, and the upload its
    // record names is in the data centre.
    const std::map<std::string, std::string> recorded = RecordedUploads();
    const std::set<std::string> stored = StoredUploads();
    for (const std::string& path : files_) {
        const auto upload = recorded.find(path);
        ASSERT_NE(recorded.end(), upload) << path;
        EXPECT_EQ(1u, stored.count(upload->second)) << path;
    }
    EXPECT_NE(std::string::npos, ReadData("overviewstatus.xml").find("not_running"));
}

}  // namespace
