/*
 * Turns a backup's done lines and the data centre's stored versions into plain lists, then checks
 * and sums them. ReadDoneRecords and ReadStoredVersions fill the lists; FindRecordFaults and
 * FiguresOfPass join them on the pair of upload file id and piece, so both sides must spell that
 * pair alike. The order of the records carries meaning: a file's previous version is its nearest
 * earlier line, and a pass is the tail of the list from an index on. DifferingFiles stands apart
 * and compares two maps of path to bytes.
 */
#include "qvbackupreport.h"

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "donelines/qvdonefilelist.h"
#include "donelines/qvdonelineformat.h"
#include "donelines/qvdonelineparse.h"
#include "files/qvfile.h"
#include "localdc_store.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvutil.h"

namespace {

// Reads one done line into *record; false for a line of another kind.
bool ParseDoneLine(const std::string& line, QvDoneRecord* record) {
    // The size test comes first: it keeps the version byte's index within the line, and the substr
    // calls below, which throw for an offset beyond the end, lean on it too.
    if (line.size() < static_cast<size_t>(qvdone::kVersion5MinimumLength) ||
        line[qvdone::kVersionOffset] != qvdone::kVersion5) {
        return false;
    }
    // The parser gets a copy by pointer; the fixed columns below are cut from the untouched line.
    QvString text(line.c_str());
    QvString dedup, chunkFileId, byteCount, fileName;
    if (!Parse_DedupColStr_ChunkFileId_NumBytesColStr_FileNameFromLine(&text, &dedup, &chunkFileId,
                                                                       &byteCount, &fileName)) {
        return false;
    }
    record->instruction = line[qvdone::kInstructionOffset];
    record->chunkType = line[qvdone::kChunkTypeOffset];
    record->fguid = line.substr(qvdone::kFguidOffset, qvdone::kFguidLength);
    record->piece = std::string(1, record->chunkType) + "_" +
                    line.substr(qvdone::kChunkSequenceOffset, qvdone::kChunkSequenceLength);
    record->sha1 = line.substr(qvdone::kSha1Offset, qvdone::kSha1Length);
    record->fileId = line.substr(qvdone::kFileNameFileIdOffset, qvdone::kFileIdLength);
    record->fileName.assign(fileName.GetCStr(), static_cast<size_t>(fileName.GetLength()));
    char* end = nullptr;
    // strtoll stops at the first character that is no digit: "120000" leaves end on the terminator
    // and gives 120000, "12x" leaves it on the x and gives -1. An empty column also ends on the
    // terminator, with 0, hence the separate IsEmpty test.
    const long long bytes = std::strtoll(byteCount.GetCStr(), &end, 10);
    record->bytes = (end != nullptr && *end == '\0' && !byteCount.IsEmpty()) ? bytes : -1;
    return true;
}

// A host file's bytes, read in one go ("" when it cannot be read).
std::string ReadWholeHostFile(const std::string& path) {
    // Opened at its end so that tellg gives the size; a failed open gives -1, which becomes an
    // empty buffer. The final resize to gcount drops whatever a short read did not fill.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in.tellg();
    std::string bytes(size > 0 ? static_cast<size_t>(size) : 0, '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

}  // namespace

bool ReadDoneRecords(std::vector<QvDoneRecord>* records) {
    records->clear();
    QvStringVector files;
    if (!GetListOfQvDoneFilesOnSystem(&files)) {
        return false;
    }
    // When a file cannot be read, records keeps the lines of the files before it, so the list is
    // complete only when the result is true.
    for (int32_t i = 0; i < files.GetCount(); ++i) {
        QvString content;
        if (!QvFile::ReadFileIntoQvString(files.GetAt(i)->GetCStr(), &content)) {
            return false;
        }
        // The explicit length keeps a zero byte in the file from ending the content early.
        std::istringstream in(std::string(content.GetCStr(), static_cast<size_t>(content.GetLength())));
        for (std::string line; std::getline(in, line);) {
            // getline cuts at the line feed only, so a CR LF ending leaves the CR here.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            QvDoneRecord record;
            if (ParseDoneLine(line, &record)) {
                records->push_back(std::move(record));
            }
        }
    }
    return true;
}

bool ReadStoredVersions(const std::string& storage, std::vector<QvStoredVersion>* versions,
                        std::string* error) {
    versions->clear();
    std::vector<QvLocalDcListedVersion> listed;
    if (!ListLocalDcStore(storage, &listed, error)) {
        return false;
    }
    for (QvLocalDcListedVersion& one : listed) {
        QvStoredVersion version;
        version.fguid = std::move(one.fguid);
        version.piece = std::move(one.piece);
        version.dataBytes = one.dataBytes;
        version.doneLine = std::move(one.doneLine);
        // Must be cut before dataPath is moved from below. "a/b/data" gives "a/b/"; a path with no
        // slash gives "", since npos + 1 wraps to 0.
        const std::string folder = one.dataPath.substr(0, one.dataPath.rfind('/') + 1);
        version.dataPath = std::move(one.dataPath);
        std::ifstream info(folder + "info.json");
        // With false as the last argument a missing or malformed file gives a discarded value
        // instead of an exception; that is no object, so uploadBytes stays 0.
        const nlohmann::json facts = nlohmann::json::parse(info, nullptr, false);
        if (facts.is_object() && facts.contains("qvff_bytes") &&
            facts["qvff_bytes"].is_number_unsigned()) {
            version.uploadBytes = facts["qvff_bytes"].get<uint64_t>();
        }
        versions->push_back(std::move(version));
    }
    return true;
}

std::vector<std::string> FindRecordFaults(const std::vector<QvDoneRecord>& records,
                                          const std::vector<QvStoredVersion>& stored) {
    // The pointers refer into stored, which must stay unchanged while the map is used.
    std::map<std::pair<std::string, std::string>, const QvStoredVersion*> copies;
    for (const QvStoredVersion& version : stored) {
        copies[{version.fguid, version.piece}] = &version;
    }
    std::vector<std::string> faults;
    std::set<std::pair<std::string, std::string>> uploadsRecorded;
    std::map<std::string, std::string> lastContent;  // file -> SHA-1 of its last version
    std::map<std::string, std::pair<std::string, int64_t>> contents;  // data path -> SHA-1, size
    for (const QvDoneRecord& record : records) {
        if (record.instruction != qvdone::kPlus && record.instruction != qvdone::kDedup) {
            if (record.instruction == qvdone::kMinus) {
                // After a deletion the same content may be recorded again without counting as a
                // repeat.
                lastContent.erase(record.fileName);
            }
            continue;
        }
        const std::pair<std::string, std::string> key{record.fguid, record.piece};
        const auto copy = copies.find(key);
        if (copy == copies.end()) {
            faults.push_back("recorded, never stored: " + record.fileName + " " + record.fguid +
                             " " + record.piece);
            continue;
        }
        // Each stored copy is read once, however many lines name it.
        auto [content, unread] = contents.try_emplace(copy->second->dataPath);
        // unread is true only when try_emplace added the path. A copy that cannot be read counts
        // as empty, so a line with a byte count above 0 is then reported as a mismatch.
        if (unread) {
            const std::string bytes = ReadWholeHostFile(copy->second->dataPath);
            QvString sha1;
            QvUtil::Sha1HexOfBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), &sha1);
            content->second = {sha1.GetCStr(), static_cast<int64_t>(bytes.size())};
        }
        const auto& [sha1, size] = content->second;
        if (record.sha1 != sha1 || record.bytes != size) {
            faults.push_back("recorded as SHA-1 " + record.sha1 + ", " +
                             std::to_string(record.bytes) + " bytes, stored as " + sha1 + ", " +
                             std::to_string(size) + " bytes: " + record.fileName);
        }
        // Only '+' lines enter the set; many '=' lines may name one copy.
        if (record.instruction == qvdone::kPlus && !uploadsRecorded.insert(key).second) {
            faults.push_back("one upload recorded twice: " + record.fileName + " " + record.fguid);
        }
        // Each whole-file line is compared with the file's previous one only: contents A, B, A
        // pass, while A, A is a fault. Other chunk types neither compare nor change lastContent.
        if (record.chunkType == qvdone::kChunkWhole) {
            const auto last = lastContent.find(record.fileName);
            if (last != lastContent.end() && last->second == record.sha1) {
                faults.push_back("a version recorded twice: " + record.fileName + " " + record.sha1);
            }
            lastContent[record.fileName] = record.sha1;
        }
    }
    return faults;
}

std::vector<std::string> DifferingFiles(const std::map<std::string, std::string>& expected,
                                        const std::map<std::string, std::string>& actual) {
    std::vector<std::string> differing;
    for (const auto& [path, bytes] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) {
            differing.push_back("missing: " + path);
        } else if (found->second != bytes) {
            differing.push_back("other bytes: " + path);
        }
    }
    // The first loop has compared the shared paths, so only the extra ones are left to find.
    for (const auto& [path, bytes] : actual) {
        if (expected.count(path) == 0) {
            differing.push_back("not expected: " + path);
        }
    }
    // Extra paths were added last, so they are the first to be cut.
    if (differing.size() > 10) {
        differing.resize(10);
    }
    return differing;
}

QvPassFigures FiguresOfPass(const std::vector<QvDoneRecord>& records, size_t firstRecord,
                            const std::vector<QvStoredVersion>& stored) {
    std::map<std::pair<std::string, std::string>, uint64_t> uploads;
    for (const QvStoredVersion& version : stored) {
        uploads[{version.fguid, version.piece}] = version.uploadBytes;
    }
    QvPassFigures figures;
    // A firstRecord at or beyond the end leaves every figure at 0.
    for (size_t i = firstRecord; i < records.size(); ++i) {
        const QvDoneRecord& record = records[i];
        if (record.instruction == qvdone::kMinus) {
            ++figures.filesDeleted;
            continue;
        }
        if (record.instruction == qvdone::kDedup) {
            // Names a copy stored before: nothing was sent for it.
            figures.filesDeduplicated += record.chunkType == qvdone::kChunkWhole ? 1 : 0;
            continue;
        }
        // A large file sent as three stored pieces has three '+' lines, adding 3 to versionsSent
        // and versionsStored, and one '!' line, adding 1 to filesSent. An upload without a stored
        // copy raises versionsSent alone.
        if (record.instruction == qvdone::kPlus) {
            ++figures.versionsSent;
            const auto upload = uploads.find({record.fguid, record.piece});
            if (upload != uploads.end()) {
                figures.uploadedBytes += static_cast<int64_t>(upload->second);
                ++figures.versionsStored;
            }
        }
        // A large file's pieces are counted by its whole-file line.
        if ((record.instruction == qvdone::kPlus || record.instruction == qvdone::kLargeFile) &&
            record.chunkType != qvdone::kChunkPiece) {
            ++figures.filesSent;
            // A byte count that was not a number is held as -1 and must not lower the sum.
            figures.originalBytes += record.bytes > 0 ? record.bytes : 0;
        }
    }
    return figures;
}
