/*
 * Generates the test folder by writing prefixes of one random text kept in memory, so that no file
 * needs text of its own. R7_PrepTestFolder walks the file numbers from 0, takes size and path from
 * the two functions above it, which depend on nothing but their arguments, and stops once the
 * bytes written reach the target. The text is changed in place and never restored, so the changes
 * add up from file to file.
 */
#include "bucket/qvr7preptest.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bucket/qvr7say.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "runtime/qvconsole.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

// The 29 sizes add up to 29,000,003 bytes, which is what makes 1,000 files per gigabyte a fair
// estimate. A change here also shifts the estimate that R7_PrepTestFilePath bases its folder depth
// on.
constexpr int64_t kSizeCycle[] = {
    1,       10,      100,     1000,    10000,   100000, 1,     10,     100,     1000,
    10000,   100000,  1,       10,      100,     1000,   10000, 100000, 1000000, 2000000,
    3000000, 4000000, 5000000, 6000000, 7000000, 1,      10,    100,    666559};
constexpr int kCycleLength = sizeof(kSizeCycle) / sizeof(kSizeCycle[0]);
// Must stay above the largest size in the cycle, 7,000,000, as each file is written straight from
// the start of the text.
constexpr size_t kSourceTextLength = 10001000;

std::string SourceText() {
    // The extra 256 hold the line that crosses the limit: 30 numbers of up to 6 digits and a line
    // feed make at most 181 characters.
    std::string text;
    text.reserve(kSourceTextLength + 256);
    char number[16];
    while (text.size() < kSourceTextLength) {
        for (int i = 0; i < 30; ++i) {
            std::snprintf(number, sizeof(number), "%d", QvUtil::RandomIntInRange(0, 999999));
            text += number;
        }
        text += '\n';
    }
    return text;
}

// Where the character changed before a file of that size lies.
int ChangeRange(int64_t size) {
    // Keeps the change inside the file: size 10 allows positions 0 to 9. Sizes above 1,000 in the
    // cycle start at 10,000, so 9999 is inside those too.
    if (size <= 1)
        return 0;
    if (size <= 10)
        return 9;
    if (size <= 100)
        return 99;
    if (size <= 1000)
        return 999;
    return 9999;
}

}  // namespace

int64_t R7_PrepTestFileSize(int64_t fileNumber) {
    return kSizeCycle[fileNumber % kCycleLength];
}

QvString R7_PrepTestFilePath(const QvString& folder, int numGBytes, int64_t fileNumber) {
    // With 1 gigabyte file 1234 becomes "001\000000001234.txt"; with 1000 gigabytes, 1,000,000
    // announced files, it becomes "000\001\000000001234.txt".
    const int64_t announced = static_cast<int64_t>(numGBytes) * 1000;
    const int depth = announced < 1000000 ? 1 : (announced < 1000000000 ? 2 : 3);
    QvString digits;
    digits.SetInt64ZeroPadded(fileNumber, 12);
    QvString path(&folder);
    while (path.EndsWith("\\") || path.EndsWith("/"))
        path.Erase(path.GetLength() - 1, path.GetLength());
    path.Append("\\");
    if (depth == 3)
        path.AppendFormat("%.3s\\", digits.GetCStr());
    if (depth >= 2)
        path.AppendFormat("%.3s\\", digits.GetCStr() + 3);
    path.AppendFormat("%.3s\\%s.txt", digits.GetCStr() + 6, digits.GetCStr());
    return path;
}

void R7_PrepTestFolder(int numGBytes, const QvString& folder) {
    QvLogPrintf(
        "Entering R7_PrepTestFolder for numGBytes=%d, folder=%s, which will be about %lld "
        "files.",
        numGBytes, folder.GetCStr(), static_cast<long long>(numGBytes) * 1000);
    const int64_t start = GetCurrentGmtMillis();
    std::string text = SourceText();
    const int64_t target = static_cast<int64_t>(numGBytes) * 1000000000LL;
    int64_t written = 0;
    QvString parent;
    // The last file may pass the target: one gigabyte ends after 1,009 files with 1,001,333,435
    // bytes.
    for (int64_t n = 0; written < target; ++n) {
        const int64_t size = R7_PrepTestFileSize(n);
        const QvString path = R7_PrepTestFilePath(folder, numGBytes, n);
        parent.Set(&path);
        QvFile::TruncateToParentDir(&parent);
        QvBestEffort(QvFile::MakeSureDirectoryExists(parent.GetCStr()),
                     "a write into it says when it is missing");
        text[static_cast<size_t>(QvUtil::RandomIntInRange(0, ChangeRange(size)))] =
            static_cast<char>(QvUtil::RandomIntInRange(32, 126));
        if (!QvFile::WriteFileToDisk(path.GetCStr(), text.data(), static_cast<int32_t>(size))) {
            const QvString message(
                QvString("ERROR: R7_PrepTestFolder for numGBytes=%d, folder=%s, "
                         "exiting because could not write out fileName=%s",
                         numGBytes, folder.GetCStr(), path.GetCStr()));
            QvLog(&message);
            R7_Console().Out("%s\n", message.GetCStr());
            std::exit(1);
        }
        written += size;
    }
    int64_t millis = GetCurrentGmtMillis() - start;
    // Keeps the division below from meeting zero.
    if (millis < 1)
        millis = 1;
    const double seconds = static_cast<double>(millis) / 1000.0;
    const QvString done(QvString(
        "Successfully prepped folder, elapsedMillis=%lld (%.3f seconds) "
        "which is %.3f MBytes/sec",
        static_cast<long long>(millis), seconds, static_cast<double>(written / 1000000) / seconds));
    QvLog(&done);
    R7_Console().Out("%s\n", done.GetCStr());
}
