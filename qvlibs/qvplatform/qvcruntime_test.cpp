#include "qvcruntime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "qvsandbox.h"

namespace {

namespace fs = std::filesystem;

// A folder that lost its owner's write bit gets it back; the group's and
// others' bits stay. A link in a folder's place is never followed.
TEST(QvCrtTest, SetsTheOwnerBitsOfTheFolderItselfOnly) {
    QvSandbox sandbox;
    const std::string folder = sandbox.HostPath("C:\\data");
    fs::create_directories(folder);
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
    unsigned mode = 0;
    ASSERT_EQ(qvhost::CrtStatMode("C:\\data", &mode), 0);
    EXPECT_EQ(mode & 0777, 0555u);
    ASSERT_EQ(qvhost::CrtChmodOwnerBits("C:\\data", 0700), 0);
    ASSERT_EQ(qvhost::CrtStatMode("C:\\data", &mode), 0);
    EXPECT_EQ(mode & 0777, 0755u);

    const std::string target = sandbox.HostPath("C:\\target");
    fs::create_directories(target);
    ASSERT_EQ(chmod(target.c_str(), 0555), 0);
    fs::create_directory_symlink(target, sandbox.HostPath("C:\\link"));
    EXPECT_EQ(qvhost::CrtChmodOwnerBits("C:\\link", 0700), ELOOP);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_all,
              fs::perms::owner_read | fs::perms::owner_exec);
    chmod(target.c_str(), 0755);
    EXPECT_EQ(qvhost::CrtStatMode("C:\\missing", &mode), ENOENT);
}

}  // namespace
