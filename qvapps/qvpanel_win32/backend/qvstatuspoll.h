// The status poll of the control panel's main window. The panel's file
// worker calls it each time it has been idle for 300 ms; it re-reads the
// status files of the backup pass on a fixed rhythm and tells the main window
// when the Backup Now / Pause Backup button or the status lines changed. With
// the 300 ms idle time: a re-read about every 0.6 s while the engine
// transmits and the window is shown, about every 1.8 s while it is shown, and
// about every 2 minutes in any case; the texts are compared about every
// 0.6 s while the window is shown.
#pragma once

#include <cstdint>
#include <mutex>

#include "text/qvstring.h"

class QvMainWindowStatusPoll {
public:
    // The main window's status lines as the poll last reported them.
    struct StatusTexts {
        QvString selectedLabel;
        QvString selectedAmount;
        QvString scheduleLabel;
        QvString scheduleText;
        QvString remainingLabel;
        QvString remainingAmount;
        QvString currentFile;
    };

    // One tick; the three outputs are required (a null one: nothing done).
    // Every tick counts; the status files are re-read (setting refresh) on
    // every 400th tick, on every 6th while the window is shown, and on every
    // even one while shown and the engine transmits. On odd ticks and while
    // hidden nothing else happens. Otherwise the button text is compared
    // with the last one (changed when it differs) and the status texts with
    // the last ones: when all are equal, transmitting is set while the engine
    // transmits (the window keeps its animation going); otherwise the new
    // texts are kept and refresh is set. The first even tick with the window
    // shown always reports a change.
    // Any thread: the counter and the last texts are kept under the poll's
    // lock (the status files are read and the texts composed outside it).
    void Tick(bool shown, bool* refresh, bool* changed, bool* transmitting);

    uint64_t TickCount() const;
    // Copies of the texts of the last change; empty until the first.
    QvString LastButtonText() const;
    StatusTexts LastStatusTexts() const;
    // Tests only: the poll as new.
    void ForgetForTesting();

private:
    mutable std::mutex mutex_;
    uint64_t ticks_ = 0;
    QvString lastButtonText_;
    StatusTexts lastTexts_;
};

// The process-wide poll, for the life of the control panel. Its ticks run on
// the panel's file worker (and once on the window thread when that finds
// the worker not yet started); the main window reads its tick count from
// its timer.
QvMainWindowStatusPoll& MainWindowStatusPoll();

// One tick of the process-wide poll.
void PollStatusFilesForMainWindow(bool shown, bool* refresh, bool* changed, bool* transmittingOut);
