// Base64: the standard alphabet of RFC 4648 (section 4), the output padded
// with "=" to a multiple of four characters, no line breaks. The call base
// sends the Basic authorization header with it.
#pragma once

#include <string>

namespace restapipp {

class Base64 {
public:
    // The encoded text of the bytes; the empty text for no bytes.
    static std::string Encode(const std::string& bytes);
    // The bytes of the text, read from the start up to the first character
    // outside the alphabet ("=", a blank, a line break), without an error;
    // leftover bits of an incomplete group are dropped.
    static std::string Decode(const std::string& text);
};

}  // namespace restapipp
