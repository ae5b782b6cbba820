// The decisions of the restore client's sign-in pages, progress page and
// panel, log viewer and settings pages, without windows: which message a
// result code shows, where the forgot-password link leads, what a restore's
// panel shows for its counters and states, how long the cancel and quit
// prompts may wait, and how the settings pages read their number fields.
// Texts are looked up by key through the caller's lookup, so the rules stay
// free of the text table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using UiTextLookup = std::function<std::string(const char* key)>;

// ---------------------------------------------------------------- sign-in

// The message of a failed create-session call: the transfer library's text
// of the code (for codes above 100 "Unknown error"), ",\n", "Connecting to: "
// and the API URL; code 500 shows the rejected-password text instead.
std::string CreateSessionFailureText(int32_t code, const std::string& apiUrl, const UiTextLookup& text);

// The message of a failed present-credentials call on the sign-in page.
// errorKind, statusText and serverMessage are those the reply recorded.
std::string PresentCredentialsFailureText(int32_t sessionResult, int32_t code, int32_t errorKind,
                                          const std::string& statusText, const std::string& serverMessage,
                                          const UiTextLookup& text);

// The forgot-password page under the top-level domain the API URL ends in
// (".com", ".net", ".pet" or ".xyz"; any other ending gives ".com").
std::string ForgotPasswordUrl(const std::string& apiUrl);

// Two e-mail addresses name one account when they differ only in case
// (ASCII letters).
bool SameEmail(const std::string& a, const std::string& b);

// The credentials kind the sign-in page presents after a session call.
inline int32_t CredentialsKindForSession(int32_t sessionResult) { return sessionResult == 103 ? 4 : 1; }

// ---------------------------------------------------------------- progress panel

// The progress percentage: (downloaded + in flight) x 100 / selected,
// truncated. Nothing selected gives 0 (never a division by zero).
int32_t ProgressPercent(double downloadedBytes, double inFlightBytes, double selectedBytes);

// The badge kind of a restore: 0 not loaded, 1 paused or idle, 2 active
// (also while pausing), 3 completed, 4 failed.
int32_t BadgeKind(bool loaded, int32_t restoreState, int32_t pauseStatus);
// The Pause button kind: 0 "Pause" disabled, 1 "Pause", 2 "Resume", 3 "Pausing...".
int32_t PauseButtonKind(bool completed, int32_t pauseStatus);
// The Cancel button kind: 1 "Cancel", 2 "Clear".
inline int32_t CancelButtonKind(bool completed) { return completed ? 2 : 1; }

// The skipped-files warning: "There was 1 file that could not be written."
// or "There were N files that could not be written."
std::string SkippedFilesWarning(uint64_t count, const UiTextLookup& text);

// The loading dots: the next count (1 after 4, else one more) and the text
// "Loading" followed by a space and that many dots.
int32_t NextLoadingDots(int32_t dots);
std::string LoadingText(int32_t dots, const UiTextLookup& text);

// The destination text: the folder for kind 0, else the same-location text.
std::string DestinationText(int32_t destinationKind, const std::string& folder, const UiTextLookup& text);

// The remaining row: mode 0 remaining files, 1 unavailable files, 2 the
// current action; the label key and the value. progressText gives the
// counter's text ("2 files / 10 KB") for an index; elapsed the running
// action's elapsed time text ("" when the action is not running).
struct RemainingRow {
    int32_t mode = 0;
    std::string label;
    std::string value;
};
RemainingRow DecideRemainingRow(int32_t currentAction, double unavailableFiles,
                                const std::function<std::string(int32_t)>& progressText,
                                const std::string& elapsedText, const UiTextLookup& text);

// The restore's name: its first action's start in local time (ticks of
// 100 ns since 1970) written with the strftime format, by default the stored
// name's "%b, %d %Y - %H:%M %p"; "" for 0.
inline constexpr const char* kCreatedTimeFormat = "%b, %d %Y - %H:%M %p";
std::string CreatedTimeText(int64_t startTicks, const std::string& format = kCreatedTimeFormat);
// The restore's name as the windows show it: a name made from the start
// (stored in the form CreatedTimeText gives, or not stored yet) is written
// with the interface language's date format ("fmtRestoreCreatedTime"), so it
// follows a language switch; any other stored name, or one without a start,
// is shown as stored.
std::string ShownCreatedTimeText(int64_t startTicks, const std::string& storedName);

// ---------------------------------------------------------------- bounded waits

// How long the cancel prompt of the progress page and the quit prompt wait
// for a restore that will not stop before they give up waiting (the
// deletion or the pause goes on by itself).
inline constexpr int64_t kCancelWaitLimitMs = 120000;
inline constexpr int64_t kQuitPauseWaitLimitMs = 30000;
// Whether a wait that began at startMs may go on at nowMs.
inline bool WaitMayContinue(int64_t startMs, int64_t nowMs, int64_t limitMs) { return nowMs - startMs < limitMs; }

// ---------------------------------------------------------------- log viewer

// A file's lines as the viewer lists them: split at each line feed (a
// carriage return before it dropped, no empty row after a final line feed),
// bytes that are not UTF-8 replaced, in file order or newest first.
std::vector<std::string> LogViewerLines(const std::string& contents, bool newestFirst);

// ---------------------------------------------------------------- settings

// What a number field stores: empty text is 0, else its leading decimal
// integer (optional sign, digits). False when the text does not start with
// a number or the number leaves the 32-bit range (the caller keeps the
// previous value).
bool ParseSettingsNumber(const std::string& text, int32_t* value);
