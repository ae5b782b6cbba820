// The restore client's interface language: which language the text table
// holds, how windows look texts up, and how a language change made in the
// control panel reaches the program.
//
// The texts come from the program's text resource "TEXTFILE" 178 (the JSON
// document resources/qvrecover_ui_strings.json, built into the program).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "qvnamedevent.h"

// The named event the control panel sets after it changed the interface
// language.
inline constexpr const char* kLanguageChangedEventName =
    "Global\\LocalRestore-{49F3569F-4970-4EDE-820E-C5B9BB137909}";

// The bytes of "TEXTFILE" 178 (not NUL-terminated).
std::string_view UiTextResource();
// Tests: serve these bytes as the resource instead (nullptr: the built-in
// one again; an empty view: the resource is missing).
void SetUiTextResourceForTesting(const std::string_view* resource);

// Loads the texts of one language (a locale name such as "fr_FR"; empty, or
// a name that holds none of the eleven names, means English). False when the
// resource is missing or empty (the previous texts stay) or does not parse.
bool SetUiLanguage(const std::string& localeName);

// The text of the key in the current language (UTF-8), through the bounded
// lookup: empty when no language is loaded, the key is missing, or the text
// has 260 UTF-16 units or more. What nearly every window uses.
std::string GetUiText(const char* key);
// The direct lookup, without a length limit (for texts that may be long,
// such as the warnings of the destination choice): empty when missing.
std::string GetUiTextWhole(const char* key);

// The tag of help addresses for the current language ("en-US", ...; "" none).
std::string CurrentLanguageTag();

// Reads the language of "qvinfo.xml" in the data folder (the element
// "<uilang qvui_locale=" ... "/>", spaces removed from the value) and
// applies it; when that worked, calls the notice (the application posts
// WM_USER + 1 to its main window). False when the file cannot be read, has
// no such element, or SetUiLanguage fails.
bool ReloadUiLanguage(const std::function<void()>& languageChanged);
// The same over the file's text (tests, and the reader above).
bool ApplyUiLanguageFromSettings(const std::string& settingsText, const std::function<void()>& languageChanged);

// The language monitor: a thread that waits on the language-change event and
// a stop request, and runs ReloadUiLanguage each time the event is set.
class LocaleMonitor {
public:
    LocaleMonitor() = default;
    virtual ~LocaleMonitor();
    LocaleMonitor(const LocaleMonitor&) = delete;
    LocaleMonitor& operator=(const LocaleMonitor&) = delete;

    // Creates the event (eventName) and starts the thread; false (no thread)
    // when the event cannot be made.
    bool Start(const std::string& eventName, std::function<void()> languageChanged);
    // Sets the stop request and waits for the thread; safe to call twice.
    void Stop();
    bool IsRunning() const { return thread_.joinable(); }
    // How many language changes the thread has applied (tests).
    int AppliedCount() const { return applied_.load(); }

private:
    qvhost::QvNamedEventWaiter event_;
    std::thread thread_;
    std::atomic<int> applied_{0};
};

// The warning beside the destination choice for restores to the original
// locations: "restoreLocationInplaceSkip" (type 1) or
// "restoreLocationInplaceOverwrite" (type 2); "" for other types. Looked up
// whole: some languages' warnings are longer than the bounded lookup allows.
std::string DestinationWarningText(int destinationType);

// The About box's version line: "fmtAboutDlgVersion" with the version and
// the build time put in.
std::string AboutVersionLine();

// The text of "TEXTFILE" 177: the permission notices of the libraries the
// program uses (UTF-8).
std::string_view PermissionNoticesResource();
