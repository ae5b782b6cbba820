/*
 * Runs the diagnostic command handlers through QvRunHandler inside a QvSandbox and checks the exit
 * code, both output streams and the files left behind. Fetches go either to a loopback server that
 * answers one request from its own thread, or to a port that was bound and closed again, so that
 * the connection is refused. Paths are given in Windows form, and sandbox.HostPath turns them into
 * real ones where std::filesystem looks at them. A server has to be fetched from before it goes
 * out of scope, because its destructor waits for the thread.
 */
#include "diagnostics/qvdiagnosticcommands.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "qvsockets.h"
#include "runtime/qvuplinkrun_test_support.h"
#include "upload/qvzip.h"

namespace {

// A one-request HTTP server on loopback: answers the first request with the
// body and keeps its request line.
class OneRequestServer {
public:
    explicit OneRequestServer(std::string body) {
        uint32_t error = 0;
        listener_ = qvhost::CreateTcpSocket(&error);
        // Port 0 asks the system for any free port, which is why GetBoundPort has to read the
        // number back before Url can name it.
        qvhost::BindTcpSocket(listener_, 0, true, &error);
        // Listening begins before the thread exists, so a client that connects ahead of the accept
        // is queued and not refused.
        qvhost::ListenOnTcpSocket(listener_, 4, &error);
        port_ = qvhost::GetBoundPort(listener_);
        // Started last, when listener_ and port_ are set. The body is captured by copy because the
        // constructor's parameter is gone before the thread has finished with it.
        thread_ = std::thread([this, body] { Serve(body); });
    }
    // The join returns once Serve has taken a connection or its accept failed, so a server that is
    // never fetched from blocks here. The listener is closed after the join because the thread
    // uses it until then.
    ~OneRequestServer() {
        thread_.join();
        qvhost::CloseSocket(listener_);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Valid once the answer was given (after the fetch returned).
    const std::string& RequestLine() const { return requestLine_; }

private:
    void Serve(const std::string& body) {
        unsigned char peer[16];
        uint32_t error = 0;
        int connection = qvhost::AcceptOnSocket(listener_, peer, &error);
        if (connection < 0)
            return;
        std::string request;
        char buffer[4096];
        // A request may arrive in several pieces. The search runs over all the text gathered so
        // far, so a blank line split between two reads is still found; a closed connection or an
        // error ends the loop early.
        while (request.find("\r\n\r\n") == std::string::npos) {
            int got = qvhost::ReceiveFromSocket(connection, buffer, sizeof buffer, &error);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<size_t>(got));
        }
        // Without a line end find gives npos, and substr then keeps the whole text, so a cut-off
        // request still shows up in a failed comparison.
        requestLine_ = request.substr(0, request.find("\r\n"));
        // The length and "Connection: close" tell the client where the body ends and that it
        // cannot send a second request on this connection.
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body;
        qvhost::SendOnSocket(connection, answer.data(), static_cast<int>(answer.size()), &error);
        qvhost::CloseSocket(connection);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Set by Serve before the answer is sent, so a fetch that has received the answer finds it
    // filled.
    std::string requestLine_;
};

// A loopback address where nothing listens.
std::string RefusedUrl() {
    uint32_t error = 0;
    int socket = qvhost::CreateTcpSocket(&error);
    // The socket is bound only to learn a free port number. It never listens and is closed at
    // once, so a connect to that port is turned down immediately and no test waits for a timeout.
    qvhost::BindTcpSocket(socket, 0, true, &error);
    int port = qvhost::GetBoundPort(socket);
    qvhost::CloseSocket(socket);
    return "http://127.0.0.1:" + std::to_string(port) + "/x";
}

}  // namespace

TEST(QvDiagnosticCommandsTest, FetchToStandardOutputTurnsPlusAtPlusIntoAmpersand) {
    QvSandbox sandbox;
    std::string url;
    {
        OneRequestServer server("<clientversion/>");
        // "a=1+@+b=2" has to reach the server as "a=1&b=2". Only the request line can show this,
        // since the server gives the same answer to any url.
        url = server.Url("/api/clientversion.xml?a=1+@+b=2");
        QvHandlerAnswer answer =
            QvRunHandler(QvFetchUrlToStdoutCommand, {"-fetchurltostdout", url.c_str()});
        EXPECT_EQ(answer.exitCode, 0);
        // The line feed comes from the command; the server's body has none.
        EXPECT_EQ(answer.out, "<clientversion/>\n");
        EXPECT_EQ(server.RequestLine(), "GET /api/clientversion.xml?a=1&b=2 HTTP/1.1");
    }
    url = RefusedUrl();
    QvHandlerAnswer refused =
        QvRunHandler(QvFetchUrlToStdoutCommand, {"-fetchurltostdout", url.c_str()});
    // A failed fetch shows only in the text on standard error: the exit code stays 0 and standard
    // output stays empty.
    EXPECT_EQ(refused.exitCode, 0);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "ERROR: fetch of url failed: " + url + "\n");
}

TEST(QvDiagnosticCommandsTest, FetchToFileLeavesTheBodyOrTheFailureWordAndNothingElse) {
    QvSandbox sandbox;
    {
        OneRequestServer server("popup_upgrade_dialog_version=\"1\"");
        std::string url = server.Url("/api/clientversion.xml");
        QvHandlerAnswer answer = QvRunHandler(
            QvFetchUrlToFileCommand, {"-fetchurltofile", url.c_str(), "C:\\Users\\qvt1.txt"});
        EXPECT_EQ(answer.exitCode, 0);
        EXPECT_EQ(answer.err, "");
        // The file holds the body byte for byte, without the line feed that the standard output
        // command adds.
        EXPECT_EQ(sandbox.ReadFile("C:\\Users\\qvt1.txt"), "popup_upgrade_dialog_version=\"1\"");
    }
    std::string url = RefusedUrl();
    QvHandlerAnswer failed = QvRunHandler(QvFetchUrlToFileCommand,
                                          {"-fetchurltofile", url.c_str(), "C:\\Users\\qvt2.txt"});
    // Here too the exit code stays 0. Whoever reads the target recognises the failure by the word
    // in it.
    EXPECT_EQ(failed.exitCode, 0);
    EXPECT_EQ(failed.err, "\nERROR: fetch of url failed: " + url + "\n\n");
    EXPECT_EQ(sandbox.ReadFile("C:\\Users\\qvt2.txt"), "FAILURE_TO_FETCH_URL");
    // Only the target: the temporary file was moved, not copied.
    int files = 0;
    // The iterator does not descend and folders are not counted, so the 2 is qvt1.txt and
    // qvt2.txt; a temporary file left behind would make it more.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.HostPath("C:\\Users"))) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_EQ(files, 2);
}

TEST(QvDiagnosticCommandsTest, FetchToFileGivesUpAfterTwelveFailedMoves) {
    QvSandbox sandbox;
    // A refused fetch is enough for this test, because the failure word also reaches the target
    // through a temporary file and a move.
    std::string url = RefusedUrl();
    QvHandlerAnswer answer;
    {
        QvFaultyFileSystem faults;
        // The source of the move is matched: the temporary file's name is the target's plus "_"
        // and more, so "qvt3.txt_" hits the temporary and not the target. Every attempt fails,
        // which drives the retries to their end.
        faults.FailMovesWhere([](const std::string& from, const std::string&) {
            return from.find("qvt3.txt_") != std::string::npos;
        });
        answer = QvRunHandler(QvFetchUrlToFileCommand,
                              {"-fetchurltofile", url.c_str(), "C:\\Users\\qvt3.txt"});
    }
    EXPECT_NE(answer.exitCode, 0);
    // iter counts from 0, so the twelfth and last attempt reports iter=11 and no iter=12 may
    // appear.
    EXPECT_NE(answer.err.find("ERROR: AtomicMove of fileName failed iter=11 to "
                              "finalDest=C:\\Users\\qvt3.txt\n"),
              std::string::npos);
    EXPECT_EQ(answer.err.find("iter=12"), std::string::npos);
    EXPECT_NE(answer.err.find("ERROR: FATAL ERROR BAILING OUT AtomicMove of fileName failed TOO "
                              "MANY TIMES to finalDest=C:\\Users\\qvt3.txt\n\n"),
              std::string::npos);
    // The command sleeps between attempts but not after the last one: 12 attempts make 11 sleeps.
    EXPECT_EQ(sandbox.Clock().SleepCount(), 11);
    EXPECT_FALSE(std::filesystem::exists(sandbox.HostPath("C:\\Users\\qvt3.txt")));
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.HostPath("C:\\Users"))) {
        EXPECT_EQ(entry.path().filename().string().find("qvt3"), std::string::npos);  // no temporary
    }
}

// A temporary file that could not be written whole (a full disk, a missing
// folder) is never moved over the target: the target keeps what it held,
// the temporary file goes, and the command ends with the failure said and a
// code that is not success.
TEST(QvDiagnosticCommandsTest, FetchToFileWhoseTemporaryCannotBeWrittenLeavesTheTargetAlone) {
    struct Case {
        const char* name;
        const char* target;
        bool cut;  // the disk fills after 5 bytes of the temporary file
    } const cases[] = {
        {"a disk that fills", "C:\\Users\\qvt4.txt", true},
        {"a folder that is not there", "C:\\Missing\\qvt5.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sandbox for each case keeps the file count below free of what the other case
        // left.
        QvSandbox sandbox;
        if (c.cut) {
            // Only the full disk has an earlier target to protect. In the other case the folder
            // that would hold one must stay missing.
            ASSERT_TRUE(sandbox.WriteFile(c.target, "what the target held"));
        }
        QvHandlerAnswer answer;
        {
            // The server answers properly in both cases, so the failure can only come from writing
            // the file.
            OneRequestServer server("popup_upgrade_dialog_version=\"1\"");
            std::string url = server.Url("/api/clientversion.xml");
            QvFaultyFileSystem faults;
            if (c.cut) {
                // The body is 32 bytes long, so a cut after 5 leaves a temporary file that is
                // begun but not whole.
                faults.CutWritesTo("qvt4.txt_", 5);
            }
            answer = QvRunHandler(QvFetchUrlToFileCommand, {"-fetchurltofile", url.c_str(), c.target});
        }
        EXPECT_NE(answer.exitCode, 0);
        // The message names the temporary file. What follows the "_" is not fixed by the test, so
        // the text is compared only up to there.
        EXPECT_NE(answer.err.find(std::string("ERROR: write to temp file failed: ") + c.target +
                                  "_"),
                  std::string::npos);
        // Not even one move may be tried with a file that is not whole.
        EXPECT_EQ(answer.err.find("AtomicMove"), std::string::npos);
        if (c.cut) {
            EXPECT_EQ(sandbox.ReadFile(c.target), "what the target held");
            int files = 0;
            for (const auto& entry :
                 std::filesystem::directory_iterator(sandbox.HostPath("C:\\Users"))) {
                files += entry.is_regular_file() ? 1 : 0;
            }
            EXPECT_EQ(files, 1);  // the target alone: no temporary file stays
        } else {
            EXPECT_FALSE(std::filesystem::exists(sandbox.HostPath(c.target)));
        }
    }
}

TEST(QvDiagnosticCommandsTest, UnzipUnpacksIntoTheFolderAndReportsWhatFailed) {
    QvSandbox sandbox;
    // The archive as a user makes it, "zip -r" of a folder: the folder's
    // own entry "top/" comes first, then its files.
    ASSERT_TRUE(sandbox.WriteFile("C:\\Users\\top\\notes.txt", "hello"));
    ASSERT_TRUE(sandbox.WriteFile("C:\\Users\\top\\sub\\more.txt", "again"));
    const std::string users = sandbox.HostPath("C:\\Users");
    // Needs a shell and the zip program on the host. The single quotes keep a path with spaces in
    // one piece.
    ASSERT_EQ(0, std::system(("cd '" + users + "' && zip -qr logs.zip top").c_str()));
    QvHandlerAnswer done =
        QvRunHandler(QvSimpleUnzipToFolderCommand,
                     {"-simple_unzip_to_folder", "C:\\Users\\logs.zip", "C:\\Users\\out"});
    EXPECT_EQ(done.exitCode, 0);
    EXPECT_EQ(done.err, "");
    // The leading folder of the archive is dropped: "top/notes.txt" lands in out\notes.txt, and
    // "top/sub/more.txt" keeps only its inner folder.
    EXPECT_EQ(sandbox.ReadFile("C:\\Users\\out\\notes.txt"), "hello");
    EXPECT_EQ(sandbox.ReadFile("C:\\Users\\out\\sub\\more.txt"), "again");

    // A missing zip is reported and fails the command.
    QvHandlerAnswer missing =
        QvRunHandler(QvSimpleUnzipToFolderCommand,
                     {"-simple_unzip_to_folder", "C:\\Users\\none.zip", "C:\\Users\\out"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.err,
              "\nERROR: -simple_unzip_to_folder failed because no such file exists "
              "zipFileName=C:\\Users\\none.zip\n\n");

    // An entry that would leave the folder is refused, the others unpacked,
    // and the command fails.
    QvString slip("C:\\Users\\slip.zip");
    // The bad entry comes first, so kept.txt also shows that unpacking goes on after a refusal.
    // With "top/" dropped, "../../evil.txt" leads from C:\Users\out to C:\evil.txt; with "top/"
    // kept it would lead to C:\Users\evil.txt. Both places are checked below.
    for (const char* name : {"top/../../evil.txt", "top/kept.txt"}) {
        QvString slipEntry(name);
        ASSERT_TRUE(QvZip::QvAddBufferToZip(
            &slip, reinterpret_cast<const unsigned char*>("payload"), 7, &slipEntry, 0, false));
    }
    QvHandlerAnswer refused =
        QvRunHandler(QvSimpleUnzipToFolderCommand,
                     {"-simple_unzip_to_folder", "C:\\Users\\slip.zip", "C:\\Users\\out"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("ERROR: QvZip::QvSimpleUnZipToDir failed for "
                               "zipFileName=C:\\Users\\slip.zip"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(sandbox.ReadFile("C:\\Users\\out\\kept.txt"), "payload");
    EXPECT_FALSE(std::filesystem::exists(sandbox.HostPath("C:\\evil.txt")));
    EXPECT_FALSE(std::filesystem::exists(sandbox.HostPath("C:\\Users\\evil.txt")));
}

TEST(QvDiagnosticCommandsTest, DeleteFromInstallFolderSaysWhenItCouldNot) {
    QvSandbox sandbox;
    ASSERT_TRUE(sandbox.WriteFile("C:\\Program Files\\Quorvane\\old.txt", "x"));
    QvHandlerAnswer deleted = QvRunHandler(
        QvDelFromInstallDirCommand, {"-delfrominstalldir", "C:\\Program Files\\Quorvane\\old.txt"});
    EXPECT_EQ(deleted.out, "");
    // Compared as "not x", so the check does not depend on what ReadFile gives for a file that is
    // gone.
    EXPECT_FALSE(sandbox.ReadFile("C:\\Program Files\\Quorvane\\old.txt") == "x");

    ASSERT_TRUE(sandbox.WriteFile("C:\\Users\\keep.txt", "x"));
    QvHandlerAnswer outside =
        QvRunHandler(QvDelFromInstallDirCommand, {"-delfrominstalldir", "C:\\Users\\keep.txt"});
    // A path outside the install folder is left in place. The command says so on standard output,
    // and the exit code is still 0.
    EXPECT_EQ(outside.exitCode, 0);
    EXPECT_EQ(outside.out, "Could not delete one or more file system objects.\n");
    EXPECT_EQ(sandbox.ReadFile("C:\\Users\\keep.txt"), "x");
}

TEST(QvDiagnosticCommandsTest, ThreadInfoShowsTheValuesItWasGiven) {
    QvSandbox sandbox;
    QvHandlerAnswer answer = QvRunHandler(QvThreadInfoCommand, {"-threadinfo", "2", "1048576"});
    EXPECT_EQ(answer.exitCode, 0);
    // rfind with position 0 can match only at the very start, so this is a starts-with test. The
    // expected text stops where the number that depends on the computer begins.
    EXPECT_EQ(answer.out.rfind("---------------------------------------------------------\n"
                               " Num Threads Already Running is 2\n"
                               " Estimated Num Bytes New Thread Will Use is 1048576\n"
                               "---------------------------------------------------------\n"
                               "Max number of upload threads for this computer: ",
                               0),
              0u)
        << answer.out;
    EXPECT_NE(answer.out.find("\nIs it safe to launch another upload thread: "), std::string::npos);
}

TEST(QvDiagnosticCommandsTest, MyIpAddressNamesTheAddressOfThisComputer) {
    QvSandbox sandbox;
    QvHandlerAnswer answer = QvRunHandler(QvMyIpAddressCommand, {"-myipaddress"});
    EXPECT_EQ(answer.exitCode, 0);
    // The address differs between computers, so only the label before it and the line feed at the
    // end are checked.
    EXPECT_EQ(answer.out.rfind("MyIpAddress: ", 0), 0u);
    EXPECT_EQ(answer.out.back(), '\n');
}
