// The POSIX file system behind QvFileSystem::Default().
//
// Windows behaviour kept here:
// - share modes: every open takes an open-file-description lock on one of two
//   bytes far beyond any file's end, a reader on one, a writer on the other,
//   and then asks whether the other kind holds its byte; a reader and a writer
//   of one file thus exclude each other across the suite's processes (and
//   between two handles of one process), while readers share with readers and
//   writers with writers;
// - a symbolic link is a reparse point (a folder when its target is one), and
//   so is a folder on another device than its parent (a mount point);
// - the read-only attribute is the owner write bit; a read-only file can be
//   neither opened for writing nor deleted;
// - creation time is the birth time from statx where the file system has it.
#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <strings.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <set>

#include "qvdrives.h"
#include "qvfs.h"
#include "qvfspath.h"
#include "qvhandovermove.h"
#include "qvrandom.h"
#include "qvwinerror.h"

namespace {

constexpr off_t kReaderLockByte = LLONG_MAX - 1;
constexpr off_t kWriterLockByte = LLONG_MAX - 2;
// The byte the suite's appenders of one file lock while they append.
constexpr off_t kAppendLockByte = LLONG_MAX - 3;

// Swapped by tests while other threads of the process look up the current
// file system.
std::atomic<QvFileSystem*> g_installed{nullptr};

bool Fail(uint32_t error) {
    qvhost::SetLastError(error);
    return false;
}

bool FailErrno(int error) {
    return Fail(qvfspath::Win32ErrorFromErrno(error));
}

bool FailNotFound(const std::string& hostPath) {
    return Fail(qvfspath::Win32ErrorForMissingPath(hostPath));
}

// A path no drive maps: not there, unless the drive table itself could not
// be had, when nothing is known of any drive and the answer is "not ready"
// (a failed look, never a missing file).
bool FailUnmapped() {
    return Fail(qvhost::DriveTableError().empty() ? ERROR_PATH_NOT_FOUND : ERROR_NOT_READY);
}

bool FailOpenErrno(int error, const std::string& hostPath) {
    return error == ENOENT ? FailNotFound(hostPath) : FailErrno(error);
}

int64_t MillisOf(const struct statx_timestamp& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000 + static_cast<int64_t>(t.tv_nsec) / 1000000;
}

bool StatxAt(int dirFd, const char* path, struct statx* sx) {
    unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    return statx(dirFd, path, AT_SYMLINK_NOFOLLOW, mask, sx) == 0;
}

// The facts of one statx answer. linkTargetIsDirectory is asked for links
// only; parentDevice (or 0 when unknown) tells a mount point apart.
QvHostFileFacts FactsFromStatx(const struct statx& sx, bool linkTargetIsDirectory,
                               bool isMountPoint) {
    QvHostFileFacts facts;
    bool isLink = S_ISLNK(sx.stx_mode);
    facts.isDirectory = isLink ? linkTargetIsDirectory : S_ISDIR(sx.stx_mode);
    facts.isReparsePoint = isLink || isMountPoint;
    facts.sizeInBytes = (isLink || facts.isDirectory) ? 0 : static_cast<int64_t>(sx.stx_size);
    facts.modifiedMillis = MillisOf(sx.stx_mtime);
    facts.creationMillis =
        (sx.stx_mask & STATX_BTIME) != 0 ? MillisOf(sx.stx_btime) : MillisOf(sx.stx_ctime);
    facts.isReadOnly = !isLink && (sx.stx_mode & S_IWUSR) == 0;
    facts.numberOfLinks = static_cast<int32_t>(sx.stx_nlink);
    return facts;
}

bool LinkTargetIsDirectory(int dirFd, const char* path) {
    struct stat st;
    return fstatat(dirFd, path, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

// Whether folder/name is the host folder of a drive of the table.
bool IsFolderOfADrive(const qvhost::QvDriveTable& drives, const std::string& folder,
                      const char* name) {
    size_t nameLength = strlen(name);
    for (const qvhost::QvDrive& drive : drives) {
        const std::string& other = drive.hostFolder;
        size_t folderLength = folder.size();
        if (!folder.empty() && folder.back() == '/') {
            --folderLength;
        }
        if (other.size() == folderLength + 1 + nameLength &&
            other.compare(0, folderLength, folder, 0, folderLength) == 0 &&
            other[folderLength] == '/' && other.compare(folderLength + 1, nameLength, name) == 0) {
            return true;
        }
    }
    return false;
}

bool IsMountPoint(const std::string& hostPath, const struct statx& sx) {
    return S_ISDIR(sx.stx_mode) && qvfspath::IsMountPointHostPath(hostPath);
}

// Takes this handle's share lock and checks that no handle of the other kind
// holds its own. Both sides lock before they look, so of two racing opens at
// least one sees the other.
bool TakeShareLock(int fd, bool isReader) {
    struct flock mine = {};
    mine.l_type = F_RDLCK;
    mine.l_whence = SEEK_SET;
    mine.l_start = isReader ? kReaderLockByte : kWriterLockByte;
    mine.l_len = 1;
    if (fcntl(fd, F_OFD_SETLK, &mine) != 0) {
        // A file system without locks: share modes cannot be kept there.
        return errno == EINVAL || errno == ENOLCK || errno == EBADF;
    }
    struct flock other = {};
    other.l_type = F_WRLCK;
    other.l_whence = SEEK_SET;
    other.l_start = isReader ? kWriterLockByte : kReaderLockByte;
    other.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &other) != 0) {
        return true;
    }
    return other.l_type == F_UNLCK;
}

// "/proc/self/fd/N" names the file a descriptor holds, links resolved.
bool ResolvedPathOfDescriptor(int fd, std::string* path) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX + 1];
    ssize_t n = readlink(link, target, PATH_MAX);
    if (n <= 0) {
        return false;
    }
    path->assign(target, static_cast<size_t>(n));
    return true;
}

// The path asked, made absolute and cleaned lexically ("." and ".." and
// repeated slashes), links not resolved.
std::string AbsoluteLexicalPath(const std::string& hostPath) {
    std::string full = hostPath;
    if (full.empty() || full[0] != '/') {
        char cwd[PATH_MAX + 1];
        if (getcwd(cwd, sizeof cwd) != nullptr) {
            full = std::string(cwd) + "/" + full;
        }
    }
    std::vector<std::string> parts;
    size_t i = 0;
    while (i < full.size()) {
        size_t next = full.find('/', i);
        if (next == std::string::npos) {
            next = full.size();
        }
        std::string part = full.substr(i, next - i);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = next + 1;
    }
    std::string result;
    for (const std::string& part : parts) {
        result += "/" + part;
    }
    return result.empty() ? "/" : result;
}

// True when the descriptor holds the file at hostPath itself, not one that a
// link in a folder of the path led to. A file made there and already removed
// again by another program (a flag file taken at once by the program waiting
// for it) still names the path it was made at, marked deleted.
bool IsFileAtPath(int fd, const std::string& hostPath) {
    std::string resolved;
    if (!ResolvedPathOfDescriptor(fd, &resolved)) {
        return false;
    }
    const std::string expected = AbsoluteLexicalPath(hostPath);
    if (resolved == expected) {
        return true;
    }
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_nlink == 0 && resolved == expected + " (deleted)";
}

// Whether a flush that failed with error is one the file system does not
// offer at all for that object (fsync(2): EINVAL or EROFS for an object that
// does not support synchronization; ENOTSUP/EOPNOTSUPP; some network and
// FUSE file systems answer so for every folder), rather than one it refused
// (EIO, ENOSPC, EDQUOT, ...: the data may not be on the disk). Nothing is
// to be had by waiting for an unsupported flush: what was written is as
// durable as that file system makes anything.
bool FlushIsNotSupported(int error) {
    return error == EINVAL || error == EROFS || error == EOPNOTSUPP
#if defined(ENOTSUP) && ENOTSUP != EOPNOTSUPP
           || error == ENOTSUP
#endif
        ;
}

// Pushes the folder of hostPath (its entries: a new or moved name) to the
// disk. True when it is there, or when the file system offers no flush of
// folders; false with errno when the folder cannot be opened or its flush
// was refused.
bool SyncFolderOf(const std::string& hostPath) {
    size_t slash = hostPath.find_last_of('/');
    std::string folder =
        slash == std::string::npos ? "." : hostPath.substr(0, slash == 0 ? 1 : slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = fsync(fd) == 0 || FlushIsNotSupported(errno);
    const int error = errno;
    close(fd);
    errno = error;
    return ok;
}

// The host names of relativePath below the suite folder: false (123) for an
// empty, "." or ".." name, or a path that does not translate below folder.
bool HostNamesBeneath(const std::string& folder, const std::string& relativePath,
                      std::string* hostFolder, std::vector<std::string>* names) {
    // The names as given, before the translation tidies any away.
    for (size_t at = 0; at <= relativePath.size();) {
        size_t end = relativePath.find_first_of("\\/", at);
        if (end == std::string::npos)
            end = relativePath.size();
        const std::string name = relativePath.substr(at, end - at);
        if (name.empty() || name == "." || name == "..") {
            return Fail(ERROR_INVALID_NAME);
        }
        at = end + 1;
    }
    std::string full;
    if (!qvfspath::ToHostPath(folder, hostFolder) ||
        !qvfspath::ToHostPath(folder + "\\" + relativePath, &full) ||
        full.compare(0, hostFolder->size(), *hostFolder) != 0 ||
        (hostFolder->back() != '/' && full[hostFolder->size()] != '/')) {
        return Fail(ERROR_INVALID_NAME);
    }
    names->clear();
    size_t at = hostFolder->back() == '/' ? hostFolder->size() : hostFolder->size() + 1;
    while (at <= full.size()) {
        size_t end = full.find('/', at);
        if (end == std::string::npos)
            end = full.size();
        std::string name = full.substr(at, end - at);
        if (name.empty() || name == "." || name == "..") {
            return Fail(ERROR_INVALID_NAME);
        }
        names->push_back(name);
        at = end + 1;
    }
    return !names->empty() || Fail(ERROR_INVALID_NAME);
}

// A temporary name a writer gives WriteNewFileBeneath: one plain name of
// ASCII letters, digits, ".", "-" and "_", beginning with ".".
bool IsWritersTemporaryName(const std::string& name) {
    if (name.size() < 2 || name.size() > 200 || name[0] != '.' || name == "..") {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '-' || c == '_';
    });
}

// Opens the folder names[0 .. count) below the open folder root, each level
// reached from the one above through its descriptor and never through a
// link; with make, missing levels are made with the rights. The folder's
// descriptor, or -1 with the error set.
int OpenFoldersBeneath(int root, const std::vector<std::string>& names, size_t count, bool make,
                       QvHostRights rights) {
    if (count == 0) {
        return dup(root);
    }
    // Each level is opened first and made only when it is missing: most
    // levels of a restored tree are there already.
    int current = root;
    for (size_t i = 0; i < count; ++i) {
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int next = openat(current, names[i].c_str(), flags);
        int error = errno;
        bool made = false;
        if (next < 0 && error == ENOENT && make) {
            const mode_t mode = rights == QvHostRights::kSuite ? 0755 : 0777;
            made = mkdirat(current, names[i].c_str(), mode) == 0;
            if (!made && errno != EEXIST) {
                FailErrno(errno);
                if (current != root) {
                    close(current);
                }
                return -1;
            }
            next = openat(current, names[i].c_str(), flags);
            error = errno;
        }
        if (current != root) {
            close(current);
        }
        if (next < 0) {
            // A link (ELOOP), or something else than a folder (ENOTDIR).
            error == ELOOP || error == ENOTDIR ? Fail(ERROR_ACCESS_DENIED)
            : error == ENOENT                  ? Fail(ERROR_PATH_NOT_FOUND)
                                               : FailErrno(error);
            return -1;
        }
        if (made && rights == QvHostRights::kSuite) {
            fchmod(next, 0755);
        }
        current = next;
    }
    return current;
}

// The folder of relativePath below the suite folder without its last
// levelsLeftOut levels, opened (and, with make, made) as OpenFoldersBeneath
// does; *names receives the path's host names. -1 with the error set.
int OpenFolderOfPathBeneath(const std::string& folder, const std::string& relativePath,
                            size_t levelsLeftOut, bool make, QvHostRights rights,
                            std::vector<std::string>* names) {
    std::string hostFolder;
    if (!HostNamesBeneath(folder, relativePath, &hostFolder, names)) {
        return -1;
    }
    int root = open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        FailOpenErrno(errno, hostFolder);
        return -1;
    }
    int opened = OpenFoldersBeneath(root, *names, names->size() - levelsLeftOut, make, rights);
    close(root);
    return opened;
}

// A large read usually lands in fresh memory: ask for huge pages there, so
// the copy does not stop at every 4 KB page to fault it in.
void AdviseHugePages(char* buffer, uint64_t count) {
    constexpr uint64_t kHugePage = 2 << 20;
    if (count < 16 * kHugePage) {
        return;
    }
    uint64_t start = (reinterpret_cast<uint64_t>(buffer) + kHugePage - 1) & ~(kHugePage - 1);
    uint64_t end = (reinterpret_cast<uint64_t>(buffer) + count) & ~(kHugePage - 1);
    if (end > start) {
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
}

bool WriteAll(int fd, const char* data, uint64_t count, uint64_t* done) {
    *done = 0;
    while (*done < count) {
        uint64_t chunk = count - *done;
        if (chunk > 0x40000000ULL) {
            chunk = 0x40000000ULL;
        }
        ssize_t n = write(fd, data + *done, chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FailErrno(errno);
        }
        if (n == 0) {
            return FailErrno(ENOSPC);
        }
        *done += static_cast<uint64_t>(n);
    }
    return true;
}

mode_t FileModeOf(QvHostRights rights) {
    switch (rights) {
        case QvHostRights::kSuite:
            return 0644;
        case QvHostRights::kOwnerOnly:
            return 0600;
        default:
            return 0666;
    }
}

// A file made under a name ending ".exe" (any case) is a program, as Windows
// runs any such file: it gets an execute right beside each read right, so a
// copy the suite makes of one of its programs (the restore downloader's
// workers) can be started.
mode_t CreateModeOf(const std::string& host, QvHostRights rights) {
    const mode_t mode = FileModeOf(rights);
    const size_t n = host.size();
    const bool program = n > 4 && strcasecmp(host.c_str() + n - 4, ".exe") == 0;
    return program ? mode | ((mode & 0444) >> 2) : mode;
}

mode_t FolderModeOf(QvHostRights rights) {
    switch (rights) {
        case QvHostRights::kSuite:
            return 0755;
        case QvHostRights::kOwnerOnly:
            return 0700;
        default:
            return 0777;
    }
}

class QvPosixFileSystem : public QvFileSystem {
public:
    bool GetFacts(const std::string& path, QvHostFileFacts* facts) override {
        std::string host;
        if (!qvfspath::ToHostPath(path, &host)) {
            return FailUnmapped();
        }
        struct statx sx;
        if (!StatxAt(AT_FDCWD, host.c_str(), &sx)) {
            return FailOpenErrno(errno, host);
        }
        bool linkToDirectory =
            S_ISLNK(sx.stx_mode) && LinkTargetIsDirectory(AT_FDCWD, host.c_str());
        *facts = FactsFromStatx(sx, linkToDirectory, IsMountPoint(host, sx));
        return true;
    }

    bool Open(const std::string& path, QvOpenMode mode, QvHostRights rights, int* handle) override {
        *handle = -1;
        std::string host;
        if (!qvfspath::ToHostPath(path, &host)) {
            return FailUnmapped();
        }
        if (mode == QvOpenMode::kRead || mode == QvOpenMode::kReadExclusive) {
            return OpenForReading(host, mode == QvOpenMode::kReadExclusive, handle);
        }
        if (mode == QvOpenMode::kAppendUnshared) {
            return OpenForAppendUnshared(host, rights, handle);
        }
        const bool createsNew =
            mode == QvOpenMode::kCreateNewSafely || mode == QvOpenMode::kCreateNewSafelyForAppend;
        int flags = O_RDWR | O_CLOEXEC;
        mode_t createMode = CreateModeOf(host, rights);
        // An existing file is opened as what stands at the path: never through
        // a link there, and checked once opened (below).
        const bool existing = mode == QvOpenMode::kWriteAppend ||
                              mode == QvOpenMode::kWriteTruncate ||
                              mode == QvOpenMode::kWriteInPlace;
        switch (mode) {
            case QvOpenMode::kWriteAppend:
                flags |= O_APPEND | O_NOFOLLOW;
                break;
            case QvOpenMode::kWriteTruncate:
            case QvOpenMode::kWriteInPlace:
                flags |= O_NOFOLLOW;
                break;
            case QvOpenMode::kCreateNewSafely:
                flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
                break;
            case QvOpenMode::kCreateNewSafelyForAppend:
                flags |= O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND;
                break;
            case QvOpenMode::kCreateAlways:
                flags |= O_CREAT;
                break;
            default:
                break;
        }
        int fd = open(host.c_str(), flags, createMode);
        bool canLock = true;
        if (fd < 0 && errno == EACCES) {
            // A write-only file: no read access for the share lock.
            fd = open(host.c_str(), (flags & ~O_RDWR) | O_WRONLY, createMode);
            canLock = false;
        }
        if (fd < 0) {
            int error = errno;
            if (error == EEXIST) {
                return Fail(ERROR_FILE_EXISTS);
            }
            if (error == EISDIR || error == ELOOP) {
                return Fail(ERROR_ACCESS_DENIED);
            }
            return FailOpenErrno(error, host);
        }
        // A folder, or a read-only file (the owner write bit is clear: the
        // root user would be let through by the host).
        struct stat st;
        if (fstat(fd, &st) != 0) {
            // A file this open made is its own: it goes again with the open
            // that failed, with no look at it (the disk just refused one).
            const int error = errno;
            close(fd);
            if (createsNew)
                unlink(host.c_str());
            return FailErrno(error);
        }
        if (S_ISDIR(st.st_mode) ||
            (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0 && !createsNew)) {
            close(fd);
            return Fail(ERROR_ACCESS_DENIED);
        }
        // What was opened must be a plain file of one name (no second name
        // of a file elsewhere), as the writers' check of the path demands;
        // tested on the open descriptor, so nothing can be swapped in between.
        if (existing && (!S_ISREG(st.st_mode) || st.st_nlink != 1)) {
            close(fd);
            return Fail(ERROR_ACCESS_DENIED);
        }
        if (createsNew) {
            if (!IsFileAtPath(fd, host)) {
                close(fd);
                unlink(host.c_str());
                return Fail(ERROR_ACCESS_DENIED);
            }
            if (rights != QvHostRights::kDefault) {
                fchmod(fd, createMode);  // whatever the umask
            }
        }
        if (canLock && !TakeShareLock(fd, false)) {
            close(fd);
            return Fail(ERROR_SHARING_VIOLATION);
        }
        if ((mode == QvOpenMode::kWriteTruncate || mode == QvOpenMode::kCreateAlways) &&
            ftruncate(fd, 0) != 0) {
            int error = errno;
            close(fd);
            return FailErrno(error);
        }
        *handle = fd;
        return true;
    }

    bool Read(int handle, void* buffer, uint64_t count, uint64_t* done) override {
        *done = 0;
        char* out = static_cast<char*>(buffer);
        AdviseHugePages(out, count);
        while (*done < count) {
            uint64_t chunk = count - *done;
            if (chunk > 0x40000000ULL) {
                chunk = 0x40000000ULL;
            }
            ssize_t n = read(handle, out + *done, chunk);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return FailErrno(errno);
            }
            if (n == 0) {
                break;
            }
            *done += static_cast<uint64_t>(n);
        }
        return true;
    }

    bool Write(int handle, const void* buffer, uint64_t count, uint64_t* done) override {
        return WriteAll(handle, static_cast<const char*>(buffer), count, done);
    }

    bool Seek(int handle, int64_t offset) override {
        if (offset < 0) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        return lseek(handle, offset, SEEK_SET) >= 0 || FailErrno(errno);
    }

    bool Sync(int handle) override { return fdatasync(handle) == 0 || FailErrno(errno); }

    bool GetFactsOf(int handle, QvHostFileFacts* facts) override {
        struct statx sx;
        if (statx(handle, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
            return FailErrno(errno);
        }
        *facts = FactsFromStatx(sx, false, false);
        return true;
    }

    bool LockForAppend(int handle, bool take) override {
        struct flock lock = {};
        lock.l_type = take ? F_WRLCK : F_UNLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = kAppendLockByte;
        lock.l_len = 1;
        while (fcntl(handle, take ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0) {
            if (errno != EINTR) {
                return FailErrno(errno);
            }
        }
        return true;
    }

    bool SetLength(int handle, int64_t size) override {
        if (size < 0) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        return ftruncate(handle, static_cast<off_t>(size)) == 0 || FailErrno(errno);
    }

    void Close(int handle) override {
        if (handle >= 0) {
            close(handle);
        }
    }

    bool Move(const std::string& from, const std::string& to) override {
        return MoveFile(from, to, true);
    }

    // Move, with or without pushing the file and its folder to the disk.
    bool MoveFile(const std::string& from, const std::string& to, bool synced) {
        std::string hostFrom;
        std::string hostTo;
        if (!qvfspath::ToHostPath(from, &hostFrom) || !qvfspath::ToHostPath(to, &hostTo)) {
            return FailUnmapped();
        }
        // Windows never replaces a read-only file (the owner write bit is its
        // read-only attribute here).
        struct stat target;
        if (lstat(hostTo.c_str(), &target) == 0 && S_ISREG(target.st_mode) &&
            (target.st_mode & S_IWUSR) == 0) {
            return Fail(ERROR_ACCESS_DENIED);
        }
        // The moved file's bytes reach the disk before its name does: a
        // refused flush fails the move and leaves the old file in place.
        if (synced && !SyncFile(hostFrom)) {
            return false;
        }
        if (rename(hostFrom.c_str(), hostTo.c_str()) == 0) {
            // The new name reaches the disk too; when the folder cannot be
            // flushed the file is in place but might not be after a power
            // cut, which is no move the caller may count on.
            if (synced && !SyncFolderOf(hostTo)) {
                return FailErrno(errno);
            }
            return true;
        }
        int error = errno;
        if (error == EXDEV) {
            return MoveAcrossFileSystems(hostFrom, hostTo);
        }
        if (error == EISDIR) {
            return Fail(ERROR_ACCESS_DENIED);
        }
        return FailOpenErrno(
            error, error == ENOENT && access(hostFrom.c_str(), F_OK) == 0 ? hostTo : hostFrom);
    }

    bool DeleteFile(const std::string& path) override {
        std::string host;
        if (!qvfspath::ToHostPath(path, &host)) {
            return FailUnmapped();
        }
        struct stat st;
        if (lstat(host.c_str(), &st) != 0) {
            return FailOpenErrno(errno, host);
        }
        if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0)) {
            return Fail(ERROR_ACCESS_DENIED);
        }
        return unlink(host.c_str()) == 0 || FailOpenErrno(errno, host);
    }

    bool SetReadOnly(const std::string& path, bool readOnly) override {
        std::string host;
        if (!qvfspath::ToHostPath(path, &host)) {
            return FailUnmapped();
        }
        struct stat st;
        if (lstat(host.c_str(), &st) != 0) {
            return FailOpenErrno(errno, host);
        }
        if (S_ISLNK(st.st_mode)) {
            return true;
        }
        mode_t mode = st.st_mode & 07777;
        mode = readOnly ? (mode & ~static_cast<mode_t>(0222)) : (mode | S_IWUSR);
        return chmod(host.c_str(), mode) == 0 || FailErrno(errno);
    }

    bool SetTimes(const std::string& path, int64_t creationMillis,
                  int64_t modifiedMillis) override {
        int fd = -1;
        if (!Open(path, QvOpenMode::kWriteAppend, QvHostRights::kDefault, &fd)) {
            return false;
        }
        const bool set = SetTimesOf(fd, creationMillis, modifiedMillis);
        close(fd);
        return set;
    }

    bool SetTimesOf(int fd, int64_t /*creationMillis*/, int64_t modifiedMillis) override {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        int64_t seconds = modifiedMillis / 1000;
        int64_t millis = modifiedMillis % 1000;
        if (millis < 0) {
            millis += 1000;
            seconds -= 1;
        }
        times[1].tv_sec = static_cast<time_t>(seconds);
        times[1].tv_nsec = static_cast<long>(millis * 1000000);
        return futimens(fd, times) == 0 || FailErrno(errno);
    }

    bool MakeDirectory(const std::string& path, QvHostRights rights) override {
        std::string host;
        if (!qvfspath::ToHostPath(path, &host)) {
            return FailUnmapped();
        }
        mode_t mode = FolderModeOf(rights);
        if (mkdir(host.c_str(), mode) != 0) {
            return errno == EEXIST ? Fail(ERROR_ALREADY_EXISTS) : FailOpenErrno(errno, host);
        }
        if (rights != QvHostRights::kDefault) {
            chmod(host.c_str(), mode);
        }
        return true;
    }

    bool RemoveDirectory(const std::string& path) override {
        std::string host;
        if (!qvfspath::ToHostPath(path, &host)) {
            return FailUnmapped();
        }
        if (rmdir(host.c_str()) == 0) {
            return true;
        }
        if (errno == ENOTDIR) {
            return Fail(ERROR_DIRECTORY);
        }
        return FailOpenErrno(errno, host);
    }

    bool ApplySuiteRights(const std::string& path) override {
        return ApplyRights(path, QvHostRights::kSuite);
    }

    bool ApplyOwnerOnlyRights(const std::string& path) override {
        return ApplyRights(path, QvHostRights::kOwnerOnly);
    }

    // Sets the rights of the object itself, never of what a link at the
    // path points to: through the descriptor of what was opened. Owner-only
    // rights are refused on an object of another user.
    static bool ApplyRights(const std::string& path, QvHostRights rights) {
        std::string host;
        if (!qvfspath::ToHostPath(path, &host)) {
            return FailUnmapped();
        }
        int fd = open(host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return FailOpenErrno(errno, host);
        }
        struct stat st;
        bool ok = fstat(fd, &st) == 0 || FailErrno(errno);
        if (ok && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
            ok = Fail(ERROR_ACCESS_DENIED);
        }
        if (ok && rights == QvHostRights::kOwnerOnly && st.st_uid != geteuid()) {
            ok = Fail(ERROR_ACCESS_DENIED);
        }
        if (ok) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            const mode_t mode = S_ISDIR(st.st_mode) ? FolderModeOf(rights) : FileModeOf(rights);
            ok = chmod(self.c_str(), mode) == 0 || FailErrno(errno);
        }
        close(fd);
        return ok;
    }

    bool MakeDirectoriesBeneath(const std::string& folder, const std::string& relativePath,
                                QvHostRights rights) override {
        std::vector<std::string> names;
        int made = OpenFolderOfPathBeneath(folder, relativePath, 0, true, rights, &names);
        if (made < 0) {
            return false;
        }
        close(made);
        return true;
    }

    bool OpenFileBeneathForReading(const std::string& folder, const std::string& relativePath,
                                   int* handle) override {
        *handle = -1;
        std::vector<std::string> names;
        int parent =
            OpenFolderOfPathBeneath(folder, relativePath, 1, false, QvHostRights::kDefault, &names);
        if (parent < 0) {
            return false;
        }
        // Non-blocking, so a pipe put in the file's place is not waited for.
        int fd =
            openat(parent, names.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        int error = errno;
        close(parent);
        if (fd < 0) {
            return error == ELOOP || error == EISDIR ? Fail(ERROR_ACCESS_DENIED) : FailErrno(error);
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
            close(fd);
            return Fail(ERROR_ACCESS_DENIED);
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (!TakeShareLock(fd, true)) {
            close(fd);
            return Fail(ERROR_SHARING_VIOLATION);
        }
        *handle = fd;
        return true;
    }

    bool CreateFileBeneath(const std::string& folder, const std::string& relativePath,
                           QvHostRights rights, int* handle) override {
        *handle = -1;
        std::vector<std::string> names;
        int parent = OpenFolderOfPathBeneath(folder, relativePath, 1, true, rights, &names);
        if (parent < 0) {
            return false;
        }
        const char* name = names.back().c_str();
        const mode_t createMode = rights == QvHostRights::kSuite ? 0644 : 0666;
        int fd = openat(parent, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        const bool created = fd >= 0;
        if (fd < 0 && errno == EEXIST) {
            fd = openat(parent, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        }
        int error = errno;
        close(parent);
        if (fd < 0) {
            return error == ELOOP || error == EISDIR ? Fail(ERROR_ACCESS_DENIED) : FailErrno(error);
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
            (!created && (st.st_mode & S_IWUSR) == 0)) {
            close(fd);
            return Fail(ERROR_ACCESS_DENIED);
        }
        if (created && rights == QvHostRights::kSuite) {
            fchmod(fd, 0644);
        }
        if (!TakeShareLock(fd, false)) {
            close(fd);
            return Fail(ERROR_SHARING_VIOLATION);
        }
        if (!created && ftruncate(fd, 0) != 0) {
            error = errno;
            close(fd);
            return FailErrno(error);
        }
        *handle = fd;
        return true;
    }

    bool WriteNewFileBeneath(const std::string& folder, const std::string& relativePath, QvHostRights rights,
                             const std::function<bool(int handle)>& fill, const std::string& temporaryName) override {
        if (!temporaryName.empty() && !IsWritersTemporaryName(temporaryName)) {
            return Fail(ERROR_INVALID_NAME);
        }
        std::vector<std::string> names;
        const int parent = OpenFolderOfPathBeneath(folder, relativePath, 1, true, rights, &names);
        if (parent < 0) {
            return false;
        }
        const std::string& name = names.back();
        std::string temporary;
        int fd = -1;
        int error = EEXIST;
        for (int attempt = 0; attempt < 4 && fd < 0 && error == EEXIST; ++attempt) {
            if (!temporaryName.empty()) {
                // The writer's own name: what a killed run of it left there
                // goes first (a link itself, never what it points to).
                temporary = temporaryName;
                struct stat left;
                if (attempt > 0 && fstatat(parent, temporary.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0) {
                    if (S_ISDIR(left.st_mode)) {
                        close(parent);
                        return Fail(ERROR_ACCESS_DENIED);
                    }
                    unlinkat(parent, temporary.c_str(), 0);
                }
            } else {
                // A fresh name no one can have prepared: a dot, so that it
                // stays out of sight, and 16 random hexadecimal digits.
                unsigned char bytes[8];
                if (!QvHostGetRandomBytes(bytes, sizeof bytes)) {
                    close(parent);
                    return Fail(ERROR_NOT_ENOUGH_MEMORY);
                }
                static constexpr char kHex[] = "0123456789abcdef";
                temporary = ".qvnew-";
                for (unsigned char byte : bytes) {
                    temporary += kHex[byte >> 4];
                    temporary += kHex[byte & 15];
                }
            }
            fd = openat(parent, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        FileModeOf(rights));
            error = errno;
        }
        if (fd < 0) {
            close(parent);
            return FailErrno(error);
        }
        if (rights != QvHostRights::kDefault) {
            fchmod(fd, FileModeOf(rights));  // whatever the umask
        }
        bool ok = fill(fd);
        uint32_t failure = ok ? 0 : qvhost::GetLastError();
        close(fd);
        if (ok) {
            // Only a plain, writable file is replaced; the rename itself
            // never follows a link that appears meanwhile.
            struct stat existing;
            if (fstatat(parent, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
                if (!S_ISREG(existing.st_mode) || (existing.st_mode & S_IWUSR) == 0) {
                    ok = false;
                    failure = ERROR_ACCESS_DENIED;
                }
            } else if (errno != ENOENT) {
                ok = false;
                failure = qvfspath::Win32ErrorFromErrno(errno);
            }
            if (ok && renameat(parent, temporary.c_str(), parent, name.c_str()) != 0) {
                ok = false;
                failure = errno == EISDIR || errno == ENOTEMPTY ? ERROR_ACCESS_DENIED
                                                                : qvfspath::Win32ErrorFromErrno(errno);
            }
        }
        if (!ok) {
            unlinkat(parent, temporary.c_str(), 0);
        }
        close(parent);
        return ok || Fail(failure);
    }

    bool RemoveFileBeneath(const std::string& folder, const std::string& relativePath) override {
        std::vector<std::string> names;
        const int parent =
            OpenFolderOfPathBeneath(folder, relativePath, 1, false, QvHostRights::kDefault, &names);
        if (parent < 0) {
            return false;
        }
        struct stat facts;
        bool ok = fstatat(parent, names.back().c_str(), &facts, AT_SYMLINK_NOFOLLOW) == 0 || FailErrno(errno);
        if (ok && S_ISDIR(facts.st_mode)) {
            ok = Fail(ERROR_ACCESS_DENIED);
        }
        if (ok && unlinkat(parent, names.back().c_str(), 0) != 0) {
            ok = FailErrno(errno);
        }
        close(parent);
        return ok;
    }

    bool SyncFileSystemsOf(const std::vector<std::string>& paths, std::vector<std::string>* unsynced) override {
        std::set<dev_t> synced;
        std::set<dev_t> failed;
        bool ok = true;
        for (const std::string& path : paths) {
            std::string host;
            struct stat facts {};
            // Only plain files and folders are opened: never a device or a
            // pipe, and never through a link.
            int fd = -1;
            if (qvfspath::ToHostPath(path, &host) && lstat(host.c_str(), &facts) == 0 &&
                (S_ISREG(facts.st_mode) || S_ISDIR(facts.st_mode))) {
                fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            }
            struct stat opened {};
            if (fd < 0 || fstat(fd, &opened) != 0 || !(S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode))) {
                if (fd >= 0) {
                    close(fd);
                }
                ok = false;
                if (unsynced != nullptr) {
                    unsynced->push_back(path);
                }
                continue;
            }
            if (synced.count(opened.st_dev) == 0 && failed.count(opened.st_dev) == 0) {
                (syncfs(fd) == 0 ? synced : failed).insert(opened.st_dev);
            }
            close(fd);
            if (failed.count(opened.st_dev) != 0) {
                ok = false;
                if (unsynced != nullptr) {
                    unsynced->push_back(path);
                }
            }
        }
        return ok;
    }

    bool LockDownFolder(const std::string& path) override {
        std::string host;
        if (!qvfspath::ToHostPath(path, &host)) {
            return FailUnmapped();
        }
        struct stat st;
        if (lstat(host.c_str(), &st) != 0) {
            return FailOpenErrno(errno, host);
        }
        if (!S_ISDIR(st.st_mode)) {
            return Fail(ERROR_DIRECTORY);
        }
        if (lchown(host.c_str(), 0, 0) != 0 || chmod(host.c_str(), 0755) != 0) {
            return FailErrno(errno);
        }
        return true;
    }

    bool ListDirectory(const std::string& path, std::vector<QvHostDirEntry>* entries) override {
        entries->clear();
        std::string host;
        if (!qvfspath::ToHostPath(path, &host)) {
            return FailUnmapped();
        }
        DIR* dir = opendir(host.c_str());
        if (dir == nullptr) {
            int error = errno;
            if (error == ENOENT || error == ENOTDIR) {
                return Fail(ERROR_PATH_NOT_FOUND);
            }
            return FailErrno(error);
        }
        int dirFd = dirfd(dir);
        std::shared_ptr<const qvhost::QvDriveTable> drives = qvhost::GetDriveTable();
        struct stat folder;
        bool knowFolder = fstat(dirFd, &folder) == 0;
        for (;;) {
            errno = 0;
            struct dirent* entry = readdir(dir);
            if (entry == nullptr) {
                int error = errno;
                closedir(dir);
                return error == 0 || FailErrno(error);
            }
            const char* name = entry->d_name;
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
                continue;
            }
            struct statx sx;
            if (!StatxAt(dirFd, name, &sx)) {
                const int error = errno;
                if (error == ENOENT || error == ENOTDIR) {
                    continue;  // gone since the folder was read
                }
                // An entry that is there but whose facts could not be had:
                // the listing is not whole, and says so.
                closedir(dir);
                return FailErrno(error);
            }
            bool isLink = S_ISLNK(sx.stx_mode);
            // A folder entry is reached through a path that is no drive root:
            // another file system mounted there, or another drive's folder,
            // is a junction to the suite.
            bool mountPoint =
                S_ISDIR(sx.stx_mode) &&
                ((knowFolder && makedev(sx.stx_dev_major, sx.stx_dev_minor) != folder.st_dev) ||
                 ((sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
                  (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) ||
                 IsFolderOfADrive(*drives, host, name));
            QvHostDirEntry item;
            item.name = qvfspath::ToSuiteName(name);
            item.facts =
                FactsFromStatx(sx, isLink && LinkTargetIsDirectory(dirFd, name), mountPoint);
            entries->push_back(std::move(item));
        }
    }

    bool GetCurrentDirectory(std::string* path) override {
        char cwd[PATH_MAX + 1];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            return FailErrno(errno);
        }
        return qvfspath::ToSuitePath(cwd, path) || Fail(ERROR_PATH_NOT_FOUND);
    }

    bool SetCurrentDirectory(const std::string& path) override {
        std::string host;
        if (!qvfspath::ToHostPath(path, &host)) {
            return FailUnmapped();
        }
        if (chdir(host.c_str()) != 0) {
            return errno == ENOTDIR ? Fail(ERROR_DIRECTORY) : FailOpenErrno(errno, host);
        }
        return true;
    }

private:
    static bool OpenForReading(const std::string& host, bool exclusive, int* handle) {
        int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return FailOpenErrno(errno, host);
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            close(fd);
            return Fail(ERROR_ACCESS_DENIED);
        }
        // An exclusive reader holds both share locks (and finds no other
        // handle's): readers and writers that come later each see one.
        if (!TakeShareLock(fd, true) || (exclusive && !TakeShareLock(fd, false))) {
            close(fd);
            return Fail(ERROR_SHARING_VIOLATION);
        }
        *handle = fd;
        return true;
    }

    // One open and nothing more for an existing file: the log writer's path,
    // which runs for every line of every program. It checks what the open
    // itself checks: a link as the final name is refused (ELOOP), a folder
    // too (EISDIR), and a pipe without a reader is not waited for
    // (O_NONBLOCK, ENXIO). Its files lie in the suite's own locked folders.
    static bool OpenForAppendUnshared(const std::string& host, QvHostRights rights, int* handle) {
        constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        int fd = open(host.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT) {
            fd = open(host.c_str(), kFlags | O_CREAT | O_EXCL, FileModeOf(rights));
            if (fd >= 0 && rights != QvHostRights::kDefault) {
                fchmod(fd, FileModeOf(rights));  // whatever the umask
            } else if (fd < 0 && errno == EEXIST) {
                // Another writer made it meanwhile.
                fd = open(host.c_str(), kFlags);
            }
        }
        if (fd < 0) {
            const int error = errno;
            return error == EISDIR || error == ELOOP ? Fail(ERROR_ACCESS_DENIED)
                                                     : FailOpenErrno(error, host);
        }
        *handle = fd;
        return true;
    }

    // Pushes a file's bytes to the disk; false (the error set) when it cannot
    // be opened or its flush is refused. A link has no bytes of its own to
    // push: true.
    static bool SyncFile(const std::string& host) {
        int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            const int error = errno;
            return error == ELOOP || FailOpenErrno(error, host);
        }
        // A file system that offers no flush of the file leaves nothing to
        // wait for; a refused one fails.
        const bool ok = fdatasync(fd) == 0 || FlushIsNotSupported(errno);
        const int error = errno;
        close(fd);
        return ok || FailErrno(error);
    }

    // rename cannot cross file systems: copy beside the destination, sync,
    // rename over it, then remove the source. Any failure undoes the copy and
    // reports false; the source is then untouched.
    static bool MoveAcrossFileSystems(const std::string& from, const std::string& to) {
        int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (in < 0) {
            return FailOpenErrno(errno, from);
        }
        struct stat st;
        if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(in);
            return Fail(ERROR_ACCESS_DENIED);
        }
        std::string temp = to + ".qvmove" + std::to_string(getpid()) + ".tmp";
        int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       st.st_mode & 0777);
        if (out < 0) {
            int error = errno;
            close(in);
            return FailOpenErrno(error, temp);
        }
        bool ok = true;
        static constexpr size_t kChunk = 1 << 20;
        std::vector<char> buffer(kChunk);
        for (;;) {
            ssize_t n = read(in, buffer.data(), kChunk);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                ok = FailErrno(errno);
                break;
            }
            if (n == 0) {
                break;
            }
            uint64_t done = 0;
            if (!WriteAll(out, buffer.data(), static_cast<uint64_t>(n), &done)) {
                ok = false;
                break;
            }
        }
        close(in);
        if (ok && fsync(out) != 0 && !FlushIsNotSupported(errno)) {
            ok = FailErrno(errno);
        }
        close(out);
        if (ok && rename(temp.c_str(), to.c_str()) != 0) {
            ok = FailErrno(errno);
        }
        if (!ok) {
            unlink(temp.c_str());
            return false;
        }
        if (!SyncFolderOf(to)) {
            // The copy's name may not survive a power cut: the source stays.
            return FailErrno(errno);
        }
        if (unlink(from.c_str()) != 0) {
            // The destination holds the data but the source stayed: not a move.
            return FailErrno(errno);
        }
        return true;
    }
};

}  // namespace

QvFileSystem* QvFileSystem::Default() {
    static QvPosixFileSystem posix;
    return &posix;
}

bool QvMoveHandOverFile(const std::string& from, const std::string& to) {
    QvFileSystem* current = QvFileSystem::Current();
    if (current != QvFileSystem::Default()) {
        return current->Move(from, to);
    }
    return static_cast<QvPosixFileSystem*>(current)->MoveFile(from, to, false);
}

QvFileSystem* QvFileSystem::Current() {
    QvFileSystem* installed = g_installed.load();
    return installed != nullptr ? installed : Default();
}

QvFileSystem* QvFileSystem::Install(QvFileSystem* fs) {
    QvFileSystem* previous = g_installed.exchange(fs);
    return previous != nullptr ? previous : Default();
}

uint32_t QvFileSystem::LastError() {
    return qvhost::GetLastError();
}

void QvFileSystem::SetLastError(uint32_t error) {
    qvhost::SetLastError(error);
}
