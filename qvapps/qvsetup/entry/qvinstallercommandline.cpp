#include "entry/qvinstallercommandline.h"

#include <strings.h>

#include <cstring>

#include "log/qvlog.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// The value at index, trimmed and hex-decoded for the hex options.
std::optional<std::string> ValueAt(const std::vector<std::string>& args, size_t index, bool hex) {
    if (index >= args.size()) {
        return std::nullopt;
    }
    if (!hex) {
        return args[index];
    }
    QvString trimmed(args[index].c_str());
    trimmed.Trim();
    QvString decoded;
    QvUtil::HexDecodeToQvString(trimmed.GetCStr(), &decoded);
    return std::string(decoded.GetCStr(), static_cast<size_t>(decoded.GetLength()));
}

// The index of the first option among names, from index 2 up to the last
// argument but one (an option in the last place has no value).
std::optional<size_t> FindOption(const std::vector<std::string>& args,
                                 std::initializer_list<const char*> names) {
    for (size_t i = 2; i + 1 < args.size(); ++i) {
        for (const char* name : names) {
            if (args[i] == name) {
                return i;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::string Installer_ComposeArgumentLogLine(const std::vector<std::string>& args,
                                             const char* version) {
    std::string line = std::string("qvsetup version=") + version + " called with args : ";
    long lastSignIn = -100;
    long lastCreate = -100;
    for (size_t index = 0; index < args.size(); ++index) {
        const long i = static_cast<long>(index);
        const bool secret = i == lastSignIn + 2 || i == lastCreate + 2 || i == lastCreate + 3 ||
                            i == lastCreate + 4;
        line +=
            "arg" + std::to_string(i) + "=" + (secret ? kInstallerMaskedValue : args[index]) + " ";
        if (StartsWithNoCase(args[index], "-signinaccount")) {
            lastSignIn = i;
        }
        if (StartsWithNoCase(args[index], "-createaccount")) {
            lastCreate = i;
        }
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
