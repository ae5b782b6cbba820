// This computer's identity as the installer makes and places it: the host
// GUID, the key pair made by the upload engine, the install file
// "qvinstall.xml" and the cluster number of the central-authority addresses.
#pragma once

#include <cstdint>

#include "files/qvreadwholefile.h"

class QvString;

// The host GUID of a computer whose adapter address (twelve hex digits, with
// or without dashes) is adapterAddress, made at gmtMillis: the time's six low
// bytes (least significant first) at the even positions, the address at the
// odd positions, position 1 random; lower case; never beginning with "99".
// randomByte gives the random choices (the system's random source when
// null). False when the address does not hold twelve hex digits.
bool Installer_ComposeHostGuid(int64_t gmtMillis, const char* adapterAddress,
                               uint8_t (*randomByte)(), QvString* hguid);

// True when the engine's answer is a success answer: its first line begins
// with "TRUE:" (standard output only; the caller keeps standard error out).
bool Installer_EngineAnswerIsSuccess(const QvString* answer);

// The host GUID of the install folder's install file into hguid (may be
// null; emptied first): kRead when the file holds one, kMissing when there
// is no install file or it holds none (a computer never installed), and
// kUnreadable (logged) when the file could not be read: the computer may
// well have an identity, and nothing is to be decided as if it had none.
QvReadOutcome Installer_ReadExistingHguid(QvString* hguid);

// True when the install folder's install file holds a host GUID (kRead of
// Installer_ReadExistingHguid): false also when it could not be read.
bool Installer_MachineHasExistingHguid();

// Makes a new host GUID and has the install-files folder's engine make a key
// pair; writes the public key to "userPub.pem" and the GUID to
// "new_hguid.txt" of the install-files folder, and hands the private key to
// the caller only. False, with nothing written, when an output is missing,
// this computer has a host GUID already (or its install file cannot be
// read), or either key file was not made or is empty. False as well when
// "userPub.pem" or "new_hguid.txt" could not be written: neither file is
// then left in the install-files folder, and both outputs are empty.
bool Installer_CreateNewHguidAndPubPrivKey(QvString* hguid, QvString* privateKey);

// The cluster number of the install folder's install file: empty without the
// file, "001" (logged) when its "cluster_num" is not three characters. False
// (logged, clusterNum empty) when the file is there but could not be read:
// no cluster is taken for it.
bool Installer_GetThisMachinesExistingClusterNum(QvString* clusterNum);

// How Installer_PutFinalThreeDigitClusterNumIntoUrl left an address.
enum class InstallerClusterUrl {
    kChanged,     // it now names this computer's cluster
    kKept,        // as it was: it names that cluster already, it is no
                  // central-authority address, or there is no install file
    kUnreadable,  // as it was: the install file could not be read, so the
                  // cluster is not known and the step that needs it fails
};
// Puts this computer's cluster number into a central-authority address
// ("https://caNNN.<domain>...") in place.
InstallerClusterUrl Installer_PutFinalThreeDigitClusterNumIntoUrl(QvString* url);

// The installer's second-touch address: the central authority of the
// account's own cluster, learnt from the data centre's answers.
QvString& Installer_SecondTouchCaUrl();

// The ibs code of "qvreports\ibs_code.txt": "none" (true) without the file,
// the trimmed 28-character code (true), false for another length or an
// unreadable file.
bool Installer_GetThisMachinesExistingIbsCode(QvString* ibsCode);
// The install folder's "userPub.pem" read whole; false when missing or
// unreadable.
bool Installer_GetThisMachinesExistingUserPubKey(QvString* pemText);

// Puts the install file, the public key and the ibs code into place for the
// installation from the install-files folder: the host GUID of an existing
// install file or of "new_hguid.txt" (exactly 24 characters), the public key
// of the install folder or of the install-files folder (more than 69
// characters), and the second-touch address ("https://caNNN..."). An
// existing install file or public key is left unchanged. False (logged) when
// a value is missing, a write fails, or the install file, the public key or
// the ibs code file is there but cannot be read or looked at (nothing is
// written then).
bool Installer_MakeSureQvInstallXmlFileExistsInInstallDir(const char* installFilesFolder);

// The address of the first question: the install file's central authority
// ("qvcaurl", else "qvurl"; a very old "https://ul." address read as
// "https://ca000."), else the best default data centre.
void Installer_GetFirstTouchCaUrl(const char* installFilesFolder, QvString* url);
// Sets the second-touch address from the install file; left as it was
// (logged) when the file names none.
void Installer_GetThisMachinesExistingSecondTouchCaUrl();
// The best reachable central authority, chosen once per process by the
// connectivity test: the first of cluster 000, else of the staging clusters
// 900 or 910, else the first that answered. False, with the production
// address of cluster 000, when the test found none.
bool Installer_GetBestDefaultDatacenterUrl(const char* installFilesFolder, QvString* url);
// Tests only: forgets the chosen default.
void Installer_ForgetBestDefaultDatacenterForTesting();
