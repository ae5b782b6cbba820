// Small one-job commands for diagnosing a computer's network and for
// support work. Each answers on the run's console and returns exit code 0
// unless its comment says otherwise.
#pragma once

class QvUplinkRun;

// "-listwireless" and "-silentlistwireless": scans the wireless networks,
// refreshes the scan file "qvreports\qvgeo.dat" (the access points' addresses,
// or "_withheld" while the account's TrackMyBox is off), asks for a push of
// the backup-state extras when that file is new or not yet pushed, and (the
// first only) lists the networks.
int QvListWirelessCommand(QvUplinkRun& run);

// "-acct_trackmybox": whether the account's TrackMyBox feature is on.
int QvAcctTrackMyBoxCommand(QvUplinkRun& run);

// "-threaded_connectivity_test <true|false>": which central authorities
// answer and, for an argument starting with "f" or "F", whether the public
// sites do; the report goes to the log and standard error. The public sites
// are left out when the settings do not allow network tests.
int QvThreadedConnectivityTestCommand(QvUplinkRun& run);

// "-testhttppost <url>": posts the two test fields and prints the answer;
// a failure ends with the usage text and exit code 1.
int QvTestHttpPostCommand(QvUplinkRun& run);

// "-myipaddress": "MyIpAddress: " and this computer's IPv4 address, or an
// error word when it cannot be had.
int QvMyIpAddressCommand(QvUplinkRun& run);

// "-fetchurltostdout <url>": the body of the address ("+@+" in it stands for
// "&") on standard output; a failure is reported on standard error.
int QvFetchUrlToStdoutCommand(QvUplinkRun& run);

// "-fetchurltofile <url> <file>": the body saved as the whole file, which
// appears at once through a move; "FAILURE_TO_FETCH_URL" when the fetch
// failed. The connectivity test reads these files. Exit code 0 once the
// file is in place; 2 when it could not be written whole or moved into
// place (said on standard error; the file keeps what it held, no temporary
// file stays).
int QvFetchUrlToFileCommand(QvUplinkRun& run);

// "-simple_unzip_to_folder <zip> <folder>": unpacks every entry into the
// folder (entries that would leave it are refused by the zip layer).
int QvSimpleUnzipToFolderCommand(QvUplinkRun& run);

// "-delfrominstalldir <path>": deletes a file or folder tree inside the
// install folder (or the data folder).
int QvDelFromInstallDirCommand(QvUplinkRun& run);

// "-threadinfo [<threads running> <bytes per thread>]": the upload-worker
// limits of this computer.
int QvThreadInfoCommand(QvUplinkRun& run);
