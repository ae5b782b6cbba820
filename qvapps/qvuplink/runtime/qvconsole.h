// Where the engine's answers go: standard output (the lines its callers
// parse) and standard error (messages for a person). The program writes to
// the real streams; tests call handlers with a console that keeps the text.
#pragma once

#include <cstddef>
#include <string>

class QvConsole {
public:
    virtual ~QvConsole() = default;

    // printf-style; the text goes out at once (flushed).
    void Out(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Err(const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
    virtual void WriteOut(const char* bytes, size_t count) = 0;
    virtual void WriteErr(const char* bytes, size_t count) = 0;
};

// Standard output and standard error of the process.
class QvStandardConsole : public QvConsole {
protected:
    void WriteOut(const char* bytes, size_t count) override;
    void WriteErr(const char* bytes, size_t count) override;
};

// Keeps what was written, for tests.
class QvCapturedConsole : public QvConsole {
public:
    std::string out;
    std::string err;

protected:
    void WriteOut(const char* bytes, size_t count) override { out.append(bytes, count); }
    void WriteErr(const char* bytes, size_t count) override { err.append(bytes, count); }
};
