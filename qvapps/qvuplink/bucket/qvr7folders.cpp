/*
 * Moves local folder trees into a bucket, either directly or through a list file that is written
 * first and sent later. Both recursive functions handle one path: a file is dealt with on the
 * spot, while a folder goes to WalkFolder, which calls back through a small context struct into
 * the same function for each entry. The counters, tokens and upload URL are pointers handed down
 * every level, so the whole walk works on one set. A bad entry makes the result false, but its
 * siblings are still processed. The list sender rebuilds destination names from the local paths,
 * since the list holds no destination.
 */
#include "bucket/qvr7folders.h"

#include <cstdlib>
#include <cstring>

#include "bucket/qvfastflat.h"
#include "bucket/qvr7flags.h"
#include "bucket/qvr7say.h"
#include "bucket/qvr7upload.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "qvprocessid.h"
#include "text/qvhashtable.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// This prefix and the next end in " - ", so the formats that use them put "%s" directly before the
// text.
constexpr char kWalkHead[] = "ERROR: R7_UploadFileOrFolderIntoBucket_recursive_internal_impl - ";
constexpr char kListHead[] =
    "ERROR: R7_Produce_FastFlat_ListOfFilesToUpload_recursive_internal_impl - ";
// Unlike the two prefixes above, this one has no trailing separator: each format string supplies
// its own, such as " - " or a space.
constexpr char kTransmitHead[] = "ERROR: R7_Transmit_FastFlat_ListOfFilesToR7";
constexpr char kMarkerName[] = ".r7_top_level_test_file.txt";
constexpr int64_t kMarkerSize = 6;
// The event time and the file id of a line written for a local file.
constexpr char kLocalEventTime[] = "20151115010203";
// The same for every listed file; only the bucket id placed before it varies. It must stay free of
// tabs, because tabs separate the fields of a list line.
constexpr char kLocalFileIdTail[] = "_f0000000000000000_d20151115_m010203_c---_v-------_t----";

// Both tests must hold: a file with the marker's name but another size is treated as an ordinary
// file. The name is compared by its ending, so it matches whether or not a folder path precedes
// it.
bool IsMarkerFile(const QvFileInfo& info) {
    return info.fileSizeInBytes == kMarkerSize && info.name->EndsWith(kMarkerName);
}

// The destination name of a folder entry.
QvString EntryDestination(const QvString& dstName, const char* entryName) {
    // An empty dstName yields the bare entry name, so "a.txt" lands at the top of the bucket and
    // not under a leading slash; "docs" yields "docs/a.txt". The slash is added without looking at
    // how dstName ends, so pass it without one.
    QvString destination(&dstName);
    if (!destination.IsEmpty())
        destination.Append("/");
    destination.Append(entryName);
    return destination;
}

// Owns a buffer of QvFile::ReadFileIntoBuf.
struct FileBuffer {
    // Released with std::free on every way out of the owning scope, null included. Don't copy the
    // struct: both copies would free the same bytes.
    char* bytes = nullptr;
    ~FileBuffer() { std::free(bytes); }
};

using EntryWalker = bool (*)(void* context, const QvString& entry, const QvString& destination);

// Walks the entries of one folder in listing order.
bool WalkFolder(const char* head, const char* nameFailure, const QvString& folder,
                const QvString& dstName, EntryWalker walk, void* context) {
    QvStringVector entries;
    // Only a failed listing ends the folder here. A folder that lists no entries falls through the
    // loop and counts as success.
    if (!QvFile::GetListOfFilesInDir(&folder, &entries)) {
        QvLogPrintf("%sQvFile::GetListOfFilesInDir failed for srcDir=%s", head, folder.GetCStr());
        return false;
    }
    // Cleared by a failing entry and never set again, so one bad file marks every folder above it
    // as failed while the remaining entries are still visited.
    bool allGood = true;
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        const QvString& entry = *entries.GetAt(i);
        const char* name = QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&entry);
        // Without a simple name there is no destination to build, so the entry counts as a failure
        // and isn't passed to the callback.
        if (name == nullptr || name[0] == '\0') {
            QvLogPrintf("%sQvFile::GetSimpleFileNamePtrInsideAbsFilePath failed for %s%s", head,
                        nameFailure, entry.GetCStr());
            allGood = false;
            continue;
        }
        // Following "." or ".." would walk the same folder or its parent again without end.
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (!walk(context, entry, EntryDestination(dstName, name)))
            allGood = false;
    }
    return allGood;
}

// Carries the arguments of the upload walk through the untyped context pointer of WalkFolder. It
// owns nothing: the pointers refer to the caller's arguments, which outlive the WalkFolder call.
// Since each level passes the same pointers on, a token refreshed for one file is there for the
// next, and the counters add up over the whole tree.
struct UploadWalk {
    const QvString* bucketName;
    const QvString* accountId;
    const QvString* applicationKey;
    const QvString* apiUrl;
    const QvString* bucketId;
    QvString* accountAuthToken;
    QvString* uploadAuthToken;
    QvString* uploadUrl;
    int64_t* numFilesExamined;
    const QvString* flagOptions;
    int64_t* numFilesUploaded;
    int64_t* numBytesUploaded;
    QvString* error;
};

// Closes the recursion: the upload function calls WalkFolder for a directory, which calls this for
// each entry, which calls the upload function again with the longer path and destination. The
// context must be an UploadWalk, as the cast can't check it.
bool WalkUploadEntry(void* context, const QvString& entry, const QvString& destination) {
    UploadWalk& w = *static_cast<UploadWalk*>(context);
    return R7_UploadFileOrFolderIntoBucket_recursive_internal_impl(
        *w.bucketName, *w.accountId, *w.applicationKey, *w.apiUrl, *w.bucketId, w.accountAuthToken,
        w.uploadAuthToken, w.uploadUrl, entry, destination, w.numFilesExamined, *w.flagOptions,
        w.numFilesUploaded, w.numBytesUploaded, w.error);
}

// The listing's counterpart of UploadWalk, also made only of borrowed pointers. The hash is shared
// by all levels, so names removed deep in the tree are gone for the whole listing.
struct ListWalk {
    QvHashTable* hash;
    const QvString* flagOptions;
    const QvString* bucketName;
    const QvString* bucketId;
    int64_t* numFilesExamined;
    const QvString* listName;
};

// Takes the same part in the listing as WalkUploadEntry in the upload. The context must be a
// ListWalk.
bool WalkListEntry(void* context, const QvString& entry, const QvString& destination) {
    ListWalk& w = *static_cast<ListWalk*>(context);
    return R7_Produce_FastFlat_ListOfFilesToUpload_recursive_internal_impl(
        w.hash, *w.flagOptions, entry, *w.bucketName, *w.bucketId, destination, w.numFilesExamined,
        *w.listName);
}

}  // namespace

bool R7_FindBucketId(const char* caller, const QvString& apiUrl, const QvString& accountId,
                     const QvString& accountAuthToken, const QvString& bucketName,
                     QvString* bucketId, QvString* error) {
    QvString reply;
    QvString message;
    QvStringVector buckets;
    // Each step runs only if the one before it succeeded, and a failing step leaves its text in
    // message. The bucket id is taken from the first snippet that matches the name.
    if (!QvHttp::R7_list_buckets(&apiUrl, &accountId, &accountAuthToken, &reply,
                                 kR7ToolTimeoutMillis)) {
        message.Format("ERROR: %s - failed to list buckets ", caller);
    } else if (!QvFile::GetBucketSnippetsByName(&reply, bucketName.GetCStr(), &buckets)) {
        message.Format("ERROR: %s - GetAllJsonSnippetsFromNamedListMatchingCriteria failed on: %s",
                       caller, QvHttpJsonForLog(&reply).c_str());
    } else if (!QvFile::GetUniqueStrAttrFromJsonSnippet(buckets.GetAt(0), "bucketId", bucketId)) {
        message.Format("ERROR: %s - GetUniqueStrAttrFromJsonSnippet failed on Json snippet: %s",
                       caller, buckets.GetAt(0)->GetCStr());
    } else {
        // Success leaves *error as it was; it isn't cleared.
        return true;
    }
    // All three failures meet here, so each is logged once and copied to the caller's string only
    // if there is one.
    QvLog(&message);
    if (error != nullptr)
        error->Set(&message);
    return false;
}

bool R7_UploadFolderIntoBucket(const QvString& accountId, const QvString& applicationKey,
                               const QvString& apiUrl, QvString* accountAuthToken,
                               const QvString& bucketName, const QvString& localFolder,
                               const QvString& dstFolder, int64_t* numFilesExamined,
                               const QvString& flagOptions, int64_t* numFilesUploaded,
                               int64_t* numBytesUploaded, int64_t* elapsedMillis, QvString* error) {
    QvString bucketId;
    // When the bucket isn't found, nothing is walked and *elapsedMillis is left unwritten.
    if (!R7_FindBucketId("R7_UploadFolderIntoBucket", apiUrl, accountId, *accountAuthToken,
                         bucketName, &bucketId, error))
        return false;
    // Taken after the bucket lookup, so the duration covers the walk alone and not the bucket
    // listing.
    const int64_t start = GetCurrentGmtMillis();
    // Both start empty and live as long as this walk, so every file in it shares them.
    QvString uploadAuthToken;
    QvString uploadUrl;
    const bool result = R7_UploadFileOrFolderIntoBucket_recursive_internal_impl(
        bucketName, accountId, applicationKey, apiUrl, bucketId, accountAuthToken, &uploadAuthToken,
        &uploadUrl, localFolder, dstFolder, numFilesExamined, flagOptions, numFilesUploaded,
        numBytesUploaded, error);
    *elapsedMillis = GetCurrentGmtMillis() - start;
    return result;
}

bool R7_UploadFileOrFolderIntoBucket_recursive_internal_impl(
    const QvString& bucketName, const QvString& accountId, const QvString& applicationKey,
    const QvString& apiUrl, const QvString& bucketId, QvString* accountAuthToken,
    QvString* uploadAuthToken, QvString* uploadUrl, const QvString& localPath,
    const QvString& dstName, int64_t* numFilesExamined, const QvString& flagOptions,
    int64_t* numFilesUploaded, int64_t* numBytesUploaded, QvString* error) {
    QvFileInfo info;
    // Local failures such as this one are only logged; *error is handed to the upload call and not
    // written here. A false result can therefore come with an empty *error.
    if (!QvFile::GetInfoAboutFileOrDir(&localPath, &info)) {
        QvLogPrintf("%sQvFile::GetInfoAboutFileOrDir failed on: %s", kWalkHead,
                    localPath.GetCStr());
        return false;
    }
    // A link or junction may lead anywhere, even back up the tree: it is
    // passed over, as the file list creator passes over them.
    if (info.isSymLinkOrReparsePoint) {
        QvLogPrintf("%sis a link or junction, not followed: %s", kWalkHead, localPath.GetCStr());
        return true;
    }
    // Directories aren't counted as examined and leave no object of their own; only the files
    // below them do. The struct can sit on the stack because WalkFolder finishes with it before
    // returning.
    if (info.isDirectory) {
        UploadWalk walk{&bucketName,
                        &accountId,
                        &applicationKey,
                        &apiUrl,
                        &bucketId,
                        accountAuthToken,
                        uploadAuthToken,
                        uploadUrl,
                        numFilesExamined,
                        &flagOptions,
                        numFilesUploaded,
                        numBytesUploaded,
                        error};
        return WalkFolder(kWalkHead, "srcName=", localPath, dstName, WalkUploadEntry, &walk);
    }
    // Tested before the counter is raised, so the marker file appears in no total and can't make
    // the walk fail.
    if (IsMarkerFile(info))
        return true;
    // Raised before the checks below, so empty, oversized and unreadable files count as examined
    // though they are never uploaded.
    ++*numFilesExamined;
    // Skipping an empty file still returns false, so a tree with a single empty file reports
    // failure even when everything else was uploaded.
    if (info.fileSizeInBytes == 0) {
        QvLogPrintf("%szero length file, skipping: %s", kWalkHead, localPath.GetCStr());
        return false;
    }
    // A file of exactly 1,000,000,000 bytes passes. The limit also keeps the size within the
    // 32-bit count used for reading, which ends at 2,147,483,647.
    if (info.fileSizeInBytes > kR7MaxUploadBytes) {
        R7_Say(flagOptions, QvString("%sfileIsTooLargeAtNumBytes=%lld, so did not even attempt "
                                     "to upload srcFile=%s",
                                     kWalkHead, static_cast<long long>(info.fileSizeInBytes),
                                     localPath.GetCStr()));
        return false;
    }
    FileBuffer buffer;
    int32_t count = 0;
    buffer.bytes = QvFile::ReadFileIntoBuf(localPath.GetCStr(), &count);
    if (buffer.bytes == nullptr) {
        QvLogPrintf("%sQvFile::ReadFileIntoBuf failed to read: %s", kWalkHead, localPath.GetCStr());
        return false;
    }
    // The size was above zero a moment ago, but the file may have been truncated before it was
    // read.
    if (count == 0) {
        QvLogPrintf("%sQvFile::ReadFileIntoBuf did not return enough bytes %s", kWalkHead,
                    localPath.GetCStr());
        return false;
    }
    // The tokens and URL go in as pointers so that the call can replace them for the files that
    // follow. The times were read before the contents.
    if (!my_R7_upload_file_WithRetryAndAuthRefresh(
            accountId, applicationKey, apiUrl, bucketId, accountAuthToken, uploadAuthToken,
            uploadUrl, reinterpret_cast<const unsigned char*>(buffer.bytes), count,
            info.creationTimeMillis, info.tModifiedTimeMillis, dstName, flagOptions, error)) {
        R7_Say(flagOptions,
               QvString("%sread srcFile succeeded, but failed to upload destFile, srcFile=%s, "
                        "dstFile=%s",
                        kWalkHead, localPath.GetCStr(), dstName.GetCStr()));
        return false;
    }
    R7_Say(flagOptions, QvString("+ %s +> %s:%s (%d bytes)", localPath.GetCStr(),
                                 bucketName.GetCStr(), dstName.GetCStr(), count));
    *numBytesUploaded += count;
    // Both totals move only after a successful upload, and the bytes added are those actually
    // read, not the size reported earlier.
    ++*numFilesUploaded;
    return true;
}

bool R7_Produce_FastFlat_ListOfFilesToUpload_recursive_internal_impl(
    QvHashTable* lastModHash, const QvString& flagOptions, const QvString& localPath,
    const QvString& bucketName, const QvString& bucketId, const QvString& dstName,
    int64_t* numFilesExamined, const QvString& uploadListFileName) {
    QvFileInfo info;
    if (!QvFile::GetInfoAboutFileOrDir(&localPath, &info)) {
        QvLogPrintf("%sQvFile::GetInfoAboutFileOrDir failed on: %s", kListHead,
                    localPath.GetCStr());
        return false;
    }
    if (info.isSymLinkOrReparsePoint) {
        QvLogPrintf("%sis a link or junction, not followed: %s", kListHead, localPath.GetCStr());
        return true;
    }
    if (info.isDirectory) {
        ListWalk walk{lastModHash, &flagOptions,     &bucketName,
                      &bucketId,   numFilesExamined, &uploadListFileName};
        return WalkFolder(kListHead, "localSrcName=", localPath, dstName, WalkListEntry, &walk);
    }
    if (IsMarkerFile(info))
        return true;

    QvString modified;
    // Padded to a fixed 16 hex digits, the form compared with the hash's entry: 1,000 ms becomes
    // "00000000000003e8".
    modified.SetHex64ZeroPadded(info.tModifiedTimeMillis, 16);
    void* stored = nullptr;
    // Equal stamps count as unchanged, so only a strictly newer local file goes on to the list. A
    // name missing from the hash, or stored with a null value, is treated as new.
    if (lastModHash->Lookup(dstName.GetCStr(), &stored) && stored != nullptr &&
        R7_CompareLastModifiedFields(static_cast<const char*>(stored), modified.GetCStr()) >= 0) {
        if (R7_FlagsHave(flagOptions, 'v'))
            R7_Say(flagOptions, QvString("= %s =  %s:%s", localPath.GetCStr(), bucketName.GetCStr(),
                                         dstName.GetCStr()));
        // Comes after the comparison, which still needs the stored value.
        lastModHash->Remove(dstName.GetCStr());
        return true;
    }
    // Reached only by new or changed files, so here the counter leaves out unchanged ones, whereas
    // the upload walk counts them too.
    ++*numFilesExamined;
    // Done before the size checks, so a local file that is refused below still counts as met, and
    // its bucket name isn't left among those without a local file.
    lastModHash->Remove(dstName.GetCStr());
    if (info.fileSizeInBytes == 0) {
        QvLogPrintf("%szero length file, skipping: %s", kListHead, localPath.GetCStr());
        return false;
    }
    // One limit with the transmission, which reads a file whole: a file it
    // would refuse is a failure here, where the user still sees it.
    if (info.fileSizeInBytes > kR7MaxUploadBytes) {
        R7_Say(flagOptions, QvString("%sfileIsTooLargeAtNumBytes=%lld, so did not even attempt "
                                     "to upload srcFile=%s",
                                     kListHead, static_cast<long long>(info.fileSizeInBytes),
                                     localPath.GetCStr()));
        return false;
    }
    // The tab-separated fields are "s", "+", "---", event time, file id, modification time, size
    // and local path. The "+" must stay the third character, since the transmission looks for it
    // at index 2. The trailing "0000" is the first part of the modification time.
    QvString line("s\t+\t---\t%s\t4_z%s%s\t0000", kLocalEventTime, bucketId.GetCStr(),
                  kLocalFileIdTail);
    // Twelve digits complete the "0000" already written to 16: 1,000 ms gives "0000" and
    // "0000000003e8", the same width as the stamp compared above.
    line.AppendHex64ZeroPadded(info.tModifiedTimeMillis, 12);
    line.AppendFormat("\t%lld\t%s\n", static_cast<long long>(info.fileSizeInBytes),
                      localPath.GetCStr());
    // Appending keeps whatever the list already holds, so one file collects the lines of every
    // folder level. The caller has to see to it that it starts without old lines.
    if (!QvFile::AppendQvStringToFile(uploadListFileName.GetCStr(), &line)) {
        R7_Say(flagOptions, QvString("%sfailed to appendToDoList, srcFile=%s, "
                                     "uploadThese_FastFlatFileName=%s",
                                     kListHead, localPath.GetCStr(), uploadListFileName.GetCStr()));
        return false;
    }
    R7_Say(flagOptions, QvString("scheduled + %s +> %s:%s (%lld bytes)", localPath.GetCStr(),
                                 bucketName.GetCStr(), dstName.GetCStr(),
                                 static_cast<long long>(info.fileSizeInBytes)));
    return true;
}

bool R7_Transmit_FastFlat_ListOfFilesToR7(const QvString& accountId, const QvString& applicationKey,
                                          const QvString& apiUrl, QvString* accountAuthToken,
                                          QvString* uploadAuthToken, QvString* uploadUrl,
                                          const QvString& flagOptions,
                                          const QvString& localFolderPrefix,
                                          const QvString& bucketName, const QvString& bucketId,
                                          const QvString& dstFolder, int64_t* numFilesToUpload,
                                          int64_t* numFilesUploaded, int64_t* numBytesUploaded,
                                          QvString* error, const QvString& listFileName) {
    const unsigned processId = QvGetCurrentProcessId();
    QvLogPrintf("R7_Transmit_FastFlat_ListOfFilesToR7 - Entering with processid=%u", processId);
    *numFilesToUpload = 0;
    *numFilesUploaded = 0;
    *numBytesUploaded = 0;
    // Cleared so that the text picked up at the end can only come from a failure in this run.
    error->Clear();

    QvFastFileReader reader;
    QvString readerError;
    if (!reader.QvOpenFileReadOnly(listFileName.GetCStr(), &readerError)) {
        QvLogPrintf("%s,%s%s, filename=%s", kTransmitHead,
                    QvFile::GetFileSizeInBytes(&listFileName) == 0
                        ? " could not QvOpenFileReadOnly_FlatFile_CY because it is zero bytes, err="
                        : " could not QvOpenFileReadOnly_FlatFile_DY, err=",
                    readerError.GetCStr(), listFileName.GetCStr());
        *numFilesUploaded = 0;
        return false;
    }
    QvString line, eventTime, fileId, name, lastModified, size, destination, uploadError;
    bool suffix = false;
    // Files of the list that did not reach the bucket; each is a log line.
    int64_t notSent = 0;
    // The second call is tried only when the first yields no line, and picks up a last line
    // without a line end. The number rises for comments and skipped lines too, so logged numbers
    // match the file.
    for (int64_t lineNumber = 1;
         reader.QvReadOneLine(&line, &readerError) || reader.QvTakeUnfinishedLastLine(&line);
         ++lineNumber) {
        // A short line starting with "#" is passed over silently, other short ones with a log
        // line. The emptiness test comes first so that character 0 is read only if there is one.
        if (line.GetLength() < kFastFlatMinSimpleLength) {
            if (line.IsEmpty() || line.GetCharAt(0) != '#')
                QvLogPrintf("%s too short a line to be a fastflat on line=%lld, fileName=%s",
                            kTransmitHead, static_cast<long long>(lineNumber),
                            listFileName.GetCStr());
            continue;
        }
        if (!R7_Parse_FastFlat_PullFileIdAndFileName(line, &eventTime, &fileId, &name,
                                                     &lastModified, &size, &suffix, nullptr)) {
            QvLogPrintf(
                "%s failed to R7_Parse_FastFlat_PullFileIdAndFileName from fastflat on "
                "line=%lld, fileName=%s",
                kTransmitHead, static_cast<long long>(lineNumber), listFileName.GetCStr());
            continue;
        }
        // The prefix is cut off by its length further down, which is only valid for a name that
        // starts with it.
        if (!name.StartsWith(&localFolderPrefix)) {
            QvLogPrintf("%s fileName=%s, does not start with str=%s", kTransmitHead, name.GetCStr(),
                        localFolderPrefix.GetCStr());
            continue;
        }
        // With prefix "C:\data", name "C:\data\a\b.txt" and dstFolder "backup", this becomes
        // "backup/", then "backup/a\b.txt", and finally "backup/a/b.txt". An empty dstFolder gets
        // no leading slash.
        destination.Set(&dstFolder);
        if (!destination.IsEmpty() && !destination.EndsWith("/"))
            destination.Append("/");
        const char* below = name.GetCStr() + localFolderPrefix.GetLength();
        // Steps over the one separator left when the prefix has no trailing slash; otherwise the
        // name would hold a double slash. A prefix that ends in a slash leaves nothing to step
        // over.
        if (*below == '\\' || *below == '/')
            ++below;
        destination.Append(below);
        destination.ReplaceAll(0, "\\", "/");
        if (line.GetCharAt(2) != '+')
            continue;

        // From here on each line ends up either in *numFilesUploaded or in notSent. Lines dropped
        // earlier belong to neither and don't affect the result.
        ++*numFilesToUpload;
        QvFileInfo info;
        // Asked again because the file may have changed or vanished since it was listed. The size
        // and times used below are the current ones, not those in the list line.
        if (!QvFile::GetInfoAboutFileOrDir(&name, &info)) {
            R7_Say(flagOptions, QvString("%s fileName=%s, QvFile::GetInfoAboutFileOrDir failed, "
                                         "skipping over it.",
                                         kTransmitHead, name.GetCStr()));
            ++notSent;
            continue;
        }
        if (info.isDirectory) {
            R7_Say(flagOptions, QvString("%s fileName=%s, QvFile::GetInfoAboutFileOrDir says it "
                                         "is a directory, should never happen, skipping",
                                         kTransmitHead, name.GetCStr()));
            ++notSent;
            continue;
        }
        if (info.fileSizeInBytes == 0) {
            QvLogPrintf("%s - zero length file, skipping: %s", kTransmitHead, name.GetCStr());
            ++notSent;
            continue;
        }
        // A file that grew past the limit since it was listed is a failure
        // the user hears of, never a silent skip.
        if (info.fileSizeInBytes > kR7MaxUploadBytes) {
            R7_Say(flagOptions,
                   QvString("%s - fileIsTooLargeAtNumBytes=%lld, so did not even "
                            "attempt to upload srcFile=%s",
                            kTransmitHead, static_cast<long long>(info.fileSizeInBytes),
                            name.GetCStr()));
            error->Format("file too large to upload: %s", name.GetCStr());
            ++notSent;
            continue;
        }
        // Declared inside the loop so that each file's bytes are freed before the next is read; at
        // most one file is held at a time.
        FileBuffer buffer;
        int32_t count = 0;
        buffer.bytes = QvFile::ReadFileIntoBuf(name.GetCStr(), &count);
        // A null buffer and an empty one are logged with different texts but treated alike, and
        // the buffer's destructor covers both.
        if (buffer.bytes == nullptr || count == 0) {
            QvLogPrintf(buffer.bytes == nullptr
                            ? "%s - QvFile::ReadFileIntoBuf failed to read: %s"
                            : "%s - QvFile::ReadFileIntoBuf did not return enough bytes %s",
                        kTransmitHead, name.GetCStr());
            ++notSent;
            continue;
        }
        if (!my_R7_upload_file_WithRetryAndAuthRefresh(
                accountId, applicationKey, apiUrl, bucketId, accountAuthToken, uploadAuthToken,
                uploadUrl, reinterpret_cast<const unsigned char*>(buffer.bytes), count,
                info.creationTimeMillis, info.tModifiedTimeMillis, destination, flagOptions,
                &uploadError)) {
            // Each refused upload overwrites the text, so the summary after the loop shows the
            // most recent one.
            error->Set(&uploadError);
            R7_Say(flagOptions,
                   QvString("%s - read srcFile succeeded, but failed to upload destFile, "
                            "srcFile=%s, dstBucketColonFile= %s:%s",
                            kTransmitHead, name.GetCStr(), bucketName.GetCStr(),
                            destination.GetCStr()));
            ++notSent;
            continue;
        }
        R7_Say(flagOptions, QvString("+ %s +> %s:%s", name.GetCStr(), bucketName.GetCStr(),
                                     destination.GetCStr()));
        ++*numFilesUploaded;
        *numBytesUploaded += count;
    }
    reader.QvCloseFile();
    QvLogPrintf("R7_Transmit_FastFlat_ListOfFilesToR7 - Leaving with processid=%u", processId);
    // The files the rest of the list names were never looked at.
    if (reader.QvStoppedEarly()) {
        error->Format("the list of files to upload could not be read to its end: %s",
                      readerError.GetCStr());
        QvLogPrintf("%s - %s", kTransmitHead, error->GetCStr());
        return false;
    }
    if (notSent == 0)
        return true;
    // The bucket keeps its old content for these files: the caller must
    // not report the list as sent.
    const QvString last(error);
    // The old text is copied to last first because Format overwrites the same string. With 2 of 5
    // files failed it reads "2 of 5 files were not uploaded, last: " and that text. Missing, empty
    // or unreadable files are only logged, so if no other kind failed, last is empty and the tail
    // is dropped.
    error->Format("%lld of %lld files were not uploaded%s%s", static_cast<long long>(notSent),
                  static_cast<long long>(*numFilesToUpload),
                  last.IsEmpty() ? "" : ", last: ", last.GetCStr());
    QvLogPrintf("%s - %s", kTransmitHead, error->GetCStr());
    return false;
}
