// The files by which the engine and an upload worker talk, all in the data
// folder's "qvthread" folder (owner-only: they carry the auth token and key
// material). TTT is the slot index (3 digits), the time the UTC launch time
// "YYYYMMDDhhmmss", pid the engine's process id, NNNNN the launch number:
//
//   instruction  "qvt_TTT_<time>_instru_<pid>_NNNNN_qvt.xml"  written by the engine
//   result       "qvt_TTT_<time>_output_<pid>_NNNNN_qvt.xml"  written by the worker
//   payload      "qvt_TTT_<time>_trdata_<pid>_NNNNN_qvt.dat"  when no shared memory
//   ask-to-stop  "qvt_TTT_<time>_askstp_<pid>_NNNNN_qvt.dat"  one byte "1"
//   section      "qvt_<time>_NNNNN.shm"                         the payload in memory
//
// The result name is the instruction name with "_instru_" replaced by
// "_output_"; the worker relies on it.
//
// Instruction file, lines ended by LF:
//
//   <?xml version="1.0" encoding="UTF-8" ?>
//   <contents>
//   <qvlink_thread_instruction
//    which_thread="TTT"                        (one attribute a line, in the
//    ...                                        order of kInstructionAttributes)
//   />
//   </contents>
//
// Result file: one line without a line end, the status word, "_", the digit
// k of the first attempt's failure, ":", then the vault's reply (or a reason
// before any attempt): "TRUE_NOFALLBACK_STATUS_1_0:<reply>". Readers also
// take the older "TRUE:" and "FALSE:" forms.
#pragma once

#include <cstdint>

namespace qvworker {

inline constexpr char kFolder[] = "qvthread";
inline constexpr char kFilePrefix[] = "qvt_";
inline constexpr char kInstructionTag[] = "_instru_";
inline constexpr char kResultTag[] = "_output_";
inline constexpr char kPayloadTag[] = "_trdata_";
inline constexpr char kAskToStopTag[] = "_askstp_";
inline constexpr char kXmlSuffix[] = "_qvt.xml";
inline constexpr char kDatSuffix[] = "_qvt.dat";
inline constexpr char kSectionSuffix[] = ".shm";
inline constexpr char kWorkerOption[] = "-threadpush";

// The launch number runs from 1 to kHighestLaunchNumber, then from 1 again.
inline constexpr int64_t kHighestLaunchNumber = 99999;

inline constexpr char kInstructionElement[] = "qvlink_thread_instruction";
inline constexpr char kApiSingleFile[] = "upload_to_vault";
inline constexpr char kApiBatch[] = "upload_batch_of_files";
inline constexpr char kNone[] = "none";
// The transfer limit the engine gives each attempt of a worker.
inline constexpr int64_t kTransferTimeoutMillis = 3600000;
// A worker refuses a shorter limit; one that is no number counts as this.
inline constexpr int64_t kShortestTimeoutMillis = 5000;
inline constexpr int64_t kDefaultTimeoutMillis = 60000;
// An instruction shorter than this is refused.
inline constexpr int32_t kShortestInstruction = 100;

// The attributes in the order they are written and read.
enum InstructionAttribute {
    kWhichThread,
    kInstructionNum,
    kApi,
    kGmtStarted,
    kLocalTimeStarted,
    kUrl,
    kFallbackUrl,
    kFallbackCvt,
    kAuthToken,
    kFguid,
    kMyXmlInFile,
    kDataToSendInFile,
    kOutputResultInFile,
    kAskToStopName,
    kDataToSendInShm,
    kSizeToSendInShm,
    kTimeoutMillisec,
    kThrottleNum,
    kIsOrigUnencryptedInShm,
    kOrigUnencryptedShm,
    kOrigUnencryptedNumBytes,
    kHexAesKey,
    kHexAesIv,
    kHexEncryptedKey,
    kHexDoneLine,
    kOrigQvffSha1,
    kInstructionAttributeCount
};

struct InstructionAttributeInfo {
    const char* name;
    bool escaped;  // written through the XML escape (paths, URLs, names)
};

inline constexpr InstructionAttributeInfo kInstructionAttributes[kInstructionAttributeCount] = {
    {"which_thread", false},
    {"instruction_num", false},
    {"api", false},
    {"gmt_started", false},
    {"localtime_started", false},
    {"url", true},
    {"fallback_url", true},
    {"fallback_cvt", true},
    {"qv_auth_token", false},
    {"fguid", false},
    {"my_xml_in_file", true},
    {"data_to_send_in_file", true},
    {"output_result_in_file", true},
    {"ask_to_stop_fname", true},
    {"data_to_send_in_shm", true},
    {"size_to_send_in_shm", false},
    {"timeout_millisec", false},
    {"throttle_num", false},
    {"is_orig_unencrypted_file_in_shared_mem", false},
    {"orig_unencrypted_data_to_send_in_shm", true},
    {"orig_unencrypted_data_numBytes_to_send_in_shm", false},
    {"hex_encoded_aesKey128", false},
    {"hex_encoded_aesIV128", false},
    {"hex_encoded_encryptedFEK", false},
    {"hex_encoded_qv_done_line", false},
    {"orig_qvff_sha1", false},
};

// Result statuses, indexed by status number.
inline constexpr int kStatusCount = 5;
inline constexpr const char* kStatusWords[kStatusCount] = {
    "FALSE_NOFALLBACK_STATUS_0",   // failed before any upload attempt
    "TRUE_NOFALLBACK_STATUS_1",    // the first attempt stored the data
    "TRUE_YESFALLBACK_STATUS_2",   // the fallback attempt stored it
    "FALSE_NOFALLBACK_STATUS_3",   // the first attempt failed, no fallback made
    "FALSE_YESFALLBACK_STATUS_4",  // both attempts failed
};
inline constexpr int kStatusBeforeAnyAttempt = 0;
inline constexpr int kStatusStoredFirst = 1;
inline constexpr int kStatusStoredByFallback = 2;
inline constexpr int kStatusFailedNoFallback = 3;
inline constexpr int kStatusFailedBoth = 4;

// Why the first attempt failed (the digit after the status word).
inline constexpr int kFirstFailureNone = 0;
inline constexpr int kFirstFailureTooBusy = 1;
inline constexpr int kFirstFailureNoRoom = 2;
inline constexpr int kFirstFailureOther = 3;
inline constexpr int kFirstFailureHighest = 4;

}  // namespace qvworker
