// Rewriting done files. Done lines are never deleted: a line that must stop
// counting is commented out, its first character replaced by "#" and a purge
// marker that says why appended to it. A rewrite reads the done file line by
// line, builds the new contents in memory (every line is written back,
// commented out or not), writes them to the done file's name + ".tmp" and
// moves that over the done file (up to 20 attempts, 200 ms apart), so a
// reader sees the old or the new file, never a half one; then it appends
// bloat lines, because a pushed done file must not shrink.
//
// A done file whose read stops before its end is left as it is. A last line
// without its LF (an append cut short) is written back commented out with
// "_purge_torn_tail_", so nothing appended later runs into it.
//
// All of this runs on the engine's main thread under the four-hour file-id
// lock.
#pragma once

#include <cstdint>
#include <functional>

class QvDoneFileLineReader;
class QvHashTable;
class QvLockHandle;
class QvString;
class QvStringVector;

// ---- The four rewriting operations ----------------------------------------

// Comments out every line of one done file that does not begin "#" (marker
// "_purge_via_cmdline_"; an empty line becomes the marker alone), then adds 10
// bloat lines. True when the file was rewritten or nothing needed changing;
// false for a missing path, an unreadable file or a failed write or move.
bool CommentOutEntireFile(const QvString* qvDoneFile);

// Comments out, in every done file, each line whose file name is a key of
// fileNames, each large-file line ("!", chunk type "1") whose
// "<file id>_<event time>" is a key of metaKeys (optional), and every
// malformed line; tag (optional) follows the marker of each line commented
// out. Refreshes the lock first (null: none is held, as after a backup-state
// swap) and changes nothing when it has been lost.
// True when a done file was rewritten with a line commented out.
bool PurgeFileNamesFromAllQvDoneFiles(const QvHashTable* fileNames, const QvHashTable* metaKeys,
                                      const QvString* tag, QvLockHandle* lock);

// Comments out, in every done file, each line that names one of the 16-digit
// file ids as its file name's id, its stored copy's id or its chunk file id.
// A line removed for its stored copy adds its own file name's id to the set,
// so the later lines of that file name go too. Governance lines are kept.
// True when a done file was rewritten with a line commented out.
bool RemoveTheseQvFileIdsFromAllQvDoneFiles(const QvStringVector* fileIds);

// Deletes every todo file, then comments out every line of one done file (a
// version-4 or version-5 line only gets its "#"), then adds one bloat line;
// a done file that cannot be opened and is empty or missing gets one bloat
// line instead. True when the file was rewritten and at least one version-4
// or version-5 line was commented out; a todo file that could not be listed
// or deleted leaves the done file as it is (false).
bool CommentOutAllLinesInQvDoneAndBloatItByOneLine(const QvString* fullPathQvDone);

// ---- Pieces the passes over the done files share ----------------------------

// Appends line to content commented out: "#" in place of its first character
// (an empty line gets none), then the marker, then tag (may be null), LF.
void AppendCommentedOutLine(QvString* content, const QvString* line, const char* marker,
                            const char* tag);

// After the last line of a done file was read: appends the bytes after its
// last LF (an append cut short), commented out with "_purge_torn_tail_" (a
// comment line is kept as it is), and logs it. True when there were any.
bool AppendUnfinishedLastLine(QvDoneFileLineReader* reader, QvString* content,
                              const char* operationName);

enum class QvDoneSwapResult { kSwapped, kWriteFailed, kMoveFailed };

// Replaces the done file by content: writes the done file's name + ".tmp"
// whole, then moves it over the done file, up to 20 attempts 200 ms apart,
// and discards the engine's chunk SHA-1 cache, which was built from the old
// contents. A failed write or move leaves the done file as it was (a ".tmp"
// may stay).
QvDoneSwapResult SwapInRewrittenDoneFile(const QvString* qvDoneFile, const QvString* content);

// One rewrite of one done file, as an operation names and logs it.
enum class QvUnopenableDoneFile { kLeave, kDeleteWhenEmpty, kBloatWhenEmpty };
struct QvDoneRewriteOp {
    const char* name;        // heads the log lines
    const char* openCode;    // follows "could not QvOpenFileReadOnly"
    QvUnopenableDoneFile unopenable;  // a done file that cannot be opened
    const char* successText;  // logged with the path after the move
    int bloatLines;           // appended after the move
    int32_t reserve;          // bytes reserved for the new contents
};
enum class QvDoneRewriteResult { kUnchanged, kRewritten, kSkipped, kWriteFailed, kMoveFailed };

// Appends the line's new form (with its LF) to content; true when that
// changed the file. Comment lines never reach it.
using QvDoneLineDecision = std::function<bool(const QvString* line, QvString* content)>;

// Reads one done file line by line and, when a decision changed it, swaps in
// the new contents and adds the operation's bloat lines. Comment lines are
// copied; an unfinished last line is commented out; a file whose read stops
// early or that cannot be opened is skipped (an empty one deleted or bloated
// as the operation says). Failed writes and moves are logged.
QvDoneRewriteResult RewriteDoneFileLineByLine(const QvDoneRewriteOp& op, const QvString* path,
                                              const QvDoneLineDecision& decide);

// Moving the rewritten file into place: attempts and their spacing.
inline constexpr int kDoneFileMoveAttempts = 20;
inline constexpr int64_t kDoneFileMoveSleepMillis = 200;
