// A host that refuses one kind of system call, for tests of the host layer:
// the body runs in a child process in which every call of that system call
// fails with the given errno (a seccomp filter), as a disk that refuses a
// flush, or the facts of every file, would.
//
//   EXPECT_EQ(QvRunWithSyscallRefused(SYS_fdatasync, EIO, [] {
//       return QvFileSystem::Default()->Move(from, to) ? 1 : 0;
//   }), 0);
#pragma once

#include <functional>

// The exit code the body returned in the child (0 to 255), or -1 when the
// child could not be made, the refusal could not be set up or the child
// ended otherwise (a signal).
int QvRunWithSyscallRefused(long syscallNumber, int error, const std::function<int()>& body);
