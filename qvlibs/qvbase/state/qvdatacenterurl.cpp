// The data centre's addresses: the central authority from the install file
// and the addresses derived from it, one table for every kind.
#include "state/qvdatacenterurl.h"

#include <mutex>
#include <string>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvdeployment.h"
#include "state/qvstateinternal.h"
#include "state/qvuiutil.h"

namespace {

constexpr char kCentralAuthorityPrefix[] = "https://ca";

// How each kind is made from the central authority's address: the first
// replacedLength characters give way to replacement (and, for the API server,
// the domain label is swapped); an address that does not begin
// "https://ca" gives the fallback. A kind without a replacement is a fixed
// address (fallback) or, with none either, the central authority's own.
struct UrlKindRow {
    int kind;
    int replacedLength;
    const char* replacement;
    bool swapsDomainLabel;
    const char* fallback;
};

const UrlKindRow kUrlKinds[] = {
    {kQvUrlKindPublicWebSite, 13, "http://www", false, kQvHomePageUrl},
    {kQvUrlKindAccountWebSite, 13, "https://secure", false, kQvAccountWebSiteUrl},
    {kQvUrlKindCentralAuthority, 0, nullptr, false, nullptr},
    {kQvUrlKindCloudApi, 10, "https://api", true, kQvProductionCloudApiUrl},
    {kQvUrlKindHelpCentre, 0, nullptr, false, kQvHelpCentreUrl},
};

std::mutex g_urlMutex;
QvString* g_centralAuthorityUrl = nullptr;  // ends with "/"; lives for the process

// The central authority's address from the install file into url; false
// when the file is there but could not be read: url then holds the
// production address for this request only, and the next one reads again.
bool ReadCentralAuthorityUrl(QvString* url) {
    QvString installFile;
    QvFile::GetInstallDir(&installFile);
    installFile.Append("qvinstall.xml");
    std::string contents;
    QvReadOutcome outcome = QvReadWholeFile(installFile.GetCStr(), &contents);
    if (outcome == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: GetDataCenterUrlWithTrailingSlash() - could not read file: %s, so "
                    "falling back to CLUSTER_0 in PRODUCTION for this request only",
                    installFile.GetCStr());
        url->Set(kQvProductionCentralAuthorityUrl);
        return false;
    }
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(contents.c_str(), "qvcaurl", url) ||
        url->GetLength() <= 2) {
        if (QvFile::GetUniqueStrAttrFromXmlSnippet(contents.c_str(), "qvurl", url) &&
            url->GetLength() > 2) {
            url->ReplaceFirst(0, "//ul", "//ca000");
        } else {
            QvLogPrintf(
                "ERROR: GetDataCenterUrlWithTrailingSlash() first time - falling back to "
                "CLUSTER_0 in PRODUCTION because could not find any contents of file: %s",
                installFile.GetCStr());
            url->Set(kQvProductionCentralAuthorityUrl);
        }
    }
    if (!url->EndsWith("/")) {
        url->AppendChar('/');
    }
    return true;
}

// Replaces the central authorities' domain label (between two dots, at index
// 14 or later) by the cloud-storage API's.
void SwapDomainLabel(QvString* url) {
    if (url->GetLength() <= 14) {
        return;
    }
    QvString dotted(".");
    dotted.Append(kQvCentralAuthorityDomainLabel);
    dotted.AppendChar('.');
    int32_t at = url->Find(13, &dotted);
    if (at >= 13) {
        url->ReplaceRange(at + 1, dotted.GetLength() - 2, kQvCloudApiDomainLabel);
    }
}

}  // namespace

void GetDataCenterUrlWithTrailingSlash(QvString* output, int theTypeToRet) {
    QvUiUtil::InitGlobalStatePaths();
    if (output == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_urlMutex);
        if (g_centralAuthorityUrl != nullptr) {
            output->Set(g_centralAuthorityUrl);
        } else if (ReadCentralAuthorityUrl(output)) {
            g_centralAuthorityUrl = new QvString(output);
        }
    }
    const UrlKindRow* row = nullptr;
    for (const UrlKindRow& candidate : kUrlKinds) {
        if (candidate.kind == theTypeToRet) {
            row = &candidate;
        }
    }
    if (row == nullptr) {
        QvLogPrintf(
            "ERROR: GetDataCenterUrlWithTrailingSlash() unknown theTypeToRet=%d - case which does "
            "not exist, returning: %s",
            theTypeToRet, output->GetCStr());
        return;
    }
    if (row->replacement == nullptr) {
        if (row->fallback != nullptr) {
            output->Set(row->fallback);
        }
        return;
    }
    if (!output->StartsWith(kCentralAuthorityPrefix)) {
        QvLogPrintf(
            "ERROR: GetDataCenterUrlWithTrailingSlash() www case %d - falling back to %s because "
            "cannot understand URL: %s",
            theTypeToRet, row->fallback, output->GetCStr());
        output->Set(row->fallback);
        return;
    }
    output->ReplaceRange(0, row->replacedLength, row->replacement);
    if (row->swapsDomainLabel) {
        SwapDomainLabel(output);
    }
}

namespace qvstate {

void ForgetDataCenterUrlCache() {
    std::lock_guard<std::mutex> lock(g_urlMutex);
    delete g_centralAuthorityUrl;
    g_centralAuthorityUrl = nullptr;
}

}  // namespace qvstate
