/*
 * Four helpers that keep no state of their own: two work on names and paths, two look into the
 * REST library's shared restore maps and request worker. Where the library has no instance yet,
 * these count it as having nothing running.
 */
#include "helpers/dialoghelpers.h"

#include "lib/apicontext.h"
#include "qvclock.h"
#include "qvprocess.h"
#include "restore_processor/restoreprocessormaps.h"
#include "utils/fileutils.h"
#include "utils/stringutils.h"

std::string GetFileExtension(const std::string& utf8Name) {
    const size_t dot = utf8Name.rfind('.');
    return dot == std::string::npos ? "." : utf8Name.substr(dot);
}

uint32_t RevealInFileManager(const std::vector<std::u16string>& paths) {
    if (paths.empty()) return kRevealInvalidArgument;
    for (const std::u16string& path : paths) {
        if (!restapipp::FileUtils::Exists(path)) return kRevealFileNotFound;
    }
    // The folder: the first path without its last component and the
    // separators before it.
    std::u16string folder = paths.front();
    size_t end = folder.find_last_of(u"\\/");
    if (end != std::u16string::npos) {
        while (end > 0 && (folder[end - 1] == u'\\' || folder[end - 1] == u'/')) --end;
        // A file in a drive's root keeps one separator: for C:\a.txt `end` is 2, and cutting there
        // would leave C:, which means the drive's current folder, so three characters stay.
        folder.resize(end == 2 && folder[1] == u':' ? 3 : end);
    }
    qvhost::OpenWithHostOpener(restapipp::StringUtils::WideToUtf8(folder));
    return kRevealOk;
}

bool IsDestinationInUse(const std::u16string& folder) {
    const std::string wanted = restapipp::StringUtils::WideToUtf8(folder);
    restapipp::RestoreProcessorMaps* maps = restapipp::RestoreProcessorMaps::FindInstance();
    if (maps == nullptr) return false;
    restapipp::RestoreProcessorMap& active = maps->active;
    // Held for the whole walk, because the registry may otherwise move or drop a restore
    // meanwhile.
    std::lock_guard<std::recursive_mutex> lock(active.mutex);
    for (const auto& [key, restore] : active.restores) {
        if (!restore) continue;
        const restapipp::ConfigRestore& config = restore->restoreConfig;
        if (config.GetDestinationType() != restapipp::kDestinationFolder) continue;
        if (config.GetDestinationFolder() == wanted) return true;
    }
    return false;
}

void WaitForPendingRequests(const std::function<int64_t()>& pendingCount) {
    auto pending = pendingCount ? pendingCount : []() -> int64_t {
        restapipp::ApiContext* context = restapipp::ApiContext::FindInstance();
        return context != nullptr ? context->asyncProcessor.worker.PendingCount() : 0;
    };
    qvhost::QvClock* clock = qvhost::GetClock();
    const int64_t start = clock->MonotonicMilliseconds();
    while (pending() != 0) {
        clock->SleepMilliseconds(100);
        // Looked at after each sleep, so the wait ends at the first look from 30000 ms on, and the
        // caller is not told that requests are still pending.
        if (clock->MonotonicMilliseconds() - start > 29999) break;
    }
}
