// The install-time sign-in session: the auth query and single sign-on, each
// step a run of the upload engine whose printed answer is read here.
#include "qvinstalltimeauth.h"

#include <cstring>
#include <memory>
#include <string>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "log/qvlog.h"
#include "qvdeployment.h"
#include "qvhttp.h"
#include "qvprocessid.h"
#include "state/qvdatacenterurl.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvutil.h"

namespace {

// Signs an account in at install time by running the upload engine and turning its printed text
// into answer codes. Run picks the folder and API address, and the create_session call fills the
// token and addresses from the answer. FinishSso carries those values through the browser and
// presents the code it brings back, so Run has to come first. Each command line is built twice,
// once to run and once masked for the log. The cluster helpers turn an API address into that of a
// central authority, which the sign-in itself only logs.
constexpr int kQuerySeconds = 120;
constexpr int kPresentSeconds = 240;
// An answer must be longer than this to be searched for members; a shorter one, such as "{}", goes
// straight to the failed ending.
constexpr int kShortestPresentAnswer = 5;
constexpr char kAuthQueryName[] =
    "QvUiUtil::Installer_CallQvuplink_AtInstallTimeAuthQuery_Via_r7_create_session";
constexpr char kSsoName[] =
    "QvUiUtil::Installer_CallQvuplink_AtInstallTimeAuthQuery_Finish_SignIn_Via_SSO";
constexpr char kPresentName[] = "QvUiUtil::Installer_CallQvuplink_Final_SSO_present_code_from_file";

// The cloud API domains of the address families, in the order they are
// tested; an address of one of them is asked at the family's own API host.
constexpr const char* kApiFamilies[] = {
    kQvProductionCloudApiDomain,
    kQvStaging1CloudApiDomain,
    kQvStaging2CloudApiDomain,
    kQvTestCloudApiDomain,
};

// The families for the cluster check: the cloud API domain that marks an
// address of the family, and the web domain of its central authorities.
// Production is recognised in any case, the others in their exact case.
struct DomainFamily {
    const char* apiDomain;
    const char* webDomain;
};
// The first row must stay production: the lookup chooses the case-blind search by that position.
// The first family found in an address wins.
constexpr DomainFamily kClusterFamilies[] = {
    {kQvProductionCloudApiDomain, kQvProductionDomain},
    {kQvStaging1CloudApiDomain, kQvStaging1Domain},
    {kQvStaging2CloudApiDomain, kQvStaging2Domain},
    {kQvTestCloudApiDomain, kQvTestDomain},
};

constexpr char kPullName[] = "Installer_PullClusterNumFromXmlWriteToDirWithFilesToInstall";

// Checks the cluster an SSO answer's API address names against the central
// authority of that cluster; only log lines come of it.
void CheckClusterOfApiUrl(const QvString& apiUrlToUse) {
    QvString caUrl;
    // The returned false is not looked at: after a fallback caUrl holds the installation's own
    // authority, and the form test below decides whether to go on.
    QvUiUtil::UiUtilGet_SecondTouch_ClusterAuthorityUrlFromApiUrl(&apiUrlToUse, &caUrl);
    if (!caUrl.StartsWith("https://ca") || caUrl.GetLength() < 13) {
        return;
    }
    const QvString cluster = caUrl.Substring(10, 3);
    // The number is wrapped in XML because the routine below takes it only in that form. It comes
    // from caUrl itself, so when the checks pass secondTouch equals caUrl.
    const QvString xml(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<contents>\n<info cluster_num=\"%s\" "
        "/>\n</contents>\n",
        cluster.GetCStr());
    QvString secondTouch;
    QvUiUtil::Installer_PullClusterNumFromXmlWriteToDirWithFilesToInstall(
        xml.GetCStr(), caUrl.GetCStr(), &secondTouch);
}

// Drops the opening quote, the one extra character QuotedQvuplinkExePath writes. The command
// formats here add both quotes themselves, and the existence check needs the bare path.
QvString EnginePath(const char* installFolder) {
    QvString path;
    QvUiUtil::QuotedQvuplinkExePath(&path, installFolder);
    return path.Substring(1, path.GetLength() - 1);
}

bool EngineExists(const QvString& enginePath) {
    QvFileInfo info;
    return QvFile::GetInfoAboutFileOrDir(&enginePath, &info);
}

// A null secret is masked as an empty one, so callers need no check of their own.
QvString Masked(const char* secret) {
    return QvString(MaskedSecretForLog(secret != nullptr ? secret : "").c_str());
}

// The engine's answer as a log line may show it: the prefix, then the JSON
// with every secret member masked.
std::string AnswerForLog(const QvString& output, int32_t prefixLength) {
    const QvString json = output.Substring(prefixLength, output.GetLength() - prefixLength);
    return std::string(output.GetCStr(), static_cast<size_t>(prefixLength)) +
           QvHttpJsonForLog(&json);
}

// The engine's output; null when it could not be run or printed nothing.
std::unique_ptr<QvString> RunEngine(const QvString& commandLine, int seconds) {
    // The unique_ptr takes over the string RunCommand returns, so each early return in the callers
    // frees it.
    std::unique_ptr<QvString> output(QvSystem::RunCommand(&commandLine, false, seconds));
    // Silence and a failed start become the same null, so callers need one test, and both end as
    // kEngineSilent.
    if (output != nullptr && output->IsEmpty()) {
        output.reset();
    }
    return output;
}

// The API address asked for the sign-in: the family's own API host for an
// address of a known family, else the address as configured.
QvString SignInApiUrl() {
    QvString address;
    GetDataCenterUrlWithTrailingSlash(&address, kQvUrlKindCloudApi);
    for (const char* domain : kApiFamilies) {
        // The leading dot makes the domain match only from the start of a host label, not in the
        // middle of a longer name.
        const QvString dotted(".%s", domain);
        if (!address.IsEmpty() && address.FindNoCase(dotted.GetCStr()) >= 0) {
            address.Format("https://api%s", dotted.GetCStr());
            break;
        }
    }
    return address;
}

QvString FolderOrInstallDir(const char* folder) {
    QvString path;
    // Null and empty both mean the install folder.
    if (folder != nullptr && folder[0] != '\0') {
        path.Set(folder);
    } else {
        QvFile::GetInstallDir(&path);
    }
    return path;
}

// Presents the single-sign-on code through the engine; its output, or null.
std::unique_ptr<QvString> PresentSsoCode(const QvString& enginePath, const char* apiUrlToUse,
                                         const char* hexEmail, const QvString& code,
                                         const char* authToken, int port) {
    const uint32_t pid = QvGetCurrentProcessId();
    // The caller's own check lies before the browser step, which can take a while, so the engine
    // is looked for again right before it is run. Null from here reaches the caller of the sign-on
    // as kEngineSilent.
    if (!EngineExists(enginePath)) {
        QvLogPrintf(
            "ERROR: QvUiUtil_My_SpawnOffAsyncQvuplink_r7_present_sso_credentials -  could not "
            "find the path to executable on disk here fileName=%s",
            enginePath.GetCStr());
        return nullptr;
    }
    // The code is whatever text the browser's redirect brought (blanks and
    // quotes included): hex keeps it one argument, as it does the e-mail.
    QvString hexCode;
    QvUtil::HexEncodeQvString(&code, &hexCode);
    // One format serves both the command that runs and the one that is logged, so the two differ
    // only in the masked arguments. The order of the arguments is what the engine reads them by.
    const char* format = "\"%s\" -at_install_time_r7_present_sso_credentials_hex %s %s %s %s %d";
    const QvString commandLine(format, enginePath.GetCStr(), apiUrlToUse, hexEmail,
                               hexCode.GetCStr(), authToken, port);
    // The code is masked as plain text here; neither it nor its hex form may appear in this line.
    const QvString shown(format, enginePath.GetCStr(), apiUrlToUse, hexEmail,
                         Masked(code.GetCStr()).GetCStr(), Masked(authToken).GetCStr(), port);
    QvLogPrintf(
        "About to run qvuplink -at_install_time_r7_present_sso_credentials processid=%u with "
        "cmd: %s",
        pid, shown.GetCStr());
    std::unique_ptr<QvString> output = RunEngine(commandLine, kPresentSeconds);
    if (output == nullptr) {
        QvLogPrintf(
            "ERROR: QvSystem::RunCommand -at_install_time_r7_present_sso_credentials NULL failed "
            "for: %s",
            shown.GetCStr());
    } else {
        // This answer is handled as JSON from its first character, without the TRUE: or FALSE: in
        // front that the auth query expects.
        QvLogPrintf(
            "QvSystem::RunCommand -at_install_time_r7_present_sso_credentials succeeded, "
            "results=%s",
            QvHttpJsonForLog(output.get()).c_str());
    }
    return output;
}

}  // namespace

// Writes an opening quote and the path but no closing quote, for example "C:\QV\qvuplink.exe with
// the quote at the front only. Whoever puts it on a command line has to close it, and EnginePath
// relies on exactly one character standing before the path.
void QvUiUtil::QuotedQvuplinkExePath(QvString* output, const char* installFolder) {
    if (output == nullptr) {
        return;
    }
    QvString folder(installFolder != nullptr ? installFolder : "");
    // The format below adds its own backslash, so "C:\QV\" and "C:\QV" give the same path. One
    // trailing separator is taken off, not several.
    if (folder.EndsWith("\\") || folder.EndsWith("/")) {
        folder = folder.Substring(0, folder.GetLength() - 1);
    }
    output->Format("\"%s\\qvuplink.exe", folder.GetCStr());
}

bool QvUiUtil::UiUtilGet_SecondTouch_ClusterAuthorityUrlFromApiUrl(const QvString* apiUrl,
                                                                   QvString* caUrl) {
    if (apiUrl == nullptr || caUrl == nullptr) {
        return false;
    }
    // The installation's own central authority, when the address says none.
    auto fallBack = [&](const char* why) {
        GetDataCenterUrlWithTrailingSlash(caUrl, kQvUrlKindCentralAuthority);
        QvLogPrintf("ERROR, %s%s, so falling back to datacenterUrlAlgorithm=%s", why,
                    apiUrl->GetCStr(), caUrl->GetCStr());
        return false;
    };
    // The prefix has 11 characters and the cluster 3, so 14 are needed before Substring(11, 3) can
    // take a whole number.
    if (!apiUrl->StartsWith("https://api") || apiUrl->GetLength() < 14) {
        return fallBack(
            "QvUiUtil::UiUtilGet_SecondTouch_ClusterAuthorityUrlFromApiUrl could not parse "
            "clusterNumfromApiURL=");
    }
    const QvString cluster = apiUrl->Substring(11, 3);
    for (const DomainFamily& family : kClusterFamilies) {
        // Compares the pointers, not the texts: production is whichever family shares its domain
        // pointer with the first row.
        const bool production = family.apiDomain == kClusterFamilies[0].apiDomain;
        const bool found = production ? apiUrl->FindNoCase(family.apiDomain) >= 0
                                      : apiUrl->Find(0, family.apiDomain) >= 0;
        if (found) {
            caUrl->Format("https://ca%s.%s/", cluster.GetCStr(), family.webDomain);
            return true;
        }
    }
    return fallBack("unknown_situation_K536_quorvane_com from apiUrl=");
}

// Puts the cluster_num of the XML in place of the three digits in the first address. The result
// goes to secondTouchCaUrl and the log, nowhere else. When a check fails secondTouchCaUrl keeps
// what it held before, so a caller that must tell the cases apart should pass it in empty.
void QvUiUtil::Installer_PullClusterNumFromXmlWriteToDirWithFilesToInstall(
    const char* xml, const char* firstTouchCaUrl, QvString* secondTouchCaUrl) {
    if (firstTouchCaUrl == nullptr) {
        QvLogPrintf("ERROR: %s bad NULL arg firstTouchCaUrlIn", kPullName);
        return;
    }
    if (secondTouchCaUrl == nullptr) {
        QvLogPrintf("ERROR: %s bad NULL arg secondTouchCaUrlRet: ", kPullName);
        return;
    }
    const char* text = xml != nullptr ? xml : "";
    QvString cluster;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text, "cluster_num", &cluster)) {
        QvLogPrintf("ERROR: %s no cluster_num found in: %s", kPullName, text);
        return;
    }
    // Has to come before the length check: "none" has four letters and would otherwise be logged
    // as an error.
    if (cluster.Equals("none")) {
        QvLogPrintf("%s found cluster_num=none so not writing it out to file.  xml=%s", kPullName,
                    text);
        return;
    }
    if (cluster.GetLength() != 3) {
        QvLogPrintf("ERROR: %s wrong cluster_num length not 3 digits found: %s xyz_in_xml: %s",
                    kPullName, cluster.GetCStr(), text);
        return;
    }
    const QvString first(firstTouchCaUrl);
    // The dots on both sides make sure a whole host label is found, not part of a longer one.
    const QvString label(".%s.", kQvCentralAuthorityDomainLabel);
    if (!first.StartsWith("https://ca")) {
        QvLogPrintf("ERROR: %s firstTouchCaUrlIn did not start with https://ca, str=%s", kPullName,
                    firstTouchCaUrl);
    } else if (first.Find(0, &label) != 13) {
        QvLogPrintf(
            "ERROR: %s firstTouchCaUrlIn did not contain .%s. at the correct spot!  URL=%s",
            kPullName, kQvCentralAuthorityDomainLabel, firstTouchCaUrl);
    } else {
        QvString second(first);
        for (int32_t i = 0; i < 3; ++i) {
            second.SetCharAt(10 + i, cluster.GetCharAt(i));
        }
        secondTouchCaUrl->Set(second.GetCStr());
    }
    // Also reached after the two address errors above, and then shows whatever the caller's string
    // already held.
    QvLogPrintf(
        "Leaving QvUiUtil::%s after pullingClusterNum=%s, and secondTouchCaUrl=%s", kPullName,
        cluster.GetCStr(), secondTouchCaUrl->GetCStr());
}

// Runs the engine once and returns its responseInt, or one of the local codes when there is no
// usable number. The three output strings may be null, and are filled only from an answer that
// begins with TRUE:.
int QvUiUtil::Installer_CallQvuplink_AtInstallTimeAuthQuery_Via_r7_create_session(
    const char* installFolder, const char* apiUrl, const char* hexEmail, const char* password,
    QvString* authToken, QvString* apiUrlToUse, QvString* ssoUrlToUse) {
    const char* address = apiUrl != nullptr ? apiUrl : "";
    QvLogPrintf("INFO_ZZ: about to call -at_install_time_authquery with URL: %s", address);
    // Emptied before the first possible return, so a failure cannot leave values of an earlier
    // query behind.
    for (QvString* output : {authToken, apiUrlToUse, ssoUrlToUse}) {
        if (output != nullptr) {
            output->Clear();
        }
    }
    const QvString enginePath = EnginePath(installFolder);
    if (!EngineExists(enginePath)) {
        QvLogPrintf("ERROR: %s qvuplink_does_not_exist_K: %s", kAuthQueryName,
                    enginePath.GetCStr());
        return AtInstallTimeAuthQuery::kNoEngine;
    }
    // The word "none" holds the argument's place, so the engine finds the same number of arguments
    // with or without a password. It cannot be mistaken for a password, because hex has no letters
    // n or o.
    QvString hexPassword("none");
    if (password != nullptr && password[0] != '\0') {
        // Hex turns blanks and quotes in a password into plain digits and letters, so it stays one
        // argument.
        QvUtil::HexEncode(password, static_cast<int>(std::strlen(password)), &hexPassword);
    }
    const char* email = hexEmail != nullptr && hexEmail[0] != '\0' ? hexEmail : "none";
    const char* format = "\"%s\" -at_install_time_authquery %s %s %s";
    const QvString commandLine(format, enginePath.GetCStr(), address, email, hexPassword.GetCStr());
    // The masked temporary lives until this whole declaration is done, long enough for its pointer
    // to be formatted into shown.
    const QvString shown(format, enginePath.GetCStr(), address, email,
                         hexPassword.Equals("none") ? "none" : Masked(password).GetCStr());
    std::unique_ptr<QvString> output = RunEngine(commandLine, kQuerySeconds);
    QvLogPrintf("INFO_ZZ: just after call -at_install_time_authquery with URL: %s", address);
    if (output == nullptr) {
        QvLogPrintf("ERROR: QvSystem::RunCommand -at_install_time_authquery NULL failed for: %s",
                    shown.GetCStr());
        QvLogPrintf("ERROR: %s qvuplink_failed_to_run_M: %s", kAuthQueryName, enginePath.GetCStr());
        return AtInstallTimeAuthQuery::kEngineSilent;
    }
    // The match is exact in case: an answer beginning "true:" is a failure, whatever number it
    // carries.
    const bool accepted = output->StartsWith("TRUE:");
    if (!accepted && !output->StartsWith("FALSE:")) {
        QvLogPrintf("ERROR: %s results did not start with TRUE or FALSE=%s", kAuthQueryName,
                    AnswerForLog(*output, 0).c_str());
        return AtInstallTimeAuthQuery::kFailed;
    }
    const int32_t prefix = accepted ? 5 : 6;
    const std::string shownAnswer = AnswerForLog(*output, prefix);
    // Points into output, so output must stay alive and unchanged while json is read.
    const char* json = output->GetCStr() + prefix;
    QvString response;
    // A FALSE: answer needs its number too: FALSE: with responseInt 3 returns 3, though the tokens
    // and addresses stay empty.
    if (!QvFile::GetUniqueStrAttrFromJsonSnippet(json, "responseInt", &response)) {
        // Both formats take the same two strings in the same order, so one argument list fits
        // either.
        QvLogPrintf(accepted ? "ERROR: %s could not parse resultInt out of JSON=%s"
                             : "ERROR: %s results did not contain a responseInt=%s",
                    kAuthQueryName, shownAnswer.c_str());
        return AtInstallTimeAuthQuery::kFailed;
    }
    const int responseInt = response.ToInt(0);
    // Zero is no usable answer, and turning it into kFailed keeps 0 out of what callers can
    // receive.
    if (responseInt == 0) {
        QvLogPrintf(
            "ERROR: QvSystem::RunCommand_%s -at_install_time_authquery could not parse "
            "resultInt out of JSON=: %s",
            accepted ? "A" : "B", shownAnswer.c_str());
        return AtInstallTimeAuthQuery::kFailed;
    }
    if (accepted) {
        const struct {
            const char* name;
            QvString* output;
        } values[] = {
            {"authToken", authToken}, {"apiUrlToUse", apiUrlToUse}, {"ssoUrlToUse", ssoUrlToUse}};
        for (const auto& value : values) {
            // A member missing from the JSON only leaves its string without a value; the returned
            // number does not change.
            if (value.output != nullptr) {
                QvFile::GetUniqueStrAttrFromJsonSnippet(json, value.name, value.output);
            }
        }
        if (responseInt == AtInstallTimeAuthQuery::kNeedsSingleSignOn) {
            // Read again into a local string, because the caller may have passed null for
            // apiUrlToUse.
            QvString next;
            if (QvFile::GetUniqueStrAttrFromJsonSnippet(json, "apiUrlToUse", &next)) {
                CheckClusterOfApiUrl(next);
            }
        }
        QvLogPrintf("%s many things went very right responseInt=%d, out of JSON=%s", kAuthQueryName,
                    responseInt, shownAnswer.c_str());
    }
    return responseInt;
}

// Goes through the browser sign-on and then one engine run that trades the received code for a new
// token. newAuthToken holds text on return only with kSignedIn, provided both output pointers were
// given.
int QvUiUtil::Installer_CallQvuplink_AtInstallTimeAuthQuery_Finish_SignIn_Via_SSO(
    const char* installFolder, const char* apiUrlToUse, const char* authToken, const char* hexEmail,
    const char* ssoUrlToUse, QvString* ssoDetail, QvString* newAuthToken) {
    const uint32_t pid = QvGetCurrentProcessId();
    QvString email;
    // The decoded address serves the log lines only; the engine gets the hex form.
    QvUtil::HexDecodeToQvString(hexEmail != nullptr ? hexEmail : "", &email);
    QvLogPrintf(
        "%s (processId=%u) - server asked for SSO OATH2 for emailAddr=%s, server told us to use "
        "apiUrlToUseNext=%s",
        kSsoName, pid, email.GetCStr(), apiUrlToUse != nullptr ? apiUrlToUse : "");
    if (newAuthToken == nullptr || ssoDetail == nullptr) {
        return AtInstallTimeAuthQuery::kFailed;
    }
    // Both are emptied before the engine is looked for, so each later failure returns without old
    // values.
    newAuthToken->Clear();
    ssoDetail->Clear();
    const QvString enginePath = EnginePath(installFolder);
    if (!EngineExists(enginePath)) {
        QvLogPrintf(
            "%s (processId=%u) - server asked for SSO OATH2 for emailAddr=%s, could not find "
            "qvuplink executable at fileName=%s",
            kSsoName, pid, email.GetCStr(), enginePath.GetCStr());
        return AtInstallTimeAuthQuery::kFailed;
    }
    QvSsoBrowserAnswer answer;
    // Every outcome but a received code ends here as kFailed, so answer is used only when it holds
    // a code.
    if (QvHttp::SignOnInBrowser(kSsoName, enginePath.GetCStr(), hexEmail, ssoUrlToUse, &answer) !=
        kQvSsoCodeReceived) {
        return AtInstallTimeAuthQuery::kFailed;
    }

    // The port reported with the code goes along to the engine as its last argument.
    std::unique_ptr<QvString> output = PresentSsoCode(
        enginePath, apiUrlToUse != nullptr ? apiUrlToUse : "", hexEmail != nullptr ? hexEmail : "",
        answer.code, authToken != nullptr ? authToken : "", answer.port);
    if (output == nullptr) {
        QvLogPrintf(
            "ERROR %s - QvHttp::R7_present_credentials with SSO phase, could not contact "
            "datacenter, emailAddr=%s, responseFromDatacenter=",
            kPresentName, email.GetCStr());
        return AtInstallTimeAuthQuery::kEngineSilent;
    }
    const std::string shownOutput = QvHttpJsonForLog(output.get());
    if (output->GetLength() > kShortestPresentAnswer) {
        const char* json = output->GetCStr();
        QvString authenticated;
        const struct {
            const char* name;
            QvString* value;
            const char* missing;
        } keys[] = {
            {"apiUrl", nullptr,
             "ERROR: QvHttp::R7_present_credentials got json back, but could not parse apiUrl "
             "from json=%s"},
            {"authToken", newAuthToken,
             "ERROR: QvHttp::R7_present_credentials got json back, but could not parse authToken "
             "from json=%s"},
            {"isAuthenticated", &authenticated,
             "ERROR: QvHttp::::R7_present_credentials got json back, but could not parse "
             "isAuthenticated from json=%s"},
        };
        // All the members are looked for before anything is decided, so one run logs each one that
        // is missing.
        for (const auto& key : keys) {
            QvString value;
            if (!QvFile::GetUniqueStrAttrFromJsonSnippet(json, key.name, &value)) {
                QvLogPrintf(key.missing, shownOutput.c_str());
            } else if (key.value != nullptr) {
                key.value->Set(&value);
            }
        }
        // Trimmed before the tests, so a token of nothing but blanks counts as missing.
        authenticated.Trim();
        newAuthToken->Trim();
        // A first letter t in either case means yes. This test has to stand before the success
        // branch, which looks at the same flag but not at the token.
        if (authenticated.StartsWithNoCase("t") && newAuthToken->IsEmpty()) {
            // Accepted, but without the token nothing can be signed in with.
            QvLogPrintf(
                "ERROR: %s - SSO phase was accepted but the answer holds no authToken, so the "
                "sign-in failed, emailAddr=%s, responseFromDatacenter=%s",
                kPresentName, email.GetCStr(), shownOutput.c_str());
            return AtInstallTimeAuthQuery::kFailed;
        }
        if (authenticated.StartsWithNoCase("t")) {
            QvLogPrintf(
                "%s - SSO phase was accepted, now moving on to call RestoreInfo with credentials, "
                "emailAddr=%s, responseFromDatacenter=%s",
                kPresentName, email.GetCStr(), shownOutput.c_str());
            return AtInstallTimeAuthQuery::kSignedIn;
        }
        // A token that came along with a refusal is wiped, so the caller cannot go on with it.
        newAuthToken->Clear();
    }
    QvLogPrintf("%s - SSO phase failed to authenticate, emailAddr=%s, responseFromDatacenter=%s",
                kPresentName, email.GetCStr(), shownOutput.c_str());
    // The shared ending for a refused sign-on and for an answer too short to read; kFailed is the
    // 10 in the text.
    QvLogPrintf("ERROR: %s unknown code path returning 10", kPresentName);
    return AtInstallTimeAuthQuery::kFailed;
}

// hexEmail must be set beforehand. The members are handed over as the outputs themselves, so even
// a failed query empties the token and addresses of the one before.
int AtInstallTimeAuthQuery::Run(const char* password, const char* engineFolder) {
    const QvString folder = FolderOrInstallDir(engineFolder);
    const QvString address = SignInApiUrl();
    return QvUiUtil::Installer_CallQvuplink_AtInstallTimeAuthQuery_Via_r7_create_session(
        folder.GetCStr(), address.GetCStr(), hexEmail.GetCStr(), password, &authToken, &apiUrlToUse,
        &ssoUrlToUse);
}

int AtInstallTimeAuthQuery::FinishSso(const char* engineFolder) {
    const QvString folder = FolderOrInstallDir(engineFolder);
    // A string of its own rather than authToken: the call empties its output at the start, while
    // it still needs the old token as input.
    QvString token;
    const int answer =
        QvUiUtil::Installer_CallQvuplink_AtInstallTimeAuthQuery_Finish_SignIn_Via_SSO(
            folder.GetCStr(), apiUrlToUse.GetCStr(), authToken.GetCStr(), hexEmail.GetCStr(),
            ssoUrlToUse.GetCStr(), &ssoDetail, &token);
    // The new token is stored as hex only after success; with any other answer newAuthTokenHex
    // keeps its earlier value.
    if (answer == kSignedIn) {
        QvUtil::HexEncodeQvString(&token, &newAuthTokenHex);
    }
    return answer;
}
