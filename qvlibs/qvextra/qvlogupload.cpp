// The log upload: the zip of the suite's logs, its upload in parallel parts
// to presigned URLs, and the progress and outcome in the send-logs status
// file.
#include "qvlogupload.h"

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "log/qvlog.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvhttptransfer.h"
#include "qvprocessid.h"
#include "qvversion.h"
#include "state/qvdatacenterurl.h"
#include "state/qvsendlogsstatus.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvjson.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "upload/qvzip.h"
#include "upload/qvzipfile.h"

// These are macros so that the file, line and function recorded are those of the place that logs.
// A helper function would record its own position each time.
#define QV_LOG_ERROR(...) QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
#define QV_LOG_WARNING(...) \
    QvLogWithLevel(-2, __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
#define QV_LOG_NOTE(...) QvLogWithLevel(-1, __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)

// One table serves the whole process, so only one upload can run at a time. It exists from
// ReadParts until DeleteParts, and the part threads reach it by index, so it must not be deleted
// while one of them runs.
QvUploadMultiPartIinfo* g_UploadMultiPartIinfo = nullptr;

namespace {

// Both public functions compare the host GUID with this value and stop if it matches, since the
// GUID goes into the zip's name and into the requests to the server.
constexpr char kNoHostGuid[] = "999999999999999999999999";
// The zip itself could not be written, or does not read back.
constexpr int kZipNotWritten = 1004;
// The fixed text "qvlog_", "_" and ".zip" takes 11 of these characters, so the GUID and the local
// time must come to 38 together. A change to either format has to change this number too.
constexpr int kZipNameLength = 49;
constexpr int kMostPartThreads = 4;
// A part that failed this often is not tried again: 5 tries in all.
constexpr int kMostPartRetries = 4;
constexpr int64_t kPartLoopPauseMillis = 500;
constexpr int64_t kPartRetryPauseMillis = 1000;
constexpr int kRequestTimeoutMillis = 300000;
// A part's time limit grows with its size between these two ends. At 80 bytes per millisecond the
// lower end holds up to 24,000,000 bytes and the upper end takes over above 144,000,000.
constexpr int kLeastPartTimeoutMillis = 300000;
constexpr int kMostPartTimeoutMillis = 1800000;
constexpr int kPartBytesPerMillisecond = 80;

// The rest of the running upload's state, beside g_UploadMultiPartIinfo.
int g_partCount = 0;
// Set before the first part thread starts and left alone while they run, which is why the threads
// read it without a lock.
QvString g_zipPath;

// The files of the data folder that hold secrets never leave the computer:
// the request file of an inheritance (it carries the account's password and
// transfer code) and key files.
bool HoldsSecrets(const QvString* path) {
    // Only the last part of the path is compared, without regard to case, so such a file is left
    // out in whichever subfolder it lies.
    const QvString name(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(path));
    return name.EqualsNoCase("fresh_extra_init.xml") || name.EndsWithNoCase(".pem") ||
           name.EndsWithNoCase(".key");
}

// The thousands of the code tell the stage: 1 making the zip, 2 the checks and the start request,
// 3 the start reply, 4 the parts, 5 the finish request. A cancelled job returns false without
// coming here, so its status is not overwritten with a failure.
void SetFailed(int code) {
    QvUiUtil::SetSendLogsStatus(kSendLogsFailed, 0, 0, code);
}

// The text of path after the root folder's (the zip entry name of a file in
// the data folder).
QvString RelativeTo(const QvString& root, const QvString* path) {
    // The root is cut off by length alone, so path must really lie below it and root must keep its
    // trailing separator: with "C:\data\" (8 characters), "C:\data\logs\a.txt" becomes
    // "logs\a.txt".
    return path->Substring(root.GetLength(), path->GetLength() - root.GetLength());
}

// Every folder below folder (links and junctions are not followed), depth
// first in listing order.
void CollectSubFolders(const QvString* folder, QvStringVector* folders) {
    QvFileInfoList entries;
    // A folder that cannot be listed adds no subfolders, and the walk goes on with the others.
    if (!QvFile::GetListOfFileInfosInDir(folder, &entries))
        return;
    for (int32_t i = 0; i < entries.count; ++i) {
        const QvFileInfo* entry = entries.items[i];
        // Following a link could lead out of the data folder, or back into a parent and never end.
        if (!entry->isDirectory || entry->isSymLinkOrReparsePoint)
            continue;
        // A folder is added before its own subfolders, so a parent comes ahead of its children in
        // the list and in the zip.
        folders->AddCopy(entry->name->GetCStr());
        CollectSubFolders(entry->name, folders);
    }
}

// Fails the job when an add failed in the zip itself: what it held before
// may be lost with it, so it must never be sent as the logs. False then.
bool ZipStillWhole(bool archiveFailed, const QvString& zipPath, const QvString* file) {
    // An add can fail in two ways: the file could not be taken in, which costs only that file, or
    // the archive broke, which ends the job. Only the second sets archiveFailed.
    if (!archiveFailed)
        return true;
    SetFailed(kZipNotWritten);
    QV_LOG_ERROR("could not write the zip file name=%s  FILE=%s", zipPath.GetCStr(),
                 file->GetCStr());
    return false;
}

// Adds one file of the data folder under its name relative to the root. A
// file that cannot be added is logged and left out; false only when the zip
// failed (status 4 set).
bool AddDataFile(const QvString& zipPath, const QvString& root, const QvString* file) {
    const QvString entryName = RelativeTo(root, file);
    QvString extension;
    QvFile::GetShortFileExtensionWithDot(file, &extension);
    bool added = false;
    bool archiveFailed = false;
    if (extension.EqualsNoCase(".zip")) {
        // A zip goes in as a folder of its entries.
        QvString unpacked;
        QvFile::ComposeUniqueTempFileName(&unpacked, "qvz", "");
        // The unpacked folder is added only if unpacking worked, but it is deleted in either case,
        // as a failed unpacking may have left files behind. The entries go in under the zip's own
        // relative name.
        added = QvZip::QvSimpleUnZipToDir(file, &unpacked) &&
                QvZip::QvAddFolderToZip(&zipPath, &unpacked, &entryName, &archiveFailed);
        QvBestEffort(QvFile::DeleteDirectoryRecursively(unpacked.GetCStr()),
                     "clean-up; what stays only takes space");
    } else if (extension.EqualsNoCase(".lck")) {
        // A lock file is named, never read.
        added = QvZip::QvAddBufferToZip(&zipPath, nullptr, 0, &entryName, GetCurrentGmtMillis(),
                                        false, &archiveFailed);
    } else {
        added = QvZip::QvAddFileToZip(&zipPath, file, &entryName, true, &archiveFailed);
    }
    // Being left out is only logged. The result depends on archiveFailed alone, so one unreadable
    // file does not cost the user the remaining logs.
    if (!added)
        QV_LOG_ERROR("fail to add to zip file name=%s  FILE=%s", zipPath.GetCStr(), file->GetCStr());
    return ZipStillWhole(archiveFailed, zipPath, file);
}

// Whether the zip opens and lists its entries. A zip to which nothing was
// added does not exist and counts as read (the upload refuses it).
bool ZipReadsBack(const QvString& zipPath) {
    QvHostFileFacts facts;
    if (!QvFileSystem::Current()->GetFacts(QvFile::ToBoundaryForm(zipPath.GetCStr()), &facts)) {
        const uint32_t error = QvFileSystem::LastError();
        // On Windows these are "file not found" and "path not found", the two errors that mean
        // there is no zip. Another error means that one may exist but cannot be examined, which
        // counts as not readable.
        return error == 2 || error == 3;
    }
    unzFile zip = QV_unzOpen(zipPath.GetCStr());
    if (zip == nullptr)
        return false;
    // The walk goes through the zip's directory without unpacking an entry. It has to stop with
    // the end-of-list code; another code means that an entry could not be read.
    int result = unzGoToFirstFile(zip);
    while (result == UNZ_OK)
        result = unzGoToNextFile(zip);
    const bool listed = result == UNZ_END_OF_LIST_OF_FILE;
    // The close stands first in the condition so that it runs even when the listing failed. The
    // other way round, a bad zip would keep its handle open.
    return unzClose(zip) == UNZ_OK && listed;
}

// Deletes the part table and forgets the upload's parts.
void DeleteParts() {
    delete[] g_UploadMultiPartIinfo;
    g_UploadMultiPartIinfo = nullptr;
    g_partCount = 0;
}

// This waits for requests already under way and does not break them off, so a cancelled upload may
// return only after the running parts have finished or reached their time limit.
void JoinRunningParts() {
    for (int i = 0; g_UploadMultiPartIinfo != nullptr && i < g_partCount; ++i) {
        if (g_UploadMultiPartIinfo[i].thread.joinable())
            g_UploadMultiPartIinfo[i].thread.join();
    }
}

// A number of the start reply truncated to an int; one beyond an int's range
// (the reply comes from outside) is held at that range's end.
int TruncatedInt(const json::value& number) {
    const double value = number.as_number();
    // The negated comparison also catches NaN, for which every ordered comparison is false.
    // Casting NaN or a value out of range to int would be undefined. So 3.9 gives 3, 5000000000
    // gives INT32_MAX and NaN gives INT32_MIN, which the callers' range checks refuse.
    if (!(value > static_cast<double>(INT32_MIN)))
        return INT32_MIN;
    if (value >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    return static_cast<int>(value);
}

// The part table from the start reply's "partUrls", laid out over the zip.
// 0, or the detail code of what was wrong (logged).
int ReadParts(const json::value& reply, const QvString& replyText, int64_t zipSize) {
    const json::value uploadId = reply.get("uploadId");
    const std::string id = uploadId.is_string() ? uploadId.as_string() : "";
    const int urlCount = TruncatedInt(reply.get("urlCount"));
    const int partSize = TruncatedInt(reply.get("defaultPartSize"));
    const json::value partUrls = reply.get("partUrls");
    const char* text = replyText.GetCStr();
    // The upload id may be missing when there is a single part; with two or more it is required.
    if (id.size() < 2 && urlCount >= 2) {
        QV_LOG_ERROR("invalid uploadId - %s - jsonContentsRet : %s", id.c_str(), text);
        return 3001;
    }
    if (urlCount < 1) {
        QV_LOG_ERROR("invalid urlCount - %d - jsonContentsRet : %s", urlCount, text);
        return 3002;
    }
    // The parts must cover the zip, each at least one byte and the last
    // one no larger than a part may be.
    const int64_t lastPartSize = zipSize - static_cast<int64_t>(partSize) * (urlCount - 1);
    if (partSize < 1 || lastPartSize < 1 || lastPartSize > INT32_MAX) {
        QV_LOG_ERROR("invalid defaultPartSize - %d - jsonContentsRet : %s", partSize, text);
        return 3003;
    }
    if (!partUrls.is_array()) {
        QV_LOG_ERROR("invalid partUrls - jsonContentsRet : %s", text);
        return 3004;
    }
    const json::value::array_t& urls = partUrls.as_array();
    if (urls.size() != static_cast<size_t>(urlCount)) {
        QV_LOG_ERROR("different size of url_count=%d part_urls=%d - jsonContentsRet : %s",
                     urlCount, static_cast<int>(urls.size()), text);
        return 3005;
    }
    // The count has been matched against the real length of the URL list by now, so an inflated
    // urlCount cannot cause a huge allocation. The nothrow form gives null, which becomes detail
    // code 3006 and not an exception.
    g_UploadMultiPartIinfo = new (std::nothrow) QvUploadMultiPartIinfo[urlCount];
    if (g_UploadMultiPartIinfo == nullptr) {
        QV_LOG_ERROR("ERROR: UploadZipOfLogs - alloc faild uploadParts count:%d - jsonContentsRet : %s",
                     urlCount, text);
        return 3006;
    }
    // The count is set as soon as the table exists, so that the two describe the same upload for
    // the functions that walk it.
    g_partCount = urlCount;
    for (const json::value& element : urls) {
        const int partNo = TruncatedInt(element.get("partNo"));
        if (partNo < 1 || partNo > urlCount) {
            QV_LOG_ERROR("invalid  partNo=%d - jsonContentsRet : %s", partNo, text);
            return 3007;
        }
        // The part number chooses the slot, so the reply may list its parts in another order.
        QvUploadMultiPartIinfo& part = g_UploadMultiPartIinfo[partNo - 1];
        // A part number of 0 marks a slot not yet filled. There are as many elements as slots, and
        // numbers out of range or used twice are refused, so no slot can be empty when the loop
        // ends.
        if (part.partNo != 0) {
            QV_LOG_ERROR("Already in use the partNo=%d - jsonContentsRet : %s", partNo, text);
            return 3008;
        }
        part.partNo = partNo;
        part.url.Set(element.get("url").get_string_or("").c_str());
        if (part.url.IsEmpty()) {
            QV_LOG_ERROR("invalid url on partNo=%d - jsonContentsRet : %s", partNo, text);
            return 3009;
        }
    }
    // The parts lie one behind the other. Only the last differs in size, taking what remains, and
    // with a single URL that is the whole zip.
    for (int i = 0; i < urlCount; ++i) {
        g_UploadMultiPartIinfo[i].offset = static_cast<int64_t>(partSize) * i;
        g_UploadMultiPartIinfo[i].size =
            i + 1 < urlCount ? partSize : static_cast<int32_t>(lastPartSize);
    }
    return 0;
}

// The part loop: keeps up to 4 parts uploading until all are, restarting a
// failed part after a second. 0 when every part is uploaded, -1 when the
// user cancelled, 4001 when a part failed for the fifth time (logged). Every
// part thread is joined when it returns.
int RunPartLoop() {
    // A part's state is 0 when it waits, 1 while it uploads, 2 when it is uploaded and -1 when it
    // failed. The part threads report through it, and this loop alone starts, joins and restarts
    // them. Each pass first judges the parts, then fills the free places.
    for (;;) {
        if (QvUiUtil::IsCanceledSendLogsStatus()) {
            QV_LOG_WARNING("UserCanceled loop in Step2");
            JoinRunningParts();
            return -1;
        }
        int uploading = 0;
        bool allUploaded = true;
        for (int i = 0; i < g_partCount; ++i) {
            QvUploadMultiPartIinfo& part = g_UploadMultiPartIinfo[i];
            if (part.state.load() == -1) {
                // The first try is not counted in retries: failures with 0 to 3 retries are
                // restarted, and the one that finds 4 ends the upload.
                if (part.retries >= kMostPartRetries) {
                    QV_LOG_ERROR("exceed retry for multipart upload failed part_no=%d retry=%d",
                                 part.partNo, part.retries);
                    JoinRunningParts();
                    return 4001;
                }
                // The pause holds up the whole loop, not just this part, so no other part is
                // started during that second. Parts already running go on.
                QvSleep(kPartRetryPauseMillis);
                if (part.thread.joinable())
                    part.thread.join();
                ++part.retries;
                // Back to waiting, so the second loop below can start the part again in this same
                // pass.
                part.state.exchange(0);
            }
            // The state is read once, so that both tallies rest on the same value even if the
            // thread changes it meanwhile.
            const int32_t state = part.state.load();
            uploading += state == 1 ? 1 : 0;
            allUploaded = allUploaded && state == 2;
        }
        if (allUploaded) {
            JoinRunningParts();
            return 0;
        }
        // Parts start in number order while fewer than 4 upload. With 10 parts, 1 to 4 go first,
        // and as soon as a pass finds one done, part 5 takes its place.
        for (int i = 0; i < g_partCount && uploading < kMostPartThreads; ++i) {
            if (QvUiUtil::IsCanceledSendLogsStatus()) {
                QV_LOG_WARNING("UserCanceled thread loop in Step2");
                JoinRunningParts();
                return -1;
            }
            QvUploadMultiPartIinfo& part = g_UploadMultiPartIinfo[i];
            if (part.state.load() != 0)
                continue;
            // Assigning to a std::thread that is still joinable ends the process, so an old one
            // has to be joined first.
            if (part.thread.joinable())
                part.thread.join();  // a finished earlier try of this part
            // The state is set before the thread exists. If that were left to the thread, a later
            // pass could still read 0 and start the same part twice.
            part.state.exchange(1);
            part.thread = std::thread(UploadMultipartThreadFunc, i);
            ++uploading;
        }
        QvSleep(kPartLoopPauseMillis);
    }
}

}  // namespace

// The zip's path is written to the parameter before the zip is built, so after a false result it
// may name an incomplete file. False with no failed status set means that the user cancelled.
bool MakeZipOfLogsToUpload(QvString* zipFileToUpload) {
    if (zipFileToUpload == nullptr) {
        SetFailed(1001);
        QV_LOG_ERROR("called with NULL ptr for zipFileToUpload");
        return false;
    }
    QvString hostGuid;
    QvUiUtil::GetHguidWithFallback(&hostGuid);
    if (hostGuid.Equals(kNoHostGuid)) {
        SetFailed(1003);
        QV_LOG_ERROR("No Hguid found");
        return false;
    }
    QvString localTime;
    GetLocalDateTimeStr(&localTime);
    const QvString zipName("qvlog_%s_%s.zip", hostGuid.GetCStr(), localTime.GetCStr());
    // A name of another length means that the GUID or the time did not have its expected form, so
    // the job stops before any file is touched.
    if (zipName.GetLength() != kZipNameLength) {
        SetFailed(1002);
        QV_LOG_ERROR("Invalid zip file name = %s", zipName.GetCStr());
        return false;
    }
    QvFile::GetTempDir(zipFileToUpload);
    zipFileToUpload->Append(&zipName);
    const QvString& zipPath = *zipFileToUpload;
    QvLogPrintf("MakeZipOfLogsToUpload - zipFileToUpload=%s", zipPath.GetCStr());
    // The entries are added to whatever archive is there: an older one of
    // this name would go out with the new logs.
    if (!QvFile::ForceDeleteFile(zipPath.GetCStr())) {
        SetFailed(kZipNotWritten);
        QV_LOG_ERROR("could not delete an older zip file of this name=%s", zipPath.GetCStr());
        return false;
    }
    QvUiUtil::SetSendLogsStatus(kSendLogsPreparing, 0, 0, 0);

    QvString root;
    QvFile::GetQvDataDir(&root);
    QvStringVector folders;
    QvString rootFolder(&root);
    rootFolder.RemoveTrailingSlash();
    folders.AddCopy(rootFolder.GetCStr());
    CollectSubFolders(&rootFolder, &folders);
    // The progress total is one more than the number of folders, the extra step standing for the
    // install folder's items. With 3 folders it runs 1/4, 2/4, 3/4 and then 4/4 while those items
    // are added.
    const uint64_t folderCount = static_cast<uint64_t>(folders.GetCount());
    for (int32_t i = 0; i < folders.GetCount(); ++i) {
        if (QvUiUtil::IsCanceledSendLogsStatus()) {
            QV_LOG_WARNING("UserCanceled in zip 1 - End.");
            return false;
        }
        QvUiUtil::SetSendLogsStatus(kSendLogsPreparing, static_cast<uint64_t>(i) + 1,
                                    folderCount + 1, 0);
        const QvString* folder = folders.GetAt(i);
        // The root itself gets no entry. Its path here lacks the trailing separator, so it is one
        // character shorter than root and RelativeTo would ask for a length of -1.
        if (!folder->EqualsNoCase(&rootFolder)) {
            QvString entryName = RelativeTo(root, folder);
            // The closing backslash marks the entry as a folder, which lets a folder without files
            // appear in the zip as well.
            entryName.AppendChar('\\');
            bool archiveFailed = false;
            // A folder entry that could not be added is left out; a failure
            // of the archive itself is told by archiveFailed.
            QvBestEffort(QvZip::QvAddBufferToZip(&zipPath, nullptr, 0, &entryName,
                                                 GetCurrentGmtMillis(), false, &archiveFailed),
                         "archiveFailed tells what matters");
            if (!ZipStillWhole(archiveFailed, zipPath, folder))
                return false;
        }
        QvFileInfoList entries;
        QvFile::GetListOfFileInfosInDir(folder, &entries);
        for (int32_t e = 0; e < entries.count; ++e) {
            const QvFileInfo* entry = entries.items[e];
            if (entry->isDirectory)
                continue;
            // Cancelling is checked before each file too, since a single folder may hold many or
            // large ones.
            if (QvUiUtil::IsCanceledSendLogsStatus()) {
                QV_LOG_WARNING("UserCanceled in zip 2 - End.");
                return false;
            }
            if (HoldsSecrets(entry->name)) {
                QvLogPrintf("MakeZipOfLogsToUpload - leaving out a file that holds secrets: %s",
                            entry->name->GetCStr());
                continue;
            }
            // False here means the archive itself broke and the failed status is already set, so
            // there is nothing left to report.
            if (!AddDataFile(zipPath, root, entry->name))
                return false;
        }
    }
    QvUiUtil::SetSendLogsStatus(kSendLogsPreparing, folderCount + 1, folderCount + 1, 0);

    QvString installFolder;
    QvFile::GetInstallDir(&installFolder);
    for (const char* item :
         {"qvinstall.xml", "qvinstallername.txt", "userPub.pem", "qvupdates", "install_log"}) {
        if (QvUiUtil::IsCanceledSendLogsStatus()) {
            QV_LOG_WARNING("UserCanceled in zip 3 - End.");
            return false;
        }
        QvString path(&installFolder);
        path.Append(item);
        // Items that this installation does not have are passed over without a message. The item
        // name is appended directly to the install folder, which must therefore end in a
        // separator.
        if (!QvFile::FileExists(&path))
            continue;
        const QvString entryName("InstalledFolder\\%s", item);
        bool archiveFailed = false;
        const bool added =
            QvFile::IsDirectory(&path)
                ? QvZip::QvAddFolderToZip(&zipPath, &path, &entryName, &archiveFailed)
                : QvZip::QvAddFileToZip(&zipPath, &path, &entryName, true, &archiveFailed);
        // An item that cannot be added is worth only a warning; the check below still stops the
        // job if the archive was damaged in the attempt.
        if (!added) {
            QV_LOG_WARNING("(OS_dependent) fail to add to zip file name=%s  FILE=%s",
                           zipPath.GetCStr(), path.GetCStr());
        }
        if (!ZipStillWhole(archiveFailed, zipPath, &path))
            return false;
    }
    // The zip's directory must read back, with every entry it lists, before
    // anyone is told it holds the logs.
    if (!ZipReadsBack(zipPath)) {
        SetFailed(kZipNotWritten);
        QV_LOG_ERROR("the zip does not read back, file name=%s", zipPath.GetCStr());
        return false;
    }
    return true;
}

// Runs on a thread of its own and changes only the table element at index, which counts from 0
// while partNo counts from 1. Its outcome goes back through the part's state: 2 for uploaded, -1
// for a failure that the part loop may retry.
void UploadMultipartThreadFunc(int index) {
    QvLogPrintf("Upload Thread:%d - Start.", index);
    if (g_UploadMultiPartIinfo == nullptr) {
        QV_LOG_ERROR("Upload Thread:%d - NULL g_UploadMultiPartIinfo", index);
        return;
    }
    if (QvUiUtil::IsCanceledSendLogsStatus()) {
        QV_LOG_WARNING("UserCanceled Thread:%d - End.", index);
        // The state stays at 1 here. The part loop checks for cancelling itself and ends the job,
        // so the part needs no outcome.
        return;
    }
    QvUploadMultiPartIinfo& part = g_UploadMultiPartIinfo[index];
    part.state.exchange(1);
    int32_t got = 0;
    QvString readError;
    // Each thread reads just its own stretch of the zip, so at most 4 parts are held in memory at
    // once.
    char* bytes =
        QvFile::ReadNumBytesAtOffsetIntoBuf(g_zipPath.GetCStr(), part.size, part.offset, &got,
                                            &readError);
    if (bytes == nullptr) {
        QV_LOG_ERROR("Upload Thread:%d - error to read : %s - file : %s", index,
                     readError.GetCStr(), g_zipPath.GetCStr());
        part.state.exchange(-1);
    } else if (got < part.size) {
        QV_LOG_ERROR("Upload Thread:%d - error read for size : %d - part size : %d", index, got,
                     part.size);
        part.state.exchange(-1);
    } else {
        // A part of 10,000,000 bytes gives 125,000 ms and is raised to 300,000; one of 48,000,000
        // gives 600,000 and keeps it.
        int64_t timeout = part.size / kPartBytesPerMillisecond;
        timeout = timeout < kLeastPartTimeoutMillis   ? kLeastPartTimeoutMillis
                  : timeout > kMostPartTimeoutMillis ? kMostPartTimeoutMillis
                                                      : timeout;
        QV_LOG_NOTE("Upload Thread:%d - set timeout: %d - part size : %d", index,
                    static_cast<int>(timeout), part.size);
        QvString etag;
        QvString response;
        if (QvHttp::upload_presigned_url(part.url.GetCStr(),
                                         reinterpret_cast<const unsigned char*>(bytes), part.size,
                                         static_cast<int>(timeout), &etag, &response)) {
            // A presigned URL carries its own permission to upload, so it is logged only in the
            // form that QvHttpUrlForLog returns.
            QvLogPrintf("Upload Thread:%d - ETag : %s - part size : %d - url : %s", index,
                        etag.GetCStr(), part.size, QvHttpUrlForLog(part.url.GetCStr()).GetCStr());
            part.etag.Set(&etag);
            part.bytesUploaded.exchange(part.size);
            // Uploaded is set last: once the part loop sees 2, the ETag must already be in place
            // for the finish request.
            part.state.exchange(2);
        } else {
            QV_LOG_ERROR(
                "Upload Thread:%d - upload FAILED size : %d - part size : %d - url : %s - "
                "response : %s",
                index, got, part.size, QvHttpUrlForLog(part.url.GetCStr()).GetCStr(),
                response.GetCStr());
            part.state.exchange(-1);
        }
    }
    // The buffer is released on all paths that tried to read; after a failed read it is null, and
    // free does nothing with that.
    std::free(bytes);
    QvLogPrintf("Upload Thread:%d - End.", index);
}

// Works in three steps: a start request that returns the presigned URLs, the parallel parts, and a
// finish request with their ETags. Failures set the status to failed with a detail code before
// returning false; cancelling returns false without one. MakeZipOfLogsToUpload has to have
// produced the zip before.
bool UploadZipOfLogs(const QvString* zipFileToUpload) {
    if (zipFileToUpload == nullptr) {
        SetFailed(2001);
        QV_LOG_ERROR("called with NULL ptr for zipFileToUpload");
        return false;
    }
    const char* zipPath = zipFileToUpload->GetCStr();
    if (!QvFile::FileExists(zipFileToUpload)) {
        SetFailed(2002);
        QV_LOG_ERROR("Not found the zipFileToUpload=%s", zipPath);
        return false;
    }
    QvString hostGuid;
    QvUiUtil::GetHguidWithFallback(&hostGuid);
    if (hostGuid.Equals(kNoHostGuid)) {
        SetFailed(2012);
        QV_LOG_ERROR("No Hguid found");
        return false;
    }
    const int64_t zipSize = QvFile::GetFileSizeInBytes(zipFileToUpload);
    if (zipSize <= 0) {
        SetFailed(2003);
        QV_LOG_ERROR("Invalid size of the zipFileToUpload size=%lld",
                     static_cast<long long>(zipSize));
        return false;
    }

    // Taken before the zip is loaded, so that the closing log lines can show what the upload added
    // to the process's memory.
    const int64_t startMegabytes = QvSystem::GetProcessPagefileMegabytes();
    int64_t numBytesReturned = 0;
    // The whole zip is loaded only to compute its SHA-1 and is freed before the first request; the
    // part threads read the file again piece by piece.
    char* zip = QvFile::ReadLargeFileIntoBuf(zipPath, &numBytesReturned);
    if (zip == nullptr) {
        SetFailed(2004);
        QV_LOG_ERROR("Unable to load zipFileToUpload size=%lld", static_cast<long long>(zipSize));
        return false;
    }
    // A difference means that the file changed or was read only in part, and its hash would not
    // match the size announced to the server.
    if (numBytesReturned != zipSize) {
        std::free(zip);
        SetFailed(2005);
        QV_LOG_ERROR("Invalid size of zipFileToUpload numBytesReturned=%lld numBytesInLogZipToSend=%lld",
                     static_cast<long long>(numBytesReturned), static_cast<long long>(zipSize));
        return false;
    }
    QvString zipSha1;
    QvUtil::Sha1HexOfLargeBuffer(zip, &zipSha1, zipSize);
    std::free(zip);

    QvString apiServer;
    GetDataCenterUrlWithTrailingSlash(&apiServer, kQvUrlKindCloudApi);
    const QvString startUrl("%s%s", apiServer.GetCStr(), kQvDcStartLogUploadPath);
    const QvString finishUrl("%s%s", apiServer.GetCStr(), kQvDcFinishLogUploadPath);
    QvString clusterNum;
    QvUiUtil::GetClusterNum(&clusterNum);
    bool threeDigits = clusterNum.GetLength() == 3;
    // The length is tested first, so the loop never asks for a character beyond the end. "004"
    // passes, while "4" and "0a4" are refused with 2006.
    for (int i = 0; threeDigits && i < 3; ++i)
        threeDigits = clusterNum.GetCharAt(i) >= '0' && clusterNum.GetCharAt(i) <= '9';
    if (!threeDigits) {
        SetFailed(2006);
        QV_LOG_ERROR("Invalid threeDigitClusterNum - %s", clusterNum.GetCStr());
        return false;
    }
    QvString authToken;
    if (!QvUiUtil::GetMostRecentQvAuthToken(&authToken)) {
        SetFailed(2007);
        QV_LOG_ERROR("QvUiUtil GetMostRecentQvAuthToken A - could not return qv_auth_token at all");
        return false;
    }
    if (authToken.IsEmpty()) {
        SetFailed(2008);
        QV_LOG_ERROR("too short qvAuthToken - %s", authToken.GetCStr());
        return false;
    }
    const QvString fileName("unchecked/%s",
                            QvFile::GetSimpleFileNamePtrInsideAbsFilePath(zipFileToUpload));

    const int64_t startMillis = GetCurrentGmtMillis();
    QvUiUtil::SetSendLogsStatus(kSendLogsUploading, 0, static_cast<uint64_t>(zipSize), 0);
    if (QvUiUtil::IsCanceledSendLogsStatus()) {
        QV_LOG_WARNING("UserCanceled before start - End.");
        return false;
    }
    // The tail of the closing log lines: how long it took and the memory
    // before and now.
    auto closingFields = [&](const char* url, const QvString& reply) {
        return QvString(
            ", which took numMillis=%lld, numMBytesStartMemSize=%lld, numMBytesEndMemSize=%lld, "
            "url=%s, jsonContentsRet=%s",
            static_cast<long long>(GetCurrentGmtMillis() - startMillis),
            static_cast<long long>(startMegabytes),
            static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()), url, reply.GetCStr());
    };
    const uint32_t pid = QvGetCurrentProcessId();

    QvString reply;
    if (!QvHttp::start_r5_client_log_upload(startUrl.GetCStr(), authToken.GetCStr(),
                                            hostGuid.GetCStr(), clusterNum.GetCStr(),
                                            kQvClientVersion, fileName.GetCStr(), zipSize,
                                            kRequestTimeoutMillis, &reply)) {
        QvString status;
        // The reply of a failed start may still be JSON with a status. Without one the code is
        // 2009; 429, which in HTTP means too many requests, gives 2010, and another status gives
        // 2011.
        if (!QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "status", &status))
            SetFailed(2009);
        else
            SetFailed(status.EqualsNoCase("429") ? 2010 : 2011);
        QV_LOG_ERROR("failed start upload processid=%u for file:%s%s", pid, zipPath,
                     closingFields(startUrl.GetCStr(), reply).GetCStr());
        return false;
    }

    json::value parsed;
    try {
        json::parser(reply.GetCStr()).parse(parsed);
    } catch (const json::parser_error& e) {
        SetFailed(3010);
        QV_LOG_ERROR("JSON parse exception : %s - jsonContentsRet : %s", e.what(),
                     reply.GetCStr());
        return false;
    }
    // ReadParts can fail after it has allocated the table, so the clean-up follows even when it
    // reports an error. No thread has been started at that point.
    const int partsFailure = ReadParts(parsed, reply, zipSize);
    if (partsFailure != 0) {
        SetFailed(partsFailure);
        DeleteParts();
        return false;
    }
    if (QvUiUtil::IsCanceledSendLogsStatus()) {
        QV_LOG_WARNING("UserCanceled after Step1 - jsonContentsRet : %s", reply.GetCStr());
        DeleteParts();
        return false;
    }
    g_zipPath.Set(zipFileToUpload);

    const int loop = RunPartLoop();
    // A positive result is a detail code to report; -1 means that the user cancelled, and no
    // failure is set then. The loop has already joined the threads, so the table can go.
    if (loop != 0) {
        if (loop > 0)
            SetFailed(loop);
        DeleteParts();
        return false;
    }
    if (QvUiUtil::IsCanceledSendLogsStatus()) {
        QV_LOG_WARNING("UserCanceled after Step2 - jsonContentsRet : %s", reply.GetCStr());
        DeleteParts();
        return false;
    }
    // The ETags are collected in part-number order because the table is walked by index, whatever
    // order the parts finished in.
    QvStringVector etags;
    for (int i = 0; i < g_partCount; ++i) {
        // A part can count as uploaded and still have brought no ETag. The finish request needs
        // one for each part, so the upload ends here with 4003.
        if (g_UploadMultiPartIinfo[i].etag.IsEmpty()) {
            SetFailed(4003);
            QV_LOG_ERROR("invalid ETag found on part=%d finish upload processid=%u for file:%s%s",
                         i + 1, pid, zipPath, closingFields(finishUrl.GetCStr(), reply).GetCStr());
            DeleteParts();
            return false;
        }
        etags.AddCopy(g_UploadMultiPartIinfo[i].etag.GetCStr());
    }
    const json::value uploadId = parsed.get("uploadId");
    // The count is copied first because DeleteParts sets it to 0; the ETags were copied above for
    // the same reason.
    const int partCount = g_partCount;
    DeleteParts();
    QvString finishReply;
    if (!QvHttp::finish_r5_client_log_upload(
            finishUrl.GetCStr(), authToken.GetCStr(), hostGuid.GetCStr(), clusterNum.GetCStr(),
            kQvClientVersion, fileName.GetCStr(), zipSize, zipSha1.GetCStr(),
            uploadId.is_string() ? uploadId.as_string().c_str() : "", partCount, &etags,
            kRequestTimeoutMillis, &finishReply)) {
        SetFailed(5001);
        QV_LOG_ERROR("failed finish upload processid=%u for file:%s%s", pid, zipPath,
                     closingFields(finishUrl.GetCStr(), finishReply).GetCStr());
        return false;
    }
    // The finished status is set only after the server accepted the finish request; uploaded parts
    // alone do not count as success.
    QvUiUtil::SetSendLogsStatus(kSendLogsFinished, 0, 0, 0);
    QvLogPrintf("Leaving UploadZipOfLogs (processid=%u) - fname=%s%s", pid, zipPath,
                closingFields(finishUrl.GetCStr(), finishReply).GetCStr());
    return true;
}
