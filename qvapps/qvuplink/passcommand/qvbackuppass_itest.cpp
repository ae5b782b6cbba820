// The engine's whole backup pass in this process, with its own parts and
// real upload workers, over a volume whose one file is larger than the large
// file threshold: the file reaches the local data centre in chunks and comes
// back byte for byte from what it stored.
#include "passcommand/qvbackuppass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "backup/qvchunksha1cache.h"
#include "backup/qvlargefileformat.h"
#include "backup/qvtodotransmission.h"
#include "backup/qvworkercount.h"
#include "engine/qvuplinkrun_test_support.h"
#include "files/qvfile.h"
#include "hostsync/qvhostsync_test_support.h"
#include "qvpacedclock.h"
#include "targets/qvuploadtargets.h"

namespace {

constexpr int64_t kChunk = qvlarge::kChunkBytes;
constexpr char kVolumeGuid[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kLargeFile[] = "E:\\Virtual Machines\\disk.vhd";

class ReachableNetwork : public QvUploadTargetServices {
public:
    int NetworkState() override { return kQvNetworkOurCaAnswered; }
    [[noreturn]] void PauseAndExit(int reason, QvLockHandle*) override {
        ADD_FAILURE() << "the pass paused backups, reason " << reason;
        std::exit(2);
    }
};

std::string Hex16(int64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

class QvBackupPassDataCentreTest : public QvHostSyncTest {
protected:
    void SetUp() override {
        StartDataCentre();
        WriteSettings("online_hostname=\"annspc\" qvlogin=\"ann@example.com\"");
        WriteData("qvreports\\qvdc_synchostinfo.xml", "<contents qvgeoloc=\"false\" />\n");
        SetHostInfo("qvserver_time=" + std::to_string(sandbox_.Clock().NowGmtMilliseconds()));
        WriteData("qvreports\\qvstat_endfirstbackupmillis.txt", "1709000000000\n");
        WriteData("qvreports\\qvstat_lastbackupcompleted.xml", "<contents />\n");
        QvSetUploadTargetServicesForTesting(&network_);
        QvClearUploadSlotTargets();
        SetLargeFileThresholdForTesting(kChunk);
        DiscardChunkSha1RetainCache();
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(sandbox_.InstallProgram(std::string(kHostSyncInstallDir) + "x64\\qvupl64_thread0" +
                                                    std::to_string(i) + ".exe",
                                                QV_UPLINK_PATH));
        }
        global_numThreadsWeAreUsingToSend = 2;

        // Volume E: to back up, holding the large file, and its file list as
        // the file list creator writes it.
        qvhost::QvDrive drive;
        drive.letter = 'E';
        sandbox_.AddDrive(drive);
        content_.resize(static_cast<size_t>(kChunk + 4321));
        for (size_t i = 0; i < content_.size(); ++i) {
            content_[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
        }
        ASSERT_TRUE(sandbox_.WriteFile(kLargeFile, content_));
        ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kVolumeGuid,
                                                                   kHostSyncHguid, nullptr));
        WriteData("qvinfo.xml",
                  std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvinfo>\n"
                              "<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") +
                      kVolumeGuid +
                      "\" mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n"
                      "<do_backup dst_type=\"qvdatacenter\" dst_fileformat=\"qvff\" "
                      "max_filesize_mb=\"4000\">\n</do_backup>\n</qvinfo>\n");
        WriteData("qvvolumes.xml",
                  std::string("<contents>\n<qvvol_metadata lastAssignedQvVolShortId=\"00a\" />\n"
                              "<qvvolume qvVolumeGuid=\"") +
                      kVolumeGuid + "\" mountPointPathHex=\"453a5c\" />\n</contents>\n");
        const int64_t now = sandbox_.Clock().NowGmtMilliseconds();
        WriteData(std::string("qvscanners\\") + kVolumeGuid + "_e____filelist.dat",
                  "# GmtMillisThisListWasStarted: " + Hex16(now - 3600000) +
                      ", GmtDateTime: Thu Feb 29 11:34:56 2024\nf\t" + Hex16(now - 7200000) +
                      "\t" + std::to_string(content_.size()) + "\t" + kLargeFile + "\n");
    }
    void TearDown() override {
        SetLargeFileThresholdForTesting(0);
        DiscardChunkSha1RetainCache();
        QvSetUploadTargetServicesForTesting(nullptr);
        global_numThreadsWeAreUsingToSend = -1;
        QvHostSyncTest::TearDown();
    }

    // The lines of every done file.
    std::vector<std::string> DoneLines() {
        std::vector<std::string> lines;
        const std::string folder =
            sandbox_.HostPath(std::string(kHostSyncDataDir) + "qvbackup\\qvdatacenter");
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().filename().string().rfind("qv_done_", 0) != 0) {
                continue;
            }
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // The stored bytes by upload file id.
    std::map<std::string, std::string> StoredByFguid() const {
        std::map<std::string, std::string> stored;
        for (const std::string& version : StoredVersions()) {
            std::vector<std::string> fields;
            std::istringstream in(version);
            for (std::string field; std::getline(in, field, '\t');) {
                fields.push_back(field);
            }
            if (fields.size() >= 5) {
                std::ifstream data(fields[4], std::ios::binary);
                std::stringstream bytes;
                bytes << data.rdbuf();
                stored[fields[1]] = bytes.str();
            }
        }
        return stored;
    }

    ReachableNetwork network_;
    std::string content_;
};

TEST_F(QvBackupPassDataCentreTest, LargeFileGoesInChunksAndRestoresByteForByte) {
    {
        QvPacedClockScope pacing(sandbox_.Clock());
        EXPECT_EQ(QvRunHandler(QvCompleteSyncCommand, {"-completesync"}).exitCode, 0);
    }
    const std::vector<std::string> lines = DoneLines();
    ASSERT_EQ(lines.size(), 3u) << Log();
    const std::map<std::string, std::string> stored = StoredByFguid();
    std::map<std::string, std::string> chunks;  // by chunk sequence
    for (const std::string& line : lines) {
        EXPECT_NE(line.find(std::string("\t") + kLargeFile), std::string::npos) << line;
        if (line[129] == '5') {
            const auto copy = stored.find(line.substr(23, 83));
            ASSERT_NE(copy, stored.end()) << line;
            chunks[line.substr(132, 5)] = copy->second;
        }
    }
    std::string restored;
    for (const auto& [sequence, bytes] : chunks) {
        restored += bytes;
    }
    EXPECT_EQ(lines.back()[129], '1');  // the whole-file line completes it
    EXPECT_TRUE(restored == content_) << "restored " << restored.size() << " bytes";
}

}  // namespace
