// The cloud storage API's bucket and file calls against the local data
// centre started as a real process.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "qvdcservices.h"
#include "qvhttp.h"
#include "qvhttp_r7_test_support.h"
#include "text/qvstring.h"

namespace {

// Runs the bucket and file calls as real requests against a local data centre process. Each test
// begins with StartWithAccount, makes a bucket, then passes accountId_ and accountToken_ to the
// QvHttp::R7_* calls and checks both the returned bool and the reply text, since a failed call can
// still carry an answer. SetFault with times=1 breaks one request of the named path, so the call
// right after it fails and later ones work again. The two listing helpers follow the paging values
// that the calls write back until these come back empty.
class QvHttpR7ApiTest : public QvHttpR7Test {
protected:
    // Puts one version of each name into the bucket without uploading.
    void AddFiles(const QvString& bucketId, const std::vector<std::string>& names) {
        // One control request makes all names at once with empty content, so tests can have
        // thousands of files without thousands of uploads.
        Control(
            "POST", "localdc/r7files",
            nlohmann::json{{"bucketId", Text(bucketId)}, {"names", names}, {"content", ""}}.dump());
    }

    // Every name of the bucket, page by page; false when a page failed.
    bool ListAllNames(const QvString& bucketId, std::vector<std::string>* names, int* pages) {
        const QvString apiUrl = ApiUrl();
        // Both input and output of the call: empty asks for the first page, and each call replaces
        // it with the name the next page starts at. Empty again means the listing is complete.
        QvString start;
        *pages = 0;
        do {
            QvString response;
            // The result must be checked before the loop condition: a failed page leaves start
            // empty too, which the loop would take for the normal end and return a cut-off list as
            // whole.
            if (!QvHttp::R7_list_file_names(&apiUrl, &bucketId, &accountToken_, &start, &response))
                return false;
            // Counted only after a page has arrived, so a failed request adds nothing to the
            // number.
            ++*pages;
            const nlohmann::json page = Parse(response);
            for (const auto& file : page["files"])
                names->push_back(file["fileName"]);
        } while (!start.IsEmpty());
        return true;
    }

    // Every version of the bucket as "name action", page by page.
    bool ListAllVersions(const QvString& bucketId, std::vector<std::string>* versions) {
        const QvString apiUrl = ApiUrl();
        QvString startName;
        // A version page is continued by name and id together, because one name can have several
        // versions and a page may end between them. Both values have to go back unchanged into the
        // next call.
        QvString startId;
        do {
            QvString response;
            // A failed page keeps both start values here, so without this return the loop would
            // ask for the same page again, without end if the failure lasts.
            if (!QvHttp::R7_list_file_versions(&apiUrl, &bucketId, &accountToken_, &startName,
                                               &startId, &response)) {
                return false;
            }
            const nlohmann::json page = Parse(response);
            for (const auto& file : page["files"]) {
                // One text such as "b.txt hide" lets a test compare names, actions and their order
                // in a single check.
                versions->push_back(file["fileName"].get<std::string>() + " " +
                                    file["action"].get<std::string>());
            }
        } while (!startId.IsEmpty());
        return true;
    }
};

TEST_F(QvHttpR7ApiTest, BucketsAreMadeAndListedForTheAccount) {
    StartWithAccount();
    const QvString apiUrl = ApiUrl();
    const QvString photos = CreateBucket("photos");
    EXPECT_EQ(photos.GetLength(), 24);

    QvString response;
    ASSERT_TRUE(QvHttp::R7_list_buckets(&apiUrl, &accountId_, &accountToken_, &response, 60000));
    const nlohmann::json buckets = Parse(response)["buckets"];
    ASSERT_EQ(buckets.size(), 1u) << Text(response);
    EXPECT_EQ(buckets[0]["bucketName"], "photos");
    // The listing has to give the same id that CreateBucket returned, as the id is what later
    // calls use to name the bucket.
    EXPECT_EQ(buckets[0]["bucketId"], Text(photos));
    EXPECT_EQ(buckets[0]["bucketType"], "allPrivate");

    // Answers that are not 200 still reach the caller.
    const QvString wrongToken("not-a-token");
    EXPECT_FALSE(QvHttp::R7_list_buckets(&apiUrl, &accountId_, &wrongToken, &response, 60000));
    EXPECT_EQ(Parse(response)["code"], "bad_auth_token");
}

// A bucket name that a body joined from strings would have turned into a
// public bucket: the quote, backslash and control character stay inside the
// one value.
TEST_F(QvHttpR7ApiTest, BucketNameCannotAddMembersToTheRequest) {
    StartWithAccount();
    // Placed between quotes without escaping, this would close the name after x and add a member
    // "bucketType" with a value beginning allPublic. The \x01 stands last because a hex escape
    // takes in every hex digit that follows it.
    const std::string hostile = "x\", \"bucketType\": \"allPublic\\\x01";
    const QvString bucketId = CreateBucket(hostile);
    ASSERT_FALSE(bucketId.IsEmpty());

    const QvString apiUrl = ApiUrl();
    QvString response;
    ASSERT_TRUE(QvHttp::R7_list_buckets(&apiUrl, &accountId_, &accountToken_, &response, 60000));
    const nlohmann::json buckets = Parse(response)["buckets"];
    ASSERT_EQ(buckets.size(), 1u);
    // The whole text has to come back as the name, and the type has to stay private; either check
    // alone would miss a name that was cut or a member that got in.
    EXPECT_EQ(buckets[0]["bucketName"], hostile);
    EXPECT_EQ(buckets[0]["bucketType"], "allPrivate");
}

TEST_F(QvHttpR7ApiTest, UploadedFileIsStoredWithItsNameSha1AndTimes) {
    StartWithAccount();
    const QvString bucketId = CreateBucket("docs");
    // The blank, "~" and parentheses are changed by the encoding of the name header while the
    // slash is kept, so an equal name in the reply shows that encoding and decoding agree.
    const std::string name = "reports/2026 q1~(final).txt";
    // The two times differ so that a swap of created and modified would show below.
    const nlohmann::json uploaded =
        Upload(bucketId, name, "quarterly numbers", 1700000000123, 1700000000456);
    EXPECT_EQ(uploaded["fileName"], name);
    EXPECT_EQ(uploaded["fileId"].get<std::string>().size(), 83u);

    const QvString fileId(uploaded["fileId"].get<std::string>().c_str());
    // R7_get_file_info takes the full address of the call, while the listing calls take the API
    // address alone, so the path is joined here.
    const QvString infoUrl("%s/%s", ApiUrl().GetCStr(), kQvR7GetFileInfoPath);
    QvString response;
    long status = 0;
    ASSERT_TRUE(
        QvHttp::R7_get_file_info(infoUrl.GetCStr(), &accountToken_, &fileId, &response, &status));
    EXPECT_EQ(status, 200);
    const nlohmann::json info = Parse(response);
    EXPECT_EQ(info["fileName"], name);
    // The SHA-1 and the size both belong to the 17 bytes of "quarterly numbers", without the
    // terminating zero of the literal.
    EXPECT_EQ(info["contentSha1"], "3d182a2117b374d58b37ef1931be59910733a977");
    // The times were passed as numbers but come back as JSON text, hence the quoted values; size
    // stays a number.
    EXPECT_EQ(info["fileInfo"]["src_created_millis"], "1700000000123");
    EXPECT_EQ(info["fileInfo"]["src_last_modified_millis"], "1700000000456");
    EXPECT_EQ(info["size"], 17);

    // An error object on 401 counts as an answer; another status does not.
    const QvString wrongToken("nobody");
    EXPECT_TRUE(
        QvHttp::R7_get_file_info(infoUrl.GetCStr(), &wrongToken, &fileId, &response, &status));
    EXPECT_EQ(status, 401);
    // Only this path is disturbed, and only once. The token below is the valid one again, so the
    // failure can come from the status alone.
    SetFault(std::string(kQvR7GetFileInfoPath) + ":status=503,times=1");
    EXPECT_FALSE(
        QvHttp::R7_get_file_info(infoUrl.GetCStr(), &accountToken_, &fileId, &response, &status));
    EXPECT_EQ(status, 503);
    EXPECT_NE(Text(response).find("fault_status_503"), std::string::npos);
    // A null file id is refused although address and token are good; the status argument may be
    // left out.
    EXPECT_FALSE(QvHttp::R7_get_file_info(infoUrl.GetCStr(), &accountToken_, nullptr, &response));
}

TEST_F(QvHttpR7ApiTest, UploadWhoseEchoDoesNotMatchHasFailed) {
    StartWithAccount();
    const QvString bucketId = CreateBucket("docs");
    QvString url;
    QvString token;
    // An upload uses an address and token obtained for the bucket, not the account token.
    GetUploadUrl(bucketId, &url, &token);
    // The reply comes with a false checksum while the upload itself is answered normally, so only
    // the comparison of the SHA-1 can make the call fail.
    SetFault("r7api/v1/r7_upload_file:badsum,times=1");
    const QvString name("a.txt");
    // The array has four bytes with its terminating zero; the length 3 passed below sends just
    // "abc".
    const unsigned char data[] = "abc";
    QvString response;
    EXPECT_FALSE(QvHttp::R7_upload_file(false, url.GetCStr(), token.GetCStr(), data, 3, 0, 0, &name,
                                        "r7/x-auto", &response));
    // The reply does have a "contentSha1", so no error text is put in front of it and it can still
    // be parsed as JSON.
    EXPECT_EQ(Parse(response)["contentSha1"], std::string(40, '0'));

    // The upload token belongs to its bucket.
    const QvString other = CreateBucket("other");
    QvString otherUrl;
    QvString otherToken;
    GetUploadUrl(other, &otherUrl, &otherToken);
    EXPECT_FALSE(QvHttp::R7_upload_file(false, url.GetCStr(), otherToken.GetCStr(), data, 3, 0, 0,
                                        &name, "r7/x-auto", &response));
    EXPECT_EQ(Parse(response)["code"], "bad_auth_token");

    // A transfer that is not answered says so in the error text.
    SetFault("r7api/v1/r7_upload_file:truncate,times=1");
    EXPECT_FALSE(QvHttp::R7_upload_file(false, url.GetCStr(), token.GetCStr(), data, 3, 0, 0, &name,
                                        "r7/x-auto", &response));
    // rfind with position 0 can match only at the start, so this is a test for a prefix. The text
    // after it begins with a process id, which differs from run to run.
    EXPECT_EQ(Text(response).rfind("ERROR\n{\n   \"errInfo\": \"QvHttp::R7_upload_file "
                                   "PARTIAL_FILE_UPLOAD processid=",
                                   0),
              0u)
        << Text(response);
}

TEST_F(QvHttpR7ApiTest, ListingOf2500NamesComesBackWholeInPagesOf1000) {
    StartWithAccount();
    const QvString bucketId = CreateBucket("many");
    std::vector<std::string> names;
    // Numbers from 10000 to 12499 all have five digits, so the order of the texts is the order of
    // the numbers and the listing can be compared with names directly.
    for (int i = 0; i < 2500; ++i)
        names.push_back("folder/file" + std::to_string(10000 + i) + ".dat");
    AddFiles(bucketId, names);

    std::vector<std::string> listed;
    int pages = 0;
    ASSERT_TRUE(ListAllNames(bucketId, &listed, &pages));
    // 2500 names make pages of 1000, 1000 and 500.
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(listed, names);
}

// A name as long as the service allows, where one page ends: the next page
// starts at it instead of the listing ending early.
TEST_F(QvHttpR7ApiTest, ListingGoesOnAfterAPageThatEndsAtALongName) {
    StartWithAccount();
    const QvString bucketId = CreateBucket("long");
    std::vector<std::string> names;
    // a1000 to a1999 fill the first page exactly.
    for (int i = 0; i < 1000; ++i)
        names.push_back("a" + std::to_string(1000 + i));
    // "z" sorts after every "a" name, so this one is alone on the second page and its 1024
    // characters are the paging value of the first.
    names.push_back(std::string(1024, 'z'));
    AddFiles(bucketId, names);

    std::vector<std::string> listed;
    int pages = 0;
    ASSERT_TRUE(ListAllNames(bucketId, &listed, &pages));
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(listed, names);
}

TEST_F(QvHttpR7ApiTest, FailedPageIsToldApartFromTheEndOfTheListing) {
    StartWithAccount();
    const QvString bucketId = CreateBucket("paged");
    std::vector<std::string> names;
    // n10000 to n11499: the first page ends at n10999, so the second starts at n11000 and has 500
    // names.
    for (int i = 0; i < 1500; ++i)
        names.push_back("n" + std::to_string(10000 + i));
    AddFiles(bucketId, names);
    const QvString apiUrl = ApiUrl();
    QvString response;

    // Names: a failed page is false and leaves the start name empty.
    QvString start;
    ASSERT_TRUE(QvHttp::R7_list_file_names(&apiUrl, &bucketId, &accountToken_, &start, &response));
    EXPECT_EQ(Text(start), "n11000");
    SetFault(std::string(kQvR7ListFileNamesPath) + ":status=503,times=1");
    EXPECT_FALSE(QvHttp::R7_list_file_names(&apiUrl, &bucketId, &accountToken_, &start, &response));
    // Empty is also what the last page leaves, so the returned bool is the only thing that tells
    // the two apart. A caller that wants to repeat the page has to keep its own copy of the start
    // name.
    EXPECT_TRUE(start.IsEmpty());
    EXPECT_NE(Text(response).find("fault_status_503"), std::string::npos);

    // Versions: a failed page keeps the start values, so the same page is
    // asked for again.
    QvString startName;
    QvString startId;
    ASSERT_TRUE(QvHttp::R7_list_file_versions(&apiUrl, &bucketId, &accountToken_, &startName,
                                              &startId, &response));
    EXPECT_EQ(Text(startName), "n11000");
    EXPECT_EQ(startId.GetLength(), 83);
    // Copied before the failing call, which gets startId itself and could change it.
    const QvString pageStartId = startId;
    SetFault(std::string(kQvR7ListFileVersionsPath) + ":truncate,times=1");
    EXPECT_FALSE(QvHttp::R7_list_file_versions(&apiUrl, &bucketId, &accountToken_, &startName,
                                               &startId, &response));
    EXPECT_EQ(Text(startName), "n11000");
    EXPECT_TRUE(startId.Equals(&pageStartId));
    // The fault is used up, so the kept values now bring the page that failed, from n11000 on; as
    // it is the last one, both values end up empty.
    ASSERT_TRUE(QvHttp::R7_list_file_versions(&apiUrl, &bucketId, &accountToken_, &startName,
                                              &startId, &response));
    EXPECT_EQ(Parse(response)["files"].size(), 500u);
    EXPECT_EQ(Parse(response)["files"][0]["fileName"], "n11000");
    EXPECT_TRUE(startName.IsEmpty());
    EXPECT_TRUE(startId.IsEmpty());
}

TEST_F(QvHttpR7ApiTest, HiddenAndDeletedVersionsLeaveTheListings) {
    StartWithAccount();
    const QvString apiUrl = ApiUrl();
    const QvString bucketId = CreateBucket("docs");
    // The reply is kept because a version is deleted by its id together with its name.
    const nlohmann::json first = Upload(bucketId, "a.txt", "one");
    // The same name again adds a second version and replaces nothing, so "one" can be deleted
    // later while "two" stays.
    Upload(bucketId, "a.txt", "two");
    Upload(bucketId, "b.txt", "three");

    const QvString b("b.txt");
    QvString response;
    // Hiding adds a version with the action "hide" and leaves the uploaded one in place.
    ASSERT_TRUE(QvHttp::R7_hide_file(&apiUrl, &bucketId, &accountToken_, &b, &response))
        << Text(response);
    EXPECT_EQ(Parse(response)["action"], "hide");

    const QvString firstId(first["fileId"].get<std::string>().c_str());
    const QvString a("a.txt");
    ASSERT_TRUE(QvHttp::R7_delete_file_version(&apiUrl, &firstId, &accountToken_, &a, &response))
        << Text(response);
    // A version is deleted only under its own name.
    EXPECT_FALSE(QvHttp::R7_delete_file_version(&apiUrl, &firstId, &accountToken_, &b, &response));

    std::vector<std::string> names;
    int pages = 0;
    ASSERT_TRUE(ListAllNames(bucketId, &names, &pages));
    // a.txt is still listed through its second upload; b.txt is left out because its newest
    // version is the hide mark.
    EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
    std::vector<std::string> versions;
    ASSERT_TRUE(ListAllVersions(bucketId, &versions));
    // Names come in order and, within a name, the newest version first, so the hide of b.txt
    // stands before its upload.
    EXPECT_EQ(versions, (std::vector<std::string>{"a.txt upload", "b.txt hide", "b.txt upload"}));
}

// The data centre keeps accounts, buckets and files in its storage folder:
// started again on it, it lists what was uploaded before.
TEST_F(QvHttpR7ApiTest, ListingsSurviveARestartOfTheDataCentre) {
    StartWithAccount();
    const QvString bucketId = CreateBucket("kept");
    Upload(bucketId, "x/y.bin", "payload");
    control_.reset();  // its kept-alive connection would hold up the stop
    ASSERT_TRUE(dataCentre_.Stop());
    std::string error;
    // The folder is what carries the data over: a different one would start with no account or
    // bucket.
    ASSERT_TRUE(dataCentre_.Start(sandbox_.Root() + "/dc", {"--quiet"}, &error)) << error;
    WriteNetworkSettings(true);

    QvString response;
    ASSERT_TRUE(QvHttp::R7_authorize_account(&accountId_, &applicationKey_, &response, 60000));
    // ListAllNames reads the member accountToken_, so the token of this new sign-in has to be
    // stored there before the listing.
    accountToken_ = QvString(Parse(response)["authorizationToken"].get<std::string>().c_str());
    std::vector<std::string> names;
    int pages = 0;
    ASSERT_TRUE(ListAllNames(bucketId, &names, &pages));
    EXPECT_EQ(names, std::vector<std::string>{"x/y.bin"});
}

}  // namespace
