// Test support for sending to the local data centre as a backup pass does: a
// host whose first backup is complete, whose settings name the account and
// whose network reaches the data centre; the engine installed under the
// upload workers' names; readers of the done files and of what the vault
// stored.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "hostsync/qvhostsync_test_support.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "pass/qvworkercount.h"
#include "qvtestpaths.h"
#include "send/qvsmallfilebatch.h"
#include "targets/qvuploadtargets.h"
#include "workers/qvworkerharvest.h"

// Ends the test where the engine would pause backups and end.
struct QvPassPaused {
    int reason;
};

class QvReachableNetworkServices : public QvUploadTargetServices {
public:
    int NetworkState() override { return kQvNetworkOurCaAnswered; }
    [[noreturn]] void PauseAndExit(int reason, QvLockHandle*) override {
        throw QvPassPaused{reason};
    }
};

class QvTransmissionDataCentreTest : public QvHostSyncTest {
protected:
    void SetUp() override {
        StartDataCentre();
        WriteSettings("online_hostname=\"annspc\" qvlogin=\"ann@example.com\"");
        WriteData("qvreports\\qvdc_synchostinfo.xml", "<contents qvgeoloc=\"false\" />\n");
        SetHostInfo("qvserver_time=" + std::to_string(sandbox_.Clock().NowGmtMilliseconds()));
        // This computer's first backup is complete.
        WriteData("qvreports\\qvstat_endfirstbackupmillis.txt", "1709000000000\n");
        WriteData("qvreports\\qvstat_lastbackupcompleted.xml", "<contents />\n");
        QvSetUploadTargetServicesForTesting(&services_);
        QvClearUploadSlotTargets();
        global_millisOfLastCacheMiss = 0;
        global_chokeLevel = 0;
        global_runFilesSent = 0;
        global_runBytesSent = 0;
        ForgetBatchDateTimesForTesting();
        ForgetHarvestStateForTesting();
        ForgetPassFailureForTesting();  // each test is a pass of its own
    }
    void TearDown() override {
        QvSetUploadTargetServicesForTesting(nullptr);
        global_numThreadsWeAreUsingToSend = -1;
        QvHostSyncTest::TearDown();
    }

    // The engine (or another program) under the worker names of the first
    // count slots.
    void InstallWorkers(int count, const std::string& program = QV_UPLINK_PATH) {
        for (int i = 0; i < count && i < 20; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "x64\\qvupl64_thread%02d.exe", i);
            ASSERT_TRUE(sandbox_.InstallProgram(kHostSyncInstallDir + std::string(name), program));
        }
    }

    // The lines of every done file.
    std::vector<std::string> DoneLines() {
        std::vector<std::string> lines;
        const std::string folder =
            sandbox_.HostPath(std::string(kHostSyncDataDir) + "qvbackup\\qvdatacenter");
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("qv_done_", 0) != 0 || name.size() != 22) {
                continue;
            }
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    // The original bytes of every version the vault stored, by its upload
    // file id (byName false) or by the path its done line names.
    std::map<std::string, std::string> StoredOriginals(bool byName) const {
        std::map<std::string, std::string> stored;
        for (const std::string& line : StoredVersions()) {
            // host, fguid, piece, size, data path, done line (whose last
            // field is the path)
            std::vector<std::string> fields;
            std::istringstream in(line);
            for (std::string field; std::getline(in, field, '\t');) {
                fields.push_back(field);
            }
            if (fields.size() < 6) {
                continue;
            }
            std::ifstream data(fields[4], std::ios::binary);
            std::stringstream bytes;
            bytes << data.rdbuf();
            stored[byName ? fields.back() : fields[1]] = bytes.str();
        }
        return stored;
    }

    // The newest version of the large file the done files name, put
    // together from what the vault stored under the upload file ids of its
    // chunk lines: each chunk as its newest line names it (a chunk that did
    // not change gets no new line), up to the chunk count of the newest
    // whole-file line, whose size it must have.
    std::string RestoreLargeFile() {
        const std::map<std::string, std::string> stored = StoredOriginals(false);
        std::map<std::string, std::string> newestChunks;
        std::string restored;
        for (const std::string& line : DoneLines()) {
            const std::string sequence = line.substr(132, 5);
            if (line[129] == '1') {
                restored.clear();
                for (int i = 0; i < std::stoi(sequence, nullptr, 16); ++i) {
                    char chunk[16];
                    std::snprintf(chunk, sizeof chunk, "%05x", i);
                    restored += newestChunks[chunk];
                }
                EXPECT_EQ(std::to_string(restored.size()),
                          line.substr(215, line.find('\t', 215) - 215));
                continue;
            }
            const auto copy = stored.find(line.substr(23, 83));
            EXPECT_NE(copy, stored.end()) << "no stored copy of " << line;
            newestChunks[sequence] = copy != stored.end() ? copy->second : "";
        }
        return restored;
    }

    QvReachableNetworkServices services_;
};
