/*
 * Turns bytes of the system's random source into base64 text, folds it to lower-case letters and
 * digits, and cuts it to a fixed length.
 */
#include "roads/qvinstallerpassword.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "qvrandom.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

// Twelve bytes encode to sixteen base64 characters, so the cut to twelve has enough text.
constexpr int kRandomBytes = 12;
constexpr size_t kPasswordLength = 12;

}  // namespace

bool Installer_GenerateRandomPassword(QvString* password) {
    if (password == nullptr) {
        return false;
    }
    // Cleared before anything can fail, so no old password remains after false.
    password->Clear();
    unsigned char bytes[kRandomBytes];
    if (!QvHostGetRandomBytes(bytes, sizeof bytes)) {
        return false;
    }
    char* encoded = nullptr;
    int length = 0;
    if (!QvUtil::Base64Encode(bytes, kRandomBytes, &encoded, &length) || encoded == nullptr) {
        return false;
    }
    std::string text(encoded, static_cast<size_t>(length));
    free(encoded);
    for (char& c : text) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        if (c == '+') {
            c = 'x';
        } else if (c == '=') {
            c = 'y';
        } else if (c == '/') {
            c = 'z';
        }
    }
    password->Set(text.substr(0, kPasswordLength).c_str());
    return true;
}
