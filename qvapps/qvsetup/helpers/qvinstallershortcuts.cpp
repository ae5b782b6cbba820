// Start Menu shortcuts as desktop entries.
#include <cstring>
#include <string>
#include <utility>

#include "files/qvfile.h"
#include "helpers/qvinstallersystem.h"
#include "qvpaths.h"
#include "text/qvstring.h"

namespace {

// Null until GetAllUsersStartMenuDir first fills it; the string is owned here and freed only by
// ForgetStartMenuDirForTesting.
QvString* global_allUsersStartMenuDir = nullptr;

// Reads the bytes as unsigned, since with a signed char the bytes of UTF-8 text from 0x80 up would
// be negative and count as below 0x20. A line break in a value would end its line and let the rest
// pass as a key of its own.
bool HasControlCharacter(const char* text) {
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; ++c) {
        if (*c < 0x20 || *c == 0x7F) {
            return true;
        }
    }
    return false;
}

// A string value of a desktop entry: a backslash is written as "\\".
std::string EntryString(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// The Exec value that runs exactly this program: quoted, with the
// characters the quoting reserves escaped, and "%" (a field code) doubled.
std::string ExecValue(const std::string& program) {
    // The quoted text goes through EntryString at the end, because the Exec line is itself a
    // string value: a reader undoes that layer first and the quoting after it. So a$b becomes
    // "a\$b" and then "a\\$b", and one backslash in the program ends up as four.
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%';
        }
    }
    quoted += '"';
    return EntryString(quoted);
}

// A path that cannot be converted is used as it was given, so the entry is still composed.
std::string HostPathOr(const char* windowsPath) {
    std::string host;
    return qvhost::WindowsPathToHost(windowsPath, &host) ? host : std::string(windowsPath);
}

// The link file's name without folder and ending.
std::string EntryName(const char* linkFile) {
    // Only the last ending goes: "C:\Menu\Tool 1.2.lnk" gives "Tool 1.2". A name whose one dot
    // comes first, such as ".lnk", is kept whole rather than cut to nothing.
    std::string name = linkFile;
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    return name;
}

}  // namespace

bool QvInstallerSystem::CreateShellLink(const char* target, const char* linkFile,
                                        const char* description, const char* workingFolder) {
    std::string entry;
    if (!ComposeShellLink(target, linkFile, description, workingFolder, "", &entry)) {
        return false;
    }
    // Whole or not at all: an entry of an earlier installation stays as it
    // was when this one cannot be written.
    const QvString path(linkFile);
    QvString text;
    text.Set(entry.data(), static_cast<int32_t>(entry.size()));
    return QvFile::ReplaceFileThroughTemporary(&path, &text, 1, 3, 100) ==
           QvFile::ReplaceResult::kReplaced;
}

bool QvInstallerSystem::ComposeShellLink(const char* target, const char* linkFile,
                                         const char* description, const char* workingFolder,
                                         const char* arguments, std::string* entry) {
    if (target == nullptr || target[0] == '\0' || linkFile == nullptr || linkFile[0] == '\0') {
        return false;
    }
    const char* desc = description != nullptr ? description : "";
    const char* folder = workingFolder != nullptr ? workingFolder : "";
    const char* args = arguments != nullptr ? arguments : "";
    if (HasControlCharacter(target) || HasControlCharacter(linkFile) || HasControlCharacter(desc) ||
        HasControlCharacter(folder) || HasControlCharacter(args)) {
        return false;
    }
    const bool webAddress = strlen(target) > 4 && strncmp(target, "http", 4) == 0;
    // The entry is built in a local string and handed over at the end, so a refusal leaves the
    // caller's entry untouched.
    std::string text = "[Desktop Entry]\nVersion=1.0\n";
    text += "Name=" + EntryString(EntryName(linkFile)) + "\n";
    if (desc[0] != '\0') {
        text += "Comment=" + EntryString(desc) + "\n";
    }
    if (webAddress) {
        text += "Type=Link\nURL=" + EntryString(target) + "\nIcon=help-browser\n";
    } else {
        const std::string program = HostPathOr(target);
        // Arguments follow the closing quote as given, as words of their own; ExecValue escapes
        // only the program.
        text += "Type=Application\nExec=" + ExecValue(program) + (args[0] != '\0' ? " " : "") +
                args + "\n";
        text += "Icon=" + EntryString(program) + "\nTerminal=false\n";
        if (folder[0] != '\0') {
            text += "Path=" + EntryString(HostPathOr(folder)) + "\n";
        }
    }
    *entry = std::move(text);
    return true;
}

void QvInstallerFile::GetAllUsersStartMenuDir(QvString* output) {
    if (output == nullptr) {
        return;
    }
    if (global_allUsersStartMenuDir == nullptr) {
        QvString dataDir;
        QvFile::GetQvDataDir(&dataDir);
        // With a data folder of "C:\ProgramData\Suite\Data\" the first round leaves
        // "C:\ProgramData\Suite" and the second "C:\ProgramData". Each round takes trailing
        // backslashes off first, as otherwise the first cut would remove only the empty piece
        // behind the last one.
        std::string folder = dataDir.GetCStr();
        // The data folder without its backslash, cut back by two levels.
        for (int level = 0; level < 2 && !folder.empty(); ++level) {
            while (!folder.empty() && folder.back() == '\\') {
                folder.pop_back();
            }
            const size_t cut = folder.rfind('\\');
            folder.resize(cut == std::string::npos ? 0 : cut);
        }
        folder += "\\Microsoft\\Windows\\Start Menu\\";
        global_allUsersStartMenuDir = new QvString(folder.c_str());
    }
    output->Set(global_allUsersStartMenuDir);
}

// The pointer must go back to null with the delete, since GetAllUsersStartMenuDir takes a non-null
// one as its finished answer.
void QvInstallerFile::ForgetStartMenuDirForTesting() {
    delete global_allUsersStartMenuDir;
    global_allUsersStartMenuDir = nullptr;
}
