/*
 * Gives a computer its identity during an installation: a host GUID, a key pair, a cluster number
 * and a central-authority address, kept in the install folder's qvinstall.xml and userPub.pem.
 * Installer_CreateNewHguidAndPubPrivKey leaves a new GUID and public key in the install files
 * folder, and Installer_MakeSureQvInstallXmlFileExistsInInstallDir takes them from there when the
 * install folder has none. The address reaches that step through the string behind
 * Installer_SecondTouchCaUrl, which must be set beforehand. Where a new identity could replace an
 * old one, a file that cannot be read is told apart from a missing one, and the step stops.
 */
#include "identity/qvinstalleridentity.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "files/qvfile.h"
#include "files/qvfileinfo.h"
#include "files/qvreadwholefile.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "qvclock.h"
#include "qvdeployment.h"
#include "qvrandom.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "texts/qvinstallertexts.h"

namespace {

// Six bytes of the time give twelve hex digits, and twelve digits of the adapter address are woven
// between them: 24 in all.
constexpr int kHguidLength = 24;
constexpr int kEngineSeconds = 120;
constexpr char kHexDigits[] = "0123456789abcdef";

// Draws one byte per call so that it fits the randomByte parameter, through which a caller of
// Installer_ComposeHostGuid can supply its own source.
uint8_t SystemRandomByte() {
    uint8_t byte = 0;
    QvHostGetRandomBytes(&byte, 1);
    return byte;
}

// A number from 0 to limit - 1 (limit well below 2^32), from the random
// source.
uint32_t RandomBelow(uint8_t (*randomByte)(), uint32_t limit) {
    // Four bytes make a 32-bit number, and the remainder brings it into range. The remainder
    // favours low results slightly, which does not matter while limit is small: for 9, the results
    // 0 to 3 have one more chance each in about 477 million. A limit of 0 would divide by zero.
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | randomByte();
    }
    return value % limit;
}

// The twelve digits an adapter address stands in for when it cannot be had.
std::string SubstituteAdapterDigits() {
    // Each number has one to eight digits, without leading zeros, so the three together may be as
    // short as three digits. The fixed tail fills up the rest: 7, 42 and 5 give "7425", then
    // "742512345678" after the cut. Decimal digits are hex digits too, so
    // Installer_ComposeHostGuid accepts the result.
    std::string digits;
    for (int i = 0; i < 3; ++i) {
        digits += std::to_string(RandomBelow(SystemRandomByte, 100000000));
    }
    digits += "1234567890";
    return digits.substr(0, 12);
}

// The name is appended without a separator, so this relies on the install folder coming with its
// trailing backslash. InFolder, by contrast, puts one in itself.
std::string InstallFolderFile(const char* name) {
    QvString installDir;
    QvFile::GetInstallDir(&installDir);
    return std::string(installDir.GetCStr()) + name;
}

// One trailing separator is dropped before the backslash is added, so "C:\Tmp" and "C:\Tmp\" give
// the same path. A null folder counts as an empty one.
std::string InFolder(const char* folder, const char* name) {
    std::string path = folder != nullptr ? folder : "";
    if (!path.empty() && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    return path + "\\" + name;
}

}  // namespace

// Weaves the low 48 bits of the time with the adapter address, two digits of each in turn, the
// lowest time byte first. For a time of 0x0123456789AB and the address 00-11-22-AA-BB-CC the first
// two groups are "a0b0" and "8191"; the second character is then replaced by a random digit.
// False, with hguid untouched, for a null pointer or an address that is not twelve hex digits. A
// null randomByte selects the system's source.
bool Installer_ComposeHostGuid(int64_t gmtMillis, const char* adapterAddress,
                               uint8_t (*randomByte)(), QvString* hguid) {
    if (adapterAddress == nullptr || hguid == nullptr) {
        return false;
    }
    if (randomByte == nullptr) {
        randomByte = SystemRandomByte;
    }
    std::string address;
    // Dashes are passed over and letters made lower case, so "00-1A-..." and "001a..." give the
    // same digits. Another separator, such as a colon, is refused. The casts to unsigned char are
    // needed because the ctype functions are undefined for negative values.
    for (const char* c = adapterAddress; *c != '\0'; ++c) {
        if (*c == '-') {
            continue;
        }
        if (!isxdigit(static_cast<unsigned char>(*c))) {
            return false;
        }
        address += static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    }
    // The loop below reads address up to index 11, so a shorter one must not get past here.
    if (address.size() != 12) {
        return false;
    }
    std::string guid;
    // Unsigned, so that the shifts work on the plain bit pattern whatever the sign of gmtMillis.
    const uint64_t millis = static_cast<uint64_t>(gmtMillis);
    for (int i = 0; i < 6; ++i) {
        const unsigned byte = static_cast<unsigned>((millis >> (8 * i)) & 0xFF);
        guid += kHexDigits[byte >> 4];
        guid += address[2 * i];
        guid += kHexDigits[byte & 0xF];
        guid += address[2 * i + 1];
    }
    // The random digit takes the place of the first address digit, so two GUIDs made for the same
    // adapter in the same millisecond can still differ.
    guid[1] = kHexDigits[randomByte() & 0xF];
    // No GUID may begin with "99". When the time gives a first digit of 9 and the random digit is
    // 9 as well, a digit from 0 to 8 is drawn instead, so one redraw is enough.
    if (guid.compare(0, 2, "99") == 0) {
        guid[1] = static_cast<char>('0' + RandomBelow(randomByte, 9));
    }
    hguid->Set(guid.c_str());
    return true;
}

// The comparison is with the exact start "TRUE:", in upper case and with the colon. No answer at
// all counts as a failure.
bool Installer_EngineAnswerIsSuccess(const QvString* answer) {
    return answer != nullptr && strncmp(answer->GetCStr(), "TRUE:", 5) == 0;
}

// Tells three cases apart: kRead with a non-empty GUID, kMissing when there is no file or no GUID
// in it, and kUnreadable when the file could not be read and nothing is known. Only kMissing
// allows a new identity to be made. hguid may be null for a caller that wants the outcome alone;
// it is empty after every outcome but kRead.
QvReadOutcome Installer_ReadExistingHguid(QvString* hguid) {
    QvString scratch;
    QvString* value = hguid != nullptr ? hguid : &scratch;
    value->Clear();
    const std::string path = InstallFolderFile("qvinstall.xml");
    QvString contents;
    const QvReadOutcome read = QvReadWholeFile(path.c_str(), &contents);
    if (read == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: could not read qvinstall.xml, so this computer's host identity is not known: "
            "%s",
            path.c_str());
        return read;
    }
    if (read == QvReadOutcome::kMissing ||
        !QvFile::GetUniqueStrAttrFromXmlSnippet(contents.GetCStr(), "hguid", value) ||
        value->IsEmpty()) {
        value->Clear();
        return QvReadOutcome::kMissing;
    }
    return QvReadOutcome::kRead;
}

// False also when the install file is unreadable, so it does not prove that the computer has no
// identity. Code that would make one has to use Installer_ReadExistingHguid.
bool Installer_MachineHasExistingHguid() {
    return Installer_ReadExistingHguid(nullptr) == QvReadOutcome::kRead;
}

// Makes the GUID here, lets qvuplink.exe generate the key pair into two temporary files, and
// stores the GUID and the public key in the install files folder. The private key is not stored
// there: it goes back only through privateKey, and the caller has to keep it. On a failure after
// the null check both outputs are empty.
bool Installer_CreateNewHguidAndPubPrivKey(QvString* hguid, QvString* privateKey) {
    QvLog("Installer_CreateNewHguidAndPubPrivKey: starting ...");
    if (hguid == nullptr || privateKey == nullptr) {
        return false;
    }
    hguid->Clear();
    privateKey->Clear();
    // A computer whose install file cannot be read may well have an
    // identity: it gets no second one.
    if (Installer_ReadExistingHguid(nullptr) != QvReadOutcome::kMissing) {
        return false;
    }
    QvString adapter;
    std::string digits;
    // The adapter's address is preferred; random digits stand in when none is to be had.
    if (QvNet::GetNetworkMacAddr(&adapter)) {
        digits = adapter.GetCStr();
    } else {
        digits = SubstituteAdapterDigits();
    }
    QvString guid;
    // An address in an unexpected form, say with the wrong number of digits, is refused, and the
    // GUID is then made from substitute digits. Those always have the right form, so the second
    // result needs no check.
    if (!Installer_ComposeHostGuid(GetCurrentGmtMillis(), digits.c_str(), nullptr, &guid)) {
        Installer_ComposeHostGuid(GetCurrentGmtMillis(), SubstituteAdapterDigits().c_str(), nullptr,
                                  &guid);
    }

    QvString publicName;
    QvString privateName;
    QvFile::ComposeUniqueTempFileName(&publicName, "qve", ".pem");
    QvFile::ComposeUniqueTempFileName(&privateName, "qve", ".pem");
    QvString hexPublic;
    QvString hexPrivate;
    // In hex the two file names hold no spaces or quotes, so they can stand on the command line
    // unquoted whatever the temporary folder is called.
    QvUtil::HexEncodeQvString(&publicName, &hexPublic);
    QvUtil::HexEncodeQvString(&privateName, &hexPrivate);
    const std::string folder = Installer_GetInstallFilesFolder();
    QvString command;
    command.Format("\"%s\" -genpubprivkeypair_hex %s %s",
                   InFolder(folder.c_str(), "qvuplink.exe").c_str(), hexPublic.GetCStr(),
                   hexPrivate.GetCStr());
    // The answer belongs to this function, and the unique_ptr frees it on every return.
    std::unique_ptr<QvString> answer(QvSystem::RunCommand(&command, false, kEngineSeconds));
    // The answer only decides what is logged. Whether the keys were made is judged by the two
    // files below, so a failed run ends there, when a file is absent or empty.
    if (answer == nullptr) {
        QvLogPrintf("ERROR: QvSystem::RunCommand -genpubprivkeypair_hex failed to run: %s",
                    command.GetCStr());
    } else if (Installer_EngineAnswerIsSuccess(answer.get())) {
        QvLogPrintf("qvuplink -genpubprivkeypair_hex success, QvSystem::RunCommand: %s\nRESULT->%s",
                    command.GetCStr(), answer->GetCStr());
    } else {
        QvLogPrintf("qvuplink -genpubpriv FAILED (no TRUE), QvSystem::RunCommand: %s\nRESULT->%s",
                    command.GetCStr(), answer->GetCStr());
    }

    QvString publicKey;
    bool haveKeys = false;
    // An empty file counts as unreadable here, so haveKeys means that both keys have content.
    if (!QvFile::ReadFileIntoQvString(publicName.GetCStr(), &publicKey) || publicKey.IsEmpty()) {
        QvLogPrintf("ERROR: qvuplink -genpubpriv could not read in userPubKeyName: %s",
                    publicName.GetCStr());
    } else if (!QvFile::ReadFileIntoQvString(privateName.GetCStr(), privateKey) ||
               privateKey->IsEmpty()) {
        QvLogPrintf(
            "ERROR: qvuplink -genpubpriv DID read userPubKeyName, but could not read "
            "serPrivKeyName: %s",
            privateName.GetCStr());
    } else {
        QvLog("Successfully generated and read in pub and priv key");
        haveKeys = true;
    }
    // Both files go before the result is looked at, so that the early return below does not leave
    // a private key in the temporary folder. A failed deletion does not fail the step.
    QvBestEffort(QvFile::ForceDeleteFile(publicName.GetCStr()),
                 "clean-up of the generator's output");
    QvBestEffort(QvFile::ForceDeleteFile(privateName.GetCStr()),
                 "clean-up of the generator's output");
    if (!haveKeys) {
        // Without both keys the computer cannot be registered: nothing of the
        // half-made identity is kept.
        privateKey->Clear();
        return false;
    }

    const std::string publicPath = InFolder(folder.c_str(), "userPub.pem");
    const QvString publicPathText(publicPath.c_str());
    const std::string guidPath = InFolder(folder.c_str(), "new_hguid.txt");
    const QvString guidPathText(guidPath.c_str());
    bool written = true;
    // The GUID file is written only once the public key is in place. Each replacement is whole or
    // not at all, but the two together are not, which is why a failure of either removes both
    // below.
    if (QvFile::ReplaceFileThroughTemporary(&publicPathText, &publicKey, 1, 3, 100) !=
        QvFile::ReplaceResult::kReplaced) {
        QvLogPrintf(
            "ERROR: Installer_CreateNewHguidAndPubPrivKey could not write to userPubKeyName: %s",
            publicPath.c_str());
        written = false;
    } else if (QvFile::ReplaceFileThroughTemporary(&guidPathText, &guid, 1, 3, 100) !=
               QvFile::ReplaceResult::kReplaced) {
        QvLogPrintf(
            "ERROR: Installer_CreateNewHguidAndPubPrivKey could not write to userPubKeyName: %s",
            guidPath.c_str());
        written = false;
    }
    if (!written) {
        // The installation takes its host GUID and public key from these two
        // files: a pair of which one is new and the other left from an
        // earlier run would register a key that is not this computer's. No
        // identity is made: neither file is kept, and the caller stops.
        QvBestEffort(QvFile::ForceDeleteFile(publicPath.c_str()),
                     "the caller stops; a next run writes both");
        QvBestEffort(QvFile::ForceDeleteFile(guidPath.c_str()),
                     "the caller stops; a next run writes both");
        privateKey->Clear();
        return false;
    }
    // Set last, so a caller sees a GUID only when its file and the public key's are both written.
    hguid->Set(&guid);
    return true;
}

// True with an empty text when there is no install file, true with the number when one is there,
// and false when the file cannot be read. Callers must therefore check the length as well as the
// result.
bool Installer_GetThisMachinesExistingClusterNum(QvString* clusterNum) {
    if (clusterNum == nullptr) {
        QvLog(
            "ERROR: Installer_GetThisMachinesExistingClusterNum invalid NULL arg "
            "retThreeDigitClusterNum");
        return false;
    }
    clusterNum->Clear();
    const std::string path = InstallFolderFile("qvinstall.xml");
    QvString contents;
    const QvReadOutcome read = QvReadWholeFile(path.c_str(), &contents);
    if (read == QvReadOutcome::kMissing) {
        return true;
    }
    if (read == QvReadOutcome::kUnreadable) {
        QvLogPrintf(
            "ERROR: In QvUiUtil::Installer_GetThisMachinesExistingClusterNum could not read "
            "qvinstall.xml, so this computer's cluster number is not known: %s",
            path.c_str());
        return false;
    }
    // Only the length is checked: a cluster_num of "7" is passed over and becomes "001" below,
    // while a text of three characters is taken as it is.
    if (QvFile::GetUniqueStrAttrFromXmlSnippet(contents.GetCStr(), "cluster_num", clusterNum) &&
        clusterNum->GetLength() == 3) {
        return true;
    }
    QvLog(
        "WARNING: In QvUiUtil::Installer_GetThisMachinesExistingClusterNum found qvinstall.xml but "
        "could not find cluster_num so defaulting to 001");
    clusterNum->Set("001");
    return true;
}

InstallerClusterUrl Installer_PutFinalThreeDigitClusterNumIntoUrl(QvString* url) {
    if (url == nullptr) {
        return InstallerClusterUrl::kKept;
    }
    const std::string address = url->GetCStr();
    if (address.compare(0, 10, "https://ca") != 0) {
        QvLogPrintf(
            "ERROR: Installer_PutFinalThreeDigitClusterNumIntoUrl url argument malformed does "
            "not start with https://ca url=%s",
            address.c_str());
        return InstallerClusterUrl::kKept;
    }
    // The maker's domain name between two dots, right after the cluster
    // number.
    const std::string domain = std::string(".") + kQvCentralAuthorityDomainLabel + ".";
    if (address.find(domain) != 13) {
        QvLogPrintf(
            "ERROR: Installer_PutFinalThreeDigitClusterNumIntoUrl url argument malformed does "
            "not contain %s at exactly the correct position, url=%s",
            domain.c_str(), address.c_str());
        return InstallerClusterUrl::kKept;
    }
    const std::string tail = address.substr(13);
    const std::string current = address.substr(10, 3);
    QvString wanted;
    if (!Installer_GetThisMachinesExistingClusterNum(&wanted)) {
        return InstallerClusterUrl::kUnreadable;
    }
    if (current == wanted.GetCStr()) {
        QvLogPrintf(
            "Installer_PutFinalThreeDigitClusterNumIntoUrl url does not need to be modified to "
            "be correct cluster number, threeDigitClust=%s, url=%s",
            wanted.GetCStr(), address.c_str());
        return InstallerClusterUrl::kKept;
    }
    // Reached with an empty number when the computer has no install file; the address then keeps
    // the number it came with.
    if (wanted.GetLength() != 3) {
        QvLogPrintf(
            "ERROR - Installer_PutFinalThreeDigitClusterNumIntoUrl "
            "QvUiUtil::Installer_GetThisMachinesExistingClusterNum ZZZ_could not find a "
            "recommended cluster number of correct Length, clusterNum=%s, url=%s",
            wanted.GetCStr(), address.c_str());
        return InstallerClusterUrl::kKept;
    }
    // tail begins with the dot after the old number, so only the three digits change.
    const std::string changed = "https://ca" + std::string(wanted.GetCStr()) + tail;
    QvLogPrintf(
        "Installer_PutFinalThreeDigitClusterNumIntoUrl modified origUrlFrom=%s, to be correct "
        "cluster number finalUrl=%s",
        address.c_str(), changed.c_str());
    url->Set(changed.c_str());
    return InstallerClusterUrl::kChanged;
}

// One string for the whole process, made on the first call and deliberately not destroyed, so the
// reference stays valid during program exit too. Installer_GetThisMachinesExistingSecondTouchCaUrl
// can fill it, and Installer_MakeSureQvInstallXmlFileExistsInInstallDir reads it.
QvString& Installer_SecondTouchCaUrl() {
    static QvString* address = new QvString();
    return *address;
}

namespace {

constexpr int kIbsCodeLength = 28;
// Applied only to a key made for this installation; one already in the install folder is taken as
// it is.
constexpr int kMinPublicKeyLength = 70;

// Answers false so that a caller can log and fail in one return statement. The reason follows the
// function name directly in the log, so it has to begin with its own space.
bool FailInstallFile(const std::string& reason) {
    QvLogPrintf("ERROR: QvUiUtil::Installer_MakeSureQvInstallXmlFileExistsInInstallDir%s",
                reason.c_str());
    return false;
}

// The result has no trailing backslash; callers add one before a file name.
std::string ReportsFolder() {
    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    return std::string(dataDir.GetCStr()) + "qvreports";
}

// Writes the file whole or not at all, in its folder locked down for
// administrators: a write cut short (a full disk, the installation killed)
// leaves no file at the path, so the next installation writes it again
// instead of keeping a torn identity or key for good.
bool WriteLocked(const std::string& path, const QvString& text) {
    // The folder is locked before the file is put into it, so the file never lies in an open
    // folder. Without administrator rights the lock is skipped and the file is written all the
    // same.
    if (QvSystem::IsUserAnAdmin()) {
        std::string parent = path;
        // The function gets only the character buffer, so the string's own size stays that of the
        // full path. From here on parent may be used only through c_str().
        if (!QvFile::TruncateToParentDir(parent.data()) ||
            !LockDownPermissionsForFolder(parent.c_str())) {
            return FailInstallFile(" could not lock the folder of " + path);
        }
    }
    const QvString target(path.c_str());
    return QvFile::ReplaceFileThroughTemporary(&target, &text, 1, 3, 100) ==
           QvFile::ReplaceResult::kReplaced;
}

}  // namespace

// A missing file is the normal case of a fresh install and gives true with "none". After false the
// text may still hold what was read, so a caller must not use it.
bool Installer_GetThisMachinesExistingIbsCode(QvString* ibsCode) {
    if (ibsCode == nullptr) {
        return false;
    }
    const std::string path = ReportsFolder() + "\\ibs_code.txt";
    if (!QvFile::FileExists(path.c_str())) {
        QvLog(
            "In QvUiUtil::Installer_GetThisMachinesExistingIbsCode no ibs_code.txt so probably a "
            "fresh install ");
        ibsCode->Set("none");
        return true;
    }
    if (!QvFile::ReadFileIntoQvString(path.c_str(), ibsCode)) {
        QvLogPrintf(
            "ERROR: In QvUiUtil::Installer_GetThisMachinesExistingIbsCode found ibs_code.txt "
            "but could not read in fileName=%s",
            path.c_str());
        return false;
    }
    // Trimmed before it is measured, so a line break at the end of the file does not make a valid
    // code too long.
    ibsCode->Trim();
    if (ibsCode->GetLength() != kIbsCodeLength) {
        QvLogPrintf(
            "ERROR: In QvUiUtil::Installer_GetThisMachinesExistingIbsCode found ibs_code.txt "
            "but could not find 28 char ibs_code in it, fileName=%s",
            path.c_str());
        return false;
    }
    QvLogPrintf(
        "QvUiUtil::Installer_GetThisMachinesExistingIbsCode successfully found 28 char "
        "ibs_code.txt, ibsCode=%s, fileName=%s",
        ibsCode->GetCStr(), path.c_str());
    return true;
}

// False stands both for no key and for a key that cannot be read. Where that difference matters,
// as before writing a key, QvReadWholeFile is used instead.
bool Installer_GetThisMachinesExistingUserPubKey(QvString* pemText) {
    if (pemText == nullptr) {
        return false;
    }
    const std::string path = InstallFolderFile("userPub.pem");
    if (!QvFile::FileExists(path.c_str())) {
        QvLogPrintf(
            "In QvUiUtil::Installer_GetThisMachinesExistingUserPubKey no userPub.pem so "
            "probably a fresh install, userPubKeyFname=%s",
            path.c_str());
        return false;
    }
    if (!QvFile::ReadFileIntoQvString(path.c_str(), pemText)) {
        QvLog(
            "ERROR: In GetHostGuidAndPublicKey found hguid and userPub.pem but could not read "
            "userPub.pem");
        return false;
    }
    return true;
}

// Gathers and checks everything first and writes last, so that a missing or malformed piece stops
// the step before a file is written. Installer_SecondTouchCaUrl must hold the address by then, and
// installFilesFolder must be the folder in which the new GUID and key were left. Files already in
// the install folder are kept, so a repeated call writes only what is missing.
bool Installer_MakeSureQvInstallXmlFileExistsInInstallDir(const char* installFilesFolder) {
    // Host GUID: the install file's, else the one made for this installation.
    // An install file or key that cannot be read is this computer's all the
    // same: nothing is made or written in its place, the step fails.
    QvString hguid;
    const std::string installFile = InstallFolderFile("qvinstall.xml");
    const QvReadOutcome existing = Installer_ReadExistingHguid(&hguid);
    if (existing == QvReadOutcome::kUnreadable) {
        return FailInstallFile(" could not read qvinstall.xml: " + installFile);
    }
    if (existing == QvReadOutcome::kMissing) {
        const std::string guidPath = InFolder(installFilesFolder, "new_hguid.txt");
        // The letters in the log tell the stages apart: A for no file, B for one that could not be
        // read, C for a wrong length.
        if (!QvFile::FileExists(guidPath.c_str())) {
            return FailInstallFile(" no HGUID_A!");
        }
        if (!QvFile::ReadFileIntoQvString(guidPath.c_str(), &hguid)) {
            return FailInstallFile(" no HGUID_B!");
        }
        // The text is not trimmed, so a line break after the 24 digits would fail here.
        if (hguid.GetLength() != kHguidLength) {
            return FailInstallFile(" no HGUID_C!");
        }
        QvLogPrintf("Success, found new_hguid=%s in tmpDirWithFilesForInstall=%s", hguid.GetCStr(),
                    installFilesFolder);
    }

    // Public key: the install folder's, else the one made for this
    // installation.
    QvString publicKey;
    const std::string installedKey = InstallFolderFile("userPub.pem");
    const QvReadOutcome keyRead = QvReadWholeFile(installedKey.c_str(), &publicKey);
    if (keyRead == QvReadOutcome::kUnreadable) {
        return FailInstallFile(" could not read userPub.pem: " + installedKey);
    }
    if (keyRead == QvReadOutcome::kMissing) {
        const std::string keyPath = InFolder(installFilesFolder, "userPub.pem");
        if (!QvFile::FileExists(keyPath.c_str())) {
            return FailInstallFile(" no PUB_KEY_A!");
        }
        if (!QvFile::ReadFileIntoQvString(keyPath.c_str(), &publicKey)) {
            return FailInstallFile(" no PUB_KEY_B!");
        }
        if (publicKey.GetLength() < kMinPublicKeyLength) {
            return FailInstallFile(" no PUB_KEY_C!!");
        }
        // Only the first 68 characters of the key go into the log.
        QvLogPrintf(
            "Success, found in tmpDirWithFilesForInstall=%s, pubKey=%.68s ****some omitted****",
            installFilesFolder, publicKey.GetCStr());
    }

    // The code is optional: one that is missing, unreadable or malformed becomes "none", which is
    // not written below, and the installation goes on.
    QvString ibsCode;
    if (!Installer_GetThisMachinesExistingIbsCode(&ibsCode) ||
        (ibsCode.GetLength() != kIbsCodeLength && strcmp(ibsCode.GetCStr(), "none") != 0)) {
        ibsCode.Set("none");
    }

    const std::string address = Installer_SecondTouchCaUrl().GetCStr();
    if (address.compare(0, 10, "https://ca") != 0) {
        return FailInstallFile(" - wrong start for secondTouchCaUrlIn=" + address);
    }
    const std::string clusterNum = address.substr(10, 3);
    if (clusterNum.size() != 3) {
        return FailInstallFile(" - wrong clusterNumLen=" + std::to_string(clusterNum.size()) +
                               ", secondTouchCaUrlIn=" + address);
    }
    QvLogPrintf("Did not modify ClusterAuthorityUrl_A_still_same=%s", address.c_str());

    QvString dataDir;
    QvFile::GetQvDataDir(&dataDir);
    // The datadir attribute is written without a trailing separator.
    std::string dataFolder = dataDir.GetCStr();
    while (!dataFolder.empty() && (dataFolder.back() == '\\' || dataFolder.back() == '/')) {
        dataFolder.pop_back();
    }
    // Both address attributes get the same text, and the cluster number is cut from it, so the
    // three agree in a new file. The attribute names must stay as they are:
    // Installer_ReadExistingHguid, Installer_GetThisMachinesExistingClusterNum and
    // InstallFileAddress look for them.
    QvString contents;
    contents.Format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qvinstall>\n"
        "<qvdir datadir=\"%s\"/>\n<qvuniqueid hguid=\"%s\"/>\n"
        "<qvdatacenter qvurl=\"%s\"/>\n<qvcluster qvcaurl=\"%s\" cluster_num=\"%s\"/>\n"
        "</qvinstall>",
        dataFolder.c_str(), hguid.GetCStr(), address.c_str(), address.c_str(), clusterNum.c_str());

    QvBestEffort(QvFile::MakeSureDirectoryExists(dataFolder.c_str()),
                 "a write into it says when it is missing");
    QvBestEffort(QvFile::MakeSureDirectoryExists(ReportsFolder().c_str()),
                 "a write into it says when it is missing");
    // Each file is written only where nothing is: one that cannot be looked
    // at is kept, and the step fails.
    const std::string ibsPath = ReportsFolder() + "\\ibs_code.txt";
    // Only the outcomes of the three looks count; the facts themselves are overwritten each time
    // and not used. All three come before the first write, so one file that cannot be looked at
    // stops the step with nothing written.
    QvFileInfo facts;
    const QvReadOutcome installThere = QvReadFacts(installFile.c_str(), &facts);
    const QvReadOutcome keyThere = QvReadFacts(installedKey.c_str(), &facts);
    const QvReadOutcome ibsThere = QvReadFacts(ibsPath.c_str(), &facts);
    if (installThere == QvReadOutcome::kUnreadable) {
        return FailInstallFile(" could not look at, so not writing: " + installFile);
    }
    if (keyThere == QvReadOutcome::kUnreadable) {
        return FailInstallFile(" could not look at, so not writing: " + installedKey);
    }
    if (ibsThere == QvReadOutcome::kUnreadable) {
        return FailInstallFile(" could not look at, so not writing: " + ibsPath);
    }
    // When a later write fails, the files written before it stay. The next run finds them, keeps
    // them and writes the rest.
    if (installThere == QvReadOutcome::kMissing && !WriteLocked(installFile, contents)) {
        return FailInstallFile(" could not write qvinstall.xml default security into file: " +
                               installFile);
    }
    if (keyThere == QvReadOutcome::kMissing && !WriteLocked(installedKey, publicKey)) {
        return FailInstallFile(" could not write userPub.pem default security into file: " +
                               installedKey);
    }
    // Written straight through the replacement, without the folder lock that WriteLocked applies.
    const QvString ibsPathText(ibsPath.c_str());
    if (ibsThere == QvReadOutcome::kMissing && strcmp(ibsCode.GetCStr(), "none") != 0 &&
        QvFile::ReplaceFileThroughTemporary(&ibsPathText, &ibsCode, 1, 3, 100) !=
            QvFile::ReplaceResult::kReplaced) {
        return FailInstallFile(" could not write ibsCodeStr into file: " + ibsPath);
    }
    return true;
}

namespace {

// Eight attempts with a pause after each failed one make a wait of at most 4 seconds, for a file
// that another program holds for a moment.
constexpr int kInstallFileReadAttempts = 8;
constexpr int kInstallFileReadPauseMillis = 500;

// The address chosen by Installer_GetBestDefaultDatacenterUrl, kept for the rest of the process;
// null until its first call.
QvString* global_bestDefaultDatacenterUrl = nullptr;

// The central-authority address of the install folder's install file, empty
// when it names none. logPrefix goes in front of the conversion's log lines.
std::string InstallFileAddress(const char* logPrefix) {
    const std::string path = InstallFolderFile("qvinstall.xml");
    if (!QvFile::FileExists(path.c_str())) {
        return std::string();
    }
    QvString contents;
    // A failure of all the attempts is not reported by itself; it shows as an empty result when no
    // address is found below.
    for (int attempt = 0; attempt < kInstallFileReadAttempts; ++attempt) {
        if (QvFile::ReadFileIntoQvString(path.c_str(), &contents)) {
            break;
        }
        qvhost::GetClock()->SleepMilliseconds(kInstallFileReadPauseMillis);
    }
    QvString value;
    const char* name = contents.GetLength() > 5 ? "qvcaurl" : "qvurl";
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(contents.GetCStr(), name, &value) ||
        !value.StartsWith("http") || value.GetLength() < 2) {
        return std::string();
    }
    std::string address = value.GetCStr();
    if (address.compare(0, 11, "https://ul.") == 0) {
        QvLogPrintf("%sFound VERY old qvinstall.xml, url=%s, in fileName=%s", logPrefix,
                    address.c_str(), path.c_str());
        address = "https://ca000." + address.substr(11);
        QvLogPrintf("%sTransmogrified_ul_to_ca000, final url=%s", logPrefix, address.c_str());
    }
    return address;
}

}  // namespace

// Tries the install file first, then the connectivity test, then the fixed production address, so
// a non-null url is always set.
void Installer_GetFirstTouchCaUrl(const char* installFilesFolder, QvString* url) {
    if (url == nullptr) {
        return;
    }
    const std::string address = InstallFileAddress("Inside Installer_GetFirstTouchCaUrl, ");
    if (!address.empty()) {
        url->Set(address.c_str());
        return;
    }
    if (!Installer_GetBestDefaultDatacenterUrl(installFilesFolder, url)) {
        QvLog(
            "GetInfoFromQvCustom - QvUiUtil::GetBestDefaultDatacenterUrl failed, falling back to "
            "ca000");
        url->Set(kQvProductionCentralAuthorityUrl);
    }
}

// When no address is found the shared string keeps its earlier value, and the failure shows only
// in the log.
void Installer_GetThisMachinesExistingSecondTouchCaUrl() {
    const std::string address = InstallFileAddress("");
    if (address.empty()) {
        QvLogPrintf(
            "ERROR: QvUiUtil::Installer_GetThisMachinesExistingSecondTouchCaUrl - could not "
            "find URL in qvinstall.xml at fileName=%s",
            InstallFolderFile("qvinstall.xml").c_str());
        return;
    }
    Installer_SecondTouchCaUrl().Set(address.c_str());
}

// Chooses among the datacenters that answer a connectivity test and remembers the choice. False
// means that the test failed or nothing answered, but url holds the production address even then.
bool Installer_GetBestDefaultDatacenterUrl(const char* /*installFilesFolder*/, QvString* url) {
    if (url == nullptr) {
        QvLog(
            "ERROR: QvUiUtil::GetBestDefaultDatacenterUrl bad NULL for bestDatacenterUrlRet, "
            "failing");
        return false;
    }
    url->Set(kQvProductionCentralAuthorityUrl);
    if (global_bestDefaultDatacenterUrl != nullptr &&
        global_bestDefaultDatacenterUrl->GetLength() >= 4) {
        url->Set(global_bestDefaultDatacenterUrl);
        return true;
    }
    // Filled before the test runs, so the production address is what stays remembered when the
    // test fails or finds nothing. Later calls then return it without testing again.
    global_bestDefaultDatacenterUrl = new QvString(kQvProductionCentralAuthorityUrl);
    QvStringVector alive;
    if (!QvUiUtil::ThreadedConnectivityTest(true, &alive, nullptr, nullptr, nullptr)) {
        QvLog("ERROR: QvUiUtil::ThreadedConnectivityTest failed badly_A, check logs.");
        return false;
    }
    if (alive.GetCount() == 0) {
        QvLog(
            "WARNING: QvUiUtil::GetBestDefaultDatacenterUrl failed to find ANY datacenters "
            "connected, probably because this computer is offline.");
        return false;
    }
    const std::string staging1 = std::string("ca900.") + kQvStaging1Domain;
    const std::string staging2 = std::string("ca910.") + kQvStaging2Domain;
    // Points into alive and is not owned, so it must be copied before this function returns.
    const QvString* best = nullptr;
    // The list's order decides: the first address that holds "ca000" or either staging name ends
    // the search. A staging address listed ahead of a ca000 one is therefore chosen.
    for (int32_t i = 0; i < alive.GetCount() && best == nullptr; ++i) {
        const QvString* address = alive.GetAt(i);
        if (strstr(address->GetCStr(), "ca000") != nullptr) {
            QvLogPrintf(
                "QvUiUtil::GetBestDefaultDatacenterUrl best case found ca000, returning URL=%s",
                address->GetCStr());
            best = address;
        } else if (strstr(address->GetCStr(), staging1.c_str()) != nullptr) {
            QvLogPrintf(
                "QvUiUtil::GetBestDefaultDatacenterUrl best case for STAGING_1 found %s, "
                "returning URL=%s",
                staging1.c_str(), address->GetCStr());
            best = address;
        } else if (strstr(address->GetCStr(), staging2.c_str()) != nullptr) {
            QvLogPrintf(
                "QvUiUtil::GetBestDefaultDatacenterUrl best case for STAGING_2 found %s, "
                "returning URL=%s",
                staging2.c_str(), address->GetCStr());
            best = address;
        }
    }
    // Something answered, but under none of the three names. The list is not empty here, as that
    // case returned above, so its first entry exists.
    if (best == nullptr) {
        best = alive.GetAt(0);
        QvLogPrintf("QvUiUtil::GetBestDefaultDatacenterUrl FALLING_BACK, returning URL=%s",
                    best->GetCStr());
    }
    global_bestDefaultDatacenterUrl->Set(best);
    url->Set(best);
    return true;
}

// Without the reset to null the next call would read the freed string; with it, the connectivity
// test runs again.
void Installer_ForgetBestDefaultDatacenterForTesting() {
    delete global_bestDefaultDatacenterUrl;
    global_bestDefaultDatacenterUrl = nullptr;
}
