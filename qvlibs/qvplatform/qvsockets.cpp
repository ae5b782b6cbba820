/*
 * Wraps the IPv4 stream socket calls of the host and reports their failures as Winsock error
 * numbers. A server creates a socket, binds it, listens, waits and accepts, while a local client
 * gets a connected socket in one call. Descriptors belong to the caller, who closes them with
 * CloseSocket; nothing is kept between calls. Waiting, accepting, receiving and sending start
 * again when a signal interrupts them, so callers do not see that as an error.
 */
#include "qvsockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "qvwinerror.h"

namespace qvhost {

namespace {

// Callers may pass null when they do not need the error. The errno value must be taken directly
// after the failing call, before another call can change it.
void SetError(uint32_t* error, int hostErrno) {
    if (error != nullptr)
        *error = WsaErrorFromErrno(hostErrno);
}

}  // namespace

int CreateTcpSocket(uint32_t* error) {
    // Setting close-on-exec in the same call leaves no moment in which a child started by another
    // thread could inherit the descriptor.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        SetError(error, errno);
    return fd;
}

namespace {

// Takes the address in host byte order, as the INADDR constants are written, and converts it once
// below. Port 0 lets the system choose a free port, which GetBoundPort then reports.
bool BindTcpSocketToHostAddress(int socket, int port, in_addr_t hostOrderAddress, uint32_t* error) {
    int on = 1;
    // Must come before bind to have an effect on it.
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(hostOrderAddress);
    if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        SetError(error, errno);
        return false;
    }
    return true;
}

}  // namespace

bool BindTcpSocket(int socket, int port, bool loopbackOnly, uint32_t* error) {
    return BindTcpSocketToHostAddress(socket, port, loopbackOnly ? INADDR_LOOPBACK : INADDR_ANY,
                                      error);
}

bool BindTcpSocketToAddress(int socket, int port, const char* ipv4Address, uint32_t* error) {
    in_addr parsed{};
    if (ipv4Address == nullptr || inet_pton(AF_INET, ipv4Address, &parsed) != 1) {
        if (error != nullptr)
            *error = WSAEINVAL;
        return false;
    }
    return BindTcpSocketToHostAddress(socket, port, ntohl(parsed.s_addr), error);
}

int ListenOnTcpSocket(int socket, int backlog, uint32_t* error) {
    int result = listen(socket, backlog);
    if (result != 0)
        SetError(error, errno);
    return result;
}

int GetBoundPort(int socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

int WaitOnSocket(int socket, bool forWriting, int timeoutMs, bool* ready, bool* exceptional,
                 uint32_t* error) {
    *ready = false;
    *exceptional = false;
    // POLLPRI stands for the exception set of select and is requested in both directions.
    pollfd wait{socket, static_cast<short>((forWriting ? POLLOUT : POLLIN) | POLLPRI), 0};
    int result;
    do {
        result = poll(&wait, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        SetError(error, errno);
        return -1;
    }
    if (result == 0) {
        return 0;
    }
    // poll reports a bad descriptor in revents and leaves errno alone, so EBADF is supplied by
    // hand.
    if ((wait.revents & POLLNVAL) != 0) {
        SetError(error, EBADF);
        return -1;
    }
    // A closed or failed connection reads as readable, as select reports it.
    short readyEvents = forWriting ? POLLOUT : (POLLIN | POLLHUP | POLLERR);
    *ready = (wait.revents & readyEvents) != 0;
    *exceptional = (wait.revents & (POLLPRI | POLLERR)) != 0;
    return 1;
}

int AcceptOnSocket(int socket, unsigned char peerAddress[16], uint32_t* error) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int fd;
    do {
        fd = accept4(socket, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetError(error, errno);
        return -1;
    }
    // Copies the whole sockaddr_in: two bytes of family, two of port, four of address and eight of
    // padding. Port and address stay in network byte order.
    std::memcpy(peerAddress, &address, 16);
    return fd;
}

int ReceiveFromSocket(int socket, void* buffer, int count, uint32_t* error) {
    ssize_t got;
    do {
        got = recv(socket, buffer, static_cast<size_t>(count), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        SetError(error, errno);
    return static_cast<int>(got);
}

int SendOnSocket(int socket, const void* bytes, int count, uint32_t* error) {
    ssize_t sent;
    do {
        // With MSG_NOSIGNAL a closed peer gives an error instead of ending the process. Fewer
        // bytes than count may be accepted, and the caller has to send the rest.
        sent = send(socket, bytes, static_cast<size_t>(count), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0)
        SetError(error, errno);
    return static_cast<int>(sent);
}

int ConnectTcpSocketToLoopback(int port, uint32_t* error) {
    int fd = CreateTcpSocket(error);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int result;
    do {
        result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // The error is recorded before close, which could overwrite errno.
        SetError(error, errno);
        close(fd);
        return -1;
    }
    return fd;
}

bool ShutDownSocketSending(int socket) {
    return shutdown(socket, SHUT_WR) == 0;
}

int CloseSocket(int socket) {
    // Not repeated after a signal: Linux has released the descriptor by then, and a second close
    // could hit one just opened by another thread.
    return close(socket);
}

}  // namespace qvhost
