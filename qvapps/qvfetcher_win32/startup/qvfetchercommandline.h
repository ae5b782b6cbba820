// The restore downloader's command line: its own path and short name, the
// splitting of the command line into arguments, and the identity a worker
// copy logs by.
#pragma once

#include <string>

class QvString;
class QvStringVector;

// The argument vector holds at most this many entries (the short name
// first); an argument holds at most kQvFetcherLongestArgument bytes.
inline constexpr int kQvFetcherMostArguments = 250;
inline constexpr int kQvFetcherLongestArgument = 1999;

// The program's short name from its full path and the current folder
// (without a trailing separator, as Windows gives it): the rest of the full
// path behind the current folder when that is a byte-wise prefix of it and
// shorter (one "\" or "/" behind the prefix skipped; an empty rest does not
// count), else the part behind the last "\" or "/" (the whole path without
// one). "qvfetcher.exe" when the current folder has fewer than 3 characters.
void QvFetcherShortName(const QvString* fullPath, const QvString* currentFolder,
                        QvString* shortName);

// GetModulePathAndShortName: the program's full path (the file argv[0]
// names, in the suite's Windows form) and its short name from the current
// folder; the program's own name when the current folder lies outside
// every drive. Both "qvfetcher.exe" when the full path has fewer than 3
// characters.
void GetModulePathAndShortName(const std::string& argument0, QvString* fullPath,
                               QvString* shortName);

// Splits the command line (without the program) into argv: entry 0 a copy
// of the short name, then one entry per argument. Blanks, tabs, CR and LF
// separate arguments; a double quote at the start of an argument quotes it
// up to the next double quote (blanks included; an empty pair gives no
// argument); a double quote inside an argument is dropped and logged; an
// argument whose end quote is missing is dropped and logged, and the
// splitting ends. Past kQvFetcherMostArguments entries, or at an argument
// longer than kQvFetcherLongestArgument bytes, the splitting ends (logged).
// *argc is the number of entries.
void SplitCommandLineIntoArgs(const char* commandLine, const char* shortName, int* argc,
                              QvStringVector* argv);

// The name a worker copy logs by: empty unless the short name contains
// "_thread"; then "qvfetch_" (when it contains "qvfetch_") or "qvfetcher_",
// followed by the short name from the "thread" of "_thread" on, without a
// final ".exe" ("qvfetch_thread07.exe" gives "qvfetch_thread07").
void QvFetcherWorkerIdentity(const QvString* shortName, QvString* identity);

// The two error-line writers of the command line: "Qvfetcher_PrintErrStrToLogs: "
// and "Qvfetcher_commandLineErr: ", each followed by the text.
void Qvfetcher_PrintErrStrToLogs(const char* text);
void Qvfetcher_commandLineErr(const char* text);
