// The restore client's start-up decisions, without windows: its command
// line, the bounded command line a second start hands to the running one,
// the sign-in record, and the names of its single-instance objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The single-instance mutex, the registered message that finds the running
// wizard, and the language-change event (texts/uilanguage.h).
inline constexpr const char* kInstanceMutexName = "LocalRestore-{2F9EAC17-D3BF-426D-AD4C-4593F1D951E4}";
inline constexpr const char* kInstanceProbeMessageName = "LocalRestore-{DE1CC562-DF34-4EFF-BBEF-78B35676A5B8}";
// The class and title under which the wizard is registered for the probe.
inline constexpr const char* kWizardWindowClass = "QvRecoverWizard";
// The probe's answer time, as the second start waits for it.
inline constexpr int64_t kInstanceProbeTimeoutMs = 200;
// A forwarded command line fills at most a buffer of 260 UTF-16 units, its
// terminator included.
inline constexpr size_t kForwardedCommandLineUnits = 259;

// Page ids of the wizard.
inline constexpr int kPageSignIn = 131;
inline constexpr int kPageTwoFactor = 136;
inline constexpr int kPageSelectFiles = 135;
inline constexpr int kPageProgress = 143;

// The arguments after the program name, compared whole and case-sensitively.
class CommandLineArgs {
public:
    CommandLineArgs() = default;
    explicit CommandLineArgs(std::vector<std::string> arguments) : arguments_(std::move(arguments)) {}
    // Split by the Windows rules; the program name is dropped.
    static CommandLineArgs FromCommandLine(const std::string& commandLine);

    bool Contains(const std::string& option) const;
    // The argument after the first exact match; "" when the match is last or
    // there is none.
    std::string ValueAfter(const std::string& option) const;
    bool Empty() const { return arguments_.empty(); }
    const std::vector<std::string>& Arguments() const { return arguments_; }

private:
    std::vector<std::string> arguments_;
};

// The language a command line asks for: the value after "-l", or "en_US"
// when there is no "-l" (and "" when "-l" is the last argument, which the
// text table reads as English).
std::string LanguageOfCommandLine(const CommandLineArgs& args);

// What a second start sends: the whole command line cut to its first
// kForwardedCommandLineUnits UTF-16 units (never inside a character).
std::string BoundForwardedCommandLine(const std::string& commandLine);

// What the running instance accepts of a forwarded command line: only a
// text payload (sent with its terminator) of at most kForwardedCommandLineUnits
// UTF-16 units that is valid UTF-8. False: ignore the message.
bool AcceptForwardedCommandLine(const std::string& payload, bool isText);

// What the running wizard does with a forwarded command line.
struct ForwardedAction {
    bool quit = false;         // close the About box and settings, end with IDOK
    std::string language;      // otherwise: switch the text table to this
};
ForwardedAction DecideForwardedAction(const CommandLineArgs& args);

// The process-wide sign-in record.
struct SignInState {
    int32_t step = 101;               // 102: the sign-in page asks for the password
    int32_t credentialsResult = 108;  // 109: signed in
    std::string email;
    std::string password;
    std::string cluster;
    std::string computer;
    uintptr_t sessionMarker = 0;      // not zero once a sign-in has begun
    std::string accountId;            // of the present-credentials reply's profile
};
SignInState& GetSignInState();
// Sets step to 101 and credentialsResult to 108 and clears the e-mail and
// the replies; the other fields keep their values.
void ResetSignInState();
