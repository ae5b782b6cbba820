// RestoreProcessorError: the outcome of a failed operation, as every REST
// call, every response model and every action of a restore keeps it: what
// kind of failure, a code, words for it and one detail. It renders itself as
// one line, decides whether the failure is worth retrying and writes itself
// into a restore's state files.
//
// MakeResultText is the exit text of every request function: "exited,
// returned 126 (Request pending)".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/qvjson.h"

namespace restapipp {

enum RestoreErrorKind : int32_t {
    kErrorNone = 0,
    kErrorNetwork = 1,       // a libcurl code (1 to 100) or a client code (101 to 130)
    kErrorHttpResponse = 2,  // the HTTP status of the reply
    kErrorFileSystem = 3,    // the error number of a file or archive operation
};

class RestoreProcessorError {
public:
    // Sets the four fields; a null text empties its field. The log writer
    // index stays.
    void Set(int32_t kind, int32_t code, const char* description, const char* param);

    // "type: <kind text>, code: <code>, description: <description>", then
    // ", <param>" when the param is not empty.
    std::string ToString() const;

    // Kinds 1 to 3 are retryable unless the code is in the kind's list of
    // codes never retried; any other kind is not.
    bool IsRetryable() const;

    // Adds "error": {"01:type", "02:code", "03:description", "04:param"} to
    // the object; true (an exception is logged through logWriterIndex and
    // leaves the object without the member).
    bool SerializeToJson(json::value& parent) const;
    // Reads such a record (the value of "error") back; false, the record
    // unchanged, when it is not one or names no known kind of error.
    bool DeserializeFromJson(const json::value& record);

    // "no error", "network error", "http response error", "file system
    // error".
    static const char* KindText(int32_t kind);

    // Codes that are never retried, one list per kind 1 to 3. The API context
    // fills kind 1 with libcurl's 5, 6 and 7 when it starts and empties it
    // when it shuts down; the lists are read without a lock.
    static std::vector<int32_t> nonRetryableCodes[3];
    // What the API context calls at start and at shutdown.
    static void SetDefaultNonRetryableCodes();
    static void ClearNonRetryableCodes();

    int32_t kind = kErrorNone;
    int32_t code = 0;
    std::string description;
    std::string param;
    int32_t logWriterIndex = 0;
};

// The non-null parts joined without separator, a space when that is not
// empty, the code in decimal, and its text in parentheses: libcurl's for 0 to
// 100, the client's for 101 to 130, the HTTP status text above (none when
// that is empty).
std::string MakeResultText(int32_t code, const char* part1, const char* part2, const char* part3);

}  // namespace restapipp
