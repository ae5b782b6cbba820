// Volume identity and attached-volume helpers that are not QvFile members.
// The QvFile members of this family are declared in qvfile.h ("Volumes").
#pragma once

class QvString;

// This computer's host GUID as the volume identity code reads it: "hguid" of
// the install file, lower-cased, or 24 nines (logged) when it is not 24
// characters. Kept for the process unless the file could not be read; a null
// output drops the kept value so the next call reads the install file again.
void QvFile_Internal_Only_GetMyHostGuid(QvString* output);

// Repairs the system volume's identity file whose associated host GUID names
// another computer: puts this computer's host GUID and the system volume GUID
// of the settings file into it (through ".tmp" and a move), then repairs the
// settings file's system-volume entries where it can. A settings file that
// is there but could not be read stops it before anything is written (the
// identity's own GUID stands in only for a settings file that is missing or
// does not name the system drive); the next call tries again. Reports in the
// log only. contents is changed in place.
void QvMyInternalAttemptRepairBad_assocHguid_in_qvvol_system_volume_folder(
    const QvString* myHguid, const QvString* assocHguid, const QvString* qvVolIdFileName,
    QvString* qvVolIdFileContents);

// Appends a backslash unless the path already ends with "\" or "/".
void AppendBackslashUnlessSeparator(QvString* path);
