// Looks at the disk that say what they know: a whole file, its size, the
// facts of a file or folder, or a folder's entries, for a caller that must not
// take something it could not look at for a missing (or an empty) one: a
// settings or history file that it rewrites from what it read, a list it
// publishes, a work list whose absence means the work is done, a folder whose
// entries it records or deletes.
//
// QvFile's facts (FileExists, GetFileSizeInBytes, IsDirectory, ...) and
// listings answer "no", 0 or false both when nothing is there and when the
// disk refused to tell; these answer which of the two it was.
#pragma once

#include <cstdint>
#include <string>

class QvFileInfo;
class QvFileInfoList;
class QvString;

// How a read of a whole file ended.
enum class QvReadOutcome {
    kRead,        // output holds every byte of the file
    kMissing,     // nothing is at the path (error 2 or 3)
    kUnreadable,  // something is there, but its bytes could not all be had
};

// The whole file at path (the suite's form) into output (emptied first;
// empty unless kRead), read to its end however much it grew since it was
// opened. kUnreadable for a folder, an open or a read that failed, or a file
// longer than QvFile::ReadFileIntoBuf's limit. Logs nothing; any thread.
[[nodiscard]] QvReadOutcome QvReadWholeFile(const char* path, std::string* output);
[[nodiscard]] QvReadOutcome QvReadWholeFile(const char* path, QvString* output);

// The size in bytes of the file at path (the suite's form) into size (0
// unless kRead). kMissing when nothing is at the path (error 2 or 3);
// kUnreadable when its facts could not be had, or it is a folder. One look
// at the file: a caller decides from this answer alone. Logs nothing; any
// thread.
[[nodiscard]] QvReadOutcome QvReadFileSize(const char* path, int64_t* size);

// The facts of the file or folder at path (the suite's form; one trailing
// separator is dropped, as GetInfoAboutFileOrDir drops it) into info, which
// holds them as GetInfoAboutFileOrDir fills them when kRead and its reset
// values otherwise. kMissing when nothing is at the path (error 2 or 3);
// kUnreadable when the facts could not be had (or the path is null or empty).
// One look; logs nothing; any thread.
[[nodiscard]] QvReadOutcome QvReadFacts(const char* path, QvFileInfo* info);

// Whether a folder is at path: kRead with *isFolder true for a folder (or a
// link to one) and false for anything else there; kMissing when nothing is
// there; kUnreadable when its facts could not be had. *isFolder is false
// unless kRead says a folder. Logs nothing; any thread.
[[nodiscard]] QvReadOutcome QvReadIsFolder(const char* path, bool* isFolder);

// One level of the folder at path into list (emptied first; names are full
// paths, as GetListOfFileInfosInDir gives them), every entry or none: kRead
// when the folder was listed to its end, kMissing when there is no folder
// at the path (error 2 or 3: nothing there, or a file), kUnreadable when it
// could not be listed whole (the list is then empty). An entry whose facts
// cannot be had fails the listing; one that went while it was read is
// left out. Logs as GetListOfFileInfosInDir logs; any thread.
[[nodiscard]] QvReadOutcome QvListFolder(const char* path, QvFileInfoList* list);
