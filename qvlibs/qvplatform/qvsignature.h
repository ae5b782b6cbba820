// Signature check of downloaded programs (stand-in for WinVerifyTrust and the
// CryptoAPI message functions).
//
// A file is signed when a detached CMS signature of its bytes lies beside it
// under its name plus ".p7s" (DER or PEM). The signature is trusted when it
// verifies against the certificates named by the host configuration file
// "codesigning.json" in the host root:
//   { "publisher_certificate_file": "/etc/quorvane/publisher-ca.pem" }
// (an absolute path to PEM certificates: the publisher's own certificate or
// the authority that issues it), at the time of the process clock
// (qvclock.h). Without that setting nothing is trusted. The signer's name is
// then compared by the caller with the publisher it expects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// WinVerifyTrust results and last errors, under their Windows names.
inline constexpr int32_t TRUST_E_NOSIGNATURE = static_cast<int32_t>(0x800B0100);
inline constexpr int32_t TRUST_E_SUBJECT_FORM_UNKNOWN = static_cast<int32_t>(0x800B0003);
inline constexpr int32_t TRUST_E_PROVIDER_UNKNOWN = static_cast<int32_t>(0x800B0001);
inline constexpr int32_t TRUST_E_EXPLICIT_DISTRUST = static_cast<int32_t>(0x800B0111);
inline constexpr int32_t TRUST_E_SUBJECT_NOT_TRUSTED = static_cast<int32_t>(0x800B0004);
inline constexpr int32_t CRYPT_E_SECURITY_SETTINGS = static_cast<int32_t>(0x80092026);
inline constexpr int32_t TRUST_E_BAD_DIGEST = static_cast<int32_t>(0x80096010);
inline constexpr int32_t CERT_E_EXPIRED = static_cast<int32_t>(0x800B0101);
inline constexpr int32_t CERT_E_UNTRUSTEDROOT = static_cast<int32_t>(0x800B0109);

namespace qvhost {

// File name of the code-signing settings inside the host root.
inline constexpr char kHostCodeSigningSettingsFile[] = "codesigning.json";
// The detached signature of a file lies at its path plus this.
inline constexpr char kDetachedSignatureSuffix[] = ".p7s";

struct QvFileSignature {
    bool fileExists = false;
    // 0 when the signature verifies and its signer is trusted, else one of
    // the TRUST_E_ / CERT_E_ results above.
    int32_t trustStatus = TRUST_E_NOSIGNATURE;
    // The last error that goes with a TRUST_E_NOSIGNATURE result.
    int32_t trustLastError = 0;
    // Set only when trustStatus is 0: the signing certificate's simple
    // display name (its common name, else its organisation) and its serial
    // number as Windows stores it, least significant byte first.
    std::string signerSimpleName;
    std::vector<unsigned char> serialNumber;
};

// Checks the signature of the file at a Windows path; never fails as such:
// every outcome is in *result. Any thread may call it.
void VerifyFileSignature(const std::string& windowsPath, QvFileSignature* result);

}  // namespace qvhost
