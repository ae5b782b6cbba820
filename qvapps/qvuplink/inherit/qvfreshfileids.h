// The file-id file ("qvfileids.dat") and the last-assigned file id rebuilt
// from a set of done files, for an inherited backup state and for the
// repair of the last-assigned file id.
#pragma once

class QvString;
class QvStringVector;

// Reads every done line of the files in doneFiles (in list order), comments
// out ("#" in place of the first character and a marker at the end) the
// lines that cannot be used, rewrites a done file that changed (through
// "<name>.tmp" and a move, then one bloat line), and then:
// - appends to freshFileIdsPath one LF-ended line per id in ascending id
//   order: the 16-character id, a TAB and the file name for chunk types "0"
//   and "1"; "x", the id, "_5_", the chunk sequence number, a TAB and the
//   file name for chunk type "5" (the file is not created when no id was
//   found);
// - writes the greatest id in lower-case hex (no leading zeros; "0" when
//   none) as the whole of lastAssignedPath.
// Ids are 16 lower-case hex digits of value 1 to 100,000,000; a file name (or
// chunk) seen with two ids keeps the smaller. The rollback-governance
// instructions of "g" lines are appended to *finalizedRollbackHistory,
// separated by ",". A last line without its line feed is read like any
// other line (and written back with one when the file is rewritten). False,
// logged, for a missing argument, an empty list, a done file that is not
// seen to be empty but could not be opened or read to its end (left as it
// is; no output is written), a rewritten
// done file whose temporary could not be written or moved into place, or a
// failed write of an output.
bool GenerateFreshQvFileIdsFromListOfQvDoneFiles(const QvStringVector* doneFiles,
                                                 const QvString* freshFileIdsPath,
                                                 const QvString* lastAssignedPath,
                                                 QvString* finalizedRollbackHistory);
