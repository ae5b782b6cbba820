// The self-heal: the data centre's file check of all done files, and the
// instructions of a reply that is not clean, carried out kind by kind in a
// fixed order: done files whose combined copy shrank on the server are
// repaired by download (qvdonerepair.h); done files the data centre wants
// deleted are commented out whole; a storage id or vault target is aged out
// (qvageout.h); file ids are removed from all done files, with every id of
// the same large file; done files whose server copy failed verification are
// pushed again. When a done file changed, every locally modified done file
// is pushed. Each instruction leaves a line in a report list of "qvreports".
//
// The reply names done files by their server names. Only names of the form
// the data centre gives ("qv_done_" and an 8-digit date with the exact
// suffix of each kind, or the 46-character "qv_comb_" name of a shrunk copy)
// are turned into local paths; any other name is logged and skipped, so a
// reply can never make the engine touch a file outside the done-file folder.
//
// Everything runs on the engine's main thread under its four-hour file-id
// lock, whose handle the caller hands in.
#pragma once

#include <cstdint>

class QvHashTable;
class QvLockHandle;
class QvString;
class QvStringVector;
struct QvPushKeys;

// The engine's host-information exchanges the self-heal uses. The engine's
// entry installs them; while one is missing, its step is logged and left out.
struct QvSelfHealHostSync {
    // Host information and upload targets refreshed before a run, for the
    // worker count; the result is not looked at.
    void (*refreshHostInfoAndTargets)(int32_t workerCount, QvLockHandle* lock) = nullptr;
    // One sync-host-info exchange, whose reply the exchange stores itself;
    // true on success with the reply text in *result.
    bool (*syncHostInfo)(QvString* result) = nullptr;
};
void SetSelfHealHostSync(const QvSelfHealHostSync& sync);

// "-selfheal": the whole self-heal with fresh key material, after pushing
// the locally modified done files. True when a local done file was changed.
bool DoFullSelfHeal(QvLockHandle* lock);

// The self-heal of a safety-frozen backup of a user without a private
// encryption key, run silently by the backup pass: as DoFullSelfHeal without
// the push first. False at once for a user with a private key.
bool DoPartialSelfHeal_ToRepairSafetyFreeze(QvLockHandle* lock);

// One run over the file check's reply with the caller's key material. True
// when a comment-out, age-out or removal changed a local done file (a repair
// or a push does not count).
bool SelfHealQvDoneFiles(const QvString* hguid, const QvPushKeys* keys, QvLockHandle* lock);

// True when "qvreports\qvstat_lastcheck_selfheal.dat" names a time at most 7
// hours from now, either side.
bool SelfHealingHasBeenRunInLast7Hours();
// Writes the current time into that marker.
void WriteSelfHealingLastRunTime();

// True when the file id ever belonged to a large file whose name the done
// files give; retVec (emptied first) then holds the id, the large file's own
// id and the ids of all its chunks. *chunkTable is the run's table of chunk
// names to ids, loaded from "qvfileids.dat" on first use (the caller deletes
// it). Reads every done file once.
bool QvFileIdHasEverBeenPartOfALargeFile(const char* qvShortFileId, QvStringVector* retVec,
                                         QvHashTable** chunkTable);

// Refreshes the stored sync-host-info reply after a lifted freeze: up to 3
// exchanges, 15 seconds apart.
void UpdateQvdcSynchostinfoXmlFromServer();

// The local done file's simple name ("qv_done_YYYYMMDD_0.dat") for a name in
// the file check's reply, by the element that carries it; false for a name
// not of that element's form.
bool LocalNameForShrunkElement(const QvString* serverName, QvString* localName);
bool LocalNameForDeleteElement(const QvString* serverName, QvString* localName);
bool LocalNameForVerifyFailedElement(const QvString* serverName, QvString* localName);
