// The send-logs dialog's text for the status code of a log upload.
#include <cstdint>

#include "state/qvinterfacetexts.h"
#include "state/qvuiutil.h"

namespace {

constexpr int32_t kRateLimited = 2010;

// The codes of the log upload and their texts, in order; the first row whose
// code matches gives the key. The table ends with the row of code 0.
struct StatusCodeText {
    int32_t code;
    const char* key;
};
constexpr StatusCodeText kStatusCodeTexts[] = {
    {1001, "SendLogsError_Prepare"},
    {1002, "SendLogsError_Prepare"},
    {1003, "SendLogsError_No_Hguid"},
    {1004, "SendLogsError_Prepare"},
    {2001, "SendLogsError_Start"},
    {2002, "SendLogsError_Start"},
    {2003, "SendLogsError_Start"},
    {2004, "SendLogsError_Start"},
    {2005, "SendLogsError_Start"},
    {2006, "SendLogsError_Start"},
    {2007, "SendLogsError_Start"},
    {2008, "SendLogsError_Start"},
    {2009, "SendLogsError_Start"},
    {2010, "SendLogsError_Rate_Limit"},
    {2011, "SendLogsError_Start"},
    {2012, "SendLogsError_No_Hguid"},
    {3001, "SendLogsError_Upload"},
    {3002, "SendLogsError_Upload"},
    {3003, "SendLogsError_Upload"},
    {3004, "SendLogsError_Upload"},
    {3005, "SendLogsError_Upload"},
    {3006, "SendLogsError_Upload"},
    {3007, "SendLogsError_Upload"},
    {3008, "SendLogsError_Upload"},
    {3009, "SendLogsError_Upload"},
    {3010, "SendLogsError_Upload"},
    {4001, "SendLogsError_Upload"},
    {4003, "SendLogsError_Upload"},
    {5001, "SendLogsError_Finish"},
    {0, "Success_Str"},
};

const char* KeyOfStatusCode(int32_t code) {
    for (const StatusCodeText& row : kStatusCodeTexts) {
        if (row.code == code) {
            return row.key;
        }
    }
    return "Error";
}

}  // namespace

void QvUiUtil::GetSendLogsStatusText(int32_t statusCode, QvString* text) {
    if (text == nullptr) {
        return;
    }
    GetUtf8InterfaceText(KeyOfStatusCode(statusCode), text);
    if (statusCode != 0 && statusCode != kRateLimited) {
        text->AppendFormat(" (%d)", statusCode);
    }
}
