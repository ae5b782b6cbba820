// Waiting for a file that a detached child process writes.
#pragma once

#include <string>

// Polls the host file at path until it holds at least one whole line (its
// last byte is a line feed) and returns its contents; "" after about ten
// seconds. Detached children run in real time, so this waits for real.
std::string QvWaitForWholeLine(const std::string& path);
