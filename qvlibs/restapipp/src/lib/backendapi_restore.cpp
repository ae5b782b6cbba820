// BackendApi: a restore is created on the data centre, its candidate list
// polled, its chunks fetched from the vault and its hunks downloaded.
#include <memory>

#include "api/base/api/apiresultcodes.h"
#include "api/r5/api/apir5calls.h"
#include "api/r5/response/responseapidownloadr5filesfromvault.h"
#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "lib/apicontext.h"
#include "lib/backendapi.h"
#include "lib/backendapi_internal.h"
#include "restore_processor/restoreprocessormaps.h"
#include "utils/traceutils.h"
#include "utils/fileutils.h"
#include "utils/stringutils.h"

namespace restapipp {

using namespace backendapi;

namespace {

// Codes above 100 are looked up among the API's own result codes, the rest among curl's, so curl's
// timeout code 28 gets curl's text and 100 itself still counts as curl's.
std::string CodeText(int32_t code) {
    return code > 100 ? GetResultCodeText(code) : GetCurlResultText(code);
}

// Both ends of the range count as failures. The test rests on the failure reasons having
// consecutive values, so a new one has to be added between these two to be recognised. A reason
// outside the range does not end the restore.
bool IsFailedCandidateListReason(int32_t reason) {
    return reason >= kReasonNoSuchHunkStatusResponseJson &&
           reason <= kReasonFailedToSaveCandidateList;
}

}  // namespace

// Registers a restore among the active ones, asks the data centre for its restore id, and records
// the outcome on the restore. On success the restore is left in the status-polling action, which
// RequestR5UserFileTreeCandidateListStatus goes on with.
int32_t BackendApi::RequestR5UserFileTreeAssignRestoreIdCreateCandidateList(
    const RequestOptions* options, const void* fill, const char* hguid, const char* beginTime,
    const char* lastTime,
    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList* response) {
    const int64_t index = LogIndexOf(response);
    Entered(index);
    if (options != nullptr && options->test) {
        return Exit(index, TestParseResponse(kApiUserR5AssignRestoreIdCreateCandidateList, response));
    }
    // Checked before CreateRestore, so a refused call leaves no restore behind in the active map.
    if (options == nullptr || response == nullptr || Missing(hguid)) {
        return Exit(index, kResultFailedInit);
    }
    ApiContext& context = ApiContext::GetInstance(false);
    RestoreProcessorMaps& maps = RestoreProcessorMaps::GetInstance();
    RestoreProcessor* restore = maps.active.CreateRestore(fill, hguid);
    restore->UpdateAction(kRestoreActionCreateCandidateList, kRestoreStateActive, nullptr);
    // The processor id goes into the response before the network call. It is the key by which the
    // later steps find this restore again.
    response->processorId = restore->processorId.load();
    if (beginTime != nullptr) {
        response->beginBackupTime = beginTime;
    }
    if (lastTime != nullptr) {
        response->lastBackupTime = lastTime;
    }

    // The call is constructed without a record and takes its settings through InitFromRequest, so
    // ownership stays with this pointer. The record outlives the call, which ends with the inner
    // block.
    std::unique_ptr<RequestParamsR5BuildFileTree> record(new RequestParamsR5BuildFileTree());
    record->apiId = kApiUserR5AssignRestoreIdCreateCandidateList;
    // The result is needed further down to finish the action, so an asynchronous request is run
    // synchronously here. The other modes pass through, except for the detached one, which is
    // changed below.
    record->executionMode = options->executionMode == kExecutionAsynchronous
                                ? kExecutionSynchronous
                                : options->executionMode;
    record->logCallTime = options->logCallTime;
    record->cacheReply = options->cacheReply;
    record->cacheRawReply = options->cacheRawReply;
    record->hguid = hguid;
    record->beginBackupTime = beginTime != nullptr ? beginTime : "";
    record->lastBackupTime = lastTime != nullptr ? lastTime : "";
    record->logWriterIndex = index;
    int32_t code = 0;
    {
        ApiUserR5BuildFileTree call(nullptr, response, kApiUserR5AssignRestoreIdCreateCandidateList);
        call.logWriterIndex = index;
        call.InitFromRequest(record.get(), &context.session);
        // A detached call could still be running when its code and response are read, and this one
        // lives on the stack. The waiting mode keeps the multi transfer but returns when it is
        // done.
        if (call.executionMode == kExecutionMultiDetached) {
            call.executionMode = kExecutionMultiWaiting;
        }
        code = call.Execute();
    }

    RestoreProcessorError error;
    int32_t state = kRestoreStateCompletedSuccess;
    // There are three outcomes: the call failed, the call succeeded but its restore id was
    // refused, or the restore took the response. The first two end the action as failed, and the
    // second also turns a zero code into an error.
    if (code != 0) {
        error.Set(kErrorNetwork, code, CodeText(code).c_str(), nullptr);
        state = kRestoreStateCompletedFailed;
    } else if (!restore->SetAssignRestoreIdCreateCandidateListResponse(*response)) {
        // The restore id names the restore's folder: one that could lead
        // elsewhere ends the restore here.
        code = kResultUnknownError;
        error.Set(kErrorNetwork, code, GetResultCodeText(code),
                  ("the data centre's restoreId cannot name a folder: " + response->restoreId).c_str());
        state = kRestoreStateCompletedFailed;
    } else {
        // The containers kept for this computer are dropped once the new restore id has been
        // accepted. After a failure they stay as they were.
        context.folderContainers.RemoveContainer(hguid);
        context.fileTableContainers.RemoveContainer(hguid);
        context.fileContainers.RemoveContainer(hguid);
    }
    // The error is passed on success too, and is then still in its initial state.
    restore->UpdateAction(kRestoreActionCreateCandidateList, state, &error);
    {
        // The map's mutex is held while finished restores are moved. The block ends before the
        // next action starts, so the lock does not stretch over it.
        std::lock_guard<std::recursive_mutex> lock(maps.active.mutex);
        maps.active.MoveFinished();
    }
    // The next action starts after the first has been recorded as completed. In the opposite
    // order, the completion of the creation step would follow the start of the polling step.
    if (code == 0) {
        restore->UpdateAction(kRestoreActionGetCandidateListStatus, kRestoreStateActive, nullptr);
        maps.active.MoveFinishedIfActive();
    }
    return Exit(index, code);
}

// Asks once for the state of the candidate list. The result is 0 when the reply gives no failure
// reason, kResultCandidateListFailed when it does, and the call's own code when the poll itself
// failed. Since 0 does not say that the list is ready, the caller has to read the response.
int32_t BackendApi::RequestR5UserFileTreeCandidateListStatus(
    const RequestOptions* options, uint64_t restoreKey, const char* hguid, const char* restoreId,
    const char* beginTime, const char* lastTime,
    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList* response) {
    RestoreProcessorMaps& maps = RestoreProcessorMaps::GetInstance();
    RestoreProcessor* restore = nullptr;
    {
        // The lock covers the lookup and is released before the network call, so a slow poll does
        // not block other users of the map.
        std::lock_guard<std::recursive_mutex> lock(maps.active.mutex);
        restore = maps.active.FindOrCreate(restoreKey, false);
    }
    // A known restore logs under its own index, which keeps the polls together with its other
    // records.
    const int64_t index =
        restore != nullptr ? restore->logWriterIndex.load() : LogIndexOf(response);
    Entered(index);
    if (options != nullptr && options->test) {
        return Exit(index, TestParseResponse(kApiUserR5CandidateListStatus, response));
    }
    // The two times are checked for null alone, so an empty string is accepted as a time.
    if (options == nullptr || Missing(hguid) || Missing(restoreId) || beginTime == nullptr ||
        lastTime == nullptr || restore == nullptr) {
        return Exit(index, kResultFailedInit);
    }
    // The restore goes on with the session it was made with.
    BackendSession stored;
    const RestoreProcessorSessionInfo& info = restore->sessionInfo;
    stored.UpdateState([&info](BackendSessionState& state) {
        // A restore stored without an API address uses its tree browsing address instead.
        state.apiUrl = !info.apiUrl.empty() ? info.apiUrl : info.treeBrowsingUrl;
        state.authToken = info.token.Get();
        // The token is kept in two places of the session state. Both get the same value here, so
        // it does not matter which one a reader takes.
        state.credentialsResponse.authToken = state.authToken;
        state.credentialsResponse.accountProfile.accountId = info.accountId;
        state.credentialsResponse.accountProfile.clusterNum = info.cluster_num;
        state.credentialsResponse.legacyTreeRestore.treeBrowsingUrl = info.treeBrowsingUrl;
    });

    restore->UpdateAction(kRestoreActionGetCandidateListStatus, kRestoreStateActive, nullptr);
    // The record and the stored session are declared before the call and so are destroyed after
    // it. The call can refer to both for as long as it exists.
    RequestParamsR5BuildFileTree record;
    record.apiId = kApiUserR5CandidateListStatus;
    // The caller's execution mode is not taken over, because the reply is judged right after
    // Execute.
    record.executionMode = kExecutionSynchronous;
    record.logCallTime = options->logCallTime;
    record.hguid = hguid;
    record.beginBackupTime = beginTime;
    record.lastBackupTime = lastTime;
    record.logWriterIndex = index;
    ApiUserR5BuildFileTree call(nullptr, response, kApiUserR5CandidateListStatus);
    call.logWriterIndex = index;
    call.InitFromRequest(&record, &stored);
    // The record filled above was given no restore id, so the id is set on the call itself before
    // it runs.
    call.restoreId = restoreId;
    const int32_t code = call.Execute();
    RestoreProcessorError error;
    if (code != 0) {
        // A poll that could not be answered is the caller's to judge: it
        // asks again when the reason may pass (a data centre restarting).
        if (response != nullptr && response->error.kind == kErrorNone) {
            response->error.Set(kErrorNetwork, code, CodeText(code).c_str(), nullptr);
        }
        return Exit(index, code);
    }
    // Without a response there is no reason to examine, so an answered poll then counts as a
    // success.
    if (response == nullptr || !IsFailedCandidateListReason(response->reasonCode)) {
        return Exit(index, 0);
    }
    error.Set(kErrorNetwork, kResultCandidateListFailed, GetResultCodeText(kResultCandidateListFailed),
              response->reason.c_str());
    // The failure is recorded against the creation of the list, not against the polling: the poll
    // worked, and what it reported is that the list could not be made.
    restore->UpdateAction(kRestoreActionCreateCandidateList, kRestoreStateCompletedFailed, &error);
    std::string line = call.GetApiDisplayName() + ", error details: " + error.ToString() + "\n" +
                       response->rawReply + "\nhost: " + call.baseUrl;
    // The full URL is added when it differs from the host, so the same address is not logged
    // twice.
    if (call.url != call.baseUrl) {
        line += ", api_url: " + call.url;
    }
    WriteLogRecord(index, kSeverityError, line);
    return Exit(index, kResultCandidateListFailed);
}

// Finds the active restore by its key and passes it to the overload that does the download. The
// mutex is released before that, so other threads can use the map while the transfer runs.
int32_t BackendApi::RequestR5DownloadFilesFromVault(uint64_t restoreKey, uint64_t maxChunks,
                                                    RestoreProcessorProgressInfo* progressInfo,
                                                    ResponseApiDownloadR5FilesFromVault* response) {
    RestoreProcessorMaps& maps = RestoreProcessorMaps::GetInstance();
    RestoreProcessor* restore = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(maps.active.mutex);
        restore = maps.active.FindOrCreate(restoreKey, false);
    }
    if (restore == nullptr) {
        WriteLogRecord(LogIndexOf(response), kSeverityError,
                       "no active restore with processorId: " + std::to_string(restoreKey));
        return Exit(LogIndexOf(response), kResultFailedInit);
    }
    return RequestR5DownloadFilesFromVault(restore, maxChunks, progressInfo, response);
}

// Fetches one batch of file chunks from the vault into a reply archive. kResultNoChunkDue means
// that nothing was requested. After a damaged reply the archive path is set and the chunks are
// left to the caller, while after another failure the chunks go back to idle and the batch limit
// may shrink.
int32_t BackendApi::RequestR5DownloadFilesFromVault(RestoreProcessor* restore, uint64_t maxChunks,
                                                    RestoreProcessorProgressInfo* progressInfo,
                                                    ResponseApiDownloadR5FilesFromVault* response) {
    const int64_t index = restore->logWriterIndex.load();
    WriteLogRecord(index, kSeverityDebug,
                   "entered, processorId: " + std::to_string(restore->processorId.load()));
    auto* record = new RequestParamsDownloadR5FilesFromVault();
    record->apiId = kApiDownloadR5FilesFromVault;
    record->processorId = restore->processorId.load();
    record->processor = restore;
    record->maxChunksPerRequest = maxChunks;
    record->logWriterIndex = index;
    // The constructor picks the chunks from the restore named in the record, so fileChunks can be
    // examined before anything is sent.
    ApiDownloadR5FilesFromVault call(record, response);
    if (call.fileChunks.empty()) {
        return Exit(index, kResultNoChunkDue);
    }
    double expected = 0.0;
    // The time of the try is stamped before the request goes out, so a request that fails counts
    // as a try as well. The loop also adds up the selected bytes: chunks of 1000 and 2500 give an
    // expected total of 3500.
    for (RestoreProcessorDownloadFileChunkInfo& chunk : call.fileChunks) {
        chunk.retry.SetLastRetryTimestamp((", fguid: " + chunk.FieldText(kChunkFieldFguid) +
                                           ", chunkTypeAndSequence: " +
                                           chunk.FieldText(kChunkFieldChunkTypeAndSequence))
                                              .c_str());
        expected += chunk.bytes.GetValue(kCounterSelected);
    }
    // A callback that the call already has is kept. Otherwise progressInfo is connected and told
    // of the start at once, before the first byte arrives.
    if (call.progress.progressCallback == nullptr && progressInfo != nullptr) {
        call.progress.progressCallback = &RestoreProcessorProgressInfo::OnTransferProgress;
        call.progress.callbackContext = progressInfo;
        call.progress.progressCallback(ApiBaseProgressRecord{kProgressStart, 0, 0, 0, 0, 0,
                                                             &call.progress, progressInfo});
    }
    call.progress.expectedTotal = static_cast<int64_t>(expected);
    const int32_t code = call.Execute();
    // Called ahead of the checks on the result, so progress is closed on failure as on success.
    call.progress.EndProgress();
    if (response != nullptr) {
        // The call and its chunk list end with this method, so the caller gets a copy. It is made
        // before the result is examined, because the caller needs the chunks and the token used
        // after a failure too.
        response->requestedChunks = call.fileChunks;
        response->sentToken = call.authToken;
    }
    if (code != 0 && response != nullptr && response->damaged) {
        // A damaged reply is not the vault failing: the caller counts a
        // retry of its chunks (ReturnChunksOfDamagedReply).
        response->replyArchivePath = call.replyFilePath;
        return Exit(index, kResultUnknownError);
    }
    if (code != 0) {
        // Idle chunks can be picked again by a later request. Without this they would stay marked
        // as being downloaded.
        restore->downloadFileManager.downloadFileList.MarkFileChunksAsIdleOnDownloadFailure(call.fileChunks);
        // The lock spans the reading and the writing of the limit, so two failing downloads cannot
        // both halve the same old value.
        auto configLock = restore->restoreConfig.Lock();
        const int64_t limit = restore->restoreConfig.GetDownloadBatchSizeLimit();
        // A limit of 0 means that none is set yet, and the first failure brings in the default.
        // Later failures halve it while the half is above 10: 100 becomes 50, 25 and then 12,
        // where it stays because 12 / 2 is 6.
        if (limit == 0) {
            restore->restoreConfig.SetDownloadBatchSizeLimit(ConfigRestore::kDefaultDownloadBatchSizeLimit);
        } else if (limit / 2 > 10) {
            restore->restoreConfig.SetDownloadBatchSizeLimit(limit / 2);
        }
    } else if (response != nullptr) {
        response->replyArchivePath = call.replyFilePath;
        // A reply can be damaged although the transfer succeeded. The path is set by then, so the
        // caller can reach the archive in this case too.
        if (response->damaged) {
            return Exit(index, kResultUnknownError);
        }
    }
    return Exit(index, code);
}

// Starts a download in the background. A result of 0 means that the transfer was handed over, not
// that the file is complete, so the response has to stay valid after this method returns.
int32_t BackendApi::RequestHttpDownloadFile(const RequestOptions* options, const char* url,
                                            const std::u16string& destination,
                                            ResponseApiBase* response) {
    const int64_t index = LogIndexOf(response);
    Entered(index);
    // The URL is checked before it is made into a std::string, which must not be built from a null
    // pointer.
    if (options == nullptr || Missing(url) || destination.empty()) {
        return Exit(index, kResultFailedInit);
    }
    // The URL comes from the data centre: it is fetched over TLS only.
    const std::string address = url;
    // The first eight characters are compared without regard to case, so a scheme in capital
    // letters passes. Plain http fails, as does a text shorter than the prefix.
    if (address.size() < 8 || StringUtils::CompareNoCase(address.substr(0, 8), "https://") != 0) {
        WriteLogRecord(index, kSeverityError, "refusing to download a URL that is not https: " + address);
        return Exit(index, kResultFailedInit);
    }
    // Made on the heap because a detached call outlives this method.
    auto* call = new ApiDownloadFile(address, response);
    call->timeoutSeconds = 1800;
    call->appendToFile = 0;
    call->executionMode = kExecutionMultiDetached;
    call->logWriterIndex = index;
    call->logCallTime = options->logCallTime;
    // A file left from an earlier download is removed before the reply file is set, so the new
    // content does not meet the old.
    if (FileUtils::Exists(destination)) {
        FileUtils::DelFile(destination, index);
    }
    call->SetReplyFile(destination);
    // With 0 the running transfer has taken over the call object, which must not be touched here
    // again. With another code it still belongs to this method.
    const int32_t code = call->Execute();
    if (code != 0) {
        delete call;  // not handed over
    }
    return Exit(index, code);
}

}  // namespace restapipp
