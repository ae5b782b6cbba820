// The fetch-and-prepare job of a backup-state inheritance: the package
// download, its unpacking and checks, the preparation of every fresh file,
// and the hand-over to the swap-in job.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "donelines/qvdonefilelist.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "inherit/qvfreshfileids.h"
#include "inherit/qvfreshsettings.h"
#include "inherit/qvinherit.h"
#include "inherit/qvinheritswaplist.h"
#include "log/qvlog.h"
#include "qvhttp_inherit.h"
#include "qvprocessid.h"
#include "qvversion.h"
#include "state/qvdatacenterurl.h"
#include "state/qvinheritprogress.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "upload/qvzip.h"

namespace {

// Upper limit for the clump count a reply may state. The count is a three-digit field, so up to
// 999 could be read from it; FirstRequest refuses anything outside 1 to 500.
constexpr int32_t kMaxClumps = 500;
// Stands in for the real size of each clump when a package has two or more, since the first reply
// gives only the size of clump 1. Three clumps count as 1536000000 bytes, whatever they really
// hold.
constexpr int64_t kClumpEstimateBytes = 512000000;
// One piece is 40 MiB (40 * 1048576). It has to stay within 32 bits: DownloadClump casts the piece
// length to int32_t when it appends.
constexpr int64_t kPieceBytes = 41943040;
// Counts requests, repeats included, and not pieces. A clump of 4294967296 bytes needs 103 pieces,
// so nearly the whole allowance is there for pieces that have to be asked for again.
constexpr int32_t kMaxRequestsPerClump = 9999;
// Equal to the 10 bytes the first request asks for, so a clump that passes can fill that request.
constexpr int64_t kSmallestFirstClump = 10;
constexpr int64_t kLargestFirstClump = 4294967296LL;
// 7301 days of 86400000 ms each. CheckPackage applies it to the distance from now in both
// directions, so a time far in the future is refused like one far in the past.
constexpr int64_t kEmbeddedHguidWindowMillis = 630806400000LL;
constexpr int64_t kSwapPollMillis = 2000;
// Counted from the kick-off and not from the last change of stage, so a swap that shows steady
// stages is also given up after this hour.
constexpr int64_t kSwapWaitLimitMillis = 3600000;
// How long the progress file may refuse to be read, after the hand-over,
// before the job stops waiting for a word it cannot see.
constexpr int64_t kSwapUnreadableLimitMillis = 120000;
// The payload starts at this offset. The fields read before it are the clump number (5, 3 digits),
// the code (8, 8 characters), the clump's full size (24, 16 digits), the number of clumps (45, 3
// digits) and the payload length (48, 16 digits).
constexpr int32_t kHeaderBytes = 72;
// Everything in a good reply that is not payload: the 72 header bytes, the 8-byte marker, 40
// characters of checksum and 8 closing bytes that count in the length alone. A 10-byte payload
// makes a reply of 138 bytes.
constexpr int32_t kFrameBytes = 128;

// Null outside tests. When set, HandOver calls it right after raising the flag file and before it
// starts to wait, so a test can run the swap-in within the same thread.
void (*g_swapInStarter)() = nullptr;

// The failure codes of the progress file.
enum FetchFailure : int32_t {
    // Found on this computer before any request is sent: the key is null or shorter than one hex
    // pair. A key the server turns down is kPrivateKeyRefused instead.
    kBadPrivateKey = 2,
    kNoDiskSpace = 3,
    // Also used when the first request or a later clump's size request fails over HTTP without
    // timing out, so it does not prove that a reply arrived.
    kBadReply = 4,
    // Used for a piece request that fails without timing out. One that times out is asked for
    // again and does not end the job.
    kPieceRequestFailed = 5,
    // Besides the credential codes, any rejection of the 10-byte size request for clump 2 or later
    // ends with this value.
    kCredentialsRefused = 6,
    kPrivateKeyRefused = 7,
    kHostRefused = 8,
    // Comes from the first request and from the size request of a later clump; timeouts of the
    // pieces themselves are repeated.
    kTimedOut = 9,
    kStopped = 10,
    kOther = 11,
};

// Compares the whole eight-character code, so the empty string that Code gives for a short reply
// never matches.
bool IsCredentialRejection(std::string_view code) {
    return code == "f_hexadr" || code == "f_hexpwd" || code == "f_pwd___" || code == "f_passwd";
}

// A decimal field of a reply; -1 when it is not all digits.
int64_t Field(const QvString& reply, int32_t offset, int32_t length) {
    // A reply too short for the field gives the same -1 as a malformed one, so callers need one
    // range check for both. Reading 16 digits at offset 48, for instance, needs 64 bytes.
    if (reply.GetLength() < offset + length)
        return -1;
    int64_t value = 0;
    for (int32_t i = offset; i < offset + length; ++i) {
        const char c = reply.GetCharAt(i);
        // Signs and blanks are refused too, so a result of zero or more proves that the full width
        // was digits; "003" gives 3.
        if (c < '0' || c > '9')
            return -1;
        // Cannot overflow for the widths used here: the longest field has 16 digits, and int64_t
        // holds any 18-digit number.
        value = value * 10 + (c - '0');
    }
    return value;
}

// The code sits in bytes 8 to 15. A shorter reply gives an empty string, and code[0] of an empty
// std::string is the null character, so callers may test the first letter without looking at the
// length.
std::string Code(const QvString& reply) {
    return reply.GetLength() >= 16 ? std::string(reply.GetCStr() + 8, 8) : std::string();
}

// A true reply whose length, marker and checksum agree with its payload
// length L (offset 48).
bool PayloadChecks(const QvString& reply, int64_t* payloadLength, const char** why) {
    // The length is settled first because the later comparisons rely on it: with L payload bytes
    // the marker lies at 72 + L and the checksum at 80 + L, both inside a reply of exactly L + 128
    // bytes. A field that is not numeric gives -1 and stops here.
    const int64_t length = Field(reply, 48, 16);
    if (length < 0 || reply.GetLength() != length + kFrameBytes) {
        *why = "length";
        return false;
    }
    const char* bytes = reply.GetCStr();
    if (memcmp(bytes + kHeaderBytes + length, "qvibssha", 8) != 0) {
        *why = "marker";
        return false;
    }
    QvString sha1;
    QvUtil::Sha1HexOfLargeBuffer(bytes + kHeaderBytes, &sha1, length);
    // Compares the 40 hex characters byte for byte, so upper or lower case must agree with what
    // the hash helper produces.
    if (memcmp(bytes + kHeaderBytes + length + 8, sha1.GetCStr(), 40) != 0) {
        *why = "sha1";
        return false;
    }
    *payloadLength = length;
    return true;
}

// The first 8 bytes of a reply as the preamble error shows them.
std::string DescribePreamble(const QvString& reply) {
    // Printable bytes appear in quotes and the others by number: a reply starting with H, T and a
    // line feed gives 0:'H', 1:'T', 2:ascii=10. This keeps control bytes out of the log line.
    std::string text;
    for (int32_t i = 0; i < 8 && i < reply.GetLength(); ++i) {
        // Unsigned, so bytes from 128 up show as 128 to 255 and not as negative numbers.
        const unsigned char c = static_cast<unsigned char>(reply.GetCharAt(i));
        if (i > 0)
            text += ", ";
        text += std::to_string(i) + ":";
        text += (c >= 32 && c <= 126) ? "'" + std::string(1, static_cast<char>(c)) + "'"
                                      : "ascii=" + std::to_string(c);
    }
    return text;
}

// Pads to three places, 7 becoming "007", which is enough for the 500 clumps allowed and keeps
// clump file names of equal length.
std::string ThreeDigits(int32_t value) {
    char text[16];
    snprintf(text, sizeof(text), "%03d", value);
    return text;
}

// One object carries one job through download, unpacking, preparation and hand-over. Each step
// that gives up has already recorded the failure through Fail or ProgressLost before it returns
// false, so a caller just stops and must not report again. All steps share progress_ and reply_,
// which makes the order in Run binding.
class FetchJob {
public:
    // The host id and the package code are dereferenced here, so they must not be null; the entry
    // point at the end checks that. The private key and the token may be null.
    FetchJob(const QvString* hexEmail, const QvString* hexPassword, const QvString* hexPrivateKey,
             const QvString* authToken, const QvString* hguidToInheritFrom, const QvString* ibsCode)
        : hexEmail_(hexEmail),
          hexPassword_(hexPassword),
          hexPrivateKey_(hexPrivateKey),
          authToken_(authToken),
          from_(hguidToInheritFrom->GetCStr()),
          ibsCode_(ibsCode->GetCStr()) {}

    // False when the job's outcome could not be written in the progress
    // file: the job then ended failing, before any hand-over, or after a
    // swap-in whose own last word stays in the file.
    bool Run();

private:
    // ---- Reporting ----
    void Log(const char* level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // False (logged) when the progress file could not be replaced.
    bool Write(const char* stage, int32_t permille);
    // Ends the job in the progress file with the given code at 1000 per mille. When even that
    // cannot be written, OutcomeUnsaid takes over, and Run then returns false. It does not stop
    // the caller, which has to return by itself.
    void Fail(int32_t code) {
        progress_.ibsFinalResult = code;
        if (!Write(kIbsStageDoneFailure, 1000))
            OutcomeUnsaid();
    }
    // A stage that could not be written ends the job: nobody could follow it
    // or learn how it ended. Always false.
    bool ProgressLost(const char* stage);
    // The job's outcome could not be written; outcome (may be empty) is the
    // real one, for the log.
    void OutcomeUnsaid(const char* outcome = "");
    // ---- The download ----
    bool Start();
    bool FirstRequest();
    bool CheckDiskSpace();
    bool DownloadClump(int32_t clump);
    // Leaves the answer in reply_, replacing the previous one, so everything needed from a reply
    // must be read before the next request.
    bool Request(int32_t clump, int64_t firstByte, int64_t count, bool* timedOut);
    // ---- Unpacking, preparation and hand-over ----
    bool Unpack();
    bool SortPackage(QvStringVector* doneFiles);
    bool UnpackExtras(const QvString* zip);
    bool CheckPackage(QvStringVector* doneFiles, int64_t unpackStart);
    bool Prepare(const QvStringVector& doneFiles);
    bool WriteFreshInstallFile();
    bool HandOver(const QvStringVector& doneFiles);
    void WaitForSwapIn();
    // True when the swap-in job took the hand-over and ended (the swap lock
    // is free) while the progress file still shows the hand-over or the
    // swap; *stage receives that stage.
    bool SwapInEndedWithoutItsWord(QvString* stage);
    // The stage (and the code) the progress file holds; false when it could
    // not be read.
    static bool ReadStage(QvString* stage, QvString* code = nullptr);

    QvString ClumpPath(int32_t clump, bool complete) const;

    // These four are borrowed, not copied: the caller's strings have to outlive the job, which for
    // the entry point means until Run returns.
    const QvString* hexEmail_;
    const QvString* hexPassword_;
    const QvString* hexPrivateKey_;
    const QvString* authToken_;
    std::string from_;
    std::string ibsCode_;
    // Part of the names of the clump files, the unpack folder and the archive folder. Resuming
    // works because an earlier run's value is taken over here, which leads to the same names
    // again.
    std::string dateTime_;
    QvString myHguid_;
    // Ends in a backslash, so names are appended to it directly; inheritFolder_ and unpackFolder_
    // do not, and need a separator.
    QvString dataDir_;
    QvString inheritFolder_;
    QvString unpackFolder_;
    QvString dataCentreUrl_;
    QvString reply_;
    // Write hands over the whole record each time. Fields that a stage does not set keep their
    // values from the stage before.
    QvIbsProgress progress_;
    int32_t numClumps_ = 0;
    int64_t firstClumpBytes_ = 0;
    // Exact for a package of one clump, a flat estimate for more. Both the disk space check and
    // the download's per mille figure are built on it.
    int64_t estimateBytes_ = 0;
    // Taken from the name of the package's key file. It replaces this computer's id in the fresh
    // install file and picks the key file to install.
    QvString embeddedHguid_;
    // Serves the log lines; no decision depends on it.
    QvString lastClumpName_;
    bool handedOver_ = false;     // the swap-in flag was raised
    bool outcomeUnsaid_ = false;  // the job's end is not in the progress file
};

// The level is passed with its trailing blank, or empty for plain messages, and the format
// continues the line behind the host id, hence the leading commas. Text beyond 2047 characters of
// the formatted part is cut off.
void FetchJob::Log(const char* level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char tail[2048];
    vsnprintf(tail, sizeof(tail), format, args);
    va_end(args);
    // Masking runs over the finished line, so the package code is hidden wherever it came in, also
    // inside paths or helper texts passed as arguments.
    const std::string line = InheritMasked(
        std::string(level) + "QvHttp::InheritBackupStateFromHguid_FetchIbsAndPrepIt (processId=" +
            std::to_string(QvGetCurrentProcessId()) + ") - inheritingFromHguid=" + from_ + tail,
        ibsCode_);
    QvLog(line.c_str());
}

bool FetchJob::Write(const char* stage, int32_t permille) {
    // The record changes even when the write fails, so a later Fail starts from this stage's
    // values and overrides stage, per mille and result.
    progress_.inheritStage = stage;
    progress_.progOutOfThousand = permille;
    return QvUiUtil::InheritBackupState_WriteOut_qv_ibs_progress_xml(progress_);
}

bool FetchJob::ProgressLost(const char* stage) {
    Log("ERROR ",
        ", could not write stage %s into the progress file, so ending the job: no caller "
        "could follow it, ibsCode=%s",
        stage, ibsCode_.c_str());
    // This tries the file once more. If the failure can be written now, the outcome is said after
    // all, outcomeUnsaid_ stays false and Run returns true.
    Fail(kOther);
    return false;
}

void FetchJob::OutcomeUnsaid(const char* outcome) {
    // Set before the clean-up below, so that Run reports the unsaid outcome also when the early
    // return is taken.
    outcomeUnsaid_ = true;
    QvString path;
    QvUiUtil::InheritBackupState_ProgressFilePath(&path);
    // Before the hand-over the file holds an earlier stage of this job,
    // which is no longer true: a caller waiting on it would wait for ever,
    // while a file that disappeared tells it the job failed. After the
    // hand-over the swap-in job's own word stays.
    if (!handedOver_ && !QvFile::ForceDeleteFile(path.GetCStr())) {
        Log("ERROR ",
            ", could not write the failure into the progress file, nor remove it: %s, "
            "ibsCode=%s",
            path.GetCStr(), ibsCode_.c_str());
        return;
    }
    Log("ERROR ", ", could not write the job's outcome into the progress file%s%s, ibsCode=%s",
        handedOver_ ? "" : ", removed it", outcome, ibsCode_.c_str());
}

// The temporary and the finished name differ, so a half-loaded clump is not taken for a whole one.
// Clump 7 ends in "_007.ibs" when complete and in "_ibs_007.qvtmp" while loading. Both depend on
// the date-time and the hashed code alone, which lets a resumed run find them.
QvString FetchJob::ClumpPath(int32_t clump, bool complete) const {
    QvString path(&inheritFolder_);
    const std::string name =
        "\\downld_" + dateTime_ + "_" + InheritCodeForNames(ibsCode_) +
        (complete ? "_" + ThreeDigits(clump) + ".ibs" : "_ibs_" + ThreeDigits(clump) + ".qvtmp");
    path.Append(name.c_str());
    return path;
}

// Settles ids, folders and the date-time, writes the first stage and clears an old stop flag. Must
// run before every other step, since they build their paths and requests from what is set here.
bool FetchJob::Start() {
    QvUiUtil::GetHguidWithFallback(&myHguid_);
    QvFile::GetQvDataDir(&dataDir_);
    inheritFolder_ = InheritFolder();
    QvBestEffort(QvFile::MakeSureDirectoryExists(inheritFolder_.GetCStr()),
                 "a write into it says when it is missing");
    // A run killed while downloading the same package is resumed: its
    // date-time names the clump files already on disk.
    int32_t permille = 0;
    int32_t result = 0;
    QvString code, stage, dateTime;
    // Resumes for the same package code and only while the old run was still at its beginning or
    // downloading. A run that got further, or a date-time that is not 14 characters long, leads to
    // a new date-time and so to new files and folders.
    if (QvUiUtil::InheritBackupState_ReadValuesFrom_qv_ibs_progress_xml(
            &permille, &result, &code, &stage, &dateTime, nullptr) &&
        code.Equals(ibsCode_.c_str()) && dateTime.GetLength() == 14 &&
        (stage.Equals(kIbsStageBegin) || stage.Equals(kIbsStageDownloading))) {
        dateTime_ = dateTime.GetCStr();
        Log("WARNING ",
            ", resuming the download of an earlier run of the same package, "
            "dateTime=%s",
            dateTime_.c_str());
    } else {
        char now[32] = {};
        GetGmtDateTimeChars(now);
        dateTime_ = now;
    }
    unpackFolder_ = InheritUnpackFolder(dateTime_, ibsCode_);
    QvBestEffort(QvFile::MakeSureDirectoryExists(unpackFolder_.GetCStr()),
                 "a write into it says when it is missing");
    Log("", ", ibsCode=%s, myOldHguid=%s, unpackFolder=%s, softwareVersion=%s", ibsCode_.c_str(),
        myHguid_.GetCStr(), unpackFolder_.GetCStr(), kQvClientVersion);
    // Set ahead of the key check below, so that a failure there is already written under the right
    // package and date-time.
    progress_.currentIbs = ibsCode_;
    progress_.ibsFileDateTime = dateTime_;
    // Takes the present GMT time in milliseconds, not a span; no later step of this job changes
    // it.
    progress_.millisSinceStart = GetCurrentGmtMillis();
    // The entry point lets a null key through on purpose of this check, which gives that case its
    // own result code in the progress file.
    if (hexPrivateKey_ == nullptr || hexPrivateKey_->GetLength() < 2) {
        QvLog("QvHttp::InheritBackupStateFromHguid_FetchIbsAndPrepIt - bad privEncryKey");
        Fail(kBadPrivateKey);
        return false;
    }
    progress_.lastDownloadRequestSuccessful = true;
    progress_.numBytesInEachDownloadPiece = 1;
    progress_.downloadKbitsPerSec = 1;
    if (!Write(kIbsStageBegin, 0))
        return ProgressLost(kIbsStageBegin);
    GetDataCenterUrlWithTrailingSlash(&dataCentreUrl_, kQvUrlKindCentralAuthority);
    QvString stop(&inheritFolder_);
    stop.Append("\\qv_ibs_stop_flag.txt");
    // A flag left from an earlier download would otherwise stop this one at its first look, which
    // comes after the first piece request.
    if (QvFile::FileExists(&stop)) {
        Log("WARNING ", ", found stop file and so removing it: %s", stop.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&stop), "a consumed flag; a leftover is only taken again");
    }
    return true;
}

// Asks for count bytes of one clump from firstByte on. A false result with timedOut set means the
// time ran out, and callers treat that differently from other failures; on true the bytes are in
// reply_ but still unchecked.
bool FetchJob::Request(int32_t clump, int64_t firstByte, int64_t count, bool* timedOut) {
    const QvString first(std::to_string(firstByte).c_str());
    const QvString most(std::to_string(count).c_str());
    const QvString from(from_.c_str());
    const QvString code(ibsCode_.c_str());
    return DoHttpPostInheritBackupStateDownloadRequestWithRetry(
        &dataCentreUrl_, hexEmail_, hexPassword_, hexPrivateKey_, authToken_, &first, &most, clump,
        &myHguid_, &from, &code, timedOut, &reply_);
}

// Asks for 10 bytes of clump 1 just to learn the shape of the package: the number of clumps and
// the size of the first. The checks go from length to preamble to code to fields, each making the
// next one's reads valid.
bool FetchJob::FirstRequest() {
    bool timedOut = false;
    const int64_t before = GetCurrentGmtMillis();
    if (!Request(1, 0, 10, &timedOut)) {
        if (timedOut) {
            const int64_t took = GetCurrentGmtMillis() - before;
            Log("ERROR ",
                ", very first network request to prepare IBS file timed out, "
                "ibs_codeB=%s, numMillis = %" PRId64 " (numSeconds=%" PRId64 ")",
                ibsCode_.c_str(), took, took / 1000);
            Fail(kTimedOut);
        } else {
            Log("ERROR ", ", HTTP POST error");
            Fail(kBadReply);
        }
        return false;
    }
    if (reply_.GetLength() == 0) {
        Log("ERROR ", ", incorrect number of bytes of zero returned from datacenter");
        Fail(kBadReply);
        return false;
    }
    // From here on the code and every header field lie within the reply, so Code cannot return an
    // empty string below.
    if (reply_.GetLength() < kHeaderBytes) {
        Log("ERROR ", ", too few bytes returned from datacenter=%d", reply_.GetLength());
        Fail(kBadReply);
        return false;
    }
    if (!reply_.StartsWith("qvibs")) {
        Log("ERROR ", ", wrong preamble returned from datacenter, not qvibs: %s",
            DescribePreamble(reply_).c_str());
        Fail(kBadReply);
        return false;
    }
    const std::string code = Code(reply_);
    // A code starting with f is a refusal the server worded properly and is sorted into its own
    // result codes; one starting with t is an acceptance. Any other first letter counts as a
    // broken reply.
    if (code[0] == 'f') {
        Log("WARNING ", ", well formed rejection error_f_ returned from datacenter=%s",
            code.c_str());
        if (IsCredentialRejection(code)) {
            Fail(kCredentialsRefused);
        } else if (code == "f_prvkey") {
            Fail(kPrivateKeyRefused);
        } else if (code == "f_hguid2") {
            Fail(kHostRefused);
        } else {
            Log("ERROR ", ", well formed rejection error_f_ UNUSUAL from datacenter=%s",
                code.c_str());
            Fail(kOther);
        }
        return false;
    }
    if (code[0] != 't') {
        Log("ERROR ", ", badly_7 formed response returned from datacenter=%s", code.c_str());
        Fail(kBadReply);
        return false;
    }
    // A field that is not numeric gives -1, which the range check below refuses along with 0 and
    // anything above 500.
    numClumps_ = static_cast<int32_t>(Field(reply_, 45, 3));
    const char* why = "";
    int64_t payload = 0;
    // The three digits right behind "qvibs" name the clump, so a good answer to this request
    // begins with "qvibs001".
    if (numClumps_ < 1 || numClumps_ > kMaxClumps || Field(reply_, 5, 3) != 1) {
        Log("ERROR ", ", bad numClumps=%d or clump number in the first reply", numClumps_);
        Fail(kBadReply);
        return false;
    }
    if (!PayloadChecks(reply_, &payload, &why)) {
        // An expectedLen of 127 in this line means the length field was not numeric: -1 plus the
        // 128 frame bytes.
        Log("ERROR ", ", but length was incorrect returnedLen=%d, expectedLen=%" PRId64 " (%s)",
            reply_.GetLength(), Field(reply_, 48, 16) + kFrameBytes, why);
        Fail(kBadReply);
        return false;
    }
    // The size of the whole first clump, unlike the payload length at offset 48, which covers just
    // the bytes sent in this reply.
    firstClumpBytes_ = Field(reply_, 24, 16);
    if (firstClumpBytes_ < kSmallestFirstClump || firstClumpBytes_ > kLargestFirstClump) {
        Log("ERROR ", ", but too small or large FIRST_totalNumBytesInOneClumpIbsFile=%" PRId64,
            firstClumpBytes_);
        Fail(kOther);
        return false;
    }
    estimateBytes_ = numClumps_ >= 2 ? numClumps_ * kClumpEstimateBytes : firstClumpBytes_;
    // Provisional: once the disk space check has passed, CheckDiskSpace replaces it with the
    // estimate for the whole package.
    progress_.totNumBytesInIbsFile = firstClumpBytes_;
    progress_.currentClumpNumber = 1;
    progress_.numClumpsTotal = numClumps_;
    if (!Write(kIbsStageBegin, 1))
        return ProgressLost(kIbsStageBegin);
    return true;
}

bool FetchJob::CheckDiskSpace() {
    const int64_t freeMB = QvFile::GetFreeDiskSpaceInMegaBytes(inheritFolder_.GetCStr());
    QvString testFile(&dataDir_);
    testFile.Append("ibs_fail_disk.txt");
    // A file of this name in the data folder makes the step fail whatever the real space is, so
    // the lack of space can be tried out.
    if (QvFile::FileExists(&testFile)) {
        Log("ERROR ",
            ", QvFile::GetFreeDiskSpaceInMegaBytes returned MB=%" PRId64 ", BUT TEST FAIL ANYWAY",
            freeMB);
        Fail(kNoDiskSpace);
        return false;
    }
    // The need worked out below is at least 50 as well, so this check changes no result; it gives
    // a very full disk its own log line.
    if (freeMB < 50) {
        Log("ERROR ", ", QvFile::GetFreeDiskSpaceInMegaBytes returned less than 50 MB=%" PRId64,
            freeMB);
        Fail(kNoDiskSpace);
        return false;
    }
    // Allows ten times the package size, for the zips and what they unpack to, plus 50 MB. One
    // clump of 104857600 bytes needs 1000 + 50 = 1050 MB; three clumps, estimated at 1536000000
    // bytes, need 14648 + 50 = 14698 MB.
    const int64_t neededMB = estimateBytes_ * 10 / 1048576 + 50;
    if (freeMB < neededMB) {
        if (numClumps_ >= 2) {
            Log("ERROR ",
                ", not enough disk space, MB free=%" PRId64
                " in %s because estimate "
                "for all clump files once unpacked is %" PRId64
                " MBytes, and total "
                "estimate of numBytes for all clumps is %" PRId64 " bytes.",
                freeMB, inheritFolder_.GetCStr(), neededMB, estimateBytes_);
        } else {
            Log("ERROR ",
                ", not enough disk space, MB free=%" PRId64
                " in %s because ibs file "
                "is %" PRId64 " bytes, and our estimate for unpacked is %" PRId64 " MBytes.",
                freeMB, inheritFolder_.GetCStr(), estimateBytes_, neededMB);
        }
        Fail(kNoDiskSpace);
        return false;
    }
    progress_.totNumBytesInIbsFile = estimateBytes_;
    if (!Write(kIbsStageDownloading, 100))
        return ProgressLost(kIbsStageDownloading);
    return true;
}

// Brings one clump to disk: finds its size, takes over what an earlier run left, then appends
// checked pieces to the temporary file and finally renames it. nextByte always equals the number
// of good bytes in that file, which is what makes resuming and repeating possible.
bool FetchJob::DownloadClump(int32_t clump) {
    const QvString temp = ClumpPath(clump, false);
    const QvString complete = ClumpPath(clump, true);
    int64_t clumpBytes = firstClumpBytes_;
    // The first reply told the size of clump 1 only, so each later clump is asked for 10 bytes
    // first, to read its full size from the header.
    if (clump >= 2) {
        bool timedOut = false;
        if (!Request(clump, 0, 10, &timedOut)) {
            if (timedOut) {
                Log("ERROR ", ", prefetch_A of clumpNum greater than 1 timed out, clumpNum=%d",
                    clump);
                Fail(kTimedOut);
            } else {
                Fail(kBadReply);
            }
            return false;
        }
        // Read ahead of the length check, which works because Code answers a short reply with an
        // empty string.
        const std::string code = Code(reply_);
        if (reply_.GetLength() < kHeaderBytes || !reply_.StartsWith("qvibs") ||
            (code[0] != 't' && code[0] != 'f')) {
            Fail(kBadReply);
            return false;
        }
        // Unlike in the first request, the kind of refusal is not sorted here: each ends as
        // refused credentials, and the log line keeps the actual code.
        if (code[0] == 'f') {
            Log("WARNING ",
                ", well formed rejection error_f_ returned from 10 byte prefetch of "
                "clumpNum=%d, formedError=%s",
                clump, code.c_str());
            Fail(kCredentialsRefused);
            return false;
        }
        clumpBytes = Field(reply_, 24, 16);
    }
    // What an earlier, killed run of this package left of the clump. The
    // download resumes behind the bytes the temporary file holds, so a file
    // whose size could not be had ends this try: appending on a guess would
    // put the clump's bytes behind what is already there.
    int64_t nextByte = 0;
    int64_t completeBytes = 0;
    const QvReadOutcome completeLook = QvReadFileSize(complete.GetCStr(), &completeBytes);
    // A finished file of exactly the expected size is counted as downloaded and not fetched again.
    // lastClumpName_ is left alone here; Unpack sets it when it unzips the clump.
    if (completeLook == QvReadOutcome::kRead && completeBytes == clumpBytes) {
        progress_.numBytesDownloaded += clumpBytes;
        return true;
    }
    const QvReadOutcome tempLook = QvReadFileSize(temp.GetCStr(), &nextByte);
    if (completeLook == QvReadOutcome::kUnreadable || tempLook == QvReadOutcome::kUnreadable) {
        Log("ERROR ", ", could not look at the download file of clumpNum=%d, bailing: %s", clump,
            (completeLook == QvReadOutcome::kUnreadable ? complete : temp).GetCStr());
        Fail(kOther);
        return false;
    }
    // A temporary file longer than the clump cannot be its beginning, so it is dropped and loading
    // starts at byte 0. One of exactly the clump's size skips the loop and goes straight to the
    // rename.
    if (nextByte > clumpBytes) {
        if (!QvFile::DeleteFile(&temp)) {
            Log("ERROR ", ", could not remove the overlong download file of clumpNum=%d: %s", clump,
                temp.GetCStr());
            Fail(kOther);
            return false;
        }
        nextByte = 0;
    }
    // Bytes from an earlier run count as progress, so the per mille figure does not fall back
    // after a restart.
    progress_.numBytesDownloaded += nextByte;
    QvString stop(&inheritFolder_);
    stop.Append("\\qv_ibs_stop_flag.txt");
    int64_t lastWrite = 0;
    // nextByte moves on only after a checked and stored piece. Every other pass that does not end
    // the job asks for the same range again and uses up one request of the allowance.
    for (int32_t requestCount = 1; requestCount <= kMaxRequestsPerClump && nextByte < clumpBytes;
         ++requestCount) {
        int64_t piece = kPieceBytes;
        // The last piece is cut to what is left: a clump of 100000000 bytes is fetched as
        // 41943040, 41943040 and 16113920.
        if (nextByte + piece > clumpBytes)
            piece = clumpBytes - nextByte;
        if (piece <= 0) {
            Log("ERROR ", ", we are about to request zero bytes in clumpNum=%d, bailing", clump);
            Fail(kOther);
            return false;
        }
        bool timedOut = false;
        const int64_t before = GetCurrentGmtMillis();
        const bool answered = Request(clump, nextByte, piece, &timedOut);
        // At least 1, because the rate below divides by it and the clock may show no difference,
        // or even go back, between the two readings.
        const int64_t elapsed = std::max<int64_t>(1, GetCurrentGmtMillis() - before);
        // Bytes times 8000 over milliseconds gives bits per second, and the last division makes
        // kilobits: 41943040 bytes in 10000 ms are 33554. The size asked for is used, also when
        // the request brought nothing.
        const int64_t rateKbits = std::max<int64_t>(1, piece * 8000 / elapsed / 1000);
        bool valid = false;
        if (!answered) {
            if (!timedOut) {
                Log("ERROR ", ", failed HTTP on requestB count=%d", requestCount);
                Fail(kPieceRequestFailed);
                return false;
            }
            Log("WARNING ",
                ", failed HTTP request on requestCountA=%d because of TIMEOUT after "
                "milliSeconds=%" PRId64,
                requestCount, elapsed);
        } else if (reply_.GetLength() != piece + kFrameBytes) {
            // A refusal is told from a piece by its length, so this branch decides which short
            // replies end the job and which are worth another request. Empty replies and those
            // under 24 bytes are repeated without reading a code.
            if (reply_.GetLength() == 0) {
                Log("WARNING ", " incorrect_zero_bytes_returned on requestCount=%d", requestCount);
            } else if (reply_.GetLength() < 24) {
                Log("WARNING ", " incorrect_less_than_24_bytes_returned on requestCount=%d",
                    requestCount);
            } else {
                const std::string code = Code(reply_);
                Log("WARNING ", ", too_few_bytes_err_str=%s", code.c_str());
                // Credentials or a key can be refused in the middle of a download, after earlier
                // pieces were accepted. Repeating would not help, so the job ends at once.
                if (IsCredentialRejection(code)) {
                    Log("ERROR ", " uname_password_error=%s", code.c_str());
                    Fail(kCredentialsRefused);
                    return false;
                }
                if (code == "f_prvkey") {
                    Log("ERROR ", " priv_key_error=%s", code.c_str());
                    Fail(kPrivateKeyRefused);
                    return false;
                }
                // Also catches the host refusal that has its own result in FirstRequest; here it
                // ends as kOther.
                if (code[0] == 'f') {
                    Log("ERROR ", " unknown_error_but_well_formed=%s", code.c_str());
                    Fail(kOther);
                    return false;
                }
                Log("WARNING ", " unknown_loop_error_but_continuing=%s", code.c_str());
            }
        } else {
            // The clump count must stay what the first reply said. A different one means the
            // server no longer describes the same package, and its pieces would not fit those
            // already on disk.
            const int64_t clumps = Field(reply_, 45, 3);
            if (clumps < 1 || clumps > kMaxClumps || clumps != numClumps_) {
                Log("ERROR ", ", piece reply with numClumps=%" PRId64 " not %d", clumps,
                    numClumps_);
                Fail(kBadReply);
                return false;
            }
            const char* why = "";
            int64_t payload = 0;
            const int64_t named = Field(reply_, 5, 3);
            if (named != clump) {
                // Another clump's bytes must never be appended to this one.
                Log("WARNING ",
                    ", looping but whichClumpFromServer=%" PRId64
                    " while fetching "
                    "clumpNum=%d, refusing the piece and asking again",
                    named, clump);
            } else if (!PayloadChecks(reply_, &payload, &why)) {
                // A wrong length field is logged with the marker text too; only the checksum has a
                // message of its own. In all these cases the piece is dropped and asked for again.
                Log("WARNING ",
                    std::string_view(why) == "sha1"
                        ? ", sha1_did_not_match on requestCount=%d"
                        : ", could_not_find_start_qvibssha_marker requestCount=%d",
                    requestCount);
            } else {
                QvString appendError;
                // Writing piece bytes is right because both checks have passed: the reply is piece
                // + 128 bytes long and its length field plus 128 equals that as well, so the
                // payload is exactly the piece.
                if (!QvFile::AppendBufToFileWithErrName(
                        temp.GetCStr(), reply_.GetCStr() + kHeaderBytes,
                        static_cast<int32_t>(piece), &appendError)) {
                    Log("ERROR ",
                        ", could not append data to download file_B, requestCount=%d, "
                        "AppendErr=%s",
                        requestCount, appendError.GetCStr());
                    // The free space, not the error text, decides the code: with 100 MB or more
                    // left the failure must have another cause, below that it is reported as a
                    // full disk.
                    if (QvFile::GetFreeDiskSpaceInMegaBytes(inheritFolder_.GetCStr()) >= 100) {
                        Fail(kOther);
                    } else {
                        Log("ERROR ", ", NO SPACE in dir=%s", inheritFolder_.GetCStr());
                        Fail(kNoDiskSpace);
                    }
                    return false;
                }
                valid = true;
                nextByte += piece;
                progress_.numBytesDownloaded += piece;
            }
        }
        // Leaves before the report below, so the final piece of a clump is neither written as
        // progress nor followed by a look at the stop flag.
        if (nextByte >= clumpBytes)
            break;
        const int64_t now = GetCurrentGmtMillis();
        // Reports after the first request of a clump and then only when more than a second has
        // passed since the last report. The stop flag is looked at in the same rhythm.
        if (requestCount == 1 || now - lastWrite > 1000) {
            lastWrite = now;
            progress_.currentClumpNumber = clump;
            progress_.lastDownloadRequestSuccessful = valid;
            progress_.downloadRequestCount = requestCount;
            progress_.numBytesInEachDownloadPiece = 0;
            progress_.downloadKbitsPerSec = rateKbits;
            // Maps the download to 101 to 499, between the 100 written before it and the 500
            // written after it. With an estimate of 1536000000 bytes, 800000000 loaded give 260,
            // while 41943040 give 13 and are raised to 101. The upper bound matters because real
            // clumps may exceed the estimate.
            const int64_t permille = std::clamp<int64_t>(
                progress_.numBytesDownloaded * 500 / std::max<int64_t>(1, estimateBytes_), 101,
                499);
            if (!Write(kIbsStageDownloading, static_cast<int32_t>(permille)))
                return ProgressLost(kIbsStageDownloading);
            if (QvFile::FileExists(&stop)) {
                Log("ERROR ", ", caller stopped download, requestCount=%d", requestCount);
                Fail(kStopped);
                return false;
            }
        }
    }
    if (!QvFile::AtomicMove(&temp, &complete)) {
        Log("ERROR ", ", could not rename final file to: %s", complete.GetCStr());
        Fail(kOther);
        return false;
    }
    lastClumpName_.Set(&complete);
    return true;
}

}  // namespace

// Holds for the whole process until it is set again; passing null restores the normal behaviour.
void SetInheritSwapInStarterForTesting(void (*starter)()) {
    g_swapInStarter = starter;
}

// ---- Shared helpers ---------------------------------------------------------

QvString InheritFolder() {
    // Returned without a trailing backslash, so callers put one in front of the names they append.
    // The folder is not created here.
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    folder.Append("qvinherit");
    return folder;
}

// Gives "ibs_" and the first 24 characters of the code's SHA-1, 28 characters in all. The same
// code always gives the same name, as resuming requires, while the code itself does not show up in
// file names.
std::string InheritCodeForNames(const std::string& ibsCode) {
    QvString sha1;
    QvUtil::Sha1HexOfBuffer(ibsCode.data(), static_cast<int32_t>(ibsCode.size()), &sha1);
    return "ibs_" + std::string(sha1.GetCStr()).substr(0, 24);
}

// Built from the same two values as the clump file names, so a resumed run comes back to the same
// folder and a new date-time gets a fresh one.
QvString InheritUnpackFolder(const std::string& dateTime, const std::string& ibsCode) {
    QvString folder = InheritFolder();
    folder.Append(("\\unpack_" + dateTime + "_" + InheritCodeForNames(ibsCode)).c_str());
    return folder;
}

// Takes the folder with or without one trailing separator: "C:\x" and "C:\x\" both give "C:\x\"
// followed by the name. Nothing is looked up on disk.
QvString InheritUnpackFile(const QvString* unpackFolder, const char* name) {
    QvString path(unpackFolder);
    if (path.EndsWith("\\") || path.EndsWith("/"))
        path.Erase(path.GetLength() - 1, 1);
    path.Append("\\");
    path.Append(name);
    return path;
}

std::string InheritMasked(std::string text, const std::string& ibsCode) {
    // Besides leaving very short codes as they are, this keeps out the empty one: an empty search
    // text is found at every position, and the loop below would insert forever.
    if (ibsCode.size() < 5)
        return text;
    const std::string masked = "ibs_" + MaskedSecretForLog(ibsCode);
    // The search goes on behind the inserted text, so a masked form that happened to contain the
    // code could not send it round again.
    for (size_t at = text.find(ibsCode); at != std::string::npos;
         at = text.find(ibsCode, at + masked.size())) {
        text.replace(at, ibsCode.size(), masked);
    }
    return text;
}

namespace {

// Compared with the end of the file name, so the package may put any prefix in front of it.
constexpr char kExtrasArchiveTail[] = "qvbackup_state_extras.zip";
// Subfolder of the unpack folder. Besides the settings file, HandOver takes the inherited
// qvdc_synchostinfo.xml from here.
constexpr char kExtrasFolder[] = "qvbackup_state_extra";

// The data folder's files the swap-in archives (relative, "/" separated),
// after the done files and "qvinfo.xml".
constexpr const char* kDataFilesToArchive[] = {
    "qvvol_system_volume/qvvol_id.xml",
    "qvbackup/qvfileids.dat",
    "qvbackup/qvlastassignedfileid.dat",
    "qvreports/qvdc_synchostinfo.xml",
    "qvreports/qvlist_filesremaining.txt",
    "qvreports/qvstat_endfirstbackupmillis.txt",
    "qvreports/qvstat_endinstallmillis.txt",
    "qvreports/qvstat_last_synchostinfo_serv.xml",
    "qvreports/qvstat_lastbackupcompleted.xml",
    "qvreports/qvstat_remainingbackup.xml",
    "qvreports/qvstat_startfirstbackupmillis.txt",
    "qvreports/qvstat_startinstallmillis.txt",
    "qvreports/qvstat_totalbackup.xml",
    "qvreports/rollback_settings_hist_finalized.txt",
    // Replaced by the install list too: archived so a rollback can put the
    // computer's own rules back.
    "qvexcluderules_editable.xml",
};

// The length test comes first because the subtraction would otherwise point in front of the text.
// Upper and lower case count as different.
bool EndsWith(const char* text, const char* tail) {
    const size_t length = strlen(text);
    const size_t tailLength = strlen(tail);
    return length >= tailLength && strcmp(text + length - tailLength, tail) == 0;
}

}  // namespace

// Unzips the clumps in ascending order into one common folder and then runs the remaining steps.
// Its result tells just whether the chain got through; Run ignores it, since each step has
// recorded its own failure.
bool FetchJob::Unpack() {
    const int64_t unpackStart = GetCurrentGmtMillis();
    for (int32_t clump = 1; clump <= numClumps_; ++clump) {
        const QvString complete = ClumpPath(clump, true);
        // Only a clump that is not there is passed over; one whose facts
        // could not be had is unzipped all the same (and a clump that does
        // not unzip fails the job).
        int64_t clumpBytes = 0;
        if (QvReadFileSize(complete.GetCStr(), &clumpBytes) == QvReadOutcome::kMissing) {
            Log("ERROR ", ", finished downloading, but now cannot find clumpNum=%s",
                ThreeDigits(clump).c_str());
            continue;
        }
        // The unzip refuses entries that would leave the unpack folder.
        if (!QvZip::QvSimpleUnZipToDir(&complete, &unpackFolder_)) {
            Log("ERROR ",
                ", FAIL_A found file for clumpNum=%s, but could not unzip downloaded "
                "IBS fileName=%s, ibsCode=%s, numBytesInZipFile=%" PRId64,
                ThreeDigits(clump).c_str(), complete.GetCStr(), ibsCode_.c_str(),
                QvFile::GetFileSizeInBytes(&complete));
            Fail(kOther);
            return false;
        }
        lastClumpName_.Set(&complete);
    }
    progress_.currentClumpNumber = numClumps_;
    progress_.numClumpsTotal = numClumps_;
    if (!Write(kIbsStageUnpacking, 525))
        return ProgressLost(kIbsStageUnpacking);
    Log("", ", unzip stage completely done, where last fully unzipped fileName=%s",
        lastClumpName_.GetCStr());
    QvStringVector doneFiles;
    // The order matters: SortPackage fills the done-file list and the embedded id, CheckPackage
    // verifies both, and the last two steps use them unchecked. The first false ends the chain.
    return SortPackage(&doneFiles) && CheckPackage(&doneFiles, unpackStart) && Prepare(doneFiles) &&
           HandOver(doneFiles);
}

// Walks the unpacked files once and picks three kinds by name: the key file, the done files and
// the zip with the extras. Files of other names are passed over without a message.
bool FetchJob::SortPackage(QvStringVector* doneFiles) {
    QvStringVector entries;
    if (!QvFile::GetListOfFilesInDir(&unpackFolder_, &entries)) {
        Log("ERROR ",
            ", FAIL_B after unzip could not get filelist, ibsCode: %s, "
            "unpackFolderName=%s, lastZipFileUnzippedIntoFolder=%s",
            ibsCode_.c_str(), unpackFolder_.GetCStr(), lastClumpName_.GetCStr());
        Fail(kOther);
        return false;
    }
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        const QvString* path = entries.GetAt(i);
        const char* name = QvFile::GetSimpleFileNamePtrInsideAbsFilePath(path);
        if (EndsWith(name, ".pem")) {
            embeddedHguid_.Set(name);
            // 35 is "userPub" (7) plus an id of 24 plus ".pem" (4), so the id starts at offset 7.
            // With another length the whole name stays in place, for the length check in
            // CheckPackage to judge.
            if (embeddedHguid_.GetLength() == 35)
                embeddedHguid_ = embeddedHguid_.Substring(7, 24);
        } else if (EndsWith(name, ".dat") && strlen(name) == 22 &&
                   strncmp(name, "qv_done_", 8) == 0) {
            // A done file's name has 22 characters: the 8 of the prefix, 10 in the middle and the
            // 4 of ".dat".
            doneFiles->AddCopy(path->GetCStr());
        } else if (EndsWith(name, kExtrasArchiveTail)) {
            if (!UnpackExtras(path))
                return false;
        }
    }
    return true;
}

bool FetchJob::UnpackExtras(const QvString* zip) {
    const QvString folder = InheritUnpackFile(&unpackFolder_, kExtrasFolder);
    // Extras that could not be unpacked whole are no package without them:
    // going on would prepare this computer's settings, or the default
    // rules, in place of the inherited ones, or leave an inherited file out.
    if (!QvZip::QvSimpleUnZipToDir(zip, &folder)) {
        QvString zipFacts, folderFacts;
        QvFile::GetFileInfoAsJson(zip, &zipFacts);
        QvFile::GetFileInfoAsJson(&folder, &folderFacts);
        Log("ERROR ",
            ", FAIL_C could not SUB-unzip, file=%s, ibsCode=%s, source zip file: %s, "
            " destination directory: %s",
            zip->GetCStr(), ibsCode_.c_str(), zipFacts.GetCStr(), folderFacts.GetCStr());
        Fail(kOther);
        return false;
    }
    QvString extrasInfo(&folder);
    extrasInfo.Append("\\qvinfo.xml");
    // Only a missing inherited settings file is made up from this
    // computer's: one that could not be looked at is never written over.
    int64_t infoBytes = 0;
    const QvReadOutcome infoLook = QvReadFileSize(extrasInfo.GetCStr(), &infoBytes);
    if (infoLook == QvReadOutcome::kUnreadable) {
        Log("ERROR ", ", FAIL_D could not look at the inherited qvinfo.xml, ibsCode=%s, file=%s",
            ibsCode_.c_str(), extrasInfo.GetCStr());
        Fail(kOther);
        return false;
    }
    // Without inherited settings, this computer's own qvinfo.xml is copied into the extras, with
    // online_hostname replaced by a dated substitute name. The later preparation then finds a
    // settings file in either case.
    if (infoLook == QvReadOutcome::kMissing) {
        QvLog("Reconstructing missing qvinfo.xml file");
        QvString mine(&dataDir_);
        mine.Append("qvinfo.xml");
        QvString text, failure, facts;
        char local[32] = {};
        GetLocalDateTimeChars(local);  // "YYYYMMDDhhmmss"
        // The first eight characters of the local time, YYYYMMDD, become noqvinfo_YYYY_MM_DD.
        const std::string name = "noqvinfo_" + std::string(local, 4) + "_" +
                                 std::string(local + 4, 2) + "_" + std::string(local + 6, 2);
        if (!QvFile::ReadFileIntoQvStringWithRetries(mine.GetCStr(), &text)) {
            QvFile::GetFileInfoAsJson(&mine, &facts);
            // The failure text doubles as the error flag: the chain stops at the first step that
            // goes wrong, and a text that is still empty below means that reading, replacing and
            // writing all worked.
            failure.Append("Couldn't read qvinfo.xml file:");
            failure.Append(&facts);
        } else if (text.ReplaceXmlAttributeValue("online_hostname", name.c_str()) < 0) {
            QvFile::GetFileInfoAsJson(&mine, &facts);
            failure.Append("Couldn't find an online_hostname attribute in the qvinfo.xml file:");
            failure.Append(&facts);
        } else if (!QvFile::WriteQvStringToFile(extrasInfo.GetCStr(), &text)) {
            QvFile::GetFileInfoAsJson(&extrasInfo, &facts);
            failure.Append("Couldn't write to the qvinfo.xml:");
            failure.Append(&facts);
        }
        if (!failure.IsEmpty()) {
            Log("ERROR ", ", FAIL_D recreating qvinfo.xml, ibsCode=%s, %s", ibsCode_.c_str(),
                failure.GetCStr());
            Fail(kOther);
            return false;
        }
        QvLog("Successfully reconstructed qvinfo.xml file");
    }
    QvBestEffort(QvFile::DeleteFile(zip), "clean-up of an unpacked zip");
    return true;
}

bool FetchJob::CheckPackage(QvStringVector* doneFiles, int64_t unpackStart) {
    // Later steps rely on this length: WriteFreshInstallFile puts the id over exactly 24
    // characters.
    if (embeddedHguid_.GetLength() != 24) {
        Log("ERROR ",
            ", FAIL_F bad dstHguid or no userPub.pem file, ibsCode=%s, "
            "numBytesLastClumpZipFile=%" PRId64 ", lastClumpZipFileName=%s",
            ibsCode_.c_str(), QvFile::GetFileSizeInBytes(&lastClumpName_),
            lastClumpName_.GetCStr());
        Fail(kOther);
        return false;
    }
    const int64_t embedded = GetGmtMillisEmbeddedInHguid(embeddedHguid_.GetCStr());
    // Compares the creation time contained in the id with the clock, so a badly wrong clock on
    // this computer can make the check fail too.
    if (llabs(GetCurrentGmtMillis() - embedded) >= kEmbeddedHguidWindowMillis) {
        Log("ERROR ", ", FAIL_G bad embedded hguid might be too old, ibsCode=%s", ibsCode_.c_str());
        Fail(kOther);
        return false;
    }
    // Sorted once, before Prepare builds the file ids from the list and HandOver lists it for the
    // swap, so neither depends on the order in which the folder was read.
    doneFiles->Sort(0);
    if (doneFiles->GetCount() == 0) {
        Log("ERROR ", ", FAIL_H no qv_done_ files found in ibs file, ibsCode=%s", ibsCode_.c_str());
        Fail(kOther);
        return false;
    }
    const int64_t took = GetCurrentGmtMillis() - unpackStart;
    Log("",
        ", very successful unpack took %" PRId64 " ms (%" PRId64
        " s), ibsCode=%s, "
        "embeddedHguid=%s, myCurrentHguid=%s, numNewQvDoneFiles=%d, unpackFolder=%s",
        took, took / 1000, ibsCode_.c_str(), embeddedHguid_.GetCStr(), myHguid_.GetCStr(),
        doneFiles->GetCount(), unpackFolder_.GetCStr());
    if (!Write(kIbsStagePrepForSwap, 550))
        return ProgressLost(kIbsStagePrepForSwap);
    return true;
}

// Writes the fresh files into the unpack folder and leaves the live ones alone; replacing those is
// left to the swap-in job.
bool FetchJob::Prepare(const QvStringVector& doneFiles) {
    const QvString freshIds = InheritUnpackFile(&unpackFolder_, "fresh_qvfileids.dat");
    const QvString freshLast = InheritUnpackFile(&unpackFolder_, "fresh_qvlastassignedfileid.dat");
    // The list is appended to: a resumed run starts it again, and an old
    // list that stays would put its ids in front of the new ones.
    if (!QvFile::ForceDeleteFile(freshIds.GetCStr())) {
        Log("ERROR ",
            ", FAIL_I could not delete the fresh qvfileids.dat an earlier run left, so not "
            "generating it, ibsCode=%s",
            ibsCode_.c_str());
        Fail(kOther);
        return false;
    }
    QvString rollback;
    // One pass over the done files yields three results: the id list, the last assigned id and, in
    // rollback, the text for the settings history file.
    if (!GenerateFreshQvFileIdsFromListOfQvDoneFiles(&doneFiles, &freshIds, &freshLast,
                                                     &rollback)) {
        Log("ERROR ", ", FAIL_I failed to generate fresh qvfileids.dat, ibsCode=%s",
            ibsCode_.c_str());
        Fail(kOther);
        return false;
    }
    const int64_t idBytes = QvFile::GetFileSizeInBytes(&freshIds);
    Log("", ", fresh qvfileids.dat has numBytes=%" PRId64 " (%" PRId64 " MB)", idBytes,
        idBytes / 1048576);
    // A history of fewer than 3 characters counts as empty and is written as "none".
    if (rollback.GetLength() < 3)
        rollback.Set("none");
    const QvString rollbackFile =
        InheritUnpackFile(&unpackFolder_, "fresh_rollback_settings_hist_finalized.txt");
    if (!QvFile::WriteQvStringToFile(rollbackFile.GetCStr(), &rollback)) {
        Log("ERROR ",
            ", FAIL_I_PRIME_PRIME failed to write fresh "
            "rollback_settings_hist_finalized.txt, ibsCode=%s",
            ibsCode_.c_str());
    }
    if (!Write(kIbsStagePrepForSwap, 590))
        return ProgressLost(kIbsStagePrepForSwap);
    bool mismatch = false;
    if (!PrepareFresh_qvinfo_xml_ForInheritBackupState(&unpackFolder_, &mismatch, &myHguid_,
                                                       &embeddedHguid_) ||
        !PrepareFresh_qvexcluderules_editable_xml_ForInheritBackupState(&unpackFolder_)) {
        // Goes round Log and its prefix, so the code has to be masked here explicitly.
        QvLog(InheritMasked("inheritingFromHguid=" + from_ +
                                ", FAIL_J failed to generate fresh "
                                "qvinfo.xml/qvvol.xml/qvexcluderules_editable.xml, ibsCode=" +
                                ibsCode_ + ", unpackFolder=" + unpackFolder_.GetCStr(),
                            ibsCode_)
                  .c_str());
        Fail(kOther);
        return false;
    }
    // Differing drives are worth a warning but do not stop the inheritance.
    if (mismatch)
        Log("WARNING ", ", drive lists in ibs do not match currently attached drives, ");
    if (!WriteFreshInstallFile())
        return false;
    if (!Write(kIbsStagePrepForSwap, 595))
        return ProgressLost(kIbsStagePrepForSwap);
    return true;
}

// Starts from this computer's qvinstall.xml and changes just the id in it, so all its other
// settings carry over to the fresh file.
bool FetchJob::WriteFreshInstallFile() {
    QvString installFile;
    QvFile::GetInstallDir(&installFile);
    installFile.Append("qvinstall.xml");
    QvString text;
    if (!QvFile::ReadFileIntoQvString(installFile.GetCStr(), &text)) {
        Log("ERROR ", ", FAIL_K failed to read existing qvinstall.xml, ibsCode=%s",
            ibsCode_.c_str());
        Fail(kOther);
        return false;
    }
    const int32_t at = text.Find(0, "hguid=\"");
    if (at < 0) {
        Log("ERROR ", ", FAIL_L existing qvinstall.xml had no hguid, ibsCode=%s", ibsCode_.c_str());
        Fail(kOther);
        return false;
    }
    // Skips the 7 characters of hguid=" to reach the first character of the value.
    const int32_t value = at + 7;
    // 26 is the 24 characters of the id and at least two more behind it, for the closing quote and
    // the rest of the element.
    if (text.GetLength() - value < 26) {
        Log("ERROR ", ", FAIL_M existing qvinstall.xml corrupt after hguid, ibsCode=%s",
            ibsCode_.c_str());
        Fail(kOther);
        return false;
    }
    // Old and new id are both 24 characters, so the text keeps its length and nothing behind the
    // value moves.
    text.ReplaceRange(value, 24, embeddedHguid_.GetCStr());
    const QvString fresh = InheritUnpackFile(&unpackFolder_, "fresh_qvinstall.xml");
    if (!QvFile::WriteQvStringToFile(fresh.GetCStr(), &text)) {
        Log("ERROR ", ", FAIL_N could not write out fresh qvinstall.xml to file=%s",
            fresh.GetCStr());
        Fail(kOther);
        return false;
    }
    return true;
}

// Lists what to archive and what to install, leaves the list and the credentials in the unpack
// folder, raises the flag and waits for the swap-in job. No live backup file is moved here. The
// flag comes last, because the other job may start as soon as it is there.
bool FetchJob::HandOver(const QvStringVector& doneFiles) {
    QvString archive(&inheritFolder_);
    archive.Append(("\\archive_" + dateTime_).c_str());
    QvBestEffort(QvFile::MakeSureDirectoryExists(archive.GetCStr()),
                 "a write into it says when it is missing");
    QvString installDir;
    QvFile::GetInstallDir(&installDir);
    const std::string archiveDir = std::string(archive.GetCStr()) + "\\";
    QvInheritSwapList list;
    // A file whose facts could not be read may well be there: it is listed,
    // and the swap-in job moves it or, failing that, undoes the swap.
    auto archiveIfPresent = [&](const QvString& source) {
        int64_t size = 0;
        if (QvReadFileSize(source.GetCStr(), &size) == QvReadOutcome::kMissing)
            return;
        // The archive folder is flat and keeps just the simple name. Anything added to the archive
        // list therefore needs a simple name that differs from all the others.
        list.toArchive.push_back(
            {source.GetCStr(),
             archiveDir + QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&source)});
    };
    // Every done file of this computer goes to the archive: one left out
    // would be replaced by the package's file of its name, or stay among the
    // inherited ones.
    QvStringVector mine;
    if (!GetListOfQvDoneFilesOnSystem(&mine)) {
        Log("ERROR ", ", FAIL_K_LIST could not list this computer's own qv_done files, ibsCode=%s",
            ibsCode_.c_str());
        Fail(kOther);
        return false;
    }
    for (int32_t i = 0; i < mine.GetCount(); ++i)
        archiveIfPresent(*mine.GetAt(i));
    QvString info(&dataDir_);
    info.Append("qvinfo.xml");
    archiveIfPresent(info);
    for (const char* relative : kDataFilesToArchive) {
        QvString path(&dataDir_);
        path.Append(relative);
        // The table uses forward slashes; they are changed so that the paths look like the others
        // in the swap list.
        path.ReplaceAll(0, "/", "\\");
        archiveIfPresent(path);
    }
    for (const char* name : {"userPub.pem", "qvinstall.xml"}) {
        QvString path(&installDir);
        path.Append(name);
        archiveIfPresent(path);
    }

    const std::string doneFolder = std::string(dataDir_.GetCStr()) + "qvbackup\\qvdatacenter\\";
    for (int32_t i = 0; i < doneFiles.GetCount(); ++i) {
        const QvString* path = doneFiles.GetAt(i);
        list.toInstall.push_back(
            {path->GetCStr(), doneFolder + QvFile::GetSimpleFileNamePtrInsideAbsFilePath(path)});
    }
    const std::string unpack = std::string(unpackFolder_.GetCStr()) + "\\";
    const std::string data = dataDir_.GetCStr();
    std::string keyFile = unpack + "userPub" + embeddedHguid_.GetCStr() + ".pem";
    // The general key stands in only for a key file of this package that is
    // not there; one whose facts could not be had is listed, and the swap-in
    // job moves it or, failing that, undoes the swap.
    int64_t keyBytes = 0;
    if (QvReadFileSize(keyFile.c_str(), &keyBytes) == QvReadOutcome::kMissing)
        keyFile = unpack + "userPub.pem";
    // Whatever key file was chosen, it is installed under the one fixed name userPub.pem.
    list.toInstall.push_back({keyFile, std::string(installDir.GetCStr()) + "userPub.pem"});
    list.toInstall.push_back(
        {unpack + "fresh_qvinstall.xml", std::string(installDir.GetCStr()) + "qvinstall.xml"});
    list.toInstall.push_back({unpack + "fresh_qvinfo.xml", data + "qvinfo.xml"});
    list.toInstall.push_back(
        {unpack + "fresh_qvvol_id.xml", data + "qvvol_system_volume\\qvvol_id.xml"});
    list.toInstall.push_back(
        {unpack + "fresh_qvexcluderules_editable.xml", data + "qvexcluderules_editable.xml"});
    list.toInstall.push_back({unpack + "fresh_qvfileids.dat", data + "qvbackup\\qvfileids.dat"});
    list.toInstall.push_back(
        {unpack + "fresh_qvlastassignedfileid.dat", data + "qvbackup\\qvlastassignedfileid.dat"});
    list.toInstall.push_back({unpack + "fresh_rollback_settings_hist_finalized.txt",
                              data + "qvreports\\rollback_settings_hist_finalized.txt"});
    list.toInstall.push_back({unpack + kExtrasFolder + "\\qvdc_synchostinfo.xml",
                              data + "qvreports\\qvdc_synchostinfo.xml"});

    const QvString swapList = InheritUnpackFile(&unpackFolder_, "fresh_ibs_swap_list.xml");
    const std::string listText = ComposeInheritSwapList(list);
    if (!QvFile::WriteFileToDisk(swapList.GetCStr(), listText.data(),
                                 static_cast<int32_t>(listText.size()))) {
        Log("ERROR ", ", FAIL_P could not write out fresh_ibs_swap_list=%s", swapList.GetCStr());
        Fail(kOther);
        return false;
    }
    // The credentials for the swap-in job: owner-only, scrambled, and
    // deleted on every way out of this job.
    auto scrambled = [](const QvString* hex) {
        QvString out;
        QvUtil::QvEncryptMethodB(hex->GetCStr(), hex->GetLength(), &out);
        return std::string(out.GetCStr());
    };
    // The first three credentials are already hex and are scrambled on top. The token is turned
    // into hex, so that no character of it can break the attribute it is put in.
    std::string extra =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<extra "
        "hguid_to_inherit_from=\"" +
        from_ + "\" first=\"" + scrambled(hexEmail_) + "\" second=\"" + scrambled(hexPassword_) +
        "\" third=\"" + scrambled(hexPrivateKey_) + "\"";
    // The attribute is left out altogether when there is no token, which keeps that apart from an
    // empty one.
    if (authToken_ != nullptr) {
        QvString hexToken;
        QvUtil::HexEncodeQvString(authToken_, &hexToken);
        extra += std::string(" fifth=\"") + hexToken.GetCStr() + "\"";
    }
    extra += " />\n</contents>\n";
    const QvString extraFile = InheritUnpackFile(&unpackFolder_, "fresh_extra.xml");
    if (!QvFile::WritePrivateFileToDisk(extraFile.GetCStr(), extra.data(),
                                        static_cast<int32_t>(extra.size()))) {
        Log("ERROR ", ", FAIL_Q could not write out fresh_extra=%s", extraFile.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&extraFile), "clean-up; the step fails already");
        Fail(kOther);
        return false;
    }
    // Has to be in the file before the flag is raised: a write after that could fall on top of a
    // stage the swap-in job has already written.
    if (!Write(kIbsStageKickoffSwap, 600)) {
        QvBestEffort(QvFile::DeleteFile(&extraFile), "clean-up; the step fails already");
        return ProgressLost(kIbsStageKickoffSwap);
    }
    // The job learns the swap-in job's outcome only from the progress file:
    // one it cannot read back would keep it waiting for an hour, and then
    // have it write a failure over an inheritance that may have been
    // committed.
    {
        QvString code, stage;
        if (!ReadStage(&stage, &code) || !stage.Equals(kIbsStageKickoffSwap) ||
            !code.Equals(ibsCode_.c_str())) {
            Log("ERROR ",
                ", FAIL_R could not read back the progress file before the kickoff, stage=%s, "
                "ibsCode=%s",
                stage.GetCStr(), ibsCode_.c_str());
            QvBestEffort(QvFile::DeleteFile(&extraFile), "clean-up; the step fails already");
            Fail(kOther);
            return false;
        }
    }
    QvString flag(&dataDir_);
    flag.Append("startqvuplink_ibs_swap_and_commit_flag.txt");
    if (!QvFile::WriteFileToDisk(flag.GetCStr(), "12", 2)) {
        Log("ERROR ", ", FAIL_R could not write out kickoff flag fileName=%s", flag.GetCStr());
        // handedOver_ is still false at this point, so when the failure cannot be written either,
        // the outdated progress file is removed.
        Fail(kOther);
        QvBestEffort(QvFile::DeleteFile(&extraFile), "clean-up; the step fails already");
        return false;
    }
    // From here on the progress file belongs to the swap-in job as well, and OutcomeUnsaid no
    // longer deletes it.
    handedOver_ = true;
    if (g_swapInStarter != nullptr)
        g_swapInStarter();
    WaitForSwapIn();
    QvBestEffort(QvFile::ForceDeleteFile(extraFile.GetCStr()), "the swap has read it already");
    // True whatever became of the swap; its outcome is in the progress file or, when it could not
    // be written, in outcomeUnsaid_.
    return true;
}

bool FetchJob::SwapInEndedWithoutItsWord(QvString* stage) {
    // The swap-in job lets go of the hand-over file at its start; one that
    // could not be looked at is no sign of anything.
    const QvString extraFile = InheritUnpackFile(&unpackFolder_, "fresh_extra.xml");
    int64_t size = 0;
    // The stage is read again only after the lock was seen free. If the caller read the swapping
    // stage just before the job wrote its finished stage and let go, the second reading shows the
    // finished one and the answer is false.
    if (QvReadFileSize(extraFile.GetCStr(), &size) != QvReadOutcome::kMissing ||
        QvInheritSwapLockHeld())
        return false;
    // The lock is let go after the last stage is written: the stage read
    // now is the job's last word.
    return ReadStage(stage) &&
           (stage->Equals(kIbsStageKickoffSwap) || stage->Equals(kIbsStageSwapping));
}

// The code is optional because the waiting loop needs just the stage; the read-back before the
// kick-off asks for both.
bool FetchJob::ReadStage(QvString* stage, QvString* code) {
    int32_t permille = 0;
    int32_t result = 0;
    QvString ownCode, dateTime;
    return QvUiUtil::InheritBackupState_ReadValuesFrom_qv_ibs_progress_xml(
        &permille, &result, code != nullptr ? code : &ownCode, stage, &dateTime, nullptr);
}

// Looks at the progress file every two seconds until it shows a final stage, the swap-in job turns
// out to have ended, the file stays unreadable too long or the hour is over. Each way out leaves
// an outcome in the file or marks it unsaid.
void FetchJob::WaitForSwapIn() {
    QvString flag(&dataDir_);
    flag.Append("startqvuplink_ibs_swap_and_commit_flag.txt");
    const int64_t kickoff = GetCurrentGmtMillis();
    // Starts at the kick-off, so a file that is unreadable from the first look on is also given
    // the full 120 seconds.
    int64_t lastRead = kickoff;
    bool finishedInterrupted = false;
    for (;;) {
        QvSleep(kSwapPollMillis);
        QvString stage;
        const bool read = ReadStage(&stage);
        // A progress file that cannot be read says nothing of the swap-in
        // job, which may have committed: the job writes no failure over
        // it, leaves the swap-in job's own word and ends unsaid.
        if (!read && GetCurrentGmtMillis() - lastRead > kSwapUnreadableLimitMillis) {
            Log("ERROR ",
                ", FAIL_S_UNREAD kicked off qvuplink swap but could not read the progress "
                "file since, so leaving the swap-in job's own word, ibsCode=%s",
                ibsCode_.c_str());
            OutcomeUnsaid();
            return;
        }
        if (read && (stage.Equals(kIbsStageKickoffSwap) || stage.Equals(kIbsStageSwapping)) &&
            SwapInEndedWithoutItsWord(&stage)) {
            if (stage.Equals(kIbsStageKickoffSwap)) {
                // It wrote no stage at all, and a swap-in job that cannot
                // write its stages moves nothing.
                Log("ERROR ",
                    ", FAIL_S_ENDED the swap-in job took the hand-over and ended without "
                    "writing a stage, nothing was swapped, ibsCode=%s",
                    ibsCode_.c_str());
                // Writing a failure is right here because nothing was swapped; once files may have
                // moved, the branches below leave the word to the swap-in job or its recovery.
                Fail(kOther);
                return;
            }
            // It ended in the middle of its swap (or could not write its
            // last stage): finished or undone from its journal, as the
            // engine's next start would; the outcome is read at the next look.
            if (finishedInterrupted) {
                Log("ERROR ",
                    ", FAIL_S_ENDED the swap-in job ended in the middle of its swap and its "
                    "outcome could not be written, so leaving it to the next start, ibsCode=%s",
                    ibsCode_.c_str());
                OutcomeUnsaid();
                return;
            }
            Log("ERROR ",
                ", the swap-in job ended in the middle of its swap, finishing or undoing it, "
                "ibsCode=%s",
                ibsCode_.c_str());
            // The recovery is tried once. If the next look still shows the swapping stage with the
            // lock free, the branch above ends the wait instead of starting it again.
            finishedInterrupted = true;
            QvFinishOrUndoInterruptedInheritSwap(nullptr);
            continue;
        }
        if (read) {
            lastRead = GetCurrentGmtMillis();
            if (stage.Equals(kIbsStageKickoffSwap)) {
                Log("",
                    ", we async kicked off tbs_kickoff_files_swap and status "
                    "HAS_NOT_CHANGED_YET");
            } else if (stage.Equals(kIbsStageSwapping)) {
                Log("",
                    ", we async kicked off tbs_kickoff_files_swap and status changed to "
                    "tbs_swapping_files");
            } else if (stage.Equals(kIbsStageFinishedSwap)) {
                Log("",
                    ", SUCCESS_A, fully swapped in everything and committed, moving state "
                    "to tbs_after_files_swap, ibsCode=%s",
                    ibsCode_.c_str());
                // The transfer's watcher takes a finished swap that stays
                // unanswered for long as done.
                if (!Write(kIbsStageAfterSwap, 600))
                    OutcomeUnsaid(
                        ", the inheritance is complete all the same: committed and every file "
                        "swapped in (the progress file keeps tbs_finished_files_swap)");
                return;
            } else if (stage.Equals(kIbsStageDoneFailure)) {
                Log("",
                    ", we async kicked off tbs_kickoff_files_swap and status changed to "
                    "tbs_done_failure");
                // The swap-in job has written its own result code, and a Fail here would replace
                // it with this job's general one.
                return;
            } else {
                Log("ERROR ",
                    ", FAIL_T we async kicked off tbs_kickoff_files_swap and status "
                    "changed to COMPLETELY_UNKNOWN=%s",
                    stage.GetCStr());
                // Ends the wait as failed, so a new stage that the swap-in job learns to write
                // must be added to this chain as well.
                Fail(kOther);
                return;
            }
        }
        if (GetCurrentGmtMillis() - kickoff > kSwapWaitLimitMillis) {
            Log("ERROR ",
                ", FAIL_S kicked off qvuplink swap but after 1 hour no progress, flag "
                "fileName=%s",
                flag.GetCStr());
            Fail(kOther);
            return;
        }
    }
}

// The result does not tell success from failure, only whether the outcome could be recorded. A
// refused login that reached the progress file returns true; a completed swap whose closing stage
// could not be written returns false.
bool FetchJob::Run() {
    if (!Start() || !FirstRequest() || !CheckDiskSpace())
        return !outcomeUnsaid_;
    // Clumps are fetched one after the other in ascending order, and nothing is unpacked until all
    // of them are on disk.
    for (int32_t clump = 1; clump <= numClumps_; ++clump) {
        if (!DownloadClump(clump))
            return !outcomeUnsaid_;
    }
    Log("", ", very good progress, FULL_DOWNLOAD, where last fully downloaded ibs fileName=%s",
        lastClumpName_.GetCStr());
    if (!Write(kIbsStageUnpacking, 500))
        ProgressLost(kIbsStageUnpacking);
    else
        Unpack();
    return !outcomeUnsaid_;
}

bool InheritBackupStateFromHguid_FetchIbsAndPrepIt(
    const QvString* hexEmail, const QvString* hexPassword, const QvString* hexPrivateKey,
    const QvString* authToken, const QvString* hguidToInheritFrom, const QvString* ibsCode) {
    // These four end the call without a word in the progress file. A null private key is let
    // through, because the job reports it with its own result code, and a null token simply means
    // there is none.
    if (hexEmail == nullptr || hexPassword == nullptr || hguidToInheritFrom == nullptr ||
        ibsCode == nullptr) {
        return false;
    }
    FetchJob job(hexEmail, hexPassword, hexPrivateKey, authToken, hguidToInheritFrom, ibsCode);
    return job.Run();
}
