// QvLockedFile: one small data file that several programs read and rewrite,
// guarded by a cross-process lock on its sibling "<path>.lck" that the object
// takes when it is made and holds until it is destroyed.
//
// Every operation but IsLocked, Path and Exists first checks that the lock is
// held and that the right kind of item is on disk, and throws a QvEx naming
// the operation and the path when not ("<operation> tried to work with an
// unlocked file: \"<path>\"" and the like). The constructor never throws: a
// lock it could not take leaves the object unlocked (logged), and callers
// test IsLocked.
//
// Append and Rewrite store every line feed they are given as a carriage
// return and a line feed. Rewrite writes the whole new text to "<path>.tmp"
// and moves it over the file while the lock is held, so a crash in between
// leaves the old contents whole; Append adds to the file in place.
//
// The lock binds only code that uses QvLockedFile or QvLock on the same path.
// A live holder's lock is never broken; one left by a process that died is
// broken once it is older than 60 s. An object is used by one thread; two
// objects for one path exclude each other as two processes do.
#pragma once

#include <cstdint>
#include <string>

class QvLockHandle;

class QvLockedFile {
public:
    // Tries to lock path (UTF-8, the suite's form) for up to waitSeconds,
    // which counts as 0 below 0 and as 1 above 1; at least one attempt, the
    // next ones 5 ms apart on the process clock.
    QvLockedFile(const char* path, double waitSeconds);
    virtual ~QvLockedFile();
    QvLockedFile(const QvLockedFile&) = delete;
    QvLockedFile& operator=(const QvLockedFile&) = delete;

    virtual bool IsLocked() const;
    // The path as given.
    virtual const char* Path() const;
    // The whole file; empty when it cannot be read (logged). Needs a regular
    // file.
    virtual std::string FileContentsAsCppString() const;
    // The whole file, for a caller that rewrites it from what it read: a
    // file that is there but cannot be read throws ("<operation> couldn't
    // read the file: \"<path>\"") in place of giving an empty text. Needs a
    // regular file.
    virtual std::string ReadContentsOrThrow() const;
    // True when a plain file (no folder, link or reparse point) is there.
    // This, Exists and Size throw ("<operation> couldn't look at the file:
    // \"<path>\"") when the item's facts could not be had: what may be there
    // is neither there nor missing.
    virtual bool IsRegularFile() const;
    // True when anything at all is there; needs no lock.
    virtual bool Exists() const;
    // The low 32 bits of the file's size. Needs a regular file.
    virtual uint32_t Size() const;
    // Writes the bytes unchanged as a new file; throws when anything is there
    // already. False when not every byte was written.
    virtual bool CreateFileW(const std::string& contents);
    // Adds the bytes to the end of the file (line feeds as CR LF). With
    // createIfMissing a missing file is made first; otherwise it must exist.
    virtual void Append(const std::string& bytes, bool createIfMissing);
    virtual void Append(const void* address, uint32_t count, bool createIfMissing);
    // Replaces the whole file with the bytes (line feeds as CR LF), through a
    // temporary file and a move. With createIfMissing a missing file is made;
    // otherwise it must exist.
    virtual void Rewrite(const std::string& bytes, bool createIfMissing);
    virtual void Rewrite(const void* address, uint32_t count, bool createIfMissing);
    // Deletes the file; with onlyIfPresent a missing file is no error.
    virtual void DeleteFileW(bool onlyIfPresent);

protected:
    // The checks and steps the operations are made of; op names the public
    // operation in messages.
    virtual void EnsureLocked(const char* op) const;
    virtual void EnsureRegularFilePresent(const char* op) const;
    virtual void EnsureRegularFileOrNothingPresent(const char* op) const;
    virtual void EnsureNothingPresent(const char* op) const;
    virtual void CreateEmptyIfAbsent(const char* op);

private:
    struct State;
    // Checks lock and item for a whole-file write, then writes.
    void WriteWhole(const char* op, const void* address, uint32_t count, bool createIfMissing,
                    bool append);

    State* state_;
};
