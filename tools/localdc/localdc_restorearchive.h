// The restore archive of a computer: a zip of the files the vault stored for
// it, each under its original path, so a restore gives back what a backup
// sent.
//
// What goes in: for every original path named by the done lines stored with
// the host's versions, the newest version (by the done line's event time; on
// a tie the later upload file id). A whole file (chunk type "0") is its data;
// a large file's chunks (chunk type "5", one chunk file id) are joined in
// chunk order. Entry names are the Windows paths with the drive's colon and
// the backslashes dropped: "C:\Users\ann\doc.txt" becomes
// "C/Users/ann/doc.txt". A path without a drive, or with an empty, "." or
// ".." part, is left out. Entries are stored uncompressed (the test files are
// small, and stored bytes can be checked by eye).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One file of an archive, as built.
struct QvLocalDcArchiveEntry {
    std::string name;                    // "C/Users/ann/doc.txt"
    std::vector<std::string> dataPaths;  // stored data files whose bytes it joins, in order
    uint64_t bytes = 0;
};

// The entries of the host's restore archive (ordered by name), from the
// storage folder's vault. False and *error when the storage cannot be read.
bool ListLocalDcRestoreEntries(const std::string& storageRoot, const std::string& hostGuid,
                               std::vector<QvLocalDcArchiveEntry>* entries, std::string* error);

// The archive itself, written to zipPath (a host path) under a temporary
// name and moved into place. False and *error when nothing could be written.
bool WriteLocalDcRestoreArchive(const std::vector<QvLocalDcArchiveEntry>& entries,
                                const std::string& zipPath, std::string* error);

// The zip entry name of an original Windows path; "" when the path is left
// out (see above).
std::string LocalDcArchiveEntryName(const std::string& windowsPath);
