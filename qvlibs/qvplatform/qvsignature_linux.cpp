// clang-format off
// pem.h first: cms.h declares its PEM functions only when pem.h is known.
#include <openssl/pem.h>
#include <openssl/asn1.h>
#include <openssl/cms.h>
// clang-format on
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "qvclock.h"
#include "qvhost.h"
#include "qvpaths.h"
#include "qvsignature.h"

namespace qvhost {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreCtxFree {
    void operator()(X509_STORE_CTX* ctx) const { X509_STORE_CTX_free(ctx); }
};
// Frees the stack alone. CMS_get0_signers hands out certificates that still belong to the CMS
// structure, so releasing them here would free them twice.
struct CertStackFree {
    void operator()(STACK_OF(X509) * certs) const { sk_X509_free(certs); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The trusted certificate file named by the host configuration, or "".
std::string TrustedCertificateFile() {
    std::ifstream in(HostRootPath(kHostCodeSigningSettingsFile));
    if (!in) {
        return "";
    }
    // With exceptions switched off, malformed JSON gives a discarded value. That value is not an
    // object, so the next test turns it into "" like a missing setting.
    nlohmann::json settings = nlohmann::json::parse(in, nullptr, false);
    if (!settings.is_object() || !settings.contains("publisher_certificate_file") ||
        !settings["publisher_certificate_file"].is_string()) {
        return "";
    }
    std::string file = settings["publisher_certificate_file"].get<std::string>();
    // A relative path counts as no setting, because it would depend on the process's working
    // directory.
    return (!file.empty() && file[0] == '/') ? file : "";
}

// A store holding every certificate of the trusted file, checking validity at
// the process clock's time; null when the file holds none.
X509_STORE* MakeTrustStore() {
    // The settings and the certificate file are read again for each verification, so a changed
    // file takes effect at the next call.
    const std::string file = TrustedCertificateFile();
    if (file.empty()) {
        return nullptr;
    }
    BioPtr in(BIO_new_file(file.c_str(), "r"));
    if (!in) {
        return nullptr;
    }
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    int added = 0;
    // The loop ends at the first read that yields no certificate, normally the end of the file.
    while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        added += X509_STORE_add_cert(store.get(), cert) == 1 ? 1 : 0;
        // The store takes its own reference when it adds a certificate, so the one from the read
        // is released whether or not the add succeeded.
        X509_free(cert);
    }
    // The read that ended the loop leaves an entry in OpenSSL's error queue; without this it would
    // surface in a later, unrelated call.
    ERR_clear_error();
    if (added == 0) {
        return nullptr;
    }
    // The parameters belong to the store and must not be freed here. A context initialised from
    // the store inherits them, which is how the time set below reaches the chain check in Verify.
    X509_VERIFY_PARAM* param = X509_STORE_get0_param(store.get());
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(GetClock()->NowGmtMilliseconds() / 1000));
    // Ownership passes to the caller; Verify puts the pointer straight into a StoreFree holder.
    return store.release();
}

// Accepts the signature file as DER or as PEM. The caller owns the result. Null stands both for a
// file that cannot be opened and for one that is in neither form; Verify tells the two apart with
// stat.
CMS_ContentInfo* ReadSignature(const std::string& signaturePath) {
    BioPtr in(BIO_new_file(signaturePath.c_str(), "rb"));
    if (!in) {
        return nullptr;
    }
    CMS_ContentInfo* cms = d2i_CMS_bio(in.get(), nullptr);
    // The DER attempt has already consumed bytes, so the BIO must go back to its start before the
    // PEM reader looks for its header line.
    if (cms == nullptr) {
        (void)BIO_reset(in.get());
        cms = PEM_read_bio_CMS(in.get(), nullptr, nullptr, nullptr);
    }
    ERR_clear_error();
    return cms;
}

// Takes the common name, else the organization, else the organizational unit. An entry that is
// absent or cannot be converted to UTF-8 passes the turn to the next kind, and "" means that none
// of the three gave a name.
std::string SimpleName(X509* cert) {
    X509_NAME* subject = X509_get_subject_name(cert);
    for (int nid : {NID_commonName, NID_organizationName, NID_organizationalUnitName}) {
        const int at = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (at < 0) {
            continue;
        }
        unsigned char* utf8 = nullptr;
        const int length =
            ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
        if (length >= 0) {
            // The length is passed explicitly because the text may hold zero bytes. OpenSSL
            // allocated the buffer, so it is copied and then released with OPENSSL_free.
            std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
            OPENSSL_free(utf8);
            return name;
        }
    }
    return "";
}

// One DER element inside [at, end): its tag and its content.
struct DerElement {
    unsigned char tag = 0;
    const unsigned char* content = nullptr;
    size_t length = 0;
};

// Reads the element at *at and moves past it, with OpenSSL's DER header
// reader. A tag in the long form (whatever its number: the sequence's own
// written so is no sequence) and an indefinite length are not DER's for this
// value: the last error of CryptDecodeObject into *error and false.
bool ReadDerElement(const unsigned char** at, const unsigned char* end, DerElement* element,
                    int32_t* error) {
    const unsigned char* p = *at;
    // The shortest element is two bytes, a tag and a zero length.
    if (end - p < 2) {
        *error = CRYPT_E_ASN1_CORRUPT;
        return false;
    }
    // Five set low bits announce a tag number that continues in further bytes. Refusing it here
    // keeps the number below 31, so that the whole tag fits the single byte built below.
    if ((p[0] & 0x1f) == 0x1f) {
        *error = CRYPT_E_ASN1_BADTAG;
        return false;
    }
    long length = 0;
    int tag = 0;
    int tagClass = 0;
    // The result carries flags: 0x80 for a header that is malformed or whose content would run
    // past the end, 0x01 for an indefinite length, and 0x20 for a constructed element. Refusing
    // the first two guarantees that content plus length stays inside the buffer.
    const int header = ASN1_get_object(&p, &length, &tag, &tagClass, end - *at);
    if ((header & 0x80) != 0 || (header & 0x01) != 0) {
        ERR_clear_error();  // a refused header is this reader's answer, not a fault to report later
        *error = CRYPT_E_ASN1_CORRUPT;
        return false;
    }
    // Puts the identifier byte together again from its parts: context class 0x80, constructed 0x20
    // and number 1 give 0xA1, the form the callers compare with.
    element->tag = static_cast<unsigned char>(tagClass | (header & V_ASN1_CONSTRUCTED) | tag);
    // The content points into the caller's buffer and is not copied, so the buffer must outlive
    // the element.
    element->content = p;
    element->length = static_cast<size_t>(length);
    *at = p + length;
    return true;
}

// The content of an element that must hold exactly one element.
bool ReadOnlyElement(const DerElement& outer, DerElement* inner, int32_t* error) {
    const unsigned char* at = outer.content;
    const unsigned char* end = outer.content + outer.length;
    // An outer element with no content fails here, since fewer than two bytes remain to be read.
    if (!ReadDerElement(&at, end, inner, error)) {
        return false;
    }
    if (at != end) {
        *error = CRYPT_E_ASN1_CORRUPT;
        return false;
    }
    return true;
}

// The text of an IA5String's content, widened; false for a byte beyond ASCII.
bool Ia5Text(const DerElement& element, std::u16string* text, int32_t* error) {
    text->clear();
    for (size_t i = 0; i < element.length; ++i) {
        // On failure the text keeps the characters before the bad byte; the callers drop it when
        // they see false.
        if (element.content[i] >= 0x80) {
            *error = CRYPT_E_ASN1_CORRUPT;
            return false;
        }
        text->push_back(static_cast<char16_t>(element.content[i]));
    }
    return true;
}

// SpcString: [0] BMPString (big-endian units) or [1] IA5String.
bool ReadSpcString(const DerElement& choice, std::u16string* text, int32_t* error) {
    if (choice.tag == 0x80) {
        // Each unit takes two bytes, so an odd length cannot be valid, and the loop below relies
        // on that when it reads i + 1.
        if (choice.length % 2 != 0) {
            *error = CRYPT_E_ASN1_CORRUPT;
            return false;
        }
        text->clear();
        for (size_t i = 0; i < choice.length; i += 2) {
            // The bytes 0x00 0x41 become 0x0041, the letter A. Units are taken one by one, so a
            // surrogate pair stays as its two units.
            text->push_back(
                static_cast<char16_t>((choice.content[i] << 8) | choice.content[i + 1]));
        }
        return true;
    }
    if (choice.tag == 0x81) {
        return Ia5Text(choice, text, error);
    }
    *error = CRYPT_E_ASN1_BADTAG;
    return false;
}

// SpcLink: a URL ([0] IA5String) or a file ([2] SpcString) is copied; a
// moniker ([1]) is read as no link.
bool ReadSpcLink(const DerElement& choice, std::optional<std::u16string>* link, int32_t* error) {
    std::u16string text;
    switch (choice.tag) {
        case 0x80:
            if (!Ia5Text(choice, &text, error)) {
                return false;
            }
            *link = text;
            return true;
        case 0xA1:
            link->reset();
            return true;
        // SpcString is itself a choice with its own tags, so [2] wraps a complete element instead
        // of replacing its tag. That is why the tag here is the constructed 0xA2 and one more
        // element has to be unwrapped.
        case 0xA2: {
            DerElement inner;
            if (!ReadOnlyElement(choice, &inner, error) || !ReadSpcString(inner, &text, error)) {
                return false;
            }
            *link = text;
            return true;
        }
        default:
            *error = CRYPT_E_ASN1_BADTAG;
            return false;
    }
}

// The signer's program and publisher information, when it has any.
void ReadProgramInfo(CMS_SignerInfo* signer, QvSignatureProgramInfo* info) {
    // The 1 makes OpenSSL accept the dotted numeric form only, so no name table is consulted.
    ASN1_OBJECT* objectId = OBJ_txt2obj(kSpcSpOpusInfoObjectId, 1);
    // The search starts before the first signed attribute. Signed attributes are covered by the
    // signature that Verify has checked by the time it calls this.
    const int at = objectId != nullptr ? CMS_signed_get_attr_by_OBJ(signer, objectId, -1) : -1;
    ASN1_OBJECT_free(objectId);
    if (at < 0) {
        info->state = QvSignatureProgramInfo::State::kAbsent;
        return;
    }
    ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(CMS_signed_get_attr(signer, at), 0);
    // An attribute without a value is reported as corrupt, and one whose value is something other
    // than a sequence as a bad tag.
    if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr) {
        info->state = QvSignatureProgramInfo::State::kUndecodable;
        info->decodeError = value == nullptr ? CRYPT_E_ASN1_CORRUPT : CRYPT_E_ASN1_BADTAG;
        return;
    }
    // For a sequence OpenSSL keeps the full encoding, header included, which is what
    // ReadSpcSpOpusInfo expects: it reads the outer 0x30 itself.
    ReadSpcSpOpusInfo(ASN1_STRING_get0_data(value->value.sequence),
                      static_cast<size_t>(ASN1_STRING_length(value->value.sequence)), info);
}

// Maps an OpenSSL chain error to a Windows trust status. The default also takes 0, which Verify
// passes when the chain context could not be created.
int32_t StatusOfChainError(int error) {
    switch (error) {
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return CERT_E_EXPIRED;
        case X509_V_ERR_CERT_REVOKED:
        case X509_V_ERR_CERT_REJECTED:
            return TRUST_E_EXPLICIT_DISTRUST;
        default:
            return CERT_E_UNTRUSTEDROOT;
    }
}

// Works in stages: the signature file, its single signer, the signature over the content, then the
// signer's chain. The first stage that fails sets the status and returns, so the program
// information, signer name and serial number are filled in only when the whole check succeeds.
void Verify(const std::string& hostPath, QvFileSignature* result) {
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
        ReadSignature(hostPath + kDetachedSignatureSuffix));
    if (!cms) {
        // Both cases count as unsigned in trustStatus; trustLastError separates a missing
        // signature file from one that exists but could not be read as CMS.
        struct stat facts {};
        const bool hasSignatureFile =
            stat((hostPath + kDetachedSignatureSuffix).c_str(), &facts) == 0;
        result->trustStatus = TRUST_E_NOSIGNATURE;
        result->trustLastError =
            hasSignatureFile ? TRUST_E_SUBJECT_FORM_UNKNOWN : TRUST_E_NOSIGNATURE;
        return;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    // Exactly one signer is required because the code below takes index 0 both for the certificate
    // and for the program information, and these must describe the same signer.
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) {
        result->trustStatus = TRUST_E_NOSIGNATURE;
        result->trustLastError = TRUST_E_SUBJECT_FORM_UNKNOWN;
        return;
    }
    // The content is detached, so CMS_verify reads it from this BIO. CMS_BINARY stops it from
    // translating line endings, which would change the digest. The certificate check is switched
    // off there so that a bad signature and an untrusted chain get different statuses.
    BioPtr content(BIO_new_file(hostPath.c_str(), "rb"));
    if (!content) {
        result->trustStatus = TRUST_E_NOSIGNATURE;
        result->trustLastError = 0;
        return;
    }
    // First the signature over the file's bytes, then the signer's chain.
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        // Each failure of CMS_verify gets this one status, including a signer certificate that the
        // signature does not carry.
        ERR_clear_error();
        result->trustStatus = TRUST_E_BAD_DIGEST;
        return;
    }
    // The signers are known only after a successful CMS_verify, which matches each signer with its
    // certificate, so this call cannot move above it.
    std::unique_ptr<STACK_OF(X509), CertStackFree> signerCerts(CMS_get0_signers(cms.get()));
    X509* signer = signerCerts ? sk_X509_value(signerCerts.get(), 0) : nullptr;
    std::unique_ptr<X509_STORE, StoreFree> store(MakeTrustStore());
    if (signer == nullptr || !store) {
        result->trustStatus = CERT_E_UNTRUSTEDROOT;
        return;
    }
    // The carried certificates may serve as intermediates, but a chain has to end in the
    // configured store. This call adds a reference to each certificate, so they are released
    // together with their stack, unlike the signer stack above.
    STACK_OF(X509)* carried = CMS_get1_certs(cms.get());
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> chain(X509_STORE_CTX_new());
    const bool chained = chain &&
                         X509_STORE_CTX_init(chain.get(), store.get(), signer, carried) == 1 &&
                         X509_verify_cert(chain.get()) == 1;
    // The error is read before the carried certificates are released, as the context only borrows
    // that stack.
    const int chainError = chain ? X509_STORE_CTX_get_error(chain.get()) : 0;
    sk_X509_pop_free(carried, X509_free);
    ERR_clear_error();
    if (!chained) {
        result->trustStatus = StatusOfChainError(chainError);
        return;
    }
    result->trustStatus = 0;
    ReadProgramInfo(sk_CMS_SignerInfo_value(signers, 0), &result->programInfo);
    result->signerSimpleName = SimpleName(signer);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(signer);
    const unsigned char* bytes = ASN1_STRING_get0_data(serial);
    // OpenSSL stores the serial number with the most significant byte first; walking backwards
    // puts the least significant first, so 01 A2 becomes A2 01.
    for (int i = ASN1_STRING_length(serial) - 1; i >= 0; --i) {
        result->serialNumber.push_back(bytes[i]);
    }
}

}  // namespace

void ReadSpcSpOpusInfo(const unsigned char* der, size_t length, QvSignatureProgramInfo* info) {
    *info = QvSignatureProgramInfo{};
    // The state is set to undecodable before any parsing, so each early return below needs to
    // supply only the error, which goes straight into info->decodeError through this pointer.
    info->state = QvSignatureProgramInfo::State::kUndecodable;
    int32_t* error = &info->decodeError;
    const unsigned char* at = der;
    const unsigned char* end = der + length;
    DerElement sequence;
    if (der == nullptr || !ReadDerElement(&at, end, &sequence, error)) {
        *error = der == nullptr ? CRYPT_E_ASN1_CORRUPT : *error;
        return;
    }
    if (sequence.tag != 0x30) {
        *error = CRYPT_E_ASN1_BADTAG;
        return;
    }
    // Bytes after the sequence make the value invalid, even when the sequence itself is well
    // formed.
    if (at != end) {
        *error = CRYPT_E_ASN1_CORRUPT;
        return;
    }
    // Fields are collected in a separate record and copied over at the end, so a failure halfway
    // leaves no partial names or links in *info.
    QvSignatureProgramInfo read;
    at = sequence.content;
    end = sequence.content + sequence.length;
    unsigned char lastTag = 0;
    // All fields are optional: an empty sequence skips the loop and ends as kRead with nothing
    // filled in.
    while (at != end) {
        DerElement field;
        DerElement choice;
        if (!ReadDerElement(&at, end, &field, error)) {
            return;
        }
        // [0], [1], [2], each once and in this order.
        if (field.tag < 0xA0 || field.tag > 0xA2 || field.tag <= lastTag) {
            *error = CRYPT_E_ASN1_BADTAG;
            return;
        }
        // Tags must rise strictly, which rules out both repeats and wrong order: after 0xA1, a
        // second 0xA1 or an 0xA0 is refused as a bad tag.
        lastTag = field.tag;
        if (!ReadOnlyElement(field, &choice, error)) {
            return;
        }
        bool ok = false;
        if (field.tag == 0xA0) {
            std::u16string name;
            ok = ReadSpcString(choice, &name, error);
            read.programName = name;
        } else if (field.tag == 0xA1) {
            ok = ReadSpcLink(choice, &read.moreInfoLink, error);
        } else {
            ok = ReadSpcLink(choice, &read.publisherLink, error);
        }
        if (!ok) {
            return;
        }
    }
    read.state = QvSignatureProgramInfo::State::kRead;
    *info = read;
}

// A path that cannot be mapped, does not exist or is not a regular file leaves the default result
// with fileExists false. Because stat follows links, a link to a regular file is accepted.
void VerifyFileSignature(const std::string& windowsPath, QvFileSignature* result) {
    *result = QvFileSignature{};
    std::string hostPath;
    struct stat facts {};
    if (!WindowsPathToHost(windowsPath, &hostPath) || stat(hostPath.c_str(), &facts) != 0 ||
        !S_ISREG(facts.st_mode)) {
        return;
    }
    result->fileExists = true;
    Verify(hostPath, result);
}

}  // namespace qvhost
