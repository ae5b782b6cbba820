/*
 * Runs sample command lines through the masking and the parsing of the installer's arguments. The
 * first test sends both into a captured log and searches the whole text for secrets, in plain and
 * hex form, since the parser writes log lines of its own. The second compares the parsed request
 * field by field, then checks the refused option and the combined create-or-sign-in option. Hex
 * builds the encoded values with the same library that the parser decodes with.
 */
#include "entry/qvinstallercommandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/qvlog.h"
#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace {

// The length is passed along, so the encoding does not depend on a terminator.
std::string Hex(const std::string& text) {
    QvString hex;
    QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
    return hex.GetCStr();
}

// No secret of any account option reaches the log, in any spelling; the
// e-mail addresses and the region do.
TEST(QvInstallerCommandLineTest, TheLogNeverHoldsAPasswordOrAGroupSecret) {
    // The sandbox comes first because the capture is built on it; it is also destroyed last.
    QvSandbox sandbox;
    QvLogCapture capture(sandbox);
    // The second line is in mixed case, which the parser does not recognise, since it compares
    // exactly; the masker ignores case and has to hide the values all the same.
    const std::vector<std::vector<std::string>> commandLines = {
        {"-doinstall", "C:\\f", "-nogui", "-createaccount", "ann@example.com", "S3cretPass",
         "GroupId77", "GroupTok99", "eu"},
        {"-doinstall", "C:\\f", "-nogui", "-CreateAccount_Or_SignInAccount", "ann@example.com",
         "S3cretPass", "GroupId77", "GroupTok99"},
        {"-doinstall", "C:\\f", "-nogui", "-createaccount_hex", Hex("ann@example.com"),
         Hex("S3cretPass"), Hex("GroupId77"), Hex("GroupTok99")},
        {"-doinstall", "C:\\f", "-nogui", "-signinaccount_hex", Hex("ann@example.com"),
         Hex("S3cretPass")},
        // Windowed: the account options are not read, but still masked.
        {"-doinstall", "C:\\f", "-createaccount", "ann@example.com", "S3cretPass"},
        // Mis-quoted: a backslash before the folder's closing quote made the
        // rest of the line one argument; a password quoted with the address.
        {"-doinstall", "C:\\f\" -nogui -signinaccount ann@example.com S3cretPass"},
        {"-doinstall", "C:\\f", "-nogui", "-signinaccount", "ann@example.com S3cretPass"},
        {"-doinstall", "C:\\f", "-nogui", "-signinaccount ann@example.com S3cretPass"},
        {"-doinstall", "C:\\f", "-nogui", "-createaccount", "ann@example.com\tS3cretPass",
         "GroupId77 GroupTok99"},
    };
    for (const auto& args : commandLines) {
        // The argument line is written as the program writes it; the parse that follows adds the
        // group and region lines to the same log.
        QvLog(Installer_ComposeArgumentLogLine(args, "1.2.3.4").c_str());
        InstallRequest request;
        std::string error;
        // Even the mis-quoted lines must parse. With the switches swallowed by the folder
        // argument, the parser sees only two arguments and takes the installation as windowed.
        ASSERT_TRUE(Installer_ParseInstallOptions(args, &request, &error)) << error;
    }
    // The text is read once after the loop, so the checks below cover the output of all the
    // command lines together.
    const std::string log = capture.Text();
    // The element type is std::string, not const char*, so that the secret can be handed to Hex as
    // well.
    for (const std::string secret : {"S3cretPass", "GroupId77", "GroupTok99"}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
        EXPECT_EQ(log.find(Hex(secret)), std::string::npos) << secret << " in\n" << log;
    }
    // Every word after the address is masked; the region has a line of its own.
    EXPECT_NE(log.find("arg4=ann@example.com arg5=xxxxxxx arg6=xxxxxxx arg7=xxxxxxx "
                       "arg8=xxxxxxx"),
              std::string::npos)
        << log;
    // In the argument line the region is masked like every later word, so this text can only come
    // from the parser. Only the first command line has a fifth value to supply it.
    EXPECT_NE(log.find("optionalCreateAccountRegion=eu"), std::string::npos) << log;
    // Here the option, address and password sit inside arg1, so this holds only if the masker
    // splits an argument into words.
    EXPECT_NE(log.find("arg1=C:\\f\" -nogui -signinaccount ann@example.com xxxxxxx"),
              std::string::npos)
        << log;
}

TEST(QvInstallerCommandLineTest, TheAccountOptionsOfASilentInstallAreReadByPosition) {
    // The rows are filled by position, so the order of the members matters: create values, sign-in
    // values, region, then allowGui. In the third row "-createaccount" is at index 6 of 8, so its
    // e-mail address is index 7 and the password would be index 8, which is absent; that lets the
    // sign-in pair be read. The padded hex address shows that blanks around it are dropped.
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> createEmail, createPassword, signInEmail, signInPassword, region;
        bool allowGui;
    } cases[] = {
        {{"-doinstall", "C:\\f", "-nogui", "-createaccount", "a@b.c", "pw", "g", "t", "eu"},
         "a@b.c",
         "pw",
         std::nullopt,
         std::nullopt,
         "eu",
         false},
        // An option in the last place has no value and is not seen.
        {{"-doinstall", "C:\\f", "-nogui", "-createaccount"},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false},
        // No password: the sign-in search runs.
        {{"-doinstall", "C:\\f", "-nogui", "-signinaccount", "s@b.c", "spw", "-createaccount",
          "a@b.c"},
         "a@b.c",
         std::nullopt,
         "s@b.c",
         "spw",
         std::nullopt,
         false},
        // With a create password the sign-in values are not read.
        {{"-doinstall", "C:\\f", "-nogui", "-createaccount", "a@b.c", "pw", "-signinaccount",
          "s@b.c"},
         "a@b.c",
         "pw",
         std::nullopt,
         std::nullopt,
         std::nullopt,
         false},
        {{"-doinstall", "C:\\f", "-nogui", "-signinaccount_hex", " " + Hex("s@b.c") + " ",
          Hex("p w")},
         std::nullopt,
         std::nullopt,
         "s@b.c",
         "p w",
         std::nullopt,
         false},
        // Windowed: account options are ignored.
        {{"-doinstall", "C:\\f", "-createaccount", "a@b.c", "pw"},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        // The trace uses the masked line, so a failure report shows the command line without its
        // password.
        SCOPED_TRACE(Installer_ComposeArgumentLogLine(c.args, "v"));
        InstallRequest request;
        std::string error;
        ASSERT_TRUE(Installer_ParseInstallOptions(c.args, &request, &error)) << error;
        EXPECT_EQ(request.installFilesFolder, "C:\\f");
        EXPECT_EQ(request.allowGui, c.allowGui);
        // These compare optionals, so an absent value and an empty one are different results.
        EXPECT_EQ(request.createEmail, c.createEmail);
        EXPECT_EQ(request.createPassword, c.createPassword);
        EXPECT_EQ(request.signInEmail, c.signInEmail);
        EXPECT_EQ(request.signInPassword, c.signInPassword);
        EXPECT_EQ(request.region, c.region);
    }
    InstallRequest request;
    std::string error;
    // The refusal does not depend on "-nogui": the switch is found before the account options are
    // looked at.
    EXPECT_FALSE(
        Installer_ParseInstallOptions({"-doinstall", "C:\\f", "-installdir"}, &request, &error));
    EXPECT_EQ(error, "ERROR: -installdir not supported anymore!");
    // The address is the last argument, so the option is last but one, the latest place where it
    // is still found. The parser resets the request first, so nothing of the refused call above
    // remains.
    EXPECT_TRUE(Installer_ParseInstallOptions(
        {"-doinstall", "C:\\f", "-nogui", "-createaccount_or_signinaccount", "a@b.c"}, &request,
        &error));
    EXPECT_TRUE(request.createOrSignIn);
}

}  // namespace
