// The qvff checker on arbitrary bytes: it must refuse or accept without
// reading outside the buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "upload/qvopenssl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) {
        return 0;
    }
    // An exact-size copy, so any read past the end is caught.
    unsigned char* copy = static_cast<unsigned char*>(malloc(size == 0 ? 1 : size));
    if (size > 0) {
        memcpy(copy, data, size);
    }
    QvVault_CheckSanityQvffFormatInRam(copy, static_cast<int32_t>(size));
    free(copy);
    return 0;
}
