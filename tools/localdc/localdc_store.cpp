/*
 * Keeps file versions and host files in a folder tree and lists the versions back. A request's
 * versions pass a name check, are staged by a Batch as numbered folders under the hidden incoming
 * folder, and are then renamed into the vault while placeMutex_ is held; a failed rename undoes
 * the earlier ones. Staging needs no lock, as each batch has a folder of its own. Host files take
 * a simpler path of one temporary file and one rename, without the lock. Both paths raise
 * generation_ after their renames, so a reader who sees the new number finds the new content.
 */
#include "localdc_store.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "localdc_reply.h"
#include "localdc_vault.h"

namespace fs = std::filesystem;

namespace {

// Writes the file in as few calls as the kernel takes (no stream buffer to
// allocate and size: a batch stores three files for each of up to 999).
bool WriteWholeFile(int folder, const char* path, std::string_view bytes) {
    const int descriptor = openat(folder, path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return false;
    bool ok = true;
    while (ok && !bytes.empty()) {
        const ssize_t written = write(descriptor, bytes.data(), bytes.size());
        // A short write drops the part that was taken and goes round again. An interrupted call is
        // retried; any other failure, or a write of 0 bytes, ends the loop with ok false.
        if (written > 0)
            bytes.remove_prefix(static_cast<size_t>(written));
        else
            ok = written < 0 && errno == EINTR;
    }
    return close(descriptor) == 0 && ok;
}

// Process id and counter, such as "4711-0" and then "4711-1": the id keeps processes that share a
// storage folder apart, the atomic counter the threads of one process.
std::string UniqueName() {
    static const std::string process = std::to_string(getpid()) + "-";
    static std::atomic<uint64_t> counter{0};
    return process + std::to_string(counter.fetch_add(1));
}

bool WriteWholeFile(const fs::path& path, std::string_view bytes) {
    return WriteWholeFile(AT_FDCWD, path.c_str(), bytes);
}

std::string ErrnoText(int error) {
    return std::generic_category().message(error);
}

// A folder opened to name files and folders relative to it.
int OpenFolder(int parent, const char* path) {
    return openat(parent, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Type 'D' with sequence "00007" gives "D_00007". CheckNames tests this joined text, so a type
// such as '/' is refused before it can reach a path.
std::string PieceName(const QvLocalDcQvff& q) {
    return std::string(1, q.chunkType) + "_" + q.chunkSequence;
}

std::string InfoJson(const QvLocalDcVersionToStore& v) {
    const QvLocalDcQvff& q = *v.qvff;
    QvLocalDcJsonObject info;
    info.Add("host_guid", q.hostGuid)
        .Add("fguid", v.fguid)
        .Add("file_id", q.fileId)
        .Add("date_time", q.dateTime)
        .Add("chunk_type", std::string(1, q.chunkType))
        .Add("chunk_sequence", q.chunkSequence)
        .Add("vault_tome", q.vaultTome)
        .Add("compressed", q.compressed)
        .Add("data_bytes", static_cast<int64_t>(q.Data().size()))
        .Add("resource_fork_bytes", static_cast<int64_t>(q.resourceForkLength))
        .Add("qvff_bytes", static_cast<int64_t>(v.qvffLength))
        .Add("qvff_sha1", v.qvffSha1);
    return info.Text() + "\n";
}

}  // namespace

std::string LocalDcStoredDataSha1(const std::string& dataPath) {
    {
        std::ifstream known(dataPath + ".sha1", std::ios::binary);
        std::string text(40, '\0');
        // Only 40 lower-case hex digits count. A short or damaged record is passed over and the
        // data is hashed instead; the result is not written back, so the next call hashes again.
        if (known.read(text.data(), 40) && known.gcount() == 40 &&
            std::all_of(text.begin(), text.end(),
                        [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
            return text;
        }
    }
    thread_local std::vector<char> block(1 << 20);
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(dataPath.c_str(), "rb"), std::fclose);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (in == nullptr || context == nullptr ||
        EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) {
        return "";
    }
    size_t got = 0;
    while ((got = std::fread(block.data(), 1, block.size(), in.get())) > 0)
        EVP_DigestUpdate(context.get(), block.data(), got);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // fread returns 0 both at the end and on an error; without the ferror test a broken read would
    // yield the SHA-1 of a mere prefix.
    if (std::ferror(in.get()) || EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return "";
    return LocalDcHex(digest, length);
}

QvLocalDcStore::QvLocalDcStore(std::string root) : root_(std::move(root)) {}

bool QvLocalDcStore::IsSafeName(const std::string& name) {
    if (name.empty() || name.size() > 100)
        return false;
    // With neither "." nor "/" allowed, a name cannot be "..", cannot reach into another folder
    // and cannot clash with ".incoming", which shares the vault with the host folders.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

bool QvLocalDcStore::CheckNames(const QvLocalDcVersionToStore& v, QvLocalDcFailure* failure) {
    if (IsSafeName(v.qvff->hostGuid) && IsSafeName(v.fguid) && IsSafeName(PieceName(*v.qvff)))
        return true;
    return Refuse(failure, "bad_fguid",
                  "host GUID \"" + v.qvff->hostGuid + "\" or upload file id \"" + v.fguid +
                      "\" cannot name a stored version");
}

bool QvLocalDcStore::StoreVaultVersions(const std::vector<QvLocalDcVersionToStore>& versions,
                                        QvLocalDcFailure* failure) {
    for (const QvLocalDcVersionToStore& v : versions) {
        if (!CheckNames(v, failure))
            return false;
    }
    // From here each return destroys the batch, which clears its incoming folder, so versions
    // staged before a failure do not stay behind. With no versions, no folder is made and Place
    // succeeds.
    Batch batch(this);
    for (const QvLocalDcVersionToStore& v : versions) {
        if (!batch.Stage(v, failure))
            return false;
    }
    return batch.Place(failure);
}

// folder_ is set only once MakeFolder has succeeded, so a batch that staged nothing removes
// nothing. The cheap rmdir covers the empty case; otherwise unplaced versions and replaced copies
// are deleted with the folder.
QvLocalDcStore::Batch::~Batch() {
    for (const auto& [hostGuid, fd] : hostFds_)
        close(fd);
    if (folderFd_ >= 0)
        close(folderFd_);
    if (vaultFd_ >= 0)
        close(vaultFd_);
    // Placed in full, the folder is empty unless an earlier copy was replaced.
    if (!folder_.empty() && rmdir(folder_.c_str()) != 0) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

// The batch's folder, made at its first version: one call when the storage
// has its "vault/.incoming" already.
bool QvLocalDcStore::Batch::MakeFolder(std::string* error) {
    const fs::path vault = fs::path(store_->Root()) / "vault";
    const std::string name = ".incoming/" + UniqueName();
    vaultFd_ = OpenFolder(AT_FDCWD, vault.c_str());
    if (vaultFd_ < 0) {
        std::error_code ec;
        fs::create_directories(vault / ".incoming", ec);
        vaultFd_ = OpenFolder(AT_FDCWD, vault.c_str());
    }
    int made = vaultFd_ >= 0 ? mkdirat(vaultFd_, name.c_str(), 0777) : -1;
    // ENOENT with the vault open means that ".incoming" is missing: make it and try once more.
    if (made != 0 && vaultFd_ >= 0 && errno == ENOENT && mkdirat(vaultFd_, ".incoming", 0777) == 0)
        made = mkdirat(vaultFd_, name.c_str(), 0777);
    if (made == 0)
        folderFd_ = OpenFolder(vaultFd_, name.c_str());
    if (folderFd_ < 0) {
        *error = "cannot make " + (vault / name).string() + ": " + ErrnoText(errno);
        // The folder was made but could not be opened. folder_ is still empty at this point, so
        // the destructor would not remove it.
        if (made == 0)
            rmdir((vault / name).c_str());
        return false;
    }
    folder_ = vault / name;
    return true;
}

bool QvLocalDcStore::Batch::Stage(const QvLocalDcVersionToStore& v, QvLocalDcFailure* failure) {
    std::string error;
    if (folderFd_ < 0 && !MakeFolder(&error))
        return Refuse(failure, "storage_failed", error);
    const QvLocalDcQvff& q = *v.qvff;
    // The version at index 2 with piece "D_00007" goes to "2/D_00007"; the two mkdirat calls make
    // "2" and then the folder inside it. The number equals the version's index in staged_, by
    // which PlaceOne finds the folder again.
    const std::string piece = std::to_string(staged_.size()) + "/" + PieceName(q);
    if (mkdirat(folderFd_, piece.substr(0, piece.find('/')).c_str(), 0777) != 0 ||
        mkdirat(folderFd_, piece.c_str(), 0777) != 0) {
        return Refuse(failure, "storage_failed",
                      "cannot make " + (folder_ / piece).string() + ": " + ErrnoText(errno));
    }
    auto write = [&](const char* name, std::string_view bytes) {
        return WriteWholeFile(folderFd_, (piece + "/" + name).c_str(), bytes);
    };
    const std::string_view data = q.Data();
    const std::string dataSha1 =
        LocalDcSha1Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    bool ok = write("data", data) && write("data.sha1", dataSha1) && write("doneline.txt", q.doneLine) &&
              write("info.json", InfoJson(v));
    if (ok && q.hasResourceFork)
        ok = write("resourcefork", q.ResourceFork());
    if (!ok)
        return Refuse(failure, "storage_failed", "cannot write into " + (folder_ / piece).string());
    staged_.push_back({q.hostGuid, v.fguid, PieceName(q)});
    return true;
}

// The host's folder in the vault, made when it is missing; -1 when it cannot
// be opened.
int QvLocalDcStore::Batch::HostFolder(const std::string& hostGuid) {
    for (const auto& [name, fd] : hostFds_) {
        if (name == hostGuid)
            return fd;
    }
    int fd = OpenFolder(vaultFd_, hostGuid.c_str());
    if (fd < 0 && errno == ENOENT && mkdirat(vaultFd_, hostGuid.c_str(), 0777) == 0)
        fd = OpenFolder(vaultFd_, hostGuid.c_str());
    if (fd >= 0)
        hostFds_.emplace_back(hostGuid, fd);
    return fd;
}

// Moves staged version n into place: its folder becomes the upload file id's
// folder when that is new (one move), else its piece folder moves into the
// one there, after any earlier copy of the piece is moved aside (a folder
// does not replace a folder that holds files). False with errno set.
bool QvLocalDcStore::Batch::PlaceOne(size_t n) {
    // Say n is 3, the id "F1" and the piece "D_00007". First "3" is renamed to "F1". If "F1"
    // already holds something, "3/D_00007" is renamed to "F1/D_00007"; if that is taken too, the
    // old piece goes to "3-replaced" and the rename is repeated. Two different pieces of one new
    // file in a batch take the first way and then the second.
    Staged& s = staged_[n];
    const int host = HostFolder(s.hostGuid);
    if (host < 0)
        return false;
    const std::string own = std::to_string(n);
    if (renameat(folderFd_, own.c_str(), host, s.fguid.c_str()) == 0) {
        s.wholeFolder = true;
        return true;
    }
    if (errno != EEXIST && errno != ENOTEMPTY)
        return false;
    const std::string from = own + "/" + s.piece;
    const std::string to = s.fguid + "/" + s.piece;
    if (renameat(folderFd_, from.c_str(), host, to.c_str()) == 0)
        return true;
    if (errno != EEXIST && errno != ENOTEMPTY)
        return false;
    if (renameat(host, to.c_str(), folderFd_, (own + "-replaced").c_str()) != 0)
        return false;
    // Set before the second try: should that fail, PutBack must still return the copy moved aside.
    s.replaced = true;
    return renameat(folderFd_, from.c_str(), host, to.c_str()) == 0;
}

// Takes back versions failed-1 down to 0 and puts back what each replaced,
// newest move first, so the storage is as it was.
void QvLocalDcStore::Batch::PutBack(size_t failed) {
    const fs::path vault = fs::path(store_->Root()) / "vault";
    std::error_code ignored;
    // With failed at 2 this visits 2, 1 and 0. Version 2 never arrived, so only its set-aside
    // copy, if there is one, is returned. The order matters when versions share a folder: if 0
    // made "F1" and 1 replaced 0's piece in it, 1 must be undone before 0's folder is removed.
    for (size_t n = failed + 1; n-- > 0;) {
        const Staged& s = staged_[n];
        const fs::path final = vault / s.hostGuid / s.fguid / s.piece;
        if (n < failed)
            fs::remove_all(s.wholeFolder ? final.parent_path() : final, ignored);
        if (s.replaced)
            fs::rename(folder_ / (std::to_string(n) + "-replaced"), final, ignored);
    }
}

bool QvLocalDcStore::Batch::Place(QvLocalDcFailure* failure) {
    // Held through PutBack as well, so no other batch of this store can add a piece to an upload
    // id's folder that is about to be removed.
    std::lock_guard<std::mutex> lock(store_->placeMutex_);
    size_t n = 0;
    while (n < staged_.size() && PlaceOne(n))
        ++n;
    // Saved now because PutBack's file calls may change errno before the message is built.
    const int error = errno;
    if (n < staged_.size())
        PutBack(n);
    // Raised on failure too: a reader may have listed versions that PutBack has since removed.
    ++store_->generation_;
    if (n == staged_.size())
        return true;
    const Staged& s = staged_[n];
    const fs::path where = fs::path(store_->Root()) / "vault" / s.hostGuid / s.fguid / s.piece;
    return Refuse(failure, "storage_failed",
                  "cannot move a version into " + where.string() + ": " + ErrnoText(error));
}

namespace {

bool IsSafeFileName(const std::string& name) {
    if (name.empty() || name[0] == '.')
        return false;
    // Dots become "_" so that IsSafeName can judge the rest: "log.1.txt" is tested as "log_1_txt",
    // under the same limit of 100 characters.
    std::string withoutDots = name;
    std::replace(withoutDots.begin(), withoutDots.end(), '.', '_');
    return QvLocalDcStore::IsSafeName(withoutDots);
}

}  // namespace

bool QvLocalDcStore::StoreHostFile(const std::string& hostGuid, const std::string& folder,
                                   const std::string& name, std::string_view bytes,
                                   QvLocalDcFailure* failure) {
    if (!IsSafeName(hostGuid) || !IsSafeName(folder) || !IsSafeFileName(name)) {
        return Refuse(failure, "bad_form",
                      "\"" + hostGuid + "/" + folder + "/" + name + "\" cannot name a stored file");
    }
    std::error_code ec;
    // Concurrent calls need no lock: each has its own temporary file, and the last rename to one
    // name wins.
    const fs::path incoming = fs::path(root_) / "ca" / ".incoming";
    const fs::path temp = incoming / UniqueName();
    const fs::path final = fs::path(root_) / "ca" / hostGuid / folder / name;
    fs::create_directories(incoming, ec);
    if (!ec)
        fs::create_directories(final.parent_path(), ec);
    if (ec || !WriteWholeFile(temp, bytes)) {
        fs::remove(temp, ec);
        return Refuse(failure, "storage_failed", "cannot write " + temp.string());
    }
    fs::rename(temp, final, ec);
    ++generation_;
    if (ec) {
        fs::remove(temp, ec);
        return Refuse(failure, "storage_failed", "cannot move a file into " + final.string());
    }
    return true;
}

bool QvLocalDcStore::ReadHostFile(const std::string& hostGuid, const std::string& folder,
                                  const std::string& name, std::string* bytes) const {
    // The same checks as on storing keep the path inside "ca"; *bytes is untouched when false is
    // returned.
    if (!IsSafeName(hostGuid) || !IsSafeName(folder) || !IsSafeFileName(name))
        return false;
    std::ifstream in(fs::path(root_) / "ca" / hostGuid / folder / name, std::ios::binary);
    if (!in)
        return false;
    std::stringstream text;
    // Streaming an empty file sets the stringstream's fail bit but leaves its text "", so an empty
    // file still reads as success.
    text << in.rdbuf();
    *bytes = text.str();
    return true;
}

bool ListLocalDcStore(const std::string& root, std::vector<QvLocalDcListedVersion>* out,
                      std::string* error) {
    out->clear();
    std::error_code ec;
    const fs::path vault = fs::path(root) / "vault";
    if (!fs::is_directory(root, ec)) {
        if (error != nullptr)
            *error = "no storage folder at " + root;
        return false;
    }
    if (!fs::is_directory(vault, ec))
        return true;  // nothing has arrived yet
    auto sortedChildren = [](const fs::path& folder) {
        std::vector<fs::path> children;
        std::error_code ignored;
        // A folder that cannot be opened gives an end iterator and so counts as empty. Names with
        // a leading dot are skipped, which keeps versions still in ".incoming" out of the list.
        for (const auto& entry : fs::directory_iterator(folder, ignored)) {
            std::string name = entry.path().filename().string();
            if (entry.is_directory(ignored) && !name.empty() && name[0] != '.')
                children.push_back(entry.path());
        }
        // Names sort as text, not as numbers: "D_10" comes before "D_9".
        std::sort(children.begin(), children.end());
        return children;
    };
    for (const fs::path& host : sortedChildren(vault)) {
        for (const fs::path& file : sortedChildren(host)) {
            for (const fs::path& piece : sortedChildren(file)) {
                QvLocalDcListedVersion v;
                v.hostGuid = host.filename().string();
                v.fguid = file.filename().string();
                v.piece = piece.filename().string();
                v.dataPath = (piece / "data").string();
                v.dataBytes = fs::file_size(piece / "data", ec);
                // file_size returns the largest value on error; a version whose data cannot be
                // measured is still listed, with 0 bytes.
                if (ec)
                    v.dataBytes = 0;
                std::ifstream line(piece / "doneline.txt", std::ios::binary);
                std::stringstream text;
                text << line.rdbuf();
                v.doneLine = text.str();
                out->push_back(std::move(v));
            }
        }
    }
    return true;
}

std::string FormatLocalDcListing(const std::vector<QvLocalDcListedVersion>& versions) {
    std::string out;
    for (const QvLocalDcListedVersion& v : versions) {
        // The done line comes last, so a tab inside it would not shift the other columns.
        out += v.hostGuid + "\t" + v.fguid + "\t" + v.piece + "\t" + std::to_string(v.dataBytes) +
               "\t" + v.dataPath + "\t" + v.doneLine + "\n";
    }
    return out;
}
