// The local data centre's storage folder.
//
//   STORAGE/vault/<host GUID>/<upload file id>/<chunk type>_<chunk sequence>/
//       data          the file's original bytes
//       data.sha1     their SHA-1 (40 lower-case hex digits), taken as they
//                     are stored, so that a restore's list names it at once
//       doneline.txt  the file version's done line (no line end)
//       resourcefork  the resource fork, when the version has one
//       info.json     the qvff's header fields, sizes and SHA-1
//
// Every version is written into a fresh folder under STORAGE/vault/.incoming
// and then moved into place whole, replacing an earlier copy, so a reader
// never sees half a version; the versions of one request are all stored or,
// when any of them fails, none.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "localdc_failure.h"
#include "localdc_qvff.h"

// The SHA-1 of a stored data file (the path of its "data"), as its
// "data.sha1" beside it records it; read from the data itself when the
// version was stored without one (by an older data centre). "" when neither
// can be read.
std::string LocalDcStoredDataSha1(const std::string& dataPath);

struct QvLocalDcVersionToStore {
    const QvLocalDcQvff* qvff = nullptr;
    std::string fguid;  // the upload file id it is stored under
    std::string qvffSha1;
    size_t qvffLength = 0;
};

struct QvLocalDcListedVersion {
    std::string hostGuid;
    std::string fguid;
    std::string piece;  // "<chunk type>_<chunk sequence>"
    uint64_t dataBytes = 0;
    std::string dataPath;  // absolute
    std::string doneLine;
};

class QvLocalDcStore {
public:
    explicit QvLocalDcStore(std::string root);

    const std::string& Root() const { return root_; }

    // True when a host GUID, upload file id or piece name may become a folder
    // name: 1 to 100 characters of letters, digits, "_" and "-".
    static bool IsSafeName(const std::string& name);

    // False with "bad_fguid" when the version's host GUID, upload file id or
    // piece cannot name a folder.
    static bool CheckNames(const QvLocalDcVersionToStore& version, QvLocalDcFailure* failure);

    // Checks every version's names first (failure "bad_fguid" and nothing is
    // written), then stores them all or none: a write or move error gives
    // "storage_failed" and leaves every earlier copy as it was. Thread-safe.
    bool StoreVaultVersions(const std::vector<QvLocalDcVersionToStore>& versions,
                            QvLocalDcFailure* failure);

    // The versions of one request on their way in. Each is written into the
    // batch's own folder under STORAGE/vault/.incoming when it is staged, so
    // its payload may go right after; Place moves them all into place or
    // none. What is not placed is removed when the batch goes. One thread
    // uses a batch; any number of batches may be staged and placed at once.
    class Batch {
    public:
        explicit Batch(QvLocalDcStore* store) : store_(store) {}
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

        // Writes one version, whose names passed CheckNames; false with
        // "storage_failed" when it cannot.
        bool Stage(const QvLocalDcVersionToStore& version, QvLocalDcFailure* failure);
        // Moves every staged version into place, replacing an earlier copy;
        // on the first failure puts every earlier copy back and gives
        // "storage_failed". Call once, after the last Stage.
        bool Place(QvLocalDcFailure* failure);

    private:
        // One staged version: folder "<n>" of the batch's folder holds its
        // piece folder, n its position.
        struct Staged {
            std::string hostGuid;
            std::string fguid;
            std::string piece;
            bool wholeFolder = false;  // placed as the upload file id's new folder
            bool replaced = false;     // an earlier copy moved aside to "<n>-replaced"
        };
        bool MakeFolder(std::string* error);
        int HostFolder(const std::string& hostGuid);
        bool PlaceOne(size_t n);
        void PutBack(size_t failed);

        QvLocalDcStore* store_;
        std::filesystem::path folder_;  // STORAGE/vault/.incoming/<unique>
        int vaultFd_ = -1;
        int folderFd_ = -1;
        std::vector<std::pair<std::string, int>> hostFds_;  // opened while placing
        std::vector<Staged> staged_;
    };

    // A file the central authority keeps for a host:
    // STORAGE/ca/<host GUID>/<folder>/<name>. The host GUID and the folder
    // must pass IsSafeName; the name may hold "." too, though not first.
    // Written whole under a temporary name and moved over any earlier copy,
    // so a reader sees the old or the new file. Unsafe names give
    // "bad_form", a write error "storage_failed". Thread-safe.
    bool StoreHostFile(const std::string& hostGuid, const std::string& folder,
                       const std::string& name, std::string_view bytes, QvLocalDcFailure* failure);
    // Reads such a file whole; false when it is missing or a name is unsafe.
    // Grows by one whenever a store call may have changed what the storage
    // holds (vault versions or host files), so a reader can keep what it
    // built from the storage until the next change.
    uint64_t Generation() const { return generation_.load(); }

    bool ReadHostFile(const std::string& hostGuid, const std::string& folder,
                      const std::string& name, std::string* bytes) const;

private:
    std::string root_;
    std::mutex placeMutex_;
    std::atomic<uint64_t> generation_{0};
};

// Every stored version under root, ordered by host GUID, file id and piece.
// False and *error when root holds no storage folder.
bool ListLocalDcStore(const std::string& root, std::vector<QvLocalDcListedVersion>* out,
                      std::string* error);

// One tab-separated line per version: host GUID, upload file id, piece, data
// bytes, data path, done line.
std::string FormatLocalDcListing(const std::vector<QvLocalDcListedVersion>& versions);
