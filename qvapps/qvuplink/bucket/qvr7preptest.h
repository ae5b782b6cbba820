// A folder of generated text files for trying the bucket tools on a
// realistic mix of sizes: numGBytes (1 to 1,000) gigabytes in files whose
// sizes cycle through a fixed list of 29 (about 1,000,000 bytes a file on
// average), at most 1,000 files a sub-folder, each file the first "size"
// characters of one shared text of random digits with one character
// changed before each file.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

// The size of file number n (from 0).
int64_t R7_PrepTestFileSize(int64_t fileNumber);

// The path of file number n below the folder, for a folder of numGBytes:
// the folder, "\", the sub-folders of the name's digits (one level below
// 1,000,000 announced files, two below 1,000,000,000, else three), "\" and
// the number as 12 digits with ".txt".
QvString R7_PrepTestFilePath(const QvString& folder, int numGBytes, int64_t fileNumber);

// Fills the folder (which the caller made). A file that cannot be written
// ends the process with exit code 1, as a test run that cannot write is
// over.
void R7_PrepTestFolder(int numGBytes, const QvString& folder);
