// The restore download worker against the local data centre started as a
// real process: the instruction it accepts, each reply it can get, the files
// it leaves, and a whole restore fetched range by range.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "qvfaultyfilesystem.h"
#include "qvhttp.h"
#include "qvhttp_restore_test_support.h"
#include "qvhttptransfer.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "upload/qvzip.h"

namespace {

// Ends with a backslash because Path() joins a bare file name straight onto it. The refusal cases
// further down show that the worker takes data and results files only directly in this folder, not
// elsewhere and not in a sub-folder.
constexpr char kFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvfetchprefetch\\";

// Both globals are written by the observer below. SetUp resets only the counter, so g_lastSettings
// may still hold an earlier test's request and means something only after a Pull that has sent
// one.
int g_requests = 0;
QvHttpTransferSettings g_lastSettings;

// Called for the requests made through QvHttpTransfer while the fixture has it installed. It
// counts them and keeps the latest settings, which is how the tests see retries, the final URL and
// the time-out without asking the server.
void CountRequests(const QvHttpTransferSettings& settings) {
    ++g_requests;
    g_lastSettings = settings;
}

// Each test writes an instruction file, runs the worker on it with Pull, then reads back the
// results file and the data file. The file names are fixed, so a second Pull in the same test
// replaces what the first one left; read Data() and Results() before pulling again.
class QvHttpFetchWorkerTest : public QvHttpRestoreTest {
protected:
    void SetUp() override {
        g_requests = 0;
        QvHttpTransfer::SetObserverForTesting(&CountRequests);
        // The downloader makes the folder before it starts its workers.
        ASSERT_TRUE(QvFile::MakeSureDirectoryExists(kFolder));
    }
    void TearDown() override {
        // The observer is static state of QvHttpTransfer and would outlive this fixture, so it is
        // taken off before the base class cleans up.
        QvHttpTransfer::SetObserverForTesting(nullptr);
        QvHttpRestoreTest::TearDown();
    }

    // A backed-up file and a ready restore of it: rid_ and archive_.
    void StartWithRestore() {
        StartWithRestoreAccount();
        // The content is 5003 bytes with a distinct ending, enough for the byte ranges the tests
        // ask for to be cut from a real archive.
        BackUp({{"C:\\Users\\ann\\a.txt", std::string(5000, 'a') + "end"}});
        rid_ = PrepareRestore({{"display_filename", "r.zip"}});
        // The archive is read from the data centre's own store, so the bytes the worker fetches
        // are compared with a copy that never went through the worker.
        archive_ = StoredFile("restores/" + rid_ + "/archive.zip");
        ASSERT_EQ(static_cast<int64_t>(archive_.size()), lastZipSize_);
        // Backing up and preparing the restore may send counted requests too. Starting again from
        // zero leaves only the worker's own in the count.
        g_requests = 0;
    }

    static std::string Path(const std::string& name) { return std::string(kFolder) + name; }

    // The attributes of an instruction for the range, as the downloader
    // writes them; any may be replaced or (with the value "<none>") left out.
    std::map<std::string, std::string> Attributes(int64_t first, int64_t count) const {
        // A range is a start and a length: Attributes(10, 1000) asks for the bytes 10 to 1009. The
        // map makes it easy for a test to replace one value before the file is written.
        return {
            {"which_thread", "000"},
            {"instruction_num", "000"},
            {"hex_emailaddr", HexEmail()},
            {"api", "restorezipdownloadex"},
            {"gmt_started", "20240229123456"},
            {"localtime_started", "20240229123456"},
            {"url", CaUrl() + "api/restorezipdownloadex"},
            {"hguid", kHostGuid},
            {"rid", rid_},
            {"start_byte_index", std::to_string(first)},
            {"num_bytes", std::to_string(count)},
            {"my_xml_in_file", Path("qvd_000_instru_1_00001_qvd.xml")},
            {"data_received_in_file", Path("qvd_000_trdata_1_00001_qvd.dat")},
            {"output_result_in_file", Path("qvd_000_output_1_00001_qvd.xml")},
            {"ask_to_stop_fname", Path("qvd_000_askstp_1_00001_qvd.dat")},
            {"timeout_millisec", "60000"},
        };
    }

    // Writes the instruction file in the downloader's layout.
    void WriteInstruction(const std::map<std::string, std::string>& attributes) {
        // A std::map walks its keys alphabetically, so this list is what gives the file its
        // attribute order. An attribute whose name is not listed here is silently not written.
        static const char* kOrder[] = {
            "which_thread",   "instruction_num",       "api",
            "gmt_started",    "localtime_started",     "url",
            "hex_emailaddr",  "hguid",                 "rid",
            "start_byte_index", "num_bytes",           "my_xml_in_file",
            "data_received_in_file", "output_result_in_file", "ask_to_stop_fname",
            "timeout_millisec"};
        std::string xml =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvfetch_thread_instruction \n";
        for (const char* name : kOrder) {
            auto found = attributes.find(name);
            if (found != attributes.end() && found->second != "<none>")
                xml += std::string(" ") + name + "=\"" + found->second + "\"\n";
        }
        xml += " />\n</contents>\n";
        WriteInstructionText(xml);
    }
    // Writes any text as the instruction, for files that are not well formed. It returns void
    // because ASSERT_TRUE can be used only in such functions.
    void WriteInstructionText(const std::string& text) {
        ASSERT_TRUE(sandbox_.WriteFile(Path("qvd_000_instru_1_00001_qvd.xml"), text));
    }

    // Runs the worker on the instruction: its result.
    bool Pull(const char* password = kPassword, const char* token = "NULL") {
        // Cleared so that the text a test finds here comes from this run. The results path is also
        // passed as an argument, next to the one in the instruction, so the worker can report even
        // when the instruction is unreadable or names a path it refuses. The default token is the
        // text "NULL", not a null pointer, and with it the password decides the sign-in.
        error_.Clear();
        return QvHttp::Qvfetch_thread_pull("qvfetch_thread00", Path("qvd_000_instru_1_00001_qvd.xml").c_str(),
                                           password, token, &error_,
                                           Path("qvd_000_output_1_00001_qvd.xml").c_str());
    }

    std::string Results() const { return sandbox_.ReadFile(Path("qvd_000_output_1_00001_qvd.xml")); }
    std::string Data() const { return sandbox_.ReadFile(Path("qvd_000_trdata_1_00001_qvd.dat")); }
    bool DataFileExists() const {
        return QvFile::FileExists(Path("qvd_000_trdata_1_00001_qvd.dat").c_str());
    }

    // Not empty, so that tests which prepare no restore still write a filled-in rid attribute and
    // are refused for the reason they mean to check.
    std::string rid_ = "r-none";
    std::string archive_;
    QvString error_;
};

TEST_F(QvHttpFetchWorkerTest, StoresTheWholeReplyAndAnswersTrue) {
    StartWithRestore();
    // The URL names the download path or not: the same endpoint is reached.
    for (const std::string& url : {CaUrl() + "api/restorezipdownloadex", CaUrl()}) {
        // Starts at 10 instead of 0, so a worker that ignored the start index would deliver the
        // wrong bytes.
        auto attributes = Attributes(10, 1000);
        attributes["url"] = url;
        WriteInstruction(attributes);
        ASSERT_TRUE(Pull()) << url;
        EXPECT_EQ(Results(), "TRUE:___interpretNum_1");
        const std::string data = Data();
        // The reply is the range plus 80 bytes: a 24-byte header, the 1000 bytes asked for, 48
        // bytes, and the 8-byte trailer that starts at 24 + 1000 + 48 = 1072.
        ASSERT_EQ(data.size(), 1080u);
        EXPECT_EQ(data.substr(0, 8), "qvftpdat") << "the header is kept";
        EXPECT_EQ(data.substr(24, 1000), archive_.substr(10, 1000));
        EXPECT_EQ(data.substr(1072), "qvftpend") << "the trailer is kept";
        // Holds for both URLs of the loop: given only the root, the worker adds the download path
        // itself.
        EXPECT_EQ(g_lastSettings.url, CaUrl() + "api/restorezipdownloadex");
    }
    // Data and results are first written under a .tmp name and then moved into place, so after a
    // success neither temporary name may remain.
    EXPECT_FALSE(QvFile::FileExists(Path("qvd_000_trdata_1_00001_qvd.dat.tmp").c_str()));
    EXPECT_FALSE(QvFile::FileExists(Path("qvd_000_output_1_00001_qvd.xml.tmp").c_str()));

    // An account token signs the download in without the password.
    WriteInstruction(Attributes(0, 100));
    // The password passed with the token is empty, so only the token can have signed this request
    // in.
    const std::string token = SignIn();
    EXPECT_TRUE(Pull("", token.c_str()));
    EXPECT_EQ(Data().substr(24, 100), archive_.substr(0, 100));
}

TEST_F(QvHttpFetchWorkerTest, InstructionsItRefuses) {
    // An account without a restore is enough, since each instruction here has to be refused before
    // the worker contacts the server.
    StartWithRestoreAccount();
    const std::string fallback = "FALSE:error_instruction_file_";
    // These two helpers start from a valid instruction and spoil a single attribute, so a refusal
    // can be put down to that attribute alone.
    auto without = [&](const char* name) {
        auto attributes = Attributes(0, 10);
        attributes[name] = "<none>";
        return attributes;
    };
    auto with = [&](const char* name, const std::string& value) {
        auto attributes = Attributes(0, 10);
        attributes[name] = value;
        return attributes;
    };
    // The padding keeps the two-element file clear of the size check that refuses 99 bytes. An
    // element is 108 bytes long, so the file has 11 + 2 * 108 = 227 and reaches the element count.
    const std::string element =
        "<qvfetch_thread_instruction which_thread=\"0\" " + std::string(60, ' ') + "/>\n";
    const std::string contents = "<contents>\n";
    // A case gives either raw text or attributes. An empty text selects the attributes, so an
    // empty instruction file cannot be expressed in this table.
    const struct {
        const char* name;
        std::string text;  // the instruction file; "" for the attributes below
        std::map<std::string, std::string> attributes;
        std::string results;
    } cases[] = {
        {"99 bytes", std::string(99, ' '), {},
         fallback + "too_small: " + Path("qvd_000_instru_1_00001_qvd.xml") + "___interpretNum_10"},
        {"no element", contents + std::string(120, ' '), {},
         fallback + "contained_zero_qvfetch_thread_instruction: " +
             Path("qvd_000_instru_1_00001_qvd.xml") + "___interpretNum_10"},
        {"two elements", contents + element + element, {},
         fallback + "contained_wrong_num_thread_instruction: " +
             Path("qvd_000_instru_1_00001_qvd.xml") + "___interpretNum_10"},
        {"an attribute missing", "", without("rid"),
         fallback + "bad_param_missing_in_thread_instruction: rid___interpretNum_10"},
        {"an attribute empty", "", with("ask_to_stop_fname", ""),
         fallback + "bad_param_too_short_in_thread_instruction: ask_to_stop_fname"
                    "___interpretNum_10"},
        {"a data file elsewhere", "", with("data_received_in_file", "C:\\Users\\ann\\x.dat"),
         fallback + "bad_path_in_thread_instruction: data_received_in_file___interpretNum_10"},
        {"a data file leaving the folder", "",
         with("data_received_in_file", Path("..\\..\\x.dat")),
         fallback + "bad_path_in_thread_instruction: data_received_in_file___interpretNum_10"},
        {"a results file in a sub-folder", "",
         with("output_result_in_file", Path("sub\\out.xml")),
         fallback + "bad_path_in_thread_instruction: output_result_in_file___interpretNum_10"},
        {"the results file is the instruction", "",
         with("output_result_in_file", Path("qvd_000_instru_1_00001_qvd.xml")),
         fallback + "bad_path_in_thread_instruction: output_result_in_file___interpretNum_10"},
        {"the data file is the instruction (other case)", "",
         with("data_received_in_file", Path("QVD_000_INSTRU_1_00001_qvd.xml")),
         fallback + "bad_path_in_thread_instruction: data_received_in_file___interpretNum_10"},
        {"the data file is the results file", "",
         with("data_received_in_file", Path("qvd_000_output_1_00001_qvd.xml")),
         fallback + "bad_path_in_thread_instruction: data_received_in_file___interpretNum_10"},
    };
    for (const auto& c : cases) {
        if (c.text.empty())
            WriteInstruction(c.attributes);
        else
            WriteInstructionText(c.text);
        // Read back before the run because two cases name the instruction itself as an output
        // file, one of them in other letter case; the comparison after the run shows that it was
        // left alone.
        const std::string instruction = sandbox_.ReadFile(Path("qvd_000_instru_1_00001_qvd.xml"));
        EXPECT_FALSE(Pull()) << c.name;
        // Read from the path that Pull passes as an argument, so the refusal is found there even
        // when the instruction's own output_result_in_file is the bad value.
        EXPECT_EQ(Results(), c.results) << c.name;
        EXPECT_EQ(sandbox_.ReadFile(Path("qvd_000_instru_1_00001_qvd.xml")), instruction)
            << c.name << ": the worker never writes over its input";
        EXPECT_NE(std::string(error_.GetCStr()).find("qvfetch_thread00_processid="),
                  std::string::npos)
            << c.name << ": the failure line goes to the caller";
        // The counter is not reset after the account is set up, so this also relies on that set-up
        // sending no counted request.
        EXPECT_EQ(g_requests, 0) << c.name;
        EXPECT_FALSE(DataFileExists()) << c.name;
    }
}

TEST_F(QvHttpFetchWorkerTest, UnreadableInstructionIsTriedTwelveTimes) {
    StartWithRestoreAccount();
    const int64_t sleptBefore = sandbox_.Clock().SleptMilliseconds();
    // No instruction was written in this test, so each read fails.
    EXPECT_FALSE(Pull());
    EXPECT_EQ(Results(), "FALSE:error_instruction_file_could_not_read_A: " +
                             Path("qvd_000_instru_1_00001_qvd.xml") + "___interpretNum_10");
    // Twelve tries have eleven pauses of 200 ms between them, 2200 ms in all. A pause after the
    // last try would make it 2400.
    EXPECT_EQ(sandbox_.Clock().SleptMilliseconds() - sleptBefore, 11 * 200);
}

TEST_F(QvHttpFetchWorkerTest, RepliesThatAreNoGoodPiece) {
    StartWithRestore();
    // Ranges are placed relative to the real archive size. For the N + 79 case, 11 bytes are asked
    // for where 10 are left, so the reply is 10 + 80 = 90 bytes, which is 11 + 79.
    const int64_t size = static_cast<int64_t>(archive_.size());
    const struct {
        const char* name;
        int64_t first;
        int64_t count;
        const char* password;
        std::string results;
        int requests;
    } cases[] = {
        // A wrong password: the 24-byte error reply, not tried again.
        {"f_passwd", 0, 10, "wrong", "FALSE:f_passwd_err___interpretNum_6", 1},
        // A range past the end comes back empty, ten times over.
        {"0 bytes", size, 10, kPassword, "FALSE:unknown_error___interpretNum_10", 10},
        // One byte more than the archive has: N + 79 bytes come back.
        {"N + 79 bytes", size - 10, 11, kPassword,
         "FALSE:incorrect_numbytes_returned___interpretNum_10", 1},
        {"another error code", -1, 10, kPassword, "FALSE:well_formed_err_f_badrng___interpretNum_10",
         1},
    };
    for (const auto& c : cases) {
        // Counted per case, because the number of requests is what separates a reply that is final
        // from one that is tried again.
        g_requests = 0;
        auto attributes = Attributes(0, c.count);
        // A negative first is only a marker in the table. It puts the word "minus" in the
        // instruction, which the worker passes on and the server answers with its own error code.
        attributes["start_byte_index"] = c.first < 0 ? "minus" : std::to_string(c.first);
        WriteInstruction(attributes);
        EXPECT_FALSE(Pull(c.password)) << c.name;
        EXPECT_EQ(Results(), c.results) << c.name;
        EXPECT_EQ(g_requests, c.requests) << c.name;
        EXPECT_FALSE(DataFileExists()) << c.name;
    }
}

TEST_F(QvHttpFetchWorkerTest, WrongSha1IsAskedForAgainUpToTenTimes) {
    StartWithRestore();
    WriteInstruction(Attributes(0, 500));
    // Three spoiled replies and then a good one, hence four requests and a true result.
    SetFault("api/restorezipdownloadex:badsum,times=3");
    EXPECT_TRUE(Pull());
    EXPECT_EQ(g_requests, 4);
    EXPECT_EQ(Results(), "TRUE:___interpretNum_1");
    EXPECT_EQ(Data().substr(24, 500), archive_.substr(0, 500));

    g_requests = 0;
    // Without a times limit the fault stays on, so the worker runs through its ten attempts and
    // gives up.
    SetFault("api/restorezipdownloadex:badsum");
    EXPECT_FALSE(Pull());
    EXPECT_EQ(g_requests, 10);
    EXPECT_EQ(Results(), "FALSE:unknown_error___interpretNum_10");
    EXPECT_NE(Log().find("sha1_did_not_match on_ZZZBR"), std::string::npos);
    EXPECT_NE(Log().find("downloadAttempt=10 - about to retry"), std::string::npos);
}

TEST_F(QvHttpFetchWorkerTest, NetworkFailuresAndTimeOuts) {
    StartWithRestore();
    // A time-out that is no number is 320 seconds.
    auto attributes = Attributes(0, 10);
    // A time-out that cannot be read does not make the instruction invalid; the download still
    // goes through.
    attributes["timeout_millisec"] = "abc";
    WriteInstruction(attributes);
    EXPECT_TRUE(Pull());
    EXPECT_EQ(g_lastSettings.timeout.seconds, 320);

    // The worker waits one second while the server holds the reply for up to 120, so the time-out
    // is certain to come first.
    attributes["timeout_millisec"] = "1000";
    WriteInstruction(attributes);
    // Held, unanswered, until the worker has given up on it.
    SetFault("api/restorezipdownloadex:hold=120000,times=1");
    EXPECT_FALSE(Pull());
    // One released request proves that it had reached the server, so the failure was a time-out
    // waiting for the reply and not a failed connection.
    EXPECT_EQ(Release(), 1) << "the request was not held";
    EXPECT_EQ(Results(), "FALSE:datacenter_timeout___interpretNum_5");

    SetFault("api/restorezipdownloadex:status=500,times=1");
    g_requests = 0;
    EXPECT_FALSE(Pull());
    // A status of 500 ends the run at once, unlike a wrong checksum or an empty range, which are
    // asked for again.
    EXPECT_EQ(g_requests, 1);
    EXPECT_EQ(Results(), "FALSE:error_instruction_file_could_not_read_B: " +
                             Path("qvd_000_instru_1_00001_qvd.xml") + "___interpretNum_5");
}

TEST_F(QvHttpFetchWorkerTest, DataFileThatCannotBeStored) {
    StartWithRestore();
    WriteInstruction(Attributes(0, 10));
    {
        // The faults last as long as this object, hence the inner blocks. Only names with
        // "_trdata_" fail to open, so the worker can still write the results file that is read
        // below.
        QvFaultyFileSystem files;
        files.FailOpens(1, 5, "_trdata_");
        EXPECT_FALSE(Pull());
        EXPECT_EQ(Results(), "FALSE:mystery_could_not_write_file___interpretNum_10");
    }
    {
        QvFaultyFileSystem files;
        // Only the first move fails, and that is the data file's. The results file is moved later
        // and arrives, which also shows that the worker does not try the data move a second time.
        files.FailMoves(1, 1);
        EXPECT_FALSE(Pull());
        EXPECT_EQ(Results(), "FALSE:could_not_atomic_move_final_file___interpretNum_10");
    }
    // After a failed move the temporary data file is removed as well, so no partial download stays
    // behind under either name.
    EXPECT_FALSE(DataFileExists());
    EXPECT_FALSE(QvFile::FileExists(Path("qvd_000_trdata_1_00001_qvd.dat.tmp").c_str()));
}

TEST_F(QvHttpFetchWorkerTest, ResultsFileIsRetriedThenGivenUp) {
    StartWithRestoreAccount();
    const std::string results = Path("qvd_000_output_9_qvd.xml");
    {
        QvFaultyFileSystem files;
        // The first 21 moves fail and the 22nd succeeds, which is the last one the writer tries:
        // with 22 failures, as below, it gives up and returns false.
        files.FailMoves(1, 21);
        EXPECT_TRUE(QvHttp::WriteFetchThreadResultsFile(results.c_str(), "w", "7", false, "r", 3));
        EXPECT_EQ(files.MoveCalls(), 22);
    }
    // Built from the arguments: false gives "FALSE:", then comes the reason "r", then the number
    // 3.
    EXPECT_EQ(sandbox_.ReadFile(results), "FALSE:r___interpretNum_3");
    {
        QvFaultyFileSystem files;
        files.FailMoves(1, 22);
        EXPECT_FALSE(QvHttp::WriteFetchThreadResultsFile(results.c_str(), "w", "7", true, "", 1));
    }
    EXPECT_NE(Log().find("w_processid=7 - ERROR utterly failed to atomic move to results File: " +
                         results),
              std::string::npos);
}

// Three files backed up through the vault come back byte for byte from a
// restore fetched range by range by the worker.
TEST_F(QvHttpFetchWorkerTest, BackedUpFilesComeBackFromTheirRestore) {
    StartWithRestoreAccount();
    // Chosen for what could get lost on the way: CRLF line ends, bytes above 0x7f, a file with no
    // content, and a second drive. The explicit length 4 fixes how many bytes of the literal are
    // taken.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"C:\\Users\\ann\\Documents\\letter.txt", "Dear Bob,\r\nthe backup works.\r\n"},
        {"C:\\Users\\ann\\Pictures\\photo.jpg", std::string("\xff\xd8\xff\xe0", 4) + std::string(40000, '\x7f')},
        {"D:\\Projects\\empty.dat", ""},
    };
    BackUp(files);
    PrepareRestore({{"display_filename", "ann_restore.zip"}, {"date", 1709210000000}});

    const std::string token = SignIn();
    QvString caUrl;
    QvHttp::GetClusterAuthorityUrlFromApiUrl(ApiUrl().GetCStr(), &caUrl);
    QvString reply;
    QvString newest;
    QvStringVector ready;
    // The list of restores supplies the rid and the size, as it would for a client that did not
    // prepare the restore itself.
    ASSERT_EQ(QvHttp::QvDownloadZip_GetListOfRestores_Via_authToken(
                  caUrl.GetCStr(), HexEmail().c_str(), token.c_str(), &reply, &newest, &ready,
                  nullptr),
              kQvRestoreListSuccess);
    EXPECT_EQ(Text(newest), "ann_restore.zip");
    QvString rid;
    QvString zipSize;
    ASSERT_TRUE(QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "rid", &rid));
    ASSERT_TRUE(QvFile::GetUniqueStrAttrFromXmlSnippet(reply.GetCStr(), "zipsize", &zipSize));
    // Attributes() reads this member, so it has to be set before the first instruction is built.
    rid_ = rid.GetCStr();

    const int64_t size = zipSize.ToInt64();
    constexpr int64_t kRange = 16384;
    std::string archive;
    for (int64_t first = 0; first < size; first += kRange) {
        // The last range is cut to what is left, since asking past the end is an error. With a
        // size of 40000 the counts would be 16384, 16384 and 7232.
        const int64_t count = std::min(kRange, size - first);
        auto attributes = Attributes(first, count);
        attributes["url"] = caUrl.GetCStr();
        WriteInstruction(attributes);
        ASSERT_TRUE(Pull("", token.c_str())) << Results();
        // Takes only the payload, skipping the 24-byte header and leaving out what follows it. The
        // ranges are fetched in ascending order, so appending rebuilds the archive.
        archive += Data().substr(24, static_cast<size_t>(count));
    }
    ASSERT_TRUE(sandbox_.WriteFile("C:\\Users\\ann\\restore.zip", archive));
    const QvString zipPath("C:\\Users\\ann\\restore.zip");
    const QvString destination("C:\\Users\\ann\\Restored");
    ASSERT_TRUE(QvZip::QvSimpleUnZipToDir(&zipPath, &destination));
    // The unpacker drops each entry's first folder, the drive letter.
    EXPECT_EQ(sandbox_.ReadFile("C:\\Users\\ann\\Restored\\Users\\ann\\Documents\\letter.txt"),
              files[0].second);
    EXPECT_EQ(sandbox_.ReadFile("C:\\Users\\ann\\Restored\\Users\\ann\\Pictures\\photo.jpg"),
              files[1].second);
    // Checked separately so that the comparison with an empty text is not the only evidence that
    // the empty file was restored.
    EXPECT_TRUE(QvFile::FileExists("C:\\Users\\ann\\Restored\\Projects\\empty.dat"));
    EXPECT_EQ(sandbox_.ReadFile("C:\\Users\\ann\\Restored\\Projects\\empty.dat"), "");
}

}  // namespace
