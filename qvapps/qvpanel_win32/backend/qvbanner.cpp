// The main window's banner and the notice dialog's header.
#include "qvbanner.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvpanelinternal.h"
#include "qvstatusfacts.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvinterfacetexts.h"
#include "state/qvpassfailure.h"
#include "state/qvuilocaletexts.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"

namespace {

// Chooses the banner's caption, subtext and icon from the transmitting flag, the schedule, the
// pause file and the records of the last backup, and puts the date of that backup into a notice
// header. The banner first splits on whether the first backup is still under way, then on
// transmitting or not, then on the schedule code. Helpers fill in the pause subtext and the backup
// date, and report a blocked network or an unreadable record back to the caller. Overrides for
// those conditions and for a failed last pass follow, so their order decides which message wins.
// The labels of the path taken are gathered along the way and logged at the end, throttled by a
// timestamp that outlives the call.
constexpr int64_t kMillisPerDay = 86400000;
constexpr int64_t kTraceEveryMillis = 30000;
constexpr int32_t kWarningDaysWhenUnset = 8;

// Time of the last traced banner, shared by successive BannerTrace objects; 0 stands for none yet,
// so the first banner is traced.
int64_t g_lastTraceGmtMillis = 0;

// The labels of the path the banner took, logged as one line at most every
// 30 seconds.
class BannerTrace {
public:
    BannerTrace() {
        const int64_t now = GetCurrentGmtMillis();
        // The absolute difference keeps a clock set back from silencing the trace until it catches
        // up with the old time. Both sides are cut to whole seconds: 29999 ms gives 29 and stays
        // quiet, 30000 ms gives 30 and logs.
        on_ = std::llabs(now - g_lastTraceGmtMillis) / 1000 >= kTraceEveryMillis / 1000;
        if (on_) {
            // The time is taken at the start, not in Finish, so this banner claims the interval as
            // soon as it begins collecting labels.
            g_lastTraceGmtMillis = now;
            text_.Set("QvFormatAllBannerTextAndIcon");
        }
    }
    // Does nothing when this banner is not traced, so callers add labels without checking.
    void Add(const char* label) {
        if (on_) {
            text_.Append(label);
        }
    }
    void AddReason(const char* before, const QvString& reason, const char* after) {
        Add(before);
        Add(reason.GetCStr());
        Add(after);
    }
    void Finish(int32_t icon) {
        if (on_) {
            // The icon is logged last because several steps may still change it after the first
            // label; Finish therefore belongs after the final override.
            text_.AppendFormat(",44_FINAL_iconToShow1_%d", icon);
            QvLog(&text_);
        }
    }

private:
    bool on_ = false;
    QvString text_;
};

void Text(const char* key, QvString* output) {
    GetUtf8InterfaceText(key, output);
}

// The key's text, a blank and the time of day of the "hhmm" text.
void TextAndTime(const char* key, const char* timeOfDay, QvString* output) {
    Text(key, output);
    output->AppendChar(' ');
    FormatTimeOfDayForUserLocale(timeOfDay, output);
}

// The daily start hour as a time of day.
QvString DailyStartTime() {
    QvString time;
    // Two digits for the hour, then zero minutes and seconds: hour 9 gives "090000", the same
    // shape as the part of a stored date and time after its eight date characters.
    time.AppendInt64ZeroPadded(QvInfoManager::GetSettings().backupStartHour, 2);
    time.Append("0000");
    return time;
}

// The labels of the pause subtext, for the first backup and for later ones.
struct PauseLabels {
    // Both tables below fill these fields by position, so a field moved or inserted here must be
    // moved or inserted in both.
    const char* noReason;
    const char* offline;
    const char* dataCentreDown;
    const char* blocked;
    // These two enclose a reason that matches none of the known ones, so the log shows its raw
    // text: for the first backup, reason "xyz" gives ",14_PauseReason_isOnline,14_aaa_xyz_aaa_".
    const char* onlineBefore;
    const char* onlineAfter;
    const char* offlineText;
    const char* onlineText;
    const char* untilMissing;
    const char* untilFound;
    const char* offlineIcon;
};
constexpr PauseLabels kFirstBackupPause = {
    ",12_NoPauseUntilReason",
    ",13_PauseReasonOffline",
    ",13.5_PauseReason_ca_down_but_network_alive",
    ",13.6_PauseReason_on_blocked_network",
    ",14_PauseReason_isOnline,14_aaa_",
    "_aaa_",
    ",15_PauseReason_isOffline",
    ",16_PauseReason_isOnline",
    ",17_PauseUntil_noexist",
    ",18_PauseUntil_existed",
    ",19_iconToShow1_isOffline",
};
constexpr PauseLabels kSteadyPause = {
    ",33_NotFindPauseUntilReason",
    ",34_PauseReason_isOffline",
    ",34.5_PauseReason_ca_down_but_network_alive",
    ",34.6_PauseReason_on_blocked_network",
    ",35_PauseReason_isOnline,35_bbb_",
    "_bbb_",
    ",36_isOfflinePausedUntilText",
    ",37_isOnlinePausedUntilText",
    ",38_pause_until_not_found",
    ",39_pause_until_found",
    ",40_iconToShow1_isOffline",
};

// The subtext of a paused continuous schedule, from the pause file's reason
// and end time. Sets the icon when offline and *blocked for a blocked network.
void PauseSubtext(const PauseLabels& labels, BannerTrace* trace, int32_t* icon, bool* blocked,
                  QvString* subtext) {
    QvString reason;
    bool offline = false;
    const char* pauseFile = global_pauseinfoXml.GetCStr();
    // Without a reason, offline stays false, so the general paused text below is used and the icon
    // is left alone.
    if (!QvFile::GetUniqueStrAttrFromXmlFile(pauseFile, "pauseuntil_reason", &reason)) {
        trace->Add(labels.noReason);
    } else if (reason.Equals("offline")) {
        offline = true;
        trace->Add(labels.offline);
    } else if (reason.Equals("ca_down_but_network_alive")) {
        offline = true;
        trace->Add(labels.dataCentreDown);
    } else if (reason.Equals("on_blocked_network")) {
        *blocked = true;
        // Not counted as offline: the general paused text is still built here, but the caller sees
        // *blocked and applies its own caption, subtext and icon.
        trace->Add(labels.blocked);
    } else {
        trace->AddReason(labels.onlineBefore, reason, labels.onlineAfter);
    }

    // A data centre that is down counts as offline for the icon but has its own text, so it must
    // be tested before the plain offline case.
    if (offline && reason.Equals("ca_down_but_network_alive")) {
        Text("MainDialog_TopBanner_DatacenterOfflineBackupPausedUntilTime", subtext);
    } else if (offline) {
        Text("MainDialog_TopBanner_OfflineBackupPausedUntilTime", subtext);
        trace->Add(labels.offlineText);
    } else {
        Text("MainDialog_TopBanner_BackupPausedUntilTime", subtext);
        trace->Add(labels.onlineText);
    }
    subtext->AppendChar(' ');
    QvString until;
    if (QvFile::GetUniqueStrAttrFromXmlFile(pauseFile, "pauseuntil_localtime_datestr", &until)) {
        // Skips the eight date characters and passes on only the time: "20240229143000" gives
        // "143000".
        FormatTimeOfDayForUserLocale(until.Substring(8, until.GetLength()).GetCStr(), subtext);
        trace->Add(labels.untilFound);
    } else {
        // The sentence already in subtext leads up to a time; with none to show, an empty subtext
        // is better than one that breaks off.
        subtext->Clear();
        trace->Add(labels.untilMissing);
    }
    if (offline) {
        *icon = kBannerIconPaused;
        trace->Add(labels.offlineIcon);
    }
}

// The date of the last completed backup into *date: today's time, or the
// date and time. A missing record (or one without its time) gives the
// current time, logged. False, *date empty, when the record is there but
// could not be read: no date stands in for one nobody read.
bool LastBackupDate(BannerTrace* trace, QvString* date) {
    date->Clear();
    QvString record;
    const QvReadOutcome read =
        QvReadWholeFile(global_qvstat_lastbackupcompletedXml.GetCStr(), &record);
    // Kept apart from a missing record: the caller answers false with a warning icon, whereas a
    // missing record goes on with the current time.
    if (read == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: could not read %s, so the date of the last backup is not shown",
                    global_qvstat_lastbackupcompletedXml.GetCStr());
        trace->Add(",23_ProbReadingLastBackCompleted");
        return false;
    }
    QvString completed;
    QvString now;
    GetLocalDateTimeStr(&now);
    // The missing case is tested first, so the attribute is looked up only in a record that was
    // actually read.
    if (read == QvReadOutcome::kMissing ||
        !QvFile::GetUniqueStrAttrFromXmlSnippet(record.GetCStr(), "localdatetime", &completed)) {
        QvLog("ERROR: problem reading qvstat_lastbackupcompleted.xml");
        completed.Set(&now);
        trace->Add(",23_ProbReadingLastBackCompleted");
    }
    // The first eight characters are the day, so equal prefixes mean the backup completed today.
    // With "20240229143000" on the same day, characters 8 to 11 give the time "1430". When the
    // current time stands in for a missing record, this branch is taken as well.
    if (now.StartsWith(completed.Substring(0, 8).GetCStr())) {
        Text("OverviewTab_LastBackupTodayFormatStr", date);
        QvString time;
        FormatTimeOfDayForUserLocale(completed.Substring(8, 4).GetCStr(), &time);
        date->ReplaceFirst(0, "%TIME%", time.GetCStr());
        trace->Add(",24_today");
    } else {
        QvUiUtil::FormatLocalizedDateTime(completed.GetCStr(), date);
        trace->Add(",25_not_today");
    }
    return true;
}

// The time of the last completed backup, 0 without one (no log line: the
// first backup has none).
int64_t LastCompletedMillisQuietly() {
    QvString millis;
    // With 0 as the answer, any recorded pass failure with a positive time counts as newer than
    // the last completed backup.
    return QvFile::GetUniqueStrAttrFromXmlFile(global_qvstat_lastbackupcompletedXml.GetCStr(),
                                               "gmt_millis", &millis)
               ? millis.ToInt64(0)
               : 0;
}

}  // namespace

void QvFormatAllBannerTextAndIcon(int32_t* iconOut, QvString* caption, QvString* subtext) {
    if (caption == nullptr || subtext == nullptr) {
        // Returns before *iconOut is written, so a caller that passes a null text keeps its old
        // icon value. A null iconOut alone is accepted.
        return;
    }
    // Has to come before the helpers, which open the pause file and the backup record through the
    // global path strings.
    QvUiUtil::InitGlobalStatePaths();
    BannerTrace trace;
    // Later assignments win: a backup that is too old sets the warning icon, an offline pause may
    // replace it, then come the unreadable date, the blocked network and the failed pass.
    int32_t icon = kBannerIconNormal;
    caption->Clear();
    subtext->Clear();
    // Copied once so that the branches and the failure check at the end act on the same value,
    // even if the flag changes meanwhile.
    const bool transmitting = global_backupIsTransmitting;
    const bool firstBackup = QvUiUtil::IsInInitialBackupState();
    const QvInfoSettingsRecord& settings = QvInfoManager::GetSettings();
    // Codes 0 and 1 are both treated as the continuous schedule, so the branches below test only
    // 0, 2 and 3.
    const int32_t schedule = settings.backupScheduleCode == 1 ? 0 : settings.backupScheduleCode;
    int32_t warningDays = settings.numDaysWarnIfNoBackup;
    if (warningDays <= 0) {
        warningDays = kWarningDaysWhenUnset;
        trace.Add(",numDaysTo8");
    }
    if (!firstBackup) {
        trace.Add(",1_isInInitialBackupState");
        const int64_t completed = GmtMillisLastBackupWasFullyCompleted();
        // A time of 0 or less gives no age warning. With 8 days the limit is 691200000 ms, and a
        // backup exactly that old does not warn yet. The 64-bit day constant matters: in 32 bits
        // the product would overflow from 25 days on.
        if (completed > 0 && completed < GetCurrentGmtMillis() - warningDays * kMillisPerDay) {
            icon = kBannerIconNotBackedUp;
            trace.Add(",2_iconToShow2");
        }
    }

    bool blocked = false;
    if (firstBackup) {
        trace.Add(",A_isInInitialBackupState");
        if (transmitting) {
            trace.Add(",6_isInSteadyState");
            const char* label = schedule == 0   ? ",7_ScheduleCont"
                                : schedule == 2 ? ",9_ScheduleOncePerDay"
                                : schedule == 3 ? ",10_ScheduleClickBackupNow"
                                                : nullptr;
            // Any other schedule code has no label and leaves caption and subtext empty at this
            // point.
            if (label != nullptr) {
                trace.Add(label);
                Text("MainDialog_TopBanner_InitialBackupInProgress", caption);
                Text("MainDialog_TopBanner_CurrentlyBackingUpFiles", subtext);
            }
        } else if (schedule == 2) {
            Text("MainDialog_TopBanner_InitialBackupPaused", caption);
            TextAndTime("MainDialog_TopBanner_BackupPausedUntilStartTime",
                        DailyStartTime().GetCStr(), subtext);
            trace.Add(",21_ScheduleOncePerDayAtTime");
        } else if (schedule == 3) {
            Text("MainDialog_TopBanner_InitialBackupPaused", caption);
            Text("MainDialog_TopBanner_BackupPausedUntilYouClick", subtext);
            trace.Add(",22_ScheduleClickBackupNow");
        } else if (schedule == 0) {
            Text("MainDialog_TopBanner_InitialBackupPaused", caption);
            PauseSubtext(kFirstBackupPause, &trace, &icon, &blocked, subtext);
        }
    } else {
        trace.Add(",B_isInSteadyState");
        QvString date;
        // Read before the caption is chosen, but appended only after the branches, since the
        // steady-state captions end with this date.
        const bool dated = LastBackupDate(&trace, &date);
        if (transmitting) {
            trace.Add(",26_IsTransmitting");
            const char* label = schedule == 0   ? ",27_ScheduleCont"
                                : schedule == 2 ? ",29_ScheduleOncePerDay"
                                : schedule == 3 ? ",30_ScheduleOncePerDay"
                                                : nullptr;
            if (label != nullptr) {
                trace.Add(label);
                Text("MainDialog_TopBanner_YouAreBackedUpAsOf", caption);
                Text("MainDialog_TopBanner_CurrentlyBackingUpNewerFiles", subtext);
            }
        } else {
            trace.Add(",31_NotTransmitting");
            if (schedule == 0) {
                trace.Add(",32_ScheduleCont");
                Text("MainDialog_TopBanner_YouAreBackedUpAsOf", caption);
                PauseSubtext(kSteadyPause, &trace, &icon, &blocked, subtext);
            } else if (schedule == 2 || schedule == 3) {
                // The continuous schedule learns of a blocked network from the pause file's
                // reason. These two schedules do not read that file here, so the network is asked
                // about directly.
                if (QvInfoManager::WeAreOnBlockedNetwork()) {
                    blocked = true;
                    trace.Add(",13.6_PauseReason_on_blocked_network");
                }
                Text("MainDialog_TopBanner_YouAreBackedUpAsOf", caption);
                if (schedule == 2) {
                    TextAndTime("MainDialog_TopBanner_BackupPausedUntilStartTime",
                                DailyStartTime().GetCStr(), subtext);
                    trace.Add(",42_ScheduleOncePerDayAtTime");
                } else {
                    Text("MainDialog_TopBanner_BackupPausedUntilYouClick", subtext);
                    trace.Add(",43_ScheduleClickBackupNow");
                }
            }
        }
        if (dated) {
            caption->AppendChar(' ');
            caption->Append(&date);
        } else {
            // Whether the last backup lies within the warning days is not
            // known either: the banner warns.
            Text("MainDialog_TopBanner_LastBackupDateUnreadable", caption);
            icon = kBannerIconNotBackedUp;
        }
    }

    // Placed after the branches so that a blocked network outranks the schedule's own message, the
    // age warning and an unreadable date.
    if (blocked) {
        Text("MainDialog_TopBanner_OnBlockedNetwork_Caption", caption);
        Text("MainDialog_TopBanner_OnBlockedNetwork_Subtext", subtext);
        icon = kBannerIconPaused;
        trace.Add(",43B_IS_OnBlockedNetwork");
    }
    // The last pass ended without recording all it sent (or the file list
    // creator could not write its lists): that is not backed up, whatever
    // the completed backup before it.
    QvPassFailure failure;
    // Skipped while transmitting, since a new pass is then under way. Otherwise a failure counts
    // only if it is later than the last completed backup: a failure at 2000 warns after a
    // completion at 1000, but not after one at 2000 or 3000.
    if (!transmitting && QvReadPassFailure(&failure) &&
        failure.gmtMillis > LastCompletedMillisQuietly()) {
        Text("MainDialog_TopBanner_LastBackupDidNotFinish", caption);
        Text("MainDialog_TopBanner_LastBackupDidNotFinishSubtext", subtext);
        // Set last, so a failed pass shows the warning icon even when the network is blocked or
        // the backup is paused offline.
        icon = kBannerIconNotBackedUp;
        trace.Add(",45_LastPassFailed");
    }
    if (iconOut != nullptr) {
        *iconOut = icon;
    }
    trace.Finish(icon);
}

void QvUiUtil::FormatNotificationHeader(const char* key, QvString* header) {
    if (header == nullptr) {
        return;
    }
    QvString date;
    GetLastBackupCompletedText(&date);
    header->Clear();
    GetUtf8InterfaceText(key, header);
    const int32_t at = header->Find(0, "%DATE_LAST_BACKUP%");
    // A text without the placeholder stays as it is; otherwise only its first occurrence is filled
    // in.
    if (at >= 0) {
        // 18 is the length of "%DATE_LAST_BACKUP%" and must change along with it, or part of the
        // placeholder stays or following text is lost.
        header->ReplaceRange(at, 18, date.GetCStr());
    }
}

namespace qvpanel {

void ForgetBannerTraceForTesting() {
    // Puts the timestamp back to its starting value, so a test's next banner is traced even if
    // another was traced less than 30 seconds before.
    g_lastTraceGmtMillis = 0;
}

}  // namespace qvpanel
