// The scan pass: what the file list creator does when started without an
// option (a normal run) or with "-urgent_refresh_all" / "-first_install_time_urgent"
// (an urgent run). Under the three-hour lock it walks every volume selected
// for backup, top directory by top directory, into one file list per volume,
// written under the list's name + ".future" and moved over the name only when
// the volume's walk is complete; then it publishes the big-file list,
// topdirs.xml and filestats.xml, tidies the "qvscanners" folder and replaces
// the lists of volumes unseen for long by stubs.
//
// A normal run pauses 3 seconds after every 100 listed folders; an urgent run
// does not pause. Every run starts its lists afresh: what an interrupted run
// left in "qvscanners" (its checkpoint, the working lists, the big-file list
// and the statistics) is cleared away first, so that no file is listed
// twice; when that cannot be done the run lists nothing and fails (exit code
// 1, the record of a failed pass). The lock is released on every way out
// once taken.
#pragma once

#include <cstdint>

#include "scan/qvscanstate.h"
#include "scan/qvtopdirs.h"
#include "text/qvstring.h"
#include "volumes/qvvolumeinfo.h"

// What the pass keeps between the walk loop and its completion.
struct QvScanRun {
    bool urgent = false;
    bool elevated = false;        // a volume in poor health is listed first
    QvVolumeInfo elevatedVolume;  // its record when elevated
    int32_t startAtDir = 0;       // the index the walk loop started at
    int64_t walkStartGmtMillis = 0;
    int64_t lastDirEndGmtMillis = 0;  // end of the last listed top directory
    TopDirs topDirs;
    QvString topDirsPath, topDirsFuturePath, fileStatsPath, fileStatsFuturePath;
};

// Runs the whole pass; the exit code of the run: 0, or 1 when the
// self-destruction flag is set, the lock was lost, a list could not be
// written or an interrupted run's working files could not be cleared away.
int RunScanPass(QvScanState& state, bool urgent);

// Moves one volume's ".future" list over its list when the volume is still
// attached (up to 12 attempts, 500 ms apart), otherwise deletes the ".future"
// list. early selects the log texts of the early swap-in ("DEFCON").
// False (logged) when the volume's new list could not be moved into place.
bool SwapInPerVolumeFileList(const QvString& guid, const QvString& directory, bool early);

// The completion of the pass after its walk loop; returns the exit code (0).
int CompleteScanPass(QvScanState& state, QvScanRun& run);
