#include "donelines/qvdonefileappend.h"

#include <cstring>

#include "donelines/qvdonelineformat.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvfs.h"
#include "qvwinerror.h"
#include "text/qvheapblock.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

namespace {

// The last line is looked for backwards, this many bytes a read.
constexpr int32_t kBackwardsStep = 65536;
// A torn line is shown in the log up to this many characters.
constexpr int32_t kShownCharacters = 300;
// An append refused because another handle reads the file is tried this
// many times, this far apart (six seconds in all).
constexpr int kBusyAttempts = 20;
constexpr int64_t kBusyPauseMillis = 300;

// The offset at which the file's last line begins (just after its last LF
// before end), or -1 when it cannot be read.
int64_t StartOfLastLine(const char* path, int64_t end) {
    for (int64_t stop = end; stop > 0;) {
        const int64_t start = stop > kBackwardsStep ? stop - kBackwardsStep : 0;
        int32_t got = 0;
        const QvHeapChars bytes(QvFile::ReadNumBytesAtOffsetIntoBuf(
            path, static_cast<int32_t>(stop - start), start, &got, nullptr));
        if (bytes == nullptr || got != stop - start) {
            return -1;
        }
        for (int32_t i = got - 1; i >= 0; --i) {
            if (bytes.get()[i] == '\n') {
                return start + i + 1;
            }
        }
        stop = start;
    }
    return 0;
}

// Why an append was refused, in words a reader of the log can act on: the
// file layer's error name, and for a path it would not write through what
// stands there.
void DescribeRefusedAppend(const char* doneFile, const QvString& errorName, QvString* why) {
    why->Set(&errorName);
    QvHostFileFacts facts;
    if (!QvFileSystem::Current()->GetFacts(QvFile::ToBoundaryForm(doneFile), &facts)) {
        why->AppendFormat(" (the file is not there, error %u)", QvFileSystem::LastError());
        return;
    }
    if (facts.isDirectory || facts.isReparsePoint || facts.numberOfLinks != 1) {
        why->AppendFormat(" (not a plain file of one name: folder=%d, link=%d, names=%d)",
                          facts.isDirectory ? 1 : 0, facts.isReparsePoint ? 1 : 0,
                          facts.numberOfLinks);
    } else if (facts.isReadOnly) {
        why->Append(" (the file is read-only)");
    } else if (errorName.Equals("err_CreateFileFailed_lastErr=32")) {
        why->Append(" (another program held the file open for reading all along)");
    }
    why->AppendFormat(", size=%lld", static_cast<long long>(facts.sizeInBytes));
}

}  // namespace

bool EndTornLastLineOfDoneFile(const char* doneFile) {
    // A file whose size could not be had may end in a torn line: lines
    // appended behind it would be joined to it and lost.
    int64_t size = 0;
    const QvReadOutcome facts = QvReadFileSize(doneFile, &size);
    if (facts == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: AppendLinesToDoneFile - could not read the size of %s, so appending "
            "nothing",
            doneFile);
        return false;
    }
    if (size <= 0) {
        return true;
    }
    int32_t got = 0;
    const QvHeapChars last(
        QvFile::ReadNumBytesAtOffsetIntoBuf(doneFile, 1, size - 1, &got, nullptr));
    if (last != nullptr && got == 1 && last.get()[0] == '\n') {
        return true;
    }
    const int64_t start = StartOfLastLine(doneFile, size);
    int32_t shownCount = 0;
    const QvHeapChars shown(start < 0 ? nullptr
                                      : QvFile::ReadNumBytesAtOffsetIntoBuf(
                                            doneFile,
                                            static_cast<int32_t>(size - start < kShownCharacters
                                                                     ? size - start
                                                                     : kShownCharacters),
                                            start, &shownCount, nullptr));
    if (shown == nullptr) {
        QvLogPrintf("ERROR: AppendLinesToDoneFile - could not read the unfinished last line of %s, "
                    "so appending nothing",
                    doneFile);
        return false;
    }
    QvString fragment;
    fragment.Set(shown.get(), shownCount);
    const bool commented = shown.get()[0] == qvdone::kComment;
    QvLogPrintf("ERROR: AppendLinesToDoneFile - unfinished last line, commenting out: %s%s, in %s",
                fragment.GetCStr(), size - start > kShownCharacters ? "..." : "", doneFile);
    const char comment = qvdone::kComment;
    QvString end(qvdone::kTornTailMarker);
    end.AppendChar('\n');
    if ((!commented && !QvFile::OverwriteBytesInFile(doneFile, start, &comment, 1)) ||
        !QvFile::AppendQvStringToFile(doneFile, &end)) {
        QvLogPrintf("ERROR: AppendLinesToDoneFile - could not end the unfinished last line of %s, "
                    "so appending nothing",
                    doneFile);
        return false;
    }
    return true;
}

bool AppendLinesToDoneFile(const char* doneFile, const QvString* lines) {
    if (lines == nullptr || lines->IsEmpty()) {
        return true;
    }
    return AppendBytesToDoneFile(doneFile, lines->GetCStr(), lines->GetLength());
}

bool AppendBytesToDoneFile(const char* doneFile, const char* bytes, int32_t count) {
    if (count <= 0) {
        return true;
    }
    if (!EndTornLastLineOfDoneFile(doneFile)) {
        return false;
    }
    // Another program that reads the done file (a report, a support tool)
    // shuts writers out while it holds the file: its read ends soon, so
    // the append waits for it, a while.
    QvString errorName;
    for (int attempt = 1;; ++attempt) {
        if (QvFile::AppendBufToFileWithErrName(doneFile, bytes, count, &errorName)) {
            if (attempt > 1) {
                QvLogPrintf("AppendLinesToDoneFile - %s was held by another reader, appended on "
                            "attempt %d",
                            doneFile, attempt);
            }
            return true;
        }
        if (QvFileSystem::LastError() != ERROR_SHARING_VIOLATION || attempt >= kBusyAttempts) {
            break;
        }
        QvSleep(kBusyPauseMillis);
    }
    QvString why;
    DescribeRefusedAppend(doneFile, errorName, &why);
    QvLogPrintf("ERROR: AppendLinesToDoneFile - could not append %d bytes to %s: %s", count,
                doneFile, why.GetCStr());
    return false;
}
