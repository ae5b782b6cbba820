/*
 * Drives one restore through its numbered actions and keeps its state on disk, so a restarted
 * program can take it up again. A driver calls UpdateActionProgress step by step; each step does
 * the work of the current action, and GetNextActionHint names what follows. State changes go
 * mostly through UpdateAction, which ends the restore on a failure or after the last action, saves
 * the record and tells listeners. The session token has its own lock and can be refused, then
 * replaced by the token of a renewed sign-in. The restore id must be set before folders, logs or
 * saved files can exist.
 */
#include "restore_processor/restoreprocessor.h"

#include <algorithm>

#include "api/base/api/apiresultcodes.h"
#include "config/configmanager.h"
#include "lib/apicontext.h"
#include "lib/backendapi.h"
#include "lib/base64.h"
#include "qvfs.h"
#include "qvlockfile.h"
#include "qvprocessid.h"
#include "qvwinerror.h"
#include "restore_processor/restoreprocessormaps.h"
#include "utils/apppaths.h"
#include "utils/fileutils.h"
#include "utils/jsonutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"
#include "utils/timeutils.h"

namespace restapipp {

namespace {

constexpr char16_t kRestoreInfoFile[] = u"restore_info.json";
constexpr char16_t kHunkInfoFile[] = u"hunk_info.json";
constexpr char16_t kHunksFolder[] = u"hunks";
// Actions are numbered from 1 to this count, and the record of action n lies at actions[n - 1].
// The constructor, Action() and the name lookup in InitFromJson all rely on that numbering.
constexpr int32_t kActionCount = 5;
// A tick is 100 nanoseconds, so 10,000 make a millisecond. The divisions by 10000000 further down
// turn the same ticks into whole seconds.
constexpr int64_t kTicksPerMillisecond = 10000;

// Names the folder that holds restores of a state. A value outside the three named cases falls to
// "active", so an unexpected state still gets a usable folder name.
const char16_t* StateFolderName(int32_t state) {
    switch (state) {
        case kRestoreStateIdle:
            return u"idle";
        case kRestoreStateCompletedSuccess:
            return u"completedSuccess";
        case kRestoreStateCompletedFailed:
            return u"completedFailed";
        default:
            return u"active";
    }
}


json::value Text(const std::string& text) {
    return json::value(text);
}

// Looks up a direct member, giving nullptr both when it is missing and when the value is no
// object, so callers can chain lookups without testing the type first. The pointer reaches into
// the object and lasts only as long as that object does.
const json::value* Member(const json::value& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.as_object().find(key);
    return found != object.as_object().end() ? &found->second : nullptr;
}

// The first top-level member whose key contains the word.
const json::value* Section(const json::value& root, const char* word) {
    // The sections are saved under keys that MakeOrderedKey builds from a number and a name, so
    // they are found by the name inside the key and not by the whole key. A new section whose key
    // contained the word of another one could be picked in its place.
    if (!root.is_object()) {
        return nullptr;
    }
    for (const auto& [key, member] : root.as_object()) {
        if (key.find(word) != std::string::npos) {
            return &member;
        }
    }
    return nullptr;
}

}  // namespace

// The id becomes a folder name below the state folder and below the log folder. The methods here
// that build such a folder, or save into it, ask this first, and an id that fails counts as no id
// at all.
bool IsSafeRestoreId(const std::string& restoreId) {
    return IsSafePathComponent(restoreId);
}

// ---- Session record ----------------------------------------------------------------

namespace {

// The bytes are zeroed before the clear, because clear() alone only sets the length to zero and
// leaves the old characters in the buffer.
void Overwrite(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

}  // namespace

// Only the source needs locking: the object being built is not yet visible to another thread.
RestoreSessionToken::RestoreSessionToken(const RestoreSessionToken& other) {
    std::lock_guard<std::mutex> guard(other.mutex_);
    token_ = other.token_;
    refused_ = other.refused_;
    authenticated_ = other.authenticated_;
    accepted_ = other.accepted_;
    refusedAccepted_ = other.refusedAccepted_;
}

// Copies the source into locals under its lock, lets that lock go, and only then locks this
// object. The two mutexes are never held together, so a = b in one thread and b = a in another
// cannot deadlock.
RestoreSessionToken& RestoreSessionToken::operator=(const RestoreSessionToken& other) {
    if (this == &other) {
        return *this;
    }
    std::string token;
    std::string refused;
    bool authenticated = false;
    bool accepted = false;
    bool refusedAccepted = false;
    {
        std::lock_guard<std::mutex> guard(other.mutex_);
        token = other.token_;
        refused = other.refused_;
        authenticated = other.authenticated_;
        accepted = other.accepted_;
        refusedAccepted = other.refusedAccepted_;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    // The old texts are zeroed before the move, since a move assignment may drop the old buffer
    // with its characters still in it.
    Overwrite(token_);
    Overwrite(refused_);
    token_ = std::move(token);
    refused_ = std::move(refused);
    authenticated_ = authenticated;
    accepted_ = accepted;
    refusedAccepted_ = refusedAccepted;
    return *this;
}

RestoreSessionToken::~RestoreSessionToken() {
    Forget();
}

std::string RestoreSessionToken::Get() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return token_;
}

bool RestoreSessionToken::IsAuthenticated() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return authenticated_;
}

// Reads both values under one lock, so the flag belongs to the token returned with it. Calling
// Get() and then IsAuthenticated() could straddle a change made in between.
void RestoreSessionToken::Read(std::string* token, bool* authenticated) const {
    std::lock_guard<std::mutex> guard(mutex_);
    *token = token_;
    *authenticated = authenticated_;
}

// The accepted mark belongs to one token, so it falls when a different one is set and stays when
// the same one is set again. The refused token is kept, so Adopt still turns it away afterwards.
void RestoreSessionToken::Set(const std::string& token, bool authenticated) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (token != token_) {
        accepted_ = false;
    }
    Overwrite(token_);
    token_ = token;
    authenticated_ = authenticated;
}

// Also drops the memory of the refused token, so after this Adopt would take that token again. The
// destructor and the loading of a stored restore both end up here.
void RestoreSessionToken::Forget() {
    std::lock_guard<std::mutex> guard(mutex_);
    Overwrite(token_);
    Overwrite(refused_);
    authenticated_ = false;
    accepted_ = false;
    refusedAccepted_ = false;
}

// Drops the current token only if it is the very one the server refused. Example: a request goes
// out with token A, B is adopted meanwhile, then the refusal of A arrives; A is not the current
// token, so the call returns false and B stays. A second refusal of the same token also returns
// false, as token_ is empty by then.
bool RestoreSessionToken::Refuse(const std::string& token) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (token.empty() || token_ != token) {
        return false;
    }
    Overwrite(refused_);
    refused_ = token_;
    // Saved before accepted_ is cleared below: it tells later whether the refused token had ever
    // worked, which decides the wording of the final error.
    refusedAccepted_ = accepted_;
    Overwrite(token_);
    authenticated_ = false;
    accepted_ = false;
    return true;
}

// Takes a token only while none is in force, and never the one last refused. Without that last
// test the restore would pick up the same dead token from the signed-in session and be refused
// over and over.
bool RestoreSessionToken::Adopt(const std::string& token) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (authenticated_ || token.empty() || token == refused_) {
        return false;
    }
    Overwrite(token_);
    token_ = token;
    authenticated_ = true;
    accepted_ = false;
    return true;
}

// The same test as Adopt without taking the token. The answer can be out of date once the lock is
// released, so code that means to take the token must call Adopt and look at its result.
bool RestoreSessionToken::CanAdopt(const std::string& token) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return !authenticated_ && !token.empty() && token != refused_;
}

// The caller passes the token it held when it sent the request. If another has taken its place
// since, the success says nothing about the new one and is ignored.
void RestoreSessionToken::MarkAccepted(const std::string& token) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!token.empty() && token == token_) {
        accepted_ = true;
    }
}

bool RestoreSessionToken::WasRefusedTokenAccepted() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return refusedAccepted_;
}

// Writes the session without its token; only the authenticated flag goes out. With type 1 the
// values are first turned into JSON text and then Base64, giving {"type": 1, "values": {"info":
// "..."}}. With another type they lie directly under "values".
void RestoreProcessorSessionInfo::SerializeToJson(json::value& out) const {
    json::value::object_t values;
    values["accountId"] = Text(accountId);
    values["email"] = Text(email);
    values["cluster_num"] = Text(cluster_num);
    values["apiUrl"] = Text(apiUrl);
    values["treeBrowsingUrl"] = Text(treeBrowsingUrl);
    values["hguid"] = Text(hguid);
    values["authenticated"] = json::value(token.IsAuthenticated());
    values["has_private_encryption"] = json::value(has_private_encryption);
    json::value::object_t record;
    record["type"] = json::value(static_cast<double>(type));
    if (type == 1) {
        std::string text;
        JsonUtils::JsonToString(json::value(std::move(values)), text, -1, false);
        json::value::object_t coded;
        coded["info"] = Text(Base64::Encode(text));
        record["values"] = json::value(std::move(coded));
    } else {
        record["values"] = json::value(std::move(values));
    }
    out = json::value(std::move(record));
}

// Reads what SerializeToJson writes. Members that are absent keep their present value, and a
// record whose values cannot be found still returns true. Only a non-object or an exception gives
// false, and then fields read before the exception keep their new values.
bool RestoreProcessorSessionInfo::DeserializeFromJson(const json::value& in, int64_t logWriterIndex) {
    if (!in.is_object()) {
        return false;
    }
    try {
        if (const json::value* recordType = Member(in, "type")) {
            // A type that is present but not a number is taken as 1, the coded form. A missing
            // type leaves the field as it was.
            type = recordType->is_number() ? static_cast<int32_t>(recordType->as_number()) : 1;
        }
        const json::value* values = Member(in, "values");
        json::value decoded;
        if (values != nullptr && type == 1) {
            if (const json::value* info = Member(*values, "info")) {
                const std::string text = Base64::Decode(info->get_string_or(""));
                // The decoded text is parsed into a local, and values is pointed at it. That local
                // has to outlive the loop below, which is why it is declared outside this branch.
                JsonUtils::ParseWhole(text.c_str(), decoded);
                values = &decoded;
            } else {
                values = nullptr;
            }
        } else if (type != 0) {
            // A type other than 0 or 1 has no known layout, so its values are skipped.
            values = nullptr;
        }
        if (values != nullptr && values->is_object()) {
            for (const auto& [key, member] : values->as_object()) {
                const std::string text = member.get_string_or("");
                if (key == "accountId") {
                    accountId = text;
                } else if (key == "email") {
                    email = text;
                } else if (key == "cluster_num") {
                    cluster_num = text;
                } else if (key == "apiUrl") {
                    apiUrl = text;
                } else if (key == "treeBrowsingUrl") {
                    treeBrowsingUrl = text;
                } else if (key == "hguid") {
                    hguid = text;
                } else if (key == "authenticated") {
                    // Only the flag changes: the present token is passed back in, so the accepted
                    // mark stays as well. InitFromJson calls Forget afterwards, which clears the
                    // flag again for a restore loaded from disk.
                    token.Set(token.Get(), member.as_boolean());
                } else if (key == "has_private_encryption") {
                    has_private_encryption = member.as_boolean();
                }
            }
        }
    } catch (const std::exception& error) {
        LogCaughtException(error, logWriterIndex);
        return false;
    }
    return true;
}

// ---- Actions -------------------------------------------------------------------------------

RestoreProcessorAction::RestoreProcessorAction(int32_t id, RestoreProcessor* owner)
    : action(id), processor(owner) {
    // Starting values for each action. The RestoreProcessor constructor then replaces the interval
    // of the downloadHunks action with the configured one.
    retry.type = 0;
    retry.maxRetryCount = 10;
    retry.retryInterval = 300;
    retry.logWriterIndex = owner != nullptr ? owner->logWriterIndex.load() : 0;
}

// Setting the state an action already has does nothing at all: the times, the stored error and the
// log stay as they were. So the first failure's error and completion time survive a second report
// of the same failure.
void RestoreProcessorAction::SetState(int32_t newState, const RestoreProcessorError* newError) {
    if (state.load() == newState) {
        return;
    }
    state.exchange(newState);
    if (newState == kRestoreStateActive) {
        timeStarted = TimeUtils::NowTicks();
    } else if (IsFinalRestoreState(newState)) {
        timeCompleted = TimeUtils::NowTicks();
    }
    if (newError != nullptr) {
        SetError(*newError);
    }
    WriteLogRecord(processor != nullptr ? processor->logWriterIndex.load() : 0, kSeverityInfo,
                   "Action " + RestoreActionName(static_cast<RestoreAction>(action.load())) + " " +
                       RestoreStateName(static_cast<RestoreState>(newState)));
}

// An idle action has no duration and gives an empty text. A finished one is measured to its
// completion time, and a running one to now, so its text grows from call to call.
std::string RestoreProcessorAction::GetDurationText(bool asClock) const {
    const int32_t current = state.load();
    if (current == kRestoreStateIdle) {
        return {};
    }
    const int64_t end = IsFinalRestoreState(current) ? timeCompleted.load() : TimeUtils::NowTicks();
    return TimeUtils::FormatElapsed(timeStarted.load(), end, asClock);
}

// Returns a copy made under the mutex, since the error holds strings that another thread may be
// replacing through SetError.
RestoreProcessorError RestoreProcessorAction::Error() const {
    std::lock_guard<std::mutex> lock(errorMutex);
    return error;
}

void RestoreProcessorAction::SetError(const RestoreProcessorError& newError) {
    std::lock_guard<std::mutex> lock(errorMutex);
    error = newError;
}

// Produces an object with a single member, whose key is built from the action's number and name.
// If an exception is caught, the object stays the empty one set on entry, and the result is true
// all the same.
bool RestoreProcessorAction::SerializeToJson(json::value& object) const {
    object = json::value(json::value::object_t());
    try {
        const int32_t number = action.load();
        const int32_t current = state.load();
        const std::string name = RestoreActionName(static_cast<RestoreAction>(number));
        json::value::object_t members;
        members["name"] = Text(name);
        members["state"] = Text(RestoreStateName(static_cast<RestoreState>(current)));
        // The division drops what is below a millisecond: 15,009,999 ticks are written as "1500"
        // and read back as 15,000,000. The readable text beside it is for people; loading uses
        // only the _msec member.
        members["timeStarted_msec"] = Text(std::to_string(timeStarted / kTicksPerMillisecond));
        members["timeStarted"] = Text(TimeUtils::FormatTicksWithMillis(timeStarted));
        if (IsFinalRestoreState(current)) {
            members["timeCompleted_msec"] = Text(std::to_string(timeCompleted / kTicksPerMillisecond));
            members["timeCompleted"] = Text(TimeUtils::FormatTicksWithMillis(timeCompleted));
            members["duration_sec"] = Text(GetDurationText(false));
        }
        json::value inner(std::move(members));
        const RestoreProcessorError failure = Error();
        // The error is merged into the inner object only when there is one, so an action that did
        // not fail carries no error members.
        if (failure.kind != kErrorNone) {
            failure.SerializeToJson(inner);
        }
        json::value::object_t outer;
        outer[JsonUtils::MakeOrderedKey(number, name.c_str())] = std::move(inner);
        object = json::value(std::move(outer));
    } catch (const std::exception& caught) {
        LogCaughtException(caught, processor != nullptr ? processor->logWriterIndex.load() : 0);
    }
    return true;
}

// Takes each member as an action element, whatever its key. An element that fails to parse handles
// its own exception, so it does not make this return false; InitFromJson sorts out the key and the
// name.
bool RestoreProcessorAction::DeserializeFromJson(const json::value& object) {
    if (!object.is_object()) {
        return false;
    }
    try {
        for (const auto& [key, member] : object.as_object()) {
            DeserializeFromJsoneActionElement(member);
        }
    } catch (const std::exception& caught) {
        LogCaughtException(caught, processor != nullptr ? processor->logWriterIndex.load() : 0);
        return false;
    }
    return true;
}

// Applies the members one by one to this record. If one throws, those read before it stay applied
// and the rest are skipped, so InitFromJson reads into a temporary record first.
bool RestoreProcessorAction::DeserializeFromJsoneActionElement(const json::value& element) {
    if (!element.is_object()) {
        return false;
    }
    // Milliseconds as a decimal text into ticks; an empty text changes nothing.
    auto readTicks = [](const json::value& value, int64_t* ticks) {
        const std::string text = value.is_string() ? value.as_string() : std::string();
        if (text.empty()) {
            return;
        }
        // stoll throws on text that does not start with a number, and the catch below handles it.
        // The range test comes before the multiplication, because a signed overflow would be
        // undefined: the largest value let through is 922337203685477 ms. Example: "1500" becomes
        // 15,000,000 ticks.
        const long long millis = std::stoll(text);
        if (millis > INT64_MAX / kTicksPerMillisecond || millis < INT64_MIN / kTicksPerMillisecond) {
            throw std::out_of_range("stoll argument out of range");
        }
        *ticks = static_cast<int64_t>(millis) * kTicksPerMillisecond;
    };
    try {
        for (const auto& [key, value] : element.as_object()) {
            if (key == "name") {
                const std::string name = value.is_string() ? value.as_string() : std::string();
                action.exchange(RestoreActionFromName(name.c_str()));
            } else if (key == "state") {
                const std::string name = value.is_string() ? value.as_string() : std::string();
                state.exchange(RestoreStateFromName(name.c_str()));
            } else if (key == "timeStarted_msec") {
                // Starts from the present value, so an empty or non-string member writes back the
                // same time instead of zero.
                int64_t ticks = timeStarted.load();
                readTicks(value, &ticks);
                timeStarted = ticks;
            } else if (key == "timeCompleted_msec") {
                int64_t ticks = timeCompleted.load();
                readTicks(value, &ticks);
                timeCompleted = ticks;
            } else if (key == "error") {
                // A failed action says why after a restart too.
                RestoreProcessorError stored = Error();
                stored.DeserializeFromJson(value);
                SetError(stored);
            }
        }
    } catch (const std::exception& caught) {
        LogCaughtException(caught, processor != nullptr ? processor->logWriterIndex.load() : 0);
        return false;
    }
    return true;
}

// ---- Restore ---------------------------------------------------------------------------------

RestoreProcessor::RestoreProcessor(uint64_t key, RestoreProcessorMaps* owner)
    : processorId(key),
      restoreConfig(ConfigManager::GetInstance().restore),
      logConfig(ConfigManager::GetInstance().log),
      downloadFileManager(this),
      hunkManager(this),
      progressInfo(this),
      threadPool(this),
      summaryInfo(this),
      maps(owner) {
    logLevel = logConfig.currentLevel;
    for (int32_t action = 1; action <= kActionCount; ++action) {
        actions.push_back(std::make_unique<RestoreProcessorAction>(action, this));
    }
    // Only this action takes its interval from the configuration. It is the one whose retry
    // UpdateActionProgress and ArmHunkRetry work with.
    Action(kRestoreActionDownloadHunks)->retry.retryInterval =
        restoreConfig.GetDownloadCandidateListSettings().retry_interval_sec.load();
}

RestoreProcessor::~RestoreProcessor() {
    // Hunk work and the pool are stopped before the folder lock goes. Released earlier, the lock
    // would let another program take the folder while this one could still be writing there.
    hunkManager.Shutdown();
    threadPool.StopThread();
    sessionInfo.privateEncryptionKey.Forget();
    ReleaseFolderLock();
}

namespace {

constexpr char16_t kFolderLockFile[] = u"restore.lock";

}  // namespace

// Locks are made through this pointer instead of a direct call, so the maker can be exchanged.
// Both attempts in TakeFolderLock use it.
RestoreProcessor::FolderLockMaker RestoreProcessor::folderLockMaker = &qvhost::CreateLockFileExclusively;

// Gets the lock on the restore's folder, or confirms that it is already held, so it may be called
// again. False has two meanings, which notMade tells apart: false there means another holder has
// the lock (or there is no folder yet), true means the lock file could not be made for some other
// reason.
bool RestoreProcessor::TakeFolderLock(bool* notMade) {
    if (notMade != nullptr) {
        *notMade = false;
    }
    std::lock_guard<std::mutex> guard(folderLockMutex_);
    if (folderLock_ != qvhost::kInvalidLockFile) {
        return true;
    }
    const std::u16string folder = RestoreFolder();
    if (folder.empty()) {
        return false;
    }
    const std::string path = StringUtils::WideToUtf8(FileUtils::CombinePath(folder, kFolderLockFile));
    bool taken = false;
    folderLock_ = folderLockMaker(path.c_str(), true, &taken);
    // Only a lock reported as taken is tested for a dead holder. Once the old file is broken a
    // single new attempt is made, and it can still lose to another program that was quicker; then
    // taken is set again and the call returns false.
    if (folderLock_ == qvhost::kInvalidLockFile && taken &&
        qvhost::BreakStaleLockFile(path.c_str(), qvhost::LockFileModMillis(path.c_str())) ==
            qvhost::BreakLockResult::kBroken) {
        // A program that worked on it ended without letting it go.
        WriteLogRecord(logWriterIndex.load(), kSeverityWarning,
                       "the program that held " + path + " no longer runs, taking it over");
        folderLock_ = folderLockMaker(path.c_str(), true, &taken);
    }
    // Judged after the second attempt, so it describes the last outcome. Callers that pass nullptr
    // only learn whether the lock is held.
    if (folderLock_ == qvhost::kInvalidLockFile && !taken && notMade != nullptr) {
        *notMade = true;
    }
    return folderLock_ != qvhost::kInvalidLockFile;
}

bool RestoreProcessor::HoldsFolderLock() {
    std::lock_guard<std::mutex> guard(folderLockMutex_);
    return folderLock_ != qvhost::kInvalidLockFile;
}

void RestoreProcessor::ReleaseFolderLock() {
    std::lock_guard<std::mutex> guard(folderLockMutex_);
    if (folderLock_ == qvhost::kInvalidLockFile) {
        return;
    }
    // Removed while still held: no other program can take it in between.
    const std::u16string folder = RestoreFolder();
    if (!folder.empty()) {
        QvBestEffort(QvFileSystem::Current()->DeleteFile(
                         StringUtils::WideToUtf8(FileUtils::CombinePath(folder, kFolderLockFile))),
                     "a lock file left is free once closed");
    }
    // The handle is closed whether or not the delete worked, and is then reset, so a second
    // release returns at the top and a later TakeFolderLock can start afresh.
    qvhost::CloseLockFile(folderLock_);
    folderLock_ = qvhost::kInvalidLockFile;
}

std::string RestoreProcessor::GetRestoreId() {
    std::lock_guard<std::mutex> guard(idMutex_);
    return restoreId_;
}

void RestoreProcessor::SetRestoreId(const std::string& id) {
    std::lock_guard<std::mutex> guard(idMutex_);
    restoreId_ = id;
}

// Builds the display text once, from the start time of the first action, and keeps it. The text is
// saved as "displayName" and loaded again, so it stays the same after a restart. A first call
// before that action has started fixes the text to second 0.
std::string RestoreProcessor::GetCreatedTimeText() {
    std::lock_guard<std::mutex> guard(idMutex_);
    if (createdTimeText.empty()) {
        const RestoreProcessorAction* first = Action(kRestoreActionCreateCandidateList);
        const int64_t seconds = first != nullptr ? first->timeStarted / 10000000 : 0;
        createdTimeText = TimeUtils::FormatTime(seconds, "%b, %d %Y - %H:%M %p");
    }
    return createdTimeText;
}

// Returns a copy under the lock, because ProcessorLocationUpdate can set another folder while some
// thread still builds paths from the old one.
std::u16string RestoreProcessor::RestoreFolder() const {
    std::lock_guard<std::mutex> guard(folderMutex_);
    return restoreFolder_;
}

void RestoreProcessor::SetRestoreFolder(const std::u16string& folder) {
    std::lock_guard<std::mutex> guard(folderMutex_);
    restoreFolder_ = folder;
}

// Gives nullptr for a number outside 1 to 5, among them the undefined action. The record belongs
// to the actions vector and lives as long as the restore.
RestoreProcessorAction* RestoreProcessor::Action(int32_t action) {
    if (action < 1 || action > kActionCount) {
        return nullptr;
    }
    return actions[static_cast<size_t>(action - 1)].get();
}

// The central way to report that an action changed. It updates the action's record, ends or starts
// the whole restore where needed, saves the state and notifies listeners, in that order, so a
// listener hears of a change after the attempt to save it. Returns false only when nothing was
// done.
bool RestoreProcessor::UpdateAction(int32_t action, int32_t state,
                                    const RestoreProcessorError* error) {
    if (action == kRestoreActionUndefined && state == kRestoreStateIdle) {
        return false;
    }
    {
        // A pause point of 0 means none. With a pause point of 3, a report for action 3 goes
        // through but one for action 4 is refused and changes nothing. The config lock is held
        // only for this test.
        auto configLock = restoreConfig.Lock();
        const int32_t pausePoint = restoreConfig.GetPausePoint();
        if (pausePoint != 0 && pausePoint < action) {
            return false;
        }
    }
    RestoreProcessorAction* record = Action(action);
    if (record != nullptr) {
        record->SetState(state, error);
    }
    // The current action only moves forward here: a late report for an earlier action updates that
    // action's record but does not pull the restore back.
    if (currentAction.load() < action) {
        currentAction = action;
    }
    const int32_t restore = restoreState.load();
    // A failure of whichever action ends an active restore, but a success ends it only when it
    // comes from downloadFiles; the success of an earlier action leaves it active. A restore that
    // has already ended does not get in here, so it is not wound up twice.
    if (restore == kRestoreStateActive &&
        (state == kRestoreStateCompletedFailed ||
         (action == kRestoreActionDownloadFiles && state == kRestoreStateCompletedSuccess))) {
        // The new state must be in place before ProcessorLocationUpdate runs below, since the
        // folder is chosen by the state.
        restoreState.exchange(state);
        if (threadPool.RequestStop()) {
            threadPool.PostMsg(kThreadMsgExit, nullptr);
        }
        threadPool.StopThread();
        // The pool is stopped first, so the summary is taken after the downloads have been told to
        // end. An empty path and the restore's folder are two separate calls; the second needs a
        // folder to write into.
        summaryInfo.WriteSummaryText(std::u16string());
        const std::u16string folder = RestoreFolder();
        if (!folder.empty()) {
            summaryInfo.WriteSummaryText(FileUtils::CombinePath(folder, u"summary.txt"));
        }
        summaryInfo.Save();
        ProcessorLocationUpdate();
    } else if (restore == kRestoreStateIdle && state == kRestoreStateActive) {
        // The first action to become active starts the restore as a whole, and its folder changes
        // from "idle" to "active".
        restoreState.exchange(kRestoreStateActive);
        ProcessorLocationUpdate();
    }
    std::string line = "Action " + RestoreActionName(static_cast<RestoreAction>(action)) + " " +
                       (state == 1   ? "started"
                        : state == 2 ? "successfully completed"
                        : state == 3 ? "failed"
                                     : "idle");
    if (error != nullptr) {
        line += " " + error->ToString();
    }
    WriteLogRecord(logWriterIndex.load(), kSeverityDebug, line);
    SaveRestoreInfo();
    if (record != nullptr && ApiContext::IsInitialized()) {
        if (ApiContext* context = ApiContext::FindInstance()) {
            const std::string id = GetRestoreId();
            RestoreActionEvent event;
            event.processorId = processorId.load();
            // The event holds bare pointers into id and failure, locals of this block. They are
            // valid only until the notify call returns, so a receiver that needs the texts longer
            // must copy them.
            event.restoreId = id.c_str();
            event.action = action;
            event.actionState = record->state.load();
            event.startTime = static_cast<uint64_t>(record->timeStarted / 10000000);
            event.completionTime = static_cast<uint64_t>(record->timeCompleted / 10000000);
            const RestoreProcessorError failure = record->Error();
            event.errorKind = failure.kind;
            event.errorCode = failure.code;
            event.errorDescription = failure.description.c_str();
            event.errorParam = failure.param.c_str();
            event.restoreState = restoreState.load();
            context->updateEventManager.NotifyRestoreActionUpdated(event);
        }
    }
    return true;
}

// Takes over the server's answer to the first request: it names the restore, and with the name
// come its log, its folders and its lock. Returns false, with nothing taken over, when the id
// cannot serve as a folder name.
bool RestoreProcessor::SetAssignRestoreIdCreateCandidateListResponse(
    const ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList& response) {
    WriteLogRecord(logWriterIndex.load(), kSeverityDebug, "entered");
    if (!IsSafeRestoreId(response.restoreId)) {
        WriteLogRecord(logWriterIndex.load(), kSeverityError,
                       response.restoreId.empty()
                           ? std::string("restoreId is empty")
                           : "restoreId " + response.restoreId + " cannot name a folder");
        return false;
    }
    // The order matters: the log writer and the folder are both built from the id, and the lock
    // file goes into the folder that ProcessorLocationUpdate sets. A lock that fails is only
    // logged, and the restore goes on.
    SetRestoreId(response.restoreId);
    SetLogWriter();
    candidateListResponse = response;
    beginBackupTime = response.beginBackupTime;
    lastBackupTime = response.lastBackupTime;
    ProcessorLocationUpdate();
    // A new restore's folder is new: no other program holds it.
    if (!TakeFolderLock()) {
        WriteLogRecord(logWriterIndex.load(), kSeverityWarning,
                       "could not lock the new restore's folder " + StringUtils::WideToUtf8(RestoreFolder()));
    }
    WriteLogRecord(logWriterIndex.load(), kSeverityDebug, "exited");
    return true;
}

// Walks the records in order and returns the last finished one before the first gap. Idle records
// ahead of a finished one are passed over, and so are active ones. Example: success, success,
// active, idle, idle gives the second record. Gives nullptr when none has finished.
RestoreProcessorAction* RestoreProcessor::GetLastCompletedAction() {
    RestoreProcessorAction* last = nullptr;
    for (const auto& record : actions) {
        const int32_t state = record->state.load();
        if (IsFinalRestoreState(state)) {
            last = record.get();
        } else if (state == kRestoreStateIdle && last != nullptr) {
            break;
        }
    }
    return last;
}

// Says which action should run after the current one, or 0 when there is nothing to start yet. It
// only looks at states and changes none, so it can be asked repeatedly.
int32_t RestoreProcessor::GetNextActionHint() {
    const int32_t current = currentAction.load();
    // While paused, the current action is its own successor, so the restore stays where it is.
    if (pause.load()) {
        return current;
    }
    RestoreProcessorAction* last = GetLastCompletedAction();
    switch (current) {
        case kRestoreActionGetCandidateListStatus:
            return last != nullptr && last->action == kRestoreActionGetCandidateListStatus &&
                           last->state == kRestoreStateCompletedSuccess
                       ? kRestoreActionDownloadHunks
                       : 0;
        // Asks the hunks themselves and not the action's record, because the overall result of the
        // hunks decides whether an archive can be made.
        case kRestoreActionDownloadHunks:
            return hunkManager.GetOverallHunkState() == kRestoreStateCompletedSuccess
                       ? kRestoreActionCreateArchive
                       : 0;
        case kRestoreActionCreateArchive:
            return last != nullptr && last->action == kRestoreActionCreateArchive &&
                           last->state == kRestoreStateCompletedSuccess
                       ? kRestoreActionDownloadFiles
                       : 0;
        case kRestoreActionDownloadFiles: {
            RestoreProcessorAction* files = Action(kRestoreActionDownloadFiles);
            return files->state == kRestoreStateActive ? kRestoreActionDownloadFiles : 0;
        }
        default:
            return 0;
    }
}

// A pause counts only for an active restore. Before downloadFiles a pause holds at once, since
// UpdateActionProgress simply does no step. During downloadFiles the workers have to stop first,
// so the answer is "pausing" until all of them have.
int32_t RestoreProcessor::GetPauseStatus() {
    if (!pause.load() || restoreState.load() != kRestoreStateActive) {
        return kPauseNone;
    }
    if (currentAction.load() != kRestoreActionDownloadFiles) {
        return kPausePaused;
    }
    return threadPool.AreAllWorkersPaused() ? kPausePaused : kPausePausing;
}

// One step of the driver: does a piece of the current action's work, then looks after hunk retries
// and the session. changed tells whether the action moved on, and next is a hint that is mainly
// filled in then. A finished or paused restore returns at once, so neither retries nor session
// renewal happen during a pause.
int32_t RestoreProcessor::UpdateActionProgress(bool* changed, int32_t* next) {
    *changed = false;
    const int32_t state = restoreState.load();
    if (IsFinalRestoreState(state) || pause.load()) {
        return state;
    }
    switch (currentAction.load()) {
        case kRestoreActionGetCandidateListStatus:
            PerformGetCandidateListStatus(changed, next);
            if (*changed) {
                *next = GetNextActionHint();
            }
            break;
        case kRestoreActionDownloadHunks: {
            const int32_t hunks = hunkManager.GetOverallHunkState();
            if (hunks == kRestoreStateCompletedSuccess || hunks == kRestoreStateCompletedFailed) {
                *changed = true;
                *next = GetNextActionHint();
            }
            break;
        }
        case kRestoreActionCreateArchive:
            hunkManager.PerformCreateArchive(changed, next);
            if (*changed) {
                *next = GetNextActionHint();
            }
            break;
        case kRestoreActionDownloadFiles:
            downloadFileManager.PerformDownloadFilesStep(changed);
            if (*changed) {
                *next = GetNextActionHint();
            }
            break;
        default:
            break;
    }
    // The step above may have taken long, and a delete may have been asked for meanwhile.
    // Returning here, and again after the retries, keeps a restore about to go from starting new
    // work.
    if (deleteRequested.load()) {
        return restoreState.load();
    }
    // Hunk downloads that failed in a way worth another try start again
    // once the downloadHunks retry is due.
    if (RestoreProcessorAction* hunks = Action(kRestoreActionDownloadHunks)) {
        const int32_t hunksState = hunks->state.load();
        bool due = false;
        if (hunksState == kRestoreStateIdle || hunksState == kRestoreStateActive) {
            // The mutex covers only the check and the reset. It must be free before
            // RetryHunkDownloads runs, because ArmHunkRetry locks the same non-recursive mutex
            // when a hunk fails again. Resetting the type and the time stamp first means one due
            // retry starts the downloads once.
            std::lock_guard<std::mutex> guard(retryMutex);
            due = hunks->retry.IsRetryNeeded(nullptr);
            if (due) {
                hunks->retry.type = 0;
                hunks->retry.timestampSet = false;
            }
        }
        if (due) {
            hunkManager.RetryHunkDownloads(true);
        }
        if (hunksState == kRestoreStateIdle || hunksState == kRestoreStateActive) {
            hunkManager.RetryRefusedHunkFiles();
        }
    }
    if (deleteRequested.load()) {
        return restoreState.load();
    }
    // A restore whose session lost its token goes on once the same account
    // signs in again: it takes the signed-in session's token (never the one
    // its server refused).
    if (!sessionInfo.token.IsAuthenticated() && !sessionInfo.accountId.empty()) {
        // Empty texts stand for "nobody signed in", which is also the case when there is no
        // context. The accountId test above keeps a restore without an account from matching that
        // empty account.
        std::string account;
        std::string token;
        if (ApiContext* context = ApiContext::FindInstance()) {
            context->session.CopySignedIn(&account, &token);
        }
        // The account is compared first, so a token of another user is never adopted. Adopt has
        // the last word, as it refuses an empty token and the one turned away before.
        if (account == sessionInfo.accountId && sessionInfo.token.Adopt(token)) {
            // The exchange also overwrites a give-up that arrived in the meantime. A new token
            // thus wins over it, and the test for kSessionGivenUp below no longer fires.
            if (sessionRenewal.exchange(kSessionKnown) == kSessionWaitingForSignIn) {
                WriteLogRecord(logWriterIndex.load(), kSeverityInfo,
                               "the account signed in again: the restore goes on");
            }
            SaveRestoreInfo();
        }
        Overwrite(token);
    }
    // A program that could not sign the account in again gave the restore
    // up: it ends and says the user must sign in.
    if (sessionRenewal.load() == kSessionGivenUp) {
        // Set back first, so the ending runs once and is not repeated on a later step.
        sessionRenewal = kSessionKnown;
        EndForRefusedSession(sessionGivenUpResult.load());
        *changed = true;
    }
    return restoreState.load();
}

// True only while a sign-in is really needed: the renewal is pending, the restore has no token and
// has not ended. It changes nothing in the restore, so it can be used to ask for the status.
bool RestoreProcessor::IsWaitingForSignIn() const {
    if (sessionRenewal.load() != kSessionWaitingForSignIn || sessionInfo.token.IsAuthenticated() ||
        IsFinalRestoreState(restoreState.load())) {
        return false;
    }
    // The account has signed in again since: the restore takes that
    // session on its next step, so it waits no more.
    std::string account;
    std::string token;
    if (ApiContext* context = ApiContext::FindInstance()) {
        context->session.CopySignedIn(&account, &token);
    }
    // Repeats the conditions under which UpdateActionProgress would adopt the token; the two have
    // to agree, or a restore could be shown as waiting although its next step goes on. Without a
    // context the account is empty and the restore keeps waiting.
    const bool adoptable = !account.empty() && account == sessionInfo.accountId && sessionInfo.token.CanAdopt(token);
    Overwrite(token);
    return !adoptable;
}

// Tells a waiting restore that signing in again failed for good. It only leaves a mark; the
// driver's next step ends the restore, so this may be called from another thread.
void RestoreProcessor::GiveUpOnSession(int32_t signInResult) {
    // Stored before the state changes, so a driver that sees kSessionGivenUp finds the matching
    // result.
    sessionGivenUpResult = signInResult;
    int32_t waiting = kSessionWaitingForSignIn;
    // Succeeds only from the waiting state: if the session was renewed in the meantime, the
    // give-up is dropped and the restore goes on.
    sessionRenewal.compare_exchange_strong(waiting, kSessionGivenUp);
}

// Words the failure by what went wrong: the sign-in itself, a new session that worked for a while
// and was then forgotten, or one refused from the start. The restore then ends through
// UpdateAction with a 401, like another failed action.
void RestoreProcessor::EndForRefusedSession(int32_t code) {
    std::string why;
    if (code != kResultSignedIn) {
        why = "signing in again failed, result " + std::to_string(code);
    } else if (sessionInfo.token.WasRefusedTokenAccepted()) {
        why = "the new session was accepted, then forgotten as well";
    } else {
        why = "the new session was refused as well";
    }
    RestoreProcessorError error;
    error.Set(kErrorHttpResponse, 401,
              ("the server no longer knows the session (" + why + "): sign in again").c_str(), nullptr);
    WriteLogRecord(logWriterIndex.load(), kSeverityError, error.ToString());
    const int32_t action = currentAction.load();
    // A restore that has not reached its first action has none to blame, so the failure is filed
    // under downloadFiles.
    UpdateAction(action >= kRestoreActionCreateCandidateList ? action : kRestoreActionDownloadFiles,
                 kRestoreStateCompletedFailed, &error);
}

// Asks the server once whether the candidate list is ready. The outcome is one of three: still
// working or a failure worth another try (nothing changes), ready (the hunk list is saved and the
// action succeeds), or a final failure. changed is set only for the last two.
int32_t RestoreProcessor::PerformGetCandidateListStatus(bool* changed, int32_t* next) {
    WriteLogRecord(logWriterIndex.load(), kSeverityDebug, "entered");
    if (IsFinalRestoreState(restoreState.load()) || currentAction.load() != kRestoreActionGetCandidateListStatus) {
        return restoreState.load();
    }
    if (deleteRequested.load()) {
        restoreState = kRestoreStateCompletedFailed;
        return restoreState.load();
    }
    RestoreProcessorAction* poll = Action(kRestoreActionGetCandidateListStatus);
    if (IsFinalRestoreState(poll->state.load())) {
        *next = GetNextActionHint();
        return restoreState.load();
    }
    RequestOptions options = RequestOptions::Defaults();
    // The response object is used again for each poll, so the error of an earlier one is cleared
    // first. Otherwise RideOutFailedPoll could judge this poll by an old failure.
    candidateListResponse.logWriterIndex = logWriterIndex.load();
    candidateListResponse.error = RestoreProcessorError();
    // Kept from before the request, so that a success or a refusal is booked against this token
    // even if another is adopted while the request runs.
    const std::string token = sessionInfo.token.Get();
    const int32_t code = BackendApi::RequestR5UserFileTreeCandidateListStatus(
        &options, processorId.load(), sessionInfo.hguid.c_str(), GetRestoreId().c_str(),
        beginBackupTime.c_str(), lastBackupTime.c_str(), &candidateListResponse);
    WriteLogRecord(logWriterIndex.load(), kSeverityDebug,
                   "RequestR5UserFileTreeCandidateListStatus() returned CURLcode = " +
                       std::to_string(code) + ", candidate list completed =" +
                       (candidateListResponse.status ? "T" : "F"));
    if (code == 0) {
        // Failures count only when they come in a row: one answer starts the count again at zero.
        failedPolls_ = 0;
        sessionInfo.token.MarkAccepted(token);
    } else if (RideOutFailedPoll(code, token)) {
        return restoreState.load();
    }
    if (code == 0 && !candidateListResponse.status) {
        return restoreState.load();
    }
    // The hunk list is written to disk before the action is marked as done, so by the time the
    // record says the list was received, the attempt to store it has been made and LoadHunksInfo
    // can look for it after a restart.
    if (code == 0 && candidateListResponse.reasonCode == kReasonUploadedHunk) {
        SaveHunksInfo();
        RestoreProcessorError none;
        UpdateAction(kRestoreActionGetCandidateListStatus, kRestoreStateCompletedSuccess, &none);
    } else {
        // The response's own error is the default. A reason given by the server replaces it,
        // except with code 122, where the error already in the response is kept.
        RestoreProcessorError error = candidateListResponse.error;
        if (code != 122 && !candidateListResponse.reason.empty()) {
            error.Set(kErrorHttpResponse, candidateListResponse.reasonCode,
                      candidateListResponse.reason.c_str(), nullptr);
        }
        restoreState = kRestoreStateCompletedFailed;
        UpdateAction(kRestoreActionGetCandidateListStatus, kRestoreStateCompletedFailed, &error);
    }
    *changed = true;
    // The request may have outlasted a delete. Taking changed back keeps the caller from moving on
    // to the next action.
    if (deleteRequested.load()) {
        restoreState = kRestoreStateCompletedFailed;
        *changed = false;
    }
    return restoreState.load();
}

// Decides whether a failed poll may be asked again; true means carry on. Failures that can pass
// are network errors, a refused session and statuses such as 404, 429 or 503, while a 400 ends the
// action at once. The same codes are tested in code and in status, as a failure may show in
// either.
bool RestoreProcessor::RideOutFailedPoll(int32_t code, const std::string& token) {
    constexpr int kMostFailedPolls = 10;
    constexpr int64_t kFailedPollsTicks = 60 * 10000000LL;
    // Taken only from an HTTP error: the code of another kind of error is no HTTP status and must
    // not be compared with one.
    const int32_t status = candidateListResponse.error.kind == kErrorHttpResponse ? candidateListResponse.error.code
                                                                                    : 0;
    const bool passing = candidateListResponse.error.kind == kErrorNetwork || status == 401 || status == 404 ||
                         status == 408 || status == 429 || status >= 500 || code == 401 || code == 404 ||
                         (code >= 500 && code < 600) || (code > 0 && code <= 100);
    if (!passing) {
        return false;
    }
    if (code == 401 || status == 401) {
        // The server forgot the session (a restart): the restore signs in
        // again and asks again.
        downloadFileManager.OnSessionRefused(token);
    }
    const int64_t now = TimeUtils::MonotonicTicks();
    // The clock starts at the first failure of a row. It is a monotonic clock, so a change of the
    // system time does not shorten or stretch the wait.
    if (failedPolls_++ == 0) {
        firstFailedPollTicks_ = now;
    }
    WriteLogRecord(logWriterIndex.load(), kSeverityWarning,
                   "the candidate list status could not be had (" + std::to_string(code) + ", " +
                       candidateListResponse.error.ToString() + "): asking again");
    // Both limits must be used up before it gives up. Twelve failures within 30 seconds go on
    // because the minute is not over, and three failures over 90 seconds go on because ten are not
    // reached. The tenth failure after 60 seconds or more returns false.
    return failedPolls_ < kMostFailedPolls || now - firstFailedPollTicks_ < kFailedPollsTicks;
}

// Called for a failed hunk to plan another try. True means the hunk is free to start again and the
// retry is armed; the download itself starts later, when UpdateActionProgress finds the retry due.
// False means the tries are used up, and the caller has to treat the hunk as failed.
bool RestoreProcessor::ArmHunkRetry(RestoreProcessorDownloadHunk* hunk) {
    RestoreProcessorAction* hunks = Action(kRestoreActionDownloadHunks);
    std::string info;
    {
        std::lock_guard<std::mutex> guard(retryMutex);
        RestoreProcessorRetry& retry = hunks->retry;
        // The type is set before the question, so the retry is judged as an armed one. It goes
        // back to 0 when no further try is allowed, so that UpdateActionProgress finds nothing
        // armed.
        retry.type = 1;
        if (retry.IsFurtherRetryAllowed()) {
            hunk->started = false;
            return true;
        }
        // The text is fetched under the lock but logged after it, so the mutex is not held while
        // the log is written.
        info = retry.GetInfoText();
        retry.type = 0;
    }
    WriteLogRecord(logWriterIndex.load(), kSeverityError,
                   "hunk " + std::to_string(hunk->number) + " failed, retry is not allowed, " + info);
    return false;
}

int32_t RestoreProcessor::GetHunksDownloadState(RestoreProcessorError* error) {
    return hunkManager.GetHunksDownloadState(error);
}

// Books the result of the hunk downloads in the restore's state. A failure ends the restore
// straight away; a success only completes the action, and the driver goes on to the archive from
// there. It does its work only once the hunks as a whole have finished, and it always returns
// true.
bool RestoreProcessor::DownloadHunksCompleted(int32_t hunksState, const RestoreProcessorError& error) {
    WriteLogRecord(logWriterIndex.load(), kSeverityDebug, "entered");
    RestoreProcessorAction* hunks = Action(kRestoreActionDownloadHunks);
    if (hunksState == kRestoreStateCompletedFailed && restoreState.load() != kRestoreStateCompletedFailed) {
        restoreState.exchange(kRestoreStateCompletedFailed);
        hunks->SetState(kRestoreStateCompletedFailed, &error);
    }
    const int32_t overall = hunkManager.GetOverallHunkState();
    if (overall == kRestoreStateCompletedSuccess || overall == kRestoreStateCompletedFailed) {
        // A failure already recorded, above or earlier, is not overwritten by a later report.
        if (hunks->state.load() != kRestoreStateCompletedFailed) {
            hunks->SetState(hunksState, nullptr);
        }
        SaveRestoreInfo();
        // A restore that ended here goes to the map of its state at once.
        // Not from the driver's own thread (a hunk that could not start is
        // reported while the driver walks the map; it moves the restore
        // after its step), nor while the driver holds the map.
        if (maps != nullptr && QvGetCurrentThreadId() != maps->active.loaderThread.load()) {
            // This mutex is recursive, so try_to_lock would succeed on a thread that already holds
            // it; that is why the thread test above is needed as well. Waiting here could block
            // the download thread behind the driver, so when the lock is busy the move is left
            // undone.
            std::unique_lock<std::recursive_mutex> mapLock(maps->active.mutex, std::try_to_lock);
            if (mapLock.owns_lock()) {
                maps->active.MoveFinished();
            }
        }
    }
    WriteLogRecord(logWriterIndex.load(), kSeverityDebug, "exited, returned success");
    return true;
}

// ---- Folders and files -------------------------------------------------------------------------

void RestoreProcessor::ProcessorLocationGetFromState(std::u16string* path, int32_t state) {
    const std::u16string& root = maps != nullptr ? maps->active.GetRootFolder()
                                                 : AppPaths::Instance().GetRestoreFolder();
    *path = FileUtils::CombinePath(root, StateFolderName(state));
    if (!FileUtils::Exists(*path)) {
        FileUtils::SetPermissions(*path, true, logWriterIndex.load());
        // A restore's folders name what a user restores: theirs alone.
        FileUtils::MakePrivate(root, logWriterIndex.load());
        FileUtils::MakePrivate(*path, logWriterIndex.load());
        // Checked again only to log a failure. The path is handed back either way, and later
        // writes into it will report their own errors.
        if (!FileUtils::Exists(*path)) {
            WriteLogRecord(logWriterIndex.load(), kSeverityError,
                           "failed to open file " + StringUtils::WideToUtf8(*path));
        }
    }
}

// Sets the restore's folder from its present state and id, and creates what is missing. Example:
// id "r1" in a failed restore gives <root>\completedFailed\r1. It must be called after a state
// change, and without a usable id it leaves the folder as it was.
void RestoreProcessor::ProcessorLocationUpdate() {
    SetLogWriter();
    const std::string id = GetRestoreId();
    if (!IsSafeRestoreId(id)) {
        WriteLogRecord(logWriterIndex.load(), kSeverityDebug, "exited, restoreId is empty");
        return;
    }
    std::u16string stateFolder;
    ProcessorLocationGetFromState(&stateFolder, restoreState.load());
    const std::u16string folder = FileUtils::CombinePath(stateFolder, StringUtils::Utf8ToWide(id));
    SetRestoreFolder(folder);
    if (!FileUtils::Exists(folder)) {
        FileUtils::SetPermissions(folder, true, logWriterIndex.load());
        FileUtils::MakePrivate(folder, logWriterIndex.load());
    }
    // The hunks folder lies inside the restore's folder, so it has to follow each change of that
    // folder.
    hunkManager.hunksFolder = FileUtils::CombinePath(folder, kHunksFolder);
    FileUtils::CreateDirIfMissing(hunkManager.hunksFolder, logWriterIndex.load(), nullptr);
}

// Opens the restore's own log below the log folder, once the id is known. It can be called again
// at will: the path is worked out anew, but an existing writer is kept.
void RestoreProcessor::SetLogWriter() {
    const std::string id = GetRestoreId();
    if (!IsSafeRestoreId(id)) {
        return;
    }
    const std::u16string folder =
        FileUtils::CombinePath(AppPaths::Instance().GetLogFolder(), StringUtils::Utf8ToWide(id));
    if (!FileUtils::Exists(folder)) {
        // A finished restore whose log folder is gone gets no new one, so looking at old restores
        // does not bring their log folders back.
        if (IsFinalRestoreState(restoreState.load())) {
            return;
        }
        FileUtils::SetPermissions(folder, true, 0);
        FileUtils::MakePrivate(folder, 0);
    }
    LogUtils& logs = LogUtils::GetInstance();
    restoreLogPath =
        FileUtils::CombinePath(folder, StringUtils::Utf8ToWide(logs.GetApplicationName() + ".log"));
    const int64_t index = logWriterIndex.load();
    // 0 and -1 both stand for "no own writer yet"; another value means one was added before, and
    // adding a second would open the same log twice.
    if (index != 0 && index != -1) {
        return;
    }
    const int64_t added = logs.AddLogWriter(StringUtils::WideToUtf8(restoreLogPath), "", logLevel,
                                            false);
    if (added > 0) {
        logWriterIndex = added;
        WriteLogRecord(0, kSeverityDebug,
                       MakeMessage("added the restore log", added, StringUtils::WideToUtf8(restoreLogPath)));
        logs.GetLogWriter(added, kSeverityError).LogProcessStartOrExit(true);
    } else {
        WriteLogRecord(0, kSeverityWarning,
                       "failed to add restore log " + StringUtils::WideToUtf8(restoreLogPath));
    }
}

// Writes the whole state of the restore into one JSON file, which InitFromJson reads back. The
// lock is held until the file is written, so two threads saving at once cannot mix their states.
// Returns false without an id, on an exception while building, or when the write fails.
bool RestoreProcessor::SaveRestoreInfo() {
    const std::string id = GetRestoreId();
    if (!IsSafeRestoreId(id)) {
        WriteLogRecord(logWriterIndex.load(), kSeverityDebug, "exited, restoreId is empty");
        return false;
    }
    std::lock_guard<std::mutex> guard(lock);
    json::value::object_t root;
    try {
        json::value config(json::value::object_t{});
        restoreConfig.SerializeToJson(config);
        root[JsonUtils::MakeOrderedKey(3, "config")] = config;
        json::value counters;
        downloadFileManager.SaveCountersToJson(counters);
        root[JsonUtils::MakeOrderedKey(2, "counters")] = counters;
        json::value::object_t general;
        general["currentAction"] =
            Text(RestoreActionName(static_cast<RestoreAction>(currentAction.load())));
        if (RestoreProcessorAction* current = Action(currentAction.load())) {
            general["currentActionState"] =
                Text(RestoreStateName(static_cast<RestoreState>(current->state.load())));
        }
        general["displayName"] = Text(GetCreatedTimeText());
        // A pause made only because the program is ending is saved as "not paused", so the restore
        // goes on by itself after the restart. A pause that stands on its own is kept.
        general["pause"] = json::value(pause.load() && !pausedForExit.load());
        general["restoreId"] = Text(id);
        general["restoreState"] =
            Text(RestoreStateName(static_cast<RestoreState>(restoreState.load())));
        root[JsonUtils::MakeOrderedKey(1, "general")] = json::value(std::move(general));
        json::value remote;
        sessionInfo.SerializeToJson(remote);
        root[JsonUtils::MakeOrderedKey(4, "remote")] = remote;
        json::value::object_t actionsSection;
        for (const auto& record : actions) {
            // Idle actions are left out. On loading, an action without a record simply keeps the
            // idle state it was created with.
            if (record->state.load() == kRestoreStateIdle) {
                continue;
            }
            const std::string key = JsonUtils::MakeOrderedKey(
                record->action.load(), RestoreActionName(static_cast<RestoreAction>(record->action.load())).c_str());
            json::value recordJson;
            record->SerializeToJson(recordJson);
            actionsSection[key] = std::move(recordJson);
        }
        root[JsonUtils::MakeOrderedKey(5, "actions")] = json::value(std::move(actionsSection));
    } catch (const std::exception& error) {
        // A state half built is never written: the file keeps the last whole one.
        LogCaughtException(error, logWriterIndex.load());
        return false;
    }
    // The path is worked out once and then kept, so later saves go to the same file unless the
    // member is cleared or changed.
    if (restoreInfoPath.empty()) {
        if (RestoreFolder().empty()) {
            ProcessorLocationUpdate();
        }
        restoreInfoPath = FileUtils::CombinePath(RestoreFolder(), kRestoreInfoFile);
    }
    const bool saved =
        JsonUtils::SaveJsonToFile(json::value(std::move(root)), restoreInfoPath, logWriterIndex.load());
    if (!saved) {
        WriteLogRecord(logWriterIndex.load(), kSeverityError,
                       "failed to save file " + StringUtils::WideToUtf8(restoreInfoPath));
    } else {
        FileUtils::MakePrivate(restoreInfoPath, logWriterIndex.load());
    }
    return saved;
}

// Reads the saved state into this restore. The folder must be known or derivable from the id
// beforehand, as the id stored in the file cannot help to find the file.
bool RestoreProcessor::LoadRestoreInfo() {
    std::lock_guard<std::mutex> guard(lock);
    if (restoreInfoPath.empty()) {
        if (RestoreFolder().empty()) {
            ProcessorLocationUpdate();
        }
        const std::u16string folder = RestoreFolder();
        if (folder.empty()) {
            return false;
        }
        restoreInfoPath = FileUtils::CombinePath(folder, kRestoreInfoFile);
    }
    std::string text;
    if (!FileUtils::ReadFile(restoreInfoPath, text, logWriterIndex.load())) {
        return false;
    }
    return InitFromJson(text);
}

// True only when it is certain that the folder exists and has no record: it must be a real
// directory, not a link to elsewhere, and the file must be reported as not found. A different
// error, such as denied access, gives false, since the record may be there.
bool RestoreProcessor::FolderHoldsNoRestoreInfo() {
    const std::u16string folder = RestoreFolder();
    if (folder.empty()) {
        return false;
    }
    QvFileSystem* fs = QvFileSystem::Current();
    QvHostFileFacts facts;
    const std::string folderPath = StringUtils::WideToUtf8(folder);
    if (!fs->GetFacts(folderPath, &facts) || !facts.isDirectory || facts.isReparsePoint) {
        return false;
    }
    const std::string infoPath = StringUtils::WideToUtf8(FileUtils::CombinePath(folder, kRestoreInfoFile));
    // LastError has to be read straight after the failed lookup, before another file call can
    // replace it.
    return !fs->GetFacts(infoPath, &facts) && QvFileSystem::LastError() == ERROR_FILE_NOT_FOUND;
}

// Fills the restore from the saved text, section by section; a missing section leaves its part as
// it was. On an exception it returns false, but what was read up to then stays, so the restore
// should not be used as if it were unchanged.
bool RestoreProcessor::InitFromJson(const std::string& text) {
    try {
        json::value root;
        JsonUtils::ParseWhole(text.c_str(), root);
        if (!root.is_object()) {
            return false;
        }
        if (const json::value* general = Section(root, "general")) {
            if (const json::value* id = Member(*general, "restoreId")) {
                SetRestoreId(id->get_string_or(""));
            }
            if (const json::value* state = Member(*general, "restoreState")) {
                restoreState = RestoreStateFromName(state->get_string_or("").c_str());
            }
            if (const json::value* current = Member(*general, "currentAction")) {
                const std::string name = current->get_string_or("");
                int32_t value = 0;
                // The names are compared with those of the five known actions; an unknown one
                // leaves the current action at 0, for which UpdateActionProgress has no work to
                // do.
                for (int32_t action = 1; action <= kActionCount; ++action) {
                    if (name == RestoreActionName(static_cast<RestoreAction>(action))) {
                        value = action;
                    }
                }
                currentAction = value;
            }
            if (const json::value* paused = Member(*general, "pause")) {
                pause = paused->as_boolean();
            }
            if (const json::value* display = Member(*general, "displayName")) {
                createdTimeText = display->get_string_or("");
            }
        }
        if (const json::value* counters = Section(root, "counters")) {
            downloadFileManager.LoadCountersFromJson(*counters);
        }
        if (const json::value* config = Section(root, "config")) {
            restoreConfig.DeserializeFromJson(*config);
        }
        if (const json::value* remote = Section(root, "remote")) {
            sessionInfo.DeserializeFromJson(*remote, logWriterIndex.load());
            // The token is never stored: the restore takes it again from
            // the signed-in session of its account.
            sessionInfo.token.Forget();
        }
        if (const json::value* section = Section(root, "actions"); section && section->is_object()) {
            // Each stored record is read into a fresh one; the action is the
            // one its "name" gives, whatever the key it was filed under (a
            // record of an older file, which has no name, goes by its key).
            for (const auto& [key, outer] : section->as_object()) {
                RestoreProcessorAction stored(kRestoreActionUndefined, this);
                stored.DeserializeFromJson(outer);
                const json::value* inner = Member(outer, key.c_str());
                if (inner != nullptr && Member(*inner, "name") == nullptr) {
                    // When the key has no colon, find gives npos, and npos + 1 wraps to 0, so the
                    // whole key is taken as the name. With a colon, only the part after it counts.
                    stored.action = RestoreActionFromName(key.substr(key.find(':') + 1).c_str());
                }
                // Only the values are copied into the existing record, so the record's own retry
                // settings and address stay. A stored error is copied only when there is one.
                RestoreProcessorAction* record = Action(stored.action.load());
                if (record == nullptr) {
                    WriteLogRecord(logWriterIndex.load(), kSeverityError,
                                   "ignoring stored action " + key + " of no known name");
                    continue;
                }
                record->state = stored.state.load();
                record->timeStarted = stored.timeStarted.load();
                record->timeCompleted = stored.timeCompleted.load();
                const RestoreProcessorError storedError = stored.Error();
                if (storedError.kind != kErrorNone) {
                    record->SetError(storedError);
                }
            }
        }
    } catch (const std::exception& error) {
        LogCaughtException(error, logWriterIndex.load());
        return false;
    }
    return true;
}

// Stores the server's reply exactly as it came, so that LoadHunksInfo can run the text through the
// reply's own parser after a restart.
bool RestoreProcessor::SaveHunksInfo() {
    const std::u16string folder = RestoreFolder();
    if (folder.empty()) {
        return false;
    }
    if (hunkInfoPath.empty()) {
        hunkInfoPath = FileUtils::CombinePath(folder, kHunkInfoFile);
    }
    return FileUtils::ReplaceFile(hunkInfoPath, candidateListResponse.rawReply, logWriterIndex.load());
}

bool RestoreProcessor::LoadHunksInfo() {
    const std::u16string folder = RestoreFolder();
    if (folder.empty()) {
        return false;
    }
    if (hunkInfoPath.empty()) {
        hunkInfoPath = FileUtils::CombinePath(folder, kHunkInfoFile);
    }
    if (!FileUtils::Exists(hunkInfoPath)) {
        return false;
    }
    std::string text;
    if (!FileUtils::ReadFile(hunkInfoPath, text, logWriterIndex.load())) {
        return false;
    }
    // The raw text is put back as well, so a later SaveHunksInfo writes the same content and not
    // an empty file.
    candidateListResponse.rawReply = text;
    return candidateListResponse.InitFromJson(text, nullptr);
}

}  // namespace restapipp
