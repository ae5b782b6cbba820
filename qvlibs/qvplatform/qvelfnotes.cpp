/*
 * Walks the program headers of a 64-bit ELF file, loads its PT_NOTE segments one at a time and
 * splits them into notes appended to the caller's list. File reads go through ReadExactlyAt with
 * an explicit offset, so no step depends on the file position. Sizes taken from the file are
 * checked against limits or the bytes left before they are used.
 */
#include "qvelfnotes.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qvwinerror.h"

namespace qvhost {

namespace {

constexpr size_t kMaxProgramHeaders = 256;
constexpr uint64_t kMaxNoteSegmentBytes = 1 << 16;

// Loops because pread may return fewer bytes than asked. Reaching the end of the file is a failure
// too, so true means that the whole buffer is filled.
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

// Rounds up to a multiple of alignment: 5 with 4 gives (5 + 3) / 4 * 4 = 8, and 8 stays 8.
size_t AlignUp(size_t value, size_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

void AppendNotesOfSegment(const std::string& segment, size_t alignment,
                          std::vector<QvElfNote>* notes) {
    size_t at = 0;
    while (segment.size() - at >= sizeof(Elf64_Nhdr)) {
        Elf64_Nhdr header;
        std::memcpy(&header, segment.data() + at, sizeof header);
        at += sizeof header;
        const size_t nameBytes = AlignUp(header.n_namesz, alignment);
        const size_t descriptorBytes = AlignUp(header.n_descsz, alignment);
        // Comparing with the bytes left, instead of adding to at, cannot wrap around; the second
        // subtraction runs just when nameBytes is known to fit.
        if (nameBytes > segment.size() - at || descriptorBytes > segment.size() - at - nameBytes) {
            return;
        }
        QvElfNote note;
        note.owner.assign(segment.data() + at, header.n_namesz);
        // The stored name length counts the NUL, so "GNU" is stored with length 4 and loses its
        // last byte here.
        if (!note.owner.empty() && note.owner.back() == '\0') {
            note.owner.pop_back();
        }
        note.type = header.n_type;
        note.descriptor.assign(segment.data() + at + nameBytes, header.n_descsz);
        notes->push_back(std::move(note));
        at += nameBytes + descriptorBytes;
    }
}

}  // namespace

uint32_t ReadElfNotes(const std::string& hostPath, std::vector<QvElfNote>* notes) {
    notes->clear();
    int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? Win32ErrorForMissingPath(hostPath) : Win32ErrorFromErrno(errno);
    }
    Elf64_Ehdr header;
    if (!ReadExactlyAt(fd, &header, sizeof header, 0) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) ||
        header.e_phnum > kMaxProgramHeaders) {
        close(fd);
        return ERROR_BAD_EXE_FORMAT;
    }
    for (unsigned index = 0; index < header.e_phnum; ++index) {
        Elf64_Phdr program;
        if (!ReadExactlyAt(fd, &program, sizeof program,
                           header.e_phoff + index * sizeof(Elf64_Phdr))) {
            break;
        }
        // The size limit is tested before the string below is allocated with a length taken from
        // the file.
        if (program.p_type != PT_NOTE || program.p_filesz > kMaxNoteSegmentBytes) {
            continue;
        }
        std::string segment(program.p_filesz, '\0');
        if (ReadExactlyAt(fd, segment.data(), segment.size(), program.p_offset)) {
            AppendNotesOfSegment(segment, program.p_align == 8 ? 8 : 4, notes);
        }
    }
    close(fd);
    return 0;
}

}  // namespace qvhost
