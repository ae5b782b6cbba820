/*
 * Rebuilds the folder filters of the settings file and writes them back. A filter is a QvHashTable
 * whose name holds a rule character, '*' for "all" and 'x' for "none", followed by the folder;
 * SaveQvDirFiltersToDisk takes another character for file sets. SaveExcludedFoldersToQvInfo parses
 * the stored filters, drops those that no longer apply, and passes selected volumes and then
 * excluded folders through SetOneQvDirFilter before saving. That order is needed because a newly
 * set filter removes those below its folder. The array owns its filters, and whoever drops one
 * deletes it.
 */
#include "qvdirfilterwriters.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "qvsettingsrewrite.h"
#include "qvsettingswriters.h"
#include "settings/qvinfomanager.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "volumes/qvvolumeinfo.h"

namespace {

constexpr int kFilterBuckets = 500;
// An add goes ahead with 9,998 filters in the array and makes 9,999; with 9,999 it is refused.
constexpr int kMostFiltersBeforeAdding = 9998;

// The folders of every selected volume the panel's defaults leave out. The
// default settings file the service writes has all but "$windows.~bt\".
constexpr const char* kDefaultExcludedFolders[] = {
    "windows\\",       "i386\\",    "$recycle.bin\\",   "$recycler\\",
    "$windows.~bt\\",  "recycler\\", "msocache\\",       "program files\\",
    "program files (x86)\\", "users\\all users\\microsoft\\",
    "users\\all users\\microsoft help\\"};

// Skips the rule character: "*d:\data\" gives "d:\data\". An empty name is returned as it is,
// since one character further would lie past its end. The result points into the filter's name, so
// copy it before the filter is renamed or deleted.
const char* FolderOf(const QvHashTable* filter) {
    const char* name = filter->GetName();
    return name[0] == '\0' ? name : name + 1;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// Folders compared as the suite compares paths: without regard to case, one
// trailing backslash ignored ("D:\Data" and "d:\data\" are one folder).
bool SameFolder(const char* a, const char* b) {
    size_t lengthA = strlen(a);
    size_t lengthB = strlen(b);
    if (lengthA > 0 && a[lengthA - 1] == '\\') {
        --lengthA;
    }
    if (lengthB > 0 && b[lengthB - 1] == '\\') {
        --lengthB;
    }
    // The lengths have to agree first, or "d:\data" would pass for "d:\database".
    return lengthA == lengthB && strncasecmp(a, b, lengthA) == 0;
}

// The folder filters of a settings text as stored: folder and "whichfiles"
// of every "qvdirfilter" line of the "do_backup" body, file-set names as
// the user chose them.
std::vector<std::pair<std::string, std::string>> StoredFilters(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> stored;
    // The blank after the name keeps a longer tag name with the same beginning from matching. When
    // the tag is missing, the next line passes npos on, so one check covers a missing start and a
    // missing end.
    const size_t tag = text.find("<do_backup ");
    const size_t end = tag == std::string::npos ? tag : text.find("</do_backup>", tag);
    if (end == std::string::npos) {
        return stored;
    }
    const QvString body(text.substr(tag, end - tag).c_str());
    QvStringVector lines;
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&body, "qvdirfilter", &lines);
    for (int32_t i = 0; i < lines.GetCount(); ++i) {
        QvString dir;
        QvString which;
        // A line that lacks either attribute is left out.
        if (QvFile::GetUniqueStrAttrFromXmlSnippet(lines.GetAt(i)->GetCStr(), "dir", &dir) &&
            QvFile::GetUniqueStrAttrFromXmlSnippet(lines.GetAt(i)->GetCStr(), "whichfiles",
                                                   &which)) {
            stored.emplace_back(dir.GetCStr(), which.GetCStr());
        }
    }
    return stored;
}

// What a file-set filter of folder writes: the file sets stored for it
// ("docs,music"), else "smartwatchfilesets".
std::string FileSetChoiceOf(const char* folder,
                            const std::vector<std::pair<std::string, std::string>>& stored) {
    // The first usable line of the folder wins. "all" and "none" are rules and not file sets, so
    // they are passed over.
    for (const auto& [dir, which] : stored) {
        if (SameFolder(dir.c_str(), folder) && !which.empty() &&
            strcasecmp(which.c_str(), "all") != 0 && strcasecmp(which.c_str(), "none") != 0) {
            return which;
        }
    }
    return "smartwatchfilesets";
}

// Deletes the filter and closes the gap, which keeps the order of the rest. The next filter now
// stands at the same index, so a loop must not step on after a removal.
void RemoveAt(QvHashTable** filters, int* count, int index) {
    delete filters[index];
    for (int i = index; i + 1 < *count; ++i) {
        filters[i] = filters[i + 1];
    }
    filters[--*count] = nullptr;
}

// Copies the mount points, because the volume list they come from ends with this function.
void SelectedRoots(QvStringVector* roots) {
    QvVolumeInfoList volumes;
    QvInfoManager::GetVolumesSelectedForBackup(&volumes);
    for (int32_t i = 0; i < volumes.GetCount(); ++i) {
        roots->AddCopy(volumes.GetAt(i)->mountPointPath->GetCStr());
    }
}

}  // namespace

// One list for the whole process, made on the first call. Callers get the list itself and change
// it in place.
QvStringVector& ExcludedFolderList() {
    static QvStringVector list;
    return list;
}

void SetDefaultExcludedFolders() {
    QvStringVector& list = ExcludedFolderList();
    // Folders the user had added go too: this is a return to the defaults, not a merge.
    list.Clear();
    QvStringVector roots;
    SelectedRoots(&roots);
    for (int32_t i = 0; i < roots.GetCount(); ++i) {
        QvString root(roots.GetAt(i));
        root.ToLower();
        // A root "C:" becomes "c:\" and gives "c:\windows\"; one that already ends in a slash of
        // either kind is left alone. Two selected volumes make 22 entries.
        if (!root.EndsWith("\\") && !root.EndsWith("/")) {
            root.Append("\\");
        }
        for (const char* name : kDefaultExcludedFolders) {
            list.AddCopy((std::string(root.GetCStr()) + name).c_str());
        }
    }
}

void SetOneQvDirFilter(const char* folder, int which, QvHashTable** filters, int* count) {
    if (QvInfoManager::GetQvInfoXmlPath().IsEmpty() || folder == nullptr) {
        return;
    }
    QvString lower(folder);
    lower.ToLower();
    // The blank stands for file sets and is not written into a name.
    const char code = which == kQvDirFilterNone ? 'x' : which == kQvDirFilterAll ? '*' : ' ';
    int changed = -1;
    for (int i = 0; i < *count; ++i) {
        if (SameFolder(FolderOf(filters[i]), lower.GetCStr())) {
            changed = i;
            break;
        }
    }
    if (changed >= 0) {
        const char had = filters[changed]->GetName()[0];
        // The rule already stands, so nothing is touched, not even the filters below it. This is
        // how file-set filters inside a volume survive when the volume already has its "all"
        // filter.
        if ((had == 'x' && which == kQvDirFilterNone) || (had == '*' && which == kQvDirFilterAll)) {
            return;
        }
        QvString name(filters[changed]->GetName());
        if (which == kQvDirFilterNone || which == kQvDirFilterAll) {
            name.ReplaceRange(0, 1, std::string(1, code).c_str());
        }
        name.ToLower();
        if (!name.EndsWith("\\")) {
            name.Append("\\");
        }
        filters[changed]->SetName(name.GetCStr());
    } else {
        // Checked before the array is written to, as the caller's array has a fixed size. The
        // filters already in it stay as they are.
        if (*count > kMostFiltersBeforeAdding) {
            QvLogPrintf(
                "ERROR: SetOneQvDirFilter, adding more than QV_INFO_MAX_NUM_DIR_FILTERS=%d "
                "qvdirfilters, so ignoring the rest - location C",
                kQvMaxDirFilters);
            return;
        }
        QvString name;
        if (code != ' ') {
            name.AppendChar(code);
        }
        name.Append(folder);
        if (!name.EndsWith("\\")) {
            name.Append("\\");
        }
        name.ToLower();
        auto* filter = new QvHashTable(kFilterBuckets, nullptr);
        filter->SetName(name.GetCStr());
        filters[(*count)++] = filter;
        qsort(filters, static_cast<size_t>(*count), sizeof(QvHashTable*),
              CompareDirFiltersByPathLengthDesc);
        // Sorting has moved the new filter, so its index is found again by its pointer.
        for (int i = 0; i < *count; ++i) {
            if (filters[i] == filter) {
                changed = i;
            }
        }
    }
    // The filters below it follow it now, and another line of the same
    // folder (written without its backslash) goes.
    const std::string top = FolderOf(filters[changed]);
    // Remembered by pointer, because removals shift the indexes and the filter's own folder also
    // matches the test below.
    const QvHashTable* kept = filters[changed];
    for (int i = 0; i < *count;) {
        const char* other = FolderOf(filters[i]);
        // The folder ends in a backslash here, so setting "c:\windows\" removes "c:\windows\temp\"
        // but not "c:\windows.old\".
        if (filters[i] != kept &&
            (StartsWithNoCase(other, top.c_str()) || SameFolder(other, top.c_str()))) {
            RemoveAt(filters, count, i);
        } else {
            ++i;
        }
    }
}

bool SaveQvDirFiltersToDisk(QvHashTable* const* filters, int count) {
    constexpr char kSetter[] = "SaveQvDirFiltersToDisk";
    const char* path = QvInfoManager::GetQvInfoXmlPath().GetCStr();
    std::string text;
    if (!ReadSettingsText(&text)) {
        QvLogPrintf("ERROR: %s, failed to read in file: %s", kSetter, path);
        return false;
    }
    // Taken from the old body before it is replaced: the filters in memory say only that file sets
    // apply, while the user's choice of sets stands in the file.
    const auto stored = StoredFilters(text);
    std::string body;
    for (int i = 0; i < count; ++i) {
        const char code = filters[i]->GetName()[0];
        const char* folder = FolderOf(filters[i]);
        const std::string which = code == '*'   ? "all"
                                  : code == 'x' ? "none"
                                                : FileSetChoiceOf(folder, stored);
        body +=
            "    " + ComposeElement("qvdirfilter", {{"dir", folder}, {"whichfiles", which}}) + "\n";
    }
    const size_t tag = text.find("<do_backup ");
    if (tag == std::string::npos) {
        QvLogPrintf("ERROR: %s, could not find <do_backup in: %s", kSetter, path);
        return false;
    }
    size_t start = text.find('>', tag);
    if (start == std::string::npos) {
        QvLogPrintf("ERROR: %s, could not find end of <do_backup snippet in: %s", kSetter, path);
        return false;
    }
    ++start;
    // Keeps the line break after the start tag, two characters at most so that "\r\n" stays whole.
    // Without this the first filter would be written on the tag's own line.
    for (int skipped = 0; skipped < 2 && start < text.size() &&
                          (text[start] == '\r' || text[start] == '\n');
         ++skipped) {
        ++start;
    }
    const size_t end = text.find("</do_backup>", start);
    if (end == std::string::npos) {
        QvLogPrintf("ERROR: %s, could not find </do_backup> snippet in: %s", kSetter, path);
        return false;
    }
    // Replaces only what lies between the two tags; the attributes of "do_backup" and the rest of
    // the file stay as read.
    text.replace(start, end - start, body);
    const QvWriteOutcome outcome = WriteSettingsText(kSetter, text, kThirtyMoves);
    LogThirtyMovesOutcome(kSetter, outcome);
    return outcome == QvWriteOutcome::kMoved;
}

bool SaveExcludedFoldersToQvInfo() {
    constexpr char kSaver[] = "SaveExcludedFoldersToQvInfo";
    if (QvInfoManager::GetQvInfoXmlPath().IsEmpty()) {
        return false;
    }
    CopyQvInfoXmlAside();
    const char* path = QvInfoManager::GetQvInfoXmlPath().GetCStr();
    // The filters are rebuilt from the file: a read that fails would write
    // them back without the file-set filters, so it writes nothing.
    std::string text;
    if (!ReadSettingsText(&text)) {
        QvLogPrintf("ERROR: %s, failed to read in file: %s", kSaver, path);
        return false;
    }
    // Sized to the limit from the start, because SetOneQvDirFilter writes into the array and
    // cannot enlarge it.
    std::vector<QvHashTable*> filters(kQvMaxDirFilters, nullptr);
    int count = 0;
    QvHashTable types(50, nullptr);
    const bool parsed = QvInfoManager::ParseQvInfoForFilesToWatch(filters.data(), &count, &types);
    // No parsed filters is fine for a file that holds none. If the file does hold some, the parse
    // has missed them, and saving would wipe them out.
    if (!parsed || (count == 0 && !StoredFilters(text).empty())) {
        QvLogPrintf("ERROR: %s, could not read the folder filters of: %s, so nothing is written",
                    kSaver, path);
        // Filters parsed before the failure belong to this function and have to be deleted here as
        // well.
        for (int i = 0; i < count; ++i) {
            delete filters[i];
        }
        return false;
    }

    QvStringVector roots;
    SelectedRoots(&roots);
    for (int i = 0; i < count;) {
        const char code = filters[i]->GetName()[0];
        // All "none" filters go, since the excluded list is the full set and adds them again
        // below. Otherwise a folder the user took off the list would stay excluded.
        bool drop = code == 'x';
        if (code == '*') {
            drop = true;
            for (int32_t r = 0; r < roots.GetCount(); ++r) {
                const char* root = roots.GetAt(r)->GetCStr();
                // An "all" filter stays only under a selected volume: with "c:\" selected,
                // "c:\photos\" stays and "d:\photos\" goes. The root "/" is left out of the test,
                // as it would match any path that starts with a slash.
                if (strcmp(root, "/") != 0 && StartsWithNoCase(FolderOf(filters[i]), root)) {
                    drop = false;
                }
            }
        }
        if (drop) {
            RemoveAt(filters.data(), &count, i);
        } else {
            ++i;
        }
    }
    // Volumes before exclusions: adding a new "c:\" filter removes what lies below it, so the
    // other order would lose "c:\windows\" again.
    for (int32_t r = 0; r < roots.GetCount(); ++r) {
        SetOneQvDirFilter(roots.GetAt(r)->GetCStr(), kQvDirFilterAll, filters.data(), &count);
    }
    const QvStringVector& excluded = ExcludedFolderList();
    for (int32_t e = 0; e < excluded.GetCount(); ++e) {
        SetOneQvDirFilter(excluded.GetAt(e)->GetCStr(), kQvDirFilterNone, filters.data(), &count);
    }
    const bool saved = SaveQvDirFiltersToDisk(filters.data(), count);
    // The vector holds plain pointers, so the filters are deleted here whether or not the save
    // worked.
    for (int i = 0; i < count; ++i) {
        delete filters[i];
    }
    return saved;
}
