// Two real processes updating one locked JSON file: copies of this test
// program, each told its part through the environment. No update is lost.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "files/qvfile.h"
#include "qvsandbox.h"
#include "state/qvjsonutils.h"
#include "state/qvlockedfile.h"

namespace {

constexpr char kFile[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvreports\\contended.json";
constexpr int kChildren = 2;
constexpr int kUpdatesPerChild = 40;

const char* ChildName() {
    // The value is null when the variable is not set, which is how a plain run of the program is
    // told from a child.
    return std::getenv("QV_LOCKED_FILE_CHILD");
}

TEST(QvLockedFileChild, AppendItemsUnderTheLock) {
    if (ChildName() == nullptr) {
        GTEST_SKIP() << "runs only as a child of the contention test";
    }
    QvJsonUtils json;
    for (int i = 0; i < kUpdatesPerChild; ++i) {
        for (;;) {
            // Each try makes a new lock object, and leaving the loop body by continue or break
            // destroys it. The other process can therefore take the lock between two updates.
            QvLockedFile file(kFile, 1.0);
            if (!file.IsLocked()) {
                continue;
            }
            // Reading and writing happen under one hold of the lock. Were the array read before
            // the lock was taken, an item the other child added in between would be overwritten.
            nlohmann::json items = file.Exists() ? json.ParseArray(file) : nlohmann::json::array();
            items.push_back({{"child", ChildName()}, {"n", i}});
            json.WriteArray(items, file);
            break;
        }
    }
}

TEST(QvLockedFileProcessesTest, TwoProcessesLoseNoUpdate) {
    QvSandbox sandbox;
    ASSERT_TRUE(QvFile::MakeSureDirectoryExists("C:\\ProgramData\\Quorvane\\qvdata\\qvreports"));
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string command;
    for (int i = 0; i < kChildren; ++i) {
        command += "QV_LOCKED_FILE_CHILD=c" + std::to_string(i) + " '" + self +
                   "' --gtest_filter=QvLockedFileChild.* >/dev/null 2>&1 & ";
    }
    // The children run in the background, so the shell must wait before the file is read. A plain
    // wait gives 0 whatever the children returned: their work is judged by the 80 items below.
    command += "wait";
    ASSERT_EQ(0, std::system(("sh -c \"" + command + "\"").c_str()));

    nlohmann::json items = nlohmann::json::parse(sandbox.ReadFile(kFile));
    ASSERT_EQ(static_cast<size_t>(kChildren * kUpdatesPerChild), items.size());
    int next[kChildren] = {};
    for (const nlohmann::json& item : items) {
        // The names are "c0" and "c1", so the second character is the index: for "c1", '1' - '0'
        // is 1. This holds for up to ten children.
        int child = item["child"].get<std::string>()[1] - '0';
        EXPECT_EQ(next[child], item["n"].get<int>());  // each child's updates in order
        ++next[child];
    }
    EXPECT_FALSE(QvFile::FileExists((std::string(kFile) + ".lck").c_str()));
    EXPECT_FALSE(QvFile::FileExists((std::string(kFile) + ".tmp").c_str()));
}

}  // namespace
