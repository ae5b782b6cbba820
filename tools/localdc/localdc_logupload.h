// The log-upload service of the cloud storage API server, apart from HTTP:
// a zip of a computer's logs announced, sent in parts to presigned URLs and
// closed with the parts' ETags and the zip's SHA-1.
//
//   POST api/start_r5_client_log_upload  (Authorization: a token; JSON
//        {"hguid", "clusterNum", "version", "fileName", "fileSize"})
//     {"status": "200", "uploadId": id (null for one part), "urlCount": N,
//      "defaultPartSize": S, "partUrls": [{"partNo": n, "url": "https://
//      <host>/logupload/<upload>/<n>?X-Qv-Signature=<signature>"}, ...]}
//   PUT  logupload/<upload>/<n>?X-Qv-Signature=<signature>  the part's
//        bytes; 200 with the header "etag" in lower case, as HTTP/2 delivers
//        it: the part's SHA-1 text in double quotes
//   POST api/finish_r5_client_log_upload (the start's members and
//        "fileSHA1", "uploadId", "partCount", "parts": [{"partNo", "eTag"}])
//     checks that every part arrived, "partCount" and the ETags, and that
//     the joined parts are "fileSize" bytes with the SHA-1 "fileSHA1" (letter
//     case aside); then stores STORAGE/logupload/<hguid>/<file name> (the
//     name after "unchecked/") and answers {"status": "200", "stored": name}.
//
// Refusals answer JSON with "status" (the HTTP status as text) and "reason":
// 401 "not_authorized" (no Authorization), 400 "bad_request", "bad_hguid",
// "bad_file_name", "unknown_upload", "missing_part", "etag_mismatch",
// "size_mismatch", "sha1_mismatch", 403 "bad_signature" (a part URL that
// was not handed out). The body of each start and finish request is kept,
// byte for byte, as start.json and finish.json in STORAGE/logupload/<hguid>/.
//
// A test sets how the start answers (SetBehaviourFromJson, the control
// request POST /localdc/logupload): {"defaultPartSize": S (default 5 MiB),
// "reversePartUrls": true (the part URLs listed last part first),
// "startStatus": "429" (answered with that status), "startReply": text
// (answered verbatim)}. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "localdc_service.h"

class QvLocalDcLogUpload {
public:
    explicit QvLocalDcLogUpload(std::string storage);

    std::vector<QvLocalDcRoute> Routes();

    // The control request's body; the answer says whether it was taken.
    std::string SetBehaviourFromJson(const std::string& json, int* status);

private:
    struct Upload {
        std::string hguid;
        std::string fileName;
        int64_t fileSize = 0;
        std::string uploadId;  // "" for one part
        std::vector<std::string> signatures;
        std::vector<std::string> parts;  // bytes, by part number - 1
        std::vector<bool> arrived;
        std::vector<std::string> etags;
    };

    QvLocalDcAnswer Start(const QvLocalDcRequest& request);
    QvLocalDcAnswer PutPart(const QvLocalDcRequest& request);
    QvLocalDcAnswer Finish(const QvLocalDcRequest& request);
    bool KeepBody(const std::string& hguid, const char* name, const std::string& body) const;

    std::string folder_;
    std::mutex mutex_;
    std::map<std::string, Upload> uploads_;  // by the key in the part URLs
    int64_t defaultPartSize_;
    bool reversePartUrls_ = false;
    std::string startStatus_;
    std::string startReply_;
};
