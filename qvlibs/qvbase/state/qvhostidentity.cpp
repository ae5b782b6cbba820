// This computer's identity as the install file records it (host GUID,
// cluster number and the prefix done lines carry), the rotating host id, and
// the account login taken over from the last host-information reply.
#include <cstdlib>
#include <string>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvprocessid.h"
#include "settings/qvinfomanager.h"
#include "state/qvstateinternal.h"
#include "state/qvinstallerdirs.h"
#include "state/qvuiutil.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

constexpr char kNineHguid[] = "999999999999999999999999";
constexpr int kHguidLength = 24;
constexpr char kDefaultClusterNum[] = "000";
constexpr int kClusterNumLength = 3;
constexpr int kPrefixLength = 9;

// The rotating host id file: "current_previous", two ids of the host GUID's form.
constexpr char kRotatingIdName[] = "qvtrack_rotating_host_id.txt";
constexpr int kRotatingIdLength = 2 * kHguidLength + 1;
constexpr char kUnreadableRotatingId[] =
    "999999999999999999999999_999999999999999999999999";
constexpr char kMalformedRotatingId[] =
    "989899999999999999999999_989899999999999999999999";
constexpr int kRotatingIdWriteAttempts = 10;
constexpr int kRotatingIdWriteSleepMillis = 10;

// Null until first use; deleted by QvUiUtil::FreeCachedInstallInfo.
QvString* g_hguidCache = nullptr;
QvString* g_clusterNumCache = nullptr;
QvString* g_prefixCache = nullptr;
// Kept for the process once greater than 0.
int64_t g_embeddedHguidMillis = 0;
// The rotating host id file's path, built on first use.
QvString* g_rotatingIdPath = nullptr;

void InstallFilePath(QvString* path) {
    QvFile::GetInstallDir(path);
    path->Append("qvinstall.xml");
}

// The attribute of the install file into value (empty when the file or the
// attribute is not there, or the file could not be read); the read's outcome.
// One open of the file, no separate look at its facts.
QvReadOutcome ReadInstallAttribute(const char* name, QvString* value) {
    QvString path;
    InstallFilePath(&path);
    value->Clear();
    std::string text;
    const QvReadOutcome read = QvReadWholeFile(path.GetCStr(), &text);
    if (read == QvReadOutcome::kRead) {
        QvFile::GetUniqueStrAttrFromXmlSnippet(text.c_str(), name, value);
    }
    return read;
}

// Writes the pair through a temporary file of this process and a move, so
// that another program never reads half a pair (a reader that saw one would
// delete the file and lose the previous id).
void WriteRotatingId(const QvString& path, const QvString& pair) {
    QvString tmp(&path);
    tmp.AppendFormat("%u.tmp", QvGetCurrentProcessId());
    for (int attempt = 0; attempt < kRotatingIdWriteAttempts; ++attempt) {
        if (QvFile::WriteQvStringToFile(tmp.GetCStr(), &pair) && QvFile::AtomicMove(&tmp, &path)) {
            return;
        }
        QvSleep(kRotatingIdWriteSleepMillis);
    }
    QvBestEffort(QvFile::DeleteFile(&tmp), "clean-up of our temporary");
}

}  // namespace

bool QvUiUtil::Installer_GetThisMachinesHguid() {
    if (g_hguidCache == nullptr) {
        return false;
    }
    g_hguidCache->Clear();
    // Only an install file seen to be missing makes a fresh install.
    QvString path;
    InstallFilePath(&path);
    std::string text;
    const QvReadOutcome read = QvReadWholeFile(path.GetCStr(), &text);
    if (read == QvReadOutcome::kMissing) {
        QvLog(
            "In QvUiUtil::Installer_GetThisMachinesHguid no qvinstall.xml so probably a fresh "
            "install ");
        return false;
    }
    if (read == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: In QvUiUtil::Installer_GetThisMachinesHguid could not read %s",
                    path.GetCStr());
        return false;
    }
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(text.c_str(), "hguid", g_hguidCache)) {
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
        ReadInstallAttribute("hguid", g_hguidCache);
        g_hguidCache->ToLower();
        if (g_hguidCache->GetLength() != kHguidLength && !Installer_GetThisMachinesHguid()) {
            QvLog(
                "ERROR: failed to get correct hguid from qvinstall.xml, or reg, falling back to "
                "999999999999999999999999");
            // An install file that is there but could not be read names
            // some computer: the stand-in serves this call alone, and the
            // next call reads the file again.
            QvString path;
            InstallFilePath(&path);
            std::string bytes;
            if (QvReadWholeFile(path.GetCStr(), &bytes) == QvReadOutcome::kUnreadable) {
                delete g_hguidCache;
                g_hguidCache = nullptr;
                if (output != nullptr) {
                    output->Set(kNineHguid);
                }
                return;
            }
            g_hguidCache->Set(kNineHguid);
        }
    }
    if (output != nullptr) {
        output->Set(g_hguidCache);
    }
}

bool QvUiUtil::GetClusterNum(QvString* output) {
    if (g_clusterNumCache == nullptr) {
        // Only a number read from the install file is kept: a read that
        // failed once (or an install file without one) gives the stand-in
        // for this call alone, and the next call reads the file again.
        QvString read;
        ReadInstallAttribute("cluster_num", &read);
        read.Trim();
        read.ToLower();
        if (read.GetLength() != kClusterNumLength) {
            QvLogPrintf("ERROR: QvUiUtil::GetClusterNum - no cluster_num of %d characters could "
                        "be read from qvinstall.xml (read \"%s\"), using %s for now",
                        kClusterNumLength, read.GetCStr(), kDefaultClusterNum);
            if (output != nullptr) {
                output->Set(kDefaultClusterNum);
            }
            return false;
        }
        g_clusterNumCache = new QvString(&read);
    }
    if (output != nullptr) {
        output->Set(g_clusterNumCache);
    }
    return true;
}

bool QvUiUtil::Get9DigitClusterPrefixHguidStr(QvString* output) {
    if (g_prefixCache == nullptr) {
        QvString prefix;
        const bool clusterKnown = GetClusterNum(&prefix);
        QvString hguid;
        GetHguidWithFallback(&hguid);
        for (int index : {0, 1, 2, 3, 4, 6}) {
            prefix.AppendChar(index < hguid.GetLength() ? hguid.GetCharAt(index) : '9');
        }
        // A prefix built of a stand-in is nobody's: it is handed out for
        // this call alone and never kept.
        if (!clusterKnown || hguid.Equals(kNineHguid)) {
            if (output != nullptr) {
                output->Set(&prefix);
            }
            return false;
        }
        g_prefixCache = new QvString(&prefix);
    } else if (g_prefixCache->GetLength() != kPrefixLength) {
        QvLog("ERROR: QvUiUtil::Get9DigitClusterPrefixHguidStr not_9");
    }
    if (output != nullptr) {
        output->Set(g_prefixCache);
    }
    return true;
}

int64_t QvUiUtil::GetGmtMillisEmbeddedInThisHguid() {
    InitGlobalStatePaths();
    if (g_embeddedHguidMillis > 0) {
        return g_embeddedHguidMillis;
    }
    QvString hguid;
    GetHguidWithFallback(&hguid);
    g_embeddedHguidMillis = GetGmtMillisEmbeddedInHguid(hguid.GetCStr());
    return g_embeddedHguidMillis;
}

void QvUiUtil::FreeCachedInstallInfo() {
    delete g_hguidCache;
    g_hguidCache = nullptr;
    delete g_clusterNumCache;
    g_clusterNumCache = nullptr;
    delete g_prefixCache;
    g_prefixCache = nullptr;
    QvInfoManager::FreeCachedHguid();
}

void QvUiUtil::GetCurrentRotatingHostId(QvString* output) {
    if (output == nullptr) {
        return;
    }
    if (g_rotatingIdPath == nullptr) {
        g_rotatingIdPath = new QvString(ReportsDirFilePath(kRotatingIdName));
    }
    const QvString& path = *g_rotatingIdPath;
    QvString pair;
    // A pair the disk would not show is not replaced by a fresh one: that
    // would lose the previous id.
    QvString text;
    const QvReadOutcome read = QvReadWholeFile(path.GetCStr(), &text);
    if (read == QvReadOutcome::kMissing) {
        QvString second;
        ComposeMachineIdFromMacAddress(&pair);
        ComposeMachineIdFromMacAddress(&second);
        pair.AppendChar('_');
        pair.Append(&second);
        WriteRotatingId(path, pair);
        output->Set(&pair);
        return;
    }
    if (read != QvReadOutcome::kRead) {
        QvLogPrintf("ERROR: QvUiUtil::GetCurrentRotatingHostId failed read: %s", path.GetCStr());
        output->Set(kUnreadableRotatingId);
        return;
    }
    text.Trim();
    if (text.GetLength() != kRotatingIdLength) {
        QvLogPrintf("ERROR: QvUiUtil::GetCurrentRotatingHostId bad Length=%d, so deleting file: %s",
                    text.GetLength(), path.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&path), "a malformed id is made anew");
        output->Set(kMalformedRotatingId);
        return;
    }
    QvString current = text.Substring(0, kHguidLength);
    char madeOn[kDateTimeCharsSize];
    GmtMillisToDateTimeChars(madeOn, GetGmtMillisEmbeddedInHguid(current.GetCStr()));
    QvString today;
    GetGmtDateStr(&today);
    if (QvStrncmp(madeOn, today.GetCStr(), 8) == 0) {
        output->Set(&text);
        return;
    }
    ComposeMachineIdFromMacAddress(&pair);
    pair.AppendChar('_');
    pair.Append(&current);
    WriteRotatingId(path, pair);
    output->Set(&pair);
}

void QvUiUtil::SyncQvLoginIntoQvInfo(bool* changed) {
    InitGlobalStatePaths();
    if (changed != nullptr) {
        *changed = false;
    }
    if (!QvFile::FileExists(&global_qvdc_synchostinfoXml)) {
        return;
    }
    QvString login;
    if (!QvFile::GetUniqueStrAttrFromXmlFile(global_qvdc_synchostinfoXml.GetCStr(), "qvlogin",
                                             &login) ||
        login.GetLength() < 2 || login.EqualsNoCase("none") ||
        login.Equals(&QvInfoManager::GetQvLogin())) {
        return;
    }
    bool saved = SaveUsernamePasswordIntoQvInfoXml(&login);
    if (changed != nullptr) {
        *changed = saved;
    }
}

namespace qvstate {

void ForgetHostIdentityCaches() {
    g_embeddedHguidMillis = 0;
    delete g_rotatingIdPath;
    g_rotatingIdPath = nullptr;
}

}  // namespace qvstate
