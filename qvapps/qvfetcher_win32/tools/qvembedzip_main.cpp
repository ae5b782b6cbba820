// Build tool: zips one file in memory and writes it as a C++ byte array, so
// a program carries the file as a one-entry zip archive.
//   qvembedzip <input file> <entry name> <output .cpp> <symbol>
// The output defines `const unsigned char <symbol>[]` and
// `const int32_t <symbol>Length`.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "text/qvstring.h"
#include "upload/qvzip.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: qvembedzip <input> <entry name> <output.cpp> <symbol>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) {
        std::fprintf(stderr, "qvembedzip: cannot read %s\n", argv[1]);
        return 1;
    }
    QvString contents;
    contents.Set(text.data(), static_cast<int32_t>(text.size()));
    const QvString entry(argv[2]);
    unsigned char* zip = nullptr;
    int32_t length = 0;
    // A fixed entry time keeps the build reproducible.
    constexpr int64_t kEntryTimeMillis = 1262304000000;  // 2010-01-01
    if (!QvZip::ZipToInRamCopyOfFileFromQvString(&entry, &contents, &zip, &length,
                                                 kEntryTimeMillis)) {
        std::fprintf(stderr, "qvembedzip: cannot zip %s\n", argv[1]);
        return 1;
    }
    std::string out = "// Made by qvembedzip from " + std::string(argv[2]) + "; do not edit.\n";
    out += "#include <cstdint>\n\nextern const unsigned char " + std::string(argv[4]) + "[];\n";
    out += "extern const int32_t " + std::string(argv[4]) + "Length;\n";
    out += "const unsigned char " + std::string(argv[4]) + "[] = {";
    for (int32_t i = 0; i < length; ++i) {
        char byte[16];
        std::snprintf(byte, sizeof byte, "%s%u,", i % 16 == 0 ? "\n    " : " ", zip[i]);
        out += byte;
    }
    out += "\n};\nconst int32_t " + std::string(argv[4]) + "Length = " + std::to_string(length) +
           ";\n";
    std::free(zip);
    std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
    file << out;
    return file ? 0 : 1;
}
