/*
 * Implements the R5 calls on top of ApiBase: listing computers, fetching chunks from the vault,
 * and a family of tree actions that share one path and differ by apiId. Account data, address and
 * cluster come from the session or the restore processor, the fields are then written as JSON, and
 * Execute runs the transfer and logs a failure. Successful replies are passed to the session, the
 * tree caches and the update event manager. A detached tree load can start the next folder's load
 * when it completes.
 */
#include "api/r5/api/apir5calls.h"

#include <algorithm>

#include "api/base/api/apiresultcodes.h"
#include "api/r5/response/r5treecontainers.h"
#include "api/r5/response/responseapidownloadr5filesfromvault.h"
#include "api/r5/response/responseapilistr5computers.h"
#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "files/qvfile.h"
#include "lib/apicontext.h"
#include "lib/appinfo.h"
#include "lib/backendapi.h"
#include "lib/backendsession.h"
#include "qvdeployment.h"
#include "qvprocessid.h"
#include "restore_processor/restoreprocessormaps.h"
#include "text/qvstring.h"
#include "utils/apppaths.h"
#include "utils/fileutils.h"
#include "utils/jsonutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"
#include "utils/timeutils.h"
#include "utils/traceutils.h"

namespace restapipp {

namespace {

constexpr char kBuildFileTreePath[] = "api2/user_r5_build_file_tree";
constexpr int32_t kTreeTimeoutSeconds = 600;
constexpr int32_t kVaultTimeoutSeconds = 1800;
constexpr int32_t kCacheRefused = 26;
// 64 bits wide, so that the byte limit computed from it is 64 bits wide too.
constexpr uint64_t kMegabyte = 1024 * 1024;

json::value Text(const std::string& text) {
    return json::value(text);
}

// The value as the inside of a JSON string (quotes, backslashes and
// control bytes escaped; slashes plain).
std::string JsonEscaped(const std::string& value) {
    std::string text;
    JsonUtils::JsonToString(json::value(value), text, -1, true);
    // The serializer puts quotes around the text; they are cut off because HandBuiltBody adds its
    // own. The value a"b is serialized as "a\"b" and returned as a\"b.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

// Gives null while there is no ApiContext, so each caller has to test the result.
BackendSession* Session() {
    ApiContext* context = ApiContext::FindInstance();
    return context != nullptr ? &context->session : nullptr;
}

// Reads the error record and baseUrl from the call, so it must run after the transfer and while
// the call still exists.
void LogFailed(ApiBase& call) {
    WriteLogRecord(call.logWriterIndex, kSeverityError,
                   call.GetApiDisplayName() + " failed, error details: " + call.error.ToString() +
                       ", host: " + call.baseUrl);
}

// The components of a relative path from the server ("/" and "\"
// separate); false for an absolute path, a drive, or an empty, "." or ".."
// component.
bool SafeRelativeComponents(const std::string& relative, std::vector<std::string>* parts) {
    parts->clear();
    // A colon is refused at any position, not just after a drive letter, and so is an embedded
    // zero byte.
    if (relative.empty() || relative.front() == '/' || relative.front() == '\\' ||
        relative.find(':') != std::string::npos || relative.find('\0') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    // The comparison includes the end of the text so that a trailing separator is noticed: for
    // "a/" the second round starts at 2, finds an empty component and returns false. "a\b/c" gives
    // a, b and c. After a false result the list may hold the components read so far.
    while (start <= relative.size()) {
        size_t separator = relative.find_first_of("/\\", start);
        if (separator == std::string::npos) {
            separator = relative.size();
        }
        const std::string part = relative.substr(start, separator - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        parts->push_back(part);
        start = separator + 1;
    }
    return !parts->empty();
}

}  // namespace

// Accepts 1 to 100 ASCII letters, digits, underscores and hyphens. Dots, separators and colons are
// therefore refused, so an accepted text cannot name another folder or add an extension.
bool IsSafeFileNamePart(const std::string& text) {
    if (text.empty() || text.size() > 100) {
        return false;
    }
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// The fallback address for a computer list when the session supplies none.
std::string DefaultClusterUrl() {
    return kQvRestClientDefaultClusterUrl;
}

// ---- List computers ------------------------------------------------------------------

ApiListR5Computers::ApiListR5Computers(RequestParamsBase* params, ResponseApiBase* givenResponse)
    : ApiBase(kApiListR5Computers, "api2/list_r5_computers", params, givenResponse) {
    std::string base;
    if (BackendSession* session = Session()) {
        // Building this call already changes the session: the profile's apiUrl is set to its first
        // further URL. The address for this call is read in the same update, so both have the same
        // value.
        session->UpdateState([&base](BackendSessionState& state) {
            state.profile.apiUrl = state.profile.furtherUrls[0];
            base = state.profile.apiUrl;
        });
    }
    baseUrl = base.empty() ? DefaultClusterUrl() : base;
    // The composed url depends on baseUrl, so it is made again after the address has been chosen.
    ComposeUrl();
    // A response passed in stays the caller's; otherwise the call owns a new one, and response is
    // only a plain pointer to it.
    if (response == nullptr) {
        ownedResponse = CreateResponse();
        response = ownedResponse.get();
    }
}

std::unique_ptr<ResponseApiBase> ApiListR5Computers::CreateResponse() {
    return std::make_unique<ResponseApiListR5Computers>();
}

void ApiListR5Computers::InitFromRequest(RequestParamsBase* params, BackendSession* session) {
    if (session != nullptr) {
        // Works on one copy of the state, so token, account and cluster belong to the same moment
        // even if the session changes meanwhile.
        const BackendSessionState state = session->CopyState();
        authToken = state.authToken;
        accountIdValue = state.credentialsResponse.accountProfile.accountId;
        clusterNum = state.credentialsResponse.accountProfile.clusterNum;
        credential = authToken;
        accountId = accountIdValue;
    }
    if (params != nullptr) {
        executionMode = params->executionMode;
        logCallTime = params->logCallTime;
    }
}

void ApiListR5Computers::BuildRequestBody() {
    // The body is a fixed empty object; account and cluster travel in the query string instead.
    requestBody = "{}\n";
}

void ApiListR5Computers::BuildUrlQuery() {
    // Appends to url, which must not hold a query yet. Cluster and account are percent-encoded so
    // that a character such as & in them cannot start another parameter.
    url += "?cluster_num=" + StringUtils::PercentEncoded(clusterNum) + "&qv_device_id=restoreclient" +
           "&qv_user_id=" + StringUtils::PercentEncoded(accountIdValue);
}

int32_t ApiListR5Computers::Execute() {
    // Read before the transfer starts: a detached call belongs to its driver afterwards and may no
    // longer exist. For the same reason the test below looks at this local first and reaches
    // error.code only when the call is not detached.
    const bool detached = executionMode == kExecutionMultiDetached;
    const int32_t result = NetworkApiCall();
    if (detached || error.code == 0) {
        return result;
    }
    LogFailed(*this);
    return error.code;
}

int32_t ApiListR5Computers::OnCallSucceeded() {
    auto* reply = dynamic_cast<ResponseApiListR5Computers*>(response);
    BackendSession* session = Session();
    // A response of another type, or a missing session, is passed over and the call still counts
    // as succeeded.
    if (reply != nullptr && session != nullptr) {
        session->SetOnlineComputers(*reply);
    }
    return 0;
}

// ---- Vault download ----------------------------------------------------------------------

ApiDownloadR5FilesFromVault::ApiDownloadR5FilesFromVault(RequestParamsBase* params,
                                                         ResponseApiBase* givenResponse)
    : ApiBase(kApiDownloadR5FilesFromVault, "api/download_r5_files_from_vault", params,
              givenResponse) {
    ComposeUrl();
    // Must run before the response is prepared, because it chooses the chunks and the two reply
    // paths that are copied into the response. The session argument is null since this call takes
    // its account data from the restore processor.
    InitFromRequest(params, nullptr);
    if (!fileChunks.empty()) {
        // A response supplied by the caller gets the paths here; one made by CreateResponse gets
        // them there.
        if (auto* reply = dynamic_cast<ResponseApiDownloadR5FilesFromVault*>(response)) {
            reply->replyArchivePath = replyFilePath;
            reply->extractFolder = replyBasePath;
        }
    }
    if (response == nullptr) {
        ownedResponse = CreateResponse();
        response = ownedResponse.get();
    }
}

std::unique_ptr<ResponseApiBase> ApiDownloadR5FilesFromVault::CreateResponse() {
    auto reply = std::make_unique<ResponseApiDownloadR5FilesFromVault>(logWriterIndex);
    reply->replyArchivePath = replyFilePath;
    reply->extractFolder = replyBasePath;
    return reply;
}

void ApiDownloadR5FilesFromVault::InitFromRequest(RequestParamsBase* params,
                                                  BackendSession* /*session*/) {
    auto* vault = dynamic_cast<RequestParamsDownloadR5FilesFromVault*>(params);
    // With other parameters the call keeps its defaults and an empty chunk list.
    if (vault == nullptr) {
        return;
    }
    RestoreProcessor* processor = vault->processor;
    // Locked only when the processor is looked up by id. The lock is declared at this level so
    // that it lasts to the end of the function, while the processor's fields are being read. A
    // processor handed over directly is used without this lock.
    std::unique_lock<std::recursive_mutex> mapLock;
    if (processor == nullptr) {
        RestoreProcessorMaps* maps = RestoreProcessorMaps::FindInstance();
        if (maps == nullptr) {
            return;
        }
        mapLock = std::unique_lock<std::recursive_mutex>(maps->active.mutex);
        processor = maps->active.FindOrCreate(vault->processorId, false);
    }
    if (processor == nullptr) {
        return;
    }
    const RestoreProcessorSessionInfo& stored = processor->sessionInfo;
    if (!stored.apiUrl.empty()) {
        baseUrl = stored.apiUrl;
        ComposeUrl();
    }
    timeoutSeconds = kVaultTimeoutSeconds;
    authToken = stored.token.Get();
    credential = authToken;
    accountIdValue = stored.accountId;
    accountId = stored.accountId;
    clusterNum = stored.cluster_num;
    hguid = stored.hguid;
    logWriterIndex = processor->logWriterIndex.load();
    // The passphrase stays empty without private encryption, and BuildRequestBody then leaves the
    // member out.
    if (stored.has_private_encryption) {
        passphrase = stored.privateEncryptionKey.Get();
    }
    executionMode = vault->executionMode;
    // The cast comes before the multiplication, so the product is formed in 64 bits: 4096 MB gives
    // 4294967296 bytes, which no longer fits in 32 bits.
    const uint64_t maxBytes =
        static_cast<uint64_t>(processor->restoreConfig.GetMaxMBytesPerDlRequest()) * kMegabyte;
    processor->downloadFileManager.downloadFileList.GetFilesForDownload(
        fileChunks, vault->maxChunksPerRequest, maxBytes);
    // Paths are needed only if there is something to fetch. With an empty list neither path is
    // set, and the constructor leaves a supplied response unchanged.
    if (!fileChunks.empty()) {
        std::u16string folder;
        processor->downloadFileManager.GetDownloadFolder(&folder, RestoreDownloadFolder::kTmp);
        // Time and thread id form the name, so calls prepared on different threads at the same
        // moment do not share files. For a name 17_42 the archive is 17_42.zip and the folder
        // 17_42 lies beside it.
        const std::string name = std::to_string(TimeUtils::NowTicks() / 10000000) + "_" +
                                 std::to_string(QvGetCurrentThreadId());
        replyBasePath = FileUtils::CombinePath(folder, StringUtils::Utf8ToWide(name));
        replyFilePath = replyBasePath + u".zip";
        replyToFile = true;
    }
    logCallTime = processor->logConfig.logCallTime;
}

void ApiDownloadR5FilesFromVault::BuildRequestBody() {
    // Each requested chunk becomes one object holding its fguid and sha1, in the order of
    // fileChunks.
    json::value::array_t list;
    for (const RestoreProcessorDownloadFileChunkInfo& chunk : fileChunks) {
        json::value::object_t entry;
        entry["fguid"] = Text(chunk.FieldText(kChunkFieldFguid));
        entry["sha1"] = Text(chunk.FieldText(kChunkFieldSha1));
        list.push_back(json::value(std::move(entry)));
    }
    json::value::object_t body;
    body["accountId"] = Text(accountIdValue);
    body["listOfFileIdsToRestore"] = json::value(std::move(list));
    body["clusterNum"] = Text(clusterNum);
    body["hguid"] = Text(hguid);
    body["version"] = Text(AppInfo::GetInstance().version);
    if (!passphrase.empty()) {
        // Written as hex digits, so any byte of the passphrase can be carried in a JSON string.
        body["passphrase"] = Text(StringUtils::ToHexString(passphrase));
    }
    JsonUtils::JsonToString(json::value(std::move(body)), requestBody, logWriterIndex, true);
}

int32_t ApiDownloadR5FilesFromVault::Execute() {
    WriteLogRecord(logWriterIndex, kSeverityDebug,
                   "Started chunk download,  this=" + PointerToString(this));
    const int32_t result = NetworkApiCall();
    WriteLogRecord(logWriterIndex, kSeverityDebug,
                   "Finished chunk download, this=" + PointerToString(this) +
                       ", result code=" + std::to_string(result));
    if (error.code != 0) {
        LogFailed(*this);
        return error.code;
    }
    if (auto* reply = dynamic_cast<ResponseApiDownloadR5FilesFromVault*>(response)) {
        // Returned chunks carry only the fguid, so the path is found again from the request. The
        // first requested chunk with that fguid supplies the fileKey; a returned chunk without a
        // match keeps the fileKey it has.
        for (const auto& returned : reply->returnedChunks) {
            for (const RestoreProcessorDownloadFileChunkInfo& chunk : fileChunks) {
                if (chunk.Field(kChunkFieldFguid) == returned->fguid) {
                    returned->fileKey = chunk.Field(kChunkFieldPath);
                    break;
                }
            }
        }
    }
    return result;
}

// ---- File tree ---------------------------------------------------------------------------

const char* ApiUserR5BuildFileTree::ActionName(int32_t id) {
    // These texts are sent as the "action" member of the request, so changing one changes what the
    // server is asked to do. An id outside the table gives an empty action.
    switch (id) {
        case kApiUserR5LoadTree:
            return "load_tree";
        case kApiUserR5FoldersAndFiles:
            return "folders_and_files";
        case kApiUserR5MobileSearchFiles:
            return "mobile_search_files";
        case kApiUserR5FileInfo:
            return "file_info";
        case kApiUserR5DownloadFile:
            return "download_file";
        case kApiUserR5UpdateFile:
            return "update_file";
        case kApiUserR5UpdateFolder:
            return "update_folder";
        case kApiUserR5SelectAllFiles:
            return "select_all_files";
        case kApiUserR5AssignRestoreIdCreateCandidateList:
            return "assign_restore_id_and_create_candidate_list";
        case kApiUserR5CandidateListStatus:
            return "user_r5_candidate_list_status";
        default:
            return "";
    }
}

ApiUserR5BuildFileTree::ApiUserR5BuildFileTree(RequestParamsBase* params,
                                               ResponseApiBase* givenResponse, int32_t id)
    : ApiBase(id, kBuildFileTreePath, params, givenResponse) {
    ComposeUrl();
}

ApiUserR5BuildFileTree::~ApiUserR5BuildFileTree() {
    // NetworkApiCallStarted hands the session a pointer to this call; it has to be withdrawn
    // before the object goes away, or the session could be left with a dangling pointer.
    if (BackendSession* session = Session()) {
        session->ForgetTreeCall(this);
    }
}

std::unique_ptr<ResponseApiBase> ApiUserR5BuildFileTree::CreateResponse() {
    // The reply's shape follows the action. The four cases from DownloadFile to SelectAllFiles
    // share one model, and an id without a case, CandidateListStatus included, gets the load tree
    // model.
    switch (apiId) {
        case kApiUserR5FoldersAndFiles:
            return std::make_unique<ResponseApiUserR5BuildFileTree_FoldersAndFiles>();
        case kApiUserR5MobileSearchFiles:
            return std::make_unique<ResponseApiUserR5BuildFileTree_SearchFiles>();
        case kApiUserR5FileInfo:
            return std::make_unique<ResponseApiUserR5BuildFileTree_FileInfo>();
        case kApiUserR5DownloadFile:
        case kApiUserR5UpdateFile:
        case kApiUserR5UpdateFolder:
        case kApiUserR5SelectAllFiles:
            return std::make_unique<ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects>();
        case kApiUserR5AssignRestoreIdCreateCandidateList:
            return std::make_unique<
                ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList>();
        default:
            return std::make_unique<ResponseApiUserR5BuildFileTree_LoadTree>();
    }
}

void ApiUserR5BuildFileTree::InitFromRequest(RequestParamsBase* params, BackendSession* session) {
    auto* tree = dynamic_cast<RequestParamsR5BuildFileTree*>(params);
    // Both the tree parameters and a session are required; without either one no field is changed.
    if (tree == nullptr || session == nullptr) {
        return;
    }
    hguid = tree->hguid;
    objectId = tree->objectId;
    // The session cookie lives in the user's own folder, never in the
    // shared temporary folder. The hguid comes from the server: it names a
    // file only when it is a plain name.
    const std::string userFolder = StringUtils::WideToUtf8(AppPaths::Instance().GetUserFolder());
    const bool cookies = IsSafeFileNamePart(hguid) && !userFolder.empty();
    if (cookies) {
        cookieFilePath = FileUtils::CombinePath(userFolder, hguid + "_id.txt");
    }
    // For these three actions objectId is a file id; for the others it is a folder id. The numeric
    // form is made for folders only.
    const bool byFile = apiId == kApiUserR5FileInfo || apiId == kApiUserR5DownloadFile ||
                        apiId == kApiUserR5UpdateFile;
    if (!byFile) {
        folderId = tree->objectId;
        if (!folderId.empty()) {
            folderIdNumber = StringUtils::string_to_hex(folderId, logWriterIndex);
        }
        // Only loading the tree at folder number 0 writes the cookie file; later calls for the
        // same hguid read it. The condition groups as (load tree and number 0), then picks write
        // or read.
        cookieMode = apiId == kApiUserR5LoadTree && folderIdNumber == 0 ? kCookiesWrite
                                                                        : kCookiesRead;
    } else {
        fileId = tree->objectId;
        cookieMode = kCookiesRead;
    }
    // Comes after both branches so that it overrides either choice: without a usable file name no
    // mode may refer to the cookie file.
    if (!cookies) {
        cookieMode = kCookiesNone;
    }
    // An empty start or end time means the whole range, sent as the words "begin" and "now".
    beginBackupTime = tree->beginBackupTime.empty() ? "begin" : tree->beginBackupTime;
    lastBackupTime = tree->lastBackupTime.empty() ? "now" : tree->lastBackupTime;
    reload = tree->reloadOrChecked;
    executionMode = tree->executionMode;
    pek = tree->pek;
    logCallTime = tree->logCallTime;
    const BackendSessionState state = session->CopyState();
    // An empty address in the session leaves the call's baseUrl as it was. A new one needs the url
    // composed again.
    if (!state.apiUrl.empty()) {
        baseUrl = state.apiUrl;
        ComposeUrl();
    }
    timeoutSeconds = kTreeTimeoutSeconds;
    authToken = state.authToken;
    credential = state.authToken;
    accountIdValue = state.credentialsResponse.accountProfile.accountId;
    accountId = accountIdValue;
    clusterNum = state.credentialsResponse.accountProfile.clusterNum;
    cacheReply = tree->cacheReply;
    keepRawReplyWithCache = tree->cacheRawReply;
    ApiContext* context = ApiContext::FindInstance();
    // The container is picked when the call is set up, not when the reply arrives, so that a later
    // change of the cache can be noticed. Only load tree and folder contents use one; for other
    // actions the pointer stays null even if caching was asked for.
    if (cacheReply && context != nullptr) {
        if (apiId == kApiUserR5LoadTree) {
            cacheContainer_ = context->folderContainers.GetContainer(hguid, true);
        } else if (apiId == kApiUserR5FoldersAndFiles) {
            cacheContainer_ = context->fileTableContainers.GetContainer(hguid, true);
        }
    }
}

bool ApiUserR5BuildFileTree::CacheStillCurrent() const {
    ApiContext* context = ApiContext::FindInstance();
    if (context == nullptr || cacheContainer_ == nullptr) {
        return false;
    }
    // The container's own kind tells which of the two maps it came from.
    R5TreeFileSystemObjectContainerMap& map = cacheContainer_->kind == kContainerFolders
                                                  ? context->folderContainers
                                                  : context->fileTableContainers;
    // Compares the object and not just the hguid, so a new container made under the same hguid
    // does not pass for the old one. This call shares ownership of its container, so the old
    // address cannot be reused meanwhile.
    return map.Holds(hguid, cacheContainer_.get());
}

// Adds a debug record to CacheStillCurrent when the answer is no; the two cache functions ask it
// before they store anything.
bool ApiUserR5BuildFileTree::CacheStillTakesTheReply() const {
    if (CacheStillCurrent()) {
        return true;
    }
    WriteLogRecord(logWriterIndex, kSeverityDebug,
                   "the folder tree's cache was let go while the reply was on its way: "
                   "the reply is dropped");
    return false;
}

std::string ApiUserR5BuildFileTree::HandBuiltBody() const {
    struct Member {
        const char* key;
        std::string value;
        bool boolean;
    };
    // Collected in a vector first, because the members must keep the order in which they are added
    // and the last one is treated differently.
    std::vector<Member> members;
    auto text = [&](const char* key, const std::string& value) {
        members.push_back({key, value, false});
    };
    // Flags are written bare, as true or false, while text() values are quoted. Numbers such as
    // loadingNumOfFiles go through text() and so are sent as strings.
    auto flag = [&](const char* key, bool value) {
        members.push_back({key, value ? "true" : "false", true});
    };
    text("action", ActionName(apiId));
    if (apiId != kApiUserR5CandidateListStatus) {
        text("dataType", "json");
    }
    text("hguid", hguid);
    switch (apiId) {
        case kApiUserR5FileInfo:
        case kApiUserR5DownloadFile:
            text("beginBackupTime", beginBackupTime);
            text("lastBackupTime", lastBackupTime);
            text("clusterNum", clusterNum);
            text("fileId", fileId);
            break;
        case kApiUserR5MobileSearchFiles:
            text("searchKeyword", searchKeyword);
            text("hexTopLevelDriveName", hexTopLevelDriveName);
            text("loadingNumOfFiles", std::to_string(loadingNumOfFiles));
            flag("reload", reload);
            text("beginBackupTime", beginBackupTime);
            text("lastBackupTime", lastBackupTime);
            text("clusterNum", clusterNum);
            text("folderId", folderId);
            break;
        case kApiUserR5UpdateFile:
        case kApiUserR5UpdateFolder:
        case kApiUserR5SelectAllFiles:
            text("hexTopLevelDriveName", hexTopLevelDriveName);
            flag("checked", checked);
            text("beginBackupTime", beginBackupTime);
            text("lastBackupTime", lastBackupTime);
            text("clusterNum", clusterNum);
            // The three update actions differ only in their last member: a file is named by
            // fileId, a folder or a whole selection by folderId.
            if (apiId == kApiUserR5UpdateFile) {
                text("fileId", fileId);
            } else {
                text("folderId", folderId);
            }
            break;
        case kApiUserR5AssignRestoreIdCreateCandidateList:
            text("beginBackupTime", beginBackupTime);
            text("lastBackupTime", lastBackupTime);
            text("clusterNum", clusterNum);
            break;
        case kApiUserR5CandidateListStatus:
            text("restoreId", restoreId);
            text("beginBackupTime", beginBackupTime);
            text("lastBackupTime", lastBackupTime);
            text("clusterNum", clusterNum);
            break;
        // Other ids send just action, dataType and hguid.
        default:
            break;
    }
    // One member a line; every value that is text is escaped as JSON needs.
    std::string body = "{\n";
    for (size_t i = 0; i < members.size(); ++i) {
        const Member& member = members[i];
        body += "\t\"";
        body += member.key;
        body += "\": ";
        // A flag writes its comma without checking whether it is last. In each list above a text
        // member follows the flag; a list that ended with a flag would leave a trailing comma,
        // which JSON does not allow.
        if (member.boolean) {
            body += member.value + ", ";
        } else {
            body += "\"" + JsonEscaped(member.value) + "\"";
            // No comma after the last member. A body with three members has commas after the first
            // two only.
            if (i + 1 < members.size()) {
                body += ", ";
            }
        }
        body += "\n";
    }
    body += "}";
    return body;
}

void ApiUserR5BuildFileTree::BuildRequestBody() {
    // Load tree and folder contents are serialized from a JSON object below; the remaining actions
    // use the ordered text from HandBuiltBody.
    if (apiId != kApiUserR5LoadTree && apiId != kApiUserR5FoldersAndFiles) {
        if (apiId == kApiUserR5UpdateFile) {
            folderId = fileId;
        }
        requestBody = HandBuiltBody();
        return;
    }
    json::value::object_t body;
    body["action"] = Text(ActionName(apiId));
    body["dataType"] = Text("json");
    body["hguid"] = Text(hguid);
    body["hexTopLevelDriveName"] = Text(hexTopLevelDriveName);
    body["loadingNumOfFiles"] = Text(std::to_string(loadingNumOfFiles));
    body["reload"] = json::value(reload);
    body["beginBackupTime"] = Text(beginBackupTime);
    body["lastBackupTime"] = Text(lastBackupTime);
    body["clusterNum"] = Text(clusterNum);
    body["folderId"] = Text(folderId);
    // The key goes along only when the root of the tree is loaded; requests for deeper folders
    // omit it. The test is on the text, so folderId must be exactly "0".
    if (apiId == kApiUserR5LoadTree && !pek.empty() && folderId == "0") {
        body["hexPek"] = Text(StringUtils::ToHexString(pek));
    }
    JsonUtils::JsonToString(json::value(std::move(body)), requestBody, logWriterIndex, true);
}

int32_t ApiUserR5BuildFileTree::Execute() {
    // A call with id -1 is never sent: it gives code 2 without a transfer and without a log
    // record.
    if (apiId == -1) {
        return kResultFailedInit;
    }
    // Kept in a local because the call may not be touched after a detached start, as in
    // ApiListR5Computers::Execute.
    const bool detached = executionMode == kExecutionMultiDetached;
    const int32_t result = NetworkApiCall();
    if (detached) {
        return result;  // the driver owns the call now
    }
    if (error.code == 0) {
        return result;
    }
    LogFailed(*this);
    return error.code;
}

bool ApiUserR5BuildFileTree::SetDownloadFilePath() {
    std::vector<std::string> parts;
    // Checked before a folder is created or a path is set, so a refused name leaves the disk,
    // replyFilePath and replyToFile as they were.
    if (!SafeRelativeComponents(downloadFileName, &parts)) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       "refusing a file path that leads outside the destination folder: " +
                           downloadFileName);
        return false;
    }
    std::u16string folder = downloadFolder;
    std::replace(folder.begin(), folder.end(), u'/', u'\\');
    // Without a destination the result would be a path relative to the current directory or the
    // drive root, so the call gives up.
    if (folder.empty()) {
        return false;
    }
    if (folder.back() != u'\\') {
        folder += u'\\';
    }
    std::u16string path = folder;
    // The components are joined again with backslashes, whichever separator the name used. Folder
    // C:/out and name a/b.txt give C:\out\a\b.txt.
    for (size_t i = 0; i < parts.size(); ++i) {
        path += StringUtils::Utf8ToWide(parts[i]);
        if (i + 1 < parts.size()) {
            path += u'\\';
        }
    }
    std::u16string parent;
    FileUtils::SplitPath(path, &parent, nullptr);
    // The name may contain subfolders, so the file's parent is created and not merely the
    // destination folder.
    FileUtils::CreateDirIfMissing(parent, logWriterIndex, nullptr);
    replyFilePath = path;
    replyToFile = true;
    return true;
}

void ApiUserR5BuildFileTree::NetworkApiCallStarted() {
    // The base class goes first, so the session hears of the call after the common start work is
    // done.
    ApiBase::NetworkApiCallStarted();
    if (BackendSession* session = Session()) {
        session->R5LoadTreeCallStarted(this);
    }
}

int32_t ApiUserR5BuildFileTree::OnTransferQueued() {
    auto* tree = dynamic_cast<RequestParamsR5BuildFileTree*>(requestParams);
    BackendSession* session = Session();
    // Without tree parameters or a session there is nothing to report, and the answer is the same
    // 0 as when the session returns false.
    if (tree == nullptr || session == nullptr) {
        return 0;
    }
    return session->R5LoadTreeAsyncCallAdded(*tree) ? 1 : 0;
}

int32_t ApiUserR5BuildFileTree::NetworkApiCallCompleted(int32_t code) {
    // Runs first because its result decides below whether loading goes on. The session is told of
    // the completion in every case, failures and calls that are not detached included.
    const int32_t result = ApiBase::NetworkApiCallCompleted(code);
    BackendSession* session = Session();
    if (session != nullptr) {
        session->R5LoadTreeCallCompleted(this);
    }
    auto* tree = dynamic_cast<RequestParamsR5BuildFileTree*>(requestParams);
    // Only a detached call that succeeded and was asked to continue goes on to another folder.
    if (executionMode != kExecutionMultiDetached || result != 0 || tree == nullptr ||
        !tree->continueLoading) {
        return result;
    }
    ApiContext* context = ApiContext::FindInstance();
    if (context == nullptr) {
        return result;
    }
    // A tree whose cache was let go since (a sign-out) is loaded no further.
    if (!CacheStillCurrent()) {
        return result;
    }
    // The container hands out the folders still to be loaded one at a time, and an empty id ends
    // the chain. Each completed call starts at most one more, so a chain does not fan out.
    const std::string next = cacheContainer_->PopNextFolderId();
    if (!next.empty()) {
        // The parameters are copied because the current ones belong to this finished request. The
        // copy gets the next folder and cleared per-request flags; notOwnedByCall is false because
        // nothing here deletes it and the new call has to.
        auto* copy = new RequestParamsR5BuildFileTree(*tree);
        copy->executionMode = executionMode;
        copy->objectId = next;
        copy->reloadOrChecked = false;
        copy->notOwnedByCall = false;
        copy->answered = false;
        const RequestOptions options = RequestOptions::Defaults();
        BackendApi::RequestR5UserFileTreeLoadTree(&options, copy, nullptr);
    }
    return result;
}

void ApiUserR5BuildFileTree::CacheLoadTreeReply() {
    auto* reply = dynamic_cast<ResponseApiUserR5BuildFileTree_LoadTree*>(response);
    ApiContext* context = ApiContext::FindInstance();
    // Without a folder in the reply there is nothing to store or announce.
    if (reply == nullptr || reply->folder == nullptr || context == nullptr) {
        return;
    }
    const DataR5FolderInfo& folder = *reply->folder;
    bool refused = false;
    if (cacheReply) {
        // A reply for a container that was let go is dropped completely: it is not stored, no key
        // is saved and no event is sent.
        if (!CacheStillTakesTheReply()) {
            return;
        }
        // The local shared pointer is declared before the lock and therefore released after it, so
        // the container outlives its own lock.
        std::shared_ptr<R5TreeFileSystemObjectContainer> container = cacheContainer_;
        auto lock = container->Lock();
        container->backupTime = lastBackupTime;
        auto* cached =
            new CachedR5FolderInfo(folder, keepRawReplyWithCache ? reply->rawReply : std::string());
        // Filed under the id that was requested, not under the one in the reply.
        cached->id = folderIdNumber;
        // Add takes over the object when it returns true. After false it still belongs to this
        // function and has to be deleted here.
        if (!container->Add(cached)) {
            delete cached;
            refused = true;
        }
    }
    // The key is remembered for this computer after its root has loaded, even if the container
    // refused the folder as such.
    if (folderIdNumber == 0 && !pek.empty()) {
        context->session.SetComputerKeyText(hguid, pek);
    }
    // A refused folder is not announced. The container's lock ended with the block above, so
    // listeners run without it.
    if (refused) {
        return;
    }
    // Also sent when caching is off, so listeners get the raw reply either way.
    context->updateEventManager.NotifyFolderTreeUpdated(
        kEventRootFoldersLoaded, apiId, const_cast<void*>(reply->callerTag), folder.id,
        folder.parentId, hguid.c_str(), reply->rawReply.c_str());
}

void ApiUserR5BuildFileTree::CacheFoldersAndFilesReply() {
    auto* reply = dynamic_cast<ResponseApiUserR5BuildFileTree_FoldersAndFiles*>(response);
    ApiContext* context = ApiContext::FindInstance();
    if (reply == nullptr || reply->Table() == nullptr || context == nullptr) {
        return;
    }
    const DataR5FileInfoTable& table = *reply->Table();
    if (cacheReply) {
        // Same order as in CacheLoadTreeReply: check the container, lock it, store, and notify
        // only after the lock is released.
        if (!CacheStillTakesTheReply()) {
            return;
        }
        std::shared_ptr<R5TreeFileSystemObjectContainer> container = cacheContainer_;
        auto lock = container->Lock();
        // Used when the reply carries a table but no folder, since the cached entry is built from
        // a folder reference that cannot be null.
        const DataR5FolderInfo emptyFolder;
        auto* cached = new CachedR5FilesAndFoldersTable(
            table,
            reply->folderResponse.folder != nullptr ? *reply->folderResponse.folder : emptyFolder,
            keepRawReplyWithCache ? reply->rawReply : std::string());
        if (!container->Add(cached)) {
            // The container did not take the entry, so it is freed here and no event is sent.
            delete cached;
            return;
        }
    }
    context->updateEventManager.NotifyFolderTreeUpdated(
        kEventFolderContentsLoaded, apiId, const_cast<void*>(reply->callerTag), table.id,
        table.parentId, hguid.c_str(), reply->rawReply.c_str());
}

int32_t ApiUserR5BuildFileTree::OnCallSucceeded() {
    // Actions without a case of their own leave their reply in the response object for the caller
    // to read.
    switch (apiId) {
        case kApiUserR5LoadTree:
            CacheLoadTreeReply();
            break;
        case kApiUserR5FoldersAndFiles:
            CacheFoldersAndFilesReply();
            break;
        case kApiUserR5UpdateFile:
        case kApiUserR5UpdateFolder:
        case kApiUserR5SelectAllFiles: {
            auto* reply =
                dynamic_cast<ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects*>(response);
            BackendSession* session = Session();
            if (reply != nullptr && session != nullptr) {
                // Negative totals become 0 before the cast to unsigned; -1 would otherwise turn
                // into 18446744073709551615.
                session->SetComputerSelection(
                    hguid, reply->selectedBytes > 0 ? static_cast<uint64_t>(reply->selectedBytes) : 0,
                    reply->selectedFiles > 0 ? static_cast<uint64_t>(reply->selectedFiles) : 0);
            }
            break;
        }
        default:
            break;
    }
    return 0;
}

}  // namespace restapipp
