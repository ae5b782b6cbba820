/*
 * Carries out the maintenance and test options of the qvuplink command line, one function for each
 * command or pair of related options. A command typically logs and prints a head line with the
 * process id, lets other modules do the work, and prints the outcome. Rollback processing, repair
 * and push work on shared files, so they first take the four-hour file-id lock and release it
 * after the work. If that lock is held elsewhere they return 0; if the disk refused the lock file
 * they return 1. A 0 alone does not mean success: a failed encoding, attribute lookup or push
 * shows only in the text.
 */
#include "tools/qvdonetoolcommands.h"

#include "donefiles/qvdonebloat.h"
#include "donefiles/qvdonefileduplicates.h"
#include "donefiles/qvdonepush.h"
#include "donefiles/qvdoneresend.h"
#include "donefiles/qvfileidduplicates.h"
#include "donefiles/qvrollbacksettings.h"
#include "fileids/qvfileids.h"
#include "files/qvfile.h"
#include "files/qvlock.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvpassstatus.h"
#include "passcommand/qvbackuppass.h"
#include "qvplatformprocess.h"
#include "qvversion.h"
#include "runtime/qvuplinkrun.h"
#include "runtime/qvusage.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

constexpr int64_t kBytesPerMByte = 1048576;
constexpr int64_t kBytesPerGByte = 1073741824;
constexpr int kPowerSourceBattery = 2;
constexpr int kMostHashTableGBytes = 100;
constexpr int kMostBloatMBytes = 1000;
constexpr int64_t kBloatLinesPerMByte = 854;
// Bounds the loop of -bloatqvfileids whatever size was asked for. An entry there is 1,026 bytes
// long, so the cap is reached after about 978 MBytes.
constexpr int64_t kMostBloatEntries = 1000000;
constexpr int kBloatRandomValues = 244;
constexpr int kBloatFolderBreak = 121;
constexpr int kLastIdWriteEvery = 100;
constexpr int kSizeCheckEvery = 10;
constexpr char kNoLock[] = "  failed to grab fourHourLock lock, PAUSE YOUR BACUKP AND TRY AGAIN!!";

unsigned Pid() {
    return QvPlatformCurrentProcessId();
}

// Logs the line and prints it with a line feed.
void Tell(QvUplinkRun& run, const QvString& line) {
    QvLog(&line);
    // The text goes in as an argument and not as the format, so a percent sign in a path or a
    // user's string is printed as it is.
    run.console.Out("%s\n", line.GetCStr());
}

void Tell(QvUplinkRun& run, const char* line) {
    Tell(run, QvString(line));
}

// "qvuplink: (processId=<pid>)" and the rest, logged and printed.
void TellHead(QvUplinkRun& run, const QvString& rest) {
    QvString line;
    // The parenthesis stays open here, so rest has to bring the closing one, as in ") run with
    // -batteryinfo:".
    line.Format("qvuplink: (processId=%u%s", Pid(), rest.GetCStr());
    Tell(run, line);
}

void TellHead(QvUplinkRun& run, const char* rest) {
    TellHead(run, QvString(rest));
}

// A bad argument: the message logged and on standard error, then the usage.
int RefuseArgument(QvUplinkRun& run, const QvString& message) {
    QvLogAndPrintError(run, message);
    return QvUsageExit(run.console);
}

// The format is handed on as it stands and must hold exactly one %s, for the size text. The size
// is read at the time of the call, so calls before and after some work show its growth. The line
// is printed but not logged.
void PrintSize(QvUplinkRun& run, const char* format, const QvString& path) {
    QvString size;
    QvSizeText(QvFile::GetFileSizeInBytes(&path), &size);
    run.console.Out(format, size.GetCStr());
}

}  // namespace

void QvSizeText(int64_t bytes, QvString* text) {
    // The division drops the remainder: 1572864 bytes give "1572864 (1 MBytes)", and anything
    // below 1048576 shows 0 MBytes.
    text->Format("%lld (%lld MBytes)", static_cast<long long>(bytes),
                 static_cast<long long>(bytes / kBytesPerMByte));
}

int QvBetaCommand(QvUplinkRun& run) {
    // Goes to the log only, unlike the head lines of the other commands, so that the printed
    // output is the single word TRUE.
    QvLogPrintf("qvuplink: (processId=%u) run with -beta option", Pid());
    run.console.Out("TRUE\n");
    return 0;
}

int QvBatteryInfoCommand(QvUplinkRun& run) {
    TellHead(run, ") run with -batteryinfo:");
    // Only the battery value counts; for any other answer the line says false.
    const bool onBattery = QvSystem::GetPowerSource() == kPowerSourceBattery;
    const bool wanted = QvInfoManager::GetSettings().backupOnBattery;
    run.console.Out(
        "            Currently on battery power: %s\n User Wants to backup on battery power: "
        "%s\n\n",
        onBattery ? "true" : "false", wanted ? "true" : "false");
    return 0;
}

int QvReadQvFileIdsCommand(QvUplinkRun& run) {
    QvString path;
    GetQvFileIdsDatPath(&path);
    QvString rest(") run with -readqvfileids of filename=");
    rest.Append(&path);
    TellHead(run, rest);
    // The outcome of the read does not reach the return value, which is 0 in any case.
    TestRead_qvfileids_dat(&path);
    Tell(run, "Done with command line -readqvfileids");
    return 0;
}

int QvXmlEncodeCommand(QvUplinkRun& run) {
    const char* text = run.ArgumentText(1);
    QvString rest(") run with -xmlencode of string=");
    rest.Append(text);
    TellHead(run, rest);
    QvString encoded;
    QvString line;
    // On failure the line shows the original text, because encoded holds no usable result then.
    // Both outcomes return 0, so a caller has to read the printed line.
    if (QvFile::XmlEscape(text, &encoded)) {
        line.Format("Success, encodedStr=%s", encoded.GetCStr());
    } else {
        line.Format("FAILED to encode ORIGINALstr=%s", text);
    }
    Tell(run, line);
    return 0;
}

int QvXmlDecodeCommand(QvUplinkRun& run) {
    const QvString text(run.ArgumentText(1));
    QvString rest(") run with -xmldecode of string=");
    rest.Append(&text);
    TellHead(run, rest);
    QvString decoded;
    QvString line;
    if (QvFile::XmlUnescape(&text, &decoded)) {
        line.Format("Success, decodedStr=%s", decoded.GetCStr());
    } else {
        line.Format("FAILED to decode ORIGINstr=%s", text.GetCStr());
    }
    Tell(run, line);
    return 0;
}

int QvXmlAttrCommand(QvUplinkRun& run) {
    const char* name = run.ArgumentText(1);
    const char* file = run.ArgumentText(2);
    QvString rest;
    rest.Format(") run with -xmlattr of string=%s, fileToParse=%s", name, file);
    TellHead(run, rest);
    QvString value;
    QvString line;
    // The command line gives the attribute name first and the file second, while this call takes
    // them the other way round.
    if (QvFile::GetUniqueStrAttrFromXmlFile(file, name, &value)) {
        line.Format("Success, xmlattr=%s", value.GetCStr());
    } else {
        line.Format("FAILED to find xmlattr=%s", name);
    }
    Tell(run, line);
    return 0;
}

namespace {

// Whether the rollback history can be read; says so and why not.
bool RollbackHistoryCanBeRead(QvUplinkRun& run) {
    // Both texts are dropped; only whether the read succeeded matters here.
    QvString recent;
    QvString finalized;
    if (QvUiUtil::QvRollback_ReadRecentAndFinalizedHistory(&recent, &finalized)) {
        return true;
    }
    Tell(run,
         "ERROR: -process_rollback_settings - the rollback history could not be read, nothing "
         "was applied");
    return false;
}

}  // namespace

// Checks that the history is readable, asks whether anything is left to process, and only then
// takes the lock. After the work it asks both questions again, so 1 is returned for a history that
// is unreadable or still not fully applied. When another pass holds the lock, the command ends
// with its normal closing line and 0.
int QvProcessRollbackSettingsCommand(QvUplinkRun& run) {
    TellHead(run, ") run with -process_rollback_settings");
    // The question below answers "all processed" also for a history it
    // could not read: that is no history applied.
    if (!RollbackHistoryCanBeRead(run)) {
        return 1;
    }
    if (QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed()) {
        TellHead(run,
                 ") -process_rollback_settings - All recent rollback history has been processed "
                 "already, no changes!");
    } else {
        TellHead(run, ") -process_rollback_settings - We need to process some rollback history!");
        QvString hguid;
        QvUiUtil::GetHguidWithFallback(&hguid);
        // Tells the two reasons for a null lock apart: it stays false when another pass holds the
        // lock and is true when the lock file itself could not be made.
        bool lockFailed = false;
        QvLockHandle* lock = GrabFourHourFileIdLock(&lockFailed);
        if (lock != nullptr) {
            ProcessRollbackSettingsUntilDone();
            QvLock::ReleaseFileBasedLock(lock);
            // Has to come before the next question, which answers "all processed" for an
            // unreadable history too and would turn a failed read into a success.
            if (!RollbackHistoryCanBeRead(run)) {
                return 1;
            }
            if (!QvUiUtil::QvRollback_RecentRollbackHistoryHasAllBeenProcessed()) {
                Tell(run,
                     "ERROR: -process_rollback_settings - some rollback history could not be "
                     "applied");
                return 1;
            }
        } else {
            QvString line;
            line.Format(
                "qvuplink -process_rollback_settings, version=%s, myhguid=%s, processid=%u%s",
                kQvClientVersion, hguid.GetCStr(), Pid(), kNoLock);
            Tell(run, line);
            QvString lockPath;
            FourHourFileIdLockPath(&lockPath);
            line.Format("LockFileName=%s", lockPath.GetCStr());
            Tell(run, line);
            run.console.Out("%s\n", line.GetCStr());
            if (lockFailed) {
                // No other pass holds it: the history was not processed.
                Tell(run, "ERROR: -process_rollback_settings - the disk refused the lock file");
                return 1;
            }
        }
    }
    Tell(run, "Done with command line -process_rollback_settings");
    return 0;
}

int QvFixQvuplinkVersionsCommand(QvUplinkRun& run) {
    QvString rest;
    // The comparison of the executables, and the attempted fix, run while this argument is
    // evaluated, so the work is already done when the head line appears. A false result means that
    // a wrong version was found, not that the fix failed.
    rest.Format(") version=%s%s", kQvClientVersion,
                QvUiUtil::MakeSure_qvuplink64_ThreadExecutablesAreSameVersion()
                    ? ", found all versions of all qvuplink executables to be the same."
                    : ", found at least one wrong version of the qvuplink executable and "
                      "attempted a fix.");
    TellHead(run, rest);
    Tell(run, "Done with command line -fixqvuplinkversions");
    return 0;
}

// Repairs the file-id table first and the done files second, under a single hold of the lock.
// Without the lock nothing is changed.
int QvRepairQvFileIdsCommand(QvUplinkRun& run) {
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    QvString fileIds;
    GetQvFileIdsDatPath(&fileIds);
    QvString rest;
    rest.Format(
        ") version=%s, hguid=%s, run with - repairqvfileids, attempting repair of "
        "fileName=%s",
        kQvClientVersion, hguid.GetCStr(), fileIds.GetCStr());
    TellHead(run, rest);
    QvString dataFolder;
    QvFile::GetQvDataDir(&dataFolder);
    QvString line;
    // No separator stands before qvlogs because the data folder already ends in one; the stamp's
    // path below relies on the same.
    line.Format("Also see logs in this logFolder=%sqvlogs\\qvuplink\\", dataFolder.GetCStr());
    Tell(run, line);

    bool lockFailed = false;
    QvLockHandle* lock = GrabFourHourFileIdLock(&lockFailed);
    // Begun before the lock is tested, since both branches append their own ending to it.
    line.Format("qvuplink -repairqvfileids, version=%s, myhguid=%s, processid=%u", kQvClientVersion,
                hguid.GetCStr(), Pid());
    if (lock == nullptr) {
        line.Append(kNoLock);
        Tell(run, line);
        QvString lockPath;
        FourHourFileIdLockPath(&lockPath);
        line.Format("LockFileName=%s", lockPath.GetCStr());
        Tell(run, line);
        if (lockFailed) {
            Tell(run, "ERROR: -repairqvfileids - the disk refused the lock file, nothing repaired");
            return 1;
        }
        return 0;
    }
    line.Append(" successfully grabbed fourHourLock lock, now attempting repair...");
    Tell(run, line);
    QvInfoManager::GetSettings();
    // Reached only with the lock held. From here to AllowSystemSleep() there is no early return,
    // and one added in between would have to release the lock and allow sleep again.
    QvUiUtil::PreventSystemSleep();
    QvUiUtil::QvVolumesXml_QueryAttachDrives_UpdateQvVolXml();

    QvString marker(&dataFolder);
    marker.Append("qvreports\\qvstat_lastcheck_qvfileid_dups.dat");
    // Done before the checks, because a stamp still in place can make a check be skipped, and this
    // command is meant to run them both.
    QvBestEffort(QvFile::DeleteFile(&marker), "a leftover stamp only skips a check");
    CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(lock);
    // The first repair may have taken long, so the lock is renewed before the second one starts
    // and relies on it.
    QvLock::RefreshFileBasedLock(lock);
    CheckAndRepair_qvdone_For_DuplicateFileIds_and_DuplicateFileNames(lock);

    line.Format(
        "qvuplink -repairqvfileids%s, myhguid=%s, processid=%u about to release "
        "fourHourLock lock, finished with attempted repair",
        kQvClientVersion, hguid.GetCStr(), Pid());
    Tell(run, line);
    // Removed while the lock is still held, so a stop request meant for this run is not left for
    // whoever takes the lock next.
    QvBestEffort(QvFile::DeleteFile(&global_qvuplink_stop_flagTxt),
                 "a consumed flag; a leftover is only taken again");
    QvLock::ReleaseFileBasedLock(lock);
    QvUiUtil::AllowSystemSleep();
    Tell(run, "Done with command line -repairqvfileids");
    return 0;
}

// Grows the file-id table by about the given number of MBytes with made-up entries, and moves the
// last assigned id along so that later ids do not repeat theirs. An argument of 0 still adds one
// entry, because the size is first compared after the first append.
int QvBloatQvFileIdsCommand(QvUplinkRun& run) {
    const int64_t mbytes = run.Argument(1)->ToInt64(0);
    QvString fileIds;
    GetQvFileIdsDatPath(&fileIds);
    // Only a missing file-id table is started empty: one that could not be
    // looked at is never emptied.
    int64_t startSize = 0;
    const QvReadOutcome look = QvReadFileSize(fileIds.GetCStr(), &startSize);
    if (look == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: -bloatqvfileids - could not look at the file, bailing: %s",
                    fileIds.GetCStr());
        return 1;
    }
    if (look == QvReadOutcome::kMissing) {
        QvBestEffort(QvFile::WriteFileToDisk(fileIds.GetCStr(), "", 0),
                     "a test tool; the size after it tells");
    }
    PrintSize(run, "ORIGINALLY: qvfileids size: %s\n", fileIds);

    QvString lastIdPath;
    GetLastAssignedFileIdPath(&lastIdPath);
    QvString lastId;
    // Without the last id the loop would not know where to go on and could hand out ids that the
    // table already holds, so an empty file stops the command as well.
    if (!QvFile::ReadFileIntoQvString(lastIdPath.GetCStr(), &lastId) || lastId.IsEmpty()) {
        QvLogPrintf("ERROR: -bloatqvfileids - failed to read even one byte from file, bailing: %s",
                    lastIdPath.GetCStr());
        return 1;
    }
    int64_t id = lastId.HexToInt64(0);
    // Counted from the size at the start: a table of 5 MBytes and an argument of 2 aim at 7
    // MBytes.
    const int64_t targetSize = startSize + mbytes * kBytesPerMByte;
    QvString entry;
    for (int64_t n = 0; n < kMostBloatEntries; ++n) {
        // The file holds the last id already given out, so the first new one is one higher: "1f"
        // leads to 20, written as "20" in the id file and padded to 16 digits in the table.
        ++id;
        // Set on every round and not only when it is written, because the write after the loop
        // needs the id of the last entry.
        lastId.SetHex64ZeroPadded(id, 1);
        lastId.ToLower();
        // Writes at n = 0, 100, 200 and so on, before the entry is appended. Between two writes
        // the table can therefore be up to 99 ids ahead of the file.
        if (n % kLastIdWriteEvery == 0 &&
            QvFile::ReplaceFileThroughTemporary(&lastIdPath, &lastId, 1, 3, 100) != QvFile::ReplaceResult::kReplaced) {
            QvString line;
            line.Format(
                "ERROR: -bloatqvfileids - procid=%u, failed to write out lastAssignedFileId "
                "file: %s",
                Pid(), lastIdPath.GetCStr());
            Tell(run, line);
            return 0;
        }
        entry.SetHex64ZeroPadded(id, 16);
        entry.ToLower();
        entry.Append("\tC:\\xxyzz_fakebloat_xxyzz\\");
        // Adds 244 random values of four hex digits, 976 characters in all. The backslash after
        // the 121st splits them into a folder name of 484 characters and a file name of 492 before
        // its extension. With id, tab, fixed folder and ending, an entry has 1,026 bytes.
        for (int i = 0; i < kBloatRandomValues; ++i) {
            entry.AppendFormat("%04x", QvUtil::RandomIntInRange(0, 65535));
            if (i + 1 == kBloatFolderBreak) {
                entry.AppendChar('\\');
            }
        }
        entry.Append(".bloat\n");
        if (!QvFile::AppendQvStringToFile(fileIds.GetCStr(), &entry)) {
            QvString line;
            line.Format(
                "ERROR: -bloatqvfileids - procid=%u, failed to append fileName to "
                "fileIdsDatFileName: %s",
                Pid(), fileIds.GetCStr());
            Tell(run, line);
            return 0;
        }
        // Looking at the size on every tenth entry saves file accesses, at the price of passing
        // the target by up to ten entries, about 10 KBytes.
        if (n % kSizeCheckEvery == 0 && QvFile::GetFileSizeInBytes(&fileIds) > targetSize) {
            break;
        }
    }
    // The ids handed out since the last periodic write are recorded too.
    if (QvFile::ReplaceFileThroughTemporary(&lastIdPath, &lastId, 1, 3, 100) !=
        QvFile::ReplaceResult::kReplaced) {
        Tell(run, QvString("ERROR: could not write the last assigned file id %s into %s",
                           lastId.GetCStr(), lastIdPath.GetCStr()));
        return 1;
    }
    PrintSize(run, "DONE: qvfileids finished size: %s\n", fileIds);
    return 0;
}

int QvBigHashTableTestCommand(QvUplinkRun& run) {
    const int64_t gbytes = run.Argument(1)->ToInt64(0);
    // Also refuses a missing or unreadable number if that falls back to the 0 given above, and
    // keeps the multiplication below far from overflow.
    if (gbytes < 1 || gbytes > kMostHashTableGBytes) {
        QvString message("ERROR: -bighashtabletest please specify 1-100 for GBytes: ");
        message.Append(run.ArgumentText(1));
        return RefuseArgument(run, message);
    }
    const int64_t bytes = gbytes * kBytesPerGByte;
    // Reckons 8 bytes for a bucket, so 1 GByte asks for 134217728 buckets.
    int64_t buckets = bytes / 8;
    if (buckets < 1) {
        buckets = 1;
    }
    {
        // The inner block destroys the table before the DONE line, so that line also shows that
        // the memory could be given back.
        QvHashTable64 table(buckets);
        table.Insert("12345", reinterpret_cast<void*>(5));
        table.Insert("123456", reinterpret_cast<void*>(6));
        // The same key a second time with another value: the printed count is 3 if it replaces the
        // first and 4 if the table keeps both.
        table.Insert("123456", reinterpret_cast<void*>(7));
        table.Insert("1234567", reinterpret_cast<void*>(8));
        run.console.Out("NumElemsStillInside=%lld, NumCollisions=%lld\n",
                        static_cast<long long>(table.GetNumEntries()),
                        static_cast<long long>(table.GetNumCollisions()));
    }
    run.console.Out(
        "DONE: QvHashTable worked for numGByte=%lld, numHashBuckets=%lld, numBytes=%lld\n",
        static_cast<long long>(gbytes), static_cast<long long>(buckets),
        static_cast<long long>(bytes));
    return 0;
}

int QvBloatQvDoneCommand(QvUplinkRun& run) {
    const QvString doneFile(run.ArgumentText(1));
    const int64_t mbytes = run.Argument(2)->ToInt64(0);
    if (mbytes < 1 || mbytes > kMostBloatMBytes) {
        QvString message("ERROR: -bloatqvdone please specify 1-1000 for MBytes");
        message.Append(&doneFile);
        return RefuseArgument(run, message);
    }
    if (!QvFile::FileExists(&doneFile)) {
        QvString message("ERROR: qv_done_ file does not exist: ");
        message.Append(&doneFile);
        return RefuseArgument(run, message);
    }
    PrintSize(run, "ORIGINALLY: qv_done size: %s\n", doneFile);
    // Passes a number of lines and not of bytes: 3 MBytes become 3 * 854 = 2562 lines. The size
    // printed afterwards shows what was really reached.
    AddFakeBloatLinesToQvDoneFile(&doneFile, mbytes * kBloatLinesPerMByte);
    PrintSize(run, "DONE: qv_done finished size: %s\n", doneFile);
    return 0;
}

int QvPushQvDoneCommand(QvUplinkRun& run) {
    // Set from the option on each call, in both directions, and before the transmission starts.
    // Only the spelling "-pushqvdonetest" turns the test mode on.
    global_pushQvDoneTestMode = run.option.Equals("-pushqvdonetest");
    const QvString doneFile(run.ArgumentText(1));
    if (!QvFile::FileExists(&doneFile)) {
        QvString message("ERROR: qv_done_ file does not exist: ");
        message.Append(&doneFile);
        QvLogAndPrintError(run, message);
    }
    PrintSize(run, "Ready to attempt to push qv_done of size: %s\n", doneFile);
    QvInfoManager::GetSettings();
    bool lockFailed = false;
    QvLockHandle* lock = GrabFourHourFileIdLock(&lockFailed);
    if (lock == nullptr) {
        QvString lockPath;
        FourHourFileIdLockPath(&lockPath);
        QvString message;
        message.Format(
            "ERROR: qvuplink -pushqvdone - failed to grab fourHourLock lock, exiting, "
            "lockFileName=%s%s",
            lockPath.GetCStr(), lockFailed ? ", the disk refused its lock file" : "");
        QvLogAndPrintError(run, message);
        run.console.Out("FAILED - check qvuplink logs for additional logging\n");
        // A lock held by another pass gives 0, although the printed text says FAILED; only a
        // refused lock file gives 1.
        return lockFailed ? 1 : 0;
    }
    const bool pushed = ForceTransmitOneQvDoneFile(&doneFile, lock);
    // Written whether or not the push succeeded, and before the lock is released, so that it
    // cannot overwrite the status of a pass that takes the lock next.
    UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
    QvLock::ReleaseFileBasedLock(lock);
    if (pushed) {
        PrintSize(run, "SUCCESS - pushed qv_done of size: %s\n", doneFile);
    } else {
        run.console.Out("FAILED - check qvuplink logs for additional logging\n");
    }
    return 0;
}
