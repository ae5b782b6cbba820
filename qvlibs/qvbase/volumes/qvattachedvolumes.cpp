// Attached volumes: the facts of each attached fixed drive with the identity
// kept on it, a five-minute cache of "is it attached", and two diagnostic texts.
#include <cstdlib>
#include <vector>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvfs.h"
#include "qvhostvolumes.h"
#include "state/qvuiutil.h"
#include "text/qvsha1.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "volumes/qvvolumeinfo.h"
#include "volumes/qvvolumes.h"

namespace {

// An entry aged exactly 300000 ms is still served; a larger gap, forward or backward, makes
// VolumeIsAttached_Cached look again.
constexpr int64_t kAttachedCacheMillis = 300000;
constexpr size_t kSha1ReadPiece = 1048576;
// Counts the terminating null, as Windows' MAX_PATH does, so the longest path GetFullyResolvedPath
// gives back has 259 characters.
constexpr int kFullPathBufferChars = 260;
// A host id equal to this is not compared with the one in the system volume's identity file, so it
// never starts a repair.
constexpr char kNineHguid[] = "999999999999999999999999";

// Names are compared whole and without regard to case, so "$RECYCLE.BIN" matches. The dot rule
// also covers ".qvvol", so a drive that holds nothing but its identity folder still counts as
// empty. An empty name gives false; the caller rules it out first.
bool IsSystemEntryName(const char* name) {
    if (name[0] == '.') {
        return true;
    }
    static const char* const kSystemNames[] = {"autorun.inf", "system volume information",
                                               "$recycle.bin", "$recycler", "recycled"};
    for (const char* system : kSystemNames) {
        if (QvStricmp(name, system) == 0) {
            return true;
        }
    }
    return false;
}

// "gm" when the root holds an entry of the user, else "em". A root that
// could not be listed is not known to be empty: it stays "gm", so that the
// programs that list it meet the failure and say so, rather than passing
// over the drive as one that holds nothing.
const char* TypeCodeFromRootListing(const QvString& mountPoint) {
    // Works on a copy, since mountPoint is the record's own path. The separator matters for a bare
    // "E:", which Windows takes as the current folder of that drive and not as its root.
    QvString root(&mountPoint);
    AppendBackslashUnlessSeparator(&root);
    QvFileInfoList entries;
    const QvReadOutcome listed = QvListFolder(root.GetCStr(), &entries);
    if (listed == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: QvFile::GetInfoAboutAttachedVolume could not list the root, so not taking it "
            "for an empty drive: %s",
            root.GetCStr());
        return "gm";
    }
    // Reached for an outcome that is neither a failure nor a listing, such as a missing root: no
    // entry of the user can be shown, so the code is "em".
    if (listed != QvReadOutcome::kRead) {
        return "em";
    }
    // One entry of the user settles the answer. Listed names may carry a path, so the last part is
    // cut out before it is judged.
    for (int i = 0; i < entries.count; ++i) {
        const char* name = QvFile::GetSimpleFileNamePtrInsideAbsFilePath(entries.items[i]->name);
        if (name[0] != '\0' && !IsSystemEntryName(name)) {
            return "gm";
        }
    }
    return "em";
}

// Takes the mount path with or without its separator: "E:" and "E:\" both give
// "E:\.qvvol\qvvol_id.xml". At most one separator is removed, so that the appended one is not
// doubled.
void IdentityFileOnVolume(const QvString& mountPoint, QvString* path) {
    path->Set(&mountPoint);
    if (path->EndsWith("\\") || path->EndsWith("/")) {
        path->Erase(path->GetLength() - 1, 1);
    }
    path->Append("\\.qvvol\\qvvol_id.xml");
}

// False when the volume's identity file may be there but could not be
// looked at or read (and, for the system volume, the settings could not
// stand in): a volume without an identity is given a new one, so one whose
// identity is unknown is not reported at all.
bool ReadIdentityInto(QvVolumeInfo* record) {
    const QvString& mountPoint = *record->mountPointPath;
    QvString identityPath;
    QvFileInfo facts;
    // For the system volume the copy in the data folder goes first. Only a copy known to be
    // missing starts the clone; one that could not be looked at keeps its path, so that the read
    // below fails on it and the failure is noted. If the clone produced nothing, the file on the
    // volume itself is tried.
    if (record->isSystemVolume) {
        QvFile::GetQvDataDir(&identityPath);
        identityPath.Append("qvvol_system_volume\\qvvol_id.xml");
        if (QvReadFacts(identityPath.GetCStr(), &facts) == QvReadOutcome::kMissing) {
            QvFile::CloneQvVolFolderOfSystemVolumeIntoDataDir_IfNeeded();
            if (QvReadFacts(identityPath.GetCStr(), &facts) == QvReadOutcome::kMissing) {
                IdentityFileOnVolume(mountPoint, &identityPath);
            }
        }
    } else {
        IdentityFileOnVolume(mountPoint, &identityPath);
    }

    QvString text;
    QvString note;
    const QvReadOutcome read = QvReadWholeFile(identityPath.GetCStr(), &text);
    bool haveText = read == QvReadOutcome::kRead;
    if (read == QvReadOutcome::kUnreadable) {
        // Noted before the settings are tried, so the reason still reaches the log below when they
        // supply the text.
        note.Set("qvvol_id_file_exists_but_not_readable");
    }
    // Tried for a missing file as well as an unreadable one. Other volumes have no such second
    // source.
    if (!haveText && record->isSystemVolume) {
        haveText = QvFile::GetSimulatedRootVolumeContents_qvvol_id_xml(&text);
    }
    if (!haveText) {
        // Missing and unreadable part here: a missing file returns true with both ids left empty,
        // an unreadable one returns false so that nobody takes the volume for one without an
        // identity.
        if (read == QvReadOutcome::kUnreadable) {
            QvLogPrintf(
                "ERROR: QvFile::GetInfoAboutAttachedVolume - %s, so the identity of %s "
                "is unknown: %s",
                note.GetCStr(), mountPoint.GetCStr(), identityPath.GetCStr());
            return false;
        }
        return true;  // no identity yet
    }
    QvString vguid;
    QvString hguid;
    // The first test that fails ends the chain and leaves its note. A bad vguid stops it before
    // the host id is read, so both stay empty; a bad host id comes later and leaves the good vguid
    // standing. None of these makes the method fail.
    if (text.GetLength() < 10) {
        note.Format("read_qvvol_id_file_but_too_few_bytes=%d", text.GetLength());
    } else if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "vguid", &vguid)) {
        note.Set("no_vguid_in_qvvol_id_file");
    } else if (vguid.GetLength() != QvVolumeInfo::kVolumeGuidLength) {
        note.Set("bad_format_vguid_in_qvvol_id_file_");
        note.Append(&vguid);
        vguid.Clear();
    } else if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "associated_hguid",
                                                       &hguid)) {
        note.Set("no_associated_hguid_in_qvvol_id_file");
    } else if (hguid.GetLength() != QvVolumeInfo::kHostGuidLength) {
        note.Set("bad_format_hguid_in_qvvol_id_file_");
        note.Append(&hguid);
        hguid.Clear();
    } else if (record->isSystemVolume) {
        // Only the system volume is held to this computer's host id. Another drive may have been
        // set up elsewhere and keeps the id in its file.
        QvString mine;
        QvFile_Internal_Only_GetMyHostGuid(&mine);
        if (mine.GetLength() == QvVolumeInfo::kHostGuidLength && !mine.Equals(kNineHguid) &&
            !mine.Equals(&hguid)) {
            // The id is asked for a second time after the null call, and the repair goes ahead
            // only when both answers agree. Otherwise a stale id could be written into the
            // identity file; in that case the record keeps the id the file gave.
            QvFile_Internal_Only_GetMyHostGuid(nullptr);
            QvString again;
            QvFile_Internal_Only_GetMyHostGuid(&again);
            if (again.GetLength() != QvVolumeInfo::kHostGuidLength || !again.Equals(&mine)) {
                QvLogPrintf(
                    "IMPORTANT: QvFile::GetInfoAboutAttachedVolume, on the SystemBootVolume "
                    "myHguid=%s, "
                    "changedToTheMoreRecent=%s, so NOT attempting repair.",
                    mine.GetCStr(), again.GetCStr());
            } else {
                QvLogPrintf(
                    "ERROR: QvFile::GetInfoAboutAttachedVolume, on the SystemBootVolume "
                    "myHguid=%s, which doesn't "
                    "match assocHguid=%s, so attempting repair.",
                    mine.GetCStr(), hguid.GetCStr());
                QvMyInternalAttemptRepairBad_assocHguid_in_qvvol_system_volume_folder(
                    &mine, &hguid, &identityPath, &text);
                // The record reports this computer's id from here on, without waiting for a result
                // of the repair.
                hguid.Set(&mine);
            }
        }
    }
    // At most one note is logged per call, since the branches above exclude one another and a read
    // failure that left no text has already returned.
    if (!note.IsEmpty()) {
        QvLog(&note);
    }
    // The lengths are checked again because an attribute that was not found leaves its string
    // short; the record then keeps its cleared id.
    if (vguid.GetLength() == QvVolumeInfo::kVolumeGuidLength) {
        record->SetVolumeGuid(vguid.GetCStr());
    }
    if (hguid.GetLength() == QvVolumeInfo::kHostGuidLength) {
        record->SetAssociatedHostGuid(hguid.GetCStr());
    }
    return true;
}

// Made at the first call and never deleted, so the same list serves all callers until the process
// ends and no destructor runs on it at exit.
QvVolumeInfoList* AttachedCache() {
    static QvVolumeInfoList* cache = new QvVolumeInfoList();
    return cache;
}

// Resolves "." and ".." of a full path the way Windows does, never above the
// root. root is the length of the path's root ("C:\" or "\\server\share\").
void CollapseDots(QvString* path, int root) {
    QvString out;
    // The root is copied as it stands and kept out of parts, which is why no ".." can remove it.
    out.Set(path->GetCStr(), root);
    const char* p = path->GetCStr() + root;
    // Holds the parts still standing. For "C:\a\.\b\..\c.txt" with root 3, "a" and "b" go in, ".."
    // takes "b" out again and "c.txt" follows, giving "C:\a\c.txt".
    QvStringVector parts;
    QvString part;
    // The terminating null counts as a separator too, so the last part is handled before the loop
    // ends. Doubled separators yield empty parts, which are dropped.
    for (;; ++p) {
        if (*p == '\\' || *p == '/' || *p == '\0') {
            if (part.Equals("..")) {
                if (parts.GetCount() > 0) {
                    parts.RemoveRange(parts.GetCount() - 1, 1);
                }
            } else if (!part.IsEmpty() && !part.Equals(".")) {
                parts.AddCopy(part.GetCStr());
            }
            part.Clear();
            if (*p == '\0') {
                break;
            }
        } else {
            part.AppendChar(*p);
        }
    }
    for (int i = 0; i < parts.GetCount(); ++i) {
        if (i > 0) {
            out.AppendChar('\\');
        }
        out.Append(parts.GetAt(i));
    }
    // A trailing separator survives, so "C:\x\y\" keeps its own. With no parts left nothing is
    // added, because the root already brings its separator.
    char last = path->GetCharAt(path->GetLength() - 1);
    if (parts.GetCount() > 0 && (last == '\\' || last == '/')) {
        out.AppendChar('\\');
    }
    path->Set(&out);
}

}  // namespace

// A path ending in "/" is left alone too, so "E:/" does not become "E:/\". Null is ignored.
void AppendBackslashUnlessSeparator(QvString* path) {
    if (path != nullptr && !path->EndsWith("\\") && !path->EndsWith("/")) {
        path->AppendChar('\\');
    }
}

// Fills the record in steps, and a false return can leave it partly filled, even with
// volumeIsCurrentlyConnected set. Callers must go by the return value and not by that flag.
bool QvFile::GetInfoAboutAttachedVolume(const char* mountPoint, QvVolumeInfo* record) {
    if (mountPoint == nullptr || record == nullptr) {
        return false;
    }
    // The record is cleared before mountPoint is copied, so mountPoint must not point into the
    // record's own path.
    record->Clear();
    record->volumeIsCurrentlyConnected = false;
    record->mountPointPath->Set(mountPoint);
    // A reference to the record's field: the trimming below and the separator put back later both
    // change what the caller sees.
    QvString& mount = *record->mountPointPath;
    if (mount.IsEmpty()) {
        return false;
    }
    // "E:\photos\" loses its separator for the queries. "E:\" has three characters and keeps it,
    // since "E:" would name the drive's current folder.
    if (mount.GetLength() > 4 && (mount.EndsWith("/") || mount.EndsWith("\\"))) {
        mount.Erase(mount.GetLength() - 1, 1);
    }
    qvhost::QvVolumeSpace space;
    uint32_t error = 0;
    // This query doubles as the test of whether the volume is there. On failure the path is still
    // handed back with its separator.
    if (!qvhost::GetDiskFreeSpaceOfPath(mount.GetCStr(), &space, &error)) {
        AppendBackslashUnlessSeparator(&mount);
        return false;
    }
    record->numBytesTotalOnVolume = space.totalBytes;
    record->numBytesFreeOnVolume = space.totalFreeBytes;
    record->numBytesUsedOnVolume = space.totalBytes - space.totalFreeBytes;
    record->lastTimeVolumeWasSeenAttachedGmtMillis = GetCurrentGmtMillis();
    record->volumeIsCurrentlyConnected = true;
    record->isSystemVolume = false;
    record->isWritable = false;
    // The listing further down is done for fixed drives alone; other kinds keep the code the
    // cleared record has.
    if (qvhost::GetDriveTypeOfPath(mount.GetCStr()) == qvhost::QvDriveType::Fixed) {
        record->SetTypeCode("gm");
    }
    qvhost::QvVolumeFacts facts;
    // If these facts cannot be had the volume is still reported, but as not writable.
    if (qvhost::GetVolumeInformationOfPath(mount.GetCStr(), &facts)) {
        // The search respects case and matches anywhere in the name, so "FUSE.SSHFS" is skipped.
        if (facts.fileSystem.find("FUSE") != std::string::npos) {
            QvLogPrintf("ERROR: QvFile::GetInfoAboutAttachedVolume, skipping FUSE-based mount %s",
                        mount.GetCStr());
            return false;
        }
        record->isWritable = !facts.readOnly;
    }
    record->isCaseSensitive = false;
    record->isCasePreserving = true;
    record->isSystemVolume = QvFile::IsPathOnWindowsSystemDrive(mount.GetCStr());
    if (QvStrcmp(record->typeOfVolumeTwoCharCode, "gm") == 0) {
        record->SetTypeCode(TypeCodeFromRootListing(mount));
    }
    // Comes after isSystemVolume and the mount path are set, as both decide which identity file is
    // read.
    if (!ReadIdentityInto(record)) {
        AppendBackslashUnlessSeparator(&mount);
        return false;
    }
    AppendBackslashUnlessSeparator(&mount);
    return true;
}

// True means the drives could be listed, not that each one is in the list: a fixed drive whose
// facts or identity could not be had is logged and left out.
bool QvFile::QueryAllAttachedVolumesForVolumeInfo(QvVolumeInfoList* list) {
    if (list == nullptr) {
        return false;
    }
    list->Reset();
    uint32_t mask = qvhost::GetLogicalDrives();
    // A computer always has a drive: none means the drives could not be had,
    // and an empty list would take every volume for unplugged.
    if (mask == 0) {
        QvLogPrintf("ERROR: QvFile::QueryAllAttachedVolumesForVolumeInfo - the drives could not "
                    "be listed");
        return false;
    }
    QvVolumeInfo scratch;
    // Bit 0 stands for A:, bit 2 for C: and bit 4 for E:, so a mask of 0x14 visits C: and then E:,
    // in letter order.
    for (int i = 0; i < 26; ++i) {
        if ((mask & (1u << i)) == 0) {
            continue;
        }
        char root[4] = {static_cast<char>('A' + i), ':', '\\', '\0'};
        if (qvhost::GetDriveTypeOfLetter(root[0]) != qvhost::QvDriveType::Fixed) {
            continue;
        }
        scratch.Clear();
        if (!QvFile::GetInfoAboutAttachedVolume(root, &scratch)) {
            QvLogPrintf(
                "WARNING: QvFile::QueryAllAttachedVolumesForVolumeInfo - could not get any info "
                "about "
                "volume: %s",
                root);
            continue;
        }
        // A record is added only after the query succeeded, so no half-filled one gets into the
        // list.
        QvVolumeInfo* added = list->AddNew();
        if (added != nullptr) {
            scratch.CopyTo(added);
        }
    }
    return true;
}

// Null empties the cache and returns false. Otherwise the entry for the path is found or made, and
// refreshed when it is too old.
bool QvFile::VolumeIsAttached_Cached(const char* mountPoint) {
    QvVolumeInfoList* cache = AttachedCache();
    if (mountPoint == nullptr) {
        cache->Reset();
        return false;
    }
    int64_t now = GetCurrentGmtMillis();
    QvString mount(mountPoint);
    // "E:" and "E:\" share one entry this way.
    AppendBackslashUnlessSeparator(&mount);
    for (int i = 0; i < cache->GetCount(); ++i) {
        QvVolumeInfo* record = cache->GetAt(i);
        if (!record->mountPointPath->Equals(&mount)) {
            continue;
        }
        int64_t age = now - record->lastCheckGmtMillis;
        // The lower bound catches a clock that was set back, which would otherwise keep an old
        // answer alive until the clock caught up. An age of 240000 is served from the cache,
        // 360000 is not.
        if (age > kAttachedCacheMillis || age < -kAttachedCacheMillis) {
            if (!QvFile::GetInfoAboutAttachedVolume(mount.GetCStr(), record)) {
                // Needed because a failed query can leave the flag true, for instance when only
                // the identity could not be read.
                record->volumeIsCurrentlyConnected = false;
            }
            // The query rewrites the whole record, so the key and the check time are set after it;
            // the next call finds the entry by this exact text.
            record->mountPointPath->Set(&mount);
            record->lastCheckGmtMillis = now;
        }
        return record->volumeIsCurrentlyConnected;
    }
    // A path that is not attached gets an entry too, so a "no" is also kept for the cache time.
    QvVolumeInfo* record = cache->AddNew();
    if (record == nullptr) {
        return false;
    }
    if (!QvFile::GetInfoAboutAttachedVolume(mount.GetCStr(), record)) {
        record->volumeIsCurrentlyConnected = false;
    }
    record->mountPointPath->Set(&mount);
    record->lastCheckGmtMillis = now;
    return record->volumeIsCurrentlyConnected;
}

void QvFile::GetAttachedVolumesAsJson(QvString* output) {
    if (output == nullptr) {
        return;
    }
    output->Clear();
    QvVolumeInfoList volumes;
    // If the drives cannot be listed the list is empty and the output is "{}".
    QvFile::QueryAllAttachedVolumesForVolumeInfo(&volumes);
    // Sorted before numbering, so "Volume 0001" is the first by mount path.
    SortVolumeInfoList(&volumes, CompareVolumeInfoByMountPoint);
    output->AppendChar('{');
    QvString one;
    for (int i = 0; i < volumes.GetCount(); ++i) {
        if (i > 0) {
            output->AppendChar(',');
        }
        output->AppendFormat("\"Volume %04d\":", i + 1);
        volumes.GetAt(i)->ToJson(&one);
        output->Append(&one);
    }
    output->AppendChar('}');
}

// Works on the text alone and does not check that the path exists. An empty output means there was
// no path, no usable current folder, or too long a result.
void QvFile::GetFullyResolvedPath(const QvString* path, QvString* output) {
    if (output == nullptr) {
        return;
    }
    output->Clear();
    if (path == nullptr || path->IsEmpty()) {
        return;
    }
    QvString full;
    const char* p = path->GetCStr();
    bool driveRooted = path->GetLength() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/');
    bool unc = (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/');
    if (driveRooted || unc) {
        full.Set(path);
    } else {
        QvString current;
        QvFile::GetCurrentDir(&current);
        if (current.GetLength() < 3) {
            return;
        }
        // A path that starts with one separator takes just the drive from the current folder: with
        // "D:\work", "\x" becomes "D:\x".
        if (p[0] == '\\' || p[0] == '/') {
            full.Set(current.GetCStr(), 2);
        } else {
            full.Set(&current);
        }
        full.Append(path);
    }
    int root = 3;
    // The root of a UNC path ends after the second separator that follows the leading pair: for
    // "\\srv\share\x" that is 12 characters. If there is no such separator the whole path is root.
    if (unc) {
        int slashes = 0;
        root = full.GetLength();
        for (int i = 2; i < full.GetLength(); ++i) {
            char c = full.GetCharAt(i);
            if ((c == '\\' || c == '/') && ++slashes == 2) {
                root = i + 1;
                break;
            }
        }
    } else {
        // CollapseDots copies the root unchanged, so the "/" of "C:/x" is turned here.
        full.SetCharAt(2, '\\');
    }
    CollapseDots(&full, root);
    if (full.GetLength() >= kFullPathBufferChars) {
        return;
    }
    output->Set(&full);
}

// The output is either a hash or a text in angle brackets, which cannot be mistaken for hex
// digits. A null path is answered like a location that does not exist.
void QvFile::GetLocationSha1ForJson(const QvString* path, QvString* output) {
    if (output == nullptr) {
        return;
    }
    QvFileInfo info;
    if (path == nullptr || !QvFile::GetInfoAboutFileOrDir(path, &info)) {
        output->Set("<empty location>");
        return;
    }
    if (info.isDirectory) {
        output->Set("<location is a directory>");
        return;
    }
    if (info.isSymLinkOrReparsePoint) {
        output->Set("<location is a symlink/reparse point>");
        return;
    }
    // The file is hashed as it is read, a piece at a time: a file of many
    // gigabytes costs one buffer, and one that cannot be read to its end
    // is said to be so, never given the hash of what was read of it.
    QvFileSystem* fs = QvFileSystem::Current();
    int handle = -1;
    std::vector<unsigned char> buffer(kSha1ReadPiece);
    QvSha1Stream sha1;
    bool whole = fs->Open(QvFile::ToBoundaryForm(path->GetCStr()), QvOpenMode::kRead,
                          QvHostRights::kSuite, &handle);
    // got starts at 1 only to enter the loop. A read of 0 bytes is the end of the file and a
    // failed read clears whole; an empty file therefore ends after one read and gets the hash of
    // no bytes.
    for (uint64_t got = 1; whole && got > 0;) {
        got = 0;
        whole = fs->Read(handle, buffer.data(), buffer.size(), &got);
        sha1.Update(buffer.data(), static_cast<size_t>(got));
    }
    if (handle >= 0) {
        fs->Close(handle);
    }
    // The temporary string from FinishHex lives until the end of this statement, so its pointer is
    // still valid while Set runs.
    output->Set(whole ? sha1.FinishHex().c_str() : "<location could not be read>");
}

// Returns -1 when the volume cannot be queried, which includes one whose identity file could not
// be read.
int64_t QvFile::GetFreeDiskSpaceInMegaBytes(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        return -1;
    }
    QvVolumeInfo record;
    if (!QvFile::GetInfoAboutAttachedVolume(path, &record)) {
        return -1;
    }
    // Rounds down, so anything under 1048576 free bytes gives 0, distinct from the -1 of a
    // failure.
    return record.numBytesFreeOnVolume / 1048576;
}

// Stops at the first pair in list order; both outputs stay empty unless it returns true. A failed
// listing also returns false, and only the log tells it from "no duplicates".
bool QvUiUtil::DoAnyCurrentlyAttachedHardDrivesHaveDuplicateVolGuids(QvString* firstDrive,
                                                                     QvString* secondDrive) {
    if (firstDrive == nullptr || secondDrive == nullptr) {
        return false;
    }
    firstDrive->Clear();
    secondDrive->Clear();
    QvVolumeInfoList volumes;
    if (!QvFile::QueryAllAttachedVolumesForVolumeInfo(&volumes)) {
        QvLog(
            "ERROR: QvUiUtil::DoAnyCurrentlyAttachedHardDrivesHaveDuplicateVolGuids - "
            "QvUiUtil::QueryAllAttachedVolumesForVolumeInfo failed");
        return false;
    }
    for (int32_t i = 0; i < volumes.count; ++i) {
        const QvVolumeInfo* a = volumes.items[i];
        // Without this, two drives that have no identity yet would match on their empty ids.
        if (a->volumeGuid[0] == '\0') {
            continue;
        }
        for (int32_t j = 0; j < volumes.count; ++j) {
            const QvVolumeInfo* b = volumes.items[j];
            if (j == i || QvStrcmp(a->volumeGuid, b->volumeGuid) != 0) {
                continue;
            }
            firstDrive->Set(a->mountPointPath);
            secondDrive->Set(b->mountPointPath);
            QvLogPrintf(
                "ERROR: QvUiUtil::DoAnyCurrentlyAttachedHardDrivesHaveDuplicateVolGuids "
                "FOUND_DUPLICATE_VOL_ID: Vol_A_%s__Vol_B_%s",
                firstDrive->GetCStr(), secondDrive->GetCStr());
            return true;
        }
    }
    return false;
}
