// Test support for the control panel against the real upload engine (a
// process of its own): the local data centre started, this computer's
// installation in cluster 100 encrypting for the data centre's key, and the
// engine installed as "qvuplink.exe". The engine runs in real time, so the
// sandbox's clock is set to the real time at the start.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "files/qvfile.h"
#include "qvdrives.h"
#include "qvhttp_test_support.h"
#include "qvpaneltesting.h"
#include "qvtestpaths.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

class QvPanelRealEngineTest : public QvHttpLocalDcTest {
protected:
    static constexpr char kHguid[] = "0123456789abcdef01234567";
    static constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
    static constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

    void SetUp() override {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvSystem::ForgetProcessWideFactsForTesting();
        ForgetPanelBackendStateForTesting();
        StartDataCentre();
        sandbox_.Clock().SetGmtMilliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvinstall.xml",
                                       std::string("<contents hguid=\"") + kHguid +
                                           "\" cluster_num=\"100\" qvcaurl=\"https://ca100." +
                                           kQvDevelopmentDomain + "/\" />\n"));
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "userPub.pem",
                                       kQvDevelopmentDataCenterPublicKeyPem));
        InstallProgram("qvuplink.exe", QV_UPLINK_PATH);
    }
    void TearDown() override {
        ForgetPanelBackendStateForTesting();
        QvHttpLocalDcTest::TearDown();
    }

    // A program of the build in the install folder under name.
    void InstallProgram(const std::string& name, const char* program) {
        ASSERT_TRUE(sandbox_.InstallProgram(std::string(kInstall) + name, program)) << name;
    }
    void WriteData(const std::string& relative, const std::string& text) {
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + relative, text)) << relative;
    }
    std::string ReadData(const std::string& relative) {
        return sandbox_.ReadFile(std::string(kData) + relative);
    }

    // The scanner and an upload worker installed, and drive E: (volume
    // guid) chosen for backup in the settings with doBackupAttributes on
    // its do_backup element (after max_filesize_mb).
    void ChooseDriveEForBackup(const char* guid, const std::string& doBackupAttributes) {
        InstallProgram("qvscanner.exe", QV_SCANNER_PATH);
        InstallProgram("x64\\qvupl64_thread00.exe", QV_UPLINK_PATH);
        qvhost::QvDrive drive;
        drive.letter = 'E';
        sandbox_.AddDrive(drive);
        ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", guid, kHguid, nullptr));
        WriteData("qvinfo.xml", std::string("<contents>\n<qvinfo qvlogin=\"ann@example.com\" />\n"
                                            "<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") +
                                    guid +
                                    "\" mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n"
                                    "<do_backup max_filesize_mb=\"4000\"" +
                                    doBackupAttributes + ">\n</do_backup>\n</contents>\n");
    }
};
