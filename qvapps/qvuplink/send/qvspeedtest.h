// The upload speed test: posts buffers of random bytes of growing size to a
// vault's speed-test address, times each post and writes a one-line summary,
// "10KB_<r1>__100KB_<r2>__1MB_<r3>__10MB_<r4>" (each r in kbit/s; a test
// that failed left out, the 10 MB test only after a 1 MB result of 1,000
// kbit/s or more), to "qvreports\qvperf_lastspeedtest.txt".
//
// Runs on the engine's main thread.
#pragma once

#include <cstdint>

class QvString;

// The data-centre exchanges of the test: where to post, with what
// authorization, and the post itself.
class QvSpeedTestServices {
public:
    virtual ~QvSpeedTestServices() = default;
    // Posts length bytes of payload under the upload file id fguid to the
    // vault's speed-test address (one hour at most, no throttle, stopped by
    // the engine's stop flag); true when the vault answered 200. The vault's
    // answer reaches response whenever there was one, the failure's reason
    // reaches reason.
    virtual bool PostToVault(const QvString* address, const QvString* token, const QvString* fguid,
                             const unsigned char* payload, int32_t length, QvString* response,
                             QvString* reason);
    // Exchanges the host information with the data centre; true with its
    // reply (which carries "qv_cvt" and "qv_upload_url").
    virtual bool SyncHostInfo(QvString* reply) = 0;
    // The most recent authorization token (QvUiUtil::GetMostRecentQvAuthToken);
    // false when there is none.
    virtual bool GetMostRecentAuthToken(QvString* token);
    // Asks the API server at url for one upload target of this host
    // (QvHttp::Get_DeskPlan_UploadUrlsFromR7_API_server); true with the JSON
    // reply (its list "uploadTargets" of "cvt" and "url").
    virtual bool GetUploadTargets(const QvString* url, const QvString* hguid, const QvString* token,
                                  QvString* json);
};

// The engine's own services: the host information exchange in its speed-test
// form, which writes no reply files.
class QvEngineSpeedTestServices : public QvSpeedTestServices {
public:
    bool SyncHostInfo(QvString* reply) override;
};

// The series: two 10 KB tests (only the second counts), then 100 KB, 1 MB
// and, after a fast enough 1 MB test, 10 MB. uploadUrl and cvt are both
// given (a vault upload URL and its 19-character vault target id) or both
// null (the test asks the data centre). True, with summary set and the
// report written, when the two 10 KB tests succeeded; false otherwise with
// nothing written.
bool RunSpeedTestSeries(QvString* summary, const char* uploadUrl, const char* cvt,
                        QvSpeedTestServices* services);

// One test of numBytes bytes; result receives the speed in kbit/s. True on
// success.
bool DoSpeedTest(QvString* result, int32_t numBytes, const char* uploadUrl, const char* cvt,
                 QvSpeedTestServices* services);

// One timed post of numBytes random bytes under the file id given (the
// speed test's is "9999999999999999"); result is "0" until it succeeds.
bool DoImplementationOfSpeedTestWithLotsOfParams(QvString* result, int32_t numBytes,
                                                 const char* cvt, const char* uploadUrl,
                                                 const char* hguid, const char* fileId,
                                                 QvSpeedTestServices* services);

// kbyte/s of numBytes sent in millis (1 kbyte = 1,000 bytes), rounded as the
// test reports it; a post timed at 0 ms counts as 1 ms.
int64_t SpeedTestKbytesPerSecond(int32_t numBytes, int64_t millis);

// A figure as the test's log line writes it: one "," before the last three
// digits of a figure of four digits or more ("12,345", "1234,567").
void FormatSpeedFigure(int64_t value, QvString* text);
