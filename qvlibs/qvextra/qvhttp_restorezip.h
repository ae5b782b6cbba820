// The restore downloader's archive download (QvHttp::DownloadNamedZipFileRestore_Via_authToken,
// qvhttp.h): its result codes and the rules it is made of, each callable
// on its own.
#pragma once

#include <cstdint>

#include "qvfetchparcel.h"

class QvString;

// What a download call gives back.
enum QvRestoreZipResult {
    kQvRestoreZipComplete = 1,  // the archive is whole under the final path
    kQvRestoreZipBadDestination =
        2,  // missing, malformed, not writable or readable, no free-space figure
    kQvRestoreZipNoSpace = 3,
    kQvRestoreZipRequestFailed =
        5,                     // a block request failed without a time-out, or a worker failed
    kQvRestoreZipRefused = 6,  // the server refused the credentials ("f_passwd")
    kQvRestoreZipNoSuchRestore = 7,
    kQvRestoreZipNotReady = 8,
    kQvRestoreZipPaused = 9,
    kQvRestoreZipFailed = 10,  // anything else
};

inline constexpr int64_t kQvRestoreZipSmallBlock = 10485760;  // 10 MiB
inline constexpr int64_t kQvRestoreZipLargeBlock = 41943040;  // 40 MiB
// Room behind the last block: the end mark and spare entries.
inline constexpr int32_t kQvRestoreZipBlockTableSpare = 10;

// The number of blocks of an archive of total bytes: one up to 10 MiB
// (also for 0 or less); up to 40 MiB one per whole 10 MiB and one for the
// rest; above, four of 10 MiB, then one per whole 40 MiB after the first
// and one for the rest.
int32_t QvRestoreZipBlockCount(int64_t total);

// Fills blocks[0 .. count-1] (count from QvRestoreZipBlockCount) with their
// starts and sizes, the last block cut to the archive's end (a block of 10
// MiB for an archive of 0 bytes or less), and zeroes the entries up to
// count + 8 (the end mark). The table must have count +
// kQvRestoreZipBlockTableSpare entries.
void QvRestoreZipFillBlocks(int64_t total, QvDownloadBlock* blocks, int32_t count);

// Whether a text is one DNS label: 1 to 63 letters, digits and hyphens,
// neither first nor last a hyphen.
bool QvIsDnsLabel(const char* text);

// The restore server's address: the central-authority address with its
// first host label replaced by serverHost, by the first rule that applies
// (positions from 0, tests case-sensitive):
//   "https://ca..." with "." at 13: the 5 characters from 8
//   "http://ul..."  with "." at 12: the 5 characters from 7
//   "https://www.":                 the 3 characters from 8
//   "http://www.":                  the 3 characters from 7
//   anything else:                  the address unchanged.
void QvComposeRestoreServerUrl(const QvString* apiUrl, const char* serverHost, QvString* url);

// The path a finished archive is moved to: folder, "\" and name, unless a
// file of that name exists; then "(k)" goes before the name's last "." (or,
// for a name without a "." after its first character, at its end) with the
// smallest k from 1 for which no file exists. False when a name's facts
// could not be had (path then holds that name): it may be taken, and the
// move would replace it.
bool QvChooseRestoreArchivePath(const QvString* folder, const QvString* name, QvString* path);

// Forgets the worker count the first download of the process settled, so a
// test can start over.
void QvForgetRestoreZipWorkerCountForTesting();
