// The background service program's entry: its start-up, and the dispatch of
// its first argument to the service itself (none), a standalone run of the
// main loop, the permission report, or the commands that register, start,
// stop and remove the service.
#pragma once

#include <string>
#include <vector>

// Where the program's answers go: standard output and standard error, or,
// for tests, two strings.
struct QvwardenConsole {
    std::string* out = nullptr;  // null: standard output
    std::string* err = nullptr;  // null: standard error
    void Out(const std::string& text) const;
    void Err(const std::string& text) const;
};

// Runs the program with these arguments (the program first, as
// ReadProgramArguments gives them) and returns its exit code.
int RunQvwarden(const std::vector<std::string>& arguments, const QvwardenConsole& console);
