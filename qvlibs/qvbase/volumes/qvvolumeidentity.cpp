// Volume identity files: the ".qvvol" folder on each volume with its
// "qvvol_id.xml", the system volume's copy in the data folder, the contents
// made up from the settings file, and the repair of a system-volume identity
// that names another computer.
#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "files/qvreadxmlattr.h"
#include "log/qvlog.h"
#include "qvdeployment.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "volumes/qvvolumeinfo.h"
#include "volumes/qvvolumes.h"

namespace {

// Stands in for the host GUID when the install file gives none of the right length. It has 24
// digits like a real one, so the length checks on host GUIDs let it through.
constexpr char kNineHguid[] = "999999999999999999999999";
constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
constexpr int kIdentityWriteAttempts = 10;
constexpr int kMoveAttempts = 10;
constexpr int kMoveSleepMillis = 50;

// The host GUID is kept for the whole process. The text alone does not show whether it may be
// reused: after an unreadable install file it holds the fallback while the flag stays false, so
// the flag is what decides.
QvString g_myHostGuid;
bool g_myHostGuidCached = false;

// Takes off one separator at most, so that a folder name can be joined with its own backslash:
// "E:\" and "E:" both give "E:" and lead to "E:\.qvvol". An empty path matches neither separator
// and stays as it is.
void StripTrailingSeparator(QvString* path) {
    if (path->EndsWith("\\") || path->EndsWith("/")) {
        path->Erase(path->GetLength() - 1, 1);
    }
}

// Builds the whole identity text in out, replacing what was there. Only the readme is escaped,
// because it can hold a mount point; the GUIDs go between the quotes as given, so callers must
// pass values that need no escaping. The writer and the made-up contents both come through here,
// which keeps their layout alike.
void ComposeIdentityFile(const char* readme, const char* vguid, const char* hguid, QvString* out) {
    QvString escapedReadme;
    QvFile::XmlEscape(readme, &escapedReadme);
    out->Set(kXmlDeclaration);
    out->Append("<contents>\n<readme txt=\"");
    out->Append(&escapedReadme);
    out->Append("\" />\n<qvvolume vguid=\"");
    out->Append(vguid);
    out->Append("\" associated_hguid=\"");
    out->Append(hguid);
    out->Append("\" />\n</contents>\n");
}

// The mount point is named only for the system volume, whose README lies in the data folder and
// not on the drive it speaks of. For other volumes mountPoint is not used. The result is plain
// text with Windows line ends, so nothing is escaped.
void ComposeReadme(bool systemVolume, const char* mountPoint, QvString* out) {
    out->Set("WARNING: do not delete this directory or these files.  If you do,\r\n");
    if (systemVolume) {
        out->Append("Quorvane will stop backing up the System Drive Volume (");
        out->Append(mountPoint);
        out->Append(") and also remove \r\n");
    } else {
        out->Append("Quorvane will stop backing up this drive volume and also remove \r\n");
    }
    out->Append("any previously backed up files from the Quorvane datacenter.  More\r\n");
    out->Append("information can be found at ");
    out->Append(kQvHelpPageUrl);
    out->Append("\r\n");
}

// A file on Windows can be held open for a moment by another program, so one refusal is not final.
// No sleep follows the last failure: a move that never succeeds sleeps 9 x 50 = 450 ms in all.
// Removing the source after a failure is left to the caller.
bool MoveWithRetries(QvString* from, QvString* to) {
    for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
        if (QvFile::AtomicMove(from, to)) {
            return true;
        }
        if (attempt < kMoveAttempts - 1) {
            QvSleep(kMoveSleepMillis);
        }
    }
    return false;
}

}  // namespace

// Gives the host GUID in lower case, or the fallback. A null output is no error here but the way
// to forget the kept value, so that the next call reads the install file again.
void QvFile_Internal_Only_GetMyHostGuid(QvString* output) {
    if (output == nullptr) {
        g_myHostGuidCached = false;
        g_myHostGuid.Clear();
        return;
    }
    if (!g_myHostGuidCached) {
        QvString installFile;
        QvFile::GetInstallDir(&installFile);
        installFile.Append("qvinstall.xml");
        // An install file the disk would not give is asked again next time:
        // the fallback is kept for the process only when the file was read.
        const QvXmlAttrOutcome read =
            QvReadXmlAttribute(installFile.GetCStr(), "hguid", &g_myHostGuid);
        g_myHostGuid.ToLower();
        // Only the length is checked, not the characters. A GUID of any other length is replaced
        // as a whole by the fallback.
        if (g_myHostGuid.GetLength() != QvVolumeInfo::kHostGuidLength) {
            QvLog(
                "ERROR: QvFile_Internal_Only_GetMyHostGuid - failed to get correct hguid from "
                "qvinstall.xml, "
                "falling back to 999999999999999999999999");
            g_myHostGuid.Set(kNineHguid);
        }
        // Each outcome other than unreadable settles the value, even when the GUID had the wrong
        // length: the fallback then stays for the process, or until a null call forgets it.
        g_myHostGuidCached = read != QvXmlAttrOutcome::kUnreadable;
    }
    output->Set(&g_myHostGuid);
}

// Returns true only when the identity file is in place. On failure the code names the first step
// that went wrong, and folders made before that step stay for the next call to use. A call with
// another GUID replaces the identity.
bool QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume(const char* mountPoint, const char* vguid,
                                                    const char* hguid, QvString* errorCode) {
    QvString scratchCode;
    // Failures are written through this pointer, so a caller who passes null needs no test at each
    // of them. The clearing keeps an old text of the caller's from being taken for the result of
    // this call.
    QvString* code = errorCode != nullptr ? errorCode : &scratchCode;
    code->Clear();
    if (mountPoint == nullptr) {
        code->Set("ERR_NullMountPointIn");
        return false;
    }
    if (vguid == nullptr) {
        code->Set("ERR_NullVguid");
        return false;
    }
    // The vguid is judged in full before the hguid is looked at, so when both are wrong the code
    // speaks of the vguid: an empty vguid with a null hguid gives "ERR_Vguid_wrong_length=0".
    if (QvStrlen(vguid) != QvVolumeInfo::kVolumeGuidLength) {
        code->Format("ERR_Vguid_wrong_length=%lld", static_cast<long long>(QvStrlen(vguid)));
        return false;
    }
    if (hguid == nullptr) {
        code->Set("ERR_NullAssociatedHguid");
        return false;
    }
    if (QvStrlen(hguid) != QvVolumeInfo::kHostGuidLength) {
        code->Format("ERR_AssociatedHguid_wrong_length=%lld",
                     static_cast<long long>(QvStrlen(hguid)));
        return false;
    }

    // This choice sets the folder and the wording of both texts. The system volume gets neither a
    // ".qvvol" folder on its drive nor scratch folders; its identity goes into the data folder.
    const bool systemVolume = QvFile::IsPathOnWindowsSystemDrive(mountPoint);
    QvString folder;
    if (systemVolume) {
        // The data folder's path ends in a separator, so the name is appended directly. A mount
        // point may come with or without one, which is why the other branch strips it and adds its
        // own.
        QvFile::GetQvDataDir(&folder);
        folder.Append("qvvol_system_volume");
        if (!QvFile::IsDirectory(folder.GetCStr()) &&
            !QvFile::MakeSureDirectoryExists(folder.GetCStr())) {
            code->Set("could_not_create_qvdata_qvvol_dir");
            return false;
        }
    } else {
        folder.Set(mountPoint);
        StripTrailingSeparator(&folder);
        folder.Append("\\.qvvol");
        if (!QvFile::FileExists(folder.GetCStr())) {
            // The host keeps names that begin with "." out of ordinary
            // listings, which is what the hidden attribute asks for.
            QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                         "a write into it says when it is missing");
        }
        // This test, not the result of the creation, decides. It also catches a plain file named
        // ".qvvol", which exists and so skips the creation but cannot hold the identity.
        if (!QvFile::IsDirectory(folder.GetCStr())) {
            code->Set("could_not_create_hidden_qvvol_top_dir");
            return false;
        }
        QvString scratch(&folder);
        scratch.Append("\\qvscratch");
        // Each level is made and then looked at, so the code can tell which of the two is missing.
        // These folders come before the identity: a drive volume that cannot have them gets no new
        // identity either.
        if (!QvFile::MakeSureDirectoryExists(scratch.GetCStr()) ||
            !QvFile::IsDirectory(scratch.GetCStr())) {
            code->Set("could_not_create_hidden_qvscratch_dir");
            return false;
        }
        scratch.Append("\\qvcurrentlargefile");
        if (!QvFile::MakeSureDirectoryExists(scratch.GetCStr()) ||
            !QvFile::IsDirectory(scratch.GetCStr())) {
            code->Set("could_not_create_hidden_qvcurrentlargefile_dir");
            return false;
        }
    }

    QvString identityPath(&folder);
    identityPath.Append("\\qvvol_id.xml");
    QvString contents;
    if (systemVolume) {
        QvString readme(
            "WARNING: deleting this file will stop Quorvane from backing up the System Volume (");
        readme.Append(mountPoint);
        readme.Append(")");
        ComposeIdentityFile(readme.GetCStr(), vguid, hguid, &contents);
    } else {
        ComposeIdentityFile(
            "WARNING: deleting this file will stop Quorvane from backing up this drive volume",
            vguid, hguid, &contents);
    }
    QvString readmeText;
    ComposeReadme(systemVolume, mountPoint, &readmeText);

    // The new identity is written beside the old one and moved over it in one
    // step: the volume never lacks an identity and no reader sees half a file.
    QvString tmpPath(&identityPath);
    tmpPath.Append(".tmp");
    bool written = false;
    // Up to ten attempts follow each other without a pause. An attempt cut short touches only the
    // temporary, and the move below is reached only after a write that reported success.
    for (int attempt = 0; attempt < kIdentityWriteAttempts && !written; ++attempt) {
        written =
            QvFile::WriteFileToDisk(tmpPath.GetCStr(), contents.GetCStr(), contents.GetLength());
    }
    if (!written) {
        QvBestEffort(QvFile::DeleteFile(&tmpPath), "clean-up of our temporary");
        code->Set("could_not_write_out_qvvol_id_file");
        return false;
    }
    if (!MoveWithRetries(&tmpPath, &identityPath)) {
        QvBestEffort(QvFile::DeleteFile(&tmpPath), "clean-up of our temporary");
        code->Set("could_not_move_aside_prev_qvvol_id_file");
        return false;
    }
    QvString readmePath(&folder);
    readmePath.Append("\\README.txt");
    // Written last and not counted: the identity is in place by now, so the call returns true even
    // when the README fails.
    QvBestEffort(
        QvFile::WriteFileToDisk(readmePath.GetCStr(), readmeText.GetCStr(), readmeText.GetLength()),
        "a README for people only");
    return true;
}

// Makes up the identity of drive C from the settings file, without writing anything to disk. The
// output is cleared first and filled only by the last step, so a false result leaves a given
// output empty.
bool QvFile::GetSimulatedRootVolumeContents_qvvol_id_xml(QvString* output) {
    if (output == nullptr) {
        QvLog("ERROR: QvFile::GetSimulatedRootVolumeContents_qvvol_id_xml bad NULL arg");
        return false;
    }
    output->Clear();
    QvString myHguid;
    QvFile_Internal_Only_GetMyHostGuid(&myHguid);
    // A missing install file does not end the call here, because the getter has then put in the
    // fallback of the same length.
    if (myHguid.GetLength() != QvVolumeInfo::kHostGuidLength) {
        return false;
    }
    QvString settingsPath;
    QvFile::GetQvDataDir(&settingsPath);
    settingsPath.Append("qvinfo.xml");
    const char* path = settingsPath.GetCStr();
    if (!QvFile::FileExists(path)) {
        QvLogPrintf(
            "WARNING: QvFile::GetSimulatedRootVolumeContents_qvvol_id_xml qvinfo.xml file does not "
            "exist here=%s, "
            "which is normal in the installer, but bad any other time.",
            path);
        return false;
    }
    char* buffer = nullptr;
    int32_t length = 0;
    // Each failed read is followed by 200 ms of sleep, so a file that stays unreadable holds the
    // caller for about 20 x 200 ms = 4 seconds. The first nine failures pass silently, and logging
    // starts with the tenth.
    for (int attempt = 0; attempt < 20; ++attempt) {
        buffer = QvFile::ReadFileIntoBuf(path, &length);
        if (buffer != nullptr) {
            break;
        }
        if (attempt >= 9) {
            QvLogPrintf(
                "WARNING: QvFile::GetSimulatedRootVolumeContents_qvvol_id_xml qvinfo.xml file "
                "exists but having "
                "trouble reading it iteration=%d, fileName=%s",
                attempt, path);
        }
        QvSleep(200);
    }
    if (buffer == nullptr) {
        QvLogPrintf(
            "ERROR: QvFile::GetSimulatedRootVolumeContents_qvvol_id_xml could not read qvinfo.xml "
            "file from disk 1: "
            "%s",
            path);
        return false;
    }
    QvString text;
    text.Set(buffer, length);
    // The buffer is this function's to release. The returns above have none to free, and those
    // below work on the text alone.
    free(buffer);
    QvStringVector elements;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, "qvvolume", &elements)) {
        QvLogPrintf(
            "ERROR: QvFile::GetSimulatedRootVolumeContents_qvvol_id_xml could not find any "
            "<qvvolume XML snippets "
            "in qvinfo.xml, fileName=%s",
            path);
        return false;
    }
    if (elements.GetCount() == 0) {
        QvLogPrintf(
            "ERROR: QvFile::GetSimulatedRootVolumeContents_qvvol_id_xml found <qvvolume XML "
            "snippets, but len of vec "
            "is zero in qvinfo.xml, fileName=%s",
            path);
        return false;
    }
    QvString guid;
    bool matched = false;
    // The first element for drive C ends the search. If it has no GUID the whole call fails; later
    // elements for the same drive are not tried.
    for (int i = 0; i < elements.GetCount() && !matched; ++i) {
        const char* element = elements.GetAt(i)->GetCStr();
        QvString mount;
        // Longer paths cannot be a bare drive root, so "C:\data" with 7 characters is passed over.
        // The rest is compared in one spelling: "C:" becomes "c:\" and matches, while "C:/"
        // becomes "c:/", already ends in a separator and does not match.
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "mountPointPath", &mount) ||
            mount.GetLength() >= 5) {
            continue;
        }
        mount.ToLower();
        AppendBackslashUnlessSeparator(&mount);
        if (!mount.Equals("c:\\")) {
            continue;
        }
        matched = true;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "qvVolumeGuid", &guid)) {
            QvLogPrintf(
                "ERROR: QvFile::GetSimulatedRootVolumeContents_qvvol_id_xml found <qvvolume XML "
                "snippet with "
                "mountPointPath=%s, but then did not find qvVolumeGuid in qvinfo.xml so bailing "
                "with error, "
                "fileName=%s",
                mount.GetCStr(), path);
            return false;
        }
    }
    if (!matched) {
        QvLogPrintf(
            "WARNING: QvFile::GetSimulatedRootVolumeContents_qvvol_id_xml failed to find <qvvolume "
            "XML snippet with "
            "root base mountPointPath=c:\\, but then did not find qvVolumeGuid in qvinfo.xml so "
            "bailing with error, "
            "fileName=%s",
            path);
        return false;
    }
    // An attribute that is there but holds something other than a volume GUID is turned away by
    // its first letter.
    if (guid.GetCharAt(0) != 'v') {
        QvLogPrintf(
            "ERROR: QvFile::GetSimulatedRootVolumeContents_qvvol_id_xml seemed to find qvVolGuid "
            "but does not start "
            "with a v char, qvVolGuidFromQvInfoXml=%s, so bailing, fileName=%s",
            guid.GetCStr(), path);
        return false;
    }
    ComposeIdentityFile(
        "WARNING: deleting this file will stop Quorvane from backing up this drive volume.",
        guid.GetCStr(), myHguid.GetCStr(), output);
    return true;
}

// Gives the data folder an identity of the system volume when it has none, and reports only
// through the log. The source is looked for on the drive of the Windows folder, then at
// "C:\.qvvol", and is made up from the settings as the last resort. The early returns come before
// the first write, so a later call can start over.
void QvFile::CloneQvVolFolderOfSystemVolumeIntoDataDir_IfNeeded() {
    static const char kName[] = "QvFile::CloneQvVolFolderOfSystemVolumeIntoDataDir_IfNeeded";
    QvString destFolder;
    QvFile::GetQvDataDir(&destFolder);
    destFolder.Append("qvvol_system_volume");
    QvString destination(&destFolder);
    destination.Append("\\qvvol_id.xml");
    // Only an identity seen to be missing is made: one that could not be
    // looked at is never written over.
    QvFileInfo facts;
    const QvReadOutcome look = QvReadFacts(destination.GetCStr(), &facts);
    // Being there is enough. The identity is neither opened nor compared with the one on the
    // volume.
    if (look == QvReadOutcome::kRead) {
        return;
    }
    if (look == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: %s, destinationFile could not be looked at, so it is left as it is: %s",
                    kName, destination.GetCStr());
        return;
    }
    QvLogPrintf("NOTE: %s, no destinationFile=%s", kName, destination.GetCStr());

    QvString windowsDir;
    QvFile::GetWindowsDir(&windowsDir);
    QvString source;
    QvFile::GetDriveRootOfPath(&windowsDir, &source);
    source.Append(".qvvol");
    // The identity is made up from the settings only where no source is
    // there: one that could not be looked at may hold the volume's own
    // identity, and a made-up copy would stand for good.
    QvString simulated;
    // Follows the path that was looked at last, so that the error below names the right one. The
    // source itself changes to "C:\.qvvol" only when that folder was found.
    QvString looked(&source);
    QvReadOutcome sourceLook = QvReadFacts(looked.GetCStr(), &facts);
    if (sourceLook == QvReadOutcome::kMissing) {
        looked.Set("C:\\.qvvol");
        sourceLook = QvReadFacts(looked.GetCStr(), &facts);
        if (sourceLook == QvReadOutcome::kRead) {
            QvLogPrintf("NOTE: %s), found the Windows src qvvol here=C:\\.qvvol", kName);
            source.Set(&looked);
        }
    }
    if (sourceLook == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: %s, srcFolder could not be looked at, so nothing is copied or simulated now; "
            "the next call tries again, srcFolder=%s",
            kName, looked.GetCStr());
        return;
    }
    if (sourceLook == QvReadOutcome::kMissing) {
        if (!QvFile::GetSimulatedRootVolumeContents_qvvol_id_xml(&simulated)) {
            QvLogPrintf(
                "NOTE: %s), bailing because no srcFolder Exists to copy from srcFolder=%s and "
                "srcFolder=/.qvvol",
                kName, source.GetCStr());
            return;
        } else {
            QvLogPrintf("NOTE: %s), had to simulate the contents of the qvvol, which are=%s", kName,
                        simulated.GetCStr());
        }
    }
    source.AppendChar('\\');
    QvBestEffort(QvFile::MakeSureDirectoryExists(destFolder.GetCStr()),
                 "a write into it says when it is missing");
    QvString sourceFile(&source);
    sourceFile.Append("qvvol_id.xml");
    // The simulated text is filled only when no source folder was found, so its length tells which
    // way was taken: empty means copy, and a made-up identity is far longer than 4 characters.
    if (simulated.GetLength() < 4) {
        QvLogPrintf("%s - about to copy file.", kName);
        QvString contents;
        const QvReadOutcome sourceRead = QvReadWholeFile(sourceFile.GetCStr(), &contents);
        // A folder that is there without its identity file leads to the error below. The settings
        // are not used in that case, and the data folder stays without an identity until a later
        // call.
        if (sourceRead != QvReadOutcome::kMissing) {
            // Through a temporary of this writer's own and a move: a copy cut
            // short never lands at the name, where it would count as the
            // identity for good.
            const bool copied =
                sourceRead == QvReadOutcome::kRead &&
                QvFile::ReplaceFileThroughTemporary(&destination, &contents, 1, 3, 100) ==
                    QvFile::ReplaceResult::kReplaced;
            QvLogPrintf("%s: %s, %s srcFile=%s, to dstFile=%s", copied ? "SUCCESS" : "ERROR", kName,
                        copied ? "copied" : "could not copy", sourceFile.GetCStr(),
                        destination.GetCStr());
        } else {
            QvLogPrintf(
                "ERROR: %s, srcFile DOES_NOT_EXIST srcFile=%s, so CANNOT COPY IT to dstFile=%s",
                kName, sourceFile.GetCStr(), destination.GetCStr());
        }
    } else {
        QvLogPrintf("%s - about to create file from simulation.  FileName=%s", kName,
                    destination.GetCStr());
        const bool written =
            QvFile::ReplaceFileThroughTemporary(&destination, &simulated, 1, 3, 100) ==
            QvFile::ReplaceResult::kReplaced;
        if (written) {
            QvLogPrintf("SUCCESS: %s, wrote out simulated dstFile=%s", kName,
                        destination.GetCStr());
        } else {
            QvLogPrintf("ERROR: %s, could not write simulated file dstFile=%s", kName,
                        destination.GetCStr());
        }
    }
    QvString readmeSource(&source);
    readmeSource.Append("README.txt");
    QvString readmeDestination(&destFolder);
    readmeDestination.Append("\\README.txt");
    // Tried whatever became of the identity above, and its result only reaches the log.
    bool copied = QvFile::CopyFileViaRam(&readmeSource, &readmeDestination);
    QvLogPrintf("%s: %s, %s README srcFile=%s, to dstFile=%s", copied ? "SUCCESS" : "ERROR", kName,
                copied ? "copied" : "could not copy", readmeSource.GetCStr(),
                readmeDestination.GetCStr());
}
