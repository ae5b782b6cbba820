// QvNet: the local single-sign-on answer server.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "log/qvlog.h"
#include "net/qvnet.h"
#include "qvdeployment.h"
#include "qvexclusivefile.h"
#include "qvplatformprocess.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

// The search for a free port starts here and goes upward one port at a time; the port file tells
// the starter which one was taken.
constexpr int kFirstPort = 63631;
constexpr int kFurtherPorts = 20;
// The same limit serves twice: the server loop ends on it, and it caps the time for reading a
// request line. The loop checks it only between waits and requests, so the server can run a little
// longer than this.
constexpr int64_t kServerTimeLimitMs = 301000;
constexpr int kPortFileMoveTries = 11;
constexpr int kResultFileMoveTries = 12;
// The state starts as waiting, and only kStateDone ends the server loop early. With
// kStateResultNotMoved the loop goes on, so a later request can still deliver the result.
constexpr int kStateWaiting = 0;
constexpr int kStateDone = 1;
constexpr int kStateResultNotMoved = 10;
// A browser sends its request line at once; a client that takes longer is
// not served, so no connection holds the server past its time limit.
constexpr int64_t kRequestTimeLimitMs = 10000;

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

int ProcessId() {
    return static_cast<int>(QvPlatformCurrentProcessId());
}

// The text with the value of every "code" and "state" parameter masked: the
// code signs the user in, and the state is what keeps other pages from
// answering in the browser's place.
std::string MaskSecretParameters(const std::string& text) {
    std::string masked;
    size_t at = 0;
    while (at < text.size()) {
        // Everything up to and including the mark is copied as it is, and a parameter name is
        // looked for directly behind it. When neither name matches, the scan simply goes on from
        // there.
        const size_t mark = text.find_first_of("?&", at);
        if (mark == std::string::npos) {
            masked += text.substr(at);
            break;
        }
        const size_t nameStart = mark + 1;
        masked += text.substr(at, nameStart - at);
        at = nameStart;
        for (const std::string name : {"code=", "state="}) {
            if (text.compare(nameStart, name.size(), name) != 0) {
                continue;
            }
            const size_t valueStart = nameStart + name.size();
            // A space also ends a value because whole request lines are passed in, not only
            // targets. In "GET /?code=abc HTTP/1.1" just "abc" is masked and the protocol part
            // stays readable.
            size_t valueEnd = text.find_first_of("& ", valueStart);
            if (valueEnd == std::string::npos)
                valueEnd = text.size();
            masked += name;
            masked += MaskedSecretForLog(text.substr(valueStart, valueEnd - valueStart));
            // The scan resumes on the "&" itself and not behind it, so that in "code=a&state=b"
            // the second parameter is found and masked too.
            at = valueEnd;
            break;
        }
    }
    return masked;
}

// The raw value of a query parameter ("?name=" or "&name="), cut at the
// next "&"; false when the target does not carry it.
bool QueryParameter(const std::string& target, const char* name, std::string* value) {
    std::string key = std::string(name) + "=";
    size_t found = std::string::npos;
    // A hit counts only directly behind "?" or "&". In "/?mystate=1&state=2" the first hit lies
    // inside "mystate" and is passed over, and the value found is "2". If a parameter occurs
    // twice, the first one is taken.
    for (size_t at = target.find(key); at != std::string::npos; at = target.find(key, at + 1)) {
        if (at > 0 && (target[at - 1] == '?' || target[at - 1] == '&')) {
            found = at;
            break;
        }
    }
    if (found == std::string::npos) {
        return false;
    }
    // The value is returned as sent, still URL-encoded, and may be empty: "?state=&code=x" gives
    // true with an empty state.
    size_t start = found + key.size();
    size_t end = target.find('&', start);
    *value = target.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return true;
}

// Writes the file under its name with ".tmp" appended, created afresh, and
// moves it to its name, where no file may stand yet, in up to `tries`
// attempts. Returns 0, 1 when the temporary file could not be written, 2 when
// it could not be moved into place (the temporary file is then removed).
int WriteFreshFile(const std::string& path, const std::string& content, int tries,
                   int* failedMoves) {
    // Whoever waits for the final name sees either no file or a complete one, never a half-written
    // file, because the content is finished before the move.
    std::string temporary = path + ".tmp";
    if (qvhost::WriteNewFile(temporary, content) != 0) {
        return 1;
    }
    for (int attempt = 1; attempt <= tries; ++attempt) {
        if (qvhost::MoveFileWithoutReplacing(temporary, path) == 0) {
            return 0;
        }
        // The count holds the number of the last failed attempt. It stays untouched if the first
        // move succeeds, so callers set it to 0 beforehand.
        if (failedMoves != nullptr) {
            *failedMoves = attempt;
        }
    }
    qvhost::DeleteFileIfPresent(temporary);
    return 2;
}

// Builds the page from fixed text and the deployment's addresses. Nothing from the request goes
// into it, so no HTML escaping is needed here; keep that in mind before adding a user name or the
// like.
std::string SuccessPage() {
    std::string site = kQvWebAssetSite;
    return std::string("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n") +
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<title>Successful Sign In to Quorvane</title>\n"
           "<link rel=\"stylesheet\" href=\"" +
           site +
           "/qvapp_web_assets/public/scripts/bootstrap.min.css\">\n"
           "<link rel=\"stylesheet\" href=\"" +
           site +
           "/qvapp_web_assets/public/css/main.css\">\n"
           "<link rel=\"stylesheet\" href=\"" +
           kQvWebFontStyleSheetUrl +
           "\">\n"
           "<style>\n"
           "body { font-family: 'Open Sans', sans-serif; margin: 0; background: #f7f8fa; }\n"
           ".sso-container { min-height: 100vh; display: flex; flex-direction: column; "
           "justify-content: center; "
           "align-items: center; text-align: center; }\n"
           ".sso-box { max-width: 450px; padding: 32px 30px; border-radius: 8px; background: "
           "#ffffff; "
           "box-shadow: 0 1px 2px rgba(0,0,0,0.06), 0 4px 8px rgba(0,0,0,0.06), 0 12px 24px "
           "rgba(0,0,0,0.08); }\n"
           ".sso-logo { width: 180px; margin-bottom: 24px; }\n"
           ".sso-checkmark { width: 80px; margin-bottom: 16px; }\n"
           ".sso-success { font-size: 24px; color: #262626; font-weight: 700; margin-bottom: 12px; "
           "}\n"
           ".sso-text { font-size: 16px; color: #4a4a4a; line-height: 1.5; }\n"
           ".sso-footer { max-width: 440px; width: 100%; margin-top: 16px; font-size: 12px; "
           "display: flex; "
           "justify-content: space-between; }\n"
           ".sso-footer a { color: #6b6b6b; text-decoration: none; }\n"
           "</style>\n</head>\n<body>\n<div class=\"sso-container\">\n<div class=\"sso-box\">\n"
           "<img class=\"sso-logo\" src=\"" +
           site +
           "/qvapp_web_assets/public/pics/quorvane-logo.gif\" "
           "width=\"180\" alt=\"Quorvane\">\n"
           "<div><img class=\"sso-checkmark\" src=\"" +
           site +
           "/qvapp_web_assets/public/pics/checkmark-blue.jpg\" "
           "width=\"80\" alt=\"\"></div>\n"
           "<div class=\"sso-success\">Success</div>\n"
           "<div class=\"sso-text\">You have been signed into your Quorvane account.<br><br>"
           "You may close the browser window.</div>\n"
           "</div>\n<div class=\"sso-footer\">\n<a href=\"" +
           kQvHomePageUrl + "\">" + kQvHomePageText +
           "</a>\n"
           "<a href=\"" +
           kQvHelpPageUrl + "\">Help</a>\n</div>\n</div>\n</body>\n</html>\n";
}

// True when the text is well-formed UTF-8 without control characters (below
// 0x20, and 0x7F): a sign-in code that may go into an attribute of the
// suite's one-element-per-line XML files.
bool IsPrintableUtf8(const std::string& text) {
    // Each round checks one whole character and moves on by its length. An empty text passes, as
    // the loop does not run.
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F)
                return false;
            ++i;
            continue;
        }
        // The lead byte gives the length. Continuation bytes and the leads 0xC0 and 0xC1 give 0
        // and are refused, as are leads above 0xF4. A character cut off by the end of the text
        // fails the size test before its missing bytes could be read.
        size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (length == 0 || lead > 0xF4 || i + length > text.size())
            return false;
        // The shifted mask leaves the lead byte's data bits: 0x1F, 0x0F or 0x07 for two, three or
        // four bytes. For "é", C3 A9, this gives 3, and the loop makes it 3 * 64 + 0x29 = 0xE9.
        uint32_t point = lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        // A character must use its shortest form: E0 80 AF would decode to 0x2F, which is below
        // 0x800, so it is refused. The surrogate range is not valid in UTF-8 either.
        const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Sends header and body as one block and then lingers, but leaves closing to the server loop. A
// failed or short send is only logged; by then a sign-in result has already been handled, so it
// does not change the server's state.
void SendAnswer(int socket, bool found, const std::string& body, const std::string& target) {
    QvString answer;
    if (found) {
        answer.Format(
            "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-length: %d\r\n"
            "Content-type: text/html; charset=utf-8\r\n\r\n",
            static_cast<int>(body.size()));
    } else {
        answer.Format("HTTP/1.1 404 Error\r\nContent-length: %d\r\n\r\n",
                      static_cast<int>(body.size()));
    }
    // The body is appended by its length after the header is formatted. The Content-length above
    // counts bytes, so it is also right for a body that is not plain ASCII.
    answer.Append(body.data(), static_cast<int32_t>(body.size()));
    int sent = QvNet::WriteAllToTcpSocket(socket, answer.GetCStr(), answer.GetLength());
    if (sent < answer.GetLength()) {
        QvLogPrintf(
            "ERROR - QvNet::ProcessHttpRequestOnTcpSocket_For_SSO (processId=%d), "
            "FileNameRequested=%s, "
            "error_code_path_a, numBytesTriedToSend=%d, numBytesActuallySent=%d",
            ProcessId(), MaskSecretParameters(target).c_str(), answer.GetLength(), sent);
    }
    LingerAfterAnswer(socket);
}

// The refusals of a request line that did arrive end here. The target is passed only for the log
// message, and the state is left as it was, so the server keeps waiting for the real redirect.
void SendNotFound(int socket, const std::string& target) {
    SendAnswer(socket, false, "File not found", target);
}

}  // namespace

// Checks the request in steps: a readable line, a code parameter, the GET method and the expected
// state. Only then is the result file written, and the browser is answered last, so that the page
// can report what happened to the file. The return value tells whether a request was handled;
// whether the server may stop is told by serverState alone.
bool QvNet::ProcessHttpRequestOnTcpSocket_For_SSO(int socket, const QvSocketAddress*,
                                                  const QvString* ssoResultsFileName,
                                                  int* serverState, const char* expectedState,
                                                  int64_t requestDeadlineGmtMillis) {
    const int pid = ProcessId();
    QvLogPrintf(
        "Entering QvNet::ProcessHttpRequestOnTcpSocket_For_SSO (processId=%d), socketAsInt=%d", pid,
        socket);
    // The earlier of two limits applies. If 295 seconds of the server's 301 are gone, the client
    // gets the remaining 6 seconds and not its usual 10.
    const int64_t ownLimit = GetCurrentGmtMillis() + kRequestTimeLimitMs;
    QvString lineText;
    if (MyReadLineWithDeadline(socket, &lineText, std::min(ownLimit, requestDeadlineGmtMillis)) !=
        0) {
        QvLogPrintf("QvNet::ProcessHttpRequestOnTcpSocket_For_SSO fNameRequested=%s",
                    MaskSecretParameters(lineText.GetCStr()).c_str());
        return false;
    }
    // A browser may open a connection and close it without sending anything. That counts as
    // handled: no answer is sent and the state does not change.
    if (lineText.IsEmpty()) {
        QvLog("QvNet::ProcessHttpRequestOnTcpSocket_For_SSO read a <CR> off the pipe.");
        return true;
    }
    std::string line(lineText.GetCStr(), static_cast<size_t>(lineText.GetLength()));
    QvLogPrintf("QvNet::ProcessHttpRequestOnTcpSocket_For_SSO fNameRequested=%s",
                MaskSecretParameters(line).c_str());

    size_t space = line.find(' ');
    if (space == std::string::npos || space == 0) {
        QvLogPrintf(
            "ERROR QvNet::ProcessHttpRequestOnTcpSocket_For_SSO, could not find \"space\" in first "
            "line.  "
            "LineStr=%s",
            MaskSecretParameters(line).c_str());
        // No target could be cut out, so the whole line stands in for it in the log message.
        SendNotFound(socket, line);
        return false;
    }
    size_t targetEnd = line.find(' ', space + 1);
    std::string method = line.substr(0, space);
    std::string target = line.substr(
        space + 1, targetEnd == std::string::npos ? std::string::npos : targetEnd - space - 1);

    // The leading mark is part of the search, so a parameter whose name merely ends in "code" does
    // not count. This test also guarantees that the code can be found further down.
    bool hasCode =
        target.find("?code=") != std::string::npos || target.find("&code=") != std::string::npos;
    if (!hasCode) {
        // Browsers ask for this icon on their own, so such a request is logged without the word
        // ERROR. It still gets the 404 answer like any other request without a code.
        QvString targetText(target.c_str());
        const char* prefix =
            targetText.FindNoCase("favicon.ico") >= 0
                ? "favicon.ico - QvNet::ProcessHttpRequestOnTcpSocket_For_SSO (processId="
                : "ERROR QvNet::ProcessHttpRequestOnTcpSocket_For_SSO (processId=";
        QvLogPrintf("%s%d), received_unknown_request=%s", prefix, pid,
                    MaskSecretParameters(target).c_str());
        SendNotFound(socket, target);
        return false;
    }
    // The browser's redirect is a GET; anything else is not the sign-in.
    if (method != "GET") {
        QvLogPrintf(
            "ERROR QvNet::ProcessHttpRequestOnTcpSocket_For_SSO (processId=%d), "
            "refusing_non_GET_request, "
            "method=%s",
            pid, method.c_str());
        SendNotFound(socket, target);
        return false;
    }
    // A null or empty expected state switches this check off. Otherwise a request without a state
    // parameter leaves the received state empty, which cannot equal the expected one, and is
    // refused like a wrong state.
    if (expectedState != nullptr && expectedState[0] != '\0') {
        std::string rawState;
        QvString state;
        if (QueryParameter(target, "state", &rawState)) {
            // The state travels URL-encoded, so it has to be decoded before the comparison:
            // "a%2Bb" must match an expected "a+b".
            QvUtil::UrlDecode(rawState.c_str(), &state);
        }
        if (!state.Equals(expectedState)) {
            QvLogPrintf(
                "ERROR QvNet::ProcessHttpRequestOnTcpSocket_For_SSO (processId=%d), "
                "refusing_request_with_unexpected_state, received_state=%s",
                pid, state.GetCStr());
            SendNotFound(socket, target);
            return false;
        }
    }
    QvLogPrintf(
        "QvNet::ProcessHttpRequestOnTcpSocket_For_SSO (processId=%d), "
        "received_SSO_code_full_line=%s",
        pid, MaskSecretParameters(target).c_str());

    // The code after "?code=", replaced by the one after "&code=" when both
    // occur, cut at its first "&".
    size_t codeAt = target.find("&code=");
    if (codeAt == std::string::npos)
        codeAt = target.find("?code=");
    // Both "?code=" and "&code=" are six characters long, so one offset fits either. From
    // "/?code=ab%2Fc&state=x" this leaves "ab%2Fc"; without a further "&" the code runs to the end
    // of the target.
    std::string rawCode = target.substr(codeAt + 6);
    rawCode = rawCode.substr(0, rawCode.find('&'));
    QvLogPrintf(
        "QvNet::ProcessHttpRequestOnTcpSocket_For_SSO (processId=%d), SSO_code_after_trimming=%s",
        pid, MaskedSecretForLog(rawCode).c_str());

    // Decoding comes before XML escaping: "ab%2Fc" becomes "ab/c", and only then are characters
    // with a meaning in XML replaced. In the other order, characters that appear through decoding
    // would reach the file unescaped.
    QvString decoded;
    QvUtil::UrlDecode(rawCode.c_str(), &decoded);
    std::string decodedCode(decoded.GetCStr(), static_cast<size_t>(decoded.GetLength()));
    std::string escapedCode = XmlEscapeStdString(decodedCode);
    QvLogPrintf(
        "QvNet::ProcessHttpRequestOnTcpSocket_For_SSO (processId=%d), "
        "SSO_code_after_url_decoding=%s",
        pid, MaskedSecretForLog(decodedCode).c_str());
    QvLogPrintf(
        "QvNet::ProcessHttpRequestOnTcpSocket_For_SSO (processId=%d), "
        "SSO_code_after_xml_encoding=%s",
        pid, MaskedSecretForLog(escapedCode).c_str());

    // A code that is not printable text cannot stand in the result file's
    // one-line attribute: the caller learns of it as an error instead.
    const bool codeIsText = IsPrintableUtf8(rawCode) && IsPrintableUtf8(decodedCode);
    // Both forms are tested because both go into the file. A code with "%0A" is printable as sent
    // but decodes to a line feed, which would break the one-line element.
    if (!codeIsText) {
        QvLogPrintf(
            "ERROR QvNet::ProcessHttpRequestOnTcpSocket_For_SSO (processId=%d), "
            "refusing_SSO_code_that_is_not_text, %s",
            pid, MaskedSecretForLog(decodedCode).c_str());
    }
    // For an unusable code both code attributes stay empty and errors_to_report names the reason.
    // The file is written all the same, so the program waiting for it gets an error and does not
    // wait in vain.
    std::string content = std::string(kXmlDeclaration) + "<contents>\n<info code=\"" +
                          (codeIsText ? escapedCode : "") + "\" errors_to_report=\"" +
                          (codeIsText ? "none" : "bad_code_bytes") +
                          "\" />\n<more_info raw_code_bytes=\"" +
                          (codeIsText ? XmlEscapeStdString(rawCode) : "") + "\" />\n</contents>\n";
    std::string resultPath = ssoResultsFileName != nullptr ? ssoResultsFileName->GetCStr() : "";
    int failedMoves = 0;
    // An empty path is treated like a temporary file that could not be written, without touching
    // the disk.
    int written = resultPath.empty()
                      ? 1
                      : WriteFreshFile(resultPath, content, kResultFileMoveTries, &failedMoves);
    // The state is not changed here, so the server goes on listening after this failure.
    if (written == 1) {
        QvLogPrintf(
            "ERROR: QvNet::ProcessHttpRequestOnTcpSocket_For_SSO (processId=%d) could not write "
            "temporary_answer file to disk tmpfileNameForFinalSsoResults=%s.tmp, so we REALLY "
            "don't know what "
            "to do, this should never occur.",
            pid, resultPath.c_str());
    } else if (written == 2) {
        // When no move succeeded, failedMoves is 12 and the loop runs from 11 to 12, which logs
        // the message twice: once for each of the last two attempts.
        for (int failure = kResultFileMoveTries - 1; failure <= failedMoves; ++failure) {
            QvLogPrintf(
                "ERROR: QvNet::ProcessHttpRequestOnTcpSocket_For_SSO (processId=%d) after many "
                "tries could "
                "not write AtomicSwapIn fileNameForFinalSsoResults=%s, so we REALLY don't know "
                "what to do, "
                "this should never occur.",
                pid, resultPath.c_str());
        }
        *serverState = kStateResultNotMoved;
    } else {
        *serverState = kStateDone;
    }
    // Both pages go out with status 200. An unusable code still sets the state to done, since its
    // error file is in place, but the browser then gets the plain text and not the success page.
    SendAnswer(socket, true,
               *serverState == kStateDone && codeIsText
                   ? SuccessPage()
                   : "QVSUCCESS - responded to a web request, but it was not recognized as SSO.",
               target);
    // True is returned even if the result file could not be written or moved; the caller has to
    // look at the state for that.
    return true;
}

// Opens a local port, announces it in the port file and then serves one connection after another
// until a result is stored or time runs out. False means that the port file could not be written.
// True covers both a sign-in and a timeout, so only the result file tells them apart. A port file
// that cannot be moved, no open port and a failed accept end the whole process with exit code 1.
bool QvNet::RunSingleSignOnWebServerLocally(const QvString* portNumFileName,
                                            const QvString* ssoResultsFileName,
                                            const char* expectedState) {
    const int pid = ProcessId();
    const char* prefix = "QvNet::RunSingleSignOnWebServerLocally command line (processId=";
    std::string portPath = portNumFileName != nullptr ? portNumFileName->GetCStr() : "";
    QvLogPrintf(" %s%d) about to launch SSO answering web server listening on portNum=%d", prefix,
                pid, kFirstPort);

    int port = kFirstPort;
    int listening = OpenTcpSocketToReceiveData_FromLocalConnectionsOnly(port);
    // A port in use makes the open fail with 0, and the next one is tried. With the first port
    // 63631 and 20 further ones, the last attempt is made on 63651.
    for (int attempt = 0; listening == 0 && attempt < kFurtherPorts; ++attempt) {
        QvLogPrintf(
            "WARNING: %s%d) QvNet::OpenTcpSocketToReceiveData failed to open a QVSOCKET, "
            "whichAttempt=%d, "
            "on portNum=%d, so trying next portNumber",
            prefix, pid, attempt, port);
        ++port;
        listening = OpenTcpSocketToReceiveData_FromLocalConnectionsOnly(port);
    }
    if (listening == 0) {
        QvLogPrintf(
            "ERROR: %s%d) QvNet::OpenTcpSocketToReceiveData failed to open a QVSOCKET on %d "
            "different ports "
            "ending on portNum=%d, about to write out the portNumFileName=%s",
            prefix, pid, kFurtherPorts, port, portPath.c_str());
    }

    // The file is written even when no port could be opened, with port 0 and an error text, so
    // that the reader learns of the failure.
    std::string portFile = std::string(kXmlDeclaration) + "<contents>\n<info openportnum=\"" +
                           std::to_string(listening != 0 ? port : 0) + "\" errors_opening_port=\"" +
                           (listening != 0 ? "none" : "could_not_find_open_port") +
                           "\" />\n</contents>\n";
    // The socket is already listening when the file appears, so a client that reads the port from
    // it can connect at once, even before the loop below accepts.
    int written =
        portPath.empty() ? 1 : WriteFreshFile(portPath, portFile, kPortFileMoveTries, nullptr);
    if (written == 1) {
        QvLogPrintf(
            "ERROR: %s%d) could not write temporary_port_num file to disk "
            "tmpPortNumFileName=%s.tmp, so "
            "exiting.",
            prefix, pid, portPath.c_str());
        // This path returns to the caller and the process lives on, so the socket has to be
        // released here. The paths that call std::exit leave that to the end of the process.
        if (listening != 0)
            CloseTcpSocket(listening);
        return false;
    }
    if (written == 2) {
        QvLogPrintf(
            "ERROR: %s%d) after many tries could not write AtomicSwapIn tmpPortNumFileName=%s.tmp, "
            "so "
            "exiting.",
            prefix, pid, portPath.c_str());
        std::exit(1);
    }
    // This exit comes only after the port file is in place. Leaving earlier would give the reader
    // no file and no reason.
    if (listening == 0) {
        QvLogPrintf(
            "ERROR: %s%d) QvNet::OpenTcpSocketToReceiveData failed to open a QVSOCKET on %d "
            "different ports "
            "ending on portNum=%d, so exiting.",
            prefix, pid, kFurtherPorts, port);
        std::exit(1);
    }
    QvLogPrintf(
        " %s%d) successfully wrote out port number into portNumFileName=%s, so continuing on",
        prefix, pid, portPath.c_str());

    // The start is taken once, and each request gets the same fixed end derived from it. Several
    // slow clients in a row therefore cannot push the end further away.
    const int64_t start = GetCurrentGmtMillis();
    int state = kStateWaiting;
    for (;;) {
        if (BlockUntilInputOnTcpSocket(listening)) {
            QvLogPrintf(
                " %s%d) QvNet::BlockUntilInputOnTcpSocket says there is input on portNum=%d, so "
                "processing "
                "that now",
                prefix, pid, port);
            QvSocketAddress client;
            // Connections are served strictly one at a time. The next one waits until this request
            // is answered, lingered on and closed.
            int connection = AcceptInputOnTcpSocket(listening, &client);
            if (connection == 0) {
                QvString message;
                message.Format(
                    "ERROR: %s%d) QvNet::AcceptInputOnTcpSocket failed accept on portNum=%d, so "
                    "exiting.",
                    prefix, pid, port);
                QvLog(&message);
                std::fprintf(stderr, "\n%s\n\n", message.GetCStr());
                std::exit(1);
            }
            // The result chooses only the log line. A refused request does not end the server.
            if (ProcessHttpRequestOnTcpSocket_For_SSO(connection, &client, ssoResultsFileName,
                                                      &state, expectedState,
                                                      start + kServerTimeLimitMs)) {
                QvLogPrintf(" %s%d) now closing request transaction socket", prefix, pid);
            } else {
                QvLogPrintf(
                    " %s%d) QvNet::ProcessHttpRequestOnTcpSocket_For_SSO failed to process request",
                    prefix, pid);
            }
            // The request method never closes the connection, so this one call covers all its
            // outcomes, refused and unanswered requests included.
            CloseTcpSocket(connection);
            // With any other state the loop continues, for example after an icon request, a
            // refused state or a result file that could not be moved.
            if (state == kStateDone) {
                QvLogPrintf(
                    " %s%d) QvNet::ProcessHttpRequestOnTcpSocket_For_SSO just told us "
                    "webServerState==1 so "
                    "we are successful and done!",
                    prefix, pid);
                break;
            }
        } else {
            QvLogPrintf(
                " %s%d) QvNet::BlockUntilInputOnTcpSocket timed out waiting for input on "
                "portNum=%d",
                prefix, pid, port);
        }
        // This is reached after a timeout as well as after a request, so neither silence nor a
        // stream of useless requests can keep the server running past its limit.
        int64_t elapsed = GetCurrentGmtMillis() - start;
        // The GMT clock may be set back while the server runs. Taking the absolute value means
        // that a jump back of an hour, -3600000 ms, also ends the loop and does not leave the
        // server listening for an extra hour.
        if (elapsed < 0)
            elapsed = -elapsed;
        if (elapsed >= kServerTimeLimitMs) {
            QvLogPrintf(
                " %s%d) FIVE_MINUTE_TIMEOUT on sso web server listening on portNum=%d, so breaking "
                "out of "
                "loop and exiting",
                prefix, pid, port);
            break;
        }
    }
    // Both ways out of the loop come through here, so the listening socket is closed after success
    // and after the time limit alike.
    CloseTcpSocket(listening);
    QvLogPrintf("%s%d) exiting web server listening on portNum=%d", prefix, pid, port);
    QvLog("");
    return true;
}
