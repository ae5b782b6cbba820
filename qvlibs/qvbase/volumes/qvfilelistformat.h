// The per-volume file list: the one home of its layout, shared by the file
// list creator that writes it and the programs that read it.
//
// One UTF-8 text file per volume selected for backup, in the data folder's
// "qvscanners" folder (name: QvUiUtil::GetPerVolumeFileListName), lines ended
// by a single "\n", no byte-order mark:
//
//   # GmtMillisThisListWasStarted: 0000018de9a1c2f0, GmtDateTime: 20240229123456
//   #
//   # Dir: C:\Users\  (a top directory keeps its trailing backslash)
//   # Files: 2
//   f<TAB>0000018de9a1c2f0<TAB>1234<TAB>C:\Users\a.txt
//   s<TAB>0000018de9a1c2f0<TAB>0<TAB>C:\Users\link.lnk
//
// The header comes first; then, per listed directory, a block of three lines
// followed by one line per listed file: its kind, its last-write time in GMT
// milliseconds as 16 lower-case hexadecimal digits, its size in decimal and
// its full path. The list is written under its name + ".future" and moved
// over its name when the volume's walk is complete; nothing ends a list.
//
// A folder that exists but could not be listed gets a marker line in place
// of its block, so that readers know its files were not looked at (and are
// not gone):
//
//   # Unlisted tree: C:\Users\ann\Private      (the folder and all below it)
//   # Unlisted files: C:\Users\                 (the folder's own files only)
#pragma once

namespace qvfilelist {

// Header: the prefix, the start time (16 hexadecimal digits), the date-time
// separator and the time as "YYYYMMDDhhmmss". Readers find the marker and
// take the text behind it up to the first ",", trimmed, as hexadecimal.
inline constexpr char kHeaderPrefix[] = "# GmtMillisThisListWasStarted: ";
inline constexpr char kHeaderMarker[] = "GmtMillisThisListWasStarted: ";
inline constexpr char kHeaderDateTime[] = ", GmtDateTime: ";

// Directory block: "#", "# Dir: " + the directory, "# Files: " + the number
// of its entries that are not directories.
inline constexpr char kDirBlockStart[] = "#\n# Dir: ";
inline constexpr char kFilesCount[] = "# Files: ";

// Markers of a folder that exists but could not be listed: the prefix, then
// the folder as the walk was given it, up to the line end.
inline constexpr char kUnlistedTree[] = "# Unlisted tree: ";
inline constexpr char kUnlistedFiles[] = "# Unlisted files: ";

// File line kinds: an ordinary file, and one whose reparse-point attribute
// is set (a symbolic link or similar).
inline constexpr char kKindFile = 'f';
inline constexpr char kKindReparsePoint = 's';

// Field positions of a file line: the kind at 0, a tab at 1, the time in the
// 16 characters from 2, a tab at 18, the size from 19 up to the next tab,
// then the path. Readers use only "f" lines of at least 21 characters.
inline constexpr int kTimeFieldStart = 2;
inline constexpr int kTimeFieldDigits = 16;
inline constexpr int kSizeFieldStart = 19;
inline constexpr int kShortestUsefulFileLine = 21;

// Names: GUID (28 characters) + "_" + four characters of the mount point +
// kListNameSuffix, 46 characters without the folder.
inline constexpr char kListNameSuffix[] = "_filelist.dat";
inline constexpr int kListNameLength = 46;
// The working copy of a list while its volume is walked.
inline constexpr char kWorkingSuffix[] = ".future";
// What an interrupted step may leave beside a working copy.
inline constexpr char kWorkingAsideSuffix[] = ".future_aside";
// Stub lists are written under their name + this and moved into place.
inline constexpr char kStubSuffix[] = ".tmp";

// The comment line of a stub list that replaces the list of a volume not
// seen for long, by retention kind, and of a stub for a missing list.
inline constexpr char kStubTwoDays[] =
    "# Stub becaused drive has not been seen in 2 days SPECIAL_TEST_PATH";
inline constexpr char kStubNinetyDays[] =
    "# Stub becaused drive has not been seen in 90 days one year rollback customer";
inline constexpr char kStubThirtyDays[] = "# Stub becaused drive has not been seen in 30 days";
inline constexpr char kStubMissingList[] = "# Stub becaused file should have existed!";

}  // namespace qvfilelist
