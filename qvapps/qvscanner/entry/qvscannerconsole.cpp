/*
 * Sends each printf-style answer either to a C stream or to the end of a string, depending on
 * which of the two factory functions made the console.
 */
#include "entry/qvscannerconsole.h"

#include <cstdarg>

#include "text/qvtime.h"

namespace {

void Emit(FILE* file, std::string* text, const char* format, va_list args) {
    // The string is tested first, since a console made for strings has null file pointers.
    if (text != nullptr) {
        text->append(VFormatStdString(format, args));
        return;
    }
    vfprintf(file, format, args);
    // Flushing makes each answer visible at once, even while a job keeps running.
    fflush(file);
}

}  // namespace

QvScannerConsole QvScannerConsole::ForStandardStreams() {
    QvScannerConsole console;
    console.outFile_ = stdout;
    console.errFile_ = stderr;
    return console;
}

QvScannerConsole QvScannerConsole::ForStrings(std::string* out, std::string* err) {
    QvScannerConsole console;
    console.outText_ = out;
    console.errText_ = err;
    return console;
}

void QvScannerConsole::Out(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit(outFile_, outText_, format, args);
    va_end(args);
}

void QvScannerConsole::Err(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Emit(errFile_, errText_, format, args);
    va_end(args);
}
