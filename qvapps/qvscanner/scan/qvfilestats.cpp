/*
 * Sorts each selected file into one category by its extension, keeps counts and bytes, and stores
 * them as XML that it can also read back. The extension tables have to be filled from the settings
 * before files are counted, or every file with an extension lands in "other". One table of names,
 * indexed by category, ties the settings' set names, the extension tables and the XML attributes
 * together, so reader and writer cannot drift apart. Problems with the statistics file go to the
 * log or leave the counters alone; no caller gets a result.
 */
#include "scan/qvfilestats.h"

#include <cstdlib>
#include <cstring>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "scan/qvscannerfiles.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

constexpr int kMoveAttempts = 9;
constexpr int kMoveSleepMillis = 500;
// A host name of exactly 30 characters is written whole, while one of 31 is cut to 29.
constexpr int kLongestHostName = 30;
constexpr int kCutHostNameTo = 29;
// Extensions up to this length are looked up without touching the heap.
constexpr int kShortExtension = 63;

struct CategoryNames {
    const char* fileSet;  // empty for other and everything
    const char* countAttribute;
    const char* bytesAttribute;
};

// The rows are indexed by QvFileCategory and have to stay in its order. The attribute names do not
// always follow the set name: "pictures" is written as "pictnum" and "picttotbytes". Changing one
// means that counters in files already written are no longer found.
constexpr CategoryNames kCategories[kNumFileCategories] = {
    {"docs", "docsnum", "docstotbytes"},
    {"spreadsheets", "spreadsheetsnum", "spreadsheetstotbytes"},
    {"presentations", "presentationsnum", "presentationstotbytes"},
    {"financial", "financialnum", "financialtotbytes"},
    {"pictures", "pictnum", "picttotbytes"},
    {"music", "musicnum", "musictotbytes"},
    {"video", "videonum", "videototbytes"},
    {"email", "emailnum", "emailtotbytes"},
    {"zips", "zipsnum", "zipstotbytes"},
    {"browserfavorites", "browserfavoritesnum", "browserfavoritestotbytes"},
    {"", "othernum", "othertotbytes"},
    {"", "everythingnum", "everythingtotbytes"},
};

// For values that come from the system and may hold characters XML reserves, such as "&" or a
// quote. Numbers and fixed words go through AppendXmlAttribute directly.
void AppendEscapedAttribute(QvString* text, const char* name, const char* value) {
    QvString escaped;
    QvFile::XmlEscape(value, &escaped);
    AppendXmlAttribute(text, name, escaped.GetCStr());
}

}  // namespace

QvFileStats::QvFileStats() {
    for (int i = 0; i < kNumFileCategories; ++i) {
        numFiles[i] = 0;
        numBytes[i] = 0;
    }
    for (int i = 0; i < kNumFileSets; ++i) {
        // The table gets free for its values, so whatever is inserted has to come from malloc or
        // strdup and then belongs to the table.
        extensionTables[i] = new QvHashTable(kExtensionTableBuckets, free);
        extensionTables[i]->SetName(kCategories[i].fileSet);
    }
}

QvFileStats::~QvFileStats() {
    for (QvHashTable* table : extensionTables) {
        delete table;
    }
}

// An index outside the categories gives an empty string, the same as "other" and "everything", and
// never null.
const char* FileSetNameOfCategory(int category) {
    return category >= 0 && category < kNumFileCategories ? kCategories[category].fileSet : "";
}

void QvFileStats::CountSelectedFile(const char* path, int32_t pathLength, int64_t size) {
    numFiles[kCategoryEverything] += 1;
    numBytes[kCategoryEverything] += size;
    int32_t dot = pathLength - 1;
    // The search runs backwards and stops at a separator as well as a dot, so the dot of a folder
    // is not taken for an extension: "E:\a.gz\README" stops at the last "\" and counts as "other".
    while (dot >= 0 && path[dot] != '.' && path[dot] != '\\' && path[dot] != '/') {
        --dot;
    }
    int category = kCategoryOther;
    // For "E:\a\archive.tar.GZ", 19 characters with the last dot at index 16, this gives 19 - 16 -
    // 1 = 2, the length of "gz". Without a dot or separator dot is -1, which the next test turns
    // away before path[dot] is read.
    int32_t extensionLength = pathLength - dot - 1;
    if (dot >= 0 && path[dot] == '.' && extensionLength > 0) {
        char shortKey[kShortExtension + 1];
        // Declared outside the branch because key may point into it until the lookup below is
        // done.
        QvString longKey;
        const char* key = shortKey;
        if (extensionLength <= kShortExtension) {
            for (int32_t i = 0; i < extensionLength; ++i) {
                shortKey[i] = QvToLowerAscii(path[dot + 1 + i]);
            }
            shortKey[extensionLength] = '\0';
        } else {
            longKey.Set(path + dot + 1, extensionLength);
            longKey.ToLower();
            key = longKey.GetCStr();
        }
        for (int set = 0; set < kNumFileSets; ++set) {
            if (extensionTables[set]->ContainsKey(key)) {
                category = set;
                break;
            }
        }
    }
    // Each file is counted twice in all: once in "everything" and once in exactly one other
    // category. The other eleven counters therefore add up to "everything" as far as this method
    // fills them.
    numFiles[category] += 1;
    numBytes[category] += size;
}

void ParseQvInfoForFileSetHashes(QvFileStats* stats) {
    QvStringVector* slots = new QvStringVector[kQvMaxFileSets];
    int count = 0;
    GetAllFileSetDefsFromQvInfoFile(&QvInfoManager::GetQvInfoXmlPath(), slots, &count,
                                    "ParseQvInfoForFileSetHashes");
    for (int i = 0; i < count; ++i) {
        // Piece 0 of a slot is the name of the set and the pieces after it are its extensions. A
        // slot without a name gives null and is passed over by the loop condition.
        const QvString* name = slots[i].GetAt(0);
        for (int set = 0; set < kNumFileSets && name != nullptr; ++set) {
            if (!name->Equals(kCategories[set].fileSet)) {
                continue;
            }
            for (int piece = 1; piece < slots[i].GetCount(); ++piece) {
                const QvString* extension = slots[i].GetAt(piece);
                // The table takes over this copy and frees it. Only the key matters for counting,
                // which asks ContainsKey and does not read the value.
                char* value = strdup(extension->GetCStr());
                stats->extensionTables[set]->InsertWithKeyLen(extension->GetCStr(),
                                                              extension->GetLength(), value);
            }
        }
    }
    delete[] slots;
}

void WriteFileStatsOut(const QvFileStats& stats, const char* path, bool final) {
    QvString text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filestats>\n<progress");
    AppendXmlAttribute(&text, "good_for_installer", final ? "true" : "false");
    AppendXmlAttribute(&text, "totally_final", final ? "true" : "false");
    text.Append(" />\n");

    QvString info("<info");
    QvString now;
    GetGmtDateTimeStr(&now);
    AppendEscapedAttribute(&info, "datetime", now.GetCStr());
    QvString host;
    QvNet::GetShortHostName(&host);
    if (host.GetLength() > kLongestHostName) {
        host.Erase(kCutHostNameTo, host.GetLength());
    }
    AppendEscapedAttribute(&info, "aonlinename", host.GetCStr());
    AppendXmlAttribute(&info, "plat", "win32");
    QvString os;
    QvSystem::GetOsDetailed(&os);
    AppendEscapedAttribute(&info, "osdetail", os.GetCStr());
    QvString hguid;
    QvUiUtil::GetHguidWithFallback(&hguid);
    AppendXmlAttribute(&info, "hguid", hguid.GetCStr());
    AppendXmlAttribute(&info, "ahguid", hguid.GetCStr());
    QvString created;
    HguidCreationDateText(hguid.GetCStr(), &created);
    AppendXmlAttribute(&info, "ahguidcreated", created.GetCStr());
    for (int i = 0; i < kNumFileCategories; ++i) {
        QvString number;
        number.SetInt64(stats.numFiles[i]);
        AppendXmlAttribute(&info, kCategories[i].countAttribute, number.GetCStr());
        number.SetInt64(stats.numBytes[i]);
        AppendXmlAttribute(&info, kCategories[i].bytesAttribute, number.GetCStr());
    }
    info.Append(" />");
    text.Append(&info);
    text.Append("\n</filestats>\n");

    QvString target(path);
    QvFile::ReplaceResult result =
        QvFile::ReplaceFileThroughTemporary(&target, &text, 1, kMoveAttempts, kMoveSleepMillis);
    // Without a temporary file there is nothing to report, so this leaves early. A failed move
    // goes on, and the figures of a final file still reach the log.
    if (result == QvFile::ReplaceResult::kWriteFailed) {
        QvLogPrintf("ERROR: WriteFileStatsOut, could not write out file: %s.tmp", path);
        return;
    }
    if (result == QvFile::ReplaceResult::kMoveFailed) {
        QvLogPrintf("ERROR: WriteFileStatsOut, could not AtomicMove file: %s", path);
    }
    // The name of the file decides here, not the final flag: a path that ends in ".future" is a
    // working copy and its figures are not logged.
    if (!target.EndsWith(".future")) {
        QvString line("Leaving WriteFileStatsXmlOut to final file, stats: ");
        line.Append(&info);
        QvLog(&line);
    }
}

void ReadFileStatsIn(QvFileStats* stats, const char* path) {
    QvString text;
    if (stats == nullptr || !QvFile::ReadFileIntoQvString(path, &text)) {
        return;
    }
    for (int i = 0; i < kNumFileCategories; ++i) {
        QvString value;
        // Each attribute is looked up by itself, so a file that lacks some of them sets the rest
        // and leaves those counters at their earlier values.
        if (QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), kCategories[i].countAttribute,
                                                   &value)) {
            stats->numFiles[i] = value.ToInt64(0);
        }
        if (QvFile::GetUniqueStrAttrFromXmlSnippet(text.GetCStr(), kCategories[i].bytesAttribute,
                                                   &value)) {
            stats->numBytes[i] = value.ToInt64(0);
        }
    }
}
