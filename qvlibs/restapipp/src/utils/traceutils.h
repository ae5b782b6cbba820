// TraceUtils: the call traces of the REST library. A registry of trace files
// (a LogWriters: writer 0 is the main trace file in the log folder, each
// restore may add its own), the set of traced API ids, the selected trace
// elements, and the texts of every trace record.
//
// The REST calls ask IsApiTraced and the elements, format their records with
// the Format* functions and hand them to WriteTrace. Passwords, codes,
// tokens, the private key, the passphrase and the Authorization credential
// never reach a trace: the Format* functions mask them ("xXxXxXx",
// utils/secretmask.h).
//
// All members may be called from any thread. The traced set is guarded by
// the registry's trace mutex, which WriteTrace also holds while it writes, so
// trace records never interleave; the order of locks is always the trace
// mutex first, then a log writer's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "utils/logutils.h"

namespace restapipp {

// API identifiers of the restore client's REST calls.
inline constexpr int32_t kApiR7AuthorizeAccount = 0;
inline constexpr int32_t kApiR7CloseSession = 1;
inline constexpr int32_t kApiR7CreateSession = 2;
inline constexpr int32_t kApiR7PresentCredentials = 4;
inline constexpr int32_t kApiListR5Computers = 5;
inline constexpr int32_t kApiDownloadR5FilesFromVault = 6;
inline constexpr int32_t kApiUserR5LoadTree = 7;
inline constexpr int32_t kApiUserR5FoldersAndFiles = 8;
inline constexpr int32_t kApiUserR5MobileSearchFiles = 9;
inline constexpr int32_t kApiUserR5FileInfo = 10;
inline constexpr int32_t kApiUserR5DownloadFile = 11;
inline constexpr int32_t kApiUserR5UpdateFile = 12;
inline constexpr int32_t kApiUserR5UpdateFolder = 13;
inline constexpr int32_t kApiUserR5SelectAllFiles = 14;
inline constexpr int32_t kApiUserR5AssignRestoreIdCreateCandidateList = 15;
inline constexpr int32_t kApiUserR5CandidateListStatus = 16;
inline constexpr int32_t kApiDownloadFile = 17;
// The number of API ids of the table (0 to 17; 3 is not assigned).
inline constexpr int32_t kApiIdCount = 18;

// Trace elements, one bit each.
inline constexpr uint32_t kTraceDataSent = 0x01;
inline constexpr uint32_t kTraceDataReceived = 0x02;
inline constexpr uint32_t kTraceSummary = 0x04;
inline constexpr uint32_t kTraceCurlCommand = 0x08;
inline constexpr uint32_t kTraceStats = 0x10;
inline constexpr uint32_t kTraceAllElements = 0x1F;
inline constexpr uint32_t kTraceDefaultElements = 0x0F;

// libcurl's options that choose the method (CURLOPT_POST, CURLOPT_PUT,
// CURLOPT_HTTPGET).
inline constexpr int32_t kCurlOptionPost = 47;
inline constexpr int32_t kCurlOptionPut = 54;
inline constexpr int32_t kCurlOptionHttpGet = 80;

class TraceUtils : public LogWriters {
public:
    // The process-wide trace registry (level 1, so its writers take every
    // trace), made on first use; never destroyed.
    static TraceUtils& GetInstance();

    // Adds the main trace writer (index 0): the template handed over by
    // SetTraceFileTemplate (else the default trace template) expanded and
    // formatted at the current local time, in the log folder, opened at the
    // first trace. Once; later calls do nothing.
    void Init();
    // The template the configuration hands over before Init.
    static void SetTraceFileTemplate(const std::string& fileTemplate);

    void AddTracedApi(int32_t apiId);
    void ClearTracedApis();
    bool IsApiTraced(int32_t apiId);

    uint32_t GetElements() const { return elements_.load(); }
    void SetElements(uint32_t elements) { elements_.store(elements); }
    std::string GetFileTemplate() const;
    void SetFileTemplate(const std::string& fileTemplate);

    // The path and action of an API id (*action null for an id without
    // one); false, both null, for an id without a path or a null output.
    static bool GetApiPathAndAction(int32_t apiId, const char** path, const char** action);
    // The id whose path and action match exactly (the action is ignored for
    // ids without one); -1 for none.
    static int32_t GetApiIdFromPathAndAction(const std::string& path, const std::string& action);
    // The path, followed for an id with an action by the separator and the
    // action (", Action: " when the separator is empty); empty for an id
    // without a path.
    static std::string GetApiDisplayName(int32_t apiId, const std::string& separator = "");
    // Whether the trace configuration offers the API ("traceable_apis").
    static bool IsApiOffered(int32_t apiId);

    // The text form of a set of trace elements: the names of its bits
    // ("data_sent", "data_received", "summary", "curl_command", "stats")
    // joined by ","; "none" for no bit.
    static std::string ElementsToText(uint32_t elements);

    // The header line of a record (no line end): local time with
    // milliseconds, "pid:", "tid:" and "element:" with the text form of the
    // bits. time in seconds since 1970, 0 meaning now.
    std::string FormatRecordHeader(uint32_t elements, int64_t time) const;
    // The request block (without header): host, endpoint, the header lines
    // (their "\r\n" as "\n", trailing line ends dropped) and the body, with
    // secrets masked.
    std::string FormatRequestData(const std::string& host, const std::string& endpoint,
                                  const std::string& headers, const std::string& body) const;
    // The curl block (without header): a one-line curl command of the
    // request; the credential appears masked, the body with its secrets
    // masked.
    std::string BuildCurlCommand(const std::string& url, int32_t methodOption,
                                 const std::string& body, const std::string& credential,
                                 const std::string& accountId) const;
    // The result line with its header: "R: <code> - <libcurl's text> <url>".
    std::string FormatResultLine(const std::string& url, int32_t code) const;
    // The reply block with its header: headers and body, secrets masked.
    std::string FormatData(const std::string& headers, const std::string& body) const;

    // Writes a finished record into the trace file of the index (the first
    // trace of a file comes after the process start banner). Always true.
    bool WriteTrace(int64_t logWriterIndex, const std::string& text);

    // For tests: closes the files, empties the traced set and the elements
    // and forgets Init.
    void ResetForTesting();

private:
    TraceUtils();

    std::atomic<uint32_t> elements_{0};
    mutable std::mutex templateMutex_;
    std::string fileTemplate_;
    std::mutex traceMutex_;  // the traced set, and every write of a trace
    std::set<int32_t> traced_;
    const uint32_t headerElements_ = 0x0F;
};

}  // namespace restapipp
