// Signature checks against certificates made with the openssl program at
// test time: a test authority, the publisher it certified, and others.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"
#include "qvsignature.h"
#include "qvtestsigning.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "upload/qvsignaturecheck.h"

namespace {

// The machine's real time. The openssl program dates the certificates by it, so the sandbox clock
// is set relative to it.
int64_t RealNowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Gives each test a sandbox with its own authority, four signers and the host configuration that
// names the authority. A test signs files with WriteSigned, then changes a file, the clock or the
// configuration to bring about the case it checks.
class QvSignatureCheckTest : public ::testing::Test {
protected:
    // The order matters: the folder comes before any output into it, and the authority before the
    // signers it issues.
    void SetUp() override {
        dir_ = sandbox_.Root() + "/pki";
        ASSERT_EQ(Run("mkdir -p " + dir_), 0);
        ASSERT_EQ(Run("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Test Root' "
                      "-keyout " +
                      dir_ + "/ca.key -out " + dir_ + "/ca.crt"),
                  0);
        // The other three signers each differ from the first in one point: the capitals of the
        // name, the name itself, or the missing authority.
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

    // Returns the status of std::system, 0 when the command succeeded. The command's output is
    // dropped, so a failed assertion shows the status alone.
    static int Run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str());
    }

    // A signing key and certificate named `name`, issued by the test
    // authority or, when not, by itself.
    void MakeSigner(const std::string& name, const std::string& subject, bool byAuthority) {
        // A failed ASSERT returns from this helper only; SetUp would still go on to the next
        // signer.
        const std::string key = dir_ + "/" + name + ".key";
        const std::string cert = dir_ + "/" + name + ".crt";
        if (byAuthority) {
            // Issuing takes two steps: a request with a new key, then the authority's signature on
            // it. The fixed serial 0x0102 is what the tests expect back as "0102", and its two
            // bytes are enough to pass the limit of more than 3 characters.
            ASSERT_EQ(Run("openssl req -newkey rsa:2048 -nodes -subj '/O=Org/CN=" + subject +
                          "' -keyout " + key + " -out " + dir_ + "/" + name + ".csr"),
                      0);
            ASSERT_EQ(
                Run("openssl x509 -req -days 30 -in " + dir_ + "/" + name + ".csr -CA " + dir_ +
                    "/ca.crt -CAkey " + dir_ + "/ca.key -set_serial 0x0102 -out " + cert),
                0);
        } else {
            // Key and certificate come from one command and the certificate is signed with its own
            // key, so no chain leads to the configured authority.
            ASSERT_EQ(Run("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=" +
                          subject + "' -keyout " + key + " -out " + cert),
                      0);
        }
    }

    // Writes C:\<file> and signs it with the named signer, the signature
    // carrying the program information given (none when empty).
    void WriteSigned(const std::string& file, const std::string& content,
                     const std::string& signer,
                     const std::string& programInfo = QvTestInstallerProgramInfo()) {
        // The contents must be in place before signing, because the signature is made for the file
        // as it stands then.
        ASSERT_TRUE(sandbox_.WriteFile("C:\\" + file, content));
        ASSERT_TRUE(QvSignFileForTesting(sandbox_.HostPath("C:\\" + file),
                                         dir_ + "/" + signer + ".crt", dir_ + "/" + signer + ".key",
                                         programInfo));
    }

    QvSandbox sandbox_;
    std::string dir_;
};

TEST_F(QvSignatureCheckTest, TrustsOnlyTheExpectedPublisherThroughTheConfiguredAuthority) {
    WriteSigned("good.exe", "installer bytes", "publisher");
    WriteSigned("case.exe", "installer bytes", "lowercase");
    WriteSigned("other.exe", "installer bytes", "other");
    WriteSigned("selfmade.exe", "installer bytes", "selfmade");
    // Signed first and changed afterwards, so the signature belongs to other contents than the
    // file now has.
    WriteSigned("altered.exe", "installer bytes", "publisher");
    ASSERT_TRUE(sandbox_.WriteFile("C:\\altered.exe", "installer bytes, changed"));
    ASSERT_TRUE(sandbox_.WriteFile("C:\\unsigned.exe", "installer bytes"));
    WriteSigned("garbage.exe", "installer bytes", "publisher");
    // The signature lies beside its file under the same name with .p7s added; this write replaces
    // the real one made just before.
    ASSERT_TRUE(sandbox_.WriteFile("C:\\garbage.exe.p7s", "not a signature"));

    // A serial is also expected for a file that is not trusted when its signature itself holds,
    // because the publisher's name is compared last.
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
        // Starting from old text makes the empty serials in the table prove that the check clears
        // its output.
        QvString serial("stale");
        EXPECT_EQ(QvWin32VerifySignatureOnFile(c.file, &serial), c.trusted);
        EXPECT_STREQ(serial.GetCStr(), c.serial);
        EXPECT_EQ(QvSystem::IsFileValidAndTrusted(c.file), c.trusted);
    }
}

TEST_F(QvSignatureCheckTest, RefusesExpiredCertificatesAndUnconfiguredHosts) {
    WriteSigned("good.exe", "installer bytes", "publisher");
    QvString serial;
    // Shown to pass first, so that the refusals below come from the clock and from the removed
    // configuration alone.
    ASSERT_TRUE(QvWin32VerifySignatureOnFile("C:\\good.exe", &serial));

    // The certificates last 30 days, and 40 days puts the clock past their end. The LL keeps the
    // product in 64 bits: 40 * 24 * 3600 * 1000 = 3456000000 does not fit a 32-bit int.
    sandbox_.Clock().SetGmtMilliseconds(RealNowMillis() + 40LL * 24 * 3600 * 1000);
    EXPECT_FALSE(QvWin32VerifySignatureOnFile("C:\\good.exe", &serial));
    // The check returns a plain false, so the host layer is asked directly to prove that expiry
    // was the cause.
    qvhost::QvFileSignature signature;
    qvhost::VerifyFileSignature("C:\\good.exe", &signature);
    EXPECT_EQ(signature.trustStatus, CERT_E_EXPIRED);

    // The clock goes back into the certificates' lifetime first; otherwise the expiry would hide
    // the effect of the removed file.
    sandbox_.Clock().SetGmtMilliseconds(RealNowMillis() + kMinute);
    std::remove((sandbox_.Root() + "/codesigning.json").c_str());
    EXPECT_FALSE(QvWin32VerifySignatureOnFile("C:\\good.exe", &serial));
}

// A signature must name the program it signs: without its program and
// publisher information, or with one that cannot be read, the file is not
// trusted, whoever signed it. The links are optional.
TEST_F(QvSignatureCheckTest, TheSignatureMustCarryReadableProgramInformation) {
    QvLogCapture log(sandbox_);
    // With empty program information the signature carries none at all, unlike nameonly.exe below,
    // which carries a name without links.
    WriteSigned("unnamed.exe", "installer bytes", "publisher", "");
    WriteSigned("nameonly.exe", "installer bytes", "publisher",
                QvTestProgramInfo("Quorvane Installer", ""));
    WriteSigned("links.exe", "installer bytes", "publisher",
                QvTestProgramInfo("Quorvane Installer", "https://www.quorvane.com/more",
                                  "https://www.quorvane.com/"));
    // A fourth field the information does not have.
    WriteSigned("garbled.exe", "installer bytes", "publisher",
                std::string("\x30\x04\xA3\x02\x80\x00", 6));

    QvString serial;
    EXPECT_FALSE(QvWin32VerifySignatureOnFile("C:\\unnamed.exe", &serial));
    EXPECT_STREQ(serial.GetCStr(), "");
    EXPECT_NE(log.Text().find("fileName=C:\\unnamed.exe, QvGetProgAndPublisherInfo "
                              "failed_with_FALSE, bailing"),
              std::string::npos)
        << log.Text();
    EXPECT_FALSE(QvWin32VerifySignatureOnFile("C:\\garbled.exe", &serial));
    // The log prints the error code unsigned, so a code with its top bit set shows as a number
    // above 2147483647.
    EXPECT_NE(log.Text().find("QvGetProgAndPublisherInfo - CryptDecodeObject failed with "
                              "lastErrNum=2148086027"),
              std::string::npos)
        << log.Text();

    EXPECT_TRUE(QvWin32VerifySignatureOnFile("C:\\nameonly.exe", &serial));
    EXPECT_STREQ(serial.GetCStr(), "0102");
    EXPECT_TRUE(QvWin32VerifySignatureOnFile("C:\\links.exe", &serial));
    // Taken once after both checks, so the lines of nameonly.exe and links.exe are searched in the
    // same text.
    const std::string text = log.Text();
    for (const char* line :
         {"fileName=C:\\nameonly.exe, QvGetProgAndPublisherInfo succeeded, "
          "programNameCameOut=Quorvane Installer",
          "WARNING - QvWin32VerifySignatureOnFile (processId=",
          "fileName=C:\\nameonly.exe, QvGetProgAndPublisherInfo succeeded, "
          "publisherLinkCameOut_AsNULL",
          "fileName=C:\\nameonly.exe, QvGetProgAndPublisherInfo succeeded, "
          "moreInfoLinkCameOut_AsNULL",
          "fileName=C:\\links.exe, QvGetProgAndPublisherInfo succeeded, "
          "publisherLinkCameOut=https://www.quorvane.com/",
          "fileName=C:\\links.exe, QvGetProgAndPublisherInfo succeeded, "
          "moreInfoLinkCameOut=https://www.quorvane.com/more"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
    }
}

// The information as the check reads it, encoding by encoding.
TEST(QvSignatureProgramInfoTest, ReadsWhatCryptDecodeObjectReadsAndNothingElse) {
    using State = qvhost::QvSignatureProgramInfo::State;
    // The length 8 is given because the bytes contain zeros, at which a string made from the bare
    // literal would end.
    const std::string name = std::string("\xA0\x06\x80\x04\x00Q\x00v", 8);  // "Qv"
    struct Case {
        const char* what;
        // The second byte of an ordinary case is the length of what follows: in "URL and file
        // links" 0x15 = 21 covers the 8 bytes of name and 13 of links. That case also splits its
        // literal before "f1", since a hexadecimal escape would otherwise take the f and the 1 as
        // further digits.
        std::string der;
        State state;
        int32_t error;
        // The three texts are compared for kRead cases alone; in the others they are just
        // placeholders.
        std::u16string programName;  // "-": none
        std::u16string moreInfo;
        std::u16string publisher;
    } cases[] = {
        {"empty", std::string("\x30\x00", 2), State::kRead, 0, u"-", u"-", u"-"},
        {"BMP name", "\x30\x08" + name, State::kRead, 0, u"Qv", u"-", u"-"},
        {"IA5 name", std::string("\x30\x06\xA0\x04\x81\x02Qv", 8), State::kRead, 0, u"Qv",
         u"-", u"-"},
        {"URL and file links",
         "\x30\x15" + name + std::string("\xA1\x03\x80\x01u\xA2\x06\xA2\x04\x81\x02" "f1", 13),
         State::kRead, 0, u"Qv", u"u", u"f1"},
        {"a moniker is no link", std::string("\x30\x04\xA1\x02\xA1\x00", 6), State::kRead, 0,
         u"-", u"-", u"-"},
        {"odd BMP length", std::string("\x30\x05\xA0\x03\x80\x01Q", 7), State::kUndecodable,
         CRYPT_E_ASN1_CORRUPT, u"-", u"-", u"-"},
        {"bytes after the value", std::string("\x30\x00\x00", 3), State::kUndecodable,
         CRYPT_E_ASN1_CORRUPT, u"-", u"-", u"-"},
        {"a length past the end", std::string("\x30\x05\xA0\x03", 4), State::kUndecodable,
         CRYPT_E_ASN1_CORRUPT, u"-", u"-", u"-"},
        {"fields out of order", std::string("\x30\x0D\xA1\x03\x80\x01u", 7) + name,
         State::kUndecodable, CRYPT_E_ASN1_BADTAG, u"-", u"-", u"-"},
        {"not a sequence", std::string("\x31\x00", 2), State::kUndecodable,
         CRYPT_E_ASN1_BADTAG, u"-", u"-", u"-"},
        {"a URL beyond ASCII", std::string("\x30\x05\xA1\x03\x80\x01\xE9", 7),
         State::kUndecodable, CRYPT_E_ASN1_CORRUPT, u"-", u"-", u"-"},
        // Tag number 272 in the long form: its low byte is a sequence's.
        {"a tag of several bytes", std::string("\x3F\x82\x10\x00", 4), State::kUndecodable,
         CRYPT_E_ASN1_BADTAG, u"-", u"-", u"-"},
        // The sequence's own tag number (16) written in the long form.
        {"a short tag number in the long form", std::string("\x3F\x10\x00", 3),
         State::kUndecodable, CRYPT_E_ASN1_BADTAG, u"-", u"-", u"-"},
        {"an indefinite length", std::string("\x30\x80\x00\x00", 4), State::kUndecodable,
         CRYPT_E_ASN1_CORRUPT, u"-", u"-", u"-"},
        {"a length of five bytes", std::string("\x30\x85\x00\x00\x00\x00\x00", 7),
         State::kUndecodable, CRYPT_E_ASN1_CORRUPT, u"-", u"-", u"-"},
    };
    // Turns an absent text into "-", so a missing field and an empty one do not compare as equal.
    auto text = [](const std::optional<std::u16string>& value) {
        return value ? *value : std::u16string(u"-");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvhost::QvSignatureProgramInfo info;
        qvhost::ReadSpcSpOpusInfo(reinterpret_cast<const unsigned char*>(c.der.data()),
                                  c.der.size(), &info);
        EXPECT_EQ(info.state, c.state);
        // Checked for readable cases too, where the error must be 0.
        EXPECT_EQ(info.decodeError, c.error);
        if (c.state == State::kRead) {
            EXPECT_TRUE(text(info.programName) == c.programName);
            EXPECT_TRUE(text(info.moreInfoLink) == c.moreInfo);
            EXPECT_TRUE(text(info.publisherLink) == c.publisher);
        }
    }
}

TEST(QvSignatureSerialTest, ReadsStoredBytesFromLastToFirst) {
    const unsigned char stored[] = {0x01, 0x02, 0xab};
    QvString text;
    // The same output text is used for both calls, so the second result also shows that the older
    // digits are cleared and not added to.
    QvSerialNumberText(stored, 2, &text);
    EXPECT_STREQ(text.GetCStr(), "0201");
    QvSerialNumberText(stored, 3, &text);
    EXPECT_STREQ(text.GetCStr(), "ab0201");
    QvString untouched("x");
    // Null arguments must give false without a sandbox or a signed file being set up.
    EXPECT_FALSE(QvWin32VerifySignatureOnFile(nullptr, &untouched));
    EXPECT_FALSE(QvWin32VerifySignatureOnFile("C:\\a.exe", nullptr));
    EXPECT_FALSE(QvSystem::IsFileValidAndTrusted(nullptr));
}

}  // namespace
