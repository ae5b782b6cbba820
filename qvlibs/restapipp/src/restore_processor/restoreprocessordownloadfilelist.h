// RestoreProcessorDownloadFileList: everything one restore has to
// download: one chunk record per line of its candidate list, gathered into
// one file record per server path, and the one place where download work is
// handed out (GetFilesForDownload) and taken back
// (MarkFileChunksAsIdleOnDownloadFailure, ReturnUnresolvedChunks).
//
// Chunks that name the same stored object (fguid) are downloaded once:
// the first of them is asked for, and the object is then placed into the
// staging folder of every file that needs it.
//
// Thread-safe: a recursive mutex guards the records; file records stay
// valid until the list is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "restore_processor/restoreprocessordownloadfilechunkinfo.h"
#include "restore_processor/restoreprocessordownloadfileinfo.h"
#include "text/qvjson.h"

namespace restapipp {

class RestoreProcessor;

// Kinds of GetListFilePath.
inline constexpr int32_t kListFileCandidateList = 0;
inline constexpr int32_t kListFileAllFiles = 1;
inline constexpr int32_t kListFileSkippedDetailed = 2;
inline constexpr int32_t kListFileSkipped = 3;

class RestoreProcessorDownloadFileList {
public:
    explicit RestoreProcessorDownloadFileList(RestoreProcessor* restoreProcessor);
    virtual ~RestoreProcessorDownloadFileList();

    // Reads the restore folder's "candidate_list.txt" (once: later calls
    // after a success return true). False when it cannot be read, or the
    // restore is deleted meanwhile; a later call reads it again.
    bool LoadCandidateListFile();
    // Replaces the records by those of the candidate-list text. A file
    // whose lines name unsafe file ids, chunk names or fguids is skipped.
    void LoadCandidateList(const std::string& text);
    bool IsLoaded();

    // "candidate_list.txt", "all_files.json",
    // "skipped_files_detailed_info.json", "skipped_files.txt" in the restore
    // folder; "" for other kinds.
    std::u16string GetListFilePath(int32_t kind);

    // The file of the server path; null when none.
    RestoreProcessorDownloadFileInfo* FindFileInfo(std::string_view path);
    // The chunk of the file (by its path) with the fguid; null when none.
    RestoreProcessorDownloadFileChunkInfo* FindChunk(std::string_view fileKey, std::string_view fguid);
    // Every file record, in candidate-list order.
    std::vector<RestoreProcessorDownloadFileInfo*> Files();

    // Appends copies of the next chunks due to the output: idle chunks and
    // chunks whose retry is due, not deduplicated, at most maxChunks (0: no
    // limit) and no more than maxBytes together (0: no limit), except that
    // a larger chunk goes alone as the first of a request. They become
    // active and requested: none is handed out again before the reply
    // resolved it. Returns how many were handed out.
    size_t GetFilesForDownload(std::vector<RestoreProcessorDownloadFileChunkInfo>& output,
                               uint64_t maxChunks, uint64_t maxBytes);

    // The chunks of a failed request that it still holds become idle again.
    void MarkFileChunksAsIdleOnDownloadFailure(
        const std::vector<RestoreProcessorDownloadFileChunkInfo>& chunks);

    // After a reply was applied: every chunk of the request that the reply
    // did not resolve (it left the chunk out, or delivered an object that
    // could not be placed) gets a retry, or, with its retries used up,
    // becomes unavailable. Chunks the reply placed or answered are left as
    // they are, even when a check of their file has since sent them back
    // for a retry. Returns how many chunks it changed.
    size_t ReturnUnresolvedChunks(const std::vector<RestoreProcessorDownloadFileChunkInfo>& requested);
    // The chunks of a request whose reply was damaged (an archive that
    // could not be unpacked or read): each still held by the request counts
    // a retry; one whose retries are used up is unavailable, and the files
    // that wait for it are skipped and named, so that a data centre that
    // sends only damage ends the restore. The number of chunks changed.
    size_t ReturnChunksOfDamagedReply(const std::vector<RestoreProcessorDownloadFileChunkInfo>& requested);

    // The chunk waits for a retry (state active, retry armed and counted),
    // or becomes unavailable when its retries are used up; either way no
    // request holds it any more. The file's state follows.
    void RetryOrFailChunk(RestoreProcessorDownloadFileChunkInfo* chunk);

    // Files with work left (chunks to ask for, or all chunks here and the
    // file not yet in place or skipped; a chunk a request holds is no work
    // here, but keeps its file from counting as finished); the totals of
    // files, of files completed successfully, failed, and with retries
    // pending.
    uint64_t CountFilesToDownload(uint64_t* total, uint64_t* succeeded, uint64_t* failed,
                                  uint64_t* retriesPending);
    // Recounts every file and sets the restore's progress counters.
    void RecalculateProgressCounters();

    // Saved per-file states, named by file path; false for an empty list.
    bool LoadFilesStateFromJson(const json::value& object);
    // The skipped-only objects of every file; false for an empty list.
    bool SaveFilesDetailedInfoToJson(json::value& object);
    // The whole objects of the files that hold a chunk of the fguids, as the
    // text of one JSON object named by file path (JsonUtils::JsonToString's
    // form), handed to write in pieces of about a mebibyte as it is made, so
    // that a large record is never held whole. write may take the piece's
    // text (it is emptied after each call). Stops and gives false when write
    // does, or when a file's object cannot be written (ERROR record).
    bool WriteFilesOfFguidsJson(const std::set<std::string>& fguids,
                                const std::function<bool(std::string&)>& write);
    // Every chunk of the fguid becomes unavailable.
    void MarkFguidUnavailable(const std::string& fguid);
    // Places the downloaded object "<fguid>.dat" of the download folder into
    // the staging folder of every chunk of the fguid (copies, the last one
    // moved) and marks each placed chunk downloaded; a chunk whose data
    // could not be placed stays as it was. With direct, a chunk that is its
    // file's only one is not staged: it is marked downloaded and added to
    // *direct, its file to be placed from the download folder, or from the
    // reply's archive when leftInArchive names "<fguid>.dat" (such an object
    // is never staged). Returns how many were placed; *chunkCount the chunks
    // of the fguid.
    int64_t DedupTrackingUpdAllFilesWithDownloadedFguid(
        const std::string& fguid, const std::u16string& downloadFolder, const std::u16string& stagingFolder,
        uint64_t* chunkCount, std::vector<RestoreProcessorDownloadFileChunkInfo*>* direct = nullptr,
        const std::set<std::string>* leftInArchive = nullptr);
    // Whether a chunk of the fguid belongs to a file of several chunks (its
    // object must be staged).
    bool FguidNeedsStaging(const std::string& fguid);

    // The files with a chunk of the fguid (a file once per chunk).
    std::vector<RestoreProcessorDownloadFileInfo*> FilesOfFguid(const std::string& fguid);

    // Copies of every chunk record, in candidate-list order.
    std::vector<RestoreProcessorDownloadFileChunkInfo> Chunks();

    std::recursive_mutex& Lock() { return lock_; }

    // How many times a file of the list was skipped (a skip is never undone).
    std::atomic<uint64_t> skips{0};

    RestoreProcessorProgressInfoFileElementCounter filesTotals;
    RestoreProcessorProgressInfoFileElementCounter fileChunksTotals;
    RestoreProcessorProgressInfoFileElementCounter bytesTotals;
    uint64_t largestChunkBytes = 0;
    uint64_t multiChunkFileChunks = 0;

private:
    int64_t LogIndex() const;
    void Clear();

    RestoreProcessor* restoreProcessor_;
    std::recursive_mutex lock_;
    bool loaded_ = false;
    std::u16string paths_[4];
    std::vector<std::unique_ptr<RestoreProcessorDownloadFileChunkInfo>> chunks_;
    std::vector<std::unique_ptr<RestoreProcessorDownloadFileInfo>> files_;
    // Keyed by the record's own filePath (the records never move), so that
    // each path is held once.
    std::unordered_map<std::string_view, RestoreProcessorDownloadFileInfo*> fileTable_;
    // Keyed by the fguid in the line of the first chunk that named it (the
    // chunks never move, and are deleted only after the table is emptied).
    std::unordered_map<std::string_view, std::vector<RestoreProcessorDownloadFileChunkInfo*>> fguidTable_;
};

}  // namespace restapipp
