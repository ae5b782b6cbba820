// How a restored folder compares with the folder that was backed up: the demo
// checks its restore with it, byte for byte and by modification time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Every list holds paths relative to the folders ('/' between names, the
// names' bytes as they are), sorted.
struct QvTreeComparison {
    int64_t filesCompared = 0;             // the regular files of the original compared
    std::vector<std::string> missing;      // not in the restored folder
    std::vector<std::string> different;    // restored with other bytes, or not as a regular file
    std::vector<std::string> retimed;      // its bytes, but another modification time
    std::vector<std::string> unreadable;   // a file or folder of either side that could not be read
    std::vector<std::string> extra;        // regular files only the restored folder has
    std::vector<std::string> notBackedUp;  // links and other files that are not regular files
    std::vector<std::string> leftOut;      // regular files the suite's settings leave out

    // True when every regular file of the original that the suite was to
    // back up came back whole.
    bool AllRestored() const {
        return missing.empty() && different.empty() && retimed.empty() && unreadable.empty();
    }
};

// Called now and then while files are compared, and once at the end.
using QvTreeCompareProgress = std::function<void(int64_t compared, int64_t total)>;

// Whether the suite was told to leave out a regular file of the original
// (its relative path and its size in bytes): such a file is not compared.
using QvTreeCompareLeftOut = std::function<bool(const std::string& path, int64_t bytes)>;

// Compares every regular file under original with the file of the same path
// under restored: its bytes, and its modification time to the second (a
// restore sets whole seconds). Links are never followed (a link to a folder is not walked
// into) and are listed in notBackedUp, as the suite backs up regular files
// only. A file that leftOut (may be empty) names is listed in leftOut, not
// compared and not counted; a file whose size cannot be read is compared.
// A restored folder that does not exist gives every file as missing.
// False, with *error set, only when original is not a folder that can be read.
bool QvCompareTrees(const std::string& original, const std::string& restored,
                    const QvTreeCompareProgress& progress, const QvTreeCompareLeftOut& leftOut,
                    QvTreeComparison* result, std::string* error);
