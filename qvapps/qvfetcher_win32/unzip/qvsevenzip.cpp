/*
 * Hands out the bytes of the 7zz program found on the host. The first good read stays in a static
 * string that later calls copy from; a failed one clears it, so the next call reads again.
 */
#include "unzip/qvsevenzip.h"

#include <fstream>
#include <iterator>
#include <string>

#include "log/qvlog.h"
#include "qvprocess.h"
#include "text/qvstring.h"

namespace {
constexpr size_t kShortestProgram = 10000;
constexpr int32_t kReserve = 512000;
}  // namespace

bool QvFetcherSevenZipProgram(QvString* bytes) {
    static std::string program;
    if (program.size() < kShortestProgram) {
        const std::string path = qvhost::FindHostProgram("7zz");
        std::ifstream in(path, std::ios::binary);
        program.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A file cut short, such as 9,999 bytes, is refused like a missing one.
        if (path.empty() || program.size() < kShortestProgram) {
            QvLog("ERROR unzipping the 7za.exe binary");
            program.clear();
            return false;
        }
    }
    bytes->EnsureCapacity(kReserve);
    bytes->Set(program.data(), static_cast<int32_t>(program.size()));
    return true;
}
