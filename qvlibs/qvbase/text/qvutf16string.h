// QvUtf16String: the UTF-16 counterpart of QvString, used only at the call
// into the host's wide-character functions, and the two conversions between
// UTF-8 QvString and UTF-16.
//
// The contract:
// - Never throws and never logs. The buffer comes from the C heap; an
//   operation that cannot grow leaves the text empty with no buffer.
// - GetBuffer never gives null: without a buffer it reads as an empty text.
// - The conversions are lenient: invalid UTF-8 is carried over byte for byte
//   as ISO-8859-1 (one unit per byte) and only the error text tells.
// - Their limits: UTF-8 sources of at most 299 bytes convert to at most 750
//   units; longer ones to at most 2,000,000 units (past that the text falls
//   back to its first 2,000,000 bytes widened). UTF-16 sources of at most 599
//   bytes give at most 1,500 bytes of UTF-8, longer ones at most 4,000,000
//   (past that the conversion fails with an empty destination).
// - One thread at a time per object.
#pragma once

#include <cstdint>

class QvString;

class QvUtf16String {
public:
    // Capacity of a new string, in bytes.
    static constexpr int32_t InitialCapacity = 220;
    // Set refuses this many units or more.
    static constexpr int32_t MaxSetUnits = 1 << 30;

    // Empty text with 220 bytes reserved.
    QvUtf16String();
    // Takes the other's buffer; the other is left without a buffer.
    QvUtf16String(QvUtf16String&& other) noexcept;
    QvUtf16String& operator=(QvUtf16String&& other) noexcept;
    QvUtf16String(const QvUtf16String&) = delete;
    QvUtf16String& operator=(const QvUtf16String&) = delete;
    // Frees the buffer.
    virtual ~QvUtf16String();

    // Length of the text in bytes (twice the number of units), terminator
    // not counted.
    int32_t GetLength() const { return length_; }
    int32_t GetUnitCount() const { return length_ / 2; }
    // Size of the buffer in bytes; 0 without a buffer.
    int32_t GetCapacity() const { return capacity_; }
    bool IsEmpty() const { return length_ < 2; }
    // The text followed by a zero unit; never null. Valid until the next change.
    const char16_t* GetBuffer() const { return buffer_ != nullptr ? buffer_ : u""; }

    // Makes room for n bytes of text and a terminator. False when memory ran
    // out (text left empty, no buffer) or the size is beyond 32 bits (text
    // unchanged).
    bool Reserve(int64_t n);

    // Copies count units and terminates. A null pointer, a count below 1 or a
    // count of MaxSetUnits or more gives the empty text.
    void Set(const char16_t* units, int32_t count);
    // Empties the text, then converts a non-null UTF-8 text into it.
    void SetFromUtf8(const char* utf8);
    // The same for a QvString (one without a buffer: the empty text).
    void SetFromUtf8(const QvString& utf8);
    // Appends count units; nothing for null or a count below 1. The units may
    // lie inside this string.
    void Append(const char16_t* units, int32_t count);
    // Converts the UTF-8 text and appends it; nothing for null.
    void AppendUtf8(const char* utf8);
    void AppendUtf8(const QvString& utf8);
    // Removes count units at index (fewer when the text ends sooner), moving
    // the rest and the terminator down. Nothing without a buffer, for an
    // index outside the text or a count below 1.
    void Erase(int32_t index, int32_t count);

    // UTF-8 to UTF-16. A null destination: false (error text set). A null
    // source converts as the empty text. Invalid input falls back to
    // ISO-8859-1 with the result still true and the error text set. False
    // when memory for the result cannot be had. The error text (may be null)
    // is emptied first and holds a message afterwards when something went
    // wrong.
    static bool ConvertUtf8QvStringToUtf16(const QvString* source, QvUtf16String* destination,
                                           QvString* errorText);
    // UTF-16 to UTF-8. Unpaired surrogates are encoded as they stand (3
    // bytes). The result is assigned as a C string, so a zero unit ends it.
    // False (destination empty, error text set) for a null destination, an
    // output beyond the limit, or no memory. A null source converts as the
    // empty text.
    static bool ConvertUtf16QvStringToUtf8(const QvUtf16String* source, QvString* destination,
                                           QvString* errorText);

private:
    void Release();
    void Clear();
    // Gives a string without buffer its initial 220 bytes.
    void AllocateInitialBuffer();
    // The UTF-8 to UTF-16 conversion of count bytes into destination.
    static bool ConvertUtf8Bytes(const char* bytes, int64_t count, QvUtf16String* destination,
                                 QvString* errorText);

    int32_t length_ = 0;
    int32_t capacity_ = 0;
    char16_t* buffer_ = nullptr;
};
