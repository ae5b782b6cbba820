/*
 * Sends the data centre an encrypted archive of this computer's settings and report files, about
 * once a day or sooner when a flag file asks for it. The daily check reads the time stamp of the
 * last success and, when a push is due, runs the post, which writes the wireless note, zips the
 * files in memory, encrypts the zip, frames it and posts it. The steps share state through files
 * in the reports folder: the stamp is written only after the data centre accepted the post, so a
 * failed push is tried again at the next call. The note must be written before the zip is made,
 * because it is one of the archived files.
 */
#include "hostsync/qvbackupstateextras.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "donelines/qvdonelines.h"
#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "hostsync/qvhostsyncfiles.h"
#include "log/qvlog.h"
#include "pass/qvpassstatus.h"
#include "qvdcservices.h"
#include "qvdeployment.h"
#include "qvhttp.h"
#include "qvplatformprocess.h"
#include "settings/qvinfomanager.h"
#include "state/qvdatacenterurl.h"
#include "state/qvinstallerdirs.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "upload/qvopenssl.h"
#include "upload/qvzip.h"

namespace {

// Holds the GMT time of the last accepted push in milliseconds, as decimal text.
constexpr char kStampName[] = "qvstat_lastpush_qv_extras.dat";
// Its mere presence forces a push within the 24 hours; its content is not read.
constexpr char kPushNowFlagName[] = "qvflag_push_qvextras.txt";
// The same name stands in kArchiveFiles below. If the two differ, the fresh note is written but
// does not travel with the archive.
constexpr char kWirelessNoteName[] = "qvgeo_in_backupstate_extras.dat";
constexpr char kArchiveName[] = "qvbackup_state_extras.zip";
constexpr int64_t kOneDayMillis = 86400000;

// The body's frame: "qvx" and the archive's length, "qvy" and the length of
// an empty second part, each length nine lower-case hexadecimal digits, and
// the separator.
constexpr int kFrameHeaderSize = 32;
// Eight characters, which complete the header: 3 + 9 + 3 + 9 + 8 = 32 = kFrameHeaderSize. A change
// to the separator or the digits must change that size too, as exactly that many bytes are copied.
constexpr char kFrameSeparator[] = "bsbsbsbs";

// The files of the archive, relative to the data folder, in order; all but
// the settings file may be missing.
constexpr const char* kArchiveFiles[] = {
    "qvinfo.xml",
    "qvexcluderules_editable.xml",
    "qvvolumes.xml",
    "qvbackup/qvlastassignedfileid.dat",
    "qvreports/qvdc_synchostinfo.xml",
    "qvreports/qvgeo_in_backupstate_extras.dat",
    "qvreports/qvstat_endfirstbackupmillis.txt",
    "qvreports/qvstat_totalbackup.xml",
    "qvreports/qvstat_lastbackupcompleted.xml",
    "qvreports/qvwarden_heartbeat.txt",
};

unsigned Pid() {
    return QvPlatformCurrentProcessId();
}

// The relative name is appended without a separator, so the data folder's path has to end with
// one. The table's forward slashes become backslashes here.
QvString DataFolderFile(const char* relative) {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append(relative);
    path.ReplaceAll(0, "/", "\\");
    return path;
}

// The wireless data of the note: the listing file trimmed, blanks and tabs
// as "x"; "none" without one of at least 3 characters.
QvString WirelessData() {
    // The Windows listing wins whenever it exists. If it exists but cannot be read, the result is
    // "none"; "qvgeo.dat" is not tried then.
    QvString path = ReportsDirFilePath("qvgeo_win32.dat");
    if (QvFile::FileExists(&path)) {
        QvLog("DoHttpPostBackupStateExtrasToDatacenter will use qvgeo_win32.dat");
    } else {
        path = ReportsDirFilePath("qvgeo.dat");
    }
    QvString data;
    if (!QvFile::ReadFileIntoQvString(path.GetCStr(), &data)) {
        data.Clear();
    }
    data.Trim();
    data.ReplaceAll(0, " ", "x");
    data.ReplaceAll(0, "\t", "x");
    // The length is judged after trimming, so a file of blanks, or one holding just "ab", counts
    // as no data.
    return data.GetLength() < 3 ? QvString("none") : data;
}

// Push, and record a success.
void PushAndRecord(const QvString& pushNowFlag) {
    // A failure returns before the stamp and the flag are touched, so the next call of the daily
    // check finds the push still due.
    QvString reply;
    if (!DoHttpPostBackupStateExtrasToDatacenter(&reply)) {
        QvLog(
            "WARNING: PushBackupStateExtrasToDatacenter_IfNotBeenDoneIn24Hours, failed, but "
            "probably will heal later so not fatal");
        return;
    }
    QvLog("PushBackupStateExtrasToDatacenter_IfNotBeenDoneIn24Hours - Pushed!");
    QvString stamp;
    stamp.SetInt64(GetCurrentGmtMillis());
    const QvString stampPath = ReportsDirFilePath(kStampName);
    QvBestEffort(QvFile::ReplaceFileThroughTemporary(&stampPath, &stamp, 1, 3, 100),
                 "a stamp; a lost one only pushes sooner");
    // The post already deletes this flag when the data centre accepts, so as a rule nothing is
    // left to delete here.
    QvBestEffort(QvFile::DeleteFile(&pushNowFlag),
                 "a consumed flag; a leftover is only taken again");
}

// One post of the body; *millis receives how long it took.
bool PostBody(const QvString& url, const QvString& cluster, const QvString& token,
              const QvString& hguid, const unsigned char* body, int32_t length, QvString* reply,
              QvString* reason, int64_t* millis) {
    // The reply can be filled even when the post fails, and the caller decides by it whether to
    // post again. The time is a difference of clock readings, so a clock set during the post
    // distorts it; it is used for logging alone.
    const int64_t start = GetCurrentGmtMillis();
    const bool posted = QvHttp::HttpPostQvExtrasToCentralAuthority(
        url.GetCStr(), cluster.GetCStr(), kQvBackupStateExtrasCheckValue, token.GetCStr(),
        hguid.GetCStr(), body, length, reply, reason);
    *millis = GetCurrentGmtMillis() - start;
    return posted;
}

// These are the answers that earn a second post of the same bytes; any other reason ends the
// attempt.
bool IsChecksumProblem(const QvString& reason) {
    return reason.Equals("crc_failed") || reason.Equals("recalc_crc_failed") ||
           reason.Equals("sha1_mismatch");
}

// The archive kept in the data folder and encrypted for the
// data centre. False (logged) when it cannot be encrypted.
bool EncryptArchive(const QvString& hguid, unsigned char* archive, int32_t archiveLength,
                    unsigned char** encrypted, int32_t* encryptedLength) {
    // The caller keeps ownership of the archive and, on success, must release *encrypted with
    // std::free.
    const QvString copy = DataFolderFile(kArchiveName);
    QvString temporary(&copy);
    temporary.Append(".tmp");
    QvString bytes;
    bytes.Set(reinterpret_cast<const char*>(archive), archiveLength);
    // Failing to keep the local copy does not stop the push: the encryption below works from the
    // bytes in memory, and the two errors are merely logged.
    const QvFile::ReplaceResult kept = QvFile::ReplaceFileThroughTemporary(&copy, &bytes, 1, 9, 250);
    if (kept == QvFile::ReplaceResult::kWriteFailed) {
        QvLogPrintf("ERROR: qvbackup_state_extras.zip, could not write out file: %s",
                    temporary.GetCStr());
    } else if (kept == QvFile::ReplaceResult::kMoveFailed) {
        QvLogPrintf(
            "ERROR: DoHttpPostBackupStateExtrasToDatacenter, could not AtomicMove file: %s",
            copy.GetCStr());
    }
    QvLogPrintf("INFO: QVT_C03: DoHttpPostBackupStateExtrasToDatacenter, AtomicMove'd file: %s",
                copy.GetCStr());
    QvString publicKey;
    QvString publicKeyPath;
    // The path is filled in for the log line, so a failure names the key file that was looked for.
    if (!QvReadAccountPublicKey(&publicKey, &publicKeyPath)) {
        QvLogPrintf("ERROR: DoHttpPostBackupStateExtrasToDatacenter no read userPub: %s",
                    publicKeyPath.GetCStr());
        return false;
    }
    QvString doneLine;
    // The encoder needs a line describing the file. It is built from the copy's path and the
    // length of the unencrypted archive, so it has to come before the encoding.
    CreateVer5_PlaceholderLineForLocalFile(&copy, archiveLength, &doneLine);
    QvLog("INFO: QVT_C04: DoHttpPostBackupStateExtrasToDatacenter: About to encode ...");
    if (!QvOpenSSL::EncodeFileInRamToQvffFormat(archive, archiveLength, nullptr, 0, nullptr,
                                                hguid.GetCStr(), &doneLine, &copy, &publicKey,
                                                nullptr, nullptr, nullptr, encrypted,
                                                encryptedLength, nullptr, nullptr)) {
        QvLog(
            "ERROR: DoHttpPostBackupStateExtrasToDatacenter -  QvUtil::EncodeFileInRamToQvffFormatInPlace "
            "failed, bailing out immediately: ");
        return false;
    }
    QvLog("INFO: QVT_C05: DoHttpPostBackupStateExtrasToDatacenter: Successfully encoded.");
    return true;
}

// Every early exit after the overview was set to transmitting must go through here; otherwise the
// overview would go on showing a transmission that has ended. It returns false so that callers can
// return its result directly.
bool GiveUp(QvString* reply) {
    reply->Clear();
    UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
    return false;
}

}  // namespace

void ComposeWirelessNote(QvString* note) {
    QvString consent;
    if (!QvFile::GetUniqueStrAttrFromXmlFile(ReportsDirFilePath("qvdc_synchostinfo.xml").GetCStr(),
                                             "qvgeoloc", &consent)) {
        // A missing attribute counts as a refusal, so consent has to be recorded explicitly.
        consent.Set("false");
    }
    consent.ToLower();
    // Any value beginning with "t" in either case is consent: "True" and "t" are, "yes" and "1"
    // are not.
    const bool consented = consent.StartsWith("t");
    QvString now;
    GetGmtDateTimeStr(&now);
    QvString data = WirelessData();
    // Without consent just the first 15 characters are kept and marked: "abcdefghijklmnopqrst"
    // becomes "abcdefghijklmnowithheld". "none" is left as it is, so that the absence of data
    // stays recognisable.
    if (!consented && !data.Equals("none")) {
        data = data.Substring(0, 15);
        data.Append("withheld");
    }
    // The leading letter records the consent, so a note without consent and without data begins
    // with "f_backupstate_extras_sent_" and ends with "_wifi_seen_none".
    note->Format("%s_backupstate_extras_sent_%s_wifi_seen_%s", consented ? "t" : "f",
                 now.GetCStr(), data.GetCStr());
}

// The bytes framed here are the encrypted archive. They are copied, so the caller still owns its
// buffer and must also release the result with std::free. A length of 0 is allowed and gives the
// header alone; null comes back for a null archive, a negative length or a lack of memory.
unsigned char* ComposeBackupStateExtrasBody(const unsigned char* archive, int32_t length) {
    if (archive == nullptr || length < 0) {
        return nullptr;
    }
    auto* body = static_cast<unsigned char*>(
        std::malloc(static_cast<size_t>(kFrameHeaderSize) + static_cast<size_t>(length) + 1));
    if (body == nullptr) {
        return nullptr;
    }
    QvString header;
    // A length of 1000 gives "qvx0000003e8qvy000000000bsbsbsbs". The largest 32-bit signed length
    // needs eight hexadecimal digits, so nine keep the header at its fixed size.
    header.Format("qvx%09xqvy%09x%s", static_cast<unsigned>(length), 0u, kFrameSeparator);
    std::memcpy(body, header.GetCStr(), kFrameHeaderSize);
    std::memcpy(body + kFrameHeaderSize, archive, static_cast<size_t>(length));
    // The closing zero is the extra byte of the allocation. It is not part of the posted length,
    // which is the header plus the archive.
    body[kFrameHeaderSize + length] = '\0';
    return body;
}

// A stamp that is missing, unreadable or not a number leads straight to a push, so a damaged stamp
// cannot hold pushes back.
void PushBackupStateExtrasToDatacenter_IfNotBeenDoneIn24Hours() {
    const QvString pushNowFlag = ReportsDirFilePath(kPushNowFlagName);
    QvString stampText;
    if (QvFile::ReadFileIntoQvString(ReportsDirFilePath(kStampName).GetCStr(), &stampText)) {
        stampText.Trim();
        const int64_t stamp = stampText.ToInt64(INT64_MIN);
        // The absolute difference also handles a clock that was set back: a stamp more than a day
        // in the future counts as outdated and does not block pushes until that time comes.
        // Exactly 86,400,000 milliseconds still skips, one more pushes. INT64_MIN marks text that
        // is no number and is tested first, because subtracting it could overflow.
        if (stamp != INT64_MIN && std::llabs(GetCurrentGmtMillis() - stamp) <= kOneDayMillis) {
            if (!QvFile::FileExists(&pushNowFlag)) {
                QvLog(
                    "PushBackupStateExtrasToDatacenter_IfNotBeenDoneIn24Hours - ran within within "
                    "the last 24 hours, so skip this time.");
                return;
            }
            QvLogPrintf(
                "PushBackupStateExtrasToDatacenter_IfNotBeenDoneIn24Hours - ran within within the "
                "last 24 hours, but push_now_hint file exists: %s",
                pushNowFlag.GetCStr());
        }
    }
    PushAndRecord(pushNowFlag);
}

bool DoHttpPostBackupStateExtrasToDatacenter(QvString* reply) {
    // From here on the reply stays empty unless the data centre accepts, so callers can tell an
    // answer from a failure by the result and need not clear it themselves.
    if (reply == nullptr) {
        return false;
    }
    reply->Clear();
    // The exchange sends files, not the record.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    QvString cluster;
    QvUiUtil::GetClusterNum(&cluster);
    const QvString hguid = QvHguidOfInstallFile();
    // From this point the overview shows a transmission, and each way out has to reset it, through
    // GiveUp or at the end of the method.
    UpdateOverviewStatusXml(kOverviewTransmitting, QvExchangeOverviewLabel("qvextras").GetCStr(),
                            nullptr);
    QvString note;
    ComposeWirelessNote(&note);
    const QvString notePath = ReportsDirFilePath(kWirelessNoteName);
    // A note that cannot be written is logged and the push goes on; the archive then holds an
    // older note if there is one, or none.
    if (QvFile::ReplaceFileThroughTemporary(&notePath, &note, 1, 3, 100) != QvFile::ReplaceResult::kReplaced) {
        QvLogPrintf(
            "ERROR: DoHttpPostBackupStateExtrasToDatacenter failed to write "
            "qvgeo_in_backupstate_extras.dat: %s",
            notePath.GetCStr());
    }
    // Relies on the settings file being the first entry of kArchiveFiles. It needs this check of
    // its own because the loop below leaves out absent files without complaint.
    const QvString settings = DataFolderFile(kArchiveFiles[0]);
    if (!QvFile::FileExists(&settings)) {
        QvLogPrintf(
            "ERROR: DoHttpPostBackupStateExtrasToDatacenter qvinfo.xml does not exist so this is "
            "NOT a valid backup state, NOT sending! fileName=%s",
            settings.GetCStr());
        return GiveUp(reply);
    }
    // The archive is the backup state another computer may inherit: a file
    // is left out only when it is not there, never when it could not be
    // looked at.
    QvStringVector files;
    for (const char* relative : kArchiveFiles) {
        const QvString path = DataFolderFile(relative);
        QvFileInfo facts;
        // Three outcomes are told apart: a file that was read is added, an unreadable one stops
        // the push, and an absent one is skipped. Treating unreadable as absent would send an
        // archive that looks complete but lacks a file.
        const QvReadOutcome look = QvReadFacts(path.GetCStr(), &facts);
        if (look == QvReadOutcome::kUnreadable) {
            QvLogPrintf(
                "ERROR: DoHttpPostBackupStateExtrasToDatacenter could not look at %s, NOT "
                "sending!",
                path.GetCStr());
            return GiveUp(reply);
        }
        if (look == QvReadOutcome::kRead) {
            files.AddCopy(path.GetCStr());
        }
    }
    QvLog("INFO: QVT_C01: DoHttpPostBackupStateExtrasToDatacenter: About to call QvSimpleZip... ");
    unsigned char* archive = nullptr;
    int32_t archiveLength = 0;
    if (!QvZip::QvSimpleZipListOfFilesReturnInRAM(&files, &archive, &archiveLength)) {
        QvLog("ERROR: DoHttpPostBackupStateExtrasToDatacenter ZIP failed");
        return GiveUp(reply);
    }
    if (archive == nullptr || archiveLength <= 0) {
        // The zip may report success and still give a buffer of length zero, so it is released
        // here; std::free accepts null.
        std::free(archive);
        QvLog("ERROR: DoHttpPostBackupStateExtrasToDatacenter ZIP ret zero bytes");
        return GiveUp(reply);
    }
    QvLog("INFO: QVT_C02: DoHttpPostBackupStateExtrasToDatacenter: ZIP succeded");
    unsigned char* encrypted = nullptr;
    int32_t encryptedLength = 0;
    const bool encoded = EncryptArchive(hguid, archive, archiveLength, &encrypted, &encryptedLength);
    // The plain archive is released before the result is looked at, so that both outcomes free it.
    // Encoding has left its output in a buffer of its own.
    std::free(archive);
    if (!encoded) {
        return GiveUp(reply);
    }
    unsigned char* body = ComposeBackupStateExtrasBody(encrypted, encryptedLength);
    // The body holds its own copy, so the encrypted bytes can go before the null check, which
    // keeps the failure path free of leaks.
    std::free(encrypted);
    if (body == nullptr) {
        QvLogPrintf(
            "ERROR: DoHttpPostBackupStateExtrasToDatacenter - failed to malloc memory for final "
            "http post data, numBytes= %d",
            kFrameHeaderSize + encryptedLength);
        return GiveUp(reply);
    }
    const int32_t bodyLength = kFrameHeaderSize + encryptedLength;
    QvString token;
    // A missing token does not stop the push: the word "none" is sent in its place and the data
    // centre decides.
    if (!QvUiUtil::GetMostRecentQvAuthToken(&token) || token.IsEmpty()) {
        QvLog("ERROR: QvUiUtil GetMostRecentQvAuthToken F - could not return qv_auth_token at all");
        token.Set("none");
    }
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kQvUrlKindCentralAuthority);
    url.Append(kQvDcBackupStateExtrasPath);
    QvLog("INFO: QVT_C06: DoHttpPostBackupStateExtrasToDatacenter: About to PostQvExtras...");
    QvString answer;
    QvString reason;
    int64_t millis = 0;
    bool posted = PostBody(url, cluster, token, hguid, body, bodyLength, &answer, &reason, &millis);
    // A failed post that still brought an answer is examined for its reason; one without an answer
    // is not repeated here and waits for the next call of the daily check.
    if (!posted && !answer.IsEmpty()) {
        QvString answerReason;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(answer.GetCStr(), "reason", &answerReason) ||
            answerReason.IsEmpty()) {
            answerReason.Set("not_returned");
        }
        QvLogPrintf(
            "WARNING: DoHttpPostBackupStateExtrasToDatacenter (processId=%u) - U_H http post res "
            "IS_FAILED_9, but POST returned something, post_reason=%s",
            Pid(), answerReason.GetCStr());
        if (IsChecksumProblem(answerReason)) {
            QvLogPrintf(
                "NOTE_NOTE: DoHttpPostBackupStateExtrasToDatacenter (processId=%u) - U_H_H "
                "attempting repost once because crc_failed",
                Pid());
            // The repeat sends the same buffers once and overwrites answer, reason and time, so
            // the log lines below describe the second post. If it succeeds, the flow goes on to
            // the check of the result as after a first success.
            posted = PostBody(url, cluster, token, hguid, body, bodyLength, &answer, &reason,
                              &millis);
        }
    } else if (!posted) {
        QvLogPrintf(
            "WARNING: DoHttpPostBackupStateExtrasToDatacenter (processId=%u) - U_G http post res "
            "IS_FAILED_8, and the POST returned nothing (empty XML)",
            Pid());
    }
    // Must come after the possible repeat, which still needs the body.
    std::free(body);
    bool accepted = false;
    if (!posted) {
        QvLogPrintf(
            "DoHttpPostBackupStateExtrasToDatacenter - processid=%u http post "
            "qvbackup_state_extras failed (not res=200, errStr=%s) for file: "
            "qvbackup_state_extras.zip, which took numMillis=%lld",
            Pid(), reason.GetCStr(), static_cast<long long>(millis));
    } else {
        QvLog("INFO: QVT_C07: DoHttpPostBackupStateExtrasToDatacenter: Successfully done PostQvExtras");
        QvString result;
        // A successful post is not yet an acceptance: the answer must carry the attribute "result"
        // with exactly "true". Without it, or with any other value, the method returns false and
        // the daily stamp is not renewed.
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(answer.GetCStr(), "result", &result)) {
            QvLogPrintf(
                "DoHttpPostBackupStateExtrasToDatacenter - processid=%u http post "
                "qvbackup_state_extras had res=200, but no \"result\" tag at all.",
                Pid());
        } else if (result.Equals("true")) {
            accepted = true;
            const QvString pushNowFlag = ReportsDirFilePath(kPushNowFlagName);
            QvBestEffort(QvFile::DeleteFile(&pushNowFlag),
                         "a consumed flag; a leftover is only taken again");
        } else {
            QvString answerReason;
            QvFile::GetUniqueStrAttrFromXmlSnippet(answer.GetCStr(), "reason", &answerReason);
            QvLogPrintf(
                "DoHttpPostBackupStateExtrasToDatacenter - processid=%u http post "
                "qvbackup_state_extras had res=200, returned xml had result not true and "
                "reason: %s",
                Pid(), answerReason.GetCStr());
        }
    }
    if (accepted) {
        // The answer is handed over on acceptance alone; after a refusal the caller gets an empty
        // reply and the reason stands in the log.
        reply->Set(&answer);
    }
    UpdateOverviewStatusXml(kOverviewNotRunning, nullptr, nullptr);
    return accepted;
}
