// Several processes append to one log file at once, from the moment the day
// file is created: no line is lost and lines interleave only whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "log/qvlog.h"
#include "qvsandbox.h"

namespace {

TEST(QvLogProcesses, ConcurrentProcessesLoseNoLineAndNeverTearOne) {
    QvSandbox sandbox;
    std::filesystem::create_directories(sandbox.HostPath("C:\\logs\\qvuplink"));
    const std::string dayFile = sandbox.HostPath("C:\\logs\\qvuplink\\qvuplink29.log");
    const int processes = 4;
    const int linesEach = 400;
    // Longer than a pipe's atomic write, so torn writes would show.
    const std::string filler(5000, 'f');
    // Each round starts without the day file: the first lines race to make it.
    for (int round = 0; round < 4; ++round) {
        std::filesystem::remove(dayFile);
        SetLogDirectory("C:\\logs\\qvuplink");
        for (int p = 0; p < processes; ++p) {
            pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                for (int i = 0; i < linesEach; ++i) {
                    QvLogPrintf("INFO: worker=%d line=%d %s", p, i, filler.c_str());
                }
                _exit(0);
            }
        }
        for (int p = 0; p < processes; ++p) {
            int status = 0;
            wait(&status);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        SetLogDirectory(nullptr);

        std::stringstream lines(sandbox.ReadFile("C:\\logs\\qvuplink\\qvuplink29.log"));
        std::map<int, int> perWorker;
        int torn = 0;
        for (std::string line; std::getline(lines, line);) {
            int worker = -1;
            int index = -1;
            size_t at = line.find(" - INFO: worker=");
            if (at != 25 ||
                sscanf(line.c_str() + at, " - INFO: worker=%d line=%d", &worker, &index) != 2 ||
                line.size() < filler.size() ||
                line.compare(line.size() - filler.size(), filler.size(), filler) != 0) {
                ++torn;
                continue;
            }
            ++perWorker[worker];
        }
        EXPECT_EQ(torn, 0) << "round " << round;
        for (int p = 0; p < processes; ++p) {
            EXPECT_EQ(perWorker[p], linesEach) << "round " << round << " worker " << p;
        }
    }
}

}  // namespace
