// The drive wake: touches every drive selected for backup so that sleeping
// external disks spin up before they are walked, and checks each selected
// volume's identity file against this computer's host GUID.
//
// On each selected drive other than the system drive ("/" or "C:\"), in its
// ".qvvol" folder: a wake file "wake_" + YYYYMMDD + "_" + ten random digits +
// ".txt" written and deleted again, one line appended to the ping log
// "ping_" + YYYYMMDD + "_" + four-digit counter + ".log" (renamed with the
// counter advanced), and three seconds later the wake files and ping logs of
// earlier days deleted. Everything it finds goes to the log.
#pragma once

// Runs the wake, the clean-up and the identity report. No result.
void PingDrivesThatAreSelectedForBackup();
