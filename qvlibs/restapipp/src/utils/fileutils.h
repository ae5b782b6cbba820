// FileUtils: the REST library's file and folder operations.
//
// Paths are the suite's Windows paths ("C:\ProgramData\Quorvane\qvdata\x"),
// as UTF-16 ("wide", std::u16string) or UTF-8 ("narrow") text; both "\" and
// "/" separate. They reach the host only through the host layer's file
// system (qvfs.h), so a test can make any step fail.
//
// Every operation reports failure by its result and one log record (ERROR,
// SetFileTimes WARNING) through the log writer index it is given (-1 logs
// nothing; operations without an index log to the application log, 0). A
// record names the operation ("restapipp::FileUtils::DelFile") and reads like
// "failed to delete file C:\x\a.txt, error: 5 5 (Access is denied.)". Errors
// are Win32 error numbers (std::error_code of Win32Category()). No operation
// lets an exception out, except MakeUniqueTempFilePath when the temporary
// folder cannot be found and std::bad_alloc.
//
// Files are never lost to a failed replacement: Rename and Copy put a file
// over an existing one in one step, keep an existing folder until the new one
// is in place, and never remove a folder to make room for a file;
// ReplaceFile writes a whole file under a temporary name and moves it over
// the old one.
//
// All functions may run on any thread at once; two threads working on the
// same path race as the file system lets them.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "qvfs.h"

namespace restapipp {

// The rights of every file and folder the library creates: its owner's alone
// (0700 / 0600). They hold a user's restored data, logs and session cookies.
inline constexpr QvHostRights kClientRights = QvHostRights::kOwnerOnly;

// The application's access-rights function for files and folders the
// library creates: (path, context, result out). Set by the application at
// start-up and emptied at exit; read without a lock.
using PermissionsCallback = void (*)(const char16_t* path, void* context, bool* result);
extern PermissionsCallback permissionsCallback;
extern void* permissionsCallbackContext;

// Win32 error numbers as standard error codes; message() is Windows' text
// ("The system cannot find the file specified.").
const std::error_category& Win32Category();
std::error_code MakeWin32ErrorCode(uint32_t error);

// Filters of GetDirectoryEntries.
enum DirectoryEntryKind : int32_t {
    kEntryDirectory = 0,     // a folder (links to folders included)
    kEntryRegularFile = 1,   // a plain file
    kEntryBlockDevice = 2,   // never listed
    kEntryCharDevice = 3,    // never listed
    kEntryFifo = 4,          // never listed
    kEntrySocket = 5,        // never listed
    kEntrySymbolicLink = 6,  // a link to a file
    kEntryOther = 7,         // a junction or a link to a folder
};

class FileUtils {
public:
    static constexpr char16_t kPreferredSeparator = u'\\';
    static constexpr char16_t kAlternativeSeparator = u'/';

    // Whether a file or folder exists at the path; false when it cannot be
    // told. No record.
    static bool Exists(const std::string& path);
    static bool Exists(const std::u16string& path);
    // A plain file (not a folder, not a link).
    static bool IsRegularFile(const std::u16string& path);

    // Removes a file, or a folder when it is empty. False for a missing path
    // (no record) and when the removal failed ('failed to delete file
    // <path>' and the error).
    static bool DelFile(const std::string& path);
    static bool DelFile(const std::u16string& path, int64_t logWriterIndex);

    // Removes the folder, with everything in it when recursive (a link inside
    // is removed, never followed). True for a missing path; false ('failed
    // to delete directory <path>' and the error) when something could not be
    // removed. The wide form is always recursive.
    static bool RemDir(const std::string& path, bool recursive);
    static bool RemDir(const std::u16string& path, int64_t logWriterIndex);

    // Creates the folder and every missing folder above it. True when the
    // last folder was created by this call; an existing folder gives false
    // with error 0 ('failed to create directory <path>', as every failure).
    // *errorNumber (may be null) receives the error of a failure.
    static bool CreateDir(const std::string& path, int64_t logWriterIndex, int32_t* errorNumber);
    static bool CreateDir(const std::u16string& path, int64_t logWriterIndex, int32_t* errorNumber);
    // CreateDir only when nothing exists at the path.
    static void CreateDirIfMissing(const std::u16string& path, int64_t logWriterIndex,
                                   int32_t* errorNumber);

    // Appends the full paths (folder, "\", name) of the folder's entries of
    // the kind to the list, which is not cleared. False for a missing folder
    // (no record) and when the folder cannot be listed ('failed to open
    // directory <folder>', ", exception: " and the error); an entry whose
    // facts cannot be read is recorded and left out.
    static bool GetDirectoryEntries(const std::u16string& folder, int32_t kind,
                                    std::vector<std::u16string>& entries, int64_t logWriterIndex);

    // A path in the temporary folder that does not exist yet: the prefix
    // (null for none), the local time as "%Y%m%d_%H%M%S", "_", the process
    // id, "_0x", the start second of the process's first call as 16
    // lower-case hexadecimal digits and ".xml". Nothing is created; two
    // callers in the same second get the same name. Throws
    // std::filesystem::filesystem_error when the temporary folder is unknown.
    static std::string MakeUniqueTempFilePath(const char* prefix);

    // Moves the file or folder to the destination; true when it is there.
    //   - A missing source: "Source: '<source>' does not exist", false.
    //   - A file replaces a file at the destination in one step.
    //   - A folder at the destination, or a file replaced by a folder, is
    //     moved aside first and put back when the move fails; it is removed
    //     only once the source stands in its place.
    //   - A file never replaces a folder: false ('failed to move file ...').
    // On failure the source stays where it was and *errorNumber (may be null)
    // receives the error; the record is 'failed to move <kind> <source> to
    // <destination>' with the error.
    static bool Rename(const std::u16string& source, const std::u16string& destination,
                       int64_t logWriterIndex, int32_t* errorNumber);
    // Whether the name (of a file or folder, no folders before it) is one
    // Rename moved aside ("<name>.qvold<process id>_<n>.tmp") in a process
    // that runs no more: its removal failed then and nothing will take it
    // back or remove it. The name of a running process's aside is its own.
    static bool IsAsideOfEndedProcess(const std::string& name);
    // Whether the name (of a file, no folders before it) is a temporary file
    // ReplaceFile wrote ("<name>.<process id>.<n>.tmp") in a process that
    // runs no more: the process ended before its move (killed, or the power
    // went), and nothing will move or remove it. A running process's
    // temporary is its own.
    static bool IsTemporaryOfEndedWriter(const std::string& name);
    // Removes the files directly in the folder that IsTemporaryOfEndedWriter
    // names, each with a record. A folder that cannot be listed is left as it
    // is (with the listing's record).
    static void RemoveTemporariesOfEndedWriters(const std::u16string& folder,
                                                int64_t logWriterIndex);
    // Rename without pushing the moved file and its folder to the disk: for
    // a batch of files that is made durable at once afterwards
    // (SyncFileSystemsOf) before anything records them as moved.
    static bool RenameUnsynced(const std::u16string& source, const std::u16string& destination,
                               int64_t logWriterIndex, int32_t* errorNumber);
    // Syncs, once each, the file systems that hold the given paths; false
    // when a sync failed or a path could not be used for one (it names
    // nothing, or a link, or anything but a plain file or folder). Each such
    // path, and each whose file system failed its sync, is added to
    // *unsynced (may be null).
    static bool SyncFileSystemsOf(const std::vector<std::u16string>& paths,
                                  std::vector<std::u16string>* unsynced = nullptr);

    // Copies a file; an existing file at the destination is replaced in one
    // step (the copy is written beside it first). A folder as source or
    // destination fails ('failed to copy file <source> to <destination>').
    static bool Copy(const std::u16string& source, const std::u16string& destination,
                     int64_t logWriterIndex);
    // Copy without pushing the copy to the disk (see RenameUnsynced).
    static bool CopyUnsynced(const std::u16string& source, const std::u16string& destination,
                             int64_t logWriterIndex);

    // Moves the file into the folder (created when missing, logging to the
    // application log) under its own name; *destination receives the new
    // path. False when the folder cannot be made or the move fails.
    static bool MoveFileIntoFolder(const std::u16string& source, const std::string& folder,
                                   std::u16string* destination, int64_t logWriterIndex);

    // The size in bytes; -1 (no record) when it cannot be read.
    static int64_t TryGetSize(const std::u16string& path);
    // The size in bytes; 0 and 'failed to open file <path>' with the error
    // when it cannot be read.
    static uint64_t GetSize(const std::u16string& path);

    // Reads the whole file into the output (replaced). A null path gives
    // false without a record; a file that cannot be opened or read gives
    // false ('failed to open file <path>', ", error: " and the C library's
    // text and number of the error).
    static bool ReadFile(const char16_t* path, std::string& output, int64_t logWriterIndex);
    static bool ReadFile(const std::u16string& path, std::string& output, int64_t logWriterIndex);
    // Appends the file's lines (without their line ends; "\r\n" and "\n" both
    // end a line) to the list. An empty path gives false without a record.
    static bool ReadFile(const std::u16string& path, std::vector<std::string>& lines,
                         int64_t logWriterIndex);

    // Writes the bytes into the file, emptied first or, with append, after
    // its end; the file is made when missing and then gets the application's
    // access rights (SetPermissions) when the application set its callback.
    // A null path or null data gives false without a record; a file that
    // cannot be opened or written whole gives false with the record.
    static bool WriteFile(const char16_t* path, const void* data, uint64_t length, bool append,
                          int64_t logWriterIndex);
    static bool WriteFile(const std::u16string& path, const std::string& data, bool append,
                          int64_t logWriterIndex);

    // Writes the whole file under a temporary name beside it of this
    // writer's own (QvFile::WriterOwnTemporaryName: the path, the process
    // id, a number and ".tmp"), pushes it to the disk and moves it over the
    // file in one step: a reader sees the old or the new file, two writers
    // never write into one temporary file, and a failure leaves the old one
    // untouched (the temporary file is removed). The new file gets the
    // application's access rights when the callback is set.
    static bool ReplaceFile(const std::u16string& path, const std::string& data,
                            int64_t logWriterIndex);

    // Appends the whole source file to the end of the destination (made when
    // missing). 0 on success, else the C library's error number (ENOENT,
    // EACCES, ENOSPC, ...) with *failingPath (may be null) set to the file
    // that failed and 'failed to open file <path>' (or 'failed to write
    // file') with the error recorded.
    static int32_t AppendFileWithFile(const std::u16string& source,
                                      const std::u16string& destination,
                                      std::u16string* failingPath, int64_t logWriterIndex);

    // Gives the path the application's access rights: through the
    // application's callback when it is set, else by clearing the read-only
    // attribute. The narrow form (for new log files) and the wide form with
    // createIfMissing create a missing path as a folder first; without it a
    // missing path gives false without a record.
    static bool SetPermissions(const std::string& path);
    static bool SetPermissions(const std::u16string& path, bool createIfMissing,
                               int64_t logWriterIndex);

    // Gives an existing file (0600) or folder (0700) to its owner alone; a
    // link, or an object of another user, is refused. False with a record.
    static bool MakePrivate(const std::u16string& path, int64_t logWriterIndex);

    // Sets the last-write time of the file to the whole second of
    // modifiedMillis (milliseconds since 1970 GMT, any 64-bit value); the
    // creation time is not kept by this host and is ignored. False with a
    // WARNING 'failed to change timstamp file <path>' on failure.
    static bool SetFileTimes(const std::u16string& path, int64_t creationMillis,
                             int64_t modifiedMillis, int64_t logWriterIndex);
    // The same for a file open for writing, by its handle (path only names
    // it in the log).
    static bool SetFileTimesOf(int handle, const std::u16string& path, int64_t creationMillis,
                               int64_t modifiedMillis, int64_t logWriterIndex);

    // The folder and the name joined by one "\": one leading "\" of the name
    // is dropped, a name that carries its own drive ("D:\x") is the result,
    // and a name rooted without a drive ("\x" after the drop) goes below the
    // folder's drive. 'C:\a' + 'b.txt', 'C:\a\' + 'b.txt' and 'C:\a\' +
    // '\b.txt' all give 'C:\a\b.txt'.
    static std::string CombinePath(const std::string& folder, const std::string& name);
    static std::u16string CombinePath(const std::u16string& folder, const std::u16string& name);

    // Every "/" becomes "\"; the folder is the parent (trailing separators
    // dropped, a drive root kept whole) and the name the last component:
    // 'C:\a\b.txt' gives 'C:\a' and 'b.txt', 'C:\a\' gives 'C:\a' and ''.
    static void SplitPath(const std::string& path, std::string* folder, std::string* name);
    static void SplitPath(const std::u16string& path, std::u16string* folder, std::u16string* name);

    // Every "/" becomes "\"; with addTrailing a "\" ends the path; with
    // removeDriveColon a ":" in second place is removed ('C:/a' gives
    // 'C\a\'). False, untouched, for an empty path.
    static bool NormalizeSeparators(std::u16string& path, bool addTrailing, bool removeDriveColon);

    // The local folder of a server path: "/" becomes "\", the parent folder
    // is taken; with a base folder, the colon of its drive is removed and it
    // is joined below the base ('C:/Users/ann/doc.txt' gives 'C:\Users\ann',
    // and 'D:\Restored\C\Users\ann' below 'D:\Restored'). False (empty
    // output) for a folder that could lead elsewhere: an empty, "." or ".."
    // component, a colon anywhere but in the leading drive, or (with a base)
    // a rooted path.
    static bool RemotePathToLocalPath(const std::string& serverPath, const std::string& baseFolder,
                                      std::string* localFolder);

    // The prefix (when given), the C library's text for the error number,
    // ", code: " and the number.
    static std::string FormatErrnoText(int32_t errorNumber, const char* prefix = nullptr);
    // ", error: ", the value, " ", the value, " (", the category's message,
    // ")".
    static std::string FormatErrorCode(const std::error_code& error);

    // The C library's error number for a Win32 error (as the Windows C
    // library maps them: 2 and 3 give ENOENT, 5 EACCES, 112 ENOSPC, ...).
    static int32_t ErrnoFromWin32Error(uint32_t error);

private:
    static bool RenameWith(const std::u16string& source, const std::u16string& destination,
                           int64_t logWriterIndex, int32_t* errorNumber, bool synced);
    static bool CopyWith(const std::u16string& source, const std::u16string& destination,
                         int64_t logWriterIndex, bool synced);
};

}  // namespace restapipp
