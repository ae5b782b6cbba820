/*
 * Reads a multipart form in two stages: the parser cuts the body at its delimiters into parts, and
 * the field check then compares those parts with the list a request may carry. The boundary comes
 * from the Content-Type header and is needed first. Contents are views into the caller's body,
 * which must stay alive and unchanged while the parts or a value looked up in them are used.
 * Names, file names and types are copies.
 */
#include "localdc_multipart.h"

#include <strings.h>

#include <cstring>

namespace {

// Returns false so that a caller can report and leave in one statement; error may be null.
bool Fail(std::string* error, const std::string& why) {
    if (error != nullptr)
        *error = why;
    return false;
}

// The value of `key=` in a header's parameters ("form-data; name="x""),
// quotes removed; empty when absent.
std::string Parameter(std::string_view header, const char* key) {
    const size_t keyLength = std::strlen(key);
    size_t pos = 0;
    // Looks only behind semicolons, so the leading "form-data" or media type is not taken for a
    // parameter.
    while ((pos = header.find(';', pos)) != std::string_view::npos) {
        ++pos;
        while (pos < header.size() && header[pos] == ' ')
            ++pos;
        // The length test keeps the comparison and the "=" lookup inside the view, which has no
        // terminating zero. As the key must start the parameter and be followed by "=", a search
        // for "name" passes over "filename=".
        if (header.size() - pos > keyLength &&
            strncasecmp(header.data() + pos, key, keyLength) == 0 &&
            header[pos + keyLength] == '=') {
            size_t start = pos + keyLength + 1;
            // A quoted value runs to the next quote and may contain semicolons: "quoted; b" comes
            // back whole. Without a closing quote the parameter counts as absent.
            if (start < header.size() && header[start] == '"') {
                size_t end = header.find('"', start + 1);
                if (end == std::string_view::npos)
                    return "";
                return std::string(header.substr(start + 1, end - start - 1));
            }
            size_t end = header.find(';', start);
            std::string_view value =
                header.substr(start, end == std::string_view::npos ? end : end - start);
            while (!value.empty() && value.back() == ' ')
                value.remove_suffix(1);
            return std::string(value);
        }
    }
    return "";
}

bool StartsWithNoCase(std::string_view text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

}  // namespace

std::string LocalDcMultipartBoundary(const std::string& contentType) {
    if (!StartsWithNoCase(contentType, "multipart/form-data"))
        return "";
    return Parameter(contentType, "boundary");
}

bool ParseLocalDcMultipart(const std::string& boundary, std::string_view body,
                           std::vector<QvLocalDcFormPart>* parts, std::string* error) {
    parts->clear();
    if (boundary.empty())
        return Fail(error, "no boundary");
    const std::string delimiter = "--" + boundary;
    // The line end before a delimiter belongs to the delimiter, so it is not part of the content:
    // "4_habc\r\n--XYZ" yields "4_habc".
    const std::string inner = "\r\n" + delimiter;
    size_t pos;
    // The first delimiter may open the body with no line end before it. Otherwise the text ahead
    // of it is skipped.
    if (body.substr(0, delimiter.size()) == delimiter) {
        pos = delimiter.size();
    } else {
        size_t first = body.find(inner);
        if (first == std::string_view::npos)
            return Fail(error, "no opening boundary");
        pos = first + inner.size();
    }
    // At the top of each round pos is just past a delimiter. It is at most the body's size, so
    // substr cannot throw and gives a short view at the end.
    while (true) {
        if (body.substr(pos, 2) == "--")
            return true;  // closing delimiter
        if (body.substr(pos, 2) != "\r\n")
            return Fail(error, "boundary not followed by a line end");
        pos += 2;
        const size_t headersEnd = body.find("\r\n\r\n", pos);
        if (headersEnd == std::string_view::npos)
            return Fail(error, "part without the end of its headers");
        QvLocalDcFormPart part;
        // Keeps the line end of the last header, so the search below finds one for each line. "A:
        // b\r\n\r\n" gives the view "A: b\r\n", and the loop ends exactly at its size.
        std::string_view headers = body.substr(pos, headersEnd + 2 - pos);
        size_t lineStart = 0;
        while (lineStart < headers.size()) {
            size_t lineEnd = headers.find("\r\n", lineStart);
            std::string_view line = headers.substr(lineStart, lineEnd - lineStart);
            if (StartsWithNoCase(line, "Content-Disposition:")) {
                part.name = Parameter(line, "name");
                part.fileName = Parameter(line, "filename");
            } else if (StartsWithNoCase(line, "Content-Type:")) {
                std::string_view value = line.substr(std::strlen("Content-Type:"));
                while (!value.empty() && value.front() == ' ')
                    value.remove_prefix(1);
                part.contentType = std::string(value);
            }
            lineStart = lineEnd + 2;
        }
        if (part.name.empty())
            return Fail(error, "part without a name");
        const size_t contentStart = headersEnd + 4;
        // The search starts right at the content, so an empty part, whose delimiter follows at
        // once, gets length 0.
        const size_t contentEnd = body.find(inner, contentStart);
        if (contentEnd == std::string_view::npos)
            return Fail(error, "part \"" + part.name + "\" is not closed");
        part.content = body.substr(contentStart, contentEnd - contentStart);
        // Parts already added stay in the list if a later one fails, so callers must go by the
        // result.
        parts->push_back(std::move(part));
        pos = contentEnd + inner.size();
    }
}

bool CheckLocalDcFormFields(const std::vector<QvLocalDcFormPart>& parts,
                            const std::vector<QvLocalDcFormField>& fields, bool allRequired,
                            std::string* error) {
    size_t next = 0;  // the first field a part may still be
    for (size_t p = 0; p < parts.size(); ++p) {
        const QvLocalDcFormPart& part = parts[p];
        size_t f = next;
        // The search starts at next, not at 0, so a repeated or earlier field is not found. With
        // fields a, b, data and parts b, a, the "b" moves next to 2 and "a" is then refused.
        while (f < fields.size() && part.name != fields[f].name)
            ++f;
        if (f == fields.size()) {
            return Fail(error, "part " + std::to_string(p + 1) + " \"" + part.name +
                                   "\" is not expected here");
        }
        // Here f can only be larger than next, which means that at least one required field was
        // skipped; next names the first of them.
        if (allRequired && f != next) {
            return Fail(error, "part " + std::to_string(p + 1) + " is \"" + part.name +
                                   "\", expected \"" + fields[next].name + "\"");
        }
        const char* fileName = fields[f].fileName;
        // A null file name in the field list marks a text field.
        if (fileName == nullptr && (!part.fileName.empty() || !part.contentType.empty())) {
            return Fail(error, "text field \"" + part.name + "\" carries a file name or type");
        }
        if (fileName != nullptr && (part.fileName != fileName || part.contentType != "binary")) {
            return Fail(error, "file part \"" + part.name + "\" is named \"" + part.fileName +
                                   "\" of type \"" + part.contentType + "\", expected \"" +
                                   fileName + "\" of type \"binary\"");
        }
        next = f + 1;
    }
    // Catches fields left out at the end, which no later part could reveal in the loop.
    if (allRequired && next < fields.size())
        return Fail(error, std::string("field \"") + fields[next].name + "\" is missing");
    return true;
}

// The first part of that name wins. An absent part and an empty one give the same result, so a
// caller that must tell them apart has to look at the parts.
std::string_view LocalDcFormValue(const std::vector<QvLocalDcFormPart>& parts, const char* name) {
    for (const QvLocalDcFormPart& part : parts) {
        if (part.name == name)
            return part.content;
    }
    return {};
}
