/*
 * Loads files with their facts and SHA-1 before they are needed, either in the calling thread's
 * own time or behind it on a background thread. Each background reader enters itself in a
 * process-wide list, guarded by a mutex, on Start and leaves it on destruction. An exit handler
 * walks that list and joins what still runs.
 */
#include "send/qvreadahead.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "files/qvfile.h"
#include "files/qvfilereadofsize.h"
#include "qvprocessors.h"
#include "system/qvparallel.h"
#include "text/qvutil.h"

namespace {

// The background readers whose sets are being read, for the process's end.
std::mutex g_readingMutex;
std::vector<QvBackgroundReadAhead*>& Reading() {
    static auto* reading = new std::vector<QvBackgroundReadAhead*>();  // outlives every exit
    return *reading;
}

void WaitForReadingAtExit() {
    std::lock_guard<std::mutex> lock(g_readingMutex);
    // Joining under the mutex cannot deadlock with the reading thread, which does not take it.
    for (QvBackgroundReadAhead* reader : Reading()) {
        reader->Wait();
    }
}

}  // namespace

QvHeapBytes QvReadAheadFile::TakeData() {
    count = 0;
    return std::move(data);
}

void QvReadFilesAhead(const std::vector<QvReadAheadFile*>& files, int64_t mostBytes) {
    // Runs on several threads without a lock, because each index writes only its own file object.
    // The list must therefore not name the same object twice.
    auto readOne = [&files, mostBytes](int32_t i) {
        QvReadAheadFile& file = *files[static_cast<size_t>(i)];
        file.exists = QvFile::GetInfoAboutFileOrDir(file.path.GetCStr(), &file.before);
        if (!file.exists || file.before.fileSizeInBytes > mostBytes) {
            return;
        }
        // The facts just taken give the size: a file that changes meanwhile
        // shows in the facts after the read.
        file.data.reset(reinterpret_cast<unsigned char*>(QvReadFileIntoBufOfSize(
            file.path.GetCStr(), file.before.fileSizeInBytes, &file.count)));
        if (file.data == nullptr) {
            return;
        }
        QvUtil::Sha1HexOfBuffer(file.data.get(), file.count, &file.sha1);
        file.afterKnown = QvFile::GetInfoAboutFileOrDir(file.path.GetCStr(), &file.after);
    };
    QvForEachIndexInParallel(static_cast<int32_t>(files.size()), QvUsableProcessorCount(), readOne);
}

void QvBackgroundReadAhead::Start(std::vector<QvReadAheadFile*> files, int64_t mostBytes) {
    // Needed before reader_ is assigned below: assigning to a std::thread that is still joinable
    // ends the program.
    Wait();
    static const bool registered = std::atexit(WaitForReadingAtExit) == 0;
    (void)registered;
    {
        std::lock_guard<std::mutex> lock(g_readingMutex);
        // A reader stays listed between sets, so a second Start must not add it again.
        if (std::find(Reading().begin(), Reading().end(), this) == Reading().end()) {
            Reading().push_back(this);
        }
    }
    try {
        // The list is copied into the thread but the file objects are not, so they must live until
        // Wait returns.
        reader_ = std::thread([files, mostBytes] { QvReadFilesAhead(files, mostBytes); });
    } catch (const std::system_error&) {
        QvReadFilesAhead(files, mostBytes);  // no thread to be had: read them now
    }
}

QvBackgroundReadAhead::~QvBackgroundReadAhead() {
    // Waits before taking the mutex, so other readers are not held up by this one's disk reads.
    Wait();
    std::lock_guard<std::mutex> lock(g_readingMutex);
    Reading().erase(std::remove(Reading().begin(), Reading().end(), this), Reading().end());
}

void QvBackgroundReadAhead::Wait() {
    if (reader_.joinable()) {
        reader_.join();
    }
}
