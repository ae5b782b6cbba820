// The control panel's entry: prepares the process, decides from the command
// line and from a running copy (found by its title, in every interface
// language, through the window registry) whether to hand the request over
// and exit, or to become the running copy: the main window, the status
// worker, the tray program and the event loop until the panel quits.
#pragma once

#include <string>

// commandLine is the whole argument text after the program name; argc and
// argv go to the window library. Returns the process's exit code.
int PanelWinMain(const std::string& commandLine, int& argc, char** argv);
