// Unzipping an archive held in memory, from arbitrary bytes: refuse or read
// without faults.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qvbesteffort.h"
#include "text/qvstring.h"
#include "upload/qvzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) {
        return 0;
    }
    QvString result;
    QvBestEffort(
        QvZip::UnzipSingleFileFromInRamCopyToQvString(data, static_cast<int32_t>(size), &result),
        "a fuzz target looks for crashes only");
    return 0;
}
