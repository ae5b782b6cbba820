/*
 * Packs an argument list into the payload for the pipe, unpacks it again, and recognises programs
 * that can read it by a note in their ELF file. For example, {"p", "a"} becomes the 6 bytes of the
 * magic, then p, NUL, a, NUL: 10 bytes.
 */
#include "qvprocessprivate.h"

#include "qvelfnotes.h"

namespace qvhost {

namespace {

constexpr size_t kMagicBytes = sizeof kQvPrivateCommandLineMagic;  // the NUL included
constexpr char kNoteName[] = "Quorvane";

}  // namespace

std::string EncodePrivateCommandLine(const std::vector<std::string>& arguments) {
    std::string payload(kQvPrivateCommandLineMagic, kMagicBytes);
    for (const std::string& argument : arguments) {
        if (argument.find('\0') != std::string::npos) {
            return "";
        }
        payload += argument;
        payload += '\0';
        if (payload.size() > kQvPrivateCommandLineMaxBytes) {
            return "";
        }
    }
    return payload;
}

bool DecodePrivateCommandLine(const std::string& payload, std::vector<std::string>* arguments) {
    arguments->clear();
    // A payload of the magic alone holds no argument and is refused too. Since the last byte must
    // be NUL, the search in the loop below always finds one.
    if (payload.size() <= kMagicBytes || payload.size() > kQvPrivateCommandLineMaxBytes ||
        payload.compare(0, kMagicBytes, kQvPrivateCommandLineMagic, kMagicBytes) != 0 ||
        payload.back() != '\0') {
        return false;
    }
    size_t start = kMagicBytes;
    while (start < payload.size()) {
        size_t end = payload.find('\0', start);
        arguments->push_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

bool IsSuiteProgram(const std::string& hostPath) {
    std::vector<QvElfNote> notes;
    if (ReadElfNotes(hostPath, &notes) != 0) {
        return false;
    }
    for (const QvElfNote& note : notes) {
        // Note types have a meaning only together with their owner, so both must match.
        if (note.type == kQvPrivateCommandLineNoteType && note.owner == kNoteName) {
            return true;
        }
    }
    return false;
}

}  // namespace qvhost
