/*
 * Works out what the program is called and cuts its command line into arguments.
 * GetModulePathAndShortName builds an absolute program path and leaves the shortening to
 * QvFetcherShortName. The short name then becomes entry 0 of the vector that
 * SplitCommandLineIntoArgs fills, and QvFetcherWorkerIdentity derives the worker's logging name
 * from it. Bad input ends in a log line and a shorter vector, not in an error result, so callers
 * have to check the number of entries themselves.
 */
#include "startup/qvfetchercommandline.h"

#include <cstring>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvprocessarguments.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

constexpr char kDefaultShortName[] = "qvfetcher.exe";

bool IsArgumentSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Adds an argument; false (logged) when the vector is full or the argument
// too long, which ends the splitting.
bool AddArgument(const QvString& token, QvStringVector* argv) {
    // Entry 0, the short name, counts towards the limit of 250, which leaves room for 249 real
    // arguments.
    if (argv->GetCount() >= kQvFetcherMostArguments) {
        Qvfetcher_PrintErrStrToLogs("ERROR: too many args, ignoring the rest");
        return false;
    }
    if (token.GetLength() > kQvFetcherLongestArgument) {
        Qvfetcher_PrintErrStrToLogs("ERROR: arg too long, ignoring it and the rest");
        return false;
    }
    argv->AddCopy(token.GetCStr());
    return true;
}

// A quote where none may be: the message, the argument so far and two empty
// lines, then the program's name.
void LogQuoteError(const char* message, const QvString& token, const char* shortName) {
    Qvfetcher_PrintErrStrToLogs(message);
    Qvfetcher_PrintErrStrToLogs(token.GetCStr());
    Qvfetcher_PrintErrStrToLogs("\n");
    Qvfetcher_PrintErrStrToLogs("\n");
    Qvfetcher_commandLineErr(shortName);
}

}  // namespace

void Qvfetcher_PrintErrStrToLogs(const char* text) {
    QvLogPrintf("Qvfetcher_PrintErrStrToLogs: %s", text != nullptr ? text : "");
}

void Qvfetcher_commandLineErr(const char* text) {
    QvLogPrintf("Qvfetcher_commandLineErr: %s", text != nullptr ? text : "");
}

void QvFetcherShortName(const QvString* fullPath, const QvString* currentFolder,
                        QvString* shortName) {
    if (fullPath->GetLength() < 3 || currentFolder->GetLength() < 3) {
        shortName->Set(kDefaultShortName);
        return;
    }
    if (fullPath->StartsWith(currentFolder) && currentFolder->GetLength() < fullPath->GetLength()) {
        // With "C:\a" and "C:\a\b.exe", rest starts at 4, the separator there moves it to 5, and
        // "b.exe" remains. A root such as "C:\" already ends in its separator, so nothing is
        // skipped.
        int32_t rest = currentFolder->GetLength();
        const char next = fullPath->GetCharAt(rest);
        if (next == '\\' || next == '/')
            ++rest;
        if (rest < fullPath->GetLength()) {
            shortName->Set(fullPath->GetCStr() + rest);
            return;
        }
    }
    // FindLastSlash gives a negative index when there is no separator, and the whole path is then
    // the name.
    const int32_t slash = fullPath->FindLastSlash();
    shortName->Set(fullPath->GetCStr() + (slash >= 0 ? slash + 1 : 0));
}

void GetModulePathAndShortName(const std::string& argument0, QvString* fullPath,
                               QvString* shortName) {
    QvString current;
    QvFile::GetCurrentDir(&current);
    // Windows names the current folder without its final separator (but for
    // a drive's root).
    if (current.GetLength() > 3)
        current.RemoveTrailingSlash();
    fullPath->Set(qvhost::ProgramPathOfArgument(argument0).c_str());
    // A second character other than ":" means no drive letter, so the path is taken as relative:
    // "x.exe" in "C:\dir" becomes "C:\dir\x.exe".
    if (fullPath->GetLength() >= 2 && fullPath->GetCharAt(1) != ':' && !current.IsEmpty()) {
        QvString absolute(&current);
        // Only a drive's root still ends in a separator here, and it must not get a second one.
        if (!absolute.EndsWith("\\"))
            absolute.AppendChar('\\');
        absolute.Append(fullPath);
        fullPath->Set(&absolute);
    }
    if (fullPath->GetLength() < 3) {
        fullPath->Set(kDefaultShortName);
        shortName->Set(kDefaultShortName);
        return;
    }
    // A current folder the host cannot name as a Windows path (one outside
    // every drive) is none: the short name is then the program's own name.
    if (current.IsEmpty()) {
        const int32_t slash = fullPath->FindLastSlash();
        shortName->Set(fullPath->GetCStr() + (slash >= 0 ? slash + 1 : 0));
        return;
    }
    QvFetcherShortName(fullPath, &current, shortName);
}

void SplitCommandLineIntoArgs(const char* commandLine, const char* shortName, int* argc,
                              QvStringVector* argv) {
    argv->Clear();
    argv->AddCopy(shortName != nullptr ? shortName : "");
    const char* text = commandLine != nullptr ? commandLine : "";
    QvString token;
    bool quoted = false;
    // The loop has no end condition because the final zero byte must be handled too: it closes the
    // last unquoted argument or reveals a missing end quote.
    for (const char* p = text;; ++p) {
        const char c = *p;
        if (quoted) {
            if (c == '\0') {
                LogQuoteError("ERROR: end-quote missing from final arg: ", token, shortName);
                break;
            }
            if (c == '"') {
                quoted = false;
                // A closing quote ends the argument at once, without waiting for a separator, so
                // "a b"c with its quotes gives the two entries a b and c.
                if (!token.IsEmpty() && !AddArgument(token, argv))
                    break;
                token.Clear();
            } else {
                token.AppendChar(c);
            }
            continue;
        }
        if (c == '\0' || IsArgumentSeparator(c)) {
            if (!token.IsEmpty() && !AddArgument(token, argv))
                break;
            token.Clear();
            if (c == '\0')
                break;
            continue;
        }
        if (c == '"') {
            if (token.IsEmpty()) {
                quoted = true;
            } else {
                // The quote is skipped but the token is kept, so collection goes on and ab"c
                // becomes abc.
                LogQuoteError("ERROR: quotes are not allowed inside args: ", token, shortName);
            }
            continue;
        }
        token.AppendChar(c);
    }
    *argc = argv->GetCount();
}

void QvFetcherWorkerIdentity(const QvString* shortName, QvString* identity) {
    identity->Clear();
    // For "qvfetch_thread07.exe" the match is at 7. The text from 8 on is "thread07.exe", which
    // loses its last 4 characters and goes behind "qvfetch_".
    const int32_t at = shortName->Find(0, "_thread");
    if (at < 0)
        return;
    identity->Set(shortName->Find(0, "qvfetch_") >= 0 ? "qvfetch_" : "qvfetcher_");
    QvString rest = shortName->Substring(at + 1, shortName->GetLength());
    if (rest.EndsWith(".exe"))
        rest.Erase(rest.GetLength() - 4, 4);
    identity->Append(&rest);
}
