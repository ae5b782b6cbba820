#include "qvfileversion.h"

#include <vector>

#include "qvelfnotes.h"
#include "qvhostjson.h"
#include "qvpaths.h"
#include "qvwinerror.h"

namespace qvhost {

namespace {

// The text field of the package note's JSON; false when there is none.
bool PackageField(const std::vector<QvElfNote>& notes, const char* field, std::string* value) {
    for (const QvElfNote& note : notes) {
        if (note.owner != kQvPackageNoteOwner || note.type != kQvPackageNoteType) {
            continue;
        }
        std::string text = note.descriptor;
        while (!text.empty() && text.back() == '\0') {
            text.pop_back();
        }
        const nlohmann::json metadata = nlohmann::json::parse(text, nullptr, false);
        if (metadata.is_object() && metadata.contains(field) && metadata[field].is_string()) {
            *value = metadata[field].get<std::string>();
            return true;
        }
    }
    return false;
}

// The notes of the program at the path (a Windows path or a host path), with
// a file that is no program counted as one without a version resource.
uint32_t ProgramNotes(const std::string& path, std::vector<QvElfNote>* notes) {
    std::string hostPath = path;
    if (path.empty() || (path[0] != '/' && !WindowsPathToHost(path, &hostPath))) {
        return ERROR_PATH_NOT_FOUND;
    }
    const uint32_t error = ReadElfNotes(hostPath, notes);
    return error == ERROR_BAD_EXE_FORMAT ? ERROR_RESOURCE_TYPE_NOT_FOUND : error;
}

std::string& RunningProgram() {
    static std::string path = "/proc/self/exe";
    return path;
}

// Up to four parts of 0 to 65535, each one to five digits, joined by ".".
bool ParseVersionParts(const std::string& text, uint32_t parts[4]) {
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        parts[part] = 0;
    }
    for (int part = 0; part < 4; ++part) {
        size_t digits = 0;
        uint32_t value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
            value = value * 10 + static_cast<uint32_t>(text[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || value > 0xffff) {
            return false;
        }
        parts[part] = value;
        if (at == text.size()) {
            return true;
        }
        if (text[at] != '.') {
            return false;
        }
        ++at;
    }
    return false;  // a fifth part, or a trailing "."
}

}  // namespace

uint32_t ReadFileVersion(const std::string& path, uint32_t* mostSignificant,
                         uint32_t* leastSignificant) {
    std::vector<QvElfNote> notes;
    const uint32_t error = ProgramNotes(path, &notes);
    if (error != 0) {
        return error;
    }
    std::string version;
    if (!PackageField(notes, "version", &version)) {
        return ERROR_RESOURCE_TYPE_NOT_FOUND;
    }
    uint32_t parts[4];
    if (!ParseVersionParts(version, parts)) {
        return ERROR_INVALID_DATA;
    }
    *mostSignificant = parts[0] << 16 | parts[1];
    *leastSignificant = parts[2] << 16 | parts[3];
    return 0;
}

uint32_t ReadFileCopyright(const std::string& path, std::string* copyright) {
    std::vector<QvElfNote> notes;
    const uint32_t error = ProgramNotes(path, &notes);
    if (error != 0) {
        return error;
    }
    return PackageField(notes, "copyright", copyright) ? 0 : ERROR_RESOURCE_TYPE_NOT_FOUND;
}

const std::string& RunningProgramFile() { return RunningProgram(); }

void SetRunningProgramFileForTesting(const std::string& path) {
    RunningProgram() = path.empty() ? "/proc/self/exe" : path;
}

}  // namespace qvhost
