// The demo's check of its restore: a restored folder compared with the
// original, and the report program's answer and exit code, which the demo
// stops on.
#include "qvtreecompare.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvleftout.h"
#include "qvsandbox.h"

namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// An original folder as users have it (a non-ASCII name, two files of equal
// content, an empty file, a link to a file and one to a folder) and a
// restored copy of it that the test spoils as it needs.
class QvTreeCompareTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qvtreecompare.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        original_ = root_ / "original";
        restored_ = root_ / "restored";
        WriteFile(original_ / "letters" / "letter 1.txt", "Dear reader,\n");
        WriteFile(original_ / "letters" / "letter 1 (copy).txt", "Dear reader,\n");
        WriteFile(original_ / "Résumé 2024.txt", "Résumé of the year\n");
        WriteFile(original_ / "photos" / "holiday.jpg", std::string(3 << 20, 'x') + "end");
        WriteFile(original_ / "empty note.txt", "");
        fs::create_symlink("letters/letter 1.txt", original_ / "link to a letter");
        fs::create_directory_symlink("photos", original_ / "link to photos");
        fs::copy(original_, restored_,
                 fs::copy_options::recursive | fs::copy_options::skip_symlinks);
        // A restore gives each file its own modification time back.
        for (const auto& entry : fs::recursive_directory_iterator(original_)) {
            if (entry.is_regular_file() && !entry.is_symlink())
                fs::last_write_time(restored_ / fs::relative(entry.path(), original_),
                                    entry.last_write_time());
        }
    }

    void TearDown() override { fs::remove_all(root_); }

    QvTreeComparison Compare() {
        QvTreeComparison result;
        std::string error;
        EXPECT_TRUE(
            QvCompareTrees(original_.string(), restored_.string(), nullptr, nullptr, &result,
                           &error))
            << error;
        return result;
    }

    // Runs the report program's comparison (with the Windows folder the
    // original was backed up as, when given); its exit code, and its output
    // in *output.
    int RunReportCompare(std::string* output, const std::string& backedUpAs = "") {
        std::string command = std::string("'") + QV_BUILT_DEMOREPORT + "' compare '" +
                              original_.string() + "' '" + restored_.string() + "'";
        if (!backedUpAs.empty()) {
            command += " '" + backedUpAs + "'";
        }
        command += " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            ADD_FAILURE() << "cannot run " << command;
            return -1;
        }
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            output->append(buffer, got);
        }
        const int status = pclose(pipe);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path root_;
    fs::path original_;
    fs::path restored_;
};

TEST_F(QvTreeCompareTest, AWholeRestoreIsIdenticalAndItsLinksAreNamedAsNotBackedUp) {
    const QvTreeComparison result = Compare();
    EXPECT_TRUE(result.AllRestored());
    EXPECT_EQ(result.filesCompared, 5);
    EXPECT_EQ(result.notBackedUp, (std::vector<std::string>{"link to a letter", "link to photos"}));
    EXPECT_TRUE(result.extra.empty());

    std::string output;
    EXPECT_EQ(RunReportCompare(&output), 0) << output;
    EXPECT_NE(output.find("all 5 files restored, identical"), std::string::npos) << output;
    EXPECT_NE(output.find("comparing: 5 of 5 files"), std::string::npos) << output;
    EXPECT_NE(output.find("link to photos"), std::string::npos) << output;
}

// The fault the demo must stop on: a file with other bytes of the same size
// deep in a large file, a missing one, a link where a file was; a file only
// the restore has (one deleted since the backup) is no fault.
TEST_F(QvTreeCompareTest, ADifferentOrMissingFileIsNamedAndTheProgramExitsNonZero) {
    WriteFile(restored_ / "photos" / "holiday.jpg", std::string(3 << 20, 'x') + "End");
    fs::remove(restored_ / "Résumé 2024.txt");
    fs::remove(restored_ / "letters" / "letter 1 (copy).txt");
    fs::create_symlink("letter 1.txt", restored_ / "letters" / "letter 1 (copy).txt");
    WriteFile(restored_ / "deleted since.txt", "its last version\n");

    const QvTreeComparison result = Compare();
    EXPECT_FALSE(result.AllRestored());
    EXPECT_EQ(result.missing, std::vector<std::string>{"Résumé 2024.txt"});
    EXPECT_EQ(result.different,
              (std::vector<std::string>{"letters/letter 1 (copy).txt", "photos/holiday.jpg"}));
    EXPECT_EQ(result.extra, std::vector<std::string>{"deleted since.txt"});

    std::string output;
    EXPECT_EQ(RunReportCompare(&output), 1) << output;
    for (const char* line :
         {"3 of 5 files did not come back whole", "missing:    Résumé 2024.txt",
          "different:  photos/holiday.jpg", "different:  letters/letter 1 (copy).txt",
          "also restored: deleted since.txt"}) {
        EXPECT_NE(output.find(line), std::string::npos) << line << " in:\n" << output;
    }
}

// A file whose bytes came back but whose time is the time of the restore (or
// of the upload) is not the user's file as it was.
TEST_F(QvTreeCompareTest, AFileRestoredWithAnotherModificationTimeIsNamed) {
    const fs::path letter = restored_ / "letters" / "letter 1.txt";
    fs::last_write_time(letter, fs::last_write_time(letter) + std::chrono::seconds(1));
    const QvTreeComparison result = Compare();
    EXPECT_FALSE(result.AllRestored());
    EXPECT_EQ(result.retimed, std::vector<std::string>{"letters/letter 1.txt"});
    EXPECT_TRUE(result.different.empty());

    std::string output;
    EXPECT_EQ(RunReportCompare(&output), 1) << output;
    EXPECT_NE(output.find("other time: letters/letter 1.txt"), std::string::npos) << output;
}

TEST_F(QvTreeCompareTest, AnEmptyFileRestoredWithContentDiffers) {
    WriteFile(restored_ / "empty note.txt", "x");
    EXPECT_EQ(Compare().different, std::vector<std::string>{"empty note.txt"});
}

TEST_F(QvTreeCompareTest, ARestoredFolderThatIsNotThereMissesEveryFile) {
    fs::remove_all(restored_);
    const QvTreeComparison result = Compare();
    EXPECT_EQ(result.missing.size(), 5u);
    std::string output;
    EXPECT_EQ(RunReportCompare(&output), 1) << output;
}

TEST_F(QvTreeCompareTest, AnOriginalThatIsNotAFolderIsAnErrorNotAnEmptyMatch) {
    QvTreeComparison result;
    std::string error;
    EXPECT_FALSE(QvCompareTrees((root_ / "nothing here").string(), restored_.string(), nullptr,
                                nullptr, &result, &error));
    EXPECT_NE(error.find("nothing here"), std::string::npos);
    original_ = root_ / "nothing here";
    std::string output;
    EXPECT_EQ(RunReportCompare(&output), 2) << output;
}

// The folder backed up as E:\original by an installation whose settings
// leave out ".log" and ".exe" files, the folder E:\original\cache and files
// over 4 MB; the restore brought back every other file.
class QvTreeCompareSettingsTest : public QvTreeCompareTest {
protected:
    static constexpr int64_t kLimit = 4 * 1048576;  // max_filesize_mb="4"

    void SetUp() override {
        QvTreeCompareTest::SetUp();
        QvFile::ForgetCachedFolders();
        qvhost::QvDrive e;
        e.letter = 'E';
        e.hostFolder = root_.string();
        e.fileSystem = "NTFS";
        sandbox_.AddDrive(e);
        ASSERT_TRUE(sandbox_.WriteFile(
            "C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n"
            "<globalexcludes excludefiletypes=\"log,exe\" />\n"
            "<do_backup backup_schedule_type=\"continuously\" max_filesize_mb=\"4\">\n"
            "<qvdirfilter dir=\"E:\\original\\cache\\\" whichfiles=\"none\" />\n"
            "</do_backup>\n</contents>\n"));
        for (const char* path : {"notes.log", "letters/setup.EXE", "cache/page.html"}) {
            WriteFile(original_ / path, "left out\n");
        }
        WriteFile(original_ / "over the limit.bin", std::string(kLimit + 1, 'b'));
        WriteFile(original_ / "at the limit.bin", std::string(kLimit, 'a'));
        fs::copy_file(original_ / "at the limit.bin", restored_ / "at the limit.bin");
        fs::last_write_time(restored_ / "at the limit.bin",
                            fs::last_write_time(original_ / "at the limit.bin"));
    }
    void TearDown() override {
        QvFile::ForgetCachedFolders();
        QvTreeCompareTest::TearDown();
    }

    QvSandbox sandbox_;
};

TEST_F(QvTreeCompareSettingsTest, TheSettingsDecideAsTheSuiteDoes) {
    QvSettingsLeftOut settings;
    std::string error;
    ASSERT_TRUE(settings.Load(&error)) << error;
    struct Case {
        const char* path;
        int64_t bytes;
        bool leftOut;
    } cases[] = {
        {"notes.log", 9, true},
        {"letters/setup.EXE", 9, true},
        {"cache/page.html", 9, true},
        {"over the limit.bin", kLimit + 1, true},
        {"at the limit.bin", kLimit, false},
        {"letters/letter 1.txt", 13, false},
        {"cachet.txt", 9, false},
        {"log.txt", 9, false},
    };
    for (const Case& c : cases) {
        const std::string windowsPath = QvWindowsPathBelow("E:\\original", c.path);
        EXPECT_EQ(settings.LeavesOut(windowsPath, c.bytes), c.leftOut) << windowsPath;
    }
    EXPECT_EQ(QvWindowsPathBelow("E:\\original\\", "a/b:c.txt"),
              "E:\\original\\a\\b\xEF\x80\xBA" "c.txt");
}

// The comparison of a restore takes what the settings leave out apart: not
// compared, named under a heading of their own.
TEST_F(QvTreeCompareSettingsTest, FilesTheSettingsLeaveOutAreNamedApartAndNotMissed) {
    std::string output;
    EXPECT_EQ(RunReportCompare(&output, "E:\\original"), 0) << output;
    EXPECT_NE(output.find("all 6 files restored, identical"), std::string::npos) << output;
    EXPECT_NE(output.find("not compared: 4 files the settings leave out"), std::string::npos)
        << output;
    for (const char* name :
         {"    notes.log\n", "    letters/setup.EXE\n", "    cache/page.html\n",
          "    over the limit.bin\n"}) {
        EXPECT_NE(output.find(name), std::string::npos) << name << " in:\n" << output;
    }
    // Counted as the original's, they would be missing.
    output.clear();
    EXPECT_EQ(RunReportCompare(&output), 1) << output;
    EXPECT_NE(output.find("missing:    notes.log"), std::string::npos) << output;
}

TEST_F(QvTreeCompareSettingsTest, ASelectedFileThatDidNotComeBackStillFailsByName) {
    fs::remove(restored_ / "letters" / "letter 1.txt");
    fs::remove(restored_ / "at the limit.bin");
    std::string output;
    EXPECT_EQ(RunReportCompare(&output, "E:\\original"), 1) << output;
    EXPECT_NE(output.find("2 of 6 files did not come back whole"), std::string::npos) << output;
    EXPECT_NE(output.find("missing:    letters/letter 1.txt"), std::string::npos) << output;
    EXPECT_NE(output.find("missing:    at the limit.bin"), std::string::npos) << output;
    EXPECT_EQ(output.find("missing:    notes.log"), std::string::npos) << output;
}

// Without the settings the report cannot tell what was left out: it says so
// and compares nothing.
TEST_F(QvTreeCompareSettingsTest, WithoutTheSettingsFileTheComparisonIsRefused) {
    fs::remove(sandbox_.HostPath("C:\\ProgramData\\Quorvane\\qvdata\\qvinfo.xml"));
    std::string output;
    EXPECT_EQ(RunReportCompare(&output, "E:\\original"), 2) << output;
    EXPECT_NE(output.find("cannot tell what the suite leaves out"), std::string::npos) << output;
    EXPECT_EQ(output.find("files restored"), std::string::npos) << output;
}

}  // namespace
