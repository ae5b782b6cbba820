// Private command lines between the suite's own programs.
//
// On Windows only a process's owner and the administrators can read its
// command line; on the host every local user can read /proc/<pid>/cmdline.
// The suite hands passwords, tokens and the private encryption phrase to its
// children on command lines, so when the host layer starts one of the
// suite's programs it shows only the program and its first option; the whole
// argument list travels through a pipe:
//   - the parent writes the payload into a pipe before the child starts and
//     closes its end; the child gets the read end as descriptor
//     kQvPrivateCommandLineDescriptor and the environment variable
//     kQvPrivateCommandLineVariable naming it;
//   - the child's start-up (qvprocessarguments.h) reads the payload to its
//     end, closes the descriptor, removes the variable, and hands main the
//     whole argument list.
// A program counts as one of the suite's when its executable carries the
// suite's ELF note (name "Quorvane", type kQvPrivateCommandLineNoteType),
// which comes with the start-up reader: a program that reads the pipe is
// exactly a program that gets one. Every other program (openers, 7-Zip,
// scripts) gets its arguments in the clear as before.
//
// Payload: kQvPrivateCommandLineMagic, then every argument (the program
// first) followed by one NUL byte. Arguments hold no NUL bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvhost {

inline constexpr char kQvPrivateCommandLineVariable[] = "QV_PRIVATE_COMMAND_LINE_FD";
inline constexpr int kQvPrivateCommandLineDescriptor = 3;
inline constexpr char kQvPrivateCommandLineMagic[] = "qvcl1";  // with its NUL: 6 bytes
inline constexpr uint32_t kQvPrivateCommandLineNoteType = 0x5156;
// The most payload bytes either side accepts (a Windows command line holds
// at most 32,767 UTF-16 units, at most three UTF-8 bytes each).
inline constexpr size_t kQvPrivateCommandLineMaxBytes = 1 << 20;

// How many arguments stay visible on the child's command line.
inline constexpr size_t kQvVisibleArgumentCount = 2;

// The payload for the arguments; empty when an argument holds a NUL byte or
// the payload would pass kQvPrivateCommandLineMaxBytes.
std::string EncodePrivateCommandLine(const std::vector<std::string>& arguments);

// The arguments of a payload; false (output emptied) for anything that is
// not exactly a payload as EncodePrivateCommandLine makes it, or one with no
// argument.
bool DecodePrivateCommandLine(const std::string& payload, std::vector<std::string>* arguments);

// Whether the executable at the host path carries the suite's note. Reads
// only the ELF header, the program headers and the note segments; false for
// anything that cannot be read or is no 64-bit ELF file.
bool IsSuiteProgram(const std::string& hostPath);

}  // namespace qvhost
