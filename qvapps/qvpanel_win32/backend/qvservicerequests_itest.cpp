// Requests to the real background service, started once for the suite
// through the sandbox service manager: a volume's move to another drive
// letter, answered by the service, and a volume identity, given by the file
// list creator the service starts. The panel's waits run in real time here
// (the service answers within milliseconds).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "qvdrives.h"
#include "qvpacedclock.h"
#include "qvpanel_service_test_support.h"
#include "qvpaneltesting.h"
#include "state/qvservicerequestformat.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

namespace {

namespace fs = std::filesystem;

constexpr char kHguid[] = "0123456789abcdef01234567";
constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kRequest[] = "reassign_drive_letter_request.xml";
constexpr char kResponse[] = "reassign_drive_letter_response.xml";
constexpr char kRequestTemp[] = "reassign_drive_letter_request.tmp";
constexpr char kPhoto[] = "Fotos\\Urlaub \xC3\xBC" "ber.jpg";
constexpr char kSong[] = "Musik\\Lied.mp3";
constexpr char kRefused[] =
    "ERROR: QvUiUtil::AskQvwardenToReassignDriveLetter - unabled to reassign drive letter";

class QvServiceRequestsRealServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sandbox_ = new QvSandbox;
        sandbox_->Clock().SetGmtMilliseconds(QvRunningService::RealNowMillis());
        for (const char* folder : {"qvbackup", "qvscanners", "qvlogs", "qvreports", "qvupdates"}) {
            fs::create_directories(sandbox_->HostPath(kData + std::string(folder)));
        }
        sandbox_->WriteFile(std::string(QvRunningService::kInstall) + "qvinstall.xml",
                            std::string("<contents hguid=\"") + kHguid + "\" />\n");
        sandbox_->InstallProgram(std::string(QvRunningService::kInstall) + "qvscanner.exe",
                                 QV_SCANNER_PATH);
        for (const char letter : {'E', 'H', 'K'}) {
            qvhost::QvDrive drive;
            drive.letter = letter;
            sandbox_->AddDrive(drive);
        }
        sandbox_->WriteFile(std::string("E:\\") + kPhoto, "the user's photo");
        sandbox_->WriteFile(std::string("H:\\") + kSong, "the user's song");
        service_ = new QvRunningService(*sandbox_);
        started_ = service_->Start(&startError_);
    }
    static void TearDownTestSuite() {
        delete service_;
        delete sandbox_;
        service_ = nullptr;
        sandbox_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(started_) << startError_;
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvSystem::ForgetProcessWideFactsForTesting();
        ForgetPanelBackendStateForTesting();
        log_ = std::make_unique<QvLogCapture>(*sandbox_);
        paced_ = std::make_unique<QvPacedClockScope>(sandbox_->Clock(), 1);
    }
    void TearDown() override {
        paced_.reset();
        log_.reset();
        ForgetPanelBackendStateForTesting();
        QvUiUtil::ForgetProcessWideStateForTesting();
    }

    // The drive table as the service left it: the letters of the volume
    // that holds the file.
    static std::string LettersOf(const char* file) {
        qvhost::ReloadDriveTable();
        std::string letters;
        for (char letter = 'C'; letter <= 'Z'; ++letter) {
            if (QvFile::FileExists((std::string(1, letter) + ":\\" + file).c_str())) {
                letters += letter;
            }
        }
        return letters;
    }
    static bool DataExists(const std::string& relative) {
        return QvFile::FileExists((kData + relative).c_str());
    }
    static bool NoFilesLeft() {
        return !DataExists(kRequest) && !DataExists(kResponse) && !DataExists(kRequestTemp);
    }
    // A request left by someone else, written the given time ago.
    static void LeaveRequest(const char* from, const char* to, int64_t ageMillis) {
        QvString text;
        ComposeDriveLetterRequest(from, to, &text);
        const std::string path = kData + std::string(kRequest);
        ASSERT_TRUE(sandbox_->WriteFile(path, text.GetCStr()));
        const int64_t when = sandbox_->Clock().NowGmtMilliseconds() - ageMillis;
        ASSERT_TRUE(QvFile::SetFileCreationAndModTime(path.c_str(), when, when));
    }

    static QvSandbox* sandbox_;
    static QvRunningService* service_;
    static bool started_;
    static std::string startError_;
    std::unique_ptr<QvLogCapture> log_;
    std::unique_ptr<QvPacedClockScope> paced_;
};

QvSandbox* QvServiceRequestsRealServiceTest::sandbox_ = nullptr;
QvRunningService* QvServiceRequestsRealServiceTest::service_ = nullptr;
bool QvServiceRequestsRealServiceTest::started_ = false;
std::string QvServiceRequestsRealServiceTest::startError_;

// A move the service refuses (the letter is taken) is reported as a failure;
// the one it makes, as done. Either way no request file is left. (The
// service finds the request at its next check, within seconds.)
TEST_F(QvServiceRequestsRealServiceTest, DriveLetterAnswerOfTheServiceIsReported) {
    ASSERT_EQ("H", LettersOf(kSong));
    EXPECT_FALSE(QvUiUtil::AskQvwardenToReassignDriveLetter("H", "D"));  // the removable D:
    EXPECT_EQ(1, log_->CountLines(kRefused));
    EXPECT_EQ("H", LettersOf(kSong));
    EXPECT_TRUE(NoFilesLeft());

    EXPECT_TRUE(QvUiUtil::AskQvwardenToReassignDriveLetter("H", "I"));
    EXPECT_EQ("I", LettersOf(kSong));
    EXPECT_EQ(1, log_->CountLines(kRefused));
    EXPECT_TRUE(NoFilesLeft());
}

// A request left from an earlier run (the service was not running) is
// replaced: the volume goes where the user asked now, not where the old
// request said.
TEST_F(QvServiceRequestsRealServiceTest, LeftoverRequestIsReplacedByTheNewOne) {
    ASSERT_EQ("E", LettersOf(kPhoto));
    LeaveRequest("E", "G", 60000);
    EXPECT_TRUE(QvUiUtil::AskQvwardenToReassignDriveLetter("E", "F"));
    EXPECT_EQ("F", LettersOf(kPhoto));
    EXPECT_TRUE(NoFilesLeft());
}

// The request carries the time and the mount point: the service accepts it
// as fresh, and the file list creator it starts gives the volume an identity
// of this computer.
TEST_F(QvServiceRequestsRealServiceTest, VolumeGuidRequestMakesTheServiceGiveTheVolumeAnIdentity) {
    const std::string file = "K:\\.qvvol\\qvvol_id.xml";
    fs::remove(sandbox_->HostPath(file));
    QvUiUtil::QvVolumesXml_SpawnAsyncQvscannerAsRootToAssignVolumeGuid("K:\\");
    EXPECT_FALSE(DataExists("startqvscanner_assignvolumeguid.xml.tmp"));
    ASSERT_TRUE(QvRunningService::WaitFor(
        [&] { return sandbox_->ReadFile(file).find(kHguid) != std::string::npos; }, 20))
        << service_->Log();
    EXPECT_NE(std::string::npos,
              service_->Log().find("honoring req for qvscanner_assignvol numMillisOld="));
    EXPECT_NE(std::string::npos,
              service_->Log().find("qvscanner.exe\" -assignvolumeguid_hex 4b3a5c"));
    EXPECT_FALSE(DataExists("startqvscanner_assignvolumeguid.xml"));
}

}  // namespace
