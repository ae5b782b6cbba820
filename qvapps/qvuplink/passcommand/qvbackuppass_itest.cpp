// The engine's whole backup pass in this process, with its own parts and
// real upload workers, over a volume whose one file is larger than the large
// file threshold: the file reaches the local data centre in chunks and comes
// back byte for byte from what it stored. Passes that each send a small file
// let the done files' self-heal run at most once in seven hours.
#include "passcommand/qvbackuppass.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "donefiles/qvchunksha1cache.h"
#include "donefiles/qvselfheal.h"
#include "entry/qvuplinkentry.h"
#include "files/qvfile.h"
#include "largefile/qvlargefileformat.h"
#include "pass/qvpassend.h"
#include "pass/qvworkercount.h"
#include "passcommand/qvmaintenancecommands.h"
#include "qvfaultyfilesystem.h"
#include "qvpacedclock.h"
#include "runtime/qvuplinkglobals.h"
#include "runtime/qvuplinkrun_test_support.h"
#include "send/qvselfhealgate.h"
#include "send/qvtodotransmission.h"
#include "send/qvtransmission_itest_support.h"

namespace {

constexpr int64_t kChunk = qvlarge::kChunkBytes;
constexpr char kVolumeGuid[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kLargeFile[] = "E:\\Virtual Machines\\disk.vhd";
constexpr char kSmallFile[] = "E:\\Letters\\ann.txt";
constexpr int64_t kHour = 3600000;

std::string Hex16(int64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// A host whose volume E: is backed up, with real upload workers.
class QvBackupPassHostTest : public QvTransmissionDataCentreTest {
protected:
    void SetUp() override {
        QvTransmissionDataCentreTest::SetUp();
        DiscardChunkSha1RetainCache();
        InstallWorkers(2);
        global_numThreadsWeAreUsingToSend = 2;
        qvhost::QvDrive drive;
        drive.letter = 'E';
        sandbox_.AddDrive(drive);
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
        ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kVolumeGuid,
                                                                   kHostSyncHguid, nullptr));
    }
    void TearDown() override {
        DiscardChunkSha1RetainCache();
        QvTransmissionDataCentreTest::TearDown();
    }

    // The volume's one file with this content, changed two hours ago, and its
    // file list as the file list creator writes it.
    void PutFile(const char* path, const std::string& content) {
        ASSERT_TRUE(sandbox_.WriteFile(path, content));
        const int64_t now = sandbox_.Clock().NowGmtMilliseconds();
        WriteData(std::string("qvscanners\\") + kVolumeGuid + "_e____filelist.dat",
                  "# GmtMillisThisListWasStarted: " + Hex16(now - 3600000) +
                      ", GmtDateTime: Thu Feb 29 11:34:56 2024\nf\t" + Hex16(now - 7200000) + "\t" +
                      std::to_string(content.size()) + "\t" + path + "\n");
    }
};

class QvBackupPassDataCentreTest : public QvBackupPassHostTest {
protected:
    void SetUp() override {
        QvBackupPassHostTest::SetUp();
        SetLargeFileThresholdForTesting(kChunk);
        content_.resize(static_cast<size_t>(kChunk + 4321));
        for (size_t i = 0; i < content_.size(); ++i) {
            content_[i] = static_cast<char>((i * 131 + i / 4093) & 0xff);
        }
        PutFile(kLargeFile, content_);
    }
    void TearDown() override {
        SetLargeFileThresholdForTesting(0);
        QvBackupPassHostTest::TearDown();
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

// Passes that each send a new version of one small file; between its todo
// files the pass's seven-hour gate runs the done files' self-heal.
class QvBackupPassSelfHealTest : public QvBackupPassHostTest {
protected:
    void TearDown() override {
        ForgetSelfHealGateStateForTesting();
        SetSelfHealHostSync(QvSelfHealHostSync{});
        QvBackupPassHostTest::TearDown();
    }
    // One pass of a new engine process, ending with exitCode.
    void Pass(const std::string& content, int exitCode = 0) {
        PutFile(kSmallFile, content);
        ForgetSelfHealGateStateForTesting();
        ForgetPassFailureForTesting();
        QvPacedClockScope pacing(sandbox_.Clock());
        ASSERT_EQ(QvRunHandler(QvCompleteSyncCommand, {"-completesync"}).exitCode, exitCode)
            << Log();
    }
    // File checks the data centre answered.
    int FileChecks() const { return Count("Call to DoFileCheck returned XML"); }
    int Count(const std::string& text) const {
        const std::string log = Log();
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
            ++count;
        }
        return count;
    }
    std::string Marker() { return ReadData("qvreports\\qvstat_lastcheck_selfheal.dat"); }
    // The done file as the local one and as the data centre holds it ("" for
    // one it never got).
    std::pair<std::string, std::string> DoneFileHereAndThere() {
        const std::string folder =
            sandbox_.HostPath(std::string(kHostSyncDataDir) + "qvbackup\\qvdatacenter");
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("qv_done_", 0) == 0 && name.size() == 22) {
                return {ReadData("qvbackup\\qvdatacenter\\" + name), StoredForHost("qvdone/" + name)};
            }
        }
        return {};
    }
};

TEST_F(QvBackupPassSelfHealTest, APassSelfHealsWhenNoneRanInSevenHoursAndNotAgainBefore) {
    const int64_t start = sandbox_.Clock().NowGmtMilliseconds();
    Pass("first version\n");
    EXPECT_EQ(FileChecks(), 1) << Log();
    EXPECT_NE(StoredForHost("filecheck/request.xml"), "");
    const std::string marker = Marker();
    ASSERT_FALSE(marker.empty());
    const int64_t ranAt = std::stoll(marker);
    EXPECT_GE(ranAt, start);
    EXPECT_LE(ranAt, sandbox_.Clock().NowGmtMilliseconds());

    // Two hours later the gate asks the marker and lets nothing run.
    sandbox_.Clock().Advance(2 * kHour);
    Pass("second version, a little longer\n");
    EXPECT_GE(Count("ran within within the last 7 hours, so skip this time."), 1) << Log();
    EXPECT_EQ(FileChecks(), 1);
    EXPECT_EQ(Marker(), marker);

    // Eight hours after the first it runs again.
    sandbox_.Clock().Advance(6 * kHour);
    Pass("third version\n");
    EXPECT_EQ(FileChecks(), 2) << Log();
    EXPECT_GT(std::stoll(Marker()), ranAt);
}

TEST_F(QvBackupPassSelfHealTest, TheSelfHealUsesTheEnginesHostExchanges) {
    QvInstallSelfHealHostSync();

    const QvHandlerAnswer answer = QvRunHandler(QvSelfHealCommand, {"-selfheal"});

    EXPECT_EQ(answer.out, "FALSE:nothing_was_healed\n");
    EXPECT_EQ(FileChecks(), 1) << Log();
    // Host information and the upload targets were refreshed.
    EXPECT_EQ(Log().find("no host-information exchange installed"), std::string::npos);
    EXPECT_NE(StoredFormLines("sync_host_info"), "");
    EXPECT_FALSE(global_qv_cvt[0].IsEmpty());

    // The refresh of the stored answer after a lifted freeze.
    ASSERT_TRUE(
        sandbox_.WriteFile(std::string(kHostSyncDataDir) + "qvreports\\qvdc_synchostinfo.xml", ""));
    UpdateQvdcSynchostinfoXmlFromServer();
    EXPECT_EQ(Count("UpdateQvdcSynchostinfoXmlFromServer: DoHttpPostSyncHostInfo succeeded"), 1)
        << Log();
    EXPECT_NE(ReadData("qvreports\\qvdc_synchostinfo.xml"), "");
}

// The data centre was down while a pass pushed its done file: the versions
// it stored reach a restore with the next pass, even one that finds nothing
// to send.
TEST_F(QvBackupPassSelfHealTest, APassWithNothingToSendPushesWhatTheLastPassCouldNot) {
    const std::string content = "the version the data centre stored\n";
    // (The self-heal, which would push the done file once more, ran a moment
    // ago.)
    WriteSelfHealingLastRunTime();
    SetFault("api/upload_qvcomb:status=503");
    Pass(content, 1);
    EXPECT_EQ(Count(std::string("the pass failed: ") + kDoneFileNotPushed), 1) << Log();
    auto [here, there] = DoneFileHereAndThere();
    ASSERT_NE(here.find(kSmallFile), std::string::npos) << Log();
    ASSERT_EQ(there.find(kSmallFile), std::string::npos) << "the push was to fail";

    // The file list as the next scan writes it: the file as it was sent.
    const size_t line = here.find(kSmallFile);
    const std::string modTime = here.substr(here.rfind('\n', line) + 1 + 196, 16);
    WriteData(std::string("qvscanners\\") + kVolumeGuid + "_e____filelist.dat",
              "# GmtMillisThisListWasStarted: " + modTime +
                  ", GmtDateTime: Thu Feb 29 12:34:56 2024\nf\t" + modTime + "\t" +
                  std::to_string(content.size()) + "\t" + kSmallFile + "\n");
    Control("DELETE", "localdc/faults", "");
    sandbox_.Clock().Advance(kHour);
    ForgetPassFailureForTesting();
    {
        QvPacedClockScope pacing(sandbox_.Clock());
        ASSERT_EQ(QvRunHandler(QvCompleteSyncCommand, {"-completesync"}).exitCode, 0) << Log();
    }
    std::tie(here, there) = DoneFileHereAndThere();
    EXPECT_EQ(there, here) << Log();
}

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The record of the last push (the stats file beside the done file) is
// there, but the disk keeps refusing to show it: the push cannot know its
// floor and must not go ahead, and neither may the file check describe the
// done file from a guess. The versions the pass stored are then on the data
// centre but in no done file it holds, and the pass says it failed. Once the
// disk shows the record again, a pass pushes the done file.
TEST_F(QvBackupPassSelfHealTest, APassWhosePushRecordCannotBeReadEndsFailed) {
    Pass("first version\n");
    const struct Case {
        const char* name;
        std::function<void(QvFaultyFileSystem&)> refuse;
    } cases[] = {
        {"its facts, also of the opened file",
         [](QvFaultyFileSystem& faults) {
             faults.FailFactsOf("_stats.xml", 1000);
             faults.FailReadsOfAfterBytes("_stats.xml", 0);
         }},
        {"its opens", [](QvFaultyFileSystem& faults) { faults.FailOpens(1000, 23, "_stats.xml"); }},
    };
    const std::string failedLine = std::string("the pass failed: ") + kDoneFileNotPushed;
    std::string content = "second version";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        content += ", longer";
        const int checks = FileChecks();
        const int failed = Count(failedLine);
        // Eight hours on, so the pass's self-heal asks for a file check too.
        sandbox_.Clock().Advance(8 * kHour);
        {
            QvFaultyFileSystem faults;
            c.refuse(faults);
            Pass(content + "\n", 1);
        }
        EXPECT_EQ(Count(failedLine), failed + 1) << Log();
        EXPECT_EQ(FileChecks(), checks) << "a check asked for from a guess";
        // The version sent stays recorded here, and the data centre lacks it.
        auto [here, there] = DoneFileHereAndThere();
        EXPECT_GT(Occurrences(here, kSmallFile), Occurrences(there, kSmallFile));
    }
    Pass(content + ", and the disk is well again\n");
    auto [here, there] = DoneFileHereAndThere();
    EXPECT_EQ(there, here) << Log();
}

}  // namespace
