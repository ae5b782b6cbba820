// clang-format off
// pem.h first: cms.h declares its PEM functions only when pem.h is known.
#include <openssl/pem.h>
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
    nlohmann::json settings = nlohmann::json::parse(in, nullptr, false);
    if (!settings.is_object() || !settings.contains("publisher_certificate_file") ||
        !settings["publisher_certificate_file"].is_string()) {
        return "";
    }
    std::string file = settings["publisher_certificate_file"].get<std::string>();
    return (!file.empty() && file[0] == '/') ? file : "";
}

// A store holding every certificate of the trusted file, checking validity at
// the process clock's time; null when the file holds none.
X509_STORE* MakeTrustStore() {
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
    while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        added += X509_STORE_add_cert(store.get(), cert) == 1 ? 1 : 0;
        X509_free(cert);
    }
    ERR_clear_error();
    if (added == 0) {
        return nullptr;
    }
    X509_VERIFY_PARAM* param = X509_STORE_get0_param(store.get());
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(GetClock()->NowGmtMilliseconds() / 1000));
    return store.release();
}

CMS_ContentInfo* ReadSignature(const std::string& signaturePath) {
    BioPtr in(BIO_new_file(signaturePath.c_str(), "rb"));
    if (!in) {
        return nullptr;
    }
    CMS_ContentInfo* cms = d2i_CMS_bio(in.get(), nullptr);
    if (cms == nullptr) {
        (void)BIO_reset(in.get());
        cms = PEM_read_bio_CMS(in.get(), nullptr, nullptr, nullptr);
    }
    ERR_clear_error();
    return cms;
}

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
            std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
            OPENSSL_free(utf8);
            return name;
        }
    }
    return "";
}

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

void Verify(const std::string& hostPath, QvFileSignature* result) {
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
        ReadSignature(hostPath + kDetachedSignatureSuffix));
    if (!cms) {
        struct stat facts {};
        const bool hasSignatureFile =
            stat((hostPath + kDetachedSignatureSuffix).c_str(), &facts) == 0;
        result->trustStatus = TRUST_E_NOSIGNATURE;
        result->trustLastError =
            hasSignatureFile ? TRUST_E_SUBJECT_FORM_UNKNOWN : TRUST_E_NOSIGNATURE;
        return;
    }
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms.get());
    if (signers == nullptr || sk_CMS_SignerInfo_num(signers) != 1) {
        result->trustStatus = TRUST_E_NOSIGNATURE;
        result->trustLastError = TRUST_E_SUBJECT_FORM_UNKNOWN;
        return;
    }
    BioPtr content(BIO_new_file(hostPath.c_str(), "rb"));
    if (!content) {
        result->trustStatus = TRUST_E_NOSIGNATURE;
        result->trustLastError = 0;
        return;
    }
    // First the signature over the file's bytes, then the signer's chain.
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        ERR_clear_error();
        result->trustStatus = TRUST_E_BAD_DIGEST;
        return;
    }
    std::unique_ptr<STACK_OF(X509), CertStackFree> signerCerts(CMS_get0_signers(cms.get()));
    X509* signer = signerCerts ? sk_X509_value(signerCerts.get(), 0) : nullptr;
    std::unique_ptr<X509_STORE, StoreFree> store(MakeTrustStore());
    if (signer == nullptr || !store) {
        result->trustStatus = CERT_E_UNTRUSTEDROOT;
        return;
    }
    STACK_OF(X509)* carried = CMS_get1_certs(cms.get());
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> chain(X509_STORE_CTX_new());
    const bool chained = chain &&
                         X509_STORE_CTX_init(chain.get(), store.get(), signer, carried) == 1 &&
                         X509_verify_cert(chain.get()) == 1;
    const int chainError = chain ? X509_STORE_CTX_get_error(chain.get()) : 0;
    sk_X509_pop_free(carried, X509_free);
    ERR_clear_error();
    if (!chained) {
        result->trustStatus = StatusOfChainError(chainError);
        return;
    }
    result->trustStatus = 0;
    result->signerSimpleName = SimpleName(signer);
    const ASN1_INTEGER* serial = X509_get0_serialNumber(signer);
    const unsigned char* bytes = ASN1_STRING_get0_data(serial);
    for (int i = ASN1_STRING_length(serial) - 1; i >= 0; --i) {
        result->serialNumber.push_back(bytes[i]);
    }
}

}  // namespace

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
