/*
 * Signs a user in through the web browser. A helper process is started as a local web server, and
 * the two processes talk through two files in a private folder: the first tells the port, the
 * second brings the sign-in code. FinishSignInViaSso runs the steps in that order, since the
 * browser's redirect address needs the port, and then exchanges the code for credentials at the
 * backend. fileNames and folder_ record what has to be cleaned up; the files go on every way out
 * after the helper's start, the folder with the object.
 */
#include "utils/signinhelper.h"

#include <cstdlib>
#include <cstring>

#include "api/r7/api/apir7calls.h"
#include "api/r7/response/responseapir7.h"
#include "api/base/api/apiresultcodes.h"
#include "files/qvfile.h"
#include "lib/apicontext.h"
#include "lib/appinfo.h"
#include "lib/backendapi.h"
#include "qvfs.h"
#include "qvrandom.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "utils/fileutils.h"
#include "utils/logutils.h"
#include "utils/secretmask.h"
#include "utils/stringutils.h"
#include "utils/timeutils.h"

namespace restapipp {

namespace {

constexpr int64_t kPollMillis = 300;
constexpr int kPortFileTests = 34;     // about 10 seconds
constexpr int kResultFileTests = 302;  // about 90 seconds
constexpr int kReadTries = 10;
// Contents shorter than this many bytes are treated like a file that could not be read.
constexpr size_t kShortestFile = 5;
constexpr size_t kStateBytes = 16;     // 128 bits
constexpr size_t kNonceBytes = 5;      // 10 hex digits
constexpr size_t kFolderBytes = 8;
constexpr int64_t kStartPauseMillis = 50;

// Returns two lower-case hex digits per byte, so 16 bytes give 32 digits. An empty result means
// that the random source failed, and callers must check for it.
std::string RandomHex(size_t bytes) {
    std::string raw(bytes, '\0');
    if (!QvHostGetRandomBytes(raw.data(), raw.size())) {
        return "";
    }
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // unsigned char keeps the shift from yielding a negative index for bytes above 127.
    for (unsigned char c : raw) {
        hex += kHex[c >> 4];
        hex += kHex[c & 15];
    }
    return hex;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t length = std::strlen(prefix);
    return text.size() >= length && StringUtils::CompareNoCase(text.substr(0, length), prefix) == 0;
}

// Returns -1 for a character that is no hex digit, which lets StateInUrl leave a malformed escape
// as it is.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Waits for the file, testing it up to `tests` times, 300 ms apart; the
// number of tests made before it was found (or all of them) in *made.
bool WaitForFile(const std::string& path, int tests, int* made) {
    for (int test = 1; test <= tests; ++test) {
        if (QvFile::FileExists(path.c_str())) {
            *made = test - 1;
            return true;
        }
        // There is no pause after the last test, so 34 tests wait 33 * 300 = 9900 ms and 302 tests
        // wait 90300 ms.
        if (test < tests) {
            QvSleep(kPollMillis);
        }
    }
    *made = tests - 1;
    return false;
}

// Covers a file that exists but cannot be read yet, for up to ten tries. After a failure *text is
// unchanged; FinishSignInViaSso passes an empty string and notices the failure by its length.
bool ReadWithRetries(const std::string& path, std::string* text) {
    for (int attempt = 1; attempt <= kReadTries; ++attempt) {
        if (SignInHelper::ReadTextFile(path, text)) {
            return true;
        }
        QvSleep(kPollMillis);
    }
    return false;
}

}  // namespace

// The files go first, because the folder can be removed only when it is empty. folder_ is set only
// after this object has created the folder.
SignInHelper::~SignInHelper() {
    DeleteFiles();
    if (!folder_.empty()) {
        QvBestEffort(QvFileSystem::Current()->RemoveDirectory(folder_),
                     "clean-up of an empty folder");
    }
}

// Finds the "state" parameter of a URL and decodes it. The leading '&' or '?' is part of the
// search, so a parameter such as "mystate" does not match. Returns true for an empty value as
// well; without the parameter it returns false and leaves *state alone.
bool SignInHelper::StateInUrl(const std::string& url, std::string* state) {
    size_t at = url.find("&state=");
    if (at == std::string::npos) {
        at = url.find("?state=");
    }
    if (at == std::string::npos) {
        return false;
    }
    // 7 is the length of "&state=" and of "?state=". With no '&' or '#' behind the value the count
    // becomes huge, and substr clips it to the end of the URL.
    const std::string raw = url.substr(at + 7, url.find_first_of("&#", at + 7) - (at + 7));
    state->clear();
    // Turns "a%2Bb+c" into "a+b c". A '%' without two hex digits after it, as in "100%" or "%zz",
    // is copied unchanged.
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '+') {
            *state += ' ';
        } else if (raw[i] == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 &&
                   HexValue(raw[i + 2]) >= 0) {
            *state += static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
            i += 2;
        } else {
            *state += raw[i];
        }
    }
    return true;
}

// FinishSignInViaSso fills the slots as 0 port file, 1 its ".tmp", 2 result file, 3 its ".tmp". A
// larger index is read as 3, and missing slots are filled with empty names, so the result is ""
// before a sign-in and after DeleteFiles.
std::string SignInHelper::GetFileName(size_t index) {
    if (index > 3) {
        index = 3;
    }
    while (fileNames.size() <= index) {
        fileNames.emplace_back();
    }
    return fileNames[index];
}

// May be called repeatedly: the list is emptied at the end, so the destructor finds nothing left
// after an earlier call. Empty slots made by GetFileName are skipped, and a failed deletion does
// not stop the rest.
void SignInHelper::DeleteFiles() {
    for (const std::string& name : fileNames) {
        if (!name.empty()) {
            const QvString path(name.c_str());
            QvBestEffort(QvFile::DeleteFile(&path), "clean-up of sign-in files");
        }
    }
    fileNames.clear();
}

// ReadFileIntoBuf hands over a malloc'ed buffer, which is copied by its byte count and freed here.
// On failure *text keeps its old content.
bool SignInHelper::ReadTextFile(const std::string& path, std::string* text) {
    int32_t count = 0;
    char* buffer = QvFile::ReadFileIntoBuf(path.c_str(), &count);
    if (buffer == nullptr) {
        return false;
    }
    text->assign(buffer, static_cast<size_t>(count));
    std::free(buffer);
    return true;
}

bool SignInHelper::GetXmlAttribute(const std::string& text, const char* name, std::string* value) {
    QvString found;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.c_str(), name, &found)) {
        return false;
    }
    *value = found.GetCStr();
    return true;
}

// Creates a folder with a random name of 16 hex digits that only the owner can access, since the
// sign-in code will pass through it as a file.
bool SignInHelper::MakePrivateFolder() {
    QvString temp;
    QvFile::GetTempDir(&temp);
    const std::string name = RandomHex(kFolderBytes);
    if (name.empty()) {
        return false;
    }
    const std::string folder = FileUtils::CombinePath(std::string(temp.GetCStr()), "qvsso_" + name);
    if (!QvFileSystem::Current()->MakeDirectory(folder, QvHostRights::kOwnerOnly)) {
        WriteLogRecord(0, kSeverityError,
                       "failed to create directory " + folder +
                           FileUtils::FormatErrorCode(MakeWin32ErrorCode(QvFileSystem::LastError())));
        return false;
    }
    // Stored only after success, so the destructor does not try to remove a folder that this
    // object failed to create.
    folder_ = folder;
    return true;
}

// Starts the helper process and returns without waiting for its work. Failures are only logged;
// the caller learns of them when the port file does not appear in time.
void SignInHelper::SpawnOffAsyncQvuplinkSsoWebServer(const std::string& enginePath,
                                                     const std::string& portFile,
                                                     const std::string& resultFile,
                                                     const std::string& state) {
    if (!QvFile::FileExists(enginePath.c_str())) {
        WriteLogRecord(0, kSeverityError,
                       "could not find the path to executable on disk here fileName=" + enginePath);
        return;
    }
    // The state is left out of this string, so that the log line below can show the command with a
    // mask in its place; the real value is added only to the line that is run.
    const std::string command = "\"" + enginePath + "\" -ssowebserver \"" + portFile + "\" \"" +
                                resultFile + "\"";
    const std::string pid = std::to_string(AppInfo::GetInstance().processId);
    WriteLogRecord(0, kSeverityInfo,
                   "About to async run qvuplink -ssowebserver processid=" + pid + " with cmd: " +
                       command + " \"" + kMaskedSecret + "\"");
    const QvString line((command + " \"" + state + "\"").c_str());
    if (!QvSystem::RunCommandAsync(&line)) {
        WriteLogRecord(0, kSeverityError, "qvuplink - ssowebserver failed");
    }
    WriteLogRecord(0, kSeverityInfo, "After async run qvuplink -ssowebserver, processid=" + pid);
    QvSleep(kStartPauseMillis);
    WriteLogRecord(0, kSeverityInfo, "Resuming after pause");
}

// Blocks the calling thread until the user is done in the browser, or for about 100 seconds: 9.9 s
// for the port file plus 90.3 s for the result file, read retries not counted. Returns
// kResultSignedIn on success, kResultNotUsed when no result file came in time, kResultNoConnection
// when the backend call failed, and otherwise kResultUnknownError.
int32_t SignInHelper::FinishSignInViaSso(const std::string& enginePath, const void* callerTag,
                                         const std::string& signInUrl, int32_t infoRequested,
                                         ResponseApiR7PresentCredentials* credentials) {
    // A snapshot, so the email sent as login hint is the same one that is logged after the long
    // waits.
    const BackendSessionState session = ApiContext::GetInstance(false).session.CopyState();
    const std::string email = session.emailAddress;
    WriteLogRecord(0, kSeverityInfo,
                   "server asked for SSO OATH2 for emailAddr=" + email +
                       ", server told us to use apiUrlToUseNext=" + session.createSessionResponse.url);
    // The URL comes from the data centre's reply and goes to whatever opens
    // URLs here: only a web page over TLS is opened.
    if (!StartsWithNoCase(signInUrl, "https://")) {
        WriteLogRecord(0, kSeverityError,
                       "refusing to open a sign-in URL that is not https: " + signInUrl);
        return kResultUnknownError;
    }
    std::string state;
    // The state has to be the same in the browser's URL and in the helper's command line. One that
    // the URL already carries is taken over; otherwise a new one is made and appended to the URL
    // further down.
    const bool urlHasState = StateInUrl(signInUrl, &state);
    if (!urlHasState) {
        state = RandomHex(kStateBytes);
    }
    const std::string nonce = RandomHex(kNonceBytes);
    // MakePrivateFolder comes last so that no folder is created when the random source has failed.
    // A URL with an empty "state=" also ends here.
    if (state.empty() || nonce.empty() || !MakePrivateFolder()) {
        WriteLogRecord(0, kSeverityError, "no private folder or random bytes for the sign-in");
        return kResultUnknownError;
    }
    const std::string stamp = TimeUtils::FormatTime(0, "%Y%m%d_%H%M%S") + "_" +
                               std::to_string(AppInfo::GetInstance().processId);
    const std::string portFile = FileUtils::CombinePath(folder_, "port_" + stamp + ".xml");
    const std::string resultFile = FileUtils::CombinePath(folder_, "final_" + stamp + ".xml");
    // Set before the helper starts, so that every later exit can delete whatever has been written
    // by then, the ".tmp" files included.
    fileNames = {portFile, portFile + ".tmp", resultFile, resultFile + ".tmp"};
    const std::string namesText = ", portNumFileName=" + portFile +
                                  ", and finalResultFileName=" + resultFile + ", so bailing out!";

    SpawnOffAsyncQvuplinkSsoWebServer(enginePath, portFile, resultFile, state);
    int tests = 0;
    if (!WaitForFile(portFile, kPortFileTests, &tests)) {
        WriteLogRecord(0, kSeverityError,
                       "failed to produce the portNumFile after iter=" + std::to_string(tests) +
                           namesText);
        // A last look after the timeout: a file that came just after the final test is still used.
        if (!QvFile::FileExists(portFile.c_str())) {
            WriteLogRecord(0, kSeverityError, "failed to produce the portNumFile " + namesText);
            DeleteFiles();
            return kResultUnknownError;
        }
    }
    std::string portXml;
    ReadWithRetries(portFile, &portXml);
    if (portXml.size() < kShortestFile) {
        WriteLogRecord(0, kSeverityError,
                       "read in the portNumFile but it is too short" + namesText);
        DeleteFiles();
        return kResultUnknownError;
    }
    std::string port;
    // atoi gives 0 for text that is not a number, so that case and a port of 0 or below are both
    // refused.
    if (!GetXmlAttribute(portXml, "openportnum", &port) || std::atoi(port.c_str()) <= 0) {
        WriteLogRecord(0, kSeverityError,
                       "read in the portNumFile but could not parse out openportnum" + namesText +
                           "  ContentsOfPortXmlFile = " + portXml);
        DeleteFiles();
        return kResultUnknownError;
    }
    WriteLogRecord(0, kSeverityInfo,
                   "spawned qvuplink -ssowebserver with portFileName=" + portFile +
                       ", and finalResultFileName=" + resultFile +
                       ", and read in the portNumFileName contents and parsed it to find PortNum=" +
                       port);

    // The same string goes to the browser and later to the backend, because OAuth requires the
    // redirect address of the code exchange to equal the one used in the authorization request.
    const std::string redirectUri = "http://localhost:" + port;
    // The parameters are joined with '&', which relies on signInUrl already having a query part.
    std::string browserUrl = signInUrl + "&nonce=" + nonce + "&login_hint=" + StringUtils::PercentEncoded(email);
    // From here on two copies are built side by side: browserUrl is opened, while shownUrl is
    // logged and gets a mask where a generated state is appended. A parameter added to one belongs
    // in the other too.
    std::string shownUrl = browserUrl;
    if (!urlHasState) {
        browserUrl += "&state=" + state;
        shownUrl += std::string("&state=") + kMaskedSecret;
    }
    browserUrl += "&redirect_uri=" + StringUtils::PercentEncoded(redirectUri);
    shownUrl += "&redirect_uri=" + StringUtils::PercentEncoded(redirectUri);
    WriteLogRecord(0, kSeverityInfo, "Launching Web browser with bigurl=" + shownUrl);
    QvSystem::ShellOpen(browserUrl.c_str());

    const bool arrived = WaitForFile(resultFile, kResultFileTests, &tests);
    if (!arrived) {
        WriteLogRecord(0, kSeverityError,
                       " - SignInHelper::SpawnOffAsyncQvuplinkSsoWebServer failed to produce the "
                       "finalResultFileName after iter=" +
                           std::to_string(tests) + ", and finalResultFileName=" + resultFile +
                           ", so bailing out!");
    }
    // Tested again whatever the wait returned: a late file is still accepted, and one that has
    // vanished since is treated as an error.
    if (!QvFile::FileExists(resultFile.c_str())) {
        WriteLogRecord(0, kSeverityError,
                       std::string("SignInHelper::SpawnOffAsyncQvuplinkSsoWebServer failed to "
                                   "produce the finalResultFileName ") +
                           (arrived ? "because_OF_UNKNOWN_ERROR"
                                    : "because_OF_TIMEOUT_WAITING about 90 seconds") +
                           ", and finalResultFileName=" + resultFile + ", so bailing out!");
        DeleteFiles();
        // A timeout gets a code of its own, so the caller can tell a user who did not finish in
        // the browser from a real failure.
        return arrived ? kResultUnknownError : kResultNotUsed;
    }
    std::string resultXml;
    ReadWithRetries(resultFile, &resultXml);
    if (resultXml.size() < kShortestFile) {
        WriteLogRecord(0, kSeverityError,
                       " - read in the finalResultFileName but it is too short, and "
                       "finalResultFileName=" +
                           resultFile + ", so bailing out!");
        DeleteFiles();
        return kResultUnknownError;
    }
    std::string code;
    if (!GetXmlAttribute(resultXml, "code", &code) || code.empty()) {
        WriteLogRecord(0, kSeverityInfo,
                       " - read in the finalResultsFile but could not parse out code, and "
                       "finalResultFileName=" +
                           resultFile + ", so bailing out!  ContentsOfFinalResultsXmlFile=" +
                           MaskSecrets(resultXml));
        DeleteFiles();
        return kResultUnknownError;
    }
    // The code signs the user in: the log says that one came, not which.
    WriteLogRecord(0, kSeverityInfo,
                   std::string("in parent thread that spawned qvuplink -ssowebserver, and read in "
                               "the finalResultContents and parsed it to find code=") +
                       kMaskedSecret);
    // The code is in memory now, so the files can go before the network call, however long that
    // takes.
    DeleteFiles();

    const int32_t result = BackendApi::RequestR7PresentCredentials(
        options, callerTag, code.c_str(), kCredentialsOauth, true, redirectUri.c_str(),
        infoRequested, false, credentials);
    // Overwrites this copy of the code, and must stay behind the request, which reads it through
    // code.c_str().
    std::fill(code.begin(), code.end(), '\0');
    // Either sign of success is enough: the result code, or the flag in the reply. credentials may
    // be null, in which case the result code alone decides.
    if (result == kResultSignedIn || (credentials != nullptr && credentials->isAuthenticated)) {
        WriteLogRecord(0, kSeverityInfo,
                       " - SSO phase was accepted, now moving on to the next call with "
                       "credentials, emailAddr=" +
                           email + ", responseFromDatacenter=xxx");
        return kResultSignedIn;
    }
    // Any other non-zero result is reported as a missing connection. A result of 0 without the
    // authenticated flag falls through to the unknown error below.
    if (result != 0) {
        WriteLogRecord(0, kSeverityError,
                       "- ApiR7PresentCredentials with SSO phase, could not contact datacenter, "
                       "emailAddr=" +
                           email + ", responseFromDatacenter=xxx");
        return kResultNoConnection;
    }
    WriteLogRecord(0, kSeverityError, "unknown code path returning 118");
    return kResultUnknownError;
}

}  // namespace restapipp
