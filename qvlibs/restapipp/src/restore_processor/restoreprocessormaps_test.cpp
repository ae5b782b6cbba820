#include "restore_processor/restoreprocessormaps.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "restapipp_test_support.h"
#include "utils/fileutils.h"
#include "utils/jsonutils.h"
#include "utils/stringutils.h"

namespace restapipp {
namespace {

constexpr char kHguid[] = "HG0123456789abcdefabcdef";

// The registry of a fresh process, over the sandbox's restore folder.
class RestoreRegistryTest : public ::testing::Test {
protected:
    RestoreProcessorMaps& Registry() { return RestoreProcessorMaps::GetInstance(); }

    // What a program start does: the worker threads' three load steps.
    void LoadAll() {
        for (int step = 0; step < 3; ++step)
            Registry().LoadStep();
    }
    // A first start on a machine without restores.
    void Fresh() {
        RestoreProcessorMaps::ResetForTesting();
        std::filesystem::remove_all(sandbox_.Host().HostPath(RestapiSandbox::kRestoreFolder));
        LoadAll();
    }
    // As if the program ended and started again.
    void Restart() {
        RestoreProcessorMaps::ResetForTesting();
        LoadAll();
    }

    static std::string Folder(const std::string& stateFolder, const std::string& name) {
        return std::string(RestapiSandbox::kRestoreFolder) + "\\" + stateFolder + "\\" + name;
    }
    static std::string LogFile(const std::string& restoreId) {
        return std::string(RestapiSandbox::kLogFolder) + "\\" + restoreId + "\\qvrecover.log";
    }
    bool Exists(const std::string& windowsPath) {
        return std::filesystem::exists(sandbox_.Host().HostPath(windowsPath));
    }

    // A "restore_info.json" as a restore writes it; actions maps an action
    // name to its state name.
    static std::string Info(const std::string& restoreId, const std::string& state,
                            const std::string& currentAction,
                            const std::vector<std::pair<std::string, std::string>>& actions = {}) {
        static const std::vector<std::string> order = {"createCandidateList",
                                                       "getCandidateListStatus", "downloadHunks",
                                                       "createArchive", "downloadFiles"};
        std::string records;
        for (const auto& [action, actionState] : actions) {
            size_t position = 1;
            while (position <= order.size() && order[position - 1] != action)
                ++position;
            const std::string key = "0" + std::to_string(position) + ":" + action;
            records += std::string(records.empty() ? "" : ",") + "\"" + key + "\":{\"" + key +
                       "\":{\"state\":\"" + actionState + "\"}}";
        }
        return "{\"01:general\":{\"currentAction\":\"" + currentAction +
               "\",\"pause\":false,\"restoreId\":\"" + restoreId + "\",\"restoreState\":\"" +
               state + "\"},\"04:remote\":{\"type\":0,\"values\":{\"accountId\":\"77\"}},"
               "\"05:actions\":{" + records + "}}";
    }

    // A restore the way the restore request makes one: created, its first
    // action started, the server's restore id taken, its candidate list
    // asked for and now polled.
    RestoreProcessor* StartRestore(const std::string& restoreId) {
        RestoreProcessor* restore = Registry().active.CreateRestore(nullptr, kHguid);
        restore->UpdateAction(kRestoreActionCreateCandidateList, kRestoreStateActive, nullptr);
        ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList reply;
        reply.restoreId = restoreId;
        EXPECT_TRUE(restore->SetAssignRestoreIdCreateCandidateListResponse(reply));
        restore->UpdateAction(kRestoreActionCreateCandidateList, kRestoreStateCompletedSuccess,
                              nullptr);
        restore->UpdateAction(kRestoreActionGetCandidateListStatus, kRestoreStateActive, nullptr);
        return restore;
    }

    RestapiSandbox sandbox_;
};

TEST_F(RestoreRegistryTest, WithoutStateFoldersThreeStepsLoadThreeEmptyMaps) {
    RestoreProcessorMaps& registry = Registry();
    for (int step = 1; step <= 3; ++step) {
        EXPECT_FALSE(RestoreProcessorMaps::registryLoaded.load()) << "before step " << step;
        registry.LoadStep();
    }
    EXPECT_TRUE(RestoreProcessorMaps::registryLoaded.load());
    EXPECT_TRUE(registry.active.loadDone && registry.success.loadDone && registry.failure.loadDone);
    EXPECT_EQ(registry.active.Size() + registry.success.Size() + registry.failure.Size(), 0u);
    // Further steps change nothing.
    registry.LoadStep();
    EXPECT_TRUE(RestoreProcessorMaps::registryLoaded.load());
}

// Each restore folder found at start lands in the map of its state folder,
// whatever its file says; one that cannot be a restore is left on disk and
// out of the maps.
TEST_F(RestoreRegistryTest, LoadsEachRestoreIntoTheMapOfItsStateFolder) {
    struct Case {
        const char* stateFolder;
        const char* name;
        std::string info;  // "" writes no file
        int32_t map;       // 0: dropped
        int32_t state;
    };
    const Case cases[] = {
        {"active", "r-running", Info("r-running", "active", "getCandidateListStatus"), 1,
         kRestoreStateActive},
        {"active", "r-waiting", Info("r-waiting", "idle", "undefined"), 1, kRestoreStateIdle},
        {"completedSuccess", "r-done", Info("r-done", "completedSuccess", "downloadFiles"), 2,
         kRestoreStateCompletedSuccess},
        {"completedSuccess", "r-says-active", Info("r-says-active", "active", "downloadFiles"),
         2, kRestoreStateCompletedSuccess},
        {"completedFailed", "r-says-success", Info("r-says-success", "completedSuccess", "x"), 3,
         kRestoreStateCompletedFailed},
        {"completedFailed", "r-broken", "{\"01:general\": {\"restoreId\": ", 0, 0},
        {"completedSuccess", "r-no-file", "", 0, 0},
        {"active", "r-empty-id", Info("", "active", "downloadHunks"), 0, 0},
        {"active", "two words", Info("two words", "active", "downloadHunks"), 0, 0},
    };
    size_t kept = 0;
    for (const Case& c : cases) {
        const std::string folder = Folder(c.stateFolder, c.name);
        if (c.info.empty())
            ASSERT_TRUE(std::filesystem::create_directories(sandbox_.Host().HostPath(folder)));
        else
            ASSERT_TRUE(sandbox_.Write(folder + "\\restore_info.json", c.info));
        kept += c.map != 0 ? 1 : 0;
    }

    LoadAll();

    RestoreProcessorMaps& registry = Registry();
    for (const Case& c : cases) {
        for (int32_t map = 1; map <= 3; ++map) {
            RestoreProcessor* found = registry.MapOfState(map).FindByRestoreId(c.name);
            EXPECT_EQ(found != nullptr, map == c.map) << c.name << " in map " << map;
            if (found != nullptr && map == c.map) {
                EXPECT_EQ(found->restoreState.load(), c.state) << c.name;
            }
        }
        EXPECT_TRUE(Exists(Folder(c.stateFolder, c.name))) << c.name;
    }
    EXPECT_EQ(registry.active.Size() + registry.success.Size() + registry.failure.Size(), kept);
    EXPECT_EQ(RestoreProcessorMaps::activeRestoreCount.load(), 2);
    // Every kept restore has a key of its own; the dropped ones gave theirs back.
    std::set<uint64_t> keys;
    for (int32_t map = 1; map <= 3; ++map) {
        for (const auto& [key, restore] : registry.MapOfState(map).restores) {
            EXPECT_EQ(restore->processorId.load(), key);
            keys.insert(key);
        }
    }
    EXPECT_EQ(keys.size(), kept);
    EXPECT_EQ(registry.keys.size(), kept);
}

// A restore's folder that replaced an older copy of itself whose removal
// the disk refused left that copy under a name of its process: the next
// start removes it (its process is gone), and never takes it for a restore.
// A copy a running process set aside is that process's own.
TEST_F(RestoreRegistryTest, AnOlderCopyAnEndedRunSetAsideAndLeftIsRemovedAtStart) {
    const std::string info = Info("r-done", "completedSuccess", "downloadFiles");
    ASSERT_TRUE(sandbox_.Write(Folder("completedSuccess", "r-done") + "\\restore_info.json", info));
    // No process has an id this large.
    const std::string ended = "r-done.qvold999999999_0.tmp";
    ASSERT_TRUE(sandbox_.Write(Folder("completedSuccess", ended) + "\\restore_info.json", info));
    ASSERT_TRUE(sandbox_.Write(Folder("completedSuccess", ended) + "\\hunks\\0", "hunk"));
    const std::string running = "r-done.qvold" + std::to_string(getpid()) + "_3.tmp";
    ASSERT_TRUE(sandbox_.Write(Folder("completedSuccess", running) + "\\restore_info.json", info));

    LoadAll();

    EXPECT_FALSE(Exists(Folder("completedSuccess", ended)));
    EXPECT_TRUE(Exists(Folder("completedSuccess", running)));
    EXPECT_TRUE(Exists(Folder("completedSuccess", "r-done") + "\\restore_info.json"));
    EXPECT_NE(Registry().success.FindByRestoreId("r-done"), nullptr);
    EXPECT_EQ(Registry().success.FindByRestoreId(ended), nullptr);
    // Names that are no such copy stay, whatever they look like.
    for (const std::string& name :
         {std::string("r-done.qvold999999999_0"), std::string("r-done.qvoldx_0.tmp"),
          std::string("r-done.qvcopy999999999_0.tmp"), std::string(".qvold999999999_0.tmp"),
          std::string("r-done.qvold_0.tmp"), std::string("r-done.qvold999999999_.tmp"),
          std::string("r-done.qvold1234567890_0.tmp")}) {
        EXPECT_FALSE(FileUtils::IsAsideOfEndedProcess(name)) << name;
    }
    EXPECT_TRUE(FileUtils::IsAsideOfEndedProcess(ended));
}

// A state file is replaced through a temporary of its writer's own; a
// writer killed before its move (a power cut, a killed restore client) left
// that temporary beside the file, which is whole as it was. Loading the
// restore removes it, in an active and in a completed restore; a running
// process's temporary is its own, and names that are no such temporary stay.
TEST_F(RestoreRegistryTest, AStateTemporaryAKilledWriterLeftIsRemovedWhenItsRestoreIsLoaded) {
    struct Case {
        const char* state;
        const char* id;
    };
    for (const Case& c : {Case{"active", "r-going"}, Case{"completedSuccess", "r-ended"}}) {
        ASSERT_TRUE(sandbox_.Write(Folder(c.state, c.id) + "\\restore_info.json",
                                   Info(c.id, c.state, "downloadFiles")));
        // No process has an id this large.
        ASSERT_TRUE(
            sandbox_.Write(Folder(c.state, c.id) + "\\summary.json.999999999.14.tmp", "{\"cut"));
        ASSERT_TRUE(
            sandbox_.Write(Folder(c.state, c.id) + "\\restore_info.json.999999999.3.tmp", "{"));
        ASSERT_TRUE(sandbox_.Write(
            Folder(c.state, c.id) + "\\restore_info.json." + std::to_string(getpid()) + ".4.tmp",
            "{"));
    }

    LoadAll();

    for (const Case& c : {Case{"active", "r-going"}, Case{"completedSuccess", "r-ended"}}) {
        SCOPED_TRACE(c.state);
        EXPECT_FALSE(Exists(Folder(c.state, c.id) + "\\summary.json.999999999.14.tmp"));
        EXPECT_FALSE(Exists(Folder(c.state, c.id) + "\\restore_info.json.999999999.3.tmp"));
        EXPECT_TRUE(Exists(Folder(c.state, c.id) + "\\restore_info.json." +
                           std::to_string(getpid()) + ".4.tmp"));
        EXPECT_TRUE(Exists(Folder(c.state, c.id) + "\\restore_info.json"));
    }
    EXPECT_NE(Registry().active.FindByRestoreId("r-going"), nullptr);
    EXPECT_NE(Registry().success.FindByRestoreId("r-ended"), nullptr);
    for (const std::string& name :
         {std::string("state.json.999999999.3"), std::string("state.json.999999999.x.tmp"),
          std::string("state.json.x.3.tmp"), std::string(".999999999.3.tmp"),
          std::string("state.json..3.tmp"), std::string("state.json.1234567890.3.tmp"),
          std::string("999999999.3.tmp"), std::string("state.json.qvold999999999_0.tmp")}) {
        EXPECT_FALSE(FileUtils::IsTemporaryOfEndedWriter(name)) << name;
    }
    EXPECT_TRUE(FileUtils::IsTemporaryOfEndedWriter("state.json.999999999.3.tmp"));
}

// Every action record comes back after a restart with its name, state and
// times, so a restore restarted mid-way still tells when it started and how
// long its steps took (never "1970-01-01").
TEST_F(RestoreRegistryTest, ActionRecordsComeBackWithTheirStatesAndTimes) {
    Fresh();
    const int64_t start = 1709210096000;  // the sandbox clock: 2024-02-29 12:34:56.000
    RestoreProcessor* restore = Registry().active.CreateRestore(nullptr, kHguid);
    restore->UpdateAction(kRestoreActionCreateCandidateList, kRestoreStateActive, nullptr);
    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList reply;
    reply.restoreId = "r-times";
    ASSERT_TRUE(restore->SetAssignRestoreIdCreateCandidateListResponse(reply));
    sandbox_.Host().Clock().Advance(75250);
    restore->UpdateAction(kRestoreActionCreateCandidateList, kRestoreStateCompletedSuccess, nullptr);
    restore->UpdateAction(kRestoreActionGetCandidateListStatus, kRestoreStateActive, nullptr);
    ASSERT_TRUE(restore->SaveRestoreInfo());

    const std::string info = sandbox_.Read(Folder("active", "r-times") + "\\restore_info.json");
    json::value root;
    JsonUtils::ParseWhole(info.c_str(), root);
    const json::value& actions = root.as_object().at("05:actions");
    const json::value& first =
        actions.as_object().at("01:createCandidateList").as_object().at("01:createCandidateList");
    std::vector<std::string> keys;
    for (const auto& [key, value] : first.as_object()) {
        keys.push_back(key);
        EXPECT_TRUE(value.is_string()) << key;
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"duration_sec", "name", "state", "timeCompleted", "timeCompleted_msec",
                                              "timeStarted", "timeStarted_msec"}));
    EXPECT_EQ(first.as_object().at("name").as_string(), "createCandidateList");
    EXPECT_EQ(first.as_object().at("state").as_string(), "completedSuccess");
    EXPECT_EQ(first.as_object().at("timeStarted_msec").as_string(), std::to_string(start));
    EXPECT_EQ(first.as_object().at("timeStarted").as_string(), "2024-02-29 12:34:56.000");
    EXPECT_EQ(first.as_object().at("timeCompleted_msec").as_string(), std::to_string(start + 75250));
    EXPECT_EQ(first.as_object().at("timeCompleted").as_string(), "2024-02-29 12:36:11.250");
    EXPECT_EQ(first.as_object().at("duration_sec").as_string(), "75.250");
    const json::value& status =
        actions.as_object().at("02:getCandidateListStatus").as_object().at("02:getCandidateListStatus");
    EXPECT_EQ(status.as_object().count("timeCompleted"), 0u) << "an active action has no end yet";
    EXPECT_EQ(status.as_object().count("duration_sec"), 0u);

    Restart();
    RestoreProcessor* loaded = Registry().active.FindByRestoreId("r-times");
    ASSERT_NE(loaded, nullptr);
    const struct {
        int32_t action;
        int32_t state;
        int64_t startedMillis;
        int64_t completedMillis;
    } expected[] = {
        {kRestoreActionCreateCandidateList, kRestoreStateCompletedSuccess, start, start + 75250},
        {kRestoreActionGetCandidateListStatus, kRestoreStateActive, start + 75250, 0},
    };
    for (const auto& e : expected) {
        RestoreProcessorAction* record = loaded->Action(e.action);
        EXPECT_EQ(record->action.load(), e.action);
        EXPECT_EQ(record->state.load(), e.state) << e.action;
        EXPECT_EQ(record->timeStarted, e.startedMillis * 10000) << e.action;
        EXPECT_EQ(record->timeCompleted, e.completedMillis * 10000) << e.action;
    }
    EXPECT_EQ(loaded->Action(kRestoreActionCreateCandidateList)->GetDurationText(false), "75.250");
    loaded->summaryInfo.WriteSummaryText(u"C:\\summary.txt");
    EXPECT_NE(sandbox_.Read("C:\\summary.txt").find("started: 2024-02-29 12:34:56.000"), std::string::npos)
        << sandbox_.Read("C:\\summary.txt");
}

// A failed action's error comes back after a restart, so the failed
// restore's panel still says why.
TEST_F(RestoreRegistryTest, AFailedActionsErrorComesBackAfterARestart) {
    Fresh();
    RestoreProcessor* restore = Registry().active.CreateRestore(nullptr, kHguid);
    restore->UpdateAction(kRestoreActionCreateCandidateList, kRestoreStateActive, nullptr);
    ResponseApiUserR5BuildFileTree_AssignRestoreIdCreateCandidateList reply;
    reply.restoreId = "r-error";
    ASSERT_TRUE(restore->SetAssignRestoreIdCreateCandidateListResponse(reply));
    restore->UpdateAction(kRestoreActionCreateCandidateList, kRestoreStateCompletedSuccess, nullptr);
    RestoreProcessorError error;
    error.Set(kErrorHttpResponse, 404, "not found", "download_r5_files_from_vault");
    restore->UpdateAction(kRestoreActionGetCandidateListStatus, kRestoreStateCompletedFailed, &error);
    ASSERT_TRUE(restore->SaveRestoreInfo());
    const std::string said = restore->Action(kRestoreActionGetCandidateListStatus)->Error().ToString();

    Restart();
    RestoreProcessor* loaded = nullptr;
    for (int32_t state : {kRestoreStateActive, kRestoreStateCompletedFailed}) {
        if (loaded == nullptr)
            loaded = Registry().MapOfState(state).FindByRestoreId("r-error");
    }
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->Action(kRestoreActionGetCandidateListStatus)->Error().ToString(), said);
    EXPECT_EQ(loaded->Action(kRestoreActionCreateCandidateList)->Error().kind, kErrorNone);
    RestoreProcessorAction* last = loaded->GetLastCompletedAction();
    ASSERT_NE(last, nullptr);
    EXPECT_NE(last->Error().ToString().find("404"), std::string::npos) << last->Error().ToString();
}

// A restore is named by the time its first action started, made once and
// kept; one whose first action never started takes the time of the first
// call. The name is stored and comes back after a restart.
TEST_F(RestoreRegistryTest, ARestoreIsNamedByItsStartAndKeepsTheName) {
    Fresh();
    RestoreProcessor* waiting = Registry().active.CreateRestore(nullptr, kHguid);
    sandbox_.Host().Clock().Advance(3 * 60 * 1000);
    EXPECT_EQ(waiting->GetCreatedTimeText(), "Feb, 29 2024 - 12:37 PM");
    sandbox_.Host().Clock().Advance(60 * 60 * 1000);
    EXPECT_EQ(waiting->GetCreatedTimeText(), "Feb, 29 2024 - 12:37 PM") << "kept once made";

    RestoreProcessor* restore = StartRestore("r-named");  // started at 13:37
    sandbox_.Host().Clock().Advance(2 * 60 * 1000);
    ASSERT_TRUE(restore->SaveRestoreInfo());
    EXPECT_NE(sandbox_.Read(Folder("active", "r-named") + "\\restore_info.json")
                  .find("\"displayName\": \"Feb, 29 2024 - 13:37 PM\""),
              std::string::npos)
        << sandbox_.Read(Folder("active", "r-named") + "\\restore_info.json");
    Restart();
    RestoreProcessor* loaded = Registry().active.FindByRestoreId("r-named");
    ASSERT_NE(loaded, nullptr);
    sandbox_.Host().Clock().Advance(24 * 60 * 60 * 1000);
    EXPECT_EQ(loaded->GetCreatedTimeText(), "Feb, 29 2024 - 13:37 PM");
}

// A stored record is the action its "name" says, whatever key it was filed
// under; a record of an older file, without a name, goes by its key; times
// that are no numbers leave the record's times as they were.
TEST_F(RestoreRegistryTest, AStoredActionIsTheOneItsNameGives) {
    struct Case {
        const char* name;
        std::string record;  // the inner object
        int32_t action;      // the record that takes it
        int32_t state;
        int64_t started;
    };
    const Case cases[] = {
        {"named", R"({"name":"downloadHunks","state":"active","timeStarted_msec":"5"})", kRestoreActionDownloadHunks,
         kRestoreStateActive, 50000},
        {"no name", R"({"state":"completedFailed"})", kRestoreActionCreateCandidateList, kRestoreStateCompletedFailed, 0},
        {"bad time", R"({"name":"createArchive","state":"active","timeStarted_msec":"soon"})",
         kRestoreActionCreateArchive, kRestoreStateActive, 0},
        {"empty time", R"({"name":"downloadFiles","state":"active","timeStarted_msec":""})",
         kRestoreActionDownloadFiles, kRestoreStateActive, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        const std::string id = std::string("r-") + (c.name[0] == 'n' ? "n" : "x") + std::to_string(c.action);
        const std::string info = "{\"01:general\":{\"currentAction\":\"createCandidateList\",\"pause\":false,"
                                 "\"restoreId\":\"" + id + "\",\"restoreState\":\"active\"},"
                                 "\"05:actions\":{\"01:createCandidateList\":{\"01:createCandidateList\":" +
                                 c.record + "}}}";
        ASSERT_TRUE(sandbox_.Write(Folder("active", id) + "\\restore_info.json", info));
        Restart();
        RestoreProcessor* loaded = Registry().active.FindByRestoreId(id);
        ASSERT_NE(loaded, nullptr);
        for (int32_t action = 1; action <= 5; ++action) {
            RestoreProcessorAction* record = loaded->Action(action);
            EXPECT_EQ(record->state.load(), action == c.action ? c.state : kRestoreStateIdle) << action;
            EXPECT_EQ(record->timeStarted, action == c.action ? c.started : 0) << action;
        }
    }
}

// A restore stopped after its candidate list was ready but before its hunk
// download started takes the download up again at load; others keep their
// actions as they were.
TEST_F(RestoreRegistryTest, RestartsTheHunkDownloadOfARestoreStoppedBeforeIt) {
    struct Case {
        const char* name;
        const char* currentAction;
        std::vector<std::pair<std::string, std::string>> actions;
        int32_t hunkState;
    };
    const Case cases[] = {
        // Restarted; with no hunk table to download (no "hunk_info.json"),
        // the download fails at once.
        {"r-between", "downloadHunks",
         {{"createCandidateList", "completedSuccess"},
          {"getCandidateListStatus", "completedSuccess"}},
         kRestoreStateCompletedFailed},
        {"r-polling", "getCandidateListStatus",
         {{"createCandidateList", "completedSuccess"}, {"getCandidateListStatus", "active"}},
         kRestoreStateIdle},
        {"r-hunks-done", "createArchive",
         {{"createCandidateList", "completedSuccess"},
          {"getCandidateListStatus", "completedSuccess"},
          {"downloadHunks", "completedSuccess"}},
         kRestoreStateCompletedSuccess},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sandbox_.Write(Folder("active", c.name) + "\\restore_info.json",
                                   Info(c.name, "active", c.currentAction, c.actions)));
    }

    LoadAll();

    for (const Case& c : cases) {
        RestoreProcessor* restore = Registry().active.FindByRestoreId(c.name);
        ASSERT_NE(restore, nullptr) << c.name;
        EXPECT_EQ(restore->Action(kRestoreActionDownloadHunks)->state.load(), c.hunkState)
            << c.name;
    }
    // The restarted download is on disk, so the next start sees it too.
    const std::string saved = sandbox_.Read(Folder("active", "r-between") + "\\restore_info.json");
    EXPECT_NE(saved.find("\"03:downloadHunks\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("completedFailed"), std::string::npos) << saved;
    Restart();
    RestoreProcessor* again = Registry().active.FindByRestoreId("r-between");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->restoreState.load(), kRestoreStateCompletedFailed);
}

// A restore that ends moves, folder and all, to the map and state folder of
// its outcome, under the smallest free key, and is found there at the next
// start; its download folder does not go with it.
TEST_F(RestoreRegistryTest, MovesAFinishedRestoreWithItsFolderToItsOutcome) {
    struct Case {
        const char* outcome;
        int32_t action;
        int32_t actionState;
        int32_t state;
        const char* stateFolder;
    };
    const Case cases[] = {
        {"success", kRestoreActionDownloadFiles, kRestoreStateCompletedSuccess,
         kRestoreStateCompletedSuccess, "completedSuccess"},
        {"failure", kRestoreActionGetCandidateListStatus, kRestoreStateCompletedFailed,
         kRestoreStateCompletedFailed, "completedFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outcome);
        Fresh();
        const std::string id = std::string("r-") + c.outcome;
        RestoreProcessor* restore = StartRestore(id);
        ASSERT_EQ(restore->processorId.load(), 0u);
        const std::string active = Folder("active", id);
        ASSERT_TRUE(sandbox_.Write(active + "\\candidate_list.txt", "C:\\Users\\ann\\a.txt\r\n"));
        ASSERT_TRUE(sandbox_.Write(active + "\\downloads\\tmp\\part.zip", "partial"));
        // A second, paused restore stays beside it.
        StartRestore(id + "-other")->pause = true;

        restore->UpdateAction(c.action, c.actionState, nullptr);
        ASSERT_EQ(restore->restoreState.load(), c.state);
        EXPECT_TRUE(Registry().active.Tick());

        RestoreProcessorMaps& registry = Registry();
        EXPECT_EQ(registry.active.FindByRestoreId(id), nullptr);
        EXPECT_NE(registry.active.FindByRestoreId(id + "-other"), nullptr);
        EXPECT_EQ(RestoreProcessorMaps::activeRestoreCount.load(), 1);
        RestoreProcessor* moved = registry.MapOfState(c.state).FindByRestoreId(id);
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(moved->processorId.load(), 0u);  // its old key was free again
        EXPECT_EQ(registry.MapOfState(c.state).restores.count(0), 1u);
        EXPECT_EQ(registry.keys, (std::unordered_set<uint64_t>{0, 1}));

        const std::string final = Folder(c.stateFolder, id);
        EXPECT_FALSE(Exists(active));
        EXPECT_EQ(sandbox_.Read(final + "\\candidate_list.txt"), "C:\\Users\\ann\\a.txt\r\n");
        EXPECT_FALSE(Exists(final + "\\downloads"));
        const std::string info = sandbox_.Read(final + "\\restore_info.json");
        EXPECT_NE(info.find(std::string("\"restoreState\": \"") + c.stateFolder + "\""),
                  std::string::npos)
            << info;

        Restart();
        EXPECT_NE(Registry().MapOfState(c.state).FindByRestoreId(id), nullptr);
        EXPECT_NE(Registry().active.FindByRestoreId(id + "-other"), nullptr);
        EXPECT_EQ(Registry().active.Size(), 1u);
    }
}

// The hunk downloads report their end from the transfer thread: a failed
// hunk ends the restore with the hunk's error and the restore goes to the
// failed restores at once, folder and all, without waiting for the driver.
// From the driver's own thread it is left for the driver to move.
TEST_F(RestoreRegistryTest, HunksThatFailedEndTheRestoreAndMoveItAtOnce) {
    Fresh();
    RestoreProcessor* restore = StartRestore("r-hunks");
    restore->UpdateAction(kRestoreActionGetCandidateListStatus, kRestoreStateCompletedSuccess, nullptr);
    restore->UpdateAction(kRestoreActionDownloadHunks, kRestoreStateActive, nullptr);
    RestoreProcessorError error;
    error.Set(kErrorNetwork, 22, "the hunk could not be fetched", "hunk 3");
    // Nothing has failed: the restore goes on where it is.
    EXPECT_TRUE(restore->DownloadHunksCompleted(kRestoreStateIdle, RestoreProcessorError()));
    EXPECT_EQ(restore->restoreState.load(), kRestoreStateActive);

    // From the driver's thread (this test loaded the maps): ended, not moved.
    StartRestore("r-hunks-driver")->UpdateAction(kRestoreActionDownloadHunks, kRestoreStateActive, nullptr);
    RestoreProcessor* onDriver = Registry().active.FindByRestoreId("r-hunks-driver");
    EXPECT_TRUE(onDriver->DownloadHunksCompleted(kRestoreStateCompletedFailed, error));
    EXPECT_EQ(onDriver->restoreState.load(), kRestoreStateCompletedFailed);
    EXPECT_NE(Registry().active.FindByRestoreId("r-hunks-driver"), nullptr);

    std::thread transfer([&] { restore->DownloadHunksCompleted(kRestoreStateCompletedFailed, error); });
    transfer.join();
    EXPECT_EQ(Registry().active.FindByRestoreId("r-hunks"), nullptr);
    RestoreProcessor* failed = Registry().failure.FindByRestoreId("r-hunks");
    ASSERT_NE(failed, nullptr);
    RestoreProcessorAction* hunks = failed->Action(kRestoreActionDownloadHunks);
    EXPECT_EQ(hunks->state.load(), kRestoreStateCompletedFailed);
    EXPECT_EQ(hunks->Error().ToString(), error.ToString());
    EXPECT_TRUE(Exists(Folder("completedFailed", "r-hunks") + "\\restore_info.json"));
    EXPECT_FALSE(Exists(Folder("active", "r-hunks")));
}

// At shutdown the running restores are paused and awaited; a restore that
// never started neither runs nor pauses and holds nothing up. Their folders
// stay for the next start.
TEST_F(RestoreRegistryTest, ShutdownWaitsOnlyForTheRestoresThatRun) {
    Fresh();
    StartRestore("r-running");
    Registry().active.CreateRestore(nullptr, kHguid);
    ASSERT_EQ(RestoreProcessorMaps::activeRestoreCount.load(), 2);

    RestoreProcessorMaps::registryStopping = true;
    Registry().PauseAllAndClear();

    EXPECT_EQ(Registry().active.Size(), 0u);
    EXPECT_TRUE(Exists(Folder("active", "r-running") + "\\restore_info.json"));
}

// The program's end pauses the running restores, and whatever saves a
// restore after that (a transfer that ends late) must not store that pause:
// the restore goes on at the next start. A pause the user chose stays.
TEST_F(RestoreRegistryTest, ThePauseForTheProgramsEndIsNotStoredButTheUsersIs) {
    Fresh();
    RestoreProcessor* running = StartRestore("r-running");
    RestoreProcessor* paused = StartRestore("r-user-paused");
    paused->pause = true;
    ASSERT_TRUE(paused->SaveRestoreInfo());

    Registry().active.PauseAllActive();
    EXPECT_TRUE(running->pause.load());
    ASSERT_TRUE(running->SaveRestoreInfo());
    ASSERT_TRUE(paused->SaveRestoreInfo());

    Restart();
    RestoreProcessor* again = Registry().active.FindByRestoreId("r-running");
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->pause.load()) << sandbox_.Read(Folder("active", "r-running") + "\\restore_info.json");
    RestoreProcessor* stillPaused = Registry().active.FindByRestoreId("r-user-paused");
    ASSERT_NE(stillPaused, nullptr);
    EXPECT_TRUE(stillPaused->pause.load());

    // The user resumes and pauses again while the program ends: that pause
    // is the user's and is stored.
    Registry().active.PauseAllActive();
    again->pausedForExit = false;
    again->pause = true;
    ASSERT_TRUE(again->SaveRestoreInfo());
    Restart();
    ASSERT_NE(Registry().active.FindByRestoreId("r-running"), nullptr);
    EXPECT_TRUE(Registry().active.FindByRestoreId("r-running")->pause.load());
}

// A hunk whose transfer ends after the restore dropped its downloads (at
// shutdown, or when they were made anew) belongs to no download set: it
// reports nothing, so the downloadHunks action is neither ended nor put
// back to idle, and nothing of it is stored.
TEST_F(RestoreRegistryTest, AHunkThatEndsAfterItsDownloadsWereDroppedReportsNothing) {
    Fresh();
    RestoreProcessor* restore = StartRestore("r-dropped");
    restore->UpdateAction(kRestoreActionGetCandidateListStatus, kRestoreStateCompletedSuccess, nullptr);
    restore->UpdateAction(kRestoreActionDownloadHunks, kRestoreStateActive, nullptr);
    const std::string before = sandbox_.Read(Folder("active", "r-dropped") + "\\restore_info.json");

    // One arrived whole, one failed.
    for (const int32_t kind : {kErrorNone, kErrorNetwork}) {
        RestoreProcessorDownloadHunk late(1, "https://dc.invalid/hunk/1", 5, restore);
        ASSERT_TRUE(sandbox_.Write(StringUtils::WideToUtf8(late.LocalPath()), "12345"));
        late.Notify(kind, kind == kErrorNone ? 0 : 28, "", "");
        EXPECT_EQ(restore->Action(kRestoreActionDownloadHunks)->state.load(), kRestoreStateActive) << kind;
        EXPECT_EQ(restore->restoreState.load(), kRestoreStateActive) << kind;
    }
    EXPECT_EQ(sandbox_.Read(Folder("active", "r-dropped") + "\\restore_info.json"), before);
}

// The delete command removes a restore with its folder, its log file and
// the log's folder, and frees its key; an unknown id changes nothing.
TEST_F(RestoreRegistryTest, DeletesARestoreWithItsFolderAndLog) {
    struct Case {
        const char* what;
        bool finish;  // failed and moved to the failure map first
        bool pause;
    };
    const Case cases[] = {
        {"a failed restore", true, false},
        {"a paused active restore", false, true},
        {"an active restore still polling its candidate list", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        const std::string id = "r-delete";
        RestoreProcessor* restore = StartRestore(id);
        StartRestore("r-keep");
        std::string stateFolder = "active";
        if (c.finish) {
            restore->UpdateAction(kRestoreActionGetCandidateListStatus,
                                  kRestoreStateCompletedFailed, nullptr);
            Registry().active.MoveFinished();
            stateFolder = "completedFailed";
        }
        restore->pause = c.pause;
        RestoreProcessorMap& map = Registry().MapOfState(c.finish ? kRestoreStateCompletedFailed
                                                                  : kRestoreStateActive);
        ASSERT_NE(map.FindByRestoreId(id), nullptr);
        ASSERT_TRUE(Exists(Folder(stateFolder, id) + "\\restore_info.json"));
        ASSERT_TRUE(Exists(LogFile(id)));

        EXPECT_FALSE(map.DeleteRestore("r-del"));
        EXPECT_FALSE(map.DeleteRestore("R-DELETE"));
        EXPECT_NE(map.FindByRestoreId(id), nullptr);

        EXPECT_TRUE(map.DeleteRestore(id));
        EXPECT_EQ(map.FindByRestoreId(id), nullptr);
        EXPECT_FALSE(Exists(Folder(stateFolder, id)));
        EXPECT_FALSE(Exists(LogFile(id)));
        EXPECT_FALSE(Exists(std::string(RestapiSandbox::kLogFolder) + "\\" + id));
        // The other restore, its folder and its log stay.
        EXPECT_NE(Registry().active.FindByRestoreId("r-keep"), nullptr);
        EXPECT_TRUE(Exists(Folder("active", "r-keep") + "\\restore_info.json"));
        EXPECT_TRUE(Exists(LogFile("r-keep")));
        EXPECT_EQ(RestoreProcessorMaps::activeRestoreCount.load(), 1);
        // Its key is free for the next restore.
        EXPECT_EQ(Registry().NewKey(), 0u);
        // Nothing of it comes back at the next start.
        Restart();
        EXPECT_EQ(Registry().MapOfState(kRestoreStateCompletedFailed).Size() +
                      Registry().active.Size(),
                  1u);
    }
}

}  // namespace
}  // namespace restapipp

namespace restapipp {
namespace {

// The client gives a restore its key while the restore's download threads
// read it: every read sees a whole key, the old one or the new one.
TEST(RestoreKeyTextTest, ReadersSeeWholeKeysWhileTheKeyIsGiven) {
    const std::vector<std::string> keys = {std::string(400, 'a'), std::string(3000, 'b'),
                                           std::string(17, 'c'), ""};
    RestoreProcessorSessionInfo session;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const std::string seen = session.privateEncryptionKey.Get();
                if (std::find(keys.begin(), keys.end(), seen) == keys.end())
                    ++torn;
                (void)session.privateEncryptionKey.IsEmpty();
            }
        });
    }
    for (int i = 0; i < 300000; ++i)
        session.privateEncryptionKey.Set(keys[static_cast<size_t>(i) % keys.size()]);
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
    // A copy of the session carries the key; forgetting it empties it.
    RestoreProcessorSessionInfo copy = session;
    EXPECT_EQ(copy.privateEncryptionKey.Get(), session.privateEncryptionKey.Get());
    copy.privateEncryptionKey.Forget();
    EXPECT_TRUE(copy.privateEncryptionKey.IsEmpty());
}

}  // namespace
}  // namespace restapipp
