// The installer's entry: one job chosen by the first argument, then the
// process ends: 0 after a job that did its work, 2 after an install,
// uninstall or unzip that failed (its last line says so), 1 after a refused
// command line.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "entry/qvinstallercommandline.h"

// Where the entry's texts go: out and err are standard output and error;
// box receives the text of a box (the usage, "-version"); each null member
// writes to the process's own stream. A box without a sink is shown by
// showBox (the program's message box), else written to standard output.
struct QvSetupConsole {
    std::string* out = nullptr;
    std::string* err = nullptr;
    std::string* box = nullptr;
    void (*showBox)(const std::string& text) = nullptr;
    void Out(const std::string& text) const;
    void Err(const std::string& text) const;
    void Box(const std::string& text) const;
};

// The jobs behind "-doinstall" and "-douninstall"; an empty one is refused
// (logged, exit code 1).
struct QvSetupJobs {
    std::function<bool(const InstallRequest&)> install;
    std::function<bool(bool silent)> uninstall;
};

// The usage text, its lines ending in "\r\n".
std::string Installer_UsageText();

// Runs the installer with these arguments (the program first, as
// ReadProgramArguments gives them) and returns its exit code.
int RunQvsetup(const std::vector<std::string>& arguments, const QvSetupJobs& jobs,
               const QvSetupConsole& console);
