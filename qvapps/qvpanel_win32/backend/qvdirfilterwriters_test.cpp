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
#include "qvpanel_test_support.h"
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
    QvInfoManager::ReadControlPanelSettings();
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
    QvInfoManager::ReadControlPanelSettings();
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
    QvInfoManager::ReadControlPanelSettings();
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

}  // namespace
