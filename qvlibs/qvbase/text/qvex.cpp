/*
 * Formats printf-style messages and throws them as QvEx, with the conditional variants testing
 * their condition before any formatting.
 */
#include "text/qvex.h"

#include <cstdarg>

#include "text/qvtime.h"

// Each helper formats the message, ends its argument list, then throws.

void QvEx::Throw(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = VFormatStdString(format, args);
    // The list must be closed before the throw, which would otherwise skip this call.
    va_end(args);
    throw QvEx(message);
}

void QvEx::ThrowIf(bool condition, const char* format, ...) {
    // Only the formatting is skipped; the caller has already evaluated the arguments.
    if (!condition) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string message = VFormatStdString(format, args);
    va_end(args);
    throw QvEx(message);
}

void QvEx::ThrowIfFalse(bool condition, const char* format, ...) {
    if (condition) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::string message = VFormatStdString(format, args);
    va_end(args);
    throw QvEx(message);
}
