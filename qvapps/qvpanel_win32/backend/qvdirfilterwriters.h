// The folder filters of the settings file: the panel's list of excluded
// folders (with its default set of system folders for every selected volume)
// turned into the "qvdirfilter" lines of the "do_backup" body, which are
// rewritten as the other settings writers do (qvsettingswriters.h).
#pragma once

class QvHashTable;
class QvStringVector;

// SetOneQvDirFilter's which.
inline constexpr int kQvDirFilterNone = 1;
inline constexpr int kQvDirFilterAll = 3;

// The excluded folders of the preferences page, full paths ending in "\".
QvStringVector& ExcludedFolderList();
// Refills the list with the default folders under every selected volume.
void SetDefaultExcludedFolders();
// Rebuilds the filters from the file, the selected volumes ("all") and the
// excluded folders ("none"), and writes them. False, with nothing written,
// when the file or its filters cannot be read; false also when the write
// failed (logged).
bool SaveExcludedFoldersToQvInfo();
// Adds or changes one filter (kept longest folder first) and drops the
// filters of folders below it; at most 9,999 filters. Folders compare
// without regard to case and to one trailing backslash; a filter's folder
// is kept lower-cased, ending in a backslash.
void SetOneQvDirFilter(const char* folder, int which, QvHashTable** filters, int* count);
// Replaces the body of "do_backup" by one line per filter; a file-set
// filter keeps the file sets the file holds for its folder ("docs,music").
// True when the file was replaced.
bool SaveQvDirFiltersToDisk(QvHashTable* const* filters, int count);
