/*
 * Writes the JSON and XML text of replies by appending to strings. The Add overloads turn their
 * value into JSON and hand it to AddMember, which alone sets the separators. Members stay in the
 * order of the calls, and a key added twice is written twice. Values given to AddJson and
 * QvLocalDcJsonArray go in as they are, so they must be JSON already.
 */
#include "localdc_reply.h"

#include <cstdio>

std::string QvLocalDcJsonString(const std::string& text) {
    std::string out = "\"";
    // The bytes must be unsigned: as a signed char, a UTF-8 byte such as 0xC3 would be negative,
    // count as below 0x20 and be escaped.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    // A backslash, "u", four digits and the closing NUL take 7 of the 8 bytes.
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

void QvLocalDcJsonObject::AddMember(const std::string& key, const std::string& value) {
    if (!members_.empty())
        members_ += ", ";
    members_ += QvLocalDcJsonString(key) + ": " + value;
}

QvLocalDcJsonObject& QvLocalDcJsonObject::Add(const std::string& key, const std::string& text) {
    AddMember(key, QvLocalDcJsonString(text));
    return *this;
}

// Without this overload a string literal would pick the bool one, as a pointer converts to bool
// before it converts to std::string.
QvLocalDcJsonObject& QvLocalDcJsonObject::Add(const std::string& key, const char* text) {
    return Add(key, std::string(text));
}

QvLocalDcJsonObject& QvLocalDcJsonObject::Add(const std::string& key, int64_t number) {
    AddMember(key, std::to_string(number));
    return *this;
}

QvLocalDcJsonObject& QvLocalDcJsonObject::Add(const std::string& key, bool value) {
    AddMember(key, value ? "true" : "false");
    return *this;
}

QvLocalDcJsonObject& QvLocalDcJsonObject::AddJson(const std::string& key, const std::string& json) {
    AddMember(key, json);
    return *this;
}

std::string QvLocalDcJsonArray(const std::vector<std::string>& jsonItems) {
    std::string out = "[";
    for (size_t i = 0; i < jsonItems.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += jsonItems[i];
    }
    return out + "]";
}

std::string QvLocalDcXmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    // The longest form, as for 0x0A, is six characters and the NUL.
                    char reference[8];
                    std::snprintf(reference, sizeof reference, "&#x%02X;",
                                  static_cast<unsigned char>(c));
                    out += reference;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

QvLocalDcXmlElement& QvLocalDcXmlElement::Add(const std::string& attribute,
                                              const std::string& value) {
    // Only the value is escaped; the attribute name must already be fit for XML.
    attributes_ += " " + attribute + "=\"" + QvLocalDcXmlEscape(value) + "\"";
    return *this;
}
