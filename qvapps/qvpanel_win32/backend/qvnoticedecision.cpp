// The notice the control panel puts up on its timer: a fixed series of checks
// over the suite's state, report and settings files, the first that fires
// wins. Each check says only whether it fires and what its placeholders
// stand for; the table of notices says what the dialog shows and does.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "files/qvreadxmlattr.h"
#include "log/qvlog.h"
#include "qvdeployment.h"
#include "qvprocessid.h"
#include "qvstatusfacts.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvdatacenterurl.h"
#include "state/qvinterfacetexts.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "volumes/qvvolumeinfo.h"

namespace {

constexpr int64_t kMillisPerDay = 86400000;
constexpr int64_t kStaleHeartbeatMillis = 172800000;  // 48 hours
// Megabytes. The least free space the data folder may have, and also the space asked for when no
// largest file is known.
constexpr int64_t kLowSpaceMb = 200;
// Bytes, as are the next limit and the file size in CheckFileIdsSize. Which of the two applies
// depends on the upload engine in use.
constexpr int64_t kFileIdsLimit32 = 974000000;
constexpr int64_t kFileIdsLimit64 = 20430000000;
constexpr int64_t kHoursBeforeNoFilesNotice = 24;
// An id of any other length read from the system drive is treated like a missing one.
constexpr int32_t kVolumeGuidLength = 28;
// The checks here look only at whether a marker exists, so the contents carry no meaning.
constexpr char kMarkerContents[] = "123";

// Says how ActionAddress builds the target of the first button. A new value needs a case there.
enum class Action { kUpdatePage, kHelpPage, kShowControlPanel, kDiskFullPage, kMakerPage };

// What one notice shows and does. Header and message keys are
// "NotificationDialog_" + stem + "_Hdr" / "_Msg".
struct NoticeRow {
    // Part of the interface text keys, so it must match the text file letter for letter, odd
    // spellings included.
    const char* stem;
    // True fetches the header through FormatNotificationHeader, false takes the plain interface
    // text.
    bool formattedHeader;
    const char* firstButtonKey;
    Action action;
    const char* page;  // of kHelpPage and kMakerPage
    // Empty for a notice with one button; the second button's text then stays empty too.
    const char* secondButtonKey;
    // Handed to the caller as it is. 0 is also the value when no notice shows, so the return value
    // has to tell the two apart.
    int32_t picture;
};

constexpr char kDownload[] = "NotificationDialog_ActionButton_Download";
constexpr char kLearnMore[] = "NotificationDialog_ActionButton_LearnMore";

// In the order of the checks; the system-drive check has two notices.
const NoticeRow kClientTooOld = {"PleaseUpgrade", true, kDownload, Action::kUpdatePage, "", "", 1};
const NoticeRow kSupportContact = {
    "SupportContactErr", true, kLearnMore, Action::kHelpPage, "support-contact-error.html", "", 4};
const NoticeRow kInstallationBroken = {
    "ProblemWithInstallation", true, kLearnMore, Action::kUpdatePage, "", "", 6};
const NoticeRow kTransferredAway = {
    "BackupStateHasBeenTransferredAway", false, kLearnMore, Action::kHelpPage,
    "help-transfer-backup-win.html",     "",    4};
const NoticeRow kSafetyFrozen = {"ThisBackupIsSafetyFrozen", false, kLearnMore, Action::kHelpPage,
                                 "safety_frozen.html",       "",    4};
// One of the two rows whose first button has a text of its own; kNotBackedUp is the other.
const NoticeRow kDuplicateId = {"DuplicateID",
                                false,
                                "NotificationDialog_DuplicateID_Button",
                                Action::kHelpPage,
                                "help-hguid.html",
                                "",
                                6};
const NoticeRow kClockWrong = {
    "ComputerClockTooFarOff", true, kLearnMore, Action::kHelpPage, "help.html", "", 1};
const NoticeRow kNotBackedUp = {"NotBackedUp",
                                true,
                                "NotificationDialog_ActionButton_ShowControlPanel",
                                Action::kShowControlPanel,
                                "",
                                "",
                                1};
const NoticeRow kLowDiskSpace = {
    "LowDiskSpace", true, kLearnMore, Action::kDiskFullPage, "", "", 4};
const NoticeRow kServiceSilent = {
    "qvwarden_problem", true, kDownload, Action::kUpdatePage, "", "", 4};
const NoticeRow kVolumeIdMigration = {"migrate_a_problem", true, kLearnMore, Action::kHelpPage,
                                      "qvvol.html",        "",   4};
const NoticeRow kDuplicateVolumeId = {"duplicate_qvvolumeid", true, kLearnMore, Action::kHelpPage,
                                      "qvvol.html",           "",   4};
const NoticeRow kDriveRenamed = {
    "drive_has_changed_names", true, kLearnMore, Action::kHelpPage, "edrive.html", "", 4};
const NoticeRow kNoSystemDriveId = {
    "no_qvvol_id_system_drive", true, kLearnMore, Action::kHelpPage, "qvvol.html", "", 4};
const NoticeRow kSystemDriveIdMismatch = {"MainHardDrive_qvvol_id_DoesNotMatch",
                                          true,
                                          kLearnMore,
                                          Action::kHelpPage,
                                          "qvvol.html",
                                          "",
                                          4};
const NoticeRow kBadPermissions = {
    "Dir_Bad_Permissions",         true, kLearnMore, Action::kHelpPage,
    "bad_qvdata_permissions.html", "",   4};
const NoticeRow kFileIdsTooLarge = {"qvfileid_problem", true, kLearnMore, Action::kHelpPage,
                                    "help.html",        "",   4};
const NoticeRow kKeyMismatch = {
    "UserPubKeyDoesNotMatchHguid", true, kLearnMore, Action::kHelpPage, "help.html", "", 4};
// This row and the next are the ones with a second button.
const NoticeRow kMissingVolumes = {
    "MissingVolume",  false, kLearnMore, Action::kMakerPage, "backing-up-external-hard-drives.html",
    "ok_button_text", 0};
const NoticeRow kNoFilesSelected = {
    "NoFilesAreSelected", false, kLearnMore, Action::kHelpPage, "help.html", "ok_button_text", 0};

using Values = std::vector<std::pair<std::string, std::string>>;

// A check that fired: its notice and what its placeholders stand for (in
// the header, in the message). Line breaks are expanded in every message
// before its placeholders are filled, so a path or a volume name keeps its
// backslashes as they are.
struct Firing {
    // Null means that the check did not fire. Otherwise it points to one of the constant rows
    // above, which outlive every decision.
    const NoticeRow* row = nullptr;
    Values headerValues;
    Values messageValues;
    // Expands line breaks in the header as well, which otherwise happens only in the message.
    bool expandHeader = false;
};

// What every check may look at, taken once per decision.
struct DecisionState {
    QvString dataDir;     // with trailing backslash
    QvString reportsDir;  // with trailing backslash
    QvString markerDir;   // with trailing backslash
    // Read once, so that all checks and the marker names agree on the time and the day even when
    // midnight passes during a decision.
    int64_t now = 0;
    uint32_t pid = 0;
    // False when the settings could not be read and this process never read
    // them: the record holds start values, not the user's choices.
    bool settingsKnown = true;
};

// The first eight characters of the stamp are its day, so all times of one GMT day give the same
// text. The day changes at GMT midnight, not at the user's.
QvString GmtDateOf(int64_t gmtMillis) {
    QvString stamp;
    GmtMillisToDateTimeStr(&stamp, gmtMillis);
    return stamp.Substring(0, 8);
}

// With a stamp that starts with 20240117, the kind "low_disk_space_" gives
// "low_disk_space_20240117.txt" in the marker folder. The kind brings its own trailing underscore.
QvString MarkerPath(const DecisionState& state, const char* kind, int64_t gmtMillis) {
    QvString path(&state.markerDir);
    path.Append(kind);
    path.Append(GmtDateOf(gmtMillis).GetCStr());
    path.Append(".txt");
    return path;
}

// Writes the three characters without the terminating zero. A failure is tolerated, because the
// marker only holds back repeats.
void WriteMarker(const QvString& path) {
    QvBestEffort(
        QvFile::WriteFileToDisk(path.GetCStr(), kMarkerContents, sizeof kMarkerContents - 1),
        "a marker; a lost one only shows the notice again");
}

// Trim changes its string in place, so it works on a copy and the caller's text stays as read.
QvString Trimmed(const QvString& text) {
    QvString copy(&text);
    copy.Trim();
    return copy;
}

// The message values come before the header values here, the reverse of the order in Firing. Both
// have the same type, so swapping them would compile without a word.
Firing Fire(const NoticeRow& row, Values messageValues = {}, Values headerValues = {}) {
    Firing firing;
    firing.row = &row;
    firing.messageValues = std::move(messageValues);
    firing.headerValues = std::move(headerValues);
    return firing;
}

Firing None() {
    return Firing();
}

// ---- The checks, in their order ---------------------------------------------

Firing CheckClientTooOld(DecisionState&) {
    return QvUiUtil::ClientVersionIsTooOldUserMustUpgrade() ? Fire(kClientTooOld) : None();
}

Firing CheckSupportContact(DecisionState&) {
    if (!QvUiUtil::SupportCannotSeemToContactCustomer()) {
        return None();
    }
    // The notice speaks of an e-mail address, and an empty login would leave a gap in the
    // sentence, so "unknown" goes in.
    const QvString& login = QvInfoManager::GetQvLogin();
    return Fire(kSupportContact,
                {{"%EMAIL_ADDRESS%", login.IsEmpty() ? "unknown" : login.GetCStr()}});
}

// Runs the whole file and version check. The code and the path are dropped because this notice has
// no placeholders; the check itself logs which file failed.
Firing CheckInstallation(DecisionState&) {
    int code = 0;
    QvString path;
    return QvUiUtil::SanityCheckInstallationAndFolders(&code, &path) ? None()
                                                                     : Fire(kInstallationBroken);
}

Firing CheckTransferredAway(DecisionState&) {
    QvString computer;
    QvString date;
    if (!QvUiUtil::GetBackupStateTransferredAwayInfo(&computer, &date)) {
        return None();
    }
    return Fire(kTransferredAway,
                {{"%IBS_COMPUTER_NAME%", computer.GetCStr()}, {"%IBS_DATE%", date.GetCStr()}});
}

// The freeze state is asked for only when the user has a private encryption key; without one the
// notice cannot fire.
Firing CheckSafetyFreeze(DecisionState&) {
    QvString hint;
    const bool frozen = QvUiUtil::GetIfUserHasPrivateEncryptionKey() &&
                        QvUiUtil::Get_safety_frozen_StateFromLastSyncHostInfoXml(&hint);
    return frozen ? Fire(kSafetyFrozen) : None();
}

// The client version file can give other popup reasons as well. Only "dup_hguid", in any case,
// belongs to this notice.
Firing CheckDuplicateHostId(DecisionState&) {
    QvString reason;
    const bool duplicate =
        QvUiUtil::GetPopupReasonFromClientVersionXml(&reason) && reason.EqualsNoCase("dup_hguid");
    return duplicate ? Fire(kDuplicateId) : None();
}

Firing CheckClock(DecisionState&) {
    return QvUiUtil::ClockIsTooFarFromDatacenter() ? Fire(kClockWrong) : None();
}

// Fires when the last complete backup is more than the user's number of days old, at most once per
// GMT day. With 7 days the span is 604800000 ms. A backup exactly that old does not fire yet, and
// zero days switch the notice off.
Firing CheckNotBackedUp(DecisionState& state) {
    // The user may have switched the notice off in settings that could not
    // be read.
    if (!state.settingsKnown) {
        return None();
    }
    const int64_t days = QvInfoManager::GetSettings().numDaysWarnIfNoBackup;
    if (days == 0 || QvUiUtil::IsInInitialBackupState()) {
        return None();
    }
    const int64_t completed = GmtMillisLastBackupWasFullyCompleted();
    // Not a usable time. Going on would make the backup look decades old and raise a wrong notice.
    if (completed < 1) {
        QvLog("ERROR: QvUiUtil::GmtMillisLastBackupWasFullyCompleted returned less than 1");
        return None();
    }
    const int64_t span = days * kMillisPerDay;
    if (state.now <= completed + span) {
        return None();
    }
    // Under a continuous schedule a large backup may take longer than the span to complete. As
    // long as something was uploaded within the span it is moving, and the notice stays away.
    const bool continuously = QvInfoManager::GetBackupScheduleCode() == 0;
    if (continuously && GmtMillisLastFileOrChunkWasPushedToDatacenter() > state.now - span) {
        return None();
    }
    // Looked up last, after all other reasons to stay silent, and written only when the notice
    // really goes out.
    const QvString marker = MarkerPath(state, "not_backed_up_", state.now);
    if (QvFile::FileExists(&marker)) {
        return None();
    }
    WriteMarker(marker);
    return Fire(kNotBackedUp);
}

// A long path broken for the dialog: a blank after the last backslash at or
// below index 56, then (for a still longer one) after the last from 102
// down to 57.
QvString WrappedPath(const QvString& path) {
    // Works on a copy, and both breaks go into it. A path with backslashes at 2, 40, 70 and 95 and
    // 110 characters long gets a blank at 41; the rest moves up by one, so the second search finds
    // the backslash at 96 and puts a blank at 97.
    QvString wrapped(&path);
    auto breakAfterLastBackslash = [&wrapped](int32_t from, int32_t downTo) {
        for (int32_t at = from; at >= downTo; --at) {
            // The length test comes first, so that no character past the end is read. When the
            // range holds no backslash, the path stays unbroken there.
            if (at < wrapped.GetLength() && wrapped.GetCharAt(at) == '\\') {
                wrapped.Insert(at + 1, " ");
                return;
            }
        }
    };
    if (wrapped.GetLength() > 57) {
        breakAfterLastBackslash(56, 1);
    }
    // The length already includes the blank put in by the first step.
    if (wrapped.GetLength() > 104) {
        breakAfterLastBackslash(102, 57);
    }
    return wrapped;
}

// Fires when the data folder has under 200 MB free, or when the disk used for scratch files could
// not hold the largest file to back up plus a tenth. Once shown, it stays silent for that GMT day
// and the next two.
Firing CheckLowDiskSpace(DecisionState& state) {
    // Looks for the markers of today, yesterday and the day before. One written on the 15th
    // silences the 15th, 16th and 17th, and the notice may return on the 18th. This comes before
    // the disk queries, which are then not needed.
    for (int64_t back = 0; back <= 2; ++back) {
        const QvString marker =
            MarkerPath(state, "low_disk_space_", state.now - back * kMillisPerDay);
        if (QvFile::FileExists(&marker)) {
            return None();
        }
    }
    // The free space is asked for without the trailing backslash; dataDir itself keeps it for the
    // paths built from it.
    QvString dataDirBare(&state.dataDir);
    dataDirBare.RemoveTrailingSlash();
    const int64_t dataDirFree = QvFile::GetFreeDiskSpaceInMegaBytes(dataDirBare.GetCStr());
    QvString largest;
    const int64_t largestMb =
        QvUiUtil::GetSizeInMbOfLargestFileOnSystemIntendedToBeBackedUp(&largest);
    // The size plus a tenth, with the fraction cut off: 105 MB gives 105 + 10 = 115, and 5000 MB
    // gives 5500.
    int64_t needed = largestMb + static_cast<int64_t>(static_cast<double>(largestMb) * 0.1);
    // No usable name means that no largest file is known, so its size is not used either. The
    // order matters: this replaces the value computed just before.
    if (largest.GetLength() < 2) {
        largest.Set("Unknown");
        needed = kLowSpaceMb;
    }
    bool low = dataDirFree < kLowSpaceMb;
    bool aboutScratch = false;
    QvVolumeInfo scratch;
    QvInfoManager::GetScratchVolumeInfo(&scratch);
    const QvString& scratchMount = *scratch.mountPointPath;
    // The scratch volume is the one the data folder lies on, such as "C:\", so the free space
    // measured above is the figure to compare.
    if (!scratchMount.IsEmpty() && state.dataDir.StartsWithNoCase(scratchMount.GetCStr())) {
        low = low || dataDirFree < needed;
    } else {
        QvVolumeInfo attached;
        // A separate scratch volume that is attached is measured by itself. Its figure is in
        // bytes, and 1048576 turns it into megabytes like the rest.
        if (!scratchMount.IsEmpty() &&
            QvFile::GetInfoAboutAttachedVolume(scratchMount.GetCStr(), &attached)) {
            aboutScratch = true;
            low = low || attached.numBytesFreeOnVolume / 1048576 < needed;
        } else {
            if (!scratchMount.IsEmpty()) {
                QvLogPrintf(
                    "WARNING: CheckIfWeShouldShowNotificationDialog - procid=%u, wanted scratch "
                    "disk: %s, but QvFile::GetInfoAboutAttachedVolume failed, not attached?",
                    state.pid, scratchMount.GetCStr());
            }
            // No scratch volume is set, or it is not attached, so the data folder's own disk has
            // to hold the largest file.
            low = low || dataDirFree < needed;
        }
    }
    if (!low) {
        return None();
    }
    // Written only once the notice is certain; an earlier marker would silence a later real
    // shortage for up to three days.
    WriteMarker(MarkerPath(state, "low_disk_space_", state.now));
    if (aboutScratch) {
        QvLogPrintf(
            "NOTE: CheckIfWeShouldShowNotificationDialog - procid=%u, low space warning is about "
            "a scratch disk",
            state.pid);
    }
    QvString gigabytes;
    // Divided by 1000, not 1024, for display: 5500 MB are shown as 5.5.
    gigabytes.AppendFloat(static_cast<float>(needed) / 1000.0f, 2);
    return Fire(kLowDiskSpace, {{"%LARGE_FILENAME%", WrappedPath(largest).GetCStr()},
                                {"%NUMBER_OF_GBYTES%", gigabytes.GetCStr()}});
}

// Needs two stale looks in a row of calls before it fires: the first leaves a stamp and stays
// silent, the next finds the stamp, deletes it and shows the notice. A heartbeat that is merely
// late, for instance just after the computer wakes, thus gets one more chance.
Firing CheckServiceSilent(DecisionState& state) {
    // Both paths are built on the first call and kept for the life of the process, so they hold
    // the reports folder of that first call.
    static const QvString heartbeat("%sqvwarden_heartbeat.txt", state.reportsDir.GetCStr());
    static const QvString missed("%sqvwarden_heartbeat_missed.txt", state.reportsDir.GetCStr());
    QvString text;
    // Without a readable heartbeat there is no time to judge, so the check stays silent.
    if (!QvFile::FileExists(&heartbeat) ||
        !QvFile::ReadFileIntoQvString(heartbeat.GetCStr(), &text)) {
        return None();
    }
    const int64_t beat = Trimmed(text).ToInt64(state.now);
    const int64_t age = state.now - beat;
    // Tested in both directions: after the clock was set back, the beat lies in the future, and
    // more than 48 hours ahead counts as stale too. Exactly 48 hours still passes.
    if (age <= kStaleHeartbeatMillis && -age <= kStaleHeartbeatMillis) {
        return None();
    }
    if (QvFile::FileExists(&missed)) {
        // Removed so that the next stale look starts over with a new stamp; the notice therefore
        // shows on every second one, not on each.
        QvBestEffort(QvFile::ForceDeleteFile(missed.GetCStr()),
                     "a stamp; the notice is shown once anyway");
        return Fire(kServiceSilent);
    }
    const QvString seen((std::to_string(state.now) + "\n").c_str());
    QvBestEffort(QvFile::ReplaceFileThroughTemporary(&missed, &seen, 1, 3, 100),
                 "a stamp; a lost one only notifies again");
    return None();
}

// The drive a volume-identity flag names: its first line, trimmed, when that
// is a drive path ("E:" or "E:\..." of at most 260 characters, no control
// character); "" for anything else (the flag's writer may leave it empty).
std::string DriveNamedByFlag(const QvString& text) {
    // For "  E:\Data \r\nmore" the result is "E:\Data". "E" alone, "E:Data" and "\\server\share"
    // all give "".
    std::string line = text.GetCStr();
    // With no line end in the text, the position is npos and substr keeps the whole text.
    line = line.substr(0, line.find_first_of("\r\n"));
    // A blank line leaves here, so line[0] below always exists.
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    line = line.substr(first, line.find_last_not_of(" \t") - first + 1);
    const bool letter = (line[0] >= 'A' && line[0] <= 'Z') || (line[0] >= 'a' && line[0] <= 'z');
    // Two characters must be a letter and a colon; from the third on, a backslash has to follow
    // the colon.
    if (line.size() < 2 || line.size() > 260 || !letter || line[1] != ':' ||
        (line.size() > 2 && line[2] != '\\')) {
        return "";
    }
    for (const char c : line) {
        // The cast matters: with a signed char, the bytes of non-ASCII UTF-8 letters are negative
        // and would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return "";
        }
    }
    return line;
}

// The flag file asks for one notice. It is read first and then deleted, whether or not the reading
// worked, so a flag that cannot be read still leads to the notice.
Firing CheckVolumeIdMigration(DecisionState& state) {
    const QvString flag("%sqvflag_popup_notify_qvvolumeids_a.txt", state.reportsDir.GetCStr());
    if (!QvFile::FileExists(&flag)) {
        return None();
    }
    QvString text;
    std::string drive;
    if (QvFile::ReadFileIntoQvString(flag.GetCStr(), &text)) {
        drive = DriveNamedByFlag(text);
    }
    QvBestEffort(QvFile::ForceDeleteFile(flag.GetCStr()),
                 "a consumed flag; a leftover is only taken again");
    // The message names the drive; a flag that names none makes it speak of
    // one of the user's drives, never of the placeholder itself.
    if (drive.empty()) {
        QvString anyDrive;
        GetUtf8InterfaceText("NotificationDialog_migrate_a_problem_AnyDrive", &anyDrive);
        drive = anyDrive.GetCStr();
    }
    return Fire(kVolumeIdMigration, {{"%VOLUME_A%", drive}});
}

// Two mount points the notices may speak of: neither is "/" and the user
// did not mark either drive to be left alone.
bool PairMayBeNoticed(const QvString& first, const QvString& second) {
    // Called only after the search has filled both names, since it judges those very drives.
    return !first.Equals("/") && !second.Equals("/") &&
           !QvUiUtil::MountPointsHaveStopOrCloneMarker(&first, &second);
}

Firing CheckDuplicateVolumeId(DecisionState&) {
    QvString first;
    QvString second;
    if (!QvUiUtil::DoAnyCurrentlyAttachedHardDrivesHaveDuplicateVolGuids(&first, &second) ||
        !PairMayBeNoticed(first, second)) {
        return None();
    }
    // The same values go into the header and the message, as both texts may name the drives.
    Values values = {{"%VOLUME_A%", first.GetCStr()}, {"%VOLUME_B%", second.GetCStr()}};
    return Fire(kDuplicateVolumeId, values, values);
}

Firing CheckDriveRenamed(DecisionState&) {
    QvString current;
    QvString recorded;
    if (!QvUiUtil::AreAnyCurrentlyAttachedHardDrivesMisNamedForBack(&current, &recorded) ||
        !PairMayBeNoticed(current, recorded)) {
        return None();
    }
    // The order of the two names matters: the current one is where the drive is now, the recorded
    // one is what the backup knows it as.
    Values values = {{"%CURRENT_NAME%", current.GetCStr()},
                     {"%BACKED_UP_NAME%", recorded.GetCStr()}};
    return Fire(kDriveRenamed, values, values);
}

// Finds the volume id of the system drive and compares it with the id recorded for the selected
// volumes on that drive. No valid id gives one notice, a different id the other.
Firing CheckSystemDriveIdentity(DecisionState& state) {
    QvString idFile("%sqvvol_system_volume\\qvvol_id.xml", state.dataDir.GetCStr());
    if (!QvFile::FileExists(&idFile)) {
        // The copy of the id in the data folder is preferred. When it is missing, this call may
        // create it, which is why its existence is tested again right after.
        QvFile::CloneQvVolFolderOfSystemVolumeIntoDataDir_IfNeeded();
    }
    if (!QvFile::FileExists(&idFile)) {
        QvString installDir;
        QvFile::GetInstallDir(&installDir);
        // The first three characters of the install folder, such as "C:\", stand for the system
        // drive. Another letter is only logged; the check goes on with it.
        const QvString drive = installDir.Substring(0, 3);
        if (!drive.EqualsNoCase("C:\\")) {
            QvLogPrintf("WARNING: user's primary system hard drive not C:\\ -> %s",
                        drive.GetCStr());
        }
        idFile.Format("%s.qvvol\\qvvol_id.xml", drive.GetCStr());
    }
    QvString vguid;
    if (!QvFile::GetUniqueStrAttrFromXmlFile(idFile.GetCStr(), "vguid", &vguid) ||
        vguid.GetLength() != kVolumeGuidLength) {
        // The drive shown is the start of the path that was tried, whichever of the two files that
        // was.
        return Fire(kNoSystemDriveId, {{"%VOLUME_A%", idFile.Substring(0, 3).GetCStr()}});
    }
    QvVolumeInfoList volumes;
    QvInfoManager::GetVolumesSelectedForBackup(&volumes);
    for (int32_t i = 0; i < volumes.GetCount(); ++i) {
        const QvVolumeInfo* volume = volumes.GetAt(i);
        // Volumes on other drives have ids of their own and are passed over. When no selected
        // volume lies on the system drive, nothing fires.
        if (!QvFile::IsPathOnWindowsSystemDrive(volume->mountPointPath->GetCStr()) ||
            vguid.Equals(volume->volumeGuid)) {
            continue;
        }
        QvLogPrintf(
            "NOTE: CheckIfWeShouldShowNotificationDialog - procid=%u, MainHardDriveDoesNotMatch, "
            "tmpVguid=%s, oneVol->qvVolumeGuid=%s, pathToPrimaryHardDrive_qvvol_id_File=%s",
            state.pid, vguid.GetCStr(), volume->volumeGuid, idFile.GetCStr());
        return Fire(kSystemDriveIdMismatch);
    }
    return None();
}

// The service names its account in "qvwarden_runs_as.txt" at every start.
// A file missing or naming nobody means the service never recorded it (it
// did not run, or could not write there): the account is then "qvunknown",
// which no rights check passes, and the notice shows.
Firing CheckServiceCanReadDataFolder(DecisionState& state) {
    QvString dataDirBare(&state.dataDir);
    dataDirBare.RemoveTrailingSlash();
    QvFileInfo info;
    if (!QvFile::GetInfoAboutFileOrDir(&dataDirBare, &info)) {
        QvLogPrintf(
            "ERROR: CheckIfWeShouldShowNotificationDialog - procid=%u, checking qvdata folder "
            "permissions QvFile::GetInfoAboutFileOrDir failed.  path=%s",
            state.pid, dataDirBare.GetCStr());
        // Without information about the folder its rights cannot be judged, so this is logged and
        // no notice claims a rights problem.
        return None();
    }
    const QvString runsAs("%sqvwarden_runs_as.txt", state.reportsDir.GetCStr());
    QvString login;
    if (!QvFile::ReadFileIntoQvString(runsAs.GetCStr(), &login) || Trimmed(login).IsEmpty()) {
        login.Set("qvunknown");
    }
    login.Trim();
    QvString detail;
    // The question is about the service's account, not the user running the control panel, whose
    // own access would say nothing about the service.
    if (QvFile::AccountCanReadFile(login.GetCStr(), dataDirBare.GetCStr(), &detail)) {
        return None();
    }
    const QvString shown("%sqvreports", state.dataDir.GetCStr());
    return Fire(kBadPermissions, {{"%DIRECTORY%", shown.GetCStr()}});
}

// Compares the size of qvfileids.dat with what the upload engine in use can take. A file of
// 1000000000 bytes fires for the 32-bit limit of 974000000 but not for the 64-bit one.
Firing CheckFileIdsSize(DecisionState& state) {
    const QvString track("%sqvtrack_qvuplink64.txt", state.reportsDir.GetCStr());
    QvString engine;
    // Starts with the larger limit, which the unreadable case keeps: a wrong notice would be worse
    // than a late one when the engine is not known.
    int64_t limit = kFileIdsLimit64;
    switch (QvReadWholeFile(track.GetCStr(), &engine)) {
        case QvReadOutcome::kRead:
            // A report that starts with "yes" names the 64-bit engine; any other text means the
            // 32-bit one.
            limit = Trimmed(engine).StartsWith("yes") ? kFileIdsLimit64 : kFileIdsLimit32;
            break;
        case QvReadOutcome::kMissing:  // no report: the smaller engine's limit
            limit = kFileIdsLimit32;
            break;
        case QvReadOutcome::kUnreadable:  // either engine: only its larger limit is sure
            break;
    }
    const QvString fileIds("%sqvbackup\\qvfileids.dat", state.dataDir.GetCStr());
    return QvFile::GetFileSizeInBytes(&fileIds) > limit ? Fire(kFileIdsTooLarge) : None();
}

// The flag is only looked at, not deleted, so the notice can return for as long as the file is
// there.
Firing CheckKeyMismatch(DecisionState& state) {
    const QvString flag("%sqvflag_pub_priv_key_does_not_match.txt", state.reportsDir.GetCStr());
    return QvFile::FileExists(&flag) ? Fire(kKeyMismatch) : None();
}

Firing CheckMissingVolumes(DecisionState&) {
    QvStringVector lines;
    if (QvUiUtil::ShouldNotifyVolMissingBackup(&lines) == 0) {
        return None();
    }
    const int32_t count = lines.GetCount();
    std::string list;
    // The list takes three lines at most. With five volumes it shows two and "more" with 5 - 2 =
    // 3; with exactly three it shows all of them, as "more" for a single volume would save no
    // line.
    for (int32_t i = 0; i < 3; ++i) {
        if (count > 3 && i == 2) {
            QvString more;
            GetUtf8InterfaceText("NotificationDialog_MissingVolumes_More", &more);
            more.ReplaceAll(0, "%COUNT_MISSING_VOLS_MORE%", std::to_string(count - 2).c_str());
            list += more.GetCStr();
        } else if (i < count) {
            list += lines.GetAt(i)->GetCStr();
        }
        // Added in every round, so the list has three line ends even for one volume and the
        // message keeps its height.
        list += "\r\n";
    }
    Firing firing = Fire(kMissingVolumes, {{"%MISSING_VOLS_LIST%", list}},
                         {{"%COUNT_MISSING_VOLS%", std::to_string(count)}});
    // Only the count goes into this header, and it holds no backslash, so expanding after the
    // filling cannot change a value.
    firing.expandHeader = true;
    return firing;
}

// The total of files selected as last read, and when that is 0 read again:
// a totals file that could not be read says nothing, and no notice shows.
Firing CheckNoFilesSelected(DecisionState& state) {
    // A new installation gets a day before an empty selection is worth a notice.
    if (QvUiUtil::GetHoursSinceHguidWasCreated() < kHoursBeforeNoFilesNotice) {
        return None();
    }
    QvOverviewStatus overview;
    QvUiUtil::CopyLastOverview(&overview);
    // The cheap answer first: a total other than 0 needs no file to be read. A 0 may only mean
    // that nothing was read yet, so the file decides.
    if (overview.totalFiles != 0) {
        return None();
    }
    const QvString totals("%sqvstat_totalbackup.xml", state.reportsDir.GetCStr());
    QvString value;
    int64_t total = 0;
    switch (QvReadXmlAttribute(totals.GetCStr(), "totnumfilesforbackup", &value)) {
        case QvXmlAttrOutcome::kFound:
            total = value.ToInt64(0);
            break;
        // The file was read but has no such attribute; the total stays 0 and the notice shows,
        // unlike in the unreadable case below.
        case QvXmlAttrOutcome::kAbsent:
            break;
        case QvXmlAttrOutcome::kUnreadable:
            QvLogPrintf(
                "WARNING: CheckIfWeShouldShowNotificationDialog - procid=%u, could not read %s, "
                "no notice of the files selected",
                state.pid, totals.GetCStr());
            return None();
    }
    return total == 0 ? Fire(kNoFilesSelected) : None();
}

using Check = Firing (*)(DecisionState&);

// The order is the priority of the notices. Checks after the one that fires do not run, so their
// markers, stamps and flag files stay untouched for a later call. Moving an entry changes which
// notice hides which.
constexpr Check kChecks[] = {
    CheckClientTooOld,    CheckSupportContact,      CheckInstallation,
    CheckTransferredAway, CheckSafetyFreeze,        CheckDuplicateHostId,
    CheckClock,           CheckNotBackedUp,         CheckLowDiskSpace,
    CheckServiceSilent,   CheckVolumeIdMigration,   CheckDuplicateVolumeId,
    CheckDriveRenamed,    CheckSystemDriveIdentity, CheckServiceCanReadDataFolder,
    CheckFileIdsSize,     CheckKeyMismatch,         CheckMissingVolumes,
    CheckNoFilesSelected,
};

// ---- Filling the record ---------------------------------------------------------

void ExpandLineBreaks(QvString* text) {
    // The texts hold the four characters \r\n spelled out; they become a real carriage return and
    // line feed.
    text->ReplaceAll(0, "\\r\\n", "\r\n");
}

// Replaces the placeholders one after the other, in the order the check listed them.
void FillIn(QvString* text, const Values& values) {
    for (const auto& [placeholder, value] : values) {
        text->ReplaceAll(0, placeholder.c_str(), value.c_str());
    }
}

// Gives what the first button carries: a web address, or the word "show_control_panel" for the one
// action that opens no page.
QvString ActionAddress(const NoticeRow& row) {
    const char* locale = QvSystem::GetUiLocale(false);
    QvString address;
    switch (row.action) {
        case Action::kShowControlPanel:
            address.Set("show_control_panel");
            break;
        case Action::kUpdatePage:
            GetDataCenterUrlWithTrailingSlash(&address, kQvUrlKindAccountWebSite);
            address.AppendFormat("update.htm?locale=%s", locale);
            break;
        case Action::kDiskFullPage:
            GetDataCenterUrlWithTrailingSlash(&address, kQvUrlKindAccountWebSite);
            address.AppendFormat("api/app_help/diskfull?locale=%s", locale);
            break;
        case Action::kMakerPage:
            address.Format("%s%s", kQvHomePageUrl, row.page);
            break;
        case Action::kHelpPage:
            GetDataCenterUrlWithTrailingSlash(&address, kQvUrlKindPublicWebSite);
            // English pages lie at the top of the public site, others in a folder named after the
            // locale: under de_DE, "help.html" becomes "de_DE/help.html".
            if (!QvString(locale).EqualsNoCase("en_US")) {
                address.AppendFormat("%s/", locale);
            }
            address.Append(row.page);
            break;
    }
    return address;
}

}  // namespace

// Runs the checks in order until one fires, then turns its row and values into the dialog's texts,
// action and picture. It is no pure question: a check may write a marker or consume a flag as it
// fires, so a caller that gets true has to show the notice. When it returns false with all
// pointers given, the outputs are empty.
bool QvUiUtil::CheckIfWeShouldShowNotificationDialog(QvString* header, QvString* message,
                                                     QvString* firstButtonText,
                                                     QvString* secondButtonText,
                                                     QvString* firstAction, QvString* secondAction,
                                                     int32_t* picture) {
    if (header == nullptr || message == nullptr || firstButtonText == nullptr ||
        secondButtonText == nullptr || firstAction == nullptr || secondAction == nullptr ||
        picture == nullptr) {
        QvLog("ERROR: QvUiUtil::CheckIfWeShouldShowNotificationDialog - NULL arg");
        return false;
    }
    // Emptied before any check, so no text of an earlier notice survives. secondAction gets no
    // other value in this function.
    for (QvString* text :
         {header, message, firstButtonText, secondButtonText, firstAction, secondAction}) {
        text->Clear();
    }
    *picture = 0;

    DecisionState state;
    QvFile::GetQvDataDir(&state.dataDir);
    // The marker folder is made only under an existing data folder. If making it fails, the
    // decision goes on without markers.
    if (QvFile::IsDirectory(&state.dataDir)) {
        QvString markers("%sqvnotifications", state.dataDir.GetCStr());
        QvBestEffort(QvFile::MakeSureDirectoryExists(markers.GetCStr()),
                     "a write into it says when it is missing");
    }
    state.markerDir.Format("%sqvnotifications\\", state.dataDir.GetCStr());
    state.reportsDir.Format("%sqvreports\\", state.dataDir.GetCStr());
    // Read before the checks, which ask QvInfoManager for the user's choices. Only an unreadable
    // result counts as unknown.
    state.settingsKnown = QvInfoManager::ReadControlPanelSettings() != QvSettingsRead::kUnreadable;
    QvString hguid;
    GetHguidWithFallback(&hguid);
    state.now = GetCurrentGmtMillis();
    state.pid = QvGetCurrentProcessId();

    for (Check check : kChecks) {
        const Firing firing = check(state);
        if (firing.row == nullptr) {
            // The first check that fires ends the loop below; until then the next one gets its
            // turn.
            continue;
        }
        const NoticeRow& row = *firing.row;
        const std::string headerKey = std::string("NotificationDialog_") + row.stem + "_Hdr";
        const std::string messageKey = std::string("NotificationDialog_") + row.stem + "_Msg";
        if (row.formattedHeader) {
            FormatNotificationHeader(headerKey.c_str(), header);
        } else {
            GetUtf8InterfaceText(headerKey.c_str(), header);
        }
        FillIn(header, firing.headerValues);
        if (firing.expandHeader) {
            ExpandLineBreaks(header);
        }
        GetUtf8InterfaceText(messageKey.c_str(), message);
        // Expanded before the filling: in a path such as "C:\r\new" the characters "\r\n" would
        // otherwise turn into a line break.
        ExpandLineBreaks(message);
        FillIn(message, firing.messageValues);
        GetUtf8InterfaceText(row.firstButtonKey, firstButtonText);
        // An empty key means there is no second button, and no text is looked up for it.
        if (row.secondButtonKey[0] != '\0') {
            GetUtf8InterfaceText(row.secondButtonKey, secondButtonText);
        }
        firstAction->Set(ActionAddress(row).GetCStr());
        *picture = row.picture;
        return true;
    }
    return false;
}
