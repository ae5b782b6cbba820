// The settings file writers against a settings file as users have it: each
// changes its span and every other byte stays; typed text stays text; a
// writer that cannot write leaves the file as it was; the aside copy lives
// exactly as long as an Apply.
#include "qvsettingswriters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qvfaultyfilesystem.h"
#include "qvpanel_test_support.h"
#include "qvplatformprocess.h"
#include "settings/qvinfosettings.h"
#include "volumes/qvvolumeinfo.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSettings[] = "qvinfo.xml";
constexpr char kAside[] = "qvinfo.xml.sidecopy";

// A settings file as the service writes it and users keep it: comments,
// CR LF line ends in places, names beyond ASCII.
const std::string kBefore =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<contents>\n"
    "<!-- Zusammenfassung \xC3\xBC" "ber die Sicherung -->\n"
    "<myidentity online_hostname=\"K\xC3\xBC" "che-PC\" qvlogin=\"anna@example.com\" />\n"
    "<myprefs allow_network_tests=\"true\" show_help_tips=\"true\" "
    "numdays_warn_if_no_backup=\"7\" />\n\n"
    "<uilang lang=\"de_DE\" />\n"
    "<globalexcludes excludefiletypes=\"tmp,bak\" />\n"
    "<scratch_drive scratch_vol_guid=\"v00aa1b2c3d4e5f6a7b8c9d0e1f2\" scratch_mountpoint=\"E:\\\" />\n\n"
    "<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"v00aa1b2c3d4e5f6a7b8c9d0e1f2\" "
    "mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n"
    "<do_backup dst_type=\"qvbucket\" dst_fileformat=\"qvff\" max_filesize_mb=\"4000\" "
    "backup_on_battery=\"true\" net_auto_throttle=\"false\" net_throttle=\"50\" "
    "num_backup_threads=\"1\" backup_schedule_type=\"continuously\" "
    "backup_schedule_detail=\"none\" backup_schedule_end_hour=\"none\" >\r\n"
    "<qvdirfilter dir=\"e:\\fotos\\\" whichfiles=\"all\" />\n</do_backup>\n"
    "</contents>\n";

std::string Replaced(const std::string& text, const std::string& from, const std::string& to) {
    std::string result = text;
    const size_t at = result.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos) {
        result.replace(at, from.size(), to);
    }
    return result;
}

class QvSettingsWritersTest : public QvPanelTest {
protected:
    QvSettingsWritersTest() {
        EXPECT_TRUE(WriteData(kSettings, kBefore));
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    }
    QvInfoSettingsRecord& Settings() { return QvInfoManager::GetSettings(); }
    // The start of the names of this process's temporary settings files
    // ("qvinfo.xml.<pid>."): a fault on it blocks every writer here.
    static std::string OwnTemporaryPrefix() {
        return "qvinfo.xml." + std::to_string(QvPlatformCurrentProcessId()) + ".";
    }
};

struct WriterCase {
    const char* name;
    std::function<void()> write;
    std::string from;  // the span of kBefore that changes
    std::string to;
};

TEST_F(QvSettingsWritersTest, EachWriterChangesItsSpanAndNothingElse) {
    const std::string doBackupBefore = kBefore.substr(
        kBefore.find("<do_backup "), kBefore.find(">\r\n<qvdirfilter") + 1 - kBefore.find("<do_backup "));
    const WriterCase cases[] = {
        {"days", [] { SetNumDaysWarnWhenNotBackedUp(3); }, "numdays_warn_if_no_backup=\"7\"",
         "numdays_warn_if_no_backup=\"3\""},
        {"tips", [] { SetShowAnimatedHelpTips(false); }, "show_help_tips=\"true\"",
         "show_help_tips=\"false\""},
        {"network tests", [] { SetAllowNetworkTests(false); }, "allow_network_tests=\"true\"",
         "allow_network_tests=\"false\""},
        {"scratch",
         [] {
             QvVolumeInfo volume;
             volume.SetVolumeGuid("v11bb1b2c3d4e5f6a7b8c9d0e1f2");
             volume.mountPointPath->Set("F:\\");
             SetScratchVolume(&volume);
         },
         "<scratch_drive scratch_vol_guid=\"v00aa1b2c3d4e5f6a7b8c9d0e1f2\" "
         "scratch_mountpoint=\"E:\\\" />",
         "<scratch_drive scratch_vol_guid=\"v11bb1b2c3d4e5f6a7b8c9d0e1f2\" "
         "scratch_mountpoint=\"F:\\\" />"},
        {"online name",
         [] {
             QvString name("B\xC3\xBC" "ro \"2\"");
             SetOnlineNameForThisComputer(&name);
         },
         "online_hostname=\"K\xC3\xBC" "che-PC\"", "online_hostname=\"B\xC3\xBC" "ro _2_\""},
        {"file types",
         [] {
             QvString types("tmp,bak,iso");
             SetFileTypesToExcludeStr(&types);
         },
         "excludefiletypes=\"tmp,bak\"", "excludefiletypes=\"tmp,bak,iso\""},
        {"do_backup",
         [this] {
             Settings().backupScheduleCode = 2;
             Settings().backupStartHour = 22;
             Settings().backupEndHour = -1;
             Settings().maxFileSizeMb = 250;
             Settings().numBackupThreads = 4;
             SaveDoBackupLineToDisk();
         },
         doBackupBefore,
         "<do_backup dst_type=\"qvbucket\" dst_fileformat=\"qvff\" max_filesize_mb=\"250\" "
         "backup_on_battery=\"true\" net_auto_throttle=\"false\" net_throttle=\"50\" "
         "num_backup_threads=\"4\" backup_schedule_type=\"once_per_day\" "
         "backup_schedule_detail=\"22\" backup_schedule_end_hour=\"none\" >"},
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteData(kSettings, kBefore));
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        c.write();
        EXPECT_EQ(Replaced(kBefore, c.from, c.to), ReadData(kSettings));
        EXPECT_EQ(sandbox_.TemporaryFilesBeside(kStateDataDir + std::string(kSettings)),
                  std::vector<std::string>());
    }
}

// Typed text with a quote cannot end the attribute and set another one: it
// is written escaped and read back as the same text; every other setting is
// as before.
TEST_F(QvSettingsWritersTest, TypedQuotesStayTextAndChangeNoOtherSetting) {
    const QvString injected("x\" max_filesize_mb=\"1");
    SetFileTypesToExcludeStr(&injected);
    EXPECT_EQ(Replaced(kBefore, "excludefiletypes=\"tmp,bak\"",
                       "excludefiletypes=\"x&quot; max_filesize_mb=&quot;1\""),
              ReadData(kSettings));
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    EXPECT_STREQ("x\" max_filesize_mb=\"1", Settings().excludeFileTypes.GetCStr());
    EXPECT_EQ(4000, Settings().maxFileSizeMb);

    QvVolumeInfo volume;
    volume.SetVolumeGuid("v11bb1b2c3d4e5f6a7b8c9d0e1f2");
    volume.mountPointPath->Set("F:\\\" scratch_vol_guid=\"v99");
    SetScratchVolume(&volume);
    static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    EXPECT_STREQ("F:\\\" scratch_vol_guid=\"v99", Settings().scratchVolume.mountPointPath->GetCStr());
    EXPECT_STREQ("v11bb1b2c3d4e5f6a7b8c9d0e1f2", Settings().scratchVolume.volumeGuid);
}

// A writer whose temporary file cannot be written logs it and leaves the
// settings file as it was, and the in-memory value with it.
TEST_F(QvSettingsWritersTest, AWriterThatCannotWriteLeavesTheFileAsItWas) {
    QvFaultyFileSystem blocked;
    blocked.FailOpens(1000000, 5, OwnTemporaryPrefix());
    SetNumDaysWarnWhenNotBackedUp(2);
    EXPECT_EQ(kBefore, ReadData(kSettings));
    EXPECT_EQ(7, Settings().numDaysWarnIfNoBackup);
    EXPECT_NE(std::string::npos,
              log_.Text().find("ERROR: SetNumDaysWarnWhenNotBackedUp, could not writeout tmp "
                               "qvinfo.xml file: C:\\ProgramData\\Quorvane\\qvdata\\" +
                               OwnTemporaryPrefix()));
    EXPECT_EQ(sandbox_.TemporaryFilesBeside(kStateDataDir + std::string(kSettings)),
              std::vector<std::string>());
    const QvString types("iso");
    SetFileTypesToExcludeStr(&types);
    EXPECT_EQ(kBefore, ReadData(kSettings));
    EXPECT_STREQ("tmp,bak", Settings().excludeFileTypes.GetCStr());
}

// A setter whose file could not be replaced (its temporary file refused,
// or its move) keeps the in-memory value as the file has it: the control
// panel then sees the user's choice as still to be stored, and the same
// choice applied again is written, not taken for stored already (which
// would lose it at the next start).
TEST_F(QvSettingsWritersTest, AValueIsHeldInMemoryOnlyOnceTheFileHoldsIt) {
    struct Setter {
        const char* name;
        std::function<bool()> set;
        std::function<std::string()> held;  // the in-memory value
        std::string to;                     // what the file holds once stored
    };
    const Setter setters[] = {
        {"days", [] { return SetNumDaysWarnWhenNotBackedUp(3); },
         [this] { return std::to_string(Settings().numDaysWarnIfNoBackup); },
         "numdays_warn_if_no_backup=\"3\""},
        {"tips", [] { return SetShowAnimatedHelpTips(false); },
         [this] { return std::string(Settings().showHelpTips ? "true" : "false"); },
         "show_help_tips=\"false\""},
        {"network tests", [] { return SetAllowNetworkTests(false); },
         [this] { return std::string(Settings().allowNetworkTests ? "true" : "false"); },
         "allow_network_tests=\"false\""},
        {"scratch",
         [] {
             QvVolumeInfo volume;
             volume.SetVolumeGuid("v11bb1b2c3d4e5f6a7b8c9d0e1f2");
             volume.mountPointPath->Set("F:\\");
             return SetScratchVolume(&volume);
         },
         [this] {
             return std::string(Settings().scratchVolume.volumeGuid) + " " +
                    Settings().scratchVolume.mountPointPath->GetCStr();
         },
         "scratch_vol_guid=\"v11bb1b2c3d4e5f6a7b8c9d0e1f2\" scratch_mountpoint=\"F:\\\""},
        {"online name",
         [] {
             QvString name("Laptop");
             return SetOnlineNameForThisComputer(&name);
         },
         [this] { return std::string(Settings().onlineHostname.GetCStr()); },
         "online_hostname=\"Laptop\""},
        {"file types",
         [] {
             QvString types("tmp,bak,iso");
             return SetFileTypesToExcludeStr(&types);
         },
         [this] { return std::string(Settings().excludeFileTypes.GetCStr()); },
         "excludefiletypes=\"tmp,bak,iso\""},
    };
    struct Fault {
        const char* name;
        std::function<void(QvFaultyFileSystem*)> apply;
    };
    const std::string own = OwnTemporaryPrefix();
    const Fault faults[] = {
        {"temporary file refused",
         [own](QvFaultyFileSystem* fs) { fs->FailOpens(1000000, 112, own); }},
        {"move refused",
         [own](QvFaultyFileSystem* fs) {
             fs->FailMovesWhere([own](const std::string& from, const std::string&) {
                 return from.find(own) != std::string::npos;
             });
         }},
    };
    for (const Setter& setter : setters) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(setter.name) + ", " + fault.name);
            ASSERT_TRUE(WriteData(kSettings, kBefore));
            ASSERT_EQ(QvInfoManager::ReadControlPanelSettings(), QvSettingsRead::kRead);
            const std::string before = setter.held();
            {
                QvFaultyFileSystem refusing;
                fault.apply(&refusing);
                EXPECT_FALSE(setter.set());
            }
            EXPECT_EQ(kBefore, ReadData(kSettings));
            EXPECT_EQ(before, setter.held());
            // Applied again once the disk takes it: stored.
            EXPECT_TRUE(setter.set());
            EXPECT_NE(std::string::npos, ReadData(kSettings).find(setter.to));
            EXPECT_NE(before, setter.held());
            DeleteQvInfoXmlSideCopy();
        }
    }
}

// An Apply: one aside copy of the file as it was before the first change,
// whatever the number of setters; gone at the end; the next Apply makes a
// new one.
TEST_F(QvSettingsWritersTest, OneAsideCopyPerApply) {
    CopyQvInfoXmlAside();
    SetAllowNetworkTests(false);
    const QvString name("Laptop");
    SetOnlineNameForThisComputer(&name);  // calls for the aside copy itself
    EXPECT_EQ(kBefore, ReadData(kAside));
    DeleteQvInfoXmlSideCopy();
    EXPECT_FALSE(DataExists(kAside));

    const std::string afterFirst = ReadData(kSettings);
    const QvString other("Laptop-2");
    SetOnlineNameForThisComputer(&other);
    EXPECT_EQ(afterFirst, ReadData(kAside));
    DeleteQvInfoXmlSideCopy();
    // The same name again: nothing written, no aside copy.
    SetOnlineNameForThisComputer(&other);
    EXPECT_FALSE(DataExists(kAside));
}

// Older files: the preferences element is made before "<uilang" and then
// the day count set in it; a scratch element closed without a blank is
// replaced up to its ">" only; without one, it goes before the drives.
TEST_F(QvSettingsWritersTest, OlderFilesAreMigratedInPlace) {
    const std::string noPrefs = Replaced(
        kBefore,
        "<myprefs allow_network_tests=\"true\" show_help_tips=\"true\" "
        "numdays_warn_if_no_backup=\"7\" />\n\n",
        "");
    ASSERT_TRUE(WriteData(kSettings, noPrefs));
    SetNumDaysWarnWhenNotBackedUp(5);
    EXPECT_EQ(Replaced(noPrefs, "<uilang",
                       "<myprefs allow_network_tests=\"true\" show_help_tips=\"true\" "
                       "numdays_warn_if_no_backup=\"5\" />\n\n<uilang"),
              ReadData(kSettings));

    const std::string tight = Replaced(kBefore, "scratch_mountpoint=\"E:\\\" />",
                                       "scratch_mountpoint=\"E:\\\"/><!-- keep -->");
    ASSERT_TRUE(WriteData(kSettings, tight));
    QvVolumeInfo volume;
    volume.SetVolumeGuid("v123");  // too short: the dummy identity
    volume.mountPointPath->Set("G:\\");
    SetScratchVolume(&volume);
    EXPECT_EQ(Replaced(tight,
                       "<scratch_drive scratch_vol_guid=\"v00aa1b2c3d4e5f6a7b8c9d0e1f2\" "
                       "scratch_mountpoint=\"E:\\\"/>",
                       "<scratch_drive scratch_vol_guid=\"v000000000000000000000000000\" "
                       "scratch_mountpoint=\"G:\\\" />"),
              ReadData(kSettings));
    EXPECT_EQ(1, log_.CountLines("WARNING: SetScratchVolume, dodgy XML close tag"));
    EXPECT_EQ(1, log_.CountLines("ERROR: SetScratchVolume, bad qvVolumeGuid, filling dummy "
                                 "v00000, qvV:v123"));

    const std::string noScratch = Replaced(
        kBefore,
        "<scratch_drive scratch_vol_guid=\"v00aa1b2c3d4e5f6a7b8c9d0e1f2\" "
        "scratch_mountpoint=\"E:\\\" />\n\n",
        "");
    ASSERT_TRUE(WriteData(kSettings, noScratch));
    volume.SetVolumeGuid("v11bb1b2c3d4e5f6a7b8c9d0e1f2");
    SetScratchVolume(&volume);
    EXPECT_EQ(Replaced(noScratch, "<hard_drives_to_backup>",
                       "<scratch_drive scratch_vol_guid=\"v11bb1b2c3d4e5f6a7b8c9d0e1f2\" "
                       "scratch_mountpoint=\"G:\\\" />\n\n<hard_drives_to_backup>"),
              ReadData(kSettings));
}

// "Warn me when not backed up for" reaches the file also when it has no
// preferences element and no language element to put one before (a file
// made by hand, as the demo's); where no place for it exists, or the file
// cannot be replaced, the writer says so and the file stays as it was.
TEST_F(QvSettingsWritersTest, TheWarningDaysAreSavedOrTheWriterSaysTheyAreNot) {
    const std::string handMade =
        "<contents>\n<qvinfo qvlogin=\"demo@example.com\" />\n<hard_drives_to_backup>\n"
        "<qvvolume qvVolumeGuid=\"v00aa1b2c3d4e5f6a7b8c9d0e1f2\" mountPointPath=\"E:\\\" />\n"
        "</hard_drives_to_backup>\n<do_backup max_filesize_mb=\"4000\">\n</do_backup>\n"
        "</contents>\n";
    const std::string noDrives = "<contents>\n<do_backup >\n</do_backup>\n</contents>\n";
    const std::string nothing = "<contents>\n<other a=\"1\" />\n</contents>\n";
    struct Case {
        const char* name;
        std::string file;
        bool saved;
    } cases[] = {
        {"hand-made, drives first", handMade, true},
        {"backup element alone", noDrives, true},
        {"no place for the preferences", nothing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteData(kSettings, c.file));
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        EXPECT_EQ(c.saved, SetNumDaysWarnWhenNotBackedUp(3));
        if (c.saved) {
            const std::string after = ReadData(kSettings);
            EXPECT_NE(std::string::npos, after.find("numdays_warn_if_no_backup=\"3\""));
            // Only the preferences element was added.
            const size_t prefs = after.find("<myprefs ");
            ASSERT_NE(std::string::npos, prefs);
            EXPECT_EQ(c.file, after.substr(0, prefs) + after.substr(after.find("\n\n", prefs) + 2));
            Settings().numDaysWarnIfNoBackup = 7;
            static_cast<void>(QvInfoManager::ReadControlPanelSettings());
            EXPECT_EQ(3, Settings().numDaysWarnIfNoBackup);
        } else {
            EXPECT_EQ(c.file, ReadData(kSettings));
        }
    }
    // A file that cannot be replaced.
    ASSERT_TRUE(WriteData(kSettings, kBefore));
    QvFaultyFileSystem blocked;
    blocked.FailOpens(1000000, 5, OwnTemporaryPrefix());
    EXPECT_FALSE(SetNumDaysWarnWhenNotBackedUp(2));
    EXPECT_EQ(kBefore, ReadData(kSettings));
}

// Values the reader unescapes are escaped once when written back: a name
// holding "&", "<", a quote or the text "&amp;" itself is the same after
// any writer rewrote the file, and reads back as typed.
TEST_F(QvSettingsWritersTest, ValuesHoldingEntitiesSurviveARewrite) {
    struct Case {
        const char* typed;
        const char* stored;
    } cases[] = {
        {"Tom & Jerry", "Tom &amp; Jerry"},
        {"<x>", "&lt;x&gt;"},
        {"say \"hi\"", "say &quot;hi&quot;"},
        {"R&amp;D", "R&amp;amp;D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string stored = c.stored;
        std::string file =
            Replaced(kBefore, "dst_type=\"qvbucket\"", "dst_type=\"" + stored + "\"");
        file =
            Replaced(file, "excludefiletypes=\"tmp,bak\"", "excludefiletypes=\"" + stored + "\"");
        file =
            Replaced(file, "scratch_mountpoint=\"E:\\\"", "scratch_mountpoint=\"" + stored + "\"");
        ASSERT_TRUE(WriteData(kSettings, file));
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
        EXPECT_STREQ(c.typed, Settings().excludeFileTypes.GetCStr());
        EXPECT_STREQ(c.typed, Settings().scratchVolume.mountPointPath->GetCStr());

        SaveDoBackupLineToDisk();
        const QvString types(Settings().excludeFileTypes);
        SetFileTypesToExcludeStr(&types);
        QvVolumeInfo scratch;
        Settings().scratchVolume.CopyTo(&scratch);
        SetScratchVolume(&scratch);
        EXPECT_EQ(file, ReadData(kSettings));
    }
}

}  // namespace
