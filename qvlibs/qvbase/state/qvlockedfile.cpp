// A small data file guarded by a sibling lock file.
#include "state/qvlockedfile.h"

#include <algorithm>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvlock.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvclock.h"
#include "qvfs.h"
#include "text/qvex.h"
#include "text/qvtime.h"

namespace {

// Guards one data file with a lock on a sibling path and offers checked reads, writes and deletion
// on it. The constructor tries to take the lock and the destructor releases it; in between, the
// shared state of path, lock path and lock handle doesn't change. The operations that need the
// lock check it first, then ask the disk what kind of item is present, and only then act. The
// Append and Rewrite overloads all end in WriteWhole, which adds in place or replaces through a
// temporary file. Failed checks are thrown as exceptions that carry the path.
constexpr char kLockSuffix[] = ".lck";
// Appended to the full path, so the temporary file lies in the same folder as the file it replaces
// and the move never leaves that folder.
constexpr char kTempSuffix[] = ".tmp";
constexpr int kStaleLockSeconds = 60;
constexpr int64_t kLockRetryMillis = 5;

// The bytes as a text-mode descriptor stores them: each line feed as CR LF.
std::string WithCarriageReturns(const void* address, uint32_t count) {
    const char* bytes = static_cast<const char*>(address);
    std::string text;
    // Leaves room for one line feed in every 16 bytes: 160 bytes reserve 170. Text with more line
    // feeds just makes the string grow.
    text.reserve(count + count / 16);
    for (uint32_t i = 0; i < count; ++i) {
        // A carriage return already in the input is kept, so CR LF is stored as CR CR LF. Callers
        // pass text with bare line feeds.
        if (bytes[i] == '\n') {
            text.push_back('\r');
        }
        text.push_back(bytes[i]);
    }
    return text;
}

// The facts of the item at path into info; false when nothing is there.
// Facts the disk would not give throw: an item that may be there is neither
// present nor absent, and a caller that rewrites the file from what it saw
// must not take it for a missing one.
bool LookAt(const std::string& path, const char* op, QvFileInfo* info) {
    switch (QvReadFacts(path.c_str(), info)) {
        case QvReadOutcome::kRead:
            return true;
        case QvReadOutcome::kMissing:
            return false;
        case QvReadOutcome::kUnreadable:
            break;
    }
    // Reached only for facts that couldn't be read, as the other two outcomes have returned.
    QvEx::Throw("%s couldn't look at the file: \"%s\"", op, path.c_str());
}

// A write that stores only part of the text counts as failed, even if the call itself succeeds. An
// empty text succeeds with 0 bytes written.
bool WriteAll(int handle, const std::string& text) {
    uint64_t written = 0;
    return QvFileSystem::Current()->Write(handle, text.data(), text.size(), &written) &&
           written == text.size();
}

}  // namespace

struct QvLockedFile::State {
    std::string path;
    std::string lockPath;
    // Null means that the lock isn't held. IsLocked tests nothing else.
    QvLockHandle* lock = nullptr;
};

QvLockedFile::QvLockedFile(const char* path, double waitSeconds) : state_(new State()) {
    // A null path is kept as an empty text, since a std::string must not be made from null.
    state_->path = path != nullptr ? path : "";
    state_->lockPath = state_->path + kLockSuffix;
    double wait = std::clamp(waitSeconds, 0.0, 1.0);
    // Each attempt asks for the lock without waiting. All the waiting is done by the loop below,
    // which keeps it bounded by the deadline.
    auto attempt = [this]() {
        state_->lock = QvLock::GrabFileBasedLock(state_->lockPath.c_str(), kStaleLockSeconds, 0);
        return state_->lock != nullptr;
    };
    // With no wait there is a single attempt, and the clock isn't read at all.
    if (wait == 0.0) {
        attempt();
    } else {
        // On the monotonic clock: a wall clock set back would stretch the wait.
        const int64_t deadline =
            qvhost::GetClock()->MonotonicMilliseconds() + static_cast<int64_t>(wait * 1000);
        // The attempt comes before the deadline test, so at least one is made. With a wait of 0.25
        // the deadline is 250 ms ahead; once a pause ends beyond it, the loop stops without
        // another attempt.
        while (!attempt()) {
            QvSleep(kLockRetryMillis);
            if (qvhost::GetClock()->MonotonicMilliseconds() > deadline) {
                break;
            }
        }
    }
    if (state_->lock == nullptr) {
        QvLogPrintf("Unable to lock file: \"%s\"", state_->path.c_str());
    }
}

QvLockedFile::~QvLockedFile() {
    // The handle is kept in the state, so the lock has to be released before the state is deleted.
    QvLock::ReleaseFileBasedLock(state_->lock);
    delete state_;
}

bool QvLockedFile::IsLocked() const {
    return state_->lock != nullptr;
}

const char* QvLockedFile::Path() const {
    return state_->path.c_str();
}

// Doesn't check the lock. Without it, another program may create or delete the item right after
// the answer.
bool QvLockedFile::Exists() const {
    QvFileInfo info;
    return LookAt(state_->path, __PRETTY_FUNCTION__, &info);
}

bool QvLockedFile::IsRegularFile() const {
    EnsureLocked(__PRETTY_FUNCTION__);
    QvFileInfo info;
    // Also false when nothing is there. Callers that must tell a missing item from one of the
    // wrong kind ask Exists as well.
    return LookAt(state_->path, __PRETTY_FUNCTION__, &info) && !info.isDirectory &&
           !info.isSymLinkOrReparsePoint && !info.isBundlePackageDir && !info.isAliasFile;
}

uint32_t QvLockedFile::Size() const {
    EnsureLocked(__PRETTY_FUNCTION__);
    EnsureRegularFilePresent(__PRETTY_FUNCTION__);
    QvFileInfo info;
    // Looks again although the check above has just found the file: code that ignores the lock can
    // remove it in between, and info would then hold no facts.
    QvEx::ThrowIfFalse(LookAt(state_->path, __PRETTY_FUNCTION__, &info),
                       "%s tried to work with a filesystem location with nothing present: "
                       "\"%s\"",
                       __PRETTY_FUNCTION__, state_->path.c_str());
    // Sizes from 4 GiB up wrap around: a file of 4,294,967,301 bytes gives 5.
    return static_cast<uint32_t>(info.fileSizeInBytes);
}

std::string QvLockedFile::FileContentsAsCppString() const {
    EnsureLocked(__PRETTY_FUNCTION__);
    EnsureRegularFilePresent(__PRETTY_FUNCTION__);
    return QvFile::ReadFileIntoStdString(state_->path.c_str());
}

std::string QvLockedFile::ReadContentsOrThrow() const {
    EnsureLocked(__PRETTY_FUNCTION__);
    EnsureRegularFilePresent(__PRETTY_FUNCTION__);
    std::string contents;
    // A file that vanished since the check above throws here as well, since every outcome but a
    // complete read is refused.
    if (QvReadWholeFile(state_->path.c_str(), &contents) != QvReadOutcome::kRead) {
        QvEx::Throw("%s couldn't read the file: \"%s\"", __PRETTY_FUNCTION__, state_->path.c_str());
    }
    return contents;
}

bool QvLockedFile::CreateFileW(const std::string& contents) {
    EnsureLocked(__PRETTY_FUNCTION__);
    EnsureNothingPresent(__PRETTY_FUNCTION__);
    // Writes straight to the final path, with no temporary file and no change to line feeds. The
    // length is passed as a signed 32-bit number, so the contents have to stay below 2 GiB.
    return QvFile::WriteFileToDisk(state_->path.c_str(), contents.data(),
                                   static_cast<int32_t>(contents.size()));
}

void QvLockedFile::Append(const std::string& bytes, bool createIfMissing) {
    // The function name is taken here and not in WriteWhole, so that messages name the operation
    // the caller used. The length is passed in 32 bits, so the text must be shorter than 4 GiB.
    WriteWhole(__PRETTY_FUNCTION__, bytes.data(), static_cast<uint32_t>(bytes.size()),
               createIfMissing, true);
}

void QvLockedFile::Append(const void* address, uint32_t count, bool createIfMissing) {
    WriteWhole(__PRETTY_FUNCTION__, address, count, createIfMissing, true);
}

void QvLockedFile::Rewrite(const std::string& bytes, bool createIfMissing) {
    WriteWhole(__PRETTY_FUNCTION__, bytes.data(), static_cast<uint32_t>(bytes.size()),
               createIfMissing, false);
}

void QvLockedFile::Rewrite(const void* address, uint32_t count, bool createIfMissing) {
    WriteWhole(__PRETTY_FUNCTION__, address, count, createIfMissing, false);
}

void QvLockedFile::DeleteFileW(bool onlyIfPresent) {
    EnsureLocked(__PRETTY_FUNCTION__);
    // Only a missing item is excused. A folder or a link at the path still throws in the check
    // below.
    if (onlyIfPresent && !Exists()) {
        return;
    }
    EnsureRegularFilePresent(__PRETTY_FUNCTION__);
    QvEx::ThrowIfFalse(QvFile::ForceDeleteFile(state_->path.c_str()),
                       "Couldn't delete the file: \"%s\"", state_->path.c_str());
}

void QvLockedFile::EnsureLocked(const char* op) const {
    QvEx::ThrowIfFalse(IsLocked(), "%s tried to work with an unlocked file: \"%s\"", op,
                       state_->path.c_str());
}

void QvLockedFile::EnsureRegularFilePresent(const char* op) const {
    // Existence is tested first so that a missing file gets its own message. IsRegularFile alone
    // would report it as an item of the wrong kind.
    QvEx::ThrowIfFalse(Exists(),
                       "%s tried to work with a filesystem location with nothing present: \"%s\"",
                       op, state_->path.c_str());
    QvEx::ThrowIfFalse(IsRegularFile(),
                       "%s tried to work with an item that wasn't a regular file: \"%s\"", op,
                       state_->path.c_str());
}

void QvLockedFile::EnsureRegularFileOrNothingPresent(const char* op) const {
    // IsRegularFile is false both for a missing item and for a folder or link, and Exists then
    // separates the two. Since IsRegularFile checks the lock itself, this check needs the lock
    // too.
    QvEx::ThrowIfFalse(IsRegularFile() || !Exists(),
                       "%s tried to work with a filesystem location with something other than a "
                       "regular file present: \"%s\"",
                       op, state_->path.c_str());
}

void QvLockedFile::EnsureNothingPresent(const char* op) const {
    QvEx::ThrowIf(Exists(),
                  "%s tried to work with a path that already has a filesystem item: \"%s\"", op,
                  state_->path.c_str());
}

void QvLockedFile::CreateEmptyIfAbsent(const char* op) {
    if (Exists()) {
        return;
    }
    int handle = -1;
    // Opens for creation only, so if something has appeared at the path since the test above, the
    // call fails and throws.
    QvEx::ThrowIfFalse(
        QvFileSystem::Current()->Open(QvFile::ToBoundaryForm(state_->path.c_str()),
                                      QvOpenMode::kCreateNewSafely, QvHostRights::kSuite, &handle),
        "%s couldn't create the file: \"%s\"", op, state_->path.c_str());
    // Only the presence of the file matters here. WriteWhole opens it again to append.
    QvFileSystem::Current()->Close(handle);
}

void QvLockedFile::WriteWhole(const char* op, const void* address, uint32_t count,
                              bool createIfMissing, bool append) {
    EnsureLocked(op);
    if (createIfMissing) {
        EnsureRegularFileOrNothingPresent(op);
        // Appending needs a file to open. A rewrite doesn't, because its final move puts the file
        // in place.
        if (append) {
            CreateEmptyIfAbsent(op);
        }
    } else {
        EnsureRegularFilePresent(op);
    }
    const std::string& path = state_->path;
    // The converted text can be longer than count: the three bytes "a", line feed, "b" become
    // four. The failure message below gives the caller's count, not this length.
    std::string text = WithCarriageReturns(address, count);
    QvFileSystem* fs = QvFileSystem::Current();
    // A rewrite goes to a temporary file first, so that the old contents stay
    // whole until the new ones are complete.
    std::string target = append ? path : path + kTempSuffix;
    if (!append) {
        // A temporary file left by an interrupted rewrite would make the new-only open below fail.
        // A failure to delete it isn't checked here, as that open then reports it.
        QvBestEffort(fs->DeleteFile(QvFile::ToBoundaryForm(target.c_str())),
                     "the new-only open after it says");
    }
    int handle = -1;
    if (!fs->Open(QvFile::ToBoundaryForm(target.c_str()),
                  append ? QvOpenMode::kWriteAppend : QvOpenMode::kCreateNewSafely,
                  QvHostRights::kSuite, &handle)) {
        QvEx::Throw("%s couldn't open the file: \"%s\", errno %d", op, path.c_str(),
                    static_cast<int>(QvFileSystem::LastError()));
    }
    bool written = WriteAll(handle, text);
    // Read before Close and the clean-up, since later file system calls may replace the last
    // error.
    uint32_t error = QvFileSystem::LastError();
    fs->Close(handle);
    // A failed rewrite removes its temporary file and leaves the old contents as they were. A
    // failed append has no such way back: bytes that reached the file stay in it.
    if (!written) {
        if (!append) {
            QvBestEffort(fs->DeleteFile(QvFile::ToBoundaryForm(target.c_str())),
                         "clean-up; the write fails already");
        }
        QvEx::Throw("%s failed to write to a file (address 0x%p, %zu bytes): \"%s\", errno %d", op,
                    address, static_cast<size_t>(count), path.c_str(), static_cast<int>(error));
    }
    // The new contents become visible only here, after all bytes are written and the handle is
    // closed. Windows commonly refuses to move a file that is still open.
    if (!append && !fs->Move(QvFile::ToBoundaryForm(target.c_str()),
                             QvFile::ToBoundaryForm(path.c_str()))) {
        // Saved before the clean-up, whose own deletion could otherwise replace the error of the
        // move.
        error = QvFileSystem::LastError();
        QvBestEffort(fs->DeleteFile(QvFile::ToBoundaryForm(target.c_str())),
                     "clean-up; the move fails already");
        QvEx::Throw("%s couldn't replace the file: \"%s\", errno %d", op, path.c_str(),
                    static_cast<int>(error));
    }
}
