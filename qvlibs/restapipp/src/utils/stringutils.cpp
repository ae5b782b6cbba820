/*
 * Converts, parses and formats text for the library without keeping state between calls.
 * Utf8ToWide and WideToUtf8 are a pair: the first turns bytes that are not UTF-8 into lone low
 * surrogates and the second turns these back, so the escape range must stay the same in both. The
 * two hexadecimal parsers share ReadHexNumber and answer bad input with a log record and 0,
 * whereas WideToUtf8 and SplitByRegex throw.
 */
#include "utils/stringutils.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <stdexcept>

#include "utils/logutils.h"

namespace restapipp {

namespace {

// The message std::wstring_convert gives for malformed input, so the error
// text reads as the standard converter's.
constexpr char kToBytesError[] = "wstring_convert::to_bytes";

// Does not check its input: the caller must pass no surrogate and nothing above U+10FFFF. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Bytes that belong to no valid UTF-8 sequence travel through wide text
// as the lone low surrogates U+DC80 to U+DCFF (U+DC00 plus the byte), which
// no valid UTF-8 text yields, and come back as the same bytes.
constexpr char16_t kEscapedByteBase = 0xDC00;

// One code point of valid UTF-8 at text[*at]; *at moves past it. False,
// *at unchanged, when no valid sequence starts there (a stray or missing
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF).
bool DecodeUtf8(const std::string& text, size_t* at, char32_t* code) {
    // Where char is signed, a byte from 0x80 up would be negative without this cast and pass the
    // "lead < 0x80" test as ASCII.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(*at);
    int extra;
    char32_t value;
    // The smallest code point that needs this many bytes. Anything lower is an overlong form: C0
    // 80 yields 0, which is below 0x80.
    char32_t least;
    if (lead < 0x80) {
        ++*at;
        *code = lead;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        value = lead & 0x1F;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        value = lead & 0x0F;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return false;
    }
    // The sum is the index of the last continuation byte, so a sequence cut off by the end of the
    // text is refused before it is read.
    if (*at + static_cast<size_t>(extra) >= text.size()) {
        return false;
    }
    for (int i = 1; i <= extra; ++i) {
        const unsigned char next = byte(*at + static_cast<size_t>(i));
        if ((next & 0xC0) != 0x80) {
            return false;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    // The surrogate test also keeps the byte escapes unambiguous. Without it ED B2 80 would decode
    // to U+DC80, the escape for the single byte 80, and come back as that one byte.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return false;
    }
    *at += static_cast<size_t>(extra) + 1;
    *code = value;
    return true;
}

// The hexadecimal reading of std::stoull: white space, an optional sign, an
// optional "0x", then digits. False when no digit was found; *overflow when
// the digits do not fit 64 bits.
bool ReadHexNumber(const std::string& text, uint64_t* value, bool* overflow) {
    const char* start = text.c_str();
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // taken for a new one.
    errno = 0;
    const unsigned long long number = std::strtoull(start, &end, 16);
    // Only a missing number fails. Text after the digits is ignored, so "12xyz" reads as 0x12.
    if (end == start) {
        return false;
    }
    *overflow = errno == ERANGE;
    *value = number;
    return true;
}

}  // namespace

std::string StringUtils::WideToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate must be followed by its low half; at the end of the text or before
            // another unit it has no UTF-8 form.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) {
                throw std::range_error(kToBytesError);
            }
            // Joins the ten payload bits of each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // U+1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= kEscapedByteBase + 0x80 && unit <= kEscapedByteBase + 0xFF) {
            out += static_cast<char>(unit - kEscapedByteBase);  // a byte that was not UTF-8
            continue;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            // Reached by U+DC00 to U+DC7F and U+DD00 to U+DFFF, lone units that Utf8ToWide does
            // not produce. The escape branch has to come before this one, because its range lies
            // inside it.
            throw std::range_error(kToBytesError);
        }
        AppendUtf8(out, unit);
    }
    return out;
}

// Null counts as empty text, and reading stops at the first zero unit.
std::string StringUtils::WideCStrToUtf8(const char16_t* text) {
    return WideToUtf8(text != nullptr ? std::u16string(text) : std::u16string());
}

std::u16string StringUtils::Utf8ToWide(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        char32_t code = 0;
        // A failed decode leaves the position alone, so exactly one byte is escaped and decoding
        // resumes at the next. E2 41 becomes U+DCE2 and then "A".
        if (!DecodeUtf8(text, &at, &code)) {
            out += static_cast<char16_t>(kEscapedByteBase + static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (code >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

std::u16string StringUtils::Utf8CStrToWide(const char* text) {
    return Utf8ToWide(text != nullptr ? std::string(text) : std::string());
}

std::string StringUtils::CStrToString(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

// The digits per byte vary: below 0x10 there is one, and from 0x80 up sign extension makes eight.
// The bytes 0A E9 give "a" and "ffffffe9".
std::string StringUtils::ToHexString(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // As "%x" prints the byte promoted from a signed char.
        auto widened = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
        char digits[8];
        int count = 0;
        // Runs at least once so that a zero byte prints "0". Digits come out lowest first and are
        // written in reverse below.
        do {
            digits[count++] = kDigits[widened & 0xF];
            widened >>= 4;
        } while (widened != 0);
        while (count > 0) {
            out += digits[--count];
        }
    }
    return out;
}

// A result of 0 can mean the number zero or a failure; only the log record tells them apart.
uint32_t StringUtils::string_to_hex(const std::string& text, int64_t logWriterIndex) {
    uint64_t value = 0;
    bool overflow = false;
    const char* error = nullptr;
    if (!ReadHexNumber(text, &value, &overflow)) {
        error = "invalid stoul argument";
    } else if (overflow || value > 0xFFFFFFFFULL) {
        error = "stoul argument out of range";
    }
    if (error != nullptr) {
        WriteLogRecord(logWriterIndex, kSeverityError, std::string(", exception: ") + error);
        return 0;
    }
    return static_cast<uint32_t>(value);
}

// Uses the full 64-bit range, so a wrapped "-1" is returned as the largest value without an error.
// Failures are logged and give 0.
uint64_t StringUtils::string_to_unsigned_long_long(const std::string& text,
                                                   int64_t logWriterIndex) {
    uint64_t value = 0;
    bool overflow = false;
    const char* error = nullptr;
    if (!ReadHexNumber(text, &value, &overflow)) {
        error = "invalid stoull argument";
    } else if (overflow) {
        error = "stoull argument out of range";
    }
    if (error != nullptr) {
        WriteLogRecord(logWriterIndex, kSeverityError, std::string(", exception: ") + error);
        return 0;
    }
    return value;
}

std::string StringUtils::ToZeroPaddedString(int32_t value, int width) {
    std::string text = std::to_string(value);
    // Longer numbers are not cut. This return also keeps the subtraction below from going
    // negative, even for a width of zero or less.
    if (static_cast<int>(text.size()) >= width) {
        return text;
    }
    // The sign counts toward the width and stays in front of the zeros: -5 at width 4 gives
    // "-005".
    const bool negative = value < 0;
    std::string digits = negative ? text.substr(1) : text;
    std::string padded(static_cast<size_t>(width) - text.size(), '0');
    return (negative ? "-" : "") + padded + digits;
}

std::string StringUtils::ReplaceAll(const std::string& source, const std::string& search,
                                    const std::string& replacement) {
    // An empty search would match at the same position for ever and the loop would not end.
    if (search.empty()) {
        return source;
    }
    std::string out;
    out.reserve(source.size());
    size_t from = 0;
    for (;;) {
        const size_t hit = source.find(search, from);
        if (hit == std::string::npos) {
            out.append(source, from, std::string::npos);
            return out;
        }
        out.append(source, from, hit - from);
        out += replacement;
        // Continues behind the match in the source, so the replacement is not searched again and
        // replacing "a" by "aa" ends.
        from = hit + search.size();
    }
}

void StringUtils::TrimLeft(std::string& text) {
    size_t count = 0;
    // isspace is undefined for negative values other than EOF, hence the cast.
    while (count < text.size() && std::isspace(static_cast<unsigned char>(text[count])) != 0) {
        ++count;
    }
    text.erase(0, count);
}

// Appends to pieces without clearing it, unlike Split. An expression that is not valid throws
// std::regex_error.
void StringUtils::SplitByRegex(const char* expression, const std::string& source,
                               std::vector<std::string>& pieces) {
    const std::regex pattern(expression != nullptr ? expression : "", std::regex::ECMAScript);
    // Index -1 selects the text between the matches instead of the matches themselves.
    std::sregex_token_iterator it(source.begin(), source.end(), pattern, -1);
    for (const std::sregex_token_iterator end; it != end; ++it) {
        pieces.push_back(it->str());
    }
}

void StringUtils::Split(const std::string& source, const std::string& separator,
                        std::vector<std::string>& pieces) {
    pieces.clear();
    if (source.empty()) {
        return;
    }
    if (separator.empty()) {
        pieces.push_back(source);
        return;
    }
    size_t from = 0;
    for (;;) {
        const size_t hit = source.find(separator, from);
        if (hit == std::string::npos) {
            // Empty pieces inside the text are kept but one after a final separator is not:
            // "a,,b," gives "a", "" and "b".
            if (from < source.size()) {
                pieces.push_back(source.substr(from));
            }
            return;
        }
        pieces.push_back(source.substr(from, hit - from));
        from = hit + separator.size();
    }
}

std::string StringUtils::DecodeHtmlEntities(const std::string& text) {
    struct Entity {
        const char* named;
        const char* numeric;
        char character;
    };
    // A null marks a form that is not recognised for that character. Names match by exact case,
    // and "&nbsp;" becomes an ordinary space.
    static const Entity kEntities[] = {
        {nullptr, "&#33;", '!'}, {"&quot;", "&#34;", '"'},  {nullptr, "&#35;", '#'},
        {"&amp;", "&#38;", '&'}, {"&apos;", "&#39;", '\''}, {nullptr, "&#43;", '+'},
        {nullptr, "&#45;", '-'}, {nullptr, "&#46;", '.'},   {"&lt;", "&#60;", '<'},
        {"&gt;", "&#62;", '>'},  {"&nbsp;", nullptr, ' '},
    };
    if (text.find('&') == std::string::npos) {
        return text;
    }
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] != '&') {
            out += text[at++];
            continue;
        }
        bool decoded = false;
        for (const Entity& entity : kEntities) {
            for (const char* form : {entity.named, entity.numeric}) {
                if (form != nullptr && text.compare(at, std::strlen(form), form) == 0) {
                    out += entity.character;
                    // Moves past the whole entity, so the output is not decoded twice: "&amp;lt;"
                    // gives "&lt;" and not "<".
                    at += std::strlen(form);
                    decoded = true;
                    break;
                }
            }
            if (decoded) {
                break;
            }
        }
        // An ampersand that starts no listed entity is copied as it stands.
        if (!decoded) {
            out += text[at++];
        }
    }
    return out;
}

std::string StringUtils::ToLower(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

int StringUtils::CompareNoCase(const std::string& a, const std::string& b) {
    return ToLower(a).compare(ToLower(b));
}

// Expects bare digits, since every character counts toward the groups of three.
std::string StringUtils::AddThousandsSeparators(const std::string& digits) {
    if (digits.size() <= 3) {
        return digits;
    }
    std::string out;
    // The first group takes the remainder, so "1234567" becomes "1,234,567". A length divisible by
    // three starts with a full group, which avoids a leading comma.
    const size_t lead = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out.append(digits, 0, lead);
    for (size_t at = lead; at < digits.size(); at += 3) {
        out += ',';
        out.append(digits, at, 3);
    }
    return out;
}

std::string StringUtils::MakeJsonParseErrorText(const std::string& jsonText,
                                                const std::exception& error) {
    std::string text = "failed to parse json";
    if (!jsonText.empty()) {
        text += ", json:";
        text += jsonText;
    }
    text += ", exception: ";
    text += error.what();
    return text;
}

std::string StringUtils::PercentEncoded(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // Unsigned, so that the shift below yields 0 to 15 as an index into kHex. The explicit ranges
    // keep the result independent of the locale.
    for (unsigned char c : value) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

}  // namespace restapipp
