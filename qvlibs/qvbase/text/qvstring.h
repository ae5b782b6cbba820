// QvString: the suite's 8-bit text type (UTF-8 by convention, but every
// operation works on bytes and never interprets multi-byte sequences).
//
// The contract, for every operation below:
// - Never throws and never logs. The buffer comes from the C heap
//   (malloc/realloc). An operation that cannot get memory leaves the string
//   empty with no buffer (length and capacity 0); one whose request exceeds
//   MaxCapacity leaves the string unchanged. Callers that care test the length.
// - A null QvString* or C-string argument counts as absent: assignments give
//   the empty text, appends and inserts do nothing, searches give -1,
//   equality tests give false, prefix and suffix tests give true.
// - Indexes outside the text are ignored: reads give 0 or -1, writes do nothing.
// - Searching and comparing stop at the first NUL; only the counted forms
//   (Set and Append with a pointer and a count) can put NUL bytes in the text.
// - Case-insensitive operations fold only ASCII A to Z (QvLowerCaseTable).
//   Order comparisons use signed bytes (see qvcstring.h).
// - A QvString is used by one thread at a time.
// - Arguments may point into the string's own text (s.Append(&s) works).
#pragma once

#include <cstdarg>
#include <cstdint>

#include "text/qvcstring.h"

class QvStringVector;

class QvString {
public:
    // How Reserve sizes a new buffer: Exact keeps strings that are assigned
    // once small, Growing leaves room so that repeated appends rarely resize.
    enum class ReserveMode { Exact, Growing };

    // Largest buffer (terminator included) a string may have.
    static constexpr int32_t MaxCapacity = sizeof(void*) == 8 ? 2147483628 : 1073741804;
    // Capacity of a new string and of any reservation for 14 bytes or fewer.
    static constexpr int32_t MinCapacity = 15;

    // Empty string with capacity 15.
    QvString();
    // Copy of the C string; null gives the empty string.
    QvString(const char* text);  // NOLINT: implicit on purpose, like std::string
    // Copy of the other string's bytes; null gives the empty string.
    explicit QvString(const QvString* other);
    // printf-style formatted text (see Format). Needs at least one argument
    // after the format; a lone C string picks the copying constructor.
    template <typename First, typename... Rest>
    QvString(const char* format, First first, Rest... rest) {
        Format(format, first, rest...);
    }
    QvString(const QvString& other);
    // Takes the other's buffer; the other is left empty without a buffer.
    QvString(QvString&& other) noexcept;
    // Frees the buffer.
    virtual ~QvString();

    // Copies the other's bytes (a failed allocation leaves this string empty).
    QvString& operator=(const QvString& other);
    QvString& operator=(QvString&& other) noexcept;

    // ---- Size and access ----

    int32_t GetLength() const { return length_; }
    // Size of the buffer in bytes, terminator included; 0 without a buffer.
    int32_t GetCapacity() const { return capacity_; }
    bool IsEmpty() const { return length_ < 1; }
    // The text, NUL-terminated; "" without a buffer, never null. Valid until
    // the next change to the string.
    const char* GetCStr() const { return buffer_ != nullptr ? buffer_ : ""; }
    // The byte at index, or 0 outside 0 to length - 1.
    char GetCharAt(int32_t index) const {
        return (index >= 0 && index < length_) ? buffer_[index] : '\0';
    }
    // The same through the lower-case table.
    char GetCharAtLower(int32_t index) const { return QvToLowerAscii(GetCharAt(index)); }
    // Overwrites one byte inside the text; nothing outside 0 to length - 1.
    void SetCharAt(int32_t index, char byte) {
        if (index >= 0 && index < length_) {
            buffer_[index] = byte;
        }
    }
    // Length 0; the buffer is kept.
    void Clear();

    // Makes room for a text of n bytes plus the terminator (the capacity
    // policy). True when the room is there. False when n + 6 exceeds
    // MaxCapacity (string unchanged) or memory ran out (string left empty
    // without a buffer).
    bool Reserve(int64_t n, ReserveMode mode);
    // Exact-mode Reserve; false for a negative n.
    bool EnsureCapacity(int64_t n);

    // ---- Assignment (exact mode; on failure the string is left empty) ----

    void Set(const char* text);
    // Exactly count bytes, NUL bytes included; null or a negative count gives
    // the empty text.
    void Set(const char* bytes, int32_t count);
    void Set(const QvString* other);
    void SetInt(int32_t value);    // "%d"
    void SetInt64(int64_t value);  // signed decimal
    // Leading zeros up to at least width characters; a minus sign counts
    // toward the width. Widths above 99 are treated as 99.
    void SetInt64ZeroPadded(int64_t value, int width);
    // Lower-case hexadecimal, no prefix; negative values as two's complement.
    void SetHex64(int64_t value);
    void SetHex64ZeroPadded(int64_t value, int width);
    // Fixed-point text ("%.*f" of the value widened to double), at most 499
    // characters.
    void SetFloat(float value, int decimals);
    // printf-style; a format that fails leaves the string empty.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    // ---- Appending (growing mode; on failure the string is left as Reserve
    // says: empty after a failed resize, unchanged past MaxCapacity) ----

    // Reserves (for length + 1) only when fewer than 5 bytes of room remain.
    void AppendChar(char byte) {
        if (length_ + 5 >= capacity_ &&
            !Reserve(static_cast<int64_t>(length_) + 1, ReserveMode::Growing)) {
            return;
        }
        buffer_[length_++] = byte;
        buffer_[length_] = '\0';
    }
    void Append(const char* text);
    // Exactly count bytes (NUL bytes included); nothing for null or count < 1.
    void Append(const char* bytes, int32_t count);
    void Append(const QvString* other);
    QvString& operator+=(const QvString* other) {
        Append(other);
        return *this;
    }
    QvString& operator+=(const QvString& other) {
        Append(&other);
        return *this;
    }
    void AppendInt(int32_t value);    // "%d"
    void AppendUInt(uint32_t value);  // "%u"
    void AppendInt64(int64_t value);
    void AppendInt64ZeroPadded(int64_t value, int width);
    void AppendHex64ZeroPadded(int64_t value, int width);
    void AppendFloat(float value, int decimals);
    // printf-style; a format that fails appends nothing.
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AppendFormatV(const char* format, va_list args) __attribute__((format(printf, 2, 0)));

    // ---- Text to numbers ----

    // Optional '+' or '-', then at least one decimal digit at the very start;
    // digits are read up to the first non-digit and accumulated with 64-bit
    // wrap-around. Anything else, or the empty text, gives defaultValue.
    int64_t ToInt64(int64_t defaultValue = 0) const;
    // The same, giving the low 32 bits.
    int32_t ToInt(int32_t defaultValue = 0) const;
    // Optional sign, then a hexadecimal digit is required (else defaultValue);
    // a "0x" or "0X" there is skipped; hex digits of either case are read up
    // to the first other byte ("0x" alone gives 0).
    int64_t HexToInt64(int64_t defaultValue = 0) const;

    // ---- Searching: a byte index, or -1 for no match or an unusable
    // argument (empty string, null or empty pattern, start outside the text) ----

    // The first such byte at or after start; a NUL byte is never found.
    int32_t FindChar(int32_t start, char byte) const;
    bool ContainsChar(char byte) const { return FindChar(0, byte) >= 0; }
    // The last such byte at or before start.
    int32_t FindCharReverse(int32_t start, char byte) const;
    int32_t Find(int32_t start, const char* pattern) const;
    int32_t Find(int32_t start, const QvString* pattern) const;
    // Case-insensitive, from the start of the text.
    int32_t FindNoCase(const char* pattern) const;
    // Index of the last backslash or slash.
    int32_t FindLastSlash() const;

    // ---- Comparing ----

    // Same length and same bytes; null gives false.
    bool Equals(const QvString* other) const;
    bool Equals(const char* text) const;
    bool IsSameAs(const QvString* other) const { return Equals(other); }
    bool EqualsNoCase(const QvString* other) const;
    bool EqualsNoCase(const char* text) const;
    // A null or empty prefix or suffix gives true; a longer one false.
    bool StartsWith(const char* prefix) const;
    bool StartsWith(const QvString* prefix) const;
    bool StartsWithNoCase(const char* prefix) const;
    bool StartsWithNoCase(const QvString* prefix) const;
    bool EndsWith(const char* suffix) const;
    bool EndsWith(const QvString* suffix) const;
    bool EndsWithNoCase(const char* suffix) const;

    // ---- Editing ----

    // Inserts before index; index == length appends. Nothing for a null or
    // empty text or an index outside 0 to length.
    void Insert(int32_t index, const char* text);
    void Insert(int32_t index, const QvString* other);
    // Removes min(count, length - start) bytes at start; nothing when start is
    // outside the text or count is not positive.
    void Erase(int32_t start, int32_t count);
    // Removes spaces, tabs, CR and LF at both ends.
    void Trim();
    // Removes one trailing backslash or slash.
    void RemoveTrailingSlash();
    // Erase(start, count), then inserts the text there when it is not empty.
    void ReplaceRange(int32_t start, int32_t count, const char* text);
    // Replaces the first occurrence at or after start; a null or empty
    // replacement deletes it. False when nothing was found or an argument is
    // unusable.
    bool ReplaceFirst(int32_t start, const char* pattern, const char* replacement);
    // Replaces every occurrence at or after start, left to right, without
    // overlap; replaced text is never searched again. True when at least one
    // was replaced. False (nothing changed) for an empty string, a start
    // outside the text, a null replacement, or a null or empty pattern.
    bool ReplaceAll(int32_t start, const char* pattern, const char* replacement);
    // Rewrites the value of the XML attribute `name` in the whole text: the
    // first of space, tab, CR, LF that occurs followed by name and '=' picks
    // the place; the value must be quoted with ' or ". The new value (null
    // counts as empty) is XML-escaped (& < > " '). Returns the index of the
    // separator before the name, or -1 with the text unchanged.
    int32_t ReplaceXmlAttributeValue(const char* name, const char* value);
    // Lower-cases ASCII letters in place.
    void ToLower();
    // Replaces every byte Windows forbids in a file name (double quote,
    // asterisk, slash, colon, less-than, greater-than, question mark,
    // backslash, vertical bar) by replacement. True when any was replaced.
    bool ReplaceCharsForbiddenInFileNames(char replacement);

    // ---- Substrings ----

    // min(count, length - start) bytes from start (a negative start counts as
    // 0); empty when the string is empty, count < 1 or start >= length.
    QvString Substring(int32_t start, int32_t count) const;
    // The same as a heap object the caller deletes; null when memory ran out.
    QvString* NewSubstring(int32_t start, int32_t count) const;

    // ---- Splitting (defined with QvStringVector) ----

    // Empties destination (nothing when it is null), then adds the pieces of
    // source between separators, each trimmed. An empty piece is added as an
    // empty string, except that a run of space or tab separators counts as
    // one; a separator at the very end gives no empty last piece. A source
    // without the separator gives one piece; an empty source none.
    static void SplitIntoStringVector(const QvString* source, char separator,
                                      QvStringVector* destination);

private:
    // Frees the buffer; length and capacity become 0.
    void Release();
    // Replaces the text with count bytes; they may lie inside this string.
    void AssignBytes(const char* bytes, int64_t count);
    // Appends count bytes; they may lie inside this string.
    void AppendBytes(const char* bytes, int64_t count);
    void InsertBytes(int32_t index, const char* bytes, int64_t count);
    // The range [start, start + count) clamped to the text, as Substring.
    bool ClampRange(int32_t start, int32_t count, int32_t* first, int32_t* size) const;

    int32_t length_ = 0;
    int32_t capacity_ = 0;
    char* buffer_ = nullptr;
};
