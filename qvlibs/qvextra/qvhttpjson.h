// The JSON of the cloud storage API and the account requests: request bodies
// written with a JSON library, never by joining strings (a value from outside
// -- an e-mail address, a bucket or file name, a token -- can then never add
// or change a member), and replies made fit for a log line. Internal to
// qvextra: only its .cpp files include this header (it brings in
// nlohmann/json.hpp).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "qvhttp.h"
#include "text/qvstring.h"

// A JSON object whose members keep the order they were added in.
using QvHttpJson = nlohmann::ordered_json;

// A JSON string of all of the QvString's bytes; "" for null.
inline QvHttpJson QvHttpJsonText(const QvString* text) {
    if (text == nullptr)
        return "";
    return std::string(text->GetCStr(), static_cast<size_t>(text->GetLength()));
}

// Writes a request body as the service reads it: "{", one member per line
// indented by two blanks ("key": value), "}" and a line feed (members of a
// nested object or list indented two blanks further). Texts are escaped as
// JSON requires. False, with *body empty, when a text is not UTF-8 (JSON
// cannot carry it): the caller then sends nothing.
bool QvHttpWriteJsonBody(const QvHttpJson& object, QvString* body);

// QvHttpJsonForLog (qvhttp.h) makes replies fit for a log line.
