// The background service as a service: its service main and control
// handler, and the commands with which the installer registers, starts,
// stops and removes it through the service control manager.
//
// Each command returns the program's exit code: 0 on success, 1 after a
// failure of the manager, whose error line ("ERROR: ..." with the Win32
// error number) goes to the log and to standard error.
#pragma once

#include <cstdint>
#include <string>

inline constexpr char kQvwardenServiceName[] = "qvwarden";
inline constexpr char kQvwardenDisplayName[] = "Quorvane Service";

// The service main function that the dispatcher runs: reports running, runs
// the main event loop until a stop, reports stopped.
void QvwardenServiceMain();
// The control handler: a stop or shutdown sets the stop request and the
// state stop-pending; every control reports the status record.
void QvwardenServiceCtrlHandler(uint32_t control);

// Where the commands' error lines go besides the log (standard error when
// null).
void SetQvwardenErrorOutput(std::string* errors);

// The program's own path as the service is registered with (a Windows
// path), set by the entry from its first argument.
void SetQvwardenProgramPath(const std::string& path);

// "-make_into_service": installs the service or brings an existing one's
// path, start type, error control, display name, description and failure
// actions up to date.
int Install_qvwarden_AsWin32Service();
// "-remove_service" and self-destruction: stops and deletes the service; no
// such service is a quiet success.
int Uninstall_qvwarden_AsWin32Service();
// "-start_service".
int Start_qvwarden_Win32Service();
// "-stop_service": a stop the manager refuses is logged, exit code 0.
int Stop_qvwarden_Win32Service();

// The registered form of a program path: in double quotes unless it begins
// with one. False, with *error naming the conversion, when the path does not
// survive the conversions to UTF-16 and back (it would not name the
// program).
bool QuoteServiceProgramPath(const std::string& path, std::string* quoted, std::string* error);
