// This computer's host GUID as the shared-state helpers keep it.
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"

namespace {

QvString* g_hguidCache = nullptr;

void InstallFilePath(QvString* path) {
    QvFile::GetInstallDir(path);
    path->Append("qvinstall.xml");
}

}  // namespace

bool QvUiUtil::Installer_GetThisMachinesHguid() {
    if (g_hguidCache == nullptr) {
        return false;
    }
    g_hguidCache->Clear();
    QvString path;
    InstallFilePath(&path);
    if (!QvFile::FileExists(path.GetCStr())) {
        QvLog(
            "In QvUiUtil::Installer_GetThisMachinesHguid no qvinstall.xml so probably a fresh "
            "install ");
        return false;
    }
    if (QvFile::GetUniqueStrAttrFromXmlFile(path.GetCStr(), "hguid", g_hguidCache)) {
        return true;
    }
    QvLog(
        "ERROR: In QvUiUtil::Installer_GetThisMachinesHguid found qvinstall.xml but could not find "
        "hguid");
    return false;
}

void QvUiUtil::GetHguidWithFallback(QvString* output) {
    if (g_hguidCache == nullptr) {
        g_hguidCache = new QvString();
        QvString path;
        InstallFilePath(&path);
        QvFile::GetUniqueStrAttrFromXmlFile(path.GetCStr(), "hguid", g_hguidCache);
        g_hguidCache->ToLower();
        if (g_hguidCache->GetLength() != 24 && !Installer_GetThisMachinesHguid()) {
            QvLog(
                "ERROR: failed to get correct hguid from qvinstall.xml, or reg, falling back to "
                "999999999999999999999999");
            g_hguidCache->Set("999999999999999999999999");
        }
    }
    if (output != nullptr) {
        output->Set(g_hguidCache);
    }
}

void QvUiUtil::FreeCachedHguid() {
    delete g_hguidCache;
    g_hguidCache = nullptr;
    QvInfoManager::FreeCachedHguid();
}
