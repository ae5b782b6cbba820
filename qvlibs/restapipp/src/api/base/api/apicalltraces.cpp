/*
 * Turns the data of one REST call into trace text and hands it to TraceUtils for writing. Both
 * functions first ask whether the API is traced and then read the bit mask of selected elements,
 * so an untraced call returns before anything is formatted. The request side writes one record per
 * selected element, while the reply side collects its parts in one string and writes once.
 */
#include "api/base/api/apicalltraces.h"

#include "utils/traceutils.h"

namespace restapipp {

void TraceCallRequest(int64_t logWriterIndex, int32_t apiId, const std::string& baseUrl,
                      const std::string& apiPath, const std::string& headerLines,
                      const std::string& requestBody, const std::string& url, int32_t methodOption,
                      const std::string& credential, const std::string& accountId) {
    TraceUtils& traces = TraceUtils::GetInstance();
    if (!traces.IsApiTraced(apiId)) {
        return;
    }
    const uint32_t elements = traces.GetElements();
    // Each bit is tested by itself: with both bits set two records are written, with neither bit
    // none.
    if ((elements & kTraceDataSent) != 0) {
        traces.WriteTrace(logWriterIndex,
                          traces.FormatRecordHeader(kTraceDataSent, 0) + "\n" +
                              traces.FormatRequestData(baseUrl, apiPath, headerLines, requestBody));
    }
    if ((elements & kTraceCurlCommand) != 0) {
        traces.WriteTrace(
            logWriterIndex,
            traces.FormatRecordHeader(kTraceCurlCommand, 0) + "\n" +
                traces.BuildCurlCommand(url, methodOption, requestBody, credential, accountId));
    }
}

void TraceCallReply(int64_t logWriterIndex, int32_t apiId, const std::string& url,
                    int32_t resultCode, const std::string& replyHeaders,
                    const std::string& replyBody) {
    TraceUtils& traces = TraceUtils::GetInstance();
    if (!traces.IsApiTraced(apiId)) {
        return;
    }
    const uint32_t elements = traces.GetElements();
    std::string record;
    if ((elements & kTraceSummary) != 0) {
        record += traces.FormatResultLine(url, resultCode);
    }
    if ((elements & kTraceDataReceived) != 0) {
        record += traces.FormatData(replyHeaders, replyBody);
    }
    // The string stays empty when neither element is selected, and then no record is written, not
    // even a blank one.
    if (!record.empty()) {
        traces.WriteTrace(logWriterIndex, record);
    }
}

}  // namespace restapipp
