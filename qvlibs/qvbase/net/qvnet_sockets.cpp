// QvNet: TCP sockets, line reading and the test web server's answer.
#include <cstring>
#include <string>

#include "log/qvlog.h"
#include "net/qvnet.h"
#include "qvclock.h"
#include "qvplatformprocess.h"
#include "qvsockets.h"
#include "text/qvstring.h"

namespace {

// This is one wait of BlockUntilInputOnTcpSocket. When it runs out the method returns false, which
// gives a server loop the chance to check its own time limit while no client connects.
constexpr int kInputWaitMs = 5000;
// The limit holds for each single byte read and each single send, not for a whole line or answer.
// A limit on a whole line comes only from the deadline given to MyReadLineWithDeadline.
constexpr int kByteWaitMs = 60000;
// Each byte read counts, line ending included, and the line feed must be among them. A line ended
// by CR LF can therefore carry at most 1999 bytes of text.
constexpr int kMaxLineBytes = 2001;
// After an answer, what the client still sends is read and dropped for at
// most this long and this much before the connection is closed.
constexpr int64_t kLingerMs = 1000;
// The total is checked before each read, so the last read can go past it by less than one
// 4096-byte buffer.
constexpr int kLingerMaxBytes = 1024 * 1024;

int ProcessId() {
    return static_cast<int>(QvPlatformCurrentProcessId());
}

// Listens on the port of one address: loopback only, every interface, or
// the IPv4 address given (when address is not null).
int OpenListening(int port, bool loopbackOnly, const char* address) {
    const char* name = address != nullptr ? "QvNet::OpenTcpSocketToReceiveData_OnAddress"
                       : loopbackOnly ? "QvNet::OpenTcpSocketToReceiveData_FromLocalConnectionsOnly"
                                      : "QvNet::OpenTcpSocketToReceiveData";
    if (port < 1) {
        QvLogPrintf("ERROR: %s called with zero or less portNum=%d", name, port);
        return 0;
    }
    uint32_t error = 0;
    int socket = qvhost::CreateTcpSocket(&error);
    // The host layer reports failure as a negative number, while the public QvNet open methods
    // report it as 0. This function translates between the two, and callers test for 0.
    if (socket < 0) {
        QvLogPrintf("ERROR: %s, ERROR: the system call \"socket()\" returned INVALID_SOCKET", name);
        return 0;
    }
    bool bound = address != nullptr ? qvhost::BindTcpSocketToAddress(socket, port, address, &error)
                                    : qvhost::BindTcpSocket(socket, port, loopbackOnly, &error);
    // From here on each failing path has to close the socket itself, because the caller gets only
    // 0 and has no handle left to close.
    if (!bound) {
        QvLogPrintf("ERROR: %s, bind failed with WSAGetLastError=%u", name, error);
        qvhost::CloseSocket(socket);
        return 0;
    }
    QvLogPrintf("%s, (processId=%d) bind on portNum=%d succeeded.", name, ProcessId(), port);
    int result = qvhost::ListenOnTcpSocket(socket, 128, &error);
    if (result != 0) {
        QvLogPrintf("ERROR: %s, listen failed with listenResult=%d, WSAGetLastError=%u", name,
                    result, error);
        qvhost::CloseSocket(socket);
        return 0;
    }
    return socket;
}

// The request line's text with the printable ASCII kept and the rest shown
// as "?", at most 500 bytes.
void AppendPrintablePrefix(const QvString* line, QvString* out) {
    // The placeholder keeps the log message from ending in nothing when no text was collected.
    if (line->IsEmpty()) {
        out->Append("NullLine");
        return;
    }
    int32_t count = line->GetLength() < 500 ? line->GetLength() : 500;
    for (int32_t i = 0; i < count; ++i) {
        unsigned char c = static_cast<unsigned char>(line->GetCharAt(i));
        // The replacement works on bytes, not characters: a tab becomes one "?", and a two-byte
        // UTF-8 character such as "é" becomes two.
        out->AppendChar(c < 0x20 || c >= 0x80 ? '?' : static_cast<char>(c));
    }
}

}  // namespace

int QvNet::OpenTcpSocketToReceiveData(int port) {
    return OpenListening(port, false, nullptr);
}

int QvNet::OpenTcpSocketToReceiveData_FromLocalConnectionsOnly(int port) {
    return OpenListening(port, true, nullptr);
}

int QvNet::OpenTcpSocketToReceiveData_OnAddress(int port, const char* ipv4Address) {
    // OpenListening takes a null address to mean that no address was given. Without this check a
    // null would quietly open the port on every interface instead of failing.
    if (ipv4Address == nullptr) {
        QvLogPrintf("ERROR: QvNet::OpenTcpSocketToReceiveData_OnAddress called without an address");
        return 0;
    }
    return OpenListening(port, false, ipv4Address);
}

// True means that the wait reported something on the socket; for a listening socket the next step
// is to accept. False is mostly the plain timeout, so callers should treat it as "nothing yet" and
// decide for themselves whether to wait again. Errors other than the two tested below are logged
// and the wait is repeated.
bool QvNet::BlockUntilInputOnTcpSocket(int socket) {
    for (;;) {
        bool ready = false;
        bool exceptional = false;
        uint32_t error = 0;
        int result =
            qvhost::WaitOnSocket(socket, false, kInputWaitMs, &ready, &exceptional, &error);
        if (result > 0) {
            return true;
        }
        if (result == 0) {
            return false;
        }
        QvLogPrintf("QvNet::BlockUntilInputOnTcpSocket select returned error=%u", error);
        if (error == 10038 || error == 10009) {
            return false;  // not a socket: waiting again can never succeed
        }
    }
}

int QvNet::AcceptInputOnTcpSocket(int socket, QvSocketAddress* clientAddrRet) {
    if (clientAddrRet == nullptr) {
        QvLog("ERROR: QvNet::AcceptInputOnTcpSocket called with NULL clientAddrRet");
        return 0;
    }
    // The caller's address is cleared before the accept, so after a failure it holds zeros and not
    // bytes of an earlier client. It is filled only once a connection exists.
    std::memset(clientAddrRet->bytes, 0, sizeof clientAddrRet->bytes);
    uint32_t error = 0;
    unsigned char address[16] = {};
    int connection = qvhost::AcceptOnSocket(socket, address, &error);
    if (connection < 0) {
        QvLogPrintf(
            "ERROR: QvNet::AcceptInputOnTcpSocket, accept call failed with WSAGetLastError=%u",
            error);
        return 0;
    }
    // The host layer delivers 16 address bytes, so the bytes array of QvSocketAddress must never
    // become smaller than that.
    std::memcpy(clientAddrRet->bytes, address, sizeof address);
    return connection;
}

namespace {

// Reads one byte as QvNet::ReadBufFromTcpSocketWithTimeout does, waiting at
// most timeoutMs.
int ReadByteWithin(int socket, char* byte, int timeoutMs) {
    bool ready = false;
    bool exceptional = false;
    uint32_t error = 0;
    int result = qvhost::WaitOnSocket(socket, false, timeoutMs, &ready, &exceptional, &error);
    if (result == 0) {
        QvLog("WARNING: QvNet::ReadBufFromTcpSocketWithTimeout select timed out");
        return -1;
    }
    if (result < 0) {
        QvLog("WARNING: QvNet::ReadBufFromTcpSocketWithTimeout_win32 select socket err");
        return -1;
    }
    // The receive result is passed on unchanged: 1 for a byte, 0 when the client has closed its
    // side, negative on failure. MyReadLineWithDeadline depends on the difference between 0 and a
    // negative result.
    if (ready) {
        int got = qvhost::ReceiveFromSocket(socket, byte, 1, &error);
        if (got < 0) {
            QvLog("ERROR: QvNet::ReadBufFromTcpSocketWithTimeout, recv returned neg");
        }
        return got;
    }
    if (exceptional) {
        return -1;
    }
    QvLog("ERROR: QvNet::ReadBufFromTcpSocketWithTimeout FD_ISSET err");
    return -1;
}

}  // namespace

int QvNet::ReadBufFromTcpSocketWithTimeout(int socket, char* byte) {
    return ReadByteWithin(socket, byte, kByteWaitMs);
}

// Without a deadline only the wait for each byte is limited, so the time for the whole line
// depends on how the client spaces its bytes.
int MyReadLine(int socket, QvString* line) {
    return MyReadLineWithDeadline(socket, line, kNoReadDeadline);
}

// Returns 0 with the line, without its line ending, or -1 on a timeout, a socket error or an
// overlong line. After -1 the line still holds what had arrived, and callers use that for their
// log messages.
int MyReadLineWithDeadline(int socket, QvString* line, int64_t deadlineGmtMillis) {
    line->Clear();
    for (int count = 0; count < kMaxLineBytes; ++count) {
        int waitMs = kByteWaitMs;
        // The time left is worked out anew before each byte, so a client that sends single bytes
        // slowly cannot stretch the total. With 10000 ms allowed and 4000 ms used, the next wait
        // is 6000 ms and not 60000.
        if (deadlineGmtMillis != kNoReadDeadline) {
            int64_t left = deadlineGmtMillis - qvhost::GetClock()->NowGmtMilliseconds();
            if (left <= 0) {
                QvLog("WARNING: MyReadLine, the request line did not arrive in its time limit");
                return -1;
            }
            // The comparison is made in 64 bits and the cast happens only for values below
            // kByteWaitMs, so a deadline far away cannot overflow the int.
            waitMs = left < waitMs ? static_cast<int>(left) : waitMs;
        }
        char byte = 0;
        int result = ReadByteWithin(socket, &byte, waitMs);
        if (result < 0) {
            return -1;
        }
        // A closed connection ends the line just as a line feed does. A client that connects and
        // closes without sending therefore yields an empty line and 0, which the request methods
        // handle separately.
        if (result == 0 || byte == '\n') {
            return 0;
        }
        // Carriage returns are dropped wherever they stand, so a line of only CR LF comes out
        // empty.
        if (byte != '\r') {
            line->AppendChar(byte);
        }
    }
    QvLog("ERROR: EmailTransport, MyReadLine, LOOPED TOO LONG, msg below.");
    QvString message("ERROR: MyReadLine, LOOPED TOO LONG, first part of msg: ");
    AppendPrintablePrefix(line, &message);
    QvLog(&message);
    return -1;
}

// Makes a single send, which may take fewer bytes than asked for, and returns the number taken or
// a negative value. Use WriteAllToTcpSocket when everything has to go out.
int QvNet::Write_toTcpSocket(int socket, const char* bytes, int count) {
    bool ready = false;
    bool exceptional = false;
    uint32_t error = 0;
    int result = qvhost::WaitOnSocket(socket, true, kByteWaitMs, &ready, &exceptional, &error);
    if (result == 0) {
        QvLog("WARNING: QvNet::Write_toTcpSocket select timeout");
        return -1;
    }
    if (result < 0) {
        QvLog("WARNING: QvNet::Write_toTcpSocket_win32 select socketerr");
        return -1;
    }
    if (ready) {
        if (count == 0) {
            QvLog("ERROR: QvNet::Write_toTcpSocket, length is zero");
        }
        int sent = qvhost::SendOnSocket(socket, bytes, count, &error);
        if (sent < 0) {
            QvLog("ERROR: QvNet::Write_toTcpSocket, send returned neg");
        }
        return sent;
    }
    if (exceptional) {
        return -1;
    }
    QvLog("ERROR: QvNet::Write_toTcpSocket FD_ISSET err");
    return -1;
}

// Repeats the send from where the last one stopped. When a send fails, its result is returned and
// not the bytes sent before it: if 60 of 100 bytes went out and the next send fails, the caller
// sees -1. Success is therefore tested by comparing the result with the full length.
int QvNet::WriteAllToTcpSocket(int socket, const char* bytes, int count) {
    int done = 0;
    while (done < count) {
        int sent = Write_toTcpSocket(socket, bytes + done, count - done);
        if (sent <= 0) {
            return sent;
        }
        done += sent;
    }
    return done;
}

int QvNet::CloseTcpSocket(int socket) {
    return qvhost::CloseSocket(socket);
}

// Only the request line has been read by now, so the client's headers are usually still waiting.
// Closing a TCP socket with unread input can reset the connection and cost the client the answer.
// Ending the sending side first tells the client that the answer is complete; then its remaining
// input is drained. The socket itself stays open for the caller to close.
void LingerAfterAnswer(int socket) {
    qvhost::ShutDownSocketSending(socket);
    // The monotonic clock is used because setting the system time must not lengthen or shorten
    // this wait.
    qvhost::QvClock* clock = qvhost::GetClock();
    const int64_t end = clock->MonotonicMilliseconds() + kLingerMs;
    char buffer[4096];
    for (int drained = 0; drained < kLingerMaxBytes;) {
        int64_t left = end - clock->MonotonicMilliseconds();
        bool ready = false;
        bool exceptional = false;
        uint32_t error = 0;
        // The time left is tested first, so the wait is never started with zero or a negative
        // timeout.
        if (left <= 0 || qvhost::WaitOnSocket(socket, false, static_cast<int>(left), &ready,
                                              &exceptional, &error) <= 0 || !ready) {
            return;
        }
        int got = qvhost::ReceiveFromSocket(socket, buffer, sizeof buffer, &error);
        if (got <= 0) {
            return;
        }
        drained += got;
    }
}

// Answers any request line that has a space after its first word with the same short page; the
// requested name is only logged. True is also returned for an empty line, although nothing is sent
// then. The caller remains responsible for closing the socket.
bool QvNet::ProcessHttpRequestOnTcpSocket(int socket, const QvSocketAddress*) {
    QvLogPrintf("Entering QvNet::ProcessHttpRequestOnTcpSocket (processId=%d), socketAsInt=%d",
                ProcessId(), socket);
    QvString line;
    if (MyReadLine(socket, &line) != 0) {
        QvLogPrintf(
            "QvNet::ProcessHttpRequestOnTcpSocket QvNet::ReadLineFromTcpSocketWithTimeout returned "
            "error, "
            "onLine=%s",
            line.GetCStr());
        return false;
    }
    if (line.IsEmpty()) {
        QvLog("QvNet::ProcessHttpRequestOnTcpSocket read a <CR> off the pipe.");
        return true;
    }
    QvLogPrintf("OneLineFrom myParseFileNameRequested=%s", line.GetCStr());
    // This refuses a line without a space as well as one that begins with a space, since neither
    // has a method in front of the name.
    int32_t space = line.FindChar(0, ' ');
    if (space < 1) {
        QvLogPrintf("myParseFileNameRequested, could not find \"space\" in first line.  LineStr=%s",
                    line.GetCStr());
        return false;
    }
    // The test affects only the log. Other methods get the same answer.
    if (line.StartsWithNoCase("GET ")) {
        QvLogPrintf("myParseFileNameRequested, VERY_UNDERSTOOD_GET command.  LineStr=%s",
                    line.GetCStr());
    }
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so two characters from position 4 give
    // "/a". Without a second space the name runs to the end of the line.
    int32_t end = line.FindChar(space + 1, ' ');
    QvString name =
        line.Substring(space + 1, end < 0 ? line.GetLength() - space - 1 : end - space - 1);
    QvLogPrintf("QvNet::ProcessHttpRequestOnTcpSocket (processId=%d), FileNameRequested=%s",
                ProcessId(), name.GetCStr());

    const char* body = "QVSUCCESS - happy to be working.";
    QvString answer;
    answer.Format(
        "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-length: %d\r\n"
        "Content-type: text/html; charset=utf-8\r\n\r\n%s",
        static_cast<int>(std::strlen(body)), body);
    int sent = WriteAllToTcpSocket(socket, answer.GetCStr(), answer.GetLength());
    if (sent < answer.GetLength()) {
        QvLogPrintf(
            "ERROR - QvNet::ProcessHttpRequestOnTcpSocket (processId=%d), FileNameRequested=%s, "
            "error_code_path_a, numBytesTriedToSend=%d, numBytesActuallySent=%d",
            ProcessId(), name.GetCStr(), answer.GetLength(), sent);
    }
    LingerAfterAnswer(socket);
    return true;
}
