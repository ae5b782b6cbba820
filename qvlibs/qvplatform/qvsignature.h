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
//
// A signature also names the program it signs: its signer carries, as a
// signed attribute, Authenticode's program and publisher information
// (object identifier 1.3.6.1.4.1.311.2.1.12, SPC_SP_OPUS_INFO):
//   SpcSpOpusInfo ::= SEQUENCE {
//       programName   [0] EXPLICIT SpcString OPTIONAL,
//       moreInfo      [1] EXPLICIT SpcLink OPTIONAL,
//       publisherInfo [2] EXPLICIT SpcLink OPTIONAL }
//   SpcString ::= CHOICE { unicode [0] IMPLICIT BMPString, ascii [1] IMPLICIT IA5String }
//   SpcLink ::= CHOICE { url [0] IMPLICIT IA5String,
//                        moniker [1] IMPLICIT SpcSerializedObject,
//                        file [2] EXPLICIT SpcString }
// It is read as CryptDecodeObject reads it (the value's first encoding,
// whole and nothing after it).
#pragma once

#include <cstdint>
#include <optional>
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
// CryptDecodeObject's last errors for an encoding it cannot read.
inline constexpr int32_t CRYPT_E_ASN1_CORRUPT = static_cast<int32_t>(0x80093100);
inline constexpr int32_t CRYPT_E_ASN1_BADTAG = static_cast<int32_t>(0x8009310B);

// The object identifier of the program and publisher information.
inline constexpr char kSpcSpOpusInfoObjectId[] = "1.3.6.1.4.1.311.2.1.12";

namespace qvhost {

// File name of the code-signing settings inside the host root.
inline constexpr char kHostCodeSigningSettingsFile[] = "codesigning.json";
// The detached signature of a file lies at its path plus this.
inline constexpr char kDetachedSignatureSuffix[] = ".p7s";

// The program and publisher information of a signature, as its UTF-16 code
// units. A text the signature does not give, and a link given in another
// form than a URL or a file, is absent.
struct QvSignatureProgramInfo {
    enum class State {
        kAbsent,       // the signer has no such attribute
        kUndecodable,  // it has one that cannot be read (decodeError says why)
        kRead,
    };
    State state = State::kAbsent;
    int32_t decodeError = 0;  // CRYPT_E_ASN1_CORRUPT or CRYPT_E_ASN1_BADTAG
    std::optional<std::u16string> programName;
    std::optional<std::u16string> publisherLink;
    std::optional<std::u16string> moreInfoLink;
};

// Reads the DER encoding of an SpcSpOpusInfo value. Never fails as such:
// the outcome is in *info (kRead or kUndecodable).
void ReadSpcSpOpusInfo(const unsigned char* der, size_t length, QvSignatureProgramInfo* info);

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
    // Set only when trustStatus is 0: the signer's program and publisher
    // information.
    QvSignatureProgramInfo programInfo;
};

// Checks the signature of the file at a Windows path; never fails as such:
// every outcome is in *result. Any thread may call it.
void VerifyFileSignature(const std::string& windowsPath, QvFileSignature* result);

}  // namespace qvhost
