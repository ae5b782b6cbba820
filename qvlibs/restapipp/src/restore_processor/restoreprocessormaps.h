// The restore registry: the process-wide owner of every restore
// (RestoreProcessor), in three maps, one per state folder below the restore
// folder: "active" (restores in any state but finished), "completedSuccess"
// and "completedFailed". It loads them from disk when the library starts,
// creates new ones, finds them by key, drives the active ones from the
// asynchronous worker threads (Tick), moves finished ones to the folder and
// map of their final state, pauses all at shutdown and deletes one on
// request.
//
// Keys are process-local (never stored): a new restore, each restore loaded
// and each restore moved to another map gets a new one, the smallest free.
//
// Thread-safety: each map's recursive mutex guards its membership (held for
// the whole of Tick, MoveFinished, CreateRestore and each query); restores
// move from the active map into the others only, taking the active map's
// mutex first. The keys mutex guards the key set and serialises LoadStep.
// Tick works only on the thread that loaded the active map.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "restore_processor/restoreprocessor.h"

namespace restapipp {

class RestoreProcessorMaps;

class RestoreProcessorMap {
public:
    RestoreProcessorMap(int32_t kind, RestoreProcessorMaps* owner);
    // Destroys every restore (their files stay).
    virtual ~RestoreProcessorMap();
    RestoreProcessorMap(const RestoreProcessorMap&) = delete;
    RestoreProcessorMap& operator=(const RestoreProcessorMap&) = delete;

    // The restore of the key; with create a new one under that key when
    // there is none; null otherwise.
    RestoreProcessor* FindOrCreate(uint64_t key, bool create);
    // A new restore under a new key; with fill it takes a copy of the
    // signed-in session (marked valid), the computer's key text when the
    // computer has private encryption, and the selection totals the session
    // holds for the computer.
    RestoreProcessor* CreateRestore(const void* fill, const std::string& hguid);
    // Destroys the restore and frees its key; false for an unknown key.
    bool Remove(uint64_t key);
    // Destroys every restore (keys stay taken).
    void Clear();
    // Drives the active restores one step (see restoreprocessormaps.cpp).
    bool Tick();
    // Moves (active map) or drops (other maps) the finished restores; true
    // when it handled one.
    bool MoveFinished();
    bool MoveFinishedIfActive();
    // Deletes the restore with the restore id, with its folder and log,
    // once its workers are idle (an active one is paused first); false when
    // no restore of the map has the id.
    bool DeleteRestore(const std::string& restoreId);
    // Pauses the running restores because the program ends; that pause is
    // not stored, so they go on at the next start.
    void PauseAllActive();
    // Restores in the state (of the account when one is given).
    size_t CountInState(int32_t state, const char* accountId);
    // Restores whose pause status is paused (of the account when given).
    size_t CountPaused(const char* accountId);
    // The restore folder, cached.
    const std::u16string& GetRootFolder();
    size_t Size();
    // The restore whose restore id equals the text (null when none).
    RestoreProcessor* FindByRestoreId(const std::string& restoreId);

    // Loading: once per map (false when it ran already).
    bool LoadOnce(std::unique_lock<std::mutex>& keysLock);
    bool LoadFromStateFolder();
    bool LoadRestores();

    std::recursive_mutex mutex;
    std::unordered_map<uint64_t, std::unique_ptr<RestoreProcessor>> restores;
    std::u16string rootFolder;
    const int32_t kind;
    RestoreProcessorMaps* const owner;
    std::atomic<bool> loadStarted{false};
    std::atomic<bool> loadDone{false};
    std::atomic<uint32_t> loaderThread{0};
};

class RestoreProcessorMaps {
public:
    // The registry, made on first use (any thread).
    static RestoreProcessorMaps& GetInstance();
    // The registry when it exists, else null.
    static RestoreProcessorMaps* FindInstance();
    // Makes the registry's end at process exit come after the library's
    // (whose worker thread drives the registry): statics made first are
    // destroyed last. Called before the library's own instance is made.
    static void OutliveTheLibrary();
    // For tests: destroys the registry and resets its process-wide values.
    static void ResetForTesting();

    // Stops loading, pauses and awaits the active restores, clears the maps.
    virtual ~RestoreProcessorMaps();

    // One step of the start-up load: the active, success and failure maps
    // in turn, one per call; registryLoaded once all three are loaded.
    void LoadStep();
    uint64_t NewKey();
    void ReleaseKey(uint64_t key);
    // At shutdown: pauses the active restores and waits until they report
    // paused, then clears the three maps.
    void PauseAllAndClear();
    // The map of a final or running state.
    RestoreProcessorMap& MapOfState(int32_t state);

    RestoreProcessorMap active{kRestoreStateActive, this};
    RestoreProcessorMap success{kRestoreStateCompletedSuccess, this};
    RestoreProcessorMap failure{kRestoreStateCompletedFailed, this};
    std::mutex keysMutex;
    std::unordered_set<uint64_t> keys;

    static std::atomic<bool> registryLoaded;
    static std::atomic<bool> registryStopping;
    static std::atomic<int64_t> activeRestoreCount;

private:
    RestoreProcessorMaps() = default;
};

// The pointer's value as a stream prints it (16 upper-case hex digits).
std::string PointerToString(const void* pointer);

}  // namespace restapipp
