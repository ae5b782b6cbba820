// Short summaries for the data centre's statistics report, and the
// credentials its requests carry: the authorization token and the ibs code.
#include <cstdlib>
#include <mutex>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "state/qvstateinternal.h"
#include "state/qvinstallerdirs.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"
#include "volumes/qvvolumeinfo.h"

namespace {

constexpr int64_t kGiB = 1073741824;
constexpr int64_t kSelectedUnit = 4294967296;
constexpr int kZSummaryLongest = 300;
constexpr int kZSummaryCut = 299;
constexpr int kStatsReadAttempts = 10;
constexpr int64_t kStatsReadRetryMillis = 50;
constexpr int32_t kStatsSmallestFile = 30;
// At most 19 waits of 100 ms, about 1.9 s, and GetMostRecentQvAuthToken spends them holding
// g_tokenMutex.
constexpr int kTokenReadAttempts = 20;
constexpr int64_t kTokenReadRetryMillis = 100;
constexpr int64_t kTokenKeptMillis = 600000;
constexpr int kIbsReadAttempts = 12;
constexpr int64_t kIbsReadRetryMillis = 50;
constexpr int32_t kIbsCodeLength = 28;

// The authorization token as last read, with the GMT time of that read.
std::mutex g_tokenMutex;
// Guarded by g_tokenMutex along with g_tokenReadMillis. The two change together, since the token's
// age is judged by that time.
QvString g_cachedToken;
int64_t g_tokenReadMillis = 0;

// Reads a whole file, retrying failed reads; false when every read failed.
bool ReadWithRetries(const char* path, int attempts, int64_t retryMillis, QvString* text) {
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (QvFile::ReadFileIntoQvString(path, text)) {
            return true;
        }
        if (attempt < attempts) {
            QvSleep(retryMillis);
        }
    }
    return false;
}

// A count attribute of the expiry statistics, 0 when missing, empty or no
// non-negative number (each logged; label and parseLabel name the value in
// those lines).
int64_t ReadZCount(const QvString& text, const char* name, const char* label,
                   const char* parseLabel, const QvString& path) {
    static const char kPrefix[] = "ERROR: QvUiUtil::GetStatsPortal_z_bytes_summary - ";
    QvString value;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), name, &value)) {
        QvLogPrintf("%sproblems reading %s not_found from fileName=%s", kPrefix, name,
                    path.GetCStr());
        return 0;
    }
    if (value.IsEmpty()) {
        QvLogPrintf("%sproblems reading %s wrongLength=0, %s=, from fileName=%s", kPrefix, name,
                    label, path.GetCStr());
        return 0;
    }
    // -1 is the fallback for text that is no number, so "abc" and "-4" both end in the branch
    // below and count as 0.
    int64_t count = value.ToInt64(-1);
    if (count < 0) {
        QvLogPrintf("%sproblems parsing %s, origAttrStr=%s, from fileName=%s", kPrefix, parseLabel,
                    value.GetCStr(), path.GetCStr());
        return 0;
    }
    return count;
}

}  // namespace

char QvUiUtil::GetSizeClassLetter(int64_t byteCount) {
    if (byteCount < 0) {
        return '0';
    }
    if (byteCount >= (int64_t{1} << 62)) {
        return 'Z';
    }
    int64_t gib = byteCount / kGiB;
    if (gib <= 50) {
        return '0';
    }
    // The bound keeps the result a single digit: 949 gives 999 / 100 = 9, while 950 would give 10.
    if (gib < 950) {
        return static_cast<char>('0' + (gib + 50) / 100);
    }
    static const struct {
        int64_t below;
        char letter;
    } kLarge[] = {{1500, 'B'}, {2500, 'C'}, {3500, 'D'}, {4500, 'E'}, {5500, 'F'},
                  {6500, 'G'}, {7500, 'H'}, {9500, 'J'}};
    // The first band above the size wins, so the table must stay in ascending order.
    for (const auto& band : kLarge) {
        if (gib < band.below) {
            return band.letter;
        }
    }
    return 'Z';
}

// Builds a text such as z2_zbytes161061273600_zlines12_zcalc20240229123456, where z2 is the size
// class of 150 GiB. An absent, unreadable or too short file leaves "none"; a bad attribute is
// logged and costs just its own part, 0 for a count or "err" for the time.
void QvUiUtil::GetStatsPortal_z_bytes_summary(QvString* summary) {
    static const char kPrefix[] = "ERROR: QvUiUtil::GetStatsPortal_z_bytes_summary - ";
    if (summary == nullptr) {
        QvLogPrintf("%sbad NULL argument", kPrefix);
        return;
    }
    summary->Set("none");
    QvString path = ReportsDirFilePath("rollback_settings_stats.xml");
    if (!QvFile::FileExists(&path)) {
        return;
    }
    QvString text;
    if (!ReadWithRetries(path.GetCStr(), kStatsReadAttempts, kStatsReadRetryMillis, &text)) {
        QvLogPrintf("%sbailing_out because could not read existing fileName=%s", kPrefix,
                    path.GetCStr());
        return;
    }
    if (text.GetLength() < kStatsSmallestFile) {
        QvLogPrintf("%sbailing_out because not enough contents in fileName=%s", kPrefix,
                    path.GetCStr());
        return;
    }
    QvString written;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "date_time_written_gmt", &written)) {
        QvLogPrintf("%sproblems reading date_time_written_gmt not_found from fileName=%s", kPrefix,
                    path.GetCStr());
        written.Set("err");
    } else if (written.GetLength() < 14) {
        QvLogPrintf("%sproblems reading date_time_written_gmt wrongLength=%d, from fileName=%s",
                    kPrefix, written.GetLength(), path.GetCStr());
        written.Set("err");
    }
    QvString instruction;
    // Checked for the log alone: this value does not enter the summary, and a bad one changes
    // nothing in it.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "last_rollback_instr",
                                                &instruction)) {
        QvLogPrintf("%sproblems reading last_rollback_instr not_found from fileName=%s", kPrefix,
                    path.GetCStr());
    } else if (!instruction.Equals("none") && instruction.GetLength() < 19) {
        QvLogPrintf("%sproblems reading last_rollback_instr wrongLength=%d, lastrollbackstr=%s, "
                    "from fileName=%s",
                    kPrefix, instruction.GetLength(), instruction.GetCStr(), path.GetCStr());
    }
    int64_t lines = ReadZCount(text, "num_z_lines", "numZlinesAttr", "numZlinesAttr", path);
    int64_t bytes =
        ReadZCount(text, "tot_bytes_on_z_lines", "totBytesAttr", "tot_bytes_on_z_lines", path);
    QvString composed;
    composed.Format("z%c_zbytes%lld_zlines%lld_zcalc%s", GetSizeClassLetter(bytes),
                    static_cast<long long>(bytes), static_cast<long long>(lines),
                    written.GetCStr());
    // Only the time can make the text this long: it is checked for a least length of 14 but not
    // for a greatest, while the two numbers have at most 19 digits each.
    if (composed.GetLength() > kZSummaryLongest) {
        QvLogPrintf("%sstrToReturn is too long, len=%d, origstrToReturn=%s, so truncating to 299 "
                    "chars to survive",
                    kPrefix, composed.GetLength(), composed.GetCStr());
        composed.Erase(kZSummaryCut, composed.GetLength());
    }
    composed.Trim();
    summary->Set(&composed);
}

// Sorts the volumes into selected and others, then compares the backup's total bytes with the
// capacity of the selected volumes: "yes_" needs strictly more, equal sizes give "no_".
void QvUiUtil::GetPerVolumeBackedUpSummary(QvString* volumes, QvString* amounts) {
    InitGlobalStatePaths();
    if (volumes == nullptr || amounts == nullptr) {
        return;
    }
    QvVolumeInfoList list;
    QvVolumesXml_GetListOfHardDrivesToDisplayInGui(&list);
    QvString selected;
    QvString others;
    int64_t selectedVolumeBytes = 0;
    for (int i = 0; i < list.GetCount(); ++i) {
        const QvVolumeInfo* volume = list.GetAt(i);
        QvString& entries = volume->volumeIsSelectedForBackup ? selected : others;
        // An entry reads like con,gm,t1u0,E:\__ with the size classes of the total and the used
        // bytes after t and u.
        entries.AppendFormat("%s,%s,t%cu%c,%s__", volume->volumeIsCurrentlyConnected ? "con" : "xxx",
                             volume->typeOfVolumeTwoCharCode,
                             GetSizeClassLetter(volume->numBytesTotalOnVolume),
                             GetSizeClassLetter(volume->numBytesUsedOnVolume),
                             volume->mountPointPath->GetCStr());
        if (volume->volumeIsSelectedForBackup) {
            selectedVolumeBytes += volume->numBytesTotalOnVolume;
        }
    }
    // The second list loses its closing "__", the first keeps it as the separator before
    // "NotBackedUp_". That is why the empty form of the first is "none__" and that of the second
    // plain "none".
    if (others.EndsWith("__")) {
        others.Erase(others.GetLength() - 2, 2);
    }
    QvString text("YesBackedUp_");
    text.Append(selected.IsEmpty() ? "none__" : selected.GetCStr());
    text.Append("NotBackedUp_");
    text.Append(others.IsEmpty() ? "none" : others.GetCStr());
    QvFile::XmlEscape(text.GetCStr(), volumes);

    bool transmitting = false;
    QvString currentFile;
    int64_t remainingFiles = 0, remainingBytes = 0, totalFiles = 0, totalBytes = 0;
    ReadOverviewStatus(&transmitting, &currentFile, &remainingFiles, &remainingBytes, &totalFiles,
                       &totalBytes);
    // 9000000000000000000 bytes make 2095475792 units, past the last band's 12500, so the digit
    // stays 9. 1 byte makes 0 units and digit 1.
    int64_t units = totalBytes / kSelectedUnit;
    static const struct {
        int64_t below;
        int digit;
    } kBands[] = {{500, 1},  {1000, 2}, {1500, 3},  {2000, 4},
                  {2500, 5}, {3750, 6}, {5000, 7},  {12500, 8}};
    int digit = 9;
    for (const auto& band : kBands) {
        if (units < band.below) {
            digit = band.digit;
            break;
        }
    }
    amounts->Format("%s%d_s%lld_v%lld", totalBytes > selectedVolumeBytes ? "yes_" : "no_", digit,
                    static_cast<long long>(totalBytes), static_cast<long long>(selectedVolumeBytes));
}

// Gives the kept token while it is younger than ten minutes, else reads the reply file again. The
// lock is held from the age check to the return, so threads that ask at the same time wait for one
// read to end and can then use its token. On a failure the cache stays as it was: the failure
// itself is not remembered, and the next call tries the file again.
bool QvUiUtil::GetMostRecentQvAuthToken(QvString* token) {
    InitGlobalStatePaths();
    if (token == nullptr) {
        return false;
    }
    token->Set("none");
    std::lock_guard<std::mutex> lock(g_tokenMutex);
    int64_t now = GetCurrentGmtMillis();
    // The distance counts in both directions, so a clock set back by a day also ends the token's
    // time. An age of 599999 ms still passes, 600000 does not.
    if (g_cachedToken.GetLength() > 1 && !g_cachedToken.Equals("none") &&
        llabs(now - g_tokenReadMillis) < kTokenKeptMillis) {
        token->Set(&g_cachedToken);
        return true;
    }
    if (!QvFile::FileExists(&global_qvdc_synchostinfoXml)) {
        return false;
    }
    QvString reply;
    if (!ReadWithRetries(global_qvdc_synchostinfoXml.GetCStr(), kTokenReadAttempts,
                         kTokenReadRetryMillis, &reply)) {
        QvLog("ERROR: QvUiUtil::GetMostRecentQvAuthToken failed to read "
              "qvreports/qvdc_synchostinfo.xml");
        return false;
    }
    QvString value;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "qv_auth_token", &value) ||
        value.GetLength() <= 1) {
        return false;
    }
    g_cachedToken.Set(&value);
    // Taken anew rather than from now, because the retries may have waited since.
    g_tokenReadMillis = GetCurrentGmtMillis();
    token->Set(&value);
    return true;
}

void QvUiUtil::GetCorrect_ibs_code(QvString* code) {
    if (code == nullptr) {
        QvLog("ERROR: QvUiUtil::GetCorrect_ibs_code NULL arg bailing");
        return;
    }
    code->Set("none");
    QvString path = ReportsDirFilePath("ibs_code.txt");
    if (!QvFile::FileExists(&path)) {
        return;
    }
    QvString text;
    // Unlike ReadWithRetries, this loop logs each failed attempt. If all 12 fail, after 11 waits
    // of 50 ms, the code stays "none".
    for (int attempt = 1; attempt <= kIbsReadAttempts; ++attempt) {
        if (QvFile::ReadFileIntoQvString(path.GetCStr(), &text)) {
            if (text.GetLength() == kIbsCodeLength) {
                code->Set(&text);
            } else {
                // The code grants access to this computer's backup: never logged.
                QvLogPrintf("ERROR: QvUiUtil::GetCorrect_ibs_code read ibs_code.txt succeeded "
                            "iteration=%d, but ibsCode not 28 bytes, fileName=%s, "
                            "ibsCode=xXxXxXx(length=%d)",
                            attempt, path.GetCStr(), text.GetLength());
            }
            // Reached for either length: a file that was read but has the wrong size is not read
            // again.
            return;
        }
        QvLogPrintf("ERROR: read of ibs_code.txt failed iteration=%d, fileName=%s", attempt,
                    path.GetCStr());
        if (attempt < kIbsReadAttempts) {
            QvSleep(kIbsReadRetryMillis);
        }
    }
}

namespace qvstate {

// Empties the token and its time under the lock. A token of length 0 fails the cache check, so the
// next call goes to the file whatever the clock says.
void ForgetAuthTokenCache() {
    std::lock_guard<std::mutex> lock(g_tokenMutex);
    g_cachedToken.Clear();
    g_tokenReadMillis = 0;
}

}  // namespace qvstate
