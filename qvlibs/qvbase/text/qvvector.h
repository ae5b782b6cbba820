// QvVector: a growable array of untyped pointers. The vector does not own the
// elements; it passes each element it discards to the element-free callback
// given at construction (by default a function that does nothing, so the
// caller keeps ownership).
//
// The contract:
// - Never throws. When the array cannot grow the program cannot go on: the
//   vector logs "ERROR: ACK! Out of memory in QvVector" and exits with
//   status 1.
// - One thread at a time.
#pragma once

#include <cstdint>

class QvVector {
public:
    using ElementFreeCallback = void (*)(void* element);

    // Empty vector without an array. A null callback means "do nothing".
    explicit QvVector(ElementFreeCallback elementFree = nullptr);
    QvVector(const QvVector&) = delete;
    QvVector& operator=(const QvVector&) = delete;
    // RemoveRange over every element (so each goes to the callback), then
    // frees the array.
    virtual ~QvVector();

    int32_t GetCount() const { return count_; }
    int32_t GetCapacity() const { return capacity_; }
    // The element, or null outside 0 to count - 1.
    void* GetAt(int32_t index) const {
        return (index >= 0 && index < count_) ? elements_[index] : nullptr;
    }

    // Appends, growing first when needed.
    void Add(void* element);
    // Makes room for n elements: grows to the larger of 10 and 3n/2 only when
    // n exceeds the capacity.
    void Reserve(int32_t n);
    // Removes the element at index and returns it without calling the
    // callback; null outside the elements.
    void* RemoveAt(int32_t index);
    // Passes up to count elements from start to the callback and closes the
    // gap; nothing when start is outside the elements or count is not
    // positive.
    void RemoveRange(int32_t start, int32_t count);

private:
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    void** elements_ = nullptr;
    ElementFreeCallback elementFree_;
};
