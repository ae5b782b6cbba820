// Install-folder upkeep: keeping the 64-bit upload engine's worker copies at
// the reference version, and deleting items from the install or data folder.
#include <vector>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Repairs and clears the install folder. The version check runs the reference program, then each
// worker copy, and replaces those that are missing, fail to run or report another version. The
// delete routine accepts only paths under the install or data folder, which the path helpers
// establish before anything is touched, and then walks the tree with its own stack instead of
// recursion. Both report through the log and a bool.
constexpr int kWorkerCopies = 20;
constexpr int kMoveAsideAttempts = 30;
constexpr int kFirstLoggedMoveAttempt = 16;

// Resolves "." and repeated separators of a drive-rooted path into
// backslash form. False for a path that is not drive-rooted or that holds a
// ".." component: such a path could name something outside the folder its
// text begins with.
bool CanonicalDrivePath(const QvString& path, QvString* out) {
    const char* p = path.GetCStr();
    if (path.GetLength() < 3 || p[1] != ':' || (p[2] != '\\' && p[2] != '/')) {
        return false;
    }
    // Keeps the drive and colon, then rebuilds the rest part by part: "C:/a//.\b" becomes
    // "C:\a\b". Trailing separators are dropped.
    out->Set(p, 2);
    QvString part;
    for (int i = 2;; ++i) {
        char c = path.GetCharAt(i);
        // The terminating null ends the last part just as a separator would, so that part gets the
        // same ".." check. On a false return, out may hold a partial path.
        if (c == '\\' || c == '/' || c == '\0') {
            if (part.Equals("..")) {
                return false;
            }
            if (!part.IsEmpty() && !part.Equals(".")) {
                out->AppendChar('\\');
                out->Append(&part);
            }
            part.Clear();
            if (c == '\0') {
                break;
            }
        } else {
            part.AppendChar(c);
        }
    }
    // Nothing followed the drive, so the root gets its backslash back: "C:\" stays "C:\" and not
    // "C:".
    if (out->GetLength() == 2) {
        out->AppendChar('\\');
    }
    return true;
}

// True when no folder between root (ending in "\") and the item is a link:
// otherwise the item's text would lie under root while the item does not.
bool NoLinkBelowRoot(const QvString& item, const QvString& root) {
    // Looks at each prefix that ends before a backslash: with root "C:\q\" and item "C:\q\a\b"
    // only "C:\q\a" is examined. The item itself is left out, because a link there is deleted as a
    // link. The item must already be in backslash form.
    for (int i = root.GetLength(); i < item.GetLength(); ++i) {
        if (item.GetCharAt(i) != '\\') {
            continue;
        }
        QvString folder = item.Substring(0, i);
        QvFileInfo facts;
        // A folder whose facts the disk would not give may be a link.
        const QvReadOutcome look = QvReadFacts(folder.GetCStr(), &facts);
        if (look == QvReadOutcome::kUnreadable ||
            (look == QvReadOutcome::kRead && facts.isSymLinkOrReparsePoint)) {
            return false;
        }
    }
    return true;
}

// Ignores case and a trailing slash, since listed entries and the starting path may differ in
// both.
bool SamePathNoCase(const QvString& a, const QvString& b) {
    QvString x(&a);
    QvString y(&b);
    x.RemoveTrailingSlash();
    y.RemoveTrailingSlash();
    return x.EqualsNoCase(&y);
}

}  // namespace

// Deletes a file or link, or empties a folder: a folder named by path stays in place and only what
// it holds is removed. False means that the path was refused or that something could not be read
// or deleted; items removed before that stay removed.
bool QvUiUtil::DeleteItemFromInstallDir(const QvString* path) {
    if (path == nullptr || path->IsEmpty()) {
        QvLogPrintf(
            "ERROR: QvUiUtil::DeleteItemFromInstallDir - The passed in parameter was NULL or "
            "empty.%s",
            path == nullptr ? "" : path->GetCStr());
        return false;
    }
    QvString installDir;
    QvString dataDir;
    QvFile::GetInstallDir(&installDir);
    QvFile::GetQvDataDir(&dataDir);
    // The path's text as given must begin with one of the two folders (each
    // ends in "\"); only then is it resolved, and it must hold no ".." and
    // pass through no link below that folder.
    const QvString* root = nullptr;
    // Because the folder text ends in a backslash, a sibling whose name merely begins the same
    // does not match.
    if (path->StartsWithNoCase(&installDir)) {
        root = &installDir;
    } else if (path->StartsWithNoCase(&dataDir)) {
        root = &dataDir;
    }
    QvString item;
    // From here on the resolved item is used, so the path that was checked is the path that is
    // deleted; the given text serves only the log.
    if (root != nullptr && !CanonicalDrivePath(*path, &item)) {
        root = nullptr;
    }
    if (root == nullptr || !NoLinkBelowRoot(item, *root)) {
        QvLogPrintf(
            "ERROR: QvUiUtil::DeleteItemFromInstallDir - The path points to an file outside the "
            "install dir. "
            "%s",
            path->GetCStr());
        return false;
    }
    QvFileInfo facts;
    if (!QvFile::GetInfoAboutFileOrDir(&item, &facts)) {
        QvLogPrintf(
            "ERROR: QvUiUtil::DeleteItemFromInstallDir - Stat failed because the item probably "
            "doesn't "
            "exist. %s",
            path->GetCStr());
        return false;
    }
    QvString top(&item);
    top.RemoveTrailingSlash();
    top.AppendChar('\\');

    bool result = true;
    QvStringVector stack;
    stack.AddCopy(top.GetCStr());
    // Runs parallel to stack: listed[i] tells whether the entries of stack item i were already
    // pushed. Every push and removal must be made on both.
    std::vector<bool> listed{false};
    while (stack.GetCount() > 0) {
        const int last = stack.GetCount() - 1;
        QvString current(stack.GetAt(last));
        QvString bare(&current);
        bare.RemoveTrailingSlash();
        QvFileInfo info;
        // Losing track of an item ends the walk at once, whereas a failed deletion below only
        // turns the result false and lets the rest go on.
        if (!QvFile::GetInfoAboutFileOrDir(&bare, &info)) {
            QvLogPrintf("ERROR: Failed to get info about file %s", current.GetCStr());
            return false;
        }
        // Must come before the listing: following a linked folder would delete files outside the
        // checked root.
        if (!info.isDirectory || info.isSymLinkOrReparsePoint) {
            // A file, or a link: the link itself goes, never what it points to.
            if (!QvFile::DeleteFile(&bare)) {
                QvLogPrintf("INFO: Could not delete the file. %s", current.GetCStr());
                result = false;
            }
            stack.RemoveRange(last, 1);
            listed.pop_back();
            continue;
        }
        if (!listed[last]) {
            // A folder stays on the stack under its entries and comes up again when they are gone.
            // Without this mark, an entry that cannot be deleted would be listed again and again
            // and the loop would not end.
            listed[last] = true;
            QvStringVector entries;
            if (!QvFile::GetListOfFilesInDir(&bare, &entries)) {
                QvLogPrintf("ERROR: Failed to list files in directory %s", current.GetCStr());
                return false;
            }
            for (int i = 0; i < entries.GetCount(); ++i) {
                stack.AddCopy(entries.GetAt(i)->GetCStr());
                listed.push_back(false);
            }
            // With entries pushed, they go first; an empty folder falls through and is removed in
            // this same pass.
            if (entries.GetCount() > 0) {
                continue;
            }
        }
        // The starting folder is the one that is kept.
        if (!SamePathNoCase(current, top)) {
            if (!QvFile::RemoveDirectory(bare.GetCStr())) {
                QvLogPrintf("INFO: Could not delete the directory. %s", current.GetCStr());
                result = false;
            }
        }
        stack.RemoveRange(last, 1);
        listed.pop_back();
    }
    return result;
}

// Returns true only when nothing needed repair, or in a build that is not 64-bit, where nothing is
// checked. A repair returns false even if it succeeded, so a caller needs a second call to see
// that all copies match.
bool QvUiUtil::MakeSure_qvuplink64_ThreadExecutablesAreSameVersion() {
    const unsigned pid = QvPlatformCurrentProcessId();
    static const char kName[] =
        "QvUiUtil::MakeSure_qvuplink64_ThreadExecutablesAreSameVersion (processId=";
    InitGlobalStatePaths();
    const int64_t start = GetCurrentGmtMillis();
    if (!QvSystem::Is64BitBuild()) {
        QvLogPrintf(
            "%s%u) - called from an executable that is NOT 64 bit so returning without checking.",
            kName, pid);
        return true;
    }
    QvString installDir;
    QvFile::GetInstallDir(&installDir);
    QvString reference(&installDir);
    reference.Append("qvuplink64.exe");
    if (!QvFile::FileExists(&reference)) {
        QvLogPrintf(
            "ERROR - %s%u) - the source of the correct version does not exist, "
            "fileNameOfSourceOfCorrectVersion=%s",
            kName, pid, reference.GetCStr());
        return false;
    }
    // The expected version comes from running the reference, so without an answer there is nothing
    // to compare with and no copy is touched.
    QvString correct;
    if (!RunNamedExecutableWithVersionParam_ReturnVersionStr(&reference, &correct)) {
        QvLogPrintf(
            "ERROR - %s%u) - the source of the correct version does exist, "
            "fileNameOfSourceOfCorrectVersion=%s"
            ", however when it was run it failed for some reason, so bailing out of this function.",
            kName, pid, reference.GetCStr());
        return false;
    }
    bool repaired = false;
    // Starts at -1 to take in x64\qvuplink64.exe, then goes on to qvupl64_thread00.exe through
    // qvupl64_thread19.exe: 21 files.
    for (int copy = -1; copy < kWorkerCopies; ++copy) {
        QvString target(&installDir);
        if (copy < 0) {
            target.Append("x64\\qvuplink64.exe");
        } else {
            target.AppendFormat("x64\\qvupl64_thread%02d.exe", copy);
        }
        QvString version;
        if (!QvFile::FileExists(&target)) {
            QvLogPrintf(
                "ERROR: %s%u) - file should exist but does not, so going to create_A "
                "fileNameOfCurrentExecutable=%s",
                kName, pid, target.GetCStr());
        } else if (RunNamedExecutableWithVersionParam_ReturnVersionStr(&target, &version)) {
            if (version.Equals(&correct)) {
                QvLogPrintf(
                    "%s%u) - the executable fileNameOfCurrentExecutable=%s, with "
                    "versionStrOfCurrentExecutable="
                    "%s matched correctVersionStr=%s, so leaving it alone.",
                    kName, pid, target.GetCStr(), version.GetCStr(), correct.GetCStr());
                continue;
            }
            QvLogPrintf(
                "ERROR - %s%u) - the executable fileNameOfCurrentExecutable=%s, with "
                "versionStrOfCurrentExecutable=%s did not match correctVersionStr=%s, so going to "
                "replace_C it.",
                kName, pid, target.GetCStr(), version.GetCStr(), correct.GetCStr());
        } else {
            QvLogPrintf(
                "ERROR - %s%u) - the executable we want to test for version does exist, "
                "fileNameOfCurrentExecutable=%s, however when it was run it failed for some "
                "reason, so going "
                "to replace_B fileNameOfCurrentExecutable=%s",
                kName, pid, target.GetCStr(), target.GetCStr());
            // Drops whatever the failed run may have left, since the move-aside message prints
            // this text.
            version.Clear();
        }
        // Set before the attempt, so a failed repair also makes the function return false.
        repaired = true;
        QvString aside(&target);
        aside.Append(".aside");
        // Clears the name for the move below. The file moved aside in this round is not deleted
        // afterwards; it stays until this copy next needs repair.
        QvBestEffort(QvFile::DeleteFile(&aside), "clean-up of our temporary");
        if (QvFile::FileExists(&target)) {
            // Windows lets a running program be renamed but not overwritten, so the old copy is
            // moved away first. Each failed try waits a second, which can hold the caller for 30
            // seconds per copy; failures are logged from attempt 16 on, where the attempt number
            // equals the seconds waited.
            for (int attempt = 0; attempt < kMoveAsideAttempts; ++attempt) {
                if (QvFile::AtomicMove(&target, &aside)) {
                    break;
                }
                if (attempt >= kFirstLoggedMoveAttempt) {
                    QvLogPrintf(
                        "ERROR - %s%u) - could not move aside for %d seconds the executable "
                        "fileNameOfCurrentExecutable=%s, with versionStrOfCurrentExecutable=%s to "
                        "asideName=%s",
                        kName, pid, attempt, target.GetCStr(), version.GetCStr(), aside.GetCStr());
                }
                QvSleep(1000);
            }
        }
        // Tried even when the move never succeeded; the result then decides which message is
        // logged.
        if (QvFile::CopySmallFile(&reference, &target)) {
            QvLogPrintf(
                "%s%u) - successfully made a copy of correctFileName=%s, to destination of "
                "fileNameOfCurrentExecutable=%s",
                kName, pid, reference.GetCStr(), target.GetCStr());
        } else {
            QvLogPrintf(
                "ERROR - %s%u) - could not make a copy of correctFileName=%s, to destination of "
                "fileNameOfCurrentExecutable=%s",
                kName, pid, reference.GetCStr(), target.GetCStr());
        }
    }
    int64_t took = GetCurrentGmtMillis() - start;
    QvLogPrintf(
        "%s%u) - leaving function, millisFunctionTook=%lld%s%s", kName, pid,
        static_cast<long long>(took < 0 ? -took : took),
        repaired
            ? ", returning false because we attempted to repair something up to correctVersion="
            : ", returning true because everything was the correct same correctVersion=",
        correct.GetCStr());
    return !repaired;
}
