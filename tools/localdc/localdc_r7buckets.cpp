/*
 * Keeps buckets and file versions in memory and records changes on disk, so that Load can rebuild
 * the maps at the next start. A bucket is a folder under root_ with a bucket.json, a journal of
 * "add" and "delete" lines, and a data folder with one file per version that has bytes. Lookups
 * and listings read the maps alone; adding or deleting a version writes the journal first and
 * touches the maps only once that worked. One mutex guards the maps, the journals and
 * lastSequence_. Load has to run before versions are added, since the replay raises lastSequence_
 * to the highest recorded number.
 */
#include "localdc_r7buckets.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "localdc_json.h"
#include "localdc_service.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kBucketIdLength = 24;
// "4_z" and the bucket id make 27 characters, "_f" and the sequence 18, "_d" and the date 10, "_m"
// and the time 8, the fixed tail 20: 83 in all. MakeFileId and SequenceOfFileId both depend on
// this layout, so a change to one part moves these constants too.
constexpr size_t kFileIdLength = 83;
constexpr size_t kSequenceAt = 29;  // after "4_z", the bucket id and "_f"
constexpr size_t kSequenceLength = 16;
constexpr char kFileIdTail[] = "_c001_v0001001_t0001";
constexpr char kJournal[] = "versions.jsonl";

// True for an empty text as well, so callers settle the length first. Capital hex digits are
// refused.
bool IsLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool IsBucketId(const std::string& text) {
    return text.size() == kBucketIdLength && IsLowerHex(text);
}

// A file that is missing or cannot be opened gives an empty string, not an error; Load then fails
// in the JSON parser and skips that bucket.
std::string ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int64_t NowGmtMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The sequence is written as 16 hex digits, so 26 becomes "000000000000001a", and SequenceOfFileId
// can read it back. Date and time are in UTC and drop the milliseconds; two versions of the same
// second still differ by their sequence. The bucket id must have its 24 characters, or the parts
// after it land at the wrong offsets.
std::string MakeFileId(const std::string& bucketId, uint64_t sequence, int64_t gmtMillis) {
    const time_t seconds = static_cast<time_t>(gmtMillis / 1000);
    struct tm utc {};
    gmtime_r(&seconds, &utc);
    char text[kFileIdLength + 1];
    std::snprintf(text, sizeof text, "4_z%s_f%016llx_d%04d%02d%02d_m%02d%02d%02d%s",
                  bucketId.c_str(), static_cast<unsigned long long>(sequence), utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, kFileIdTail);
    return text;
}

QvLocalDcJson BucketJson(const QvLocalDcBucket& b) {
    return {{"accountId", b.accountId},
            {"bucketId", b.bucketId},
            {"bucketName", b.bucketName},
            {"bucketType", b.bucketType}};
}

// The sequence is left out because the file id carries it; the replay takes it from there.
QvLocalDcJson VersionJson(const QvLocalDcFileVersion& v) {
    return {{"fileId", v.fileId},
            {"fileName", v.fileName},
            {"action", v.action},
            {"size", v.size},
            {"contentSha1", v.contentSha1},
            {"contentType", v.contentType},
            {"uploadTimestamp", v.uploadTimestamp},
            {"src_created_millis", v.srcCreatedMillis},
            {"src_last_modified_millis", v.srcLastModifiedMillis}};
}

// A journal entry on one line.
std::string JournalLine(const QvLocalDcJson& entry) {
    // An indent of -1 keeps the entry free of line breaks, and breaks inside strings come out
    // escaped, so one entry stays one line for getline. The replace handler swaps invalid UTF-8
    // for a replacement character where dump would otherwise throw.
    return entry.dump(-1, ' ', false, QvLocalDcJson::error_handler_t::replace);
}

// Throws when a member is missing or has the wrong type; ReplayJournal catches that and skips the
// line. The caller still has to set the sequence.
QvLocalDcFileVersion VersionFromJson(const QvLocalDcJson& j) {
    QvLocalDcFileVersion v;
    v.fileId = j.at("fileId").get<std::string>();
    v.fileName = j.at("fileName").get<std::string>();
    v.action = j.at("action").get<std::string>();
    v.size = j.at("size").get<int64_t>();
    v.contentSha1 = j.at("contentSha1").get<std::string>();
    v.contentType = j.at("contentType").get<std::string>();
    v.uploadTimestamp = j.at("uploadTimestamp").get<int64_t>();
    v.srcCreatedMillis = j.at("src_created_millis").get<std::string>();
    v.srcLastModifiedMillis = j.at("src_last_modified_millis").get<std::string>();
    return v;
}

}  // namespace

QvLocalDcBuckets::QvLocalDcBuckets(std::string storage)
    : root_((fs::path(storage) / "r7").string()) {}

// Returns 0 for anything that isn't shaped like a file id, which works as "no id" because
// AddVersion counts up before it uses a number. Only the length, the two markers and the digits
// are checked, not the date or the tail, so callers that need the exact version compare the whole
// id too.
uint64_t QvLocalDcBuckets::SequenceOfFileId(const std::string& fileId) {
    if (fileId.size() != kFileIdLength || fileId.compare(0, 3, "4_z") != 0 ||
        fileId.compare(kSequenceAt - 2, 2, "_f") != 0) {
        return 0;
    }
    const std::string_view digits(fileId.data() + kSequenceAt, kSequenceLength);
    if (!IsLowerHex(digits))
        return 0;
    return std::stoull(std::string(digits), nullptr, 16);
}

bool QvLocalDcBuckets::Load(std::string* error) {
    std::error_code ec;
    fs::create_directories(root_, ec);
    if (ec) {
        *error = "cannot make " + root_ + ": " + ec.message();
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Folders whose name isn't a bucket id are passed over. A bucket whose bucket.json can't be
    // read is reported and left out, and the others still load.
    for (const auto& entry : fs::directory_iterator(root_, ec)) {
        const std::string bucketId = entry.path().filename().string();
        if (!IsBucketId(bucketId))
            continue;
        try {
            const QvLocalDcJson b =
                QvLocalDcJson::parse(ReadWholeFile(entry.path() / "bucket.json"));
            Contents contents;
            contents.bucket.bucketId = bucketId;
            contents.bucket.accountId = b.at("accountId").get<std::string>();
            contents.bucket.bucketName = b.at("bucketName").get<std::string>();
            contents.bucket.bucketType = b.at("bucketType").get<std::string>();
            ReplayJournal(entry.path() / kJournal, &contents);
            // Stored only after the description has been read and the journal replayed, so a
            // failure on the way leaves no half-filled bucket in the map.
            buckets_[bucketId] = std::move(contents);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "qvlocaldc: skipped the bucket %s: %s\n", entry.path().c_str(),
                         e.what());
        }
    }
    if (ec) {
        *error = "cannot read " + root_ + ": " + ec.message();
        return false;
    }
    return true;
}

// Applies the journal's lines in order, so a "delete" finds the version its earlier "add" made.
// The caller holds mutex_, as lastSequence_ changes here. A bucket without a journal has no
// versions yet and replays as zero lines.
void QvLocalDcBuckets::ReplayJournal(const fs::path& journal, Contents* contents) {
    std::ifstream in(journal, std::ios::binary);
    std::string line;
    for (size_t number = 1; std::getline(in, line); ++number) {
        // With exceptions off, a broken line parses to a discarded value; that contains neither
        // key and so ends in the throw below.
        const QvLocalDcJson entry = QvLocalDcJson::parse(line, nullptr, false);
        try {
            if (entry.contains("add")) {
                QvLocalDcFileVersion v = VersionFromJson(entry.at("add"));
                v.sequence = SequenceOfFileId(v.fileId);
                if (v.sequence == 0 ||
                    v.fileId.compare(3, kBucketIdLength, contents->bucket.bucketId) != 0) {
                    throw std::runtime_error("a file id of another bucket");
                }
                // Deleted versions count as well, because their "add" lines stay in the journal;
                // their numbers are therefore not given out again after a restart.
                lastSequence_ = std::max(lastSequence_, v.sequence);
                // Both keys are read before the move assignment empties v; std::move by itself is
                // only a cast.
                contents->names[v.fileName][v.sequence] = std::move(v);
            } else if (entry.contains("delete")) {
                const QvLocalDcFileVersion* v =
                    Find(*contents, entry.at("delete").get<std::string>());
                if (v != nullptr)
                    EraseVersion(contents, v->fileName, v->sequence);
            } else {
                throw std::runtime_error("neither add nor delete");
            }
        } catch (const std::exception& e) {
            // A line cut short by a crash ends the journal; anything else is
            // skipped.
            std::fprintf(stderr, "qvlocaldc: %s line %zu skipped: %s\n", journal.c_str(), number,
                         e.what());
        }
    }
}

// Callers hold mutex_. The line goes out with its newline in a single write at the end of the
// file, and a short write counts as failure. The close comes first in the return expression so
// that the descriptor is released even when the write failed.
bool QvLocalDcBuckets::AppendToJournal(const std::string& bucketId, const std::string& entry) {
    const std::string line = entry + "\n";
    const fs::path journal = fs::path(root_) / bucketId / kJournal;
    const int fd = open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return close(fd) == 0 && written;
}

// A name has to be unique within one account only; two accounts may use the same one. The bucket
// enters the map after its bucket.json is stored, so on failure *bucket may be filled in although
// no such bucket is registered.
bool QvLocalDcBuckets::CreateBucket(const std::string& accountId, const std::string& name,
                                    const std::string& type, QvLocalDcBucket* bucket,
                                    QvLocalDcFailure* failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, contents] : buckets_) {
        if (contents.bucket.accountId == accountId && contents.bucket.bucketName == name)
            return Refuse(failure, "duplicate_bucket_name", "the account has a bucket named so");
    }
    // The id has to be 24 lower-case hex digits, because Load recognises bucket folders by exactly
    // that form.
    bucket->bucketId = QvLocalDcRandomHex(kBucketIdLength);
    bucket->accountId = accountId;
    bucket->bucketName = name;
    bucket->bucketType = type;
    const fs::path folder = fs::path(root_) / bucket->bucketId;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !QvLocalDcReplaceFile(folder / "bucket.json", QvLocalDcJsonText(BucketJson(*bucket))))
        return Refuse(failure, "storage_failed", "cannot store the bucket");
    buckets_[bucket->bucketId].bucket = *bucket;
    return true;
}

std::vector<QvLocalDcBucket> QvLocalDcBuckets::BucketsOf(const std::string& accountId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<QvLocalDcBucket> found;
    for (const auto& [id, contents] : buckets_) {
        if (contents.bucket.accountId == accountId)
            found.push_back(contents.bucket);
    }
    std::sort(found.begin(), found.end(), [](const QvLocalDcBucket& a, const QvLocalDcBucket& b) {
        return a.bucketName < b.bucketName;
    });
    return found;
}

std::optional<QvLocalDcBucket> QvLocalDcBuckets::Bucket(const std::string& bucketId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = buckets_.find(bucketId);
    if (found == buckets_.end())
        return std::nullopt;
    return found->second.bucket;
}

// Fills in the version's sequence, timestamp and file id; size, hash and the rest are taken as the
// caller set them. The lock is held to draw the number and again to record the version, but not
// while the bytes are written, so a large upload doesn't hold up other calls. Uploads may thus
// finish out of order, 6 before 5, which does no harm as the map sorts by sequence. A failed
// upload leaves a gap in the numbers.
bool QvLocalDcBuckets::AddVersion(const std::string& bucketId, QvLocalDcFileVersion* version,
                                  std::string_view data, QvLocalDcFailure* failure) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (buckets_.count(bucketId) == 0)
            return Refuse(failure, "bad_bucket_id", "no such bucket");
        version->sequence = ++lastSequence_;
    }
    version->uploadTimestamp = NowGmtMillis();
    version->fileId = MakeFileId(bucketId, version->sequence, version->uploadTimestamp);
    // The bytes first, then the journal line that makes them a version.
    const fs::path dataFile = fs::path(root_) / bucketId / "data" / version->fileId;
    std::error_code ec;
    // An empty version gets no data file; the journal line alone records it.
    if (!data.empty()) {
        fs::create_directories(dataFile.parent_path(), ec);
        if (ec || !QvLocalDcReplaceFile(dataFile, data))
            return Refuse(failure, "storage_failed", "cannot store the bytes of the version");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!AppendToJournal(bucketId, JournalLine(QvLocalDcJson{{"add", VersionJson(*version)}}))) {
        fs::remove(dataFile, ec);
        return Refuse(failure, "storage_failed", "cannot record the version");
    }
    buckets_[bucketId].names[version->fileName][version->sequence] = *version;
    return true;
}

// The id doesn't contain the file name, so each name is tried with a lookup by sequence. Comparing
// the whole id then rejects one with the right number but another date or bucket. The pointer
// leads into contents: it holds only under mutex_ and until that version is erased.
const QvLocalDcFileVersion* QvLocalDcBuckets::Find(const Contents& contents,
                                                   const std::string& fileId) {
    const uint64_t sequence = SequenceOfFileId(fileId);
    for (const auto& [name, versions] : contents.names) {
        auto found = versions.find(sequence);
        if (found != versions.end() && found->second.fileId == fileId)
            return &found->second;
    }
    return nullptr;
}

// Drops the name along with its last version, since ListNames reads the first version of a name
// without checking that there is one. In the replay, fileName refers to the string inside the
// version being erased, so it must not be read after the erase.
void QvLocalDcBuckets::EraseVersion(Contents* contents, const std::string& fileName,
                                    uint64_t sequence) {
    auto name = contents->names.find(fileName);
    if (name == contents->names.end())
        return;
    name->second.erase(sequence);
    if (name->second.empty())
        contents->names.erase(name);
}

// The bucket is taken from the id itself, the 24 characters after "4_z". The result is a copy and
// stays valid after the lock is released; *bucketId is set only when the version was found.
std::optional<QvLocalDcFileVersion> QvLocalDcBuckets::FindVersion(const std::string& fileId,
                                                                  std::string* bucketId) const {
    if (SequenceOfFileId(fileId) == 0)
        return std::nullopt;
    const std::string bucket = fileId.substr(3, kBucketIdLength);
    std::lock_guard<std::mutex> lock(mutex_);
    auto contents = buckets_.find(bucket);
    const QvLocalDcFileVersion* found =
        contents != buckets_.end() ? Find(contents->second, fileId) : nullptr;
    if (found == nullptr)
        return std::nullopt;
    if (bucketId != nullptr)
        *bucketId = bucket;
    return *found;
}

// Both the id and the name must match. The journal line comes before the removal of the bytes: if
// the process stops in between, a stray data file remains, whereas the other order could leave a
// listed version without its bytes.
bool QvLocalDcBuckets::DeleteVersion(const std::string& fileId, const std::string& fileName,
                                     QvLocalDcFailure* failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto contents = SequenceOfFileId(fileId) != 0 ? buckets_.find(fileId.substr(3, kBucketIdLength))
                                                  : buckets_.end();
    const QvLocalDcFileVersion* version =
        contents != buckets_.end() ? Find(contents->second, fileId) : nullptr;
    if (version == nullptr || version->fileName != fileName)
        return Refuse(failure, "file_not_present", "no version of that name with that id");
    if (!AppendToJournal(contents->first, JournalLine(QvLocalDcJson{{"delete", fileId}})))
        return Refuse(failure, "storage_failed", "cannot record the deletion");
    // A version without bytes has no data file, so a failed removal is no reason to refuse.
    std::error_code ignored;
    fs::remove(fs::path(root_) / contents->first / "data" / fileId, ignored);
    EraseVersion(&contents->second, fileName, version->sequence);
    return true;
}

// The next name and id point at the first version that didn't fit, and passing them back starts
// there. With versions 7 and 4 of "a", 6 of "b" and maxCount 2, the page holds both of "a" and
// points at 6 of "b". An unknown bucket gives an empty page.
QvLocalDcListingPage QvLocalDcBuckets::ListVersions(const std::string& bucketId,
                                                    const std::string& startName,
                                                    const std::string& startFileId,
                                                    size_t maxCount) const {
    QvLocalDcListingPage page;
    std::lock_guard<std::mutex> lock(mutex_);
    auto contents = buckets_.find(bucketId);
    if (contents == buckets_.end())
        return page;
    const auto& names = contents->second.names;
    for (auto name = names.lower_bound(startName); name != names.end(); ++name) {
        auto version = name->second.begin();
        // lower_bound rather than find, so a listing goes on with the following version if the one
        // it should resume at has been deleted meanwhile.
        if (name->first == startName && !startFileId.empty())
            version = name->second.lower_bound(SequenceOfFileId(startFileId));
        for (; version != name->second.end(); ++version) {
            if (page.files.size() == maxCount) {
                page.nextFileName = name->first;
                page.nextFileId = version->second.fileId;
                return page;
            }
            page.files.push_back(version->second);
        }
    }
    return page;
}

QvLocalDcListingPage QvLocalDcBuckets::ListNames(const std::string& bucketId,
                                                 const std::string& startName,
                                                 size_t maxCount) const {
    QvLocalDcListingPage page;
    std::lock_guard<std::mutex> lock(mutex_);
    auto contents = buckets_.find(bucketId);
    if (contents == buckets_.end())
        return page;
    const auto& names = contents->second.names;
    for (auto name = names.lower_bound(startName); name != names.end(); ++name) {
        // This needs the inner map to have the highest sequence first.
        const QvLocalDcFileVersion& newest = name->second.begin()->second;
        // Hidden names are skipped before the count is checked, so they take no room on the page
        // and nextFileName doesn't point at one. Deleting the hide version makes the one below it
        // the newest, and the name is listed again.
        if (newest.action == "hide")
            continue;
        if (page.files.size() == maxCount) {
            page.nextFileName = name->first;
            return page;
        }
        page.files.push_back(newest);
    }
    return page;
}
