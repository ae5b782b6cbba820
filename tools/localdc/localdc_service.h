// What a service of the local data centre sees of a request and how it says
// which requests it answers, apart from HTTP: the server reads each request
// whole, applies the fault switches and hands it to the route's handler.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "localdc_vault.h"

struct QvLocalDcRequest {
    std::string path;                            // with its leading "/", without the query
    std::string host;                            // the Host header without its port, lower-cased
    std::map<std::string, std::string> headers;  // names lower-cased
    std::map<std::string, std::string> query;    // decoded parameters, the first of each name
    std::string body;
    bool badChecksumFault = false;  // the "badsum" switch acts on this request
    bool shortFileIdFault = false;  // the "shortid" switch acts on this request
    bool sameCursorFault = false;   // the "samecursor" switch acts on this request

    // The value of a header by its lower-case name; "" when absent.
    std::string Header(const std::string& lowerCaseName) const {
        auto found = headers.find(lowerCaseName);
        return found != headers.end() ? found->second : "";
    }
    // The value of a query parameter; "" when absent.
    std::string Query(const std::string& name) const {
        auto found = query.find(name);
        return found != query.end() ? found->second : "";
    }
};

// One kind of request a service answers.
struct QvLocalDcRoute {
    std::string method;         // "GET", "POST" or "PUT"
    std::string pathPattern;    // a regular expression the whole path matches
    std::string faultEndpoint;  // the name fault switches use (the path without "/")
    std::function<QvLocalDcAnswer(const QvLocalDcRequest&)> handler;
};

// A JSON answer (the service's "key": value style, one member a line).
inline QvLocalDcAnswer QvLocalDcJsonAnswer(int status, std::string json) {
    QvLocalDcAnswer answer;
    answer.status = status;
    answer.contentType = "application/json";
    answer.body = std::move(json);
    return answer;
}

// count random lower-case hex digits (OpenSSL's generator; aborts when it
// fails, as a made-up token must never be guessable).
std::string QvLocalDcRandomHex(size_t count);

// The text with its ASCII letters lower-cased.
std::string QvLocalDcLowerCase(std::string text);

// Writes the bytes to a sibling temporary file readable by its owner only
// and moves it over path, so a reader sees the old or the new file. False
// when that fails (nothing is left behind).
bool QvLocalDcReplaceFile(const std::filesystem::path& path, std::string_view bytes);
