// A small libcurl client for tests and benchmarks that talk to the local data
// centre the way the suite's transport will: TLS against the data centre's
// own authority (CURLOPT_CAINFO) and host names sent to loopback
// (CURLOPT_CONNECT_TO). One connection, kept alive between requests.
#pragma once

#include <string>
#include <vector>

class QvLocalDcTestClient {
public:
    QvLocalDcTestClient(std::string caFile, std::vector<std::string> connectTo);
    ~QvLocalDcTestClient();
    QvLocalDcTestClient(const QvLocalDcTestClient&) = delete;
    QvLocalDcTestClient& operator=(const QvLocalDcTestClient&) = delete;

    struct Reply {
        int curlCode = 0;  // CURLcode; 0 when the transfer completed
        long status = 0;   // HTTP status, 0 when none arrived
        std::string body;
    };

    // The single-file upload form: qv_auth_token, fguid, qv_sha1, qvdata.
    Reply PostQvff(const std::string& url, const std::string& token, const std::string& fguid,
                   const std::string& sha1, const std::string& qvff);
    // The batch upload: raw body with Content-Type text/xml and Authorization.
    Reply PostBatch(const std::string& url, const std::string& authorization,
                    const std::string& batch);
    // Any request with an optional body.
    Reply Send(const std::string& method, const std::string& url, const std::string& body);

    // The time limit of each later request (120 seconds unless set).
    void SetTimeoutSeconds(long seconds) { timeoutSeconds_ = seconds; }

private:
    Reply Perform();

    void* curl_;
    struct curl_slist* connectTo_ = nullptr;
    std::string caFile_;
    std::string received_;
    long timeoutSeconds_ = 120;
};
