// The start-up side of private command lines (qvprocessprivate.h): every
// program of the suite calls ReadProgramArguments first thing in main and
// works only with the arguments it returns.
//
// Linking this file marks the program as one of the suite's: the host layer
// then starts it with only the program and its first option visible and
// hands it the rest through the pipe this function reads.
#pragma once

#include <string>
#include <vector>

namespace qvhost {

// The program's whole argument list. Without a private command line (the
// program was started by a shell, or with nothing to hide) these are argv.
// With one, the pipe is read to its end and closed, the variable is removed
// from the environment (so the program's own children never see it), and
// the arguments are those of the pipe. False (arguments empty) when the
// variable names no pipe, the payload is malformed, or its first arguments
// differ from the visible ones: the program cannot know what it was asked
// and must end. Call once, before any other thread starts.
bool ReadProgramArguments(int argc, char** argv, std::vector<std::string>* arguments);

// The program's own path as the suite names files: the Windows path of the
// host file the first argument names (a relative one taken from the current
// folder, links not followed, so a copy keeps its own name), or the argument
// unchanged when it lies under no drive of the table.
std::string ProgramPathOfArgument(const std::string& argument0);

}  // namespace qvhost
