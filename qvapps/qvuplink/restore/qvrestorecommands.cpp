#include "restore/qvrestorecommands.h"

#include <cerrno>
#include <cstdlib>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvfetchworkermode.h"
#include "qvhttp.h"
#include "qvprocess.h"
#include "qvprocessid.h"
#include "qvrestorefetchformat.h"
#include "runtime/qvuplinkrun.h"
#include "text/qvstringvector.h"
#include "text/qvutil.h"

namespace {

// What the ranged download gives the data centre to send one piece.
constexpr int kPieceTimeoutMillis = 1680000;
constexpr int kHostGuidLength = 24;

bool IsHexForm(const QvUplinkRun& run) {
    return run.option.EndsWith("_hex");
}

// An e-mail address, password or code as the requests take it: the plain
// form's argument hex-encoded, the "_hex" form's unchanged.
QvString HexArgument(const QvUplinkRun& run, int position) {
    if (IsHexForm(run))
        return QvString(run.Argument(position));
    QvString hex;
    QvUtil::HexEncodeQvString(run.Argument(position), &hex);
    return hex;
}

// The e-mail address for messages: the plain form's argument, the "_hex"
// form's decoded.
QvString PlainEmail(const QvUplinkRun& run, int position) {
    if (!IsHexForm(run))
        return QvString(run.Argument(position));
    QvString email;
    QvUtil::HexDecodeToQvString(run.ArgumentText(position), &email);
    return email;
}

// A message of a sign-in step: logged, and printed on standard error for
// the person or program that carries the dialogue on.
void Say(QvUplinkRun& run, const QvString& text) {
    QvLog(&text);
    run.console.Err("%s\n", text.GetCStr());
}

// The same for a message that names the account authorization token: the
// caller needs the token for its next run, so standard error shows it; the
// log, which a log upload sends away, shows it masked.
void SayWithToken(QvUplinkRun& run, const QvString& head, const QvString& token,
                  const QvString& tail = QvString()) {
    QvString logged(head);
    logged.Append(MaskedSecretForLog(token.GetCStr()).c_str());
    logged.Append(&tail);
    QvLog(&logged);
    run.console.Err("%s%s%s\n", head.GetCStr(), token.GetCStr(), tail.GetCStr());
}

// The end of the dialogue after a password or a second factor that did not
// sign in: the caller starts again.
void SaySignInRefused(QvUplinkRun& run, int response) {
    if (response == kQvSignInWrongPassword) {
        Say(run, "-restorelist says BAD_PASSWORD");
    } else {
        Say(run, QvString("-restorelist with username and password returned an unknown "
                          "responseInt=%d",
                          response));
    }
}

// "\n     apiUrl=<url>\n     authToken=", the common middle of the
// messages that hand the dialogue on.
QvString ApiUrlAndTokenLabel(const char* opening, const QvString& apiUrl) {
    QvString head(opening);
    head.Append("\n     apiUrl=");
    head.Append(&apiUrl);
    head.Append("\n     authToken=");
    return head;
}

// A copy of a text holding a reply of the data centre, fit for the log: the
// values of its token attributes masked.
QvString WithTokensMasked(const QvString& text) {
    QvString masked(text);
    for (const char* name : {"qv_auth_token", "qv_v5_auth_token"}) {
        QvString value;
        if (QvFile::GetUniqueStrAttrFromXmlSnippet(masked.GetCStr(), name, &value))
            masked.ReplaceXmlAttributeValue(name, MaskedSecretForLog(value.GetCStr()).c_str());
    }
    return masked;
}

// Fetches the prepared restores of the signed-in account from its cluster
// authority (derived from the API URL the sign-in ended with) and prints
// them on standard output, or the reason they could not be listed.
int PrintRestoreList(QvUplinkRun& run, const QvString& apiUrl, const QvString& hexEmail,
                     const QvString& token) {
    QvString clusterAuthority;
    QvHttp::GetClusterAuthorityUrlFromApiUrl(apiUrl.GetCStr(), &clusterAuthority);
    QvString reply;
    QvString newestName;
    QvStringVector readyNames;
    QvStringVector preparingNames;
    const int result = QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken(
        clusterAuthority.GetCStr(), hexEmail.GetCStr(), token.GetCStr(), &reply, &newestName,
        &readyNames, &preparingNames);
    if (result == kQvRestoreListSuccess) {
        QvString list("Successfully got list of restores, most recent name: ");
        list.Append(&newestName);
        list.Append("\nListOfSimpleNamesAvailable=\n");
        for (int32_t i = 0; i < readyNames.GetCount(); ++i) {
            list.Append("  ");
            list.Append(readyNames.GetAt(i));
            list.Append("\n");
        }
        list.Append("FULL_XML: ");
        list.Append(&reply);
        const QvString logged = WithTokensMasked(list);
        QvLog(&logged);
        run.console.Out("%s\n", list.GetCStr());
    } else if (result > 1) {
        run.console.Out("FAILED:reason_%d\n", result);
    } else {
        run.console.Out("FAILED:invalid_reason\n");
    }
    return 0;
}

// Argument 7 of the ranged download as a decimal number; 0 when it is not one.
int64_t DecimalOrZero(const char* text) {
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0)
        return 0;
    return value;
}

}  // namespace

int QvRestoreInfoCommand(QvUplinkRun& run) {
    const QvString hexEmail = HexArgument(run, 1);
    const QvString hexPassword = HexArgument(run, 2);
    // "none" is the command line's word for no token: the request then
    // sends no Authorization header.
    const char* token = run.Argument(4)->Equals("none") ? nullptr : run.ArgumentText(4);
    QvString reply;
    if (!QvHttp::DoHttpPostRestoreInfo(run.ArgumentText(5), hexEmail.GetCStr(),
                                       hexPassword.GetCStr(), run.ArgumentText(3), token,
                                       &reply)) {
        run.console.Out("FALSE:http_post_err\n");
        return 0;
    }
    // The token's attribute starts after an empty line and its value on a
    // line of its own, so a person can pick it out of the reply.
    const char kTokenAttribute[] = " qv_auth_token=";
    const int32_t attribute = reply.Find(0, kTokenAttribute);
    if (attribute > 2) {
        const int32_t quote = reply.FindChar(attribute + 10, '"');
        if (quote > 2) {
            reply.ReplaceRange(quote, 1, "\"\n\n");
            reply.ReplaceFirst(0, kTokenAttribute, "\n\n qv_auth_token=");
        }
    }
    run.console.Out("TRUE:%s\n", reply.GetCStr());
    return 0;
}

int QvRestoreListCommand(QvUplinkRun& run) {
    const QvString apiUrl(run.Argument(1));
    const QvString hexEmail = HexArgument(run, 2);
    QvString token;
    QvString apiUrlNext;
    QvString ssoUrl;

    if (run.ArgumentCount() == 2) {
        const int response = QvHttp::QvDownloadZip_SignIn_Via_r7_create_session(
            apiUrl.GetCStr(), hexEmail.GetCStr(), nullptr, &token, &apiUrlNext, &ssoUrl);
        if (response == kQvSignInNeedsPassword) {
            SayWithToken(run, ApiUrlAndTokenLabel("-restorelist is asking for Password", apiUrlNext),
                         token);
        } else if (response == kQvSignInNeedsSingleSignOn) {
            QvString tail("\n     ssoUrlToUse=");
            tail.Append(&ssoUrl);
            SayWithToken(run,
                         ApiUrlAndTokenLabel(
                             "-restorelist is asking for OATH (SSO) - Single Sign On", apiUrlNext),
                         token, tail);
        } else {
            Say(run, QvString("-restorelist with only username returned an unknown responseInt=%d",
                              response));
        }
        return 0;
    }

    const QvString hexPassword = HexArgument(run, 3);
    const int response = QvHttp::QvDownloadZip_SignIn_Via_r7_create_session(
        apiUrl.GetCStr(), hexEmail.GetCStr(), hexPassword.GetCStr(), &token, &apiUrlNext, &ssoUrl);
    switch (response) {
        case kQvSignInSignedIn:
            SayWithToken(run,
                         ApiUrlAndTokenLabel(
                             "-restorelist says SUCCESS to this username and password", apiUrlNext),
                         token);
            return PrintRestoreList(run, apiUrlNext, hexEmail, token);
        case kQvSignInNeedsSmsCode:
            SayWithToken(
                run, ApiUrlAndTokenLabel("-restorelist is asking for two-factor SMS now", apiUrlNext),
                token);
            break;
        case kQvSignInNeedsAuthenticatorCode:
            SayWithToken(run,
                         ApiUrlAndTokenLabel(
                             "-restorelist is asking for two-factor TOTP (Google Auth) now",
                             apiUrlNext),
                         token);
            break;
        default:
            SaySignInRefused(run, response);
            break;
    }
    return 0;
}

int QvRestoreListSecondFactorCommand(QvUplinkRun& run) {
    const QvString apiUrl(run.Argument(1));
    const QvString hexEmail = HexArgument(run, 2);
    const QvString hexCode = HexArgument(run, 3);
    const bool isSms = run.Argument(4)->StartsWithNoCase("t");
    const QvString token(run.Argument(5));
    QvString newToken;
    const int response = QvHttp::QvDownloadZip_Finish_SignIn_Via_present_2nd_factor(
        hexEmail.GetCStr(), hexCode.GetCStr(), isSms, &newToken, apiUrl.GetCStr(),
        token.GetCStr());
    switch (response) {
        case kQvSignInSignedIn:
            SayWithToken(run,
                         "-restorelist_2nd_factor says SUCCESS to this username and 2ndfactor"
                         "\n     authToken=",
                         newToken);
            return PrintRestoreList(run, apiUrl, hexEmail, newToken);
        case kQvSignInNeedsSmsCode:
            SayWithToken(run, "-restorelist_2nd_factor is asking for two-factor now\n     authToken=",
                         token);
            break;
        default:
            SaySignInRefused(run, response);
            break;
    }
    return 0;
}

int QvRestoreListSsoVerifyCommand(QvUplinkRun& run) {
    const QvString apiUrl(run.Argument(1));
    const QvString hexEmail = HexArgument(run, 2);
    const QvString email = PlainEmail(run, 2);
    const QvString token(run.Argument(4));

    // The answer server the browser returns to is this program.
    QvString enginePath;
    QvFile::GetInstallDir(&enginePath);
    enginePath.Append("qvuplink.exe");
    if (!QvFile::FileExists(&enginePath)) {
        Say(run, QvString("ERROR: -restorelist_sso_verify with username=%s could not find the path "
                          "to my own executable on disk here fileName=%s",
                          email.GetCStr(), enginePath.GetCStr()));
        return 0;
    }
    QvString newToken;
    const int response = QvHttp::QvDownloadZip_Finish_SignIn_Via_SSO(
        enginePath.GetCStr(), apiUrl.GetCStr(), token.GetCStr(), hexEmail.GetCStr(),
        run.ArgumentText(3), &newToken);
    if (response != kQvSignInSignedIn) {
        Say(run, QvString("-restorelist_sso_verify with username=%s returned an unknown "
                          "responseInt = %d",
                          email.GetCStr(), response));
        return 0;
    }
    QvString head("-restorelist_sso_verify says SUCCESS to this username=");
    head.Append(&email);
    head.Append("\n     authToken=");
    SayWithToken(run, head, newToken);
    return PrintRestoreList(run, apiUrl, hexEmail, newToken);
}

int QvRestoreZipDownloadCommand(QvUplinkRun& run) {
    const QvString* hostGuid = run.Argument(8);
    if (hostGuid->GetLength() != kHostGuidLength) {
        QvString message("ERROR: <my_hguid> is not 24 chars: ");
        message.Append(hostGuid);
        QvLogAndPrintError(run, message);
        QvPrintRowExamples(run);
        return 1;
    }
    const QvString hexEmail = HexArgument(run, 1);
    const QvString hexPassword = HexArgument(run, 2);
    const int64_t byteCount = DecimalOrZero(run.ArgumentText(7));

    QvString reply;
    bool timedOut = false;
    if (!QvHttp::DoHttpPostRestoreZipDownload(
            run.ArgumentText(9), hexEmail.GetCStr(), hexPassword.GetCStr(), run.ArgumentText(3),
            kPieceTimeoutMillis, run.ArgumentText(5), run.ArgumentText(6), run.ArgumentText(7),
            hostGuid->GetCStr(), &timedOut, &reply)) {
        run.console.Out(timedOut ? "FALSE:timed_out\n" : "FALSE:http_post_err\n");
        return 0;
    }

    QvString errorCode;
    switch (QvClassifyRestorePiece(&reply, byteCount, &errorCode)) {
        case QvRestorePieceKind::kEmpty:
            run.console.Out("FALSE:incorrect_zero_bytes_returned\n");
            return 0;
        case QvRestorePieceKind::kErrorReply:
            run.console.Out("FALSE:well_formed_err_%s\n", errorCode.GetCStr());
            return 0;
        case QvRestorePieceKind::kWrongLength:
            run.console.Out("FALSE:incorrect_numbytes_returned_expected_%lld_got_%d\n",
                            static_cast<long long>(byteCount + qvrestorefetch::kReplyOverhead),
                            reply.GetLength());
            return 0;
        case QvRestorePieceKind::kNoMarker:
            run.console.Out("FALSE:could_not_find_start_sha1_marker\n");
            return 1;
        case QvRestorePieceKind::kSha1Mismatch:
            run.console.Out("FALSE:sha1_did_not_match\n");
            return 1;
        case QvRestorePieceKind::kGood:
            break;
    }
    // A good piece lies inside the reply, so its length fits the reply's.
    if (!QvFile::WriteFileToDisk(run.ArgumentText(4),
                                 reply.GetCStr() + qvrestorefetch::kHeaderLength,
                                 static_cast<int32_t>(byteCount))) {
        run.console.Out("FALSE:got_contents_but_could_not_write_local_file\n");
        return 1;
    }
    run.console.Out("TRUE:no_reason\n");
    return 0;
}

int QvDownloadLastRestoreCommand(QvUplinkRun& run) {
    const char kDisabled[] = "downloadlastrestore functionality is disabled for now. Exiting.";
    QvLog(kDisabled);
    run.console.Err("%s\n", kDisabled);
    return 1;
}

int QvThreadPullCommand(QvUplinkRun& run) {
    // A worker fetches its block for the download that started it: when that
    // download's program ends, so does the worker.
    if (!qvhost::EndWithStarter()) {
        QvLogPrintf("ERROR: -threadpull (processId=%u) - the program that started the worker has "
                    "ended, so nobody takes its block: exiting",
                    QvGetCurrentProcessId());
        return 1;
    }
    QvString text;
    switch (QvRunThreadPullWorker(run.identity.GetCStr(), run.ArgumentText(1),
                                  run.ArgumentText(2), run.ArgumentText(3), &text)) {
        case QvThreadPullOutcome::kInstructionMissing:
            run.console.Err("\n%s\n\n", text.GetCStr());
            break;
        case QvThreadPullOutcome::kSucceeded:
            run.console.Out("SUCCESS - the -threadpull file succeeded: %s\n", text.GetCStr());
            break;
        case QvThreadPullOutcome::kFailed:
            run.console.Out("FAILED - the -threadpull file failed, see logs, also: %s\n",
                            text.GetCStr());
            break;
        case QvThreadPullOutcome::kRefused:
            // No results file can be written safely: the exit says it.
            run.console.Err("\n%s\n\n", text.GetCStr());
            return 1;
    }
    return 0;
}
