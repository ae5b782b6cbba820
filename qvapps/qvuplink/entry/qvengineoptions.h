// The options the entry answers itself.
#pragma once

class QvUplinkRun;

// "-version": "VERSION: 9.0.0.749". Exit code 0.
int QvVersionCommand(QvUplinkRun& run);

// "-is64bit": whether this build is the 64-bit one, with the install folder.
// Exit code 0.
int QvIs64BitCommand(QvUplinkRun& run);

// "-ziplogfile <file>": replaces one log by its zip; "Successfully
// ZipCompressed fileName=" or "FAILED to ZipCompress fileName=" and the
// name. Exit code 0 either way.
int QvZipLogFileCommand(QvUplinkRun& run);
