// Requests to the background service: the volume-GUID request's bytes, and the
// drive-letter request's time-out, malformed and misplaced answers, with the
// service played by a thread of the test (the real service's answers are in
// qvservicerequests_itest.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "qvlockstepclock.h"
#include "qvpanel_test_support.h"
#include "state/qvservicerequestformat.h"

namespace {

constexpr char kRequest[] = "reassign_drive_letter_request.xml";
constexpr char kResponse[] = "reassign_drive_letter_response.xml";
constexpr char kRequestTemp[] = "reassign_drive_letter_request.tmp";

class QvServiceRequestsTest : public QvPanelTest {
protected:
    void Remove(const std::string& relative) {
        std::remove(sandbox_.HostPath(kStateDataDir + relative).c_str());
    }
    // A request left by someone else, written the given time ago.
    void LeaveRequest(const char* from, const char* to, int64_t ageMillis) {
        QvString text;
        ComposeDriveLetterRequest(from, to, &text);
        ASSERT_TRUE(WriteData(kRequest, text.GetCStr()));
        const std::string path = kStateDataDir + std::string(kRequest);
        const int64_t when = sandbox_.Clock().NowGmtMilliseconds() - ageMillis;
        ASSERT_TRUE(QvFile::SetFileCreationAndModTime(path.c_str(), when, when));
    }
    bool NoFilesLeft() {
        return !DataExists(kRequest) && !DataExists(kResponse) && !DataExists(kRequestTemp);
    }
};

TEST_F(QvServiceRequestsTest, VolumeGuidRequestCarriesTheTimeAndTheHexMountPoint) {
    QvUiUtil::QvVolumesXml_SpawnAsyncQvscannerAsRootToAssignVolumeGuid("E:\\");
    EXPECT_EQ(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvscannerrequest "
        "gmtMillisOfRequest=\"1709210096000\" mountPointPathHex=\"453a5c\" />\n"
        "</contents>\n",
        ReadData("startqvscanner_assignvolumeguid.xml"));
    EXPECT_FALSE(DataExists("startqvscanner_assignvolumeguid.xml.tmp"));
}

TEST_F(QvServiceRequestsTest, NoServiceTimesOutAfterTwentySecondsAndCleansUp) {
    EXPECT_FALSE(QvUiUtil::AskQvwardenToReassignDriveLetter("E", "F"));
    EXPECT_EQ(20000, sandbox_.Clock().SleptMilliseconds());
    EXPECT_EQ(1, log_.CountLines(
                     "ERROR: QvUiUtil::AskQvwardenToReassignDriveLetter - timed out, qvwarden did "
                     "not respond"));
    EXPECT_TRUE(NoFilesLeft());
}

TEST_F(QvServiceRequestsTest, MalformedAnswerFails) {
    FakeProgram service([this] {
        if (DataExists(kRequest)) {
            Remove(kRequest);
            WriteData(kResponse, "<response><status /></response>");
        }
    });
    LockstepClock clock;
    clock.Add(&service);
    EXPECT_FALSE(QvUiUtil::AskQvwardenToReassignDriveLetter("E", "F"));
    EXPECT_EQ(1, log_.CountLines("ERROR: QvUiUtil::AskQvwardenToReassignDriveLetter - response "
                                 "file is malformed"));
    EXPECT_TRUE(NoFilesLeft());
}

// A request younger than the wait is another copy's, still waiting for its
// answer: nothing is sent, and its files stay.
TEST_F(QvServiceRequestsTest, RequestInFlightIsLeftAloneAndTheCallFails) {
    LeaveRequest("E", "G", 5000);
    EXPECT_FALSE(QvUiUtil::AskQvwardenToReassignDriveLetter("E", "F"));
    EXPECT_NE(std::string::npos, ReadData(kRequest).find("to_letter=\"G\""));
    EXPECT_EQ(0, sandbox_.Clock().SleptMilliseconds());
}

// An answer that appears while this request is still waiting to be taken
// belongs to another request and is not reported.
TEST_F(QvServiceRequestsTest, AnswerBeforeTheRequestWasTakenIsNotThisOnesAnswer) {
    int steps = 0;
    FakeProgram service([&] {
        ++steps;
        QvString response;
        if (steps == 1) {  // an answer to an older request arrives late
            ComposeDriveLetterResponse(true, "", &response);
            WriteData(kResponse, response.GetCStr());
        } else if (steps == 3 && DataExists(kRequest)) {
            Remove(kRequest);
            ComposeDriveLetterResponse(false, kDriveLetterErrorFailed, &response);
            WriteData(kResponse, response.GetCStr());
        }
    });
    LockstepClock clock;
    clock.Add(&service);
    EXPECT_FALSE(QvUiUtil::AskQvwardenToReassignDriveLetter("E", "F"));
    EXPECT_EQ(1, log_.CountLines("WARNING: QvUiUtil::AskQvwardenToReassignDriveLetter - dropping "
                                 "an answer that came before qvwarden took this request"));
    EXPECT_EQ(1, log_.CountLines(
                     "ERROR: QvUiUtil::AskQvwardenToReassignDriveLetter - unabled to reassign "
                     "drive letter"));
}

}  // namespace
