/*
 * Reports this host's state to the data centre and carries out what the answer asks.
 * ComposeClientVersionReport opens up a statistics element, or a default one, renames and inserts
 * attributes and closes it again. DoFetchClientVersionXml posts that text scrambled, checks the
 * answer and stores it, then hands it to the two Follow functions, which do no more than write
 * small files. They read the reply in memory, not the stored file, so a failed write does not hold
 * back an order.
 */
#include "hostsync/qvclientversion.h"

#include <cstdlib>
#include <cstring>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "hostsync/qvhostsyncfiles.h"
#include "hostsync/qvreportattributes.h"
#include "log/qvlog.h"
#include "qvdcservices.h"
#include "qvdeployment.h"
#include "qvhttp.h"
#include "qvversion.h"
#include "settings/qvinfomanager.h"
#include "state/qvdatacenterurl.h"
#include "state/qvinstallerdirs.h"
#include "state/qvuiutil.h"
#include "state/qvupsellhistory.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

// The file list creator's category counts, renamed "zz_..." in the report.
constexpr const char* kCategoryCounts[] = {
    "docsnum",          "docstotbytes",          "spreadsheetsnum",    "spreadsheetstotbytes",
    "presentationsnum", "presentationstotbytes", "financialnum",       "financialtotbytes",
    "pictnum",          "picttotbytes",          "musicnum",           "musictotbytes",
    "videonum",         "videototbytes",         "emailnum",           "emailtotbytes",
    "zipsnum",          "zipstotbytes",          "browserfavoritesnum", "browserfavoritestotbytes",
    "othernum",         "othertotbytes",         "everythingnum",      "everythingtotbytes",
};

// Written to the flag file without a terminating zero, because strlen gives the length.
constexpr char kSelfDestructText[] = "nuke_and_pave";

// An empty text counts as all digits, since the loop finds nothing to refuse. The caller therefore
// checks for exactly 14 characters first.
bool IsAllDigits(const QvString& text) {
    for (int32_t i = 0; i < text.GetLength(); ++i) {
        if (text.GetCharAt(i) < '0' || text.GetCharAt(i) > '9') {
            return false;
        }
    }
    return true;
}

// Builds an element that passes through the same later steps as a real one. One id fills both
// "hguid" and "ahguid", and the category names still lack "zz_" because RenameCategoryCounts adds
// it afterwards.
QvString DefaultInfoElement() {
    QvString now;
    GetGmtDateTimeStr(&now);
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    QvString element;
    element.Format(
        "<info datetime=\"%s\" aonlinename=\"unknown\" plat=\"win32\" osdetail=\"unknown\" "
        "hguid=\"%s\" ahguid=\"%s\" ahguidcreated=\"unknown\"",
        now.GetCStr(), hguid.GetCStr(), hguid.GetCStr());
    for (const char* name : kCategoryCounts) {
        element.AppendFormat(" %s=\"0\"", name);
    }
    // The caller cuts off only the last two characters, so the space before them stays and the
    // default report has two spaces before its first appended attribute.
    element.Append(" />");
    return element;
}

// The first "info" element of the file list creator's statistics, trimmed;
// the default element when there is none of at least 20 characters.
QvString FileStatisticsElement() {
    QvString path(InstallerDirInfoLookup(kQvDirScanners));
    path.Append("filestats.xml");
    QvString text;
    QvString element;
    // A failed read and a missing tag only log a warning. Both leave the element empty, and the
    // length test at the end then picks the default.
    if (!QvFile::ReadFileIntoQvString(path.GetCStr(), &text)) {
        QvLogPrintf("WARNING: DoFetchClientVersionXml, no filestats.xml here: %s", path.GetCStr());
    } else {
        QvStringVector elements;
        if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, "info", &elements) ||
            elements.GetCount() == 0) {
            QvLogPrintf("WARNING: DoFetchClientVersionXml, no info tag in filestats.xml here: %s",
                        path.GetCStr());
        } else {
            element.Set(elements.GetAt(0));
            element.Trim();
        }
    }
    // An info element holding just a="1" is 14 characters long and is replaced by the default,
    // while one with a date and a few counts is kept.
    return element.GetLength() < 20 ? DefaultInfoElement() : element;
}

// Gives the first occurrence of each category attribute the prefix "zz_".
void RenameCategoryCounts(QvString* element) {
    for (const char* name : kCategoryCounts) {
        QvString attribute;
        // The leading space and the equals sign make the search match a whole attribute name. A
        // name already renamed has an underscore before it instead of the space and is not found
        // again.
        attribute.Format(" %s=", name);
        const int32_t at = element->Find(0, attribute.GetCStr());
        if (at >= 0) {
            // The offset of 1 steps over the space, so " docsnum=" becomes " zz_docsnum=".
            element->Insert(at + 1, "zz_");
        }
    }
}

// Orders to destroy this host's client.
void FollowSelfDestructOrders(const QvString& reply, const QvString& ourHguid) {
    QvStringVector orders;
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&reply, "selfdestruct", &orders);
    if (orders.GetCount() == 0) {
        QvLog("clientversion.xml did not contain any self destruct codes");
        return;
    }
    QvLogPrintf("clientversion.xml found %d self destruct codes", orders.GetCount());
    for (int32_t i = 0; i < orders.GetCount(); ++i) {
        QvString hguid;
        // An order without a readable "hguid" is skipped, and the orders after it are still looked
        // at.
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(orders.GetAt(i)->GetCStr(), "hguid", &hguid)) {
            QvLog("Not parse clientversion.xml self destruct hguid");
            continue;
        }
        // Both ids must have 24 characters before they are compared. Without that, a host whose
        // own id came back empty would match an order with an empty id.
        if (ourHguid.GetLength() == 24 && hguid.GetLength() == 24 && hguid.Equals(&ourHguid)) {
            QvString flag(InstallerDirInfoLookup(kQvDirUpdates));
            flag.Append("qvflag_selfdestructflag.txt");
            // A failed write is tolerated and does not stop the rest of the exchange.
            QvBestEffort(
                QvFile::WriteFileToDisk(flag.GetCStr(), kSelfDestructText,
                                        static_cast<int32_t>(std::strlen(kSelfDestructText))),
                "the server repeats its order");
            QvLog("NOTE: clientversion.xml told me to self destruct");
        }
    }
}

// Requests to heal this host (or all hosts).
void FollowSelfHealRequests(const QvString& reply, const QvString& ourHguid) {
    QvStringVector requests;
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&reply, "initiate_selfheal", &requests);
    if (requests.GetCount() == 0) {
        QvLog("clientversion.xml did not contain any initiate_selfheal req");
        return;
    }
    QvLogPrintf("clientversion.xml found %d initiate_selfheal req", requests.GetCount());
    for (int32_t i = 0; i < requests.GetCount(); ++i) {
        const char* request = requests.GetAt(i)->GetCStr();
        QvString target;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(request, "hguid_to_heal", &target)) {
            QvLog("Not parse clientversion.xml initiate_selfheal hguid");
            continue;
        }
        // A request is taken when it names "all" or exactly this host. Requests for other hosts
        // are passed over without a log line.
        if (!target.Equals("all") && !target.Equals(&ourHguid)) {
            continue;
        }
        QvString when;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(request, "heal_datetime", &when)) {
            QvLog("Not parse clientversion.xml heal_datetime");
            continue;
        }
        // The time names a marker file of the reports folder: digits only.
        if (when.GetLength() != 14 || !when.StartsWith("20") || !IsAllDigits(when)) {
            continue;
        }
        QvString marker;
        marker.Format("qvh_%s_fin.txt", when.GetCStr());
        // A heal is asked for only when its finish marker is not there; one
        // that could not be looked at is looked at again next time.
        int64_t markerBytes = 0;
        // Any outcome but kMissing skips the request, so a read error cannot start a heal that may
        // already be finished.
        if (QvReadFileSize(ReportsDirFilePath(marker.GetCStr()).GetCStr(), &markerBytes) !=
            QvReadOutcome::kMissing) {
            continue;
        }
        const QvString healRequest = ReportsDirFilePath("qvheal_request.txt");
        // The request file holds just the 14 digits. When several requests of one reply qualify,
        // each replaces the file and the last one written stands.
        QvBestEffort(QvFile::ReplaceFileThroughTemporary(&healRequest, &when, 1, 3, 100),
                     "the server repeats its request");
        QvLogPrintf("NOTE: clientversion.xml told me to initiate a self_heal: %s", when.GetCStr());
    }
}

}  // namespace

QvString QvClientVersionFilePath() {
    QvString path(InstallerDirInfoLookup(kQvDirUpdates));
    path.Append("clientversion.xml");
    return path;
}

void ComposeClientVersionReport(QvString* report, bool* upgradeActionsSent,
                                int64_t* reportTime) {
    // The login only names the report ("unknown" when not known).
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    *report = FileStatisticsElement();
    // The tag is opened so that attributes can be appended to its end. It is closed again further
    // down, after the appended attributes.
    if (report->EndsWith("/>")) {
        report->Erase(report->GetLength() - 2, 2);
    }
    RenameCategoryCounts(report);
    if (report->StartsWith("<info ")) {
        QvString login;
        // The login is placed between quotes in an attribute, so it is escaped first. An empty
        // result becomes "unknown".
        QvFile::XmlEscape(QvInfoManager::GetQvLogin().GetCStr(), &login);
        if (login.IsEmpty()) {
            login.Set("unknown");
        }
        QvString account;
        account.Format("account=\"%s\" ", login.GetCStr());
        // Position 6 is just behind the opening bracket, the word info and its space, which the
        // StartsWith test has made sure of. The inserted text ends in a space to keep it apart
        // from the next attribute.
        report->Insert(6, &account);
    }
    int64_t taken = 0;
    // The time goes into a local first, so the callee gets a valid pointer even when the caller
    // passed null for reportTime.
    AppendClientVersionReportAttributes(report, upgradeActionsSent, &taken);
    if (reportTime != nullptr) {
        *reportTime = taken;
    }
    report->Append(" />");
    // An element without " plat=" gets no version at all, because there is no other place for it.
    const int32_t plat = report->Find(0, " plat=");
    if (plat >= 0) {
        QvString version;
        version.Format(" version=\"%s\"", kQvClientVersion);
        report->Insert(plat, &version);
    }
}

int DoFetchClientVersionXml(QvString* reply) {
    if (reply == nullptr) {
        QvLog("DoFetchClientVersionXml passed NULL arg");
        return kQvClientVersionOtherError;
    }
    // Cleared before anything can fail, and again on a failed post or a bad answer, so the caller
    // finds text in it only with the result 1.
    reply->Clear();
    // The fetch uses nothing of the record.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    const char* updates = InstallerDirInfoLookup(kQvDirUpdates);
    // The answer and the self-destruct flag are both written to this folder, so without it nothing
    // is posted.
    if (!QvFile::MakeSureDirectoryExists_DefaultSecurity(updates)) {
        QvLogPrintf(
            "ERROR: DoFetchClientVersionXml, QvFile::MakeSureDirectoryExists failed, returning "
            "from func, dir=%s",
            updates);
        return kQvClientVersionOtherError;
    }
    const QvString target = QvClientVersionFilePath();
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kQvUrlKindCentralAuthority);
    url.Append(kQvDcClientVersionPath);
    QvString report;
    bool upgradeActionsSent = false;
    int64_t reportTime = 0;
    ComposeClientVersionReport(&report, &upgradeActionsSent, &reportTime);
    const int32_t length = report.GetLength();
    // The ten spare bytes are zero and are not posted, as the length passed on is that of the
    // report. They also keep the allocation from being empty.
    auto* scrambled = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(length) + 10, 1));
    if (scrambled == nullptr) {
        QvLogPrintf(
            "ERROR: SpawnOffAsyncFetchOfClientVersionXml, could not malloc crypted buf of length=%d",
            length + 10);
        return kQvClientVersionOtherError;
    }
    std::memcpy(scrambled, report.GetCStr(), static_cast<size_t>(length));
    // Works in place on the copy, so the report itself stays readable.
    QvUtil::SubstituteBytesMethodB(scrambled, length);
    const QvString hguid = QvHguidOfInstallFile();
    QvString ibsCode;
    QvUiUtil::GetCorrect_ibs_code(&ibsCode);
    const bool posted = QvHttp::HttpPostToUrlToGetClientVersionXml(
        url.GetCStr(), hguid.GetCStr(), kQvDataCenterCheckValue, ibsCode.GetCStr(), scrambled,
        length, reply);
    // Freed before the result is looked at, so none of the returns below has to do it.
    std::free(scrambled);
    if (!posted) {
        QvLogPrintf("ERROR: fetch of url failed: %s", url.GetCStr());
        reply->Clear();
        return kQvClientVersionNoNetwork;
    }
    // Both attributes must occur somewhere in the text. The check comes before the write, so a
    // wrong answer leaves the earlier clientversion.xml in place.
    if (reply->Find(0, "win32_version=\"") < 0 ||
        reply->Find(0, "update_hguids_firstchar=\"") < 0) {
        QvLogPrintf("ERROR: fetched clientversion.xml but contents wrong, returning: %s",
                    reply->GetCStr());
        reply->Clear();
        return kQvClientVersionOtherError;
    }
    // The auto-update, the control panel and "-getdatacenterclientversion"
    // read this file at any time: it is replaced in one step.
    if (QvFile::ReplaceFileThroughTemporary(&target, reply, 1, 10, 100) ==
        QvFile::ReplaceResult::kReplaced) {
        QvLogPrintf("Successfully fetched clientversion.xml and wrote to file: %s",
                    target.GetCStr());
    } else {
        QvLogPrintf("ERROR: fetch of url succeeded, but write to file failed: %s",
                    target.GetCStr());
    }
    FollowSelfDestructOrders(*reply, hguid);
    FollowSelfHealRequests(*reply, hguid);
    // Recorded only after an accepted answer, since the failures above return earlier. The time is
    // the one ComposeClientVersionReport gave, not the time of the answer.
    if (upgradeActionsSent) {
        QvUpsellHistory upsell;
        upsell.AppendReport(reportTime);
    }
    QvLog("Leaving DoFetchClientVersionXml() after fetching clientversion.xml");
    return kQvClientVersionFetched;
}
