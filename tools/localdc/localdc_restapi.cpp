/*
 * Answers the requests of a restore client: listing computers, browsing a backup as a tree,
 * choosing files, and fetching the candidate list and the stored data. BuildTree turns a
 * computer's stored entries into numbered folders and files, and TreeOf keeps recent trees until
 * the stored state changes. In BuildFileTree choices are kept by path, made into a restore archive
 * and polled for; Hunk then hands that archive out in pieces, and DownloadFromVault the data the
 * list names. mutex_ guards choices, restores, cookies, counts and test settings, and treesMutex_
 * the kept trees.
 */
#include "localdc_restapi.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "localdc_json.h"
#include "localdc_restorearchive.h"
#include "localdc_store.h"
#include "localdc_vault.h"

namespace fs = std::filesystem;

namespace {

using Json = QvLocalDcJson;

// These paths serve twice: with a slash in front as routes, and as they stand as the keys of
// Count. BuildFileTree adds a colon and the action to its key.
constexpr char kTreePath[] = "api2/user_r5_build_file_tree";
constexpr char kComputersPath[] = "api2/list_r5_computers";
constexpr char kVaultPath[] = "api/download_r5_files_from_vault";
constexpr char kHunkPath[] = "restore_hunks";
constexpr char kClosePath[] = "r7api/v1/r7_close_session";
constexpr char kTreeCookie[] = "qvtree";
constexpr int kDisplayLimit = 1000;

QvLocalDcAnswer Error(int status, const std::string& code, const std::string& message) {
    return QvLocalDcJsonAnswer(
        status, QvLocalDcJsonText(Json{{"status", status}, {"code", code}, {"message", message}}));
}

QvLocalDcAnswer Ok(const Json& json) {
    return QvLocalDcJsonAnswer(200, QvLocalDcJsonText(json));
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// A hex id text as the client sends it; nullopt when it is none.
std::optional<uint32_t> ParseHex(const std::string& text) {
    // Eight digits are the most that fit 32 bits, so the cast below loses nothing. Checking each
    // character first keeps out signs, blanks and "0x", which stoul would accept, and keeps stoul
    // from throwing.
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return std::nullopt;
    return static_cast<uint32_t>(std::stoul(text, nullptr, 16));
}

// A restore id that may name a folder of the storage: letters, digits,
// "_" and "-" only.
bool IsPlainName(const std::string& name) {
    // With neither a dot nor a slash among the characters, ".." and nested paths are refused, so
    // the name stays one folder directly under the restores folder.
    return !name.empty() && name.size() <= 100 &&
           name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
               std::string::npos;
}

// A missing member and one that is not a string both give "", so a caller that must tell them
// apart has to look at the member itself, as BuildFileTree does for lastBackupTime.
std::string Text(const Json& object, const char* key) {
    auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get<std::string>() : "";
}

// The key text the client sends as "hexPek": each byte as a signed value in
// hex without padding ("41" for "A", "ffffffe9" for 0xE9). Printable keys
// decode exactly.
std::string DecodeHexPek(const std::string& hex) {
    std::string key;
    for (size_t i = 0; i < hex.size();) {
        // Six f digits with two more after them are one byte of eight digits; otherwise a byte
        // takes two. "41ffffffe9" is read as "41" and then "ffffffe9", of which only the last two
        // digits count, giving 0x41 and 0xE9.
        size_t length = hex.compare(i, 6, "ffffff") == 0 && i + 8 <= hex.size() ? 8 : 2;
        if (i + length > hex.size())
            length = hex.size() - i;
        const std::string digits = hex.substr(i + length - std::min<size_t>(length, 2),
                                              std::min<size_t>(length, 2));
        key += static_cast<char>(std::stoul(digits, nullptr, 16));
        i += length;
    }
    return key;
}

// Gives 40 lower-case digits. BuildFileTree compares them as text with the host's privateKeySha1,
// so the case matters.
std::string Sha1Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// A file that cannot be opened gives "", like an empty one. FindRestore relies on this: "" is no
// JSON object, so a restore without its restore.json counts as not found.
std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// GMT milliseconds and the display text of an event time.
int64_t EventMillis(const std::string& eventTime) {
    // The text must be 14 digits, YYYYMMDDhhmmss, as substr or stoi can throw on less. tm counts
    // years from 1900 and months from 0, and timegm ignores the machine's time zone:
    // "20240101000000" gives 1704067200000.
    std::tm tm{};
    tm.tm_year = std::stoi(eventTime.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(eventTime.substr(4, 2)) - 1;
    tm.tm_mday = std::stoi(eventTime.substr(6, 2));
    tm.tm_hour = std::stoi(eventTime.substr(8, 2));
    tm.tm_min = std::stoi(eventTime.substr(10, 2));
    tm.tm_sec = std::stoi(eventTime.substr(12, 2));
    return static_cast<int64_t>(timegm(&tm)) * 1000;
}

std::string DisplayTime(int64_t millis) {
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%b %d, %Y, %I:%M %p", &tm);
    return text;
}

std::string SizeText(uint64_t bytes) {
    char text[64];
    // 1023 is shown in bytes, 1536 as 1.5 KB, and a megabyte still as 1024.0 KB.
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%llu&nbsp;bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f&nbsp;KB", static_cast<double>(bytes) / 1024.0);
    return text;
}

// The cookie value of a request's Cookie header ("" when none).
std::string CookieValue(const QvLocalDcRequest& request, const std::string& name) {
    std::istringstream cookies(request.Header("cookie"));
    std::string pair;
    // Cookies are parted by a semicolon and usually a blank, so the blank goes before the name is
    // compared. The name is matched together with its "=", so a search for "qvtree" passes over
    // "qvtree2=1".
    while (std::getline(cookies, pair, ';')) {
        pair.erase(0, pair.find_first_not_of(' '));
        if (pair.rfind(name + "=", 0) == 0)
            return pair.substr(name.size() + 1);
    }
    return "";
}

}  // namespace

QvLocalDcRestApi::QvLocalDcRestApi(std::string storage, const QvLocalDcAccounts* accounts,
                                   const QvLocalDcStore* store)
    : storage_(std::move(storage)), accounts_(accounts), store_(store) {}

std::vector<QvLocalDcRoute> QvLocalDcRestApi::Routes() {
    // The handlers capture this object, so it must outlive the routes. Hunk cuts the id and number
    // out of its path without tests of its own and depends on the pattern here for one part
    // without a slash, followed by digits.
    return {
        {"POST", std::string("/") + kComputersPath, kComputersPath,
         [this](const QvLocalDcRequest& r) { return ListComputers(r); }},
        {"POST", std::string("/") + kTreePath, kTreePath,
         [this](const QvLocalDcRequest& r) { return BuildFileTree(r); }},
        {"GET", std::string("/") + kHunkPath + "/[^/]+/[0-9]+", kHunkPath,
         [this](const QvLocalDcRequest& r) { return Hunk(r); }},
        {"POST", std::string("/") + kVaultPath, kVaultPath,
         [this](const QvLocalDcRequest& r) { return DownloadFromVault(r); }},
        {"POST", std::string("/") + kClosePath, kClosePath,
         [this](const QvLocalDcRequest& r) { return CloseSession(r); }},
    };
}

// Locks mutex_ itself, so a handler must call it before taking that lock; a std::mutex cannot be
// locked twice by one thread.
void QvLocalDcRestApi::Count(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requests_[path];
}

std::string QvLocalDcRestApi::SignedInAccount(const QvLocalDcRequest& request) const {
    // The token must be known and the account-id header must name the same account. Otherwise the
    // result is "", which the callers answer with 401.
    const std::optional<std::string> account =
        accounts_->AccountOfToken(request.Header("authorization"));
    if (!account || request.Header("account-id") != *account)
        return "";
    return *account;
}

std::string QvLocalDcRestApi::SetBehaviourFromJson(const std::string& json, int* status) {
    const Json body = Json::parse(json, nullptr, false);
    if (!body.is_object()) {
        *status = 400;
        return QvLocalDcJsonText(Json{{"result", false}, {"reason", "expected a JSON object"}});
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A body may name just some settings: value() falls back to the present one, so the others
    // stay as they are. hunkBytes is held at 1 or more because the status reply divides by it.
    hunkBytes_ = std::max<size_t>(1, body.value("hunkBytes", hunkBytes_));
    hunkDelayMs_ = body.value("hunkDelayMs", hunkDelayMs_);
    statusPolls_ = body.value("statusPolls", statusPolls_);
    failStatus_ = body.value("failStatus", failStatus_);
    nextRestoreId_ = body.value("restoreId", nextRestoreId_);
    hostileEntry_ = body.value("hostileEntry", hostileEntry_);
    corruptVaultReplies_ = body.value("corruptVaultReplies", corruptVaultReplies_);
    // The extra file is replaced as a whole: a member missing here becomes "", unlike the settings
    // above, and an empty filename turns the extra file off.
    if (body.contains("extraFile") && body["extraFile"].is_object()) {
        extraFolder_ = body["extraFile"].value("folder", "");
        extraFileName_ = body["extraFile"].value("filename", "");
        extraFilePath_ = body["extraFile"].value("path", "");
    }
    *status = 200;
    return QvLocalDcJsonText(Json{{"result", true}});
}

std::string QvLocalDcRestApi::StatsJson() {
    std::lock_guard<std::mutex> lock(mutex_);
    Json counts = Json::object();
    for (const auto& [path, count] : requests_)
        counts[path] = count;
    return QvLocalDcJsonText(Json{{"peakHunkDownloads", peakHunks_.load()}, {"requests", counts}});
}

// ---- The tree ---------------------------------------------------------------------------

QvLocalDcRestApi::Tree QvLocalDcRestApi::BuildTree(const std::string& storage,
                                                   const std::string& hguid,
                                                   const std::string& asOf) {
    // Works in two passes: the entries become nodes linked to their folders, then a walk hands out
    // the ids. Links are indexes into nodes, not pointers, because push_back may move the nodes.
    Tree tree;
    tree.nodes.push_back(Node{});
    std::vector<QvLocalDcArchiveEntry> entries;
    std::string error;
    ListLocalDcRestoreEntries(storage, hguid, &entries, &error, asOf);
    for (const QvLocalDcArchiveEntry& entry : entries) {
        std::vector<std::string> parts;
        std::istringstream names(entry.name);
        for (std::string part; std::getline(names, part, '/');)
            parts.push_back(part);
        // An entry needs a drive and a file name: "C/Users/a.txt" splits into "C", "Users" and
        // "a.txt", while a single part has no folder to go into.
        if (parts.size() < 2)
            continue;
        size_t at = 0;
        // For "C/Users/a.txt" the folders get the paths "C:\" and "C:\Users", and the file
        // "C:\Users\a.txt". This variable itself holds "C:" without the backslash, so that one can
        // be put before each further part.
        std::string path = parts[0] + ":";
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            const std::string name = i == 0 ? parts[0] + ":" : parts[i];
            if (i > 0)
                path += "\\" + parts[i];
            // 0 can stand for "not found" because node 0 is the root, which is no folder's child.
            // A folder found here is shared by the entries below it.
            size_t child = 0;
            for (size_t index : tree.nodes[at].children) {
                if (tree.nodes[index].folder && tree.nodes[index].name == name)
                    child = index;
            }
            if (child == 0) {
                Node folder;
                folder.name = name;
                folder.path = path + (i == 0 ? "\\" : "");
                tree.nodes.push_back(folder);
                child = tree.nodes.size() - 1;
                tree.nodes[at].children.push_back(child);
            }
            at = child;
        }
        Node file;
        file.name = parts.back();
        file.folder = false;
        file.path = path + "\\" + parts.back();
        file.dataPaths = entry.dataPaths;
        file.bytes = entry.bytes;
        // An event time of another length is replaced by a fixed one, so that EventMillis can read
        // it. The event time in turn stands in for a missing placed time and for negative creation
        // and write times.
        file.eventTime = entry.eventTime.size() == 14 ? entry.eventTime : "20240101000000";
        file.placedTime = entry.placedTime.size() == 14 ? entry.placedTime : file.eventTime;
        const int64_t eventMillis = EventMillis(file.eventTime);
        file.createdMillis = entry.createdMillis >= 0 ? entry.createdMillis : eventMillis;
        file.modifiedMillis = entry.modifiedMillis >= 0 ? entry.modifiedMillis : eventMillis;
        tree.nodes.push_back(file);
        tree.nodes[at].children.push_back(tree.nodes.size() - 1);
    }
    // Ids in walk order: folders from 0 (the root), files from 1.
    uint32_t files = 0;
    // The stack gives a walk in which a folder comes right before what lies below it. If C: holds
    // A and B, and A holds X, the ids are root 0, C: 1, A 2, X 3 and B 4.
    std::vector<size_t> stack = {0};
    while (!stack.empty()) {
        const size_t at = stack.back();
        stack.pop_back();
        tree.nodes[at].id = static_cast<uint32_t>(tree.folderOrder.size());
        tree.folderOrder.push_back(at);
        std::vector<size_t>& children = tree.nodes[at].children;
        // Sorting makes the ids follow the names and not the order in which the entries were
        // listed.
        std::sort(children.begin(), children.end(), [&](size_t a, size_t b) {
            return tree.nodes[a].name < tree.nodes[b].name;
        });
        // A folder's files are numbered together when the folder is visited, before those of its
        // subfolders. parent takes the folder's id, not its index in nodes.
        for (size_t child : children) {
            tree.nodes[child].parent = tree.nodes[at].id;
            if (!tree.nodes[child].folder)
                tree.nodes[child].id = ++files;
        }
        // Pushed in reverse, the folder that is first by name lies on top and is visited next.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (tree.nodes[*it].folder)
                stack.push_back(*it);
        }
    }
    // File ids run from 1 without gaps, so fileOrder[id - 1] leads to the node. fileByPath leads
    // from a path to the id, which lets a choice made in one tree be found in another.
    tree.fileOrder.resize(files);
    for (size_t at = 0; at < tree.nodes.size(); ++at) {
        if (!tree.nodes[at].folder) {
            tree.fileOrder[tree.nodes[at].id - 1] = at;
            tree.fileByPath[tree.nodes[at].path] = tree.nodes[at].id;
        }
    }
    return tree;
}

// Makes the text by which TreeOf sees whether a kept tree still fits the storage: the store's
// generation, then inode, size and modification time of the vault folders, the qvdone folder and
// its entries. A path that cannot be read adds "|none", so its appearing later changes the text
// too.
std::string QvLocalDcRestApi::StoredStateOf(const std::string& hguid) const {
    std::string state = store_ != nullptr ? std::to_string(store_->Generation()) : "-";
    auto add = [&state](const fs::path& path) {
        struct stat facts {};
        if (::stat(path.c_str(), &facts) != 0) {
            state += "|none";
            return;
        }
        state += "|" + std::to_string(facts.st_ino) + ":" + std::to_string(facts.st_size) + ":" +
                 std::to_string(facts.st_mtim.tv_sec) + "." + std::to_string(facts.st_mtim.tv_nsec);
    };
    const fs::path vault = fs::path(storage_) / "vault";
    add(vault);
    add(vault / hguid);
    const fs::path done = fs::path(storage_) / "ca" / hguid / "qvdone";
    add(done);
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(done, ec))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no set order; unsorted, the same files could give different texts
    // and cause needless builds.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        state += "|" + name;
        add(done / name);
    }
    return state;
}

bool QvLocalDcRestApi::AsOfTime(const std::string& lastBackupTime, std::string* asOf) {
    if (lastBackupTime.empty() || lastBackupTime == "now") {
        *asOf = kLatest;
        return true;
    }
    if (!IsLocalDcDateTime(lastBackupTime))
        return false;
    *asOf = lastBackupTime;
    return true;
}

std::shared_ptr<const QvLocalDcRestApi::Tree> QvLocalDcRestApi::TreeOf(const std::string& hguid,
                                                                       const std::string& asOf) {
    // The state is taken before the build. If the storage changes meanwhile, the tree is kept
    // under the older state and the next call builds it again; a state taken afterwards could pass
    // an outdated tree as current.
    const std::string state = StoredStateOf(hguid);
    const std::pair<std::string, std::string> key(hguid, asOf);
    {
        std::lock_guard<std::mutex> lock(treesMutex_);
        auto found = trees_.find(key);
        if (found != trees_.end() && found->second.state == state)
            return found->second.tree;
    }
    // The build runs without the lock, so other requests can go on. Two requests for the same tree
    // may both build it, and the later one replaces the kept copy.
    auto tree = std::make_shared<const Tree>(BuildTree(storage_, hguid, asOf));
    ++treesBuilt_;
    std::lock_guard<std::mutex> lock(treesMutex_);
    // A client browsing many times keeps only the last few trees.
    if (trees_.size() >= kTreesKept)
        trees_.clear();
    // The map and the callers share the tree, so a request can go on using its nodes after the map
    // has been cleared.
    trees_[key] = BuiltTree{state, tree};
    return tree;
}

namespace {

using Tree = QvLocalDcRestApi::Tree;
using Node = QvLocalDcRestApi::Node;

const Node* FolderById(const Tree& tree, uint32_t id) {
    return id < tree.folderOrder.size() ? &tree.nodes[tree.folderOrder[id]] : nullptr;
}

const Node* FileById(const Tree& tree, uint32_t id) {
    // File ids start at 1, unlike folder ids; refusing 0 also keeps id - 1 from wrapping round.
    return id >= 1 && id <= tree.fileOrder.size() ? &tree.nodes[tree.fileOrder[id - 1]] : nullptr;
}

// A file of the tree by its original path; none when the tree lacks it.
const Node* FileByPath(const Tree& tree, const std::string& path) {
    auto found = tree.fileByPath.find(path);
    return found != tree.fileByPath.end() ? FileById(tree, found->second) : nullptr;
}

Json FileJson(const Node& file) {
    return {{"canDownload", true},
            {"contentType", "application/octet-stream"},
            {"displayPath", file.path},
            {"fid", Hex(file.id)},
            {"filename", file.name},
            {"isHidden", false},
            {"modTimeMs", file.modifiedMillis},
            {"parentId", Hex(file.parent)},
            {"path", file.path},
            {"rawFilename", file.name},
            {"sizeLong", file.bytes},
            {"sizeMBStr", SizeText(file.bytes)},
            {"status", 0},
            {"userModTimeStr", DisplayTime(file.modifiedMillis)}};
}

Json FolderJson(const Tree& tree, const Node& folder, const std::string& hguid,
                const std::string& clusterNum) {
    Json list = Json::array();
    for (size_t child : folder.children) {
        const Node& node = tree.nodes[child];
        if (node.folder)
            list.push_back({{"folderId", Hex(node.id)}, {"folderName", node.name}, {"isHidden", false}});
    }
    // Folder ids follow the walk in BuildTree, so a client that starts at "0" and goes on with
    // nextFolderId meets every folder once. An empty text ends the chain.
    const uint32_t next = folder.id + 1;
    return {{"clusterNum", clusterNum},
            {"displayLimit", kDisplayLimit},
            {"folderList", list},
            {"hguid", hguid},
            {"nextFolderId", next < tree.folderOrder.size() ? Hex(next) : ""},
            {"overLimit", false}};
}

// Every file below a folder.
void FilesBelow(const Tree& tree, const Node& folder, std::vector<const Node*>* files) {
    for (size_t child : folder.children) {
        const Node& node = tree.nodes[child];
        if (node.folder)
            FilesBelow(tree, node, files);
        else
            files->push_back(&node);
    }
}

// sha1: that of the data file's bytes.
std::string ChunkLine(const Node& file, const std::string& flag, const std::string& sequence,
                      const std::string& dataPath, const std::string& sha1, uint64_t bytes) {
    // The stored object: the upload's fguid, and for a chunk of a large
    // file also its piece ("<fguid>.<chunk type>_<sequence>").
    std::string fguid = fs::path(dataPath).parent_path().parent_path().filename().string();
    // For data at "F/p1/data" a small file's line and a summary line name "F", and a chunk line
    // names "F.p1". DownloadFromVault splits the latter at its first dot to find the piece again.
    if (flag == "c--")
        fguid += "." + fs::path(dataPath).parent_path().filename().string();
    char fileId[32];
    std::snprintf(fileId, sizeof fileId, "%016x", file.id);
    // The file's own times as its version's line records them: hexadecimal
    // milliseconds since 1970 (creation and last write).
    char created[32];
    char modified[32];
    std::snprintf(created, sizeof created, "%llx", static_cast<unsigned long long>(file.createdMillis));
    std::snprintf(modified, sizeof modified, "%llx", static_cast<unsigned long long>(file.modifiedMillis));
    return "0\t0\t" + flag + "\t" + fileId + "\t" + sequence + "\t" + fguid + "\t" +
           sha1 + "\t" + created + "\t" + modified + "\t" +
           std::to_string(bytes) + "\t" + file.path + "\n";
}

// The candidate list of the chosen files: one small-file line, or a large
// file's summary line and one line per chunk.
std::string CandidateList(const std::vector<const Node*>& files) {
    std::string list;
    for (const Node* file : files) {
        // The hashes the store took as it stored each version.
        const std::string first = LocalDcStoredDataSha1(file->dataPaths[0]);
        // One data path means a small file, more mean a large one with its pieces in this order.
        // Each file must have at least one path, since the first is used above.
        if (file->dataPaths.size() == 1) {
            list += ChunkLine(*file, "s--", "k0_n00000", file->dataPaths[0], first, file->bytes);
            continue;
        }
        // The summary line gives the size of the whole file but the hash of its first piece; each
        // chunk line below has its own size and hash.
        list += ChunkLine(*file, "-!-", "k5_summary", file->dataPaths[0], first, file->bytes);
        for (size_t i = 0; i < file->dataPaths.size(); ++i) {
            char sequence[32];
            // The chunk number is five hex digits counted from 0, so the 27th chunk is
            // "k5_n0001a".
            std::snprintf(sequence, sizeof sequence, "k5_n%05zx", i);
            list += ChunkLine(*file, "c--", sequence, file->dataPaths[i],
                              i == 0 ? first : LocalDcStoredDataSha1(file->dataPaths[i]),
                              fs::file_size(file->dataPaths[i]));
        }
    }
    return list;
}

// A zip of files and named texts (in that order); "" when it fails.
std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& texts,
                  const std::vector<QvLocalDcArchiveEntry>& files) {
    std::string bytes;
    std::string error;
    if (!MakeLocalDcArchiveInMemory(files, texts, &bytes, &error))
        return "";
    return bytes;
}

}  // namespace

// ---- Requests -------------------------------------------------------------------------------

QvLocalDcAnswer QvLocalDcRestApi::CloseSession(const QvLocalDcRequest& request) {
    Count(kClosePath);
    // With exceptions switched off, text that is not JSON parses to a value that is no object, so
    // one test covers both broken text and a wrong kind of value.
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || Text(body, "authToken").empty())
        return Error(400, "bad_request", "authToken is required");
    return Ok(Json::object());
}

QvLocalDcAnswer QvLocalDcRestApi::ListComputers(const QvLocalDcRequest& request) {
    Count(kComputersPath);
    const std::string accountId = SignedInAccount(request);
    if (accountId.empty())
        return Error(401, "bad_auth_token", "not signed in");
    if (request.Query("qv_user_id") != accountId || request.Query("qv_device_id") != "restoreclient")
        return Error(400, "bad_request", "qv_user_id and qv_device_id are required");
    const std::optional<QvLocalDcAccount> account = accounts_->FindById(accountId);
    Json computers = Json::array();
    for (const QvLocalDcHost& host : account->hosts) {
        // The figures come from the same latest tree that browsing without a time shows. built
        // must stay in scope while tree refers into it.
        const std::shared_ptr<const Tree> built = TreeOf(host.hguid, kLatest);
        const Tree& tree = *built;
        uint64_t files = 0;
        uint64_t bytes = 0;
        int64_t last = 0;
        for (const Node& node : tree.nodes) {
            if (!node.folder) {
                ++files;
                bytes += node.bytes;
                // The backup's last time as restores as of a time see it.
                last = std::max(last, EventMillis(node.placedTime));
            }
        }
        computers.push_back({{"display_name", host.nickname.empty() ? host.hguid : host.nickname},
                             {"has_private_encryption", host.HasPrivateEncryption() ? 1 : 0},
                             {"hguid", host.hguid},
                             {"host_os", host.platform},
                             {"last_backup_date_milllis", last},
                             {"num_bytes_backed_up", bytes},
                             {"num_files_backed_up", files},
                             {"size_in_bytes", bytes}});
    }
    return Ok(computers);
}

QvLocalDcAnswer QvLocalDcRestApi::BuildFileTree(const QvLocalDcRequest& request) {
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object())
        return Error(400, "bad_request", "the body is not a JSON object");
    const std::string action = Text(body, "action");
    // The action is counted as the client sent it and before sign-in, so refused and unknown
    // actions are counted too.
    Count(std::string(kTreePath) + ":" + action);
    const std::string accountId = SignedInAccount(request);
    if (accountId.empty())
        return Error(401, "bad_auth_token", "not signed in");
    const std::string hguid = Text(body, "hguid");
    const std::optional<QvLocalDcAccount> account = accounts_->FindById(accountId);
    const QvLocalDcHost* host = nullptr;
    // Only the signed-in account's computers are searched, so another account's hguid gives the
    // same 404 as an unknown one. host points into account, which must outlive it.
    for (const QvLocalDcHost& candidate : account->hosts) {
        if (candidate.hguid == hguid)
            host = &candidate;
    }
    if (host == nullptr)
        return Error(404, "not_found", "no such computer of this account");

    // A computer backed up with a private key opens with its key (root
    // load_tree with "hexPek"); the tree cookie then opens the rest.
    QvLocalDcAnswer answer;
    // The right key at the root stores a random cookie value for this account and computer. Other
    // actions, and load_tree of other folders, must send it back, and a cookie got for one
    // computer does not open another.
    if (host->HasPrivateEncryption()) {
        const std::string cookie = accountId + "/" + hguid;
        const bool root = action == "load_tree" && Text(body, "folderId") == "0";
        if (root) {
            const std::string key = DecodeHexPek(Text(body, "hexPek"));
            if (Sha1Hex(key) != host->privateKeySha1)
                return Error(500, "invalid_pek", "the private encryption key is wrong");
            std::lock_guard<std::mutex> lock(mutex_);
            const std::string value = QvLocalDcRandomHex(32);
            treeCookies_[value] = cookie;
            answer.headers.emplace_back("Set-Cookie", std::string(kTreeCookie) + "=" + value);
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = treeCookies_.find(CookieValue(request, kTreeCookie));
            if (found == treeCookies_.end() || found->second != cookie)
                return Error(500, "invalid_pek", "the private encryption key was not given");
        }
    }

    // Everything is answered as the backup stood at the last backup time
    // the request names ("now" and no time: the latest backup).
    std::string asOf;
    const auto named = body.find("lastBackupTime");
    // Text() gives "" for a member that is not a string, which would pass as the latest backup, so
    // the kind is tested first.
    if ((named != body.end() && !named->is_string()) || !AsOfTime(Text(body, "lastBackupTime"), &asOf))
        return Error(400, "bad_request", "lastBackupTime must be a date and time YYYYMMDDhhmmss, \"now\" or empty");
    // Ids hold only within one tree. A client must name the same lastBackupTime when it uses ids
    // from an earlier reply, or they may mean other files.
    const std::shared_ptr<const Tree> built = TreeOf(hguid, asOf);
    const Tree& tree = *built;
    // Carries a cookie set above into the reply. download_file builds its answer itself and
    // therefore copies the headers too.
    auto finish = [&](const Json& json) {
        QvLocalDcAnswer ok = Ok(json);
        ok.headers = answer.headers;
        return ok;
    };
    if (action == "load_tree" || action == "folders_and_files") {
        const std::optional<uint32_t> id = ParseHex(Text(body, "folderId"));
        const Node* folder = id ? FolderById(tree, *id) : nullptr;
        if (folder == nullptr)
            return Error(404, "not_found", "no such folder");
        const Json loaded = FolderJson(tree, *folder, hguid, account->clusterNum);
        if (action == "load_tree")
            return finish(loaded);
        Json files = Json::array();
        for (size_t child : folder->children) {
            if (!tree.nodes[child].folder)
                files.push_back(FileJson(tree.nodes[child]));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The extra file is added to this reply alone, when the folder's path matches exactly.
            // The tree stays unchanged, so searches and choices do not know it, and its path need
            // not lie in the folder.
            if (!extraFileName_.empty() && extraFolder_ == folder->path) {
                Node extra;
                extra.name = extraFileName_;
                extra.folder = false;
                extra.path = extraFilePath_;
                extra.id = 0xfff0;
                extra.parent = folder->id;
                extra.eventTime = "20240101000000";
                extra.createdMillis = extra.modifiedMillis = EventMillis(extra.eventTime);
                files.push_back(FileJson(extra));
            }
        }
        return finish({{"r5FileInfoForDisplayTable",
                        {{"displayLimit", kDisplayLimit}, {"displayLimitMsg", ""}, {"fileList", files}}},
                       {"userR5FolderResponse", loaded}});
    }
    if (action == "mobile_search_files") {
        const std::string keyword = QvLocalDcLowerCase(Text(body, "searchKeyword"));
        Json files = Json::array();
        // Only the file's own name is searched, not its folders. An empty keyword is found in
        // every name and so lists all files.
        for (const Node& node : tree.nodes) {
            if (!node.folder && QvLocalDcLowerCase(node.name).find(keyword) != std::string::npos)
                files.push_back(FileJson(node));
        }
        return finish({{"fileList", files}});
    }
    if (action == "file_info" || action == "download_file") {
        const std::optional<uint32_t> id = ParseHex(Text(body, "fileId"));
        const Node* file = id ? FileById(tree, *id) : nullptr;
        if (file == nullptr)
            return Error(404, "not_found", "no such file");
        if (action == "file_info")
            return finish(FileJson(*file));
        QvLocalDcAnswer bytes;
        bytes.contentType = "application/octet-stream";
        // The pieces of a large file are joined in the same order in which CandidateList numbers
        // its chunks.
        for (const std::string& path : file->dataPaths)
            bytes.body += ReadWhole(path);
        bytes.headers = answer.headers;
        return bytes;
    }
    if (action == "update_file" || action == "update_folder" || action == "select_all_files") {
        std::vector<const Node*> files;
        if (action == "update_file") {
            const std::optional<uint32_t> id = ParseHex(Text(body, "fileId"));
            if (const Node* file = id ? FileById(tree, *id) : nullptr)
                files.push_back(file);
        } else {
            // Id 0 is the root, so select_all_files takes the whole tree and needs no folderId. A
            // folder without files ends in the same 404 as an unknown id.
            const std::optional<uint32_t> id =
                action == "select_all_files" ? std::optional<uint32_t>(0)
                                             : ParseHex(Text(body, "folderId"));
            if (const Node* folder = id ? FolderById(tree, *id) : nullptr)
                FilesBelow(tree, *folder, &files);
        }
        if (files.empty())
            return Error(404, "not_found", "no such file or folder");
        const bool checked = body.value("checked", false);
        std::lock_guard<std::mutex> lock(mutex_);
        // Choices belong to one sign-in token and one computer. They are kept as paths because ids
        // can differ between trees of different times.
        std::set<std::string>& selected = selections_[{request.Header("authorization"), hguid}];
        Json list = Json::array();
        for (const Node* file : files) {
            if (checked)
                selected.insert(file->path);
            else
                selected.erase(file->path);
            list.push_back({{"id", Hex(file->id)}, {"status", checked ? 1 : 0}});
        }
        // The totals cover all choices so far, not just this request's. A path that the present
        // tree lacks stays chosen but is not counted.
        uint64_t bytes = 0;
        size_t count = 0;
        for (const std::string& path : selected) {
            if (const Node* file = FileByPath(tree, path)) {
                bytes += file->bytes;
                ++count;
            }
        }
        return finish({{"checkBoxInfoList", list},
                       {"msg", ""},
                       {"selectedBytes", bytes},
                       {"selectedBytesStr", SizeText(bytes)},
                       {"selectedFiles", count},
                       {"selectedFilesStr", std::to_string(count) + "&nbsp;files"}});
    }
    if (action == "assign_restore_id_and_create_candidate_list") {
        std::vector<const Node*> files;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The set gives the paths in sorted order, which becomes the order of the candidate
            // list. Paths missing from the tree as of this time are left out.
            for (const std::string& path : selections_[{request.Header("authorization"), hguid}]) {
                if (const Node* file = FileByPath(tree, path))
                    files.push_back(file);
            }
        }
        if (files.empty())
            return finish({{"reason", "failedToMakeCandidateList"}, {"restoreId", ""}, {"status", false}});
        Restore restore;
        restore.accountId = accountId;
        restore.hguid = hguid;
        std::vector<std::pair<std::string, std::string>> entries = {
            {"candidate_list.txt", CandidateList(files)}};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!hostileEntry_.empty())
                entries.push_back({hostileEntry_, "outside"});
        }
        // Hashing and zipping run without mutex_, so a large choice does not hold up other
        // requests; the settings are read in short locked blocks before and after.
        restore.archive = ZipOf(entries, {});
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // An id set through SetBehaviourFromJson serves one restore and is then cleared, so
            // the next one is random again. The client polls user_r5_candidate_list_status with
            // the id it gets here.
            restore.restoreId = nextRestoreId_.empty() ? "r_" + QvLocalDcRandomHex(16) : nextRestoreId_;
            nextRestoreId_.clear();
            KeepRestore(restore);
        }
        return finish({{"clusterNum", account->clusterNum},
                       {"hguid", hguid},
                       {"lastModifiedDateTime", Text(body, "lastBackupTime")},
                       {"reason", "initializingCandidateList"},
                       {"restoreId", restore.restoreId},
                       {"status", false}});
    }
    if (action == "user_r5_candidate_list_status") {
        std::lock_guard<std::mutex> lock(mutex_);
        // The pointer leads into restores_, so mutex_ stays locked until the reply is made.
        // Another account's restore is answered like an unknown one.
        Restore* found = FindRestore(Text(body, "restoreId"));
        if (found == nullptr || found->accountId != accountId)
            return Error(404, "not_found", "no such restore");
        Restore& restore = *found;
        ++restore.polls;
        // A set failStatus_ goes before the poll count and lasts until it is changed.
        if (!failStatus_.empty())
            return finish({{"reason", failStatus_}, {"restoreId", restore.restoreId}, {"status", true}});
        // With statusPolls_ at 2, the first two polls are told to wait and the third gets the
        // hunks.
        if (restore.polls <= statusPolls_)
            return finish({{"reason", "makingCandidateList"}, {"restoreId", restore.restoreId}, {"status", false}});
        Json hunks = Json::object();
        // Rounding up makes room for a shorter last hunk: 2500 bytes at 1000 each give hunks of
        // 1000, 1000 and 500. Hunk works out its offsets from hunkBytes_ again, so that must stay
        // the same between this reply and the downloads.
        const size_t count = (restore.archive.size() + hunkBytes_ - 1) / hunkBytes_;
        for (size_t n = 0; n < count; ++n) {
            const size_t size = std::min(hunkBytes_, restore.archive.size() - n * hunkBytes_);
            hunks[std::to_string(n)] = {{"id", std::to_string(n)},
                                        {"sizeBytes", size},
                                        {"url", "https://" + request.host + "/" + kHunkPath + "/" +
                                                    restore.restoreId + "/" + std::to_string(n)}};
        }
        return finish({{"clusterNum", account->clusterNum},
                       {"hguid", hguid},
                       {"hunkInfo", {{"hunks", hunks}, {"size", restore.archive.size()}}},
                       {"reason", "uploadedHunk"},
                       {"restoreId", restore.restoreId},
                       {"status", true}});
    }
    return Error(400, "bad_request", "unknown action " + action);
}

// Called under mutex_. Every restore is kept in memory, but only one whose id can name a folder is
// written out as well; any other is gone after a restart.
void QvLocalDcRestApi::KeepRestore(const Restore& restore) {
    restores_[restore.restoreId] = restore;
    if (!IsPlainName(restore.restoreId))
        return;
    const fs::path folder = fs::path(storage_) / "r5restores" / restore.restoreId;
    std::error_code error;
    fs::create_directories(folder, error);
    // Each unnamed stream closes at the end of its statement, so the archive is written out before
    // restore.json is begun.
    std::ofstream(folder / "candidate_list.zip", std::ios::binary) << restore.archive;
    std::ofstream(folder / "restore.json", std::ios::binary)
        << QvLocalDcJsonText(Json{{"accountId", restore.accountId}, {"hguid", restore.hguid}});
}

// Called under mutex_, which must stay locked while the result is used. A restore read from the
// storage is put into restores_, so its files are read just once; its count of polls is not
// stored.
QvLocalDcRestApi::Restore* QvLocalDcRestApi::FindRestore(const std::string& restoreId) {
    auto found = restores_.find(restoreId);
    if (found != restores_.end())
        return &found->second;
    // One made before a restart of this data centre.
    if (!IsPlainName(restoreId))
        return nullptr;
    const fs::path folder = fs::path(storage_) / "r5restores" / restoreId;
    const Json stored = Json::parse(ReadWhole((folder / "restore.json").string()), nullptr, false);
    if (!stored.is_object() || !fs::exists(folder / "candidate_list.zip"))
        return nullptr;
    Restore restore;
    restore.restoreId = restoreId;
    restore.accountId = Text(stored, "accountId");
    restore.hguid = Text(stored, "hguid");
    restore.archive = ReadWhole((folder / "candidate_list.zip").string());
    return &(restores_[restoreId] = restore);
}

QvLocalDcAnswer QvLocalDcRestApi::Hunk(const QvLocalDcRequest& request) {
    Count(kHunkPath);
    // Counted up before the work and down after the delay, so that downloads overlap in the count
    // even when each is quick.
    const int running = ++runningHunks_;
    int peak = peakHunks_.load();
    // Raises the peak without a lock. If another thread changed it first, the failed exchange
    // loads the newer value into peak, and the loop ends once that is no lower than running.
    while (running > peak && !peakHunks_.compare_exchange_weak(peak, running)) {
    }
    // The 2 stands for the slashes around the name: "/restore_hunks/r_1/3" leaves "r_1/3", which
    // is cut at its last slash into the id and hunk 3.
    const std::string rest = request.path.substr(std::strlen(kHunkPath) + 2);
    const std::string restoreId = rest.substr(0, rest.rfind('/'));
    const size_t n = std::stoul(rest.substr(rest.rfind('/') + 1));
    QvLocalDcAnswer answer;
    int delay = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        delay = hunkDelayMs_;
        Restore* found = FindRestore(restoreId);
        // With 2500 bytes at 1000 a hunk, hunk 2 starts at 2000 and substr gives the 500 bytes
        // left, while hunk 3 would start at 3000 and is refused.
        if (found == nullptr || n * hunkBytes_ >= found->archive.size()) {
            answer = Error(404, "not_found", "no such hunk");
        } else {
            answer.contentType = "application/octet-stream";
            answer.body = found->archive.substr(n * hunkBytes_, hunkBytes_);
        }
    }
    // Sleeping after mutex_ is released lets downloads wait side by side instead of one after the
    // other.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    --runningHunks_;
    return answer;
}

QvLocalDcAnswer QvLocalDcRestApi::DownloadFromVault(const QvLocalDcRequest& request) {
    Count(kVaultPath);
    const std::string accountId = SignedInAccount(request);
    if (accountId.empty())
        return Error(401, "bad_auth_token", "not signed in");
    const Json body = Json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("listOfFileIdsToRestore") ||
        !body["listOfFileIdsToRestore"].is_array())
        return Error(400, "bad_request", "listOfFileIdsToRestore is required");
    const std::string hguid = Text(body, "hguid");
    const std::optional<QvLocalDcAccount> account = accounts_->FindById(accountId);
    // hguid becomes part of a path below, so it must first match a computer of this account.
    const bool holdsHost =
        account && std::any_of(account->hosts.begin(), account->hosts.end(),
                               [&](const QvLocalDcHost& host) { return host.hguid == hguid; });
    if (!holdsHost)
        return Error(404, "not_found", "no such computer of this account");
    Json results = Json::array();
    std::vector<QvLocalDcArchiveEntry> files;
    std::vector<std::pair<std::string, std::string>> texts;
    bool corrupt = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A request uses up one corrupt reply even when none of its files is stored, and all the
        // files it does find are then altered.
        if (corruptVaultReplies_ > 0) {
            --corruptVaultReplies_;
            corrupt = true;
        }
    }
    for (const Json& wanted : body["listOfFileIdsToRestore"]) {
        const std::string fguid = wanted.is_object() ? Text(wanted, "fguid") : "";
        std::string data;
        std::error_code ec;
        const fs::path folder = fs::path(storage_) / "vault" / hguid / fguid;
        const size_t dot = fguid.find('.');
        // "F.p1", as a chunk line writes it, leads straight to F/p1/data. A plain "F" takes the
        // first piece folder found with a data file. An id with a slash fits neither form and ends
        // as unavailable.
        if (dot != std::string::npos && dot > 0 && fguid.find('/') == std::string::npos &&
            fguid.find("..") == std::string::npos) {
            const fs::path piece = fs::path(storage_) / "vault" / hguid / fguid.substr(0, dot) /
                                   fguid.substr(dot + 1) / "data";
            if (fs::exists(piece))
                data = piece.string();
        } else if (!fguid.empty() && fguid.find('/') == std::string::npos && fguid != "." && fguid != "..") {
            // With ec given, a folder that does not exist makes an empty loop instead of an
            // exception.
            for (const auto& piece : fs::directory_iterator(folder, ec)) {
                if (fs::exists(piece.path() / "data")) {
                    data = (piece.path() / "data").string();
                    break;
                }
            }
        }
        // An id without data gets a failed result of its own and does not fail the request.
        if (data.empty()) {
            results.push_back({{"aesIv", nullptr}, {"aesKey", nullptr}, {"code", "unavailable"},
                               {"fguid", fguid}, {"reason", "not stored"}, {"result", false}});
            continue;
        }
        if (corrupt) {
            std::string bytes = ReadWhole(data);
            // XOR with a value other than 0 changes the byte for certain, so the data no longer
            // fits its SHA-1 in the candidate list, while its size and the "ok" result stay as
            // usual.
            if (!bytes.empty())
                bytes[0] = static_cast<char>(bytes[0] ^ 0x5a);
            texts.push_back({fguid + ".dat", bytes});
        } else {
            files.push_back(QvLocalDcArchiveEntry{fguid + ".dat", {data}, fs::file_size(data)});
        }
        results.push_back({{"aesIv", ""}, {"aesKey", ""}, {"code", "ok"}, {"fguid", fguid},
                           {"reason", ""}, {"result", true}});
    }
    QvLocalDcAnswer answer;
    answer.contentType = "application/zip";
    // Made last because it needs the result of every id, but put ahead of the altered files.
    texts.insert(texts.begin(),
                 {"response.json", QvLocalDcJsonText(Json{{"listOfFileIdsToRestore", results}})});
    answer.body = ZipOf(texts, files);
    if (answer.body.empty())
        return Error(500, "storage_failed", "the reply archive could not be made");
    return answer;
}
