/*
 * Encodes files into the QVFF format, packs several of them into one batch, and posts a finished
 * batch or encoded file to a vault. EncodeQvff is the shared core: it reads the input, composes
 * its done line and hands both to the encoder, and the single encode and the batch command both
 * call it. The upload commands encode nothing; they read a finished file from disk and post it.
 * Malformed arguments end with the usage exit, whereas a result that cannot be written is told
 * only by a "FALSE:" line with exit code 0.
 */
#include "tools/qvencodeqvff.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelines.h"
#include "fileids/qvfguid.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "runtime/qvconsole.h"
#include "runtime/qvuplinkrun.h"
#include "runtime/qvusage.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "upload/qvopenssl.h"
#include "upload/vaultbatchformat.h"

namespace {

// The message goes through "%s" and never serves as the format itself, so a percent sign in a path
// is printed as it stands.
void LogAndPrintOnError(QvConsole& console, const QvString& message) {
    QvLog(&message);
    console.Err("\n%s\n\n", message.GetCStr());
}

// The same framing on standard output. Which stream a refusal uses differs from check to check, so
// a caller that reads only one of them misses some messages.
void LogAndPrintOnOut(QvConsole& console, const QvString& message) {
    QvLog(&message);
    console.Out("\n%s\n\n", message.GetCStr());
}

// One bad input of the encoder: logged, printed on standard error.
QvEncodeQvffResult RefuseInput(QvConsole& console, const char* head, const char* path) {
    // Prints the message but not the usage text. The kUsageExit it returns tells the command to
    // print that once.
    QvString message(head);
    message.Append(path);
    LogAndPrintOnError(console, message);
    return QvEncodeQvffResult::kUsageExit;
}

}  // namespace

// On kEncoded the caller owns *outBuffer and releases it with free(). A kUsageExit means the
// message has been printed already, while kEncoderFailed leaves it to the caller to tell the user.
QvEncodeQvffResult EncodeQvff(QvConsole& console, const char* hguid, const char* publicKeyPath,
                              const char* fileId, const char* cvt, const char* inputPath,
                              unsigned char** outBuffer, int32_t* outLength,
                              QvString* outDoneLine) {
    if (hguid == nullptr || publicKeyPath == nullptr || fileId == nullptr || cvt == nullptr ||
        inputPath == nullptr || outBuffer == nullptr || outLength == nullptr ||
        outDoneLine == nullptr) {
        return RefuseInput(console, "ERROR: EncodeQvff() Invalid arguments", "");
    }
    *outBuffer = nullptr;
    *outLength = 0;
    outDoneLine->Clear();

    QvString publicKeyPem;
    if (!QvFile::ReadFileIntoQvString(publicKeyPath, &publicKeyPem)) {
        return RefuseInput(console, "ERROR: could not read public key file: ", publicKeyPath);
    }
    QvFileInfo info;
    if (!QvFile::GetInfoAboutFileOrDir(inputPath, &info)) {
        return RefuseInput(console, "ERROR: could not get info about file to encode: ",
                           inputPath);
    }
    // Only the length is checked, not the characters. Nothing has been allocated up to here, so
    // the returns above and this one have nothing to free.
    if (strlen(hguid) != qvfguid::kHostGuidLength) {
        QvString message("ERROR: hguid24char arg does not seem to be 24 chars long=");
        message.Append(hguid);
        LogAndPrintOnOut(console, message);
        return QvEncodeQvffResult::kUsageExit;
    }
    int32_t dataLength = 0;
    // A folder has no content to encode (this host would read it as empty).
    char* data = info.isDirectory ? nullptr : QvFile::ReadFileIntoBuf(inputPath, &dataLength);
    // A folder ends here too, with the same message as a file that cannot be read. From this point
    // on, each return has to free data.
    if (data == nullptr) {
        return RefuseInput(console, "ERROR: could not read file to encode: ", inputPath);
    }
    // Only a warning: the encoding goes on with the main content, and the encoder below gets a
    // null pointer and length 0 for the fork.
    if (info.rsrcForkSizeInBytes > 0) {
        QvString message("WARNING: could not read rsrc fork to encode: ");
        message.Append(inputPath);
        LogAndPrintOnOut(console, message);
    }

    QvString hostGuid(hguid);
    QvString now;
    GetGmtDateTimeStr(&now);
    // Placeholders for done-line fields that have no value here: no checksum is computed, and the
    // file is not split into chunks.
    QvString noSha1(qvdone::kDashes40);
    QvString chunkSequence(qvdone::kNoChunkSequence);
    QvString vaultTarget(cvt);
    QvString creationTime;
    // Both times are written as milliseconds in 16 hexadecimal digits; 1000 ms becomes
    // "00000000000003e8".
    creationTime.SetHex64ZeroPadded(info.creationTimeMillis, 16);
    QvString modTime;
    modTime.SetHex64ZeroPadded(info.tModifiedTimeMillis, 16);
    QvString fileName(inputPath);
    // The current time and the file id are each passed twice because the line has two fields for
    // each, and they do not differ for a file encoded once by hand.
    CreateVer5_plusLineForQvDoneFile(
        &hostGuid, &now, &now, qvencode::kHints, fileId, fileId, &noSha1, qvencode::kChunkType,
        &chunkSequence, &vaultTarget, qvdone::kNoPodMember, &creationTime, &modTime,
        qvdone::kNoChunkFileId, info.fileSizeInBytes + info.rsrcForkSizeInBytes, &fileName,
        outDoneLine);
    if (outDoneLine->GetLength() == 0) {  // the composer logged what it refused
        free(data);
        return QvEncodeQvffResult::kEncoderFailed;
    }

    const bool encoded = QvOpenSSL::EncodeFileInRamToQvffFormat(
        reinterpret_cast<const unsigned char*>(data), dataLength, nullptr, 0, nullptr, hguid,
        outDoneLine, &fileName, &publicKeyPem, nullptr, nullptr, nullptr, outBuffer, outLength,
        nullptr, nullptr);
    // The input can go whatever the result was, since the encoded bytes are in a buffer of their
    // own.
    free(data);
    return encoded ? QvEncodeQvffResult::kEncoded : QvEncodeQvffResult::kEncoderFailed;
}

// Takes the public key path, the input path and the result path as arguments 1 to 3. Host GUID,
// file id and vault target are fixed test values, so the files encoded by this command all carry
// the same ones.
int QvEncodeQvffCommand(QvUplinkRun& run) {
    unsigned char* qvff = nullptr;
    int32_t qvffLength = 0;
    QvString doneLine;
    const QvEncodeQvffResult result =
        EncodeQvff(run.console, qvencode::kTestHostGuid, run.ArgumentText(1),
                   qvencode::kTestFileId, qvencode::kTestCvt, run.ArgumentText(2), &qvff,
                   &qvffLength, &doneLine);
    // The buffer is still null after a refusal, so returning before the free below loses nothing.
    if (result == QvEncodeQvffResult::kUsageExit) {
        return QvUsageExit(run.console);
    }
    const char* resultPath = run.ArgumentText(3);
    // The && keeps a failed encoding from writing a file at all. The free below then covers the
    // written, the unwritten and the null buffer alike.
    bool written = result == QvEncodeQvffResult::kEncoded &&
                   QvFile::WriteFileToDisk(resultPath, qvff, qvffLength);
    free(qvff);
    if (written) {
        // The encoded file is of no use without its done line: both are the
        // command's output, and the answer says whether both were written.
        QvString doneLinePath(resultPath);
        doneLinePath.Append(qvencode::kDoneLineSuffix);
        if (!QvFile::WriteQvStringToFile(doneLinePath.GetCStr(), &doneLine)) {
            QvLogPrintf("ERROR: -encodeqvff could not write the done line to: %s",
                        doneLinePath.GetCStr());
            written = false;
        }
    }
    // A failed encoding and a failed write give the same FALSE text, and the exit code is 0 in
    // both cases. The log is the place to tell them apart.
    run.console.Out(written ? "TRUE:no_reason\n" : "FALSE:could_not_write_file\n");
    return 0;
}

namespace {

// The encoded files of one batch, freed with it.
struct QvBatchParts {
    // The three vectors run in parallel: index i is the same file in each, so an entry must be
    // added to all of them together.
    std::vector<unsigned char*> qvffs;
    std::vector<int32_t> lengths;
    std::vector<QvString> doneLines;
    int64_t totalBytes = 0;

    // Frees the buffers on each way out of the batch command, including refusals halfway through
    // the list. Keep it one local object, as a copy would free the same buffers again.
    ~QvBatchParts() {
        for (unsigned char* qvff : qvffs) {
            free(qvff);
        }
    }
};

// One refused "-makebatch": message on standard output, then the usage text.
int MakeBatchUsageExit(QvUplinkRun& run, const QvString& message) {
    LogAndPrintOnOut(run.console, message);
    return QvUsageExit(run.console);
}

// The host GUID and vault target id of a batch or an upload; false with the
// message that refuses the first that is malformed.
bool HguidAndCvtLookRight(const char* hguid, const char* cvt, QvString* message) {
    // The host GUID is checked first, so when both are malformed only its message appears. Both
    // pointers must be non-null, since strlen reads the GUID at once.
    if (strlen(hguid) != qvfguid::kHostGuidLength) {
        message->Format("ERROR: hguid24char arg does not seem to be 24 chars long=%s", hguid);
        return false;
    }
    if (!IsWellFormedCvt(cvt)) {
        message->Format("ERROR: CVT arg does not seem to be 19 chars long OR invalid format =%s",
                        cvt);
        return false;
    }
    return true;
}

// The paths of a list file, one a line, and the text after the last line
// feed, which a list typed by hand often ends with.
class QvListedPaths {
public:
    bool Open(const char* path, QvString* errorText) {
        reader_.QvSetRamCacheSize(qvencode::kListReaderCacheSize, nullptr);
        return reader_.QvOpenFileReadOnly(path, errorText);
    }

    // The next path; the last one of the list also without its line feed.
    bool Next(QvString* line, QvString* errorText) {
        // The reader answers false at the end of the list and also on an error, and then the
        // unfinished rest is tried. A list "a\nb" gives "a" from the first call and "b" from the
        // second, although no line feed follows it. Callers need StoppedEarly to learn which kind
        // of end it was.
        return reader_.QvReadOneLine(line, errorText) || reader_.QvTakeUnfinishedLastLine(line);
    }
    // After Next answered false: the list could not be read to its end.
    bool StoppedEarly() const { return reader_.QvStoppedEarly(); }

private:
    QvFastFileReader reader_;
};

}  // namespace

// Arguments 1 to 5 are the public key path, the list path, the host GUID, the vault target id and
// the result path. The files are all encoded in memory before anything is written, so a refusal
// while reading the list leaves no partial batch on disk.
int QvMakeBatchCommand(QvUplinkRun& run) {
    const char* publicKeyPath = run.ArgumentText(1);
    const char* listPath = run.ArgumentText(2);
    const char* hguid = run.ArgumentText(3);
    const char* cvt = run.ArgumentText(4);
    const char* resultPath = run.ArgumentText(5);

    QvString message;
    QvString publicKeyPem;
    // Read here only to refuse a bad key path before any work starts. EncodeQvff gets the path,
    // not this text, and reads the key again for each file.
    if (!QvFile::ReadFileIntoQvString(publicKeyPath, &publicKeyPem)) {
        message.Format("ERROR: could not read public key file: %s", publicKeyPath);
        return MakeBatchUsageExit(run, message);
    }
    if (!HguidAndCvtLookRight(hguid, cvt, &message)) {
        return MakeBatchUsageExit(run, message);
    }
    QvString errorText;
    QvListedPaths list;
    if (!list.Open(listPath, &errorText)) {
        message.Format("ERROR: could not QvOpenFileReadOnly S, err=%s, filename=%s",
                       errorText.GetCStr(), listPath);
        return MakeBatchUsageExit(run, message);
    }
    char now[kDateTimeCharsSize];
    GetGmtDateTimeChars(now);
    QvString batchFguid;
    // One id for the whole batch, made from the host, the start time and the vault target before
    // any file is encoded.
    Qvuplink_Compose83charFguid(hguid, now, cvt, &batchFguid);

    QvBatchParts parts;
    QvString path;
    while (list.Next(&path, &errorText)) {
        const int32_t count = static_cast<int32_t>(parts.qvffs.size());
        // count is the number of files already accepted, so a list of exactly kMaximumCount files
        // passes and the next path is refused.
        if (count >= qvbatch::kMaximumCount) {
            message.Format("ERROR: exceed max file count 999%s, filename=%s", errorText.GetCStr(),
                           path.GetCStr());
            return MakeBatchUsageExit(run, message);
        }
        QvString fileId;
        // Numbers the files in list order: the first gets the base plus 1, the second the base
        // plus 2. This keeps the ids distinct within a batch, but another batch starts over with
        // the same ones.
        fileId.SetHex64ZeroPadded(qvencode::kTestFileIdBase + count + 1, 16);
        unsigned char* qvff = nullptr;
        int32_t qvffLength = 0;
        QvString doneLine;
        const QvEncodeQvffResult result =
            EncodeQvff(run.console, hguid, publicKeyPath, fileId.GetCStr(), cvt, path.GetCStr(),
                       &qvff, &qvffLength, &doneLine);
        // EncodeQvff has printed its own message here, so only the usage text is added. The other
        // failure below still needs one.
        if (result == QvEncodeQvffResult::kUsageExit) {
            return QvUsageExit(run.console);
        }
        if (result != QvEncodeQvffResult::kEncoded) {
            message.Format("ERROR: EncodeQvff() error %s, filename=%s", errorText.GetCStr(),
                           path.GetCStr());
            return MakeBatchUsageExit(run, message);
        }
        // From here on parts owns the buffer, and this function must not free it itself.
        parts.qvffs.push_back(qvff);
        parts.lengths.push_back(qvffLength);
        parts.doneLines.push_back(std::move(doneLine));
        parts.totalBytes += qvffLength;
        // The limit counts encoded bytes, not the sizes of the source files, and reaching it
        // exactly is already refused. Checking after each file ends the work as soon as the batch
        // is too large.
        if (parts.totalBytes >= qvbatch::kMaximumQvffBytes) {
            message.Format("ERROR: exceed max file size 15MB%s, totNumBytesInQvmfRet=%lld",
                           errorText.GetCStr(), static_cast<long long>(parts.totalBytes));
            return MakeBatchUsageExit(run, message);
        }
    }
    // The loop ends the same way for a finished list and for a read error. Without this check an
    // error would produce a batch of only the first files and still answer TRUE.
    if (list.StoppedEarly()) {
        message.Format("ERROR: could not read the list of files to its end, %s",
                       errorText.GetCStr());
        return MakeBatchUsageExit(run, message);
    }

    // The pointers are taken only after the loop because a growing vector may move its strings.
    // parts.doneLines must not change until the composer has returned.
    std::vector<QvString*> doneLinePointers;
    for (QvString& line : parts.doneLines) {
        doneLinePointers.push_back(&line);
    }
    int32_t batchLength = 0;
    unsigned char* batch = QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_FromMultipleQvffFiles(
        hguid, batchFguid.GetCStr(), parts.qvffs.data(), parts.lengths.data(),
        doneLinePointers.data(), static_cast<int32_t>(parts.qvffs.size()), &batchLength);
    if (batch == nullptr) {
        run.console.Out("FALSE:could_not_write_file qvdone\n");
        return 0;
    }
    const bool written = QvFile::WriteFileToDisk(resultPath, batch, batchLength);
    free(batch);
    if (!written) {
        run.console.Out("FALSE:could_not_write_file Batch file\n");
        return 0;
    }
    QvString doneLinePath(resultPath);
    doneLinePath.Append(qvencode::kDoneLineSuffix);
    bool allAppended = true;
    // The done lines are appended in the order of the files, so lines already in a file of that
    // name stay in front of them. A failed append does not stop the loop: each one prints its own
    // FALSE line, and TRUE appears only when none failed.
    for (const QvString& line : parts.doneLines) {
        if (!QvFile::AppendQvStringToFile(doneLinePath.GetCStr(), &line)) {
            run.console.Out("FALSE:could_not_write_file qvdone\n");
            allAppended = false;
        }
    }
    if (allAppended) {
        run.console.Out("TRUE:no_reason\n");
    }
    return 0;
}

namespace {

// 60 seconds, given to both kinds of post.
constexpr int kVaultPostTimeoutMillis = 60000;
constexpr int kNoThrottle = 100;

// A refused upload: logged, on standard error, then the usage text.
int UploadUsageExit(QvUplinkRun& run, const QvString& message) {
    // Uses standard error, unlike MakeBatchUsageExit, which puts its message on standard output.
    LogAndPrintOnError(run.console, message);
    return QvUsageExit(run.console);
}

// The end of an upload: the success on standard output, or the failure with
// the post's answer and reason and the usage exit.
int AnswerUpload(QvUplinkRun& run, bool posted, const char* failureHead, const char* path,
                 const QvString& response, const QvString& reason) {
    QvString message;
    // The vault's answer is printed either way, the reason only on failure. A failed post ends
    // with the usage exit, so here the exit code does tell success from failure, unlike in the
    // encode and batch commands.
    if (!posted) {
        message.Format("%s%s\npost result: %s\nerror result: %s", failureHead, path,
                       response.GetCStr(), reason.GetCStr());
        return UploadUsageExit(run, message);
    }
    message.Format("TRUE:no_reason\npost result: %s", response.GetCStr());
    LogAndPrintOnOut(run.console, message);
    return 0;
}

}  // namespace

// Arguments 1 to 3 are the URL, the authorization and the batch path. The bytes are sent as read,
// without a check here that they form a batch.
int QvUploadBatchCommand(QvUplinkRun& run) {
    const char* url = run.ArgumentText(1);
    const char* authorization = run.ArgumentText(2);
    const char* batchPath = run.ArgumentText(3);
    int32_t length = 0;
    char* batch = QvFile::ReadFileIntoBuf(batchPath, &length);
    if (batch == nullptr) {
        QvString message("ERROR: could not read batch file to upload: ");
        message.Append(batchPath);
        return UploadUsageExit(run, message);
    }
    QvString response;
    QvString reason;
    const bool posted = QvHttp::HttpPostBatchFilesToVault(
        url, authorization, reinterpret_cast<const unsigned char*>(batch), length, &response,
        kVaultPostTimeoutMillis, &reason, kNoThrottle, nullptr);
    // Can be freed before the answer is composed, because the response and the reason are strings
    // of their own.
    free(batch);
    return AnswerUpload(run, posted, "ERROR: failed to upload batch file: ", batchPath, response,
                        reason);
}

int QvUploadQvffCommand(QvUplinkRun& run) {
    const char* url = run.ArgumentText(1);
    const char* authorization = run.ArgumentText(2);
    const char* hguid = run.ArgumentText(3);
    const char* cvt = run.ArgumentText(4);
    const char* qvffPath = run.ArgumentText(5);
    QvString message;
    // Goes through MakeBatchUsageExit, so a malformed id is reported on standard output, while the
    // unreadable file below is reported on standard error.
    if (!HguidAndCvtLookRight(hguid, cvt, &message)) {
        return MakeBatchUsageExit(run, message);
    }
    int32_t length = 0;
    char* qvff = QvFile::ReadFileIntoBuf(qvffPath, &length);
    if (qvff == nullptr) {
        message.Format("ERROR: could not read qvff file to upload: %s", qvffPath);
        return UploadUsageExit(run, message);
    }
    char now[kDateTimeCharsSize];
    GetGmtDateTimeChars(now);
    QvString fguid;
    // The upload id comes from the host, the current time and the vault target, not from the path
    // or content of the file. It is therefore made anew for each run instead of being taken from
    // the encoded file.
    Qvuplink_Compose83charFguid(hguid, now, cvt, &fguid);
    // A fixed name, since no worker is behind a manual upload but the post takes one.
    const QvString workerName("upload_qvff_test");
    QvString response;
    QvString reason;
    const bool posted = QvHttp::HttpPostQvffFileToVault(
        url, authorization, &workerName, fguid.GetCStr(),
        reinterpret_cast<const unsigned char*>(qvff), length, &response, kVaultPostTimeoutMillis,
        &reason, kNoThrottle, nullptr, true, nullptr);
    free(qvff);
    return AnswerUpload(run, posted, "ERROR: failed to upload qvff file: ", qvffPath, response,
                        reason);
}
