// The file check against the data centre.
#include "donefiles/qvfilecheck.h"

#include <cstdlib>

#include "donefiles/qvcombinedfile.h"
#include "donefiles/qvdonepush.h"
#include "donefiles/qvdoneresend.h"
#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelines.h"
#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvdcservices.h"
#include "qvdeployment.h"
#include "qvhttp.h"
#include "qvprocessid.h"
#include "qvversion.h"
#include "settings/qvinfomanager.h"
#include "state/qvdatacenterurl.h"
#include "state/qvuiutil.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"

namespace {

constexpr char kName[] = "DoFileCheck";
constexpr char kUnallocatedSha1[] = "0000000000000000000100000000000000000000";
constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
constexpr int kReplyMoveAttempts = 10;

// What the stats file says of its done file.
enum class StatsElement {
    kReusable,     // its first verify element describes the done file as it is
    kRecalculate,  // there is none, it lacks a count, or the done file changed
    kUnreadable,   // the stats file is there but could not be read
};

// The stats file's first verify element, reusable when it still describes
// the done file as it is (doneSize bytes): the same "numbytesorig", and both
// counts present. A stats file that could not be read is not a missing one:
// the element recalculated in its place would describe a push that may never
// have happened, and the data centre's answer to it would repair from a
// guess.
StatsElement ReadStatsElement(const QvString* statsFile, int64_t doneSize, QvString* element) {
    element->Clear();
    QvString text;
    const QvReadOutcome read = QvReadWholeFile(statsFile->GetCStr(), &text);
    if (read == QvReadOutcome::kMissing) {
        return StatsElement::kRecalculate;
    }
    if (read != QvReadOutcome::kRead) {
        return StatsElement::kUnreadable;
    }
    QvStringVector elements;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, "verify", &elements)) {
        return StatsElement::kRecalculate;
    }
    element->Set(elements.GetAt(0));
    QvString value;
    bool haveCombined = QvFile::GetUniqueStrAttrFromXmlSnippet(element->GetCStr(), "numbytesqvcf",
                                                               &value);
    if (!haveCombined) {
        QvLogPrintf("ERROR: %s - numbytesqvcf_A not found, might cause safety freeze, in "
                    "verifyLine=%s",
                    kName, element->GetCStr());
    }
    QvString indexLength;
    bool haveIndex = QvFile::GetUniqueStrAttrFromXmlSnippet(element->GetCStr(),
                                                            "numbytes_qvindex", &indexLength);
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element->GetCStr(), "numbytesorig", &value)) {
        return StatsElement::kRecalculate;
    }
    return haveCombined && haveIndex && value.ToInt64(-1) == doneSize
               ? StatsElement::kReusable
               : StatsElement::kRecalculate;
}

// The verify element of the done file as it is now. The stats file is the
// record of what was pushed: it is replaced by the element only when
// recordPush is set (the push sent these very bytes, its record lacked a
// count); a done file that changed since its push keeps its record, so the
// resend still pushes it. False (logged) when the done file cannot be read,
// encoded or indexed, or the new stats file cannot be written.
bool RecalculateElement(const QvString* doneFile, const QvString* hguid,
                        const QvString* publicKey, const QvPushNames& names, bool recordPush,
                        QvString* element) {
    int32_t length = 0;
    char* bytes = QvFile::ReadFileIntoBuf(doneFile->GetCStr(), &length);
    if (bytes == nullptr) {
        QvLogPrintf("ERROR: %s - could not read file to encode: %s", kName, doneFile->GetCStr());
        return false;
    }
    QvString placeholder;
    // The size of the bytes encoded, not a second look at the file.
    CreateVer5_PlaceholderLineForLocalFile(doneFile, length, &placeholder);
    QvString entryName("qv_index_20080101.dat");
    QvDoneFileEncoding encoding;
    QvEncodeStep step =
        EncodeAndIndexDoneFile(reinterpret_cast<const unsigned char*>(bytes), length, hguid,
                               &placeholder, doneFile, nullptr, publicKey, &entryName, 0, &encoding);
    free(bytes);
    if (step == QvEncodeStep::kEncodeFailed) {
        QvLogPrintf("ERROR: %s -  could not encode qvff qv_done file: %s", kName,
                    doneFile->GetCStr());
        return false;
    }
    if (step == QvEncodeStep::kEncodeTooShort) {
        QvLogPrintf("ERROR: %s -  QvUtil::EncodeFileInRamToQvffFormat failed to produce more than 5 "
                    "bytes: %s",
                    kName, doneFile->GetCStr());
        return false;
    }
    if (step == QvEncodeStep::kIndexFailed) {
        QvLogPrintf("ERROR: %s - CreateInRamQvIndexFileFromInRamQvDoneFile failed, bailing out "
                    "immediately: ",
                    kName);
        return false;
    }
    int64_t combinedLength = encoding.CombinedLength();
    QvString combinedSha1(kUnallocatedSha1);
    auto* combined = static_cast<unsigned char*>(malloc(static_cast<size_t>(combinedLength) + 5));
    if (combined == nullptr) {
        QvLogPrintf("ERROR: %s - failed to malloc memory for final qvcf file, numBytes= %lld",
                    kName, static_cast<long long>(combinedLength));
    } else {
        QvString date(QvFile::GetSimpleFileNamePtrInsideAbsFilePath(doneFile));
        date = date.Substring(qvdone::kNameDateOffset, qvdone::kDateLength);
        ComposeQvCombinedFile(hguid->GetCStr(), date.GetCStr(), encoding.qvff,
                              encoding.qvffLength, encoding.index, encoding.indexLength, combined);
        combinedSha1.Set(reinterpret_cast<char*>(combined) + combinedLength - qvcf::kSha1TextLength,
                         qvcf::kSha1TextLength);
        free(combined);
    }
    ComposeVerifyElement(&names.pushName, &encoding, combinedLength, combinedSha1.GetCStr(),
                         element);
    element->AppendChar('\n');
    if (!recordPush) {
        return true;
    }
    QvString stats;
    ComposePushStatsFile(element, &stats);
    QvString tmp(&names.statsFile);
    tmp.Append(".tmp");
    if (!QvFile::WriteQvStringToFile(tmp.GetCStr(), &stats)) {
        QvLogPrintf("ERROR: %s - could not write out qv_done_stats.xml file: %s", kName,
                    tmp.GetCStr());
        return false;
    }
    if (!QvFile::AtomicMoveWithRetries(&tmp, &names.statsFile, 20, 200)) {
        QvLogPrintf("ERROR: %s - could not move qv_done_stats.xml into place: %s", kName,
                    names.statsFile.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&tmp), "clean-up of our temporary");
        return false;
    }
    return true;
}

// The reply as kept in "qvdc_filecheck.xml": a line with the time of writing
// before its first "<metainfo " (when that is not at its very start).
void SaveReply(const QvString* reply) {
    QvString copy(reply);
    int32_t at = copy.Find(0, "<metainfo ");
    if (at > 0) {
        QvString now;
        GetGmtDateTimeStr(&now);
        QvString inserted;
        inserted.Format("<local_computer_inserted gmt_date_time_written=\"%s\" />\n",
                        now.GetCStr());
        copy.Insert(at, &inserted);
    }
    QvString finalPath;
    QvFile::GetQvDataDir(&finalPath);
    finalPath.Append("qvreports");
    QvBestEffort(QvFile::MakeSureDirectoryExists(finalPath.GetCStr()),
                 "a write into it says when it is missing");
    finalPath.Append("\\qvdc_filecheck.xml");
    QvString tmpPath(&finalPath);
    tmpPath.Append(".tmp");
    if (!QvFile::WriteQvStringToFile(tmpPath.GetCStr(), &copy)) {
        QvLogPrintf("ERROR: %s - failed to write out server results of api/filecheck to tmp "
                    "fileName=%s",
                    kName, tmpPath.GetCStr());
        QvBestEffort(QvFile::DeleteFile(&tmpPath),
                     "clean-up of our temporary");  // what a failed write left is no reply
        return;
    }
    for (int i = 0; i < kReplyMoveAttempts; ++i) {
        if (QvFile::AtomicMove(&tmpPath, &finalPath)) {
            return;
        }
        if (i >= 6 && i <= 8) {
            QvLogPrintf("WARNING: %s, i=%d, having trouble swapping tmpFileName = %s to "
                        "finalFileName=%s",
                        kName, i, tmpPath.GetCStr(), finalPath.GetCStr());
        }
        if (i == kReplyMoveAttempts - 1) {
            QvLogPrintf("ERROR: %s, i=%d, failed to swap tmpFileName=%s to finalFileName=%s so "
                        "giving up entirely.",
                        kName, i, tmpPath.GetCStr(), finalPath.GetCStr());
            QvBestEffort(QvFile::DeleteFile(&tmpPath), "clean-up of our temporary");
        } else {
            QvSleep(100);
        }
    }
}

}  // namespace

bool DoFileCheck(QvString* reply) {
    if (reply == nullptr) {
        return false;
    }
    reply->Clear();
    int64_t start = GetCurrentGmtMillis();
    // The login only names the request ("unknown" when not known).
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    QvString url;
    GetDataCenterUrlWithTrailingSlash(&url, kQvUrlKindCentralAuthority);
    url.Append(kQvDcFileCheckPath);
    QvString installDir;
    QvFile::GetInstallDir(&installDir);
    QvString keyPath(&installDir);
    keyPath.Append("userPub.pem");
    QvString publicKey;
    if (!QvFile::ReadFileIntoQvString(keyPath.GetCStr(), &publicKey)) {
        QvLogPrintf("ERROR: could not read public key file: %s", keyPath.GetCStr());
        return false;
    }
    QvString installFile(&installDir);
    installFile.Append("qvinstall.xml");
    QvString hguid;
    QvFile::GetUniqueStrAttrFromXmlFile(installFile.GetCStr(), "hguid", &hguid);
    // The values come from files other programs write: escaped, so they stay
    // attribute values.
    QvString hguidText;
    QvString loginText;
    QvFile::XmlEscape(hguid.GetCStr(), &hguidText);
    QvFile::XmlEscape(QvInfoManager::GetQvLogin().GetCStr(), &loginText);
    QvString request(kXmlDeclaration);
    request.AppendFormat("<filecheck>\n<metainfo hguid=\"%s\" version=\"%s\" qvlogin=\"%s\" />\n\n",
                         hguidText.GetCStr(), kQvClientVersion, loginText.GetCStr());

    QvString folder;
    GetQvDoneFolder(&folder);
    QvString sent(&folder);
    sent.AppendChar('\\');
    sent.Append(qvdone::kSentFolder);
    QvBestEffort(QvFile::MakeSureDirectoryExists(sent.GetCStr()),
                 "a write into it says when it is missing");
    QvStringVector entries;
    if (!QvFile::GetListOfFilesInDir(&folder, &entries)) {
        QvLogPrintf("ERROR: %s - GetListOfFilesInDir failed for: %s", kName, folder.GetCStr());
        return false;
    }
    QvString element;
    for (int32_t i = 0; i < entries.GetCount(); ++i) {
        const QvString* doneFile = entries.GetAt(i);
        if (!IsPushableDoneFileName(doneFile)) {
            continue;
        }
        // One look at the done file's size decides both whether its record
        // still describes it and whether the push sent it as it is. A size
        // that could not be had matches no record: no check is asked for.
        int64_t size = 0;
        const QvReadOutcome facts = QvReadFileSize(doneFile->GetCStr(), &size);
        if (facts == QvReadOutcome::kMissing) {
            continue;  // gone since the listing: nothing of it to check
        }
        if (facts != QvReadOutcome::kRead) {
            QvLogPrintf("ERROR: %s - could not look at the size of a done file, so no check is "
                        "asked for: %s",
                        kName, doneFile->GetCStr());
            return false;
        }
        QvPushNames names;
        DerivePushNames(doneFile, &names);
        const StatsElement stats = ReadStatsElement(&names.statsFile, size, &element);
        if (stats == StatsElement::kUnreadable) {
            QvLogPrintf("ERROR: %s - could not read the push record of a done file, so no check "
                        "is asked for: %s",
                        kName, names.statsFile.GetCStr());
            return false;
        }
        if (stats == StatsElement::kRecalculate) {
            QvString recorded;
            QvFile::GetUniqueStrAttrFromXmlSnippet(element.GetCStr(), "numbytesorig", &recorded);
            QvLogPrintf("RECALCULATING qv_done_stats.xml file for: %s, numBytesLocal=%lld, "
                        "numBytesServer=%lld",
                        doneFile->GetCStr(), static_cast<long long>(size),
                        static_cast<long long>(recorded.ToInt64(0)));
            const bool pushedAsIs = !recorded.IsEmpty() && recorded.ToInt64(-1) == size;
            if (!RecalculateElement(doneFile, &hguid, &publicKey, names, pushedAsIs, &element)) {
                return false;
            }
        }
        request.Append(&element);
        if (!request.EndsWith("\n")) {
            request.AppendChar('\n');
        }
    }
    request.Append("\n</filecheck>\n");

    QvString token;
    if (!QvUiUtil::GetMostRecentQvAuthToken(&token)) {
        QvLog("ERROR: QvUiUtil GetMostRecentQvAuthToken E - could not return qv_auth_token at all");
        token.Set("none");
    }
    if (token.IsEmpty()) {
        token.Set("none");
    }
    QvString ibsCode;
    QvUiUtil::GetCorrect_ibs_code(&ibsCode);
    int64_t postStart = GetCurrentGmtMillis();
    QvString error;
    if (!QvHttp::HttpPostFileCheckToDataCenter(url.GetCStr(), kQvDataCenterCheckValue,
                                               token.GetCStr(), ibsCode.GetCStr(), hguid.GetCStr(),
                                               &request, reply, &error)) {
        QvLogPrintf("ERROR: HttpPostFileCheckToDataCenter failed, errStr=%s", error.GetCStr());
        return false;
    }
    SaveReply(reply);
    QvString clean;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(reply->GetCStr(), "file_check_is_clean", &clean)) {
        QvLogPrintf("ERROR: HttpPostFileCheckToDataCenter succeeded, but result did not contain "
                    "XML tag file_check_is_clean: %s",
                    reply->GetCStr());
        return false;
    }
    if (!clean.EqualsNoCase("true") && !clean.EqualsNoCase("false")) {
        QvLogPrintf("ERROR: HttpPostFileCheckToDataCenter succeeded, result contained XML tag "
                    "file_check_is_clean, but it was not true or false: %s",
                    reply->GetCStr());
        return false;
    }
    int64_t end = GetCurrentGmtMillis();
    QvLogPrintf("Leaving successful %s, processid=%u, took %lld millis total, the httpPost portion "
                "took %lld millis.",
                kName, QvGetCurrentProcessId(), static_cast<long long>(end - start),
                static_cast<long long>(end - postStart));
    return true;
}
