// The buckets of the local data centre's cloud storage API: listings in
// pages, hide markers and deletions, and what survives a restart.

#include "localdc_r7buckets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "qvsandbox.h"

namespace {

// Each test starts with a loaded, empty storage folder of its own and one bucket, bucket_, made in
// SetUp.
class QvLocalDcBucketsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(buckets_.Load(&error)) << error;
        QvLocalDcFailure failure;
        ASSERT_TRUE(buckets_.CreateBucket("acct", "photos", "allPrivate", &bucket_, &failure))
            << failure.detail;
    }

    QvLocalDcFileVersion Add(const std::string& name, const std::string& action = "upload",
                             const std::string& data = "bytes") {
        QvLocalDcFileVersion version;
        version.fileName = name;
        version.action = action;
        // The caller gives the size here, while AddVersion fills in the file id, sequence and
        // upload time, which the returned copy therefore carries.
        version.size = static_cast<int64_t>(data.size());
        QvLocalDcFailure failure;
        EXPECT_TRUE(buckets_.AddVersion(bucket_.bucketId, &version, data, &failure))
            << failure.detail;
        return version;
    }

    // Every version as "name action", page by page of the given size.
    static std::vector<std::string> AllVersions(const QvLocalDcBuckets& buckets,
                                                const std::string& bucketId, size_t pageSize) {
        std::vector<std::string> listed;
        std::string startName;
        std::string startId;
        // The next name and next id of a page are both passed on, because the name alone would go
        // back to the newest version of that name. The first call starts from two empty texts, and
        // a page without a next id ends the loop.
        for (;;) {
            const QvLocalDcListingPage page =
                buckets.ListVersions(bucketId, startName, startId, pageSize);
            for (const QvLocalDcFileVersion& v : page.files)
                listed.push_back(v.fileName + " " + v.action);
            if (!page.nextFileId)
                return listed;
            startName = *page.nextFileName;
            startId = *page.nextFileId;
        }
    }

    std::string Storage() const { return sandbox_.Root() + "/storage"; }

    // Members are built in this order: buckets_ calls Storage(), which needs sandbox_ to exist
    // already.
    QvSandbox sandbox_;
    QvLocalDcBuckets buckets_{Storage()};
    QvLocalDcBucket bucket_;
};

TEST_F(QvLocalDcBucketsTest, VersionsPageByNameNewestFirstWithoutLosingOne) {
    Add("b");
    Add("a");
    Add("b", "hide", "");
    Add("c");
    Add("b");
    // The versions of b were added as upload, hide, upload and are expected in reverse; a comes
    // first although it was added after b.
    const std::vector<std::string> all = {"a upload", "b upload", "b hide", "b upload", "c upload"};
    // Pages that end inside a name's versions go on where they stopped.
    for (size_t pageSize : {1, 2, 3, 1000})
        EXPECT_EQ(AllVersions(buckets_, bucket_.bucketId, pageSize), all) << pageSize;
}

TEST_F(QvLocalDcBucketsTest, CurrentNamesLeaveOutHiddenOnes) {
    Add("a");
    Add("b");
    Add("b", "hide", "");
    Add("c");
    QvLocalDcListingPage page = buckets_.ListNames(bucket_.bucketId, "", 1);
    ASSERT_EQ(page.files.size(), 1u);
    EXPECT_EQ(page.files[0].fileName, "a");
    // The newest version of b is a hide marker, so the page after a must start at c.
    EXPECT_EQ(page.nextFileName, "c") << "the hidden name is no page's start";
    page = buckets_.ListNames(bucket_.bucketId, "c", 1);
    EXPECT_EQ(page.files.size(), 1u);
    EXPECT_FALSE(page.nextFileName);
}

TEST_F(QvLocalDcBucketsTest, ARestartFindsWhatWasStoredAndSkipsALineCutShort) {
    const QvLocalDcFileVersion first = Add("a", "upload", "one");
    Add("a", "upload", "two");
    Add("b", "upload", "");
    QvLocalDcFailure failure;
    ASSERT_TRUE(buckets_.DeleteVersion(first.fileId, "a", &failure)) << failure.detail;
    // A version can be deleted once; the second try must fail with its own reason and change
    // nothing.
    EXPECT_FALSE(buckets_.DeleteVersion(first.fileId, "a", &failure));
    EXPECT_EQ(failure.reason, "file_not_present");

    // A crash in the middle of a line.
    std::ofstream(Storage() + "/r7/" + bucket_.bucketId + "/versions.jsonl", std::ios::app)
        << "{\"add\": {\"fileId\": \"4_z";

    // A second object on the same folder stands in for the restart, since it knows only what the
    // first one wrote there.
    QvLocalDcBuckets restarted(Storage());
    std::string error;
    ASSERT_TRUE(restarted.Load(&error)) << error;
    EXPECT_EQ(restarted.Bucket(bucket_.bucketId)->bucketName, "photos");
    // Of the two versions of a only the newer is left, and the cut line neither fails Load nor
    // shows up as a version.
    EXPECT_EQ(AllVersions(restarted, bucket_.bucketId, 1000),
              (std::vector<std::string>{"a upload", "b upload"}));

    // New versions follow the ones stored before.
    QvLocalDcFileVersion next;
    next.fileName = "c";
    next.action = "upload";
    ASSERT_TRUE(restarted.AddVersion(bucket_.bucketId, &next, "x", &failure));
    // Two versions were stored after the first, so the new number must lie beyond first + 2.
    // Numbering that began again after a restart would fail here.
    EXPECT_GT(QvLocalDcBuckets::SequenceOfFileId(next.fileId),
              QvLocalDcBuckets::SequenceOfFileId(first.fileId) + 2);
    std::string bucketId;
    ASSERT_TRUE(restarted.FindVersion(next.fileId, &bucketId));
    EXPECT_EQ(bucketId, bucket_.bucketId);
    // The deletion has to be replayed from the journal too, or the first version would come back.
    EXPECT_FALSE(restarted.FindVersion(first.fileId, &bucketId));
}

}  // namespace
