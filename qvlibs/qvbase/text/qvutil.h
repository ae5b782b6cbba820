// QvUtil: the suite's stateless coders (Base64, URL form coding, JSON and XML
// escaping, hex, unsafe-character cleaning), SHA-1 helpers, pseudo-random
// values and method B, the reversible scrambling of values that one process
// of the suite hands to another.
//
// Functions that fill a QvString empty it first, except where a null input
// makes them return before (see each). Heap blocks they return come from
// malloc and are freed by the caller with free. Only the pseudo-random
// generator keeps state (seeded once per process); everything else may run
// on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class QvString;

class QvUtil {
public:
    // ---- Text encodings ----

    // Base64 (RFC 4648 alphabet, "=" padding) into a new malloc'ed buffer of
    // *count characters, not NUL-terminated; a line feed follows every 19th
    // full 3-byte group. False when memory runs out (buffer null, count 0).
    // An empty input succeeds with a count of 0 and a buffer to free.
    static bool Base64Encode(const void* bytes, int count, char** text, int* textCount);

    // Form-encodes the text: space as "+", 26 punctuation characters and
    // every byte below 0x20 or above 0x7F as "%xx" (lower-case hex). Null
    // text or output: nothing is done.
    static void UrlEncode(const char* text, QvString* output);

    // Decodes a form-encoded text ("+" as space, "%xx"); malformed "%"
    // sequences are logged and skipped. Null text or output: nothing is done.
    static void UrlDecode(const char* text, QvString* output);

    // Escapes the text for use inside a JSON string literal (without the
    // quotes): \" \/ \n \r \t \f \\ \b, other control bytes as "%xx".
    // Null text or output: nothing is done.
    static void JsonEscape(const char* text, QvString* output);

    // Two lower-case hex digits per byte. Null bytes give an empty output.
    static void HexEncode(const void* bytes, int count, QvString* output);
    // HexEncode of exactly the input's bytes, embedded NULs included.
    static void HexEncodeQvString(const QvString* input, QvString* output);

    // Decodes hex text (either case) into a new malloc'ed buffer with a NUL
    // after the last byte. False (buffer null, count 0) for null arguments,
    // an odd length (logged), no memory (logged) or a non-hex character.
    static bool HexDecode(const char* hex, unsigned char** bytes, int* count);
    // HexDecode into the output; on failure the output is empty.
    static bool HexDecodeToQvString(const char* hex, QvString* output);

    // Replaces each UTF-16 unit below U+0020, and U+0022, U+0027, U+0060 and
    // U+0092, by "_". True when anything was replaced; otherwise the text is
    // left byte for byte as it was.
    static bool ReplaceUnsafeCharsWithUnderscore(QvString* text);

    // ---- Hashes, random values and method B ----

    // The 40-character lower-case SHA-1 text of the buffer (a length of 0 or
    // less: of no bytes). A null output: nothing is done.
    static void Sha1HexOfBuffer(const void* buffer, int32_t length, QvString* output);
    static void Sha1HexOfLargeBuffer(const void* buffer, QvString* output, int64_t length);
    // The SHA-1 text of buffer + second buffer (when given with a positive
    // length) + an 8-character text (when given).
    static void Sha1HexOfBufferWithSuffix(const void* buffer, int32_t length, const void* second,
                                          int32_t secondLength, const char* eightChars,
                                          QvString* output);

    // The 4-character qvsanity code of the text's bytes: the characters at
    // kQvSanityCodePositions (qvdeployment.h) of their lower-case SHA-1 text.
    static void MakeQvSanityCode(const QvString* text, QvString* output);

    // A pseudo-random integer from low to high inclusive (low not above
    // high). Ranges wider than 32,768 values are covered only in their lowest
    // 32,768 values, as the C runtime the suite was made for draws them.
    static int RandomIntInRange(int low, int high);
    // count random lower-case hex digits (empty for 0 or less).
    static void RandomHexString(int count, QvString* output);

    // The method-B text of the bytes: 2 x (length + 15) lower-case hex
    // characters, different on every call.
    static void QvEncryptMethodB(const void* bytes, int32_t length, QvString* output);
    // Decodes a method-B text into a new malloc'ed block with a NUL after the
    // bytes. False (null result, length 0) for a text that is not one.
    static bool QvDecryptMethodB(const QvString* text, unsigned char** result,
                                 int32_t* resultLength);
    // The substitution step of method B, in place.
    static void SubstituteBytesMethodB(unsigned char* bytes, int32_t count);
};

// The five XML entities (&quot; &amp; &apos; &lt; &gt;); other bytes copied.
std::string XmlEscapeStdString(const std::string& text);

// How a secret (password, token, code, key) appears in a log line: its
// length only, "xXxXxXx(length=N)".
std::string MaskedSecretForLog(std::string_view secret);

// The SHA-1 digest of the first length bytes (0 or less: of no bytes) into
// digest[20]; nothing when the digest is null. Sha1OfLargeBuffer, the same
// for 64-bit lengths, is in qvsha1.h.
void Sha1OfBuffer(const void* buffer, int32_t length, unsigned char* digest);

// The GMT milliseconds a 24-character host GUID carries in its even
// positions; 0 for any other text.
int64_t GetGmtMillisEmbeddedInHguid(const char* hguid);
