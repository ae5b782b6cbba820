// RestoreProcessorDownloadFileChunkInfo: one line of a restore's candidate
// list, one piece of one file to restore: the line and its eleven TAB
// fields, the piece's type, its download state, its counters and its retry
// record. Copied by value (the vault download request keeps copies).
//
// The fields: 2 type marker, 3 file id, 4 chunk type and sequence, 5 fguid
// (the stored object holding the data), 6 SHA-1, 7 and 8 the file's times,
// 9 the size in bytes, 10 the file's path on the backed-up computer. Field
// n of a line with fewer fields is the whole line.
//
// A restore holds one record per line of its candidate list, tens of
// thousands of them at once: the line is the only text a record owns, and
// its fields are kept as places in it, not as copies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "restore_processor/restoreprocessorprogressinfo.h"
#include "restore_processor/restoreprocessorretry.h"
#include "text/qvjson.h"

namespace restapipp {

class RestoreProcessorDownloadFileInfo;

// Whether a text the server sends may name a file or folder of the restore
// (a file id, a chunk name, an fguid): 1 to 128 characters of ASCII
// letters, digits, "_", "-" and ".", not beginning with ".".
bool IsSafePathComponent(std::string_view text);

enum RestoreChunkType : int32_t {
    kChunkUndefined = -1,
    kChunkSmallFile = 0,
    kChunkChunkFile = 1,
    kChunkSummaryOfLargeFile = 2,
    kChunkResourceFork = 3,
};

inline constexpr int32_t kChunkFieldFlag = 2;
inline constexpr int32_t kChunkFieldFileId = 3;
inline constexpr int32_t kChunkFieldChunkTypeAndSequence = 4;
inline constexpr int32_t kChunkFieldFguid = 5;
inline constexpr int32_t kChunkFieldSha1 = 6;
inline constexpr int32_t kChunkFieldTimeCreated = 7;
inline constexpr int32_t kChunkFieldTimeModified = 8;
inline constexpr int32_t kChunkFieldBytes = 9;
inline constexpr int32_t kChunkFieldPath = 10;
inline constexpr int32_t kChunkFieldCount = 11;

class RestoreProcessorDownloadFileChunkInfo {
public:
    RestoreProcessorDownloadFileChunkInfo() = default;
    RestoreProcessorDownloadFileChunkInfo(std::string line, int64_t logWriterIndex);

    // Splits the line at TABs and fills type, fields and counters; false for
    // an empty line, fewer than four fields (ERROR "line <line> is
    // invalid") or a line too long to be one (4 GiB or more).
    bool Parse();
    void InitType();
    // Field n, or the whole line when the line has no field n. A view into
    // the record's line: valid while the record lives and its line stays.
    std::string_view Field(size_t index) const;
    // The same as a text of its own.
    std::string FieldText(size_t index) const { return std::string(Field(index)); }
    // How many fields the parse found (a summary line counted with the
    // empty fields it was padded with); 0 before it.
    size_t FieldCount() const { return fieldCount_; }
    // The chunk's data arrived: counters downloaded, state 2, no longer
    // requested.
    void MarkDownloaded();
    // Whether the chunk's retry is due (", fguid: <5>, chunkTypeAndSequence:
    // <4>" as the retry's text).
    bool IsRetryNeeded();
    // ", fguid: <field 5>, chunkTypeAndSequence: <field 4>".
    std::string RetryDescription() const;
    // Whether the fields that name files (3 file id, 4 chunk name, 5 fguid)
    // are safe path components.
    bool HasSafeNames() const;
    // The sequence number after "_n" in field 4, read as hexadecimal; false
    // when there is none or it is no hexadecimal number.
    bool SequenceNumber(uint64_t* number) const;
    // "smallFile", "chunkFile", "summaryOfLargeFile", "resourceFork" or
    // "undefined".
    std::string TypeName() const;

    // The chunk's state as JSON: its fields, "state" (an active chunk is
    // saved idle, so it is asked for again after a restart), the retry and
    // the counters.
    void SaveToJson(json::value& object) const;
    // Reads state, retry and counters back; the fields come from the
    // candidate list again. Throws on a "lastRetry_msec" that is no number.
    void LoadStateFromJson(const json::value& object);

    int32_t type = kChunkUndefined;
    int64_t logWriterIndex = 0;
    int32_t state = 0;
    std::string line;
    RestoreProcessorProgressInfoFileElementCounter bytes;
    RestoreProcessorProgressInfoFileElementCounter fileChunks;
    RestoreProcessorRetry retry;
    RestoreProcessorDownloadFileInfo* file = nullptr;  // its file record; not owned
    bool deduplicated = false;
    bool dedupSkipLogged = false;
    // Asked for in a download request whose reply has not resolved it yet:
    // it is not handed out again meanwhile, even once its retry falls due.
    bool requested = false;

private:
    // Where field n lies in line: offset and length (an empty field that
    // padding added has length 0). Only the first eleven are kept; a line
    // of more fields counts them but uses those.
    struct FieldPlace {
        uint32_t start = 0;
        uint32_t length = 0;
    };
    FieldPlace places_[kChunkFieldCount];
    uint32_t fieldCount_ = 0;
};

}  // namespace restapipp
