// The ids of large-file chunks.
#include "fileids/qvlargefilechunkids.h"

#include <cstdlib>
#include <cstring>

#include "fileids/qvfileids.h"
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvprocessid.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

namespace {

// An 'x', the 16-digit id and the separator take 18 characters and a key such as "5_00000" with
// its TAB takes 8 more, so 26 is a chunk line with an empty path. Path lines and cut-off lines are
// weeded out by this length together with the leading 'x'.
constexpr int kShortestChunkLine = 26;
constexpr int kIdOffset = 1;
constexpr int kIdLength = 16;
// The key starts behind the 'x' (1), the id (16) and the separator (1).
constexpr int kKeyOffset = 18;

}  // namespace

bool LoadExistingLargeFileQvChunkFileIds(QvHashTable* table, const char* whoCalledMeHint) {
    if (whoCalledMeHint == nullptr) {
        QvLog("ERROR: LoadExistingLargeFileQvChunkFileIds somebody called with NULL "
              "whoCalledMeHint");
        return false;
    }
    QvUiUtil::MakeSure_qvfileids_dat_ExistsOrLogErrorAndExit(nullptr, &GetHighestFileIdInUse);
    uint32_t pid = QvGetCurrentProcessId();
    int64_t start = GetCurrentGmtMillis();
    int64_t startMegabytes = QvSystem::GetProcessPagefileMegabytes();
    QvString path;
    GetQvFileIdsDatPath(&path);
    if (!QvFile::FileExists(&path)) {
        QvLogPrintf("ERROR: LoadExistingLargeFileQvChunkFileIds processId=%u called by %s "
                    "-qvfileid.dat file did not exist: %s",
                    pid, whoCalledMeHint, path.GetCStr());
        return false;
    }
    int64_t length = 0;
    char* bytes = QvFile::ReadLargeFileIntoBuf_Slowly(path.GetCStr(), &length,
                                                      "LoadExistingLargeFileQvChunkFileIds");
    int64_t readMillis = GetCurrentGmtMillis() - start;
    // An empty file counts as a failure as well. The buffer may still have been allocated then,
    // and free accepts a null pointer.
    if (bytes == nullptr || length == 0) {
        free(bytes);
        QvLogPrintf("ERROR: LoadExistingLargeFileQvChunkFileIds processId=%u - called by %s - "
                    "failed to read any bytes of file: %s",
                    pid, whoCalledMeHint, path.GetCStr());
        return false;
    }
    int64_t lineStart = 0;
    // Only an LF completes a line, so text after the last LF never enters the table and a
    // half-appended line is not taken for a chunk with a shortened path.
    for (int64_t at = 0; at < length; ++at) {
        if (bytes[at] != '\n') {
            continue;
        }
        char* line = bytes + lineStart;
        int64_t lineLength = at - lineStart;
        lineStart = at + 1;
        // A path line starts with a hex digit, so the 'x' alone tells the two kinds apart.
        if (lineLength < kShortestChunkLine || line[0] != 'x') {
            continue;
        }
        // A CR left on would become part of the path in the key, and a lookup with the plain path
        // would miss it.
        if (line[lineLength - 1] == '\r') {
            --lineLength;
        }
        // Each id gets a block of its own because the table frees its values one at a time, and
        // because the file buffer is freed before this function returns.
        char* id = static_cast<char*>(malloc(kIdLength + 1));
        if (id == nullptr) {
            QvLogPrintf("ERROR: LoadExistingLargeFileQvChunkFileIds processId=%u - called by %s - "
                        "failed to malloc a very small amount of data, so exiting",
                        pid, whoCalledMeHint);
            exit(0);
        }
        memcpy(id, line + kIdOffset, kIdLength);
        id[kIdLength] = '\0';
        // The key runs to the end of the line without a NUL, hence the explicit length. For
        // "x00000000000000c1_5_00001", TAB, "C:\big.vhd", CR, the 37 characters shrink to 36 and
        // the key is the last 18.
        table->InsertWithKeyLen(line + kKeyOffset, static_cast<int32_t>(lineLength - kKeyOffset),
                                id);
    }
    int64_t scanned = GetCurrentGmtMillis();
    // Measured while the file buffer and the filled table are both still in memory; the end size
    // in the log line is taken after the free.
    int64_t peakMegabytes = QvSystem::GetProcessPagefileMegabytes();
    free(bytes);
    int64_t total = scanned - start;
    int64_t scanMillis = total - readMillis;
    QvLogPrintf(
        "LoadExistingLargeFileQvChunkFileIds called by %s - found and parsed out %d unique "
        "A_chunk_ids, numHashCollisions=%d, in numMillis=%lld (%lld seconds) from %lld "
        "MBytes of file: %s, numMillisToReadLargeFileFromDisk=%lld (%lld seconds) and "
        "CreatedHashNumMillis= %lld (%lld seconds), numMBytesStartMemSize=%lld, "
        "numMBytesPeakMemSize=%lld, numMBytesEndMemSize=%lld",
        whoCalledMeHint, table->GetCount(), table->GetCollisionCount(),
        static_cast<long long>(total), static_cast<long long>(total / 1000),
        static_cast<long long>(length / 1048576), path.GetCStr(),
        static_cast<long long>(readMillis), static_cast<long long>(readMillis / 1000),
        static_cast<long long>(scanMillis), static_cast<long long>(scanMillis / 1000),
        static_cast<long long>(startMegabytes), static_cast<long long>(peakMegabytes),
        static_cast<long long>(QvSystem::GetProcessPagefileMegabytes()));
    return true;
}
