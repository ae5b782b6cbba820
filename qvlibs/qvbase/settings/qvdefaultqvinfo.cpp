// The default settings file that the background service writes on a
// computer that has none, and the volume list that goes with it.
#include <string>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "state/qvuiutil.h"
#include "text/qvcstring.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "volumes/qvvolumes.h"

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
// Exactly 30 attached volumes still pass; with 31 the creation fails as a whole instead of using
// the first 30.
constexpr int kMostVolumes = 30;
constexpr int kQvInfoMoveAttempts = 20;
constexpr int kQvInfoMoveSleepMillis = 500;
constexpr int kVolumesWriteAttempts = 10;
constexpr int kVolumesMoveAttempts = 20;
constexpr int kVolumesSleepMillis = 100;

// One named set with its comma-separated extensions. Both texts go into XML attributes unescaped,
// so an entry must not contain quotes, ampersands or angle brackets.
struct FileSet {
    const char* name;
    const char* extensions;
};

// The built-in file sets, written exactly so (repeated entries included).
constexpr FileSet kFileSets[] = {
    {"docs",
     "dic,dif,doc,dochtml,docmhtml,docm,docx,docxml,dot,dotx,dotxml,dpx,exc,fad,fdf,fphtml,gdb,gra,"
     "grd,htm,html,nick,nkz,odf,odt,one,pages,pdf,rtf,scp,sxw,txt,wma,wpd,wps,wtx,rwz,xml"},
    {"spreadsheets",
     "csv,mda,mdb,mde,numbers,odb,ods,qpw,sxc,wdb,wks,xlr,xls,xlsb,xlsm,xlsx,xltm,xltx,xlt,xltx,"
     "xlw"},
    {"presentations", "keynote,ppt,pot,pps,ppa,sxi,odp,pptx,pptm,ppsx,potx,potm"},
    {"financial",
     "abd,hcx,ibank,npc,qba,qbb,qbw,qdf,qdt,qel,qif,qmd,qph,qsd,qtx,t08,tax,t04,t05,t06,t07,t08,"
     "t09,"
     "tdb"},
    {"pictures",
     "apdb,ai,bmp,cr2,crw,dib,dng,emf,fppiclib,icl,icns,ico,icon,img,jfif,jpg,jpe,jpeg,jp2,gif,"
     "lrcat,"
     "mac,mrw,nef,odg,pef,pic,pict,pct,pcx,pdp,png,pnt,pntd,psd,qti,qtif,rle,svg,tif,tiff,wdp,wmd,"
     "wmf,xcf"},
    {"music",
     "aif,aifc,aiff,au,cda,flac,mp3,mid,midi,m4a,m4b,m4p,m4r,nmw,oga,ogg,rmi,snd,wav,wpl,wm,wma,"
     "wmx,"
     "wvx"},
    {"video",
     "asx,asf,avi,dv,dvr-ms,mov,m2v,m2ts,m4v,mfp,mkv,mlv,mp2,mp4,mpa,mpe,mpeg,mpg,mod,mpv2,mp2v,"
     "msdvd,"
     "mswmm,mts,ogv,qt,ram,rm,rmvb,swf,spd,vob,wmv"},
    {"email", "dbx,eml,emlx,emlxpart,mapimail,mbx,oab,ost,pab,pce,pst,wab,wab~,msf,toc"},
    {"zips", "bz2,cpgz,gz,lightspeedbackup,rar,sit,tar,tgz,tz,z,zip"},
    {"browserfavorites", "adr,url,webbookmark,webloc"},
    {"usercustom01", ""},
};

// Each name must match a set in kFileSets, since the settings text refers to sets by name only.
// The sets email, zips and usercustom01 are defined there but not listed here.
constexpr char kSmartWatchSets[] =
    "docs,spreadsheets,presentations,financial,pictures,music,video,browserfavorites";

// Written unescaped as one attribute value, with commas between the types and no dots or spaces.
// The exclusion rule code builds its rules from this part of the settings file.
constexpr char kExcludedFileTypes[] =
    "wab~,vmc,vhd,vhdx,vdi,vo1,vo2,vsv,vud,iso,dmg,sparseimage,sys,cab,exe,msi,dll,dl_,wim,ost,o,"
    "qtch,log,ithmb,vmdk,vmem,vmsd,vmsn,vmss,vmx,vmxf,menudata,appicon,appinfo,pva,pvs,pvi,pvm,fdd,"
    "hds,drk,mem,nvram,hdd";

// The folders of every selected volume that the default leaves out.
constexpr const char* kExcludedFolders[] = {"windows\\",
                                            "i386\\",
                                            "users\\all users\\microsoft\\",
                                            "users\\all users\\microsoft help\\",
                                            "$recycle.bin\\",
                                            "$recycler\\",
                                            "recycler\\",
                                            "msocache\\",
                                            "program files\\",
                                            "program files (x86)\\"};

// For log lines. The result may point into the volume's own string, so use it before the volume
// changes.
const char* MountPointOrUnknown(const QvVolumeInfo* volume) {
    return volume->mountPointPath->IsEmpty() ? "UnknownVolume" : volume->mountPointPath->GetCStr();
}

// The scratch mount point: the data folder's drive root, else "C:\"; kept
// for the process.
const QvString& ScratchMountPoint() {
    // Created on the first call and not freed, so the returned reference stays valid; a later
    // change of the data folder is not noticed.
    static QvString* mountPoint = nullptr;
    if (mountPoint == nullptr) {
        QvString dataDir;
        QvFile::GetQvDataDir(&dataDir);
        mountPoint = new QvString("C:\\");
        // Only a path that begins with a drive letter, colon and backslash replaces the default:
        // "D:\Data\" gives "D:\", while a network path such as "\\server\share\" keeps "C:\".
        if (dataDir.GetLength() >= 3 && dataDir.GetCharAt(1) == ':' &&
            dataDir.GetCharAt(2) == '\\') {
            mountPoint->Set(dataDir.GetCStr(), 3);
        }
    }
    return *mountPoint;
}

// Both attributes come from the same millis value, so the number and the readable text name the
// same moment. No space is written before or after them; the callers supply it.
void AppendGmtStamp(QvString* text, int64_t millis) {
    char dateTime[kDateTimeCharsSize];
    GmtMillisToDateTimeChars(dateTime, millis);
    text->AppendFormat("gmtMillisThisFileWasWritten=\"%lld\" gmtDateTimeFileWasWritten=\"%s\"",
                       static_cast<long long>(millis), dateTime);
}

// A volume list without volumes, marked as staging and with the short id at "000". It holds the
// place until the text of ComposeFinalVolumesXml replaces it.
QvString ComposePreliminaryVolumesXml() {
    QvString text(kDeclaration);
    text.Append(
        "<contents>\n\n<qvvol_metadata first_qvinfo_staging=\"true\" "
        "lastAssignedQvVolShortId=\"000\" ");
    AppendGmtStamp(&text, GetCurrentGmtMillis());
    text.Append(" />\n\n</contents>\n");
    return text;
}

// Expects the selection and the guids to be settled by SelectVolumes. With no volume selected the
// result is still a complete document, with the last short id "000" and no volume elements.
QvString ComposeFinalVolumesXml(const QvVolumeInfoList& volumes) {
    QvString lastShortId("000");
    for (int32_t i = 0; i < volumes.GetCount(); ++i) {
        const QvVolumeInfo* volume = volumes.GetAt(i);
        // The short id is characters 1 to 3 of the guid, after its first letter, so a guid needs
        // at least four characters: "v012..." gives "012". Shorter guids do not take part in the
        // search for the highest id.
        if (volume->volumeIsSelectedForBackup && QvStrlen(volume->volumeGuid) >= 4) {
            QvString shortId;
            shortId.Set(volume->volumeGuid + 1, 3);
            // All ids compared here have three characters, so text order ranks zero-padded numbers
            // correctly: "012" is above "009".
            if (QvStrcmp(shortId.GetCStr(), lastShortId.GetCStr()) > 0) {
                lastShortId.Set(&shortId);
            }
        }
    }
    QvString text(kDeclaration);
    text.Append("<contents>\n\n<qvvol_metadata lastAssignedQvVolShortId=\"");
    text.Append(&lastShortId);
    text.Append("\" ");
    AppendGmtStamp(&text, GetCurrentGmtMillis());
    text.Append(" />\n\n");
    for (int32_t i = 0; i < volumes.GetCount(); ++i) {
        const QvVolumeInfo* volume = volumes.GetAt(i);
        if (!volume->volumeIsSelectedForBackup) {
            continue;
        }
        QvString escaped;
        // A mount point may be a folder path, and an ampersand in its name would break the
        // attribute if written as it is.
        QvFile::XmlEscape(volume->mountPointPath->GetCStr(), &escaped);
        text.AppendFormat("<qvvolume qvVolumeGuid=\"%s\" mountPointPath=\"%s\" />\n",
                          volume->volumeGuid, escaped.GetCStr());
    }
    text.Append("</contents>\n");
    return text;
}

// Gathers the parts that depend on the volumes in one pass, then writes the document from top to
// bottom. The pass needs three separate strings because the mount points, the drive elements and
// the folder filters belong in different places of the text.
QvString ComposeDefaultQvInfoXml(const QvVolumeInfoList& volumes) {
    QvString hostName;
    QvNet::GetShortHostName(&hostName);
    // The identity is the short host name plus the local date: "pc7" on 5 March 2026 becomes
    // "pc7_2026_03_05". A name that already ends in an underscore gets no second one. The
    // precisions in the format cut year, month and day out of the unseparated date text.
    if (!hostName.EndsWith("_")) {
        hostName.AppendChar('_');
    }
    char local[kDateTimeCharsSize];
    GetLocalDateTimeChars(local);
    hostName.AppendFormat("%.4s_%.2s_%.2s", local, local + 4, local + 6);

    const QvString& scratchMountPoint = ScratchMountPoint();
    // This all-zero guid is kept when no volume is mounted at the scratch mount point, or when the
    // one found there has a guid shorter than two characters. The search ends at the first match
    // and does not ask whether that volume is selected for backup.
    QvString scratchGuid("v000000000000000000000000000");
    for (int32_t i = 0; i < volumes.GetCount(); ++i) {
        const QvVolumeInfo* volume = volumes.GetAt(i);
        if (volume->mountPointPath->Equals(&scratchMountPoint)) {
            if (QvStrlen(volume->volumeGuid) >= 2) {
                scratchGuid.Set(volume->volumeGuid);
            }
            break;
        }
    }

    QvString mountPoints;
    QvString drives;
    QvString filters;
    for (int32_t i = 0; i < volumes.GetCount(); ++i) {
        const QvVolumeInfo* volume = volumes.GetAt(i);
        if (!volume->volumeIsSelectedForBackup) {
            continue;
        }
        // The comma goes in only once an earlier entry exists, so the list has none at either end,
        // as in "C:\,D:\".
        if (!mountPoints.IsEmpty()) {
            mountPoints.AppendChar(',');
        }
        mountPoints.Append(volume->mountPointPath);
        QvString escaped;
        QvFile::XmlEscape(volume->mountPointPath->GetCStr(), &escaped);
        drives.AppendFormat("    <qvvolume qvVolumeGuid=\"%s\" mountPointPath=\"%s\" />\n",
                            volume->volumeGuid, escaped.GetCStr());
        QvString lower(volume->mountPointPath);
        lower.ToLower();
        // Each volume first gets a filter that takes in everything, then one per folder to leave
        // out. The folder names are joined straight to the lower-cased mount point, which must
        // therefore end in a backslash: "C:\" gives "c:\" with "all", then "c:\windows\" with
        // "none".
        filters.AppendFormat("    <qvdirfilter dir=\"%s\" whichfiles=\"all\" /> \n",
                             lower.GetCStr());
        for (const char* folder : kExcludedFolders) {
            filters.AppendFormat("    <qvdirfilter dir=\"%s%s\" whichfiles=\"none\" /> \n",
                                 lower.GetCStr(), folder);
        }
    }

    QvString text(kDeclaration);
    text.Append("<qvinfo>\n");
    text.AppendFormat("<myidentity online_hostname=\"%s\" qvlogin=\"unspecified\" />\n\n",
                      hostName.GetCStr());
    text.Append(
        "<myprefs allow_network_tests=\"true\" use_time_machine_excludes=\"false\" "
        "show_help_tips=\"true\" numdays_warn_if_no_backup=\"7\" />\n\n");
    text.Append("<uilang qvui_locale=\"default\" />\n\n");
    for (const FileSet& set : kFileSets) {
        text.AppendFormat("<filesetdef filesetname=\"%s\" extensions=\"%s\" />\n", set.name,
                          set.extensions);
    }
    text.AppendFormat("\n<smartwatch smartwatchfilesets=\"%s\" />\n\n", kSmartWatchSets);
    text.AppendFormat("<globalexcludes excludefiletypes=\"%s\" />\n\n", kExcludedFileTypes);
    text.AppendFormat("<mountpoints mountpoints_to_watch=\"%s\" />\n\n", mountPoints.GetCStr());
    text.AppendFormat("<scratch_drive scratch_vol_guid=\"%s\" scratch_mountpoint=\"%s\" />\n",
                      scratchGuid.GetCStr(), scratchMountPoint.GetCStr());
    text.Append("<hard_drives_to_backup>\n");
    text.Append(&drives);
    text.Append("</hard_drives_to_backup>\n\n");
    text.Append(
        "<do_backup dst_type=\"qvdatacenter\" dst_fileformat=\"qvff\" "
        "max_filesize_mb=\"1000000000\" backup_on_battery=\"true\" net_auto_throttle=\"true\" "
        "net_throttle=\"50\" num_backup_threads=\"1\" backup_schedule_type=\"continuously\" "
        "backup_schedule_detail=\"none\" backup_schedule_end_hour=\"none\" >\n");
    // The filters must stand inside the do_backup element, which is still open here and closed by
    // the next line.
    text.Append(&filters);
    text.Append("</do_backup>  \n\n</qvinfo>\n");
    return text;
}

// Selects the volumes to back up: fixed ones with a user's entries, each with
// an identity of this computer (given one when it has none).
void SelectVolumes(const QvString* hguid, QvVolumeInfoList* volumes) {
    // Every path through the loop sets the selection flag, so no earlier value survives. A volume
    // that fails is logged and left out, and the remaining ones are still handled.
    for (int32_t i = 0; i < volumes->GetCount(); ++i) {
        QvVolumeInfo* volume = volumes->GetAt(i);
        if (QvStrcmp(volume->typeOfVolumeTwoCharCode, "gm") != 0) {
            volume->volumeIsSelectedForBackup = false;
            QvLogPrintf("ERROR: Not backing up volume because not gm. Volume named %s",
                        MountPointOrUnknown(volume));
            continue;
        }
        // An existing guid is kept only when the volume is tied to this host; a drive that carries
        // another computer's identity goes on to get a new one.
        if (volume->volumeGuid[0] != '\0' && hguid->Equals(volume->associatedHostGuid)) {
            volume->volumeIsSelectedForBackup = true;
            continue;
        }
        // The assignment is given only the mount point, not this record, so the record must be
        // read again below before the composers write its guid.
        if (!QvUiUtil::QvVolumesXml_AssignNewQvVolumeGuidToVolume(
                volume->mountPointPath->GetCStr())) {
            volume->volumeIsSelectedForBackup = false;
            QvLogPrintf("ERROR: Could not assign QvVolumeId to %s", MountPointOrUnknown(volume));
            continue;
        }
        QvVolumeInfo fresh;
        if (!QvFile::GetInfoAboutAttachedVolume(volume->mountPointPath->GetCStr(), &fresh)) {
            volume->volumeIsSelectedForBackup = false;
            QvLogPrintf("ERROR: Could not query info about volume %s", MountPointOrUnknown(volume));
            continue;
        }
        // The flag is set after the copy, so that nothing copied from the fresh record can undo
        // the selection.
        fresh.CopyTo(volume);
        volume->volumeIsSelectedForBackup = true;
    }
}

}  // namespace

// Puts a staging volume list in place if there is none, selects the volumes, then replaces the
// settings file and last the volume list. False for a host guid of the wrong length comes before
// anything is written; false from the last step leaves the new settings file in place. Volumes
// that all fail selection do not make it fail: both files are then written without volumes.
bool QvInfoManager::CreateDefault_qvinfo_xml(const QvString* hguid) {
    const QvString& qvinfoPath = GetQvInfoXmlPath();
    if (hguid == nullptr || hguid->GetLength() != QvVolumeInfo::kHostGuidLength) {
        return false;
    }
    QvLogPrintf("Entering QvInfoManager::CreateDefault_qvinfo_xml, fname: %s",
                qvinfoPath.GetCStr());

    QvVolumeInfoList volumes;
    if (!QvFile::QueryAllAttachedVolumesForVolumeInfo(&volumes) || volumes.GetCount() == 0) {
        QvLog(
            "ERROR: CreateDefault_qvinfo_xml, QvFile::QueryAllAttachedVolumesForVolumeInfo found "
            "no valid volumes");
        return false;
    }
    if (volumes.GetCount() > kMostVolumes) {
        QvLogPrintf(
            "ERROR: CreateDefault_qvinfo_xml, QvFile::QueryAllAttachedVolumesForVolumeInfo "
            "found TOO MANY vols: %d",
            volumes.GetCount());
        return false;
    }

    QvString volumesPath;
    QvFile::GetQvDataDir(&volumesPath);
    volumesPath.Append("qvvolumes.xml");
    // The staging file only where none is: one whose facts the disk would
    // not give is not written over in place.
    int64_t volumesSize = 0;
    if (QvReadFileSize(volumesPath.GetCStr(), &volumesSize) == QvReadOutcome::kMissing) {
        const QvString preliminary = ComposePreliminaryVolumesXml();
        // A failure here is only logged, because the final volume list is written to the same path
        // later on.
        if (QvFile::ReplaceFileThroughTemporary(&volumesPath, &preliminary, 1, 3, 100) !=
            QvFile::ReplaceResult::kReplaced) {
            QvLogPrintf("ERROR: CreateDefault_qvinfo_xml, could not write prelim stagin file: %s",
                        volumesPath.GetCStr());
        }
    }

    // Must run before either text is composed: both composers read the flags and guids it sets.
    SelectVolumes(hguid, &volumes);

    // Other programs rewrite both files too: each writer has a temporary
    // file of its own.
    const QvString qvinfo = ComposeDefaultQvInfoXml(volumes);
    // The temporary file's name is chosen during the replacement, so the log lines below can learn
    // it only from here.
    QvFile::ReplaceDetails details;
    switch (QvFile::ReplaceFileThroughTemporary(&qvinfoPath, &qvinfo, 1, kQvInfoMoveAttempts,
                                                kQvInfoMoveSleepMillis, nullptr, &details)) {
        case QvFile::ReplaceResult::kReplaced:
            break;
        case QvFile::ReplaceResult::kWriteFailed:
            QvLogPrintf("ERROR: CreateDefault_qvinfo_xml failed to write out: %s",
                        details.temporary.c_str());
            return false;
        case QvFile::ReplaceResult::kMoveFailed:
            QvLogPrintf("ERROR: CreateDefault_qvinfo_xml failed to swap in file: %s",
                        qvinfoPath.GetCStr());
            return false;
    }

    // Composed from the same list as the settings text, so both files name the same volumes and
    // guids.
    const QvString finalVolumes = ComposeFinalVolumesXml(volumes);
    // Unlike the settings file, which gets one write attempt, this one gets ten, with shorter
    // sleeps of 100 ms.
    switch (QvFile::ReplaceFileThroughTemporary(&volumesPath, &finalVolumes, kVolumesWriteAttempts,
                                                kVolumesMoveAttempts, kVolumesSleepMillis, nullptr,
                                                &details)) {
        case QvFile::ReplaceResult::kReplaced:
            break;
        case QvFile::ReplaceResult::kWriteFailed:
            QvLogPrintf(
                "ERROR: QvInfoManager::CreateDefault_qvinfo_xml - could not write out temporary "
                "qvvolumes.xml, bailing: %s",
                details.temporary.c_str());
            return false;
        case QvFile::ReplaceResult::kMoveFailed:
            QvLogPrintf(
                "ERROR: QvInfoManager::CreateDefault_qvinfo_xml - could not swap in temporary "
                "file, bailing: %s",
                volumesPath.GetCStr());
            return false;
    }
    return true;
}
