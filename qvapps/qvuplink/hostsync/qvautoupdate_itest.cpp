// The auto-update against the local data centre's public file store, with
// installers signed by certificates made at test time: a test authority and
// the publisher it certified, trusted through the host's code-signing
// settings.
#include "hostsync/qvautoupdate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "hostsync/qvhostsync_test_support.h"
#include "qvtestsigning.h"
#include "qvversion.h"
#include "upload/qvzip.h"

namespace {

// Ends with a backslash because the tests append bare file names to it. It is a path as the
// simulated computer sees it; sandbox_.HostPath turns it into a real one where std::filesystem
// needs it.
constexpr char kInstallUpdates[] = "C:\\Program Files\\Quorvane\\qvupdates\\";
constexpr char kClientVersion[] = "qvupdates\\clientversion.xml";

// Reads the real clock, not the sandbox's, because openssl stamps the certificates' validity with
// real time and the sandbox clock has to be moved to match it.
int64_t RealNowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Gives the status of std::system, so 0 means success. In a chain such as "cd x && zip y" the
// redirection silences the last command alone.
int Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Each test gets a fresh data centre, a fresh authority and two signers. A test then calls Publish
// to place the installer, Offer to write the client-version file, and
// DownloadAndRunAutoUpdateIfAppropriate, and judges the run by the files left behind and the log.
class QvAutoUpdateTest : public QvHostSyncTest {
protected:
    // The order matters: the data centre comes first because Store() asks it for its folder, pki_
    // must be set before any key is made, and ca.key and ca.crt must exist before MakeSigner can
    // have the publisher certified.
    void SetUp() override {
        StartDataCentre();
        pki_ = sandbox_.Root() + "/pki";
        ASSERT_EQ(0, Shell("mkdir -p " + pki_));
        ASSERT_EQ(0, Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Test Root' "
                         "-keyout " + pki_ + "/ca.key -out " + pki_ + "/ca.crt"));
        // Both signers bear the same subject name and differ in their issuer alone. A check that
        // compared names without following the chain to the test authority would accept
        // "stranger", and the tests below would catch it.
        MakeSigner("publisher", "Quorvane Inc.", true);
        MakeSigner("stranger", "Quorvane Inc.", false);
        // The unnamed stream is destroyed at the end of this statement, which closes the file, so
        // its content is on disk before the next step.
        std::ofstream(sandbox_.Root() + "/codesigning.json")
            << "{\"publisher_certificate_file\": \"" << pki_ << "/ca.crt\"}";
        // Checks happen a minute after the certificates were made.
        sandbox_.Clock().SetGmtMilliseconds(RealNowMillis() + 60000);
        std::filesystem::create_directories(Store());
    }

    // A signing key and certificate, issued by the test authority or by
    // itself.
    void MakeSigner(const std::string& name, const std::string& subject, bool byAuthority) {
        const std::string key = pki_ + "/" + name + ".key";
        const std::string cert = pki_ + "/" + name + ".crt";
        if (byAuthority) {
            // Certified signers take two steps: a key with a signing request here, then a
            // certificate issued from that request by the authority.
            ASSERT_EQ(0, Shell("openssl req -newkey rsa:2048 -nodes -subj '/CN=" + subject +
                             "' -keyout " + key + " -out " + pki_ + "/" + name + ".csr"));
            // The serial number is given outright, so openssl needs no serial file kept beside the
            // authority's certificate.
            ASSERT_EQ(0, Shell("openssl x509 -req -days 30 -in " + pki_ + "/" + name + ".csr -CA " +
                             pki_ + "/ca.crt -CAkey " + pki_ + "/ca.key -set_serial 0x0102 -out " +
                             cert));
        } else {
            // With -x509 the request signs itself, so the certificate's chain ends at itself and
            // does not reach ca.crt.
            ASSERT_EQ(0, Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=" +
                             subject + "' -keyout " + key + " -out " + cert));
        }
    }

    // What lies here is what an offered address of "%R7_HOST%/" plus the file name leads to.
    std::string Store() const { return dataCentre_.Storage() + "/updates"; }

    // Puts a file into the public file store, with its detached signature by
    // the signer when one is named.
    void Publish(const std::string& name, const std::string& bytes, const std::string& signer) {
        // The file must be complete before it is signed: the unnamed stream on the next line
        // closes at the end of its statement, and only then does QvSignFileForTesting read the
        // path. With an empty signer nothing is signed, and a signature left by an earlier Publish
        // of the same name is not removed.
        const std::string path = Store() + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        if (!signer.empty()) {
            ASSERT_TRUE(QvSignFileForTesting(path, pki_ + "/" + signer + ".crt",
                                             pki_ + "/" + signer + ".key",
                                             QvTestInstallerProgramInfo()));
        }
    }

    // An installer of 20,000 bytes with the proof-of-origin marker at
    // `distance` bytes before its end (none for 0).
    static std::string Installer(int distance = 304) {
        // 20,000 bytes is shorter than the 50,304-byte reach of the marker scan, so these
        // installers are scanned from their first byte.
        std::string bytes(20000, 'i');
        if (distance > 0) {
            // The marker overwrites filler and the size stays 20,000: distance 304 puts it at
            // offset 19,696. A distance from 1 to 99 would leave less than 100 bytes to replace
            // and make the installer longer.
            unsigned char marker[100];
            QvInstallerProofOfOriginMarker(marker);
            bytes.replace(bytes.size() - distance, 100, reinterpret_cast<char*>(marker), 100);
        }
        return bytes;
    }

    // The client-version file of the last exchange, offering version and the
    // installer name to the hosts whose GUID begins with one of firstChars.
    void Offer(const std::string& version, const std::string& name,
               const std::string& firstChars = "0A") {
        // The version goes into both "release" and "autoupdate". The default "0A" covers the test
        // host, whose GUID begins with 0, so an offer with default arguments is meant for it.
        WriteData(kClientVersion,
                  "<contents>\n<revision num=\"3\" />\n<clientversion update_hguids_firstchar=\"" +
                      firstChars + "\" />\n<release win32_version=\"" + version +
                      "\" />\n<autoupdate win32_version=\"" + version +
                      "\" win32_url=\"%R7_HOST%/" + name + "\" />\n</contents>\n");
    }

    // The tests take an empty result to mean that the file is not there; a file that exists but is
    // empty would look the same.
    std::string InstallUpdates(const std::string& name) const {
        return sandbox_.ReadFile(kInstallUpdates + name);
    }
    // Looks at the lock file's presence alone, not at its age, so it does not tell whether the two
    // hours have passed.
    bool LockHeld() const {
        return QvFile::FileExists(
            (std::string(kInstallUpdates) + "qvautoupdate_2_hour_lock.lck").c_str());
    }

    std::string pki_;
};

TEST_F(QvAutoUpdateTest, GenuineInstallerIsHandedToTheTrayProgram) {
    Publish("QvSetup_99.exe", Installer(), "publisher");
    Offer("99.0.0.0", "QvSetup_99.exe");
    DownloadAndRunAutoUpdateIfAppropriate();
    // The download must arrive byte for byte, and the path in autoupdate.info must be in quotation
    // marks because "Program Files" contains a blank.
    EXPECT_EQ(Installer(), InstallUpdates("QvSetup_99.exe"));
    EXPECT_EQ("\"" + std::string(kInstallUpdates) + "QvSetup_99.exe\"",
              InstallUpdates("autoupdate.info"));
    // The client-version file was used up; the lock blocks runs for two hours.
    EXPECT_FALSE(DataExists(kClientVersion));
    EXPECT_TRUE(LockHeld());
    // The first run consumed the client-version file. Without a new offer the second run would
    // have nothing to act on and would not show that the lock stops it.
    Offer("99.0.0.0", "QvSetup_99.exe");
    DownloadAndRunAutoUpdateIfAppropriate();
    EXPECT_NE(std::string::npos, log_.Text().find("failed to grab lock, exiting quietly"));
}

TEST_F(QvAutoUpdateTest, InstallerWithoutTrustedSignatureIsNeverHandedOver) {
    // The empty name publishes without a signature; "stranger" publishes one made with a
    // self-issued certificate of the publisher's name.
    for (const char* signer : {"", "stranger"}) {
        // Emptying the store keeps one round's files, a signature among them, from serving the
        // next round.
        std::filesystem::remove_all(Store());
        std::filesystem::create_directories(Store());
        Publish("QvSetup_99.exe", Installer(), signer);
        Offer("99.0.0.0", "QvSetup_99.exe");
        DownloadAndRunAutoUpdateIfAppropriate();
        EXPECT_EQ("", InstallUpdates("autoupdate.info")) << signer;
        EXPECT_NE(std::string::npos, log_.Text().find("is not trusted.  Auto-update can't continue."))
            << signer;
        // A refused signature gives the lock back, which is also why the second round can run
        // without deleting it first.
        EXPECT_FALSE(LockHeld()) << signer;
    }
}

TEST_F(QvAutoUpdateTest, InstallerMustCarryTheMarkerNearItsEnd) {
    // 0 means no marker at all; 102 starts it at offset 19,898, one byte past the last accepted
    // start. Both installers are properly signed, so the marker alone decides.
    for (int distance : {0, 102}) {
        Publish("QvSetup_99.exe", Installer(distance), "publisher");
        Offer("99.0.0.0", "QvSetup_99.exe");
        // A download without the marker leaves the lock in place, unlike a refused signature, so
        // each round has to clear it. Removing a file that does not exist is no error here, which
        // covers the first round.
        std::filesystem::remove(sandbox_.HostPath(std::string(kInstallUpdates) +
                                                  "qvautoupdate_2_hour_lock.lck"));
        DownloadAndRunAutoUpdateIfAppropriate();
        EXPECT_EQ("", InstallUpdates("autoupdate.info")) << distance;
        EXPECT_TRUE(LockHeld()) << distance;
    }
    EXPECT_NE(std::string::npos, log_.Text().find("could not find qvmagicpat, from url: "));
    // Found by the scan between 50,304 and 103 bytes before the end.
    std::filesystem::remove(sandbox_.HostPath(std::string(kInstallUpdates) +
                                              "qvautoupdate_2_hour_lock.lck"));
    // 103 bytes before the end, offset 19,897, is the last start the scan accepts, so the same
    // signed installer now goes through.
    Publish("QvSetup_99.exe", Installer(103), "publisher");
    Offer("99.0.0.0", "QvSetup_99.exe");
    DownloadAndRunAutoUpdateIfAppropriate();
    EXPECT_NE("", InstallUpdates("autoupdate.info"));
}

TEST_F(QvAutoUpdateTest, NothingHappensForTheSameVersionOrAnotherHost) {
    Publish("QvSetup_99.exe", Installer(), "publisher");
    // The host is on the default list, so the equal version is what stops this run. The second
    // offer turns this round: a newer version, but a list of "9f" that leaves out a GUID beginning
    // with 0.
    Offer(kQvClientVersion, "QvSetup_99.exe");
    DownloadAndRunAutoUpdateIfAppropriate();
    EXPECT_NE(std::string::npos, log_.Text().find("so everything is up-to-date, returning quietly"));
    Offer("99.0.0.0", "QvSetup_99.exe", "9f");
    DownloadAndRunAutoUpdateIfAppropriate();
    EXPECT_NE(std::string::npos,
              log_.Text().find("my hguid (0) not in hguid_list=9f, so SKIPPING auto-update"));
    EXPECT_EQ("", InstallUpdates("QvSetup_99.exe"));
    // An offer that does not apply is kept, where one that was acted on is used up.
    EXPECT_TRUE(DataExists(kClientVersion));
    EXPECT_FALSE(LockHeld());
}

TEST_F(QvAutoUpdateTest, AddressesItCannotVouchForAreRefused) {
    // Revision 1 files carry the address in an "update" element with the placeholder %DEST_HOST%,
    // while Offer writes revision 3 with "autoupdate" and %R7_HOST%. This covers the older form.
    auto offerRevision1 = [&](const std::string& url) {
        WriteData(kClientVersion,
                  "<contents>\n<revision num=\"1\" />\n<clientversion "
                  "update_hguids_firstchar=\"0\" />\n<update win32_version=\"99.0.0.0\" "
                  "win32_url=\"" + url + "\" />\n</contents>\n");
    };
    // The placeholder alone names the data centre without its final slash,
    // which no approved base matches: the file stays, nothing is fetched.
    offerRevision1("%DEST_HOST%");
    DownloadAndRunAutoUpdateIfAppropriate();
    EXPECT_TRUE(DataExists(kClientVersion));
    EXPECT_NE(std::string::npos, log_.Text().find("not in the approved super_shield list"));
    // An address without the placeholder makes the file invalid.
    offerRevision1("https://evil.example/x.exe");
    DownloadAndRunAutoUpdateIfAppropriate();
    EXPECT_NE(std::string::npos, log_.Text().find("does not begin with %DEST_HOST%"));
    EXPECT_FALSE(DataExists(kClientVersion));
    // Neither refusal leaves the lock behind, though they treat the file differently: an
    // unapproved address keeps it, an invalid file is deleted.
    EXPECT_FALSE(LockHeld());
}

// The package's program "qvsetup" in the folder, with its detached
// signature by the signer when one is named.
std::string MakeProgram(const std::string& folder, const std::string& pki,
                        const std::string& signer) {
    // The script's bytes are the same for every signer, so the outcome of the package tests
    // depends on the signature alone.
    const std::string program = folder + "/qvsetup";
    std::ofstream(program) << "#!/bin/sh\nexit 0\n";
    if (!signer.empty()) {
        QvSignFileForTesting(program, pki + "/" + signer + ".crt", pki + "/" + signer + ".key",
                             QvTestInstallerProgramInfo());
    }
    return program;
}

class QvAutoUpdatePackageTest : public QvAutoUpdateTest {
protected:
    // Builds the package as a release script does, with "zip -r" of the
    // package folder (each folder's own entry before its files, "qvsetup.app/"
    // first), and publishes it.
    void PublishPackage(const std::string& signer) {
        const std::string work = sandbox_.Root() + "/package";
        // The unsigned test calls this once per signer. Starting from an empty folder keeps an
        // earlier signature out of the new package, and "zip -r" would otherwise update the old
        // archive in place of making a new one.
        std::filesystem::remove_all(work);
        const std::string app = work + "/qvsetup.app/Contents";
        std::filesystem::create_directories(app + "/MacOS");
        std::filesystem::create_directories(app + "/Resources");
        std::filesystem::create_directories(work + "/inner/instfiles");
        MakeProgram(app + "/MacOS", pki_, signer);
        std::ofstream(work + "/inner/instfiles/setup.dat") << "data";
        // The inner archive has to exist before the outer one is made, since it travels inside it.
        // Changing into "inner" first makes the entries begin with "instfiles/" and not with the
        // sandbox path.
        ASSERT_EQ(0, Shell("cd " + work + "/inner && zip -qr " + app +
                           "/Resources/instfiles.zip instfiles"));
        // At least 10,000 bytes, as every download must be, that no
        // compression shrinks.
        std::string padding(12000, '\0');
        // A fixed seed gives the same bytes on every run. The unsigned state wraps at 32 bits by
        // definition, and the top byte is taken because the low bits of such a generator repeat
        // quickly. The first step gives state 3,554,416,254 and so the byte 211.
        uint32_t state = 12345;
        for (char& c : padding) {
            state = state * 1103515245u + 12345u;
            c = static_cast<char>(state >> 24);
        }
        std::ofstream(app + "/Resources/padding.bin", std::ios::binary) << padding;
        ASSERT_EQ(0, Shell("cd " + work + " && zip -qr QvSetup_99.zip qvsetup.app"));
        std::ifstream in(work + "/QvSetup_99.zip", std::ios::binary);
        const std::string package((std::istreambuf_iterator<char>(in)), {});
        // The package itself goes out unsigned even in the successful test: trust is decided by
        // the signature of the program inside it.
        Publish("QvSetup_99.zip", package, "");
        Offer("99.0.0.0", "QvSetup_99.zip");
    }
};

TEST_F(QvAutoUpdatePackageTest, SignedPackageProgramIsStarted) {
    PublishPackage("publisher");
    DownloadAndRunAutoUpdateIfAppropriate();
    EXPECT_NE(std::string::npos, log_.Text().find("Running command: \"" + std::string(kInstallUpdates) +
                                                  "qvsetup.app\\Contents\\MacOS\\qvsetup\" -nogui "));
    EXPECT_NE(std::string::npos, ReadData("qvreports\\install_history.txt").find("aut_"));
    // The unpacked program stays in the updates folder after it was started; a refused one is
    // removed.
    EXPECT_NE("", InstallUpdates("qvsetup.app\\Contents\\MacOS\\qvsetup"));
}

TEST_F(QvAutoUpdatePackageTest, UnsignedPackageProgramNeverRuns) {
    for (const char* signer : {"", "stranger"}) {
        PublishPackage(signer);
        DownloadAndRunAutoUpdateIfAppropriate();
        EXPECT_EQ(std::string::npos, log_.Text().find("Running command: ")) << signer;
        EXPECT_FALSE(DataExists("qvreports\\install_history.txt")) << signer;
        // The package is gone with its program.
        EXPECT_EQ("", InstallUpdates("QvSetup_99.zip")) << signer;
        EXPECT_EQ("", InstallUpdates("qvsetup.app\\Contents\\MacOS\\qvsetup")) << signer;
        EXPECT_FALSE(LockHeld()) << signer;
    }
}

TEST(QvAutoUpdateNameTest, InstallerNameComesFromTheAddressEnd) {
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://f000.quorvanefiles.com/file/v7-ududoduv-urodod-ivired/QvSetup_9.1.exe",
         "QvSetup_9.1.exe"},
        {"https://f000.quorvanefiles.com/file/v7-ududoduv-urodod-ivired/abcde", "qvinstall999"},
        {"https://f000.quorvanefiles.com/get?file=Setup64.exe", "Setup64.exe"},
        {"https://f000.quorvanefiles.com/get?file=Setup:evil.exe", "qvinstall999"},
        {"no separators at all", "qvinstall999"},
    };
    // "abcde" falls back because it has 5 characters, "Setup:evil.exe" because of its colon, and
    // the last case because there is no separator to take a name after, though the text is long
    // enough. "get?file=Setup64.exe" shows that "=" counts when it comes after the last slash.
    for (const auto& c : cases) {
        const QvString url(c.url);
        QvString name;
        QvInstallerNameFromUrl(&url, &name);
        EXPECT_STREQ(c.name, name.GetCStr()) << c.url;
    }
}

TEST(QvAutoUpdateMarkerTest, MarkerIsFoundOnlyWithinItsWindow) {
    unsigned char marker[100];
    QvInstallerProofOfOriginMarker(marker);
    // Builds a download of the given size with the marker starting at that distance from the end;
    // 0 leaves it out.
    auto carries = [&](size_t size, int64_t distance) {
        std::string bytes(size, 'x');
        if (distance > 0) {
            bytes.replace(size - static_cast<size_t>(distance), 100,
                          reinterpret_cast<char*>(marker), 100);
        }
        QvString download;
        download.Set(bytes.data(), static_cast<int32_t>(bytes.size()));
        return QvDownloadCarriesProofOfOrigin(&download);
    };
    // In 60,000 bytes these distances are the starts 59,696, 9,696 and 59,897. The two refusals
    // after them, 102 and 50,305, each lie one byte outside the window.
    EXPECT_TRUE(carries(60000, 304));
    EXPECT_TRUE(carries(60000, 50304));
    EXPECT_TRUE(carries(60000, 103));
    EXPECT_FALSE(carries(60000, 102));
    EXPECT_FALSE(carries(60000, 50305));
    EXPECT_FALSE(carries(60000, 0));
    // A download shorter than the scan window is scanned from its start.
    EXPECT_TRUE(carries(10000, 10000));
}

}  // namespace
