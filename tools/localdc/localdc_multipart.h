// A reader of multipart/form-data bodies (RFC 7578), as the vault's
// single-file upload arrives. The parts are located in place: nothing of the
// body is copied, so a part of many megabytes costs one search for the
// boundary that ends it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct QvLocalDcFormPart {
    std::string name;
    std::string fileName;  // empty when the part names none
    std::string contentType;
    std::string_view content;  // points into the body
};

// The boundary parameter of a multipart/form-data Content-Type value; empty
// when the value is not multipart/form-data or has no boundary.
std::string LocalDcMultipartBoundary(const std::string& contentType);

// Splits body into its parts. False and *error when the body does not follow
// the multipart framing for this boundary (no opening or closing delimiter,
// a part without headers or without a name).
bool ParseLocalDcMultipart(const std::string& boundary, std::string_view body,
                           std::vector<QvLocalDcFormPart>* parts, std::string* error);

// A field of a request's form: a text field, or with a file name a file part
// whose content type is "binary".
struct QvLocalDcFormField {
    const char* name;
    const char* fileName = nullptr;
};

// Checks the parts against the fields: every part is one of them, they come
// in the fields' order, each at most once; a text field has neither a file
// name nor a content type; a file part has its file name and the content
// type "binary". With allRequired every field must be present. False and
// *error (naming the first difference) otherwise.
bool CheckLocalDcFormFields(const std::vector<QvLocalDcFormPart>& parts,
                            const std::vector<QvLocalDcFormField>& fields, bool allRequired,
                            std::string* error);

// The content of the part with that name; empty when there is none.
std::string_view LocalDcFormValue(const std::vector<QvLocalDcFormPart>& parts, const char* name);
