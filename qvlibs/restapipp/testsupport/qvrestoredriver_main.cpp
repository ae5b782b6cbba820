// Test and benchmark tool: one restore through the restore library and its
// processor, in a process of its own, as the restore client runs it without
// its windows; so a test can kill it at any point and start it again, and
// the benchmark can time a user's restore.
//
//   qvrestoredriver <email> <password> <hguid> <folder> <destination>
//                   [threads] [files per request] [--quick-retries]
//                   [--as-of=YYYYMMDDhhmmss] [--stop-when-placing=<host file>]
//                   [--kill-at-write=<name>:<n>]
//
// folder:      the backed-up folder to restore, as the computer named it
//              ("C:\Users\ann", "E:")
// destination: a folder ("C:\Restored"), or "original" for the files' own
//              places, overwriting what is there
// --quick-retries: failed steps are tried again at once, not after the
//              settings' pause
// --as-of:     the last backup time (GMT) to restore as of, as the restore
//              client's "Last backup as of" sends it: the files as the
//              backup stood then; without it, the latest backup. A text that
//              is not a real date and time is refused (exit 2).
// --stop-when-placing: the first time a staged chunk is read to be joined
//              into its file beneath the destination, the driver writes the
//              host file and stops there for good (a test kills it then,
//              while it places a fetched file).
// --kill-at-write: the n-th write (from 1) to a file whose suite path holds
//              the name writes half its bytes, then the driver kills itself
//              (as a power cut or a killed process leaves that file).
//
// It signs in by password and lets the library load its restores. A restore
// left active by an earlier run is driven on from its state files; a
// finished one is reported; otherwise the folder is chosen in the remote
// tree and a new restore is asked for. It waits for the restore to end and
// prints "RESULT=success|failed RESTORE=<restore id>" (exit 0 on success, 1
// on failure, 2 when it could not start), after a line with the error that
// ended a failed restore.
//
// A restore whose session the server forgot waits for its account to sign
// in again. The driver was given the password, so it signs the account in
// again by itself, once; when that sign-in is refused, or the restore waits
// again afterwards, it gives the restore up, which ends it failed with code
// 401 ("sign in again").
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/base/api/apiresultcodes.h"
#include "api/r5/response/r5treedata.h"
#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "api/r7/response/responseapir7.h"
#include "config/configmanager.h"
#include "lib/apicontext.h"
#include "lib/backendapi.h"
#include "qvfs.h"
#include "qvheapreuse.h"
#include "restore_processor/restoreprocessor.h"
#include "restore_processor/restoreprocessormaps.h"
#include "utils/traceutils.h"

namespace {

using namespace restapipp;

struct Arguments {
    std::string email;
    std::string password;
    std::string hguid;
    std::string folder;
    std::string destination;
    int threads = ConfigRestore::kDefaultMaxThreadCount;
    int64_t filesPerRequest = ConfigRestore::kDefaultDownloadBatchSizeLimit;
    bool quickRetries = false;
    std::string asOf;             // "" : the latest backup
    std::string stopWhenPlacing;  // host file; "" : never stops
    std::string killAtWriteTo;    // "" : never killed
    int killAtWrite = 0;
};

constexpr char kAsOfOption[] = "--as-of=";
constexpr char kStopWhenPlacingOption[] = "--stop-when-placing=";
constexpr char kKillAtWriteOption[] = "--kill-at-write=";

// The file system, but the first read of a staged chunk writes the host
// file and never returns.
class StopWhenPlacing : public QvForwardingFileSystem {
public:
    explicit StopWhenPlacing(std::string marker)
        : QvForwardingFileSystem(QvFileSystem::Default()), marker_(std::move(marker)) {}
    bool Open(const std::string& path, QvOpenMode mode, QvHostRights rights, int* handle) override {
        if (mode == QvOpenMode::kRead &&
            (path.find("\\downloads\\staging\\") != std::string::npos ||
             path.find("/downloads/staging/") != std::string::npos)) {
            if (FILE* marker = std::fopen(marker_.c_str(), "w")) {
                std::fprintf(marker, "%s\n", path.c_str());
                std::fclose(marker);
            }
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        return QvForwardingFileSystem::Open(path, mode, rights, handle);
    }

private:
    const std::string marker_;
};

// The file system, but the n-th write to a file whose path holds the name
// writes half its bytes and kills the process.
class KillAtWrite : public QvForwardingFileSystem {
public:
    KillAtWrite(std::string name, int n)
        : QvForwardingFileSystem(QvFileSystem::Current()), name_(std::move(name)), left_(n) {}
    bool Open(const std::string& path, QvOpenMode mode, QvHostRights rights, int* handle) override {
        const bool opened = QvForwardingFileSystem::Open(path, mode, rights, handle);
        Watch(opened && mode != QvOpenMode::kRead, path, *handle);
        return opened;
    }
    bool CreateFileBeneath(const std::string& folder, const std::string& relativePath,
                           QvHostRights rights, int* handle) override {
        const bool created =
            QvForwardingFileSystem::CreateFileBeneath(folder, relativePath, rights, handle);
        Watch(created, folder + "\\" + relativePath, *handle);
        return created;
    }
    bool Write(int handle, const void* buffer, uint64_t count, uint64_t* done) override {
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            last = watched_.count(handle) != 0 && count > 0 && --left_ == 0;
        }
        if (last) {
            QvForwardingFileSystem::Write(handle, buffer, count / 2, done);
            raise(SIGKILL);
        }
        return QvForwardingFileSystem::Write(handle, buffer, count, done);
    }
    void Close(int handle) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            watched_.erase(handle);
        }
        QvForwardingFileSystem::Close(handle);
    }

private:
    void Watch(bool opened, const std::string& path, int handle) {
        if (opened && path.find(name_) != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            watched_.insert(handle);
        }
    }

    const std::string name_;
    std::mutex mutex_;
    std::set<int> watched_;
    int left_;
};

// A real GMT date and time "YYYYMMDDhhmmss": the fields read back
// unchanged from the moment they name (no 13th month, no 30 February, no
// 24th hour).
bool IsBackupTime(const std::string& text) {
    if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    std::tm fields{};
    fields.tm_year = std::stoi(text.substr(0, 4)) - 1900;
    fields.tm_mon = std::stoi(text.substr(4, 2)) - 1;
    fields.tm_mday = std::stoi(text.substr(6, 2));
    fields.tm_hour = std::stoi(text.substr(8, 2));
    fields.tm_min = std::stoi(text.substr(10, 2));
    fields.tm_sec = std::stoi(text.substr(12, 2));
    const std::time_t moment = timegm(&fields);
    std::tm back{};
    if (moment == static_cast<std::time_t>(-1) || gmtime_r(&moment, &back) == nullptr)
        return false;
    char again[32];
    std::strftime(again, sizeof again, "%Y%m%d%H%M%S", &back);
    return text == again;
}

bool ParseArguments(int argc, char** argv, Arguments* arguments) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick-retries") == 0) {
            arguments->quickRetries = true;
        } else if (std::strncmp(argv[i], kAsOfOption, std::strlen(kAsOfOption)) == 0) {
            arguments->asOf = argv[i] + std::strlen(kAsOfOption);
            if (!IsBackupTime(arguments->asOf)) {
                std::fprintf(
                    stderr,
                    "qvrestoredriver: --as-of=%s is not a date and time YYYYMMDDhhmmss (GMT)\n",
                    arguments->asOf.c_str());
                return false;
            }
        } else if (std::strncmp(argv[i], kKillAtWriteOption, std::strlen(kKillAtWriteOption)) ==
                   0) {
            const std::string value = argv[i] + std::strlen(kKillAtWriteOption);
            const size_t colon = value.rfind(':');
            arguments->killAtWrite =
                colon == std::string::npos ? 0 : std::atoi(value.c_str() + colon + 1);
            if (colon == 0 || arguments->killAtWrite <= 0) {
                std::fprintf(stderr, "qvrestoredriver: --kill-at-write=%s is not <name>:<n>\n",
                             value.c_str());
                return false;
            }
            arguments->killAtWriteTo = value.substr(0, colon);
        } else if (std::strncmp(argv[i], kStopWhenPlacingOption,
                                std::strlen(kStopWhenPlacingOption)) == 0) {
            arguments->stopWhenPlacing = argv[i] + std::strlen(kStopWhenPlacingOption);
        } else {
            positional.push_back(argv[i]);
        }
    }
    if (positional.size() < 5 || positional.size() > 7)
        return false;
    arguments->email = positional[0];
    arguments->password = positional[1];
    arguments->hguid = positional[2];
    arguments->folder = positional[3];
    arguments->destination = positional[4];
    if (positional.size() > 5)
        arguments->threads = std::atoi(positional[5].c_str());
    if (positional.size() > 6)
        arguments->filesPerRequest = std::atoll(positional[6].c_str());
    return arguments->threads > 0 && arguments->filesPerRequest > 0;
}

void ApplySettings(const Arguments& arguments) {
    ConfigRestore& settings = ConfigManager::GetInstance().restore;
    auto lock = settings.Lock();
    const bool original = arguments.destination == "original";
    settings.SetDestinationType(original ? kDestinationOriginalLocationAndOverwrite
                                         : kDestinationFolder);
    settings.SetDestinationFolder(original ? "" : arguments.destination);
    settings.SetMaxThreadCount(arguments.threads);
    settings.SetDownloadBatchSizeLimit(arguments.filesPerRequest);
    if (arguments.quickRetries) {
        settings.GetDownloadFilesSettings().retry_interval = 0;
        settings.GetDownloadCandidateListSettings().retry_interval_sec = 0;
    }
}

// The folder's id in the remote tree, loading each folder on the way from
// the root; "" when a part of the path is not there.
std::string FindFolder(RequestOptions* options, const Arguments& arguments) {
    std::vector<std::string> parts;
    for (size_t at = 0; at <= arguments.folder.size();) {
        size_t end = arguments.folder.find('\\', at);
        if (end == std::string::npos)
            end = arguments.folder.size();
        if (end > at)
            parts.push_back(arguments.folder.substr(at, end - at));
        at = end + 1;
    }
    std::string id = "0";
    for (const std::string& part : parts) {
        ResponseApiUserR5BuildFileTree_LoadTree folder;
        if (BackendApi::RequestR5UserFileTreeLoadTree(options, arguments.hguid.c_str(), "",
                                                      id.c_str(), "", arguments.asOf.c_str(),
                                                      kExecutionSynchronous, false, &folder) != 0 ||
            !folder.folder)
            return "";
        std::string next;
        for (const auto& child : folder.folder->children) {
            if (child->folderName == part)
                next = child->folderId;
        }
        if (next.empty())
            return "";
        id = next;
    }
    return id;
}

// A restore the registry holds in the map of that state: its restore id,
// "" when there is none.
std::string AnyRestoreIn(int32_t state) {
    RestoreProcessorMap& map = RestoreProcessorMaps::GetInstance().MapOfState(state);
    std::lock_guard<std::recursive_mutex> lock(map.mutex);
    for (auto& [key, restore] : map.restores) {
        const std::string id = restore->GetRestoreId();
        if (!id.empty())
            return id;
    }
    return "";
}

// What ended a failed restore: the error of its last completed action, ""
// when it has none.
std::string FailureOf(const std::string& restoreId) {
    RestoreProcessorMap& map =
        RestoreProcessorMaps::GetInstance().MapOfState(kRestoreStateCompletedFailed);
    std::lock_guard<std::recursive_mutex> lock(map.mutex);
    RestoreProcessor* restore = map.FindByRestoreId(restoreId);
    RestoreProcessorAction* last = restore != nullptr ? restore->GetLastCompletedAction() : nullptr;
    if (last == nullptr)
        return "";
    const RestoreProcessorError failure = last->Error();
    return failure.kind != kErrorNone ? failure.ToString() : "";
}

// Chooses the folder and asks for its restore: the restore id, "" on failure.
std::string StartRestore(RequestOptions* options, const Arguments& arguments) {
    const std::string folderId = FindFolder(options, arguments);
    if (folderId.empty()) {
        if (arguments.asOf.empty())
            std::fprintf(stderr, "qvrestoredriver: the computer has no folder %s\n",
                         arguments.folder.c_str());
        else
            std::fprintf(
                stderr,
                "qvrestoredriver: as of %s the computer had no folder %s; nothing restored\n",
                arguments.asOf.c_str(), arguments.folder.c_str());
        return "";
    }
    ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects ticked;
    if (BackendApi::RequestR5UserFileTreeUpdateFileSystemObject(
            options, arguments.hguid.c_str(), folderId.c_str(), "", arguments.asOf.c_str(),
            kApiUserR5UpdateFolder, true, &ticked) != 0)
        return "";
    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList assigned;
    const int32_t code = BackendApi::RequestR5UserFileTreeAssignRestoreIdCreateCandidateList(
        options, &ApiContext::GetInstance(false).session, arguments.hguid.c_str(), "",
        arguments.asOf.c_str(), &assigned);
    if (code != 0) {
        std::fprintf(stderr, "qvrestoredriver: the restore was not made (%d)\n", code);
        return "";
    }
    return assigned.restoreId;
}

// Signs the account in by password: the sign-in's result (109 signed in).
int32_t SignIn(RequestOptions* options, const Arguments& arguments) {
    ResponseApiR7CreateSession session;
    ResponseApiR7PresentCredentials credentials;
    int32_t signedIn =
        BackendApi::RequestR7CreateSession(options, arguments.email.c_str(), &session);
    if (signedIn == kResultChallengeBasicPassword)
        signedIn = BackendApi::RequestR7PresentCredentials(
            options, nullptr, arguments.password.c_str(), 1, false, "", 11, false, &credentials);
    return signedIn;
}

// The active restore of that id that waits for its account to sign in
// again; null when there is none.
bool WaitsForSignIn(const std::string& restoreId) {
    RestoreProcessorMap& map = RestoreProcessorMaps::GetInstance().active;
    std::lock_guard<std::recursive_mutex> lock(map.mutex);
    RestoreProcessor* restore = map.FindByRestoreId(restoreId);
    return restore != nullptr && restore->IsWaitingForSignIn();
}

void GiveUp(const std::string& restoreId, int32_t signInResult) {
    RestoreProcessorMap& map = RestoreProcessorMaps::GetInstance().active;
    std::lock_guard<std::recursive_mutex> lock(map.mutex);
    if (RestoreProcessor* restore = map.FindByRestoreId(restoreId))
        restore->GiveUpOnSession(signInResult);
}

}  // namespace

// Replies, archives and candidate lists of megabytes are mapped apart and
// given back when freed, not left as holes in the heap.
constexpr size_t kRestoreLargestHeapBlock = 4 * 1048576;
constexpr size_t kRestoreKeptFreeHeap = 16 * 1048576;

int main(int argc, char** argv) {
    // As the restore client: its download threads share one heap.
    QvUseOneHeapForAllThreads();
    QvKeepLargeHeapBlocks(kRestoreLargestHeapBlock, kRestoreKeptFreeHeap);
    Arguments arguments;
    if (!ParseArguments(argc, argv, &arguments)) {
        std::fprintf(stderr,
                     "usage: qvrestoredriver email password hguid folder destination|original "
                     "[threads] [files per request] [--quick-retries] [--as-of=YYYYMMDDhhmmss] "
                     "[--stop-when-placing=<host file>] [--kill-at-write=<name>:<n>]\n");
        return 2;
    }
    if (!arguments.stopWhenPlacing.empty()) {
        // Kept for the process's life: the library's threads use it to the end.
        QvFileSystem::Install(new StopWhenPlacing(arguments.stopWhenPlacing));
    }
    if (arguments.killAtWrite > 0) {
        // Kept for the process's life, as above.
        QvFileSystem::Install(new KillAtWrite(arguments.killAtWriteTo, arguments.killAtWrite));
    }
    // After the file systems: the settings' own file may be the one to kill at.
    ApplySettings(arguments);
    RequestOptions options;
    const int32_t signedIn = SignIn(&options, arguments);
    if (signedIn != kResultSignedIn) {
        std::fprintf(stderr, "qvrestoredriver: not signed in (%d)\n", signedIn);
        ApiContext::GetInstance(false).Shutdown();
        return 2;
    }
    while (!RestoreProcessorMaps::registryLoaded.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // The library's worker thread drives the active restores on; this one
    // only waits for the restore to reach a final state.
    std::string id = AnyRestoreIn(kRestoreStateActive);
    if (id.empty() && AnyRestoreIn(kRestoreStateCompletedSuccess).empty() &&
        AnyRestoreIn(kRestoreStateCompletedFailed).empty()) {
        id = StartRestore(&options, arguments);
        if (id.empty() && AnyRestoreIn(kRestoreStateActive).empty() &&
            AnyRestoreIn(kRestoreStateCompletedFailed).empty()) {
            // The library's threads stop before the process's objects go.
            ApiContext::GetInstance(false).Shutdown();
            return 2;
        }
    }
    bool signedInAgain = false;
    for (;;) {
        if (id.empty())
            id = AnyRestoreIn(kRestoreStateActive);
        if (!id.empty() && WaitsForSignIn(id)) {
            if (signedInAgain) {
                // The session of the sign-in again is refused as well.
                GiveUp(id, kResultSignedIn);
            } else {
                signedInAgain = true;
                std::fprintf(stderr,
                             "qvrestoredriver: the server forgot the session; signing in again\n");
                // Afresh: no token of the forgotten session goes with it.
                ApiContext::GetInstance(false).session.Clear();
                const int32_t again = SignIn(&options, arguments);
                if (again != kResultSignedIn)
                    GiveUp(id, again);
            }
        }
        for (int32_t state : {kRestoreStateCompletedSuccess, kRestoreStateCompletedFailed}) {
            const std::string done = AnyRestoreIn(state);
            if (!done.empty() && (id.empty() || done == id)) {
                const bool success = state == kRestoreStateCompletedSuccess;
                const std::string failure = success ? "" : FailureOf(done);
                if (!failure.empty()) {
                    std::printf("qvrestoredriver: the restore failed: %s\n", failure.c_str());
                }
                std::printf("RESULT=%s RESTORE=%s\n", success ? "success" : "failed", done.c_str());
                std::fflush(stdout);
                // As the restore client ends: the library's threads stop
                // before the process's own objects go.
                ApiContext::GetInstance(false).Shutdown();
                return success ? 0 : 1;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
