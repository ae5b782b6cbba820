// The date-times the done lines give to the versions of files.
//
// A batch's date-time is in the name of the stored batch, so batch
// date-times are strictly increasing on this host, across engine runs too.
// Batches are encoded faster than one a second in a first backup, so the
// date-times issued then run ahead of the clock (tens of seconds at the end
// of a large first backup).
//
// Every other version line takes its event time from the clock: a file
// whose content is stored already (a dedup line), a file sent alone, a large
// file and its chunks, a deletion. Taken from the clock alone, such a line
// would be stamped earlier than a batch version written before it, and a
// restore, which orders a file's versions by time, would return the older
// version. So these times are never earlier than the last batch date-time
// issued, and each round of sending (one todo file, one check for deleted
// files) starts strictly after every date-time given out before it: a file
// appears once in a round, so two versions of one file never share a time.
//
// The latest date-time given to any version is kept in
// "qvbackup\qvlastbatchdatetime.dat", so the next run of the engine goes
// past it as well.
//
// Main thread only.
#pragma once

#include <cstdint>

// The date-time of a new batch at now (GMT milliseconds): now's, unless a
// later one is due: one second after the last batch's, and no earlier than
// the round's start. Writes "YYYYMMDDhhmmss" and NUL into dateTime.
void ChooseBatchDateTime(int64_t now, char* dateTime);

// The event date-time of a version recorded at now (GMT milliseconds) that
// is not a batch's: now's, the last batch's, or the round's start, whichever
// is latest. Writes "YYYYMMDDhhmmss" and NUL into dateTime.
void ChooseVersionEventDateTime(int64_t now, char* dateTime);

// Starts a round of sending: every date-time issued from now on is later
// than all issued before. A process starts with a round begun.
void BeginVersionRound();

// Forgets what is kept in memory (the file stays), as at process start.
void ForgetBatchDateTimesForTesting();
