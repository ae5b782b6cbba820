// The restore downloader's entry, common to its three modes: start-up, the
// command line, and the dispatch to the window program, the download worker
// ("-threadpull") and the single-sign-on answer server ("-ssowebserver").
#pragma once

#include <string>
#include <vector>

#include "text/qvstring.h"

class QvStringVector;

// Where the program's answers go: standard output and standard error, or,
// for tests, the strings given.
struct QvFetcherOutput {
    std::string* out = nullptr;
    std::string* err = nullptr;
    void Out(const std::string& text) const;
    void Err(const std::string& text) const;
};

// The process-wide facts the start-up settles and the other parts read.
extern QvString global_qvfetcherOwnExecutablePath;  // empty: no workers, no single sign-on
extern QvString global_qvfetcherOsName;             // QvSystem::GetOsDetailed
extern bool global_qvfetcherIsWindowsXp;
extern QvString global_qvfetcherDownloadFolder;  // with a trailing "\"
extern QvString global_qvfetcherUnzipFolder;     // with a trailing "\"

// The sign-in's two event names.
inline constexpr char kQvFetcherEventEmailEntered[] = "email_entered";
inline constexpr char kQvFetcherEventRevertToEmailInput[] = "revert_to_email_input";

// Runs the program for its whole argument list (the program first, as
// ReadProgramArguments gives it); returns the exit code.
int QvFetcherMain(const std::vector<std::string>& arguments, const QvFetcherOutput& output);

// The modes, for argv as SplitCommandLineIntoArgs makes it (the short name
// first, the option second). identity names a worker copy.
int QvFetcherThreadPullMode(const QvStringVector& argv, const QvString& identity,
                            const QvFetcherOutput& output);
int QvFetcherSsoServerMode(const QvStringVector& argv, const QvFetcherOutput& output);
int QvFetcherWindowProgram();

// The window program's main dialog, once a window library provides it: it
// makes the dialog, runs its message loop and gives the exit code; false
// when the dialog could not be made. Without one the window program ends as
// when its dialog cannot be made.
using QvFetcherMainDialogRunner = bool (*)(int* exitCode);
void QvSetFetcherMainDialogRunner(QvFetcherMainDialogRunner runner);

// The window program's interface texts: "qvfetcher_ui_strings.xml" of the
// install folder, else (missing or unreadable, the latter logged) the copy
// built into the program; made the process's interface text after the
// shared state paths are built. False when neither could be had.
bool QvFetcherLoadInterfaceTexts();
