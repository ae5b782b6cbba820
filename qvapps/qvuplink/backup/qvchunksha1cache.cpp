// The chunk SHA-1 cache pointer.
#include "backup/qvchunksha1cache.h"

#include "text/qvhashtable.h"

QvHashTable* global_hash_chunkQvFileIdToSha1_dateTime_RetainCache = nullptr;

bool DiscardChunkSha1RetainCache() {
    if (global_hash_chunkQvFileIdToSha1_dateTime_RetainCache == nullptr) {
        return false;
    }
    delete global_hash_chunkQvFileIdToSha1_dateTime_RetainCache;
    // Left as it was, the pointer would name freed memory and a second call would delete it again.
    global_hash_chunkQvFileIdToSha1_dateTime_RetainCache = nullptr;
    return true;
}
