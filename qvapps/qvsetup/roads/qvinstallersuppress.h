// The Compatibility Assistant's list of executables it leaves alone: the
// installer adds the names it may be downloaded under.
#pragma once

// Adds, each only when the list lacks it (letter case ignored), the
// installer's own names, the downloaded installer's name and the usual
// download names to "ExecutablesToExclude"; the list is written back after
// each addition. The list belongs to every program: when it cannot be read
// whole it is left as it is, and a list that would not fit with a name is
// not written (never cut). Failures are only logged.
void Installer_WriteVistaRegistrySuppress(const char* installFilesFolder);
