// The restore downloader's download workers, the parent's side: records,
// instruction files, starts, answers and clean-up.
#include "qvfetchparcel.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvprocessid.h"
#include "qvrestorefetchformat.h"
#include "system/qvsystem.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

// Until this is set to at least 2, QvHttp_LaunchAsManyPrefetchThreadsAsPossible_Via_authToken
// returns at once. With -1 the loop in QvHttp_LaunchPrefetchThreadForBlock makes no pass either,
// so no worker starts.
int32_t global_qvhttp_numThreadsWeAreUsingToSend = -1;
// One record per possible worker. A record's place in this array goes into its file names and
// picks the program copy it runs.
QvDownloadParcel global_qvDownloadParcels[QVHTTP_MAX_NUMBER_QVDOWNLOADPARCEL_THREADS];

namespace {

using namespace qvrestorefetch;

// These two shape QvHttp_DownloadWorkerTimeoutMillis: 320 seconds for each worker, at most 30
// minutes.
constexpr int64_t kTimeoutPerWorkerMillis = 320000;
constexpr int64_t kLongestTimeoutMillis = 1800000;
constexpr int kMoveAttempts = 12;
constexpr int64_t kMoveRetryMillis = 50;
constexpr int kReadAttempts = 12;
constexpr int64_t kReadRetryMillis = 100;
constexpr int64_t kSlowBlockMillis = 60000;
// Bytes per second, equal to 1 Mbit per second. Above it, a slow block is logged as large rather
// than as held up by the line.
constexpr int64_t kFastBytesPerSecond = 125000;
// The largest number that fits the five digits given to it in the file names.
constexpr int64_t kLastInstructionNumber = 99999;
constexpr char kMasked[] = "xXxXxXx";
// Ends inside an open bracket: each message that uses it goes on with the process id and the
// closing bracket.
constexpr char kReaderHead[] = "ERROR - QvHttp_QvBlockPrefetchCompleted_ReadInResults (processId=";
constexpr char kWriterHead[] =
    "ERROR: QvHttp_CreateDownloadThreadInstructionXmlFileAndLaunchThread - ";
constexpr char kLaunchHead[] = "ERROR: QvHttp_CreateThreadInstructionXmlFileAndLaunchThread - ";

int64_t g_nextInstructionNumber = 1;

// Hands out the current number and steps on, from 99999 back to 1. A number may thus come round
// again; the file names also hold the record index, the time and the process id, which keep them
// apart.
int64_t TakeInstructionNumber() {
    const int64_t number = g_nextInstructionNumber;
    g_nextInstructionNumber = number >= kLastInstructionNumber ? 1 : number + 1;
    return number;
}

void DataFolderChild(const char* name, QvString* folder) {
    QvFile::GetQvDataDir(folder);
    folder->Append(name);
}

// Moves an existing file aside under its name and suffix, then deletes both
// names, so nothing of an earlier file of that name can be taken for new.
void RemoveThroughAside(const QvString* path, const char* suffix) {
    // The names in a cleared record are empty, so there is nothing to remove for them.
    if (path->IsEmpty() || !QvFile::FileExists(path))
        return;
    QvString aside(path);
    aside.Append(suffix);
    // If the move works, the first delete removes the file under its new name. If it fails, the
    // second delete still tries the old name. No result is passed back, so a caller that needs
    // certainty has to look for the file afterwards.
    QvBestEffort(QvFile::AtomicMove(path, &aside), "the deletes after it say the rest");
    QvBestEffort(QvFile::DeleteFile(&aside), "clean-up of our temporary");
    QvBestEffort(QvFile::DeleteFile(path), "the callers look whether it is gone");
}

// Reads a whole file, up to kReadAttempts times kReadRetryMillis apart.
bool ReadWithRetries(const QvString* path, QvString* contents) {
    for (int attempt = 1; attempt <= kReadAttempts; ++attempt) {
        int32_t count = 0;
        char* bytes = QvFile::ReadFileIntoBuf(path->GetCStr(), &count);
        // A null buffer means that the read failed and is worth another try. A buffer that came is
        // freed here after its bytes are copied into the string.
        if (bytes != nullptr) {
            contents->Set(bytes, count);
            std::free(bytes);
            // Guards against a string that did not take all the bytes. This gives false at once,
            // without another attempt.
            return contents->GetLength() == count;
        }
        if (attempt < kReadAttempts)
            QvSleep(kReadRetryMillis);
    }
    return false;
}

// A launch that failed: the record's files go, and the record is free.
bool FailLaunch(QvDownloadParcel* record) {
    // The order matters: clearing the record first would wipe the file names that the removal
    // works from.
    QvHttp_QvRemoveAllThreadRelatedFilesFromQvdata(record);
    QvHttp_ClearDownloadParcel(record);
    return false;
}

// Hands the block to the record and starts its worker.
bool AssignAndLaunch(QvDownloadParcel* record, QvDownloadBlock* block, const QvString* url,
                     const QvString* hexEmail, const QvString* hguid, const QvString* rid,
                     const QvString* authToken) {
    record->inUse = true;
    record->numBytes = block->size;
    record->url.Set(url);
    record->hexEmail.Set(hexEmail);
    record->hguid.Set(hguid);
    record->rid.Set(rid);
    record->start_byte_indexStr.SetInt64(block->start);
    record->numBytesStr.SetInt64(block->size);
    // Noted at launch, because the worker's timeout is computed from it both for the instruction
    // file and in later checks. A change of the global while the worker runs leaves its timeout as
    // it was.
    record->numWorkers = global_qvhttp_numThreadsWeAreUsingToSend;
    // Linked before the launch and unlinked if that fails, so a block with a worker is one whose
    // program was started.
    block->worker = record;
    if (QvHttp_CreateDownloadThreadInstructionXmlFileAndLaunchThread(record, authToken))
        return true;
    QvLog(
        "ERROR: QvHttp_LaunchAsManyPrefetchThreadsAsPossible_Via_authToken - "
        "QvHttp_CreateDownloadThreadInstructionXmlFileAndLaunchThread failed, clearing elem");
    block->worker = nullptr;
    QvHttp_ClearDownloadParcel(record);
    return false;
}

// Keeps loops over the records inside the array when more workers are asked for than it has
// places.
int32_t WorkerCount() {
    const int32_t count = global_qvhttp_numThreadsWeAreUsingToSend;
    return count < QVHTTP_MAX_NUMBER_QVDOWNLOADPARCEL_THREADS
               ? count
               : QVHTTP_MAX_NUMBER_QVDOWNLOADPARCEL_THREADS;
}

}  // namespace

// Touches memory alone: running workers are not ended and their files stay on disk, while their
// names and process ids are forgotten. Workers still running should be given up with
// QvHttp_AbandonPrefetchThread before this.
void QvHttp_ResetAllDownloadParcels() {
    for (int32_t i = 0; i < QVHTTP_MAX_NUMBER_QVDOWNLOADPARCEL_THREADS; ++i) {
        QvDownloadParcel* record = &global_qvDownloadParcels[i];
        QvHttp_ClearDownloadParcel(record);
        record->downloadParcelArrayIndex = i;
        record->numWorkers = 0;
    }
}

// Makes a record free again. Its array index and worker count are left alone, since the index
// belongs to the place and not to the download.
void QvHttp_ClearDownloadParcel(QvDownloadParcel* record) {
    record->inUse = false;
    record->numBytes = 0;
    record->gmtStartedMillis = 0;
    for (QvString* text :
         {&record->url, &record->hexEmail, &record->hguid, &record->rid,
          &record->start_byte_indexStr, &record->numBytesStr, &record->instructionFile,
          &record->outputResultFile, &record->dataReceivedFile, &record->askToStopFile}) {
        text->Clear();
    }
    record->workerProcessId = 0;
}

// Grows with the number of workers, as they share one line. One worker, or an unset count, gives
// 320 seconds; 3 workers give 960 seconds; 6 would give 1920 seconds and are held to 1800.
int64_t QvHttp_DownloadWorkerTimeoutMillis(int32_t numWorkers) {
    if (numWorkers < 2)
        return kTimeoutPerWorkerMillis;
    const int64_t timeout = numWorkers * kTimeoutPerWorkerMillis;
    return timeout < kLongestTimeoutMillis ? timeout : kLongestTimeoutMillis;
}

void QvHttp_ComposeDownloadWorkerProgramPath(int32_t index, QvString* path) {
    DataFolderChild(kProgramFolder, path);
    // Records share a fixed set of program copies. The remainder starts again at copy 00 once the
    // index reaches kProgramCopies, and the number has at least two digits.
    path->AppendFormat("\\%s%02d.exe", kProgramPrefix, index % kProgramCopies);
}

// Builds the text from the record alone, so the file names, start time and worker count must be
// set before the call. The token is not among the values: the worker gets it on its command line.
void QvHttp_ComposeDownloadThreadInstruction(const QvDownloadParcel* record, QvString* text) {
    char gmt[kDateTimeCharsSize];
    char local[kDateTimeCharsSize];
    GmtMillisToDateTimeChars(gmt, record->gmtStartedMillis);
    GmtMillisToDateTimeChars(local, GmtMillisToLocalMillis(record->gmtStartedMillis));
    QvString index;
    // Padded to three digits, as in the file names: index 7 becomes 007.
    index.SetInt64ZeroPadded(record->downloadParcelArrayIndex, 3);
    QvString timeout;
    timeout.SetInt64(QvHttp_DownloadWorkerTimeoutMillis(record->numWorkers));
    // In the order of kInstructionFileOrder.
    const char* values[] = {index.GetCStr(),
                            "000",
                            kInstructionApi,
                            gmt,
                            local,
                            record->url.GetCStr(),
                            record->hexEmail.GetCStr(),
                            record->hguid.GetCStr(),
                            record->rid.GetCStr(),
                            record->start_byte_indexStr.GetCStr(),
                            record->numBytesStr.GetCStr(),
                            record->instructionFile.GetCStr(),
                            record->dataReceivedFile.GetCStr(),
                            record->outputResultFile.GetCStr(),
                            record->askToStopFile.GetCStr(),
                            timeout.GetCStr()};
    // Catches a value added or left out, but not two values swapped. The order still has to be
    // compared with kInstructionFileOrder by hand.
    static_assert(sizeof values / sizeof values[0] == kInstructionAttributeCount);
    text->Set("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<");
    text->Append(kInstructionElement);
    text->Append(" \n");
    for (int i = 0; i < kInstructionAttributeCount; ++i) {
        // Every value: the restore list's ids come from the server.
        QvString escaped;
        QvFile::XmlEscape(values[i], &escaped);
        // One attribute to a line; the last one also closes the element.
        text->AppendFormat(" %s=\"%s\"%s\n", kInstructionFileOrder[i], escaped.GetCStr(),
                           i + 1 == kInstructionAttributeCount ? " />" : "");
    }
    text->Append("</contents>\n");
}

// Fills the free records with the blocks that come next. Say 4 workers are in use, records 0 and 2
// are busy and *nextBlock is 7: block 7 goes to record 1, block 8 to record 3, and *nextBlock ends
// at 9.
void QvHttp_LaunchAsManyPrefetchThreadsAsPossible_Via_authToken(
    int32_t* nextBlock, QvDownloadBlock* blocks, const QvString* url, const QvString* hexEmail,
    const QvString* hguid, const QvString* rid, const QvString* authToken) {
    // A block with a size of 0 or less marks the end of the array, so the caller must put one
    // after the last real block.
    if (global_qvhttp_numThreadsWeAreUsingToSend <= 1 || blocks[*nextBlock].size <= 0)
        return;
    for (int32_t i = 0; i < WorkerCount(); ++i) {
        QvDownloadParcel* record = &global_qvDownloadParcels[i];
        if (record->inUse)
            continue;
        QvDownloadBlock* block = &blocks[*nextBlock];
        if (block->size <= 0)
            return;
        // Steps on before the launch and whatever its outcome. A block whose launch failed is not
        // offered again here; it is left with a null worker, by which the caller can tell, and
        // QvHttp_LaunchPrefetchThreadForBlock can start it by itself.
        ++*nextBlock;
        AssignAndLaunch(record, block, url, hexEmail, hguid, rid, authToken);
    }
}

// Starts one given block on the first free record. If that launch fails, no other record is tried.
// False means in both cases that the block has no worker.
bool QvHttp_LaunchPrefetchThreadForBlock(QvDownloadBlock* block, const QvString* url,
                                         const QvString* hexEmail, const QvString* hguid,
                                         const QvString* rid, const QvString* authToken) {
    for (int32_t i = 0; i < WorkerCount(); ++i) {
        QvDownloadParcel* record = &global_qvDownloadParcels[i];
        if (!record->inUse)
            return AssignAndLaunch(record, block, url, hexEmail, hguid, rid, authToken);
    }
    block->worker = nullptr;
    return false;
}

// Names the worker's files, clears away leftovers, writes the instruction and starts the program.
// Each failure after the names are set goes through FailLaunch, so the caller gets back a cleared
// record and no file names to tidy up.
bool QvHttp_CreateDownloadThreadInstructionXmlFileAndLaunchThread(QvDownloadParcel* record,
                                                                  const QvString* authToken) {
    const unsigned pid = QvGetCurrentProcessId();
    record->inUse = true;
    const int64_t number = TakeInstructionNumber();
    char now[kDateTimeCharsSize];
    GetGmtDateTimeChars(now);
    QvString folder;
    DataFolderChild(kPrefetchFolder, &folder);
    QvString base;
    base.Format("%s\\%s%03d_%s", folder.GetCStr(), kFilePrefix, record->downloadParcelArrayIndex,
                now);
    // The four files share the base and this tail and differ in their tag and ending, so they can
    // be matched by eye. Process id 4120 with number 7 gives 4120_00007.
    QvString tail;
    tail.Format("%u_%05lld", pid, static_cast<long long>(number));
    record->instructionFile.Format("%s%s%s%s", base.GetCStr(), kInstructionTag, tail.GetCStr(),
                                   kXmlSuffix);
    record->outputResultFile.Format("%s%s%s%s", base.GetCStr(), kResultsTag, tail.GetCStr(),
                                    kXmlSuffix);
    record->dataReceivedFile.Format("%s%s%s%s", base.GetCStr(), kDataTag, tail.GetCStr(),
                                    kDatSuffix);
    record->askToStopFile.Format("%s%s%s%s", base.GetCStr(), kAskToStopTag, tail.GetCStr(),
                                 kDatSuffix);

    RemoveThroughAside(&record->dataReceivedFile, ".aside");
    // Set before the instruction is composed, because the text carries this time.
    // QvHttp_CheckPrefetchThread measures the wait from it too.
    record->gmtStartedMillis = GetCurrentGmtMillis();
    QvString instruction;
    QvHttp_ComposeDownloadThreadInstruction(record, &instruction);
    RemoveThroughAside(&record->instructionFile, ".aside");

    // The instruction is for the worker alone: an owner-only file in an
    // owner-only folder.
    if (!QvFile::MakeSurePrivateDirectoryExists(folder.GetCStr())) {
        QvLogPrintf("%sbailing because could not make the private folder: %s", kWriterHead,
                    folder.GetCStr());
        return FailLaunch(record);
    }
    // Written under a temporary name and then moved, so the instruction's final name never stands
    // for a half-written file.
    QvString temporary(&record->instructionFile);
    temporary.Append(".tmp");
    if (!QvFile::WritePrivateFileToDisk(temporary.GetCStr(), instruction.GetCStr(),
                                        instruction.GetLength())) {
        QvLogPrintf("%sbailing because could not write out tmp_xml_file: %s", kWriterHead,
                    temporary.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
        return FailLaunch(record);
    }
    // The move is repeated because another program may hold the file for a moment.
    if (!QvFile::AtomicMoveWithRetries(&temporary, &record->instructionFile, kMoveAttempts,
                                       kMoveRetryMillis)) {
        QvLogPrintf("%sbailing because could not AtomicMove tmp_xml_file: %sto final file: %s",
                    kLaunchHead, temporary.GetCStr(), record->instructionFile.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
        return FailLaunch(record);
    }

    QvString program;
    QvHttp_ComposeDownloadWorkerProgramPath(record->downloadParcelArrayIndex, &program);
    // A missing program is found here, before a launch is tried. The instruction is already on
    // disk by now, which is why this exit also goes through FailLaunch.
    if (!QvFile::FileExists(&program)) {
        QvLogPrintf("%sbailing because required binary file does not exist: %s", kLaunchHead,
                    program.GetCStr());
        return FailLaunch(record);
    }
    QvString password;
    QvString token;
    // The worker expects two arguments in this order. There is no password to hand over, so the
    // word NULL takes its place, and a missing token becomes an empty text; neither argument may
    // be dropped, or the next would move up.
    QvScrambleFetchWorkerArgument("NULL", &password);
    QvScrambleFetchWorkerArgument(authToken != nullptr ? authToken->GetCStr() : "", &token);
    QvString head;
    // Kept apart from the two secrets, so that the log line below can print this part as it is and
    // put kMasked in place of the rest.
    head.Format("\"%s\" %s \"%s\" ", program.GetCStr(), kWorkerOption,
                record->instructionFile.GetCStr());
    QvString command(&head);
    command.AppendFormat("%s %s", password.GetCStr(), token.GetCStr());
    // The log shows the command line with both secrets masked.
    QvLogPrintf(
        "About to async run qvfetch_thread -threadpull processid=%u where "
        "theQvDownloadParcel->downloadParcelArrayIndex=%d and "
        "theQvDownloadParcel->start_byte_indexStr=%s, with cmd: %s%s %s",
        pid, record->downloadParcelArrayIndex, record->start_byte_indexStr.GetCStr(),
        head.GetCStr(), kMasked, kMasked);
    // Fills in the process id by which the worker is later watched and ended.
    if (!QvSystem::RunCommandAsyncHiddenWatched(&command, &record->workerProcessId)) {
        QvLog("ERROR: qvfetch_thread -threadpull failed");
        return FailLaunch(record);
    }
    return true;
}

// Reports a state and changes nothing; the caller reads the answer or gives the worker up. An
// answer is looked for first, so a worker that answered late still counts as answered and not as
// overdue.
QvPrefetchThreadState QvHttp_CheckPrefetchThread(const QvDownloadParcel* record,
                                                 int64_t nowGmtMillis) {
    if (QvFile::FileExists(&record->outputResultFile))
        return QvPrefetchThreadState::kAnswered;
    // A worker writes its answer before it ends: look once more after the
    // end was seen.
    if (record->workerProcessId != 0 && QvSystem::WatchedProgramHasEnded(record->workerProcessId)) {
        return QvFile::FileExists(&record->outputResultFile)
                   ? QvPrefetchThreadState::kAnswered
                   : QvPrefetchThreadState::kEndedWithoutAnswer;
    }
    // The wait is taken from the computer's clock, which can be set back. A start lying further in
    // the future than the grace time would otherwise keep the worker running for as long as the
    // clock needs to catch up, so it counts as overdue too.
    const int64_t waited = nowGmtMillis - record->gmtStartedMillis;
    if (waited >
            QvHttp_DownloadWorkerTimeoutMillis(record->numWorkers) + kQvDownloadWorkerGraceMillis ||
        waited < -kQvDownloadWorkerGraceMillis) {
        return QvPrefetchThreadState::kOverdue;
    }
    return QvPrefetchThreadState::kRunning;
}

void QvHttp_AbandonPrefetchThread(QvDownloadParcel* record) {
    // The program is ended before its files are removed, since a running worker could write them
    // again.
    if (record->workerProcessId != 0)
        QvSystem::EndWatchedProgram(record->workerProcessId);
    QvHttp_QvRemoveAllThreadRelatedFilesFromQvdata(record);
    QvHttp_ClearDownloadParcel(record);
}

// Reads a finished worker's answer and, if it reports success, its data into reply. False always
// comes with an empty reply. The record is not released on either outcome: it stays in use until
// the caller clears it.
bool QvHttp_QvBlockPrefetchCompleted_ReadInResults(QvDownloadParcel* record, QvString* reply) {
    const unsigned pid = QvGetCurrentProcessId();
    reply->Clear();
    int64_t took = GetCurrentGmtMillis() - record->gmtStartedMillis;
    // A block slower than a minute gets a log line that tells a slow connection from a large
    // block. For 45000000 bytes in 150 seconds the line adds 2 min and 300000 bytes per second;
    // being above kFastBytesPerSecond, that also shows as FAST_DOWNLOAD at 2 Mbits/sec, rounded
    // down from 2.4.
    if (took > kSlowBlockMillis) {
        const int64_t seconds = took / 1000;
        const int64_t rate = record->numBytes / (seconds > 0 ? seconds : 1);
        QvString line;
        line.Format(
            "QvHttp_QvBlockPrefetchCompleted_ReadInResults (processId=%u) finished greater than "
            "60 second qv_block_download: %lld bytes in: %lld seconds",
            pid, static_cast<long long>(record->numBytes), static_cast<long long>(seconds));
        if (took > 2 * kSlowBlockMillis)
            line.AppendFormat(" (%lld min)", static_cast<long long>(seconds / 60));
        line.AppendFormat(", bytes/sec=%lld", static_cast<long long>(rate));
        if (rate > kFastBytesPerSecond)
            line.AppendFormat(", FAST_DOWNLOAD at %lld Mbits/sec",
                              static_cast<long long>(rate * 8 / 1000000));
        line.AppendFormat(
            ", downloadParcelArrayIndex=%d, startByteIndex=%s", record->downloadParcelArrayIndex,
            record->start_byte_indexStr.IsEmpty() ? "NULL" : record->start_byte_indexStr.GetCStr());
        QvLog(&line);
    }
    // Without an answer file nothing is deleted, unlike the failures below, so the other files
    // stay until the caller removes them.
    if (!QvFile::FileExists(&record->outputResultFile)) {
        QvLogPrintf("%s%u) - output_file does not exist so bailing: %s", kReaderHead, pid,
                    record->outputResultFile.GetCStr());
        return false;
    }
    // The shared way out once an answer file was seen. The message is built before the call, while
    // the names are at hand, and the reply is emptied in case part of the data was already in it.
    auto fail = [&](const QvString& line) {
        QvLog(&line);
        for (QvString* file :
             {&record->instructionFile, &record->dataReceivedFile, &record->outputResultFile}) {
            QvBestEffort(QvFile::DeleteFile(file), "clean-up of a worker's files");
        }
        reply->Clear();
        return false;
    };
    QvString answer;
    if (!ReadWithRetries(&record->outputResultFile, &answer)) {
        return fail(QvString("%s%u) - output_file could not be read with 10 tries so bailing: %s",
                             kReaderHead, pid, record->outputResultFile.GetCStr()));
    }
    // Measured before the trim, so this catches an empty or one-character file; one holding blanks
    // alone is turned down by the success check.
    if (answer.GetLength() < 2) {
        return fail(QvString("%s%u) - output_file too short to be meaningful so bailing: %s",
                             kReaderHead, pid, record->outputResultFile.GetCStr()));
    }
    answer.Trim();
    if (!QvFetchWorkerAnswerIsSuccess(&answer)) {
        // Line breaks become blanks in a copy, so that the answer takes one line in the log.
        QvString shown(&answer);
        shown.ReplaceAll(0, "\n", " ");
        shown.ReplaceAll(0, "\r", " ");
        // Tells an answer that begins with TRUE but does not match the expected form from one that
        // reports a failure.
        const char* why = answer.StartsWith("TRUE")
                              ? ") - output_qvblock_file not correct output totally not expected "
                                "so bailing fname="
                              : ") - output_qvblock_file did not contain TRUE: so bailing fname=";
        return fail(QvString("%s%u%s%s contents: %s", kReaderHead, pid, why,
                             record->outputResultFile.GetCStr(), shown.GetCStr()));
    }
    // Looked for after the answer was accepted, so its absence means that a worker reported
    // success without leaving data.
    if (!QvFile::FileExists(&record->dataReceivedFile)) {
        return fail(QvString("%s%u) - data_qvblock_file does not exist so bailing: %s", kReaderHead,
                             pid, record->dataReceivedFile.GetCStr()));
    }
    if (!ReadWithRetries(&record->dataReceivedFile, reply)) {
        return fail(
            QvString("%s%u) - data_qvblock_file could not be read with 10 tries so "
                     "bailing: %s",
                     kReaderHead, pid, record->dataReceivedFile.GetCStr()));
    }
    // The data is in memory now, so the files can go. A delete that fails does not spoil the
    // result. The ask-to-stop file is not among them;
    // QvHttp_QvRemoveAllThreadRelatedFilesFromQvdata covers that one.
    for (QvString* file :
         {&record->instructionFile, &record->dataReceivedFile, &record->outputResultFile}) {
        QvBestEffort(QvFile::DeleteFile(file), "clean-up of a worker's files");
    }
    return true;
}

bool QvHttp_QvRemoveAllThreadRelatedFilesFromQvdata(QvDownloadParcel* record) {
    const QvString* files[] = {&record->instructionFile, &record->outputResultFile,
                               &record->dataReceivedFile, &record->askToStopFile};
    // Each through "<name>.tmp", which goes whether or not the move found
    // the file: a worker's unfinished data or answer has that name too.
    for (const QvString* file : files) {
        // A record that failed early or was cleared has empty names; these are skipped here and in
        // the second pass.
        if (file->IsEmpty())
            continue;
        QvString temporary(file);
        temporary.Append(".tmp");
        QvBestEffort(QvFile::AtomicMove(file, &temporary),
                     "the look after it says whether it is gone");
        QvBestEffort(QvFile::DeleteFile(&temporary), "clean-up of our temporary");
        QvBestEffort(QvFile::DeleteFile(file), "the look after it says whether it is gone");
    }
    // The result rests on a fresh look at the disk and not on what the moves and deletes returned.
    // A file that was never there counts as gone.
    bool gone = true;
    for (const QvString* file : files) {
        if (!file->IsEmpty() && QvFile::FileExists(file)) {
            QvLogPrintf(
                "ERROR: QvHttp_QvRemoveAllThreadRelatedFilesFromQvdata, file still exists: %s",
                file->GetCStr());
            gone = false;
        }
    }
    return gone;
}

// Empties the exchange folder of whatever lies in it, without asking which record or process a
// file belongs to. It must therefore run before workers are started, or it takes away their
// instructions and answers.
void QvHttp_ClearOutQvData_qvfetchprefetch_Folder() {
    const unsigned pid = QvGetCurrentProcessId();
    QvString folder;
    DataFolderChild(kPrefetchFolder, &folder);
    QvString programs;
    DataFolderChild(kProgramFolder, &programs);
    // The folders are made first, so that on a first run the listing finds an empty folder instead
    // of none.
    QvBestEffort(QvFile::MakeSurePrivateDirectoryExists(folder.GetCStr()),
                 "a write into it says when it is missing");
    QvBestEffort(QvFile::MakeSureDirectoryExists(programs.GetCStr()),
                 "a write into it says when it is missing");
    QvStringVector files;
    if (!QvFile::GetListOfFilesInDir(&folder, &files)) {
        QvLogPrintf(
            "ERROR: QvHttp_ClearOutQvData_qvfetchprefetch_Folder (processid=%u) - "
            "QvFile::GetListOfFilesInDir failed for dir=%s",
            pid, folder.GetCStr());
        return;
    }
    if (files.GetCount() == 0) {
        QvLogPrintf(
            "QvHttp_ClearOutQvData_qvfetchprefetch_Folder (processid=%u) - best case, found no "
            "files in: %s",
            pid, folder.GetCStr());
        return;
    }
    QvString names;
    for (int i = 0; i < files.GetCount(); ++i) {
        // The names are gathered in the same pass, because the log line should list what was found
        // even when the removal succeeds.
        RemoveThroughAside(files.GetAt(i), ".aside_clearout");
        names.AppendFormat("%s%s", i > 0 ? ", " : "", files.GetAt(i)->GetCStr());
    }
    QvLogPrintf(
        "QvHttp_ClearOutQvData_qvfetchprefetch_Folder (processid=%u) - found these files, "
        "attempted cleanup: %s",
        pid, names.GetCStr());
    // RemoveThroughAside returns nothing, so a file that is still held shows up in this second
    // look alone. It is logged and left where it is.
    for (int i = 0; i < files.GetCount(); ++i) {
        if (QvFile::FileExists(files.GetAt(i))) {
            QvLogPrintf(
                "QvHttp_ClearOutQvData_qvfetchprefetch_Folder (processid=%u) - after cleanup, "
                "this file still exists: %s",
                pid, files.GetAt(i)->GetCStr());
        }
    }
}

// Lets a test reach the wrap at once: after 99999 is set, one launch gets 99999 and the next gets
// 1.
void QvHttp_SetNextDownloadInstructionNumberForTesting(int64_t next) {
    g_nextInstructionNumber = next;
}
