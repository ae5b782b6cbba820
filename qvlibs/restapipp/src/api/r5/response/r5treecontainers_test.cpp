// The folder-tree cache's maps hand their containers out shared: a
// container the map lets go (a sign-out clears the maps on the window's
// thread) stays whole for whoever still writes into it (a tree reply on the
// library's worker thread).
#include "api/r5/response/r5treecontainers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace restapipp {
namespace {

constexpr char kHguid[] = "HGcomputer00000000000001";

// A folder as a "load_tree" reply caches it, naming the next folder to load.
CachedR5FolderInfo* Folder(uint64_t id, const std::string& next) {
    auto* folder = new CachedR5FolderInfo();
    folder->id = id;
    folder->hguid = kHguid;
    folder->nextFolderId = next;
    return folder;
}

TEST(R5TreeContainerMapTest, AContainerInUseOutlivesTheMapLettingItGo) {
    const struct {
        const char* name;
        std::function<void(R5TreeFileSystemObjectContainerMap&)> letGo;
    } cases[] = {
        {"Clear", [](R5TreeFileSystemObjectContainerMap& map) { map.Clear(); }},
        {"RemoveContainer",
         [](R5TreeFileSystemObjectContainerMap& map) { EXPECT_TRUE(map.RemoveContainer(kHguid)); }},
    };
    for (const auto& c : cases) {
        R5TreeFileSystemObjectContainerMap map(kContainerFolders);
        auto held = map.GetContainer(kHguid, true);
        ASSERT_NE(held, nullptr) << c.name;
        ASSERT_TRUE(held->Add(Folder(0x1, "2"))) << c.name;
        ASSERT_TRUE(map.Holds(kHguid, &*held)) << c.name;

        c.letGo(map);

        // The holder goes on writing and reading what it holds.
        auto lock = held->Lock();
        held->backupTime = "now";
        EXPECT_TRUE(held->Add(Folder(0x2, ""))) << c.name;
        EXPECT_NE(held->Find(0x1), nullptr) << c.name;
        EXPECT_EQ(held->PopNextFolderId(), "2") << c.name;
        EXPECT_EQ(held->Size(), 2u) << c.name;
        // The map no longer has it: a new one starts empty and is another.
        EXPECT_FALSE(map.Holds(kHguid, &*held)) << c.name;
        EXPECT_EQ(map.GetContainer(kHguid, false), nullptr) << c.name;
        auto fresh = map.GetContainer(kHguid, true);
        ASSERT_NE(fresh, nullptr) << c.name;
        EXPECT_EQ(fresh->Size(), 0u) << c.name;
        EXPECT_TRUE(map.Holds(kHguid, &*fresh)) << c.name;
    }
}

// A worker caching folders while another thread clears the map again and
// again (the sanitizer builds watch the memory both touch).
TEST(R5TreeContainerMapTest, AWorkerCachingWhileTheMapIsClearedTouchesNoFreedContainer) {
    R5TreeFileSystemObjectContainerMap map(kContainerFolders);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (uint64_t id = 1; id <= 3000; ++id) {
            auto container = map.GetContainer(kHguid, true);
            auto lock = container->Lock();
            container->backupTime = "now";
            auto* folder = Folder(id, std::to_string(id + 1));
            if (!container->Add(folder)) {
                delete folder;
            }
            container->PopNextFolderId();
            container->Find(id);
        }
        done = true;
    });
    while (!done.load()) {
        map.Clear();
        std::this_thread::yield();
    }
    worker.join();
    map.Clear();
    EXPECT_EQ(map.GetContainer(kHguid, false), nullptr);
}

}  // namespace
}  // namespace restapipp
