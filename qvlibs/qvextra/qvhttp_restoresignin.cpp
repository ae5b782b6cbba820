// QvHttp: the sign-in of a restore program: password, second factor, single
// sign-on through the browser and the local answer server, and the cluster
// authority of the account's API URL.
#include <cstring>
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvdeployment.h"
#include "qvhttp.h"
#include "qvprocessid.h"
#include "qvrandom.h"
#include "state/qvdatacenterurl.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

// Signs a restore program in and finds the address of the cluster authority that belongs to an API
// URL. The first step opens a session and, when it was given a password, presents it; its result
// code names what is needed next. The two finishing methods then trade a second-factor code, or
// the code a browser brings back, for the account token. The session token and the API URL from
// the first step must be passed on to the finishing step. In the browser path a separate engine
// process listens for the answer, and the two processes talk only through a port file and a result
// file.
constexpr int64_t kPollPauseMillis = 300;
constexpr int kPortFileWaits = 34;     // about 10.2 seconds
constexpr int kResultFileWaits = 302;  // about 90.6 seconds
// Ten reads with nine pauses between them, so a file that stays unreadable costs 9 * 300 = 2700
// ms.
constexpr int kFileReadTries = 10;
// In characters: a shorter port or result file is taken as having no answer in it, and the sign-in
// fails.
constexpr int kShortestExchangeFile = 5;
constexpr int64_t kServerStartPauseMillis = 50;
// 128 bits of the random source: the state a browser's answer must carry.
constexpr size_t kStateBytes = 16;
constexpr int kNonceDigits = 10;
// These 11 characters are followed by the cluster number, so an API URL has at least 11 + 3 = 14
// characters.
constexpr char kApiUrlStart[] = "https://api";
constexpr int kClusterNumberLength = 3;

// The cloud API domains and the central-authority domains they pair with,
// in the order they are tested.
constexpr struct {
    // Searched for without regard to case and anywhere in the URL. The first pair that matches
    // decides, so an entry whose text is contained in another's must come after it.
    const char* apiDomain;
    const char* centralAuthorityDomain;
} kDomainPairs[] = {
    {kQvProductionCloudApiDomain, kQvProductionDomain},
    {kQvStaging1CloudApiDomain, kQvStaging1Domain},
    {kQvTestCloudApiDomain, kQvTestDomain},
    {kQvStaging2CloudApiDomain, kQvStaging2Domain},
};

uint32_t Pid() {
    return QvGetCurrentProcessId();
}

// The callers pass e-mail address, password and codes in hex. Null is treated like an empty
// string, so a caller without an address still gets through to its log lines.
QvString Decoded(const char* hex) {
    QvString text;
    QvUtil::HexDecodeToQvString(hex != nullptr ? hex : "", &text);
    return text;
}

// Turns the kind of credential the data centre wants next into the result that tells the caller
// what to ask the user for. 0 stands for a kind with no such step; it is not meant for callers
// outside, and both uses in the first step replace it with a result of their own.
int ResultForAuthType(int authType) {
    switch (authType) {
        case QvAuthType_Password:
            return kQvSignInNeedsPassword;
        case QvAuthType_SSO:
            return kQvSignInNeedsSingleSignOn;
        case QvAuthType_SecondFactor_Sms:
            return kQvSignInNeedsSmsCode;
        case QvAuthType_SecondFactor_Totp:
            return kQvSignInNeedsAuthenticatorCode;
        default:
            return 0;
    }
}

// The single-sign-on exchange files: the port file and the result file of
// the answer server and their ".tmp" siblings, deleted on every path out.
class SsoExchangeFiles {
public:
    // The names are only composed here and the files must not exist yet: their appearance is the
    // signal that WaitForFile waits for.
    SsoExchangeFiles() {
        QvFile::ComposeUniqueTempFileName(&portFile_, "qvs", ".xml");
        QvFile::ComposeUniqueTempFileName(&resultFile_, "qvf", ".xml");
    }
    ~SsoExchangeFiles() { DeleteAll(); }
    // A copy would delete the files in its destructor while the sign-in that owns them is still
    // waiting for them.
    SsoExchangeFiles(const SsoExchangeFiles&) = delete;
    SsoExchangeFiles& operator=(const SsoExchangeFiles&) = delete;

    const QvString& PortFile() const { return portFile_; }
    const QvString& ResultFile() const { return resultFile_; }

    // Const because only the disk changes, not the names: SignOnInBrowser keeps its object const.
    // Files that never appeared or are already gone are no error here, so a second deletion after
    // DeletePortFile does no harm.
    void DeleteAll() const {
        DeleteWithCompanion(portFile_);
        DeleteWithCompanion(resultFile_);
    }
    // The port file is of no more use once the browser was given the port.
    void DeletePortFile() const { DeleteWithCompanion(portFile_); }

private:
    static void DeleteWithCompanion(const QvString& path) {
        QvBestEffort(QvFile::ForceDeleteFile(path.GetCStr()),
                     "owner-only; nothing more can be done");
        const QvString temp("%s.tmp", path.GetCStr());
        QvBestEffort(QvFile::ForceDeleteFile(temp.GetCStr()), "clean-up of our temporary");
    }

    QvString portFile_;
    QvString resultFile_;
};

// Waits for a file, testing it and sleeping between tests; false after the
// given number of sleeps.
bool WaitForFile(const QvString& path, int sleeps, int* slept) {
    // The test comes before each sleep and once more after the last one. With 34 sleeps there are
    // 35 tests, and on failure *slept is 34, the number the error line logs as iter. A file that
    // is already there costs no sleep and leaves *slept at 0.
    for (*slept = 0; !QvFile::FileExists(&path); ++*slept) {
        if (*slept == sleeps)
            return false;
        QvSleep(kPollPauseMillis);
    }
    return true;
}

// A file that exists may not be readable yet, for example while the other process still has it
// open, so a failed read is tried again. False only after the last try fails.
bool ReadExchangeFile(const QvString& path, QvString* contents) {
    for (int attempt = 1; attempt <= kFileReadTries; ++attempt) {
        if (QvFile::ReadFileIntoQvString(path.GetCStr(), contents))
            return true;
        // No pause after the last try, as nothing would follow it.
        if (attempt < kFileReadTries)
            QvSleep(kPollPauseMillis);
    }
    return false;
}

// The value of the query parameter "state" a URL already carries (form
// decoded, as the answer server compares it); false when it has none.
bool StateInUrl(const QvString& url, QvString* state) {
    // The separator is part of the search so that a parameter whose name merely ends in "state",
    // such as "&mystate=1", is not taken for it. Both search texts are 7 characters long, which is
    // the 7 skipped below.
    int32_t at = url.Find(0, "&state=");
    if (at < 0)
        at = url.Find(0, "?state=");
    if (at < 0)
        return false;
    const std::string rest(url.GetCStr() + at + 7);
    // The value ends at the next parameter or at the fragment. When neither follows, find_first_of
    // gives npos and substr takes the whole rest: "?a=1&state=the-pages-own" yields
    // "the-pages-own".
    QvUtil::UrlDecode(rest.substr(0, rest.find_first_of("&#")).c_str(), state);
    return true;
}

// A new state: kStateBytes of the host's random source in hex. False when
// the source fails (there is no guessable fallback).
bool NewState(QvString* state) {
    unsigned char bytes[kStateBytes];
    if (!QvHostGetRandomBytes(bytes, sizeof bytes))
        return false;
    // Two hex digits a byte: 16 bytes give a state of 32 characters, which needs no encoding in a
    // URL or on the command line.
    QvUtil::HexEncode(bytes, sizeof bytes, state);
    return true;
}

}  // namespace

// The first step, in two forms. With a null password it only opens the session and reports what
// the account asks for. With a password it also presents it, and ends signed in or with the next
// thing needed. The token returned is the account token only with kQvSignInSignedIn; otherwise it
// is the session's, for the step that follows.
int QvHttp::QvDownloadZip_SignIn_Via_r7_create_session(const char* apiUrl, const char* hexEmail,
                                                       const char* hexPassword,
                                                       QvString* authTokenRet,
                                                       QvString* apiUrlToUseNextRet,
                                                       QvString* ssoUrlRet) {
    QvLogPrintf("Entering QvHttp::QvDownloadZip_SignIn_Via_r7_create_session (processId=%u)",
                Pid());
    // The outputs are tested before anything is sent, so a call that could not hand back its token
    // opens no session at the data centre. Only the first null one is named in the log.
    const char* missing = authTokenRet == nullptr         ? "authTokenRet"
                          : apiUrlToUseNextRet == nullptr ? "apiUrlToUseNextRet"
                          : ssoUrlRet == nullptr          ? "ssoUrlRet"
                                                          : nullptr;
    if (missing != nullptr) {
        QvLogPrintf(
            "ERROR: QvHttp::QvDownloadZip_SignIn_Via_r7_create_session called with NULL %s, "
            "returning 10",
            missing);
        return kQvSignInFailed;
    }
    // Cleared before the first request, so that a failure cannot leave a token or URL from an
    // earlier attempt in the caller's variables.
    authTokenRet->Clear();
    apiUrlToUseNextRet->Clear();
    ssoUrlRet->Clear();
    const QvString email = Decoded(hexEmail);
    const QvString startUrl(apiUrl);
    QvString apiUrlToUseNext;
    QvString sessionToken;
    int authType = QvAuthType_Unknown;
    QvString ssoUrl;
    QvString reply;
    if (!R7_create_session(&startUrl, &email, &apiUrlToUseNext, &sessionToken, &authType, &ssoUrl,
                           &reply)) {
        QvLogPrintf(
            "ERROR QvHttp::QvDownloadZip_SignIn_Via_r7_create_session - could not contact "
            "datacenter, emailAddr=%s",
            email.GetCStr());
        return kQvSignInUnreachable;
    }

    // Null means that the caller has no password yet. An empty string is not the same: it goes on
    // to the password phase below.
    if (hexPassword == nullptr) {
        authTokenRet->Set(&sessionToken);
        apiUrlToUseNextRet->Set(&apiUrlToUseNext);
        ssoUrlRet->Set(&ssoUrl);
        const int result = ResultForAuthType(authType);
        if (result == 0) {
            QvLog("ERROR: QvHttp::QvDownloadZip_SignIn_Via_r7_create_session unknown code path "
                  "returning 10 through hexEncodedPassword is a NULL");
            return kQvSignInFailed;
        }
        return result;
    }
    // A password is sent only to a session that asked for one. For a single-sign-on account the
    // call ends here, with the outputs still empty and the password never leaving this computer.
    if (authType != QvAuthType_Password) {
        QvLog("ERROR: QvHttp::QvDownloadZip_SignIn_Via_r7_create_session authType is not "
              "QvAuthType_Password yet caller passed in a hexPassword, returning failure 10");
        return kQvSignInFailed;
    }

    const QvString password = Decoded(hexPassword);
    int nextType = QvAuthType_Unknown;
    bool authenticated = false;
    QvString token;
    QvString apiUrlAfterPassword;
    bool compromised = false;
    reply.Clear();
    // Goes to the URL the data centre named in its reply to the session request, not to the one
    // the caller came with, and carries that session's token.
    if (!R7_present_credentials_new(&apiUrlToUseNext, &sessionToken, &password,
                                    QvAuthType_Password, &nextType, &authenticated, &token,
                                    &apiUrlAfterPassword, &reply, &compromised)) {
        QvLogPrintf(
            "ERROR QvHttp::QvDownloadZip_SignIn_Via_r7_create_session - username_password phase, "
            "could not contact datacenter, emailAddr=%s",
            email.GetCStr());
        return kQvSignInUnreachable;
    }
    // A compromised password is settled first and hides whatever problem the reply names, so that
    // it cannot be reported below as a wrong password.
    QvString problem;
    if (compromised) {
        problem.Set("compromised_credentialProblemType_found");
    } else if (QvFile::GetUniqueStrAttrFromJsonSnippet(&reply, "credentialProblemType",
                                                       &problem)) {
        problem.Trim();
    } else {
        problem.Set("no_credentialProblemType_found");
    }
    // Set before the outcome is looked at: when a second factor is due, the caller needs this
    // token to present the code.
    authTokenRet->Set(&token);
    apiUrlToUseNextRet->Set(&apiUrlToUseNext);
    // The order of these tests decides the result. Being signed in comes first, then a wrong
    // password, then a further step the data centre asks for, and only then a compromised
    // password. A reply that is compromised and also asks for a text-message code therefore gives
    // kQvSignInNeedsSmsCode.
    if (authenticated)
        return kQvSignInSignedIn;
    if (problem.Equals("password"))
        return kQvSignInWrongPassword;
    const int result = ResultForAuthType(nextType);
    if (result != 0)
        return result;
    return compromised ? kQvSignInCompromised : kQvSignInFailed;
}

// Finishes a sign-in that stopped at a text-message or authenticator code. The URL and token must
// be those the first step returned, and isSms must match the kind it asked for. The address serves
// only the log. A refused code gives kQvSignInFailed and an empty token, while a request that did
// not get through gives kQvSignInUnreachable.
int QvHttp::QvDownloadZip_Finish_SignIn_Via_present_2nd_factor(const char* hexEmail,
                                                               const char* hexCode, bool isSms,
                                                               QvString* authTokenRet,
                                                               const char* apiUrlToUseNext,
                                                               const char* authToken) {
    const QvString email = Decoded(hexEmail);
    const QvString code = Decoded(hexCode);
    QvLogPrintf(
        "QvHttp::QvDownloadZip_Finish_SignIn_Via_present_2nd_factor (processId=%u) - presenting "
        "2nd factor for emailAddr=%s, and server told us to use apiUrlToUseNext=%s",
        Pid(), email.GetCStr(), apiUrlToUseNext != nullptr ? apiUrlToUseNext : "");
    if (authTokenRet == nullptr)
        return kQvSignInFailed;
    authTokenRet->Clear();
    const QvString apiUrl(apiUrlToUseNext);
    const QvString sessionToken(authToken);
    bool authenticated = false;
    QvString token;
    QvString reply;
    if (!R7_present_credentials(&apiUrl, &sessionToken, &code,
                                isSms ? QvAuthType_SecondFactor_Sms : QvAuthType_SecondFactor_Totp,
                                nullptr, &authenticated, &token, &reply)) {
        QvLogPrintf(
            "ERROR QvHttp::QvDownloadZip_Finish_SignIn_Via_present_2nd_factor - "
            "QvHttp::R7_present_credentials with 2nd_factor phase, could not contact datacenter, "
            "emailAddr=%s",
            email.GetCStr());
        return kQvSignInUnreachable;
    }
    if (!authenticated) {
        QvLog("ERROR: QvHttp::QvDownloadZip_Finish_SignIn_Via_present_2nd_factor unknown code "
              "path returning 10 through hexEncodedPassword is a NULL");
        return kQvSignInFailed;
    }
    authTokenRet->Set(&token);
    return kQvSignInSignedIn;
}

// Asks for another text message through the same request that presents a code, with an empty code
// and the resend flag set. kQvSignInSignedIn says here only that the request got through:
// authenticated is not consulted, and the user still has to enter the code. The reply's token goes
// to the caller.
int QvHttp::QvResendSMS(const char* apiUrl, const char* authToken, const QvString* hexEmail,
                        QvString* outAuthToken) {
    const QvString sessionToken(authToken);
    QvString email;
    // The address is used only in the error line, so one that is absent or cannot be decoded does
    // not stop the request.
    if (hexEmail == nullptr || !QvUtil::HexDecodeToQvString(hexEmail->GetCStr(), &email))
        email.Clear();
    if (outAuthToken == nullptr)
        return kQvSignInUnreachable;
    outAuthToken->Clear();
    const QvString url(apiUrl);
    const QvString noCode("");
    bool authenticated = false;
    QvString token;
    QvString reply;
    if (!R7_present_credentials(&url, &sessionToken, &noCode, QvAuthType_SecondFactor_Sms, nullptr,
                                &authenticated, &token, &reply, true)) {
        QvLogPrintf(
            "ERROR QvHttp::QvResendSMS - QvHttp::R7_present_credentials with resend SMS, could not "
            "contact datacenter, emailAddr=%s, responseFromDatacenter=xxx",
            email.GetCStr());
        return kQvSignInUnreachable;
    }
    outAuthToken->Set(&token);
    return kQvSignInSignedIn;
}

// Starts the engine as the answer server and returns without its outcome. A missing program or a
// failed start is only logged; the caller notices it when the port file does not appear within its
// wait.
void QvHttp::SpawnOffAsyncQvuplink_ssowebserver(const char* enginePath, const char* portFile,
                                                const char* resultFile,
                                                const char* expectedState) {
    const uint32_t pid = Pid();
    if (enginePath == nullptr || !QvFile::FileExists(enginePath)) {
        QvLogPrintf(
            "ERROR: QvHttp::SpawnOffAsyncQvuplink_ssowebserver - (processId=%u) could not find the "
            "path to executable on disk here fileName=%s",
            pid, enginePath != nullptr ? enginePath : "");
        return;
    }
    // Null and empty are alike: the server is then started without the state argument.
    const bool withState = expectedState != nullptr && expectedState[0] != '\0';
    // Each argument is in quotes because the paths may hold spaces, as "C:\Program Files" does.
    QvString commandLine("\"%s\" -ssowebserver \"%s\" \"%s\"", enginePath,
                         portFile != nullptr ? portFile : "",
                         resultFile != nullptr ? resultFile : "");
    // The state is what keeps other local pages from answering for the
    // browser: the log shows only its length.
    QvString shown(&commandLine);
    if (withState) {
        commandLine.AppendFormat(" \"%s\"", expectedState);
        shown.AppendFormat(" \"%s\"", MaskedSecretForLog(expectedState).c_str());
    }
    QvLogPrintf("About to async run qvuplink -ssowebserver processid=%u with cmd: %s", pid,
                shown.GetCStr());
    if (!QvSystem::RunCommandAsync(&commandLine))
        QvLog("ERROR: qvuplink -ssowebserver failed");
    // A short head start for the new process, so that the caller's first test for the port file
    // has a chance to succeed without a full 300 ms pause.
    QvSleep(kServerStartPauseMillis);
    QvLog("Resuming after pause");
}

// Runs the whole exchange with the browser: check the URL, settle the state, start the answer
// server, learn its port, open the browser, wait for the code. The port must be known before the
// browser opens, since it is part of the address the browser is sent back to. answer must not be
// null; its code may be used only with kQvSsoCodeReceived.
QvSsoBrowserOutcome QvHttp::SignOnInBrowser(const char* caller, const char* enginePath,
                                            const char* hexEmail, const char* ssoUrl,
                                            QvSsoBrowserAnswer* answer) {
    const uint32_t pid = Pid();
    const QvString email = Decoded(hexEmail);
    const QvString signInUrl(ssoUrl);
    // The URL comes from the data centre's reply and goes to whatever opens
    // URLs on this computer: only a web page over TLS is opened.
    if (!signInUrl.StartsWithNoCase("https://")) {
        QvLogPrintf(
            "ERROR %s (processId=%u) - refusing to open a sign-in URL that is not https: %s",
            caller, pid, signInUrl.GetCStr());
        return kQvSsoFailed;
    }
    QvString state;
    const bool urlHasState = StateInUrl(signInUrl, &state);
    // A new state is made only when the URL has none. Server and browser must hold the same value,
    // so a state already in the URL is given to the server and is not added to the URL again
    // further down.
    if (!urlHasState && !NewState(&state)) {
        QvLogPrintf(
            "ERROR %s (processId=%u) - no random bytes for the sign-in state, so bailing out!",
            caller, pid);
        return kQvSsoFailed;
    }

    // Must live until the method returns: the two pointers below point into it, and its destructor
    // clears the files away on each return that follows.
    const SsoExchangeFiles files;
    const char* portFile = files.PortFile().GetCStr();
    const char* resultFile = files.ResultFile().GetCStr();
    SpawnOffAsyncQvuplink_ssowebserver(enginePath, portFile, resultFile, state.GetCStr());
    int slept = 0;
    if (!WaitForFile(files.PortFile(), kPortFileWaits, &slept)) {
        QvLogPrintf(
            "ERROR %s - (processId=%u) - QvHttp::SpawnOffAsyncQvuplink_ssowebserver failed to "
            "produce the portNumFile after iter=%d, portNumFileName=%s, and "
            "finalResultFileName=%s, "
            "so bailing out!",
            caller, pid, slept, portFile, resultFile);
        return kQvSsoFailed;
    }
    QvString portXml;
    QvString portText;
    // The order matters: the text is searched only after a read that worked and gave at least 5
    // characters.
    if (!ReadExchangeFile(files.PortFile(), &portXml) ||
        portXml.GetLength() < kShortestExchangeFile ||
        !QvFile::GetUniqueStrAttrFromXmlSnippet(portXml.GetCStr(), "openportnum", &portText)) {
        QvLogPrintf(
            "ERROR %s - (processId=%u) - read in the portNumFile but could not parse out "
            "openportnum, so bailing out!  ContentsOfPortXmlFile=%s",
            caller, pid, portXml.GetCStr());
        return kQvSsoFailed;
    }
    const int port = portText.ToInt(0);
    // Port 0 names no server a browser could reach, and 65535 is the highest TCP port.
    if (port < 1 || port > 65535) {
        QvLogPrintf(
            "ERROR %s - (processId=%u) - the answer server has no port, so bailing out!  "
            "ContentsOfPortXmlFile=%s",
            caller, pid, portXml.GetCStr());
        return kQvSsoFailed;
    }

    QvString nonce;
    QvUtil::RandomHexString(kNonceDigits, &nonce);
    QvString loginHint;
    QvUtil::UrlEncode(email.GetCStr(), &loginHint);
    QvString browserUrl(&signInUrl);
    // The additions begin with "&", so the sign-in URL must already have a query part. The address
    // is encoded because a bare "+" in a query would be read as a space.
    browserUrl.AppendFormat("&nonce=%s&login_hint=%s", nonce.GetCStr(), loginHint.GetCStr());
    // From here on two copies grow side by side: the one to open and the one for the log, which
    // gets a new state only in masked form. A secret parameter added later has to be masked in the
    // second.
    QvString shownUrl(&browserUrl);
    if (!urlHasState) {
        browserUrl.AppendFormat("&state=%s", state.GetCStr());
        shownUrl.AppendFormat("&state=%s", MaskedSecretForLog(state.GetCStr()).c_str());
    }
    answer->port = port;
    // Kept in the answer because the very same text has to be presented again with the code: in
    // OAuth 2.0 the redirect URI of the token request must equal the one the browser was sent
    // with.
    answer->redirectUri.Format("http://localhost:%d", port);
    browserUrl.AppendFormat("&redirect_uri=%s", answer->redirectUri.GetCStr());
    shownUrl.AppendFormat("&redirect_uri=%s", answer->redirectUri.GetCStr());
    QvLogPrintf("%s - (processId=%u) - Launching Web browser with medium_url=%s", caller, pid,
                shownUrl.GetCStr());
    // The outcome is not examined: a browser that does not open shows up as the time-out of the
    // wait below.
    QvSystem::ShellOpen(browserUrl.GetCStr());
    files.DeletePortFile();

    // 302 sleeps of 300 ms are 90600 ms, the time the user has to finish in the browser. Running
    // out of it has an outcome of its own, so that the caller can tell a slow user from a broken
    // exchange.
    if (!WaitForFile(files.ResultFile(), kResultFileWaits, &slept)) {
        QvLogPrintf(
            "ERROR %s - (processId=%u) - QvHttp::SpawnOffAsyncQvuplink_ssowebserver failed to "
            "produce the finalResultFileName because_OF_TIMEOUT_WAITING about 90 seconds, and "
            "finalResultFileName=%s, so bailing out!",
            caller, pid, resultFile);
        return kQvSsoBrowserTimedOut;
    }
    QvString resultXml;
    if (!ReadExchangeFile(files.ResultFile(), &resultXml) ||
        resultXml.GetLength() < kShortestExchangeFile) {
        QvLogPrintf(
            "ERROR %s - (processId=%u) - read in the finalResultFileName but it is too short, and "
            "finalResultFileName=%s, so bailing out!",
            caller, pid, resultFile);
        return kQvSsoFailed;
    }
    // A result file without a code, whatever else it says, is a failed sign-in; its contents go to
    // the log to show why.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(resultXml.GetCStr(), "code", &answer->code)) {
        QvLogPrintf(
            "ERROR %s - (processId=%u) - read in the finalResultsFile but could not parse out "
            "code, so bailing out!  ContentsOfFinalResultsXmlFile=%s",
            caller, pid, resultXml.GetCStr());
        return kQvSsoFailed;
    }
    QvLogPrintf(
        "%s - (processId=%u) - in parent thread that spawned qvuplink -ssowebserver, and read in "
        "the finalResultContents and parsed it to find code=%s",
        caller, pid, MaskedSecretForLog(answer->code.GetCStr()).c_str());
    return kQvSsoCodeReceived;
}

// Finishes a sign-in for which the first step gave kQvSignInNeedsSingleSignOn; apiUrlToUseNext,
// authToken and ssoUrl are that step's outputs. SignOnInBrowser fetches the code, and the data
// centre then turns it into the account token. The call blocks while the user is in the browser,
// so it can take more than 90 seconds.
int QvHttp::QvDownloadZip_Finish_SignIn_Via_SSO(const char* enginePath, const char* apiUrlToUseNext,
                                                const char* authToken, const char* hexEmail,
                                                const char* ssoUrl, QvString* authTokenRet) {
    const QvString email = Decoded(hexEmail);
    QvLogPrintf(
        "QvHttp::QvDownloadZip_Finish_SignIn_Via_SSO (processId=%u) - server asked for SSO OATH2 "
        "for emailAddr=%s, server told us to use apiUrlToUseNext=%s",
        Pid(), email.GetCStr(), apiUrlToUseNext != nullptr ? apiUrlToUseNext : "");
    if (authTokenRet == nullptr)
        return kQvSignInFailed;
    authTokenRet->Clear();
    QvSsoBrowserAnswer answer;
    switch (SignOnInBrowser("QvHttp::QvDownloadZip_Finish_SignIn_Via_SSO", enginePath, hexEmail,
                            ssoUrl, &answer)) {
        case kQvSsoCodeReceived:
            break;
        case kQvSsoBrowserTimedOut:
            return kQvSignInBrowserTimedOut;
        case kQvSsoFailed:
            return kQvSignInFailed;
    }

    const QvString apiUrl(apiUrlToUseNext);
    const QvString sessionToken(authToken);
    bool authenticated = false;
    QvString token;
    QvString reply;
    // The code goes together with the redirect URI it was issued for; the password and
    // second-factor steps have none to send.
    if (!R7_present_credentials(&apiUrl, &sessionToken, &answer.code, QvAuthType_SSO,
                                &answer.redirectUri, &authenticated, &token, &reply)) {
        QvLogPrintf(
            "ERROR QvHttp::QvDownloadZip_Finish_SignIn_Via_SSO - QvHttp::R7_present_credentials "
            "with SSO phase, could not contact datacenter, emailAddr=%s",
            email.GetCStr());
        return kQvSignInUnreachable;
    }
    if (!authenticated) {
        QvLog("ERROR: QvHttp::QvDownloadZip_Finish_SignIn_Via_SSO unknown code path returning 10");
        return kQvSignInFailed;
    }
    authTokenRet->Set(&token);
    QvLogPrintf(
        "QvHttp::QvDownloadZip_Finish_SignIn_Via_SSO - SSO phase was accepted, now moving on to "
        "call RestoreInfo with credentials, emailAddr=%s",
        email.GetCStr());
    return kQvSignInSignedIn;
}

bool QvHttp::GetClusterAuthorityUrlFromApiUrl(const char* apiUrl,
                                              QvString* clusterAuthorityUrl) {
    if (apiUrl == nullptr || clusterAuthorityUrl == nullptr)
        return false;
    const QvString url(apiUrl);
    const int prefix = static_cast<int>(std::strlen(kApiUrlStart));
    const char* problem = "ERROR, could not parse clusterNumfromApiURL=";
    if (url.StartsWith(kApiUrlStart) && url.GetLength() >= prefix + kClusterNumberLength) {
        for (const auto& pair : kDomainPairs) {
            if (url.FindNoCase(pair.apiDomain) >= 0) {
                clusterAuthorityUrl->Format("https://ca%s.%s/",
                                            url.Substring(prefix, kClusterNumberLength).GetCStr(),
                                            pair.centralAuthorityDomain);
                return true;
            }
        }
        // The URL has the right shape but none of the known domains; the log line of the fallback
        // tells this apart from a URL that could not be parsed.
        problem = "ERROR, unknown_situation_K536_quorvane_com from apiUrl=";
    }
    GetDataCenterUrlWithTrailingSlash(clusterAuthorityUrl, kQvUrlKindCentralAuthority);
    QvLogPrintf("%s%s, so falling back to datacenterUrlAlgorithm=%s", problem, apiUrl,
                clusterAuthorityUrl->GetCStr());
    return false;
}
