/*
 * Implements a byte string that owns one C-heap buffer plus a length and a capacity, the capacity
 * counting the terminator. Setters, appenders and inserters turn their input into a pointer and a
 * byte count for AssignBytes, AppendBytes or InsertBytes. Those get room from Reserve, which asks
 * NewCapacity for a size and may move the buffer, so pointers into the text go stale. While a
 * buffer exists, length_ stays below capacity_ and buffer_[length_] is NUL, which lets searches
 * use C library functions. After a move or a failed allocation there is no buffer, so readers
 * check the length first or go through GetCStr.
 */
#include "text/qvstring.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "text/qvutil.h"

namespace {

// Keeps padded numbers within the 128-byte stack arrays of the zero-padding methods: at most 99
// characters plus the terminator.
constexpr int kMaxPaddingWidth = 99;
constexpr int kFloatTextRoom = 500;  // 499 characters and the terminator

bool IsTrimmedByte(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Callers compare the lengths first, because nothing here stops at a terminator. A count of 0
// gives true without reading either pointer.
bool SameBytesNoCase(const char* a, const char* b, int64_t count) {
    for (int64_t i = 0; i < count; i++) {
        if (QvToLowerAscii(a[i]) != QvToLowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

// The lower bound matters as much as the upper one: printf takes a negative '*' width as a request
// for left alignment, which would drop the zeros.
int ClampWidth(int width) {
    return std::clamp(width, 0, kMaxPaddingWidth);
}

// Text of a printf-style format: short results stay on the stack, longer
// ones get an exact heap block. Ok() is false when formatting or the
// allocation failed.
class FormattedText {
public:
    // Formats once into the stack array, which also measures the result. 511 characters still fit
    // there with the terminator; 512 need a heap block of 513 bytes.
    FormattedText(const char* format, va_list args) {
        if (format == nullptr) {
            return;
        }
        va_list measure;
        // Formatting consumes a va_list, so the first pass uses a copy and leaves args intact for
        // a second pass into the heap block.
        va_copy(measure, args);
        int n = vsnprintf(stack_, sizeof(stack_), format, measure);
        va_end(measure);
        if (n < 0) {
            return;
        }
        // The size is set before success is known, so it means something only when Ok() is true;
        // text_ is the success flag.
        size_ = n;
        if (static_cast<size_t>(n) < sizeof(stack_)) {
            text_ = stack_;
            return;
        }
        heap_ = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
        if (heap_ == nullptr) {
            return;
        }
        // A second result that differs from the measured length counts as failure: text_ stays
        // null and the destructor still frees the block.
        if (vsnprintf(heap_, static_cast<size_t>(n) + 1, format, args) != n) {
            return;
        }
        text_ = heap_;
    }
    ~FormattedText() { free(heap_); }
    FormattedText(const FormattedText&) = delete;
    FormattedText& operator=(const FormattedText&) = delete;

    bool Ok() const { return text_ != nullptr; }
    const char* Text() const { return text_; }
    int64_t Size() const { return size_; }

private:
    char stack_[512];
    char* heap_ = nullptr;
    const char* text_ = nullptr;
    int64_t size_ = 0;
};

// The capacity a reservation for n text bytes gets, given the current
// capacity; 0 when the request exceeds the maximum.
int64_t NewCapacity(int64_t n, int64_t current, QvString::ReserveMode mode) {
    const int64_t max = QvString::MaxCapacity;
    // Because n is 64-bit, a total of two int32_t lengths reaches this check without having
    // wrapped.
    if (n + 6 > max) {
        return 0;
    }
    int64_t capacity;
    if (n <= QvString::MinCapacity - 1) {
        capacity = QvString::MinCapacity;
    } else if (mode == QvString::ReserveMode::Exact) {
        // For n = 20 this gives 31 bytes: the text, its terminator and ten spare bytes.
        capacity = n + 11;
    } else if (current < 1000) {
        // Sizes go up in steps of 20 and always exceed n: 15 to 33 bytes of text get 35, and 34
        // bytes get 55.
        capacity = 35 + 20 * ((n - 14) / 20);
    } else if (current < 10000) {
        // The spare room depends on the capacity held now, not on n, so a growing string takes
        // larger steps as it gets bigger. At capacity 2000, a request for 2000 bytes gets 3001.
        capacity = n + 1001;
    } else if (current < 400000) {
        capacity = n + 100001;
    } else if (current < 20000000) {
        capacity = n + 10000001;
    } else if (current < 60000000) {
        capacity = n + 20000001;
    } else {
        capacity = n + 100000001;
    }
    // Capping at the maximum still leaves at least n + 6 bytes, thanks to the first check.
    return std::min(capacity, max);
}

}  // namespace

// ---- Lifetime ----

QvString::QvString() {
    // Even an empty string gets a buffer of MinCapacity bytes; if that allocation fails, the
    // object is still a valid empty string.
    Reserve(0, ReserveMode::Exact);
}

QvString::QvString(const char* text) {
    AssignBytes(text, QvStrlen(text));
}

QvString::QvString(const QvString* other) {
    if (other != nullptr) {
        AssignBytes(other->GetCStr(), other->length_);
    } else {
        AssignBytes(nullptr, 0);
    }
}

QvString::QvString(const QvString& other) {
    // Only the text is copied, not the other's spare room: the new buffer is sized by the exact
    // policy.
    AssignBytes(other.GetCStr(), other.length_);
}

QvString::QvString(QvString&& other) noexcept
    : length_(other.length_), capacity_(other.capacity_), buffer_(other.buffer_) {
    // Clearing the source keeps the two destructors from freeing the same block. The source stays
    // usable, since a capacity of 0 makes the next Reserve allocate anew.
    other.length_ = 0;
    other.capacity_ = 0;
    other.buffer_ = nullptr;
}

QvString::~QvString() {
    Release();
}

QvString& QvString::operator=(const QvString& other) {
    if (this != &other) {
        AssignBytes(other.GetCStr(), other.length_);
    }
    return *this;
}

QvString& QvString::operator=(QvString&& other) noexcept {
    if (this != &other) {
        // The old buffer must go before its pointer is overwritten, or it would leak. The self
        // check above keeps this from destroying the text that is being moved.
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

void QvString::Release() {
    free(buffer_);
    buffer_ = nullptr;
    length_ = 0;
    capacity_ = 0;
}

void QvString::Clear() {
    length_ = 0;
    if (buffer_ != nullptr) {
        buffer_[0] = '\0';
    }
}

// ---- Capacity ----

bool QvString::Reserve(int64_t n, ReserveMode mode) {
    if (n < 0) {
        n = 0;
    }
    // The comparison is strict because the terminator needs a byte too: capacity 15 holds 14 bytes
    // of text, and n = 15 must resize. With no buffer the capacity is 0, so even n = 0 allocates.
    if (n < capacity_) {
        return true;
    }
    int64_t capacity = NewCapacity(n, capacity_, mode);
    if (capacity == 0) {
        return false;
    }
    char* grown = static_cast<char*>(realloc(buffer_, static_cast<size_t>(capacity)));
    if (grown == nullptr) {
        // A failed realloc leaves the old block allocated, so it is freed here and the text is
        // lost. Callers must not touch buffer_ after a false result without checking it.
        Release();
        return false;
    }
    buffer_ = grown;
    capacity_ = static_cast<int32_t>(capacity);
    // A first allocation holds indeterminate bytes; this makes it a valid empty text, as length_
    // is 0 then.
    buffer_[length_] = '\0';
    return true;
}

bool QvString::EnsureCapacity(int64_t n) {
    return n >= 0 && Reserve(n, ReserveMode::Exact);
}

// ---- Internal editing primitives ----

namespace {

// Offset of bytes inside [buffer, buffer + capacity), or -1.
int64_t OffsetInside(const char* bytes, const char* buffer, int32_t capacity) {
    // Compared as integers, because the order of pointers into unrelated blocks is not defined by
    // the language. The test spans the whole capacity, so a pointer to the terminator also counts
    // as inside.
    auto p = reinterpret_cast<uintptr_t>(bytes);
    auto b = reinterpret_cast<uintptr_t>(buffer);
    if (buffer == nullptr || p < b || p >= b + static_cast<uintptr_t>(capacity)) {
        return -1;
    }
    return static_cast<int64_t>(p - b);
}

}  // namespace

void QvString::AssignBytes(const char* bytes, int64_t count) {
    if (bytes == nullptr || count < 0) {
        count = 0;
    }
    // The offset is taken before Reserve, while the buffer address it is measured against is still
    // current.
    int64_t inside = OffsetInside(bytes, buffer_, capacity_);
    if (!Reserve(count, ReserveMode::Exact)) {
        // Covers both failures: a request past the maximum keeps the buffer but drops the old
        // text, while after a failed allocation there is no buffer left to write to.
        Clear();
        return;
    }
    // An exact reservation for text already inside the buffer never moves it.
    const char* source = inside >= 0 ? buffer_ + inside : bytes;
    if (count > 0) {
        // Source and target may overlap when a string is assigned a part of itself, so memcpy
        // would not do.
        memmove(buffer_, source, static_cast<size_t>(count));
    }
    length_ = static_cast<int32_t>(count);
    buffer_[length_] = '\0';
}

void QvString::AppendBytes(const char* bytes, int64_t count) {
    if (bytes == nullptr || count < 1) {
        return;
    }
    // Remembering an offset instead of the pointer is what makes s.Append(&s) work. With length 10
    // and capacity 15 the total is 20, the buffer is resized to 35 bytes and may move, and the
    // source is found again at offset 0 of the new block.
    int64_t inside = OffsetInside(bytes, buffer_, capacity_);
    int64_t total = static_cast<int64_t>(length_) + count;
    if (!Reserve(total, ReserveMode::Growing)) {
        return;
    }
    const char* source = inside >= 0 ? buffer_ + inside : bytes;
    memmove(buffer_ + length_, source, static_cast<size_t>(count));
    length_ = static_cast<int32_t>(total);
    buffer_[length_] = '\0';
}

void QvString::InsertBytes(int32_t index, const char* bytes, int64_t count) {
    if (bytes == nullptr || count < 1 || index < 0 || index > length_) {
        return;
    }
    // An empty string may have no buffer, so the insertion becomes an assignment; index can only
    // be 0 here.
    if (length_ == 0) {
        AssignBytes(bytes, count);
        return;
    }
    // Shifting the tail would move or overwrite a source inside this buffer, so it is copied
    // first. The copy lies outside the buffer, so the call below recurses only once. A length
    // mismatch means the copy failed, and the text is then left alone.
    if (OffsetInside(bytes, buffer_, capacity_) >= 0) {
        QvString copy;
        copy.AssignBytes(bytes, count);
        if (copy.length_ == count) {
            InsertBytes(index, copy.buffer_, count);
        }
        return;
    }
    int64_t total = static_cast<int64_t>(length_) + count;
    if (!Reserve(total, ReserveMode::Growing)) {
        return;
    }
    // The extra byte carries the terminator along with the tail, so none is written afterwards.
    memmove(buffer_ + index + count, buffer_ + index, static_cast<size_t>(length_ - index) + 1);
    memcpy(buffer_ + index, bytes, static_cast<size_t>(count));
    length_ = static_cast<int32_t>(total);
}

bool QvString::ClampRange(int32_t start, int32_t count, int32_t* first, int32_t* size) const {
    if (start < 0) {
        start = 0;
    }
    // On false the outputs are not set. The size is later taken from length_ - start rather than
    // start + count, which could overflow for a large count.
    if (length_ < 1 || count < 1 || start >= length_) {
        return false;
    }
    *first = start;
    *size = std::min(count, length_ - start);
    return true;
}

// ---- Assignment ----

void QvString::Set(const char* text) {
    AssignBytes(text, QvStrlen(text));
}

void QvString::Set(const char* bytes, int32_t count) {
    AssignBytes(bytes, count);
}

void QvString::Set(const QvString* other) {
    if (other == this) {
        return;
    }
    if (other == nullptr) {
        AssignBytes(nullptr, 0);
    } else {
        AssignBytes(other->GetCStr(), other->length_);
    }
}

void QvString::SetInt(int32_t value) {
    SetInt64(value);
}

void QvString::SetInt64(int64_t value) {
    char text[24];
    // The longest result, the smallest int64_t, takes 20 characters. to_chars writes no
    // terminator, so the length comes from the returned pointer.
    auto result = std::to_chars(text, text + sizeof(text), value);
    AssignBytes(text, result.ptr - text);
}

void QvString::SetInt64ZeroPadded(int64_t value, int width) {
    char text[128];
    // For width 5, 42 gives "00042" and -42 gives "-0042".
    int n = snprintf(text, sizeof(text), "%0*" PRId64, ClampWidth(width), value);
    AssignBytes(text, n);
}

void QvString::SetHex64(int64_t value) {
    char text[24];
    // The unsigned cast gives two's complement digits instead of a minus sign: -1 becomes sixteen
    // f characters.
    auto result = std::to_chars(text, text + sizeof(text), static_cast<uint64_t>(value), 16);
    AssignBytes(text, result.ptr - text);
}

void QvString::SetHex64ZeroPadded(int64_t value, int width) {
    char text[128];
    int n =
        snprintf(text, sizeof(text), "%0*" PRIx64, ClampWidth(width), static_cast<uint64_t>(value));
    AssignBytes(text, n);
}

void QvString::SetFloat(float value, int decimals) {
    char text[kFloatTextRoom];
    int n = snprintf(text, sizeof(text), "%.*f", decimals, static_cast<double>(value));
    // snprintf returns the length the full text would have had, which can exceed the array when
    // many decimals are asked for. Without the limit, bytes past the array would be copied.
    AssignBytes(text, std::min(n, kFloatTextRoom - 1));
}

void QvString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void QvString::FormatV(const char* format, va_list args) {
    // The result is built outside buffer_ before the assignment, so a %s argument may point into
    // this string.
    FormattedText text(format, args);
    if (text.Ok()) {
        AssignBytes(text.Text(), text.Size());
    } else {
        AssignBytes(nullptr, 0);
    }
}

// ---- Appending ----

void QvString::Append(const char* text) {
    AppendBytes(text, QvStrlen(text));
}

void QvString::Append(const char* bytes, int32_t count) {
    AppendBytes(bytes, count);
}

void QvString::Append(const QvString* other) {
    if (other != nullptr) {
        AppendBytes(other->GetCStr(), other->length_);
    }
}

void QvString::AppendInt(int32_t value) {
    AppendInt64(value);
}

void QvString::AppendUInt(uint32_t value) {
    // Widening to 64 bits keeps values above the int32_t range positive: 4294967295 is appended as
    // such, not as -1.
    AppendInt64(value);
}

void QvString::AppendInt64(int64_t value) {
    char text[24];
    auto result = std::to_chars(text, text + sizeof(text), value);
    AppendBytes(text, result.ptr - text);
}

void QvString::AppendInt64ZeroPadded(int64_t value, int width) {
    char text[128];
    int n = snprintf(text, sizeof(text), "%0*" PRId64, ClampWidth(width), value);
    AppendBytes(text, n);
}

void QvString::AppendHex64ZeroPadded(int64_t value, int width) {
    char text[128];
    int n =
        snprintf(text, sizeof(text), "%0*" PRIx64, ClampWidth(width), static_cast<uint64_t>(value));
    AppendBytes(text, n);
}

void QvString::AppendFloat(float value, int decimals) {
    char text[kFloatTextRoom];
    int n = snprintf(text, sizeof(text), "%.*f", decimals, static_cast<double>(value));
    AppendBytes(text, std::min(n, kFloatTextRoom - 1));
}

void QvString::AppendFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

void QvString::AppendFormatV(const char* format, va_list args) {
    FormattedText text(format, args);
    if (text.Ok()) {
        AppendBytes(text.Text(), text.Size());
    }
}

// ---- Text to numbers ----

int64_t QvString::ToInt64(int64_t defaultValue) const {
    int64_t value;
    return QvParseDecimal(GetCStr(), &value) ? value : defaultValue;
}

int32_t QvString::ToInt(int32_t defaultValue) const {
    int64_t value;
    if (!QvParseDecimal(GetCStr(), &value)) {
        return defaultValue;
    }
    // Keeps the low 32 bits, so the text "4294967297" gives 1 rather than the default.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

int64_t QvString::HexToInt64(int64_t defaultValue) const {
    const char* p = GetCStr();
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    // This check precedes the prefix skip, so "x1F" gives the default, while "0x" passes on its
    // zero and ends as 0.
    if (QvHexDigitValue(*p) < 0) {
        return defaultValue;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
    }
    uint64_t v = 0;
    for (int digit; (digit = QvHexDigitValue(*p)) >= 0; p++) {
        // Unsigned arithmetic lets long input wrap without undefined behaviour: beyond 16
        // significant digits the highest ones are shifted out.
        v = v * 16 + static_cast<uint64_t>(digit);
    }
    return static_cast<int64_t>(negative ? 0 - v : v);
}

// ---- Searching ----

int32_t QvString::FindChar(int32_t start, char byte) const {
    // A NUL must be refused here because strchr would report the terminator as a match. A start
    // below length_ also proves that the buffer exists.
    if (start < 0 || start >= length_ || byte == '\0') {
        return -1;
    }
    const char* hit = strchr(buffer_ + start, byte);
    return hit != nullptr ? static_cast<int32_t>(hit - buffer_) : -1;
}

int32_t QvString::FindCharReverse(int32_t start, char byte) const {
    if (start < 0 || start >= length_) {
        return -1;
    }
    // Walks by index instead of using a C string search, so a NUL byte in the text does not end
    // the scan.
    for (int32_t i = start; i >= 0; i--) {
        if (buffer_[i] == byte) {
            return i;
        }
    }
    return -1;
}

int32_t QvString::Find(int32_t start, const char* pattern) const {
    if (start < 0 || start >= length_ || pattern == nullptr || *pattern == '\0') {
        return -1;
    }
    const char* hit = strstr(buffer_ + start, pattern);
    return hit != nullptr ? static_cast<int32_t>(hit - buffer_) : -1;
}

int32_t QvString::Find(int32_t start, const QvString* pattern) const {
    return pattern != nullptr ? Find(start, pattern->GetCStr()) : -1;
}

int32_t QvString::FindNoCase(const char* pattern) const {
    if (length_ < 1) {
        return -1;
    }
    const char* hit = QvStristr(buffer_, pattern);
    return hit != nullptr ? static_cast<int32_t>(hit - buffer_) : -1;
}

int32_t QvString::FindLastSlash() const {
    for (int32_t i = length_ - 1; i >= 0; i--) {
        if (buffer_[i] == '\\' || buffer_[i] == '/') {
            return i;
        }
    }
    return -1;
}

// ---- Comparing ----

bool QvString::Equals(const QvString* other) const {
    // Comparing the stored lengths first keeps memcmp inside both texts and lets bytes after an
    // embedded NUL count. GetCStr makes a string without a buffer equal to an empty one that has a
    // buffer.
    return other != nullptr && other->length_ == length_ &&
           memcmp(other->GetCStr(), GetCStr(), static_cast<size_t>(length_)) == 0;
}

bool QvString::Equals(const char* text) const {
    return text != nullptr && QvStrlen(text) == length_ &&
           memcmp(text, GetCStr(), static_cast<size_t>(length_)) == 0;
}

bool QvString::EqualsNoCase(const QvString* other) const {
    return other != nullptr && other->length_ == length_ &&
           SameBytesNoCase(other->GetCStr(), GetCStr(), length_);
}

bool QvString::EqualsNoCase(const char* text) const {
    return text != nullptr && QvStrlen(text) == length_ &&
           SameBytesNoCase(text, GetCStr(), length_);
}

bool QvString::StartsWith(const char* prefix) const {
    int64_t n = QvStrlen(prefix);
    // The length test comes first so that memcmp cannot read past the text; a prefix of length 0
    // matches before either pointer is used.
    return n <= length_ && (n == 0 || memcmp(buffer_, prefix, static_cast<size_t>(n)) == 0);
}

bool QvString::StartsWith(const QvString* prefix) const {
    return prefix == nullptr || StartsWith(prefix->GetCStr());
}

bool QvString::StartsWithNoCase(const char* prefix) const {
    int64_t n = QvStrlen(prefix);
    return n <= length_ && SameBytesNoCase(GetCStr(), prefix, n);
}

bool QvString::StartsWithNoCase(const QvString* prefix) const {
    return prefix == nullptr || StartsWithNoCase(prefix->GetCStr());
}

bool QvString::EndsWith(const char* suffix) const {
    int64_t n = QvStrlen(suffix);
    // The n == 0 case is settled before the pointer arithmetic, as an empty string may have a null
    // buffer.
    return n <= length_ &&
           (n == 0 || memcmp(buffer_ + length_ - n, suffix, static_cast<size_t>(n)) == 0);
}

bool QvString::EndsWith(const QvString* suffix) const {
    return suffix == nullptr || EndsWith(suffix->GetCStr());
}

bool QvString::EndsWithNoCase(const char* suffix) const {
    int64_t n = QvStrlen(suffix);
    return n <= length_ && (n == 0 || SameBytesNoCase(buffer_ + length_ - n, suffix, n));
}

// ---- Editing ----

void QvString::Insert(int32_t index, const char* text) {
    InsertBytes(index, text, QvStrlen(text));
}

void QvString::Insert(int32_t index, const QvString* other) {
    if (other != nullptr) {
        InsertBytes(index, other->GetCStr(), other->length_);
    }
}

void QvString::Erase(int32_t start, int32_t count) {
    if (start < 0 || start >= length_ || count < 1) {
        return;
    }
    // The subtraction avoids the overflow that start + count could have. Erase(2, 3) on "abcdef"
    // moves two bytes, "f" and the terminator, and leaves "abf".
    int32_t n = std::min(count, length_ - start);
    memmove(buffer_ + start, buffer_ + start + n, static_cast<size_t>(length_ - start - n) + 1);
    length_ -= n;
}

void QvString::Trim() {
    int32_t end = length_;
    while (end > 0 && IsTrimmedByte(buffer_[end - 1])) {
        end--;
    }
    int32_t begin = 0;
    // Bounded by the trimmed end, so a text of blanks alone stops at 0 for both and becomes empty.
    while (begin < end && IsTrimmedByte(buffer_[begin])) {
        begin++;
    }
    // Besides saving work, this returns before the buffer is touched when the string is empty and
    // may have none.
    if (begin == 0 && end == length_) {
        return;
    }
    memmove(buffer_, buffer_ + begin, static_cast<size_t>(end - begin));
    length_ = end - begin;
    buffer_[length_] = '\0';
}

void QvString::RemoveTrailingSlash() {
    if (length_ > 0 && (buffer_[length_ - 1] == '\\' || buffer_[length_ - 1] == '/')) {
        buffer_[--length_] = '\0';
    }
}

void QvString::ReplaceRange(int32_t start, int32_t count, const char* text) {
    // When start equals the length, nothing is erased but the text is still inserted, so the call
    // appends. A start beyond that does nothing in either step.
    Erase(start, count);
    Insert(start, text);
}

bool QvString::ReplaceFirst(int32_t start, const char* pattern, const char* replacement) {
    int32_t at = Find(start, pattern);
    if (at < 0) {
        return false;
    }
    // The replacement may point into this string: copy it before editing.
    QvString kept(replacement);
    // The pattern is measured before Erase moves any bytes, so it may lie in this string as well.
    Erase(at, static_cast<int32_t>(QvStrlen(pattern)));
    Insert(at, &kept);
    return true;
}

bool QvString::ReplaceAll(int32_t start, const char* pattern, const char* replacement) {
    if (start < 0 || start >= length_ || pattern == nullptr || *pattern == '\0' ||
        replacement == nullptr) {
        return false;
    }
    // Pattern and replacement may point into this string: work on copies.
    const QvString patternCopy(pattern);
    const QvString replacementCopy(replacement);
    // An empty replacement is valid and still owns a buffer, so its null buffer signals failure;
    // the pattern was checked as non-empty, so for it a length of 0 does.
    if (patternCopy.length_ == 0 || replacementCopy.buffer_ == nullptr) {
        return false;  // out of memory
    }
    const std::string_view find(patternCopy.buffer_, static_cast<size_t>(patternCopy.length_));
    const char* with = replacementCopy.buffer_;
    const size_t withSize = static_cast<size_t>(replacementCopy.length_);
    const std::string_view text(buffer_, static_cast<size_t>(length_));
    // Unlike Find, this search runs over the stored length and continues past NUL bytes.
    size_t hit = text.find(find, static_cast<size_t>(start));
    if (hit == std::string_view::npos) {
        return false;
    }

    if (withSize <= find.size()) {
        // Compact in place: the write position never passes the read position.
        size_t read = static_cast<size_t>(start);
        // Bytes before start stay where they are, so both positions begin there. Replacing "XX" by
        // "-" in "aXXbXXc" writes "a-", then "b-", then moves "c" with the terminator, giving
        // "a-b-c" of length 5.
        size_t write = read;
        // The view reads the buffer while it is being rewritten. That works because searches
        // resume at the read position, and bytes from there on have not been overwritten.
        for (; hit != std::string_view::npos; hit = text.find(find, read)) {
            memmove(buffer_ + write, buffer_ + read, hit - read);
            write += hit - read;
            memcpy(buffer_ + write, with, withSize);
            write += withSize;
            read = hit + find.size();
        }
        size_t rest = static_cast<size_t>(length_) - read;
        memmove(buffer_ + write, buffer_ + read, rest + 1);
        length_ = static_cast<int32_t>(write + rest);
        return true;
    }

    // Growing: count the occurrences, then build the result in one new block.
    int64_t occurrences = 0;
    for (size_t at = hit; at != std::string_view::npos; at = text.find(find, at + find.size())) {
        occurrences++;
    }
    // For "a,b,c" with "," replaced by ", " there are 2 hits, so the total is 5 + 2 * 1 = 7. The
    // unsigned difference cannot wrap, as this path has the longer replacement.
    int64_t total = length_ + occurrences * static_cast<int64_t>(withSize - find.size());
    int64_t capacity =
        total < capacity_ ? capacity_ : NewCapacity(total, capacity_, ReserveMode::Growing);
    if (capacity == 0) {
        return false;
    }
    char* built = static_cast<char*>(malloc(static_cast<size_t>(capacity)));
    if (built == nullptr) {
        Release();
        return false;
    }
    // Reading starts at 0 here, not at start, because the untouched beginning must be copied into
    // the new block too.
    size_t read = 0;
    size_t write = 0;
    for (; hit != std::string_view::npos; hit = text.find(find, read)) {
        memcpy(built + write, buffer_ + read, hit - read);
        write += hit - read;
        memcpy(built + write, with, withSize);
        write += withSize;
        read = hit + find.size();
    }
    size_t rest = static_cast<size_t>(length_) - read;
    memcpy(built + write, buffer_ + read, rest + 1);
    // The old buffer is freed only now, since the view and the copies above read from it until the
    // end.
    free(buffer_);
    buffer_ = built;
    capacity_ = static_cast<int32_t>(capacity);
    length_ = static_cast<int32_t>(total);
    return true;
}

int32_t QvString::ReplaceXmlAttributeValue(const char* name, const char* value) {
    if (name == nullptr || *name == '\0' || length_ < 1) {
        return -1;
    }
    int32_t separator = -1;
    QvString needle;
    // The separators are tried in this order over the whole text, so a match after a space wins
    // over an earlier one after a tab. Requiring a separator keeps the name "id" from matching
    // inside "grid=".
    for (char c : {' ', '\t', '\r', '\n'}) {
        needle.Clear();
        needle.AppendChar(c);
        needle.Append(name);
        needle.AppendChar('=');
        separator = Find(0, &needle);
        if (separator >= 0) {
            break;
        }
    }
    if (separator < 0) {
        return -1;
    }
    // The needle covers separator, name and '='. In <a id="7"> with the name id, the separator is
    // at 2, the quote at 6 and the value at 7, closed by the quote at 8.
    int32_t quoteAt = separator + needle.length_;
    // An opening quote in the last position could have no closing one, so this is refused before
    // anything is changed.
    if (quoteAt >= length_ - 1) {
        return -1;
    }
    char quote = buffer_[quoteAt];
    if (quote != '"' && quote != '\'') {
        return -1;
    }
    int32_t valueStart = quoteAt + 1;
    int32_t valueEnd = FindChar(valueStart, quote);
    if (valueEnd < 0) {
        return -1;
    }
    // Escaped into separate storage before the erase, so value may point into this string, and
    // quotes in it cannot end the attribute early.
    std::string escaped = XmlEscapeStdString(value != nullptr ? value : "");
    Erase(valueStart, valueEnd - valueStart);
    InsertBytes(valueStart, escaped.data(), static_cast<int64_t>(escaped.size()));
    return separator;
}

void QvString::ToLower() {
    for (int32_t i = 0; i < length_; i++) {
        buffer_[i] = QvToLowerAscii(buffer_[i]);
    }
}

bool QvString::ReplaceCharsForbiddenInFileNames(char replacement) {
    bool replaced = false;
    for (int32_t i = 0; i < length_; i++) {
        // strchr also matches the terminator of the set, so NUL bytes need the second test to stay
        // unreplaced.
        if (std::strchr("\"*/:<>?\\|", buffer_[i]) != nullptr && buffer_[i] != '\0') {
            buffer_[i] = replacement;
            replaced = true;
        }
    }
    return replaced;
}

// ---- Substrings ----

QvString QvString::Substring(int32_t start, int32_t count) const {
    QvString result;
    int32_t first;
    int32_t size;
    // When the range is empty, size and first are unset and result stays the empty string it was
    // constructed as.
    if (ClampRange(start, count, &first, &size)) {
        result.AssignBytes(buffer_ + first, size);
    }
    return result;
}

QvString* QvString::NewSubstring(int32_t start, int32_t count) const {
    // Null means the object itself could not be allocated. If only its text buffer fails, the
    // caller gets an empty string object, which must still be deleted.
    return new (std::nothrow) QvString(Substring(start, count));
}
