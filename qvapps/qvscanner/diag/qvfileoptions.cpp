// Options about single files and folders.
#include <cstdlib>
#include <cstring>

#include "diag/qvdiagoptions.h"
#include "diag/qvexplainfile.h"
#include "files/qvfastfilereader.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "scan/qvscannerfiles.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

// Handlers for command-line options that examine one file or folder and print what they find. Each
// takes its operands from argv[2] and, where needed, argv[3], asks QvFile, QvFastFileReader or
// QvSystem, and writes the answer to the console. Except for the code signature check they ignore
// argc, so the caller must have made sure that the operands exist. Problems are mostly told in the
// text while the return value stays 0; only the DLL and signature options can return 1. Buffers
// handed back by the read functions belong to the handler, which releases them with free().
constexpr int32_t kExclusiveCacheBytes = 1000000;
// Together with the step length this sets the holding time: 1000 steps of 5 seconds are 5000
// seconds, a little over 83 minutes.
constexpr int kExclusiveHoldSteps = 1000;
constexpr int kExclusiveStepSeconds = 5;
constexpr int32_t kDllReadLimit = 1000000;
// Guarantees that the header offset at bytes 60 to 63 is present and that subtracting 24 from the
// length in DllTestB cannot wrap below zero.
constexpr int32_t kDllShortestRead = 2000;
constexpr int kGrepMaxMatches = 10000;
constexpr int kShortestExplainedName = 3;

const char* TrueFalse(bool value) {
    return value ? "true" : "false";
}

// Returns the text by value so that it can be used inside a console call: the temporary lives
// until the end of the full expression, which keeps its GetCStr() pointer valid for that call.
// Don't store the pointer.
QvString TimeText(int64_t gmtMillis) {
    QvString text;
    GmtMillisToDateTimeStr(&text, gmtMillis);
    return text;
}

// Turns 64-bit numbers into text so that they can be printed with %s, with no need for a matching
// integer format. The lifetime rule of TimeText applies here too.
QvString Decimal(int64_t value) {
    QvString text;
    text.SetInt64(value);
    return text;
}

// Reads two bytes, low byte first, whatever the alignment: 0x64 0x86 gives 0x8664. The caller must
// have checked that both bytes lie inside the buffer.
uint16_t Little16(const unsigned char* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// Test B of "-dllinfo": the header fields are read only where they lie inside
// the bytes read; a header beyond them is no DLL.
void DllTestB(const char* path, QvScannerConsole* console) {
    if (!QvFile::FileExists(path)) {
        console->Out("File does not exist.\n");
        return;
    }
    // The size is compared as a 64-bit value before the cast, so a file too big for int32_t is cut
    // to the limit and not truncated: 5,000,000,000 bytes become a request for 1,000,000.
    int64_t size = QvFile::GetFileSizeInBytes(path);
    int32_t length = 0;
    char* bytes = ReadFirstNbytesIntoBuf(
        path, &length, static_cast<int32_t>(size < kDllReadLimit ? size : kDllReadLimit));
    if (bytes == nullptr) {
        console->Out("File could not be read by ReadFirstNbytesIntoBuf\n");
        return;
    }
    // Judged by the number of bytes really read, not by the file size, because the offsets below
    // index this buffer. The buffer exists by now, so this exit has to free it.
    if (length < kDllShortestRead) {
        console->Out("ReadFirstNbytesIntoBuf read less than 2000 bytes\n");
        free(bytes);
        return;
    }
    const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes);
    // Assembles the little-endian position of the PE header from the DOS header. Each byte is
    // widened to uint32_t first, since shifting a promoted int left by 24 could run into the sign
    // bit.
    uint32_t offset = static_cast<uint32_t>(data[60]) | (static_cast<uint32_t>(data[61]) << 8) |
                      (static_cast<uint32_t>(data[62]) << 16) |
                      (static_cast<uint32_t>(data[63]) << 24);
    // The range test must come first, as it protects the read after it. That read touches offset +
    // 22 and offset + 23, so with 2000 bytes the largest accepted offset is 1976, reaching bytes
    // 1998 and 1999. Bit 0x2000 of the characteristics field marks a DLL, so an ordinary .exe is
    // turned down here as well.
    if (offset > static_cast<uint32_t>(length) - 24 ||
        (Little16(data + offset + 22) & 0x2000) == 0) {
        console->Out("Test B: This file is not a Windows DLL.\n");
    } else {
        // The machine field follows the four-byte PE signature. Only x64 and x86 are told apart; a
        // DLL for another processor, such as ARM64, is reported as unknown bit.
        uint16_t machine = Little16(data + offset + 4);
        console->Out(machine == 0x8664  ? "Test B: This file is a 64 bit Windows DLL.\n"
                     : machine == 0x14C ? "Test B: This file is a 32 bit Windows DLL.\n"
                                        : "Test B: This file is an unknown bit Windows DLL.\n");
    }
    free(bytes);
}

}  // namespace

// Leaves the work to DiagnoseFileReadability and sorts its code into three answers: readable,
// missing, or present but unreadable. A missing file has its own branch so that the last message
// can state that the file exists.
int DiagnoseReadProblemOption(int, char** argv, QvScannerConsole* console) {
    const char* path = argv[2];
    console->Out("Diagnosing this file for ability to read: %s\n", path);
    int32_t code = 0;
    QvString reason;
    QvFile::DiagnoseFileReadability(path, &code, &reason);
    if (code == QV_FILE_NO_ERROR) {
        console->Out("File exists, and there was no problem reading the file.\n");
    } else if (code == QV_FILE_PERMANENT_DOES_NOT_EXIST) {
        console->Out(
            "QvFile::DiagnoseFileReadProblem failed - file does not exist: %s, errStr=%s\n", path,
            reason.GetCStr());
    } else {
        console->Out("File exists, could not read for intReason=%d, strReason=%s\n", code,
                     reason.GetCStr());
    }
    return 0;
}

// Keeps a file locked on purpose, so that the behaviour of other programs towards a locked file
// can be observed. The call blocks for the whole holding time; ending the process earlier also
// releases the handle.
int OpenFileExclusiveOption(int, char** argv, QvScannerConsole* console) {
    const char* path = argv[2];
    console->Out("Opening this file exclusively: %s\n", path);
    if (!QvFile::FileExists(path)) {
        console->Out("File does not exist - not valid to use this command.\n");
        return 0;
    }
    QvFastFileReader reader;
    QvString error;
    reader.QvSetRamCacheSize(kExclusiveCacheBytes, &error);
    if (!reader.QvOpenFileReadOnlyExclusive(path, &error)) {
        console->Out("File exists but QvOpenFileReadOnlyExclusive Failed on: %s, errStr=%s\n", path,
                     error.GetCStr());
        return 0;
    }
    for (int step = 0; step < kExclusiveHoldSteps; ++step) {
        // Shows the seconds already passed, starting at 0, so the last line printed says 4995
        // although the file stays held for another 5 seconds.
        console->Out("Holding file exclusively seconds=%d ...\n", step * kExclusiveStepSeconds);
        QvSleep(kExclusiveStepSeconds * 1000);
    }
    // Closed explicitly, not left to the end of the function, so that the file is already free
    // when the next line says so.
    reader.QvCloseFile();
    console->Out("Released file: %s\n", path);
    return 0;
}

// Prints the file's facts first, then who can read it. The rights are tested for both the current
// login and the service account, because a file the user can open may still be closed to the
// service.
int FileInfoOption(int, char** argv, QvScannerConsole* console) {
    const char* path = argv[2];
    console->Out("FileInfo for: %s\n", path);
    QvFileInfo info;
    if (!QvFile::GetInfoAboutFileOrDir(path, &info)) {
        console->Out("File does not exist.\n");
        return 0;
    }
    console->Out("  fileSizeInBytes: %s\n", Decimal(info.fileSizeInBytes).GetCStr());
    console->Out("  rsrcForkInBytes: %s\n", Decimal(info.rsrcForkSizeInBytes).GetCStr());
    console->Out("  isDirectory: %s\n", TrueFalse(info.isDirectory));
    console->Out("  isSymLinkOrReparsePoint: %s\n", TrueFalse(info.isSymLinkOrReparsePoint));
    console->Out("  linked file count: %d\n", info.numberOfLinks);
    console->Out("  isBundlePackageDir: %s\n", TrueFalse(info.isBundlePackageDir));
    console->Out("  isAliasFile: %s\n", TrueFalse(info.isAliasFile));
    console->Out("  isAppropriateToModifyFile: %s\n",
                 TrueFalse(QvFileInfo::IsAppropriateToModifyFile(&info)));
    console->Out("  creationTime (GMT): %s\n", TimeText(info.creationTimeMillis).GetCStr());
    console->Out("  lastModifiedTime (GMT): %s\n", TimeText(info.tModifiedTimeMillis).GetCStr());
    console->Out("\n");

    QvString user;
    QvSystem::GetCurrentUserName(&user);
    QvString service;
    GetServiceAccountName(&service);
    // The condition picks the whole format string; both variants must keep exactly one %s for the
    // login name.
    console->Out(QvSystem::IsUserAnAdmin() ? "  yes_have_admin_rights_login_name: %s\n"
                                           : "  no_admin_rights_login_name: %s\n",
                 user.GetCStr());
    console->Out("  qvwarden_login_name: %s\n", service.GetCStr());
    int32_t count = 0;
    int32_t code = 0;
    QvString detail;
    // Tries a real read of the whole file instead of relying on attributes, so locks and access
    // errors show up with their detail text. The content is dropped; only the byte count is
    // printed.
    char* bytes = QvFile::ReadFileIntoBufWithErrors(path, &count, &code, nullptr, &detail);
    if (bytes != nullptr) {
        console->Out("  successfully_read_in_file: %s bytes\n", Decimal(count).GetCStr());
        free(bytes);
    } else {
        console->Out("  failed_to_read_file, detail=%s\n", detail.GetCStr());
    }
    // The detail string is reused by the checks, so each result has to be printed before the next
    // call overwrites it.
    bool mine = QvFile::CurrentLoginCanReadFile(path, &detail);
    console->Out("  my_current_login_has_rights_to_read_file: %s, detail=%s\n", TrueFalse(mine),
                 detail.GetCStr());
    bool theirs = QvFile::AccountCanReadFile(service.GetCStr(), path, &detail);
    console->Out("  qvwarden_login_has_rights_to_read_file: %s, detail=%s\n", TrueFalse(theirs),
                 detail.GetCStr());
    return 0;
}

// Uses up to two independent methods. Test A (64-bit process) or Test C (32-bit process) asks
// IsPe64BitDll, and Test B then reads the header bytes itself, so the answers can be compared.
int DllInfoOption(int, char** argv, QvScannerConsole* console) {
    const char* path = argv[2];
    if (QvSystem::Is64BitBuild()) {
        console->Out("DllInfo from a 64 bit process for: %s\n", path);
        console->Out(QvFile::IsPe64BitDll(path)
                         ? "Test A: This file is a 64 bit Windows DLL.\n"
                         : "Test A: This file is NOT a 64 bit Windows DLL.\n");
    } else {
        console->Out("DllInfo from a 32 bit process for: %s\n", path);
        void* saved = nullptr;
        // Windows redirects a 32-bit process from System32 to SysWOW64, so without this the test
        // could look at a different file from the one named. The saved value is needed to undo the
        // change.
        if (QvSystem::DisableWow64FsRedirection(&saved)) {
            console->Out(QvFile::IsPe64BitDll(path)
                             ? "Test C: This file is a 64 bit Windows DLL.\n"
                             : "Test C: This file is NOT a 64 bit Windows DLL.\n");
            // Redirection must be back on before anything else runs. If that fails, the option
            // stops with 1 and skips Test B. After a successful restore Test B works with
            // redirection on, so for a System32 path it may read the SysWOW64 file.
            if (!QvSystem::RevertWow64FsRedirection(saved)) {
                console->Out("ERROR: Test C: failed to restore redirection.\n");
                return 1;
            }
        } else {
            console->Out("Test C: Failed to disable file system redirection\n");
        }
    }
    DllTestB(path, console);
    return 0;
}

// Serves two options: "-dirlistdetail" adds a block of facts to each entry, and another option
// word gives the short list.
int DirListOption(int, char** argv, QvScannerConsole* console) {
    const bool detail = strcmp(argv[1], "-dirlistdetail") == 0;
    QvString folder(argv[2]);
    // A lone "/" is the root itself; taking its slash away would leave an empty path.
    if (!folder.Equals("/")) {
        folder.RemoveTrailingSlash();
    }
    QvFileInfo facts;
    if (!QvFile::GetInfoAboutFileOrDir(&folder, &facts)) {
        console->Out("Directory does not exist: %s\n", folder.GetCStr());
        return 0;
    }
    if (!facts.isDirectory) {
        console->Out("This is not a directory: %s\n", folder.GetCStr());
        return 0;
    }
    // Links are refused rather than followed, so the listing cannot silently show the content of
    // some other folder.
    if (facts.isSymLinkOrReparsePoint) {
        console->Out("This is a symlink or reparse point: %s\n", folder.GetCStr());
        return 0;
    }
    QvFileInfoList entries;
    if (!QvFile::GetListOfFileInfosInDir(&folder, &entries)) {
        console->Out("ERROR: QvFile::GetListOfFileInfosInDir failed for: %s\n", folder.GetCStr());
        return 0;
    }
    if (entries.count == 0) {
        console->Out("Directory contained zero files: %s\n", folder.GetCStr());
        return 0;
    }
    console->Out(detail ? "DirList of %d items for: %s\n\n" : "DirList of %d items for: %s\n",
                 entries.count, folder.GetCStr());
    for (int32_t i = 0; i < entries.count; ++i) {
        const QvFileInfo& entry = *entries.items[i];
        console->Out(" Item %3d - %s: %s\n", i, entry.isDirectory ? " dir" : "file",
                     entry.name->GetCStr());
        if (!detail) {
            continue;
        }
        // The facts are collected into one string and sent with a single console call. The block
        // already ends in a newline, so the one in the format adds an empty line between entries.
        QvString block;
        block.AppendFormat("  fileSizeInBytes: %lld\n",
                           static_cast<long long>(entry.fileSizeInBytes));
        block.AppendFormat("  rsrcForkInBytes: %lld\n",
                           static_cast<long long>(entry.rsrcForkSizeInBytes));
        block.AppendFormat("  isDirectory: %s\n", TrueFalse(entry.isDirectory));
        block.AppendFormat("  isSymLinkOrReparsePoint: %s\n",
                           TrueFalse(entry.isSymLinkOrReparsePoint));
        block.AppendFormat("  isBundlePackageDir: %s\n", TrueFalse(entry.isBundlePackageDir));
        block.AppendFormat("  isAliasFile: %s\n", TrueFalse(entry.isAliasFile));
        block.AppendFormat("  creationTime (GMT): %s\n",
                           TimeText(entry.creationTimeMillis).GetCStr());
        block.AppendFormat("  lastModifiedTime (GMT): %s\n",
                           TimeText(entry.tModifiedTimeMillis).GetCStr());
        console->Out("%s\n", block.GetCStr());
    }
    // Printed only after the loop has gone through the entries, so a missing "End." means that the
    // option stopped early.
    console->Out("End.\n");
    return 0;
}

int CopyRsrcForkOption(int, char** argv, QvScannerConsole* console) {
    const char* source = argv[2];
    console->Out("FileInfo for: %s\n", source);
    QvFileInfo info;
    if (!QvFile::GetInfoAboutFileOrDir(source, &info)) {
        console->Out("File does not exist.\n");
        return 0;
    }
    if (info.rsrcForkSizeInBytes == 0) {
        console->Out("File has no resource fork.\n");
        return 0;
    }
    int32_t length = 0;
    int64_t companion = 0;
    char* fork = QvFile::ReadRsrcForkIntoBuf(&length, &companion);
    if (fork == nullptr) {
        console->Out("ERROR: Something went wrong reading resource fork.\n");
        return 0;
    }
    // The fork is binary data, so its length is passed along and no terminator is relied on. The
    // buffer is freed below whether or not the write succeeds.
    if (QvFile::WriteFileToDisk(argv[3], fork, length)) {
        console->Out("SUCCESS: Wrote %d bytes to file: %s\n", length, argv[3]);
    } else {
        console->Out("ERROR: Something went wrong writing to file: %s\n", argv[3]);
    }
    free(fork);
    return 0;
}

// The pattern comes before the path, as with the usual grep. One function covers both spellings:
// the third argument of QvGrepFile is true only for "-igrep".
int GrepOption(int, char** argv, QvScannerConsole* console) {
    const char* pattern = argv[2];
    const char* path = argv[3];
    if (!QvFile::FileExists(path)) {
        console->Out("File does not exist: %s\n", path);
        return 0;
    }
    console->Out("Grep returned the following for file: %s\n", path);
    QvStringVector numbers;
    QvStringVector lines;
    QvString error;
    if (!QvFastFileReader::QvGrepFile(path, pattern, strcmp(argv[1], "-igrep") == 0,
                                      kGrepMaxMatches, &numbers, &lines, &error)) {
        console->Out("An error occurred, is the file readable?, errStr=%s\n", error.GetCStr());
        console->Out("Done.\n");
        return 0;
    }
    // The two vectors run in parallel: numbers[i] is the line number, already as text, of
    // lines[i]. No match leaves them empty and prints just the closing line.
    for (int32_t i = 0; i < lines.GetCount(); ++i) {
        console->Out("Line %s: %s\n", numbers.GetAt(i)->GetCStr(), lines.GetAt(i)->GetCStr());
    }
    console->Out("Done.\n");
    return 0;
}

int ExplainFileOption(int, char** argv, QvScannerConsole* console) {
    QvString name(argv[2]);
    QvString report(argv[3]);
    // Names are matched as substrings, so a very short one would hit far too many list lines. "ab"
    // is refused and "abc" accepted; a refusal leaves the report file untouched.
    if (name.GetLength() < kShortestExplainedName) {
        console->Out("\nERROR: file to explain must be at least 3 characters: %s\n",
                     name.GetCStr());
        return 0;
    }
    QvString diagnosis;
    if (!QvExplainFile(&name, &report, &diagnosis)) {
        console->Out("\nERROR: could not produce a report, is file writeable:\n%s\n",
                     report.GetCStr());
        return 0;
    }
    console->Out("\nDone.  Please email Quorvane support this file:\n%s\n\n", report.GetCStr());
    console->Out("\nPrimaryDiagnosis:\n%s\n\n", diagnosis.GetCStr());
    return 0;
}

// Checks argc itself, unlike the other options here: 3 stands for program, option and path. The
// verdict is in the PASS or FAIL prefix of the output; a return value of 1 means only that there
// was no file to check.
int CheckCodeSignatureOption(int argc, char** argv, QvScannerConsole* console) {
    if (argc < 3) {
        console->Out("FAIL:Please specify a path to a file.\n");
        return 1;
    }
    const char* path = argv[2];
    if (!QvFile::FileExists(path)) {
        console->Out("FAIL:File \"%s\" does not exist.\n", path);
        return 1;
    }
    if (QvSystem::IsFileValidAndTrusted(path)) {
        console->Out("PASS:%s has a valid code signature.\n", path);
    } else {
        console->Out("FAIL:%s does not have a valid code signature.\n", path);
    }
    // Applies the same check to the running program, as named by argv[0]. It prints only on
    // failure, so no self test line means that it passed.
    if (!QvSystem::IsFileValidAndTrusted(argv[0])) {
        console->Out("FAIL:%s does not have a valid code signature (self test).\n", argv[0]);
    }
    return 0;
}
