// The engine's restore commands: the sign-in dialogue that leads to the list
// of prepared restores, the restore information, and the ranged download of
// one piece of a restore archive.
#pragma once

class QvUplinkRun;

// "-downloadlastrestore" and its "_hex" form: switched off; says so on
// standard error and ends with exit code 1.
int QvDownloadLastRestoreCommand(QvUplinkRun& run);
