// Files larger than 1,000,000,000 bytes cut into chunk files of a folder of
// their own (which then uploads like any folder), and joined again.
//
// Chunk folder: "onechunk_seq" + the index as five digits + ".dat" (each
// 1,000,000,000 bytes, the last the rest, each with the source's times);
// "qv_todo_for_chunks.dat", one line per chunk ("1\t+\t\t", the source's
// modification time as 16 hex digits, "\t", the chunk's size, "\t", its
// path); "currentlargefile.xml", with the source's size as numbytesinfile.
// The default folder of a file is its path followed by kR7ChunkFolderSuffix.
#pragma once

#include <cstdint>

#include "text/qvstring.h"

inline constexpr int64_t kR7ChunkBytes = 1000000000;
inline constexpr char kR7ChunkFolderSuffix[] = "_-_--chunks";
inline constexpr char kR7ChunkListName[] = "qv_todo_for_chunks.dat";
inline constexpr char kR7ChunkXmlName[] = "currentlargefile.xml";
inline constexpr char kR7TopLevelTestFileName[] = ".r7_top_level_test_file.txt";

// Cuts the source into the chunk folder (made when missing). A path whose
// open fails is tried again with every "_-backslash-_" read as a backslash.
// True when every chunk, the chunk list and the XML file were written;
// a source that ends early (shorter than it was when the split began)
// fails. A failure leaves what was written.
bool R7_SplitLargeFileIntoFolder(const QvString& sourceFile, const QvString& chunkFolder);

// Joins a chunk folder into the destination (which must not exist). The
// chunks must be exactly those the folder's chunk list and XML file name:
// indices 0 to N-1, each of the size its line gives, adding up to the
// file's numbytesinfile; otherwise nothing is joined. *bytesWritten (required)
// is the destination's length. A destination that is there, or that could
// not be looked at, is refused. A failure after the checks leaves a partial
// destination.
bool R7_UnSplitLargeFileFromFolder(const QvString& chunkFolder, const QvString& destinationFile,
                                   int64_t* bytesWritten);

// Copies one file or folder tree: small files as they are (with their
// times), files above kR7ChunkBytes as chunk folders named with
// kR7ChunkFolderSuffix. Links are passed over. All entries are handled;
// true when every one was (an empty file is a failure). The counters grow.
bool R7_CopyFileOrFolderAndPrepForUpload_internal_impl(const char* sourcePath,
                                                       const char* destinationPath,
                                                       int64_t* filesCopied, int64_t* bytesCopied,
                                                       int64_t* filesSplit, QvString* hint);

// Copies the source folder into the destination folder (made with its
// parents), after writing the 6-byte top-level test file into it. A
// destination that is the source or lies inside it (compared after "." and
// ".." are resolved, without regard to case) is refused before anything is
// written, as is a source that could not be looked at. The counters and
// *hint are reset first; *hint is the failed check's message.
bool R7_CopyFolderAndPrepForUpload(const QvString& sourceFolder, const QvString& destinationFolder,
                                   int64_t* filesCopied, int64_t* bytesCopied, int64_t* filesSplit,
                                   QvString* hint);
