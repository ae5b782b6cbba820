// A file system for tests that forwards to the real one and breaks on
// request: the Nth move or the moves of chosen paths fail, writes come back
// short, the disk fills up, reads, opens, a file's facts or folder listings
// fail, or another program changes a file the moment a reader closes it or
// a file lands by a move. It installs itself for its lifetime.
//
//   QvFaultyFileSystem fs;
//   fs.FailMoves(1, 3);          // moves number 1 to 3 fail (counted from 1)
//   ... the code under test retries and the fourth move succeeds ...
//   EXPECT_EQ(fs.MoveCalls(), 4);
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "qvfs.h"

class QvFaultyFileSystem : public QvForwardingFileSystem {
public:
    QvFaultyFileSystem() : QvForwardingFileSystem(QvFileSystem::Default()) {
        previous_ = QvFileSystem::Install(this);
    }
    ~QvFaultyFileSystem() override { QvFileSystem::Install(previous_); }

    // Moves number first to first + count - 1 (counted from 1, from now on)
    // fail with the given error.
    void FailMoves(int first, int count, uint32_t error = 5) {
        std::lock_guard<std::mutex> lock(mutex_);
        moveFailFirst_ = moveCalls_ + first;
        moveFailLast_ = moveCalls_ + first + count - 1;
        moveError_ = error;
    }
    // Every move for which fails(from, to) is true fails with the given
    // error, until the call is made again with null.
    void FailMovesWhere(std::function<bool(const std::string& from, const std::string& to)> fails,
                        uint32_t error = 5) {
        std::lock_guard<std::mutex> lock(mutex_);
        moveFails_ = std::move(fails);
        moveError_ = error;
    }
    // After each successful move to a path that holds pathPart, action runs
    // (outside the file system's lock: it may use files), as another
    // program reacting to the file; once it returns true it is dropped.
    void AfterMoveTo(const std::string& pathPart, std::function<bool()> action) {
        std::lock_guard<std::mutex> lock(mutex_);
        afterMovePathPart_ = pathPart;
        afterMoveAction_ = std::move(action);
    }
    // Every write writes at most this many bytes and reports success.
    void ShortenWritesTo(uint64_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        shortWrite_ = bytes;
    }
    // Writes succeed until this many more bytes were written; the rest fails
    // with 112 (disk full), the bytes that fitted being written.
    void FillDiskAfter(uint64_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        diskRoom_ = bytes;
        diskLimited_ = true;
    }
    // The next count reads fail with the given error.
    void FailReads(int count, uint32_t error = 5) {
        std::lock_guard<std::mutex> lock(mutex_);
        readFailures_ = count;
        readError_ = error;
    }
    // The next count opens of a path that holds pathPart (any path when
    // empty) fail with the given error.
    void FailOpens(int count, uint32_t error, const std::string& pathPart = "") {
        FailOpensAfter(0, count, error, pathPart);
    }
    // The same after the first skip such opens succeeded.
    void FailOpensAfter(int skip, int count, uint32_t error, const std::string& pathPart) {
        std::lock_guard<std::mutex> lock(mutex_);
        openSkips_ = skip;
        openFailures_ = count;
        openError_ = error;
        openPathPart_ = pathPart;
    }
    // The next count looks at the facts (existence, size, times) of a path
    // that holds pathPart fail with the given error (23, a disk that could
    // not be read, unless told).
    void FailFactsOf(const std::string& pathPart, int count, uint32_t error = 23) {
        FailFactsOfAfter(pathPart, 0, count, error);
    }
    // The same after the first skip such looks succeeded.
    void FailFactsOfAfter(const std::string& pathPart, int skip, int count, uint32_t error = 23) {
        std::lock_guard<std::mutex> lock(mutex_);
        factsPathPart_ = pathPart;
        factsSkips_ = skip;
        factsFailures_ = count;
        factsError_ = error;
    }
    // Listings of a folder whose path holds pathPart fail with the given
    // error (5, access denied, as for a folder this process may not read).
    void FailListings(const std::string& pathPart, uint32_t error = 5) {
        std::lock_guard<std::mutex> lock(mutex_);
        listPathPart_ = pathPart;
        listError_ = error;
    }
    // Deletes of a path that holds pathPart fail with the given error (5,
    // access denied, as for a file another program holds open).
    void FailDeletesOf(const std::string& pathPart, uint32_t error = 5) {
        std::lock_guard<std::mutex> lock(mutex_);
        deletePathPart_ = pathPart;
        deleteError_ = error;
    }
    // Every delete for which fails(path) is true fails with the given error,
    // until the call is made again with null.
    void FailDeletesWhere(std::function<bool(const std::string& path)> fails, uint32_t error = 5) {
        std::lock_guard<std::mutex> lock(mutex_);
        deleteFails_ = std::move(fails);
        deleteError_ = error;
    }
    // When a handle opened for reading a path that holds pathPart is closed,
    // action runs once (after the close), as another program saving the
    // file just as the reader finished. The action may use the file system.
    void OnCloseOfRead(const std::string& pathPart, std::function<void()> action) {
        std::lock_guard<std::mutex> lock(mutex_);
        closePathPart_ = pathPart;
        closeAction_ = std::move(action);
    }
    // Writes to a handle opened for writing a path that holds pathPart
    // stop after bytes more bytes and fail with 112 (disk full), the bytes
    // that fitted being written: an append cut short.
    void CutWritesTo(const std::string& pathPart, uint64_t bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        cutPathPart_ = pathPart;
        cutRoom_ = bytes;
    }
    // Reads succeed until this many more bytes were read; every read after
    // that fails with the given error (a file cut short under its reader).
    void FailReadsAfterBytes(uint64_t bytes, uint32_t error = 38) {
        std::lock_guard<std::mutex> lock(mutex_);
        readRoom_ = bytes;
        readLimited_ = true;
        readError_ = error;
    }
    // Reads through handles opened for reading a path that holds pathPart
    // succeed until this many more bytes were read through them; every read
    // after that fails with the given error (a disk that refuses the rest of
    // one file, while every other file reads as ever).
    void FailReadsOfAfterBytes(const std::string& pathPart, uint64_t bytes, uint32_t error = 23) {
        std::lock_guard<std::mutex> lock(mutex_);
        pathReadPart_ = pathPart;
        pathReadRoom_ = bytes;
        pathReadError_ = error;
    }
    // Pushes to the disk (Sync) through a handle of a path that holds
    // pathPart fail with the given error (a disk that refuses its flush),
    // until the call is made again with an empty part.
    void FailSyncsOf(const std::string& pathPart, uint32_t error = 1117) {
        std::lock_guard<std::mutex> lock(mutex_);
        syncPathPart_ = pathPart;
        syncError_ = error;
    }
    // The next count writes whose bytes hold text fail with 112 (disk
    // full) having written nothing: one record of a file refused.
    void FailWritesHolding(const std::string& text, int count) {
        std::lock_guard<std::mutex> lock(mutex_);
        refusedText_ = text;
        refusedTextWrites_ = count;
    }
    // Writes are counted but nothing reaches the disk (for very large
    // writes whose content does not matter).
    void DiscardWrites() {
        std::lock_guard<std::mutex> lock(mutex_);
        discardWrites_ = true;
    }

    int MoveCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return moveCalls_;
    }
    int WriteCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return writeCalls_;
    }
    int ReadCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return readCalls_;
    }
    uint64_t BytesWritten() {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytesWritten_;
    }

    bool GetFacts(const std::string& path, QvHostFileFacts* facts) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (factsFailures_ > 0 && path.find(factsPathPart_) != std::string::npos) {
                if (factsSkips_ > 0) {
                    --factsSkips_;
                } else {
                    --factsFailures_;
                    QvFileSystem::SetLastError(factsError_);
                    return false;
                }
            }
        }
        return target_->GetFacts(path, facts);
    }

    bool DeleteFile(const std::string& path) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if ((!deletePathPart_.empty() && path.find(deletePathPart_) != std::string::npos) ||
                (deleteFails_ && deleteFails_(path))) {
                QvFileSystem::SetLastError(deleteError_);
                return false;
            }
        }
        return target_->DeleteFile(path);
    }

    bool Open(const std::string& path, QvOpenMode mode, QvHostRights rights, int* handle) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (openFailures_ > 0 && path.find(openPathPart_) != std::string::npos &&
                openSkips_-- <= 0) {
                --openFailures_;
                *handle = -1;
                QvFileSystem::SetLastError(openError_);
                return false;
            }
        }
        const bool opened = target_->Open(path, mode, rights, handle);
        if (opened) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (mode == QvOpenMode::kRead && closeAction_ &&
                path.find(closePathPart_) != std::string::npos) {
                watchedReads_[*handle] = path;
            }
            if (!syncPathPart_.empty() && path.find(syncPathPart_) != std::string::npos) {
                syncHandles_.insert(*handle);
            }
            if ((mode == QvOpenMode::kRead || mode == QvOpenMode::kReadExclusive) &&
                !pathReadPart_.empty() && path.find(pathReadPart_) != std::string::npos) {
                pathReadHandles_.insert(*handle);
            }
            if (mode != QvOpenMode::kRead && mode != QvOpenMode::kReadExclusive &&
                !cutPathPart_.empty() && path.find(cutPathPart_) != std::string::npos) {
                cutHandles_.insert(*handle);
            }
        }
        return opened;
    }

    void Close(int handle) override {
        target_->Close(handle);
        std::function<void()> action;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            cutHandles_.erase(handle);
            syncHandles_.erase(handle);
            pathReadHandles_.erase(handle);
            if (watchedReads_.erase(handle) > 0 && closeAction_) {
                action = std::move(closeAction_);
                closeAction_ = nullptr;
            }
        }
        if (action) {
            action();
        }
    }

    bool ListDirectory(const std::string& path, std::vector<QvHostDirEntry>* entries) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!listPathPart_.empty() && path.find(listPathPart_) != std::string::npos) {
                entries->clear();
                QvFileSystem::SetLastError(listError_);
                return false;
            }
        }
        return target_->ListDirectory(path, entries);
    }

    bool Move(const std::string& from, const std::string& to) override {
        std::function<bool()> after;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++moveCalls_;
            if ((moveCalls_ >= moveFailFirst_ && moveCalls_ <= moveFailLast_) ||
                (moveFails_ && moveFails_(from, to))) {
                QvFileSystem::SetLastError(moveError_);
                return false;
            }
            if (afterMoveAction_ && to.find(afterMovePathPart_) != std::string::npos)
                after = afterMoveAction_;
        }
        if (!target_->Move(from, to))
            return false;
        if (after && after()) {
            std::lock_guard<std::mutex> lock(mutex_);
            afterMoveAction_ = nullptr;
        }
        return true;
    }

    bool Write(int handle, const void* buffer, uint64_t count, uint64_t* done) override {
        uint64_t allowed = count;
        bool full = false;
        bool discard = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++writeCalls_;
            if (refusedTextWrites_ > 0 &&
                std::string_view(static_cast<const char*>(buffer), count).find(refusedText_) !=
                    std::string_view::npos) {
                --refusedTextWrites_;
                *done = 0;
                QvFileSystem::SetLastError(112);
                return false;
            }
            if (shortWrite_ < allowed) {
                allowed = shortWrite_;
            }
            if (diskLimited_ && diskRoom_ < allowed) {
                allowed = diskRoom_;
                full = true;
            }
            if (diskLimited_) {
                diskRoom_ -= allowed;
            }
            if (cutHandles_.count(handle) > 0) {
                if (cutRoom_ < allowed) {
                    allowed = cutRoom_;
                    full = true;
                }
                cutRoom_ -= allowed;
            }
            bytesWritten_ += allowed;
            discard = discardWrites_;
        }
        bool ok = true;
        if (discard) {
            *done = allowed;
        } else {
            ok = target_->Write(handle, buffer, allowed, done);
        }
        if (ok && full) {
            QvFileSystem::SetLastError(112);
            return false;
        }
        return ok;
    }

    bool Sync(int handle) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (syncHandles_.count(handle) > 0) {
                QvFileSystem::SetLastError(syncError_);
                return false;
            }
        }
        return target_->Sync(handle);
    }

    bool Read(int handle, void* buffer, uint64_t count, uint64_t* done) override {
        bool pathLimited = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++readCalls_;
            if (readFailures_ > 0 || (readLimited_ && readRoom_ == 0)) {
                if (readFailures_ > 0)
                    --readFailures_;
                *done = 0;
                QvFileSystem::SetLastError(readError_);
                return false;
            }
            pathLimited = pathReadHandles_.count(handle) > 0;
            if (pathLimited && pathReadRoom_ == 0) {
                *done = 0;
                QvFileSystem::SetLastError(pathReadError_);
                return false;
            }
        }
        const bool read = target_->Read(handle, buffer, count, done);
        std::lock_guard<std::mutex> lock(mutex_);
        if (read && readLimited_)
            readRoom_ -= std::min<uint64_t>(readRoom_, *done);
        if (read && pathLimited)
            pathReadRoom_ -= std::min<uint64_t>(pathReadRoom_, *done);
        return read;
    }

private:
    QvFileSystem* previous_ = nullptr;
    std::mutex mutex_;
    int moveCalls_ = 0;
    int moveFailFirst_ = 0;
    int moveFailLast_ = -1;
    uint32_t moveError_ = 5;
    std::function<bool(const std::string&, const std::string&)> moveFails_;
    std::string afterMovePathPart_;
    std::function<bool()> afterMoveAction_;
    int writeCalls_ = 0;
    uint64_t shortWrite_ = UINT64_MAX;
    bool diskLimited_ = false;
    uint64_t diskRoom_ = 0;
    uint64_t bytesWritten_ = 0;
    bool discardWrites_ = false;
    int readCalls_ = 0;
    int readFailures_ = 0;
    bool readLimited_ = false;
    uint64_t readRoom_ = 0;
    uint32_t readError_ = 5;
    int openSkips_ = 0;
    int openFailures_ = 0;
    uint32_t openError_ = 0;
    std::string openPathPart_;
    std::string factsPathPart_;
    int factsSkips_ = 0;
    int factsFailures_ = 0;
    std::string deletePathPart_;
    std::function<bool(const std::string&)> deleteFails_;
    uint32_t deleteError_ = 5;
    uint32_t factsError_ = 23;
    std::string listPathPart_;
    uint32_t listError_ = 5;
    std::string closePathPart_;
    std::function<void()> closeAction_;
    std::map<int, std::string> watchedReads_;
    std::string cutPathPart_;
    uint64_t cutRoom_ = 0;
    std::set<int> cutHandles_;
    std::string pathReadPart_;
    uint64_t pathReadRoom_ = 0;
    uint32_t pathReadError_ = 23;
    std::set<int> pathReadHandles_;
    std::string syncPathPart_;
    uint32_t syncError_ = 1117;
    std::set<int> syncHandles_;
    std::string refusedText_;
    int refusedTextWrites_ = 0;
};
