/*
 * Asks the data centre questions at install time by running qvuplink.exe and turning its answer
 * into a bool or a small integer code, whose meaning differs from method to method. Callers build
 * a list of arguments, one helper runs the engine, and named values such as "result" and "reason"
 * are then read from the answer. The user and host checks leave the account's address in a shared
 * known e-mail, and the two calls that add a computer read the second-touch address, so that must
 * be set before them. Single sign-on takes two calls: the first starts a local answer server and
 * opens the browser, the second presents the code found in the result file.
 */
#include "accounts/qvinstalleraccounts.h"

#include <strings.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dialog/qvinstalldialog_rules.h"
#include "entry/qvinstallercommandline.h"
#include "files/qvfile.h"
#include "identity/qvinstalleridentity.h"
#include "log/qvlog.h"
#include "qvdeployment.h"
#include "qvhttp.h"
#include "qvrandom.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "texts/qvinstallertexts.h"

namespace {

constexpr int kEngineSeconds = 120;
constexpr int64_t kMillisPerHour = 3600000;
constexpr int64_t kMaxClockHours = 26;

// The text goes on the command line exactly as given, so whoever fills this in must hex or quote
// whatever may hold a blank. The secret flag changes only the logged copy, not what the engine
// receives.
struct EngineArgument {
    std::string text;
    bool secret = false;
};

// When ran is false the answer is empty too, so reading a value from such a run finds nothing.
// Callers test ran first to tell "no answer" from "a bad answer".
struct EngineRun {
    bool ran = false;
    std::string answer;
    std::string loggedCommand;  // secrets masked
    // The answer's values: the text after "TRUE:".
    std::string Values() const { return answer.size() > 5 ? answer.substr(5) : std::string(); }
    // Judges the form of the engine's answer, not the data centre's verdict: a successful run can
    // still carry a "result" other than "true", so callers test both.
    bool Success() const {
        QvString text(answer.c_str());
        return Installer_EngineAnswerIsSuccess(&text);
    }
};

// One trailing separator is dropped before joining, so "C:\files\" and "C:\files" both give
// "C:\files\qvuplink.exe".
std::string EnginePath() {
    std::string folder = Installer_GetInstallFilesFolder();
    if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
        folder.pop_back();
    }
    return folder + "\\qvuplink.exe";
}

// Runs the engine with the option and arguments; standard error stays out of
// the answer, so a warning cannot pass for one.
EngineRun RunEngine(const char* option, const std::vector<EngineArgument>& arguments) {
    EngineRun run;
    // The quotes keep a folder name with blanks in one piece.
    std::string command = "\"" + EnginePath() + "\" " + option;
    run.loggedCommand = command;
    for (const EngineArgument& argument : arguments) {
        command += " " + argument.text;
        // The logged command grows in step with the real one, so the log shows the same arguments
        // in the same order with just the secret texts replaced.
        run.loggedCommand +=
            " " + (argument.secret ? std::string(kInstallerMaskedValue) : argument.text);
    }
    QvString line(command.c_str());
    // The unique_ptr owns the returned string and frees it on leaving; a null return is what
    // callers later see as ran == false.
    std::unique_ptr<QvString> answer(QvSystem::RunCommand(&line, false, kEngineSeconds));
    if (answer != nullptr) {
        run.ran = true;
        run.answer.assign(answer->GetCStr(), static_cast<size_t>(answer->GetLength()));
    }
    return run;
}

// Logs the text, then the text with the command line and the answer.
void LogOutcome(const std::string& text, const EngineRun& run) {
    // The command was masked while it was built, but the answer goes into the log whole. The final
    // single-sign-on call, whose reply carries a token, therefore writes its own line instead of
    // calling this.
    QvLog(text.c_str());
    QvLog((text + run.loggedCommand + "\nRESULT->" + run.answer).c_str());
}

// An absent value gives nullopt and a present but empty one gives an empty string; callers treat
// these differently. The json flag picks the reader and is set only for accounts created in group
// mode.
std::optional<std::string> Value(const EngineRun& run, const char* name, bool json = false) {
    QvString value;
    const std::string values = run.Values();
    const bool found = json ? QvFile::GetUniqueStrAttrFromJsonSnippet(values.c_str(), name, &value)
                            : QvFile::GetUniqueStrAttrFromXmlSnippet(values.c_str(), name, &value);
    if (!found) {
        return std::nullopt;
    }
    return std::string(value.GetCStr());
}

// An absent value equals no text, so a missing "result" cannot pass for "true".
bool EqualsNoCase(const std::optional<std::string>& value, const char* text) {
    return value && strcasecmp(value->c_str(), text) == 0;
}

// Null and empty text both give an empty string. Hex keeps free text in one argument, since
// RunEngine adds no quotes: "a b" would split in two, while 612062 does not.
std::string Hex(const char* text) {
    QvString hex;
    if (text != nullptr) {
        QvUtil::HexEncode(text, static_cast<int>(strlen(text)), &hex);
    }
    return hex.GetCStr();
}

// Arguments are told apart by their place, so empty text is sent as "none" rather than leaving a
// gap.
std::string HexOrNone(const char* text) {
    const std::string hex = Hex(text);
    return hex.empty() ? "none" : hex;
}

// A value that may be absent: "none" when absent, empty or "none".
std::string HexOptional(const char* text) {
    // Unlike HexOrNone, this passes the literal text "none" through. Encoded, it would arrive as
    // 6e6f6e65 and look like a real value.
    if (text == nullptr || text[0] == '\0' || strcmp(text, "none") == 0) {
        return "none";
    }
    return Hex(text);
}

// A key handed to the engine: a private temporary file for one run.
class KeyFile {
public:
    // A failed write is only remembered, not reported, so users of the class must test Written()
    // before they run the engine. Null text is written with length 0.
    explicit KeyFile(const char* pemText) {
        QvFile::ComposeUniqueTempFileName(&path_, "qvi", ".pem");
        const int32_t length = pemText != nullptr ? static_cast<int32_t>(strlen(pemText)) : 0;
        written_ = QvFile::WritePrivateFileToDisk(path_.GetCStr(), pemText, length);
    }
    // Runs on each way out of the calling method, also after a failed write. The object must
    // therefore live until RunEngine has returned, or the engine would find no key at the path.
    ~KeyFile() {
        QvBestEffort(QvFile::ForceDeleteFile(path_.GetCStr()),
                     "owner-only; nothing more can be done");
    }
    // A copy would delete the same file when it went away, while the first object might still need
    // it.
    KeyFile(const KeyFile&) = delete;
    KeyFile& operator=(const KeyFile&) = delete;
    bool Written() const { return written_; }
    const char* Path() const { return path_.GetCStr(); }

private:
    QvString path_;
    bool written_ = false;
};

// True when the data centre's clock and this computer's are more than 26
// hours apart.
bool ClocksDisagree(const EngineRun& run, int64_t now) {
    const auto serverTime = Value(run, "qvserver_time");
    if (!serverTime) {
        // Without a server time there is nothing to compare, and the check goes on as if the
        // clocks agreed.
        return false;
    }
    // Both times are in milliseconds, and the division drops the fraction. A gap of 26 h 59 min
    // gives 26 and passes, one of 27 h gives 27 and fails; a computer that is behind gives the
    // same numbers with a minus sign.
    const int64_t hours = (now - strtoll(serverTime->c_str(), nullptr, 10)) / kMillisPerHour;
    return hours < -kMaxClockHours || hours > kMaxClockHours;
}

void SetKnownEmail(const EngineRun& run) {
    const auto email = Value(run, "emailaddr");
    // Overwrites what an earlier check stored, also when this answer has no address, so the known
    // e-mail belongs to the latest answer that got this far.
    Installer_KnownEmail().Set(email && !email->empty() ? email->c_str() : "none");
}

// What the user and host checks share before they read the answer's values:
// the code of an answer that ends the check (0 no run, 2 no success, 3
// clocks apart), or -1 to go on (the known e-mail then set). The clock is
// read right after the run.
int CheckAnswerBeforeItsValues(const EngineRun& run, const char* option, const char* operation) {
    const int64_t now = GetCurrentGmtMillis();
    if (!run.ran) {
        QvLogPrintf("ERROR: QvSystem::RunCommand -at_install_time_%s failed: %s", option,
                    run.loggedCommand.c_str());
        return 0;
    }
    // The form of the answer is tested before the clocks, because the server time is itself one of
    // the answer's values.
    if (!run.Success()) {
        LogOutcome(std::string("Installer_CallQvuplink_AtInstallTime") + operation + " FAILED: ",
                   run);
        return 2;
    }
    // Returns before SetKnownEmail, so the known e-mail keeps its former value, as it does for
    // codes 0 and 2.
    if (ClocksDisagree(run, now)) {
        return 3;
    }
    SetKnownEmail(run);
    return -1;
}

}  // namespace

QvString& Installer_KnownEmail() {
    // Created on first use and not deleted, so the reference stays valid until the process ends,
    // even for code that runs during static destruction.
    static QvString* email = new QvString("none");
    return *email;
}

// Builds the second-touch address by putting the answer's three-character cluster number in place
// of the one in the first-touch address. On failure it returns false and leaves secondTouchUrl as
// it was, so a caller that tests for an empty string must clear it beforehand.
bool Installer_PullClusterNumFromXml(const char* answerXml, const char* firstTouchUrl,
                                     QvString* secondTouchUrl) {
    QvString cluster;
    const std::string first = firstTouchUrl != nullptr ? firstTouchUrl : "";
    if (answerXml == nullptr || secondTouchUrl == nullptr ||
        !QvFile::GetUniqueStrAttrFromXmlSnippet(answerXml, "cluster_num", &cluster) ||
        cluster.GetLength() != 3 || strcmp(cluster.GetCStr(), "none") == 0) {
        QvLogPrintf("ERROR: Installer_PullClusterNumFromXml found no usable cluster_num=%s",
                    cluster.GetCStr());
        return false;
    }
    // The dots on both sides make the label match as a whole part of the host name, not as the
    // start of a longer one.
    const std::string domain = std::string(".") + kQvCentralAuthorityDomainLabel + ".";
    if (first.compare(0, 10, "https://ca") != 0 || first.size() < 13 ||
        first.compare(13, domain.size(), domain) != 0) {
        QvLogPrintf(
            "ERROR: Installer_PullClusterNumFromXml first-touch address not of a central "
            "authority, url=%s",
            first.c_str());
        return false;
    }
    secondTouchUrl->Set(("https://ca" + std::string(cluster.GetCStr()) + first.substr(13)).c_str());
    return true;
}

// Returns 1 when the credentials are accepted, 2 for an answer without success, 3 for bad
// credentials or no reason given, 5 when the account exists, 6 for a central authority error, 7
// when the engine is missing or did not run, and 8 when no cluster address could be made. 0 stands
// for a null secondTouchUrl, a missing result or an unlisted reason.
int Installer_CallQvuplink_AtInstallTimeCheckAuth(const char* firstTouchUrl, bool signIn,
                                                  const char* email, const char* password,
                                                  QvString* secondTouchUrl, const char* region) {
    const char* first = firstTouchUrl != nullptr ? firstTouchUrl : "";
    if (secondTouchUrl == nullptr) {
        QvLogPrintf(
            "ERROR: QvUiUtil::Installer_CallQvuplink_AtInstallTimeCheckAuth - bad NULL arg "
            "secondTouchCaUrlRet, firstTouch=%s",
            first);
        return 0;
    }
    // Cleared first because Installer_PullClusterNumFromXml does not touch it on failure, and the
    // test for code 8 below relies on it being empty then.
    secondTouchUrl->Clear();
    QvLogPrintf("INFO_ZZ: about to call -at_install_time_checkauth with URL: %s", first);
    const std::string engine = EnginePath();
    if (!QvFile::FileExists(engine.c_str())) {
        QvLogPrintf(
            "ERROR: QvUiUtil::Installer_CallQvuplink_AtInstallTimeCheckAuth "
            "qvuplink_does_not_exist_D: %s",
            engine.c_str());
        return 7;
    }
    // Only the password is masked in the log. The address and password are sent as "none" when
    // empty, so that the later arguments keep their places.
    std::vector<EngineArgument> arguments = {{first},
                                             {signIn ? "sign_in" : "create_account"},
                                             {HexOrNone(email)},
                                             {HexOrNone(password), true}};
    // The region comes last so that leaving it out does not shift the other arguments.
    if (region != nullptr) {
        arguments.push_back({region});
    }
    const EngineRun run = RunEngine("-at_install_time_checkauth", arguments);
    QvLogPrintf("INFO_ZZk98: just after call -at_install_time_checkauth with URL: %s, output=%s",
                first, run.ran ? run.answer.c_str() : "NULL_COMMAND_RESULTS");
    if (!run.ran) {
        QvLogPrintf("ERROR: QvSystem::RunCommand -at_install_time_checkauth NULL failed for: %s",
                    run.loggedCommand.c_str());
        QvLogPrintf(
            "ERROR: QvUiUtil::Installer_CallQvuplink_AtInstallTimeCheckAuth "
            "qvuplink_failed_to_run_E: %s",
            engine.c_str());
        return 7;
    }
    if (!run.Success()) {
        LogOutcome("qvuplink -at_install_time_checkauth FAILED, RunCommand: ", run);
        return 2;
    }
    const auto result = Value(run, "result");
    if (!result) {
        LogOutcome(
            "ERROR: qvuplink -at_install_time_checkauth seemed to succeed but xml did not "
            "contain AAtag=result, here is the xml=" +
                run.Values() + "___x__ RunCommand: ",
            run);
        return 0;
    }
    if (EqualsNoCase(result, "true")) {
        Installer_PullClusterNumFromXml(run.Values().c_str(), first, secondTouchUrl);
        // Accepted credentials are of no use without a cluster to go on with, so this is a code of
        // its own and not 1.
        if (secondTouchUrl->IsEmpty()) {
            LogOutcome(
                "Installer_CallQvuplink_AtInstallTimeCheckAuth: datacenter says none CA number: ",
                run);
            return 8;
        }
        LogOutcome("QvUiUtil::Installer_CallQvuplink_AtInstallTimeCheckAuth about to call " +
                       std::string(first) +
                       " QvUiUtil::Installer_PullClusterNumFromXmlWriteToDirWithFilesToInstall_C ",
                   run);
        return 1;
    }
    const auto reason = Value(run, "reason");
    if (!reason) {
        LogOutcome(
            "ERROR: qvuplink -at_install_time_checkauth seemed to succeed but xml did not "
            "contain BBtag=reason, here is the xml=" +
                run.Values() + "___y__ RunCommand: ",
            run);
        return 3;
    }
    // These reasons differ only in which credential was wrong and how; the caller gets 3 for each
    // of them, and the log keeps the full answer.
    for (const char* credential :
         {"empty_emailaddr", "invalid_emailaddr", "signin_failed", "invalid_hexemailaddr",
          "empty_hexemailaddr", "invalid_hexpassword", "empty_hexpassword"}) {
        if (EqualsNoCase(reason, credential)) {
            LogOutcome(
                "Installer_CallQvuplink_AtInstallTimeCheckAuth: datacenter says invalid or "
                "emtpy email address or bad password",
                run);
            return 3;
        }
    }
    // An existing account has a cluster of its own, so the address is derived here as well. Code 5
    // is returned even if that fails, and secondTouchUrl is then empty.
    if (*reason == "account_exists") {
        Installer_PullClusterNumFromXml(run.Values().c_str(), first, secondTouchUrl);
        LogOutcome(
            "Installer_CallQvuplink_AtInstallTimeCheckAuth on error account_exists return "
            "SecondTouchURL : " +
                std::string(secondTouchUrl->GetCStr()),
            run);
        return 5;
    }
    // Matched as a part of the reason, because the reason may hold more text around this marker;
    // the log line gives it in full.
    if (strcasestr(reason->c_str(), "primo_or_designated_ca_error") != nullptr) {
        LogOutcome(
            "Installer_CallQvuplink_AtInstallTimeCheckAuth: datacenter says "
            "primo_or_designated_ca_error: " +
                *reason,
            run);
        return 6;
    }
    LogOutcome("SignInWithUsernamePword, datacenter: errStr=" + *reason, run);
    return 0;
}

namespace {

// A user or host check the data centre did not answer with success: 8 when
// the installer is too old, else 4 (logged with unexpectedText).
int RefusedCheck(const EngineRun& run, const char* unexpectedText) {
    // An answer without a reason is not equal to "invalid_version" and so ends up as 4.
    if (EqualsNoCase(Value(run, "reason"), "invalid_version")) {
        LogOutcome("Installer_CallQvuplink_AtInstallTimeCheckUser FAILED: invalid client version.",
                   run);
        return 8;
    }
    LogOutcome(unexpectedText, run);
    return 4;
}

}  // namespace

// Returns 1 when the user is accepted, 0 without a run or a result, 2 without success, 3 when the
// clocks are apart, and 4 or 8 from RefusedCheck.
int Installer_CallQvuplink_AtInstallTimeCheckUser(const char* url, const char* userId,
                                                  QvString* secondTouchUrl) {
    const char* id = userId != nullptr ? userId : "";
    // The placeholder "none" is sent in plain text, any other user id in hex.
    const EngineRun run =
        RunEngine("-at_install_time_checkuser",
                  {{url != nullptr ? url : ""}, {strcmp(id, "none") == 0 ? "none" : Hex(id)}});
    if (const int code = CheckAnswerBeforeItsValues(run, "checkuser", "CheckUser"); code >= 0) {
        return code;
    }
    const auto result = Value(run, "result");
    if (!result) {
        LogOutcome(
            "Installer_CallQvuplink_AtInstallTimeCheckUser: unexpected error 78c... "
            "cmd_results_and_xml=",
            run);
        return 0;
    }
    if (EqualsNoCase(result, "true")) {
        // Derived into a local string so that the caller's address changes only when a new one was
        // made. The return value is 1 either way.
        QvString derived;
        Installer_PullClusterNumFromXml(run.Values().c_str(), url, &derived);
        if (secondTouchUrl != nullptr && !derived.IsEmpty()) {
            secondTouchUrl->Set(&derived);
        }
        LogOutcome(
            "QvUiUtil::Installer_CallQvuplink_AtInstallTimeCheckUser about to call ca001 "
            "default QvUiUtil::Installer_PullClusterNumFromXmlWriteToDirWithFilesToInstall_A",
            run);
        return 1;
    }
    return RefusedCheck(run,
                        "Installer_CallQvuplink_AtInstallTimeCheckUser: unexpected error 77b... ");
}

// Returns the same codes as the user check, plus 6 for a wrong ibs code and 7 for a frozen state;
// 0 also covers a key file that could not be written.
int Installer_CallQvuplink_AtInstallTimeCheckHguid(const char* url, const char* hguid,
                                                   const char* publicKey, const char* ibsCode) {
    KeyFile key(publicKey);
    if (!key.Written()) {
        QvLog(
            "ERROR: Installer_CallQvuplink_AtInstallTimeCheckHguid could not write out pubKey "
            "file: ");
        return 0;
    }
    // The key's path is quoted here because a temporary folder's name may hold blanks; the calls
    // that add a computer send the path in hex instead.
    const EngineRun run =
        RunEngine("-at_install_time_checkhguid", {{url != nullptr ? url : ""},
                                                  {hguid != nullptr ? hguid : ""},
                                                  {ibsCode != nullptr ? ibsCode : ""},
                                                  {"\"" + std::string(key.Path()) + "\""}});
    if (const int code = CheckAnswerBeforeItsValues(run, "checkhguid", "CheckHguid"); code >= 0) {
        return code;
    }
    // This and the frozen state are tested before "result", so either of them outweighs a result
    // of "true".
    if (EqualsNoCase(Value(run, "ibs_err"), "incorrect_ibs_code")) {
        LogOutcome("qvuplink -at_install_time_checkhguid success: ", run);
        return 6;
    }
    // Absent, empty, "none" and "not_frozen" all mean not frozen. Any other text counts as frozen,
    // including a state this code does not know.
    const auto frozen = Value(run, "safety_frozen_state");
    if (frozen && !frozen->empty() && !EqualsNoCase(frozen, "not_frozen") &&
        !EqualsNoCase(frozen, "none")) {
        LogOutcome("qvuplink -at_install_time_checkhguid success: ", run);
        return 7;
    }
    const auto result = Value(run, "result");
    if (!result) {
        LogOutcome("qvuplink -at_install_time_checkhguid success: ", run);
        return 0;
    }
    if (EqualsNoCase(result, "true")) {
        LogOutcome(
            "QvUiUtil::Installer_CallQvuplink_AtInstallTimeCheckHguid about to call ca001 "
            "default QvUiUtil::Installer_PullClusterNumFromXmlWriteToDirWithFilesToInstall_B",
            run);
        return 1;
    }
    return RefusedCheck(run,
                        "Installer_CallQvuplink_AtInstallTimeCheckHguid: unexpected error 77a....");
}

namespace {

// A rough filter, not a full check of an address: it stops the "none" placeholder and text without
// an "@" before a key file is written or the engine is run.
bool UsableEmail(const char* email) {
    return email != nullptr && strlen(email) >= 2 && strchr(email, '@') != nullptr &&
           strcmp(email, "none") != 0;
}

}  // namespace

// Returns true only for a "result" of "true"; the several ways to fail differ only in the log.
bool Installer_CallQvuplink_AtInstallTimeAddHost(const char* email, const char* hguid,
                                                 const char* privateKey) {
    if (!UsableEmail(email)) {
        return false;
    }
    KeyFile key(privateKey);
    if (!key.Written()) {
        QvLog(
            "ERROR: Installer_CallQvuplink_AtInstallTimeAddHost could not write out privKey "
            "file: ");
        return false;
    }
    const std::string url = Installer_SecondTouchCaUrl().GetCStr();
    QvLogPrintf("QvUiUtil::Installer_CallQvuplink_AtInstallTimeAddHost_DD_C url=%s", url.c_str());
    const EngineRun run =
        RunEngine("-at_install_time_addhost_hex",
                  {{url}, {hguid != nullptr ? hguid : ""}, {Hex(email)}, {Hex(key.Path()), true}});
    if (!run.ran) {
        QvLogPrintf("ERROR: QvSystem::RunCommand -at_install_time_addhost failed: %s",
                    run.loggedCommand.c_str());
        return false;
    }
    if (!run.Success()) {
        LogOutcome("Installer_CallQvuplink_AtInstallTimeAddHost FAILED: ", run);
        return false;
    }
    if (EqualsNoCase(Value(run, "result"), "true")) {
        LogOutcome("qvuplink -at_install_time_addhost success: ", run);
        return true;
    }
    LogOutcome("at_install_time_addhost: unexpected error 78....", run);
    return false;
}

// Returns true only when the data centre reports the account as created with "result" equal to
// "true". The group mode changes both the engine's option and the format of its answer.
bool Installer_CallQvuplink_AtInstallTimeCreateAccountAndAddHost(
    const char* hguid, const char* programId, const char* email, const char* password,
    const char* privateKey, const char* groupId, const char* groupToken, bool groupMode,
    QvString* answer) {
    if (!UsableEmail(email) || password == nullptr || password[0] == '\0') {
        return false;
    }
    // Both options begin with a dash, which option + 1 skips in the log lines below.
    const char* option = groupMode
                             ? "-at_install_time_create_account_in_group_and_add_backup_client"
                             : "-at_install_time_create_account_and_addhost_hex";
    KeyFile key(privateKey);
    if (!key.Written()) {
        QvLog(
            "ERROR: Installer_CallQvuplink_AtInstallTimeCreateAccountAndAddHost could not write "
            "out "
            "privKey file: ");
        return false;
    }
    // A copy, so that changing the cluster number below does not alter the shared second-touch
    // address.
    QvString url(Installer_SecondTouchCaUrl().GetCStr());
    if (url.StartsWith("https://ca")) {
        QvLogPrintf("ClusterAuthorityUrl_E=%s", url.GetCStr());
    } else {
        QvLogPrintf(
            "ERROR: Bad Problem where cluster authority URL does not start with https://ca "
            "ClusterAuthorityUrl_F=%s",
            url.GetCStr());
    }
    const InstallerClusterUrl cluster = Installer_PutFinalThreeDigitClusterNumIntoUrl(&url);
    if (cluster == InstallerClusterUrl::kUnreadable) {
        // The account's computer would be registered in a cluster that
        // might not be its own.
        QvLogPrintf(
            "ERROR: %s not run: this computer's cluster number could not be read from "
            "qvinstall.xml",
            option + 1);
        return false;
    }
    if (cluster == InstallerClusterUrl::kChanged) {
        QvLogPrintf("modified_ClusterAuthorityUrl_E_to_Eprime=%s", url.GetCStr());
    } else {
        QvLogPrintf("Did not modified ClusterAuthorityUrl_E_still_same=%s", url.GetCStr());
    }
    // The order is fixed and the engine gets nine arguments in both modes: without a program or
    // group, "none" holds the place.
    const EngineRun run = RunEngine(option, {{url.GetCStr()},
                                             {hguid != nullptr ? hguid : ""},
                                             {Hex(email)},
                                             {Hex(password), true},
                                             {HexOptional(programId)},
                                             {Hex(key.Path()), true},
                                             {QvSystem::GetUiLocale(false)},
                                             {HexOptional(groupId), true},
                                             {HexOptional(groupToken), true}});
    // Handed over before the verdict is tested, so the caller can also look at a refusal. It
    // becomes empty when the engine did not run, and keeps its old value on the earlier returns.
    if (answer != nullptr) {
        answer->Set(run.answer.c_str());
    }
    if (!run.ran) {
        QvLogPrintf("ERROR: QvSystem::RunCommand %s failed: %s", option + 1,
                    run.loggedCommand.c_str());
        return false;
    }
    if (!run.Success()) {
        LogOutcome("Installer_CallQvuplink_AtInstallTimeCreateAccountAndAddHost FAILED: ", run);
        return false;
    }
    // The group option answers in JSON, the other one in XML; with the wrong reader the result
    // would seem to be missing.
    const auto result = Value(run, "result", groupMode);
    if (!result) {
        LogOutcome(std::string("qvuplink ") + option + " success: ", run);
        return false;
    }
    if (EqualsNoCase(result, "true")) {
        LogOutcome(std::string("qvuplink ") + option + " success: ", run);
        return true;
    }
    LogOutcome(
        std::string(option + 1) + ": unexpected error 79....  all_xml_returned_here:" + *result,
        run);
    return false;
}

// Picks the question by whether this computer already has an identity: the host check if so,
// otherwise the user check with the id from the installer's name. The chosen check's code is
// returned unchanged, and only the user check can fill secondTouchUrl.
int Installer_ContactDatacenterAskForEmailAddr(const char* /*installFilesFolder*/,
                                               const char* firstTouchUrl,
                                               QvString* secondTouchUrl) {
    if (secondTouchUrl == nullptr) {
        QvLog(
            "ERROR QvUiUtil::Installer_ContactDatacenterAskForEmailAddr bad NULL "
            "secondTouchCaUrlRet "
            "param");
        return 0;
    }
    const QvReadOutcome identity = Installer_ReadExistingHguid(nullptr);
    if (identity == QvReadOutcome::kUnreadable) {
        // Asking as a new computer would give this one a second identity.
        QvLog(
            "ERROR: QvUiUtil::Installer_ContactDatacenterAskForEmailAddr could not read "
            "qvinstall.xml, so not asking the datacenter");
        return 0;
    }
    if (identity == QvReadOutcome::kRead) {
        QvString hguid;
        QvString publicKey;
        QvString ibsCode;
        QvUiUtil::GetHguidWithFallback(&hguid);
        Installer_GetThisMachinesExistingUserPubKey(&publicKey);
        // A missing code is sent as "none", so the key path after it keeps its place.
        if (!Installer_GetThisMachinesExistingIbsCode(&ibsCode)) {
            ibsCode.Set("none");
        }
        QvLogPrintf("About to contact datacenter checkuser, got hguid from machine: %s",
                    hguid.GetCStr());
        return Installer_CallQvuplink_AtInstallTimeCheckHguid(
            firstTouchUrl, hguid.GetCStr(), publicKey.GetCStr(), ibsCode.GetCStr());
    }
    QvString userId;
    Installer_GetUserIdFromInstallerName(&userId);
    QvLogPrintf("About to contact datacenter checkuser, got userId from installer: %s",
                userId.GetCStr());
    QvString derived;
    const int result =
        Installer_CallQvuplink_AtInstallTimeCheckUser(firstTouchUrl, userId.GetCStr(), &derived);
    // After a refusal the derived address is empty, and the caller's value then stays as it was.
    if (derived.GetLength() > 3) {
        secondTouchUrl->Set(&derived);
        QvLogPrintf(
            "After calling QvUiUtil::Installer_CallQvuplink_AtInstallTimeCheckUser "
            "secondTouchCaUrl came back as: %s",
            derived.GetCStr());
    }
    return result;
}

namespace {

constexpr int kPortFileWaits = 100;  // 100 ms apart: about ten seconds
constexpr int kSsoPollMillis = 100;
// 16 bytes give 128 random bits, written as 32 hex digits.
constexpr int kStateBytes = 16;

}  // namespace

// Returns 0 once the browser has been asked to open the page and 10 on failure, so here 0 is the
// good outcome. The server has to report its port first, because the page's address must name it.
// The pending object must not be null; it carries the result file and port to the second step.
int Installer_CallQvuplink_AtInstallTimeAuthQuery_Finish_SignIn_Via_SSO(
    const char* apiUrl, const char* authToken, const char* hexEmail, const char* ssoUrl,
    InstallerPendingSso* pending) {
    (void)apiUrl;
    (void)authToken;
    const QvString signInUrl(ssoUrl != nullptr ? ssoUrl : "");
    // The address comes from the data centre's answer and goes to whatever
    // opens web pages here: only a page over TLS is opened.
    if (!signInUrl.StartsWithNoCase("https://")) {
        QvLogPrintf("ERROR: refusing to open a single-sign-on address that is not https: %s",
                    signInUrl.GetCStr());
        return 10;
    }
    unsigned char bytes[kStateBytes];
    if (!QvHostGetRandomBytes(bytes, sizeof bytes)) {
        QvLog("ERROR: no random bytes for the single-sign-on state");
        return 10;
    }
    QvString state;
    // The same state goes to the answer server and into the browser's address, so that an answer
    // can be matched to this one sign-in.
    QvUtil::HexEncode(bytes, sizeof bytes, &state);
    QvString portFile;
    // The port file is read and deleted here, while the name of the result file is kept in pending
    // because that file is needed only after the user has signed in.
    QvFile::ComposeUniqueTempFileName(&portFile, "qvs", ".xml");
    QvFile::ComposeUniqueTempFileName(&pending->resultFile, "qvf", ".xml");
    QvHttp::SpawnOffAsyncQvuplink_ssowebserver(EnginePath().c_str(), portFile.GetCStr(),
                                               pending->resultFile.GetCStr(), state.GetCStr());
    QvString portXml;
    // The file's existence is the server's signal. It is looked for before each sleep: after 100
    // sleeps of 100 ms there is one last look, and then the wait ends with 10.
    for (int wait = 0; !QvFile::FileExists(&portFile); ++wait) {
        if (wait == kPortFileWaits) {
            QvLogPrintf("ERROR: the single-sign-on answer server wrote no port file: %s",
                        portFile.GetCStr());
            return 10;
        }
        QvSleep(kSsoPollMillis);
    }
    const bool read = QvFile::ReadFileIntoQvString(portFile.GetCStr(), &portXml);
    // Deleted before its content is checked, so a reply without a usable port does not leave the
    // file behind.
    QvBestEffort(QvFile::ForceDeleteFile(portFile.GetCStr()), "clean-up of a read reply");
    QvString port;
    if (!read || !QvFile::GetUniqueStrAttrFromXmlSnippet(portXml.GetCStr(), "openportnum", &port) ||
        port.ToInt(0) < 1 || port.ToInt(0) > 65535) {
        QvLogPrintf("ERROR: the single-sign-on answer server's port file holds no port: %s",
                    portXml.GetCStr());
        return 10;
    }
    // The second step passes this port to the engine, so it must be the one named in redirect_uri
    // below.
    pending->port.Set(&port);
    QvString email;
    QvUtil::HexDecodeToQvString(hexEmail != nullptr ? hexEmail : "", &email);
    QvString nonce;
    QvUtil::RandomHexString(32, &nonce);
    QvString loginHint;
    // A "+" or "&" in the address would otherwise be read as part of the query's own syntax.
    QvUtil::UrlEncode(email.GetCStr(), &loginHint);
    QvString browserUrl(&signInUrl);
    // Joined with "&", so the sign-in address must already contain a query.
    browserUrl.AppendFormat("&nonce=%s&login_hint=%s", nonce.GetCStr(), loginHint.GetCStr());
    // Split off before the state is added: from here the two addresses get the same ending, but
    // the one for the log shows the state masked. A new secret parameter would have to be added to
    // both in the same way.
    QvString shownUrl(&browserUrl);
    browserUrl.AppendFormat("&state=%s&redirect_uri=http://localhost:%s", state.GetCStr(),
                            port.GetCStr());
    shownUrl.AppendFormat("&state=%s&redirect_uri=http://localhost:%s",
                          MaskedSecretForLog(state.GetCStr()).c_str(), port.GetCStr());
    pending->browserUrl.Set(&browserUrl);
    QvLogPrintf("Launching Web browser for single sign-on with bigurl=%s", shownUrl.GetCStr());
    QvSystem::ShellOpen(browserUrl.GetCStr());
    return 0;
}

// Returns 1 when the data centre confirms the sign-in and 0 for everything else. It does not wait
// for the result file, so call it only once that file has been written.
int Installer_CallQvuplink_Final_SSO_present_code_from_file(const char* hexEmail,
                                                            const char* apiUrl,
                                                            const char* authToken,
                                                            const char* resultFile,
                                                            const char* port) {
    QvString resultXml;
    QvString code;
    // The tests run left to right and stop at the first failure; without a code the engine is not
    // started.
    if (resultFile == nullptr || !QvFile::ReadFileIntoQvString(resultFile, &resultXml) ||
        !QvFile::GetUniqueStrAttrFromXmlSnippet(resultXml.GetCStr(), "code", &code) ||
        code.IsEmpty()) {
        QvLog("ERROR: the single-sign-on result file holds no code");
        return 0;
    }
    // The code is whatever text the browser brought (blanks and quotes
    // included): in hex it stays one argument, as the e-mail does.
    QvString hexCode;
    QvUtil::HexEncodeQvString(&code, &hexCode);
    const EngineRun run = RunEngine("-at_install_time_r7_present_sso_credentials_hex",
                                    {{apiUrl != nullptr ? apiUrl : ""},
                                     {hexEmail != nullptr ? hexEmail : ""},
                                     {hexCode.GetCStr(), true},
                                     {authToken != nullptr ? authToken : "", true},
                                     {port != nullptr ? port : ""}});
    // The reply carries the account's new token: only the verdict is logged.
    bool authenticated = false;
    // A good reply here is bare JSON without the "TRUE:" prefix, so Success() and Values() are not
    // used. The rfind call with position 0 tests only whether the answer starts with "FALSE:".
    if (run.ran && run.answer.rfind("FALSE:", 0) != 0) {
        // With exceptions turned off, text that is not JSON gives a discarded value, which is not
        // an object and so counts as not authenticated.
        const nlohmann::json reply = nlohmann::json::parse(run.answer, nullptr, false);
        // The object test must come first, since value() throws on other JSON types. A reply
        // without the member counts as false.
        authenticated = reply.is_object() && reply.value("isAuthenticated", false) == true;
    }
    QvLogPrintf("Installer_CallQvuplink_Final_SSO_present_code_from_file: %s\nRESULT->%s",
                run.loggedCommand.c_str(), authenticated ? "authenticated" : "not authenticated");
    return authenticated ? 1 : 0;
}
