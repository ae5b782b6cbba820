// The restore downloader's archive download in its single mode (the parent
// fetches every block itself) against the local data centre started as a
// real process: the blocks, the faults a server can show, the resume from
// the temporary file, and the choice of the archive. The worker mode runs
// with the downloader's own program (qvapps/qvfetcher_win32).
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvfaultyfilesystem.h"
#include "qvhttp.h"
#include "qvhttp_restore_test_support.h"
#include "qvhttptransfer.h"
#include "qvhttp_restorezip.h"
#include "text/qvstring.h"

namespace {

int g_requests = 0;
void CountRequests(const QvHttpTransferSettings&) {
    ++g_requests;
}

// What the progress callback was told, call by call.
struct ProgressCall {
    int64_t elapsed, done, total;
    int valid, index;
    int64_t blockSize, speed;
    std::string name;
};
struct ProgressLog {
    std::vector<ProgressCall> calls;
    int pauseAtBlockCall = -1;  // answer false at this call of a block (counted from 0)
    int blockCalls = 0;
};
bool RecordProgress(int64_t elapsed, int64_t done, int64_t total, int valid, int index,
                    int64_t blockSize, int64_t speed, const char* name, void* data) {
    auto* log = static_cast<ProgressLog*>(data);
    log->calls.push_back({elapsed, done, total, valid, index, blockSize, speed, name});
    if (std::string(name) == "PauseOpportunity" || elapsed < 3)
        return true;
    return log->blockCalls++ != log->pauseAtBlockCall;
}

// Cuts the next append to a file whose path holds a part short after a
// number of bytes (error 112, disk full), once: a disk that filled for a
// moment while another program made room again.
// After the cut, the next factsRefused looks at the facts of that path fail
// with error 5, as a disk that could not be read just then.
class CutOneAppend : public QvForwardingFileSystem {
public:
    CutOneAppend(std::string pathPart, uint64_t bytes, int factsRefused = 0)
        : QvForwardingFileSystem(QvFileSystem::Default()),
          pathPart_(std::move(pathPart)),
          bytes_(bytes),
          factsRefused_(factsRefused) {
        previous_ = QvFileSystem::Install(this);
    }
    bool GetFacts(const std::string& path, QvHostFileFacts* facts) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (cut_ && factsRefused_ > 0 && path.find(pathPart_) != std::string::npos) {
                --factsRefused_;
                QvFileSystem::SetLastError(5);
                return false;
            }
        }
        return QvForwardingFileSystem::GetFacts(path, facts);
    }
    ~CutOneAppend() override { QvFileSystem::Install(previous_); }
    bool Open(const std::string& path, QvOpenMode mode, QvHostRights rights,
              int* handle) override {
        const bool opened = QvForwardingFileSystem::Open(path, mode, rights, handle);
        std::lock_guard<std::mutex> lock(mutex_);
        if (opened && path.find(pathPart_) != std::string::npos &&
            (mode == QvOpenMode::kWriteAppend || mode == QvOpenMode::kCreateNewSafelyForAppend))
            handles_.insert(*handle);
        return opened;
    }
    void Close(int handle) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            handles_.erase(handle);
        }
        QvForwardingFileSystem::Close(handle);
    }
    bool Write(int handle, const void* buffer, uint64_t count, uint64_t* done) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!cut_ && handles_.count(handle) > 0 && count > bytes_) {
                cut_ = true;
                QvForwardingFileSystem::Write(handle, buffer, bytes_, done);
                QvFileSystem::SetLastError(112);
                return false;
            }
        }
        return QvForwardingFileSystem::Write(handle, buffer, count, done);
    }

private:
    std::string pathPart_;
    uint64_t bytes_;
    QvFileSystem* previous_ = nullptr;
    std::mutex mutex_;
    std::set<int> handles_;
    bool cut_ = false;
    int factsRefused_;
};

// Looks at the facts of a path that holds pathPart fail with error 5 while
// the file there is size bytes long: a disk that cannot be read just as the
// archive is whole.
class RefuseFactsOfWholeArchive : public QvForwardingFileSystem {
public:
    RefuseFactsOfWholeArchive(std::string pathPart, int64_t size)
        : QvForwardingFileSystem(QvFileSystem::Default()),
          pathPart_(std::move(pathPart)),
          size_(size) {
        previous_ = QvFileSystem::Install(this);
    }
    ~RefuseFactsOfWholeArchive() override { QvFileSystem::Install(previous_); }
    bool GetFacts(const std::string& path, QvHostFileFacts* facts) override {
        const bool found = QvForwardingFileSystem::GetFacts(path, facts);
        if (found && path.find(pathPart_) != std::string::npos &&
            static_cast<int64_t>(facts->sizeInBytes) == size_) {
            *facts = QvHostFileFacts();
            QvFileSystem::SetLastError(5);
            return false;
        }
        return found;
    }

private:
    std::string pathPart_;
    int64_t size_;
    QvFileSystem* previous_ = nullptr;
};

class QvHttpRestoreZipTest : public QvHttpRestoreTest {
protected:
    void SetUp() override {
        QvForgetRestoreZipWorkerCountForTesting();
        g_requests = 0;
        QvHttpTransfer::SetObserverForTesting(&CountRequests);
    }
    void TearDown() override {
        QvHttpTransfer::SetObserverForTesting(nullptr);
        QvForgetRestoreZipWorkerCountForTesting();
        QvHttpRestoreTest::TearDown();
    }

    void StartWithArchive(int64_t fillerBytes) {
        StartWithFillerArchive(fillerBytes);
        g_requests = 0;
    }

    int Download(const std::string& name = "r.zip", int threads = 1,
                 const std::string& destination = kDestination, const char* token = nullptr) {
        finalPath_.Set("stale");
        return DownloadArchive(name, destination, threads, nullptr, token, &RecordProgress,
                               &progress_, &finalPath_);
    }

    // The id of the last restore of list_.
    std::string ListedRid() const {
        const size_t at = list_.rfind(" rid=\"") + 6;
        return list_.substr(at, list_.find('"', at) - at);
    }
    // The owner record of a temporary file of the last restore of list_,
    // as a paused download of it leaves it beside the file.
    void WriteOwnerOfTemporary() {
        ASSERT_TRUE(sandbox_.WriteFile(kOwner, "<qvdownload rid=\"" + ListedRid() + "\" hguid=\"" +
                                                   kHostGuid + "\" zipsize=\"" +
                                                   std::to_string(lastZipSize_) + "\" />\n"));
    }

    static constexpr char kOwner[] = "C:\\Users\\ann\\Downloads\\r.zip_downloading.qvowner";
    static constexpr char kAside[] = "C:\\Users\\ann\\Downloads\\r.zip_downloading.ASIDE.qvtmp";
    QvString finalPath_;
    ProgressLog progress_;
};

TEST_F(QvHttpRestoreZipTest, FetchesTheBlocksInOrderIntoTheArchivesName) {
    StartWithArchive(25 * kMiB);
    const int64_t total = lastZipSize_;
    ASSERT_EQ(Download(), kQvRestoreZipComplete) << Log();
    EXPECT_STREQ(finalPath_.GetCStr(), kFinal);
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_);
    EXPECT_FALSE(QvFile::FileExists(kTemporary));
    EXPECT_EQ(g_requests, 3);

    ASSERT_GE(progress_.calls.size(), 2u);
    const ProgressCall& first = progress_.calls.front();
    EXPECT_EQ(first.elapsed, 0);
    EXPECT_EQ(first.done, 0);
    EXPECT_EQ(first.total, total);
    EXPECT_EQ(first.blockSize, 10 * kMiB);
    EXPECT_EQ(first.speed, 1024);
    EXPECT_EQ(first.name, "r.zip");
    const ProgressCall& last = progress_.calls.back();
    EXPECT_EQ(last.done, total);
    EXPECT_EQ(last.index, 3);  // behind the last block
    EXPECT_EQ(last.blockSize, total - 20 * kMiB);
    EXPECT_NE(Log().find(" - indexCurrentBlockToAppendToResult_B=2 got valid_B "),
              std::string::npos);
}

TEST_F(QvHttpRestoreZipTest, ABlockThatArrivesWrongIsFetchedAgain) {
    StartWithArchive(kMiB);
    const struct {
        const char* fault;
        const char* logged;
    } cases[] = {
        {"api/restorezipdownloadex:badsum,times=2",
         "sha1_did_not_match on indexCurrentBlockToAppendToResult=0"},
        {"api/restorezipdownloadex:short,times=1", "incorrect_numbytes_returned_expected_"},
    };
    for (const auto& c : cases) {
        SetFault(c.fault);
        DeleteFile(kFinal);
        ASSERT_EQ(Download(), kQvRestoreZipComplete) << c.fault << Log();
        EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_) << c.fault;
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.fault;
    }
}

TEST_F(QvHttpRestoreZipTest, AFailedRequestEndsTheCallAndTheNextCallGoesOn) {
    StartWithArchive(kMiB);
    // An error status, then a connection cut short.
    for (const char* fault : {"status=500", "truncate"}) {
        DeleteFile(kFinal);
        SetFault(std::string("api/restorezipdownloadex:") + fault + ",times=1");
        ASSERT_EQ(Download(), kQvRestoreZipRequestFailed) << fault;
        EXPECT_NE(Log().find(" request on requestCount=0"), std::string::npos) << fault;
        ASSERT_EQ(Download(), kQvRestoreZipComplete) << fault;
        EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_) << fault;
    }
}

TEST_F(QvHttpRestoreZipTest, RefusedCredentialsEndTheCallAtOnce) {
    StartWithArchive(kMiB);
    EXPECT_EQ(Download("r.zip", 1, kDestination, "not-a-token"), kQvRestoreZipRefused);
    EXPECT_EQ(g_requests, 1);
    EXPECT_NE(Log().find("well_formed_err_f_passwd on requestCount=0"), std::string::npos);
}

TEST_F(QvHttpRestoreZipTest, ResumesFromTheTemporaryFileAtABlockBoundary) {
    StartWithArchive(25 * kMiB);
    ASSERT_TRUE(sandbox_.WriteFile(kTemporary, archive_.substr(0, 20 * kMiB)));
    WriteOwnerOfTemporary();
    ASSERT_EQ(Download(), kQvRestoreZipComplete) << Log();
    EXPECT_FALSE(QvFile::FileExists(kOwner));
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_);
    EXPECT_EQ(g_requests, 1);
    EXPECT_NE(Log().find(" - resuming prev download of 20 MBytes, of totalEventualDownloadSize of "
                         "25 MBytes, tmpFileName=" +
                         std::string(kTemporary)),
              std::string::npos)
        << Log();
    EXPECT_EQ(progress_.calls.at(1).elapsed, 2);
    EXPECT_EQ(progress_.calls.at(1).done, 20 * kMiB);
}

TEST_F(QvHttpRestoreZipTest, ATemporaryFileThatCannotBeResumedIsSetAside) {
    StartWithArchive(25 * kMiB);
    const std::string longer = archive_ + "x";
    ASSERT_TRUE(sandbox_.WriteFile(kTemporary, longer));
    WriteOwnerOfTemporary();
    ASSERT_EQ(Download(), kQvRestoreZipComplete);
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_);
    EXPECT_TRUE(sandbox_.ReadFile(kAside) == longer);
    EXPECT_NE(Log().find("prev download is larger than needed, starting over"), std::string::npos);
}

// A temporary file as long as the archive holds every block, each verified
// before it was appended (the call that fetched them ended before the
// rename): it takes the final name without a request. An empty one is
// started over and leaves nothing in the user's folder.
TEST_F(QvHttpRestoreZipTest, AWholeOrEmptyTemporaryFileLeavesOnlyTheArchive) {
    StartWithArchive(25 * kMiB);
    const struct {
        const char* what;
        std::string temporary;
        int requests;
        const char* logged;
    } cases[] = {
        {"whole", archive_, 0, " - prev download is complete, only its rename is left"},
        {"empty", "", 3, " prev download is zeroSize, starting over"},
    };
    for (const auto& c : cases) {
        DeleteFile(kFinal);
        ASSERT_TRUE(sandbox_.WriteFile(kTemporary, c.temporary)) << c.what;
        WriteOwnerOfTemporary();
        g_requests = 0;
        ASSERT_EQ(Download(), kQvRestoreZipComplete) << c.what << Log();
        EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_) << c.what;
        EXPECT_EQ(g_requests, c.requests) << c.what;
        EXPECT_FALSE(QvFile::FileExists(kTemporary)) << c.what;
        EXPECT_FALSE(QvFile::FileExists(kAside)) << c.what;
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.what << Log();
    }
}

// A block cut short in the temporary file (a disk that filled during its
// append, a power cut) never stops the download for good: it is taken off,
// and the download goes on behind the whole blocks before it.
TEST_F(QvHttpRestoreZipTest, ATemporaryFileThatEndsInsideABlockIsCutBackToItsWholeBlocks) {
    StartWithArchive(25 * kMiB);
    ASSERT_TRUE(sandbox_.WriteFile(kTemporary, archive_.substr(0, 15 * kMiB)));
    WriteOwnerOfTemporary();
    ASSERT_EQ(Download(), kQvRestoreZipComplete) << Log();
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_);
    EXPECT_EQ(g_requests, 2);  // blocks 1 and 2
    EXPECT_NE(Log().find(" - prev download ended inside a block, cut back from 15728640 to "
                         "10485760 bytes"),
              std::string::npos)
        << Log();

    // When it cannot be cut, it is set aside and the download starts over.
    DeleteFile(kFinal);
    ASSERT_TRUE(sandbox_.WriteFile(kTemporary, archive_.substr(0, 15 * kMiB)));
    WriteOwnerOfTemporary();
    g_requests = 0;
    {
        QvFaultyFileSystem faulty;
        faulty.FailOpens(1, 5, "r.zip_downloading.qvtmp");
        ASSERT_EQ(Download(), kQvRestoreZipComplete) << Log();
    }
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_);
    EXPECT_EQ(g_requests, 3);
    EXPECT_TRUE(sandbox_.ReadFile(kAside) == archive_.substr(0, 15 * kMiB));
}

// An append cut short by a full disk is taken off again, so the retry, or
// the next call, appends the block right behind the whole blocks before it.
TEST_F(QvHttpRestoreZipTest, AnAppendCutShortLeavesOnlyWholeBlocksAndTheDownloadGoesOn) {
    StartWithArchive(25 * kMiB);
    {
        // Room again at the first retry: the same call ends complete.
        CutOneAppend cut("r.zip_downloading.qvtmp", kMiB);
        ASSERT_EQ(Download(), kQvRestoreZipComplete) << Log();
    }
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_);
    EXPECT_NE(Log().find("then succeeded on iteration: 1"), std::string::npos) << Log();

    // No room for good: the call fails with the first block whole.
    DeleteFile(kFinal);
    {
        QvFaultyFileSystem faulty;
        faulty.CutWritesTo("r.zip_downloading.qvtmp", 11 * kMiB);
        EXPECT_EQ(Download(), kQvRestoreZipFailed) << Log();
    }
    EXPECT_TRUE(sandbox_.ReadFile(kTemporary) == archive_.substr(0, 10 * kMiB));
    EXPECT_NE(Log().find("DID_NOT_succeeded even after 10 iterations"), std::string::npos);
    g_requests = 0;
    ASSERT_EQ(Download(), kQvRestoreZipComplete) << Log();
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_);
    EXPECT_EQ(g_requests, 2);
}

// A temporary file whose size the disk would not tell may hold what a
// failed append left: nothing is appended behind it, and it is never moved
// to the archive's name unseen. The call fails; the next one ends whole
// under the archive's own name.
TEST_F(QvHttpRestoreZipTest, ATemporaryFileThatCouldNotBeLookedAtIsNeitherAppendedToNorNamed) {
    StartWithArchive(25 * kMiB);
    {
        // An append cut short, then the size look of the retry refused.
        CutOneAppend cut("r.zip_downloading.qvtmp", kMiB, 2);
        EXPECT_EQ(Download(), kQvRestoreZipFailed) << Log();
    }
    EXPECT_FALSE(QvFile::FileExists(kFinal));
    ASSERT_EQ(Download(), kQvRestoreZipComplete) << Log();
    EXPECT_STREQ(finalPath_.GetCStr(), kFinal);
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_);

    // The whole archive's size refused at the end: it keeps its temporary
    // name, and the next call does not number a second copy "r(1).zip".
    DeleteFile(kFinal);
    {
        RefuseFactsOfWholeArchive refuse("r.zip", lastZipSize_);
        EXPECT_EQ(Download(), kQvRestoreZipFailed) << Log();
    }
    EXPECT_FALSE(QvFile::FileExists(kFinal));
    ASSERT_EQ(Download(), kQvRestoreZipComplete) << Log();
    EXPECT_STREQ(finalPath_.GetCStr(), kFinal);
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_);
}

// The temporary file is one restore's: another restore of the same name
// (a later one prepared from other files) never resumes from it.
TEST_F(QvHttpRestoreZipTest, AnotherRestoreOfTheSameNameNeverResumesFromTheTemporaryFile) {
    StartWithArchive(25 * kMiB);
    const std::string first = archive_;
    const std::string firstRid = ListedRid();
    progress_.pauseAtBlockCall = 0;
    ASSERT_EQ(Download(), kQvRestoreZipPaused);
    ASSERT_EQ(sandbox_.ReadFile(kTemporary).size(), static_cast<size_t>(10 * kMiB));

    const std::string rid =
        PrepareRestore({{"display_filename", "r.zip"}, {"filler_bytes", 25 * kMiB}});
    const std::string second = StoredFile("restores/" + rid + "/archive.zip");
    ASSERT_NE(first.substr(0, 10 * kMiB), second.substr(0, 10 * kMiB));
    QvString reply;
    ASSERT_TRUE(QvHttp::DoHttpPostRestoreInfo(CaUrl().c_str(), HexEmail().c_str(), token_.c_str(),
                                              &reply));
    // The list as it stands once the first restore has gone: only the
    // later one carries the name.
    list_ = Text(reply);
    const size_t firstAt = list_.find(" rid=\"" + firstRid + "\"");
    ASSERT_NE(firstAt, std::string::npos);
    const size_t elementStart = list_.rfind("<restore", firstAt);
    list_.erase(elementStart, list_.find("/>", firstAt) + 2 - elementStart);
    ASSERT_EQ(ListedRid(), rid);
    progress_.pauseAtBlockCall = -1;
    g_requests = 0;
    ASSERT_EQ(Download(), kQvRestoreZipComplete) << Log();
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == second);
    EXPECT_EQ(g_requests, 3);
    EXPECT_TRUE(sandbox_.ReadFile(kAside) == first.substr(0, 10 * kMiB));
    EXPECT_NE(Log().find(" prev download is of another restore, starting over"),
              std::string::npos);

    // A temporary file that names no restore at all is set aside as well.
    DeleteFile(kFinal);
    ASSERT_TRUE(sandbox_.WriteFile(kTemporary, first.substr(0, 10 * kMiB)));
    DeleteFile(kOwner);
    ASSERT_EQ(Download(), kQvRestoreZipComplete) << Log();
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == second);
}

TEST_F(QvHttpRestoreZipTest, APauseEndsTheCallWithTheVerifiedBlocksKept) {
    StartWithArchive(25 * kMiB);
    progress_.pauseAtBlockCall = 0;
    EXPECT_EQ(Download(), kQvRestoreZipPaused);
    EXPECT_EQ(sandbox_.ReadFile(kTemporary).size(), static_cast<size_t>(10 * kMiB));
    EXPECT_NE(Log().find("caller_paused_download on indexCurrentBlockToAppendToResult=0"),
              std::string::npos);
    progress_.pauseAtBlockCall = -1;
    ASSERT_EQ(Download(), kQvRestoreZipComplete);
    EXPECT_TRUE(sandbox_.ReadFile(kFinal) == archive_);
}

TEST_F(QvHttpRestoreZipTest, PicksTheNamedArchiveAndRefusesWhatCannotBeFetched) {
    StartWithArchive(kMiB);
    const std::string size = std::to_string(lastZipSize_);
    // The prepared restore's id, from the list the data centre gave.
    const size_t ridAt = list_.find(" rid=\"") + 6;
    const std::string rid = list_.substr(ridAt, list_.find('"', ridAt) - ridAt);
    auto element = [&](const std::string& extra) {
        return "<restore rid=\"" + rid + "\" hguid=\"" + kHostGuid + "\" " + extra +
               " state=\"available\" zipsize=\"" + size + "\" mobile=\"false\" />\n";
    };
    const struct {
        const char* name;
        std::string list;
        int result;
        const char* logged;
    } cases[] = {
        {"the later of two",
         "<restore rid=\"none\" hguid=\"x\" serverhost=\"localdc\" "
         "display_filename=\"r.zip\" state=\"available\" zipsize=\"5\" />\n" +
             element("serverhost=\"localdc\" display_filename=\"r.zip\""),
         kQvRestoreZipComplete, ""},
        {"no restore", "<response result=\"true\"/>", kQvRestoreZipNoSuchRestore,
         " - no <restore> tags 1 in: "},
        {"only a mobile one", "<restore mobile=\"TRUE\" display_filename=\"r.zip\" rid=\"1\" />\n",
         kQvRestoreZipNoSuchRestore, " - no valid downloadable restores AT_ALL found in: "},
        {"another name", element("serverhost=\"localdc\" display_filename=\"s.zip\""),
         kQvRestoreZipNoSuchRestore, " - could not find NAMED_RESTORE in this XML: "},
        {"still preparing",
         "<restore rid=\"1\" hguid=\"x\" serverhost=\"localdc\" display_filename=\"r.zip\" "
         "state=\"preparing\" zipsize=\"5\" />",
         kQvRestoreZipNotReady, " - zip not Available yet: "},
        {"no size",
         "<restore rid=\"1\" hguid=\"x\" serverhost=\"localdc\" display_filename=\"r.zip\" "
         "state=\"available\" />",
         kQvRestoreZipFailed, " - no valid zipsize in: "},
        {"size 0",
         "<restore rid=\"1\" hguid=\"x\" serverhost=\"localdc\" display_filename=\"r.zip\" "
         "state=\"available\" zipsize=\"0\" />",
         kQvRestoreZipFailed, "we were_about_to request overflow bytes, bailing"},
        {"a server host that is no label",
         element("serverhost=\"evil.example/x?\" display_filename=\"r.zip\""), kQvRestoreZipFailed,
         " - serverhost is not a host name label in: "},
        {"a name of dots", element("serverhost=\"localdc\" display_filename=\"..\""),
         kQvRestoreZipFailed, " - zipSimpleNameStr names no file: "},
    };
    for (const auto& c : cases) {
        list_ = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<restoreinfo>\n" + c.list +
                "</restoreinfo>\n";
        g_requests = 0;
        DeleteFile(kFinal);
        const std::string wanted = std::string(c.name) == "a name of dots" ? ".." : "r.zip";
        EXPECT_EQ(Download(wanted), c.result) << c.name << "\n" << Log();
        if (c.result != kQvRestoreZipComplete) {
            EXPECT_EQ(g_requests, 0) << c.name;
        }
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.name;
    }
}

// The destination is tried with a probe file of the call's own; a check
// that fails after the probe was written (its read-back refused) leaves the
// user's folder as it was.
TEST_F(QvHttpRestoreZipTest, ADestinationThatFailsItsCheckKeepsNoProbeFile) {
    StartWithArchive(kMiB);
    {
        QvFaultyFileSystem faulty;
        faulty.FailOpensAfter(2, 1, 5, "qvtdownload_test_file");
        EXPECT_EQ(Download(), kQvRestoreZipBadDestination) << Log();
    }
    EXPECT_NE(Log().find(" - could not read destDir="), std::string::npos) << Log();
    EXPECT_EQ(sandbox_.CountEntries(kDestination), 0) << "a probe file was left in the user's folder";
    EXPECT_EQ(g_requests, 0);
}

TEST_F(QvHttpRestoreZipTest, RefusesABadDestinationOrWorkerCountBeforeAnyRequest) {
    StartWithArchive(kMiB);
    const QvString apiUrl(CaUrl().c_str());
    const QvString hexEmail(HexEmail().c_str());
    const QvString token(token_.c_str());
    const QvString name("r.zip");
    const QvString list(list_.c_str());
    const struct {
        const char* hexDestination;
        int threads;
        int result;
    } cases[] = {
        {"z", 1, kQvRestoreZipBadDestination},
        {"zz", 1, kQvRestoreZipBadDestination},
        {"433a5c78", 0, kQvRestoreZipFailed},  // C:\x
        {"433a5c78", 101, kQvRestoreZipFailed},
    };
    for (const auto& c : cases) {
        const QvString destination(c.hexDestination);
        QvString finalPath;
        EXPECT_EQ(QvHttp::DownloadNamedZipFileRestore_Via_authToken(
                      &apiUrl, &hexEmail, &token, &name, &destination, c.threads, nullptr, nullptr,
                      nullptr, &finalPath, &list, nullptr, nullptr),
                  c.result)
            << c.hexDestination << " " << c.threads;
    }
    EXPECT_EQ(g_requests, 0);
}

}  // namespace
