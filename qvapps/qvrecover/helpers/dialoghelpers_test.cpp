/*
 * Puts two restores straight into the active map, one to a chosen folder and one to the original
 * locations, and asks IsDestinationInUse about several spellings of their folders.
 */
#include <gtest/gtest.h>

#include "helpers/dialoghelpers.h"
#include "restapipp_test_support.h"
#include "restore_processor/restoreprocessormaps.h"

namespace {

using restapipp::RestoreProcessorMaps;

TEST(DestinationInUseTest, OnlyAnActiveRestoreToExactlyThatFolderCounts) {
    restapipp::RestapiSandbox sandbox;
    // The maps are one instance for the whole process, so they are reset before and after the
    // test.
    RestoreProcessorMaps::ResetForTesting();
    RestoreProcessorMaps& maps = RestoreProcessorMaps::GetInstance();
    restapipp::RestoreProcessor* toFolder = maps.active.FindOrCreate(maps.NewKey(), true);
    ASSERT_NE(toFolder, nullptr);
    toFolder->restoreConfig.SetDestinationType(restapipp::kDestinationFolder);
    toFolder->restoreConfig.SetDestinationFolder("C:\\Users\\ann\\Restored");
    restapipp::RestoreProcessor* inPlace = maps.active.FindOrCreate(maps.NewKey(), true);
    inPlace->restoreConfig.SetDestinationType(restapipp::kDestinationOriginalLocationAndOverwrite);
    // This folder is set as well, so the Elsewhere case is refused for its destination type and
    // not for lack of an equal folder.
    inPlace->restoreConfig.SetDestinationFolder("C:\\Users\\ann\\Elsewhere");
    struct Case {
        std::u16string folder;
        bool inUse;
    } cases[] = {
        {u"C:\\Users\\ann\\Restored", true},
        {u"c:\\users\\ann\\restored", false},
        {u"C:\\Users\\ann\\Restored\\", false},
        {u"C:/Users/ann/Restored", false},
        {u"C:\\Users\\ann\\Elsewhere", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsDestinationInUse(c.folder), c.inUse);
    RestoreProcessorMaps::ResetForTesting();
}

}  // namespace
