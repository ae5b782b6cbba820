// "summary.json" of an ended restore: what is written is read back, keys
// with or without their order prefix; a restore without a folder writes
// nothing anywhere.

#include "restore_processor/restoreprocessorsummaryinfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "restapipp_test_support.h"
#include "restore_processor/restoreprocessor.h"
#include "restore_processor/restoreprocessormaps.h"

namespace restapipp {
namespace {

// Checks how a restore's summary counters and its folder behave, working on real RestoreProcessor
// objects. The fixture empties the restore maps and the restore folder and runs the load steps; a
// test then gets its restore from MakeRestore and drives summaryInfo, progressInfo or
// ProcessorLocationUpdate on it. The maps are one shared instance, so a restore from an earlier
// test or case would remain visible without the reset between them.
constexpr char kHguid[] = "HG0123456789abcdefabcdef";

class RestoreSummaryTest : public ::testing::Test {
protected:
    // The folder on disk is removed before LoadStep runs, so what an earlier test wrote is gone by
    // the time the maps load. Also called by hand from the first test.
    void SetUp() override {
        RestoreProcessorMaps::ResetForTesting();
        std::filesystem::remove_all(sandbox_.Host().HostPath(RestapiSandbox::kRestoreFolder));
        for (int step = 0; step < 3; ++step)
            RestoreProcessorMaps::GetInstance().LoadStep();
    }
    void TearDown() override { RestoreProcessorMaps::ResetForTesting(); }

    // A restore with an id; a fresh one starts from zero counters.
    RestoreProcessor* MakeRestore(const std::string& restoreId) {
        RestoreProcessor* restore = RestoreProcessorMaps::GetInstance().active.CreateRestore(nullptr, kHguid);
        restore->SetRestoreId(restoreId);
        return restore;
    }

    RestapiSandbox sandbox_;
};

TEST_F(RestoreSummaryTest, CountersAreReadBackWithOrWithoutTheirOrderPrefix) {
    // Built so that a reader taking the stored values as they come would fail: "downloaded" stands
    // before "selected", and "remaining" is stored as 0. The expected values are derived, 10 - 4 =
    // 6 files and 1000 - 400 = 600 bytes; the skipped file is not subtracted.
    const std::string counters =
        R"({"downloaded":{"bytes":400,"files":4},"selected":{"bytes":1000,"files":10},)"
        R"("skipped":{"bytes":100,"files":1},"remaining":{"bytes":0,"files":0}})";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"plain keys", R"({"counters":)" + counters + R"(,"general":{"restoreId":"r1"}})"},
        {"ordered keys", R"({"01:general":{"restoreId":"r1"},"02:counters":)" + counters +
                             R"(,"03:performance":{}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework has run SetUp once already; running it again gives each case empty maps,
        // so "r1" can be created in both. A failed ASSERT leaves the loop early, and the
        // framework's own TearDown then does the reset.
        SetUp();
        RestoreProcessor* restore = MakeRestore("r1");
        ASSERT_TRUE(restore->summaryInfo.InitFromJson(c.text));
        const RestoreProcessorProgressInfo& progress = restore->progressInfo;
        EXPECT_EQ(progress.files.GetValue(kCounterSelected), 10);
        EXPECT_EQ(progress.files.GetValue(kCounterDownloaded), 4);
        EXPECT_EQ(progress.files.GetValue(kCounterRemaining), 6) << "a half-done restore is not done";
        EXPECT_EQ(progress.files.GetValue(kCounterSkipped), 1);
        EXPECT_EQ(progress.bytes.GetValue(kCounterSelected), 1000);
        EXPECT_EQ(progress.bytes.GetValue(kCounterRemaining), 600);
        TearDown();
    }
    // The last pass of the loop ended with TearDown, so the maps have to be loaded again before
    // MakeRestore.
    SetUp();
    EXPECT_FALSE(MakeRestore("r2")->summaryInfo.InitFromJson(R"({"general":{"restoreId":"r2"}})"))
        << "a summary without counters";
}

TEST_F(RestoreSummaryTest, WhatIsSavedIsLoadedAgain) {
    RestoreProcessor* restore = MakeRestore("r-saved");
    // "remaining" is left unset here; the values expected after loading come from 10 - 4 and 5000
    // - 2000.
    restore->progressInfo.files.SetValue(kCounterSelected, 10);
    restore->progressInfo.files.SetValue(kCounterDownloaded, 4);
    restore->progressInfo.bytes.SetValue(kCounterSelected, 5000);
    restore->progressInfo.bytes.SetValue(kCounterDownloaded, 2000);
    ASSERT_TRUE(restore->summaryInfo.Save());

    // A second restore under the same id has its own summaryInfo and no counters set by the test,
    // so the figures checked below have to come from the file.
    RestoreProcessor* again = MakeRestore("r-saved");
    again->ProcessorLocationUpdate();
    ASSERT_TRUE(again->summaryInfo.Load());
    EXPECT_EQ(again->progressInfo.files.GetValue(kCounterRemaining), 6);
    EXPECT_EQ(again->progressInfo.bytes.GetValue(kCounterRemaining), 3000);
}

// The restore's thread moves its folder when the restore ends while the
// client's window opens its logs: the window gets one folder or the other,
// whole.
TEST_F(RestoreSummaryTest, TheFolderIsReadWholeWhileTheRestoreMovesIt) {
    RestoreProcessor* restore = MakeRestore("r-moving");
    restore->restoreState.store(kRestoreStateActive);
    restore->ProcessorLocationUpdate();
    const std::u16string active = restore->RestoreFolder();
    ASSERT_FALSE(active.empty());
    std::atomic<bool> done{false};
    // Even passes store the completed state and odd ones the active state. The last pass is 199,
    // an odd one, so the restore ends in the active folder, as the final check expects.
    std::thread mover([&] {
        for (int i = 0; i < 200; ++i) {
            restore->restoreState.store(i % 2 == 0 ? kRestoreStateCompletedSuccess : kRestoreStateActive);
            restore->ProcessorLocationUpdate();
        }
        done = true;
    });
    std::u16string completed;
    int torn = 0;
    while (!done) {
        const std::u16string folder = restore->RestoreFolder();
        if (folder != active) {
            // The first folder that differs from the active one becomes the yardstick; a later
            // reading that equals neither of the two counts as torn.
            if (completed.empty()) completed = folder;
            if (folder != completed) ++torn;
        }
    }
    mover.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(restore->RestoreFolder(), active);
}

// An id that cannot name a folder gives the restore none: its summary is
// not written into the working folder (or anywhere), and Save says so.
TEST_F(RestoreSummaryTest, ARestoreWithoutAFolderWritesNoSummary) {
    const std::filesystem::path current = std::filesystem::current_path();
    // Noted beforehand because the working folder may already hold such a file; the checks ask
    // that nothing changed, not that the file is absent.
    const bool there = std::filesystem::exists(current / "summary.json");
    for (const char* id : {"two words", "..", "a\\b"}) {
        SCOPED_TRACE(id);
        RestoreProcessor* restore = MakeRestore(id);
        EXPECT_FALSE(restore->summaryInfo.Save());
        EXPECT_TRUE(restore->RestoreFolder().empty());
        EXPECT_EQ(std::filesystem::exists(current / "summary.json"), there);
        // With an empty folder, joining it to the file name could leave just the relative name, so
        // the same place is also checked through FileUtils.
        EXPECT_EQ(FileUtils::Exists(std::string("summary.json")), there);
    }
    if (!there)
        std::filesystem::remove(current / "summary.json");  // left by a failing run
}

}  // namespace
}  // namespace restapipp
