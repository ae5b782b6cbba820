/*
 * Copies a text from left to right and puts a fixed mask in place of secret values. At a double
 * quote it looks for a secret JSON key, at an "a" or "c" for a secret header name; any other
 * character is copied as it is. The helpers report the position behind what they recognized, and
 * the loop in MaskSecrets resumes there. Nothing is parsed as a JSON document, so JSON embedded in
 * plain text or cut off halfway is handled too.
 */
#include "utils/secretmask.h"

#include <cctype>

namespace restapipp {

namespace {

constexpr std::string_view kSecretKeys[] = {
    "password", "passphrase", "authToken",      "authorizationToken",
    "token",    "hexPek",     "applicationKey",
};
constexpr std::string_view kCodeKey = "code";
// Must be in lower case, since only the text's side is lowered in the comparison. "Set-Cookie:"
// needs no entry because the scan reaches its "Cookie:" part. A name with another first letter
// also needs the letter test in MaskSecrets extended.
constexpr std::string_view kSecretHeaders[] = {"authorization:", "cookie:"};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether a JSON key that starts at text[at] (its opening quote) names a
// secret; *afterKey receives the position after its closing quote.
bool IsSecretKeyAt(std::string_view text, size_t at, bool maskCodes, size_t* afterKey) {
    // The whole key must match up to its closing quote, so "tokenId" is not taken for "token". For
    // "token" at 0 the text needs more than 6 characters, which makes index 6, the closing quote,
    // readable.
    auto matches = [&](std::string_view key) {
        return text.size() > at + key.size() + 1 && text.compare(at + 1, key.size(), key) == 0 &&
               text[at + 1 + key.size()] == '"';
    };
    for (std::string_view key : kSecretKeys) {
        if (matches(key)) {
            *afterKey = at + key.size() + 2;
            return true;
        }
    }
    if (maskCodes && matches(kCodeKey)) {
        *afterKey = at + kCodeKey.size() + 2;
        return true;
    }
    return false;
}

// After a secret key: copies the colon and blanks, masks the value and
// returns the position after it; npos when no member value follows (the key
// was not a member name, so nothing is masked).
size_t MaskJsonValue(std::string_view text, size_t at, std::string* out) {
    size_t cursor = at;
    while (cursor < text.size() && IsBlank(text[cursor])) {
        ++cursor;
    }
    // Without a colon the word is a value, as in ["token"]. Nothing has been appended to *out at
    // this point.
    if (cursor >= text.size() || text[cursor] != ':') {
        return std::string_view::npos;
    }
    ++cursor;
    while (cursor < text.size() && IsBlank(text[cursor])) {
        ++cursor;
    }
    out->append(text.substr(at, cursor - at));
    if (cursor < text.size() && text[cursor] == '"') {
        size_t end = cursor + 1;
        while (end < text.size() && text[end] != '"') {
            // A backslash and the character after it are skipped together, so an escaped quote
            // does not end the value. The step of 2 can go past the end of the text, hence the
            // comparisons with text.size() below.
            end += text[end] == '\\' ? 2 : 1;
        }
        out->append("\"");
        out->append(kMaskedSecret);
        if (end < text.size()) {
            out->append("\"");
            return end + 1;
        }
        // The string was cut off before its closing quote: the whole rest counts as the value, and
        // no quote is made up.
        return text.size();
    }
    size_t end = cursor;
    // Numbers and other bare values: "token": 123, becomes "token": xXxXxXx, with the comma left
    // for the caller to copy.
    while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']' &&
           text[end] != '\r' && text[end] != '\n') {
        ++end;
    }
    if (end > cursor) {
        out->append(kMaskedSecret);
    }
    return end;
}

// Whether a secret header name starts at text[at] (compared without regard to
// case); *afterName receives the position after its colon.
bool IsSecretHeaderAt(std::string_view text, size_t at, size_t* afterName) {
    for (std::string_view header : kSecretHeaders) {
        if (text.size() - at < header.size()) {
            continue;
        }
        bool same = true;
        for (size_t i = 0; i < header.size() && same; ++i) {
            // The cast is needed because std::tolower is undefined for negative values, which a
            // plain char above 127 can have.
            same = std::tolower(static_cast<unsigned char>(text[at + i])) == header[i];
        }
        if (same) {
            *afterName = at + header.size();
            return true;
        }
    }
    return false;
}

}  // namespace

std::string MaskSecrets(std::string_view text, bool maskCodes) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        size_t afterKey = 0;
        if (c == '"' && IsSecretKeyAt(text, at, maskCodes, &afterKey)) {
            // Built in a string of its own, so that it can be dropped when no value follows; the
            // quote is then copied like any other character.
            std::string masked(text.substr(at, afterKey - at));
            const size_t next = MaskJsonValue(text, afterKey, &masked);
            if (next != std::string_view::npos) {
                out += masked;
                at = next;
                continue;
            }
        }
        size_t afterName = 0;
        if ((c == 'a' || c == 'A' || c == 'c' || c == 'C') &&
            IsSecretHeaderAt(text, at, &afterName)) {
            out.append(text.substr(at, afterName - at));
            size_t cursor = afterName;
            while (cursor < text.size() && (text[cursor] == ' ' || text[cursor] == '\t')) {
                out += text[cursor++];
            }
            size_t end = cursor;
            // Stopping at a double quote keeps the closing quote of a JSON string that contains
            // the header line.
            while (end < text.size() && text[end] != '\r' && text[end] != '\n' &&
                   text[end] != '"') {
                ++end;
            }
            if (end > cursor) {
                out.append(kMaskedSecret);
            }
            at = end;
            continue;
        }
        out += c;
        ++at;
    }
    return out;
}

}  // namespace restapipp
