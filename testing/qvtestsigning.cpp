// clang-format off
// pem.h first: cms.h declares its PEM functions only when pem.h is known.
#include <openssl/pem.h>
#include <openssl/cms.h>
// clang-format on
#include "qvtestsigning.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// A DER element of a one-byte tag around its content.
std::string Der(unsigned char tag, const std::string& content) {
    std::string element(1, static_cast<char>(tag));
    const size_t length = content.size();
    if (length < 0x80) {
        element += static_cast<char>(length);
    } else if (length < 0x100) {
        element += static_cast<char>(0x81);
        element += static_cast<char>(length);
    } else {
        element += static_cast<char>(0x82);
        element += static_cast<char>(length >> 8);
        element += static_cast<char>(length & 0xff);
    }
    return element + content;
}

std::string BmpString(const std::string& ascii) {
    std::string units;
    for (const char c : ascii) {
        units += '\0';
        units += c;
    }
    return units;
}

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Cert = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo, CMS_ContentInfo_free>>;
using Oid = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;

}  // namespace

std::string QvTestProgramInfo(const std::string& programName, const std::string& moreInfoUrl,
                              const std::string& publisherUrl) {
    std::string fields;
    if (!programName.empty()) {
        fields += Der(0xA0, Der(0x80, BmpString(programName)));
    }
    if (!moreInfoUrl.empty()) {
        fields += Der(0xA1, Der(0x80, moreInfoUrl));
    }
    if (!publisherUrl.empty()) {
        fields += Der(0xA2, Der(0x80, publisherUrl));
    }
    return Der(0x30, fields);
}

std::string QvTestInstallerProgramInfo() {
    return QvTestProgramInfo("Quorvane Installer", "https://www.quorvane.com/");
}

bool QvSignFileForTesting(const std::string& hostPath, const std::string& certificateFile,
                          const std::string& keyFile, const std::string& programInfoDer) {
    Bio certIn(BIO_new_file(certificateFile.c_str(), "r"));
    Bio keyIn(BIO_new_file(keyFile.c_str(), "r"));
    if (!certIn || !keyIn) {
        return false;
    }
    Cert cert(PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr));
    Key key(PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, nullptr));
    Bio content(BIO_new_file(hostPath.c_str(), "rb"));
    const int flags = CMS_BINARY | CMS_DETACHED | CMS_PARTIAL;
    Cms cms(cert && key && content ? CMS_sign(nullptr, nullptr, nullptr, nullptr, flags)
                                   : nullptr);
    CMS_SignerInfo* signer =
        cms ? CMS_add1_signer(cms.get(), cert.get(), key.get(), EVP_sha256(), CMS_BINARY)
            : nullptr;
    bool made = signer != nullptr;
    if (made && !programInfoDer.empty()) {
        Oid programInfo(OBJ_txt2obj("1.3.6.1.4.1.311.2.1.12", 1));
        made = programInfo &&
               CMS_signed_add1_attr_by_OBJ(signer, programInfo.get(), V_ASN1_SEQUENCE,
                                           programInfoDer.data(),
                                           static_cast<int>(programInfoDer.size())) == 1;
    }
    made = made && CMS_final(cms.get(), content.get(), nullptr, CMS_BINARY | CMS_DETACHED) == 1;
    if (made) {
        Bio out(BIO_new_file((hostPath + ".p7s").c_str(), "wb"));
        made = out && i2d_CMS_bio(out.get(), cms.get()) == 1;
    }
    ERR_clear_error();
    return made;
}
