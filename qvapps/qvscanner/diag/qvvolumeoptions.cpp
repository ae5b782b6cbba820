// Options about volumes: their facts, their identity and the volume files.
#include <cstring>

#include "diag/qvdiagoptions.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "volumes/qvvolumeinfo.h"
#include "volumes/qvvolumes.h"

namespace {

// Compared with the length of the whole output path, folder included, not with the file name
// alone. A default name takes 38 characters from "qvflags/" on while the milliseconds have 13
// digits, so it passes once the data folder's path has two or more.
constexpr int32_t kShortestVolumeListName = 40;
// These two stand in for an empty GUID in the lines of the volume list file, so that a reader who
// splits at the commas finds no empty column.
constexpr char kUnknownVolumeGuid[] = "qvunknown___________________";
constexpr char kUnknownHostGuid[] = "qvunknown_______________";

const char* TrueFalse(bool value) {
    return value ? "true" : "false";
}

// Returns a string by value; in the calls below it lives until the end of the whole Out statement,
// so its GetCStr pointer may be used there but not stored.
QvString Decimal(int64_t value) {
    QvString text;
    text.SetInt64(value);
    return text;
}

// The volume GUID decides for both lines: without one the host GUID is shown as "none" too,
// whatever that field holds.
void PrintGuidLines(const QvVolumeInfo& volume, QvScannerConsole* console) {
    if (volume.volumeGuid[0] == '\0') {
        console->Out("    VolumeGUID: none\n");
        console->Out("    AssocHguid: none\n");
        return;
    }
    console->Out("    VolumeGUID: %s\n", volume.volumeGuid);
    console->Out("    AssocHguid: %s\n", volume.associatedHostGuid);
}

void PrintByteLines(const QvVolumeInfo& volume, QvScannerConsole* console) {
    console->Out("    numBytesTot_OnVolume: %s\n", Decimal(volume.numBytesTotalOnVolume).GetCStr());
    console->Out("    numBytesFreeOnVolume: %s\n", Decimal(volume.numBytesFreeOnVolume).GetCStr());
    console->Out("    numBytesUsedOnVolume: %s\n", Decimal(volume.numBytesUsedOnVolume).GetCStr());
}

// Logs the answer and prints it on a line of its own.
int Answer(const QvString& text, QvScannerConsole* console) {
    QvLog(&text);
    console->Out("%s\n", text.GetCStr());
    // The result is 0 even for texts that begin with "FALSE" or "ERROR", so a caller of the
    // program has to read the text. Options that want another exit code return it themselves after
    // this call.
    return 0;
}

}  // namespace

// Looks at the volume as it is attached now and takes the mount point from argv[2], which the
// option table guarantees by asking for three arguments. A volume that is not attached is an
// ordinary answer with exit code 0.
int VolumeInfoOption(int, char** argv, QvScannerConsole* console) {
    QvVolumeInfo volume;
    if (!QvFile::GetInfoAboutAttachedVolume(argv[2], &volume)) {
        console->Out("Volume does not exist or is not attached right now.\n");
        return 0;
    }
    console->Out("VolumeInfo for: %s\n", volume.mountPointPath->GetCStr());
    PrintGuidLines(volume, console);
    console->Out("    VolumeType: %s\n", volume.typeOfVolumeTwoCharCode);
    PrintByteLines(volume, console);
    console->Out("    isWritable: %s\n", TrueFalse(volume.isWritable));
    console->Out("    isSystemVolume: %s\n", TrueFalse(volume.isSystemVolume));
    console->Out("    isCaseSensitive: %s\n", TrueFalse(volume.isCaseSensitive));
    console->Out("    isCasePreserving: %s\n", TrueFalse(volume.isCasePreserving));
    console->Out("    isCurrentlyConnected: %s\n", TrueFalse(volume.volumeIsCurrentlyConnected));
    console->Out("    qvVol_defconLevel: %s\n", Decimal(volume.vol_defcon_level).GetCStr());
    console->Out("    qvVol_lastSeenInDays: %s\n", Decimal(volume.vol_last_seen_in_days).GetCStr());
    console->Out("    qvVol_lastFileListedInDays: %s\n",
                 Decimal(volume.vol_last_filelisted_in_days).GetCStr());
    console->Out("    qvVol_lastFilePushedInDays: %s\n",
                 Decimal(volume.vol_last_file_pushed_in_days).GetCStr());
    return 0;
}

// Unlike VolumeInfoOption this takes any path and gets a pointer to a volume entry, which is only
// read and not released here. Null means that no known volume contains the path.
int VolumeInfoFromFileNameOption(int, char** argv, QvScannerConsole* console) {
    const QvVolumeInfo* volume = QvUiUtil::FindVolumeContainingPath(argv[2]);
    if (volume == nullptr) {
        console->Out("The filename is on a volume we have never heard of and is not attached.\n");
        return 0;
    }
    console->Out("VolumeInfo for file: %s\n", argv[2]);
    console->Out("Volume Mount Point: %s\n", volume->mountPointPath->GetCStr());
    PrintGuidLines(*volume, console);
    console->Out("    VolumeType: %s\n", volume->typeOfVolumeTwoCharCode);
    console->Out(volume->volumeIsSelectedForBackup ? "    VolSelectedForBackup: Yes\n"
                                                   : "    VolSelectedForBackup: No\n");
    PrintByteLines(*volume, console);
    console->Out("    isWritable: %s\n", TrueFalse(volume->isWritable));
    console->Out("    isCaseSensitive: %s\n", TrueFalse(volume->isCaseSensitive));
    console->Out("    isCasePreserving: %s\n", TrueFalse(volume->isCasePreserving));
    return 0;
}

// The log and the output get a line before and after the copy, so a run that stops in between can
// be recognized by the absent second line.
int CloneQvVolToDataDirOption(int, char**, QvScannerConsole* console) {
    Answer(QvString("qvscanner - entering -clone_qvvol_to_datadir"), console);
    QvFile::CloneQvVolFolderOfSystemVolumeIntoDataDir_IfNeeded();
    return Answer(QvString("qvscanner - leaving -clone_qvvol_to_datadir"), console);
}

// Gives a volume a GUID unless it already has one that belongs to this host. The path is brought
// into the form of a mount point, looked up among the attached volumes, and the volume is read
// before and after the assignment. Every answer begins with "TRUE" or "FALSE", and the exit code
// is 0 in each case.
int AssignVolumeGuidOption(int argc, char** argv, QvScannerConsole* console) {
    const char* option = argv[1];
    // The option table asks for only two arguments here, so this check is what keeps argv[2] from
    // being read when it is absent, and it gives the answer its "FALSE:" form.
    if (argc < 3) {
        return Answer(QvString("FALSE: Must have additional arg for: %s", option), console);
    }
    QvString path;
    // Both options share this job; with the hex form the path arrives encoded and must be decoded
    // before anything is compared.
    if (strcmp(option, "-assignvolumeguid_hex") == 0) {
        QvUtil::HexDecodeToQvString(argv[2], &path);
    } else {
        path.Set(argv[2]);
    }
    // The search below compares whole strings, so "D:" needs its separator before it can equal a
    // mount point listed as "D:\\".
    AppendBackslashUnlessSeparator(&path);
    QvVolumeInfoList attached;
    if (!QvFile::QueryAllAttachedVolumesForVolumeInfo(&attached)) {
        return Answer(QvString("FALSE: QueryAllAttachedVolumesForVolumeInfo failed"), console);
    }
    bool found = false;
    // The search stops at the first match and ignores case, so "d:\\" finds "D:\\".
    for (int32_t i = 0; i < attached.count && !found; ++i) {
        found = attached.items[i]->mountPointPath->EqualsNoCase(&path);
    }
    if (!found) {
        return Answer(QvString("FALSE: could not find volume in currently attached volList: %s",
                               path.GetCStr()),
                      console);
    }
    QvVolumeInfo volume;
    if (!QvFile::GetInfoAboutAttachedVolume(path.GetCStr(), &volume)) {
        return Answer(QvString("FALSE: Could not find attached volume: %s", path.GetCStr()),
                      console);
    }
    QvString myHguid;
    QvUiUtil::GetHguidWithFallback(&myHguid);
    // Both conditions are needed: a GUID that is associated with another host does not count as
    // existing, and such a volume goes on to get a new one.
    if (volume.volumeGuid[0] != '\0' && myHguid.Equals(volume.associatedHostGuid)) {
        return Answer(QvString("TRUE: Already had existing vGuid: %s", volume.volumeGuid), console);
    }
    if (!QvUiUtil::QvVolumesXml_AssignNewQvVolumeGuidToVolume(path.GetCStr())) {
        return Answer(
            QvString("FALSE: assign problem, probably could not write to: %s", path.GetCStr()),
            console);
    }
    // The structure still holds what was read before the assignment, so the volume is read again
    // to report the GUID it has now.
    if (!QvFile::GetInfoAboutAttachedVolume(path.GetCStr(), &volume)) {
        return Answer(QvString("FALSE: After assigning, could not read volume: %s", path.GetCStr()),
                      console);
    }
    return Answer(QvString("TRUE: Successfully assigned vGuid: %s", volume.volumeGuid), console);
}

int UpdateQvVolumesXmlOption(int, char**, QvScannerConsole* console) {
    QvUiUtil::QvVolumesXml_QueryAttachDrives_UpdateQvVolXml();
    QvString path;
    QvFile::GetQvDataDir(&path);
    // The file name is appended without a separator, so the path from GetQvDataDir has to end with
    // one.
    path.Append("qvvolumes.xml");
    console->Out("Done updating file: %s\n", path.GetCStr());
    return 0;
}

// Works in three steps: it rewrites the defcon file, reads it back to report the critical level,
// and then asks whether a volume with an elevated level is attached. A failed read is reported but
// does not stop the last step.
int UpdateQvDefconXmlOption(int, char**, QvScannerConsole* console) {
    QvUiUtil::QvVolDefcon_UpdateQvVolumesDefconXmlFile();
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append("qvreports\\qvdefcon.xml");
    console->Out("Done updating file: %s\n", path.GetCStr());
    int critical = 0;
    QvVolumeInfoList volumes;
    if (QvUiUtil::QvVolDefcon_CacheForFiveMinutes_ReadQvDefconXmlFile(&critical, &volumes)) {
        console->Out("SUCCESS reading updated file, criticalDefcon=%d\n", critical);
    } else {
        console->Out("ERROR reading updated file: %s\n", path.GetCStr());
    }
    QvVolumeInfo elevated;
    // The fields of elevated are used only in the true branch; its mount point is dereferenced
    // there, so it must not be read after a false answer.
    if (QvUiUtil::QvVolDefcon_filelist_DefconIsElevated_AND_DefconVolIsAttached(&elevated)) {
        console->Out("A Defcon elevated drive is attached, defcon=%d, mountPoint=%s, volId=%s\n",
                     elevated.vol_defcon_level, elevated.mountPointPath->GetCStr(),
                     elevated.volumeGuid);
    } else {
        console->Out(
            "Defcon is NOT actionable - either not elevated, or or drive is not attached.\n");
    }
    return 0;
}

// Checks for duplicate GUIDs first and then lists the attached volumes. The warning does not end
// the option, so the list that follows shows the volumes concerned as well.
int QueryAttachedVolumesOption(int, char**, QvScannerConsole* console) {
    console->Out("\n");
    QvString first;
    QvString second;
    if (QvUiUtil::DoAnyCurrentlyAttachedHardDrivesHaveDuplicateVolGuids(&first, &second)) {
        console->Out("WARNING: Two drives have duplicate qvvolumeids: %s and %s\n", first.GetCStr(),
                     second.GetCStr());
        console->Out("\n");
    }
    QvVolumeInfoList attached;
    if (!QvFile::QueryAllAttachedVolumesForVolumeInfo(&attached)) {
        return Answer(QvString("ERROR: QvUiUtil::QueryAllAttachedVolumesForVolumeInfo failed"),
                      console);
    }
    // The heading and the drive lines go through Answer and so reach the log too, while the blank
    // lines, the warning and the closing line go only to the console.
    Answer(QvString("The following hard drives are attached:"), console);
    for (int32_t i = 0; i < attached.count; ++i) {
        const QvVolumeInfo* volume = attached.items[i];
        Answer(QvString("  Drive %d has qvVolGuid=%s, mountPoint=%s", i,
                        volume->volumeGuid[0] != '\0' ? volume->volumeGuid : "none",
                        volume->mountPointPath->GetCStr()),
               console);
    }
    console->Out("\nALL DONE\n");
    return 0;
}

// Prints the backup summary and then goes through one list twice, first for the selected volumes
// and then for the others. The two passes test the same flag in opposite ways, so each volume
// appears in exactly one group.
int ListVolumesOption(int, char**, QvScannerConsole* console) {
    QvString summary;
    QvString abstract;
    QvUiUtil::GetPerVolumeBackedUpSummary(&summary, &abstract);
    console->Out("\nSummaryLine: %s\n", summary.GetCStr());
    console->Out("abstr: %s\n", abstract.GetCStr());
    QvVolumeInfoList volumes;
    QvUiUtil::QvVolumesXml_GetListOfHardDrivesToDisplayInGui(&volumes);
    console->Out("\nThe following hard drive volumes are selected for backup:\n");
    for (int32_t i = 0; i < volumes.count; ++i) {
        const QvVolumeInfo* v = volumes.items[i];
        if (!v->volumeIsSelectedForBackup) {
            continue;
        }
        QvString line(v->mountPointPath);
        // The system volume is tested first, so it keeps that label even when it is not marked as
        // connected. All labels here and in the second group are 16 characters wide, blanks
        // included, so a new label needs the same width to keep the GUIDs lined up behind mount
        // points of equal length.
        if (v->isSystemVolume) {
            line.Append(" (SystemVolume) ");
        } else if (!v->volumeIsCurrentlyConnected) {
            line.Append(" (Unplugged)    ");
        } else {
            line.Append("                ");
        }
        if (v->volumeGuid[0] != '\0') {
            line.AppendFormat(" vguid=%s", v->volumeGuid);
        }
        console->Out("  %s\n", line.GetCStr());
    }
    console->Out("\nThe following hard drive volumes are also available:\n");
    for (int32_t i = 0; i < volumes.count; ++i) {
        const QvVolumeInfo* v = volumes.items[i];
        if (v->volumeIsSelectedForBackup) {
            continue;
        }
        QvString line(v->mountPointPath);
        const char* type = v->typeOfVolumeTwoCharCode;
        // The type code must match in full and in lower case. The code "gm" gets blanks instead of
        // a label, and a code that is not listed here is shown as unknown.
        line.Append(strcmp(type, "tm") == 0   ? "  (TimeMachine) "
                    : strcmp(type, "em") == 0 ? "  (Empty)       "
                    : strcmp(type, "gm") == 0 ? "                "
                                              : "  (Unknown)     ");
        if (v->volumeGuid[0] != '\0') {
            line.AppendFormat(" vguid=%s", v->volumeGuid);
        }
        console->Out("  %s\n", line.GetCStr());
    }
    console->Out("ALL DONE\n");
    return 0;
}

int ListVolumesDetailOption(int, char**, QvScannerConsole* console) {
    QvVolumeInfoList attached;
    QvFile::QueryAllAttachedVolumesForVolumeInfo(&attached);
    for (int32_t i = 0; i < attached.count; ++i) {
        const QvVolumeInfo* v = attached.items[i];
        console->Out("=======================================================\n");
        console->Out("Mount Point Path: %s\n", v->mountPointPath->GetCStr());
        // The cast gives the argument the exact type that %lld expects, which a 64-bit integer
        // type does not have on every platform.
        console->Out("Num Bytes Free:   %lld\n", static_cast<long long>(v->numBytesFreeOnVolume));
        console->Out("Num Bytes Used:   %lld\n", static_cast<long long>(v->numBytesUsedOnVolume));
        console->Out("Num Bytes Total:  %lld\n", static_cast<long long>(v->numBytesTotalOnVolume));
        console->Out("Writable:         %s\n", TrueFalse(v->isWritable));
        console->Out("Case Sensitive:   %s\n", TrueFalse(v->isCaseSensitive));
        console->Out("Case Preserving:  %s\n", TrueFalse(v->isCasePreserving));
        console->Out("Qv VolumeType:    %s\n", v->typeOfVolumeTwoCharCode);
        // An empty GUID leaves the rest of this line blank; the word "none" of the other listings
        // is not used here.
        console->Out("Qv Volume GUID:   %s\n", v->volumeGuid);
        console->Out("Qv Assoc HGUID:   %s\n", v->associatedHostGuid);
        console->Out("\n");
    }
    return 0;
}

// Writes one line for each attached volume to a file in the "qvflags/" folder, either under the
// path given in argv[2] or under a name made from the current time. The path is checked before the
// volumes are queried, and the file gets its final name only after it has been written. Failures
// that stop the job return 1.
int ListVolumesToFileOption(int argc, char** argv, QvScannerConsole* console) {
    QvString folder;
    QvFile::GetQvDataDir(&folder);
    folder.Append("qvflags/");
    QvString output;
    if (argc > 2) {
        output.Set(argv[2]);
    } else {
        // Without an argument the name comes from the clock, for example
        // "1709210096000_list_volumes.txt" in the folder, so runs at different milliseconds get
        // different files.
        output.Set(&folder);
        output.AppendInt64(GetCurrentGmtMillis());
        output.Append("_list_volumes.txt");
    }
    // The name must stay inside the folder: no further folder level and no
    // way out of it.
    QvString rest = output.Substring(folder.GetLength(), output.GetLength());
    // The rest of the path has a meaning only if the path begins with the folder, which the next
    // condition tests; the two results must be used together. Only a rest that is exactly ".." is
    // refused for its dots, so "a..b.txt" passes.
    bool staysInside = !rest.ContainsChar('\\') && !rest.ContainsChar('/') && !rest.Equals("..");
    if (output.GetLength() < kShortestVolumeListName || !output.StartsWith(&folder) ||
        !staysInside) {
        QvString line("ERROR: The output file argument was too short or did not begin with ");
        line.Append(&folder);
        QvLog(&line);
        console->Out("%s/\n", line.GetCStr());
        return 1;
    }
    QvVolumeInfoList attached;
    // A failed query and an empty list get the same answer, and no file is written for either.
    if (!QvFile::QueryAllAttachedVolumesForVolumeInfo(&attached) || attached.count == 0) {
        QvLog("ERROR: listvolumetofile - No volumes found.\n");
        console->Out("ERROR: No volumes found.\n");
        return 1;
    }
    QvString text;
    for (int32_t i = 0; i < attached.count; ++i) {
        const QvVolumeInfo* v = attached.items[i];
        // The columns are volume GUID, type, host GUID and mount point. The path comes last, so a
        // comma in it does not move the other columns.
        text.AppendFormat(
            "%s,%s,%s,%s\n", v->volumeGuid[0] != '\0' ? v->volumeGuid : kUnknownVolumeGuid,
            v->typeOfVolumeTwoCharCode,
            v->associatedHostGuid[0] != '\0' ? v->associatedHostGuid : kUnknownHostGuid,
            v->mountPointPath->GetCStr());
    }
    // A failure here is only logged. If the folder really does not exist, the write below fails
    // and ends the option with 1.
    if (!QvFile::MakeSureDirectoryExists_DefaultSecurity(folder.GetCStr())) {
        QvString line("ERROR: Could not create the directory ");
        line.Append(&folder);
        QvLog(&line);
    }
    // The text is first written under the output name plus ".qvtmp", in the same folder. If that
    // write fails, whatever stood under the output name has not been touched.
    QvString temporary(&output);
    temporary.Append(".qvtmp");
    if (!QvFile::WriteQvStringToFile(temporary.GetCStr(), &text)) {
        QvString line("ERROR: Could not write the file ");
        line.Append(&temporary);
        Answer(line, console);
        return 1;
    }
    if (!AtomicMoveFileWithRetry(&temporary, &output)) {
        QvString line("ERROR: Could not atomically swap file ");
        line.Append(&temporary);
        line.Append("to");
        line.Append(&output);
        Answer(line, console);
        return 1;
    }
    console->Out("SUCCESS\n");
    return 0;
}
