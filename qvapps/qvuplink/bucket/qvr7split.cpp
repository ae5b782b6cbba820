/*
 * Cuts a large file into numbered chunks with a list and an XML description beside them, joins
 * such a folder into one file again, and copies a folder tree in which files above the chunk size
 * become chunk folders. What the split writes into the list and the XML is what the join checks
 * the chunks against, so the two formats must change together. The folder copy checks its paths,
 * makes the destination and then walks the tree, calling the split for each large file. A run that
 * fails leaves what it had written in place and says why in the log.
 */
#include "bucket/qvr7split.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvpaths.h"
#include "qvprocessid.h"
#include "system/qvsystem.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

constexpr char kBackslashWord[] = "_-backslash-_";
constexpr char kChunkPrefix[] = "onechunk_seq";
// The 12 characters of kChunkPrefix, five digits and ".dat". The join recognises chunks by this
// length, so it has to follow any change in ChunkFileName.
constexpr int kChunkNameLength = 21;
constexpr int32_t kSplitReaderCache = 1048576;
constexpr int kJoinReadAttempts = 6;
constexpr char kCopyHead[] = "ERROR: R7_CopyFileOrFolderAndPrepForUpload_internal_impl - ";

// The buffers held this way come from malloc or from QvFile::ReadFileIntoBuf, so they are released
// with free and not with delete.
struct Freer {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, Freer>;

int64_t MemoryMegabytes() {
    return static_cast<int64_t>(QvSystem::GetProcessPagefileUsage() / 1048576);
}

// The path with every "_-backslash-_" read as a backslash; false when it
// holds none.
bool SubstituteBackslashes(const QvString& path, QvString* substituted) {
    substituted->Set(&path);
    return substituted->ReplaceAll(0, kBackslashWord, "\\");
}

// Index 0 gives "onechunk_seq00000.dat". The padding makes the order of the names the order of the
// chunks up to index 99999; one more digit would also break the length the join tests for.
QvString ChunkFileName(int64_t index) {
    return QvString("%s%05lld.dat", kChunkPrefix, static_cast<long long>(index));
}

// Lets a folder typed with or without a closing separator give the same paths. The last character
// stays, so a path that is only a separator does not become empty.
QvString WithoutTrailingSeparator(const QvString& path) {
    QvString result(&path);
    while (result.GetLength() > 1 && (result.EndsWith("\\") || result.EndsWith("/")))
        result.Erase(result.GetLength() - 1, result.GetLength());
    return result;
}

QvString Escaped(const QvString& text) {
    QvString escaped;
    QvFile::XmlEscape(text.GetCStr(), &escaped);
    return escaped;
}

// The value of attribute="..." in the text; false when absent.
bool AttributeValue(const QvString& text, const char* attribute, QvString* value) {
    // A plain text search for the first match, with no regard to the element it stands in. The
    // value comes back as stored, with XML escapes left as they are, which is enough for the
    // number the join reads with it.
    const QvString pattern(QvString("%s=\"", attribute));
    const int32_t at = text.Find(0, pattern.GetCStr());
    if (at < 0)
        return false;
    const int32_t from = at + pattern.GetLength();
    const int32_t end = text.FindChar(from, '"');
    if (end < 0)
        return false;
    *value = text.Substring(from, end - from);
    return true;
}

// One line of the chunk list: its size, and the chunk's file name.
struct ChunkLine {
    // A size that was never read stays at -1, which the join's test for a size above 0 rejects.
    int64_t size = -1;
    QvString fileName;
};

// Reads the lines that R7_SplitLargeFileIntoFolder appended. False when the list cannot be opened,
// a line has fewer than five tabs, or reading stopped early; lines parsed until then stay in the
// vector, so the result must be tested before they are used.
bool ReadChunkList(const QvString& listPath, std::vector<ChunkLine>* lines) {
    QvFastFileReader reader;
    QvString error;
    if (!reader.QvOpenFileReadOnly(listPath.GetCStr(), &error))
        return false;
    QvString line;
    // The second call accepts a last line that has no line feed, which the first does not hand
    // out.
    while (reader.QvReadOneLine(&line, &error) || reader.QvTakeUnfinishedLastLine(&line)) {
        // "1", "+", "", the time, the size, the path.
        int32_t tabs[5];
        // Starting at -1 makes the first search begin at character 0.
        int32_t at = -1;
        bool complete = true;
        for (int32_t& tab : tabs) {
            at = line.FindChar(at + 1, '\t');
            if (at < 0) {
                complete = false;
                break;
            }
            tab = at;
        }
        if (!complete)
            return false;
        ChunkLine chunk;
        // For a first chunk of 1,000,000,000 bytes the tabs lie at 1, 3, 4, 21 and 32, so the size
        // is the 10 characters from 22. Text that is no number becomes -1 and is refused by the
        // join.
        const QvString size = line.Substring(tabs[3] + 1, tabs[4] - tabs[3] - 1);
        chunk.size = size.ToInt64(-1);
        // Only the file name is kept of the path, so a chunk folder that was moved or renamed
        // after the split can still be joined.
        const QvString path = line.Substring(tabs[4] + 1, line.GetLength() - tabs[4] - 1);
        chunk.fileName.Set(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&path));
        lines->push_back(chunk);
    }
    // The loop ends in the same way at the end of the file and at a read error; this tells the two
    // apart, so that a list read in part is not taken for the whole.
    if (reader.QvStoppedEarly()) {
        QvLogPrintf(
            "ERROR: R7_UnSplitLargeFileFromFolder - could not read the chunk list to its end, %s",
            error.GetCStr());
        return false;
    }
    return true;
}

// The host path of a path of the suite, made whole against the current
// folder, with "." and ".." resolved as Windows resolves them; false when it
// has none.
bool HostFullPath(const QvString& path, std::string* host) {
    std::string full = path.GetCStr();
    // A path with a drive, such as "C:\a", or one that begins with a separator is taken as it is;
    // anything else is put behind the current folder.
    const bool rooted = (full.size() >= 2 && full[1] == ':') ||
                        (!full.empty() && qvhost::IsWindowsSeparator(full[0]));
    if (!rooted) {
        QvString current;
        QvFile::GetCurrentDir(&current);
        if (current.IsEmpty())
            return false;
        full = std::string(current.GetCStr()) + full;
    }
    return qvhost::WindowsPathToHost(full, host);
}

// Whether inner names the folder outer or a path below it, compared without
// regard to case as Windows compares names. A path whose place cannot be
// worked out counts as inside: the caller refuses it.
bool IsSameOrInside(const QvString& inner, const QvString& outer) {
    // Both paths are turned into full host paths first, so that a relative path, or one with "..",
    // is compared by where it leads and not by how it is spelled.
    std::string innerHost, outerHost;
    if (!HostFullPath(inner, &innerHost) || !HostFullPath(outer, &outerHost))
        return true;
    // A closing slash would make the same folder look longer in one of the two paths. The root "/"
    // keeps its only character.
    while (outerHost.size() > 1 && outerHost.back() == '/')
        outerHost.pop_back();
    while (innerHost.size() > 1 && innerHost.back() == '/')
        innerHost.pop_back();
    if (innerHost.size() < outerHost.size())
        return false;
    // Folds only the letters A to Z; other characters must be the same byte for byte.
    for (size_t i = 0; i < outerHost.size(); ++i) {
        const char a = innerHost[i], b = outerHost[i];
        if (a != b && !(a >= 'A' && a <= 'Z' && a - 'A' + 'a' == b) &&
            !(b >= 'A' && b <= 'Z' && b - 'A' + 'a' == a))
            return false;
    }
    // An equal beginning is not enough: "/data/pics2" begins with "/data/pics" but is no part of
    // it, as the next character is "2" and not a slash. The middle test covers the root, which
    // ends in the slash itself.
    return innerHost.size() == outerHost.size() || outerHost.back() == '/' ||
           innerHost[outerHost.size()] == '/';
}

}  // namespace

// Works in a fixed order: trial read, folder, file facts, chunks with their list lines, and the
// XML file last. The join needs both the list and the XML, so a folder left by a split that broke
// off on the way is refused there. Nothing is removed on failure, and a new attempt needs a folder
// without the old list.
bool R7_SplitLargeFileIntoFolder(const QvString& sourceFile, const QvString& chunkFolder) {
    static constexpr char kHead[] = "R7_SplitLargeFileIntoFolder";
    const unsigned pid = QvGetCurrentProcessId();
    const int64_t startMemory = MemoryMegabytes();
    const int64_t start = GetCurrentGmtMillis();
    QvLogPrintf(
        "Entering %s - procid=%u, numMBytesStartMemSize=%lld, dir for: %ssplitting into "
        "folder: %s",
        kHead, pid, static_cast<long long>(startMemory), sourceFile.GetCStr(),
        chunkFolder.GetCStr());
    QvString startedText;
    GmtMillisToDateTimeStr(&startedText, start);

    // The trial read finds an unreadable file before anything is set up.
    QvString source(&sourceFile);
    QvString error;
    {
        // The block closes the trial reader and gives back its buffer before the cutting opens the
        // file again.
        QvFastFileReader reader;
        reader.QvSetRamCacheSize(kSplitReaderCache, &error);
        bool substituted = false;
        // The path is tried as given first, so a file whose real name holds the word is still
        // found. From here on source is the path that was tried last, and the rest of the function
        // uses it.
        if (!reader.QvOpenFileReadOnly(source.GetCStr(), &error) &&
            SubstituteBackslashes(sourceFile, &source)) {
            substituted = true;
            QvLogPrintf("NOTICE: substituted backslash, now largefile test reading: %s",
                        source.GetCStr());
            reader.QvOpenFileReadOnly(source.GetCStr(), &error);
        }
        // Up to two opens were made, so the state of the reader is asked and not the result of one
        // call.
        if (!reader.IsOpen()) {
            int32_t code = 0;
            QvString codeName;
            QvFile::DiagnoseFileReadability(source.GetCStr(), &code, &codeName);
            QvLogPrintf(
                "WARNING: %s, procid=%u, could not QvOpenFileReadOnly at prelim_tst_%s, "
                "skip, err=%s, filename=%s, qvCrossPlatReadErrCode=%d, "
                "qvCrossPlatReadErrStr=%s",
                kHead, pid, substituted ? "B" : "A", error.GetCStr(), source.GetCStr(), code,
                codeName.GetCStr());
            return false;
        }
        Buffer trial(static_cast<char*>(std::malloc(QvFastFileReader::kTenMb + 1000)));
        if (!trial) {
            QvLogPrintf(
                "ERROR: %s, procid=%u, could not malloc 10 MB for prelim test, bailing "
                "on: %s",
                kHead, pid, source.GetCStr());
            return false;
        }
        // Zero counts as a failure as well, so an empty file ends here.
        if (reader.QvReadNextTenMbIntoBuf(trial.get(), &error) <= 0) {
            QvLogPrintf(
                "ERROR: %s - procid=%u, opened file, but failed to read first 10MB during "
                "prelim, skipping for now, err=%s",
                kHead, pid, error.GetCStr());
            return false;
        }
    }

    QvString folder = WithoutTrailingSeparator(chunkFolder);
    QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                 "a write into it says when it is missing");
    folder.Append("\\");
    const QvString listPath(QvString("%s%s", folder.GetCStr(), kR7ChunkListName));
    const QvString xmlPath(QvString("%s%s", folder.GetCStr(), kR7ChunkXmlName));

    // The facts are taken once. This size fixes the number of chunks and the bytes of each, so
    // anything added to the file later is not cut, and the times go onto each chunk and into the
    // list.
    QvFileInfo info;
    if (!QvFile::GetInfoAboutFileOrDir(&source, &info)) {
        QvLogPrintf("ERROR: %s - procid=%u, called with file that no longer exists, skipping: %s",
                    kHead, pid, source.GetCStr());
        return false;
    }
    const int64_t size = info.fileSizeInBytes;
    const int64_t cuttingStart = GetCurrentGmtMillis();
    // Rounds up: with chunks of 1,000,000,000 bytes a file of 2,500,000,000 gives 3, the last one
    // holding 500,000,000. An exact multiple gets no empty chunk at its end.
    const int64_t chunks = (size + kR7ChunkBytes - 1) / kR7ChunkBytes;
    QvLogPrintf("Decided there are %lld chunks to be split out of file: %s",
                static_cast<long long>(chunks), source.GetCStr());

    // One buffer serves all chunks in turn, so the memory needed is one chunk however large the
    // file is.
    Buffer buffer(static_cast<char*>(std::malloc(static_cast<size_t>(kR7ChunkBytes) + 1000)));
    if (!buffer) {
        QvLogPrintf(
            "ERROR: %s - procid=%u, could not malloc 1 GByte of RAM for chunks, bailing "
            "on: %s",
            kHead, pid, source.GetCStr());
        return false;
    }
    // A new reader starts at the first byte; the trial reader had already moved past the part it
    // read.
    QvFastFileReader reader;
    reader.QvSetRamCacheSize(kSplitReaderCache, &error);
    if (!reader.QvOpenFileReadOnly(source.GetCStr(), &error)) {
        QvLogPrintf(
            "ERROR: %s - procid=%u, could not QvOpenFileReadOnly_A1, skipping for now, "
            "err=%s",
            kHead, pid, error.GetCStr());
        return false;
    }
    int64_t written = 0;
    int64_t bytesCut = 0;
    for (int64_t i = 0; i < chunks; ++i) {
        // A full chunk, or what remains for the last one. It never exceeds a chunk, so the
        // narrowing to 32 bits below loses nothing.
        const int64_t wanted = std::min(kR7ChunkBytes, size - bytesCut);
        const int32_t got =
            reader.QvReadNumBytes(buffer.get(), static_cast<int32_t>(wanted), &error);
        // Every chunk, the last included, must come whole: a file that ends
        // early (it shrank, or a read failed) is no complete split.
        if (got != wanted) {
            QvLogPrintf(
                "ERROR: procid=%u, while reading chunk %lld we failed to read, so skipping "
                "this largefile: %s",
                pid, static_cast<long long>(i), source.GetCStr());
            return false;
        }
        const QvString chunkPath(QvString("%s%s", folder.GetCStr(), ChunkFileName(i).GetCStr()));
        // The chunk is written before its list line, so the list does not name a chunk whose write
        // failed.
        if (!QvFile::WriteFileToDisk(chunkPath.GetCStr(), buffer.get(), got)) {
            QvLogPrintf(
                "WARNING: %s, procid=%u, could not write chunk to disk: %s, for big "
                "filename=%s",
                kHead, pid, chunkPath.GetCStr(), source.GetCStr());
            return false;
        }
        QvBestEffort(QvFile::SetFileCreationAndModTime(chunkPath.GetCStr(), info.creationTimeMillis,
                                                       info.tModifiedTimeMillis),
                     "the list line carries the time");
        // Six fields: "1", "+", an empty one, the modification time as 16 hex digits, the size and
        // the path. ReadChunkList finds the size and the path by counting tabs, so a new field
        // must not go in before them.
        QvString line("1\t+\t\t");
        line.AppendHex64ZeroPadded(info.tModifiedTimeMillis, 16);
        line.AppendFormat("\t%d\t%s\n", got, chunkPath.GetCStr());
        // Appends, so lines already in a list stay. A second split into the same folder would give
        // two sets of lines, and the join would find more lines than chunks.
        if (!QvFile::AppendQvStringToFile(listPath.GetCStr(), &line)) {
            QvLogPrintf(
                "ERROR: %s - procid=%u, failed to append fileName to qv_todo_chunk file: %s", kHead,
                pid, source.GetCStr());
            return false;
        }
        bytesCut += got;
        ++written;
    }
    reader.QvCloseFile();
    // Gives the large buffer back early, as the steps that remain do not need it.
    buffer.reset();

    QvString list;
    // Read back only to put it in the log; a failure here is logged but does not fail the split,
    // whose chunks and list are already written.
    if (QvFile::ReadFileIntoQvString(listPath.GetCStr(), &list)) {
        QvLogPrintf("%s - COMPLETE CONTENTS OF qv_todo_chunk file procid=%u, are below: ", kHead,
                    pid);
        QvLog(&list);
        QvLogPrintf("END of COMPLETE qv_todo_chunk file procid=%u%s", pid, listPath.GetCStr());
    } else {
        QvLogPrintf(
            "ERROR: procid=%u, %s should have had numChunksSched=%lld, but could not read "
            "contents of qv_todo_chunk file: %s",
            pid, kHead, static_cast<long long>(written), listPath.GetCStr());
    }

    double seconds = static_cast<double>(GetCurrentGmtMillis() - start) / 1000.0;
    // Keeps a very quick run from dividing by zero.
    if (seconds < 0.001)
        seconds = 0.001;
    // Gigabytes per second, from whole megabytes: 2,500,000,000 bytes in 5 seconds are 2500 / 5 /
    // 1000 = 0.5.
    const double rate = static_cast<double>(size / 1000000) / seconds / 1000.0;
    QvString xml("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n");
    xml.AppendFormat("<qvsrclargefile src_qvfname=\"%s\" />\n", Escaped(source).GetCStr());
    xml.AppendFormat("<qvdstlargefile dst_qvfname=\"%s\" />\n", Escaped(chunkFolder).GetCStr());
    QvString created, modified;
    created.SetHex64ZeroPadded(info.creationTimeMillis, 16);
    modified.SetHex64ZeroPadded(info.tModifiedTimeMillis, 16);
    // The join reads numbytesinfile from here and compares it with the sum of the chunk sizes, so
    // the attribute's name and its plain decimal form must stay.
    xml.AppendFormat(
        "<largefileinfo primaryqvfileid=\"not_for_r7\" numbytesinfile=\"%lld\" "
        "filecreationtime=\"%s\" filemodtime=\"%s\" />\n",
        static_cast<long long>(size), created.GetCStr(), modified.GetCStr());
    // The two start values are different moments: the date text is from the entry into the
    // function, the milliseconds from after the trial read, when the cutting was about to begin.
    xml.AppendFormat(
        "<otherinfo gmt_datetime_r7_split_file_started=\"%s\" "
        "millis_gmt_backup_started=\"%lld\" elapsed_seconds_to_prepare=\"%.3f\" "
        "gbytes_per_sec_to_prepare=\"%.3f\" />\n</contents>\n",
        startedText.GetCStr(), static_cast<long long>(cuttingStart), seconds, rate);
    if (!QvFile::WriteQvStringToFile(xmlPath.GetCStr(), &xml)) {
        QvLogPrintf(
            "ERROR: %s, procid=%u, could not write out qvcurrentlargefileXML, bailing on: "
            "%s",
            kHead, pid, source.GetCStr());
        return false;
    }
    QvLogPrintf(
        "%s procid=%u, numMBytesStartMemSize=%lld, numMBytesEndMemSize=%lld, very "
        "successful so returning true, took: %lld millis to schedule %lld chunks out of "
        "%lld total for transmit, which is a rate of %.3f GBytes per second, resulting in "
        "successfully prep of qvcurrentlargefile dir for: %s into dstFolder: %s",
        kHead, pid, static_cast<long long>(startMemory), static_cast<long long>(MemoryMegabytes()),
        static_cast<long long>(GetCurrentGmtMillis() - start), static_cast<long long>(written),
        static_cast<long long>(chunks), rate, source.GetCStr(), chunkFolder.GetCStr());
    return true;
}

// Proves the set of chunks complete before the first byte is written, then appends chunk by chunk.
// When a read or an append fails later, the part written stays and *bytesWritten tells how much
// was appended; the next attempt refuses that destination as existing, so it has to be removed
// first.
bool R7_UnSplitLargeFileFromFolder(const QvString& chunkFolder, const QvString& destinationFile,
                                   int64_t* bytesWritten) {
    static constexpr char kHead[] = "ERROR: R7_UnSplitLargeFileFromFolder";
    QvLogPrintf(
        "Entering R7_UnSplitLargeFileFromFolder - procid=%u, splitDir=%s, recombining "
        "into file: %s",
        QvGetCurrentProcessId(), chunkFolder.GetCStr(), destinationFile.GetCStr());
    if (bytesWritten == nullptr) {
        QvLogPrintf("%s bad arg for numBytesOfFinalFileRet", kHead);
        return false;
    }
    *bytesWritten = 0;
    if (!QvFile::FileExists(&chunkFolder)) {
        QvLogPrintf("%s splitFolderDoesNotExist=%s", kHead, chunkFolder.GetCStr());
        return false;
    }
    if (!QvFile::IsDirectory(&chunkFolder)) {
        QvLogPrintf("%s it exists, but splitFolderIsNotAdirectoryLikeItMustBe=%s", kHead,
                    chunkFolder.GetCStr());
        return false;
    }
    // The chunks are appended to the destination: one that could not be
    // looked at may be there, and is never appended to.
    QvFileInfo destinationFacts;
    const QvReadOutcome destinationLook = QvReadFacts(destinationFile.GetCStr(), &destinationFacts);
    if (destinationLook == QvReadOutcome::kRead) {
        QvLogPrintf("%s destination file already exists: %s", kHead, destinationFile.GetCStr());
        return false;
    }
    if (destinationLook == QvReadOutcome::kUnreadable) {
        QvLogPrintf("%s could not look at the destination file: %s", kHead,
                    destinationFile.GetCStr());
        return false;
    }
    QvStringVector entries;
    if (!QvFile::GetListOfFilesInDir(&chunkFolder, &entries)) {
        QvLogPrintf("%s - folder exists, but QvFile::GetListOfFilesInDir failed%s", kHead,
                    chunkFolder.GetCStr());
        return false;
    }
    if (entries.GetCount() < 2) {
        QvLogPrintf("%s - folder exists, but not enough files to be unsplit: %d, folderName=%s",
                    kHead, entries.GetCount(), chunkFolder.GetCStr());
        return false;
    }
    std::vector<QvString> chunks;
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        const QvString& entry = *entries.GetAt(i);
        const char* name = QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&entry);
        // Picks out the chunks and passes over the list, the XML and other files. The five
        // characters in the middle are not tested here; the comparison with the expected names
        // further down does that.
        if (entry.EndsWith(".dat") && std::strncmp(name, kChunkPrefix, 12) == 0 &&
            std::strlen(name) == kChunkNameLength)
            chunks.push_back(entry);
    }
    // The split command cuts only files larger than one chunk, so a complete set has two chunks or
    // more.
    if (chunks.size() < 2) {
        QvLogPrintf(
            "%s - folder exists, but not enough files with proper chunk names to unsplit: "
            "%zu, folderName=%s",
            kHead, chunks.size(), chunkFolder.GetCStr());
        return false;
    }
    // Folder listings promise no order. All paths share the same folder, so comparing the text
    // sorts by the padded index.
    std::sort(chunks.begin(), chunks.end(), [](const QvString& a, const QvString& b) {
        return std::strcmp(a.GetCStr(), b.GetCStr()) < 0;
    });

    // The chunks must be the split's whole set: the list names each by
    // index and size, and their sizes add up to the file's.
    QvString folder = WithoutTrailingSeparator(chunkFolder);
    folder.Append("\\");
    const QvString listPath(QvString("%s%s", folder.GetCStr(), kR7ChunkListName));
    const QvString xmlPath(QvString("%s%s", folder.GetCStr(), kR7ChunkXmlName));
    std::vector<ChunkLine> listed;
    QvString xml, sizeText;
    if (!ReadChunkList(listPath, &listed) || listed.empty()) {
        QvLogPrintf("%s - the chunk list is missing or damaged, not joining: %s", kHead,
                    listPath.GetCStr());
        return false;
    }
    // A missing file, a missing attribute, text that is no number and a size of 0 or less all end
    // here, so fileSize is above 0 from now on.
    if (!QvFile::ReadFileIntoQvString(xmlPath.GetCStr(), &xml) ||
        !AttributeValue(xml, "numbytesinfile", &sizeText) || sizeText.ToInt64(-1) <= 0) {
        QvLogPrintf("%s - the file's size is missing from %s, not joining", kHead,
                    xmlPath.GetCStr());
        return false;
    }
    const int64_t fileSize = sizeText.ToInt64(-1);
    int64_t listedTotal = 0;
    // The counts are compared first, which also keeps chunks[i] within range in the loop.
    bool whole = listed.size() == chunks.size();
    for (size_t i = 0; whole && i < listed.size(); ++i) {
        const QvString expected = ChunkFileName(static_cast<int64_t>(i));
        const char* present = QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&chunks[i]);
        // At position i the list line, the sorted file and the name made from i must all agree, so
        // a gap, a chunk listed twice or lines out of order are found, as is a chunk cut short on
        // the disk.
        whole = listed[i].fileName.Equals(&expected) && expected.Equals(present) &&
                QvFile::GetFileSizeInBytes(&chunks[i]) == listed[i].size && listed[i].size > 0;
        listedTotal += listed[i].size;
    }
    // The total catches a set whose end is lost from both folder and list: two chunks of
    // 1,000,000,000 agree with a list of two lines, but not with a file of 2,500,000,000 bytes.
    if (!whole || listedTotal != fileSize) {
        QvLogPrintf(
            "%s - the chunks in the folder are not the %zu chunks of %lld bytes its list "
            "names (found %zu), not joining: %s",
            kHead, listed.size(), static_cast<long long>(fileSize), chunks.size(),
            chunkFolder.GetCStr());
        return false;
    }

    for (const QvString& chunk : chunks) {
        int32_t count = 0;
        Buffer bytes;
        // A read that fails is tried again after a second, as the file may be held by another
        // program for a moment; after the last attempt there is no pause, so a chunk waits 5
        // seconds at most.
        for (int attempt = 1; attempt <= kJoinReadAttempts; ++attempt) {
            bytes.reset(QvFile::ReadFileIntoBuf(chunk.GetCStr(), &count));
            if (bytes)
                break;
            if (attempt < kJoinReadAttempts)
                QvSleep(1000);
        }
        if (!bytes) {
            QvLogPrintf("%s - after trying 3 times to read this file, we failed, bailing out: %s",
                        kHead, chunk.GetCStr());
            return false;
        }
        // The sizes were all above 0 in the check, so nothing read means the chunk has changed
        // since.
        if (count == 0) {
            QvLogPrintf("%s - something went wrong reading this chunk: %s", kHead, chunk.GetCStr());
            return false;
        }
        if (!QvFile::AppendLargeBufToFile(destinationFile.GetCStr(), bytes.get(), count)) {
            QvLogPrintf("%s - could not append this chunk to destination file: %s, dstFileName=%s",
                        kHead, chunk.GetCStr(), destinationFile.GetCStr());
            return false;
        }
        *bytesWritten += count;
    }
    return true;
}

// Calls itself for each entry of a folder. One entry that fails makes the result false but does
// not stop the others, so a single run copies all it can and logs each failure. The counters are
// only added to, so the first caller sets them to 0, and a destination folder must exist before
// the call: the loop makes it for sub-folders, R7_CopyFolderAndPrepForUpload for the top.
bool R7_CopyFileOrFolderAndPrepForUpload_internal_impl(const char* sourcePath,
                                                       const char* destinationPath,
                                                       int64_t* filesCopied, int64_t* bytesCopied,
                                                       int64_t* filesSplit, QvString* hint) {
    QvFileInfo info;
    if (!QvFile::GetInfoAboutFileOrDir(sourcePath, &info)) {
        QvLogPrintf("%sQvFile::GetInfoAboutFileOrDir failed on: %s", kCopyHead, sourcePath);
        return false;
    }
    // A link may lead anywhere, even back up the tree: it is not followed.
    if (info.isSymLinkOrReparsePoint) {
        // Counts as done, so a link does not fail the copy, but it adds nothing to the counters.
        QvLogPrintf("%sis a link or junction, not followed: %s", kCopyHead, sourcePath);
        return true;
    }
    if (info.isDirectory) {
        QvStringVector entries;
        if (!QvFile::GetListOfFilesInDir(sourcePath, &entries)) {
            QvLogPrintf("%sQvFile::GetListOfFilesInDir failed for srcDir=%s", kCopyHead,
                        sourcePath);
            return false;
        }
        bool all = true;
        const QvString destination = WithoutTrailingSeparator(QvString(destinationPath));
        for (int32_t i = 0; i < entries.GetCount(); ++i) {
            const QvString& entry = *entries.GetAt(i);
            const char* name = QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&entry);
            if (name == nullptr || name[0] == '\0') {
                QvLogPrintf("%sQvFile::GetSimpleFileNamePtrInsideAbsFilePath failed for srcName=%s",
                            kCopyHead, entry.GetCStr());
                all = false;
                continue;
            }
            // Following these two would walk the same folder, or its parent, again and again.
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            const QvString target(QvString("%s\\%s", destination.GetCStr(), name));
            // Made before the descent, since files are written straight into it; a folder without
            // files therefore appears in the copy as well. When it cannot be made, everything
            // below it is left out.
            if (QvFile::IsDirectory(&entry) && !QvFile::MakeSureDirectoryExists(target.GetCStr())) {
                QvLogPrintf("%scould not create folder: %s", kCopyHead, target.GetCStr());
                all = false;
                continue;
            }
            if (!R7_CopyFileOrFolderAndPrepForUpload_internal_impl(
                    entry.GetCStr(), target.GetCStr(), filesCopied, bytesCopied, filesSplit, hint))
                all = false;
        }
        return all;
    }
    // An empty file is reported as a failure: the rest of the tree is still copied, but the result
    // of the whole run is false.
    if (info.fileSizeInBytes == 0) {
        QvLogPrintf("%szero length file, skipping: %s", kCopyHead, sourcePath);
        return false;
    }
    // The same limit as in the split command, so a file of exactly one chunk is copied whole. A
    // larger one becomes a folder named after it with kR7ChunkFolderSuffix behind, in the place
    // where the file would be.
    if (info.fileSizeInBytes > kR7ChunkBytes) {
        const QvString chunkFolder(QvString("%s%s", destinationPath, kR7ChunkFolderSuffix));
        QvBestEffort(QvFile::MakeSureDirectoryExists(chunkFolder.GetCStr()),
                     "a write into it says when it is missing");
        if (!R7_SplitLargeFileIntoFolder(QvString(sourcePath), chunkFolder)) {
            QvLogPrintf("%sR7_SplitLargeFileIntoFolder failed for srcFile=%s", kCopyHead,
                        sourcePath);
            return false;
        }
        *bytesCopied += info.fileSizeInBytes;
        // The chunks are not counted one by one: a file of 2,500,000,000 bytes adds 1 to the
        // files, 1 to the split ones and its full size to the bytes.
        ++*filesCopied;
        ++*filesSplit;
        return true;
    }
    // The whole file is held in memory, at most one chunk's worth because of the limit above, so
    // the count fits in 32 bits.
    int32_t count = 0;
    Buffer bytes(QvFile::ReadFileIntoBuf(sourcePath, &count));
    if (!bytes) {
        QvLogPrintf("%sQvFile::ReadFileIntoBuf failed to read: %s", kCopyHead, sourcePath);
        return false;
    }
    // The file had bytes when its facts were taken, so none now means it changed in between or was
    // not read properly.
    if (count == 0) {
        QvLogPrintf("%sQvFile::ReadFileIntoBuf did not return enough bytes %s", kCopyHead,
                    sourcePath);
        return false;
    }
    if (!QvFile::WriteFileToDisk(destinationPath, bytes.get(), count)) {
        QvLogPrintf("%sread srcFile fine, failed to write destFile, srcFile=%s, dstFile=%s",
                    kCopyHead, sourcePath, destinationPath);
        return false;
    }
    // The copy is uploaded with its own time: one left at now would be
    // stored as a newer version than the file it stands for.
    if (!QvFile::SetFileCreationAndModTime(destinationPath, info.creationTimeMillis,
                                           info.tModifiedTimeMillis)) {
        QvLogPrintf("%scould not set the time of destFile, srcFile=%s, dstFile=%s", kCopyHead,
                    sourcePath, destinationPath);
        return false;
    }
    *bytesCopied += count;
    ++*filesCopied;
    return true;
}

// Checks everything that would spoil the whole copy before the walk begins. The hint is filled
// only by these checks; once the walk runs, a false result is explained in the log, and the
// counters tell how much was copied.
bool R7_CopyFolderAndPrepForUpload(const QvString& sourceFolder, const QvString& destinationFolder,
                                   int64_t* filesCopied, int64_t* bytesCopied, int64_t* filesSplit,
                                   QvString* hint) {
    static constexpr char kHead[] = "ERROR: R7_CopyFolderAndPrepForUpload - ";
    hint->Clear();
    *filesCopied = 0;
    *bytesCopied = 0;
    *filesSplit = 0;
    QvString problem;
    bool isFolder = false;
    // A source that cannot be looked at is kept apart from a missing one, so the user is not told
    // that an existing folder is gone.
    const QvReadOutcome look = QvReadIsFolder(sourceFolder.GetCStr(), &isFolder);
    if (look == QvReadOutcome::kMissing) {
        problem.Format("%ssrcDirName does not exist", kHead);
    } else if (look == QvReadOutcome::kUnreadable) {
        problem.Format("%scould not look at srcDirName: %s", kHead, sourceFolder.GetCStr());
    } else if (!isFolder) {
        problem.Format("%ssrcDirName must be a folder, this is a file: %s", kHead,
                       sourceFolder.GetCStr());
    } else if (IsSameOrInside(destinationFolder, sourceFolder)) {
        // The walk would list the copy it is making and copy it again, level
        // upon level, into the user's own tree.
        problem.Format(
            "%sdstDirName must not be inside of srcDirName, dstDirName=%s, srcDirName=%s", kHead,
            destinationFolder.GetCStr(), sourceFolder.GetCStr());
    } else {
        const QvString destination = WithoutTrailingSeparator(destinationFolder);
        const QvString testFile(QvString("%s\\%s", destination.GetCStr(), kR7TopLevelTestFileName));
        // Writing a small file shows at once that the destination takes files, before time goes
        // into a large tree. The file stays in the folder and is not included in the counters.
        if (!QvFile::MakeSureDirectoryExists(destination.GetCStr()) ||
            !QvFile::WriteFileToDisk(testFile.GetCStr(), "123456", 6))
            problem.Format("%scould not create dest dir or test file inside of it: %s", kHead,
                           destinationFolder.GetCStr());
    }
    if (!problem.IsEmpty()) {
        QvLog(&problem);
        hint->Set(&problem);
        return false;
    }
    return R7_CopyFileOrFolderAndPrepForUpload_internal_impl(
        sourceFolder.GetCStr(), destinationFolder.GetCStr(), filesCopied, bytesCopied, filesSplit,
        hint);
}
