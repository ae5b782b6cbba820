// Restores end to end against the local data centre started as a real
// process: a computer's files backed up to its vault, chosen in the remote
// tree, restored through the restore registry's driver to another folder
// and to their original place; a restore stopped at several points and
// started again, and one whose process is killed at several points; a
// data centre that sends damaged, short and hostile data; and a tree backed
// up twice by the real file list creator and engine, restored as of a time
// between the two backups, as of now and as of a time before the first.

#include <fcntl.h>
#include <gtest/gtest.h>

#include "qvknownfolders.h"
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "api/r5/response/r5treedata.h"
#include "api/r5/response/responseapiuserr5buildfiletree.h"
#include "config/configmanager.h"
#include "files/qvfile.h"
#include "lib/apicontext.h"
#include "qvdeployment.h"
#include "qvdrives.h"
#include "qvclock.h"
#include "qvfaultyfilesystem.h"
#include "qvlockfile.h"
#include "utils/stringutils.h"
#include "qvprocess.h"
#include "qvprocessid.h"
#include "qvtestpaths.h"
#include "qvwaituntil.h"
#include "state/qvuiutil.h"
#include "restapipp_localdc_test_support.h"
#include "restore_processor/restoreprocessor.h"
#include "restore_processor/restoreprocessormaps.h"

namespace restapipp {
namespace {

namespace fs = std::filesystem;

constexpr char kRestoreTarget[] = "C:\\Restored";
constexpr int64_t kChunkBytes = 64 * 1024;

class RestoreEndToEndTest : public RestClientLocalDcTest {
protected:
    // Files of the computer: equal contents, non-ASCII names, nested
    // folders, an empty file, and a large file stored in chunks.
    void BackUpComputer() {
        std::vector<std::pair<std::string, std::string>> files;
        for (int i = 0; i < 240; ++i) {
            const std::string folder = "C:\\Users\\ann\\docs\\d" + std::to_string(i % 12);
            std::string contents = "file " + std::to_string(i) + "\n";
            contents.append(static_cast<size_t>(i * 37 % 4000), static_cast<char>('a' + i % 26));
            files.push_back({folder + "\\f" + std::to_string(i) + ".txt", contents});
        }
        for (int i = 0; i < 30; ++i)
            files.push_back({"C:\\Users\\ann\\same\\copy" + std::to_string(i) + ".txt", "the same text"});
        files.push_back({"C:\\Users\\ann\\Überprüfung – 報告.txt", "non-ASCII name"});
        files.push_back({"C:\\Users\\ann\\Ünïcödé\\ñame.bin", std::string(5000, '\x7f')});
        files.push_back({"C:\\Users\\ann\\medium.bin", Pattern(300 * 1024, 3)});
        StartWithComputer(files);
        for (const auto& [path, contents] : files)
            expected_[path] = contents;
        BackUpLarge("C:\\Users\\ann\\large.bin", Pattern(5 * kChunkBytes + 1234, 7));
    }

    static std::string Pattern(size_t size, int seed) {
        std::string data(size, '\0');
        uint32_t state = static_cast<uint32_t>(seed) * 2654435761u;
        for (char& byte : data) {
            state = state * 1103515245u + 12345u;
            byte = static_cast<char>(state >> 24);
        }
        return data;
    }

    // A large file as the engine stores it: one upload per chunk.
    void BackUpLarge(const std::string& path, const std::string& contents) {
        const size_t chunks = (contents.size() + kChunkBytes - 1) / kChunkBytes;
        for (size_t n = 0; n < chunks; ++n) {
            const std::string piece = contents.substr(n * kChunkBytes, kChunkBytes);
            QvTestDoneLineFields fields;
            fields.hostGuid = kHostGuid;
            fields.fileId = "00000000000fa11e";
            fields.chunkType = '5';
            char sequence[24];
            std::snprintf(sequence, sizeof sequence, "%05zx", n);
            fields.chunkSequence = sequence;
            fields.size = static_cast<int64_t>(piece.size());
            fields.fileName = path;
            const std::string qvff = SuiteQvff(piece, MakeTestDoneLine(fields), kHostGuid);
            ASSERT_FALSE(qvff.empty());
            QvString response;
            QvString reason;
            ASSERT_TRUE(QvHttp::HttpPostQvffFileToVault(
                VaultUrl(kQvVaultUploadPath).c_str(), "vault-token", nullptr,
                TestUploadFileId(fields).c_str(), reinterpret_cast<const unsigned char*>(qvff.data()),
                static_cast<int32_t>(qvff.size()), &response, 60000, &reason, 100, nullptr, true, nullptr))
                << reason.GetCStr();
        }
        expected_[path] = contents;
    }

    // Where a restored file lands.
    static std::string Restored(const std::string& original, bool toFolder) {
        return toFolder ? std::string(kRestoreTarget) + "\\C" + original.substr(2) : original;
    }

    // The id of the folder the names lead to from the top of the computer's
    // tree as of the time ("" for the latest); "" when a name is not found.
    std::string FolderId(const char* hostGuid, std::initializer_list<const char*> names, const std::string& asOf) {
        std::string id = "0";
        for (const char* name : names) {
            ResponseApiUserR5BuildFileTree_LoadTree folder;
            EXPECT_EQ(BackendApi::RequestR5UserFileTreeLoadTree(&options_, hostGuid, "", id.c_str(), "", asOf.c_str(),
                                                                kExecutionSynchronous, false, &folder),
                      0);
            std::string next;
            if (folder.folder) {
                for (const auto& child : folder.folder->children) {
                    if (child->folderName == name)
                        next = child->folderId;
                }
            }
            if (next.empty())
                return "";
            id = next;
        }
        return id;
    }

    // Chooses every file of "C:\Users\ann" and asks for a restore to the
    // destination, at most chunksPerRequest chunks to a vault request; its
    // restore id.
    std::string StartRestore(RestoreDestinationType type, const std::string& restoreId,
                             int64_t chunksPerRequest = ConfigRestore::kDefaultDownloadBatchSizeLimit) {
        ConfigRestore& settings = ConfigManager::GetInstance().restore;
        {
            auto lock = settings.Lock();
            settings.SetDestinationType(type);
            settings.SetDestinationFolder(type == kDestinationFolder ? kRestoreTarget : "");
            settings.GetDownloadFilesSettings().retry_interval = 0;
            settings.GetDownloadFilesSettings().retryCount = 3;
            settings.GetDownloadCandidateListSettings().retry_interval_sec = hunkRetrySeconds_;
            settings.SetMaxThreadCount(3);
            settings.SetDownloadBatchSizeLimit(chunksPerRequest);
        }
        const std::string id = FolderId(kHostGuid, {"C:", "Users", "ann"}, "");
        ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects ticked;
        EXPECT_EQ(BackendApi::RequestR5UserFileTreeUpdateFileSystemObject(
                      &options_, kHostGuid, id.c_str(), "", "", kApiUserR5UpdateFolder, true, &ticked),
                  0);
        SetBehaviour({{"restoreId", restoreId}, {"statusPolls", 1}, {"hunkBytes", 2000}});
        ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList assigned;
        EXPECT_EQ(BackendApi::RequestR5UserFileTreeAssignRestoreIdCreateCandidateList(
                      &options_, &ApiContext::GetInstance(false).session, kHostGuid, "", "", &assigned),
                  0);
        return assigned.restoreId;
    }

    RestoreProcessorMaps& Registry() { return RestoreProcessorMaps::GetInstance(); }

    // The downloadHunks retry interval of the restores started next.
    double hunkRetrySeconds_ = 0;

    // Drives the registry as the REST worker thread does until the restore
    // has ended (or stop says so); its final state, -1 when it never ended.
    int32_t Drive(const std::string& restoreId, const std::function<bool(RestoreProcessor*)>& stop = nullptr) {
        Registry().active.loaderThread = QvGetCurrentThreadId();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            Registry().active.Tick();
            for (int32_t state : {kRestoreStateCompletedSuccess, kRestoreStateCompletedFailed}) {
                if (Registry().MapOfState(state).FindByRestoreId(restoreId) != nullptr)
                    return state;
            }
            if (stop) {
                std::lock_guard<std::recursive_mutex> lock(Registry().active.mutex);
                RestoreProcessor* restore = Registry().active.FindByRestoreId(restoreId);
                if (restore != nullptr && stop(restore))
                    return kRestoreStateActive;
            }
            // The suite's clock moves on a second per round, so that retries
            // and the workers' start-up delays fall due without real waits.
            sandbox_.Clock().Advance(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string log =
            sandbox_.ReadFile(std::string(RestapiSandbox::kLogFolder) + "\\" + restoreId + "\\qvrecover.log");
        std::string lines;
        for (size_t at = 0, end = 0; at < log.size() && lines.size() < 8000; at = end + 1) {
            end = log.find('\n', at);
            if (end == std::string::npos)
                end = log.size();
            const std::string line = log.substr(at, end - at);
            if (line.find("download_file") == std::string::npos && line.find("LogExit") == std::string::npos)
                lines += line.substr(0, 250) + "\n";
        }
        ADD_FAILURE() << "the restore did not end; its log:\n" << lines;
        return -1;
    }

    // As if the program ended and started again: the library stops (its
    // REST worker threads joined, the registry and its download workers
    // gone, the restore's state left as its files hold it), starts afresh,
    // signs in again, and its REST worker threads build the registry from
    // the restore folders.
    void Restart(const std::string& restoreId) {
        ApiContext::ResetForTesting();
        ASSERT_EQ(SignInByPassword(), kResultSignedIn);
        ASSERT_TRUE(QvWaitUntil([] { return RestoreProcessorMaps::registryLoaded.load(); }, 30))
            << "the registry did not load " << restoreId;
    }

    // The restore driver started in a process of its own, its output (both
    // streams) into the host file when one is named; its process id, -1
    // when it did not start.
    static pid_t SpawnDriver(std::vector<std::string> args, const std::string& outputPath = "") {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!outputPath.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        pid_t pid = -1;
        const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return started == 0 ? pid : -1;
    }

    // The files below the restore destination.
    int RestoredFileCount() {
        int count = 0;
        std::error_code error;
        const fs::path target = sandbox_.HostPath(kRestoreTarget);
        for (auto it = fs::recursive_directory_iterator(target, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error))
            count += it->is_regular_file(error) ? 1 : 0;
        return count;
    }

    // The temporary files (".qvnew-" names) anywhere below the restore
    // destination.
    std::vector<std::string> Temporaries() {
        std::vector<std::string> found;
        std::error_code error;
        const fs::path target = sandbox_.HostPath(kRestoreTarget);
        for (auto it = fs::recursive_directory_iterator(target, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (it->path().filename().string().rfind(".qvnew-", 0) == 0)
                found.push_back(fs::relative(it->path(), target).string());
        }
        return found;
    }

    // How many requests a fault switch set with times=kFaultTimes has acted
    // on so far.
    static constexpr int kFaultTimes = 100000;
    int FaultAnswers(const std::string& endpoint) {
        const nlohmann::json status = nlohmann::json::parse(Control("GET", "localdc/status", ""), nullptr, false);
        if (!status.is_object() || !status.contains("faults") || !status["faults"].is_array())
            return -1;
        for (const nlohmann::json& fault : status["faults"]) {
            if (fault.value("endpoint", "") == endpoint)
                return kFaultTimes - fault.value("remaining", kFaultTimes);
        }
        return kFaultTimes;  // used up, and gone
    }

    // Every backed-up file at its restored place, byte for byte, with the
    // time the backup recorded.
    void ExpectRestored(bool toFolder) {
        int wrong = 0;
        for (const auto& [path, contents] : expected_) {
            const std::string restored = Restored(path, toFolder);
            if (sandbox_.ReadFile(restored) != contents && ++wrong <= 5)
                ADD_FAILURE() << "not restored: " << restored;
        }
        EXPECT_EQ(wrong, 0);
        const fs::path one = sandbox_.HostPath(Restored("C:\\Users\\ann\\medium.bin", toFolder));
        std::error_code error;
        const auto written = fs::last_write_time(one, error);
        ASSERT_FALSE(error) << one;
        EXPECT_GT(std::chrono::duration_cast<std::chrono::hours>(fs::file_time_type::clock::now() - written)
                      .count(),
                  24)
            << "the file keeps the time of its backup, which lies in the past";
    }

    // Every host file below the sandbox's "C:" but the restore's own
    // folders and the destination, with its contents.
    std::map<std::string, std::string> Outside(const std::string& skip) {
        std::map<std::string, std::string> seen;
        const fs::path root = sandbox_.HostPath("C:\\");
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            const std::string relative = fs::relative(it->path(), root).string();
            // The restore client's own folders (the user's keeps its session
            // cookie) are not outside.
            if (relative.rfind("ProgramData", 0) == 0 || relative.rfind("Windows", 0) == 0 ||
                relative.rfind("Users/" + qvhost::GetCurrentUserName() + "/AppData/Local/Quorvane", 0) == 0 ||
                (!skip.empty() && relative.rfind(skip, 0) == 0)) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_regular_file())
                seen[relative] = sandbox_.ReadFile("C:\\" + relative);
        }
        return seen;
    }

    // The paths that differ between two views of the disk.
    static std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                            const std::map<std::string, std::string>& after) {
        std::vector<std::string> changed;
        for (const auto& [path, contents] : after) {
            const auto found = before.find(path);
            if (found == before.end() || found->second != contents)
                changed.push_back(path);
        }
        for (const auto& [path, contents] : before) {
            if (after.count(path) == 0)
                changed.push_back(path);
        }
        if (changed.size() > 5)
            changed.resize(5);
        return changed;
    }

    std::map<std::string, std::string> expected_;
};

TEST_F(RestoreEndToEndTest, RestoresAComputersFilesToAnotherFolderAndToTheirOriginalPlace) {
    BackUpComputer();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const auto before = Outside("Restored");

    const std::string id = StartRestore(kDestinationFolder, "r_to_folder");
    ASSERT_EQ(id, "r_to_folder");
    ASSERT_EQ(Drive(id), kRestoreStateCompletedSuccess);
    ExpectRestored(true);
    EXPECT_EQ(Changed(before, Outside("Restored")), std::vector<std::string>{})
        << "nothing outside the destination changes";
    EXPECT_EQ(sandbox_.ReadFile(std::string(RestapiSandbox::kRestoreFolder) +
                                "\\completedSuccess\\r_to_folder\\skipped_files.txt"),
              "");

    // The original place, over changed and missing files.
    for (const auto& [path, contents] : expected_)
        ASSERT_TRUE(sandbox_.WriteFile(path, "changed since the backup"));
    fs::remove(sandbox_.HostPath("C:\\Users\\ann\\large.bin"));
    const std::string again = StartRestore(kDestinationOriginalLocationAndOverwrite, "r_in_place");
    ASSERT_EQ(Drive(again), kRestoreStateCompletedSuccess);
    ExpectRestored(false);
}

// A restore stopped while its hunks arrive, and again twice while its files
// arrive, goes on from its state files and ends the same.
TEST_F(RestoreEndToEndTest, ARestoreStoppedAndStartedAgainEndsTheSame) {
    BackUpComputer();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    // Files arrive in batches of 30, so that the restore can be stopped
    // between them.
    const std::string id = StartRestore(kDestinationFolder, "r_resumed", 30);
    ASSERT_EQ(Drive(id, [](RestoreProcessor* restore) {
                  return restore->currentAction.load() >= kRestoreActionDownloadHunks;
              }),
              kRestoreStateActive);
    const int listsMade = RequestsFor("api2/user_r5_build_file_tree:assign_restore_id_and_create_candidate_list");
    Restart(id);
    {
        // The REST worker threads drive it on from where its files left it
        // (never from the start again).
        std::lock_guard<std::recursive_mutex> lock(Registry().active.mutex);
        RestoreProcessor* loaded = Registry().active.FindByRestoreId(id);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->restoreState.load(), kRestoreStateActive);
        EXPECT_GE(loaded->currentAction.load(), kRestoreActionDownloadHunks);
        EXPECT_TRUE(loaded->candidateListResponse.hunkInfo.data != nullptr);
    }
    EXPECT_EQ(RequestsFor("api2/user_r5_build_file_tree:assign_restore_id_and_create_candidate_list"), listsMade);
    int stops = 0;
    int32_t state = Drive(id, [&](RestoreProcessor* restore) {
        return restore->progressInfo.files.GetValue(kCounterDownloaded) > 40.0 * (stops + 1);
    });
    while (state == kRestoreStateActive && stops < 2) {
        ++stops;
        Restart(id);
        state = Drive(id, [&](RestoreProcessor* restore) {
            return restore->progressInfo.files.GetValue(kCounterDownloaded) > 40.0 * (stops + 1) &&
                   stops < 2;
        });
    }
    ASSERT_EQ(state, kRestoreStateCompletedSuccess);
    EXPECT_GE(stops, 1);
    ExpectRestored(true);
}

// The restore in a process of its own (as the restore client runs it),
// killed outright while its candidate list arrives, while a batch of files
// is fetched and while fetched files are placed, and started again after
// each kill: it goes on from its state files and ends with every file
// whole, none skipped, and nothing outside the destination touched.
TEST_F(RestoreEndToEndTest, ARestoreKilledAtSeveralPointsResumesAndEndsTheSame) {
    BackUpComputer();
    const auto before = Outside("Restored");
    // The list in hunks of 2000 bytes; batches of 30 files.
    SetBehaviour({{"restoreId", "r_killed"}, {"statusPolls", 1}, {"hunkBytes", 2000}});
    std::vector<std::string> args = {QV_RESTORE_DRIVER_PATH, kEmail, kPassword, kHostGuid, "C:\\Users\\ann",
                                     kRestoreTarget, "3", "30", "--quick-retries"};

    const std::string restoreFolder = std::string(RestapiSandbox::kRestoreFolder) + "\\active\\r_killed";
    const auto entries = [&](const std::string& folder) { return sandbox_.CountEntries(folder); };
    const auto restoredFiles = [&] { return RestoredFileCount(); };
    // Each point is held by the data centre itself: it answers the first
    // requests of an endpoint at once and keeps the next ones, not yet
    // looked at, until the test releases them, and the driver is killed
    // once the data centre holds its request (the process, however slowly
    // it runs, is then in that request). The
    // placing of fetched files has no request of its own: there the driver
    // stops by itself when it first reads a staged chunk to join it into the
    // large file beneath the destination, and says so in a host file.
    const std::string placing = sandbox_.Root() + "/placing.txt";
    struct KillPoint {
        const char* name;
        const char* fault;
        std::function<bool()> reached;
    };
    const std::vector<KillPoint> points = {
        {"while the candidate list's hunks arrive", "restore_hunks:hold=120000,after=2",
         [&] { return Held("restore_hunks") >= 1 && entries(restoreFolder + "\\hunks") >= 2; }},
        {"while a batch of files is fetched", "api/download_r5_files_from_vault:hold=120000,after=2",
         [&] { return Held("api/download_r5_files_from_vault") >= 1; }},
        {"while fetched files are placed", "", [&] { return fs::exists(placing); }},
    };
    for (const KillPoint& point : points) {
        ClearFaults();
        std::vector<std::string> pointArgs = args;
        if (*point.fault != '\0')
            SetFault(point.fault);
        else
            pointArgs.push_back("--stop-when-placing=" + placing);
        const pid_t pid = SpawnDriver(pointArgs);
        ASSERT_GT(pid, 0);
        bool reached = false;
        bool ended = false;
        QvWaitUntil(
            [&] {
                reached = point.reached();
                ended = !reached && waitpid(pid, nullptr, WNOHANG) == pid;
                return reached || ended;
            },
            60);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // The killed driver's held requests are answered to no one.
        ClearFaults();
        Release();
        ASSERT_TRUE(reached && !ended) << "the restore was not caught " << point.name;
        if (*point.fault == '\0') {
            EXPECT_EQ(Temporaries().size(), 1u) << "the large file's temporary, half written, " << point.name;
        }
        EXPECT_LT(restoredFiles(), static_cast<int>(expected_.size())) << point.name;
        EXPECT_NE(sandbox_.ReadFile(Restored("C:\\Users\\ann\\large.bin", true)), expected_["C:\\Users\\ann\\large.bin"])
            << "the large file was whole " << point.name;
    }
    EXPECT_EQ(HeldTooLong(), 0) << "a held request went on without its release";

    std::string output;
    int exitCode = -1;
    ASSERT_TRUE(QvLocalDcProcess::Run(args, &output, &exitCode));
    EXPECT_EQ(output, "RESULT=success RESTORE=r_killed\n");
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(RequestsFor("api2/user_r5_build_file_tree:assign_restore_id_and_create_candidate_list"), 1)
        << "each start goes on with the restore it made";
    ExpectRestored(true);
    EXPECT_EQ(Temporaries(), std::vector<std::string>{}) << "the resumed restore left a temporary file behind";
    EXPECT_EQ(Changed(before, Outside("Restored")), std::vector<std::string>{})
        << "nothing outside the destination changes";
    EXPECT_EQ(sandbox_.ReadFile(std::string(RestapiSandbox::kRestoreFolder) +
                                "\\completedSuccess\\r_killed\\skipped_files.txt"),
              "");
}

// Objects whose bytes do not match their SHA-1, and a hunk cut short, are
// fetched again; the restore ends with every file intact, none skipped and
// none given up as unavailable (while one worker applies the damaged reply
// the others check files and ask for the objects again: each damaged
// delivery costs one retry of the three).
TEST_F(RestoreEndToEndTest, DamagedObjectsAndAShortHunkAreFetchedAgain) {
    BackUpComputer();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    SetBehaviour({{"corruptVaultReplies", 2}});
    SetFault("restore_hunks:short,times=1");
    const std::string id = StartRestore(kDestinationFolder, "r_damaged");
    ASSERT_EQ(Drive(id), kRestoreStateCompletedSuccess);
    const std::string log =
        sandbox_.ReadFile(std::string(RestapiSandbox::kLogFolder) + "\\" + id + "\\qvrecover.log");
    std::string lines;
    for (const char* word : {"skipping", "is unavailable"}) {
        for (size_t at = log.find(word); at != std::string::npos && lines.size() < 3000;
             at = log.find(word, at + 1)) {
            const size_t start = log.rfind('\n', at) + 1;
            lines += log.substr(start, log.find('\n', at) - start) + "\n";
        }
    }
    EXPECT_EQ(lines, "");
    ExpectRestored(true);
    // Every hunk of the list (2000 bytes each) once, and the one cut short
    // once more.
    const std::string list = StoredFile("r5restores/" + id + "/candidate_list.zip");
    const int hunks = static_cast<int>((list.size() + 1999) / 2000);
    ASSERT_GT(hunks, 1);
    EXPECT_EQ(RequestsFor("restore_hunks"), hunks + 1);
}

// A hunk that the data centre keeps refusing (404; 401, which is no
// forgotten session: hunks go without the session) or keeps sending cut
// short is tried again at most ten times; then the restore ends failed
// with the hunk's error, and no sign-in is waited for.
struct KeptHunkFault {
    const char* name;
    const char* fault;
    int32_t kind;
    int32_t code;
};

// Each fault in a data centre of its own: a hunk request of one case that
// is still on its way when that restore ends would otherwise be counted
// against the next.
class AHunkThatKeepsFailing : public RestoreEndToEndTest, public ::testing::WithParamInterface<KeptHunkFault> {};

TEST_P(AHunkThatKeepsFailing, EndsTheRestoreAfterItsRetries) {
    const KeptHunkFault& c = GetParam();
    BackUpComputer();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    SetFault(std::string("restore_hunks:") + c.fault + ",times=" + std::to_string(kFaultTimes));
    const std::string id = StartRestore(kDestinationFolder, std::string("r_hunk_") + c.name);
    ASSERT_EQ(Drive(id), kRestoreStateCompletedFailed);
    {
        std::lock_guard<std::recursive_mutex> lock(Registry().failure.mutex);
        RestoreProcessor* restore = Registry().failure.FindByRestoreId(id);
        ASSERT_NE(restore, nullptr);
        const RestoreProcessorAction* hunks = restore->Action(kRestoreActionDownloadHunks);
        EXPECT_EQ(hunks->state.load(), kRestoreStateCompletedFailed);
        EXPECT_EQ(hunks->Error().kind, c.kind);
        EXPECT_EQ(hunks->Error().code, c.code);
        EXPECT_LE(hunks->retry.retryCount, 10.0);
    }
    const std::string list = StoredFile("r5restores/" + id + "/candidate_list.zip");
    const int hunkCount = static_cast<int>((list.size() + 1999) / 2000);
    ASSERT_GT(hunkCount, 1);
    // The ten retries belong to the download action, not to each hunk: on a
    // busy machine the hunks fail at different times and a round may start
    // only some of them again. Whatever the timing, the first tries and ten
    // rounds of at least one hunk each were made, and no hunk went past its
    // first try and ten more.
    const int answered = FaultAnswers("restore_hunks");
    EXPECT_GE(answered, hunkCount + 10) << "the hunks were tried again";
    EXPECT_LE(answered, 11 * hunkCount) << "each hunk at most once and ten times again";
    const std::string log =
        sandbox_.ReadFile(std::string(RestapiSandbox::kLogFolder) + "\\" + id + "\\qvrecover.log");
    EXPECT_NE(log.find("failed, retry is not allowed, retry info: type: available,retryCount: 10,max_retryCount: 10"),
              std::string::npos);
    EXPECT_EQ(log.find("waits for the account to sign in again"), std::string::npos);
    EXPECT_EQ(RestoredFileCount(), 0);
    ClearFaults();
}

INSTANTIATE_TEST_SUITE_P(RestoreEndToEndTest, AHunkThatKeepsFailing,
                         ::testing::Values(KeptHunkFault{"refused", "status=404", kErrorHttpResponse, 404},
                                           KeptHunkFault{"unauthorized", "status=401", kErrorHttpResponse, 401},
                                           KeptHunkFault{"cut", "short", kErrorNetwork, 18}),
                         [](const ::testing::TestParamInfo<KeptHunkFault>& info) { return std::string(info.param.name); });

// A hunk file the disk refuses to create is no fault of the data centre:
// the hunk is fetched again after a few seconds that grow with each refusal,
// not after the downloadHunks retry interval (here its default, five
// minutes), so that a refusal of a few seconds is ridden out; a disk that
// keeps refusing ends the restore with the file system error, which the
// progress page shows.
struct RefusedHunkFile {
    const char* name;
    int refusals;  // refused opens of hunk files, counted
    int32_t ending;
    int64_t refusedMillis = 0;  // or: every open refused for this long on the suite's clock
};

// Refuses the opens of hunk files for a time on the suite's clock, from the
// first one refused.
class HunkFolderRefusedFor : public QvFaultyFileSystem {
public:
    void RefuseFor(int64_t millis) {
        std::lock_guard<std::mutex> lock(mutex_);
        millis_ = millis;
        since_ = -1;
    }
    bool Open(const std::string& path, QvOpenMode mode, QvHostRights rights, int* handle) override {
        if (path.find("\\hunks\\") != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            const int64_t now = qvhost::GetClock()->MonotonicMilliseconds();
            if (millis_ > 0 && since_ < 0)
                since_ = now;
            if (millis_ > 0 && now - since_ < millis_) {
                *handle = -1;
                QvFileSystem::SetLastError(112);
                return false;
            }
        }
        return QvFaultyFileSystem::Open(path, mode, rights, handle);
    }

private:
    std::mutex mutex_;
    int64_t millis_ = 0;
    int64_t since_ = -1;
};

class AHunkFileTheDiskRefuses : public RestoreEndToEndTest,
                                public ::testing::WithParamInterface<RefusedHunkFile> {};

TEST_P(AHunkFileTheDiskRefuses, IsTriedAgainSoonAndTheRestoreGoesOnOrEndsSayingSo) {
    const RefusedHunkFile& c = GetParam();
    BackUpComputer();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    // The library's worker threads outlive the test and may be inside a
    // call on the file system at any moment: the faulty one is never
    // destroyed, only installed for the test and taken out after it.
    static HunkFolderRefusedFor* const disk = new HunkFolderRefusedFor();
    QvFileSystem::Install(disk);
    disk->FailOpens(c.refusals, 112, "\\hunks\\");
    disk->RefuseFor(c.refusedMillis);
    struct TakeOut {
        ~TakeOut() {
            disk->FailOpens(0, 0, "");
            disk->RefuseFor(0);
            QvFileSystem::Install(nullptr);
        }
    } takeOut;
    hunkRetrySeconds_ = 300;
    const std::string restoreId = StartRestore(kDestinationFolder, std::string("r_hunk_file_") + c.name);
    ASSERT_EQ(Drive(restoreId), c.ending);
    std::lock_guard<std::recursive_mutex> lock(Registry().MapOfState(c.ending).mutex);
    RestoreProcessor* restore = Registry().MapOfState(c.ending).FindByRestoreId(restoreId);
    ASSERT_NE(restore, nullptr);
    const RestoreProcessorAction* hunks = restore->Action(kRestoreActionDownloadHunks);
    EXPECT_EQ(hunks->retry.retryCount, 0.0) << "the hunk waited for the data centre's retry interval";
    if (c.ending == kRestoreStateCompletedSuccess) {
        EXPECT_EQ(hunks->state.load(), kRestoreStateCompletedSuccess);
        ExpectRestored(true);
    } else {
        EXPECT_EQ(hunks->state.load(), kRestoreStateCompletedFailed);
        EXPECT_EQ(hunks->Error().kind, kErrorFileSystem) << hunks->Error().ToString();
        EXPECT_NE(hunks->Error().ToString().find("the hunk file could not be written"), std::string::npos)
            << hunks->Error().ToString();
        EXPECT_EQ(RestoredFileCount(), 0);
        // Only after the tries, spaced over half a minute.
        const std::string log = sandbox_.ReadFile(std::string(RestapiSandbox::kLogFolder) + "\\" +
                                                  restoreId + "\\qvrecover.log");
        EXPECT_NE(log.find("try 6 of 6 follows in 16 s"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(RestoreEndToEndTest, AHunkFileTheDiskRefuses,
                         ::testing::Values(RefusedHunkFile{"once", 1, kRestoreStateCompletedSuccess},
                                           RefusedHunkFile{"twice", 2, kRestoreStateCompletedSuccess},
                                           RefusedHunkFile{"for_five_seconds", 0, kRestoreStateCompletedSuccess,
                                                           5000},
                                           RefusedHunkFile{"always", 1000, kRestoreStateCompletedFailed}),
                         [](const ::testing::TestParamInfo<RefusedHunkFile>& info) { return std::string(info.param.name); });

// A hunk folder whose files cannot be looked at after their download said
// they arrived: no short download, and no reason to wait for the data
// centre's retry interval; the restore ends with the disk's failure once
// the hunks' own tries are used up.
TEST_F(RestoreEndToEndTest, AHunkFolderThatCannotBeUsedEndsTheRestoreWithTheDisksReason) {
    BackUpComputer();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    static QvFaultyFileSystem* const disk = new QvFaultyFileSystem();
    QvFileSystem::Install(disk);
    disk->FailFactsOf("\\hunks\\", 1 << 30, 23);
    struct TakeOut {
        ~TakeOut() {
            disk->FailFactsOf("", 0);
            QvFileSystem::Install(nullptr);
        }
    } takeOut;
    hunkRetrySeconds_ = 300;
    const std::string restoreId = StartRestore(kDestinationFolder, "r_hunk_folder_unusable");
    ASSERT_EQ(Drive(restoreId), kRestoreStateCompletedFailed);
    std::lock_guard<std::recursive_mutex> lock(Registry().MapOfState(kRestoreStateCompletedFailed).mutex);
    RestoreProcessor* restore = Registry().MapOfState(kRestoreStateCompletedFailed).FindByRestoreId(restoreId);
    ASSERT_NE(restore, nullptr);
    const RestoreProcessorAction* hunks = restore->Action(kRestoreActionDownloadHunks);
    EXPECT_EQ(hunks->retry.retryCount, 0.0) << "the hunk waited for the data centre's retry interval";
    EXPECT_EQ(hunks->Error().kind, kErrorFileSystem) << hunks->Error().ToString();
    EXPECT_EQ(hunks->Error().ToString().find("wrong size"), std::string::npos) << hunks->Error().ToString();
    EXPECT_EQ(RestoredFileCount(), 0);
}

// Two programs started on one restore: the one that finds the restore's
// folder locked by the other leaves it alone (it neither loads nor moves
// it); once the other has ended, the restore is taken over and completes.
TEST_F(RestoreEndToEndTest, ASecondProgramLeavesARestoreUnderWayAlone) {
    BackUpComputer();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const std::string id = StartRestore(kDestinationFolder, "r_two_programs", 30);
    ASSERT_EQ(Drive(id, [](RestoreProcessor* restore) {
                  return restore->currentAction.load() >= kRestoreActionDownloadHunks;
              }),
              kRestoreStateActive);
    std::string folder;
    {
        std::lock_guard<std::recursive_mutex> lock(Registry().active.mutex);
        RestoreProcessor* restore = Registry().active.FindByRestoreId(id);
        ASSERT_NE(restore, nullptr);
        folder = StringUtils::WideToUtf8(restore->RestoreFolder());
    }
    ApiContext::ResetForTesting();
    // The other program, working on the restore.
    const qvhost::LockFileHandle other =
        qvhost::CreateLockFileExclusively((folder + "\\restore.lock").c_str(), true);
    ASSERT_NE(other, qvhost::kInvalidLockFile);
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    ASSERT_TRUE(QvWaitUntil([] { return RestoreProcessorMaps::registryLoaded.load(); }, 30));
    for (int round = 0; round < 5; ++round) {
        Registry().active.Tick();
        sandbox_.Clock().Advance(1000);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(Registry().active.mutex);
        EXPECT_EQ(Registry().active.FindByRestoreId(id), nullptr) << "loaded beside the other program";
    }
    EXPECT_TRUE(std::filesystem::exists(sandbox_.HostPath(folder + "\\restore_info.json")));
    qvhost::CloseLockFile(other);  // the other program ends
    Restart(id);
    ASSERT_EQ(Drive(id), kRestoreStateCompletedSuccess);
    ExpectRestored(true);
}

// A restore under way whose lock file cannot be made when the program
// starts (a full disk) is no other program's: it is not dropped as one
// worked on elsewhere, the log says why it waits, nothing is done on it
// without its lock, and once the lock can be made it completes.
TEST_F(RestoreEndToEndTest, ARestoreWhoseLockFileCannotBeMadeIsKeptAndSaysWhy) {
    BackUpComputer();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const std::string id = StartRestore(kDestinationFolder, "r_lock_not_made", 30);
    ASSERT_EQ(Drive(id, [](RestoreProcessor* restore) {
                  return restore->currentAction.load() >= kRestoreActionDownloadHunks;
              }),
              kRestoreStateActive);
    ApiContext::ResetForTesting();
    static std::atomic<bool> refuse{true};
    refuse = true;
    RestoreProcessor::folderLockMaker = [](const char* path, bool hold, bool* taken) {
        if (refuse.load()) {
            *taken = false;
            return qvhost::kInvalidLockFile;
        }
        return qvhost::CreateLockFileExclusively(path, hold, taken);
    };
    struct PutBack {
        ~PutBack() { RestoreProcessor::folderLockMaker = &qvhost::CreateLockFileExclusively; }
    } putBack;
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    ASSERT_TRUE(QvWaitUntil([] { return RestoreProcessorMaps::registryLoaded.load(); }, 30));
    int32_t action = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(Registry().active.mutex);
        RestoreProcessor* restore = Registry().active.FindByRestoreId(id);
        ASSERT_NE(restore, nullptr) << "dropped as if another program worked on it";
        EXPECT_FALSE(restore->HoldsFolderLock());
        action = restore->currentAction.load();
    }
    for (int round = 0; round < 5; ++round) {
        Registry().active.Tick();
        sandbox_.Clock().Advance(1000);
    }
    {
        std::lock_guard<std::recursive_mutex> lock(Registry().active.mutex);
        RestoreProcessor* restore = Registry().active.FindByRestoreId(id);
        ASSERT_NE(restore, nullptr);
        EXPECT_EQ(restore->currentAction.load(), action) << "worked on without its lock";
    }
    // Every log of the client, wherever the line went.
    std::string log;
    for (const auto& entry :
         fs::recursive_directory_iterator(sandbox_.HostPath(RestapiSandbox::kLogFolder))) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path());
            log += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    EXPECT_EQ(log.find("is worked on by another program"), std::string::npos);
    EXPECT_NE(log.find("its lock file could not be made"), std::string::npos);
    refuse = false;
    ASSERT_EQ(Drive(id), kRestoreStateCompletedSuccess);
    ExpectRestored(true);
}

// A candidate-list archive with an entry that leads out of the restore's
// folder ends the restore; nothing is written outside.
TEST_F(RestoreEndToEndTest, AHostileCandidateListArchiveIsRefused) {
    BackUpComputer();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const auto before = Outside("Restored");
    SetBehaviour({{"hostileEntry", "..\\..\\x"}});
    const std::string id = StartRestore(kDestinationFolder, "r_hostile");
    ASSERT_EQ(Drive(id), kRestoreStateCompletedFailed);
    EXPECT_EQ(Changed(before, Outside("Restored")), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(sandbox_.HostPath(std::string(RestapiSandbox::kRestoreFolder) + "\\x")));
    EXPECT_FALSE(fs::exists(sandbox_.HostPath(std::string(RestapiSandbox::kDataFolder) + "\\x")));
}

// The driver ends with a clear word and its own exit code when it cannot
// restore: a wrong password, a folder the computer does not have. The
// session it opened is closed before it exits, and nothing crashes at
// exit (the library's process-wide state goes after the TLS library's).
class RestoreProgramEndTest : public RestoreEndToEndTest {};

TEST_F(RestoreProgramEndTest, TheDriverClosesItsSessionAndExitsCleanlyWhenItCannotRestore) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}});
    const struct {
        const char* name;
        const char* password;
        const char* folder;
        const char* said;
    } cases[] = {
        {"wrong password", "not the password", "C:\\Users\\ann", "qvrestoredriver: not signed in"},
        {"missing folder", kPassword, "C:\\Users\\bob", "qvrestoredriver: the computer has no folder C:\\Users\\bob"},
    };
    int closedBefore = 0;
    for (const auto& c : cases) {
        const std::string command = std::string("\"") + QV_RESTORE_DRIVER_PATH + "\" \"" + kEmail + "\" \"" +
                                    c.password + "\" " + kHostGuid + " \"" + c.folder + "\" \"C:\\Restored\" 2 30";
        const qvhost::CapturedRun run = qvhost::RunAndCapture(command, true, 120000);
        ASSERT_TRUE(run.started && !run.timedOut) << c.name;
        EXPECT_EQ(run.exitCode, 2) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << c.name << "\n" << run.output;
        const int closed = RequestsFor("r7api/v1/r7_close_session");
        EXPECT_EQ(closed - closedBefore, 1) << c.name << ": the session it opened is closed";
        closedBefore = closed;
    }
}

// A restore that could not bring back every file it was asked for (one
// went from the vault after the candidate list was made) restores the
// others and ends failed, saying how many; the driver, reporting it, exits
// non-zero.
TEST_F(RestoreProgramEndTest, ARestoreThatGaveFilesUpEndsFailedAndSaysHowMany) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"},
                       {"C:\\Users\\ann\\b.txt", "beta"},
                       {"C:\\Users\\ann\\gone.txt", "gone from the vault"}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const std::string id = StartRestore(kDestinationFolder, "r_given_up");
    int removed = 0;
    const fs::path vault = fs::path(sandbox_.Root()) / "dc" / "storage" / "vault" / kHostGuid;
    for (const auto& object : fs::directory_iterator(vault)) {
        for (const auto& piece : fs::directory_iterator(object.path())) {
            std::ifstream in(piece.path() / "doneline.txt", std::ios::binary);
            const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (line.find("\\gone.txt") != std::string::npos)
                removed += fs::remove(piece.path() / "data") ? 1 : 0;
        }
    }
    ASSERT_EQ(removed, 1);
    ASSERT_EQ(Drive(id), kRestoreStateCompletedFailed);
    {
        std::lock_guard<std::recursive_mutex> lock(Registry().MapOfState(kRestoreStateCompletedFailed).mutex);
        RestoreProcessor* restore = Registry().MapOfState(kRestoreStateCompletedFailed).FindByRestoreId(id);
        ASSERT_NE(restore, nullptr);
        RestoreProcessorAction* last = restore->GetLastCompletedAction();
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->action.load(), kRestoreActionDownloadFiles);
        EXPECT_NE(last->Error().ToString().find("1 of 3 files could not be restored"), std::string::npos)
            << last->Error().ToString();
    }
    EXPECT_EQ(sandbox_.ReadFile(Restored("C:\\Users\\ann\\a.txt", true)), "alpha");
    EXPECT_EQ(sandbox_.ReadFile(Restored("C:\\Users\\ann\\b.txt", true)), "beta");
    EXPECT_FALSE(fs::exists(sandbox_.HostPath(Restored("C:\\Users\\ann\\gone.txt", true))));

    // The driver finds the restore ended so and says it failed.
    ApiContext::ResetForTesting();
    const qvhost::CapturedRun run = qvhost::RunAndCapture(
        std::string("\"") + QV_RESTORE_DRIVER_PATH + "\" \"" + kEmail + "\" \"" + kPassword + "\" " + kHostGuid +
            " \"C:\\Users\\ann\" \"C:\\Restored\" 2 30",
        true, 120000);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("RESULT=failed RESTORE=r_given_up"), std::string::npos) << run.output;
}

// A restore to the original place that keeps the files already there
// leaves them alone, names them among the skipped files, and completes:
// a file kept as the user asked is not one that could not be restored.
// Also when every file of the restore was kept.
TEST_F(RestoreProgramEndTest, FilesKeptInTheOriginalPlaceAsAskedLetTheRestoreComplete) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}, {"C:\\Users\\ann\\b.txt", "beta"}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    struct Case {
        const char* restoreId;
        bool bPresent;
    };
    for (const Case& c : {Case{"r_kept_one", false}, Case{"r_kept_all", true}}) {
        SCOPED_TRACE(c.restoreId);
        ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\a.txt", "alpha"));
        if (c.bPresent)
            ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\b.txt", "beta"));
        else
            fs::remove(sandbox_.HostPath("C:\\Users\\ann\\b.txt"));
        const std::string id = StartRestore(kDestinationOriginalLocationAndSkip, c.restoreId);
        ASSERT_EQ(Drive(id), kRestoreStateCompletedSuccess);
        EXPECT_EQ(sandbox_.ReadFile("C:\\Users\\ann\\a.txt"), "alpha");
        EXPECT_EQ(sandbox_.ReadFile("C:\\Users\\ann\\b.txt"), "beta");
        const std::string skipped = sandbox_.ReadFile(std::string(RestapiSandbox::kRestoreFolder) +
                                                      "\\completedSuccess\\" + id + "\\skipped_files.txt");
        EXPECT_NE(skipped.find("C:\\Users\\ann\\a.txt"), std::string::npos) << skipped;
        EXPECT_EQ(skipped.find("C:\\Users\\ann\\b.txt") != std::string::npos, c.bPresent) << skipped;
        std::lock_guard<std::recursive_mutex> lock(Registry().MapOfState(kRestoreStateCompletedSuccess).mutex);
        RestoreProcessor* restore = Registry().MapOfState(kRestoreStateCompletedSuccess).FindByRestoreId(id);
        ASSERT_NE(restore, nullptr);
        EXPECT_EQ(restore->downloadFileManager.downloadFileList.filesTotals.GetValue(kCounterSkipped),
                  c.bPresent ? 2.0 : 1.0);
    }
}

// A vault that keeps answering with an error ends the restore, with that
// error, once it has failed for a while; it is not asked for ever.
TEST_F(RestoreProgramEndTest, AVaultThatKeepsFailingEndsTheRestoreWithItsError) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const std::string id = StartRestore(kDestinationFolder, "r_vault_down");
    SetFault("api/download_r5_files_from_vault:status=500");
    ASSERT_EQ(Drive(id), kRestoreStateCompletedFailed);
    const int asked = RequestsFor("api/download_r5_files_from_vault");
    std::lock_guard<std::recursive_mutex> lock(Registry().MapOfState(kRestoreStateCompletedFailed).mutex);
    RestoreProcessor* restore = Registry().MapOfState(kRestoreStateCompletedFailed).FindByRestoreId(id);
    ASSERT_NE(restore, nullptr);
    RestoreProcessorAction* last = restore->GetLastCompletedAction();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->action.load(), kRestoreActionDownloadFiles);
    EXPECT_NE(last->Error().ToString().find("500"), std::string::npos) << last->Error().ToString();
    EXPECT_LT(asked, 200) << "the vault was asked " << asked << " times";
}

// A data centre whose every vault reply is damaged (an archive cut short)
// is asked again only as often as the chunks' retries allow: then their
// files are skipped and named, and the restore ends failed, saying how
// many files it could not restore.
TEST_F(RestoreProgramEndTest, ADataCentreThatSendsOnlyDamagedRepliesEndsTheRestoreFailed) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}, {"C:\\Users\\ann\\b.txt", "beta"}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const std::string id = StartRestore(kDestinationFolder, "r_damaged_only");
    SetFault("api/download_r5_files_from_vault:short");
    ASSERT_EQ(Drive(id), kRestoreStateCompletedFailed);
    EXPECT_LE(RequestsFor("api/download_r5_files_from_vault"), 12) << "retried beyond the chunks' retries";
    const std::string skipped = sandbox_.ReadFile(std::string(RestapiSandbox::kRestoreFolder) +
                                                  "\\completedFailed\\" + id + "\\skipped_files.txt");
    EXPECT_NE(skipped.find("C:\\Users\\ann\\a.txt"), std::string::npos) << skipped;
    EXPECT_NE(skipped.find("C:\\Users\\ann\\b.txt"), std::string::npos) << skipped;
    std::lock_guard<std::recursive_mutex> lock(Registry().MapOfState(kRestoreStateCompletedFailed).mutex);
    RestoreProcessor* restore = Registry().MapOfState(kRestoreStateCompletedFailed).FindByRestoreId(id);
    ASSERT_NE(restore, nullptr);
    RestoreProcessorAction* last = restore->GetLastCompletedAction();
    ASSERT_NE(last, nullptr);
    EXPECT_NE(last->Error().ToString().find("2 of 2 files could not be restored"), std::string::npos)
        << last->Error().ToString();
}

// Files enough for several vault requests of a few files each.
static std::vector<std::pair<std::string, std::string>> ManyFiles(int count) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < count; ++i)
        files.push_back({"C:\\Users\\ann\\d" + std::to_string(i % 4) + "\\f" + std::to_string(i) + ".txt",
                         "file " + std::to_string(i) + std::string(static_cast<size_t>(i * 41), 'y')});
    return files;
}

// The vault refuses the restore (403) while several workers fetch its
// files. The restore ends failed with that answer on the thread that drives
// it, once its workers have stopped: its summary is written, and its folder
// moves whole to the failed ones, with nothing left or written under the
// active one.
TEST_F(RestoreProgramEndTest, AVaultThatRefusesTheRestoreMidwayEndsItOnceItsWorkersStopped) {
    StartWithComputer(ManyFiles(60));
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const std::string id = StartRestore(kDestinationFolder, "r_refused", 4);
    SetFault("api/download_r5_files_from_vault:status=403,after=3");
    ASSERT_EQ(Drive(id), kRestoreStateCompletedFailed);
    {
        std::lock_guard<std::recursive_mutex> lock(Registry().MapOfState(kRestoreStateCompletedFailed).mutex);
        RestoreProcessor* restore = Registry().MapOfState(kRestoreStateCompletedFailed).FindByRestoreId(id);
        ASSERT_NE(restore, nullptr);
        RestoreProcessorAction* last = restore->GetLastCompletedAction();
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(last->action.load(), kRestoreActionDownloadFiles);
        EXPECT_NE(last->Error().ToString().find("403"), std::string::npos) << last->Error().ToString();
        EXPECT_FALSE(restore->threadPool.IsAnyWorkerBusy()) << "a worker still fetches for an ended restore";
    }
    const std::string failed = std::string(RestapiSandbox::kRestoreFolder) + "\\completedFailed\\" + id;
    EXPECT_NE(sandbox_.ReadFile(failed + "\\summary.txt"), "") << "the ended restore's summary is written";
    EXPECT_NE(sandbox_.ReadFile(failed + "\\restore_info.json").find("completedFailed"), std::string::npos);
    EXPECT_FALSE(fs::exists(sandbox_.HostPath(std::string(RestapiSandbox::kRestoreFolder) + "\\active\\" + id)))
        << "a worker wrote into the restore's folder after it had moved";
    EXPECT_LT(RestoredFileCount(), 60);
}

// A reply file the restore cannot open (its download folder replaced by a
// file) fails each vault request before it is sent, with this program's
// own result code: a failure that keeps coming ends the restore failed,
// saying why, instead of retrying it for ever.
TEST_F(RestoreProgramEndTest, AReplyFileThatCannotBeOpenedEndsTheRestoreSayingWhy) {
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}});
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const std::string id = StartRestore(kDestinationFolder, "r_no_reply_file");
    ASSERT_TRUE(sandbox_.WriteFile(std::string(RestapiSandbox::kRestoreFolder) + "\\active\\" + id + "\\downloads",
                                   "not a folder"));
    ASSERT_EQ(Drive(id), kRestoreStateCompletedFailed);
    std::lock_guard<std::recursive_mutex> lock(Registry().MapOfState(kRestoreStateCompletedFailed).mutex);
    RestoreProcessor* restore = Registry().MapOfState(kRestoreStateCompletedFailed).FindByRestoreId(id);
    ASSERT_NE(restore, nullptr);
    RestoreProcessorAction* last = restore->GetLastCompletedAction();
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->action.load(), kRestoreActionDownloadFiles);
    EXPECT_NE(last->Error().ToString().find("kept failing"), std::string::npos) << last->Error().ToString();
}

// A restore stopped between its two saves at the end of its assign request
// (createCandidateList completed, the candidate-list poll not yet active)
// goes on at the next start and restores every file. A restore stopped
// before it first saved its state left only its folder: that folder is
// cleared; one whose state file is there but cannot be read stays.
TEST_F(RestoreEndToEndTest, ARestoreStoppedBetweenItsFirstSavesGoesOnAtTheNextStart) {
    auto files = ManyFiles(12);
    files.push_back({"C:\\Users\\ann\\medium.bin", Pattern(300 * 1024, 3)});
    StartWithComputer(files);
    for (const auto& [path, contents] : files)
        expected_[path] = contents;
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const std::string id = StartRestore(kDestinationFolder, "r_between");
    {
        std::lock_guard<std::recursive_mutex> lock(Registry().active.mutex);
        RestoreProcessor* restore = Registry().active.FindByRestoreId(id);
        ASSERT_NE(restore, nullptr);
        ASSERT_EQ(restore->Action(kRestoreActionCreateCandidateList)->state.load(), kRestoreStateCompletedSuccess);
        restore->Action(kRestoreActionGetCandidateListStatus)->state = kRestoreStateIdle;
        restore->currentAction = kRestoreActionCreateCandidateList;
        ASSERT_TRUE(restore->SaveRestoreInfo());
    }
    const std::string active = std::string(RestapiSandbox::kRestoreFolder) + "\\active\\";
    ASSERT_TRUE(sandbox_.WriteFile(active + "r_unsaved\\hunks\\0", "part of a hunk"));
    ASSERT_TRUE(sandbox_.WriteFile(active + "r_unreadable\\restore_info.json\\x", ""));
    Restart(id);
    EXPECT_FALSE(fs::exists(sandbox_.HostPath(active + "r_unsaved"))) << "a restore that never began is cleared";
    EXPECT_TRUE(fs::exists(sandbox_.HostPath(active + "r_unreadable\\restore_info.json\\x")))
        << "a state file that could not be read is no missing one";
    ASSERT_EQ(Drive(id), kRestoreStateCompletedSuccess);
    ExpectRestored(true);
}

// The restore in a process of its own, killed outright at its first steps:
// once the data centre has named it and its folder appears (before its
// state is first saved), and once its state is first saved (its candidate
// list being asked for). Each state such a kill leaves is one the next
// start goes on from: the first restore, which never began, is cleared and
// made again; the second goes on, and ends with every file, leaving no
// other restore folder behind.
TEST_F(RestoreEndToEndTest, ARestoreKilledAtItsFirstStepsEndsAtTheNextStart) {
    auto files = ManyFiles(12);
    files.push_back({"C:\\Users\\ann\\medium.bin", Pattern(300 * 1024, 3)});
    StartWithComputer(files);
    for (const auto& [path, contents] : files)
        expected_[path] = contents;
    const std::vector<std::string> args = {QV_RESTORE_DRIVER_PATH, kEmail, kPassword, kHostGuid, "C:\\Users\\ann",
                                           kRestoreTarget, "3", "30", "--quick-retries"};
    const std::string activeFolder = std::string(RestapiSandbox::kRestoreFolder) + "\\active";
    const std::string restoreFolder = activeFolder + "\\r_early";
    const struct {
        const char* name;
        std::string path;  // killed as soon as it is there
    } points[] = {
        {"once its folder appears", restoreFolder},
        {"once its state is first saved", restoreFolder + "\\restore_info.json"},
    };
    for (const auto& point : points) {
        SetBehaviour({{"restoreId", "r_early"}, {"statusPolls", 3}, {"hunkBytes", 2000}});
        const pid_t pid = SpawnDriver(args);
        ASSERT_GT(pid, 0);
        bool ended = false;
        const bool reached = QvWaitUntil(
            [&] {
                if (fs::exists(sandbox_.HostPath(point.path)))
                    return true;
                ended = waitpid(pid, nullptr, WNOHANG) == pid;
                return ended;
            },
            60);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ASSERT_TRUE(reached && !ended) << "the restore was not caught " << point.name;
        EXPECT_EQ(RestoredFileCount(), 0) << point.name;
    }

    std::string command;
    for (const std::string& arg : args)
        command += (command.empty() ? "\"" : " \"") + arg + "\"";
    const qvhost::CapturedRun run = qvhost::RunAndCapture(command, true, 300000);
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut) << "the restore never ended";
    EXPECT_EQ(run.output, "RESULT=success RESTORE=r_early\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(RequestsFor("api2/user_r5_build_file_tree:assign_restore_id_and_create_candidate_list"), 2)
        << "the restore killed after its first save is the one that goes on";
    ExpectRestored(true);
    EXPECT_EQ(sandbox_.CountEntries(activeFolder), 0) << "a restore folder was left behind";
}

// The candidate list's archive is joined from its hunks and extracted into
// the list the restore works from. A restore killed in the middle of a write
// of either goes on at the next start from a whole archive and a whole list:
// every file restored, none left out, success said only then.
class RestoreListKilledTest : public RestoreEndToEndTest {
protected:
    void KillAtWriteThenRestoreAgain(const std::string& killAt) {
        auto files = ManyFiles(300);
        files.push_back({"C:\\Users\\ann\\medium.bin", Pattern(300 * 1024, 3)});
        StartWithComputer(files);
        for (const auto& [path, contents] : files)
            expected_[path] = contents;
        SetBehaviour({{"restoreId", "r_list"}, {"statusPolls", 1}, {"hunkBytes", 2000}});
        const std::vector<std::string> args = {QV_RESTORE_DRIVER_PATH, kEmail, kPassword, kHostGuid,
                                               "C:\\Users\\ann", kRestoreTarget, "3", "30", "--quick-retries"};
        std::vector<std::string> killed = args;
        killed.push_back("--kill-at-write=" + killAt);
        const pid_t pid = SpawnDriver(killed);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the restore was not killed";
        EXPECT_EQ(RestoredFileCount(), 0);

        std::string output;
        int exitCode = -1;
        ASSERT_TRUE(QvLocalDcProcess::Run(args, &output, &exitCode));
        EXPECT_EQ(output, "RESULT=success RESTORE=r_list\n");
        EXPECT_EQ(exitCode, 0);
        ExpectRestored(true);
    }
};

TEST_F(RestoreListKilledTest, ARestoreKilledWhileItsHunksAreJoinedRestoresEveryFile) {
    KillAtWriteThenRestoreAgain("candidate_list.zip:2");
}

TEST_F(RestoreListKilledTest, ARestoreKilledWhileItsListIsExtractedRestoresEveryFile) {
    KillAtWriteThenRestoreAgain("candidate_list.txt:1");
}

// The data centre forgets its sessions (as when it restarts) while a
// restore's files arrive. The restore waits, sending nothing, until its
// account signs in again, and then goes on with the new session; the
// library itself keeps no password and never signs in on its own.
class RestoreSessionForgottenTest : public RestoreEndToEndTest {
protected:
    static constexpr char kVault[] = "api/download_r5_files_from_vault";

    void ForgetSessions() { Control("POST", "localdc/forgetsessions", ""); }

    // The data centre answers the next `answered` vault requests and then
    // holds every one after them before it looks at it, until the test
    // releases them (held at most two minutes): what a held request meets
    // is what the test made of the data centre meanwhile, however slowly
    // the machine runs the restore.
    void HoldVaultRequestsAfter(int answered) {
        SetFault(std::string(kVault) + ":hold=120000,after=" + std::to_string(answered));
    }

    // The held vault requests go on; returns once the data centre has
    // looked at each of them (counted them), so that what they brought
    // about is settled.
    void ReleaseHeldVaultRequests() {
        const int asked = RequestsFor(kVault);
        const int released = Release(kVault);
        ASSERT_GE(released, 0);
        EXPECT_TRUE(QvWaitUntil([&] { return RequestsFor(kVault) >= asked + released; }, 60))
            << "the released requests were not answered";
    }

    // Drives the restore until some files arrived and a vault request is
    // held.
    int32_t DriveUntilHeld(const std::string& id) {
        return Drive(id, [this](RestoreProcessor* restore) { return SomeFilesArrived(restore) && Held(kVault) >= 1; });
    }

    // Files enough for several vault requests of five files.
    void BackUpFiles() {
        std::vector<std::pair<std::string, std::string>> files;
        for (int i = 0; i < 40; ++i) {
            const std::string path = "C:\\Users\\ann\\Ünïcödé " + std::to_string(i % 3) + "\\f" + std::to_string(i) + ".txt";
            files.push_back({path, "file " + std::to_string(i) + std::string(static_cast<size_t>(i * 53), 'x')});
        }
        files.push_back({"C:\\Users\\ann\\same1.txt", "the same text"});
        files.push_back({"C:\\Users\\ann\\same2.txt", "the same text"});
        StartWithComputer(files);
        for (const auto& [path, contents] : files)
            expected_[path] = contents;
    }

    // Every file at its restored place, byte for byte.
    void ExpectFilesRestored() {
        int wrong = 0;
        for (const auto& [path, contents] : expected_) {
            if (sandbox_.ReadFile(Restored(path, true)) != contents && ++wrong <= 5)
                ADD_FAILURE() << "not restored: " << path;
        }
        EXPECT_EQ(wrong, 0);
    }

    std::string RestoreLog(const std::string& id) {
        return sandbox_.ReadFile(std::string(RestapiSandbox::kLogFolder) + "\\" + id + "\\qvrecover.log");
    }

    static bool SomeFilesArrived(RestoreProcessor* restore) {
        return restore->progressInfo.files.GetValue(kCounterDownloaded) >= 10.0;
    }
    static bool WaitsForSignIn(RestoreProcessor* restore) { return restore->IsWaitingForSignIn(); }

    // The driver's ticks while the restore waits: it stays active and
    // waiting, and asks the server nothing. Counted from the moment its
    // workers are idle: a request one of them sent before the restore began
    // to wait may still be on its way until then.
    void ExpectWaitingQuietly(const std::string& id, int ticks) {
        ASSERT_EQ(Drive(id, [](RestoreProcessor* restore) {
                      return restore->IsWaitingForSignIn() && !restore->threadPool.IsAnyWorkerBusy();
                  }),
                  kRestoreStateActive);
        const int asked = RequestsFor("api/download_r5_files_from_vault");
        int seen = 0;
        EXPECT_EQ(Drive(id, [&](RestoreProcessor* restore) {
                      EXPECT_TRUE(restore->IsWaitingForSignIn());
                      return ++seen >= ticks;
                  }),
                  kRestoreStateActive);
        EXPECT_EQ(RequestsFor("api/download_r5_files_from_vault"), asked) << "the vault was asked while waiting";
    }

    RestoreProcessorAction* LastActionOf(const std::string& id, int32_t state) {
        RestoreProcessor* restore = Registry().MapOfState(state).FindByRestoreId(id);
        return restore != nullptr ? restore->GetLastCompletedAction() : nullptr;
    }

    struct DriverRun {
        bool endedEarly = false;  // before the sessions were forgotten
        bool ended = false;
        int status = 0;
        std::string output;
    };
    // The driver restores C:\Users\ann under the restore id; the data
    // centre answers its first two vault requests (six files) and holds the
    // later ones before it looks at them, so the driver, however slowly the
    // machine runs it, is in a request well before its last file when the
    // test sees the fifth. Then the data centre forgets its sessions and
    // holds no more requests, then() sets what the requests after the held
    // ones meet (it may release them itself), the held requests go on and
    // meet the forgotten sessions, and the driver is waited for (killed
    // after 90 s).
    DriverRun RunDriverForgettingSessions(const std::string& restoreId, const std::function<void()>& then,
                                          const std::string& threads = "2") {
        SetBehaviour({{"restoreId", restoreId}, {"statusPolls", 1}, {"hunkBytes", 2000}});
        HoldVaultRequestsAfter(2);
        const std::vector<std::string> args = {QV_RESTORE_DRIVER_PATH, kEmail, kPassword, kHostGuid,
                                               "C:\\Users\\ann", kRestoreTarget, threads, "3", "--quick-retries"};
        const std::string outputPath = sandbox_.Root() + "/driver.out";
        DriverRun run;
        const pid_t pid = SpawnDriver(args, outputPath);
        if (pid <= 0) {
            ADD_FAILURE() << "the driver did not start";
            return run;
        }
        const auto ended = [&] {
            run.ended = run.ended || waitpid(pid, &run.status, WNOHANG) == pid;
            return run.ended;
        };
        QvWaitUntil([&] { return ended() || (RestoredFileCount() >= 5 && Held(kVault) >= 1); }, 60);
        run.endedEarly = run.ended;
        if (!run.ended) {
            const int restored = RestoredFileCount();
            ForgetSessions();
            ClearFaults(kVault);
            EXPECT_GE(restored, 5);
            EXPECT_LT(restored, static_cast<int>(expected_.size()) - 1)
                << "the sessions were forgotten after the driver's 41st file";
            then();
            ReleaseHeldVaultRequests();
            if (!QvWaitUntil(ended, 90)) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        EXPECT_EQ(HeldTooLong(), 0) << "a held request went on without its release";
        std::ifstream in(outputPath, std::ios::binary);
        run.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return run;
    }
};

TEST_F(RestoreSessionForgottenTest, ARestoreWhoseSessionWasForgottenWaitsQuietlyAndGoesOnOnceTheAccountSignsIn) {
    BackUpFiles();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    HoldVaultRequestsAfter(2);
    const std::string id = StartRestore(kDestinationFolder, "r_forgotten", 5);
    ASSERT_EQ(DriveUntilHeld(id), kRestoreStateActive);
    const std::string before = ApiContext::GetInstance(false).session.AuthToken();
    ForgetSessions();
    ClearFaults(kVault);
    ReleaseHeldVaultRequests();
    ASSERT_EQ(Drive(id, WaitsForSignIn), kRestoreStateActive);
    ExpectWaitingQuietly(id, 30);
    EXPECT_LT(RestoredFileCount(), static_cast<int>(expected_.size())) << "the sessions were forgotten too late";
    EXPECT_EQ(HeldTooLong(), 0) << "a held request went on without its release";

    // The user signs in again (afresh, as after the client's sign-out).
    ApiContext::GetInstance(false).session.Clear();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    ASSERT_EQ(Drive(id), kRestoreStateCompletedSuccess);
    ExpectFilesRestored();
    EXPECT_NE(ApiContext::GetInstance(false).session.AuthToken(), before) << "a new session";
    const std::string log = RestoreLog(id);
    EXPECT_NE(log.find("the restore waits for the account to sign in again"), std::string::npos);
    EXPECT_NE(log.find("the account signed in again: the restore goes on"), std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos) << "the password is never logged";
}

// The data centre restarts twice during a restore: while the candidate
// list is being made, and while the files arrive. It forgets its sessions
// but not the restore it made; once the account has signed in again the
// restore asks again and completes with every file.
TEST_F(RestoreSessionForgottenTest, ARestoreThatMeetsARestartedDataCentreAsksAgainAndCompletes) {
    BackUpFiles();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    const std::string id = StartRestore(kDestinationFolder, "r_dc_restarted", 5);
    SetBehaviour({{"statusPolls", 1000000}});  // the candidate list is still being made
    const auto restartAndSignIn = [&] {
        const int port = dataCentre_.Port();
        ASSERT_TRUE(dataCentre_.Stop());
        StartDataCentre({"--quiet", "--port", std::to_string(port)});
        ApiContext::GetInstance(false).session.Clear();
        ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    };
    restartAndSignIn();
    ASSERT_EQ(Drive(id, SomeFilesArrived), kRestoreStateActive);
    restartAndSignIn();
    ASSERT_EQ(Drive(id), kRestoreStateCompletedSuccess);
    ExpectFilesRestored();
}

// A new session that the server refuses as well: the restore waits again
// for the next sign-in, never round and round by itself.
TEST_F(RestoreSessionForgottenTest, ARestoreWhoseNewSessionIsRefusedTooWaitsAgain) {
    BackUpFiles();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    HoldVaultRequestsAfter(2);
    const std::string id = StartRestore(kDestinationFolder, "r_refused_too", 5);
    ASSERT_EQ(DriveUntilHeld(id), kRestoreStateActive);
    // The held requests are answered; the vault requests after them are
    // refused (some are left: the two answered and the three at most held
    // bring 25 files of 42).
    ClearFaults(kVault);
    SetFault("api/download_r5_files_from_vault:status=401");
    ReleaseHeldVaultRequests();
    ASSERT_EQ(Drive(id, WaitsForSignIn), kRestoreStateActive);
    ExpectWaitingQuietly(id, 10);
    ApiContext::GetInstance(false).session.Clear();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    // The new session goes to the vault (once per worker) and waits again.
    ASSERT_EQ(Drive(id, WaitsForSignIn), kRestoreStateActive);
    ExpectWaitingQuietly(id, 10);
    ClearFaults();
    ApiContext::GetInstance(false).session.Clear();
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    ASSERT_EQ(Drive(id), kRestoreStateCompletedSuccess);
    ExpectFilesRestored();
}

// The driver was given the password: it signs the account in again by
// itself, once, and the restore completes.
TEST_F(RestoreSessionForgottenTest, TheDriverSignsInAgainOnceByItselfAndCompletes) {
    BackUpFiles();
    const DriverRun run = RunDriverForgettingSessions("r_driver_again", [this] { ClearFaults(); });
    ASSERT_FALSE(run.endedEarly) << "the driver ended before the sessions were forgotten\n" << run.output;
    ASSERT_TRUE(run.ended) << run.output;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_NE(run.output.find("RESULT=success RESTORE=r_driver_again"), std::string::npos) << run.output;
    size_t signInsAgain = 0;
    for (size_t at = run.output.find("signing in again"); at != std::string::npos;
         at = run.output.find("signing in again", at + 1))
        ++signInsAgain;
    EXPECT_EQ(signInsAgain, 1u) << run.output;
    ExpectFilesRestored();
}

// The restore in a process of its own: refused its sign-in again, it exits
// 1, saying why before its last line.
TEST_F(RestoreSessionForgottenTest, TheDriverSaysTheUserMustSignInAgainAndExitsFailed) {
    BackUpFiles();
    const DriverRun run = RunDriverForgettingSessions(
        "r_driver_refused", [this] { SetFault("r7api/v1/r7_present_credentials:status=401"); });
    ASSERT_TRUE(run.ended) << "the driver did not end after its sign-in again was refused\n" << run.output;
    ASSERT_LT(RestoredFileCount(), static_cast<int>(expected_.size())) << "the sessions were forgotten too late";
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.output;
    EXPECT_NE(run.output.find("sign in again\n"), std::string::npos) << run.output;
    const size_t lastLine = run.output.rfind('\n', run.output.size() - 2);
    EXPECT_EQ(run.output.substr(lastLine == std::string::npos ? 0 : lastLine + 1),
              "RESULT=failed RESTORE=r_driver_refused\n")
        << run.output;
}

// With one thread, the driver's sign-in again is followed by a second
// loss of the session: the data centre forgets the new one too after it
// brought files, or refuses it from its first request on. The restore ends
// failed either way, and its last words say which of the two happened.
TEST_F(RestoreSessionForgottenTest, TheDriverSaysWhetherTheNewSessionWasForgottenOrRefused) {
    BackUpFiles();
    const struct {
        const char* name;
        std::function<void()> then;
        const char* said;
        const char* notSaid;
    } cases[] = {
        {"forgotten",
         [this] {
             // The new session brings files, then goes the way of the
             // first: its first vault request is answered, the next one held
             // until the sessions are forgotten again.
             const int restored = RestoredFileCount();
             HoldVaultRequestsAfter(1);
             ReleaseHeldVaultRequests();
             EXPECT_TRUE(QvWaitUntil([&] { return RestoredFileCount() > restored && Held(kVault) >= 1; }, 60))
                 << "no file came with the new session";
             ForgetSessions();
             ClearFaults(kVault);
         },
         "(the new session was accepted, then forgotten as well): sign in again", "was refused as well"},
        {"refused", [this] { SetFault("api/download_r5_files_from_vault:status=401"); },
         "(the new session was refused as well): sign in again", "then forgotten as well"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearFaults();
        std::error_code error;
        fs::remove_all(sandbox_.HostPath(RestapiSandbox::kRestoreFolder), error);
        fs::remove_all(sandbox_.HostPath(kRestoreTarget), error);
        const std::string id = std::string("r_driver_") + c.name;
        const DriverRun run = RunDriverForgettingSessions(id, c.then, "1");
        ASSERT_FALSE(run.endedEarly) << run.output;
        ASSERT_TRUE(run.ended) << run.output;
        ASSERT_LT(RestoredFileCount(), static_cast<int>(expected_.size())) << "the sessions were forgotten too late\n" << run.output;
        ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
        EXPECT_EQ(WEXITSTATUS(run.status), 1) << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find(c.notSaid), std::string::npos) << run.output;
        const size_t lastLine = run.output.rfind('\n', run.output.size() - 2);
        EXPECT_EQ(run.output.substr(lastLine == std::string::npos ? 0 : lastLine + 1),
                  "RESULT=failed RESTORE=" + id + "\n")
            << run.output;
    }
    ClearFaults();
}

// A program that signed in and exits without shutting the library down
// ends cleanly: the library's process-wide state, destroyed at exit, makes
// no call to the server then.
TEST_F(RestoreProgramEndTest, AProgramThatExitsWithoutShuttingTheLibraryDownEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StartWithComputer({{"C:\\Users\\ann\\a.txt", "alpha"}});
    EXPECT_EXIT(
        {
            const int32_t signedIn = SignInByPassword();
            std::fprintf(stderr, "signed in: %d\n", signedIn);
            std::exit(signedIn == kResultSignedIn ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "signed in");
}

// A tree on drive E: backed up by the real file list creator and engine
// (processes of their own, pushing their done files to the data centre),
// changed, and backed up again.
class RestoreAsOfEndToEndTest : public RestoreEndToEndTest {
protected:
    static constexpr char kInstall[] = "C:\\Program Files\\Quorvane\\";
    static constexpr char kVolumeGuid[] = "v00aa1b2c3d4e5f6a7b8c9d0e1f2";
    static constexpr char kDocs[] = "E:\\Docs\\";
    // The engine records and pushes a computer's files under its host GUID
    // in lower case, as the service issues them.
    static constexpr char kHostGuid[] = "hgrestore0123456789abcde";

    struct FileVersion {
        std::string bytes;
        int64_t modifiedSeconds = 0;
    };
    using Files = std::map<std::string, FileVersion>;  // by path below E:\Docs

    void SetUp() override {
        RestoreEndToEndTest::SetUp();
        QvFile::ForgetCachedFolders();
        QvUiUtil::FreeCachedInstallInfo();
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "qvinstall.xml",
                                       std::string("<contents hguid=\"") + kHostGuid +
                                           "\" cluster_num=\"100\" qvcaurl=\"https://ca100." +
                                           kQvDevelopmentDomain + "/\" />\n"));
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kInstall) + "userPub.pem", kQvDevelopmentDataCenterPublicKeyPem));
        StartDataCentre();
        AddAccount({{"email", kEmail}, {"password", kPassword},
                    {"hosts", nlohmann::json::array({{{"hguid", kHostGuid}, {"nickname", "Ann's laptop"}}})}});
        // The engine runs in real time; so does the suite in this process.
        sandbox_.Clock().SetGmtMilliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
        for (const auto& [name, program] : std::vector<std::pair<std::string, const char*>>{
                 {"qvscanner.exe", QV_SCANNER_PATH},
                 {"qvuplink.exe", QV_UPLINK_PATH},
                 {"x64\\qvupl64_thread00.exe", QV_UPLINK_PATH},
                 {"x64\\qvupl64_thread01.exe", QV_UPLINK_PATH}})
            ASSERT_TRUE(sandbox_.InstallProgram(kInstall + name, program)) << name;
        qvhost::QvDrive drive;
        drive.letter = 'E';
        sandbox_.AddDrive(drive);
        ASSERT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kVolumeGuid, kHostGuid, nullptr));
        ASSERT_TRUE(sandbox_.WriteFile(std::string(RestapiSandbox::kDataFolder) + "\\qvinfo.xml",
                                       std::string("<contents>\n<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") +
                                           kVolumeGuid +
                                           "\" mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n"
                                           "<do_backup max_filesize_mb=\"4000\" num_backup_threads=\"2\">\n"
                                           "</do_backup>\n</contents>\n"));
    }

    // Writes the files below E:\Docs with their modification times.
    void Put(const Files& files) {
        for (const auto& [path, version] : files) {
            ASSERT_TRUE(sandbox_.WriteFile(kDocs + path, version.bytes)) << path;
            const struct timespec times[2] = {{version.modifiedSeconds, 0}, {version.modifiedSeconds, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, sandbox_.HostPath(kDocs + path).c_str(), times, 0), 0) << path;
        }
    }

    // The file list creator's pass, then the engine's whole pass; with
    // checkDeletions, the engine's check for deleted files between them,
    // run now rather than a day later (it keeps every version of the last
    // 24 days, so nothing is expired).
    void BackUpPass(bool checkDeletions = false) {
        std::vector<const char*> steps = {"qvscanner.exe\" -urgent_refresh_all", "qvuplink.exe\" -completesync"};
        if (checkDeletions)
            steps.insert(steps.begin() + 1, "qvuplink.exe\" -expire_files_test 24");
        for (const char* step : steps) {
            const qvhost::CapturedRun run =
                qvhost::RunAndCapture(std::string("\"") + kInstall + step, true, 180000);
            ASSERT_TRUE(run.started && !run.timedOut) << step;
            ASSERT_EQ(run.exitCode, 0) << step << "\n" << run.output;
        }
    }

    // The done lines this computer recorded (version 5), as fields.
    std::vector<std::vector<std::string>> DoneLines() {
        std::vector<std::vector<std::string>> lines;
        const fs::path folder =
            sandbox_.HostPath(std::string(RestapiSandbox::kDataFolder) + "\\qvbackup\\qvdatacenter");
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().filename().string().rfind("qv_done_", 0) != 0)
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            for (std::string line; std::getline(in, line);) {
                std::vector<std::string> fields;
                std::istringstream words(line);
                for (std::string field; std::getline(words, field, '\t');)
                    fields.push_back(field);
                if (fields.size() == 14 && fields[0] == "5")
                    lines.push_back(fields);
            }
        }
        return lines;
    }

    // The latest event time of the recorded lines ("YYYYMMDDhhmmss").
    std::string LatestEventTime() {
        std::string latest;
        for (const auto& fields : DoneLines())
            latest = std::max(latest, fields[3]);
        return latest;
    }

    // What a restore into destination brought back of E:\Docs: each file's
    // bytes and modification time.
    Files RestoredFiles(const std::string& destination) {
        Files files;
        const fs::path root = sandbox_.HostPath(destination + "\\E\\Docs");
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            if (!it->is_regular_file())
                continue;
            std::string relative = fs::relative(it->path(), root).string();
            std::replace(relative.begin(), relative.end(), '/', '\\');
            struct stat facts {};
            ::stat(it->path().c_str(), &facts);
            files[relative] = {sandbox_.ReadFile(destination + "\\E\\Docs\\" + relative), facts.st_mtime};
        }
        return files;
    }

    // What the restore into destination brought back is expected, file by
    // file: the bytes and the modification time.
    void ExpectRestoredAs(const char* name, const std::string& destination, const Files& expected) {
        const Files restored = RestoredFiles(destination);
        EXPECT_EQ(restored.size(), expected.size()) << name;
        for (const auto& [path, version] : expected) {
            auto found = restored.find(path);
            ASSERT_NE(found, restored.end()) << name << ": " << path << " not restored";
            EXPECT_EQ(found->second.bytes, version.bytes) << name << ": " << path;
            EXPECT_EQ(found->second.modifiedSeconds, version.modifiedSeconds) << name << ": " << path;
        }
    }

    // Restores E:\Docs as of a time through the restore client's library in
    // this process: the folder opened and ticked in the tree as of that
    // time, the restore asked for with it, and driven to its end.
    int32_t RestoreThroughTheLibrary(const std::string& asOf, const std::string& restoreId,
                                     const std::string& destination) {
        ConfigRestore& settings = ConfigManager::GetInstance().restore;
        {
            auto lock = settings.Lock();
            settings.SetDestinationType(kDestinationFolder);
            settings.SetDestinationFolder(destination);
            settings.GetDownloadFilesSettings().retry_interval = 0;
            settings.GetDownloadCandidateListSettings().retry_interval_sec = 0;
        }
        const std::string id = FolderId(kHostGuid, {"E:", "Docs"}, asOf);
        if (id.empty())
            return -1;
        ResponseApiUserR5BuildFileTree_UpdateFileSystemObjects ticked;
        EXPECT_EQ(BackendApi::RequestR5UserFileTreeUpdateFileSystemObject(
                      &options_, kHostGuid, id.c_str(), "", asOf.c_str(), kApiUserR5UpdateFolder, true, &ticked),
                  0);
        SetBehaviour({{"restoreId", restoreId}});
        ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList assigned;
        EXPECT_EQ(BackendApi::RequestR5UserFileTreeAssignRestoreIdCreateCandidateList(
                      &options_, &ApiContext::GetInstance(false).session, kHostGuid, "", asOf.c_str(), &assigned),
                  0);
        // Nothing stays ticked for the next restore.
        BackendApi::RequestR5UserFileTreeUpdateFileSystemObject(&options_, kHostGuid, "0", "", asOf.c_str(),
                                                                kApiUserR5SelectAllFiles, false, &ticked);
        return Drive(assigned.restoreId);
    }

    // The same through the restore processor's driver, a process of its
    // own; its exit code and everything it wrote.
    qvhost::CapturedRun RestoreThroughTheDriver(const std::string& asOf, const std::string& restoreId,
                                                const std::string& destination) {
        // Each run makes its own restore: none is left from the last.
        std::error_code error;
        fs::remove_all(sandbox_.HostPath(RestapiSandbox::kRestoreFolder), error);
        SetBehaviour({{"restoreId", restoreId}});
        std::string command = std::string("\"") + QV_RESTORE_DRIVER_PATH + "\" \"" + kEmail + "\" \"" + kPassword +
                              "\" " + kHostGuid + " \"E:\\Docs\" \"" + destination + "\" 2 30 --quick-retries";
        if (!asOf.empty())
            command += " --as-of=" + asOf;
        return qvhost::RunAndCapture(command, true, 180000);
    }
};

TEST_F(RestoreAsOfEndToEndTest, ARestoreAsOfATimeBringsBackTheFilesAsTheyStoodThen) {
    // Times the files were last changed, in whole seconds.
    constexpr int64_t kMarch2021 = 1614834367;
    constexpr int64_t kJune2023 = 1687000000;
    const std::string umlaut = "\xC3\x9C" "berpr\xC3\xBC" "fung \xE5\xA0\xB1\xE5\x91\x8A.txt";
    const Files first = {
        {"changed.txt", {"the first version\n", kMarch2021}},
        {umlaut, {"erste Fassung", kMarch2021 + 60}},
        {"same 1.txt", {"equal contents", kMarch2021 + 120}},
        {"same 2.txt", {"equal contents", kMarch2021 + 180}},
        {"empty.txt", {"", kMarch2021 + 240}},
        {"kept.bin", {Pattern(200 * 1024, 5), kMarch2021 + 300}},
        {"sub\\deleted.txt", {"deleted before the second backup", kMarch2021 + 360}},
    };
    Put(first);
    BackUpPass();
    if (HasFatalFailure())
        return;
    // A moment between the two backups: the last event the first recorded
    // (the second's events all come later).
    const std::string between = LatestEventTime();
    ASSERT_EQ(between.size(), 14u);

    const Files changed = {
        {"changed.txt", {"the second version, longer\n", kJune2023}},
        {umlaut, {"zweite Fassung", kJune2023 + 60}},
        {"sub\\later.txt", {"made after the first backup", kJune2023 + 120}},
    };
    Put(changed);
    ASSERT_TRUE(fs::remove(sandbox_.HostPath(std::string(kDocs) + "sub\\deleted.txt")));
    BackUpPass(true);
    if (HasFatalFailure())
        return;
    int minusLines = 0;
    for (const auto& fields : DoneLines())
        minusLines += fields[1] == "-" && fields[13] == "E:\\Docs\\sub\\deleted.txt" ? 1 : 0;
    ASSERT_EQ(minusLines, 1) << "the second backup records the deletion";

    Files now = first;
    now.erase("sub\\deleted.txt");
    for (const auto& [path, version] : changed)
        now[path] = version;

    // Through the restore processor's driver.
    const struct {
        const char* name;
        std::string asOf;
        const Files& expected;
    } cases[] = {
        {"between", between, first},
        {"now", "", now},
    };
    for (const auto& c : cases) {
        const std::string destination = std::string("C:\\Driver ") + c.name;
        const qvhost::CapturedRun run = RestoreThroughTheDriver(c.asOf, std::string("r_driver_") + c.name, destination);
        EXPECT_EQ(run.exitCode, 0) << c.name << "\n" << run.output;
        EXPECT_NE(run.output.find(std::string("RESULT=success RESTORE=r_driver_") + c.name), std::string::npos)
            << run.output;
        ExpectRestoredAs(c.name, destination, c.expected);
    }
    // As of a time before the first backup there is nothing to restore, and
    // the driver says so.
    const qvhost::CapturedRun before = RestoreThroughTheDriver("20000101000000", "r_driver_before", "C:\\Driver before");
    EXPECT_EQ(before.exitCode, 2) << before.output;
    EXPECT_NE(before.output.find("as of 20000101000000 the computer had no folder E:\\Docs; nothing restored"),
              std::string::npos)
        << before.output;
    EXPECT_FALSE(fs::exists(sandbox_.HostPath("C:\\Driver before")));

    // Through the restore client's library in this process.
    std::error_code error;
    fs::remove_all(sandbox_.HostPath(RestapiSandbox::kRestoreFolder), error);
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    for (const auto& c : cases) {
        const std::string destination = std::string("C:\\Library ") + c.name;
        ASSERT_EQ(RestoreThroughTheLibrary(c.asOf, std::string("r_library_") + c.name, destination),
                  kRestoreStateCompletedSuccess)
            << c.name;
        ExpectRestoredAs(c.name, destination, c.expected);
    }
    EXPECT_EQ(RestoreThroughTheLibrary("20000101000000", "r_library_before", "C:\\Library before"), -1)
        << "as of a time before the first backup the tree has no drive";
}

// A first backup of thousands of small files sends batches faster than one
// a second, so the date-times the engine gives their versions run ahead of
// the clock; the data centre had every version when the pass ended, so a
// restore as of one second after the pass brings every file back.
//
// A test build under load sends fewer batches a second than a user's
// computer does, so the engine starts where such a run left it: its last
// batch date-time five minutes ahead of the clock (every date-time of this
// pass then lies past its end, as the last ones of a large first backup do).
TEST_F(RestoreAsOfEndToEndTest, ARestoreAsOfASecondAfterABigFirstBackupBringsEveryFileBack) {
    constexpr int64_t kMarch2021 = 1614834367;
    Files files;
    for (int i = 0; i < 4200; ++i) {
        // Some files share their contents, so the pass records them as
        // copies of one stored version.
        const std::string bytes = i % 40 == 3 ? "equal contents\n" : "small file " + std::to_string(i) + "\n";
        files["folder " + std::to_string(i / 250) + "\\f" + std::to_string(i) + ".txt"] = {bytes, kMarch2021 + i};
    }
    Put(files);
    const std::time_t ahead = std::time(nullptr) + 300;
    std::tm aheadGmt{};
    gmtime_r(&ahead, &aheadGmt);
    char lastBatch[32];
    std::strftime(lastBatch, sizeof lastBatch, "%Y%m%d%H%M%S", &aheadGmt);
    ASSERT_TRUE(sandbox_.WriteFile(std::string(RestapiSandbox::kDataFolder) + "\\qvbackup\\qvlastbatchdatetime.dat",
                                   lastBatch));
    BackUpPass();
    if (HasFatalFailure())
        return;
    const std::time_t after = std::time(nullptr) + 1;
    std::tm gmt{};
    gmtime_r(&after, &gmt);
    char asOf[32];
    std::strftime(asOf, sizeof asOf, "%Y%m%d%H%M%S", &gmt);
    ASSERT_GT(LatestEventTime(), asOf) << "the versions' date-times did not run ahead of the clock";

    const qvhost::CapturedRun run = RestoreThroughTheDriver(asOf, "r_driver_big", "C:\\Driver big");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("RESULT=success RESTORE=r_driver_big"), std::string::npos) << run.output;
    ExpectRestoredAs("as of a second after the pass", "C:\\Driver big", files);
}

// Files and a folder whose names are not UTF-8 (bytes 0xFF and 0x80, as a
// Linux file system allows) are backed up by the real file list creator
// and engine and restored byte for byte under their own names, by the
// driver in a process of its own and by the library in this one.
TEST_F(RestoreAsOfEndToEndTest, NamesThatAreNotUtf8AreBackedUpAndRestoredUnderTheirOwnNames) {
    constexpr int64_t kMarch2021 = 1614834367;
    const Files files = {
        {"bad\xff.txt", {"a name with the byte 0xFF", kMarch2021}},
        {"\x80" "lead.bin", {Pattern(70 * 1024, 9), kMarch2021 + 60}},
        {"dir\xff\x80\\inner.txt", {"in a folder whose name is not UTF-8", kMarch2021 + 120}},
        {"dir\xff\x80\\caf\xc3\xa9.txt", {"a valid name beside", kMarch2021 + 180}},
        {"plain.txt", {"plain", kMarch2021 + 240}},
    };
    Put(files);
    BackUpPass();
    if (HasFatalFailure())
        return;

    const qvhost::CapturedRun run = RestoreThroughTheDriver("", "r_driver_names", "C:\\Driver names");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("RESULT=success RESTORE=r_driver_names"), std::string::npos) << run.output;
    ExpectRestoredAs("through the driver", "C:\\Driver names", files);

    std::error_code error;
    fs::remove_all(sandbox_.HostPath(RestapiSandbox::kRestoreFolder), error);
    ASSERT_EQ(SignInByPassword(), kResultSignedIn);
    ASSERT_EQ(RestoreThroughTheLibrary("", "r_library_names", "C:\\Library names"), kRestoreStateCompletedSuccess);
    ExpectRestoredAs("through the library", "C:\\Library names", files);
}

// A last backup time that is no real date and time is refused before
// anything is restored; the latest backup is never restored in its place.
TEST_F(RestoreAsOfEndToEndTest, TheDriverRefusesATimeThatIsNoTime) {
    for (const char* notATime : {"20261399999999", "99999999999999", "20260230120000", "2026030512000"}) {
        const qvhost::CapturedRun run = RestoreThroughTheDriver(notATime, "r_driver_no_time", "C:\\Driver no time");
        EXPECT_EQ(run.exitCode, 2) << notATime << "\n" << run.output;
        EXPECT_NE(run.output.find(std::string("--as-of=") + notATime + " is not a date and time"), std::string::npos)
            << run.output;
        EXPECT_EQ(run.output.find("RESULT="), std::string::npos) << run.output;
    }
    EXPECT_FALSE(fs::exists(sandbox_.HostPath("C:\\Driver no time")));
}

}  // namespace
}  // namespace restapipp
