// A fake of the suite's programs for the background service's tests,
// installed under their names (qvscanner.exe, qvuplink.exe, the 64-bit
// builds, qvwarden.exe). It reads its arguments as the suite's programs do
// (so a parent hands them over privately) and:
//   - appends one line to "started.txt" of the host root: its file name and
//     its arguments, each after one blank;
//   - appends one line to "visible.txt" of the host root: its command line as
//     the process table shows it to every local user (/proc/self/cmdline),
//     the arguments separated by blanks;
//   - "-is64bit": prints "I am a 64 bit process." when its file name holds
//     "64", else "I am NOT a 64 bit process.";
//   - started with no argument by a service manager (QV_SERVICE_DISPATCH
//     set): runs as that service through the dispatcher, writing
//     "service.txt" of the host root ("running", then "stopped" once its
//     stop control came and the dispatcher returned), and ends with code 0;
//     started so by hand, writes "dispatch failed <error>" there.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "qvhost.h"
#include "qvprocessarguments.h"
#include "qvservices.h"

namespace {

std::atomic<bool> g_stop{false};
std::string g_name;

void WriteServiceState(const std::string& text) {
    std::ofstream(qvhost::HostRootPath("service.txt"), std::ios::app) << text << "\n" << std::flush;
}

void Handler(uint32_t control) {
    if (control == qvhost::kServiceControlStop) {
        g_stop = true;
    }
}

void ServiceMain() {
    if (!qvhost::RegisterServiceControlHandler(g_name.c_str(), Handler)) {
        WriteServiceState("no handler");
        return;
    }
    WriteServiceState("running");
    while (!g_stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int main(int visibleCount, char** visibleArguments) {
    std::vector<std::string> arguments;
    if (!qvhost::ReadProgramArguments(visibleCount, visibleArguments, &arguments)) {
        std::fprintf(stderr, "qvfakesuiteprogram: unreadable private command line\n");
        return 3;
    }
    const std::string self = arguments[0];
    const std::string name = self.substr(self.find_last_of('/') + 1);
    std::string line = name;
    for (size_t i = 1; i < arguments.size(); ++i) {
        line += " " + arguments[i];
    }
    std::ofstream(qvhost::HostRootPath("started.txt"), std::ios::app) << line << "\n" << std::flush;
    std::ifstream table("/proc/self/cmdline");
    std::string visible((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
    while (!visible.empty() && visible.back() == '\0') {
        visible.pop_back();
    }
    std::replace(visible.begin(), visible.end(), '\0', ' ');
    std::ofstream(qvhost::HostRootPath("visible.txt"), std::ios::app) << visible << "\n"
                                                                       << std::flush;

    if (arguments.size() > 1 && arguments[1] == "-is64bit") {
        std::puts(name.find("64") != std::string::npos ? "I am a 64 bit process."
                                                       : "I am NOT a 64 bit process.");
        return 0;
    }
    if (arguments.size() == 1) {
        const char* marker = std::getenv(qvhost::kQvServiceDispatchVariable);
        g_name = marker != nullptr ? marker : "none";
        const uint32_t error = qvhost::StartServiceDispatcher(g_name.c_str(), ServiceMain);
        WriteServiceState(error == 0 ? "stopped" : "dispatch failed " + std::to_string(error));
    }
    return 0;
}
