// QvZip: zlib compression of buffers, and zip archives made from or unpacked
// into strings, files and folders.
//
// Archives hold deflated entries (default level) without passwords, extra
// fields or comments. Entry times are local times. Every function logs its
// failures and reports them by its result; none throws. Blocks handed out
// are C-heap blocks the caller frees. One archive per thread.
#pragma once

#include <cstdint>

class QvString;
class QvStringVector;

class QvZip {
public:
    // One zlib stream (RFC 1950, default level) of `dataLength` bytes at
    // `data`, in a new block with its length in *resultLength. Null (and a
    // length of 0) when data or resultLength is null or compression fails.
    static unsigned char* QvCompressBuffer(const unsigned char* data, int32_t dataLength,
                                           int32_t* resultLength);

    // Writes a new archive at `zipPath` holding one entry `entryName` with
    // `contents`, dated `entryTimeMillis` (0: now). An existing file there is
    // deleted first.
    [[nodiscard]] static bool ZipToFileFromQvString(const QvString* zipPath,
                                                    const QvString* entryName,
                                                    const QvString* contents,
                                                    int64_t entryTimeMillis);

    // The same archive made in memory: a new block in *result, its length in
    // *resultLength.
    [[nodiscard]] static bool ZipToInRamCopyOfFileFromQvString(const QvString* entryName,
                                                               const QvString* contents,
                                                               unsigned char** result,
                                                               int32_t* resultLength,
                                                               int64_t entryTimeMillis);

    // The archive's first entry into `result` (emptied first). False when the
    // archive cannot be read, has no entry, or the entry fails its CRC.
    [[nodiscard]] static bool UnzipSingleFileToQvString(const QvString* zipPath, QvString* result);

    // The same for an archive held in memory (through a temporary file).
    [[nodiscard]] static bool UnzipSingleFileFromInRamCopyToQvString(const unsigned char* zipBytes,
                                                                     int32_t length,
                                                                     QvString* result);

    // The restore downloader's unzip of an archive held in memory: the zip
    // library reads the caller's bytes through file functions of its own
    // (qvzipinram.cpp), no temporary file. The first entry's inflated bytes
    // replace *result, read in pieces of 1 MiB. False, logged, for a null
    // result or zipBytes, an archive that cannot be opened or has no entry,
    // an entry that cannot be opened or read (the bytes read so far stay in
    // *result) or a failed close. The bytes are not copied and must stay
    // unchanged during the call; any thread.
    [[nodiscard]] static bool QvUnzipSingleFileFromInRamCopyToQvString(
        const unsigned char* zipBytes, int32_t length, QvString* result);

    // Unpacks every entry into `destinationFolder`; the first component of
    // each entry name is dropped. A folder entry ("top/sub/") makes its
    // folder; the first component's own entry ("top/", as "zip -r" writes
    // it) is the destination folder itself. Entries that would land outside the folder
    // ("..", absolute or drive names) or pass through a link are refused:
    // each is logged and written on standard error, the entries after it are
    // still unpacked, and the result is false. An existing destination file
    // is moved aside to its name plus ".aside_qvunzip". An entry that cannot
    // be written whole (a read error, a full disk, a failed CRC) leaves no
    // partial file, puts the file it replaced back, and ends the unzip with
    // false.
    [[nodiscard]] static bool QvSimpleUnZipToDir(const QvString* zipPath,
                                                 const QvString* destinationFolder);

    // Whether every entry of the archive, unpacked whole into a folder,
    // stays inside it: no absolute name, drive or stream (":"), no ".."
    // component, and no link (an entry a Unix packer marked as a symbolic
    // link could lead later entries elsewhere). kOutside names the first
    // offending entry in *offending (may be null).
    enum class EntryCheck { kAllInside, kOutside, kUnreadable };
    [[nodiscard]] static EntryCheck CheckEntriesStayInside(const QvString* zipPath,
                                                           QvString* offending);
    [[nodiscard]] static bool QvSimpleUnZipToDirChars(const char* zipPath,
                                                      const char* destinationFolder);

    // Writes a new archive at `zipPath` with one entry per file of the list,
    // named by the file's last component, holding the file's bytes. A file
    // that is not there becomes an empty entry. A file that is there but
    // cannot be read whole (a refused open or read, a folder) fails the
    // archive: false, logged; "qvinfo.xml" (also when it reads empty) is
    // first tried again 12 times, 500 ms apart.
    [[nodiscard]] static bool QvSimpleZipListOfFiles(const QvString* zipPath,
                                                     const QvStringVector* fileList);

    // The same archive made in memory: a new block in *result (the caller
    // frees it), its length in *resultLength; null and 0 on failure.
    [[nodiscard]] static bool QvSimpleZipListOfFilesReturnInRAM(const QvStringVector* fileList,
                                                                unsigned char** result,
                                                                int32_t* resultLength);

    // The adders below tell in *archiveFailed (may be null) whether a
    // failure was the archive's (it could not be opened, or an entry or its
    // directory could not be written: what it held may be lost) rather than
    // the file's (missing, unreadable, refused as no text).

    // Adds the file at `filePath` to the archive (created when missing) as
    // `entryName`, or its last component when that is null or empty. With
    // `textOnly` a file whose first 10 bytes are not text is refused.
    [[nodiscard]] static bool QvAddFileToZip(const QvString* zipPath, const QvString* filePath,
                                             const QvString* entryName, bool textOnly,
                                             bool* archiveFailed = nullptr);

    // Adds `length` bytes at `buffer` to the archive (created when missing)
    // as `entryName`, dated `entryTimeMillis` (0: now).
    [[nodiscard]] static bool QvAddBufferToZip(const QvString* zipPath, const unsigned char* buffer,
                                               int32_t length, const QvString* entryName,
                                               int64_t entryTimeMillis, bool textOnly,
                                               bool* archiveFailed = nullptr);

    // Adds the text files under `folderPath` to the archive under
    // `folderEntryName` (or the folder's last component), joined by "\".
    // True once the folder was walked, whatever its children gave (a child
    // that could not be added is logged and left out). False when the
    // archive cannot be opened, or cannot be closed: then its directory was
    // not written, and the archive, with what it held before, cannot be read.
    // *archiveFailed is also set when a child's entry could not be written.
    [[nodiscard]] static bool QvAddFolderToZip(const QvString* zipPath, const QvString* folderPath,
                                               const QvString* folderEntryName,
                                               bool* archiveFailed = nullptr);
};
