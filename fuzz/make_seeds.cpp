// Writes seed inputs for the fuzzers: a valid qvff, a valid vault batch and a
// valid zip archive, each into its own folder under the given one.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/qvstring.h"
#include "upload/qvopenssl.h"
#include "upload/qvzip.h"

namespace {

// Builds each seed in memory through the program's own encoders and writes them only once all are
// ready. The done line goes into the qvff, and the qvff, used twice, goes into the batch; the zip
// and the done-file text stand apart. The subfolders must exist beforehand, since opening a file
// does not create them.
bool WriteSeed(const std::string& path, const unsigned char* bytes, size_t length) {
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    const bool ok = fwrite(bytes, 1, length, out) == length;
    // fclose comes first so the file is closed even after a short write; it also reports errors
    // from flushing buffered bytes.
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
    // Offset 23 is where the file id starts in a version-5 line: 2 + 2 + 4 + 15 characters of
    // earlier columns and tabs. Three characters replace three, so the length stays 240.
    line.replace(23, 3, "4_h");
    QvString doneLine(line.c_str());
    std::string data(600, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        // Repeatable, varied bytes: the cast keeps the low eight bits after the shift, so i = 1
        // gives 324027, stored as 0xBB.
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
    // Both entries point at one buffer, so it is freed once; the three arrays must match the count
    // of 2 passed below.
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
    // A done file: a version-5 whole-file line, a chunk line, a bloat line
    // and a version-4 line.
    const std::string fguid5 =
        "4_h0123456789abcdef01234567_f00000000000000a1_d20240229_m123456_c042_v0001234_t0007";
    const std::string tail = "\t0123456789abcdef0123456789abcdef01234567\t0000018de5f00000\t"
                             "0000018de5f0ffff\t";
    // Column widths matter: fuzz_done_lines reads the chunk type at offset 129. Here 23 + 84 + 4 +
    // 17 puts the k at 128, so 129 holds the digit after it, 0 here and 5 in the chunk line.
    std::string done = "5\t+\t---\t20240229123456\t" + fguid5 + "\tu07\t00000000000000a1\t" +
                       "k0_n00000" + tail + "-\t1234\tC:\\Users\\ann\\doc.txt\n";
    // The part after cf repeats the whole-file line's seventh column, so change both together.
    done += "5\t+\t---\t20240229123456\t" + fguid5 + "\tu--\t00000000000000b2\tk5_n00001" + tail +
            "cf00000000000000a1\t10485760\tC:\\big.vhd\n";
    done += "#\t+\tb--\t20240229123456\t" + std::string(200, '-') + "\t1\tC:\\zzz_bloat_yyy\n";
    done += "4\t+\td--\t" + std::string(134, '0') + "00000000000000e5_20080101010101\t-\t66\tC:\\x\n";
    // The chain stops at the first failure, leaving any seeds already written in place.
    const bool ok = batch != nullptr && zipped &&
                    WriteSeed(root + "/done_lines/seed",
                              reinterpret_cast<const unsigned char*>(done.data()), done.size()) &&
                    WriteSeed(root + "/qvff_checker/seed", qvff, qvffLength) &&
                    WriteSeed(root + "/batch_checker/seed", batch, batchLength) &&
                    WriteSeed(root + "/unzip_memory/seed", zip, zipLength);
    free(qvff);
    free(batch);
    free(zip);
    return ok ? 0 : 1;
}
