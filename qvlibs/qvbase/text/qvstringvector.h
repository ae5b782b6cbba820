// QvStringVector: a growable array of QvString objects that it owns, and the
// comparisons its Sort uses.
//
// The contract:
// - Every non-null element is owned by the vector and deleted when the vector
//   discards it (Clear, RemoveRange, destructor). Elements may be null: they
//   count as missing in searches and sort first.
// - Never throws and never logs. Storage comes from the C heap. When the
//   element array cannot grow, the vector keeps its elements and capacity
//   as they were and the operation gives false.
// - Indexes outside 0 to count - 1 designate no element.
// - One thread at a time.
#pragma once

#include <cstdint>

class QvString;

class QvStringVector {
public:
    // Slots of a new vector and of any reservation for 50 or fewer.
    static constexpr int32_t InitialCapacity = 50;

    // Empty vector with 50 slots (capacity 0 if even those cannot be had).
    QvStringVector();
    QvStringVector(const QvStringVector&) = delete;
    QvStringVector& operator=(const QvStringVector&) = delete;
    // Deletes every element and frees the array.
    virtual ~QvStringVector();

    int32_t GetCount() const { return count_; }
    int32_t GetCapacity() const { return capacity_; }
    // The element at index (may be null), or null outside 0 to count - 1.
    // The vector keeps ownership.
    QvString* GetAt(int32_t index) const {
        return (index >= 0 && index < count_) ? elements_[index] : nullptr;
    }
    // The element array (count entries); null when the vector has no slots.
    QvString* const* GetElements() const { return elements_; }

    // Deletes every element; count 0, slots kept.
    void Clear();
    // Reserve for n >= 0; false for a negative n.
    bool EnsureCapacity(int32_t n);
    // Makes room for n elements: grows (to 50 for n <= 50, else to
    // 150 + 100 * ((n - 50) / 100)) only when n is not less than the
    // capacity. False when the array could not grow (see the contract).
    bool Reserve(int32_t n);

    // Appends the string and takes ownership, reserving count + 1 when every
    // slot is in use. False when the vector cannot
    // grow; the string then stays the caller's.
    bool Add(QvString* element);
    // Appends a new copy of the C string (null gives an empty element).
    // False when memory ran out.
    bool AddCopy(const char* text);
    // Appends a copy of every element of other, in order (a null element
    // becomes an empty string); nothing for null. False when memory ran out.
    bool AppendCopies(const QvStringVector* other);
    // Inserts before index (index == count appends) and takes ownership.
    // False, with the string left the caller's, for an index outside 0 to
    // count or when the vector cannot grow.
    bool InsertAt(QvString* element, int32_t index);
    // True when a non-null element has the same length and bytes; false for null.
    bool Contains(const char* text) const;
    bool Contains(const QvString* text) const;
    // Deletes up to count elements from start and closes the gap; nothing when
    // start is outside the elements or count is not positive.
    void RemoveRange(int32_t start, int32_t count);

    // Sort modes (any other number counts as ByteOrder).
    enum SortMode {
        ByteOrder = 0,            // null, empty, then QvStrcmp (signed bytes)
        NoCase = 1,               // the same through QvStricmp
        ByteOrderDescending = 2,  // mode 0 reversed (null and empty last)
        NoCaseDescending = 3,     // mode 1 reversed
        FromSecondChar = 4,       // mode 0 on the texts from their second byte
        Numeric = 5,              // low 32 bits of ToInt64(0), signed; null is 0
    };
    // Sorts the element pointers in place with the C library's quicksort (not
    // stable). Nothing for fewer than 2 elements.
    void Sort(int mode);

private:
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    QvString** elements_ = nullptr;
};

// qsort comparisons over arrays of QvString pointers: -1, 0 or 1.
int CompareQvStringPtrs(const void* a, const void* b);
int CompareQvStringPtrsNoCase(const void* a, const void* b);
int CompareQvStringPtrsDescending(const void* a, const void* b);
int CompareQvStringPtrsNoCaseDescending(const void* a, const void* b);
int CompareQvStringPtrsFromSecondChar(const void* a, const void* b);
int CompareQvStringPtrsNumeric(const void* a, const void* b);
