/*
 * Splits command lines into arguments, decides what a forwarded command line asks for, and holds
 * the sign-in state. A forwarded line is bounded on the sending side and checked again on arrival.
 * Both sides use the same UTF-8 walk and the same limit in UTF-16 units, so they agree on what
 * fits.
 */
#include "app/qvrecoverapp_rules.h"

#include <algorithm>

#include "qvprocess.h"

namespace {

// The UTF-8 length of the sequence a lead byte starts; 0 for a byte that
// cannot start one.
int SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0x80 to 0xBF only continue a character, and 0xC0 and 0xC1 could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Walks the UTF-8 text: the byte length of its first maxUnits UTF-16 units
// (whole characters only). *valid says whether the walked part was valid.
size_t PrefixOfUnits(const std::string& text, size_t maxUnits, bool* valid, size_t* totalUnits) {
    size_t offset = 0, units = 0, cut = std::string::npos;
    *valid = true;
    while (offset < text.size()) {
        const int length = SequenceLength(static_cast<unsigned char>(text[offset]));
        if (length == 0 || offset + length > text.size()) {
            *valid = false;
            break;
        }
        for (int i = 1; i < length; ++i) {
            if ((static_cast<unsigned char>(text[offset + i]) & 0xC0) != 0x80) *valid = false;
        }
        if (!*valid) break;
        const size_t characterUnits = length == 4 ? 2 : 1;
        // The cut is noted once, but the walk goes on to count and validate the rest. With a limit
        // of 3, "ab" and a four-byte character need 2 + 2 units, so the cut is at byte 2.
        if (cut == std::string::npos && units + characterUnits > maxUnits) cut = offset;
        units += characterUnits;
        offset += length;
    }
    if (totalUnits != nullptr) *totalUnits = units;
    return cut == std::string::npos ? offset : cut;
}

}  // namespace

CommandLineArgs CommandLineArgs::FromCommandLine(const std::string& commandLine) {
    std::vector<std::string> arguments = qvhost::SplitWindowsCommandLine(commandLine);
    // The first argument is the program itself.
    if (!arguments.empty()) arguments.erase(arguments.begin());
    return CommandLineArgs(std::move(arguments));
}

bool CommandLineArgs::Contains(const std::string& option) const {
    return std::find(arguments_.begin(), arguments_.end(), option) != arguments_.end();
}

std::string CommandLineArgs::ValueAfter(const std::string& option) const {
    const auto found = std::find(arguments_.begin(), arguments_.end(), option);
    // An option in last place has no value and gives an empty text.
    if (found == arguments_.end() || found + 1 == arguments_.end()) return "";
    return *(found + 1);
}

std::string LanguageOfCommandLine(const CommandLineArgs& args) {
    // "-l" without a value therefore gives an empty language, not the default.
    return args.Contains("-l") ? args.ValueAfter("-l") : "en_US";
}

std::string BoundForwardedCommandLine(const std::string& commandLine) {
    bool valid = true;
    // Invalid text is cut at its first bad character at the latest.
    return commandLine.substr(0, PrefixOfUnits(commandLine, kForwardedCommandLineUnits, &valid, nullptr));
}

bool AcceptForwardedCommandLine(const std::string& payload, bool isText) {
    if (!isText) return false;
    if (payload.size() > kForwardedCommandLineUnits * 3) return false;  // cannot be that short in UTF-16
    // A zero byte is valid UTF-8, so the walk would not refuse it.
    if (payload.find('\0') != std::string::npos) return false;
    bool valid = true;
    size_t units = 0;
    PrefixOfUnits(payload, kForwardedCommandLineUnits, &valid, &units);
    return valid && units <= kForwardedCommandLineUnits;
}

ForwardedAction DecideForwardedAction(const CommandLineArgs& args) {
    ForwardedAction action;
    action.quit = args.Contains("-quit");
    // Quitting wins over a language given beside it.
    if (!action.quit) action.language = LanguageOfCommandLine(args);
    return action;
}

SignInState& GetSignInState() {
    // Made at the first call and shared by all callers.
    static SignInState state;
    return state;
}

void ResetSignInState() {
    SignInState& state = GetSignInState();
    state.step = 101;
    state.credentialsResult = 108;
    state.email.clear();
    state.accountId.clear();
}
