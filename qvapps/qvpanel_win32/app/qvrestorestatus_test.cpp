// The restore status: counts of this account's restores by status folder.
#include "qvrestorestatus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qvfaultyfilesystem.h"
#include "qvpanel_test_support.h"
#include "text/qvutil.h"

namespace {

// One line of Base64, as the restore client writes it.
std::string Base64(const std::string& text) {
    char* encoded = nullptr;
    int count = 0;
    EXPECT_TRUE(QvUtil::Base64Encode(text.data(), static_cast<int>(text.size()), &encoded, &count));
    std::string result;
    for (int i = 0; i < count; ++i) {
        if (encoded[i] != '\n') result += encoded[i];
    }
    free(encoded);
    return result;
}

// A restore description as the restore client writes it.
std::string Description(const std::string& email, const std::string& address) {
    const std::string inner = "{\n    \"email\": \"" + email + "\",\n    \"treeBrowsingUrl\": \"" + address + "\"\n}\n";
    return "{\n    \"type\": 1,\n    \"info\": \"" + Base64(inner) + "\"\n}\n";
}

class QvRestoreStatusTest : public QvPanelTest {
protected:
    QvRestoreStatusTest() {
        RestoreStatus::Instance().ForgetForTesting();
        WriteSettings("qvlogin=\"ann@example.com\"");
        WriteInstall("qvinstall.xml", "<contents>\n<qvinstall qvurl=\"https://ca001.quorvane.com\" />\n</contents>\n");
    }
    ~QvRestoreStatusTest() override { RestoreStatus::Instance().ForgetForTesting(); }

    void AddRestore(const std::string& status, const std::string& name, const std::string& email = "ann@example.com",
                    const std::string& address = "https://restore.quorvane.com") {
        ASSERT_TRUE(WriteData("qvrecover\\" + status + "\\" + name + "\\restore_info.json", Description(email, address)));
    }
    void MoveRestore(const std::string& from, const std::string& to, const std::string& name) {
        const std::string text = ReadData("qvrecover\\" + from + "\\" + name + "\\restore_info.json");
        ASSERT_TRUE(WriteData("qvrecover\\" + to + "\\" + name + "\\restore_info.json", text));
        std::error_code error;
        std::filesystem::remove_all(sandbox_.HostPath(std::string(kStateDataDir) + "qvrecover\\" + from + "\\" + name),
                                    error);
    }
    // Refreshes after moving the suite's clock on (the first refresh scans at once).
    void RefreshAfter(int64_t milliseconds) {
        qvhost::GetClock()->SleepMilliseconds(milliseconds);
        RestoreStatus::Instance().Refresh();
    }
    void ExpectCounts(int running, int succeeded, int failed) {
        RestoreStatus& status = RestoreStatus::Instance();
        EXPECT_EQ(status.Running(), running);
        EXPECT_EQ(status.Succeeded(), succeeded);
        EXPECT_EQ(status.Failed(), failed);
    }
};

// Status folders that do not exist yet are normal (no restore ever ended
// that way): nothing to count and nothing to log, however often it polls.
TEST_F(QvRestoreStatusTest, WithoutTheRestoreFolderEverythingIsZero) {
    RefreshAfter(0);
    ExpectCounts(0, 0, 0);
    AddRestore("active", "r1");
    RefreshAfter(5000);
    RefreshAfter(5000);
    ExpectCounts(1, 0, 0);
    EXPECT_EQ(log_.Text().find("GetListOfFileInfosInDir"), std::string::npos) << log_.Text();
}

TEST_F(QvRestoreStatusTest, ARestoreMovesFromRunningToSucceeded) {
    AddRestore("active", "r1");
    RefreshAfter(0);
    ExpectCounts(1, 0, 0);
    MoveRestore("active", "completedSuccess", "r1");
    RefreshAfter(5000);
    ExpectCounts(0, 1, 0);
}

// A new restore changes the running count only: the finished ones stay
// counted, whether or not their folders are read again.
TEST_F(QvRestoreStatusTest, FinishedRestoresStayCountedWhileANewOneRuns) {
    for (const char* name : {"s1", "s2", "s3"}) AddRestore("completedSuccess", name);
    AddRestore("completedFailed", "f1");
    RefreshAfter(0);
    ExpectCounts(0, 3, 1);
    AddRestore("active", "r4");
    RefreshAfter(5000);
    ExpectCounts(1, 3, 1);
}

// A restore that finishes while another account's starts leaves the number
// of running folders the same: the running count still changes.
TEST_F(QvRestoreStatusTest, AFolderWhoseRestoresChangedIsCountedAgain) {
    AddRestore("active", "mine");
    RefreshAfter(0);
    ExpectCounts(1, 0, 0);
    MoveRestore("active", "completedSuccess", "mine");
    AddRestore("active", "theirs", "bob@example.com");
    RefreshAfter(5000);
    ExpectCounts(0, 1, 0);
}

// The restore client makes a restore's folder before it writes the folder's
// description (and a read may fail once): a restore not read yet is read
// again at the next scan, though the list of folders stayed the same. One
// read is enough for a restore that was read.
TEST_F(QvRestoreStatusTest, ARestoreNotReadYetIsReadAtTheNextScan) {
    AddRestore("completedSuccess", "done");
    ASSERT_TRUE(std::filesystem::create_directories(
        sandbox_.HostPath(std::string(kStateDataDir) + "qvrecover\\active\\starting")));
    {
        QvFaultyFileSystem fs;
        fs.FailOpens(1, 32, "done");
        RefreshAfter(0);
    }
    ExpectCounts(0, 0, 0);
    AddRestore("active", "starting");
    RefreshAfter(5000);
    ExpectCounts(1, 1, 0);

    QvFaultyFileSystem fs;
    fs.FailOpens(100, 5, "restore_info.json");
    RefreshAfter(5000);
    ExpectCounts(1, 1, 0);
}

TEST_F(QvRestoreStatusTest, ScansAreAtLeastFiveSecondsApart) {
    RefreshAfter(0);
    AddRestore("active", "r1");
    RefreshAfter(3000);
    ExpectCounts(0, 0, 0);
    RefreshAfter(2000);  // 5 s after the first scan
    ExpectCounts(1, 0, 0);
}

TEST_F(QvRestoreStatusTest, OnlyThisAccountAndEnvironmentCount) {
    AddRestore("active", "mine");
    AddRestore("active", "other", "bob@example.com");
    AddRestore("active", "net", "ann@example.com", "https://restore.quorvane.net");
    AddRestore("active", "slash", "ann@example.com", "https://restore.quorvane.com/");
    ASSERT_TRUE(WriteData("qvrecover\\active\\broken\\restore_info.json", "{ \"type\": 1 }\n"));
    RefreshAfter(0);
    ExpectCounts(1, 0, 0);
}

TEST(QvRestoreStatusRulesTest, EnvironmentClasses) {
    struct Case {
        const char* address;
        int environment;
    };
    const Case cases[] = {{"https://a.quorvane.com", 0}, {"https://a.quorvane.net", 1}, {"https://a.quorvane.pet", 2},
                          {"https://a.quorvane.org", 3}, {"https://a.quorvane.com/", 3}, {"localhost", 0},
                          {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(RestoreStatus::EnvironmentClass(c.address), c.environment) << c.address;
}

TEST(QvRestoreStatusRulesTest, AnAddressBeforeTheEmailIsNotTaken) {
    std::string email, address;
    const std::string inner = "\"treeBrowsingUrl\": \"https://x.quorvane.net\"\n\"email\": \"ann@example.com\",\n";
    const std::string file = "  \"info\": \"" + Base64(inner) + "\"\n";
    ASSERT_TRUE(RestoreStatus::ReadDescription(file, &email, &address));
    EXPECT_EQ(email, "ann@example.com");
    EXPECT_EQ(address, "");
    EXPECT_FALSE(RestoreStatus::ReadDescription("{ \"type\": 1 }\n", &email, &address));
}

}  // namespace
