// Where the file list creator's answers go: standard output and standard
// error for the program, two strings for tests. One thread.
#pragma once

#include <cstdio>
#include <string>

class QvScannerConsole {
public:
    // Answers go to stdout (flushed after each) and stderr.
    static QvScannerConsole ForStandardStreams();
    // Answers are appended to the strings, which the caller keeps alive.
    static QvScannerConsole ForStrings(std::string* out, std::string* err);

    // printf-style answer on standard output.
    void Out(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // printf-style text on standard error.
    void Err(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    QvScannerConsole() = default;

    FILE* outFile_ = nullptr;
    FILE* errFile_ = nullptr;
    std::string* outText_ = nullptr;
    std::string* errText_ = nullptr;
};
