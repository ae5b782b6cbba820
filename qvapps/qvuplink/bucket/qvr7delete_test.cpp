// What the sweep of old and hidden versions keeps, read from FastFlat lists
// of versions in a dry run (no request is made; the deletion lines say what
// would go).
#include "bucket/qvr7delete.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bucket/qvr7_test_support.h"
#include "bucket/qvr7say.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "runtime/qvconsole.h"

namespace {

constexpr char kList[] = "C:\\Temp\\versions.txt";

struct Version {
    char action;  // '+' stored, '-' hide marker
    const char* eventTime;
    const char* lastModified;  // 12 hex digits, or "" for a name without suffix
    const char* name;
};

std::string Line(int id, const Version& v) {
    const bool suffix = v.lastModified[0] != '\0';
    return R7SimpleLine(v.action, suffix ? "--1" : "---", v.eventTime, R7TestFileId(id),
                        suffix ? std::string("0000") + v.lastModified : std::string(16, '-'), "1",
                        v.name);
}

TEST(QvR7SweepTest, EachFileNameKeepsExactlyItsNewestSurvivingVersion) {
    struct Case {
        const char* what;
        std::vector<Version> versions;  // file ids 1, 2, ... in this order
        std::set<int> deleted;
    } const cases[] = {
        {"three changes of a file: the two older stored names go",
         {{'+', "20240101000001", "000000001000", "pics/a.jpg"},
          {'+', "20240101000002", "000000002000", "pics/a.jpg"},
          {'+', "20240101000003", "000000003000", "pics/a.jpg"}},
         {1, 2}},
        {"uploaded within one second: the latest last-modified time stays",
         {{'+', "20240101000001", "000000001000", "pics/a.jpg"},
          {'+', "20240101000001", "000000003000", "pics/a.jpg"},
          {'+', "20240101000001", "000000002000", "pics/a.jpg"}},
         {1, 3}},
        {"hex digits of either case are compared by value",
         {{'+', "20240101000001", "000000000a00", "m.txt"},
          {'+', "20240101000001", "000000000B00", "m.txt"}},
         {1}},
        {"a superseded stored name hidden after the newer one was sent",
         {{'+', "20240101000001", "000000001000", "b.jpg"},
          {'+', "20240101000002", "000000002000", "b.jpg"},
          {'-', "20240101000003", "000000001000", "b.jpg"}},
         {1, 3}},
        {"a name whose newest entry is a hide marker goes whole",
         {{'+', "20240101000001", "", "gone.txt"},
          {'+', "20240101000002", "", "gone.txt"},
          {'-', "20240101000003", "", "gone.txt"}},
         {1, 2, 3}},
        {"versions of one plain name: the newest stays",
         {{'+', "20240101000001", "", "notes.txt"},
          {'+', "20240101000002", "", "notes.txt"},
          {'+', "20240101000003", "", "notes.txt"},
          {'+', "20240101000001", "", "other.txt"}},
         {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QvSandbox sandbox;
        QvCapturedConsole console;
        R7_SetConsole(&console);
        std::string list = "# FastFlast file started on: 20240101000000\n";
        for (size_t i = 0; i < c.versions.size(); ++i)
            list += Line(static_cast<int>(i + 1), c.versions[i]) + "\n";
        ASSERT_TRUE(sandbox.WriteFile(kList, list));
        int64_t read = 0, deleted = 0, millis = 0;
        QvString hint;
        EXPECT_TRUE(R7_DeleteHiddenFilesIn_fastflat_list(
            QvString("https://api.invalid"), QvString("token"), QvString(kList), &read, &deleted,
            &millis, QvString("-nv"), &hint));
        R7_SetConsole(nullptr);
        std::set<int> gone;
        for (size_t i = 0; i < c.versions.size(); ++i)
            if (console.out.find("x " + R7TestFileId(static_cast<int>(i + 1)) + ", fileName=") !=
                std::string::npos)
                gone.insert(static_cast<int>(i + 1));
        EXPECT_EQ(gone, c.deleted) << console.out;
        EXPECT_EQ(deleted, static_cast<int64_t>(c.deleted.size()));
    }
}

// A list of versions the disk stops reading part-way: what its rest names was
// never looked at, and a sweep whose first pass missed the newest version of
// a name would delete the version that stays. Both deletions fail, the sweep
// before it deletes anything; a last line without its line feed is a line.
TEST(QvR7SweepTest, AListReadOnlyInPartFailsTheDeletion) {
    QvSandbox sandbox;
    QvCapturedConsole console;
    R7_SetConsole(&console);
    auto run = [&](bool sweep, QvString* hint) {
        int64_t read = 0, deleted = 0, millis = 0;
        return sweep ? R7_DeleteHiddenFilesIn_fastflat_list(
                           QvString("https://api.invalid"), QvString("token"), QvString(kList),
                           &read, &deleted, &millis, QvString("-nv"), hint)
                     : R7_DeleteFilesIn_fastflat_list(QvString("https://api.invalid"),
                                                      QvString("token"), QvString(kList), &read,
                                                      &deleted, &millis, QvString("-nv"), hint);
    };
    QvString hint;
    ASSERT_TRUE(sandbox.WriteFile(kList, Line(1, {'+', "20240101000001", "", "a.txt"})));
    EXPECT_TRUE(run(false, &hint));
    EXPECT_NE(console.out.find("x " + R7TestFileId(1) + ", fileName=a.txt"), std::string::npos)
        << console.out;

    std::string list = "# FastFlast file started on: 20240101000000\n";
    for (int i = 1; list.size() < (3u << 20) / 2; ++i)
        list += Line(i, {'+', "20240101000001", "000000001000", "pics/a.jpg"}) + "\n";
    ASSERT_TRUE(sandbox.WriteFile(kList, list));
    for (bool sweep : {false, true}) {
        SCOPED_TRACE(sweep ? "sweep" : "listed");
        console.out.clear();
        QvFaultyFileSystem faulty;
        // The list itself, and the sorted copy the sweep reads.
        faulty.FailReadsOfAfterBytes(sweep ? "Temp\\qvt" : "versions.txt", 1 << 20);
        EXPECT_FALSE(run(sweep, &hint));
        EXPECT_STREQ(hint.GetCStr(), sweep ? "could_not_read_SortedFastFlat_file_to_its_end"
                                           : "could_not_read_fastflat_file_to_its_end");
        if (sweep) {
            EXPECT_EQ(console.out.find("x " + R7TestFileId(1)), std::string::npos);
        }
    }
    R7_SetConsole(nullptr);
}

}  // namespace
