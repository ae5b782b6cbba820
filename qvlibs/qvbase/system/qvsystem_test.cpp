/*
 * Checks what QvSystem says about the machine and how its named shared memory sections behave. The
 * fact tests write "name=value" lines to sysfacts.txt in a sandbox, drop the answers held for the
 * process and compare what QvSystem then returns; rewriting the file without that drop shows which
 * answers are held. The shared memory tests follow a section from its creator through its openers
 * to the creator's close, which removes the name, and also cover creators that die. Further tests
 * cover command line splitting and the lines written to the log.
 */
#include "system/qvsystem.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"
#include "qvprocessid.h"
#include "qvshm.h"
#include "text/qvstring.h"

namespace {

// A sandbox whose system facts come from the given "name=value" lines.
class SystemFactsFixture : public ::testing::Test {
protected:
    // Answers are held for the whole process, so one left by an earlier test would hide this
    // test's facts. TearDown drops them again while sandbox_ still exists, so later tests do not
    // inherit them.
    void SetUp() override { QvSystem::ForgetProcessWideFactsForTesting(); }
    void TearDown() override { QvSystem::ForgetProcessWideFactsForTesting(); }

    // Replaces the whole file, so facts from an earlier call do not carry over. A test that wants
    // to see a held answer writes the file itself, because this method also drops what is held.
    void SetFacts(const std::string& lines) {
        // The unnamed stream is destroyed, and so flushed and closed, at the end of this
        // statement; the next question finds the complete file.
        std::ofstream(sandbox_.Root() + "/sysfacts.txt") << lines;
        QvSystem::ForgetProcessWideFactsForTesting();
    }

    // Returns a std::string copy, because the characters belong to the local QvString, which is
    // gone after the return.
    std::string OsName() {
        QvString name;
        QvSystem::GetOsDetailed(&name);
        return name.GetCStr();
    }

    QvSandbox sandbox_;
};

}  // namespace

TEST_F(SystemFactsFixture, OperatingSystemNameFollowsTheVersionFacts) {
    // Each row overrides only the facts it names; the empty row shows that the rest add up to
    // WinEleven64. A fact with an empty value is not the same as an absent one: "os.buildnumber="
    // gives WinTen64 and "os.currentversion=" gives WinUnknownZ64.
    struct Case {
        const char* facts;
        const char* name;
    } cases[] = {
        {"", "WinEleven64"},
        {"os.buildnumber=19045\n", "WinTen64"},
        {"os.buildnumber=\n", "WinTen64"},
        {"os.majorversionnumber=8\n", "WinEightDeprecatedA64"},
        {"os.majorversionnumber=9\n", "WinNineDeprecated64"},
        {"os.majorversionnumber=11\n", "WinTooHighA64"},
        {"os.majorversionnumber=-1\n", "WinEightOne64"},
        {"os.currentversion=\n", "WinUnknownZ64"},
        {"os.currentversion=6.1\n", "WinSevenX64"},
        {"os.currentversion=6.2\n", "WinEight64"},
        {"os.currentversion=6.4\n", "WinTenDeprecatedA64"},
        {"os.currentversion=6.30\n", "WinUnknownX64"},
        {"os.minor=0\n", "WinVista64"},
        {"os.minor=1\n", "WinSeven64"},
        {"os.minor=3\n", "WinEightOne64"},
        {"os.minor=4\n", "WinTenDeprecatedB64"},
        {"os.minor=9\n", "WinTooHighB64"},
        {"os.serverfile=1\n", "Win2008serv"},
        {"os.producttype=3\n", "Win2008serv"},
        {"os.major=10\nos.minor=0\n", "WinTenRare64"},
        {"os.major=5\nos.minor=0\n", "Win2k"},
        {"os.major=5\nos.minor=1\n", "WinXP"},
        {"os.major=5\nos.minor=1\nos.serverfile=1\n", "Win2003serv"},
        {"os.major=5\nos.minor=2\n", "Win2003serv"},
        {"os.major=5\nos.minor=7\n", "UnknownWin5.7"},
        {"os.major=4\nos.minor=0\n", "WinNT"},
        {"os.major=12\nos.minor=3\n", "UnknownWin12.3"},
        {"os.platform=1\nos.major=4\nos.minor=0\n", "Win95"},
        {"os.platform=1\nos.major=4\nos.minor=10\n", "Win98"},
        {"os.platform=1\nos.major=4\nos.minor=90\n", "WinME"},
        {"os.platform=1\nos.major=4\nos.minor=5\n", "UnknownWin"},
        {"os.extended=0\n", "WinEleven64"},
    };
    // A known name is held once it is found, so each row has to go through SetFacts; otherwise the
    // first answer, WinEleven64, would come back for the later rows too.
    for (const Case& c : cases) {
        SetFacts(c.facts);
        EXPECT_EQ(OsName(), c.name) << c.facts;
    }
}

TEST_F(SystemFactsFixture, NameIsRememberedOnlyWhenTheVersionWasKnown) {
    // With os.extended=0 alone the name is still found, as the last row of the table above shows;
    // it takes both facts at 0 to get UnknownWin.
    SetFacts("os.extended=0\nos.basic=0\n");
    EXPECT_EQ(OsName(), "UnknownWin");
    // Written without SetFacts, so nothing is dropped between the questions. UnknownWin twice and
    // then WinSeven64 shows that an unknown answer is not held but asked for again.
    std::ofstream(sandbox_.Root() + "/sysfacts.txt") << "os.platform=3\n";
    EXPECT_EQ(OsName(), "UnknownWin");
    std::ofstream(sandbox_.Root() + "/sysfacts.txt") << "os.minor=1\n";
    EXPECT_EQ(OsName(), "WinSeven64");
    // An empty file read afresh would name WinEleven64, so WinSeven64 can only be the held answer.
    std::ofstream(sandbox_.Root() + "/sysfacts.txt") << "";
    EXPECT_EQ(OsName(), "WinSeven64");  // remembered for the rest of the process
}

TEST_F(SystemFactsFixture, UploadWorkerCeilingFollowsMemoryAndWindowsAge) {
    // The rows count memory in units of 1024000000 bytes; 17179869184 bytes are 16.78 of them,
    // which the log test below expects as 17. On WinEleven64 the ceiling is 4 at 3 units, 30 at 7,
    // 50 at 15, 100 at 30 and 200 at 31. Older systems get less, WinSeven64 10 at 7 units and
    // WinEightOne64 20 at 17, but WinSeven64 has the same 4 at 3 units.
    struct Case {
        const char* osFacts;
        long long memory;
        int ceiling;
    } cases[] = {
        {"", 17179869184LL, 100},                     // 16 GiB is 17 "GBytes"
        {"os.buildnumber=9600\n", 8589934592LL, 50},  // WinTen64, 8 GiB
        {"os.minor=3\n", 17179869184LL, 20},          // WinEightOne64
        {"os.minor=3\n", 8589934592LL, 20},
        {"", 7 * 1024000000LL, 30},
        {"os.minor=1\n", 7 * 1024000000LL, 10},
        {"", 15 * 1024000000LL, 50},
        {"", 30 * 1024000000LL, 100},
        {"", 31 * 1024000000LL, 200},
        {"", 3 * 1024000000LL, 4},
        {"os.minor=1\n", 3 * 1024000000LL, 4},
        {"", 511999999LL, 4},
        {"", 524800000000LL, 200},
        {"os.major=10\nos.minor=0\n", 8589934592LL, 50},  // WinTenRare64 is not older
        {"os.currentversion=6.4\n", 8589934592LL, 50},    // WinTenDeprecatedA64 neither
    };
    for (const Case& c : cases) {
        // The system facts come first, so a non-empty one has to end with a newline or it would
        // run into memory.total.
        SetFacts(std::string(c.osFacts) + "memory.total=" + std::to_string(c.memory) + "\n");
        EXPECT_EQ(QvSystem::MaxNumUploadThreadsToEverLaunchOnThisSpecificComputer(true), c.ceiling)
            << c.osFacts << c.memory;
    }
    SetFacts("memory.total=17179869184\n");
    // The ceiling is 100 here: a first argument of 99 still leaves room for one more, 100 does
    // not. A negative second argument does not refuse the launch.
    EXPECT_TRUE(QvSystem::ItIsSafeToLaunchOneMoreUploadThreadRightNow(99, 1000));
    EXPECT_FALSE(QvSystem::ItIsSafeToLaunchOneMoreUploadThreadRightNow(100, 1000));
    EXPECT_TRUE(QvSystem::ItIsSafeToLaunchOneMoreUploadThreadRightNow(99, -1));
    // The first answer stays for the process.
    std::ofstream(sandbox_.Root() + "/sysfacts.txt") << "memory.total=1000\n";
    // A fresh answer for 1000 bytes would be far below 100, since even 511999999 bytes gave 4
    // above. Passing false does not change the held number either.
    EXPECT_EQ(QvSystem::MaxNumUploadThreadsToEverLaunchOnThisSpecificComputer(false), 100);
}

TEST_F(SystemFactsFixture, UiLocaleComesFromTheLanguageOrTheOverride) {
    // Ids 1028 and 2070 expect the same en_US and index 0 as 1033, so index 0 alone does not tell
    // which id was given.
    struct Case {
        int languageId;
        const char* locale;
        int index;
    } cases[] = {
        {1033, "en_US", 0}, {1041, "ja_JP", 1}, {1028, "en_US", 0},  {3076, "zh_TW", 2},
        {2052, "zh_CN", 3}, {1036, "fr_FR", 5}, {1046, "pt_BR", 10}, {2070, "en_US", 0},
    };
    for (const Case& c : cases) {
        SetFacts("langid=" + std::to_string(c.languageId) + "\n");
        EXPECT_STREQ(QvSystem::GetUiLocale(false), c.locale) << c.languageId;
        EXPECT_EQ(QvSystem::GetUiLocaleIndex(), c.index) << c.languageId;
    }
    SetFacts("langid=1036\n");
    // The flag changes the separator only: fr-FR where false gives fr_FR.
    EXPECT_STREQ(QvSystem::GetUiLocale(true), "fr-FR");
    // Locale names are matched with their case, so "DE_DE" is refused, and a refusal leaves the
    // language's own fr_FR in force.
    EXPECT_FALSE(QvSystem::SetUiLocale("DE_DE"));
    EXPECT_STREQ(QvSystem::GetUiLocale(false), "fr_FR");
    // A writable array, since its text is overwritten after the call; "xx_XX" has the same five
    // characters and fits.
    char name[] = "de_DE";
    EXPECT_TRUE(QvSystem::SetUiLocale(name));
    std::strcpy(name, "xx_XX");  // the table's own text is kept, not the caller's
    EXPECT_STREQ(QvSystem::GetUiLocale(false), "de_DE");
    EXPECT_STREQ(QvSystem::GetUiLocale(true), "de-DE");
    // The table above goes up to index 10, pt_BR, so 11 is the first index past it.
    EXPECT_FALSE(QvSystem::SetUiLocaleByIndex(11));
    EXPECT_TRUE(QvSystem::SetUiLocaleByIndex(9));
    EXPECT_EQ(QvSystem::GetUiLocaleIndex(), 9);
}

TEST_F(SystemFactsFixture, UptimePowerAndAdministratorAnswers) {
    // Uptime is rounded to the nearest day, not cut off: 11 h 59 min gives 0, 12 h gives 1, and
    // one millisecond short of 36 h still gives 1.
    SetFacts("uptime.ms=" + std::to_string((11 * 3600 + 59 * 60) * 1000LL) + "\n");
    EXPECT_EQ(QvSystem::NumDaysSinceComputerHasBeenRebooted(), 0);
    SetFacts("uptime.ms=" + std::to_string(12 * 3600 * 1000LL) + "\n");
    EXPECT_EQ(QvSystem::NumDaysSinceComputerHasBeenRebooted(), 1);
    SetFacts("uptime.ms=" + std::to_string(36 * 3600 * 1000LL - 1) + "\n");
    EXPECT_EQ(QvSystem::NumDaysSinceComputerHasBeenRebooted(), 1);

    // With acline 0 the battery flag decides: 128 and 255 give 0, while 2 gives 2. When the status
    // cannot be had the answer is 1, so to the caller a failed query looks the same as acline 1.
    struct Power {
        const char* facts;
        int source;
    } powers[] = {
        {"power.acline=1\n", 1},
        {"power.acline=255\npower.batteryflag=8\n", 1},
        {"power.acline=0\npower.batteryflag=128\n", 0},
        {"power.acline=0\npower.batteryflag=255\n", 0},
        {"power.acline=0\npower.batteryflag=2\n", 2},
        {"power.available=0\n", 1},
    };
    for (const Power& p : powers) {
        SetFacts(p.facts);
        EXPECT_EQ(QvSystem::GetPowerSource(), p.source) << p.facts;
    }
    SetFacts("admin=1\nmemory.total=4096\nmemory.process=123\n");
    EXPECT_TRUE(QvSystem::IsUserAnAdmin());
    EXPECT_EQ(QvSystem::GetTotalPhysicalMemory(), 4096u);
    EXPECT_EQ(QvSystem::GetProcessPagefileUsage(), 123u);
    SetFacts("admin=0\n");
    EXPECT_FALSE(QvSystem::IsUserAnAdmin());
    // Without memory facts the answers still have to be above zero, but their exact values are not
    // fixed here.
    SetFacts("");
    EXPECT_GT(QvSystem::GetTotalPhysicalMemory(), 0u);
    EXPECT_GT(QvSystem::GetProcessPagefileUsage(), 0u);
    EXPECT_TRUE(QvSystem::Is64BitBuild());
    EXPECT_FALSE(QvSystem::RunningUnderWow64());
}

TEST(QvSystemShmTest, SectionsAreSharedByNameAndRefusedWhenTheyExist) {
    QvSandbox sandbox;  // names of its own: test runs side by side never meet
    QvString name("qvt_20240229123456_00001.shm");
    QvShmBlock* created = QvSystem::ShmCreate(&name, 4096);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->size, 4096);
    EXPECT_STREQ(created->name, name.GetCStr());
    // Eight bytes take the terminating zero along, so the opener can read the view as a string.
    // The seven bytes written back through the opener's view show up in the creator's view,
    // because both map the same memory.
    std::memcpy(created->view, "payload", 8);

    // A second section of the same name is refused, not silently shared.
    EXPECT_EQ(QvSystem::ShmCreate(&name, 4096), nullptr);

    QvShmBlock* opened = QvSystem::ShmOpen(&name, 4096);
    ASSERT_NE(opened, nullptr);
    EXPECT_STREQ(static_cast<const char*>(opened->view), "payload");
    std::memcpy(opened->view, "answer", 7);
    EXPECT_STREQ(static_cast<const char*>(created->view), "answer");
    EXPECT_EQ(QvSystem::ShmOpen(&name, 8192), nullptr);  // larger than the section
    QvSystem::ShmClose(opened);
    QvSystem::ShmClose(created);

    // The creator's close removes the name.
    EXPECT_EQ(QvSystem::ShmOpen(&name, 4096), nullptr);
    // Closing null has to be harmless: tests below pass on the result of an open that may be null
    // when an expectation has failed.
    QvSystem::ShmClose(nullptr);
}

TEST(QvSystemShmTest, AFilledSectionHoldsItsBytesThenZerosAndIsNotMappedByItsCreator) {
    QvSandbox sandbox;
    QvString name("qvt_20240229123456_00004.shm");
    // More than one page, not a whole number of them, with room after.
    std::string bytes(3 * 4096 + 17, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    // The text is 12305 bytes and the section 14305, so the last 2000 bytes are not covered by the
    // text and have to read as zeros.
    const int size = static_cast<int>(bytes.size()) + 2000;
    QvShmBlock* created =
        QvSystem::ShmCreateFilled(&name, size, bytes.data(), static_cast<int>(bytes.size()));
    ASSERT_NE(created, nullptr);
    // The creator gets no view, so the contents can be looked at only through a second, opened
    // block.
    EXPECT_EQ(created->view, nullptr);
    EXPECT_EQ(created->size, size);
    EXPECT_EQ(QvSystem::ShmCreateFilled(&name, size, "x", 1), nullptr);  // the name is taken

    QvShmBlock* opened = QvSystem::ShmOpen(&name, size);
    ASSERT_NE(opened, nullptr);
    const auto* view = static_cast<const char*>(opened->view);
    EXPECT_EQ(std::string(view, bytes.size()), bytes);
    EXPECT_EQ(std::string(view + bytes.size(), 2000), std::string(2000, '\0'));
    QvSystem::ShmClose(opened);
    QvSystem::ShmClose(created);
    EXPECT_EQ(QvSystem::ShmOpen(&name, size), nullptr);  // the creator's close removed it

    // No bytes give a section of zeros; more bytes than the section holds, or
    // a count without bytes, are refused and leave no name.
    QvShmBlock* empty = QvSystem::ShmCreateFilled(&name, 64, nullptr, 0);
    ASSERT_NE(empty, nullptr);
    QvSystem::ShmClose(empty);
    // Eight bytes do not fit into four, and a count of 8 with a null pointer has nothing to copy.
    // The open that follows asks for just 4 bytes, which a section left by either call could
    // satisfy, so null shows that there is none.
    EXPECT_EQ(QvSystem::ShmCreateFilled(&name, 4, "too long", 8), nullptr);
    EXPECT_EQ(QvSystem::ShmCreateFilled(&name, 64, nullptr, 8), nullptr);
    EXPECT_EQ(QvSystem::ShmOpen(&name, 4), nullptr);
}

TEST(QvSystemShmTest, EachHostRootHasNamesOfItsOwn) {
    // Outside any sandbox the name is the machine's: make it this run's own.
    QvString name(("qvt_host_root_test_" + std::to_string(QvGetCurrentProcessId()) + ".shm").c_str());
    // Made before the sandbox and closed after it, so that both sections exist at the same time
    // under one name. Within a single root the second create would be refused.
    QvShmBlock* outside = QvSystem::ShmCreate(&name, 64);
    ASSERT_NE(outside, nullptr);
    {
        QvSandbox sandbox;
        QvShmBlock* inside = QvSystem::ShmCreate(&name, 64);
        ASSERT_NE(inside, nullptr);
        EXPECT_EQ(QvSystem::ShmOpen(&name, 128), nullptr);  // not the other root's
        QvSystem::ShmClose(inside);
    }
    QvSystem::ShmClose(outside);
}

TEST(QvSystemShmTest, LeftoversOfADeadCreatorAreRemovedByPrefix) {
    QvSandbox sandbox;
    // Sections whose creator died: made, then given up without their close.
    for (const char* name : {"qvt_20240229123456_00001.shm", "qvt_20240229123456_00002.shm",
                             "qvfetch_00001.shm"}) {
        qvhost::SharedMemorySection section;
        ASSERT_EQ(qvhost::CreateSharedMemorySection(name, 64, &section), 0u);
        // Clearing creator makes the close release the section without removing its name, which is
        // the state a dead creator leaves behind.
        section.creator = false;
        qvhost::CloseSharedMemorySection(&section);
    }
    QvString held("qvt_20240229123456_00003.shm");
    QvShmBlock* holder = QvSystem::ShmCreate(&held, 64);
    ASSERT_NE(holder, nullptr);
    std::memcpy(holder->view, "kept", 5);

    // The 3 are the two abandoned sections and the one still held: the removal goes by prefix
    // alone and does not spare a section in use. A caller therefore has to pick a prefix that
    // matches no name still needed. The name qvfetch_00001.shm does not match and stays.
    EXPECT_EQ(QvSystem::ShmRemoveLeftovers("qvt_"), 3);
    QvString first("qvt_20240229123456_00001.shm");
    EXPECT_EQ(QvSystem::ShmOpen(&first, 64), nullptr);
    QvString other("qvfetch_00001.shm");
    QvShmBlock* untouched = QvSystem::ShmOpen(&other, 64);
    EXPECT_NE(untouched, nullptr);
    // This block was only opened, so closing it leaves the name for the removal below to count.
    QvSystem::ShmClose(untouched);
    EXPECT_STREQ(static_cast<const char*>(holder->view), "kept");  // a holder keeps its view
    // The holder's name is already gone, so its close has to cope with that.
    QvSystem::ShmClose(holder);
    EXPECT_EQ(QvSystem::ShmRemoveLeftovers("qvfetch_"), 1);
    EXPECT_EQ(QvSystem::ShmRemoveLeftovers("qvt_"), 0);
}

// A process that ends through exit() with sections it made still open takes
// their names with it, as the host frees a section whose last handle goes
// with its process; one killed outright leaves them to the leftover removal.
// A forked child never takes the sections its parent made.
TEST(QvSystemShmTest, SectionsAProcessMadeGoWithItsOrderlyEnd) {
    QvSandbox sandbox;
    // Carries another time stamp than the children's sections, so the removal by
    // "qvt_20240229123456_" below neither counts nor removes it.
    QvString parents("qvt_20240229000000_00009.shm");
    QvShmBlock* parent = QvSystem::ShmCreate(&parents, 64);
    ASSERT_NE(parent, nullptr);
    // The killed end is played by std::_Exit, which stops the process without running exit
    // handlers or static destructors. Both ends therefore return code 0 and can share one
    // expectation.
    enum class End { kExit, kKilled };
    const struct {
        const char* name;
        End end;
        bool closedFirst;  // the child closes one of two before it ends
        int left;          // sections of the child's the leftover removal finds
    } cases[] = {
        {"ends through exit", End::kExit, false, 0},
        {"closes one, ends through exit", End::kExit, true, 0},
        {"killed", End::kKilled, false, 2},
        {"closes one, killed", End::kKilled, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The block runs in a child process, so the two sections are the child's own. A failed
        // create ends it with code 1, which fails the expectation instead of passing as an orderly
        // end.
        EXPECT_EXIT(
            {
                QvString first("qvt_20240229123456_00001.shm");
                QvString second("qvt_20240229123456_00002.shm");
                QvShmBlock* one = QvSystem::ShmCreateFilled(&first, 64, "x", 1);
                QvShmBlock* two = QvSystem::ShmCreate(&second, 64);
                if (one == nullptr || two == nullptr) {
                    std::_Exit(1);
                }
                if (c.closedFirst) {
                    QvSystem::ShmClose(one);
                }
                if (c.end == End::kExit) {
                    // std::exit runs the exit handlers but does not destroy local objects, so the
                    // child does not tear down the sandbox that the parent still uses.
                    std::exit(0);
                }
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
        // Opened after each child, since the child's end must not have taken the name its parent
        // made.
        QvShmBlock* still = QvSystem::ShmOpen(&parents, 64);
        EXPECT_NE(still, nullptr);
        QvSystem::ShmClose(still);
        // Besides counting, this clears the way for the next row, which creates the same two names
        // and would be refused if one were still there. In the last row the child closed the first
        // section itself, so only the second is left.
        EXPECT_EQ(QvSystem::ShmRemoveLeftovers("qvt_20240229123456_"), c.left);
    }
    QvSystem::ShmClose(parent);
    EXPECT_EQ(QvSystem::ShmRemoveLeftovers("qvt_"), 0);
}

// A sandbox takes the sections left in its host root with it (a test's
// process killed on purpose, or a block never closed), and leaves those of
// other host roots alone.
TEST(QvSystemShmTest, ASandboxTakesTheSectionsLeftInItsHostRootWithIt) {
    const std::string outside =
        "qvt_sandbox_test_" + std::to_string(QvGetCurrentProcessId()) + ".shm";
    // Made before the sandbox, so it belongs to the outer host root and has to outlive the
    // sandbox.
    qvhost::SharedMemorySection kept;
    ASSERT_EQ(qvhost::CreateSharedMemorySection(outside, 64, &kept), 0u);
    std::vector<std::string> inside;
    QvShmBlock* open = nullptr;  // never closed while its sandbox lasts
    {
        QvSandbox sandbox;
        for (const char* name : {"qvt_20240229123456_00001.shm", "qvfetch_00001.shm"}) {
            qvhost::SharedMemorySection left;
            ASSERT_EQ(qvhost::CreateSharedMemorySection(name, 64, &left), 0u);
            // Built from the host name the section really got, since the name passed in does not
            // tell which root it belongs to.
            inside.push_back("/dev/shm" + left.hostName);
            left.creator = false;  // its maker died
            qvhost::CloseSharedMemorySection(&left);
        }
        QvString never("qvt_20240229123456_00002.shm");
        open = QvSystem::ShmCreate(&never, 64);
        ASSERT_NE(open, nullptr);
        // The block's mapping points to its qvhost::SharedMemorySection, and the cast is how the
        // test gets at the host name of a block made through QvSystem.
        inside.push_back("/dev/shm" +
                         static_cast<qvhost::SharedMemorySection*>(open->mapping)->hostName);
        // Checked while the sandbox lasts; otherwise a wrong path would pass the absence check
        // below with nothing removed.
        for (const std::string& path : inside) {
            ASSERT_TRUE(std::filesystem::exists(path)) << path;
        }
    }
    for (const std::string& path : inside) {
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    EXPECT_TRUE(std::filesystem::exists("/dev/shm" + kept.hostName));
    // The sandbox has already taken this name, so the close comes late and must still work. The
    // section kept is still marked as its creator's, so the close after this one removes its name.
    QvSystem::ShmClose(open);
    qvhost::CloseSharedMemorySection(&kept);
}

TEST(QvSystemShmTest, RefusesEmptyNamesAndSizesOutOfRange) {
    QvSandbox sandbox;
    QvLogCapture capture(sandbox);
    QvString name("qvt_limits.shm");
    QvString empty;
    EXPECT_EQ(QvSystem::ShmCreate(&empty, 10), nullptr);
    EXPECT_EQ(QvSystem::ShmCreate(nullptr, 10), nullptr);
    // The limits are tested from both sides: 0 and 536870912, which is 2 to the 29th, are refused,
    // and one byte less than that is accepted.
    EXPECT_EQ(QvSystem::ShmCreate(&name, 0), nullptr);
    EXPECT_EQ(QvSystem::ShmCreate(&name, 536870912), nullptr);
    QvShmBlock* largest = QvSystem::ShmCreate(&name, 536870911);
    ASSERT_NE(largest, nullptr);  // passes the check; pages are only touched when used
    QvSystem::ShmClose(largest);
    EXPECT_EQ(
        capture.CountLines(
            "ERROR: QvSystem::ShmCreate - size too big - path:qvt_limits.shm  size:536870912"),
        1);
    QvString absent("qvt_nobody_made_this.shm");
    EXPECT_EQ(QvSystem::ShmOpen(&absent, 16), nullptr);
    EXPECT_EQ(capture.CountLines("ERROR: QvSystem::ShmOpen - could not open a shared memory - "
                                 "path:qvt_nobody_made_this.shm  size:16  error:2"),
              1);
    // Separators in a name have to be accepted, although a host file name cannot hold a slash.
    QvString withSlash("Local\\qv/t.shm");
    QvShmBlock* block = QvSystem::ShmCreate(&withSlash, 16);
    ASSERT_NE(block, nullptr);
    QvSystem::ShmClose(block);
}

TEST(QvSystemCommandLineTest, SplitsProgramAndArgumentsForTheShell) {
    // An unquoted line splits at the space after the program, a quoted one at its closing quote,
    // without which it is refused. The quotes are dropped. A space at the start does not split but
    // stays part of the program, and a lone space after the closing quote leaves the arguments
    // empty.
    struct Case {
        const char* line;
        bool ok;
        const char* program;
        const char* arguments;
    } cases[] = {
        {"ab", false, "", ""},
        {"\"C:\\Program Files\\Q\\qvuplink.exe\" -threadpush x", true,
         "C:\\Program Files\\Q\\qvuplink.exe", "-threadpush x"},
        {"\"C:\\no closing quote.exe -x", false, "", ""},
        {"C:\\Q\\qvpanel.exe", true, "C:\\Q\\qvpanel.exe", ""},
        {"C:\\Q\\qvpanel.exe -menu 3", true, "C:\\Q\\qvpanel.exe", "-menu 3"},
        {" C:\\Q\\x.exe", true, " C:\\Q\\x.exe", ""},
        {"\"C:\\Q\\x.exe\"", true, "C:\\Q\\x.exe", ""},
        {"\"C:\\Q\\x.exe\" ", true, "C:\\Q\\x.exe", ""},
    };
    for (const Case& c : cases) {
        QvString line(c.line);
        // Filled beforehand, so a successful split has to overwrite both strings, the arguments
        // also when they come out empty. After a refusal their contents are not checked.
        QvString program("stale");
        QvString arguments("stale");
        EXPECT_EQ(QvSystem::SplitCommandLineForShell(&line, &program, &arguments), c.ok) << c.line;
        if (c.ok) {
            EXPECT_STREQ(program.GetCStr(), c.program) << c.line;
            EXPECT_STREQ(arguments.GetCStr(), c.arguments) << c.line;
        }
    }
    QvString program;
    QvString arguments;
    EXPECT_FALSE(QvSystem::SplitCommandLineForShell(nullptr, &program, &arguments));
    EXPECT_FALSE(QvSystem::RunCommandAsync(nullptr));
    // The line is well formed, but the program it names does not exist, and both ways of running
    // it report that with false.
    QvString missing("\"C:\\does not\\exist.exe\" -x");
    EXPECT_FALSE(QvSystem::RunCommandAsync(&missing));
    EXPECT_FALSE(QvSystem::RunCommandAsyncHidden(&missing));
}

TEST_F(SystemFactsFixture, CeilingDecisionIsLoggedOnceWhenAsked) {
    SetFacts("memory.total=17179869184\n");
    // Started before the first question, because the decision is logged only with the first answer
    // after the facts were dropped; the second call must add no line.
    QvLogCapture capture(sandbox_);
    EXPECT_EQ(QvSystem::MaxNumUploadThreadsToEverLaunchOnThisSpecificComputer(true), 100);
    EXPECT_EQ(QvSystem::MaxNumUploadThreadsToEverLaunchOnThisSpecificComputer(true), 100);
    // A negative estimate is logged as an error but does not refuse the launch, as 3 is well under
    // the ceiling of 100.
    EXPECT_TRUE(QvSystem::ItIsSafeToLaunchOneMoreUploadThreadRightNow(3, -5));
    EXPECT_EQ(
        capture.CountLines(
            "QvSystem::MaxNumUploadThreadsToEverLaunchOnThisSpecificComputer - first time ever "
            "called in this process, osDetailed=WinEleven64, and approximately 17 GBytes of RAM"),
        1)
        << capture.Text();
    EXPECT_EQ(
        capture.CountLines(
            "QvSystem::MaxNumUploadThreadsToEverLaunchOnThisSpecificComputer - running Windows 10 "
            "64 bit Operating System, 30 or fewer GBytes of RAM, capping to 100 threads "
            "maxWinEleven64"),
        1);
    EXPECT_EQ(capture.CountLines(
                  "ERROR: QvSystem::ItIsSafeToLaunchOneMoreUploadThreadRightNow - called with a "
                  "negative estimate of bytes to use"),
              1);
    SetFacts("power.available=0\n");
    // Only the log line matters here; the returned value is covered by the power table above.
    QvSystem::GetPowerSource();
    EXPECT_EQ(capture.CountLines("ERROR: Could not obtain system power status"), 1);
}
