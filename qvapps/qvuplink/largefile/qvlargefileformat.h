// The chunk folders of a large file and their files. A large file is sent as
// chunks of kChunkBytes, each a file version of its own with its own file id
// ("chunk id") and done line; only one large file is in progress at a time.
//
// Folders (paths used with a trailing backslash):
//   local chunk folder    data folder + "qvbackup\qvdatacenter\qvcurrentlargefile\":
//                         the state file, the chunk todo list, the chunk done
//                         file, and the chunk files when no scratch folder is used
//   scratch chunk folder  mount point of the scratch volume (+ "\" unless it ends
//                         in "\" or "/") + ".qvvol\qvscratch\qvcurrentlargefile\":
//                         the chunk files and a copy of the state file
//
// Chunk file "onechunk_seq" + 5 lower-case hex digits (the chunk sequence,
// from 0) + ".dat": a full copy of the chunk's bytes, or a no-copy stub:
//
//   "qvlargefilechunknocopy_" YYYYMMDDhhmmss "_xmlfollows" LF   (48 + LF)
//   <?xml version="1.0" encoding="UTF-8"?> LF
//   <chunkinfo> LF
//   <mychunk chunkSeqNum="…" startByteOffsetInOrigFile="…" numBytesInMyChunk="…"
//            totalNumBytesInOrigLargeFile="…" sha1ofMyChunkInOrigFile="…"
//            originalLargeFileName="…" /> LF                  (one line)
//   </chunkinfo>                                            (no LF)
//
// Which of the two the chunk files are is recorded by the state file's
// "usingNoCopyCodePath"; readers go by that flag, never by the content.
//
// Chunk todo list "qv_todo_for_chunks.dat", one line per chunk to send:
//   "1" TAB "+" TAB chunk id (16) TAB modification time (16 hex) TAB length TAB chunk file path LF
// so the id stands at 4, the time at 21 and the length begins at 38.
//
// Chunk done file "qv_done_for_chunks.dat": version-5 done lines of the
// chunks stored or deduplicated so far, then the whole-file line; they reach
// the done file in one append when the large file completes.
//
// State file "currentlargefile.xml" (the "<contents>" form, with a blank
// before "?>"):
//   <qvonelargefile qvfname="…" />                      path, XML-escaped
//   <largefileinfo primaryqvfileid numbytesinfile filecreationtime filemodtime
//                  usingNoCopyCodePath="true|false" />
//   <doneinfo qvdonefilename="…" />                     XML-escaped
//   <otherinfo datetime_backup_started millis_gmt_backup_started
//              external_scratch_folder="…|none" />      XML-escaped
#pragma once

#include <cstdint>

namespace qvlarge {

inline constexpr int64_t kChunkBytes = 10485760;
// Buffers for one chunk have this much room.
inline constexpr int32_t kChunkBufferBytes = 10486760;

inline constexpr char kLocalChunkFolder[] = "qvbackup\\qvdatacenter\\qvcurrentlargefile\\";
inline constexpr char kScratchChunkFolder[] = ".qvvol\\qvscratch\\qvcurrentlargefile\\";

inline constexpr char kStateFileName[] = "currentlargefile.xml";
inline constexpr char kChunkTodoName[] = "qv_todo_for_chunks.dat";
inline constexpr char kChunkDoneName[] = "qv_done_for_chunks.dat";
inline constexpr char kChunkFilePrefix[] = "onechunk_seq";
inline constexpr char kChunkFileSuffix[] = ".dat";
inline constexpr int kChunkSequenceLength = 5;

// No-copy stub.
inline constexpr char kStubPrefix[] = "qvlargefilechunknocopy_";
inline constexpr char kStubHeaderEnd[] = "_xmlfollows";
inline constexpr int kStubHeaderLength = 48;  // before its LF
inline constexpr char kStubElement[] = "mychunk";
inline constexpr char kStubSequence[] = "chunkSeqNum";
inline constexpr char kStubOffset[] = "startByteOffsetInOrigFile";
inline constexpr char kStubLength[] = "numBytesInMyChunk";
inline constexpr char kStubTotal[] = "totalNumBytesInOrigLargeFile";
inline constexpr char kStubSha1[] = "sha1ofMyChunkInOrigFile";
inline constexpr char kStubFileName[] = "originalLargeFileName";
// The longest chunk a stub may name.
inline constexpr int64_t kStubMostChunkBytes = 11534336;

// Chunk todo list.
inline constexpr int kTodoShortestLine = 40;
inline constexpr int kTodoIdOffset = 4;
inline constexpr int kTodoTimeOffset = 21;
inline constexpr int kTodoLengthOffset = 38;

// State file attributes.
inline constexpr char kStateFileNameAttr[] = "qvfname";
inline constexpr char kStateFileIdAttr[] = "primaryqvfileid";
inline constexpr char kStateSizeAttr[] = "numbytesinfile";
inline constexpr char kStateCreationAttr[] = "filecreationtime";
inline constexpr char kStateModAttr[] = "filemodtime";
inline constexpr char kStateNoCopyAttr[] = "usingNoCopyCodePath";
inline constexpr char kStateDoneFileAttr[] = "qvdonefilename";
inline constexpr char kStateStartedAttr[] = "datetime_backup_started";
inline constexpr char kStateStartedMillisAttr[] = "millis_gmt_backup_started";
inline constexpr char kStateScratchAttr[] = "external_scratch_folder";
inline constexpr char kNoScratchFolder[] = "none";

// A chunk without a stored version to compare with (40 "x" never equal a
// SHA-1).
inline constexpr char kUnknownChunkSha1[] =
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx_20080101020304";

// The chunk count of a file of size bytes.
inline constexpr int64_t ChunkCount(int64_t size) { return (size + kChunkBytes - 1) / kChunkBytes; }

}  // namespace qvlarge
