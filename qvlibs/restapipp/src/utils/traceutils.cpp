/*
 * Builds the trace texts for the library's HTTP traffic and hands them to the log writers, and
 * keeps the table that links API ids to request paths and actions. Init adds the trace writer
 * once; after that a caller can ask whether an API is traced, format the request, curl command,
 * reply or result, and pass the text to WriteTrace. Headers and bodies go through MaskSecrets
 * before they enter a text. The traced ids, the writers and the file templates are guarded by
 * separate locks, so the order in which those are taken matters.
 */
#include "utils/traceutils.h"

#include <curl/curl.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "lib/appinfo.h"
#include "qvprocessid.h"
#include "utils/secretmask.h"
#include "utils/stringutils.h"
#include "utils/timeutils.h"

namespace restapipp {

namespace {

// One API: a null action means that the path alone identifies it, and a null path marks an id
// without an entry. The last field is separate from both, as an API can have a path and still not
// be offered.
struct ApiTableEntry {
    const char* path;
    const char* action;
    bool offered;
};

// Shared by several entries, which only the action tells apart.
constexpr char kBuildFileTree[] = "api2/user_r5_build_file_tree";

// The position of a row is its API id, so rows must not be reordered or removed without changing
// the ids. A row too many does not compile; a missing one would leave a null path at the end,
// which reads as an unknown API.
constexpr ApiTableEntry kApiTable[kApiIdCount] = {
    {"r7api/v2/r7_authorize_account", nullptr, false},
    {"r7api/v1/r7_close_session", nullptr, true},
    {"r7api/v1/r7_create_session", nullptr, true},
    {nullptr, nullptr, false},
    {"r7api/v1/r7_present_credentials", nullptr, true},
    {"api2/list_r5_computers", nullptr, true},
    {"api/download_r5_files_from_vault", nullptr, true},
    {kBuildFileTree, "load_tree", true},
    {kBuildFileTree, "folders_and_files", true},
    {kBuildFileTree, "mobile_search_files", true},
    {kBuildFileTree, "file_info", false},
    {kBuildFileTree, "download_file", true},
    {kBuildFileTree, "update_file", true},
    {kBuildFileTree, "update_folder", true},
    {kBuildFileTree, "select_all_files", true},
    {kBuildFileTree, "assign_restore_id_and_create_candidate_list", true},
    {kBuildFileTree, "user_r5_candidate_list_status", true},
    {"download_file", nullptr, false},
};

// The position is the bit number in the element mask: "summary" at position 2 stands for 0x4.
constexpr const char* kElementNames[] = {"data_sent", "data_received", "summary", "curl_command",
                                         "stats"};

// The templates are filled by position, so a change here needs the same change in the arguments of
// the function that formats it.
constexpr char kRequestBlock[] = "\nHost: %s\nEndpoint: %s\n%s\nData: \n%s%s\n%s\n%s%s\n";
// Has no line break between the body and the closing marker, unlike the request block; FormatData
// adds one to the body when it is needed.
constexpr char kReplyBlock[] = "\n%s\nData:\n%s%s\n%s%s%s\n";
constexpr char kResultLine[] = "R: %d - %s <%s>\n";
constexpr char kHeadersBlock[] = "Headers:\n%s%s\n%s\n%s%s";
constexpr char kCurlBlock[] = "Curl command:\n%s%s\n%s\n%s%s\n";
constexpr char kBeginWord[] = "Begin";
constexpr char kEndWord[] = "End";
constexpr char kReceivedMarker[] = "======== <<< ";
constexpr char kSentMarker[] = "======== >>> ";

// Guards only the template below, which Init reads. The instance's own file template is a
// different value with its own lock.
std::mutex g_templateMutex;
std::string g_traceFileTemplate;

// printf-style formatting into a string; the empty text when the length
// cannot be measured or does not fit an int.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Measuring uses up an argument list, so it runs on a copy and leaves the original for the
    // real print.
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0 || length >= 2147483647) {
        va_end(args);
        return std::string();
    }
    // One byte more than the text, for the terminating zero that vsnprintf writes; the returned
    // string leaves it out.
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

// The headers block: "\r\n" as "\n", trailing line ends dropped.
std::string HeadersBlock(const std::string& headers, const char* marker) {
    if (headers.empty()) {
        return std::string();
    }
    // Line ends are unified before the trim, so the blank line that closes an HTTP header block
    // disappears too: "A: 1\r\n\r\n" ends up as "A: 1".
    std::string lines = StringUtils::ReplaceAll(headers, "\r\n", "\n");
    while (!lines.empty() && lines.back() == '\n') {
        lines.pop_back();
    }
    return Format(kHeadersBlock, marker, kBeginWord, MaskSecrets(lines).c_str(), marker, kEndWord);
}

}  // namespace

TraceUtils::TraceUtils() : LogWriters(kSeverityTrace, "qvrecover") {}

TraceUtils& TraceUtils::GetInstance() {
    // Created on first use and never deleted, so code that still runs while the process shuts down
    // can go on using it.
    static TraceUtils* const instance = new TraceUtils();
    return *instance;
}

// Takes effect at the next Init that does its work; once the writer has been added, a new template
// changes nothing until a reset.
void TraceUtils::SetTraceFileTemplate(const std::string& fileTemplate) {
    std::lock_guard<std::mutex> lock(g_templateMutex);
    g_traceFileTemplate = fileTemplate;
}

void TraceUtils::Init() {
    // Held for the whole call, so of two threads arriving together one adds the writer and the
    // other finds the flag set.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (initialised_.load()) {
        return;
    }
    std::string fileTemplate;
    {
        // The template is copied out in a scope of its own, which releases this lock before the
        // writer is added.
        std::lock_guard<std::mutex> templateLock(g_templateMutex);
        fileTemplate = g_traceFileTemplate;
    }
    AddWriterInLogFolder(
        fileTemplate.empty() ? LogUtils::GetDefaultFileTemplate(false) : fileTemplate,
        kSeverityTrace);
    // Set last: if adding the writer throws, the flag stays false and a later call tries again.
    initialised_.store(true);
}

void TraceUtils::AddTracedApi(int32_t apiId) {
    std::lock_guard<std::mutex> lock(traceMutex_);
    traced_.insert(apiId);
}

void TraceUtils::ClearTracedApis() {
    std::lock_guard<std::mutex> lock(traceMutex_);
    traced_.clear();
}

bool TraceUtils::IsApiTraced(int32_t apiId) {
    // WriteTrace holds this same lock while it writes, so the question waits for a trace in
    // progress. The lock is not recursive and must not be taken again by the thread that holds it.
    std::lock_guard<std::mutex> lock(traceMutex_);
    return traced_.count(apiId) != 0;
}

std::string TraceUtils::GetFileTemplate() const {
    // Returns a copy made under the lock, as another thread may replace the string at any time.
    std::lock_guard<std::mutex> lock(templateMutex_);
    return fileTemplate_;
}

void TraceUtils::SetFileTemplate(const std::string& fileTemplate) {
    std::lock_guard<std::mutex> lock(templateMutex_);
    fileTemplate_ = fileTemplate;
}

// Both result pointers are required. They are cleared first, so every later failure leaves two
// nulls; on success a null action means the API has none. The texts belong to the static table and
// must not be freed.
bool TraceUtils::GetApiPathAndAction(int32_t apiId, const char** path, const char** action) {
    if (path == nullptr || action == nullptr) {
        return false;
    }
    *path = nullptr;
    *action = nullptr;
    if (apiId < 0 || apiId >= kApiIdCount || kApiTable[apiId].path == nullptr) {
        return false;
    }
    *path = kApiTable[apiId].path;
    *action = kApiTable[apiId].action;
    return true;
}

// The first matching row wins. A row without an action accepts any action, while the shared path
// needs an exact one: with "update_file" it gives 12, and with an unknown action the search ends
// at -1.
int32_t TraceUtils::GetApiIdFromPathAndAction(const std::string& path, const std::string& action) {
    for (int32_t id = 0; id < kApiIdCount; ++id) {
        const ApiTableEntry& entry = kApiTable[id];
        if (entry.path == nullptr || path != entry.path) {
            continue;
        }
        if (entry.action == nullptr || action == entry.action) {
            return id;
        }
    }
    return -1;
}

std::string TraceUtils::GetApiDisplayName(int32_t apiId, const std::string& separator) {
    const char* path = nullptr;
    const char* action = nullptr;
    if (!GetApiPathAndAction(apiId, &path, &action)) {
        return std::string();
    }
    std::string name = path;
    if (action != nullptr) {
        // An empty separator selects the readable form: id 7 gives "api2/user_r5_build_file_tree,
        // Action: load_tree".
        name += separator.empty() ? ", Action: " : separator;
        name += action;
    }
    return name;
}

bool TraceUtils::IsApiOffered(int32_t apiId) {
    return apiId >= 0 && apiId < kApiIdCount && kApiTable[apiId].offered;
}

std::string TraceUtils::ElementsToText(uint32_t elements) {
    std::string text;
    // 0x5 gives "data_sent,summary". Bits beyond the table are ignored, so a mask made up only of
    // those also reads "none".
    for (size_t bit = 0; bit < std::size(kElementNames); ++bit) {
        if ((elements & (1u << bit)) != 0) {
            if (!text.empty()) {
                text += ',';
            }
            text += kElementNames[bit];
        }
    }
    return text.empty() ? "none" : text;
}

// The parts appear in a fixed order, time, process, thread, element, whatever the values of their
// bits. With no bit set the header is empty, and FormatData allows for that.
std::string TraceUtils::FormatRecordHeader(uint32_t elements, int64_t time) const {
    std::string header;
    auto add = [&](const std::string& part) {
        if (!header.empty()) {
            header += ' ';
        }
        header += part;
    };
    if ((headerElements_ & 0x01) != 0) {
        // A given time is in whole seconds and therefore shows ".000"; 0 means the current time,
        // with its milliseconds.
        add(TimeUtils::FormatTicksWithMillis(time != 0 ? time * 10000000 : TimeUtils::NowTicks()));
    }
    if ((headerElements_ & 0x04) != 0) {
        add("pid:" + std::to_string(AppInfo::GetInstance().processId));
    }
    if ((headerElements_ & 0x08) != 0) {
        add("tid:" + std::to_string(QvGetCurrentThreadId()));
    }
    if ((headerElements_ & 0x02) != 0) {
        add("element:" + ElementsToText(elements));
    }
    return header;
}

std::string TraceUtils::FormatRequestData(const std::string& host, const std::string& endpoint,
                                          const std::string& headers,
                                          const std::string& body) const {
    // Empty headers give an empty block without markers, which leaves only a blank line in the
    // request text.
    const std::string headersBlock = HeadersBlock(headers, kSentMarker);
    return Format(kRequestBlock, host.c_str(), endpoint.c_str(), headersBlock.c_str(), kSentMarker,
                  kBeginWord, MaskSecrets(body).c_str(), kSentMarker, kEndWord);
}

std::string TraceUtils::BuildCurlCommand(const std::string& url, int32_t methodOption,
                                         const std::string& body, const std::string& credential,
                                         const std::string& accountId) const {
    std::string command = "curl ";
    if (methodOption == kCurlOptionPost) {
        command += "-X\"POST\" ";
    } else if (methodOption == kCurlOptionPut) {
        command += "-X\"PUT\" ";
    }
    command += " \"" + url + "\"";
    if (!body.empty()) {
        // Masking comes first so that it sees the body as it was passed in; the quotes are escaped
        // afterwards because the body is placed inside double quotes.
        command += " -d\"" + StringUtils::ReplaceAll(MaskSecrets(body), "\"", "\\\"") + "\"";
    }
    if (!credential.empty()) {
        // Only the presence of a credential shows; its value is never copied into the command.
        command += std::string(" -H\"Authorization: ") + kMaskedSecret + "\"";
    }
    if (!accountId.empty()) {
        command += " -H\"Account-Id: " + accountId + "\"";
    }
    // Puts a body of several lines on one line, so that the command can be copied as a whole. It
    // runs over the finished command and so covers the address and the account id too.
    for (char& c : command) {
        if (c == '\n' || c == '\t') {
            c = ' ';
        }
    }
    return Format(kCurlBlock, kSentMarker, kBeginWord, command.c_str(), kSentMarker, kEndWord);
}

std::string TraceUtils::FormatResultLine(const std::string& url, int32_t code) const {
    const char* text = curl_easy_strerror(static_cast<CURLcode>(code));
    // The code is read as a libcurl result, not an HTTP status: 0 gives "R: 0 - No error" and then
    // the address in angle brackets.
    return FormatRecordHeader(kTraceSummary, 0) + "\n" +
           Format(kResultLine, code, text != nullptr ? text : "", url.c_str());
}

std::string TraceUtils::FormatData(const std::string& headers, const std::string& body) const {
    std::string text = FormatRecordHeader(kTraceDataReceived, 0);
    if (text.empty()) {
        text += '\n';
    }
    const std::string headersBlock = HeadersBlock(headers, kReceivedMarker);
    std::string replyBody = MaskSecrets(body, false);
    // Without this the closing marker would stand directly behind the body's last character. An
    // empty body needs nothing, as the line break after the opening marker is already in the
    // template.
    if (!replyBody.empty() && replyBody.back() != '\n') {
        replyBody += '\n';
    }
    return text + Format(kReplyBlock, headersBlock.c_str(), kReceivedMarker, kBeginWord,
                         replyBody.c_str(), kReceivedMarker, kEndWord);
}

bool TraceUtils::WriteTrace(int64_t logWriterIndex, const std::string& text) {
    WriteLogRecord(logWriterIndex, kSeverityTrace, "entered");
    // Keeps the texts of two threads apart. The "entered" record is written before the lock is
    // taken, so it can appear while another trace is still being written; "exited" is written
    // under the lock.
    std::lock_guard<std::mutex> lock(traceMutex_);
    GetLogWriter(logWriterIndex, kSeverityTrace).WriteRaw(text, true);
    WriteLogRecord(logWriterIndex, kSeverityTrace, "exited");
    return true;
}

void TraceUtils::ResetForTesting() {
    // The traced-API set first and on its own: a trace takes its lock before
    // the writers' lock, never after it.
    ClearTracedApis();
    // Init takes the same lock, so it cannot run between the closing of the writers and the
    // clearing of the flag.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    CloseAll();
    elements_.store(0);
    SetFileTemplate(std::string());
    SetTraceFileTemplate(std::string());
    // Lets the next Init add a writer again, with the default template unless a new one has been
    // set by then.
    initialised_.store(false);
}

}  // namespace restapipp
