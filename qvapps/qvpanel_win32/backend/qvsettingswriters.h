// The control panel's writers of the settings file "qvinfo.xml". Each reads
// the whole file, changes one element or attribute found by plain text
// search, writes the result to "qvinfo.xml.tmp" and moves that over the
// settings file in one step: every byte outside the changed span stays, and a
// writer that gives up leaves the file as it was. Every value is written
// escaped for XML, so typed text can never end an attribute and set another.
// Each setter also keeps the value in the process's settings record
// (QvInfoManager::GetSettings) so the panel sees it without a re-read, once
// the file holds it: a setter that could not replace the file leaves the
// record as it was, so the panel still sees the choice as unsaved.
// Failures are logged; each writer's result says whether the file now holds
// the value (false: the file is as it was, or its replacement could not be
// moved into place).
#pragma once

class QvString;
class QvStringVector;
class QvVolumeInfo;
class QvVolumeInfoList;

// The aside copy guarding an Apply: the settings as they were before the
// first change ("qvinfo.xml.sidecopy"), made once per Apply and deleted at
// its end.
void CopyQvInfoXmlAside();
void DeleteQvInfoXmlSideCopy();

// True when the file was replaced with the day count in it; a file without a
// preferences element gets one (see SetShowAnimatedHelpTips). False, the
// file unchanged, when it cannot be read, has no place for the value or
// cannot be replaced.
bool SetNumDaysWarnWhenNotBackedUp(int days);
// The same for show_help_tips; without a preferences element, a whole one
// is put before "<uilang", else before the drives or the backup element.
bool SetShowAnimatedHelpTips(bool show);
bool SetAllowNetworkTests(bool allow);
// The volume for the engine's scratch files; null is refused.
bool SetScratchVolume(const QvVolumeInfo* volume);
// This computer's name online, unsafe characters made "_".
bool SetOnlineNameForThisComputer(const QvString* name);
// The excluded file types, comma-separated.
bool SetFileTypesToExcludeStr(const QvString* types);
// The "do_backup" start tag from the settings record (schedule, size limit,
// battery, throttle, workers); its body, the folder filters, stays.
bool SaveDoBackupLineToDisk();

// The volumes to back up, from the panel's list of attached volumes with the
// user's choices: only selected volumes of this computer with an identity,
// without duplicates, a copy of the system volume's identity given a new
// one. Rewrites the watched mount points and the drive block when the
// selection changed, never to an empty one, and only then replaces the
// selection kept in the settings record. True when the file holds the
// selection: written now, or it held it already. False, the file and the
// record as they were, when the cleaned selection is empty or the file
// cannot be read, lacks the elements or cannot be replaced.
bool SetVolumesSelectedForBackup(const QvVolumeInfoList* input);
// The wireless networks on which no backup runs (names and hardware
// addresses, index for index, unsafe characters made "_"). True when the
// file was replaced with the list; the settings record's lists take it only
// then. False, file and record as they were, for a null list, lists of
// different lengths, or a file that cannot be read, has no place for the
// block or cannot be replaced.
bool SetBlockedNetworkList(const QvStringVector* names, const QvStringVector* macAddresses);
