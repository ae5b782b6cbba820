// The todo file: the list of files a backup pass is to send, in the folder
// "qvbackup\qvdatacenter" of the data folder.
//
// Name: "qv_todo_" + the UTC date "YYYYMMDD" + "_0.dat"; when that name is
// taken, "_01" to "_98" go before ".dat". While written it is called its name
// + "_" + the process id + ".tmp". No header or trailer; one line per file,
// fields separated by one TAB, each line ended by LF alone:
//
//   offset  field
//   0       line version "1"
//   2       instruction "+" (send this file)
//   4       file id, 16 lower-case hex digits
//   21      last-modified time, 16 hex digits (GMT milliseconds), as the file
//           list gives it
//   38      size in bytes, decimal, as the file list gives it, then TAB
//   after   the full path (any character but LF)
//
// The shortest valid line has 42 characters without its LF.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

class QvStringVector;

namespace qvtodo {

inline constexpr char kFolder[] = "qvbackup\\qvdatacenter\\";
inline constexpr char kNamePrefix[] = "qv_todo_";
inline constexpr char kFinalSuffix[] = ".dat";
inline constexpr int kHighestNameNumber = 98;

inline constexpr char kLineVersion = '1';
inline constexpr char kInstructionSend = '+';
inline constexpr int kFileIdOffset = 4;
inline constexpr int kFileIdLength = 16;
inline constexpr int kTimeOffset = 21;
inline constexpr int kTimeLength = 16;
inline constexpr int kSizeOffset = 38;
inline constexpr int kShortestLine = 42;
// A reader takes a line of at least this many characters that begins with
// the line version, and skips it when its path is shorter than 2 characters.
inline constexpr int kShortestReadableLine = 40;
inline constexpr int kShortestReadablePath = 2;

}  // namespace qvtodo

// The folder of the todo files: data folder + "qvbackup\qvdatacenter\".
void GetTodoFolder(QvString* folder);

// The todo file name for a date "YYYYMMDD" and a name number: 0 gives
// "qv_todo_<date>_0.dat", 1 to 98 "qv_todo_<date>_0_NN.dat"; in the folder.
void ComposeTodoFilePath(const char* date, int number, QvString* path);

// The temporary twin of a todo file path: path + "_" + process id + ".tmp".
void ComposeTodoTemporaryPath(const QvString* path, QvString* temporary);

// Appends one todo line for a file to send, LF included.
void AppendTodoLine(QvString* text, const char* fileId, const char* timeText, const char* sizeText,
                    int32_t sizeLength, const char* path, int32_t pathLength);

// Fills list with the full paths of all todo files (every entry of the
// folder whose name begins "qv_todo_": finished files, temporary twins and
// leftovers), sorted in byte order. The folder "qvbackup" is made when
// missing. False (logged, the list empty) when the folder is there but
// could not be listed: it may hold any todo file; true otherwise, also for
// no folder at all.
bool GetListOfTodoFilesOnSystem(QvStringVector* list);

// Deletes every todo file before the done files are rewritten (a todo list
// made from the old lines must not be sent against the new ones), logging
// "<entry> - found <n> qv_todo_ files, so removing them all" when there are
// any. False (logged) when the todo files could not be listed or one of them
// is still there: the rewrite must wait for a run that can remove them.
bool RemoveEveryTodoFileBeforeARewrite(const char* entry);

// Moves from over to in up to 19 attempts; after each of the first 18
// failures logs warning + "count=<failures before, from 0>, filename: <to>"
// and sleeps 200 ms; after the 19th logs error + <to>. False when every
// attempt failed.
bool MoveIntoPlaceWithRetries(const QvString* from, const QvString* to, const char* warning,
                              const char* error);
