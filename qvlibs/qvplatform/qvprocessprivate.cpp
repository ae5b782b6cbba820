#include "qvprocessprivate.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace qvhost {

namespace {

constexpr size_t kMagicBytes = sizeof kQvPrivateCommandLineMagic;  // the NUL included
constexpr char kNoteName[] = "Quorvane";
constexpr size_t kMaxProgramHeaders = 256;
constexpr uint64_t kMaxNoteSegmentBytes = 1 << 16;

bool ReadExactlyAt(int fd, void* buffer, size_t count, uint64_t offset) {
    size_t done = 0;
    while (done < count) {
        ssize_t got = pread(fd, static_cast<char*>(buffer) + done, count - done,
                            static_cast<off_t>(offset + done));
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

size_t AlignUp(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// Whether a note segment's bytes hold the suite's note.
bool SegmentHoldsSuiteNote(const std::string& segment, size_t alignment) {
    size_t at = 0;
    while (segment.size() - at >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr header;
        std::memcpy(&header, segment.data() + at, sizeof header);
        at += sizeof header;
        size_t nameBytes = AlignUp(header.n_namesz, alignment);
        size_t descriptorBytes = AlignUp(header.n_descsz, alignment);
        if (nameBytes > segment.size() - at || descriptorBytes > segment.size() - at - nameBytes) {
            return false;
        }
        if (header.n_type == kQvPrivateCommandLineNoteType && header.n_namesz == sizeof kNoteName &&
            std::memcmp(segment.data() + at, kNoteName, sizeof kNoteName) == 0) {
            return true;
        }
        at += nameBytes + descriptorBytes;
    }
    return false;
}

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
    int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool found = false;
    Elf64_Ehdr header;
    if (ReadExactlyAt(fd, &header, sizeof header, 0) &&
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_phentsize == sizeof(Elf64_Phdr) &&
        header.e_phnum <= kMaxProgramHeaders) {
        for (unsigned index = 0; index < header.e_phnum && !found; ++index) {
            Elf64_Phdr program;
            if (!ReadExactlyAt(fd, &program, sizeof program,
                               header.e_phoff + index * sizeof(Elf64_Phdr))) {
                break;
            }
            if (program.p_type != PT_NOTE || program.p_filesz > kMaxNoteSegmentBytes) {
                continue;
            }
            std::string segment(program.p_filesz, '\0');
            if (ReadExactlyAt(fd, segment.data(), segment.size(), program.p_offset)) {
                found = SegmentHoldsSuiteNote(segment, program.p_align == 8 ? 8 : 4);
            }
        }
    }
    close(fd);
    return found;
}

}  // namespace qvhost
