// Test support for the cloud storage API calls: the local data centre with
// accounts a test makes, an authorized account, buckets and uploads.
//
//   class MyTest : public QvHttpR7Test {};
//   TEST_F(MyTest, Something) {
//       StartWithAccount();                 // ann@example.com, password "pw1"
//       const QvString bucket = CreateBucket("photos");
//       Upload(bucket, "a/b.txt", "bytes");
//       ...
//   }
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "qvdeployment.h"
#include "qvhttp.h"
#include "qvhttp_test_support.h"
#include "text/qvstring.h"

class QvHttpR7Test : public QvHttpLocalDcTest {
protected:
    // The API address of the development cluster 100.
    static QvString ApiUrl() { return QvString("https://api100.%s", kQvDevelopmentCloudApiDomain); }

    static std::string Text(const QvString& s) {
        return std::string(s.GetCStr(), static_cast<size_t>(s.GetLength()));
    }
    static QvString Bytes(const std::string& text) {
        QvString s;
        s.Set(text.data(), static_cast<int32_t>(text.size()));
        return s;
    }
    static nlohmann::json Parse(const QvString& reply) {
        nlohmann::json parsed = nlohmann::json::parse(Text(reply), nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << Text(reply);
        return parsed;
    }

    // Makes an account (members of the data centre's account record); sets
    // accountId_ and applicationKey_.
    void AddAccount(const nlohmann::json& account) {
        const nlohmann::json reply = nlohmann::json::parse(
            Control("POST", "localdc/accounts", account.dump()), nullptr, false);
        ASSERT_TRUE(reply.is_object() && reply.value("result", false)) << reply.dump();
        accountId_ = QvString(reply["accountId"].get<std::string>().c_str());
        applicationKey_ = QvString(reply["applicationKey"].get<std::string>().c_str());
    }

    // Starts the data centre with an account and authorizes it: accountToken_.
    void StartWithAccount() {
        StartDataCentre();
        AddAccount({{"email", "ann@example.com"}, {"password", "pw1"}});
        QvString response;
        ASSERT_TRUE(QvHttp::R7_authorize_account(&accountId_, &applicationKey_, &response, 60000));
        accountToken_ = QvString(Parse(response)["authorizationToken"].get<std::string>().c_str());
    }

    QvString CreateBucket(const std::string& name) {
        const QvString apiUrl = ApiUrl();
        const QvString bucketName = Bytes(name);
        QvString response;
        EXPECT_TRUE(QvHttp::R7_create_bucket(&apiUrl, &accountId_, &accountToken_, &bucketName,
                                             "allPrivate", &response, 60000))
            << Text(response);
        return QvString(Parse(response).value("bucketId", "").c_str());
    }

    // An upload URL of the bucket and its token.
    void GetUploadUrl(const QvString& bucketId, QvString* url, QvString* token) {
        const QvString apiUrl = ApiUrl();
        QvString response;
        ASSERT_TRUE(QvHttp::R7_get_upload_url(&apiUrl, &bucketId, &accountToken_, &response, 60000))
            << Text(response);
        const nlohmann::json reply = Parse(response);
        *url = QvString(reply.value("uploadUrl", "").c_str());
        *token = QvString(reply.value("authorizationToken", "").c_str());
    }

    // Uploads the bytes under the name; the upload's answer.
    nlohmann::json Upload(const QvString& bucketId, const std::string& name,
                          const std::string& data, int64_t created = 1000,
                          int64_t modified = 2000) {
        QvString url;
        QvString token;
        GetUploadUrl(bucketId, &url, &token);
        const QvString fileName = Bytes(name);
        QvString response;
        EXPECT_TRUE(QvHttp::R7_upload_file(false, url.GetCStr(), token.GetCStr(),
                                           reinterpret_cast<const unsigned char*>(data.data()),
                                           static_cast<int64_t>(data.size()), created, modified,
                                           &fileName, "r7/x-auto", &response))
            << Text(response);
        return Parse(response);
    }

    QvString accountId_;
    QvString applicationKey_;
    QvString accountToken_;
};
