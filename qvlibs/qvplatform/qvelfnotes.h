// The notes of a program file: what Windows keeps in a program's resources
// (the suite's private-command-line mark, the file version), a program here
// carries as ELF notes in its note segments.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvhost {

struct QvElfNote {
    std::string owner;  // the note's name, without its terminating NUL
    uint32_t type = 0;
    std::string descriptor;  // the note's bytes as stored (padding not included)
};

// Every note of the note segments of the 64-bit ELF file at the host path, in
// file order. 0 on success; ERROR_BAD_EXE_FORMAT for a file that is no 64-bit
// ELF program, or a Win32 file error when it cannot be opened. A damaged
// note ends the reading of its segment (the notes before it are kept).
// Reads only the headers and the note segments, each at most 64 KB.
uint32_t ReadElfNotes(const std::string& hostPath, std::vector<QvElfNote>* notes);

}  // namespace qvhost
