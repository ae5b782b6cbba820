/*
 * Decides from the client version file whether a newer program is offered to this install,
 * downloads it, and starts it or hands it to the tray program. The download's name, taken from its
 * address, picks the path: a ".zip" is unpacked and its setup program run, while anything else is
 * treated as an installer whose quoted path is left in "autoupdate.info". Both paths go on only
 * after the signature check of the program in question. All work happens in the "qvupdates" folder
 * under one file lock, which is given up while that folder is emptied and taken again before the
 * download. The helpers for the two paths return whether the lock is to be released; otherwise it
 * stays until it is stale.
 */
#include "hostsync/qvautoupdate.h"

#include <cstdlib>
#include <cstring>

#include "files/qvfile.h"
#include "files/qvlock.h"
#include "hostsync/qvclientversion.h"
#include "hostsync/qvhostsyncfiles.h"
#include "log/qvlog.h"
#include "net/qvclientversionmanager.h"
#include "net/qvnet.h"
#include "qvdeployment.h"
#include "qvhttp.h"
#include "qvplatformprocess.h"
#include "qvversion.h"
#include "state/qvinstallerdirs.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "upload/qvsignaturecheck.h"
#include "upload/qvzip.h"

namespace {

constexpr char kTag[] = "DownloadAndRunAutoUpdateIfAppropriate - ";
constexpr char kErrTag[] = "ERROR: DownloadAndRunAutoUpdateIfAppropriate err: ";
// Length of the proof-of-origin marker in bytes, the same as the array that
// QvInstallerProofOfOriginMarker fills.
constexpr int kMarkerLength = 100;
// The three distances count from the end of the download back to the first byte of the marker. The
// farthest lies 50000 bytes before the usual one; at the nearest, the 100-byte marker ends 3 bytes
// before the end.
constexpr int64_t kMarkerUsualDistance = 304;
constexpr int64_t kMarkerFarthestDistance = 50304;
constexpr int64_t kMarkerNearestDistance = 103;
constexpr int32_t kSmallestInstaller = 10000;
// 90 minutes, given separately to the download and to the fetch of its signature.
constexpr int kDownloadMillis = 5400000;
// Three megabytes (3 * 1048576), set aside in one go before the download starts.
constexpr int32_t kDownloadReserve = 3145728;
constexpr int kLockStaleSeconds = 7200;
constexpr int kLockWaitSeconds = 5;
// The installer's detached signature lies at its address + this, and is kept
// beside it (qvplatform/qvsignature.h).
constexpr char kSignatureSuffix[] = ".p7s";

// The result ends in a backslash, so callers append bare file names to it. The install folder must
// itself come with a trailing separator, since none is added here.
QvString UpdatesFolderOfInstall() {
    QvString folder;
    QvFile::GetInstallDir(&folder);
    folder.Append("qvupdates\\");
    return folder;
}

void DeleteQvClientVersionFilePath() {
    const QvString path = QvClientVersionFilePath();
    QvBestEffort(QvFile::DeleteFile(&path), "a stale version file is written again");
}

// The two-hour lock. Released, its file is deleted; left held, the handle
// goes (the process's hold ends) but the file stays, so later runs wait
// until it turns stale.
class UpdateLock {
public:
    UpdateLock() = default;
    ~UpdateLock() { delete handle_; }
    // Two copies would delete the same handle.
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    // Call it only while no lock is held: handle_ is overwritten, and an earlier handle would be
    // lost without being deleted. The main function therefore releases before it grabs a second
    // time.
    bool Grab(const QvString& updates) {
        QvString lockPath(&updates);
        lockPath.Append("qvautoupdate_2_hour_lock.lck");
        handle_ = QvLock::GrabFileBasedLock(lockPath.GetCStr(), kLockStaleSeconds, kLockWaitSeconds);
        if (handle_ == nullptr) {
            QvLogPrintf("%sfailed to grab lock, exiting quietly", kTag);
        }
        return handle_ != nullptr;
    }
    void Release() {
        QvLock::ReleaseFileBasedLock(handle_);
        // Cleared so that the destructor does not touch a handle that has been given back, and so
        // that Grab may be called again.
        handle_ = nullptr;
    }

private:
    QvLockHandle* handle_ = nullptr;
};

// In the 32-bit build: brings the 64-bit engine of "x64" up to this
// engine's version.
void RepairSixtyFourBitEngine() {
    QvString version64;
    if (!QvUiUtil::AttemptToRunQvuplink64_GetVersionStr(&version64)) {
        QvLogPrintf("%sAttemptToRunQvuplink64_GetVersionStr returned false, so returning quietly",
                    kTag);
        return;
    }
    // The shortest text that passes has the form "1.2.3", five characters; anything shorter is not
    // compared as a version.
    if (version64.GetLength() < 5) {
        QvLogPrintf(
            "%sAttemptToRunQvuplink64_GetVersionStr returned true, but result less than 5 chars "
            "long: %s",
            kTag, version64.GetCStr());
        return;
    }
    // The comparison is positive when the given version is the newer one, so only an "x64" engine
    // older than this one is replaced.
    if (CompareVersionWithOurVersion(version64.GetCStr()) >= 0) {
        QvLogPrintf(
            "%sAttemptToRunQvuplink64_GetVersionStr returned true, and version64=%s is same or "
            "greater than ours: %s so returning quietly",
            kTag, version64.GetCStr(), kQvClientVersion);
        return;
    }
    QvLogPrintf(
        "%sI am 32_bit_Windows qvuplink and I am version: %s which is greater than qvuplink64 "
        "version: %s so attempting to update to newer qvuplink",
        kTag, kQvClientVersion, version64.GetCStr());
    QvString install;
    QvFile::GetInstallDir(&install);
    QvString x64(&install);
    x64.Append("x64");
    if (!QvFile::MakeSureDirectoryExists(x64.GetCStr())) {
        QvLogPrintf("ERROR: could not create dir so failing: %s", x64.GetCStr());
        return;
    }
    // The runtime library changes its name on the way: in the install folder it carries the "_x64"
    // mark, while beside the 64-bit engine it needs the plain name under which Windows looks it
    // up. It is copied ahead of the engine that uses it.
    const struct {
        const char* from;
        const char* to;
    } copies[] = {{"msvcr100_x64.dll", "msvcr100.dll"}, {"qvuplink64.exe", "qvuplink64.exe"}};
    for (const auto& copy : copies) {
        QvString source(&install);
        source.Append(copy.from);
        QvString target(&x64);
        target.AppendFormat("\\%s", copy.to);
        int32_t count = 0;
        char* bytes = QvFile::ReadFileIntoBuf(source.GetCStr(), &count);
        // An unreadable or empty source never overwrites the target. A failure is logged and the
        // loop still tries the other file.
        if (bytes == nullptr || count == 0) {
            QvLogPrintf("ERROR: could not read file: %s", source.GetCStr());
        } else if (!WriteFileToDisk_DefaultSecurity_LockFolderForAdmin(target.GetCStr(), bytes,
                                                                       count)) {
            QvLogPrintf("ERROR: could not write file: %s", target.GetCStr());
        }
        std::free(bytes);
    }
}

// Empties a folder of the install or data folder, once more after a
// failure. False when it could not.
bool EmptyFolder(const QvString& folder) {
    QvString path(&folder);
    // Whatever slash the caller's path ended in is swapped for a single '/', so "qvupdates\"
    // becomes "qvupdates/".
    path.RemoveTrailingSlash();
    path.AppendChar('/');
    if (QvUiUtil::DeleteItemFromInstallDir(&path)) {
        return true;
    }
    QvLogPrintf("ERROR: DownloadAndRunAutoUpdateIfAppropriate - Could not delete items from %s",
                path.GetCStr());
    if (QvUiUtil::DeleteItemFromInstallDir(&path)) {
        return true;
    }
    QvLogPrintf(
        "ERROR: DownloadAndRunAutoUpdateIfAppropriate - (2nd try) Could not delete items from %s",
        path.GetCStr());
    return false;
}

// Pass null for packageFolder as long as nothing has been unpacked; then only the zip is removed.
void DeletePackage(const QvString& zip, const QvString* packageFolder) {
    QvBestEffort(QvFile::ForceDeleteFile(zip.GetCStr()), "clean-up of a package");
    if (packageFolder != nullptr) {
        QvBestEffort(QvFile::DeleteDirectoryRecursively(packageFolder->GetCStr()),
                     "clean-up; what stays only takes space");
    }
}

// The zipped installer package. Returns whether the lock is to be
// released.
bool RunPackage(const QvString& updates, const QvString& name, const QvString& download,
                const QvString& url) {
    // The order is: write the zip, unpack the package, unpack its inner "instfiles.zip" into a
    // second folder, check the setup program, then start it with that folder as its argument. True
    // comes back only when the program is not trusted; the other ends, success included, return
    // false and leave the lock in place.
    QvLogPrintf("INFO: Using %s as install destination.", updates.GetCStr());
    QvString zip(&updates);
    zip.Append(&name);
    if (!QvFile::ForceDeleteFile(zip.GetCStr())) {
        QvLogPrintf("%scould not delete file, fname= %s", kErrTag, zip.GetCStr());
    }
    // Written by length, since zip data holds NUL bytes that would cut a plain string short.
    if (!WriteFileToDisk_DefaultSecurity_LockFolderForAdmin(zip.GetCStr(), download.GetCStr(),
                                                            download.GetLength())) {
        QvLogPrintf("%sdownloaded ZIP file success, but could write to disk: %s, fname=%s", kErrTag,
                    url.GetCStr(), zip.GetCStr());
        DeletePackage(zip, nullptr);
        return false;
    }
    if (!QvFile::SetCurrentDir(updates.GetCStr())) {
        QvLogPrintf("%scould not cwd to %s", kErrTag, updates.GetCStr());
        DeletePackage(zip, nullptr);
        return false;
    }
    QvString package(&updates);
    package.Append("qvsetup.app");
    if (!QvZip::QvSimpleUnZipToDir(&zip, &package)) {
        QvLogPrintf("%scould not unzip %s to directory %s", kErrTag, zip.GetCStr(),
                    package.GetCStr());
        DeletePackage(zip, &package);
        return false;
    }
    QvString inner(&package);
    inner.Append("\\Contents\\Resources\\instfiles.zip");
    QvString unique;
    // Only the last part of the generated path is used, so the folder gets a unique name but lies
    // in the updates folder and not in the place for temporary files.
    QvFile::ComposeUniqueTempFileName(&unique, "qvp", ".QVT");
    QvString target(&updates);
    target.Append(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(&unique));
    if (!QvFile::FileExists(&inner)) {
        QvLogPrintf("%scould not stat %s", kErrTag, inner.GetCStr());
        DeletePackage(zip, &package);
        return false;
    }
    if (!QvZip::QvSimpleUnZipToDir(&inner, &target)) {
        QvLogPrintf("%scould not unzip %s to directory %s", kErrTag, inner.GetCStr(),
                    target.GetCStr());
        DeletePackage(zip, &package);
        return false;
    }
    QvString program(&package);
    program.Append("\\Contents\\MacOS\\qvsetup");
    // A package is code from the network like an installer: its program runs
    // only with the publisher's trusted signature.
    if (!QvSystem::IsFileValidAndTrusted(program.GetCStr())) {
        QvLogPrintf(
            "ERROR: DownloadAndRunAutoUpdateIfAppropriate() - File %s is not trusted.  "
            "Auto-update can't continue.",
            program.GetCStr());
        DeletePackage(zip, &package);
        QvBestEffort(QvFile::DeleteDirectoryRecursively(target.GetCStr()),
                     "clean-up; what stays only takes space");
        // Releases the lock, so a later run need not wait for it to turn stale.
        return true;
    }
    QvString command;
    // Both paths are quoted because an install folder may contain spaces, which would otherwise
    // split them into several arguments.
    command.Format("\"%s\" -nogui \"%s\"", program.GetCStr(), target.GetCStr());
    QvLogPrintf("Running command: %s", command.GetCStr());
    QvUiUtil::AppendInstallHistoryLine();
    // The program runs on after this function returns and still needs the unpacked files, so
    // nothing is cleaned up here. The history line is already written by now, also when the start
    // fails.
    if (!QvSystem::RunCommandAsync(&command)) {
        QvLogPrintf("%sRunCommandAsync failed", kTag);
    }
    return false;
}

// An installer program. Returns whether the lock is to be released.
bool HandOverInstaller(const QvString& updates, QvString name, const QvString& download,
                       const QvString& url) {
    // Tested in memory, before any byte reaches the disk. Passing it is not enough: the signature
    // check further down must succeed too. The name is taken by value because an extension may be
    // added to it below.
    if (!QvDownloadCarriesProofOfOrigin(&download)) {
        QvLogPrintf("%scould not find qvmagicpat, from url: %s", kErrTag, url.GetCStr());
        return false;
    }
    // The fallback name "qvinstall999" becomes "qvinstall999.exe", while "Setup.EXE" stays as it
    // is because case is ignored.
    if (!name.EndsWithNoCase(".exe")) {
        name.Append(".exe");
    }
    QvString installer(&updates);
    installer.Append(&name);
    if (WriteFileToDisk_DefaultSecurity_LockFolderForAdmin(installer.GetCStr(), download.GetCStr(),
                                                           download.GetLength())) {
        QvLogPrintf("Successfully fetched auto-update and wrote to file: %s",
                    installer.GetCStr());
    } else {
        QvLogPrintf(
            "ERROR: DownloadAndRunAutoUpdateIfAppropriate - fetch of url succeeded, but write to "
            "file failed: %s",
            installer.GetCStr());
        // The run goes on after a failed write; whether anything is handed over is left to the
        // signature check of the file at that path.
        DeleteQvClientVersionFilePath();
    }
    if (!QvFile::FileExists(&installer)) {
        QvLogPrintf(
            "ERROR: DownloadAndRunAutoUpdateIfAppropriate - exe installer does not exist like it "
            "should, but still going to try running it: %s",
            installer.GetCStr());
    }
    // The signature travels beside the installer.
    QvString signatureUrl(&url);
    // Built from the address, not from the file name, and the two can differ: an address ending in
    // "get=abc123" is asked for "get=abc123.p7s", while the answer is stored as "abc123.exe.p7s".
    signatureUrl.Append(kSignatureSuffix);
    QvString signature;
    QvString signaturePath(&installer);
    signaturePath.Append(kSignatureSuffix);
    if (QvHttp::FetchUrlIntoQvString(signatureUrl.GetCStr(), &signature, kDownloadMillis)) {
        QvBestEffort(WriteFileToDisk_DefaultSecurity_LockFolderForAdmin(
                         signaturePath.GetCStr(), signature.GetCStr(), signature.GetLength()),
                     "the check of the signature tells");
    }
    // Has to follow the writing of the signature file, which belongs to what is checked. A fetch
    // of the signature that failed is not reported above and shows up here.
    if (!QvSystem::IsFileValidAndTrusted(installer.GetCStr())) {
        QvLogPrintf(
            "ERROR: DownloadAndRunAutoUpdateIfAppropriate() - File %s is not trusted.  "
            "Auto-update can't continue.",
            installer.GetCStr());
        // Nothing was handed over, so the lock is released and the next run may try again at once.
        return true;
    }
    QvString handOver(&updates);
    handOver.Append("autoupdate.info");
    QvString temporary(&updates);
    temporary.Append("autoupdate.tmp");
    QvString quoted;
    quoted.Format("\"%s\"", installer.GetCStr());
    QvBestEffort(QvFile::DeleteFile(&handOver), "the move after it replaces it");
    // The path is written under a temporary name and then moved, so the tray program never finds a
    // half-written "autoupdate.info". When the write fails, the move is not attempted.
    if (QvFile::WriteQvStringToFile(temporary.GetCStr(), &quoted) &&
        QvFile::AtomicMove(&temporary, &handOver)) {
        QvLogPrintf("%shanded over the auto-update to the tray program in %s: %s", kTag,
                    handOver.GetCStr(), quoted.GetCStr());
    } else {
        QvLogPrintf("ERROR: DownloadAndRunAutoUpdateIfAppropriate - could not write %s",
                    handOver.GetCStr());
    }
    // The lock stays held even after success. Otherwise the next run could empty the updates
    // folder while the installer in it still waits for the tray program.
    return false;
}

}  // namespace

// The stored bytes differ from the real marker in the first two places, each one too low, so the
// table as stored does not match a search for the marker. The cast lets a stored 255 wrap to 0.
void QvInstallerProofOfOriginMarker(unsigned char marker[100]) {
    std::memcpy(marker, kQvInstallerMarkerStored, kMarkerLength);
    marker[0] = static_cast<unsigned char>(marker[0] + 1);
    marker[1] = static_cast<unsigned char>(marker[1] + 1);
}

// Tries the usual place first and then each start from the farthest to the nearest distance. With
// 60000 bytes that is offset 59696 first, then 9696 up to 59897.
bool QvDownloadCarriesProofOfOrigin(const QvString* download) {
    unsigned char marker[kMarkerLength];
    QvInstallerProofOfOriginMarker(marker);
    const auto* bytes = reinterpret_cast<const unsigned char*>(download->GetCStr());
    const int64_t size = download->GetLength();
    auto matchesAt = [&](int64_t start) {
        // The range test comes first, so nothing outside the download is read; the two single-byte
        // tests then spare most offsets the full comparison.
        return start >= 0 && start + kMarkerLength <= size && bytes[start] == marker[0] &&
               bytes[start + 1] == marker[1] &&
               std::memcmp(bytes + start, marker, kMarkerLength) == 0;
    };
    if (matchesAt(size - kMarkerUsualDistance)) {
        return true;
    }
    // For a download shorter than the farthest distance the scan begins below zero (20000 bytes:
    // -30304), and matchesAt turns those starts down.
    for (int64_t start = size - kMarkerFarthestDistance; start <= size - kMarkerNearestDistance;
         ++start) {
        if (matchesAt(start)) {
            return true;
        }
    }
    return false;
}

// Takes what follows the last '/', '\' or '=', so "dl?file=qvsetup.zip" gives "qvsetup.zip".
// Because both slashes count as separators, the name can hold neither and the file stays in the
// folder it is appended to.
void QvInstallerNameFromUrl(const QvString* url, QvString* name) {
    int32_t last = -1;
    for (int32_t i = 0; i < url->GetLength(); ++i) {
        const char c = url->GetCharAt(i);
        if (c == '/' || c == '\\' || c == '=') {
            last = i;
        }
    }
    name->Clear();
    if (last >= 0) {
        *name = url->Substring(last + 1, url->GetLength());
    }
    // At least six characters are required: "setup.exe?v=12" gives "12" and ends in the fallback
    // name, as does an address without a separator, which leaves the name empty.
    bool plain = name->GetLength() >= 6;
    for (int32_t i = 0; plain && i < name->GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name->GetCharAt(i));
        // The comparison with 0x20 must come first, because strchr would find a NUL at the end of
        // its list. As the byte is unsigned, values from 0x80 up pass.
        plain = c >= 0x20 && std::strchr(":*?\"<>|", c) == nullptr;
    }
    if (!plain) {
        // The fallback has no ".zip" ending, so such a download always takes the installer path.
        name->Set("qvinstall999");
    }
}

void DownloadAndRunAutoUpdateIfAppropriate() {
    QvString os;
    QvSystem::GetOsDetailed(&os);
    // The leading '-' keeps later systems out of the match: "-10.14" does not contain "-10.4".
    if (os.Find(0, "-10.4") >= 0 || os.Find(0, "-10.5") >= 0 || os.Find(0, "-10.6") >= 0 ||
        os.Find(0, "-10.7") >= 0) {
        QvLog("Detected unsupported platform: Mac OS X 10.4, 10.5, 10.6, 10.7");
        return;
    }
    if (os.Find(0, "WinXP") >= 0 || os.Find(0, "WinVista") >= 0) {
        QvLog("Detected unsupported platform: WinXP, WinVista");
        return;
    }
    const QvString updates = UpdatesFolderOfInstall();
    if (!QvFile::MakeSureDirectoryExists_DefaultSecurity(updates.GetCStr())) {
        QvLogPrintf("%sERROR: failed to create and secure '%s' folder, exiting quietly", kTag,
                    updates.GetCStr());
        return;
    }
    UpdateLock lock;
    if (!lock.Grab(updates)) {
        return;
    }
    QvLogPrintf("%sprocessid=%u, checking for an auto-update", kTag, QvPlatformCurrentProcessId());
    QvClientVersionManager manager;
    QvString version;
    QvString url;
    QvString firstChars;
    try {
        manager.ReadFile(QvClientVersionFilePath().GetCStr());
    } catch (const QvEx& e) {
        QvLogPrintf("ERROR: DownloadAndRunAutoUpdateIfAppropriate - (%s), returning quietly.",
                    e.what());
        // The version file is kept here, and the lock is released because nothing has been
        // downloaded yet.
        lock.Release();
        return;
    }
    try {
        manager.get_autoupdate_version_and_url(&version, &url);
        manager.get_update_hguids_firstchar(&firstChars);
    } catch (const QvClientVersionManager::SuperShieldEx& e) {
        QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__, "%s", e.what());
        lock.Release();
        return;
    } catch (const QvEx& e) {
        QvLogWithLevel(-3, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                       "(%s), deleting invalid clientversion.xml and returning", e.what());
        DeleteQvClientVersionFilePath();
        lock.Release();
        return;
    }
    firstChars.ToLower();
    QvLogPrintf("%sfound in clientversion.xml hguid_list=%s", kTag, firstChars.GetCStr());
    // Only the result 1, a version newer than ours, leads to a download; equal and older ones end
    // here.
    if (CompareVersionWithOurVersion(version.GetCStr()) != 1) {
        QvLogPrintf(
            "%sI am qvuplink and I am version: %s which is equal or greater than "
            "clientversion.xml version: %s so everything is up-to-date, returning quietly",
            kTag, kQvClientVersion, version.GetCStr());
        // The repair runs only when this engine needs no update itself, and while the lock is
        // still held.
        if (!QvSystem::Is64BitBuild()) {
            RepairSixtyFourBitEngine();
        }
        lock.Release();
        return;
    }
    QvString hguid = QvHguidOfInstallFile();
    hguid.ToLower();
    // Offers an update to part of the installs by the first character of their id: with the list
    // "0a3" an id starting with 'a' goes on and one starting with 'b' waits. Both sides were
    // lower-cased for this. An id that is not 24 characters long skips the test and goes on.
    if (hguid.GetLength() == 24) {
        const char first = hguid.GetCharAt(0);
        if (!firstChars.ContainsChar(first)) {
            QvLogPrintf("%smy hguid (%c) not in hguid_list=%s, so SKIPPING auto-update for now.",
                        kTag, first, firstChars.GetCStr());
            lock.Release();
            return;
        }
        QvLogPrintf("%smy hguid (%c) FOUND in hguid_list=%s, so continuing with auto-update "
                    "attempt.",
                    kTag, first, firstChars.GetCStr());
    }
    QvString download;
    download.Reserve(kDownloadReserve, QvString::ReserveMode::Exact);
    // The lock file lies in the updates folder that is emptied next, so it cannot stay held across
    // that step. Another process may take the lock in between; the second Grab then fails and this
    // run ends.
    lock.Release();
    if (!EmptyFolder(updates) || !EmptyFolder(QvString(InstallerDirInfoLookup(kQvDirUpdates)))) {
        // No lock is held at this point, so a folder that could not be emptied does not hold up
        // later runs.
        return;
    }
    if (!lock.Grab(updates)) {
        return;
    }
    // From here on the lock stays unless a step releases it: a failed or
    // refused download blocks further tries until the lock turns stale.
    QvLogPrintf("Attempting to fetch auto-update from URL: %s", url.GetCStr());
    if (!QvHttp::FetchUrlIntoQvString(url.GetCStr(), &download, kDownloadMillis)) {
        QvLogPrintf("ERROR: DownloadAndRunAutoUpdateIfAppropriate fetch of url failed: %s",
                    url.GetCStr());
        // Dropping the version file keeps the next run from using the same address again; the
        // too-small download below leaves the file in place.
        DeleteQvClientVersionFilePath();
        return;
    }
    if (download.GetLength() < kSmallestInstaller) {
        QvLogPrintf("%sdownload too small to be valid, from url: %s", kErrTag, url.GetCStr());
        return;
    }
    QvString name;
    QvInstallerNameFromUrl(&url, &name);
    // The name alone chooses the path, with the case of ".zip" ignored.
    const bool release = name.EndsWithNoCase(".zip") ? RunPackage(updates, name, download, url)
                                                     : HandOverInstaller(updates, name, download, url);
    // Without a release the lock object goes out of scope still holding its handle, and the lock
    // file remains on disk.
    if (release) {
        lock.Release();
    }
}
