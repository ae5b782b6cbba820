/*
 * Builds paths inside the data folder, reads files there through a size-limited plain-file read,
 * and replaces a file by writing a sibling and moving it over the target.
 */
#include "loop/qvdatafiles.h"

#include "files/qvfile.h"
#include "text/qvtime.h"

namespace {

constexpr int32_t kDataFileLimit = 1 << 20;
constexpr int kMoveAttempts = 10;
constexpr int kFirstSleepingMove = 7;
constexpr int kMoveSleepMillis = 50;

}  // namespace

QvString DataFolderPath() {
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    return folder;
}

QvString DataFilePath(const char* relative) {
    QvString path = DataFolderPath();
    path.Append(relative);
    return path;
}

bool ReadDataFile(const char* relative, QvString* text) {
    return QvFile::ReadPlainFileBeneath(DataFolderPath().GetCStr(), relative, text, kDataFileLimit);
}

bool ReadDataFileAttribute(const char* relative, const char* attribute, QvString* value) {
    QvString text;
    return ReadDataFile(relative, &text) &&
           QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), attribute, value);
}

QvReplaceOutcome ReplaceThroughTemporaryFile(const QvString& path, const QvString& content) {
    QvString temporary(&path);
    temporary.Append(".tmp");
    if (!QvFile::WriteQvStringToFile(temporary.GetCStr(), &content)) {
        return QvReplaceOutcome::kWriteFailed;
    }
    // Attempts 1 to 6 retry at once, while attempts 7 to 10 each sleep 50 ms after failing. A move
    // that never succeeds therefore sleeps about 200 ms in all, the last 50 ms just before
    // kMoveFailed is returned.
    for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
        if (QvFile::AtomicMove(&temporary, &path)) {
            return QvReplaceOutcome::kReplaced;
        }
        if (attempt >= kFirstSleepingMove) {
            QvSleep(kMoveSleepMillis);
        }
    }
    return QvReplaceOutcome::kMoveFailed;
}
