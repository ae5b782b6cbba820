/*
 * Decides what the install dialog shows and which control a mouse position hits, using plain
 * functions that keep no state and draw nothing. Elapsed seconds become a bar width or text index,
 * coordinates become a row or a yes or no, and texts are checked, formatted or mapped to a service
 * address. Box edges are inclusive.
 */
#include "dialog/qvinstalldialog_rules.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "qvdeployment.h"

namespace installdialog {

namespace {

// The position is the language's index and its row in the list, so reordering changes what a click
// on a row selects.
constexpr const char* kLanguages[kLanguageCount] = {"en_US", "ja_JP", "zh_TW", "zh_CN",
                                                    "ko_KR", "fr_FR", "de_DE", "es_ES",
                                                    "it_IT", "ru_RU", "pt_BR"};

bool OneOf(const std::string& locale, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (locale == name) return true;
    }
    return false;
}

// The UTF-16 length of UTF-8 text: one unit per character, two for those
// beyond the basic plane (lead bytes 0xF0 and above).
size_t Utf16Length(const std::string& utf8) {
    size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

}  // namespace

// The pieces meet without a jump: 29 s gives 60 and 30 s gives 62, 119 s gives 151 and 120 s gives
// 152, and 238 s already reaches the final 196.
int ProgressWidthAt(int64_t s) {
    if (s < 1) return 2;
    if (s < 30) return static_cast<int>(2 * s + 2);
    if (s < 120) return static_cast<int>(s + 32);
    if (s < 239) return static_cast<int>(45 * (s - 120) / 120 + 152);
    return 196;
}

// Each text lasts 20 seconds: 19 gives 0, 20 gives 1, and from 100 on it stays at 5.
int EducationIndexAt(int64_t s) {
    if (s < 0) return 0;
    return s >= 100 ? 5 : static_cast<int>(s / 20);
}

// There is no upper edge here; callers test the top themselves.
bool PointInBox(int x, int y, int left, int bottom, int right) {
    return left <= x && x <= right && y <= bottom;
}

// The limit of 50 is in UTF-16 units, so 25 characters beyond the basic plane fit and 26 do not.
// Bytes of multi-byte characters are 128 or more and pass the control-character test.
bool IsCredentialTextCompliant(const std::string& utf8) {
    if (utf8.empty() || Utf16Length(utf8) > 50) return false;
    for (unsigned char c : utf8) {
        if (c < 32 || c == 127) return false;
    }
    return true;
}

// Any index outside the table gives an empty name, including the -1 of LanguageRowAt.
const char* LanguageName(int index) {
    return index >= 0 && index < kLanguageCount ? kLanguages[index] : "";
}

bool IsLongTextLanguage(const std::string& locale) {
    return OneOf(locale, {"ja_JP", "ko_KR", "fr_FR", "de_DE", "es_ES", "ru_RU", "pt_BR"});
}

bool EducationTextStartsHigher(const std::string& locale) {
    return OneOf(locale, {"ko_KR", "fr_FR", "de_DE", "es_ES", "ru_RU", "pt_BR"});
}

int LanguageRowAt(int x, int y, bool mouseMove) {
    // Rows are 20 high. At y = 48 the division -1 / 20 truncates to 0, so that line belongs to row
    // 0; 69 starts row 1 and 268 gives row 10.
    if (y >= 48 && PointInBox(x, y, 396, mouseMove ? 268 : 269, 519)) return (y - 49) / 20;
    return -1;
}

// The line y = 48 also lies in the first row of LanguageRowAt, so the caller's order of tests
// decides there.
bool HitsLanguageButton(int x, int y) { return y >= 26 && PointInBox(x, y, 395, 48, 519); }
bool HitsSignInButton(int x, int y) { return y >= 375 && PointInBox(x, y, 198, 418, 336); }
bool HitsCompletionButton(int x, int y) { return y >= 395 && PointInBox(x, y, 182, 418, 321); }

std::string FormatCategorySize(const std::string& bytesText, const std::string& locale) {
    // Digits only: a value the scan statistics cannot hold counts as 0.
    uint64_t bytes = 0;
    // Nineteen digits always fit in 64 bits unsigned, so the conversion cannot overflow.
    bool digits = !bytesText.empty() && bytesText.size() <= 19;
    for (char c : bytesText) digits = digits && c >= '0' && c <= '9';
    if (digits) bytes = std::strtoull(bytesText.c_str(), nullptr, 10);
    uint64_t megabytes = bytes / 1048576;
    // A non-empty category under one megabyte shows as 1 MB; only zero bytes show as 0 MB.
    if (bytes > 0 && megabytes == 0) megabytes = 1;
    std::string text = std::to_string(megabytes);
    const char* separator = OneOf(locale, {"de_DE", "it_IT", "es_ES", "pt_BR", "ru_RU"}) ? "."
                            : locale == "fr_FR"                                      ? " "
                                                                                     : ",";
    // Separators 3, 7 and 11 characters from the right (each counting those before it).
    for (size_t at : {3u, 7u, 11u}) {
        // 1234567 becomes 1234,567 and then, now 8 long, 1,234,567.
        if (text.size() > at) text.insert(text.size() - at, separator);
    }
    return text + " MB";
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
    // An empty search text would match at every position. Resuming behind the inserted text lets
    // the replacement contain the search text without looping.
    if (what.empty()) return text;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
    return text;
}

std::string ApiUrlForCentralAuthority(const std::string& caUrl) {
    auto has = [&](const char* domain) {
        // The dot and slash tie the match to a whole domain ending, and the slash appended below
        // lets an address without a path match. Only the address is lowercased, so the domain
        // constants must be lowercase.
        const std::string host = "." + std::string(domain) + "/";
        std::string lower = caUrl;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.empty() || lower.back() != '/') lower += "/";
        return lower.find(host) != std::string::npos;
    };
    if (has(kQvStaging1Domain)) return kQvStaging1CloudApiUrl;
    if (has(kQvStaging2Domain)) return kQvStaging2CloudApiUrl;
    if (has(kQvTestDomain)) return kQvTestCloudApiUrl;
    if (has(kQvDevelopmentDomain)) return std::string("https://api100.") + kQvDevelopmentCloudApiDomain + "/";
    // An address of no listed domain, even an empty one, gets the public service.
    return std::string(kQvR7PublicApiUrl) + "/";
}

std::string LinkInMessage(const std::string& message) {
    const size_t start = message.find("http");
    if (start == std::string::npos) return "";
    // The link runs to the first space or carriage return, or else to the end of the message.
    const size_t end = message.find_first_of("\r ", start);
    return message.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace installdialog
