// The folder filters: the default excluded folders, the rebuild on Apply and
// the body of "do_backup" it writes, against the default settings file the
// service writes and a file as users keep it.
#include "qvdirfilterwriters.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvdrives.h"
#include "qvfaultyfilesystem.h"
#include "qvpanel_test_support.h"
#include "qvsettingsrewrite.h"
#include "settings/qvinfomanager.h"
#include "text/qvhashtable.h"
#include "text/qvstringvector.h"

namespace {

constexpr char kSettings[] = "qvinfo.xml";
constexpr char kHguid[] = "0123456789abcdef01234567";
constexpr char kGuidC[] = "v00a0000000000000000000000c1";
constexpr char kGuidE[] = "v00b0000000000000000000000e1";

class QvDirFilterWritersTest : public QvPanelTest {
protected:
    QvDirFilterWritersTest() {
        EXPECT_TRUE(WriteInstall("qvinstall.xml",
                                 std::string("<contents hguid=\"") + kHguid + "\" />\n"));
        qvhost::QvDrive drive;
        drive.letter = 'E';
        sandbox_.AddDrive(drive);
        sandbox_.WriteFile("E:\\readme.txt", "user file\n");
        QvInfoManager::FreeCachedHguid();
        EXPECT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("C:\\", kGuidC, kHguid, nullptr));
        EXPECT_TRUE(QvFile::WriteVolumeGuidIntoDotQvVolDirOnVolume("E:\\", kGuidE, kHguid, nullptr));
        ExcludedFolderList().Clear();
    }
    ~QvDirFilterWritersTest() override { ExcludedFolderList().Clear(); }

    // The folder filters of the settings file as "which dir" lines.
    std::multiset<std::string> Filters() {
        const std::string text = ReadData(kSettings);
        const std::regex filter("<qvdirfilter dir=\"([^\"]*)\" whichfiles=\"([^\"]*)\"");
        std::multiset<std::string> found;
        for (std::sregex_iterator it(text.begin(), text.end(), filter), end; it != end; ++it) {
            found.insert((*it)[2].str() + " " + (*it)[1].str());
        }
        return found;
    }
    // Drive E: selected, two file-set filters (one with the user's own
    // sets, one with the smart sets) and the file sets they name.
    static std::string FileWithFileSetFilters() {
        return std::string("<contents>\n<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") +
               kGuidE +
               "\" mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n"
               "<filesetdef filesetname=\"docs\" extensions=\"doc,txt\" />\n"
               "<filesetdef filesetname=\"music\" extensions=\"mp3\" />\n"
               "<smartwatch smartwatchfilesets=\"docs\" />\n"
               "<do_backup dst_type=\"qvdatacenter\" >\n"
               "    <qvdirfilter dir=\"e:\\photos\\\" whichfiles=\"docs,music\" />\n"
               "    <qvdirfilter dir=\"e:\\notes\\\" whichfiles=\"smartwatchfilesets\" />\n"
               "    <qvdirfilter dir=\"e:\\\" whichfiles=\"all\" />\n"
               "</do_backup>\n</contents>\n";
    }
    // The text outside the body of "do_backup".
    std::string OutsideTheBody() {
        std::string text = ReadData(kSettings);
        const size_t start = text.find('>', text.find("<do_backup ")) + 1;
        return text.erase(start, text.find("</do_backup>") - start);
    }
};

TEST_F(QvDirFilterWritersTest, DefaultsAreElevenFoldersUnderEverySelectedVolume) {
    ASSERT_TRUE(WriteData(kSettings,
                          std::string("<contents>\n<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") +
                              kGuidE + "\" mountPointPath=\"E:\\\" />\n<qvvolume qvVolumeGuid=\"" +
                              kGuidC + "\" mountPointPath=\"C:\\\" />\n</hard_drives_to_backup>\n"
                              "<do_backup >\n</do_backup>\n</contents>\n"));
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    SetDefaultExcludedFolders();
    const QvStringVector& list = ExcludedFolderList();
    ASSERT_EQ(22, list.GetCount());
    EXPECT_STREQ("c:\\windows\\", list.GetAt(0)->GetCStr());
    EXPECT_STREQ("c:\\$windows.~bt\\", list.GetAt(4)->GetCStr());
    EXPECT_STREQ("c:\\users\\all users\\microsoft help\\", list.GetAt(10)->GetCStr());
    EXPECT_STREQ("e:\\windows\\", list.GetAt(11)->GetCStr());
}

// The default settings file the service writes, rebuilt from the panel's
// defaults: the same filters, and "$windows.~bt\" of every volume more;
// nothing outside the filters changes.
TEST_F(QvDirFilterWritersTest, RebuildingTheDefaultFileAddsOnlyWhatThePanelsDefaultsAdd) {
    const QvString hguid(kHguid);
    ASSERT_TRUE(QvInfoManager::CreateDefault_qvinfo_xml(&hguid));
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    const std::multiset<std::string> before = Filters();
    const std::string outside = OutsideTheBody();
    ASSERT_EQ(22u, before.size());  // "all" and ten "none" per volume

    SetDefaultExcludedFolders();
    SaveExcludedFoldersToQvInfo();
    std::multiset<std::string> expected = before;
    expected.insert("none c:\\$windows.~bt\\");
    expected.insert("none e:\\$windows.~bt\\");
    EXPECT_EQ(expected, Filters());
    EXPECT_EQ(outside, OutsideTheBody());
}

// A file as users keep it: a file-set filter inside the folder that is now
// excluded goes, the volume's "all" stays once, a former "none" is gone, an
// "all" of a volume no longer selected is gone; CR LF after the start tag
// stays; "&" is written escaped.
TEST_F(QvDirFilterWritersTest, SavingRebuildsTheFiltersFromTheSelection) {
    const std::string head =
        std::string("<contents>\n<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") + kGuidC +
        "\" mountPointPath=\"C:\\\" />\n</hard_drives_to_backup>\n"
        "<do_backup dst_type=\"qvdatacenter\" >\r\n";
    ASSERT_TRUE(WriteData(kSettings, head +
                                         "<qvdirfilter dir=\"c:\\\" whichfiles=\"all\" />\n"
                                         "<qvdirfilter dir=\"g:\\\" whichfiles=\"all\" />\n"
                                         "<qvdirfilter dir=\"c:\\temp\\\" whichfiles=\"none\" />\n"
                                         "<qvdirfilter dir=\"c:\\windows\\system32\\\" "
                                         "whichfiles=\"smartwatchfilesets\" />\n"
                                         "<!-- old -->\n</do_backup>\n</contents>\n"));
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    ExcludedFolderList().AddCopy("C:\\Windows\\");
    ExcludedFolderList().AddCopy("c:\\Tom & Jerry\\");
    SaveExcludedFoldersToQvInfo();
    EXPECT_EQ(head +
                  "    <qvdirfilter dir=\"c:\\tom &amp; jerry\\\" whichfiles=\"none\" />\n"
                  "    <qvdirfilter dir=\"c:\\windows\\\" whichfiles=\"none\" />\n"
                  "    <qvdirfilter dir=\"c:\\\" whichfiles=\"all\" />\n"
                  "</do_backup>\n</contents>\n",
              ReadData(kSettings));
}

TEST_F(QvDirFilterWritersTest, OneFilterTwiceChangesNothingTheSecondTime) {
    ASSERT_TRUE(WriteData(kSettings, "<contents>\n<do_backup >\n</do_backup>\n</contents>\n"));
    std::vector<QvHashTable*> filters(kQvMaxDirFilters, nullptr);
    int count = 0;
    SetOneQvDirFilter("c:\\", kQvDirFilterAll, filters.data(), &count);
    SetOneQvDirFilter("c:\\windows\\", kQvDirFilterNone, filters.data(), &count);
    SetOneQvDirFilter("C:\\Windows\\", kQvDirFilterNone, filters.data(), &count);
    ASSERT_EQ(2, count);
    EXPECT_STREQ("xc:\\windows\\", filters[0]->GetName());
    EXPECT_STREQ("*c:\\", filters[1]->GetName());
    SetOneQvDirFilter("c:\\windows\\", kQvDirFilterAll, filters.data(), &count);
    EXPECT_STREQ("*c:\\windows\\", filters[0]->GetName());
    for (int i = 0; i < count; ++i) {
        delete filters[i];
    }
}

// A file-set filter keeps the file sets the user chose for its folder on
// every Apply; one without a choice of its own keeps the smart file sets.
TEST_F(QvDirFilterWritersTest, SavingKeepsTheFileSetsChosenForAFolder) {
    ASSERT_TRUE(WriteData(kSettings, FileWithFileSetFilters()));
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    ExcludedFolderList().AddCopy("e:\\temp\\");
    EXPECT_TRUE(SaveExcludedFoldersToQvInfo());
    EXPECT_EQ((std::multiset<std::string>{"all e:\\", "none e:\\temp\\", "docs,music e:\\photos\\",
                                          "smartwatchfilesets e:\\notes\\"}),
              Filters());
    // And again on the next Apply.
    EXPECT_TRUE(SaveExcludedFoldersToQvInfo());
    EXPECT_EQ(1u, Filters().count("docs,music e:\\photos\\"));
}

// The filters are rebuilt from the file: a read of it that fails at any
// point (another program holds it) writes nothing, so the file-set filters
// are never dropped.
TEST_F(QvDirFilterWritersTest, AFailedReadOfTheFiltersWritesNothing) {
    int failuresThatWroteNothing = 0;
    int saved = 0;
    for (int skip = 0; skip < 16; ++skip) {
        SCOPED_TRACE(testing::Message() << "the read after " << skip << " opens fails");
        ForgetSettingsWritersStateForTesting();
        ASSERT_TRUE(WriteData(kSettings, FileWithFileSetFilters()));
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        ExcludedFolderList().Clear();
        ExcludedFolderList().AddCopy("e:\\temp\\");
        bool result = false;
        {
            QvFaultyFileSystem fs;
            fs.FailOpensAfter(skip, 1, 32, "qvinfo.xml");
            result = SaveExcludedFoldersToQvInfo();
        }
        if (ReadData(kSettings) == FileWithFileSetFilters()) {
            EXPECT_FALSE(result);
            ++failuresThatWroteNothing;
        } else {
            EXPECT_TRUE(result);
            EXPECT_EQ(1u, Filters().count("docs,music e:\\photos\\"));
            EXPECT_EQ(1u, Filters().count("smartwatchfilesets e:\\notes\\"));
            EXPECT_EQ(1u, Filters().count("none e:\\temp\\"));
            ++saved;
        }
    }
    EXPECT_GT(failuresThatWroteNothing, 0);
    EXPECT_GT(saved, 0);
}

// One folder is one filter line however it is spelt: case and a trailing
// backslash do not make a second line, and a folder never ends with both an
// "all" and a "none" filter.
TEST_F(QvDirFilterWritersTest, OneFolderIsOneFilterWhateverItsSpelling) {
    ASSERT_TRUE(WriteData(kSettings, "<contents>\n<do_backup >\n</do_backup>\n</contents>\n"));
    struct Call {
        const char* folder;
        int which;
    };
    struct Case {
        const char* name;
        std::vector<std::string> before;  // names in the array, longest first
        std::vector<Call> calls;
        std::vector<std::string> after;
    } cases[] = {
        {"two spellings of a new folder",
         {},
         {{"d:\\data", kQvDirFilterAll}, {"D:\\Data", kQvDirFilterAll}},
         {"*d:\\data\\"}},
        {"a folder given without its backslash",
         {"*d:\\data\\"},
         {{"D:\\Data", kQvDirFilterNone}},
         {"xd:\\data\\"}},
        {"a filter read without its backslash",
         {"*d:\\database\\", "*d:\\data"},
         {{"d:\\data\\", kQvDirFilterNone}},
         {"*d:\\database\\", "xd:\\data\\"}},
        {"two lines of one folder become one",
         {"*d:\\data\\", " d:\\data"},
         {{"d:\\DATA", kQvDirFilterNone}},
         {"xd:\\data\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QvHashTable*> filters(kQvMaxDirFilters, nullptr);
        int count = 0;
        for (const std::string& name : c.before) {
            filters[count] = new QvHashTable(500, nullptr);
            filters[count++]->SetName(name.c_str());
        }
        for (const Call& call : c.calls) {
            SetOneQvDirFilter(call.folder, call.which, filters.data(), &count);
        }
        std::vector<std::string> after;
        for (int i = 0; i < count; ++i) {
            after.push_back(filters[i]->GetName());
            delete filters[i];
        }
        EXPECT_EQ(c.after, after);
    }
}

}  // namespace
