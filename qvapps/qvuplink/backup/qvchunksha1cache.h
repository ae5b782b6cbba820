// The engine-wide cache from large-file chunk ids to SHA-1 and date-time,
// which the large-file preparation builds from the done files when it is
// none. A pass that rewrites done files discards it, so it is built again
// from what the done files now say.
#pragma once

class QvHashTable;

// None until the large-file preparation builds it; owned by the engine.
extern QvHashTable* global_hash_chunkQvFileIdToSha1_dateTime_RetainCache;

// Deletes the cache (when there is one) and sets it to none; true when there
// was one.
bool DiscardChunkSha1RetainCache();
