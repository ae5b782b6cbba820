#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvsandbox.h"
#include "settings/qvinfomanager.h"
#include "settings/qvinfosettings.h"
#include "text/qvhashtable.h"

namespace {

constexpr char kSettings[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml";

class QvDirFiltersTest : public ::testing::Test {
protected:
    void SetUp() override {
        QvFile::ForgetCachedFolders();
        records_.assign(kQvMaxDirFilters, nullptr);
    }
    void TearDown() override {
        for (QvHashTable* r : records_) {
            delete r;
        }
        QvFile::ForgetCachedFolders();
    }
    void WriteSettings(const std::string& filters, const std::string& more) {
        ASSERT_TRUE(sandbox_.WriteFile(
            kSettings, "<contents>\n<do_backup backup_schedule_type=\"continuously\" >\n" +
                           filters + "</do_backup>\n" +
                           "<filesetdef filesetname=\"documents\" extensions=\"doc,txt\" />\n"
                           "<filesetdef filesetname=\"photos\" extensions=\"jpg\" />\n"
                           "<filesetdef filesetname=\"music\" extensions=\"mp3\" />\n" +
                           more + "</contents>\n"));
    }
    // Parses and returns each record as its text and its sorted keys.
    std::vector<std::pair<std::string, std::set<std::string>>> Parse(
        QvHashTable* excluded = nullptr) {
        int count = -1;
        EXPECT_TRUE(QvInfoManager::ParseQvInfoForFilesToWatch(records_.data(), &count, excluded));
        std::vector<std::pair<std::string, std::set<std::string>>> out;
        for (int i = 0; i < count; ++i) {
            std::set<std::string> keys;
            records_[i]->ForEach(
                [](const char* key, void*, void* user) {
                    static_cast<std::set<std::string>*>(user)->insert(key);
                },
                &keys);
            out.emplace_back(records_[i]->GetName(), keys);
        }
        return out;
    }

    QvSandbox sandbox_;
    std::vector<QvHashTable*> records_;
};

using Keys = std::set<std::string>;

TEST_F(QvDirFiltersTest, EachFilterBecomesARecordLongestFirst) {
    WriteSettings(
        "<qvdirfilter dir=\"C:\\Temp\" whichfiles=\"none\" />\n"
        "<qvdirfilter dir=\"C:\\Users\\Ann\\Pictures\" whichfiles=\"all\" />\n"
        "<qvdirfilter dir=\"C:\\Users\\Ann\\Docs\" whichfiles=\"documents, photos\" />\n"
        "<qvdirfilter dir=\"C:\\Music\" whichfiles=\"smartwatchfilesets\" />\n"
        "<qvdirfilter dir=\"C:\\Odd\" whichfiles=\"nosuchset\" />\n"
        "<qvdirfilter whichfiles=\"all\" />\n",
        "<smartwatch smartwatchfilesets=\"documents,music\" />\n");
    auto records = Parse();
    ASSERT_EQ(5u, records.size());
    EXPECT_EQ("*c:\\users\\ann\\pictures", records[0].first);
    EXPECT_EQ(Keys({"all"}), records[0].second);
    EXPECT_EQ(" c:\\users\\ann\\docs", records[1].first);
    EXPECT_EQ(Keys({"doc", "txt", "jpg"}), records[1].second);
    std::map<std::string, Keys> rest;
    for (size_t i = 2; i < records.size(); ++i) {
        rest[records[i].first] = records[i].second;
    }
    EXPECT_EQ(Keys({"none"}), rest["xc:\\temp"]);
    EXPECT_EQ(Keys({"doc", "txt", "mp3"}), rest[" c:\\music"]);
    EXPECT_EQ(Keys(), rest[" c:\\odd"]);
}

TEST_F(QvDirFiltersTest, ExcludedFileTypesAndTheExcludedFoldersOfTheSettings) {
    WriteSettings(
        "<qvdirfilter dir=\"C:\\Temp\" whichfiles=\"none\" />\n"
        "<qvdirfilter dir=\"C:\\A\" whichfiles=\"NONE\" />\n",
        "<globalexcludes excludefiletypes=\".MP3, iso\" />\n");
    QvHashTable excluded(50, nullptr);
    Parse(&excluded);
    EXPECT_STREQ("excludefiletypes", excluded.GetName());
    EXPECT_EQ(2, excluded.GetCount());
    EXPECT_TRUE(excluded.ContainsKey("mp3"));
    EXPECT_TRUE(excluded.ContainsKey("iso"));

    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    QvStringVector& folders = QvInfoManager::GetSettings().excludedFolders;
    ASSERT_EQ(2, folders.GetCount());
    EXPECT_STREQ("c:\\a", folders.GetAt(0)->GetCStr());
    EXPECT_STREQ("c:\\temp", folders.GetAt(1)->GetCStr());
    EXPECT_STREQ(".MP3, iso", QvInfoManager::GetSettings().excludeFileTypes.GetCStr());
}

TEST_F(QvDirFiltersTest, NoFiltersIsAValidChoice) {
    WriteSettings("", "");
    EXPECT_TRUE(Parse().empty());
    int count = 0;
    EXPECT_FALSE(QvInfoManager::ParseQvInfoForFilesToWatch(nullptr, &count, nullptr));
    EXPECT_FALSE(QvInfoManager::ParseQvInfoForFilesToWatch(records_.data(), nullptr, nullptr));
}

TEST_F(QvDirFiltersTest, MergeKeepsTheTargetsChoiceAndPutsLongerFoldersFirst) {
    QvString from(
        "<contents>\n<do_backup a=\"1\">\n"
        "    <qvdirfilter dir=\"C:\\a\" whichfiles=\"all\" />\n"
        "    <qvdirfilter dir=\"C:\\b\" whichfiles=\"none\" />\n</do_backup>\n</contents>\n");
    QvString to(
        "<contents>\n<do_backup a=\"2\">\r\n"
        "    <qvdirfilter dir=\"C:\\a\" whichfiles=\"none\" />\n"
        "    <qvdirfilter dir=\"C:\\long\\path &amp; more\" whichfiles=\"all\" />\n"
        "    <other />\n</do_backup>\n</contents>\n");
    ASSERT_TRUE(QvInfoManager::MergeQvInfoQvDirFilter(&from, &to));
    std::string merged = to.GetCStr();
    EXPECT_EQ(
        0u,
        merged.find("<contents>\n<do_backup a=\"2\">\r\n"
                    "    <qvdirfilter dir=\"c:\\long\\path &amp; more\" whichfiles=\"all\" />\n"));
    EXPECT_NE(std::string::npos,
              merged.find("    <qvdirfilter dir=\"c:\\a\" whichfiles=\"none\" />\n"));
    EXPECT_NE(std::string::npos,
              merged.find("    <qvdirfilter dir=\"c:\\b\" whichfiles=\"none\" />\n"));
    EXPECT_EQ(std::string::npos, merged.find("<other"));
    EXPECT_NE(std::string::npos, merged.find("/>\n</do_backup>\n</contents>\n"));

    QvString empty("<contents>\n<do_backup a=\"2\" />\n</contents>\n");
    QvString before(&empty);
    EXPECT_FALSE(QvInfoManager::MergeQvInfoQvDirFilter(&from, &empty));
    EXPECT_TRUE(empty.Equals(&before));
}

}  // namespace
