// The sandbox service manager with a real service program: the fake suite
// program runs as the service through the dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "qvclock.h"
#include "qvsandbox.h"
#include "qvservices.h"
#include "qvtestpaths.h"
#include "qvwaitforline.h"
#include "qvwinerror.h"

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Started by the manager, the program runs as the service: the dispatcher
// hands it its start, a stop becomes the stop control of its handler, and
// the process ends once the service main returned. A second start of a
// running service and a stop of a stopped one are refused.
TEST(QvSandboxServiceManagerTest, StartsAndStopsTheServiceProgram) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.InstallProgram("C:\\Program Files\\Quorvane\\qvfake.exe",
                                       QV_FAKE_SUITE_PROGRAM_PATH));
    auto manager = qvhost::MakeSandboxServiceManager(sandbox.Root());
    qvhost::QvServiceConfig config;
    config.name = "qvfake";
    config.displayName = "Fake";
    config.binaryPath = "\"C:\\Program Files\\Quorvane\\qvfake.exe\"";
    ASSERT_EQ(manager->Create(config), 0u);

    ASSERT_EQ(manager->Start("qvfake"), 0u);
    EXPECT_EQ(QvWaitForWholeLine(sandbox.Root() + "/service.txt"), "running\n");
    EXPECT_EQ(manager->Start("qvfake"), ERROR_SERVICE_ALREADY_RUNNING);
    // The service program was started with no argument.
    EXPECT_EQ(ReadText(sandbox.Root() + "/started.txt"), "qvfake.exe\n");

    ASSERT_EQ(manager->Stop("qvfake"), 0u);
    EXPECT_EQ(ReadText(sandbox.Root() + "/service.txt"), "running\nstopped\n");
    EXPECT_EQ(manager->Stop("qvfake"), ERROR_SERVICE_NOT_ACTIVE);
}

}  // namespace
