// Replies in the data centre's own styles. The suite reads JSON replies by
// key, finding a key only when it is written as the key in double quotes, a
// colon and one blank ("key": value), and XML replies by attribute name; the
// writers here produce exactly those forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A JSON object written on one line: {"key": value, "key": value}.
class QvLocalDcJsonObject {
public:
    QvLocalDcJsonObject& Add(const std::string& key, const std::string& text);
    QvLocalDcJsonObject& Add(const std::string& key, const char* text);
    QvLocalDcJsonObject& Add(const std::string& key, int64_t number);
    QvLocalDcJsonObject& Add(const std::string& key, int number) {
        return Add(key, int64_t(number));
    }
    QvLocalDcJsonObject& Add(const std::string& key, bool value);
    // A value that is already JSON (an object or array from these writers).
    QvLocalDcJsonObject& AddJson(const std::string& key, const std::string& json);
    std::string Text() const { return "{" + members_ + "}"; }

private:
    void AddMember(const std::string& key, const std::string& value);
    std::string members_;
};

// [item, item] from values that are already JSON.
std::string QvLocalDcJsonArray(const std::vector<std::string>& jsonItems);

// A JSON string literal with quotes, escaping what JSON requires.
std::string QvLocalDcJsonString(const std::string& text);

// One empty XML element with attributes: <name a="1" b="two"/>.
class QvLocalDcXmlElement {
public:
    explicit QvLocalDcXmlElement(std::string name) : name_(std::move(name)) {}
    QvLocalDcXmlElement& Add(const std::string& attribute, const std::string& value);
    QvLocalDcXmlElement& Add(const std::string& attribute, int64_t value) {
        return Add(attribute, std::to_string(value));
    }
    std::string Text() const { return "<" + name_ + attributes_ + "/>\n"; }

private:
    std::string name_;
    std::string attributes_;
};

// Escapes & < > " ' for an XML attribute value, and writes control bytes
// (below 0x20, and 0x7F) as character references ("&#x0A;"), so a client's
// text can neither break a reply's one line nor cut it short at a NUL.
std::string QvLocalDcXmlEscape(const std::string& text);
