#include "localdc_restorearchive.h"

#include <minizip/zip.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "localdc_store.h"

namespace fs = std::filesystem;

namespace {

// The fields of a version-5 done line that decide what a version is.
struct DoneLineFacts {
    std::string eventTime;    // "YYYYMMDDhhmmss"
    char chunkType = '-';     // '0' whole file, '5' chunk of a large file
    std::string chunkSequence;
    std::string chunkFileId;  // "cf" + 16 hex digits on a chunk line
    std::string fileName;     // the original Windows path
};

constexpr size_t kDoneLineFields = 14;

bool ParseDoneLine(const std::string& line, DoneLineFacts* facts) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() + 1 < kDoneLineFields) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string::npos)
            return false;
        fields.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    fields.push_back(line.substr(start));  // the path may hold anything but a line end
    const std::string& chunk = fields[7];  // "k0_n00000"
    if (fields[0] != "5" || chunk.size() != 9 || chunk[0] != 'k' || chunk.compare(2, 2, "_n") != 0)
        return false;
    facts->eventTime = fields[3];
    facts->chunkType = chunk[1];
    facts->chunkSequence = chunk.substr(4);
    facts->chunkFileId = fields[11];
    facts->fileName = fields[13];
    return true;
}

// One stored version of a file, or the chunks of one large file.
struct Candidate {
    std::string eventTime;
    std::string fguid;
    std::map<std::string, std::string> dataPathsBySequence;  // one entry for a whole file
    uint64_t bytes = 0;

    bool NewerThan(const Candidate& other) const {
        return eventTime != other.eventTime ? eventTime > other.eventTime : fguid > other.fguid;
    }
};

}  // namespace

std::string LocalDcArchiveEntryName(const std::string& windowsPath) {
    if (windowsPath.size() < 3 || !std::isalpha(static_cast<unsigned char>(windowsPath[0])) ||
        windowsPath[1] != ':' || windowsPath[2] != '\\') {
        return "";
    }
    std::string name(1, windowsPath[0]);
    std::istringstream parts(windowsPath.substr(3));
    std::string part;
    bool any = false;
    while (std::getline(parts, part, '\\')) {
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos)
            return "";
        name += "/" + part;
        any = true;
    }
    return any && windowsPath.back() != '\\' ? name : "";
}

bool ListLocalDcRestoreEntries(const std::string& storageRoot, const std::string& hostGuid,
                               std::vector<QvLocalDcArchiveEntry>* entries, std::string* error) {
    entries->clear();
    std::vector<QvLocalDcListedVersion> versions;
    if (!ListLocalDcStore(storageRoot, &versions, error))
        return false;
    // Newest candidate per original path; a large file's chunks gather
    // under their chunk file id first.
    std::map<std::string, Candidate> newest;
    std::map<std::pair<std::string, std::string>, Candidate> largeFiles;
    for (const QvLocalDcListedVersion& version : versions) {
        DoneLineFacts facts;
        if (version.hostGuid != hostGuid || !ParseDoneLine(version.doneLine, &facts) ||
            LocalDcArchiveEntryName(facts.fileName).empty()) {
            continue;
        }
        Candidate* target = nullptr;
        Candidate whole;
        if (facts.chunkType == '0') {
            target = &whole;
        } else if (facts.chunkType == '5') {
            target = &largeFiles[{facts.fileName, facts.chunkFileId}];
        } else {
            continue;
        }
        target->eventTime = std::max(target->eventTime, facts.eventTime);
        target->fguid = std::max(target->fguid, version.fguid);
        target->dataPathsBySequence[facts.chunkSequence] = version.dataPath;
        target->bytes += version.dataBytes;
        if (target == &whole) {
            auto found = newest.find(facts.fileName);
            if (found == newest.end() || whole.NewerThan(found->second))
                newest[facts.fileName] = whole;
        }
    }
    for (auto& [key, chunks] : largeFiles) {
        auto found = newest.find(key.first);
        if (found == newest.end() || chunks.NewerThan(found->second))
            newest[key.first] = chunks;
    }
    for (const auto& [fileName, candidate] : newest) {
        QvLocalDcArchiveEntry entry;
        entry.name = LocalDcArchiveEntryName(fileName);
        for (const auto& [sequence, path] : candidate.dataPathsBySequence)
            entry.dataPaths.push_back(path);
        entry.bytes = candidate.bytes;
        entries->push_back(std::move(entry));
    }
    std::sort(entries->begin(), entries->end(),
              [](const QvLocalDcArchiveEntry& a, const QvLocalDcArchiveEntry& b) {
                  return a.name < b.name;
              });
    return true;
}

bool WriteLocalDcRestoreArchive(const std::vector<QvLocalDcArchiveEntry>& entries,
                                const std::string& zipPath, std::string* error) {
    const std::string temp = zipPath + ".part";
    zipFile zip = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        *error = "cannot create " + temp;
        return false;
    }
    bool ok = true;
    std::vector<char> block(1 << 20);
    for (const QvLocalDcArchiveEntry& entry : entries) {
        zip_fileinfo info{};
        ok = zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   0 /* stored */, 0, entry.bytes >= 0xffffffffu) == ZIP_OK;
        for (size_t i = 0; ok && i < entry.dataPaths.size(); ++i) {
            FILE* data = std::fopen(entry.dataPaths[i].c_str(), "rb");
            ok = data != nullptr;
            size_t got = 0;
            while (ok && (got = std::fread(block.data(), 1, block.size(), data)) > 0)
                ok = zipWriteInFileInZip(zip, block.data(), static_cast<unsigned>(got)) == ZIP_OK;
            if (data != nullptr) {
                ok = ok && !std::ferror(data);
                std::fclose(data);
            }
        }
        ok = zipCloseFileInZip(zip) == ZIP_OK && ok;
        if (!ok) {
            *error = "cannot add " + entry.name + " to " + temp;
            break;
        }
    }
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    std::error_code ec;
    if (ok)
        fs::rename(temp, zipPath, ec);
    if (!ok || ec) {
        if (error->empty())
            *error = "cannot write " + zipPath + (ec ? ": " + ec.message() : "");
        fs::remove(temp, ec);
        return false;
    }
    return true;
}
