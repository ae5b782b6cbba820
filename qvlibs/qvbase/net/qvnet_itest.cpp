// The single-sign-on answer server as a real process on loopback, reached by
// a real HTTP client (curl). Every use of the server's port range lies in
// this one test, so parallel test runs cannot take each other's ports.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/qvnet.h"
#include "qvsandbox.h"
#include "qvsockets.h"
#include "qvtestpaths.h"
#include "qvwaituntil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"

extern char** environ;

namespace {

constexpr int kFirstPort = 63631;
constexpr int kLastPort = 63651;

// Holds a port on loopback the way another program would; -1 when taken.
int HoldPort(int port) {
    uint32_t error = 0;
    int socket = qvhost::CreateTcpSocket(&error);
    if (!qvhost::BindTcpSocket(socket, port, true, &error) ||
        qvhost::ListenOnTcpSocket(socket, 1, &error) != 0) {
        qvhost::CloseSocket(socket);
        return -1;
    }
    return socket;
}

// Waits (for a real process, which on a busy machine takes its time to
// start) until the file exists and holds "</contents>"; "" after a minute.
std::string WaitForXml(QvSandbox& sandbox, const std::string& windowsPath) {
    std::string text;
    const bool whole = QvWaitUntil(
        [&] {
            text = sandbox.ReadFile(windowsPath);
            return text.find("</contents>\n") != std::string::npos;
        },
        60);
    return whole ? text : "";
}

std::string RunToEnd(const std::string& line, int seconds) {
    QvString commandLine(line.c_str());
    std::unique_ptr<QvString> output(QvSystem::RunCommand(&commandLine, true, seconds));
    return output != nullptr
               ? std::string(output->GetCStr(), static_cast<size_t>(output->GetLength()))
               : "<null>";
}

// The upload engine carries the server behind its "-ssowebserver" option.
const std::string kServer = std::string("\"") + QV_UPLINK_PATH + "\" -ssowebserver ";

}  // namespace

TEST(QvNetSsoServerTest, RealServerTakesTheNextFreePortAndWritesTheCodeCurlDelivers) {
    QvSandbox sandbox;
    int held = HoldPort(kFirstPort);
    if (held < 0) {
        GTEST_SKIP() << "port 63631 is in use by another program";
    }

    // 1. A real process, port 63631 taken: it listens on 63632, and curl's
    //    redirect request brings the code into the result file.
    const std::string portFile = "C:\\Users\\qvs100.xml";
    const std::string resultFile = "C:\\Users\\qvf100.xml";
    // Started as the suite starts its programs: from a drive path.
    const std::string installed = "C:\\Program Files\\Quorvane\\qvuplink.exe";
    ASSERT_TRUE(sandbox.InstallProgram(installed, QV_UPLINK_PATH));
    QvString start(
        ("\"" + installed + "\" -ssowebserver \"" + portFile + "\" \"" + resultFile + "\"")
            .c_str());
    ASSERT_TRUE(QvSystem::RunCommandAsyncHidden(&start));
    std::string ports = WaitForXml(sandbox, portFile);
    EXPECT_EQ(ports,
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
              "<info openportnum=\"63632\" errors_opening_port=\"none\" />\n</contents>\n");

    std::string page = RunToEnd("curl -s -S --max-time 30 http://localhost:63632/favicon.ico", 60);
    EXPECT_EQ(page, "File not found");
    page = RunToEnd(
        "curl -s -S --max-time 30 "
        "\"http://localhost:63632/?state=st&code=4%2F0Ab%26x%3Cy&scope=email\"",
        60);
    EXPECT_NE(page.find("You have been signed into your Quorvane account."), std::string::npos)
        << page;
    EXPECT_EQ(WaitForXml(sandbox, resultFile),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
              "<info code=\"4/0Ab&amp;x&lt;y\" errors_to_report=\"none\" />\n"
              "<more_info raw_code_bytes=\"4%2F0Ab%26x%3Cy\" />\n</contents>\n");
    EXPECT_EQ(std::filesystem::status(sandbox.HostPath(resultFile)).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // 2. In this process, on the test clock: a request after the time limit
    //    ends the server without a result.
    const std::string portFile2 = "C:\\Users\\qvs101.xml";
    QvString portName(portFile2.c_str());
    QvString resultName("C:\\Users\\qvf101.xml");
    bool result = false;
    std::thread server(
        [&] { result = QvNet::RunSingleSignOnWebServerLocally(&portName, &resultName); });
    std::string ports2 = WaitForXml(sandbox, portFile2);
    size_t at = ports2.find("openportnum=\"");
    int port = at == std::string::npos ? 0 : std::stoi(ports2.substr(at + 13));
    EXPECT_GT(port, kFirstPort);
    sandbox.Clock().Advance(302000);
    RunToEnd("curl -s --max-time 30 http://localhost:" + std::to_string(port) + "/favicon.ico", 60);
    server.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(sandbox.ReadFile("C:\\Users\\qvf101.xml"), "");

    // 3. Every port of the range taken: the port file says so and the
    //    process ends with a failure.
    std::vector<int> holds;
    for (int p = kFirstPort + 1; p <= kLastPort; ++p) {
        int socket = HoldPort(p);
        if (socket >= 0)
            holds.push_back(socket);
    }
    if (holds.size() == static_cast<size_t>(kLastPort - kFirstPort)) {
        RunToEnd(kServer + "\"C:\\Users\\qvs102.xml\" \"C:\\Users\\qvf102.xml\"", 60);
        EXPECT_EQ(sandbox.ReadFile("C:\\Users\\qvs102.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
                  "<info openportnum=\"0\" errors_opening_port=\"could_not_find_open_port\" "
                  "/>\n</contents>\n");
    }
    for (int socket : holds)
        qvhost::CloseSocket(socket);
    qvhost::CloseSocket(held);
}

// A starter that fails or is killed while its answer server waits for the
// browser takes the server with it: the port is free again at once, not
// after the server's five minutes.
TEST(QvNetSsoServerTest, AnswerServerEndsWithTheProgramThatStartedIt) {
    QvSandbox sandbox;
    int held = HoldPort(kFirstPort);
    if (held < 0) {
        GTEST_SKIP() << "port 63631 is in use by another program";
    }
    // The starter: a shell that starts the server and waits for it.
    std::string line = std::string("'") + QV_UPLINK_PATH +
                       "' -ssowebserver 'C:\\Users\\qvs103.xml' 'C:\\Users\\qvf103.xml' & wait";
    std::vector<std::string> args = {"/bin/sh", "-c", line};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t starter = -1;
    ASSERT_EQ(posix_spawn(&starter, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    const std::string ports = WaitForXml(sandbox, "C:\\Users\\qvs103.xml");
    const size_t at = ports.find("openportnum=\"");
    const int port = at == std::string::npos ? 0 : std::stoi(ports.substr(at + 13));
    kill(starter, SIGKILL);
    int status = 0;
    waitpid(starter, &status, 0);
    qvhost::CloseSocket(held);
    ASSERT_GT(port, kFirstPort) << ports;

    // Its port can be taken again once the server has ended.
    int again = -1;
    QvWaitUntil([&] { return (again = HoldPort(port)) >= 0; }, 30);
    EXPECT_GE(again, 0) << "the answer server outlived its starter on port " << port;
    if (again >= 0) {
        qvhost::CloseSocket(again);
    } else {
        RunToEnd("curl -s --max-time 30 \"http://localhost:" + std::to_string(port) +
                     "/?state=st&code=end\"",
                 60);
    }
}
