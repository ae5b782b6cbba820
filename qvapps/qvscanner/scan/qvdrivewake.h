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

#include <cstdint>

#include "text/qvstring.h"
#include "volumes/qvvolumeinfo.h"

// The drive wake in its two halves, so that a caller may walk the drives
// during the three seconds between them instead of sleeping through them.
// Start runs the wake pass: the first log line, then on each selected drive
// the wake file written and deleted and the ping line appended. Finish waits
// for what is left of the three seconds since Start ended (nothing when they
// are over), then runs the clean-up pass, the "after" log line and the
// identity report. Each runs once; Finish without Start does nothing. The
// destructor finishes a wake that was started and not finished, so every way
// out of the caller's scope ends with the clean-up done. A process killed in
// between leaves only files of earlier days, which the next wake's clean-up
// removes. Single-threaded: one thread calls both halves.
class QvDriveWake {
public:
    QvDriveWake() = default;
    ~QvDriveWake();
    QvDriveWake(const QvDriveWake&) = delete;
    QvDriveWake& operator=(const QvDriveWake&) = delete;

    void Start();
    void Finish();

private:
    bool started_ = false;
    bool finished_ = false;
    QvString now_;
    QvString day_;
    QvString myHguid_;
    QvVolumeInfoList volumes_;
    bool signConnect_ = true;
    int64_t wokenMonotonicMillis_ = 0;
};

// Runs the wake, the clean-up three seconds later and the identity report,
// one after the other. No result.
void PingDrivesThatAreSelectedForBackup();
