// A table read from the host root and kept until a reload or until the host
// root changes. Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "qvhost.h"

namespace qvhost {

template <typename Table>
class QvHostTableCache {
public:
    // Reads the table afresh; sets *error to why it fell back, or clears it.
    using Loader = std::shared_ptr<const Table> (*)(std::string* error);

    explicit QvHostTableCache(Loader load) : load_(load) {}
    QvHostTableCache(const QvHostTableCache&) = delete;
    QvHostTableCache& operator=(const QvHostTableCache&) = delete;

    // The kept table, loaded first when there is none or the host root moved.
    std::shared_ptr<const Table> Get() {
        std::string root = GetHostRoot();
        std::lock_guard<std::mutex> lock(mutex_);
        if (table_ == nullptr || root_ != root) {
            table_ = load_(&error_);
            root_ = root;
        }
        return table_;
    }

    // Forgets the table; the next Get reads it again.
    void Reload() {
        std::lock_guard<std::mutex> lock(mutex_);
        table_.reset();
    }

    // What the load of the current table reported (empty when it went well).
    std::string Error() {
        Get();
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }

private:
    Loader load_;
    std::mutex mutex_;
    std::string root_;  // host root the table was loaded for
    std::shared_ptr<const Table> table_;
    std::string error_;
};

}  // namespace qvhost
