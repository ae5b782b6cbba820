// The pending auto-update: the upload engine leaves the quoted path of a
// downloaded and checked installer in "qvupdates\autoupdate.info" of the
// install folder; the tray program, which runs on the user's desktop,
// starts it without a user interface and steps aside. The file is consumed
// by every attempt. Only a quoted installer directly inside "qvupdates"
// whose signature the host layer trusts right before the start is run, and
// only with "-nogui" after it.
#pragma once

// True when an installer was started (the caller then quits the control
// panel and itself). A call made while one runs answers false at once.
bool RunAutoUpdateIfAppropriate();
