/*
 * Checks how the host root follows QV_HOST_ROOT and how a file path is joined to it.
 */
#include "qvhost.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(QvHostTest, RootComesFromEnvironmentWithoutTrailingSlash) {
    struct Case {
        const char* env;
        const char* root;
    } cases[] = {
        {"/tmp/qvroot", "/tmp/qvroot"},
        {"/tmp/qvroot///", "/tmp/qvroot"},
        {"/", "/"},
        {"", "/etc/quorvane"},
    };
    for (const Case& c : cases) {
        setenv("QV_HOST_ROOT", c.env, 1);
        EXPECT_EQ(qvhost::GetHostRoot(), c.root) << c.env;
    }
    // An unset variable takes another branch than the empty one in the table, yet must give the
    // same default.
    unsetenv("QV_HOST_ROOT");
    EXPECT_EQ(qvhost::GetHostRoot(), "/etc/quorvane");
    EXPECT_EQ(qvhost::HostRootPath("registry.json"), "/etc/quorvane/registry.json");
}
