/*
 * Implements copying, tick-box bookkeeping and time display for the records of the remote file
 * tree. Copies are deep because the folder, file table and search records own their entries
 * through unique_ptr. A file table keeps a tally (checkedCount and uncheckedIds) beside the states
 * of its entries, so a change that is to be counted has to go through the table and not straight
 * to an entry. A file's time text is parsed to seconds on demand, kept, and formatted back into
 * the narrow and wide display strings.
 */
#include "api/r5/response/r5treedata.h"

#include <unordered_map>

#include "utils/stringutils.h"
#include "utils/timeutils.h"

namespace restapipp {

namespace {

// The display form of a file's modification time.
constexpr char kDisplayTimePattern[] = "%b %d, %Y, %I:%M %p";

// The map is a function-local static, so the first caller builds it, and the language makes that
// happen once even when threads race for it.
const std::unordered_map<std::string, int32_t>& FieldNameMap() {
    static const std::unordered_map<std::string, int32_t> map = {
        {"canDownload", 0},      {"canPreview", 1},      {"canShare", 2},
        {"contentType", 3},      {"displayPath", 4},     {"fid", 5},
        {"filename", 6},         {"isHidden", 7},        {"modTimeMs", 8},
        {"msg", 9},              {"parentId", 10},       {"path", 11},
        {"rawFilename", 12},     {"readyToStream", 13},  {"sizeLong", 14},
        {"sizeMBStr", 15},       {"status", 16},         {"userModTimeStr", 17},
        {"userTimeZoneOffsetMs", 18}};
    return map;
}

}  // namespace

void R5TreeFileSystemObject::ToggleCheckState() {
    if (checkState == kCheckStateChecked) {
        checkState = kCheckStateUnchecked;
    } else if (checkState == kCheckStateUnchecked) {
        checkState = kCheckStateChecked;
    }
}

// The base has no default constructor, so it is copied here first; the assignment then copies it
// again with the members.
DataR5FolderInfo::DataR5FolderInfo(const DataR5FolderInfo& other) : R5TreeFileSystemObject(other) {
    *this = other;
}

DataR5FolderInfo& DataR5FolderInfo::operator=(const DataR5FolderInfo& other) {
    // Without this check a self-assignment would empty children before copying from it.
    if (this == &other) {
        return *this;
    }
    R5TreeFileSystemObject::operator=(other);
    clusterNum = other.clusterNum;
    displayLimit = other.displayLimit;
    hguid = other.hguid;
    nextFolderId = other.nextFolderId;
    overLimit = other.overLimit;
    children.clear();
    for (const auto& child : other.children) {
        children.push_back(std::make_unique<DataR5FolderBaseInfo>(*child));
    }
    return *this;
}

void DataR5FileInfo::InitFieldNameMap() {
    (void)FieldNameMap();
}

int32_t DataR5FileInfo::FieldNumber(const std::string& key) {
    const auto& map = FieldNameMap();
    const auto found = map.find(key);
    // The match is exact, case included: "filename" gives 6, "fileName" gives -1.
    return found != map.end() ? found->second : -1;
}

int64_t DataR5FileInfo::GetUserModTime() {
    // -1 marks a time not parsed yet. Once a value is kept, a later change of userModTimeStr is
    // not seen unless the cache is set back to -1.
    if (userModTimeCache != -1) {
        return userModTimeCache;
    }
    if (userModTimeStr.empty()) {
        return 0;
    }
    // The text is the local time the server shows; read as local time it is
    // the moment itself, and formatting it again gives the same text.
    userModTimeCache = TimeUtils::ParseDisplayDate(userModTimeStr);
    return userModTimeCache;
}

void DataR5FileInfo::RebuildUserModTimeDisplay() {
    userModTimeDisplay = TimeUtils::FormatTime(GetUserModTime(), kDisplayTimePattern);
    userModTimeDisplayWide = StringUtils::Utf8ToWide(userModTimeDisplay);
}

DataR5FileInfoTable::DataR5FileInfoTable(const DataR5FileInfoTable& other)
    : R5TreeFileSystemObject(other) {
    *this = other;
}

DataR5FileInfoTable& DataR5FileInfoTable::operator=(const DataR5FileInfoTable& other) {
    if (this == &other) {
        return *this;
    }
    R5TreeFileSystemObject::operator=(other);
    entries.clear();
    for (const auto& entry : other.entries) {
        entries.push_back(std::make_unique<DataR5FileInfo>(*entry));
    }
    displayLimit = other.displayLimit;
    displayLimitMsg = other.displayLimitMsg;
    hguid = other.hguid;
    checkedCount = other.checkedCount;
    // The tally is copied as it stands, not recounted from the entries.
    uncheckedIds = other.uncheckedIds;
    return *this;
}

void DataR5FileInfoTable::SetCheckState(uint32_t state) {
    for (const auto& entry : entries) {
        entry->SetCheckState(state);
    }
    if (state == kCheckStateChecked) {
        checkedCount = entries.size();
        return;
    }
    checkedCount = 0;
    if (state == kCheckStateUnchecked) {
        ResetUncheckedIds();
    } else {
        uncheckedIds.clear();
    }
}

void DataR5FileInfoTable::UpdateEntryCheckState(uint64_t entryId, uint32_t state) {
    for (const auto& entry : entries) {
        if (entry->id != entryId) {
            continue;
        }
        entry->SetCheckState(state);
        if (state == kCheckStateChecked) {
            ++checkedCount;
        } else if (checkedCount > 0) {
            // The count is unsigned, so the test for zero above keeps 0 - 1 from wrapping to a
            // huge number.
            --checkedCount;
        }
        if (state == kCheckStateUnchecked) {
            uncheckedIds.insert(entryId);
        } else {
            uncheckedIds.erase(entryId);
        }
        return;
    }
}

void DataR5FileInfoTable::ResetUncheckedIds() {
    uncheckedIds.clear();
    for (const auto& entry : entries) {
        // The ids form a set, so entries with ids 5, 5 and 7 leave two ids in it.
        uncheckedIds.insert(entry->id);
    }
}

DataR5SearchFileListTable::DataR5SearchFileListTable(const DataR5SearchFileListTable& other)
    : R5TreeFileSystemObject(other) {
    for (const auto& entry : other.entries) {
        entries.push_back(std::make_unique<DataR5FileInfo>(*entry));
    }
}

}  // namespace restapipp
