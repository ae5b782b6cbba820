// Folder filters of the settings file: the parse into folder-filter records
// and the excluded-extension table, and the merge of two settings texts'
// folder filters.
#include <algorithm>
#include <cstdlib>

#include "files/qvfile.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "qvplatformprocess.h"
#include "settings/qvdirfiltertext.h"
#include "settings/qvinfomanager.h"
#include "text/qvhashtable.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"

namespace {

constexpr int kLastFilterIndex = 9998;
constexpr int kFilterRecordBuckets = 500;
constexpr int64_t kWarningQuietMillis = 600000;

// Rate limit of the empty-"excludefiletypes" warning, for the process's life.
int64_t g_warningTimerRecord = -1;
uint64_t g_hitCount = 0;
uint64_t g_runCount = 0;
uint64_t g_hitCountAtLastWarning = 0;

void DoNothingWithValue(void*) {}

void WarnEmptyExcludeFileTypes(const char* path) {
    if (g_warningTimerRecord == -1) {
        QvLog("Initializing warningSuppressionTimerRecord.");
        g_warningTimerRecord = GetCurrentGmtMillis();
    }
    ++g_hitCount;
    ++g_runCount;
    auto logWarning = [path]() {
        QvLogPrintf(
            "WARNING: QvInfoManager::ParseQvInfoForFilesToWatch processId=%d)  excludefiletypes "
            "val zero len "
            "(hitWarningCount=%llu) in qvinfo file : %s",
            QvPlatformCurrentProcessId(), static_cast<unsigned long long>(g_hitCount), path);
    };
    if (g_runCount < 10) {
        logWarning();
        return;
    }
    int64_t now = GetCurrentGmtMillis();
    if (now - g_warningTimerRecord <= kWarningQuietMillis) {
        return;
    }
    g_warningTimerRecord = now;
    uint64_t sinceLast = g_hitCount - g_hitCountAtLastWarning;
    g_hitCountAtLastWarning = g_hitCount;
    logWarning();
    QvLog(
        "INFO: QvInfoManager::ParseQvInfoForFilesToWatch logging rate is forced low to prevent log "
        "clutter.");
    if (sinceLast < 20) {
        QvLog("INFO: QvInfoManager::ParseQvInfoForFilesToWatch logging resuming normal rate.");
        g_runCount = 0;
    }
}

void InsertKey(QvHashTable* table, const QvString& key) {
    table->InsertWithKeyLen(key.GetCStr(), key.GetLength(),
                            reinterpret_cast<void*>(static_cast<intptr_t>(1)));
}

void FillExcludedExtensions(const QvString& settings, const char* path, QvHashTable* table) {
    table->RemoveAll();
    table->SetName("excludefiletypes");
    QvString value;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(settings.GetCStr(), "excludefiletypes", &value)) {
        QvLogPrintf("ERROR: no excludefiletypes tag in qvinfo file: %s", path);
        value.Clear();
    }
    if (value.IsEmpty()) {
        WarnEmptyExcludeFileTypes(path);
        return;
    }
    QvStringVector pieces;
    if (value.ContainsChar(',')) {
        QvString::SplitIntoStringVector(&value, ',', &pieces);
    } else {
        value.Trim();
        pieces.AddCopy(value.GetCStr());
    }
    for (int i = 0; i < pieces.GetCount(); ++i) {
        QvString piece(pieces.GetAt(i));
        piece.Trim();
        if (piece.StartsWith(".")) {
            piece.Erase(0, 1);
        }
        piece.ToLower();
        InsertKey(table, piece);
    }
}

const QvStringVector* FindFileSet(const QvStringVector* sets, int setCount, const QvString& name) {
    for (int s = 0; s < setCount; ++s) {
        const QvString* setName = sets[s].GetAt(0);
        if (setName != nullptr && setName->GetLength() == name.GetLength() &&
            QvStricmp(setName->GetCStr(), name.GetCStr()) == 0) {
            return &sets[s];
        }
    }
    return nullptr;
}

const char kTooManyFilters[] =
    "ERROR: parsing qvinfo.xml, found more than QV_INFO_MAX_NUM_DIR_FILTERS=10000";

}  // namespace

void QvInfoManager::ForgetExcludedTypesWarningsForTesting() {
    g_warningTimerRecord = -1;
    g_hitCount = 0;
    g_runCount = 0;
    g_hitCountAtLastWarning = 0;
}

bool QvInfoManager::ParseQvInfoForFilesToWatch(QvHashTable** records, int* count,
                                               QvHashTable* excludedExtensions) {
    const QvString& pathString = GetQvInfoXmlPath();
    if (count == nullptr || records == nullptr || pathString.IsEmpty()) {
        return false;
    }
    // One read: every part of the filters comes from the same text, and a
    // file that could not be read gives no filters rather than none.
    QvString settings;
    if (QvReadWholeFile(pathString.GetCStr(), &settings) == QvReadOutcome::kUnreadable) {
        QvLogPrintf("ERROR: ParseQvInfoForFilesToWatch, could not read the settings file: %s",
                    pathString.GetCStr());
        *count = 0;
        for (int i = 0; i < kQvMaxDirFilters; ++i) {
            delete records[i];
            records[i] = nullptr;
        }
        return false;
    }
    return QvParseSettingsTextForFilesToWatch(settings, records, count, excludedExtensions);
}

bool QvParseSettingsTextForFilesToWatch(const QvString& settings, QvHashTable** records, int* count,
                                        QvHashTable* excludedExtensions) {
    const QvString& pathString = QvInfoManager::GetQvInfoXmlPath();
    if (count == nullptr || records == nullptr) {
        return false;
    }
    const char* path = pathString.GetCStr();
    *count = 0;
    for (int i = 0; i < kQvMaxDirFilters; ++i) {
        delete records[i];
        records[i] = nullptr;
    }
    if (excludedExtensions != nullptr) {
        FillExcludedExtensions(settings, path, excludedExtensions);
    }
    QvStringVector* sets = new QvStringVector[kQvMaxFileSets];
    int setCount = 0;
    QvStringVector setElements;
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&settings, "filesetdef", &setElements);
    GetFileSetDefsFromElements(setElements, path, sets, &setCount, "GetAllFileSetDefsFromQvInfoFile");

    QvStringVector blocks;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&settings, "do_backup", &blocks)) {
        QvLogPrintf(
            "ERROR: ParseQvInfoForFilesToWatch, QvFile::GetAllXmlSnippetsWithTagNameInXmlFile NO "
            "top level dirs to "
            "watch in qvinfoFile: %s",
            path);
    }
    QvString smartwatch;
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(settings.GetCStr(), "smartwatchfilesets", &smartwatch)) {
        QvLogPrintf("Found these smartwatch filesets in qvinfo: %s", smartwatch.GetCStr());
    } else {
        QvLogPrintf(
            "ERROR: ParseQvInfoForFilesToWatch, no smartwatchfilesets in qvinfo.xml file: %s",
            path);
        smartwatch.Clear();
    }

    int n = 0;
    bool full = false;
    for (int b = 0; b < blocks.GetCount() && !full; ++b) {
        if (n > kLastFilterIndex) {
            QvLogPrintf("%sqvdirfilters, so ignoring the rest - location A", kTooManyFilters);
            break;
        }
        QvStringVector filters;
        if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(blocks.GetAt(b), "qvdirfilter", &filters)) {
            QvLogPrintf(
                "ERROR: ParseQvInfoForFilesToWatch, QvFile::GetAllXmlSnippetsWithTagNameInXml "
                "found NO  qvdirfilter "
                "in a do_backup block in file: %s",
                path);
        }
        for (int f = 0; f < filters.GetCount(); ++f) {
            const char* element = filters.GetAt(f)->GetCStr();
            QvString dir;
            QvString whichfiles;
            if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "dir", &dir)) {
                QvLogPrintf(
                    "ERROR: ParseQvInfoForFilesToWatch, QvFile::GetUniqueStrAttrFromXmlSnippet NO "
                    "dir in this "
                    "qvdirfilter snippet: %s",
                    element);
                continue;
            }
            if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "whichfiles", &whichfiles)) {
                QvLogPrintf(
                    "ERROR: ParseQvInfoForFilesToWatch, QvFile::GetUniqueStrAttrFromXmlSnippet NO "
                    "whichfiles in "
                    "this qvdirfilter snippet: %s",
                    element);
                continue;
            }
            dir.ToLower();
            whichfiles.ReplaceAll(0, "smartwatchfilesets", smartwatch.GetCStr());
            QvStringVector pieces;
            if (whichfiles.ContainsChar(',')) {
                QvString::SplitIntoStringVector(&whichfiles, ',', &pieces);
            } else {
                pieces.AddCopy(whichfiles.GetCStr());
            }
            QvHashTable* record = new QvHashTable(kFilterRecordBuckets, DoNothingWithValue);
            QvString text(" ");
            text.Append(&dir);
            for (int p = 0; p < pieces.GetCount(); ++p) {
                QvString piece(pieces.GetAt(p));
                if (piece.EqualsNoCase("none")) {
                    InsertKey(record, QvString("none"));
                    text.Set("x");
                    text.Append(&dir);
                } else if (piece.EqualsNoCase("all")) {
                    InsertKey(record, QvString("all"));
                    text.Set("*");
                    text.Append(&dir);
                } else {
                    const QvStringVector* set = FindFileSet(sets, setCount, piece);
                    if (set == nullptr) {
                        QvLogPrintf(
                            "ERROR: parsing qvinfo.xml, a qvdirfilter contains a fileset that does "
                            "not make sense: "
                            "%s, qvdirfilter=%s",
                            piece.GetCStr(), element);
                        continue;
                    }
                    for (int e = 1; e < set->GetCount(); ++e) {
                        InsertKey(record, *set->GetAt(e));
                    }
                }
            }
            record->SetName(text.GetCStr());
            records[n++] = record;
            if (n > kLastFilterIndex) {
                QvLogPrintf("%s qvdirfilters, so ignoring the rest - location B", kTooManyFilters);
                full = true;
                break;
            }
        }
    }
    delete[] sets;
    qsort(records, static_cast<size_t>(n), sizeof(QvHashTable*), CompareDirFiltersByPathLengthDesc);
    *count = n;
    return true;
}

bool QvInfoManager::read_qvinfo_qvdirfilter(const QvString* text,
                                            std::vector<QvDirFilterAttributes>* output) {
    QvStringVector blocks;
    if (text == nullptr || !QvFile::GetAllXmlSnippetsWithTagNameInXml(text, "do_backup", &blocks)) {
        QvLog("ERROR: QvInfoManager::read_qvinfo_qvdirfilter - <do_backup> tag not found");
        return false;
    }
    QvStringVector filters;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(blocks.GetAt(0), "qvdirfilter", &filters)) {
        QvLog("ERROR: QvInfoManager::read_qvinfo_qvdirfilter - <qvdirfilter> tag not found");
        return false;
    }
    if (output == nullptr) {
        return true;
    }
    output->clear();
    for (int f = 0; f < filters.GetCount(); ++f) {
        const char* element = filters.GetAt(f)->GetCStr();
        QvString dir;
        QvString whichfiles;
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "dir", &dir)) {
            QvLogPrintf(
                "WARNING: QvInfoManager::read_qvinfo_qvdirfilter - missing dir attribute: %s",
                element);
            continue;
        }
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "whichfiles", &whichfiles)) {
            QvLogPrintf(
                "WARNING: QvInfoManager::read_qvinfo_qvdirfilter - missing whichfiles attribute: "
                "%s",
                element);
            continue;
        }
        dir.ToLower();
        QvDirFilterAttributes attributes;
        attributes["dir"] = dir.GetCStr();
        attributes["whichfiles"] = whichfiles.GetCStr();
        output->push_back(std::move(attributes));
    }
    return true;
}

namespace {

std::string DirOf(const QvDirFilterAttributes& a) {
    auto it = a.find("dir");
    return it == a.end() ? std::string() : it->second;
}

}  // namespace

bool QvDirFilterDirLess(const QvDirFilterAttributes& a, const QvDirFilterAttributes& b) {
    return QvStrcmp(DirOf(a).c_str(), DirOf(b).c_str()) < 0;
}

bool QvDirFilterLongerDirFirst(const QvDirFilterAttributes& a, const QvDirFilterAttributes& b) {
    return DirOf(a).size() > DirOf(b).size();
}

bool QvInfoManager::MergeQvInfoQvDirFilter(const QvString* from, QvString* to) {
    std::vector<QvDirFilterAttributes> source;
    std::vector<QvDirFilterAttributes> target;
    if (!read_qvinfo_qvdirfilter(from, &source)) {
        QvLog("ERROR: QvInfoManager::MergeQvInfoQvDirFilter - no qvdirfilter found (qvinfoFrom)");
    }
    if (!read_qvinfo_qvdirfilter(to, &target)) {
        QvLog("ERROR: QvInfoManager::MergeQvInfoQvDirFilter - no qvdirfilter found (qvinfoTo)");
    }
    std::sort(source.begin(), source.end(), QvDirFilterDirLess);
    std::sort(target.begin(), target.end(), QvDirFilterDirLess);
    std::vector<QvDirFilterAttributes> merged;
    std::set_union(target.begin(), target.end(), source.begin(), source.end(),
                   std::back_inserter(merged), QvDirFilterDirLess);
    std::stable_sort(merged.begin(), merged.end(), QvDirFilterLongerDirFirst);

    QvString content;
    for (const QvDirFilterAttributes& filter : merged) {
        auto dir = filter.find("dir");
        if (dir == filter.end()) {
            QvLog("ERROR: QvInfoManager::MergeQvInfoQvDirFilter - no dir found in qvdirfilter");
            return false;
        }
        auto which = filter.find("whichfiles");
        QvString escapedDir;
        QvFile::XmlEscape(dir->second.c_str(), &escapedDir);
        content.Append("    <qvdirfilter dir=\"");
        content.Append(&escapedDir);
        content.Append("\" whichfiles=\"");
        content.Append(which == filter.end() ? "" : which->second.c_str());
        content.Append("\" />\n");
    }
    int open = to == nullptr ? -1 : to->Find(0, "<do_backup ");
    if (open < 0) {
        QvLog("ERROR: QvInfoManager::MergeQvInfoQvDirFilter - cannot find <do_backup>");
        return false;
    }
    int close = to->Find(open, ">");
    if (close < 0) {
        QvLog("ERROR: QvInfoManager::MergeQvInfoQvDirFilter - malformed <do_backup> tag");
        return false;
    }
    int start = close + 1;
    for (int skipped = 0; skipped < 2; ++skipped) {
        char c = to->GetCharAt(start);
        if (c == '\r' || c == '\n') {
            ++start;
        }
    }
    int end = to->Find(start, "</do_backup>");
    if (end < 0) {
        QvLog("ERROR: QvInfoManager::MergeQvInfoQvDirFilter - cannot find </do_backup> end tag");
        return false;
    }
    to->ReplaceRange(start, end - start, content.GetCStr());
    return true;
}
