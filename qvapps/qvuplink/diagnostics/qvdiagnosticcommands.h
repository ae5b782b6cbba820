// Small one-job commands for diagnosing a computer's network and for
// support work. Each answers on the run's console and returns exit code 0
// unless its comment says otherwise.
#pragma once

class QvUplinkRun;

// "-myipaddress": "MyIpAddress: " and this computer's IPv4 address, or an
// error word when it cannot be had.
int QvMyIpAddressCommand(QvUplinkRun& run);

// "-simple_unzip_to_folder <zip> <folder>": unpacks every entry into the
// folder (entries that would leave it are refused by the zip layer).
int QvSimpleUnzipToFolderCommand(QvUplinkRun& run);

// "-delfrominstalldir <path>": deletes a file or folder tree inside the
// install folder (or the data folder).
int QvDelFromInstallDirCommand(QvUplinkRun& run);

// "-threadinfo [<threads running> <bytes per thread>]": the upload-worker
// limits of this computer.
int QvThreadInfoCommand(QvUplinkRun& run);
