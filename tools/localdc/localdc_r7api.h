// The cloud storage API ("R7 API") and the API server's upload targets,
// apart from HTTP. Requests and answers are JSON, written one member a line
// in the "key": value style; an error answers {"status": N, "code": word,
// "message": text} with status 400 (a bad request), 401 (a token or key that
// is missing, unknown or not the bucket's account) or 500 (storing failed).
//
//   POST r7api/v1/r7_create_session        opens a sign-in: "challengeType"
//                                          "password" or "oauth" (with the
//                                          sign-in page as "client"); an
//                                          unknown address gets "password"
//   POST r7api/v1/r7_present_credentials   the password, the text-message or
//                                          authenticator code, or the single
//                                          sign-on code of the session's step;
//                                          "isAuthenticated" and the account
//                                          token, the next "challengeType", or
//                                          "credentialProblemType" and "reason"
//   GET  r7api/v1/r7_authorize_account     HTTP Basic account id and application
//                                          key: "authorizationToken", "apiUrl"
//   POST r7api/v1/r7_create_bucket, r7_list_buckets, r7_get_upload_url,
//        r7_list_file_versions, r7_list_file_names (pages of at most 1,000),
//        r7_hide_file, r7_delete_file_version, r7_get_file_info
//                                          with the account token as Authorization
//   POST r7api/v1/r7_upload_file/<bucket id>/<vault target id>
//                                          the upload URL r7_get_upload_url hands
//                                          out: the name in "X-Qv-File-Name",
//                                          the bytes checked against
//                                          "X-Qv-Content-Sha1", echoed as
//                                          "contentSha1"
//   POST api2/get_r5_upload_urls           "uploadTargets": vault target ids and
//                                          upload URLs of this data centre's vault
//
// Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "localdc_accounts.h"
#include "localdc_r7buckets.h"
#include "localdc_service.h"

class QvLocalDcR7Api {
public:
    // Neither pointer is owned; both must outlive the API.
    QvLocalDcR7Api(QvLocalDcAccounts* accounts, QvLocalDcBuckets* buckets)
        : accounts_(accounts), buckets_(buckets) {}

    // The requests it answers.
    std::vector<QvLocalDcRoute> Routes();

    // The control request that fills a bucket without uploads:
    // {"bucketId": ..., "names": [...], "content": text}; every name gets one
    // version holding the content.
    std::string AddFilesFromJson(const std::string& json, int* status);

    // The control request that names the pods of the next upload URLs:
    // {"pods": ["pod-000-1001-01", ...]}, handed out in order, one per
    // r7_get_upload_url; after them the pods are all different again.
    std::string SetUploadPodsFromJson(const std::string& json, int* status);

    QvLocalDcAnswer CreateSession(const QvLocalDcRequest& request);
    QvLocalDcAnswer PresentCredentials(const QvLocalDcRequest& request);
    QvLocalDcAnswer AuthorizeAccount(const QvLocalDcRequest& request);
    QvLocalDcAnswer CreateBucket(const QvLocalDcRequest& request);
    QvLocalDcAnswer ListBuckets(const QvLocalDcRequest& request);
    QvLocalDcAnswer GetUploadUrl(const QvLocalDcRequest& request);
    QvLocalDcAnswer ListFileVersions(const QvLocalDcRequest& request);
    QvLocalDcAnswer ListFileNames(const QvLocalDcRequest& request);
    QvLocalDcAnswer HideFile(const QvLocalDcRequest& request);
    QvLocalDcAnswer DeleteFileVersion(const QvLocalDcRequest& request);
    QvLocalDcAnswer GetFileInfo(const QvLocalDcRequest& request);
    QvLocalDcAnswer UploadFile(const QvLocalDcRequest& request);
    QvLocalDcAnswer UploadTargets(const QvLocalDcRequest& request);

private:
    // A sign-in in progress: the account (empty for an unknown address) and
    // the credential it waits for ("password", "sms", "totp", "oauth").
    struct Session {
        std::string accountId;
        std::string awaiting;
    };

    QvLocalDcAnswer Authenticated(const QvLocalDcAccount& account, const std::string& host);

    QvLocalDcAccounts* accounts_;
    QvLocalDcBuckets* buckets_;
    std::mutex mutex_;
    std::map<std::string, Session> sessions_;          // by session token
    std::map<std::string, std::string> uploadTokens_;  // upload token: bucket id
    uint64_t uploadUrlsHandedOut_ = 0;
    std::vector<std::string> nextPods_;  // named by a test, first first
};
