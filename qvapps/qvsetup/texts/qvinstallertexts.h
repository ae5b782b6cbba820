// The installer's texts and the name it was downloaded under.
//
// Every text of the installer's window and message boxes comes from
// "InstallerConfig.xml" of the install-files folder: "installertext"
// elements, each with a "lang" attribute ("en_US", "ja_JP", ...) and one
// attribute per text key. A text is taken in the interface language, else in
// English; a missing text comes back beginning with "ERR", which is how
// callers tell. The file is read once per process.
//
// "qvinstallername.txt" of the install-files folder holds the name of the
// downloaded installer, which may carry an affiliate segment
// ("install_quorvane-<segment><check>.exe") or a user id
// ("install_quorvane_<id><check>.exe"); the check is the first five
// characters of the lower-case hex SHA-1 of the segment or id.
#pragma once

class QvString;

// The install-files folder of this run, kept for the name functions (set by
// the install from directory before anything asks).
void Installer_SetInstallFilesFolder(const char* folder);
const char* Installer_GetInstallFilesFolder();

// Whether the window's big texts take the smaller size (16 instead of 18
// pixels): set by the install from directory when the operating system is
// Windows XP, read by the window's painter. False until set.
void Installer_SetSmallBigFont(bool small);
bool Installer_SmallBigFont();

// Sets text to the key's text; "ERR_NO_INSTALLER_TEXT_<key>" when the file
// is missing or holds no texts, "ERR_<key>" when no element of the language
// or of English holds the key. The folder of the first call is the one read.
void Installer_GetUtf8InterfaceText(const char* installFilesFolder, const char* key,
                                    QvString* text);

// The trimmed contents of "qvinstallername.txt"; false (logged) when the file
// is missing or unreadable.
bool Installer_GetNameOfDownloadedInstaller(QvString* name);
// The checked affiliate segment of the installer's name, else "none".
void Installer_GetAffiliateSegmentFromInstallerName(QvString* segment);
// The checked user id of the installer's name, else "none".
void Installer_GetUserIdFromInstallerName(QvString* userId);
// True when the segment is an affiliate code ("af", a digit or lower-case
// letter, three digits); code then holds it. Otherwise code is left empty
// (untouched for an empty or "none" segment).
bool scrapeAffiliateCode(const QvString* segment, QvString* code);

// Tests only: forgets the read text file and the install-files folder.
void Installer_ForgetTextsForTesting();
