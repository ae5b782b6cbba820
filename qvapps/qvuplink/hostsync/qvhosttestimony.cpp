/*
 * Reports this computer's backup state to the data centre as one XML document, the testimony. The
 * full cycle first refreshes an old token by a host-information exchange, then posts: the document
 * is composed from statistics files, settings and the volume lists, flattened to one line with a
 * checksum, saved for support and sent. The two statistics files are required, while missing
 * storage history, volume records or elements become empty or default values. The token travels
 * between the steps through what the exchange stored, not through a parameter, so the refresh has
 * to come before the post.
 */
#include "hostsync/qvhosttestimony.h"

#include "files/qvfile.h"
#include "hostsync/qvhostsyncfiles.h"
#include "hostsync/qvsynchostinfo.h"
#include "log/qvlog.h"
#include "pass/qvpassstatus.h"
#include "qvdcservices.h"
#include "qvdeployment.h"
#include "qvhttp.h"
#include "qvplatformprocess.h"
#include "qvversion.h"
#include "settings/qvinfomanager.h"
#include "state/qvdatacenterurl.h"
#include "state/qvinstallerdirs.h"
#include "state/qvuiutil.h"
#include "text/qvcstring.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "volumes/qvvolumeinfo.h"

namespace {

constexpr char kTotalsName[] = "qvstat_totalbackup.xml";
constexpr char kRemainingName[] = "qvstat_remainingbackup.xml";
// Stands in the reply while the post is under way, so a post that leaves the reply untouched still
// gives a readable text.
constexpr char kAboutToPost[] = "ERROR: ABOUT_TO_POST_XML_TO_DATACENTER";
constexpr char kPostFailed[] = "ERROR:POST_XML_TO_DATACENTER_FAILED_CHECK_qvuplink_LOGS";
// Stands in for the time of a missing or short token. It lies years back, so the age check asks
// for a refresh.
constexpr char kOldTokenTime[] = "20110101010101";

unsigned Pid() {
    return QvPlatformCurrentProcessId();
}

// The value goes in unescaped. Text that may hold quotes or other special characters, such as the
// host name, is therefore passed as hexadecimal.
void AppendAttributeLine(QvString* document, const char* name, const char* value) {
    document->AppendFormat("%s=\"%s\" \n", name, value);
}

void AppendAttribute(QvString* line, const char* name, const char* value) {
    line->AppendFormat(" %s=\"%s\"", name, value);
}

void AppendAttribute(QvString* line, const char* name, int64_t value) {
    line->AppendFormat(" %s=\"%lld\"", name, static_cast<long long>(value));
}

// Doubles the length: "none" becomes 8 digits. The result holds no character that could end an
// attribute early.
QvString Hex(const char* text) {
    QvString hex;
    QvUtil::HexEncode(text, static_cast<int>(QvStrlen(text)), &hex);
    return hex;
}

// A statistics file read whole, within 20 attempts 250 ms apart,
// to more than 9 characters.
bool ReadStatisticsFile(const char* name, const char* letter, QvString* text) {
    const QvString path = ReportsDirFilePath(name);
    // A missing file is reported at once; the retries below, up to 4.75 seconds of waiting, are
    // kept for a file that exists but is empty, short or unreadable at the moment.
    if (!QvFile::FileExists(&path)) {
        QvLogPrintf(
            "ERROR: DoHttpPostHostTestimony processId=%u - returning because file_%s did not "
            "exist: %s",
            Pid(), letter, path.GetCStr());
        return false;
    }
    if (QvReadFileWithRetries(path, 20, 250, 9, text)) {
        return true;
    }
    QvLogPrintf(
        "ERROR: DoHttpPostHostTestimony processId=%u - returning because file_%s had no contents "
        "or could not be read: %s",
        Pid(), letter, path.GetCStr());
    return false;
}

// The storage statistics entries, sorted in descending byte order.
void CollectStorageStatistics(QvStringVector* entries) {
    // Each failure here is logged and leaves the list empty. The testimony then goes out with an
    // empty history section, unlike a missing statistics file, which stops it.
    const QvString path = ReportsDirFilePath("zbytes_history.xml");
    if (!QvFile::FileExists(&path)) {
        QvLogPrintf(
            "DoHttpPostHostTestimony processId=%u - zbytes_history.xml file does_not exist, "
            "fName = %s",
            Pid(), path.GetCStr());
        return;
    }
    QvString text;
    // With -1 even an empty text counts as read, so a short file is not retried but falls to the
    // length check below. The waiting adds up to 11 pauses of 50 ms, 550 ms.
    if (!QvReadFileWithRetries(path, 12, 50, -1, &text)) {
        QvLogPrintf(
            "ERROR: DoHttpPostHostTestimony processId=%u - zbytes_history.xml file exists, but "
            "could not read, fName = %s",
            Pid(), path.GetCStr());
        return;
    }
    if (text.GetLength() <= 19) {
        QvLogPrintf(
            "ERROR: DoHttpPostHostTestimony processId=%u - zbytes_history.xml file exists, but "
            "too short, fName=%s",
            Pid(), path.GetCStr());
        return;
    }
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, "one_zbyte_stat", entries) ||
        entries->GetCount() == 0) {
        QvLogPrintf(
            "ERROR: DoHttpPostHostTestimony processId=%u - zbytes_history file existed but did "
            "not have any \"<one_zbyte_stat\" tag names, fName=%s, statsFileContents=%s",
            Pid(), path.GetCStr(), text.GetCStr());
        return;
    }
    entries->Sort(QvStringVector::ByteOrderDescending);
}

void AppendStorageStatistics(QvString* document, const QvStringVector& entries) {
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        QvString entry(entries.GetAt(i));
        entry.Trim();
        // The entry is copied into the document as it stands, so its form is checked first. The
        // blank in the prefix demands the exact tag name with something after it; a paired element
        // with a closing tag fails the second test. One bad entry is skipped and the others still
        // go out.
        if (!entry.StartsWith("<one_zbyte_stat ") || !entry.EndsWith("/>")) {
            QvLogPrintf(
                "DoHttpPostHostTestimony processId=%u - zbytes_history.xml file exists, but item "
                "i=%d in list does not start with <one_zbyte_stat, so skipping_2, snippet=%s",
                Pid(), i, entry.GetCStr());
            continue;
        }
        document->Append(&entry);
        document->AppendChar('\n');
    }
}

// The volume's "qvvolume" element among the elements, by its GUID.
const QvString* ElementOfVolume(const QvStringVector& elements, const char* guid) {
    // The first element with this GUID wins. The pointer returned leads into the vector, so it
    // must not be used after the vector is changed or gone.
    for (int32_t i = 0; i < elements.GetCount(); ++i) {
        QvString value;
        if (QvFile::GetUniqueStrAttrFromXmlSnippet(elements.GetAt(i)->GetCStr(), "qvVolumeGuid",
                                                   &value) &&
            value.Equals(guid)) {
            return elements.GetAt(i);
        }
    }
    return nullptr;
}

int64_t ElementNumber(const QvString* element, const char* name) {
    QvString value;
    // A null element gives 0, which lets the caller write the same attributes for volumes that
    // were never looked up.
    if (element == nullptr ||
        !QvFile::GetUniqueStrAttrFromXmlSnippet(element->GetCStr(), name, &value)) {
        return 0;
    }
    return value.ToInt64(0);
}

// Decides the order of the volume lines, whether totals are looked up, and the wording used when a
// record is missing.
enum class VolumeGroup { kSelected, kOtherDrive, kOnlyInVolumeList };

// The volume's latest-file record: "gmt_date" when it is a time of this
// century, else "err" for a selected volume and "never" for the others.
QvString LatestUploadOfVolume(const QvVolumeInfo& volume, VolumeGroup group) {
    const bool selected = group == VolumeGroup::kSelected;
    QvString path(InstallerDirInfoLookup(kQvDirLogs));
    path.AppendFormat("qvreports_lastfilestransmitted\\qvstat_pervol_%s_latest_file.xml",
                      volume.volumeGuid);
    // The default for every early return below: for a selected volume a missing record is an
    // error, for the others it is the normal case.
    QvString answer(selected ? "err" : "never");
    if (!QvFile::FileExists(&path)) {
        if (selected) {
            QvLogPrintf(
                "ERROR: DoHttpPostHostTestimony processId=%u - qvstat_pervol_latest_file.xml not "
                "found here : %s",
                Pid(), path.GetCStr());
        } else {
            QvLogPrintf(group == VolumeGroup::kOtherDrive
                            ? "INFO: probably never selected for backup - so "
                              "qvstat_pervol_latest_file.xml not found here: %s"
                            : "INFO: probably never selected for backup_B - so "
                              "qvstat_pervol_latest_file.xml not found here: %s",
                        path.GetCStr());
        }
        return answer;
    }
    QvString record;
    // Up to 5 tries with 100 ms between them; a text of 2 characters or fewer counts as not yet
    // written.
    if (!QvReadFileWithRetries(path, 5, 100, 2, &record)) {
        QvLogPrintf(selected ? "ERROR: qvstat_pervol_latest_file.xml found but could not be read: %s"
                             : "INFO: probably never selected for backup - "
                               "qvstat_pervol_latest_file.xml C found but could not bea read: %s",
                    path.GetCStr());
        return answer;
    }
    QvString date;
    // "20240229101010" passes. "19991231235959" has the right length but not the prefix, so the
    // default answer is given. The digits after the prefix are not checked.
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(record.GetCStr(), "gmt_date", &date) &&
        date.GetLength() == 14 && date.StartsWith("20")) {
        return date;
    }
    return answer;
}

// Shared by the lines of all three volume groups. The counter has to run on from one group to the
// next, or two drives would get the same substitute name. The element lists are borrowed and must
// outlive the context.
struct VolumeLineContext {
    const QvStringVector* totalElements;
    const QvStringVector* remainingElements;
    bool privateKey;
    int driveCounter;
};

void AppendVolumeLine(QvString* document, const QvVolumeInfo& volume, VolumeGroup group,
                      VolumeLineContext* context) {
    const bool selected = group == VolumeGroup::kSelected;
    QvString mountPointHex;
    // With a private encryption key the real mount point is withheld: the volumes are sent as
    // Drive_1, Drive_2 and so on. The numbers follow the order of the lines, so selecting another
    // drive can change a volume's number.
    if (context->privateKey) {
        QvString driveName;
        driveName.Format("Drive_%d", ++context->driveCounter);
        mountPointHex = Hex(driveName.GetCStr());
    } else {
        mountPointHex = Hex(volume.mountPointPath->GetCStr());
    }
    const QvString latest = LatestUploadOfVolume(volume, group);
    const QvString* total = nullptr;
    const QvString* remaining = nullptr;
    // Totals are searched for selected volumes alone; the others keep null pointers and so report
    // 0 files and 0 bytes.
    if (selected) {
        total = ElementOfVolume(*context->totalElements, volume.volumeGuid);
        // A missing element is logged, but the line is still written with zeros, so the volume
        // does not vanish from the testimony.
        if (total == nullptr) {
            QvLogPrintf(
                "ERROR: DoHttpPostHostTestimony_6 processId=%u - could not find <qvvolume "
                "qvVolumeGuid=\"%s\" ... in qvstat_totalbackup.xml",
                Pid(), volume.volumeGuid);
        }
        remaining = ElementOfVolume(*context->remainingElements, volume.volumeGuid);
        if (remaining == nullptr) {
            QvLogPrintf(
                "ERROR: DoHttpPostHostTestimony_7 processId=%u - could not find <qvvolume "
                "qvVolumeGuid=\"%s\" ... in qvstat_remainingbackup.xml",
                Pid(), volume.volumeGuid);
        }
    }
    QvString line("<qvvolume");
    AppendAttribute(&line, "qvVolumeGuid", volume.volumeGuid);
    AppendAttribute(&line, "mountPointNameHex", mountPointHex.GetCStr());
    AppendAttribute(&line, "vol_is_included_in_backup", selected ? "true" : "false");
    AppendAttribute(&line, "latest_file_on_this_vol_uploaded_gmt", latest.GetCStr());
    AppendAttribute(&line, "pervol_sel_for_backup_numfiles",
                    ElementNumber(total, "pervol_sel_for_backup_numfiles"));
    AppendAttribute(&line, "pervol_sel_for_backup_numbytes",
                    ElementNumber(total, "pervol_sel_for_backup_numbytes"));
    AppendAttribute(&line, "pervol_remaining_files_numfiles",
                    ElementNumber(remaining, "pervol_remaining_files_numfiles"));
    AppendAttribute(&line, "pervol_remaining_files_numbytes",
                    ElementNumber(remaining, "pervol_remaining_files_numbytes"));
    AppendAttribute(&line, "typeOfVolumeTwoCharCode", volume.typeOfVolumeTwoCharCode);
    AppendAttribute(&line, "numBytesFreeOnVolume", volume.numBytesFreeOnVolume);
    AppendAttribute(&line, "numBytesUsedOnVolume", volume.numBytesUsedOnVolume);
    AppendAttribute(&line, "numBytesTotalOnVolume", volume.numBytesTotalOnVolume);
    line.Append(" />\n");
    document->Append(&line);
}

void AppendVolumeLines(QvString* document, const QvString& totals, const QvString& remaining) {
    QvStringVector totalElements;
    QvStringVector remainingElements;
    // The results are not checked: without elements the lists stay empty and each selected volume
    // logs its missing entry.
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&totals, "qvvolume", &totalElements);
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&remaining, "qvvolume", &remainingElements);
    VolumeLineContext context{&totalElements, &remainingElements,
                              QvUiUtil::GetIfUserHasPrivateEncryptionKey(), 0};
    QvVolumeInfoList drives;
    QvUiUtil::QvVolumesXml_GetListOfHardDrivesToDisplayInGui(&drives);
    // Two passes over the same list put the selected drives before the others without sorting it.
    for (int32_t i = 0; i < drives.GetCount(); ++i) {
        if (drives.GetAt(i)->volumeIsSelectedForBackup) {
            AppendVolumeLine(document, *drives.GetAt(i), VolumeGroup::kSelected, &context);
        }
    }
    for (int32_t i = 0; i < drives.GetCount(); ++i) {
        if (!drives.GetAt(i)->volumeIsSelectedForBackup) {
            AppendVolumeLine(document, *drives.GetAt(i), VolumeGroup::kOtherDrive, &context);
        }
    }
    QvString lastShortId;
    QvVolumeInfoList listed;
    // The drive lines are already in the document, so an unreadable volume list costs just the
    // remaining volumes and not the testimony.
    if (!QvUiUtil::QvVolumesXml_ReadQvVolumesXmlFile(&lastShortId, &listed)) {
        QvLog("ERROR: QvUiUtil::QvVolumesXml_ReadQvVolumesXmlFile_XYZ failed");
        return;
    }
    for (int32_t i = 0; i < listed.GetCount(); ++i) {
        const QvVolumeInfo* volume = listed.GetAt(i);
        bool inDriveList = false;
        // Volumes written by the passes above are left out by comparing GUIDs, so a volume in both
        // lists gets one line. The inner loop stops at the first match.
        for (int32_t j = 0; j < drives.GetCount() && !inDriveList; ++j) {
            inDriveList = QvStrcmp(drives.GetAt(j)->volumeGuid, volume->volumeGuid) == 0;
        }
        if (!inDriveList) {
            AppendVolumeLine(document, *volume, VolumeGroup::kOnlyInVolumeList, &context);
        }
    }
}

QvString LastUploadText() {
    QvString text("never");
    const int64_t millis = GmtMillisLastFileOrChunkWasPushedToDatacenter();
    // Zero or less means that no upload time is known, and "never" stays.
    if (millis > 0) {
        GmtMillisToDateTimeStr(&text, millis);
    }
    return text;
}

// The outcome appended to "qvhost_testimony_i.txt".
void AppendPostOutcome(const QvString& path, bool posted, const QvString& answer) {
    // Adds the result below the request that was written to the same file before the post, so one
    // file shows both. The wording covers four cases: success or failure, each with or without an
    // answer.
    QvString block("\n");
    if (posted) {
        block.Append(answer.IsEmpty() ? "HTTP_POST_RESULTS: SUCCESS - BUT NO_XML_RETURNED\n"
                                      : "HTTP_POST_RESULTS: SUCCESS - XML_RESULT: \n");
    } else {
        block.Append(answer.IsEmpty() ? "HTTP_POST_RESULTS: FAILED - NO_XML_RETURNED\n"
                                      : "HTTP_POST_RESULTS: FAILED - XML_RESULT: ");
    }
    if (!answer.IsEmpty()) {
        block.Append(&answer);
        block.AppendChar('\n');
    }
    // A failed append is only logged; it does not alter the outcome of the post.
    const bool appended = QvFile::AppendQvStringToFile(path.GetCStr(), &block);
    if (posted) {
        if (appended) {
            QvLogPrintf(
                "DoHttpPostHostTestimony processId=%u - Appended http post success to "
                "qvhost_testimony_i file to location : %s",
                Pid(), path.GetCStr());
        } else {
            QvLogPrintf(
                "ERROR: Failed to append http post success to qvhost_testimony_i file to "
                "location: %s",
                path.GetCStr());
        }
    } else {
        QvLogPrintf(appended ? "Appended error to qvhost_testimony_i file to location: %s"
                             : "ERROR: Failed to append error to qvhost_testimony_i file to "
                               "location: %s",
                    path.GetCStr());
    }
}

}  // namespace

// Gathers the inputs first and touches the document only after both required files were read, so a
// false result leaves the caller's text unchanged. If the first file fails, the second is not
// tried and its waiting time is saved.
bool ComposeHostTestimonyDocument(QvString* document) {
    QvStringVector statistics;
    CollectStorageStatistics(&statistics);
    QvString totals;
    QvString remaining;
    if (!ReadStatisticsFile(kTotalsName, "A", &totals) ||
        !ReadStatisticsFile(kRemainingName, "B", &remaining)) {
        return false;
    }
    QvString cluster;
    QvUiUtil::GetClusterNum(&cluster);
    QvString ibsCode;
    QvUiUtil::GetCorrect_ibs_code(&ibsCode);
    // An attribute missing from the statistics is sent as "0", so the document keeps the same set
    // of attributes.
    auto stored = [](const QvString& xml, const char* name) {
        QvString value;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(xml.GetCStr(), name, &value)) {
            value.Set("0");
        }
        return value;
    };
    document->Set("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<content_testify>\n\n");
    // The tag stays open across all the attribute lines that follow and is closed together with
    // backup_stage. A new attribute has to go in before that.
    document->Append("<host_testimony \n");
    AppendAttributeLine(document, "hguid", QvHguidOfInstallFile().GetCStr());
    AppendAttributeLine(document, "version", kQvClientVersion);
    AppendAttributeLine(document, "qvchk", kQvHostTestimonyCheckValue);
    AppendAttributeLine(document, "cluster_num", cluster.GetCStr());
    AppendAttributeLine(document, "ibs_code", ibsCode.GetCStr());
    AppendAttributeLine(document, "nqhost_hex",
                        Hex(QvInfoManager::GetOnlineHostname().GetCStr()).GetCStr());
    AppendAttributeLine(document, "nqhost_dirty", "true");
    AppendAttributeLine(document, "top_level_drive_name_hex", Hex("none").GetCStr());
    AppendAttributeLine(document, "tot_sel_for_backup_numfiles",
                        stored(totals, "totnumfilesforbackup").GetCStr());
    AppendAttributeLine(document, "tot_sel_for_backup_numbytes",
                        stored(totals, "totnumbytesforbackup").GetCStr());
    AppendAttributeLine(document, "tot_remaining_files_numfiles",
                        stored(remaining, "remainingnumfilesforbackup").GetCStr());
    AppendAttributeLine(document, "tot_remaining_files_numbytes",
                        stored(remaining, "remainingnumbytesforbackup").GetCStr());
    AppendAttributeLine(document, "latest_file_on_computer_uploaded_gmt",
                        LastUploadText().GetCStr());
    AppendAttributeLine(document, "plat", "win32");
    document->Append("backup_stage=\"\" />\n\n<zbytes_history>\n");
    AppendStorageStatistics(document, statistics);
    document->Append("</zbytes_history>\n\n<per_volume_testimony>\n");
    AppendVolumeLines(document, totals, remaining);
    document->Append("</per_volume_testimony>\n\n</content_testify>\n\n");
    return true;
}

// Makes the single line that is sent. Removing the line feeds does not run attributes together,
// because each attribute line ends with a blank before its line feed: a="1" and b="2" on two lines
// become a="1" b="2".
void FlattenHostTestimony(const QvString& document, QvString* posted) {
    posted->Set(&document);
    posted->ReplaceAll(0, "\n", "");
    posted->ReplaceAll(0, "\r", "");
    posted->Trim();
    QvString sha1;
    // The checksum covers the flattened, trimmed text without the markers. Any further change to
    // the text has to happen before this, or the sum no longer fits what is sent.
    QvUtil::Sha1HexOfBuffer(posted->GetCStr(), posted->GetLength(), &sha1);
    posted->Append("_zxqj_end_sha1_");
    posted->Append(&sha1);
    posted->Append("_zxqk_end_testify_");
}

// Composes, saves and posts one testimony. The reply is cleared first and stays empty if the
// function ends before posting; after a failed post it holds a fixed error text. The caller uses
// this to tell the two failures apart.
bool DoHttpPostHostTestimony(QvString* reply) {
    if (reply == nullptr) {
        return false;
    }
    reply->Clear();
    // The testimony says the host name changed: start values would rename
    // the computer at the data centre.
    if (QvInfoManager::ReadControlPanelSettings() == QvSettingsRead::kUnreadable) {
        QvLog("ERROR: DoHttpPostHostTestimony - qvinfo.xml could not be read, so nothing is sent");
        return false;
    }
    // From here on the overview shows a transmission, so each return below has to set it back to
    // not running.
    UpdateOverviewStatusXml(kOverviewTransmitting, QvExchangeOverviewLabel("qvtestimony").GetCStr(),
                            nullptr);
    QvString document;
    if (!ComposeHostTestimonyDocument(&document)) {
        UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
        return false;
    }
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kQvUrlKindCentralAuthority);
    url.Append(kQvDcHostTestimonyPath);
    QvString posted;
    FlattenHostTestimony(document, &posted);

    // Both files are written before the post, so they show what was to be sent even when the post
    // fails. Not being able to write them is logged and does not stop the exchange.
    const QvString documentPath = ReportsDirFilePath("qvhost_testimony_x.xml");
    QvLogPrintf(QvFile::ReplaceFileThroughTemporary(&documentPath, &document, 1, 3, 100) == QvFile::ReplaceResult::kReplaced
                    ? "Wrote out qvhost_testimony_x file to location: %s"
                    : "ERROR: Failed to write out qvhost_testimony_x file to location: %s",
                documentPath.GetCStr());
    const QvString infoPath = ReportsDirFilePath("qvhost_testimony_i.txt");
    QvString info;
    // Keeps the address, the exact line sent and the readable document together; the outcome of
    // the post is appended to this file later.
    info.Format("URL_TO_POST_TO: %s\n\nFLAT_XML: %s\n\nWELL_FORMATTED_XML_BELOW:\n%s\n",
                url.GetCStr(), posted.GetCStr(), document.GetCStr());
    QvLogPrintf(QvFile::ReplaceFileThroughTemporary(&infoPath, &info, 1, 3, 100) == QvFile::ReplaceResult::kReplaced
                    ? "Wrote out qvhost_testimony_i file to location: %s"
                    : "ERROR: Failed to write out qvhost_testimony_i file to location: %s",
                infoPath.GetCStr());

    QvString token;
    // A missing token does not stop the post: "none" is sent in its place, and an empty token is
    // treated the same way.
    if (!QvUiUtil::GetMostRecentQvAuthToken(&token)) {
        QvLog("ERROR: QvUiUtil GetMostRecentQvAuthToken_H - could not return qv_auth_token at all");
        token.Set("none");
    }
    if (token.IsEmpty()) {
        token.Set("none");
    }
    QvString cluster;
    QvUiUtil::GetClusterNum(&cluster);
    QvString ibsCode;
    QvUiUtil::GetCorrect_ibs_code(&ibsCode);
    reply->Set(kAboutToPost);
    const bool posted200 = QvHttp::HttpPostToUrlHostTestimony(
        url.GetCStr(), QvHguidOfInstallFile().GetCStr(), kQvHostTestimonyCheckValue,
        token.GetCStr(), ibsCode.GetCStr(), cluster.GetCStr(),
        reinterpret_cast<const unsigned char*>(posted.GetCStr()), posted.GetLength(), reply);
    if (posted200) {
        QvLogPrintf(
            "DoHttpPostHostTestimonyVery processId=%u succcessful DoHttpPostHostTestimony - Fetch "
            "of url succeeded: %s",
            Pid(), url.GetCStr());
        AppendPostOutcome(infoPath, true, *reply);
        UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
        QvLogPrintf("Leaving DoHttpPostHostTestimony processId=%u - result is TRUE", Pid());
        return true;
    }
    QvLogPrintf("ERROR: http post to url failed: %s", url.GetCStr());
    // The answer is copied before the reply is overwritten, because the info file should record
    // what came back while the caller gets the fixed error text.
    const QvString answer(*reply);
    reply->Set(kPostFailed);
    AppendPostOutcome(infoPath, false, answer);
    UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
    return false;
}

// Runs the whole cycle: check the age of the token, refresh it if needed, post, and put the
// outcome into the summary. The result is true only when the post succeeded and the answer carries
// result="true"; a null summary ends the cycle before any exchange.
bool DoFullHostTestimonyCommunicationToServer(QvString* summary) {
    if (summary == nullptr) {
        return false;
    }
    QvString token;
    if (!QvUiUtil::GetMostRecentQvAuthToken(&token)) {
        QvLogPrintf(
            "ERROR: DoFullHostTestimonyCommunicationToServer processId=%u - the QvUiUtil "
            "GetMostRecentQvAuthToken_I - could not return qv_auth_token",
            Pid());
        token.Set("none");
    }
    QvString tokenTime(kOldTokenTime);
    // A token of 17 characters or fewer, "none" among them, keeps the old substitute time and so
    // leads to a refresh.
    if (token.GetLength() > 17) {
        tokenTime = token.Substring(3, 14);
    }
    QvString now;
    GetGmtDateTimeStr(&now);
    int64_t days = NumDaysBetweenTimestamps(tokenTime.GetCStr(), now.GetCStr());
    // The sign is dropped, so a token time ahead of this computer's clock counts as well: -3 days
    // becomes 3 and asks for a refresh.
    days = days < 0 ? -days : days;
    // A gap of one day is still accepted; from two days on the token is refreshed.
    if (days > 1) {
        QvString syncReply;
        // The fresh token is read back from the host information file: an
        // exchange whose files were not written brought none.
        bool stored = false;
        const bool synced =
            DoHttpPostSyncHostInfo(QvString("false"), &syncReply, false, &stored) && stored;
        QvLogPrintf("DoFullHosttestimonyCommunicationToServer processId=%u - %s", Pid(),
                    synced ? "TRUE:call_to_DoHttpPostSyncHostInfo succeeded8"
                           : "FALSE:expired_qv_auth_token_sync_host_info_failed");
        // Shows in the log whether a token can be read after the refresh. The post reads the token
        // again by itself, and it is tried even if the refresh failed.
        if (!QvUiUtil::GetMostRecentQvAuthToken(&token)) {
            QvLog(
                "ERROR: QvUiUtil GetMostRecentQvAuthToken_J - could not return qv_auth_token even "
                "after refresh");
        }
    }
    QvString answer;
    const bool posted = DoHttpPostHostTestimony(&answer);
    bool accepted = false;
    summary->Format("DoFullHostTestimonyCommicationToServer processId=%u", Pid());
    // The order of the cases matters: acceptance is tested first, then an empty answer, and
    // whatever remains is an answer with other contents.
    if (posted && QvReplyResultIsTrue(&answer)) {
        summary->Append(" - TRUE:");
        summary->Append(&answer);
        accepted = true;
    } else if (posted && answer.IsEmpty()) {
        summary->Append(" - FALSE:http_succeeded_but_no_xml_to_report");
    } else if (posted) {
        summary->Append(" - FALSE:http_succeeded_but_unexpected_contents: ");
        summary->Append(&answer);
    } else if (answer.IsEmpty()) {
        summary->Append(" - FALSE:http_post_err_no_xml_to_report");
    } else {
        summary->Append(" - FALSE:with_xml_report: ");
        summary->Append(&answer);
    }
    QvLog(summary);
    QvLogPrintf(accepted ? "DoFullHostTestimonyCommicationToServer RETURNING TRUE processId=%u - "
                           "that is all_1"
                         : "DoFullHostTestimonyCommicationToServer RETURNING FALSE processId=%u - "
                           "that is all_2",
                Pid());
    return accepted;
}
