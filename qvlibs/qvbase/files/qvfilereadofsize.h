// Reading a whole file whose facts the caller has just taken.
#pragma once

#include <cstdint>

// As QvFile::ReadFileIntoBuf, with the size the caller's facts gave: at most
// size bytes are read (fewer when the file shrank meanwhile; a file grown
// since shows in the caller's facts taken after the read), and the file
// system is not asked for the size again. Null when missing, unreadable or
// larger than the build's limit; the caller frees the buffer.
char* QvReadFileIntoBufOfSize(const char* path, int64_t size, int32_t* count);
