// The suite end to end: a tree of about 200 files on drive E: (files of equal
// content and empty files among them) backed up to the local data centre by
// the file list creator's pass and the engine's "-completesync" (a real
// process with its upload workers), a first pass with the data centre's
// faults switched on and a file changed while the pass runs, then a clean
// incremental pass after changes and a deletion, and one after an older
// copy of a file was put back. Whatever the done files record must be what
// the data centre stored, byte for byte; every file selected comes back as
// it is on disk, each version once, and a restore prepared by the data
// centre holds every file; excluded files never leave the computer.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "localdc_process.h"
#include "localdc_testclient.h"
#include "qvbackupreport.h"
#include "qvdeployment.h"
#include "qve2e_files.h"
#include "qve2e_installation.h"
#include "qvfaultyfilesystem.h"
#include "qvhostconfig.h"
#include "qvprocess.h"
#include "qvscanner_test_support.h"
#include "qvtestpaths.h"

namespace {

namespace fs = std::filesystem;

constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
constexpr char kDocuments[] = "E:\\Documents\\";
constexpr char kExcludedFolder[] = "E:\\Documents\\cache\\";
constexpr int kWorkers = 4;

class QvBackupEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine runs in real time; the file list creator, in this
        // process, on the sandbox's clock set to the same time.
        scanner_.Sandbox().Clock().SetGmtMilliseconds(
            std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count());
        std::string error;
        ASSERT_TRUE(dataCentre_.Start(Sandbox().Root() + "/dc", {"--quiet"}, &error)) << error;
        control_ = std::make_unique<QvLocalDcTestClient>(
            dataCentre_.CaFile(), std::vector<std::string>{dataCentre_.ConnectToLine()});
        ASSERT_TRUE(QvWriteInstallationForDataCentre(Sandbox(), dataCentre_, kInstall, kScanHguid));
        ASSERT_TRUE(Sandbox().InstallProgram(std::string(kInstall) + "qvuplink.exe", QV_UPLINK_PATH));
        for (int i = 0; i < kWorkers; ++i) {
            ASSERT_TRUE(Sandbox().InstallProgram(
                std::string(kInstall) + "x64\\qvupl64_thread0" + std::to_string(i) + ".exe",
                QV_UPLINK_PATH));
        }
        scanner_.WriteSettings({{'E', kScanGuidE}}, std::string("<qvdirfilter dir=\"") +
                                                        kExcludedFolder +
                                                        "\" whichfiles=\"none\" />\n");
        onDisk_["E:\\readme.txt"] = "user file\n";  // the scanner sandbox's own
        MakeTree();
    }

    void TearDown() override {
        control_.reset();
        EXPECT_TRUE(dataCentre_.Stop()) << "qvlocaldc did not stop cleanly";
    }

    QvSandbox& Sandbox() { return scanner_.Sandbox(); }

    // Writes a file of the tree (a path below E:\Documents\) and remembers
    // it as backed up or as excluded.
    void Put(const std::string& relative, const std::string& bytes) {
        const std::string path = kDocuments + relative;
        ASSERT_TRUE(Sandbox().WriteFile(path, bytes)) << path;
        if (path.rfind(kExcludedFolder, 0) == 0) {
            excluded_.insert(path);
        } else {
            onDisk_[path] = bytes;
        }
    }
    void Delete(const std::string& relative) {
        const std::string path = kDocuments + relative;
        ASSERT_TRUE(fs::remove(Sandbox().HostPath(path)));
        onDisk_.erase(path);
    }

    // About 200 files: small notes, medium pictures of noise, names with
    // blanks and letters beyond ASCII, an empty file and an excluded folder.
    void MakeTree() {
        for (int i = 0; i < 150; ++i) {
            Put("notes\\note " + std::to_string(i) + ".txt", QvE2eText(i, 40 + (i * 97) % 3000));
        }
        for (int i = 0; i < 30; ++i) {
            Put("Fotos\\Ürlaub été 2024\\bild " + std::to_string(i) + ".raw",
                QvE2eNoise(i, 20000 + (i * 7919) % 90000));
        }
        Put("Résumé – final.txt", QvE2eText(1000, 5000));
        Put("empty file", "");
        Put("tabellen\\Übersicht März.csv", QvE2eText(1001, 120000));
        // Files whose content another file has too: sent once, recorded for
        // each.
        Put("copies\\note 1 copy.txt", QvE2eText(1, 40 + 97 % 3000));
        Put("copies\\bild 0 again.raw", QvE2eNoise(0, 20000));
        Put("copies\\also empty", "");
        for (int i = 0; i < 10; ++i) {
            Put("cache\\cached page " + std::to_string(i) + ".html", QvE2eText(2000 + i, 500));
        }
    }

    // The file list creator's pass, then the engine's, as the background
    // service runs them; between the two, while the pass is under way,
    // duringPass may change the files.
    void BackupPass(const std::function<void()>& duringPass = nullptr) {
        ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
        if (duringPass) {
            duringPass();
        }
        const qvhost::CapturedRun run = qvhost::RunAndCapture(
            std::string("\"") + kInstall + "qvuplink.exe\" -completesync", true, 120000);
        ASSERT_TRUE(run.started);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0) << run.output;
    }

    void SetFault(const std::string& fault) {
        const QvLocalDcTestClient::Reply reply = control_->Send(
            "POST", std::string("https://ca100.") + kQvDevelopmentDomain + "/localdc/faults", fault);
        ASSERT_EQ(reply.status, 200) << reply.body;
    }
    void ClearFaults() {
        control_->Send("DELETE", std::string("https://ca100.") + kQvDevelopmentDomain + "/localdc/faults",
                       "");
    }

    std::vector<QvDoneRecord> Records() {
        QvFile::ForgetCachedFolders();
        std::vector<QvDoneRecord> records;
        EXPECT_TRUE(ReadDoneRecords(&records));
        return records;
    }

    // Every version the done files record as sent is in the data centre,
    // byte for byte as its SHA-1 says; the contents recorded for each file,
    // in order. Files under the excluded folder are neither recorded nor
    // stored.
    std::map<std::string, std::vector<std::string>> CheckRecordedAgainstStored() {
        std::vector<QvStoredVersion> all;
        std::string error;
        EXPECT_TRUE(ReadStoredVersions(dataCentre_.Storage(), &all, &error)) << error;
        std::map<std::pair<std::string, std::string>, std::string> stored;
        for (const QvStoredVersion& version : all) {
            EXPECT_EQ(version.doneLine.find(kExcludedFolder), std::string::npos) << version.doneLine;
            stored[{version.fguid, version.piece}] = QvE2eReadHostFile(version.dataPath);
        }
        std::map<std::string, std::vector<std::string>> versions;
        for (const QvDoneRecord& record : Records()) {
            EXPECT_NE(record.fileName.rfind(kExcludedFolder, 0), 0u) << record.fileName;
            // A whole file sent ('+'), or one whose content was stored
            // before ('='): the line names the stored copy either way.
            if (record.instruction != '+' && record.instruction != '=') {
                continue;
            }
            const auto copy = stored.find({record.fguid, record.piece});
            if (copy == stored.end()) {
                ADD_FAILURE() << "recorded as sent, never stored: " << record.fileName;
                continue;
            }
            EXPECT_EQ(QvE2eSha1(copy->second), record.sha1) << record.fileName;
            EXPECT_EQ(static_cast<int64_t>(copy->second.size()), record.bytes) << record.fileName;
            versions[record.fileName].push_back(copy->second);
        }
        return versions;
    }

    QvScannerSandbox scanner_;
    QvLocalDcProcess dataCentre_;
    std::unique_ptr<QvLocalDcTestClient> control_;
    std::map<std::string, std::string> onDisk_;  // Windows path -> bytes
    std::set<std::string> excluded_;
};

TEST_F(QvBackupEndToEndTest, EveryFileComesBackOncePerVersionThroughFaultsAndChanges) {
    // A first pass against a data centre that drops a batch half-way, then
    // stores the batch sent again but cuts its reply short, and answers
    // slowly.
    for (const char* fault : {"api/upload_batch_of_files:drop,times=1",
                              "api/upload_batch_of_files:truncate,times=1",
                              "api/upload_to_vault:truncate,times=1", "*:delay=100,times=3"}) {
        SetFault(fault);
    }
    BackupPass();
    ClearFaults();
    {
        SCOPED_TRACE("after the pass with faults");
        CheckRecordedAgainstStored();
    }

    // A clean pass sends what the first one left, and a new note that
    // changes after the list was made: the version it records is the one on
    // disk when it was read, so the next pass has nothing to send for it.
    // Then an incremental pass after two changes and a deletion sends only
    // the changes.
    Put("notes\\note new.txt", "a note written between the passes\n");
    BackupPass([this] { Put("notes\\note new.txt", QvE2eText(7, 5000) + "changed during the pass\n"); });
    const std::string note3 = std::string(kDocuments) + "notes\\note 3.txt";
    const std::string firstNote3 = onDisk_.at(note3);
    const auto firstNote3Time = fs::last_write_time(Sandbox().HostPath(note3));
    const size_t before = Records().size();
    Put("notes\\note 3.txt", "a new third note\n");
    Put("Fotos\\Ürlaub été 2024\\bild 4.raw", QvE2eNoise(4000, 30000));
    Delete("notes\\note 5.txt");
    BackupPass();
    const std::vector<QvDoneRecord> records = Records();
    std::set<std::string> sentLast;
    for (size_t i = before; i < records.size(); ++i) {
        sentLast.insert(records[i].fileName);
    }
    EXPECT_EQ(sentLast, (std::set<std::string>{std::string(kDocuments) + "notes\\note 3.txt",
                                               std::string(kDocuments) +
                                                   "Fotos\\Ürlaub été 2024\\bild 4.raw"}));

    // The engine's check for deleted files, run now rather than a day later.
    const qvhost::CapturedRun expiry = qvhost::RunAndCapture(
        std::string("\"") + kInstall + "qvuplink.exe\" -expire_files_test 24", false, 60000);
    EXPECT_EQ(expiry.exitCode, 0) << expiry.output;
    bool deletionRecorded = false;
    for (const QvDoneRecord& record : Records()) {
        deletionRecorded |= record.instruction == '-' &&
                            record.fileName == std::string(kDocuments) + "notes\\note 5.txt";
    }
    EXPECT_TRUE(deletionRecorded);

    // A folder the file list creator cannot list on its next walk (its
    // rights changed): its files are not taken for deleted by the engine's
    // check and keep every version.
    {
        QvFaultyFileSystem faults;
        faults.FailListings("Documents\\tabellen");
        ASSERT_EQ(0, scanner_.Run({"-urgent_refresh_all"}));
    }
    const qvhost::CapturedRun unlisted = qvhost::RunAndCapture(
        std::string("\"") + kInstall + "qvuplink.exe\" -expire_files_test 24", false, 60000);
    EXPECT_EQ(unlisted.exitCode, 0) << unlisted.output;
    for (const QvDoneRecord& record : Records()) {
        const bool inTheFolder = record.fileName.find("\\tabellen\\") != std::string::npos;
        EXPECT_FALSE(record.instruction == '-' && inTheFolder) << record.fileName;
    }

    // The first note 3 put back with its own, older time: a version of its
    // own, recorded by the next pass as the content it stored first.
    Put("notes\\note 3.txt", firstNote3);
    fs::last_write_time(Sandbox().HostPath(note3), firstNote3Time);
    const size_t beforeOlderCopy = Records().size();
    BackupPass();
    const std::vector<QvDoneRecord> afterOlderCopy = Records();
    ASSERT_EQ(afterOlderCopy.size(), beforeOlderCopy + 1);
    EXPECT_EQ(afterOlderCopy.back().fileName, note3);
    EXPECT_EQ(afterOlderCopy.back().instruction, '=');

    const auto versions = CheckRecordedAgainstStored();
    for (const auto& [path, bytes] : onDisk_) {
        const auto found = versions.find(path);
        ASSERT_NE(found, versions.end()) << "never stored: " << path;
        EXPECT_EQ(found->second.back(), bytes) << path;
        for (size_t i = 1; i < found->second.size(); ++i) {
            EXPECT_NE(found->second[i], found->second[i - 1]) << "a version stored twice: " << path;
        }
    }
    EXPECT_EQ(versions.at(note3).size(), 3u);
    EXPECT_EQ(versions.size(), onDisk_.size() + 1) << "the files on disk and the deleted note";

    // A restore of the computer: every file as it is on disk (those of equal
    // content and the empty ones too) and the deleted note's last version.
    std::map<std::string, std::string> expected = onDisk_;
    expected[std::string(kDocuments) + "notes\\note 5.txt"] =
        versions.at(std::string(kDocuments) + "notes\\note 5.txt").back();
    EXPECT_EQ(QvE2eRestoreFromDataCentre(Sandbox(), dataCentre_, kScanHguid), expected);
}

// After the first backup, new files of equal content (a download saved
// twice, a copy made in another folder before the next pass, two equal
// notes): the pass that selects them records each one, leaves nothing
// remaining, and a restore prepared right after it gives every file back.
TEST_F(QvBackupEndToEndTest, NewFilesOfEqualContentAreRecordedByThePassThatSelectedThem) {
    BackupPass();
    for (int pass = 2; pass <= 3; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const std::string tag = std::to_string(pass);
        const std::string download = QvE2eNoise(5000 + pass, 30000);
        Put("downloads\\twinA " + tag + ".bin", download);
        Put("downloads\\twinB " + tag + ".bin", download);
        Put("Fotos\\twinA " + tag + " Kopie.bin", download);
        Put("notes\\twin note " + tag + ".txt", QvE2eText(6000 + pass, 700));
        Put("notes\\twin note " + tag + " (1).txt", QvE2eText(6000 + pass, 700));
        BackupPass();

        std::set<std::string> recorded;
        for (const QvDoneRecord& record : Records()) {
            recorded.insert(record.fileName);
        }
        for (const auto& [path, bytes] : onDisk_) {
            EXPECT_EQ(recorded.count(path), 1u) << "not recorded by its pass: " << path;
        }
        const std::string remaining = scanner_.ReadData("qvreports\\qvstat_remainingbackup.xml");
        EXPECT_NE(remaining.find("remainingnumfilesforbackup=\"0\""), std::string::npos)
            << remaining;
        EXPECT_EQ(QvE2eRestoreFromDataCentre(Sandbox(), dataCentre_, kScanHguid), onDisk_);
    }
}

}  // namespace
