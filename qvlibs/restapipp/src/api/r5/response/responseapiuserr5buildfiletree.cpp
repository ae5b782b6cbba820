/*
 * Fills the file tree's data records from JSON replies: folder listings, file tables, searches,
 * single files, selection updates and restore hunks. A reply method parses the text, walks the
 * members of the top object and hands nested values to small parser objects, which write through
 * their data pointer. Some parsers own the record behind that pointer until Detach, others only
 * borrow it, so replacing a table means re-aiming the pointer too. The request's folder id and
 * hguid come in through the call argument. Apart from the single-file reply, a reply succeeds only
 * if a member that counts was seen, so an empty object fails.
 */
#include "api/r5/response/responseapiuserr5buildfiletree.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "api/base/response/replytextfields.h"
#include "api/r5/api/apir5calls.h"
#include "utils/logutils.h"
#include "utils/stringutils.h"

namespace restapipp {

namespace {

std::string Text(const json::value& value) {
    return value.get_string_or("");
}

// A JSON number as an unsigned 64-bit value: from 2^63 on as unsigned,
// below by truncation to a signed value taken as unsigned (-1 gives
// 2^64 - 1); a value that is no number (or not finite) gives 0.
uint64_t Unsigned64(const json::value& value) {
    if (!value.is_number()) {
        return 0;
    }
    const double number = value.as_number();
    if (!std::isfinite(number)) {
        return 0;
    }
    // The range is split because casting a double to an integer type that cannot hold it is
    // undefined in C++. From 2^63 on the value no longer fits a signed 64-bit integer and is cast
    // straight to unsigned; from 2^64 on it is capped, so 1e20 gives the largest uint64_t.
    if (number >= 9223372036854775808.0) {
        return number >= 18446744073709551616.0 ? std::numeric_limits<uint64_t>::max()
                                                 : static_cast<uint64_t>(number);
    }
    // Exactly -2^63 still fits the signed type and goes on to the cast below; anything lower gives
    // 0.
    if (number < -9223372036854775808.0) {
        return 0;
    }
    // The fraction is dropped toward zero: 10.7 gives 10 and -0.5 gives 0.
    return static_cast<uint64_t>(static_cast<int64_t>(number));
}

// The request's folder id and hguid of the file-tree call (0 and "" for any
// other call).
uint64_t RequestFolderId(ApiBase* call) {
    // dynamic_cast of a null pointer gives null, so a null call ends in 0 just as a call of
    // another type does.
    auto* tree = dynamic_cast<ApiUserR5BuildFileTree*>(call);
    return tree != nullptr ? tree->folderIdNumber : 0;
}

std::string RequestHguid(ApiBase* call) {
    auto* tree = dynamic_cast<ApiUserR5BuildFileTree*>(call);
    return tree != nullptr ? tree->hguid : std::string();
}

void Exited(int64_t index, bool success, int severity = kSeverityTrace) {
    WriteLogRecord(index, severity,
                   std::string("exited, returned ") + (success ? "success" : "failure"));
}

void LogParseError(int64_t index, const std::string& replyText, const std::exception& error) {
    WriteLogRecord(index, kSeverityError, StringUtils::MakeJsonParseErrorText(replyText, error));
}

void LogException(int64_t index, const std::exception& error) {
    WriteLogRecord(index, kSeverityError, std::string(", exception: ") + error.what());
}

// Reads a whole reply: parses replyText and hands each member of the reply
// object, in order, to take, which says whether the member makes the reply
// one the model can use. True when one did. A text that is no JSON, or a
// member take could not read, is logged (the parse error with the reply)
// and gives false whatever was taken before.
bool ReadReplyMembers(
    int64_t index, const std::string& replyText,
    const std::function<bool(const std::string& key, const json::value& member)>& take) {
    bool counted = false;
    try {
        json::value reply;
        ResponseApiBase::ParseReply(replyText, reply);
        if (reply.is_object()) {
            for (const auto& [key, member] : reply.as_object()) {
                // take has to run for each member, because it also stores the values. Folding this
                // into "counted || take(...)" would stop storing after the first member that
                // counts.
                if (take(key, member)) {
                    counted = true;
                }
            }
        }
    } catch (const std::exception& error) {
        LogParseError(index, replyText, error);
        // Only the verdict is taken back; values that take has already stored in the response stay
        // there.
        counted = false;
    }
    return counted;
}

}  // namespace

// ---- Parser objects -----------------------------------------------------------

bool UserR5BuildFileTreeFolderInfo::InitFromJsonValue(const json::value& value) {
    // data is borrowed here: the caller owns the folder record and keeps it alive during the
    // parse. There is no try block in this method, so an exception passes to the caller, which
    // then fails the whole folder reply.
    if (!value.is_object() || data == nullptr) {
        return false;
    }
    for (const auto& [key, member] : value.as_object()) {
        if (key == "folderId") {
            data->folderId = Text(member);
            // An empty id text leaves the numeric id as the record was built.
            if (!data->folderId.empty()) {
                data->id = StringUtils::string_to_hex(data->folderId, logWriterIndex);
            }
        } else if (key == "folderName") {
            data->folderName = Text(member);
            data->folderNameWide = StringUtils::Utf8ToWide(data->folderName);
        } else if (key == "isHidden") {
            data->isHidden = member.as_boolean();
        }
    }
    return true;
}

// Frees a record that was not detached. This is how a rejected list element is disposed of when
// its parser goes out of scope.
UserR5BuildFileTreeGetEntries::~UserR5BuildFileTreeGetEntries() {
    delete data;
}

// Passes ownership to the caller. Setting data to null keeps the destructor from deleting a record
// that now belongs to a table.
DataR5FileInfo* UserR5BuildFileTreeGetEntries::Detach() {
    DataR5FileInfo* record = data;
    data = nullptr;
    return record;
}

// Takes ownership of record and frees the one held before. It must not be given the record it
// already holds, since that one is deleted first.
void UserR5BuildFileTreeGetEntries::Reset(DataR5FileInfo* record) {
    delete data;
    data = record;
}

// Exceptions are caught here, entry by entry, so an unreadable entry costs a list only that entry
// and the elements after it are still read. The fields set before the exception remain in the
// record; it is up to the caller to drop it or keep it.
bool UserR5BuildFileTreeGetEntries::InitFromJsonValue(const json::value& value) {
    if (data == nullptr || !value.is_object()) {
        return false;
    }
    DataR5FileInfo& file = *data;
    try {
        for (const auto& [key, member] : value.as_object()) {
            // The case numbers are those FieldNumber gives for the keys, so the two must be
            // changed together. A number without a case here is passed over.
            switch (DataR5FileInfo::FieldNumber(key)) {
                case 0:
                    file.canDownload = member.as_boolean();
                    break;
                case 1:
                    file.canPreview = member.as_boolean();
                    break;
                case 2:
                    file.canShare = member.as_boolean();
                    break;
                case 3:
                    file.contentType = Text(member);
                    file.contentTypeWide = StringUtils::Utf8ToWide(file.contentType);
                    break;
                case 4:
                    file.displayPath = Text(member);
                    break;
                case 5:
                    file.fid = Text(member);
                    file.id = StringUtils::string_to_hex(file.fid, logWriterIndex);
                    break;
                case 6:
                    // The wide name is made from the decoded text, so both forms agree: "a &amp;
                    // b.txt" is held as "a & b.txt" in each. The text under rawFilename is stored
                    // without this decoding.
                    file.filename = StringUtils::DecodeHtmlEntities(Text(member));
                    file.filenameWide = StringUtils::Utf8ToWide(file.filename);
                    break;
                case 7:
                    file.isHidden = member.as_boolean();
                    break;
                case 8: {
                    // -1 stands for no usable time. It remains when the member is no number, is
                    // not finite or is too large.
                    int64_t millis = -1;
                    // The bound 9.2e18 lies just under 2^63 (about 9.223e18), which keeps the cast
                    // to int64_t within range.
                    if (member.is_number() && std::isfinite(member.as_number()) &&
                        std::fabs(member.as_number()) < 9.2e18) {
                        millis = static_cast<int64_t>(member.as_number());
                    }
                    // Zero counts as no time as well. The test comes after truncation, so 0.4 also
                    // ends as -1, while 1700000000000.5 is kept as 1700000000000.
                    file.modTimeMs = millis == 0 ? -1 : millis;
                    break;
                }
                case 9:
                    file.msg = Text(member);
                    break;
                case 10:
                    file.parentIdText = Text(member);
                    // With an empty text the parent id stays as the record's constructor set it
                    // from the table being filled.
                    if (!file.parentIdText.empty()) {
                        file.parentId = StringUtils::string_to_hex(file.parentIdText, logWriterIndex);
                    }
                    break;
                case 11:
                    file.path = Text(member);
                    break;
                case 12:
                    file.rawFilename = Text(member);
                    break;
                case 13:
                    file.readyToStream = member.as_boolean();
                    break;
                case 14:
                    file.sizeLong = member.as_number();
                    break;
                case 15:
                    file.sizeMBStr = Text(member);
                    file.sizeMBStrWide = StringUtils::Utf8ToWide(file.sizeMBStr);
                    break;
                case 16:
                    file.status = member.as_number();
                    break;
                case 17:
                    file.userModTimeStr = Text(member);
                    // Has to follow the assignment above, so that the display form is rebuilt with
                    // the new text in place.
                    file.RebuildUserModTimeDisplay();
                    break;
                case 18:
                    file.userTimeZoneOffsetMs = member.as_number();
                    break;
                default:
                    break;
            }
        }
    } catch (const std::exception& error) {
        LogException(logWriterIndex, error);
        return false;
    }
    return true;
}

UserR5BuildFileTreeUpdateFileSystemObject::~UserR5BuildFileTreeUpdateFileSystemObject() {
    delete data;
}

DataR5UpdateFileSystemObjectnfo* UserR5BuildFileTreeUpdateFileSystemObject::Detach() {
    DataR5UpdateFileSystemObjectnfo* record = data;
    data = nullptr;
    return record;
}

bool UserR5BuildFileTreeUpdateFileSystemObject::InitFromJsonValue(const json::value& value) {
    // A value that is not an object still succeeds as long as there is a record to return. The
    // table then receives an untouched record for that element, whereas the file lists drop such
    // an element.
    if (data == nullptr || !value.is_object()) {
        return data != nullptr;
    }
    try {
        for (const auto& [key, member] : value.as_object()) {
            if (key == "id") {
                data->objectId = StringUtils::string_to_hex(Text(member), logWriterIndex);
            } else if (key == "status") {
                const double number = member.as_number();
                // The bound is 2^31, so the cast cannot overflow. 2.9 gives 2, while 3000000000
                // gives 0, as does NaN, for which the comparison is false.
                data->status = std::fabs(number) < 2147483648.0 ? static_cast<int32_t>(number) : 0;
            }
        }
    } catch (const std::exception& error) {
        LogException(logWriterIndex, error);
        return false;
    }
    return true;
}

// data is borrowed and has to be set before the call. Without it, or for a value that is no
// object, nothing is read and the result is still true, so true does not prove that a list was
// found.
bool ResponseApiUserR5FileInfoTable::InitFromJsonValue(const json::value& value) {
    if (data == nullptr || !value.is_object()) {
        return true;
    }
    try {
        for (const auto& [key, member] : value.as_object()) {
            if (key == "displayLimit") {
                data->displayLimit = member.as_number();
            } else if (key == "displayLimitMsg") {
                data->displayLimitMsg = Text(member);
            } else if (key == "fileList" && member.is_array()) {
                for (const json::value& element : member.as_array()) {
                    // The parser owns the new record from the start. If the element is rejected,
                    // the record is freed at the end of this pass; if it is accepted, Detach moves
                    // it into the table.
                    UserR5BuildFileTreeGetEntries parser(new DataR5FileInfo(data->parentId));
                    parser.logWriterIndex = logWriterIndex;
                    if (parser.InitFromJsonValue(element)) {
                        data->entries.emplace_back(parser.Detach());
                    }
                }
            }
        }
        // Runs after the loop, so it sees the full list wherever "fileList" stands among the
        // members. An exception in the loop skips it.
        data->ResetUncheckedIds();
    } catch (const std::exception& error) {
        LogException(logWriterIndex, error);
        return false;
    }
    return true;
}

// Here the value is the array itself, not an object wrapped around it. As with the file table, a
// null data pointer or a value of another kind adds nothing and gives true.
bool ResponseApiUserR5SearchFileListInfoTable::InitFromJsonValue(const json::value& value) {
    if (data == nullptr || !value.is_array()) {
        return true;
    }
    try {
        for (const json::value& element : value.as_array()) {
            UserR5BuildFileTreeGetEntries parser(new DataR5FileInfo(data->parentId));
            parser.logWriterIndex = logWriterIndex;
            if (parser.InitFromJsonValue(element)) {
                data->entries.emplace_back(parser.Detach());
            }
        }
    } catch (const std::exception& error) {
        LogException(logWriterIndex, error);
        return false;
    }
    return true;
}

ResponseApiUserR5UpdateFileSystemObjectsListInfoTable::
    ~ResponseApiUserR5UpdateFileSystemObjectsListInfoTable() = default;

// Appends to the table already present and makes one only when there is none. requestFolderId is
// used just in that second case; a caller that has set up the table itself keeps the id it gave.
bool ResponseApiUserR5UpdateFileSystemObjectsListInfoTable::InitFromJsonValue(
    const json::value& value, uint64_t requestFolderId) {
    if (!value.is_array()) {
        return true;
    }
    try {
        if (data == nullptr) {
            data = std::make_unique<DataR5UpdateFileSystemObjectsTable>();
            data->id = requestFolderId;
        }
        for (const json::value& element : value.as_array()) {
            UserR5BuildFileTreeUpdateFileSystemObject parser(
                new DataR5UpdateFileSystemObjectnfo(data->parentId));
            parser.logWriterIndex = logWriterIndex;
            // False means that a member could not be read. The parser then frees the record and
            // the loop goes on with the next element.
            if (parser.InitFromJsonValue(element)) {
                data->entries.emplace_back(parser.Detach());
            }
        }
    } catch (const std::exception& error) {
        LogException(logWriterIndex, error);
        return false;
    }
    return true;
}

// Leaves data null, so code that reads the table must test for it or parse a list first.
void ResponseApiUserR5UpdateFileSystemObjectsListInfoTable::Clear() {
    ResetStatus();
    ClearCallbacks();
    data.reset();
}

// ---- Load tree -------------------------------------------------------------------

ResponseApiUserR5BuildFileTree_LoadTree::ResponseApiUserR5BuildFileTree_LoadTree()
    : folder(std::make_unique<DataR5FolderInfo>()) {}

ResponseApiUserR5BuildFileTree_LoadTree::ResponseApiUserR5BuildFileTree_LoadTree(
    const ResponseApiUserR5BuildFileTree_LoadTree& other)
    : ResponseApiBase() {
    *this = other;
}

// Clones the folder, so the two responses can be changed or destroyed independently. A null folder
// is possible after a reset and is copied as null.
ResponseApiUserR5BuildFileTree_LoadTree& ResponseApiUserR5BuildFileTree_LoadTree::operator=(
    const ResponseApiUserR5BuildFileTree_LoadTree& other) {
    if (this == &other) {
        return *this;
    }
    ResponseApiBase::operator=(other);
    folder = other.folder != nullptr ? std::make_unique<DataR5FolderInfo>(*other.folder) : nullptr;
    nextFolderId = other.nextFolderId;
    return *this;
}

ResponseApiUserR5BuildFileTree_LoadTree::~ResponseApiUserR5BuildFileTree_LoadTree() = default;

// Reads a folder listing that is already parsed, either as a whole reply or as the
// "userR5FolderResponse" part of a larger one. Children are appended to the folder at hand, so a
// response used twice without a reset in between holds both lists.
bool ResponseApiUserR5BuildFileTree_LoadTree::InitFromJsonObject(const json::value& object,
                                                                 ApiBase* call) {
    WriteLogRecord(logWriterIndex, kSeverityTrace, "entered");
    if (call == nullptr) {
        WriteLogRecord(logWriterIndex, kSeverityTrace, "exited, return code: 0");
        return false;
    }
    // The folder is null after the enclosing folders-and-files reply has been reset, so it is made
    // again here before members are stored through it.
    if (folder == nullptr) {
        folder = std::make_unique<DataR5FolderInfo>();
    }
    const uint64_t requestFolderId = RequestFolderId(call);
    bool counted = false;
    try {
        if (object.is_object()) {
            for (const auto& [key, member] : object.as_object()) {
                if (TakeReplyTextField(
                        key, member,
                        {{"clusterNum", &folder->clusterNum}, {"hguid", &folder->hguid}})) {
                    counted = true;
                } else if (key == "displayLimit") {
                    folder->displayLimit = member.as_number();
                    counted = true;
                } else if (key == "folderList" && member.is_array()) {
                    for (const json::value& element : member.as_array()) {
                        auto entry = std::make_unique<DataR5FolderBaseInfo>(requestFolderId);
                        // The parser only borrows the entry, which stays owned by this loop. It
                        // moves into children once it has been read; an element that is no object
                        // is freed with it.
                        UserR5BuildFileTreeFolderInfo parser(entry.get());
                        parser.logWriterIndex = logWriterIndex;
                        if (parser.InitFromJsonValue(element)) {
                            folder->children.push_back(std::move(entry));
                        }
                    }
                    // The presence of the list is what counts, so an empty folder, with
                    // "folderList" as [], is still a good reply.
                    counted = true;
                } else if (key == "nextFolderId") {
                    // The id is kept both in the folder and in the response itself, and the two
                    // have to be set together.
                    folder->nextFolderId = Text(member);
                    nextFolderId = folder->nextFolderId;
                    counted = true;
                } else if (key == "overLimit") {
                    // Stored without counting: a reply whose only known member is "overLimit"
                    // gives false.
                    folder->overLimit = member.as_boolean();
                }
            }
        }
        // The folder's own id is that of the request and is not read from the reply. It is set
        // after the loop, so an exception leaves it as it was.
        folder->id = requestFolderId;
    } catch (const std::exception& error) {
        LogException(logWriterIndex, error);
        counted = false;
    }
    Exited(logWriterIndex, counted);
    return counted;
}

// Errors are logged in two places. An exception while reading members is caught and logged inside
// InitFromJsonObject; the handler here deals with text that does not parse and logs the reply
// along with the error.
bool ResponseApiUserR5BuildFileTree_LoadTree::InitFromJson(const std::string& replyText,
                                                           ApiBase* call) {
    WriteLogRecord(logWriterIndex, kSeverityTrace, "entered");
    if (replyText.empty() || call == nullptr) {
        Exited(logWriterIndex, false);
        return false;
    }
    bool result = false;
    try {
        json::value reply;
        ParseReply(replyText, reply);
        result = reply.is_object() && InitFromJsonObject(reply, call);
    } catch (const std::exception& error) {
        LogParseError(logWriterIndex, replyText, error);
        result = false;
    }
    Exited(logWriterIndex, result);
    return result;
}

// ---- Folders and files -------------------------------------------------------------

ResponseApiUserR5BuildFileTree_FoldersAndFiles::ResponseApiUserR5BuildFileTree_FoldersAndFiles() =
    default;

ResponseApiUserR5BuildFileTree_FoldersAndFiles::~ResponseApiUserR5BuildFileTree_FoldersAndFiles() =
    default;

// table_ owns the file table and fileInfoTable.data merely points at it, so the pointer has to be
// nulled along with it or it would dangle. The folder becomes null too and is made again by the
// next folder parse.
void ResponseApiUserR5BuildFileTree_FoldersAndFiles::OnReset() {
    table_.reset();
    fileInfoTable.data = nullptr;
    folderResponse.folder.reset();
}

// Keeps the owner and the borrowed pointer in step. Replacing table_ without this would leave
// fileInfoTable pointing at the freed table.
void ResponseApiUserR5BuildFileTree_FoldersAndFiles::SetTable(
    std::unique_ptr<DataR5FileInfoTable> table) {
    table_ = std::move(table);
    fileInfoTable.data = table_.get();
}

bool ResponseApiUserR5BuildFileTree_FoldersAndFiles::InitFromJson(const std::string& replyText,
                                                                  ApiBase* call) {
    if (replyText.empty() || call == nullptr) {
        return false;
    }
    const uint64_t requestFolderId = RequestFolderId(call);
    bool counted = false;
    try {
        json::value reply;
        ParseReply(replyText, reply);
        if (reply.is_object()) {
            for (const auto& [key, member] : reply.as_object()) {
                if (key == "r5FileInfoForDisplayTable") {
                    // A new table is set up as soon as the key appears, whatever its value. The
                    // parse result is not tested, so a value that is no object still counts and
                    // leaves an empty table.
                    SetTable(std::make_unique<DataR5FileInfoTable>(requestFolderId));
                    fileInfoTable.logWriterIndex = logWriterIndex;
                    fileInfoTable.InitFromJsonValue(member);
                    // The id is derived from the parent id and the first entry: parent 100 and
                    // first entry 7 give 107, and an empty table gives 100. It must be computed
                    // after the entries are read.
                    table_->id = table_->parentId +
                                 (table_->entries.empty() ? 0 : table_->entries.front()->id);
                    counted = true;
                } else if (key == "userR5FolderResponse" && member.is_object()) {
                    folderResponse.logWriterIndex = logWriterIndex;
                    if (folderResponse.InitFromJsonObject(member, call)) {
                        counted = true;
                    }
                }
            }
        }
    } catch (const std::exception& error) {
        // Unlike in ReadReplyMembers, counted keeps its value here, so members taken before the
        // exception still decide the result.
        LogParseError(logWriterIndex, replyText, error);
    }
    // The file table is required: a reply with folders alone gives false, though the folders read
    // stay in folderResponse. The test also guards the access below.
    if (table_ == nullptr) {
        return false;
    }
    // The hguid comes from the request, not the reply, and is empty when the call is of another
    // type.
    table_->hguid = RequestHguid(call);
    return counted;
}

// ---- Search ------------------------------------------------------------------------

ResponseApiUserR5BuildFileTree_SearchFiles::~ResponseApiUserR5BuildFileTree_SearchFiles() = default;

bool ResponseApiUserR5BuildFileTree_SearchFiles::InitFromJson(const std::string& replyText,
                                                              ApiBase* call) {
    WriteLogRecord(logWriterIndex, kSeverityTrace, "entered");
    if (replyText.empty() || call == nullptr) {
        Exited(logWriterIndex, false);
        return false;
    }
    const bool found = ReadReplyMembers(
        logWriterIndex, replyText, [&](const std::string& key, const json::value& member) {
            // Only "fileList" makes the reply a success; other members are ignored.
            if (key != "fileList") {
                return false;
            }
            // The assignment frees an earlier table, so searchFileList.data has to be pointed at
            // the new one before the list is parsed.
            table_ = std::make_unique<DataR5SearchFileListTable>();
            table_->id = RequestFolderId(call);
            searchFileList.data = table_.get();
            searchFileList.logWriterIndex = logWriterIndex;
            searchFileList.InitFromJsonValue(member);
            // Built as for the file table, from the parent id plus the first hit's id, or the
            // parent id alone when nothing was found. This replaces the id set above and therefore
            // follows the parse.
            table_->id =
                table_->parentId + (table_->entries.empty() ? 0 : table_->entries.front()->id);
            return true;
        });
    Exited(logWriterIndex, found);
    return found;
}

// ---- File info -----------------------------------------------------------------------

bool ResponseApiUserR5BuildFileTree_FileInfo::InitFromJson(const std::string& replyText,
                                                           ApiBase* call) {
    WriteLogRecord(logWriterIndex, kSeverityDebug, "entered");
    if (replyText.empty() || call == nullptr) {
        WriteLogRecord(logWriterIndex, kSeverityDebug, "exited, return code: 0");
        return false;
    }
    // Starts as true, and only an exception turns it to false. JSON that is not an object is
    // therefore a success that leaves fileEntry as it was.
    bool result = true;
    try {
        json::value reply;
        ParseReply(replyText, reply);
        if (reply.is_object()) {
            // The reply object is itself the file, with no table around it, so the record is built
            // with 0 as its parent. Reset frees the record of an earlier reply.
            fileEntry.Reset(new DataR5FileInfo(0));
            fileEntry.logWriterIndex = logWriterIndex;
            // The result is not tested. If a member cannot be read, the inner parser logs it, the
            // fields read so far are kept and this reply still succeeds.
            fileEntry.InitFromJsonValue(reply);
        }
    } catch (const std::exception& error) {
        LogParseError(logWriterIndex, replyText, error);
        result = false;
    }
    WriteLogRecord(logWriterIndex, kSeverityDebug,
                   std::string("exited, return code: ") + (result ? "1" : "0"));
    return result;
}

// ---- Selection update -------------------------------------------------------------------

void ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects::OnReset() {
    checkBoxInfoList.Clear();
    selectedBytes = 0.0;
    selectedFiles = 0.0;
    selectedBytesStr.clear();
    selectedFilesStr.clear();
    msg.clear();
}

std::string ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects::GetSelectedBytesText() const {
    // Changes the text for display only: "1.5&nbsp;GB" is returned as "1.5 GB", while the member
    // keeps the reply's form.
    return StringUtils::ReplaceAll(selectedBytesStr, "&nbsp;", " ");
}

bool ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects::InitFromJson(
    const std::string& replyText, ApiBase* call) {
    WriteLogRecord(logWriterIndex, kSeverityTrace, "entered");
    if (replyText.empty() || call == nullptr) {
        Exited(logWriterIndex, false);
        return false;
    }
    const bool counted = ReadReplyMembers(
        logWriterIndex, replyText, [&](const std::string& key, const json::value& member) {
            if (key == "checkBoxInfoList" && member.is_array()) {
                // Starts a fresh table for each reply. Without it the parser would append to the
                // entries left from the last one.
                checkBoxInfoList.data = std::make_unique<DataR5UpdateFileSystemObjectsTable>();
                checkBoxInfoList.data->id = RequestFolderId(call);
                checkBoxInfoList.logWriterIndex = logWriterIndex;
                checkBoxInfoList.InitFromJsonValue(member, RequestFolderId(call));
                DataR5UpdateFileSystemObjectsTable& table = *checkBoxInfoList.data;
                // The parent id plus the first entry's object id, or the parent id alone for an
                // empty list. It has to wait until the entries are in.
                table.id =
                    table.parentId + (table.entries.empty() ? 0 : table.entries.front()->objectId);
                return true;
            }
            if (key == "msg") {
                msg = Text(member);
                // The text is kept but does not count, so a reply with nothing but "msg" gives
                // false while msg can still be read.
                return false;
            }
            if (key == "selectedBytes") {
                selectedBytes = member.as_number();
                return true;
            }
            if (key == "selectedFiles") {
                selectedFiles = member.as_number();
                return true;
            }
            return TakeReplyTextField(
                key, member,
                {{"selectedBytesStr", &selectedBytesStr}, {"selectedFilesStr", &selectedFilesStr}});
        });
    Exited(logWriterIndex, counted);
    return counted;
}

// ---- Hunks --------------------------------------------------------------------------------

bool HunkInfo::InitFromJsonValue(const json::value& value) {
    // No object means nothing to read, which is not an error: the hunk keeps its fields and the
    // result is true.
    if (!value.is_object()) {
        return true;
    }
    try {
        for (const auto& [key, member] : value.as_object()) {
            if (key == "sizeBytes") {
                sizeBytes = Unsigned64(member);
            } else {
                TakeReplyTextField(key, member, {{"id", &id}, {"url", &url}});
            }
        }
    } catch (const std::exception& error) {
        LogException(logWriterIndex, error);
        return false;
    }
    return true;
}

// The hunks are held by pointer, so each is cloned under its old key and the two tables share
// none.
HunkInfoTable::HunkInfoTable(const HunkInfoTable& other) {
    for (const auto& [key, hunk] : other.hunks) {
        hunks.emplace(key, std::make_unique<HunkInfo>(*hunk));
    }
}

ResponseApiHunkInfoTable::ResponseApiHunkInfoTable(const ResponseApiHunkInfoTable& other)
    : ResponseApiBase() {
    *this = other;
}

// Clones the table, or copies its absence: a response without hunks has null data.
ResponseApiHunkInfoTable& ResponseApiHunkInfoTable::operator=(const ResponseApiHunkInfoTable& other) {
    if (this == &other) {
        return *this;
    }
    ResponseApiBase::operator=(other);
    data = other.data != nullptr ? std::make_unique<HunkInfoTable>(*other.data) : nullptr;
    size = other.size;
    return *this;
}

void ResponseApiHunkInfoTable::Clear() {
    ResetStatus();
    ClearCallbacks();
    data.reset();
}

bool ResponseApiHunkInfoTable::InitFromJsonValue(const json::value& value) {
    if (!value.is_object()) {
        return true;
    }
    try {
        for (const auto& [key, member] : value.as_object()) {
            if (key == "hunks" && member.is_object()) {
                for (const auto& [name, hunkValue] : member.as_object()) {
                    auto hunk = std::make_unique<HunkInfo>();
                    hunk->logWriterIndex = logWriterIndex;
                    // The result is not tested, so a hunk that could not be read in full is still
                    // added, with the fields it got.
                    hunk->InitFromJsonValue(hunkValue);
                    // The table is made with the first hunk, so an empty "hunks" object leaves
                    // data as it was, null on a new response.
                    if (data == nullptr) {
                        data = std::make_unique<HunkInfoTable>();
                    }
                    // The key is the number in the hunk's own "id"; the member name in the reply
                    // is not used. atoi reads leading digits, so "12" gives 12, and a missing or
                    // non-numeric id gives 0.
                    const int32_t hunkKey = std::atoi(hunk->id.c_str());
                    data->hunks.emplace(hunkKey, std::move(hunk));
                }
            } else if (key == "size") {
                size = Unsigned64(member);
            }
        }
    } catch (const std::exception& error) {
        LogException(logWriterIndex, error);
        return false;
    }
    return true;
}

// ---- Assign restore id and create candidate list --------------------------------------------

ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList::
    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList()
    : reasonCodes({{"initializingCandidateList", 0},
                   {"makingCandidateList", 1},
                   {"madeCandidateList", 2},
                   {"creatingHunk", 3},
                   {"createdHunk", 4},
                   {"uploadingHunk", 5},
                   {"uploadedHunk", 6},
                   {"noSuchHunkStatusResponseJson", 7},
                   {"badHunkStatusResponseJson", 9},
                   {"failedToMakeCandidateList", 10},
                   {"failedToSaveCandidateList", 11}}) {}

// Runs the default constructor first, so the object is complete before the assignment overwrites
// its members.
ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList::
    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList(
        const ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList& other)
    : ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList() {
    *this = other;
}

// Copies member by member, so a field added to the class has to be added here as well or copies
// will lack it. Assigning hunkInfo clones its hunks.
ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList&
ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList::operator=(
    const ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList& other) {
    if (this == &other) {
        return *this;
    }
    ResponseApiBase::operator=(other);
    hunkInfo = other.hunkInfo;
    clusterNum = other.clusterNum;
    hguid = other.hguid;
    lastModifiedDateTime = other.lastModifiedDateTime;
    reason = other.reason;
    reasonCode = other.reasonCode;
    restoreId = other.restoreId;
    beginBackupTime = other.beginBackupTime;
    lastBackupTime = other.lastBackupTime;
    status = other.status;
    processorId = other.processorId;
    reasonCodes = other.reasonCodes;
    return *this;
}

// Drops the progress part: hunks, reason, code and status. Nothing in this body touches restoreId,
// hguid or clusterNum.
void ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList::Clear() {
    ResponseApiBase::Clear();
    hunkInfo.Clear();
    reason.clear();
    reasonCode = kReasonNone;
    status = false;
}

// Translates the reason text by exact match: "creatingHunk" gives 3. A text not in the map returns
// false and leaves reasonCode at its earlier value. The codes skip from 7 to 9, so they cannot be
// taken as positions in a list.
bool ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList::LookUpReasonCode() {
    const auto found = reasonCodes.find(reason);
    if (found == reasonCodes.end()) {
        return false;
    }
    reasonCode = found->second;
    return true;
}

bool ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList::InitFromJson(
    const std::string& replyText, ApiBase* /*call*/) {
    WriteLogRecord(logWriterIndex, kSeverityTrace, "entered");
    if (replyText.empty()) {
        WriteLogRecord(logWriterIndex, kSeverityTrace, "exited, return code: 0");
        return false;
    }
    const bool counted = ReadReplyMembers(
        logWriterIndex, replyText, [&](const std::string& key, const json::value& member) {
            if (key == "hunkInfo") {
                hunkInfo.logWriterIndex = logWriterIndex;
                // The key alone counts: "hunkInfo" as null is accepted and leaves the hunks as
                // they are.
                if (member.is_object()) {
                    hunkInfo.InitFromJsonValue(member);
                }
                return true;
            }
            if (key == "reason") {
                reason = Text(member);
                // The result is not tested. A reason without a code is kept as text, and the reply
                // still counts.
                LookUpReasonCode();
                return true;
            }
            if (key == "status") {
                // The member counts whether it is true or false, so the method's result says that
                // the reply was usable, not that the status in it was good.
                status = member.as_boolean();
                return true;
            }
            return TakeReplyTextField(key, member,
                                      {{"clusterNum", &clusterNum},
                                       {"hguid", &hguid},
                                       {"lastModifiedDateTime", &lastModifiedDateTime},
                                       {"restoreId", &restoreId}});
        });
    Exited(logWriterIndex, counted);
    return counted;
}

}  // namespace restapipp
