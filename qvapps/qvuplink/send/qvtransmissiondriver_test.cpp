// The transmission driver against a double of the transmission of one todo
// file: the todo file it picks, its rounds and limits, the worker count, the
// indexes it hands on and the exchange folder it empties.
#include "send/qvtransmissiondriver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "donelines/qvdonefiles_test_support.h"
#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "pass/qvpassend.h"
#include "pass/qvworkercount.h"
#include "qvfaultyfilesystem.h"
#include "qvfs.h"
#include "qvsandbox.h"
#include "system/qvsystem.h"
#include "text/qvhashtable.h"
#include "text/qvstring.h"
#include "todo/qvlastmodindex.h"

namespace {

constexpr char kData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";
constexpr char kTodoFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvbackup\\qvdatacenter\\";
// A key of the full 51 characters, so it fills the content index block up to its final NUL.
constexpr char kCopyKey[] = "00000000000000a1_20240101120000_c001_v0000001_t0001";
constexpr char kSha1[] = "0123456789abcdef0123456789abcdef01234567";

// Records what the driver hands over and replies from a script. It looks up one known key in each
// index during the round, because the driver's tables are gone once the call has returned.
class TransmitterDouble : public QvTodoFileTransmitter {
public:
    void InitAndResetUploadSlots() override { ++slotPreparations; }
    int32_t TransmitFilesInOneTodoFile(int32_t round, const QvString* todoPath,
                                       const QvString* type, const QvString* format, QvLockHandle*,
                                       QvHashTable* lastModified, QvHashTable* content) override {
        // The path is copied into a std::string, since the pointer refers to a local of the
        // driver.
        rounds.push_back(round);
        todo = todoPath->GetCStr();
        destination = std::string(type->GetCStr()) + "/" + format->GetCStr();
        void* value = nullptr;
        if (lastModified->Lookup("00000000000000a1", &value)) {
            lastModifiedSeen = static_cast<const char*>(value);
        }
        if (content->Lookup(kSha1, &value)) {
            contentSeen = static_cast<const char*>(value);
        }
        // With no script each round reports nothing waiting, so the driver stops after round 0.
        if (skips.empty()) {
            return 0;
        }
        int32_t next = skips.front();
        // The last value is kept, not consumed, so {4} answers 4 for as many rounds as the driver
        // asks, while {3, 2, 0} answers each number once and then stays at 0.
        if (skips.size() > 1) {
            skips.erase(skips.begin());
        }
        return next;
    }
    bool DeclareVictoryOnInitialUploadIfAppropriate() override {
        ++victoryChecks;
        return false;
    }

    std::vector<int32_t> skips;  // what the rounds return; the last one repeats
    std::vector<int32_t> rounds;
    std::string todo;
    std::string destination;
    std::string lastModifiedSeen;
    std::string contentSeen;
    int slotPreparations = 0;
    int victoryChecks = 0;
};

// Replaces the reading of done files with fixed answers: -1 when the folder cannot be listed, 0
// when there are none, and otherwise 2 with one entry in each index.
class DoneFilesDouble : public QvDoneFileIndexSource {
public:
    int FoldDoneFilesIntoIndexes(QvHashTable* lastModified, QvHashTable* storedCopies) override {
        if (unlisted) {
            return -1;
        }
        if (!present) {
            return 0;
        }
        // Values come from strdup because the driver's tables free them when they are destroyed.
        lastModified->Insert("00000000000000a1", strdup("0000018df4dc5180"));
        storedCopies->Insert(kCopyKey, strdup(kSha1));
        return 2;
    }
    bool present = true;
    bool unlisted = false;  // the done folder could not be listed
};

class QvTransmissionDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(kTodoFolder));
        // A count already in range keeps the settings out of the tests that are not about them.
        global_numThreadsWeAreUsingToSend = 3;
    }
    // The count is a global and outlives the fixture, so it is put back to a value that means not
    // set.
    void TearDown() override { global_numThreadsWeAreUsingToSend = -1; }

    void WriteTodo(const std::string& name, size_t bytes = 50) {
        ASSERT_TRUE(sandbox_.WriteFile(kTodoFolder + name, std::string(bytes, 'x')));
    }
    // The null lock is enough here because the driver only passes it on, and the double ignores
    // it.
    int32_t Drive() {
        return TransmitFilesAccordingToTheTodoList(nullptr, &transmitter_, &doneFiles_);
    }

    QvSandbox sandbox_;
    // Built from the sandbox, so it has to be declared after it; members are constructed in the
    // order of declaration.
    QvLogCapture log_{sandbox_};
    TransmitterDouble transmitter_;
    DoneFilesDouble doneFiles_;
};

TEST_F(QvTransmissionDriverTest, WithoutATodoFileOnlyTheFirstBackupCheckRuns) {
    EXPECT_EQ(0, Drive());
    EXPECT_TRUE(transmitter_.rounds.empty());
    EXPECT_EQ(1, transmitter_.victoryChecks);
    EXPECT_EQ(1, transmitter_.slotPreparations);
    EXPECT_EQ(1, log_.CountLines("TransmitFilesAccordingToTheTodoList - found no qv_todo_ file, "
                                 "so returning without transmitting anything"));
}

// The cases cover a lone file with the wrong suffix, which is sent, a good name beside a temporary
// one, several good names with an upper-case ".DAT" last, and several files of which none fits.
TEST_F(QvTransmissionDriverTest, PicksTheTodoFileToSend) {
    struct Case {
        std::vector<std::string> names;
        const char* chosen;  // null: none is sent
    } cases[] = {
        {{"qv_todo_20240131_0.dat_4711.tmp"}, "qv_todo_20240131_0.dat_4711.tmp"},
        {{"qv_todo_20240131_0.dat", "qv_todo_20240131_0.dat_4711.tmp"}, "qv_todo_20240131_0.dat"},
        {{"qv_todo_20240131_0.dat", "qv_todo_20240131_0_01.dat", "qv_todo_20240131_0_02.DAT"},
         "qv_todo_20240131_0_01.dat"},
        {{"qv_todo_20240131_0.DAT", "qv_todo_20240131_0.dat_1.tmp"}, nullptr},
    };
    for (const Case& c : cases) {
        QvBestEffort(QvFile::DeleteDirectoryRecursively(kTodoFolder), "test clean-up");
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(kTodoFolder));
        for (const std::string& name : c.names) {
            WriteTodo(name);
        }
        // One double serves all the cases, so the path seen in the case before must be cleared, or
        // a case that sends nothing would show the old one.
        transmitter_.rounds.clear();
        transmitter_.todo.clear();
        EXPECT_EQ(0, Drive());
        EXPECT_EQ(c.chosen != nullptr ? std::string(kTodoFolder) + c.chosen : "", transmitter_.todo)
            << c.names[0];
        EXPECT_EQ(0, transmitter_.victoryChecks) << c.names[0];
    }
}

// The cases pair a file size with the scripted results. A negative result ends after one round and
// is returned as 0; 2,000,000 bytes stops at the first round with 3 still waiting, whereas one
// byte less allows the full sequence.
TEST_F(QvTransmissionDriverTest, RoundsGoOnWhileFilesAreSkippedInASmallTodoFile) {
    struct Case {
        size_t todoBytes;
        std::vector<int32_t> skips;
        size_t rounds;
        int32_t result;
    } cases[] = {
        {100, {0}, 1, 0},           {100, {-1}, 1, 0},       {2000000, {3}, 1, 3},
        {1999999, {3, 2, 0}, 3, 0}, {1999999, {4}, kQvMostTransmissionRounds, 4},
    };
    for (const Case& c : cases) {
        QvBestEffort(QvFile::DeleteDirectoryRecursively(kTodoFolder), "test clean-up");
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(kTodoFolder));
        WriteTodo("qv_todo_20240229_0.dat", c.todoBytes);
        transmitter_.rounds.clear();
        transmitter_.skips = c.skips;
        EXPECT_EQ(c.result, Drive()) << c.todoBytes << " " << c.skips[0];
        ASSERT_EQ(c.rounds, transmitter_.rounds.size()) << c.todoBytes << " " << c.skips[0];
        // Rounds are numbered from 0, so the last number seen is one less than their count.
        EXPECT_EQ(static_cast<int32_t>(c.rounds) - 1, transmitter_.rounds.back());
    }
    // Comes from the case of exactly 2,000,000 bytes, which stops after its first round.
    EXPECT_NE(std::string::npos,
              log_.Text().find("iter=0, not done because 3files were skipped because of "
                               "poss_dedup but todo_list is large so doing ProduceFileList again"));
    // Comes from the sequence 3, 2, 0: the second round, number 1, leaves 2 files and the loop
    // goes on.
    EXPECT_NE(std::string::npos,
              log_.Text().find("iter=1, not done because 2files were skipped because of "
                               "poss_dedup but todo_list small so looping and calling "
                               "TransmitFiles again."));
}

// Shows that the destination read from the settings and both indexes reach the round as the driver
// built them.
TEST_F(QvTransmissionDriverTest, RoundsGetTheIndexesOfTheDoneFiles) {
    WriteTodo("qv_todo_20240229_0.dat");
    // The format "zzz" is a made-up value, so seeing it in the round shows that it came from this
    // file and not from a default.
    ASSERT_TRUE(sandbox_.WriteFile(
        std::string(kData) + "qvinfo.xml",
        "<qvinfo>\n<do_backup dst_type=\"qvdatacenter\" dst_fileformat=\"zzz\" />\n</qvinfo>\n"));
    EXPECT_EQ(0, Drive());
    EXPECT_EQ("qvdatacenter/zzz", transmitter_.destination);
    EXPECT_EQ("0000018df4dc5180", transmitter_.lastModifiedSeen);
    // The double stored the copy under its key with the SHA-1 as value; finding the key by the
    // SHA-1 shows that the driver turned the table round.
    EXPECT_EQ(kCopyKey, transmitter_.contentSeen);
    EXPECT_NE(std::string::npos, log_.Text().find("Finished B reading 2 qv_done_ files"));

    // The second drive must start from fresh tables: without done files, the entry of the first
    // drive may not show up again.
    doneFiles_.present = false;
    transmitter_.lastModifiedSeen.clear();
    EXPECT_EQ(0, Drive());
    EXPECT_EQ("", transmitter_.lastModifiedSeen);
    EXPECT_EQ(1, log_.CountLines("TransmitFilesAccordingToTheTodoList - Found no qv_done files."));
}

// The file format the user chose is read from the settings: settings the
// disk refuses leave it unknown, and nothing is sent in a format nobody
// chose (the data centre's own, before); the pass fails and says why.
TEST_F(QvTransmissionDriverTest, SettingsThatCannotBeReadForTheFormatSendNothing) {
    // The failure reason is kept outside the fixture, so a test that reads it clears it first, and
    // clears it again for those that follow.
    ForgetPassFailureForTesting();
    WriteTodo("qv_todo_20240229_0.dat");
    ASSERT_TRUE(sandbox_.WriteFile(
        std::string(kData) + "qvinfo.xml",
        "<qvinfo>\n<do_backup dst_type=\"qvdatacenter\" dst_fileformat=\"zzz\" />\n</qvinfo>\n"));
    {
        QvFaultyFileSystem faults;
        faults.FailOpens(100, 5, "qvinfo.xml");
        EXPECT_EQ(0, Drive());
    }
    EXPECT_TRUE(transmitter_.rounds.empty());
    ASSERT_NE(PassFailureReason(), nullptr);
    EXPECT_STREQ("the settings file could not be read", PassFailureReason());
    ForgetPassFailureForTesting();
    EXPECT_EQ(0, Drive());
    EXPECT_EQ("qvdatacenter/zzz", transmitter_.destination);
}

// A done file the disk stopped reading part-way leaves out what its unread
// lines say: the files they record as sent would look never sent, and be
// sent and recorded a second time; a stored copy they expired would look
// stored still. Nothing is sent, the todo file stays, and the pass fails;
// read whole, the same done file lets the pass send.
TEST_F(QvTransmissionDriverTest, ADoneFileReadOnlyInPartSendsNothingAndFailsThePass) {
    WriteTodo("qv_todo_20240229_0.dat");
    // The done file has three parts: a line recording a stored copy, filler lines about another
    // file, and a last line that expires the copy.
    qvdonetest::Line stored;
    stored.storedId = stored.nameId = "00000000000000a1";
    stored.eventTime = stored.storedTime = "20240101120000";
    stored.cvt = "c001_v0000001_t0001";
    stored.sha1 = kSha1;
    std::string text = stored.Compose() + "\n";
    qvdonetest::Line other;  // versions of another file
    other.storedId = other.nameId = "00000000000000b2";
    other.sha1 = std::string(40, 'f');
    // The filler brings the text to at least 1,572,864 bytes. Reading fails after 1,048,576, so
    // the first line has been read by then and the expiry at the end has not.
    while (text.size() < (3u << 20) / 2) {
        text += other.Compose() + "\n";
    }
    // The expiry is the first line with its third character changed, so it names the same stored
    // copy.
    std::string expiry = stored.Compose();
    expiry[2] = 'x';
    text += expiry + "\n";
    ASSERT_TRUE(sandbox_.WriteFile(std::string(kTodoFolder) + "qv_done_20240101_0.dat", text));
    // The real reader takes the place of the double here, because the test depends on how it
    // reports a file it could not finish.
    QvDoneFilesOnDisk onDisk;

    ForgetPassFailureForTesting();
    {
        QvFaultyFileSystem faulty;
        faulty.FailReadsOfAfterBytes("qv_done_20240101_0.dat", 1 << 20);
        TransmitFilesAccordingToTheTodoList(nullptr, &transmitter_, &onDisk);
    }
    EXPECT_TRUE(transmitter_.rounds.empty());
    ASSERT_NE(PassFailureReason(), nullptr);
    EXPECT_STREQ("a done file could not be read", PassFailureReason());
    EXPECT_NE(std::string::npos,
              log_.Text().find("a done file could not be read to its end, so nothing is sent "
                               "in this pass\n"));
    EXPECT_TRUE(QvFile::FileExists((std::string(kTodoFolder) + "qv_todo_20240229_0.dat").c_str()));

    ForgetPassFailureForTesting();
    // Without the fault the same files let the rounds run, which ties the refusal above to the
    // partial read.
    TransmitFilesAccordingToTheTodoList(nullptr, &transmitter_, &onDisk);
    EXPECT_FALSE(transmitter_.rounds.empty());
    EXPECT_EQ("", transmitter_.contentSeen);  // read whole, the copy is expired
    EXPECT_EQ(PassFailureReason(), nullptr);
    ForgetPassFailureForTesting();
}

// A todo folder that could not be listed may hold the todo file: nothing is
// sent, the first backup is not declared finished, and the pass fails.
TEST_F(QvTransmissionDriverTest, ATodoFolderThatCannotBeListedDeclaresNothing) {
    ForgetPassFailureForTesting();
    WriteTodo("qv_todo_20240229_0.dat");
    {
        QvFaultyFileSystem faults;
        faults.FailListings("qvbackup\\qvdatacenter");
        EXPECT_EQ(0, Drive());
    }
    EXPECT_TRUE(transmitter_.rounds.empty());
    EXPECT_EQ(0, transmitter_.victoryChecks);
    ASSERT_NE(PassFailureReason(), nullptr);
    EXPECT_STREQ("the todo files could not be listed", PassFailureReason());
    ForgetPassFailureForTesting();
}

// Done files that could not be listed would make every file of the todo
// list look never sent: nothing is sent, and the pass fails.
TEST_F(QvTransmissionDriverTest, DoneFilesThatCannotBeListedSendNothingAndFailThePass) {
    ForgetPassFailureForTesting();
    WriteTodo("qv_todo_20240229_0.dat");
    doneFiles_.unlisted = true;
    EXPECT_EQ(0, Drive());
    EXPECT_TRUE(transmitter_.rounds.empty());
    ASSERT_NE(PassFailureReason(), nullptr);
    EXPECT_STREQ("the done files could not be listed", PassFailureReason());
    EXPECT_NE(std::string::npos, log_.Text().find("the qv_done_ files could not be listed, so "
                                                  "nothing is sent in this pass"));
    EXPECT_TRUE(QvFile::FileExists((std::string(kTodoFolder) + "qv_todo_20240229_0.dat").c_str()));
    ForgetPassFailureForTesting();
}

TEST_F(QvTransmissionDriverTest, WorkerCountIsBroughtIntoItsRange) {
    struct Case {
        int32_t before;
        int32_t after;
        const char* line;
    } cases[] = {
        {250, 200, "global_numThreadsWeAreUsingToSend=250 larger than max=200"},
        {3, 3, nullptr},
    };
    for (const Case& c : cases) {
        global_numThreadsWeAreUsingToSend = c.before;
        const size_t logged = log_.Text().size();
        Drive();
        EXPECT_EQ(c.after, global_numThreadsWeAreUsingToSend);
        // Only the text added by this drive is searched, so a message from an earlier case cannot
        // satisfy the check.
        const std::string added = log_.Text().substr(logged);
        EXPECT_EQ(c.line != nullptr, c.line != nullptr && added.find(c.line) != std::string::npos);
        EXPECT_EQ(std::string::npos, added.find("TweakNumberOfThreadsBasedOnCriteria"));
    }
    // A count below 1 makes the driver ask the settings, and the caller's name in the log shows
    // that it did. Only the lower bound is checked, as the number itself depends on how the count
    // is worked out.
    global_numThreadsWeAreUsingToSend = -1;
    Drive();
    EXPECT_GE(global_numThreadsWeAreUsingToSend, 1);
    EXPECT_NE(std::string::npos, log_.Text().find("caller_is=TransmitFilesAccordingToTheTodoList"));
}

TEST_F(QvTransmissionDriverTest, FirstBackupStartIsWrittenOnce) {
    const std::string marker = std::string(kData) + "qvreports\\qvstat_startfirstbackupmillis.txt";
    Drive();
    EXPECT_EQ(std::to_string(sandbox_.Clock().NowGmtMilliseconds()) + "\n",
              sandbox_.ReadFile(marker));
    // Text that could not be a time makes any rewriting visible: were the marker replaced, the
    // digits of the clock would stand here.
    ASSERT_TRUE(sandbox_.WriteFile(marker, "whatever"));
    Drive();
    EXPECT_EQ("whatever", sandbox_.ReadFile(marker));
    {
        QvFaultyFileSystem faults;  // a marker the disk cannot show is there all the same
        faults.FailFactsOf("qvstat_startfirstbackupmillis.txt", 1000);
        Drive();
    }
    EXPECT_EQ("whatever", sandbox_.ReadFile(marker));
}

TEST_F(QvTransmissionDriverTest, ExchangeFolderIsEmptied) {
    // The first call finds no exchange folder and creates it, so an empty folder is reported and
    // not a failed listing.
    ClearOutQvData_QvThread_Folder();
    EXPECT_EQ(1, log_.CountLines("ClearOutQvData_QvThread_Folder - best case, found no files in: "
                                 "C:\\ProgramData\\Quorvane\\qvdata\\qvthread"));
    const std::string folder = std::string(kData) + "qvthread\\";
    // Neither name has the form of a worker's instruction, so no one is asked to stop and the
    // files go without a wait.
    ASSERT_TRUE(sandbox_.WriteFile(folder + "qvthread00_instr.xml", "a"));
    ASSERT_TRUE(sandbox_.WriteFile(folder + "qvthread00_result.xml", "b"));
    ClearOutQvData_QvThread_Folder();
    const QvString folderText(folder.c_str());
    EXPECT_TRUE(QvFile::IsEmptyDirectory(&folderText));
    EXPECT_NE(std::string::npos,
              log_.Text().find("ClearOutQvData_QvThread_Folder - found these files, attempted "
                               "cleanup: "));
    EXPECT_NE(std::string::npos, log_.Text().find("qvthread00_result.xml, "));
    EXPECT_NE(std::string::npos, log_.Text().find("qvthread00_instr.xml, "));
    EXPECT_EQ(std::string::npos, log_.Text().find("after cleanup, this file still exists"));
}

// An engine killed while its workers' sections were made leaves them behind
// (the host keeps a section until its name is removed): the next pass's
// start removes them, whether or not the worker folder holds files, and
// leaves sections of other kinds, and a worker's hold on its own, alone.
TEST_F(QvTransmissionDriverTest, SectionsAKilledEngineLeftAreRemovedAtTheNextStart) {
    // Two names share the prefix of the upload workers. The third has a prefix of its own and
    // stands for sections that the clean-up must leave alone.
    const QvString batch("qvt_20240229123456_00001.shm");
    const QvString chunk("qvt_20240229123457_00002.shm");
    const QvString restore("qvfetch_20240229123456_00001.shm");
    for (bool folderHoldsFiles : {false, true}) {
        SCOPED_TRACE(folderHoldsFiles ? "files in the folder" : "an empty folder");
        if (folderHoldsFiles) {
            ASSERT_TRUE(sandbox_.WriteFile(std::string(kData) + "qvthread\qvt_000_x_qvt.dat", "a"));
        }
        // The sections are made in a child process that ends through _Exit, which runs no
        // destructors or exit handlers. Code 9 means all three were made, code 1 that one was not.
        EXPECT_EXIT(
            {
                for (const QvString* name : {&batch, &chunk, &restore}) {
                    if (QvSystem::ShmCreateFilled(name, 64, "payload", 8) == nullptr) {
                        std::_Exit(1);
                    }
                }
                std::_Exit(9);  // killed: nothing is closed
            },
            ::testing::ExitedWithCode(9), "");
        // This process now holds one section open, as a worker still at work would, while the
        // clean-up removes its name.
        QvShmBlock* worker = QvSystem::ShmOpen(&chunk, 64);
        ASSERT_NE(worker, nullptr);

        ClearOutQvData_QvThread_Folder();
        EXPECT_EQ(QvSystem::ShmOpen(&batch, 64), nullptr);
        EXPECT_EQ(QvSystem::ShmOpen(&chunk, 64), nullptr);
        // The name can no longer be opened, yet the view mapped earlier still shows its content:
        // removing a section does not pull it from under its user.
        EXPECT_STREQ(static_cast<const char*>(worker->view), "payload");
        QvSystem::ShmClose(worker);
        QvShmBlock* other = QvSystem::ShmOpen(&restore, 64);
        EXPECT_NE(other, nullptr);
        QvSystem::ShmClose(other);
        // Removes the remaining section so that the second turn can create it again; the result of
        // 1 also confirms that just this one was left.
        EXPECT_EQ(QvSystem::ShmRemoveLeftovers("qvfetch_"), 1);
    }
    // One line for each turn, with and without files in the folder, and each counts the batch and
    // chunk sections but not the third.
    EXPECT_EQ(2, log_.CountLines("ClearOutQvData_QvThread_Folder - removed 2 shared memory "
                                 "sections an earlier run left behind"));
}

// Stands in for upload workers a killed engine left running: a worker whose
// ask-to-stop file appears answers with its result at once (when answer is
// set), as a running worker ends its upload within moments.
class LeftoverWorkers : public QvForwardingFileSystem {
public:
    // Puts itself in place of the current file system and remembers the previous one, which the
    // destructor restores. It therefore acts only while the object lives.
    LeftoverWorkers(QvSandbox& sandbox, bool answer)
        : QvForwardingFileSystem(QvFileSystem::Default()), sandbox_(sandbox), answer_(answer) {
        previous_ = QvFileSystem::Install(this);
    }
    ~LeftoverWorkers() override { QvFileSystem::Install(previous_); }
    bool Open(const std::string& path, QvOpenMode mode, QvHostRights rights,
              int* handle) override {
        // The open is passed on first, so a request counts only if its file could really be
        // opened.
        const bool opened = QvForwardingFileSystem::Open(path, mode, rights, handle);
        const size_t tag = path.find("_askstp_");
        if (opened && tag != std::string::npos) {
            asked.push_back(path.substr(path.rfind('\\') + 1));
            if (answer_) {
                std::string result = path;
                // Both tags have 8 characters and both suffixes 4, so
                // "qvt_000_20240229120000_askstp_4242_00007_qvt.dat" becomes
                // "qvt_000_20240229120000_output_4242_00007_qvt.xml", the result name the driver
                // waits for.
                result.replace(tag, 8, "_output_");
                result.replace(result.size() - 4, 4, ".xml");
                // Written with a plain stream to the host path, so this write does not come back
                // through Open.
                std::ofstream(sandbox_.HostPath(result)) << "FALSE_NOFALLBACK_STATUS_3_0:stopped";
            }
        }
        return opened;
    }
    std::vector<std::string> asked;

private:
    QvSandbox& sandbox_;
    bool answer_;
    QvFileSystem* previous_ = nullptr;
};

// The workers of a run that ended without waiting for them are asked to
// stop, and given a few seconds, before their files go; a worker that has
// written its result is left alone.
TEST_F(QvTransmissionDriverTest, WorkersAnEarlierRunLeftBehindAreAskedToStop) {
    const std::string folder = std::string(kData) + "qvthread\\";
    const std::string running = "qvt_000_20240229120000_instru_4242_00007_qvt.xml";
    const std::string finished = "qvt_001_20240229120000_instru_4242_00008_qvt.xml";
    for (bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "the worker answers" : "the worker is gone");
        ASSERT_TRUE(sandbox_.WriteFile(folder + running, "<contents />"));
        ASSERT_TRUE(sandbox_.WriteFile(folder + finished, "<contents />"));
        // Worker 00008 has its result already and must not be asked; worker 00007 has none and
        // must be.
        ASSERT_TRUE(sandbox_.WriteFile(folder + "qvt_001_20240229120000_output_4242_00008_qvt.xml",
                                       "TRUE_NOFALLBACK_STATUS_1_0:<reply />"));
        // The sandbox clock adds up the time slept, so the wait is measured as a difference and
        // the second turn is not charged with the first.
        const int64_t slept = sandbox_.Clock().SleptMilliseconds();
        // Created after the files were written and inside the loop, so it sees only what the
        // clean-up opens and starts each turn with an empty list.
        LeftoverWorkers workers(sandbox_, answers);
        ClearOutQvData_QvThread_Folder();
        // Comparing the whole list shows two things at once: the running worker was asked exactly
        // once, and the finished one not at all.
        EXPECT_EQ(workers.asked,
                  std::vector<std::string>{"qvt_000_20240229120000_askstp_4242_00007_qvt.dat"});
        const int64_t waited = sandbox_.Clock().SleptMilliseconds() - slept;
        if (answers) {
            EXPECT_LT(waited, kQvLeftoverWorkerWaitMillis);
        } else {
            EXPECT_GE(waited, kQvLeftoverWorkerWaitMillis);
            // The full limit must be used when no one answers, with up to a second of leeway for
            // how the last wait ends.
            EXPECT_LT(waited, kQvLeftoverWorkerWaitMillis + 1000);
        }
        const QvString folderText(folder.c_str());
        // Empty means that the request files and the results written during the wait are gone too,
        // not just the files listed at the start.
        EXPECT_TRUE(QvFile::IsEmptyDirectory(&folderText));
    }
    EXPECT_EQ(2, log_.CountLines("ClearOutQvData_QvThread_Folder - asked 1 upload workers an "
                                 "earlier run left behind to stop, waiting for them"));
}

// The table frees its values with free, matching the calloc in the function under test. The second
// insert replaces the first, so one entry remains, and the 5 characters of "short" read back
// correctly because the rest of the block is zero.
TEST(QvContentIndexTest, KeepsTheLastCopyOfEachContentAndCopiesShortKeysSafely) {
    QvHashTable content(100, [](void* value) { free(value); });
    AddStoredCopyToContentIndex(kCopyKey, kSha1, &content);
    AddStoredCopyToContentIndex("short", kSha1, &content);
    void* value = nullptr;
    ASSERT_TRUE(content.Lookup(kSha1, &value));
    EXPECT_STREQ("short", static_cast<const char*>(value));
    EXPECT_EQ(1, content.GetCount());
}

}  // namespace
