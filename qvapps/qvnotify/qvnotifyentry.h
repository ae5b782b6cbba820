// The tray program's entry: the log, the single copy, the hidden main
// window, the icon and the event loop until the program is closed.
#pragma once

class QvTrayHost;

// host null: the desktop's notification area. Returns the exit code: 0 after
// a normal end, -1 when another copy runs.
int NotifyWinMain(int& argc, char** argv, QvTrayHost* host);
