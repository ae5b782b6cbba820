// The push of a done file to the cluster authority.
#include "donefiles/qvdonepush.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "donefiles/qvcombinedfile.h"
#include "donefiles/qvdonebloat.h"
#include "donefiles/qvdoneindex.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelines.h"
#include "files/qvfile.h"
#include "files/qvlock.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "pass/qvpassend.h"
#include "pass/qvpassstatus.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvprocessid.h"
#include "state/qvdatacenterurl.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "upload/qvffformat.h"
#include "upload/qvopenssl.h"
#include "upload/qvsecret.h"

// Pushes a done file to the cluster authority as a combined file made of its encrypted encoding
// and its index. The size recorded at the last successful push is the floor: while the new
// combined file is smaller, bloat lines are added to the done file and it is built again. A second
// build, from its own read but with the same keys, placeholder and index time, is compared with
// the first, and a difference stops the push. It usually starts on a thread of its own, which must
// be joined before the done file grows. An accepted push writes the stats file that gives the next
// floor.
int64_t GmtMillisLastQvDoneWasPushed = 0;
// When set, the two builds run one after the other with a wait for Enter on the console between
// them, so the done file can be changed by hand to make the comparison fail.
bool global_pushQvDoneTestMode = false;

namespace {

constexpr char kTransmit[] = "TransmitQvDoneFileToDataCenter";
constexpr char kMake[] = "MakeQvDoneFileToDataCenter";
constexpr char kDefaultDestination[] = "qv_comb_20990101_1.qvcf";
// Counted per build and apart from the bloating rounds.
constexpr int kZeroLengthBloatTries = 3;
constexpr int64_t kFloorSlackBytes = 10485760;
constexpr int kFloorFactor = 4;
// With 200 ms between attempts, the move of the stats file gives up after about four seconds.
constexpr int kStatsMoveAttempts = 20;
constexpr int64_t kStatsMoveSleepMillis = 200;

// kMissing is not a failure to the callers: both the transmit and the second build return true for
// it.
enum class BuildResult { kBuilt, kMissing, kFailed };

// The bloat lines one round adds when the combined file is missing bytes
// below the floor: one, or n x 10 + 10 x missing / 1024 - 5 from the second
// round on or for 400 missing bytes or more; never more than a round's bound.
int64_t BloatLinesForRound(int iteration, int64_t missing) {
    // The first bloating round has iteration 1, so 399 missing bytes there add a single line.
    if (iteration <= 1 && missing < 400) {
        return 1;
    }
    // Round 1 with 2,048 bytes missing gives 10 + 20 - 5 = 25 lines; round 2 with 100 missing
    // gives 20 + 0 - 5 = 15. The growing first term makes later rounds add more even when little
    // is missing.
    int64_t lines = iteration * 10 + (10 * missing) / 1024 - 5;
    if (lines < 1) {
        lines = 1;
    }
    return lines > kMaxBloatLinesPerRound ? kMaxBloatLinesPerRound : lines;
}

// What one pass of a build found: whether the done file gave bytes, how
// many, and, when it did, how their encoding went and how long the index
// took. The encoding itself is the build's QvDoneFileEncoding.
struct DonePass {
    // To be checked before step, whose starting value kDone would otherwise look like a finished
    // encoding.
    bool read = false;
    int32_t length = 0;
    QvEncodeStep step = QvEncodeStep::kDone;
    int64_t indexMillis = 0;
};

// What stays the same over the passes of one build.
struct BuildInputs {
    const char* name;  // the function named in the build's log lines
    // The pointers are borrowed, so what they point to must outlive the build.
    const QvString* path;
    const QvString* hguid;
    const QvPushKeys* keys;
    const QvString* indexEntryName;
};

class AheadSecondBuild;

// Reads the done file and, when it gives bytes, encodes and indexes them
// into build, writing no log line (the caller logs what *pass found). The
// index time, when 0, becomes the local time now; the placeholder is made
// from the length read when composePlaceholder. ahead, when given, begins
// the second build's pass between the read and the encoding.
void ReadAndEncodePass(const BuildInputs& in, bool composePlaceholder, QvString* placeholder,
                       int64_t* indexTime, QvDoneFileEncoding* build, AheadSecondBuild* ahead,
                       DonePass* pass);

// The second build's first pass, made on a thread of its own while the
// first build encodes its own read of the same done file: the independent
// read and encoding MakeQvDoneFileToDataCenter makes, begun as soon as the
// first build has read the done file. A pass of the first build that ends in
// bloating drops it (joined and thrown away, with no log line) before the
// done file grows; the next pass begins it again. Finish completes the second
// build from it as MakeQvDoneFileToDataCenter would, on the caller's thread.
class AheadSecondBuild {
public:
    AheadSecondBuild(const QvString* path, const QvString* hguid, const QvPushKeys* keys);
    // Transmit has early returns after a pass was begun. Joining here matters because destroying a
    // std::thread that is still joinable ends the process.
    ~AheadSecondBuild() { Drop(); }
    // The running thread holds the address of this object, so it must be neither copied nor moved.
    AheadSecondBuild(const AheadSecondBuild&) = delete;
    AheadSecondBuild& operator=(const AheadSecondBuild&) = delete;

    void Begin(const QvString* placeholder, int64_t indexTime);
    void Drop();
    bool Finish(QvLockHandle* lock, unsigned char** combinedRet, int32_t* lengthRet);

private:
    // The three borrowed objects are read from the second thread, so the caller must keep them
    // alive and unchanged until Drop or Finish.
    const QvString* path_;
    const QvString* hguid_;
    const QvPushKeys* keys_;
    QvString indexEntryName_;
    QvString placeholder_;
    int64_t indexTime_ = 0;
    int64_t start_ = 0;
    // True from a started thread until Drop; it tells Finish whether pass_ and build_ hold a first
    // pass that can be used.
    bool begun_ = false;
    // Written by the thread without a lock, like build_. The caller's thread may touch either one
    // after the join.
    DonePass pass_;
    QvDoneFileEncoding build_;
    std::thread thread_;
};

// Reads, encodes and indexes the done file, bloating it while its combined
// file would be smaller than floor. placeholder (when empty: made from the
// done file as read in each round) and indexTime (when 0: the local time of
// the first round) are handed back for the second build. premade, when
// given, is the first round already read and encoded into build; ahead, when
// given, makes the second build's pass beside each round.
BuildResult BuildUntilNotSmaller(const BuildInputs& in, int64_t floor, QvString* placeholder,
                                 int64_t* indexTime, QvDoneFileEncoding* build,
                                 const DonePass* premade, AheadSecondBuild* ahead) {
    const char* name = in.name;
    const QvString* path = in.path;
    uint32_t pid = QvGetCurrentProcessId();
    int iteration = 0;
    int zeroLengthTries = 0;
    // Settled before the loop, because the first round fills the placeholder. Asked later, the
    // answer would be no, and the rounds after a bloating would keep a line with the old size.
    bool ownPlaceholder = placeholder->IsEmpty();
    for (;;) {
        DonePass pass;
        if (premade != nullptr) {
            pass = *premade;
            // Used for the first round alone; after a bloating the premade pass describes a file
            // that has since grown, so the next round must read again.
            premade = nullptr;
        } else {
            ReadAndEncodePass(in, ownPlaceholder, placeholder, indexTime, build, ahead, &pass);
        }
        if (!pass.read) {
            // One look decides: a done file that could not be looked at is
            // neither ignored as missing (which says the push went well)
            // nor bloated as empty.
            int64_t size = 0;
            const QvReadOutcome facts = QvReadFileSize(path->GetCStr(), &size);
            if (facts == QvReadOutcome::kMissing) {
                QvLogPrintf("ERROR: %s - asked to send qvdone_ file that does not exist, ignoring "
                            "this file: %s",
                            name, path->GetCStr());
                return BuildResult::kMissing;
            }
            // An empty done file gets one bloat line and a new read, up to three times; the fourth
            // empty read falls through to the failure below. Nothing has to be dropped from ahead
            // here, since a pass that gave no bytes never began it.
            if (facts == QvReadOutcome::kRead && size == 0 &&
                zeroLengthTries++ < kZeroLengthBloatTries) {
                AddFakeBloatLinesToQvDoneFile(path, 1);
                QvLogPrintf("ERROR: %s - found zero length qvdone_ file A, fixing by attempting to "
                            "bloat it one line: %s",
                            name, path->GetCStr());
                continue;
            }
            // Reached when the size could not be had, when the file has bytes that could not be
            // read, or when it stayed empty after the tries.
            QvLogPrintf("ERROR: %s - could not read qvdone_ file of numBytes=%lld, name=%s", name,
                        static_cast<long long>(size), path->GetCStr());
            return BuildResult::kFailed;
        }
        // From here on the pass did read bytes, so step tells how the encoding went.
        if (pass.step == QvEncodeStep::kEncodeFailed ||
            pass.step == QvEncodeStep::kEncodeTooShort) {
            QvLogPrintf("ERROR: %s -  QvUtil::EncodeFileInRamToQvffFormatInPlace %s%s", name,
                        pass.step == QvEncodeStep::kEncodeTooShort
                            ? "failed to produce more than 5 bytes, bailing out: "
                            : "failed, bailing out immediately: ",
                        path->GetCStr());
            return BuildResult::kFailed;
        }
        if (pass.step == QvEncodeStep::kIndexFailed) {
            QvLogPrintf("ERROR: %s - CreateInRamQvIndexFileFromInRamQvDoneFile failed, bailing out "
                        "immediately",
                        name);
            return BuildResult::kFailed;
        }
        // Logged here and not inside the pass, because the pass may have run on the second build's
        // thread, whose result can still be thrown away unlogged.
        LogQvIndexFileCreated(build->indexLength, pass.indexMillis);
        int64_t combined = build->CombinedLength();
        // Equal size is enough, and a floor of 0 or 1 is met by the first round that builds.
        if (combined >= floor) {
            const char* tag = iteration == 0   ? " (best_case_no_iterations) "
                              : iteration <= 2 ? " (WARNING_MODERATE_iterations) "
                                               : " (ERROR_HIGH_iterations) ";
            QvLogPrintf("%s (processId=%u) - iteration %d%sthe final qv_comb (%lld bytes) is same "
                        "or larger than previous qv_comb (%lld bytes), qv_done_Name=%s",
                        name, pid, iteration, tag, static_cast<long long>(combined),
                        static_cast<long long>(floor), path->GetCStr());
            return BuildResult::kBuilt;
        }
        ++iteration;
        // The count is raised before this test, so kMaxPushIterations bloatings are allowed and
        // the build after the last of them is still measured.
        if (iteration > kMaxPushIterations) {
            QvLogPrintf("ERROR - %s - iteration %d TOO_HIGH, failing, the final qv_comb (%lld "
                        "bytes) is just not larger than previous qv_comb (%lld bytes).",
                        name, iteration, static_cast<long long>(combined),
                        static_cast<long long>(floor));
            return BuildResult::kFailed;
        }
        QvLogPrintf("%s (processId=%u) - iteration %d NOW_BLOATING qv_comb (%lld bytes) which is not "
                    "larger than previous qv_comb (%lld bytes).",
                    name, pid, iteration, static_cast<long long>(combined),
                    static_cast<long long>(floor));
        // Frees this round's encoding and index before the done file is grown and read again.
        build->Reset();
        if (ahead != nullptr) {
            // The second build's thread may still be reading the done file. Without the join it
            // could pick up a half-written bloat line, and its result would belong to the old
            // content anyway.
            ahead->Drop();
        }
        int64_t lines = BloatLinesForRound(iteration, floor - combined);
        // If the file did not grow, another round would only meet the same shortfall, so the build
        // ends here.
        if (!AddFakeBloatLinesToQvDoneFile(path, lines)) {
            QvLogPrintf("ERROR: %s - could not bloat the qvdone_ file by %lld lines, so not "
                        "pushing it: %s",
                        name, static_cast<long long>(lines), path->GetCStr());
            return BuildResult::kFailed;
        }
    }
}

// Runs on the caller's thread and on the second build's thread, possibly at once. It writes solely
// through the pointers it is given, so the two runs must be given separate placeholders, index
// times, encodings and passes.
void ReadAndEncodePass(const BuildInputs& in, bool composePlaceholder, QvString* placeholder,
                       int64_t* indexTime, QvDoneFileEncoding* build, AheadSecondBuild* ahead,
                       DonePass* pass) {
    char* bytes = QvFile::ReadFileIntoBuf(in.path->GetCStr(), &pass->length);
    // An empty file counts as not read; the caller then looks at the file's size to tell empty
    // from missing or unreadable.
    pass->read = bytes != nullptr && pass->length > 0;
    if (pass->read) {
        // Set in the first round and kept for later ones and for the second build. The time goes
        // into the index, so a fresh one for each build would make the two combined files differ.
        if (*indexTime == 0) {
            *indexTime = GetCurrentGmtMillis() + GetLocalTimeOffsetMillis();
        }
        // The placeholder describes the done file being sent, its size
        // included: made afresh after bloating, unless the caller gave one.
        if (composePlaceholder) {
            CreateVer5_PlaceholderLineForLocalFile(in.path, pass->length, placeholder);
        }
        if (ahead != nullptr) {
            // Placed after the placeholder and index time are settled, since the second build
            // needs the same ones, and before the encoding, so that both encodings run side by
            // side.
            ahead->Begin(placeholder, *indexTime);
        }
        // Passing &pass->indexMillis hands the time back instead of logging it, which keeps this
        // pass silent. The public key is null because the keys bring a finished key block.
        pass->step = EncodeAndIndexDoneFile(reinterpret_cast<const unsigned char*>(bytes),
                                            pass->length, in.hguid, placeholder, in.path, in.keys,
                                            nullptr, in.indexEntryName, *indexTime, build,
                                            &pass->indexMillis);
    }
    // Outside the branch, because a buffer may exist even when its length is 0.
    free(bytes);
}

// The floor of this push: the combined size recorded at the last successful
// push, 0 without a stats file. A value below 1 counts as 1 (logged), and so
// does one the done file cannot reach: above the size cap, or more than four
// times the done file and 10 MiB, which only a damaged stats file can hold.
// False when the stats file exists but cannot be read.
bool ReadFloor(const QvPushNames& names, const QvString* path, int64_t* floor) {
    *floor = 0;
    constexpr char kHead[] = "ERROR: TransmitQvDoneFileToDataCenter - asked to send qvdone_ file, "
                             "qv_sent folder stats exist, but ";
    QvString stats;
    // Missing and unreadable must stay apart: no stats file means a first push with floor 0, while
    // treating an unreadable one the same way would let a smaller file replace the copy sent
    // before.
    const QvReadOutcome read = QvReadWholeFile(names.statsFile.GetCStr(), &stats);
    if (read == QvReadOutcome::kMissing) {
        return true;
    }
    if (read != QvReadOutcome::kRead) {
        QvLogPrintf("%scould not read this file: %s", kHead, names.statsFile.GetCStr());
        return false;
    }
    QvString value;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(stats.GetCStr(), "numbytesqvcf", &value)) {
        QvLogPrintf("%scould not find numbytesqvcf attribute inside this file: %s", kHead,
                    names.statsFile.GetCStr());
        // A stats file without the attribute still lets the push go on, with floor 1.
        value.Set("1");
    }
    *floor = value.ToInt64(0);
    // Text that is no number becomes 0 through the default and is caught here together with
    // negative values.
    if (*floor < 1) {
        QvLogPrintf("%sfound bad value for numbytesqvcf attribute inside this file: %s", kHead,
                    names.statsFile.GetCStr());
        *floor = 1;
    }
    // A done file whose size could not be had would make any floor look
    // damaged, and let a smaller file replace the copy sent before.
    int64_t doneSize = 0;
    // A missing done file is let through at this point; the build finds it missing and reports it
    // in its own way.
    if (QvReadFileSize(path->GetCStr(), &doneSize) == QvReadOutcome::kUnreadable) {
        QvLogPrintf("%scould not read the size of the done file: %s", kHead, path->GetCStr());
        return false;
    }
    // For a done file of 1,000,000 bytes the highest believable floor is 4,000,000 + 10,485,760 =
    // 14,485,760. A recorded 20,000,000 would thus be set to 1, which spares the done file from
    // being bloated towards a size it should not have.
    if (*floor > maxNumBytes || *floor > kFloorFactor * doneSize + kFloorSlackBytes) {
        QvLogPrintf("%sfound numbytesqvcf=%lld that a done file of %lld bytes cannot reach (size "
                    "cap %lld), so taking the stats file for damaged: %s",
                    kHead, static_cast<long long>(*floor), static_cast<long long>(doneSize),
                    static_cast<long long>(maxNumBytes), names.statsFile.GetCStr());
        *floor = 1;
    }
    return true;
}

bool WriteStatsFile(const QvPushNames& names, const QvString* element) {
    QvString text;
    ComposePushStatsFile(element, &text);
    // The text is written under a second name in the same folder and then moved over the real one,
    // so a write that breaks off leaves the old stats, and with them the old floor, in place.
    QvString tmp(&names.statsFile);
    tmp.Append(".tmp");
    if (!QvFile::WriteQvStringToFile(tmp.GetCStr(), &text)) {
        QvLogPrintf("ERROR: %s - could not write out qv_done_stats.xml file: %s", kTransmit,
                    tmp.GetCStr());
        return false;
    }
    if (!QvFile::AtomicMoveWithRetries(&tmp, &names.statsFile, kStatsMoveAttempts,
                                       kStatsMoveSleepMillis)) {
        QvLogPrintf("ERROR: %s - could not  AtomicMove qv_done_stats.xml file: %s", kTransmit,
                    names.statsFile.GetCStr());
        return false;
    }
    return true;
}

}  // namespace

// Gives back both buffers, which this struct owns, and nulls them so that a repeated call does no
// harm. The checksum, the SHA-1 texts and doneLength keep their old values until the next
// encoding.
void QvDoneFileEncoding::Reset() {
    free(qvff);
    free(index);
    qvff = nullptr;
    index = nullptr;
    qvffLength = 0;
    indexLength = 0;
}

int64_t QvDoneFileEncoding::CombinedLength() const {
    return QvCombinedFileLength(qvffLength, indexLength);
}

QvEncodeStep EncodeAndIndexDoneFile(const unsigned char* bytes, int32_t length,
                                    const QvString* hguid, const QvString* placeholder,
                                    const QvString* path, const QvPushKeys* keys,
                                    const QvString* publicKeyPem, const QvString* indexEntryName,
                                    int64_t indexTime, QvDoneFileEncoding* encoding,
                                    int64_t* indexMillisRet) {
    // Lets one encoding be used round after round without leaking the buffers of the round before.
    // After a failure below, the struct may still hold the encoded file, which the next Reset
    // frees.
    encoding->Reset();
    encoding->doneLength = length;
    // With keys, the AES key, IV and key block are used as given, so two calls can encrypt alike.
    // Without them all three are null and publicKeyPem is what is left to encrypt with.
    if (!QvOpenSSL::EncodeFileInRamToQvffFormat(
            bytes, length, nullptr, 0, nullptr, hguid->GetCStr(), placeholder, path, publicKeyPem,
            keys != nullptr ? keys->aesKey : nullptr, keys != nullptr ? keys->aesIv : nullptr,
            keys != nullptr ? keys->keyBlock : nullptr, &encoding->qvff, &encoding->qvffLength,
            nullptr, &encoding->qvffSha1)) {
        return QvEncodeStep::kEncodeFailed;
    }
    // Must come before the trailer is read: the pointer below counts back from the end and would
    // otherwise point before the buffer.
    if (encoding->qvffLength < 5) {
        return QvEncodeStep::kEncodeTooShort;
    }
    const unsigned char* trailer = encoding->qvff + encoding->qvffLength - qvff::kCrcLength;
    // The checksum is stored lowest byte first: the bytes 78 56 34 12 (hex) give 0x12345678.
    // Putting it together by shifts does not depend on the alignment of the trailer.
    encoding->crc = static_cast<uint32_t>(trailer[0]) | (static_cast<uint32_t>(trailer[1]) << 8) |
                    (static_cast<uint32_t>(trailer[2]) << 16) |
                    (static_cast<uint32_t>(trailer[3]) << 24);
    int64_t indexMillis = 0;
    // The index is made from the plain done file bytes but also takes the SHA-1 of the encoded
    // file, so the encoding has to come first.
    if (!CreateInRamQvIndexFileUnlogged(bytes, length, &encoding->qvffSha1, indexEntryName,
                                        &encoding->index, &encoding->indexLength,
                                        &encoding->indexSha1, indexTime, &indexMillis)) {
        return QvEncodeStep::kIndexFailed;
    }
    if (indexMillisRet != nullptr) {
        *indexMillisRet = indexMillis;
    } else {
        // A caller that asks for the time takes over this log line; for the others it is written
        // here.
        LogQvIndexFileCreated(encoding->indexLength, indexMillis);
    }
    return QvEncodeStep::kDone;
}

void ComposeVerifyElement(const QvString* pushName, const QvDoneFileEncoding* encoding,
                          int64_t combinedLength, const char* combinedSha1, QvString* element) {
    // The combined SHA-1 points into the combined file and has no terminating zero, hence the
    // limit of 40 characters. numbytesqvcf is the attribute ReadFloor takes the next push's floor
    // from, so its name must match there.
    element->Format("<verify filename=\"%s\" crcqvff=\"%u\" sha1_qvff=\"%s\" numbytesqvcf=\"%lld\" "
                    "sha1_qvcf=\"%.40s\" numbytes_qvindex=\"%d\" sha1_qvindex=\"%s\" "
                    "numbytesorig=\"%d\" />",
                    pushName->GetCStr(), encoding->crc, encoding->qvffSha1.GetCStr(),
                    static_cast<long long>(combinedLength), combinedSha1, encoding->indexLength,
                    encoding->indexSha1.GetCStr(), encoding->doneLength);
}

bool IsDateStrBetween20070101AndNow(const char* text) {
    // The length is tested before the first character is used, so an empty text is refused here.
    if (text == nullptr || strlen(text) != 8 || text[0] != '2') {
        return false;
    }
    int64_t millis = TimestampToGmtMillis(text);
    if (millis < TimestampToGmtMillis("20070101")) {
        return false;
    }
    // Three days of 86,400,000 ms, so a done file dated slightly ahead of this computer's clock is
    // still accepted.
    constexpr int64_t kAheadMillis = 259200000;
    return millis <= GetCurrentGmtMillis() + kAheadMillis;
}

// Works on the fixed-length name at the end of the path. A name beginning "qv_done_20250314_"
// gives the push name "qv_done_20250314_1.qvff", the index entry "qv_index_20250314.dat" and the
// destination "qv_comb_20250314_1.qvcf". The other names are filled in even when false is
// returned.
bool DerivePushNames(const QvString* qvDoneFile, QvPushNames* names) {
    int32_t length = qvDoneFile->GetLength();
    QvString name = qvDoneFile->Substring(length - qvdone::kNameLength, qvdone::kNameLength);
    names->pushName = name.Substring(0, qvdone::kNameLength - 5);
    names->pushName.Append("1.qvff");
    names->pushDate = names->pushName.Substring(qvdone::kNameDateOffset, qvdone::kDateLength);
    names->indexEntryName = name.Substring(0, qvdone::kNameLength - 6);
    names->indexEntryName.Append(".dat");
    names->indexEntryName.ReplaceFirst(0, "qv_done_", "qv_index_");
    // The suffix was appended above, so the length is what gives away a path too short to hold a
    // whole name: "qv_done_20250314_1.qvff" has exactly 23 characters.
    bool wellFormed = names->pushName.GetLength() == 23 && names->pushName.EndsWith(".qvff");
    if (wellFormed) {
        names->destinationName.Set(&names->pushName);
        // Replaces the four characters after "qv_", so "done" becomes "comb". The offsets hold for
        // the checked length alone, which is why a badly formed name gets the default instead.
        names->destinationName.ReplaceRange(3, 4, "comb");
        names->destinationName.ReplaceFirst(0, ".qvff", ".qvcf");
    } else {
        names->destinationName.Set(kDefaultDestination);
    }
    // The extra 1 takes off the separator before the name, and a single one is put back below.
    names->statsFolder = qvDoneFile->Substring(0, length - qvdone::kNameLength - 1);
    names->statsFolder.Append("\\");
    names->statsFolder.Append(qvdone::kSentFolder);
    names->statsFile.Set(&names->statsFolder);
    names->statsFile.AppendChar('\\');
    // Cuts the five characters of ".qvff", which gives "qv_done_20250314_1_stats.xml". Each push
    // name thus has its own stats file and its own floor.
    names->statsFile.Append(names->pushName.GetCStr(), names->pushName.GetLength() - 5);
    names->statsFile.Append("_stats.xml");
    return wellFormed;
}

void ComposePushStatsFile(const QvString* verifyElement, QvString* text) {
    text->Set("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n");
    text->Append(verifyElement);
    // Adds a line end just where the element lacks one, so the closing tag starts on its own line
    // without a blank line before it.
    if (!text->EndsWith("\n")) {
        text->AppendChar('\n');
    }
    text->Append("</contents>\n");
}

QvPushKeysResult MakePushKeys(QvPushKeys* keys, QvString* publicKeyPath) {
    QvString keyPath;
    QvFile::GetInstallDir(&keyPath);
    keyPath.Append("userPub.pem");
    // Handed back before the key is read, so that the caller knows the path even when reading it
    // fails.
    if (publicKeyPath != nullptr) {
        publicKeyPath->Set(&keyPath);
    }
    QvString publicKey;
    if (!QvFile::ReadFileIntoQvString(keyPath.GetCStr(), &publicKey)) {
        return QvPushKeysResult::kNoPublicKey;
    }
    // Key and IV are new with each call. The two builds of a push must therefore share one
    // QvPushKeys; with separate ones their encrypted bytes would not match.
    if (!GenRandomKeyAndIv(keys->aesKey, keys->aesIv)) {
        return QvPushKeysResult::kEncryptionFailed;
    }
    int32_t encryptedLength = 0;
    if (!QvEncryptQvffKeyBlock(&publicKey, keys->aesKey, keys->aesIv, keys->keyBlock,
                               &encryptedLength)) {
        // A length other than 0 after a failure means the key did encrypt but the result does not
        // fit the block, which gets its own log line because the installed key is the cause.
        if (encryptedLength != 0) {
            QvLogPrintf("ERROR: MakePushKeys - the public key %s does not fit the upload file's "
                        "key block (%d bytes where it holds %d), nothing is sent with it",
                        keyPath.GetCStr(), encryptedLength, qvff::kKeyBlockLength);
        }
        // The key and IV were already made at this point; wiping them keeps a caller from going on
        // with keys that have no matching key block.
        QvWipeSecretObject(keys);
        return QvPushKeysResult::kEncryptionFailed;
    }
    return QvPushKeysResult::kMade;
}

namespace {

// Transmit reads this once, before its first build, so a change made during a push takes effect
// with the next one.
bool g_buildsOneAfterTheOther = false;

// Builds the done file's combined file (see BuildUntilNotSmaller) and
// composes it into *combined, malloc'd for the caller to free, of *length
// bytes; kFailed when the memory or the done file's date is wrong. purpose
// names the memory in the log line of a failed allocation.
BuildResult BuildCombinedFile(const BuildInputs& in, const char* purpose, const QvPushNames& names,
                              int64_t floor, QvString* placeholder, int64_t* indexTime,
                              QvDoneFileEncoding* build, const DonePass* premade,
                              AheadSecondBuild* ahead, unsigned char** combined, int64_t* length) {
    // On any result but kBuilt the caller gets no buffer to free, so callers start with *combined
    // as null.
    BuildResult result =
        BuildUntilNotSmaller(in, floor, placeholder, indexTime, build, premade, ahead);
    if (result != BuildResult::kBuilt) {
        return result;
    }
    const char* name = in.name;
    *length = build->CombinedLength();
    *combined = static_cast<unsigned char*>(malloc(static_cast<size_t>(*length) + 5));
    if (*combined == nullptr) {
        QvLogPrintf("ERROR: %s - failed to malloc memory for %s, numBytes= %lld", name, purpose,
                    static_cast<long long>(*length));
        return BuildResult::kFailed;
    }
    // The date from the file name is written into the combined file, so it is checked before
    // composing. Nobody else would free the buffer on this path.
    if (!IsDateStrBetween20070101AndNow(names.pushDate.GetCStr())) {
        QvLogPrintf("ERROR: %s - dateFromQvDoneOutOfRange_A= %s", name, names.pushDate.GetCStr());
        free(*combined);
        *combined = nullptr;
        return BuildResult::kFailed;
    }
    // The composed bytes end in the SHA-1 text of the combined file, which Transmit later reads
    // from there.
    ComposeQvCombinedFile(in.hguid->GetCStr(), names.pushDate.GetCStr(), build->qvff,
                          build->qvffLength, build->index, build->indexLength, *combined);
    return BuildResult::kBuilt;
}

// MakeQvDoneFileToDataCenter, whose first pass may have been made ahead
// (premade, encoded into build, begun at start).
bool MakeSecondBuild(const QvString* qvDoneFile, const QvString* hguid, const QvPushKeys* keys,
                     QvLockHandle* lock, const QvString* placeholderLine, int64_t modTimeLocalTime,
                     const DonePass* premade, QvDoneFileEncoding* build, int64_t start,
                     unsigned char** combinedRet, int32_t* lengthRet) {
    uint32_t pid = QvGetCurrentProcessId();
    *combinedRet = nullptr;
    *lengthRet = 0;
    // The placeholder and the index time must come from the first build. If this build made its
    // own, a different time alone would be enough to make the comparison fail.
    if (placeholderLine == nullptr || placeholderLine->IsEmpty()) {
        QvLogPrintf("ERROR: %s (processId=%u) - invalid lineForQvDoneFile is NULL or empty", kMake,
                    pid);
        return false;
    }
    if (modTimeLocalTime == 0) {
        QvLogPrintf("ERROR: %s (processId=%u) - invalid modTimeLocalTime is 0", kMake, pid);
        return false;
    }
    // With no lock given there is nothing to refresh. A lost lock just fails this build, whereas
    // Transmit ends the engine for it at its start.
    if (lock != nullptr && !QvLock::RefreshFileBasedLock(lock)) {
        QvLogPrintf("ERROR: %s (processId=%u) - lost_fourHourLock_before_sending_qv_done exiting!  "
                    "fileWasGoingToSend=%s",
                    kMake, pid, qvDoneFile->GetCStr());
        return false;
    }
    QvPushNames names;
    DerivePushNames(qvDoneFile, &names);
    int64_t floor = 0;
    // Read again rather than handed over, so this build applies the floor rules on its own. The
    // first build has already grown the done file to the floor, so as a rule no bloating is needed
    // here.
    if (!ReadFloor(names, qvDoneFile, &floor)) {
        return false;
    }
    // A copy of its own, because the build takes the placeholder as something it may change. As it
    // is not empty, it is kept as given in all rounds.
    QvString placeholder(placeholderLine);
    int64_t indexTime = modTimeLocalTime;
    unsigned char* combined = nullptr;
    int64_t length = 0;
    const BuildInputs in{kMake, qvDoneFile, hguid, keys, &names.indexEntryName};
    BuildResult result = BuildCombinedFile(in, "final compare data", names, floor, &placeholder,
                                           &indexTime, build, premade, nullptr, &combined, &length);
    // True comes with a null buffer and length 0, so a caller that compares sizes sees a mismatch.
    if (result == BuildResult::kMissing) {
        return true;
    }
    if (result == BuildResult::kFailed) {
        return false;
    }
    *combinedRet = combined;
    *lengthRet = static_cast<int32_t>(length);
    QvLogPrintf(
        "Leaving %s - processid=%u - fname=%s successful, took %lld millis, "
        "numMBytesEndMemSize=%lld",
        kMake, pid, names.pushName.GetCStr(), static_cast<long long>(GetCurrentGmtMillis() - start),
        static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()));
    return true;
}

// Works out the index entry name here, on the caller's thread, so the second thread has nothing
// left to derive. No thread is started until Begin.
AheadSecondBuild::AheadSecondBuild(const QvString* path, const QvString* hguid,
                                   const QvPushKeys* keys)
    : path_(path), hguid_(hguid), keys_(keys) {
    QvPushNames names;
    DerivePushNames(path, &names);
    indexEntryName_.Set(&names.indexEntryName);
}

void AheadSecondBuild::Begin(const QvString* placeholder, int64_t indexTime) {
    // Joins a thread left from an earlier round. Assigning a new std::thread over one that is
    // still joinable would end the process.
    Drop();
    // The inputs are stored before the thread starts and outside the try, so Finish has them even
    // when no thread could be started.
    placeholder_.Set(placeholder);
    indexTime_ = indexTime;
    start_ = GetCurrentGmtMillis();
    // Clears what an earlier round found, so that it cannot be taken for this round's result.
    pass_ = DonePass();
    try {
        thread_ = std::thread([this] {
            const BuildInputs in{kMake, path_, hguid_, keys_, &indexEntryName_};
            // A local copy, since the pass takes a pointer through which it may set the time. It
            // is not 0 here, so the pass leaves it as it is.
            int64_t indexTime = indexTime_;
            // The placeholder is used as given and no further build is begun. From the start of
            // the thread to its join, placeholder_, build_ and pass_ belong to this call.
            ReadAndEncodePass(in, false, &placeholder_, &indexTime, &build_, nullptr, &pass_);
        });
        begun_ = true;
    } catch (const std::system_error&) {
        begun_ = false;  // Finish makes the second build on the caller's thread
    }
}

void AheadSecondBuild::Drop() {
    if (thread_.joinable()) {
        // There is no way to cancel the pass, so this waits until the whole read and encoding are
        // done. With no thread running, Drop just clears the state.
        thread_.join();
    }
    begun_ = false;
    build_.Reset();
}

bool AheadSecondBuild::Finish(QvLockHandle* lock, unsigned char** combinedRet,
                              int32_t* lengthRet) {
    // Must come first: pass_ and build_ are read below, and the join is what makes the thread's
    // writes visible here.
    if (thread_.joinable()) {
        thread_.join();
    }
    // Without a thread the premade pass is null, and MakeSecondBuild reads and encodes the done
    // file itself with the stored placeholder and index time.
    const DonePass* premade = begun_ ? &pass_ : nullptr;
    int64_t start = begun_ ? start_ : GetCurrentGmtMillis();
    bool made = MakeSecondBuild(path_, hguid_, keys_, lock, &placeholder_, indexTime_, premade,
                                &build_, start, combinedRet, lengthRet);
    // The encoding is no longer needed once the combined bytes are composed in their own buffer,
    // so its memory is given back before the upload.
    build_.Reset();
    return made;
}

}  // namespace

void SetPushBuildsOneAfterTheOther(bool oneAfterTheOther) {
    g_buildsOneAfterTheOther = oneAfterTheOther;
}

// Makes the whole second build on the caller's thread, with no pass made ahead. After true the
// caller frees *combinedRet, which is null when the done file was missing.
bool MakeQvDoneFileToDataCenter(const QvString* qvDoneFile, const QvString* hguid,
                                const QvPushKeys* keys, QvLockHandle* lock,
                                const QvString* placeholderLine, int64_t modTimeLocalTime,
                                unsigned char** combinedRet, int32_t* lengthRet) {
    QvDoneFileEncoding build;
    return MakeSecondBuild(qvDoneFile, hguid, keys, lock, placeholderLine, modTimeLocalTime,
                           nullptr, &build, GetCurrentGmtMillis(), combinedRet, lengthRet);
}

// True means that the push was accepted and its stats written, or that there was no done file to
// send. The lock may be null; when one is given and turns out to be lost, the call does not
// return. *transmissionFailedBecauseQvDoneShrunkRet turns true solely on the server's word, also
// when the post itself failed.
bool TransmitQvDoneFileToDataCenter(const QvString* qvDoneFile, const QvString* hguid,
                                    const QvPushKeys* keys, QvLockHandle* lock,
                                    bool* transmissionFailedBecauseQvDoneShrunkRet) {
    uint32_t pid = QvGetCurrentProcessId();
    int64_t startMegabytes = QvSystem::GetProcessPagefileMegabytes();
    const char* path = qvDoneFile != nullptr ? qvDoneFile->GetCStr() : "null_filename_also_bad";
    int64_t doneSize = QvFile::GetFileSizeInBytes(qvDoneFile);
    if (transmissionFailedBecauseQvDoneShrunkRet == nullptr || qvDoneFile == nullptr ||
        hguid == nullptr || keys == nullptr) {
        QvLogPrintf("ERROR: %s (processId=%u) - incorrect obsolete call to %s without "
                    "transmissionFailedBecauseQvDoneShrunkRet for qv_done_fileName=%s, "
                    "numBytesInQvDoneToSend=0",
                    kTransmit, pid, kTransmit, path);
        return false;
    }
    bool* shrunk = transmissionFailedBecauseQvDoneShrunkRet;
    *shrunk = false;
    if (lock != nullptr && !QvLock::RefreshFileBasedLock(lock)) {
        QvLogPrintf("ERROR: %s (processId=%u) - lost_fourHourLock_before_sending_qv_done exiting!  "
                    "numMBytesStartMemSize=%lld, fileWasGoingToSend=%s, numBytesInQvDoneToSend=%lld",
                    kTransmit, pid, static_cast<long long>(startMegabytes), path,
                    static_cast<long long>(doneSize));
        // Without the lock another process may be working on the same done files, so the engine
        // ends rather than fail this push alone.
        EndEngineFromInsidePass(lock, 1);
    }
    QvLogPrintf("Entering %s (processId=%u) - got_fourHourLock refreshed before_sending_qv_done, "
                "numMBytesStartMemSize=%lld, fileWeAreGoingToSend=%s, numBytesInQvDoneToSend=%lld",
                kTransmit, pid, static_cast<long long>(startMegabytes), path,
                static_cast<long long>(doneSize));
    int64_t start = GetCurrentGmtMillis();
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kQvUrlKindCentralAuthority);
    url.Append(kQvDcCombinedDoneFilePath);
    QvPushNames names;
    bool wellFormed = DerivePushNames(qvDoneFile, &names);
    // Made before the first push has anything to record, since WriteStatsFile later writes into
    // this folder.
    QvBestEffort(QvFile::MakeSureDirectoryExists(names.statsFolder.GetCStr()),
                 "a write into it says when it is missing");
    int64_t floor = 0;
    if (!ReadFloor(names, qvDoneFile, &floor)) {
        return false;
    }
    QvString cluster;
    QvUiUtil::GetClusterNum(&cluster);
    QvString label;
    label.Format("ca%s/%s", cluster.GetCStr(), names.pushName.GetCStr());
    UpdateOverviewStatusXml(kOverviewTransmitting, label.GetCStr(), path);

    // Without the push-test flag's pause between them, the second build
    // reads and encodes the done file beside the first.
    const bool oneAfterTheOther = global_pushQvDoneTestMode || g_buildsOneAfterTheOther;
    // Built in both modes but idle unless passed to the build. Its destructor joins the thread on
    // the early returns below.
    AheadSecondBuild ahead(qvDoneFile, hguid, keys);
    // An empty placeholder and an index time of 0 tell the build to make its own. It leaves the
    // ones it used here for the second build.
    QvString placeholder;
    int64_t indexTime = 0;
    QvDoneFileEncoding build;
    unsigned char* combined = nullptr;
    int64_t length = 0;
    const BuildInputs in{kTransmit, qvDoneFile, hguid, keys, &names.indexEntryName};
    BuildResult result =
        BuildCombinedFile(in, "final http post data", names, floor, &placeholder, &indexTime,
                          &build, nullptr, oneAfterTheOther ? nullptr : &ahead, &combined, &length);
    if (result == BuildResult::kMissing) {
        return true;
    }
    if (result == BuildResult::kFailed) {
        return false;
    }
    // Points into the combined buffer instead of copying, so its last use must come before that
    // buffer is freed.
    const char* combinedSha1 = reinterpret_cast<const char*>(combined) + length -
                               qvcf::kSha1TextLength;
    QvString token;
    // A push without a token still goes out, with the word "none" in its place.
    if (!QvUiUtil::GetMostRecentQvAuthToken(&token)) {
        QvLog("ERROR: QvUiUtil GetMostRecentQvAuthToken A - could not return qv_auth_token at all");
        token.Set("none");
    }
    if (token.IsEmpty()) {
        token.Set("none");
    }
    // Only logged at this point: the post uses the default destination name. The date check inside
    // the build has already refused a name without a believable date.
    if (!wellFormed) {
        QvLogPrintf("ERROR: %s - bad short filename: %s", kTransmit, names.pushName.GetCStr());
    }
    if (global_pushQvDoneTestMode) {
        printf("\nTEST qvcf double checking in memory. Please make changes the given qv_done : %s\n",
               path);
        printf("\nPress Enter to continue...\n");
        // The prompt has to be on the console before getchar blocks.
        fflush(stdout);
        getchar();
    }

    unsigned char* second = nullptr;
    int32_t secondLength = 0;
    // Either way the second build gets the first one's placeholder and index time: passed here, or
    // stored by Begin during the first build's last round.
    bool made = oneAfterTheOther
                    ? MakeQvDoneFileToDataCenter(qvDoneFile, hguid, keys, lock, &placeholder,
                                                 indexTime, &second, &secondLength)
                    : ahead.Finish(lock, &second, &secondLength);
    // A second build that could not be made is logged and the post goes ahead; one that was made
    // but differs stops the push.
    if (!made) {
        QvLogPrintf("ERROR: %s - MakeQvDoneFileToDataCenter() returns error qvcf:%s", kTransmit,
                    names.pushDate.GetCStr());
    } else if (secondLength != length ||
               memcmp(second + secondLength - qvcf::kSha1TextLength, combinedSha1,
                      qvcf::kSha1TextLength) != 0) {
        // Also reached when the done file vanished between the builds: the second length is then
        // 0, the size test decides before memcmp looks at the null buffer, and the log line prints
        // an empty SHA-1.
        QvString today;
        GetGmtDateStr(&today);
        QvString report;
        QvFile::GetQvDataDir(&report);
        report.Append("qvreports");
        QvBestEffort(QvFile::MakeSureDirectoryExists(report.GetCStr()),
                     "a write into it says when it is missing");
        // The file holds the date of the latest mismatch, replacing the one before.
        report.Append("\\qvstat_last_qvcf_mem_diff_found.txt");
        QvBestEffort(QvFile::ReplaceFileThroughTemporary(&report, &today, 1, 3, 100),
                     "a report nobody reads back");
        QvLogPrintf("ERROR: %s - MakeQvDoneFileToDataCenter() has different size or sha1 of qvcf : "
                    "%s\n  1st size:%lld  2nd size:%d\n  1st SHA1:%.40s\n  2nd SHA1:%.40s",
                    kTransmit, names.pushDate.GetCStr(), static_cast<long long>(length),
                    secondLength, combinedSha1,
                    second != nullptr
                        ? reinterpret_cast<const char*>(second) + secondLength - qvcf::kSha1TextLength
                        : "");
        free(second);
        free(combined);
        return false;
    }
    // The second build served the comparison alone; the first one is what gets posted.
    free(second);

    QvString ibsCode;
    QvUiUtil::GetCorrect_ibs_code(&ibsCode);
    int64_t postStart = GetCurrentGmtMillis();
    QvString reply;
    QvString error;
    // The reply is looked at even when this returns false, since the server may give its reason in
    // a failed answer.
    bool posted = QvHttp::HttpPostCombinedQvDoneFileToCentralAuthority(
        url.GetCStr(), names.destinationName.GetCStr(), hguid->GetCStr(), token.GetCStr(),
        ibsCode.GetCStr(), combined, static_cast<int32_t>(length), &reply, &error);
    int64_t postMillis = GetCurrentGmtMillis() - postStart;
    int64_t endMegabytes = QvSystem::GetProcessPagefileMegabytes();
    QvString reason;
    // Looked for before the outcome is sorted out below, so the caller learns of a shrunk file
    // whether or not the post counted as sent. Replies of 16 characters or fewer are not searched.
    if (reply.GetLength() > 16 &&
        QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "reason", &reason) &&
        reason.Equals("qvcf_shrunk_on_client")) {
        *shrunk = true;
    }
    QvString figures;
    figures.Format(", numMBytesStartMemSize=%lld, numMBytesEndMemSize=%lld",
                   static_cast<long long>(startMegabytes), static_cast<long long>(endMegabytes));
    const char* shrunkText = *shrunk ? "TRUE" : "FALSE";
    QvString resultText;
    bool success = false;
    // The tests run from the outside in: no good answer, an answer without a result, a result
    // other than "true", and last the accepted push. Each failure leaves success false and the
    // stats file as it was.
    if (!posted) {
        QvLogPrintf("%s - processid=%u http post qv_done_ failed (not res=200, errStr=%s) for file: "
                    "%s, which took numMillis=%lld%s, was_to_url_a=%s, "
                    "transmissionFailedBecauseQvDoneShrunkRet=%s, httpPostXmlReturnedIfAny=%s",
                    kTransmit, pid, error.GetCStr(), path, static_cast<long long>(postMillis),
                    figures.GetCStr(), url.GetCStr(), shrunkText, reply.GetCStr());
    } else if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "result", &resultText)) {
        QvLogPrintf("%s - http post qv_done_ res=200, but returned xml had no result tag, for "
                    "file: %s%s, was_to_url_b=%s, transmissionFailedBecauseQvDoneShrunkRet=%s",
                    kTransmit, path, figures.GetCStr(), url.GetCStr(), shrunkText);
    } else if (!resultText.Equals("true")) {
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "reason", &reason)) {
            reason.Set("Unknown");
        }
        QvLogPrintf("%s - http post qv_done_ res=200, but returned xml had result not true and "
                    "reason: %s, for file: %s%s, was_to_url_c=%s, "
                    "transmissionFailedBecauseQvDoneShrunkRet=%s",
                    kTransmit, reason.GetCStr(), path, figures.GetCStr(), url.GetCStr(),
                    shrunkText);
    } else {
        QvString element;
        // Uses the first build's checksums and the SHA-1 text inside the combined buffer, so it
        // has to happen before the free below.
        ComposeVerifyElement(&names.pushName, &build, length, combinedSha1, &element);
        // An accepted push whose stats cannot be written counts as failed: without the new record,
        // the next push would measure itself against the old floor.
        success = WriteStatsFile(names, &element);
    }
    free(combined);
    if (success) {
        // Left alone by failed pushes and by the early return for a missing done file.
        GmtMillisLastQvDoneWasPushed = GetCurrentGmtMillis();
    }
    // The total runs from the point after the lock refresh and so covers both builds and any
    // bloating, while the second figure covers the post alone.
    QvLogPrintf("Leaving %s - processid=%u - fname=%s %s, took %lld millis total, of that the "
                "transmission took %lld millis%s, was_to_url_e=%s, "
                "transmissionFailedBecauseQvDoneShrunkRet=%s",
                kTransmit, pid, names.pushName.GetCStr(), success ? "successful" : "failed",
                static_cast<long long>(GetCurrentGmtMillis() - start),
                static_cast<long long>(postMillis), figures.GetCStr(), url.GetCStr(), shrunkText);
    return success;
}
