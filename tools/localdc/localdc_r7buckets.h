// The buckets of the cloud storage API and the file versions in them.
//
//   STORAGE/r7/<bucket id>/bucket.json        the bucket
//   STORAGE/r7/<bucket id>/versions.jsonl     its journal: one JSON object a
//                                             line, {"add": version} or
//                                             {"delete": file id}, each line
//                                             appended in one write
//   STORAGE/r7/<bucket id>/data/<file id>     the bytes of a version that has
//                                             any, in place before its line
//
// Folder and file names are made here (hex bucket ids, file ids of fixed
// form), never taken from a file name. The journals are read again when the
// data centre starts on the same storage, so listings show what was
// uploaded before. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "localdc_failure.h"

struct QvLocalDcBucket {
    std::string bucketId;  // 24 lower-case hex digits
    std::string accountId;
    std::string bucketName;
    std::string bucketType;
};

struct QvLocalDcFileVersion {
    std::string
        fileId;  // 83 characters: "4_z", bucket id, "_f", 16 hex digits of its sequence, ...
    std::string fileName;
    std::string action;  // "upload" or "hide"
    int64_t size = 0;
    std::string contentSha1;
    std::string contentType;
    int64_t uploadTimestamp = 0;  // GMT milliseconds
    std::string srcCreatedMillis;
    std::string srcLastModifiedMillis;
    uint64_t sequence = 0;  // newer versions have higher numbers
};

// One page of a listing; a next value is absent when the listing is complete.
struct QvLocalDcListingPage {
    std::vector<QvLocalDcFileVersion> files;
    std::optional<std::string> nextFileName;
    std::optional<std::string> nextFileId;
};

class QvLocalDcBuckets {
public:
    // storage is the data centre's storage folder.
    explicit QvLocalDcBuckets(std::string storage);

    // Reads every stored bucket and version. False and *error when the folder
    // cannot be made or read; damaged entries are skipped with a line on
    // standard error.
    bool Load(std::string* error);

    // A new bucket of the account; "duplicate_bucket_name" when the account
    // has one of that name.
    bool CreateBucket(const std::string& accountId, const std::string& name,
                      const std::string& type, QvLocalDcBucket* bucket, QvLocalDcFailure* failure);
    std::vector<QvLocalDcBucket> BucketsOf(const std::string& accountId) const;
    std::optional<QvLocalDcBucket> Bucket(const std::string& bucketId) const;

    // Stores a new version (an upload with its bytes, or a hide marker) of
    // the bucket; sets its file id, sequence and upload time.
    bool AddVersion(const std::string& bucketId, QvLocalDcFileVersion* version,
                    std::string_view data, QvLocalDcFailure* failure);
    // The version with that id, and the bucket it lies in.
    std::optional<QvLocalDcFileVersion> FindVersion(const std::string& fileId,
                                                    std::string* bucketId) const;
    // Deletes the version when its name matches; "file_not_present" otherwise.
    bool DeleteVersion(const std::string& fileId, const std::string& fileName,
                       QvLocalDcFailure* failure);

    // Every version by name, newest first within a name, from the start name
    // (and, within it, from the start file id) on.
    QvLocalDcListingPage ListVersions(const std::string& bucketId, const std::string& startName,
                                      const std::string& startFileId, size_t maxCount) const;
    // The newest version of every name from the start name on, leaving out
    // names whose newest version is a hide marker.
    QvLocalDcListingPage ListNames(const std::string& bucketId, const std::string& startName,
                                   size_t maxCount) const;

    // The file id's sequence number; 0 for a text that is no file id.
    static uint64_t SequenceOfFileId(const std::string& fileId);

private:
    // Versions of one name, newest first.
    using Versions = std::map<uint64_t, QvLocalDcFileVersion, std::greater<uint64_t>>;
    struct Contents {
        QvLocalDcBucket bucket;
        std::map<std::string, Versions> names;
    };

    // Applies a bucket's journal (at start, before serving).
    void ReplayJournal(const std::filesystem::path& journal, Contents* contents);
    // Appends one line (a JSON object without line ends) to a bucket's
    // journal. Called under mutex_.
    bool AppendToJournal(const std::string& bucketId, const std::string& entry);
    static const QvLocalDcFileVersion* Find(const Contents& contents, const std::string& fileId);
    static void EraseVersion(Contents* contents, const std::string& fileName, uint64_t sequence);

    std::string root_;
    mutable std::mutex mutex_;
    std::map<std::string, Contents> buckets_;  // by bucket id
    uint64_t lastSequence_ = 0;
};
