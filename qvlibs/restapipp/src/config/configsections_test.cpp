// The sections of the configuration file, each read from and written to its
// JSON form.
#include <gtest/gtest.h>

#include <thread>

#include "config/configlog.h"
#include "config/configmanager.h"
#include "config/configrestore.h"
#include "config/configtrace.h"
#include "config/configuserinterface.h"
#include "restapipp_test_support.h"
#include "utils/jsonutils.h"

namespace restapipp {
namespace {

json::value Parse(const std::string& text) {
    // Nothing here reports a text that fails to parse, so the literals in the tests have to be
    // valid JSON.
    json::value value;
    JsonUtils::ParseWhole(text.c_str(), value);
    return value;
}

std::string Text(const json::value& value) {
    std::string text;
    // The tests that compare whole texts depend on the line breaks and the four-space indentation
    // that these arguments produce.
    JsonUtils::JsonToString(value, text, -1, true);
    return text;
}

// --- log --------------------------------------------------------------------

TEST(ConfigLogTest, ReadsTheLevelByNameInAnyCase) {
    RestapiSandbox sandbox;
    struct Case {
        const char* json;
        int level;
    };
    // A level is taken by name only: the number 2 gives 0, not 2. A wrong type is also not the
    // same as a missing member, which leaves the level at 3.
    const Case cases[] = {{R"({"current_level": "Warning"})", 4},
                          {R"({"current_level": "verbose"})", 0},
                          {R"({"current_level": 2})", 0},
                          {R"({"other": 1})", 3}};
    for (const Case& c : cases) {
        ConfigLog section(nullptr);
        EXPECT_TRUE(section.DeserializeFromJson(Parse(c.json)));
        EXPECT_EQ(section.currentLevel, c.level) << c.json;
    }
}

TEST(ConfigLogTest, ReadsTheElementsOfEachSeverity) {
    RestapiSandbox sandbox;
    struct Case {
        const char* used;
        int bits;
    };
    // Names add up as bits: severity is 0x04 and line_number 0x80, so the fourth case gives 0x84,
    // with upper case accepted. Date and time are a bit each, and both spellings of the pair set
    // the two together.
    const Case cases[] = {{"datetime", 0x03},
                          {"date_time", 0x03},
                          {"function", 0x40},
                          {"SEVERITY,line_number", 0x84},
                          {"", 0}};
    for (const Case& c : cases) {
        ConfigLog section(nullptr);
        // The raw literal ends just after the opening quote of the JSON string, so the tail
        // appended behind the case's text has to begin with the closing quote.
        section.DeserializeFromJson(Parse(
            std::string(R"({"details": [{"error": {"log_elements_used": ")") + c.used + "\"}}]}"));
        EXPECT_EQ(section.GetElementsForSeverity(kSeverityError), c.bits) << c.used;
    }
    // The severity that serves as the key is matched without regard to case as well.
    ConfigLog upper(nullptr);
    upper.DeserializeFromJson(
        Parse(R"({"details": [{"INFO": {"log_elements_used": "severity"}}]})"));
    EXPECT_EQ(upper.GetElementsForSeverity(kSeverityInfo), 0x04);
    // An entry that names a severity but has no log_elements_used ends up with no elements at all.
    ConfigLog bare(nullptr);
    bare.DeserializeFromJson(Parse(R"({"details": [{"info": {"severity": "info"}}]})"));
    EXPECT_EQ(bare.GetElementsForSeverity(kSeverityInfo), 0);
    // This section answers true even for a value that is no object and keeps its defaults, while
    // the user interface and restore sections answer false in that situation.
    ConfigLog untouched(nullptr);
    EXPECT_TRUE(untouched.DeserializeFromJson(Parse(R"("a string")")));
    EXPECT_TRUE(untouched.IsDefault());
}

TEST(ConfigLogTest, NamesElementBits) {
    // A lone date bit is written as "date"; with the time bit next to it the pair becomes
    // "date_time".
    EXPECT_EQ(ConfigLog::ElementsToText(0x01, false), "date");
    EXPECT_EQ(ConfigLog::ElementsToText(0x21, false), "date,file");
    EXPECT_EQ(ConfigLog::ElementsToText(0, false), "");
    // The order of the names is not the order of the bits: function (0x40) comes before file
    // (0x20).
    EXPECT_EQ(ConfigLog::ElementsToText(0xFF, false),
              "date_time,severity,process_id,thread_id,function,file,line_number");
    // 0x5F is 0xFF without 0x20 and 0x80, so exactly file and line_number drop out of the list.
    EXPECT_EQ(ConfigLog::ElementsToText(0x5F, false),
              "date_time,severity,process_id,thread_id,function");
}

TEST(ConfigLogTest, StaysDefaultWhenOnlyTheFlagsDiffer) {
    ConfigLog section(nullptr);
    // Both flags are left out of the comparison with the defaults, so a section that differs only
    // in them still counts as default; the level does take part.
    section.logCallTime = true;
    section.keepNamespace = true;
    EXPECT_TRUE(section.IsDefault());
    section.currentLevel = 2;
    EXPECT_FALSE(section.IsDefault());
}

// --- user interface ---------------------------------------------------------

TEST(ConfigUserInterfaceTest, ReadsStylesByTheirNames) {
    RestapiSandbox sandbox;
    ConfigUserInterface section(nullptr);
    // One read covers four cases: a name in mixed case, a name in upper case, a number where a
    // name is expected, and an unknown name. The last two give the report and the tree style
    // instead of failing the read.
    EXPECT_TRUE(section.DeserializeFromJson(Parse(R"({"windows": {
        "dlg_style": "BreadCrumbs_View", "filelist_bv_style": "SMALL_ICON",
        "filelist_sv_style": 3, "settings_dlg_style": "sideways"}})")));
    EXPECT_EQ(section.windows.dialogStyle, kDialogStyleBreadcrumbsView);
    EXPECT_EQ(section.windows.fileListBreadcrumbsStyle, kListStyleSmallIcon);
    EXPECT_EQ(section.windows.fileListSplitStyle, kListStyleReport);
    EXPECT_EQ(section.windows.settingsDialogStyle, kSettingsStyleTree);
    EXPECT_TRUE(section.showHiddenFiles);

    // A missing settings_dlg_style gives tabs, whereas the unknown "sideways" above gives tree, so
    // the two fallbacks must stay apart. Likewise a missing showHiddenFiles stays true, but the
    // text "yes" turns it off.
    ConfigUserInterface missing(nullptr);
    missing.DeserializeFromJson(
        Parse(R"({"windows": {"dlg_style": "split"}, "common": {"showHiddenFiles": "yes"}})"));
    EXPECT_EQ(missing.windows.settingsDialogStyle, kSettingsStyleTabs);
    EXPECT_EQ(missing.windows.dialogStyle, kDialogStyleSplitView);
    EXPECT_FALSE(missing.showHiddenFiles);
    EXPECT_FALSE(missing.DeserializeFromJson(Parse("[]")));
}

TEST(ConfigUserInterfaceTest, WritesOnlyTheWindowsSection) {
    ConfigUserInterface section(nullptr);
    // The "mac" member is accepted on reading but not kept, so the text written below has only
    // "common" and "windows", all with default values.
    section.DeserializeFromJson(Parse(R"({"mac": {"x": 1}})"));
    EXPECT_EQ(Text(section.SerializeToJson()),
              "{\n"
              "    \"common\": {\n"
              "        \"showHiddenFiles\": true\n"
              "    },\n"
              "    \"windows\": {\n"
              "        \"dlg_style\": \"split_view\",\n"
              "        \"filelist_bv_style\": \"report\",\n"
              "        \"filelist_sv_style\": \"report\",\n"
              "        \"settings_dlg_style\": \"tabs\"\n"
              "    }\n"
              "}");
    EXPECT_TRUE(section.windows.IsDefault());
}

// --- tracing ----------------------------------------------------------------

TEST(ConfigTraceTest, StoresOnlyTheFlagWhileDisabled) {
    ConfigTrace section(nullptr);
    // While tracing is off the other trace settings are not written, so the tests that look at
    // stored details have to switch it on first.
    EXPECT_EQ(Text(section.SerializeToJson()), "{\n    \"enabled\": false\n}");
    EXPECT_TRUE(section.IsDefault());
}

TEST(ConfigTraceTest, StoresTheOfferedApisWhenEnabled) {
    ConfigTrace section(nullptr);
    section.enabled = true;
    const json::value stored = section.SerializeToJson();
    EXPECT_EQ(stored.get("file_template").as_string(),
              "<appname>_<year><month><day>_<hours>.trace.log");
    EXPECT_EQ(stored.get("trace_elements_available").as_string(),
              "data_sent,data_received,summary,curl_command,stats");
    // Four of the five available elements are selected in a new section; stats is the one left
    // out. This is the set that appears as 0x0F in the reading test below.
    EXPECT_EQ(stored.get("trace_elements_selected").as_string(),
              "data_sent,data_received,summary,curl_command");
    const json::value apis = stored.get("traceable_apis");
    // An assertion rather than an expectation, because the test goes on to read the element at
    // index 5, which must exist.
    ASSERT_EQ(apis.as_array().size(), 14u);
    for (const json::value& api : apis.as_array()) {
        EXPECT_FALSE(api.get("trace_enabled").as_boolean());
        EXPECT_NE(api.get("api_name").as_string(), "r7api/v2/r7_authorize_account");
    }
    // The position in the stored list is not the API's id: load_tree is at index 5 here but has id
    // 7 in the section's map, as the test on enabling APIs shows.
    EXPECT_EQ(Text(apis.as_array()[5]),
              "{\n    \"action_name\": \"load_tree\",\n    \"api_name\": "
              "\"api2/user_r5_build_file_tree\",\n"
              "    \"trace_enabled\": false\n}");
}

TEST(ConfigTraceTest, ReadsTheSelectedElements) {
    RestapiSandbox sandbox;
    struct Case {
        const char* json;
        uint32_t elements;
    };
    // summary is 0x04 and stats 0x10, together 0x14. An unknown name adds nothing, and a number in
    // place of the text gives the default set 0x0F. Case matters here, so "SUMMARY" selects
    // nothing, unlike the element names of the log section.
    const Case cases[] = {{R"({"trace_elements_selected": "summary,stats"})", 0x14},
                          {R"({"trace_elements_selected": "none"})", 0},
                          {R"({"trace_elements_selected": 7})", 0x0F},
                          {R"({"trace_elements_selected": "SUMMARY"})", 0}};
    for (const Case& c : cases) {
        ConfigTrace section(nullptr);
        EXPECT_TRUE(section.DeserializeFromJson(Parse(c.json)));
        EXPECT_EQ(section.elements, c.elements) << c.json;
        EXPECT_TRUE(section.detailsRead);
    }
}

TEST(ConfigTraceTest, EnablesTheApisItNames) {
    RestapiSandbox sandbox;
    ConfigTrace section(nullptr);
    // The second entry lacks the action name that load_tree needs, so it enables nothing.
    // "nowhere" matches no API, and the bare 5 is passed over without ending the read. "enabled"
    // has to be true, or the save at the end would hold only that flag and the search in it would
    // prove nothing.
    section.DeserializeFromJson(Parse(R"({"enabled": true, "traceable_apis": [
        {"api_name": "api2/user_r5_build_file_tree", "action_name": "load_tree", "trace_enabled": true},
        {"api_name": "api2/user_r5_build_file_tree", "trace_enabled": true},
        {"api_name": "r7api/v2/r7_authorize_account", "trace_enabled": true},
        {"api_name": "nowhere", "trace_enabled": true}, 5]})"));
    EXPECT_TRUE(section.apis.at(7).enabled);
    EXPECT_FALSE(section.apis.at(8).enabled);
    // An API that is not offered can still be switched on from the file, which is why enabled and
    // offered are checked separately.
    EXPECT_TRUE(section.apis.at(0).enabled);
    EXPECT_FALSE(section.apis.at(0).offered);
    int enabled = 0;
    for (const auto& [id, entry] : section.apis) {
        enabled += entry.enabled ? 1 : 0;
    }
    // The two are ids 7 and 0; a higher count would mean that an incomplete or unknown entry had
    // matched something.
    EXPECT_EQ(enabled, 2);
    // The next save drops id 0: it is not offered.
    const std::string stored = Text(section.SerializeToJson());
    EXPECT_EQ(stored.find("r7_authorize_account"), std::string::npos);
}

TEST(ConfigTraceTest, TracesNothingWhileDisabledAndTheSameAgainWhenEnabled) {
    RestapiSandbox sandbox;
    // The section has to belong to a manager here, because one without an owner passes nothing on,
    // as the end of the test shows.
    ConfigManager manager;
    ConfigTrace& section = manager.trace;
    section.enabled = true;
    section.apis.at(5).enabled = true;
    section.ApplyToTraceUtils();
    EXPECT_TRUE(TraceUtils::GetInstance().IsApiTraced(5));
    // Only the main switch changes. The mark on API 5 stays in the section, so switching tracing
    // on again brings it back without setting it anew.
    section.enabled = false;
    section.ApplyToTraceUtils();
    EXPECT_FALSE(TraceUtils::GetInstance().IsApiTraced(5));
    section.enabled = true;
    section.ApplyToTraceUtils();
    EXPECT_TRUE(TraceUtils::GetInstance().IsApiTraced(5));
    // This section is disabled, so had it been applied, API 5 would no longer be traced. That it
    // still is shows that the call had no effect.
    ConfigTrace ownerless(nullptr);
    ownerless.ApplyToTraceUtils();
    EXPECT_TRUE(TraceUtils::GetInstance().IsApiTraced(5));
}

// --- restore ----------------------------------------------------------------

TEST(ConfigRestoreTest, ClampsAndFallsBack) {
    RestapiSandbox sandbox;
    struct Case {
        const char* json;
        int threads;
        int megabytes;
    };
    // The cases cover both ends of each range, a fraction that is cut off (12.9 gives 12), and
    // wrong types, where true gives 25 and the text "9" gives 8. The last row holds numbers far
    // beyond an int, which must reach the limits without an overflowing conversion.
    const Case cases[] = {
        {R"({"max_thread_count": 0, "max_mbytes_per_dl_request": 0})", 1, 1},
        {R"({"max_thread_count": 31, "max_mbytes_per_dl_request": 500})", 30, 200},
        {R"({"max_thread_count": 12.9, "max_mbytes_per_dl_request": true})", 12, 25},
        {R"({"max_thread_count": "9", "max_mbytes_per_dl_request": 7})", 8, 7},
        {R"({"max_thread_count": -1e300, "max_mbytes_per_dl_request": 1e300})", 1, 200},
    };
    for (const Case& c : cases) {
        ConfigRestore section(nullptr);
        EXPECT_TRUE(section.DeserializeFromJson(Parse(c.json)));
        EXPECT_EQ(section.GetMaxThreadCount(), c.threads) << c.json;
        EXPECT_EQ(section.GetMaxMBytesPerDlRequest(), c.megabytes) << c.json;
    }
}

TEST(ConfigRestoreTest, CorrectsTheRetrySettingsOfTheSteps) {
    RestapiSandbox sandbox;
    struct Case {
        const char* json;
        double interval;
        double count;
    };
    // A retry count that is too high is replaced, not cut to a limit: 80 gives 30 although 50 is
    // accepted. A text gives 30 for the interval but 0 for the count.
    const Case cases[] = {{R"({"retry_interval": 5, "retryCount": 80})", 30.0, 30.0},
                          {R"({"retry_interval": 45, "retryCount": 50})", 45.0, 50.0},
                          {R"({"retry_interval": "x", "retryCount": "x"})", 30.0, 0.0}};
    for (const Case& c : cases) {
        ConfigRestore section(nullptr);
        section.DeserializeFromJson(Parse(std::string(R"({"download_files": )") + c.json + "}"));
        EXPECT_EQ(section.GetDownloadFilesSettings().retry_interval, c.interval) << c.json;
        EXPECT_EQ(section.GetDownloadFilesSettings().retryCount, c.count) << c.json;
    }
    ConfigRestore section(nullptr);
    section.DeserializeFromJson(Parse(R"({"download_candidate_list": {"retry_interval_sec": "x"},
                                          "download_files": {"temp_folder": 3}})"));
    // The candidate list step has a fallback of its own: a text as its interval gives 0, not the
    // 30 of the file download step.
    EXPECT_EQ(section.GetDownloadCandidateListSettings().retry_interval_sec.load(), 0.0);
    EXPECT_EQ(section.GetDownloadFilesSettings().temp_folder, "<default>");
}

TEST(ConfigRestoreTest, ReadsAndWritesTheDestination) {
    RestapiSandbox sandbox;
    for (const char* type : {"folder", "undefined", "elsewhere"}) {
        ConfigRestore section(nullptr);
        // Folder is already the type of a new section, so the test starts from another one;
        // otherwise it would pass even if the type were never read.
        section.SetDestinationType(kDestinationOriginalLocationAndSkip);
        // In the raw literal the two backslashes are a JSON escape for one, so the folder read
        // equals the C++ literal "D:\\out" below.
        section.DeserializeFromJson(Parse(std::string(R"({"destination": {"type": ")") + type +
                                          R"(", "folder": "D:\\out"}})"));
        EXPECT_EQ(section.GetDestinationType(), kDestinationFolder) << type;
        EXPECT_EQ(section.GetDestinationFolder(), "D:\\out");
    }
    ConfigRestore overwrite(nullptr);
    overwrite.DeserializeFromJson(
        Parse(R"({"destination": {"type": "original_location_and_overwrite"}})"));
    EXPECT_EQ(overwrite.GetDestinationType(), kDestinationOriginalLocationAndOverwrite);

    for (RestoreDestinationType type : {kDestinationUndefined, kDestinationOriginalLocationAndSkip,
                                        kDestinationOriginalLocationAndOverwrite}) {
        ConfigRestore section(nullptr);
        section.SetDestinationType(type);
        // The folder is set on purpose, so its absence from the output comes from the type and not
        // from an empty value.
        section.SetDestinationFolder("D:\\out");
        // The braces matter: with parentheses this line would declare a function instead of a
        // variable.
        json::value stored{json::value::object_t()};
        section.SerializeToJson(stored);
        const json::value destination = stored.get("destination");
        EXPECT_EQ(destination.get("type").as_string(), RestoreDestinationTypeName(type));
        EXPECT_TRUE(destination.get("folder").is_null());
    }
}

TEST(ConfigRestoreTest, NamesActionsAndStates) {
    // Action names are searched for inside the text, so the extra "Now" does no harm, while the
    // trailing space in "active " below defeats the whole-text match used for states.
    EXPECT_EQ(RestoreActionFromName("createArchiveNow"), kRestoreActionCreateArchive);
    EXPECT_EQ(RestoreActionFromName("DOWNLOADFILES"), kRestoreActionDownloadFiles);
    EXPECT_EQ(RestoreActionFromName(""), kRestoreActionUndefined);
    EXPECT_EQ(RestoreActionFromName(nullptr), kRestoreActionUndefined);
    EXPECT_EQ(RestoreStateFromName("Active"), kRestoreStateActive);
    EXPECT_EQ(RestoreStateFromName("active "), kRestoreStateIdle);
    EXPECT_EQ(RestoreStateFromName("COMPLETEDFAILED"), kRestoreStateCompletedFailed);
    // The enum has a fixed underlying type, so 9 is a valid value to hold and only the range check
    // keeps it away from the name table.
    EXPECT_EQ(RestoreActionName(static_cast<RestoreAction>(9)), "undefined");
    EXPECT_EQ(RestoreActionName(kRestoreActionDownloadHunks), "downloadHunks");
}

TEST(ConfigRestoreTest, KeepsItsSettingsWhenTheValueIsNoObject) {
    RestapiSandbox sandbox;
    ConfigRestore section(nullptr);
    // Three differs from the default of 8, so a failed read that reset the section would be
    // noticed.
    section.SetMaxThreadCount(3);
    EXPECT_FALSE(section.DeserializeFromJson(Parse("[1]")));
    EXPECT_EQ(section.GetMaxThreadCount(), 3);
}

TEST(ConfigRestoreTest, ComparesOnlyTheMainSettingsWithTheDefaults) {
    ConfigRestore section(nullptr);
    // The getter returns a reference, so these assignments change the section itself. No lock is
    // taken because a single thread uses it.
    section.GetDownloadFilesSettings().temp_folder = "E:\\tmp";
    section.GetDownloadFilesSettings().retry_interval = 99;
    section.SetPausePoint(kRestoreActionDownloadHunks);
    EXPECT_TRUE(section.HasDefaultValues());
    section.SetMaxThreadCount(4);
    EXPECT_FALSE(section.HasDefaultValues());
}

TEST(ConfigRestoreTest, CopiesEverythingUnderBothLocks) {
    ConfigRestore a(nullptr);
    ConfigRestore b(nullptr);
    // The three values differ from those of a new section (8, 1000 and an empty folder), so each
    // expectation proves a copy. The last two are not in the JSON form and can get across only by
    // assignment.
    a.SetMaxThreadCount(3);
    a.SetDownloadBatchSizeLimit(40);
    a.SetRestoreFolder("C:\\r");
    b = a;
    EXPECT_EQ(b.GetMaxThreadCount(), 3);
    EXPECT_EQ(b.GetDownloadBatchSizeLimit(), 40);
    EXPECT_EQ(b.GetRestoreFolder(), "C:\\r");
    // Two threads copying both ways at once never deadlock.
    std::thread left([&] {
        // This copies b to a while the loop below copies a to b, so the threads ask for the two
        // mutexes in opposite order. A deadlock would show as a test that hangs, not as a failed
        // expectation.
        for (int i = 0; i < 2000; ++i) {
            a = b;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        b = a;
    }
    // The join has to come before the last check and before the thread object is destroyed, since
    // destroying a joinable thread ends the program. Both sections held the same values when the
    // loops began, so the result is 3 whichever copy came last.
    left.join();
    EXPECT_EQ(a.GetMaxThreadCount(), 3);
}

}  // namespace
}  // namespace restapipp
