/*
 * Carries out one upload in a worker process and reports it through a result file. The command
 * derives a result path from the instruction's name, so that even an unreadable instruction can be
 * answered, then the push parses the instruction into a WorkerRun that the helpers share. The
 * payload is encrypted here or taken from the engine, posted to the primary target and, if not
 * stored there, to the fallback. The result file is what tells the engine that the worker is done,
 * so after an attempt the payload is released before that file is written.
 */
#include "workers/qvuploadworker.h"

#include <cstdlib>
#include <cstring>

#include "donelines/qvdonelineparse.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "qvhandovermove.h"
#include "qvplatformprocess.h"
#include "runtime/qvuplinkrun.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "upload/qvopenssl.h"
#include "upload/qvsecret.h"
#include "workers/qvworkerfilesformat.h"

namespace {

using namespace qvworker;

// Twelve reads with a pause between them, so an instruction that stays unreadable costs 11 x 200 =
// 2,200 ms before the worker gives up.
constexpr int kInstructionReadAttempts = 12;
constexpr int64_t kInstructionReadPauseMillis = 200;
// Both result loops pause after every failed try, the last one included: up to 22 x 100 = 2,200 ms
// for writing the temporary file and 42 x 100 = 4,200 ms for moving it.
constexpr int kResultWriteAttempts = 22;
constexpr int kResultMoveAttempts = 42;
constexpr int64_t kResultPauseMillis = 100;
constexpr int kShortestUsefulDoneLine = 217;
// The target id is the last part of an fguid: 64 + 19 = 83, the full length. The fallback id is
// put in the same place, so its length has to be the same.
constexpr int kFguidCvtOffset = 64;
constexpr int kCvtLength = 19;
constexpr char kMasked[] = "xXxXxXx";

// The attributes whose values never reach a log.
bool IsSecretAttribute(int attribute) {
    return attribute == kAuthToken || attribute == kHexAesKey || attribute == kHexAesIv;
}

// The instruction text with its secrets masked, for the failure lines.
void MaskSecrets(const QvString* instruction, QvString* masked) {
    masked->Set(instruction);
    for (int attribute = 0; attribute < kInstructionAttributeCount; ++attribute) {
        if (!IsSecretAttribute(attribute)) {
            continue;
        }
        // The leading space and the opening quote tie the match to a whole attribute name rather
        // than the tail of a longer one.
        QvString pattern(" ");
        pattern.Append(kInstructionAttributes[attribute].name);
        pattern.Append("=\"");
        const int32_t start = masked->Find(0, &pattern);
        if (start < 0) {
            continue;
        }
        const int32_t valueStart = start + pattern.GetLength();
        const int32_t end = masked->FindChar(valueStart, '"');
        if (end < 0) {
            continue;
        }
        // The length stays visible for diagnosis: a token of 12 characters becomes
        // xXxXxXx(length=12). The replacement stops before the closing quote, so the dump keeps
        // its attribute form.
        QvString stand;
        stand.Format("%s(length=%d)", kMasked, end - valueStart);
        masked->ReplaceRange(valueStart, end - valueStart, stand.GetCStr());
    }
}

// One worker run: its log head, its two result paths and its instruction.
struct WorkerRun {
    const QvString* identity = nullptr;
    QvString pidText;
    QvString head;  // identity "_processid=" pid [", which_threadStr=" TTT]
    const QvString* instructionPath = nullptr;
    // Where a failure is reported as long as the instruction's own result path is unknown. Empty
    // when the instruction's name gave no path.
    const QvString* earlyResultPath = nullptr;
    QvString instruction;
    QvString values[kInstructionAttributeCount];
    // The caller's text for the console. It is cleared at the start of a push and filled by Fail,
    // so it stays empty once an upload was attempted.
    QvString* outText = nullptr;

    const QvString& Value(InstructionAttribute attribute) const { return values[attribute]; }

    // The format is argument 2 for the attribute because the object itself counts as argument 1.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        // Works on a copy of head, which the push extends once the thread number is known; lines
        // logged later then carry it without further work at the calls.
        QvString line(&head);
        line.AppendFormatV(format, args);
        va_end(args);
        QvLog(&line);
    }

    // The callers go on whatever this returns: by then the outcome is settled, and a result that
    // could not be written shows up in the log alone, under the caller's failure code.
    bool WriteResult(const QvString* path, int status, int k, const QvString* message,
                     const char* failureCode) {
        if (WriteOutThreadResultFile(path, identity, pidText.GetCStr(), status, k, message)) {
            return true;
        }
        Log(" - ERROR_VERY_BAD_AZ%s could not write out thread_results file: %s", failureCode,
            path->GetCStr());
        return false;
    }

    // A failure before any upload attempt: the log line (with the masked
    // instruction when there is one), and the result of status 0.
    bool Fail(bool early, const char* failureCode, const QvString& logLine,
              const QvString& message) {
        QvString line(&logLine);
        line.Append(", filename=");
        line.Append(instructionPath);
        // Empty when the instruction could not be read; there is then nothing to dump.
        if (!instruction.IsEmpty()) {
            QvString masked;
            MaskSecrets(&instruction, &masked);
            line.Append(", contents_dump: ");
            line.Append(&masked);
        }
        // The text goes through "%s" because it holds paths and instruction contents, where a
        // percent sign would otherwise be taken for a format.
        Log("%s", line.GetCStr());
        // The console gets the short line without the file name and the instruction dump.
        outText->Set(&logLine);
        const QvString* path = early ? earlyResultPath : &Value(kOutputResultInFile);
        // With no path to write to, the log line above is the sole trace of the failure.
        if (path->IsEmpty()) {
            return false;
        }
        WriteResult(path, kStatusBeforeAnyAttempt, kFirstFailureNone, &message, failureCode);
        return false;
    }
};

bool ReadInstruction(WorkerRun* run) {
    for (int attempt = 1; attempt <= kInstructionReadAttempts; ++attempt) {
        if (QvFile::ReadFileIntoQvString(run->instructionPath->GetCStr(), &run->instruction)) {
            return true;
        }
        // No warning and no pause after the last try, as no further read follows.
        if (attempt < kInstructionReadAttempts) {
            run->Log(" - WARNING could not read instructionFile going to try again iter=%d, "
                     "fileName=%s",
                     attempt, run->instructionPath->GetCStr());
            QvSleep(kInstructionReadPauseMillis);
        }
    }
    // Drops whatever a failed read may have left, so that Fail does not dump it as the
    // instruction.
    run->instruction.Clear();
    return false;
}

// The instruction read and its 26 attributes.
bool UnderstandInstruction(WorkerRun* run) {
    const char* path = run->instructionPath->GetCStr();
    if (!ReadInstruction(run)) {
        return run->Fail(true, "A",
                         QvString(" - ERROR utterly failed to read instructionFile: %s", path),
                         QvString("error_instruction_file_could_not_read: %s", path));
    }
    // Checked before parsing, so a cut-off file is reported by its size rather than as a missing
    // element.
    if (run->instruction.GetLength() < kShortestInstruction) {
        return run->Fail(true, "B",
                         QvString(" - ERROR instructionFile of %d bytes is too small: %s",
                                  run->instruction.GetLength(), path),
                         QvString("error_instruction_file_too_small: %s", path));
    }
    QvStringVector elements;
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&run->instruction, kInstructionElement, &elements);
    if (elements.GetCount() == 0) {
        return run->Fail(
            true, "C",
            QvString(" - ERROR instructionFile contained zero <qvlink_thread_instruction, len=%d",
                     run->instruction.GetLength()),
            QvString("error_instruction_file_contained_zero_qvlink_thread_instruction: %s", path));
    }
    // Two elements would leave open which upload is meant, so anything but exactly one is refused.
    if (elements.GetCount() != 1) {
        return run->Fail(
            true, "D",
            QvString(" - ERROR instructionFile contained wrong_num <qvlink_thread_instruction, "
                     "numFound=%d",
                     elements.GetCount()),
            QvString("error_instruction_file_contained_wrong_num_thread_instruction: %s", path));
    }
    const char* element = elements.GetAt(0)->GetCStr();
    // Every attribute of the table must be present and have a value, even one that does not apply
    // to this upload; the instruction says "none" or "0" there. Later code can therefore read any
    // value without checking that it exists. The first attribute that fails ends the loop and is
    // named in the result.
    for (int attribute = 0; attribute < kInstructionAttributeCount; ++attribute) {
        const char* name = kInstructionAttributes[attribute].name;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, name, &run->values[attribute])) {
            return run->Fail(
                true, "E",
                QvString(" - ERROR instructionFile bad_param_missing in "
                         "<qvlink_thread_instruction, missedAttr=%s",
                         name),
                QvString("error_instruction_file_bad_param_missing_in_thread_instruction: %s",
                         name));
        }
        if (run->values[attribute].IsEmpty()) {
            return run->Fail(
                true, "F",
                QvString(" - ERROR instructionFile bad_param_too_short in "
                         "<qvlink_thread_instruction, badAttr=%s",
                         name),
                QvString("error_instruction_file_bad_param_too_short_in_thread_instruction: %s",
                         name));
        }
    }
    return true;
}

// Decodes a hex attribute that must give exactly count bytes into out.
bool DecodeKeyPart(WorkerRun* run, InstructionAttribute attribute, unsigned char* out, int count) {
    const char* name = kInstructionAttributes[attribute].name;
    unsigned char* bytes = nullptr;
    int decoded = 0;
    if (!QvUtil::HexDecode(run->Value(attribute).GetCStr(), &bytes, &decoded)) {
        run->Log(" - ERROR ENCRYPTED_IN_THREAD QvUtil::HexDecode() failed for %sStr", name);
        return false;
    }
    const bool fits = decoded == count;
    if (fits) {
        memcpy(out, bytes, static_cast<size_t>(count));
    } else {
        run->Log(" - ERROR ENCRYPTED_IN_THREAD QvUtil::HexDecode() worked for %sStr but "
                 "numCharsDecoded wrong, numCharsDecoded=%d",
                 name, decoded);
    }
    // The decoded bytes may be key material, so they are wiped before the block goes back to the
    // heap, also when the length was wrong.
    QvWipeSecret(bytes, static_cast<size_t>(decoded));
    free(bytes);
    return fits;
}

// The bytes a worker sends: a block of its own, or the engine's section,
// read where it lies (the engine writes nothing to a section after the
// launch and removes it only at the harvest, after this process ended).
class WorkerPayload {
public:
    WorkerPayload() = default;
    // Not copyable: two objects with the same block or section would both release it.
    WorkerPayload(const WorkerPayload&) = delete;
    WorkerPayload& operator=(const WorkerPayload&) = delete;
    ~WorkerPayload() { Release(); }

    // Takes over a malloc'ed block, which Release later frees. A null block leaves the payload
    // empty with length 0, whatever length was passed.
    void Own(unsigned char* bytes, int32_t length) {
        Release();
        owned_ = bytes;
        bytes_ = bytes;
        length_ = bytes != nullptr ? length : 0;
    }
    // Maps count bytes of the engine's section name; false when it cannot.
    bool View(const QvString* name, int32_t count) {
        // Whatever was held before goes first, so a failed mapping leaves the payload empty
        // instead of showing the old bytes.
        Release();
        section_ = QvSystem::ShmOpen(name, count);
        if (section_ == nullptr) {
            return false;
        }
        bytes_ = static_cast<unsigned char*>(section_->view);
        length_ = count;
        return true;
    }
    // The bytes made this process's own, for an edit the engine's section
    // must not take; false when no block could be had.
    bool MakeOwn() {
        // Without a section the bytes are either already this process's own, and nothing needs
        // copying, or there are none, which counts as a failure.
        if (section_ == nullptr) {
            return bytes_ != nullptr;
        }
        auto* copy = static_cast<unsigned char*>(malloc(static_cast<size_t>(length_)));
        if (copy == nullptr) {
            return false;
        }
        // Copy first, then Own: Own releases the section, and bytes_ points into it until then.
        // Pointers taken from Bytes() before this call are no longer valid afterwards.
        memcpy(copy, bytes_, static_cast<size_t>(length_));
        Own(copy, length_);
        return true;
    }
    void Release() {
        free(owned_);
        owned_ = nullptr;
        QvSystem::ShmClose(section_);
        section_ = nullptr;
        bytes_ = nullptr;
        length_ = 0;
    }
    unsigned char* Bytes() const { return bytes_; }
    int32_t Length() const { return length_; }

private:
    // At most one of owned_ and section_ is set, and bytes_ points into that one. Both null means
    // an empty payload.
    unsigned char* owned_ = nullptr;
    QvShmBlock* section_ = nullptr;
    unsigned char* bytes_ = nullptr;
    int32_t length_ = 0;
};

// The file's plain bytes from the engine's section, encrypted here
// with the pass's key material. True with the qvff and its SHA-1.
bool EncryptInWorker(WorkerRun* run, WorkerPayload* payload, QvString* sha1) {
    const QvString& sectionName = run->Value(kOrigUnencryptedShm);
    const int64_t count = run->Value(kOrigUnencryptedNumBytes).ToInt64(-1);
    if (sectionName.IsEmpty() || sectionName.Equals(kNone)) {
        run->Log(" - ERROR ENCRYPTED_IN_THREAD - could not read "
                 "orig_unencrypted_data_to_send_from_shared_mem, "
                 "orig_unencrypted_data_to_send_in_shmStr did not get set correctly ");
        return false;
    }
    // The upper limit comes before the cast to int32_t below, which could not hold a count above
    // 2,147,483,647.
    if (count < 1 || count > INT32_MAX) {
        run->Log(" - ERROR ENCRYPTED_IN_THREAD could not read "
                 "orig_unencrypted_data_to_send_from_shared_mem, "
                 "orig_unencrypted_data_to_send_in_shmStr was not zero bytes but did not parse to "
                 "an int, str=%s",
                 run->Value(kOrigUnencryptedNumBytes).GetCStr());
        return false;
    }
    // Unmapped by its destructor when this function returns; the encrypted file is a separate
    // block, so it does not depend on this mapping.
    WorkerPayload plain;
    if (!plain.View(&sectionName, static_cast<int32_t>(count))) {
        run->Log(" - ERROR ENCRYPTED_IN_THREAD could not read "
                 "orig_unencrypted_data_to_send_from_shared_mem, "
                 "orig_unencrypted_data_to_send_in_shmStr was not zero bytes and parsed to an int, "
                 "str=%s, but the QvSystem::ShmOpen failed to return a pointer",
                 run->Value(kOrigUnencryptedNumBytes).GetCStr());
        return false;
    }
    unsigned char key[16];
    unsigned char iv[16];
    unsigned char keyBlock[256];
    QvString doneLine;
    QvString fileName;
    // The chain stops at the first part that fails, so later parts may stay unset. Nothing below
    // may use the three arrays unless ready is true.
    bool ready = DecodeKeyPart(run, kHexAesKey, key, 16) && DecodeKeyPart(run, kHexAesIv, iv, 16) &&
                 DecodeKeyPart(run, kHexEncryptedKey, keyBlock, 256);
    if (ready && !QvUtil::HexDecodeToQvString(run->Value(kHexDoneLine).GetCStr(), &doneLine)) {
        run->Log(" - ERROR ENCRYPTED_IN_THREAD QvUtil::HexDecodeToQvString() failed for "
                 "hex_encoded_qv_done_lineStr");
        ready = false;
    }
    if (ready) {
        if (doneLine.GetLength() < kShortestUsefulDoneLine) {
            run->Log(" - ERROR ENCRYPTED_IN_THREAD qv_done_line is too short, len=%d",
                     doneLine.GetLength());
        }
        // The line ends are cut from a copy that serves to find the file name. The encoder below
        // is given doneLine as it was decoded.
        QvString line(&doneLine);
        while (line.EndsWith("\n") || line.EndsWith("\r")) {
            line.Erase(line.GetLength() - 1, 1);
        }
        QvString dedup;
        QvString chunkFileId;
        QvString numBytes;
        // All four columns are parsed, but the file name alone is used. A name of one character or
        // none is treated as a parse failure.
        if (!Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(
                &line, &dedup, &chunkFileId, &numBytes, &fileName) ||
            fileName.GetLength() <= 1) {
            run->Log(" - ERROR ENCRYPTED_IN_THREAD QvUtil::HexDecodeToQvString() worked for "
                     "hex_encoded_qv_done_lineStr but failed to pull the filename out, "
                     "qv_done_lineStr=%s",
                     line.GetCStr());
            ready = false;
        }
    }
    // No return here: control has to reach the wiping of key and IV at the end, also when only
    // part of them was decoded.
    if (!ready) {
        run->Log(" - ERROR ENCRYPTED_IN_THREAD had some fatal problem with pulling out the "
                 "encryption parameters, see above log for ERROR line");
    }
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    unsigned char* qvff = nullptr;
    int32_t qvffLength = 0;
    // Testing ready first keeps the encoder from running on unset keys. When it is skipped, qvff
    // stays null and the payload becomes empty.
    bool encoded = ready && QvOpenSSL::EncodeFileInRamToQvffFormat(
                                plain.Bytes(), plain.Length(), nullptr, 0, nullptr,
                                hguid.GetCStr(), &doneLine, &fileName, nullptr, key, iv, keyBlock,
                                &qvff, &qvffLength, nullptr, sha1);
    payload->Own(qvff, qvffLength);
    if (ready && !encoded) {
        run->Log(" - ERROR ENCRYPTED_IN_THREAD QvOpenSSL::EncodeFileInRamToQvffFormat() failed in "
                 "subthread! ");
    }
    QvWipeSecretObject(&key);
    QvWipeSecretObject(&iv);
    if (encoded) {
        run->Log(" - ENCRYPTED_IN_THREAD - very successful fully encrypting the file in the "
                 "subthread SHA1 of qvff=%s",
                 sha1->GetCStr());
    }
    return encoded;
}

// The payload the engine prepared, from its section or file.
void ReadPayloadFromEngine(WorkerRun* run, WorkerPayload* payload) {
    const QvString& sectionName = run->Value(kDataToSendInShm);
    if (!sectionName.Equals(kNone)) {
        const int64_t count = run->Value(kSizeToSendInShm).ToInt64(-1);
        // At least two bytes are required from a section. On a bad size the payload stays empty,
        // and the caller turns that into a failure result.
        if (count <= 1 || count > INT32_MAX) {
            run->Log("Error - qvlink_thread_push: Invalid numBytesInDataToPost for QVSHM  size: %s",
                     run->Value(kSizeToSendInShm).GetCStr());
            return;
        }
        // The return value is not needed: a failed mapping leaves Bytes() null, which the caller
        // tests for every source alike.
        payload->View(&sectionName, static_cast<int32_t>(count));
        return;
    }
    // "none" as the section name means that the engine wrote the payload to a file instead.
    int32_t length = 0;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(
        QvFile::ReadFileIntoBuf(run->Value(kDataToSendInFile).GetCStr(), &length));
    payload->Own(bytes, length);
}

struct Attempt {
    bool stored = false;
    QvString reply;
    QvString reason;
    int64_t elapsedMillis = 1;
};

// Both kinds of post get the same timeout, throttle and stop file. The batch post takes no fguid
// and no SHA-1, so for a batch the target is named inside the payload, which matters when the
// fallback is tried.
Attempt Post(const WorkerRun& run, bool batch, const QvString& url, const QvString& fguid,
             const unsigned char* payload, int32_t length, int64_t timeoutMillis, int throttle,
             const QvString* sha1) {
    Attempt attempt;
    const int64_t start = GetCurrentGmtMillis();
    const QvString& stopFile = run.Value(kAskToStopName);
    if (batch) {
        attempt.stored = QvHttp::HttpPostBatchFilesToVault(
            url.GetCStr(), run.Value(kAuthToken).GetCStr(), payload, length, &attempt.reply,
            static_cast<int>(timeoutMillis), &attempt.reason, throttle, &stopFile);
    } else {
        attempt.stored = QvHttp::HttpPostQvffFileToVault(
            url.GetCStr(), run.Value(kAuthToken).GetCStr(), &run.Value(kWhichThread),
            fguid.GetCStr(), payload, length, &attempt.reply, static_cast<int>(timeoutMillis),
            &attempt.reason, throttle, &stopFile, true, sha1);
    }
    attempt.elapsedMillis = GetCurrentGmtMillis() - start;
    // At least 1 ms, because TimesText divides by this value and a quick post can start and end
    // within the same millisecond.
    if (attempt.elapsedMillis < 1) {
        attempt.elapsedMillis = 1;
    }
    return attempt;
}

// Seconds are rounded to the nearest: 1,499 ms gives 1 and 1,500 ms gives 2. Bits per millisecond
// equal kilobits per second, so 1,000,000 bytes in 2,000 ms give 8,000,000 / 2,000 = 4,000. The
// product is formed in 64 bits, since length x 8 can exceed 32.
QvString TimesText(const Attempt& attempt, int32_t length) {
    return QvString("elapsedThreadPushMillis=%lld, elapsedThreadPushSeconds=%lld, kBitsPerSec=%lld",
                    static_cast<long long>(attempt.elapsedMillis),
                    static_cast<long long>((attempt.elapsedMillis + 500) / 1000),
                    static_cast<long long>(static_cast<int64_t>(length) * 8 /
                                           attempt.elapsedMillis));
}

}  // namespace

bool ComposeEarlyResultPath(const QvString* instructionPath, QvString* resultPath) {
    resultPath->Clear();
    // A path without the tag is refused: the replacement would change nothing, and the result
    // would then be written over the instruction itself. The result path is left empty in that
    // case.
    if (instructionPath == nullptr || instructionPath->Find(0, kInstructionTag) < 0) {
        return false;
    }
    resultPath->Set(instructionPath);
    resultPath->ReplaceAll(0, kInstructionTag, kResultTag);
    return true;
}

// Sorts a failed attempt by the server's reply and leaves a readable reason in reasonRet on every
// path. firstAttempt merely chooses the wording of the substitute reasons.
int DiagnoseFirstUploadFailure(const QvString* reply, const QvString* origCvt, bool firstAttempt,
                               QvString* reasonRet) {
    if (reply->IsEmpty()) {
        reasonRet->Set(firstAttempt ? "FirstHttpsRequestReturnedNothing"
                                    : "SecondHttpsRequestReturnedNothing");
        return kFirstFailureOther;
    }
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply->GetCStr(), "reason", reasonRet)) {
        reasonRet->Set(firstAttempt ? "FirstHttpsRequestReturnedSomethingButNoReasonGiven"
                                    : "SecondHttpsRequestReturnedSomethingButNoReasonGiven");
        return kFirstFailureOther;
    }
    if (reasonRet->Find(0, "web_api_error") < 0) {
        return kFirstFailureOther;
    }
    // The reason has to begin with the message for the very target that was tried. With
    // c001_v0000002_t0001 tried, "web_api_error: c001_v0000002_t0001 is too busy" gives
    // kFirstFailureTooBusy, while the same text about another target gives kFirstFailureOther.
    QvString tooBusy("web_api_error: %s is too busy", origCvt->GetCStr());
    QvString noRoom("web_api_error: not enough space in %s", origCvt->GetCStr());
    if (reasonRet->StartsWith(&tooBusy)) {
        return kFirstFailureTooBusy;
    }
    if (reasonRet->StartsWith(&noRoom)) {
        return kFirstFailureNoRoom;
    }
    return kFirstFailureOther;
}

bool WriteOutThreadResultFile(const QvString* resultPath, const QvString* identity,
                              const char* processIdText, int statusNumber,
                              int typeOfFirstFailureIfFirstAttemptFailed, const QvString* message) {
    if (statusNumber > kStatusFailedBoth) {
        QvLogPrintf("ERROR: WriteOutThreadResultFile - unsupported fallbackStatusNum=%d",
                    statusNumber);
    }
    // Brings the number into range before it indexes kStatusWords. An unknown status is reported
    // as a failure before any attempt, never as a stored file.
    if (statusNumber < 0 || statusNumber > kStatusFailedBoth) {
        statusNumber = kStatusBeforeAnyAttempt;
    }
    int k = typeOfFirstFailureIfFirstAttemptFailed;
    if (k > kFirstFailureHighest) {
        QvLogPrintf(
            "ERROR: WriteOutThreadResultFile - unsupported typeOfFirstFailureIfFirstAttemptFailed=%d",
            k);
    }
    if (k < 0 || k > kFirstFailureHighest) {
        k = kFirstFailureNone;
    }
    // Status word, underscore, failure type, colon, message. The reader splits at the first colon,
    // so the message may contain colons of its own; without a message the text ends at the colon.
    QvString text("%s_%d:", kStatusWords[statusNumber], k);
    if (message != nullptr) {
        text.Append(message);
    }
    // The engine takes the existence of the result file as the sign that the worker has finished.
    // Writing under another name and moving the complete file into place keeps it from reading
    // half a result.
    QvString temporary(resultPath);
    temporary.Append(".tmp");
    bool written = false;
    for (int attempt = 0; attempt < kResultWriteAttempts && !written; ++attempt) {
        written = QvFile::WritePrivateFileToDisk(temporary.GetCStr(), text.GetCStr(),
                                                 text.GetLength());
        if (!written) {
            QvSleep(kResultPauseMillis);
        }
    }
    if (!written) {
        QvLogPrintf("%s_processid=%s - ERROR utterly failed to write out even TMP results File: %s",
                    identity->GetCStr(), processIdText, temporary.GetCStr());
        return false;
    }
    for (int attempt = 0; attempt < kResultMoveAttempts; ++attempt) {
        // The result file lives only until the engine's harvest: no sync.
        if (QvMoveHandOverFile(QvFile::ToBoundaryForm(temporary.GetCStr()),
                               QvFile::ToBoundaryForm(resultPath->GetCStr()))) {
            return true;
        }
        QvSleep(kResultPauseMillis);
    }
    QvLogPrintf("%s_processid=%s - ERROR utterly failed to atomic move to results File: %s",
                identity->GetCStr(), processIdText, resultPath->GetCStr());
    return false;
}

bool qvupl_thread_push(const QvString* identity, const QvString* instructionPath, QvString* outText,
                       const QvString* earlyResultPath) {
    // The run keeps pointers to the caller's texts, not copies, so these have to outlive the push.
    WorkerRun run;
    run.identity = identity;
    run.pidText.SetInt64(QvPlatformCurrentProcessId());
    run.head.Format("%s_processid=%s", identity->GetCStr(), run.pidText.GetCStr());
    run.instructionPath = instructionPath;
    run.earlyResultPath = earlyResultPath;
    run.outText = outText;
    outText->Clear();
    if (!UnderstandInstruction(&run)) {
        return false;
    }

    WorkerPayload payload;
    QvString sha1;
    const bool encryptedHere = run.Value(kIsOrigUnencryptedInShm).Equals("true");
    // The return value is not used: success shows as bytes in the payload, and sha1 then belongs
    // to the qvff made here. For a payload from the engine the SHA-1 comes from the instruction,
    // where "none" fails the length test and leaves it empty.
    if (encryptedHere) {
        EncryptInWorker(&run, &payload, &sha1);
    } else if (run.Value(kOrigQvffSha1).GetLength() == 40) {
        sha1.Set(&run.Value(kOrigQvffSha1));
    }
    // True when the engine did the encryption, and also when encrypting here gave no bytes. Both
    // cases turn to the engine's section or file, and if that gives nothing either, the run ends
    // with the failure below.
    if (payload.Bytes() == nullptr) {
        ReadPayloadFromEngine(&run, &payload);
        if (payload.Bytes() != nullptr && !encryptedHere) {
            run.Log(" - ENCRYPTED_IN_MAIN - very successful fully received the file from main "
                    "qvuplink");
        }
    }
    const int32_t length = payload.Length();
    const QvString& dataFile = run.Value(kDataToSendInFile);
    if (payload.Bytes() == nullptr) {
        return run.Fail(false, "G",
                        QvString(" - ERROR could not read data_to_send_in_file=%s",
                                 dataFile.GetCStr()),
                        QvString("error_could_not_read_data_file_to_send: %s", dataFile.GetCStr()));
    }
    // Distinct from the test above: a file can be read into a block and still have no bytes.
    if (length < 1) {
        return run.Fail(false, "H",
                        QvString(" - ERROR too few bytes in data_to_send_in_file=%s",
                                 dataFile.GetCStr()),
                        QvString("error_could_too_few_bytes_in_data_file_to_send: %s",
                                 dataFile.GetCStr()));
    }
    const int64_t timeoutMillis = run.Value(kTimeoutMillisec).ToInt64(kDefaultTimeoutMillis);
    // A timeout that is too short ends the run, whereas a throttle outside 0 to 100 is merely
    // replaced by 100 below, since full bandwidth still gets the file uploaded.
    if (timeoutMillis < kShortestTimeoutMillis) {
        const char* value = run.Value(kTimeoutMillisec).GetCStr();
        return run.Fail(false, "I", QvString(" - ERROR timeout_millisec too low=%s", value),
                        QvString("error_timeout_millis_too_small: %s", value));
    }
    int throttle = run.Value(kThrottleNum).ToInt(100);
    if (throttle > 100 || throttle < 0) {
        run.Log(" - WARNING throttle_num too %s=%d, so automatically changing to 100 percent",
                throttle > 100 ? "high" : "low", throttle);
        throttle = 100;
    }

    run.head.Append(", which_threadStr=");
    run.head.Append(&run.Value(kWhichThread));
    const QvString& fguid = run.Value(kFguid);
    // The length test keeps the substring within the text; a shorter fguid gives a word that
    // serves in log lines and comparisons.
    const QvString origCvt(fguid.GetLength() > 80 ? fguid.Substring(kFguidCvtOffset, kCvtLength)
                                                  : QvString("bad_cvt"));
    const QvString& api = run.Value(kApi);
    // Adding 512,000 before the division rounds the megabytes roughly to the nearest: 600,000
    // bytes show as 1, 500,000 as 0.
    run.Log(" - about to threadpush %d bytes (%lld MBytes) to origCvt=%s, api=%s, url=%s", length,
            static_cast<long long>((static_cast<int64_t>(length) + 512000) / 1048576),
            origCvt.GetCStr(), api.GetCStr(), run.Value(kUrl).GetCStr());
    const bool batch = api.Equals(kApiBatch);
    if (!batch && !api.Equals(kApiSingleFile)) {
        return run.Fail(false, "L_AA_1",
                        QvString(" - ERROR instructionFile bad_param_api_str badAttr=%s",
                                 api.GetCStr()),
                        QvString("error_instruction_file_bad_param_api_str: %s", api.GetCStr()));
    }

    // Null tells the post that no SHA-1 is known, so a text of any other length is not passed on
    // as one.
    const QvString* expectedSha1 = sha1.GetLength() == 40 ? &sha1 : nullptr;
    Attempt first = Post(run, batch, run.Value(kUrl), fguid, payload.Bytes(), length, timeoutMillis,
                         throttle, expectedSha1);
    if (first.stored) {
        run.Log(" - Leaving qvupl_thread_push - very successful first_attempt, %s, "
                "fileWasEncryptedInThisSubThread=%s",
                TimesText(first, length).GetCStr(),
                encryptedHere ? "TRUE, ENCRYPTED_IN_THREAD" : "FALSE");
        payload.Release();  // the engine may remove the section once it has the result
        run.WriteResult(&run.Value(kOutputResultInFile), kStatusStoredFirst, kFirstFailureNone,
                        &first.reply, "K");
        return true;
    }

    const QvString& fallbackCvt = run.Value(kFallbackCvt);
    // A fallback needs an id of exactly 19 characters that names another target. A word such as
    // "none" fails on its length, and posting again to the target that just failed is ruled out by
    // the comparison.
    if (fallbackCvt.GetLength() != kCvtLength || fallbackCvt.Equals(&origCvt)) {
        run.Log(" - Leaving qvupl_thread_push - failed to upload first_attempt, and no fallback "
                "attempt because cvtFallbackStr=%s%s%s",
                fallbackCvt.GetCStr(),
                fallbackCvt.GetLength() != kCvtLength ? " is not the correct length, origCvt="
                                                      : " is the same as the origCvt=",
                origCvt.GetCStr());
        payload.Release();
        // The failure type stays at none although the first attempt failed, because it is given
        // just for runs that went on to a fallback. The server's reply is passed on as the
        // message.
        run.WriteResult(&run.Value(kOutputResultInFile), kStatusFailedNoFallback,
                        kFirstFailureNone, &first.reply, "K");
        return false;
    }

    QvString firstReason;
    const int k = DiagnoseFirstUploadFailure(&first.reply, &origCvt, true, &firstReason);
    QvString fallbackFguid(&fguid);
    // One id of 19 characters replaces another, so the fguid keeps its length and its other parts.
    fallbackFguid.ReplaceRange(kFguidCvtOffset, kCvtLength, fallbackCvt.GetCStr());
    run.Log(" - qvupl_thread_push - failed to upload first_attempt with reasonReturnedFromServer=%s"
            ", fully diagnosed typeOfFirstFailureIfFirstAttemptFailed=%d, origCvt=%s, "
            "fallbackCvt=%s, fallbackUrl=%s",
            firstReason.GetCStr(), k, origCvt.GetCStr(), fallbackCvt.GetCStr(),
            run.Value(kFallbackUrl).GetCStr());
    // The fallback target is written into a copy: the engine's section stays
    // as the engine made it.
    if (batch && !(payload.MakeOwn() && QvOpenSSL::QvVault_EditCvtIn_QvVaultBatchUploadFormat(
                                            payload.Bytes(), length, &fallbackCvt))) {
        run.Log(" ERROR - failed to overwrite CVT in 6_6_6 many_file_batch so bailing out, "
                "origCvt=%s, fallbackCvt=%s",
                origCvt.GetCStr(), fallbackCvt.GetCStr());
        payload.Release();
        const QvString empty;
        // The fallback was never posted, so this counts as no fallback. The message is empty, and
        // the result text ends at its colon.
        run.WriteResult(&run.Value(kOutputResultInFile), kStatusFailedNoFallback,
                        kFirstFailureNone, &empty, "L_CC_3");
        return false;
    }
    // The fallback qvff is the same bytes: its SHA-1 still applies.
    Attempt second = Post(run, batch, run.Value(kFallbackUrl), fallbackFguid, payload.Bytes(),
                          length, timeoutMillis, throttle, expectedSha1);
    payload.Release();
    QvString secondReason;
    if (!second.stored) {
        // Called for the reason text alone. The type in the result remains k, the diagnosis of the
        // first attempt.
        DiagnoseFirstUploadFailure(&second.reply, &fallbackCvt, false, &secondReason);
    } else if (!QvFile::GetUniqueStrAttrFromXmlSnippet(second.reply.GetCStr(), "reason",
                                                       &secondReason)) {
        // A stored upload may come without a reason. This text appears in the log line below and
        // has no influence on the status.
        secondReason.Set(second.reply.IsEmpty()
                             ? "SecondHttpsRequestReturnedNothing"
                             : "SecondHttpsRequestReturnedSomethingButNoReasonGiven");
    }
    run.Log(" - FallbackHttpsPostSucceededYippee_%s_batch %sold_fguid=%s, new_fguid=%s",
            batch ? "yes" : "not", second.stored ? "for " : "FAILED_FALLBACK ", fguid.GetCStr(),
            fallbackFguid.GetCStr());
    const int status = second.stored ? kStatusStoredByFallback : kStatusFailedBoth;
    run.Log(" - Leaving qvupl_thread_push - %s, fallbackPostReasonServerReturned=%s, status=%d, "
            "typeOfFirstFailureIfFirstAttemptFailed=%d, first: %s, fallback: %s",
            second.stored ? "very successful FALLBACK_attempt"
                          : "FAILED_BOTH_FIRST_AND_FALLBACK_attempt",
            secondReason.GetCStr(), status, k, TimesText(first, length).GetCStr(),
            TimesText(second, length).GetCStr());
    // The message is the reply to the fallback post; the first attempt survives in the result as k
    // alone and otherwise in the log.
    run.WriteResult(&run.Value(kOutputResultInFile), status, k, &second.reply, "K");
    return second.stored;
}

int QvThreadPushCommand(QvUplinkRun& run) {
    const QvString* instructionPath = run.Argument(1);
    QvString earlyResultPath;
    // Composed before the instruction is looked for, so that a missing instruction can still be
    // answered with a result file instead of leaving the engine without one.
    ComposeEarlyResultPath(instructionPath, &earlyResultPath);
    if (!QvFile::FileExists(instructionPath)) {
        run.console.Err("ERROR: -threadpush instruction file does not exist: %s\n",
                        instructionPath->GetCStr());
        QvString message("error_instruction_file_does_not_exist: %s", instructionPath->GetCStr());
        QvString pidText;
        pidText.SetInt64(QvPlatformCurrentProcessId());
        // An empty path is tested first, so no write is tried without a name; both cases end in
        // the same log line.
        if (earlyResultPath.IsEmpty() ||
            !WriteOutThreadResultFile(&earlyResultPath, &run.identity, pidText.GetCStr(),
                                      kStatusBeforeAnyAttempt, kFirstFailureNone, &message)) {
            QvLogPrintf("ERROR: VERY_BAD: -threadpush could not write out thread_results file: %s",
                        earlyResultPath.GetCStr());
        }
        return 0;
    }
    QvString outText;
    if (qvupl_thread_push(&run.identity, instructionPath, &outText, &earlyResultPath)) {
        run.console.Out("SUCCESS - the -threadpush file succeeded: %s\n", outText.GetCStr());
    } else {
        run.console.Out("FAILED - the -threadpush file failed, see logs, also: %s\n",
                        outText.GetCStr());
    }
    // Returns 0 for a failed upload too: the outcome is in the result file and the console line,
    // not in this value.
    return 0;
}
