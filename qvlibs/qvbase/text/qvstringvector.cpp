/*
 * Keeps a growable array of owned QvString pointers, sorts it by several orders, and fills it by
 * splitting a text at a separator. The array block comes from realloc and the strings from new, so
 * they are released in different ways. Adding and inserting pass through Reserve when the block is
 * full, and a refused growth leaves the content as it was. Slots may hold null, which the
 * comparisons and searches allow for.
 */
#include "text/qvstringvector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "text/qvstring.h"

// ---- Comparisons ----

namespace {

// qsort passes the address of an array slot, and the slot itself holds a QvString pointer, hence
// the two levels.
const QvString* Deref(const void* slot) {
    return *static_cast<const QvString* const*>(slot);
}

// A 64-bit difference of two 32-bit values cannot overflow, and reducing it to a sign avoids
// losing bits in the int that qsort expects.
int Sign(int64_t difference) {
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

// Null first, then empty, then the texts; the first byte decides before the
// full comparison is run.
int CompareTexts(const QvString* a, const QvString* b, int skip, bool noCase) {
    if (a == nullptr || b == nullptr) {
        return (a == nullptr ? 0 : 1) - (b == nullptr ? 0 : 1);
    }
    // Capping the skip at the length keeps the pointer on the terminating NUL at worst, so with a
    // skip of 1 the text "a" counts as empty.
    const char* x = a->GetCStr() + std::min<int32_t>(skip, a->GetLength());
    const char* y = b->GetCStr() + std::min<int32_t>(skip, b->GetLength());
    const bool xEmpty = *x == '\0';
    const bool yEmpty = *y == '\0';
    if (xEmpty || yEmpty) {
        return (xEmpty ? 0 : 1) - (yEmpty ? 0 : 1);
    }
    const char cx = noCase ? QvToLowerAscii(*x) : *x;
    const char cy = noCase ? QvToLowerAscii(*y) : *y;
    if (cx != cy) {
        // Bytes are compared as signed here, so a first byte of 0xC3 counts as -61 and sorts
        // before 'a' at 97.
        return static_cast<signed char>(cx) < static_cast<signed char>(cy) ? -1 : 1;
    }
    return noCase ? QvStricmp(x, y) : QvStrcmp(x, y);
}

}  // namespace

int CompareQvStringPtrs(const void* a, const void* b) {
    return CompareTexts(Deref(a), Deref(b), 0, false);
}

int CompareQvStringPtrsNoCase(const void* a, const void* b) {
    return CompareTexts(Deref(a), Deref(b), 0, true);
}

// Negating the result turns the whole order round, so empty texts and then nulls come last.
int CompareQvStringPtrsDescending(const void* a, const void* b) {
    return -CompareTexts(Deref(a), Deref(b), 0, false);
}

int CompareQvStringPtrsNoCaseDescending(const void* a, const void* b) {
    return -CompareTexts(Deref(a), Deref(b), 0, true);
}

int CompareQvStringPtrsFromSecondChar(const void* a, const void* b) {
    return CompareTexts(Deref(a), Deref(b), 1, false);
}

// Null and texts without a leading number count as 0. Only the low 32 bits take part, so
// "4294967297" compares as 1.
int CompareQvStringPtrsNumeric(const void* a, const void* b) {
    const QvString* x = Deref(a);
    const QvString* y = Deref(b);
    const auto vx = static_cast<int32_t>(x != nullptr ? x->ToInt64(0) : 0);
    const auto vy = static_cast<int32_t>(y != nullptr ? y->ToInt64(0) : 0);
    return Sign(int64_t{vx} - int64_t{vy});
}

// ---- QvStringVector ----

QvStringVector::QvStringVector() {
    Reserve(0);
}

QvStringVector::~QvStringVector() {
    // The strings must go first, since freeing the block would lose the only pointers to them.
    Clear();
    free(elements_);
}

// Deletes the strings but keeps the block and its capacity for later additions.
void QvStringVector::Clear() {
    for (int32_t i = 0; i < count_; i++) {
        delete elements_[i];
        elements_[i] = nullptr;
    }
    count_ = 0;
}

bool QvStringVector::EnsureCapacity(int32_t n) {
    // The sign is checked here because Reserve would take a negative n as a small request that
    // already fits.
    return n >= 0 && Reserve(n);
}

bool QvStringVector::Reserve(int32_t n) {
    // An n equal to the capacity does not pass, so a request for exactly that many slots goes on
    // to the growth below.
    if (elements_ != nullptr && n < capacity_) {
        return true;
    }
    // Above InitialCapacity, sizes go up in steps of 100 and stay greater than n: 150 to 249 all
    // give 250. The arithmetic is 64-bit so that an n near INT32_MAX reaches the limit check
    // without wrapping.
    const int64_t capacity =
        n <= InitialCapacity ? InitialCapacity : 150 + 100 * ((int64_t{n} - 50) / 100);
    // A growth that cannot be had leaves the vector as it was: its elements
    // are what the caller gathered so far, never lost to a refused request.
    if (capacity > INT32_MAX) {
        return false;
    }
    // The result goes to a separate pointer because realloc returns null on failure while the old
    // block stays valid.
    auto* grown = static_cast<QvString**>(
        realloc(elements_, static_cast<size_t>(capacity) * sizeof(QvString*)));
    if (grown == nullptr) {
        return false;
    }
    elements_ = grown;
    capacity_ = static_cast<int32_t>(capacity);
    return true;
}

// The vector owns the element only when this returns true; after false the caller must still
// delete it, as AddCopy does.
bool QvStringVector::Add(QvString* element) {
    if (count_ >= capacity_ && !Reserve(count_ + 1)) {
        return false;
    }
    elements_[count_++] = element;
    return true;
}

bool QvStringVector::AddCopy(const char* text) {
    QvString* copy = new (std::nothrow) QvString(text);
    if (copy == nullptr) {
        return false;
    }
    if (!Add(copy)) {
        delete copy;
        return false;
    }
    return true;
}

bool QvStringVector::AppendCopies(const QvStringVector* other) {
    if (other == nullptr) {
        return true;
    }
    const int32_t n = other->count_;  // fixed first: other may be this vector
    for (int32_t i = 0; i < n; i++) {
        // The slot is read through elements_ in each round, because Add may have moved the block
        // when other is this vector. A null slot is copied as an empty string. Copies made before
        // a failure stay in the vector.
        const QvString* element = other->elements_[i];
        QvString* copy = new (std::nothrow) QvString(element);
        if (copy == nullptr) {
            return false;
        }
        if (!Add(copy)) {
            delete copy;
            return false;
        }
    }
    return true;
}

bool QvStringVector::InsertAt(QvString* element, int32_t index) {
    // An index equal to count_ appends. The index is checked before Reserve, so a bad one does not
    // grow the block.
    if (index < 0 || index > count_ || (count_ >= capacity_ && !Reserve(count_ + 1))) {
        return false;
    }
    // The ranges overlap, which memmove allows: with 5 elements and index 2, three pointers move
    // up one slot.
    memmove(elements_ + index + 1, elements_ + index,
            static_cast<size_t>(count_ - index) * sizeof(QvString*));
    elements_[index] = element;
    count_++;
    return true;
}

bool QvStringVector::Contains(const char* text) const {
    // Null matches nothing, not even a null slot.
    if (text == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < count_; i++) {
        if (elements_[i] != nullptr && elements_[i]->Equals(text)) {
            return true;
        }
    }
    return false;
}

bool QvStringVector::Contains(const QvString* text) const {
    if (text == nullptr) {
        return false;
    }
    for (int32_t i = 0; i < count_; i++) {
        if (elements_[i] != nullptr && elements_[i]->Equals(text)) {
            return true;
        }
    }
    return false;
}

void QvStringVector::RemoveRange(int32_t start, int32_t count) {
    if (start < 0 || start >= count_ || count < 1) {
        return;
    }
    // Subtracting avoids the overflow that start + count could cause. With 5 elements, start 3 and
    // count 100 remove 2.
    const int32_t n = std::min(count, count_ - start);
    for (int32_t i = start; i < start + n; i++) {
        delete elements_[i];
    }
    memmove(elements_ + start, elements_ + start + n,
            static_cast<size_t>(count_ - start - n) * sizeof(QvString*));
    count_ -= n;
}

// Only the pointers are rearranged. An unknown mode falls back to plain byte order, and qsort
// promises no order among elements that compare equal.
void QvStringVector::Sort(int mode) {
    if (count_ < 2) {
        return;
    }
    int (*compare)(const void*, const void*) = CompareQvStringPtrs;
    switch (mode) {
        case NoCase:
            compare = CompareQvStringPtrsNoCase;
            break;
        case ByteOrderDescending:
            compare = CompareQvStringPtrsDescending;
            break;
        case NoCaseDescending:
            compare = CompareQvStringPtrsNoCaseDescending;
            break;
        case FromSecondChar:
            compare = CompareQvStringPtrsFromSecondChar;
            break;
        case Numeric:
            compare = CompareQvStringPtrsNumeric;
            break;
        default:
            break;
    }
    qsort(elements_, static_cast<size_t>(count_), sizeof(QvString*), compare);
}

// ---- Splitting ----

void QvString::SplitIntoStringVector(const QvString* source, char separator,
                                     QvStringVector* destination) {
    if (destination == nullptr) {
        return;
    }
    // Old content goes even when the source is null or empty, which then yields no pieces.
    destination->Clear();
    if (source == nullptr || source->IsEmpty()) {
        return;
    }
    // A piece that is empty after trimming is still added, so "a,,b" split at a comma gives "a",
    // "" and "b".
    auto addTrimmed = [destination](const char* bytes, int32_t count) {
        QvString* piece = new (std::nothrow) QvString();
        if (piece == nullptr) {
            return;
        }
        piece->Set(bytes, count);
        piece->Trim();
        if (!destination->Add(piece)) {
            delete piece;
        }
    };
    const char* text = source->GetCStr();
    const int32_t length = source->GetLength();
    int32_t at = source->FindChar(0, separator);
    if (at < 0) {
        addTrimmed(text, length);
        return;
    }
    int32_t position = 0;
    for (; at >= 0; at = source->FindChar(position, separator)) {
        addTrimmed(text + position, at - position);
        position = at + 1;
        // A run of blanks counts as one separator, so "a  b" split at a space gives two pieces.
        // With other separators each occurrence ends a piece.
        if (separator == ' ' || separator == '\t') {
            while (position < length && (text[position] == ' ' || text[position] == '\t')) {
                position++;
            }
        }
    }
    // A separator at the very end adds no empty piece: for "a," position is 2, equal to the
    // length.
    if (position < length) {
        addTrimmed(text + position, length - position);
    }
}
