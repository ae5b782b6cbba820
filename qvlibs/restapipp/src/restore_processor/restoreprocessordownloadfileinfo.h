// RestoreProcessorDownloadFileInfo: one file of a restore: the chunks that
// make it up (owned by the download file list), its state and counters, and
// the two steps that turn staged chunk files into the restored file:
// PrepareFileForMoveToFinalDestination joins and checks them in the
// staging folder, MoveFileToFinalDestination puts the result in place.
//
// A restored file is only ever written inside the destination the user
// chose (or, for a restore to the original location, on a drive this
// computer has): a server path that could lead elsewhere, or a destination
// that is not a plain file, skips the file and names it in
// "skipped_files.txt". A file is moved only after its size and the SHA-1 of
// every chunk matched the candidate list; a file that fails this has its
// chunks asked for again until their retries are used up, and is then
// skipped.
//
// No lock of its own: the file list's lock covers it. A file of one chunk
// is placed straight from the download reply that brought its data: its
// placement is planned under the list's lock, written without it (several
// workers place files at once), and its outcome applied under the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "restore_processor/restoreprocessordownloadfilechunkinfo.h"
#include "restore_processor/restoreprocessorprogressinfo.h"
#include "text/qvjson.h"

namespace restapipp {

class RestoreProcessor;
class RestoreProcessorDownloadFileInfo;

// Reads the next bytes of a source into buffer (at most capacity): *got is
// 0 at its end; false when it cannot be read (damaged, or going on beyond
// the size it declares).
using ReadBytes = std::function<bool(char* buffer, size_t capacity, size_t* got)>;

// The placement of a file of one chunk straight from a download reply:
// everything the writing needs, copied under the file list's lock, so that
// the writing touches no shared record; then what came of it.
struct RestoreProcessorDirectPlacement {
    // kKept: a file was there and the user asked to keep it (skipExisting).
    enum Outcome { kNotDone, kPlaced, kSkip, kKept, kRetry };
    RestoreProcessorDownloadFileInfo* file = nullptr;
    int64_t logWriterIndex = 0;
    // The chunk's data in the reply's folder, left there for the reply's
    // clean-up (other files may share it); or, with inArchive, the entry
    // "<fguid>.dat" of the reply's archive.
    std::u16string source;
    bool inArchive = false;
    std::string entryName;
    std::string chunkName;
    uint64_t size = 0;
    std::string sha1;
    std::string root;
    std::string relative;
    std::string temporaryName;  // the file's temporary beside its destination
    bool skipExisting = false;
    bool hasTimes = false;
    int64_t createdMillis = 0;
    int64_t modifiedMillis = 0;
    Outcome outcome = kNotDone;
    std::string reason;
    int32_t errorCode = 0;
    std::u16string destination;

    // Works out the destination; false, with the outcome kSkip and the
    // reason, when there is none that is safe or when the candidate list
    // gives no valid SHA-1 to check the chunk with; false with kKept when
    // (skipExisting) a file is there. No lock taken.
    bool Begin();
};

// Writes one object's bytes, as read gives them, to the files of the plans
// (all waiting for that object; plans already decided are passed over).
// Each file is made new beneath its destination and moved over its name
// only when the bytes match its own line (size and SHA-1, taken on the
// way): a mismatch or a source that ends early or goes on too long asks
// for the chunk again (kRetry), a file that cannot be made or written is
// skipped (kSkip). At most 16 files are written in one pass over the
// source; rewind starts it again for the next. Nothing of the object is
// held in memory beyond one buffer. No lock taken.
void PlaceObject(const std::vector<RestoreProcessorDirectPlacement*>& plans, const ReadBytes& read,
                 const std::function<bool()>& rewind);
// The same with the object in a file of the reply's folder.
void PlaceObjectFromFile(const std::u16string& source, const std::vector<RestoreProcessorDirectPlacement*>& plans);

// The SHA-1 of the bytes as 40 lower-case hexadecimal digits.
std::string Sha1Text(const std::string& data);

class RestoreProcessorDownloadFileInfo {
public:
    explicit RestoreProcessorDownloadFileInfo(RestoreProcessor* processor = nullptr)
        : restoreProcessor(processor) {}

    // The file's JSON object: fileId, filePath, moved, stagingFolder always;
    // skipped and skippedFileErrorCode when skipped; counters, fileChunks,
    // state and unavailable without skippedOnly. False, nothing written,
    // without chunks or (skippedOnly) when the file was not skipped.
    bool SerializeToJson(json::value& object, bool skippedOnly) const;
    // Reads chunks, staging folder, moved and counters back; the state is
    // computed again. Throws what a chunk's reader throws.
    int32_t DeserializeFromJson(const json::value& object);

    // The first chunk with the fguid; null when none.
    RestoreProcessorDownloadFileChunkInfo* FindChunkByFguid(std::string_view fguid);

    // bytes and chunkCounts summed from the chunks; files from those.
    void UpdateCounters();
    // The state from the chunks (final states stay).
    int32_t UpdateState(bool recount);

    // Checks that the staged chunk files are all there, in a sequence
    // without gap or repeat, each of its size, and that the candidate list
    // gives each a valid SHA-1. False when a chunk is not downloaded yet;
    // when the staged data is missing or of the wrong size the file's
    // chunks are asked for again (or, with their retries used up, the file
    // is skipped); a file whose chunks cannot be verified or ordered is
    // skipped.
    bool PrepareFileForMoveToFinalDestination();
    // After a successful prepare: streams the staged chunks, each checked
    // against its size and SHA-1 on the way, into a new file made beneath
    // the destination's root without following any link there, and moves
    // it over its name there through the folder it was made in (a link, a
    // folder or anything but a plain file in the way skips the file;
    // nothing is written outside the root; a file that was there is
    // replaced, never written into). A chunk that does not match is asked
    // for again. False when the file was not put in place. The file is not
    // yet pushed to the disk, nor called moved: its path is added to
    // *movedTo for the caller to sync with the others and then
    // ConfirmMove; without movedTo it is synced and confirmed here.
    bool MoveFileToFinalDestination(std::vector<std::u16string>* movedTo = nullptr);
    // After the sync of a file MoveFileToFinalDestination put in place:
    // when synced, the file is moved and its staging folder removed;
    // otherwise its chunks are asked for again (or, with their retries used
    // up, it is skipped): it is never called moved without its bytes on
    // the disk.
    void ConfirmMove(bool synced);

    // Under the list's lock: plans the placement of this file of one chunk,
    // downloaded, from source, and marks it placing; false when it cannot be
    // placed that way.
    bool PlanDirectPlacement(const std::u16string& source, RestoreProcessorDirectPlacement* plan);
    // Under the list's lock: the placement's outcome: moved, skipped, or its
    // chunk asked for again.
    void ApplyDirectPlacement(const RestoreProcessorDirectPlacement& plan);

    // The local path the file is restored to; "" (with *reason) when the
    // server path or the settings give none that is safe.
    std::u16string DestinationFilePath(std::string* reason) const;
    // The same as the folder the file goes beneath (the chosen destination
    // folder, or the drive's root for the original location) and the path
    // below it; false (with *reason) as above.
    bool DestinationBeneath(std::string* root, std::string* relative, std::string* reason) const;
    // The name of the temporary file this file is written under beside its
    // destination before it takes its name: ".qvnew-" and the first 16
    // hexadecimal digits of the SHA-1 of the restore id and the file's
    // place, so that a later run of the same restore finds, and clears
    // away, what a run killed while it wrote the file left there. Empty (a
    // fresh random name) without a restore.
    std::string TemporaryName(const std::string& root, const std::string& relative) const;
    // Removes the temporary a killed run may have left beside the file's
    // destination; true when there was one.
    bool RemoveLeftTemporary();

    std::vector<RestoreProcessorDownloadFileChunkInfo*> fileChunks;
    RestoreProcessorDownloadFileChunkInfo* summaryOfLargeFileChunk = nullptr;
    std::string fileId;
    std::u16string stagingFolder;
    std::string filePath;
    std::u16string stagingFilePath;
    RestoreProcessorProgressInfoFileElementCounter bytes;
    RestoreProcessorProgressInfoFileElementCounter files;
    RestoreProcessorProgressInfoFileElementCounter chunkCounts;
    int32_t state = 0;
    int32_t skippedFileErrorCode = 0;
    bool moved = false;
    // Being placed by a download worker without the list's lock: no one
    // else stages, places or moves it meanwhile.
    bool placing = false;
    // A chunk names a file or folder that could lead out of the restore's
    // folders; the file is skipped without being downloaded.
    bool unsafeNames = false;
    RestoreProcessor* restoreProcessor;

    // Counts the file skipped (and moved: it is not tried again; its state
    // becomes completedFailed: it was not restored), names it in
    // "skipped_files.txt" and logs the reason (INFO).
    void Skip(const std::string& reason);
    // A restore to the original place that keeps what is there found the
    // file there: counted skipped, named in "skipped_files.txt" and logged
    // as Skip does, and moved, but done as the user asked: its state stays
    // as its chunks make it (completedSuccess once they are all in), also
    // when the restore is read again from its progress record.
    void KeepExisting(const std::string& reason);
    // Kept by KeepExisting: its skip is no failure.
    bool keptExisting = false;

private:
    int64_t LogIndex() const;
    // The chunks in the order of their sequence numbers, which must run
    // from 0 without a gap or a repeat; false with *reason otherwise.
    bool OrderedChunks(std::vector<RestoreProcessorDownloadFileChunkInfo*>* ordered, std::string* reason) const;
    // A prepare succeeded and no move followed yet.
    bool prepared_ = false;
    // The preparation failed: the chunks go back for another download, or
    // the file is skipped when their retries are used up.
    void RetryOrSkip(const std::string& reason);
};

}  // namespace restapipp
