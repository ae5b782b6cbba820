/*
 * Brings one restored file from its downloaded chunks to its destination and settles whether it
 * ends restored, skipped or fetched again. Staged chunks go through
 * PrepareFileForMoveToFinalDestination, MoveFileToFinalDestination and ConfirmMove, in that order;
 * a file of one chunk can instead go through PlanDirectPlacement, PlaceObject and
 * ApplyDirectPlacement. Both ways stream the bytes into a temporary file beneath the destination
 * and compare size and SHA-1 before that file takes its name. Failures end in Skip or RetryOrSkip,
 * and UpdateState derives the file's state from its counters and chunks.
 */
#include "restore_processor/restoreprocessordownloadfileinfo.h"

#include <algorithm>
#include <functional>
#include <map>

#include "qvfs.h"
#include "restore_processor/restoreprocessor.h"
#include "text/qvsha1.h"
#include "qvwinerror.h"
#include "utils/fileutils.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

// Joined files are assembled in a folder of the staging folder that no
// chunk name can take (chunk names never begin with ".").
constexpr char16_t kAssemblyFolder[] = u".assembled";

constexpr size_t kCopyBufferBytes = 1 << 20;

// Null stands for a missing key and for a value that is no object, so one test at the caller
// covers both.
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
        // The cast matters where char is signed: a UTF-8 byte of 0x80 or more would be negative
        // there, count as below 0x20 and refuse a name with an umlaut.
        return static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == '/' || c == ':' ||
               c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    });
}

// Takes either letter case; ChunkMismatch lowers the text before it compares.
bool IsSha1Text(const std::string& text) {
    return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::string Lower(std::string text) {
    // Changes ASCII letters only, 'A' (65) to 'a' (97), whatever the locale.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    return text;
}

std::string Utf8(const std::u16string& text) {
    return StringUtils::WideToUtf8(text);
}

// Files written from one source at once, in one pass over it.
constexpr size_t kMostFilesWrittenAtOnce = 16;

// What streaming one chunk's bytes gave.
struct StreamedChunk {
    bool readable = false;  // the source was read to its end
    uint64_t bytes = 0;     // how many came (at most one more than the limit)
    std::string sha1;       // their SHA-1, 40 lower-case hexadecimal digits
};

// Streams a chunk's bytes from read into every target (a -1 target is
// passed over), at most limit + 1 bytes, enough to see one too long, with
// their SHA-1 taken on the way. A target whose write fails gets the error
// in (*writeErrors)[i] and is written no more.
StreamedChunk StreamChunk(const ReadBytes& read, uint64_t limit, const std::vector<int>& targets,
                          std::vector<uint32_t>* writeErrors) {
    QvFileSystem* fs = QvFileSystem::Current();
    StreamedChunk streamed;
    QvSha1Stream sha1;
    // Small chunks get a small buffer: a limit of 10 allocates 11 bytes. A limit of 0 still gives
    // one byte, enough to notice data where none was expected.
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(kCopyBufferBytes, limit + 1)));
    for (;;) {
        // With a limit of 10 and 10 bytes read, room is 1. If another byte comes, the count is 11
        // and room is 0 on the next turn, which ends the loop.
        const size_t room = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit + 1 - streamed.bytes));
        size_t got = 0;
        if (room == 0) {
            streamed.readable = true;  // it goes on beyond the limit: too long
            break;
        }
        // A failed read leaves readable false, which ChunkMismatch reports as a missing or damaged
        // chunk.
        if (!read(buffer.data(), room, &got)) {
            break;
        }
        // A read that succeeds without bytes is the end of the source.
        if (got == 0) {
            streamed.readable = true;
            break;
        }
        sha1.Update(buffer.data(), got);
        streamed.bytes += got;
        for (size_t i = 0; i < targets.size(); ++i) {
            uint64_t done = 0;
            // A short write counts as failed. The 29 is used when the system gave no error, so
            // that the entry is not 0 after a failure. Only this target drops out: the other
            // targets and the SHA-1 go on.
            if (targets[i] >= 0 && (*writeErrors)[i] == 0 &&
                (!fs->Write(targets[i], buffer.data(), got, &done) || done != got)) {
                (*writeErrors)[i] = QvFileSystem::LastError() != 0 ? QvFileSystem::LastError() : 29;
            }
        }
    }
    // After an early stop this covers only the bytes that came; ChunkMismatch therefore looks at
    // readable and at the byte count before the digest.
    streamed.sha1 = sha1.FinishHex();
    return streamed;
}

// Why a chunk's bytes do not match its candidate-list line; "" when they do.
std::string ChunkMismatch(const std::string& chunkName, const StreamedChunk& streamed, uint64_t expected,
                          const std::string& sha1) {
    if (!streamed.readable) {
        return "misses its chunk " + chunkName + ", or it is damaged";
    }
    // Streaming stops one byte past the largest size asked for, so the true length of a longer
    // chunk may be unknown: with 10 expected and 11 seen the text says "more than 10".
    if (streamed.bytes != expected) {
        return "has a chunk " + chunkName + " of " +
               (streamed.bytes > expected ? "more than " + std::to_string(expected)
                                          : std::to_string(streamed.bytes)) +
               " bytes where " + std::to_string(expected) + " were expected";
    }
    if (streamed.sha1 != Lower(sha1)) {
        return "has a chunk " + chunkName + " whose SHA-1 does not match";
    }
    return "";
}

// A chunk whose candidate-list line gives no valid SHA-1 cannot be
// checked: why, or "" when it can.
std::string UnverifiableChunk(const std::string& chunkName, const std::string& sha1) {
    return IsSha1Text(sha1) ? std::string()
                            : "its chunk " + chunkName +
                                  " has no valid SHA-1 in the candidate list: it cannot be verified";
}

// Reading an open file of this restore's own folders.
ReadBytes ReadFromHandle(int handle) {
    // Captures the handle by value and does not close it: the caller does, once the reader is no
    // longer used.
    return [handle](char* buffer, size_t capacity, size_t* got) {
        uint64_t done = 0;
        const bool ok = QvFileSystem::Current()->Read(handle, buffer, capacity, &done);
        *got = static_cast<size_t>(done);
        return ok;
    };
}

// Makes the restored file new beneath root, has fill write it, and moves
// it over its name there. The chosen folder itself is made as the user
// named it; below it no link is followed, every folder level is reached
// from the one above it, and the file is moved into place through the
// folder it was made in: what is refused is skipped, nothing lands
// outside, and a file that was there is replaced, never written into. What
// fill could not write whole never takes the name. False with *errorCode
// and *reason on failure (fill's own reasons are the caller's).
bool WriteFileBeneath(const std::string& root, const std::string& relative, const std::string& temporaryName,
                      int64_t logWriterIndex, const std::function<bool(int target)>& fill, int32_t* errorCode,
                      std::string* reason) {
    QvFileSystem* fs = QvFileSystem::Current();
    if (!FileUtils::Exists(root)) {
        int32_t error = 0;
        FileUtils::CreateDir(StringUtils::Utf8ToWide(root), logWriterIndex, &error);
        // Judged by whether the folder is there now, so one that something else made in the
        // meantime is accepted.
        if (!FileUtils::Exists(root)) {
            *errorCode = error;
            *reason = "failed to create folder " + root;
            return false;
        }
    }
    // Tells the two failures apart: it stays false when no file could be made at all, and is true
    // once fill was given one.
    bool filling = false;
    if (fs->WriteNewFileBeneath(
            root, relative, QvHostRights::kDefault,
            [&](int target) {
                filling = true;
                return fill(target);
            },
            temporaryName)) {
        return true;
    }
    *errorCode = static_cast<int32_t>(QvFileSystem::LastError());
    *reason = filling ? "it could not be written whole" + FileUtils::FormatErrorCode(MakeWin32ErrorCode(*errorCode))
                      : "it cannot be created beneath " + root + " without following a link, or " +
                            "something other than a plain file is in its place" +
                            FileUtils::FormatErrorCode(MakeWin32ErrorCode(QvFileSystem::LastError()));
    return false;
}

// The files of one pass: each is made in turn and handed down, the
// innermost streams the object into all of them at once, and on the way
// back each is moved into place when the bytes matched its own line.
class PlacementPass {
public:
    // Keeps references to plans and read, so both have to live until Run has returned.
    PlacementPass(const std::vector<RestoreProcessorDirectPlacement*>& plans, const ReadBytes& read)
        : plans_(plans), read_(read), targets_(plans.size(), -1), writeErrors_(plans.size(), 0) {
        // One stream serves all files of the pass, so it has to run to the largest size wanted. If
        // two lines give 10 and 20 for an object of 20 bytes, the limit is 20: the second file
        // matches, and the first sees more than its 10 and is marked for a retry.
        for (const RestoreProcessorDirectPlacement* plan : plans) {
            limit_ = std::max(limit_, plan->size);
        }
    }
    void Run() { Nest(0); }

private:
    // Nested because a target exists only inside the callback of WriteFileBeneath: the files have
    // to be open together while the innermost call streams. With two plans the order is make 0,
    // make 1, stream, finish 1, finish 0. The depth grows with the number of plans, which
    // PlaceObject limits for each pass.
    void Nest(size_t i) {
        if (i == plans_.size()) {
            streamed_ = StreamChunk(read_, limit_, targets_, &writeErrors_);
            return;
        }
        RestoreProcessorDirectPlacement& plan = *plans_[i];
        bool handedDown = false;
        std::string mismatch;
        std::string why;
        const bool written = WriteFileBeneath(
            plan.root, plan.relative, plan.temporaryName, plan.logWriterIndex,
            [&](int target) {
                handedDown = true;
                targets_[i] = target;
                Nest(i + 1);
                targets_[i] = -1;
                // Compared with this plan's own size and SHA-1, so a wrong line spoils its own
                // file and not the others of the pass.
                mismatch = ChunkMismatch(plan.chunkName, streamed_, plan.size, plan.sha1);
                if (!mismatch.empty()) {
                    return false;
                }
                if (writeErrors_[i] != 0) {
                    // The write failed earlier, inside the innermost call, and the last error may
                    // have changed since. It is put back because WriteFileBeneath takes its error
                    // code from there.
                    QvFileSystem::SetLastError(writeErrors_[i]);
                    return false;
                }
                // The times are set through the open handle, before the file is moved to its name,
                // so it does not appear there with the wrong ones.
                if (plan.hasTimes) {
                    FileUtils::SetFileTimesOf(target, plan.destination, plan.createdMillis, plan.modifiedMillis,
                                              plan.logWriterIndex);
                }
                return true;
            },
            &plan.errorCode, &why);
        if (!handedDown) {
            Nest(i + 1);  // its file could not be made: the others still get theirs
        }
        const std::string destination = StringUtils::WideToUtf8(plan.destination);
        if (written) {
            plan.outcome = RestoreProcessorDirectPlacement::kPlaced;
            WriteLogRecord(plan.logWriterIndex, kSeverityInfo, "successfully restored file " + destination);
        } else if (!mismatch.empty()) {
            // Bytes that do not match may be right after another download, so this is a retry.
            // What remains is a failure to make or write the file here, which new data would not
            // cure.
            plan.outcome = RestoreProcessorDirectPlacement::kRetry;
            plan.reason = mismatch;
        } else {
            plan.outcome = RestoreProcessorDirectPlacement::kSkip;
            plan.reason = "failed to restore file " + destination + ", " + why;
        }
    }

    const std::vector<RestoreProcessorDirectPlacement*>& plans_;
    const ReadBytes& read_;
    std::vector<int> targets_;
    // Entry i belongs to plan i, like targets_; it is 0 until a write to that file fails.
    std::vector<uint32_t> writeErrors_;
    uint64_t limit_ = 0;
    // Filled once by the innermost Nest and read by the outer ones on their way back.
    StreamedChunk streamed_;
};

}  // namespace

std::string Sha1Text(const std::string& data) {
    unsigned char digest[20];
    Sha1OfLargeBuffer(reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<int64_t>(data.size()), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
        // The high half comes first: the byte 0xa3 adds 'a' and then '3', so 20 bytes give 40
        // digits.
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
    // The caller's object stays untouched when there is nothing to write: a file without chunks,
    // or one not skipped when only skipped files are wanted.
    if (fileChunks.empty() || (skippedOnly && !skipped)) {
        return false;
    }
    json::value::object_t members;
    // The short form for skipped files leaves these parts out. DeserializeFromJson takes chunk
    // states and counters from the full form.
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
            // Keyed by chunk name, which is how DeserializeFromJson finds the chunk again.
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
        if (keptExisting && !skippedOnly) {
            members["keptExisting"] = json::value(true);
        }
    }
    members["stagingFolder"] = json::value(Utf8(stagingFolder));
    object = json::value(std::move(members));
    return true;
}

// The chunks have to be attached before this runs: saved chunk states are matched to them by name,
// and a name that no chunk has is ignored. The saved "state" of the file is not read;
// UpdateState(false) works it out from the saved counters without adding them up again.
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
                    restoreProcessor->downloadFileManager.GetDownloadFolder(&staging, RestoreDownloadFolder::kStaging);
                    // ConfirmMove later removes this folder, so a saved path is taken only when it
                    // equals the staging folder joined with this fileId. Any other text leaves it
                    // empty, and the prepare step then finds no staged data.
                    stagingFolder = folder == FileUtils::CombinePath(
                                                  staging, StringUtils::Utf8ToWide(fileId))
                                        ? folder
                                        : std::u16string();
                }
            } else if (key == "moved") {
                moved = member.is_boolean() && member.as_boolean();
            } else if (key == "keptExisting") {
                keptExisting = member.is_boolean() && member.as_boolean();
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

// Gives the first match in fileChunks order, should two chunks of the file name the same object.
RestoreProcessorDownloadFileChunkInfo* RestoreProcessorDownloadFileInfo::FindChunkByFguid(
    std::string_view fguid) {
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
    // The summary line gives the size of the whole file, which replaces the sum over the chunks.
    // Without one the sum stands.
    if (summaryOfLargeFileChunk != nullptr) {
        byteValues[kCounterSelected] = summaryOfLargeFileChunk->bytes.GetValue(kCounterSelected);
    }
    for (int32_t i = 0; i < kCounterValueCount; ++i) {
        // Remaining is left out: the remainders of the chunks need not fit the selected amount
        // once the summary has replaced it.
        if (i != kCounterRemaining) {
            bytes.SetValue(i, byteValues[i]);
            chunkCounts.SetValue(i, chunkValues[i]);
        }
    }
    bytes.SetValue(kCounterDownloaded, byteValues[kCounterDownloaded]);
    chunkCounts.SetValue(kCounterDownloaded, chunkValues[kCounterDownloaded]);
    // The file counts as one unit: with two of three chunks downloaded, downloaded is 0 here and
    // turns 1 with the third. The skipped value is not touched, because it is set by Skip and
    // cannot be derived from the chunks.
    files.SetValue(kCounterSelected, 1.0);
    files.SetValue(kCounterDownloaded,
                   chunkValues[kCounterSelected] == chunkValues[kCounterDownloaded] ? 1.0 : 0.0);
    files.SetValue(kCounterToBeRetried, chunkValues[kCounterToBeRetried] != 0.0 ? 1.0 : 0.0);
    files.SetValue(kCounterUnavailable, chunkValues[kCounterUnavailable] != 0.0 ? 1.0 : 0.0);
    files.SetValue(kCounterRetryCount, chunkValues[kCounterRetryCount]);
}

// The two completed states are final: once there, the call returns without a recount. A caller
// that wants a new answer first sets state back to active, as RetryOrSkip does.
int32_t RestoreProcessorDownloadFileInfo::UpdateState(bool recount) {
    auto* downloading = restoreProcessor != nullptr
                            ? &restoreProcessor->progressInfo.currentlyDownloaded
                            : nullptr;
    // A skipped file was not restored, whatever its chunks did; one kept in
    // its place as the user asked is done.
    if (files.GetValue(kCounterSkipped) != 0.0 && !keptExisting && state != kRestoreStateCompletedFailed) {
        // This comes before the test for completed states, so a file whose chunks all arrived but
        // which was skipped afterwards changes from success to failed.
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
    // One chunk being downloaded makes the file active, whatever the counters say.
    if (std::any_of(fileChunks.begin(), fileChunks.end(),
                    [](const RestoreProcessorDownloadFileChunkInfo* chunk) { return chunk->state == 1; })) {
        state = kRestoreStateActive;
        if (downloading != nullptr) {
            downloading->MarkDownloading(filePath);
        }
        return state;
    }
    // Of four chunks, four downloaded is success; three downloaded and none unavailable keeps the
    // file active; a single unavailable one makes it failed, even while others are still to come.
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
    // Has to be set before UpdateState, which reads this counter to end the file as failed.
    files.SetValue(kCounterSkipped, 1.0);
    // Means here that the file is dealt with, not that it was written; PlanDirectPlacement refuses
    // a file with this mark.
    moved = true;
    if (restoreProcessor != nullptr) {
        ++restoreProcessor->downloadFileManager.downloadFileList.skips;
        restoreProcessor->downloadFileManager.AddSkippedFileToSkippedFilesSummary(filePath);
    }
    UpdateState(true);
    WriteLogRecord(LogIndex(), kSeverityInfo, "skipping file " + filePath + ", " + reason);
}

void RestoreProcessorDownloadFileInfo::KeepExisting(const std::string& reason) {
    // Set before Skip, whose UpdateState would otherwise turn the kept file into a failed one.
    keptExisting = true;
    Skip(reason);
}

// Treats the file as a whole. If one chunk has used up its retries the file is given up; otherwise
// each chunk is fetched again, including those whose bytes were right, because the staged copies
// are deleted.
void RestoreProcessorDownloadFileInfo::RetryOrSkip(const std::string& reason) {
    if (!stagingFilePath.empty()) {
        FileUtils::DelFile(stagingFilePath, -1);
    }
    const bool retriesLeft =
        std::all_of(fileChunks.begin(), fileChunks.end(), [](const RestoreProcessorDownloadFileChunkInfo* chunk) {
            return !chunk->retry.AreChunkRetriesUsedUp();
        });
    if (!retriesLeft) {
        for (RestoreProcessorDownloadFileChunkInfo* chunk : fileChunks) {
            // The size moves from downloaded to unavailable, so the recount within Skip no longer
            // sees the chunk as received.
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
        // For a chunk of 1234 bytes downloaded goes to 0 and to be retried to 1234, while the
        // retry count grows by 1234 each time: two rounds starting from 0 give 2468.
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
            // A copy left in place would have the right name, and perhaps the right size, so the
            // next prepare could accept the same bad bytes again.
            FileUtils::DelFile(
                FileUtils::CombinePath(stagingFolder,
                                       StringUtils::Utf8ToWide(chunk->FieldText(kChunkFieldChunkTypeAndSequence))),
                -1);
        }
    }
    // The file may be in a completed state here, which UpdateState would return unchanged.
    state = kRestoreStateActive;
    UpdateState(true);
}

// ---- Prepare and move ------------------------------------------------------------------------------

bool RestoreProcessorDownloadFileInfo::OrderedChunks(std::vector<RestoreProcessorDownloadFileChunkInfo*>* ordered,
                                                     std::string* reason) const {
    ordered->clear();
    // The only chunk needs no order, so a name without a sequence number is accepted.
    if (fileChunks.size() == 1) {
        *ordered = fileChunks;
        return true;
    }
    // The map sorts by number, which gives the order in which the chunks are written.
    std::map<uint64_t, RestoreProcessorDownloadFileChunkInfo*> bySequence;
    for (RestoreProcessorDownloadFileChunkInfo* chunk : fileChunks) {
        uint64_t number = 0;
        // emplace does not insert a number that is already there, and its second value then
        // exposes the repeat.
        if (!chunk->SequenceNumber(&number) || !bySequence.emplace(number, chunk).second) {
            *reason = "its chunk " + chunk->FieldText(kChunkFieldChunkTypeAndSequence) +
                      " has no sequence number or repeats one";
            return false;
        }
    }
    // The numbers are distinct and not below 0, so the highest equals the count less one only if
    // none is missing: 0, 1 and 3 give 3 against 2. There must be at least one chunk, because an
    // empty map has no last entry; the prepare step returns before this for a file without chunks.
    if (bySequence.rbegin()->first != bySequence.size() - 1) {
        *reason = "its chunk sequence numbers have a gap";
        return false;
    }
    for (const auto& [number, chunk] : bySequence) {
        ordered->push_back(chunk);
    }
    return true;
}

// Failures are sorted by what could cure them. A bad name, chunk order or SHA-1 text comes from
// the candidate list and would be the same after another download, so the file is skipped; staged
// data that is missing or of the wrong size is fetched again.
bool RestoreProcessorDownloadFileInfo::PrepareFileForMoveToFinalDestination() {
    // Cleared first, so that a failed call cannot leave the approval of an earlier one standing.
    prepared_ = false;
    if (fileChunks.empty() ||
        std::any_of(fileChunks.begin(), fileChunks.end(), [](const RestoreProcessorDownloadFileChunkInfo* chunk) {
            return chunk->state != kRestoreStateCompletedSuccess;
        })) {
        return false;
    }
    std::string parent;
    std::string name;
    FileUtils::SplitPath(filePath, &parent, &name);
    // Looks at the last part of the path only; the folders are judged when DestinationBeneath
    // builds the destination.
    if (!IsSafeFileName(name)) {
        Skip("its name cannot name a file here");
        return false;
    }
    std::vector<RestoreProcessorDownloadFileChunkInfo*> ordered;
    std::string reason;
    if (!OrderedChunks(&ordered, &reason)) {
        Skip(reason);
        return false;
    }
    for (const RestoreProcessorDownloadFileChunkInfo* chunk : ordered) {
        const std::string unverifiable =
            UnverifiableChunk(chunk->FieldText(kChunkFieldChunkTypeAndSequence), chunk->FieldText(kChunkFieldSha1));
        if (!unverifiable.empty()) {
            Skip(unverifiable);
            return false;
        }
    }
    if (stagingFolder.empty()) {
        RetryOrSkip("has no staged data");
        return false;
    }
    // Each chunk is read and checked as the file is written (the move):
    // here only what is plainly missing or of the wrong size is sent back.
    const double wanted = summaryOfLargeFileChunk != nullptr
                              ? summaryOfLargeFileChunk->bytes.GetValue(kCounterSelected)
                              : bytes.GetValue(kCounterSelected);
    double total = 0;
    for (const RestoreProcessorDownloadFileChunkInfo* chunk : ordered) {
        const std::string chunkName = chunk->FieldText(kChunkFieldChunkTypeAndSequence);
        const int64_t size =
            FileUtils::TryGetSize(FileUtils::CombinePath(stagingFolder, StringUtils::Utf8ToWide(chunkName)));
        const double expected = chunk->bytes.GetValue(kCounterSelected);
        // A negative size means that the staged chunk could not be found or measured.
        if (size < 0) {
            RetryOrSkip("misses its chunk " + chunkName);
            return false;
        }
        // Whole byte counts are exact in a double up to 2 to the power 53, so they can be compared
        // directly.
        if (static_cast<double>(size) != expected) {
            RetryOrSkip("has a chunk " + chunkName + " of " + std::to_string(size) + " bytes where " +
                        std::to_string(static_cast<uint64_t>(expected)) + " were expected");
            return false;
        }
        total += expected;
    }
    // Each chunk had its own right size by now, so a difference lies in the list itself: chunks of
    // 10 and 15 bytes give 25 where a summary line says 30. Another download would not change
    // that.
    if (total != wanted) {
        Skip("its chunks hold " + std::to_string(static_cast<uint64_t>(total)) + " bytes where the file has " +
             std::to_string(static_cast<uint64_t>(wanted)));
        return false;
    }
    // Allows exactly one move, which uses the mark up.
    prepared_ = true;
    return true;
}

bool RestoreProcessorDownloadFileInfo::DestinationBeneath(std::string* root, std::string* relative,
                                                          std::string* reason) const {
    // Splits the destination into a root, taken as configured, and a path below it, because
    // WriteFileBeneath treats the two differently. Both stay empty when the result is false, and
    // reason then says why.
    root->clear();
    relative->clear();
    int32_t type = kDestinationUndefined;
    std::string base;
    if (restoreProcessor != nullptr) {
        // Held only while the two settings are read, so that they belong together; the work on the
        // path needs no lock.
        auto lock = restoreProcessor->restoreConfig.Lock();
        type = restoreProcessor->restoreConfig.GetDestinationType();
        // For the other destination types base stays empty, which is how the code below recognises
        // the original location.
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
        // A folder "E:\Docs" gives the root "E:\", so the folders below the drive are part of the
        // relative path.
        base = folder.substr(0, 2) + "\\";
    }
    // The folder was put together from the base and plain names only.
    const std::string destination = FileUtils::CombinePath(folder, name);
    // Steps over the separators between base and the rest: with base "D:\Out" and destination
    // "D:\Out\Docs\a.txt" start goes from 6 to 7 and relative becomes "Docs\a.txt".
    size_t start = base.size();
    while (start < destination.size() && (destination[start] == '\\' || destination[start] == '/')) {
        ++start;
    }
    // When start reaches the end, the destination is the base itself and no name is left to
    // create.
    if (destination.compare(0, base.size(), base) != 0 || start >= destination.size()) {
        *reason = "its path could lead out of the destination";
        return false;
    }
    *root = base;
    *relative = destination.substr(start);
    return true;
}

std::string RestoreProcessorDownloadFileInfo::TemporaryName(const std::string& root,
                                                            const std::string& relative) const {
    // The restore id is part of the name, so there is none without a restoreProcessor;
    // RemoveLeftTemporary stops at the empty text.
    if (restoreProcessor == nullptr) {
        return "";
    }
    // The restore id, then the place, each ended by a byte no path holds.
    std::string place = restoreProcessor->GetRestoreId();
    place += '\0';
    place += root;
    // Without this byte, root "a" with relative "bc" and root "ab" with relative "c" would give
    // the same text and share a name.
    place += '\0';
    place += relative;
    // The same restore and place give the same name each time, which is how a later run finds what
    // an interrupted one left. The result is 23 characters long: seven of prefix and sixteen
    // hexadecimal digits.
    return ".qvnew-" + Sha1Text(place).substr(0, 16);
}

bool RestoreProcessorDownloadFileInfo::RemoveLeftTemporary() {
    std::string root;
    std::string relative;
    std::string reason;
    // A destination that cannot be worked out is no news here; the move meets the same reason and
    // skips the file with it.
    if (!DestinationBeneath(&root, &relative, &reason)) {
        return false;
    }
    const std::string temporary = TemporaryName(root, relative);
    if (temporary.empty()) {
        return false;
    }
    const size_t slash = relative.find_last_of("\\/");
    // The temporary file lies in the folder of its target: "Docs\a.txt" gives "Docs\" followed by
    // the temporary name, and a path without a separator gives that name alone.
    const std::string beside = slash == std::string::npos ? temporary : relative.substr(0, slash + 1) + temporary;
    if (!QvFileSystem::Current()->RemoveFileBeneath(root, beside)) {
        return false;
    }
    WriteLogRecord(LogIndex(), kSeverityInfo,
                   "removed the temporary file " + FileUtils::CombinePath(root, beside) +
                       " that an interrupted run left");
    return true;
}

// Gives an empty path on failure, with the reason set by DestinationBeneath.
std::u16string RestoreProcessorDownloadFileInfo::DestinationFilePath(std::string* reason) const {
    std::string root;
    std::string relative;
    if (!DestinationBeneath(&root, &relative, reason)) {
        return {};
    }
    return StringUtils::Utf8ToWide(FileUtils::CombinePath(root, relative));
}

bool RestoreProcessorDownloadFileInfo::MoveFileToFinalDestination(std::vector<std::u16string>* movedTo) {
    // Needs a successful prepare each time: the mark is cleared just below, so a second call does
    // nothing until the staged chunks were looked at again.
    if (!prepared_) {
        return false;
    }
    prepared_ = false;
    std::string reason;
    std::string root;
    std::string relative;
    if (!DestinationBeneath(&root, &relative, &reason)) {
        Skip(reason);
        return false;
    }
    const std::u16string destination = StringUtils::Utf8ToWide(FileUtils::CombinePath(root, relative));
    const std::string target = Utf8(destination);
    int32_t type = kDestinationUndefined;
    {
        // restoreProcessor cannot be null here: without it DestinationBeneath finds no destination
        // type and returns false.
        auto lock = restoreProcessor->restoreConfig.Lock();
        type = restoreProcessor->restoreConfig.GetDestinationType();
    }
    QvHostFileFacts facts;
    // Only this destination type keeps a file that is already there; with the others the new file
    // replaces it.
    if (type == kDestinationOriginalLocationAndSkip && QvFileSystem::Current()->GetFacts(target, &facts)) {
        KeepExisting("file " + target + " exists");
        return false;
    }
    std::vector<RestoreProcessorDownloadFileChunkInfo*> ordered;
    // Worked out again because the prepare step keeps its approval and not the order.
    if (!OrderedChunks(&ordered, &reason)) {
        Skip(reason);
        return false;
    }
    // The staged chunks are streamed, each checked on the way, straight into
    // the new file beneath the destination: nothing is joined in staging.
    QvFileSystem* fs = QvFileSystem::Current();
    if (ordered.size() > 1) {
        WriteLogRecord(LogIndex(), kSeverityInfo, "started constructing large file " + target);
    }
    // Lives outside the callback so that it can be read after WriteFileBeneath has returned: a
    // chunk that does not match and a file that could not be written both end with written false.
    std::string mismatch;
    const bool written = WriteFileBeneath(
        root, relative, TemporaryName(root, relative), LogIndex(),
        [&](int handle) {
            for (const RestoreProcessorDownloadFileChunkInfo* chunk : ordered) {
                const std::string chunkName = chunk->FieldText(kChunkFieldChunkTypeAndSequence);
                const uint64_t expected = static_cast<uint64_t>(chunk->bytes.GetValue(kCounterSelected));
                int source = -1;
                // Starts out as not readable, so a chunk that cannot be opened is reported by
                // ChunkMismatch as missing.
                StreamedChunk streamed;
                std::vector<uint32_t> writeErrors(1, 0);
                if (fs->Open(Utf8(FileUtils::CombinePath(stagingFolder, StringUtils::Utf8ToWide(chunkName))),
                             QvOpenMode::kRead, QvHostRights::kDefault, &source)) {
                    streamed = StreamChunk(ReadFromHandle(source), expected, {handle}, &writeErrors);
                    fs->Close(source);
                }
                mismatch = ChunkMismatch(chunkName, streamed, expected, chunk->FieldText(kChunkFieldSha1));
                // Returning false keeps the partly written file from taking its name, so a bad
                // third chunk leaves nothing of the first two at the destination.
                if (!mismatch.empty()) {
                    return false;
                }
                if (writeErrors[0] != 0) {
                    // Closing the source may have changed the last error, and WriteFileBeneath
                    // reads its error code from there.
                    QvFileSystem::SetLastError(writeErrors[0]);
                    return false;
                }
                if (ordered.size() > 1) {
                    WriteLogRecord(LogIndex(), kSeverityInfo, "added fileChunk " + chunkName + " to file " + target);
                }
            }
            for (const RestoreProcessorDownloadFileChunkInfo* chunk : fileChunks) {
                const std::string created = chunk->FieldText(kChunkFieldTimeCreated);
                const std::string modified = chunk->FieldText(kChunkFieldTimeModified);
                // The first chunk line with both times decides for the file. The count is tested
                // because Field gives the whole line for a missing field, and that text would not
                // be empty.
                if (chunk->FieldCount() > kChunkFieldTimeModified && !created.empty() && !modified.empty()) {
                    FileUtils::SetFileTimesOf(
                        handle, destination,
                        static_cast<int64_t>(StringUtils::string_to_unsigned_long_long(created, LogIndex())),
                        static_cast<int64_t>(StringUtils::string_to_unsigned_long_long(modified, LogIndex())),
                        LogIndex());
                    break;
                }
            }
            return true;
        },
        &skippedFileErrorCode, &reason);
    // Tested before written, as a chunk that does not match calls for another download, while
    // other failures skip the file.
    if (!mismatch.empty()) {
        RetryOrSkip(mismatch);
        return false;
    }
    if (!written) {
        Skip("failed to restore file " + target + ", " + reason);
        return false;
    }
    if (ordered.size() > 1) {
        WriteLogRecord(LogIndex(), kSeverityInfo,
                       "finished constructing large file " + target + ", " + std::to_string(ordered.size()) +
                           " fileChunks used,");
    }
    WriteLogRecord(LogIndex(), kSeverityInfo, "successfully restored file " + target);
    // With movedTo the caller takes over the sync, for several files at once if it likes, and has
    // to call ConfirmMove afterwards: until then moved stays false and the staged chunks stay on
    // the disk.
    if (movedTo != nullptr) {
        movedTo->push_back(destination);
    } else {
        ConfirmMove(FileUtils::SyncFileSystemsOf({destination}));
    }
    return true;
}

void RestoreProcessorDownloadFileInfo::ConfirmMove(bool synced) {
    // The staged chunks are kept until the new file has been pushed to the disk. If that fails,
    // the file goes back to be downloaded, or is skipped when a chunk has no retry left.
    if (!synced) {
        RetryOrSkip("could not be pushed to the disk");
        return;
    }
    moved = true;
    UpdateState(true);
    // A folder that cannot be deleted is only logged; the file counts as restored all the same.
    if (FileUtils::RemDir(stagingFolder, LogIndex())) {
        WriteLogRecord(LogIndex(), kSeverityDebug, "successfully deleted staging folder " + Utf8(stagingFolder));
    } else {
        WriteLogRecord(LogIndex(), kSeverityError, "failed to delete staging folder " + Utf8(stagingFolder));
    }
}

// ---- Straight from a reply ------------------------------------------------------------------------

bool RestoreProcessorDownloadFileInfo::PlanDirectPlacement(const std::u16string& source,
                                                           RestoreProcessorDirectPlacement* plan) {
    // Only a completely downloaded file of a single chunk without a summary line qualifies, since
    // one object then holds the whole file. The placing mark refuses a second plan while the first
    // is under way.
    if (fileChunks.size() != 1 || summaryOfLargeFileChunk != nullptr || moved || placing ||
        state != kRestoreStateCompletedSuccess) {
        return false;
    }
    const RestoreProcessorDownloadFileChunkInfo* chunk = fileChunks.front();
    plan->file = this;
    plan->logWriterIndex = LogIndex();
    plan->source = source;
    // The name, the SHA-1 and the other values are copied into the plan, so the placement does not
    // read the chunk record again.
    plan->chunkName = chunk->Field(kChunkFieldChunkTypeAndSequence);
    plan->size = static_cast<uint64_t>(chunk->bytes.GetValue(kCounterSelected));
    plan->sha1 = chunk->Field(kChunkFieldSha1);
    if (restoreProcessor != nullptr) {
        auto lock = restoreProcessor->restoreConfig.Lock();
        plan->skipExisting =
            restoreProcessor->restoreConfig.GetDestinationType() == kDestinationOriginalLocationAndSkip;
    }
    const std::string created = chunk->FieldText(kChunkFieldTimeCreated);
    const std::string modified = chunk->FieldText(kChunkFieldTimeModified);
    // The same rule as in MoveFileToFinalDestination: both times have to be there, or the file
    // keeps the times it gets when it is written.
    plan->hasTimes = chunk->FieldCount() > kChunkFieldTimeModified && !created.empty() && !modified.empty();
    if (plan->hasTimes) {
        plan->createdMillis =
            static_cast<int64_t>(StringUtils::string_to_unsigned_long_long(created, LogIndex()));
        plan->modifiedMillis =
            static_cast<int64_t>(StringUtils::string_to_unsigned_long_long(modified, LogIndex()));
    }
    // Set after the last refusal, so a false result leaves no mark. ApplyDirectPlacement has to
    // follow, as it is what clears it.
    placing = true;
    return true;
}

bool RestoreProcessorDirectPlacement::Begin() {
    // The file's path and the destination settings do not change while the
    // restore runs: the destination is worked out without the list's lock.
    if (!file->DestinationBeneath(&root, &relative, &reason)) {
        outcome = kSkip;
        return false;
    }
    destination = StringUtils::Utf8ToWide(FileUtils::CombinePath(root, relative));
    temporaryName = file->TemporaryName(root, relative);
    // The text doubles as the test: it is empty when the line gives a SHA-1 that can be compared.
    reason = UnverifiableChunk(chunkName, sha1);
    if (!reason.empty()) {
        outcome = kSkip;
        return false;
    }
    QvHostFileFacts facts;
    // Asked before the object is read, so a file that is to be kept costs no streaming and takes
    // no part in a pass.
    if (skipExisting && QvFileSystem::Current()->GetFacts(StringUtils::WideToUtf8(destination), &facts)) {
        outcome = kKept;
        reason = "file " + StringUtils::WideToUtf8(destination) + " exists";
        return false;
    }
    return true;
}

void PlaceObject(const std::vector<RestoreProcessorDirectPlacement*>& plans, const ReadBytes& read,
                 const std::function<bool()>& rewind) {
    std::vector<RestoreProcessorDirectPlacement*> ready;
    for (RestoreProcessorDirectPlacement* plan : plans) {
        // A plan that already has an outcome is passed over, and one that Begin settles as skipped
        // or kept is not written.
        if (plan->outcome == RestoreProcessorDirectPlacement::kNotDone && plan->Begin()) {
            ready.push_back(plan);
        }
    }
    // Limits how many files are open at once. Forty plans run as passes of 16, 16 and 8, and the
    // object is read once for each pass.
    for (size_t first = 0; first < ready.size(); first += kMostFilesWrittenAtOnce) {
        const size_t last = std::min(ready.size(), first + kMostFilesWrittenAtOnce);
        // The first pass reads from where the source stands; each later one needs it back at the
        // start. If that fails, the plans not yet tried are marked for a retry, while those of
        // earlier passes keep their outcome.
        if (first > 0 && !rewind()) {
            for (size_t i = first; i < ready.size(); ++i) {
                ready[i]->outcome = RestoreProcessorDirectPlacement::kRetry;
                ready[i]->reason = "misses its chunk " + ready[i]->chunkName;
            }
            return;
        }
        // PlacementPass refers to this vector and does not copy it, so it has to last until Run
        // has returned.
        const std::vector<RestoreProcessorDirectPlacement*> pass(ready.begin() + first, ready.begin() + last);
        PlacementPass(pass, read).Run();
    }
}

void PlaceObjectFromFile(const std::u16string& source, const std::vector<RestoreProcessorDirectPlacement*>& plans) {
    QvFileSystem* fs = QvFileSystem::Current();
    int handle = -1;
    if (!fs->Open(StringUtils::WideToUtf8(source), QvOpenMode::kRead, QvHostRights::kDefault, &handle)) {
        for (RestoreProcessorDirectPlacement* plan : plans) {
            // Begin runs although there is nothing to read, so that a file to be skipped or kept
            // still gets that outcome; only the others are fetched again.
            if (plan->outcome == RestoreProcessorDirectPlacement::kNotDone && plan->Begin()) {
                plan->outcome = RestoreProcessorDirectPlacement::kRetry;
                plan->reason = "misses its chunk " + plan->chunkName;
            }
        }
        return;
    }
    // Reader and rewind share one handle, so seeking to 0 makes the next pass read the object from
    // its first byte. The handle is closed only after the last pass.
    PlaceObject(plans, ReadFromHandle(handle), [&] { return fs->Seek(handle, 0); });
    fs->Close(handle);
}

void RestoreProcessorDownloadFileInfo::ApplyDirectPlacement(const RestoreProcessorDirectPlacement& plan) {
    // Cleared whatever the outcome, so that a file sent back for a retry can be planned again once
    // its chunk has arrived.
    placing = false;
    switch (plan.outcome) {
        case RestoreProcessorDirectPlacement::kPlaced:
            // Set before UpdateState, as in ConfirmMove; no staging folder is removed on this way.
            moved = true;
            UpdateState(true);
            break;
        case RestoreProcessorDirectPlacement::kSkip:
            // Stored before Skip, so that the code is in place when the file becomes a skipped
            // one; SerializeToJson writes it for skipped files.
            skippedFileErrorCode = plan.errorCode;
            Skip(plan.reason);
            break;
        case RestoreProcessorDirectPlacement::kKept:
            KeepExisting(plan.reason);
            break;
        case RestoreProcessorDirectPlacement::kRetry:
            // The file was completed when it was planned; RetryOrSkip takes it and its chunk out
            // of that state again.
            RetryOrSkip(plan.reason);
            break;
        // Nothing was decided, so the file only loses its placing mark and its state stays as it
        // was.
        case RestoreProcessorDirectPlacement::kNotDone:
            break;
    }
}

}  // namespace restapipp
