/*
 * Makes random hex text, lower-cases ASCII and replaces files whole; the only state kept between
 * calls is a counter that gives each temporary file its own name.
 */
#include "localdc_service.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

std::string QvLocalDcRandomHex(size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    // Each byte gives two digits, so an odd count rounds up: 5 takes 3 bytes, makes 6 digits and
    // is cut to 5 at the end.
    std::string bytes((count + 1) / 2, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()),
                   static_cast<int>(bytes.size())) != 1) {
        std::fprintf(stderr, "qvlocaldc: no random bytes\n");
        std::abort();
    }
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    hex.resize(count);
    return hex;
}

std::string QvLocalDcLowerCase(std::string text) {
    for (char& c : text) {
        // Plain comparisons keep the locale out and leave the bytes of non-ASCII UTF-8 letters
        // untouched.
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool QvLocalDcReplaceFile(const std::filesystem::path& path, std::string_view bytes) {
    static std::atomic<uint64_t> counter{0};
    const std::filesystem::path temp =
        path.string() + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // A write error may show only at close, so its result counts too before the temporary file may
    // replace the old one.
    bool ok = close(fd) == 0 && written == bytes.size();
    std::error_code ec;
    if (ok)
        std::filesystem::rename(temp, path, ec);
    if (!ok || ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}
