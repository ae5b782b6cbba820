// The installer's command line: the argument line of its log, with every
// secret masked, and the options of "-doinstall".
#pragma once

#include <optional>
#include <string>
#include <vector>

// What "-doinstall" asks for. The account values are read only for a silent
// installation ("-nogui"); each is absent unless the command line gave it.
struct InstallRequest {
    std::string installFilesFolder;
    bool allowGui = true;
    std::optional<std::string> createEmail;
    std::optional<std::string> createPassword;
    std::optional<std::string> signInEmail;
    std::optional<std::string> signInPassword;
    std::optional<std::string> groupId;
    std::optional<std::string> groupToken;
    std::optional<std::string> region;
    bool msi = false;
    bool createOrSignIn = false;
};

// The text every masked value shows in the log.
inline constexpr char kInstallerMaskedValue[] = "xxxxxxx";

// The arguments as the log may show them. Every word after an account
// option ("-createaccount..." or "-signinaccount...", any case, hex forms
// included) but the first (the e-mail address) shows as
// kInstallerMaskedValue: the password, the group id and token, and whatever
// follows. Arguments are read word by word (split at blanks), so a
// mis-quoted line whose one argument swallowed the options after it (a
// folder ending in a backslash before its closing quote) is masked too.
std::vector<std::string> Installer_MaskSecretArguments(const std::vector<std::string>& args);
// The same for one text that may hold a swallowed command line.
std::string Installer_MaskSecretsInText(const std::string& text);

// "qvsetup version=<version> called with args : arg0=... arg1=... ", the
// arguments masked as Installer_MaskSecretArguments does.
std::string Installer_ComposeArgumentLogLine(const std::vector<std::string>& args,
                                             const char* version);

// Reads the options after "-doinstall" and its folder (args[0] and args[1]).
// False with error set for a refused option ("-installdir"); the folder is
// not checked here.
bool Installer_ParseInstallOptions(const std::vector<std::string>& args, InstallRequest* request,
                                   std::string* error);
