// The local data centre as a real process: fresh certificates, an ephemeral
// port on 127.0.0.1, reached through the host configuration's trusted CA file
// and host-to-loopback map exactly as the suite's transport will reach it.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>

#include "localdc_process.h"
#include "localdc_testclient.h"
#include "localdc_testencoder.h"
#include "localdc_vault.h"
#include "qvdeployment.h"
#include "qvhostconfig.h"
#include "qvsandbox.h"
#include "qvwaituntil.h"
#include "text/qvstring.h"
#include "upload/qvopenssl.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// This name needs no DNS entry: the "*" entry of the connect_to map written by StartServer sends
// connections to the server's port on loopback.
const std::string kVaultBase = std::string("https://ul000-v001.") + kQvDevelopmentDomain + "/";

// Reads in binary so that the bytes compare exactly. A file that cannot be opened gives "" and no
// error, which then shows as a failed comparison with the expected data.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Sha1Of(const std::string& bytes) {
    return LocalDcSha1Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Opens a plain TCP connection to the port on loopback; -1 on failure.
int ConnectToLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed socket() is already -1, so it skips the connect and is returned below as it is.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends the bytes over TLS (no certificate check) and gives what comes
// back until it holds `until`, the server closes the connection or `seconds`
// pass without a byte.
std::string TlsExchange(int port, const std::string& request, const std::string& until,
                        int seconds) {
    int fd = ConnectToLoopback(port);
    if (fd < 0)
        return "";
    // The limit holds for each wait on the socket, not for the whole exchange. It is set before
    // the handshake, so a server that accepts and then says nothing cannot hang the test there
    // either.
    timeval limit{seconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, fd);
    std::string reply;
    if (SSL_connect(ssl) == 1 &&
        SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
        char buffer[4096];
        // The whole reply is searched before each read, so a marker split over two reads is still
        // found, and no further read is made once it is there. A timeout, an error and a closed
        // connection all make SSL_read give 0 or less, which ends the loop.
        for (int n; reply.find(until) == std::string::npos &&
                    (n = SSL_read(ssl, buffer, sizeof buffer)) > 0;) {
            reply.append(buffer, static_cast<size_t>(n));
        }
    }
    // SSL_set_fd does not hand over the descriptor, so SSL_free leaves it open and it has to be
    // closed here.
    SSL_free(ssl);
    SSL_CTX_free(context);
    close(fd);
    return reply;
}

// Gives each test a sandbox, a server and a client of its own. No server runs until the test calls
// StartServer, so a test can choose its arguments or, like the first one, start servers itself.
// TearDown then stops the fixture's server and expects a clean end.
class LocalDcProcessTest : public ::testing::Test {
protected:
    void StartServer(const std::vector<std::string>& args = {"--quiet"}) {
        std::string error;
        // The server starts before the settings are written, since they need its CA file and its
        // port, and the port is known only once it runs.
        ASSERT_TRUE(server_.Start(sandbox_.Root() + "/dc", args, &error)) << error;
        // The host configuration the suite's transport reads.
        std::ofstream(sandbox_.Root() + "/" + qvhost::kHostNetworkSettingsFile)
            << "{\"trusted_ca_file\": \"" << server_.CaFile()
            << "\", \"connect_to\": {\"*\": \"127.0.0.1:" << server_.Port() << "\"}}";
        // The stream above is a temporary, closed at the end of its statement, so the file is
        // complete when it is read here. The client is built from what was read back and not from
        // the server's values, which puts the file's format under test as well.
        qvhost::QvHostNetworkSettings settings;
        ASSERT_TRUE(qvhost::ReadHostNetworkSettings(&settings, &error)) << error;
        client_ = std::make_unique<QvLocalDcTestClient>(settings.trustedCaFile, settings.connectTo);
    }

    void TearDown() override {
        // The client goes first, because a connection it keeps open would delay the stop below.
        client_.reset();
        // The port is not above 0 when the test never started this server; there is then nothing
        // to stop.
        if (server_.Port() > 0) {
            EXPECT_TRUE(server_.Stop()) << "qvlocaldc did not stop cleanly on SIGTERM";
        }
    }

    // `qvlocaldc --list`, one line per stored version.
    std::vector<std::string> ListedLines() {
        std::string output;
        // Starts at -1 so that a program that never ran is not taken for one that ended with 0.
        int exitCode = -1;
        // The listing is made by a second process reading the storage directory, so it shows what
        // is on disk and not what the server remembers. It works on a stopped server too.
        EXPECT_TRUE(QvLocalDcProcess::Run({QvLocalDcProcess::Binary(), "--list", server_.Storage()},
                                          &output, &exitCode));
        EXPECT_EQ(exitCode, 0);
        std::vector<std::string> lines;
        std::istringstream in(output);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The data path column of a listed line.
    static std::string DataPath(const std::string& listed) {
        std::vector<std::string> columns;
        std::istringstream in(listed);
        for (std::string column; std::getline(in, column, '\t');)
            columns.push_back(column);
        // The path is the fifth column, index 4. A line with fewer columns gives "", and reading
        // that as a file gives "" as well, so the comparison with the data fails without a crash.
        return columns.size() > 4 ? columns[4] : "";
    }

    // The checksum is taken of the bytes given, so a tampered upload still arrives with a matching
    // SHA-1. A refusal then comes from the contents and not from the transfer.
    QvLocalDcTestClient::Reply PostQvff(const std::string& fguid, const std::string& qvff) {
        return client_->PostQvff(kVaultBase + "api/upload_to_vault", "token", fguid, Sha1Of(qvff),
                                 qvff);
    }

    // Members are destroyed in reverse order: the client, then the server, then the sandbox that
    // holds the server's directory. Keep this order when adding members.
    QvSandbox sandbox_;
    QvLocalDcProcess server_;
    std::unique_ptr<QvLocalDcTestClient> client_;
};

// A stop signal sent the moment the server says it is ready ends it: the
// signal may come before the server has begun to listen. On one processor
// the ready line hands the processor to the test before the server goes on,
// so the signal mostly comes first.
TEST_F(LocalDcProcessTest, StopsOnASignalSentTheMomentItIsReady) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        // Takes the first processor this process may use, which need not be 0 when the test runs
        // in a restricted set.
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    // Child processes and new threads inherit the mask, so the servers started below share this
    // one processor with the test.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // Puts the mask back on every way out, including the early returns of ASSERT and FAIL;
    // otherwise later tests in this process would stay on one processor.
    struct RestoreAffinity {
        cpu_set_t set;
        ~RestoreAffinity() { sched_setaffinity(0, sizeof set, &set); }
    } restore{all};
    // Which side runs first is up to the scheduler, so one round proves little. Each round has its
    // own directory, "dc0" to "dc49", and so starts without anything left by the one before.
    for (int round = 0; round < 50; ++round) {
        QvLocalDcProcess server;
        std::string error;
        ASSERT_TRUE(server.Start(sandbox_.Root() + "/dc" + std::to_string(round), {"--quiet"},
                                 &error))
            << error;
        // Taken before Stop() runs on the other thread, so that this thread need not touch the
        // server meanwhile.
        const pid_t pid = server.Pid();
        auto stopped = std::async(std::launch::async, [&server] { return server.Stop(); });
        if (stopped.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // The kill has to come before FAIL returns: the future of std::async waits in its
            // destructor for Stop() to end, so a server left running could hang the test there.
            kill(pid, SIGKILL);
            FAIL() << "still running 20 s after the stop signal, round " << round;
        }
        EXPECT_TRUE(stopped.get()) << "round " << round;
    }
}

TEST_F(LocalDcProcessTest, StoresTheOriginalBytesOfASuiteQvffAndRefusesATamperedOne) {
    StartServer();
    // The bytes run through 251 different values before repeating: 0, 138, 25 and so on. As 4096
    // is no multiple of 251, blocks of that size swapped or shifted by one would not compare
    // equal.
    std::string data(200000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7919 % 251);
    QvTestDoneLineFields fields;
    fields.size = static_cast<int64_t>(data.size());
    const std::string line = MakeTestDoneLine(fields);
    const std::string qvff = MakeSuiteQvff(data, line, fields.hostGuid);
    ASSERT_FALSE(qvff.empty());

    std::string tampered = qvff;
    // One bit is flipped in the middle and the length stays the same, so the change can be noticed
    // only by looking at the contents.
    tampered[qvff.size() / 2] ^= 0x20;
    QvLocalDcTestClient::Reply refused = PostQvff(TestUploadFileId(fields), tampered);
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("reason=\"crc_failed\""), std::string::npos) << refused.body;
    // The refused upload must leave nothing behind; the count of one further down relies on it, as
    // both uploads use the same id.
    EXPECT_TRUE(ListedLines().empty());

    QvLocalDcTestClient::Reply stored = PostQvff(TestUploadFileId(fields), qvff);
    EXPECT_EQ(stored.curlCode, CURLE_OK);
    EXPECT_EQ(stored.status, 200) << stored.body;
    EXPECT_NE(stored.body.find("result=\"true\""), std::string::npos);
    std::vector<std::string> listed = ListedLines();
    ASSERT_EQ(listed.size(), 1u);
    // rfind with position 0 can match only at the start of the line, which makes this a test of
    // the first two columns: the host GUID and the upload id.
    EXPECT_EQ(listed[0].rfind(fields.hostGuid + "\t" + TestUploadFileId(fields) + "\t", 0), 0u)
        << listed[0];
    // Compared with the data before it was packed, not with the bytes sent, so this shows that the
    // server has undone the encoding.
    EXPECT_EQ(ReadFile(DataPath(listed[0])), data);
}

TEST_F(LocalDcProcessTest, BatchOfThreeSuiteQvffsStoresThree) {
    StartServer();
    std::vector<std::string> datas, lines;
    std::vector<std::string> qvffs;
    for (int i = 0; i < 3; ++i) {
        QvTestDoneLineFields f;
        // The ids run from 0000000000002000 to 0000000000002002. They differ so that the uploads
        // count as three files, and they rise because the last loop expects the listing in the
        // same order.
        f.fileId = "000000000000200" + std::to_string(i);
        datas.push_back("small file " + std::to_string(i));
        f.size = static_cast<int64_t>(datas.back().size());
        lines.push_back(MakeTestDoneLine(f));
        qvffs.push_back(MakeSuiteQvff(datas.back(), lines.back(), f.hostGuid));
        ASSERT_FALSE(qvffs.back().empty());
    }
    QvTestDoneLineFields batchFields;
    batchFields.fileId = "0000000000000000";
    // The batch travels under an upload id of its own, apart from those of the three files in it.
    const std::string batchFguid = TestUploadFileId(batchFields);
    std::vector<unsigned char*> buffers;
    std::vector<int32_t> lengths;
    std::vector<QvString> lineStrings;
    // All the strings are made before any address is taken in the next loop. Adding to the vector
    // while pointers are being collected could move its elements and leave those pointers
    // dangling.
    for (int i = 0; i < 3; ++i)
        lineStrings.emplace_back(lines[i].c_str());
    std::vector<QvString*> linePointers;
    for (int i = 0; i < 3; ++i) {
        buffers.push_back(reinterpret_cast<unsigned char*>(qvffs[i].data()));
        lengths.push_back(static_cast<int32_t>(qvffs[i].size()));
        linePointers.push_back(&lineStrings[i]);
    }
    // Receives the length of the composed batch. The copy below needs it, since the bytes are
    // binary and may hold NULs.
    int32_t total = 0;
    unsigned char* composed =
        QvOpenSSL::QvVault_Compose_QvVaultBatchUploadFormat_FromMultipleQvffFiles(
            batchFields.hostGuid.c_str(), batchFguid.c_str(), buffers.data(), lengths.data(),
            linePointers.data(), 3, &total);
    ASSERT_NE(composed, nullptr);
    std::string batch(reinterpret_cast<char*>(composed), total);
    // The buffer belongs to the caller and is released with free, not delete; the copy in batch is
    // used from here on.
    std::free(composed);

    QvLocalDcTestClient::Reply reply =
        client_->PostBatch(kVaultBase + "api/upload_batch_of_files", "token", batch);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(reply.body.find("num_files=\"3\""), std::string::npos);
    std::vector<std::string> listed = ListedLines();
    ASSERT_EQ(listed.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ReadFile(DataPath(listed[i])), datas[i]);
}

// Each fault switch, set through the control request, then cleared.
TEST_F(LocalDcProcessTest, FaultSwitchesMisbehaveAsAskedAndOnlyAsLongAsAsked) {
    StartServer();
    QvTestDoneLineFields fields;
    const std::string fguid = TestUploadFileId(fields);
    const std::string qvff =
        MakeTestQvff({.data = std::string(100000, 'q'), .doneLine = MakeTestDoneLine(fields)});
    const std::string control = kVaultBase + "localdc/faults";

    // What one switch should lead to. A curlCode of -1 accepts any error, and status 0 means that
    // no reply came. The flag stored is separate from the status because a reply can be cut short
    // after the file was saved: the truncating switches give a curl error and still leave one
    // version. rightChecksum tells whether the reply holds the SHA-1 of the upload.
    struct Case {
        const char* fault;
        int curlCode;
        long status;
        bool stored;
        bool rightChecksum;
    } cases[] = {
        {"api/upload_to_vault:status=503,times=1", CURLE_OK, 503, false, false},
        // libcurl posts once more when a reused connection drops before any
        // reply, so this switch must outlast one request.
        {"api/upload_to_vault:drop", -1, 0, false, false},
        {"*:truncate,times=1", CURLE_PARTIAL_FILE, 200, true, false},
        {"*:truncatechunked,times=1", CURLE_PARTIAL_FILE, 200, true, false},
        {"api/upload_to_vault:badsum,times=1", CURLE_OK, 200, true, false},
        {"api/upload_batch_of_files:status=500", CURLE_OK, 200, true,
         true},  // another endpoint's switch
        {"api/upload_to_vault:delay=1,times=1", CURLE_OK, 200, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        QvLocalDcTestClient::Reply set = client_->Send("POST", control, c.fault);
        ASSERT_EQ(set.status, 200) << set.body;
        QvLocalDcTestClient::Reply reply = PostQvff(fguid, qvff);
        if (c.curlCode >= 0) {
            EXPECT_EQ(reply.curlCode, c.curlCode);
        } else {
            EXPECT_NE(reply.curlCode, CURLE_OK);
        }
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // Depends on the vault being empty when the case begins, which the removal at the end of
        // the loop sees to.
        EXPECT_EQ(ListedLines().size(), c.stored ? 1u : 0u);
        EXPECT_EQ(reply.body.find("qv_sha1=\"" + Sha1Of(qvff) + "\"") != std::string::npos,
                  c.rightChecksum)
            << reply.body;
        // Cleared, the switch is gone and the same upload goes through.
        client_->Send("DELETE", control, "");
        QvLocalDcTestClient::Reply again = PostQvff(fguid, qvff);
        EXPECT_EQ(again.status, 200) << again.body;
        EXPECT_NE(again.body.find("qv_sha1=\"" + Sha1Of(qvff) + "\""), std::string::npos);
        // The cases all post the same upload under the same id, so the stored version has to go
        // before the next one counts.
        std::filesystem::remove_all(server_.Storage() + "/vault");
    }
    // An unknown fault name is refused when it is set, so a misspelt switch cannot pass for one
    // that had no effect.
    QvLocalDcTestClient::Reply bad = client_->Send("POST", control, "api/upload_to_vault:explode");
    EXPECT_EQ(bad.status, 400);
    EXPECT_NE(bad.body.find("\"result\": false"), std::string::npos) << bad.body;
}

// A held upload is neither stored nor answered until the test releases it;
// the status names it meanwhile; a release answers it as if it had just
// arrived. One still held when the server stops is answered 503, unstored.
TEST_F(LocalDcProcessTest, AHeldRequestIsLookedAtOnlyOnceReleased) {
    StartServer({"--quiet"});
    QvTestDoneLineFields fields;
    const std::string fguid = TestUploadFileId(fields);
    const std::string qvff =
        MakeTestQvff({.data = std::string(1000, 'h'), .doneLine = MakeTestDoneLine(fields)});
    qvhost::QvHostNetworkSettings settings;
    std::string error;
    ASSERT_TRUE(qvhost::ReadHostNetworkSettings(&settings, &error)) << error;
    // Each upload has a client of its own, because client_ is busy on this thread asking for the
    // status meanwhile. The lambda refers to the locals above; that holds because the futures are
    // declared after them, and their destructors wait for the upload to end.
    const auto postInParallel = [&] {
        return std::async(std::launch::async, [&] {
            QvLocalDcTestClient own(settings.trustedCaFile, settings.connectTo);
            return own.PostQvff(kVaultBase + "api/upload_to_vault", "token", fguid, Sha1Of(qvff), qvff);
        });
    };
    const auto status = [&] { return client_->Send("GET", kVaultBase + "localdc/status", "").body; };
    const std::string held = "\"held\": {\"api/upload_to_vault\": 1}";
    ASSERT_EQ(client_->Send("POST", kVaultBase + "localdc/faults", "api/upload_to_vault:hold=600000,times=2").status,
              200);

    auto first = postInParallel();
    // The upload runs on another thread, so the test must wait until the server reports it as
    // held. Without this the checks below could run before the request arrives.
    ASSERT_TRUE(QvWaitUntil([&] { return status().find(held) != std::string::npos; }, 60)) << status();
    client_->Send("DELETE", kVaultBase + "localdc/faults", "");
    EXPECT_NE(status().find(held), std::string::npos) << "clearing the switch released the request";
    EXPECT_EQ(ListedLines().size(), 0u) << "a held upload was stored";
    // A wait of 0 only looks: timeout means that the client still has no answer.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    const QvLocalDcTestClient::Reply released = client_->Send("POST", kVaultBase + "localdc/release", "");
    EXPECT_NE(released.body.find("\"released\": 1"), std::string::npos) << released.body;
    const QvLocalDcTestClient::Reply answered = first.get();
    EXPECT_EQ(answered.status, 200) << answered.body;
    EXPECT_EQ(ListedLines().size(), 1u);
    EXPECT_NE(status().find("\"heldTooLong\": 0"), std::string::npos) << status();
    // Emptied so that the count at the end speaks for the second upload alone.
    std::filesystem::remove_all(server_.Storage() + "/vault");

    ASSERT_EQ(client_->Send("POST", kVaultBase + "localdc/faults", "api/upload_to_vault:hold=600000").status, 200);
    auto second = postInParallel();
    ASSERT_TRUE(QvWaitUntil([&] { return status().find(held) != std::string::npos; }, 60)) << status();
    client_.reset();  // an open connection would keep the server for its idle time
    EXPECT_TRUE(server_.Stop());
    // Fetched after Stop() has returned: the held request must have had its answer while the
    // server was going down, not a broken connection.
    const QvLocalDcTestClient::Reply stopped = second.get();
    EXPECT_EQ(stopped.status, 503) << stopped.body;
    EXPECT_EQ(ListedLines().size(), 0u) << "an upload held when the server stopped was stored";
    StartServer();  // the fixture stops a running server at its end
}

// Clients that connect and send nothing hold no worker another client needs.
TEST_F(LocalDcProcessTest, IdleConnectionsDoNotStallOtherClients) {
    StartServer();
    std::vector<int> idle;
    // These connections do not even begin a TLS handshake, so the server is left waiting at the
    // earliest point of each one.
    for (int i = 0; i < 24; ++i) {
        int fd = ConnectToLoopback(server_.Port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    // Turns a stall into a failed request after 5 seconds, where the test might otherwise just
    // take long.
    client_->SetTimeoutSeconds(5);
    QvLocalDcTestClient::Reply status = client_->Send("GET", kVaultBase + "localdc/status", "");
    EXPECT_EQ(status.curlCode, CURLE_OK);
    EXPECT_EQ(status.status, 200);
    // Closed before TearDown, so that the stop does not have to deal with them.
    for (int fd : idle)
        close(fd);
}

// A body announced beyond the limit is refused as soon as the head arrives.
TEST_F(LocalDcProcessTest, RefusesAnOversizedBodyAtOnce) {
    StartServer();
    // Written by hand over TLS so that a length can be announced and no body sent. A server that
    // waited for the body would stay silent, and after 5 seconds the reply would be empty. The
    // length, 3000000000, is also above 2147483647, the most a signed 32-bit number holds.
    const std::string reply = TlsExchange(server_.Port(),
                                          "POST /api/upload_batch_of_files HTTP/1.1\r\n"
                                          "Host: localhost\r\n"
                                          "Authorization: token\r\n"
                                          "Content-Length: 3000000000\r\n\r\n",
                                          "/>\n", 5);
    EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply;
    EXPECT_NE(reply.find("reason=\"body_too_large\""), std::string::npos) << reply;
}

// No control request is sent here, so the first upload must already meet the switch. Its body "x"
// is no batch at all, yet the answer is the 507 asked for: the fault decides and not the contents.
// The status request still gets its usual reply, as the switch names another endpoint.
TEST_F(LocalDcProcessTest, FaultSwitchFromTheCommandLineActsFromTheStart) {
    StartServer({"--quiet", "--fault", "api/upload_batch_of_files:status=507"});
    QvLocalDcTestClient::Reply reply =
        client_->PostBatch(kVaultBase + "api/upload_batch_of_files", "token", "x");
    EXPECT_EQ(reply.status, 507);
    EXPECT_NE(reply.body.find("reason=\"fault_status_507\""), std::string::npos) << reply.body;
    QvLocalDcTestClient::Reply status = client_->Send("GET", kVaultBase + "localdc/status", "");
    EXPECT_NE(status.body.find("\"port\": " + std::to_string(server_.Port())), std::string::npos)
        << status.body;
}

}  // namespace
