// A restore's files from candidate-list lines to their destination: what
// the server names becomes a path only when it stays inside the restore's
// folders and the destination, a file is put in place only when its bytes
// match the list, and chunks a reply leaves unresolved are asked for again.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/configmanager.h"
#include "qvfaultyfilesystem.h"
#include "qvprocessid.h"
#include "upload/qvzipfile.h"
#include "restapipp_test_support.h"
#include "restore_processor/restoreprocessor.h"
#include "restore_processor/restoreprocessormaps.h"
#include "utils/fileutils.h"
#include "utils/jsonutils.h"
#include "utils/stringutils.h"

namespace restapipp {
namespace {

namespace fs = std::filesystem;

constexpr char kHguid[] = "HG0123456789abcdefabcdef";
constexpr char kDestination[] = "C:\\Restored";

// The times a candidate-list line states: hexadecimal milliseconds since
// 1970, creation then last write. They differ, and the last write is not on
// a whole second, so a time read in the wrong base, the two times swapped or
// the milliseconds kept all show.
constexpr char kCreatedHex[] = "18c9b7e4f00";    // 2023-12-24 11:03:15.456 UTC
constexpr char kModifiedHex[] = "18e0a2b3d7b";   // 2024-03-04 15:53:09.755 UTC
constexpr int64_t kModifiedSeconds = 1709567589;  // the last write the restored file gets

// One candidate-list line.
std::string Line(const std::string& flag, const std::string& fileId, const std::string& sequence,
                 const std::string& fguid, const std::string& data, const std::string& path,
                 size_t bytes = std::string::npos) {
    return "0\t0\t" + flag + "\t" + fileId + "\t" + sequence + "\t" + fguid + "\t" + Sha1Text(data) + "\t" +
           kCreatedHex + "\t" + kModifiedHex + "\t" +
           std::to_string(bytes == std::string::npos ? data.size() : bytes) + "\t" + path + "\n";
}

// A host file's last-write time in seconds since 1970 (UTC).
int64_t LastWriteSeconds(const fs::path& path) {
    const auto system = std::chrono::file_clock::to_sys(fs::last_write_time(path));
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

class RestoreFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        RestoreProcessorMaps::ResetForTesting();
        fs::remove_all(sandbox_.Host().HostPath(RestapiSandbox::kRestoreFolder));
        fs::remove_all(sandbox_.Host().HostPath(kDestination));
        for (int step = 0; step < 3; ++step)
            RestoreProcessorMaps::GetInstance().LoadStep();
        ConfigRestore& settings = ConfigManager::GetInstance().restore;
        auto lock = settings.Lock();
        settings.SetDestinationType(kDestinationFolder);
        settings.SetDestinationFolder(kDestination);
        settings.GetDownloadFilesSettings().retryCount = 2;
    }
    void TearDown() override { RestoreProcessorMaps::ResetForTesting(); }

    // The restore as the program's next start finds it: loaded from its state
    // files, its candidate list and status applied; null when that fails.
    static RestoreProcessor* LoadAgain() {
        RestoreProcessorMaps::ResetForTesting();
        for (int step = 0; step < 3; ++step)
            RestoreProcessorMaps::GetInstance().LoadStep();
        RestoreProcessor* loaded = RestoreProcessorMaps::GetInstance().active.FindByRestoreId("r_files");
        return loaded != nullptr && loaded->downloadFileManager.LoadCandidateListAndRestoreStatusIfNeeded()
                   ? loaded
                   : nullptr;
    }

    // A restore in downloadFiles with the candidate list.
    RestoreProcessor* MakeRestore(const std::string& list) {
        RestoreProcessor* restore = RestoreProcessorMaps::GetInstance().active.CreateRestore(nullptr, kHguid);
        restore->UpdateAction(kRestoreActionCreateCandidateList, kRestoreStateActive, nullptr);
        ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList reply;
        reply.restoreId = "r_files";
        EXPECT_TRUE(restore->SetAssignRestoreIdCreateCandidateListResponse(reply));
        EXPECT_TRUE(restore->SaveRestoreInfo());
        folder_ = StringUtils::WideToUtf8(restore->RestoreFolder());
        if (!list.empty()) {
            EXPECT_TRUE(sandbox_.Write(folder_ + "\\candidate_list.txt", list));
        }
        return restore;
    }
    RestoreProcessorDownloadFileList& List(RestoreProcessor* restore) {
        return restore->downloadFileManager.downloadFileList;
    }
    // What a vault reply puts into the download folder: "<fguid>.dat".
    void Deliver(RestoreProcessor* restore, const std::string& fguid, const std::string& data) {
        std::u16string tmp;
        restore->downloadFileManager.GetDownloadFolder(&tmp, RestoreDownloadFolder::kTmp);
        const std::string folder = StringUtils::WideToUtf8(tmp) + "\\reply";
        ASSERT_TRUE(sandbox_.Write(folder + "\\" + fguid + ".dat", data));
        std::u16string staging;
        restore->downloadFileManager.GetDownloadFolder(&staging, RestoreDownloadFolder::kStaging);
        uint64_t count = 0;
        List(restore).DedupTrackingUpdAllFilesWithDownloadedFguid(fguid, StringUtils::Utf8ToWide(folder),
                                                                  staging, &count);
    }
    // Prepare and move for every file, as a download batch does.
    void PlaceFiles(RestoreProcessor* restore) {
        for (RestoreProcessorDownloadFileInfo* file : List(restore).Files()) {
            if (!file->moved && file->PrepareFileForMoveToFinalDestination())
                file->MoveFileToFinalDestination();
        }
    }
    std::string Skipped() { return sandbox_.Read(folder_ + "\\skipped_files.txt"); }
    // A reply to a request for every chunk due, its objects in its folder
    // (or, inArchive, in its archive), each named delivered.
    void MakeReply(RestoreProcessor* restore, const std::vector<std::pair<std::string, std::string>>& objects,
                   bool inArchive, ResponseApiDownloadR5FilesFromVault* reply);
    void PlaceAReply(bool objectsInArchive);
    bool HostExists(const std::string& windowsPath) { return fs::exists(sandbox_.Host().HostPath(windowsPath)); }

    RestapiSandbox sandbox_;
    std::string folder_;
};

TEST_F(RestoreFilesTest, ALargeFileIsJoinedInSequenceOrderCheckedAndMovedWithItsTime) {
    const std::string a(1000, 'a');
    const std::string b(700, 'b');
    const std::string c(300, 'c');
    const std::string path = "C:\\Users\\ann\\big.bin";
    RestoreProcessor* restore = MakeRestore(Line("-!-", "00000000000000aa", "k5_summary", "fs", a + b + c, path, 2000) +
                                            Line("c--", "00000000000000aa", "k5_n00002", "f2", c, path) +
                                            Line("c--", "00000000000000aa", "k5_n00000", "f0", a, path) +
                                            Line("c--", "00000000000000aa", "k5_n00001", "f1", b, path));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    std::vector<RestoreProcessorDownloadFileChunkInfo> batch;
    EXPECT_EQ(List(restore).GetFilesForDownload(batch, 0, 0), 3u) << "the summary is never fetched";
    Deliver(restore, "f0", a);
    Deliver(restore, "f1", b);
    Deliver(restore, "f2", c);
    PlaceFiles(restore);
    const std::string restored = std::string(kDestination) + "\\C\\Users\\ann\\big.bin";
    EXPECT_EQ(sandbox_.Read(restored), a + b + c);
    EXPECT_EQ(LastWriteSeconds(sandbox_.Host().HostPath(restored)), kModifiedSeconds)
        << "the last write the candidate list states, in whole seconds";
    EXPECT_EQ(Skipped(), "");
}

void RestoreFilesTest::MakeReply(RestoreProcessor* restore,
                                 const std::vector<std::pair<std::string, std::string>>& objects, bool inArchive,
                                 ResponseApiDownloadR5FilesFromVault* out) {
    ResponseApiDownloadR5FilesFromVault& reply = *out;
    List(restore).GetFilesForDownload(reply.requestedChunks, 0, 0);
    std::u16string tmp;
    restore->downloadFileManager.GetDownloadFolder(&tmp, RestoreDownloadFolder::kTmp);
    reply.extractFolder = tmp + u"\\reply";
    reply.replyArchivePath = tmp + u"\\reply.zip";
    const std::string archive = StringUtils::WideToUtf8(reply.replyArchivePath);
    EXPECT_TRUE(sandbox_.Write(archive, ""));
    zipFile zip = inArchive ? QV_zipOpen(archive.c_str()) : nullptr;
    for (const auto& [fguid, data] : objects) {
        const std::string name = fguid + ".dat";
        if (zip != nullptr) {
            zip_fileinfo info{};
            EXPECT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6),
                      ZIP_OK);
            EXPECT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
            EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
            reply.objectsLeftInArchive.insert(name);
        } else {
            EXPECT_TRUE(sandbox_.Write(StringUtils::WideToUtf8(reply.extractFolder) + "\\" + name, data));
        }
        auto returned = std::make_unique<DownloadR5FilesFromVaultReturnedFileChunkInfo>();
        returned->fguid = fguid;
        returned->result = true;
        for (const RestoreProcessorDownloadFileChunkInfo& chunk : reply.requestedChunks) {
            if (chunk.Field(kChunkFieldFguid) == fguid)
                returned->fileKey = chunk.Field(kChunkFieldPath);
        }
        reply.returnedChunks.push_back(std::move(returned));
    }
    if (zip != nullptr) {
        EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
    }
}

// Staged bytes that are short, long or changed, or chunks that are missing
// or repeated, never reach the destination: the chunks are asked for
// again, and once their retries are used up the file is skipped.
// A reply's files of one chunk are written straight from the reply (its
// objects taken out into its folder, or left in its archive), without
// staging, each only when its bytes match the list; files of one object
// each get it; a file of several chunks is still joined from the staging
// area; and the progress record names what was put in place.
void RestoreFilesTest::PlaceAReply(bool objectsInArchive) {
    const std::string a(1000, 'a');
    const std::string b(700, 'b');
    const std::string shared = "the same bytes in two files";
    const std::string big = "C:\\Users\\ann\\big.bin";
    RestoreProcessor* restore = MakeRestore(
        Line("s--", "00000000000000a1", "k0_n00000", "g1", "one", "C:\\d\\one.txt") +
        Line("s--", "00000000000000a2", "k0_n00000", "g2", "two", "C:\\d\\two.txt") +
        Line("s--", "00000000000000a3", "k0_n00000", "g3", shared, "C:\\d\\sub\\three.txt") +
        Line("s--", "00000000000000a4", "k0_n00000", "g3", shared, "C:\\d\\copy of three.txt") +
        Line("-!-", "00000000000000aa", "k5_summary", "fs", a + b, big, 1700) +
        Line("c--", "00000000000000aa", "k5_n00001", "f1", b, big) +
        Line("c--", "00000000000000aa", "k5_n00000", "f0", a, big));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    RestoreProcessorDownloadFileManager& manager = restore->downloadFileManager;
    ResponseApiDownloadR5FilesFromVault reply;
    EXPECT_EQ(List(restore).GetFilesForDownload(reply.requestedChunks, 0, 0), 5u);
    std::u16string tmp;
    manager.GetDownloadFolder(&tmp, RestoreDownloadFolder::kTmp);
    reply.extractFolder = tmp + u"\\reply";
    const std::string folder = StringUtils::WideToUtf8(reply.extractFolder);
    reply.replyArchivePath = tmp + u"\\reply.zip";
    const std::string archive = StringUtils::WideToUtf8(reply.replyArchivePath);
    ASSERT_TRUE(sandbox_.Write(archive, ""));
    zipFile zip = objectsInArchive ? QV_zipOpen(archive.c_str()) : nullptr;
    const std::pair<const char*, std::string> objects[] = {
        {"g1", "one"}, {"g2", "TWO"}, {"g3", shared}, {"f0", a}, {"f1", b}};
    for (const auto& [fguid, data] : objects) {
        const std::string name = std::string(fguid) + ".dat";
        if (zip != nullptr && fguid[0] == 'g') {
            zip_fileinfo info{};
            ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6),
                      ZIP_OK);
            ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
            ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
            reply.objectsLeftInArchive.insert(name);
        } else {
            ASSERT_TRUE(sandbox_.Write(folder + "\\" + name, data));
        }
        auto returned = std::make_unique<DownloadR5FilesFromVaultReturnedFileChunkInfo>();
        returned->fguid = fguid;
        returned->result = true;
        for (const RestoreProcessorDownloadFileChunkInfo& chunk : reply.requestedChunks) {
            if (chunk.Field(kChunkFieldFguid) == fguid) {
                returned->fileKey = chunk.Field(kChunkFieldPath);
            }
        }
        reply.returnedChunks.push_back(std::move(returned));
    }

    if (zip != nullptr) {
        ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
    }

    manager.ApplyDownloadReply(reply, true);

    const std::string restored = std::string(kDestination) + "\\C\\d\\";
    EXPECT_EQ(sandbox_.Read(restored + "one.txt"), "one");
    EXPECT_EQ(LastWriteSeconds(sandbox_.Host().HostPath(restored + "one.txt")), kModifiedSeconds);
    EXPECT_EQ(sandbox_.Read(restored + "sub\\three.txt"), shared);
    EXPECT_EQ(sandbox_.Read(restored + "copy of three.txt"), shared);
    EXPECT_EQ(sandbox_.Read(std::string(kDestination) + "\\C\\Users\\ann\\big.bin"), a + b);
    EXPECT_FALSE(HostExists(restored + "two.txt")) << "its bytes do not match the list";
    EXPECT_EQ(Skipped(), "") << "a first mismatch is downloaded again, not skipped";
    std::vector<RestoreProcessorDownloadFileChunkInfo> again;
    ASSERT_EQ(List(restore).GetFilesForDownload(again, 0, 0), 0u) << "its retry waits for the retry interval";
    RestoreProcessorDownloadFileInfo* two = List(restore).FindFileInfo("C:\\d\\two.txt");
    ASSERT_NE(two, nullptr);
    EXPECT_FALSE(two->moved);
    EXPECT_FALSE(two->placing);
    EXPECT_EQ(two->fileChunks.front()->retry.type, 1) << "its chunk waits for a retry";
    for (const char* path : {"C:\\d\\one.txt", "C:\\d\\sub\\three.txt", "C:\\d\\copy of three.txt"}) {
        RestoreProcessorDownloadFileInfo* file = List(restore).FindFileInfo(path);
        ASSERT_NE(file, nullptr);
        EXPECT_TRUE(file->moved) << path;
        EXPECT_TRUE(file->stagingFolder.empty()) << path << " was staged";
    }
    EXPECT_FALSE(HostExists(folder)) << "the reply's folder is removed once its files are written";
    EXPECT_FALSE(HostExists(archive)) << "so is its archive";
    const std::string progress = sandbox_.Read(folder_ + "\\progress.mjson");
    EXPECT_NE(progress.find("\"C:\\\\d\\\\one.txt\""), std::string::npos) << progress;
}

TEST_F(RestoreFilesTest, AReplysFilesArePlacedStraightFromItsFolder) {
    PlaceAReply(false);
}

TEST_F(RestoreFilesTest, AReplysFilesArePlacedStraightFromItsArchive) {
    PlaceAReply(true);
}

TEST_F(RestoreFilesTest, AFileIsMovedOnlyWhenItsBytesMatchTheList) {
    const std::string data = "the right bytes";
    struct Case {
        const char* name;
        std::string delivered;
    };
    const Case cases[] = {{"changed", "the wrong bytes"}, {"short", "the right"}, {"long", data + "!"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string path = std::string("C:\\Users\\ann\\") + c.name + ".txt";
        RestoreProcessor* restore = MakeRestore(Line("s--", "00000000000000bb", "k0_n00000", "fx", data, path));
        ASSERT_TRUE(List(restore).LoadCandidateListFile());
        RestoreProcessorDownloadFileInfo* file = List(restore).FindFileInfo(path);
        ASSERT_NE(file, nullptr);
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::vector<RestoreProcessorDownloadFileChunkInfo> batch;
            file->fileChunks[0]->retry.timestampSet = false;  // due now
            file->fileChunks[0]->state = 0;
            List(restore).GetFilesForDownload(batch, 0, 0);
            Deliver(restore, "fx", c.delivered);
            PlaceFiles(restore);
            EXPECT_FALSE(HostExists(std::string(kDestination) + "\\C\\Users\\ann\\" + c.name + ".txt"));
            if (file->moved)
                break;
        }
        EXPECT_TRUE(file->moved);
        EXPECT_EQ(file->files.GetValue(kCounterSkipped), 1.0);
        EXPECT_EQ(Skipped(), path + "\n");
        uint64_t total = 0, succeeded = 0, failed = 0, pending = 0;
        List(restore).CountFilesToDownload(&total, &succeeded, &failed, &pending);
        EXPECT_EQ(failed, 1u) << "a file that could not be prepared is no success";
        TearDown();
    }
}

TEST_F(RestoreFilesTest, ChunkSequencesWithAGapOrARepeatSkipTheFile) {
    const std::string path = "C:\\Users\\ann\\gap.bin";
    RestoreProcessor* restore = MakeRestore(Line("c--", "00000000000000cc", "k5_n00000", "g0", "aa", path) +
                                            Line("c--", "00000000000000cc", "k5_n00002", "g2", "cc", path));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    std::vector<RestoreProcessorDownloadFileChunkInfo> batch;
    List(restore).GetFilesForDownload(batch, 0, 0);
    Deliver(restore, "g0", "aa");
    Deliver(restore, "g2", "cc");
    PlaceFiles(restore);
    EXPECT_FALSE(HostExists(std::string(kDestination) + "\\C\\Users\\ann\\gap.bin"));
    EXPECT_EQ(Skipped(), path + "\n");
}

// File ids, chunk names and fguids become folder and file names; server
// paths become destinations. Names that could lead elsewhere skip the file.
TEST_F(RestoreFilesTest, ServerNamesThatCouldLeadElsewhereSkipTheFile) {
    struct Case {
        const char* name;
        std::string line;
        std::string path;
    };
    const Case cases[] = {
        {"file id", Line("s--", "..", "k0_n00000", "h1", "x", "C:\\a\\one.txt"), "C:\\a\\one.txt"},
        {"chunk name", Line("s--", "00000000000000d1", "..\\..\\n", "h2", "x", "C:\\a\\two.txt"), "C:\\a\\two.txt"},
        {"fguid", Line("s--", "00000000000000d2", "k0_n00000", "../h3", "x", "C:\\a\\three.txt"),
         "C:\\a\\three.txt"},
        {"dot-dot path", Line("s--", "00000000000000d3", "k0_n00000", "h4", "x", "C:\\a\\..\\..\\four.txt"),
         "C:\\a\\..\\..\\four.txt"},
        {"dot-dot name", Line("s--", "00000000000000d4", "k0_n00000", "h5", "x", "C:\\a\\.."), "C:\\a\\.."},
        {"colon", Line("s--", "00000000000000d5", "k0_n00000", "h6", "x", "C:\\a\\b:c.txt"), "C:\\a\\b:c.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        RestoreProcessor* restore = MakeRestore(c.line);
        ASSERT_TRUE(List(restore).LoadCandidateListFile());
        std::vector<RestoreProcessorDownloadFileChunkInfo> batch;
        List(restore).GetFilesForDownload(batch, 0, 0);
        for (const auto& chunk : batch)
            Deliver(restore, chunk.FieldText(kChunkFieldFguid), "x");
        PlaceFiles(restore);
        EXPECT_EQ(Skipped(), c.path + "\n");
        EXPECT_FALSE(HostExists("C:\\four.txt"));
        EXPECT_FALSE(HostExists("C:\\n"));
        TearDown();
    }
}

// Only a plain file is replaced: a folder (with what it holds) or a link at
// the destination stays, and the file is skipped.
TEST_F(RestoreFilesTest, OnlyAPlainFileAtTheDestinationIsReplaced) {
    const std::string target = std::string(kDestination) + "\\C\\Users\\ann\\";
    ASSERT_TRUE(sandbox_.Write(target + "plain.txt", "old"));
    ASSERT_TRUE(sandbox_.Write(target + "folder.txt\\keep.txt", "kept"));
    ASSERT_TRUE(sandbox_.Write("C:\\elsewhere.txt", "elsewhere"));
    fs::create_symlink(sandbox_.Host().HostPath("C:\\elsewhere.txt"), sandbox_.Host().HostPath(target + "link.txt"));
    RestoreProcessor* restore = MakeRestore(
        Line("s--", "00000000000000e1", "k0_n00000", "p1", "new", "C:\\Users\\ann\\plain.txt") +
        Line("s--", "00000000000000e2", "k0_n00000", "p2", "new", "C:\\Users\\ann\\folder.txt") +
        Line("s--", "00000000000000e3", "k0_n00000", "p3", "new", "C:\\Users\\ann\\link.txt"));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    std::vector<RestoreProcessorDownloadFileChunkInfo> batch;
    List(restore).GetFilesForDownload(batch, 0, 0);
    for (const char* fguid : {"p1", "p2", "p3"})
        Deliver(restore, fguid, "new");
    PlaceFiles(restore);
    EXPECT_EQ(sandbox_.Read(target + "plain.txt"), "new");
    EXPECT_EQ(sandbox_.Read(target + "folder.txt\\keep.txt"), "kept");
    EXPECT_EQ(sandbox_.Read("C:\\elsewhere.txt"), "elsewhere");
    EXPECT_TRUE(fs::is_symlink(sandbox_.Host().HostPath(target + "link.txt")));
    EXPECT_EQ(Skipped(), "C:\\Users\\ann\\folder.txt\nC:\\Users\\ann\\link.txt\n");
}

// Restoring to the original place while keeping the files there: a file
// there stays untouched, is named among the skipped files and counted
// skipped, yet is done as asked (completedSuccess), also when the restore
// is read again from its progress record; a missing one is restored.
TEST_F(RestoreFilesTest, AFileKeptInItsOriginalPlaceAsAskedIsSkippedButNotFailed) {
    {
        ConfigRestore& settings = ConfigManager::GetInstance().restore;
        auto lock = settings.Lock();
        settings.SetDestinationType(kDestinationOriginalLocationAndSkip);
        settings.SetDestinationFolder("");
    }
    ASSERT_TRUE(sandbox_.Write("C:\\Users\\ann\\kept.txt", "on disk"));
    fs::remove(sandbox_.Host().HostPath("C:\\Users\\ann\\missing.txt"));
    RestoreProcessor* restore =
        MakeRestore(Line("s--", "00000000000000f1", "k0_n00000", "q1", "backed", "C:\\Users\\ann\\kept.txt") +
                    Line("s--", "00000000000000f2", "k0_n00000", "q2", "backed", "C:\\Users\\ann\\missing.txt"));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    std::vector<RestoreProcessorDownloadFileChunkInfo> batch;
    List(restore).GetFilesForDownload(batch, 0, 0);
    for (const char* fguid : {"q1", "q2"})
        Deliver(restore, fguid, "backed");
    PlaceFiles(restore);
    EXPECT_EQ(sandbox_.Read("C:\\Users\\ann\\kept.txt"), "on disk");
    EXPECT_EQ(sandbox_.Read("C:\\Users\\ann\\missing.txt"), "backed");
    EXPECT_EQ(Skipped(), "C:\\Users\\ann\\kept.txt\n");

    RestoreProcessorDownloadFileInfo* kept = List(restore).Files()[0];
    ASSERT_EQ(kept->filePath, "C:\\Users\\ann\\kept.txt");
    EXPECT_TRUE(kept->moved);
    EXPECT_EQ(kept->files.GetValue(kCounterSkipped), 1.0);
    EXPECT_EQ(kept->state, kRestoreStateCompletedSuccess);
    uint64_t total = 0;
    uint64_t succeeded = 0;
    uint64_t failed = 0;
    uint64_t pending = 0;
    EXPECT_EQ(List(restore).CountFilesToDownload(&total, &succeeded, &failed, &pending), 0u);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(succeeded, 2u);

    // Its record read back into a fresh file of the restore says the same.
    json::value record;
    ASSERT_TRUE(kept->SerializeToJson(record, false));
    kept->state = kRestoreStateIdle;
    kept->moved = false;
    kept->files.SetValue(kCounterSkipped, 0.0);
    EXPECT_EQ(kept->DeserializeFromJson(record), kRestoreStateCompletedSuccess);
    EXPECT_TRUE(kept->moved);
    EXPECT_EQ(kept->files.GetValue(kCounterSkipped), 1.0);
}

// A folder of the destination swapped for a link to a folder outside it:
// the files below it are skipped and counted failed, never restored, and
// nothing lands outside; a plain sibling folder is restored as before.
TEST_F(RestoreFilesTest, ALinkPlantedInTheDestinationIsNeverFollowed) {
    const std::string target = std::string(kDestination) + "\\C\\Users\\ann\\";
    ASSERT_TRUE(sandbox_.Write("C:\\Outside\\keep.txt", "outside"));
    ASSERT_TRUE(sandbox_.Write(target + "kept.txt", "old"));
    fs::create_symlink(sandbox_.Host().HostPath("C:\\Outside"), sandbox_.Host().HostPath(target + "dir1"));
    RestoreProcessor* restore = MakeRestore(
        Line("s--", "00000000000000c1", "k0_n00000", "l1", "one", "C:\\Users\\ann\\dir1\\one.txt") +
        Line("s--", "00000000000000c2", "k0_n00000", "l2", "two", "C:\\Users\\ann\\dir1\\sub\\two.txt") +
        Line("s--", "00000000000000c3", "k0_n00000", "l3", "three", "C:\\Users\\ann\\dir2\\three.txt"));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    std::vector<RestoreProcessorDownloadFileChunkInfo> batch;
    List(restore).GetFilesForDownload(batch, 0, 0);
    Deliver(restore, "l1", "one");
    Deliver(restore, "l2", "two");
    Deliver(restore, "l3", "three");
    PlaceFiles(restore);

    EXPECT_FALSE(HostExists("C:\\Outside\\one.txt"));
    EXPECT_FALSE(HostExists("C:\\Outside\\sub"));
    EXPECT_EQ(sandbox_.Read("C:\\Outside\\keep.txt"), "outside");
    EXPECT_TRUE(fs::is_symlink(sandbox_.Host().HostPath(target + "dir1")));
    EXPECT_EQ(sandbox_.Read(target + "dir2\\three.txt"), "three");
    EXPECT_EQ(Skipped(), "C:\\Users\\ann\\dir1\\one.txt\nC:\\Users\\ann\\dir1\\sub\\two.txt\n");
    uint64_t total = 0, succeeded = 0, failed = 0, pending = 0;
    EXPECT_EQ(List(restore).CountFilesToDownload(&total, &succeeded, &failed, &pending), 0u);
    EXPECT_EQ(succeeded, 1u) << "only the file that is in place was restored";
    EXPECT_EQ(failed, 2u) << "a refused file is skipped, not restored";
    for (const char* path : {"C:\\Users\\ann\\dir1\\one.txt", "C:\\Users\\ann\\dir1\\sub\\two.txt"}) {
        RestoreProcessorDownloadFileInfo* file = List(restore).FindFileInfo(path);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->files.GetValue(kCounterSkipped), 1.0) << path;
        EXPECT_EQ(file->state, kRestoreStateCompletedFailed) << path;
    }
}

// Swaps a folder of the destination for a link to a folder outside it the
// moment the first bytes go into a restored file below it: the race of
// another user who swaps "media" while the restore writes.
class SwapFolderWhileWriting : public QvForwardingFileSystem {
public:
    SwapFolderWhileWriting(std::string folderPart, std::function<void()> swap)
        : QvForwardingFileSystem(QvFileSystem::Default()), part_(std::move(folderPart)), swap_(std::move(swap)) {
        previous_ = QvFileSystem::Install(this);
    }
    ~SwapFolderWhileWriting() override { QvFileSystem::Install(previous_); }

    bool CreateFileBeneath(const std::string& folder, const std::string& relative, QvHostRights rights,
                           int* handle) override {
        const bool made = target_->CreateFileBeneath(folder, relative, rights, handle);
        if (made && relative.find(part_) != std::string::npos)
            watched_.insert(*handle);
        return made;
    }
    bool WriteNewFileBeneath(const std::string& folder, const std::string& relative, QvHostRights rights,
                             const std::function<bool(int)>& fill, const std::string& temporaryName) override {
        return target_->WriteNewFileBeneath(
            folder, relative, rights,
            [&](int handle) {
                if (relative.find(part_) != std::string::npos)
                    watched_.insert(handle);
                const bool filled = fill(handle);
                watched_.erase(handle);
                return filled;
            },
            temporaryName);
    }
    bool Write(int handle, const void* buffer, uint64_t count, uint64_t* done) override {
        if (swap_ && watched_.count(handle) != 0) {
            std::function<void()> swap = std::move(swap_);
            swap_ = nullptr;
            swap();
        }
        return target_->Write(handle, buffer, count, done);
    }
    void Close(int handle) override {
        watched_.erase(handle);
        target_->Close(handle);
    }

private:
    QvFileSystem* previous_ = nullptr;
    std::string part_;
    std::function<void()> swap_;
    std::set<int> watched_;
};

// A folder of the destination swapped for a link while a file of several
// chunks is written below it: the file is moved into place through the
// folder it was made in, by no path, so nothing of it (not its bytes, not
// its time) reaches the folder the link points to.
TEST_F(RestoreFilesTest, AFolderSwappedForALinkDuringTheFinalMoveGetsNothingOutside) {
    const std::string a(1000, 'a');
    const std::string b(700, 'b');
    const std::string path = "C:\\Users\\ann\\media\\large.bin";
    const std::string media = std::string(kDestination) + "\\C\\Users\\ann\\media";
    ASSERT_TRUE(sandbox_.Write(media + "\\keep.txt", "kept"));
    ASSERT_TRUE(sandbox_.Write("C:\\Outside\\large.bin", "outside"));
    const fs::path outside = sandbox_.Host().HostPath("C:\\Outside\\large.bin");
    const auto outsideTime = fs::last_write_time(outside);
    RestoreProcessor* restore = MakeRestore(Line("-!-", "00000000000000ab", "k5_summary", "ms", a + b, path, 1700) +
                                            Line("c--", "00000000000000ab", "k5_n00000", "m0", a, path) +
                                            Line("c--", "00000000000000ab", "k5_n00001", "m1", b, path));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    std::vector<RestoreProcessorDownloadFileChunkInfo> batch;
    List(restore).GetFilesForDownload(batch, 0, 0);
    Deliver(restore, "m0", a);
    Deliver(restore, "m1", b);
    {
        SwapFolderWhileWriting racing("media", [&] {
            fs::rename(sandbox_.Host().HostPath(media), sandbox_.Host().HostPath(media + ".moved"));
            fs::create_directory_symlink(sandbox_.Host().HostPath("C:\\Outside"), sandbox_.Host().HostPath(media));
        });
        PlaceFiles(restore);
    }
    ASSERT_TRUE(fs::is_symlink(sandbox_.Host().HostPath(media))) << "the race did not run";
    EXPECT_EQ(sandbox_.Read("C:\\Outside\\large.bin"), "outside");
    EXPECT_EQ(fs::last_write_time(outside), outsideTime) << "the restored file's time went through the link";
    std::vector<std::string> outsideNames;
    for (const auto& entry : fs::directory_iterator(sandbox_.Host().HostPath("C:\\Outside")))
        outsideNames.push_back(entry.path().filename().string());
    EXPECT_EQ(outsideNames, std::vector<std::string>{"large.bin"});
    EXPECT_EQ(sandbox_.Read(media + ".moved\\large.bin"), a + b) << "the file lands in the folder it was made in";
    EXPECT_EQ(sandbox_.Read(media + ".moved\\keep.txt"), "kept");
}

// A file already at the destination, another user's and writable by
// everyone, is replaced by a new file of the user's with default rights;
// the old file is never written into.
TEST_F(RestoreFilesTest, AFileAtTheDestinationIsReplacedByANewFileNeverWrittenInto) {
    const std::string restored = std::string(kDestination) + "\\C\\Users\\ann\\theirs.txt";
    ASSERT_TRUE(sandbox_.Write(restored, "their bytes"));
    const std::string host = sandbox_.Host().HostPath(restored);
    ASSERT_EQ(chmod(host.c_str(), 0666), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(host.c_str(), 65534, 65534), 0);
    }
    const int old = open(host.c_str(), O_RDONLY);
    ASSERT_GE(old, 0);
    RestoreProcessor* restore =
        MakeRestore(Line("s--", "00000000000000e9", "k0_n00000", "w1", "restored", "C:\\Users\\ann\\theirs.txt"));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    std::vector<RestoreProcessorDownloadFileChunkInfo> batch;
    List(restore).GetFilesForDownload(batch, 0, 0);
    Deliver(restore, "w1", "restored");
    PlaceFiles(restore);
    EXPECT_EQ(sandbox_.Read(restored), "restored");
    struct stat now {};
    ASSERT_EQ(stat(host.c_str(), &now), 0);
    EXPECT_EQ(now.st_uid, geteuid()) << "the restored file kept the old file's owner";
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(now.st_mode & 07777, 0666 & ~mask) << "the restored file kept the old file's rights";
    char bytes[32] = {};
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(pread(old, bytes, sizeof bytes, 0))), "their bytes")
        << "the old file was written into";
    close(old);
    EXPECT_EQ(Skipped(), "");
}

// A list line without a valid SHA-1 cannot be checked: its file is skipped
// as unverifiable and named, never put in place unchecked, on either road.
TEST_F(RestoreFilesTest, AChunkWithoutAValidSha1IsSkippedAsUnverifiable) {
    const struct {
        const char* name;
        const char* sha1;
    } cases[] = {{"empty", ""}, {"short", "abc123"}, {"not hex", "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string path = std::string("C:\\Users\\ann\\") + c.name + ".txt";
        std::string line = Line("s--", "00000000000000d9", "k0_n00000", "u1", "data", path);
        line.replace(line.find(Sha1Text("data")), 40, c.sha1);
        RestoreProcessor* restore = MakeRestore(line);
        ASSERT_TRUE(List(restore).LoadCandidateListFile());
        std::vector<RestoreProcessorDownloadFileChunkInfo> batch;
        List(restore).GetFilesForDownload(batch, 0, 0);
        Deliver(restore, "u1", "data");
        PlaceFiles(restore);
        EXPECT_FALSE(HostExists(std::string(kDestination) + "\\C\\Users\\ann\\" + c.name + ".txt"));
        EXPECT_EQ(Skipped(), path + "\n");
        uint64_t total = 0, succeeded = 0, failed = 0, pending = 0;
        List(restore).CountFilesToDownload(&total, &succeeded, &failed, &pending);
        EXPECT_EQ(failed, 1u);
        TearDown();
    }
    // The straight road: a reply's file of one chunk.
    SetUp();
    std::string line = Line("s--", "00000000000000d8", "k0_n00000", "u2", "data", "C:\\d\\straight.txt");
    line.replace(line.find(Sha1Text("data")), 40, "");
    RestoreProcessor* restore = MakeRestore(line);
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    ResponseApiDownloadR5FilesFromVault reply;
    MakeReply(restore, {{"u2", "data"}}, false, &reply);
    restore->downloadFileManager.ApplyDownloadReply(reply, true);
    EXPECT_FALSE(HostExists(std::string(kDestination) + "\\C\\d\\straight.txt"));
    EXPECT_EQ(Skipped(), "C:\\d\\straight.txt\n");
}

// Fails every sync, naming every path, as a disk that reports an error.
class FailingSyncs : public QvFaultyFileSystem {
public:
    bool SyncFileSystemsOf(const std::vector<std::string>& paths, std::vector<std::string>* unsynced) override {
        ++syncs;
        if (unsynced != nullptr)
            unsynced->insert(unsynced->end(), paths.begin(), paths.end());
        return false;
    }
    int syncs = 0;
};

// A file is named moved in the progress record only after a sync that
// succeeded: after a failed one its chunk is asked for again (and, its
// retries used up, the file is skipped and named), on either road.
TEST_F(RestoreFilesTest, AFileIsCalledMovedOnlyAfterASyncThatSucceeded) {
    const std::string a(1000, 'a');
    const std::string b(700, 'b');
    const std::string big = "C:\\Users\\ann\\big.bin";
    RestoreProcessor* restore = MakeRestore(Line("s--", "00000000000000f7", "k0_n00000", "y1", "one", "C:\\d\\one.txt") +
                                            Line("-!-", "00000000000000f8", "k5_summary", "ys", a + b, big, 1700) +
                                            Line("c--", "00000000000000f8", "k5_n00000", "y2", a, big) +
                                            Line("c--", "00000000000000f8", "k5_n00001", "y3", b, big));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    FailingSyncs disk;
    ResponseApiDownloadR5FilesFromVault reply;
    MakeReply(restore, {{"y1", "one"}, {"y2", a}, {"y3", b}}, false, &reply);
    restore->downloadFileManager.ApplyDownloadReply(reply, true);
    EXPECT_GT(disk.syncs, 0);
    for (const char* path : {"C:\\d\\one.txt", "C:\\Users\\ann\\big.bin"}) {
        SCOPED_TRACE(path);
        RestoreProcessorDownloadFileInfo* file = List(restore).FindFileInfo(path);
        ASSERT_NE(file, nullptr);
        EXPECT_FALSE(file->moved);
        EXPECT_EQ(file->fileChunks.front()->retry.type, 1) << "its chunk is asked for again";
    }
    const std::string progress = sandbox_.Read(folder_ + "\\progress.mjson");
    EXPECT_EQ(progress.find("\"moved\": true"), std::string::npos) << progress;
    EXPECT_EQ(Skipped(), "");
}

// Chunks that a reply leaves out, or answers with a code this program does
// not know, are asked for again until their retries are used up; then they
// are unavailable and the file has failed, so the restore can end.
TEST_F(RestoreFilesTest, ChunksAReplyLeavesUnresolvedAreRetriedThenFail) {
    const std::string path = "C:\\Users\\ann\\left-out.txt";
    RestoreProcessor* restore = MakeRestore(Line("s--", "00000000000000f1", "k0_n00000", "q1", "data", path));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    RestoreProcessorDownloadFileChunkInfo* chunk = List(restore).FindChunk(path, "q1");
    for (int request = 0; request < 3; ++request) {
        std::vector<RestoreProcessorDownloadFileChunkInfo> batch;
        chunk->retry.timestampSet = false;
        chunk->retry.lastRetryTimestamp = 0;
        if (chunk->state == kRestoreStateActive)
            chunk->state = kRestoreStateIdle;
        ASSERT_EQ(List(restore).GetFilesForDownload(batch, 0, 0), 1u) << "request " << request;
        EXPECT_EQ(List(restore).ReturnUnresolvedChunks(batch), 1u);
        if (chunk->state == kRestoreStateCompletedFailed)
            break;
        EXPECT_EQ(chunk->state, kRestoreStateActive);
        EXPECT_EQ(chunk->retry.type, 1);
    }
    EXPECT_EQ(chunk->state, kRestoreStateCompletedFailed);
    uint64_t total = 0, succeeded = 0, failed = 0, pending = 0;
    EXPECT_EQ(List(restore).CountFilesToDownload(&total, &succeeded, &failed, &pending), 0u);
    EXPECT_EQ(failed, 1u);
}

// A reply that leaves the chunk undelivered with the code.
void AnswerUndelivered(const std::vector<RestoreProcessorDownloadFileChunkInfo>& batch, const std::string& code,
                       ResponseApiDownloadR5FilesFromVault* reply) {
    for (const RestoreProcessorDownloadFileChunkInfo& chunk : batch) {
        auto returned = std::make_unique<DownloadR5FilesFromVaultReturnedFileChunkInfo>();
        returned->fguid = chunk.FieldText(kChunkFieldFguid);
        returned->fileKey = chunk.FieldText(kChunkFieldPath);
        returned->result = false;
        returned->code = code;
        returned->reason = "try later";
        reply->returnedChunks.push_back(std::move(returned));
    }
    reply->requestedChunks = batch;
}

// A chunk the server keeps answering "retry", with a retry count of 0 in
// the settings (or one that is no number, which reads as 0): its first
// "retry" arms one retry, the next makes it unavailable, and the restore
// can end; it is never asked for without end.
TEST_F(RestoreFilesTest, AChunkAlwaysAnsweredRetryWithARetryCountOfZeroGetsOneRetryThenFails) {
    {
        ConfigRestore& settings = ConfigManager::GetInstance().restore;
        auto lock = settings.Lock();
        settings.GetDownloadFilesSettings().retryCount = 0;
    }
    const std::string path = "C:\\Users\\ann\\always-retry.txt";
    RestoreProcessor* restore = MakeRestore(Line("s--", "00000000000000c1", "k0_n00000", "w1", "data", path));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    RestoreProcessorDownloadFileChunkInfo* chunk = List(restore).FindChunk(path, "w1");
    ASSERT_NE(chunk, nullptr);
    ASSERT_EQ(chunk->retry.maxRetryCount, 0.0);
    int requests = 0;
    for (; requests < 20 && chunk->state != kRestoreStateCompletedFailed; ++requests) {
        chunk->retry.lastRetryTimestamp = 0;  // a retry armed is due
        std::vector<RestoreProcessorDownloadFileChunkInfo> batch;
        ASSERT_EQ(List(restore).GetFilesForDownload(batch, 0, 0), 1u) << "request " << requests;
        ResponseApiDownloadR5FilesFromVault reply;
        AnswerUndelivered(batch, "retry", &reply);
        EXPECT_TRUE(restore->downloadFileManager.UpdateUnavailableFileChunks(reply));
        List(restore).ReturnUnresolvedChunks(reply.requestedChunks);
    }
    EXPECT_EQ(requests, 2) << "one request, and one retry";
    EXPECT_EQ(chunk->state, kRestoreStateCompletedFailed);
    EXPECT_EQ(chunk->fileChunks.GetValue(kCounterUnavailable), 1.0);
    uint64_t total = 0, succeeded = 0, failed = 0, pending = 0;
    EXPECT_EQ(List(restore).CountFilesToDownload(&total, &succeeded, &failed, &pending), 0u);
    EXPECT_EQ(failed, 1u);
}

// A code other than "retry" and "unavailable" (letter case and blanks
// count) changes nothing in the chunk's state or retry record; the request
// then returns the chunk as unresolved, one retry counted.
TEST_F(RestoreFilesTest, AnUndeliveredChunksCodeThatIsNotKnownChangesNothing) {
    const std::string path = "C:\\Users\\ann\\unknown-code.txt";
    RestoreProcessor* restore = MakeRestore(Line("s--", "00000000000000c2", "k0_n00000", "u1", "data", path));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    RestoreProcessorDownloadFileChunkInfo* chunk = List(restore).FindChunk(path, "u1");
    ASSERT_NE(chunk, nullptr);
    for (const char* code : {"Retry", "retry ", "UNAVAILABLE", "gone", ""}) {
        SCOPED_TRACE(std::string("code \"") + code + "\"");
        chunk->retry.lastRetryTimestamp = 0;
        chunk->retry.type = 0;
        chunk->retry.retryCount = 0;
        chunk->state = kRestoreStateIdle;
        std::vector<RestoreProcessorDownloadFileChunkInfo> batch;
        ASSERT_EQ(List(restore).GetFilesForDownload(batch, 0, 0), 1u);
        ResponseApiDownloadR5FilesFromVault reply;
        AnswerUndelivered(batch, code, &reply);
        EXPECT_FALSE(restore->downloadFileManager.UpdateUnavailableFileChunks(reply));
        EXPECT_EQ(chunk->state, kRestoreStateActive);
        EXPECT_EQ(chunk->retry.type, 0);
        EXPECT_EQ(chunk->retry.retryCount, 0.0);
        EXPECT_EQ(chunk->fileChunks.GetValue(kCounterUnavailable), 0.0);
        EXPECT_EQ(List(restore).ReturnUnresolvedChunks(reply.requestedChunks), 1u);
        EXPECT_EQ(chunk->retry.retryCount, 1.0);
    }
}

// A chunk belongs to one request until that request's reply resolves it.
// Workers apply their replies while others check files: a damaged object
// that another worker's check sends back before its own request is closed
// costs one retry, not two; and a chunk whose retry falls due while a
// request holds it is not asked for by a second request meanwhile.
TEST_F(RestoreFilesTest, AChunkBelongsToOneRequestUntilItsReplyResolvesIt) {
    const std::string path = "C:\\Users\\ann\\twice.txt";
    RestoreProcessor* restore = MakeRestore(Line("s--", "00000000000000b2", "k0_n00000", "t1", "data", path));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    RestoreProcessorDownloadFileChunkInfo* chunk = List(restore).FindChunk(path, "t1");
    std::vector<RestoreProcessorDownloadFileChunkInfo> first;
    ASSERT_EQ(List(restore).GetFilesForDownload(first, 0, 0), 1u);
    Deliver(restore, "t1", "DATA");
    PlaceFiles(restore);  // another worker's check: the SHA-1 does not match
    ASSERT_EQ(chunk->retry.type, 1);
    EXPECT_EQ(chunk->retry.retryCount, 1.0);
    EXPECT_EQ(List(restore).ReturnUnresolvedChunks(first), 0u) << "the reply did resolve the chunk";
    EXPECT_EQ(chunk->retry.retryCount, 1.0);

    chunk->retry.lastRetryTimestamp = 0;  // the retry is due
    std::vector<RestoreProcessorDownloadFileChunkInfo> second;
    ASSERT_EQ(List(restore).GetFilesForDownload(second, 0, 0), 1u);
    std::vector<RestoreProcessorDownloadFileChunkInfo> third;
    EXPECT_EQ(List(restore).GetFilesForDownload(third, 0, 0), 0u) << "a request holds it";
    uint64_t total = 0, succeeded = 0, failed = 0, pending = 0;
    List(restore).CountFilesToDownload(&total, &succeeded, &failed, &pending);
    EXPECT_EQ(succeeded + failed, 0u) << "a file with a chunk on its way is not finished";

    Deliver(restore, "t1", "data");
    EXPECT_EQ(List(restore).ReturnUnresolvedChunks(second), 0u);
    PlaceFiles(restore);
    EXPECT_EQ(sandbox_.Read(std::string(kDestination) + "\\C\\Users\\ann\\twice.txt"), "data");
    EXPECT_EQ(List(restore).CountFilesToDownload(&total, &succeeded, &failed, &pending), 0u);
    EXPECT_EQ(succeeded, 1u);
    EXPECT_EQ(Skipped(), "");
}

// An object delivered but not placed (its staging folder cannot be made)
// is not counted downloaded.
TEST_F(RestoreFilesTest, AChunkIsDownloadedOnlyOnceItsDataIsPlaced) {
    const std::string path = "C:\\Users\\ann\\placed.txt";
    RestoreProcessor* restore = MakeRestore(Line("s--", "00000000000000a7", "k0_n00000", "r1", "data", path));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    std::u16string staging;
    restore->downloadFileManager.GetDownloadFolder(&staging, RestoreDownloadFolder::kStaging);
    // A file where the chunk's folder would go.
    ASSERT_TRUE(sandbox_.Write(StringUtils::WideToUtf8(staging) + "\\00000000000000a7", "in the way"));
    std::vector<RestoreProcessorDownloadFileChunkInfo> batch;
    List(restore).GetFilesForDownload(batch, 0, 0);
    Deliver(restore, "r1", "data");
    RestoreProcessorDownloadFileChunkInfo* chunk = List(restore).FindChunk(path, "r1");
    EXPECT_EQ(chunk->state, kRestoreStateActive);
    EXPECT_EQ(List(restore).ReturnUnresolvedChunks(batch), 1u);
    EXPECT_EQ(chunk->retry.type, 1);
}

// The program ends just after the workers finished the downloads and
// stopped, before the driver marked the action done: the workers never
// come round to acknowledge the pause, and the restore counts as paused
// (the shutdown waits for that) once none is in a batch.
TEST_F(RestoreFilesTest, ARestoreWhoseWorkersStoppedCountsAsPaused) {
    RestoreProcessor* restore = MakeRestore("");
    restore->UpdateAction(kRestoreActionDownloadFiles, kRestoreStateActive, nullptr);
    RestoreProcessorThreadPool& pool = restore->threadPool;
    for (uint32_t worker : {7u, 8u}) {  // two workers ran a batch each
        ASSERT_TRUE(pool.IsWorkerReady(worker));
        ASSERT_TRUE(pool.TryMarkBusy(worker));
        pool.SetWorkerBusy(worker, false);
    }
    restore->pause = true;
    EXPECT_EQ(restore->GetPauseStatus(), kPausePausing) << "running workers acknowledge it first";
    pool.RequestStop();
    EXPECT_EQ(restore->GetPauseStatus(), kPausePaused);
    ASSERT_TRUE(pool.TryMarkBusy(8));
    EXPECT_EQ(restore->GetPauseStatus(), kPausePausing) << "a worker is still in its batch";
    pool.SetWorkerBusy(8, false);
    restore->restoreState = kRestoreStateCompletedSuccess;  // nothing left for the teardown to wait for
}

// A download worker is known by its worker key, the 64-bit FNV-1a hash of
// its thread id's four bytes, least significant first; one asked for
// without an id is the calling thread.
TEST_F(RestoreFilesTest, AWorkerIsKnownByTheHashOfItsThreadId) {
    const struct {
        uint32_t threadId;
        uint64_t key;
    } vectors[] = {
        {0x64636261u, 0xfc179f83ee0724ddull},  // the bytes of "abcd"
        {0u, 0x4d25767f9dce13f5ull},
        {0x0badf00du, 0x0ce1ad9405d29dccull},
    };
    for (const auto& v : vectors)
        EXPECT_EQ(WorkerThread::WorkerKey(v.threadId), v.key) << std::hex << v.threadId;

    RestoreProcessor* restore = MakeRestore("");
    RestoreProcessorThreadPool& pool = restore->threadPool;
    uint32_t worker = 0;
    std::thread thread([&] {
        worker = QvGetCurrentThreadId();
        EXPECT_TRUE(pool.IsWorkerReady(nullptr, nullptr));
    });
    thread.join();
    RestoreProcessorThreadPool::WorkerRecord record;
    ASSERT_TRUE(pool.FindWorker(worker, &record));
    EXPECT_EQ(record.threadId, worker);
    EXPECT_EQ(record.key, WorkerThread::WorkerKey(worker));
    EXPECT_FALSE(pool.FindWorker(worker + 1, &record));
    // A second worker named by its key; both go on from batch to batch
    // without a pause.
    const uint32_t other = worker + 1;
    const uint64_t otherKey = WorkerThread::WorkerKey(other);
    EXPECT_TRUE(pool.IsWorkerReady(&other, &otherKey));
    ASSERT_TRUE(pool.FindWorker(other, &record));
    EXPECT_EQ(record.delaySeconds, 2.0);
    for (int batch = 0; batch < 3; ++batch) {
        EXPECT_TRUE(pool.IsWorkerReady(&other, &otherKey)) << "batch " << batch;
        EXPECT_TRUE(pool.IsWorkerReady(&worker, nullptr)) << "batch " << batch;
    }
    restore->restoreState = kRestoreStateCompletedSuccess;
}

TEST_F(RestoreFilesTest, ACandidateListThatCannotBeReadFailsTheRestore) {
    RestoreProcessor* restore = MakeRestore("");
    restore->UpdateAction(kRestoreActionDownloadFiles, kRestoreStateActive, nullptr);
    bool changed = false;
    restore->downloadFileManager.PerformDownloadFilesStep(&changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(restore->restoreState.load(), kRestoreStateCompletedFailed);
    EXPECT_EQ(restore->Action(kRestoreActionDownloadFiles)->state.load(), kRestoreStateCompletedFailed);
}

TEST_F(RestoreFilesTest, AnEmptyCandidateListEndsTheRestoreSuccessfully) {
    RestoreProcessor* restore = MakeRestore("");
    ASSERT_TRUE(sandbox_.Write(folder_ + "\\candidate_list.txt", ""));
    restore->UpdateAction(kRestoreActionDownloadFiles, kRestoreStateActive, nullptr);
    bool changed = false;
    restore->downloadFileManager.PerformDownloadFilesStep(&changed);
    EXPECT_EQ(restore->restoreState.load(), kRestoreStateCompletedSuccess);
}

// The state file names the account but never holds its token, and the
// restore's folders and files are the user's alone.
TEST_F(RestoreFilesTest, TheStateFileHoldsNoTokenAndOnlyItsOwnerMayReadIt) {
    RestoreProcessor* restore = MakeRestore("");
    restore->sessionInfo.token.Set("secret-token-123", false);
    restore->sessionInfo.accountId = "77";
    restore->sessionInfo.type = 0;
    ASSERT_TRUE(restore->SaveRestoreInfo());
    const std::string info = sandbox_.Read(folder_ + "\\restore_info.json");
    EXPECT_NE(info.find("\"77\""), std::string::npos);
    EXPECT_EQ(info.find("secret-token-123"), std::string::npos);
    const auto others = fs::perms::group_all | fs::perms::others_all;
    EXPECT_EQ(fs::status(sandbox_.Host().HostPath(folder_)).permissions() & others, fs::perms::none);
    EXPECT_EQ(fs::status(sandbox_.Host().HostPath(folder_ + "\\restore_info.json")).permissions() & others,
              fs::perms::none);
}

// A record of the progress file cut off by a crash costs only itself: the
// records around it are applied.
TEST_F(RestoreFilesTest, ACutProgressRecordLeavesTheOthersReadable) {
    const std::string path = "C:\\Users\\ann\\one.txt";
    const std::string other = "C:\\Users\\ann\\two.txt";
    RestoreProcessor* restore = MakeRestore(Line("s--", "0000000000000011", "k0_n00000", "s1", "one", path) +
                                            Line("s--", "0000000000000012", "k0_n00000", "s2", "two", other));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    List(restore).FindFileInfo(path)->moved = true;
    restore->downloadFileManager.InternalSaveRestoreStatusChanges({"s1"});
    const std::string whole = sandbox_.Read(folder_ + "\\progress.mjson");
    ASSERT_FALSE(whole.empty());
    ASSERT_TRUE(sandbox_.Write(folder_ + "\\progress.mjson", whole + whole.substr(0, whole.size() / 2)));
    List(restore).FindFileInfo(other)->moved = true;
    restore->downloadFileManager.InternalSaveRestoreStatusChanges({"s2"});

    RestoreProcessor* loaded = LoadAgain();
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(List(loaded).FindFileInfo(path)->moved);
    EXPECT_TRUE(List(loaded).FindFileInfo(other)->moved);
}

// A run killed while it wrote a file left that file's temporary beside its
// destination. The next run of the restore removes it as it resumes, also
// for a file it will then not write again; a file of the same kind of name
// that is not this restore's stays, as does every other file there.
TEST_F(RestoreFilesTest, AResumedRestoreRemovesTheTemporariesAKilledRunLeft) {
    const std::string left = "C:\\Users\\ann\\docs\\left.txt";
    const std::string placed = "C:\\Users\\ann\\placed.txt";
    RestoreProcessor* restore =
        MakeRestore(Line("s--", "0000000000000021", "k0_n00000", "t1", "one", left) +
                    Line("s--", "0000000000000022", "k0_n00000", "t2", "two", placed));
    restore->UpdateAction(kRestoreActionDownloadFiles, kRestoreStateActive, nullptr);
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    const auto temporaryOf = [&](RestoreProcessor* of, const std::string& path) {
        std::string root;
        std::string relative;
        std::string reason;
        RestoreProcessorDownloadFileInfo* file = List(of).FindFileInfo(path);
        EXPECT_TRUE(file->DestinationBeneath(&root, &relative, &reason)) << reason;
        const std::string name = file->TemporaryName(root, relative);
        EXPECT_EQ(name.rfind(".qvnew-", 0), 0u) << name;
        EXPECT_EQ(name.size(), 23u) << name;
        return root + "\\" + relative.substr(0, relative.rfind('\\') + 1) + name;
    };
    const std::string leftTemporary = temporaryOf(restore, left);
    EXPECT_NE(leftTemporary, temporaryOf(restore, placed)) << "each file has a name of its own";
    const std::string others = std::string(kDestination) + "\\C\\Users\\ann\\docs\\.qvnew-0123456789abcdef";
    const std::string neighbour = std::string(kDestination) + "\\C\\Users\\ann\\docs\\mine.txt";
    // The killed run: one file half written, the other placed and recorded.
    ASSERT_TRUE(sandbox_.Write(leftTemporary, "half"));
    ASSERT_TRUE(sandbox_.Write(others, "another writer's"));
    ASSERT_TRUE(sandbox_.Write(neighbour, "the user's"));
    List(restore).FindFileInfo(placed)->moved = true;
    restore->downloadFileManager.InternalSaveRestoreStatusChanges({"t2"});

    RestoreProcessor* loaded = LoadAgain();
    ASSERT_NE(loaded, nullptr);
    EXPECT_FALSE(HostExists(leftTemporary)) << "the killed run's temporary stays";
    EXPECT_EQ(sandbox_.Read(others), "another writer's");
    EXPECT_EQ(sandbox_.Read(neighbour), "the user's");
    EXPECT_FALSE(List(loaded).FindFileInfo(left)->moved);

    // A restore loaded again before its download action began removes
    // nothing: no run of it wrote a file yet.
    ASSERT_TRUE(sandbox_.Write(leftTemporary, "not this restore's yet"));
    RestoreProcessorMaps::ResetForTesting();
    fs::remove_all(sandbox_.Host().HostPath(RestapiSandbox::kRestoreFolder));
    RestoreProcessor* fresh = MakeRestore(Line("s--", "0000000000000021", "k0_n00000", "t1", "one", left));
    ASSERT_TRUE(fresh->downloadFileManager.LoadCandidateListAndRestoreStatusIfNeeded());
    EXPECT_EQ(sandbox_.Read(leftTemporary), "not this restore's yet");
}

// A chunk's retry time that is no number of milliseconds (edited, or from a
// damaged disk) is left unread; the rest of its record is applied.
TEST_F(RestoreFilesTest, ARetryTimeThatIsNoNumberLeavesTheRestOfTheRecordApplied) {
    const std::string path = "C:\\Users\\ann\\one.txt";
    for (const char* retryTime : {"soon", "99999999999999999999", "12abc", "-"}) {
        RestoreProcessorMaps::ResetForTesting();
        RestoreProcessor* restore = MakeRestore(Line("s--", "0000000000000011", "k0_n00000", "s1", "one", path));
        ASSERT_TRUE(List(restore).LoadCandidateListFile());
        RestoreProcessorDownloadFileInfo* file = List(restore).FindFileInfo(path);
        file->moved = true;
        file->fileChunks.front()->retry.type = 1;
        file->fileChunks.front()->retry.lastRetryTimestamp = 17000000000000000;
        restore->downloadFileManager.InternalSaveRestoreStatusChanges({"s1"});
        std::string text = sandbox_.Read(folder_ + "\\progress.mjson");
        const std::string stored = "\"1700000000000\"";
        const size_t at = text.find(stored, text.find("\"lastRetry_msec\""));
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, stored.size(), std::string("\"") + retryTime + "\"");
        ASSERT_TRUE(sandbox_.Write(folder_ + "\\progress.mjson", text));

        RestoreProcessor* loaded = LoadAgain();
        ASSERT_NE(loaded, nullptr) << retryTime;
        RestoreProcessorDownloadFileInfo* read = List(loaded).FindFileInfo(path);
        EXPECT_TRUE(read->moved) << retryTime;
        EXPECT_EQ(read->fileChunks.front()->retry.type, 1) << retryTime;
        EXPECT_EQ(read->fileChunks.front()->retry.lastRetryTimestamp, 0) << retryTime;
        ASSERT_TRUE(sandbox_.Write(folder_ + "\\progress.mjson", ""));
    }
}

// A record larger than the pieces it is written in (here thousands of files
// that share one stored object) reads back whole: every file's state.
TEST_F(RestoreFilesTest, AProgressRecordWrittenInPiecesReadsBackWhole) {
    constexpr int kFiles = 3000;
    std::string list;
    for (int i = 0; i < kFiles; ++i) {
        char id[17];
        std::snprintf(id, sizeof id, "%016x", 0x100 + i);
        list += Line("s--", id, "k0_n00000", "shared", "same", "C:\\Users\\ann\\copy " + std::to_string(i) + ".txt");
    }
    RestoreProcessor* restore = MakeRestore(list);
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    for (int i = 0; i < kFiles; ++i) {
        List(restore).FindFileInfo("C:\\Users\\ann\\copy " + std::to_string(i) + ".txt")->moved = true;
    }
    restore->downloadFileManager.InternalSaveRestoreStatusChanges({"shared"});
    ASSERT_GT(sandbox_.Read(folder_ + "\\progress.mjson").size(), 1048576u);

    RestoreProcessor* loaded = LoadAgain();
    ASSERT_NE(loaded, nullptr);
    int moved = 0;
    for (int i = 0; i < kFiles; ++i) {
        moved += List(loaded).FindFileInfo("C:\\Users\\ann\\copy " + std::to_string(i) + ".txt")->moved ? 1 : 0;
    }
    EXPECT_EQ(moved, kFiles);
}

// A restore that an earlier version of the program left keeps its status
// in "all_files.json": it is applied before "progress.mjson", so the files
// it names as in place are not fetched again; the staging folder it names
// is taken only when it is the restore's own; and one that cannot be read
// costs only itself.
TEST_F(RestoreFilesTest, TheStatusAnEarlierVersionKeptInAllFilesIsApplied) {
    const std::string one = "C:\\Users\\ann\\one.txt";
    const std::string two = "C:\\Users\\ann\\Überprüfung.txt";
    const std::string list = Line("s--", "0000000000000021", "k0_n00000", "v1", "one", one) +
                             Line("s--", "0000000000000022", "k0_n00000", "v2", "two", two);
    RestoreProcessor* restore = MakeRestore(list);
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    std::u16string ownStaging;
    restore->downloadFileManager.GetDownloadFolder(&ownStaging, RestoreDownloadFolder::kStaging);
    // What the earlier version wrote for the first file: in place.
    List(restore).FindFileInfo(one)->moved = true;
    json::value placed;
    ASSERT_TRUE(List(restore).FindFileInfo(one)->SerializeToJson(placed, false));
    // The second file is in place by "progress.mjson", written after it.
    List(restore).FindFileInfo(two)->moved = true;
    restore->downloadFileManager.InternalSaveRestoreStatusChanges({"v2"});
    const auto text = [](json::value::object_t members) {
        std::string out;
        EXPECT_TRUE(JsonUtils::JsonToString(json::value(std::move(members)), out, -1, false));
        return out;
    };
    json::value::object_t files;
    files[one] = placed;
    json::value::object_t general;
    general["stagingFolder"] = json::value(std::string("D:\\elsewhere"));
    json::value::object_t counts;
    counts["downloaded"] = json::value(1.0);
    json::value::object_t counters;
    counters["01:files"] = json::value(std::move(counts));
    const std::string whole = text({{"01:general", json::value(std::move(general))},
                                    {"02:files", json::value(files)},
                                    {"03:counters", json::value(std::move(counters))}});

    const struct {
        const char* name;
        std::string text;
        bool firstInPlace;
        bool error;
    } cases[] = {
        {"the status of an earlier version", whole, true, false},
        {"keys without their order", text({{"files", json::value(files)}}), true, false},
        {"cut short", whole.substr(0, whole.size() - 10), false, true},
        {"not an object", "[1, 2]", false, true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(sandbox_.Write(folder_ + "\\all_files.json", c.text)) << c.name;
        RestoreProcessorMaps::ResetForTesting();
        for (int step = 0; step < 3; ++step)
            RestoreProcessorMaps::GetInstance().LoadStep();
        RestoreProcessor* loaded = RestoreProcessorMaps::GetInstance().active.FindByRestoreId("r_files");
        ASSERT_NE(loaded, nullptr) << c.name;
        ASSERT_TRUE(loaded->downloadFileManager.LoadCandidateListAndRestoreStatusIfNeeded()) << c.name;
        EXPECT_EQ(List(loaded).FindFileInfo(one)->moved, c.firstInPlace) << c.name;
        EXPECT_TRUE(List(loaded).FindFileInfo(two)->moved) << c.name << ": progress.mjson is still applied";
        std::u16string staging;
        loaded->downloadFileManager.GetDownloadFolder(&staging, RestoreDownloadFolder::kStaging);
        EXPECT_EQ(staging, ownStaging) << c.name;
        const std::string log = sandbox_.Read(std::string(RestapiSandbox::kLogFolder) + "\\r_files\\qvrecover.log");
        EXPECT_EQ(log.find("all_files.json exists, but couldn't read it") != std::string::npos, c.error)
            << c.name;
        ASSERT_TRUE(sandbox_.Write(std::string(RestapiSandbox::kLogFolder) + "\\r_files\\qvrecover.log", ""));
    }
}

// "skipped_files_detailed_info.json" is saved after every changing reply;
// it changes only when a file is skipped, and an unchanged text is not
// written again (for a large restore it is megabytes each time).
TEST_F(RestoreFilesTest, TheDetailedSkippedFilesFileIsWrittenAgainOnlyWhenItChanges) {
    RestoreProcessor* restore = MakeRestore(Line("s--", "00000000000000a1", "k0_n00000", "g1", "one", "C:\\d\\one.txt") +
                                            Line("s--", "00000000000000a2", "k0_n00000", "g2", "two", "C:\\d\\two.txt"));
    ASSERT_TRUE(List(restore).LoadCandidateListFile());
    RestoreProcessorDownloadFileManager& manager = restore->downloadFileManager;
    const std::string path = folder_ + "\\skipped_files_detailed_info.json";
    QvFaultyFileSystem files;
    ASSERT_TRUE(manager.SaveSkippedFilesDetailedInfo());
    const std::string first = sandbox_.Read(path);
    EXPECT_EQ(first.find("skipped"), std::string::npos) << first;
    const int moves = files.MoveCalls();
    ASSERT_TRUE(manager.SaveSkippedFilesDetailedInfo());
    EXPECT_EQ(files.MoveCalls(), moves) << "the same text was written again";

    List(restore).Files()[1]->Skip("a test skips it");
    ASSERT_TRUE(manager.SaveSkippedFilesDetailedInfo());
    EXPECT_GT(files.MoveCalls(), moves);
    EXPECT_NE(sandbox_.Read(path).find("\"skipped\""), std::string::npos) << sandbox_.Read(path);

    // A file that went away is written again, though its text did not change.
    ASSERT_TRUE(FileUtils::DelFile(StringUtils::Utf8ToWide(path), 0));
    ASSERT_TRUE(manager.SaveSkippedFilesDetailedInfo());
    EXPECT_NE(sandbox_.Read(path).find("\"skipped\""), std::string::npos);
}

}  // namespace
}  // namespace restapipp
