/*
 * Wraps the C library's string and memory calls with argument checks, and uses its own loops where
 * byte order or case folding must differ from the library. The text comparisons, QvStrcpy and
 * QvStrncpy turn a null source into an empty text through one helper, so the code after it works
 * on real pointers. The text comparisons walk both inputs in step and stop at the first difference
 * or at a shared terminator. Both duplicating functions end in QvStrDupN, the one place that
 * allocates. The character-class tests share one template and differ in the predicate they pass.
 */
#include "text/qvcstring.h"

#include <cstdlib>
#include <cstring>

namespace {

// The C library promises only the sign of a memcmp result, not its size; reducing it to -1, 0 or 1
// lets callers test for equality with those values.
int Sign(int difference) {
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

template <typename Predicate>
bool EveryByte(const char* text, Predicate accepts) {
    // Null is rejected before the loop to keep it apart from the empty text, for which the loop
    // body never runs and the answer is true.
    if (text == nullptr) {
        return false;
    }
    for (const char* p = text; *p != '\0'; p++) {
        if (!accepts(static_cast<unsigned char>(*p))) {
            return false;
        }
    }
    return true;
}

bool IsHexDigitByte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Byte values 65 to 90 ('A' to 'Z') map to 97 to 122; the rest to themselves.
// clang-format off
const unsigned char QvLowerCaseTable[256] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
    32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47,
    48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63,
    64, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 91, 92, 93, 94, 95,
    96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127,
    128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143,
    144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 155, 156, 157, 158, 159,
    160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175,
    176, 177, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 191,
    192, 193, 194, 195, 196, 197, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207,
    208, 209, 210, 211, 212, 213, 214, 215, 216, 217, 218, 219, 220, 221, 222, 223,
    224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237, 238, 239,
    240, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, 254, 255,
};
// clang-format on

int64_t QvStrlen(const char* text) {
    return text != nullptr ? static_cast<int64_t>(strlen(text)) : 0;
}

int QvMemcmp(const void* a, const void* b, int64_t count) {
    if (a == nullptr || b == nullptr || count <= 0) {
        return 0;
    }
    // The count is known to be positive here, so the cast cannot turn a negative number into a
    // huge size.
    return Sign(memcmp(a, b, static_cast<size_t>(count)));
}

int QvStrcmp(const char* a, const char* b) {
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (;; a++, b++) {
        // The cast fixes the order whether or not plain char is signed on the platform: byte 0xC3
        // becomes -61, below both NUL and 'Z' (90).
        signed char x = static_cast<signed char>(*a);
        signed char y = static_cast<signed char>(*b);
        if (x != y) {
            return x < y ? -1 : 1;
        }
        // x equals y here, so a zero means both texts ended together. If only one had ended, the
        // test above would have returned, so neither pointer moves past its terminator.
        if (x == 0) {
            return 0;
        }
    }
}

int QvStricmp(const char* a, const char* b) {
    a = OrEmpty(a);
    b = OrEmpty(b);
    for (;; a++, b++) {
        // Folding comes before the comparison and can reverse the order: '[' (91) is above 'A'
        // (65), but below the folded 'a' (97).
        signed char x = static_cast<signed char>(QvToLowerAscii(*a));
        signed char y = static_cast<signed char>(QvToLowerAscii(*b));
        if (x != y) {
            return x < y ? -1 : 1;
        }
        if (x == 0) {
            return 0;
        }
    }
}

int QvStrncmp(const char* a, const char* b, int64_t count) {
    a = OrEmpty(a);
    b = OrEmpty(b);
    // Bytes are read only while i is below count, so neither text needs a terminator within its
    // first count bytes.
    for (int64_t i = 0; i < count; i++) {
        signed char x = static_cast<signed char>(a[i]);
        signed char y = static_cast<signed char>(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
        if (x == 0) {
            return 0;
        }
    }
    return 0;
}

int64_t QvStrcpy(char* destination, const char* source) {
    if (destination == nullptr) {
        return 0;
    }
    size_t n = strlen(OrEmpty(source));
    // The length is measured before anything is written, and memmove allows source to overlap
    // destination. The extra byte carries the terminator.
    memmove(destination, OrEmpty(source), n + 1);
    return static_cast<int64_t>(n);
}

void QvStrncpy(char* destination, const char* source, int64_t count) {
    if (destination == nullptr || count < 0) {
        return;
    }
    // strnlen looks at no more than count bytes, so source may lack a terminator. With "abcdef"
    // and count 3, n is 3 and the terminator lands in destination[3], the fourth byte. Unlike
    // strncpy, the rest of the buffer is not filled with zeros.
    size_t n = strnlen(OrEmpty(source), static_cast<size_t>(count));
    memmove(destination, OrEmpty(source), n);
    destination[n] = '\0';
}

void QvStrcat(char* destination, const char* source) {
    if (destination == nullptr || source == nullptr) {
        return;
    }
    // The end is found by scanning, so destination must already hold a terminated text, and
    // repeated appends rescan it each time.
    QvStrcpy(destination + strlen(destination), source);
}

char* QvStrdup(const char* text) {
    return QvStrDupN(text, QvStrlen(text));
}

char* QvStrDupN(const char* text, int64_t count) {
    // Both guards come before strnlen: it must not get a null pointer, and a negative count would
    // become a huge size.
    size_t n = (text == nullptr || count < 1) ? 0 : strnlen(text, static_cast<size_t>(count));
    char* copy = static_cast<char*>(malloc(n + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    if (n > 0) {
        memcpy(copy, text, n);
    }
    copy[n] = '\0';
    return copy;
}

const char* QvStrstr(const char* haystack, const char* needle) {
    // strstr would report a match at the start for an empty needle; this returns null instead.
    if (haystack == nullptr || needle == nullptr || *needle == '\0') {
        return nullptr;
    }
    return strstr(haystack, needle);
}

const char* QvStristr(const char* haystack, const char* needle) {
    if (haystack == nullptr || needle == nullptr || *needle == '\0') {
        return nullptr;
    }
    const char first = QvToLowerAscii(*needle);
    for (const char* h = haystack; *h != '\0'; h++) {
        if (QvToLowerAscii(*h) != first) {
            continue;
        }
        const char* a = h + 1;
        const char* b = needle + 1;
        // The haystack's terminator also ends this loop, because NUL folds to itself and cannot
        // equal a non-zero needle byte. Searching "File" for "FILES" stops at 'S' against NUL.
        while (*b != '\0' && QvToLowerAscii(*a) == QvToLowerAscii(*b)) {
            a++;
            b++;
        }
        if (*b == '\0') {
            return h;
        }
    }
    return nullptr;
}

void QvMemcpy(void* destination, const void* source, int64_t count) {
    if (destination != nullptr && source != nullptr && count > 0) {
        memcpy(destination, source, static_cast<size_t>(count));
    }
}

void QvMemset(void* pointer, int value, int64_t count) {
    if (pointer != nullptr && count > 0) {
        memset(pointer, value, static_cast<size_t>(count));
    }
}

void QvZeroMemory(void* pointer, int32_t count) {
    if (pointer != nullptr && count > 0) {
        memset(pointer, 0, static_cast<size_t>(count));
    }
}

void QvZeroMemory64(void* pointer, uint64_t count) {
    if (pointer != nullptr && count > 0) {
        memset(pointer, 0, static_cast<size_t>(count));
    }
}

bool IsPrintableAscii(const char* text) {
    return EveryByte(text, [](unsigned char c) { return c >= 32 && c <= 126; });
}

bool QvParseDecimal(const char* text, int64_t* value) {
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        text++;
    }
    // At least one digit must follow the sign, so "-" and "+-5" both fail here.
    if (*text < '0' || *text > '9') {
        return false;
    }
    uint64_t v = 0;  // wraps around on overflow, as callers expect
    for (; *text >= '0' && *text <= '9'; text++) {
        // Unsigned arithmetic makes overflow well defined. It also lets the smallest 64-bit value
        // parse exactly: its digits reach 2^63, which fits in v, and the negation is done before
        // the cast.
        v = v * 10 + static_cast<uint64_t>(*text - '0');
    }
    *value = static_cast<int64_t>(negative ? 0 - v : v);
    return true;
}

bool IsAllDigits(const char* text) {
    // The empty text passes here but QvParseDecimal rejects it, and a long run of digits passes
    // although parsing it would wrap.
    return EveryByte(text, [](unsigned char c) { return c >= '0' && c <= '9'; });
}

bool IsHexDigits(const char* text) {
    return EveryByte(text, IsHexDigitByte);
}
