// The English description of an HTTP status code, for error records and
// error texts of the REST library.
#pragma once

namespace restapipp {

// A short text for the 59 codes of the table (200 to 208, 226, 300 to 308,
// 400 to 418, 421 to 426, 428, 429, 431, 451, 500 to 508, 510, 511), with
// static lifetime; the empty text for every other code (100 to 199
// included).
const char* GetHttpStatusText(unsigned int statusCode);

}  // namespace restapipp
