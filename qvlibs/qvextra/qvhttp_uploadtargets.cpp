// QvHttp: the request for fresh vault targets to upload to.
#include "log/qvlog.h"
#include "qvhttp.h"
#include "qvhttpjson.h"

namespace {

// Five minutes for the whole request, far longer than the 60 seconds the vault tests allow an
// upload.
constexpr int kUploadTargetsTimeoutMillis = 300000;

}  // namespace

bool QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server(const char* url, const char* hguid,
                                                      int numberOfUrlsNeeded, const char* authToken,
                                                      QvString* response) {
    if (response == nullptr) {
        QvLog(
            "ERROR QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server - called with NULL ptr for "
            "contentsRet");
        return false;
    }
    // Emptied before the body is built, so a request refused for bad text leaves no earlier reply
    // for the caller to mistake for targets.
    response->Clear();
    QvHttpJson fields;
    // A null GUID or token goes out as an empty string, so the JSON has the same three fields
    // whatever the caller passes.
    fields["hguid"] = hguid != nullptr ? hguid : "";
    fields["numberOfUrlsNeeded"] = numberOfUrlsNeeded;
    fields["authToken"] = authToken != nullptr ? authToken : "";
    QvString body;
    if (!QvHttpWriteJsonBody(fields, &body)) {
        QvLog(
            "ERROR QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server - a value of the request "
            "is not UTF-8, nothing sent");
        return false;
    }
    const QvString requestUrl(url != nullptr ? url : "");
    return R7_MakeNetworkApiCall(&requestUrl, &body, response, kUploadTargetsTimeoutMillis,
                                 nullptr);
}
