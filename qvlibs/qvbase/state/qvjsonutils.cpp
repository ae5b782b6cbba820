// JSON values to text and back, through locked files.
#include "state/qvjsonutils.h"

#include <nlohmann/json.hpp>

#include "state/qvlockedfile.h"
#include "text/qvex.h"

// Turns JSON values into text in a chosen layout and text back into values, with QvLockedFile as
// the other source and target. Reading a file checks its lock and kind, then goes through the text
// Parse; the ParseArray methods add the array check to that. Writing builds the whole text before
// Rewrite is called, so a value that cannot be dumped throws before the file is touched. The
// shared_ptr overloads forward to the reference ones and need a non-null pointer.
void QvJsonUtils::Dump(const nlohmann::json& value, std::string& out, int style) {
    switch (style) {
        case kSingleLine:
            out = value.dump(0);
            for (char& c : out) {
                // Only layout breaks are met here, since the library escapes a line feed inside a
                // string as backslash and n. "{\n\"a\": 2\n}" becomes "{ \"a\": 2 }".
                if (c == '\n') {
                    c = ' ';
                }
            }
            break;
        case kNoIndent: out = value.dump(0); break;
        case kFourSpaces: out = value.dump(4); break;
        case kTab: out = value.dump(1, '\t'); break;
        default: out = value.dump(); break;
    }
}

nlohmann::json QvJsonUtils::Parse(const std::string& text) {
    // The library would report an empty text as a parse error.
    if (text.empty()) {
        return nullptr;
    }
    try {
        // No callback, exceptions on, comments not ignored.
        return nlohmann::json::parse(text, nullptr, true, false);
    } catch (const nlohmann::json::exception& error) {
        QvEx::Throw("JSON error while parsing: %d, %s", error.id, error.what());
    }
}

nlohmann::json QvJsonUtils::Parse(QvLockedFile& file) {
    // Checked before the file's kind, so an unlocked file is reported as such whatever lies at the
    // path.
    QvEx::ThrowIfFalse(file.IsLocked(), "File isn't locked: \"%s\"", file.Path());
    QvEx::ThrowIfFalse(file.IsRegularFile(), "File isn't a regular file: \"%s\"", file.Path());
    return Parse(file.ReadContentsOrThrow());
}

nlohmann::json QvJsonUtils::Parse(std::shared_ptr<QvLockedFile> file) {
    return Parse(*file);
}

namespace {

nlohmann::json RequireArray(nlohmann::json value) {
    // Covers the empty file or text and also a literal "null".
    if (value.is_null()) {
        return nlohmann::json::array();
    }
    QvEx::ThrowIfFalse(value.is_array(), "JSON isn't an array");
    return value;
}

}  // namespace

nlohmann::json QvJsonUtils::ParseArray(QvLockedFile& file) {
    return RequireArray(Parse(file));
}

nlohmann::json QvJsonUtils::ParseArray(const std::string& text) {
    return RequireArray(Parse(text));
}

nlohmann::json QvJsonUtils::ParseArray(std::shared_ptr<QvLockedFile> file) {
    return RequireArray(Parse(*file));
}

void QvJsonUtils::DumpArray(const nlohmann::json& value, std::string& out) {
    out = "[\n";
    bool first = true;
    for (const nlohmann::json& element : value) {
        // The separator goes before each element but the first, so none trails the last. With no
        // elements the result is "[\n\n]\n".
        if (!first) {
            out += ",\n";
        }
        first = false;
        std::string line;
        Dump(element, line, kSingleLine);
        out += "    ";
        out += line;
    }
    out += "\n]\n";
}

void QvJsonUtils::Write(const nlohmann::json& value, QvLockedFile& file, int style) {
    std::string text;
    Dump(value, text, style);
    file.Rewrite(text, true);
}

void QvJsonUtils::Write(const nlohmann::json& value, std::shared_ptr<QvLockedFile> file,
                        int style) {
    Write(value, *file, style);
}

void QvJsonUtils::WriteArray(const nlohmann::json& value, QvLockedFile& file) {
    std::string text;
    DumpArray(value, text);
    file.Rewrite(text, true);
}

void QvJsonUtils::WriteArray(const nlohmann::json& value, std::shared_ptr<QvLockedFile> file) {
    WriteArray(value, *file);
}
