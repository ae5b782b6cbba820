// QvFile: the suite's file and folder operations, all static.
//
// Paths are UTF-8 in the suite's Windows form ("C:\dir\file"); a path longer
// than 250 bytes reaches the host with "\\?\" in front and no other change.
// A null pointer argument counts as absent. Failure is reported by the result
// (false, 0 or null); the operations below the log writer (facts, folders,
// whole-file reading and writing, XML attributes, install and data folders)
// write no log line. Buffers returned by the readers come from malloc, carry
// 10 spare bytes and a NUL after the data, and are freed by the caller with
// free. Every operation may be called from any thread; the process-wide
// folder caches are filled once under a lock. The answers of the operations
// that change the disk are [[nodiscard]]: a caller checks them, or says with
// QvBestEffort (qvbesteffort.h) why it goes on whatever happened.
#pragma once

#include <cstdint>
#include <string>

#include "qvfs.h"

class QvString;
class QvStringVector;
class QvFileInfo;
class QvFileInfoList;
class QvUtf16String;
class QvVolumeInfo;
class QvVolumeInfoList;

// The suite's security attributes for the folders and files it makes. On
// this host they stand for the suite's access list with POSIX modes: the
// owner has full control, everyone else may read (and enter a folder).
struct QvSecurityAttributes {
    QvHostRights rights = QvHostRights::kSuite;  // folders 0755, files 0644
    bool inheritHandle = false;                  // handles are not inherited
};

// File readability codes; their names also serve as text.
enum QvFileError {
    QV_FILE_NO_ERROR = 0,
    QV_FILE_PERMANENT_DOES_NOT_EXIST = 1,
    QV_FILE_PERMANENT_BAD_PERMISSIONS = 2,
    QV_FILE_TEMPORARY_FILE_BUSY = 3,
    QV_FILE_PERMANENT_FILE_NOT_ON_DRIVE = 4,
    QV_FILE_TEMPORARY_DRIVE_UNPLUGGED = 5,
    QV_FILE_TEMPORARY_NOT_ENOUGH_TMP_SPACE = 6,
    QV_FILE_LARGER_THAN_ONE_GBYTE = 7,
    QV_FILE_TEMPORARY_OTHER = 8,
};

// The handle the safe open gives; kQvInvalidFileHandle when it failed.
using QvFileHandle = int;
constexpr QvFileHandle kQvInvalidFileHandle = -1;

class QvFile {
public:
    // ---- Paths, file facts and folders --------------------------------

    // Fills info with the facts of a file or folder; true when it exists.
    // The record's name is the whole path, one trailing separator removed
    // (except "/" and drive roots such as "C:\"). On false the record holds
    // its reset values (a null or empty path leaves it untouched).
    static bool GetInfoAboutFileOrDir(const QvString* path, QvFileInfo* info);
    static bool GetInfoAboutFileOrDir(const char* path, QvFileInfo* info);
    // Whether a file a worker process writes or consumes lies in the folder
    // of the instruction file it was given (its worker folder; letters
    // compared without regard to case), is not the instruction file itself
    // and names no ".." anywhere: so a damaged or forged instruction, or one
    // of an odd name, never makes a worker write elsewhere or over its
    // input. Null counts as empty; false for an empty path.
    static bool IsBesideInstructionFile(const char* path, const char* instructionPath);
    // The facts below answer "no", 0 or "not a folder" both when nothing is
    // there and when the facts could not be had: for a caller to whom both
    // lead the same safe way. One that decides on the difference uses the
    // three-way looks of files/qvreadwholefile.h (QvReadFacts, ...).
    // True when a file or a folder exists at the path.
    static bool FileExists(const QvString* path);
    static bool FileExists(const char* path);
    // Size in bytes; 0 for a folder and when missing.
    static int64_t GetFileSizeInBytes(const char* path);
    static int64_t GetFileSizeInBytes(const QvString* path);
    // Last-write time in GMT milliseconds; 0 when missing.
    static int64_t GetModTimeMillis(const char* path);
    static int64_t GetModTimeMillis(const QvString* path);
    static bool IsDirectory(const char* path);
    static bool IsDirectory(const QvString* path);
    // False for a null path and for an existing folder, reparse point, alias
    // or file with several links; true otherwise, also when nothing exists.
    static bool IsPlainRegularFile(const char* path);
    // True when the file could be opened for writing (the times are then set
    // as far as the host allows: the creation time cannot be set here).
    [[nodiscard]] static bool SetFileCreationAndModTime(const char* path, int64_t creationMillis,
                                                        int64_t modMillis);

    // Cuts the path to its parent folder in place; true when a parent was
    // cut off. The QvString form knows only "\", the C-string form "\" and "/".
    static bool TruncateToParentDir(QvString* path);
    static bool TruncateToParentDir(char* path);
    // root = the first three characters when they are a letter, ":" and "\".
    static bool GetDriveRootOfPath(const QvString* path, QvString* root);
    // Pointer into path just after its last "/" or "\" (its start when none).
    static const char* GetSimpleFileNamePtrInsideAbsFilePath(const QvString* path);
    // The extension with its dot, at most 11 characters after it.
    static bool GetShortFileExtensionWithDot(const QvString* path, QvString* extension);
    // The text after the last dot of the last component.
    static bool GetFileExtension(const QvString* path, QvString* extension);
    static void SetStringToNone(QvString* text);

    // Makes every missing level of a folder path with the suite's rights;
    // true when the path exists afterwards (a file of that name counts).
    [[nodiscard]] static bool MakeSureDirectoryExists(const char* path);
    // The same with the host's default rights.
    [[nodiscard]] static bool MakeSureDirectoryExists_DefaultSecurity(const char* path);
    // Makes a folder for files that carry secrets: its missing parents with
    // the suite's rights, the folder itself readable and enterable by its
    // owner alone (an existing one is given those rights). False when the
    // path names no folder afterwards, or a link or another user's folder.
    [[nodiscard]] static bool MakeSurePrivateDirectoryExists(const char* path);
    // The process-wide suite security attributes that MakeSureDirectoryExists
    // gives the folders it makes; made on first use, never freed. Never null
    // on this host.
    static const QvSecurityAttributes* GetSuiteSecurityAttributes();
    // Gives the existing file or folder at the path (UTF-16, in boundary form)
    // the suite's access list: on this host the suite's modes, 0644 for a
    // file, 0755 for a folder, the owner unchanged. False when the path is
    // null or cannot be converted, names nothing or names a link (a link is
    // never followed), or the rights cannot be set.
    static bool ApplySecurityDescriptorToFile(const QvUtf16String* path);
    // The current folder with a trailing separator; empty on failure.
    static void GetCurrentDir(QvString* output);
    // True when the folder exists (or was made) and became the current one.
    static bool SetCurrentDir(const char* path);

    // The path as it reaches the host: "\\?\" in front when longer than 250
    // bytes, otherwise unchanged.
    static std::string ToBoundaryForm(const char* path);

    // ---- Whole-file reading and writing --------------------------------
    //
    // Which writers are atomic (a reader, or the next run after a crash, sees
    // the old file or the new one whole): ReplaceFileThroughTemporary, and
    // AtomicMove / AtomicMoveWithRetries of a file written whole under a
    // temporary name. Not atomic: WriteFileToDisk, WriteQvStringToFile and
    // WritePrivateFileToDisk (the file is emptied, then written: a crash or a
    // full disk leaves it short), the appenders (a crash can leave part of
    // the text, a line without its end; a write that fails is taken off
    // again) and OverwriteBytesInFile. A file that
    // another program reads, or that must survive a crash whole, goes through
    // a temporary file and a move.

    // Opens path (boundary form) for writing: an existing file is emptied
    // (or appended to), a missing one is created through the safe create,
    // which refuses a file that did not land at the path asked (a link in
    // the way) and gives it the suite's rights. Close with CloseFileHandle.
    static QvFileHandle OpenFileForWritingSafely(const char* path, bool append);
    static void CloseFileHandle(QvFileHandle handle);
    // Writes count bytes as the whole new contents; refuses anything that is
    // not a plain file. Count 0 leaves an empty file.
    [[nodiscard]] static bool WriteFileToDisk(const char* path, const void* bytes, int32_t count);
    [[nodiscard]] static bool WriteQvStringToFile(const char* path, const QvString* contents);
    // As WriteFileToDisk for a file its owner alone may read: always a new
    // file (an older one of that name is deleted first), never through a
    // link.
    [[nodiscard]] static bool WritePrivateFileToDisk(const char* path, const void* bytes,
                                                     int32_t count);
    // Writes count bytes over those of an existing plain file at offset; the
    // bytes must lie within the file, which keeps its length. Not atomic (as
    // an append is not): for a change of a few bytes that a reader must see
    // whole or not at all, write through a temporary file and a move. False
    // for a missing file, a range beyond its end, or a failed write.
    [[nodiscard]] static bool OverwriteBytesInFile(const char* path, int64_t offset,
                                                   const void* bytes, int32_t count);
    // Cuts an existing plain file back to its first size bytes. False for a
    // missing file or anything but a plain file, a file shorter than size
    // (left as it is), or a cut that failed.
    [[nodiscard]] static bool CutFileTo(const char* path, int64_t size);
    // Appends in one write; nothing to append is true and creates nothing.
    // A write that fails part-way is taken off again, so the file keeps its
    // old length: the suite's appenders of one file take turns, and only
    // bytes provably this write's are cut (through the opened file, under
    // that turn). When the turn cannot be taken, or a writer outside the
    // suite's appenders appended meanwhile, nothing is cut.
    [[nodiscard]] static bool AppendQvStringToFile(const char* path, const QvString* text);
    [[nodiscard]] static bool AppendBufToFile(const char* path, const void* bytes, int32_t count);
    // The same for a file that several processes append to at once (a day's
    // log file): no share mode is taken, so a line costs an open, a write and
    // a close. A link as the final name is refused.
    [[nodiscard]] static bool AppendBufToSharedFile(const char* path, const void* bytes,
                                                    int32_t count);
    [[nodiscard]] static bool AppendLargeBufToFile(const char* path, const void* bytes,
                                                   int64_t count);
    // As AppendBufToFile; errorName tells why not ("no_append_err" on success).
    [[nodiscard]] static bool AppendBufToFileWithErrName(const char* path, const void* bytes,
                                                         int32_t count, QvString* errorName);

    // The whole file in a new buffer; *count = bytes read. Null when missing,
    // a folder, unreadable (its facts, its open or a read refused) or larger
    // than the build's limit: an empty buffer only for a file seen empty.
    // Null does not say which: a caller that decides on the difference uses
    // QvReadWholeFile (files/qvreadwholefile.h).
    static char* ReadFileIntoBuf(const char* path, int32_t* count);
    static bool ReadFileIntoQvString(const char* path, QvString* output);
    // The whole file relativePath below folder (a file that another user may
    // have put there): no link is followed anywhere below folder, and
    // anything but a plain file of one name is refused. False (output empty)
    // for such an item, a missing or unreadable file, or one longer than
    // limit bytes.
    static bool ReadPlainFileBeneath(const char* folder, const char* relativePath, QvString* output,
                                     int32_t limit);
    // count bytes at offset (clamped to the file's end) in a new buffer;
    // errorText (may be null) tells why not.
    static char* ReadNumBytesAtOffsetIntoBuf(const char* path, int32_t count, int64_t offset,
                                             int32_t* countRead, QvString* errorText);
    // No resource forks on this platform: null, length and companion 0.
    static char* ReadRsrcForkIntoBuf(int32_t* length, int64_t* companion);

    // The temporary name under which one writer writes path before it moves
    // it into place: path, ".", the process id, ".", a number this process
    // hands out once, and ".tmp" ("qvinfo.xml.4711.3.tmp"). Several programs,
    // and several threads of one, replace the same files (the settings, the
    // volume list, the pause file, the host information): were the
    // temporary name shared, one writer's move would carry off another's
    // text, whole or while it is still being written, and the other's move
    // would find nothing left to move. Every call gives a new name; any
    // thread.
    static void WriterOwnTemporaryName(const QvString* path, QvString* temporary);
    // Whether name (a file's name, without its folder) is of the form
    // WriterOwnTemporaryName gives, "<name>.<process id>.<n>.tmp" (both
    // decimal, the id of at most 9 digits, a name before them), and its
    // writer, that process, is neither ownProcessId nor a process running
    // now: a temporary file whose writer ended (killed, crashed) before its
    // move. Any thread.
    static bool IsTemporaryOfEndedWriter(const char* name, uint32_t ownProcessId);
    // Removes, directly in folder, every plain file whose name
    // IsTemporaryOfEndedWriter (for this process), logging each: what a
    // killed run of a writer left. A temporary file whose writer runs, and
    // every other file, stay. True when none is left (a missing folder holds
    // none); false (logged) when the folder could not be listed or one could
    // not be removed. Any thread.
    static bool RemoveTemporariesOfEndedWriters(const char* folder);

    // Replaces the file with text in one step: writes it as the whole of a
    // temporary file of this writer's own (WriterOwnTemporaryName), up to
    // writeAttempts times, and moves that over path, up to moveAttempts
    // times, sleeping sleepMillis after each failed attempt but the last. A
    // temporary file gone before its move (a clean-up took it) is written
    // again. onFailedMove (may be null) is told of each failed move,
    // numbered from 1. On failure the temporary file is removed and the
    // file at path is as it was; details (may be null) receive the last
    // error in words and the temporary name. Logs nothing: the caller names
    // the failure in its own words. Any thread: two writers of one path, in
    // this process or another, never meet in a temporary file, and the
    // later move wins.
    enum class ReplaceResult { kReplaced, kWriteFailed, kMoveFailed };
    struct ReplaceDetails {
        std::string why;        // "error 32 (another program holds the file)"
        std::string temporary;  // the temporary name this writer used
    };
    [[nodiscard]] static ReplaceResult ReplaceFileThroughTemporary(
        const QvString* path, const QvString* text, int writeAttempts, int moveAttempts,
        int sleepMillis, void (*onFailedMove)(int attempt) = nullptr,
        ReplaceDetails* details = nullptr);
    // The same for a file its owner alone may read (one that holds a secret):
    // the temporary file is made owner-only (WritePrivateFileToDisk), and the
    // move keeps that.
    [[nodiscard]] static ReplaceResult ReplacePrivateFileThroughTemporary(
        const QvString* path, const QvString* text, int writeAttempts, int moveAttempts,
        int sleepMillis, void (*onFailedMove)(int attempt) = nullptr,
        ReplaceDetails* details = nullptr);
    // Moves source over destination in one step (replacing it); the moved
    // file is on disk first. No retry here: callers loop.
    [[nodiscard]] static bool AtomicMove(const QvString* source, const QvString* destination);
    // AtomicMove tried up to `attempts` times, sleeping sleepMillis (on the
    // suite's clock) between two attempts; true at the first that succeeds.
    [[nodiscard]] static bool AtomicMoveWithRetries(const QvString* source,
                                                    const QvString* destination, int attempts,
                                                    int64_t sleepMillis);
    [[nodiscard]] static bool CopyFileViaRam(const QvString* source, const QvString* destination);
    [[nodiscard]] static bool DeleteFile(const QvString* path);
    // Deletes a file, clearing its read-only attribute when that is in the
    // way. True only when the file is gone (or was never there).
    [[nodiscard]] static bool ForceDeleteFile(const char* path);

    // ---- XML attribute values --------------------------------------------

    static bool GetUniqueStrAttrFromXmlSnippet(const char* snippet, const char* name,
                                               QvString* value);
    // Unreadable file: false, value untouched; QvReadXmlAttribute tells it apart.
    static bool GetUniqueStrAttrFromXmlFile(const char* path, const char* name, QvString* value);
    static bool XmlEscape(const char* text, QvString* output);
    static bool XmlUnescape(const QvString* text, QvString* output);

    // ---- Install, data, temporary, Windows and profile folders -----------

    // Each answer ends with a backslash and is cached for the process.
    static void GetInstallDir(QvString* output);
    static void GetQvDataDir(QvString* output);
    static void GetQvDataDir_NullSafe(QvString* output);
    // The common application-data folder without a trailing separator;
    // result 0 on success.
    static int GetCommonAppDataDir(QvString* output);
    // The temporary folder (made when missing).
    static void GetTempDir(QvString* output);
    // A new unique temporary file path (the file is not made): the
    // temporary folder, the first three characters of prefix ("qvf" for
    // null), the GMT time "YYYYMMDDhhmmss", "_", a process-wide counter (7
    // digits, 1 to 9,999,999 and round again), "_", a random number (4
    // digits), "_", the process id (7 digits; a random number when it does
    // not fit) and the first four characters of extension (".qvf" for null).
    // In the restore downloader's build (UseRestoreDownloaderTempFileNames)
    // the time is "MMDDhhmmss" and the name always ends ".xml".
    static void ComposeUniqueTempFileName(QvString* output, const char* prefix,
                                          const char* extension);
    // Makes ComposeUniqueTempFileName give the restore downloader's names for
    // the rest of the process. The downloader calls it first thing.
    static void UseRestoreDownloaderTempFileNames(bool downloaderNames);
    // The temporary folder's folder of this user alone ("qvprivate_" and the
    // user name), with a trailing backslash: made when missing, readable and
    // enterable by its owner only, and refused when it is a link or belongs
    // to another user (output empty, false). For files that carry secrets.
    static bool GetPrivateTempDir(QvString* output);
    // A new unique path in that folder, named as ComposeUniqueTempFileName
    // names them (the file is not made); false (output empty) without the
    // folder.
    static bool ComposeUniquePrivateTempFileName(QvString* output, const char* prefix,
                                                 const char* extension);
    // The drive root ("X:\") of the data folder, "C:\" when the data folder
    // does not begin with one (a network path); kept for the process.
    static void GetQvDataDriveRoot(QvString* output);
    static void GetWindowsDir(QvString* output);
    static bool IsPathOnWindowsSystemDrive(const char* path);
    static void GetUsersRootDir(QvString* output);
    // Forgets every cached folder answer (tests that switch host roots).
    static void ForgetCachedFolders();

    // ---- Directory listings -----------------------------------------------

    // One folder level, full facts; the names are full paths.
    static bool GetListOfFileInfosInDir(const QvString* folder, QvFileInfoList* list);
    static bool GetListOfFilesInDir(const QvString* folder, QvStringVector* names);
    static bool GetListOfFilesInDir(const char* folder, QvStringVector* names);
    static bool IsEmptyDirectory(const QvString* path);
    [[nodiscard]] static bool RemoveDirectory(const char* path);
    // Deletes a tree (or one file); links inside it are removed, never
    // followed. True when it is all gone.
    [[nodiscard]] static bool DeleteDirectoryRecursively(const char* path);

    // ---- XML and JSON snippets ----------------------------------------------

    static bool GetAllXmlSnippetsWithTagNameInXml(const QvString* xml, const char* tag,
                                                  QvStringVector* snippets);
    static bool GetAllXmlSnippetsWithTagNameInXmlFile(const char* path, const char* tag,
                                                      QvStringVector* snippets);
    static int FindEndOfXmlElement(const QvString* xml, int32_t start, const char* tag);
    static bool GetFirstXmlStartTag(const char* text, const char* tag, QvString* output);
    static bool GetUniqueStrAttrFromJsonSnippet(const QvString* json, const char* key,
                                                QvString* value);
    static bool GetUniqueStrAttrFromJsonSnippet(const char* json, const char* key, QvString* value);
    static bool GetAllJsonSnippetsFromNamedList(const QvString* json, const char* listName,
                                                QvStringVector* snippets);
    static bool GetBucketSnippetsByName(const QvString* json, const char* bucketName,
                                        QvStringVector* snippets);
    static bool JsonEscapeString(const char* text, QvString* output);
    static bool JsonUnescapeString(const QvString* text, QvString* output);

    // ---- Large, retrying and slow reads ---------------------------------

    static bool ReadFileIntoQvStringWithRetries(const char* path, QvString* output);
    static std::string ReadFileIntoStdString(const char* path);
    static char* ReadLargeFileIntoBuf(const char* path, int64_t* count);
    static char* ReadLargeFileIntoBuf_Slowly(const char* path, int64_t* count,
                                             const char* callerName);

    // ---- Readability codes and facts as JSON ----------------------------

    // Classifies why a file cannot be read; true when it exists (the code
    // then says whether it can be read: 0, or 2, 3 or 8), false otherwise
    // (1, or 5 for a missing file on a volume that is not attached).
    static bool DiagnoseFileReadability(const char* path, int32_t* code, QvString* codeName);
    // The name of a readability code; "QV_FILE_TEMPORARY_OTHER" outside 0 to 8.
    static void QvFileErrorToString(int32_t code, QvString* output);
    // The facts of a path as one JSON line (for diagnostic log lines), the
    // strings escaped.
    static void GetFileInfoAsJson(const QvString* path, QvString* output);
    // ---- Checks of the file list creator (qvfilechecks.cpp) ---------------

    // True for a null or empty path, one beginning with "\" (a UNC path), and
    // one on a drive of the network type.
    static bool IsRemoteOrUncPath(const QvString* path);
    // True when the file exists, holds at least 1,000 bytes and its header is
    // that of a 64-bit (AMD64) Windows DLL.
    static bool IsPe64BitDll(const char* path);
    // The whole file (at most 1,024,000,000 bytes) in a new buffer with a NUL
    // after the data, or null. Every answer sets errorCode to a QvFileError
    // (0 on success), errorName (may be null) to its name and detail (may be
    // null) to a word saying why: "file_does_not_exist" (4),
    // "error_file_is_larger_than_one_gigabyte" (7), "error_win32_CreateF_failed_"
    // + "Another_Process_Has_File_Open_" + error (3) or + error +
    // "_ERROR_ACCESS_DENIED" (2), "error_win32_ReadFile_failed_GetLastError_" +
    // error, and the bad-argument texts (8). An empty file gives an empty
    // buffer and count 0.
    static char* ReadFileIntoBufWithErrors(const char* path, int32_t* numBytesReturned,
                                           int32_t* errorCode, QvString* errorName,
                                           QvString* detail);
    // No backup-volume ids on this platform: empties the list, false.
    static bool ListTimeMachineVolumeIds(QvStringVector* ids);
    // The install folder's permissions are the installer's: changes nothing
    // and answers false.
    static bool FixInstallDirPermissions();

    // ---- Read rights (qvreadrights.cpp) ------------------------------------
    // Each check gives a verdict and, in detail (may be null), a word saying
    // why: "file_does_not_exist", "GetFileSecurity_failed_GetLastError" + "B"
    // (this process) or "A" (an account) + "_" + error + "_nLength_0" when
    // the file's rights cannot be read, "is_a_directory" when this process's
    // check ran on a folder, "LookupAccountName_failed_GetLastError=1332" for
    // an unknown account, "FILE_GENERIC_READ" when the account may read.
    // Nothing is logged.

    // Whether this process may read the file or folder.
    static bool CurrentLoginHasReadRights(const char* path, QvString* detail);
    // The same; detail is emptied first and "none" when the check said nothing.
    static bool CurrentLoginCanReadFile(const char* path, QvString* detail);
    // Whether the named account (as Windows names it: "NT AUTHORITY\SYSTEM",
    // a user name) may read the file.
    static bool AccountHasReadRights(const char* accountName, const char* path, QvString* detail);
    static bool AccountCanReadFile(const char* accountName, const char* path, QvString* detail);

    // ---- Volumes (qvattachedvolumes.cpp, qvvolumeidentity.cpp) ------------

    // Fills record with the facts of the attached volume at mountPoint (a drive
    // root or mount path): byte counts, kind ("gm" user entries in its root, "em"
    // none), writability, system volume, its identity's GUIDs. True when attached
    // (the mount point then ends with a separator); false (logged) also when its
    // identity file is there but unreadable: a volume without one gets a new one.
    static bool GetInfoAboutAttachedVolume(const char* mountPoint, QvVolumeInfo* record);
    // Empties list, then one record per attached fixed drive, by letter.
    // False only for a null list.
    static bool QueryAllAttachedVolumesForVolumeInfo(QvVolumeInfoList* list);
    // Whether the volume is attached, asking again when the last answer for
    // that mount point is more than five minutes old. Null empties the cache.
    static bool VolumeIsAttached_Cached(const char* mountPoint);
    // {"Volume 0001":{...},...} of every attached volume, by mount point.
    static void GetAttachedVolumesAsJson(QvString* output);
    // The full path as Windows resolves it ("." and ".." applied, relative to
    // the current folder); empty when empty or 260 characters or more.
    static void GetFullyResolvedPath(const QvString* path, QvString* output);
    // The SHA-1 of the file's contents in hexadecimal (read a piece at a
    // time), or "<empty location>", "<location is a directory>",
    // "<location is a symlink/reparse point>", or "<location could not be
    // read>" for a file that could not be opened or read to its end.
    static void GetLocationSha1ForJson(const QvString* path, QvString* output);
    // Free megabytes of the volume holding the path; -1 on failure.
    static int64_t GetFreeDiskSpaceInMegaBytes(const char* path);

    // Moves the volume of the drive letter fromLetter[0] to the letter
    // toLetter[0] (the rest of each text is ignored): its old mount point is
    // removed and the new one set. A new letter already in use is refused
    // before anything changes; when the new mount point fails, the volume is
    // given its old letter back. True when the volume has the new letter.
    // Each failure is logged with its Win32 error number.
    static bool RenameDiskPartition(const char* fromLetter, const char* toLetter);

    // Gives a volume its identity: ".qvvol\qvvol_id.xml" on the volume (the
    // data folder's "qvvol_system_volume" for the system volume), written
    // through ".tmp" and moved over the old one. On failure errorCode (may be
    // null) names why ("ERR_Vguid_wrong_length=27", ...).
    [[nodiscard]] static bool WriteVolumeGuidIntoDotQvVolDirOnVolume(const char* mountPoint,
                                                                     const char* vguid,
                                                                     const char* hguid,
                                                                     QvString* errorCode);
    // Makes sure the data folder holds the system volume's identity file,
    // copied from an older ".qvvol" or made up from the settings file.
    static void CloneQvVolFolderOfSystemVolumeIntoDataDir_IfNeeded();
    // Identity file contents for drive C: made from the settings file's
    // "qvvolume" element of C: and this computer's host GUID.
    static bool GetSimulatedRootVolumeContents_qvvol_id_xml(QvString* output);
    // Copies a file of at most 1,024,000,000 bytes through memory into a
    // folder locked down for administrators.
    [[nodiscard]] static bool CopySmallFile(const QvString* source, const QvString* destination);
};

// At most limit bytes from the start of the file in a new buffer the caller
// frees; *length receives the count. Null when the file is missing, empty or
// unreadable.
char* ReadFirstNbytesIntoBuf(const char* path, int32_t* length, int32_t limit);
// QvFile::AtomicMove, up to 10 attempts 100 ms apart (each failure logged);
// false, logged, when the tenth failed.
[[nodiscard]] bool AtomicMoveFileWithRetry(const QvString* source, const QvString* target);

// Writes a file into a folder that is first locked down for administrators
// (when the process runs as one).
[[nodiscard]] bool WriteFileToDisk_DefaultSecurity_LockFolderForAdmin(const char* path,
                                                                      const void* bytes,
                                                                      int32_t count);
// Gives a folder to the administrators (others may read); true without
// change when the process's user is not an administrator.
bool LockDownPermissionsForFolder(const char* folder);
