#include "hostsync/qvsynchostinfo.h"

#include <cstdlib>

#include "files/qvfile.h"
#include "hostsync/qvbackupstateextras.h"
#include "hostsync/qvclientversion.h"
#include "hostsync/qvhostsyncfiles.h"
#include "log/qvlog.h"
#include "pass/qvpassstatus.h"
#include "pass/qvworkercount.h"
#include "qvdcservices.h"
#include "qvdeployment.h"
#include "qvhttp.h"
#include "qvplatformprocess.h"
#include "settings/qvinfomanager.h"
#include "state/qvdatacenterurl.h"
#include "state/qvinstallerdirs.h"
#include "state/qvuiutil.h"
#include "state/qvupsellhistory.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

namespace {

constexpr char kLastSentRecordName[] = "qvstat_last_synchostinfo_serv.xml";
constexpr int64_t kTwoAndAHalfHoursMillis = 9000000;
constexpr int64_t kFilesChangeWorthWriting = 5000;
constexpr int64_t kBytesChangeWorthWriting = 5368709120LL;  // 5 GiB
constexpr int kCvtLength = 19;

unsigned Pid() {
    return QvPlatformCurrentProcessId();
}

bool TextMeansTrue(const QvString& text) {
    return text.StartsWithNoCase("t");
}

// An attribute of a reports-folder file, or "0" when the file or the
// attribute is missing.
QvString ReportsAttributeOrZero(const char* fileName, const char* attribute) {
    QvString value;
    if (!QvFile::GetUniqueStrAttrFromXmlFile(ReportsDirFilePath(fileName).GetCStr(), attribute,
                                             &value)) {
        value.Set("0");
    }
    return value;
}

// Total minus remaining; at least 1 while anything is selected at all.
int64_t BackedUpCount(int64_t total, int64_t remaining) {
    const int64_t done = total - remaining;
    if (done > 0) {
        return done;
    }
    return total == 0 ? 0 : 1;
}

int64_t AbsoluteDifference(int64_t a, int64_t b) {
    return a > b ? a - b : b - a;
}

// The 64-bit value of an attribute of the record; false when it is missing.
bool RecordNumber(const QvString& record, const char* name, int64_t* value) {
    QvString text;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(record.GetCStr(), name, &text)) {
        return false;
    }
    *value = text.ToInt64(0);
    return true;
}

bool MovedAway(const QvString& record, const char* name, int64_t current, int64_t limit) {
    int64_t recorded = 0;
    return !RecordNumber(record, name, &recorded) ||
           AbsoluteDifference(recorded, current) > limit;
}

void LogPreferFault(const char* fault, const QvString& path) {
    QvLogPrintf("ERROR DoHttpPostSyncHostInfo processId=%u - %s%s", Pid(), fault, path.GetCStr());
}

void LogNotStored(const QvString& path, const QvFile::ReplaceDetails& details) {
    QvLogPrintf("ERROR: DoHttpPostSyncHostInfo processId=%u - could not write %s, last %s", Pid(),
                path.GetCStr(), details.why.c_str());
}

// The valid answer replaces the host information file. Two engines may
// exchange at once (the service's "-synchostinfo" beside a pass's own): each
// writes a temporary file of its own, and the later move wins. False,
// logged, when the file could not be replaced.
bool StoreHostInformationFile(const QvString& reply) {
    // It holds the account's token: for this computer's own programs alone.
    QvFile::ReplaceDetails details;
    const QvFile::ReplaceResult outcome = QvFile::ReplacePrivateFileThroughTemporary(
        &global_qvdc_synchostinfoXml, &reply, 1, 20, 100,
        [](int) {
            QvLogPrintf(
                "WARNING: DoHttpPostSyncHostInfo processId=%u - atomic swap collision - sleeping",
                Pid());
        },
        &details);
    if (outcome != QvFile::ReplaceResult::kReplaced) {
        LogNotStored(global_qvdc_synchostinfoXml, details);
        return false;
    }
    QvLogWithLevel(0, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                   "%s wrote the qvdc_synchostinfo.xml file", "DoHttpPostSyncHostInfo");
    return true;
}

// The account's rollback settings history for the rollback helpers. True
// when the answer has none to store or it was stored; false, logged, when
// the file could not be replaced.
bool StoreRollbackHistory(const QvString& reply) {
    QvString history;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "rollback_settings_history",
                                                &history)) {
        QvLog("DoHttpPostSyncHostInfo did not find rollback_settings_history in sync xml");
        return true;
    }
    history.Trim();
    if (history.GetLength() < 4) {
        QvLogPrintf(
            "DoHttpPostSyncHostInfo processId=%u - found rollback_settings_history in sync xml, "
            "but too short, str = %s",
            Pid(), history.GetCStr());
        return true;
    }
    const QvString recent = ReportsDirFilePath("rollback_settings_hist_recent.txt");
    QvFile::ReplaceDetails details;
    const QvFile::ReplaceResult outcome = QvFile::ReplaceFileThroughTemporary(
        &recent, &history, 1, 12, 100,
        [](int attempt) {
            if (attempt >= 4) {
                QvLogPrintf(
                    "WARNING: DoHttpPostSyncHostInfo processId=%u - atomic swap collision_KBF - "
                    "sleeping",
                    Pid());
            }
        },
        &details);
    if (outcome != QvFile::ReplaceResult::kReplaced) {
        LogNotStored(recent, details);
        return false;
    }
    QvLogPrintf(
        "DoHttpPostSyncHostInfo processId=%u - found rollback_settings_history in sync xml, and "
        "wrote into recent, str = %s",
        Pid(), history.GetCStr());
    QvUpsellHistory upsell;
    upsell.PeriodicUpdate();
    return true;
}

// A changed account login goes into the settings.
void FollowLoginChange(const QvString& reply) {
    QvString login;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "qvlogin", &login)) {
        QvLogPrintf("ERROR: DoHttpPostSyncHostInfo processId=%u - could not find qvlogin in sync xml",
                    Pid());
        return;
    }
    const QvString& previous = QvInfoManager::GetQvLogin();
    if (login.Equals(&previous)) {
        return;
    }
    QvLogPrintf("EMAIL_ADDR_CHANGED - prev=%s, new=%s", previous.GetCStr(), login.GetCStr());
    bool changed = false;
    QvUiUtil::SyncQvLoginIntoQvInfo(&changed);
}

// The clock offset between this computer and the data centre. False,
// logged, when the file could not be replaced.
bool StoreClockOffset(const QvString& reply, int64_t nowGmtMillis) {
    QvString serverTime;
    int64_t serverMillis = nowGmtMillis;
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "qvserver_time", &serverTime)) {
        serverMillis = serverTime.ToInt64(nowGmtMillis);
    } else {
        QvLogPrintf(
            "ERROR: DoHttpPostSyncHostInfo processId=%u - could not find qvserver_time in sync xml",
            Pid());
    }
    QvBestEffort(QvFile::MakeSureDirectoryExists(InstallerDirInfoLookup(kQvDirReports)),
                 "a write into it says when it is missing");
    QvString offset;
    offset.SetInt64(nowGmtMillis - serverMillis);
    const QvString offsetFile = ReportsDirFilePath("qvstat_timeoffsetmillis.txt");
    QvFile::ReplaceDetails details;
    if (QvFile::ReplaceFileThroughTemporary(&offsetFile, &offset, 1, 10, 200, nullptr,
                                            &details) != QvFile::ReplaceResult::kReplaced) {
        LogNotStored(offsetFile, details);
        return false;
    }
    return true;
}

QvString GeolocationConsentOf(const QvString& xml) {
    QvString consent;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(xml.GetCStr(), "qvgeoloc", &consent)) {
        consent.Set("not_found");
    }
    return consent;
}

// What goes to the data centre besides the fixed fields.
struct GatheredValues {
    QvString hguid;
    QvString lastBackup;
    QvString lastFileUploadedGmt;
    int64_t reportFiles = 0;
    int64_t reportBytes = 0;
};

void GatherValues(GatheredValues* values) {
    values->hguid = QvHguidOfInstallFile();
    const int64_t totalFiles =
        ReportsAttributeOrZero("qvstat_totalbackup.xml", "totnumfilesforbackup").ToInt64(0);
    const int64_t totalBytes =
        ReportsAttributeOrZero("qvstat_totalbackup.xml", "totnumbytesforbackup").ToInt64(0);
    const int64_t remainingFiles =
        ReportsAttributeOrZero("qvstat_remainingbackup.xml", "remainingnumfilesforbackup")
            .ToInt64(0);
    const int64_t remainingBytes =
        ReportsAttributeOrZero("qvstat_remainingbackup.xml", "remainingnumbytesforbackup")
            .ToInt64(0);
    values->reportFiles = BackedUpCount(totalFiles, remainingFiles);
    values->reportBytes = BackedUpCount(totalBytes, remainingBytes);
    values->lastBackup = ReportsAttributeOrZero("qvstat_lastbackupcompleted.xml", "gmt_millis");
    const int64_t lastUpload = GmtMillisLastFileOrChunkWasPushedToDatacenter();
    if (lastUpload > 0) {
        GmtMillisToDateTimeStr(&values->lastFileUploadedGmt, lastUpload);
    } else {
        values->lastFileUploadedGmt.Set("never");
    }
}

}  // namespace

bool RecommendServerSkipWrite(const QvSyncHostInfoSentValues& values, bool speedTest) {
    if (speedTest) {
        return true;
    }
    QvString record;
    int64_t writtenAt = 0;
    if (!QvFile::ReadFileIntoQvString(ReportsDirFilePath(kLastSentRecordName).GetCStr(),
                                      &record) ||
        !RecordNumber(record, "this_file_written_gmt", &writtenAt)) {
        return false;
    }
    bool changed = AbsoluteDifference(values.nowGmtMillis, writtenAt) > kTwoAndAHalfHoursMillis;
    QvString recordedUpload;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(record.GetCStr(), "last_file_uploaded_gmt",
                                                &recordedUpload) ||
        AbsoluteDifference(TimestampToGmtMillis(recordedUpload.GetCStr()),
                           TimestampToGmtMillis(values.lastFileUploadedGmt)) >
            kTwoAndAHalfHoursMillis) {
        changed = true;
    }
    changed = MovedAway(record, "last_backup_completed_gmt_millis",
                        values.lastBackupCompletedGmtMillis, kTwoAndAHalfHoursMillis) ||
              changed;
    changed = MovedAway(record, "report_files", values.reportFiles, kFilesChangeWorthWriting) ||
              changed;
    changed = MovedAway(record, "report_bytes", values.reportBytes, kBytesChangeWorthWriting) ||
              changed;
    changed = changed || values.onlineNameChanged;
    QvString stage;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(record.GetCStr(), "backup_stage", &stage) ||
        !stage.Equals(values.backupStage)) {
        changed = true;
    }
    QvString driveName;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(record.GetCStr(), "my_top_level_drive_name",
                                                &driveName)) {
        return false;
    }
    QvString currentDriveName;
    QvFile::XmlEscape(values.topLevelDriveName, &currentDriveName);
    return !changed && driveName.Equals(&currentDriveName);
}

bool WriteLastSentSyncHostInfoRecord(const QvSyncHostInfoSentValues& values) {
    QvString localNow;
    GetLocalDateTimeStr(&localNow);
    QvString driveName;
    QvFile::XmlEscape(values.topLevelDriveName, &driveName);
    QvString record;
    record.Format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<contents>\n"
        "<info this_file_written_gmt=\"%lld\" date_time_written_gmt=\"%s\" "
        "last_file_uploaded_gmt=\"%s\" last_backup_completed_gmt_millis=\"%lld\" "
        "report_files=\"%lld\" report_bytes=\"%lld\" backup_stage=\"%s\" "
        "my_top_level_drive_name=\"%s\" />\n</contents>\n",
        static_cast<long long>(GetCurrentGmtMillis()), localNow.GetCStr(),
        values.lastFileUploadedGmt, static_cast<long long>(values.lastBackupCompletedGmtMillis),
        static_cast<long long>(values.reportFiles), static_cast<long long>(values.reportBytes),
        values.backupStage, driveName.GetCStr());
    const QvString recordFile = ReportsDirFilePath(kLastSentRecordName);
    QvFile::ReplaceDetails details;
    if (QvFile::ReplaceFileThroughTemporary(&recordFile, &record, 1, 10, 100, nullptr,
                                            &details) != QvFile::ReplaceResult::kReplaced) {
        LogNotStored(recordFile, details);
        return false;
    }
    return true;
}

void ApplyPreferXmlOverride(QvString* reply) {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append("prefer.xml");
    if (!QvFile::FileExists(&path)) {
        return;
    }
    QvLogPrintf("DoHttpPostSyncHostInfo processId=%u - BACKDOOR_prefer.xml file exists : %s", Pid(),
                path.GetCStr());
    QvString text;
    if (!QvReadFileWithRetries(path, 20, 200, -1, &text)) {
        LogPreferFault(" - BACKDOOR_prefer.xml file could not be read : ", path);
    }
    if (text.GetLength() < 10) {
        LogPreferFault(
            " - BACKDOOR_prefer.xml file existed but less than 10 chars or could not be read : ",
            path);
        return;
    }
    QvString preferredCvt;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "qv_cvt", &preferredCvt)) {
        LogPreferFault(" - BACKDOOR_prefer.xml file did not contain qv_cvt : ", path);
    }
    if (preferredCvt.GetLength() != kCvtLength) {
        QvLogPrintf(
            "ERROR DoHttpPostSyncHostInfo processId=%u - BACKDOOR_prefer.xml file contained qv_cvt "
            "but wrong num digits: %s, fileName=%s",
            Pid(), preferredCvt.GetCStr(), path.GetCStr());
        preferredCvt.Clear();
    }
    QvString preferredUrl;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "qv_upload_url", &preferredUrl)) {
        LogPreferFault(" - BACKDOOR_prefer.xml file did not contain qv_upload_url: ", path);
    }
    // Every upload and the authorization token go where this file says, so
    // only an encrypted address is taken.
    if (!preferredUrl.StartsWith("https://")) {
        QvLogPrintf(
            "ERROR DoHttpPostSyncHostInfo processId=%u - BACKDOOR_prefer.xml file contained "
            "qv_upload_url but did not start with https://: %s, fileName=%s",
            Pid(), preferredUrl.GetCStr(), path.GetCStr());
        preferredUrl.Clear();
    }
    if (preferredUrl.GetLength() < 2 || preferredCvt.GetLength() != kCvtLength) {
        return;
    }
    QvLogPrintf(
        "DoHttpPostSyncHostInfo processId=%u - BACKDOOR_prefer.xml file exists and is valid and "
        "qv_cvt=%s, preferred_qv_upload_url=%s",
        Pid(), preferredCvt.GetCStr(), preferredUrl.GetCStr());
    QvString oldCvt;
    QvString oldUrl;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply->GetCStr(), "qv_cvt", &oldCvt) ||
        !QvFile::GetUniqueStrAttrFromXmlSnippet(reply->GetCStr(), "qv_upload_url", &oldUrl)) {
        return;
    }
    if (!oldCvt.IsEmpty()) {
        reply->ReplaceAll(0, oldCvt.GetCStr(), preferredCvt.GetCStr());
    }
    if (!oldUrl.IsEmpty()) {
        reply->ReplaceAll(0, oldUrl.GetCStr(), preferredUrl.GetCStr());
    }
    QvLogPrintf(
        "DoHttpPostSyncHostInfo processId=%u - BACKDOOR_prefer.xml SUCCESSFULLY_swapped_in "
        "new_qv_cvt=%s, new_qv_upload_url=%s, for old_qv_cvt=%s, old_qv_upload_url=%s",
        Pid(), preferredCvt.GetCStr(), preferredUrl.GetCStr(), oldCvt.GetCStr(), oldUrl.GetCStr());
    QvLogPrintf(
        "WARNING: DoHttpPostSyncHostInfo processId=%u - uploads go to the target of %s "
        "(qv_cvt=%s, qv_upload_url=%s), not to the one the data centre gave",
        Pid(), path.GetCStr(), preferredCvt.GetCStr(), preferredUrl.GetCStr());
}

bool DoHttpPostSyncHostInfo(const QvString& onlineNameChanged, QvString* reply, bool speedTest,
                            bool* stored) {
    if (stored != nullptr) {
        *stored = false;
    }
    if (reply == nullptr) {
        return false;
    }
    reply->Clear();
    QvLogWithLevel(0, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                   "%s Entry, should update qvdc_synchostinfo.xml", "DoHttpPostSyncHostInfo");
    // The data centre keeps the host name and throttle sent: start values
    // would replace the user's.
    if (QvInfoManager::ReadControlPanelSettings() == QvSettingsRead::kUnreadable) {
        QvLogPrintf("ERROR: DoHttpPostSyncHostInfo processId=%u - qvinfo.xml could not be read, "
                    "so nothing is sent",
                    Pid());
        return false;
    }
    QvUiUtil::InitGlobalStatePaths();
    UpdateOverviewStatusXml(kOverviewTransmitting, QvExchangeOverviewLabel("qvsynchostinfo").GetCStr(),
                            nullptr);
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kQvUrlKindCentralAuthority);
    url.Append(kQvDcSyncHostInfoPath);
    GatheredValues gathered;
    GatherValues(&gathered);
    const QvString hostName(&QvInfoManager::GetOnlineHostname());
    QvString publicKey;
    QvString publicKeyPath;
    if (!QvReadAccountPublicKey(&publicKey, &publicKeyPath)) {
        QvLogPrintf("ERROR: DoHttpPostSyncHostInfo processId=%u - could not read pubKeyFile: %s",
                    Pid(), publicKeyPath.GetCStr());
        UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
        return false;
    }
    QvString throttle;
    throttle.SetInt(QvInfoManager::GetNetThrottle());
    QvString speedSummary;
    QvUiUtil::GetLastSpeedTestSummary(&speedSummary);
    QvSyncHostInfoSentValues sent;
    sent.lastFileUploadedGmt = gathered.lastFileUploadedGmt.GetCStr();
    sent.lastBackupCompletedGmtMillis = gathered.lastBackup.ToInt64(0);
    sent.reportFiles = gathered.reportFiles;
    sent.reportBytes = gathered.reportBytes;
    sent.onlineNameChanged = TextMeansTrue(onlineNameChanged);
    sent.nowGmtMillis = GetCurrentGmtMillis();
    const bool skipWrite = RecommendServerSkipWrite(sent, speedTest);
    QvLogPrintf(
        "DoHttpPostSyncHostInfo processId=%u - About to contact datacenter and "
        "recommend_server_skip_write=%s, is_speed_test=%s",
        Pid(), skipWrite ? "true" : "false", speedTest ? "true" : "false");
    QvString ibsCode;
    QvUiUtil::GetCorrect_ibs_code(&ibsCode);
    if (global_numThreadsWeAreUsingToSend < 1) {
        SetUploadWorkerCountFromSettings("DoHttpPostSyncHostInfo");
    }
    QvString totalFiles;
    totalFiles.SetInt64(gathered.reportFiles);
    QvString totalBytes;
    totalBytes.SetInt64(gathered.reportBytes);
    if (!QvHttp::HttpPostToUrlSyncHostInfo(
            url.GetCStr(), gathered.hguid.GetCStr(), kQvDataCenterCheckValue, speedTest,
            skipWrite, ibsCode.GetCStr(), hostName.GetCStr(), onlineNameChanged.GetCStr(),
            sent.topLevelDriveName, global_numThreadsWeAreUsingToSend, "0", totalBytes.GetCStr(),
            totalFiles.GetCStr(), gathered.lastBackup.GetCStr(),
            gathered.lastFileUploadedGmt.GetCStr(), "win32", throttle.GetCStr(),
            speedSummary.GetCStr(), sent.backupStage, "none",
            reinterpret_cast<const unsigned char*>(publicKey.GetCStr()), publicKey.GetLength(),
            reply)) {
        QvLogPrintf("ERROR: DoHttpPostSyncHostInfo_BKB processId=%u - post of url failed : %s",
                    Pid(), url.GetCStr());
        UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
        return false;
    }
    ApplyPreferXmlOverride(reply);
    // The record of what was sent is written with the answer it goes
    // with: a record written for an answer the server refused would
    // have the next exchange tell the server to skip state it never stored.
    const int64_t nowGmtMillis = GetCurrentGmtMillis();
    if (!speedTest) {
        if (reply->FindNoCase("invalid_pubkey_contents_mismatch") >= 0 ||
            reply->FindNoCase("invalid_pubkey_length_mismatch") >= 0) {
            QvLogPrintf("ERROR: synhostinfo got invalid_pubkey_ mismatch in xml: %s",
                        MaskedSyncHostInfoReply(*reply).GetCStr());
            QvBestEffort(QvFile::WritePrivateFileToDisk(
                             ReportsDirFilePath("qvflag_pub_priv_key_does_not_match.txt").GetCStr(),
                             reply->GetCStr(), reply->GetLength()),
                         "a flag for people; the log says it too");
        }
        QvString previousFile;
        if (!QvFile::ReadFileIntoQvString(global_qvdc_synchostinfoXml.GetCStr(), &previousFile)) {
            previousFile.Set("none");
        }
        if (!QvReplyResultIsTrue(reply)) {
            QvLogPrintf(
                "ERROR DoHttpPostSyncHostInfo processId=%u -  - HTTP ftch ret unexpct cont: %s",
                Pid(), MaskedSyncHostInfoReply(*reply).GetCStr());
        } else {
            // Every file is tried, whatever became of the others; the
            // caller hears whether all were written.
            bool whole = skipWrite || WriteLastSentSyncHostInfoRecord(sent);
            whole = StoreHostInformationFile(*reply) && whole;
            whole = StoreRollbackHistory(*reply) && whole;
            FollowLoginChange(*reply);
            whole = StoreClockOffset(*reply, nowGmtMillis) && whole;
            if (stored != nullptr) {
                *stored = whole;
            }
            const QvString oldConsent = GeolocationConsentOf(previousFile);
            const QvString newConsent = GeolocationConsentOf(*reply);
            const bool consentChanged = !oldConsent.Equals(&newConsent);
            if (consentChanged) {
                QvLogPrintf(
                    "NOTICE: inside DoHttpPostSyncHostInfo - %u - qvgeoloc changed from old: %s, "
                    "to new: %s",
                    Pid(), oldConsent.GetCStr(), newConsent.GetCStr());
            }
            if (sent.onlineNameChanged || consentChanged) {
                QvString extrasReply;
                if (DoHttpPostBackupStateExtrasToDatacenter(&extrasReply)) {
                    QvString clientVersion;
                    DoFetchClientVersionXml(&clientVersion);
                } else {
                    QvLogPrintf(
                        "ERROR: inside DoHttpPostSyncHostInfo processId=%u- everything else "
                        "successful but onlineNameChanged and afterwards we tried and failed to "
                        "push qvextras",
                        Pid());
                }
            }
        }
    }
    UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
    QvLogPrintf("Leaving DoHttpPostSyncHostInfo processId=%u - after a successful run.", Pid());
    return true;
}

QvString MaskedSyncHostInfoReply(const QvString& reply) {
    static constexpr char kToken[] = "qv_auth_token=\"";
    static constexpr char kMask[] = "xXxXxXx";
    QvString masked;
    const char* text = reply.GetCStr();
    const int32_t length = reply.GetLength();
    const int32_t tokenLength = static_cast<int32_t>(sizeof kToken - 1);
    int32_t from = 0;
    for (int32_t at = reply.Find(0, kToken); at >= 0; at = reply.Find(from, kToken)) {
        const int32_t value = at + tokenLength;
        const int32_t end = reply.FindChar(value, '"');
        masked.Append(text + from, value - from);
        masked.Append(kMask);
        from = end >= 0 ? end : length;
    }
    masked.Append(text + from, length - from);
    return masked;
}
