/*
 * Tests the test server over real loopback sockets. Refused arguments go through the whole
 * command, which returns in those cases; a working server would loop on, so that case opens the
 * socket and serves exactly one round instead. The client runs on a second thread while the test
 * thread serves it. Console output is captured per run and compared, which also shows that a
 * served request prints no error.
 */
#include "localservers/qvlocalservercommands.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "net/qvnet.h"
#include "qvsandbox.h"
#include "qvsockets.h"
#include "runtime/qvuplinkrun.h"

namespace {

// A loopback port nobody listens on right now.
int FreePort() {
    uint32_t error = 0;
    int socket = qvhost::CreateTcpSocket(&error);
    // Port 0 lets the system pick an unused port. The number must be read before the socket is
    // closed, since the binding ends with it.
    qvhost::BindTcpSocket(socket, 0, true, &error);
    int port = qvhost::GetBoundPort(socket);
    qvhost::CloseSocket(socket);
    return port;
}

// Sends one request to the port on loopback and reads the answer to its end.
std::string Fetch(int port) {
    uint32_t error = 0;
    int socket = qvhost::ConnectTcpSocketToLoopback(port, &error);
    // Sockets from qvhost report failure as a negative number, unlike those of QvNet, where 0 is
    // the failure. The text returned appears in the message of the failed expectation.
    if (socket < 0) {
        return "<no connection>";
    }
    const char request[] = "GET / HTTP/1.0\r\nHost: localhost\r\n\r\n";
    // One byte less than the array, so that the terminating zero is not sent.
    qvhost::SendOnSocket(socket, request, sizeof request - 1, &error);
    std::string answer;
    char buffer[4096];
    int got;
    // Reads until the server closes the connection (0) or an error occurs (negative). The answer
    // may come in several pieces, so one read would not be enough.
    while ((got = qvhost::ReceiveFromSocket(socket, buffer, sizeof buffer, &error)) > 0) {
        answer.append(buffer, static_cast<size_t>(got));
    }
    qvhost::CloseSocket(socket);
    return answer;
}

}  // namespace

TEST(QvWebServerCommandTest, RefusesAPortThatIsNoNumberAboveZero) {
    QvSandbox sandbox;
    // Text that is no number, the value just below the smallest valid port, and a negative number.
    for (const char* port : {"abc", "0", "-5"}) {
        QvCapturedConsole console;
        QvUplinkRun run(console);
        const char* line[] = {"-webserver", port};
        run.SetCommandLine(line, 2);
        EXPECT_EQ(QvWebServerCommand(run), 1);
        EXPECT_EQ(console.err, std::string("\nERROR: -webserver portNumber not parseable as int=") +
                                   port + "\n\n");
    }
}

TEST(QvWebServerCommandTest, AnswersOnLoopbackOrOnTheAddressGiven) {
    QvSandbox sandbox;
    // The cast gives the null the same type as the two strings; without it the list would have no
    // single element type.
    for (const char* address : {static_cast<const char*>(nullptr), "0.0.0.0", "127.0.0.1"}) {
        const std::string port = std::to_string(FreePort());
        QvCapturedConsole console;
        QvUplinkRun run(console);
        const char* line[] = {"-webserver", port.c_str(), address};
        // With a null address the count is 2, so the third element is never presented as an
        // argument and the loopback default is exercised.
        run.SetCommandLine(line, address != nullptr ? 3 : 2);
        int boundPort = 0;
        int socket = QvOpenWebServerSocket(run, &boundPort);
        // Stops the test here, before a client thread exists that would have to be joined.
        ASSERT_NE(socket, 0) << console.err;
        EXPECT_EQ(std::to_string(boundPort), port);

        std::string answer;
        // Needs its own thread: the round blocks until input arrives, and the fetch blocks until
        // the answer ends. The socket is already listening, so the client may connect before the
        // round begins.
        std::thread client([&] { answer = Fetch(boundPort); });
        EXPECT_TRUE(QvServeOneWebServerRound(run, socket, boundPort));
        // The answer is written by the client thread and may be read only after this join.
        client.join();
        QvNet::CloseTcpSocket(socket);
        EXPECT_NE(answer.find("QVSUCCESS - happy to be working."), std::string::npos) << answer;
        EXPECT_EQ(console.err, "");
    }
}

TEST(QvWebServerCommandTest, AnAddressThatCannotBeListenedOnEndsTheServer) {
    QvSandbox sandbox;
    const std::string port = std::to_string(FreePort());
    QvCapturedConsole console;
    QvUplinkRun run(console);
    const char* line[] = {"-webserver", port.c_str(), "not-an-address"};
    run.SetCommandLine(line, 3);
    // The whole command can be called here because it returns as soon as the socket cannot be
    // opened.
    EXPECT_EQ(QvWebServerCommand(run), 1);
    EXPECT_NE(console.err.find("QvNet::OpenTcpSocketToReceiveData failed to open a QVSOCKET on "
                               "portNum=" +
                               port + ", so exiting.\n\n"),
              std::string::npos)
        << console.err;
}
