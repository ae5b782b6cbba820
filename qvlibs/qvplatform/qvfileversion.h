// Version resources: the stand-in for GetFileVersionInfoSizeA,
// GetFileVersionInfoA and VerQueryValueA of the root block ("\"), which give
// the four-part file version of a program (VS_FIXEDFILEINFO), and for the
// shell's System.Copyright property of a program file.
//
// A program here carries its version in its package note (qvelfnotes.h):
// owner "FDO", type kQvPackageNoteType, a JSON object whose "version" is the
// dotted text ("9.0.0.749") and whose "copyright" is the legal notice. The
// build has the linker write that note into every program of the suite
// (--package-metadata, from qvversion.h), so the install folder's programs
// answer with the version they were built as.
//
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace qvhost {

inline constexpr char kQvPackageNoteOwner[] = "FDO";
inline constexpr uint32_t kQvPackageNoteType = 0xcafe1a7e;

// The file version of the program at the path (a Windows path, or a host
// path beginning "/") as its two 32-bit halves: most significant (first part
// << 16 | second part) and least significant (third << 16 | fourth); parts
// missing from the text count as 0. Returns 0, or:
//   ERROR_RESOURCE_TYPE_NOT_FOUND  the file carries no version (not a
//                                  program, no package note, no "version"):
//                                  where GetFileVersionInfoSizeA gives 0;
//   ERROR_INVALID_DATA             the version is not one to four decimal
//                                  parts of 0 to 65535 joined by ".": where
//                                  VerQueryValueA fails;
//   a Win32 file error             the file cannot be opened.
uint32_t ReadFileVersion(const std::string& path, uint32_t* mostSignificant,
                         uint32_t* leastSignificant);

// The legal notice of the program at the path (its package note's
// "copyright"). 0, or ERROR_RESOURCE_TYPE_NOT_FOUND when the file carries
// none (not a program, no package note, no "copyright"), or a Win32 file
// error when it cannot be opened; the text is then left alone.
uint32_t ReadFileCopyright(const std::string& path, std::string* copyright);

// The file of the running program ("/proc/self/exe"); tests may name
// another (an empty path restores the running one).
const std::string& RunningProgramFile();
void SetRunningProgramFileForTesting(const std::string& path);

}  // namespace qvhost
