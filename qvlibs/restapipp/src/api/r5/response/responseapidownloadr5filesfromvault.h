// The reply of "api/download_r5_files_from_vault": a zip archive written to
// a file, holding the chunk files ("<fguid>.dat") and "response.json", whose
// "listOfFileIdsToRestore" says for each requested chunk whether it came.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/base/response/responseapibase.h"
#include "restore_processor/restoreprocessordownloadfilechunkinfo.h"

namespace restapipp {

class DownloadR5FilesFromVaultReturnedFileChunkInfo : public ResponseApiBase {
public:
    std::string fguid;
    std::string aesKey;
    std::string aesIv;
    bool result = false;
    std::string code;    // "retry" and "unavailable" for a chunk that did not come
    std::string reason;
    bool keyMissing = false;  // "aesKey" or "aesIv" was null
    // The key under which the restore's download list keeps the chunk's
    // file (its path), set by the call from the chunk it asked for.
    std::string fileKey;
};

class ResponseApiDownloadR5FilesFromVault : public ResponseApiBase {
public:
    explicit ResponseApiDownloadR5FilesFromVault(int64_t logWriterIndex = 0);
    ~ResponseApiDownloadR5FilesFromVault() override;

    // The reply text, or (when the reply went to the archive) "response.json"
    // of the extracted archive: each element of "listOfFileIdsToRestore"
    // with an "fguid" becomes a returned chunk. False for an archive that is
    // missing, empty or cannot be extracted, or a reply that is not JSON.
    bool InitFromJson(const std::string& replyText, ApiBase* call) override;
    using ResponseApiBase::InitFromJson;
    // Deletes the returned chunks.
    void OnReset() override;

    // Extracts the archive into extractFolder: 0; 78 when it is missing or
    // empty (an empty one is deleted); else the extraction's code.
    int32_t ServerReplyExtractData();

    std::u16string replyArchivePath;
    std::u16string extractFolder;
    // When set, the objects ("<fguid>.dat") it accepts are not extracted but
    // left in the archive, their names in objectsLeftInArchive.
    std::function<bool(const std::string&)> leaveInArchive;
    std::set<std::string> objectsLeftInArchive;
    // The reply's archive came but could not be unpacked (a damaged or
    // hostile entry, a cut archive), or its list of what came could not be
    // read: the chunks it was asked for count a retry each.
    bool damaged = false;
    std::vector<std::unique_ptr<DownloadR5FilesFromVaultReturnedFileChunkInfo>> returnedChunks;
    // Copies of the chunks the request asked for (set by the request).
    std::vector<RestoreProcessorDownloadFileChunkInfo> requestedChunks;
    // The session token the request went with (set by the request), so that
    // a refusal (401) names the session the server refused.
    std::string sentToken;

private:
    bool ReadReply(const std::string& text);
};

}  // namespace restapipp
