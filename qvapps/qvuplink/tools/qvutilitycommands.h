// Small one-shot commands of the engine: clearing a done file, a memory
// test of reading a large file, a command kept for callers that does
// nothing, and fetching upload URLs of the cloud API. Each returns exit code
// 0 unless its comment says otherwise.
#pragma once

#include <cstdint>

class QvUplinkRun;

// "-comment_out_qv_done <done file>": comments out every line; "SUCCESS" or
// "FAILED".
int QvCommentOutQvDoneCommand(QvUplinkRun& run);

// "-readfileintoram <file> <offset>": reads the file whole, prints the 20
// bytes at the offset (kept inside the file) and logs the memory used and
// the time taken.
int QvReadFileIntoRamCommand(QvUplinkRun& run);

// "-excludexmltest <per-volume file list>": runs every file of the list
// through the exclusion rules and prints how many would be backed up and
// the rules with their hit counts. Exit code 1 when the list or the
// settings cannot be read.
int QvExcludeXmlTestCommand(QvUplinkRun& run);

// "-disable_search_index_of_quorvane_data": nothing.
int QvDisableSearchIndexCommand(QvUplinkRun& run);

// "-get_r5_upload_urls <1-30>": "TRUE: " and the cloud API's JSON list of
// upload targets, or a FALSE line. A count outside 1 to 30 ends with the
// usage text and exit code 1.
int QvGetR5UploadUrlsCommand(QvUplinkRun& run);

// Where the 20 bytes shown by "-readfileintoram" start in a file of size
// bytes (at least 22): the offset, moved inside the file.
int64_t QvReadFileIntoRamStart(int64_t offset, int64_t size);
