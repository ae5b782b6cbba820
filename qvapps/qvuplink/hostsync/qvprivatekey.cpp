/*
 * Builds one post to the central authority's host-key address from the install file's hguid, the
 * account's public key and the caller's two key texts, and passes the answer back without
 * interpreting it.
 */
#include "hostsync/qvprivatekey.h"

#include "hostsync/qvhostsyncfiles.h"
#include "log/qvlog.h"
#include "qvdcservices.h"
#include "qvdeployment.h"
#include "qvhttp.h"
#include "settings/qvinfomanager.h"
#include "state/qvdatacenterurl.h"
#include "text/qvstring.h"

bool DoHttpPostSetPrivateEncryptionKey(const char* oldKeyHex, const char* newKeyHex,
                                       QvString* reply) {
    if (reply == nullptr) {
        return false;
    }
    // The post uses nothing of the record.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    QvString url;
    // The path is appended without a separator, so the base address has to end in a slash.
    GetDataCenterUrlWithTrailingSlash(&url, kQvUrlKindCentralAuthority);
    url.Append(kQvDcHostKeyPath);
    const QvString hguid = QvHguidOfInstallFile();
    QvString publicKey;
    QvString publicKeyPath;
    // Read before anything is sent, so a missing public key ends the call with no request made.
    if (!QvReadAccountPublicKey(&publicKey, &publicKeyPath)) {
        QvLogPrintf("ERROR: DoHttpPostSetPrivateEncryptionKey, could not read pubKeyFile: %s",
                    publicKeyPath.GetCStr());
        return false;
    }
    // The public key goes as bytes with an explicit length. The log lines around the post name the
    // address, not the keys.
    if (!QvHttp::HttpPostToUrlSetPrivateEncKey(
            url.GetCStr(), hguid.GetCStr(), kQvDataCenterCheckValue, oldKeyHex, newKeyHex,
            reinterpret_cast<const unsigned char*>(publicKey.GetCStr()), publicKey.GetLength(),
            reply)) {
        QvLogPrintf("ERROR: post of url failed: %s", url.GetCStr());
        return false;
    }
    QvLogPrintf("successfully posted to url and got response: %s", url.GetCStr());
    return true;
}
