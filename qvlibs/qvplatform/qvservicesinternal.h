// What the service managers of the host layer share (qvservices.h). For
// qvservices*.cpp only.
#pragma once

#include <string>

#include "qvservices.h"

namespace qvhost {

// Letters, digits, "_" and "-", 1 to 80 of them.
bool IsValidServiceName(const std::string& name);

// The host file of a registered program path (a Windows path in double
// quotes, or without them); empty when it names none.
std::string HostProgramOfBinaryPath(const std::string& binaryPath);

// True when text holds a byte below 32 (a line break would end a line of a
// table or unit file).
bool HoldsControlCharacter(const std::string& text);

// True when the calling process is the service name itself, started by a
// manager (its dispatcher runs, or is about to). Such a process asking its
// own stop is ending by itself: the managers then neither signal nor wait.
bool CallerIsTheService(const std::string& name);

}  // namespace qvhost
