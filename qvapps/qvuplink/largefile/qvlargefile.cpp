// The large-file transmission and the sending of its chunks.
#include "largefile/qvlargefile.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "donefiles/qvchunksha1cache.h"
#include "donelines/qvdonefileappend.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelineparse.h"
#include "donelines/qvdonelines.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "files/qvreadxmlattr.h"
#include "largefile/qvlargefileformat.h"
#include "log/qvlog.h"
#include "pass/qvcompresssavings.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "qvplatformprocess.h"
#include "send/qvtransmissiondriver.h"
#include "send/qvversiontimes.h"
#include "settings/qvinfomanager.h"
#include "state/qvlargefilelist.h"
#include "state/qvreportslog.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvhashtable.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "volumes/qvvolumeinfo.h"

using namespace qvlarge;

namespace {

constexpr char kFunction[] = "HandleTransmittingLargeFile";
constexpr int kMostPasses = 20;
constexpr int kFirstSlowPass = 11;
constexpr int64_t kLongestPassPauseSeconds = 60;
constexpr int kMoveAsideAttempts = 10;
constexpr int64_t kMoveAsidePauseMillis = 1000;
constexpr int kStateRemoveAttempts = 3;
constexpr int64_t kResumeDoneFileDays = 5;
constexpr int64_t kMegabyte = 1048576;
constexpr int64_t kFewestLargeFileMb = 10;
constexpr int64_t kFewestFreeMb = 200;
constexpr int32_t kTodoReaderCache = 5000000;
constexpr int32_t kOrigReaderCache = 100000000;
constexpr int kVerifyShortestLine = 120;
constexpr char kFullCopySkipReason[] = "QV_FILE_TEMPORARY_NOT_ENOUGH_TMP_SPACE";
constexpr char kChunkLineNotAppended[] =
    "a large file's chunk done line could not be appended to qv_done_for_chunks.dat (is the data "
    "folder's disk full, or another program holding the file?)";

unsigned Pid() { return QvPlatformCurrentProcessId(); }

// Whether a look finds nothing at path. A look that fails is no answer.
bool LookFindsNothingAt(const QvString& path) {
    int64_t size = 0;
    return QvReadFileSize(path.GetCStr(), &size) == QvReadOutcome::kMissing;
}

// Deletes a file of the chunk folder that trouble made useless; one that
// stays is logged by name (the next preparation empties the folder, and is
// not made while it stays).
void DeleteFileAt(const QvString& path) {
    if (!QvFile::DeleteFile(&path) && !LookFindsNothingAt(path)) {
        QvLogPrintf("ERROR: %s - procid=%u, could not delete, it stays: %s", kFunction, Pid(),
                    path.GetCStr());
    }
}

// Removes the state file: it is deleted, or, when the disk refuses the
// delete, moved aside to its own name + ".aside." + process id + ".xml" and
// that deleted, a few tries 1,000 ms apart. True once a look finds no state
// file there: no later attempt can resume it. A state file that stays
// (false) and a moved-aside file that cannot be deleted are logged by name.
bool RemoveStateFile(const QvString& statePath) {
    QvString aside;
    aside.Format("%s.aside.%u.xml", statePath.GetCStr(), Pid());
    for (int attempt = 1;; ++attempt) {
        if (QvFile::DeleteFile(&statePath) || LookFindsNothingAt(statePath)) {
            return true;
        }
        if (QvFile::AtomicMove(&statePath, &aside) && !QvFile::DeleteFile(&aside) &&
            !LookFindsNothingAt(aside)) {
            QvLogPrintf(
                "ERROR: %s - procid=%u, could not delete the state file moved aside, it "
                "stays: %s",
                kFunction, Pid(), aside.GetCStr());
        }
        if (LookFindsNothingAt(statePath)) {
            return true;
        }
        if (attempt == kStateRemoveAttempts) {
            QvLogPrintf(
                "ERROR: %s - procid=%u, could not delete or move aside the state file, "
                "it stays: %s",
                kFunction, Pid(), statePath.GetCStr());
            return false;
        }
        QvSleep(kMoveAsidePauseMillis);
    }
}

// Deletes a file of a transmission that is over; one that stays is logged
// by name.
void DeleteLeftover(const QvString& path) {
    if (!QvFile::DeleteFile(&path) && !LookFindsNothingAt(path)) {
        QvLogPrintf(
            "ERROR: %s - procid=%u, could not delete a file of a finished transmission, "
            "it stays: %s",
            kFunction, Pid(), path.GetCStr());
    }
}

// The compression-savings report from the counter the call shares.
void WriteSavingsReport(const QvLargeFileCall* call) {
    if (call->compressionSavings != nullptr) {
        WriteCompressionSavedBytesReport(*call->compressionSavings);
    }
}

// ---- B: the scratch folder -------------------------------------------------

// The scratch chunk folder to use now, or empty for none.
void ChooseScratchFolder(const QvString& localFolder, QvString* scratchFolder) {
    scratchFolder->Clear();
    QvVolumeInfo volume;
    QvInfoManager::GetScratchVolumeInfo(&volume);
    const QvString mount(volume.mountPointPath);
    if (mount.IsEmpty() || localFolder.StartsWithNoCase(&mount)) {
        QvLogPrintf("%s - procid=%u, no external scratch disk specified, scratchVol: %s", kFunction,
                    Pid(), mount.GetCStr());
        return;
    }
    QvVolumeInfo attached;
    if (!QvFile::GetInfoAboutAttachedVolume(mount.GetCStr(), &attached)) {
        QvLogPrintf("WARNING: %s - procid=%u, wanted scratch disk: %s, but "
                    "QvFile::GetInfoAboutAttachedVolume failed, not attached?",
                    kFunction, Pid(), mount.GetCStr());
        return;
    }
    QvString folder;
    ComposeScratchChunkFolder(&mount, &folder);
    QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                 "a write into it says when it is missing");
    if (!QvFile::IsDirectory(&folder)) {
        QvLogPrintf("WARNING: %s - procid=%u, use wanted scratch disk: %s, but create folder "
                    "failed, no permissions?  Folder: %s",
                    kFunction, Pid(), mount.GetCStr(), folder.GetCStr());
        return;
    }
    QvString testFile, content, readBack;
    testFile.Format("%swrite_read_test_%u.txt", folder.GetCStr(), Pid());
    content.Format("qv_test_content_%u%d", Pid(), QvUtil::RandomIntInRange(0, 999999));
    const bool passed = QvFile::WriteQvStringToFile(testFile.GetCStr(), &content) &&
                        QvFile::ReadFileIntoQvString(testFile.GetCStr(), &readBack) &&
                        readBack.Equals(&content);
    QvBestEffort(QvFile::DeleteFile(&testFile), "clean-up of a probe file");
    if (!passed) {
        QvLogPrintf("WARNING: %s - procid=%u, use wanted scratch disk: %s, but write read test "
                    "failed, no permissions?  File: %s",
                    kFunction, Pid(), mount.GetCStr(), testFile.GetCStr());
        return;
    }
    QvLogPrintf("%s - procid=%u, external scratch disk specified, passed tests, scratchFolder: %s",
                kFunction, Pid(), folder.GetCStr());
    scratchFolder->Set(&folder);
}

// ---- C: resume or prepare ----------------------------------------------------

// The date of a done file's name: the 8 characters 14 before its end.
QvString DateOfDoneFileName(const QvString& name) {
    return name.Substring(name.GetLength() - 14, qvdone::kDateLength);
}

// Whether the transmission a state file records has completed already.
enum class Completed { kNo, kYes, kUnknown };

// The last line of a chunk done file's text (without its line end) when it
// is a whole-file line; else empty.
QvString WholeFileLineAtEnd(const QvString& text) {
    if (!text.EndsWith("\n")) {
        return QvString();
    }
    const int32_t end = text.GetLength() - 1;
    int32_t start = end;
    while (start > 0 && text.GetCharAt(start - 1) != '\n') {
        --start;
    }
    QvString line = text.Substring(start, end - start);
    if (line.EndsWith("\r")) {
        line.Set(line.GetCStr(), line.GetLength() - 1);
    }
    if (line.GetLength() <= qvdone::kChunkTypeOffset || line.GetCharAt(0) != qvdone::kVersion5 ||
        line.GetCharAt(qvdone::kChunkTypeOffset) != qvdone::kChunkLargeFile) {
        return QvString();
    }
    return line;
}

// Completion appends the whole-file line to the chunk done file and then
// the chunk done file's whole text to the master done file in one append:
// a transmission has completed when its chunk done file ends with the
// whole-file line and the master done file holds that line (its event time
// makes it the line of this completion alone). kUnknown (logged) when a
// file that decides it could not be read.
Completed TransmissionCompleted(const QvString& statePath, const QvString& chunkDonePath) {
    QvString doneText;
    const QvReadOutcome chunkDone = QvReadWholeFile(chunkDonePath.GetCStr(), &doneText);
    if (chunkDone == QvReadOutcome::kMissing) {
        return Completed::kNo;
    }
    if (chunkDone == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: %s - procid=%u, could not read the chunk done file to tell whether "
            "its transmission completed: %s",
            kFunction, Pid(), chunkDonePath.GetCStr());
        return Completed::kUnknown;
    }
    const QvString whole = WholeFileLineAtEnd(doneText);
    if (whole.IsEmpty()) {
        return Completed::kNo;
    }
    QvString master;
    if (!ReadLargeFileStateAttribute(&statePath, kStateDoneFileAttr, &master) || master.IsEmpty()) {
        QvLogPrintf(
            "ERROR: %s - procid=%u, could not read the master done file's name to tell "
            "whether its transmission completed: %s",
            kFunction, Pid(), statePath.GetCStr());
        return Completed::kUnknown;
    }
    int64_t masterSize = 0;
    const QvReadOutcome masterLook = QvReadFileSize(master.GetCStr(), &masterSize);
    if (masterLook == QvReadOutcome::kMissing ||
        (masterLook == QvReadOutcome::kRead && masterSize == 0)) {
        return Completed::kNo;
    }
    QvFastFileReader reader;
    reader.QvSetRamCacheSize(kTodoReaderCache, nullptr);
    QvString error, line;
    if (masterLook == QvReadOutcome::kRead && reader.QvOpenFileReadOnly(master.GetCStr(), &error)) {
        while (reader.QvReadOneLine(&line, &error)) {
            if (line.Equals(&whole)) {
                return Completed::kYes;
            }
        }
        if (!reader.QvStoppedEarly()) {
            return Completed::kNo;
        }
    }
    QvLogPrintf(
        "ERROR: %s - procid=%u, could not read the master done file to tell whether its "
        "transmission completed: %s %s",
        kFunction, Pid(), master.GetCStr(), error.GetCStr());
    return Completed::kUnknown;
}

// What the state an earlier run left is good for now.
enum class StateUse { kResume, kPrepare, kEndAttempt };

// Whether the state an earlier run left can be resumed for largeFile now.
// A state whose transmission completed already (its deletes refused) is
// never resumed: it would record the file again from the old state's facts
// without sending its content. When that cannot be told, the attempt ends
// with the state kept.
StateUse StateCanBeResumed(const QvString& statePath, const QvString* largeFile,
                           const QvString& scratchFolder, const QvString& doneFile) {
    // One read of the state: one the disk would not give is kept for the
    // next attempt, never prepared over.
    QvString stateText;
    switch (QvReadWholeFile(statePath.GetCStr(), &stateText)) {
        case QvReadOutcome::kMissing:
            QvLogPrintf("No existing currentlargefile.xml file found, procid=%u", Pid());
            return StateUse::kPrepare;
        case QvReadOutcome::kUnreadable:
            QvLogPrintf(
                "ERROR: %s - procid=%u, could not read currentlargefile.xml, keeping the state "
                "for the next attempt: %s",
                kFunction, Pid(), largeFile->GetCStr());
            return StateUse::kEndAttempt;
        case QvReadOutcome::kRead:
            break;
    }
    const char* state = stateText.GetCStr();
    QvString name, scratch, stateDone;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(state, kStateFileNameAttr, &name)) {
        QvLogPrintf("Found existing currentlargefile.xml file, no qvfname, procid=%u", Pid());
        return StateUse::kPrepare;
    }
    if (!name.Equals(largeFile)) {
        QvLogPrintf("WARNING: currentlargefile.xml fname did not match procid=%u, old: %s, new: %s",
                    Pid(), name.GetCStr(), largeFile->GetCStr());
        return StateUse::kPrepare;
    }
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(state, kStateScratchAttr, &scratch)) {
        QvLogPrintf("Found existing currentlargefile.xml file, no external_scratch_folder, "
                    "procid=%u",
                    Pid());
        return StateUse::kPrepare;
    }
    // A recorded scratch folder that is not in use now holds chunk files
    // that cannot be reached: taking them as sent would record a version
    // that cannot be restored.
    const QvString none(kNoScratchFolder);
    const QvString& wanted = scratchFolder.IsEmpty() ? none : scratchFolder;
    if (!scratch.IsSameAs(&wanted)) {
        QvLogPrintf("WARNING: currentlargefile.xml external_scratch_folder did not match "
                    "procid=%u, old: %s, new: %s",
                    Pid(), scratch.GetCStr(), wanted.GetCStr());
        return StateUse::kPrepare;
    }
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(state, kStateDoneFileAttr, &stateDone)) {
        QvLogPrintf("Found exist currentlargefile.xml file no qvdone. procid=%u", Pid());
        return StateUse::kPrepare;
    }
    const bool sameDoneFile = stateDone.Equals(&doneFile);
    if (!sameDoneFile) {
        int64_t days = stateDone.GetLength() >= 14 && doneFile.GetLength() >= 14
                           ? NumDaysBetweenTimestamps(DateOfDoneFileName(stateDone).GetCStr(),
                                                      DateOfDoneFileName(doneFile).GetCStr())
                           : kResumeDoneFileDays + 1;
        days = days < 0 ? -days : days;
        if (days > kResumeDoneFileDays) {
            QvLogPrintf(
                "WARNING: currentlargefile.xml qvdone nomat date off, procid=%u, old: %s, "
                "new: %s",
                Pid(), stateDone.GetCStr(), doneFile.GetCStr());
            return StateUse::kPrepare;
        }
    }
    QvString chunkDonePath;
    GetLocalChunkFolderFile(kChunkDoneName, &chunkDonePath);
    switch (TransmissionCompleted(statePath, chunkDonePath)) {
        case Completed::kYes:
            QvLogPrintf(
                "WARNING: currentlargefile.xml transmission completed already, procid=%u, "
                "so it is not resumed, largeFname: %s",
                Pid(), largeFile->GetCStr());
            return StateUse::kPrepare;
        case Completed::kUnknown:
            QvLogPrintf(
                "ERROR: %s - procid=%u, could not tell whether the transmission of "
                "currentlargefile.xml completed, keeping the state for the next attempt: "
                "%s",
                kFunction, Pid(), largeFile->GetCStr());
            return StateUse::kEndAttempt;
        case Completed::kNo:
            break;
    }
    if (sameDoneFile) {
        QvLogPrintf("Found existing currentlargefile.xml, procid=%u, everything matches, "
                    "largeFname: %s",
                    Pid(), largeFile->GetCStr());
    } else {
        QvLogPrintf(
            "Found existing currentlargefile.xml qvdone close enough, procid=%u, old: %s, "
            "new: %s, within 5 days, largeFname: %s",
            Pid(), stateDone.GetCStr(), doneFile.GetCStr(), largeFile->GetCStr());
    }
    return StateUse::kResume;
}

// ---- D: preparation ------------------------------------------------------------

// Moves a state file out of the way and deletes it; false when it stays.
bool RemoveOldStateFile(const QvString& statePath, const char* what) {
    QvString aside;
    aside.Format("%s.aside.%u.xml", statePath.GetCStr(), Pid());
    for (int attempt = 0; attempt < kMoveAsideAttempts && QvFile::FileExists(&statePath);
         ++attempt) {
        if (QvFile::AtomicMove(&statePath, &aside)) {
            break;
        }
        QvLogPrintf("ERROR: %s procid=%u, before PrepareQvL, failed to move aside %s: %s",
                    kFunction, Pid(), what, statePath.GetCStr());
        QvSleep(kMoveAsidePauseMillis);
    }
    QvBestEffort(QvFile::DeleteFile(&aside), "clean-up of our temporary");
    if (QvFile::FileExists(&statePath)) {
        QvLogPrintf("ERROR: %s procid=%u, before PrepareQvL, FINAL FAIL to move aside %s: %s",
                    kFunction, Pid(), what, statePath.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&statePath), "the step fails already");
        return false;
    }
    return true;
}

bool LargeFileNeedsFullCopies(const QvString* largeFile) {
    QvHashTable list(100, nullptr);
    QvString largest;
    uint64_t largestSize = 0;
    if (!ReadListOfLargeFileNamesThatRequiresDiskChunkCopy_intoHashTable(&list, &largest,
                                                                        &largestSize)) {
        QvLogPrintf("ERROR: %s - procid=%u, "
                    "QvUiUtil::ReadListOfLargeFileNamesThatRequiresDiskChunkCopy_intoHashTable "
                    "failed, full_disk_copy so MAKING CHUNK COPIES OF FILENAME=%s",
                    kFunction, Pid(), largeFile->GetCStr());
        return true;
    }
    const bool listed = list.ContainsKey(largeFile->GetCStr());
    QvLogPrintf(listed ? "%s - procid=%u, large file requires a full_disk_copy split into chunks, "
                         "largeFileName=%s"
                       : "%s - procid=%u, large file DOES NOT require a full_disk_copy split into "
                         "chunks, largeFileName=%s",
                kFunction, Pid(), largeFile->GetCStr());
    return listed;
}

// Whether the chunk folders have room. A refusal writes the
// skipped-file line.
bool EnoughDiskSpace(const QvString* largeFile, const QvString& localFolder,
                     const QvString& scratchFolder, bool fullCopies) {
    const int64_t localFree = QvFile::GetFreeDiskSpaceInMegaBytes(localFolder.GetCStr());
    int64_t sizeMb = QvFile::GetFileSizeInBytes(largeFile) / kMegabyte;
    QvString unescaped;
    if (sizeMb < kFewestLargeFileMb && UnescapeBackslashMarkers(largeFile, &unescaped)) {
        sizeMb = QvFile::GetFileSizeInBytes(&unescaped) / kMegabyte;
        QvLogPrintf("NOTICE: substituted backslash, now largefile getsize: %s",
                    unescaped.GetCStr());
    }
    const QvString reason(kFullCopySkipReason);
    if (sizeMb < kFewestLargeFileMb || localFree < kFewestFreeMb) {
        QvLogPrintf("ERROR: %s procid=%u, before PrepareQvL, NOT ENOUGH FREE DISK SPACE (only %lld "
                    "MB free) NOT_EVEN_ENOUGH_FOR_DATASTRUCTURES in directory: %s, for largefile "
                    "(%lld MB): %s",
                    kFunction, Pid(), static_cast<long long>(localFree), localFolder.GetCStr(),
                    static_cast<long long>(sizeMb), largeFile->GetCStr());
        AppendSkippedFilesReportLine(&reason, largeFile);
        return false;
    }
    if (!fullCopies) {
        return true;
    }
    const int64_t needed = sizeMb + sizeMb / 10;
    const bool scratch = !scratchFolder.IsEmpty();
    const int64_t free =
        scratch ? QvFile::GetFreeDiskSpaceInMegaBytes(scratchFolder.GetCStr()) : localFree;
    if (free >= needed) {
        return true;
    }
    QvLogPrintf(scratch ? "ERROR: %s procid=%u, before PrepareQvL code_path_B, we have to make a "
                          "full disk copy of this large file and there is NOT ENOUGH FREE DISK "
                          "SPACE (only %lld MB free) ON_SCRATCH_VOLUME in directory: %s, for "
                          "largefile (%lld MB): %s"
                        : "ERROR: %s procid=%u, before PrepareQvL code_path_A, we have to make a "
                          "full disk copy of this large file and there is NOT ENOUGH FREE DISK "
                          "SPACE(only %lld MB free) in directory: %s, for largefile (%lld MB): %s",
                kFunction, Pid(), static_cast<long long>(free),
                (scratch ? scratchFolder : localFolder).GetCStr(), static_cast<long long>(sizeMb),
                largeFile->GetCStr());
    AppendSkippedFilesReportLine(&reason, largeFile);
    return false;
}

// ---- The state of the file in progress -----------------------------------------

struct LargeFileState {
    QvString largeFile;
    QvString simpleName;
    QvString statePath;
    QvString scratchStatePath;  // empty without a scratch folder
    QvString todoPath;
    QvString chunkDonePath;
    QvString masterDoneFile;
    QvString fileId;
    QvString creationTime;
    QvString modTime;
    QvString started;  // the preparation's start, YYYYMMDDhhmmss
    int64_t size = 0;
    bool noCopy = false;
};

void DeleteState(const LargeFileState& state) {
    RemoveStateFile(state.statePath);
}

// A state found bad is deleted; one that could not be read may be good, and
// is kept for the next attempt.
void KeepOrDeleteState(const LargeFileState& state, bool unreadable) {
    if (unreadable) {
        QvLogPrintf("ERROR: %s - procid=%u, could not read currentlargefile.xml, keeping the "
                    "state for the next attempt: %s",
                    kFunction, Pid(), state.largeFile.GetCStr());
        return;
    }
    DeleteState(state);
}

// The state file's values, from one read. False (logged) when they fail
// their sanity test, or when the file could not be read: then *unreadable is
// set, and the state is not to be taken for a bad one.
bool ReadState(LargeFileState* state, const QvString& callerDoneFile, bool* unreadable) {
    *unreadable = false;
    QvString text;
    const QvReadOutcome read = QvReadWholeFile(state->statePath.GetCStr(), &text);
    if (read != QvReadOutcome::kRead) {
        QvLogPrintf("ERROR: %s - procid=%u, could not read currentlargefile.xml after prep, so "
                    "failing: %s",
                    kFunction, Pid(), state->largeFile.GetCStr());
        *unreadable = read == QvReadOutcome::kUnreadable;
        return false;
    }
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), kStateDoneFileAttr,
                                                &state->masterDoneFile) ||
        state->masterDoneFile.GetLength() < 14) {
        QvLogPrintf("ERROR: %s - procid=%u, could not get master qvdonefilename out of "
                    "currentlargefile.xml, so failing: %s",
                    kFunction, Pid(), state->largeFile.GetCStr());
        return false;
    }
    if (state->masterDoneFile.Equals(&callerDoneFile)) {
        QvLogPrintf("%s - procid=%u, master qvdonefilename same as todayIn is: %s, for "
                    "largeFile=%s",
                    kFunction, Pid(), state->masterDoneFile.GetCStr(), state->largeFile.GetCStr());
    } else {
        QvLogPrintf("%s - procid=%u, NOTE master qvdonefilename different than todayIn, master=%s, "
                    "todayIn=%s, for largeFile=%s",
                    kFunction, Pid(), state->masterDoneFile.GetCStr(), callerDoneFile.GetCStr(),
                    state->largeFile.GetCStr());
    }
    QvString started, size, noCopy;
    const char* snippet = text.GetCStr();
    QvFile::GetUniqueStrAttrFromXmlSnippet(snippet, kStateStartedAttr, &started);
    QvFile::GetUniqueStrAttrFromXmlSnippet(snippet, kStateSizeAttr, &size);
    QvFile::GetUniqueStrAttrFromXmlSnippet(snippet, kStateModAttr, &state->modTime);
    QvFile::GetUniqueStrAttrFromXmlSnippet(snippet, kStateCreationAttr, &state->creationTime);
    QvFile::GetUniqueStrAttrFromXmlSnippet(snippet, kStateNoCopyAttr, &noCopy);
    QvFile::GetUniqueStrAttrFromXmlSnippet(snippet, kStateFileIdAttr, &state->fileId);
    char* end = nullptr;
    state->size = strtoll(size.GetCStr(), &end, 10);
    if (started.GetLength() != 14 || size.IsEmpty() || *end != '\0' || state->size <= 0 ||
        state->modTime.GetLength() != 16 || state->creationTime.GetLength() != 16 ||
        state->fileId.GetLength() != qvdone::kFileIdLength) {
        QvLogPrintf("ERROR: %s - procid=%u, sanity check of currentlargefile.xml failed after "
                    "prep, so failing: %s",
                    kFunction, Pid(), state->largeFile.GetCStr());
        return false;
    }
    state->noCopy = noCopy.Equals("true");
    state->started.Set(&started);
    return true;
}

// The whole-file line of the state's large file, composed now.
void ComposeWholeFileLine(const LargeFileState& state, const QvString& hguid, QvString* line) {
    char dateTime[kDateTimeCharsSize];
    ChooseVersionEventDateTime(GetCurrentGmtMillis(), dateTime);
    const QvString now(dateTime);
    QvString cluster, cvt;
    QvUiUtil::GetClusterNum(&cluster);
    ComposeCvtWithoutStoredCopy(&cluster, &cvt);
    const QvString dashes14(qvdone::kDashes14), dashes40(qvdone::kDashes40);
    QvString chunkCount;
    chunkCount.SetHex64ZeroPadded(ChunkCount(state.size), kChunkSequenceLength);
    CreateVer5_plusLineForQvDoneFile(&hguid, &now, &dashes14, "---", qvdone::kDashes16,
                                     state.fileId.GetCStr(), &dashes40, "1", &chunkCount, &cvt,
                                     qvdone::kNoPodMember, &state.creationTime, &state.modTime,
                                     qvdone::kNoChunkFileId, state.size, &state.largeFile, line);
}

// Whether a line of the chunk done file is a chunk line (sent or
// deduplicated).
bool IsChunkLine(const QvString& line) {
    return line.GetLength() > qvdone::kChunkSequenceOffset + qvdone::kChunkSequenceLength &&
           line.GetCharAt(0) != qvdone::kComment &&
           line.GetCharAt(qvdone::kChunkTypeOffset) == qvdone::kChunkPiece;
}

// Whether a chunk line records a chunk of the content the state's
// preparation read: it names the large file's own id, its creation and
// modification times as the state has them, and it was made no earlier than
// the preparation began. A chunk line of an earlier preparation (another
// version of the file, or one that reached the folder after this
// preparation emptied it) records a chunk of other content: taken for this
// one's, the chunk would never be sent.
bool NamesThisPreparation(const QvString& line, const LargeFileState& state) {
    return line.GetLength() >= qvdone::kVersion5MinimumLength &&
           line.GetCharAt(0) == qvdone::kVersion5 &&
           line.Substring(qvdone::kFileNameFileIdOffset, qvdone::kFileIdLength)
               .Equals(&state.fileId) &&
           line.Substring(qvdone::kCreationTimeOffset, qvdone::kTimeHexLength)
               .Equals(&state.creationTime) &&
           line.Substring(qvdone::kModTimeOffset, qvdone::kTimeHexLength).Equals(&state.modTime) &&
           state.started.GetLength() == qvdone::kDateTimeLength &&
           strncmp(line.GetCStr() + qvdone::kEventTimeOffset, state.started.GetCStr(),
                   qvdone::kDateTimeLength) >= 0;
}

// Calls each(line) for every line of text (without its line feed).
template <typename Each>
void ForEachLine(const QvString& text, Each each) {
    for (int32_t start = 0; start < text.GetLength();) {
        int32_t end = text.FindChar(start, '\n');
        end = end < 0 ? text.GetLength() : end;
        each(text.Substring(start, end - start));
        start = end + 1;
    }
}

// The chunk sequences that chunk lines of a chunk done file's text record
// for the state's preparation; a chunk line of other content is logged and
// counts for nothing.
std::set<std::string> ChunkSequencesIn(const QvString& doneText, const LargeFileState& state) {
    std::set<std::string> recorded;
    ForEachLine(doneText, [&](const QvString& line) {
        if (!IsChunkLine(line)) {
            return;
        }
        if (!NamesThisPreparation(line, state)) {
            QvLogPrintf(
                "WARNING: %s - procid=%u, a line of qv_done_for_chunks.dat records a chunk of "
                "other content than this preparation's, so its chunk is not taken for stored: "
                "%s",
                kFunction, Pid(), line.GetCStr());
            return;
        }
        recorded.insert(
            line.Substring(qvdone::kChunkSequenceOffset, qvdone::kChunkSequenceLength).GetCStr());
    });
    return recorded;
}

// ---- 6.134: one line of the chunk todo list -----------------------------------------

// After one line: the next line; the state dropped (the next attempt
// prepares again); or this attempt ended with the state kept.
enum class LineOutcome { kNext, kAbandon, kEndAttempt };

struct Pass {
    LargeFileState* state;
    QvLargeFileCall* call;
    QvChunkUploads* uploads;
    int number;
    QvFastFileReader origReader;
    bool chunkNotLookedAt = false;  // a chunk file's facts could not be had
    // The chunks the chunk done file recorded as the pass began: their
    // files, left by a delete the disk refused, are not sent again.
    std::set<std::string> recorded;
};

// Stub trouble: the state is dropped and the file goes on the full-copy list.
LineOutcome Abandon(Pass* pass, const QvString& detail) {
    QvLogPrintf("ERROR: %s - procid=%u, %s", kFunction, Pid(), detail.GetCStr());
    pass->origReader.QvCloseFile();
    DeleteState(*pass->state);
    AddLargeFileNameToRequiresDiskChunkCopyList(pass->state->largeFile.GetCStr(), nullptr);
    return LineOutcome::kAbandon;
}

// The chunk's bytes through its stub, tested against the SHA-1 of the
// preparation. kNext with the bytes, or kAbandon.
LineOutcome ReadStubbedChunk(Pass* pass, const QvString& chunkPath, const QvString& stubText,
                             unsigned char** bytes, int32_t* length, QvString* sha1) {
    QvNoCopyStub stub;
    const char* failure = nullptr;
    if (!ParseNoCopyStub(&stubText, &stub, &failure)) {
        QvString detail;
        detail.Format("noCopy code path could not pull attr %s XML out of chunk file=%s, "
                      "noCopyFileContents=%s",
                      failure, chunkPath.GetCStr(), stubText.GetCStr());
        return Abandon(pass, detail);
    }
    QvLogPrintf("%s - procid=%u, currentlargefile.xml flag usingNoCopyCodePath=true, and ALSO "
                "detected noCopy chunk contents with origFileChunkStartOffset = %lld, "
                "numBytesInMyChunk=%lld, sha1ofMyChunkInOrigFile=%s",
                kFunction, Pid(), static_cast<long long>(stub.offset),
                static_cast<long long>(stub.length), stub.sha1.GetCStr());
    const char* path = pass->uploads->WorkerCount() > 1 ? "ENCRYPTED_IN_THREAD path" : "regular path";
    *bytes = static_cast<unsigned char*>(malloc(static_cast<size_t>(stub.length) + 2000));
    if (*bytes == nullptr) {
        QvString detail;
        detail.Format("noCopy code path could not malloc %lld bytes to hold original chunk file "
                      "as described in chunkFileName=%s",
                      static_cast<long long>(stub.length), chunkPath.GetCStr());
        return Abandon(pass, detail);
    }
    QvString error;
    QvString detail;
    if (!pass->origReader.IsOpen()) {
        pass->origReader.QvSetRamCacheSize(kOrigReaderCache, nullptr);
        if (!pass->origReader.QvOpenFileReadOnly(pass->state->largeFile.GetCStr(), &error)) {
            detail.Format("noCopy code path could not open original file=%s, err=%s",
                          pass->state->largeFile.GetCStr(), error.GetCStr());
        }
    }
    int32_t read = 0;
    if (detail.IsEmpty() && !pass->origReader.QvSeekToOffset(stub.offset, &error)) {
        detail.Format("%s, noCopy code path could not seekToOffset=%lld, err=%s", path,
                      static_cast<long long>(stub.offset), error.GetCStr());
    }
    if (detail.IsEmpty()) {
        read = pass->origReader.QvReadNumBytes(reinterpret_cast<char*>(*bytes),
                                               static_cast<int32_t>(stub.length), &error);
        if (read != stub.length) {
            detail.Format("%s, noCopy code path could not readCorrectNumBytes, attemptedNum=%lld, "
                          "QvReadNumBytes=%d",
                          path, static_cast<long long>(stub.length), read);
        }
    }
    if (detail.IsEmpty()) {
        QvUtil::Sha1HexOfBuffer(*bytes, read, sha1);
        if (!sha1->Equals(&stub.sha1)) {
            detail.Format("%s, noCopy code path detected the SHA1 changed! chunkId=%s, "
                          "prepTimeSha1=%s, currentSha1=%s, origFileChunkStartOffset=%lld",
                          path, chunkPath.GetCStr(), stub.sha1.GetCStr(), sha1->GetCStr(),
                          static_cast<long long>(stub.offset));
        }
    }
    if (!detail.IsEmpty()) {
        free(*bytes);
        *bytes = nullptr;
        return Abandon(pass, detail);
    }
    QvLogPrintf("%s - procid=%u, noCopy code path VERY SUCCESSFUL, sending chunkId=%s", kFunction,
                Pid(), chunkPath.GetCStr());
    *length = read;
    return LineOutcome::kNext;
}

// Records a chunk whose content is stored already as a deduplicated chunk.
// False when its line could not be written: the chunk file then stays, so
// the chunk is not taken for sent without a line.
bool RecordDedupChunk(Pass* pass, QvChunkToSend* chunk, const char* source) {
    // The source: file id 0-15, date-time 17-30, vault target id 32-50.
    const QvString sourceText(source);
    const QvString sourceId = sourceText.Substring(0, qvdone::kFileIdLength);
    const QvString sourceTime = sourceText.Substring(17, qvdone::kDateTimeLength);
    const QvString sourceCvt = sourceText.Substring(32, qvdone::kCvtLength);
    const QvString event(&chunk->eventTime);
    QvString chunkFileIdField(qvdone::kChunkFileIdPrefix);
    chunkFileIdField.Append(&chunk->chunkFileId);
    QvString line;
    CreateVer5_plusLineForQvDoneFile(
        &pass->call->hguid, &event, &sourceTime,
        sourceId.Equals(&chunk->chunkFileId) ? "dp-" : "d--", sourceId.GetCStr(),
        chunk->primaryFileId.GetCStr(), &chunk->sha1, "5", &chunk->chunkSequence, &sourceCvt,
        qvdone::kNoPodMember, &chunk->creationTime, &chunk->modTime,
        chunkFileIdField.GetCStr(), chunk->length, &chunk->largeFile, &line);
    free(chunk->bytes);
    chunk->bytes = nullptr;
    if (line.IsEmpty() || !AppendLinesToDoneFile(chunk->chunkDoneFile.GetCStr(), &line)) {
        // Without its line the chunk must stay to be sent again, and the
        // pass fails: the folder of the done files refuses writes.
        FailPassOverUnappendedDoneLines(
            kChunkLineNotAppended,
            "ERROR: could not append dedup chunk line to qv_done_chunkFileName=%s",
            chunk->chunkDoneFile.GetCStr());
        return false;
    }
    WriteSavingsReport(pass->call);
    if (pass->number > 1) {
        QvLogPrintf("ERROR: should_never_occur_C_dedup_during_retry - chunkName=%s",
                    chunk->chunkDoneFile.GetCStr());
    }
    if (!QvFile::DeleteFile(&chunk->chunkFile)) {
        QvLogPrintf("ERROR: could not delete tmp chunk in dedup case=%s",
                    chunk->chunkFile.GetCStr());
    }
    if (global_reportsLastFilesTransmittedLog != nullptr) {
        global_reportsLastFilesTransmittedLog->LogFileTransmit(
            &chunk->largeFile, true, chunk->chunkSequence.GetCStr(), 100, false, false,
            chunk->length, 0, QvReportsLog::FileListTimeOfVolume(), 0, nullptr);
    }
    return true;
}

LineOutcome HandleChunkTodoLine(Pass* pass, const QvString& line) {
    LargeFileState& state = *pass->state;
    if (line.GetLength() < kTodoShortestLine) {
        return LineOutcome::kNext;
    }
    if (line.GetCharAt(0) != '1') {
        QvLogPrintf("ERROR: bad line in qv_todo_for_chunk.dat file: %s", state.todoPath.GetCStr());
        return LineOutcome::kNext;
    }
    const int32_t tab = line.FindChar(kTodoLengthOffset, '\t');
    QvChunkToSend chunk;
    if (tab >= 0) {
        chunk.chunkFile.Set(line.GetCStr() + tab + 1);
    }
    if (chunk.chunkFile.GetLength() < 2) {
        QvLogPrintf("ERROR: bad line starting in qv_todo_for_chunk.dat, here is the line: %s, "
                    "fileName: %s",
                    line.GetCStr(), state.todoPath.GetCStr());
        return LineOutcome::kNext;
    }
    QvFileInfo facts;
    const QvReadOutcome look = QvReadFacts(chunk.chunkFile.GetCStr(), &facts);
    if (look == QvReadOutcome::kMissing) {
        return LineOutcome::kNext;  // sent or deduplicated by an earlier pass
    }
    if (look != QvReadOutcome::kRead) {
        // A chunk file the disk cannot show may still wait to be sent: it is
        // neither sent nor taken for sent, and a later pass looks again.
        QvLogPrintf(
            "ERROR: %s - procid=%u, could not look at chunk file, leaving it for a later "
            "pass: %s",
            kFunction, Pid(), chunk.chunkFile.GetCStr());
        pass->chunkNotLookedAt = true;
        return LineOutcome::kNext;
    }
    chunk.chunkFileId = line.Substring(kTodoIdOffset, qvdone::kFileIdLength);
    chunk.chunkSequence =
        chunk.chunkFile.Substring(chunk.chunkFile.GetLength() - 4 - kChunkSequenceLength,
                                  kChunkSequenceLength);
    if (pass->recorded.count(chunk.chunkSequence.GetCStr()) != 0) {
        // Stored and recorded by an earlier pass whose delete of its file
        // was refused: sending it again would record it twice.
        if (!QvFile::DeleteFile(&chunk.chunkFile)) {
            QvLogPrintf(
                "ERROR: %s - procid=%u, could not delete the file of chunk %s, which is "
                "stored already: %s",
                kFunction, Pid(), chunk.chunkSequence.GetCStr(), chunk.chunkFile.GetCStr());
        }
        return LineOutcome::kNext;
    }
    char eventTime[kDateTimeCharsSize];
    ChooseVersionEventDateTime(GetCurrentGmtMillis(), eventTime);
    chunk.eventTime.Set(eventTime);
    QvString status;
    status.Format("Part %lld of %s",
                  static_cast<long long>(strtoll(chunk.chunkSequence.GetCStr(), nullptr, 16) + 1),
                  state.simpleName.GetCStr());
    UpdateOverviewStatusXml(kOverviewTransmitting, status.GetCStr(), state.largeFile.GetCStr());
    if (pass->uploads->StopRequested()) {
        QvLog("qvuplink - asked to stop running chunk, so exiting");
        pass->origReader.QvCloseFile();
        pass->uploads->EndInterruptedPass(&pass->call->lock);
    }
    int32_t count = 0;
    char* content = QvFile::ReadFileIntoBuf(chunk.chunkFile.GetCStr(), &count);
    if (content == nullptr) {
        QvLogPrintf("ERROR: %s - procid=%u, could not read chunk file: %s", kFunction, Pid(),
                    chunk.chunkFile.GetCStr());
        pass->origReader.QvCloseFile();
        DeleteState(state);
        return LineOutcome::kAbandon;
    }
    if (state.noCopy) {
        chunk.stub.Set(content, count);
        free(content);
        if (ReadStubbedChunk(pass, chunk.chunkFile, chunk.stub, &chunk.bytes, &chunk.length,
                             &chunk.sha1) == LineOutcome::kAbandon) {
            return LineOutcome::kAbandon;
        }
    } else {
        chunk.bytes = reinterpret_cast<unsigned char*>(content);
        chunk.length = count;
        QvUtil::Sha1HexOfBuffer(chunk.bytes, chunk.length, &chunk.sha1);
    }
    chunk.largeFile.Set(&state.largeFile);
    chunk.largeFileSize = state.size;
    chunk.primaryFileId.Set(&state.fileId);
    chunk.creationTime.Set(&state.creationTime);
    chunk.modTime.Set(&state.modTime);
    chunk.chunkDoneFile.Set(&state.chunkDonePath);
    void* source = nullptr;
    if (pass->call->doneSha1Hash != nullptr &&
        pass->call->doneSha1Hash->Lookup(chunk.sha1.GetCStr(), &source) && source != nullptr) {
        return RecordDedupChunk(pass, &chunk, static_cast<const char*>(source))
                   ? LineOutcome::kNext
                   : LineOutcome::kEndAttempt;
    }
    RefreshPassLockIfDue(&pass->call->lock,
                         "ERROR: TransmitChunkFile - lost_hour lock XqX exiting!!", false);
    pass->uploads->SendChunk(&chunk, pass->call);
    free(chunk.bytes);
    return LineOutcome::kNext;
}

// ---- F: the passes -----------------------------------------------------------------------

// Whether the folder of the chunk files still holds one. Sets *listed to
// false when it cannot be listed.
bool ChunkFileLeft(const QvString& folder, const QvString& largeFile, bool external,
                   bool* listed) {
    QvStringVector names;
    *listed = QvFile::GetListOfFilesInDir(&folder, &names);
    if (!*listed) {
        QvLogPrintf("ERROR: attempting_decision to leave large_file_todo_loop, %s%s so bailing "
                    "out of loop.",
                    external ? "failed to get_list_of_files in EXTERNAL_SCRATCH_HARD_DRIVE_TMP_folder="
                             : "failed to get_list_of_files in LOCAL_default_scratch_folder=",
                    folder.GetCStr());
        return false;
    }
    for (int32_t i = 0; i < names.GetCount(); ++i) {
        const QvString* name = names.GetAt(i);
        if (name->EndsWith(kChunkFileSuffix) && name->Find(0, kChunkFilePrefix) >= 0) {
            QvLogPrintf("Found a left_over_chunk_file not handled so keep looping, fname=%s, "
                        "curLargeFname_jz=%s",
                        name->GetCStr(), largeFile.GetCStr());
            return true;
        }
    }
    return false;
}

bool EveryScheduledChunkIsRecorded(const LargeFileState& state, bool* looked,
                                   bool tellUnrecorded = true);

// The passes over the chunk todo list; true when no chunk file is left or
// every chunk is recorded.
bool SendAllChunks(LargeFileState* state, QvLargeFileCall* call, QvChunkUploads* uploads,
                   const QvString& chunkFolder, bool external) {
    for (int number = 1;; ++number) {
        if (number > kMostPasses) {
            QvLogPrintf("ERROR_RETRY: %s, procid=%u, looping_over_chunk_todo_list "
                        "ITERATION_TOO_HIGH_BAILING, iteration=%d, filename=%s, "
                        "large_filename_that_failed=%s",
                        kFunction, Pid(), number, state->todoPath.GetCStr(),
                        state->largeFile.GetCStr());
            DeleteState(*state);
            return false;
        }
        if (number >= kFirstSlowPass) {
            int64_t seconds = 10 * number - 100;
            seconds = seconds > kLongestPassPauseSeconds ? kLongestPassPauseSeconds : seconds;
            QvLogPrintf("WARNING_RETRY_SLOWDOWN: %s, procid=%u, looping_over_chunk_todo_list "
                        "ITERATION_TOO_HIGH_SLOWING_IT_DOWN by pausing numSeconds=%lld, "
                        "iteration=%d, filename=%s, large_filename_that_failed=%s",
                        kFunction, Pid(), static_cast<long long>(seconds), number,
                        state->todoPath.GetCStr(), state->largeFile.GetCStr());
            for (int64_t second = 0; second < seconds; ++second) {
                QvSleep(1000);
                if (uploads->StopRequested()) {
                    QvLog("qvuplink - asked to stop running chunk_pause_K, so exiting");
                    uploads->EndInterruptedPass(&call->lock);
                }
            }
        }
        if (number >= 2) {
            QvLogPrintf("NOTE_RETRY: %s, procid=%u, looping_over_chunk_todo_list, iteration=%d, "
                        "filename=%s, large_filename_being_retried=%s",
                        kFunction, Pid(), number, state->todoPath.GetCStr(),
                        state->largeFile.GetCStr());
        }
        QvFastFileReader todo;
        todo.QvSetRamCacheSize(kTodoReaderCache, nullptr);
        QvString error;
        if (!todo.QvOpenFileReadOnly(state->todoPath.GetCStr(), &error)) {
            QvLogPrintf("ERROR: %s, procid=%u, could not QvOpenFileReadOnly B, err=%s, filename=%s",
                        kFunction, Pid(), error.GetCStr(), state->todoPath.GetCStr());
            DeleteFileAt(state->todoPath);
            DeleteState(*state);
            return false;
        }
        Pass pass{state, call, uploads, number, {}};
        QvString doneText;
        if (QvReadWholeFile(state->chunkDonePath.GetCStr(), &doneText) ==
            QvReadOutcome::kUnreadable) {
            // Without it, a chunk stored already could be sent and recorded
            // again: the state stays for the next attempt.
            QvLogPrintf(
                "ERROR: %s, procid=%u, could not read the chunk done file, keeping the "
                "state for the next attempt: %s",
                kFunction, Pid(), state->chunkDonePath.GetCStr());
            return false;
        }
        pass.recorded = ChunkSequencesIn(doneText, *state);
        QvString line;
        while (todo.QvReadOneLine(&line, &error)) {
            if (HandleChunkTodoLine(&pass, line) != LineOutcome::kNext) {
                return false;
            }
        }
        todo.QvCloseFile();
        pass.origReader.QvCloseFile();
        QvString status("Finishing ");
        status.Append(&state->simpleName);
        UpdateOverviewStatusXml(kOverviewTransmitting, status.GetCStr(),
                                state->largeFile.GetCStr());
        uploads->WaitForAllAndProcessResults(call);
        // Chunks the unread rest of the list names were never sent: the large
        // file is not complete, whatever the folder holds; the next pass
        // reads the list again.
        if (todo.QvStoppedEarly()) {
            QvLogPrintf("ERROR: %s, procid=%u, could not read the chunk todo list to its end, %s",
                        kFunction, Pid(), error.GetCStr());
            continue;
        }
        if (pass.chunkNotLookedAt) {
            continue;  // that chunk may still wait: the next pass looks again
        }
        bool listed = true;
        if (!ChunkFileLeft(chunkFolder, state->largeFile, external, &listed)) {
            // A folder that cannot be listed may still hold chunks: completing
            // now would record a version that cannot be restored.
            return listed;
        }
        bool looked = false;
        if (EveryScheduledChunkIsRecorded(*state, &looked, false)) {
            // The files left are of chunks stored already whose deletes the
            // disk refused: another pass would send nothing. The next
            // preparation clears them out.
            QvLogPrintf(
                "WARNING: %s, procid=%u, every chunk is stored though chunk files are "
                "left in: %s",
                kFunction, Pid(), chunkFolder.GetCStr());
            return true;
        }
    }
}

// The chunk lines enter the pass's content table and the chunk SHA-1 cache
// only now that they are in the done file.
void RecordStoredChunks(const QvString& text, QvLargeFileCall* call) {
    for (int32_t start = 0; start < text.GetLength();) {
        int32_t end = text.FindChar(start, '\n');
        end = end < 0 ? text.GetLength() : end;
        const QvString line = text.Substring(start, end - start);
        start = end + 1;
        if (line.GetCharAt(qvdone::kChunkTypeOffset) != qvdone::kChunkPiece ||
            line.GetCharAt(qvdone::kInstructionOffset) != qvdone::kPlus ||
            line.GetLength() <= qvdone::kVersion5TooShort) {
            continue;
        }
        UpdateChunkSha1CacheFromDoneLine(&line);
        if (call->doneSha1Hash != nullptr) {
            QvString key = line.Substring(qvdone::kStoredFileIdOffset, qvdone::kFileIdLength);
            key.AppendChar('_');
            key.Append(line.Substring(qvdone::kStoredDateOffset, qvdone::kDateLength).GetCStr());
            key.Append(
                line.Substring(qvdone::kStoredTimeOffset, qvdone::kStoredTimeLength).GetCStr());
            key.AppendChar('_');
            key.Append(line.Substring(qvdone::kCvtOffset, qvdone::kCvtLength).GetCStr());
            AddStoredCopyToContentIndex(
                key.GetCStr(),
                line.Substring(qvdone::kSha1Offset, qvdone::kSha1Length).GetCStr(),
                call->doneSha1Hash);
        }
    }
}

// The chunk sequence a line of the chunk todo list names, as the line is
// read for sending; empty for a line that names none.
QvString SequenceOfTodoLine(const QvString& line) {
    if (line.GetLength() < kTodoShortestLine || line.GetCharAt(0) != '1') {
        return QvString();
    }
    const int32_t tab = line.FindChar(kTodoLengthOffset, '\t');
    const int32_t pathLength = tab < 0 ? 0 : line.GetLength() - tab - 1;
    if (pathLength < 4 + kChunkSequenceLength) {
        return QvString();
    }
    return line.Substring(line.GetLength() - 4 - kChunkSequenceLength, kChunkSequenceLength);
}

// Whether every chunk the chunk todo list names has its line (sent or
// deduplicated) in the chunk done file: only then is the large file
// complete. A chunk taken for sent without its line (its chunk file gone
// unsent) would leave a version that cannot be restored. *looked is false
// when either file could not be read (logged).
bool EveryScheduledChunkIsRecorded(const LargeFileState& state, bool* looked, bool tellUnrecorded) {
    *looked = false;
    QvString todoText, doneText;
    const QvReadOutcome todo = QvReadWholeFile(state.todoPath.GetCStr(), &todoText);
    const QvReadOutcome done = QvReadWholeFile(state.chunkDonePath.GetCStr(), &doneText);
    if (todo == QvReadOutcome::kUnreadable || done == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: %s - procid=%u, could not read the chunk todo list or the chunk done "
            "file to test the chunks of: %s",
            kFunction, Pid(), state.largeFile.GetCStr());
        return false;
    }
    *looked = true;
    if (todo == QvReadOutcome::kMissing) {
        QvLogPrintf("ERROR: %s - procid=%u, the chunk todo list went before completion of: %s",
                    kFunction, Pid(), state.largeFile.GetCStr());
        return false;
    }
    const std::set<std::string> recorded = ChunkSequencesIn(doneText, state);
    for (int32_t start = 0; start < todoText.GetLength();) {
        int32_t end = todoText.FindChar(start, '\n');
        end = end < 0 ? todoText.GetLength() : end;
        const QvString sequence = SequenceOfTodoLine(todoText.Substring(start, end - start));
        start = end + 1;
        if (!sequence.IsEmpty() && recorded.count(sequence.GetCStr()) == 0) {
            if (!tellUnrecorded) {
                return false;
            }
            QvLogPrintf(
                "ERROR: %s - procid=%u, chunk %s has no line in qv_done_for_chunks.dat "
                "though its chunk file is gone, so the file is prepared again: %s",
                kFunction, Pid(), sequence.GetCStr(), state.largeFile.GetCStr());
            return false;
        }
    }
    return true;
}

// The lines of a chunk done file's text that belong to the state's
// version: every line but the chunk lines of other content (logged by
// ChunkSequencesIn), which record chunks of another version and stay out of
// the done file.
QvString LinesOfThisPreparation(const QvString& text, const LargeFileState& state) {
    QvString kept;
    for (int32_t start = 0; start < text.GetLength();) {
        int32_t end = text.FindChar(start, '\n');
        const int32_t next = end < 0 ? text.GetLength() : end + 1;
        end = end < 0 ? text.GetLength() : end;
        const QvString line = text.Substring(start, end - start);
        if (!IsChunkLine(line) || NamesThisPreparation(line, state)) {
            kept.Append(text.Substring(start, next - start).GetCStr());
        }
        start = next;
    }
    return kept;
}

// Completion: the whole-file line, the test of every line, one append.
bool CompleteLargeFile(LargeFileState* state, QvLargeFileCall* call, int64_t startMemory,
                       int64_t peakMemory, bool anyChunkScheduled) {
    bool unreadable = false;
    if (!CheckLargeFileStateConsistency(&state->largeFile, &state->statePath, &unreadable)) {
        QvLogPrintf("ERROR: %s - procid=%u, AAC - large file state consistency check failed",
                    kFunction, Pid());
        KeepOrDeleteState(*state, unreadable);
        return false;
    }
    bool looked = false;
    if (!EveryScheduledChunkIsRecorded(*state, &looked)) {
        if (looked) {
            DeleteState(*state);  // the chunk is sent again only by a new preparation
        }
        return false;
    }
    QvString wholeLine;
    ComposeWholeFileLine(*state, call->hguid, &wholeLine);
    if (wholeLine.IsEmpty() || !AppendLinesToDoneFile(state->chunkDonePath.GetCStr(), &wholeLine)) {
        // The state stays: a later attempt completes the file from its
        // chunk lines. This pass did not record it, and says so.
        FailPassOverUnappendedDoneLines(kChunkLineNotAppended,
                                        "ERROR: %s - procid=%u, could not append final line to "
                                        "qv_done_for_chunk.dat file so bailling out: %s",
                                        kFunction, Pid(), state->chunkDonePath.GetCStr());
        return false;
    }
    WriteSavingsReport(call);
    QvString text;
    if (!QvFile::ReadFileIntoQvString(state->chunkDonePath.GetCStr(), &text)) {
        QvLogPrintf("ERROR: %s - procid=%u, could not read qv_done_for_chunk.dat file so bailling "
                    "out: %s",
                    kFunction, Pid(), state->chunkDonePath.GetCStr());
        DeleteState(*state);
        return false;
    }
    if (!VerifyAllLinesReferToSameFile(&text, &state->largeFile)) {
        QvLogPrintf("ERROR: %s - procid=%u, VerifyAllLinesReferToSameFile failed! so bailing: %s",
                    kFunction, Pid(), state->chunkDonePath.GetCStr());
        DeleteFileAt(state->chunkDonePath);
        DeleteState(*state);
        return false;
    }
    text = LinesOfThisPreparation(text, *state);
    CheckIfThis_qv_done_FileCanHandleTheAppend_PauseAndExitIfItCannot(
        &state->masterDoneFile, text.GetLength(), kFunction);
    if (!AppendLinesToDoneFile(state->masterDoneFile.GetCStr(), &text)) {
        FailPassOverUnappendedDoneLines(
            "a large file's done lines could not be appended (is the data folder's disk full?)",
            "ERROR: %s - procid=%u, could not append all chunk_lines in one operation to "
            "qv_done_for_chunk.dat file so bailling out: %s",
            kFunction, Pid(), state->masterDoneFile.GetCStr());
        DeleteState(*state);
        return false;
    }
    RecordStoredChunks(text, call);
    // The file is recorded: a state left now would be resumed when the file
    // comes again and record it from the old facts.
    DeleteState(*state);
    DeleteLeftover(state->todoPath);
    DeleteLeftover(state->chunkDonePath);
    if (anyChunkScheduled) {
        global_runFilesSent += 1;
        global_runBytesSent += state->size;
    }
    WriteSavingsReport(call);
    QvLogPrintf(
        "%s - procid=%u, numMBytesStartMemSize=%lld, numMBytesPeakMemSize=%lld, "
        "numMBytesEndMemSize=%lld, fully successful transmitting so returning from: %s",
        kFunction, Pid(), static_cast<long long>(startMemory), static_cast<long long>(peakMemory),
        static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()),
        state->largeFile.GetCStr());
    return true;
}

}  // namespace

void ComposeChunkDoneLine(const QvChunkToSend* chunk, const QvString* cvt, QvString* line) {
    QvString chunkFileIdField(qvdone::kChunkFileIdPrefix);
    chunkFileIdField.Append(&chunk->chunkFileId);
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    CreateVer5_plusLineForQvDoneFile(
        &hguid, &chunk->eventTime, &chunk->eventTime, "---", chunk->chunkFileId.GetCStr(),
        chunk->primaryFileId.GetCStr(), &chunk->sha1, "5", &chunk->chunkSequence, cvt,
        qvdone::kNoPodMember, &chunk->creationTime, &chunk->modTime, chunkFileIdField.GetCStr(),
        chunk->length, &chunk->largeFile, line);
}

bool CheckLargeFileStateConsistency(const QvString* largeFile, const QvString* statePath,
                                    bool* unreadable) {
    const char* head = "ERROR: CheckLargeFileStateConsistency - procid=";
    if (unreadable != nullptr) {
        *unreadable = false;
    }
    QvString name;
    switch (QvReadXmlAttribute(statePath->GetCStr(), kStateFileNameAttr, &name)) {
        case QvXmlAttrOutcome::kUnreadable:
            QvLogPrintf("%s%u, largefile=%s, could not read currentlargefile.xml file: %s", head,
                        Pid(), largeFile->GetCStr(), statePath->GetCStr());
            if (unreadable != nullptr) {
                *unreadable = true;
            }
            return false;
        case QvXmlAttrOutcome::kAbsent:
            QvLogPrintf("%s%u, largefile=%s, no currentlargefile.xml file or no qvfname tag in "
                        "it: %s",
                        head, Pid(), largeFile->GetCStr(), statePath->GetCStr());
            return false;
        case QvXmlAttrOutcome::kFound:
            break;
    }
    if (!name.Equals(largeFile)) {
        QvLogPrintf("%s%u, largefile=%s, qvfname tag in currentlargefile.xml file does not match: "
                    "%s, qvfname value in XML is: %s",
                    head, Pid(), largeFile->GetCStr(), statePath->GetCStr(), name.GetCStr());
        return false;
    }
    return true;
}

bool VerifyAllLinesReferToSameFile(const QvString* text, const QvString* largeFile) {
    for (int32_t start = 0;;) {
        const int32_t lf = text->FindChar(start, '\n');
        if (lf < 0) {
            return true;
        }
        QvString line = text->Substring(start, lf - start);
        start = lf + 1;
        if (line.GetLength() < kVerifyShortestLine) {
            QvLogPrintf("ERROR: VerifyAllLinesReferToSameFile, line too short: %d, whole file "
                        "follows: %s",
                        lf, text->GetCStr());
            return false;
        }
        while (line.EndsWith("\r") || line.EndsWith("\n")) {
            line.Set(line.GetCStr(), line.GetLength() - 1);
        }
        if (line.GetCharAt(0) != qvdone::kVersion4 && line.GetCharAt(0) != qvdone::kVersion5) {
            QvLogPrintf("ERROR: VerifyAllLinesReferToSameFile, unknown line version on line %d, "
                        "bad line follows: %s, whole file follows: %s",
                        lf, line.GetCStr(), text->GetCStr());
            return false;
        }
        QvString dedup, chunkFileId, count, name;
        if (!Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(&line, &dedup,
                                                                          &chunkFileId, &count,
                                                                          &name) ||
            !name.Equals(largeFile)) {
            QvLogPrintf("ERROR: VerifyAllLinesReferToSameFile, wrong fName: %d, bad line follows: "
                        "%s, whole file follows: %s",
                        lf, line.GetCStr(), text->GetCStr());
            return false;
        }
    }
}

void ClearLargeFileTransmissionLeftOver() {
    QvString folder, statePath, chunkDonePath;
    GetLocalChunkFolder(&folder);
    GetLocalChunkFolderFile(kStateFileName, &statePath);
    GetLocalChunkFolderFile(kChunkDoneName, &chunkDonePath);
    int64_t size = 0;
    const QvReadOutcome state = QvReadFileSize(statePath.GetCStr(), &size);
    if (state == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: %s - procid=%u, could not look at the state file, so the chunk folder "
            "is left as it is: %s",
            kFunction, Pid(), statePath.GetCStr());
        return;
    }
    if (state == QvReadOutcome::kRead) {
        // A transmission in progress is resumed when its file comes again.
        const Completed completed = TransmissionCompleted(statePath, chunkDonePath);
        if (completed != Completed::kYes) {
            if (completed == Completed::kUnknown) {
                QvLogPrintf(
                    "ERROR: %s - procid=%u, could not tell whether the transmission of "
                    "the state file completed, so the chunk folder is left as it is: %s",
                    kFunction, Pid(), statePath.GetCStr());
            }
            return;
        }
        QvLogPrintf(
            "%s - procid=%u, the transmission of the state file completed already, "
            "clearing it: %s",
            kFunction, Pid(), statePath.GetCStr());
        if (!RemoveStateFile(statePath)) {
            return;
        }
    }
    // Without a state file nothing here is resumed: these are the files of
    // a transmission that is over, which the next preparation would delete.
    QvFileInfoList entries;
    const QvReadOutcome listed = QvListFolder(folder.GetCStr(), &entries);
    if (listed == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: %s - procid=%u, could not list the chunk folder, so it is left as it "
            "is: %s",
            kFunction, Pid(), folder.GetCStr());
        return;
    }
    for (int32_t i = 0; listed == QvReadOutcome::kRead && i < entries.GetCount(); ++i) {
        const QvFileInfo* entry = entries.GetAt(i);
        if (entry->isDirectory) {
            continue;
        }
        QvLogPrintf("%s - procid=%u, deleting a file of a finished transmission: %s", kFunction,
                    Pid(), entry->name->GetCStr());
        DeleteLeftover(*entry->name);
    }
}

bool HandleTransmittingLargeFile(const QvString* path, const char* fileId, QvLargeFileCall* call,
                                 QvChunkUploads* uploads) {
    const int64_t startMemory = QvSystem::GetProcessPagefileMegabytes();
    QvLogPrintf("Entering HandleTransmittingLargeFile - procid=%u, numMBytesStartMemSize=%lld, "
                "with fileName: %s",
                Pid(), static_cast<long long>(startMemory), path->GetCStr());
    RefreshPassLockIfDue(&call->lock, "ERROR: TransmitChunkFile - lost_hour lock XqZfX exiting!!",
                         false);
    LargeFileState state;
    state.largeFile.Set(path);
    GetSimpleNameOfLargeFile(path, &state.simpleName);
    QvString localFolder;
    GetLocalChunkFolder(&localFolder);
    QvBestEffort(QvFile::MakeSureDirectoryExists(localFolder.GetCStr()),
                 "a write into it says when it is missing");
    GetLocalChunkFolderFile(kStateFileName, &state.statePath);
    GetLocalChunkFolderFile(kChunkTodoName, &state.todoPath);
    GetLocalChunkFolderFile(kChunkDoneName, &state.chunkDonePath);

    QvString scratchFolder;
    ChooseScratchFolder(localFolder, &scratchFolder);
    const bool external = !scratchFolder.IsEmpty();
    const StateUse use = StateCanBeResumed(state.statePath, path, scratchFolder, call->doneFile);
    if (use == StateUse::kEndAttempt) {
        return false;
    }
    if (use == StateUse::kResume) {
        QvLogPrintf("Inside HandleTransmittingLargeFile - prodid=%u, decided we did NOT need to "
                    "PrepareQv a large file: %s",
                    Pid(), path->GetCStr());
    } else {
        QvLogPrintf("Inside HandleTransmittingLargeFile - prodid=%u, decided we need to PrepareQv "
                    "a large file %s, file: %s%s%s",
                    Pid(),
                    external ? "using an external scratch drive"
                             : "NOT using an external scratch drive",
                    path->GetCStr(),
                    external ? ", with_external_scratch_folderA=" : ", NOT_using_external_scratch_folderB",
                    scratchFolder.GetCStr());
        if (!RemoveOldStateFile(state.statePath, "file")) {
            return false;
        }
        if (external) {
            QvString scratchState(&scratchFolder);
            scratchState.Append(kStateFileName);
            if (!RemoveOldStateFile(scratchState, "Scratch file")) {
                return false;
            }
        }
        const bool fullCopies = LargeFileNeedsFullCopies(path);
        if (!EnoughDiskSpace(path, localFolder, scratchFolder, fullCopies)) {
            return false;
        }
        if (!PrepareQvCurrentLargeFileDirWithLargeFile(&call->lock, path, fileId, &call->doneFile,
                                                       external ? &scratchFolder : nullptr,
                                                       call->chunkIds, fullCopies)) {
            QvLogPrintf("ERROR: PrepareQvLargeFileDirWithLargeFile failed, procid=%u, ret from: %s",
                        Pid(), path->GetCStr());
            DeleteState(state);
            if (external) {
                QvString scratchState(&scratchFolder);
                scratchState.Append(kStateFileName);
                DeleteFileAt(scratchState);
            }
            return false;
        }
    }

    bool unreadable = false;
    if (!CheckLargeFileStateConsistency(path, &state.statePath, &unreadable)) {
        QvLogPrintf("ERROR: %s - procid=%u, AAA - large file state consistency check failed",
                    kFunction, Pid());
        KeepOrDeleteState(state, unreadable);
        return false;
    }
    if (!ReadState(&state, call->doneFile, &unreadable)) {
        KeepOrDeleteState(state, unreadable);
        return false;
    }
    const int64_t peakMemory = QvSystem::GetProcessPagefileMegabytes();
    // The chunk todo list is looked at once and decided on from that look:
    // a list whose facts could not be had may still name chunks never sent,
    // so the state stays as it is for the next attempt.
    int64_t todoSize = 0;
    const QvReadOutcome todo = QvReadFileSize(state.todoPath.GetCStr(), &todoSize);
    if (todo == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: %s - procid=%u, could not read the size of the chunk todo list, "
                    "keeping the state for the next attempt: %s",
                    kFunction, Pid(), state.todoPath.GetCStr());
        return false;
    }
    if (todo == QvReadOutcome::kRead && todoSize == 0) {
        DeleteFileAt(state.todoPath);
    }
    if (todo == QvReadOutcome::kMissing || todoSize == 0) {
        // Every chunk is stored already: only the whole-file line is new.
        QvString wholeLine;
        ComposeWholeFileLine(state, call->hguid, &wholeLine);
        if (wholeLine.IsEmpty() ||
            !AppendLinesToDoneFile(state.masterDoneFile.GetCStr(), &wholeLine)) {
            FailPassOverUnappendedDoneLines(
                "a large file's done line could not be appended (is the data folder's disk "
                "full?)",
                "ERROR: %s - procid=%u, could not append final line to master qv_done file: %s",
                kFunction, Pid(), state.masterDoneFile.GetCStr());
            return false;
        }
        DeleteState(state);
        return true;
    }
    if (!SendAllChunks(&state, call, uploads, external ? scratchFolder : localFolder, external)) {
        return false;
    }
    return CompleteLargeFile(&state, call, startMemory, peakMemory, true);
}
