// QvNet: the suite's small network helpers.
//
// - TCP sockets and line reading for the two local web servers (the
//   single-sign-on answer server and the upload engine's test web server):
//   one connection at a time, on the calling thread.
// - The local single-sign-on answer server: waits on a loopback port for the
//   browser's redirect and writes the sign-in code into a result file.
// - Host and address facts: the fully qualified host name, IPv4 resolution,
//   the network adapter's hardware address, the version comparison.
// - Wireless networks: the connected networks and a scan of all visible
//   access points (WirelessAccessPointsQuery).
//
// Sockets are the host's descriptors held in an int; 0 means "no socket".
// Functions log their failures through the log writer; the caller decides.
#pragma once

#include <cstdint>

class QvString;
class QvStringVector;

// An IPv4 socket address in the 16-byte form accept fills.
struct QvSocketAddress {
    unsigned char bytes[16] = {};
};

class QvNet {
public:
    // ---- TCP sockets and line reading ----

    // A listening IPv4 socket on the port, on every interface or on 127.0.0.1
    // only; 0 on failure (logged). A port below 1 is refused.
    static int OpenTcpSocketToReceiveData(int port);
    static int OpenTcpSocketToReceiveData_FromLocalConnectionsOnly(int port);
    // The same on one IPv4 address in dotted-decimal text ("0.0.0.0": every
    // interface); 0 (logged) for a null or unusable address.
    static int OpenTcpSocketToReceiveData_OnAddress(int port, const char* ipv4Address);

    // True when the socket became readable within 5 seconds; false after 5
    // seconds without input. Select errors are logged and the wait restarts.
    static bool BlockUntilInputOnTcpSocket(int socket);

    // Accepts a connection; the client's address is copied out. The new
    // socket, or 0 (logged) for a null address or a failed accept.
    static int AcceptInputOnTcpSocket(int socket, QvSocketAddress* clientAddrRet);

    // Reads one byte, waiting up to 60 seconds: 1 when a byte was read, 0
    // when the peer closed, negative on error or time-out.
    static int ReadBufFromTcpSocketWithTimeout(int socket, char* byte);

    // One send, after waiting up to 60 seconds for the socket to take data:
    // the bytes sent, or -1.
    static int Write_toTcpSocket(int socket, const char* bytes, int count);
    // Sends everything: count when all went out, else the failing call's
    // result (0 or -1). A count of 0 sends nothing and gives 0.
    static int WriteAllToTcpSocket(int socket, const char* bytes, int count);

    // Closes the socket; the close call's result.
    static int CloseTcpSocket(int socket);

    // Answers one request of the test web server with a 200 answer whose body
    // is "QVSUCCESS - happy to be working.". True when an answer was sent or
    // an empty first line was read. Only the request line is read before the
    // answer; after it, what the client still sends is dropped unread and
    // unlogged (LingerAfterAnswer).
    static bool ProcessHttpRequestOnTcpSocket(int socket, const QvSocketAddress* clientAddr);

    // ---- Local single-sign-on answer server ----

    // Listens on the first free loopback port of 63631 to 63651, writes the
    // port file, waits up to about five minutes for the browser's redirect
    // that carries the sign-in code, and writes the result file. Both files
    // are created afresh: a name that exists already is never overwritten.
    // When expectedState is given (not null, not empty), only a redirect
    // whose "state" parameter equals it is accepted.
    // True when the loop ran to its end; false when the temporary port file
    // could not be written. Ends the process with exit status 1 when no
    // port is free, the port file cannot be moved into place, or accept
    // fails.
    static bool RunSingleSignOnWebServerLocally(const QvString* portNumFileName,
                                                const QvString* ssoResultsFileName,
                                                const char* expectedState = nullptr);

    // Handles one browser request: only a GET whose target carries a code
    // (and the expected state, when one is given) is accepted; its code goes
    // into the result file and the success page is sent. A code that is not
    // printable UTF-8 text (NUL, control bytes, a line feed, malformed UTF-8)
    // is not written: the result file then says "bad_code_bytes" in
    // "errors_to_report" with an empty code. Requests without a code get the
    // 404 answer. serverState becomes 1 once the result file is in place, 10
    // when it could not be moved there. True when a 200 answer was sent or
    // an empty first line was read. Only the request line is read, and it
    // must arrive within 10 seconds and before requestDeadlineGmtMillis (the
    // suite's clock): a slower client gets no answer and false. What the
    // client sends after the request line is dropped unread and unlogged.
    static bool ProcessHttpRequestOnTcpSocket_For_SSO(
        int socket, const QvSocketAddress* clientAddr, const QvString* ssoResultsFileName,
        int* serverState, const char* expectedState = nullptr,
        int64_t requestDeadlineGmtMillis = INT64_MAX);

    // ---- Host and address facts ----

    // The computer's host name up to its first dot, lower-cased through the
    // ASCII table; "unknown" when the host cannot tell or nothing is left
    // before the dot. The host layer asks the host once per process and
    // keeps the name (a test may set it through the sandbox). Nothing for
    // null. Any thread.
    static void GetShortHostName(QvString* output);

    // The short name of a full host name by the rule above (no cache).
    static void ShortHostNameOf(const char* fullName, QvString* output);

    // This computer's fully qualified name, lower-cased; "unknown" when it
    // cannot be had. Asked once per process. A null output: nothing.
    static void GetFqHostName(QvString* output);
    // The first IPv4 address of a host name in dotted-decimal text.
    static bool GetIpAddrStrFromHostName(const char* hostName, QvString* output);
    // The network adapter's hardware address as "00-1A-2B-3C-4D-5E";
    // "00-00-00-00-00-00" and false when it cannot be had.
    static bool GetNetworkMacAddr(QvString* output);
    // Forgets the remembered host name (for tests).
    static void ForgetFqHostNameForTesting();

    // ---- Wireless networks ----

    // Binds the wireless interface once per process; true when bound.
    static bool InitializeWlanLibrary();
    // The networks the connected wireless interfaces are connected to: the
    // profile names and the access points' addresses. Both lists are emptied
    // first. True when at least one connection was listed.
    static bool GetListOfAvailableWirelessAccessPoints(QvStringVector* names,
                                                       QvStringVector* bssids);
    // Forgets the binding (for tests).
    static void ForgetWlanLibraryForTesting();
    // Six bytes as lower-case hex pairs joined by "-".
    static void GetMacAddrStrFromBytes(const unsigned char* bytes, QvString* output);
};

// Reads one request line byte by byte (carriage returns dropped, the line
// feed ends it): 0 when a line ended (line feed or closed connection), -1 on
// a read failure or after 2,001 bytes without a line feed (logged).
int MyReadLine(int socket, QvString* line);

// MyReadLine with a deadline on the suite's clock (GMT milliseconds): each
// wait for a byte is cut to the time left, and -1 comes back (logged) once
// none is left, so a client that trickles bytes cannot hold the reader.
inline constexpr int64_t kNoReadDeadline = INT64_MAX;
int MyReadLineWithDeadline(int socket, QvString* line, int64_t deadlineGmtMillis);

// The end of an answered connection: the sending side is shut down (the
// client sees the answer complete) and whatever the client still sends
// (header lines, cookies, a body) is read and dropped, unlogged, for at most
// about a second or 1 MiB, so that the caller's close does not reset the
// connection under a client whose request was not read whole.
void LingerAfterAnswer(int socket);

// Compares a dotted version "a.b.c.d" with this build's version: 1 when the
// text is newer, -1 when older, 0 when equal or null.
int CompareVersionWithOurVersion(const char* version);
