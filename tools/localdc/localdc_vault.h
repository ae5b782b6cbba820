// The vault's two upload requests, apart from HTTP: a single qvff posted as a
// multipart form ("qv_auth_token", "fguid", "qv_sha1", "qvdata") and a vault
// batch posted as the raw body. Each is checked whole (SHA-1, batch frame,
// every qvff decoded with the data centre's private key, CRC, done line) and
// stored only when all of it is sound.
//
// The reply is one XML element whose "result" attribute is "true" or "false"
// and whose "reason" attribute says why:
//   <vault_reply result="true" reason="stored" fguid="4_h..." qv_sha1="..." num_files="1"/>
//   <vault_reply result="false" reason="crc_failed" detail="..."/>
// qv_sha1 is the SHA-1 of the body the vault received (the qvff, or the whole
// batch). Status 200 on success; 400 for a bad body, 401 without
// authorization, 500 when storing failed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "localdc_qvff.h"
#include "localdc_store.h"

struct QvLocalDcAnswer {
    int status = 200;
    std::string contentType = "text/xml";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type
};

struct QvLocalDcSingleUpload {
    bool hasAuthToken = false;
    std::string authToken;
    bool hasFguid = false;
    std::string fguid;
    bool hasSha1 = false;
    std::string sha1;
    bool hasQvdata = false;
    std::string_view qvdata;  // not owned: points into the request body
};

class QvLocalDcVault {
public:
    // Neither pointer is owned; both must outlive the vault.
    QvLocalDcVault(QvLocalDcStore* store, const QvLocalDcQvffDecoder* decoder)
        : store_(store), decoder_(decoder) {}

    // "api/upload_to_vault" (store true: the qvff is checked whole and kept)
    // and "api/speed_test_to_vault" (store false: the body is random bytes,
    // checked for token, upload file id and SHA-1, and dropped). wrongChecksum
    // puts a SHA-1 into the reply that is not the body's (a fault switch).
    QvLocalDcAnswer UploadOne(const QvLocalDcSingleUpload& upload, bool store,
                              bool wrongChecksum) const;

    // "api/upload_batch_of_files". Each file is stored under the upload file
    // id of its done line (characters 23 to 105 of a version-5 line).
    QvLocalDcAnswer UploadBatch(const std::string& authorization, const uint8_t* body,
                                size_t length, bool wrongChecksum) const;

private:
    QvLocalDcStore* store_;
    const QvLocalDcQvffDecoder* decoder_;
};

// The lower-case hexadecimal SHA-1 of bytes.
std::string LocalDcSha1Hex(const uint8_t* bytes, size_t length);
// Bytes in lower-case hexadecimal.
std::string LocalDcHex(const uint8_t* bytes, size_t length);
