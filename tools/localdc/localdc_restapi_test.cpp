/*
 * Drives the restore API's route handlers directly, with no HTTP, against a storage folder the
 * tests fill by hand. The base fixture signs in one account with one computer and writes pieces
 * into its vault; the derived fixture also appends backup records, so files have a history.
 * Requests go through one helper that finds the route and returns status and body as one string,
 * which lets whole walks be compared as lists of text. Set-up must come first, because the account
 * id and token it obtains go into the requests. The tests cover tree reuse, ownership, file ids,
 * answers as of a time, and the selection.
 */
#include "localdc_restapi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "localdc_accounts.h"
#include "localdc_json.h"
#include "localdc_store.h"
#include "localdc_testencoder.h"
#include "qvsandbox.h"

namespace {

namespace fs = std::filesystem;

// The account's computer, its vault folder and the "hguid" of requests must all carry this same
// id, or the API answers as for an unknown computer.
constexpr char kHost[] = "HG0123456789abcdefABCDEF";

// Ids travel as lower-case hex without prefix or padding, so id 10 is "a". Answers are compared
// with this text directly, so the format has to match exactly.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// The remote file tree of a computer, answered from one data centre's
// storage by the restore API alone (no HTTP).
class RestApiTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        storage_ = sandbox_.Root() + "/storage";
        fs::create_directories(storage_);
        accounts_ = std::make_unique<QvLocalDcAccounts>(storage_);
        // The accounts are loaded before anything is added. ASSERT stops the set-up here, since
        // the later steps need a working account.
        std::string error;
        ASSERT_TRUE(accounts_->Load(&error)) << error;
        QvLocalDcAccount account;
        account.email = "ann@example.com";
        account.password = "pw";
        account.hosts.push_back(QvLocalDcHost{kHost, "ann's computer", "", "", 0, ""});
        ASSERT_TRUE(accounts_->Add(&account, &error)) << error;
        // Nothing above sets the id; it is read back from the account that Add was given by
        // pointer, so this must follow Add.
        accountId_ = account.accountId;
        token_ = accounts_->IssueToken(accountId_);
        store_ = std::make_unique<QvLocalDcStore>(storage_);
        // Stores six of the seven paths. The last one, seven.txt, is left for a test that needs a
        // change after the tree was built.
        for (int i = 0; i < 6; ++i)
            StoreVersion(i);
    }

    // Stores version i of a small tree straight into the vault, as the
    // vault lays it out.
    void StoreVersion(int i) {
        // Version i takes path i. The index is not checked, so i must stay within 0 to 6.
        const std::vector<std::string> paths = {
            "E:\\a\\one.txt", "E:\\a\\two.txt",      "E:\\a\\b\\three.txt",
            "E:\\c\\four.txt", "E:\\five.txt",       "E:\\a\\b\\six.txt",
            "E:\\d\\seven.txt"};
        QvTestDoneLineFields fields;
        fields.hostGuid = kHost;
        char fileId[17];
        // Sixteen digits and the terminator fill the 17 bytes exactly; i = 0 gives
        // "0000000000004700".
        std::snprintf(fileId, sizeof fileId, "%016d", 4700 + i);
        fields.fileId = fileId;
        fields.fileName = paths[static_cast<size_t>(i)];
        const std::string data = "content of " + fields.fileName;
        fields.size = static_cast<int64_t>(data.size());
        // The folder name is derived from the fields, so they have to be filled in before this
        // point.
        const fs::path piece =
            fs::path(storage_) / "vault" / kHost / TestUploadFileId(fields) / "0_00000";
        fs::create_directories(piece);
        // The unnamed stream closes at the end of the statement, so the bytes are on disk before
        // the next request reads them.
        std::ofstream(piece / "data", std::ios::binary) << data;
        std::ofstream(piece / "doneline.txt", std::ios::binary) << MakeTestDoneLine(fields);
    }

    // Returns "<status> <body>". With a three-digit status the body starts at offset 4, which the
    // callers rely on when they cut the text.
    static std::string Tree(QvLocalDcRestApi* api, const QvLocalDcJson& body,
                            const std::string& token, const std::string& accountId) {
        QvLocalDcRequest request;
        request.path = "/api2/user_r5_build_file_tree";
        request.host = "ca100.quorvane.dev";
        request.headers["authorization"] = token;
        request.headers["account-id"] = accountId;
        request.body = QvLocalDcJsonText(body);
        for (const QvLocalDcRoute& route : api->Routes()) {
            if (route.pathPattern == request.path) {
                const QvLocalDcAnswer answer = route.handler(request);
                return std::to_string(answer.status) + " " + answer.body;
            }
        }
        // Fails the test without throwing, because a helper that returns a value cannot use
        // ASSERT.
        ADD_FAILURE() << "no tree route";
        return "";
    }

    // The body is taken by value so the computer's id can be added without touching the caller's.
    // No time is added here: a body without "lastBackupTime" asks for the latest backup.
    std::string Ask(QvLocalDcRestApi* api, QvLocalDcJson body) {
        body["hguid"] = kHost;
        return Tree(api, body, token_, accountId_);
    }

    // What a restore client asks of the tree, in its order: every folder,
    // every file, a search, a selection and the candidate list's restore.
    std::vector<std::string> Walk(QvLocalDcRestApi* api) {
        std::vector<std::string> answers;
        // BuildTree is static and so cannot raise the count of the api under test. It serves here
        // just to learn how many folders and files to ask for.
        const QvLocalDcRestApi::Tree tree = QvLocalDcRestApi::BuildTree(storage_, kHost);
        // Folder ids start at 0 for the root, so the last round asks for an id one past the end
        // and keeps that answer in the comparison too.
        for (uint32_t id = 0; id <= tree.folderOrder.size(); ++id) {
            answers.push_back(Ask(api, {{"action", "load_tree"}, {"folderId", Hex(id)}}));
            answers.push_back(Ask(api, {{"action", "folders_and_files"}, {"folderId", Hex(id)}}));
        }
        // File ids start at 1, so 0 and the last id plus one are both unknown: with six files this
        // asks for 0 to 7.
        for (uint32_t id = 0; id <= tree.fileOrder.size() + 1; ++id)
            answers.push_back(Ask(api, {{"action", "file_info"}, {"fileId", Hex(id)}}));
        answers.push_back(Ask(api, {{"action", "mobile_search_files"}, {"searchKeyword", "T"}}));
        // The two updates come last and leave a selection behind in the api. Tests compare a first
        // walk with a second, so the listings asked before must read the same with or without a
        // selection.
        answers.push_back(
            Ask(api, {{"action", "update_folder"}, {"folderId", "1"}, {"checked", true}}));
        answers.push_back(Ask(api, {{"action", "update_file"}, {"fileId", "2"}, {"checked", false}}));
        return answers;
    }

    // Declared first and therefore destroyed last, after the accounts and the store that work in
    // its folder.
    QvSandbox sandbox_;
    std::string storage_;
    std::unique_ptr<QvLocalDcAccounts> accounts_;
    std::unique_ptr<QvLocalDcStore> store_;
    std::string accountId_;
    std::string token_;
};

TEST_F(RestApiTreeTest, TreeIsBuiltOncePerStoredStateAndAgainAfterAChange) {
    // The api gets the same store object the test writes through later; that is how a write by the
    // store becomes visible to it as a change.
    QvLocalDcRestApi api(storage_, accounts_.get(), store_.get());
    const std::vector<std::string> first = Walk(&api);
    EXPECT_EQ(api.TreesBuilt(), 1);
    EXPECT_EQ(Walk(&api), first);
    EXPECT_EQ(api.TreesBuilt(), 1);

    // A new version in the vault: the next request sees it.
    StoreVersion(6);
    // StoreVersion wrote to the disk past the store, so the vault folder itself has to reveal the
    // change. The search is for "seven" but the check is for "seven.txt", which an echoed keyword
    // could not satisfy.
    const std::string root = Ask(&api, {{"action", "mobile_search_files"}, {"searchKeyword", "seven"}});
    EXPECT_EQ(api.TreesBuilt(), 2);
    EXPECT_NE(root.find("seven.txt"), std::string::npos) << root;

    // Anything the store writes for the computer counts as a change too.
    QvLocalDcFailure failure;
    // The file is a plain note, not a backup record, yet the write alone must make the next
    // request build a third tree.
    ASSERT_TRUE(store_->StoreHostFile(kHost, "qvdone", "notes.txt", "x", &failure));
    Ask(&api, {{"action", "load_tree"}, {"folderId", "0"}});
    EXPECT_EQ(api.TreesBuilt(), 3);
}

// A computer belongs to one account: a second account that lists it is
// refused, and only the account that holds it downloads its files (another
// signed-in account gets 404 as for any computer not its own).
TEST_F(RestApiTreeTest, AComputerBelongsToOneAccountAndOnlyItsOwnerDownloadsItsFiles) {
    std::string error;
    QvLocalDcAccount second;
    second.email = "bob@example.com";
    second.password = "pw";
    second.hosts.push_back(QvLocalDcHost{kHost, "bob's view of ann's computer", "", "", 0, ""});
    EXPECT_FALSE(accounts_->Add(&second, &error));
    EXPECT_EQ(error, "hguid_in_other_account");
    // The refused Add must leave no half-made account behind.
    EXPECT_FALSE(accounts_->FindByEmail("bob@example.com").has_value());
    // Clears whatever id the refused attempt may have left, so the second Add starts afresh, this
    // time without computers.
    second.accountId.clear();
    second.hosts.clear();
    ASSERT_TRUE(accounts_->Add(&second, &error)) << error;
    // Adding the computer to an existing account is the other way to claim it, and must be refused
    // as well.
    EXPECT_FALSE(accounts_->AddHost(second.accountId, QvLocalDcHost{kHost, "", "", "", 0, ""},
                                    &error));

    QvLocalDcRestApi api(storage_, accounts_.get(), store_.get());
    auto download = [&](const std::string& accountId) {
        QvLocalDcRequest request;
        request.path = "/api/download_r5_files_from_vault";
        // Each caller gets a token of its own account, so the sign-in check passes and the status
        // depends on who holds the computer.
        request.headers["authorization"] = accounts_->IssueToken(accountId);
        request.headers["account-id"] = accountId;
        // The list is empty, so no stored chunk is needed for the owner's 200.
        request.body = QvLocalDcJsonText(
            {{"hguid", kHost}, {"listOfFileIdsToRestore", QvLocalDcJson::array()}});
        for (const QvLocalDcRoute& route : api.Routes()) {
            if (route.pathPattern == request.path)
                return route.handler(request).status;
        }
        ADD_FAILURE() << "no vault route";
        return 0;
    };
    EXPECT_EQ(download(accountId_), 200);
    EXPECT_EQ(download(second.accountId), 404);
}

TEST_F(RestApiTreeTest, AnswersFromTheKeptTreeMatchThoseOfAFreshDataCentre) {
    QvLocalDcRestApi warm(storage_, accounts_.get(), store_.get());
    Walk(&warm);
    // The second walk is the one compared: its tree was built during the first and a selection
    // already exists, while the fresh api starts with neither.
    const std::vector<std::string> kept = Walk(&warm);
    QvLocalDcRestApi fresh(storage_, accounts_.get(), store_.get());
    EXPECT_EQ(kept, Walk(&fresh));
}

TEST_F(RestApiTreeTest, EveryFileIsFoundByItsId) {
    QvLocalDcRestApi api(storage_, accounts_.get(), store_.get());
    const QvLocalDcRestApi::Tree tree = QvLocalDcRestApi::BuildTree(storage_, kHost);
    ASSERT_EQ(tree.fileOrder.size(), 6u);
    for (const QvLocalDcRestApi::Node& node : tree.nodes) {
        if (node.folder)
            continue;
        // The ids come from a separately built tree, so this also checks that the same stored
        // state is numbered the same way each time.
        const std::string answer = Ask(&api, {{"action", "file_info"}, {"fileId", Hex(node.id)}});
        const QvLocalDcJson info = QvLocalDcJson::parse(answer.substr(4));
        EXPECT_EQ(info.value("fid", ""), Hex(node.id));
        EXPECT_EQ(info.value("path", ""), node.path);
    }
    // Ids run from 1 to 6 here; 0 and 7 are the nearest ones on either side that name no file.
    EXPECT_EQ(Ask(&api, {{"action", "file_info"}, {"fileId", "0"}}).substr(0, 3), "404");
    EXPECT_EQ(Ask(&api, {{"action", "file_info"}, {"fileId", "7"}}).substr(0, 3), "404");
}

}  // namespace

// The pushed record of a computer whose files changed between two backups:
// every answer stands as of the request's last backup time, and a file's
// times are its version's own.
class RestApiAsOfTest : public RestApiTreeTest {
protected:
    // The history on one day: a.txt and gone.txt at 10:00, gone.txt deleted at 11:00, a second
    // a.txt and later.txt at 12:00. The base's six files stay in the vault without a record, and
    // the expected lists leave them out.
    void SetUp() override {
        RestApiTreeTest::SetUp();
        Version("E:\\docs\\a.txt", 1, "100000", "a first", "0000017f00000000");
        Version("E:\\docs\\gone.txt", 2, "100000", "gone", "0000017f00000000");
        // The deletion names the file id that version 2 was given, padded to sixteen digits the
        // same way.
        Record(MakeTestMinusLine(kHost, "0000000000000002", "20260305110000", "E:\\docs\\gone.txt"));
        Version("E:\\docs\\a.txt", 3, "120000", "a second!", "0000018000000000");
        Version("E:\\docs\\later.txt", 4, "120000", "later", "0000018000000000");
    }

    // Writes the version's bytes into the vault and its line into the computer's record. The time
    // is "hhmmss" and the modification time is hex milliseconds: "0000017f00000000" is expected
    // back as 0x17f00000000.
    void Version(const std::string& path, int fileId, const char* time, const std::string& data,
                 const char* modified) {
        QvTestDoneLineFields fields;
        fields.hostGuid = kHost;
        char id[17];
        std::snprintf(id, sizeof id, "%016d", fileId);
        fields.fileId = id;
        fields.time = time;
        fields.fileName = path;
        fields.modified = modified;
        fields.size = static_cast<int64_t>(data.size());
        const fs::path piece = fs::path(storage_) / "vault" / kHost / TestUploadFileId(fields) / "0_00000";
        fs::create_directories(piece);
        std::ofstream(piece / "data", std::ios::binary) << data;
        std::ofstream(piece / "doneline.txt", std::ios::binary) << MakeTestDoneLine(fields);
        Record(MakeTestDoneLine(fields));
    }
    // Appends, so the lines stand in the order of the calls.
    void Record(const std::string& line) {
        const fs::path folder = fs::path(storage_) / "ca" / kHost / "qvdone";
        fs::create_directories(folder);
        std::ofstream(folder / "qv_done_20260305_0.dat", std::ios::binary | std::ios::app) << line << "\n";
    }

    // Gives the parsed body of a 200. Other answers come back whole under "answer", so a test can
    // check their status; a 200 normally has no such key.
    QvLocalDcJson AskAsOf(QvLocalDcRestApi* api, QvLocalDcJson body, const std::string& asOf) {
        body["lastBackupTime"] = asOf;
        body["beginBackupTime"] = "begin";
        const std::string answer = Ask(api, body);
        if (answer.rfind("200 ", 0) != 0)
            return QvLocalDcJson{{"answer", answer}};
        return QvLocalDcJson::parse(answer.substr(4), nullptr, false);
    }
    // The names and modification times of a search's files.
    std::map<std::string, int64_t> Found(QvLocalDcRestApi* api, const std::string& asOf) {
        std::map<std::string, int64_t> found;
        // An empty keyword matches every file. The map is keyed by bare name, so the files of this
        // fixture need distinct names.
        const QvLocalDcJson answer = AskAsOf(api, {{"action", "mobile_search_files"}, {"searchKeyword", ""}}, asOf);
        for (const QvLocalDcJson& file : answer.value("fileList", QvLocalDcJson::array()))
            found[file.value("filename", "")] = file.value("modTimeMs", int64_t(-1));
        return found;
    }
};

TEST_F(RestApiAsOfTest, EveryActionAnswersAsTheBackupStoodAtTheLastBackupTime) {
    QvLocalDcRestApi api(storage_, accounts_.get(), store_.get());
    using Files = std::map<std::string, int64_t>;
    // The times sit on the edges: a second before the first backup, exactly at it (inclusive), and
    // a second before the 12:00 versions but after the deletion. A null bytesOfA marks a time
    // without a.txt.
    const struct {
        const char* asOf;
        Files files;
        const char* bytesOfA;
    } cases[] = {
        {"20260305095959", {}, nullptr},
        {"20260305100000", {{"a.txt", 0x17f00000000}, {"gone.txt", 0x17f00000000}}, "a first"},
        {"20260305115959", {{"a.txt", 0x17f00000000}}, "a first"},
        {"now", {{"a.txt", 0x18000000000}, {"later.txt", 0x18000000000}}, "a second!"},
        {"", {{"a.txt", 0x18000000000}, {"later.txt", 0x18000000000}}, "a second!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Found(&api, c.asOf), c.files) << "as of " << c.asOf;
        // The folder's listing, the file's facts and its bytes.
        const QvLocalDcJson root = AskAsOf(&api, {{"action", "load_tree"}, {"folderId", "0"}}, c.asOf);
        // All files lie on E:, so the root lists one drive, or none when no file existed yet.
        EXPECT_EQ(root.value("folderList", QvLocalDcJson::array()).size(), c.files.empty() ? 0u : 1u)
            << c.asOf;
        if (c.bytesOfA == nullptr)
            continue;
        // Folder 2 is docs: the root is 0 and E: is 1.
        const QvLocalDcJson listing = AskAsOf(&api, {{"action", "folders_and_files"}, {"folderId", "2"}}, c.asOf);
        const QvLocalDcJson files = listing["r5FileInfoForDisplayTable"]["fileList"];
        ASSERT_EQ(files.size(), c.files.size()) << c.asOf << " " << listing.dump();
        EXPECT_EQ(files[0].value("filename", ""), "a.txt");
        const std::string id = files[0].value("fid", "");
        EXPECT_EQ(AskAsOf(&api, {{"action", "file_info"}, {"fileId", id}}, c.asOf).value("modTimeMs", int64_t(0)),
                  c.files.at("a.txt"));
        // This answer is the file's raw bytes, not JSON, so it bypasses AskAsOf and fills in the
        // time and computer itself.
        QvLocalDcJson download = {{"action", "download_file"}, {"fileId", id}, {"lastBackupTime", c.asOf},
                                  {"hguid", kHost}};
        EXPECT_EQ(Tree(&api, download, token_, accountId_), std::string("200 ") + c.bytesOfA) << c.asOf;
    }
}

// A last backup time that is no real date and time is refused by every
// action with 400, never taken for the latest backup.
TEST_F(RestApiAsOfTest, ATimeThatIsNoTimeIsRefused) {
    QvLocalDcRestApi api(storage_, accounts_.get(), store_.get());
    // In turn: month 13, all nines, 30 February, hour 25, thirteen digits instead of fourteen, and
    // a word.
    for (const char* notATime : {"20261399999999", "99999999999999", "20260230120000", "20260305250000",
                                 "2026030510000", "yesterday"}) {
        for (const char* action : {"load_tree", "folders_and_files", "mobile_search_files", "select_all_files"}) {
            // One body carries the fields of all four actions, so the time is the only thing wrong
            // with it.
            const QvLocalDcJson answer =
                AskAsOf(&api, {{"action", action}, {"folderId", "0"}, {"searchKeyword", ""}, {"checked", true}},
                        notATime);
            const std::string refused = answer.value("answer", "");
            EXPECT_EQ(refused.rfind("400 ", 0), 0u) << action << " as of " << notATime << ": " << refused;
        }
    }
    // The digits name a real time, but as a JSON number instead of text, which is refused too. Ask
    // is used because AskAsOf would replace the number with a string.
    QvLocalDcJson numeric = {{"action", "load_tree"}, {"folderId", "0"}, {"lastBackupTime", 20260305100000}};
    EXPECT_EQ(Ask(&api, numeric).rfind("400 ", 0), 0u);
}

// The selection is of files, not of one tree's ids: ticked as of one time,
// it totals and restores the versions of the time the next request names.
TEST_F(RestApiAsOfTest, ASelectionTotalsTheVersionsOfTheTimeAsked) {
    QvLocalDcRestApi api(storage_, accounts_.get(), store_.get());
    const QvLocalDcJson ticked =
        AskAsOf(&api, {{"action", "select_all_files"}, {"checked", true}}, "20260305100000");
    EXPECT_EQ(ticked.value("selectedFiles", 0), 2);
    EXPECT_EQ(ticked.value("selectedBytes", 0), 11);  // "a first" and "gone"
    // As of now, file 1 is a.txt, which is already selected by path, so ticking it again adds
    // nothing and the answer simply gives the new totals.
    const QvLocalDcJson later =
        AskAsOf(&api, {{"action", "update_file"}, {"fileId", "1"}, {"checked", true}}, "now");
    // Now a.txt is 9 bytes and gone.txt is gone; later.txt is not ticked.
    EXPECT_EQ(later.value("selectedBytes", 0), 9) << later.dump();
    EXPECT_EQ(later.value("selectedFiles", 0), 1);
    // Nothing was backed up at this time, so selecting everything answers 404 instead of an empty
    // total.
    const QvLocalDcJson none =
        AskAsOf(&api, {{"action", "select_all_files"}, {"checked", true}}, "20260305095959");
    const std::string refused = none.value("answer", "");
    EXPECT_EQ(refused.rfind("404 ", 0), 0u) << refused;
    // substr throws when the start lies past the end. If the request were wrongly accepted,
    // refused would be empty, and the min turns that into a failed check instead of an exception.
    EXPECT_EQ(QvLocalDcJson::parse(refused.substr(std::min<size_t>(4, refused.size())), nullptr, false)
                  .value("code", ""),
              "not_found")
        << refused;
}
