// Where tests find this build's programs and the checkout's test files.
//
// The places are compiled into qvtestpaths.cpp alone, never onto a test
// file's command line: a test file's compilation then does not depend on where
// the checkout lies, and the compiler cache shares it (and the precompiled
// header it uses) between checkouts, so a fresh clone builds its tests from
// the cache. Each name reads as the absolute path it was built with.
#pragma once

struct QvTestPaths {
    // Programs of this build.
    const char* uplink;
    const char* scanner;
    const char* warden;
    const char* setup;
    const char* fetcher;
    const char* recover;
    const char* panel;
    // Presses a button of the control panel's main window (tools/e2e).
    const char* panelClick;
    // Restores a folder through the restore client's pages.
    const char* recoverClick;
    // The runtime bridge library, loaded by file name.
    const char* shim;
    // Stand-ins for programs (testing/children).
    const char* fakeChild;
    const char* fakeWarden;
    const char* fakeSuiteProgram;
    const char* windowPeer;
    const char* fetchDriver;
    const char* restoreDriver;
    // The skin pictures and icons tools/skingen drew (the target "skins").
    const char* skins;
    // The install-files folder of this build (the target "installfiles").
    const char* installFiles;
    const char* recordOpenScript;
    const char* testBrowserScript;
    const char* fakeSystemctlScript;
    const char* fakeUplinkScript;
    // Folders of test files in the checkout.
    const char* baseTestData;
    const char* uplinkTestData;
    const char* restApiTestData;
    const char* setupTestData;
};

// The table; constant-initialized, so safe to read from any static
// initializer.
const QvTestPaths& TestPaths();

#define QV_UPLINK_PATH (TestPaths().uplink)
#define QV_SCANNER_PATH (TestPaths().scanner)
#define QV_WARDEN_PATH (TestPaths().warden)
#define QV_SETUP_PATH (TestPaths().setup)
#define QV_FETCHER_PATH (TestPaths().fetcher)
#define QV_RECOVER_PATH (TestPaths().recover)
#define QV_PANEL_PATH (TestPaths().panel)
#define QV_PANEL_CLICK_PATH (TestPaths().panelClick)
#define QV_RECOVER_CLICK_PATH (TestPaths().recoverClick)
#define QV_SHIM_PATH (TestPaths().shim)
#define QV_FETCH_DRIVER_PATH (TestPaths().fetchDriver)
#define QV_RESTORE_DRIVER_PATH (TestPaths().restoreDriver)
#define QV_SKINS_FOLDER (TestPaths().skins)
#define QV_INSTALL_FILES_FOLDER (TestPaths().installFiles)
#define QV_FAKE_CHILD_PATH (TestPaths().fakeChild)
#define QV_FAKE_WARDEN_PATH (TestPaths().fakeWarden)
#define QV_FAKE_SUITE_PROGRAM_PATH (TestPaths().fakeSuiteProgram)
#define QV_WINDOW_PEER_PATH (TestPaths().windowPeer)
#define QV_RECORD_OPEN_PATH (TestPaths().recordOpenScript)
#define QV_TEST_BROWSER_PATH (TestPaths().testBrowserScript)
#define QV_FAKE_SYSTEMCTL_PATH (TestPaths().fakeSystemctlScript)
#define QV_FAKE_UPLINK_PATH (TestPaths().fakeUplinkScript)
#define QV_BASE_TESTDATA_DIR (TestPaths().baseTestData)
#define QV_UPLINK_TESTDATA_DIR (TestPaths().uplinkTestData)
#define QV_RESTAPIPP_TESTDATA_DIR (TestPaths().restApiTestData)
#define QV_SETUP_TESTDATA_DIR (TestPaths().setupTestData)
