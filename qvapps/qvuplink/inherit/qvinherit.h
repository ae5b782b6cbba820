// Backup-state inheritance: the upload engine's two jobs that move another
// computer's server-side backup state onto this computer, and their common
// helpers. Both jobs report through the progress file "qv_ibs_progress.xml"
// (state/qvinheritprogress.h); the fetch-and-prepare job's result says
// only whether it could.
#pragma once

#include <cstdint>
#include <string>

class QvString;

// The fetch-and-prepare job: downloads the package of inheritance ibsCode in
// clumps and 40 MiB pieces into the data folder's "qvinherit" folder,
// unpacks it through the unzip that refuses entries leaving their folder,
// prepares the fresh file ids, settings, exclusion rules and install file,
// writes the swap list and the owner-only credentials file
// "fresh_extra.xml", raises "startqvuplink_ibs_swap_and_commit_flag.txt" and
// waits (up to an hour) for the swap-in job to report. A run whose progress
// file shows the same code still downloading (a killed run) resumes: it
// keeps that run's date-time, its complete clumps and the bytes of the clump
// it was fetching. "fresh_extra.xml" is gone on every exit. A stage that
// cannot be written into the progress file ends the job as a failure (no
// caller could follow it); false when that failure could not be written
// either: the progress file is then removed, when the job had not handed
// over yet, so that no caller waits on a stage that is no longer true.
bool InheritBackupStateFromHguid_FetchIbsAndPrepIt(
    const QvString* hexEmail, const QvString* hexPassword, const QvString* hexPrivateKey,
    const QvString* authToken, const QvString* hguidToInheritFrom, const QvString* ibsCode);

// The swap-in job: archives every file the swap list replaces, installs the
// prepared files, commits with the data centre and, on success, ties this
// computer's volumes to the inherited host GUID and grows every done file;
// on any failure from the archive step on, it rolls back. It holds the
// swap lock ("qvinherit\swap_in.lock") for its run and does nothing while
// another holds it, and notes each move in "swap_journal.txt" of the unpack
// folder before making it, for QvFinishOrUndoInterruptedInheritSwap.
void InheritBackupStateFromHguid_SwapInCurrentIbsAndCommit();

// Finishes or undoes a swap-in job that ended in the middle of its swap (it
// was killed, or the computer stopped), so that this computer has one whole
// set of state files: when the progress file shows "tbs_swapping_files" and
// no swap-in job holds the swap lock, the job's journal tells which moves
// were made. A swap the data centre took is finished as the job would have
// (result "tbs_finished_swap"); any other is rolled back (result code 11,
// or 12 with the archive kept when a file could not be put back). Nothing
// when no swap was interrupted. A swap whose lock another holds (a live
// swap-in job, or another start finishing or undoing it) is waited for, up
// to two minutes; when the lock is still held then, the answer is false and
// *why (may be null) says so in a line for the log and the console: the
// caller runs nothing. True otherwise: no swap was interrupted, or it was
// finished or undone. The engine calls it at every start, before its
// command; a swap-in job that finds an interrupted swap does the same
// instead of its own. An inheritance the data centre took whose volume
// identities could not all be tied to the inherited host GUID (result code
// 13) has them tied here, when no other program holds the swap lock: once
// every one is tied, the progress file says "tbs_finished_files_swap"; until
// then each start tries again.
bool QvFinishOrUndoInterruptedInheritSwap(QvString* why);

// True while a swap-in job (or whoever finishes or undoes an interrupted
// swap) holds the swap lock; false once it ended. A swap-in job writes its
// last stage before it lets the lock go.
bool QvInheritSwapLockHeld();

// Called right after the fetch-and-prepare job raised the swap-in flag (the
// background service starts the swap-in job on it); tests install one that
// runs the swap-in job at once. Null (the default): nothing.
void SetInheritSwapInStarterForTesting(void (*starter)());

// ---- Shared by both jobs ---------------------------------------------------

// The data folder's "qvinherit" folder, without a trailing separator.
QvString InheritFolder();
// What stands for the inheritance code in file and folder names: "ibs_" and
// 24 hex digits of the code's SHA-1. The code itself is a secret and names
// pass into log lines.
std::string InheritCodeForNames(const std::string& ibsCode);
// "unpack_" dateTime "_" and the code's name form, in the inheritance folder.
QvString InheritUnpackFolder(const std::string& dateTime, const std::string& ibsCode);
// A file of the unpack folder.
QvString InheritUnpackFile(const QvString* unpackFolder, const char* name);
// The text with every occurrence of the inheritance code masked, for a log
// line (the code is a secret, and paths carry it).
std::string InheritMasked(std::string text, const std::string& ibsCode);
