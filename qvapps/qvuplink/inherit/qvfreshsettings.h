// The fresh settings file, system-volume identity file and editable
// exclusion rules of an inherited backup state, prepared in the unpack
// folder before the swap-in.
#pragma once

#include <cstdint>

class QvString;
class QvStringVector;
class QvVolumeInfoList;

// Reads the text of the settings file at path into *text and its
// "qvvolume" elements (28-character "qvVolumeGuid", non-empty
// "mountPointPath") into *volumes (emptied first); elements that fail are
// skipped with a warning. False, logged, for a missing or unreadable file or
// one without any "qvvolume" element; *unreadable (when not null) then says
// whether the file was there but could not be read (*text is then empty).
bool Read_qvinfo_volume_data(const QvString* path, QvString* text, QvVolumeInfoList* volumes,
                             bool* unreadable = nullptr);

// Writes "fresh_qvinfo.xml" (the inherited settings file, or this
// computer's when the inherited one is unusable, with this computer's
// folder filters merged in and its volume list rebuilt from this computer's
// volumes, the inherited ones this computer lacks and its attached fixed
// drives) and "fresh_qvvol_id.xml" (this computer's system-volume identity
// file with myExistingOldHguidIn replaced by newInheritHguidIn) into the
// unpack folder. *driveListMisMatch is cleared. True when both were written.
// An inherited settings file that is there but could not be read fails (it
// is never taken for a missing one); so does a system-volume identity file
// that is missing, could not be read or is empty.
bool PrepareFresh_qvinfo_xml_ForInheritBackupState(const QvString* unpackFolderIn,
                                                   bool* driveListMisMatch,
                                                   const QvString* myExistingOldHguidIn,
                                                   const QvString* newInheritHguidIn);

// Reads an editable exclusion-rule file: its text, its "excludefname_rule"
// elements and (when endTagAt is not null) the position of
// "</qvexclusions>". False, with one warning, when the file is missing,
// unreadable, lacks the end tag or holds no rule; *unreadable (when not
// null) then says whether it was there but could not be read.
bool Read_qvexcluderules_editable_xml(const QvString* path, QvString* text, QvStringVector* rules,
                                      int32_t* endTagAt, bool* unreadable = nullptr);

// Writes "fresh_qvexcluderules_editable.xml" into the unpack folder: this
// computer's editable rules with the inherited rules it lacks added in front
// of "</qvexclusions>" after a merge marker; the one valid file when only one
// is; the built-in default when neither is. False, writing nothing, when
// either file is there but could not be read (a file that could not be read
// is never taken for a missing or invalid one), and when the write fails.
bool PrepareFresh_qvexcluderules_editable_xml_ForInheritBackupState(const QvString* unpackFolderIn);
