/*
 * Turns the server's answer to a request for file chunks into the list returnedChunks.
 * InitFromJson drives the work: given reply text it parses that directly, otherwise it unpacks the
 * archive at replyArchivePath into extractFolder and parses the response.json found there. Both
 * ways end in ReadReply, which appends one record for each list element that carries an fguid.
 * Because it appends, OnReset has to run before the object takes another reply, or the old chunks
 * stay in the list. The damaged flag is set on the archive way only and tells a broken archive
 * from other failures.
 */
#include "api/r5/response/responseapidownloadr5filesfromvault.h"

#include <algorithm>

#include "api/base/api/apibase.h"
#include "utils/fileutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"
#include "utils/ziputils.h"

namespace restapipp {

namespace {

constexpr int32_t kRemoteFileNotFound = 78;  // CURLE_REMOTE_FILE_NOT_FOUND
constexpr char16_t kReplyFileName[] = u"response.json";
// The most a reply's "response.json" may take.
constexpr uint64_t kMostReplyListBytes = 64ull << 20;

}  // namespace

ResponseApiDownloadR5FilesFromVault::ResponseApiDownloadR5FilesFromVault(int64_t index) {
    logWriterIndex = index;
}

ResponseApiDownloadR5FilesFromVault::~ResponseApiDownloadR5FilesFromVault() {
    returnedChunks.clear();
    std::fill(sentToken.begin(), sentToken.end(), '\0');
}

void ResponseApiDownloadR5FilesFromVault::OnReset() {
    returnedChunks.clear();
    damaged = false;
}

// Returns 0 once the archive is unpacked, kRemoteFileNotFound when it is missing or empty, and
// otherwise the code ZipUtils::Decompress gave. InitFromJson relies on the difference: a missing
// or empty archive does not count as damaged.
int32_t ResponseApiDownloadR5FilesFromVault::ServerReplyExtractData() {
    if (!FileUtils::Exists(replyArchivePath)) {
        return kRemoteFileNotFound;
    }
    if (FileUtils::TryGetSize(replyArchivePath) == 0) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       "received an empty file " + StringUtils::WideToUtf8(replyArchivePath));
        // The empty file is removed, and the result is then the same as if no archive had come.
        FileUtils::DelFile(replyArchivePath, logWriterIndex);
        return kRemoteFileNotFound;
    }
    FileUtils::CreateDirIfMissing(extractFolder, logWriterIndex, nullptr);
    const std::string folder = StringUtils::WideToUtf8(extractFolder);
    std::string detail;
    objectsLeftInArchive.clear();
    // No entry of a reply is larger than the largest chunk it was asked for
    // (or than its list of what came): one that says more is refused
    // before it is inflated.
    uint64_t mostEntryBytes = kMostReplyListBytes;
    for (const RestoreProcessorDownloadFileChunkInfo& chunk : requestedChunks) {
        // The limit starts at 64 MiB and only grows: with chunks of 10 and 100 MiB it ends at 100
        // MiB, with the 10 MiB one alone it stays at 64 MiB.
        mostEntryBytes = std::max(mostEntryBytes, static_cast<uint64_t>(chunk.bytes.GetValue(kCounterSelected)));
    }
    const int32_t result = ZipUtils::Decompress(StringUtils::WideToUtf8(replyArchivePath), folder, leaveInArchive,
                                                &objectsLeftInArchive, &detail, logWriterIndex, mostEntryBytes);
    if (result != 0) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       MakeMessage("extraction of the received data into the folder", folder,
                                   "failed:", result, detail));
        return result;
    }
    WriteLogRecord(logWriterIndex, kSeverityInfo,
                   "the received data was extracted into the folder " + folder);
    return 0;
}

// Returns whether the reply could be read, not whether the server granted the chunks; their own
// code, reason and result fields hold that. Exceptions from the steps below are logged and become
// false. The call may be null, but then damaged is never set to true.
bool ResponseApiDownloadR5FilesFromVault::InitFromJson(const std::string& replyText,
                                                       ApiBase* call) {
    WriteLogRecord(logWriterIndex, kSeverityDebug, "entered");
    bool result = false;
    try {
        if (call != nullptr) {
            // The reply file is closed before anything below looks at the archive on disk.
            call->CloseReplyFile(true);
        }
        if (!replyText.empty()) {
            result = ReadReply(replyText);
        } else {
            // An archive that came but cannot be unpacked, or whose list of
            // what came cannot be read, is a damaged reply.
            const int32_t extracted = ServerReplyExtractData();
            std::string text;
            if (extracted == 0 && FileUtils::ReadFile(FileUtils::CombinePath(extractFolder, kReplyFileName), text,
                                                      logWriterIndex)) {
                rawReply = text;
                if (call != nullptr) {
                    // The call gets the unpacked text as its body, since the reply itself came as
                    // an archive.
                    call->replyBody = text;
                }
                result = ReadReply(text);
            }
            // Only a reply the server gave as a success (200) can be
            // damaged; an error reply (a session it no longer knows, say)
            // is judged by its status.
            damaged = !result && extracted != kRemoteFileNotFound && call != nullptr && call->GetHttpStatus() == 200;
        }
    } catch (const std::exception& error) {
        LogCaughtException(error, logWriterIndex);
        result = false;
    }
    WriteLogRecord(logWriterIndex, kSeverityDebug,
                   std::string("exited, returned ") + (result ? "success" : "failure"));
    return result;
}

// Gives false only for text that does not parse. Valid JSON that is no object, or has no
// listOfFileIdsToRestore array, is a success that adds no chunks.
bool ResponseApiDownloadR5FilesFromVault::ReadReply(const std::string& text) {
    json::value reply;
    try {
        ParseReply(text, reply);
    } catch (const std::exception& error) {
        WriteLogRecord(logWriterIndex, kSeverityError,
                       StringUtils::MakeJsonParseErrorText(text, error));
        return false;
    }
    if (!reply.is_object()) {
        return true;
    }
    const auto& members = reply.as_object();
    const auto list = members.find("listOfFileIdsToRestore");
    if (list == members.end() || !list->second.is_array()) {
        return true;
    }
    for (const json::value& element : list->second.as_array()) {
        if (!element.is_object()) {
            // An element that is no object is passed over, and the rest of the list is still read.
            continue;
        }
        auto chunk = std::make_unique<DownloadR5FilesFromVaultReturnedFileChunkInfo>();
        chunk->logWriterIndex = logWriterIndex;
        bool hasFguid = false;
        for (const auto& [key, member] : element.as_object()) {
            // A member that is not a string reads as "" here, so a null key ends up as empty text
            // and needs the separate null test below.
            const std::string value = member.get_string_or("");
            if (key == "fguid") {
                chunk->fguid = value;
                hasFguid = true;
            } else if (key == "code") {
                chunk->code = value;
            } else if (key == "reason") {
                chunk->reason = value;
            } else if (key == "aesKey" || key == "aesIv") {
                (key == "aesKey" ? chunk->aesKey : chunk->aesIv) = value;
                // One null is enough and a later member cannot undo it: a null aesKey followed by
                // a text aesIv leaves keyMissing true. A member that is absent altogether does not
                // set it.
                chunk->keyMissing = chunk->keyMissing || member.is_null();
            } else if (key == "result") {
                // This reads the member itself because value holds only text. If the conversion
                // throws, the catch in InitFromJson makes the whole reply a failure, while chunks
                // already appended stay in the list.
                chunk->result = member.as_boolean();
            }
        }
        // An element without an fguid is dropped, as nothing would tell which chunk it speaks of.
        // One with an empty fguid is kept.
        if (hasFguid) {
            returnedChunks.push_back(std::move(chunk));
        }
    }
    return true;
}

}  // namespace restapipp
