// Bloat lines.
#include "donefiles/qvdonebloat.h"

#include "donelines/qvdonefileappend.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelines.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvprocessid.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

// Builds filler records in memory and adds them to a done file with a single append.
// AddFakeBloatLinesToQvDoneFile gets the byte count from BloatBytesForLines, checks arguments and
// size cap against it, then gives each line a fresh event time, hash and name and lets the
// version-5 line composer put them together. The layout is fixed, so the size is known before a
// line exists. Refused calls reach the report as well.
constexpr char kBloatFileNameFileId[] = "0123456789abcdef";
constexpr char kBloatFolder[] = "C:\\zzz_bloat_yyy\\";
// A name has 34 characters of folder, index and separator, plus four per group: 34 + 8 * 4 = 66 in
// a short line, 34 + 244 * 4 + 1 = 1011 in a long one. The difference, 945, is also that between
// the line sizes 1229 and 284 in the header, so group counts and sizes must change together.
constexpr int kShortLineGroups = 8;
constexpr int kLongLineGroups = 244;
// The extra backslash follows this many groups and splits the random part of a long name into 484
// and 488 digits.
constexpr int kLongLineSeparatorAfter = 121;
constexpr char kReportName[] = "qvlist_qvdone_bloat.txt";

// A pseudo-random 16-bit number as its two bytes, low byte first.
void RandomTwoBytes(unsigned char* bytes) {
    // 0x1234 becomes the bytes 0x34, 0x12, so a name group made from it reads "3412".
    int value = QvUtil::RandomIntInRange(0, 65535);
    bytes[0] = static_cast<unsigned char>(value & 0xff);
    bytes[1] = static_cast<unsigned char>((value >> 8) & 0xff);
}

// Adds exactly four hex digits per call; the fixed line sizes rest on that.
void AppendRandomGroup(QvString* text) {
    unsigned char bytes[2];
    RandomTwoBytes(bytes);
    QvString hex;
    QvUtil::HexEncode(bytes, 2, &hex);
    text->Append(&hex);
}

// The hash field: SHA-1 of the event time and two random 16-bit numbers,
// its first digit replaced by "g".
void BloatHash(const QvString* eventTime, QvString* hash) {
    // 14 characters of date-time and 4 random bytes. Lines made within the same second share the
    // date-time, so only the random bytes tell their hashes apart.
    unsigned char input[qvdone::kDateTimeLength + 4];
    for (int i = 0; i < qvdone::kDateTimeLength; ++i) {
        input[i] = static_cast<unsigned char>(eventTime->GetCharAt(i));
    }
    RandomTwoBytes(input + qvdone::kDateTimeLength);
    RandomTwoBytes(input + qvdone::kDateTimeLength + 2);
    unsigned char digest[20];
    Sha1OfBuffer(input, sizeof(input), digest);
    QvUtil::HexEncode(digest, sizeof(digest), hash);
    // "g" is no hex digit, so the field keeps its 40 characters but cannot match a SHA-1 written
    // in hex.
    hash->SetCharAt(0, 'g');
}

// The index starts at 0 in each call and separates the names of that call; names from different
// calls differ by their random groups.
void BloatFileName(int64_t index, bool single, QvString* name) {
    name->Set(kBloatFolder);
    name->AppendInt64ZeroPadded(index, 16);
    name->AppendChar('\\');
    int groups = single ? kShortLineGroups : kLongLineGroups;
    for (int group = 0; group < groups; ++group) {
        AppendRandomGroup(name);
        if (!single && group + 1 == kLongLineSeparatorAfter) {
            name->AppendChar('\\');
        }
    }
}

// numLines is the count asked for, so a call that appended nothing leaves a line with its count
// too. Failures here are tolerated and do not change the caller's result.
void AppendReportLine(const QvString* qvDoneFile, int64_t numLines) {
    QvString reports;
    QvFile::GetQvDataDir(&reports);
    reports.Append("qvreports");
    QvBestEffort(QvFile::MakeSureDirectoryExists(reports.GetCStr()),
                 "a write into it says when it is missing");
    reports.AppendChar('\\');
    reports.Append(kReportName);
    QvString line;
    GetGmtDateTimeStr(&line);
    line.AppendChar(' ');
    line.Append(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(qvDoneFile));
    line.Append("_bloated_");
    line.AppendInt64(numLines);
    line.Append("_lines\n");
    QvBestEffort(QvFile::AppendQvStringToFile(reports.GetCStr(), &line),
                 "a report line nobody reads back");
}

}  // namespace

// 0 gives 0, 1 gives 284, 2 gives 2 * 1229 = 2458. The choice between short and long must stay the
// same as that of "single" in AddFakeBloatLinesToQvDoneFile, or the cap is checked against a wrong
// size.
int64_t BloatBytesForLines(int64_t numLines) {
    if (numLines < 1) {
        return 0;
    }
    return numLines == 1 ? kBloatLineBytesSingle : numLines * kBloatLineBytesLong;
}

bool AddFakeBloatLinesToQvDoneFile(const QvString* qvDoneFile, int64_t numLines) {
    int64_t start = GetCurrentGmtMillis();
    uint32_t pid = QvGetCurrentProcessId();
    QvLogPrintf("AddFakeBloatLinesToQvDoneFile - processid=%u Entering function", pid);
    const char* path = qvDoneFile != nullptr ? qvDoneFile->GetCStr() : "";
    bool appended = false;
    int64_t size = QvFile::GetFileSizeInBytes(qvDoneFile);
    int64_t bytes = BloatBytesForLines(numLines);
    // Tested before the cap, since a count below 1 counts as 0 bytes and could pass the size
    // check. Reaching maxNumBytes exactly is allowed.
    if (numLines < 1 || qvDoneFile == nullptr || qvDoneFile->IsEmpty()) {
        QvLogPrintf("ERROR - AddFakeBloatLinesToQvDoneFile - processid=%u bad arguments, "
                    "numLines=%lld, file: %s",
                    pid, static_cast<long long>(numLines), path);
    } else if (size + bytes > maxNumBytes) {
        QvLogPrintf(
            "ERROR - AddFakeBloatLinesToQvDoneFile - processid=%u refusing to bloat past the "
            "done-file size cap, numBytesInExistingFile=%lld, bloatNumBytes=%lld, "
            "maxNumBytes=%lld, file: %s",
            pid, static_cast<long long>(size), static_cast<long long>(bytes),
            static_cast<long long>(maxNumBytes), path);
    } else {
        // Identity, cvt and the hex time are the same for all lines of a call and are made once;
        // event time, hash and name are renewed in the loop.
        QvString hguid;
        QvUiUtil::GetHguidWithFallback(&hguid);
        QvString clusterNum;
        QvUiUtil::GetClusterNum(&clusterNum);
        QvString cvt;
        ComposeCvtWithoutStoredCopy(&clusterNum, &cvt);
        QvString nowHex;
        nowHex.SetHex64ZeroPadded(GetCurrentGmtMillis(), qvdone::kTimeHexLength);
        QvString noTime(qvdone::kDashes14);
        QvString noSequence(qvdone::kNoChunkSequence);
        bool single = numLines == 1;

        QvString buffer;
        // The computed size is the full length of the finished text, so the buffer should not have
        // to grow while lines are added.
        buffer.Reserve(bytes, QvString::ReserveMode::Exact);
        QvString eventTime;
        QvString hash;
        QvString name;
        QvString line;
        for (int64_t index = 0; index < numLines; ++index) {
            GetGmtDateTimeStr(&eventTime);
            BloatHash(&eventTime, &hash);
            BloatFileName(index, single, &name);
            // The "b--" hints make the composed line start with "#". The byte count of 1 is a
            // single digit; a longer one would lengthen the line past its fixed size.
            CreateVer5_plusLineForQvDoneFile(
                &hguid, &eventTime, &noTime, "b--", qvdone::kDashes16, kBloatFileNameFileId, &hash,
                "-", &noSequence, &cvt, qvdone::kNoPodMember, &nowHex, &nowHex,
                qvdone::kNoChunkFileId, 1, &name, &line);
            buffer.Append(&line);
        }
        // Nothing reaches the file until all lines are composed.
        appended = !buffer.IsEmpty() &&
                   AppendBytesToDoneFile(path, buffer.GetCStr(), buffer.GetLength());
        if (!appended) {
            QvLogPrintf(
                "ERROR - AddFakeBloatLinesToQvDoneFile - processid=%u failed to append to file: %s",
                pid, path);
        }
    }
    AppendReportLine(qvDoneFile, numLines);
    QvLogPrintf("Leaving AddFakeBloatLinesToQvDoneFile - added %lld bloat lines, totMilliSec=%lld",
                static_cast<long long>(numLines),
                static_cast<long long>(GetCurrentGmtMillis() - start));
    return appended;
}
