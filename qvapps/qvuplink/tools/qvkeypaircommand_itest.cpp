// The key-pair command as the installer runs it: the engine as a real
// process in a sandbox host root, its keys checked by the openssl tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qvprocess.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "text/qvstring.h"
#include "tools/qvkeypaircommand.h"

namespace {

constexpr char kProgram[] = "C:\\Program Files\\Quorvane\\qvuplink.exe";
constexpr char kKeys[] = "C:\\Users\\ann\\keys\\";

// Writes the high half of each byte first, so "C:" becomes "433a". The loop variable is unsigned
// because a negative char would shift to a negative index into the digits.
std::string Hex(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// Runs the installed program as its own process inside the sandbox. SetUp creates the data folder
// and the key folder first, as the command is not expected to make the folder of a key file.
class QvKeyPairCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(sandbox_.HostPath("C:\\ProgramData\\Quorvane\\qvdata"));
        std::filesystem::create_directories(sandbox_.HostPath(kKeys));
        ASSERT_TRUE(sandbox_.InstallProgram(kProgram, QV_UPLINK_PATH));
    }
    // The program path contains a space and is quoted here. The arguments are passed on as they
    // are, so each caller quotes its own.
    qvhost::CapturedRun Run(const std::string& arguments) {
        return qvhost::RunAndCapture(std::string("\"") + kProgram + "\" " + arguments, false,
                                     60000);
    }
    QvSandbox sandbox_;
};

TEST_F(QvKeyPairCommandTest, WritesAKeyPairOpensslAcceptsWithThePrivateHalfOwnerOnly) {
    struct Case {
        const char* name;
        std::string arguments;
    };
    const std::string pub = std::string(kKeys) + "pub.pem";
    const std::string priv = std::string(kKeys) + "priv.pem";
    // In the hex form the escaped quotes reach the program as part of the first argument.
    // KeyFileName strips them, decodes the digits and then strips the second pair that was encoded
    // with the path. The private name is bare hex, which must work as well.
    const Case cases[] = {
        {"plain", "-genpubprivkeypair \"" + pub + "\" \"" + priv + "\""},
        // The installer's form: hex names, wrapped in quotes before and after decoding.
        {"hex", "-genpubprivkeypair_hex \"\\\"" + Hex("\"" + pub + "\"") + "\\\"\" " + Hex(priv)},
    };
    for (const Case& c : cases) {
        // Removes the pair of the previous case, so a run that writes nothing cannot pass on old
        // files. Removing a file that is not there is no error.
        std::filesystem::remove(sandbox_.HostPath(pub));
        std::filesystem::remove(sandbox_.HostPath(priv));
        qvhost::CapturedRun run = Run(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << c.name;
        EXPECT_EQ(run.output, "TRUE:no_reason\n") << c.name;

        const std::string privHost = sandbox_.HostPath(priv);
        const std::string pubHost = sandbox_.HostPath(pub);
        // The openssl tool runs outside the sandbox's path mapping and so needs the host paths.
        // Zero means the shell ran it and it accepted the key.
        EXPECT_EQ(std::system(
                      ("openssl rsa -in '" + privHost + "' -check -noout >/dev/null 2>&1").c_str()),
                  0)
            << c.name;
        EXPECT_EQ(std::system(
                      ("openssl pkey -pubin -in '" + pubHost + "' -noout >/dev/null 2>&1").c_str()),
                  0)
            << c.name;
        struct stat info {};
        ASSERT_EQ(stat(privHost.c_str(), &info), 0) << c.name;
        // The mask drops the file type bits; 0600 leaves reading and writing to the owner and
        // nothing to others.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << c.name;
    }
}

// The missing folder is tried for each half in turn. With a bad public name the command does not
// try the private file at all; with a bad private name the public file has already been written.
// The answer is the same for both.
TEST_F(QvKeyPairCommandTest, AnUnwritableFileAnswersCouldNotWriteFile) {
    const std::string missing = "C:\\Users\\ann\\nofolder\\";
    qvhost::CapturedRun run =
        Run("-genpubprivkeypair \"" + missing + "pub.pem\" \"" + kKeys + "priv.pem\"");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.output, "FALSE:could_not_write_file\n");
    run =
        Run(std::string("-genpubprivkeypair \"") + kKeys + "pub.pem\" \"" + missing + "priv.pem\"");
    EXPECT_EQ(run.output, "FALSE:could_not_write_file\n");
}

TEST(QvRemoveEnclosingQuotesTest, RemovesOnePairAroundTheWholeText) {
    struct Case {
        const char* text;
        const char* result;
    };
    // A lone quote both starts and ends with a quote, and only the length check keeps it. Doubled
    // quotes lose just the outer pair, and a quote on one side stays.
    const Case cases[] = {
        {"\"a b\"", "a b"}, {"\"\"a\"\"", "\"a\""}, {"\"a", "\"a"},
        {"\"", "\""},       {"a\"b\"", "a\"b\""},
    };
    for (const Case& c : cases) {
        QvString text(c.text);
        QvRemoveEnclosingQuotes(&text);
        EXPECT_STREQ(text.GetCStr(), c.result) << c.text;
    }
}

}  // namespace
