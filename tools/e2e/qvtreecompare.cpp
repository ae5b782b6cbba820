/*
 * Compares two folder trees by path, bytes and modification time. ListFolder collects the
 * original's paths into a Listing; these are sorted, the ones the caller leaves out are set aside,
 * and CompareFiles judges each remaining one that has an entry on the restored side. The restored
 * tree is listed afterwards, to find regular files the original lacks. Trouble with a single file
 * or subfolder of the original goes into the result, while a false return is kept for an original
 * folder that cannot be opened.
 */
#include "qvtreecompare.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Paths are relative to the listed root and come in directory order, which is unspecified, so what
// is reported has to be sorted later.
struct Listing {
    std::vector<std::string> files;       // regular files
    std::vector<std::string> other;       // links and special files
    std::vector<std::string> unreadable;  // folders that could not be listed
};

std::string Joined(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Lists the folder root/relative and, never following a link, every folder
// below it.
void ListFolder(const fs::path& root, const std::string& relative, Listing* listing) {
    std::error_code error;
    fs::directory_iterator it(relative.empty() ? root : root / relative, error);
    if (error) {
        listing->unreadable.push_back(relative + "/");
        return;
    }
    // A failed increment sets error and ends the loop: the entries found so far stay listed, and
    // the check after the loop adds the folder to unreadable.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string path = Joined(relative, it->path().filename().string());
        std::error_code statusError;
        // symlink_status describes the link itself, so a link that points back up the tree cannot
        // make the recursion endless.
        const fs::file_status status = it->symlink_status(statusError);
        if (statusError) {
            listing->unreadable.push_back(path);
        } else if (fs::is_regular_file(status)) {
            listing->files.push_back(path);
        } else if (fs::is_directory(status)) {
            ListFolder(root, path, listing);
        } else {
            listing->other.push_back(path);
        }
    }
    if (error) {
        listing->unreadable.push_back(relative + "/");
    }
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

enum class Sameness { kSame, kDifferent, kRetimed, kUnreadable };



constexpr size_t kBlockBytes = 256 * 1024;

// The two blocks a comparison reads into, made once for every file.
struct Blocks {
    std::vector<char> original = std::vector<char>(kBlockBytes);
    std::vector<char> restored = std::vector<char>(kBlockBytes);
};

// Byte for byte; a restored path that is not a regular file is different.
Sameness CompareFiles(const fs::path& original, const fs::path& restored, Blocks* blocks) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(restored, error);
    if (error || !fs::is_regular_file(status)) {
        return Sameness::kDifferent;
    }
    File a(std::fopen(original.c_str(), "rb"));
    File b(std::fopen(restored.c_str(), "rb"));
    struct stat originalStatus {};
    struct stat restoredStatus {};
    // The null checks come first, so fileno is not reached with a file that failed to open.
    if (a == nullptr || b == nullptr || fstat(fileno(a.get()), &originalStatus) != 0 ||
        fstat(fileno(b.get()), &restoredStatus) != 0) {
        return Sameness::kUnreadable;
    }
    // A restore sets whole seconds.
    const bool sameTime = originalStatus.st_mtim.tv_sec == restoredStatus.st_mtim.tv_sec;
    while (true) {
        const size_t got = std::fread(blocks->original.data(), 1, kBlockBytes, a.get());
        const size_t gotRestored = std::fread(blocks->restored.data(), 1, kBlockBytes, b.get());
        // Checked before the lengths, because a failed read also gives a short count and would
        // otherwise pass for different content.
        if (std::ferror(a.get()) || std::ferror(b.get())) {
            return Sameness::kUnreadable;
        }
        if (got != gotRestored ||
            std::memcmp(blocks->original.data(), blocks->restored.data(), got) != 0) {
            return Sameness::kDifferent;
        }
        // A short block without an error is the end of both files. 600 KiB is read as 262144,
        // 262144 and 90112 bytes; a file of exactly 256 KiB needs a second round that reads 0
        // bytes.
        if (got < kBlockBytes) {
            return sameTime ? Sameness::kSame : Sameness::kRetimed;
        }
    }
}

}  // namespace

bool QvCompareTrees(const std::string& original, const std::string& restored,
                    const QvTreeCompareProgress& progress, const QvTreeCompareLeftOut& leftOut,
                    QvTreeComparison* result, std::string* error) {
    *result = QvTreeComparison();
    std::error_code statusError;
    if (!fs::is_directory(fs::status(original, statusError))) {
        *error = "not a folder: " + original;
        return false;
    }
    // Opened just for its error: ListFolder would merely note an unlistable root as unreadable,
    // and the call would return true.
    const fs::directory_iterator probe(original, statusError);
    if (statusError) {
        *error = "cannot read the folder " + original + ": " + statusError.message();
        return false;
    }
    Listing originals;
    ListFolder(original, "", &originals);
    std::sort(originals.files.begin(), originals.files.end());
    result->notBackedUp = originals.other;
    result->unreadable = originals.unreadable;

    std::vector<std::string> selected;
    for (const std::string& path : originals.files) {
        std::error_code sizeError;
        const uintmax_t bytes = fs::file_size(fs::path(original) / path, sizeError);
        // The test of leftOut itself comes first, as calling an empty std::function throws.
        if (leftOut && !sizeError && leftOut(path, static_cast<int64_t>(bytes))) {
            result->leftOut.push_back(path);
        } else {
            selected.push_back(path);
        }
    }

    // The selection is finished before the first comparison so that progress gets the final total
    // from the start.
    const int64_t total = static_cast<int64_t>(selected.size());
    Blocks blocks;
    for (const std::string& path : selected) {
        std::error_code existsError;
        const fs::path restoredPath = fs::path(restored) / path;
        // A dangling link counts as existing here, so it is reported as different rather than
        // missing.
        if (!fs::exists(fs::symlink_status(restoredPath, existsError))) {
            result->missing.push_back(path);
        } else {
            switch (CompareFiles(fs::path(original) / path, restoredPath, &blocks)) {
                case Sameness::kSame:
                    break;
                case Sameness::kDifferent:
                    result->different.push_back(path);
                    break;
                case Sameness::kRetimed:
                    result->retimed.push_back(path);
                    break;
                case Sameness::kUnreadable:
                    result->unreadable.push_back(path);
                    break;
            }
        }
        // Missing and unreadable files count too, so the count ends at total.
        ++result->filesCompared;
        if (progress) {
            progress(result->filesCompared, total);
        }
    }
    if (total == 0 && progress) {
        progress(0, 0);
    }

    Listing restoreds;
    if (fs::is_directory(fs::status(restored, statusError))) {
        ListFolder(restored, "", &restoreds);
    }
    // Built from every regular file of the original, left out or not, so a left-out file that is
    // present in the restored folder is not called extra.
    const std::set<std::string> known(originals.files.begin(), originals.files.end());
    for (const std::string& path : restoreds.files) {
        if (known.count(path) == 0) {
            result->extra.push_back(path);
        }
    }
    // The other lists were filled in the order of the sorted originals and need no sorting.
    for (std::vector<std::string>* list :
         {&result->unreadable, &result->extra, &result->notBackedUp}) {
        std::sort(list->begin(), list->end());
    }
    return true;
}
