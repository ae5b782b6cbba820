// The big-file extension tallies of the client-version report: which file
// extensions occur among the big files of a size band, and how many
// gigabytes each holds, from the file list creator's big-file list
// "qvscanners\bigfilelist.dat" of the data folder.
//
// A line of that list counts when it begins with the flag "t" or "f": the
// size is the decimal digits from its third character on, the extension the
// text after its last "." (when no "/" or "\" follows that dot and the dot is
// not last), lower-cased, "_" as "-", blanks, tabs and line ends removed;
// "noext" when empty, as many "n" as digits when it is digits only. Files of
// the two flags are kept apart.
#pragma once

#include <cstdint>

class QvString;

// Replaces both outputs for the files of lowestSize <= size < highestSize:
//   extensions  "f_" and the extensions of the sorted keys joined by "_",
//               "___t_" before the first "t" key; over 70 characters the
//               first 60 and "___xxxx";
//   sizes       the same with each extension followed by "_" and its total
//               in gigabytes ((bytes + 500,000,000) / 10^9, 1 to
//               10,000,001); over 120 characters the first 110 and "___xxxx".
// Both are "_" when no file falls in the band or the list cannot be read
// (logged). The list is read line by line; one key per extension and flag is
// held in memory.
void GetBigFileExtensions(QvString* extensions, QvString* sizes, int64_t lowestSize,
                          int64_t highestSize);
