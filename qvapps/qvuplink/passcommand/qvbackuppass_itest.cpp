// The engine's whole backup pass in this process, with its own parts and
// real upload workers, over a volume whose one file is larger than the large
// file threshold: the file reaches the local data centre in chunks and comes
// back byte for byte from what it stored.
#include "passcommand/qvbackuppass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "backup/qvchunksha1cache.h"
#include "backup/qvlargefileformat.h"
#include "backup/qvtodotransmission.h"
#include "backup/qvtransmission_itest_support.h"
#include "backup/qvworkercount.h"
#include "engine/qvuplinkrun_test_support.h"
#include "files/qvfile.h"
#include "qvpacedclock.h"

namespace {

constexpr int64_t kChunk = qvlarge::kChunkBytes;
constexpr char kVolumeGuid[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kLargeFile[] = "E:\\Virtual Machines\\disk.vhd";

std::string Hex16(int64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

class QvBackupPassDataCentreTest : public QvTransmissionDataCentreTest {
protected:
    void SetUp() override {
        QvTransmissionDataCentreTest::SetUp();
        SetLargeFileThresholdForTesting(kChunk);
        DiscardChunkSha1RetainCache();
        InstallWorkers(2);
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
        QvTransmissionDataCentreTest::TearDown();
    }

    std::string content_;
};

TEST_F(QvBackupPassDataCentreTest, LargeFileGoesInChunksAndRestoresByteForByte) {
    {
        QvPacedClockScope pacing(sandbox_.Clock());
        EXPECT_EQ(QvRunHandler(QvCompleteSyncCommand, {"-completesync"}).exitCode, 0);
    }
    const std::vector<std::string> lines = DoneLines();
    ASSERT_EQ(lines.size(), 3u) << Log();
    for (const std::string& line : lines) {
        EXPECT_NE(line.find(std::string("\t") + kLargeFile), std::string::npos) << line;
    }
    EXPECT_EQ(lines[0][129], '5');  // two chunks,
    EXPECT_EQ(lines[2][129], '1');  // then the whole-file line completes them
    const std::string restored = RestoreLargeFile();
    EXPECT_TRUE(restored == content_) << "restored " << restored.size() << " bytes";
}

}  // namespace
