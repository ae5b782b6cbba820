/*
 * Runs the drive-letter handler against a sandbox and compares three results: the reply text,
 * whether the request file is still there, and which drives exist. The fixture's Handle runs in
 * each test, while Request is left out where the request must be a link or lie in another data
 * folder. The expected reply is spelled out whole, so a change to its layout in the handler has to
 * be repeated here.
 */
#include "loop/qvdriveletter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "loop/qvdatafiles.h"
#include "qvdrives.h"
#include "qvwarden_test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr char kRequest[] = "reassign_drive_letter_request.xml";
constexpr char kResponse[] = "reassign_drive_letter_response.xml";

// An empty error stands for success and gives result "1"; any other text gives result "0" and
// appears in the error attribute.
std::string Response(const char* error) {
    return std::string(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<response>\n<status result=\"") +
           (error[0] == '\0' ? "1" : "0") + "\" error=\"" + error + "\" /></response>\n";
}

class QvDriveLetterTest : public ::testing::Test {
protected:
    void Request(const std::string& from, const std::string& to) {
        // An empty letter leaves its attribute out instead of writing it empty, so the malformed
        // cases cover a missing attribute.
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<request>\n<reassigndrive";
        if (!from.empty()) {
            text += " from_letter=\"" + from + "\"";
        }
        if (!to.empty()) {
            text += " to_letter=\"" + to + "\"";
        }
        warden_.WriteData(kRequest, text + " />\n</request>\n");
    }
    void Handle() {
        const QvString request = DataFilePath(kRequest);
        const QvString response = DataFilePath(kResponse);
        const QvString temporary = DataFilePath("reassign_drive_letter_response.tmp");
        HandleReassignDriveLetter(&request, &response, &temporary);
    }

    // The test framework builds a new fixture for each test, so each one gets its own sandbox
    // object.
    QvwardenSandbox warden_;
};

// The volume of E: becomes F: (the same folder), the request is gone and the
// answer says so; a letter given as "E:" counts as E.
TEST_F(QvDriveLetterTest, MovesTheVolumeAndAnswers) {
    qvhost::QvDrive before;
    ASSERT_TRUE(qvhost::FindDrive('E', &before));
    // The lower-case "f" also checks that the new letter is turned into upper case before the
    // rename.
    Request("E:", "f");
    Handle();
    EXPECT_EQ(warden_.ReadData(kResponse), Response(""));
    EXPECT_FALSE(warden_.DataExists(kRequest));
    qvhost::QvDrive after;
    ASSERT_TRUE(qvhost::FindDrive('F', &after));
    EXPECT_EQ(after.hostFolder, before.hostFolder);
    EXPECT_FALSE(qvhost::FindDrive('E', nullptr));
}

// Requests the service must not carry out: the answer says why and no
// volume loses its letter. A malformed or unreadable request stays.
TEST_F(QvDriveLetterTest, RefusesWhatItMustNotDo) {
    // The target of the link in the last case. Its content is a well-formed request outside the
    // data folder, so a refusal must come from the link and not from the text.
    warden_.Sandbox().WriteFile("C:\\Users\\request.xml",
                                "<reassigndrive from_letter=\"E\" to_letter=\"F\" />");
    struct Case {
        const char* name;
        std::string from;
        std::string to;
        const char* error;
        bool requestStays;
    } cases[] = {
        {"no new letter", "E", "", kReassignMalformed, true},
        {"no old letter", "", "F", kReassignMalformed, true},
        {"not a letter", "1", "F", kReassignMalformed, true},
        {"new letter in use", "E", "D", kReassignFailed, false},
        {"the system volume", "C", "G", kReassignFailed, false},
        {"no such volume", "Q", "G", kReassignFailed, false},
        {"a link for a request", "link", "", kReassignCannotOpen, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refused requests can stay behind, so each case starts by removing the last one. For a
        // link this removes the link itself and leaves its target alone.
        fs::remove(warden_.HostData(kRequest));
        if (c.from == "link") {
            fs::create_symlink(warden_.Sandbox().HostPath("C:\\Users\\request.xml"),
                               warden_.HostData(kRequest));
        } else {
            Request(c.from, c.to);
        }
        Handle();
        EXPECT_EQ(warden_.ReadData(kResponse), Response(c.error));
        EXPECT_EQ(warden_.DataExists(kRequest), c.requestStays);
        // The drives are not set up again between cases, so checking after each one shows which
        // case moved a volume by mistake.
        for (char letter : {'C', 'D', 'E'}) {
            EXPECT_TRUE(qvhost::FindDrive(letter, nullptr)) << letter;
        }
        // G is the new letter in two of the refused cases, so it must still be free.
        EXPECT_FALSE(qvhost::FindDrive('G', nullptr));
    }
}

// The volume that holds the data folder keeps its letter.
TEST_F(QvDriveLetterTest, TheDataFolderVolumeKeepsItsLetter) {
    // Moves the data folder to E:, which makes E the letter that the handler must refuse to
    // change.
    warden_.Sandbox().WriteFile(std::string(kWardenInstall) + "qvinstall.xml",
                                std::string("<contents hguid=\"") + QvwardenSandbox::Hguid() +
                                    "\" datadir=\"E:\\qvdata\\\" />\n");
    // Drops the remembered folders so that the new datadir is taken up by the calls that follow.
    QvFile::ForgetCachedFolders();
    warden_.Sandbox().WriteFile(std::string("E:\\qvdata\\") + kRequest,
                                "<reassigndrive from_letter=\"E\" to_letter=\"G\" />");
    Handle();
    EXPECT_EQ(warden_.Sandbox().ReadFile(std::string("E:\\qvdata\\") + kResponse),
              Response(kReassignFailed));
    EXPECT_TRUE(qvhost::FindDrive('E', nullptr));
    EXPECT_FALSE(qvhost::FindDrive('G', nullptr));
}

}  // namespace
