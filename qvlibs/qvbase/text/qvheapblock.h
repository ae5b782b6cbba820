// Blocks of the C heap with an owner. The suite's readers and encoders hand
// out malloc'ed blocks (QvFile::ReadFileIntoBuf, the qvff writer); held in a
// QvHeapPtr, a block is freed whichever way its holder leaves, and handed on
// with std::move, or with release() to a callee that takes it over.
#pragma once

#include <cstdlib>
#include <memory>

struct QvHeapFree {
    void operator()(void* block) const { free(block); }
};

template <typename T>
using QvHeapPtr = std::unique_ptr<T, QvHeapFree>;
using QvHeapBytes = QvHeapPtr<unsigned char>;
using QvHeapChars = QvHeapPtr<char>;
