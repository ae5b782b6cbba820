// Bucket listings against the local data centre: where a folder's listing
// stops, the sort, and pages that fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "bucket/qvr7_localdc_test_support.h"
#include "bucket/qvr7listing.h"
#include "qvdcservices.h"

namespace {

constexpr char kList[] = "C:\\Temp\\listing.txt";

class QvR7ListingTest : public QvR7BucketTest {
protected:
    void SetUp() override {
        StartWithBucket();
        Upload(bucketId_, "pics/b.jpg_#m000000000002#.jpg", "b");
        Upload(bucketId_, "pics/a.jpg_#m000000000001#.jpg", "a");
        Upload(bucketId_, "pics/a.jpg_#m000000000003#.jpg", "a, changed");
        Upload(bucketId_, "pics2/c.jpg", "c");
        Upload(bucketId_, "picsfile.txt", "d");
    }

    // The names of the listing's lines, the header first, the others in
    // order of name; fails when the lines are not in order of event time.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        std::string lastTime;
        std::istringstream in(sandbox_.ReadFile(kList));
        for (std::string line; std::getline(in, line);) {
            if (line.size() <= 124) {
                names.push_back(line);
                continue;
            }
            EXPECT_GE(line.substr(8, 14), lastTime) << line;
            lastTime = line.substr(8, 14);
            names.push_back(line.substr(line.find('\t', 124) + 1));
        }
        std::sort(names.begin() + (names.empty() || names[0][0] != '#' ? 0 : 1), names.end());
        return names;
    }

    bool Current(const char* prefix, int64_t* lines) {
        int64_t millis = 0;
        bool withoutSuffix = false;
        return R7_Get_FastFlat_ofCurrentFiles(ApiUrl(), bucketId_, accountToken_, QvString(kList),
                                              QvString(prefix), lines, &millis, &withoutSuffix);
    }
    bool All(const char* prefix, int64_t* lines) {
        int64_t millis = 0;
        return R7_Get_FastFlat_ofAllFiles(ApiUrl(), bucketId_, accountToken_, QvString(kList),
                                          QvString(prefix), lines, &millis);
    }
};

TEST_F(QvR7ListingTest, AFolderListingStopsAtTheFirstForeignNameAndIsSortedByTime) {
    ASSERT_TRUE(sandbox_.WriteFile(kList, "# FastFlast file started on: 20240101000000\n"));
    int64_t lines = 0;
    ASSERT_TRUE(All("pics/", &lines)) << Log();
    EXPECT_EQ(lines, 3);
    // The header stays first.
    EXPECT_EQ(Names(), (std::vector<std::string>{"# FastFlast file started on: 20240101000000",
                                                 "pics/a.jpg", "pics/a.jpg", "pics/b.jpg"}));
    EXPECT_NE(Log().find("R7_Get_FastFlat_ofAllFiles - Done.  Result file is 3 lines long."),
              std::string::npos);

    ASSERT_TRUE(QvFile::ForceDeleteFile(kList));
    ASSERT_TRUE(Current("pics/", &lines)) << Log();
    // Each change is a stored name of its own, so both are current.
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(Names(), (std::vector<std::string>{"pics/a.jpg", "pics/a.jpg", "pics/b.jpg"}));

    // The prefix is the folder as typed: "pics" also holds pics2 and picsfile.
    ASSERT_TRUE(QvFile::ForceDeleteFile(kList));
    ASSERT_TRUE(Current("pics", &lines));
    EXPECT_EQ(lines, 5);
}

TEST_F(QvR7ListingTest, AnEmptyFolderIsAListingOfNoLines) {
    int64_t lines = 7;
    ASSERT_TRUE(All("empty/", &lines));
    EXPECT_EQ(lines, 0);
    EXPECT_TRUE(QvFile::FileExists(kList));
    EXPECT_EQ(sandbox_.ReadFile(kList), "");
    ASSERT_TRUE(QvFile::ForceDeleteFile(kList));
    ASSERT_TRUE(Current("zzz/", &lines));
    EXPECT_EQ(lines, 0);
    EXPECT_TRUE(QvFile::FileExists(kList));
}

TEST_F(QvR7ListingTest, AFailedPageIsAskedAgainAfterAPause) {
    for (const char* endpoint : {kQvR7ListFileNamesPath, kQvR7ListFileVersionsPath}) {
        SetFault(std::string(endpoint) + ":status=503,times=2");
        QvBestEffort(QvFile::ForceDeleteFile(kList), "test clean-up");
        const int64_t slept = sandbox_.Clock().SleptMilliseconds();
        int64_t lines = 0;
        const bool listed =
            std::string(endpoint) == kQvR7ListFileNamesPath ? Current("", &lines) : All("", &lines);
        EXPECT_TRUE(listed) << endpoint;
        EXPECT_EQ(lines, 5) << endpoint;
        EXPECT_EQ(sandbox_.Clock().SleptMilliseconds() - slept, 3000) << endpoint;
    }
}

// A reply whose next cursor is the one it was asked from would have the
// same page asked for and appended without end.
TEST_F(QvR7ListingTest, AReplyThatRepeatsItsCursorFailsTheListing) {
    for (const char* endpoint : {kQvR7ListFileNamesPath, kQvR7ListFileVersionsPath}) {
        SetFault(std::string(endpoint) + ":samecursor,times=3");
        QvBestEffort(QvFile::ForceDeleteFile(kList), "test clean-up");
        int64_t lines = 9;
        const bool names = std::string(endpoint) == kQvR7ListFileNamesPath;
        EXPECT_FALSE(names ? Current("", &lines) : All("", &lines)) << endpoint;
        EXPECT_EQ(lines, 0) << endpoint;
        EXPECT_NE(Log().find(std::string(names ? "R7_Get_FastFlat_ofCurrentFiles"
                                                : "R7_Get_FastFlat_ofAllFiles") +
                             " - the reply asked to go on from pics/a.jpg_#m000000000001#.jpg"),
                  std::string::npos)
            << Log();
        ClearFaults();
    }
}

TEST_F(QvR7ListingTest, APageThatKeepsFailingFailsTheListing) {
    // Neither listing may pass for complete: the names listing once ended
    // as if the bucket had no more names, the versions listing as if it had
    // none at all.
    struct Case {
        const char* fault;
        bool versions;
    } cases[] = {
        {"r7api/v1/r7_list_file_names:status=503", false},
        {"r7api/v1/r7_list_file_versions:status=503", true},
    };
    for (const Case& c : cases) {
        SetFault(c.fault);
        QvBestEffort(QvFile::ForceDeleteFile(kList), "test clean-up");
        int64_t lines = 9;
        EXPECT_FALSE(c.versions ? All("", &lines) : Current("", &lines)) << c.fault;
        EXPECT_EQ(lines, 0);
        EXPECT_NE(Log().find("a page failed 5 times, the listing is not complete"),
                  std::string::npos);
        ClearFaults();
    }
}

}  // namespace
