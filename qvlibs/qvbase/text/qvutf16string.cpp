/*
 * Keeps a zero-terminated UTF-16 text in a C heap buffer and converts it from and to UTF-8.
 * Lengths and capacities are counted in bytes, two to a unit, while the parameters of Set, Append
 * and Erase count units. Storage grows through Reserve, and the UTF-8 setters and appenders all
 * run through ConvertUtf8Bytes, which writes straight into the destination's buffer. Running out
 * of memory throws nothing: the text ends up empty, and a later assignment tries to allocate
 * again.
 */
#include "text/qvutf16string.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "text/qvstring.h"

namespace {

constexpr const char* kToUtf16Error = "ERROR QvUtf16String::ConvertUtf8QvStringToUtf16, ";
constexpr const char* kToUtf8Error = "ERROR QvUtf16String::ConvertUtf16QvStringToUtf8, ";

// Work-area limits of the two conversions.
constexpr int64_t kSmallUtf8Source = 299;      // bytes
// Out of reach for a small source: 299 bytes give at most 299 units. Likewise 599 bytes of UTF-16
// are 299 units and at most 897 bytes of UTF-8, below 1500. Only the large limits can stop a
// conversion.
constexpr int64_t kSmallUtf16Units = 750;      // units for a small source
constexpr int64_t kLargeUtf16Units = 2000000;  // units for a larger one
constexpr int64_t kSmallUtf16Source = 599;     // bytes
constexpr int64_t kSmallUtf8Output = 1500;     // bytes for a small source
constexpr int64_t kLargeUtf8Output = 4000000;  // bytes for a larger one

void SetError(QvString* errorText, const char* prefix, const char* reason) {
    if (errorText != nullptr) {
        errorText->Set(prefix);
        errorText->Append(reason);
    }
}

// Continuation bytes that follow a lead byte (4 and 5 are always illegal).
int TrailingBytes(unsigned char lead) {
    // Also covers stray continuation bytes, 0x80 to 0xBF. They count as sequences of one byte,
    // which IsLegalSequence then refuses.
    if (lead < 0xC0) {
        return 0;
    }
    if (lead < 0xE0) {
        return 1;
    }
    if (lead < 0xF0) {
        return 2;
    }
    if (lead < 0xF8) {
        return 3;
    }
    return lead < 0xFC ? 4 : 5;
}

// The caller must make sure that length bytes can be read. 0xC0 and 0xC1 are refused as leads
// because they could only begin overlong forms, and leads above 0xF4 because they lie past
// U+10FFFF.
bool IsLegalSequence(const unsigned char* s, int length) {
    const unsigned char lead = s[0];
    if (length > 4 || (lead >= 0x80 && lead <= 0xC1) || lead > 0xF4) {
        return false;
    }
    for (int i = 1; i < length; i++) {
        if (s[i] < 0x80 || s[i] > 0xBF) {
            return false;
        }
    }
    if (length > 1) {
        // Overlong forms and values past U+10FFFF. Sequences beginning 0xED
        // (encoded surrogates) are let through on purpose.
        if ((lead == 0xE0 && s[1] < 0xA0) || (lead == 0xF0 && s[1] < 0x90) ||
            (lead == 0xF4 && s[1] > 0x8F)) {
            return false;
        }
    }
    return true;
}

// Needs a sequence that IsLegalSequence accepted, which keeps length at 1 to 4 and the mask index
// in range. The bytes E2 82 AC give 0x2, then 0x82, then 0x20AC.
uint32_t DecodeSequence(const unsigned char* s, int length) {
    static const unsigned char kLeadMask[] = {0x7F, 0x1F, 0x0F, 0x07};
    uint32_t value = s[0] & kLeadMask[length - 1];
    for (int i = 1; i < length; i++) {
        value = (value << 6) | (s[i] & 0x3F);
    }
    return value;
}

bool IsHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

// ---- Lifetime and storage ----

QvUtf16String::QvUtf16String() {
    AllocateInitialBuffer();
}

QvUtf16String::QvUtf16String(QvUtf16String&& other) noexcept
    : length_(other.length_), capacity_(other.capacity_), buffer_(other.buffer_) {
    // The source is left without a buffer, so its destructor frees nothing and the storage has one
    // owner. It can be used again, because Reserve allocates when the buffer is null.
    other.length_ = 0;
    other.capacity_ = 0;
    other.buffer_ = nullptr;
}

QvUtf16String& QvUtf16String::operator=(QvUtf16String&& other) noexcept {
    // Without this test, assigning a string to itself would free the very buffer it is about to
    // take over.
    if (this != &other) {
        Release();
        length_ = other.length_;
        capacity_ = other.capacity_;
        buffer_ = other.buffer_;
        other.length_ = 0;
        other.capacity_ = 0;
        other.buffer_ = nullptr;
    }
    return *this;
}

QvUtf16String::~QvUtf16String() {
    Release();
}

// Besides the destructor, failed growth ends here, so the text is lost in that case and the object
// is left empty but usable.
void QvUtf16String::Release() {
    free(buffer_);
    buffer_ = nullptr;
    length_ = 0;
    capacity_ = 0;
}

void QvUtf16String::AllocateInitialBuffer() {
    // InitialCapacity is a number of bytes, not of units.
    buffer_ = static_cast<char16_t*>(malloc(InitialCapacity));
    if (buffer_ != nullptr) {
        capacity_ = InitialCapacity;
        buffer_[0] = 0;
    }
}

void QvUtf16String::Clear() {
    length_ = 0;
    if (buffer_ != nullptr) {
        buffer_[0] = 0;
    }
}

// Makes room for n bytes of text, rounded up to whole units, plus two for the terminator. A buffer
// below 1000 bytes grows in steps of 20: for n = 300 it gets 220 + 20 * ((300 - 198) / 20) = 320.
// Larger buffers get about 1000 spare bytes, and from 10000 on about 100000, so that repeated
// appending seldom has to reallocate.
bool QvUtf16String::Reserve(int64_t n) {
    if (n < 0) {
        n = 0;
    }
    const int64_t even = n + (n & 1);
    if (buffer_ != nullptr && capacity_ >= even + 2) {
        return true;
    }
    int64_t capacity;
    if (even + 2 <= 200) {
        capacity = 200;
    } else if (capacity_ > 999) {
        capacity = capacity_ < 10000 ? even + 1002 : even + 100002;
    } else {
        capacity = 220 + 20 * ((even - 198) / 20);
    }
    // A size that is too large leaves the text in place, unlike a failed realloc below, which
    // discards it.
    if (capacity > INT32_MAX) {
        return false;
    }
    auto* grown = static_cast<char16_t*>(realloc(buffer_, static_cast<size_t>(capacity)));
    if (grown == nullptr) {
        Release();
        return false;
    }
    buffer_ = grown;
    capacity_ = static_cast<int32_t>(capacity);
    // A first allocation holds undefined bytes, so the terminator is written here before anything
    // reads the text.
    buffer_[length_ / 2] = 0;
    return true;
}

// ---- Assignment and appending ----

void QvUtf16String::Set(const char16_t* units, int32_t count) {
    if (units == nullptr || count < 1 || count >= MaxSetUnits) {
        Clear();
        // After an earlier failure there is no buffer; this is another attempt to get one.
        if (buffer_ == nullptr) {
            AllocateInitialBuffer();
        }
        return;
    }
    // Such a source must not reach the branch below: Clear would overwrite its first unit, and
    // Reserve could move the buffer away from under it. Dropping the first two units with
    // Set(buffer + 2, count - 2) works for this reason.
    if (buffer_ != nullptr && units >= buffer_ && units < buffer_ + capacity_ / 2) {
        // The units already lie in this buffer: move them to the front.
        memmove(buffer_, units, static_cast<size_t>(count) * 2);
    } else {
        Clear();
        if (!Reserve(int64_t{count} * 2)) {
            return;
        }
        memcpy(buffer_, units, static_cast<size_t>(count) * 2);
    }
    length_ = count * 2;
    buffer_[count] = 0;
}

void QvUtf16String::Append(const char16_t* units, int32_t count) {
    if (units == nullptr || count < 1) {
        return;
    }
    // Remembers the position rather than the pointer, since Reserve may move the buffer and leave
    // units pointing at freed memory. This is what lets a string be appended to itself.
    const int64_t inside =
        (buffer_ != nullptr && units >= buffer_ && units < buffer_ + capacity_ / 2)
            ? units - buffer_
            : -1;
    // Added in 64 bits, so a sum past the int32_t range reaches Reserve as it is and is refused
    // there.
    const int64_t total = int64_t{length_} + int64_t{count} * 2;
    if (!Reserve(total)) {
        // No room means that the whole text goes, not just the appended part, so a caller never
        // holds a text that lacks its end.
        Release();
        return;
    }
    const char16_t* source = inside >= 0 ? buffer_ + inside : units;
    memmove(buffer_ + length_ / 2, source, static_cast<size_t>(count) * 2);
    length_ = static_cast<int32_t>(total);
    buffer_[length_ / 2] = 0;
}

void QvUtf16String::SetFromUtf8(const char* utf8) {
    Clear();
    if (utf8 != nullptr) {
        ConvertUtf8Bytes(utf8, QvStrlen(utf8), this, nullptr);
    }
}

void QvUtf16String::AppendUtf8(const char* utf8) {
    if (utf8 == nullptr) {
        return;
    }
    // ConvertUtf8Bytes replaces what its destination holds, so the new part is converted on its
    // own first. If that fails it is empty, and Append ignores it.
    QvUtf16String converted;
    ConvertUtf8Bytes(utf8, QvStrlen(utf8), &converted, nullptr);
    Append(converted.GetBuffer(), converted.GetUnitCount());
}

void QvUtf16String::SetFromUtf8(const QvString& utf8) {
    Clear();
    // Goes by the stored length and not by a terminator, so a zero byte within that length is
    // converted like any other.
    ConvertUtf8Bytes(utf8.GetCStr(), utf8.GetLength(), this, nullptr);
}

void QvUtf16String::AppendUtf8(const QvString& utf8) {
    QvUtf16String converted;
    ConvertUtf8Bytes(utf8.GetCStr(), utf8.GetLength(), &converted, nullptr);
    Append(converted.GetBuffer(), converted.GetUnitCount());
}

void QvUtf16String::Erase(int32_t index, int32_t count) {
    const int32_t units = GetUnitCount();
    if (buffer_ == nullptr || units < 1 || index < 0 || index >= units || count < 1) {
        return;
    }
    // Compared by subtraction, because index + count could overflow. With 5 units, Erase(3, 10)
    // removes two, and only the terminator moves down.
    if (count > units - index) {
        count = units - index;
    }
    // The units after the range and the terminator move down.
    std::memmove(buffer_ + index, buffer_ + index + count,
                 static_cast<size_t>(units - index - count + 1) * sizeof(char16_t));
    length_ -= count * 2;
}

// ---- Conversions ----

bool QvUtf16String::ConvertUtf8QvStringToUtf16(const QvString* source, QvUtf16String* destination,
                                               QvString* errorText) {
    if (destination == nullptr) {
        SetError(errorText, kToUtf16Error, "NULL src arg");
        return false;
    }
    // A null source counts as an empty one and succeeds.
    if (source == nullptr) {
        return ConvertUtf8Bytes("", 0, destination, errorText);
    }
    return ConvertUtf8Bytes(source->GetCStr(), source->GetLength(), destination, errorText);
}

// Needs a destination that is not null. Returns false only when there is no memory; bytes that are
// not UTF-8 still give true, and only errorText tells the two outcomes apart.
bool QvUtf16String::ConvertUtf8Bytes(const char* bytes, int64_t count, QvUtf16String* destination,
                                     QvString* errorText) {
    destination->Clear();
    if (errorText != nullptr) {
        errorText->Clear();
    }
    const int64_t limit = count <= kSmallUtf8Source ? kSmallUtf16Units : kLargeUtf16Units;
    // Every unit takes at least one source byte, so this much room suffices.
    const int64_t room = std::min(count, limit);
    if (!destination->Reserve(room * 2)) {
        SetError(errorText, kToUtf16Error, "could not malloc 4 MB tmp");
        return false;
    }
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    // Read after Reserve, which may have moved the buffer.
    char16_t* out = destination->buffer_;
    int64_t produced = 0;
    bool stopped = false;
    for (int64_t i = 0; i < count;) {
        const int length = TrailingBytes(s[i]) + 1;
        // The length test comes first, so a sequence cut off at the end of the source is never
        // read past that end.
        if (length > count - i || !IsLegalSequence(s + i, length)) {
            stopped = true;
            break;
        }
        const uint32_t value = DecodeSequence(s + i, length);
        if (value <= 0xFFFF) {
            if (produced >= limit) {
                stopped = true;
                break;
            }
            out[produced++] = static_cast<char16_t>(value);
        } else {
            // A pair needs two free places; half of one is never written.
            if (produced + 1 >= limit) {
                stopped = true;
                break;
            }
            // U+1F600 leaves 0xF600, whose upper bits 0x3D give 0xD83D and whose lower ten bits
            // 0x200 give 0xDE00.
            const uint32_t v = value - 0x10000;
            out[produced++] = static_cast<char16_t>(0xD800 + (v >> 10));
            out[produced++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
        i += length;
    }
    // The fallback starts again at the first byte and overwrites what was already decoded, so C3
    // A9 FF becomes the three units C3, A9 and FF. The room reserved above is enough, as each byte
    // gives one unit.
    if (stopped) {
        // Not UTF-8 (or too long): carry the bytes over as ISO-8859-1.
        produced = std::min(count, kLargeUtf16Units);
        for (int64_t k = 0; k < produced; k++) {
            out[k] = s[k];
        }
        SetError(errorText, kToUtf16Error, "ConvertUTF8toUTF16 failed on invalid sequence");
    }
    destination->length_ = static_cast<int32_t>(produced * 2);
    out[produced] = 0;
    return true;
}

bool QvUtf16String::ConvertUtf16QvStringToUtf8(const QvUtf16String* source, QvString* destination,
                                               QvString* errorText) {
    if (destination == nullptr) {
        SetError(errorText, kToUtf8Error, "NULL src arg");
        return false;
    }
    destination->Clear();
    if (errorText != nullptr) {
        errorText->Clear();
    }
    const char16_t* units = source != nullptr ? source->GetBuffer() : u"";
    // A length in bytes, hence the halving for the number of units.
    const int64_t sourceBytes = source != nullptr ? source->GetLength() : 0;
    const int64_t count = sourceBytes / 2;
    const int64_t limit = sourceBytes <= kSmallUtf16Source ? kSmallUtf8Output : kLargeUtf8Output;

    // Measure the whole output (the limit applies to all of it) and the part
    // before the first zero unit (all that is kept).
    int64_t total = 0;
    int64_t kept = -1;
    for (int64_t i = 0; i < count; i++) {
        const char16_t u = units[i];
        if (u == 0 && kept < 0) {
            kept = total;
        }
        // A pair takes four bytes. A surrogate without its partner takes three, like any other
        // unit from 0x800 up, and IsLegalSequence accepts that form, so it survives the way back.
        if (IsHighSurrogate(u) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
            total += 4;
            i++;
        } else {
            total += u < 0x80 ? 1 : (u < 0x800 ? 2 : 3);
        }
    }
    // Nothing has been written yet, so the destination stays empty on this failure.
    if (total > limit) {
        SetError(errorText, kToUtf8Error, "ConvertUTF16toUTF8 failed");
        return false;
    }
    if (kept < 0) {
        kept = total;
    }

    char small[kSmallUtf8Output + 1];
    // Up to 1500 bytes fit in the array on the stack; only longer texts need the heap.
    char* out = kept < static_cast<int64_t>(sizeof(small))
                    ? small
                    : static_cast<char*>(malloc(static_cast<size_t>(kept) + 1));
    if (out == nullptr) {
        SetError(errorText, kToUtf8Error, "could not malloc 4 MB tmp");
        return false;
    }
    int64_t n = 0;
    // Runs until the measured number of bytes is written. Each unit or pair must therefore take
    // exactly as many bytes here as in the measuring loop; otherwise n would overshoot kept and
    // the buffer.
    for (int64_t i = 0; n < kept; i++) {
        uint32_t value = units[i];
        if (IsHighSurrogate(units[i]) && i + 1 < count && IsLowSurrogate(units[i + 1])) {
            // Undoes the split into surrogates: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            value = 0x10000 + ((value - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            i++;
        }
        if (value < 0x80) {
            out[n++] = static_cast<char>(value);
        } else if (value < 0x800) {
            out[n++] = static_cast<char>(0xC0 | (value >> 6));
            out[n++] = static_cast<char>(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            // 0x20AC becomes E2 82 AC: the top four bits, then six, then six.
            out[n++] = static_cast<char>(0xE0 | (value >> 12));
            out[n++] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (value & 0x3F));
        } else {
            out[n++] = static_cast<char>(0xF0 | (value >> 18));
            out[n++] = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            out[n++] = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            out[n++] = static_cast<char>(0x80 | (value & 0x3F));
        }
    }
    destination->Set(out, static_cast<int32_t>(n));
    // Set reports nothing itself, so a length that differs shows that the text was not stored in
    // full.
    const bool ok = destination->GetLength() == n;
    if (out != small) {
        free(out);
    }
    if (!ok) {
        SetError(errorText, kToUtf8Error, "could not malloc 4 MB tmp");
    }
    return ok;
}
