/*
 * Keeps an announced upload in memory, in a map entry under a random key, from the start request
 * until a finish request has passed its checks and the joined file is stored. Start creates the
 * entry with one signature per part, PutPart fills the slots through the key and part number in
 * its URL, and Finish finds the entry again by hguid, file name and upload id. The three share
 * that map under one mutex, which also guards the test settings. A refused finish leaves the entry
 * in place, so the client can send a part again and retry.
 */
#include "localdc_logupload.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <regex>

#include "localdc_json.h"
#include "localdc_store.h"
#include "localdc_vault.h"

namespace fs = std::filesystem;

namespace {

using Json = QvLocalDcJson;

constexpr char kStartPath[] = "api/start_r5_client_log_upload";
constexpr char kFinishPath[] = "api/finish_r5_client_log_upload";
// PutPart's regular expression spells this name out as well, so the two have to change together.
constexpr char kPartEndpoint[] = "logupload";
constexpr char kSignatureParameter[] = "X-Qv-Signature";
constexpr char kUncheckedPrefix[] = "unchecked/";
constexpr int64_t kDefaultPartSize = int64_t(5) * 1024 * 1024;
constexpr int64_t kMostParts = 10000;

// Adds "status" as text to the members given; being set last, it is written after them.
QvLocalDcAnswer Reply(int status, Json json) {
    json["status"] = std::to_string(status);
    return QvLocalDcJsonAnswer(status, QvLocalDcJsonText(json));
}

QvLocalDcAnswer Refused(int status, const std::string& reason, const std::string& detail = "") {
    return Reply(status, Json{{"reason", reason}, {"detail", detail}});
}

std::string Sha1Hex(const std::string& bytes) {
    return LocalDcSha1Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The file name a request names, without "unchecked/"; "" when it cannot
// name a stored file (letters, digits, "_", "-" and ".", not first).
std::string StoredName(const std::string& fileName) {
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // "unchecked/log.zip" gives "log.zip", while "log.zip" alone gives "".
    if (fileName.rfind(kUncheckedPrefix, 0) != 0)
        return "";
    const std::string name = fileName.substr(std::strlen(kUncheckedPrefix));
    // The result becomes one path component: "/" is not among the accepted characters, and the ban
    // on a leading "." rules out "." and "..".
    const bool safe =
        !name.empty() && name.size() <= 100 && name[0] != '.' &&
        std::all_of(name.begin(), name.end(), [](char c) {
            // The cast matters because isalnum is undefined for negative values, which a plain
            // char above 0x7F can have.
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
        });
    return safe ? name : "";
}

}  // namespace

QvLocalDcLogUpload::QvLocalDcLogUpload(std::string storage)
    : folder_((fs::path(storage) / "logupload").string()), defaultPartSize_(kDefaultPartSize) {}

// The handlers capture this, so the object must outlive the routes it hands out.
std::vector<QvLocalDcRoute> QvLocalDcLogUpload::Routes() {
    return {
        {"POST", std::string("/") + kStartPath, kStartPath,
         [this](const QvLocalDcRequest& r) { return Start(r); }},
        {"PUT", std::string("/") + kPartEndpoint + "/[0-9a-f]+/[0-9]+", kPartEndpoint,
         [this](const QvLocalDcRequest& r) { return PutPart(r); }},
        {"POST", std::string("/") + kFinishPath, kFinishPath,
         [this](const QvLocalDcRequest& r) { return Finish(r); }},
    };
}

// Replaces all the settings together: a member left out goes back to its default, so "{}" ends
// whatever an earlier test had set.
std::string QvLocalDcLogUpload::SetBehaviourFromJson(const std::string& json, int* status) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so is refused by the same test as an array or a number.
    const Json j = Json::parse(json, nullptr, false);
    if (!j.is_object()) {
        *status = 400;
        return QvLocalDcJsonText(Json{{"result", false}, {"reason", "expected a JSON object"}});
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // value() throws when a member is present with an unsuitable type; the exception's text
    // becomes the reason.
    try {
        defaultPartSize_ = j.value("defaultPartSize", kDefaultPartSize);
        reversePartUrls_ = j.value("reversePartUrls", false);
        startStatus_ = j.value("startStatus", "");
        startReply_ = j.value("startReply", "");
    } catch (const std::exception& e) {
        *status = 400;
        return QvLocalDcJsonText(Json{{"result", false}, {"reason", e.what()}});
    }
    *status = 200;
    return QvLocalDcJsonText(Json{{"result", true}});
}

// hguid is used as a folder name, so callers check it with IsSafeName first. The file names are
// fixed, so a folder holds one start and one finish body, not a history.
bool QvLocalDcLogUpload::KeepBody(const std::string& hguid, const char* name,
                                  const std::string& body) const {
    std::error_code ec;
    const fs::path folder = fs::path(folder_) / hguid;
    fs::create_directories(folder, ec);
    return !ec && QvLocalDcReplaceFile(folder / name, body);
}

QvLocalDcAnswer QvLocalDcLogUpload::Start(const QvLocalDcRequest& request) {
    if (request.Header("authorization").empty())
        return Refused(401, "not_authorized");
    const Json body = Json::parse(request.body, nullptr, false);
    // The order of the tests matters: indexing a const object with a missing key is undefined, so
    // contains() has to come before body["fileSize"].
    if (!body.is_object() || !body.contains("fileSize") || !body["fileSize"].is_number_integer())
        return Refused(400, "bad_request", "expected hguid, clusterNum, version, fileName, fileSize");
    const std::string hguid = body.value("hguid", "");
    if (!QvLocalDcStore::IsSafeName(hguid))
        return Refused(400, "bad_hguid");
    const std::string fileName = body.value("fileName", "");
    if (StoredName(fileName).empty())
        return Refused(400, "bad_file_name", fileName);
    // Done before the scripted answers below, so a test that makes the start fail can still look
    // at what the client sent. No lock is needed, since KeepBody uses no member but folder_.
    KeepBody(hguid, "start.json", request.body);

    std::lock_guard<std::mutex> lock(mutex_);
    // A scripted reply wins over a scripted status, and goes out with HTTP status 200 whatever its
    // text says. Neither records an upload.
    if (!startReply_.empty())
        return QvLocalDcJsonAnswer(200, startReply_);
    if (!startStatus_.empty())
        return Refused(std::stoi(startStatus_), "refused_by_test");
    Upload upload;
    upload.hguid = hguid;
    upload.fileName = fileName;
    upload.fileSize = body["fileSize"].get<int64_t>();
    // Rounds up, so the last part may be shorter: 12 MiB in parts of 5 MiB gives 3 parts, of 5, 5
    // and 2 MiB.
    const int64_t count = std::max<int64_t>(1, (upload.fileSize + defaultPartSize_ - 1) /
                                                   defaultPartSize_);
    // A size of 0 was raised to one part above, so it has to be refused by the size itself. With
    // the default part size the limit of 10000 parts allows 50000 MiB.
    if (upload.fileSize < 1 || count > kMostParts)
        return Refused(400, "bad_request", "fileSize out of range");
    const std::string key = QvLocalDcRandomHex(16);
    // The empty id of a one-part upload is sent as null, and Finish turns null back into "" before
    // it compares.
    upload.uploadId = count > 1 ? "up_" + key : "";
    Json urls = Json::array();
    for (int64_t n = 1; n <= count; ++n) {
        upload.signatures.push_back(QvLocalDcRandomHex(32));
        urls.push_back(Json{{"partNo", n},
                            {"url", "https://" + request.host + "/" + kPartEndpoint + "/" + key +
                                        "/" + std::to_string(n) + "?" + kSignatureParameter + "=" +
                                        upload.signatures.back()}});
    }
    // Only the list in the reply is turned round; the signatures stay in part order, as PutPart
    // looks them up by part number - 1.
    if (reversePartUrls_)
        std::reverse(urls.begin(), urls.end());
    // The size of parts is the number of parts from here on: PutPart checks its range against it
    // and Finish its counts.
    upload.parts.resize(count);
    upload.arrived.resize(count);
    upload.etags.resize(count);
    // The reply has to be built before the upload is moved into the map, because it reads
    // uploadId.
    Json reply{{"uploadId", count > 1 ? Json(upload.uploadId) : Json(nullptr)},
               {"urlCount", count},
               {"defaultPartSize", defaultPartSize_},
               {"partUrls", urls}};
    uploads_[key] = std::move(upload);
    return Reply(200, reply);
}

// Needs no Authorization header; the signature in the URL admits the request. A part sent again
// replaces the earlier bytes and ETag.
QvLocalDcAnswer QvLocalDcLogUpload::PutPart(const QvLocalDcRequest& request) {
    static const std::regex kPartPath("/logupload/([0-9a-f]+)/([0-9]+)");
    std::smatch match;
    if (!std::regex_match(request.path, match, kPartPath))
        return Refused(400, "bad_request");
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = uploads_.find(match[1]);
    const size_t partNo = std::stoul(match[2]);
    // The key and the range are tested before the signature, which is indexed by part number. All
    // three failures answer alike.
    if (found == uploads_.end() || partNo < 1 || partNo > found->second.parts.size() ||
        found->second.signatures[partNo - 1] != request.Query(kSignatureParameter)) {
        return Refused(403, "bad_signature");
    }
    Upload& upload = found->second;
    upload.parts[partNo - 1] = request.body;
    // Recorded apart from the bytes, so that a part with an empty body still counts as arrived.
    upload.arrived[partNo - 1] = true;
    upload.etags[partNo - 1] = Sha1Hex(request.body);
    QvLocalDcAnswer answer = QvLocalDcJsonAnswer(200, "");
    // The quotes belong to the header only. Finish compares with the bare text, so the client has
    // to strip them.
    answer.headers.emplace_back("etag", "\"" + upload.etags[partNo - 1] + "\"");
    return answer;
}

QvLocalDcAnswer QvLocalDcLogUpload::Finish(const QvLocalDcRequest& request) {
    if (request.Header("authorization").empty())
        return Refused(401, "not_authorized");
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("parts") || !body["parts"].is_array())
        return Refused(400, "bad_request", "expected the finish members");
    const std::string hguid = body.value("hguid", "");
    if (!QvLocalDcStore::IsSafeName(hguid))
        return Refused(400, "bad_hguid");
    KeepBody(hguid, "finish.json", request.body);
    const std::string fileName = body.value("fileName", "");
    const std::string uploadId =
        body.contains("uploadId") && body["uploadId"].is_string() ? body["uploadId"].get<std::string>()
                                                                  : "";

    std::lock_guard<std::mutex> lock(mutex_);
    // A finish request does not carry the key of the part URLs, so the entry is searched for by
    // what the client does know.
    auto found = std::find_if(uploads_.begin(), uploads_.end(), [&](const auto& entry) {
        return entry.second.hguid == hguid && entry.second.fileName == fileName &&
               entry.second.uploadId == uploadId;
    });
    if (found == uploads_.end())
        return Refused(400, "unknown_upload", fileName);
    const Upload& upload = found->second;
    const Json& parts = body["parts"];
    // Both counts must agree, which also keeps parts[i] in range below. A missing "partCount"
    // reads as 0 and is refused, since an upload has at least one part.
    if (body.value("partCount", int64_t(0)) != static_cast<int64_t>(upload.parts.size()) ||
        parts.size() != upload.parts.size()) {
        return Refused(400, "missing_part", "partCount differs from the parts handed out");
    }
    std::string joined;
    // The list must be in ascending part order, even if the URLs were handed out as 3, 2, 1.
    // Arrival is tested first, so an unsent part is reported as missing and not as a wrong ETag.
    for (size_t i = 0; i < upload.parts.size(); ++i) {
        if (!upload.arrived[i])
            return Refused(400, "missing_part", "part " + std::to_string(i + 1));
        const Json& part = parts[i];
        if (!part.is_object() || part.value("partNo", int64_t(0)) != static_cast<int64_t>(i + 1) ||
            part.value("eTag", "") != upload.etags[i]) {
            return Refused(400, "etag_mismatch", "part " + std::to_string(i + 1));
        }
        joined += upload.parts[i];
    }
    // Checks the bytes received and the size the client repeats, both against the size announced
    // at the start. An absent "fileSize" reads as -1, which no accepted upload has.
    if (static_cast<int64_t>(joined.size()) != upload.fileSize ||
        body.value("fileSize", int64_t(-1)) != upload.fileSize) {
        return Refused(400, "size_mismatch");
    }
    if (QvLocalDcLowerCase(body.value("fileSHA1", "")) != Sha1Hex(joined))
        return Refused(400, "sha1_mismatch");
    // Not empty here: fileName equals the name of a recorded upload, and Start records only names
    // that StoredName accepts.
    const std::string name = StoredName(fileName);
    if (!QvLocalDcReplaceFile(fs::path(folder_) / hguid / name, joined))
        return Refused(500, "storage_failed");
    // Ends the life of upload, which refers into this entry, so it comes after the last use. A
    // failed write returns earlier and keeps the parts.
    uploads_.erase(found);
    return Reply(200, Json{{"stored", name}});
}
