// The done-line parsers and the done-file index on arbitrary bytes: a done
// file may come back from the data centre in a repair. Every line must be
// refused or read without reading outside it.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "donefiles/qvdoneindex.h"
#include "donelines/qvdonelineparse.h"
#include "text/qvstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) {
        return 0;
    }
    // An exact-size copy, so any read past the end is caught.
    unsigned char* copy = static_cast<unsigned char*>(malloc(size == 0 ? 1 : size));
    if (size > 0) {
        memcpy(copy, data, size);
    }
    QvString dedup, chunk, bytes, name, nameId, storedId, chunkId, time, storedTime;
    size_t start = 0;
    for (size_t at = 0; at <= size; ++at) {
        if (at < size && copy[at] != '\n') {
            continue;
        }
        QvString line;
        line.Set(reinterpret_cast<const char*>(copy) + start, static_cast<int32_t>(at - start));
        Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(&line, &dedup, &chunk, &bytes,
                                                                      &name);
        char version = line.GetCharAt(0);
        char chunkType = line.GetCharAt(version == '4' ? 81 : 129);
        FastParse_qvdone_LineForThreeFileIds(&line, version, line.GetCharAt(2), chunkType, &nameId,
                                             &storedId, &chunkId, &time, &storedTime);
        start = at + 1;
    }
    QvString qvffSha1("0123456789012345678901234567890123456789");
    QvString index, indexSha1;
    BuildQvIndexText(copy, static_cast<int32_t>(size), &qvffSha1, &index, &indexSha1);
    free(copy);
    return 0;
}
