// The sort phase of a todo list production: rewrites the finished todo file
// in sending order. First the large file whose chunked upload is under way,
// then the smallest file of each drive, then every file from the smallest to
// the largest (equal sizes by path, compared as signed bytes), and last the
// files of up to 100 MiB that repeat the size and extension of an earlier
// one. A todo file too small, too large or not as expected stays in
// production order, which the transmission accepts as well.
#pragma once

#include <cstdint>

class QvHashTable;
class QvString;

// What the production hands to its sort phase.
struct QvTodoSortInput {
    const QvString* todoPath = nullptr;       // the finished todo file
    const QvString* temporaryPath = nullptr;  // its temporary twin
    // The lower-cased drive roots ("c:\") of the scheduled paths; the sort
    // removes the roots it has found a file for.
    QvHashTable* driveRoots = nullptr;
    int64_t filesSelected = 0;  // the production's totals, for the log
    int64_t bytesSelected = 0;
    int64_t productionStartMillis = 0;
    int64_t startMemoryMb = 0;  // private memory at the production's start
    int64_t peakMemoryMb = 0;   // and before the sort
};

// Sorts the todo file as above, through its temporary twin, using the
// scheduled counts numFilesSched and numBytesSched; rewrites the files
// remaining report to name the first files in the new order. Everything that
// goes wrong is logged and leaves the todo file as the production wrote it.
void SortPhaseAfterTodoListOfFiles(const QvTodoSortInput* input);

// True with name set when the large-file state file "currentlargefile.xml"
// (folder "qvbackup\qvdatacenter\qvcurrentlargefile") exists and its
// "qvfname" holds more than 2 characters; false with name empty otherwise (logged unless the file
// is missing). Makes the folder when missing.
bool GetFileNameOfTheCurrentLargeFileThatIsHalfTransmitted(QvString* name);
