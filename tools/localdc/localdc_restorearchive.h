// The restore archive of a computer: a zip of its files as the record of
// versions names them, each under its original path, so a restore gives
// back what a backup recorded.
//
// What goes in: the versions the done files the computer pushed record
// (STORAGE/ca/<host GUID>/qvdone/), read in the order they were written; for
// every original path the newest (by the line's event time; on a tie the one
// recorded later) whose data the vault holds. A whole file's line, "+" (it
// was uploaded) or "=" (its content was stored before, under the upload
// file id the line names), is that copy's data; a large file's line ("!",
// chunk type "1") joins, for each of its chunk count of positions, the
// newest chunk line of that position (an unchanged chunk gets no new line).
// Expiries and other lines add nothing.
//
// As of a time ("YYYYMMDDhhmmss", GMT), the archive holds the files as the
// backup stood then: of each path the newest version the data centre had by
// that time, and nothing for a path whose newest event by then is its
// deletion (a minus line) or that was first backed up later.
//
// When the data centre had a version: the earlier of its date-time (the
// name the client gave it, which can run ahead of the clock when batches
// come faster than one a second) and the moment the data centre stored it.
// A version with a stored copy of its own ("+") was stored when its copy
// was (the copy's modification time) or when the done line naming it
// arrived, whichever came first; a version that names another file's copy
// ("="), a large file ("!") and a deletion ("-") when their done line
// arrived (see the arrival record below). A line whose arrival is not
// recorded is placed at its date-time. Without a time
// every path's newest version is taken and deletions weigh nothing: a
// deleted file comes back as its last version. A computer that never pushed a done file is restored
// from the done lines stored with its vault versions instead (the newest per
// path, a large file's chunks of one chunk file id in chunk order). Entry names are the Windows paths with the drive's colon and
// the backslashes dropped: "C:\Users\ann\doc.txt" becomes
// "C/Users/ann/doc.txt". A path without a drive, or with an empty, "." or
// ".." part, is left out. Entries are stored uncompressed (the test files are
// small, and stored bytes can be checked by eye).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One file of an archive, as built.
struct QvLocalDcArchiveEntry {
    std::string name;                    // "C/Users/ann/doc.txt"
    std::vector<std::string> dataPaths;  // stored data files whose bytes it joins, in order
    uint64_t bytes = 0;
    std::string eventTime;               // "YYYYMMDDhhmmss" of the version; "" unknown
    // When the data centre had the version (see above); "" unknown.
    std::string placedTime{};
    // The file's own times as its version's line records them (GMT
    // milliseconds); -1 when the line records none.
    int64_t createdMillis = -1;
    int64_t modifiedMillis = -1;
};

// The arrival record of a pushed done file, "ca/<host GUID>/qvdonearrived/
// <done file name>": one line per push that made the stored done file
// longer, "<its length in bytes> <GMT milliseconds>". A line of the done
// file that starts at byte B arrived with the first push whose length is
// above B.
inline constexpr char kLocalDcDoneArrivalsFolder[] = "qvdonearrived";
// The record with one more push appended; the record itself when the done
// file did not grow.
std::string AppendLocalDcDoneArrival(const std::string& record, uint64_t doneFileBytes, int64_t gmtMillis);

// Whether text is a real GMT date and time "YYYYMMDDhhmmss": a month 1 to
// 12, a day of that month, hours 0 to 23, minutes and seconds 0 to 59.
bool IsLocalDcDateTime(const std::string& text);
// "YYYYMMDDhhmmss" of GMT milliseconds.
std::string LocalDcDateTimeOf(int64_t gmtMillis);

// The entries of the host's restore archive (ordered by name), from the
// storage folder's vault, as of asOf ("YYYYMMDDhhmmss"; "" : no time, see
// above). False and *error when the storage cannot be read.
bool ListLocalDcRestoreEntries(const std::string& storageRoot, const std::string& hostGuid,
                               std::vector<QvLocalDcArchiveEntry>* entries, std::string* error,
                               const std::string& asOf = "");

// The archive itself, written to zipPath (a host path) under a temporary
// name and moved into place. False and *error when nothing could be written.
bool WriteLocalDcRestoreArchive(const std::vector<QvLocalDcArchiveEntry>& entries,
                                const std::string& zipPath, std::string* error);

// An archive of the entries (each stored, its bytes read from its data files)
// followed by the named texts, made in memory: *bytes is the whole zip. False
// and *error when a data file cannot be read.
bool MakeLocalDcArchiveInMemory(const std::vector<QvLocalDcArchiveEntry>& entries,
                                const std::vector<std::pair<std::string, std::string>>& texts,
                                std::string* bytes, std::string* error);

// The zip entry name of an original Windows path; "" when the path is left
// out (see above).
std::string LocalDcArchiveEntryName(const std::string& windowsPath);
