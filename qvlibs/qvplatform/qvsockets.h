// TCP sockets over IPv4: the host's stand-in for the Winsock calls the
// suite's two small local web servers make. Sockets are plain descriptors,
// created close-on-exec; failures come back as Winsock error numbers
// (WSAEADDRINUSE 10048, ...).
//
// A socket is used by one thread at a time; distinct sockets may be used on
// distinct threads.
#pragma once

#include <cstdint>

namespace qvhost {

// A new IPv4 stream socket, or -1 with the error set.
int CreateTcpSocket(uint32_t* error);

// Binds the socket to the port on 127.0.0.1 (loopback only) or on every
// interface. Address reuse is allowed (SO_REUSEADDR) so that connections of
// an earlier run still in TIME_WAIT do not block the port, as they do not
// on Windows; a port another socket listens on still fails with
// WSAEADDRINUSE.
bool BindTcpSocket(int socket, int port, bool loopbackOnly, uint32_t* error);

// The same on one IPv4 address given in dotted-decimal text ("0.0.0.0" is
// every interface); WSAEINVAL for text that is no such address.
bool BindTcpSocketToAddress(int socket, int port, const char* ipv4Address, uint32_t* error);

// Starts listening; the result of the call (0 or -1) and the error.
int ListenOnTcpSocket(int socket, int backlog, uint32_t* error);

// The port a bound socket listens on, or -1.
int GetBoundPort(int socket);

// Waits up to timeoutMs for the socket to become readable (or writable when
// forWriting), as select does with the socket in the read (write) and
// exception sets. Result: 1 when the socket is ready or has an exceptional
// condition, 0 at the time limit, -1 on error (error set). The two flags
// tell which sets the socket is in.
int WaitOnSocket(int socket, bool forWriting, int timeoutMs, bool* ready, bool* exceptional,
                 uint32_t* error);

// Accepts a connection; fills the 16-byte IPv4 address of the peer. The new
// socket, or -1 with the error set.
int AcceptOnSocket(int socket, unsigned char peerAddress[16], uint32_t* error);

// One recv call: bytes received, 0 when the peer closed, -1 on error.
int ReceiveFromSocket(int socket, void* buffer, int count, uint32_t* error);

// One send call (never raises SIGPIPE): bytes accepted, or -1 on error.
int SendOnSocket(int socket, const void* bytes, int count, uint32_t* error);

// A new socket connected to 127.0.0.1 at the port (for the suite's tests
// and local clients), or -1 with the error set.
int ConnectTcpSocketToLoopback(int port, uint32_t* error);

// Ends the sending side of a connected socket (the peer reads the end of
// the stream); receiving goes on. False when the call failed.
bool ShutDownSocketSending(int socket);

// Closes the socket; the close call's result.
int CloseSocket(int socket);

}  // namespace qvhost
