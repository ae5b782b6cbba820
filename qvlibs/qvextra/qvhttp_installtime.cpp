// QvHttp: the install-time account requests to the central authority.
#include <string>
#include <string_view>

#include "log/qvlog.h"
#include "net/qvnet.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvhttp_installtime.h"
#include "qvhttpjson.h"
#include "qvhttp_r7api.h"
#include "qvhttptransfer.h"
#include "qvprocessid.h"
#include "qvversion.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

constexpr long kInstallTimeTimeoutSeconds = 180;
constexpr int kGroupAccountTimeoutMillis = 180000;
// The file part of a request that sends no key: the first five characters
// of "dummyPostData".
constexpr char kDummyPostData[] = "dummyPostData";
constexpr int kDummyPostDataLength = 5;

// One install-time form: the fields in the order added, ending with the file
// part "qvpostp".
class InstallTimeForm {
public:
    InstallTimeForm(const char* url, const char* path) : url_(QvHttpUrlWithPath(url, path)) {}

    void Add(const char* name, const char* value) {
        if (transfer_.IsValid())
            transfer_.AddFormText(name, value);
    }

    // The head of the forms that add this computer to an account: "version",
    // "cluster_num", "plat", "hguid", "hexemailaddr".
    void AddHostHead(const char* hguid, const char* hexEmail) {
        Add("version", kQvClientVersion);
        Add("cluster_num", QvHttpClusterNumOfUrl(&url_).GetCStr());
        Add("plat", "win32");
        Add("hguid", hguid);
        Add("hexemailaddr", hexEmail);
    }

    // "nqhost_hex" and "nqhost".
    void AddNickname(const QvString& nickname) {
        QvString hex;
        QvUtil::HexEncodeQvString(&nickname, &hex);
        Add("nqhost_hex", hex.GetCStr());
        Add("nqhost", nickname.GetCStr());
    }

    // "qvsanity" of the value.
    void AddSanity(const char* value) {
        const QvString text(value != nullptr ? value : "");
        QvString sanity;
        QvUtil::MakeQvSanityCode(&text, &sanity);
        Add("qvsanity", sanity.GetCStr());
    }

    // Posts the form with the key's bytes (or "dummy") as its last part.
    // True when the data centre answered 200; its answer goes to *reply
    // whenever a status arrived.
    bool Post(const QvString* key, const char* failureTag, QvString* reply) {
        if (!transfer_.IsValid())
            return false;
        if (key != nullptr) {
            transfer_.AddFormFile("qvpostp", "qvdatap.zip", key->GetCStr(), key->GetLength());
        } else {
            transfer_.AddFormFile("qvpostp", "qvdatap.zip", kDummyPostData, kDummyPostDataLength);
        }
        transfer_.SetOptionBlock(url_.GetCStr(),
                                 QvHttpTimeout::FromSeconds(kInstallTimeTimeoutSeconds),
                                 kQvHttpUserAgent);
        QvHttpFailureLine failureLine;
        failureLine.tag = failureTag;
        return QvHttpPerformAndDeliver(&transfer_, failureLine, reply, nullptr);
    }

private:
    QvString url_;
    QvHttpTransfer transfer_;
};

// This computer's nickname now.
QvString CurrentHostNickname() {
    QvString shortName;
    QvNet::GetShortHostName(&shortName);
    char localDateTime[kDateTimeCharsSize];
    GetLocalDateTimeChars(localDateTime);
    return QvHttpHostNickname(shortName.GetCStr(), localDateTime);
}

// The text that hex decodes to; empty when it is not hex.
std::string DecodedHex(const char* hex) {
    QvString decoded;
    QvUtil::HexDecodeToQvString(hex != nullptr ? hex : "", &decoded);
    return std::string(decoded.GetCStr(), static_cast<size_t>(decoded.GetLength()));
}

}  // namespace

QvString QvHttpHostNickname(const char* shortHostName, const char* localDateTime) {
    QvString nickname(shortHostName != nullptr ? shortHostName : "");
    if (!nickname.EndsWith("_"))
        nickname.Append("_");
    QvString date = QvString(localDateTime != nullptr ? localDateTime : "").Substring(0, 8);
    date.Insert(6, "_");
    date.Insert(4, "_");
    nickname.Append(&date);
    return nickname;
}

QvString QvHttpClusterNumOfUrl(const QvString* url) {
    for (const char* start : {"https://ca", "http://ca"}) {
        if (url->StartsWith(start))
            return url->Substring(static_cast<int32_t>(std::char_traits<char>::length(start)), 3);
    }
    return QvString("000");
}

bool QvHttp::DoHttpPostAtInstallTimeCheckUser(const char* url, const char* hexUserId, int,
                                              QvString* reply) {
    if (reply == nullptr)
        return false;
    reply->Clear();
    InstallTimeForm form(url, kQvDcCheckUserPath);
    form.Add("version", kQvClientVersion);
    form.Add("hexuserid", hexUserId);
    form.AddSanity(hexUserId);
    return form.Post(nullptr, "QvHttp::DoHttpPostAtInstallTimeCheckU PARTIAL_FILE_A1t", reply);
}

bool QvHttp::DoHttpPostAtInstallTimeCheckHguid(const char* url, const char* hguid,
                                               const QvString* publicKey, const char* ibsCode, int,
                                               QvString* reply) {
    if (reply == nullptr)
        return false;
    reply->Clear();
    const QvString noKey;
    InstallTimeForm form(url, kQvDcCheckHguidPath);
    form.Add("version", kQvClientVersion);
    form.Add("hguid", hguid);
    form.Add("ibs_code", ibsCode);
    form.AddSanity(hguid);
    return form.Post(publicKey != nullptr ? publicKey : &noKey,
                     "QvHttp::DoHttpPostAtInstallTimeCheckU PARTIAL_FILE_A11u", reply);
}

bool QvHttp::DoHttpPostAtInstallTimeCheckAuth(const char* url, const char* accountInstruction,
                                              const char* hexEmail, const char* hexPassword, int,
                                              QvString* reply, const char* region) {
    if (reply == nullptr)
        return false;
    reply->Clear();
    InstallTimeForm form(url, kQvDcCheckAuthPath);
    form.Add("version", kQvClientVersion);
    form.Add("accountinstr", accountInstruction);
    form.Add("hexemailaddr", hexEmail);
    form.Add("hexpassword", hexPassword);
    form.AddSanity(hexEmail);
    if (region != nullptr && region[0] != '\0') {
        QvString lowerRegion(region);
        lowerRegion.ToLower();
        form.Add("region_id", lowerRegion.GetCStr());
    }
    return form.Post(nullptr, "QvHttp::DoHttpPostAtInstallTimeCheckU PARTIAL_FILE_A66", reply);
}

bool QvHttp::DoHttpPostAtInstallTimeAddHost(const char* url, const char* hguid,
                                            const char* hexEmail, const QvString* privateKey, int,
                                            QvString* reply) {
    if (reply == nullptr)
        return false;
    reply->Clear();
    const QvString noKey;
    InstallTimeForm form(url, kQvDcAddHostPath);
    form.AddHostHead(hguid, hexEmail);
    form.AddNickname(CurrentHostNickname());
    form.AddSanity(hexEmail);
    return form.Post(privateKey != nullptr ? privateKey : &noKey,
                     "QvHttp::DoHttpPostAtInstallTimeCheckU PARTIAL_FILE_A1", reply);
}

bool QvHttp::DoHttpPostAtInstallTimeCreateAccountAndAddHost(
    const char* url, const char* hguid, const char* hexEmail, const char* hexPassword,
    const char* hexProgramId, const QvString* privateKey, int, const char* uiLanguage,
    QvString* reply, const char* hexGroupId, const char* hexGroupInstallToken) {
    if (reply == nullptr)
        return false;
    reply->Clear();
    const QvString noKey;
    InstallTimeForm form(url, kQvDcCreateAccountAndAddHostPath);
    form.AddHostHead(hguid, hexEmail);
    form.Add("hexpassword", hexPassword);
    form.Add("hexprogramid", hexProgramId);
    form.AddNickname(CurrentHostNickname());
    form.Add("uilang", uiLanguage);
    form.Add("hexgroupid", hexGroupId != nullptr ? hexGroupId : "none");
    form.Add("hexgroupinstalltoken",
             hexGroupInstallToken != nullptr ? hexGroupInstallToken : "none");
    form.AddSanity(hexEmail);
    return form.Post(privateKey != nullptr ? privateKey : &noKey,
                     "QvHttp::DoHttpPostAtInstallTimeCreateAccountAndAddHost PARTIAL_FILE_A1Z ",
                     reply);
}

bool QvHttp::DoHttpPostAtInstallTimeCreateAccountInGroupAndAddBackupClient(
    const char* url, const char* hguid, const char* hexEmail, const char* hexPassword,
    const char* hexProgramId, const QvString* privateKey, int, const char* uiLanguage,
    QvString* reply, const char* hexGroupId, const char* hexGroupInstallToken) {
    if (reply == nullptr)
        return false;
    reply->Clear();
    const bool hasProgramId = hexProgramId != nullptr && std::string_view(hexProgramId) != "none";
    auto groupValue = [](const char* hex) {
        return hex != nullptr ? DecodedHex(hex) : std::string("none");
    };
    const QvString hexEmailText(hexEmail != nullptr ? hexEmail : "");
    QvString sanity;
    QvUtil::MakeQvSanityCode(&hexEmailText, &sanity);

    QvHttpJson fields;
    fields["emailAddress"] = DecodedHex(hexEmail);
    fields["password"] = DecodedHex(hexPassword);
    if (hasProgramId)
        fields["partnerId"] = DecodedHex(hexProgramId);
    fields["hguid"] = hguid != nullptr ? hguid : "";
    fields["computerName"] = CurrentHostNickname().GetCStr();
    fields["qvSanity"] = sanity.GetCStr();
    fields["backupClientVersion"] = kQvClientVersion;
    fields["privateKey"] = QvHttpJsonText(privateKey);
    fields["groupId"] = groupValue(hexGroupId);
    fields["groupToken"] = groupValue(hexGroupInstallToken);
    fields["locale"] = uiLanguage != nullptr ? uiLanguage : "";

    const QvString requestUrl = QvHttpUrlWithPath(url, kQvDcCreateAccountInGroupPath);
    QvString body;
    if (!QvHttpWriteJsonBody(fields, &body)) {
        QvLogPrintf(
            "QvHttp::DoHttpPostAtInstallTimeCreateAccountInGroupAndAddBackupClient processid=%u, "
            "of url=%s failed with : a value of the request is not UTF-8, nothing sent",
            QvGetCurrentProcessId(), requestUrl.GetCStr());
        return false;
    }
    if (R7_MakeNetworkApiCall(&requestUrl, &body, reply, kGroupAccountTimeoutMillis, nullptr))
        return true;
    QvLogPrintf(
        "QvHttp::DoHttpPostAtInstallTimeCreateAccountInGroupAndAddBackupClient processid=%u, of "
        "url=%s failed with : %s",
        QvGetCurrentProcessId(), requestUrl.GetCStr(), QvHttpJsonForLog(reply).c_str());
    return false;
}
