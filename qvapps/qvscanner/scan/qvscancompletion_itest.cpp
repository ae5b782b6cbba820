// The completion of a scan pass: stubs for the lists of volumes unseen for
// long or missing, lists of volumes no longer selected, and the statistics it
// records. Runs the completion alone after a prepared walk.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "log/qvlogcapture_test_support.h"
#include "qvscanner_test_support.h"
#include "scan/qvscannerfiles.h"
#include "scan/qvscanpass.h"
#include "text/qvtime.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kDay = 86400000;
constexpr char kGuidG[] = "v00cc1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kGuidH[] = "v00dd1b2c3d4e5f6a7b8c9d0e1f2";
constexpr char kGuidGone[] = "v00ee1b2c3d4e5f6a7b8c9d0e1f2";

// Each test writes lists or settings into the sandbox's data directory, runs only the completion
// through Complete, and then compares the files and the captured log. No walk happens, so a list
// exists only if the test wrote it.
class QvScanCompletionTest : public ::testing::Test {
protected:
    // Volumes F:, G: and H: are selected but not attached; qvvolumes.xml
    // says when each was last seen.
    void SelectUnpluggedVolumes(int64_t daysF, int64_t daysG, int64_t daysH) {
        scanner_.WriteSettings({{'E', kScanGuidE}, {'F', kScanGuidF}, {'G', kGuidG}, {'H', kGuidH}},
                               "");
        std::string text = "<contents>\n<qvvol_metadata lastAssignedQvVolShortId=\"00e\" />\n";
        // The two arrays are read by the same index, so entry i of hex must belong to entry i of
        // seen, and both must have the four entries the loop counts. E counts as seen 0 days ago.
        const std::pair<const char*, int64_t> seen[] = {
            {kScanGuidE, 0}, {kScanGuidF, daysF}, {kGuidG, daysG}, {kGuidH, daysH}};
        const char* hex[] = {"453a5c", "463a5c", "473a5c", "483a5c"};
        for (int i = 0; i < 4; ++i) {
            // The time is the sandbox's start minus whole days. 31 days are 2,678,400,000
            // milliseconds, more than 32 bits signed can hold, so the days are kept as int64_t.
            text += std::string("<qvvolume qvVolumeGuid=\"") + seen[i].first +
                    "\" mountPointPathHex=\"" + hex[i] +
                    "\" lastTimeVolumeWasSeenAttachedGmtMillis=\"" +
                    std::to_string(kSandboxStartGmtMillis - seen[i].second * kDay) + "\" />\n";
        }
        text += "</contents>\n";
        scanner_.Sandbox().WriteFile(std::string(kScanData) + "qvvolumes.xml", text);
        // E gets no list here. The text "the old list" lets a test tell an untouched list from one
        // replaced by a stub.
        for (char letter : {'F', 'G', 'H'}) {
            const char* guid = letter == 'F' ? kScanGuidF : letter == 'G' ? kGuidG : kGuidH;
            WriteList(QvScannerSandbox::ListName(guid, letter), "the old list\n");
        }
    }

    void WriteList(const std::string& name, const std::string& text) {
        scanner_.Sandbox().WriteFile(std::string(kScanData) + name, text);
    }

    // Sets up the paths and counters a pass would bring along, then returns the answer of
    // CompleteScanPass. Each call makes a fresh QvScanRun but shares state_, so a test may call it
    // several times.
    int Complete(int32_t mountChecks = 0) {
        // Read on every call, after the test has written its settings, so that the completion
        // works from the volumes the test selected.
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        GetScannersFilePath(kBigFileListFileName, &state_.bigFileListPath);
        // Big files, top directories and file statistics each get two paths: the final name, and
        // the same name with ".future" added for the working copy.
        state_.bigFileListFuturePath.Format("%s.future", state_.bigFileListPath.GetCStr());
        QvScanRun run;
        run.topDirs.AllocateSeconds();
        run.topDirs.numTimesMountPointsVerified = mountChecks;
        GetScannersFilePath(kTopDirsFileName, &run.topDirsPath);
        run.topDirsFuturePath.Format("%s.future", run.topDirsPath.GetCStr());
        GetScannersFilePath(kFileStatsFileName, &run.fileStatsPath);
        run.fileStatsFuturePath.Format("%s.future", run.fileStatsPath.GetCStr());
        return CompleteScanPass(state_, run);
    }

    // Builds the first line expected in a stub from the clock as it stands now, so call it before
    // Complete. A list that aged out also carries the date and time; a list that should have
    // existed carries only the milliseconds.
    std::string StubHeader(bool withDateTime) {
        int64_t now = GetCurrentGmtMillis();
        // Room for 16 hex digits, the most a 64-bit value needs, and the closing null. Smaller
        // values are padded with zeros: 255 would give 00000000000000ff.
        char hex[17];
        snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(now));
        std::string text = std::string("# GmtMillisThisListWasStarted: ") + hex;
        if (withDateTime) {
            QvString when;
            GmtMillisToDateTimeStr(&when, now);
            text += std::string(", GmtDateTime: ") + when.GetCStr();
        }
        return text + "\n";
    }

    // Declared before log_, whose initializer calls scanner_.Sandbox(); members are built in the
    // order of declaration.
    QvScannerSandbox scanner_;
    QvLogCapture log_{scanner_.Sandbox()};
    QvScanState state_;
};

// Pins both ends of the age rule. Exactly 30 days keeps the list, 31 days turns it into a stub,
// and 500 days keeps it again, so the rule has an upper limit too.
TEST_F(QvScanCompletionTest, ListOfAVolumeUnseenForOverThirtyDaysBecomesAStub) {
    SelectUnpluggedVolumes(30, 31, 500);
    std::string stub = StubHeader(true) + "# Stub becaused drive has not been seen in 30 days\n";
    ASSERT_EQ(0, Complete());
    EXPECT_EQ("the old list\n", scanner_.ReadData(QvScannerSandbox::ListName(kScanGuidF, 'F')));
    EXPECT_EQ(stub, scanner_.ReadData(QvScannerSandbox::ListName(kGuidG, 'G')));
    EXPECT_EQ("the old list\n", scanner_.ReadData(QvScannerSandbox::ListName(kGuidH, 'H')));
    EXPECT_NE(std::string::npos,
              log_.Text().find("WARNING: AGING_FILES_OUT because it has been 31 days since "
                               "drive has been seen, mountP=G:\\ with vGuid="));
}

// The expected header is built before the completion runs, so the stub must carry the time from
// before the wait, although the clock stands at least 5000 milliseconds later at the end.
TEST_F(QvScanCompletionTest, SelectedVolumeWithoutAListGetsAStubAfterFiveSeconds) {
    int64_t before = GetCurrentGmtMillis();
    std::string stub = StubHeader(false) + "# Stub becaused file should have existed!\n";
    ASSERT_EQ(0, Complete());
    EXPECT_GE(GetCurrentGmtMillis(), before + 5000);
    EXPECT_EQ(stub, scanner_.ReadData(QvScannerSandbox::ListName(kScanGuidE, 'E')));
}

TEST_F(QvScanCompletionTest, ListsOfVolumesNoLongerSelectedAreDeleted) {
    // Without this list the completion would wait for it and then write a stub in its place.
    WriteList(QvScannerSandbox::ListName(kScanGuidE, 'E'), "selected\n");
    const std::string gone = QvScannerSandbox::ListName(kGuidGone, 'Q');
    // Two near misses that must survive. This name has "_qq_" where the deleted kind has a longer
    // run, two characters shorter than the "_q____" below; the next one starts with "x" instead of
    // "v".
    const std::string otherLength = std::string("qvscanners\\") + kGuidGone + "_qq_filelist.dat";
    const std::string notAGuid = "qvscanners\\x00ee1b2c3d4e5f6a7b8c9d0e1f2_q____filelist.dat";
    for (const std::string& name : {gone, otherLength, notAGuid}) {
        WriteList(name, "old\n");
    }
    ASSERT_EQ(0, Complete());
    EXPECT_FALSE(scanner_.DataExists(gone));
    EXPECT_TRUE(scanner_.DataExists(otherLength));
    EXPECT_TRUE(scanner_.DataExists(notAGuid));
    EXPECT_EQ("selected\n", scanner_.ReadData(QvScannerSandbox::ListName(kScanGuidE, 'E')));
}

// The file keeps the larger of the old and new counts: 7 against 5 stays 7, 7 against 9 becomes 9.
// Text that is no number gives way to 1 but is left as it is when the new count is 0.
TEST_F(QvScanCompletionTest, RecordsTheMostMountChecksEverMade) {
    WriteList(QvScannerSandbox::ListName(kScanGuidE, 'E'), "selected\n");
    struct Case {
        const char* before;  // null: no file
        int32_t checks;
        const char* after;
    } cases[] = {
        {nullptr, 2, "2"}, {"7", 5, "7"}, {"7", 9, "9"}, {"seven", 0, "seven"}, {"seven", 1, "1"}};
    for (const Case& c : cases) {
        const char* name = "qvreports\\qvstat_max_verify_mounts.txt";
        if (c.before != nullptr) {
            scanner_.Sandbox().WriteFile(std::string(kScanData) + name, c.before);
        } else {
            // Removing a file that is not there is no error, so this case does not depend on what
            // an earlier one left.
            fs::remove(scanner_.HostData(name));
        }
        ASSERT_EQ(0, Complete(c.checks));
        EXPECT_EQ(c.after, scanner_.ReadData(name)) << c.checks;
    }
}

}  // namespace
