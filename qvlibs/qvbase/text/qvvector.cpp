/*
 * Keeps the pointers packed at the front of one heap array, which Add enlarges through Reserve.
 * Discarded elements go through RemoveRange, which the destructor also uses, while RemoveAt hands
 * its element back.
 */
#include "text/qvvector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "log/qvlog.h"

namespace {

// Stands in for a null callback, so RemoveRange can call without a check.
void FreeNothing(void*) {}

[[noreturn]] void ExitOutOfMemory() {
    QvLog("ERROR: ACK! Out of memory in QvVector");
    exit(1);
}

}  // namespace

QvVector::QvVector(ElementFreeCallback elementFree)
    : elementFree_(elementFree != nullptr ? elementFree : FreeNothing) {}

QvVector::~QvVector() {
    RemoveRange(0, count_);
    free(elements_);
}

void QvVector::Reserve(int32_t n) {
    if (n <= capacity_) {
        return;
    }
    // Growing by half keeps repeated Adds cheap: the eleventh element raises the capacity from 10
    // to 16. The 64-bit product cannot overflow before the limit check.
    const int64_t capacity = std::max<int64_t>(10, int64_t{n} * 3 / 2);
    if (capacity > INT32_MAX) {
        ExitOutOfMemory();
    }
    auto* grown =
        static_cast<void**>(realloc(elements_, static_cast<size_t>(capacity) * sizeof(void*)));
    if (grown == nullptr) {
        ExitOutOfMemory();
    }
    elements_ = grown;
    capacity_ = static_cast<int32_t>(capacity);
}

void QvVector::Add(void* element) {
    Reserve(count_ + 1);
    elements_[count_++] = element;
}

void* QvVector::RemoveAt(int32_t index) {
    if (index < 0 || index >= count_) {
        return nullptr;
    }
    void* element = elements_[index];
    memmove(elements_ + index, elements_ + index + 1,
            static_cast<size_t>(count_ - index - 1) * sizeof(void*));
    elements_[--count_] = nullptr;
    return element;
}

void QvVector::RemoveRange(int32_t start, int32_t count) {
    if (start < 0 || start >= count_ || count < 1) {
        return;
    }
    const int32_t n = std::min(count, count_ - start);
    for (int32_t i = start; i < start + n; i++) {
        // The callback runs while count_ is still the old value and the gap is open, so it must
        // not change this vector.
        elementFree_(elements_[i]);
        elements_[i] = nullptr;
    }
    memmove(elements_ + start, elements_ + start + n,
            static_cast<size_t>(count_ - start - n) * sizeof(void*));
    memset(elements_ + count_ - n, 0, static_cast<size_t>(n) * sizeof(void*));
    count_ -= n;
}
