// The banner at the top of the control panel's main window: a caption, a
// subtext and an icon saying whether this computer is backed up and as of
// when, whether a backup runs, or why backups are paused.
#pragma once

#include <cstdint>

class QvString;

// The banner's icons.
enum QvBannerIcon : int32_t {
    kBannerIconNormal = 0,
    kBannerIconPaused = 1,       // offline, the data centre unreachable, or a blocked network
    kBannerIconNotBackedUp = 2,  // no completed backup within the warning days, or the last
                                 // pass failed
};

// Computes the banner from the backup state as it stands: the transmitting
// flag as last read (global_backupIsTransmitting), the first-backup check,
// the settings record (schedule, daily hour, warning days: 0 or less counts
// as 8), the pause file, the last completed backup and the blocked-network
// check; a failed pass recorded after the last completed backup (state/
// qvpassfailure.h) shows as not backed up. A last-backup record that is
// there but cannot be read shows no date: the caption says the date could
// not be read, with the icon of no recent backup. Every text is an interface text in the interface language. At most
// every 30 s it logs the path it took. Nothing happens when caption or
// subtext is null; a null icon is not set. Runs on the status worker.
void QvFormatAllBannerTextAndIcon(int32_t* icon, QvString* caption, QvString* subtext);
