// Reading a whole file, or its size, for a caller that must not take a file
// it could not read for a missing (or an empty) one: a settings or history
// file that it rewrites from what it read, a list it publishes, a work list
// whose absence means the work is done.
#pragma once

#include <cstdint>
#include <string>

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
QvReadOutcome QvReadWholeFile(const char* path, std::string* output);
QvReadOutcome QvReadWholeFile(const char* path, QvString* output);

// The size in bytes of the file at path (the suite's form) into size (0
// unless kRead). kMissing when nothing is at the path (error 2 or 3);
// kUnreadable when its facts could not be had, or it is a folder. One look
// at the file: a caller decides from this answer alone. Logs nothing; any
// thread.
QvReadOutcome QvReadFileSize(const char* path, int64_t* size);
