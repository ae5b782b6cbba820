// XML attribute values: picking one double-quoted attribute out of a text by
// search, and the escaping that writers apply and readers undo.
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "files/qvreadxmlattr.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

// The text is the entity's whole spelling, with "&" and ";", and is matched by exact case:
// "&#x5C;" is known, "&#x5c;" is not.
struct XmlEntity {
    const char* text;
    char character;
};

// Unescaping tries them in this order; escaping uses the first five.
constexpr XmlEntity kXmlEntities[] = {
    {"&amp;", '&'},  {"&lt;", '<'},    {"&gt;", '>'},   {"&apos;", '\''},
    {"&quot;", '"'}, {"&#x5C;", '\\'}, {"&#x2F;", '/'}, {"&#39;", '\''},
    {"&#x27;", '\''},
};

}  // namespace

// Plain text search that knows nothing of elements, comments or nesting. Separators are tried one
// after another over the whole text, so a name after a space anywhere wins over an earlier one
// after a line feed.
bool QvFile::GetUniqueStrAttrFromXmlSnippet(const char* snippet, const char* name,
                                            QvString* value) {
    if (value == nullptr) {
        return false;
    }
    value->Clear();
    if (snippet == nullptr || name == nullptr) {
        return false;
    }
    const char* found = nullptr;
    for (const char* separator : {" ", "\n", "\t"}) {
        std::string pattern = std::string(separator) + name + "=\"";
        found = strstr(snippet, pattern.c_str());
        if (found != nullptr) {
            // The pattern's size covers separator, name, "=" and quote, 5 characters for "id",
            // which puts found on the value's first character.
            found += pattern.size();
            break;
        }
    }
    if (found == nullptr) {
        return false;
    }
    // The first quote ends the value, so a quote inside it must be written as an entity; that is
    // why unescaping waits until the value is cut out.
    const char* end = strchr(found, '"');
    if (end == nullptr) {
        return false;
    }
    QvString raw;
    raw.Set(found, static_cast<int>(end - found));
    return XmlUnescape(&raw, value);
}

bool QvFile::GetUniqueStrAttrFromXmlFile(const char* path, const char* name, QvString* value) {
    // The count is not used afterwards: the search runs to the terminating NUL of the buffer.
    int32_t count = 0;
    char* contents = ReadFileIntoBuf(path, &count);
    if (contents == nullptr) {
        return false;
    }
    bool found = GetUniqueStrAttrFromXmlSnippet(contents, name, value);
    free(contents);
    return found;
}

// Clears the value before reading, so it is empty for every outcome but kFound, whereas
// GetUniqueStrAttrFromXmlFile leaves it as it was when the read fails. kAbsent also covers an
// unterminated value and a null name or value.
QvXmlAttrOutcome QvReadXmlAttribute(const char* path, const char* name, QvString* value) {
    if (value != nullptr) {
        value->Clear();
    }
    std::string contents;
    switch (QvReadWholeFile(path, &contents)) {
        case QvReadOutcome::kRead:
            break;
        case QvReadOutcome::kMissing:
            return QvXmlAttrOutcome::kAbsent;
        case QvReadOutcome::kUnreadable:
            return QvXmlAttrOutcome::kUnreadable;
    }
    return QvFile::GetUniqueStrAttrFromXmlSnippet(contents.c_str(), name, value)
               ? QvXmlAttrOutcome::kFound
               : QvXmlAttrOutcome::kAbsent;
}

bool QvFile::XmlEscape(const char* text, QvString* output) {
    if (output == nullptr) {
        return false;
    }
    output->Clear();
    if (text == nullptr) {
        return false;
    }
    std::string escaped = XmlEscapeStdString(text);
    output->Set(escaped.data(), static_cast<int>(escaped.size()));
    return true;
}

bool QvFile::XmlUnescape(const QvString* text, QvString* output) {
    if (output == nullptr) {
        return false;
    }
    // Works on a copy, so text and output may be the same object. A null text counts as empty and
    // still succeeds.
    std::string in = text != nullptr ? std::string(text->GetCStr(), text->GetLength()) : "";
    std::string out;
    out.reserve(in.size());
    size_t position = 0;
    for (;;) {
        size_t amp = in.find('&', position);
        if (amp == std::string::npos) {
            break;
        }
        // The earliest entity at or after the "&"; ties go to the table's order.
        size_t best = std::string::npos;
        const XmlEntity* bestEntity = nullptr;
        for (const XmlEntity& entity : kXmlEntities) {
            size_t at = in.find(entity.text, amp);
            if (at != std::string::npos && at < best) {
                best = at;
                bestEntity = &entity;
                if (at == amp) {
                    break;
                }
            }
        }
        if (bestEntity == nullptr) {
            break;
        }
        // Carries over everything before the entity, stray ampersands included: in "x &unknown;
        // &gt;" the first "&" is at 2 but best is 12, so 12 characters are copied as they stand.
        out.append(in, position, best - position);
        out += bestEntity->character;
        // Resumes in the input after the entity, so a decoded "&" is never read again: "&amp;lt;"
        // goes on at 5 and yields "&lt;".
        position = best + strlen(bestEntity->text);
    }
    out.append(in, position, std::string::npos);
    output->Set(out.data(), static_cast<int>(out.size()));
    return true;
}
