// The qvff encoder command: turns local files into encrypted upload files
// (qvffs) and the done lines that would describe them, outside any backup
// pass, so a tester or a support engineer can make upload files without the
// data centre. It serves the engine's options "-encodeqvff" (one file, fixed
// test identities) and "-makebatch" (a list of files joined into one vault
// batch).
//
// Runs on the engine's main thread.
#pragma once

#include <cstdint>

class QvConsole;
class QvString;
class QvUplinkRun;

namespace qvencode {

// The identities "-encodeqvff" encodes with, and the base of the file ids of
// "-makebatch" (its files get this base plus 1, plus 2 and so on).
inline constexpr char kTestHostGuid[] = "000000000000000000000000";
inline constexpr char kTestFileId[] = "7777777777770000";
inline constexpr int64_t kTestFileIdBase = 0x7777777777770000;
inline constexpr char kTestCvt[] = "c001_v0000001_t0001";
// The hints and chunk type of an encoded file's done line; its SHA-1, chunk
// sequence, pod member and chunk file id are dashes.
inline constexpr char kHints[] = "---";
inline constexpr char kChunkType[] = "-";
// The limits of one batch are the vault batch's (upload/vaultbatchformat.h).
inline constexpr int32_t kListReaderCacheSize = 10000000;
// The done lines go to the result file's name followed by this.
inline constexpr char kDoneLineSuffix[] = ".qvdone";

}  // namespace qvencode

enum class QvEncodeQvffResult {
    kEncoded,        // outBuffer, outLength and outDoneLine are set
    kEncoderFailed,  // the arguments and inputs were good, the encoding failed
    kUsageExit,      // bad input, logged and printed: the caller takes the usage exit
};

// Encodes the file at inputPath into a qvff for the host GUID hguid (24
// characters) with the public key of the PEM file at publicKeyPath, and
// composes its version-5 done line: file id fileId (16 hex digits) as both
// the name's and the stored copy's id, vault target id cvt (19 characters),
// the current GMT time as event and stored time, dashes for the SHA-1 and the
// chunk fields, the file's times and its size (data plus resource fork), and
// inputPath as the name.
//
// On kEncoded *outBuffer is a malloc'ed block the caller frees, *outLength
// its length and *outDoneLine the done line; otherwise *outBuffer is null
// and *outLength 0. A missing argument, an unreadable key or input file and
// a host GUID of another length than 24 are logged and printed on the
// console ("\n<message>\n\n"; on standard output for the GUID, on standard
// error for the rest) and give kUsageExit.
QvEncodeQvffResult EncodeQvff(QvConsole& console, const char* hguid, const char* publicKeyPath,
                              const char* fileId, const char* cvt, const char* inputPath,
                              unsigned char** outBuffer, int32_t* outLength,
                              QvString* outDoneLine);

// "-encodeqvff <pubKeyFileName.pem> <origFile> <resultFile.qvff>": writes the
// qvff as the whole result file and its done line as the whole of
// "<resultFile>.qvdone", and answers "TRUE:no_reason" or
// "FALSE:could_not_write_file". Exit code 1 after the usage exit.
int QvEncodeQvffCommand(QvUplinkRun& run);

// "-makebatch <pubKeyFileName.pem> <origFile List> <HGUID> <CVT 19chars>
// <resultFile.batch>": encodes every file the list names (one path a line,
// at most 999, together below 15 MB encoded) and writes them as one vault
// batch, appending their done lines in list order to "<resultFile>.qvdone".
// Answers "TRUE:no_reason", "FALSE:could_not_write_file Batch file" or
// "FALSE:could_not_write_file qvdone"; a bad argument, key, list or listed
// file ends in the usage exit (exit code 1) with its message on standard
// output.
int QvMakeBatchCommand(QvUplinkRun& run);

// "-uploadbatch <vault url> <authorization> <batch file>": posts the batch
// to the vault. Answers "TRUE:no_reason" and the vault's answer on standard
// output; an unreadable file or a failed post ends in the usage exit (exit
// code 1) with its message on standard error.
int QvUploadBatchCommand(QvUplinkRun& run);

// "-uploadqvff <vault url> <authorization> <HGUID> <CVT 19chars> <file.qvff>":
// posts one encoded file (checked to be a well-formed qvff first) under a
// batch fguid of this moment. Answers as "-uploadbatch"; a bad host GUID or
// vault target id ends in the usage exit with its message on standard output.
int QvUploadQvffCommand(QvUplinkRun& run);
