// Done-file period names.
#include "donelines/qvdoneperiodnames.h"

#include <cstring>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

namespace {

// A bare name such as qv_done_20240116_0.dat has 8 + 8 + 2 + 4 = 22 characters, so a shorter one
// cannot end in a whole date and tail; a folder in front only adds to the length.
constexpr int kShortestName = 22;
// 300 * 1024 * 1024 bytes, tested with >=, so a file of exactly this size is already full while
// one byte less may still be appended to.
constexpr int64_t kPeriodFileLimit = 314572800;
constexpr int64_t kTwoDayFileReport = 500000000;
// Inclusive: day 15 still follows the two-day rule, and day 16 is the first under the four-day
// rule.
constexpr int64_t kDaysOfTwoDayRule = 15;
constexpr int64_t kOneDayMillis = 86400000;

// The first day of the four-day period of a day of the month.
int PeriodDay(int day) { return day >= 29 ? 29 : ((day - 1) / 4) * 4 + 1; }

// Whether name is long enough to hold a done-file date; logs the fault under
// the rounding's name when not.
bool IsRoundableName(const QvString* name, const char* rounding) {
    if (name == nullptr) {
        QvLogPrintf("ERROR: qvuplink - %s NULL arg.", rounding);
        return false;
    }
    if (name->GetLength() < kShortestName) {
        QvLogPrintf("ERROR: qvuplink - %s bad arg: %s", rounding, name->GetCStr());
        return false;
    }
    return true;
}

// Logs a rounding made: its head, then what the rounded done file holds.
void LogRounding(const QvString* head, int64_t roundedSize) {
    QvString message(head);
    // The wording depends on size alone: a file of five bytes or fewer, even one that exists and
    // is empty, is logged as not there yet.
    if (roundedSize > 5) {
        message.AppendFormat(", rounded qv_done_ already exists and contains %lld Kbytes",
                             static_cast<long long>(roundedSize / 1000));
    } else {
        message.Append(", rounded qv_done_ did not exist yet");
    }
    QvLog(&message);
}

// Logs a rounding given up because the done file it would use is too big.
void LogTooBig(const char* finding, int day, int target, int64_t size, const QvString* tooBig,
               const QvString* name) {
    QvLogPrintf(
        "WARNING - RoundDownQvDoneFileNameToReasonableOddDayInPlace - %s, origDay=%d, "
        "targetDay=%d, HOWEVER_TOO_BIG_pre_existingContainsNumBytes=%lld, "
        "tooBigPreExistingQvDoneFileName=%s, soJustUsingExistingQvDoneFileName=%s",
        finding, day, target, static_cast<long long>(size), tooBig->GetCStr(), name->GetCStr());
}

}  // namespace

int GetDayFromQvDoneFileName(const QvString* name) {
    int32_t length = name->GetLength();
    QvString digits = name->Substring(length - 8, 2);
    if (digits.GetCharAt(0) == '0') {
        digits.Erase(0, 1);
    }
    return digits.ToInt(0);
}

// Swaps the last eight characters, DD_0.dat, and leaves year and month alone, so the day must
// belong to the same month. Two digits keep the length fixed, as the offsets counted from the end
// require: day 5 is written 05.
void ReplaceDayInQvDoneFileName(QvString* name, int day) {
    name->Erase(name->GetLength() - 8, 8);
    name->AppendFormat("%02d_0.dat", day);
}

bool RoundDownQvDoneFileNameToNearestOddDayInPlace(QvString* name) {
    if (!IsRoundableName(name, "RoundDownQvDoneFileNameToNearestOddDayInPlace")) {
        return false;
    }
    constexpr char kHead[] = "qvuplink - RoundDownQvDoneFileNameToNearestOddDayInPlace - ";
    QvString date = name->Substring(name->GetLength() - 14, 8);
    char last = date.GetCharAt(7);
    // A number is even when its last digit is, so 20240116 goes on and 20240115 stays. Day 31 and
    // the day 1 after it are both odd and keep a file each.
    if (last != '0' && last != '2' && last != '4' && last != '6' && last != '8') {
        QvLogPrintf("%sqv_done_ name already odd num, nothing to do: %s", kHead, date.GetCStr());
        return false;
    }
    char previousDay[kDateTimeCharsSize];
    GmtMillisToDateTimeChars(previousDay, TimestampToGmtMillis(date.GetCStr()) - kOneDayMillis);
    QvString previous;
    previous.Set(previousDay, 8);
    // Compares YYYYMM. An even day from 2 up has its predecessor in the same month, so a
    // difference points to a date that is no real day; name is still untouched and goes back as it
    // came.
    if (strncmp(previous.GetCStr(), date.GetCStr(), 6) != 0) {
        QvLogPrintf("ERROR: qvuplink - RoundDownQvDoneFileNameToNearestOddDayInPlace - rounding "
                    "down qv_done_ name day to odd bad: %s, to: %s",
                    date.GetCStr(), previous.GetCStr());
        return false;
    }
    if (QvFile::FileExists(name)) {
        QvLogPrintf("WARNING: qvuplink - RoundDownQvDoneFileNameToNearestOddDayInPlace - WOULD have "
                    "rounded down qv_done_ name day to odd, but today qv_done_ already exists: "
                    "%s, rounded it is date: %s",
                    name->GetCStr(), previous.GetCStr());
        return false;
    }
    name->Erase(name->GetLength() - 14, 14);
    name->Append(&previous);
    name->Append("_0.dat");
    int64_t size = QvFile::GetFileSizeInBytes(name);
    QvString head;
    head.Format("%srounding down qv_done_ name day to odd num from: %s, to: %s", kHead,
                date.GetCStr(), previous.GetCStr());
    LogRounding(&head, size);
    if (size > kTwoDayFileReport) {
        QvLog("ERROR: qvuplink - RoundDownQvDoneFileNameToNearestOddDayInPlace - rounding down "
              "qv_done_ name day to odd num contains more than 500 MBytes, need to handle "
              "codepath!");
    }
    return true;
}

// Overwrites name only on a path that returns true, so after false it still names the file of the
// day passed in. False covers both a name that needs no change and one that was refused.
bool RoundDownQvDoneFileNameToReasonableOddDayInPlace(QvString* name) {
    if (!IsRoundableName(name, "RoundDownQvDoneFileNameToReasonableOddDayInPlace")) {
        return false;
    }
    constexpr char kHead[] = "qvuplink - RoundDownQvDoneFileNameToReasonableOddDayInPlace - ";
    constexpr char kWarning[] = "WARNING - RoundDownQvDoneFileNameToReasonableOddDayInPlace -";
    int day = GetDayFromQvDoneFileName(name);
    if (day < 1 || day > 31) {
        QvLogPrintf("ERROR: qvuplink - RoundDownQvDoneFileNameToReasonableOddDayInPlace "
                    "bad_out_of_bounds_arg: %s",
                    name->GetCStr());
        return false;
    }
    // Day 16 gives ((16 - 1) / 4) * 4 + 1 = 13. The target is never above the day and stays in its
    // month, so replacing two digits is enough.
    int target = PeriodDay(day);
    if (day == target) {
        QvLogPrintf("%sqv_done_ name already target num, nothing to do, day=%d", kHead, day);
        return false;
    }
    // Tested ahead of the installation's age, so a day that already has a file keeps it under
    // either rule.
    if (QvFile::FileExists(name)) {
        QvLogPrintf("%s WOULD have rounded down qv_done_ name not modifying because "
                    "origQvDoneFileNameAlreadyExists=%s",
                    kWarning, name->GetCStr());
        return false;
    }
    if (QvUiUtil::GetDaysSinceFirstBackupEnded() <= kDaysOfTwoDayRule) {
        bool changed = RoundDownQvDoneFileNameToNearestOddDayInPlace(name);
        QvLogPrintf("%swithin_15_days of installation, origDay=%d, newName=%s", kHead, day,
                    name->GetCStr());
        return changed;
    }
    QvString candidate;
    // Looks from the given day down to the one after target and takes the latest file found: for
    // day 31 with target 29 it tries 31, then 30. The target itself is handled after the loop,
    // because it may be used without existing yet.
    for (int later = day; later > target; --later) {
        candidate.Set(name);
        ReplaceDayInQvDoneFileName(&candidate, later);
        if (!QvFile::FileExists(&candidate)) {
            continue;
        }
        int64_t size = QvFile::GetFileSizeInBytes(&candidate);
        // A full file ends the search: earlier days are not tried, and the given day keeps a file
        // of its own.
        if (size >= kPeriodFileLimit) {
            LogTooBig("foundQvDoneExistsAfterOurTarget", day, target, size, &candidate, name);
            return false;
        }
        QvLogPrintf("%sfoundQvDoneExistsAfterOurTarget, origDay=%d, targetDay=%d, "
                    "existingContainsNumBytes=%lld, foundExistingQvDoneFileNameSoUsing=%s",
                    kHead, day, target, static_cast<long long>(size), candidate.GetCStr());
        name->Set(&candidate);
        return true;
    }
    candidate.Set(name);
    ReplaceDayInQvDoneFileName(&candidate, target);
    int64_t size = QvFile::GetFileSizeInBytes(&candidate);
    if (size >= kPeriodFileLimit) {
        LogTooBig("ourTarget_IS_TOO_BIG", day, target, size, &candidate, name);
        return false;
    }
    QvString head;
    head.Format("%srounding down qv_done_ name day to odd num from day=%d, to day= %d", kHead, day,
                target);
    LogRounding(&head, size);
    name->Set(&candidate);
    return true;
}
