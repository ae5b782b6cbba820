// Per-volume file lists: their naming rule and the list of the selected
// volumes' lists; and the check that the file-id file exists before the
// upload engine uses it.
#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "volumes/qvfilelistformat.h"
#include "volumes/qvvolumeinfo.h"

namespace {

// Builds the path of a volume's file list from its GUID and mount point, gathers those paths for
// the volumes selected for backup, and makes sure qvfileids.dat holds more than a few bytes. The
// gathering method relies on the naming method and fails as a whole when one list is missing. The
// file-id method works apart from them: it takes the next free id from the stored counter and the
// ids in use, saves the counter, then appends a generated line. Its failures end the process
// through a helper that first releases the caller's lock.
constexpr int kMaxFileLists = 1000;
// A size up to and including this one counts as too small. The line generated below is far longer,
// so after a successful append the next call returns early.
constexpr int64_t kTooSmallFileIds = 18;
constexpr int kWaitRounds = 14;

// exit() does not run the destructors of the callers' local objects, so the lock is released by
// hand first. Callers rely on this never returning: the code after each call assumes that the
// failed condition is ruled out.
[[noreturn]] void ReleaseAndExit(QvLockHandle* lock, int code) {
    QvLock::ReleaseFileBasedLock(lock);
    exit(code);
}

}  // namespace

// The drive part is always four characters, which keeps the name length fixed. False does not
// always mean an empty path: without a GUID or mount point the path is left empty, but when no
// drive root is found it is still filled in, with "c___" as the drive part.
bool QvUiUtil::GetPerVolumeFileListName(const char* volumeGuid, const QvString* mountPoint,
                                        QvString* path) {
    if (path == nullptr) {
        return false;
    }
    path->Clear();
    // A volume without a GUID has no file list (the name would carry no
    // GUID and be shared by every such volume of the drive).
    if (volumeGuid == nullptr || volumeGuid[0] == '\0' || mountPoint == nullptr) {
        return false;
    }
    QvString drive;
    bool haveRoot = QvFile::GetDriveRootOfPath(mountPoint, &drive);
    if (haveRoot) {
        drive.ToLower();
        for (const char* from : {"/", "\\", ":", ","}) {
            drive.ReplaceAll(0, from, "_");
        }
        // Padding before cutting makes short roots long enough. A root of "D:\" becomes "d:\",
        // then "d__", then "d________", and is cut to "d___".
        drive.Append("______");
        drive.Erase(4, drive.GetLength() - 4);
    } else {
        drive.Set("c___");
    }
    QvFile::GetQvDataDir(path);
    path->Append("qvscanners\\");
    path->Append(volumeGuid);
    path->AppendChar('_');
    path->Append(&drive);
    path->Append(qvfilelist::kListNameSuffix);
    return haveRoot;
}

// The paths come out in mount point order. On false the output is empty, unless it was null; no
// selected volumes gives true with an empty output.
bool QvUiUtil::GetVecOf_SelForBackup_PerVolumeGuidFileList(QvStringVector* output) {
    if (output == nullptr) {
        QvLog(
            "ERROR: QvUiUtil::GetVecOf_SelForBackup_PerVolumeGuidFileList - failed because passed "
            "in NULL arg");
        return false;
    }
    output->Clear();
    // Start values select no volume: a list made from them would say that
    // nothing is to be backed up.
    if (QvInfoManager::ReadControlPanelSettings() == QvSettingsRead::kUnreadable) {
        QvLog(
            "ERROR: QvUiUtil::GetVecOf_SelForBackup_PerVolumeGuidFileList - failed, the volumes "
            "selected for backup could not be read from qvinfo.xml");
        return false;
    }
    QvVolumeInfoList selected;
    QvInfoManager::GetVolumesSelectedForBackup(&selected);
    SortVolumeInfoList(&selected, CompareVolumeInfoByMountPoint);
    for (int i = 0; i < selected.GetCount(); ++i) {
        QvVolumeInfo* v = selected.GetAt(i);
        QvString name;
        // The return value is not used here; the existence test on the resulting name decides
        // whether the volume's list can be taken.
        GetPerVolumeFileListName(v->volumeGuid, v->mountPointPath, &name);
        if (!QvFile::FileExists(name.GetCStr())) {
            // Paths already collected for earlier volumes are dropped, so a caller cannot mistake
            // a partial result for the full selection.
            output->Clear();
            QvLogPrintf(
                "ERROR: QvUiUtil::GetVecOf_SelForBackup_PerVolumeGuidFileList - failed could not "
                "find file for "
                "selected drive: %s, vGuid=%s, fileName=%s",
                v->mountPointPath->GetCStr(), v->volumeGuid, name.GetCStr());
            return false;
        }
        output->AddCopy(name.GetCStr());
    }
    if (output->GetCount() > kMaxFileLists) {
        QvLogPrintf(
            "ERROR: QvUiUtil::GetVecOf_SelForBackup_PerVolumeGuidFileList_FileNames,  too many "
            "volumes selected for "
            "backup so truncating list: %d",
            output->GetCount());
        // With 1003 paths this removes 3 from index 1000 on. The call still returns true, so only
        // the log tells of the cut.
        output->RemoveRange(kMaxFileLists, output->GetCount() - kMaxFileLists);
    }
    return true;
}

// When it returns, the lock has not been released here and stays the caller's concern; it is
// released only on the way out of the process. The callback reports the highest id in use, and a
// null callback is treated like one that failed.
void QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit(
    QvLockHandle* lock, bool (*highestInUse)(int64_t* highest)) {
    const unsigned pid = QvPlatformCurrentProcessId();
    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    QvString backupDir(&dataDir);
    backupDir.Append("qvbackup");
    // The subfolder is attempted only under a data folder that is already there.
    if (QvFile::IsDirectory(dataDir.GetCStr())) {
        QvBestEffort(QvFile::MakeSureDirectoryExists(backupDir.GetCStr()),
                     "a write into it says when it is missing");
    }
    QvString idsPath(&backupDir);
    idsPath.Append("\\qvfileids.dat");
    QvString counterPath(&backupDir);
    counterPath.Append("\\qvlastassignedfileid.dat");

    // Ids are counted only from files seen as they are: a file-id file or a
    // counter that could not be looked at may hold any id.
    int64_t size = 0;
    const QvReadOutcome idsLook = QvReadFileSize(idsPath.GetCStr(), &size);
    if (idsLook == QvReadOutcome::kRead && size > kTooSmallFileIds) {
        return;
    }
    if (idsLook == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit - qvfileids.dat "
            "could not be looked at, so no file id is counted, bailing and exiting: %s",
            idsPath.GetCStr());
        ReleaseAndExit(lock, 1);
    }
    if (idsLook == QvReadOutcome::kRead) {
        QvLogPrintf(
            "ERROR: inside QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit and "
            "qvfileids.dat "
            "DID_EXIST_BUT_TOO_SMALL numBytes=%lld, fileName=%s",
            static_cast<long long>(size), idsPath.GetCStr());
    } else {
        QvLogPrintf(
            "WARNING: inside QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit and "
            "qvfileids.dat did not "
            "exist fileName=%s",
            idsPath.GetCStr());
    }

    int64_t last = 0;
    QvString text;
    const QvReadOutcome counterRead = QvReadWholeFile(counterPath.GetCStr(), &text);
    // A missing counter is acceptable and leaves the last id at 0, but one that exists and is
    // empty is treated as a failed read.
    if (counterRead == QvReadOutcome::kUnreadable ||
        (counterRead == QvReadOutcome::kRead && text.IsEmpty())) {
        QvLogPrintf(
            "ERROR: QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit - failed to read "
            "even one byte from "
            "file, bailing and existing: %s",
            counterPath.GetCStr());
        ReleaseAndExit(lock, 1);
    }
    if (counterRead == QvReadOutcome::kRead) {
        // The counter is hexadecimal text, matching how it is written below: "1f" is read as 31.
        last = text.HexToInt64(0);
    } else {
        QvLogPrintf(
            "WARNING: inside QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit and "
            "lastAssignedFileIdDatFileName did not exist fileName=%s",
            counterPath.GetCStr());
    }
    // A counter that is missing, holds no number or a number below an id in
    // use would hand that id out again.
    int64_t highest = 0;
    if (highestInUse == nullptr || !highestInUse(&highest)) {
        QvLogPrintf(
            "ERROR: QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit - procid=%u, the "
            "file ids in use could not all be read, so no file id is counted, bailing and "
            "exiting: %s",
            pid, counterPath.GetCStr());
        ReleaseAndExit(lock, 1);
    }
    // The larger of the two numbers wins. With a counter of 1f and a highest id of 2a, counting
    // goes on from 2a and the new id is 2b; with no counter and no ids in use, the new id is 1.
    if (highest > last) {
        QvLogPrintf(
            "WARNING: inside QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit and "
            "lastAssignedFileId=%llx is below the highest file id in use=%llx, counting on from "
            "that: %s",
            static_cast<unsigned long long>(last), static_cast<unsigned long long>(highest),
            counterPath.GetCStr());
        last = highest;
    }
    const int64_t fresh = last + 1;
    QvString counter;
    counter.SetHex64(fresh);
    // The counter is read by the backup pass: it is replaced whole, never
    // left half written.
    QvString counterTmp(&counterPath);
    counterTmp.Append(".tmp");
    // The counter is saved before the id is used in the file-id file. If the later append fails,
    // that id is merely skipped; in the opposite order, a failure between the two steps could
    // leave a used id that the counter does not cover. The move is tried only after a complete
    // write.
    if (!QvFile::WriteFileToDisk(counterTmp.GetCStr(), counter.GetCStr(), counter.GetLength()) ||
        !QvFile::AtomicMove(&counterTmp, &counterPath)) {
        QvBestEffort(QvFile::DeleteFile(&counterTmp), "clean-up of our temporary");
        QvLogPrintf(
            "QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit - procid=%u, failed to write "
            "out "
            "lastAssignedFileId file: %s",
            pid, counterPath.GetCStr());
        ReleaseAndExit(lock, 1);
    }
    QvString line;
    // The generated line is the id as 16 padded digits, a tab, and a path. Id 2b starts it with
    // "000000000000002b".
    line.SetHex64ZeroPadded(fresh, 16);
    line.Append("\tC:\\xxyzz_generated_first_line_xxyzz\\");
    for (int i = 0; i < 5; ++i) {
        int value = QvUtil::RandomIntInRange(0, 65535);
        // Splits a 16-bit value into two bytes, low byte first: 0x1234 gives 34, then 12. Five
        // rounds put ten random bytes into the file name, so generated names are unlikely to
        // repeat.
        unsigned char bytes[2] = {static_cast<unsigned char>(value & 0xff),
                                  static_cast<unsigned char>(value >> 8)};
        QvString hex;
        QvUtil::HexEncode(bytes, 2, &hex);
        line.Append(&hex);
    }
    line.Append(".txt\n");
    if (!QvFile::AppendQvStringToFile(idsPath.GetCStr(), &line)) {
        QvLogPrintf(
            "ERROR: QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit - procid=%u, failed "
            "to append fileName "
            "to fileIdsDatFileName=%s",
            pid, idsPath.GetCStr());
        ReleaseAndExit(lock, 0);
    }
    QvLogPrintf(
        "Leaving QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit and qvfileids.dat was "
        "created or increased "
        "in size and is now numBytes=%lld, fileName=%s",
        static_cast<long long>(QvFile::GetFileSizeInBytes(idsPath.GetCStr())), idsPath.GetCStr());
    // The append has reported success by now, so this only waits for the file to become visible.
    // It looks at existence, not at size.
    if (!QvFile::FileExists(idsPath.GetCStr())) {
        bool appeared = false;
        for (int round = 0; round < kWaitRounds; ++round) {
            // The check comes before the sleep, so a file that has shown up in the meantime costs
            // no further wait.
            if (QvFile::FileExists(idsPath.GetCStr())) {
                appeared = true;
                break;
            }
            QvLog(
                "WARNING QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit not_sure "
                "sleeping!");
            QvSleep(1000);
        }
        if (!appeared) {
            QvLog(
                "ERROR QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit "
                "more_than_10_seconds exiting!");
            ReleaseAndExit(lock, 0);
        }
        QvLog(
            "SUCCESS QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit qvfileids.dat "
            "appeared!");
    }
    QvLog("Finally Leaving QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit");
}
