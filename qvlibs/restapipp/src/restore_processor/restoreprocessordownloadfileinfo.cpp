#include "restore_processor/restoreprocessordownloadfileinfo.h"

#include <algorithm>
#include <functional>
#include <map>

#include "qvfs.h"
#include "restore_processor/restoreprocessor.h"
#include "text/qvsha1.h"
#include "utils/fileutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

// Joined files are assembled in a folder of the staging folder that no
// chunk name can take (chunk names never begin with ".").
constexpr char16_t kAssemblyFolder[] = u".assembled";

constexpr size_t kCopyBufferBytes = 1 << 20;

const json::value* Member(const json::value& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    const auto found = object.as_object().find(key);
    return found != object.as_object().end() ? &found->second : nullptr;
}

// A file name the server gives that may name a file here: not empty, not
// "." or "..", no separator, colon, wildcard, quote, angle bracket, bar or
// control character.
bool IsSafeFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == '/' || c == ':' ||
               c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    });
}

bool IsSha1Text(const std::string& text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return text;
}

std::string Utf8(const std::u16string& text) {
    return StringUtils::WideToUtf8(text);
}

// Why a chunk's bytes do not match its candidate-list line; "" when they do.
std::string ChunkMismatch(const std::string& chunkName, const std::string& data, uint64_t expected,
                          const std::string& sha1) {
    if (data.size() != expected) {
        return "has a chunk " + chunkName + " of " + std::to_string(data.size()) + " bytes where " +
               std::to_string(expected) + " were expected";
    }
    if (IsSha1Text(sha1) && Sha1Text(data) != Lower(sha1)) {
        return "has a chunk " + chunkName + " whose SHA-1 does not match";
    }
    return "";
}

// Makes the restored file beneath root and has fill write it. The chosen
// folder itself is made as the user named it; below it no link is
// followed, and every folder level is reached from the one above it: what
// is refused is skipped, nothing lands outside. What fill could not write
// whole is no restored file: it is emptied again, through the same safe
// walk (never by its path). False with *errorCode and *reason on failure.
bool WriteFileBeneath(const std::string& root, const std::string& relative, int64_t logWriterIndex,
                      const std::function<bool(int target)>& fill, int32_t* errorCode, std::string* reason) {
    QvFileSystem* fs = QvFileSystem::Current();
    if (!FileUtils::Exists(root)) {
        int32_t error = 0;
        FileUtils::CreateDir(StringUtils::Utf8ToWide(root), logWriterIndex, &error);
        if (!FileUtils::Exists(root)) {
            *errorCode = error;
            *reason = "failed to create folder " + root;
            return false;
        }
    }
    int target = -1;
    if (!fs->CreateFileBeneath(root, relative, QvHostRights::kDefault, &target)) {
        *errorCode = static_cast<int32_t>(QvFileSystem::LastError());
        *reason = "it cannot be created beneath " + root + " without following a link, or " +
                  "something other than a plain file is in its place" +
                  FileUtils::FormatErrorCode(MakeWin32ErrorCode(QvFileSystem::LastError()));
        return false;
    }
    const bool filled = fill(target);
    if (!filled) {
        *errorCode = static_cast<int32_t>(QvFileSystem::LastError());
    }
    fs->Close(target);
    if (!filled) {
        *reason = "it could not be written whole";
        if (fs->CreateFileBeneath(root, relative, QvHostRights::kDefault, &target)) {
            fs->Close(target);
        }
        return false;
    }
    return true;
}

}  // namespace

std::string Sha1Text(const std::string& data) {
    unsigned char digest[20];
    Sha1OfLargeBuffer(reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<int64_t>(data.size()), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 15];
    }
    return text;
}

int64_t RestoreProcessorDownloadFileInfo::LogIndex() const {
    return restoreProcessor != nullptr ? restoreProcessor->logWriterIndex.load() : 0;
}

// ---- JSON ------------------------------------------------------------------------------------

bool RestoreProcessorDownloadFileInfo::SerializeToJson(json::value& object, bool skippedOnly) const {
    const bool skipped = files.GetValue(kCounterSkipped) != 0.0;
    if (fileChunks.empty() || (skippedOnly && !skipped)) {
        return false;
    }
    json::value::object_t members;
    if (!skippedOnly) {
        json::value::object_t counters;
        for (const auto& [name, group] :
             {std::pair<const char*, const RestoreProcessorProgressInfoFileElementCounter*>{"bytes", &bytes},
              {"fileChunks", &chunkCounts},
              {"files", &files}}) {
            json::value value(json::value::object_t{});
            group->SerializeToJson(value);
            counters[name] = value;
        }
        members["counters"] = json::value(std::move(counters));
        json::value::object_t chunks;
        for (const RestoreProcessorDownloadFileChunkInfo* chunk : fileChunks) {
            json::value value;
            chunk->SaveToJson(value);
            chunks.emplace(chunk->Field(kChunkFieldChunkTypeAndSequence), value);
        }
        members["fileChunks"] = json::value(std::move(chunks));
        members["state"] = json::value(RestoreStateName(static_cast<RestoreState>(state)));
        members["unavailable"] = json::value(files.GetValue(kCounterUnavailable) != 0.0);
    }
    members["fileId"] = json::value(fileId);
    members["filePath"] = json::value(filePath);
    members["moved"] = json::value(moved);
    if (skipped) {
        members["skipped"] = json::value(true);
        members["skippedFileErrorCode"] = json::value(static_cast<double>(skippedFileErrorCode));
    }
    members["stagingFolder"] = json::value(Utf8(stagingFolder));
    object = json::value(std::move(members));
    return true;
}

int32_t RestoreProcessorDownloadFileInfo::DeserializeFromJson(const json::value& object) {
    if (object.is_object()) {
        for (const auto& [key, member] : object.as_object()) {
            if (key == "fileChunks" && member.is_object()) {
                for (const auto& [name, value] : member.as_object()) {
                    for (RestoreProcessorDownloadFileChunkInfo* chunk : fileChunks) {
                        if (chunk->Field(kChunkFieldChunkTypeAndSequence) == name) {
                            chunk->LoadStateFromJson(value);
                            break;
                        }
                    }
                }
            } else if (key == "stagingFolder") {
                // Only a folder of this restore's staging area is taken back.
                const std::u16string folder = member.is_string()
                                                  ? StringUtils::Utf8ToWide(member.as_string())
                                                  : std::u16string();
                if (restoreProcessor == nullptr || folder.empty()) {
                    stagingFolder.clear();
                } else {
                    std::u16string staging;
                    restoreProcessor->downloadFileManager.GetDownloadFolder(&staging, 2);
                    stagingFolder = folder == FileUtils::CombinePath(
                                                  staging, StringUtils::Utf8ToWide(fileId))
                                        ? folder
                                        : std::u16string();
                }
            } else if (key == "moved") {
                moved = member.is_boolean() && member.as_boolean();
            } else if (key == "counters") {
                if (const json::value* group = Member(member, "bytes")) {
                    bytes.DeserializeFromJson(*group);
                }
                if (const json::value* group = Member(member, "fileChunks")) {
                    chunkCounts.DeserializeFromJson(*group);
                }
                if (const json::value* group = Member(member, "files")) {
                    files.DeserializeFromJson(*group);
                }
            }
        }
    }
    return UpdateState(false);
}

RestoreProcessorDownloadFileChunkInfo* RestoreProcessorDownloadFileInfo::FindChunkByFguid(
    const std::string& fguid) {
    for (RestoreProcessorDownloadFileChunkInfo* chunk : fileChunks) {
        if (chunk->Field(kChunkFieldFguid) == fguid) {
            return chunk;
        }
    }
    return nullptr;
}

// ---- Counters and state ---------------------------------------------------------------------------

void RestoreProcessorDownloadFileInfo::UpdateCounters() {
    double byteValues[kCounterValueCount] = {};
    double chunkValues[kCounterValueCount] = {};
    for (const RestoreProcessorDownloadFileChunkInfo* chunk : fileChunks) {
        for (int32_t i = 0; i < kCounterValueCount; ++i) {
            byteValues[i] += chunk->bytes.GetValue(i);
            chunkValues[i] += chunk->fileChunks.GetValue(i);
        }
    }
    if (summaryOfLargeFileChunk != nullptr) {
        byteValues[kCounterSelected] = summaryOfLargeFileChunk->bytes.GetValue(kCounterSelected);
    }
    for (int32_t i = 0; i < kCounterValueCount; ++i) {
        if (i != kCounterRemaining) {
            bytes.SetValue(i, byteValues[i]);
            chunkCounts.SetValue(i, chunkValues[i]);
        }
    }
    bytes.SetValue(kCounterDownloaded, byteValues[kCounterDownloaded]);
    chunkCounts.SetValue(kCounterDownloaded, chunkValues[kCounterDownloaded]);
    files.SetValue(kCounterSelected, 1.0);
    files.SetValue(kCounterDownloaded,
                   chunkValues[kCounterSelected] == chunkValues[kCounterDownloaded] ? 1.0 : 0.0);
    files.SetValue(kCounterToBeRetried, chunkValues[kCounterToBeRetried] != 0.0 ? 1.0 : 0.0);
    files.SetValue(kCounterUnavailable, chunkValues[kCounterUnavailable] != 0.0 ? 1.0 : 0.0);
    files.SetValue(kCounterRetryCount, chunkValues[kCounterRetryCount]);
}

int32_t RestoreProcessorDownloadFileInfo::UpdateState(bool recount) {
    auto* downloading = restoreProcessor != nullptr
                            ? &restoreProcessor->progressInfo.currentlyDownloaded
                            : nullptr;
    // A skipped file was not restored, whatever its chunks did.
    if (files.GetValue(kCounterSkipped) != 0.0 && state != kRestoreStateCompletedFailed) {
        state = kRestoreStateCompletedFailed;
        if (downloading != nullptr) {
            downloading->FindDownloading(filePath, true);
        }
    }
    if (state == kRestoreStateCompletedSuccess || state == kRestoreStateCompletedFailed) {
        return state;
    }
    if (recount) {
        UpdateCounters();
    }
    if (std::any_of(fileChunks.begin(), fileChunks.end(),
                    [](const RestoreProcessorDownloadFileChunkInfo* chunk) { return chunk->state == 1; })) {
        state = kRestoreStateActive;
        if (downloading != nullptr) {
            downloading->MarkDownloading(filePath);
        }
        return state;
    }
    const double selected = chunkCounts.GetValue(kCounterSelected);
    if (selected == 0.0) {
        state = kRestoreStateIdle;
    } else if (chunkCounts.GetValue(kCounterDownloaded) == selected) {
        state = kRestoreStateCompletedSuccess;
    } else if (chunkCounts.GetValue(kCounterUnavailable) == 0.0) {
        state = kRestoreStateActive;
        return state;
    } else {
        state = kRestoreStateCompletedFailed;
    }
    if (downloading != nullptr) {
        downloading->FindDownloading(filePath, true);
    }
    return state;
}

// ---- Skips and retries --------------------------------------------------------------------------

void RestoreProcessorDownloadFileInfo::Skip(const std::string& reason) {
    files.SetValue(kCounterSkipped, 1.0);
    moved = true;
    if (restoreProcessor != nullptr) {
        ++restoreProcessor->downloadFileManager.downloadFileList.skips;
        restoreProcessor->downloadFileManager.AddSkippedFileToSkippedFilesSummary(filePath);
    }
    UpdateState(true);
    WriteLogRecord(LogIndex(), kSeverityInfo, "skipping file " + filePath + ", " + reason);
}

void RestoreProcessorDownloadFileInfo::RetryOrSkip(const std::string& reason) {
    if (!stagingFilePath.empty()) {
        FileUtils::DelFile(stagingFilePath, -1);
    }
    const bool retriesLeft =
        std::all_of(fileChunks.begin(), fileChunks.end(), [](const RestoreProcessorDownloadFileChunkInfo* chunk) {
            return chunk->retry.maxRetryCount == 0.0 || chunk->retry.retryCount < chunk->retry.maxRetryCount;
        });
    if (!retriesLeft) {
        for (RestoreProcessorDownloadFileChunkInfo* chunk : fileChunks) {
            const double size = chunk->bytes.GetValue(kCounterSelected);
            chunk->bytes.SetValue(kCounterDownloaded, 0.0);
            chunk->bytes.SetValue(kCounterUnavailable, size);
            chunk->fileChunks.SetValue(kCounterDownloaded, 0.0);
            chunk->fileChunks.SetValue(kCounterUnavailable, 1.0);
            chunk->state = kRestoreStateCompletedFailed;
        }
        state = kRestoreStateActive;  // so that the chunks decide again
        Skip(reason + ", retries used up");
        return;
    }
    WriteLogRecord(LogIndex(), kSeverityWarning,
                   "file " + filePath + " " + reason + ", downloading its chunks again");
    for (RestoreProcessorDownloadFileChunkInfo* chunk : fileChunks) {
        const double size = chunk->bytes.GetValue(kCounterSelected);
        chunk->bytes.SetValue(kCounterDownloaded, 0.0);
        chunk->bytes.SetValue(kCounterToBeRetried, size);
        chunk->bytes.SetValue(kCounterRetryCount, chunk->bytes.GetValue(kCounterRetryCount) + size);
        chunk->fileChunks.SetValue(kCounterDownloaded, 0.0);
        chunk->fileChunks.SetValue(kCounterToBeRetried, 1.0);
        // Its own download now; another file's copy of the object may be gone.
        chunk->deduplicated = false;
        chunk->retry.type = 1;
        chunk->retry.SetLastRetryTimestamp(chunk->RetryDescription().c_str());
        chunk->state = kRestoreStateActive;
        if (!stagingFolder.empty()) {
            FileUtils::DelFile(
                FileUtils::CombinePath(stagingFolder,
                                       StringUtils::Utf8ToWide(chunk->Field(kChunkFieldChunkTypeAndSequence))),
                -1);
        }
    }
    state = kRestoreStateActive;
    UpdateState(true);
}

// ---- Prepare and move ------------------------------------------------------------------------------

bool RestoreProcessorDownloadFileInfo::PrepareFileForMoveToFinalDestination() {
    if (fileChunks.empty() ||
        std::any_of(fileChunks.begin(), fileChunks.end(), [](const RestoreProcessorDownloadFileChunkInfo* chunk) {
            return chunk->state != kRestoreStateCompletedSuccess;
        })) {
        return false;
    }
    std::string parent;
    std::string name;
    FileUtils::SplitPath(filePath, &parent, &name);
    if (!IsSafeFileName(name)) {
        Skip("its name cannot name a file here");
        return false;
    }
    if (stagingFolder.empty()) {
        RetryOrSkip("has no staged data");
        return false;
    }
    // The chunks in the order of their sequence numbers, which must run
    // from 0 without a gap or a repeat.
    std::vector<RestoreProcessorDownloadFileChunkInfo*> ordered;
    if (fileChunks.size() == 1) {
        ordered = fileChunks;
    } else {
        std::map<uint64_t, RestoreProcessorDownloadFileChunkInfo*> bySequence;
        for (RestoreProcessorDownloadFileChunkInfo* chunk : fileChunks) {
            uint64_t number = 0;
            if (!chunk->SequenceNumber(&number) || !bySequence.emplace(number, chunk).second) {
                Skip("its chunk " + chunk->Field(kChunkFieldChunkTypeAndSequence) +
                     " has no sequence number or repeats one");
                return false;
            }
        }
        if (bySequence.rbegin()->first != bySequence.size() - 1) {
            Skip("its chunk sequence numbers have a gap");
            return false;
        }
        for (const auto& [number, chunk] : bySequence) {
            ordered.push_back(chunk);
        }
    }
    const std::u16string assembly = FileUtils::CombinePath(stagingFolder, kAssemblyFolder);
    FileUtils::CreateDirIfMissing(assembly, LogIndex(), nullptr);
    stagingFilePath = FileUtils::CombinePath(assembly, StringUtils::Utf8ToWide(name));
    FileUtils::DelFile(stagingFilePath, -1);
    if (ordered.size() > 1) {
        WriteLogRecord(LogIndex(), kSeverityInfo,
                       "started constructing large file " + Utf8(stagingFilePath));
    }
    uint64_t joined = 0;
    for (RestoreProcessorDownloadFileChunkInfo* chunk : ordered) {
        const std::string& chunkName = chunk->Field(kChunkFieldChunkTypeAndSequence);
        const std::u16string chunkPath =
            FileUtils::CombinePath(stagingFolder, StringUtils::Utf8ToWide(chunkName));
        std::string data;
        if (!FileUtils::ReadFile(chunkPath, data, LogIndex())) {
            RetryOrSkip("misses its chunk " + chunkName);
            return false;
        }
        const std::string mismatch =
            ChunkMismatch(chunkName, data, static_cast<uint64_t>(chunk->bytes.GetValue(kCounterSelected)),
                          chunk->Field(kChunkFieldSha1));
        if (!mismatch.empty()) {
            RetryOrSkip(mismatch);
            return false;
        }
        const bool written = ordered.size() == 1
                                 ? FileUtils::RenameUnsynced(chunkPath, stagingFilePath, LogIndex(), nullptr)
                                 : FileUtils::WriteFile(stagingFilePath, data, true, LogIndex());
        if (!written) {
            RetryOrSkip("could not be assembled");
            return false;
        }
        joined += data.size();
        if (ordered.size() > 1) {
            WriteLogRecord(LogIndex(), kSeverityInfo,
                           "added fileChunk " + chunkName + " to file " + Utf8(stagingFilePath));
        }
    }
    const double wanted = summaryOfLargeFileChunk != nullptr
                              ? summaryOfLargeFileChunk->bytes.GetValue(kCounterSelected)
                              : bytes.GetValue(kCounterSelected);
    const int64_t size = FileUtils::TryGetSize(stagingFilePath);
    if (ordered.size() > 1) {
        WriteLogRecord(LogIndex(), kSeverityInfo,
                       "finished constructing large file " + Utf8(stagingFilePath) +
                           ", original file size " + std::to_string(static_cast<uint64_t>(wanted)) +
                           " bytes, restored file size " + std::to_string(size) + " bytes, " +
                           std::to_string(ordered.size()) + " fileChunks used,");
    }
    if (size < 0 || static_cast<uint64_t>(size) != joined || static_cast<double>(size) != wanted) {
        RetryOrSkip("was assembled with " + std::to_string(size) + " bytes where " +
                    std::to_string(static_cast<uint64_t>(wanted)) + " were expected");
        return false;
    }
    return true;
}

bool RestoreProcessorDownloadFileInfo::DestinationBeneath(std::string* root, std::string* relative,
                                                          std::string* reason) const {
    root->clear();
    relative->clear();
    int32_t type = kDestinationUndefined;
    std::string base;
    if (restoreProcessor != nullptr) {
        auto lock = restoreProcessor->restoreConfig.Lock();
        type = restoreProcessor->restoreConfig.GetDestinationType();
        if (type == kDestinationFolder) {
            base = restoreProcessor->restoreConfig.GetDestinationFolder();
        }
    }
    if (type == kDestinationUndefined) {
        *reason = "no destination is set";
        return false;
    }
    std::string parent;
    std::string name;
    FileUtils::SplitPath(filePath, &parent, &name);
    std::string folder;
    if (!IsSafeFileName(name) || !FileUtils::RemotePathToLocalPath(filePath, base, &folder) ||
        folder.empty()) {
        *reason = "its path could lead out of the destination";
        return false;
    }
    if (base.empty()) {
        // The original location: only on a drive this computer has, and
        // beneath its root.
        if (folder.size() < 2 || folder[1] != ':' || !FileUtils::Exists(folder.substr(0, 2) + "\\")) {
            *reason = "its drive is not on this computer";
            return false;
        }
        base = folder.substr(0, 2) + "\\";
    }
    // The folder was put together from the base and plain names only.
    const std::string destination = FileUtils::CombinePath(folder, name);
    size_t start = base.size();
    while (start < destination.size() && (destination[start] == '\\' || destination[start] == '/')) {
        ++start;
    }
    if (destination.compare(0, base.size(), base) != 0 || start >= destination.size()) {
        *reason = "its path could lead out of the destination";
        return false;
    }
    *root = base;
    *relative = destination.substr(start);
    return true;
}

std::u16string RestoreProcessorDownloadFileInfo::DestinationFilePath(std::string* reason) const {
    std::string root;
    std::string relative;
    if (!DestinationBeneath(&root, &relative, reason)) {
        return {};
    }
    return StringUtils::Utf8ToWide(FileUtils::CombinePath(root, relative));
}

bool RestoreProcessorDownloadFileInfo::CopyStagedFileBeneath(const std::string& root,
                                                             const std::string& relative,
                                                             std::string* reason) {
    QvFileSystem* fs = QvFileSystem::Current();
    int source = -1;
    if (!fs->Open(Utf8(stagingFilePath), QvOpenMode::kRead, QvHostRights::kDefault, &source)) {
        skippedFileErrorCode = static_cast<int32_t>(QvFileSystem::LastError());
        *reason = "its staged data cannot be read";
        return false;
    }
    const bool copied = WriteFileBeneath(
        root, relative, LogIndex(),
        [&](int target) {
            std::vector<char> buffer(kCopyBufferBytes);
            for (;;) {
                uint64_t read = 0;
                if (!fs->Read(source, buffer.data(), buffer.size(), &read)) {
                    return false;
                }
                if (read == 0) {
                    return true;
                }
                uint64_t written = 0;
                if (!fs->Write(target, buffer.data(), read, &written) || written != read) {
                    return false;
                }
            }
        },
        &skippedFileErrorCode, reason);
    fs->Close(source);
    return copied;
}

bool RestoreProcessorDownloadFileInfo::MoveFileToFinalDestination(std::vector<std::u16string>* movedTo) {
    if (stagingFilePath.empty()) {
        return false;
    }
    std::string reason;
    std::string root;
    std::string relative;
    if (!DestinationBeneath(&root, &relative, &reason)) {
        Skip(reason);
        return false;
    }
    const std::u16string destination = StringUtils::Utf8ToWide(FileUtils::CombinePath(root, relative));
    int32_t type = kDestinationUndefined;
    {
        auto lock = restoreProcessor->restoreConfig.Lock();
        type = restoreProcessor->restoreConfig.GetDestinationType();
    }
    QvHostFileFacts facts;
    if (type == kDestinationOriginalLocationAndSkip &&
        QvFileSystem::Current()->GetFacts(Utf8(destination), &facts)) {
        Skip("file " + Utf8(destination) + " exists");
        return false;
    }
    if (!CopyStagedFileBeneath(root, relative, &reason)) {
        Skip("failed to restore file " + Utf8(destination) + ", " + reason);
        return false;
    }
    FileUtils::DelFile(stagingFilePath, -1);
    if (movedTo != nullptr) {
        movedTo->push_back(destination);
    }
    WriteLogRecord(LogIndex(), kSeverityDebug,
                   "successfully moved file from " + Utf8(stagingFilePath) + " to " + Utf8(destination));
    WriteLogRecord(LogIndex(), kSeverityInfo, "successfully restored file " + Utf8(destination));
    UpdateState(true);
    if (FileUtils::RemDir(stagingFolder, LogIndex())) {
        WriteLogRecord(LogIndex(), kSeverityDebug,
                       "successfully deleted staging folder " + Utf8(stagingFolder));
    } else {
        WriteLogRecord(LogIndex(), kSeverityError,
                       "failed to delete staging folder " + Utf8(stagingFolder));
    }
    for (const RestoreProcessorDownloadFileChunkInfo* chunk : fileChunks) {
        const std::string& created = chunk->Field(kChunkFieldTimeCreated);
        const std::string& modified = chunk->Field(kChunkFieldTimeModified);
        if (chunk->fields.size() > kChunkFieldTimeModified && !created.empty() && !modified.empty()) {
            FileUtils::SetFileTimes(
                destination, static_cast<int64_t>(StringUtils::string_to_unsigned_long_long(created, LogIndex())),
                static_cast<int64_t>(StringUtils::string_to_unsigned_long_long(modified, LogIndex())),
                LogIndex());
            break;
        }
    }
    moved = true;
    return true;
}

// ---- Straight from a reply ------------------------------------------------------------------------

bool RestoreProcessorDownloadFileInfo::PlanDirectPlacement(const std::u16string& source,
                                                           RestoreProcessorDirectPlacement* plan) {
    if (fileChunks.size() != 1 || summaryOfLargeFileChunk != nullptr || moved || placing ||
        state != kRestoreStateCompletedSuccess) {
        return false;
    }
    const RestoreProcessorDownloadFileChunkInfo* chunk = fileChunks.front();
    plan->file = this;
    plan->logWriterIndex = LogIndex();
    plan->source = source;
    plan->chunkName = chunk->Field(kChunkFieldChunkTypeAndSequence);
    plan->size = static_cast<uint64_t>(chunk->bytes.GetValue(kCounterSelected));
    plan->sha1 = chunk->Field(kChunkFieldSha1);
    if (restoreProcessor != nullptr) {
        auto lock = restoreProcessor->restoreConfig.Lock();
        plan->skipExisting =
            restoreProcessor->restoreConfig.GetDestinationType() == kDestinationOriginalLocationAndSkip;
    }
    const std::string& created = chunk->Field(kChunkFieldTimeCreated);
    const std::string& modified = chunk->Field(kChunkFieldTimeModified);
    plan->hasTimes = chunk->fields.size() > kChunkFieldTimeModified && !created.empty() && !modified.empty();
    if (plan->hasTimes) {
        plan->createdMillis =
            static_cast<int64_t>(StringUtils::string_to_unsigned_long_long(created, LogIndex()));
        plan->modifiedMillis =
            static_cast<int64_t>(StringUtils::string_to_unsigned_long_long(modified, LogIndex()));
    }
    placing = true;
    return true;
}

void RestoreProcessorDirectPlacement::Perform(const std::string* given) {
    auto fail = [this](Outcome kind, std::string why) {
        outcome = kind;
        reason = std::move(why);
    };
    // The file's path and the destination settings do not change while the
    // restore runs: the destination is worked out without the list's lock.
    if (!file->DestinationBeneath(&root, &relative, &reason)) {
        return fail(kSkip, reason);
    }
    destination = StringUtils::Utf8ToWide(FileUtils::CombinePath(root, relative));
    std::string read;
    if (given == nullptr && !FileUtils::ReadFile(source, read, logWriterIndex)) {
        return fail(kRetry, "misses its chunk " + chunkName);
    }
    const std::string& data = given != nullptr ? *given : read;
    const std::string mismatch = ChunkMismatch(chunkName, data, size, sha1);
    if (!mismatch.empty()) {
        return fail(kRetry, mismatch);
    }
    QvHostFileFacts facts;
    if (skipExisting && QvFileSystem::Current()->GetFacts(StringUtils::WideToUtf8(destination), &facts)) {
        return fail(kSkip, "file " + StringUtils::WideToUtf8(destination) + " exists");
    }
    std::string why;
    const bool written = WriteFileBeneath(
        root, relative, logWriterIndex,
        [&](int target) {
            uint64_t done = 0;
            if (!QvFileSystem::Current()->Write(target, data.data(), data.size(), &done) || done != data.size()) {
                return false;
            }
            if (hasTimes) {
                FileUtils::SetFileTimesOf(target, destination, createdMillis, modifiedMillis, logWriterIndex);
            }
            return true;
        },
        &errorCode, &why);
    if (!written) {
        return fail(kSkip, "failed to restore file " + StringUtils::WideToUtf8(destination) + ", " + why);
    }
    outcome = kPlaced;
    WriteLogRecord(logWriterIndex, kSeverityInfo,
                   "successfully restored file " + StringUtils::WideToUtf8(destination));
}

void RestoreProcessorDownloadFileInfo::ApplyDirectPlacement(const RestoreProcessorDirectPlacement& plan) {
    placing = false;
    switch (plan.outcome) {
        case RestoreProcessorDirectPlacement::kPlaced:
            moved = true;
            UpdateState(true);
            break;
        case RestoreProcessorDirectPlacement::kSkip:
            skippedFileErrorCode = plan.errorCode;
            Skip(plan.reason);
            break;
        case RestoreProcessorDirectPlacement::kRetry:
            RetryOrSkip(plan.reason);
            break;
        case RestoreProcessorDirectPlacement::kNotDone:
            break;
    }
}

}  // namespace restapipp
