// Requests to the background service: the volume-GUID request's bytes, and the
// drive-letter request's time-out, malformed and misplaced answers, with the
// service played by a thread of the test (the real service's answers are in
// qvservicerequests_itest.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "qvfaultyfilesystem.h"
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
    // Whether the file is there, asked of the host itself (not of a file
    // system a test has made to refuse its looks).
    bool OnHost(const char* name) {
        return std::filesystem::exists(sandbox_.HostPath(kStateDataDir + std::string(name)));
    }
    void WriteAnswer(bool success) {
        QvString response;
        ComposeDriveLetterResponse(success, success ? "" : kDriveLetterErrorFailed, &response);
        ASSERT_TRUE(WriteData(kResponse, response.GetCStr()));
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

// A request whose file could not be looked at, or whose time could not be
// had, may be another copy's still waiting for its answer: it is never
// replaced, neither of its files is touched, and the call fails at once.
TEST_F(QvServiceRequestsTest, RequestThatCouldNotBeLookedAtIsNeverReplaced) {
    struct Case {
        const char* what;
        int looksFirstAnswered;
        int looksRefused;
    } const cases[] = {
        {"whether it is there refused", 0, 1},
        {"its time refused", 1, 1},
        {"every look refused", 0, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LeaveRequest("E", "G", 5000);
        WriteAnswer(true);
        const int64_t sleptBefore = sandbox_.Clock().SleptMilliseconds();
        {
            QvFaultyFileSystem fs;
            fs.FailFactsOfAfter(kRequest, c.looksFirstAnswered, c.looksRefused);
            EXPECT_FALSE(QvUiUtil::AskQvwardenToReassignDriveLetter("E", "F"));
        }
        EXPECT_NE(std::string::npos, ReadData(kRequest).find("to_letter=\"G\""));
        EXPECT_TRUE(OnHost(kResponse));
        EXPECT_EQ(sleptBefore, sandbox_.Clock().SleptMilliseconds());
        EXPECT_EQ(0, log_.CountLines("WARNING: QvUiUtil::AskQvwardenToReassignDriveLetter - "
                                     "reassign_drive_letter_request.xml already exists, left "
                                     "from earlier, replacing it"));
    }
    // The one look of the mended call is refused in the first and the last
    // case; in the second it is answered, and the request is young.
    EXPECT_EQ(2, log_.CountLines("ERROR: QvUiUtil::AskQvwardenToReassignDriveLetter - cannot "
                                 "look at reassign_drive_letter_request.xml, not sending this "
                                 "one"));
    EXPECT_EQ(1, log_.CountLines("WARNING: QvUiUtil::AskQvwardenToReassignDriveLetter - "
                                 "reassign_drive_letter_request.xml already exists and waits for "
                                 "its answer, not sending this one"));
}

// An answer file beside a request that could not be looked at may answer
// another request: it is never taken for this one's, and with no answer the
// call can tell is its own the wait ends in "not answered".
TEST_F(QvServiceRequestsTest, AnswerBesideARequestThatCouldNotBeLookedAtIsNotTaken) {
    QvFaultyFileSystem fs;
    int steps = 0;
    FakeProgram late([&] {
        if (++steps == 1) {  // an answer to an older request arrives late
            WriteAnswer(true);
            fs.FailFactsOf(kRequest, 1000000);
        }
    });
    LockstepClock clock;
    clock.Add(&late);
    EXPECT_FALSE(QvUiUtil::AskQvwardenToReassignDriveLetter("E", "F"));
    EXPECT_EQ(20000, clock.SleptMilliseconds());
    EXPECT_EQ(1, log_.CountLines("ERROR: QvUiUtil::AskQvwardenToReassignDriveLetter - not "
                                 "answered: reassign_drive_letter_request.xml could not be "
                                 "looked at, an answer seen is not taken for its own"));
}

// A refused look at the request during the wait is looked at again: the
// answer that comes once the service took the request is the one reported.
TEST_F(QvServiceRequestsTest, RefusedLookDuringTheWaitIsLookedAtAgain) {
    QvFaultyFileSystem fs;
    int steps = 0;
    FakeProgram service([&] {
        ++steps;
        if (steps == 1) {  // a late answer to an older request, while the disk refuses
            WriteAnswer(true);
            fs.FailFactsOf(kRequest, 3);
        } else if (steps == 6 && OnHost(kRequest)) {
            Remove(kRequest);
            WriteAnswer(false);
        }
    });
    LockstepClock clock;
    clock.Add(&service);
    EXPECT_FALSE(QvUiUtil::AskQvwardenToReassignDriveLetter("E", "F"));
    EXPECT_EQ(1, log_.CountLines(
                     "ERROR: QvUiUtil::AskQvwardenToReassignDriveLetter - unabled to reassign "
                     "drive letter"));
    EXPECT_TRUE(NoFilesLeft());
}

// An earlier answer that cannot be deleted could be taken for this request's:
// the request is not sent, or the wait stops, and the call fails.
TEST_F(QvServiceRequestsTest, AnswerThatCannotBeDeletedIsNeverTakenForThisOnes) {
    struct Case {
        const char* what;
        bool beforeTheCall;
    } const cases[] = {
        {"left before the call", true},
        {"arriving during the wait", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QvFaultyFileSystem fs;
        if (c.beforeTheCall) {
            WriteAnswer(true);
            fs.FailDeletesOf(kResponse);
        }
        int steps = 0;
        FakeProgram service([&] {
            ++steps;
            if (steps == 1 && !c.beforeTheCall) {  // a late answer to an older request
                WriteAnswer(true);
                fs.FailDeletesOf(kResponse);
            } else if (steps == 2 && OnHost(kRequest)) {  // taken; answered later
                Remove(kRequest);
            } else if (steps == 5) {
                WriteAnswer(false);
            }
        });
        LockstepClock clock;
        clock.Add(&service);
        EXPECT_FALSE(QvUiUtil::AskQvwardenToReassignDriveLetter("E", "F"));
        fs.FailDeletesOf("");
        Remove(kResponse);
        Remove(kRequest);
    }
    EXPECT_EQ(1, log_.CountLines("ERROR: QvUiUtil::AskQvwardenToReassignDriveLetter - cannot "
                                 "delete an earlier reassign_drive_letter_response.xml, not "
                                 "sending this one"));
    EXPECT_EQ(1, log_.CountLines("ERROR: QvUiUtil::AskQvwardenToReassignDriveLetter - cannot "
                                 "delete an answer to another request, this request's answer "
                                 "cannot be told from it"));
}

// A request that could not be moved into place was never sent: the call
// fails without waiting for an answer that could only be another's.
TEST_F(QvServiceRequestsTest, RequestNotMovedIntoPlaceFailsWithoutWaiting) {
    QvFaultyFileSystem fs;
    fs.FailMovesWhere([](const std::string&, const std::string& to) {
        return to.find(kRequest) != std::string::npos;
    });
    EXPECT_FALSE(QvUiUtil::AskQvwardenToReassignDriveLetter("E", "F"));
    EXPECT_EQ(10, fs.MoveCalls());
    EXPECT_EQ(4 * 50, sandbox_.Clock().SleptMilliseconds());
    EXPECT_EQ(1, log_.CountLines("ERROR: QvUiUtil::AskQvwardenToReassignDriveLetter - cannot "
                                 "move the request file into place"));
    EXPECT_TRUE(NoFilesLeft());
}

}  // namespace
