// Zip archives made from or unpacked into strings, files and folders.
#include "upload/qvzip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvfs.h"
#include "qvclock.h"
#include "qvplatformprocess.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "upload/qvdeflate.h"
#include "upload/qvzipfile.h"

namespace {

// An entry larger than this 1 MiB block simply takes more turns of the read loop.
// ReadCurrentEntryToString takes the block from the heap.
constexpr int kStringReadBlock = 1048576;
constexpr int kFileReadBlock = 1048576;
// Counts the closing zero, so at most 4999 characters of an entry name survive; a longer name is
// cut.
constexpr int kEntryNameBufferSize = 5000;
constexpr int kTextTestBytes = 10;
// Twelve tries with a sleep of 500 ms after each failed one can hold the caller for 12 * 500 =
// 6000 ms, besides the reading itself.
constexpr int kSettingsFileRetries = 12;
constexpr int kSettingsFileRetrySleepMillis = 500;
// Compared with the end of the whole path, so a file whose longer name ends in this text gets the
// retries as well.
constexpr char kSettingsFileName[] = "qvinfo.xml";
// Added to the full path of a file that is in the way of an unpacked one: "a.txt" waits as
// "a.txt.aside_qvunzip" in the same folder.
constexpr char kAsideSuffix[] = ".aside_qvunzip";

// Logs an unzip error line and prints it to standard error as well.
void LogUnzipError(const QvString& line) {
    QvLog(&line);
    fprintf(stderr, "%s\n", line.GetCStr());
}

// Value of two decimal digits, or -1 when either is no digit: "07" gives 0 * 10 + 7 = 7. When the
// first character is the closing zero, the test stops there and does not read past the end.
int TwoDigits(const char* text) {
    if (text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') {
        return -1;
    }
    return (text[0] - '0') * 10 + (text[1] - '0');
}

// Zip date fields carry no time zone and by custom hold local time, so the zone offset is added to
// the GMT clock.
int64_t LocalNowMillis() {
    return GetCurrentGmtMillis() + GetLocalTimeOffsetMillis();
}

// An entry's date fields from a local millisecond time (0: now).
zip_fileinfo EntryInfo(int64_t entryTimeMillis) {
    // Zeroed, so that places the formatter does not fill are no digits and TwoDigits turns them
    // into -1.
    char chars[32] = {};
    // The value is already shifted to local time, so the GMT formatter yields the digits of the
    // local clock. The offsets below read them as year, month, day, hour, minute, second:
    // 20240315093007 gives hour 9, minute 30 and second 7.
    GmtMillisToDateTimeChars(chars, entryTimeMillis != 0 ? entryTimeMillis : LocalNowMillis());
    zip_fileinfo info{};
    info.tmz_date.tm_sec = static_cast<uInt>(TwoDigits(chars + 12) < 0 ? 0 : TwoDigits(chars + 12));
    info.tmz_date.tm_min = static_cast<uInt>(TwoDigits(chars + 10) < 0 ? 0 : TwoDigits(chars + 10));
    info.tmz_date.tm_hour = static_cast<uInt>(TwoDigits(chars + 8) < 0 ? 0 : TwoDigits(chars + 8));
    info.tmz_date.tm_mday = static_cast<uInt>(TwoDigits(chars + 6) < 0 ? 0 : TwoDigits(chars + 6));
    // tm_mon counts from 0, so "03" becomes 3 - 1 = 2 for March; an unreadable month falls back to
    // 0, January.
    const int month = TwoDigits(chars + 4);
    info.tmz_date.tm_mon = static_cast<uInt>(month < 1 ? 0 : month - 1);
    const int century = TwoDigits(chars);
    const int yearInCentury = TwoDigits(chars + 2);
    // The digit pairs 20 and 24 give 20 * 100 + 24 - 1900 = 124. The fallback is a full year
    // instead; minizip takes both a full year and years counted from 1900.
    info.tmz_date.tm_year = static_cast<uInt>(
        (century < 0 || yearInCentury < 0) ? 2007 : century * 100 + yearInCentury - 1900);
    return info;
}

// Writes the entries of one archive. Each entry is deflated here (raw
// deflate, default level, as the library would) through one zlib stream kept
// for the whole archive, or, when its contents are one block, in one call
// (WriteWhole), and handed to the library as raw data with its CRC and size:
// the library would otherwise set up and tear down a fresh stream for every
// entry. The calls mirror the library's open, write and close, and
// return its error numbers (ZIP_OK on success).
class EntryWriter {
public:
    // Negative window bits ask zlib for raw deflate without its header and trailer, the form in
    // which zip entries are stored. A constructor has no result to return, so a failed set-up is
    // kept in ready_ and comes out of Open as ZIP_INTERNALERROR.
    EntryWriter() {
        ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS,
                              DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~EntryWriter() {
        if (ready_) {
            deflateEnd(&stream_);
        }
    }
    // zlib's internal state points back at its z_stream, and two copies would end the same state
    // twice, so a writer is passed around by pointer.
    EntryWriter(const EntryWriter&) = delete;
    EntryWriter& operator=(const EntryWriter&) = delete;

    int Open(zipFile zip, const char* name, int64_t entryTimeMillis) {
        // The reset drops whatever the entry before left in the stream, even one broken off
        // halfway, but keeps zlib's memory. That is what lets one writer serve a whole archive.
        if (!ready_ || deflateReset(&stream_) != Z_OK) {
            return ZIP_INTERNALERROR;
        }
        const zip_fileinfo info = EntryInfo(entryTimeMillis);
        // The last argument, 1, selects raw mode: the library stores the bytes as given and takes
        // the CRC and the size from the closing call. Method and level are still passed because
        // they go into the entry's header.
        const int error = zipOpenNewFileInZip2(zip, name, &info, nullptr, 0, nullptr, 0, nullptr,
                                               Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1);
        // Null after a failed open makes a following Write, WriteWhole or Close answer
        // ZIP_PARAMERROR instead of touching the archive.
        zip_ = error == ZIP_OK ? zip : nullptr;
        crc_ = crc32(0, nullptr, 0);
        size_ = 0;
        whole_ = false;
        return error;
    }

    // The entry's whole contents, held in one block, deflated in one call
    // (libdeflate at the same level, several times faster than the stream
    // on text such as a done file's index; any inflater reads it). The
    // entry takes no other write.
    int WriteWhole(const void* data, size_t length) {
        // Bytes already sent through the stream cannot be mixed with a block deflated on its own,
        // so an entry with a size is refused.
        if (zip_ == nullptr || size_ != 0) {
            return ZIP_PARAMERROR;
        }
        unsigned char* deflated = nullptr;
        size_t deflatedLength = 0;
        const auto* bytes = static_cast<const unsigned char*>(data);
        // QvRawDeflate hands over a buffer that is released with free below, once the library has
        // taken the bytes and whether or not that write succeeded.
        if (QvRawDeflate(bytes, length, &deflated, &deflatedLength) !=
            QvDeflateOutcome::kCompressed) {
            return ZIP_INTERNALERROR;
        }
        // CRC and size describe the plain bytes, not the deflated ones; this is how the zip format
        // records them, and Close passes them on.
        crc_ = crc32_z(crc_, bytes, length);
        size_ = length;
        // Tells Close that the deflate data is already complete. Finishing the unused stream too
        // would put a second, empty deflate stream behind it.
        whole_ = true;
        const int error =
            zipWriteInFileInZip(zip_, deflated, static_cast<unsigned>(deflatedLength));
        free(deflated);
        return error;
    }

    // May run several times for one entry: CRC, size and deflate state carry on from call to call.
    // Output can lag behind input, because zlib holds bytes back until Close finishes the stream.
    int Write(const void* data, unsigned length) {
        if (zip_ == nullptr) {
            return ZIP_PARAMERROR;
        }
        crc_ = crc32(crc_, static_cast<const Bytef*>(data), length);
        size_ += length;
        // zlib's next_in is not const although deflate only reads through it, hence the cast. On
        // success the whole input is used up before the return, so the caller may release it then.
        stream_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
        stream_.avail_in = length;
        return Deflate(Z_NO_FLUSH);
    }

    int Close() {
        if (zip_ == nullptr) {
            return ZIP_PARAMERROR;
        }
        // After a failed Write the stream may still point at the caller's buffer; clearing both
        // fields keeps the finish below from reading it.
        stream_.next_in = nullptr;
        stream_.avail_in = 0;
        // The entry is closed in the library even when finishing fails, and the earlier error is
        // the one returned. An entry that had no write gets its valid, empty deflate stream from
        // this Z_FINISH.
        int error = whole_ ? ZIP_OK : Deflate(Z_FINISH);
        const int closed = zipCloseFileInZipRaw64(zip_, size_, crc_);
        zip_ = nullptr;
        return error != ZIP_OK ? error : closed;
    }

private:
    // Shared loop of Write (Z_NO_FLUSH) and Close (Z_FINISH): runs zlib until it has nothing more
    // to give in that mode, handing each filled part of window_ to the library.
    int Deflate(int flush) {
        for (;;) {
            stream_.next_out = window_;
            stream_.avail_out = sizeof window_;
            const int result = deflate(&stream_, flush);
            // Z_BUF_ERROR is let through on purpose: it only says that no progress was possible,
            // as when the round before filled the window exactly and nothing was left. The test
            // for done then ends the loop.
            if (result == Z_STREAM_ERROR) {
                return ZIP_INTERNALERROR;
            }
            const unsigned produced = static_cast<unsigned>(sizeof window_ - stream_.avail_out);
            if (produced > 0) {
                const int error = zipWriteInFileInZip(zip_, window_, produced);
                if (error != ZIP_OK) {
                    return error;
                }
            }
            // Z_FINISH has to be repeated until Z_STREAM_END, or the tail of the entry is lost.
            // Without a flush, used-up input is not enough: a full window (avail_out of 0) can
            // mean that more output waits, so another round follows.
            const bool done = flush == Z_FINISH ? result == Z_STREAM_END
                                                : stream_.avail_in == 0 && stream_.avail_out != 0;
            if (done) {
                return ZIP_OK;
            }
        }
    }

    // Zeroed because deflateInit2 reads zalloc, zfree and opaque from it; null there selects
    // zlib's default allocator.
    z_stream stream_{};
    bool ready_ = false;
    // Null whenever no entry is open; the write and close calls test it first.
    zipFile zip_ = nullptr;
    uLong crc_ = 0;
    ZPOS64_T size_ = 0;
    bool whole_ = false;
    // These 64 KiB are part of the object itself, so a writer declared as a local variable takes
    // that much stack.
    unsigned char window_[65536];
};

// The last component of a path ("\" or "/" separated).
const char* LastComponent(const char* path) {
    // The result points into path and lives no longer than it. "C:\a\b.txt" gives "b.txt"; a path
    // without a separator comes back whole, and one that ends in a separator gives an empty name.
    const char* last = path;
    for (const char* p = path; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') {
            last = p + 1;
        }
    }
    return last;
}

// ", and file definitely exists_N..., numBytesInFile=S" or ", and file does
// not exist_N." as the open-failure lines say it.
void AppendExistence(const char* path, const char* existsText, const char* missingText,
                     QvString* line) {
    if (QvFile::FileExists(path)) {
        line->Append(existsText);
        line->AppendInt64(QvFile::GetFileSizeInBytes(path));
    } else {
        line->Append(missingText);
    }
}

bool IsTextStart(const unsigned char* buffer, int32_t length) {
    // Only the first 10 bytes are looked at. A byte of 0x80 or above fails, so contents that start
    // with a UTF-8 byte order mark (EF BB BF) do not count as text, while a zero byte in eleventh
    // place goes unseen.
    const int32_t count = length < kTextTestBytes ? length : kTextTestBytes;
    for (int32_t i = 0; i < count; ++i) {
        const unsigned char c = buffer[i];
        if (!((c >= ' ' && c <= '~') || c == '\t' || c == '\n' || c == '\r')) {
            return false;
        }
    }
    return true;
}

// Reads the current entry to its end into `result`, then closes it so the
// library checks its CRC. False (logged with `who`) on a read error, a
// string that cannot grow, or a CRC mismatch.
bool ReadCurrentEntryToString(unzFile unz, const char* zipPath, QvString* result) {
    char* block = static_cast<char*>(malloc(kStringReadBlock));
    if (block == nullptr) {
        QvLogPrintf("ERROR: UnzipSingleFileToQvString malloc bufForBlockOfFile failed for file: %s",
                    zipPath);
        // The caller has opened the entry, but closing it is this function's task on each way out,
        // this early one included.
        unzCloseCurrentFile(unz);
        return false;
    }
    bool ok = true;
    for (;;) {
        const int got = unzReadCurrentFile(unz, block, kStringReadBlock);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            QvLogPrintf(
                "ERROR: UnzipSingleFileToQvString unzReadCurrentFile had err=%d, for "
                "file: %s",
                got, zipPath);
            ok = false;
            break;
        }
        // The growth of the string is checked by its length: with 100 characters before and 50
        // read, anything but 150 afterwards means the block was not taken whole.
        const int32_t before = result->GetLength();
        result->Append(block, got);
        if (result->GetLength() != before + got) {
            QvLogPrintf(
                "ERROR: UnzipSingleFileToQvString malloc bufForBlockOfFile failed for "
                "file: %s",
                zipPath);
            ok = false;
            break;
        }
    }
    free(block);
    const int closed = unzCloseCurrentFile(unz);
    // The close result counts only after a complete read; following an earlier error, that one has
    // been logged and stands. What was appended so far stays in result, so callers must go by the
    // return value.
    if (ok && closed != UNZ_OK) {
        QvLogPrintf("ERROR: UnzipSingleFileToQvString unzCloseCurrentFile had err=%d, for file: %s",
                    closed, zipPath);
        ok = false;
    }
    return ok;
}

// True when the entry's local name stays inside the destination folder: no
// absolute name, no drive or stream (":"), and no ".." component.
bool LocalNameStaysInside(const QvString& localName) {
    const char* name = localName.GetCStr();
    if (name[0] == '\0' || name[0] == '\\' || name[0] == '/' || strchr(name, ':') != nullptr) {
        return false;
    }
    // Walks the components: start marks where the current one begins, and the closing zero ends
    // the last. "a\..\b" is refused, while "a\...\b" and "a..b" pass, because only a component of
    // exactly two dots leads up.
    const char* start = name;
    for (const char* p = name;; ++p) {
        if (*p == '\\' || *p == '/' || *p == '\0') {
            if (p - start == 2 && start[0] == '.' && start[1] == '.') {
                return false;
            }
            if (*p == '\0') {
                return true;
            }
            start = p + 1;
        }
    }
}

// True when no folder between `folder` and the file at `path` (which lies
// inside it) is a link: a link there would lead the file elsewhere.
bool NoLinkBelow(const QvString& folder, const QvString& path) {
    // Looks at the path up to each separator behind the folder's own one. With folder "C:\out"
    // (length 6) and path "C:\out\a\b.txt" the search starts at 7, finds the separator at 8 and
    // checks "C:\out\a". The last component itself is not checked.
    const int32_t end = path.FindLastSlash();
    for (int32_t at = path.FindChar(folder.GetLength() + 1, '\\'); at >= 0 && at <= end;
         at = path.FindChar(at + 1, '\\')) {
        QvString prefix = path.Substring(0, at);
        QvFileInfo info;
        // A level that cannot be found passes, since the unzip makes missing folders itself
        // afterwards. A plain file where a folder is needed fails just as a link does.
        if (QvFile::GetInfoAboutFileOrDir(&prefix, &info) &&
            (info.isSymLinkOrReparsePoint || !info.isDirectory)) {
            return false;
        }
    }
    return true;
}

// Adds one entry to an open archive; false (logged) when the library fails.
bool AddBufferEntry(EntryWriter* writer, zipFile zip, const unsigned char* buffer, int32_t length,
                    const char* name, int64_t entryTimeMillis) {
    int error = writer->Open(zip, name, entryTimeMillis);
    if (error != ZIP_OK) {
        QvLogPrintf(
            "ERROR: QvZip::QvAddBufferToZip: zipOpenNewFileInZip3 errA=%d, for sub file: "
            "%s",
            error, name);
        return false;
    }
    error = writer->Write(buffer, static_cast<unsigned>(length));
    if (error != ZIP_OK) {
        QvLogPrintf("ERROR: QvZip::QvAddBufferToZip: zipWriteInFileInZip errB=%d, for sub file: %s",
                    error, name);
        // Closed although the write failed, so that the writer lets go of the archive before the
        // caller closes it. The write error is already logged, so the result of this close is
        // dropped.
        writer->Close();
        return false;
    }
    error = writer->Close();
    if (error != ZIP_OK) {
        QvLogPrintf("ERROR: QvZip::QvAddBufferToZip: zipCloseFileInZip errC=%d, for sub file: %s",
                    error, name);
        return false;
    }
    return true;
}

// Reads a file and adds it to an open archive as QvZip::QvAddFileToZip does.
// *archiveFailed is set when the archive failed, not the file.
bool AddFileEntry(EntryWriter* writer, zipFile zip, const char* filePath, const char* entryName,
                  bool textOnly, bool* archiveFailed) {
    int32_t length = 0;
    // The whole file is read before its entry is opened, so one that cannot be read leaves no
    // half-made entry behind.
    char* bytes = QvFile::ReadFileIntoBuf(filePath, &length);
    if (bytes == nullptr) {
        QvLogPrintf(QvFile::FileExists(filePath)
                        ? "ERROR: QvZip::QvAddFileToZip: could not_read_EXISTING file, fileName=%s"
                        : "ERROR: QvZip::QvAddFileToZip: file did not exist, fileName=%s",
                    filePath);
        return false;
    }
    const unsigned char* data = reinterpret_cast<unsigned char*>(bytes);
    // Stays false for contents refused as not being text, which leaves *archiveFailed alone. Once
    // set, that flag is never cleared here, so one broken entry marks the whole walk.
    bool added = false;
    if (textOnly && length > 0 && !IsTextStart(data, length)) {
        QvLogPrintf("ERROR: QvZip::QvAddBufferToZip buffer has non-Text char fileNameInZip=%s",
                    entryName);
    } else {
        // File times are GMT and entry dates local, hence the offset. A time of 0 or less counts
        // as unknown and is passed on as 0, which EntryInfo replaces with the current time.
        const int64_t modified = QvFile::GetModTimeMillis(filePath);
        added = AddBufferEntry(writer, zip, data, length, entryName,
                               modified > 0 ? modified + GetLocalTimeOffsetMillis() : 0);
        *archiveFailed = *archiveFailed || !added;
    }
    free(bytes);
    return added;
}

// Adds the files under `folder` to the open archive, named below `entryBase`,
// and walks its folders; links are not followed (one could lead back up).
void AddFolderEntries(EntryWriter* writer, zipFile zip, const QvString& zipPath,
                      const QvString& folder, const QvString& entryBase, bool* archiveFailed) {
    QvStringVector children;
    QvFile::GetListOfFilesInDir(&folder, &children);
    for (int32_t i = 0; i < children.GetCount(); ++i) {
        const QvString* listed = children.GetAt(i);
        if (listed == nullptr || listed->IsEmpty()) {
            continue;
        }
        // Taking the last component makes the walk work whether the list holds bare names or full
        // paths.
        const char* childName = LastComponent(listed->GetCStr());
        QvString childPath(&folder);
        childPath.Append("\\");
        childPath.Append(childName);
        QvString childEntry(&entryBase);
        childEntry.Append("\\");
        childEntry.Append(childName);
        QvFileInfo info;
        // A child whose facts cannot be read, for instance because it vanished after the listing,
        // is passed over without a log line, as a link is.
        if (!QvFile::GetInfoAboutFileOrDir(&childPath, &info) || info.isSymLinkOrReparsePoint) {
            continue;
        }
        if (info.isDirectory) {
            // Path and entry name grow in step: below entryBase "logs", the file "old\a.txt"
            // becomes "logs\old\a.txt". Only files make entries, so an empty folder leaves no
            // trace in the archive.
            AddFolderEntries(writer, zip, zipPath, childPath, childEntry, archiveFailed);
        } else if (!AddFileEntry(writer, zip, childPath.GetCStr(), childEntry.GetCStr(), true,
                                 archiveFailed)) {
            // A file that is not text or cannot be read is logged and left out, and the walk goes
            // on. It also goes on after an archive failure, which the caller learns from
            // *archiveFailed.
            QvLogPrintf(
                "ERROR: QvZip::QvAddFolderToZip - fail to add to zip file name = %s   "
                "FILE = %s",
                zipPath.GetCStr(), childPath.GetCStr());
        }
    }
}

}  // namespace

// Makes an archive with a single entry. The steps depend on each other: open the archive, open the
// entry, write, close the entry, close the archive. Each failure closes what is still open before
// returning.
bool QvZip::ZipToFileFromQvString(const QvString* zipPath, const QvString* entryName,
                                  const QvString* contents, int64_t entryTimeMillis) {
    if (zipPath == nullptr || entryName == nullptr || contents == nullptr ||
        entryName->GetLength() < 1) {
        QvLog("ERROR: ZipToFileFromQvString NULL params");
        return false;
    }
    const char* path = zipPath->GetCStr();
    if (QvFile::FileExists(zipPath)) {
        QvBestEffort(QvFile::DeleteFile(zipPath), "zipOpen makes the file anew");
    }
    zipFile zip = QV_zipOpen(path);
    if (zip == nullptr) {
        // From here to the return, facts are only gathered for the log; the result is false
        // whatever they say.
        const unsigned pid = QvPlatformCurrentProcessId();
        QvString line;
        line.Format(
            "ERROR: ZipToFileFromQvString (processId=%u) - QV_zipOpen could not open "
            "output_file=%s",
            pid, path);
        AppendExistence(path, ", and file definitely exists_4_which_is_odd, numBytesInFile=",
                        ", and file does not exist_4.", &line);
        QvLog(&line);
        QvString folder(zipPath);
        const char* simpleName = LastComponent(path);
        if (simpleName[0] == '\0') {
            QvLogPrintf(
                "ERROR: ZipToFileFromQvString (processId=%u) - could not get "
                "simpleFnamePtr for debug logs from zipOutputFilename=%s",
                pid, path);
            return false;
        }
        // Cuts the path where its last component starts: "C:\tmp\x.zip" gives "C:\tmp\", which
        // becomes "C:\tmp" once the trailing slash is off.
        folder.Set(path, static_cast<int32_t>(simpleName - path));
        folder.RemoveTrailingSlash();
        QvFileInfo info;
        if (!QvFile::GetInfoAboutFileOrDir(&folder, &info)) {
            QvLogPrintf(
                "ERROR: ZipToFileFromQvString (processId=%u) - GetInfo diagnosis failed on "
                "folderName=%s",
                pid, folder.GetCStr());
        } else {
            QvLogPrintf(
                "ERROR: ZipToFileFromQvString (processId=%u) - GetInfo succeeded on "
                "folderName=%s, isDirectory=%s, isSymLinkOrReparsePoint=%s, "
                "this_process_is_running_as_admin=%s",
                pid, folder.GetCStr(), info.isDirectory ? "true" : "false",
                info.isSymLinkOrReparsePoint ? "true" : "false",
                QvSystem::IsUserAnAdmin() ? "true" : "false");
        }
        return false;
    }
    const char* name = entryName->GetCStr();
    EntryWriter writer;
    int error = writer.Open(zip, name, entryTimeMillis);
    if (error != ZIP_OK) {
        QvLogPrintf("ERROR: ZipToFileFromQvString zipOpenNewFileInZip3 had err=%d, for file: %s",
                    error, name);
        zipClose(zip, nullptr);
        return false;
    }
    // The contents are one block in memory, which is what WriteWhole needs. The length is passed
    // along, so a zero byte inside the text does not end the entry early.
    error = writer.WriteWhole(contents->GetCStr(), static_cast<size_t>(contents->GetLength()));
    if (error != ZIP_OK) {
        QvLogPrintf("ERROR: ZipToFileFromQvString zipWriteInFileInZip had err=%d, for file: %s",
                    error, name);
        writer.Close();
        zipClose(zip, nullptr);
        return false;
    }
    error = writer.Close();
    if (error != ZIP_OK) {
        QvLogPrintf("ERROR: ZipToFileFromQvString zipCloseFileInZip had err=%d, for file: %s",
                    error, name);
        zipClose(zip, nullptr);
        return false;
    }
    // zipClose writes the central directory, without which a reader cannot find the entry, so an
    // error here fails the call even though the entry itself was written.
    error = zipClose(zip, nullptr);
    if (error != ZIP_OK) {
        QvLogPrintf("ERROR: ZipToFileFromQvString zipClose had err=%d, for file: %s", error, path);
        return false;
    }
    return true;
}

// Goes through a temporary file: ZipToFileFromQvString writes the archive, and its bytes are then
// read back. On success the caller owns *result and releases it with free; when a later step
// fails, it is null with a length of 0.
bool QvZip::ZipToInRamCopyOfFileFromQvString(const QvString* entryName, const QvString* contents,
                                             unsigned char** result, int32_t* resultLength,
                                             int64_t entryTimeMillis) {
    if (result == nullptr || resultLength == nullptr) {
        QvLog("ERROR: QvZip::ZipToInRamCopyOfFileFromQvString bad arg");
        return false;
    }
    *result = nullptr;
    *resultLength = 0;
    QvString tempPath;
    QvFile::ComposeUniqueTempFileName(&tempPath, "qvz", ".zip");
    const unsigned pid = QvPlatformCurrentProcessId();
    if (!ZipToFileFromQvString(&tempPath, entryName, contents, entryTimeMillis)) {
        QvLogPrintf(
            "ERROR: QvZip::ZipToInRamCopyOfFileFromQvString (processId=%u) - "
            "ZipToInRamCopyOfFileFromQvString failed because QvZip::ZipToFileFromQvString "
            "failed on tmpFileName=%s",
            pid, tempPath.GetCStr());
        return false;
    }
    int32_t length = 0;
    char* bytes = QvFile::ReadFileIntoBuf(tempPath.GetCStr(), &length);
    // Even an archive without entries has an end record, so a length of 0 is treated as a failed
    // read. free accepts the null case.
    if (bytes == nullptr || length == 0) {
        free(bytes);
        QvLogPrintf(
            "ERROR: QvZip::ZipToInRamCopyOfFileFromQvString (processId=%u) - "
            "QvFile::ReadFileIntoBuf failed to read file: %s",
            pid, tempPath.GetCStr());
        return false;
    }
    QvBestEffort(QvFile::DeleteFile(&tempPath), "clean-up of our temporary");
    *result = reinterpret_cast<unsigned char*>(bytes);
    *resultLength = length;
    return true;
}

// Reads the first entry only; others in the archive are ignored. After a failure result may hold
// the part read so far.
bool QvZip::UnzipSingleFileToQvString(const QvString* zipPath, QvString* result) {
    if (zipPath == nullptr || result == nullptr) {
        QvLog("ERROR: UnzipSingleFileToQvString NULL params");
        return false;
    }
    result->Clear();
    const char* path = zipPath->GetCStr();
    unzFile unz = QV_unzOpen(path);
    if (unz == nullptr) {
        QvString line;
        line.Format(
            "ERROR: UnzipSingleFileToQvString  (processId=%u) - could not open "
            "zipInputFilename_file=%s",
            QvPlatformCurrentProcessId(), path);
        AppendExistence(path, ", but file definitely exists_1, numBytesInFile=",
                        ", BECAUSE file does not exist_1.", &line);
        QvLog(&line);
        return false;
    }
    unz_global_info64 global{};
    int error = unzGetGlobalInfo64(unz, &global);
    if (error != UNZ_OK) {
        QvLogPrintf("ERROR: UnzipSingleFileToQvString unzGetGlobalInfo had err=%d, for file: %s",
                    error, path);
        unzClose(unz);
        return false;
    }
    if (global.number_entry == 0) {
        QvLogPrintf("ERROR: UnzipSingleFileToQvString zip does not contain a file: %s", path);
        unzClose(unz);
        return false;
    }
    // Opening an archive leaves minizip standing on the first entry, so none has to be selected.
    // The null password means the entry is read as not encrypted.
    error = unzOpenCurrentFilePassword(unz, nullptr);
    if (error != UNZ_OK) {
        QvLogPrintf(
            "ERROR: UnzipSingleFileToQvString unzOpenCurrentFilePassword had err=%d, for "
            "file: %s",
            error, path);
        unzClose(unz);
        return false;
    }
    // ReadCurrentEntryToString closes the entry whatever happens, which leaves just the archive to
    // close here.
    bool ok = ReadCurrentEntryToString(unz, path, result);
    error = unzClose(unz);
    if (error != UNZ_OK) {
        QvLogPrintf("ERROR: UnzipSingleFileToQvString unzClose had err=%d, for file: %s", error,
                    path);
        ok = false;
    }
    return ok;
}

bool QvZip::UnzipSingleFileFromInRamCopyToQvString(const unsigned char* zipBytes, int32_t length,
                                                   QvString* result) {
    if (result == nullptr) {
        return false;
    }
    // Cleared before the bytes are checked, so that bad input leaves an empty result too.
    result->Clear();
    if (zipBytes == nullptr || length < 0) {
        QvLog("ERROR: UnzipSingleFileFromInRamCopyToQvString NULL params");
        return false;
    }
    QvString tempPath;
    QvFile::ComposeUniqueTempFileName(&tempPath, "tmp_qv_index_", ".zip.tmp");
    // The unzip code works on a path, so the bytes go to a temporary file first.
    if (!QvFile::WriteFileToDisk(tempPath.GetCStr(), zipBytes, length)) {
        QvLogPrintf(
            "ERROR: UnzipSingleFileFromInRamCopyToQvString (processId=%u) - could not "
            "write tmp_tmpZipFilename file: %s",
            QvPlatformCurrentProcessId(), tempPath.GetCStr());
        return false;
    }
    const bool ok = UnzipSingleFileToQvString(&tempPath, result);
    // A temporary file that cannot be deleted is logged but does not turn a text that was unpacked
    // into a failure.
    if (!QvFile::DeleteFile(&tempPath)) {
        QvLogPrintf("ERROR: UnzipSingleFileFromInRamCopyToQvString could not delete tmp file: %s",
                    tempPath.GetCStr());
    }
    return ok;
}

bool QvZip::QvSimpleUnZipToDirChars(const char* zipPath, const char* destinationFolder) {
    if (zipPath == nullptr || destinationFolder == nullptr) {
        return false;
    }
    QvString zip(zipPath);
    QvString folder(destinationFolder);
    return QvSimpleUnZipToDir(&zip, &folder);
}

// Unpacks the entries into a folder. Two flags carry the outcome: ok turns false for an error that
// ends the loop, refused turns true for an entry that is left out while the rest goes on. The
// result is true only with ok set and nothing refused. Files unpacked before a failure stay in
// place.
bool QvZip::QvSimpleUnZipToDir(const QvString* zipPath, const QvString* destinationFolder) {
    if (zipPath == nullptr || destinationFolder == nullptr || destinationFolder->IsEmpty()) {
        QvLog("ERROR: QvSimpleUnZipToDir: NULL params");
        return false;
    }
    const char* path = zipPath->GetCStr();
    QvString folder(destinationFolder);
    // With the end slashes gone, the joins below add exactly one separator, and the folder's
    // length tells where an entry's own part begins, which NoLinkBelow counts on. The last
    // character is kept, so a lone "\" survives.
    while (folder.GetLength() > 1 && (folder.GetCharAt(folder.GetLength() - 1) == '\\' ||
                                      folder.GetCharAt(folder.GetLength() - 1) == '/')) {
        folder.RemoveTrailingSlash();
    }
    QvString line;
    if (!QvFile::MakeSureDirectoryExists(folder.GetCStr())) {
        line.Format("ERROR: QvSimpleUnZipToDir: could not create dir: %s", folder.GetCStr());
        LogUnzipError(line);
        return false;
    }
    unzFile unz = QV_unzOpen(path);
    if (unz == nullptr) {
        line.Format(
            "ERROR: QvSimpleUnZipToDir (processId=%u) - could not open src "
            "zipFileName_file=%s",
            QvPlatformCurrentProcessId(), path);
        AppendExistence(path, ", but file definitely exists_2, numBytesInFile=",
                        ", BECAUSE file does not exist_2.", &line);
        LogUnzipError(line);
        return false;
    }
    unz_global_info64 global{};
    int error = unzGetGlobalInfo64(unz, &global);
    if (error != UNZ_OK) {
        line.Format("ERROR: QvSimpleUnZipToDir: unzGetGlobalInfo had err=%d, for file: %s", error,
                    path);
        LogUnzipError(line);
        unzClose(unz);
        return false;
    }
    char* block = static_cast<char*>(malloc(kFileReadBlock));
    char* nameBuffer = static_cast<char*>(malloc(kEntryNameBufferSize));
    // If only one of the two allocations worked, the loop is skipped and both pointers are
    // released after it, where free takes null.
    bool ok = block != nullptr && nameBuffer != nullptr;
    bool refused = false;
    if (!ok) {
        line.Format("ERROR: QvSimpleUnZipToDir: could not malloc read buffer, for file: %s", path);
        LogUnzipError(line);
    }
    for (ZPOS64_T index = 0; ok && index < global.number_entry; ++index) {
        unz_file_info64 info{};
        error = unzGetCurrentFileInfo64(unz, &info, nameBuffer, kEntryNameBufferSize, nullptr, 0,
                                        nullptr, 0);
        if (error != UNZ_OK) {
            line.Format("ERROR: QvSimpleUnZipToDir: unzGetCurrentFileInfo had err=%d, for file: %s",
                        error, path);
            LogUnzipError(line);
            ok = false;
            break;
        }
        // minizip writes no closing zero when a name fills the whole buffer, so strlen below needs
        // this one.
        nameBuffer[kEntryNameBufferSize - 1] = '\0';
        const size_t nameLength = strlen(nameBuffer);
        // Taken from the full stored name, because "top/" turns into an empty local name below,
        // which no longer shows that it was a folder.
        const bool folderEntry = nameLength > 0 && (nameBuffer[nameLength - 1] == '/' ||
                                                    nameBuffer[nameLength - 1] == '\\');
        // The local name: everything after the first "/", with "\" separators.
        QvString localName(nameBuffer);
        // "top/a/b.txt" becomes "a\b.txt", and "readme.txt" stays as it is. A name with "\"
        // separators only has no "/" to find and so keeps its first component.
        const int32_t firstSlash = localName.FindChar(0, '/');
        if (firstSlash >= 0) {
            localName.Erase(0, firstSlash + 1);
            localName.ReplaceAll(0, "/", "\\");
        }
        // By now "top/sub/" reads "sub\": an entry for which a folder is made but no file is
        // written.
        const bool isFolder =
            localName.GetLength() > 0 && (localName.GetCharAt(localName.GetLength() - 1) == '\\' ||
                                          localName.GetCharAt(localName.GetLength() - 1) == '/');
        QvString destination(&folder);
        destination.Append("\\");
        destination.Append(&localName);
        // An entry that would land outside the folder is refused and named;
        // the entries after it are still unpacked, and the unzip fails.
        // The entry of the first component's own folder ("top/", which
        // "zip -r" writes before the folder's files) names the destination
        // folder itself, which is there: nothing to make.
        const bool destinationItself = folderEntry && localName.IsEmpty();
        // The name is judged before the links, since NoLinkBelow expects a path that lies inside
        // the folder.
        const bool inside = destinationItself || (LocalNameStaysInside(localName) &&
                                                  NoLinkBelow(folder, destination));
        if (!inside) {
            line.Format(
                "ERROR: QvSimpleUnZipToDir: refusing entry that leaves the destination "
                "folder: %s, for file: %s",
                nameBuffer, path);
            LogUnzipError(line);
            refused = true;
        }
        if (inside && !destinationItself) {
            // Every level below the destination folder is made, and the entry's
            // file written, through descriptors reached from that folder without
            // following any link: a folder swapped for a link meanwhile cannot
            // send a byte elsewhere.
            QvFileSystem* fs = QvFileSystem::Current();
            QvString relative(&localName);
            relative.RemoveTrailingSlash();
            // Finds the folders to make. "a\b.txt" has its last separator at 1, which gives "a";
            // "readme.txt" has none (-1) and gives an empty text, so nothing is made; the folder
            // entry "sub\" gives "sub" as a whole.
            const int32_t lastSlash = relative.FindLastSlash();
            QvString levels =
                isFolder ? relative : relative.Substring(0, lastSlash < 0 ? 0 : lastSlash);
            if (!levels.IsEmpty() && !fs->MakeDirectoriesBeneath(folder.GetCStr(), levels.GetCStr(),
                                                                 QvHostRights::kSuite)) {
                QvString made(&folder);
                made.Append("\\");
                made.Append(&levels);
                line.Format("ERROR: QvSimpleUnZipToDir: could not create dir: %s", made.GetCStr());
                LogUnzipError(line);
                ok = false;
                break;
            }
            if (!isFolder) {
                // Opened before anything at the destination is touched, so an entry that cannot be
                // opened leaves the existing file where it is.
                error = unzOpenCurrentFilePassword(unz, nullptr);
                if (error != UNZ_OK) {
                    // The facts about the archive file and the volumes go into the log line and
                    // decide nothing.
                    QvString fileFacts;
                    QvFile::GetFileInfoAsJson(zipPath, &fileFacts);
                    QvString volumes;
                    QvFile::GetAttachedVolumesAsJson(&volumes);
                    line.Format(
                        "ERROR: QvSimpleUnZipToDir: unzOpenCurrentFilePassword had err=%d, "
                        "for internal file: %s, for file: %s, file diagnostic:%s, volumes "
                        "diagnostic:%s",
                        error, localName.GetCStr(), path, fileFacts.GetCStr(), volumes.GetCStr());
                    LogUnzipError(line);
                    ok = false;
                    break;
                }
                // The aside name lies in the same folder as the file. When the entry unpacks well,
                // the older file stays under that name, since nothing below deletes it.
                QvString aside(&destination);
                aside.Append(kAsideSuffix);
                // Whatever is there is moved aside (a move of nothing fails),
                // to be put back should the entry fail. A file that is there
                // but could not be set aside (or a place that could not be
                // looked at) is never written over: were the entry to fail,
                // nothing could be put back. That entry fails; the others
                // are still unpacked.
                const bool movedAside = QvFile::AtomicMove(&destination, &aside);
                bool keepExisting = false;
                if (movedAside) {
                    QvLogPrintf(
                        "WARNING: QvSimpleUnZipToDir: fileNamePreviouslyExisted, "
                        "origFileName=%s asideDstUnipFileName=%s",
                        destination.GetCStr(), aside.GetCStr());
                } else {
                    QvFileInfo there;
                    // A failed move has two meanings: nothing was there, the usual case, or
                    // something was there and would not move. kMissing is the one answer that
                    // proves the first and lets the entry be written.
                    if (QvReadFacts(destination.GetCStr(), &there) != QvReadOutcome::kMissing) {
                        line.Format(
                            "ERROR: QvSimpleUnZipToDir: could not set aside the file there, so "
                            "the entry is not unpacked: %s, for file: %s",
                            destination.GetCStr(), path);
                        LogUnzipError(line);
                        // The entry is already open at this point and has to be closed before the
                        // loop moves to the next one.
                        unzCloseCurrentFile(unz);
                        refused = true;
                        keepExisting = true;
                    }
                }
                // Puts the file that was there back after a failed entry.
                auto putBack = [&]() {
                    // Does nothing when no file was moved aside, so both failure paths below can
                    // call it without a test of their own.
                    if (movedAside && !QvFile::AtomicMove(&aside, &destination)) {
                        line.Format(
                            "ERROR: QvSimpleUnZipToDir: could not put the file that was there "
                            "back, it stays under: %s",
                            aside.GetCStr());
                        LogUnzipError(line);
                    }
                };
                if (!keepExisting) {
                    // The file is opened once; an empty entry leaves an empty file.
                    int handle = -1;
                    if (!fs->CreateFileBeneath(folder.GetCStr(), relative.GetCStr(),
                                               QvHostRights::kSuite, &handle)) {
                        line.Format("ERROR: QvSimpleUnZipToDir: could not append to file: %s",
                                    nameBuffer);
                        LogUnzipError(line);
                        unzCloseCurrentFile(unz);
                        // The older file may already be aside when the new one cannot be created,
                        // so it is put back before the loop ends.
                        putBack();
                        ok = false;
                        break;
                    }
                    for (;;) {
                        // The breaks below leave only this inner loop. A failure travels on in ok,
                        // past the closing of file and entry, to the clean-up that follows them.
                        const int got = unzReadCurrentFile(unz, block, kFileReadBlock);
                        if (got == 0) {
                            break;
                        }
                        if (got < 0) {
                            line.Format(
                                "ERROR: QvSimpleUnZipToDir: unzReadCurrentFile had err=%d, for "
                                "file: %s",
                                got, path);
                            LogUnzipError(line);
                            ok = false;
                            break;
                        }
                        uint64_t written = 0;
                        // A short write counts as a failure like an error does; going on after it
                        // would leave a file that lacks bytes in the middle.
                        if (!fs->Write(handle, block, static_cast<uint64_t>(got), &written) ||
                            written != static_cast<uint64_t>(got)) {
                            line.Format("ERROR: QvSimpleUnZipToDir: could not append to file: %s",
                                        nameBuffer);
                            LogUnzipError(line);
                            ok = false;
                            break;
                        }
                    }
                    // Closed before the delete and the move back below, which work on the same
                    // path.
                    fs->Close(handle);
                    // Closing the entry is what checks its CRC; a file that
                    // fails it is corrupt and is not left behind.
                    const int closed = unzCloseCurrentFile(unz);
                    if (ok && closed != UNZ_OK) {
                        line.Format(
                            "ERROR: QvSimpleUnZipToDir: unzCloseCurrentFile had err=%d, for "
                            "internal file: %s, for file: %s",
                            closed, localName.GetCStr(), path);
                        LogUnzipError(line);
                        ok = false;
                    }
                    // A file that was not written whole (a read error, a full
                    // disk, a bad CRC) is not left behind; the file it
                    // replaced comes back (the move back replaces the cut
                    // file, should its delete be refused).
                    if (!ok) {
                        if (!QvFile::ForceDeleteFile(destination.GetCStr()) && !movedAside) {
                            line.Format(
                                "ERROR: QvSimpleUnZipToDir: could not delete the file cut short, "
                                "it stays: %s",
                                destination.GetCStr());
                            LogUnzipError(line);
                        }
                        putBack();
                        break;
                    }
                }
            }
        }
        // Stepping past the last entry makes minizip report the end of the list as an error.
        // Leaving that step out means that an error seen here is a real one.
        if (index + 1 < global.number_entry) {
            error = unzGoToNextFile(unz);
            if (error != UNZ_OK) {
                line.Format("ERROR: QvSimpleUnZipToDir: unzGoToNextFile had err=%d, for file: %s",
                            error, path);
                LogUnzipError(line);
                ok = false;
            }
        }
    }
    // The breaks out of the loop also come through here, so buffers and archive are released in
    // one place.
    free(block);
    free(nameBuffer);
    unzClose(unz);
    return ok && !refused;
}

// Looks at names and attributes without unpacking anything, and stops at the first entry that is a
// symbolic link or whose name would leave the folder. That name goes into offending, which stays
// empty for the other verdicts. The whole stored name is judged, including the first component
// that QvSimpleUnZipToDir drops.
QvZip::EntryCheck QvZip::CheckEntriesStayInside(const QvString* zipPath, QvString* offending) {
    constexpr unsigned long kUnixHost = 3;
    constexpr unsigned long kFileTypeMask = 0170000;
    constexpr unsigned long kSymbolicLink = 0120000;
    if (offending != nullptr)
        offending->Clear();
    if (zipPath == nullptr)
        return EntryCheck::kUnreadable;
    unzFile unz = QV_unzOpen(zipPath->GetCStr());
    if (unz == nullptr)
        return EntryCheck::kUnreadable;
    EntryCheck verdict = EntryCheck::kAllInside;
    std::vector<char> name(kEntryNameBufferSize);
    for (int error = unzGoToFirstFile(unz); error == UNZ_OK; error = unzGoToNextFile(unz)) {
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(unz, &info, name.data(), kEntryNameBufferSize, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            verdict = EntryCheck::kUnreadable;
            break;
        }
        // As in the unzip loop, a name that fills the buffer arrives without a closing zero.
        name[kEntryNameBufferSize - 1] = '\0';
        const QvString entry(name.data());
        // The high byte of the version field names the system that made the entry; for Unix the
        // top 16 bits of the attributes hold the file mode. Attributes 0xA1FF0000 give mode
        // 0120777, which masked is 0120000, a link. Mode 0100644 gives 0100000, an ordinary file.
        const bool link = (info.version >> 8) == kUnixHost &&
                          ((info.external_fa >> 16) & kFileTypeMask) == kSymbolicLink;
        if (link || !LocalNameStaysInside(entry)) {
            if (offending != nullptr)
                offending->Set(&entry);
            verdict = EntryCheck::kOutside;
            break;
        }
    }
    unzClose(unz);
    return verdict;
}

// Puts each listed file into an archive under its bare name, so "a\x.txt" and "b\x.txt" give two
// entries called "x.txt". On failure the archive is closed but the file stays on disk;
// QvSimpleZipListOfFilesReturnInRAM deletes it for its own callers.
bool QvZip::QvSimpleZipListOfFiles(const QvString* zipPath, const QvStringVector* fileList) {
    if (zipPath == nullptr || fileList == nullptr) {
        QvLog("ERROR: QvZip::QvSimpleZipListOfFiles NULL params");
        return false;
    }
    if (zipPath->GetLength() <= 1) {
        QvLog("ERROR: QvZip::QvSimpleZipListOfFiles destZipFileName too short");
        return false;
    }
    if (fileList->GetCount() < 1) {
        QvLog("ERROR: QvZip::QvSimpleZipListOfFiles fileList contains zero files");
        return false;
    }
    const char* path = zipPath->GetCStr();
    zipFile zip = QV_zipOpen(path);
    if (zip == nullptr) {
        QvString line;
        line.Format("ERROR: QvZip::QvSimpleZipListOfFiles: could not open file dest_file=%s", path);
        AppendExistence(path, ", and file definitely exists_3_which_is_odd, numBytesInFile=",
                        ", and file does not exist_3.", &line);
        QvLog(&line);
        return false;
    }
    EntryWriter writer;
    for (int32_t i = 0; i < fileList->GetCount(); ++i) {
        const QvString* file = fileList->GetAt(i);
        // A null item makes no entry and is not an error.
        if (file == nullptr) {
            continue;
        }
        const char* filePath = file->GetCStr();
        const bool isSettingsFile = file->EndsWith(kSettingsFileName);
        if (isSettingsFile) {
            QvLogPrintf("QvZip::QvSimpleZipListOfFiles: bundling up qvinfo.xml, fileName=%s",
                        filePath);
        }
        // The file is read before its entry is opened: one that is there but
        // could not be read fails the archive (the settings file after its
        // retries); only a missing one becomes an empty entry.
        std::string bytes;
        QvReadOutcome read = QvReadWholeFile(filePath, &bytes);
        // Empty contents take this branch as well as failed reads. For the settings file they
        // start the retries; any other empty file is logged and still becomes an empty entry.
        if (read != QvReadOutcome::kRead || bytes.empty()) {
            QvLogPrintf(read != QvReadOutcome::kMissing
                            ? "ERROR: QvZip::QvSimpleZipListOfFiles: could "
                              "not_read_EXISTING file, fileName=%s"
                            : "ERROR: QvZip::QvSimpleZipListOfFiles: file did not exist, "
                              "fileName=%s",
                        filePath);
            if (read != QvReadOutcome::kMissing && isSettingsFile) {
                // An empty settings file is read again just like an unreadable one. Should it go
                // missing meanwhile, the tries run out and the archive fails, though a file
                // missing from the start would have become an empty entry.
                for (int attempt = 0; attempt < kSettingsFileRetries; ++attempt) {
                    read = QvReadWholeFile(filePath, &bytes);
                    if (read == QvReadOutcome::kRead && !bytes.empty()) {
                        break;
                    }
                    qvhost::GetClock()->SleepMilliseconds(kSettingsFileRetrySleepMillis);
                }
                if (read != QvReadOutcome::kRead || bytes.empty()) {
                    QvLogPrintf(
                        "ERROR: QvZip::QvSimpleZipListOfFiles: could "
                        "not_read_EXISTING file TEN_TIMES so bailing out, fileName=%s",
                        filePath);
                    // No entry is open yet, because reading comes before the writer's Open, so
                    // closing the archive is enough.
                    zipClose(zip, nullptr);
                    return false;
                }
            } else if (read == QvReadOutcome::kUnreadable) {
                QvLogPrintf(
                    "ERROR: QvZip::QvSimpleZipListOfFiles: could not_read_EXISTING file so "
                    "bailing out, fileName=%s",
                    filePath);
                zipClose(zip, nullptr);
                return false;
            }
        }
        const int64_t modified = QvFile::GetModTimeMillis(filePath);
        int error = writer.Open(zip, LastComponent(filePath),
                                modified > 0 ? modified + GetLocalTimeOffsetMillis() : 0);
        if (error != ZIP_OK) {
            QvLogPrintf(
                "ERROR: QvZip::QvSimpleZipListOfFiles: zipOpenNewFileInZip3 errA, for sub "
                "file: %s",
                filePath);
            zipClose(zip, nullptr);
            return false;
        }
        // Without a write, Close alone completes the entry, as an empty deflate stream with a size
        // of 0.
        if (!bytes.empty()) {
            error = writer.Write(bytes.data(), static_cast<unsigned>(bytes.size()));
            if (error != ZIP_OK) {
                QvLogPrintf(
                    "ERROR: QvZip::QvSimpleZipListOfFiles: zipWriteInFileInZip errB=%d, "
                    "for sub file: %s",
                    error, filePath);
                // First the entry, then the archive: in the reverse order the writer would close
                // an entry of a handle that zipClose has already released.
                writer.Close();
                zipClose(zip, nullptr);
                return false;
            }
            QvLogPrintf("QvZip::QvSimpleZipListOfFiles: zipWriteInFileInZip succeded, fileName=%s",
                        filePath);
        }
        error = writer.Close();
        if (error != ZIP_OK) {
            QvLogPrintf(
                "ERROR: QvZip::QvSimpleZipListOfFiles: zipCloseFileInZip errC=%d, for sub "
                "file: %s",
                error, filePath);
            zipClose(zip, nullptr);
            return false;
        }
    }
    const int error = zipClose(zip, nullptr);
    if (error != ZIP_OK) {
        QvLogPrintf("ERROR: QvZip::QvSimpleZipListOfFiles: zipClose had errD=%d, for file: %s",
                    error, path);
        return false;
    }
    return true;
}

// Builds the archive in a temporary file and returns its bytes. On success the caller owns *result
// and releases it with free; when a step after the argument check fails, it is null with a length
// of 0.
bool QvZip::QvSimpleZipListOfFilesReturnInRAM(const QvStringVector* fileList,
                                              unsigned char** result, int32_t* resultLength) {
    if (fileList == nullptr || result == nullptr || resultLength == nullptr) {
        QvLog("ERROR: QvZip::QvSimpleZipListOfFilesReturnInRAM NULL arg");
        return false;
    }
    *result = nullptr;
    *resultLength = 0;
    if (fileList->GetCount() < 1) {
        QvLog("ERROR: QvZip::QvSimpleZipListOfFilesReturnInRAM fileList zero files");
        return false;
    }
    QvString tempPath;
    QvFile::ComposeUniqueTempFileName(&tempPath, "qvj", ".zip");
    if (!QvSimpleZipListOfFiles(&tempPath, fileList)) {
        QvLog(
            "ERROR: QvZip::QvSimpleZipListOfFilesReturnInRAM - QvZip::QvSimpleZipListOfFiles "
            "failed.");
        // A failed QvSimpleZipListOfFiles can leave a part-made archive, so the file is deleted on
        // this path too.
        QvBestEffort(QvFile::DeleteFile(&tempPath), "clean-up of our temporary");
        return false;
    }
    int32_t length = 0;
    char* bytes = QvFile::ReadFileIntoBuf(tempPath.GetCStr(), &length);
    // Deleted before the result of the read is judged, so that one call covers success and
    // failure.
    QvBestEffort(QvFile::DeleteFile(&tempPath), "clean-up of our temporary");
    if (bytes == nullptr || length == 0) {
        free(bytes);
        QvLogPrintf(
            "ERROR: QvZip::QvSimpleZipListOfFilesReturnInRAM - QvFile::ReadFileIntoBuf "
            "failed to read file: %s",
            tempPath.GetCStr());
        return false;
    }
    *result = reinterpret_cast<unsigned char*>(bytes);
    *resultLength = length;
    return true;
}

// Adds one entry, opening and closing the archive for this call alone. *archiveFailed separates
// two kinds of failure: it stays false for a refused argument or contents that are not text, and
// turns true when opening, writing or closing the archive failed.
bool QvZip::QvAddBufferToZip(const QvString* zipPath, const unsigned char* buffer, int32_t length,
                             const QvString* entryName, int64_t entryTimeMillis, bool textOnly,
                             bool* archiveFailed) {
    bool ignored = false;
    // Points at a local flag when the caller passes null, so the code below can write to it
    // without a test each time.
    bool* failed = archiveFailed != nullptr ? archiveFailed : &ignored;
    *failed = false;
    // A null buffer is accepted together with a length of 0, which makes an empty entry.
    if (zipPath == nullptr || (buffer == nullptr && length != 0)) {
        QvLog("ERROR: QvZip::QvAddBufferToZip NULL params");
        return false;
    }
    if (zipPath->GetLength() <= 1) {
        QvLog("ERROR: QvZip::QvAddBufferToZip destZipFileName too short");
        return false;
    }
    if (length < 0) {
        QvLogPrintf("ERROR: QvZip::QvAddBufferToZip buffer invalid numBytesInSubFile=%d", length);
        return false;
    }
    if (entryName == nullptr || entryName->GetLength() < 1) {
        QvLog("ERROR: QvZip::QvAddBufferToZip fileNameInZip is NULL or size=0");
        return false;
    }
    if (textOnly && length > 0 && !IsTextStart(buffer, length)) {
        QvLogPrintf("ERROR: QvZip::QvAddBufferToZip buffer has non-Text char fileNameInZip=%s",
                    entryName->GetCStr());
        return false;
    }
    const char* path = zipPath->GetCStr();
    // Opened only after the checks above, so refused input does not touch the archive.
    zipFile zip = QV_zipOpenToAppend(path);
    if (zip == nullptr) {
        QvLogPrintf("ERROR: QvZip::QvAddBufferToZip: could not open file dest_file=%s", path);
        *failed = true;
        return false;
    }
    EntryWriter writer;
    const bool added =
        AddBufferEntry(&writer, zip, buffer, length, entryName->GetCStr(), entryTimeMillis);
    // Closed even when the entry failed, because this call writes the directory that lists the
    // entries added before.
    const int error = zipClose(zip, nullptr);
    *failed = !added || error != ZIP_OK;
    if (error != ZIP_OK) {
        QvLogPrintf("ERROR: QvZip::QvAddBufferToZip: zipClose had errD=%d, for file: %s", error,
                    path);
        return false;
    }
    return added;
}

// Reads the file whole and hands it to QvAddBufferToZip, which tests the text and does the archive
// work. A file that cannot be read fails the call without marking the archive as failed.
bool QvZip::QvAddFileToZip(const QvString* zipPath, const QvString* filePath,
                           const QvString* entryName, bool textOnly, bool* archiveFailed) {
    // Cleared here as well, since the returns below come before QvAddBufferToZip, which would
    // otherwise be the one to clear it.
    if (archiveFailed != nullptr)
        *archiveFailed = false;
    if (zipPath == nullptr || filePath == nullptr) {
        QvLog("ERROR: QvZip::QvAddFileToZip NULL params");
        return false;
    }
    if (zipPath->GetLength() <= 1) {
        QvLog("ERROR: QvZip::QvAddFileToZip destZipFileName too short");
        return false;
    }
    if (filePath->IsEmpty()) {
        QvLog("ERROR: QvZip::QvAddFileToZip No fileName");
        return false;
    }
    const char* path = filePath->GetCStr();
    // Without a name from the caller the entry gets the last component of the path: "C:\a\b.txt"
    // is stored as "b.txt".
    QvString name(entryName != nullptr && !entryName->IsEmpty() ? entryName->GetCStr()
                                                                : LastComponent(path));
    int32_t length = 0;
    char* bytes = QvFile::ReadFileIntoBuf(path, &length);
    if (bytes == nullptr) {
        QvLogPrintf(QvFile::FileExists(path)
                        ? "ERROR: QvZip::QvAddFileToZip: could not_read_EXISTING file, fileName=%s"
                        : "ERROR: QvZip::QvAddFileToZip: file did not exist, fileName=%s",
                    path);
        return false;
    }
    const int64_t modified = QvFile::GetModTimeMillis(path);
    const bool added =
        QvAddBufferToZip(zipPath, reinterpret_cast<unsigned char*>(bytes), length, &name,
                         modified > 0 ? modified + GetLocalTimeOffsetMillis() : 0, textOnly,
                         archiveFailed);
    free(bytes);
    return added;
}

// True means that the archive was opened and closed well, not that each file went in. Files left
// out are logged, and an entry the library failed on shows in *archiveFailed, so a caller has to
// look at both.
bool QvZip::QvAddFolderToZip(const QvString* zipPath, const QvString* folderPath,
                             const QvString* folderEntryName, bool* archiveFailed) {
    bool ignored = false;
    bool* failed = archiveFailed != nullptr ? archiveFailed : &ignored;
    *failed = false;
    if (zipPath == nullptr || folderPath == nullptr) {
        QvLog("ERROR: QvZip::QvAddFolderToZip NULL params");
        return false;
    }
    if (zipPath->GetLength() <= 1) {
        QvLog("ERROR: QvZip::QvAddFolderToZip destZipFileName too short");
        return false;
    }
    if (folderPath->IsEmpty()) {
        QvLog("ERROR: QvZip::QvAddFolderToZip No fileName");
        return false;
    }
    QvString folder(folderPath);
    // With the slash still there, LastComponent of "C:\logs\" would be empty. Without it the name
    // is "logs", and a file in the folder is stored as "logs\a.txt".
    folder.RemoveTrailingSlash();
    QvString entryBase(folderEntryName != nullptr && !folderEntryName->IsEmpty()
                           ? folderEntryName->GetCStr()
                           : LastComponent(folder.GetCStr()));
    // One archive open for the whole walk: reopening it per file would
    // rewrite its whole directory each time.
    zipFile zip = QV_zipOpenToAppend(zipPath->GetCStr());
    if (zip == nullptr) {
        QvLogPrintf(
            "ERROR: QvZip::QvAddFolderToZip fail to add to zip file name = %s   "
            "FOLDER = %s",
            zipPath->GetCStr(), folder.GetCStr());
        *failed = true;
        return false;
    }
    // One writer serves the whole walk, so zlib's stream is set up a single time for all entries.
    EntryWriter writer;
    AddFolderEntries(&writer, zip, *zipPath, folder, entryBase, failed);
    // Closing writes the archive's directory: without it the archive cannot
    // be read, neither this folder's entries nor those added before.
    const int error = zipClose(zip, nullptr);
    if (error != ZIP_OK) {
        QvLogPrintf("ERROR: QvZip::QvAddFolderToZip: zipClose had errD=%d, for file: %s", error,
                    zipPath->GetCStr());
        *failed = true;
        return false;
    }
    return true;
}
