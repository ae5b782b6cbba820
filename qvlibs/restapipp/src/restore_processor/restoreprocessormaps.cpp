/*
 * Keeps restores in three maps, one for those under way and two for finished ones, inside a single
 * registry. LoadStep fills one map per call from its state folder, and Tick then works only on the
 * thread that loaded that map. A tick asks restores for progress, starts at most one next action
 * and hands finished restores, folder included, from the active map to a completed one. Each map
 * has a recursive mutex and the shared set of keys a plain one; a map's mutex is taken before that
 * of the keys, never after it. At shutdown, running restores are asked to pause before the maps
 * are emptied.
 */
#include "restore_processor/restoreprocessormaps.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "config/configmanager.h"
#include "lib/apicontext.h"
#include "qvprocessid.h"
#include "utils/apppaths.h"
#include "utils/fileutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

// How long DeleteRestore and PauseAllAndClear sleep between two looks at restores that still have
// to come to rest.
constexpr auto kWaitStep = std::chrono::milliseconds(100);

// Guards each change of g_instance. Readers such as FindInstance load the pointer without it.
std::mutex g_instanceMutex;
std::atomic<RestoreProcessorMaps*> g_instance{nullptr};

// Deletes the registry when the static holder is destroyed. The pointer is exchanged for null
// before the delete runs, so FindInstance no longer returns a registry that is being torn down.
struct InstanceHolder {
    ~InstanceHolder() {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        delete g_instance.exchange(nullptr);
    }
};

// The holder is built on the first call, and static objects are destroyed in the reverse order of
// their construction. The moment of the first call therefore decides which other statics are still
// alive when the registry is deleted.
void MakeInstanceHolder() {
    static InstanceHolder holder;
}


// Any state that is not one of the two completed ones counts as active, the same default that
// MapOfState uses.
const char16_t* StateFolderName(int32_t kind) {
    switch (kind) {
        case kRestoreStateCompletedSuccess:
            return u"completedSuccess";
        case kRestoreStateCompletedFailed:
            return u"completedFailed";
        default:
            return u"active";
    }
}

// The action last completed: each record in a final state is remembered,
// and the walk stops at the first idle record after one.
int32_t LastCompletedAction(RestoreProcessor& restore) {
    RestoreProcessorAction* last = restore.GetLastCompletedAction();
    return last != nullptr ? last->action.load() : 0;
}

}  // namespace

std::atomic<bool> RestoreProcessorMaps::registryLoaded{false};
std::atomic<bool> RestoreProcessorMaps::registryStopping{false};
// Mirrors the size of the active map, idle restores included, so that PauseAllAndClear can tell
// without a lock whether there may be something to wait for. Code that adds to or removes from the
// active map has to update it.
std::atomic<int64_t> RestoreProcessorMaps::activeRestoreCount{0};

// Gives sixteen upper-case hex digits with leading zeros: 0x1A2B becomes "0000000000001A2B".
std::string PointerToString(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%016llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
    return text;
}

// ---- One map -------------------------------------------------------------------------

RestoreProcessorMap::RestoreProcessorMap(int32_t mapKind, RestoreProcessorMaps* mapOwner)
    : kind(mapKind), owner(mapOwner) {
    restores.reserve(8);
    restores.max_load_factor(1.0f);
}

RestoreProcessorMap::~RestoreProcessorMap() {
    Clear();
}

// Returns the restore under the key, or null when there is none and create is false. The map stays
// the owner, so the pointer is good only as long as the entry exists; hold the mutex around the
// call and the use when another thread could remove it.
RestoreProcessor* RestoreProcessorMap::FindOrCreate(uint64_t key, bool create) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    const auto found = restores.find(key);
    if (found != restores.end()) {
        return found->second.get();
    }
    if (!create) {
        return nullptr;
    }
    auto restore = std::make_unique<RestoreProcessor>(key, owner);
    RestoreProcessor* raw = restore.get();
    restores.emplace(key, std::move(restore));
    if (kind == kRestoreStateActive) {
        RestoreProcessorMaps::activeRestoreCount = static_cast<int64_t>(restores.size());
    }
    return raw;
}

// Makes a restore under a fresh key and, when fill is not null, copies the session's details into
// it. fill is only compared with null and never read through, so it acts as a switch. The mutex is
// taken again inside FindOrCreate, which works only because it is recursive.
RestoreProcessor* RestoreProcessorMap::CreateRestore(const void* fill, const std::string& hguid) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    RestoreProcessor* restore = FindOrCreate(owner->NewKey(), true);
    if (fill == nullptr) {
        return restore;
    }
    RestoreProcessorSessionInfo& info = restore->sessionInfo;
    info.hguid = hguid;
    if (ApiContext* context = ApiContext::FindInstance()) {
        BackendSession& session = context->session;
        // The session details come from one copy of the state, so address, account and token
        // belong together even if the session changes meanwhile. Address and token each prefer the
        // value from the server's response and fall back to the session's own when that is empty.
        const BackendSessionState state = session.CopyState();
        info.apiUrl = state.createSessionResponse.url.empty() ? state.apiUrl
                                                              : state.createSessionResponse.url;
        info.accountId = state.credentialsResponse.accountProfile.accountId;
        info.cluster_num = state.credentialsResponse.accountProfile.clusterNum;
        info.token.Set(state.credentialsResponse.authToken.empty() ? state.authToken
                                                                   : state.credentialsResponse.authToken,
                       true);
        info.treeBrowsingUrl = state.credentialsResponse.legacyTreeRestore.treeBrowsingUrl;
        info.email = state.emailAddress;
        OnlineComputerInfo computer;
        // For a computer that is not found the selected counters are set to 0 and no private key
        // is stored.
        const bool known = session.FindOnlineComputer(hguid, &computer);
        if (known && computer.computer.hasPrivateEncryption) {
            info.privateEncryptionKey.Set(computer.keyText);
            info.has_private_encryption = true;
        }
        restore->progressInfo.bytes.SetValue(
            kCounterSelected, known ? static_cast<double>(computer.selectedBytes) : 0.0);
        restore->progressInfo.files.SetValue(
            kCounterSelected, known ? static_cast<double>(computer.selectedFiles) : 0.0);
    }
    return restore;
}

// Takes the restore out under the lock but destroys it after this function's lock is released, so
// that a slow teardown need not hold up the map. Callers such as DeleteRestore and LoadRestores
// hold the recursive mutex themselves, and for them it stays locked throughout.
bool RestoreProcessorMap::Remove(uint64_t key) {
    std::unique_ptr<RestoreProcessor> removed;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        const auto found = restores.find(key);
        if (found == restores.end()) {
            return false;
        }
        removed = std::move(found->second);
        restores.erase(found);
        if (kind == kRestoreStateActive) {
            RestoreProcessorMaps::activeRestoreCount = static_cast<int64_t>(restores.size());
        }
    }
    removed.reset();
    // The key is given back only once the restore is gone. NewKey hands out the lowest free
    // number, so releasing it earlier could give a new restore the key of one still being
    // destroyed.
    owner->ReleaseKey(key);
    return true;
}

void RestoreProcessorMap::Clear() {
    std::unordered_map<uint64_t, std::unique_ptr<RestoreProcessor>> cleared;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // Swapping empties the map at once under the lock; the restores themselves are destroyed
        // when the local map goes out of scope, after the lock is released.
        cleared.swap(restores);
        if (kind == kRestoreStateActive) {
            RestoreProcessorMaps::activeRestoreCount = 0;
        }
    }
}

size_t RestoreProcessorMap::Size() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    return restores.size();
}

// The map is keyed by number, not by restore id, so this is a linear search. The pointer returned
// is still owned by the map and ends with its entry.
RestoreProcessor* RestoreProcessorMap::FindByRestoreId(const std::string& restoreId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (const auto& [key, restore] : restores) {
        if (restore->GetRestoreId() == restoreId) {
            return restore.get();
        }
    }
    return nullptr;
}

const std::u16string& RestoreProcessorMap::GetRootFolder() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The folder is worked out once and then kept, so a later change in the configuration does not
    // reach this map. When the configuration names no folder, the application's default is written
    // into it first, under the section's lock.
    if (rootFolder.empty()) {
        ConfigRestore& section = ConfigManager::GetInstance().restore;
        auto configLock = section.Lock();
        if (section.GetRestoreFolder().empty()) {
            section.SetRestoreFolder(StringUtils::WideToUtf8(AppPaths::Instance().GetRestoreFolder()));
        }
        rootFolder = StringUtils::Utf8ToWide(section.GetRestoreFolder());
    }
    return rootFolder;
}

// ---- Loading -------------------------------------------------------------------------------

bool RestoreProcessorMap::LoadOnce(std::unique_lock<std::mutex>& keysLock) {
    // A map that was started before returns false with keysLock still held, which lets LoadStep
    // try the next map under the same lock.
    if (loadStarted.load()) {
        return false;
    }
    // The keys' mutex must be free from here on. Loading calls NewKey, which locks it again, and a
    // std::mutex locked twice by one thread would deadlock; it also keeps the order of map first,
    // keys second.
    keysLock.unlock();
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        // Another thread may have got in between the check above and this lock, so the flag is
        // tested and set again under the map's mutex. Only the thread that sets it loads the
        // folder and becomes loaderThread, the one Tick accepts.
        if (loadStarted.exchange(true)) {
            return true;
        }
        loaderThread = QvGetCurrentThreadId();
        if (LoadFromStateFolder()) {
            LoadRestores();
        }
    }
    loadDone = true;
    return true;
}

bool RestoreProcessorMap::LoadFromStateFolder() {
    const std::u16string folder = FileUtils::CombinePath(GetRootFolder(), StateFolderName(kind));
    std::vector<std::u16string> entries;
    if (!FileUtils::GetDirectoryEntries(folder, kEntryDirectory, entries, 0)) {
        return false;
    }
    for (const std::u16string& entry : entries) {
        std::u16string name;
        FileUtils::SplitPath(entry, nullptr, &name);
        // What an earlier run moved aside to put a restore's folder in its
        // place and then could not remove is the older copy of a restore,
        // never one of its own: it goes now.
        if (FileUtils::IsAsideOfEndedProcess(StringUtils::WideToUtf8(name))) {
            WriteLogRecord(0, kSeverityWarning,
                           "the folder " + StringUtils::WideToUtf8(entry) +
                               " was set aside by an earlier run and left; removed");
            FileUtils::RemDir(entry, 0);
            continue;
        }
        // Each remaining folder gets an entry with its name as restore id, whatever that name is.
        // LoadRestores afterwards sorts out those that are not usable.
        RestoreProcessor* restore = FindOrCreate(owner->NewKey(), true);
        restore->SetRestoreId(StringUtils::WideToUtf8(name));
        restore->restoreState = kind;
        restore->ProcessorLocationUpdate();
    }
    return true;
}

bool RestoreProcessorMap::LoadRestores() {
    // Keys to remove are collected and dealt with after the loop, because Remove erases from the
    // map being walked and would invalidate the current position.
    std::vector<uint64_t> drop;
    bool hunksChanged = false;
    for (auto& [key, restore] : restores) {
        // The map's mutex is held during the whole load, and PauseAllAndClear needs it to empty
        // the map. These checks let a shutdown get through after the current step instead of after
        // the last restore.
        if (RestoreProcessorMaps::registryStopping.load()) {
            return false;
        }
        // A folder whose name could not come from a restore id is no restore.
        if (!IsSafeRestoreId(restore->GetRestoreId())) {
            drop.push_back(key);
            continue;
        }
        // A restore under way is another program's while that one holds its
        // folder: it is left alone, folder and all. One whose lock file
        // cannot be made (a full disk) is nobody else's: it stays, and is
        // worked on once its lock can be taken.
        bool lockNotMade = false;
        if (kind == kRestoreStateActive && !restore->TakeFolderLock(&lockNotMade)) {
            if (!lockNotMade) {
                WriteLogRecord(0, kSeverityWarning,
                               "the restore " + restore->GetRestoreId() +
                                   " is worked on by another program (its folder is locked); this one leaves it alone");
                drop.push_back(key);
                continue;
            }
            WriteLogRecord(0, kSeverityError,
                           "the restore " + restore->GetRestoreId() +
                               " could not be locked: its lock file could not be made in its folder (a full "
                               "disk, or a folder that refuses new files); it is kept and worked on once its "
                               "folder can be locked");
        }
        // A state file's temporary left by a run that ended before its move
        // (the file itself is the old one, whole) goes.
        FileUtils::RemoveTemporariesOfEndedWriters(restore->RestoreFolder(), 0);
        if (!restore->LoadRestoreInfo()) {
            // A restore stopped after the data centre named it but before
            // it first saved its state left only its folder: it never
            // started, and its folder goes. One whose state file is there
            // but could not be read is left as it is.
            if (kind == kRestoreStateActive && restore->FolderHoldsNoRestoreInfo()) {
                const std::u16string folder = restore->RestoreFolder();
                WriteLogRecord(0, kSeverityWarning,
                               "the restore folder " + StringUtils::WideToUtf8(folder) +
                                   " holds no restore_info.json: a restore stopped before it began; removed");
                FileUtils::RemDir(folder, 0);
            }
            drop.push_back(key);
            continue;
        }
        if (RestoreProcessorMaps::registryStopping.load()) {
            return false;
        }
        if (restore->GetRestoreId().empty()) {
            drop.push_back(key);
            continue;
        }
        // For finished restores the folder they were found in decides, not the state in their
        // file: one found under completedFailed counts as failed even if its file still says
        // active.
        if (kind != kRestoreStateActive && restore->restoreState.load() != kind) {
            restore->restoreState = kind;
        }
        restore->LoadHunksInfo();
        if (kind != kRestoreStateActive) {
            restore->summaryInfo.Load();
        }
        // A restore stopped between its two saves at the end of its assign
        // request (createCandidateList completed, the candidate-list poll
        // not begun yet) goes on with the poll.
        if (kind == kRestoreStateActive && restore->restoreState.load() == kRestoreStateActive &&
            LastCompletedAction(*restore) == kRestoreActionCreateCandidateList &&
            restore->currentAction.load() == kRestoreActionCreateCandidateList) {
            RestoreProcessorAction* created = restore->Action(kRestoreActionCreateCandidateList);
            if (created != nullptr && created->state.load() == kRestoreStateCompletedSuccess) {
                restore->UpdateAction(kRestoreActionGetCandidateListStatus, kRestoreStateActive, nullptr);
            }
        }
        // The candidate list is done and the download of hunks had been entered, so that action is
        // made active again and saved. The hunk manager's status may move the restore on, possibly
        // to its end, which is why a change leads to MoveFinished below.
        if (LastCompletedAction(*restore) == kRestoreActionGetCandidateListStatus &&
            restore->currentAction.load() == kRestoreActionDownloadHunks) {
            restore->UpdateAction(kRestoreActionDownloadHunks, kRestoreStateActive, nullptr);
            restore->SaveRestoreInfo();
            bool changed = false;
            restore->hunkManager.UpdateStatus(&changed);
            hunksChanged = hunksChanged || changed;
        }
    }
    if (RestoreProcessorMaps::registryStopping.load()) {
        return false;
    }
    for (uint64_t key : drop) {
        Remove(key);
    }
    if ((!drop.empty() || hunksChanged) && kind == kRestoreStateActive) {
        MoveFinished();
    }
    return true;
}

// ---- Driving ---------------------------------------------------------------------------------

bool RestoreProcessorMap::Tick() {
    // Calls from any thread but the one that loaded this map do nothing and still return true.
    if (QvGetCurrentThreadId() != loaderThread.load()) {
        return true;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (restores.empty()) {
        return true;
    }
    RestoreProcessor* finished = nullptr;
    RestoreProcessor* target = nullptr;
    int32_t targetNext = 0;
    for (auto& [key, restore] : restores) {
        // A restore whose folder could not be locked when it was loaded is
        // worked on only once the lock is taken.
        bool lockNotMade = false;
        if (kind == kRestoreStateActive && !restore->TakeFolderLock(&lockNotMade)) {
            continue;
        }
        bool changed = false;
        int32_t next = 0;
        // The answer has three uses: a final state ends the restore, changed means its progress
        // moved, and next names the action to start. The walk stops at the first restore that
        // reports one of these, so a tick serves one restore at most; those with nothing to report
        // are passed over.
        const int32_t state = restore->UpdateActionProgress(&changed, &next);
        if (IsFinalRestoreState(state)) {
            finished = restore.get();
            restore->ProcessorLocationUpdate();
            break;
        }
        if (changed) {
            MoveFinishedIfActive();
            if (next != 0) {
                target = restore.get();
                targetNext = next;
            }
            break;
        }
        if (next != 0) {
            target = restore.get();
            targetNext = next;
            break;
        }
    }
    if (MoveFinished()) {
        MoveFinishedIfActive();
    }
    // The lock and the log writer are let go only after the move, since MoveFinished passes the
    // writer's index to the calls that remove the downloads and rename the folder. For a restore
    // leaving the active map only the owning pointer changes hands, so finished still points to
    // the same object.
    if (finished != nullptr && IsFinalRestoreState(finished->restoreState.load())) {
        // Its folder has moved to its final state's folder: done with it.
        finished->ReleaseFolderLock();
        const int64_t index = finished->logWriterIndex.load();
        if (index != 0 && index != -1) {
            LogUtils::GetInstance().RemoveLogWriter(index);
        }
        // The index is set to -1 so that DeleteRestore does not remove the same log writer a
        // second time.
        finished->logWriterIndex = -1;
    }
    if (target != nullptr && targetNext != 0) {
        // The next action is marked active before its first step runs. Only the three actions
        // below have work to do right here; for the others the new state is all this tick does.
        if (target->UpdateAction(targetNext, kRestoreStateActive, nullptr)) {
            MoveFinishedIfActive();
            bool changed = false;
            int32_t next = 0;
            switch (targetNext) {
                case kRestoreActionDownloadHunks:
                    target->hunkManager.UpdateStatus(&changed);
                    break;
                case kRestoreActionCreateArchive:
                    target->hunkManager.PerformCreateArchive(&changed, &next);
                    break;
                case kRestoreActionDownloadFiles:
                    target->downloadFileManager.PerformDownloadFilesStep(&changed);
                    break;
                default:
                    break;
            }
            if (changed) {
                MoveFinishedIfActive();
            } else if (MoveFinished()) {
                MoveFinishedIfActive();
            }
        } else if (MoveFinished()) {
            MoveFinishedIfActive();
        }
    }
    return true;
}

// Takes the restores in a final state out of this map, one per round, searching from the start
// again after each erase. From the active map they go on, folder and all, to the map of their
// state; from a completed map they are dropped from memory and their folders stay. Returns true
// when at least one was handled.
bool RestoreProcessorMap::MoveFinished() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    bool handled = false;
    for (;;) {
        std::unique_ptr<RestoreProcessor> restore;
        uint64_t oldKey = 0;
        for (auto it = restores.begin(); it != restores.end(); ++it) {
            if (IsFinalRestoreState(it->second->restoreState.load())) {
                oldKey = it->first;
                restore = std::move(it->second);
                restores.erase(it);
                break;
            }
        }
        if (restore == nullptr) {
            break;
        }
        handled = true;
        if (kind == kRestoreStateActive) {
            RestoreProcessorMaps::activeRestoreCount = static_cast<int64_t>(restores.size());
        }
        // The restore gives up its key here and gets a new one below. As NewKey picks the lowest
        // free number, it can be the same again: with 0 and 1 in use, moving 0 frees it and may
        // get 0 back.
        owner->ReleaseKey(oldKey);
        if (kind != kRestoreStateActive) {
            restore.reset();
            continue;
        }
        const int64_t index = restore->logWriterIndex.load();
        const std::string id = restore->GetRestoreId();
        // Only a restore with a restore id that is a plain name has a folder
        // of its own to move; the state folders themselves are never moved.
        if (IsSafeRestoreId(id)) {
            std::u16string activeFolder;
            std::u16string finalFolder;
            restore->ProcessorLocationGetFromState(&activeFolder, kRestoreStateActive);
            restore->ProcessorLocationGetFromState(&finalFolder, restore->restoreState.load());
            const std::u16string wideId = StringUtils::Utf8ToWide(id);
            const std::u16string source = FileUtils::CombinePath(activeFolder, wideId);
            // The partial downloads lie where the restore ran: its folder
            // already names the final place, so it is pointed back there
            // while the download folder is found and removed.
            std::u16string downloads;
            const std::u16string finalRestoreFolder = restore->RestoreFolder();
            restore->SetRestoreFolder(source);
            restore->downloadFileManager.GetDownloadFolder(&downloads, RestoreDownloadFolder::kRoot);
            restore->SetRestoreFolder(finalRestoreFolder);
            // The partial downloads are removed before the rename, while their path under the
            // active folder is still right. An empty path means there is no download folder to
            // remove.
            if (!downloads.empty()) {
                FileUtils::RemDir(downloads, index);
            }
            FileUtils::Rename(source, FileUtils::CombinePath(finalFolder, wideId), index, nullptr);
        }
        RestoreProcessorMap& target = owner->MapOfState(restore->restoreState.load());
        // The second mutex is taken while this map's own is held, so the order is active map
        // first, completed map second. Code that locks them the other way round could deadlock
        // with this.
        std::lock_guard<std::recursive_mutex> targetLock(target.mutex);
        const uint64_t key = owner->NewKey();
        restore->processorId = key;
        target.restores.emplace(key, std::move(restore));
        target.MoveFinishedIfActive();
    }
    return handled;
}

// For callers that work on any kind of map: in a completed map it does nothing, whereas
// MoveFinished would drop the finished restores held there.
bool RestoreProcessorMap::MoveFinishedIfActive() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (kind == kRestoreStateActive) {
        MoveFinished();
    }
    return true;
}

// Finds the restore by its id, then asks it to stop and looks again every 100 ms until it can be
// removed with its folder and log. It blocks the caller for that long and returns false only when
// the id is not in this map.
bool RestoreProcessorMap::DeleteRestore(const std::string& restoreId) {
    uint64_t key = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        bool found = false;
        for (const auto& [restoreKey, restore] : restores) {
            if (restore->GetRestoreId() == restoreId) {
                key = restoreKey;
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    for (;;) {
        {
            // The lock is taken anew in each round and is free during the sleep. Tick needs the
            // same mutex, so holding it throughout would keep the restore from being driven while
            // this waits.
            std::lock_guard<std::recursive_mutex> lock(mutex);
            RestoreProcessor* restore = FindOrCreate(key, false);
            if (restore == nullptr) {
                break;
            }
            if (restore->restoreState.load() == kRestoreStateActive) {
                restore->pause = true;
            }
            restore->deleteRequested = true;
            const int32_t last = LastCompletedAction(*restore);
            const bool idleWorkers = !restore->threadPool.IsAnyWorkerBusy();
            // A restore that never reached its downloads has no worker to
            // wait for: once its workers are idle it may go as well.
            const bool removable =
                idleWorkers && (kind != kRestoreStateActive ||
                                restore->GetPauseStatus() == kPausePaused ||
                                last < kRestoreActionDownloadHunks ||
                                restore->currentAction.load() < kRestoreActionDownloadFiles);
            if (removable) {
                const int64_t index = restore->logWriterIndex.load();
                const std::u16string folder = restore->RestoreFolder();
                // An empty folder or an id that is not a plain name is left alone, so that the
                // removal can only hit a folder belonging to a single restore.
                if (IsSafeRestoreId(restore->GetRestoreId()) && !folder.empty()) {
                    FileUtils::RemDir(folder, 0);
                }
                if (index != -1 && index != 0) {
                    LogUtils::GetInstance().RemoveLogWriter(index);
                }
                if (!restore->restoreLogPath.empty()) {
                    FileUtils::DelFile(restore->restoreLogPath, 0);
                    std::u16string logFolder;
                    FileUtils::SplitPath(restore->restoreLogPath, &logFolder, nullptr);
                    FileUtils::RemDir(logFolder, 0);
                }
                // Remove destroys the restore, so its folder, log path and writer index have to be
                // used before this, and the pointer must not be touched afterwards.
                Remove(key);
                break;
            }
        }
        std::this_thread::sleep_for(kWaitStep);
    }
    MoveFinishedIfActive();
    return true;
}

void RestoreProcessorMap::PauseAllActive() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    for (auto& [key, restore] : restores) {
        // A restore that is already paused is skipped, so pausedForExit marks only those stopped
        // by the shutdown. The mark is set before pause, so that whoever sees the pause finds the
        // reason already there.
        if (restore->restoreState.load() == kRestoreStateActive && !restore->pause.load()) {
            restore->pausedForExit = true;
            restore->pause = true;
        }
    }
}

// A null accountId counts the restores of all accounts. CountPaused treats it the same way.
size_t RestoreProcessorMap::CountInState(int32_t state, const char* accountId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    size_t count = 0;
    for (const auto& [key, restore] : restores) {
        if (restore->restoreState.load() == state &&
            (accountId == nullptr || restore->sessionInfo.accountId == accountId)) {
            ++count;
        }
    }
    return count;
}

size_t RestoreProcessorMap::CountPaused(const char* accountId) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    size_t count = 0;
    for (const auto& [key, restore] : restores) {
        if (restore->GetPauseStatus() == kPausePaused &&
            (accountId == nullptr || restore->sessionInfo.accountId == accountId)) {
            ++count;
        }
    }
    return count;
}

// ---- The registry ----------------------------------------------------------------------------

RestoreProcessorMaps& RestoreProcessorMaps::GetInstance() {
    // The first look needs no lock. The second, under the mutex, keeps two threads from each
    // building a registry, and the pointer is stored only after the constructor has finished, so a
    // reader without the lock never sees a half-built one.
    if (RestoreProcessorMaps* existing = g_instance.load()) {
        return *existing;
    }
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (RestoreProcessorMaps* existing = g_instance.load()) {
        return *existing;
    }
    MakeInstanceHolder();
    auto* created = new RestoreProcessorMaps();
    g_instance = created;
    return *created;
}

// Builds the holder without creating a registry. Called early, it makes statics constructed later
// be destroyed before the holder, and so before the registry.
void RestoreProcessorMaps::OutliveTheLibrary() {
    MakeInstanceHolder();
}

RestoreProcessorMaps* RestoreProcessorMaps::FindInstance() {
    return g_instance.load();
}

void RestoreProcessorMaps::ResetForTesting() {
    RestoreProcessorMaps* maps = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        maps = g_instance.exchange(nullptr);
    }
    delete maps;
    // The flags are reset after the delete because the destructor sets registryStopping. Left at
    // true, it would make the next registry give up loading at its first restore.
    registryLoaded = false;
    registryStopping = false;
    activeRestoreCount = 0;
}

RestoreProcessorMaps::~RestoreProcessorMaps() {
    registryLoaded = false;
    // Must be set before PauseAllAndClear, which pauses and waits only when this flag is up, and
    // it also stops a load in progress.
    registryStopping = true;
    PauseAllAndClear();
}

RestoreProcessorMap& RestoreProcessorMaps::MapOfState(int32_t state) {
    switch (state) {
        case kRestoreStateCompletedSuccess:
            return success;
        case kRestoreStateCompletedFailed:
            return failure;
        default:
            return active;
    }
}

// Loads at most one map per call. On a single thread the first call loads the active map, the
// second the successful one and the third the failed one, after which registryLoaded is set and
// later calls return at once.
void RestoreProcessorMaps::LoadStep() {
    std::unique_lock<std::mutex> lock(keysMutex);
    if (registryLoaded.load()) {
        return;
    }
    bool ran = active.LoadOnce(lock);
    if (!ran) {
        ran = success.LoadOnce(lock);
    }
    if (!ran) {
        ran = failure.LoadOnce(lock);
    }
    if (ran) {
        registryLoaded = active.loadDone.load() && success.loadDone.load() && failure.loadDone.load();
    }
}

// Gives the lowest number not in use across the three maps: with 0, 1 and 3 taken it returns 2.
// Numbers are used again after ReleaseKey, so a key identifies a restore only while that restore
// keeps it.
uint64_t RestoreProcessorMaps::NewKey() {
    std::lock_guard<std::mutex> lock(keysMutex);
    uint64_t key = 0;
    while (keys.count(key) != 0) {
        ++key;
    }
    keys.insert(key);
    return key;
}

void RestoreProcessorMaps::ReleaseKey(uint64_t key) {
    std::lock_guard<std::mutex> lock(keysMutex);
    keys.erase(key);
}

void RestoreProcessorMaps::PauseAllAndClear() {
    // Outside a shutdown, or with an empty active map, there is no pausing and the maps are
    // cleared directly.
    if (registryStopping.load() && activeRestoreCount.load() != 0) {
        active.PauseAllActive();
        for (;;) {
            size_t running = 0;
            size_t paused = 0;
            {
                // The counts are taken together under the lock, which is free again during the
                // sleep so that other threads can use the map. With two restores running and one
                // paused the wait goes on; it ends when both report paused or none is running.
                std::lock_guard<std::recursive_mutex> lock(active.mutex);
                for (const auto& [key, restore] : active.restores) {
                    running += restore->restoreState.load() == kRestoreStateActive ? 1 : 0;
                    paused += restore->GetPauseStatus() == kPausePaused ? 1 : 0;
                }
            }
            // Restores that never started (idle) neither run nor pause, so
            // the wait ends once every running restore reports paused.
            if (running == 0 || paused >= running) {
                break;
            }
            std::this_thread::sleep_for(kWaitStep);
        }
    }
    active.Clear();
    success.Clear();
    failure.Clear();
}

}  // namespace restapipp
