// Test support for the restore requests: the local data centre with an
// account, files backed up for a computer through the vault, restores
// prepared from them, and the sign-in that yields the account token.
//
//   class MyTest : public QvHttpRestoreTest {};
//   TEST_F(MyTest, Something) {
//       StartWithRestoreAccount();                    // kEmail, kPassword
//       BackUp({{"C:\\Users\\ann\\a.txt", "alpha"}});
//       const std::string rid = PrepareRestore({{"display_filename", "r.zip"}});
//       ... QvHttp::DoHttpPostRestoreZipDownload(CaUrl(), HexEmail(), ...) ...
//   }
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "files/qvfile.h"
#include "localdc_testencoder.h"
#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvhttp_r7_test_support.h"
#include "qvrestorefetchformat.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

class QvHttpRestoreTest : public QvHttpR7Test {
protected:
    static constexpr char kEmail[] = "ann+restore@example.com";
    static constexpr char kPassword[] = "pass word";
    static constexpr char kHostGuid[] = "HGrestore0123456789abcde";
    static constexpr int64_t kMiB = 1048576;
    // Where the download tests fetch the archive "r.zip" to.
    static constexpr char kDestination[] = "C:\\Users\\ann\\Downloads";
    static constexpr char kTemporary[] = "C:\\Users\\ann\\Downloads\\r.zip_downloading.qvtmp";
    static constexpr char kFinal[] = "C:\\Users\\ann\\Downloads\\r.zip";

    static void DeleteFile(const char* path) {
        const QvString file(path);
        QvBestEffort(QvFile::DeleteFile(&file), "test clean-up");
    }

    // The data centre, this computer's install file (cluster 100) and an
    // account that signs in by password.
    void StartWithRestoreAccount() {
        WriteInstallFile(kHostGuid, "100");
        StartDataCentre();
        AddAccount({{"email", kEmail}, {"password", kPassword}});
    }

    static std::string Hex(const std::string& text) {
        QvString hex;
        QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
        return hex.GetCStr();
    }
    static std::string HexEmail() { return Hex(kEmail); }
    static std::string HexPassword() { return Hex(kPassword); }
    // The cluster authority of the development cluster 100, with its "/".
    static std::string CaUrl() { return CentralAuthorityUrl(""); }

    // Backs up each (Windows path, contents) for the computer through the
    // vault's single-file upload, each under a file id of its own.
    void BackUp(const std::vector<std::pair<std::string, std::string>>& files,
                const std::string& hostGuid = kHostGuid) {
        for (const auto& [path, contents] : files) {
            QvTestDoneLineFields fields;
            fields.hostGuid = hostGuid;
            char fileId[17];
            std::snprintf(fileId, sizeof fileId, "%016llx",
                          static_cast<unsigned long long>(++filesBackedUp_));
            fields.fileId = fileId;
            fields.size = static_cast<int64_t>(contents.size());
            fields.fileName = path;
            const std::string qvff = SuiteQvff(contents, MakeTestDoneLine(fields), hostGuid);
            ASSERT_FALSE(qvff.empty());
            QvString response;
            QvString reason;
            ASSERT_TRUE(
                QvHttp::HttpPostQvffFileToVault(VaultUrl(kQvVaultUploadPath).c_str(), "vault-token",
                                                nullptr, TestUploadFileId(fields).c_str(),
                                                reinterpret_cast<const unsigned char*>(qvff.data()),
                                                static_cast<int32_t>(qvff.size()), &response, 60000,
                                                &reason, 100, nullptr, true, nullptr))
                << reason.GetCStr() << " " << response.GetCStr();
        }
    }

    // Prepares a restore of the account (members of the data centre's
    // restore record; "email" and "hguid" default to the account's and this
    // computer's); its restore id.
    std::string PrepareRestore(nlohmann::json restore) {
        if (!restore.contains("email"))
            restore["email"] = kEmail;
        if (!restore.contains("hguid"))
            restore["hguid"] = kHostGuid;
        const nlohmann::json reply = nlohmann::json::parse(
            Control("POST", "localdc/restores", restore.dump()), nullptr, false);
        EXPECT_TRUE(reply.is_object() && reply.value("result", false)) << reply.dump();
        lastZipSize_ = reply.is_object() ? reply.value("zipsize", int64_t(0)) : 0;
        return reply.is_object() ? reply.value("rid", "") : "";
    }

    // A ready restore named name whose archive holds fillerBytes of the
    // data centre's own, a sign-in, and the restore list: archive_ (the
    // archive as stored), token_ and list_.
    void StartWithFillerArchive(int64_t fillerBytes, const std::string& name = "r.zip") {
        StartWithRestoreAccount();
        const std::string rid =
            PrepareRestore({{"display_filename", name}, {"filler_bytes", fillerBytes}});
        archive_ = StoredFile("restores/" + rid + "/archive.zip");
        ASSERT_EQ(static_cast<int64_t>(archive_.size()), lastZipSize_);
        token_ = SignIn();
        QvString reply;
        ASSERT_TRUE(QvHttp::DoHttpPostRestoreInfo(CaUrl().c_str(), HexEmail().c_str(),
                                                  token_.c_str(), &reply));
        list_ = Text(reply);
    }

    // The restore downloader's download of the named archive of list_ into
    // the folder: its result, the final path in *finalPath. program (may be
    // null) makes the workers; token null: token_.
    int DownloadArchive(const std::string& name, const std::string& folder, int threads,
                        const char* program, const char* token, QvRestoreDownloadProgress progress,
                        void* progressData, QvString* finalPath) {
        const QvString apiUrl(CaUrl().c_str());
        const QvString hexEmail(HexEmail().c_str());
        const QvString authToken(token != nullptr ? token : token_.c_str());
        const QvString wanted(name.c_str());
        const QvString hexFolder(Hex(folder).c_str());
        const QvString executable(program != nullptr ? program : "");
        const QvString list(list_.c_str());
        return QvHttp::DownloadNamedZipFileRestore_Via_authToken(
            &apiUrl, &hexEmail, &authToken, &wanted, &hexFolder, threads,
            program != nullptr ? &executable : nullptr, progress, progressData, finalPath, &list,
            nullptr, nullptr);
    }

    // Signs in by password: the account token.
    std::string SignIn() {
        QvString token;
        QvString apiUrlNext;
        QvString ssoUrl;
        EXPECT_EQ(QvHttp::QvDownloadZip_SignIn_Via_r7_create_session(
                      ApiUrl().GetCStr(), HexEmail().c_str(), HexPassword().c_str(), &token,
                      &apiUrlNext, &ssoUrl),
                  kQvSignInSignedIn);
        return Text(token);
    }

    // The bytes of a ranged-download reply for a range of n bytes; "" when
    // the reply is no good piece.
    static std::string PieceBytes(const QvString& reply, int64_t n) {
        if (QvClassifyRestorePiece(&reply, n, nullptr) != QvRestorePieceKind::kGood)
            return "";
        return std::string(reply.GetCStr() + qvrestorefetch::kHeaderLength, static_cast<size_t>(n));
    }

    int64_t lastZipSize_ = 0;
    std::string archive_;
    std::string token_;
    std::string list_;

private:
    uint64_t filesBackedUp_ = 0;
};
