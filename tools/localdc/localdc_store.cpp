#include "localdc_store.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "localdc_reply.h"

namespace fs = std::filesystem;

namespace {

bool WriteWholeFile(const fs::path& path, std::string_view bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    return ok;
}

std::string UniqueName() {
    static std::atomic<uint64_t> counter{0};
    return std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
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
    for (const QvLocalDcVersionToStore& v : versions) {
        if (!StoreOne(v, failure))
            return false;
    }
    return true;
}

bool QvLocalDcStore::StoreOne(const QvLocalDcVersionToStore& v, QvLocalDcFailure* failure) {
    const QvLocalDcQvff& q = *v.qvff;
    std::error_code ec;
    const fs::path incoming = fs::path(root_) / "vault" / ".incoming";
    const fs::path temp = incoming / UniqueName();
    const fs::path parent = fs::path(root_) / "vault" / q.hostGuid / v.fguid;
    const fs::path final = parent / PieceName(q);
    fs::create_directories(temp, ec);
    if (ec)
        return Refuse(failure, "storage_failed",
                      "cannot make " + temp.string() + ": " + ec.message());

    bool ok = WriteWholeFile(temp / "data", q.Data()) &&
              WriteWholeFile(temp / "doneline.txt", q.doneLine) &&
              WriteWholeFile(temp / "info.json", InfoJson(v));
    if (ok && q.hasResourceFork)
        ok = WriteWholeFile(temp / "resourcefork", q.ResourceFork());
    if (!ok) {
        fs::remove_all(temp, ec);
        return Refuse(failure, "storage_failed", "cannot write into " + temp.string());
    }

    std::lock_guard<std::mutex> lock(placeMutex_);
    fs::create_directories(parent, ec);
    fs::path old;
    if (fs::exists(final, ec)) {
        old = incoming / (UniqueName() + "-replaced");
        fs::rename(final, old, ec);
    }
    if (!ec)
        fs::rename(temp, final, ec);
    if (ec) {
        fs::remove_all(temp, ec);
        return Refuse(failure, "storage_failed", "cannot move a version into " + final.string());
    }
    if (!old.empty())
        fs::remove_all(old, ec);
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
