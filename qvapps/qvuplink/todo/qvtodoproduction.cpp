#include "todo/qvtodoproduction.h"

#include <cstdlib>
#include <cstring>

#include "donelines/qvdonefilelist.h"
#include "fileids/qvfileids.h"
#include "fileids/qvfileidsformat.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvlock.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "pass/qvtodofile.h"
#include "pass/qvvolbackupstats.h"
#include "qvplatformprocess.h"
#include "settings/qvexcluderule.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvlargefilelist.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvcstring.h"
#include "text/qvhashtable.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "todo/qvfilesremaining.h"
#include "todo/qvtodosort.h"
#include "volumes/qvvolumeinfo.h"

// Files and bytes that passed the exclusion rules and the size limit, counted once per file id
// whether the file is then sent or not. They are process-wide, so Run sets both to zero before it
// counts.
int64_t TotFilesSelectedForBackup = 0;
int64_t totBytesSelectedForBackup = 0;

namespace {

constexpr int64_t kBytesPerMb = 1048576;
constexpr int32_t kFilesRemainingRoom = 80000;
// Larger than kTodoFlushBytes by 2102152 bytes. Schedule compares the length after it has appended
// a line, so the text must hold the flush mark plus the line that crosses it without growing.
constexpr int32_t kTodoTextRoom = 54530952;
constexpr int32_t kTodoFlushBytes = 52428800;
constexpr int32_t kListReaderCache = 20000000;
constexpr int32_t kLargeFileTableBuckets = 100;
constexpr int32_t kDriveRootBuckets = 100;
constexpr int32_t kLastModBuckets = 500000;
constexpr int32_t kLargeLastModBuckets = 10000000;
// In bytes of the file id data: LoadIndexes takes anything smaller for a failed read and stops the
// pass.
constexpr int64_t kSmallestUsableFileIds = 10;

// File list lines ("f", TAB, 16-digit time, TAB, size, TAB, path).
constexpr char kFileListSuffix[] = "filelist.dat";
constexpr int kFileListSuffixLength = 12;
constexpr int kStemTailLength = 6;  // "_", 4 characters, "_" after the volume GUID
constexpr char kListStartMark[] = "GmtMillisThisListWasStarted: ";
// Offsets 0 to 20: "f", TAB, 16 digits, TAB, then at least one size digit and the TAB after it.
// Shorter lines are dropped before TakeFileLine reads at its fixed offsets.
constexpr int kShortestFileLine = 21;
constexpr int kFileLineTimeOffset = 2;
// 2 for "f" and TAB, 16 for the time, 1 for the TAB after it: 19.
constexpr int kFileLineSizeOffset = 19;
constexpr int64_t kListAgeWarningMillis = 2505600000;  // 29 days
constexpr int64_t kDayMillis = 86400000;

// Files above this size, and mail and calendar files, whose last version is
// younger than 48 hours wait for a later pass.
constexpr int64_t kLargeFileBytes = 104857600;
constexpr int64_t kDeferralMillis = 172800000;
// The first character of a last-modified entry met in this production.
constexpr char kMetMark = '9';

// One production: its files, indexes and texts, freed when it ends however
// it ends.
class TodoProduction {
public:
    // The lock and the done-file source are borrowed: the destructor leaves them alone, so both
    // must outlive the production.
    TodoProduction(QvLockHandle* lock, QvDoneFileIndexSource* doneFiles)
        : lock_(lock), doneFiles_(doneFiles), pid_(QvPlatformCurrentProcessId()) {}
    ~TodoProduction();

    // True when the production went through: the todo file, its reports
    // and the counts are whole (or there is nothing to send). False when it
    // stopped early; the pass is then marked failed.
    bool Run();

private:
    // A step that cannot go on: the production stops, and the pass it
    // serves is marked failed, so that it never ends as a pass that found
    // nothing to send.
    bool StopProduction(const char* reason);
    void RemoveOldTodoFiles();
    void LogDestinationType();
    void LoadLargeFilesThatRequireDiskCopy();
    bool FindFreeTodoName(const char* today);
    // False (the production stopped) when the file ids or the done files
    // could not be read.
    bool LoadIndexes();
    // False (the production stopped) when the exclusion rules or the
    // settings (the size limit) could not be read.
    bool LoadExclusionRules();
    // A list whose name cannot be taken apart is logged and skipped, and so is an empty one; both
    // answer true and the other volumes go on. A list that cannot be opened or read to its end
    // stops the whole production.
    bool ReadFileList(const QvString& listPath, const QvVolumeInfoList& volumes,
                      VolBackupStats* record);
    // The line must begin with 'f' and have at least kShortestFileLine characters; ReadFileList
    // checks both. True also covers lines that lead to nothing: malformed, excluded, met before,
    // unchanged or put off to a later pass.
    bool TakeFileLine(const QvString& line, const QvString& listPath, VolBackupStats* record,
                      int64_t now);
    // Expects pathText_ to hold the path of the same line. sizeText points into the line and is
    // not terminated after the digits, which is why sizeLength goes with it.
    bool Schedule(const char* fileId, const QvString& line, const char* sizeText,
                  int32_t sizeLength, int64_t size, VolBackupStats* record);
    void LogListAge(const VolBackupStats* record, int64_t listBytes, int64_t now);
    void PutTodoFileAndLiveListInPlace();
    void LogAlmostDone();

    QvLockHandle* lock_;
    QvDoneFileIndexSource* doneFiles_;
    const unsigned pid_;
    int64_t startMillis_ = 0;
    int64_t startMb_ = 0;

    QvString todoPath_;
    QvString temporaryPath_;
    QvString futureListPath_;
    QvString liveListPath_;
    QvString todoText_;
    QvString remainingText_;

    // Null when the list could not be loaded or is empty; Schedule then notes no file for a disk
    // copy.
    QvHashTable* largeFiles_ = nullptr;
    // Used as a set: the lower-case roots of the drives that scheduled files lie on, with null
    // values. The sort gets it at the end.
    QvHashTable driveRoots_{kDriveRootBuckets, nullptr};
    char* fileIdsBuffer_ = nullptr;
    QvHashTable* nameToFileId_ = nullptr;
    // File id to modification time. An entry also serves as this production's "already met" flag,
    // by its first character, so after the lists are read its times are no longer whole.
    QvHashTable* lastModified_ = nullptr;
    QvFileIdAssigner* assigner_ = nullptr;

    QvExcludeFilenameRule* rules_ = nullptr;
    int ruleCount_ = 0;
    // In bytes, while the setting it comes from is in megabytes.
    int64_t sizeLimit_ = 0;

    // Record i belongs to file list i. Filled here first and copied to the global table near the
    // end of Run, so a production that stops early leaves that table as it was.
    VolBackupStats* records_ = nullptr;
    int recordCount_ = 0;
    QvString pathText_;  // the path of the file list line at hand
};

// Also runs after an early stop, when some of these are still null, which delete and free accept.
// Whatever Run frees sooner it sets to null, so nothing is freed twice here.
TodoProduction::~TodoProduction() {
    delete largeFiles_;
    delete lastModified_;
    delete nameToFileId_;
    free(fileIdsBuffer_);
    delete assigner_;  // after the index that points at its ids
    if (rules_ != nullptr) {
        FreeExcludeFilenameRules(rules_, ruleCount_);
        free(rules_);
    }
    delete[] records_;
}

void TodoProduction::RemoveOldTodoFiles() {
    QvStringVector old;
    GetListOfTodoFilesOnSystem(&old);
    for (int32_t i = 0; i < old.GetCount(); ++i) {
        const QvString* name = old.GetAt(i);
        QvString aside;
        // The process id and a random number keep two attempts from meeting on one name: process
        // 4711 might give "<old name>.aside.4711.rnd_17".
        aside.Format("%s.aside.%u.rnd_%d", name->GetCStr(), pid_,
                     QvUtil::RandomIntInRange(0, 9999));
        const bool moved = QvFile::AtomicMove(name, &aside);
        QvBestEffort(QvFile::DeleteFile(&aside), "clean-up of our temporary");
        QvBestEffort(QvFile::DeleteFile(name), "the move's answer is weighed below");
        if (!moved) {
            QvLogPrintf(
                "ERROR: ProduceTodoListOfFilesToBeBackedUp - could not move aside qv_todo_ file: "
                "%s",
                name->GetCStr());
            QvString marker;
            QvFile::GetQvDataDir(&marker);
            marker.Append("qvreports");
            QvBestEffort(QvFile::MakeSureDirectoryExists(marker.GetCStr()),
                         "a write into it says when it is missing");
            marker.Append("\\qvstat_last_qv_todo_error.txt");
            QvString today;
            GetGmtDateStr(&today);
            QvBestEffort(QvFile::ReplaceFileThroughTemporary(&marker, &today, 1, 3, 100),
                         "a report nobody reads back");
        }
    }
}

// Checks the destination settings for the log alone: nothing is stored or returned, and the
// production goes on the same way whatever is found. With several do_backup elements the first is
// the one judged.
void TodoProduction::LogDestinationType() {
    QvString settingsPath(&QvInfoManager::GetQvInfoXmlPath());
    QvString settings;
    QvFile::ReadFileIntoQvString(settingsPath.GetCStr(), &settings);
    QvStringVector elements;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&settings, "do_backup", &elements)) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp, "
            "QvFile::GetAllXmlSnippetsWithTagNameInXmlFile "
            "NO do_backup tag in qvinfo.xml, falling back to qvdatacenter: %s",
            settingsPath.GetCStr());
        return;
    }
    if (elements.GetCount() > 1) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp, TOO MANY do_backup tags!! Using only first "
            "one! In qvinfo.xml: %s",
            settingsPath.GetCStr());
    }
    const char* element = elements.GetAt(0)->GetCStr();
    QvString type;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "dst_type", &type)) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp, could not find dst_type in qvinfo.xml "
            "snippet: %s",
            element);
    } else if (type.StartsWith("filesystem")) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp, bad use of filesystem type backup in "
            "qvinfo.xml snippet, falling back to qvdatacenter: %s",
            element);
    } else if (!type.Equals("qvdatacenter")) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp, unknown type dst_type in qvinfo.xml "
            "snippet, falling back to qvdatacenter: %s",
            element);
    }
}

void TodoProduction::LoadLargeFilesThatRequireDiskCopy() {
    // Schedule appends to this file, so names left by a production that stopped early would
    // otherwise be carried into the new list.
    QvBestEffort(QvFile::DeleteFile(&futureListPath_), "old names only cost a copy to disk");
    largeFiles_ = new QvHashTable(kLargeFileTableBuckets, nullptr);
    QvString largest;
    uint64_t largestBytes = 0;
    if (ReadListOfLargeFileNamesThatRequiresDiskChunkCopy_intoHashTable(largeFiles_, &largest,
                                                                        &largestBytes)) {
        const int32_t loaded = largeFiles_->GetCount();
        QvLogPrintf(
            "ProduceTodoListOfFilesToBeBackedUp - (processId=%u) - successfully loaded list of all "
            "large files that require a disk copy, numLoaded=%d",
            pid_, loaded);
        if (loaded > 0) {
            return;
        }
    } else {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp - (processId=%u) - failed to load list of "
            "all large files that require a disk copy.",
            pid_);
    }
    // Reached after a failed load and after an empty one alike, so that Schedule has a single null
    // test for "no large file needs a copy".
    delete largeFiles_;
    largeFiles_ = nullptr;
}

// Tries the day's numbers from 0 up to and including the highest. The temporary name must be free
// as well as the final one: portions are appended to it, so lines of an older production would end
// up at the head of this list.
bool TodoProduction::FindFreeTodoName(const char* today) {
    QvString folder;
    GetTodoFolder(&folder);
    QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                 "a write into it says when it is missing");
    for (int number = 0; number <= qvtodo::kHighestNameNumber; ++number) {
        ComposeTodoFilePath(today, number, &todoPath_);
        ComposeTodoTemporaryPath(&todoPath_, &temporaryPath_);
        if (!QvFile::FileExists(todoPath_.GetCStr()) &&
            !QvFile::FileExists(temporaryPath_.GetCStr())) {
            return true;
        }
    }
    QvLog(
        "ERROR: ProduceTodoListOfFilesToBeBackedUp - could not move find any open qv_todo_ "
        "filenames, bailing!");
    return false;
}

// Loads what tells a new file from a known one: the path-to-id table first, whose size sets the
// bucket count of the second, then the last recorded times from the done files. Both must be
// complete, since a gap in either makes known files look new.
bool TodoProduction::LoadIndexes() {
    QvLock::RefreshFileBasedLock(lock_);
    int64_t fileIdsBytes = 0;
    nameToFileId_ = GetFileNameToQvFileIdHash(&fileIdsBuffer_, &fileIdsBytes);
    // Without the ids already handed out every file would look new: nothing
    // is sent and no id handed out, and the pass fails rather than end as
    // one that found nothing to send.
    if (nameToFileId_ == nullptr || fileIdsBytes < kSmallestUsableFileIds) {
        QvLogPrintf(
            "ERROR: Inside ProduceTodoListOfFilesToBeBackedUp - GetFileNameToQvFileIdHash_E "
            "returned NULL or numBytesInFileIdDatBuf=%lld, is too small so exiting",
            static_cast<long long>(fileIdsBytes));
        return StopProduction(kFileIdsNotRead);
    }
    QvLock::RefreshFileBasedLock(lock_);

    // The table owns its values and frees them through the callback, so whatever is inserted, by
    // the fold or by TakeFileLine, must be a malloc'ed block.
    lastModified_ = new QvHashTable(
        BucketsForFileIdsOfSize(fileIdsBytes, kLastModBuckets, kLargeLastModBuckets),
        FreeHashTableItem);
    const int64_t foldStart = GetCurrentGmtMillis();
    // No stored-copy index is asked for: the choice of what to send needs the modification times
    // alone.
    const int doneFiles = doneFiles_->FoldDoneFilesIntoIndexes(lastModified_, nullptr);
    if (doneFiles < 0) {
        // Every file would look never sent.
        return StopProduction("the done files could not be listed");
    }
    if (!doneFiles_->LastFoldReadEveryFile()) {
        // The files its unread lines record as sent would look never sent,
        // and be sent and recorded again.
        return StopProduction(kDoneFileNotRead);
    }
    // Zero done files is no failure: nothing has been recorded as sent yet, so every selected file
    // is rightly taken as new.
    if (doneFiles > 0) {
        QvLogPrintf("Finished C reading %d qv_done_ files which took %lld milliseconds.", doneFiles,
                    static_cast<long long>(GetCurrentGmtMillis() - foldStart));
    } else {
        QvLog("Found no qv_done files.");
    }
    return true;
}

bool TodoProduction::LoadExclusionRules() {
    // The array is ours and goes back with free, after FreeExcludeFilenameRules has released what
    // the rules hold; the destructor does both in that order.
    rules_ = static_cast<QvExcludeFilenameRule*>(
        calloc(kQvMaxExcludeRuleHeads, sizeof(QvExcludeFilenameRule)));
    if (rules_ == nullptr ||
        !QvInfoManager::LoadAllExcludeFilenameRulesProperly(rules_, &ruleCount_)) {
        QvLog(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp,  LoadAllExcludeFilenameRulesProperly "
            "returned false, not safe to continue so bailing");
        return StopProduction("the exclusion rules could not be loaded");
    }
    QvLogPrintf(
        "ProduceTodoListOfFilesToBeBackedUp - Parsed qvexcluderules_mandatory.xml, "
        "qvexcluderules_editable.xml, and qvinfo.xml, found %d excluderules\n",
        ruleCount_);
    todoText_.Reserve(kTodoTextRoom, QvString::ReserveMode::Exact);
    // The start values' size limit is not the user's: files above the
    // chosen one would be sent.
    if (QvInfoManager::ReadControlPanelSettings() == QvSettingsRead::kUnreadable) {
        return StopProduction(kSettingsNotRead);
    }
    // Widened before the multiplication: a limit of 4096 MB is 4294967296 bytes, which no longer
    // fits in 32 bits.
    sizeLimit_ = static_cast<int64_t>(QvInfoManager::GetSettings().maxFileSizeMb) * kBytesPerMb;
    return true;
}

// Reads one file list into the todo text and its record. False when the
// production must stop.
bool TodoProduction::ReadFileList(const QvString& listPath, const QvVolumeInfoList& volumes,
                                  VolBackupStats* record) {
    record->Clear();
    QvString name(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&listPath));
    if (name.GetLength() <= kFileListSuffixLength) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp,  cannot understand qvscanner perVol "
            "name_A so skipping: %s",
            listPath.GetCStr());
        return true;
    }
    // The name is taken apart from its end: "1234_ab12_filelist.dat" has 22 characters, and
    // without the 12 of the suffix the stem "1234_ab12_" is left.
    QvString stem = name.Substring(0, name.GetLength() - kFileListSuffixLength);
    if (stem.GetLength() <= kStemTailLength) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp,  cannot understand qvscanner perVol "
            "name_B so skipping: %s",
            listPath.GetCStr());
        return true;
    }
    // Drops the 6 characters after the volume GUID: the stem "1234_ab12_" gives "1234". The length
    // check above makes sure that at least one character remains.
    QvString guid = stem.Substring(0, stem.GetLength() - kStemTailLength);
    snprintf(record->volumeGuid, sizeof(record->volumeGuid), "%s", guid.GetCStr());
    snprintf(record->listNameStem, sizeof(record->listNameStem), "%s", stem.GetCStr());
    // Finds the volume's mount point by its GUID and makes it end in a separator, so "D:" is
    // stored with a backslash added. When no volume matches, the mount point stays as Clear left
    // it and the list is read all the same.
    for (int32_t i = 0; i < volumes.GetCount(); ++i) {
        const QvVolumeInfo* volume = volumes.GetAt(i);
        if (guid.Equals(volume->volumeGuid)) {
            record->mountPoint.Set(volume->mountPointPath);
            if (!record->mountPoint.EndsWith("\\") && !record->mountPoint.EndsWith("/")) {
                record->mountPoint.AppendChar('\\');
            }
            break;
        }
    }

    QvFastFileReader reader;
    QvString error;
    reader.QvSetRamCacheSize(kListReaderCache, &error);
    if (!reader.QvOpenFileReadOnly(listPath.GetCStr(), &error)) {
        // Only a list seen empty has nothing to send: one whose size could
        // not be had may name every file of its volume.
        int64_t listBytes = 0;
        if (QvReadFileSize(listPath.GetCStr(), &listBytes) == QvReadOutcome::kRead &&
            listBytes == 0) {
            // A volume whose list is empty has nothing to send; the other
            // volumes are backed up all the same.
            QvLogPrintf(
                "NOTE: ProduceTodoListOfFilesToBeBackedUp - perVol filelist is empty, nothing to "
                "send for guid %s, filename=%s",
                record->volumeGuid, listPath.GetCStr());
            return true;
        }
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp,  could not QvOpenFileReadOnly "
            "perVolFileList "
            "E, err=%s, filename=%s",
            error.GetCStr(), listPath.GetCStr());
        return StopProduction("a volume's file list could not be read");
    }
    // Taken once per list, so every line of it is measured against the same moment when a young
    // version is put off.
    const int64_t now = GetCurrentGmtMillis();
    QvString line;
    // The first line is read as the list's heading and not as a file. Without the start mark the
    // start time stays as Clear left it and no age is logged.
    if (reader.QvReadOneLine(&line, &error)) {
        int32_t mark = line.Find(0, kListStartMark);
        if (mark >= 0) {
            // Keeps what lies between the mark and the first comma, as a hexadecimal number:
            // "GmtMillisThisListWasStarted: 0000018de5f00001, ..." gives 1708959727617
            // milliseconds.
            QvString start = line.Substring(mark + static_cast<int32_t>(strlen(kListStartMark)),
                                            line.GetLength());
            start.Trim();
            int32_t comma = start.FindChar(0, ',');
            if (comma > 0) {
                start.Erase(comma, start.GetLength());
            }
            start.Trim();
            record->listStartGmtMillis = start.HexToInt64(0);
            LogListAge(record, reader.GetFileSize(), now);
        }
    }
    while (reader.QvReadOneLine(&line, &error)) {
        // Lines of other kinds and lines too short for the fixed offsets are passed over without a
        // log entry.
        if (line.GetLength() >= kShortestFileLine && line.GetCharAt(0) == 'f' &&
            !TakeFileLine(line, listPath, record, now)) {
            // TakeFileLine has already logged the reason and marked the pass failed through
            // StopProduction, so the answer is just handed on.
            return false;
        }
    }
    reader.QvCloseFile();
    // The files of the unread rest would be missing from the todo list.
    if (reader.QvStoppedEarly()) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp - could not read perVol filelist to its "
            "end, %s",
            error.GetCStr());
        return StopProduction("a volume's file list could not be read");
    }
    return true;
}

// Writes to the log only; an old list is still used. A start time more than 29 days away from now
// in either direction gets the warning, so a wrong clock shows up too. The days are whole ones: an
// age of 2592000000 ms is logged as 30.
void TodoProduction::LogListAge(const VolBackupStats* record, int64_t listBytes, int64_t now) {
    const int64_t age = now - record->listStartGmtMillis;
    if (age > kListAgeWarningMillis || -age > kListAgeWarningMillis) {
        QvLogPrintf(
            "WARNING: ProduceTodoListOfFilesToBeBackedUp - perVol filelist with guid %s "
            "was_produced_more than 29 days ago, numDays=%lld",
            record->volumeGuid, static_cast<long long>(age / kDayMillis));
        return;
    }
    QvString started;
    GmtMillisToDateTimeStr(&started, record->listStartGmtMillis);
    QvLogPrintf(
        "ProduceTodoListOfFilesToBeBackedUp - processId=%u - reading perVol "
        "filelist_of_numBytes=%lld with guid %s, filelist was produced on gmt_millis=%lld which "
        "is gmt: %s",
        pid_, static_cast<long long>(listBytes), record->volumeGuid,
        static_cast<long long>(record->listStartGmtMillis), started.GetCStr());
}

// One "f" line of a file list: selection, file id, the decision whether to
// send it. False when the production must stop.
bool TodoProduction::TakeFileLine(const QvString& line, const QvString& listPath,
                                  VolBackupStats* record, int64_t now) {
    const char* text = line.GetCStr();
    const char* timeText = text + kFileLineTimeOffset;
    const char* sizeText = text + kFileLineSizeOffset;
    // The search starts at the size, so the TAB found is the one before the path. In "f", TAB, 16
    // digits, TAB, "1234", TAB, "C:\a.txt" it is at offset 23; the path starts at 24 and, of 32
    // characters, has 8.
    const char* tab = static_cast<const char*>(
        memchr(sizeText, '\t', static_cast<size_t>(line.GetLength() - kFileLineSizeOffset)));
    const int32_t pathLength =
        tab != nullptr ? line.GetLength() - static_cast<int32_t>(tab + 1 - text) : 0;
    if (tab == nullptr || pathLength < 2) {
        QvLogPrintf(
            "ERROR: bad line starting with f in per volume filelist file_of_name=%s, here is the "
            "line: %s",
            listPath.GetCStr(), text);
        return true;
    }
    int64_t size = 0;
    QvParseDecimal(sizeText, &size);
    pathText_.Set(tab + 1, pathLength);
    // Comes before the id lookup, so an excluded or oversized file uses up no new id and appears
    // in none of the counts.
    if (!QvInfoManager::UserWantsThisFileBackedUpEx(&pathText_, rules_, size, sizeLimit_,
                                                    ruleCount_)) {
        return true;
    }

    void* found = nullptr;
    const char* fileId = nullptr;
    // A known path keeps its id, which ties it to its entries in the done files. A new path gets
    // the next one from the assigner; new ids may stay pending until Run calls WritePending.
    if (nameToFileId_->Lookup(pathText_.GetCStr(), &found)) {
        fileId = static_cast<const char*>(found);
    } else if (!assigner_->AssignNewFileId(&pathText_, nameToFileId_, &fileId)) {
        return StopProduction("new file ids could not be written (is the data folder's disk full?)");
    }

    void* entryValue = nullptr;
    char* entry =
        lastModified_->Lookup(fileId, &entryValue) ? static_cast<char*>(entryValue) : nullptr;
    // The same file can come up twice, within a list or in two lists. The first line settles it,
    // and its volume's record gets the count.
    if (entry != nullptr && entry[0] == kMetMark) {
        return true;  // met before in this production
    }
    // Counted before the decision to send, so unchanged files and files put off are part of the
    // selected totals but not of the scheduled ones.
    record->selectedFiles += 1;
    record->selectedBytes += size;
    TotFilesSelectedForBackup += 1;
    totBytesSelectedForBackup += size;
    if (entry == nullptr) {
        char* fresh = static_cast<char*>(malloc(qvtodo::kTimeLength + 1));
        if (fresh == nullptr) {
            QvLog("ERROR: ProduceTodoListOfFilesToBeBackedUp malloc 17, 3");
            return StopProduction("the todo list ran out of memory");
        }
        // A file the done files do not know gets an entry merely to carry the mark:
        // "0000018de5f00001" is stored as "9000018de5f00001". From the insert on, the table owns
        // the block.
        memcpy(fresh, timeText, qvtodo::kTimeLength);
        fresh[0] = kMetMark;
        fresh[qvtodo::kTimeLength] = '\0';
        lastModified_->Insert(fileId, fresh);
    } else {
        // The done files hold this version when the times are equal. Any
        // other time is another version, also an older copy put back in
        // place, and is sent.
        const bool sameVersion = memcmp(entry, timeText, qvtodo::kTimeLength) == 0;
        bool wait = false;
        if (!sameVersion) {
            // A last version dated after now (a wrong clock, dates from an
            // archive) tells nothing of how recently the file was sent: it
            // counts as old, or such a file would wait until that date.
            const int64_t lastVersionAge = now - QvString(entry).HexToInt64(0);
            const bool young = lastVersionAge >= 0 && lastVersionAge < kDeferralMillis;
            // Size counts strictly: a file of exactly 104857600 bytes does not wait, one byte more
            // does.
            wait = young && (size > kLargeFileBytes || pathText_.EndsWith(".emlx") ||
                             pathText_.EndsWith(".ics"));
        }
        // Set for files that are not sent as well, or a second line of the same file would be
        // counted again. The mark lives in memory only: a file put off still differs from its time
        // in the done files and is looked at afresh in the next pass.
        entry[0] = kMetMark;
        if (sameVersion || wait) {
            return true;
        }
    }
    return Schedule(fileId, line, sizeText, static_cast<int32_t>(tab - sizeText), size, record);
}

bool TodoProduction::Schedule(const char* fileId, const QvString& line, const char* sizeText,
                              int32_t sizeLength, int64_t size, VolBackupStats* record) {
    AppendTodoLine(&todoText_, fileId, line.GetCStr() + kFileLineTimeOffset, sizeText, sizeLength,
                   pathText_.GetCStr(), pathText_.GetLength());
    // Both conditions count: a listed file that is now 100 MB or smaller is not noted again and so
    // drops out of the next live list.
    if (size > kLargeFileBytes && largeFiles_ != nullptr &&
        largeFiles_->ContainsKey(pathText_.GetCStr())) {
        QvLogPrintf(
            "ProduceTodoListOfFilesToBeBackedUp - large file will require disk copy to backup, "
            "adding to list, numBytes=%.*s (%lld MBytes), largeFname=%s",
            sizeLength, sizeText, static_cast<long long>(size / 1000000), pathText_.GetCStr());
        AddLargeFileNameToRequiresDiskChunkCopyList(pathText_.GetCStr(), futureListPath_.GetCStr());
    }
    // Lower case makes "C:" and "c:" one key. Paths without a drive letter, such as network
    // shares, add no root.
    if (pathText_.GetCharAt(1) == ':' && pathText_.GetCharAt(2) == '\\') {
        const char root[4] = {QvToLowerAscii(pathText_.GetCharAt(0)), ':', '\\', '\0'};
        driveRoots_.Insert(root, nullptr);
    }
    numFilesSched += 1;
    numBytesSched += size;
    record->scheduledFiles += 1;
    record->scheduledBytes += size;
    // The count already includes this file, so with a mark of N the first N - 1 paths are listed.
    // This keeps the text short however many files are scheduled.
    if (numFilesSched < kFilesRemainingMoreMark) {
        remainingText_.Append(&pathText_);
        remainingText_.Append("\r\n");
    }
    // Keeps memory bounded: past 50 MB the lines move to the temporary file. What is left below
    // the mark after the last list is appended by Run.
    if (todoText_.GetLength() > kTodoFlushBytes) {
        if (!QvFile::AppendQvStringToFile(temporaryPath_.GetCStr(), &todoText_)) {
            QvLogPrintf(
                "ERROR: ProduceTodoListOfFilesToBeBackedUp - A failed append lines to qv_todo tmp "
                "file: %s",
                temporaryPath_.GetCStr());
            return StopProduction(
                "the todo list could not be written (is the data folder's disk full?)");
        }
        todoText_.Clear();
    }
    return true;
}

// Returns false in every case, so a caller can log, mark the pass failed and leave in one return
// statement. A method that gets false from another one hands it on without calling this again.
bool TodoProduction::StopProduction(const char* reason) {
    QvLogPrintf("ERROR: ProduceTodoListOfFilesToBeBackedUp - processId=%u - stopped early, the "
                "pass fails: %s",
                pid_, reason);
    MarkPassFailed(reason);
    return false;
}

void TodoProduction::PutTodoFileAndLiveListInPlace() {
    // A todo list that could not be looked at is moved all the same: the
    // move says whether it is there.
    QvFileInfo facts;
    if (QvReadFacts(temporaryPath_.GetCStr(), &facts) == QvReadOutcome::kMissing) {
        QvBestEffort(QvFile::DeleteFile(&liveListPath_), "old names only cost a copy to disk");
        QvBestEffort(QvFile::DeleteFile(&futureListPath_), "old names only cost a copy to disk");
        return;
    }
    MoveIntoPlaceWithRetries(&temporaryPath_, &todoPath_,
                             "WARNING: could not move qv_todo_ to final file ",
                             "ERROR: full failure to move qv_todo_ to final file: ");
    if (QvFile::FileExists(futureListPath_.GetCStr())) {
        MoveIntoPlaceWithRetries(
            &futureListPath_, &liveListPath_,
            "WARNING: could not move qvlargefile_requirescopy_live.dat to final file ",
            "ERROR: full failure to move qvlargefile_requirescopy_live.dat to final file: ");
    }
}

void TodoProduction::LogAlmostDone() {
    const int64_t millis = GetCurrentGmtMillis() - startMillis_;
    QvLogPrintf(
        "ProduceTodoListOfFilesToBeBackedUp - %u, almost done, before final sort this function "
        "took %lld milliseconds (%lld seconds) to complete.  numFilesSched=%lld (%lld MB), "
        "TotFilesSelectedForBackup=%lld (%lld MB), numMBytesStartMemSize=%lld, "
        "numMBytesPeakMemSize=%lld",
        pid_, static_cast<long long>(millis), static_cast<long long>(millis / 1000),
        static_cast<long long>(numFilesSched), static_cast<long long>(numBytesSched / kBytesPerMb),
        static_cast<long long>(TotFilesSelectedForBackup),
        static_cast<long long>(totBytesSelectedForBackup / kBytesPerMb),
        static_cast<long long>(startMb_),
        static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()));
}

bool TodoProduction::Run() {
    startMillis_ = GetCurrentGmtMillis();
    startMb_ = QvSystem::GetProcessPagefileMegabytes();
    QvLogPrintf(
        "ProduceTodoListOfFilesToBeBackedUp - processId=%u - Entering function, "
        "numMBytesStartMemSize=%lld",
        pid_, static_cast<long long>(startMb_));
    QvString backedUp;
    QvString amounts;
    QvUiUtil::GetPerVolumeBackedUpSummary(&backedUp, &amounts);
    QvLogPrintf("Connected and selected hard drive state: %s___abstr=%s", backedUp.GetCStr(),
                amounts.GetCStr());
    // These are globals that still hold the sums of an earlier production in the same process.
    numFilesSched = 0;
    numBytesSched = 0;
    TotFilesSelectedForBackup = 0;
    totBytesSelectedForBackup = 0;
    remainingText_.Reserve(kFilesRemainingRoom, QvString::ReserveMode::Exact);

    RemoveOldTodoFiles();
    LogDestinationType();
    char today[kDateTimeCharsSize];
    GetGmtDateTimeChars(today);
    today[8] = '\0';
    QvFile::GetQvDataDir(&liveListPath_);
    liveListPath_.Append("qvreports");
    QvBestEffort(QvFile::MakeSureDirectoryExists(liveListPath_.GetCStr()),
                 "a write into it says when it is missing");
    liveListPath_.Append("\\qvlargefile_requirescopy_live.dat");
    futureListPath_.Set(&liveListPath_);
    futureListPath_.Append(".future");
    LoadLargeFilesThatRequireDiskCopy();
    if (!FindFreeTodoName(today)) {
        return StopProduction("no name was free for the todo list");
    }
    int64_t lastId = 0;
    bool idsInUseUnread = false;
    // The flag tells two failures apart, so the pass reports either ids that could not be read or
    // a last id that could not be recorded.
    if (!ReadLastAssignedFileIdForProduction(lock_, &lastId, &idsInUseUnread)) {
        return StopProduction(idsInUseUnread ? kFileIdsNotRead
                                             : "the last assigned file id could not be recorded");
    }
    assigner_ = new QvFileIdAssigner(lastId);
    if (!LoadIndexes()) {
        return false;
    }
    if (!LoadExclusionRules()) {
        return false;
    }

    QvStringVector lists;
    if (!QvUiUtil::GetVecOf_SelForBackup_PerVolumeGuidFileList(&lists)) {
        QvLog(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp,  "
            "QvUiUtil::GetVecOf_SelForBackup_PerVolumeGuidFileList_FileNames failed, bailing out");
        return StopProduction(
            "the file lists of the volumes selected for backup could not be found");
    }
    QvString lastShortId;
    QvVolumeInfoList volumes;
    // Read once for all lists; ReadFileList takes the mount points from it.
    QvUiUtil::QvVolumesXml_ReadQvVolumesXmlFile(&lastShortId, &volumes);
    records_ = new VolBackupStats[kMaxVolBackupStats];
    // There is one record per list and kMaxVolBackupStats places, so no more lists than that are
    // read.
    recordCount_ = lists.GetCount() < kMaxVolBackupStats ? lists.GetCount() : kMaxVolBackupStats;
    for (int i = 0; i < recordCount_; ++i) {
        if (!ReadFileList(*lists.GetAt(i), volumes, &records_[i])) {
            return false;
        }
    }

    if (!assigner_->WritePending()) {
        return StopProduction("new file ids could not be written (is the data folder's disk full?)");
    }
    // Appends the lines below the flush mark; with few files this is the whole list. It must come
    // before the move, as later lines would no longer reach the final file.
    if (!QvFile::AppendQvStringToFile(temporaryPath_.GetCStr(), &todoText_)) {
        QvLogPrintf(
            "ERROR: ProduceTodoListOfFilesToBeBackedUp - B failed append lines to qv_todo tmp "
            "file: %s",
            temporaryPath_.GetCStr());
        return StopProduction(
            "the todo list could not be written (is the data folder's disk full?)");
    }
    todoText_.Clear();
    PutTodoFileAndLiveListInPlace();
    delete largeFiles_;
    largeFiles_ = nullptr;
    WriteRemainingBackupXml(recordCount_, records_);
    FinishFilesRemainingText(&remainingText_, numFilesSched);
    WriteOutToDisk_ForGui_FilesRemaining(&remainingText_);
    WriteTotalBackupXml(recordCount_, records_);
    // Clears the whole table and not just the rows about to be filled, so no record of an earlier
    // production with more volumes stays behind.
    for (int i = 0; i < kMaxVolBackupStats; ++i) {
        volBackupStatsTable[i].Clear();
    }
    for (int i = 0; i < recordCount_; ++i) {
        VolBackupStats& pass = volBackupStatsTable[i];
        pass = records_[i];
    }
    numVolBackupStats = recordCount_;
    LogAlmostDone();
    // Measured while the id and time indexes are still in memory, so that the figure includes
    // them.
    const int64_t peakMb = QvSystem::GetProcessPagefileMegabytes();
    // The large tables are released before the sort rather than at the end. The path table goes
    // before the buffer that was loaded with it, and each pointer is set to null because the
    // destructor frees it again.
    delete lastModified_;
    lastModified_ = nullptr;
    delete nameToFileId_;
    nameToFileId_ = nullptr;
    free(fileIdsBuffer_);
    fileIdsBuffer_ = nullptr;

    // The sort gets pointers to this object's own members, which stay alive until Run has
    // returned.
    QvTodoSortInput sort;
    sort.todoPath = &todoPath_;
    sort.temporaryPath = &temporaryPath_;
    sort.driveRoots = &driveRoots_;
    sort.filesSelected = TotFilesSelectedForBackup;
    sort.bytesSelected = totBytesSelectedForBackup;
    sort.productionStartMillis = startMillis_;
    sort.startMemoryMb = startMb_;
    sort.peakMemoryMb = peakMb;
    SortPhaseAfterTodoListOfFiles(&sort);
    return true;
}

}  // namespace

// The production lives on the stack, so its tables and buffers are released on each way out of
// Run.
bool ProduceTodoListOfFilesToBeBackedUp(QvLockHandle* lock, QvDoneFileIndexSource* doneFiles) {
    TodoProduction production(lock, doneFiles);
    return production.Run();
}

// Finds the first do_backup element of the wanted type and returns its file format. False means
// that the settings file exists but could not be read, and both outputs are then empty. In the
// other cases the answer is true, if need be with the fallback "qvdatacenter" and "qvff", so a
// caller has to compare outType with the type it asked for.
bool GetQvInfoBackupEncryptionOptionsForDstType(const char* wantedType, const char* settingsPath,
                                                QvString* outType, QvString* outFormat) {
    outType->Clear();
    outFormat->Clear();
    QvString settings;
    const QvReadOutcome read = QvReadWholeFile(settingsPath, &settings);
    if (read == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: GetQvInfoBackupEncryptionOptionsForDstType, the settings file could not be "
            "read, so its destination format is not known: %s",
            settingsPath);
        return false;
    }
    QvStringVector elements;
    // A settings file that does not exist is treated like one without a do_backup tag; the order
    // of the test keeps the text from being searched in that case.
    if (read == QvReadOutcome::kMissing ||
        !QvFile::GetAllXmlSnippetsWithTagNameInXml(&settings, "do_backup", &elements)) {
        QvLogPrintf(
            "ERROR: GetQvInfoBackupEncryptionOptionsForDstType, "
            "QvFile::GetAllXmlSnippetsWithTagNameInXmlFile NO do_backup tag in qvinfo.xml, f back "
            "to qvdcenter: %s",
            settingsPath);
        outType->Set("qvdatacenter");
        outFormat->Set("qvff");
        return true;
    }
    for (int32_t i = 0; i < elements.GetCount(); ++i) {
        const char* element = elements.GetAt(i)->GetCStr();
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "dst_type", outType)) {
            QvLogPrintf(
                "ERROR: GetListOfTodoFilesOnSystem, could not find dst_type in qvinfo.xml snippet: "
                "%s",
                element);
            // An element without a type counts as "qvdatacenter", so it can still match below when
            // that is the wanted type. Otherwise the loop goes on to the next element.
            outType->Set("qvdatacenter");
            outFormat->Set("qvff");
        }
        if (outType->Equals(wantedType)) {
            if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "dst_fileformat", outFormat)) {
                QvLogPrintf(
                    "ERROR: GetListOfTodoFilesOnSystem, could not find dst_fileformat in "
                    "filesystem type: %s, backup in qvinfo.xml snippet, falling back to qvff: %s",
                    wantedType, element);
                outFormat->Set("qvff");
            }
            return true;
        }
    }
    QvLogPrintf(
        "ERROR: GetListOfTodoFilesOnSystem, could not find matching dst_type in qvinfo.xml file "
        "for: %s so falling back to qvdatacenter",
        wantedType);
    // Overwrites the type of the last element looked at, which the loop left in outType, so that
    // type and format belong together.
    outType->Set("qvdatacenter");
    outFormat->Set("qvff");
    return true;
}
