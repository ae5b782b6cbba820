/*
 * Exercises QvNet's socket, sign-in and host-name helpers over loopback TCP. Most socket tests
 * build a Connection, send bytes from the client end, hand the server end to the function under
 * test, then check its return value and the bytes that come back. Small requests are sent before
 * the handler runs on the same thread, because the socket buffers hold them; where both ends must
 * act at once, one side gets its own thread. Sign-in tests also create a sandbox, through which
 * they read the result file, move the clock or capture the log. ReceiveAll closes the server end,
 * so it comes after the handler has returned.
 */
#include "net/qvnet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"
#include "qvsockets.h"
#include "text/qvstring.h"
#include "text/qvtime.h"

namespace {

// A loopback connection: the test writes on one end, the code under test
// reads and answers on the other.
class Connection {
public:
    // One thread can connect and then accept because the system completes the handshake in the
    // listening socket's backlog. Port 0 lets the system choose a free port, which GetBoundPort
    // reads back, so tests do not compete for a fixed number.
    Connection() {
        uint32_t error = 0;
        listening_ = qvhost::CreateTcpSocket(&error);
        EXPECT_TRUE(qvhost::BindTcpSocket(listening_, 0, true, &error));
        EXPECT_EQ(qvhost::ListenOnTcpSocket(listening_, 4, &error), 0);
        client_ = qvhost::ConnectTcpSocketToLoopback(qvhost::GetBoundPort(listening_), &error);
        unsigned char peer[16];
        server_ = qvhost::AcceptOnSocket(listening_, peer, &error);
    }
    // Either end may already be closed by CloseClient or ReceiveAll, which leave -1 behind, so
    // both are checked. The listening socket is closed nowhere else.
    ~Connection() {
        CloseClient();
        if (server_ >= 0)
            qvhost::CloseSocket(server_);
        qvhost::CloseSocket(listening_);
    }

    // The Connection keeps ownership: ReceiveAll or the destructor closes this socket, not the
    // code it is lent to.
    int Server() const { return server_; }

    void Send(const std::string& bytes) {
        uint32_t error = 0;
        // A failed ASSERT leaves only Send, not the test that called it. One send call has to take
        // all the bytes, which suits the short requests used here.
        ASSERT_EQ(
            qvhost::SendOnSocket(client_, bytes.data(), static_cast<int>(bytes.size()), &error),
            static_cast<int>(bytes.size()));
    }
    // The client has sent its whole request (the server reads its end).
    void FinishSending() { qvhost::ShutDownSocketSending(client_); }
    void CloseClient() {
        // The -1 set below makes a second call do nothing, as when the destructor follows a test
        // that closed the client itself.
        if (client_ >= 0)
            qvhost::CloseSocket(client_);
        client_ = -1;
    }
    // The first count bytes the server side sends.
    std::string ReceiveExactly(size_t count) {
        std::string received;
        char buffer[65536];
        uint32_t error = 0;
        // TCP may deliver the data in pieces of any size, so chunks are collected until count is
        // reached. A close or an error ends the loop early, and the caller sees a shorter string.
        while (received.size() < count) {
            int got = qvhost::ReceiveFromSocket(client_, buffer, sizeof buffer, &error);
            if (got <= 0)
                break;
            received.append(buffer, static_cast<size_t>(got));
        }
        return received;
    }
    // What arrives within ms milliseconds of waiting, up to count bytes.
    std::string ReceiveWithin(size_t count, int ms) {
        std::string received;
        char buffer[65536];
        uint32_t error = 0;
        bool ready = false, exceptional = false;
        // ms limits each wait and not the whole call: a chunk that arrives starts a fresh wait. A
        // timeout returns what has come so far, so a silent server gives an empty string instead
        // of a hang.
        while (received.size() < count &&
               qvhost::WaitOnSocket(client_, false, ms, &ready, &exceptional, &error) > 0) {
            int got = qvhost::ReceiveFromSocket(client_, buffer, sizeof buffer, &error);
            if (got <= 0)
                break;
            received.append(buffer, static_cast<size_t>(got));
        }
        return received;
    }
    // Everything the server side sent, up to its close.
    std::string ReceiveAll() {
        // Closing the server end first is what ends the loop below: once the sent bytes are read,
        // the client receives 0. With the socket still open, the last receive would block.
        qvhost::CloseSocket(server_);
        server_ = -1;
        std::string received;
        char buffer[4096];
        uint32_t error = 0;
        int got;
        while ((got = qvhost::ReceiveFromSocket(client_, buffer, sizeof buffer, &error)) > 0) {
            received.append(buffer, static_cast<size_t>(got));
        }
        return received;
    }

private:
    // -1 means not opened or already closed.
    int listening_ = -1;
    int client_ = -1;
    int server_ = -1;
};

// Copies by length and not up to the first NUL, so a stray NUL inside the text would show up in a
// comparison.
std::string Str(const QvString& s) {
    return std::string(s.GetCStr(), static_cast<size_t>(s.GetLength()));
}

}  // namespace

// Carriage returns are dropped wherever they stand, and the end of the stream ends a line as a
// line feed does. The long cases mark the limit: 2000 letters and a line feed pass, as do 1999
// letters with CR and LF, both 2001 bytes in all. 2001 bytes with no line feed among them return
// -1, and the text read so far stays in the line.
TEST(QvNetSocketTest, ReadsOneRequestLineWithoutLineEnds) {
    struct Case {
        std::string sent;
        bool closeAfter;
        int result;
        std::string line;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n", false, 0, "GET / HTTP/1.1"},
        {"a\rb\r\nrest", false, 0, "ab"},
        {std::string(2000, 'x') + "\n", false, 0, std::string(2000, 'x')},
        {std::string(1999, 'x') + "\r\n", false, 0, std::string(1999, 'x')},
        {std::string(2001, 'y'), false, -1, std::string(2001, 'y')},
        {"partial", true, 0, "partial"},
        {"\n", false, 0, ""},
    };
    for (const Case& c : cases) {
        // Each case needs its own connection, since bytes after the line feed, such as the Host
        // header, could otherwise be read as the next case's line.
        Connection connection;
        connection.Send(c.sent);
        if (c.closeAfter)
            connection.CloseClient();
        // The old content must be replaced and not appended to; the case that sends just a line
        // feed expects an empty string here.
        QvString line("stale");
        EXPECT_EQ(MyReadLine(connection.Server(), &line), c.result) << c.sent.substr(0, 20);
        EXPECT_EQ(Str(line), c.line) << c.sent.substr(0, 20);
    }
}

TEST(QvNetSocketTest, RefusesPortsBelowOne) {
    // These functions report refusal as 0, not as a negative number, and a negative port is
    // treated like zero.
    EXPECT_EQ(QvNet::OpenTcpSocketToReceiveData(0), 0);
    EXPECT_EQ(QvNet::OpenTcpSocketToReceiveData_FromLocalConnectionsOnly(-5), 0);
    // A null second argument is refused with the same 0.
    EXPECT_EQ(QvNet::AcceptInputOnTcpSocket(1, nullptr), 0);
}

// The answer does not depend on the method or the path. Its Content-length of 32 is the length of
// the body text, so the two must change together.
TEST(QvNetSocketTest, TestServerAnswersAnyMethod) {
    Connection connection;
    connection.Send("POST /anything HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n");
    connection.FinishSending();
    QvSocketAddress client;
    EXPECT_TRUE(QvNet::ProcessHttpRequestOnTcpSocket(connection.Server(), &client));
    EXPECT_EQ(connection.ReceiveAll(),
              "HTTP/1.1 200 OK\r\nCache-Control: no-cache\r\nContent-length: 32\r\n"
              "Content-type: text/html; charset=utf-8\r\n\r\nQVSUCCESS - happy to be working.");

    // A request line without a space is not a request: the handler returns false and sends
    // nothing.
    Connection noSpace;
    noSpace.Send("NOSPACEHERE\r\n");
    EXPECT_FALSE(QvNet::ProcessHttpRequestOnTcpSocket(noSpace.Server(), &client));
    EXPECT_EQ(noSpace.ReceiveAll(), "");

    // An empty request line counts as handled although nothing is sent, so a true result does not
    // prove that an answer went out.
    Connection empty;
    empty.Send("\r\n");
    EXPECT_TRUE(QvNet::ProcessHttpRequestOnTcpSocket(empty.Server(), &client));
    EXPECT_EQ(empty.ReceiveAll(), "");
}

// Both servers answer as soon as the request line is in, and what the
// browser sends after it (its cookies for localhost among the header lines)
// is dropped without reaching the log.
TEST(QvNetSocketTest, ServersAnswerAfterTheRequestLineAndLogNoHeader) {
    // The 2500 letters exceed the 2000 that MyReadLine accepts in a line. A server that read its
    // headers through MyReadLine would log the overlong line with a run of K, which the checks
    // below would find.
    const std::string cookie = "Cookie: session=" + std::string(2500, 'K') + "\r\n\r\n";
    struct Case {
        const char* name;
        // The two servers take different arguments; the lambdas bring them to one signature so
        // that the same steps test both.
        std::function<bool(int socket)> handle;
        const char* answerStart;
    } cases[] = {
        {"test web server",
         [](int socket) {
             QvSocketAddress client;
             return QvNet::ProcessHttpRequestOnTcpSocket(socket, &client);
         },
         "HTTP/1.1 200 OK\r\n"},
        {"sign-in answer server",
         [](int socket) {
             QvSocketAddress client;
             QvString resultFile("C:\\Users\\qvf9.xml");
             int state = 0;
             return QvNet::ProcessHttpRequestOnTcpSocket_For_SSO(socket, &client, &resultFile,
                                                                  &state);
         },
         "HTTP/1.1 200 OK\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvSandbox sandbox;
        QvLogCapture capture(sandbox);
        Connection connection;
        connection.Send("GET /?code=abc HTTP/1.1\r\n");
        bool handled = false;
        // The handler needs its own thread because the client sends the headers only after it has
        // looked for the answer. Called inline, a handler that waited for a header would block the
        // test for good.
        std::thread server([&] { handled = c.handle(connection.Server()); });
        // No header line has come yet: the answer must not wait for one.
        std::string answer = connection.ReceiveWithin(std::strlen(c.answerStart), 5000);
        connection.Send("Host: localhost\r\n" + cookie);
        // The close gives a handler that is still reading the end of its stream, so the join below
        // can return. Only after the join may handled and the log be read.
        connection.CloseClient();
        server.join();
        EXPECT_TRUE(handled);
        // A result of 0 from rfind with start position 0 means that the answer begins with this
        // text.
        EXPECT_EQ(answer.rfind(c.answerStart, 0), 0u) << answer;
        EXPECT_EQ(capture.Text().find("KKKK"), std::string::npos) << capture.Text();
        EXPECT_EQ(capture.CountLines("ERROR: EmailTransport, MyReadLine, LOOPED TOO LONG, msg below."),
                  0);
    }
}

TEST(QvNetSocketTest, WritesEverythingAndReportsItsCount) {
    Connection connection;
    // More than the socket buffers hold: the writer must loop over short sends.
    std::string big(4000000, 'z');
    // One different byte at a known offset exposes chunks sent in the wrong place, which a run of
    // equal letters of the right length would hide.
    big[123456] = 'A';
    std::string received;
    // The reader must drain the socket while the writer runs. With 4,000,000 bytes and nobody
    // reading, the buffers would fill and the write could not finish.
    std::thread reader([&] { received = connection.ReceiveExactly(big.size()); });
    EXPECT_EQ(
        QvNet::WriteAllToTcpSocket(connection.Server(), big.data(), static_cast<int>(big.size())),
        static_cast<int>(big.size()));
    reader.join();
    EXPECT_TRUE(received == big);
    // Writing nothing is a success with a count of 0, not an error.
    EXPECT_EQ(QvNet::WriteAllToTcpSocket(connection.Server(), "", 0), 0);
}

// The code is URL-decoded and then escaped for XML, while the raw attribute is escaped without
// decoding: a%26b%3Cc becomes a&b<c and is written as a&amp;b&lt;c, but its raw form stays
// a%26b%3Cc. Of two code parameters the last one counts, and an empty code is still accepted. A
// path without a parameter named exactly code, or a method other than GET, is refused.
TEST(QvNetSsoTest, WritesTheDecodedEscapedCodeOnlyForAGetThatCarriesIt) {
    struct Case {
        const char* requestLine;
        // Null means that the state parameter is not checked. Otherwise the request must carry a
        // state that equals this text after decoding: s%201 matches "s 1", while a missing or
        // different state is refused.
        const char* expectedState;
        bool accepted;
        const char* code;
        const char* raw;
    } cases[] = {
        {"GET /?code=abc&state=123 HTTP/1.1", nullptr, true, "abc", "abc"},
        {"GET /?state=123&code=x%2By&scope=z HTTP/1.1", nullptr, true, "x+y", "x%2By"},
        {"GET /?code=a%26b%3Cc HTTP/1.1", nullptr, true, "a&amp;b&lt;c", "a%26b%3Cc"},
        {"GET /?code=q\"'<>&state=1 HTTP/1.1", nullptr, true, "q&quot;&apos;&lt;&gt;",
         "q&quot;&apos;&lt;&gt;"},
        {"GET /?code=first&code=second HTTP/1.1", nullptr, true, "second", "second"},
        {"GET /?code=&state=1 HTTP/1.1", nullptr, true, "", ""},
        {"GET /favicon.ico HTTP/1.1", nullptr, false, nullptr, nullptr},
        {"GET /?codex=abc HTTP/1.1", nullptr, false, nullptr, nullptr},
        {"POST /?code=abc HTTP/1.1", nullptr, false, nullptr, nullptr},
        {"GET /?code=abc&state=s2 HTTP/1.1", "s1", false, nullptr, nullptr},
        {"GET /?code=abc HTTP/1.1", "s1", false, nullptr, nullptr},
        {"GET /?code=abc&state=s%201 HTTP/1.1", "s 1", true, "abc", "abc"},
    };
    for (const Case& c : cases) {
        QvSandbox sandbox;
        QvString resultFile("C:\\Users\\qvf1.xml");
        Connection connection;
        connection.Send(std::string(c.requestLine) +
                        "\r\nHost: localhost:63631\r\nAccept: */*\r\n\r\n");
        connection.FinishSending();
        // The handler sets this to 1 once it has written the result file. A refused request must
        // leave it at 0, so that the caller can go on waiting.
        int state = 0;
        QvSocketAddress client;
        bool answered = QvNet::ProcessHttpRequestOnTcpSocket_For_SSO(
            connection.Server(), &client, &resultFile, &state, c.expectedState);
        std::string answer = connection.ReceiveAll();
        std::string written = sandbox.ReadFile("C:\\Users\\qvf1.xml");
        EXPECT_EQ(answered, c.accepted) << c.requestLine;
        if (c.accepted) {
            EXPECT_EQ(state, 1) << c.requestLine;
            EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.requestLine;
            EXPECT_NE(answer.find("You have been signed into your Quorvane account."),
                      std::string::npos);
            EXPECT_EQ(
                written,
                std::string(
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<info code=\"") +
                    c.code + "\" errors_to_report=\"none\" />\n<more_info raw_code_bytes=\"" +
                    c.raw + "\" />\n</contents>\n")
                << c.requestLine;
        } else {
            EXPECT_EQ(state, 0) << c.requestLine;
            // A refused request still gets an answer, a 404 whose length of 14 matches the body
            // "File not found", and no result is written.
            EXPECT_EQ(answer, "HTTP/1.1 404 Error\r\nContent-length: 14\r\n\r\nFile not found")
                << c.requestLine;
            EXPECT_EQ(written, "") << c.requestLine;
        }
    }
}

// A code with NUL, control bytes, a line feed or bytes that are not UTF-8
// would break the result file's one-line element and be misread by the
// suite's own reader: the result file reports an error instead.
TEST(QvNetSsoTest, RefusesACodeThatIsNotText) {
    // %FF never occurs in UTF-8, %C0%80 is an overlong form of NUL, and %ED%A0%80 encodes a
    // surrogate. The last two entries arrive as raw bytes without percent escapes; the lone C3
    // lacks its continuation byte.
    const char* codes[] = {"a%00b", "a%0Ab", "a%0D%0A<x/>", "%01", "%7F", "a%FFb",
                           "%C0%80", "%ED%A0%80", "\x01raw", "\xC3"};
    for (const char* code : codes) {
        SCOPED_TRACE(code);
        QvSandbox sandbox;
        QvString resultFile("C:\\Users\\qvf4.xml");
        Connection connection;
        connection.Send(std::string("GET /?code=") + code + "&state=1 HTTP/1.1\r\n\r\n");
        connection.FinishSending();
        int state = 0;
        QvSocketAddress client;
        // A bad code still returns true and sets state to 1, because a result file has been
        // written. What tells it from a good sign-in is the errors_to_report attribute, with both
        // code attributes left empty.
        EXPECT_TRUE(QvNet::ProcessHttpRequestOnTcpSocket_For_SSO(connection.Server(), &client,
                                                                 &resultFile, &state));
        EXPECT_EQ(state, 1);
        EXPECT_EQ(sandbox.ReadFile("C:\\Users\\qvf4.xml"),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
                  "<info code=\"\" errors_to_report=\"bad_code_bytes\" />\n"
                  "<more_info raw_code_bytes=\"\" />\n</contents>\n");
        EXPECT_NE(connection.ReceiveAll().find("it was not recognized as SSO."), std::string::npos);
    }
    // Text beyond ASCII is a code like any other.
    QvSandbox sandbox;
    QvString resultFile("C:\\Users\\qvf5.xml");
    Connection connection;
    // One character each of two, three and four UTF-8 bytes. They are decoded and stored as plain
    // bytes, not as XML character references.
    connection.Send("GET /?code=%C3%A9%E2%82%AC%F0%9F%98%80 HTTP/1.1\r\n\r\n");
    connection.FinishSending();
    int state = 0;
    QvSocketAddress client;
    EXPECT_TRUE(QvNet::ProcessHttpRequestOnTcpSocket_For_SSO(connection.Server(), &client,
                                                             &resultFile, &state));
    EXPECT_NE(sandbox.ReadFile("C:\\Users\\qvf5.xml")
                  .find("<info code=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\" errors_to_report=\"none\""),
              std::string::npos);
}

// A client that sends its request line a byte at a time cannot hold the
// server past its time limit: the server hands each request its end, and the
// request line must be in by then.
TEST(QvNetSsoTest, ARequestLineThatTricklesInIsCutAtTheServersEnd) {
    QvSandbox sandbox;
    QvString resultFile("C:\\Users\\qvf6.xml");
    // The end lies 60 seconds ahead on the clock that Advance moves below. At 50 seconds a byte,
    // the clock stands at 100 seconds after the second byte, long before the 25-byte line is
    // complete.
    const int64_t serverEnd = GetCurrentGmtMillis() + 60000;
    Connection connection;
    int state = 0;
    // Starts as true so that the false expected below can only have come from the handler.
    bool handled = true;
    std::thread server([&] {
        QvSocketAddress client;
        handled = QvNet::ProcessHttpRequestOnTcpSocket_For_SSO(
            connection.Server(), &client, &resultFile, &state, nullptr, serverEnd);
    });
    // Sending goes on after the server has given up. The Connection keeps the server socket open
    // until ReceiveAll, so the later bytes still have somewhere to go.
    for (char byte : std::string("GET /?code=abc HTTP/1.1\r\n")) {
        connection.Send(std::string(1, byte));
        sandbox.Clock().Advance(50000);  // one byte every 50 seconds
    }
    server.join();
    EXPECT_FALSE(handled);
    EXPECT_EQ(state, 0);
    EXPECT_EQ(sandbox.ReadFile("C:\\Users\\qvf6.xml"), "");
    // A request cut off by the time limit gets no answer at all, not even the 404 of a refused
    // one.
    EXPECT_EQ(connection.ReceiveAll(), "");
}

TEST(QvNetSsoTest, NeverOverwritesAResultFileThatExists) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile("C:\\Users\\qvf2.xml", "planted"));
    QvString resultFile("C:\\Users\\qvf2.xml");
    Connection connection;
    connection.Send("GET /?code=secret HTTP/1.1\r\n\r\n");
    connection.FinishSending();
    int state = 0;
    QvSocketAddress client;
    EXPECT_TRUE(QvNet::ProcessHttpRequestOnTcpSocket_For_SSO(connection.Server(), &client,
                                                             &resultFile, &state));
    // State 10 sets a result file that was already there apart from 1, which means written. The
    // return value is true in both cases, so the caller has to look at the state.
    EXPECT_EQ(state, 10);
    std::string answer = connection.ReceiveAll();
    EXPECT_NE(
        answer.find("QVSUCCESS - responded to a web request, but it was not recognized as SSO."),
        std::string::npos);
    EXPECT_EQ(sandbox.ReadFile("C:\\Users\\qvf2.xml"), "planted");
    EXPECT_EQ(sandbox.ReadFile("C:\\Users\\qvf2.xml.tmp"), "");  // the secret is not left behind
}

TEST(QvNetHostFactsTest, NamesAndAddressesOfThisComputer) {
    QvNet::ForgetFqHostNameForTesting();
    QvString name;
    QvNet::GetFqHostName(&name);
    EXPECT_FALSE(name.IsEmpty());
    // Comparing the name with its own lower-case copy shows that it is reported in lower case.
    QvString lower(name);
    lower.ToLower();
    EXPECT_EQ(Str(name), Str(lower));
    QvString again;
    QvNet::GetFqHostName(&again);
    EXPECT_EQ(Str(again), Str(name));

    QvString address;
    EXPECT_TRUE(QvNet::GetIpAddrStrFromHostName("localhost", &address));
    EXPECT_EQ(Str(address), "127.0.0.1");
    // The .invalid domain is reserved and never resolves. The failed lookup must also clear the
    // address that the call before it left in the output.
    EXPECT_FALSE(QvNet::GetIpAddrStrFromHostName("no-such-host.invalid", &address));
    EXPECT_EQ(Str(address), "");
    EXPECT_FALSE(QvNet::GetIpAddrStrFromHostName("x", nullptr));

    QvString mac;
    bool found = QvNet::GetNetworkMacAddr(&mac);
    // Six pairs of digits and five dashes make 17 characters. The text has this shape even when no
    // address is found, when it is all zeros.
    ASSERT_EQ(mac.GetLength(), 17);
    if (!found) {
        EXPECT_EQ(Str(mac), "00-00-00-00-00-00");
    }
    // The digits are upper case here, whereas GetMacAddrStrFromBytes writes lower case, so the two
    // texts need the same case before they are compared.
    EXPECT_EQ(std::string(mac.GetCStr()).find_first_not_of("0123456789ABCDEF-"), std::string::npos);
}

// The result is 1 for a version newer than ours, -1 for an older one, and 0 for an equal one or
// for null. The parts compare as numbers, so 10 ranks above 9, and the first difference decides:
// 9.1 is newer whatever follows. A bare 9 ranks below 9.0.0.749. The rows close to that number
// must change along with our version.
TEST(QvNetHostFactsTest, ComparesVersionsPartByPart) {
    struct Case {
        const char* version;
        int result;
    } cases[] = {
        {"9.0.0.749", 0},   {"9.0.0.750", 1}, {"10.0.0.0", 1}, {"9.0.0.748", -1},
        {"8.9.9.9999", -1}, {"9.1", 1},       {"9", -1},       {nullptr, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareVersionWithOurVersion(c.version), c.result)
            << (c.version ? c.version : "null");
    }
}

TEST(QvNetSsoTest, LogsTheSignInCodeOnlyAsItsLength) {
    QvSandbox sandbox;
    QvLogCapture capture(sandbox);
    QvString resultFile("C:\\Users\\qvf3.xml");
    Connection connection;
    // The lengths expected in the log come from this line: S3cr%2Bt has 8 characters, and decoded
    // to S3cr+t it has 6. Other parameters, such as x=1, are logged as they are.
    connection.Send("GET /?state=9&code=S3cr%2Bt&x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n");
    connection.FinishSending();
    int state = 0;
    QvSocketAddress client;
    EXPECT_TRUE(QvNet::ProcessHttpRequestOnTcpSocket_For_SSO(connection.Server(), &client,
                                                             &resultFile, &state));

    std::string log = capture.Text();
    // These four letters begin both the encoded and the decoded form, so one search covers both.
    EXPECT_EQ(log.find("S3cr"), std::string::npos) << log;
    EXPECT_NE(
        log.find(
            "fNameRequested=GET /?state=xXxXxXx(length=1)&code=xXxXxXx(length=8)&x=1 HTTP/1.1"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("), SSO_code_after_trimming=xXxXxXx(length=8)"), std::string::npos) << log;
    EXPECT_NE(log.find("), SSO_code_after_url_decoding=xXxXxXx(length=6)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Entering QvNet::ProcessHttpRequestOnTcpSocket_For_SSO (processId="),
              std::string::npos);
}

TEST(QvNetSocketTest, OverlongLineIsLoggedWithItsPrintablePrefix) {
    QvSandbox sandbox;
    QvLogCapture capture(sandbox);
    Connection connection;
    // The client stays open and sends no line feed, so only the length limit can end the read.
    connection.Send("\x01" + std::string(2100, 'w'));
    QvString line;
    EXPECT_EQ(MyReadLine(connection.Server(), &line), -1);
    EXPECT_EQ(capture.CountLines("ERROR: EmailTransport, MyReadLine, LOOPED TOO LONG, msg below."),
              1);
    // The log gets the first 500 characters: the unprintable first byte as a question mark, then
    // 499 of the 2100 letters.
    EXPECT_EQ(capture.CountLines("ERROR: MyReadLine, LOOPED TOO LONG, first part of msg: ?" +
                                 std::string(499, 'w')),
              1)
        << capture.Text();
    EXPECT_EQ(QvNet::OpenTcpSocketToReceiveData(0), 0);
    EXPECT_EQ(capture.CountLines(
                  "ERROR: QvNet::OpenTcpSocketToReceiveData called with zero or less portNum=0"),
              1);
}
