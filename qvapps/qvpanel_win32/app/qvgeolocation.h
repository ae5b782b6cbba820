// The computer's position through the runtime bridge library (qvshim.dll in
// the install folder, loaded by name on Windows 10 and later and bound by
// its export "GetGeoLocation"), the geolocation report file the upload
// engine sends while the account has the locating feature on, and the
// weekly question whether to ask the user again for location access.
// Everything runs on the panel's interface thread.
#pragma once

// Answers of WinRTGetGeoLocation.
inline constexpr int kGeoPositionWritten = 1;
inline constexpr int kGeoAccessDenied = 0;
inline constexpr int kGeoAccessUnspecified = -1;
inline constexpr int kGeoLibraryNotLoaded = -2;
inline constexpr int kGeoExportMissing = -3;
inline constexpr int kGeoCallRaised = -4;
inline constexpr int kGeoOsTooOld = -5;

// 1 when the library is (or already was) loaded, -1 before Windows 10, -2
// when loading failed (logged).
int WinRTLoadLibrary();
// Lets the library go (the panel's exit).
void WinRTFreeLibrary();
// Asks the library for the position; the answer is one of the codes above
// and is kept as the last result.
int WinRTGetGeoLocation(double* latitude, double* longitude);
// The last result of WinRTGetGeoLocation (-1 before the first call).
int LastGeoLocationResult();
// Writes "qvreports\qvgeo_win32.dat" with the position while the host's
// geolocation flag is set and the position is known; removes it otherwise.
void CheckGeoLocation();
// True when the location-permission prompt is due now (the last answer was
// a denial, the flag is set and no prompt came within 7 days either way);
// records the prompt's time.
bool ShouldAskForLocationPermission();

// Forgets the library and the last result; sets the last result (tests).
void ForgetGeoLocationStateForTesting();
void SetLastGeoLocationResultForTesting(int result);
