#include "qvtestpaths.h"

namespace {

constexpr QvTestPaths kPaths{
    .uplink = QV_BUILT_UPLINK,
    .scanner = QV_BUILT_SCANNER,
    .warden = QV_BUILT_WARDEN,
    .setup = QV_BUILT_SETUP,
    .fetcher = QV_BUILT_FETCHER,
    .recover = QV_BUILT_RECOVER,
    .panel = QV_BUILT_PANEL,
    .panelClick = QV_BUILT_PANEL_CLICK,
    .recoverClick = QV_BUILT_RECOVER_CLICK,
    .shim = QV_BUILT_SHIM,
    .fakeChild = QV_BUILT_FAKE_CHILD,
    .fakeWarden = QV_BUILT_FAKE_WARDEN,
    .fakeSuiteProgram = QV_BUILT_FAKE_SUITE_PROGRAM,
    .windowPeer = QV_BUILT_WINDOW_PEER,
    .fetchDriver = QV_BUILT_FETCH_DRIVER,
    .restoreDriver = QV_BUILT_RESTORE_DRIVER,
    .skins = QV_BUILT_SKINS,
    .installFiles = QV_BUILT_INSTALL_FILES,
    .recordOpenScript = QV_SOURCE_ROOT "/testing/children/qvrecordopen.sh",
    .testBrowserScript = QV_SOURCE_ROOT "/testing/children/qvtestbrowser.sh",
    .fakeSystemctlScript = QV_SOURCE_ROOT "/testing/children/qvfakesystemctl.sh",
    .fakeUplinkScript = QV_SOURCE_ROOT "/testing/children/qvfakeuplink.sh",
    .baseTestData = QV_SOURCE_ROOT "/qvlibs/qvbase/testdata",
    .uplinkTestData = QV_SOURCE_ROOT "/qvapps/qvuplink/hostsync/testdata",
    .restApiTestData = QV_SOURCE_ROOT "/qvlibs/restapipp/testdata",
    .setupTestData = QV_SOURCE_ROOT "/qvapps/qvsetup/testdata",
};

}  // namespace

const QvTestPaths& TestPaths() {
    return kPaths;
}
