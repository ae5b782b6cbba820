// QvJsonUtils: JSON values (nlohmann::json) to text and back, and read from
// or written to a QvLockedFile. Parsing and writing are the library's; this
// class chooses the layout, treats empty input as null, checks for arrays
// and turns the library's parse errors into QvEx.
//
// Every failure is a thrown QvEx (or, for a string that is not valid UTF-8
// when writing, the library's own exception). The object holds no state;
// make one where needed. Any thread.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>

class QvLockedFile;

class QvJsonUtils {
public:
    // Layouts of Dump. Any other number is compact (no spaces, no line
    // breaks). Non-ASCII characters are written as they are in every layout.
    enum DumpStyle {
        kCompact = 0,
        kSingleLine = 1,      // pretty with no indentation, line feeds turned into spaces
        kNoIndent = 2,        // pretty with no indentation
        kFourSpaces = 3,      // pretty, 4 spaces per level
        kTab = 4,             // pretty, one tab per level
    };

    virtual ~QvJsonUtils() = default;

    // Dump, then QvLockedFile::Rewrite of the text (the file made when missing).
    virtual void Write(const nlohmann::json& value, QvLockedFile& file, int style);
    virtual void Write(const nlohmann::json& value, std::shared_ptr<QvLockedFile> file, int style);
    // The value's text in the style; out is replaced.
    virtual void Dump(const nlohmann::json& value, std::string& out, int style);
    // The file's contents parsed; throws when the file is not locked or not a
    // regular file ("File isn't locked: \"<path>\"", "File isn't a regular
    // file: \"<path>\"") or cannot be read (QvLockedFile::ReadContentsOrThrow).
    // An empty file gives null.
    virtual nlohmann::json Parse(QvLockedFile& file);
    // Null for an empty text; a strict parse otherwise (no comments), its
    // errors thrown as "JSON error while parsing: <number>, <message>".
    virtual nlohmann::json Parse(const std::string& text);
    virtual nlohmann::json Parse(std::shared_ptr<QvLockedFile> file);
    // Parse, then null becomes an empty array and anything but an array
    // throws "JSON isn't an array".
    virtual nlohmann::json ParseArray(QvLockedFile& file);
    virtual nlohmann::json ParseArray(const std::string& text);
    virtual nlohmann::json ParseArray(std::shared_ptr<QvLockedFile> file);
    // DumpArray, then QvLockedFile::Rewrite (the file made when missing).
    virtual void WriteArray(const nlohmann::json& value, QvLockedFile& file);
    virtual void WriteArray(const nlohmann::json& value, std::shared_ptr<QvLockedFile> file);
    // "[\n", then each element as four spaces and its single-line text, joined
    // by ",\n", then "\n]\n". A value that is no array contributes what the
    // library's iteration gives (an object's member values, a single value,
    // nothing for null).
    virtual void DumpArray(const nlohmann::json& value, std::string& out);
};
