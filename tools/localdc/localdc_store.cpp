#include "localdc_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "localdc_reply.h"

namespace fs = std::filesystem;

namespace {

// Writes the file in as few calls as the kernel takes (no stream buffer to
// allocate and size: a batch stores three files for each of up to 999).
bool WriteWholeFile(const fs::path& path, std::string_view bytes) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return false;
    bool ok = true;
    while (ok && !bytes.empty()) {
        const ssize_t written = write(descriptor, bytes.data(), bytes.size());
        if (written > 0)
            bytes.remove_prefix(static_cast<size_t>(written));
        else
            ok = written < 0 && errno == EINTR;
    }
    return close(descriptor) == 0 && ok;
}

std::string UniqueName() {
    static const std::string process = std::to_string(getpid()) + "-";
    static std::atomic<uint64_t> counter{0};
    return process + std::to_string(counter.fetch_add(1));
}

// Makes the folder at path, whose parent usually exists already: one call
// then, the walk up the path only when the parent is missing.
void MakeFolder(const fs::path& path, std::error_code& ec) {
    if (!fs::create_directory(path, ec) && !ec)
        return;  // there already
    if (ec)
        fs::create_directories(path, ec);
}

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

QvLocalDcStore::QvLocalDcStore(std::string root) : root_(std::move(root)) {}

bool QvLocalDcStore::IsSafeName(const std::string& name) {
    if (name.empty() || name.size() > 100)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

bool QvLocalDcStore::StoreVaultVersions(const std::vector<QvLocalDcVersionToStore>& versions,
                                        QvLocalDcFailure* failure) {
    for (const QvLocalDcVersionToStore& v : versions) {
        if (!IsSafeName(v.qvff->hostGuid) || !IsSafeName(v.fguid) ||
            !IsSafeName(PieceName(*v.qvff))) {
            return Refuse(failure, "bad_fguid",
                          "host GUID \"" + v.qvff->hostGuid + "\" or upload file id \"" + v.fguid +
                              "\" cannot name a stored version");
        }
    }
    std::vector<Staged> staged;
    for (const QvLocalDcVersionToStore& v : versions) {
        staged.emplace_back();
        if (!WriteIncoming(v, &staged.back(), failure)) {
            RemoveIncoming(staged);
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(placeMutex_);
    const bool placed = PlaceAll(&staged, failure);
    ++generation_;
    return placed;
}

bool QvLocalDcStore::WriteIncoming(const QvLocalDcVersionToStore& v, Staged* staged,
                                   QvLocalDcFailure* failure) {
    const QvLocalDcQvff& q = *v.qvff;
    std::error_code ec;
    staged->temp = fs::path(root_) / "vault" / ".incoming" / UniqueName();
    staged->final = fs::path(root_) / "vault" / q.hostGuid / v.fguid / PieceName(q);
    MakeFolder(staged->temp, ec);
    if (ec) {
        return Refuse(failure, "storage_failed",
                      "cannot make " + staged->temp.string() + ": " + ec.message());
    }
    bool ok = WriteWholeFile(staged->temp / "data", q.Data()) &&
              WriteWholeFile(staged->temp / "doneline.txt", q.doneLine) &&
              WriteWholeFile(staged->temp / "info.json", InfoJson(v));
    if (ok && q.hasResourceFork)
        ok = WriteWholeFile(staged->temp / "resourcefork", q.ResourceFork());
    if (!ok)
        return Refuse(failure, "storage_failed", "cannot write into " + staged->temp.string());
    return true;
}

void QvLocalDcStore::RemoveIncoming(const std::vector<Staged>& staged) {
    std::error_code ignored;
    for (const Staged& s : staged) {
        if (!s.temp.empty())
            fs::remove_all(s.temp, ignored);
    }
}

bool QvLocalDcStore::PlaceAll(std::vector<Staged>* staged, QvLocalDcFailure* failure) {
    const fs::path incoming = fs::path(root_) / "vault" / ".incoming";
    std::error_code ec;
    size_t placed = 0;
    for (; placed < staged->size(); ++placed) {
        Staged& s = (*staged)[placed];
        MakeFolder(s.final.parent_path(), ec);
        // A version stored before is moved aside first (a folder does not
        // replace a folder that holds files).
        if (!ec)
            fs::rename(s.temp, s.final, ec);
        if (ec == std::errc::directory_not_empty || ec == std::errc::file_exists) {
            s.replaced = incoming / (UniqueName() + "-replaced");
            fs::rename(s.final, s.replaced, ec);
            if (ec)
                s.replaced.clear();
            else
                fs::rename(s.temp, s.final, ec);
        }
        if (ec)
            break;
        s.temp.clear();
    }
    std::error_code ignored;
    if (placed < staged->size()) {
        // Put back what was there before, newest move first, so the answer
        // "storage_failed" leaves the storage as it was.
        const std::string where = (*staged)[placed].final.string();
        for (size_t i = placed + 1; i-- > 0;) {
            Staged& s = (*staged)[i];
            if (i < placed)
                fs::remove_all(s.final, ignored);
            if (!s.replaced.empty())
                fs::rename(s.replaced, s.final, ignored);
        }
        RemoveIncoming(*staged);
        return Refuse(failure, "storage_failed",
                      "cannot move a version into " + where + ": " + ec.message());
    }
    for (const Staged& s : *staged) {
        if (!s.replaced.empty())
            fs::remove_all(s.replaced, ignored);
    }
    return true;
}

namespace {

bool IsSafeFileName(const std::string& name) {
    if (name.empty() || name[0] == '.')
        return false;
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
    if (!IsSafeName(hostGuid) || !IsSafeName(folder) || !IsSafeFileName(name))
        return false;
    std::ifstream in(fs::path(root_) / "ca" / hostGuid / folder / name, std::ios::binary);
    if (!in)
        return false;
    std::stringstream text;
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
        for (const auto& entry : fs::directory_iterator(folder, ignored)) {
            std::string name = entry.path().filename().string();
            if (entry.is_directory(ignored) && !name.empty() && name[0] != '.')
                children.push_back(entry.path());
        }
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
        out += v.hostGuid + "\t" + v.fguid + "\t" + v.piece + "\t" + std::to_string(v.dataBytes) +
               "\t" + v.dataPath + "\t" + v.doneLine + "\n";
    }
    return out;
}
