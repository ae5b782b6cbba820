/*
 * Turns an HTTP status code into a short English phrase by searching a constant table. The table
 * is built at compile time and never changes, so lookups from several threads need no lock. A code
 * without an entry gives an empty string and not a null pointer, so callers can append the result
 * to a message without a check.
 */
#include "utils/httpstatus.h"

#include <iterator>

namespace restapipp {

namespace {

struct HttpStatusText {
    unsigned int code;
    const char* text;
};

// The search does not rely on the ascending order, which just helps a reader to spot gaps and
// repeated codes. If a code were listed twice, the first entry would win. Each text is a fragment
// without a capital or full stop, so it can stand inside a longer message.
constexpr HttpStatusText kHttpStatusTexts[] = {
    {200, "request succeeded"},
    {201, "request succeeded and a new resource was created"},
    {202, "request received but not yet acted upon"},
    {203, "returned metadata is not from the origin server"},
    {204, "no content to send for this request"},
    {205, "reset the document that sent this request"},
    {206, "only part of the resource is sent"},
    {207, "multiple status values for multiple resources"},
    {208, "members of a binding already enumerated"},
    {226, "instance manipulations applied to the resource"},
    {300, "the request has more than one possible response"},
    {301, "the resource has moved permanently"},
    {302, "the resource has moved temporarily"},
    {303, "get the resource at another address"},
    {304, "the resource has not been modified"},
    {305, "the resource must be reached through a proxy"},
    {306, "reserved"},
    {307, "temporary redirect with the same method"},
    {308, "permanent redirect with the same method"},
    {400, "the server cannot process a malformed request"},
    {401, "unauthenticated"},
    {402, "reserved"},
    {403, "the client has no access rights to the content"},
    {404, "endpoint is valid but the resource itself does not exist"},
    {405, "the request method is not supported by the resource"},
    {406, "no content matches the accepted types"},
    {407, "authentication by a proxy is needed"},
    {408, "idle connection"},
    {409, "the request conflicts with the state of the server"},
    {410, "the resource was deleted permanently"},
    {411, "the request needs a content length"},
    {412, "a precondition of the request failed"},
    {413, "the request body is too large"},
    {414, "the request address is too long"},
    {415, "the media type of the request is not supported"},
    {416, "the requested range cannot be served"},
    {417, "the expectation of the request cannot be met"},
    {418, "the server refuses to brew coffee with a teapot"},
    {421, "the request went to a server that cannot answer it"},
    {422, "the request is well formed but cannot be processed"},
    {423, "the resource is locked"},
    {424, "a request this one depends on failed"},
    {425, "the server will not risk a request that might be replayed"},
    {426, "the client must switch to another protocol"},
    {428, "the request must be conditional"},
    {429, "too many requests in a given time"},
    {431, "the request header fields are too large"},
    {451, "unavailable for legal reasons"},
    {500, "the server met a situation it cannot handle"},
    {501, "the request method is not supported by the server"},
    {502, "invalid response from an upstream server"},
    {503, "the server is not ready to handle the request"},
    {504, "no timely response from an upstream server"},
    {505, "the HTTP version of the request is not supported"},
    {506, "the server has an internal configuration error"},
    {507, "the server cannot store what the request needs"},
    {508, "the server detected an infinite loop"},
    {510, "further extensions to the request are needed"},
    {511, "network authentication is needed"},
};

// Stops the build when an entry is added or lost by accident. Whoever changes the table on purpose
// must adjust this number and the list of codes in the header.
static_assert(std::size(kHttpStatusTexts) == 59);

}  // namespace

// Compares the entries one by one, which is cheap for a table of this size. 404 returns the text
// of its entry; 427 lies in a gap between 426 and 428 and runs through to the end. The pointer
// refers to a string literal, so the caller must not free it.
const char* GetHttpStatusText(unsigned int statusCode) {
    for (const HttpStatusText& entry : kHttpStatusTexts) {
        if (entry.code == statusCode) {
            return entry.text;
        }
    }
    return "";
}

}  // namespace restapipp
