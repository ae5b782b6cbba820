// The host layer's file system: the one door through which the suite's file
// code reaches the host's files and folders.
//
// Paths are the suite's own (Windows form, UTF-8: "C:\dir\file", with or
// without the "\\?\" prefix); the implementation translates them to host
// paths. Every operation reports failure by its result and leaves a Win32
// error number for QvFileSystem::LastError() on the calling thread (2 file
// not found, 3 path not found, 5 access denied, 32 sharing violation, 80 file
// exists, 112 disk full, ...).
//
// Tests replace the file system with QvFileSystem::Install (a wrapper that
// forwards to Default() and injects faults: the Nth rename fails, a write
// comes back short, the disk fills up). Install is not thread-safe: call it
// while no other thread uses files.
//
// The answers of the calls that change the disk are [[nodiscard]]: a caller
// checks them, or says with QvBestEffort why it goes on whatever happened.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "qvbesteffort.h"

// The facts of one file or folder, as Windows reports them.
struct QvHostFileFacts {
    int64_t sizeInBytes = 0;      // 0 for a folder and for a link
    int64_t modifiedMillis = 0;   // GMT milliseconds since 1970
    int64_t creationMillis = 0;   // birth time where the host keeps it, else change time
    bool isDirectory = false;     // a folder, or a link whose target is a folder
    bool isReparsePoint = false;  // a symbolic link, or a mount point inside a drive
    bool isReadOnly = false;      // the owner write bit is clear
    int32_t numberOfLinks = 1;
};

struct QvHostDirEntry {
    std::string name;  // the entry's own name (suite form), never "." or ".."
    QvHostFileFacts facts;
};

// How a file is opened. Share modes follow Windows among the suite's
// processes: a reader (kRead) and a writer of one file exclude each other
// (the later one fails with 32, sharing violation); readers share with
// readers and writers with writers.
enum class QvOpenMode {
    kRead,                      // existing file, reading
    kReadExclusive,             // existing file, reading, sharing with no other reader or writer
    kWriteTruncate,             // existing file, writing, emptied
    kWriteAppend,               // existing file, every write goes to its end
                                // (both: a link as the final name is never
                                // followed, and anything but a plain file of
                                // one name is refused (5))
    kCreateNewSafely,           // new file only (80 when one exists); refused (5) and removed when
                                // the file did not land at the path asked, e.g. through a link
    kCreateNewSafelyForAppend,  // the same, every write going to the file's end (another
                                // process may append to the new file at once)
    kCreateAlways,              // new or emptied file, following links as Windows does
    kWriteInPlace,              // existing file, writing at the position Seek sets, nothing
                                // emptied (the same checks of the file as kWriteAppend)
    kAppendUnshared,            // new or existing file, every write going to its end, with no
                                // share mode and no check beyond the open's own (for the many
                                // writers of one log): a link as the final name is refused (5)
};

// Rights given to a folder or file the suite makes.
enum class QvHostRights {
    kDefault,  // the host's defaults (the process's umask)
    kSuite,    // the suite's rights: owner full control, others may read (0755 / 0644)
    kOwnerOnly,  // the owner alone (0700 / 0600): files that carry secrets
};

class QvFileSystem {
public:
    virtual ~QvFileSystem() = default;

    // The file system in use (Default() unless a test installed another).
    static QvFileSystem* Current();
    // Installs fs (null puts back Default()); returns the one replaced. The
    // caller keeps ownership of fs and must keep it alive while installed.
    static QvFileSystem* Install(QvFileSystem* fs);
    // The host's real file system.
    static QvFileSystem* Default();

    // The Win32 error number of the calling thread's last failed operation.
    static uint32_t LastError();
    static void SetLastError(uint32_t error);

    // Facts of a path without following a final link. False (2 or 3) when
    // nothing is there.
    virtual bool GetFacts(const std::string& path, QvHostFileFacts* facts) = 0;

    // Opens a file; *handle receives a descriptor for the calls below.
    virtual bool Open(const std::string& path, QvOpenMode mode, QvHostRights rights,
                      int* handle) = 0;
    // Reads up to count bytes at the current position; fewer only at the end
    // of the file. *done holds the number read.
    virtual bool Read(int handle, void* buffer, uint64_t count, uint64_t* done) = 0;
    // Writes all count bytes unless an error (e.g. 112, disk full) stops it;
    // *done holds the number written, also on failure.
    [[nodiscard]] virtual bool Write(int handle, const void* buffer, uint64_t count,
                                     uint64_t* done) = 0;
    virtual bool Seek(int handle, int64_t offset) = 0;
    // Pushes the file's data to the disk.
    [[nodiscard]] virtual bool Sync(int handle) = 0;
    // The facts of the file a handle holds: the file that was opened, also
    // when its name now leads elsewhere.
    virtual bool GetFactsOf(int handle, QvHostFileFacts* facts) = 0;
    // Takes, waiting for it, the lock that the suite's appenders of one file
    // hold while they append and check their append (true), or lets it go
    // (false). It keeps appenders from each other only: readers and other
    // writers are not held up. Closing the handle lets it go as well. False
    // when the host cannot lock the file (a file system without locks).
    virtual bool LockForAppend(int handle, bool take) = 0;
    // Sets the length of a file open for writing to size bytes: a longer
    // file loses its bytes from size on, a shorter one grows with zero
    // bytes. A negative size is refused (87).
    [[nodiscard]] virtual bool SetLength(int handle, int64_t size) = 0;
    virtual void Close(int handle) = 0;

    // Moves a file over another, replacing it, in one step; the moved file
    // is on disk first: when its bytes cannot be pushed to the disk the move
    // fails and the old file stays in place. After the step the folder's new
    // entry is pushed to the disk as well; when that is refused the move
    // fails although the file is already in its new place (it might not be
    // after a power cut). A file system that offers no such push at all (it
    // answers "not supported", as some network and FUSE file systems do for
    // folders) refuses nothing: the move stands. Across file systems: copy,
    // sync, then the same step; false when that cannot be done whole. A
    // read-only destination is refused (5), as Windows refuses it.
    [[nodiscard]] virtual bool Move(const std::string& from, const std::string& to) = 0;
    // Deletes a file (not a folder). A read-only file is refused with 5, as
    // Windows does.
    [[nodiscard]] virtual bool DeleteFile(const std::string& path) = 0;
    [[nodiscard]] virtual bool SetReadOnly(const std::string& path, bool readOnly) = 0;
    // Sets the last-write time; the creation time cannot be set on this host
    // and is ignored. False when the file cannot be opened for writing.
    [[nodiscard]] virtual bool SetTimes(const std::string& path, int64_t creationMillis,
                                        int64_t modifiedMillis) = 0;
    // The same for a file open for writing, by its handle.
    [[nodiscard]] virtual bool SetTimesOf(int handle, int64_t creationMillis,
                                          int64_t modifiedMillis) = 0;

    // Makes one folder level (183 when something exists there).
    [[nodiscard]] virtual bool MakeDirectory(const std::string& path, QvHostRights rights) = 0;
    // Removes one empty folder.
    [[nodiscard]] virtual bool RemoveDirectory(const std::string& path) = 0;

    // Makes the folders of relativePath below folder, one level at a time,
    // and (CreateFileBeneath) creates or empties the file it names last and
    // opens it for writing, with a writer's share lock. relativePath is in
    // suite form ("a\c.txt"); an empty, "." or ".." name in it is refused
    // (123). No link is followed anywhere below folder (a link there is
    // refused, 5), and every level is reached from the one above it through
    // an open descriptor, so nothing lands outside folder, also when a
    // folder of the path is swapped for a link meanwhile. An existing file
    // must be a plain file of one name that is not read-only (else 5).
    // Missing folders and a new file get the given rights.
    [[nodiscard]] virtual bool MakeDirectoriesBeneath(const std::string& folder,
                                                      const std::string& relativePath,
                                                      QvHostRights rights) = 0;
    [[nodiscard]] virtual bool CreateFileBeneath(const std::string& folder,
                                                 const std::string& relativePath,
                                                 QvHostRights rights, int* handle) = 0;
    // Writes a new file at relativePath below folder, reaching its folder
    // as CreateFileBeneath does (no link followed, every level from the one
    // above through an open descriptor, missing folders made with the
    // rights). The file is made new, under a temporary name of its own in
    // that folder, owned by this process's user with the given rights, and
    // handed to fill open for writing. When fill returns true, it is moved
    // over the final name through the same folder descriptor in one step:
    // a plain file there is replaced, never written into (its owner, rights
    // and other names stay with the old file); a link, a folder or anything
    // else there is refused (5), as is a read-only file. When fill returns
    // false, or the move is refused or fails, the temporary file is removed
    // and the final name is left as it was (fill's own error is kept). The
    // new file is not synced.
    // The temporary's name is ".qvnew-" and 16 random hexadecimal digits,
    // or, when temporaryName is given, that name: a writer that may be
    // killed while it fills names its temporary so that it can find it
    // again (RemoveFileBeneath). Such a name is one plain name of ASCII
    // letters, digits, ".", "-" and "_" beginning with "." (else refused,
    // 123); whatever is already there under it but a folder (refused, 5) is
    // a leftover of the writer's own and is removed first.
    [[nodiscard]] virtual bool WriteNewFileBeneath(const std::string& folder,
                                                   const std::string& relativePath,
                                                   QvHostRights rights,
                                                   const std::function<bool(int handle)>& fill,
                                                   const std::string& temporaryName) = 0;
    // Removes the entry relativePath names below folder, reaching its folder
    // as OpenFileBeneathForReading does (no link followed, no folder made):
    // a file, or a link itself (never what it points to). A folder there is
    // refused (5); a missing entry gives 2, a missing folder 3.
    [[nodiscard]] virtual bool RemoveFileBeneath(const std::string& folder,
                                                 const std::string& relativePath) = 0;
    // Pushes to the disk, once per file system, everything written to the
    // file systems that hold the given paths (plain files or folders).
    // False when a sync failed or a path could not be used for one: a path
    // that names nothing, cannot be opened, or is a link or anything else
    // than a plain file or folder. Each such path, and each path whose file
    // system failed its sync, is added to *unsynced (may be null).
    [[nodiscard]] virtual bool SyncFileSystemsOf(const std::vector<std::string>& paths,
                                                 std::vector<std::string>* unsynced) = 0;
    // Opens for reading the file relativePath below folder (suite form, as
    // above), following no link anywhere below folder and reaching every
    // level from the one above it through an open descriptor. Anything but a
    // plain file of one name (a link, a folder, a pipe, a device, a file with
    // a second name elsewhere) is refused (5); a missing file gives 2 and a
    // missing folder 3. For files that another, less trusted user may put
    // in a folder this process reads.
    virtual bool OpenFileBeneathForReading(const std::string& folder,
                                           const std::string& relativePath, int* handle) = 0;
    // Gives a folder to the administrators (root), others may read and enter
    // it (0755); false (5) when the process may not.
    virtual bool LockDownFolder(const std::string& path) = 0;
    // Gives an existing file or folder the suite's rights (QvHostRights::kSuite:
    // 0644 for a file, 0755 for a folder), its owner unchanged. A link is
    // never followed: it is refused (5), as is a path that names nothing (2).
    virtual bool ApplySuiteRights(const std::string& path) = 0;
    // The same with the owner's rights alone (QvHostRights::kOwnerOnly: 0600
    // for a file, 0700 for a folder); also refused (5) when the object
    // belongs to another user, whose rights the caller must not trust.
    virtual bool ApplyOwnerOnlyRights(const std::string& path) = 0;
    // The entries of one folder in the host's order (3 for a missing folder
    // or a file, 5 for a denied one).
    virtual bool ListDirectory(const std::string& path, std::vector<QvHostDirEntry>* entries) = 0;

    // The process's current folder in suite form (no trailing separator
    // unless a root), and setting it.
    virtual bool GetCurrentDirectory(std::string* path) = 0;
    virtual bool SetCurrentDirectory(const std::string& path) = 0;
};

// Forwards every call to another file system; tests derive from it and
// override the calls they want to break.
class QvForwardingFileSystem : public QvFileSystem {
public:
    explicit QvForwardingFileSystem(QvFileSystem* target) : target_(target) {}

    bool GetFacts(const std::string& path, QvHostFileFacts* facts) override {
        return target_->GetFacts(path, facts);
    }
    bool Open(const std::string& path, QvOpenMode mode, QvHostRights rights, int* handle) override {
        return target_->Open(path, mode, rights, handle);
    }
    bool Read(int handle, void* buffer, uint64_t count, uint64_t* done) override {
        return target_->Read(handle, buffer, count, done);
    }
    bool Write(int handle, const void* buffer, uint64_t count, uint64_t* done) override {
        return target_->Write(handle, buffer, count, done);
    }
    bool Seek(int handle, int64_t offset) override { return target_->Seek(handle, offset); }
    bool Sync(int handle) override { return target_->Sync(handle); }
    bool GetFactsOf(int handle, QvHostFileFacts* facts) override {
        return target_->GetFactsOf(handle, facts);
    }
    bool LockForAppend(int handle, bool take) override {
        return target_->LockForAppend(handle, take);
    }
    bool SetLength(int handle, int64_t size) override { return target_->SetLength(handle, size); }
    void Close(int handle) override { target_->Close(handle); }
    bool Move(const std::string& from, const std::string& to) override {
        return target_->Move(from, to);
    }
    bool DeleteFile(const std::string& path) override { return target_->DeleteFile(path); }
    bool SetReadOnly(const std::string& path, bool readOnly) override {
        return target_->SetReadOnly(path, readOnly);
    }
    bool SetTimes(const std::string& path, int64_t creationMillis,
                  int64_t modifiedMillis) override {
        return target_->SetTimes(path, creationMillis, modifiedMillis);
    }
    bool SetTimesOf(int handle, int64_t creationMillis, int64_t modifiedMillis) override {
        return target_->SetTimesOf(handle, creationMillis, modifiedMillis);
    }
    bool MakeDirectory(const std::string& path, QvHostRights rights) override {
        return target_->MakeDirectory(path, rights);
    }
    bool RemoveDirectory(const std::string& path) override {
        return target_->RemoveDirectory(path);
    }
    bool MakeDirectoriesBeneath(const std::string& folder, const std::string& relativePath,
                                QvHostRights rights) override {
        return target_->MakeDirectoriesBeneath(folder, relativePath, rights);
    }
    bool CreateFileBeneath(const std::string& folder, const std::string& relativePath,
                           QvHostRights rights, int* handle) override {
        return target_->CreateFileBeneath(folder, relativePath, rights, handle);
    }
    bool WriteNewFileBeneath(const std::string& folder, const std::string& relativePath, QvHostRights rights,
                             const std::function<bool(int handle)>& fill, const std::string& temporaryName) override {
        return target_->WriteNewFileBeneath(folder, relativePath, rights, fill, temporaryName);
    }
    bool RemoveFileBeneath(const std::string& folder, const std::string& relativePath) override {
        return target_->RemoveFileBeneath(folder, relativePath);
    }
    bool SyncFileSystemsOf(const std::vector<std::string>& paths, std::vector<std::string>* unsynced) override {
        return target_->SyncFileSystemsOf(paths, unsynced);
    }
    bool OpenFileBeneathForReading(const std::string& folder, const std::string& relativePath,
                                   int* handle) override {
        return target_->OpenFileBeneathForReading(folder, relativePath, handle);
    }
    bool LockDownFolder(const std::string& path) override { return target_->LockDownFolder(path); }
    bool ApplySuiteRights(const std::string& path) override {
        return target_->ApplySuiteRights(path);
    }
    bool ApplyOwnerOnlyRights(const std::string& path) override {
        return target_->ApplyOwnerOnlyRights(path);
    }
    bool ListDirectory(const std::string& path, std::vector<QvHostDirEntry>* entries) override {
        return target_->ListDirectory(path, entries);
    }
    bool GetCurrentDirectory(std::string* path) override {
        return target_->GetCurrentDirectory(path);
    }
    bool SetCurrentDirectory(const std::string& path) override {
        return target_->SetCurrentDirectory(path);
    }

protected:
    QvFileSystem* target_;
};
