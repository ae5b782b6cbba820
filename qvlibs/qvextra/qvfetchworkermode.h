// The "-threadpull" mode shared by the programs that serve as restore
// download workers (the restore downloader's copies of itself and the upload
// engine): one instruction file, one block, one answer, then the process
// ends. The caller checks its argument count and prints the answer line.
#pragma once

class QvString;

enum class QvThreadPullOutcome {
    kInstructionMissing,  // answered through the results file; *text: the error line
    kSucceeded,           // *text: the worker's message (empty on success)
    kFailed,              // *text: the worker's message
    kRefused,             // the results file would be the instruction file itself or lie
                          // outside its folder: nothing written; *text: the error line.
                          // The caller ends with a failing exit.
};

// Serves one instruction: the scrambled password and token (either may be
// null: an empty text) are unscrambled, the results file is the instruction
// file's name with "_instru_" turned into "_output_"; an instruction whose
// results file would be the instruction file itself (a name without
// "_instru_") or lie in another folder is refused before anything is read
// or written ("ERROR: -threadpull refuses instruction file " and why, also
// in *text). A missing instruction
// file is logged ("ERROR: -threadpull instruction file does not exist: "
// and its name, also in *text) and answered "FALSE:" and
// "error_instruction_file_does_not_exist: " and its name; otherwise
// QvHttp::Qvfetch_thread_pull runs. identity names the worker in its lines.
QvThreadPullOutcome QvRunThreadPullWorker(const char* identity, const char* instructionPath,
                                          const char* scrambledPassword, const char* scrambledToken,
                                          QvString* text);

// A worker's answer that it could not start its work: "FALSE:" and the
// reason, written whole to "<resultsPath>.tmp" (up to 12 tries) and moved
// over resultsPath (up to 22 tries), 200 ms between tries. False, logged
// with the identity and process id text, when either step gave up.
bool WriteThreadPullFailureResultFile(const char* resultsPath, const char* identity,
                                      const char* processIdText, const char* reason);

// Writes a whole answer line the same way (the worker's results writer).
bool QvWriteFetchWorkerAnswer(const char* resultsPath, const char* identity,
                              const char* processIdText, const QvString* line);
