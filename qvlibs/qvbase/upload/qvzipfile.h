// The zip library's file layer: archives are opened by the suite's UTF-8
// Windows paths through the host layer, and new archive files are created
// safely (never through a link, owner-only).
//
// Writes no log lines: a failure is a null handle, which the callers of
// qvzip.h report. Any thread may call these; one archive per thread.
#pragma once

#include <minizip/unzip.h>
#include <minizip/zip.h>

// Starts writing a new archive at `path` (create mode, no global comment):
// an existing file there is emptied, a missing one is created with mode 0600.
// Null when the path is null, needs 1,000 or more UTF-16 characters, or the
// file cannot be opened or created safely.
zipFile QV_zipOpen(const char* path);

// Opens the archive at `path` to add entries to it, or starts a new one
// there (created as QV_zipOpen creates) when no file exists. Null when a
// file is there that is no readable archive, or when whether one is there
// cannot be told: such a file is never emptied.
zipFile QV_zipOpenToAppend(const char* path);

// Opens the archive at `path` for reading; null when it cannot be opened or
// is not an archive.
unzFile QV_unzOpen(const char* path);
