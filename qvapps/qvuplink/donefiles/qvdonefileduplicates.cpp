// The done-file duplicate check.
#include "donefiles/qvdonefileduplicates.h"

#include <cstring>

#include "donefiles/qvdonepasses.h"
#include "donefiles/qvdonerewrite.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonefilereader.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelineparse.h"
#include "donelines/qvdonelinev4.h"
#include "fileids/qvfileids.h"
#include "fileids/qvfileidsformat.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "files/qvlock.h"
#include "log/qvlog.h"
#include "system/qvsystem.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Finds file ids bound to more than one file name, has the names involved purged from the done
// files, and raises the last assigned id where needed. The check first consults a time marker,
// then runs ScanForDuplicates, which loads "qvfileids.dat" into a table of id to name and
// afterwards holds version-5 done lines against that table. Both passes feed the same two results,
// the names to purge and the highest id seen. The order matters: done lines can only be judged
// once the id table is filled, and the id is written only after both passes have reached the end
// of their files. The purge comes last, under a refreshed lock.
constexpr char kCheck[] = "CheckAndRepair_qvdone_For_DuplicateFileIds_and_DuplicateFileNames";
constexpr char kRead[] = "Read_qvfileids_qvdone_LookingForDuplicateFileIds_and_FileNames";
// The period counts from the start of the last check, because the marker is written before the
// scan.
constexpr int64_t kPeriodMillis = 6 * kOneDayMillis;
// Shared by two exits of the scan: version-4 lines found, and a done file with content that cannot
// be opened.
constexpr char kVersion4Event[] = "LINE_VERS4_Read_qvfileids_qv_done";

// Handed to the id table at construction, since that table owns the QvString stored under each id.
void DeleteQvStringValue(void* value) { delete static_cast<QvString*>(value); }

// Whole megabytes of 1,048,576 bytes, rounded down: 5,000,000 bytes give 4. Used for log figures
// only.
int64_t MegabytesOf(int64_t bytes) { return bytes / 1048576; }

// Both names of a file id that is bound to two.
void AddBoth(QvHashTable* names, const QvString* first, const QvString* second) {
    // The value 1 is a mark and not a pointer, so a table that receives these names must have no
    // deleter for its values.
    names->Insert(first->GetCStr(), reinterpret_cast<void*>(1));
    names->Insert(second->GetCStr(), reinterpret_cast<void*>(1));
}

// The 16 hexadecimal digits at offset of a line as a number; -1 when the
// line is too short there or holds anything else (the dashes of a field
// that names no id).
int64_t IdAt(const QvString& line, int32_t offset) {
    // A line of 16 characters still holds an id at offset 0, one of 15 does not.
    if (offset < 0 || line.GetLength() < offset + qvfileids::kIdLength) {
        return -1;
    }
    int64_t id = 0;
    if (!ParseLastAssignedFileIdText(line.Substring(offset, qvfileids::kIdLength), &id)) {
        return -1;
    }
    return id;
}

// Every id a done line of version 5 holds: the file's, the stored copy's
// and, on a chunk line, the chunk's; all come from one counter.
int64_t HighestIdOfDoneLine(const QvString& line) {
    // A field without an id counts as -1 and loses against any real id. When no field holds one
    // the result is -1, which cannot lower the caller's running maximum, as that starts at 0.
    int64_t highest = IdAt(line, qvdone::kFileNameFileIdOffset);
    const int64_t stored = IdAt(line, qvdone::kStoredFileIdOffset);
    highest = stored > highest ? stored : highest;
    // The length is tested first so that the prefix and the 16 digits after it lie within the
    // line. The prefix is needed because a plain line has its byte count and file name in this
    // region, and digits there are no id.
    if (line.GetLength() >= qvdone::kChunkFileIdIdOffset + qvfileids::kIdLength &&
        strncmp(line.GetCStr() + qvdone::kChunkFileIdOffset, qvdone::kChunkFileIdPrefix, 2) == 0) {
        const int64_t chunk = IdAt(line, qvdone::kChunkFileIdIdOffset);
        highest = chunk > highest ? chunk : highest;
    }
    return highest;
}

// Nothing found and not fully read are kept apart because the check keeps its marker after the
// first and deletes it after the second.
enum class DuplicateScan { kNone, kFound, kStoppedEarly };

// The reading; kStoppedEarly (names emptied, nothing written) when a file
// could not be read to its end: names and ids of the unread part are
// unknown, so neither a purge nor the last assigned id may rest on it.
DuplicateScan ScanForDuplicates(QvHashTable* namesToPurge, QvLockHandle* lock);

}  // namespace

bool Read_qvfileids_qvdone_LookingForDuplicateFileIds_and_FileNames(QvHashTable* namesToPurge,
                                                                    QvLockHandle* lock) {
    // The scan uses the table without testing it, so null has to be turned away here.
    if (namesToPurge == nullptr) {
        QvLogPrintf("ERROR: %s, NULL fileNamesToPurgeFromQvDoneRet", kRead);
        return false;
    }
    // An incomplete reading becomes false here too, so a caller of this function cannot tell it
    // from a reading that found nothing.
    return ScanForDuplicates(namesToPurge, lock) == DuplicateScan::kFound;
}

namespace {

DuplicateScan ScanForDuplicates(QvHashTable* namesToPurge, QvLockHandle* lock) {
    int64_t start = GetCurrentGmtMillis();
    int64_t startMegabytes = QvSystem::GetProcessPagefileMegabytes();
    QvPassMemoryWatch memory(kRead);
    QvString fileIdsPath;
    GetQvFileIdsDatPath(&fileIdsPath);
    int64_t fileIdsBytes = QvFile::GetFileSizeInBytes(&fileIdsPath);
    // With the id file missing or under 18 bytes there is nothing to compare with: the scan ends
    // before it opens a done file, and the last assigned id stays as it is.
    if (!QvFile::FileExists(&fileIdsPath) || fileIdsBytes < 18) {
        return DuplicateScan::kNone;
    }
    // The done-file loop below passes over everything that is not version 5, so version-4 records
    // would go unchecked and their ids uncounted. The scan therefore does not start while such
    // lines exist. kHeld requires that the caller already has the done-files lock.
    if (DoIHaveLineVers4QvDoneLines(nullptr, QvDoneFilesLock::kHeld)) {
        QvLogPrintf("ERROR: %s, bailing out because qv_done_ has Version 4 lines bailing out to try "
                    "to let qvuplink settle_3.... exiting...",
                    kRead);
        EndEngineWithEvent(kVersion4Event, lock);
    }
    // Sized from the byte size of the id file. It keeps the first name seen for an id, and later
    // names are compared with that one.
    QvHashTable idToName(BucketsForFileIds(fileIdsBytes), DeleteQvStringValue);
    // The highest id in use, chunk ids included: the last assigned id is
    // raised to it and must never stay below it.
    int64_t highestId = 0;
    QvDoneFileLineReader reader;
    QvString error;
    if (!reader.Open(&fileIdsPath, QvDoneFileLineReader::kPassCacheSize, &error)) {
        QvLogPrintf("ERROR: %s, bailing out because could not QvOpenFileReadOnly S, err=%s, "
                    "filename=%s",
                    kRead, error.GetCStr(), fileIdsPath.GetCStr());
        return DuplicateScan::kNone;
    }
    QvString line;
    QvString id;
    while (reader.ReadLine(&line)) {
        memory.CountLine();
        // Dropped before the first character and the fixed id positions are read, so the code
        // below can rely on them being there.
        if (line.GetLength() <= qvfileids::kLongestUnindexedLine) {
            QvLogPrintf("ERROR: %s - bad line too short, skipping and continuing: %s", kRead,
                        line.GetCStr());
            continue;
        }
        // The mark takes position 0, so the digits start at 1. The id counts towards the maximum
        // because chunk ids and file ids come from one counter.
        if (line.GetCharAt(0) == qvfileids::kChunkLineMark) {
            const int64_t chunkId = IdAt(line, 1);  // a chunk's id, bound to no name
            highestId = chunkId > highestId ? chunkId : highestId;
            continue;
        }
        id = line.Substring(0, qvfileids::kIdLength);
        // The name starts at 17, after 16 digits and one separator. The length asked for is more
        // than what is left, so this relies on Substring ending at the end of the line.
        QvString name = line.Substring(qvfileids::kIdLength + 1, line.GetLength());
        const int64_t fileId = IdAt(line, 0);
        // Raised before the table is consulted, so an id counts even when its name is not stored.
        highestId = fileId > highestId ? fileId : highestId;
        void* value = nullptr;
        // The same id with the same name again is no conflict. With names A, B and C under one id,
        // A stays in the table, B and C are each compared with A, and all three end up in
        // namesToPurge.
        if (idToName.Lookup(id.GetCStr(), &value)) {
            if (!static_cast<QvString*>(value)->Equals(&name)) {
                AddBoth(namesToPurge, static_cast<QvString*>(value), &name);
            }
        } else if (memory.HasRoom()) {
            // Once memory has no room, new ids are no longer stored and so not compared, but
            // reading goes on so that the highest id still covers the rest of the file.
            idToName.Insert(id.GetCStr(), new QvString(&name));
        }
    }
    bool readWhole = !reader.StoppedEarly();
    reader.Close();
    // ReadLine ends the loop both at the end of the file and on a failed read; only StoppedEarly
    // tells the two apart.
    if (!readWhole) {
        QvLogPrintf("ERROR: %s - could not read qvfileids.dat to its end, nothing is repaired: %s",
                    kRead, fileIdsPath.GetCStr());
        // Conflicts already found in the part that was read are given up as well, so the caller
        // never purges on half a reading.
        namesToPurge->RemoveAll();
        return DuplicateScan::kStoppedEarly;
    }

    QvStringVector files;
    // A failed listing is not the same as an empty one: files may exist whose ids are unknown, so
    // it counts as an incomplete reading.
    if (!GetListOfQvDoneFilesOnSystem(&files)) {
        QvLogPrintf("ERROR: %s - the qv_done_ files could not be listed, nothing is repaired",
                    kRead);
        namesToPurge->RemoveAll();
        return DuplicateScan::kStoppedEarly;
    }
    if (files.GetCount() == 0) {
        QvLogPrintf("ERROR: %s - no qv_done_ files", kRead);
        return DuplicateScan::kNone;
    }
    QvString dedup, chunkField, bytes, fileName;
    for (int32_t i = 0; i < files.GetCount(); ++i) {
        const QvString* path = files.GetAt(i);
        QvDoneFileLineReader doneReader;
        if (!doneReader.Open(path, 0, &error)) {
            QvLogPrintf("WARNING: %s, could not QvOpenFileReadOnly L, err=%s, filename=%s", kRead,
                        error.GetCStr(), path->GetCStr());
            // Only a file seen to be empty is deleted: one whose size could
            // not be read may hold records, and counts as not empty.
            int64_t size = 0;
            const QvReadOutcome facts = QvReadFileSize(path->GetCStr(), &size);
            // The file went away between the listing and the opening, so there is nothing left in
            // it to check.
            if (facts == QvReadOutcome::kMissing) {
                continue;
            }
            // size starts at 0, so the outcome must be tested along with it; otherwise a size that
            // could not be read would pass for an empty file and the file would be deleted.
            if (facts == QvReadOutcome::kRead && size == 0) {
                QvBestEffort(QvFile::DeleteFile(path), "an empty done file holds nothing");
                continue;
            }
            QvLogPrintf("ERROR: %s,  file was not zero length, filename=%s", kRead,
                        path->GetCStr());
            QvLogPrintf("ERROR: %s,  file was not zero length, filename=%s bailing out to try to "
                        "let qvuplink settle_4.... exiting...",
                        kRead, path->GetCStr());
            // The file has content that cannot be read, so it may hold conflicts and ids above the
            // maximum found so far. The engine ends instead of judging without it.
            EndEngineWithEvent(kVersion4Event, lock);
        }
        while (doneReader.ReadLine(&line)) {
            int32_t length = line.GetLength();
            if (length == 0) {
                QvLogPrintf("ERROR: %s - bad line length 0, skipping and continuing: ", kRead);
                continue;
            }
            // Tested before the version, so a short line of any kind is logged, while a longer
            // line of another version is passed over silently below.
            if (length <= 144) {
                QvLogPrintf("ERROR: %s - bad line too short, skipping and continuing: %s", kRead,
                            line.GetCStr());
                continue;
            }
            if (line.GetCharAt(0) != qvdone::kVersion5) {
                continue;
            }
            // From here on the fixed offsets of a version-5 line can be read without further
            // length tests; only the chunk fields, which lie further on, are tested again where
            // they are used.
            if (length < qvdone::kVersion5MinimumLength) {
                QvLogPrintf("ERROR: %s - bad line versV, skipping_FF and continuing: %s", kRead,
                            line.GetCStr());
                continue;
            }
            // Governance lines take no part: neither their ids nor their names are looked at.
            if (line.GetCharAt(qvdone::kInstructionOffset) == qvdone::kGovernance) {
                continue;
            }
            id = line.Substring(qvdone::kFileNameFileIdOffset, qvdone::kFileIdLength);
            // Counted before the lookup, so an id that "qvfileids.dat" does not list still raises
            // the maximum.
            const int64_t lineId = HighestIdOfDoneLine(line);
            highestId = lineId > highestId ? lineId : highestId;
            void* value = nullptr;
            // Done lines are compared with the id file only, not with each other. An id the table
            // lacks has no name to compare with.
            if (!idToName.Lookup(id.GetCStr(), &value)) {
                continue;
            }
            if (!Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(
                    &line, &dedup, &chunkField, &bytes, &fileName)) {
                QvLogPrintf("ERROR: %s - bad line of qv_done_ no numbytes and filename, skipping "
                            "and continuing: %s",
                            kRead, line.GetCStr());
            }
            // A name of at most one character is taken as a failed parse and not as a second name,
            // so it causes no purge.
            if (fileName.GetLength() <= 1) {
                QvLogPrintf("ERROR: %s,  could not parse filename out of in filename=%s, "
                            "oneLine=%s",
                            kRead, path->GetCStr(), line.GetCStr());
            } else if (!static_cast<QvString*>(value)->Equals(&fileName)) {
                AddBoth(namesToPurge, static_cast<QvString*>(value), &fileName);
            }
        }
        // One incomplete done file voids the whole scan, including the findings from files before
        // it.
        if (doneReader.StoppedEarly()) {
            QvLogPrintf("ERROR: %s - could not read done file to its end, nothing is repaired: %s",
                        kRead, path->GetCStr());
            namesToPurge->RemoveAll();
            return DuplicateScan::kStoppedEarly;
        }
    }
    // Measured once, while the id table is still full, and logged as the peak.
    int64_t peakMegabytes = QvSystem::GetProcessPagefileMegabytes();

    QvString lastPath;
    GetLastAssignedFileIdPath(&lastPath);
    int64_t lastId = 0;
    const QvLastIdRead counter = ReadLastAssignedFileIdNumber(&lastId);
    if (counter == QvLastIdRead::kUnreadable) {
        // What it holds is unknown: writing over it could lower it below an
        // id in use. It is repaired where it is read for new ids.
        QvLogPrintf("ERROR: %s - read lastAssignedFileId failed to read even one byte from file, "
                    "bailing: %s",
                    kRead, lastPath.GetCStr());
    } else if (counter == QvLastIdRead::kMissing) {
        QvLogPrintf("%s - lastAssignedFileId does not exist, writing the highest id in use=%llx: "
                    "%s",
                    kRead, static_cast<unsigned long long>(highestId), lastPath.GetCStr());
    }
    // Reached only when both passes have read their files whole. With 1f recorded and chunk id 2a
    // in a done line, 2a is written.
    if (LastAssignedFileIdMustBeRaised(counter, lastId, highestId)) {
        bool written = false;
        // Up to 30 writes with a pause between them, so 29 pauses at most and none after the last
        // failure.
        for (int attempt = 1; attempt <= 30 && !written; ++attempt) {
            written = WriteLastAssignedFileId(highestId);
            if (!written && attempt < 30) {
                QvSleep(20);
            }
        }
        if (!written) {
            QvLogPrintf("ERROR: %s - could not write out file: %s", kRead, lastPath.GetCStr());
            QvLogPrintf("ERROR: %s - could not write out file: %s bailing out to try to let "
                        "qvuplink settle_5.... exiting...",
                        kRead, lastPath.GetCStr());
            // If the engine went on with a last assigned id below one in use, it could hand out an
            // id that is already bound.
            EndEngineWithEvent("Read_qvfileids_qv_done", lock);
        }
    }

    int64_t millis = GetCurrentGmtMillis() - start;
    QvString figures;
    figures.Format("in numMillis=%lld (%lld seconds) from %lld MBytes of file: %s, "
                   "numMBytesStartMemSize=%lld, numMBytesPeakMemSize=%lld",
                   static_cast<long long>(millis), static_cast<long long>(millis / 1000),
                   static_cast<long long>(MegabytesOf(fileIdsBytes)), fileIdsPath.GetCStr(),
                   static_cast<long long>(startMegabytes), static_cast<long long>(peakMegabytes));
    // This counts what the table holds and not what this scan added, so a caller has to pass an
    // empty table. One id with two names gives 2.
    int32_t count = namesToPurge->GetCount();
    if (count > 0) {
        QvLogPrintf("ERROR - %s - found duplication of fileID/fileName : %d files - %s", kRead,
                    count, figures.GetCStr());
    } else {
        QvLogPrintf("%s - no duplication of fileID/fileName %s", kRead, figures.GetCStr());
    }
    return count > 0 ? DuplicateScan::kFound : DuplicateScan::kNone;
}

}  // namespace

bool CheckAndRepair_qvdone_For_DuplicateFileIds_and_DuplicateFileNames(QvLockHandle* lock) {
    int64_t start = GetCurrentGmtMillis();
    int64_t startMegabytes = QvSystem::GetProcessPagefileMegabytes();
    QvLogPrintf("%s - Entering function, numMBytesStartMemSize=%lld forceItToRun=false", kCheck,
                static_cast<long long>(startMegabytes));
    QvString marker;
    GetDataFolderPath("qvreports\\qvstat_lastcheck_qvdone_fileid_dups.dat", &marker);
    // False also means skipped, so a caller learns from the result only whether a purge was
    // started.
    if (PassRanWithinPeriod(&marker, kPeriodMillis)) {
        QvLogPrintf("%s - ran within within the last 6 days, so skip this time.", kCheck);
        return false;
    }
    // The scan can end the engine. The marker is then already in place, and the next start skips
    // the check until the period is over.
    WritePassMarkerNow(&marker);
    QvString fileIdsPath;
    GetQvFileIdsDatPath(&fileIdsPath);
    int64_t fileIdsMegabytes = MegabytesOf(QvFile::GetFileSizeInBytes(&fileIdsPath));

    // No deleter, because the values are the mark 1 set by AddBoth.
    QvHashTable names(100000, nullptr);
    const DuplicateScan scan = ScanForDuplicates(&names, lock);
    // The scan can take long, and the purge below rewrites done files under this lock, so it is
    // refreshed in between. A null lock is allowed here.
    if (lock != nullptr) {
        QvLock::RefreshFileBasedLock(lock);
    }
    if (scan == DuplicateScan::kStoppedEarly) {
        // The check did not run whole: it must not count for the period.
        if (!QvFile::ForceDeleteFile(marker.GetCStr())) {
            QvLogPrintf("ERROR: %s - a file could not be read to its end, and the stamp of the "
                        "check could not be deleted: %s",
                        kCheck, marker.GetCStr());
            // The marker still stands in this case, so the check waits for the period to pass. In
            // the other case it runs again on the next pass.
            return false;
        }
        QvLogPrintf(
            "ERROR: %s - a file could not be read to its end, so the check runs again "
            "next time",
            kCheck);
        return false;
    }
    QvString took;
    DurationText(GetCurrentGmtMillis() - start, &took);
    if (scan != DuplicateScan::kFound) {
        LogDuplicateCheckClean(kCheck, &took, fileIdsMegabytes, startMegabytes);
        return false;
    }
    LogDuplicateCheckFound(kCheck, &took, fileIdsMegabytes);
    WriteTodayIntoReportFile("qvstat_last_qvfileid_qvdone_dupfound.txt");
    QvLogPrintf("%s - About to attempt_repair of qvdone files - %d filenames to purge from the "
                "qv_done_ files",
                kCheck, names.GetCount());
    static const char kLabel[] =
        "AboutToCallPurgeFileNames_from_CheckAndRepair_qvdone_For_DuplicateFileIds_and_"
        "DuplicateFileNames";
    // Logged first, as the purge removes the lines that show which names were involved.
    LogNamesBeforePurge(&names, kLabel);
    QvString tag("dupFidQvDoneA_");
    // All names of a conflict go, since nothing in the scan decides which of them the id belongs
    // to.
    PurgeFileNamesFromAllQvDoneFiles(&names, nullptr, &tag, lock);
    // Taken again from the same start, so the second figure covers the scan and the purge
    // together.
    DurationText(GetCurrentGmtMillis() - start, &took);
    LogDuplicateCheckRepaired(kCheck, &took, fileIdsMegabytes, startMegabytes);
    return true;
}
