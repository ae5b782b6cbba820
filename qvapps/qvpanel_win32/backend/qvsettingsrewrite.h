// The rewrite every writer of the settings file "qvinfo.xml" follows: read
// the whole file, change a span found by text search, write the result to a
// temporary file of this writer's own ("qvinfo.xml.<pid>.<n>.tmp": the engine,
// the service and the installer rewrite the file too) and move that over the
// file in one step, so a reader sees the old or the new file whole and a
// writer that fails leaves it as it was.
#pragma once

#include <string>
#include <utility>
#include <vector>

// How often the move is tried: once; ten times 200 ms apart; thirty times.
struct QvSettingsMovePolicy {
    int attempts;
};
inline constexpr QvSettingsMovePolicy kSingleMove{1};
inline constexpr QvSettingsMovePolicy kTenMoves{10};
inline constexpr QvSettingsMovePolicy kThirtyMoves{30};
inline constexpr int kSettingsMoveRetryMillis = 200;

enum class QvWriteOutcome { kNotWritten, kMoveFailed, kMoved };

// The whole settings file; false when it cannot be read.
bool ReadSettingsText(std::string* text);

// Writes text to the temporary file and moves it over the settings file.
// Logs "ERROR: <setter>, could not writeout tmp qvinfo.xml file: <tmp>" when
// the write fails, and for a single move "ERROR: <setter>, could not atomic
// swap in qvinfo.xml from file: <tmp>" when it fails. A failed write or move
// leaves no temporary file behind.
QvWriteOutcome WriteSettingsText(const char* setter, const std::string& text,
                                 QvSettingsMovePolicy policy);

// The closing line of a writer that moves thirty times: "<setter>,
// succesfully updated: <path>", or an error naming the path when every move
// failed; nothing when the file was not written (that is logged already).
void LogThirtyMovesOutcome(const char* setter, QvWriteOutcome outcome);

// "<name a="v" b="w" />" with every value escaped for XML.
std::string ComposeElement(const char* name,
                           const std::vector<std::pair<std::string, std::string>>& attributes);

// Tests only: clears the aside-copy flag of the settings writers.
void ForgetSettingsWritersStateForTesting();
