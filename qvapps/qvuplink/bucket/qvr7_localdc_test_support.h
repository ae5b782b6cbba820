// Test support for the bucket tools against the local data centre: an
// authorized account with a bucket, and what the bucket holds.
#pragma once

#include <map>
#include <string>

#include "qvhttp_r7_test_support.h"

class QvR7BucketTest : public QvHttpR7Test {
protected:
    void StartWithBucket(const std::string& bucketName = "photos") {
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Temp\\.keep", ""));
        StartWithAccount();
        bucketName_ = bucketName;
        bucketId_ = CreateBucket(bucketName);
        ASSERT_EQ(bucketId_.GetLength(), 24);
    }

    // Every version of the bucket, hide markers included: name to its
    // newest "fileId" and "action".
    struct Version {
        std::string fileId;
        std::string action;
        std::string content;
    };
    std::map<std::string, Version> Versions() {
        std::map<std::string, Version> versions;
        const QvString apiUrl = ApiUrl();
        QvString startName;
        QvString startId;
        do {
            QvString reply;
            EXPECT_TRUE(QvHttp::R7_list_file_versions(&apiUrl, &bucketId_, &accountToken_,
                                                      &startName, &startId, &reply));
            // Newest first: the first of a name is its newest version.
            const nlohmann::json page = Parse(reply);
            for (const auto& file : page["files"]) {
                if (versions.count(file.value("fileName", "")) > 0)
                    continue;
                Version& v = versions[file.value("fileName", "")];
                v.fileId = file.value("fileId", "");
                v.action = file.value("action", "");
                v.content = StoredFile("r7/" + Text(bucketId_) + "/data/" + v.fileId);
            }
        } while (!startName.IsEmpty());
        return versions;
    }
    // The current names (newest version not hidden) and their content.
    std::map<std::string, std::string> CurrentFiles() {
        std::map<std::string, std::string> files;
        const QvString apiUrl = ApiUrl();
        QvString startName;
        do {
            QvString reply;
            EXPECT_TRUE(QvHttp::R7_list_file_names(&apiUrl, &bucketId_, &accountToken_, &startName,
                                                   &reply));
            const nlohmann::json page = Parse(reply);
            for (const auto& file : page["files"]) {
                files[file.value("fileName", "")] =
                    StoredFile("r7/" + Text(bucketId_) + "/data/" + file.value("fileId", ""));
            }
        } while (!startName.IsEmpty());
        return files;
    }

    std::string bucketName_;
    QvString bucketId_;
};
