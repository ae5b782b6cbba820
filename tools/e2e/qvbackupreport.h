// What a backup left behind, read back for people and tests: the lines the
// engine recorded in its done files, and the versions the local data centre
// stored. The demo prints them; the end-to-end test checks one against the
// other and both against the files backed up.
//
// The done files are read from the data folder of the process's host root
// (QV_HOST_ROOT); the data centre's storage folder is a host path. Readers
// never throw: a file they cannot read is reported by their result.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One line of a done file (line version 5).
struct QvDoneRecord {
    char instruction = 0;  // '+', '-', '!', '=', 'x', ...
    char chunkType = 0;    // '0' a whole file, '1' a large file, '5' a piece
    std::string fguid;     // the upload file id of the stored copy
    std::string piece;     // "<chunk type>_<chunk sequence>", as the data centre names it
    std::string sha1;      // of the content
    std::string fileId;    // the file id of the file name
    std::string fileName;  // "E:\Documents\a.txt"
    int64_t bytes = 0;     // the byte count as written (-1 when not a number)
};

// Every version-5 line of every done file, the oldest file first and each
// file in line order; comment and malformed lines are skipped. False when a
// done file cannot be read.
bool ReadDoneRecords(std::vector<QvDoneRecord>* records);

// One version the data centre stored.
struct QvStoredVersion {
    std::string fguid;
    std::string piece;
    std::string dataPath;  // the original bytes
    std::string doneLine;  // the done line that came with it
    uint64_t dataBytes = 0;
    uint64_t uploadBytes = 0;  // the encrypted, compressed upload as it arrived
};

// Every version under storage, with the size of its upload from its
// "info.json". False and *error when the storage cannot be listed.
bool ReadStoredVersions(const std::string& storage, std::vector<QvStoredVersion>* versions,
                        std::string* error);

// What is wrong between the done files and the data centre's storage, one
// line a fault: a version recorded ('+' or '=') that names no stored copy,
// or one whose stored bytes have another SHA-1 or size than its line says;
// a stored copy named by two '+' lines (one upload recorded twice); a file
// whose version is recorded twice in a row. Empty when all is well.
std::vector<std::string> FindRecordFaults(const std::vector<QvDoneRecord>& records,
                                          const std::vector<QvStoredVersion>& stored);

// The paths whose bytes differ between two sets of files (path -> bytes), or
// that only one of them holds, each with what is wrong; at most ten.
std::vector<std::string> DifferingFiles(const std::map<std::string, std::string>& expected,
                                        const std::map<std::string, std::string>& actual);

// The figures of one pass: the done lines from firstRecord on.
struct QvPassFigures {
    int64_t filesSent = 0;          // '+' lines of whole files and '!' lines of large files
    int64_t filesDeduplicated = 0;  // '=' lines of whole files: content already stored, not sent
    int64_t filesDeleted = 0;       // '-' lines
    int64_t originalBytes = 0;      // the byte counts of the files sent
    int64_t uploadedBytes = 0;      // what the data centre received for them
    int64_t versionsSent = 0;       // '+' lines: the uploads (a large file's chunks each count)
    int64_t versionsStored = 0;     // of those, the ones the data centre holds
};
QvPassFigures FiguresOfPass(const std::vector<QvDoneRecord>& records, size_t firstRecord,
                            const std::vector<QvStoredVersion>& stored);
