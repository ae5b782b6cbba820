// The volume GUID list "qvvolumes.xml": making volume GUIDs, reading and
// writing the list, keeping it in step with the attached drives and the
// selected volumes, and the lookups the other programs make with it.
#include <cstdlib>
#include <mutex>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "volumes/qvvolumeinfo.h"
#include "volumes/qvvolumes.h"

namespace {

constexpr char kListName[] = "qvvolumes.xml";
constexpr char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
// Has the length of a real host GUID, so a length test alone lets it through. Code that must not
// write it compares against it as well, as GetOwnHguid does.
constexpr char kNineHguid[] = "999999999999999999999999";
// Nine attempts with a sleep between them mean eight sleeps, so a list that stays missing or
// incomplete holds the caller up for at least 800 ms.
constexpr int kReadAttempts = 9;
constexpr int kReadSleepMillis = 100;
constexpr int kWriteAttempts = 10;
constexpr int kMoveAttempts = 20;
constexpr int kRetrySleepMillis = 100;
constexpr int64_t kPathCacheMillis = 300000;

// What one id generator keeps between calls: the adapter text, made once per process, and the
// millisecond of its last id, which NextMillis compares with the clock so that two quick calls do
// not share a time.
struct GeneratorState {
    std::once_flag adapterOnce;
    QvString adapterText;
    int64_t previousMillis = 0;
};

// Each kind of id has its own state, so making one kind does not make another wait. Where no
// adapter address is found, each state also draws its own random text, and the three then need not
// agree.
GeneratorState g_guidGenerator;
GeneratorState g_uniqueIdGenerator;
GeneratorState g_machineIdGenerator;

QvVolumeInfoList* g_pathCache = nullptr;
// Zero means the cache has not been filled yet. FindVolumeContainingPath then also brings the list
// on disk up to date before it fills the cache.
int64_t g_pathCacheRefreshMillis = 0;

void ListPath(QvString* path) {
    QvFile::GetQvDataDir(path);
    path->Append(kListName);
}

// Leaves 17 characters in the state, "aa-bb-cc-dd-ee-ff" in form, because Interleave picks its
// digits at fixed positions. call_once lets threads race here without making the text twice.
void MakeAdapterText(GeneratorState* state) {
    std::call_once(state->adapterOnce, [state]() {
        QvString& text = state->adapterText;
        if (!QvNet::GetNetworkMacAddr(&text)) {
            // Six pairs of decimal digits joined by "-", random but of the form
            // of an adapter address.
            text.Clear();
            for (int i = 0; i < 3; ++i) {
                text.AppendInt(QvUtil::RandomIntInRange(0, 99999999));
            }
            // The random numbers may be short: three single digits would give only 3 characters.
            // Ten more digits bring the text to at least 13, so the cut to 12 has enough to work
            // on.
            text.Append("1234567890");
            text.Erase(12, text.GetLength() - 12);
            // The positions already count the dashes put in before them, so the order matters:
            // "123456123456" becomes "12-34-56-12-34-56".
            for (int at : {2, 5, 8, 11, 14}) {
                text.Insert(at, "-");
            }
        }
        text.ToLower();
    });
}

// The 24 characters T0 A0 ... T11 A11 for the millisecond count.
void Interleave(const QvString& adapter, int64_t millis, QvString* out) {
    // Takes the low 48 bits of the time, lowest byte first, as 12 hex digits and alternates them
    // with the 12 adapter digits. For millis 0x0123456789ab and adapter "12-34-56-12-34-56" the
    // time text is "ab8967452301", and the result is "a1b283946576415223340516".
    unsigned char bytes[6];
    for (int i = 0; i < 6; ++i) {
        bytes[i] = static_cast<unsigned char>((static_cast<uint64_t>(millis) >> (8 * i)) & 0xff);
    }
    QvString time;
    QvUtil::HexEncode(bytes, 6, &time);
    // The digit positions in "aa-bb-cc-dd-ee-ff"; 2, 5, 8, 11 and 14 are the separators and are
    // left out.
    static const int kAdapterPositions[12] = {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16};
    out->Clear();
    for (int i = 0; i < 12; ++i) {
        out->AppendChar(time.GetCharAt(i));
        out->AppendChar(adapter.GetCharAt(kAdapterPositions[i]));
    }
    out->ToLower();
}

// Returns the current time for an id. If the clock still shows the millisecond of this generator's
// previous id, it sleeps once and reads again, since the same time and adapter would give the same
// id.
int64_t NextMillis(GeneratorState* state, int64_t sleepMillis) {
    int64_t now = GetCurrentGmtMillis();
    if (now == state->previousMillis) {
        QvSleep(sleepMillis);
        now = GetCurrentGmtMillis();
    }
    state->previousMillis = now;
    return now;
}

// How a read of the list ended: read whole; no list at all; a text that is
// no whole list (cut short, empty), which is written afresh; or a list that
// is there and could not be read, which is no empty list and stays as it is.
enum class ListRead { kRead, kMissing, kDamaged, kUnreadable };

// Reads until the text looks whole, because another program may be replacing the list at that
// moment. A text that came back but lacks its closing tag is tried again like a failed read. text
// holds whatever the last attempt left in it.
ListRead ReadListText(const QvString& path, QvString* text) {
    bool gotBytes = false;
    QvReadOutcome last = QvReadOutcome::kMissing;
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        last = QvReadWholeFile(path.GetCStr(), text);
        if (last == QvReadOutcome::kRead) {
            gotBytes = true;
            // The closing tag must begin within the last 23 characters. It takes 11 itself, which
            // leaves room for up to 12 characters after it, such as line ends. In a text of 100
            // characters the search starts at 77.
            int tail = text->GetLength() - 23;
            if (text->GetLength() > 25 && text->Find(tail < 0 ? 0 : tail, "</contents>") >= 0) {
                return ListRead::kRead;
            }
        }
        if (attempt < kReadAttempts - 1) {
            QvSleep(kReadSleepMillis);
        }
    }
    if (gotBytes || last == QvReadOutcome::kRead) {
        return ListRead::kDamaged;
    }
    // Reached only when no attempt returned any bytes; the last attempt then decides. The
    // difference matters to callers: a missing list may be created, an unreadable one must be left
    // alone.
    return last == QvReadOutcome::kMissing ? ListRead::kMissing : ListRead::kUnreadable;
}

// Declared ahead because the public reader below calls it before its definition in the second
// unnamed namespace. Both blocks are the same namespace within this file.
ListRead ReadList(QvString* lastAssignedShortId, QvVolumeInfoList* volumes);

// This computer's own host GUID: false when it is the stand-in of an
// install file that could not be read (or holds none) or is badly formed.
// Nothing that names this computer is written from such a one.
bool GetOwnHguid(QvString* hguid) {
    QvUiUtil::GetHguidWithFallback(hguid);
    return hguid->GetLength() == QvVolumeInfo::kHostGuidLength && !hguid->Equals(kNineHguid);
}

// The lenient counterpart of GetOwnHguid for filling entries in memory: it does not fail but falls
// back to the nines and logs. The result must not be used to write this computer's identity
// anywhere.
void HguidOrNines(QvString* hguid, const char* context, const char* element) {
    QvUiUtil::GetHguidWithFallback(hguid);
    if (hguid->GetLength() != QvVolumeInfo::kHostGuidLength) {
        QvLogPrintf("%s%s", context, element);
        hguid->Set(kNineHguid);
    }
}

// Copies the three characters after the leading "v", so "v01a..." gives "01a". buffer needs room
// for 4 characters, and the returned pointer is buffer itself, so the next call with the same
// buffer overwrites the result.
const char* ShortIdOf(const char* vguid, char* buffer) {
    int n = 0;
    for (; n < 3 && vguid[1 + n] != '\0'; ++n) {
        buffer[n] = vguid[1 + n];
    }
    buffer[n] = '\0';
    return buffer;
}

}  // namespace

// Builds "v", a 3-digit hex short id and a 24-character body from time and adapter, 28 characters
// in all. The short id is one above the last one stored in the list, but nothing is reserved here:
// until the new GUID is added to the list, another call gets the same short id with a different
// body.
void QvUiUtil::QvVolumesXml_CreateNewQvVolumeGuid(QvString* output) {
    if (output == nullptr) {
        return;
    }
    MakeAdapterText(&g_guidGenerator);
    int64_t millis = NextMillis(&g_guidGenerator, 2);
    QvString body;
    Interleave(g_guidGenerator.adapterText, millis, &body);
    // Keeps the body from beginning with "99". Only position 1 changes, which holds the first
    // adapter digit, so the time digits stay as they were.
    if (body.StartsWith("99")) {
        body.SetCharAt(1, static_cast<char>('0' + QvUtil::RandomIntInRange(0, 8)));
    }

    QvString shortId;
    QvString path;
    ListPath(&path);
    // Asked before reading, because a read of an absent list would go through all its attempts and
    // sleeps before it gave up.
    if (!QvFile::FileExists(path.GetCStr())) {
        shortId.Set("001");
    } else {
        QvString last;
        QvVolumeInfoList entries;
        if (!QvVolumesXml_ReadQvVolumesXmlFile(&last, &entries)) {
            QvLog(
                "ERROR: QvUiUtil::QvVolumesXml_CreateNewQvVolumeGuid - "
                "QvVolumesXml_ReadQvVolumesXmlFile failed");
            // The last number is unknown here, so no real one is claimed.
            // AssignNewQvVolumeGuidToVolume turns this "000" into "001" for a drive other than
            // C:\.
            shortId.Set("000");
        } else {
            // The stored id is hexadecimal: "0ff" leads to "100". 0x999 is passed over because
            // "999" marks a short id of the wrong length further down, so "998" is followed by
            // "99a". After "ff9" the count starts again at "001", and from then on only the body
            // tells two volumes with the same short id apart.
            int64_t n = last.HexToInt64(0) + 1;
            if (n == 0x999) {
                n = 0x99a;
            }
            if (n > 0xff9) {
                QvLog("ERROR: QvUiUtil::CreateNewQvVolumeGuid high, wrapping to 1");
                n = 1;
            }
            shortId.SetHex64ZeroPadded(n, 3);
        }
    }
    if (shortId.GetLength() != 3) {
        QvLogPrintf("ERROR: QvUiUtil::CreateNewQvVolumeGuid qvShortVid wrong: %s",
                    shortId.GetCStr());
        shortId.Set("999");
    }
    output->Set("v");
    output->Append(&shortId);
    output->Append(&body);
    output->ToLower();
}

// Like the body of a volume GUID, but with bytes 0 and 2 of the time exchanged first. The fastest
// changing byte then comes third in the id instead of first, so ids made close together mostly
// share their first characters.
void QvUiUtil::CreateNewUniqueIdFromTimeAndMac(QvString* output) {
    if (output == nullptr) {
        return;
    }
    MakeAdapterText(&g_uniqueIdGenerator);
    uint64_t millis = static_cast<uint64_t>(NextMillis(&g_uniqueIdGenerator, 1));
    uint64_t byte0 = millis & 0xff;
    uint64_t byte2 = (millis >> 16) & 0xff;
    // The mask clears bytes 0 and 2 and keeps the rest. For low bytes 0x123456 the result is
    // 0x563412, which Interleave then emits lowest byte first as 12, 34, 56.
    millis = (millis & ~0xff00ffULL) | (byte2) | (byte0 << 16);
    Interleave(g_uniqueIdGenerator.adapterText, static_cast<int64_t>(millis), output);
}

// The time goes into this id as well as the adapter address, so a second call gives a different
// id. A caller that needs a lasting one has to store the first result.
void QvUiUtil::ComposeMachineIdFromMacAddress(QvString* output) {
    if (output == nullptr) {
        return;
    }
    MakeAdapterText(&g_machineIdGenerator);
    Interleave(g_machineIdGenerator.adapterText, NextMillis(&g_machineIdGenerator, 1), output);
}

// Reports missing, damaged and unreadable alike as false. Code that goes on to rewrite the list
// has to call ReadList instead, because an unreadable list must not be replaced by an empty one.
bool QvUiUtil::QvVolumesXml_ReadQvVolumesXmlFile(QvString* lastAssignedShortId,
                                                 QvVolumeInfoList* volumes) {
    return ReadList(lastAssignedShortId, volumes) == ListRead::kRead;
}

namespace {

// Fills both outputs from the list and returns how the read ended. They are cleared first, so
// after a failed read they are empty rather than stale. A badly formed element is logged and
// skipped without failing the read, which also means that a later write from these entries drops
// it.
ListRead ReadList(QvString* lastAssignedShortId, QvVolumeInfoList* volumes) {
    static const char kE[] = "ERROR: QvUiUtil::QvVolumesXml_ReadQvVolumesXmlFile - ";
    if (lastAssignedShortId == nullptr || volumes == nullptr) {
        QvLog("ERROR: QvUiUtil::QvVolumesXml_ReadQvVolumesXmlFile NULL arg");
        return ListRead::kDamaged;
    }
    lastAssignedShortId->Clear();
    volumes->Reset();
    QvString path;
    ListPath(&path);
    QvString text;
    const ListRead read = ReadListText(path, &text);
    if (read != ListRead::kRead) {
        if (QvFile::FileExists(path.GetCStr())) {
            if (text.GetLength() > 5) {
                QvLogPrintf("%sfile exists but was corrupted: %s", kE, text.GetCStr());
            } else {
                QvLogPrintf("%sfile exists but was not readable or no contents: %s", kE,
                            path.GetCStr());
            }
        } else {
            QvLogPrintf("%sfile did not exist: %s", kE, path.GetCStr());
        }
        return read;
    }
    // A missing number does not fail the read. The writer raises the number to the highest short
    // id among the volumes, so "000" is only a starting point.
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), "lastAssignedQvVolShortId",
                                                lastAssignedShortId)) {
        QvLogPrintf("%scould not find lastAssignedQvVolShortId, default to 0", kE);
        lastAssignedShortId->Set("000");
    }
    QvStringVector elements;
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&text, "qvvolume", &elements);
    // A whole text without volumes is a valid empty list and counts as read. The staging marker
    // only keeps the error out of the log.
    if (elements.GetCount() == 0) {
        if (text.Find(0, "first_qvinfo_staging=\"true\"") < 0) {
            QvLogPrintf("%scould not find any <qvvolume ...> snippets in: %s", kE, path.GetCStr());
        }
        return ListRead::kRead;
    }
    for (int i = 0; i < elements.GetCount(); ++i) {
        const char* element = elements.GetAt(i)->GetCStr();
        QvString value;
        // Absent counts and times stay 0 and an absent type stays "un"; only the GUID and the
        // mount point are required of an element.
        int64_t counts[4] = {0, 0, 0, 0};
        static const char* const kCountNames[4] = {"numBytesFreeOnVolume", "numBytesUsedOnVolume",
                                                   "numBytesTotalOnVolume",
                                                   "lastTimeVolumeWasSeenAttachedGmtMillis"};
        for (int c = 0; c < 4; ++c) {
            if (QvFile::GetUniqueStrAttrFromXmlSnippet(element, kCountNames[c], &value)) {
                counts[c] = value.ToInt64(0);
            }
        }
        QvString typeCode("un");
        if (QvFile::GetUniqueStrAttrFromXmlSnippet(element, "typeOfVolumeTwoCharCode", &value)) {
            typeCode.Set(&value);
        }
        QvString guid;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "qvVolumeGuid", &guid)) {
            QvLogPrintf("%scould not find qvVolumeGuid in line: %s", kE, element);
            continue;
        }
        if (guid.GetLength() != QvVolumeInfo::kVolumeGuidLength) {
            QvLogPrintf("%sbadly_5 formed qvVolumeGuid in line: %s", kE, element);
            continue;
        }
        QvString hguid;
        // The list stores no host GUID, so each entry is given this computer's own. The context
        // text exists only for the log line of HguidOrNines.
        QvString context(kE);
        context.Append("GetMyHostGuid badly_4 formed for line: ");
        HguidOrNines(&hguid, context.GetCStr(), element);
        QvString mount;
        QvString hex;
        // The hex form is preferred: "C:\" is stored as 43 3a 5c. The plain attribute is looked at
        // only when the hex one is absent; a hex attribute that is there but empty rejects the
        // element.
        if (QvFile::GetUniqueStrAttrFromXmlSnippet(element, "mountPointPathHex", &hex)) {
            if (hex.IsEmpty()) {
                QvLogPrintf("%sbadly_56 formed mountPointPath_OR_BADLY_HEX in line: %s", kE,
                            element);
                continue;
            }
            if (!QvUtil::HexDecodeToQvString(hex.GetCStr(), &mount)) {
                // Hex that cannot be decoded costs only the mount point. The entry stays, so the
                // volume's GUID and counts are not lost from the list.
                mount.Clear();
            }
        } else {
            QvLogPrintf("%scould not find mountPointPathHex HEX so attempting fallback in line: %s",
                        kE, element);
            if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "mountPointPath", &mount)) {
                QvLogPrintf("%scould not find FALLBACK_NONHEX mountPointPath in line: %s", kE,
                            element);
                continue;
            }
            if (mount.IsEmpty()) {
                QvLogPrintf("%sbadly_78 formed mountPointPath_OR_BADLY_HEX in line: %s", kE,
                            element);
                continue;
            }
        }
        QvVolumeInfo* entry = volumes->AddNew();
        if (entry == nullptr) {
            break;
        }
        entry->numBytesFreeOnVolume = counts[0];
        entry->numBytesUsedOnVolume = counts[1];
        entry->numBytesTotalOnVolume = counts[2];
        entry->lastTimeVolumeWasSeenAttachedGmtMillis = counts[3];
        entry->SetTypeCode(typeCode.GetCStr());
        entry->SetVolumeGuid(guid.GetCStr());
        entry->SetAssociatedHostGuid(hguid.GetCStr());
        entry->mountPointPath->Set(&mount);
        // Neither flag is stored in the list. Whether a volume is attached or selected has to come
        // from the drive query and the settings.
        entry->volumeIsCurrentlyConnected = false;
        entry->volumeIsSelectedForBackup = false;
    }
    return ListRead::kRead;
}

}  // namespace

// Composes the whole list in memory and then swaps it in, so what is passed replaces everything in
// the file. Callers therefore have to pass the entries they read along with their changes.
bool QvUiUtil::QvVolumesXml_WriteQvVolumesXmlFile(const QvString* lastAssignedShortId,
                                                  const QvVolumeInfoList* volumes) {
    static const char kE[] = "ERROR: QvUiUtil::QvVolumesXml_WriteQvVolumesXmlFile";
    if (lastAssignedShortId == nullptr || volumes == nullptr) {
        QvLogPrintf("%s NULL arg", kE);
        return false;
    }
    QvString shortId(lastAssignedShortId);
    if (shortId.GetLength() != 3) {
        QvLogPrintf("%s bad len arg: %s", kE, shortId.GetCStr());
        shortId.Set("000");
    }
    char buffer[4];
    for (int i = 0; i < volumes->GetCount(); ++i) {
        const QvVolumeInfo* v = volumes->GetAt(i);
        // Raises the stored number to the highest short id in use, so a caller may pass a lower
        // one. Text order equals number order for lower-case hex of equal length: with "00f"
        // passed and a volume "v010..." listed, "010" is written.
        if (v != nullptr && QvStrcmp(ShortIdOf(v->volumeGuid, buffer), shortId.GetCStr()) > 0) {
            shortId.Set(buffer);
        }
    }
    int64_t now = GetCurrentGmtMillis();
    char stamp[15];
    GmtMillisToDateTimeChars(stamp, now);
    QvString text(kXmlDeclaration);
    text.Append("<contents>\n\n<qvvol_metadata lastAssignedQvVolShortId=\"");
    text.Append(&shortId);
    text.AppendFormat(
        "\" gmtMillisThisFileWasWritten=\"%lld\" gmtDateTimeFileWasWritten=\"%s\" />\n\n",
        static_cast<long long>(now), stamp);
    for (int i = 0; i < volumes->GetCount(); ++i) {
        const QvVolumeInfo* v = volumes->GetAt(i);
        if (v == nullptr) {
            QvLogPrintf("%s NULL item: %d", kE, i);
            continue;
        }
        // Works on a copy, since the caller's list is const, and makes the stored mount point end
        // with a separator. Hex keeps quotes, ampersands and other special characters of a path
        // from breaking the XML.
        QvString mount(v->mountPointPath);
        AppendBackslashUnlessSeparator(&mount);
        QvString hex;
        QvUtil::HexEncode(mount.GetCStr(), mount.GetLength(), &hex);
        // The host GUID and the two flags are left out on purpose of the format: ReadList fills
        // them in again. The casts match %lld on platforms where int64_t is not long long.
        text.AppendFormat(
            "<qvvolume qvVolumeGuid=\"%s\" mountPointPathHex=\"%s\" typeOfVolumeTwoCharCode=\"%s\" "
            "lastTimeVolumeWasSeenAttachedGmtMillis=\"%lld\" numBytesFreeOnVolume=\"%lld\" "
            "numBytesUsedOnVolume=\"%lld\" numBytesTotalOnVolume=\"%lld\" />\n",
            v->volumeGuid, hex.GetCStr(), v->typeOfVolumeTwoCharCode,
            static_cast<long long>(v->lastTimeVolumeWasSeenAttachedGmtMillis),
            static_cast<long long>(v->numBytesFreeOnVolume),
            static_cast<long long>(v->numBytesUsedOnVolume),
            static_cast<long long>(v->numBytesTotalOnVolume));
    }
    // ReadListText takes the list as whole only if this tag begins within the last 23 characters.
    // Anything longer than a few characters added after it would make each read report a damaged
    // list.
    text.Append("\n</contents>\n");

    // The file list creator, the service and the engine all rewrite the
    // list, at times at once: each through a temporary file of its own.
    QvString path;
    ListPath(&path);
    QvFile::ReplaceDetails details;
    switch (QvFile::ReplaceFileThroughTemporary(&path, &text, kWriteAttempts, kMoveAttempts,
                                                kRetrySleepMillis, nullptr, &details)) {
        case QvFile::ReplaceResult::kReplaced:
            return true;
        case QvFile::ReplaceResult::kWriteFailed:
            QvLogPrintf("%s - could not write out temporary file, bailing: %s, %s", kE,
                        details.temporary.c_str(), details.why.c_str());
            return false;
        case QvFile::ReplaceResult::kMoveFailed:
            // Leaves the switch for the shared log line below, which names the number of tries and
            // the reason of the last one.
            break;
    }
    QvLogPrintf("%s - could not swap in temporary file, bailing: %s, after %d tries %d ms apart, "
                "last %s",
                kE, path.GetCStr(), kMoveAttempts, kRetrySleepMillis, details.why.c_str());
    return false;
}

// Appends one volume to the list. A missing list is created and a damaged one is started afresh
// with this entry alone, but an unreadable list stops the call. It does not look for an entry with
// the same GUID, so adding one twice lists it twice.
bool QvUiUtil::QvVolumesXml_AddNewQvVolumeGuid(const QvString* the28CharVguidIn,
                                               const char* volMountPoint) {
    static const char kE[] = "ERROR: QvUiUtil::QvVolumesXml_AddNewQvVolumeGuid - ";
    if (the28CharVguidIn == nullptr ||
        the28CharVguidIn->GetLength() != QvVolumeInfo::kVolumeGuidLength) {
        QvLogPrintf("%sthe28CharVguidIn bad format, wrong length: %s", kE,
                    the28CharVguidIn == nullptr ? "" : the28CharVguidIn->GetCStr());
        return false;
    }
    const char* mountText = volMountPoint == nullptr ? "" : volMountPoint;
    QvLogPrintf(
        "Entering QvUiUtil_internal_QvVolumesXml_AddNewQvVolumeGuid - volMountPoint: %s, valid "
        "volumeGuidIn=%s",
        mountText, the28CharVguidIn->GetCStr());
    QvString path;
    ListPath(&path);
    QvString lastShortId;
    QvVolumeInfoList entries;
    QvFileInfo listFacts;
    // Tells a list that is absent from one that cannot be looked at. Only the first may be
    // answered with a new file.
    const QvReadOutcome listLook = QvReadFacts(path.GetCStr(), &listFacts);
    if (listLook == QvReadOutcome::kUnreadable) {
        QvLogPrintf("%sqvvolumes.xml could not be looked at, so it is left as it is and vGuid=%s "
                    "is not added: %s",
                    kE, the28CharVguidIn->GetCStr(), path.GetCStr());
        return false;
    }
    if (listLook == QvReadOutcome::kRead) {
        const ListRead read = ReadList(&lastShortId, &entries);
        if (read == ListRead::kUnreadable) {
            // Written with the new entry alone, the list would lose the others.
            QvLogPrintf(
                "%sqvvolumes.xml exists but could not be read, so it is left as it is "
                "and vGuid=%s is not added: %s",
                kE, the28CharVguidIn->GetCStr(), path.GetCStr());
            return false;
        }
        // The list is damaged, or it has gone since the look above. Either way there are no
        // entries to carry over.
        if (read != ListRead::kRead) {
            QvLogPrintf("%sQvVolumesXml_ReadQvVolumesXmlFile failed", kE);
            entries.Reset();
        }
    } else {
        QvLogPrintf(
            "QvUiUtil::QvVolumesXml_AddNewQvVolumeGuid - qvvolumes.xml file did not exist, so "
            "freshly "
            "creating for mount: %s",
            mountText);
    }
    QvVolumeInfo record;
    // A failed query is only a warning: the volume is still listed, with its GUID and mount point
    // but without details from the drive.
    if (!QvFile::GetInfoAboutAttachedVolume(mountText, &record)) {
        QvLogPrintf(
            "WARNING: QvUiUtil::QvVolumesXml_AddNewQvVolumeGuid - could not get any info about "
            "volume: %s",
            mountText);
    }
    // Set after the query, so the caller's GUID stands whatever identity the query put into the
    // record.
    record.SetVolumeGuid(the28CharVguidIn->GetCStr());
    if (record.mountPointPath->IsEmpty()) {
        record.mountPointPath->Set(mountText);
    }
    // The mount point serves as a path prefix in FindVolumeContainingPath. Without the separator
    // "D:\data" would also match "D:\database\x".
    AppendBackslashUnlessSeparator(record.mountPointPath);
    QvString hguid;
    if (!GetOwnHguid(&hguid)) {
        QvLogPrintf("%sGetMyHostGuid badly_6 formed or not read: %s, so vGuid=%s is not added",
                    kE, hguid.GetCStr(), the28CharVguidIn->GetCStr());
        return false;
    }
    record.SetAssociatedHostGuid(hguid.GetCStr());
    QvVolumeInfo* added = entries.AddNew();
    if (added != nullptr) {
        record.CopyTo(added);
    }
    char buffer[4];
    QvString shortId(ShortIdOf(the28CharVguidIn->GetCStr(), buffer));
    if (!QvVolumesXml_WriteQvVolumesXmlFile(&shortId, &entries)) {
        QvLogPrintf("%sQvVolumesXml_WriteQvVolumesXmlFile failed", kE);
        return false;
    }
    QvLogPrintf(
        "QvUiUtil::QvVolumesXml_AddNewQvVolumeGuid - successfully added vGuid=%s, for "
        "mountPoint=%s",
        the28CharVguidIn->GetCStr(), record.mountPointPath->GetCStr());
    return true;
}

// Gives a volume a new identity in two steps: first on the volume itself, then in the list. The
// host GUID is checked before either, so nothing is written without it. If the second step fails,
// the identity already written stays on the volume although the call returns false.
bool QvUiUtil::QvVolumesXml_AssignNewQvVolumeGuidToVolume(const char* volMountPoint) {
    static const char kE[] = "ERROR: QvUiUtil::QvVolumesXml_AssignNewQvVolumeGuidToVolume - ";
    QvString hguid;
    if (!GetOwnHguid(&hguid)) {
        QvLogPrintf("%sthis computer's host GUID could not be read, so no identity is written "
                    "for volume %s",
                    kE, volMountPoint == nullptr ? "" : volMountPoint);
        return false;
    }
    QvString guid;
    QvVolumesXml_CreateNewQvVolumeGuid(&guid);
    bool isC = volMountPoint != nullptr && QvStricmp(volMountPoint, "C:\\") == 0;
    bool zero = guid.StartsWith("v000");
    if (isC && !zero) {
        guid.ReplaceRange(1, 3, "000");
    } else if (!isC && zero) {
        guid.ReplaceRange(1, 3, "001");
    }
    QvString error;
    if (!QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume(volMountPoint, guid.GetCStr(),
                                                        hguid.GetCStr(), &error)) {
        QvLogPrintf(
            "%sQvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume failed for volume %s with err: %s",
            kE, volMountPoint == nullptr ? "" : volMountPoint, error.GetCStr());
        return false;
    }
    if (!QvVolumesXml_AddNewQvVolumeGuid(&guid, volMountPoint)) {
        QvLogPrintf("%sQvFile::QvVolumesXml_AddNewQvVolumeGuid failed for mount: %s", kE,
                    volMountPoint == nullptr ? "" : volMountPoint);
        return false;
    }
    return true;
}

// Refreshes the list from the attached drives, then adds volumes that the settings file names and
// the list lacks, and writes it back. An attached drive found in neither is not added, and entries
// of detached volumes are kept. Failures go to the log only.
void QvUiUtil::QvVolumesXml_QueryAttachDrives_UpdateQvVolXml() {
    static const char kE[] = "ERROR: QvUiUtil::QvVolumesXml_QueryAttachDrives_UpdateQvVolXml";
    QvString myHguid;
    GetHguidWithFallback(&myHguid);
    QvString shortId;
    QvVolumeInfoList entries;
    const ListRead listRead = ReadList(&shortId, &entries);
    if (listRead == ListRead::kUnreadable) {
        // A list that is there is no empty list: writing it afresh would drop
        // every volume it knows and count the short ids from "000" again.
        QvString path;
        ListPath(&path);
        QvLogPrintf("%s - qvvolumes.xml exists but could not be read, so it is left as it is: %s",
                    kE, path.GetCStr());
        return;
    }
    if (listRead != ListRead::kRead) {
        QvLogPrintf(
            "%s - QvUiUtil::QvVolumesXml_ReadQvVolumesXmlFile failed, so will regenerate "
            "qvvolumes.xml "
            "from scratch self-repair",
            kE);
        // The entries start empty, and the settings file further down supplies its volumes again.
        // The writer then lifts the short id from "000" to the highest among them.
        entries.Reset();
        shortId.Set("000");
    }
    QvVolumeInfoList attached;
    if (!QvFile::QueryAllAttachedVolumesForVolumeInfo(&attached)) {
        QvLogPrintf("%s - QvUiUtil::QueryAllAttachedVolumesForVolumeInfo failed", kE);
        // Returns before the write, so a failed drive query leaves the file as it was.
        return;
    }
    for (int d = 0; d < attached.GetCount(); ++d) {
        QvVolumeInfo* drive = attached.GetAt(d);
        // A drive without an identity cannot be matched to an entry.
        if (drive->volumeGuid[0] == '\0') {
            continue;
        }
        // A drive whose identity names another computer must not overwrite an entry here, even if
        // the volume GUIDs agree.
        if (!myHguid.Equals(drive->associatedHostGuid)) {
            QvLogPrintf(
                "WARNING: QvUiUtil::QvVolumesXml_QueryAttachDrives_UpdateQvVolXml - hGuid "
                "mis-match on "
                "drive %s, myHguid=%s, driveAssociatedHguid=%s",
                drive->mountPointPath->GetCStr(), myHguid.GetCStr(), drive->associatedHostGuid);
            continue;
        }
        for (int e = 0; e < entries.GetCount(); ++e) {
            if (QvStrcmp(entries.GetAt(e)->volumeGuid, drive->volumeGuid) == 0) {
                // Replaces the whole entry, counts, times and mount point included, so a drive
                // that now has another letter is listed under the new one.
                drive->CopyTo(entries.GetAt(e));
            }
        }
    }

    QvString settingsPath;
    QvFile::GetQvDataDir(&settingsPath);
    settingsPath.Append("qvinfo.xml");
    QvString settings;
    bool read = false;
    // Up to ten tries, 50 ms apart. A text under 20 characters counts as not read. If all of them
    // fail, only the repair from the settings is skipped; the refreshed entries are still written.
    for (int attempt = 0; attempt < 10 && !read; ++attempt) {
        read = QvFile::ReadFileIntoQvString(settingsPath.GetCStr(), &settings) &&
               settings.GetLength() >= 20;
        if (!read) {
            QvSleep(50);
        }
    }
    if (!read) {
        QvLogPrintf("%s - could not seem to read in qvinfo.xml for step 4", kE);
    } else {
        QvStringVector elements;
        if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&settings, "qvvolume", &elements)) {
            QvLogPrintf("%s - did not find any qvvolume snippets for step 4", kE);
        }
        for (int i = 0; i < elements.GetCount(); ++i) {
            const char* element = elements.GetAt(i)->GetCStr();
            QvString guid;
            QvString mount;
            if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "qvVolumeGuid", &guid)) {
                QvLogPrintf(
                    "ERROR: QvUiUtil::QvVolumesXml_QueryAttachDrives_UpdateQvVolXml -  - did not "
                    "find "
                    "qvVolumeGuid in this step 4 snip: %s",
                    element);
                continue;
            }
            bool listed = false;
            // The scan includes entries added by earlier rounds of this loop, so a GUID that
            // appears twice in the settings is added once.
            for (int e = 0; e < entries.GetCount() && !listed; ++e) {
                listed = guid.Equals(entries.GetAt(e)->volumeGuid);
            }
            if (listed) {
                continue;
            }
            if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "mountPointPath", &mount)) {
                QvLogPrintf(
                    "ERROR: QvUiUtil::QvVolumesXml_QueryAttachDrives_UpdateQvVolXml -  - did not "
                    "find "
                    "mountPointPath in step 4 snip: %s",
                    element);
                continue;
            }
            QvVolumeInfo* added = entries.AddNew();
            if (added == nullptr) {
                break;
            }
            added->Clear();
            added->SetVolumeGuid(guid.GetCStr());
            added->mountPointPath->Set(&mount);
            QvLogPrintf(
                "WARNING: QvUiUtil::QvVolumesXml_QueryAttachDri_UpdateQvVolXml -  - self repairing "
                "sel for "
                "backup mountPoint: %s, volumeId: %s",
                mount.GetCStr(), guid.GetCStr());
        }
    }
    if (!QvVolumesXml_WriteQvVolumesXmlFile(&shortId, &entries)) {
        QvLogPrintf("%s - QvUiUtil::QvVolumesXml_WriteQvVolumesXmlFile failed", kE);
    }
}

// Builds the list in three passes: selected volumes, then attached drives not yet present, then
// details from the stored list for volumes not connected. Selected ones go first so that an
// attached drive with the same identity cannot take their place and lose the selection.
void QvUiUtil::QvVolumesXml_GetListOfHardDrivesToDisplayInGui(QvVolumeInfoList* output) {
    static const char kE[] = "ERROR: QvUiUtil::QvVolumesXml_GetListOfHardDrivesToDisplayInGui - ";
    if (output == nullptr) {
        QvLogPrintf("%snull arg, returning without doing anything", kE);
        return;
    }
    output->Reset();
    QvString myHguid;
    GetHguidWithFallback(&myHguid);
    // Display only: the volumes shown; a refused read keeps the settings read before.
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    QvInfoManager::GetVolumesSelectedForBackup(output);
    QvVolumeInfoList attached;
    if (!QvFile::QueryAllAttachedVolumesForVolumeInfo(&attached)) {
        QvLogPrintf("%sQvUiUtil::QueryAllAttachedVolumesForVolumeInfo failed", kE);
        // Drops anything a failed query may have left behind; the selected volumes are still
        // shown.
        attached.Reset();
    }
    for (int d = 0; d < attached.GetCount(); ++d) {
        QvVolumeInfo* drive = attached.GetAt(d);
        // Already listed: selected, or an attached drive appended before
        // that carries the same identity.
        bool present = false;
        // Only a drive with an identity can be a duplicate. Drives without one are each shown, as
        // their empty GUIDs would otherwise count as equal.
        for (int o = 0; o < output->GetCount() && drive->volumeGuid[0] != '\0' && !present; ++o) {
            present = QvStrcmp(output->GetAt(o)->volumeGuid, drive->volumeGuid) == 0;
        }
        if (present) {
            continue;
        }
        QvVolumeInfo* added = output->AddNew();
        if (added == nullptr) {
            break;
        }
        drive->CopyTo(added);
        added->volumeIsSelectedForBackup = false;
    }
    QvString shortId;
    QvVolumeInfoList entries;
    // The result can be ignored: a failed read leaves entries empty, and the loop below then finds
    // nothing to fill in.
    QvVolumesXml_ReadQvVolumesXmlFile(&shortId, &entries);
    for (int o = 0; o < output->GetCount(); ++o) {
        QvVolumeInfo* v = output->GetAt(o);
        // Connected volumes keep what they have; the stored list holds only what was known at its
        // last write.
        if (v->volumeIsCurrentlyConnected) {
            continue;
        }
        for (int e = 0; e < entries.GetCount(); ++e) {
            QvVolumeInfo* known = entries.GetAt(e);
            if (QvStrcmp(known->volumeGuid, v->volumeGuid) != 0) {
                continue;
            }
            // CopyTo overwrites the whole record, so the mount point and the selection are saved
            // first and put back after it. The stored list may hold an older mount point, and its
            // entries are read with the selection off.
            QvString mount(v->mountPointPath);
            bool selected = v->volumeIsSelectedForBackup;
            known->CopyTo(v);
            v->mountPointPath->Set(&mount);
            v->volumeIsSelectedForBackup = selected;
            v->volumeIsCurrentlyConnected = false;
            v->SetAssociatedHostGuid(myHguid.GetCStr());
        }
    }
    SortVolumeInfoList(output, CompareVolumeInfoByMountPoint);
}

// Returns the first cached volume whose mount point begins the path, or null if there is none. The
// pointer leads into the cache, which a later call may reset, so callers must neither delete it
// nor keep it across calls. A null path still refreshes the cache when that is due.
QvVolumeInfo* QvUiUtil::FindVolumeContainingPath(const char* path) {
    if (g_pathCache == nullptr) {
        g_pathCache = new QvVolumeInfoList();
    }
    int64_t now = GetCurrentGmtMillis();
    int64_t age = now - g_pathCacheRefreshMillis;
    // Refreshes on first use and once the cache is more than five minutes old. The negative test
    // covers a clock that was set back: without it the cache would count as fresh until the clock
    // caught up.
    if (g_pathCacheRefreshMillis == 0 || age > kPathCacheMillis || age < -kPathCacheMillis) {
        if (g_pathCacheRefreshMillis == 0) {
            QvVolumesXml_QueryAttachDrives_UpdateQvVolXml();
        }
        g_pathCache->Reset();
        QvVolumesXml_GetListOfHardDrivesToDisplayInGui(g_pathCache);
        // Replaces the plain mount point order of the display list. The order matters because the
        // search below stops at the first match.
        SortVolumeInfoList(g_pathCache, CompareVolumeInfoByFlagsThenMountPoint);
        // Reads the clock again, because filling the cache may have taken a while and its age
        // should count from the end.
        g_pathCacheRefreshMillis = GetCurrentGmtMillis();
    }
    if (path == nullptr) {
        return nullptr;
    }
    QvString target(path);
    bool macVolumes = target.StartsWith("/Volumes/");
    for (int i = 0; i < g_pathCache->GetCount(); ++i) {
        QvVolumeInfo* v = g_pathCache->GetAt(i);
        // On a path such as "/Volumes/Disk/a" the root mount "/" would match as well. Skipping
        // mounts outside "/Volumes/" keeps the root from hiding the volume the path lies on.
        if (macVolumes && !v->mountPointPath->StartsWith("/Volumes/")) {
            continue;
        }
        // Windows names drives without regard to case: "c:\x" lies on "C:\".
        if (target.StartsWithNoCase(v->mountPointPath)) {
            return v;
        }
    }
    return nullptr;
}
