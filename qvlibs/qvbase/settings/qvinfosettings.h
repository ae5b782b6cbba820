// The settings record: one process-wide record of the user's choices in the
// settings file "qvinfo.xml", filled by QvInfoManager::ReadControlPanelSettings
// and read by every program. No lock guards it: each program reads and
// refreshes it from one thread at a time, and a caller keeps no reference into
// its lists across a call that may re-read the file.
#pragma once

#include <cstdint>

#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "volumes/qvvolumeinfo.h"

struct QvInfoSettingsRecord {
    int32_t numDaysWarnIfNoBackup = 7;  // 0 to 7
    bool allowNetworkTests = true;
    bool showHelpTips = true;  // the control panel's animated help tips
    int32_t backupScheduleCode = 0;      // 0 continuous, 2 once per day, 3 only on "Backup Now"
    int32_t backupStartHour = 0;  // once per day: the local hour to start, "backup_schedule_detail"
    int32_t backupEndHour = -1;   // once per day: the hour to pause by, -1 none ("none")
    QvStringVector blockedNetworkNames;  // same index as blockedNetworkMacAddrs
    QvStringVector blockedNetworkMacAddrs;
    QvString onlineHostname;
    QvString qvlogin;                  // e-mail address or "unknown"
    QvString excludeFileTypes;         // comma-separated, as written in the file
    QvStringVector excludedFolders;    // folders of "x" folder filters, sorted ignoring case
    QvVolumeInfoList selectedVolumes;  // sorted by mount point ignoring case
    QvVolumeInfo scratchVolume;        // mount point and volume GUID only
    int32_t maxFileSizeMb = 4000;
    bool backupOnBattery = true;
    bool netAutoThrottle = true;
    int32_t netThrottle = 50;  // percent; see QvInfoManager::GetNetThrottle
    int32_t numBackupThreads = 1;
};

// The settings file's names, in one place.
constexpr const char kQvInfoXmlName[] = "qvinfo.xml";
constexpr const char kQvInfoSideCopySuffix[] = ".sidecopy";
constexpr const char kQvNineHostGuid[] = "999999999999999999999999";
constexpr const char kQvZeroVolumeGuid[] = "v000000000000000000000000000";
