// The done-file size cap, and (from the shared library) the list of done
// files and their folder, which every pass over the done files starts from.
// The engine's main thread calls these.
#pragma once

#include <cstdint>

#include "state/qvdatafolderfiles.h"

class QvString;

// The done-file size cap in bytes: 2,047,800,000 in the 64-bit build,
// 838,860,800 in the 32-bit build. Set once at start and never changed; no
// append may make a done file larger.
extern int64_t maxNumBytes;

// Returns when appending numBytesToAppend bytes keeps the done file within
// maxNumBytes (none counts as empty; a size not had: pass failed, exit 1).
// Otherwise it logs the sizes and the caller's name, pauses backups
// ("internal_client_problem"), sets the overview state "not_running", deletes
// the stop flag and exits 0, leaving the four-hour lock to go stale.
void CheckIfThis_qv_done_FileCanHandleTheAppend_PauseAndExitIfItCannot(const QvString* qvDoneFile,
                                                                      int64_t numBytesToAppend,
                                                                      const char* callerName);

// The value-free callback of hash tables whose values are single malloc'ed
// blocks: frees the value.
void FreeHashTableItem(void* value);
