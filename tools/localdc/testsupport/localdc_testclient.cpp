/*
 * Sends HTTPS requests over one reused libcurl handle and returns the transfer code, HTTP status
 * and body. Each public request resets the handle, sets its own URL, method and body, then calls
 * Perform, which adds the shared options and runs the transfer. The handle and the receive buffer
 * serve every request, so one object must not be used by two threads at once.
 */
#include "localdc_testclient.h"

#include <curl/curl.h>

namespace {

// libcurl may call this several times for one response, with bytes that are not null-terminated.
// Returning a count other than the one given would abort the transfer with a write error.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

QvLocalDcTestClient::QvLocalDcTestClient(std::string caFile, std::vector<std::string> connectTo)
    : curl_(curl_easy_init()), caFile_(std::move(caFile)) {
    for (const std::string& line : connectTo)
        connectTo_ = curl_slist_append(connectTo_, line.c_str());
}

QvLocalDcTestClient::~QvLocalDcTestClient() {
    curl_easy_cleanup(static_cast<CURL*>(curl_));
    curl_slist_free_all(connectTo_);
}

QvLocalDcTestClient::Reply QvLocalDcTestClient::Perform() {
    CURL* curl = static_cast<CURL*>(curl_);
    received_.clear();
    // These are set for each request because curl_easy_reset clears them. The reset keeps open
    // connections, so the next request can still reuse one.
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile_.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo_);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received_);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds_);
    Reply reply;
    reply.curlCode = curl_easy_perform(curl);
    // Without a response the status stays 0. After a transfer that broke off, the body holds what
    // had arrived, so look at curlCode first.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = received_;
    return reply;
}

QvLocalDcTestClient::Reply QvLocalDcTestClient::PostQvff(const std::string& url,
                                                         const std::string& token,
                                                         const std::string& fguid,
                                                         const std::string& sha1,
                                                         const std::string& qvff) {
    CURL* curl = static_cast<CURL*>(curl_);
    curl_easy_reset(curl);
    curl_mime* form = curl_mime_init(curl);
    struct Field {
        const char* name;
        const std::string& value;
    } fields[] = {{"qv_auth_token", token}, {"fguid", fguid}, {"qv_sha1", sha1}};
    for (const Field& f : fields) {
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, f.name);
        curl_mime_data(part, f.value.data(), f.value.size());
    }
    curl_mimepart* data = curl_mime_addpart(form);
    curl_mime_name(data, "qvdata");
    curl_mime_filename(data, "qvdataz.zip");
    curl_mime_type(data, "binary");
    curl_mime_data(data, qvff.data(), qvff.size());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    Reply reply = Perform();
    // The form must outlive the transfer, so it is freed only after Perform returns.
    curl_mime_free(form);
    return reply;
}

QvLocalDcTestClient::Reply QvLocalDcTestClient::PostBatch(const std::string& url,
                                                          const std::string& authorization,
                                                          const std::string& batch) {
    CURL* curl = static_cast<CURL*>(curl_);
    curl_easy_reset(curl);
    struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml");
    headers = curl_slist_append(headers, ("Authorization: " + authorization).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps just this pointer, so batch must stay alive until Perform returns. The
    // explicit size lets it contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, batch.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(batch.size()));
    Reply reply = Perform();
    curl_slist_free_all(headers);
    return reply;
}

QvLocalDcTestClient::Reply QvLocalDcTestClient::Send(const std::string& method,
                                                     const std::string& url,
                                                     const std::string& body) {
    CURL* curl = static_cast<CURL*>(curl_);
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // A POST with an empty body still sets one of size 0; other methods without a body send none.
    if (!body.empty() || method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    return Perform();
}
