// Host side of the cached file reader: a file opened for reading front to
// back in large blocks. Paths are the suite's Windows paths.
#pragma once

#include <cstdint>

namespace qvhost {

using SequentialFileHandle = int;
constexpr SequentialFileHandle kInvalidSequentialFile = -1;

// Opens an existing file for reading; kInvalidSequentialFile on failure.
SequentialFileHandle OpenFileForSequentialRead(const char* path);

// Reads up to count bytes at the current position. The number of bytes read,
// 0 at the end of the file, -1 on failure with the Win32 error number in
// *win32Error (when not null).
int64_t ReadSequentialFile(SequentialFileHandle handle, void* buffer, int64_t count,
                           int* win32Error);

// Moves the position to offset from the start; false on failure.
bool SeekSequentialFile(SequentialFileHandle handle, int64_t offset);

void CloseSequentialFile(SequentialFileHandle handle);

}  // namespace qvhost
