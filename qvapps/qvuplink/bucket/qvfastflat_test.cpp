// The FastFlat list: the line parser at its length edges, the conversion of
// a file-list reply, the sort by event time, and the last-modified hash.
#include "bucket/qvfastflat.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "bucket/qvr7_test_support.h"
#include "bucket/qvr7commands.h"
#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "qvfaultyfilesystem.h"
#include "qvsandbox.h"
#include "runtime/qvuplinkrun_test_support.h"
#include "text/qvhashtable.h"

namespace {

// Drives the FastFlat functions from outside: text goes in as a single line, a file-list reply or
// a list file in a sandbox, and the tests compare the returned fields and flags, the file left
// behind and the captured log. The fixture holds the sandbox, the log and the two list names, and
// its helpers build reply JSON and run the parser or the converter on it. The sort and hash tests
// write the list file themselves and read back the sorted copy or look names up in the table. Two
// tests make deletes or reads fail on purpose, to show that a failure is reported and no partial
// result is passed off as whole.
constexpr char kTime[] = "20240102030405";
constexpr char kList[] = "C:\\Temp\\list.txt";
constexpr char kSorted[] = "C:\\Temp\\sorted.txt";

class QvFastFlatTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sandbox_.WriteFile("C:\\Temp\\.keep", "")); }

    struct Parsed {
        bool ok;
        std::string eventTime, fileId, name, lastModified, size, error;
        bool suffix;
    };
    // Runs the parser on one line and copies its results into standard strings, so they outlive
    // the QvStrings local to this call. The length is passed explicitly, so a line cut at an exact
    // size reaches the parser at just that size.
    static Parsed Parse(const std::string& line) {
        QvString text;
        text.Set(line.data(), static_cast<int32_t>(line.size()));
        QvString eventTime, fileId, name, lastModified, size, error;
        bool suffix = false;
        const bool ok = R7_Parse_FastFlat_PullFileIdAndFileName(
            text, &eventTime, &fileId, &name, &lastModified, &size, &suffix, &error);
        // Aggregate initialisation: the values must stand in the order in which Parsed declares
        // its members. Most are strings, so two swapped ones would still compile and only show up
        // as puzzling test failures.
        return {ok,
                eventTime.GetCStr(),
                fileId.GetCStr(),
                name.GetCStr(),
                lastModified.GetCStr(),
                size.GetCStr(),
                error.GetCStr(),
                suffix};
    }

    // Converts a reply into the list file; the lines written.
    std::string Convert(const std::string& reply, const char* prefix, bool* ok,
                        bool* outside = nullptr, bool* plainName = nullptr,
                        int64_t* counter = nullptr) {
        // The converter appends, so a list left by the call before would be mixed into this
        // result. With the delete, the text returned is what this one reply produced.
        QvBestEffort(QvFile::DeleteFile(&list_), "test clean-up");
        bool outsideSeen = false;
        bool plainSeen = false;
        // The count starts from the caller's value rather than zero, which lets a test tell adding
        // to the counter from overwriting it.
        int64_t lines = counter != nullptr ? *counter : 0;
        QvString text(reply.c_str());
        *ok = R7_AppendJsonFileListAs_FastFlatLine_ToEndOfFile(text, list_, QvString(prefix),
                                                               &outsideSeen, &lines, &plainSeen);
        if (outside != nullptr)
            *outside = outsideSeen;
        if (plainName != nullptr)
            *plainName = plainSeen;
        if (counter != nullptr)
            *counter = lines;
        return sandbox_.ReadFile(kList);
    }

    // One file object as it stands in a reply. Size 42 and file id 7 are fixed, so expected lines
    // can name them. The default timestamp, 1704164645000 milliseconds, is 2024-01-02 03:04:05 GMT
    // and therefore gives kTime. The timestamp is put in unquoted, as a JSON number.
    static std::string File(const std::string& name, const std::string& action = "upload",
                            const std::string& uploadTimestamp = "1704164645000") {
        return "    {\n      \"action\": \"" + action + "\",\n      \"fileId\": \"" +
               R7TestFileId(7) + "\",\n      \"fileName\": \"" + name +
               "\",\n      \"size\": 42,\n      \"uploadTimestamp\": " + uploadTimestamp +
               "\n    }";
    }
    // Wraps the objects in the list the converter looks for. Several objects must be joined with a
    // comma by the caller, as nothing is added between them here.
    static std::string Reply(const std::string& files) {
        return "{\n  \"files\": [\n" + files + "\n  ],\n  \"nextFileName\": null\n}";
    }

    // Must be declared before log_, which is built from it: members are constructed in the order
    // of declaration and destroyed in reverse, so the sandbox is there for the log's whole life.
    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
    const QvString list_{kList};
    const QvString sorted_{kSorted};
};

// Each refused line is built to fail at one particular check, and the error text tells which check
// it was. The same simple and verbose lines, left whole, must then parse into the right fields.
TEST_F(QvFastFlatTest, ParserLengthEdgesAndKinds) {
    const std::string simple =
        R7SimpleLine('+', "--1", kTime, R7TestFileId(1), "0000000000001234", "42", "a/b c.txt");
    // A verbose line of exactly 217 characters: the size "5", a tab, no name.
    std::string verbose = "v\t+\t---\t" + std::string(kTime) + "\t" + R7TestFileId(2) + "\tu--\t" +
                          std::string(16, '-') + "\tk0_n00000\t" + std::string(40, 'a') + "\t" +
                          std::string(16, '0') + "\t" + "000000000000abcd" + "\t-\t5\t";
    // Guards the hand-built line. Everything before the size takes 215 characters, then "5" and
    // its tab make 217, the shortest verbose line accepted. If a field above had the wrong width,
    // the edge cases below would test some other length.
    ASSERT_EQ(verbose.size(), 217u);
    struct Case {
        std::string line;
        bool ok;
        const char* error;  // the start of the error text after the function's name
    } const cases[] = {
        {simple.substr(0, 107), false, " too short a line to be a fastflat"},
        // 108 characters: long enough to look at, but no tab after the size.
        {simple.substr(0, 108), false, " - bad line vers_simple_line no <tab> after numFileBytes"},
        {std::string("s") + simple.substr(1, 123) + "42", false,
         " - bad line vers_simple_line no <tab> after numFileBytes"},
        {verbose.substr(0, 216), false, " too short a line to be a verbose fastflat"},
        {verbose, true, ""},
        {"x" + simple.substr(1), false, " line does not start with supported character.  Line=x"},
        {simple, true, ""},
    };
    // Error text is compared for refused lines only; the empty text in the accepted cases is just
    // a filler.
    for (const Case& c : cases) {
        const Parsed p = Parse(c.line);
        EXPECT_EQ(p.ok, c.ok) << c.line.size() << ": " << p.error;
        if (!c.ok) {
            EXPECT_EQ(
                p.error.rfind(
                    std::string("ERROR: R7_Parse_FastFlat_PullFileIdAndFileName") + c.error, 0),
                0u)
                << p.error;
        }
    }
    const Parsed s = Parse(simple);
    EXPECT_EQ(s.eventTime, kTime);
    EXPECT_EQ(s.fileId, R7TestFileId(1));
    EXPECT_EQ(s.lastModified, "0000000000001234");
    EXPECT_EQ(s.size, "42");
    EXPECT_EQ(s.name, "a/b c.txt");
    EXPECT_TRUE(s.suffix);
    // The shortest verbose line ends right after the tab, so its name is empty and that is not an
    // error. Its last-modified field comes from position 196, not 107 as in a simple line, where
    // this line has "u--" and dashes.
    const Parsed v = Parse(verbose);
    EXPECT_EQ(v.lastModified, "000000000000abcd");
    EXPECT_EQ(v.size, "5");
    EXPECT_EQ(v.name, "");
    EXPECT_FALSE(v.suffix);
}

// Covers how the action and the stored name shape a line: "upload", "hide" and "start" become "+",
// "-" and "?". A suffix is taken off only when its 12 characters are hex digits; otherwise the
// whole stored name stays in the name field and the last-modified field is 16 dashes. The digits
// keep their case, so 0000000ABCDE becomes 00000000000ABCDE.
TEST_F(QvFastFlatTest, ConverterStripsValidSuffixesAndSkipsWhatItCannotPlace) {
    const std::string dashes(16, '-');
    struct Case {
        std::string name;
        std::string action;
        std::string timestamp;
        std::string line;  // "" when the file gives no line
    } const cases[] = {
        {"pics/dog.jpg_#m00000000abcd#.jpg", "upload", "1704164645000",
         R7SimpleLine('+', "--1", kTime, R7TestFileId(7), "000000000000abcd", "42",
                      "pics/dog.jpg")},
        // Either case of hex digits.
        {"pics/cat.png_#m0000000ABCDE#.png", "upload", "1704164645000",
         R7SimpleLine('+', "--1", kTime, R7TestFileId(7), "00000000000ABCDE", "42",
                      "pics/cat.png")},
        {"pics/dog.jpg_#mxyzxyzxyzxyz#.jpg", "upload", "1704164645000",
         R7SimpleLine('+', "---", kTime, R7TestFileId(7), dashes, "42",
                      "pics/dog.jpg_#mxyzxyzxyzxyz#.jpg")},
        {"notes.txt", "hide", "1704164645000",
         R7SimpleLine('-', "---", kTime, R7TestFileId(7), dashes, "42", "notes.txt")},
        {"a-rather-long-name-000000000000#.txt", "start", "1704164645000",
         R7SimpleLine('?', "---", kTime, R7TestFileId(7), dashes, "42",
                      "a-rather-long-name-000000000000#.txt")},
        // Uploaded before 2000 (1998): no line.
        {"old.txt", "upload", "900000000000", ""},
    };
    // An object that gives no line is not a failure: the call still succeeds, the counter stays at
    // 5 and the plain-name flag stays false. A written line moves the counter from 5 to 6.
    for (const Case& c : cases) {
        bool ok = false;
        bool plain = false;
        int64_t counter = 5;
        const std::string written =
            Convert(Reply(File(c.name, c.action, c.timestamp)), "", &ok, nullptr, &plain, &counter);
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(written, c.line.empty() ? "" : c.line + "\n") << c.name;
        EXPECT_EQ(counter, c.line.empty() ? 5 : 6) << c.name;
        // The flag is expected exactly when the line has the hints "---", so a name with a
        // malformed suffix counts as one without a suffix.
        EXPECT_EQ(plain, !c.line.empty() && c.line.find("\t---\t") != std::string::npos) << c.name;
    }
    EXPECT_NE(log_.Text().find("ERROR: lastModified12digitStr in this fileName is not all hex "
                               "digits: pics/dog.jpg_#mxyzxyzxyzxyz#.jpg"),
              std::string::npos);
    EXPECT_NE(log_.Text().find("ERROR: uploadTimestamp in this Json snippet did not parse"),
              std::string::npos);
}

// Separates three outcomes: names outside the prefix are skipped with a flag, an empty list
// succeeds and writes nothing, and a reply that is cut or has no list fails. A caller can't tell
// the last two apart by the written text, which is empty both times; only the result does.
TEST_F(QvFastFlatTest, ConverterPrefixEmptyListAndMissingList) {
    bool ok = false;
    bool outside = false;
    const std::string written =
        Convert(Reply(File("photos/a.jpg") + ",\n" + File("pics/b.jpg")), "pics/", &ok, &outside);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(outside);
    EXPECT_EQ(written.find("photos/a.jpg"), std::string::npos);
    EXPECT_NE(written.find("\tpics/b.jpg\n"), std::string::npos) << written;

    // An empty list is a listing of nothing, however the reply is spaced.
    for (const char* empty : {"{\n  \"files\": [],\n  \"nextFileName\": null\n}", "{\"files\":[]}",
                              "{\"nextFileName\":null,\"files\": [ ]}"}) {
        EXPECT_EQ(Convert(empty, "", &ok), "") << empty;
        EXPECT_TRUE(ok) << empty;
    }
    // A cut reply is no listing, though it begins as an empty one: what came
    // after the list (the next page's name) is lost.
    EXPECT_EQ(Convert("{\n  \"files\": [],\n  \"nextFileName\": \"pics/m", "", &ok), "");
    EXPECT_FALSE(ok);
    // An error answer is well-formed JSON but has no "files" list, so it must not pass for an
    // empty bucket.
    EXPECT_EQ(Convert("{\n  \"status\": 401\n}", "", &ok), "");
    EXPECT_FALSE(ok);

    // Without the required out flag nothing is done.
    int64_t lines = 0;
    // The last argument may be null, and the reply itself is good, so the refusal comes from the
    // null in the fourth place alone.
    EXPECT_FALSE(R7_AppendJsonFileListAs_FastFlatLine_ToEndOfFile(
        QvString(Reply(File("a.txt")).c_str()), list_, QvString(""), nullptr, &lines, nullptr));
    EXPECT_NE(log_.Text().find("ERROR: sawAtLeastOneFileThatDidNotMatchStartsWithPattern_IS_NULL"),
              std::string::npos);
}

// A value of the reply that would not keep the line's form (fixed
// positions, one line per version, a number for the size) is refused: the
// listing fails naming it, and no line of that reply is written.
TEST_F(QvFastFlatTest, ConverterRefusesReplyValuesThatWouldBreakTheLine) {
    // Unlike File, this takes the file id and size as raw JSON text, so a case can supply a quoted
    // size or an id of the wrong length.
    auto object = [](const std::string& fileId, const std::string& name, const std::string& size,
                     const std::string& timestamp = "1704164645000") {
        return "    {\"action\": \"upload\", \"fileId\": \"" + fileId + "\", \"fileName\": \"" +
               name + "\", \"size\": " + size + ",\n      \"uploadTimestamp\": " + timestamp +
               "\n    }";
    };
    // Stands before the faulty object in each reply. An empty list file afterwards shows that
    // lines are not written one by one as objects are read: a later bad value holds back the good
    // line too.
    const std::string good = object(R7TestFileId(1), "a.txt", "42");
    std::string spaced = R7TestFileId(2);
    spaced[40] = ' ';
    // The escapes are written with two backslashes so that the JSON, not the C++ string, carries
    // them. In the id with a tab, 81 characters and the two of the escape are 83 as written, but
    // only 82 once decoded. The line feed is followed by "s", a tab and "+", so written out
    // unchecked it would start a second line that looks like a stored version.
    struct Case {
        const char* what;
        std::string object;
        const char* value;  // the value the log line names
    } const cases[] = {
        {"file id of 82 characters", object(R7TestFileId(2).substr(0, 82), "b.txt", "42"),
         "fileId"},
        {"file id of 84 characters", object(R7TestFileId(2) + "x", "b.txt", "42"), "fileId"},
        {"file id with a space", object(spaced, "b.txt", "42"), "fileId"},
        {"file id with an escaped tab", object(R7TestFileId(2).substr(0, 81) + "\\t", "b.txt", "42"),
         "fileId"},
        {"name with a line feed", object(R7TestFileId(2), "b.txt\\u000as\\t+\\tforged", "42"),
         "fileName"},
        {"name with a carriage return", object(R7TestFileId(2), "b.txt\\u000d", "42"), "fileName"},
        {"size as text", object(R7TestFileId(2), "b.txt", "\"4\\t2\""), "size"},
        {"size with a blank", object(R7TestFileId(2), "b.txt", "\"42 \""), "size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = true;
        int64_t counter = 0;
        const std::string written =
            Convert(Reply(good + ",\n" + c.object), "", &ok, nullptr, nullptr, &counter);
        EXPECT_FALSE(ok);
        EXPECT_EQ(written, "");
        EXPECT_NE(log_.Text().find(std::string("ERROR: R7_AppendJsonFileListAs_FastFlatLine_"
                                               "ToEndOfFile - the reply's ") +
                                   c.value + " does not fit a FastFlat line, refusing the listing"),
                  std::string::npos)
            << log_.Text();
    }
    // The good one alone is taken.
    bool ok = false;
    // The same first object without its bad neighbour gives its line, which ties the refusals
    // above to the second object.
    EXPECT_EQ(Convert(Reply(good), "", &ok),
              R7SimpleLine('+', "---", kTime, R7TestFileId(1), std::string(16, '-'), "42",
                           "a.txt") +
                  "\n");
    EXPECT_TRUE(ok);
}

// Stability matters in both directions: a descending sort reverses the times but not the lines of
// equal time, so b, d, e stay in that order in either result. Only the header changes ends.
TEST_F(QvFastFlatTest, SortIsStableKeepsAnUnfinishedLastLineAndPlacesHeaders) {
    auto line = [](const char* time, int n) {
        return R7SimpleLine('+', "---", time, R7TestFileId(n), std::string(16, '-'), "1",
                            "f" + std::to_string(n));
    };
    // The time inside this text plays no part. The line is too short to be a version line, so it
    // goes before every time, or after every time when descending.
    const std::string header = "# FastFlast file started on: 20240101000000";
    const std::string a = line("20240103000000", 1);
    const std::string b = line("20240101000000", 2);
    const std::string c = line("20240102000000", 3);
    const std::string d = line("20240101000000", 4);  // ties with b, after it
    const std::string e = line("20240101000000", 5);  // ties too; no line feed
    ASSERT_TRUE(
        sandbox_.WriteFile(kList, a + "\n" + b + "\n" + header + "\n" + c + "\n" + d + "\n" + e));

    EXPECT_TRUE(R7_sort_FastFlat_byEventTime(list_, sorted_, true));
    EXPECT_EQ(sandbox_.ReadFile(kSorted),
              header + "\n" + b + "\n" + d + "\n" + e + "\n" + c + "\n" + a + "\n");
    EXPECT_TRUE(R7_sort_FastFlat_byEventTime(list_, sorted_, false));
    EXPECT_EQ(sandbox_.ReadFile(kSorted),
              a + "\n" + c + "\n" + b + "\n" + d + "\n" + e + "\n" + header + "\n");
    // In place.
    EXPECT_TRUE(R7_sort_FastFlat_byEventTime(list_, list_, true));
    EXPECT_EQ(sandbox_.ReadFile(kList),
              header + "\n" + b + "\n" + d + "\n" + e + "\n" + c + "\n" + a + "\n");
    EXPECT_FALSE(QvFile::FileExists(QvString("C:\\Temp\\list.txt.tmp.txt").GetCStr()));

    // Many ties among other times: each time's lines keep the listing's order.
    std::string many;
    std::string expected[3];
    const char* times[3] = {"20240101000000", "20240102000000", "20240103000000"};
    for (int i = 0; i < 300; ++i) {
        const int t = (i * 7) % 3;
        const std::string l = line(times[2 - t], i);
        many += l + "\n";
        expected[2 - t] += l + "\n";
    }
    ASSERT_TRUE(sandbox_.WriteFile(kList, many));
    EXPECT_TRUE(R7_sort_FastFlat_byEventTime(list_, sorted_, true));
    EXPECT_EQ(sandbox_.ReadFile(kSorted), expected[0] + expected[1] + expected[2]);
}

// A single line without a time and an empty list are valid input and are carried over as they are.
// A source that does not exist is a failure, not an empty list.
TEST_F(QvFastFlatTest, SortOfTinyAndMissingFiles) {
    const std::string one = "just one line without a time\n";
    ASSERT_TRUE(sandbox_.WriteFile(kList, one));
    EXPECT_TRUE(R7_sort_FastFlat_byEventTime(list_, sorted_, true));
    EXPECT_EQ(sandbox_.ReadFile(kSorted), one);
    ASSERT_TRUE(sandbox_.WriteFile(kList, ""));
    EXPECT_TRUE(R7_sort_FastFlat_byEventTime(list_, sorted_, true));
    // The sorted file held the single line from the step before, so reading nothing shows that an
    // empty source really replaces the destination.
    EXPECT_EQ(sandbox_.ReadFile(kSorted), "");
    EXPECT_FALSE(R7_sort_FastFlat_byEventTime(QvString("C:\\Temp\\none.txt"), sorted_, true));
    EXPECT_NE(log_.Text().find("ERROR: R7_sort_FastFlat_byEventTime - orig file does not exist: "
                               "C:\\Temp\\none.txt"),
              std::string::npos);
}

// Runs the sort through its command handler, with the source before the destination. The outcome
// reaches the user as a printed line and as the exit code, 0 or 2; the reason for a failure goes
// to the log only.
TEST_F(QvFastFlatTest, SortCommandAnswersSuccessOrFailure) {
    const std::string late = R7SimpleLine('+', "---", "20210101000000", R7TestFileId(1),
                                          std::string(16, '-'), "1", "late");
    const std::string early = R7SimpleLine('+', "---", "20200101000000", R7TestFileId(2),
                                           std::string(16, '-'), "1", "early");
    ASSERT_TRUE(sandbox_.WriteFile(kList, late + "\n" + early + "\n"));
    QvHandlerAnswer answer =
        QvRunHandler(QvR7SortFastFlatCommand, {"-r7_sort_fastflat_by_event_time", kList, kSorted});
    EXPECT_EQ(answer.out, "Success!\n");
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(sandbox_.ReadFile(kSorted), early + "\n" + late + "\n");
    answer = QvRunHandler(QvR7SortFastFlatCommand,
                          {"-r7_sort_fastflat_by_event_time", "C:\\Temp\\none.txt", kSorted});
    EXPECT_EQ(answer.out, "Failed!  Check the qvuplink logs.\n");
    EXPECT_EQ(answer.exitCode, 2);
}

// A temporary that a killed sort left beside the destination, whose delete
// the disk refuses: its lines never reach the sorted listing (where the
// sweep of hidden versions would take a stale line for the newest version
// of its name); the sort fails, says why, and the destination stays.
TEST_F(QvFastFlatTest, AStaleTemporaryThatCannotBeDeletedFailsTheSortAndNeverReachesTheList) {
    // Dated 2099, later than the two real lines, so if it slipped in it would stand as the newest
    // version in the list.
    const std::string stale = R7SimpleLine('+', "---", "20990101000000", R7TestFileId(9),
                                           std::string(16, '-'), "1", "stale");
    const std::string late = R7SimpleLine('+', "---", "20210101000000", R7TestFileId(1),
                                          std::string(16, '-'), "1", "late");
    const std::string early = R7SimpleLine('+', "---", "20200101000000", R7TestFileId(2),
                                           std::string(16, '-'), "1", "early");
    // Two lines go through the sort proper, while a single line is merely copied. Both ways write
    // through the temporary, so both must refuse to go on when the old one cannot be removed.
    struct Case {
        const char* name;
        std::string listing;
    } const cases[] = {
        {"lines to sort", late + "\n" + early + "\n"},
        {"one line, copied unsorted", late + "\n"},
    };
    const std::string temporary = std::string(kSorted) + ".tmp.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sandbox_.WriteFile(kList, c.listing));
        ASSERT_TRUE(sandbox_.WriteFile(kSorted, "the sorted listing before\n"));
        ASSERT_TRUE(sandbox_.WriteFile(temporary, stale + "\n"));
        QvHandlerAnswer answer;
        {
            // The faults last only as long as this block. They must end before the second sort
            // below, which has to delete the same temporary to succeed.
            QvFaultyFileSystem faults;
            faults.FailDeletesOf(".tmp.txt");
            answer = QvRunHandler(QvR7SortFastFlatCommand,
                                  {"-r7_sort_fastflat_by_event_time", kList, kSorted});
        }
        EXPECT_EQ(answer.out, "Failed!  Check the qvuplink logs.\n");
        EXPECT_NE(answer.exitCode, 0);
        // The earlier content is still there because the destination is replaced only at the very
        // end, by a move.
        EXPECT_EQ(sandbox_.ReadFile(kSorted), "the sorted listing before\n");
        EXPECT_NE(log_.Text().find("ERROR: R7_sort_FastFlat_byEventTime - could not delete the "
                                   "temporary file a sort before left: C:\\Temp\\sorted.txt.tmp.txt"),
                  std::string::npos);
        // Once the disk lets it go, the sort holds the listing's lines alone.
        EXPECT_TRUE(R7_sort_FastFlat_byEventTime(list_, sorted_, true));
        EXPECT_EQ(sandbox_.ReadFile(kSorted).find("stale"), std::string::npos);
    }
}

// Both lines have the same file id, size and name, so only the event time can decide. The order
// from first to last is: empty or null, then short, then by time. Null and "" count as equal, and
// the reverse function turns each result round.
TEST_F(QvFastFlatTest, CompareFunctionsPutShortLinesFirstOrLast) {
    const std::string early =
        R7SimpleLine('+', "---", "20200101000000", R7TestFileId(1), std::string(16, '-'), "1", "x");
    const std::string late =
        R7SimpleLine('+', "---", "20210101000000", R7TestFileId(1), std::string(16, '-'), "1", "x");
    EXPECT_LT(sortTimeOrder_FastFlat_LinesCallBack(early.c_str(), late.c_str()), 0);
    EXPECT_GT(sortReverseTimeOrder_FastFlat_LinesCallBack(early.c_str(), late.c_str()), 0);
    EXPECT_EQ(sortTimeOrder_FastFlat_LinesCallBack(early.c_str(), early.c_str()), 0);
    EXPECT_LT(sortTimeOrder_FastFlat_LinesCallBack("# short", late.c_str()), 0);
    EXPECT_GT(sortReverseTimeOrder_FastFlat_LinesCallBack("# short", late.c_str()), 0);
    EXPECT_LT(sortTimeOrder_FastFlat_LinesCallBack("", "# short"), 0);
    EXPECT_EQ(sortTimeOrder_FastFlat_LinesCallBack(nullptr, ""), 0);
    // Six bytes with three line feeds: the empty line between two of them counts, the unfinished
    // "c" does not.
    EXPECT_EQ(CountNewlinesInBuffer("a\nb\n\nc", 6), 3);
    EXPECT_EQ(CountNewlinesInBuffer(nullptr, 0), 0);
}

// Each pair is tried in both orders, so neither "the first wins" nor "the last wins" would pass.
// The pair 0fff and 1000 is 4095 against 4096, the smallest step possible.
TEST_F(QvFastFlatTest, HashKeepsTheGreatestLastModifiedOfEachName) {
    auto line = [](const std::string& lastModified, const std::string& name) {
        return R7SimpleLine('+', "--1", kTime, R7TestFileId(1), lastModified, "1", name) + "\n";
    };
    struct Case {
        std::string text;
        const char* name;
        const char* value;
    } const cases[] = {
        {line("0000000000001000", "a") + line("0000000000000fff", "a"), "a", "0000000000001000"},
        {line("0000000000000fff", "a") + line("0000000000001000", "a"), "a", "0000000000001000"},
        {line("0000000000000fff", "a") + line(std::string(16, '-'), "a"), "a", "0000000000000fff"},
        {line(std::string(16, '-'), "a") + line("0000000000000fff", "a"), "a", "0000000000000fff"},
        // Hex digits of either case are compared by the time they hold.
        {line("0000000000000B00", "m") + line("0000000000000a00", "m"), "m", "0000000000000B00"},
        {line("0000000000000a00", "m") + line("0000000000000B00", "m"), "m", "0000000000000B00"},
        {line("0000000000000a00", "m") + line("000000000000ABCD", "m"), "m", "000000000000ABCD"},
        {"# header\n" + line("0000000000000001", "b c") + "?bad" + std::string(120, 'x') + "\n",
         "b c", "0000000000000001"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(sandbox_.WriteFile(kList, c.text));
        // A new table for each case, so no name carries over from the one before.
        std::unique_ptr<QvHashTable> hash(R7_NewLastModHash(100));
        EXPECT_TRUE(R7_Read_FastFlat_FileIntoLastModHash(list_, hash.get()));
        void* value = nullptr;
        ASSERT_TRUE(hash->Lookup(c.name, &value)) << c.text;
        EXPECT_STREQ(static_cast<const char*>(value), c.value) << c.text;
        // A second line for a known name must replace the value, not add an entry.
        EXPECT_EQ(hash->GetCount(), 1);
    }
    EXPECT_NE(log_.Text().find("ERROR: R7_Read_FastFlat_FileIntoLastModHash - bad line, skipping "
                               "and continuing: ?bad"),
              std::string::npos);
    std::unique_ptr<QvHashTable> hash(R7_NewLastModHash(100));
    EXPECT_FALSE(R7_Read_FastFlat_FileIntoLastModHash(QvString("C:\\Temp\\none.txt"), hash.get()));
}

// A listing read only in part gives a hash that lacks the newer versions of
// its rest: they would look old and be hidden. The read says so; a last line
// without its line feed counts like any other.
TEST_F(QvFastFlatTest, HashOfAListReadOnlyInPartIsNoHash) {
    auto line = [](const std::string& lastModified, const std::string& name) {
        return R7SimpleLine('+', "--1", kTime, R7TestFileId(1), lastModified, "1", name);
    };
    ASSERT_TRUE(sandbox_.WriteFile(
        kList, line("0000000000000fff", "a") + "\n" + line("0000000000001000", "a")));
    // The first part reads a complete list whose newer version stands on the unfinished last line.
    // Were that line dropped, the lookup would give 0fff.
    std::unique_ptr<QvHashTable> hash(R7_NewLastModHash(100));
    ASSERT_TRUE(R7_Read_FastFlat_FileIntoLastModHash(list_, hash.get()));
    void* value = nullptr;
    ASSERT_TRUE(hash->Lookup("a", &value));
    EXPECT_STREQ(static_cast<const char*>(value), "0000000000001000");

    std::string text;
    // Fills the list to 1,572,864 bytes, half as much again as the 1,048,576 after which reads are
    // made to fail. The break thus falls well inside the list, with many good lines before it.
    for (int i = 0; text.size() < (3u << 20) / 2; ++i)
        text += line("0000000000000fff", "f" + std::to_string(i)) + "\n";
    // The newest version of f0 stands at the very end, beyond the break. A table filled up to
    // there holds 0fff for f0, which looks complete but is out of date; only the false result
    // tells the caller.
    text += line("0000000000001000", "f0") + "\n";
    ASSERT_TRUE(sandbox_.WriteFile(kList, text));
    // This frees the first table along with its values, so the pointer looked up above must not be
    // used from here on.
    hash.reset(R7_NewLastModHash(100000));
    QvFaultyFileSystem faulty;
    faulty.FailReadsOfAfterBytes("list.txt", 1 << 20);
    EXPECT_FALSE(R7_Read_FastFlat_FileIntoLastModHash(list_, hash.get()));
    EXPECT_NE(log_.Text().find("ERROR: R7_Read_FastFlat_FileIntoLastModHash,  could not "
                               "QvOpenFileReadOnly_FastFlat or read it whole, err=ERROR: could "
                               "not read on after byte"),
              std::string::npos);
}

}  // namespace
