#include "identity/qvinstalleridentity.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "net/qvnet.h"
#include "qvdeployment.h"
#include "qvrandom.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvtime.h"
#include "text/qvutil.h"
#include "texts/qvinstallertexts.h"

namespace {

constexpr int kHguidLength = 24;
constexpr int kEngineSeconds = 120;
constexpr char kHexDigits[] = "0123456789abcdef";

uint8_t SystemRandomByte() {
    uint8_t byte = 0;
    QvHostGetRandomBytes(&byte, 1);
    return byte;
}

// A number from 0 to limit - 1 (limit well below 2^32), from the random
// source.
uint32_t RandomBelow(uint8_t (*randomByte)(), uint32_t limit) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value = (value << 8) | randomByte();
    }
    return value % limit;
}

// The twelve digits an adapter address stands in for when it cannot be had.
std::string SubstituteAdapterDigits() {
    std::string digits;
    for (int i = 0; i < 3; ++i) {
        digits += std::to_string(RandomBelow(SystemRandomByte, 100000000));
    }
    digits += "1234567890";
    return digits.substr(0, 12);
}

std::string InstallFolderFile(const char* name) {
    QvString installDir;
    QvFile::GetInstallDir(&installDir);
    return std::string(installDir.GetCStr()) + name;
}

std::string InFolder(const char* folder, const char* name) {
    std::string path = folder != nullptr ? folder : "";
    if (!path.empty() && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    return path + "\\" + name;
}

}  // namespace

bool Installer_ComposeHostGuid(int64_t gmtMillis, const char* adapterAddress,
                               uint8_t (*randomByte)(), QvString* hguid) {
    if (adapterAddress == nullptr || hguid == nullptr) {
        return false;
    }
    if (randomByte == nullptr) {
        randomByte = SystemRandomByte;
    }
    std::string address;
    for (const char* c = adapterAddress; *c != '\0'; ++c) {
        if (*c == '-') {
            continue;
        }
        if (!isxdigit(static_cast<unsigned char>(*c))) {
            return false;
        }
        address += static_cast<char>(tolower(static_cast<unsigned char>(*c)));
    }
    if (address.size() != 12) {
        return false;
    }
    std::string guid;
    const uint64_t millis = static_cast<uint64_t>(gmtMillis);
    for (int i = 0; i < 6; ++i) {
        const unsigned byte = static_cast<unsigned>((millis >> (8 * i)) & 0xFF);
        guid += kHexDigits[byte >> 4];
        guid += address[2 * i];
        guid += kHexDigits[byte & 0xF];
        guid += address[2 * i + 1];
    }
    guid[1] = kHexDigits[randomByte() & 0xF];
    if (guid.compare(0, 2, "99") == 0) {
        guid[1] = static_cast<char>('0' + RandomBelow(randomByte, 9));
    }
    hguid->Set(guid.c_str());
    return true;
}

bool Installer_EngineAnswerIsSuccess(const QvString* answer) {
    return answer != nullptr && strncmp(answer->GetCStr(), "TRUE:", 5) == 0;
}

bool Installer_MachineHasExistingHguid() {
    QvString hguid;
    const std::string path = InstallFolderFile("qvinstall.xml");
    return QvFile::FileExists(path.c_str()) &&
           QvFile::GetUniqueStrAttrFromXmlFile(path.c_str(), "hguid", &hguid) && !hguid.IsEmpty();
}

bool Installer_CreateNewHguidAndPubPrivKey(QvString* hguid, QvString* privateKey) {
    QvLog("Installer_CreateNewHguidAndPubPrivKey: starting ...");
    if (hguid == nullptr || privateKey == nullptr) {
        return false;
    }
    hguid->Clear();
    privateKey->Clear();
    if (Installer_MachineHasExistingHguid()) {
        return false;
    }
    QvString adapter;
    std::string digits;
    if (QvNet::GetNetworkMacAddr(&adapter)) {
        digits = adapter.GetCStr();
    } else {
        digits = SubstituteAdapterDigits();
    }
    QvString guid;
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
    QvUtil::HexEncodeQvString(&publicName, &hexPublic);
    QvUtil::HexEncodeQvString(&privateName, &hexPrivate);
    const std::string folder = Installer_GetInstallFilesFolder();
    QvString command;
    command.Format("\"%s\" -genpubprivkeypair_hex %s %s",
                   InFolder(folder.c_str(), "qvuplink.exe").c_str(), hexPublic.GetCStr(),
                   hexPrivate.GetCStr());
    std::unique_ptr<QvString> answer(QvSystem::RunCommand(&command, false, kEngineSeconds));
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
    QvFile::ForceDeleteFile(publicName.GetCStr());
    QvFile::ForceDeleteFile(privateName.GetCStr());
    if (!haveKeys) {
        // Without both keys the computer cannot be registered: nothing of the
        // half-made identity is kept.
        privateKey->Clear();
        return false;
    }

    const std::string publicPath = InFolder(folder.c_str(), "userPub.pem");
    if (!QvFile::WriteQvStringToFile(publicPath.c_str(), &publicKey)) {
        QvLogPrintf(
            "ERROR: Installer_CreateNewHguidAndPubPrivKey could not write to userPubKeyName: %s",
            publicPath.c_str());
    }
    const std::string guidPath = InFolder(folder.c_str(), "new_hguid.txt");
    if (!QvFile::WriteQvStringToFile(guidPath.c_str(), &guid)) {
        QvLogPrintf(
            "ERROR: Installer_CreateNewHguidAndPubPrivKey could not write to userPubKeyName: %s",
            guidPath.c_str());
    }
    hguid->Set(&guid);
    return true;
}

void Installer_GetThisMachinesExistingClusterNum(QvString* clusterNum) {
    if (clusterNum == nullptr) {
        QvLog(
            "ERROR: Installer_GetThisMachinesExistingClusterNum invalid NULL arg "
            "retThreeDigitClusterNum");
        return;
    }
    clusterNum->Clear();
    const std::string path = InstallFolderFile("qvinstall.xml");
    if (!QvFile::FileExists(path.c_str())) {
        return;
    }
    if (QvFile::GetUniqueStrAttrFromXmlFile(path.c_str(), "cluster_num", clusterNum) &&
        clusterNum->GetLength() == 3) {
        return;
    }
    QvLog(
        "WARNING: In QvUiUtil::Installer_GetThisMachinesExistingClusterNum found qvinstall.xml but "
        "could not find cluster_num so defaulting to 001");
    clusterNum->Set("001");
}

bool Installer_PutFinalThreeDigitClusterNumIntoUrl(QvString* url) {
    if (url == nullptr) {
        return false;
    }
    const std::string address = url->GetCStr();
    if (address.compare(0, 10, "https://ca") != 0) {
        QvLogPrintf(
            "ERROR: Installer_PutFinalThreeDigitClusterNumIntoUrl url argument malformed does "
            "not start with https://ca url=%s",
            address.c_str());
        return false;
    }
    // The maker's domain name between two dots, right after the cluster
    // number.
    const std::string domain = std::string(".") + kQvCentralAuthorityDomainLabel + ".";
    if (address.find(domain) != 13) {
        QvLogPrintf(
            "ERROR: Installer_PutFinalThreeDigitClusterNumIntoUrl url argument malformed does "
            "not contain %s at exactly the correct position, url=%s",
            domain.c_str(), address.c_str());
        return false;
    }
    const std::string tail = address.substr(13);
    const std::string current = address.substr(10, 3);
    QvString wanted;
    Installer_GetThisMachinesExistingClusterNum(&wanted);
    if (current == wanted.GetCStr()) {
        QvLogPrintf(
            "Installer_PutFinalThreeDigitClusterNumIntoUrl url does not need to be modified to "
            "be correct cluster number, threeDigitClust=%s, url=%s",
            wanted.GetCStr(), address.c_str());
        return false;
    }
    if (wanted.GetLength() != 3) {
        QvLogPrintf(
            "ERROR - Installer_PutFinalThreeDigitClusterNumIntoUrl "
            "QvUiUtil::Installer_GetThisMachinesExistingClusterNum ZZZ_could not find a "
            "recommended cluster number of correct Length, clusterNum=%s, url=%s",
            wanted.GetCStr(), address.c_str());
        return false;
    }
    const std::string changed = "https://ca" + std::string(wanted.GetCStr()) + tail;
    QvLogPrintf(
        "Installer_PutFinalThreeDigitClusterNumIntoUrl modified origUrlFrom=%s, to be correct "
        "cluster number finalUrl=%s",
        address.c_str(), changed.c_str());
    url->Set(changed.c_str());
    return true;
}

QvString& Installer_SecondTouchCaUrl() {
    static QvString* address = new QvString();
    return *address;
}
