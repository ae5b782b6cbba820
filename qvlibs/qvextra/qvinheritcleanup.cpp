// The clean-up of old inheritance folders.
#include <cstdlib>
#include <cstring>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Deletes dated entries of the qvinherit data folder once their date lies at least four days from
// today's GMT date. One pass over the folder's listing sends each entry through a chain of checks:
// name length, the progress file, a known prefix, a date beginning with 20 and, for archives, the
// rollback marker. A check that does not pass leaves the entry alone with a log line, and the loop
// moves on. What remains is judged by age alone. Nothing is returned to the caller.
constexpr char kName[] = "QvHttp::InheritBackup_CleanupOldInheritFolders";
// The longest prefix has 8 characters and the date 8 more, so a name of 18 can always give up a
// full date in the Substring below.
constexpr int kShortestName = 18;
// Compared with >=, so exactly four days already counts as old. The log lines spell out the 4
// themselves and must change with it.
constexpr int64_t kOldDays = 4;

// The eight date characters follow text directly. kind only words the log lines; folders and files
// are deleted by the same call.
struct Prefix {
    const char* text;
    const char* kind;        // "folder" or "file"
    const char* strangeTag;  // of the warning for a date not beginning "20"
};

// archive_ must stay the first row: the marker check recognises an archive by the address of that
// row. No prefix begins another, so matching itself does not depend on the order.
constexpr Prefix kPrefixes[] = {
    {"archive_", "folder", "AA"},
    {"unpack_", "folder", "BB"},
    {"downld_", "file", "CC"},
};

}  // namespace

void QvHttp::InheritBackup_CleanupOldInheritFolders() {
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    folder.Append("qvinherit");
    if (!QvFile::IsDirectory(&folder)) {
        QvLogPrintf("%s - no qvinherit folder exists to clean up, returning quickly, folderName=%s",
                    kName, folder.GetCStr());
        return;
    }
    QvString today;
    GetGmtDateStr(&today);
    QvLogPrintf("%s - qvinherit folder exists, so looking deeper, todaysDate=%s %s", kName,
                today.GetCStr(), folder.GetCStr());
    QvStringVector entries;
    // The listing is complete before the first deletion, so deleting does not disturb the loop.
    if (!QvFile::GetListOfFilesInDir(&folder, &entries)) {
        QvLogPrintf("%s - QvFile::GetListOfFilesInDir returned FALSE, all done, folderName=%s",
                    kName, folder.GetCStr());
        return;
    }
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        const QvString* path = entries.GetAt(i);
        QvString name(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(path));
        if (name.GetLength() < kShortestName) {
            QvLogPrintf("%s - skipping over cleanup of fileName=%s as too short to be a large file "
                        "or folder.",
                        kName, name.GetCStr());
            continue;
        }
        if (name.Equals("qv_ibs_progress.xml")) {
            QvLogPrintf("%s, skipping qv_ibs_progress.xml file which is very small anyway, "
                        "fullPath=%s",
                        kName, path->GetCStr());
            continue;
        }
        const Prefix* prefix = nullptr;
        for (const Prefix& candidate : kPrefixes) {
            if (name.StartsWith(candidate.text)) {
                prefix = &candidate;
                break;
            }
        }
        if (prefix == nullptr) {
            QvLogPrintf("%s, skipping file or folder we don't fully understand, fullPath=%s", kName,
                        path->GetCStr());
            continue;
        }
        // For "archive_20240101_x" this takes 8 characters from position 8, "20240101".
        QvString date = name.Substring(static_cast<int32_t>(strlen(prefix->text)), 8);
        if (!date.StartsWith("20")) {
            QvLogPrintf("WARNING: %s, strange %s folder or file found %s fullPath=%s", kName,
                        prefix->text, prefix->strangeTag, path->GetCStr());
            continue;
        }
        // The sign is dropped, so a date ahead of today ages an entry just as a past one does.
        int64_t days = llabs(NumDaysBetweenTimestamps(date.GetCStr(), today.GetCStr()));
        // An archive that a rollback could not empty holds this computer's
        // own files: it stays until someone puts them back.
        QvString keepMarker(&folder);
        keepMarker.Append("\\");
        keepMarker.Append(&name);
        keepMarker.Append("\\rollback_incomplete.txt");
        QvFileInfo markerFacts;
        // Other prefixes have no marker and count as kMissing, which sends them straight to the
        // age test.
        const QvReadOutcome marker = prefix == &kPrefixes[0]
                                         ? QvReadFacts(keepMarker.GetCStr(), &markerFacts)
                                         : QvReadOutcome::kMissing;
        // Asked before the age test, so a marked archive stays however old it is.
        if (marker == QvReadOutcome::kRead) {
            QvLogPrintf("%s, found archive_ folder of an incomplete rollback, keeping it, "
                        "fullPath=%s",
                        kName, path->GetCStr());
            continue;
        }
        // Not knowing counts as marked: a deletion cannot be taken back, while a kept folder is
        // looked at again by the next run.
        if (marker == QvReadOutcome::kUnreadable) {
            QvLogPrintf("ERROR: %s, could not look for the incomplete rollback marker of an "
                        "archive_ folder, keeping it, fullPath=%s",
                        kName, path->GetCStr());
            continue;
        }
        if (days >= kOldDays) {
            QvLogPrintf("%s, found %s %s 4 days old or more, DELETING fullPath=%s", kName,
                        prefix->text, prefix->kind, path->GetCStr());
            // A failed deletion does not stop the loop; the remaining entries still get their
            // turn.
            QvBestEffort(QvFile::DeleteDirectoryRecursively(path->GetCStr()),
                         "clean-up; what stays only takes space");
        } else {
            QvLogPrintf("%s, found %s %s less than 4 days old, keeping for now, fullPath=%s",
                        kName, prefix->text, prefix->kind, path->GetCStr());
        }
    }
}
