#include "localdc_restorearchive.h"

#include <minizip/zip.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "localdc_store.h"

namespace fs = std::filesystem;

namespace {

// The fields of a version-5 done line that decide what a version is.
struct DoneLineFacts {
    char instruction = ' ';   // '+' stored, '=' the same content as a stored copy, '!' a large file
    std::string eventTime;    // "YYYYMMDDhhmmss"
    std::string fguid;        // the upload file id of the stored copy the line names
    char chunkType = '-';     // '0' whole file, '5' chunk of a large file, '1' a large file
    std::string chunkSequence;
    std::string chunkFileId;  // "cf" + 16 hex digits on a chunk line, else "-"
    int64_t createdMillis = -1;   // the file's recorded times; -1 when the line has none
    int64_t modifiedMillis = -1;
    std::string fileName;     // the original Windows path
};

constexpr size_t kDoneLineFields = 14;
constexpr size_t kFguidLength = 83;

// Whether every character of text is one of those an upload file id or a
// chunk position is made of: the two become folder names in the vault, and
// a pushed done file must not lead a restore outside it.
bool IsFolderNameSafe(const std::string& text, bool hexOnly) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [hexOnly](char c) {
        const auto u = static_cast<unsigned char>(c);
        return hexOnly ? std::isxdigit(u) != 0 : std::isalnum(u) != 0 || c == '_' || c == '-';
    });
}

// A time field of a done line: 16 hexadecimal digits of GMT milliseconds;
// -1 for dashes or anything else.
int64_t RecordedMillis(const std::string& field) {
    if (field.size() != 16 || !IsFolderNameSafe(field, true))
        return -1;
    const int64_t millis = static_cast<int64_t>(std::strtoull(field.c_str(), nullptr, 16));
    return millis >= 0 ? millis : -1;
}

bool IsEventTime(const std::string& text) {
    return text.size() == 14 && std::all_of(text.begin(), text.end(), [](char c) {
               return std::isdigit(static_cast<unsigned char>(c)) != 0;
           });
}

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
    if (fields[0] == "5" && fields[1] == "-" && IsEventTime(fields[3])) {
        // A minus line: the file went from the disk then; it names no copy.
        facts->instruction = '-';
        facts->eventTime = fields[3];
        facts->fileName = fields[13];
        return true;
    }
    if (fields[0] != "5" || !IsEventTime(fields[3]) || fields[1].size() != 1 || fields[4].size() != kFguidLength ||
        chunk.size() != 9 || chunk[0] != 'k' || chunk.compare(2, 2, "_n") != 0 ||
        !std::isdigit(static_cast<unsigned char>(chunk[1])) ||
        !IsFolderNameSafe(fields[4], false) || !IsFolderNameSafe(chunk.substr(4), true)) {
        return false;
    }
    facts->instruction = fields[1][0];
    facts->eventTime = fields[3];
    facts->fguid = fields[4];
    facts->chunkType = chunk[1];
    facts->chunkSequence = chunk.substr(4);
    facts->chunkFileId = fields[11];
    facts->createdMillis = RecordedMillis(fields[9]);
    facts->modifiedMillis = RecordedMillis(fields[10]);
    facts->fileName = fields[13];
    return true;
}

// One version of a file (its data files in order), or its deletion.
struct Candidate {
    std::string eventTime;
    std::string placedTime;  // when the data centre had it
    std::vector<std::string> dataPaths;
    uint64_t bytes = 0;
    int64_t createdMillis = -1;
    int64_t modifiedMillis = -1;
    bool deleted = false;
};

// What a path's versions and deletions are weighed against: of those the
// data centre had at asOf ("" : every one), the newest by date-time wins; of
// two of one date-time the later one, as the record lists it later.
struct Newest {
    std::string asOf;
    std::map<std::string, Candidate> byPath;

    void Offer(const std::string& fileName, Candidate candidate) {
        if (!asOf.empty() && candidate.placedTime > asOf)
            return;
        auto found = byPath.find(fileName);
        if (found == byPath.end() || candidate.eventTime >= found->second.eventTime)
            byPath[fileName] = std::move(candidate);
    }
};

// The data file of the stored copy a done line names: the vault's folder of
// its upload file id, the piece the line names or, for a line that names
// another file's copy, the one piece stored there.
std::string StoredData(const fs::path& hostVault, const DoneLineFacts& facts) {
    std::error_code ec;
    const fs::path copy = hostVault / facts.fguid;
    const fs::path piece = copy / (std::string(1, facts.chunkType) + "_" + facts.chunkSequence);
    if (fs::is_regular_file(piece / "data", ec))
        return (piece / "data").string();
    std::string only;
    for (const auto& entry : fs::directory_iterator(copy, ec)) {
        if (!entry.is_directory(ec) || !fs::is_regular_file(entry.path() / "data", ec))
            continue;
        if (!only.empty())
            return "";
        only = (entry.path() / "data").string();
    }
    return only;
}

uint64_t SizeOf(const std::string& path) {
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// The GMT milliseconds a stored file was last written; -1 when unknown.
int64_t StoredMillis(const std::string& path) {
    struct stat facts {};
    if (path.empty() || ::stat(path.c_str(), &facts) != 0)
        return -1;
    return static_cast<int64_t>(facts.st_mtim.tv_sec) * 1000 + facts.st_mtim.tv_nsec / 1000000;
}

// The earlier of a date-time and a moment in GMT milliseconds (-1: none).
std::string EarlierOf(const std::string& dateTime, int64_t gmtMillis) {
    if (gmtMillis < 0)
        return dateTime;
    return std::min(dateTime, LocalDcDateTimeOf(gmtMillis));
}

// The earlier of two moments in GMT milliseconds, -1 meaning none.
int64_t EarlierMillis(int64_t a, int64_t b) {
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return std::min(a, b);
}

// The pushes a done file's arrival record lists: (length, GMT milliseconds),
// in the order they came. Lines that are not two numbers are skipped.
std::vector<std::pair<uint64_t, int64_t>> ReadArrivals(const fs::path& record) {
    std::vector<std::pair<uint64_t, int64_t>> pushes;
    std::ifstream in(record, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        unsigned long long bytes = 0;
        long long millis = 0;
        char end = 0;
        if (std::sscanf(line.c_str(), "%llu %lld%c", &bytes, &millis, &end) == 2 && millis >= 0)
            pushes.emplace_back(bytes, millis);
    }
    return pushes;
}

// When the line that starts at byte offset of a done file arrived: the first
// push that held it; -1 when no push recorded does.
int64_t ArrivalOf(const std::vector<std::pair<uint64_t, int64_t>>& pushes, uint64_t offset) {
    for (const auto& [bytes, millis] : pushes) {
        if (bytes > offset)
            return millis;
    }
    return -1;
}

// The done files the computer pushed, oldest first; none when it never did.
std::vector<fs::path> PushedDoneFiles(const std::string& storageRoot, const std::string& hostGuid) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry :
         fs::directory_iterator(fs::path(storageRoot) / "ca" / hostGuid / "qvdone", ec)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(ec) && name.starts_with("qv_done_") && name.ends_with(".dat"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The versions the pushed done files record, read in the order they were
// written. A whole file ("+" stored, "=" the same content as a copy stored
// before) is the data of the copy its upload file id names; a large file's
// line ("!") stands for chunks 0 to its chunk count - 1, each the newest
// chunk line of that position so far (an unchanged chunk gets no new line).
// Other lines (deleted files, expiry, governance, comments) add no version:
// a restore holds the last version of a deleted file too. A last line without
// its line feed is torn and read as nothing.
void CollectRecordedVersions(const std::vector<fs::path>& doneFiles, const fs::path& hostVault,
                             Newest* newest) {
    std::map<std::pair<std::string, std::string>, std::string> newestChunk;  // (path, position)
    for (const fs::path& doneFile : doneFiles) {
        const auto pushes = ReadArrivals(doneFile.parent_path().parent_path() / kLocalDcDoneArrivalsFolder /
                                         doneFile.filename());
        std::ifstream in(doneFile, std::ios::binary);
        std::string line;
        uint64_t next = 0;  // where the next line starts
        while (std::getline(in, line)) {
            // A last line without its line feed was cut off while it was
            // written (its path may be cut short): it is no record.
            if (in.eof())
                break;
            const uint64_t start = next;
            next += line.size() + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            DoneLineFacts facts;
            if (!ParseDoneLine(line, &facts) || LocalDcArchiveEntryName(facts.fileName).empty())
                continue;
            const int64_t arrived = ArrivalOf(pushes, start);
            const bool stored = facts.instruction == '+' || facts.instruction == '=';
            if (facts.instruction == '-') {
                // Weighed only as of a time: the whole record keeps the
                // last version of a deleted file.
                if (!newest->asOf.empty()) {
                    Candidate gone;
                    gone.eventTime = facts.eventTime;
                    gone.placedTime = EarlierOf(facts.eventTime, arrived);
                    gone.deleted = true;
                    newest->Offer(facts.fileName, std::move(gone));
                }
            } else if (stored && facts.chunkType == '0') {
                Candidate whole;
                whole.eventTime = facts.eventTime;
                whole.createdMillis = facts.createdMillis;
                whole.modifiedMillis = facts.modifiedMillis;
                const std::string data = StoredData(hostVault, facts);
                if (data.empty())
                    continue;  // nothing stored under the copy it names
                // A copy of its own was stored with the version; another
                // file's copy was stored before this version existed.
                whole.placedTime = EarlierOf(
                    facts.eventTime, facts.instruction == '+' ? EarlierMillis(StoredMillis(data), arrived) : arrived);
                whole.dataPaths.push_back(data);
                whole.bytes = SizeOf(data);
                newest->Offer(facts.fileName, std::move(whole));
            } else if (stored && facts.chunkType == '5') {
                const std::string data = StoredData(hostVault, facts);
                if (!data.empty())
                    newestChunk[{facts.fileName, facts.chunkSequence}] = data;
            } else if (facts.instruction == '!' && facts.chunkType == '1') {
                const long chunks = std::strtol(facts.chunkSequence.c_str(), nullptr, 16);
                Candidate large;
                large.eventTime = facts.eventTime;
                large.placedTime = EarlierOf(facts.eventTime, arrived);
                large.createdMillis = facts.createdMillis;
                large.modifiedMillis = facts.modifiedMillis;
                bool complete = chunks > 0;
                for (long i = 0; complete && i < chunks; ++i) {
                    char position[24];
                    std::snprintf(position, sizeof position, "%05lx", i);
                    auto chunk = newestChunk.find({facts.fileName, position});
                    complete = chunk != newestChunk.end();
                    if (complete) {
                        large.dataPaths.push_back(chunk->second);
                        large.bytes += SizeOf(chunk->second);
                    }
                }
                if (complete)
                    newest->Offer(facts.fileName, std::move(large));
            }
        }
    }
}

// A computer that never pushed a done file (its versions were stored
// straight into the vault): the vault's own copies of the lines, newest per
// path, a large file's chunks (one chunk file id) joined in chunk order.
bool CollectVaultVersions(const std::string& storageRoot, const std::string& hostGuid,
                          Newest* newest, std::string* error) {
    std::vector<QvLocalDcListedVersion> versions;
    if (!ListLocalDcStore(storageRoot, &versions, error))
        return false;
    struct Chunks {
        std::string eventTime;
        std::string placedTime;  // of the chunk placed last
        std::map<std::string, std::string> dataBySequence;
        uint64_t bytes = 0;
        int64_t createdMillis = -1;
        int64_t modifiedMillis = -1;
    };
    std::map<std::pair<std::string, std::string>, Chunks> largeFiles;
    for (const QvLocalDcListedVersion& version : versions) {
        DoneLineFacts facts;
        if (version.hostGuid != hostGuid || !ParseDoneLine(version.doneLine, &facts) ||
            facts.instruction == '-' || LocalDcArchiveEntryName(facts.fileName).empty()) {
            continue;
        }
        const std::string placed = EarlierOf(facts.eventTime, StoredMillis(version.dataPath));
        if (!newest->asOf.empty() && placed > newest->asOf)
            continue;
        if (facts.chunkType == '0') {
            Candidate whole;
            whole.eventTime = facts.eventTime;
            whole.placedTime = placed;
            whole.createdMillis = facts.createdMillis;
            whole.modifiedMillis = facts.modifiedMillis;
            whole.dataPaths.push_back(version.dataPath);
            whole.bytes = version.dataBytes;
            newest->Offer(facts.fileName, std::move(whole));
        } else if (facts.chunkType == '5') {
            Chunks& chunks = largeFiles[{facts.fileName, facts.chunkFileId}];
            if (facts.eventTime >= chunks.eventTime) {
                chunks.createdMillis = facts.createdMillis;
                chunks.modifiedMillis = facts.modifiedMillis;
            }
            chunks.eventTime = std::max(chunks.eventTime, facts.eventTime);
            chunks.placedTime = std::max(chunks.placedTime, placed);
            chunks.dataBySequence[facts.chunkSequence] = version.dataPath;
            chunks.bytes += version.dataBytes;
        }
    }
    for (auto& [key, chunks] : largeFiles) {
        Candidate large;
        large.eventTime = chunks.eventTime;
        large.placedTime = chunks.placedTime;
        large.createdMillis = chunks.createdMillis;
        large.modifiedMillis = chunks.modifiedMillis;
        for (const auto& [sequence, path] : chunks.dataBySequence)
            large.dataPaths.push_back(path);
        large.bytes = chunks.bytes;
        newest->Offer(key.first, std::move(large));
    }
    return true;
}

}  // namespace

std::string AppendLocalDcDoneArrival(const std::string& record, uint64_t doneFileBytes, int64_t gmtMillis) {
    // Only a push that made the done file longer brings new lines.
    uint64_t longest = 0;
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long bytes = 0;
        if (std::sscanf(line.c_str(), "%llu", &bytes) == 1)
            longest = std::max<uint64_t>(longest, bytes);
    }
    if (doneFileBytes <= longest)
        return record;
    std::string appended = record;
    if (!appended.empty() && appended.back() != '\n')
        appended += '\n';
    return appended + std::to_string(doneFileBytes) + " " + std::to_string(gmtMillis) + "\n";
}

bool IsLocalDcDateTime(const std::string& text) {
    if (!IsEventTime(text))
        return false;
    const int year = std::stoi(text.substr(0, 4));
    const int month = std::stoi(text.substr(4, 2));
    const int day = std::stoi(text.substr(6, 2));
    if (month < 1 || month > 12 || day < 1 || std::stoi(text.substr(8, 2)) > 23 ||
        std::stoi(text.substr(10, 2)) > 59 || std::stoi(text.substr(12, 2)) > 59) {
        return false;
    }
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string LocalDcDateTimeOf(int64_t gmtMillis) {
    const std::time_t seconds = static_cast<std::time_t>(gmtMillis / 1000);
    std::tm gmt{};
    gmtime_r(&seconds, &gmt);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &gmt);
    return text;
}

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
                               std::vector<QvLocalDcArchiveEntry>* entries, std::string* error,
                               const std::string& asOf) {
    entries->clear();
    std::error_code ec;
    if (!fs::is_directory(storageRoot, ec)) {
        *error = "no storage folder at " + storageRoot;
        return false;
    }
    Newest newest;
    newest.asOf = asOf;
    const std::vector<fs::path> doneFiles = PushedDoneFiles(storageRoot, hostGuid);
    if (!doneFiles.empty()) {
        CollectRecordedVersions(doneFiles, fs::path(storageRoot) / "vault" / hostGuid, &newest);
    } else if (!CollectVaultVersions(storageRoot, hostGuid, &newest, error)) {
        return false;
    }
    for (auto& [fileName, candidate] : newest.byPath) {
        if (candidate.deleted)
            continue;
        QvLocalDcArchiveEntry entry;
        entry.name = LocalDcArchiveEntryName(fileName);
        entry.dataPaths = std::move(candidate.dataPaths);
        entry.bytes = candidate.bytes;
        entry.eventTime = candidate.eventTime;
        entry.placedTime = candidate.placedTime;
        entry.createdMillis = candidate.createdMillis;
        entry.modifiedMillis = candidate.modifiedMillis;
        entries->push_back(std::move(entry));
    }
    std::sort(entries->begin(), entries->end(),
              [](const QvLocalDcArchiveEntry& a, const QvLocalDcArchiveEntry& b) {
                  return a.name < b.name;
              });
    return true;
}

namespace {

// A zip being written into memory: minizip's file calls on a string. The
// writer goes back only to fill in a header it wrote before its entry.
struct MemoryZip {
    std::string* bytes;
    size_t position = 0;
};

voidpf OpenMemoryZip(voidpf opaque, const void*, int) {
    return opaque;
}

uLong ReadMemoryZip(voidpf, voidpf, void*, uLong) {
    return 0;  // written only
}

uLong WriteMemoryZip(voidpf, voidpf stream, const void* data, uLong size) {
    auto* zip = static_cast<MemoryZip*>(stream);
    const char* from = static_cast<const char*>(data);
    if (zip->position == zip->bytes->size()) {
        zip->bytes->append(from, size);
    } else {
        if (zip->position + size > zip->bytes->size())
            zip->bytes->resize(zip->position + size);
        std::memcpy(zip->bytes->data() + zip->position, from, size);
    }
    zip->position += size;
    return size;
}

ZPOS64_T TellMemoryZip(voidpf, voidpf stream) {
    return static_cast<MemoryZip*>(stream)->position;
}

long SeekMemoryZip(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* zip = static_cast<MemoryZip*>(stream);
    ZPOS64_T base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = zip->position;
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = zip->bytes->size();
    if (base + offset > zip->bytes->size())
        return -1;
    zip->position = base + offset;
    return 0;
}

int CloseMemoryZip(voidpf, voidpf) {
    return 0;
}

int MemoryZipError(voidpf, voidpf) {
    return 0;
}

// Adds each entry, stored, its bytes read from its data files in order, then
// each text; false and *error at the first that cannot be added.
bool AddArchiveEntries(zipFile zip, const std::vector<QvLocalDcArchiveEntry>& entries,
                       const std::vector<std::pair<std::string, std::string>>& texts,
                       const std::string& where, std::string* error) {
    std::vector<char> block(1 << 20);
    for (const QvLocalDcArchiveEntry& entry : entries) {
        zip_fileinfo info{};
        bool ok = zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0,
                                        nullptr, 0 /* stored */, 0,
                                        entry.bytes >= 0xffffffffu) == ZIP_OK;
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
            *error = "cannot add " + entry.name + " to " + where;
            return false;
        }
    }
    for (const auto& [name, text] : texts) {
        zip_fileinfo info{};
        bool ok = zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                        0 /* stored */, 0, text.size() >= 0xffffffffu) == ZIP_OK;
        for (size_t done = 0; ok && done < text.size(); done += block.size()) {
            const size_t piece = std::min(block.size(), text.size() - done);
            ok = zipWriteInFileInZip(zip, text.data() + done, static_cast<unsigned>(piece)) ==
                 ZIP_OK;
        }
        ok = zipCloseFileInZip(zip) == ZIP_OK && ok;
        if (!ok) {
            *error = "cannot add " + name + " to " + where;
            return false;
        }
    }
    return true;
}

}  // namespace

bool WriteLocalDcRestoreArchive(const std::vector<QvLocalDcArchiveEntry>& entries,
                                const std::string& zipPath, std::string* error) {
    const std::string temp = zipPath + ".part";
    zipFile zip = zipOpen64(temp.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        *error = "cannot create " + temp;
        return false;
    }
    bool ok = AddArchiveEntries(zip, entries, {}, temp, error);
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

bool MakeLocalDcArchiveInMemory(const std::vector<QvLocalDcArchiveEntry>& entries,
                                const std::vector<std::pair<std::string, std::string>>& texts,
                                std::string* bytes, std::string* error) {
    bytes->clear();
    size_t expected = 22;  // the end of the central directory
    for (const QvLocalDcArchiveEntry& entry : entries)
        expected += entry.bytes + 2 * entry.name.size() + 200;
    for (const auto& [name, text] : texts)
        expected += text.size() + 2 * name.size() + 200;
    bytes->reserve(expected);
    MemoryZip memory{bytes};
    zlib_filefunc64_def calls{};
    calls.zopen64_file = OpenMemoryZip;
    calls.zread_file = ReadMemoryZip;
    calls.zwrite_file = WriteMemoryZip;
    calls.ztell64_file = TellMemoryZip;
    calls.zseek64_file = SeekMemoryZip;
    calls.zclose_file = CloseMemoryZip;
    calls.zerror_file = MemoryZipError;
    calls.opaque = &memory;
    zipFile zip = zipOpen2_64("memory", APPEND_STATUS_CREATE, nullptr, &calls);
    if (zip == nullptr) {
        *error = "cannot start an archive in memory";
        return false;
    }
    bool ok = AddArchiveEntries(zip, entries, texts, "the archive", error);
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    if (!ok) {
        if (error->empty())
            *error = "cannot finish the archive in memory";
        bytes->clear();
        return false;
    }
    return true;
}
