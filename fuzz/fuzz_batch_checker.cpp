// The vault batch checker and editor on arbitrary bytes: neither may read or
// write outside the buffer, whatever its count and lengths say.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "text/qvstring.h"
#include "upload/qvopenssl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) {
        return 0;
    }
    unsigned char* copy = static_cast<unsigned char*>(malloc(size == 0 ? 1 : size));
    if (size > 0) {
        memcpy(copy, data, size);
    }
    const bool accepted = QvVault_CheckSanityBatchFormatInRam(copy, static_cast<int32_t>(size));
    QvString target("v00000000042__08150");
    const bool edited = QvOpenSSL::QvVault_EditCvtIn_QvVaultBatchUploadFormat(
        copy, static_cast<int32_t>(size), &target);
    // Retargeting a sound batch keeps it sound.
    if (accepted && edited &&
        !QvVault_CheckSanityBatchFormatInRam(copy, static_cast<int32_t>(size))) {
        abort();
    }
    free(copy);
    return 0;
}
