/*
 * Starts upload worker processes, one for each slot of a shared array, and hands them their jobs
 * through files in a private folder and shared memory sections. A launch marks the slot busy,
 * names its four files, places the payload in a section or a file, writes the instruction XML and
 * runs a worker program with that XML as its argument. The payload has to come before the
 * instruction, whose text names the section. A launch that fails at some step goes through one
 * common exit, which cleans up the files and resets the slot for reuse.
 */
#include "workers/qvpodparcel.h"

#include <cstdlib>
#include <cstring>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvhandovermove.h"
#include "qvplatformprocess.h"
#include "system/qvsystem.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "upload/qvsecret.h"
#include "workers/qvworkerfilesformat.h"

// Allocated once and not freed here. The pointer is const, so a slot keeps its address for the
// life of the process.
QvPodParcel* const global_podParcels = new QvPodParcel[QV_MAX_NUMBER_QXUPLINK_THREADS];

namespace {

constexpr char kLaunchHead[] = "QvThread_CreateThreadInstructionXmlFileAndLaunchThread - ";
constexpr char kLaunchErrorHead[] =
    "ERROR: QvThread_CreateThreadInstructionXmlFileAndLaunchThread - ";
// A pause follows each failed attempt, the last one included, so a move that keeps failing holds
// the caller for at least 12 * 50 = 600 ms.
constexpr int kMoveAttempts = 12;
constexpr int64_t kMovePauseMillis = 50;
constexpr int kWorkerProgramCount = 20;

int64_t g_nextLaunchNumber = 1;

// The three values belong to one file's encryption and are wiped together, so that a reused slot
// cannot carry them over to the next file.
void WipeKeyMaterial(QvPodParcel* slot) {
    QvWipeSecretObject(&slot->aesKey128);
    QvWipeSecretObject(&slot->aesIV128);
    QvWipeSecretObject(&slot->encryptedFEK);
}

// The lists must be filled from the front without gaps: with "a", "b", "", "c" the first two are
// cleared and "c" stays. The entries are emptied but not removed, so the list keeps its length.
void ClearUpToFirstEmpty(std::vector<QvString>* list) {
    for (QvString& entry : *list) {
        if (entry.IsEmpty()) {
            break;
        }
        entry.Clear();
    }
}

// Setting the pointers to null makes a second call harmless. FailLaunch depends on that, because
// both the file removal and the reset after it come through here.
void ReleaseSections(QvPodParcel* slot) {
    QvSystem::ShmClose(slot->dataShm);
    slot->dataShm = nullptr;
    QvSystem::ShmClose(slot->origUnencryptedShm);
    slot->origUnencryptedShm = nullptr;
}

// The worker's files live only for one upload: they are removed at its
// harvest, and the folder is emptied at the next pass's start. None of their
// moves waits for the disk.
bool MoveHandOverFile(const QvString* from, const QvString* to) {
    return QvMoveHandOverFile(QvFile::ToBoundaryForm(from->GetCStr()),
                              QvFile::ToBoundaryForm(to->GetCStr()));
}

// Moves a file that may be left from an earlier launch aside and deletes it.
void RemoveStaleFile(const QvString* path, const char* asideSuffix) {
    QvString aside(path);
    aside.Append(asideSuffix);
    // If the move works, the name is free even when deleting the copy fails. If it does not, the
    // file is still at path and the second delete deals with it.
    MoveHandOverFile(path, &aside);
    QvBestEffort(QvFile::DeleteFile(&aside), "clean-up of our temporary");
    QvBestEffort(QvFile::DeleteFile(path), "the look after it says whether it is gone");
}

// Writes bytes under path + ".tmp" (owner-only) and moves that over path in
// up to 12 attempts 50 ms apart, without a sync (a hand-over file). Logs its
// own failures.
bool WritePrivateFileThroughTemporary(const QvString* path, const void* bytes, int32_t count,
                                      const char* writeFailure, const char* moveFailure,
                                      const char* moveFailureTail) {
    // The bytes are complete before the move, so a reader of path does not meet a half-written
    // file. After a failed move the temporary stays behind, and the slot's file removal clears it.
    QvString temporary(path);
    temporary.Append(".tmp");
    if (!QvFile::WritePrivateFileToDisk(temporary.GetCStr(), bytes, count)) {
        QvLogPrintf("%s%s%s", kLaunchErrorHead, writeFailure, temporary.GetCStr());
        return false;
    }
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
        if (MoveHandOverFile(&temporary, path)) {
            return true;
        }
        QvSleep(kMovePauseMillis);
    }
    QvLogPrintf("%s%s%s%s%s", kLaunchErrorHead, moveFailure, temporary.GetCStr(), moveFailureTail,
                path->GetCStr());
    return false;
}

// Writes one attribute and a line end. A value whose table entry is not marked as escaped goes in
// unchanged, so it must not contain quotes or other XML markup.
void AppendAttribute(QvString* text, qvworker::InstructionAttribute attribute, const char* value) {
    const qvworker::InstructionAttributeInfo& info = qvworker::kInstructionAttributes[attribute];
    text->AppendChar(' ');
    text->Append(info.name);
    text->Append("=\"");
    if (info.escaped) {
        QvString escaped;
        QvFile::XmlEscape(value, &escaped);
        text->Append(&escaped);
    } else {
        text->Append(value);
    }
    text->Append("\"\n");
}

// A value that is not present is written as kNone instead of being left out, so the instruction
// has the same attributes for both kinds of upload.
void AppendHexAttribute(QvString* text, qvworker::InstructionAttribute attribute,
                        const void* bytes, int count, bool present) {
    QvString hex(qvworker::kNone);
    if (present) {
        QvUtil::HexEncode(bytes, count, &hex);
    }
    AppendAttribute(text, attribute, hex.GetCStr());
}

// The removal has to run first, because it takes the file names from the slot and the reset clears
// them. The reset runs even if a file could not be removed.
bool FailLaunch(QvPodParcel* slot) {
    QvThread_QvRemoveAllThreadRelatedFilesFromQvdata(slot);
    ResetPodParcel(slot);
    return false;
}

// The payload into a new section, or into the payload file when no
// section can be had.
bool WritePayload(QvPodParcel* slot, const char* launchTime, int64_t launchNumber) {
    // The unencrypted content already lies in a section of its own and the worker encrypts it, so
    // there is no payload to place. The instruction passes on the section's name and the key
    // material.
    if (slot->isOrigUnencryptedFileInSharedMem) {
        QvLogPrintf(
            "%sENCRYPTED_IN_THREAD parent thread - Unencrypted_SHM path: %s "
            "origFileNumBytesInUnencryptedData_inSharedMem=%d",
            kLaunchHead, slot->origUnencryptedShmName.GetCStr(), slot->origUnencryptedNumBytes);
        return true;
    }
    // A section already attached to the slot before the launch is used as it is.
    if (slot->dataShm != nullptr) {
        QvLogPrintf("%sGen SHM path: %s  size: %d", kLaunchHead, slot->dataShm->name,
                    slot->numBytesInDataToPost);
        return true;
    }
    QvString sectionName;
    sectionName.Format("%s%s_%05lld%s", qvworker::kFilePrefix, launchTime,
                       static_cast<long long>(launchNumber), qvworker::kSectionSuffix);
    // Filled without being mapped here: only the worker reads the section.
    QvShmBlock* section =
        slot->dataToPost != nullptr
            ? QvSystem::ShmCreateFilled(&sectionName, slot->numBytesInDataToPost, slot->dataToPost,
                                        slot->numBytesInDataToPost)
            : nullptr;
    // The section now holds the payload, so the heap copy can go. Its pointer must become null, or
    // ResetPodParcel would free the same memory again.
    if (section != nullptr) {
        free(slot->dataToPost);
        slot->dataToPost = nullptr;
        slot->dataShm = section;
        QvLogPrintf("%sGen SHM path: %s  size: %d", kLaunchHead, sectionName.GetCStr(),
                    slot->numBytesInDataToPost);
        return true;
    }
    QvSystem::ShmClose(section);
    QvLogPrintf(
        "%sAlloc SHM failed. SHM path: %s  size: %d Continue to create thread by a temp file. "
        "file: %s",
        kLaunchErrorHead, sectionName.GetCStr(), slot->numBytesInDataToPost,
        slot->dataToSendFile.GetCStr());
    // Here dataToPost stays with the slot until the reset frees it. dataShm stays null, so the
    // instruction gives kNone and size 0 for the section, and the worker is left with the name of
    // the payload file.
    return WritePrivateFileThroughTemporary(
        &slot->dataToSendFile, slot->dataToPost, slot->numBytesInDataToPost,
        "bailing because could not write out tmp data_file: ",
        "bailing because could not AtomicMove tmp file: ", "to final_data_file: ");
}

}  // namespace

// Draws on the same counter as the launches, so a name made here differs from one that
// WritePayload makes within the same clock tick. Each call uses up a number, whether or not a
// section is then created.
void ComposeSlotSectionName(QvString* name) {
    char now[kDateTimeCharsSize];
    GetGmtDateTimeChars(now);
    name->Format("%s%s_%05lld%s", qvworker::kFilePrefix, now,
                 static_cast<long long>(TakeQvThreadLaunchNumber()), qvworker::kSectionSuffix);
}

// The reset leaves podParcelArrayIndex alone, so a slot keeps the index given here through its
// later launches.
void InitPodParcel(QvPodParcel* slot, int32_t index) {
    ResetPodParcel(slot);
    slot->podParcelArrayIndex = index;
}

// Frees what the slot owns, namely the payload buffer and the two sections, so these pointers must
// be valid or null on entry. The counters, hashes and file lock belong to others and are merely
// let go. A field added to the slot needs its line here, or its value leaks into the next upload.
void ResetPodParcel(QvPodParcel* slot) {
    slot->isBusy = false;
    free(slot->dataToPost);
    slot->dataToPost = nullptr;
    slot->numBytesInDataToPost = 0;
    slot->origFileNumBytes = 0;
    slot->measureUnthrottled = false;
    slot->throttleNum = 100;
    slot->fileName.Clear();
    slot->qvDoneLine.Clear();
    slot->isLargeFileChunk = false;
    slot->chunkFileName.Clear();
    slot->chunkSeqNum.Clear();
    slot->isBatch = false;
    slot->numFilesInBatch = 0;
    ClearUpToFirstEmpty(&slot->batchDoneLines);
    ClearUpToFirstEmpty(&slot->batchFileNames);
    slot->instructionXmlFile.Clear();
    slot->outputResultFile.Clear();
    slot->dataToSendFile.Clear();
    slot->askToStopFile.Clear();
    ReleaseSections(slot);
    slot->fguid.Clear();
    slot->url.Clear();
    slot->fallbackUrl.Clear();
    slot->fallbackCvt.Clear();
    slot->qvAuthToken.Clear();
    slot->qvDoneFileName.Clear();
    slot->gmtStartedMillis = 0;
    slot->workerProcessId = 0;
    slot->succeeded = false;
    slot->usedFallback = false;
    slot->typeOfFirstFailureIfFirstAttemptFailed = 0;
    slot->resultMessage.Clear();
    slot->resultMessage2.Clear();
    slot->passOrigBytesCounter = nullptr;
    slot->passFilesSentCounter = nullptr;
    slot->passMillisSpentCounter = nullptr;
    slot->filesSinceInterimPush = nullptr;
    slot->doneHashes = nullptr;
    slot->toRemoveHashes = nullptr;
    slot->fileIdLock = nullptr;
    slot->firstBackupInProgress = false;
    WipeKeyMaterial(slot);
    slot->isOrigUnencryptedFileInSharedMem = false;
    slot->origUnencryptedShmName.Clear();
    slot->origUnencryptedNumBytes = 0;
    slot->origQvffSha1.Clear();
}

// Hands out the numbers 1 to kHighestLaunchNumber, the highest included, and then starts again at
// 1. After such a wrap, names are told apart by their time stamp.
int64_t TakeQvThreadLaunchNumber() {
    const int64_t number = g_nextLaunchNumber;
    ++g_nextLaunchNumber;
    if (g_nextLaunchNumber > qvworker::kHighestLaunchNumber) {
        g_nextLaunchNumber = 1;
    }
    return number;
}

// Sets the number the next call will hand out, without a range check, so that a test can reach the
// wrap directly.
void SetQvThreadLaunchNumberForTesting(int64_t next) {
    g_nextLaunchNumber = next;
}

// Adds the slash only where base lacks it: "a" and "a/" with the path "b" both give "a/b". apiPath
// should therefore not begin with a slash itself.
void ComposeSlotUploadUrl(const QvString* base, const char* apiPath, QvString* url) {
    url->Set(base);
    if (!url->EndsWith("/")) {
        url->AppendChar('/');
    }
    url->Append(apiPath);
}

// The worker programs are numbered 00 to 19 and higher slot indexes wrap around: index 23 in a
// 64-bit build gives x64\qvupl64_thread03.exe. Slots 3 and 23 thus run the same program file, each
// in its own process.
void ComposeUploadWorkerProgramPath(int32_t index, QvString* path) {
    QvFile::GetInstallDir(path);
    path->AppendFormat(QvSystem::Is64BitBuild() ? "x64\\qvupl64_thread%02d.exe"
                                                : "qvupl_thread%02d.exe",
                       index % kWorkerProgramCount);
}

void ComposeUploadWorkerInstruction(const QvPodParcel* slot, QvString* text) {
    using namespace qvworker;
    // Chooses between the two forms of the instruction. If true, the worker gets the unencrypted
    // section, the key material and the done line; if false, these are written as kNone, "false"
    // or 0.
    const bool inWorker = slot->isOrigUnencryptedFileInSharedMem;
    char started[kDateTimeCharsSize];
    char localStarted[kDateTimeCharsSize];
    // Both time stamps come from gmtStartedMillis, which the launch function does not set, so the
    // caller must fill it in beforehand.
    GmtMillisToDateTimeChars(started, slot->gmtStartedMillis);
    GmtMillisToDateTimeChars(localStarted, GmtMillisToLocalMillis(slot->gmtStartedMillis));
    QvString number;

    text->Set("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<");
    text->Append(kInstructionElement);
    text->Append(" \n");
    number.Format("%03d", slot->podParcelArrayIndex);
    AppendAttribute(text, kWhichThread, number.GetCStr());
    AppendAttribute(text, kInstructionNum, "000");
    AppendAttribute(text, kApi, slot->isBatch ? kApiBatch : kApiSingleFile);
    AppendAttribute(text, kGmtStarted, started);
    AppendAttribute(text, kLocalTimeStarted, localStarted);
    AppendAttribute(text, kUrl, slot->url.GetCStr());
    AppendAttribute(text, kFallbackUrl, slot->fallbackUrl.GetCStr());
    AppendAttribute(text, kFallbackCvt, slot->fallbackCvt.GetCStr());
    AppendAttribute(text, kAuthToken, slot->qvAuthToken.GetCStr());
    AppendAttribute(text, kFguid, slot->fguid.GetCStr());
    AppendAttribute(text, kMyXmlInFile, slot->instructionXmlFile.GetCStr());
    AppendAttribute(text, kDataToSendInFile, slot->dataToSendFile.GetCStr());
    AppendAttribute(text, kOutputResultInFile, slot->outputResultFile.GetCStr());
    AppendAttribute(text, kAskToStopName, slot->askToStopFile.GetCStr());
    AppendAttribute(text, kDataToSendInShm, slot->dataShm != nullptr ? slot->dataShm->name : kNone);
    number.SetInt(slot->dataShm != nullptr ? slot->dataShm->size : 0);
    AppendAttribute(text, kSizeToSendInShm, number.GetCStr());
    number.SetInt64(kTransferTimeoutMillis);
    AppendAttribute(text, kTimeoutMillisec, number.GetCStr());
    number.SetInt(slot->throttleNum);
    AppendAttribute(text, kThrottleNum, number.GetCStr());
    AppendAttribute(text, kIsOrigUnencryptedInShm, inWorker ? "true" : "false");
    AppendAttribute(text, kOrigUnencryptedShm,
                    inWorker ? slot->origUnencryptedShmName.GetCStr() : kNone);
    number.SetInt(inWorker ? slot->origUnencryptedNumBytes : 0);
    AppendAttribute(text, kOrigUnencryptedNumBytes, number.GetCStr());
    AppendHexAttribute(text, kHexAesKey, slot->aesKey128, 16, inWorker);
    AppendHexAttribute(text, kHexAesIv, slot->aesIV128, 16, inWorker);
    AppendHexAttribute(text, kHexEncryptedKey, slot->encryptedFEK, 256, inWorker);
    // Hex encoding keeps characters of the done line that mean something in XML from disturbing
    // the instruction.
    AppendHexAttribute(text, kHexDoneLine, slot->qvDoneLine.GetCStr(),
                       slot->qvDoneLine.GetLength(), inWorker);
    // Passed on only for data that the worker does not encrypt itself, and only at the 40
    // characters of a SHA-1 in hex; an empty or cut value becomes kNone.
    AppendAttribute(text, kOrigQvffSha1,
                    !inWorker && slot->origQvffSha1.GetLength() == 40
                        ? slot->origQvffSha1.GetCStr()
                        : kNone);
    text->Append("/>\n</contents>\n");
}

bool QvThread_CreateThreadInstructionXmlFileAndLaunchThread(QvPodParcel* slot) {
    const unsigned pid = QvPlatformCurrentProcessId();
    // Stays true after a successful launch, until the slot is reset. A failed launch clears it
    // again through FailLaunch.
    slot->isBusy = true;
    const int32_t index = slot->podParcelArrayIndex;
    // True from index 20 upwards and only logged; the wrap itself happens when the program path is
    // composed.
    if (index % kWorkerProgramCount != index) {
        QvLogPrintf(
            "QvThread_CreateThreadInstructionXmlFileAndLaunchThread, using large_thread_numbers, "
            "orig=%d, modulo_20=%d, twoDigitStr=%02d",
            index, index % kWorkerProgramCount, index % kWorkerProgramCount);
    }
    // Number and time are taken once and shared by the four file names and a section created for
    // this launch, which ties them together.
    const int64_t launchNumber = TakeQvThreadLaunchNumber();
    char launchTime[kDateTimeCharsSize];
    GetGmtDateTimeChars(launchTime);

    QvString folder;
    QvFile::GetQvDataDir(&folder);
    folder.Append(qvworker::kFolder);
    if (!QvFile::MakeSurePrivateDirectoryExists(folder.GetCStr())) {
        QvLogPrintf("%sbailing because could not make the private folder: %s", kLaunchErrorHead,
                    folder.GetCStr());
        return FailLaunch(slot);
    }
    QvString stem;
    // Stem and tail are common to all four names. For slot 3, launch 7, the stem ends in "003_"
    // and the launch time, the tail is the process id and "_00007", and the tag between them sets
    // the instruction, result, payload and stop files apart.
    stem.Format("%s\\%s%03d_%s", folder.GetCStr(), qvworker::kFilePrefix, index, launchTime);
    QvString tail;
    tail.Format("%u_%05lld", pid, static_cast<long long>(launchNumber));
    slot->instructionXmlFile.Format("%s%s%s%s", stem.GetCStr(), qvworker::kInstructionTag,
                                    tail.GetCStr(), qvworker::kXmlSuffix);
    slot->outputResultFile.Format("%s%s%s%s", stem.GetCStr(), qvworker::kResultTag,
                                  tail.GetCStr(), qvworker::kXmlSuffix);
    slot->dataToSendFile.Format("%s%s%s%s", stem.GetCStr(), qvworker::kPayloadTag,
                                tail.GetCStr(), qvworker::kDatSuffix);
    slot->askToStopFile.Format("%s%s%s%s", stem.GetCStr(), qvworker::kAskToStopTag,
                               tail.GetCStr(), qvworker::kDatSuffix);

    // Done even when the payload will travel in a section, so that an old file under this name
    // cannot be taken for the new payload.
    RemoveStaleFile(&slot->dataToSendFile, ".aside");
    if (!WritePayload(slot, launchTime, launchNumber)) {
        return FailLaunch(slot);
    }
    // Composed only now, because WritePayload may just have set dataShm, whose name and size go
    // into the text.
    QvString instruction;
    ComposeUploadWorkerInstruction(slot, &instruction);
    RemoveStaleFile(&slot->instructionXmlFile, ".aside");
    if (!WritePrivateFileThroughTemporary(
            &slot->instructionXmlFile, instruction.GetCStr(), instruction.GetLength(),
            "bailing because could not write out tmp_xml_file: ",
            "bailing because could not AtomicMove tmp_xml_file: ", "to final file: ")) {
        return FailLaunch(slot);
    }

    QvString program;
    ComposeUploadWorkerProgramPath(index, &program);
    if (!QvFile::FileExists(&program)) {
        QvLogPrintf("%sbailing because required binary file does not exist: %s", kLaunchErrorHead,
                    program.GetCStr());
        return FailLaunch(slot);
    }
    QvString command;
    // Both paths are quoted, as a folder name may contain spaces.
    command.Format("\"%s\" %s \"%s\"", program.GetCStr(), qvworker::kWorkerOption,
                   slot->instructionXmlFile.GetCStr());
    QvLogPrintf("About to async run qvuplink -threadpush processid=%u with cmd: %s", pid,
                command.GetCStr());
    int processId = 0;
    const bool started = QvSystem::RunCommandAsyncHiddenWatched(&command, &processId);
    // Stored before the result is checked; on failure the reset sets it back to 0.
    slot->workerProcessId = processId;
    if (!started) {
        QvLog("ERROR: qvuplink -threadpush failed");
        return FailLaunch(slot);
    }
    // True means that the worker was started, not that anything was uploaded. The slot keeps its
    // files and its open sections, because the worker reads them only after this return.
    return true;
}

bool QvThread_QvRemoveAllThreadRelatedFilesFromQvdata(QvPodParcel* slot) {
    const QvString* files[] = {&slot->instructionXmlFile, &slot->outputResultFile,
                               &slot->dataToSendFile, &slot->askToStopFile};
    for (const QvString* file : files) {
        if (!file->IsEmpty()) {
            // The suffix matches the temporary name used when writing, so deleting the moved file
            // also removes a temporary left over from a failed move.
            RemoveStaleFile(file, ".tmp");
        }
    }
    // A second loop, so that removal has been tried on all four files before the first one still
    // present ends the function.
    for (const QvString* file : files) {
        // Only a file seen gone is gone: one that could not be looked at
        // may be read as the next worker's.
        QvFileInfo facts;
        if (!file->IsEmpty() && QvReadFacts(file->GetCStr(), &facts) != QvReadOutcome::kMissing) {
            QvLogPrintf("ERROR: QvThread_QvRemoveAllThreadRelatedFilesFromQvdata, file still exists: %s",
                        file->GetCStr());
            // Leaves the sections open and the file names in the slot, so the call can be
            // repeated; a reset closes the sections in any case.
            return false;
        }
    }
    ReleaseSections(slot);
    return true;
}
