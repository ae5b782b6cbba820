#include "localdc_vault.h"

#include <openssl/sha.h>
#include <strings.h>

#include <optional>

#include "localdc_batch.h"
#include "localdc_reply.h"

namespace {

constexpr size_t kFguidLength = 83;

QvLocalDcAnswer Refused(int status, const QvLocalDcFailure& failure) {
    QvLocalDcAnswer answer;
    answer.status = status;
    answer.body = QvLocalDcXmlElement("vault_reply")
                      .Add("result", "false")
                      .Add("reason", failure.reason)
                      .Add("detail", failure.detail)
                      .Text();
    return answer;
}

QvLocalDcAnswer Stored(const std::string& fguid, std::string sha1, size_t files,
                       bool wrongChecksum) {
    if (wrongChecksum)
        sha1[0] = sha1[0] == '0' ? '1' : '0';
    QvLocalDcAnswer answer;
    answer.body = QvLocalDcXmlElement("vault_reply")
                      .Add("result", "true")
                      .Add("reason", "stored")
                      .Add("fguid", fguid)
                      .Add("qv_sha1", sha1)
                      .Add("num_files", static_cast<int64_t>(files))
                      .Text();
    return answer;
}

bool IsUploadFileId(const std::string& fguid) {
    return fguid.size() == kFguidLength && fguid.compare(0, 3, "4_h") == 0;
}

// An upload file id ends with the cluster, vault and tome it is stored in
// ("c100_v0000001_t0001").
constexpr size_t kCvtLength = 19;

// The id a file of a batch is stored under: its own upload file id, in the
// vault the batch names. A batch sent again to a fallback vault carries that
// vault in its header while the done lines inside keep the one they were
// made for; the engine records the fallback vault, so it is stored there.
std::string StoredFileId(const std::string& lineFguid, const std::string& batchFguid) {
    if (!IsUploadFileId(batchFguid))
        return lineFguid;
    return lineFguid.substr(0, kFguidLength - kCvtLength) + batchFguid.substr(kFguidLength - kCvtLength);
}

}  // namespace

std::string LocalDcHex(const uint8_t* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex(2 * length, '\0');
    for (size_t i = 0; i < length; ++i) {
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    return hex;
}

std::string LocalDcSha1Hex(const uint8_t* bytes, size_t length) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(bytes, length, digest);
    return LocalDcHex(digest, SHA_DIGEST_LENGTH);
}

QvLocalDcAnswer QvLocalDcVault::UploadOne(const QvLocalDcSingleUpload& upload, bool store,
                                          bool wrongChecksum) const {
    if (!upload.hasAuthToken || upload.authToken.empty()) {
        return Refused(401, {"not_authorized", "no qv_auth_token"});
    }
    if (!upload.hasFguid || !IsUploadFileId(upload.fguid)) {
        return Refused(
            400, {"bad_fguid", "fguid must be an 83-character upload file id starting \"4_h\""});
    }
    if (!upload.hasQvdata)
        return Refused(400, {"missing_qvdata", "no qvdata part"});
    const auto* bytes = reinterpret_cast<const uint8_t*>(upload.qvdata.data());
    const std::string sha1 = LocalDcSha1Hex(bytes, upload.qvdata.size());
    if (!upload.hasSha1 || upload.sha1.size() != 40 ||
        strcasecmp(upload.sha1.c_str(), sha1.c_str()) != 0) {
        return Refused(400, {"sha1_mismatch", "qv_sha1 \"" + upload.sha1 +
                                                  "\" is not the SHA-1 of qvdata, " + sha1});
    }
    if (!store) {
        // A speed test posts random bytes: checked for their SHA-1, then dropped.
        return Stored(upload.fguid, sha1, 1, wrongChecksum);
    }
    QvLocalDcQvff qvff;
    QvLocalDcFailure failure;
    if (!decoder_->Decode(bytes, upload.qvdata.size(), &qvff, &failure))
        return Refused(400, failure);
    QvLocalDcVersionToStore version{&qvff, upload.fguid, sha1, upload.qvdata.size()};
    if (!store_->StoreVaultVersions({version}, &failure)) {
        return Refused(failure.reason == "storage_failed" ? 500 : 400, failure);
    }
    return Stored(upload.fguid, sha1, 1, wrongChecksum);
}

QvLocalDcAnswer QvLocalDcVault::UploadBatch(const std::string& authorization, const uint8_t* body,
                                            size_t length, bool wrongChecksum) const {
    if (authorization.empty())
        return Refused(401, {"not_authorized", "no Authorization header"});
    QvLocalDcBatch batch;
    QvLocalDcFailure failure;
    if (!ParseLocalDcBatch(body, length, &batch, &failure))
        return Refused(400, failure);

    // Each file is stored as soon as it is decoded, so one payload is held
    // at a time. The answer is the one of checking every file first: a file
    // that does not decode comes before a name that cannot be stored, and
    // that before a write that failed.
    QvLocalDcStore::Batch stored(store_);
    QvLocalDcQvff file;
    std::optional<QvLocalDcFailure> badName;
    std::optional<QvLocalDcFailure> notWritten;
    for (size_t i = 0; i < batch.entries.size(); ++i) {
        const QvLocalDcBatchEntry& e = batch.entries[i];
        const std::string which = "batch file " + std::to_string(i) + ": ";
        if (!decoder_->Decode(body + e.offset, e.length, &file, &failure)) {
            failure.detail = which + failure.detail;
            return Refused(400, failure);
        }
        const std::string& line = file.doneLine;
        if (line.size() < 23 + kFguidLength || line[0] != '5' ||
            !IsUploadFileId(line.substr(23, kFguidLength))) {
            return Refused(400, {"bad_done_line", which + "done line carries no upload file id"});
        }
        if (file.fileId != e.fileId) {
            return Refused(400, {"header_mismatch", which + "entry file id " + e.fileId +
                                                        " differs from the qvff's " + file.fileId});
        }
        // The qvff's SHA-1 is its entry's, checked when the batch was read.
        const QvLocalDcVersionToStore version{
            &file, StoredFileId(line.substr(23, kFguidLength), batch.fguid),
            LocalDcHex(e.sha1.data(), e.sha1.size()), e.length};
        if (!QvLocalDcStore::CheckNames(version, &failure)) {
            if (!badName)
                badName = failure;
        } else if (!badName && !notWritten && !stored.Stage(version, &failure)) {
            notWritten = failure;
        }
    }
    if (badName)
        return Refused(400, *badName);
    if (notWritten)
        return Refused(500, *notWritten);
    if (!stored.Place(&failure))
        return Refused(500, failure);
    return Stored(batch.fguid, LocalDcSha1Hex(body, length), batch.entries.size(), wrongChecksum);
}
