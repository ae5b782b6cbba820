// The drive wake: ping logs and wake files in the ".qvvol" folders of the
// selected drives, and the identity report.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "log/qvlogcapture_test_support.h"
#include "qvscanner_test_support.h"
#include "scan/qvdrivewake.h"

namespace fs = std::filesystem;

namespace {

// The fixture selects two volumes, E and F, but only F's folder is looked at for ping logs and
// wake files; E matters for the identity report.
class QvDriveWakeTest : public ::testing::Test {
protected:
    // F is added before the settings that select it are written, and the settings are then read
    // into memory so that the selection is in force when a test calls the drive wake.
    void SetUp() override {
        f_ = scanner_.AddVolume('F', kScanGuidF);
        scanner_.WriteSettings({{'E', kScanGuidE}, {'F', kScanGuidF}}, "");
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    }

    // The names in F:\.qvvol other than the identity files.
    std::set<std::string> QvVolNames() {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(f_ + "/.qvvol")) {
            std::string name = entry.path().filename().string();
            // Looking for the prefix from position 0 only means "starts with". Names that are not
            // well formed, such as "ping_20240101_7.log", are returned too, which lets a test show
            // that they survive.
            if (name.rfind("ping_", 0) == 0 || name.rfind("wake_", 0) == 0) {
                names.insert(name);
            }
        }
        return names;
    }
    void Put(const std::string& name, const std::string& text = "line\n") {
        scanner_.Sandbox().WriteFile("F:\\.qvvol\\" + name, text);
    }

    QvScannerSandbox scanner_;
    // Built from the sandbox inside scanner_, so it has to stay declared after it.
    QvLogCapture log_{scanner_.Sandbox()};
    std::string f_;
};

// The sandbox's day is 20240229. Run one advances 0007 to 0008 under its old date and then deletes
// it, so no ping log is left. Run two begins 0000 for today, and run three renames that to 0001.
TEST_F(QvDriveWakeTest, PingLogOfAnEarlierDayIsAdvancedThenDeletedAndTodaysBegunNextRun) {
    Put("ping_20240101_0007.log");
    Put("wake_20240101_4071938265.txt");
    // Carries today's date, so the clean-up of earlier days has to leave it in all three runs.
    Put("wake_20240229_4071938265.txt");
    Put("ping_20240101_7.log");  // not a ping log's name
    PingDrivesThatAreSelectedForBackup();
    EXPECT_EQ((std::set<std::string>{"wake_20240229_4071938265.txt", "ping_20240101_7.log"}),
              QvVolNames());
    PingDrivesThatAreSelectedForBackup();
    EXPECT_EQ((std::set<std::string>{"wake_20240229_4071938265.txt", "ping_20240101_7.log",
                                     "ping_20240229_0000.log"}),
              QvVolNames());
    PingDrivesThatAreSelectedForBackup();
    // Two lines are expected, from runs two and three, because the rename keeps the content of
    // 0000.
    std::string log = scanner_.Sandbox().ReadFile("F:\\.qvvol\\ping_20240229_0001.log");
    // The time of the run, " - randomNum=" and ten digits, a line each run.
    EXPECT_TRUE(std::regex_match(log, std::regex("(2024022912\\d{4} - randomNum=\\d{10}\n){2}")))
        << log;
}

// 9000 is still reached by counting up from 8999, and only the step after it goes back to 5000.
// The 0999 case shows that the number stays four digits wide.
TEST_F(QvDriveWakeTest, CounterWrapsFromAboveNineThousandToFiveThousand) {
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {{"ping_20240229_8999.log", "ping_20240229_9000.log"},
                 {"ping_20240229_9000.log", "ping_20240229_5000.log"},
                 {"ping_20240229_0999.log", "ping_20240229_1000.log"}};
    for (const Case& c : cases) {
        // The names are a copy in a set, so files can be removed from the folder while looping
        // over them.
        for (const std::string& name : QvVolNames()) {
            fs::remove(f_ + "/.qvvol/" + name);
        }
        Put(c.before);
        PingDrivesThatAreSelectedForBackup();
        EXPECT_EQ(std::set<std::string>{c.after}, QvVolNames()) << c.before;
    }
}

TEST_F(QvDriveWakeTest, IdentityReportNamesEachVolumeGuidOrWhyItHasNone) {
    std::string tooShort = "<c vguid=\"" + std::string(kScanGuidF) + "\" />";
    // The file is brought to 49 characters here and to 50 below. The two texts differ by one
    // blank, so length alone decides between "too short" and a GUID that is read.
    tooShort.resize(49, ' ');
    std::string longEnough = tooShort + " ";
    const std::string identity = "F:\\.qvvol\\qvvol_id.xml";
    scanner_.Sandbox().WriteFile(identity, tooShort);
    PingDrivesThatAreSelectedForBackup();
    EXPECT_NE(std::string::npos,
              log_.Text().find(
                  "F:\\ withVolGuidFromDisk=qvvol_id_xml_file_present_and_read_but_too_short"));
    scanner_.Sandbox().WriteFile(identity, longEnough);
    PingDrivesThatAreSelectedForBackup();
    std::string log = log_.Text();
    EXPECT_NE(std::string::npos,
              log.find("vGuidReport: E:\\ withVolGuidFromDisk=" + std::string(kScanGuidE) +
                       ", F:\\ withVolGuidFromDisk=" + kScanGuidF + "\n"));
    // The identity text has no associated_hguid attribute, so the report says so and goes straight
    // on with the text of the file.
    EXPECT_NE(std::string::npos, log.find(", could not find associated_hguid<c vguid="));
}

}  // namespace
