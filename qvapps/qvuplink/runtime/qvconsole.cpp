/*
 * Formats printf-style text into a QvString and hands its bytes and length to the virtual writers,
 * so a subclass decides only where the text lands.
 */
#include "runtime/qvconsole.h"

#include <cstdarg>
#include <cstdio>

#include "text/qvstring.h"

namespace {

// Flushing on each call lets a reader at the other end of a pipe see the text before the process
// ends.
void WriteAll(FILE* stream, const char* bytes, size_t count) {
    std::fwrite(bytes, 1, count, stream);
    std::fflush(stream);
}

}  // namespace

void QvConsole::Out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    QvString text;
    text.FormatV(format, args);
    va_end(args);
    WriteOut(text.GetCStr(), static_cast<size_t>(text.GetLength()));
}

void QvConsole::Err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    QvString text;
    text.FormatV(format, args);
    va_end(args);
    WriteErr(text.GetCStr(), static_cast<size_t>(text.GetLength()));
}

void QvStandardConsole::WriteOut(const char* bytes, size_t count) {
    WriteAll(stdout, bytes, count);
}

void QvStandardConsole::WriteErr(const char* bytes, size_t count) {
    WriteAll(stderr, bytes, count);
}
