/*
 * Carries out the installer's account steps: each command takes its arguments by position, makes
 * one call to the data centre and prints an answer for the installer to parse. The check, add-host
 * and create-account commands finish through AnswerWithReply, while the sign-in query and the
 * single sign-on command shape their own output. Where a key file is needed it is read first, so
 * an unreadable one is answered without any request. Failures of that kind still return 0, which
 * leaves the printed text as the only sign of them.
 */
#include "installtime/qvinstalltimecommands.h"

#include <nlohmann/json.hpp>
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvhttp.h"
#include "runtime/qvuplinkrun.h"
#include "runtime/qvusage.h"
#include "text/qvutil.h"

namespace {

// What the commands give the account requests (which keep their own fixed
// limit of 180 seconds).
constexpr int kRequestTimeoutMillis = 180000;

// A copy of the argument, blanks, tabs, CR and LF removed at both ends.
QvString Trimmed(const QvUplinkRun& run, int position) {
    QvString text(run.Argument(position));
    text.Trim();
    return text;
}

// The argument's text, or null when the command line is shorter.
const char* OptionalArgument(const QvUplinkRun& run, int position) {
    // A null result means the argument is absent, which differs from an empty one. The pointer
    // leads into the run's own argument, so it must not outlive it.
    const QvString* argument = run.Argument(position);
    return argument != nullptr ? argument->GetCStr() : nullptr;
}

// A key file named in hex: enclosing double quotes removed (once), then
// decoded. A name that does not decode is empty, and so cannot be read.
QvString KeyFileNameFromHex(QvString hexName) {
    // The length test is for a lone quote, which both starts and ends with one and would otherwise
    // ask for -1 characters. With quotes around 6b6579 the text is 8 long, the middle 6 are kept,
    // and they decode to "key".
    if (hexName.GetLength() >= 2 && hexName.StartsWith("\"") && hexName.EndsWith("\"")) {
        hexName = hexName.Substring(1, hexName.GetLength() - 2);
    }
    QvString name;
    QvUtil::HexDecodeToQvString(hexName.GetCStr(), &name);
    return name;
}

// A JSON string literal of the text, quotes included: the data centre's
// values could otherwise break the answer the installer parses. Bytes that
// are no UTF-8 become U+FFFD.
std::string JsonString(const QvString& text) {
    return nlohmann::json(std::string(text.GetCStr())).dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The account requests' answer: "TRUE:" and the data centre's reply
// unchanged, or "FALSE:http_post_err". Exit code 0 either way.
int AnswerWithReply(QvUplinkRun& run, bool answered, const QvString& reply) {
    if (answered) {
        // The reply is an argument and not the format, so percent signs in it print as they stand.
        run.console.Out("TRUE:%s\n", reply.GetCStr());
    } else {
        run.console.Out("FALSE:http_post_err\n");
    }
    return 0;
}

// The answer to a key file that could not be read, after its log line.
int AnswerUnreadableKeyFile(QvUplinkRun& run, const QvString& logLine, const char* answer) {
    // The log line can name the file; the console gets only the fixed answer word.
    QvLog(&logLine);
    run.console.Out("%s\n", answer);
    return 0;
}

}  // namespace

int QvAtInstallTimeCheckUserCommand(QvUplinkRun& run) {
    // Only the ends are trimmed; the value is passed on in the form it was given, without
    // decoding.
    const QvString hexUserId = Trimmed(run, 2);
    QvString reply;
    bool answered = QvHttp::DoHttpPostAtInstallTimeCheckUser(
        run.ArgumentText(1), hexUserId.GetCStr(), kRequestTimeoutMillis, &reply);
    return AnswerWithReply(run, answered, reply);
}

int QvAtInstallTimeCheckHguidCommand(QvUplinkRun& run) {
    QvString publicKey;
    if (!QvFile::ReadFileIntoQvString(run.ArgumentText(4), &publicKey)) {
        QvString line("ERROR: could not read file: ");
        line.Append(run.Argument(4));
        return AnswerUnreadableKeyFile(run, line, "FALSE:could_not_read_user_pub_key_file");
    }
    QvString reply;
    // The order changes here: the key file is the last argument on the command line, but its
    // content goes before argument 3 in the request.
    bool answered = QvHttp::DoHttpPostAtInstallTimeCheckHguid(
        run.ArgumentText(1), run.ArgumentText(2), &publicKey, run.ArgumentText(3),
        kRequestTimeoutMillis, &reply);
    return AnswerWithReply(run, answered, reply);
}

int QvAtInstallTimeCheckAuthCommand(QvUplinkRun& run) {
    const QvString* instruction = run.Argument(2);
    // The word goes into the request as typed, so anything but these two is turned away first,
    // with the usage exit in place of a TRUE or FALSE answer. The argument is used without a null
    // test and must be present.
    if (!instruction->Equals("create_account") && !instruction->Equals("sign_in")) {
        QvString message("ERROR: third arg MUST be \"create_account\" or \"sign_in\": ");
        message.Append(&run.option);
        QvLogAndPrintError(run, message);
        return QvUsageExit(run.console);
    }
    const QvString hexEmail = Trimmed(run, 3);
    const QvString hexPassword = Trimmed(run, 4);
    QvString reply;
    // Argument 5 may be missing, in which case null is passed for it.
    bool answered = QvHttp::DoHttpPostAtInstallTimeCheckAuth(
        run.ArgumentText(1), instruction->GetCStr(), hexEmail.GetCStr(), hexPassword.GetCStr(),
        kRequestTimeoutMillis, &reply, OptionalArgument(run, 5));
    return AnswerWithReply(run, answered, reply);
}

int QvAtInstallTimeAddHostCommand(QvUplinkRun& run) {
    const bool hexName = run.option.Equals("-at_install_time_addhost_hex");
    const QvString hexEmail = Trimmed(run, 3);
    // Only the hex form is trimmed. In a plain name, blanks at the ends may belong to the file
    // name.
    const QvString keyFile =
        hexName ? KeyFileNameFromHex(Trimmed(run, 4)) : QvString(run.Argument(4));
    QvString privateKey;
    if (!QvFile::ReadFileIntoQvString(keyFile.GetCStr(), &privateKey)) {
        QvString line(hexName ? "ERROR: -at_install_time_addhost_hex could not read file: "
                              : "ERROR: could not read file: ");
        line.Append(&keyFile);
        return AnswerUnreadableKeyFile(run, line, "FALSE:could_not_read_user_priv_key_file");
    }
    QvString reply;
    bool answered = QvHttp::DoHttpPostAtInstallTimeAddHost(run.ArgumentText(1), run.ArgumentText(2),
                                                           hexEmail.GetCStr(), &privateKey,
                                                           kRequestTimeoutMillis, &reply);
    return AnswerWithReply(run, answered, reply);
}

int QvAtInstallTimeCreateAccountCommand(QvUplinkRun& run) {
    const bool inGroup =
        run.option.Equals("-at_install_time_create_account_in_group_and_add_backup_client");
    // The group form has no plain variant, so its key file name is taken as hex as well.
    const bool hexName =
        inGroup || run.option.Equals("-at_install_time_create_account_and_addhost_hex");
    const QvString hexEmail = Trimmed(run, 3);
    const QvString hexPassword = Trimmed(run, 4);
    const QvString hexProgramId = Trimmed(run, 5);
    // Neither form is trimmed here, unlike in the add-host command, so enclosing quotes are
    // removed only if they are the very first and last characters.
    const QvString keyFile =
        hexName ? KeyFileNameFromHex(QvString(run.Argument(6))) : QvString(run.Argument(6));
    // These three may be left off the command line. The request then gets the words "default" and
    // "none", not null, and the group values are passed even when the account is not created in a
    // group.
    const char* language = run.Argument(7) != nullptr ? run.ArgumentText(7) : "default";
    const char* hexGroupId = run.Argument(8) != nullptr ? run.ArgumentText(8) : "none";
    const char* hexGroupToken = run.Argument(9) != nullptr ? run.ArgumentText(9) : "none";

    QvString privateKey;
    if (!QvFile::ReadFileIntoQvString(keyFile.GetCStr(), &privateKey)) {
        QvString line;
        if (hexName) {
            // Logs the name as decoded and as given, because a name that does not decode is empty
            // and would tell nothing by itself.
            line.Format("ERROR: %s could not read pem file: %s, xxxOrigHexVers=%s",
                        run.option.GetCStr(), keyFile.GetCStr(), run.ArgumentText(6));
        } else {
            line.Set("ERROR: could not read file: ");
            line.Append(&keyFile);
        }
        return AnswerUnreadableKeyFile(run, line, "FALSE:could_not_read_user_priv_key_file");
    }
    QvString reply;
    // Picks the function by pointer so that the long argument list is written once. This compiles
    // only while both functions have the same signature, so a parameter added to one has to be
    // added to the other.
    auto* request = inGroup ? QvHttp::DoHttpPostAtInstallTimeCreateAccountInGroupAndAddBackupClient
                            : QvHttp::DoHttpPostAtInstallTimeCreateAccountAndAddHost;
    bool answered = request(run.ArgumentText(1), run.ArgumentText(2), hexEmail.GetCStr(),
                            hexPassword.GetCStr(), hexProgramId.GetCStr(), &privateKey,
                            kRequestTimeoutMillis, language, &reply, hexGroupId, hexGroupToken);
    return AnswerWithReply(run, answered, reply);
}

int QvAtInstallTimeAuthQueryCommand(QvUplinkRun& run) {
    const QvString hexUserId = Trimmed(run, 2);
    const QvString hexPassword = Trimmed(run, 3);
    QvString token;
    QvString apiUrlNext;
    QvString ssoUrl;
    // The word "none" stands for no password and is passed on as null.
    const int response = QvHttp::QvDownloadZip_SignIn_Via_r7_create_session(
        run.ArgumentText(1), hexUserId.GetCStr(),
        hexPassword.Equals("none") ? nullptr : hexPassword.GetCStr(), &token, &apiUrlNext,
        &ssoUrl);
    // Only a request for a password or for single sign-on counts as an answer to this query. Any
    // other response is printed as FALSE with its number.
    if (response != kQvSignInNeedsPassword && response != kQvSignInNeedsSingleSignOn) {
        QvLogPrintf("-at_install_time_authquery with only username returned an unknown "
                    "responseInt=%d",
                    response);
        run.console.Out("FALSE:{\n   \"responseInt\": %d\n}\n\n", response);
        return 0;
    }
    // The installer reads the token from the answer; the log gets it masked.
    auto json = [&](const QvString& shownToken) {
        QvString text;
        // The strings stand without quotes in the format because JsonString supplies them: a token
        // abc appears as "abc". The temporaries behind the c_str calls live until the Format call
        // is done.
        text.Format("{\n   \"responseInt\": %d,\n   \"authToken\": %s,\n"
                    "   \"apiUrlToUse\": %s,\n   \"ssoUrlToUse\": %s\n}\n",
                    response, JsonString(shownToken).c_str(), JsonString(apiUrlNext).c_str(),
                    JsonString(ssoUrl).c_str());
        return text;
    };
    QvLogPrintf("-at_install_time_authquery is asking for Password, json=%s",
                json(MaskedSecretForLog(token.GetCStr()).c_str()).GetCStr());
    run.console.Out("TRUE:%s\n", json(token).GetCStr());
    return 0;
}

int QvAtInstallTimePresentSsoCredentialsCommand(QvUplinkRun& run) {
    const bool hexEmail = run.option.Equals("-at_install_time_r7_present_sso_credentials_hex");
    const QvString apiUrl(run.Argument(1));
    QvString code(run.Argument(3));
    const QvString authToken(run.Argument(4));
    QvString redirectUri("http://localhost:");
    // Argument 5 follows the colon directly, so it has to begin with the port.
    redirectUri.Append(run.Argument(5));

    // The "_hex" form carries the code hex-encoded, as it does the e-mail.
    const bool codeRead = !hexEmail || QvUtil::HexDecodeToQvString(run.ArgumentText(3), &code);
    bool authenticated = false;
    QvString newAuthToken;
    QvString reply;
    if (!codeRead) {
        QvLogPrintf("ERROR qvuplink -at_install_time_r7_present_sso_credentials_hex - the code "
                    "argument is not hex, so it was not presented");
        run.console.Out("FALSE:none");
    } else if (!QvHttp::R7_present_credentials(&apiUrl, &authToken, &code, QvAuthType_SSO,
                                               &redirectUri, &authenticated, &newAuthToken,
                                               &reply)) {
        // The e-mail address serves this log line alone; it is not among the values presented, so
        // it is decoded only here.
        QvString email;
        if (hexEmail) {
            QvUtil::HexDecodeToQvString(run.ArgumentText(2), &email);
        } else {
            email.Set(run.Argument(2));
        }
        QvLogPrintf(
            "ERROR qvuplink -at_install_time_r7_present_sso_credentials - "
            "QvHttp::R7_present_credentials with SSO phase, could not contact datacenter, "
            "emailAddr=%s, responseFromDatacenter=%s",
            email.GetCStr(), QvHttpJsonForLog(&reply).c_str());
        run.console.Out("FALSE:none");
    }
    QvLogPrintf("Returning qvuplink -at_install_time_r7_present_sso_credentials with output");
    QvLogPrintf("TRUE:%s", QvHttpJsonForLog(&reply).c_str());
    // Unlike the other commands, this one puts no "TRUE:" before the reply on the console, so the
    // installer has to find the outcome in the reply itself.
    run.console.Out("%s", reply.GetCStr());
    return 0;
}
