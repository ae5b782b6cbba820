// The replay of a computer's cached folder tree to the application, without
// a request to the server.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "api/r5/api/apir5calls.h"
#include "api/r5/response/r5treedata.h"
#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "lib/apicontext.h"
#include "lib/backendapi.h"
#include "restapipp_test_support.h"

namespace restapipp {
namespace {

constexpr char kHguid[] = "HG0123456789abcdefabcdef";

// The folders announced through the folder events, in arrival order.
class FolderEventRecorder {
public:
    struct Event {
        int32_t kind;
        int32_t apiId;
        uint64_t id;
        uint64_t parentId;
        std::string hguid;
        std::string reply;
        bool operator==(const Event&) const = default;
        friend void PrintTo(const Event& e, std::ostream* out) {
            *out << "{kind " << e.kind << ", api " << e.apiId << ", id " << std::hex << e.id
                 << ", parent " << e.parentId << std::dec << ", " << e.hguid << ", '" << e.reply
                 << "'}";
        }
    };

    FolderEventRecorder() {
        for (int32_t kind : {kEventRootFoldersLoaded, kEventFolderTreeUpdated,
                             kEventFolderContentsLoaded}) {
            ApiContext::GetInstance(false).updateEventManager.Subscribe(
                kind, &FolderEventRecorder::OnEvent, reinterpret_cast<uint64_t>(this));
        }
    }
    ~FolderEventRecorder() {
        if (ApiContext* context = ApiContext::FindInstance()) {
            for (int32_t kind : {kEventRootFoldersLoaded, kEventFolderTreeUpdated,
                                 kEventFolderContentsLoaded}) {
                context->updateEventManager.Unsubscribe(kind, &FolderEventRecorder::OnEvent);
            }
        }
    }

    // The events once n have arrived (or what arrived within the time).
    std::vector<Event> WaitFor(size_t n, std::chrono::milliseconds within = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, within, [&] { return events_.size() >= n; });
        return events_;
    }

private:
    static void OnEvent(int32_t kind, int32_t code, void*, uint64_t first, uint64_t second,
                        const char* hguid, const char* reply, uint64_t self) {
        auto* recorder = reinterpret_cast<FolderEventRecorder*>(self);
        std::lock_guard<std::mutex> lock(recorder->mutex_);
        recorder->events_.push_back({kind, code, first, second, hguid, reply});
        recorder->changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

class TreeCacheReplayTest : public ::testing::Test {
protected:
    void SetUp() override { context_ = &ApiContext::GetInstance(false); }

    // Caches a folder of the computer as a "load_tree" reply leaves it.
    void CacheFolder(uint64_t id, uint64_t parentId, const std::string& nextFolderId) {
        auto* folder = new CachedR5FolderInfo();
        folder->id = id;
        folder->parentId = parentId;
        folder->hguid = kHguid;
        folder->nextFolderId = nextFolderId;
        std::shared_ptr<R5TreeFileSystemObjectContainer> folders = context_->folderContainers.GetContainer(kHguid, true);
        ASSERT_TRUE(folders->Add(folder));
    }
    // The three caches of the computer, each holding something, for the
    // backup time.
    void CacheTree(const std::string& backupTime) {
        CacheFolder(0x0, 0, "1a");
        CacheFolder(0x1a, 0x0, "2b");
        CacheFolder(0x2b, 0x1a, "");
        context_->folderContainers.GetContainer(kHguid, true)->backupTime = backupTime;
        ASSERT_TRUE(context_->fileTableContainers.GetContainer(kHguid, true)
                        ->Add(new DataR5FileInfoTable(0x2b)));
        DataR5FileInfo ticked(0x2b);
        ticked.id = 7;
        ASSERT_TRUE(context_->fileContainers.GetContainer(kHguid, true)->Add(&ticked));
    }
    bool HasCaches() {
        return context_->folderContainers.GetContainer(kHguid, false) != nullptr ||
               context_->fileTableContainers.GetContainer(kHguid, false) != nullptr ||
               context_->fileContainers.GetContainer(kHguid, false) != nullptr;
    }
    bool HasAllCaches() {
        return context_->folderContainers.GetContainer(kHguid, false) != nullptr &&
               context_->fileTableContainers.GetContainer(kHguid, false) != nullptr &&
               context_->fileContainers.GetContainer(kHguid, false) != nullptr;
    }

    static FolderEventRecorder::Event Loaded(uint64_t id, uint64_t parentId) {
        return {kEventRootFoldersLoaded, kApiUserR5LoadTree, id, parentId, kHguid, ""};
    }

    RestapiSandbox sandbox_;
    ApiContext* context_ = nullptr;
};

// A cache loaded for the backup time asked for is announced folder by
// folder in the order the server gave them; a cache of another time is
// dropped whole, and nothing is announced.
TEST_F(TreeCacheReplayTest, ReplaysTheCacheOfTheSameBackupTimeAndDropsAnyOther) {
    struct Case {
        const char* cached;
        const char* requested;
        bool valid;
    };
    const Case cases[] = {
        {"", "", true},
        {"", "now", true},
        {"now", "", true},
        {"now", "now", true},
        {"2024-02-01 10:00:00", "2024-02-01 10:00:00", true},
        {"2024-02-01 10:00:00", "now", false},
        {"now", "2024-02-01 10:00:00", false},
        {"", "2024-02-01 10:00:00", false},
        {"2024-02-01 10:00:00", "2024-02-01 10:00:01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("cached '") + c.cached + "', asked '" + c.requested + "'");
        context_->folderContainers.Clear();
        context_->fileTableContainers.Clear();
        context_->fileContainers.Clear();
        CacheTree(c.cached);
        FolderEventRecorder recorder;

        EXPECT_EQ(BackendApi::LoadR5TreeFromLocalCache(kHguid, 0, c.requested), c.valid);

        if (c.valid) {
            EXPECT_EQ(recorder.WaitFor(3),
                      (std::vector<FolderEventRecorder::Event>{Loaded(0x0, 0), Loaded(0x1a, 0x0),
                                                               Loaded(0x2b, 0x1a)}));
            EXPECT_TRUE(HasAllCaches());
        } else {
            EXPECT_FALSE(HasCaches());
        }
        // Nothing more follows.
        EXPECT_EQ(recorder.WaitFor(4, std::chrono::milliseconds(c.valid ? 100 : 200)).size(),
                  c.valid ? 3u : 0u);
    }
}

// The replay goes from the folder asked for along the chain, and ends where
// a folder of the chain is not cached.
TEST_F(TreeCacheReplayTest, StartsAtTheFolderAskedForAndStopsAtAFolderNotCached) {
    CacheFolder(0x0, 0, "1a");
    CacheFolder(0x1a, 0x0, "2b");
    CacheFolder(0x2b, 0x1a, "3c");  // 3c was never loaded
    FolderEventRecorder recorder;

    EXPECT_TRUE(BackendApi::LoadR5TreeFromLocalCache(kHguid, 0x1a, "now"));

    EXPECT_EQ(recorder.WaitFor(3, std::chrono::milliseconds(300)),
              (std::vector<FolderEventRecorder::Event>{Loaded(0x1a, 0x0), Loaded(0x2b, 0x1a)}));
    EXPECT_TRUE(HasCaches());
}

TEST_F(TreeCacheReplayTest, RefusesAComputerWithoutACache) {
    CacheFolder(0x0, 0, "");
    FolderEventRecorder recorder;
    EXPECT_FALSE(BackendApi::LoadR5TreeFromLocalCache("HGanothercomputer0000000", 0, "now"));
    EXPECT_FALSE(BackendApi::LoadR5TreeFromLocalCache("", 0, "now"));
    EXPECT_FALSE(BackendApi::LoadR5TreeFromLocalCache(nullptr, 0, "now"));
    EXPECT_TRUE(recorder.WaitFor(1, std::chrono::milliseconds(200)).empty());
    EXPECT_TRUE(HasCaches());
}

// A folder's listing that arrives after the user signed out (the caches
// cleared while the call was on its way) lands in no cache: neither the
// one the call began with, let go, nor a new one of the next session. A
// listing that arrives with its cache in place is cached.
TEST_F(TreeCacheReplayTest, AListingThatArrivesAfterASignOutIsNotCached) {
    for (const bool signedOut : {false, true}) {
        SCOPED_TRACE(signedOut ? "signed out meanwhile" : "still signed in");
        context_->folderContainers.Clear();
        RequestParamsR5BuildFileTree params;
        params.apiId = kApiUserR5LoadTree;
        params.hguid = kHguid;
        params.objectId = "1a";
        params.cacheReply = true;
        ResponseApiUserR5BuildFileTree_LoadTree reply;
        ApiUserR5BuildFileTree call(nullptr, &reply, kApiUserR5LoadTree);
        call.InitFromRequest(&params, &context_->session);

        if (signedOut) {
            context_->folderContainers.Clear();
        }
        reply.folder = std::make_unique<DataR5FolderInfo>();
        reply.folder->id = 0x1a;
        reply.folder->hguid = kHguid;
        call.OnCallSucceeded();

        auto folders = context_->folderContainers.GetContainer(kHguid, false);
        if (signedOut) {
            EXPECT_EQ(folders, nullptr) << "the next session's cache holds the old session's listing";
        } else {
            ASSERT_NE(folders, nullptr);
            auto lock = folders->Lock();
            EXPECT_NE(folders->Find(0x1a), nullptr);
        }
    }
}

}  // namespace
}  // namespace restapipp
