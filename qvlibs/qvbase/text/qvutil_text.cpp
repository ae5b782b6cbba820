// QvUtil's text encodings: Base64, URL form coding, JSON, XML and hex.
#include <cstdlib>
#include <cstring>
#include <string>

#include "log/qvlog.h"
#include "text/qvcstring.h"
#include "text/qvstring.h"
#include "text/qvutf16string.h"
#include "text/qvutil.h"

namespace {

const char kLowerHexDigits[] = "0123456789abcdef";

// Relies on QvHexDigitValue giving a negative value for a character that is not a hex digit.
bool IsHexChar(char c) {
    return QvHexDigitValue(c) >= 0;
}

// Writes the byte as a percent sign and two lower-case digits, so 0xE9 gives %e9. The array has no
// closing NUL, hence the explicit length.
void AppendPercentHex(QvString* output, unsigned char byte) {
    char encoded[3] = {'%', kLowerHexDigits[byte >> 4], kLowerHexDigits[byte & 0x0F]};
    output->Append(encoded, 3);
}

bool IsUrlReserved(unsigned char c) {
    static const char kReserved[] = "&?<>+\"/\\%$,:;=@#[]^{}~|`()";
    // strchr also finds the closing NUL of the list, so without the zero test a zero byte would
    // count as reserved.
    return c != 0 && std::strchr(kReserved, c) != nullptr;
}

}  // namespace

// On success the caller owns *text and releases it with free(). No NUL is written after the text,
// so *textCount is the only measure of its length. A negative count, or null bytes with a positive
// count, is encoded as empty input and still succeeds with a buffer.
bool QvUtil::Base64Encode(const void* bytes, int count, char** text, int* textCount) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text == nullptr || textCount == nullptr) {
        return false;
    }
    *text = nullptr;
    *textCount = 0;
    if (count < 0 || (bytes == nullptr && count > 0)) {
        count = 0;
    }
    // Four characters for each started group of 3 bytes, computed in 64 bits. The allocation adds
    // one newline per 76 characters and one spare byte, which also keeps an empty request above
    // zero. For 58 bytes that is 80 + 1 + 1 = 82, of which 81 are used.
    int64_t characters = 4 * ((static_cast<int64_t>(count) + 2) / 3);
    char* buffer =
        static_cast<char*>(std::malloc(static_cast<size_t>(characters + characters / 76 + 1)));
    if (buffer == nullptr) {
        return false;
    }
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    int64_t out = 0;
    int fullGroups = count / 3;
    for (int group = 0; group < fullGroups; ++group) {
        const unsigned char* g = in + group * 3;
        // Splits 24 bits into four 6-bit indexes: "abc" is 61 62 63, which gives 24, 22, 9 and 35,
        // or "YWJj".
        buffer[out++] = kAlphabet[g[0] >> 2];
        buffer[out++] = kAlphabet[((g[0] & 0x03) << 4) | (g[1] >> 4)];
        buffer[out++] = kAlphabet[((g[1] & 0x0F) << 2) | (g[2] >> 6)];
        buffer[out++] = kAlphabet[g[2] & 0x3F];
        // Nineteen groups make a line of 76 characters. The newline follows each full line, even
        // the last one.
        if ((group + 1) % 19 == 0) {
            buffer[out++] = '\n';
        }
    }
    int rest = count - fullGroups * 3;
    if (rest > 0) {
        const unsigned char* g = in + fullGroups * 3;
        // A missing second byte counts as zero bits. A lone "a" gives the indexes 24 and 16, so
        // "YQ" and two equals signs.
        unsigned char second = rest == 2 ? g[1] : 0;
        buffer[out++] = kAlphabet[g[0] >> 2];
        buffer[out++] = kAlphabet[((g[0] & 0x03) << 4) | (second >> 4)];
        buffer[out++] = rest == 2 ? kAlphabet[(second & 0x0F) << 2] : '=';
        buffer[out++] = '=';
    }
    *text = buffer;
    *textCount = static_cast<int>(out);
    return true;
}

// A null argument leaves output as it was. A text that is encoded replaces the earlier contents.
void QvUtil::UrlEncode(const char* text, QvString* output) {
    if (text == nullptr || output == nullptr) {
        return;
    }
    output->Clear();
    // Read as unsigned bytes, so that values from 0x80 up compare as greater than 0x7F and get a
    // percent code.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        unsigned char c = *p;
        // Tested first because a space is neither below 0x20 nor in the reserved list and would
        // otherwise be copied as it is.
        if (c == ' ') {
            output->AppendChar('+');
        } else if (c < 0x20 || c > 0x7F || IsUrlReserved(c)) {
            AppendPercentHex(output, c);
        } else {
            output->AppendChar(static_cast<char>(c));
        }
    }
}

// A cut-off percent code at the end is logged and stops the decoding, keeping what was decoded
// before it. A complete pair that is not hex is logged and dropped, and decoding continues.
void QvUtil::UrlDecode(const char* text, QvString* output) {
    if (text == nullptr || output == nullptr) {
        return;
    }
    output->Clear();
    QvString decodedByte;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '+') {
            output->AppendChar(' ');
            continue;
        }
        if (*p != '%') {
            output->AppendChar(*p);
            continue;
        }
        // The two following characters are checked one after the other, so p[2] is read only when
        // p[1] is not the end of the text.
        if (p[1] == '\0') {
            QvLog("ERROR in QvUtil::UrlDecode, trailing % at end of string");
            return;
        }
        if (p[2] == '\0') {
            QvLogPrintf("ERROR in QvUtil::UrlDecode, trailing %%char at end of string=%%%c", p[1]);
            return;
        }
        char pair[3] = {p[1], p[2], '\0'};
        if (!IsHexChar(pair[0]) || !IsHexChar(pair[1])) {
            QvLogPrintf(
                "ERROR in QvUtil::UrlDecode, %%xy sequence was not all hex chars in string=%%%s",
                pair);
        } else if (!HexDecodeToQvString(pair, &decodedByte)) {
            QvLogPrintf("ERROR: in QvUtil::UrlDecode HexDecodeToQvString failed on string=%%%s",
                        pair);
        } else {
            // Appended with its length, so a decoded %00 is kept as a NUL byte in the output.
            output->Append(decodedByte.GetCStr(), decodedByte.GetLength());
        }
        // Passes the two digits, and the loop's own step passes the percent sign. This also holds
        // for a bad pair, so "a%zzb" gives "ab".
        p += 2;
    }
}

// Escapes the contents only and adds no surrounding quotes. Control bytes without a short escape
// become a percent code, such as %01; bytes from 0x80 up pass through, so UTF-8 text keeps its
// form.
void QvUtil::JsonEscape(const char* text, QvString* output) {
    if (text == nullptr || output == nullptr) {
        return;
    }
    output->Clear();
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        unsigned char c = *p;
        const char* escape = nullptr;
        switch (c) {
            case '"':
                escape = "\\\"";
                break;
            case '/':
                escape = "\\/";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\t':
                escape = "\\t";
                break;
            case '\f':
                escape = "\\f";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '\b':
                escape = "\\b";
                break;
            default:
                break;
        }
        if (escape != nullptr) {
            output->Append(escape);
        } else if (c < 0x20) {
            AppendPercentHex(output, c);
        } else {
            output->AppendChar(static_cast<char>(c));
        }
    }
}

// Output is cleared before the input is looked at, so null bytes or a count of zero or less give
// an empty string. For the same reason bytes must not point into output.
void QvUtil::HexEncode(const void* bytes, int count, QvString* output) {
    if (output == nullptr) {
        return;
    }
    output->Clear();
    if (bytes == nullptr || count <= 0) {
        return;
    }
    // Two characters per byte and a closing NUL, so 4 bytes need 9. Computed in 64 bits because
    // twice an int can overflow.
    output->EnsureCapacity(static_cast<int64_t>(count) * 2 + 1);
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    for (int i = 0; i < count; ++i) {
        char pair[2] = {kLowerHexDigits[in[i] >> 4], kLowerHexDigits[in[i] & 0x0F]};
        output->Append(pair, 2);
    }
}

void QvUtil::HexEncodeQvString(const QvString* input, QvString* output) {
    if (input == nullptr) {
        // Goes through HexEncode so that a null input still clears the output.
        HexEncode(nullptr, 0, output);
        return;
    }
    HexEncode(input->GetCStr(), input->GetLength(), output);
}

// On success the caller owns *bytes and releases it with free(). An empty text succeeds with a
// non-null buffer and a count of 0. On each failure *bytes is null and *count is 0, because they
// are set only after the whole text has been converted.
bool QvUtil::HexDecode(const char* hex, unsigned char** bytes, int* count) {
    if (bytes == nullptr || count == nullptr) {
        return false;
    }
    *bytes = nullptr;
    *count = 0;
    if (hex == nullptr) {
        return false;
    }
    size_t length = std::strlen(hex);
    if (length % 2 != 0) {
        QvLog("ERROR: QvUtil::HexDecode, odd number of hex chars, failing");
        return false;
    }
    // The extra byte holds the closing NUL and keeps the request above zero for an empty text.
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(length / 2 + 1));
    if (buffer == nullptr) {
        QvLog("ERROR: QvUtil::HexDecode, could not malloc result");
        return false;
    }
    for (size_t i = 0; i < length; i += 2) {
        int high = QvHexDigitValue(hex[i]);
        int low = QvHexDigitValue(hex[i + 1]);
        // Fails without a log line, unlike the odd length above.
        if (high < 0 || low < 0) {
            std::free(buffer);
            return false;
        }
        // The first digit is the high half: "4a" gives 4 * 16 + 10 = 74, the letter J.
        buffer[i / 2] = static_cast<unsigned char>(high * 16 + low);
    }
    buffer[length / 2] = '\0';
    *bytes = buffer;
    *count = static_cast<int>(length / 2);
    return true;
}

bool QvUtil::HexDecodeToQvString(const char* hex, QvString* output) {
    if (output == nullptr) {
        return false;
    }
    output->Clear();
    unsigned char* bytes = nullptr;
    int count = 0;
    if (!HexDecode(hex, &bytes, &count)) {
        return false;
    }
    output->Set(reinterpret_cast<const char*>(bytes), count);
    std::free(bytes);
    // The lengths agree only if the string took in all the decoded bytes, so a Set that stored
    // fewer is reported as a failure.
    return output->GetLength() == count;
}

// Returns true only when something was replaced. Text that cannot be converted to UTF-16 is left
// alone and gives false.
bool QvUtil::ReplaceUnsafeCharsWithUnderscore(QvString* text) {
    if (text == nullptr) {
        return false;
    }
    QvUtf16String wide;
    if (!QvUtf16String::ConvertUtf8QvStringToUtf16(text, &wide, nullptr)) {
        return false;
    }
    int32_t unitCount = wide.GetUnitCount();
    std::u16string units(wide.GetBuffer(), static_cast<size_t>(unitCount));
    bool replaced = false;
    for (char16_t& unit : units) {
        // The test runs on UTF-16 units because 0x92 also occurs as a trailing byte in UTF-8:
        // U+0112 is c4 92 and must not be changed. Surrogate units lie far above these values and
        // never match.
        if (unit < 0x20 || unit == 0x22 || unit == 0x27 || unit == 0x60 || unit == 0x92) {
            unit = u'_';
            replaced = true;
        }
    }
    if (!replaced) {
        return false;
    }
    // Each replacement swaps one unit for another, so the unit count is still right.
    wide.Set(units.data(), unitCount);
    QvUtf16String::ConvertUtf16QvStringToUtf8(&wide, text, nullptr);
    return true;
}

// Shows nothing of the secret but its size in bytes; eight bytes give "xXxXxXx(length=8)".
std::string MaskedSecretForLog(std::string_view secret) {
    return "xXxXxXx(length=" + std::to_string(secret.size()) + ")";
}

// Looks at each input character once and appends to a separate string, so the ampersand of an
// entity just written is not escaped again.
std::string XmlEscapeStdString(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"':
                escaped += "&quot;";
                break;
            case '&':
                escaped += "&amp;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
                break;
        }
    }
    return escaped;
}
