// Host files for the zip archive layer: open an archive by its Windows path,
// create a new one safely, and read, write, seek and close it. This is the
// stand-in for the CreateFileW, ReadFile, WriteFile, SetFilePointer and
// CloseHandle calls of the zip layer.
//
// Every function sets the calling thread's last error (qvwinerror.h) on
// failure. A file descriptor is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvhost {

enum class QvZipFileMode {
    kRead,          // existing file, read only, others may read too
    kOpenExisting,  // existing file, read and write
    kCreate,        // an existing file is opened and emptied, else created new
};

// Opens the archive at a Windows path; returns a descriptor, or -1.
// kCreate makes a new file safely: never through a link in the last name
// (O_NOFOLLOW) or in a folder above it (the created file's resolved path must
// be the one asked for, else it is removed and the open fails), with mode
// 0600 (owner only). An existing file is opened without following a link in
// its last name and truncated, so no bytes of an older archive stay behind;
// a file with several hard links is refused for writing.
int OpenZipArchiveFile(const std::string& windowsPath, QvZipFileMode mode);

// Reads up to `count` bytes; the number read (0 at end of file), or -1.
int64_t ReadZipArchiveFile(int fd, void* buffer, size_t count);

// Writes `count` bytes; the number written, or -1.
int64_t WriteZipArchiveFile(int fd, const void* buffer, size_t count);

// The current position, or -1.
int64_t TellZipArchiveFile(int fd);

// Moves to `offset` from the start (origin 0), the current position (1) or
// the end (2); false for another origin or a failed seek.
bool SeekZipArchiveFile(int fd, int64_t offset, int origin);

// Closes the descriptor; false when it was not open.
bool CloseZipArchiveFile(int fd);

}  // namespace qvhost
