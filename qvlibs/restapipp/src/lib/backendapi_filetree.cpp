// BackendApi: the remote file tree of a computer (load, list, search, file
// information, single download, selection, replay of the cache).
#include <memory>

#include "api/base/api/apiresultcodes.h"
#include "api/r5/api/apir5calls.h"
#include "api/r5/response/r5treecontainers.h"
#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "lib/apicontext.h"
#include "lib/backendapi.h"
#include "lib/backendapi_internal.h"
#include "utils/stringutils.h"
#include "utils/traceutils.h"

namespace restapipp {

using namespace backendapi;

namespace {

// Builds the heap record that each tree request travels in. The caller gets a raw pointer and has
// to hand it on or wrap it at once. options is read without a test, so callers refuse null options
// first. The mode is a separate argument because it need not be the options' own: a tree load
// brings its own mode and a search is always queued.
RequestParamsR5BuildFileTree* NewTreeRecord(const RequestOptions* options, int32_t apiId,
                                            int32_t executionMode, const char* hguid,
                                            const char* beginTime, const char* lastTime,
                                            const char* objectId) {
    auto* record = new RequestParamsR5BuildFileTree();
    record->apiId = apiId;
    record->executionMode = executionMode;
    record->logCallTime = options->logCallTime;
    record->cacheReply = options->cacheReply;
    record->cacheRawReply = options->cacheRawReply;
    // A std::string must not be built from a null pointer, so absent texts become empty ones here.
    // File information relies on this: it passes null for both times.
    record->hguid = hguid != nullptr ? hguid : "";
    record->beginBackupTime = beginTime != nullptr ? beginTime : "";
    record->lastBackupTime = lastTime != nullptr ? lastTime : "";
    record->objectId = objectId != nullptr ? objectId : "";
    return record;
}

// Runs a tree call on this thread (modes 0, 2) or hands it to the
// multi-transfer driver (mode 3), which then owns it. The record goes with
// the call.
int32_t RunTreeCall(RequestParamsR5BuildFileTree* record, ResponseApiBase* response,
                    int32_t apiId, BackendSession& session,
                    const std::function<void(ApiUserR5BuildFileTree&)>& prepare = nullptr) {
    // The call is made on the heap even for the modes that finish here, because a detached one has
    // to outlive this function.
    auto call = std::make_unique<ApiUserR5BuildFileTree>(record, response, apiId);
    call->logWriterIndex = record->logWriterIndex;
    call->InitFromRequest(record, &session);
    // The hook runs after InitFromRequest and before Execute, so it works on a call that is
    // already set up, and what it sets is in place when the call starts. It also runs before this
    // function returns, whatever the mode, so hooks may capture the caller's locals by reference.
    if (prepare) {
        prepare(*call);
    }
    if (call->executionMode == kExecutionMultiDetached) {
        // The unique_ptr has to let go before Execute. Once the driver has taken the call, a
        // second owner here would delete it again. After a result of 0 the pointer must not be
        // touched any more.
        ApiUserR5BuildFileTree* detached = call.release();
        const int32_t code = detached->Execute();
        if (code != 0) {
            delete detached;  // not handed over: still ours
        }
        return code;
    }
    return call->Execute();
}

// An asynchronous tree call goes to the request worker, which then owns its
// record, unless the same call for the same object is pending already: then
// the record is marked answered (and stays owned's) and pendingResult is
// returned.
int32_t PostTreeCallUnlessPending(RecordOwnership<RequestParamsR5BuildFileTree>& owned,
                                  RequestParamsR5BuildFileTree* params, ResponseApiBase* response,
                                  ApiContext& context, int32_t apiId, int32_t pendingResult) {
    // A pending call is looked up by API id, computer and object id alone. The backup times take
    // no part, so a request for the same folder at another time also counts as pending.
    if (context.session.IsR5LoadTreeCallPending(apiId, params->hguid, params->objectId)) {
        params->answered = true;
        return pendingResult;
    }
    // The call is noted as pending before it is posted, for two reasons: the record belongs to the
    // worker afterwards and may no longer be read here, and the entry has to exist before the
    // worker can get to the request.
    context.session.R5LoadTreeAsyncCallAdded(*params);
    return context.asyncProcessor.PostRequest(std::unique_ptr<RequestParamsBase>(owned.Release()),
                                              response);
}

// Readies a call that answers on this thread whatever mode the options ask
// (file information, a single download): the record stays the caller's.
void InitSynchronousTreeCall(ApiUserR5BuildFileTree& call, RequestParamsR5BuildFileTree* record,
                             BackendSession& session) {
    call.logWriterIndex = record->logWriterIndex;
    call.InitFromRequest(record, &session);
    // The callers keep both the call and its record in local variables, so a run that went on
    // after their return would use destroyed objects. Queued and detached modes therefore become
    // synchronous, while other modes stay as the options set them.
    if (call.executionMode == kExecutionMultiDetached ||
        call.executionMode == kExecutionAsynchronous) {
        call.executionMode = kExecutionSynchronous;
    }
}

}  // namespace

// ---- Load tree -------------------------------------------------------------------------

int32_t BackendApi::RequestR5UserFileTreeLoadTree(const RequestOptions* options, const char* hguid,
                                                  const char* privateKey, const char* folderId,
                                                  const char* beginTime, const char* lastTime,
                                                  int32_t executionMode, bool continueLoading,
                                                  ResponseApiUserR5BuildFileTree_LoadTree* response) {
    const int64_t index = LogIndexOf(response);
    Entered(index);
    // The test flag is looked at before the arguments are checked, so a test call with missing
    // arguments still takes this exit. Null options fall through to the check below.
    if (options != nullptr && options->test) {
        return Exit(index, TestParseResponse(kApiUserR5LoadTree, response));
    }
    if (options == nullptr || Missing(hguid) || Missing(folderId)) {
        return Exit(index, kResultFailedInit);
    }
    ApiContext& context = ApiContext::GetInstance(false);
    OnlineComputerInfo computer;
    // The request is refused only when four things meet: the session knows the computer, it has
    // private encryption, no key text is stored for it and the caller gave none. A computer the
    // session does not know goes on to be requested. The folder id plays no part in this test.
    if (context.session.FindOnlineComputer(hguid, &computer) &&
        computer.computer.hasPrivateEncryption && computer.keyText.empty() && Missing(privateKey)) {
        return Exit(index, kResultPrivateKeyRequired);
    }
    // This test comes before the folder cache is looked at, so a duplicate gets 127 even if the
    // folder is cached by now. It also covers the detached mode, for which the record overload
    // makes no pending test of its own.
    if ((executionMode == kExecutionAsynchronous || executionMode == kExecutionMultiDetached) &&
        context.session.IsR5LoadTreeCallPending(kApiUserR5LoadTree, hguid, folderId)) {
        return Exit(index, kResultDuplicateRequestPending);
    }
    RequestParamsR5BuildFileTree* record = NewTreeRecord(options, kApiUserR5LoadTree, executionMode,
                                                         hguid, beginTime, lastTime, folderId);
    record->logWriterIndex = index;
    record->pek = privateKey != nullptr ? privateKey : "";
    record->continueLoading = continueLoading;
    // The field has two uses: in a tree load it is true for the root folder, and in a selection
    // request it carries the tick. The comparison is by text, so exactly "0" counts as the root.
    record->reloadOrChecked = std::string(folderId) == "0";
    // The overload takes the record over on entry, whatever it returns, so the record must not be
    // used or deleted here afterwards.
    return Exit(index, RequestR5UserFileTreeLoadTree(options, record, response));
}

// Serves a load in three stages: from the folder cache, else through the queue for the
// asynchronous mode, else by running the call. The guard takes the record first, so the early
// returns need no clean-up of their own. A cache hit answers at once in any mode, even one that
// asked to be queued.
int32_t BackendApi::RequestR5UserFileTreeLoadTree(const RequestOptions* options,
                                                  RequestParamsR5BuildFileTree* params,
                                                  ResponseApiUserR5BuildFileTree_LoadTree* response) {
    RecordOwnership<RequestParamsR5BuildFileTree> owned(params);
    if (params == nullptr || options == nullptr) {
        return kResultFailedInit;
    }
    ApiContext& context = ApiContext::GetInstance(false);
    // The folder cache first.
    if (std::shared_ptr<R5TreeFileSystemObjectContainer> folders =
            context.folderContainers.GetContainer(params->hguid, false)) {
        // The lock is held until the return, because the cached pointer leads into the container
        // and is still read for the event.
        auto lock = folders->Lock();
        const uint64_t id = StringUtils::string_to_hex(params->objectId, -1);
        // An entry of another class and an absent entry both give null here, and both count as a
        // cache miss.
        if (auto* cached = dynamic_cast<DataR5FolderInfo*>(folders->Find(id))) {
            std::string rawReply;
            // Just the derived class keeps the raw reply text. For a plain folder entry the event
            // below carries an empty text instead.
            if (auto* withReply = dynamic_cast<CachedR5FolderInfo*>(cached)) {
                rawReply = withReply->rawReplyText;
            }
            if (response != nullptr) {
                // The caller gets its own copy of the folder, so the response does not depend on
                // how long the cache entry lives.
                response->folder = std::make_unique<DataR5FolderInfo>(*cached);
                response->nextFolderId = cached->nextFolderId;
                response->servedFromCache = true;
            }
            params->answered = true;
            // The event goes out for cached folders too, and also when the response is null, so
            // listeners learn of the folder without a call being sent.
            context.updateEventManager.NotifyFolderTreeUpdated(
                kEventRootFoldersLoaded, kApiUserR5LoadTree, nullptr, cached->id, cached->parentId,
                params->hguid.c_str(), rawReply.c_str());
            return 0;
        }
    }
    if (params->executionMode == kExecutionAsynchronous) {
        // An equal load that is already pending gives 126 here, the same code as a newly queued
        // one. The files and search requests pass 127 for that case.
        return PostTreeCallUnlessPending(owned, params, response, context, kApiUserR5LoadTree,
                                         kResultRequestPending);
    }
    if (params->objectId.empty()) {
        return kResultFailedInit;
    }
    // A record marked notOwnedByCall belongs to its queue entry and is merely lent to the call.
    // Any other leaves the guard here, since the guard would otherwise delete it while a detached
    // call still uses it.
    RequestParamsR5BuildFileTree* record = params->notOwnedByCall ? params : owned.Release();
    const bool root = record->objectId == "0";
    return RunTreeCall(record, response, kApiUserR5LoadTree, context.session,
                       [&](ApiUserR5BuildFileTree& call) {
                           // The cookie file is registered with the session for a root load only,
                           // and before the call runs. Loads of subfolders leave the session's
                           // registration alone.
                           if (root && !call.cookieFilePath.empty()) {
                               context.session.RegisterCookieFile(call.cookieFilePath);
                           }
                       });
}

// ---- Folders and files ------------------------------------------------------------------

int32_t BackendApi::RequestR5UserFileTreeFoldersAndFiles(
    const RequestOptions* options, const char* hguid, const char* folderId, const char* beginTime,
    const char* lastTime, ResponseApiUserR5BuildFileTree_FoldersAndFiles* response) {
    const int64_t index = LogIndexOf(response);
    Entered(index);
    if (options != nullptr && options->test) {
        return Exit(index, TestParseResponse(kApiUserR5FoldersAndFiles, response));
    }
    // Both times must be given but may be empty, which is stricter than the tree load, where null
    // times are taken as empty.
    if (options == nullptr || Missing(hguid) || Missing(folderId) || beginTime == nullptr ||
        lastTime == nullptr) {
        return Exit(index, kResultFailedInit);
    }
    ApiContext& context = ApiContext::GetInstance(false);
    if ((options->executionMode == kExecutionAsynchronous ||
         options->executionMode == kExecutionMultiDetached) &&
        context.session.IsR5LoadTreeCallPending(kApiUserR5LoadTree, hguid, folderId)) {
        return Exit(index, kResultDuplicateRequestPending);
    }
    RequestParamsR5BuildFileTree* record =
        NewTreeRecord(options, kApiUserR5FoldersAndFiles, options->executionMode, hguid, beginTime,
                      lastTime, folderId);
    record->logWriterIndex = index;
    return Exit(index, RequestR5UserFileTreeFoldersAndFiles(options, record, response));
}

// Looks in the file-table cache, then queues or runs the call. Unlike the tree load, the detached
// mode is queued here as well, so RunTreeCall below is reached with the remaining modes only.
int32_t BackendApi::RequestR5UserFileTreeFoldersAndFiles(
    const RequestOptions* options, RequestParamsR5BuildFileTree* params,
    ResponseApiUserR5BuildFileTree_FoldersAndFiles* response) {
    RecordOwnership<RequestParamsR5BuildFileTree> owned(params);
    if (params == nullptr || options == nullptr) {
        return kResultFailedInit;
    }
    ApiContext& context = ApiContext::GetInstance(false);
    std::shared_ptr<R5TreeFileSystemObjectContainer> tables =
        context.fileTableContainers.GetContainer(params->hguid, true);
    // The cache is looked at under its lock; the call itself runs without
    // it, since the call's success step reaches the container map (whose
    // lock comes before a container's).
    std::unique_lock<std::recursive_mutex> lock = tables->Lock();
    const uint64_t id = StringUtils::string_to_hex(params->objectId, -1);
    if (auto* cached = dynamic_cast<CachedR5FilesAndFoldersTable*>(tables->Find(id))) {
        if (response != nullptr) {
            // The table and its folder are copied out while the lock is held, so the response
            // stays valid when the cache entry is replaced or removed later.
            response->SetTable(std::make_unique<DataR5FileInfoTable>(*cached));
            response->folderResponse.folder = std::make_unique<DataR5FolderInfo>(cached->folderInfo);
            response->servedFromCache = true;
        }
        // The caller's tag goes out with the event so that a listener can match it to its request;
        // without a response there is no tag to give. The const_cast only fits the parameter type.
        context.updateEventManager.NotifyFolderTreeUpdated(
            kEventFolderContentsLoaded, kApiUserR5FoldersAndFiles,
            response != nullptr ? const_cast<void*>(response->callerTag) : nullptr, cached->id,
            cached->parentId, cached->hguid.c_str(), "");
        params->answered = true;
        return 0;
    }
    lock.unlock();
    if (params->executionMode == kExecutionAsynchronous ||
        params->executionMode == kExecutionMultiDetached) {
        // The pending test here uses the API id of the files request, so the listing of a folder
        // and its tree load are separate entries in the session.
        return PostTreeCallUnlessPending(owned, params, response, context,
                                         kApiUserR5FoldersAndFiles, kResultDuplicateRequestPending);
    }
    RequestParamsR5BuildFileTree* record = params->notOwnedByCall ? params : owned.Release();
    return RunTreeCall(record, response, kApiUserR5FoldersAndFiles, context.session);
}

// ---- Search ----------------------------------------------------------------------------

int32_t BackendApi::RequestR5UserFileTreeSearchFiles(
    const RequestOptions* options, const void* callerTag, const char* hguid, const char* beginTime,
    const char* lastTime, const char* searchText,
    ResponseApiUserR5BuildFileTree_SearchFiles* response) {
    const int64_t index = LogIndexOf(response);
    Entered(index);
    // The tag is stored before any check, so the response carries it even when the request is
    // refused or is just a test.
    if (response != nullptr) {
        response->callerTag = callerTag;
    }
    if (options != nullptr && options->test) {
        return Exit(index, TestParseResponse(kApiUserR5MobileSearchFiles, response));
    }
    if (options == nullptr || Missing(hguid) || beginTime == nullptr || lastTime == nullptr ||
        Missing(searchText)) {
        return Exit(index, kResultFailedInit);
    }
    // The options' execution mode is passed over: a search built here is always asynchronous. Its
    // object id is always "0", so the pending test tells such searches apart by computer and not
    // by search text.
    RequestParamsR5BuildFileTree* record =
        NewTreeRecord(options, kApiUserR5MobileSearchFiles, kExecutionAsynchronous, hguid,
                      beginTime, lastTime, "0");
    record->logWriterIndex = index;
    // This overrides the value that NewTreeRecord took from the options.
    record->logCallTime = false;
    record->searchKeyword = searchText;
    return Exit(index, RequestR5UserFileTreeSearchFiles(options, record, response));
}

// No cache is looked at for a search: it is queued, or run at once for a record that came with
// another mode. The guard owns the record until one of the two takes it.
int32_t BackendApi::RequestR5UserFileTreeSearchFiles(
    const RequestOptions* options, RequestParamsR5BuildFileTree* params,
    ResponseApiUserR5BuildFileTree_SearchFiles* response) {
    RecordOwnership<RequestParamsR5BuildFileTree> owned(params);
    if (params == nullptr || options == nullptr) {
        return kResultFailedInit;
    }
    ApiContext& context = ApiContext::GetInstance(false);
    if (params->executionMode == kExecutionAsynchronous ||
        params->executionMode == kExecutionMultiDetached) {
        return PostTreeCallUnlessPending(owned, params, response, context,
                                         kApiUserR5MobileSearchFiles,
                                         kResultDuplicateRequestPending);
    }
    RequestParamsR5BuildFileTree* record = params->notOwnedByCall ? params : owned.Release();
    // The search text and the drive name, the latter turned into hex, are taken from the record up
    // front and set on the call by the hook, since RunTreeCall itself passes on nothing special to
    // searches.
    const std::string keyword = record->searchKeyword;
    const std::string drive = StringUtils::ToHexString(record->topLevelDriveName);
    return RunTreeCall(record, response, kApiUserR5MobileSearchFiles, context.session,
                       [&](ApiUserR5BuildFileTree& call) {
                           call.searchKeyword = keyword;
                           call.hexTopLevelDriveName = drive;
                       });
}

// ---- File information and single download ----------------------------------------------

int32_t BackendApi::RequestR5UserFileTreeFileInfo(const RequestOptions* options, const char* hguid,
                                                  const char* fileId,
                                                  ResponseApiUserR5BuildFileTree_FileInfo* response) {
    const int64_t index = LogIndexOf(response);
    Entered(index);
    if (options != nullptr && options->test) {
        return Exit(index, TestParseResponse(kApiUserR5FileInfo, response));
    }
    if (options == nullptr || Missing(hguid) || Missing(fileId)) {
        return Exit(index, kResultFailedInit);
    }
    ApiContext& context = ApiContext::GetInstance(false);
    // The record is declared before the call, so it is destroyed after it and outlasts any use the
    // call makes of it.
    std::unique_ptr<RequestParamsR5BuildFileTree> record(NewTreeRecord(
        options, kApiUserR5FileInfo, options->executionMode, hguid, nullptr, nullptr, fileId));
    record->logWriterIndex = index;
    // The call is built with a null record, because the unique_ptr above keeps ownership. The
    // record's values reach the call through InitSynchronousTreeCall instead.
    ApiUserR5BuildFileTree call(nullptr, response, kApiUserR5FileInfo);
    InitSynchronousTreeCall(call, record.get(), context.session);
    return Exit(index, call.Execute());
}

int32_t BackendApi::RequestR5UserFileTreeDownloadFile(const RequestOptions* options,
                                                      const char* hguid, const char* fileId,
                                                      const char* beginTime, const char* lastTime,
                                                      const char* relativePath,
                                                      const char* destinationFolder,
                                                      ResponseApiBase* response) {
    // The wait comes before the log lines and the argument checks, so even a refused or test
    // download first waits for the context to be ready.
    ApiContext::WaitUntilInitialized();
    const int64_t index = LogIndexOf(response);
    Entered(index);
    if (options != nullptr && options->test) {
        return Exit(index, TestParseResponse(kApiUserR5DownloadFile, response));
    }
    if (options == nullptr || Missing(hguid) || Missing(fileId) || beginTime == nullptr ||
        lastTime == nullptr || Missing(relativePath) || Missing(destinationFolder)) {
        return Exit(index, kResultFailedInit);
    }
    ApiContext& context = ApiContext::GetInstance(false);
    std::unique_ptr<RequestParamsR5BuildFileTree> record(
        NewTreeRecord(options, kApiUserR5DownloadFile, options->executionMode, hguid, beginTime,
                      lastTime, fileId));
    record->logWriterIndex = index;
    ApiUserR5BuildFileTree call(nullptr, response, kApiUserR5DownloadFile);
    InitSynchronousTreeCall(call, record.get(), context.session);
    call.downloadFolder = StringUtils::Utf8ToWide(destinationFolder);
    call.downloadFileName = relativePath;
    // The path is worked out from the folder and the file name, so both have to be set first. A
    // refusal ends the request before Execute, and nothing is sent.
    if (!call.SetDownloadFilePath()) {
        return Exit(index, kResultFailedInit);
    }
    return Exit(index, call.Execute());
}

// ---- Selection ----------------------------------------------------------------------------

int32_t BackendApi::RequestR5UserFileTreeUpdateFileSystemObject(
    const RequestOptions* options, const char* hguid, const char* id, const char* beginTime,
    const char* lastTime, int32_t apiId, bool checked,
    ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects* response) {
    const int64_t index = LogIndexOf(response);
    Entered(index);
    if (options != nullptr && options->test) {
        return Exit(index, TestParseResponse(apiId, response));
    }
    // The object id is needed for all three kinds, even for selecting everything. The API id is
    // checked here because the record overload passes it on unchecked.
    if (options == nullptr || Missing(hguid) || Missing(id) || beginTime == nullptr ||
        lastTime == nullptr ||
        (apiId != kApiUserR5UpdateFile && apiId != kApiUserR5UpdateFolder &&
         apiId != kApiUserR5SelectAllFiles)) {
        return Exit(index, kResultFailedInit);
    }
    RequestParamsR5BuildFileTree* record =
        NewTreeRecord(options, apiId, options->executionMode, hguid, beginTime, lastTime, id);
    record->logWriterIndex = index;
    record->reloadOrChecked = checked;
    return Exit(index, RequestR5UserFileTreeUpdateFileSystemObject(options, record, response));
}

// Queues the asynchronous mode and runs the others, with the detached one going to the driver.
// There is no pending test: ticking and then unticking one file gives two requests with the same
// API id, computer and object id, and such a test would drop the second, leaving the file ticked.
int32_t BackendApi::RequestR5UserFileTreeUpdateFileSystemObject(
    const RequestOptions* options, RequestParamsR5BuildFileTree* params,
    ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects* response) {
    RecordOwnership<RequestParamsR5BuildFileTree> owned(params);
    if (params == nullptr || options == nullptr || params->objectId.empty()) {
        return kResultFailedInit;
    }
    ApiContext& context = ApiContext::GetInstance(false);
    if (params->executionMode == kExecutionAsynchronous) {
        return context.asyncProcessor.PostRequest(
            std::unique_ptr<RequestParamsBase>(owned.Release()), response);
    }
    RequestParamsR5BuildFileTree* record = params->notOwnedByCall ? params : owned.Release();
    // The tick is copied out of the record and captured by value, so the hook does not depend on
    // the record.
    const bool checked = record->reloadOrChecked;
    return RunTreeCall(record, response, record->apiId, context.session,
                       [checked](ApiUserR5BuildFileTree& call) { call.checked = checked; });
}

// ---- Replay of the cache ------------------------------------------------------------------

bool BackendApi::LoadR5TreeFromLocalCache(const char* hguid, uint64_t folderId,
                                          const char* lastTime) {
    WriteLogRecord(0, kSeverityDebug, "entered");
    if (Missing(hguid)) {
        WriteLogRecord(0, kSeverityDebug, "exited, returned failure");
        return false;
    }
    ApiContext& context = ApiContext::GetInstance(false);
    std::shared_ptr<R5TreeFileSystemObjectContainer> folders = context.folderContainers.GetContainer(hguid, false);
    // Nothing is cached for this computer, so there is nothing to replay or to empty.
    if (folders == nullptr) {
        WriteLogRecord(0, kSeverityDebug, "exited, returned failure");
        return false;
    }
    const std::string requested = lastTime != nullptr ? lastTime : "";
    std::string cached;
    {
        // The lock covers just the copy of the time. It has to be free again before the containers
        // are removed below, since the container map's lock comes before a container's.
        auto lock = folders->Lock();
        cached = folders->backupTime;
    }
    auto latest = [](const std::string& time) { return time.empty() || time == "now"; };
    // Equal texts match, and so do "" and "now", which both mean the latest state. With "now"
    // cached and "" requested the cache is kept; with "now" cached and a fixed time requested the
    // texts differ and just one of them is the latest, so the cache is dropped.
    if (cached != requested && !(latest(cached) && latest(requested))) {
        // The three caches are emptied together, so that folders, file tables and files of
        // different backup times do not get mixed.
        context.folderContainers.RemoveContainer(hguid);
        context.fileTableContainers.RemoveContainer(hguid);
        context.fileContainers.RemoveContainer(hguid);
        WriteLogRecord(0, kSeverityDebug, "exited, returned failure");
        return false;
    }
    auto record = std::make_unique<RequestParamsLoadR5TreeFromLocalCache>();
    record->apiId = kApiLoadR5TreeFromLocalCache;
    record->executionMode = kExecutionAsynchronous;
    record->hguid = hguid;
    record->folderId = folderId;
    record->lastBackupTime = requested;
    // True tells that the replay was handed to the queue, not that the folder is cached; that is
    // found out when the step runs. The step reports through events, so it has no response.
    context.asyncProcessor.PostRequest(std::move(record), nullptr);
    WriteLogRecord(0, kSeverityDebug, "exited, returned success");
    return true;
}

// One step of the replay: announces a single folder and queues the step for the next one. If
// folder A names B as next and B names none, the step for A sends its event and queues B, and the
// step for B sends its event and ends the chain. A folder that is not cached ends it too, with
// false.
bool BackendApi::LoadR5TreeFromLocalCache(const RequestParamsLoadR5TreeFromLocalCache& params) {
    ApiContext& context = ApiContext::GetInstance(false);
    std::shared_ptr<R5TreeFileSystemObjectContainer> folders =
        context.folderContainers.GetContainer(params.hguid, false);
    if (folders == nullptr) {
        return false;
    }
    std::string next;
    {
        auto lock = folders->Lock();
        auto* folder = dynamic_cast<DataR5FolderInfo*>(folders->Find(params.folderId));
        if (folder == nullptr) {
            return false;
        }
        context.updateEventManager.NotifyFolderTreeUpdated(
            kEventRootFoldersLoaded, kApiUserR5LoadTree, nullptr, folder->id, folder->parentId,
            folder->hguid.c_str(), "");
        // The next id is copied out so that the lock can be released before the next step is
        // queued. That function reaches the container map, whose lock must be taken before a
        // container's.
        next = folder->nextFolderId;
    }
    if (next.empty()) {
        return true;
    }
    // Each further step goes through the public function, so the cached time is compared again
    // every time. If the cache has meanwhile been loaded for another time, the replay stops there
    // and the caches are emptied.
    return LoadR5TreeFromLocalCache(params.hguid.c_str(), StringUtils::string_to_hex(next, -1),
                                    params.lastBackupTime.c_str());
}

}  // namespace restapipp
