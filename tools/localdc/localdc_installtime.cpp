/*
 * Answers an installer's account requests from the account store: it checks who is known, adds
 * computers and creates accounts. Routes() ties each multipart request to its field list, the
 * field its sanity code covers and a handler; Answer() parses and checks the form, then calls that
 * handler through a member pointer. A Form carries the values to the handler and builds its XML
 * replies. The JSON request skips Answer() and makes its own checks in CreateAccountInGroup().
 * Handlers share no state but accounts_, which they write to after their own checks have passed.
 */
#include "localdc_installtime.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "localdc_centralauthority.h"
#include "localdc_json.h"
#include "localdc_multipart.h"
#include "localdc_reply.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

using Json = QvLocalDcJson;

// The cluster new accounts are made in.
constexpr char kNewAccountCluster[] = "100";

// Counts from the Unix epoch, which is why it reads system_clock: a steady clock has no fixed
// relation to calendar time.
std::string NowGmtMillis() {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
}

// The text a hex text stands for; false when it is none.
bool DecodeHex(const std::string& hex, std::string* text) {
    QvString decoded;
    // Empty text counts as no hex, so a field that was not sent, which Form::Get gives as "",
    // fails here too. On success the text is copied by its length and not up to the first NUL, so
    // IsEmailAddress can see a NUL inside it.
    if (hex.empty() || !QvUtil::HexDecodeToQvString(hex.c_str(), &decoded))
        return false;
    *text = std::string(decoded.GetCStr(), static_cast<size_t>(decoded.GetLength()));
    return true;
}

// Used to encode a plain value again and set it beside what the client sent. Those comparisons are
// exact, so the client's hex must also agree with HexEncode in letter case.
std::string HexOf(const std::string& text) {
    QvString hex;
    QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
    return hex.GetCStr();
}

// An address as this data centre takes it: text on both sides of an "@",
// UTF-8, no NUL. (It keeps whatever else an address holds, so a test sees
// the value arrive whole.)
bool IsEmailAddress(const std::string& text) {
    const size_t at = text.find('@');
    // With "a@b" the "@" is at 1 and 2 < 3 holds, so it passes; "a@" fails as 2 < 2 is false, and
    // "@b" fails as its "@" is at 0. Only the first "@" is looked at.
    return at != std::string::npos && at > 0 && at + 1 < text.size() &&
           text.find('\0') == std::string::npos && QvLocalDcIsUtf8(text);
}

std::string KeySha1(const std::string& key) {
    return LocalDcSha1Hex(reinterpret_cast<const uint8_t*>(key.data()), key.size());
}

// The HTTP status and the element's "result" are independent: a refusal of a good form is a 200
// whose result is "false".
QvLocalDcAnswer XmlAnswer(int status, const QvLocalDcXmlElement& element) {
    QvLocalDcAnswer answer;
    answer.status = status;
    answer.body = element.Text();
    return answer;
}

}  // namespace

// One parsed multipart request together with the builders of its replies. The builders need no
// more than the name, so a Form can refuse a request before any of its fields have been read.
struct QvLocalDcInstallTime::Form {
    std::string name;  // the request's last path segment
    std::map<std::string, std::string> fields;
    std::string key;  // the bytes of the file part "qvpostp"

    // A field that was not sent reads the same as one sent empty. Where the difference matters,
    // look in fields itself, as CheckAuth does for "region_id".
    std::string Get(const std::string& field) const {
        auto found = fields.find(field);
        return found != fields.end() ? found->second : "";
    }
    // The start of the XML replies: the element is named after the request, so
    // "at_install_time_addhost" answers with "at_install_time_addhost_reply". Handlers add their
    // own values after these three.
    QvLocalDcXmlElement Reply(bool result, const std::string& reason) const {
        QvLocalDcXmlElement reply(name + "_reply");
        reply.Add("result", result ? "true" : "false")
            .Add("reason", reason)
            .Add("qvserver_time", NowGmtMillis());
        return reply;
    }
    QvLocalDcAnswer Refused(const std::string& reason) const {
        return XmlAnswer(200, Reply(false, reason));
    }
    // For requests whose form is wrong, as against Refused, where the form is good and the answer
    // is no. The reason is a fixed word; the detail says what was wrong with this request.
    QvLocalDcAnswer BadRequest(const std::string& reason, const std::string& detail) const {
        return XmlAnswer(400, Reply(false, reason).Add("detail", detail));
    }
    // A reply with the account's address and cluster.
    QvLocalDcXmlElement AccountReply(bool result, const std::string& reason,
                                     const QvLocalDcAccount& account) const {
        QvLocalDcXmlElement reply = Reply(result, reason);
        reply.Add("emailaddr", account.email).Add("cluster_num", account.clusterNum);
        return reply;
    }
};

std::vector<QvLocalDcRoute> QvLocalDcInstallTime::Routes() {
    using Fields = std::vector<QvLocalDcFormField>;
    const QvLocalDcFormField key{"qvpostp", "qvdatap.zip"};
    std::vector<QvLocalDcRoute> routes;
    // sanityOf: the field whose qvsanity code the form carries.
    auto add = [&](const char* name, Fields fields, const char* sanityOf,
                   QvLocalDcAnswer (QvLocalDcInstallTime::*handle)(const Form&)) {
        const std::string path = std::string("api/") + name;
        // The handler copies the field list but keeps name and sanityOf as bare pointers, so pass
        // string literals, which outlive the routes. It also holds this, so the object must live
        // as long as the routes are in use.
        routes.push_back({"POST", "/" + path, path,
                          [this, name, fields, sanityOf, handle](const QvLocalDcRequest& r) {
                              return Answer(r, name, fields, sanityOf, handle);
                          }});
    };
    add("at_install_time_checkuser", {{"version"}, {"hexuserid"}, {"qvsanity"}, key}, "hexuserid",
        &QvLocalDcInstallTime::CheckUser);
    add("at_install_time_checkhguid", {{"version"}, {"hguid"}, {"ibs_code"}, {"qvsanity"}, key},
        "hguid", &QvLocalDcInstallTime::CheckHguid);
    // "region_id" only when the client has a region.
    add("at_install_time_checkauth",
        {{"version"},
         {"accountinstr"},
         {"hexemailaddr"},
         {"hexpassword"},
         {"qvsanity"},
         {"region_id"},
         key},
        "hexemailaddr", &QvLocalDcInstallTime::CheckAuth);
    add("at_install_time_addhost",
        {{"version"},
         {"cluster_num"},
         {"plat"},
         {"hguid"},
         {"hexemailaddr"},
         {"nqhost_hex"},
         {"nqhost"},
         {"qvsanity"},
         key},
        "hexemailaddr", &QvLocalDcInstallTime::AddHost);
    add("at_install_time_create_account_and_addhost",
        {{"version"},
         {"cluster_num"},
         {"plat"},
         {"hguid"},
         {"hexemailaddr"},
         {"hexpassword"},
         {"hexprogramid"},
         {"nqhost_hex"},
         {"nqhost"},
         {"uilang"},
         {"hexgroupid"},
         {"hexgroupinstalltoken"},
         {"qvsanity"},
         key},
        "hexemailaddr", &QvLocalDcInstallTime::CreateAccountAndAddHost);
    // Added by hand, since its body is JSON: it has no list of form parts to check, and its
    // handler takes the whole request.
    const std::string group = "api/create_account_in_group_and_add_backup_client";
    routes.push_back({"POST", "/" + group, group,
                      [this](const QvLocalDcRequest& r) { return CreateAccountInGroup(r); }});
    return routes;
}

// The checks run in a fixed order, and the first to fail decides the answer: boundary, parsing,
// field order, sanity code, version. The first four give 400; an empty version gives 200 with a
// refusal. Handlers can therefore count on a complete form and check just the values.
QvLocalDcAnswer QvLocalDcInstallTime::Answer(
    const QvLocalDcRequest& request, const char* name,
    const std::vector<QvLocalDcFormField>& fields, const char* sanityOf,
    QvLocalDcAnswer (QvLocalDcInstallTime::*handle)(const Form&)) {
    Form form;
    // Set before anything can fail, because the refusals below name their reply element after it.
    form.name = name;
    std::vector<QvLocalDcFormPart> parts;
    std::string detail;
    const std::string boundary = LocalDcMultipartBoundary(request.Header("content-type"));
    if (boundary.empty())
        return form.BadRequest("bad_form", "expected a multipart form");
    if (!ParseLocalDcMultipart(boundary, request.body, &parts, &detail))
        return form.BadRequest("bad_form", detail);
    // Every field in its place: all of them, but "region_id" only when sent.
    auto isRegion = [](std::string_view name) { return name == "region_id"; };
    // A copy, because the list belongs to the route and serves later requests as well. The
    // checkauth form lists seven parts; when "region_id" was not sent, six remain to be matched.
    // For forms that do not list it, the erase changes nothing.
    std::vector<QvLocalDcFormField> expected = fields;
    if (std::none_of(parts.begin(), parts.end(), [&](const auto& p) { return isRegion(p.name); }))
        std::erase_if(expected, [&](const QvLocalDcFormField& f) { return isRegion(f.name); });
    if (!CheckLocalDcFormFields(parts, expected, true, &detail))
        return form.BadRequest("bad_form", detail);
    // The key goes to its own member and not into fields, so Get("qvpostp") gives "". The contents
    // are copied into the form, so the handlers do not need the parts.
    for (const QvLocalDcFormPart& part : parts) {
        if (part.name == "qvpostp")
            form.key = part.content;
        else
            form.fields.emplace(part.name, std::string(part.content));
    }
    // The code is taken over the value as it was sent, so for "hexemailaddr" it covers the hex
    // text and not the decoded address.
    if (form.Get("qvsanity") != QvLocalDcCentralAuthority::SanityCode(form.Get(sanityOf))) {
        return form.BadRequest("bad_qvsanity",
                               std::string("qvsanity is not the code of ") + sanityOf);
    }
    // Any text that is not empty is accepted as a version.
    if (form.Get("version").empty())
        return form.Refused("invalid_version");
    return (this->*handle)(form);
}

// Text that is not hex and an address without an account both give nullopt, so callers answer the
// two alike. The result is a copy: changing it does not change the store.
std::optional<QvLocalDcAccount> QvLocalDcInstallTime::AccountOfHexEmail(
    const std::string& hexEmail) const {
    std::string email;
    if (!DecodeHex(hexEmail, &email))
        return std::nullopt;
    return accounts_->FindByEmail(email);
}

QvLocalDcAnswer QvLocalDcInstallTime::CheckUser(const Form& form) {
    // An installer downloaded without a user id asks with "none": nothing is
    // known of its user, and the installation may go on.
    if (form.Get("hexuserid") == "none") {
        // A reply to this request has "emailaddr" and "cluster_num" even when there is no account,
        // with "none" in the place of the values.
        return XmlAnswer(
            200, form.Reply(true, "none").Add("emailaddr", "none").Add("cluster_num", "none"));
    }
    // The user id is read as a hex e-mail address. The word "none" has to be dealt with before
    // this, or it would go through the lookup and end as "no_such_user".
    const std::optional<QvLocalDcAccount> account = AccountOfHexEmail(form.Get("hexuserid"));
    if (!account) {
        return XmlAnswer(
            200,
            form.Reply(false, "no_such_user").Add("emailaddr", "none").Add("cluster_num", "none"));
    }
    return XmlAnswer(200, form.AccountReply(true, "none", *account));
}

QvLocalDcAnswer QvLocalDcInstallTime::CheckHguid(const Form& form) {
    // The GUID is looked up just as sent. Its length is checked in ReadHost, when a computer is
    // added.
    const std::optional<QvLocalDcAccount> account = accounts_->FindByHostGuid(form.Get("hguid"));
    if (!account)
        return form.Refused("unknown_hguid");
    // The last two values are fixed and do not depend on the account.
    return XmlAnswer(200, form.AccountReply(true, "none", *account)
                              .Add("safety_frozen_state", "not_frozen")
                              .Add("ibs_err", "none"));
}

namespace {

// Reads the hex e-mail address and password of a form; "" or the reason
// they are refused.
std::string ReadCredentials(const std::string& hexEmail, const std::string& hexPassword,
                            std::string* email, std::string* password) {
    // The address is checked before the password, so when both are empty the reason is
    // "empty_hexemailaddr". The outputs may be partly filled when a reason comes back; use them
    // only after "".
    if (hexEmail.empty())
        return "empty_hexemailaddr";
    if (!DecodeHex(hexEmail, email))
        return "invalid_hexemailaddr";
    // Good hex can still hold no address: "6162" decodes to "ab" and is refused here, while
    // "614062" decodes to "a@b" and passes.
    if (!IsEmailAddress(*email))
        return "invalid_emailaddr";
    if (hexPassword.empty())
        return "empty_hexpassword";
    if (!DecodeHex(hexPassword, password))
        return "invalid_hexpassword";
    return "";
}

}  // namespace

// A question that changes nothing: "create_account" asks whether the address is still free, and
// the account itself is made by CreateAccountAndAddHost.
QvLocalDcAnswer QvLocalDcInstallTime::CheckAuth(const Form& form) {
    const std::string instruction = form.Get("accountinstr");
    if (instruction != "sign_in" && instruction != "create_account")
        return form.BadRequest("bad_accountinstr", "accountinstr: sign_in or create_account");
    std::string email;
    std::string password;
    const std::string problem =
        ReadCredentials(form.Get("hexemailaddr"), form.Get("hexpassword"), &email, &password);
    if (!problem.empty())
        return form.Refused(problem);
    // A region that was sent is given back unchanged, even when empty; "none" stands for one that
    // was not sent. The replies from here on carry it, while the refusals above do not.
    const std::string region =
        form.fields.count("region_id") != 0 ? form.Get("region_id") : std::string("none");
    const std::optional<QvLocalDcAccount> account = accounts_->FindByEmail(email);
    if (instruction == "create_account") {
        // The address and cluster in this refusal are those of the account already stored.
        if (account) {
            return XmlAnswer(
                200, form.AccountReply(false, "account_exists", *account).Add("region_id", region));
        }
        // No account exists yet, so the reply gives back the decoded address and the cluster a new
        // account would get by default.
        return XmlAnswer(200, form.Reply(true, "none")
                                  .Add("emailaddr", email)
                                  .Add("cluster_num", kNewAccountCluster)
                                  .Add("region_id", region));
    }
    // An unknown address, an account stored without a password and a wrong password share one
    // reason, so the reply does not tell them apart.
    if (!account || account->password.empty() || account->password != password)
        return XmlAnswer(200, form.Reply(false, "signin_failed").Add("region_id", region));
    return XmlAnswer(200, form.AccountReply(true, "none", *account).Add("region_id", region));
}

namespace {

// The computer a form adds: its GUID, nickname (sent twice: plain and in
// hex, which must agree) and key.
bool ReadHost(const std::map<std::string, std::string>& fields, const std::string& key,
              QvLocalDcHost* host, std::string* problem) {
    auto get = [&](const char* name) {
        auto found = fields.find(name);
        return found != fields.end() ? found->second : "";
    };
    // The host is filled in before it is checked, so after a false return its contents mean
    // nothing and the caller should use just the problem.
    host->hguid = get("hguid");
    host->nickname = get("nqhost");
    host->platform = get("plat");
    host->privateKeySha1 = KeySha1(key);
    host->privateKeyBytes = static_cast<int64_t>(key.size());
    // The computer's own key opens its uploads (a request without one sends
    // a few placeholder bytes).
    if (key.rfind("-----BEGIN ", 0) == 0)
        host->privateKeyPem = key;
    if (host->hguid.size() != 24) {
        *problem = "hguid has 24 characters";
        return false;
    }
    // The plain name is encoded and compared, not the hex decoded: "pc" must come with "7063". An
    // empty name is refused with the same text.
    if (host->nickname.empty() || HexOf(host->nickname) != get("nqhost_hex")) {
        *problem = "nqhost_hex is not the hex of nqhost";
        return false;
    }
    return true;
}

}  // namespace

QvLocalDcAnswer QvLocalDcInstallTime::AddHost(const Form& form) {
    QvLocalDcHost host;
    std::string problem;
    // The computer is checked before the account is looked up, so a bad GUID answers 400 even when
    // the address is unknown too.
    if (!ReadHost(form.fields, form.key, &host, &problem))
        return form.BadRequest("bad_form", problem);
    const std::optional<QvLocalDcAccount> account = AccountOfHexEmail(form.Get("hexemailaddr"));
    if (!account)
        return form.Refused("no_such_account");
    // On failure the store writes its reason over problem, and that text becomes the "reason" of
    // the reply.
    if (!accounts_->AddHost(account->accountId, host, &problem))
        return form.Refused(problem);
    return XmlAnswer(200, form.AccountReply(true, "none", *account));
}

// The form's values are all checked before the store is touched, so a refused GUID, nickname,
// address or password leaves no account behind.
QvLocalDcAnswer QvLocalDcInstallTime::CreateAccountAndAddHost(const Form& form) {
    QvLocalDcHost host;
    std::string problem;
    if (!ReadHost(form.fields, form.key, &host, &problem))
        return form.BadRequest("bad_form", problem);
    QvLocalDcAccount account;
    problem = ReadCredentials(form.Get("hexemailaddr"), form.Get("hexpassword"), &account.email,
                              &account.password);
    if (!problem.empty())
        return form.Refused(problem);
    // "none", an empty value and text that is not hex all become "none", so neither of these two
    // ids can make the request fail.
    auto decodedOrNone = [](const std::string& hex) {
        std::string text;
        return hex != "none" && DecodeHex(hex, &text) ? text : std::string("none");
    };
    account.programId = decodedOrNone(form.Get("hexprogramid"));
    account.groupId = decodedOrNone(form.Get("hexgroupid"));
    account.uiLanguage = form.Get("uilang");
    const std::string cluster = form.Get("cluster_num");
    // A cluster of three characters other than "000" is kept, such as "205"; "", "000" and "1234"
    // all become "100".
    account.clusterNum = cluster.size() == 3 && cluster != "000" ? cluster : kNewAccountCluster;
    // Add must come first: it is given the account by pointer, and the accountId used by AddHost
    // is read from that same object afterwards. If Add fails, AddHost is not called.
    if (!accounts_->Add(&account, &problem) ||
        !accounts_->AddHost(account.accountId, host, &problem)) {
        return form.Refused(problem);
    }
    return XmlAnswer(200,
                     form.AccountReply(true, "none", account).Add("group_id", account.groupId));
}

// The JSON counterpart of CreateAccountAndAddHost. The address, password and group id come as
// plain text here, not as hex, so nothing is decoded.
QvLocalDcAnswer QvLocalDcInstallTime::CreateAccountInGroup(const QvLocalDcRequest& request) {
    // "result" is the text "true" or "false", as in the XML replies, and not a JSON boolean.
    auto reply = [](int status, bool result, const std::string& reason) {
        return QvLocalDcJsonAnswer(status,
                                   QvLocalDcJsonText(Json{{"result", result ? "true" : "false"},
                                                          {"reason", reason},
                                                          {"qvserver_time", NowGmtMillis()}}));
    };
    // With exceptions turned off, a body that is not JSON gives a discarded value instead of a
    // throw. That value is no object, so it ends in the "bad_request" answer below.
    const Json body = Json::parse(request.body, nullptr, false);
    // A missing member and one that is not a string both read as "", so the checks for empty text
    // below cover wrong types too.
    auto text = [&](const char* key) {
        auto member = body.is_object() ? body.find(key) : body.end();
        return member != body.end() && member->is_string() ? member->get<std::string>() : "";
    };
    if (!body.is_object())
        return reply(400, false, "bad_request");
    if (text("backupClientVersion").empty())
        return reply(200, false, "invalid_version");
    QvLocalDcAccount account;
    account.email = text("emailAddress");
    account.password = text("password");
    // The address is turned into hex first, so the code covers the same text as the "hexemailaddr"
    // of the forms. This check precedes the one on the address, so a request wrong in both answers
    // 400.
    if (text("qvSanity") != QvLocalDcCentralAuthority::SanityCode(HexOf(account.email)))
        return reply(400, false, "bad_qvsanity");
    if (!IsEmailAddress(account.email))
        return reply(200, false, "invalid_emailaddr");
    // The reason keeps the name the forms use, although this password is not hex.
    if (account.password.empty())
        return reply(200, false, "empty_hexpassword");
    account.groupId = text("groupId");
    // A missing group, the group "none" and an empty token share one reason.
    if (account.groupId.empty() || account.groupId == "none" || text("groupToken").empty())
        return reply(200, false, "invalid_group_id");
    // Without a "partnerId" the program is "none"; one that is present but not a string gives "".
    account.programId = body.contains("partnerId") ? text("partnerId") : "none";
    account.uiLanguage = text("locale");
    account.clusterNum = kNewAccountCluster;
    QvLocalDcHost host;
    host.hguid = text("hguid");
    host.nickname = text("computerName");
    // The platform is fixed, as no member of the body is read for it.
    host.platform = "win32";
    host.privateKeySha1 = KeySha1(text("privateKey"));
    host.privateKeyBytes = static_cast<int64_t>(text("privateKey").size());
    if (host.hguid.size() != 24)
        return reply(400, false, "bad_hguid");
    std::string problem;
    // As with the form, Add runs first so that the account has its accountId when the computer is
    // added to it.
    if (!accounts_->Add(&account, &problem) ||
        !accounts_->AddHost(account.accountId, host, &problem)) {
        return reply(200, false, problem);
    }
    return QvLocalDcJsonAnswer(200, QvLocalDcJsonText(Json{{"result", "true"},
                                                           {"reason", "none"},
                                                           {"emailaddr", account.email},
                                                           {"cluster_num", account.clusterNum},
                                                           {"group_id", account.groupId},
                                                           {"qvserver_time", NowGmtMillis()}}));
}
