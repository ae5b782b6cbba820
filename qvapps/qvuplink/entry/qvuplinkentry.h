// The upload engine's entry: start-up, the call line in the log, and the
// dispatch of the one option a run serves.
#pragma once

#include <string>
#include <vector>

class QvConsole;
class QvString;
class QvUplinkRun;

// Runs the engine for the whole argument list (the program first, as
// ReadProgramArguments gives it): the process-wide start-up, then one
// handler. Returns the process's exit code: 0 when a handler ran to its
// end, 1 for a start-up failure, a missing, unknown or "-h" option, too few
// arguments, self-destruction, and the fatal ends each handler names.
int QvUplinkMain(const std::vector<std::string>& arguments, QvConsole& console);

// The name the process logs itself by. The engine is "qvuplink" (the
// 64-bit build "qvuplink64"). A program path holding "_thread" (any case)
// is a worker copy: a prefix and the rest of the path after that "_",
// without a final lower-case ".exe"; the prefix is "qvupl_" ("qvupl64_"),
// or "qvfetch_" ("qvfetch64_") when the path holds "down" (any case).
void QvComposeIdentity(const QvString* programPath, bool is64BitBuild, QvString* identity);

// The line that records how the engine was called: identity, process id,
// version, memory, and every argument after the program ("arg1=" the
// option ...), secret ones (QvCallLineArgumentIsMasked) as "xXxXxXx".
void QvComposeCallLine(const QvUplinkRun& run, unsigned processId, long long memoryMBytes,
                       QvString* line);

// Hands the done files' self-heal the engine's host-information exchanges:
// the refresh of host information and upload targets (into the slot
// targets), and one sync-host-info exchange, which succeeds only with a
// valid answer. The entry does this at start-up.
void QvInstallSelfHealHostSync();

// The end of the start-up for a run whose arguments are set: the usage for
// a missing or "-h" option, the self-destruction when its flag is set (exit
// code 1, whatever the option), the heal-request step, and the handler of
// the first matching row.
int QvDispatch(QvUplinkRun& run);
