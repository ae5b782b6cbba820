// Version resources read from package notes, and the ELF note reader under
// them, over small program files written by the test.
#include "qvfileversion.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qvelfnotes.h"
#include "qvsandbox.h"
#include "qvwinerror.h"

namespace {

// Rounds the length up to a multiple of 4 with zero bytes, as ELF notes need after both name and
// descriptor: 5 bytes give (5 + 3) / 4 * 4 = 8, while 8 stay 8.
std::string Padded(std::string bytes) {
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
    return bytes;
}

// The header's sizes count the bytes before padding, and the name's size includes its closing
// zero: "FDO" gives n_namesz 4 and a descriptor "id" gives n_descsz 2, though "id" takes up 4
// bytes in the file.
std::string Note(const std::string& owner, uint32_t type, const std::string& descriptor) {
    Elf64_Nhdr header{};
    header.n_namesz = static_cast<Elf64_Word>(owner.size() + 1);
    header.n_descsz = static_cast<Elf64_Word>(descriptor.size());
    header.n_type = type;
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) +
           Padded(owner + '\0') + Padded(descriptor);
}

// A 64-bit ELF file with one note segment of the given bytes.
std::string ElfWithNotes(const std::string& segment) {
    // Fields not set below stay 0, so the file has no section table and its notes can be found
    // through the program header alone.
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    // The single program header follows the file header directly, and the segment follows that: 64
    // + 56 puts the first note at offset 120.
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 1;
    Elf64_Phdr note{};
    note.p_type = PT_NOTE;
    note.p_offset = sizeof header + sizeof note;
    note.p_filesz = segment.size();
    note.p_align = 4;
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) +
           std::string(reinterpret_cast<const char*>(&note), sizeof note) + segment;
}

class QvFileVersionTest : public ::testing::Test {
protected:
    // The stream is a temporary that closes at the end of its statement, so the bytes are in the
    // file before a test reads it. A name used again replaces the earlier file.
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = sandbox_.Root() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    QvSandbox sandbox_;
};

TEST_F(QvFileVersionTest, PackageNoteVersionGivesTheFourParts) {
    struct Case {
        std::string version;
        uint32_t error;
        uint32_t most;
        uint32_t least;
    };
    // The halves show how the parts are packed: "65535.1.2.3" gives 65535 << 16 | 1 and 2 << 16 |
    // 3. The refused texts hold a part above 65535, a fifth part, an empty last part, a letter, or
    // nothing at all.
    const Case cases[] = {
        {"9.0.0.749", 0, 9 << 16, 749},
        {"65535.1.2.3", 0, 0xffff0001, 2 << 16 | 3},
        {"9.1", 0, 9 << 16 | 1, 0},  // missing parts are 0
        {"9.0.0.70000", ERROR_INVALID_DATA, 0, 0},
        {"9.0.0.7.1", ERROR_INVALID_DATA, 0, 0},
        {"9.0.", ERROR_INVALID_DATA, 0, 0},
        {"v9", ERROR_INVALID_DATA, 0, 0},
        {"", ERROR_INVALID_DATA, 0, 0},
    };
    for (const Case& c : cases) {
        // A note of another owner and type comes first, so the reader has to step over it, padding
        // included, to reach the package note.
        const std::string path = Write(
            "program", ElfWithNotes(Note("GNU", 3, "build-id") +
                                    Note(qvhost::kQvPackageNoteOwner, qvhost::kQvPackageNoteType,
                                         "{\"type\":\"x\",\"version\":\"" + c.version + "\"}")));
        uint32_t most = 0, least = 0;
        EXPECT_EQ(qvhost::ReadFileVersion(path, &most, &least), c.error) << c.version;
        // The halves are compared only on success; what a failed call leaves in them is not
        // checked here.
        if (c.error == 0) {
            EXPECT_EQ(most, c.most) << c.version;
            EXPECT_EQ(least, c.least) << c.version;
        }
    }
}

TEST_F(QvFileVersionTest, FilesWithoutAVersionSayHowTheyFailed) {
    uint32_t most = 0, least = 0;
    // The version in the script's text must not count, because the file is not ELF.
    const std::string script = Write("script", "#!/bin/sh\necho 9.0.0.749\n");
    EXPECT_EQ(qvhost::ReadFileVersion(script, &most, &least), ERROR_RESOURCE_TYPE_NOT_FOUND);
    // The owner matches but the type does not; both are needed to make a package note.
    const std::string otherNote =
        Write("other", ElfWithNotes(Note("FDO", 1, "{\"version\":\"1\"}")));
    EXPECT_EQ(qvhost::ReadFileVersion(otherNote, &most, &least), ERROR_RESOURCE_TYPE_NOT_FOUND);
    // Broken JSON counts as carrying no version, unlike a "version" whose text is malformed, which
    // gives ERROR_INVALID_DATA.
    const std::string noJson =
        Write("nojson", ElfWithNotes(Note("FDO", qvhost::kQvPackageNoteType, "{")));
    EXPECT_EQ(qvhost::ReadFileVersion(noJson, &most, &least), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(qvhost::ReadFileVersion(sandbox_.Root() + "/missing", &most, &least),
              ERROR_FILE_NOT_FOUND);
    // A note that claims more bytes than its segment holds ends the reading.
    std::string damaged = Note("FDO", qvhost::kQvPackageNoteType, "{\"version\":\"1.2.3.4\"}");
    // Bytes 4 to 7 hold n_descsz, low byte first, so this raises the claimed length from 21 to 100
    // while only 24 padded bytes follow the name.
    damaged[4] = 100;  // n_descsz
    std::vector<qvhost::QvElfNote> notes;
    EXPECT_EQ(qvhost::ReadElfNotes(Write("damaged", ElfWithNotes(Note("GNU", 3, "id") + damaged)),
                                   &notes),
              0u);
    // Stops the test unless exactly one note was read, so that notes[0] exists below. The intact
    // note before the damaged one is kept, and the read as a whole still returns 0.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].owner, "GNU");
    EXPECT_EQ(notes[0].descriptor, "id");
}

// Reads the test program itself, so it passes only when the build wrote a package note with both a
// version and a notice into it.
TEST_F(QvFileVersionTest, TheBuildWritesTheVersionIntoEveryProgram) {
    uint32_t most = 0, least = 0;
    ASSERT_EQ(qvhost::ReadFileVersion("/proc/self/exe", &most, &least), 0u);
    // Checks only that the first two parts are not both 0, so the test holds no version number
    // that a new release would change.
    EXPECT_NE(most, 0u);
    std::string copyright;
    ASSERT_EQ(qvhost::ReadFileCopyright(qvhost::RunningProgramFile(), &copyright), 0u);
    // Searching backwards from position 0 can match only at the start, which makes this a test of
    // the prefix.
    EXPECT_EQ(copyright.rfind("Copyright (C) ", 0), 0u) << copyright;
}

// The legal notice of a program file; a file without one leaves the text
// alone and says why.
TEST_F(QvFileVersionTest, PackageNoteCopyrightIsTheLegalNotice) {
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t error;
        const char* copyright;
    };
    const Case cases[] = {
        {"notice", ElfWithNotes(Note("FDO", qvhost::kQvPackageNoteType,
                                     "{\"version\":\"9.0.0.749\",\"copyright\":\"Copyright (C) 2026 \\u00e9\"}")),
         0, "Copyright (C) 2026 \xc3\xa9"},
        {"versiononly", ElfWithNotes(Note("FDO", qvhost::kQvPackageNoteType, "{\"version\":\"9.0\"}")),
         ERROR_RESOURCE_TYPE_NOT_FOUND, "kept"},
        {"number", ElfWithNotes(Note("FDO", qvhost::kQvPackageNoteType, "{\"copyright\":2026}")),
         ERROR_RESOURCE_TYPE_NOT_FOUND, "kept"},
        {"script", "#!/bin/sh\necho Copyright\n", ERROR_RESOURCE_TYPE_NOT_FOUND, "kept"},
    };
    for (const Case& c : cases) {
        // Set anew for each case, so a failed call that cleared or changed the text would show.
        std::string copyright = "kept";
        EXPECT_EQ(qvhost::ReadFileCopyright(Write(c.name, c.bytes), &copyright), c.error) << c.name;
        EXPECT_EQ(copyright, c.copyright) << c.name;
    }
    std::string copyright = "kept";
    EXPECT_EQ(qvhost::ReadFileCopyright(sandbox_.Root() + "/missing", &copyright), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(copyright, "kept");
}

}  // namespace
