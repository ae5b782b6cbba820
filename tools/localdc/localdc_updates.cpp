/*
 * Serves the bytes of files in the storage's updates folder under one fixed URL path. The handler
 * cuts the name off the request path, checks it and only then joins it to the folder; a refused
 * name and a file that does not open get the same 404 reply.
 */
#include "localdc_updates.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "localdc_reply.h"

namespace {

constexpr char kFileStorePath[] = "/file/v7-ududoduv-urodod-ivired/";

// A name the store may serve: no folder part, no "." or "..", nothing but
// letters, digits and ".", "_", "-".
bool IsPlainName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

QvLocalDcAnswer NotFound(const std::string& name) {
    QvLocalDcAnswer answer;
    answer.status = 404;
    answer.body = QvLocalDcXmlElement("file_reply")
                      .Add("result", "false")
                      .Add("reason", "not_found")
                      .Add("detail", name)
                      .Text();
    return answer;
}

}  // namespace

QvLocalDcUpdates::QvLocalDcUpdates(std::string storage) : storage_(std::move(storage)) {}

std::string QvLocalDcUpdates::Folder() const {
    return storage_ + "/updates";
}

std::vector<QvLocalDcRoute> QvLocalDcUpdates::Routes() {
    const std::string path = std::string(kFileStorePath).substr(1);
    // The handler captures this, so the object must outlive the routes it hands out.
    return {{"GET", std::string(kFileStorePath) + "[^/]+", path.substr(0, path.size() - 1),
             [this](const QvLocalDcRequest& request) { return Download(request); }}};
}

QvLocalDcAnswer QvLocalDcUpdates::Download(const QvLocalDcRequest& request) const {
    // Needs a path that begins with the prefix, as the route's pattern demands: substr throws on a
    // shorter one.
    const std::string name = request.path.substr(std::string(kFileStorePath).size());
    if (!IsPlainName(name))
        return NotFound(name);
    std::ifstream in(Folder() + "/" + name, std::ios::binary);
    if (!in)
        return NotFound(name);
    std::stringstream bytes;
    // An empty file sets the stream's fail bit here, yet str() still gives "", so the answer is
    // 200 with an empty body.
    bytes << in.rdbuf();
    QvLocalDcAnswer answer;
    answer.contentType = "application/octet-stream";
    answer.body = bytes.str();
    return answer;
}
