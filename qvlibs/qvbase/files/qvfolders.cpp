// The suite's well-known folders: install, data, temporary, Windows and the
// user-profiles root, each found once per process; and unique temporary
// file names. Nothing here logs: the log writer needs the data folder.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "qvfspath.h"
#include "qvprocessid.h"
#include "system/qvsystem.h"
#include "text/qvcstring.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

using qvfspath::QvKnownFolder;

// One process-wide answer, computed once under its own lock.
class CachedFolder {
public:
    // The compute runs while the lock is held, so threads that ask at the same time wait for one
    // answer. It must not ask the same cache again, because std::mutex is not recursive. Empty
    // means "not yet known": an empty answer is computed again at the next call.
    template <typename Compute>
    std::string Get(Compute compute) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (value_.empty()) {
            value_ = compute();
        }
        return value_;
    }
    // As Get, for a compute that may say its answer is not to be kept (one
    // taken over a look that failed): it serves that call alone, and the next
    // call computes again.
    template <typename Compute>
    std::string GetKeepingOnlyWhatWasSeen(Compute compute) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!value_.empty()) {
            return value_;
        }
        // The compute has to clear the flag to have its answer dropped; one that leaves it alone
        // gets its answer kept.
        bool keep = true;
        std::string value = compute(&keep);
        if (keep) {
            value_ = value;
        }
        return value;
    }
    // Strings handed out earlier are copies and stay valid; the next request computes afresh.
    void Forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        value_.clear();
    }

private:
    std::mutex mutex_;
    std::string value_;
};

// Some computes ask another cache while holding their own lock: the data drive root asks the data
// folder, which asks the install folder, and the Windows drive root asks the Windows folder. The
// locks nest in that direction alone. A compute that asked back the other way could deadlock.
CachedFolder g_installDir;
CachedFolder g_dataDir;
CachedFolder g_tempDir;
CachedFolder g_windowsDir;
CachedFolder g_windowsDriveRoot;
CachedFolder g_usersRootDir;
CachedFolder g_dataDriveRoot;

// Shared by the plain and the private temporary names, so two names made in one process differ in
// their counter part until it wraps.
std::atomic<int> g_tempNameCounter{0};
std::atomic<bool> g_restoreDownloaderTempNames{false};
std::once_flag g_tempProcessNumberOnce;
int g_tempProcessNumber = 0;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Callers strip one separator and then append one, so "D:\qvdata" and "D:\qvdata\" both end up as
// "D:\qvdata\".
void RemoveOneTrailingSeparator(std::string* path) {
    if (!path->empty() && IsSeparator(path->back())) {
        path->pop_back();
    }
}

// The shell's answer for a folder, or false when it has none (the caller
// falls back to its fixed text).
bool AskShell(QvKnownFolder which, std::string* folder) {
    return qvfspath::GetKnownFolder(which, folder);
}

// Tests how the path begins, not that it is a root: "C:\Users\me" passes too. "C:", "C:/x" and
// "\\server\share" do not.
bool IsDriveRoot(const std::string& path) {
    return path.size() >= 3 && path[1] == ':' && path[2] == '\\';
}

std::string ComputeInstallDir() {
    QvString value;
    QvSystem::RegistryReadString("HKLM/Software/Quorvane/installdir", &value);
    // A value under three characters, such as "C:", cannot name a folder below a drive and counts
    // as missing. A 64-bit process then looks in the key where 32-bit programs have their values.
    if (value.GetLength() < 3 && sizeof(void*) == 8) {
        QvSystem::RegistryReadString("HKLM/Software/Wow6432Node/Quorvane/installdir", &value);
    }
    std::string folder = value.GetCStr();
    // The length is tested again because the second registry look may have filled the value; the
    // shell is asked when both looks came up short.
    if (value.GetLength() < 3) {
        std::string programFiles;
        if (!AskShell(QvKnownFolder::kProgramFiles, &programFiles)) {
            folder = "C:\\Program Files\\Quorvane\\";
        } else {
            if (programFiles.size() < 2) {
                programFiles = "C:\\Program Files";
            }
            folder = programFiles + "\\Quorvane\\";
        }
    }
    RemoveOneTrailingSeparator(&folder);
    QvBestEffort(QvFile::MakeSureDirectoryExists_DefaultSecurity(folder.c_str()),
                 "a write into it says when it is missing");
    return folder + "\\";
}

// The install file's "datadir", else the shell's folder. An install file
// that is there but could not be read may name another folder: the default
// then serves one call and is not kept (*keep false).
std::string ComputeDataDir(bool* keep) {
    // Runs under the data folder's lock and takes the install folder's lock inside it. The install
    // folder is found first because the install file lies in it.
    QvString installDir;
    QvFile::GetInstallDir(&installDir);
    std::string installFile = std::string(installDir.GetCStr()) + "qvinstall.xml";
    QvString text;
    const QvReadOutcome read = QvReadWholeFile(installFile.c_str(), &text);
    *keep = read != QvReadOutcome::kUnreadable;
    QvString value;
    if (read == QvReadOutcome::kRead &&
        QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "datadir", &value) &&
        !value.IsEmpty()) {
        std::string folder = value.GetCStr();
        RemoveOneTrailingSeparator(&folder);
        return folder + "\\";
    }
    // Reached when the install file is missing, unreadable, or has no usable "datadir". The folder
    // is named but not created here, unlike the install and temporary folders.
    std::string common;
    if (!AskShell(QvKnownFolder::kCommonAppData, &common)) {
        return "C:\\ProgramData\\Quorvane\\qvdata\\";
    }
    if (common.size() < 2) {
        common = "C:\\ProgramData";
    }
    return common + "\\Quorvane\\qvdata\\";
}

std::string ComputeTempDir() {
    std::string folder;
    // An empty answer counts as none. Without that test the result would be a bare "\", the root
    // of whatever drive is current.
    if (!AskShell(QvKnownFolder::kTemp, &folder) || folder.empty()) {
        folder = "C:\\Temp";
    }
    RemoveOneTrailingSeparator(&folder);
    QvBestEffort(QvFile::MakeSureDirectoryExists(folder.c_str()),
                 "a write into it says when it is missing");
    return folder + "\\";
}

std::string ComputeWindowsDir() {
    std::string folder;
    if (!AskShell(QvKnownFolder::kWindows, &folder)) {
        return "C:\\Windows\\";
    }
    if (folder.size() < 2) {
        folder = "C:\\Windows";
    }
    return folder + "\\";
}

std::string ComputeUsersRootDir() {
    std::string profile;
    if (!AskShell(QvKnownFolder::kAppData, &profile)) {
        return "C:\\Documents and Settings\\";
    }
    // A profile on a network share has no drive prefix to cut after, so a fixed sample path takes
    // its place and the cut below yields "C:\Documents and Settings".
    if (!IsDriveRoot(profile)) {
        profile = "C:\\Documents and Settings\\foo\\Application Data";
    }
    // The search starts behind "C:\" and so finds the end of the first folder: for
    // "C:\Users\me\AppData\Roaming" it stops at index 8 and leaves "C:\Users". A path with nothing
    // behind the drive root has no such separator and gets the fixed text.
    size_t cut = profile.size() > 3 ? profile.find('\\', 3) : std::string::npos;
    std::string root =
        cut != std::string::npos ? profile.substr(0, cut) : "C:\\Documents and Settings";
    return root + "\\";
}

void Answer(const std::string& text, QvString* output) {
    if (output != nullptr) {
        output->Set(text.c_str());
    }
}

// A new unique file name in the folder (which ends with a separator).
void ComposeUniqueFileNameIn(const QvString& folder, QvString* output, const char* prefix,
                             const char* extension) {
    // The process number is settled once, so the names of one process share it. An id that does
    // not fit seven digits is replaced by a random number, which keeps the field at its fixed
    // width.
    std::call_once(g_tempProcessNumberOnce, [] {
        int64_t id = QvGetCurrentProcessId();
        g_tempProcessNumber =
            (id < 0 || id > 9999999) ? QvUtil::RandomIntInRange(0, 9999999) : static_cast<int>(id);
    });
    int counter = 0;
    // Takes the next counter value without a lock. When another thread got in between, the failed
    // exchange reloads previous and the sum is done again. After 9999999 it goes on with 1, so the
    // field stays at seven digits.
    int previous = g_tempNameCounter.load();
    do {
        counter = previous >= 9999999 ? 1 : previous + 1;
    } while (!g_tempNameCounter.compare_exchange_weak(previous, counter));
    int random = QvUtil::RandomIntInRange(0, 9999);
    // Fourteen digits and the terminator.
    char stamp[15];
    GmtMillisToDateTimeChars(stamp, GetCurrentGmtMillis());
    // Read once per name, so the stamp and the ending agree even if another thread switches the
    // setting meanwhile.
    const bool downloaderNames = g_restoreDownloaderTempNames.load();

    output->Set(&folder);
    if (prefix == nullptr) {
        output->Append("qvf");
    } else {
        // At most three characters of the prefix are used: "abcdef" gives "abc", and an empty
        // prefix adds nothing. Null is what selects "qvf".
        output->Append(prefix, static_cast<int32_t>(strnlen(prefix, 3)));
    }
    output->Append(downloaderNames ? stamp + 4 : stamp);  // "MMDDhhmmss" or the whole stamp
    output->AppendFormat("_%07d_%04d_", counter, random);
    char process[16];
    snprintf(process, sizeof process, "%07d", g_tempProcessNumber);
    output->Append(process, 7);
    if (downloaderNames) {
        output->Append(".xml");
    } else if (extension == nullptr) {
        output->Append(".qvf");
    } else {
        // Four characters at most, the dot included: ".zipxyz" becomes ".zip".
        output->Append(extension, static_cast<int32_t>(strnlen(extension, 4)));
    }
}

}  // namespace

void QvFile::GetInstallDir(QvString* output) {
    if (output == nullptr) {
        return;
    }
    output->Clear();
    Answer(g_installDir.Get(ComputeInstallDir), output);
}

void QvFile::GetQvDataDir(QvString* output) {
    if (output == nullptr) {
        return;
    }
    output->Clear();
    Answer(g_dataDir.GetKeepingOnlyWhatWasSeen(ComputeDataDir), output);
}

void QvFile::GetQvDataDir_NullSafe(QvString* output) {
    if (output != nullptr) {
        GetQvDataDir(output);
    }
}

// Returns 0 when the shell knows the folder and 1 when it does not; there is no fixed text to fall
// back on. The answer has no trailing separator and is asked for anew at each call, unlike the
// cached folders.
int QvFile::GetCommonAppDataDir(QvString* output) {
    std::string folder;
    bool found = AskShell(QvKnownFolder::kCommonAppData, &folder);
    if (output != nullptr) {
        output->Clear();
        if (found) {
            RemoveOneTrailingSeparator(&folder);
            output->Set(folder.c_str());
        }
    }
    return found ? 0 : 1;
}

void QvFile::GetTempDir(QvString* output) {
    if (output != nullptr) {
        Answer(g_tempDir.Get(ComputeTempDir), output);
    }
}

void QvFile::GetWindowsDir(QvString* output) {
    if (output != nullptr) {
        Answer(g_windowsDir.Get(ComputeWindowsDir), output);
    }
}

void QvFile::GetUsersRootDir(QvString* output) {
    if (output != nullptr) {
        Answer(g_usersRootDir.Get(ComputeUsersRootDir), output);
    }
}

bool QvFile::IsPathOnWindowsSystemDrive(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    std::string root = g_windowsDriveRoot.Get([] {
        QvString windows;
        QvFile::GetWindowsDir(&windows);
        QvString driveRoot;
        QvFile::GetDriveRootOfPath(&windows, &driveRoot);
        return std::string(driveRoot.GetCStr());
    });
    if (root.empty()) {
        return false;
    }
    // "c:" and "C:\any\path" are both on drive C:.
    bool sameDrive = QvToLowerAscii(root[0]) == QvToLowerAscii(path[0]) &&
                     QvToLowerAscii(root[1]) == QvToLowerAscii(path[1]);
    // The first two characters decide, so a path needs its drive letter to match: a relative path
    // such as "data" is reported as off the system drive, and so is a network path.
    return QvStricmp(path, root.c_str()) == 0 || sameDrive;
}

void QvFile::ComposeUniqueTempFileName(QvString* output, const char* prefix,
                                       const char* extension) {
    if (output == nullptr) {
        return;
    }
    QvString folder;
    GetTempDir(&folder);
    ComposeUniqueFileNameIn(folder, output, prefix, extension);
}

bool QvFile::GetPrivateTempDir(QvString* output) {
    if (output == nullptr) {
        return false;
    }
    QvString user;
    QvSystem::GetCurrentUserName(&user);
    QvString folder;
    GetTempDir(&folder);
    folder.Append("qvprivate_");
    folder.Append(&user);
    // The check runs at each call, not once per process, because the folder may have been changed
    // or replaced since. It gets the path without a trailing separator, which is added afterwards.
    if (!MakeSurePrivateDirectoryExists(folder.GetCStr())) {
        output->Clear();
        return false;
    }
    folder.AppendChar('\\');
    output->Set(&folder);
    return true;
}

bool QvFile::ComposeUniquePrivateTempFileName(QvString* output, const char* prefix,
                                              const char* extension) {
    if (output == nullptr) {
        return false;
    }
    QvString folder;
    if (!GetPrivateTempDir(&folder)) {
        // Cleared so that a caller who ignores the result does not go on with an old name.
        output->Clear();
        return false;
    }
    ComposeUniqueFileNameIn(folder, output, prefix, extension);
    return true;
}

void QvFile::GetQvDataDriveRoot(QvString* output) {
    if (output == nullptr) {
        return;
    }
    Answer(g_dataDriveRoot.Get([] {
        QvString dataDir;
        GetQvDataDir(&dataDir);
        std::string folder = dataDir.GetCStr();
        // "D:\qvdata\" gives "D:\". A data folder on a network share has no drive, and "C:\"
        // stands in for it.
        return folder.size() > 2 && IsDriveRoot(folder) ? folder.substr(0, 3) : std::string("C:\\");
    }),
           output);
}

// The setting holds for the whole process and for private names too, until it is switched back.
void QvFile::UseRestoreDownloaderTempFileNames(bool downloaderNames) {
    g_restoreDownloaderTempNames.store(downloaderNames);
}

// Each cache is emptied under its own lock, one after another, so a thread asking during the call
// may still get a mixture of old and new answers.
void QvFile::ForgetCachedFolders() {
    g_dataDriveRoot.Forget();
    g_installDir.Forget();
    g_dataDir.Forget();
    g_tempDir.Forget();
    g_windowsDir.Forget();
    g_windowsDriveRoot.Forget();
    g_usersRootDir.Forget();
}
