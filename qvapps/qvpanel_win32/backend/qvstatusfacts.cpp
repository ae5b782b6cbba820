// Status facts: the last completed backup, the age of this computer's
// identity, the largest file that needs a disk copy, the private-key flag and
// the private-key check, and what the data centre's client-version file asks.
#include "qvstatusfacts.h"

#include <cstring>
#include <memory>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "net/qvclientversionmanager.h"
#include "net/qvnet.h"
#include "qvplatformprocess.h"
#include "qvversion.h"
#include "state/qvinstallerdirs.h"
#include "state/qvlargefilelist.h"
#include "state/qvuiutil.h"
#include "text/qvhashtable.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutf16string.h"

namespace {

// Answers status questions for the control panel from files under the data folder and from the
// host id, and keeps no state of its own between calls. A reader whose source is missing or
// unusable gives 0 or false instead of an error, so callers cannot tell "nothing to report" from
// "could not read" except through the log. The one writer stores the private-key flag. Both
// client-version questions share one path helper, but one parses through a manager that throws
// QvEx while the other searches the raw text.
constexpr int64_t kMillisPerHour = 3600000;
constexpr int64_t kBytesPerMegabyte = 1000000;
constexpr int kFlagWriteAttempts = 10;
constexpr int64_t kFlagWriteRetryMillis = 200;
// Counted in UTF-16 units, not bytes or characters: a character outside the basic plane uses two
// of the 50.
constexpr int32_t kMaxPrivateKeyUnits = 50;
constexpr int kHguidLength = 24;

// The relative part is appended without a separator, so the data folder's path has to end in a
// backslash already.
QvString ClientVersionPath() {
    QvString path;
    QvFile::GetQvDataDir(&path);
    path.Append("qvupdates\\clientversion.xml");
    return path;
}

}  // namespace

int64_t GmtMillisLastBackupWasFullyCompleted() {
    // Must come first: it sets up the global path that the next read uses.
    QvUiUtil::InitGlobalStatePaths();
    QvString millis;
    if (!QvFile::GetUniqueStrAttrFromXmlFile(global_qvstat_lastbackupcompletedXml.GetCStr(),
                                             "gmt_millis", &millis)) {
        QvLog(
            "ERROR: GmtMillisLastBackupWasFullyCompleted problem reading "
            "qvstat_lastbackupcompleted.xml");
        return 0;
    }
    // Text that is not a number gives 0 as well, but without the log line of the failed read
    // above.
    return millis.ToInt64(0);
}

bool PrivateKeyTextIsAcceptable(const QvString* text) {
    if (text == nullptr || text->IsEmpty()) {
        return false;
    }
    for (int32_t i = 0; i < text->GetLength(); ++i) {
        // The cast matters where char is signed: bytes from 128 on would be negative there, count
        // as below 32, and refuse every non-ASCII key.
        const unsigned char byte = static_cast<unsigned char>(text->GetCharAt(i));
        if (byte < 32 || byte == 127) {
            return false;
        }
    }
    // A key that cannot be converted is refused. Fifty Chinese characters are 150 bytes but 50
    // units and pass; a 51st fails.
    QvUtf16String wide;
    return QvUtf16String::ConvertUtf8QvStringToUtf16(text, &wide, nullptr) &&
           wide.GetUnitCount() <= kMaxPrivateKeyUnits;
}

// The division drops the fraction towards zero: 5 hours and 1 ms give 5. An id whose embedded time
// lies in the future gives a negative number, or 0 when it is less than an hour ahead.
int64_t QvUiUtil::GetHoursSinceHguidWasCreated() {
    return (GetCurrentGmtMillis() - GetGmtMillisEmbeddedInThisHguid()) / kMillisPerHour;
}

int64_t QvUiUtil::GetSizeInMbOfLargestFileOnSystemIntendedToBeBackedUp(QvString* name) {
    if (name == nullptr) {
        QvLogPrintf(
            "ERROR: QvUiUtil::GetSizeInMbOfLargestFileOnSystemIntendedToBeBackedUp "
            "(processId=%u) - bad NULL arg fileNameOfLargestFileRequiringCopyToBackupRet, "
            "bailing out",
            QvPlatformCurrentProcessId());
        return 0;
    }
    // Cleared before the first early return, so a caller's old text cannot pass for an answer when
    // there is no list.
    name->Clear();
    const QvString list = ReportsDirFilePath("qvlargefile_requirescopy_live.dat");
    if (!QvFile::FileExists(&list)) {
        return 0;
    }
    // The table only holds the names; its values are not the table's.
    QvHashTable names(100, nullptr);
    uint64_t size = 0;
    if (!ReadListOfLargeFileNamesThatRequiresDiskChunkCopy_intoHashTable(&names, name, &size,
                                                                         list.GetCStr())) {
        QvLogPrintf(
            "ERROR: QvUiUtil::GetSizeInMbOfLargestFileOnSystemIntendedToBeBackedUp "
            "(processId=%u) - report file exists but there was a problem reading it, "
            "fileName=%s",
            QvPlatformCurrentProcessId(), list.GetCStr());
        // The reader gets the caller's string directly, so a failed read may already have put a
        // name there.
        name->Clear();
        return 0;
    }
    // Whole decimal megabytes, rounded down: 1,999,999 bytes give 1, and 999,999 bytes give 0, the
    // same number as for a missing list.
    return static_cast<int64_t>(size / kBytesPerMegabyte);
}

void QvUiUtil::SetUserHasPrivateEncryptionKey(bool hasKey) {
    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    QvString folder(&dataDir);
    folder.Append("qvreports");
    // Only the reports folder is created here; a missing data folder is left missing, and the
    // write below then reports the failure.
    if (QvFile::IsDirectory(&dataDir)) {
        QvBestEffort(QvFile::MakeSureDirectoryExists(folder.GetCStr()),
                     "a write into it says when it is missing");
    }
    QvString path(&folder);
    path.Append("\\qvflag_user_has_priv_encr_key.txt");
    // The flag is replaced whole: a flag cut short would read as "no key"
    // and send a frozen backup into the repair meant for users without one.
    const QvString text(hasKey ? "true" : "false");
    // Any result but kReplaced is only logged. The method returns nothing, so a caller that must
    // know has to read the flag back.
    if (QvFile::ReplaceFileThroughTemporary(&path, &text, kFlagWriteAttempts, kFlagWriteAttempts,
                                            static_cast<int>(kFlagWriteRetryMillis)) ==
        QvFile::ReplaceResult::kReplaced) {
        return;
    }
    QvLogPrintf("ERROR: QvUiUtil::SetUserHasPrivateEncryptionKey could not wr file: %s",
                path.GetCStr());
}

bool QvUiUtil::ClientVersionIsTooOldUserMustUpgrade() {
    static const char kFunction[] = "QvUiUtil::ClientVersionIsTooOldUserMustUpgrade - ";
    QvString version;
    // Path, read and lookup share one try block, so a QvEx from any of them means "no upgrade
    // needed" and never blocks the user.
    try {
        QvClientVersionManager manager;
        manager.ReadFile(ClientVersionPath().GetCStr());
        manager.GetPopupUpgradeDialogVersion(&version);
    } catch (const QvEx& e) {
        QvLogPrintf("%s(%s), returning quietly.", kFunction, e.what());
        return false;
    }
    // The file's version is the argument, and it is the highest version still asked to upgrade:
    // equal (0) or newer (above 0) returns true.
    if (CompareVersionWithOurVersion(version.GetCStr()) >= 0) {
        QvLogPrintf(
            "%sPOPUP_UPGRADE_DIALOG  because we are running version: %s which is less "
            "than or equal clientversion.xml popup_upgrade_dialog_version: %s so "
            "returning true",
            kFunction, kQvClientVersion, version.GetCStr());
        return true;
    }
    QvLogPrintf(
        "%swe are running version: %s which is greater than clientversion.xml "
        "popup_upgrade_dialog_version: %s so we do NOT want to popup upgrade dialog, "
        "returning quietly",
        kFunction, kQvClientVersion, version.GetCStr());
    return false;
}

bool QvUiUtil::SupportCannotSeemToContactCustomer() {
    static const char kFunction[] = "QvUiUtil::SupportCannotSeemToContactCustomer - ";
    const QvString path = ClientVersionPath();
    if (!QvFile::FileExists(&path)) {
        QvLogPrintf("%sclientversion.xml file does not exist, returning quietly.", kFunction);
        return false;
    }
    QvString xml;
    if (!QvFile::ReadFileIntoQvString(path.GetCStr(), &xml)) {
        QvLogPrintf("%scould not read clientversion.xml, returning quietly.", kFunction);
        return false;
    }
    QvString hguid;
    GetHguidWithFallback(&hguid);
    QvStringVector elements;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&xml, "contactsupport", &elements) ||
        elements.GetCount() == 0) {
        QvLog("clientversion.xml did not contain any contactsupport lines");
        return false;
    }
    QvLogPrintf("clientversion.xml found %d contactsupport codes", elements.GetCount());
    // The first matching element decides. One without the attribute is logged and skipped, so it
    // cannot hide a valid request after it.
    for (int32_t i = 0; i < elements.GetCount(); ++i) {
        QvString requested;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(elements.GetAt(i)->GetCStr(),
                                                    "hguid_requested_to_phone", &requested)) {
            QvLog("Not parse clientversion.xml hguid_requested_to_phone");
            continue;
        }
        // Both lengths are checked because two empty strings would be equal too: a blank request
        // must not match a host whose id could not be found.
        if (requested.GetLength() == kHguidLength && hguid.GetLength() == kHguidLength &&
            requested.Equals(&hguid)) {
            QvLog("NOTE: clientversion.xml told me to telephone Quorvane");
            return true;
        }
    }
    return false;
}
