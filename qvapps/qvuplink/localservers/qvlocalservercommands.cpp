/*
 * Runs two local web servers from the command line. The test server opens one listening socket and
 * then serves rounds until accept fails, handling at most one connection per round on the calling
 * thread. Opening and serving are separate steps so that a caller can run a single round and close
 * the socket itself. The sign-on server first ties its life to the program that started it and
 * then leaves the whole exchange to QvNet.
 */
#include "localservers/qvlocalservercommands.h"

#include "log/qvlog.h"
#include "net/qvnet.h"
#include "qvplatformprocess.h"
#include "qvprocess.h"
#include "runtime/qvuplinkrun.h"

namespace {

int ProcessId() {
    return static_cast<int>(QvPlatformCurrentProcessId());
}

}  // namespace

// Gives 0 for every failure, after printing the error, so the caller need not report it again. The
// port is written even when it is refused. A non-zero socket belongs to the caller, who must close
// it.
int QvOpenWebServerSocket(QvUplinkRun& run, int* port) {
    *port = run.Argument(1)->ToInt(0);
    // ToInt(0) turns unreadable text into 0, so one test covers "abc", "0" and "-5".
    if (*port < 1) {
        QvString message("ERROR: -webserver portNumber not parseable as int=");
        message.Append(run.Argument(1));
        QvLogAndPrintError(run, message);
        return 0;
    }
    QvLogPrintf(
        "-webserver command line (processId=%d) about to launch web server listening on "
        "portNum = %d",
        ProcessId(), *port);
    const QvString* address = run.Argument(2);
    // The address decides how far the server can be reached: without one, only connections from
    // this machine are taken.
    int socket = address != nullptr
                     ? QvNet::OpenTcpSocketToReceiveData_OnAddress(*port, address->GetCStr())
                     : QvNet::OpenTcpSocketToReceiveData_FromLocalConnectionsOnly(*port);
    if (socket == 0) {
        QvString message;
        message.Format(
            "ERROR: -webserver command line (processId=%d) "
            "QvNet::OpenTcpSocketToReceiveData failed to open a QVSOCKET on portNum=%d, so "
            "exiting.",
            ProcessId(), *port);
        QvLogAndPrintError(run, message);
    }
    return socket;
}

bool QvServeOneWebServerRound(QvUplinkRun& run, int socket, int port) {
    // Running out of time is no failure: true sends the caller into the next round with the same
    // listening socket.
    if (!QvNet::BlockUntilInputOnTcpSocket(socket)) {
        QvLogPrintf(
            " -webserver command line (processId=%d) QvNet::BlockUntilInputOnTcpSocket timed out "
            "waiting for input on portNum=%d",
            ProcessId(), port);
        return true;
    }
    QvLogPrintf(
        " -webserver command line (processId=%d) QvNet::BlockUntilInputOnTcpSocket says there is "
        "input on portNum=%d, so processing that now",
        ProcessId(), port);
    QvSocketAddress client;
    int connection = QvNet::AcceptInputOnTcpSocket(socket, &client);
    // Here 0 means failure, as with the listening socket. No connection exists then, so there is
    // nothing to close before leaving.
    if (connection == 0) {
        QvString message;
        message.Format(
            "ERROR: -webserver command line (processId=%d) QvNet::AcceptInputOnTcpSocket failed "
            "accept on portNum=%d, so exiting.",
            ProcessId(), port);
        QvLogAndPrintError(run, message);
        return false;
    }
    // A request that fails is only logged. The round still gives true, so one bad request does not
    // end the server.
    if (QvNet::ProcessHttpRequestOnTcpSocket(connection, &client)) {
        QvLogPrintf("-webserver command line (processId=%d) now closing request transaction socket",
                    ProcessId());
    } else {
        QvLogPrintf(
            "ERROR: -webserver command line (processId=%d) QvNet::ProcessHttpRequestOnTcpSocket "
            "failed to process request",
            ProcessId());
    }
    // Reached after success and failure alike; without it each round would leave a connection open
    // and its client waiting for the end of the answer.
    QvNet::CloseTcpSocket(connection);
    return true;
}

int QvWebServerCommand(QvUplinkRun& run) {
    int port = 0;
    int socket = QvOpenWebServerSocket(run, &port);
    if (socket == 0) {
        return 1;
    }
    // The body is empty because the round does all the work in the condition. The loop ends only
    // when a round gives false, so this command has no successful end and both of its exits return
    // 1.
    while (QvServeOneWebServerRound(run, socket, port)) {
    }
    QvNet::CloseTcpSocket(socket);
    return 1;
}

int QvSsoWebServerCommand(QvUplinkRun& run) {
    // The answer is for the program that started this server: when that
    // program ends, so does the server, and its port is free again.
    if (!qvhost::EndWithStarter()) {
        QvLogPrintf(
            "ERROR: -ssowebserver command line (processId=%d) - the program that started the "
            "answer server has ended, so nobody waits for its answer: exiting",
            ProcessId());
        // Leaves before the server is run, so no sign-on answer is waited for.
        return 1;
    }
    QvLogPrintf(
        " -ssowebserver command line (processId=%d) about to run "
        "QvNet::RunSingleSignOnWebServerLocally",
        ProcessId());
    bool result = QvNet::RunSingleSignOnWebServerLocally(run.Argument(1), run.Argument(2),
                                                         run.ArgumentText(3));
    QvLogPrintf(
        " -ssowebserver command line (processId=%d) after QvNet::RunSingleSignOnWebServerLocally, "
        "result=%s",
        ProcessId(), result ? "true" : "false");
    QvLog("");
    return result ? 0 : 1;
}
