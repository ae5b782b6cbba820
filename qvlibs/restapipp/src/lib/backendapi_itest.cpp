// The restore client's requests against the local data centre started as a
// real process: sign-in by password and by second factor, the account's
// computers, browsing and searching a computer's tree, a restore with its
// candidate list, hostile replies, TLS, and many downloads at once.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "api/base/api/apibase.h"
#include "api/r5/response/r5treedata.h"
#include "qvknownfolders.h"
#include "api/r5/response/responseapilistr5computers.h"
#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "lib/apicontext.h"
#include "utils/traceutils.h"
#include "restapipp_localdc_test_support.h"
#include "restore_processor/restoreprocessormaps.h"
#include "utils/fileutils.h"
#include "utils/stringutils.h"
#include "qvfaultyfilesystem.h"

namespace restapipp {
namespace {

// Counts the completed calls of each API id, and keeps the code each
// response's call completed with, for tests that wait for a queued or
// detached request. The library's own calls (a restore's hunk downloads
// driven by the REST worker threads) complete here too.
class CallWaiter {
public:
    CallWaiter() {
        ApiContext::GetInstance(false).updateEventManager.Subscribe(
            kEventCallCompleted, &CallWaiter::OnCall, reinterpret_cast<uint64_t>(this));
    }
    ~CallWaiter() {
        if (ApiContext* context = ApiContext::FindInstance())
            context->updateEventManager.Unsubscribe(kEventCallCompleted, &CallWaiter::OnCall);
    }
    // True once n calls of the id completed (within the time).
    bool WaitFor(int32_t apiId, int n,
                 std::chrono::milliseconds within = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, within,
                                 [&] { return completed_[apiId] >= n; });
    }
    int CodeOfLast(int32_t apiId) {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastCode_[apiId];
    }
    // True once the call of every one of these responses completed.
    bool WaitForResponses(const std::vector<const ResponseApiBase*>& responses,
                          std::chrono::milliseconds within = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, within, [&] {
            return std::all_of(responses.begin(), responses.end(),
                               [&](const ResponseApiBase* response) { return codeOf_.count(response) != 0; });
        });
    }
    // The code the response's call completed with; -1 while it has not.
    int CodeOf(const ResponseApiBase* response) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = codeOf_.find(response);
        return found != codeOf_.end() ? found->second : -1;
    }

private:
    static void OnCall(int32_t, const CallCompletedEvent& event, uint64_t self) {
        auto* waiter = reinterpret_cast<CallWaiter*>(self);
        std::lock_guard<std::mutex> lock(waiter->mutex_);
        ++waiter->completed_[event.apiId];
        waiter->lastCode_[event.apiId] = event.errorCode;
        waiter->codeOf_[event.response] = event.errorCode;
        waiter->changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int32_t, int> completed_;
    std::map<int32_t, int> lastCode_;
    std::map<const ResponseApiBase*, int> codeOf_;
};

class RestClientTest : public RestClientLocalDcTest {
protected:
    // The subfolder of the folder with the name; "" when none.
    static std::string ChildId(const ResponseApiUserR5BuildFileTree_LoadTree& folder,
                               const std::string& name) {
        if (!folder.folder)
            return "";
        for (const auto& child : folder.folder->children) {
            if (child->folderName == name)
                return child->folderId;
        }
        return "";
    }

    // Loads the folder (hex id), synchronously.
    int32_t Load(const std::string& folderId, ResponseApiUserR5BuildFileTree_LoadTree* response) {
        return BackendApi::RequestR5UserFileTreeLoadTree(&options_, kHostGuid, "", folderId.c_str(),
                                                         "", "", kExecutionSynchronous, false,
                                                         response);
    }

    int32_t PresentCode(const char* code, int32_t type) {
        return BackendApi::RequestR7PresentCredentials(&options_, nullptr, code, type, false, "",
                                                       11, false, &credentials_);
    }

    // Ticks a folder or a file (its hex id) as the file-selection page does.
    int32_t Tick(const std::string& id, int32_t action,
                 ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects* reply) {
        return BackendApi::RequestR5UserFileTreeUpdateFileSystemObject(
            &options_, kHostGuid, id.c_str(), "", "", action, true, reply);
    }

    // The id of the one file of the folder the names lead to ("" when the
    // folder is lost or holds another number of files).
    std::string OnlyFileIdIn(const std::vector<std::string>& names) {
        const std::string folder = FolderIdOf(names);
        ResponseApiUserR5BuildFileTree_FoldersAndFiles files;
        if (folder.empty() ||
            BackendApi::RequestR5UserFileTreeFoldersAndFiles(&options_, kHostGuid, folder.c_str(),
                                                             "", "", &files) != 0 ||
            files.Table() == nullptr || files.Table()->entries.size() != 1)
            return "";
        return files.Table()->entries[0]->fid;
    }

    // Walks from the root down the names; the folder's id ("" when lost).
    std::string FolderIdOf(const std::vector<std::string>& names) {
        std::string id = "0";
        for (const std::string& name : names) {
            ResponseApiUserR5BuildFileTree_LoadTree folder;
            if (Load(id, &folder) != 0)
                return "";
            id = ChildId(folder, name);
        }
        return id;
    }
};

TEST_F(RestClientTest, SignsInByPasswordAndListsTheAccountsComputers) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}}, {},
                      {{"privateKeySha1", "0123456789abcdef0123456789abcdef01234567"}});

    EXPECT_EQ(SignInByPassword("not the password"), kResultStillChallengeBasicPassword);
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    EXPECT_TRUE(credentials_.isAuthenticated);
    EXPECT_EQ(credentials_.accountProfile.accountId, accountId_.GetCStr());

    ResponseApiListR5Computers computers;
    ASSERT_EQ(BackendApi::RequestR5ListComputers(&options_, &computers), 0);
    ASSERT_EQ(computers.computers.size(), 1u);
    EXPECT_EQ(computers.computers[0]->hguid, kHostGuid);
    EXPECT_EQ(computers.computers[0]->displayName, "Ann's laptop");
    EXPECT_TRUE(computers.computers[0]->hasPrivateEncryption);
    EXPECT_EQ(computers.computers[0]->numFilesBackedUp, 1.0);
}

// A computer installed with a key of its own (the PEM key the installer
// sends, which the data centre keeps to open its uploads) is no computer
// with a private encryption key: its files are browsed without asking the
// user for one.
TEST_F(RestClientTest, AComputerWhoseKeyTheDataCentreHoldsIsBrowsedWithoutAKey) {
    StartWithComputer({}, {},
                      {{"privateKeySha1", "0123456789abcdef0123456789abcdef01234567"},
                       {"privateKeyPem", "-----BEGIN RSA PRIVATE KEY-----\nMII\n-----END RSA PRIVATE KEY-----\n"}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);

    ResponseApiListR5Computers computers;
    ASSERT_EQ(BackendApi::RequestR5ListComputers(&options_, &computers), 0);
    ASSERT_EQ(computers.computers.size(), 1u);
    EXPECT_FALSE(computers.computers[0]->hasPrivateEncryption);
    ResponseApiUserR5BuildFileTree_LoadTree root;
    EXPECT_EQ(Load("0", &root), 0);
}

// Password, then the second factor: a wrong code is asked again, the right
// one signs in.
TEST_F(RestClientTest, SignsInWithATextMessageCode) {
    StartWithComputer({}, {{"secondFactor", "sms"}, {"secondFactorCode", "246810"}});
    ASSERT_EQ(SignInByPassword(), kResultStillChallengeSms);
    EXPECT_FALSE(credentials_.isAuthenticated);
    EXPECT_EQ(PresentCode("111111", 2), kResultStillChallengeSms);
    // A new message asked for: the same step again.
    EXPECT_EQ(BackendApi::RequestR7PresentCredentials(&options_, nullptr, "", 2, false, "", 11,
                                                      true, &credentials_),
              kResultStillChallengeSms);
    EXPECT_EQ(PresentCode("246810", 2), kResultSignedIn);
    EXPECT_TRUE(credentials_.isAuthenticated);
}

TEST_F(RestClientTest, SignsInWithAnAuthenticatorCode) {
    StartWithComputer({}, {{"secondFactor", "totp"}, {"secondFactorCode", "135790"}});
    ASSERT_EQ(SignInByPassword(), kResultStillChallengeTotp);
    EXPECT_EQ(PresentCode("111111", 3), kResultStillChallengeTotp);
    // A text message cannot be asked again for an authenticator code.
    EXPECT_EQ(BackendApi::RequestR7PresentCredentials(&options_, nullptr, "x", 3, false, "", 11,
                                                      true, &credentials_),
              kResultUnknownError);
    EXPECT_EQ(PresentCode("135790", 3), kResultSignedIn);
    EXPECT_TRUE(credentials_.isAuthenticated);
}

TEST_F(RestClientTest, BrowsesLevelByLevelAndASecondBrowseAsksTheServerNothing) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"},
                       {"C:\\Users\\ann\\Brief für Zoë.txt", "beta"},
                       {"C:\\Users\\bob\\b.txt", "gamma"},
                       {"D:\\photos\\p.jpg", "delta"}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);

    ResponseApiUserR5BuildFileTree_LoadTree root;
    ASSERT_EQ(Load("0", &root), 0);
    ASSERT_TRUE(root.folder);
    ASSERT_EQ(root.folder->children.size(), 2u);
    EXPECT_EQ(root.folder->children[0]->folderName, "C:");
    EXPECT_EQ(root.folder->children[1]->folderName, "D:");
    const std::string ann = FolderIdOf({"C:", "Users", "ann"});
    ASSERT_FALSE(ann.empty());

    ResponseApiUserR5BuildFileTree_FoldersAndFiles files;
    ASSERT_EQ(BackendApi::RequestR5UserFileTreeFoldersAndFiles(&options_, kHostGuid, ann.c_str(),
                                                                "", "", &files),
              0);
    ASSERT_NE(files.Table(), nullptr);
    std::vector<std::string> names;
    for (const auto& entry : files.Table()->entries)
        names.push_back(entry->filename);
    EXPECT_EQ(names, (std::vector<std::string>{"Brief für Zoë.txt", "a.txt"}));

    const int loads = RequestsFor("api2/user_r5_build_file_tree:load_tree");
    const int tables = RequestsFor("api2/user_r5_build_file_tree:folders_and_files");
    EXPECT_EQ(loads, 3);  // the root, C: and Users
    EXPECT_EQ(tables, 1);
    // The same walk again comes from the caches.
    EXPECT_EQ(FolderIdOf({"C:", "Users", "ann"}), ann);
    ResponseApiUserR5BuildFileTree_FoldersAndFiles again;
    ASSERT_EQ(BackendApi::RequestR5UserFileTreeFoldersAndFiles(&options_, kHostGuid, ann.c_str(),
                                                                "", "", &again),
              0);
    ASSERT_NE(again.Table(), nullptr);
    EXPECT_EQ(again.Table()->entries.size(), 2u);
    EXPECT_EQ(RequestsFor("api2/user_r5_build_file_tree:load_tree"), loads);
    EXPECT_EQ(RequestsFor("api2/user_r5_build_file_tree:folders_and_files"), tables);
}

TEST_F(RestClientTest, SearchFindsFilesOnAWorkerThread) {
    StartWithComputer({{"C:\\Users\\ann\\Report.TXT", "alpha"}, {"C:\\Users\\ann\\x.jpg", "beta"}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    CallWaiter waiter;
    ResponseApiUserR5BuildFileTree_SearchFiles found;
    ASSERT_EQ(BackendApi::RequestR5UserFileTreeSearchFiles(&options_, nullptr, kHostGuid, "", "",
                                                           "report", &found),
              kResultRequestPending);
    ASSERT_TRUE(waiter.WaitFor(kApiUserR5MobileSearchFiles, 1));
    EXPECT_EQ(waiter.CodeOfLast(kApiUserR5MobileSearchFiles), 0);
    ASSERT_NE(found.Table(), nullptr);
    ASSERT_EQ(found.Table()->entries.size(), 1u);
    EXPECT_EQ(found.Table()->entries[0]->path, "C:\\Users\\ann\\Report.TXT");
}

TEST_F(RestClientTest, ARestoreOfTickedFilesGetsItsCandidateList) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}, {"C:\\Users\\ann\\b.txt", "beta"}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const std::string ann = FolderIdOf({"C:", "Users", "ann"});
    ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects ticked;
    ASSERT_EQ(Tick(ann, kApiUserR5UpdateFolder, &ticked), 0);
    EXPECT_EQ(ticked.selectedFiles, 2.0);
    EXPECT_EQ(ticked.selectedBytes, 9.0);

    SetBehaviour({{"restoreId", "r_20240229_ann"}, {"statusPolls", 0}, {"hunkBytes", 64}});
    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList assigned;
    ASSERT_EQ(BackendApi::RequestR5UserFileTreeAssignRestoreIdCreateCandidateList(
                  &options_, &ApiContext::GetInstance(false).session, kHostGuid, "", "", &assigned),
              0);
    EXPECT_EQ(assigned.restoreId, "r_20240229_ann");
    EXPECT_EQ(assigned.reasonCode, kReasonInitializingCandidateList);
    EXPECT_NE(RestoreProcessorMaps::GetInstance().active.FindByRestoreId("r_20240229_ann"), nullptr);

    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList status;
    ASSERT_EQ(BackendApi::RequestR5UserFileTreeCandidateListStatus(
                  &options_, assigned.processorId, kHostGuid, "r_20240229_ann", "", "", &status),
              0);
    EXPECT_EQ(status.reasonCode, kReasonUploadedHunk);
    ASSERT_TRUE(status.hunkInfo.data);
    EXPECT_GT(status.hunkInfo.data->hunks.size(), 1u);
    uint64_t total = 0;
    for (const auto& [id, hunk] : status.hunkInfo.data->hunks)
        total += hunk->sizeBytes;
    EXPECT_EQ(total, status.hunkInfo.size);
}

// What a sign-in ticked stays with it: the restore client started anew
// shows nothing ticked, and its restore holds only what it ticks then.
TEST_F(RestClientTest, ASelectionBelongsToTheSignInThatMadeIt) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}, {"C:\\Users\\ann\\b.txt", "beta"}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const std::string ann = FolderIdOf({"C:", "Users", "ann"});
    ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects ticked;
    ASSERT_EQ(Tick(ann, kApiUserR5UpdateFolder, &ticked), 0);
    EXPECT_EQ(ticked.selectedFiles, 2.0);

    // The client started again, as a new process signs in.
    RestapiSandbox::ForgetProcessState();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects again;
    ASSERT_EQ(Tick("1", kApiUserR5UpdateFile, &again), 0);
    EXPECT_EQ(again.selectedFiles, 1.0);
    EXPECT_EQ(again.selectedBytes, 5.0);
}

// The restore id names the restore's folder, which is later renamed and
// removed with all it holds: one that could lead elsewhere ends the restore.
TEST_F(RestClientTest, ARestoreIdThatCouldLeadOutOfTheRestoreFolderEndsTheRestore) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects ticked;
    ASSERT_EQ(BackendApi::RequestR5UserFileTreeUpdateFileSystemObject(
                  &options_, kHostGuid, "0", "", "", kApiUserR5SelectAllFiles, true, &ticked),
              0);
    for (const char* hostile : {"../../Evil", "..\\..\\Evil", "..", "C:\\Evil",
                                "\\\\server\\share", "a/b", ".hidden"}) {
        SCOPED_TRACE(hostile);
        SetBehaviour({{"restoreId", hostile}});
        ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList assigned;
        EXPECT_EQ(BackendApi::RequestR5UserFileTreeAssignRestoreIdCreateCandidateList(
                      &options_, &ApiContext::GetInstance(false).session, kHostGuid, "", "",
                      &assigned),
                  kResultUnknownError);
        EXPECT_EQ(RestoreProcessorMaps::GetInstance().active.FindByRestoreId(hostile), nullptr);
    }
    // Nothing was made outside the restore folder.
    for (const char16_t* outside : {u"C:\\Evil", u"C:\\ProgramData\\Quorvane\\Evil",
                                    u"C:\\ProgramData\\Quorvane\\qvdata\\Evil"}) {
        EXPECT_FALSE(FileUtils::Exists(outside));
    }
}

// Passwords and tokens travel in these calls: a server whose certificate
// comes from an authority the host does not trust is never spoken to.
TEST_F(RestClientTest, AServerOfAnUntrustedAuthorityFailsTheCall) {
    StartWithComputer({});
    WriteNetworkSettings(false);
    ResponseApiR7CreateSession session;
    EXPECT_EQ(BackendApi::RequestR7CreateSession(&options_, kEmail, &session),
              60 /* CURLE_PEER_FAILED_VERIFICATION */);
    EXPECT_EQ(RequestsFor("r7api/v1/r7_create_session"), 0);
}

// Twelve hunks asked at once: the multi-transfer driver runs ten at a time,
// and every one arrives. The restore made for the hunk table downloads its
// own hunks meanwhile (the REST worker threads drive it): the test waits for
// its twelve calls by their responses, not for any twelve downloads.
TEST_F(RestClientTest, TwelveDownloadsAtOnceNeverRunMoreThanTenTransfers) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", std::string(3000, 'a')}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects ticked;
    ASSERT_EQ(BackendApi::RequestR5UserFileTreeUpdateFileSystemObject(
                  &options_, kHostGuid, "0", "", "", kApiUserR5SelectAllFiles, true, &ticked),
              0);
    SetBehaviour({{"restoreId", "r_twelve"}, {"statusPolls", 0}, {"hunkBytes", 16},
                  {"hunkDelayMs", 1000}});
    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList status;
    ASSERT_EQ(BackendApi::RequestR5UserFileTreeAssignRestoreIdCreateCandidateList(
                  &options_, &ApiContext::GetInstance(false).session, kHostGuid, "", "", &status),
              0);
    ASSERT_EQ(BackendApi::RequestR5UserFileTreeCandidateListStatus(
                  &options_, status.processorId, kHostGuid, "r_twelve", "", "", &status),
              0);
    ASSERT_TRUE(status.hunkInfo.data);
    ASSERT_GE(status.hunkInfo.data->hunks.size(), 12u);

    CallWaiter waiter;
    std::vector<ResponseApiBase> responses(12);
    for (int n = 0; n < 12; ++n) {
        const std::u16string destination =
            u"C:\\ProgramData\\hunk" + std::u16string(1, static_cast<char16_t>(u'a' + n));
        ASSERT_EQ(BackendApi::RequestHttpDownloadFile(
                      &options_, status.hunkInfo.data->hunks.at(n)->url.c_str(), destination,
                      &responses[n]),
                  0);
    }
    std::vector<const ResponseApiBase*> ours;
    for (const ResponseApiBase& response : responses)
        ours.push_back(&response);
    ASSERT_TRUE(waiter.WaitForResponses(ours));
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ(waiter.CodeOf(&responses[n]), 0) << "download " << n;
    // Each hunk takes a second at the server: without the limit all twelve
    // would be there at once.
    const int peak = PeakHunkDownloads();
    EXPECT_LE(peak, 10);
    EXPECT_GE(peak, 2);
    for (int n = 0; n < 12; ++n) {
        const std::string name = "C:\\ProgramData\\hunk" + std::string(1, static_cast<char>('a' + n));
        EXPECT_EQ(sandbox_.ReadFile(name).size(), status.hunkInfo.data->hunks.at(n)->sizeBytes) << name;
    }
    // Shutdown joins every thread of the library.
    ApiContext::GetInstance(false).Shutdown();
}

// A hunk address the server names is fetched over TLS only.
TEST_F(RestClientTest, AHunkAddressThatIsNotHttpsIsRefused) {
    StartWithComputer({});
    for (const char* url : {"http://restore100.quorvane.dev/restore_hunks/r/0",
                            "file:///etc/passwd", "ftp://x/y", "HTTP://x/y"}) {
        ResponseApiBase response;
        EXPECT_EQ(BackendApi::RequestHttpDownloadFile(&options_, url, u"C:\\ProgramData\\h", &response),
                  kResultFailedInit)
            << url;
    }
    EXPECT_EQ(RequestsFor("restore_hunks"), 0);
}

}  // namespace
}  // namespace restapipp

namespace restapipp {
namespace {

// A call run through the multi-transfer driver with its caller waiting is
// completed once, and the caller gets that outcome (here the server's 404).
TEST_F(RestClientTest, AWaitedMultiTransferCallCompletesOnceWithItsOutcome) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    CallWaiter waiter;
    const struct {
        const char* hguid;
        int32_t code;
    } cases[] = {{"HGnotacomputerofthisacct", 404}, {kHostGuid, 0}};
    int calls = 0;
    for (const auto& c : cases) {
        ResponseApiUserR5BuildFileTree_LoadTree root;
        EXPECT_EQ(BackendApi::RequestR5UserFileTreeLoadTree(&options_, c.hguid, "", "0", "", "",
                                                            kExecutionMultiWaiting, false, &root),
                  c.code)
            << c.hguid;
        ++calls;
        ASSERT_TRUE(waiter.WaitFor(kApiUserR5LoadTree, calls));
        EXPECT_EQ(waiter.CodeOfLast(kApiUserR5LoadTree), c.code) << c.hguid;
    }
    // No second completion arrives late.
    EXPECT_FALSE(waiter.WaitFor(kApiUserR5LoadTree, calls + 1, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace restapipp

namespace restapipp {
namespace {

// A file's content lands below the destination folder under its relative
// path; a path that could lead out of the folder is refused unsent.
TEST_F(RestClientTest, AFileDownloadStaysInsideItsDestinationFolder) {
    StartWithComputer({{"C:\\Users\\ann\\Brief für Zoë.txt", "dear zoë"}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const std::string fileId = OnlyFileIdIn({"C:", "Users", "ann"});
    ASSERT_FALSE(fileId.empty());
    ASSERT_TRUE(sandbox_.WriteFile("D:\\Restored\\keep.txt", "k"));

    ResponseApiBase saved;
    EXPECT_EQ(BackendApi::RequestR5UserFileTreeDownloadFile(&options_, kHostGuid, fileId.c_str(),
                                                            "", "", "ann/Brief für Zoë.txt",
                                                            "D:\\Restored", &saved),
              0);
    EXPECT_EQ(sandbox_.ReadFile("D:\\Restored\\ann\\Brief für Zoë.txt"), "dear zoë");

    for (const char* hostile : {"../evil.txt", "..\\..\\evil.txt", "ann/../../evil.txt",
                                "C:\\evil.txt", "\\evil.txt", "/evil.txt", "ann//evil.txt"}) {
        ResponseApiBase refused;
        EXPECT_EQ(BackendApi::RequestR5UserFileTreeDownloadFile(&options_, kHostGuid,
                                                                fileId.c_str(), "", "", hostile,
                                                                "D:\\Restored\\in", &refused),
                  kResultFailedInit)
            << hostile;
    }
    EXPECT_EQ(RequestsFor("api2/user_r5_build_file_tree:download_file"), 1);
    EXPECT_EQ(sandbox_.ReadFile("D:\\Restored\\evil.txt"), "");
    EXPECT_EQ(sandbox_.ReadFile("D:\\evil.txt"), "");
    EXPECT_EQ(sandbox_.ReadFile("C:\\evil.txt"), "");
}

// A download that fails after the reply's 200 header (the connection cut
// half-way, a destination that takes no more bytes) leaves no cut file
// under the name of the file; the call says it failed. A whole one stays.
TEST_F(RestClientTest, ADownloadCutAfterItsHeaderLeavesNoFile) {
    std::string letter;
    for (int i = 0; letter.size() < 40000; ++i) {
        letter += "line " + std::to_string(i) + " of a long letter\n";
    }
    StartWithComputer({{"C:\\Users\\ann\\letter.txt", letter}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const std::string fileId = OnlyFileIdIn({"C:", "Users", "ann"});
    ASSERT_FALSE(fileId.empty());
    const std::string saved = "D:\\Restored\\letter.txt";
    const struct Case {
        const char* name;
        const char* fault;  // of the data centre, or null
        bool fullDisk;
    } cases[] = {
        {"connection cut half-way", "api2/user_r5_build_file_tree:truncate,times=1", false},
        {"destination full", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fault != nullptr) SetFault(c.fault);
        ResponseApiBase reply;
        int32_t code = 0;
        {
            QvFaultyFileSystem faults;
            if (c.fullDisk) faults.CutWritesTo("letter.txt", 1000);
            code = BackendApi::RequestR5UserFileTreeDownloadFile(&options_, kHostGuid, fileId.c_str(), "", "",
                                                                 "letter.txt", "D:\\Restored", &reply);
        }
        EXPECT_NE(code, 0);
        EXPECT_EQ(reply.error.kind, kErrorNetwork);
        EXPECT_FALSE(FileUtils::Exists(StringUtils::Utf8ToWide(saved)));
        ClearFaults();
    }
    ResponseApiBase whole;
    EXPECT_EQ(BackendApi::RequestR5UserFileTreeDownloadFile(&options_, kHostGuid, fileId.c_str(), "", "",
                                                            "letter.txt", "D:\\Restored", &whole),
              0);
    EXPECT_EQ(sandbox_.ReadFile(saved), letter);
}

// The session cookie of a browse and a downloaded file are their owner's
// alone, under the umask that lets others read what a program makes. The
// cookie file lives in the user's own folder, made new by the browse; a
// file planted there (or in the shared temporary folder) beforehand is
// never read.
TEST_F(RestClientTest, TheSessionCookieAndADownloadedFileAreTheOwnersAlone) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}});
    const std::string cookie = qvhost::GetKnownFolderPath(qvhost::QvKnownFolder::LocalAppData) +
                               "\\Quorvane\\qvrecover\\" + kHostGuid + "_id.txt";
    const std::string planted = "localhost\tFALSE\t/\tFALSE\t0\tsid\tplanted\n";
    ASSERT_TRUE(sandbox_.WriteFile(cookie, planted));
    ASSERT_TRUE(sandbox_.WriteFile(std::string("C:\\Windows\\Temp\\") + kHostGuid + "_id.txt", planted));
    EXPECT_EQ(ApiBase::PrepareCookieFile(kCookiesRead, cookie, -1), "") << "a file this process did not make was read";
    const mode_t umaskBefore = umask(022);
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const std::string fileId = OnlyFileIdIn({"C:", "Users", "ann"});
    ASSERT_FALSE(fileId.empty());
    ResponseApiBase saved;
    EXPECT_EQ(BackendApi::RequestR5UserFileTreeDownloadFile(&options_, kHostGuid, fileId.c_str(),
                                                            "", "", "ann/a.txt", "D:\\Restored",
                                                            &saved),
              0);
    umask(umaskBefore);

    for (const std::string& path : {cookie, std::string("D:\\Restored\\ann"),
                                     std::string("D:\\Restored\\ann\\a.txt")}) {
        struct stat facts {};
        ASSERT_EQ(stat(sandbox_.HostPath(path).c_str(), &facts), 0) << path;
        EXPECT_EQ(facts.st_mode & 077, 0u) << path << " " << std::oct << facts.st_mode;
    }
    // libcurl wrote the jar over the file made for it, and kept its rights.
    EXPECT_NE(sandbox_.ReadFile(cookie).find("Netscape HTTP Cookie File"), std::string::npos);
    EXPECT_EQ(sandbox_.ReadFile(cookie).find("planted"), std::string::npos);
    EXPECT_EQ(ApiBase::PrepareCookieFile(kCookiesRead, cookie, -1), sandbox_.HostPath(cookie))
        << "the file the browse made is read";
}

// What the user types goes into the request body escaped: the body stays
// one JSON object whatever the text holds.
TEST_F(RestClientTest, ASearchTextWithQuotesAndBackslashesStaysItsOwnValue) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    CallWaiter waiter;
    ResponseApiUserR5BuildFileTree_SearchFiles found;
    ASSERT_EQ(BackendApi::RequestR5UserFileTreeSearchFiles(&options_, nullptr, kHostGuid, "", "",
                                                           "a\", \"hguid\": \"x\\", &found),
              kResultRequestPending);
    ASSERT_TRUE(waiter.WaitFor(kApiUserR5MobileSearchFiles, 1));
    EXPECT_EQ(waiter.CodeOfLast(kApiUserR5MobileSearchFiles), 0);
    ASSERT_NE(found.Table(), nullptr);
    EXPECT_TRUE(found.Table()->entries.empty());
}

}  // namespace
}  // namespace restapipp
