// The restore downloader's window state, one record for the process, as
// the main dialog, its sub-dialogs, the painter and the unzip dialog share
// it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rules/qvfetcherwindow_rules.h"

class FetcherMainDialog;
class FetcherUnzipDialog;

// Screen states of the main window.
inline constexpr int kScreenSignIn = 0;
inline constexpr int kScreenRestoreChoice = 1;
inline constexpr int kScreenDownloading = 2;
inline constexpr int kScreenFinished = 3;

// Unzip states.
inline constexpr int kUnzipIdle = 0;
inline constexpr int kUnzipRunning = 1;
inline constexpr int kUnzipDone = 2;
inline constexpr int kUnzipFailed = 3;

struct FetcherWindowState {
    FetcherMainDialog* mainWindow = nullptr;
    int screen = kScreenSignIn;

    // Sign-in.
    qvfetch::SignInSteps signIn;
    bool singleSignOn = false;
    bool enterPressed = false;
    bool raiseAfterSignOn = false;
    std::string knownEmail;
    std::string authToken;       // the account's token ("v5AuthCredential")
    std::string signInApiUrl;    // the API URL the password sign-in gave
    bool timeBasedCode = false;
    std::string hexEmail, hexPassword;  // remembered for the code dialog's resend
    std::string collectedCode;

    // Restores.
    std::string restoreListReply;
    std::vector<std::string> restoreNames;
    std::vector<std::string> stillPreparing;
    std::string selectedName;
    int selectedIndex = 0;
    int downloadCount = 8;
    std::string downloadedPath;
    bool longFolder = false;
    int listLeft = 0, listTop = 0, listWidth = 0, listHeight = 0;  // the restore list's saved place

    // What the painter shows.
    std::string archiveName;
    bool longName = false;
    std::string progressSentence;
    std::string rateSentence;
    int progressValue = 4;
    int64_t finishedTotalBytes = 0;
    bool languageMenuOpen = false;
    int hoverRow = -1;
    int64_t ticks = 0;

    // Unzip (shared with the unzip dialog).
    FetcherUnzipDialog* unzipDialog = nullptr;
    int unzipState = kUnzipIdle;
    std::string zipFile;
    std::string unzipDestination;
    qvfetch::UnzipPaths unzipPaths;
    int64_t unzipStartMillis = 0;
    int64_t fileCount = -1;
    int64_t listingSize = -1;
    int64_t expectedUnpackLogSize = 1;
    int64_t unzipProgress = -1;
    int64_t filesDone = 1;
    int64_t lastLogSize = 0;
    std::string lastExtracting;
    bool unzipWidened = false;
};

FetcherWindowState& FetcherState();
// Tests: a fresh record.
void ResetFetcherStateForTesting();

// The site addresses of the help pages, each with its trailing "/".
std::string FetcherHelpSite();

class QvDialog;
// Helpers the downloader's dialogs share.
// The text of an edit box as the dialogs read it: at most 2,002 UTF-16
// units, trimmed.
std::string FetcherTypedText(const QvDialog& dialog, int id);
// A folder ending with one "\".
std::string FetcherWithSlash(std::string folder);
// The user's desktop folder, ending with "\".
std::string FetcherDesktopFolder();
// A picked path in the suite's form: a host path becomes its Windows path.
std::string FetcherSuitePath(const std::string& picked);
// Whether a folder can be written: the four bytes "1234" go to a test file
// named "foo", the process id and "foo.txt" in it, which is deleted again.
bool FetcherFolderIsWritable(const std::string& folder);
