// NULL-safe C-string and memory functions, single-byte helpers, and the ASCII
// lower-case table that every case-insensitive operation of the suite shares.
//
// Conventions for every function here:
// - A null pointer counts as absent: as the empty text for reads, as "nothing
//   to do" for writes. No function here crashes on a null argument.
// - Byte order comparisons (QvStrcmp, QvStrncmp, QvStricmp) compare bytes as
//   signed 8-bit values, so bytes 128 to 255 order before NUL and before every
//   ASCII byte. QvMemcmp alone compares unsigned bytes.
// - Case folding touches only the ASCII letters A to Z.
// - Heap blocks returned here come from the C heap (malloc); the caller
//   releases them with free. A null result means the allocation failed.
// - Thread-safe: nothing here holds state besides the constant table.
#pragma once

#include <cstdint>

// Maps the bytes 'A'..'Z' to 'a'..'z' and every other byte to itself.
extern const unsigned char QvLowerCaseTable[256];

// One byte through the lower-case table.
inline char QvToLowerAscii(char c) {
    return static_cast<char>(QvLowerCaseTable[static_cast<unsigned char>(c)]);
}

// The value 0..15 of a hexadecimal digit of either case; -1 for any other byte.
inline int QvHexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Length of the text in bytes; 0 for null.
int64_t QvStrlen(const char* text);

// Compares count bytes as unsigned values: -1, 0 or 1. Gives 0 when either
// pointer is null or count is not positive.
int QvMemcmp(const void* a, const void* b, int64_t count);

// -1, 0 or 1 in the signed byte order; null counts as the empty text.
int QvStrcmp(const char* a, const char* b);

// As QvStrcmp, each byte taken through the lower-case table first.
int QvStricmp(const char* a, const char* b);

// As QvStrcmp over at most count bytes, stopping after a NUL. 0 when count is
// not positive.
int QvStrncmp(const char* a, const char* b, int64_t count);

// Copies source and its terminator into destination (which must have room).
// Returns the number of text bytes copied, terminator not counted. A null
// source writes an empty text; a null destination copies nothing and gives 0.
int64_t QvStrcpy(char* destination, const char* source);

// Copies at most count bytes of source and always terminates: destination must
// hold count + 1 bytes. Nothing for a null destination or a negative count.
void QvStrncpy(char* destination, const char* source, int64_t count);

// Appends source to the text in destination (which must have room).
// Nothing for a null destination or source.
void QvStrcat(char* destination, const char* source);

// New heap copy of the text; null gives a new empty text. The caller frees the
// result with free; null when memory ran out.
char* QvStrdup(const char* text);

// New heap copy of at most count bytes of the text, terminated; a null text or
// a count below 1 gives a new empty text. The caller frees the result with
// free; null when memory ran out.
char* QvStrDupN(const char* text, int64_t count);

// Pointer to the first occurrence of needle in haystack; null when either is
// null or empty, or there is none.
const char* QvStrstr(const char* haystack, const char* needle);
inline char* QvStrstr(char* haystack, const char* needle) {
    return const_cast<char*>(QvStrstr(static_cast<const char*>(haystack), needle));
}

// The same with both texts folded through the lower-case table.
const char* QvStristr(const char* haystack, const char* needle);
inline char* QvStristr(char* haystack, const char* needle) {
    return const_cast<char*>(QvStristr(static_cast<const char*>(haystack), needle));
}

// Copies count bytes when both pointers are set and count is positive. The
// blocks must not overlap.
void QvMemcpy(void* destination, const void* source, int64_t count);

// Fills count bytes with value; nothing for null or a count below 1.
void QvMemset(void* pointer, int value, int64_t count);

// Zeroes count bytes; nothing for null or a count below 1.
void QvZeroMemory(void* pointer, int32_t count);
// Zeroes a block whose size needs a 64-bit count (large bucket arrays).
void QvZeroMemory64(void* pointer, uint64_t count);

// Reads an optional '+' or '-' and the decimal digits after it, up to the
// first other byte, with 64-bit wrap-around. False (value untouched) when no
// digit follows the sign.
bool QvParseDecimal(const char* text, int64_t* value);

// Character-class tests: false for null, true for the empty text.
bool IsPrintableAscii(const char* text);  // every byte 32 to 126
bool IsAllDigits(const char* text);       // every byte '0' to '9'
bool IsHexDigits(const char* text);       // every byte 0-9, a-f or A-F
