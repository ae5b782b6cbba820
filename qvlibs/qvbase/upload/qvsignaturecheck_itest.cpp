// Signature checks against certificates made with the openssl program at
// test time: a test authority, the publisher it certified, and others.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "qvsandbox.h"
#include "qvsignature.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "upload/qvsignaturecheck.h"

namespace {

int64_t RealNowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class QvSignatureCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = sandbox_.Root() + "/pki";
        ASSERT_EQ(Run("mkdir -p " + dir_), 0);
        ASSERT_EQ(Run("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Test Root' "
                      "-keyout " +
                      dir_ + "/ca.key -out " + dir_ + "/ca.crt"),
                  0);
        MakeSigner("publisher", "Quorvane Inc.", true);
        MakeSigner("lowercase", "QUORVANE inc.", true);
        MakeSigner("other", "Other Software Ltd", true);
        MakeSigner("selfmade", "Quorvane Inc.", false);
        std::ofstream(sandbox_.Root() + "/codesigning.json")
            << "{\"publisher_certificate_file\": \"" << dir_ << "/ca.crt\"}";
        // Checks happen a minute after the certificates were made.
        sandbox_.Clock().SetGmtMilliseconds(RealNowMillis() + kMinute);
    }

    static constexpr int64_t kMinute = 60 * 1000;

    static int Run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str());
    }

    // A signing key and certificate named `name`, issued by the test
    // authority or, when not, by itself.
    void MakeSigner(const std::string& name, const std::string& subject, bool byAuthority) {
        const std::string key = dir_ + "/" + name + ".key";
        const std::string cert = dir_ + "/" + name + ".crt";
        if (byAuthority) {
            ASSERT_EQ(Run("openssl req -newkey rsa:2048 -nodes -subj '/O=Org/CN=" + subject +
                          "' -keyout " + key + " -out " + dir_ + "/" + name + ".csr"),
                      0);
            ASSERT_EQ(
                Run("openssl x509 -req -days 30 -in " + dir_ + "/" + name + ".csr -CA " + dir_ +
                    "/ca.crt -CAkey " + dir_ + "/ca.key -set_serial 0x0102 -out " + cert),
                0);
        } else {
            ASSERT_EQ(Run("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=" +
                          subject + "' -keyout " + key + " -out " + cert),
                      0);
        }
    }

    // Writes C:\<file> and signs it with the named signer.
    void WriteSigned(const std::string& file, const std::string& content,
                     const std::string& signer) {
        ASSERT_TRUE(sandbox_.WriteFile("C:\\" + file, content));
        const std::string host = sandbox_.HostPath("C:\\" + file);
        ASSERT_EQ(
            Run("openssl cms -sign -binary -outform DER -in " + host + " -signer " + dir_ + "/" +
                signer + ".crt -inkey " + dir_ + "/" + signer + ".key -out " + host + ".p7s"),
            0);
    }

    QvSandbox sandbox_;
    std::string dir_;
};

TEST_F(QvSignatureCheckTest, TrustsOnlyTheExpectedPublisherThroughTheConfiguredAuthority) {
    WriteSigned("good.exe", "installer bytes", "publisher");
    WriteSigned("case.exe", "installer bytes", "lowercase");
    WriteSigned("other.exe", "installer bytes", "other");
    WriteSigned("selfmade.exe", "installer bytes", "selfmade");
    WriteSigned("altered.exe", "installer bytes", "publisher");
    ASSERT_TRUE(sandbox_.WriteFile("C:\\altered.exe", "installer bytes, changed"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\unsigned.exe", "installer bytes"));
    WriteSigned("garbage.exe", "installer bytes", "publisher");
    ASSERT_TRUE(sandbox_.WriteFile("C:\\garbage.exe.p7s", "not a signature"));

    struct Case {
        const char* file;
        bool trusted;
        const char* serial;
    } cases[] = {
        {"C:\\good.exe", true, "0102"},   {"C:\\case.exe", true, "0102"},
        {"C:\\other.exe", false, "0102"},  // trusted signature, wrong publisher
        {"C:\\selfmade.exe", false, ""},  {"C:\\altered.exe", false, ""},
        {"C:\\unsigned.exe", false, ""},  {"C:\\garbage.exe", false, ""},
        {"C:\\missing.exe", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        QvString serial("stale");
        EXPECT_EQ(QvWin32VerifySignatureOnFile(c.file, &serial), c.trusted);
        EXPECT_STREQ(serial.GetCStr(), c.serial);
        EXPECT_EQ(QvSystem::IsFileValidAndTrusted(c.file), c.trusted);
    }
}

TEST_F(QvSignatureCheckTest, RefusesExpiredCertificatesAndUnconfiguredHosts) {
    WriteSigned("good.exe", "installer bytes", "publisher");
    QvString serial;
    ASSERT_TRUE(QvWin32VerifySignatureOnFile("C:\\good.exe", &serial));

    sandbox_.Clock().SetGmtMilliseconds(RealNowMillis() + 40LL * 24 * 3600 * 1000);
    EXPECT_FALSE(QvWin32VerifySignatureOnFile("C:\\good.exe", &serial));
    qvhost::QvFileSignature signature;
    qvhost::VerifyFileSignature("C:\\good.exe", &signature);
    EXPECT_EQ(signature.trustStatus, CERT_E_EXPIRED);

    sandbox_.Clock().SetGmtMilliseconds(RealNowMillis() + kMinute);
    std::remove((sandbox_.Root() + "/codesigning.json").c_str());
    EXPECT_FALSE(QvWin32VerifySignatureOnFile("C:\\good.exe", &serial));
}

TEST(QvSignatureSerialTest, ReadsStoredBytesFromLastToFirst) {
    const unsigned char stored[] = {0x01, 0x02, 0xab};
    QvString text;
    QvSerialNumberText(stored, 2, &text);
    EXPECT_STREQ(text.GetCStr(), "0201");
    QvSerialNumberText(stored, 3, &text);
    EXPECT_STREQ(text.GetCStr(), "ab0201");
    QvString untouched("x");
    EXPECT_FALSE(QvWin32VerifySignatureOnFile(nullptr, &untouched));
    EXPECT_FALSE(QvWin32VerifySignatureOnFile("C:\\a.exe", nullptr));
    EXPECT_FALSE(QvSystem::IsFileValidAndTrusted(nullptr));
}

}  // namespace
