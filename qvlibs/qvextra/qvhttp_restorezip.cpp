// QvHttp: the restore downloader's download of one prepared restore archive,
// block by block, verified, resumable.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvfolderwatch.h"
#include "qvhttp.h"
#include "qvprocessid.h"
#include "qvrestorefetchformat.h"
#include "qvhttp_restorezip.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

using namespace qvrestorefetch;

// Stands at the head of each log line that Log and Fail write, so one download's lines can be
// picked out together with the process id.
constexpr char kTag[] = "QvHttp::DownloadNamedZipFileRestore_Via_authToken";
constexpr int64_t kBytesPerMegabyte = 1048576;
// Asked for before the archive's size is known; PrepareTemporaryFile later checks what this
// archive really needs.
constexpr int64_t kLeastFreeMegabytesToStart = 500;
// Demanded on top of the bytes still to come. It also covers the part of a megabyte that is lost
// when sizes are rounded down.
constexpr int64_t kSpareMegabytes = 50;
// Looked at only after an append has failed, to tell a full disk from a file that could not be
// written for some other reason.
constexpr int64_t kLeastFreeMegabytesToAppend = 100;
// With the pause below before each try, a block that cannot be appended is given at least 20 * 300
// ms = 6 seconds before the call ends.
constexpr int kAppendRetries = 20;
constexpr int64_t kAppendRetryMillis = 300;
constexpr int64_t kResumePauseMillis = 500;
// Progress calls that come closer together than this are dropped by TellProgress, and a dropped
// call counts as "go on".
constexpr int64_t kProgressIntervalMillis = 1000;
constexpr int64_t kWorkerPollMillis = 200;
// Counts only workers that died or ran over their time. The first launch and three more are
// allowed; the fourth loss of a worker for the same block ends the download.
constexpr int kMostRefetchesOfABlock = 3;
constexpr int kRandomLimit = 99999;
// Must keep its six-character ".qvtmp" ending, because kAsideInsertFromEnd counts back over
// exactly that.
constexpr char kTemporarySuffix[] = "_downloading.qvtmp";
// Beside the temporary file: the restore whose blocks it holds.
constexpr char kOwnerSuffix[] = "_downloading.qvowner";
// This error and the next are the only ones taken as proof that there is no temporary file. Any
// other error ends the call instead of starting over.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
// "a.zip_downloading.qvtmp" is set aside as "a.zip_downloading.ASIDE.qvtmp".
constexpr char kAsideInsert[] = ".ASIDE";
constexpr int kAsideInsertFromEnd = 6;  // before ".qvtmp"
constexpr char kNoPasswordHex[] = "2a847e1d";

int32_t g_settledFromIn = -1;  // numThreadsToUseIn of the settling call (log only)

bool IsTrueWord(const QvString& text) {
    return text.EqualsNoCase("true");
}

// Rounds down: 1572864 bytes, one and a half megabytes, give 1.
int64_t Megabytes(int64_t bytes) {
    return bytes / kBytesPerMegabyte;
}

// One download call: its arguments, what it learned, and its log lines.
class RestoreZipDownload {
public:
    // Keeps the pointers and copies nothing, so the three strings must outlive this object. They
    // must not be null either, since later steps use them without a test. The clock starts here,
    // so the elapsed time told to the caller includes the checks before the first block.
    RestoreZipDownload(const QvString* apiUrl, const QvString* hexEmail, const QvString* authToken,
                       QvRestoreDownloadProgress progress, void* progressData)
        : apiUrl_(apiUrl),
          hexEmail_(hexEmail),
          authToken_(authToken),
          progress_(progress),
          progressData_(progressData),
          pid_(QvGetCurrentProcessId()),
          startMillis_(GetCurrentGmtMillis()) {}

    // "<tag>_proccessid=<pid><tail>"; failures with "ERROR " in front.
    void Log(const QvString& tail) const {
        QvLogPrintf("%s_proccessid=%u%s", kTag, pid_, tail.GetCStr());
    }
    // Hands the given result back, so that a step can log and end in one statement. Where the
    // download goes on after the error, the callers pass 0 and ignore what comes back.
    int Fail(int result, const QvString& tail) const {
        QvLogPrintf("ERROR %s_proccessid=%u%s", kTag, pid_, tail.GetCStr());
        return result;
    }

    // The steps must run in the order they are declared here, since each reads fields that the
    // earlier ones filled: folder_ and freeMegabytes_ first, then element_, then the ids, URL and
    // size taken from it, then resumeAt_, then the thread count. A step that gives a result other
    // than kQvRestoreZipComplete ends the call.
    int CheckDestination(const QvString* hexDestDir, int32_t numThreadsToUseIn);
    int ChooseArchive(const QvString* restoreListXml, const QvString* wantedName);
    int ReadChosenArchive();
    int PrepareTemporaryFile();
    void DecideOnWorkers(int32_t numThreadsToUseIn, const QvString* executable);
    int Download();
    int Finish(QvString* outFinalPath);

private:
    int FetchBlock(int32_t index, QvString* reply, int64_t* elapsedMillis, bool* timedOut,
                   bool* paused, bool* failed);
    int SetTemporaryAside(const char* why, bool holdsNothing = false);
    bool TemporaryEndsAt(int64_t start);
    // Ends with kQvRestoreZipComplete once the block's worker has answered, and with the call's
    // result when the download must stop.
    int WaitForWorker(int32_t index);
    int AppendBlock(int32_t index, const QvString& reply);
    // False means that the caller's callback asked for a pause; a call that was dropped or has no
    // callback gives true.
    bool TellProgress(int64_t done, int pieceValid, int32_t index, int64_t blockSize, bool always);
    // The floor also covers a clock that was set back, which would give a negative time.
    // TellProgress passes 3, which lies above the 0 and 2 that Download reports in its opening
    // calls.
    int64_t ElapsedMillis(int64_t least) const {
        const int64_t elapsed = GetCurrentGmtMillis() - startMillis_;
        return elapsed < least ? least : elapsed;
    }
    // Called at the start, on each turn of the wait for a worker and after each handled block, so
    // that later blocks get a worker as soon as one can be had. All these calls share
    // nextBlockToHandOut_ through its address.
    void LaunchWorkers() {
        QvHttp_LaunchAsManyPrefetchThreadsAsPossible_Via_authToken(
            &nextBlockToHandOut_, blocks_.data(), &serverUrl_, hexEmail_, &hguid_, &rid_,
            authToken_);
    }

    // These three are borrowed from the caller of the constructor and are not freed here.
    const QvString* apiUrl_;
    const QvString* hexEmail_;
    const QvString* authToken_;
    QvRestoreDownloadProgress progress_;
    void* progressData_;
    unsigned pid_;
    int64_t startMillis_;

    QvString folder_;  // the destination, without a trailing separator
    // Measured once, in CheckDestination, before anything is downloaded.
    int64_t freeMegabytes_ = 0;
    QvString element_;  // the chosen "restore" element
    QvString serverUrl_;
    QvString rid_;
    QvString hguid_;
    QvString archiveName_;
    // Comes from the "zipsize" attribute. The block table, the resume point and the final size
    // check all rest on it.
    int64_t total_ = 0;
    QvString temporaryPath_;
    QvString ownerPath_;
    // Compared as a whole text with the record on disk, so the same restore must give exactly the
    // same characters on each call.
    QvString owner_;  // the owner record of this restore
    // Is 0, the start of a block, or total_ when only the rename is left. Download refuses another
    // value.
    int64_t resumeAt_ = 0;
    // Says whether this call got its worker programs in place. It only helps to settle the global
    // thread count, which the download itself then goes by.
    bool useWorkers_ = false;
    // Holds blockCount_ blocks and some spare entries behind them. It gets its size once, before
    // the first worker is launched, and must not grow afterwards: the launcher is given its
    // address, and the download loop holds references into it.
    std::vector<QvDownloadBlock> blocks_;
    int32_t blockCount_ = 0;
    int32_t nextBlockToHandOut_ = 0;
    // One counter per block, of workers that ended without an answer. Pieces that arrive damaged
    // are not counted here.
    std::vector<int> refetches_;
    // Kilobits per second of the latest request; 1024 stands in until one has been timed.
    int64_t lastRateKbits_ = 1024;
    int64_t lastProgressMillis_ = 0;
    bool progressCalled_ = false;
};

// Decodes and creates the folder, then proves by a written and re-read probe file that it can be
// used, and last asks for its free space. Trouble with the folder gives
// kQvRestoreZipBadDestination, and too little room gives kQvRestoreZipNoSpace.
int RestoreZipDownload::CheckDestination(const QvString* hexDestDir, int32_t numThreadsToUseIn) {
    // Two hex digits make one byte, so anything shorter cannot name a folder.
    if (hexDestDir == nullptr || hexDestDir->GetLength() < 2)
        return Fail(kQvRestoreZipBadDestination, " - bad destDir1");
    if (!QvUtil::HexDecodeToQvString(hexDestDir->GetCStr(), &folder_)) {
        return Fail(kQvRestoreZipBadDestination,
                    QvString(" - bad hex destDir2: %s", hexDestDir->GetCStr()));
    }
    Log(QvString(" - explicit destDir: %s", folder_.GetCStr()));
    // Later paths are put together as folder, backslash, name; a separator left at the end would
    // be doubled.
    folder_.RemoveTrailingSlash();
    if (!QvFile::MakeSureDirectoryExists(folder_.GetCStr())) {
        return Fail(kQvRestoreZipBadDestination,
                    QvString(" - could not create destDir=%s", folder_.GetCStr()));
    }
    // Checked ahead of the probe, so a bad count ends the call before a file is written.
    // DecideOnWorkers relies on this range when it settles the global count.
    if (numThreadsToUseIn < 1 || numThreadsToUseIn > QVHTTP_MAX_NUMBER_QVDOWNLOADPARCEL_THREADS) {
        return Fail(kQvRestoreZipFailed,
                    QvString(" - bad number of threads=%d", numThreadsToUseIn));
    }
    QvString testFile;
    // The process id and two random numbers keep calls that probe the same folder at the same time
    // from using one another's file.
    testFile.Format("%s\\qvtdownload_test_file_%u_%d_%d.txt", folder_.GetCStr(), pid_,
                    QvUtil::RandomIntInRange(0, kRandomLimit),
                    QvUtil::RandomIntInRange(0, kRandomLimit));
    // The probe is this call's own file in the user's folder: it goes
    // whatever the checks find, also when its write was cut short.
    struct RemoveProbe {
        // Points at testFile, which is declared earlier and is therefore destroyed later: the path
        // is still there when the destructor deletes the file.
        QvString* path;
        ~RemoveProbe() { QvBestEffort(QvFile::DeleteFile(path), "clean-up of a probe file"); }
    } removeProbe{&testFile};
    QvString written;
    written.Format("qv_data_%d_end", QvUtil::RandomIntInRange(0, kRandomLimit));
    if (!QvFile::WriteQvStringToFile(testFile.GetCStr(), &written)) {
        return Fail(kQvRestoreZipBadDestination,
                    QvString(" - could not write to destDir=%s", folder_.GetCStr()));
    }
    QvString readBack;
    if (!QvFile::ReadFileIntoQvString(testFile.GetCStr(), &readBack)) {
        return Fail(kQvRestoreZipBadDestination,
                    QvString(" - could not read destDir=%s", folder_.GetCStr()));
    }
    // A write that reports success is not enough; the folder must also give back the same text.
    if (!readBack.Equals(&written)) {
        return Fail(kQvRestoreZipBadDestination,
                    QvString(" - data does not match dir=%s", folder_.GetCStr()));
    }
    freeMegabytes_ = QvFile::GetFreeDiskSpaceInMegaBytes(folder_.GetCStr());
    // Zero or less is read as a failed query, so it is reported as a bad destination and not as a
    // lack of space.
    if (freeMegabytes_ <= 0) {
        return Fail(kQvRestoreZipBadDestination,
                    QvString(" - getFreeMB failed for dir=%s", folder_.GetCStr()));
    }
    if (freeMegabytes_ < kLeastFreeMegabytesToStart) {
        return Fail(kQvRestoreZipNoSpace,
                    QvString(",  - getFreeMB less 500 MB dir=%s", folder_.GetCStr()));
    }
    return kQvRestoreZipComplete;
}

// Finds the wanted restore in the list and keeps its XML in element_. Elements marked "true" for
// mobile or is_save_to_r7, and those without a display name, are passed over. No match gives
// kQvRestoreZipNoSuchRestore.
int RestoreZipDownload::ChooseArchive(const QvString* restoreListXml, const QvString* wantedName) {
    QvStringVector elements;
    // A null list is treated as an empty one and ends in the "no tags" results below.
    const QvString list(restoreListXml != nullptr ? restoreListXml->GetCStr() : "");
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&list, "restore", &elements)) {
        return Fail(kQvRestoreZipNoSuchRestore,
                    QvString(" - no <restore> tags 1 in: %s", list.GetCStr()));
    }
    if (elements.GetCount() == 0) {
        return Fail(kQvRestoreZipNoSuchRestore,
                    QvString(" - no <restore> tags 2 in: %s", list.GetCStr()));
    }
    int downloadable = 0;
    for (int i = 0; i < elements.GetCount(); ++i) {
        const char* element = elements.GetAt(i)->GetCStr();
        QvString value;
        // An attribute that cannot be read counts as not set, so only an explicit "true", in upper
        // or lower case, shuts an element out.
        if ((QvFile::GetUniqueStrAttrFromXmlSnippet(element, "mobile", &value) &&
             IsTrueWord(value)) ||
            (QvFile::GetUniqueStrAttrFromXmlSnippet(element, "is_save_to_r7", &value) &&
             IsTrueWord(value))) {
            continue;
        }
        QvString name;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "display_filename", &name))
            continue;
        // The comparison below uses the name after this replacement, while wantedName is taken as
        // it is. The caller must therefore pass the changed form, or a name with a replaced
        // character finds no match.
        const bool changed = QvUtil::ReplaceUnsafeCharsWithUnderscore(&name);
        Log(QvString(changed ? " - display_filename modified to: %s"
                             : " - display_filename NOT modified: %s",
                     name.GetCStr()));
        // Counted whether or not the name matches, so that the log can tell "nothing to download
        // at all" from "this one is not in the list". Both give the same result code.
        ++downloadable;
        if (wantedName != nullptr && name.Equals(wantedName))
            element_.Set(element);  // a later match wins
    }
    if (downloadable == 0) {
        return Fail(
            kQvRestoreZipNoSuchRestore,
            QvString(" - no valid downloadable restores AT_ALL found in: %s", list.GetCStr()));
    }
    if (element_.IsEmpty()) {
        return Fail(kQvRestoreZipNoSuchRestore,
                    QvString(" - could not find NAMED_RESTORE in this XML: %s", list.GetCStr()));
    }
    return kQvRestoreZipComplete;
}

// Takes from the chosen element all that the download needs: ids, server URL, size, state and
// local file name. Nothing has been requested from the server or written for this archive yet, so
// a failure here leaves an earlier partial download as it was.
int RestoreZipDownload::ReadChosenArchive() {
    const char* element = element_.GetCStr();
    QvString serverHost;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "rid", &rid_))
        return Fail(kQvRestoreZipFailed, QvString(" - no valid rid in: %s", element));
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "hguid", &hguid_))
        return Fail(kQvRestoreZipFailed, QvString(" - no valid hguid in: %s", element));
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "serverhost", &serverHost))
        return Fail(kQvRestoreZipFailed, QvString(" - no valid serverhost in: %s", element));
    if (serverHost.GetLength() < 2)
        return Fail(kQvRestoreZipFailed, QvString(" - no valid serverhost_2 in: %s", element));
    // The server names the host the account's credentials go to: one label,
    // never a "/", "@", ":" or "?" that would send them elsewhere.
    if (!QvIsDnsLabel(serverHost.GetCStr())) {
        return Fail(kQvRestoreZipFailed,
                    QvString(" - serverhost is not a host name label in: %s", element));
    }
    QvComposeRestoreServerUrl(apiUrl_, serverHost.GetCStr(), &serverUrl_);
    Log(QvString(" - URL direct to zip is: %s", serverUrl_.GetCStr()));
    Log(QvString(" - hguid: %s, rid=%s", hguid_.GetCStr(), rid_.GetCStr()));

    QvString value;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "zipsize", &value))
        return Fail(kQvRestoreZipFailed, QvString(" - no valid zipsize in: %s", element));
    // A size of 0 or less is not refused here. It gets a single full-size block, which Download
    // turns down because it reaches past the end of the archive.
    total_ = value.ToInt64(0);
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "state", &value))
        return Fail(kQvRestoreZipFailed, QvString(" - no valid state (Avail) in: %s", element));
    // "downloaded" is accepted too, so an archive that was fetched before can be fetched again.
    // Any other state gives kQvRestoreZipNotReady, which differs from a plain failure.
    if (!value.EqualsNoCase("available") && !value.EqualsNoCase("downloaded"))
        return Fail(kQvRestoreZipNotReady, QvString(" - zip not Available yet: %s", element));

    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "display_filename", &archiveName_)) {
        return Fail(kQvRestoreZipFailed, QvString(" - no valid display_filename in: %s", element));
    }
    // Read afresh from the element and put through one replacement more than in ChooseArchive, so
    // the file name can differ from the name that was matched there.
    bool changed = archiveName_.ReplaceCharsForbiddenInFileNames('_');
    // The call must stand to the left of "||". The other way round, a change made by the first
    // replacement would skip this one.
    changed = QvUtil::ReplaceUnsafeCharsWithUnderscore(&archiveName_) || changed;
    Log(QvString(
        changed ? " - zipSimpleNameStr modified to: %s" : " - zipSimpleNameStr NOT modified: %s",
        archiveName_.GetCStr()));
    // A name of dots alone would name the folder itself or its parent.
    bool onlyDots = true;
    // An empty name is refused as well: the loop does not run and onlyDots stays true. ".." is
    // refused, while "..zip" passes at its "z".
    for (int32_t i = 0; i < archiveName_.GetLength(); ++i)
        onlyDots = onlyDots && archiveName_.GetCharAt(i) == '.';
    if (onlyDots) {
        return Fail(kQvRestoreZipFailed,
                    QvString(" - zipSimpleNameStr names no file: %s", archiveName_.GetCStr()));
    }
    return kQvRestoreZipComplete;
}

// The temporary file holds the first whole blocks of one restore: the
// owner record beside it names that restore (its id, its computer and its
// size), so that another restore of the same name never resumes from it.
int RestoreZipDownload::PrepareTemporaryFile() {
    // For an archive "photos.zip" the two files are "photos.zip_downloading.qvtmp" and
    // "photos.zip_downloading.qvowner".
    temporaryPath_.Format("%s\\%s%s", folder_.GetCStr(), archiveName_.GetCStr(), kTemporarySuffix);
    ownerPath_.Format("%s\\%s%s", folder_.GetCStr(), archiveName_.GetCStr(), kOwnerSuffix);
    QvString rid;
    QvString hguid;
    // Escaped so that a quote or an angle bracket in an id cannot end the attribute early and make
    // two different restores give the same record.
    QvFile::XmlEscape(rid_.GetCStr(), &rid);
    QvFile::XmlEscape(hguid_.GetCStr(), &hguid);
    // A change to this text, even to its spacing, makes partial downloads already on disk look
    // like those of another restore, and they are then set aside instead of resumed.
    owner_.Format("<qvdownload rid=\"%s\" hguid=\"%s\" zipsize=\"%lld\" />\n", rid.GetCStr(),
                  hguid.GetCStr(), static_cast<long long>(total_));

    QvHostFileFacts facts;
    const bool exists = QvFileSystem::Current()->GetFacts(
        QvFile::ToBoundaryForm(temporaryPath_.GetCStr()), &facts);
    // Fetched straight after the query, before another file call can put its own error in its
    // place.
    const uint32_t factsError = QvFileSystem::LastError();
    if (!exists && factsError != kErrorFileNotFound && factsError != kErrorPathNotFound) {
        // Something may be there: a paused download is never taken for none.
        return Fail(kQvRestoreZipFailed, QvString(" - could not read tmpFileName=%s, error=%u",
                                                  temporaryPath_.GetCStr(), factsError));
    }
    if (exists) {
        // A directory of that name counts as 0 bytes, so it is moved out of the way and not
        // appended to.
        const int64_t size = facts.isDirectory ? 0 : facts.sizeInBytes;
        QvString record;
        const QvReadOutcome read = QvReadWholeFile(ownerPath_.GetCStr(), &record);
        // A record that exists but cannot be read may well be this restore's. The call ends here,
        // so that a good partial download is not given up.
        if (read == QvReadOutcome::kUnreadable) {
            return Fail(kQvRestoreZipFailed,
                        QvString(" - could not read the owner of tmpFileName=%s",
                                 temporaryPath_.GetCStr()));
        }
        int result = kQvRestoreZipComplete;
        // A missing record counts as a foreign one: without it nothing tells whose blocks the file
        // holds.
        if (read != QvReadOutcome::kRead || !record.Equals(&owner_)) {
            result = SetTemporaryAside(" prev download is of another restore, starting over");
        } else if (size <= 0) {
            result = SetTemporaryAside(" prev download is zeroSize, starting over", true);
        } else if (size > total_) {
            // More bytes than the archive has cannot be a set of its first blocks, even with the
            // right owner.
            result = SetTemporaryAside(" prev download is larger than needed, starting over");
        } else if (size == total_) {
            // Every block was verified before it was appended: an earlier
            // call ended after the last one (its rename failed, or the
            // final name could not be looked at) and only the rename is due.
            resumeAt_ = total_;
            Log(QvString(" - prev download is complete, only its rename is left, tmpFileName=%s",
                         temporaryPath_.GetCStr()));
        } else {
            // Whole blocks only: a block cut short (a full disk, a power cut
            // during its append) is taken off again.
            const int32_t count = QvRestoreZipBlockCount(total_);
            // The spare entries are needed because QvRestoreZipFillBlocks also clears entries
            // behind the last block.
            std::vector<QvDownloadBlock> blocks(static_cast<size_t>(count) +
                                                kQvRestoreZipBlockTableSpare);
            QvRestoreZipFillBlocks(total_, blocks.data(), count);
            int64_t whole = 0;
            // Leaves in whole the last block start that does not lie beyond the file's end. With
            // blocks of 10 MiB and, from the fifth on, 40 MiB, an archive of 100 MiB has its
            // starts at 0, 10, 20, 30, 40 and 80 MiB. A file of 65 MiB is then cut back to 40, and
            // one of 7 MiB to 0.
            for (int32_t i = 0; i < count && blocks[i].start <= size; ++i)
                whole = blocks[i].start;
            if (whole != size) {
                if (QvFile::CutFileTo(temporaryPath_.GetCStr(), whole)) {
                    Log(QvString(" - prev download ended inside a block, cut back from %lld to "
                                 "%lld bytes, tmpFileName=%s",
                                 static_cast<long long>(size), static_cast<long long>(whole),
                                 temporaryPath_.GetCStr()));
                } else {
                    result = SetTemporaryAside(
                        " prev download ends inside a block and could not be cut back, starting "
                        "over");
                    // The partial file is gone from its place, so the assignment below must give 0
                    // and not the old block start.
                    whole = 0;
                }
            }
            resumeAt_ = whole;
            if (resumeAt_ > 0) {
                Log(QvString(" - resuming prev download of %lld MBytes, of "
                             "totalEventualDownloadSize of %lld MBytes, tmpFileName=%s",
                             static_cast<long long>(Megabytes(resumeAt_)),
                             static_cast<long long>(Megabytes(total_)), temporaryPath_.GetCStr()));
            }
        }
        // Reached with another result only when the old file could not be moved away. Going on
        // would append new blocks behind old data.
        if (result != kQvRestoreZipComplete)
            return result;
    }
    // Only the bytes still missing need room, as the resumed part is already on the disk. With 100
    // MB in total and 40 there, 60 are needed, and 110 must be free.
    const int64_t needed = Megabytes(total_) - Megabytes(resumeAt_);
    if (freeMegabytes_ < needed + kSpareMegabytes)
        return Fail(kQvRestoreZipNoSpace, QvString(" - NO SPACE in dir=%s", folder_.GetCStr()));
    // Written before the first block is appended: if the process ended in between with no record
    // there, the next call would set the blocks aside. When resuming, the record has just been
    // found equal and needs no rewriting.
    if (resumeAt_ == 0) {
        const QvFile::ReplaceResult written =
            QvFile::ReplaceFileThroughTemporary(&ownerPath_, &owner_, 1, 1, 0);
        if (written != QvFile::ReplaceResult::kReplaced) {
            return Fail(kQvRestoreZipFailed, QvString(" - could not write the owner of "
                                                      "tmpFileName=%s",
                                                      temporaryPath_.GetCStr()));
        }
    }
    return kQvRestoreZipComplete;
}

// Moves the temporary file to its set-aside name (replacing an older one);
// the download then starts from 0. Result 10 when it stays in the way. A
// set-aside file that holds nothing is not left in the user's folder.
int RestoreZipDownload::SetTemporaryAside(const char* why, bool holdsNothing) {
    Log(QvString(why));
    QvString aside(&temporaryPath_);
    // Goes in front of ".qvtmp", so the set-aside file keeps the same ending as the temporary one.
    aside.Insert(aside.GetLength() - kAsideInsertFromEnd, kAsideInsert);
    if (!QvFile::AtomicMove(&temporaryPath_, &aside)) {
        return Fail(kQvRestoreZipFailed, QvString(" - could not set aside tmpFileName=%s",
                                                  temporaryPath_.GetCStr()));
    }
    // The file is already out of the way at this point, so a failed deletion is only logged and
    // the download starts from 0 all the same.
    if (holdsNothing && !QvFile::DeleteFile(&aside))
        Log(QvString(" - could not delete the empty %s", aside.GetCStr()));
    // Set only after the move has worked; a caller that gets a failure finds the resume point
    // unchanged.
    resumeAt_ = 0;
    return kQvRestoreZipComplete;
}

// Whether the temporary file ends where the block starting at start
// begins, after taking off what a failed append left of that block. False
// when its size could not be had: what a failed append left may be there,
// and nothing is appended behind it.
bool RestoreZipDownload::TemporaryEndsAt(int64_t start) {
    int64_t size = 0;
    const QvReadOutcome facts = QvReadFileSize(temporaryPath_.GetCStr(), &size);
    // Only a size that could not be read ends here; a missing file goes on to the comparison.
    if (facts == QvReadOutcome::kUnreadable)
        return false;
    if (size == start)
        return true;
    // A file shorter than start lacks earlier bytes. Cutting cannot mend that, so the answer is
    // false, while a longer one is cut back to start.
    return size > start && QvFile::CutFileTo(temporaryPath_.GetCStr(), start);
}

// Decides between worker programs and one request at a time. Workers need at least two threads, an
// existing executable and a copy of it at each composed path. What goes wrong here does not fail
// the download: useWorkers_ just ends up false.
void RestoreZipDownload::DecideOnWorkers(int32_t numThreadsToUseIn, const QvString* executable) {
    useWorkers_ = false;
    if (numThreadsToUseIn >= 2 && executable != nullptr) {
        if (executable->GetLength() <= 2) {
            Log(
                QvString(" - numThreadsToUseIn=%d, but myExecutableThreadNameOptional not long "
                         "enough=%s",
                         numThreadsToUseIn, executable->GetCStr()));
        } else if (!QvFile::FileExists(executable)) {
            Log(
                QvString(" - numThreadsToUseIn=%d, but myExecutableThreadNameOptional does not "
                         "exist=%s",
                         numThreadsToUseIn, executable->GetCStr()));
        } else {
            QvString folder;
            QvFile::GetQvDataDir(&folder);
            folder.Append(kProgramFolder);
            QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                         "a write into it says when it is missing");
            // No more copies than threads are made, and no more than kProgramCopies however many
            // threads are asked for.
            const int copies =
                numThreadsToUseIn < kProgramCopies ? numThreadsToUseIn : kProgramCopies;
            useWorkers_ = true;
            for (int i = 0; i < copies; ++i) {
                QvString copy;
                QvHttp_ComposeDownloadWorkerProgramPath(i, &copy);
                const bool copied = QvFile::CopyFileViaRam(executable, &copy);
                Log(QvString(copied ? " success in copy thread_file to dst dir: %s"
                                    : " could not copy thread_file to dst dir: %s",
                             copy.GetCStr()));
                // Whether the copy is there decides, not whether this copying worked, so one left
                // in place by an earlier call will do. A single missing copy turns the workers
                // off.
                useWorkers_ = useWorkers_ && QvFile::FileExists(&copy);
            }
            // The library is looked for beside the executable, in the same folder. If it is
            // missing or cannot be copied, that is only logged and useWorkers_ stays as it is.
            QvString library = executable->Substring(0, executable->FindLastSlash() + 1);
            library.Append("msvcr100.dll");
            if (!QvFile::FileExists(&library)) {
                QvLogPrintf("WARNING: could not find msvcr100.dll to copy: %s", library.GetCStr());
            } else {
                QvString copy(&folder);
                copy.Append("\\msvcr100.dll");
                if (!QvFile::CopyFileViaRam(&library, &copy))
                    Log(QvString(" - could not copy thread_dll to dst dir: %s", copy.GetCStr()));
            }
        }
    }
    if (useWorkers_)
        Log(QvString(" - weAreUsingThreads numThreads=%d", numThreadsToUseIn));
    else
        Log(QvString(" - weAre_NOT_UsingThreads"));

    // The count is shared by the whole process and settled by the first call that finds it below
    // 1; later calls keep it, whatever numThreadsToUseIn they bring. Download and FetchBlock
    // choose their path by this number and not by useWorkers_.
    if (global_qvhttp_numThreadsWeAreUsingToSend < 1) {
        global_qvhttp_numThreadsWeAreUsingToSend = useWorkers_ ? numThreadsToUseIn : 1;
        g_settledFromIn = numThreadsToUseIn;
    }
    // CheckDestination has already limited numThreadsToUseIn, so only a count that was set before
    // this call can be too large here.
    if (global_qvhttp_numThreadsWeAreUsingToSend > QVHTTP_MAX_NUMBER_QVDOWNLOADPARCEL_THREADS) {
        Log(QvString(
            " global_qvhttp_numThreadsWeAreUsingToSend=%d larger than "
            "QVHTTP_MAX_NUMBER_QVDOWNLOADPARCEL_THREADS=%d so changing to "
            "exactly=max=%d",
            global_qvhttp_numThreadsWeAreUsingToSend, QVHTTP_MAX_NUMBER_QVDOWNLOADPARCEL_THREADS,
            QVHTTP_MAX_NUMBER_QVDOWNLOADPARCEL_THREADS));
        global_qvhttp_numThreadsWeAreUsingToSend = QVHTTP_MAX_NUMBER_QVDOWNLOADPARCEL_THREADS;
    }
}

bool RestoreZipDownload::TellProgress(int64_t done, int pieceValid, int32_t index,
                                      int64_t blockSize, bool always) {
    const int64_t now = GetCurrentGmtMillis();
    // With the last call at 5000 ms, one at 6000 is dropped and one at 6001 goes through. The test
    // on the second line lets a call through after the clock was set back; otherwise the callback
    // would stay silent until the old time was reached again.
    if (!always && progressCalled_ && now - lastProgressMillis_ <= kProgressIntervalMillis &&
        now >= lastProgressMillis_) {
        return true;
    }
    progressCalled_ = true;
    lastProgressMillis_ = now;
    if (progress_ == nullptr)
        return true;
    // An estimate: the rate of the latest block times the number of threads, so 2000 Kbits/sec
    // with 4 threads are told as 8000.
    const int64_t speed = lastRateKbits_ * global_qvhttp_numThreadsWeAreUsingToSend;
    return progress_(ElapsedMillis(3), done, total_, pieceValid, index, blockSize, speed,
                     archiveName_.GetCStr(), progressData_);
}

// Polls the block's worker until it has answered, replaces it when it died or ran over its time,
// and meanwhile keeps workers going for later blocks. The answer itself is left for FetchBlock to
// read.
int RestoreZipDownload::WaitForWorker(int32_t index) {
    QvDownloadBlock* block = &blocks_[index];
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    folder.Append(kPrefetchFolder);
    QvFolderWatch answers(folder.GetCStr());
    for (;;) {
        // Tested on each turn, because a relaunch below starts from a null worker and may leave
        // the block without one.
        if (block->worker == nullptr)
            return Fail(kQvRestoreZipFailed, QvString("thePendingDownloadParcel is NULL, bailing"));
        const QvPrefetchThreadState state =
            QvHttp_CheckPrefetchThread(block->worker, GetCurrentGmtMillis());
        if (state == QvPrefetchThreadState::kAnswered)
            return kQvRestoreZipComplete;
        if (state != QvPrefetchThreadState::kRunning) {
            // A worker that died, or hangs past its time, would leave this
            // wait without end: end it and fetch the block again.
            QvDownloadParcel* record = block->worker;
            // Logged before the record is abandoned, as the message takes the block's details from
            // it.
            Fail(0, QvString(" - the worker of block %d (downloadParcelArrayIndex=%d, "
                             "startByteIndex=%s) %s, fetching the block again",
                             index, record->downloadParcelArrayIndex,
                             record->start_byte_indexStr.GetCStr(),
                             state == QvPrefetchThreadState::kOverdue
                                 ? "gave no answer within its time"
                                 : "ended without an answer"));
            QvHttp_AbandonPrefetchThread(record);
            block->worker = nullptr;
            // The counter goes up before the test: three losses lead to a relaunch, and the fourth
            // makes it 4 > 3 and ends the download.
            if (++refetches_[index] > kMostRefetchesOfABlock) {
                return Fail(kQvRestoreZipRequestFailed,
                            QvString(" - block %d was fetched %d times without an answer, "
                                     "bailing",
                                     index, refetches_[index]));
            }
            QvHttp_LaunchPrefetchThreadForBlock(block, &serverUrl_, hexEmail_, &hguid_, &rid_,
                                                authToken_);
            continue;
        }
        LaunchWorkers();
        // All blocks before this one are already appended, so its start is the number of bytes
        // stored so far. The 0 says that this piece has not been verified yet.
        if (!TellProgress(block->start, 0, index, block->size, false)) {
            return Fail(
                kQvRestoreZipPaused,
                QvString("caller_paused_download on indexCurrentBlockToAppendToResult=%d", index));
        }
        // The time limit brings the loop round even when nothing changes in the folder, so a
        // worker that ended without writing is noticed and the callback gets its turn.
        answers.WaitForChange(kWorkerPollMillis);
    }
}

// Fetches block index into *reply. Returns 1 when *reply holds an answer to
// check, or the call's result when it must end; *timedOut, *paused and
// *failed tell a request that did not come back.
int RestoreZipDownload::FetchBlock(int32_t index, QvString* reply, int64_t* elapsedMillis,
                                   bool* timedOut, bool* paused, bool* failed) {
    // With more than one thread the block was requested earlier by a worker, and this call
    // collects its answer. With one thread the request is made here and blocks until it is over.
    QvDownloadBlock* block = &blocks_[index];
    *timedOut = false;
    *paused = false;
    *failed = false;
    reply->Clear();
    if (global_qvhttp_numThreadsWeAreUsingToSend > 1) {
        if (block->worker == nullptr)
            return Fail(kQvRestoreZipFailed, QvString("thePendingDownloadParcel is NULL, bailing"));
        const int waited = WaitForWorker(index);
        if (waited != kQvRestoreZipComplete)
            return waited;
        // The reply and the start time must be taken from the record first. After that its files
        // are removed, the record is cleared for another block, and the block lets go of it. The
        // time runs from the worker's start, so it includes any wait of a finished answer for its
        // turn.
        QvDownloadParcel* record = block->worker;
        *failed = !QvHttp_QvBlockPrefetchCompleted_ReadInResults(record, reply);
        *elapsedMillis = GetCurrentGmtMillis() - record->gmtStartedMillis;
        QvHttp_QvRemoveAllThreadRelatedFilesFromQvdata(record);
        QvHttp_ClearDownloadParcel(record);
        block->worker = nullptr;
    } else {
        // In this path the progress callback goes into the request itself, so a pause can be
        // noticed in the middle of a block and comes back through *paused.
        const int64_t requestStart = GetCurrentGmtMillis();
        QvString start;
        start.SetInt64(block->start);
        QvString size;
        size.SetInt64(block->size);
        *failed = !QvHttp::DoHttpPostRestoreZipDownload(
            serverUrl_.GetCStr(), hexEmail_->GetCStr(), kNoPasswordHex, authToken_->GetCStr(),
            kDefaultTimeoutMillis, rid_.GetCStr(), start.GetCStr(), size.GetCStr(),
            hguid_.GetCStr(), timedOut, paused, progress_, progressData_, reply);
        *elapsedMillis = GetCurrentGmtMillis() - requestStart;
    }
    // Download divides by this time, and a quick answer could otherwise give 0.
    if (*elapsedMillis < 1)
        *elapsedMillis = 1;
    return kQvRestoreZipComplete;
}

// Expects a reply that was classified as good. Whatever happens in here, a later append must find
// the file ending at a block boundary, so each failed append is followed by a cut before the next
// one.
int RestoreZipDownload::AppendBlock(int32_t index, const QvString& reply) {
    const QvDownloadBlock& block = blocks_[index];
    // The archive's bytes start behind the reply's header. The number written comes from the block
    // and not from the reply's length, which also counts the overhead.
    const char* bytes = reply.GetCStr() + kHeaderLength;
    const int32_t size = static_cast<int32_t>(block.size);
    QvString error;
    if (!QvFile::AppendBufToFileWithErrName(temporaryPath_.GetCStr(), bytes, size, &error)) {
        Fail(0, QvString("could not append data Failed_to_Append to download file_A, "
                         "indexCurrentBlockToAppendToResult=%d, AppendErr=%s",
                         index, error.GetCStr()));
        // The temporary file holds whole blocks only: the next append, in
        // this call or a later one, goes right behind the last of them.
        if (!TemporaryEndsAt(block.start)) {
            return Fail(kQvRestoreZipFailed,
                        QvString(" - could not read or cut tmpFileName=%s back to %lld bytes",
                                 temporaryPath_.GetCStr(), static_cast<long long>(block.start)));
        }
        // Asked after the cut, so the room taken by a half-written block is free again. Ending
        // here leaves only whole blocks, which a later call can resume from.
        if (QvFile::GetFreeDiskSpaceInMegaBytes(folder_.GetCStr()) < kLeastFreeMegabytesToAppend)
            return Fail(kQvRestoreZipNoSpace, QvString(" - NO SPACE in dir=%s", folder_.GetCStr()));
        bool appended = false;
        for (int attempt = 1; attempt <= kAppendRetries && !appended; ++attempt) {
            QvSleep(kAppendRetryMillis);
            // Repeated before each try, because the one before may have written part of the block.
            // What the last failed try leaves behind is cut off by PrepareTemporaryFile in the
            // next call.
            if (!TemporaryEndsAt(block.start)) {
                return Fail(kQvRestoreZipFailed,
                            QvString(" - could not read or cut tmpFileName=%s back to %lld bytes",
                                     temporaryPath_.GetCStr(),
                                     static_cast<long long>(block.start)));
            }
            appended =
                QvFile::AppendBufToFileWithErrName(temporaryPath_.GetCStr(), bytes, size, &error);
            if (appended) {
                Log(
                    QvString(" Temporarily Failed_to_Append due to another process then "
                             "succeeded on iteration: %d",
                             attempt));
            }
        }
        if (!appended) {
            return Fail(kQvRestoreZipFailed,
                        QvString(" Temporarily Failed_to_Append due to another process then "
                                 "DID_NOT_succeeded even after 10 iterations"));
        }
    }
    // Blocks 0, 1 and 2 are logged, then 10, 20, 30 and so on.
    if (index <= 2 || index % 10 == 0) {
        Log(
            QvString(" - tmp_file_size=%lld MBytes, free_disk_space_left=%lld MBytes in "
                     "dest_dir=%s",
                     static_cast<long long>(Megabytes(QvFile::GetFileSizeInBytes(&temporaryPath_))),
                     static_cast<long long>(QvFile::GetFreeDiskSpaceInMegaBytes(folder_.GetCStr())),
                     folder_.GetCStr()));
    }
    return kQvRestoreZipComplete;
}

// Builds the block table, finds the block to go on with, and then fetches, verifies and appends
// one block after the other. Workers may fetch several at once, but appending stays strictly in
// order, which is what makes the temporary file resumable.
int RestoreZipDownload::Download() {
    if (progress_ != nullptr) {
        // What the callback returns from these opening calls is not looked at; a pause can take
        // effect only once the loop is running.
        progress_(0, 0, total_, 1, 0, kQvRestoreZipSmallBlock, 1024, archiveName_.GetCStr(),
                  progressData_);
        if (resumeAt_ > 0) {
            QvSleep(kResumePauseMillis);
            progress_(2, resumeAt_, total_, 1, 1, kQvRestoreZipSmallBlock, 1024,
                      archiveName_.GetCStr(), progressData_);
        }
    }
    blockCount_ = QvRestoreZipBlockCount(total_);
    blocks_.assign(static_cast<size_t>(blockCount_) + kQvRestoreZipBlockTableSpare,
                   QvDownloadBlock());
    QvRestoreZipFillBlocks(total_, blocks_.data(), blockCount_);
    refetches_.assign(static_cast<size_t>(blockCount_), 0);

    // With everything already stored, first lies behind the last block, the loop does not run and
    // Finish does the rename. The test on total_ keeps a size of 0, which also equals a resume
    // point of 0, from passing as complete.
    int32_t first = total_ > 0 && resumeAt_ == total_ ? blockCount_ : -1;
    for (int32_t i = 0; i < blockCount_ && first < 0; ++i) {
        if (blocks_[i].start == resumeAt_)
            first = i;
    }
    if (first < 0) {
        return Fail(kQvRestoreZipFailed,
                    QvString("does not have a number of bytes that aligns properly on a thread "
                             "boundary!, nextByteToStartDownloadingIndex=%lld, bailing out!",
                             static_cast<long long>(resumeAt_)));
    }
    // Starts the hand-out at the resume point, so that workers do not fetch blocks the file
    // already holds.
    nextBlockToHandOut_ = first;
    if (global_qvhttp_numThreadsWeAreUsingToSend > 1)
        LaunchWorkers();

    // The index moves on only after a block has been stored. Each other turn of the loop that does
    // not end the call fetches the same block again.
    for (int32_t i = first; i < blockCount_;) {
        const QvDownloadBlock& block = blocks_[i];
        // QvRestoreZipFillBlocks trims the last block of a real archive to fit, so it is a size of
        // 0 or less that ends here.
        if (block.start + block.size > total_)
            return Fail(kQvRestoreZipFailed,
                        QvString("we were_about_to request overflow bytes, bailing"));
        QvString reply;
        int64_t elapsed = 1;
        bool timedOut = false;
        bool paused = false;
        bool failed = false;
        const int fetched = FetchBlock(i, &reply, &elapsed, &timedOut, &paused, &failed);
        if (fetched != kQvRestoreZipComplete)
            return fetched;
        // Bytes times 8 bits times 1000 ms, divided by the time and then by 1000, gives Kbits/sec:
        // 10485760 bytes in 2000 ms make 41943. A very slow block is raised to 1, so the speed
        // told to the caller does not become 0.
        int64_t rate = block.size * 8000 / elapsed / 1000;
        lastRateKbits_ = rate < 1 ? 1 : rate;

        bool stored = false;
        bool tryAgain = false;
        // A failure that a worker reports ends the call. Only workers that gave no answer at all
        // are replaced, in WaitForWorker.
        if (failed && global_qvhttp_numThreadsWeAreUsingToSend > 1) {
            return Fail(kQvRestoreZipRequestFailed,
                        QvString(" request on requestCount=%d failed in its worker", i));
        } else if (failed && paused) {
            // Tested before the timeout, so that a pause during a request is reported as a pause
            // and not tried again.
            return Fail(kQvRestoreZipPaused,
                        QvString(" interrupted by user clicking Pause on requestCount=%d", i));
        } else if (failed && !timedOut) {
            return Fail(kQvRestoreZipRequestFailed, QvString(" request on requestCount=%d", i));
        } else if (failed) {
            Fail(0, QvString(" request on indexCurrentBlockToAppendToResult=%d, which has "
                             "startByteOffsetOf=%lld because_of_TIMEOUT",
                             i, static_cast<long long>(block.start)));
            // A timeout is the one failed request that is repeated, for the same block and with
            // nothing appended.
            tryAgain = true;
        } else {
            QvString code;
            // Only kGood reaches the file. An empty, misshapen or damaged piece is fetched again,
            // whereas a well-formed error from the server ends the call.
            switch (QvClassifyRestorePiece(&reply, block.size, &code)) {
                case QvRestorePieceKind::kEmpty:
                    Fail(0, QvString(" incorrect_zero_bytes_returned on requestCount=%d", i));
                    tryAgain = true;
                    break;
                case QvRestorePieceKind::kErrorReply:
                    Fail(0, QvString("well_formed_err_%s on requestCount=%d, "
                                     "directRestoreServerUrl=%s, rid=%s",
                                     code.GetCStr(), i, serverUrl_.GetCStr(), rid_.GetCStr()));
                    // A wrong password gets a result of its own, so the caller can tell refused
                    // credentials from other server errors.
                    return code.Equals(kWrongPasswordCode) ? kQvRestoreZipRefused
                                                           : kQvRestoreZipFailed;
                case QvRestorePieceKind::kWrongLength:
                    // A reply is longer than its block by kReplyOverhead, so the expected length
                    // includes it.
                    Fail(0, QvString("incorrect_numbytes_returned_expected_%lld_but_got_%d",
                                     static_cast<long long>(block.size + kReplyOverhead),
                                     reply.GetLength()));
                    tryAgain = true;
                    break;
                case QvRestorePieceKind::kNoMarker:
                    Fail(0, QvString("could_not_find_start_sha1_marker on "
                                     "indexCurrentBlockToAppendToResult=%d",
                                     i));
                    tryAgain = true;
                    break;
                case QvRestorePieceKind::kSha1Mismatch:
                    Fail(0,
                         QvString("sha1_did_not_match on indexCurrentBlockToAppendToResult=%d", i));
                    tryAgain = true;
                    break;
                case QvRestorePieceKind::kGood: {
                    // Chooses the unit for the log line: a last block of 1536000 bytes is no whole
                    // number of megabytes and is shown as 1500 KByte.
                    const bool wholeMegabytes = block.size % kBytesPerMegabyte == 0;
                    Log(QvString(
                        " - indexCurrentBlockToAppendToResult_B=%d got valid_B %lld%s%lld "
                        "milliseconds, which is: %lld Kbits/sec",
                        i,
                        static_cast<long long>(wholeMegabytes ? Megabytes(block.size)
                                                              : block.size / 1024),
                        wholeMegabytes ? " MByte piece in " : " KByte piece in ",
                        static_cast<long long>(elapsed), static_cast<long long>(lastRateKbits_)));
                    const int appended = AppendBlock(i, reply);
                    if (appended != kQvRestoreZipComplete)
                        return appended;
                    stored = true;
                    break;
                }
            }
        }
        if (global_qvhttp_numThreadsWeAreUsingToSend > 1) {
            // The record this block freed takes it again before any later
            // block can have it.
            if (tryAgain) {
                QvHttp_LaunchPrefetchThreadForBlock(&blocks_[i], &serverUrl_, hexEmail_, &hguid_,
                                                    &rid_, authToken_);
            }
            LaunchWorkers();
        }
        // A pause loses no finished work: at this point the block has either been appended whole
        // or not at all, and the next call resumes behind the last one stored.
        if (!TellProgress(block.start, stored ? 1 : 0, i, block.size, false)) {
            return Fail(
                kQvRestoreZipPaused,
                QvString("caller_paused_download on indexCurrentBlockToAppendToResult=%d", i));
        }
        if (stored)
            ++i;
    }
    return kQvRestoreZipComplete;
}

// Checks the size of the temporary file, finds a free name, and renames. It is also reached
// without any download, when an earlier call stored all blocks but did not get to rename the file.
int RestoreZipDownload::Finish(QvString* outFinalPath) {
    // Only an archive seen to be whole takes its final name: one that is
    // short, too long or could not be looked at stays the temporary file,
    // which the next call resumes or sets aside.
    int64_t size = 0;
    if (QvReadFileSize(temporaryPath_.GetCStr(), &size) != QvReadOutcome::kRead) {
        return Fail(kQvRestoreZipFailed, QvString(" - could not read the size of tmpFileName=%s",
                                                  temporaryPath_.GetCStr()));
    }
    if (size < total_) {
        return Fail(kQvRestoreZipFailed, QvString("some_bug_K occurred, file was not completely "
                                                  "downloaded, %s",
                                                  temporaryPath_.GetCStr()));
    }
    if (size > total_) {
        return Fail(kQvRestoreZipFailed, QvString("some_bug_G occurred, downloaded file is "
                                                  "somehow too large now %s",
                                                  temporaryPath_.GetCStr()));
    }
    QvString finalPath;
    if (!QvChooseRestoreArchivePath(&folder_, &archiveName_, &finalPath)) {
        return Fail(kQvRestoreZipFailed,
                    QvString(" - could not look whether %s is taken", finalPath.GetCStr()));
    }
    // Renamed before the owner record is deleted. In the other order, a failed rename would leave
    // a complete file without an owner, and the next call would set it aside.
    if (!QvFile::AtomicMove(&temporaryPath_, &finalPath))
        return Fail(kQvRestoreZipFailed,
                    QvString(" - could not rename final file %s", finalPath.GetCStr()));
    // Without its temporary file the owner record names nothing; one left
    // behind is written over by the next download of that name.
    if (!QvFile::DeleteFile(&ownerPath_))
        Log(QvString(" - could not delete %s", ownerPath_.GetCStr()));
    if (progress_ != nullptr) {
        // There is at least one block for each size, so this index is valid even when the loop in
        // Download had nothing to do.
        const QvDownloadBlock& last = blocks_[blockCount_ - 1];
        progress_(ElapsedMillis(1), total_, total_, 1, blockCount_, last.size,
                  lastRateKbits_ * global_qvhttp_numThreadsWeAreUsingToSend, archiveName_.GetCStr(),
                  progressData_);
    }
    // Set last, so the caller gets a path only for an archive that stands under its final name.
    outFinalPath->Set(&finalPath);
    return kQvRestoreZipComplete;
}

}  // namespace

// Must agree with QvRestoreZipFillBlocks on how an archive is divided. Sizes of 0 or less also get
// one block, so the table has a last entry in each case.
int32_t QvRestoreZipBlockCount(int64_t total) {
    if (total <= kQvRestoreZipSmallBlock)
        return 1;
    if (total <= kQvRestoreZipLargeBlock) {
        // Small blocks, rounded up: 25 MiB in blocks of 10 MiB give 3.
        return static_cast<int32_t>(total / kQvRestoreZipSmallBlock +
                                    (total % kQvRestoreZipSmallBlock != 0 ? 1 : 0));
    }
    // The first large block is split into four small ones, hence the 3 extra. With 10 and 40 MiB,
    // an archive of 100 MiB has 2 + 3 + 1 = 6 blocks, and one of 80 MiB has 2 + 3 = 5.
    return static_cast<int32_t>(total / kQvRestoreZipLargeBlock + 3 +
                                (total % kQvRestoreZipLargeBlock != 0 ? 1 : 0));
}

// Needs count to be at least 1 and the array to have kQvRestoreZipBlockTableSpare entries beyond
// count, as both callers in this file allocate it. The layout depends on the total alone, so a
// later call finds the same boundaries to resume from.
void QvRestoreZipFillBlocks(int64_t total, QvDownloadBlock* blocks, int32_t count) {
    // Also clears entries behind the last block, so that no old start, size or worker stays there.
    for (int32_t i = 0; i < count + kQvRestoreZipBlockTableSpare - 2; ++i)
        blocks[i] = QvDownloadBlock();
    for (int32_t i = 0; i < count; ++i) {
        if (total <= kQvRestoreZipLargeBlock || i < 4) {
            blocks[i].start = i * kQvRestoreZipSmallBlock;
            blocks[i].size = kQvRestoreZipSmallBlock;
        } else {
            // Block 4 starts at one large block, right where the four small ones end. This joins
            // without a gap or an overlap only while a large block is four times a small one.
            blocks[i].start = (i - 3) * kQvRestoreZipLargeBlock;
            blocks[i].size = kQvRestoreZipLargeBlock;
        }
    }
    // The last block ends with the archive (an archive of 0 bytes or less
    // keeps its one block of 10 MiB, which the download refuses).
    QvDownloadBlock& last = blocks[count - 1];
    // In the example of 100 MiB, block 5 starts at 80 MiB and is cut from 40 to 20 MiB.
    if (total > 0 && last.start + last.size > total)
        last.size = total - last.start;
}

// Accepts 1 to 63 ASCII letters, digits and hyphens, with no hyphen at either end: "eu-4" passes,
// while "eu.4", "-eu" and an empty text do not.
bool QvIsDnsLabel(const char* text) {
    if (text == nullptr)
        return false;
    const size_t length = std::strlen(text);
    // The length is tested first; for an empty text the look at the last character would read in
    // front of it.
    if (length < 1 || length > 63 || text[0] == '-' || text[length - 1] == '-')
        return false;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-')) {
            return false;
        }
    }
    return true;
}

// Copies the API's URL and puts serverHost in place of part of its host name; the rest of the URL
// stays. When no rule fits, the URL is left as it was given. The caller must have checked
// serverHost, as it goes in unchanged.
void QvComposeRestoreServerUrl(const QvString* apiUrl, const char* serverHost, QvString* url) {
    url->Set(apiUrl);
    struct Rule {
        const char* prefix;
        int32_t dotAt;  // -1: no test
        // The range that serverHost replaces, counted from the start of the URL; the dot behind it
        // is kept.
        int32_t from;
        int32_t count;
    };
    static const Rule kRules[] = {
        {"https://ca", 13, 8, 5},
        {"http://ul.", 12, 7, 5},
        {"https://www.", -1, 8, 3},
        {"http://www.", -1, 7, 3},
    };
    // The first rule that fits wins. The first two also want a dot right behind their five
    // characters, so that a longer name is not replaced in part.
    for (const Rule& rule : kRules) {
        if (url->StartsWith(rule.prefix) && (rule.dotAt < 0 || url->GetCharAt(rule.dotAt) == '.')) {
            url->ReplaceRange(rule.from, rule.count, serverHost);
            return;
        }
    }
}

// Tries the plain name, then "(1)", "(2)" and so on, until one is free. False means that a look
// failed; *path then holds the name that could not be checked, which the caller logs.
bool QvChooseRestoreArchivePath(const QvString* folder, const QvString* name, QvString* path) {
    // The move into the chosen name replaces what is there: only a name
    // seen to be free is chosen.
    QvFileInfo facts;
    path->Format("%s\\%s", folder->GetCStr(), name->GetCStr());
    QvReadOutcome look = QvReadFacts(path->GetCStr(), &facts);
    // Only a name reported as missing is free. An unreadable one may be taken, and moving onto it
    // would replace a file.
    if (look != QvReadOutcome::kRead)
        return look == QvReadOutcome::kMissing;
    // The number goes in front of the last dot: "photos.zip" becomes "photos(1).zip". A dot in
    // first place does not count as an extension, so ".zip" becomes ".zip(1)".
    const int32_t dot = name->FindCharReverse(name->GetLength() - 1, '.');
    const bool hasExtension = dot >= 1;
    for (int64_t k = 1;; ++k) {
        QvString numbered(name);
        const QvString mark("(%lld)", static_cast<long long>(k));
        numbered.Insert(hasExtension ? dot : numbered.GetLength(), &mark);
        path->Format("%s\\%s", folder->GetCStr(), numbered.GetCStr());
        look = QvReadFacts(path->GetCStr(), &facts);
        if (look != QvReadOutcome::kRead)
            return look == QvReadOutcome::kMissing;
    }
}

// Puts the count below 1, so that the next download settles it anew from its own arguments.
void QvForgetRestoreZipWorkerCountForTesting() {
    global_qvhttp_numThreadsWeAreUsingToSend = -1;
    g_settledFromIn = -1;
}

// Runs the steps in their fixed order and stops at the first that does not give
// kQvRestoreZipComplete. On success *outFinalPath names the finished archive; on a failure it
// stays empty.
int QvHttp::DownloadNamedZipFileRestore_Via_authToken(
    const QvString* apiUrl, const QvString* hexEmail, const QvString* authToken,
    const QvString* nameOfZipRestoreToDownload, const QvString* hexDestDir,
    int32_t numThreadsToUseIn, const QvString* myExecutableThreadNameOptional,
    QvRestoreDownloadProgress progress, void* progressData, QvString* outFinalPath,
    const QvString* restoreListXml, void*, void*) {
    // Takes the place of null arguments. It is declared before the download object, which keeps
    // only a pointer to it, and so outlives it.
    const QvString noText;
    RestoreZipDownload download(apiUrl != nullptr ? apiUrl : &noText,
                                hexEmail != nullptr ? hexEmail : &noText,
                                authToken != nullptr ? authToken : &noText, progress, progressData);
    // Only chooses what is logged. A short or null name is not refused here, but has to find its
    // match in ChooseArchive like any other.
    const bool nameTooShort =
        nameOfZipRestoreToDownload == nullptr || nameOfZipRestoreToDownload->GetLength() < 3;
    download.Log(QvString(
        " - Entering, numThreadsToUseIn=%d, nameOfZipRestoreToDownload=%s", numThreadsToUseIn,
        nameTooShort ? "ERROR_arg_too_short" : nameOfZipRestoreToDownload->GetCStr()));
    if (outFinalPath == nullptr)
        return download.Fail(kQvRestoreZipFailed, QvString(" - no outFinalPath"));
    // Cleared before the first step, so a path from an earlier call cannot be taken for the result
    // of this one.
    outFinalPath->Clear();

    int result = download.CheckDestination(hexDestDir, numThreadsToUseIn);
    if (result == kQvRestoreZipComplete)
        result = download.ChooseArchive(restoreListXml, nameOfZipRestoreToDownload);
    if (result == kQvRestoreZipComplete)
        result = download.ReadChosenArchive();
    if (result == kQvRestoreZipComplete)
        result = download.PrepareTemporaryFile();
    if (result != kQvRestoreZipComplete)
        return result;
    // The worker records and the prefetch folder are cleared only once the checks have passed, and
    // before Download launches a worker, whose record and files would otherwise be wiped too.
    QvHttp_ResetAllDownloadParcels();
    QvHttp_ClearOutQvData_qvfetchprefetch_Folder();
    download.DecideOnWorkers(numThreadsToUseIn, myExecutableThreadNameOptional);
    result = download.Download();
    if (result != kQvRestoreZipComplete)
        return result;
    return download.Finish(outFinalPath);
}
