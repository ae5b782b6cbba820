// The formats of a restore-archive download: the reply of a ranged download
// ("api/restorezipdownloadex") and the one-line results file a download
// worker answers its parent with. The download worker, the engine's ranged
// download command and their tests read them through this header only.
//
// Reply to a request for the N bytes of an archive from a first byte on:
//
//   offset    length      contents
//   0         24          header, not read
//   24        N           the requested bytes of the archive
//   24 + N    8           "qvftpsha"
//   32 + N    40          SHA-1 of the N bytes, 40 lower-case hex digits
//   72 + N    8 or more   not read
//
// so a data reply is at least N + 80 bytes long. An error reply is exactly 24
// bytes, bytes 8 to 15 holding an 8-character code ("f_passwd": the password
// is wrong); nothing else of it is read.
//
// Results file of a download worker: one line without a line end,
//   "TRUE:" or "FALSE:", the reason (empty after "TRUE:"),
//   "___interpretNum_" and a decimal number that tells the parent what to do:
//   1 success, 3 no disk space, 5 network or time-out, 6 wrong password,
//   10 anything else.
// A worker whose instruction file is missing answers "FALSE:" and the reason
// alone. The parent takes a block only from an answer that, trimmed, begins
// "TRUE" and carries the number 1 behind its first "interpretNum_"
// (QvFetchWorkerAnswerIsSuccess).
//
// The four files of one instruction lie in the data folder's
// "qvfetchprefetch" folder (owner-only), named from a base
//   "qvd_" + record index (3 digits) + "_" + GMT time "YYYYMMDDhhmmss"
// then "_instru_", "_output_", "_trdata_" or "_askstp_", the parent's process
// id, "_", the instruction number (5 digits), and "_qvd.xml" (instruction,
// results) or "_qvd.dat" (data, ask-to-stop). The results file is the
// instruction file's name with "_instru_" turned into "_output_".
//
// Instruction file: an XML state file, one attribute a line:
//   <?xml version="1.0" encoding="UTF-8" ?>
//   <contents>
//   <qvfetch_thread_instruction 
//    which_thread="007"
//    ...                                   (kInstructionFileOrder)
//    timeout_millisec="640000" />
//   </contents>
// every line ending with a line feed; the values XML-escaped.
//
// Command line of a worker: "<program>" -threadpull "<instruction file>"
// <scrambled password> <scrambled token>, each scrambled value the
// method-B text of the plain one with its first character moved to the end
// (QvScrambleFetchWorkerArgument).
#pragma once

#include <cstdint>

class QvString;

namespace qvrestorefetch {

inline constexpr int64_t kHeaderLength = 24;
inline constexpr char kSha1Marker[] = "qvftpsha";
inline constexpr int64_t kSha1MarkerLength = 8;
inline constexpr int64_t kSha1TextLength = 40;
inline constexpr int64_t kMinimumTrailerLength = 8;
// Header, marker, SHA-1 text and the shortest trailer.
inline constexpr int64_t kReplyOverhead =
    kHeaderLength + kSha1MarkerLength + kSha1TextLength + kMinimumTrailerLength;  // 80

inline constexpr int64_t kErrorReplyLength = 24;
inline constexpr int kErrorCodeOffset = 8;
inline constexpr int kErrorCodeLength = 8;
inline constexpr char kWrongPasswordCode[] = "f_passwd";

inline constexpr char kResultsTrue[] = "TRUE:";
inline constexpr char kResultsFalse[] = "FALSE:";
inline constexpr char kResultsNumberMarker[] = "___interpretNum_";
inline constexpr int kResultSuccess = 1;
inline constexpr int kResultNoDiskSpace = 3;
inline constexpr int kResultNetwork = 5;
inline constexpr int kResultWrongPassword = 6;
inline constexpr int kResultOther = 10;

// The worker files.
inline constexpr char kPrefetchFolder[] = "qvfetchprefetch";
inline constexpr char kProgramFolder[] = "qvfetchthread";
inline constexpr char kProgramPrefix[] = "qvfetch_thread";  // + 2 digits + ".exe"
inline constexpr int kProgramCopies = 20;
inline constexpr char kFilePrefix[] = "qvd_";
inline constexpr char kInstructionTag[] = "_instru_";
inline constexpr char kResultsTag[] = "_output_";
inline constexpr char kDataTag[] = "_trdata_";
inline constexpr char kAskToStopTag[] = "_askstp_";
inline constexpr char kXmlSuffix[] = "_qvd.xml";
inline constexpr char kDatSuffix[] = "_qvd.dat";
inline constexpr char kWorkerOption[] = "-threadpull";

// The instruction element and its sixteen attributes, in the file's order
// (the worker reads them in an order of its own).
inline constexpr char kInstructionElement[] = "qvfetch_thread_instruction";
inline constexpr const char* kInstructionFileOrder[] = {
    "which_thread",          "instruction_num",       "api",
    "gmt_started",           "localtime_started",     "url",
    "hex_emailaddr",         "hguid",                 "rid",
    "start_byte_index",      "num_bytes",             "my_xml_in_file",
    "data_received_in_file", "output_result_in_file", "ask_to_stop_fname",
    "timeout_millisec",
};
inline constexpr int kInstructionAttributeCount =
    sizeof kInstructionFileOrder / sizeof kInstructionFileOrder[0];
inline constexpr char kInstructionApi[] = "restorezipdownloadex";
inline constexpr int kDefaultTimeoutMillis = 320000;

}  // namespace qvrestorefetch

// The results file a worker answers to an instruction file: its name with
// every "_instru_" turned into "_output_".
void QvFetchWorkerResultsPath(const QvString* instructionPath, QvString* resultsPath);

// Whether a worker's answer lets the parent take its block: the text, with
// blanks, tabs and line ends trimmed, begins "TRUE" and the number behind
// its first "interpretNum_" is 1 (a missing or unreadable number counts as
// 99).
bool QvFetchWorkerAnswerIsSuccess(const QvString* answer);

// A secret as the worker's command line carries it, and back. Unscrambling
// fails (false, *plain empty) for a text that is not a scrambled one.
void QvScrambleFetchWorkerArgument(const char* plain, QvString* scrambled);
bool QvUnscrambleFetchWorkerArgument(const char* scrambled, QvString* plain);

// What a ranged-download reply holds for a range of rangeLength bytes.
enum class QvRestorePieceKind {
    kGood,           // at least N + 80 bytes, marker in place, SHA-1 matches
    kEmpty,          // no bytes at all
    kErrorReply,     // exactly 24 bytes: an error code
    kWrongLength,    // any other length below N + 80 (a negative N makes every reply short)
    kNoMarker,       // long enough, but no "qvftpsha" at 24 + N
    kSha1Mismatch,   // marker in place, SHA-1 text differs from the bytes'
};

// Classifies a reply to a request for rangeLength bytes. For kErrorReply,
// *errorCode (may be null) receives the 8-character code; it is emptied
// otherwise. Never reads outside the reply, whatever rangeLength says.
QvRestorePieceKind QvClassifyRestorePiece(const QvString* reply, int64_t rangeLength,
                                          QvString* errorCode);
