// StringUtils: the REST library's text helpers (UTF-8 and UTF-16 conversion,
// splitting, replacing, hexadecimal numbers, HTML entities), and MakeMessage,
// which joins the words of a log text.
//
// Texts are UTF-8 byte strings; "wide" texts are UTF-16 (std::u16string), the
// form in which the library hands paths and interface texts to Windows. All
// functions are static, keep no state and may be called from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace restapipp {

class StringUtils {
public:
    // UTF-16 to UTF-8 and back. Every byte string survives the trip through
    // wide text unchanged, as host file names need (a Linux name need not be
    // UTF-8): a byte that belongs to no valid UTF-8 sequence becomes the
    // lone low surrogate U+DC00 plus the byte (U+DC80 to U+DCFF), which no
    // valid UTF-8 yields, and such a surrogate becomes that byte again.
    // Utf8ToWide never throws; WideToUtf8 throws std::range_error for any
    // other lone surrogate (nothing is caught inside). A null C text
    // converts as the empty text.
    static std::string WideToUtf8(const std::u16string& text);
    static std::string WideCStrToUtf8(const char16_t* text);
    static std::u16string Utf8ToWide(const std::string& text);
    static std::u16string Utf8CStrToWide(const char* text);

    // The text of a C string; null gives the empty text.
    static std::string CStrToString(const char* text);

    // Every byte, taken as a signed 8-bit value widened to 32 bits, in
    // lower-case hexadecimal without padding or separators: 0x41 gives "41",
    // 0x05 gives "5", 0xE9 gives "ffffffe9".
    static std::string ToHexString(const std::string& bytes);
    // Percent-encoding of a URL query value (RFC 3986: letters, digits and
    // "-._~" stay).
    static std::string PercentEncoded(const std::string& value);

    // The text read as a hexadecimal number as std::stoul / std::stoull read
    // it with base 16 (leading white space skipped, "0x" accepted, reading
    // stops at the first character that is no hexadecimal digit). No digit,
    // or a value beyond 32 (64) bits, gives 0 and one ERROR record
    // ", exception: invalid stoul argument" (or "stoul argument out of
    // range", "stoull" for the 64-bit form) through the log writer index
    // (-1 logs nothing). Never throws.
    static uint32_t string_to_hex(const std::string& text, int64_t logWriterIndex);
    static uint64_t string_to_unsigned_long_long(const std::string& text, int64_t logWriterIndex);

    // The decimal text left-padded with "0" to the width, a minus sign moved
    // in front of the padding (-5 with width 3 gives "-05"); a text already as
    // long as the width is returned whole.
    static std::string ToZeroPaddedString(int32_t value, int width);

    // Every occurrence of search replaced, left to right; the search goes on
    // after each inserted replacement, so a replacement that holds the search
    // text is not replaced again. An empty search text changes nothing.
    static std::string ReplaceAll(const std::string& source, const std::string& search,
                                  const std::string& replacement);

    // Removes leading white space (the C library's space test).
    static void TrimLeft(std::string& text);

    // Appends the pieces of the source between matches of the regular
    // expression (ECMAScript grammar) to the list, which is not cleared: an
    // empty piece before the first match is kept, an empty one after the last
    // is not; without a match the whole source is one piece.
    static void SplitByRegex(const char* expression, const std::string& source,
                             std::vector<std::string>& pieces);

    // Clears the list and fills it with the pieces between separators, empty
    // ones included, except an empty last piece. An empty source gives no
    // piece. The separator must not be empty (an empty one gives the source
    // as one piece).
    static void Split(const std::string& source, const std::string& separator,
                      std::vector<std::string>& pieces);

    // Decodes the HTML entities the library meets ("&amp;", "&lt;", "&gt;",
    // "&quot;", "&apos;", "&nbsp;" and the numeric forms of ! " # & ' + - . <
    // >), left to right, never decoding what a replacement produced; an "&"
    // that starts no known entity stays.
    static std::string DecodeHtmlEntities(const std::string& text);

    // A copy lower-cased byte by byte (ASCII letters only).
    static std::string ToLower(const std::string& text);

    // Compares the lower-case copies: negative, 0 or positive.
    static int CompareNoCase(const std::string& a, const std::string& b);

    // "," every three characters from the right ("7654321" gives
    // "7,654,321"); texts of three characters or fewer are returned whole.
    static std::string AddThousandsSeparators(const std::string& digits);

    // "failed to parse json", then ", json:" and the JSON text when it is not
    // empty, then ", exception: " and the exception's text.
    static std::string MakeJsonParseErrorText(const std::string& jsonText,
                                              const std::exception& error);
};

// Joins the parts of a message with one space between neighbours: texts as
// they are, numbers in decimal (as an output string stream prints them).
template <typename... Parts>
std::string MakeMessage(const Parts&... parts) {
    std::string message;
    bool first = true;
    auto add = [&](const auto& part) {
        if (!first) {
            message += ' ';
        }
        first = false;
        using Raw = std::remove_cvref_t<decltype(part)>;
        using Part = std::decay_t<decltype(part)>;
        if constexpr (std::is_array_v<Raw>) {
            message += part;
        } else if constexpr (std::is_same_v<Part, const char*> || std::is_same_v<Part, char*>) {
            if (part != nullptr) {
                message += part;
            }
        } else if constexpr (std::is_convertible_v<const Part&, std::string_view>) {
            message += std::string_view(part);
        } else {
            std::ostringstream text;
            text << part;
            message += text.str();
        }
    };
    (add(parts), ...);
    return message;
}

}  // namespace restapipp
