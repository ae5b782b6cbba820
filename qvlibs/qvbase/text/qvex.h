// QvEx: the one exception type the suite's own code throws, and the helpers
// that format its message printf-style and throw it.
#pragma once

#include <stdexcept>
#include <string>

class QvEx : public std::runtime_error {
public:
    explicit QvEx(const std::string& message) : std::runtime_error(message) {}

    // The message the exception was made with.
    const char* GetMessage() const { return what(); }

    // Throws a QvEx with the formatted message. The message is formatted only
    // when the helper throws.
    [[noreturn]] static void Throw(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Throws when condition is true.
    static void ThrowIf(bool condition, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
    // Throws when condition is false.
    static void ThrowIfFalse(bool condition, const char* format, ...)
        __attribute__((format(printf, 2, 3)));
};
