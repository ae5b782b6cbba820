// The swap-in job of a backup-state inheritance: archive, install, commit,
// and the rollback that puts this computer's own state back exactly.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "donefiles/qvdonebloat.h"
#include "donelines/qvdonefilelist.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvlock.h"
#include "files/qvreadwholefile.h"
#include "inherit/qvinherit.h"
#include "inherit/qvinheritswaplist.h"
#include "log/qvlog.h"
#include "qvfs.h"
#include "qvhttp.h"
#include "qvprocessid.h"
#include "qvversion.h"
#include "state/qvdatacenterurl.h"
#include "state/qvinheritprogress.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

constexpr int kMoveAttempts = 22;
constexpr int64_t kMoveSleepMillis = 200;
constexpr int kIbsCodeWriteAttempts = 20;
constexpr int kSentDeleteAttempts = 10;
// The code of a failure record written before the code was known.
constexpr char kPlaceholderCode[] = "ibs_000000000000000000000000";
constexpr int32_t kSwappingPermille = 620;
constexpr int32_t kFinishedSwapPermille = 649;
// The failure code of a rollback that could not put everything back: the
// archive folder then holds what is missing and is kept.
constexpr int32_t kPartialRollback = 12;
// The failure code of an inheritance the data centre took whose volume
// identities could not all be tied to the inherited host GUID: a volume
// whose identity file could not be replaced keeps its old one, whole.
constexpr int32_t kVolumeIdentityNotTied = kIbsResultCommittedVolumesUntied;
// How long an engine start waits for another that finishes or undoes an
// interrupted swap (or for a live swap-in job) before it refuses its command.
constexpr int kInterruptedSwapWaitSeconds = 120;
// Attempts at noting in the journal that the data centre took the commit.
constexpr int kCommittedNoteAttempts = 20;
// Attempts at each read and write when a later engine start ties the volume
// identities the swap-in job could not: few, as every start tries again.
constexpr int kLaterTieAttempts = 3;

constexpr char kFunction[] = "QvHttp::InheritBackupStateFromHguid_SwapInCurrentIbsAndCommit";

// The swap-in job's journal in the unpack folder: "from" and the host GUID
// inherited from, then one line before each move ("archive" or "install"
// and the pair's index in the filtered swap list), "commit" before the
// commit is asked for and "committed" once the data centre took it. A job
// that ended in the middle is finished or undone from it at the next start.
constexpr char kJournalName[] = "swap_journal.txt";
// Held by the swap-in job and by whoever finishes or undoes an interrupted
// one, so that neither acts while the other runs. A holder that ended (a
// killed job) leaves it to the next at once.
constexpr char kSwapLockName[] = "\\swap_in.lock";
constexpr int kSwapLockStaleSeconds = 24 * 3600;
constexpr int kSwapLockWaitSeconds = 30;

// The swap lock for the life of the object.
class SwapLock {
public:
    explicit SwapLock(int waitSeconds) {
        QvString path = InheritFolder();
        QvBestEffort(QvFile::MakeSureDirectoryExists(path.GetCStr()),
                     "a write into it says when it is missing");
        path.Append(kSwapLockName);
        handle_ =
            QvLock::GrabFileBasedLock(path.GetCStr(), kSwapLockStaleSeconds, waitSeconds, true);
    }
    ~SwapLock() { QvLock::ReleaseFileBasedLock(handle_); }
    SwapLock(const SwapLock&) = delete;
    SwapLock& operator=(const SwapLock&) = delete;
    bool Held() const { return handle_ != nullptr; }

private:
    QvLockHandle* handle_ = nullptr;
};

// What the journal of an interrupted job says was begun.
struct SwapJournal {
    std::string from;
    int lastArchive = -1;       // index of the last archive move begun
    std::vector<int> installs;  // indexes of the install moves begun, in order
    bool commitAsked = false;
    bool committed = false;
};

bool ParseSwapJournal(const QvString& text, SwapJournal* journal) {
    const std::string all(text.GetCStr(), static_cast<size_t>(text.GetLength()));
    size_t at = 0;
    bool any = false;
    while (at < all.size()) {
        const size_t end = all.find('\n', at);
        if (end == std::string::npos)
            break;  // a line cut by the end ("install 1" of "install 12") was not noted
        const std::string line = all.substr(at, end - at);
        at = end + 1;
        int index = -1;
        if (line.rfind("from ", 0) == 0 && line.size() == 5 + 24) {
            journal->from = line.substr(5);
            any = true;
        } else if (sscanf(line.c_str(), "archive %d", &index) == 1 && index >= 0) {
            journal->lastArchive = index;
        } else if (sscanf(line.c_str(), "install %d", &index) == 1 && index >= 0) {
            journal->installs.push_back(index);
        } else if (line == "commit") {
            journal->commitAsked = true;
        } else if (line == "committed") {
            journal->committed = true;
        }
    }
    return any;
}

// Whether a move from -> to took place: the source is gone and the
// destination is there (every move of the swap is one atomic step whose
// source existed). When the facts of either could not be had, the answer is
// ifUnsure: the caller's choice that ends in a move that fails loudly rather
// than in a file silently left where it should not stay.
bool Moved(const std::string& from, const std::string& to, bool ifUnsure) {
    int64_t size = 0;
    const QvReadOutcome source = QvReadFileSize(from.c_str(), &size);
    QvFileInfo facts;
    const QvReadOutcome destination = QvReadFacts(to.c_str(), &facts);
    if (source == QvReadOutcome::kRead || destination == QvReadOutcome::kMissing)
        return false;
    if (source == QvReadOutcome::kMissing && destination == QvReadOutcome::kRead)
        return true;
    return ifUnsure;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// One move in one atomic step, tried kMoveAttempts times, and checked: the
// destination is there and the source is gone. A missing destination folder
// is made first. The move call's own answer stands when the disk would not
// show either file: a look refused after a move that took place is no
// failed move (trying it again would fail for good, the source being gone).
// False leaves the move undecided: it may have taken place (a move whose
// folder could not be pushed to the disk is one), and the caller undoes it
// as one that did.
bool MoveChecked(const std::string& from, const std::string& to) {
    const QvString source(from.c_str());
    const QvString destination(to.c_str());
    QvString folder(&destination);
    if (QvFile::TruncateToParentDir(&folder))
        QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()), "the move after it says");
    for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
        if (QvFile::AtomicMove(&source, &destination)) {
            int64_t size = 0;
            const QvReadOutcome left = QvReadFileSize(from.c_str(), &size);
            QvFileInfo facts;
            const QvReadOutcome landed = QvReadFacts(to.c_str(), &facts);
            if (left != QvReadOutcome::kRead && landed != QvReadOutcome::kMissing)
                return true;
        }
        if (attempt < kMoveAttempts)
            QvSleep(kMoveSleepMillis);
    }
    return false;
}

class SwapJob {
public:
    void Run();
    // Finishes or undoes a job that ended between its first move and its
    // last record, or (partial) finishes a rollback that could not put
    // everything back; the swap lock is held.
    void FinishOrUndoInterrupted(bool partial = false);
    // Ties the volumes of an inheritance that the data centre took but whose
    // volume identities could not all be tied (result kVolumeIdentityNotTied)
    // to the inherited host GUID; the swap lock is held.
    void TieVolumesLeftUntied();
    // Reads the progress file into the code, date-time and unpack folder;
    // false when it cannot be read. result (may be null) receives its
    // result code.
    bool ReadProgress(QvString* stage, int32_t* result = nullptr);

private:
    void Log(bool error, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // One record of this job: the download fields are fixed (nothing is
    // downloaded here), one clump in the finished record alone.
    bool Write(const char* stage, int32_t permille, int32_t result = 0) {
        progress_.inheritStage = stage;
        progress_.progOutOfThousand = permille;
        progress_.ibsFinalResult = result;
        progress_.millisSinceStart = 0;
        progress_.numBytesDownloaded = 0;
        progress_.totNumBytesInIbsFile = 1;
        progress_.currentClumpNumber = 0;
        progress_.numClumpsTotal = strcmp(stage, kIbsStageFinishedSwap) == 0 ? 1 : 0;
        progress_.lastDownloadRequestSuccessful = true;
        progress_.downloadRequestCount = 1;
        progress_.numBytesInEachDownloadPiece = 1;
        progress_.downloadKbitsPerSec = 1;
        return QvUiUtil::InheritBackupState_WriteOut_qv_ibs_progress_xml(progress_);
    }
    void Fail() { Write(kIbsStageDoneFailure, 1000, 11); }
    // A failure before the code and date-time of the package are known (or
    // where its folder is missing): the placeholder code and now.
    void FailUnknown() {
        char now[kDateTimeCharsSize];
        GetGmtDateTimeChars(now);
        progress_.currentIbs = kPlaceholderCode;
        progress_.ibsFileDateTime = now;
        Fail();
    }
    bool ReadHandOver();
    bool ReadSwapList();
    bool StartJournal();
    // Appends one line to the journal and pushes it to the disk: true only
    // when both worked, so that no move is made that the journal might not
    // hold after a power cut.
    bool Journal(const std::string& line);
    // The journal's last line: the data centre took the commit. Tried
    // kCommittedNoteAttempts times; false (logged) when it could not be noted.
    bool JournalCommitted();
    bool Archive();
    bool Install();
    bool Commit(std::string* hint);
    // Puts this computer's own files back; writes the failure record.
    void RollBack();
    void AfterCommit();
    // False when an identity file could not be read or written back (it
    // stays as it was, whole). Each read and each write is tried `attempts`
    // times, 200 ms apart: a disk that refuses for a moment is ridden out.
    bool TieVolumesToInheritedHguid(int attempts);

    std::string ibsCode_ = kPlaceholderCode;
    std::string dateTime_;
    QvString unpackFolder_;
    QvString dataDir_;
    QvString installDir_;
    QvString myHguid_;
    std::string from_;
    QvString hexEmail_, hexPassword_, hexPrivateKey_;
    QvString authToken_;
    bool haveToken_ = false;
    QvInheritSwapList list_;
    size_t archived_ = 0;  // archive pairs moved
    std::vector<const QvInheritSwapPair*> installed_;
    QvString journal_;
    QvIbsProgress progress_;
    int64_t start_ = 0;
};

void SwapJob::Log(bool error, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char tail[2048];
    vsnprintf(tail, sizeof(tail), format, args);
    va_end(args);
    // Tails begin ") - ...", " - ..." (the parenthesis added) or ", ...".
    const std::string close = tail[0] == ' ' ? ")" : "";
    std::string line = std::string(error ? "ERROR " : "") + kFunction +
                       " (processId=" + std::to_string(QvGetCurrentProcessId()) + close + tail;
    QvLog(InheritMasked(line, ibsCode_).c_str());
}

bool SwapJob::ReadHandOver() {
    const QvString extraFile = InheritUnpackFile(&unpackFolder_, "fresh_extra.xml");
    if (!QvFile::FileExists(&extraFile)) {
        Log(true, " - FAIL_W could not find fresh_extra in unpack folder, ibsCode=%s",
            ibsCode_.c_str());
        return false;
    }
    QvString text;
    const bool read = QvFile::ReadFileIntoQvString(extraFile.GetCStr(), &text);
    QvBestEffort(QvFile::ForceDeleteFile(extraFile.GetCStr()),
                 "read already; a leftover is owner-only");
    if (!read) {
        Log(true, " - FAIL_X could not read fresh_extra from unpack folder, ibsCode=%s",
            ibsCode_.c_str());
        return false;
    }
    QvString from;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "hguid_to_inherit_from", &from)) {
        Log(true, " - FAIL_Y read fresh_extra but had no hguid_to_inherit_from, ibsCode=%s",
            ibsCode_.c_str());
        return false;
    }
    if (from.GetLength() != 24) {
        Log(true, " - FAIL_Z_A read fresh_extra but had no hguid_to_inherit_from, ibsCode=%s",
            ibsCode_.c_str());
        return false;
    }
    from_ = from.GetCStr();
    struct Secret {
        const char* attribute;
        const char* failure;
        QvString* value;
    } secrets[] = {
        {"first", "FAIL_B read fresh_extra but had no first_A xml attr", &hexEmail_},
        {"second", "FAIL_Z_C read fresh_extra but had no second_B xml attr", &hexPassword_},
        {"third", "FAIL_Z_D read fresh_extra but had no third_C xml attr", &hexPrivateKey_},
    };
    for (const Secret& secret : secrets) {
        QvString scrambled;
        unsigned char* bytes = nullptr;
        int32_t length = 0;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), secret.attribute, &scrambled) ||
            !QvUtil::QvDecryptMethodB(&scrambled, &bytes, &length)) {
            Log(true, " - %s, ibsCode=%s", secret.failure, ibsCode_.c_str());
            return false;
        }
        secret.value->Set(reinterpret_cast<const char*>(bytes), length);
        memset(bytes, 0, static_cast<size_t>(length));
        free(bytes);
    }
    QvString fifth;
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "fifth", &fifth) &&
        !fifth.Equals("none")) {
        haveToken_ = QvUtil::HexDecodeToQvString(fifth.GetCStr(), &authToken_);
    }
    return true;
}

bool SwapJob::ReadSwapList() {
    const QvString path = InheritUnpackFile(&unpackFolder_, "fresh_ibs_swap_list.xml");
    QvString text;
    QvFile::ReadFileIntoQvString(path.GetCStr(), &text);
    list_ = ParseInheritSwapList(&text);
    // Only pairs that stay within this suite's folders are acted on.
    const std::string data = dataDir_.GetCStr();
    const std::string install = installDir_.GetCStr();
    const std::string inherit = std::string(InheritFolder().GetCStr()) + "\\";
    auto ours = [&](const std::string& path) {
        return StartsWithNoCase(path, data) || StartsWithNoCase(path, install);
    };
    std::erase_if(list_.toArchive, [&](const QvInheritSwapPair& pair) {
        return !ours(pair.source) || !StartsWithNoCase(pair.destination, inherit);
    });
    std::erase_if(list_.toInstall, [&](const QvInheritSwapPair& pair) {
        return !ours(pair.destination) || !StartsWithNoCase(pair.source, inherit);
    });
    if (list_.toArchive.size() < 4 || list_.toInstall.size() < 4) {
        Log(true, " - FAIL_Z_E not enough filesToArchive or filesToInstall, ibsCode=%s",
            ibsCode_.c_str());
        return false;
    }
    return true;
}

bool SwapJob::StartJournal() {
    journal_ = InheritUnpackFile(&unpackFolder_, kJournalName);
    // Moved into place, the journal and its folder entry are on the disk
    // before the first move it describes.
    const QvString first(("from " + from_ + "\n").c_str());
    if (QvFile::ReplaceFileThroughTemporary(&journal_, &first, 1, kMoveAttempts,
                                            static_cast<int>(kMoveSleepMillis)) !=
        QvFile::ReplaceResult::kReplaced) {
        Log(true, ", FAIL_JOURNAL could not write the swap journal=%s, nothing was moved",
            journal_.GetCStr());
        return false;
    }
    return true;
}

// Pushes the file's written bytes to the disk.
bool PushToDisk(const QvString& path) {
    QvFileSystem* fs = QvFileSystem::Current();
    int handle = -1;
    if (!fs->Open(QvFile::ToBoundaryForm(path.GetCStr()), QvOpenMode::kRead, QvHostRights::kSuite,
                  &handle))
        return false;
    const bool synced = fs->Sync(handle);
    const uint32_t error = QvFileSystem::LastError();
    fs->Close(handle);
    QvFileSystem::SetLastError(error);
    return synced;
}

bool SwapJob::Journal(const std::string& line) {
    const QvString text((line + "\n").c_str());
    if (!QvFile::AppendQvStringToFile(journal_.GetCStr(), &text) || !PushToDisk(journal_)) {
        Log(true, ", FAIL_JOURNAL could not append to the swap journal=%s so rolling back, err=%u",
            journal_.GetCStr(), QvFileSystem::LastError());
        return false;
    }
    return true;
}

bool SwapJob::JournalCommitted() {
    const QvString text("committed\n");
    for (int attempt = 1; attempt <= kCommittedNoteAttempts; ++attempt) {
        // A refused append was taken off again; a refused push leaves the
        // line, and a second one is harmless.
        if (QvFile::AppendQvStringToFile(journal_.GetCStr(), &text) && PushToDisk(journal_))
            return true;
        if (attempt < kCommittedNoteAttempts)
            QvSleep(kMoveSleepMillis);
    }
    Log(true,
        ") - FAIL_JOURNAL the data centre took the commit but the swap journal=%s does not say "
        "so, err=%u, ibsCode=%s",
        journal_.GetCStr(), QvFileSystem::LastError(), ibsCode_.c_str());
    return false;
}

bool SwapJob::Archive() {
    for (const QvInheritSwapPair& pair : list_.toArchive) {
        if (!Journal("archive " + std::to_string(archived_)))
            return false;
        // Counted before the move: one that failed may have taken place all
        // the same, and the rollback looks at it as at every pair it counts.
        ++archived_;
        if (!MoveChecked(pair.source, pair.destination)) {
            Log(true,
                ", FAIL_Z_G could not AtomicMove so rolling back, fromPath=%s, toPath=%s, "
                "err=%u, ibsCode=%s",
                pair.source.c_str(), pair.destination.c_str(), QvFileSystem::LastError(),
                ibsCode_.c_str());
            return false;
        }
    }
    return true;
}

bool SwapJob::Install() {
    for (size_t i = 0; i < list_.toInstall.size(); ++i) {
        const QvInheritSwapPair& pair = list_.toInstall[i];
        if (pair.source.size() < 3 || pair.destination.size() < 3) {
            Log(true, ", FAIL_Z_Z could install short length from or to path, index=%zu", i);
            continue;
        }
        int64_t size = 0;
        if (QvReadFileSize(pair.source.c_str(), &size) == QvReadOutcome::kMissing) {
            // A package without this file (no sync-host-info, say) leaves the
            // place empty; this computer's own file stays archived. A file
            // whose facts could not be read is moved like any other: if it
            // is not there after all, the move fails and the swap is undone.
            Log(false, ", nothing to install from %s", pair.source.c_str());
            continue;
        }
        if (!Journal("install " + std::to_string(i)))
            return false;
        // Counted before the move, as the archive's moves are.
        installed_.push_back(&pair);
        if (!MoveChecked(pair.source, pair.destination)) {
            Log(true,
                ", FAIL_Z_Q could not AtomicMove so rolling back, fromPath=%s, toPath=%s, "
                "ibsCode=%s",
                pair.source.c_str(), pair.destination.c_str(), ibsCode_.c_str());
            return false;
        }
    }
    Log(false,
        ", successfully installed all ibs files, about to contact datacenter to commit "
        "the change, ibsCode=%s",
        ibsCode_.c_str());
    return true;
}

void SwapJob::RollBack() {
    bool complete = true;
    // What was installed where this computer had no file of its own goes
    // back to the unpack folder; the rest is replaced by the archived file.
    std::set<std::string> originals;
    for (size_t i = 0; i < archived_; ++i)
        originals.insert(list_.toArchive[i].source);
    for (auto it = installed_.rbegin(); it != installed_.rend(); ++it) {
        const QvInheritSwapPair& pair = **it;
        // A rollback that ended in the middle may have put it back already.
        if (originals.count(pair.destination) != 0 || Moved(pair.destination, pair.source, false))
            continue;
        if (!MoveChecked(pair.destination, pair.source)) {
            Log(true, ", FAIL_ROLLBACK could not remove installed file=%s",
                pair.destination.c_str());
            complete = false;
        }
    }
    for (size_t i = archived_; i-- > 0;) {
        const QvInheritSwapPair& pair = list_.toArchive[i];
        if (Moved(pair.destination, pair.source, false))
            continue;
        if (!MoveChecked(pair.destination, pair.source)) {
            Log(true, ", FAIL_ROLLBACK could not move archived file back=%s to %s",
                pair.destination.c_str(), pair.source.c_str());
            complete = false;
        }
    }
    // Keep the archive: the clean-up of old inheritance folders leaves an
    // archive folder holding this marker in place.
    QvString marker = InheritFolder();
    marker.Append(("\\archive_" + dateTime_ + "\\rollback_incomplete.txt").c_str());
    if (complete) {
        Log(false, ", rolled back, this computer's own files are back in place, ibsCode=%s",
            ibsCode_.c_str());
        // An earlier rollback of this swap may have left it; one that stays
        // only keeps the archive longer.
        QvBestEffort(QvFile::ForceDeleteFile(marker.GetCStr()),
                     "a leftover only keeps the archive longer");
        Write(kIbsStageDoneFailure, 1000, 11);
        return;
    }
    // The marker keeps the archive, which holds the files not put back.
    if (!QvFile::WriteFileToDisk(marker.GetCStr(), "1", 1)) {
        Log(true, ", FAIL could not write the marker that keeps the archive=%s, ibsCode=%s",
            marker.GetCStr(), ibsCode_.c_str());
    }
    Log(true,
        ", FAIL_PARTIAL_ROLLBACK some files could not be put back, they stay in the "
        "archive folder, the next start of the engine tries again, ibsCode=%s",
        ibsCode_.c_str());
    Write(kIbsStageDoneFailure, 1000, kPartialRollback);
}

bool SwapJob::Commit(std::string* hint) {
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kQvUrlKindCentralAuthority);
    const QvString from(from_.c_str());
    const QvString code(ibsCode_.c_str());
    QvString reply;
    if (!QvHttp::DoHttpPostInheritBackupStateDownloadCommit(
            &url, &hexEmail_, &hexPassword_, haveToken_ ? &authToken_ : nullptr, &hexPrivateKey_,
            &myHguid_, &from, &code, &reply)) {
        *hint = "err_network_commit_failed_a";
        return false;
    }
    reply.Trim();
    if (reply.GetLength() < 6) {
        *hint = "err_network_commit_failed_b";
        return false;
    }
    if (!reply.StartsWith("<?xml")) {
        *hint = "err_network_commit_failed_c";
        return false;
    }
    const QvString replyFile = InheritUnpackFile(&unpackFolder_, "network_commit_response.xml");
    if (!QvFile::WriteQvStringToFile(replyFile.GetCStr(), &reply)) {
        Log(true, ") - FAIL_Z_R network commit worked, but failed to write out XML response to=%s",
            replyFile.GetCStr());
    }
    QvString result;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "result", &result)) {
        *hint = "err_network_commit_failed_d";
        return false;
    }
    if (!result.EqualsNoCase("true")) {
        QvString reason;
        QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "reason", &reason);
        reason.ReplaceAll(0, " ", "_");
        Log(true, ") - FAIL_Z_W network commit connected, but result not TRUE, reply=%s",
            replyFile.GetCStr());
        *hint = std::string("err_network_commit_failed_e_") + reason.GetCStr();
        return false;
    }
    return true;
}

// A whole-file read tried `attempts` times, 200 ms apart, while the file
// is there but cannot be read.
QvReadOutcome ReadWholeFileTrying(const QvString& path, QvString* text, int attempts) {
    QvReadOutcome read = QvReadOutcome::kUnreadable;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        read = QvReadWholeFile(path.GetCStr(), text);
        if (read != QvReadOutcome::kUnreadable)
            break;
        if (attempt < attempts)
            QvSleep(kMoveSleepMillis);
    }
    return read;
}

bool SwapJob::TieVolumesToInheritedHguid(int attempts) {
    bool tied = true;
    QvString info(&dataDir_);
    info.Append("qvinfo.xml");
    // The settings name the volumes to tie: settings that could not be read
    // name none, and are no settings without volumes.
    QvString settings;
    if (ReadWholeFileTrying(info, &settings, attempts) != QvReadOutcome::kRead) {
        Log(true, ") - could not read the settings file=%s, no volume identity was tied",
            info.GetCStr());
        return false;
    }
    QvStringVector volumes;
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&settings, "qvvolume", &volumes);
    if (volumes.GetCount() == 0)
        Log(true, ") - FAIL_Z_X did not find any qvvolume in qvinfo.xml ibs_code=%s",
            ibsCode_.c_str());
    for (int32_t i = 0; i < volumes.GetCount(); ++i) {
        QvString guid, mount;
        const char* element = volumes.GetAt(i)->GetCStr();
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "qvVolumeGuid", &guid) ||
            !QvFile::GetUniqueStrAttrFromXmlSnippet(element, "mountPointPath", &mount)) {
            Log(true, ") - skipping qvvolume without qvVolumeGuid or mountPointPath: %s", element);
            continue;
        }
        if (!mount.EndsWith("\\"))
            mount.Append("\\");
        // The system volume's identity is the data folder's copy, or the one
        // at the drive's root when there is none; a copy the disk would not
        // show is not taken for none.
        QvString identity;
        QvString text;
        QvReadOutcome read = QvReadOutcome::kMissing;
        if (QvFile::IsPathOnWindowsSystemDrive(mount.GetCStr())) {
            identity.Set(&dataDir_);
            identity.Append("qvvol_system_volume\\qvvol_id.xml");
            read = ReadWholeFileTrying(identity, &text, attempts);
            if (read == QvReadOutcome::kMissing) {
                identity.Set(&mount);
                identity.Append("qvvol_id.xml");
                read = ReadWholeFileTrying(identity, &text, attempts);
            }
        } else {
            identity.Set(&mount);
            identity.Append(".qvvol\\qvvol_id.xml");
            read = ReadWholeFileTrying(identity, &text, attempts);
        }
        if (read == QvReadOutcome::kMissing) {
            Log(true,
                ") - no qvvol_id.xml for %s so part of this Inherit will fail.  It "
                "might be repaired later by other repair code.",
                mount.GetCStr());
            continue;
        }
        if (read != QvReadOutcome::kRead) {
            Log(true, ") - could not read volume identity file=%s", identity.GetCStr());
            tied = false;
            continue;
        }
        const int32_t at = text.Find(0, "associated_hguid=\"");
        if (at < 0 || text.GetLength() < at + 18 + 24) {
            Log(true, ") - no associated_hguid in volume identity file=%s", identity.GetCStr());
            continue;
        }
        if (text.GetLength() >= at + 18 + 24 &&
            strncmp(text.GetCStr() + at + 18, from_.c_str(), 24) == 0)
            continue;  // tied already (by the swap itself, or an earlier try)
        text.ReplaceRange(at + 18, 24, from_.c_str());
        // Replaced whole: an identity cut short would lose the volume for
        // good (not scanned, and a new identity cuts it from its history).
        if (QvFile::ReplaceFileThroughTemporary(&identity, &text, attempts, attempts,
                                                static_cast<int>(kMoveSleepMillis)) !=
            QvFile::ReplaceResult::kReplaced) {
            Log(true, ") - could not write volume identity file=%s", identity.GetCStr());
            tied = false;
        }
    }
    return tied;
}

void SwapJob::AfterCommit() {
    Log(false,
        ") - purge_of_hguid_from registry did not remove anything, this is normal "
        "nowadays");
    QvString codeFile(&dataDir_);
    codeFile.Append("qvreports\\ibs_code.txt");
    if (ibsCode_.size() != 28)
        Log(true, ") - FAIL_Z_T during post-commit writing out ibs_code, bad ibsCodeLen=%zu",
            ibsCode_.size());
    // Replaced whole: a write cut short keeps the code that was there.
    QvString code;
    code.Set(ibsCode_.data(), static_cast<int32_t>(ibsCode_.size()));
    for (int attempt = 1; attempt <= kIbsCodeWriteAttempts; ++attempt) {
        if (QvFile::ReplacePrivateFileThroughTemporary(&codeFile, &code, 1, 1, 0) ==
            QvFile::ReplaceResult::kReplaced) {
            break;
        }
        Log(true, ") - FAIL_Z_U write failed during post-commit writing out ibs_code");
        QvSleep(kMoveSleepMillis);
    }
    Log(false, ") - about to call function to mirror ibs into registry, expect modification....");
    const bool tied = TieVolumesToInheritedHguid(kMoveAttempts);
    QvString sent(&dataDir_);
    sent.Append("qvbackup\\qvdatacenter\\qv_sent");
    QvStringVector sentFiles;
    if (QvFile::GetListOfFilesInDir(&sent, &sentFiles)) {
        for (int32_t i = 0; i < sentFiles.GetCount(); ++i) {
            bool gone = false;
            for (int attempt = 1; attempt <= kSentDeleteAttempts && !gone; ++attempt) {
                gone = QvFile::ForceDeleteFile(sentFiles.GetAt(i)->GetCStr());
                if (!gone && attempt < kSentDeleteAttempts)
                    QvSleep(kMoveSleepMillis);
            }
            if (!gone)
                Log(true, ") - FAIL_Z_V failed after commit to clear out qvsent, fn=%s",
                    sentFiles.GetAt(i)->GetCStr());
        }
    }
    QvStringVector doneFiles;
    if (!GetListOfQvDoneFilesOnSystem(&doneFiles))
        Log(true, ") - could not list the qv_done_ files to add their bloat lines");
    for (int32_t i = 0; i < doneFiles.GetCount(); ++i)
        AddFakeBloatLinesToQvDoneFile(doneFiles.GetAt(i), 2);
    QvString lastSync(&dataDir_);
    lastSync.Append("qvreports\\qvstat_last_synchostinfo_serv.xml");
    QvBestEffort(QvFile::DeleteFile(&lastSync), "a stamp; its loss only syncs sooner");
    const int64_t took = GetCurrentGmtMillis() - start_;
    Log(false,
        ") - very successful inherit took %" PRId64
        " ms, ibsCode=%s, inheritingFromHguid=%s, "
        "myCurrentHguid=%s, numInstalledFilesIncludingQvDone=%zu, unpackFolder=%s",
        took, ibsCode_.c_str(), from_.c_str(), myHguid_.GetCStr(), list_.toInstall.size(),
        unpackFolder_.GetCStr());
    if (!tied) {
        Log(true,
            ") - FAIL_VOLUME_IDENTITY the inheritance was committed but a volume identity "
            "could not be tied to the inherited host GUID, the next start of the engine ties "
            "it, ibsCode=%s",
            ibsCode_.c_str());
        Write(kIbsStageDoneFailure, 1000, kVolumeIdentityNotTied);
        return;
    }
    if (!Write(kIbsStageFinishedSwap, kFinishedSwapPermille)) {
        // The progress file still says the files are being swapped: the
        // journal says the commit was taken, so whoever finds the swap lock
        // free finishes this swap, as one that ended in the middle.
        Log(true,
            ") - FAIL_PROGRESS the inheritance was committed but stage tbs_finished_files_swap "
            "could not be written into the progress file, ibsCode=%s",
            ibsCode_.c_str());
    }
}

bool SwapJob::ReadProgress(QvString* stage, int32_t* resultOut) {
    QvUiUtil::GetHguidWithFallback(&myHguid_);
    QvFile::GetQvDataDir(&dataDir_);
    QvFile::GetInstallDir(&installDir_);
    int32_t permille = 0, result = 0;
    QvString code, dateTime;
    progress_.currentIbs = ibsCode_;
    if (!QvUiUtil::InheritBackupState_ReadValuesFrom_qv_ibs_progress_xml(
            &permille, &result, &code, stage, &dateTime, nullptr)) {
        return false;
    }
    if (resultOut != nullptr)
        *resultOut = result;
    ibsCode_ = code.GetCStr();
    dateTime_ = dateTime.GetCStr();
    progress_.currentIbs = ibsCode_;
    progress_.ibsFileDateTime = dateTime_;
    unpackFolder_ = InheritUnpackFolder(dateTime_, ibsCode_);
    return true;
}

void SwapJob::Run() {
    start_ = GetCurrentGmtMillis();
    Log(false, " - softwareVersion=%s", kQvClientVersion);
    const SwapLock lock(kSwapLockWaitSeconds);
    if (!lock.Held()) {
        // Another swap-in job (or the finish of an interrupted one) runs:
        // it owns the progress file and every file of the swap.
        Log(true, " - FAIL_LOCK another swap-in job holds the swap lock, leaving everything to it");
        return;
    }
    QvString stage;
    if (!ReadProgress(&stage)) {
        Log(true,
            " - FAIL_U failed to read qv_ibs_progress.xml file, curDateTime_YYYYMMDDhhmmss "
            "will be wrong!");
        FailUnknown();
        return;
    }
    if (stage.Equals(kIbsStageSwapping)) {
        // An earlier job ended in the middle of its swap: that one is
        // finished or undone; it decides this inheritance.
        FinishOrUndoInterrupted();
        return;
    }
    QvBestEffort(QvFile::MakeSureDirectoryExists(InheritFolder().GetCStr()),
                 "the look after it says");
    if (!QvFile::IsDirectory(&unpackFolder_)) {
        Log(true, " - FAIL_V read qv_ibs_progress.xml file but unpackFolder not there: %s",
            unpackFolder_.GetCStr());
        FailUnknown();
        return;
    }
    if (!Write(kIbsStageSwapping, kSwappingPermille)) {
        // Nobody could follow a swap whose stages the progress file does not
        // hold, nor learn that it was committed: nothing is moved. The
        // hand-over is let go, which tells the waiting job (with the swap
        // lock free) that this job ended, even when no failure could be
        // written either.
        Log(true,
            " - FAIL_PROGRESS could not write stage tbs_swapping_files into the progress file, "
            "nothing was moved, ibsCode=%s",
            ibsCode_.c_str());
        Fail();
        QvBestEffort(
            QvFile::ForceDeleteFile(InheritUnpackFile(&unpackFolder_, "fresh_extra.xml").GetCStr()),
            "clean-up; the swap fails already");
        return;
    }
    if (!ReadHandOver() || !ReadSwapList()) {
        Fail();
        return;
    }
    if (!StartJournal()) {
        Fail();
        return;
    }
    Log(false,
        ") - fully prepared everything, entering critical region swapping files, "
        "ibsCode=%s, unpackFolder=%s",
        ibsCode_.c_str(), unpackFolder_.GetCStr());
    if (!Archive() || !Install() || !Journal("commit")) {
        RollBack();
        return;
    }
    std::string hint;
    if (!Commit(&hint)) {
        Log(true,
            ") - FAIL_Z_S could not network commit so rolling back, ibsCode=%s, "
            "ibs_commit_err_hint=%s",
            ibsCode_.c_str(), hint.c_str());
        RollBack();
        return;
    }
    // The data centre took the commit: from here on an interrupted job is
    // finished, never undone.
    JournalCommitted();
    AfterCommit();
}

void SwapJob::FinishOrUndoInterrupted(bool partial) {
    if (start_ == 0)
        start_ = GetCurrentGmtMillis();
    if (partial) {
        Log(true,
            ") - INTERRUPTED_SWAP the rollback of an earlier swap-in job could not put "
            "everything back, finishing it, ibsCode=%s, unpackFolder=%s",
            ibsCode_.c_str(), unpackFolder_.GetCStr());
    } else {
        Log(true,
            ") - INTERRUPTED_SWAP an earlier swap-in job ended in the middle of its swap, "
            "finishing or undoing it, ibsCode=%s, unpackFolder=%s",
            ibsCode_.c_str(), unpackFolder_.GetCStr());
    }
    journal_ = InheritUnpackFile(&unpackFolder_, kJournalName);
    QvString text;
    SwapJournal journal;
    const QvReadOutcome read = QvReadWholeFile(journal_.GetCStr(), &text);
    if (read == QvReadOutcome::kMissing && partial) {
        // Gone with its unpack folder: what was not put back stays in the
        // archive folder, which its marker keeps.
        Log(true,
            ") - FAIL_INTERRUPTED_SWAP the swap journal=%s is gone, this computer's files "
            "that were not put back stay in the archive folder, ibsCode=%s",
            journal_.GetCStr(), ibsCode_.c_str());
        return;
    }
    if (read == QvReadOutcome::kMissing) {
        // The job ends its preparation by writing the journal: without one
        // it moved nothing. A journal that could not be read is no missing
        // one: it is taken below as a journal that cannot be told.
        Log(false, ") - INTERRUPTED_SWAP no journal, no file was moved, ibsCode=%s",
            ibsCode_.c_str());
        Fail();
        return;
    }
    if (read != QvReadOutcome::kRead || !ParseSwapJournal(text, &journal) || !ReadSwapList()) {
        // What was moved cannot be told: nothing is touched, the archive
        // folder keeps what it holds and says so.
        QvString marker = InheritFolder();
        marker.Append(("\\archive_" + dateTime_ + "\\rollback_incomplete.txt").c_str());
        if (!QvFile::WriteFileToDisk(marker.GetCStr(), "1", 1)) {
            Log(true, ") - FAIL could not write the marker that keeps the archive=%s, ibsCode=%s",
                marker.GetCStr(), ibsCode_.c_str());
        }
        Log(true,
            ") - FAIL_INTERRUPTED_SWAP could not read the swap journal=%s or the swap list, "
            "this computer's files that were archived stay in the archive folder, ibsCode=%s",
            journal_.GetCStr(), ibsCode_.c_str());
        Write(kIbsStageDoneFailure, 1000, kPartialRollback);
        return;
    }
    from_ = journal.from;
    if (journal.committed) {
        Log(false, ") - INTERRUPTED_SWAP the data centre took the commit, finishing, ibsCode=%s",
            ibsCode_.c_str());
        AfterCommit();
        return;
    }
    // Every move before the last one begun was made; the last one was made
    // when its source is gone and its destination there.
    const size_t archiveCount = list_.toArchive.size();
    const bool installing = !journal.installs.empty() || journal.commitAsked;
    if (installing) {
        archived_ = archiveCount;
    } else if (journal.lastArchive >= 0 &&
               static_cast<size_t>(journal.lastArchive) < archiveCount) {
        const QvInheritSwapPair& last = list_.toArchive[journal.lastArchive];
        archived_ = journal.lastArchive + (Moved(last.source, last.destination, true) ? 1 : 0);
    }
    for (size_t k = 0; k < journal.installs.size(); ++k) {
        const int j = journal.installs[k];
        if (j >= static_cast<int>(list_.toInstall.size()))
            continue;
        const QvInheritSwapPair& pair = list_.toInstall[j];
        const bool last = k + 1 == journal.installs.size() && !journal.commitAsked;
        if (!last || Moved(pair.source, pair.destination, true))
            installed_.push_back(&pair);
    }
    if (journal.commitAsked && !partial)
        Log(true,
            ") - INTERRUPTED_SWAP the job ended while asking the data centre to commit; undoing "
            "here, the data centre may hold the commit, ibsCode=%s",
            ibsCode_.c_str());
    Log(false, ") - INTERRUPTED_SWAP undoing %zu archive and %zu install moves, ibsCode=%s",
        archived_, installed_.size(), ibsCode_.c_str());
    RollBack();
}

void SwapJob::TieVolumesLeftUntied() {
    if (start_ == 0)
        start_ = GetCurrentGmtMillis();
    // The journal names the host GUID inherited from, and says the data
    // centre took the commit: this computer is that host now.
    journal_ = InheritUnpackFile(&unpackFolder_, kJournalName);
    QvString text;
    SwapJournal journal;
    if (QvReadWholeFile(journal_.GetCStr(), &text) != QvReadOutcome::kRead ||
        !ParseSwapJournal(text, &journal) || !journal.committed) {
        Log(true,
            ") - FAIL_VOLUME_IDENTITY could not read the swap journal=%s of the committed "
            "inheritance, the volume identities stay as they are, ibsCode=%s",
            journal_.GetCStr(), ibsCode_.c_str());
        return;
    }
    if (!myHguid_.Equals(journal.from.c_str())) {
        Log(true,
            ") - FAIL_VOLUME_IDENTITY this computer's host GUID=%s is not the inherited one=%s, "
            "the volume identities stay as they are, ibsCode=%s",
            myHguid_.GetCStr(), journal.from.c_str(), ibsCode_.c_str());
        return;
    }
    from_ = journal.from;
    if (!TieVolumesToInheritedHguid(kLaterTieAttempts)) {
        Log(true,
            ") - FAIL_VOLUME_IDENTITY a volume identity still could not be tied to the "
            "inherited host GUID, the next start of the engine tries again, ibsCode=%s",
            ibsCode_.c_str());
        return;
    }
    Log(false,
        ") - VOLUME_IDENTITY every volume identity of the committed inheritance is tied to "
        "the inherited host GUID now, ibsCode=%s",
        ibsCode_.c_str());
    Write(kIbsStageFinishedSwap, kFinishedSwapPermille);
}

// Acts on a swap that ended with failure result: only with the swap lock
// (its holder acts on the swap itself, and a start that finds it held leaves
// this to a later one) and only while the progress file, read again under
// the lock, still says so.
template <typename Act>
void ActIfTheSwapStillEndedSo(int32_t result, Act act) {
    const SwapLock lock(0);
    SwapJob job;
    QvString again;
    int32_t resultAgain = 0;
    if (lock.Held() && job.ReadProgress(&again, &resultAgain) &&
        again.Equals(kIbsStageDoneFailure) && resultAgain == result)
        act(job);
}

}  // namespace

void InheritBackupStateFromHguid_SwapInCurrentIbsAndCommit() {
    SwapJob job;
    job.Run();
}

bool QvInheritSwapLockHeld() {
    const SwapLock lock(0);
    return !lock.Held();
}

bool QvFinishOrUndoInterruptedInheritSwap(QvString* why) {
    int32_t permille = 0, result = 0;
    QvString code, stage, dateTime;
    if (!QvUiUtil::InheritBackupState_ReadValuesFrom_qv_ibs_progress_xml(
            &permille, &result, &code, &stage, &dateTime, nullptr)) {
        return true;
    }
    if (stage.Equals(kIbsStageDoneFailure) && result == kVolumeIdentityNotTied) {
        // A committed inheritance whose volume identities were not all tied:
        // this computer's state is whole, the ties are made now.
        ActIfTheSwapStillEndedSo(kVolumeIdentityNotTied,
                                 [](SwapJob& job) { job.TieVolumesLeftUntied(); });
        return true;
    }
    if (stage.Equals(kIbsStageDoneFailure) && result == kPartialRollback) {
        // A rollback that could not put everything back (or an interrupted
        // swap whose journal could not be read): this computer's files the
        // archive folder still holds go back now, from the journal.
        ActIfTheSwapStillEndedSo(kPartialRollback,
                                 [](SwapJob& job) { job.FinishOrUndoInterrupted(true); });
        return true;
    }
    if (!stage.Equals(kIbsStageSwapping))
        return true;
    // A live swap-in job, or another start finishing or undoing this swap,
    // holds the lock (one that ended does not): this start waits for it,
    // and never acts on a swap half done.
    const SwapLock lock(kInterruptedSwapWaitSeconds);
    if (!lock.Held()) {
        if (why != nullptr)
            why->Set(
                "ERROR: an inheritance swap is in progress or being undone by another program "
                "(the swap lock is held), not running this command until it is finished");
        return false;
    }
    SwapJob job;
    QvString again;
    if (!job.ReadProgress(&again) || !again.Equals(kIbsStageSwapping))
        return true;  // the job ended as it should while the lock was taken
    job.FinishOrUndoInterrupted();
    return true;
}
