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
