// The ids of large-file chunks as "qvfileids.dat" records them, so that the
// same chunk of the same file keeps its id and the done-file passes can find
// a large file's chunks.
#pragma once

class QvHashTable;

// Reads "qvbackup\qvfileids.dat" (made when missing, with a first line, or
// the process ends) and enters each chunk line ("x", the 16-digit id, a
// separator, the chunk key "5_<5 hex digits>\t<large file's path>") into
// table: key the chunk key, value a malloc'ed copy of the id (16 characters
// and a NUL) that the table's value-free callback must free. A later line of
// the same key replaces the earlier value. False (logged) for a missing hint
// or a file that cannot be read; the process ends (exit code 0) when memory
// for a value cannot be had.
bool LoadExistingLargeFileQvChunkFileIds(QvHashTable* table, const char* whoCalledMeHint);
