/*
 * Checks that a kept folder becomes current again after a switch, both under its old name and
 * after a rename. The current folder belongs to the whole process, so the fixture remembers the
 * test program's own and restores it after each test.
 */
#include "qvkeptcurrentfolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qvsandbox.h"

namespace {

namespace fs = std::filesystem;

class QvKeptCurrentFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::create_directories(sandbox_.Root() + "/kept"));
        ASSERT_TRUE(fs::create_directories(sandbox_.Root() + "/other"));
        testsOwn_ = fs::current_path();
    }
    // The test program's own folder is current again, whatever a case did.
    void TearDown() override { fs::current_path(testsOwn_); }

    // Destroyed after TearDown has run, when the process no longer stands in one of its folders.
    QvSandbox sandbox_;
    fs::path testsOwn_;
};

TEST_F(QvKeptCurrentFolderTest, TheKeptFolderBecomesCurrentAgainEvenAfterARename) {
    const struct Case {
        const char* name;
        bool renamed;
    } cases[] = {{"as it was", false}, {"renamed meanwhile", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kept = sandbox_.Root() + "/kept";
        fs::current_path(kept);
        qvhost::QvKeptCurrentFolder folder;
        ASSERT_TRUE(folder.IsKept());
        fs::current_path(sandbox_.Root() + "/other");
        std::string expected = kept;
        if (c.renamed) {
            expected = sandbox_.Root() + "/kept and renamed";
            fs::rename(kept, expected);
        }
        ASSERT_TRUE(folder.MakeCurrentAgain());
        // The host reports the current folder with links resolved, so the expected path is
        // resolved too.
        EXPECT_EQ(fs::current_path(), fs::canonical(expected));
        if (c.renamed) {
            // The old name is put back so that a row added after this one finds its folder.
            fs::rename(expected, kept);
        }
    }
}

}  // namespace
