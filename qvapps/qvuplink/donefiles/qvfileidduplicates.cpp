// The file-id duplicate check.
#include "donefiles/qvfileidduplicates.h"

#include <cstdlib>

#include "donefiles/qvdonepasses.h"
#include "donefiles/qvdonerewrite.h"
#include "donelines/qvdonefilereader.h"
#include "fileids/qvfileids.h"
#include "fileids/qvfileidsformat.h"
#include "files/qvfile.h"
#include "files/qvlock.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "system/qvsystem.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

namespace {

constexpr char kCheck[] = "CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames";
constexpr char kRead[] = "Read_qvfileids_LookingForDuplicateFileIds_and_FileNames";
constexpr int64_t kPeriodMillis = 3 * kOneDayMillis;
// Sixteen id characters, a separator and at least one character of path: 16 + 1 + 1 = 18. The
// reads skip a shorter line before its fields are taken.
constexpr int32_t kShortestLine = 18;
// A block goes out when its count passes this number, so a full one holds 10001 lines, and the
// count starts again from 0.
constexpr int32_t kLinesPerBlock = 10000;
constexpr int32_t kLoggedDuplicates = 10000;
// On a chunk line: the id after "x", the name key from 18, the file name
// from 26 (after "5_", five hex digits and a TAB).
constexpr int32_t kChunkNameKeyOffset = 18;
// Index of the TAB within the name key, not within the line: the key starts at 18 and the TAB
// stands at 25, so 25 - 18 = 7.
constexpr int32_t kChunkKeySeparator = 7;
constexpr int32_t kChunkFileNameOffset = 26;
// On a line that is not a chunk line the id fills 0 to 15 and a separator stands at 16, so the
// path starts here.
constexpr int32_t kPathOffset = 17;

// The fields of one line of "qvfileids.dat" (of at least 18 characters).
struct FileIdLine {
    QvString id;
    // What two lines must share to count as a duplicate name. On a chunk line it includes the "5_"
    // and the hex digits, so lines of one file with different digits do not collide.
    QvString nameKey;
    // The bare file name, without the chunk prefix: this is what goes into the names to purge,
    // while the name key goes into the logs and cleanup records.
    QvString fileName;

    // Tells the two layouts apart by the first character, which works because "x" is no hex digit
    // and so cannot begin an id. The fields are overwritten on each call, so one object serves a
    // whole read.
    void Take(const QvString* line) {
        if (line->GetCharAt(0) == 'x') {
            id = line->Substring(1, 16);
            nameKey = line->Substring(kChunkNameKeyOffset, line->GetLength());
            if (nameKey.GetLength() > kChunkKeySeparator) {
                // Turns "5_0000a<TAB>C:\a.dat" into "5_0000a_C:\a.dat", which keeps this TAB out
                // of the cleanup records, where a TAB parts the id from the key. A key of 7
                // characters or fewer has no such position and is left alone.
                nameKey.SetCharAt(kChunkKeySeparator, '_');
            }
            fileName = line->Substring(kChunkFileNameOffset, line->GetLength());
        } else {
            id = line->Substring(0, 16);
            nameKey = line->Substring(kPathOffset, line->GetLength());
            fileName.Set(&nameKey);
        }
    }
};

// The future file lies beside qvfileids.dat, so the final move stays within one folder. The
// cleanup path is still the bare folder when the directory is made; the file name is appended only
// afterwards.
void Paths(QvString* fileIds, QvString* future, QvString* cleanup) {
    GetQvFileIdsDatPath(fileIds);
    future->Set(fileIds);
    future->Append(".future");
    GetDataFolderPath("qvreports", cleanup);
    QvBestEffort(QvFile::MakeSureDirectoryExists(cleanup->GetCStr()),
                 "a write into it says when it is missing");
    cleanup->Append("\\qvfileids_dat_cleanup.dat");
}

// "<prefix><read's name><phrase>in numMillis=... numMBytesPeakMemSize=<MB>"
// + suffix: the read's mid and final log lines.
void LogPoint(const char* prefix, const char* phrase, int64_t since, int64_t fileBytes,
              const QvString* path, int64_t startMegabytes, int64_t peakMegabytes,
              const QvString* suffix) {
    // Measured from the caller's starting point, so the mid line times the first read and the
    // final line only what came after it.
    int64_t millis = GetCurrentGmtMillis() - since;
    QvLogPrintf("%s%s%sin numMillis=%lld (%lld seconds) from %lld MBytes of file: %s, "
                "numMBytesStartMemSize=%lld, numMBytesPeakMemSize=%lld%s",
                prefix, kRead, phrase, static_cast<long long>(millis),
                static_cast<long long>(millis / 1000), static_cast<long long>(fileBytes / 1048576),
                path->GetCStr(), static_cast<long long>(startMegabytes),
                static_cast<long long>(peakMegabytes), suffix->GetCStr());
}

}  // namespace

// Streams the file once, holding the ids and name keys met so far in two tables. Without repair it
// stops at the first duplicate and returns true, writes nothing, and takes a null namesToPurge.
// With repair, which needs the table, the first line of each duplicate stays, later ones are
// dropped, and the kept lines replace the file by way of the future file; true then means
// duplicates were found and the repair was finished. False covers both "none found" and a failure,
// so it alone does not prove the file free of duplicates.
bool Read_qvfileids_LookingForDuplicateFileIds_and_FileNames(bool repair,
                                                             QvHashTable* namesToPurge) {
    QvString fileIdsPath, futurePath, cleanupPath;
    Paths(&fileIdsPath, &futurePath, &cleanupPath);
    // The repair appends the kept lines to the future file and moves it over
    // qvfileids.dat: lines an earlier run left in it would come back doubled.
    if (repair && !QvFile::ForceDeleteFile(futurePath.GetCStr())) {
        QvLogPrintf("ERROR: %s could not delete the old fut_file so bailing, error=%u: %s", kRead,
                    QvFileSystem::LastError(), futurePath.GetCStr());
        return false;
    }
    int64_t fileBytes = QvFile::GetFileSizeInBytes(&fileIdsPath);
    // A missing file, or one too small for a single line, counts as having no duplicates. In a
    // repair the future file has already been deleted by now.
    if (!QvFile::FileExists(&fileIdsPath) || fileBytes < kShortestLine) {
        return false;
    }
    int64_t start = GetCurrentGmtMillis();
    int64_t startMegabytes = QvSystem::GetProcessPagefileMegabytes();
    QvPassMemoryWatch memory(kRead);
    int32_t buckets = BucketsForFileIds(fileBytes);
    QvHashTable ids(buckets, nullptr);
    QvHashTable nameKeys(buckets, nullptr);
    // Filled only by a repair, since the check returns at its first duplicate; one bucket is
    // enough there.
    QvHashTable duplicatedIds(repair ? buckets / 5 : 1, nullptr);

    QvDoneFileLineReader reader;
    QvString error;
    if (!reader.Open(&fileIdsPath, QvDoneFileLineReader::kPassCacheSize, &error)) {
        QvLogPrintf("ERROR: %s, bailing out because could not QvOpenFileReadOnly S, err=%s, "
                    "filename=%s",
                    kRead, error.GetCStr(), fileIdsPath.GetCStr());
        return false;
    }
    int64_t largest = 0;
    QvString kept;
    QvString records;
    if (repair) {
        // Room for a block of 10000 lines averaging 300 characters. The kept lines are flushed
        // block by block, whereas the records gather until the whole file has been read.
        kept.Reserve(3000000, QvString::ReserveMode::Exact);
        records.Reserve(3000000, QvString::ReserveMode::Exact);
    }
    int32_t keptLines = 0;
    int32_t duplicateIds = 0;
    int32_t duplicateNames = 0;
    QvString line;
    FileIdLine fields;
    while (reader.ReadLine(&line)) {
        memory.CountLine();
        if (line.GetLength() < kShortestLine) {
            QvLogPrintf("ERROR: %s - bad line too short, skipping and continuing: %s", kRead,
                        line.GetCStr());
            // The skipped line is not added to the kept ones either, so a repair also removes it
            // from the file, without a cleanup record.
            continue;
        }
        fields.Take(&line);
        // Taken before the duplicate test, so the ids of dropped lines count too. An id that does
        // not parse is meant to give 0 and so cannot raise the maximum.
        if (repair && fields.id.HexToInt64(0) > largest) {
            largest = fields.id.HexToInt64(0);
        }
        bool idFound = ids.ContainsKey(fields.id.GetCStr());
        // An id match wins, so a line is counted once even when both its id and its name are
        // known. The name of a line dropped for its id is not remembered: of "A f", "A g", "B g"
        // the second is dropped and the third kept, though g is already listed for purging.
        bool nameFound = !idFound && nameKeys.ContainsKey(fields.nameKey.GetCStr());
        if (!idFound && !nameFound) {
            // Once memory runs short the tables stop growing but the pass goes on: later lines are
            // compared only with those already remembered, and a line that matches none is still
            // kept. A duplicate of a line not remembered then goes unnoticed.
            if (memory.HasRoom()) {
                ids.Insert(fields.id.GetCStr(), reinterpret_cast<void*>(1));
                nameKeys.Insert(fields.nameKey.GetCStr(), reinterpret_cast<void*>(1));
            }
            if (repair) {
                kept.Append(&line);
                kept.AppendChar('\n');
                if (++keptLines > kLinesPerBlock) {
                    if (!QvFile::AppendQvStringToFile(futurePath.GetCStr(), &kept)) {
                        QvLogPrintf("ERROR: could not append to fut_file A so bailing: %s",
                                    futurePath.GetCStr());
                        // The caller ignores the return value and goes by the number of names, so
                        // emptying the table is what stops the purge. qvfileids.dat itself is
                        // still untouched here.
                        namesToPurge->RemoveAll();
                        return false;
                    }
                    kept.Clear();
                    keptLines = 0;
                }
            }
            continue;
        }
        // One duplicate is enough for the check, because the repair reads the file again from its
        // start.
        if (!repair) {
            QvLogPrintf("ERROR found a duplicate in read-only run of %s, %s, fileId=%s, "
                        "fileName=%s",
                        kRead, idFound ? "DUPLICATE_FILEID" : "DUPLICATE_FILENAME",
                        fields.id.GetCStr(), fields.nameKey.GetCStr());
            return true;
        }
        namesToPurge->Insert(fields.fileName.GetCStr(), reinterpret_cast<void*>(1));
        QvString now;
        GetGmtDateTimeStr(&now);
        records.Append(&now);
        if (idFound) {
            ++duplicateIds;
            duplicatedIds.Insert(fields.id.GetCStr(), reinterpret_cast<void*>(1));
            records.Append(" - RemovedQvFileIdDatDuplicateId: ");
        } else {
            ++duplicateNames;
            records.Append(" - RemovedQvFileIdDatDuplicateFileName: ");
        }
        records.Append(&fields.id);
        records.AppendChar('\t');
        records.Append(&fields.nameKey);
        records.AppendChar('\n');
        // The cap covers both kinds together and limits only the log: from the 10001st duplicate
        // on, a line is still dropped, recorded and listed for purging.
        if (duplicateIds + duplicateNames <= kLoggedDuplicates) {
            if (idFound) {
                QvLogPrintf("ERROR: Inside %s - scheduling for purge, numDupFileIdsSoFar=%d, "
                            "RemovedQvFileIdDatDuplicateId = %s, fileNameInQvFileIds=%s",
                            kRead, duplicateIds, fields.id.GetCStr(), fields.nameKey.GetCStr());
            } else {
                QvLogPrintf("ERROR: Inside %s - scheduling for purge, numDupFileNamesSoFar=%d, "
                            "RemovedQvFileIdDatDuplicateFileName=%s, fileNameInQvFileIds=%s",
                            kRead, duplicateNames, fields.id.GetCStr(), fields.nameKey.GetCStr());
            }
        }
    }
    // ReadLine returns false at a read failure as well as at the end of the file. Without this
    // test a repair would swap in a file that lacks all the unread lines.
    bool readWhole = !reader.StoppedEarly();
    reader.Close();
    if (!readWhole) {
        // The check alone has no names to purge.
        if (namesToPurge != nullptr) {
            namesToPurge->RemoveAll();
        }
        return false;
    }
    int64_t peakMegabytes = QvSystem::GetProcessPagefileMegabytes();
    // In a run without repair this is false whenever it is reached, as the first duplicate has
    // already returned.
    bool duplicates = duplicateIds + duplicateNames > 0;
    QvString totals;
    totals.Format(", totalNumDuplicate_FileIds_FoundAndRepaired=%d, "
                  "totalNumDuplicate_FileNames_FoundAndRepaired=%d",
                  duplicateIds, duplicateNames);
    LogPoint(duplicates ? "ERROR - Repairing Duplicates - " : "",
             " - mid point read qvfileids.dat ", start, fileBytes, &fileIdsPath, startMegabytes,
             peakMegabytes, &totals);
    int64_t secondStart = GetCurrentGmtMillis();
    QvString endFigures;
    if (!repair) {
        QvLogPrintf("%s no_duplicates_found so not attempting to atomic_swap in fut_file_E, "
                    "fileName=%s",
                    kRead, futurePath.GetCStr());
        endFigures.Format(", numMBytesEndMemSize=%lld",
                          static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()));
        LogPoint("", " - final point read qvfileids.dat no duplicates found ", secondStart,
                 fileBytes, &fileIdsPath, startMegabytes, peakMegabytes, &endFigures);
        return false;
    }

    // An append of nothing may leave no file: only then is an empty one
    // made. One that could not be looked at is never emptied over the lines
    // just appended.
    int64_t futureSize = 0;
    // Starts as a failure, so an append that fails falls into the branch below without a look at
    // the size.
    QvReadOutcome future = QvReadOutcome::kUnreadable;
    // Adds the last, partly filled block. It is empty when the final kept line had just completed
    // a block, or when no line was kept at all.
    if (QvFile::AppendQvStringToFile(futurePath.GetCStr(), &kept)) {
        future = QvReadFileSize(futurePath.GetCStr(), &futureSize);
        if (future == QvReadOutcome::kMissing &&
            QvFile::WriteFileToDisk(futurePath.GetCStr(), "", 0)) {
            future = QvReadOutcome::kRead;
        }
    }
    if (future != QvReadOutcome::kRead) {
        QvLogPrintf("ERROR: %s could not append to fut_file B so bailing: %s", kRead,
                    futurePath.GetCStr());
        namesToPurge->RemoveAll();
        return false;
    }
    QvBestEffort(QvFile::AppendQvStringToFile(cleanupPath.GetCStr(), &records),
                 "a record of the repair for people");
    QvLogPrintf("%s duplicates_found so attempting to atomic_swap in fut_file_F, fileName=%s",
                kRead, futurePath.GetCStr());
    // The point where the repair takes effect: until now qvfileids.dat has its old contents. It is
    // also reached when nothing was dropped, as in a forced run. After a failed move, a future
    // file left behind is deleted at the start of the next repair.
    if (!QvFile::AtomicMoveWithRetries(&futurePath, &fileIdsPath, 22, 100)) {
        QvLogPrintf("ERROR: %s could not atomic_swap in fut_file C so bailing: %s", kRead,
                    futurePath.GetCStr());
        namesToPurge->RemoveAll();
        return false;
    }
    QvLogPrintf("ERROR: %s successfully atomic_swap in fut_file_D so breaking out of loop, "
                "fileName=%s",
                kRead, fileIdsPath.GetCStr());
    // Done only after the swap, and skipped when no id gave a positive number, so that the stored
    // last id is not reset to 0.
    if (largest > 0) {
        WriteLastAssignedFileId(largest);
    }

    // The lines that kept a duplicated id name files too.
    QvDoneFileLineReader second;
    if (!second.Open(&fileIdsPath, QvDoneFileLineReader::kPassCacheSize, &error)) {
        QvLogPrintf("ERROR: %s, bail out because could not QvOpenFileReadOnly T, err=%s, "
                    "filename=%s",
                    kRead, error.GetCStr(), fileIdsPath.GetCStr());
        return false;
    }
    while (second.ReadLine(&line)) {
        if (line.GetLength() < kShortestLine) {
            QvLogPrintf("ERROR: %s BBB - bad line too short, skipping and continuing: %s", kRead,
                        line.GetCStr());
            continue;
        }
        fields.Take(&line);
        // With "A one" and "A two" the first pass kept "A one" before it could know that A comes
        // twice, and listed only "two"; here "one" is added. Duplicated names need no such second
        // look, because the dropped line already gave the name. The kept line stays in
        // qvfileids.dat.
        if (duplicatedIds.ContainsKey(fields.id.GetCStr())) {
            namesToPurge->Insert(fields.fileName.GetCStr(), reinterpret_cast<void*>(1));
        }
    }
    if (second.StoppedEarly()) {
        // Names of the unread rest would stay bound to a duplicated id.
        QvLogPrintf(
            "ERROR: %s could not read the repaired qvfileids.dat to its end, so purging "
            "nothing: %s",
            kRead, fileIdsPath.GetCStr());
        namesToPurge->RemoveAll();
        return false;
    }
    endFigures.Format(", numMBytesEndMemSize=%lld",
                      static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()));
    LogPoint(duplicates ? "ERROR: " : "",
             duplicates ? " - final point read qvfileids.dat yes_duplications found "
                        : " - final point read qvfileids.dat no duplicates found ",
             secondStart, fileBytes, &fileIdsPath, startMegabytes, peakMegabytes, &endFigures);
    return duplicates;
}

// Runs the cheap read-only check first and the repair only if that finds a duplicate or the flag
// file forces it. The names the repair hands back are then purged from the done files. The lock
// may be null; otherwise it is refreshed on both sides of the repair and passed on to the purge.
void CheckAndRepair_qvfileids_For_DuplicateFileIds_and_DuplicateFileNames(QvLockHandle* lock) {
    int64_t start = GetCurrentGmtMillis();
    int64_t startMegabytes = QvSystem::GetProcessPagefileMegabytes();
    QvLogPrintf("%s - Entering function, numMBytesStartMemSize=%lld", kCheck,
                static_cast<long long>(startMegabytes));
    QvString forceFlag;
    GetDataFolderPath("qvreports\\qvstat_ibsModifiedQvDoneFile.dat", &forceFlag);
    bool forced = QvFile::FileExists(&forceFlag);
    // The flag is used up before the work, so it forces one run. If it cannot be deleted, this run
    // goes on as forced and the next one will be forced too.
    if (forced && !QvFile::ForceDeleteFile(forceFlag.GetCStr())) {
        QvLogPrintf("ERROR: %s - could not delete qvstat_ibsModifiedQvDoneFile in qvreport",
                    kCheck);
    }
    QvString marker;
    GetDataFolderPath("qvreports\\qvstat_lastcheck_qvfileid_dups.dat", &marker);
    if (!forced && PassRanWithinPeriod(&marker, kPeriodMillis)) {
        QvLogPrintf("%s - ran within within the last 3 days, so skip this time.", kCheck);
        return;
    }
    // Written before the check and whatever its result, so a check that fails is not tried again
    // until the period is over, unless the flag file appears. A forced run restarts the period as
    // well.
    WritePassMarkerNow(&marker);
    QvString fileIdsPath;
    GetQvFileIdsDatPath(&fileIdsPath);
    int64_t fileIdsMegabytes = QvFile::GetFileSizeInBytes(&fileIdsPath) / 1048576;
    bool duplicate = Read_qvfileids_LookingForDuplicateFileIds_and_FileNames(false, nullptr);
    QvString took;
    DurationText(GetCurrentGmtMillis() - start, &took);
    // A forced run goes on to the repair even when the check found nothing, so the steps below do
    // not imply that a duplicate was seen.
    if (!duplicate && !forced) {
        LogDuplicateCheckClean(kCheck, &took, fileIdsMegabytes, startMegabytes);
        return;
    }
    LogDuplicateCheckFound(kCheck, &took, fileIdsMegabytes);
    WriteTodayIntoReportFile("qvstat_last_qvfileid_dupfound.txt");
    QvLog("About to attempt_repair of qvfileids.dat file");
    if (lock != nullptr) {
        QvLock::RefreshFileBasedLock(lock);
    }
    QvHashTable names(100000, nullptr);
    int64_t repairStart = GetCurrentGmtMillis();
    Read_qvfileids_LookingForDuplicateFileIds_and_FileNames(true, &names);
    DurationText(GetCurrentGmtMillis() - repairStart, &took);
    QvLogPrintf("After repair of qvfileids.dat file, it took %s to run repair and returned %d "
                "filenames to purge from the qv_done_ files",
                took.GetCStr(), names.GetCount());
    if (lock != nullptr) {
        QvLock::RefreshFileBasedLock(lock);
    }
    // Decides by the names, not by the repair's result: a repair without duplicates, or one that
    // gave up before its swap, leaves the table empty and no done file is touched.
    if (names.GetCount() > 0) {
        static const char kLabel[] =
            "AboutToCallPurgeFileNames_from_CheckAndRepair_qvfileids_For_DuplicateFileIds_and_"
            "DuplicateFileNames";
        LogNamesBeforePurge(&names, kLabel);
        PurgeFileNamesFromAllQvDoneFiles(&names, nullptr, nullptr, lock);
    }
    // Counted from the entry of the function, so it includes the check, the repair and the purge,
    // unlike the repair time logged above.
    DurationText(GetCurrentGmtMillis() - start, &took);
    LogDuplicateCheckRepaired(kCheck, &took, fileIdsMegabytes, startMegabytes);
}

// Times one read of the whole file and logs its size; the contents are not looked at.
void TestRead_qvfileids_dat(const QvString* path) {
    const char* text = path != nullptr ? path->GetCStr() : "";
    QvLogPrintf("Entering TestRead_qvfileids_dat with fileIdDatFname=%s", text);
    if (!QvFile::FileExists(path)) {
        QvLogPrintf("ERROR TestRead_qvfileids_dat fildIdDatFname does not exist fileIdDatFname=%s",
                    text);
        return;
    }
    int64_t start = GetCurrentGmtMillis();
    // 64 bits wide, so that the size of a file beyond 2 GB fits.
    int64_t count = 0;
    char* bytes = QvFile::ReadLargeFileIntoBuf_Slowly(text, &count, "TestRead_qvfileids_dat");
    // Freed before the time is taken, as only the duration and the byte count are wanted; free
    // accepts a null pointer.
    free(bytes);
    QvString took;
    DurationText(GetCurrentGmtMillis() - start, &took);
    QvLogPrintf("TestRead_qvfileids_dat successful, took %s to read, sizeof_qvfileids.dat=%lld "
                "MBytes",
                took.GetCStr(), static_cast<long long>(count / 1048576));
}
