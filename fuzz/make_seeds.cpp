// Writes seed inputs for the fuzzers: a valid qvff, a valid vault batch and a
// valid zip archive, each into its own folder under the given one.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/qvstring.h"
#include "upload/qvopenssl.h"
#include "upload/qvzip.h"

namespace {

bool WriteSeed(const std::string& path, const unsigned char* bytes, size_t length) {
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const bool ok = fwrite(bytes, 1, length, out) == length;
    return fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    unsigned char key[16] = {1};
    unsigned char iv[16] = {2};
    unsigned char keyBlock[256] = {3};
    std::string line(240, 'x');
    line[0] = '5';
    line.replace(23, 3, "4_h");
    QvString doneLine(line.c_str());
    std::string data(600, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    unsigned char* qvff = nullptr;
    int32_t qvffLength = 0;
    if (!QvOpenSSL::EncodeFileInRamToQvffFormat(
            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int32_t>(data.size()),
            nullptr, 0, nullptr, "0123456789abcdef01234567", &doneLine, nullptr, nullptr, key, iv,
            keyBlock, &qvff, &qvffLength, nullptr, nullptr)) {
        return 1;
    }
    unsigned char* qvffs[] = {qvff, qvff};
    int32_t lengths[] = {qvffLength, qvffLength};
    QvString* lines[] = {&doneLine, &doneLine};
    int32_t batchLength = 0;
    const std::string fguid =
        "4_h0123456789abcdef01234567_f0000000000000000_d20260314_m151617_v000000000042__0815";
    unsigned char* batch =
        QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_FromMultipleQvffFiles(
            "0123456789abcdef01234567", fguid.c_str(), qvffs, lengths, lines, 2, &batchLength);
    QvString entryName("index.txt");
    QvString contents("one line of an index\nand another\n");
    unsigned char* zip = nullptr;
    int32_t zipLength = 0;
    const bool zipped =
        QvZip::ZipToInRamCopyOfFileFromQvString(&entryName, &contents, &zip, &zipLength, 1);
    const bool ok = batch != nullptr && zipped &&
                    WriteSeed(root + "/qvff_checker/seed", qvff, qvffLength) &&
                    WriteSeed(root + "/batch_checker/seed", batch, batchLength) &&
                    WriteSeed(root + "/unzip_memory/seed", zip, zipLength);
    free(qvff);
    free(batch);
    free(zip);
    return ok ? 0 : 1;
}
