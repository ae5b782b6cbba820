// QvHttp: the restore download worker, which serves one instruction file of
// its parent: one byte range of a restore archive, checked and stored, and
// the results line.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvfetchworkermode.h"
#include "qvhttp.h"
#include "qvprocessid.h"
#include "qvrestorefetchformat.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

using namespace qvrestorefetch;

// With a pause between tries but none after the last, 12 tries wait 11 times, so an unreadable
// instruction file costs about 2.2 seconds of pauses before it is refused.
constexpr int kInstructionReadTries = 12;
constexpr int kResultsWriteTries = 12;
// Moving into place gets more patience than writing: 22 tries with 21 pauses between them, about
// 4.2 seconds.
constexpr int kResultsMoveTries = 22;
constexpr int64_t kRetryPauseMillis = 200;
// Tested before any XML is looked for: an instruction of length 99 is refused as too small, one of
// length 100 goes on to the element check.
constexpr int kMinimumInstructionLength = 100;
constexpr int kDownloadAttempts = 10;
// Read only after a failed write of the data file, to choose between the "no space" answer and the
// general one. It does not stop a download from starting.
constexpr int64_t kLeastFreeMegabytes = 100;
constexpr int64_t kBytesPerMegabyte = 1024 * 1024;
constexpr char kDownloadPathSuffix[] = "api/restorezipdownloadex";

// The instruction's attributes, in the order the worker reads them.
constexpr const char* kAttributesInReadOrder[] = {
    "which_thread",
    "instruction_num",
    "hex_emailaddr",
    "api",
    "gmt_started",
    "localtime_started",
    "url",
    "hguid",
    "rid",
    "start_byte_index",
    "num_bytes",
    "my_xml_in_file",
    "data_received_in_file",
    "output_result_in_file",
    "ask_to_stop_fname",
    "timeout_millisec",
};
constexpr int kAttributeCount = sizeof kAttributesInReadOrder / sizeof kAttributesInReadOrder[0];
// This catches an attribute added or dropped without its counterpart in the shared format header.
// It compares counts only, so a change of order passes unnoticed here.
static_assert(kAttributeCount == kInstructionAttributeCount);

// Positions in kAttributesInReadOrder, and so also in the values array that ReadInstruction fills.
// Moving a name in the table means changing its number here: "timeout_millisec" is the sixteenth
// name, hence kTimeout = 15.
enum Attribute {
    kHexEmail = 2,
    kUrl = 6,
    kHostGuid = 7,
    kRestoreId = 8,
    kStartByteIndex = 9,
    kNumBytes = 10,
    kDataFile = 12,
    kResultsFile = 13,
    kTimeout = 15,
};

// One worker run: its label and process id, which begin every log line.
class FetchWorker {
public:
    // A null label or path becomes "", so the accessors below can be handed to "%s" without a
    // check. The process id is turned into text once, for use in log lines and results.
    FetchWorker(const char* label, const char* instructionPath)
        : label_(label != nullptr ? label : ""),
          instructionPath_(instructionPath != nullptr ? instructionPath : "") {
        processId_.SetInt64(QvGetCurrentProcessId());
    }

    // The three accessors return pointers into the worker's own strings, so a pointer taken from
    // them must not outlive the worker.
    const char* Label() const { return label_.GetCStr(); }
    const char* ProcessId() const { return processId_.GetCStr(); }
    const char* InstructionPath() const { return instructionPath_.GetCStr(); }

    // Logs the label, "_processid=", the process id and the formatted text.
    void Log(const char* format, ...) const __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        QvString text;
        // The caller's text is formatted by itself first and then passed on as a "%s" argument, so
        // a percent sign in a path or a dumped instruction is not read as a format a second time.
        text.FormatV(format, args);
        va_end(args);
        // Nothing separates the process id from the text, which is why the callers' formats bring
        // their own " - " at the front.
        QvLogPrintf("%s_processid=%s%s", Label(), ProcessId(), text.GetCStr());
    }

    // codeIfFailed goes into the log line alone, to tell which caller's results could not be
    // written. It never reaches the results file.
    bool WriteResults(const char* path, bool success, const char* reason, int number,
                      const char* codeIfFailed) const {
        if (QvHttp::WriteFetchThreadResultsFile(path, Label(), ProcessId(), success, reason,
                                                number)) {
            return true;
        }
        Log(" - ERROR_VERY_BAD_%s could not write out thread_results file: %s", codeIfFailed,
            path != nullptr ? path : "");
        return false;
    }

private:
    QvString label_;
    QvString instructionPath_;
    QvString processId_;
};

// The folder part of a path: everything up to its last "\" or "/" ("" when
// it has none).
std::string FolderOf(const std::string& path) {
    // Both separators count, whichever comes last: "a/b\c.dat" gives "a/b", "/c.dat" gives "" and
    // so does a bare "c.dat".
    const size_t last = path.find_last_of("\\/");
    return last == std::string::npos ? std::string() : path.substr(0, last);
}

// The copy goes by the stored length and not up to the first zero byte.
std::string Text(const QvString& text) {
    return std::string(text.GetCStr(), static_cast<size_t>(text.GetLength()));
}

// Why an instruction could not be taken: the log line, the results file's
// reason and its detail, and the code of the log line that says the results
// file could not be written.
struct InstructionRefusal {
    // The line is held here, but reason and detail are bare pointers to literals, attribute names
    // or the worker's instruction path. A refusal must therefore not be used after its worker is
    // gone.
    QvString line;
    const char* reason = "";
    const char* detail = "";
    const char* code = "";
};

// The result is always false, so that a failed check in ReadInstruction can fill in the refusal
// and leave in one statement.
bool Refuse(InstructionRefusal* refusal, const QvString& line, const char* reason,
            const char* detail, const char* code) {
    refusal->line.Set(&line);
    refusal->reason = reason;
    refusal->detail = detail;
    refusal->code = code;
    return false;
}

// Reads the instruction file (up to 12 tries, 200 ms apart) and checks it:
// one instruction element, every attribute there and not empty (each value
// XML-unescaped into values), the data and results files two files beside
// the instruction. False with *refusal filled in otherwise.
bool ReadInstruction(const FetchWorker& worker, QvString values[kAttributeCount],
                     InstructionRefusal* refusal) {
    QvString instruction;
    bool read = false;
    for (int attempt = 1; attempt <= kInstructionReadTries && !read; ++attempt) {
        // Only the reading is retried. Once a read succeeds, whatever the file holds is judged
        // once, and a bad content is refused without another try.
        read = QvFile::ReadFileIntoQvString(worker.InstructionPath(), &instruction);
        if (!read) {
            worker.Log(
                " - WARNING could not read instructionFile going to try again iter=%d, "
                "fileName=%s",
                attempt, worker.InstructionPath());
            if (attempt < kInstructionReadTries)
                QvSleep(kRetryPauseMillis);
        }
    }
    // The refusal line is logged with QvLog and copied to the caller's error text, neither of
    // which goes through worker.Log, so the label and process id are put in front here by hand.
    const std::string prefix =
        std::string(worker.Label()) + "_processid=" + worker.ProcessId() + " - ERROR ";
    if (!read) {
        return Refuse(refusal,
                      QvString("%scould not read instructionFile, fileName=%s", prefix.c_str(),
                               worker.InstructionPath()),
                      "error_instruction_file_could_not_read_A: ", worker.InstructionPath(), "A");
    }
    if (instruction.GetLength() < kMinimumInstructionLength) {
        return Refuse(refusal,
                      QvString("%sinstructionFile too small, numBytes=%d, fileName=%s",
                               prefix.c_str(), instruction.GetLength(), worker.InstructionPath()),
                      "error_instruction_file_too_small: ", worker.InstructionPath(), "B");
    }
    QvStringVector elements;
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&instruction, kInstructionElement, &elements);
    // Exactly one element is accepted. Zero and several share code "C" but get different reasons,
    // so the reader of the results file can tell them apart.
    if (elements.GetCount() != 1) {
        const bool none = elements.GetCount() == 0;
        return Refuse(
            refusal,
            QvString("%sinstructionFile held %d %s elements, fileName=%s, contents_dump: %s",
                     prefix.c_str(), elements.GetCount(), kInstructionElement,
                     worker.InstructionPath(), instruction.GetCStr()),
            none ? "error_instruction_file_contained_zero_qvfetch_thread_instruction: "
                 : "error_instruction_file_contained_wrong_num_thread_instruction: ",
            worker.InstructionPath(), "C");
    }
    // The attributes are checked in table order and the first bad one ends the work, so its name
    // is the one reported. The values before it are already filled in by then, and the caller must
    // not use them after a false.
    for (int i = 0; i < kAttributeCount; ++i) {
        const char* name = kAttributesInReadOrder[i];
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(elements.GetAt(0)->GetCStr(), name,
                                                    &values[i])) {
            return Refuse(
                refusal,
                QvString("%sinstructionFile has no %s, fileName=%s, contents_dump: %s",
                         prefix.c_str(), name, worker.InstructionPath(), instruction.GetCStr()),
                "error_instruction_file_bad_param_missing_in_thread_instruction: ", name, "D");
        }
        // A missing attribute and an empty one are told apart: "D" with its own reason for the
        // first, "E" for the second.
        if (values[i].IsEmpty()) {
            return Refuse(
                refusal,
                QvString("%sinstructionFile has an empty %s, fileName=%s, "
                         "contents_dump: %s",
                         prefix.c_str(), name, worker.InstructionPath(), instruction.GetCStr()),
                "error_instruction_file_bad_param_too_short_in_thread_instruction: ", name, "E");
        }
        // The parent writes every value XML-escaped.
        QvString escaped(&values[i]);
        // The raw value was copied first so that source and destination are two different strings.
        // A value written as "a&amp;b" is "a&b" from here on.
        QvFile::XmlUnescape(&escaped, &values[i]);
    }
    // Both files lie beside the instruction, neither is the instruction
    // itself, and they are two files.
    for (int i : {kDataFile, kResultsFile}) {
        // This runs after the unescaping, so the path that is judged is the same text that is
        // later opened for writing.
        if (!QvFile::IsBesideInstructionFile(values[i].GetCStr(), worker.InstructionPath())) {
            const char* name = kAttributesInReadOrder[i];
            return Refuse(
                refusal,
                QvString("%sinstructionFile names a %s outside its own folder or the "
                         "instruction file itself: %s, fileName=%s",
                         prefix.c_str(), name, values[i].GetCStr(), worker.InstructionPath()),
                "error_instruction_file_bad_path_in_thread_instruction: ", name, "F");
        }
    }
    // Case is ignored because "Part1.dat" and "PART1.DAT" are one file on a file system that
    // ignores case, and the results line would then replace the downloaded piece.
    if (values[kDataFile].EqualsNoCase(&values[kResultsFile])) {
        const char* name = kAttributesInReadOrder[kDataFile];
        return Refuse(
            refusal,
            QvString("%sinstructionFile names one file for its data and its results: "
                     "%s, fileName=%s",
                     prefix.c_str(), values[kDataFile].GetCStr(), worker.InstructionPath()),
            "error_instruction_file_bad_path_in_thread_instruction: ", name, "F");
    }
    // All sixteen values are present and unescaped here, but the numbers among them are still
    // text. Each is converted where it is used.
    return true;
}

// The failure answer of a worker that understood its instruction: the
// results file's reason and number.
struct FailureAnswer {
    QvString reason;
    int number = kResultOther;
};

// Like Refuse, this always returns false so it can end a function in one statement. The reason
// goes into the answer's own string, as some callers build it in a local one.
bool Fail(FailureAnswer* answer, const char* reason, int number) {
    answer->reason.Set(reason);
    answer->number = number;
    return false;
}

// Downloads the instruction's range: up to 10 attempts while the reply is
// empty or its SHA-1 does not match. True with the checked piece in *reply;
// false with the answer to give when a request failed, the data centre
// answered an error, or no attempt brought a good piece.
bool DownloadPiece(const FetchWorker& worker, const QvString values[kAttributeCount],
                   const char* hexPassword, const char* accountAuthToken, int timeoutMillis,
                   QvString* reply, FailureAnswer* answer) {
    QvString url(&values[kUrl]);
    // Works on a local copy, since the values are const. A url ending in
    // "/api/restorezipdownloadex" is cut back to its final "/", and one without the suffix is
    // passed on unchanged.
    if (url.EndsWith(kDownloadPathSuffix))
        url.Erase(url.GetLength() - static_cast<int32_t>(std::strlen(kDownloadPathSuffix)),
                  static_cast<int32_t>(std::strlen(kDownloadPathSuffix)));
    // Text that is no number counts as length 0. This number serves the check of the reply, while
    // the request itself sends the attribute's text as it stands.
    const int64_t rangeLength = values[kNumBytes].ToInt64(0);
    // Another attempt follows only the two switch cases that end in break, an empty reply and a
    // SHA-1 mismatch. The other cases return, and there is no pause between attempts.
    for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
        if (attempt > 1) {
            QvLogPrintf(
                "WARNING QvHttp::Qvfetch_thread_pull_processid=%s, downloadAttempt=%d - about to "
                "retry QvHttp::DoHttpPostRestoreZipDownload",
                worker.ProcessId(), attempt);
        }
        // The buffer is shared by all attempts, so it is emptied to keep bytes of a rejected reply
        // out of the next one.
        reply->Clear();
        bool timedOut = false;
        // A failed request is final and is not repeated in this loop. Both of its reasons, the
        // time-out and the general one, carry kResultNetwork.
        if (!QvHttp::DoHttpPostRestoreZipDownload(
                url.GetCStr(), values[kHexEmail].GetCStr(), hexPassword, accountAuthToken,
                timeoutMillis, values[kRestoreId].GetCStr(), values[kStartByteIndex].GetCStr(),
                values[kNumBytes].GetCStr(), values[kHostGuid].GetCStr(), &timedOut, reply)) {
            if (timedOut)
                return Fail(answer, "datacenter_timeout", kResultNetwork);
            const QvString reason("error_instruction_file_could_not_read_B: %s",
                                  worker.InstructionPath());
            return Fail(answer, reason.GetCStr(), kResultNetwork);
        }
        QvString errorCode;
        // The kind alone decides what happens next; errorCode is read only in the kErrorReply
        // case.
        switch (QvClassifyRestorePiece(reply, rangeLength, &errorCode)) {
            case QvRestorePieceKind::kGood:
                return true;
            case QvRestorePieceKind::kEmpty:
                worker.Log(" - incorrect_zero_bytes_returne_ZZZEA");
                break;
            case QvRestorePieceKind::kErrorReply: {
                worker.Log(" - well_formed_err_%s on_ZZZEB", errorCode.GetCStr());
                // The wrong password is singled out with its own reason and number; other error
                // codes are passed on inside the reason text under kResultOther.
                if (errorCode.Equals(kWrongPasswordCode))
                    return Fail(answer, "f_passwd_err", kResultWrongPassword);
                const QvString reason("well_formed_err_%s", errorCode.GetCStr());
                return Fail(answer, reason.GetCStr(), kResultOther);
            }
            case QvRestorePieceKind::kWrongLength:
                // The least length a data reply could have (no sum past
                // the largest number, whatever the instruction says).
                worker.Log(" - incorrect_numbytes_returned_expected_%lld_but_got_%d",
                           static_cast<long long>(rangeLength <= INT64_MAX - kReplyOverhead
                                                      ? rangeLength + kReplyOverhead
                                                      : INT64_MAX),
                           reply->GetLength());
                // A wrong length ends the download at once, unlike a SHA-1 mismatch, which is
                // tried again.
                return Fail(answer, "incorrect_numbytes_returned", kResultOther);
            case QvRestorePieceKind::kNoMarker:
                return Fail(answer, "could_not_find_qvftpsha_marker", kResultOther);
            case QvRestorePieceKind::kSha1Mismatch:
                worker.Log(" - sha1_did_not_match on_ZZZBR");
                break;
        }
    }
    // Reached only when all ten attempts ended with an empty reply or a SHA-1 mismatch. The log
    // lines above tell which it was each time.
    return Fail(answer, "unknown_error", kResultOther);
}

// Stores the piece in the data file, for the parent alone, through
// "<data file>.tmp" moved into place. False with the answer to give.
bool StorePiece(const FetchWorker& worker, const QvString& dataPath, const QvString& piece,
                FailureAnswer* answer) {
    // The temporary lies in the same folder as the data file, so the move is a rename within one
    // folder and the final name never shows a half-written piece.
    QvString tempPath(&dataPath);
    tempPath.Append(".tmp");
    if (!QvFile::WritePrivateFileToDisk(tempPath.GetCStr(), piece.GetCStr(), piece.GetLength())) {
        worker.Log(") - could not write out file_E_tmp=%s", tempPath.GetCStr());
        const std::string folder = FolderOf(Text(dataPath));
        // The free space is asked for only now, to explain a write that has already failed: 99 MB
        // left is answered as no space, 100 MB or more as a write failure of unknown cause.
        if (QvFile::GetFreeDiskSpaceInMegaBytes(folder.c_str()) < kLeastFreeMegabytes) {
            worker.Log(") - NO SPACE in dir=%s", folder.c_str());
            return Fail(answer, "bad_dest_dir_no_space", kResultNoDiskSpace);
        }
        return Fail(answer, "mystery_could_not_write_file", kResultOther);
    }
    if (!QvFile::AtomicMove(&tempPath, &dataPath)) {
        worker.Log(") - could not atomic_move_to_final file_F=%s", dataPath.GetCStr());
        // The failed move is what gets reported. Whether the temporary could be deleted does not
        // change the answer.
        QvBestEffort(QvFile::DeleteFile(&tempPath), "clean-up of our temporary");
        return Fail(answer, "could_not_atomic_move_final_file", kResultOther);
    }
    return true;
}

}  // namespace

// Both writers of results files below end here. The line must not be null, while a null label or
// process id is logged as "".
bool QvWriteFetchWorkerAnswer(const char* resultsPath, const char* identity,
                              const char* processIdText, const QvString* line) {
    const char* label = identity != nullptr ? identity : "";
    const char* processId = processIdText != nullptr ? processIdText : "";
    const QvString finalPath(resultsPath);
    QvString tempPath(&finalPath);
    tempPath.Append(".tmp");

    // The answer is for the parent alone.
    bool written = false;
    for (int attempt = 1; attempt <= kResultsWriteTries && !written; ++attempt) {
        // The empty path is tested before the write because the temporary's name would otherwise
        // be just ".tmp". It counts as a failed try, so an empty path runs through all the tries
        // before false is returned.
        written =
            !finalPath.IsEmpty() &&
            QvFile::WritePrivateFileToDisk(tempPath.GetCStr(), line->GetCStr(), line->GetLength());
        if (!written && attempt < kResultsWriteTries)
            QvSleep(kRetryPauseMillis);
    }
    if (!written) {
        QvLogPrintf("%s_processid=%s - ERROR utterly failed to write out even TMP results File: %s",
                    label, processId, tempPath.GetCStr());
        return false;
    }
    bool moved = false;
    for (int attempt = 1; attempt <= kResultsMoveTries && !moved; ++attempt) {
        // The results file appears under its final name only by this move, so a reader waiting for
        // that name finds the complete line.
        moved = QvFile::AtomicMove(&tempPath, &finalPath);
        if (!moved && attempt < kResultsMoveTries)
            QvSleep(kRetryPauseMillis);
    }
    if (!moved) {
        QvLogPrintf("%s_processid=%s - ERROR utterly failed to atomic move to results File: %s",
                    label, processId, finalPath.GetCStr());
        return false;
    }
    return true;
}

// Writes the false marker and the reason only, without the number marker that
// WriteFetchThreadResultsFile adds.
bool WriteThreadPullFailureResultFile(const char* resultsPath, const char* identity,
                                      const char* processIdText, const char* reason) {
    QvString line(kResultsFalse);
    line.Append(reason);
    return QvWriteFetchWorkerAnswer(resultsPath, identity, processIdText, &line);
}

bool QvHttp::WriteFetchThreadResultsFile(const char* resultsPath, const char* logLabel,
                                         const char* processIdText, bool success,
                                         const char* reason, int number) {
    // The line is built as the true or false marker, the reason, the number marker and the number.
    // On success the worker passes an empty reason, so the two markers stand side by side.
    QvString line(success ? kResultsTrue : kResultsFalse);
    line.Append(reason);
    line.Append(kResultsNumberMarker);
    line.AppendInt(number);
    return QvWriteFetchWorkerAnswer(resultsPath, logLabel, processIdText, &line);
}

bool QvHttp::Qvfetch_thread_pull(const char* logLabel, const char* instructionPath,
                                 const char* password, const char* accountAuthToken,
                                 QvString* errorTextRet, const char* fallbackResultsPath) {
    const FetchWorker worker(logLabel, instructionPath);
    worker.Log(" - Entering qvfetch_thread_pull with theThreadInstructionFile=%s",
               worker.InstructionPath());
    if (errorTextRet != nullptr)
        errorTextRet->Clear();

    // Before the instruction is understood, a failure is logged, copied to
    // the caller's error text and answered through the fallback results file.
    // The fallback is written only beside the instruction, never over it.
    QvString values[kAttributeCount];
    InstructionRefusal refusal;
    if (!ReadInstruction(worker, values, &refusal)) {
        // The line already begins with the label and process id, so it goes to QvLog directly;
        // worker.Log would put them in front twice.
        QvLog(&refusal.line);
        if (errorTextRet != nullptr)
            errorTextRet->Set(&refusal.line);
        // Each refusal reason ends in ": ", so the detail, a path or an attribute name, can simply
        // be appended.
        QvString text(refusal.reason);
        text.Append(refusal.detail);
        if (fallbackResultsPath != nullptr &&
            QvFile::IsBesideInstructionFile(fallbackResultsPath, worker.InstructionPath())) {
            worker.WriteResults(fallbackResultsPath, false, text.GetCStr(), kResultOther,
                                refusal.code);
        } else {
            // Taken both when the caller gave no fallback and when the fallback fails the folder
            // check. The log and the error text are then the only traces of the refusal.
            worker.Log(
                " - ERROR no results file written: %s is not a file beside the instruction "
                "file %s",
                fallbackResultsPath != nullptr ? fallbackResultsPath : "(none)",
                worker.InstructionPath());
        }
        return false;
    }

    // From here on every answer goes to the instruction's results file.
    const QvString& resultsPath = values[kResultsFile];
    // Stays empty when the password is null; the download is then still tried, with an empty hex
    // password.
    QvString hexPassword;
    if (password != nullptr)
        QvUtil::HexEncode(password, static_cast<int>(std::strlen(password)), &hexPassword);
    // A time-out that is no number, or none libcurl could keep, is the default.
    int64_t timeoutValue = values[kTimeout].ToInt64(kDefaultTimeoutMillis);
    // The range is checked on the 64-bit value, before the cast to int. For example 0, -5 and
    // 3000000000 all become the default instead of a cut-off number.
    if (timeoutValue < 1 || timeoutValue > INT32_MAX)
        timeoutValue = kDefaultTimeoutMillis;
    const int timeoutMillis = static_cast<int>(timeoutValue);

    // Taken before the first attempt, so the logged time and rate include any repeated downloads.
    const int64_t startMillis = GetCurrentGmtMillis();
    QvString piece;
    FailureAnswer answer;
    if (!DownloadPiece(worker, values, hexPassword.GetCStr(), accountAuthToken, timeoutMillis,
                       &piece, &answer)) {
        worker.WriteResults(resultsPath.GetCStr(), false, answer.reason.GetCStr(), answer.number,
                            "G");
        return false;
    }
    int64_t elapsedMillis = GetCurrentGmtMillis() - startMillis;
    // The difference can be 0 for a fast reply, or negative if the clock was set back. At least 1
    // keeps the division in the rate below valid.
    if (elapsedMillis < 1)
        elapsedMillis = 1;
    const int64_t rangeLength = values[kNumBytes].ToInt64(0);
    // Chooses the unit of the log line: 4194304 bytes is shown as 4 MByte, while 1500000 is no
    // whole number of megabytes and is shown as 1464 KByte, rounded down.
    const bool wholeMegabytes = rangeLength % kBytesPerMegabyte == 0;
    // The rate is kilobytes times 8 bits times 1000 milliseconds, divided by the elapsed time:
    // 4194304 bytes in 2000 ms is 4096 * 8000 / 2000 = 16384 Kbits/sec. The line is logged before
    // the piece is stored, so it tells of the download alone.
    worker.Log(
        " - got valid_D%lld%s%lld milliseconds, which is: %lld Kbits/sec, timeout_millisec=%d, "
        "startByteIndex=%s, where theThreadInstructionFileWas=%s",
        static_cast<long long>(wholeMegabytes ? rangeLength / kBytesPerMegabyte
                                              : rangeLength / 1024),
        wholeMegabytes ? " MByte piece in " : " KByte piece in ",
        static_cast<long long>(elapsedMillis),
        static_cast<long long>(rangeLength / 1024 * 8000 / elapsedMillis), timeoutMillis,
        values[kStartByteIndex].GetCStr(), worker.InstructionPath());

    // The piece must be in place before the success line is written, since a parent that sees
    // success may open the data file at once.
    if (!StorePiece(worker, values[kDataFile], piece, &answer)) {
        worker.WriteResults(resultsPath.GetCStr(), false, answer.reason.GetCStr(), answer.number,
                            "G");
        return false;
    }
    worker.WriteResults(resultsPath.GetCStr(), true, "", kResultSuccess, "H");
    // True means the piece was downloaded, checked and stored. A results file that could not be
    // written shows in the log under code "H" and does not change this value.
    return true;
}
