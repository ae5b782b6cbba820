// The bridge library loaded by name from the install folder, its position
// call and the geolocation file that follows the host's flag.
#include "qvgeolocation.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "qvpanel_test_support.h"
#include "qvfaultyfilesystem.h"
#include "qvtestpaths.h"

namespace {

class QvGeoLocationTest : public QvPanelTest {
protected:
    QvGeoLocationTest() {
        // No system bus: the library answers at once that access is unspecified.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + sandbox_.Root() + "/no_bus").c_str(), 1);
        ForgetGeoLocationStateForTesting();
    }
    ~QvGeoLocationTest() override {
        ForgetGeoLocationStateForTesting();
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    void FlagOn() {
        ASSERT_TRUE(WriteData("qvreports\\qvdc_synchostinfo.xml", "<contents>\n<hostinfo qvgeoloc=\"true\" />\n</contents>\n"));
    }
};

TEST_F(QvGeoLocationTest, WithoutTheLibraryTheCallAnswersNotLoadedAndTheFileGoes) {
    EXPECT_EQ(LastGeoLocationResult(), kGeoAccessUnspecified);
    EXPECT_EQ(WinRTLoadLibrary(), -2);
    EXPECT_NE(log_.Text().find("WinRTLoadLibrary Error : Failed to load QvShim - 126"), std::string::npos);
    double latitude = 0, longitude = 0;
    EXPECT_EQ(WinRTGetGeoLocation(&latitude, &longitude), kGeoLibraryNotLoaded);
    EXPECT_NE(log_.Text().find("WinRTGetGeoLocation Error : global_hQvShimDLL is NULL  OS=Win"), std::string::npos);
    FlagOn();
    ASSERT_TRUE(WriteData("qvreports\\qvgeo_win32.dat", "20260101000000_geolocation_1.000000_2.000000"));
    CheckGeoLocation();
    EXPECT_FALSE(DataExists("qvreports\\qvgeo_win32.dat"));
    EXPECT_FALSE(ShouldAskForLocationPermission());  // not a denial
}

TEST_F(QvGeoLocationTest, TheInstalledLibraryIsLoadedOnceAndAsked) {
    ASSERT_TRUE(sandbox_.InstallProgram(std::string(kStateInstallDir) + "qvshim.dll", QV_SHIM_PATH));
    EXPECT_EQ(WinRTLoadLibrary(), 1);
    EXPECT_EQ(WinRTLoadLibrary(), 1);
    double latitude = 5, longitude = 5;
    EXPECT_EQ(WinRTGetGeoLocation(&latitude, &longitude), kGeoAccessUnspecified);
    EXPECT_EQ(LastGeoLocationResult(), kGeoAccessUnspecified);
    ASSERT_TRUE(WriteData("qvreports\\qvgeo_win32.dat", "old"));
    CheckGeoLocation();  // the flag is off: nothing is asked, the file goes
    EXPECT_FALSE(DataExists("qvreports\\qvgeo_win32.dat"));
}

// A stored location the user no longer lets us keep goes even when the disk
// would not say whether it is there.
TEST_F(QvGeoLocationTest, ALocationThatCouldNotBeLookedAtIsDeletedAllTheSame) {
    ASSERT_TRUE(WriteData("qvreports\\qvgeo_win32.dat", "20260101000000_geolocation_1.000000_2.000000"));
    {
        QvFaultyFileSystem faults;
        faults.FailFactsOf("qvgeo_win32.dat", 1000);
        CheckGeoLocation();  // the flag is off
    }
    EXPECT_FALSE(DataExists("qvreports\\qvgeo_win32.dat"));
}

TEST_F(QvGeoLocationTest, TheLocationPromptIsDueWeeklyAfterADenial) {
    FlagOn();
    SetLastGeoLocationResultForTesting(kGeoAccessDenied);
    constexpr int64_t kDay = 86400000;
    const char* kFile = "qvreports\\qvstat_lastcheck_geo_permmission_win32.dat";
    struct Case {
        std::string content;
        bool due;
    } cases[] = {
        {std::to_string(kSandboxStartGmtMillis - 8 * kDay) + "\n", true},
        {std::to_string(kSandboxStartGmtMillis + 8 * kDay), true},
        {" \t" + std::to_string(kSandboxStartGmtMillis - 6 * kDay) + "\r\n", false},
        {"not a time", true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteData(kFile, c.content));
        EXPECT_EQ(ShouldAskForLocationPermission(), c.due) << c.content;
        if (c.due) {
            EXPECT_EQ(ReadData(kFile), std::to_string(kSandboxStartGmtMillis) + "\n");
            EXPECT_FALSE(ShouldAskForLocationPermission());
        }
    }
    // Without the file the prompt is due; with the flag off it never is.
    QvString path((std::string(kStateDataDir) + kFile).c_str());
    QvBestEffort(QvFile::DeleteFile(&path), "test clean-up");
    EXPECT_TRUE(ShouldAskForLocationPermission());
    QvBestEffort(QvFile::DeleteFile(&path), "test clean-up");
    ASSERT_TRUE(WriteData("qvreports\\qvdc_synchostinfo.xml", "<contents>\n<hostinfo qvgeoloc=\"false\" />\n</contents>\n"));
    EXPECT_FALSE(ShouldAskForLocationPermission());
    EXPECT_FALSE(DataExists(kFile));
}

}  // namespace
