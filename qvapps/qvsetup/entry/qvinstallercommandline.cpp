/*
 * Turns the installer's arguments into an InstallRequest and into text that the log may show. The
 * two paths are separate: masking reads the arguments word by word through SecretMasker, while
 * parsing reads them by position through FindOption and ValueAt. Masking recognises more spellings
 * than parsing does, so an option the parser ignores is still masked. Parsing writes its own log
 * lines, which name the group values only as present.
 */
#include "entry/qvinstallercommandline.h"

#include <strings.h>

#include <cstring>

#include "log/qvlog.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

// strncasecmp stops at the end of a shorter text, which then counts as different, so "-create"
// does not match the prefix "-createaccount".
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// The value at index, trimmed and hex-decoded for the hex options.
std::optional<std::string> ValueAt(const std::vector<std::string>& args, size_t index, bool hex) {
    // A position past the last argument means the value was not given, which stays distinct from
    // an empty one.
    if (index >= args.size()) {
        return std::nullopt;
    }
    if (!hex) {
        return args[index];
    }
    // Blanks around the hex digits are removed before decoding; plain values are returned
    // untouched, blanks included.
    QvString trimmed(args[index].c_str());
    trimmed.Trim();
    QvString decoded;
    QvUtil::HexDecodeToQvString(trimmed.GetCStr(), &decoded);
    // The length is passed on, so a decoded zero byte does not cut the value short.
    return std::string(decoded.GetCStr(), static_cast<size_t>(decoded.GetLength()));
}

// The index of the first option among names, from index 2 up to the last
// argument but one (an option in the last place has no value).
std::optional<size_t> FindOption(const std::vector<std::string>& args,
                                 std::initializer_list<const char*> names) {
    // The earliest argument wins, whatever the order of names. Writing i + 1 < size instead of
    // size - 1 keeps the test right for an empty list, where the unsigned subtraction would wrap.
    for (size_t i = 2; i + 1 < args.size(); ++i) {
        for (const char* name : names) {
            if (args[i] == name) {
                return i;
            }
        }
    }
    return std::nullopt;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads words in order, across arguments: after an account option the first
// word is the e-mail address, and every later word is masked.
class SecretMasker {
public:
    // Blanks are copied as they are and words are replaced whole, so the layout of the line
    // survives. The state outlives the call: the next text goes on where this one stopped.
    std::string Mask(const std::string& text) {
        std::string out;
        size_t at = 0;
        while (at < text.size()) {
            if (IsBlank(text[at])) {
                out += text[at++];
                continue;
            }
            size_t end = at;
            while (end < text.size() && !IsBlank(text[end])) {
                ++end;
            }
            const std::string word = text.substr(at, end - at);
            at = end;
            // Masking has no way back to kPlain, so a masker serves one command line and a new one
            // needs a new object.
            if (state_ == State::kMasking) {
                out += kInstallerMaskedValue;
                continue;
            }
            out += word;
            if (state_ == State::kAddress) {
                state_ = State::kMasking;
            } else if (IsAccountOption(word)) {
                state_ = State::kAddress;
            }
        }
        return out;
    }

private:
    static bool IsAccountOption(const std::string& word) {
        // Leading quotes are skipped because a mis-quoted line can leave one in front of the
        // option. A word of nothing but quotes is no option.
        const size_t start = word.find_first_not_of('"');
        if (start == std::string::npos) {
            return false;
        }
        const std::string bare = word.substr(start);
        return StartsWithNoCase(bare, "-createaccount") || StartsWithNoCase(bare, "-signinaccount");
    }
    enum class State { kPlain, kAddress, kMasking };
    State state_ = State::kPlain;
};

}  // namespace

std::vector<std::string> Installer_MaskSecretArguments(const std::vector<std::string>& args) {
    // One masker reads all arguments, since the option, the address and the password usually stand
    // in different ones.
    SecretMasker masker;
    std::vector<std::string> masked;
    masked.reserve(args.size());
    for (const std::string& argument : args) {
        masked.push_back(masker.Mask(argument));
    }
    return masked;
}

std::string Installer_MaskSecretsInText(const std::string& text) {
    SecretMasker masker;
    return masker.Mask(text);
}

std::string Installer_ComposeArgumentLogLine(const std::vector<std::string>& args,
                                             const char* version) {
    std::string line = std::string("qvsetup version=") + version + " called with args : ";
    const std::vector<std::string> masked = Installer_MaskSecretArguments(args);
    for (size_t i = 0; i < masked.size(); ++i) {
        line += "arg" + std::to_string(i) + "=" + masked[i] + " ";
    }
    return line;
}

bool Installer_ParseInstallOptions(const std::vector<std::string>& args, InstallRequest* request,
                                   std::string* error) {
    *request = InstallRequest();
    if (args.size() < 2) {
        *error = "ERROR: not enough command line args for: " + (args.empty() ? "" : args[0]);
        return false;
    }
    request->installFilesFolder = args[1];
    // This loop runs to the very last argument, unlike FindOption, because these switches take no
    // value.
    for (size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "-nogui") {
            request->allowGui = false;
        } else if (args[i] == "-msi") {
            request->msi = true;
        } else if (args[i] == "-installdir") {
            *error = "ERROR: -installdir not supported anymore!";
            return false;
        }
    }
    // A windowed installation ends here, so its request carries no account values even when the
    // command line has them.
    if (request->allowGui) {
        return true;
    }
    if (const auto create = FindOption(
            args, {"-createaccount", "-createaccount_or_signinaccount", "-createaccount_hex"})) {
        const size_t i = *create;
        const bool hex = args[i] == "-createaccount_hex";
        request->createOrSignIn = args[i] == "-createaccount_or_signinaccount";
        request->createEmail = ValueAt(args, i + 1, hex);
        request->createPassword = ValueAt(args, i + 2, hex);
        request->groupId = ValueAt(args, i + 3, hex);
        request->groupToken = ValueAt(args, i + 4, hex);
        // The hex form has no region: a fifth value after it is not read.
        if (!hex) {
            request->region = ValueAt(args, i + 5, false);
        }
        // Group id and token are secrets of the group: their presence is
        // logged, never their value.
        if (request->groupId) {
            QvLogPrintf("found %sgroupId on silent install command line, createAccountGroupId=%s",
                        hex ? "hex" : "", kInstallerMaskedValue);
        }
        if (request->groupToken) {
            QvLogPrintf(
                "found %sgroupIdTok on silent install command line, "
                "optionalCreateAccountGroupSilentInstallToken=%s",
                hex ? "hex " : "", kInstallerMaskedValue);
        }
        if (request->region) {
            QvLogPrintf(
                "found region on silent install command line, optionalCreateAccountRegion=%s",
                request->region->c_str());
        }
    }
    // The sign-in options count only without a create password; a create option with just an
    // e-mail address still lets them be read.
    if (!request->createPassword) {
        if (const auto signIn = FindOption(args, {"-signinaccount", "-signinaccount_hex"})) {
            const size_t i = *signIn;
            const bool hex = args[i] == "-signinaccount_hex";
            request->signInEmail = ValueAt(args, i + 1, hex);
            request->signInPassword = ValueAt(args, i + 2, hex);
        }
    }
    return true;
}
