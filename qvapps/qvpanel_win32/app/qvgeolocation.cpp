/*
 * Asks the bridge library for the computer's position and turns the answer into a report file or
 * into its removal. WinRTGetGeoLocation does not load the library itself, so WinRTLoadLibrary has
 * to succeed first; until then it answers kGeoLibraryNotLoaded. Its answer is kept in
 * g_lastResult, which ShouldAskForLocationPermission reads later to see whether the user refused.
 * The library handle and that result are plain globals without a lock, so the calls must stay on
 * one thread.
 */
#include "qvgeolocation.h"

#include <exception>
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvdynamiclibrary.h"
#include "qvpaneldialogs_rules.h"
#include "qvprocessid.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

namespace {

using GetGeoLocationFunction = int (*)(double*, double*);

// Null means not loaded. WinRTLoadLibrary fills it and WinRTFreeLibrary clears it.
qvhost::QvLibraryHandle g_shim = nullptr;
int g_lastResult = kGeoAccessUnspecified;

std::string OsCode() {
    QvString os;
    QvSystem::GetOsDetailed(&os);
    return os.GetCStr();
}

// No separator is added after the data folder, so GetQvDataDir has to give a path that ends in
// one.
std::string ReportFile(const char* name) {
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    return std::string(folder.GetCStr()) + "qvreports\\" + name;
}

// A location the user no longer lets us keep is deleted whether or not it
// could be looked at first; one that stays is said in the log.
void DeleteIfExists(const std::string& path) {
    if (!QvFile::ForceDeleteFile(path.c_str()))
        QvLogPrintf("ERROR: could not delete the stored location: %s", path.c_str());
}

// WinRTGetGeoLocation returns through here on each path, so early failures replace the last result
// too.
int Store(int result) {
    g_lastResult = result;
    return result;
}

}  // namespace

int WinRTLoadLibrary() {
    const std::string os = OsCode();
    if (!dialogrules::IsWindows10OrLater(os)) {
        QvLogPrintf("WinRTLoadLibrary: No Win10 or highe skip loading QvShim - %s", os.c_str());
        return -1;
    }
    // A repeated call keeps the handle it has, so a single WinRTFreeLibrary undoes any number of
    // loads.
    if (g_shim != nullptr) return 1;
    QvString install;
    QvFile::GetInstallDir(&install);
    int error = 0;
    g_shim = qvhost::LoadLibrary(std::string(install.GetCStr()) + "qvshim.dll", &error);
    if (g_shim == nullptr) {
        QvLogPrintf("WinRTLoadLibrary Error : Failed to load QvShim - %d", error);
        return -2;
    }
    return 1;
}

void WinRTFreeLibrary() {
    qvhost::FreeLibrary(g_shim);
    // With the handle back at null a later position call answers kGeoLibraryNotLoaded instead of
    // using a released library, and WinRTLoadLibrary can load again.
    g_shim = nullptr;
}

int WinRTGetGeoLocation(double* latitude, double* longitude) {
    const std::string os = OsCode();
    if (!dialogrules::IsWindows10OrLater(os)) return Store(kGeoOsTooOld);
    if (g_shim == nullptr) {
        QvLogPrintf("WinRTGetGeoLocation Error : global_hQvShimDLL is NULL  OS=%s", os.c_str());
        return Store(kGeoLibraryNotLoaded);
    }
    // Looked up on each call, so no function pointer outlives WinRTFreeLibrary. The cast is
    // unchecked: the export must really take two double pointers and return an int.
    auto function = reinterpret_cast<GetGeoLocationFunction>(qvhost::GetProcAddress(g_shim, "GetGeoLocation"));
    if (function == nullptr) {
        QvLogPrintf("WinRTGetGeoLocation Error : cannot find func GetGeoLocation()  OS=%s", os.c_str());
        return Store(kGeoExportMissing);
    }
    try {
        // The library's own code is passed on unchanged, so its numbers must agree with the kGeo
        // constants.
        return Store(function(latitude, longitude));
    } catch (...) {
        QvLogPrintf("WinRTGetGeoLocation Error : Exception happened  OS=%s", os.c_str());
        return Store(kGeoCallRaised);
    }
}

int LastGeoLocationResult() { return g_lastResult; }

void CheckGeoLocation() {
    const std::string path = ReportFile("qvgeo_win32.dat");
    const std::string temporary = path + "_tmp";
    // With the flag off the library is not asked, so the last result stays as it was.
    if (!QvUiUtil::GetQvGeolocFlag()) {
        DeleteIfExists(path);
        return;
    }
    double latitude = 0, longitude = 0;
    // Any answer but kGeoPositionWritten removes the report, so an old position is not left behind
    // after a denial or a failed call.
    if (WinRTGetGeoLocation(&latitude, &longitude) != kGeoPositionWritten) {
        DeleteIfExists(path);
        return;
    }
    char now[kDateTimeCharsSize];
    GetGmtDateTimeChars(now);
    const std::string line = dialogrules::GeolocationLine(now, latitude, longitude);
    // The text goes to a second file first and is then moved over the report, so a failed write
    // leaves the earlier report untouched.
    if (!QvFile::WriteFileToDisk(temporary.c_str(), line.data(), static_cast<int32_t>(line.size()))) {
        QvLogPrintf("ERROR: CheckGeoLocation() - processid=%u could not write out TMP qvgeo_win32 file to disk: %s",
                    QvGetCurrentProcessId(), temporary.c_str());
        return;
    }
    QvString from(temporary.c_str()), to(path.c_str());
    if (!QvFile::AtomicMoveWithRetries(&from, &to, 9, 250)) {
        QvLogPrintf("ERROR: CheckGeoLocation() - processid=%u could not AtomicSwap qvgeo_win32 file to location: %s",
                    QvGetCurrentProcessId(), path.c_str());
    }
}

// Answering true also stores the time, so a second call straight after answers false; call it only
// when the prompt will really be shown.
bool ShouldAskForLocationPermission() {
    if (g_lastResult != kGeoAccessDenied || !QvUiUtil::GetQvGeolocFlag()) return false;
    const int64_t now = GetCurrentGmtMillis();
    const std::string path = ReportFile("qvstat_lastcheck_geo_permmission_win32.dat");
    // Stays 0 when the file is missing or unreadable. That time lies decades back, so the prompt
    // counts as due.
    int64_t last = 0;
    QvString content;
    if (QvFile::FileExists(path.c_str()) && QvFile::ReadFileIntoQvString(path.c_str(), &content)) {
        last = dialogrules::PermissionCheckMillis(content.GetCStr());
    }
    // A stamp 6 days old gives false here; one 8 days old, or 8 days ahead after a clock change,
    // gives true.
    if (!dialogrules::PermissionPromptDue(now, last)) return false;
    const QvString text((std::to_string(now) + "\n").c_str());
    const QvString checkPath(path.c_str());
    QvBestEffort(QvFile::ReplaceFileThroughTemporary(&checkPath, &text, 1, 3, 100),
                 "a stamp; a lost one only asks again");
    return true;
}

void ForgetGeoLocationStateForTesting() {
    WinRTFreeLibrary();
    g_lastResult = kGeoAccessUnspecified;
}

void SetLastGeoLocationResultForTesting(int result) { g_lastResult = result; }
