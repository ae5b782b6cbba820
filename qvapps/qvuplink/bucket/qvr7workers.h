// The bucket tools' worker processes: copies of the engine started with
// "-r7_thread" and the path of an instruction file. Parent and worker
// exchange only files: per worker an instruction file, a share of the input
// list, an output list and a result file, all in this user's private
// temporary folder (readable by the owner alone, since an instruction holds
// the account token and may hold the application key), all created and
// deleted by the parent.
//
// Instruction file: "{", one line per key ("  \"key\": \"value\","), the last
// ("results_file") without comma, "}"; values are JSON-escaped, so the file
// is JSON and the worker reads it as such.
// Result file: written under its name + ".tmp" and moved into place:
//   {\n  "result": "true",\n  "num_lines_in_dst_file": "250",\n}\n
// (a transmitting worker's also holds its counts, QvR7TransmitCounts).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "text/qvstring.h"

class QvStringVector;

inline constexpr char kR7InstructionVerbose[] = "produce_verbose_fastflat_from_simple_fastflat";
inline constexpr char kR7InstructionLastModified[] =
    "produce_lastmodified_fastflat_from_simple_fastflat";
inline constexpr char kR7InstructionTransmit[] = "transmit_files_listed_in_fastflat";

// What a logged instruction shows in place of a secret.
inline constexpr char kR7MaskedSecret[] = "xXxXxXx";

// Fills the vector with `count` fresh names in the private temporary folder
// (prefix of three letters, extension such as ".jsn"). Empty (logged) when
// the private folder cannot be had.
void R7_GenerateVecOfTmpFileNames(int count, QvStringVector* names, const char* prefix,
                                  const char* extension);

// The text of an instruction file from its keys and values, in order.
using QvR7Instruction = std::vector<std::pair<std::string, std::string>>;
QvString R7_ComposeInstructionText(const QvR7Instruction& keys);

// Writes an instruction file whole, owner-only. False when it failed.
bool R7_WriteInstructionFile(const QvString& fileName, const QvR7Instruction& keys);

// Starts "<program>" -r7_thread "<instruction>" hidden, without waiting
// (".exe" appended to the program path unless it ends so). *processId
// (may be null) receives the worker's id for watching it, 0 when it did not
// start (logged).
void R7_LaunchThreadOnInstructionFile(const QvString& programPath,
                                      const QvString& instructionFileName, int* processId);

// The worker's whole run on one instruction file. True when a result file
// was delivered (whatever it says); *resultText its text. The results file,
// the source list and (for the two producing instructions) the output list
// must lie in the instruction file's folder, be none of them the
// instruction file, and be files of their own; else the worker refuses
// (logged, *refused set when given): with an unsafe results file it writes
// nothing, otherwise it answers "false" and does no work.
bool R7_ThreadFollowInstruction(const QvString& instructionFileName, QvString* resultText,
                                bool* refused = nullptr);

// What a worker that transmitted files adds to its result: the files it was
// given, those it uploaded and their bytes ("num_files_to_upload",
// "num_files_uploaded", "num_bytes_uploaded").
struct QvR7TransmitCounts {
    int64_t filesToUpload = 0;
    int64_t filesUploaded = 0;
    int64_t bytesUploaded = 0;
};

// The result file's text; counts (may be null) only for a transmission.
QvString R7_ComposeResultText(bool result, int64_t numLinesInDstFile,
                              const QvR7TransmitCounts* counts = nullptr);
