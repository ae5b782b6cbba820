// The 7-Zip console program the restore downloader unpacks archives with:
// the program of Debian's 7zip package ("7zz" on the search path), read
// once per process, which the unzip writes as "7za.exe" into its unpack
// folder.
#pragma once

class QvString;

// The program's bytes; false (logged) when it is not installed or cannot be
// read, or is shorter than 10,000 bytes.
bool QvFetcherSevenZipProgram(QvString* bytes);
