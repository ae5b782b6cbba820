/*
 * Tests QvLocalDcCentralAuthority by calling its Post directly: a test builds a form, posts its
 * parts under an API path, and checks the status, the reply text and the files written below the
 * sandbox. The fixture gives every test a new sandbox, store, decoder and authority, so nothing
 * carries over between tests. Within one test the authority remembers earlier posts, so their
 * order matters. Form owns the bytes its parts point at; call Parts() after the last field is
 * added and keep the Form alive while the parts are used.
 */
#include "localdc_centralauthority.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "localdc_devkey.h"
#include "localdc_testencoder.h"
#include "qvdeployment.h"
#include "qvsandbox.h"

namespace {

constexpr char kHostGuid[] = "HG0123456789abcdefABCDEF";

// A form as parts; the strings back the views.
class Form {
public:
    Form& Text(const std::string& name, const std::string& value) {
        return Add(name, "", "", value);
    }
    Form& File(const std::string& name, const std::string& fileName, const std::string& bytes) {
        return Add(name, fileName, "binary", bytes);
    }
    // Keeps the bytes at the same index in contents_ as the part in parts_, and leaves the part's
    // view unset until Parts(). The order of the calls becomes the order of the fields, which the
    // authority checks.
    Form& Add(const std::string& name, const std::string& fileName, const std::string& contentType,
              const std::string& content) {
        contents_.push_back(content);
        QvLocalDcFormPart part;
        part.name = name;
        part.fileName = fileName;
        part.contentType = contentType;
        parts_.push_back(part);
        return *this;
    }
    // Parts with their views set (the strings no longer move).
    const std::vector<QvLocalDcFormPart>& Parts() {
        // Sets the views anew on every call, so a Form that was returned by value or extended
        // since still points into its own strings.
        for (size_t i = 0; i < parts_.size(); ++i)
            parts_[i].content = contents_[i];
        return parts_;
    }

private:
    std::vector<QvLocalDcFormPart> parts_;
    // A deque does not move its elements when one is appended, so views already handed out stay
    // valid; a growing vector would move the strings.
    std::deque<std::string> contents_;
};

// Pads with zeros to the nine digits of a length field: 5000 becomes "000001388" and 7 becomes
// "000000007".
std::string Hex9(size_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%09zx", value);
    return text;
}

// A combined done file around a qvff and an index, as the client lays it out.
std::string CombinedFile(const std::string& date, const std::string& qvff,
                         const std::string& index) {
    // With an eight-digit date, 72 bytes precede the qvff: 8 for the marker, 24 for the host GUID,
    // 8 for the date, 12 for each tagged length and 8 for "bsbsbsbs". The lengths must match the
    // strings appended after them.
    std::string bytes = std::string("qvcf_vr1") + kHostGuid + date + "qvx" + Hex9(qvff.size()) +
                        "qvy" + Hex9(index.size()) + "bsbsbsbs" + qvff + index + "qvcf_end";
    // The hash covers everything before it, the end marker included, so it must be computed last.
    return bytes + LocalDcSha1Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

class CentralAuthorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp keeps the test body from running, so a key that does not load
        // is not reported as a string of refused uploads.
        ASSERT_TRUE(decoder_.LoadPrivateKey(QvLocalDcDevelopmentPrivateKeyPem(), nullptr));
    }

    std::string DoneFileQvff(const std::string& doneFile) {
        QvTestDoneLineFields fields;
        fields.size = static_cast<int64_t>(doneFile.size());
        QvTestQvffInput input;
        input.data = doneFile;
        input.doneLine = MakeTestDoneLine(fields);
        return MakeTestQvff(input);
    }

    QvLocalDcAnswer PostCombined(const std::string& body, const std::string& date = "20260305") {
        Form form;
        form.Text("dstfilename", "qv_comb_" + date + "_1.qvcf")
            .Text("hguid", kHostGuid)
            .Text("version", "9.0.0.749")
            .Text("cluster_num", "100")
            .Text("qvsanity", QvLocalDcCentralAuthority::SanityCode(kHostGuid))
            .Text("qv_auth_token", "token")
            .Text("ibs_code", "none")
            .File("qvdata", "qvdataz.zip", body);
        return authority_.Post("api/upload_qvcomb", form.Parts());
    }

    // The verify elements go in unchanged, so they must already be well-formed. Despite its file
    // name the part carries plain XML, not an archive.
    QvLocalDcAnswer PostFileCheck(const std::string& verifyElements) {
        Form form;
        form.Text("version", "9.0.0.749")
            .Text("qvchk", "1234")
            .Text("hguid", kHostGuid)
            .Text("qv_auth_token", "token")
            .Text("ibs_code", "none")
            .File("qvdata", "qvdataz.zip",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<filecheck>\n<metainfo hguid=\"" +
                      std::string(kHostGuid) + "\" />\n\n" + verifyElements + "\n</filecheck>\n");
        return authority_.Post("api/filecheck", form.Parts());
    }

    // A file that does not exist yields an empty string, so a comparison with expected content
    // fails instead of stopping the test. Binary mode keeps the bytes exactly as stored.
    std::string Stored(const std::string& relative) {
        std::ifstream in(sandbox_.Root() + "/storage/ca/" + kHostGuid + "/" + relative,
                         std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The order of these members matters: store_ needs the root of the sandbox, and authority_ is
    // given pointers to store_ and decoder_, so they must be built before it and destroyed after
    // it.
    QvSandbox sandbox_;
    QvLocalDcQvffDecoder decoder_;
    QvLocalDcStore store_{sandbox_.Root() + "/storage"};
    QvLocalDcCentralAuthority authority_{&store_, &decoder_};
};

// Positions count from one: in a9993e36 the second character is 9, the fourth 9, the sixth e and
// the eighth 6, giving "99e6".
TEST_F(CentralAuthorityTest, SanityCodeIsTheSecondFourthSixthAndEighthCharacter) {
    // SHA-1 of "abc" begins a9993e36.
    EXPECT_EQ(QvLocalDcCentralAuthority::SanityCode("abc"), "99e6");
}

// The change of the private key as the client sends it, then each case
// changes one thing about it.
TEST_F(CentralAuthorityTest, FormsAreRefusedUnlessTheirFieldsComeInOrderAsTheyShould) {
    struct Field {
        std::string name;
        std::string fileName;
        std::string contentType;
        std::string value;
    };
    // The cases reach into this list by position, for example 2 for cluster_num and 7 for the file
    // part, so adding or moving a field means changing their indexes too.
    const std::vector<Field> valid = {
        {"hguid", "", "", kHostGuid},
        {"version", "", "", "9.0.0.749"},
        {"cluster_num", "", "", "100"},
        {"qvchk", "", "", "1234"},
        {"hexoldprivkey", "", "", ""},
        {"hexnewprivkey", "", "", "6b6579"},
        {"qvauthenticatemethod", "", "", "actualkey"},
        {"qvpostp", "qvdatap.zip", "binary", "-----BEGIN PUBLIC KEY-----\n"},
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<Field>&)> change;
        int status;
        const char* reason;
    } cases[] = {
        {"as sent", [](std::vector<Field>&) {}, 200, "stored"},
        {"two fields swapped", [](std::vector<Field>& f) { std::swap(f[0], f[1]); }, 400,
         "bad_form"},
        {"file part of another name", [](std::vector<Field>& f) { f[7].fileName = "qvdataz.zip"; },
         400, "bad_form"},
        {"file part of another type",
         [](std::vector<Field>& f) { f[7].contentType = "text/plain"; }, 400, "bad_form"},
        {"text field with a type", [](std::vector<Field>& f) { f[2].contentType = "text/plain"; },
         400, "bad_form"},
        {"a field missing", [](std::vector<Field>& f) { f.erase(f.begin() + 6); }, 400, "bad_form"},
        {"short host GUID", [](std::vector<Field>& f) { f[0].value = "HG0123"; }, 400, "bad_hguid"},
        {"cluster of two digits", [](std::vector<Field>& f) { f[2].value = "10"; }, 400,
         "bad_cluster_num"},
        {"key not hexadecimal", [](std::vector<Field>& f) { f[5].value = "key"; }, 400, "bad_form"},
    };
    // The unchanged form is the one case accepted, and the key it stores, 6b6579, is what the
    // steps after the loop build on. The other cases send an empty old key while that key is in
    // force, yet get form errors, so the form is checked before the old key.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Field> fields = valid;
        c.change(fields);
        Form form;
        for (const Field& f : fields)
            form.Add(f.name, f.fileName, f.contentType, f.value);
        QvLocalDcAnswer answer = authority_.Post("api/hostkey", form.Parts());
        EXPECT_EQ(answer.status, c.status) << answer.body;
        EXPECT_NE(answer.body.find("reason=\"" + std::string(c.reason) + "\""), std::string::npos)
            << answer.body;
    }
    // Read after the refused cases, so it also shows that none of them replaced the accepted form.
    EXPECT_NE(
        Stored("hostkey/form.json").find("{\"name\": \"hexnewprivkey\", \"value\": \"6b6579\"}"),
        std::string::npos);

    // The key now in force must be named to change it.
    const auto change = [&](const std::string& oldKey, const std::string& newKey) {
        std::vector<Field> fields = valid;
        fields[4].value = oldKey;
        fields[5].value = newKey;
        Form form;
        for (const Field& f : fields)
            form.Add(f.name, f.fileName, f.contentType, f.value);
        return authority_.Post("api/hostkey", form.Parts());
    };
    // "none" does not name 6b6579, the key in force. The refusal comes with status 200, so
    // checking the status alone would miss it.
    QvLocalDcAnswer wrong = change("none", "6c6c");
    EXPECT_EQ(wrong.status, 200);
    EXPECT_NE(wrong.body.find("result=\"false\" reason=\"invalid_oldkey\""), std::string::npos)
        << wrong.body;
    // These four steps build on one another: 6b6579 gives way to 6c6c, so 6b6579 is then refused
    // as the old key; 6c6c gives way to "none", which leaves no key in force, so the last change
    // passes with an empty old key.
    EXPECT_NE(change("6b6579", "6c6c").body.find("reason=\"stored\""), std::string::npos);
    EXPECT_NE(change("6b6579", "").body.find("invalid_oldkey"), std::string::npos);
    EXPECT_NE(change("6c6c", "none").body.find("reason=\"stored\""), std::string::npos);
    EXPECT_NE(change("", "6d").body.find("reason=\"stored\""), std::string::npos);  // none in force
}

TEST_F(CentralAuthorityTest, CombinedDoneFileIsCheckedStoredAndMayNotShrink) {
    const std::string doneFile(5000, 'd');
    const std::string qvff = DoneFileQvff(doneFile);
    ASSERT_FALSE(qvff.empty());
    const std::string combined = CombinedFile("20260305", qvff, "PKindex");

    std::string damaged = combined;
    // Index 100 lies beyond the 72 leading bytes, so the lengths and the first markers stay intact
    // and the hash is what fails. Flipping a bit alters the byte whatever its value.
    damaged[100] ^= 1;
    QvLocalDcAnswer refused = PostCombined(damaged);
    EXPECT_EQ(refused.status, 400);
    EXPECT_NE(refused.body.find("reason=\"sha1_mismatch\""), std::string::npos) << refused.body;

    QvLocalDcAnswer stored = PostCombined(combined);
    EXPECT_EQ(stored.status, 200) << stored.body;
    EXPECT_NE(stored.body.find("result=\"true\""), std::string::npos);
    EXPECT_EQ(Stored("qvcomb/qv_comb_20260305_1.qvcf"), combined);
    EXPECT_EQ(Stored("qvdone/qv_done_20260305_0.dat"), doneFile);

    // Complete and with a correct hash of its own, but its index has 2 bytes instead of 7. Being 5
    // bytes shorter than the stored file is the sole ground for the refusal.
    const std::string smaller = CombinedFile("20260305", qvff, "PK");
    QvLocalDcAnswer shrunk = PostCombined(smaller);
    EXPECT_EQ(shrunk.status, 409);
    EXPECT_NE(shrunk.body.find("reason=\"qvcf_shrunk_on_client\""), std::string::npos);
    EXPECT_EQ(Stored("qvcomb/qv_comb_20260305_1.qvcf"), combined);

    // Written out because PostCombined computes the matching code. The body is the very file
    // already stored, neither damaged nor shorter, so only the code can be at fault.
    Form wrongSanity;
    wrongSanity.Text("dstfilename", "qv_comb_20260305_1.qvcf")
        .Text("hguid", kHostGuid)
        .Text("version", "9.0.0.749")
        .Text("cluster_num", "100")
        .Text("qvsanity", "a9ae")
        .Text("qv_auth_token", "token")
        .Text("ibs_code", "none")
        .File("qvdata", "qvdataz.zip", combined);
    QvLocalDcAnswer insane = authority_.Post("api/upload_qvcomb", wrongSanity.Parts());
    EXPECT_EQ(insane.status, 400);
    EXPECT_NE(insane.body.find("reason=\"bad_qvsanity\""), std::string::npos) << insane.body;
}

TEST_F(CentralAuthorityTest, FileCheckComparesWithTheStoredCombinedFiles) {
    const std::string qvff = DoneFileQvff("lines");
    const std::string combined = CombinedFile("20260305", qvff, "PKindex");
    ASSERT_EQ(PostCombined(combined).status, 200);
    // The name has the qv_done form, but the sizes are those of the combined file and of the index
    // inside it; the authority has to find qv_comb_20260305_1.qvcf for qv_done_20260305_1.qvff.
    auto verify = [](const std::string& date, size_t qvcf, size_t index) {
        return "<verify filename=\"qv_done_" + date + "_1.qvff\" numbytesqvcf=\"" +
               std::to_string(qvcf) + "\" numbytes_qvindex=\"" + std::to_string(index) + "\" />\n";
    };

    QvLocalDcAnswer clean = PostFileCheck(verify("20260305", combined.size(), 7));
    EXPECT_EQ(clean.status, 200);
    EXPECT_NE(clean.body.find("<metainfo hguid=\"" + std::string(kHostGuid) +
                              "\" file_check_is_clean=\"true\""),
              std::string::npos)
        << clean.body;

    // Each element fails in its own way: the first claims 10 bytes more than the server holds, the
    // second names a date for which nothing was uploaded, and the third has the right file size
    // but an index of 8 bytes instead of 7.
    QvLocalDcAnswer unclean =
        PostFileCheck(verify("20260305", combined.size() + 10, 7) + verify("20260306", 500, 7) +
                      verify("20260305", combined.size(), 8));
    EXPECT_NE(unclean.body.find("file_check_is_clean=\"false\" failure_reason=\"qvcomb_shrunk\""),
              std::string::npos)
        << unclean.body;
    EXPECT_NE(unclean.body.find("<qvcomb_shrunk filename=\"qv_done_20260305_1.qvff\" "
                                "client_numbytes_qvcomb=\"" +
                                std::to_string(combined.size() + 10) + "\" ca_numbytes_qvcomb=\"" +
                                std::to_string(combined.size()) + "\"/>"),
              std::string::npos);
    EXPECT_NE(unclean.body.find("<verify_failed filename=\"qv_done_20260306_1.qvff\" "
                                "reason=\"not_on_server\"/>"),
              std::string::npos);
    EXPECT_NE(unclean.body.find("<verify_failed filename=\"qv_done_20260305_1.qvff\" "
                                "reason=\"size_mismatch\"/>"),
              std::string::npos);

    // The sizes agree again in the next request, so the instructions alone make the answer not
    // clean.
    authority_.SetFileCheckInstructions("<delete_qvdone filename=\"qv_done_20260301\" />\n");
    QvLocalDcAnswer instructed = PostFileCheck(verify("20260305", combined.size(), 7));
    EXPECT_NE(instructed.body.find("file_check_is_clean=\"false\""), std::string::npos);
    EXPECT_NE(instructed.body.find("<delete_qvdone filename=\"qv_done_20260301\" />"),
              std::string::npos);
}

// The host-information form of a computer.
Form SyncHostInfoForm(const std::string& hostGuid) {
    // The host GUID is the one value that varies, so answers to two computers differ through what
    // the authority knows of them.
    Form form;
    form.Text("hguid", hostGuid)
        .Text("version", "9.0.0.749")
        .Text("qvchk", "1234")
        .Text("cluster_num", "100")
        .Text("is_speed_test", "false")
        .Text("recommend_server_skip_write", "false")
        .Text("ibs_code", "none")
        .Text("nqhost_hex", "626f78")
        .Text("nqhost_dirty", "false")
        .Text("top_level_drive_name_hex", "none")
        .Text("num_qvcvt_requested", "20")
        .Text("totfiles", "1")
        .Text("curbytes", "0")
        .Text("totbytes", "2")
        .Text("lastbackup", "0")
        .Text("last_file_uploaded_gmt", "never")
        .Text("plat", "win32")
        .Text("speedthrottle", "100")
        .Text("kbitspersec", "0")
        .Text("backup_stage", "")
        .Text("previous_qvstorageid", "none")
        .Text("qvauthenticatemethod", "actualkey")
        .File("qvpostp", "qvdatap.zip", "PEM");
    return form;
}

TEST_F(CentralAuthorityTest, HostInformationAnswerCarriesTheAttributesATestSets) {
    std::string error;
    // Takes one name=value per line, ended by LF or CR LF. A bare name such as group_id leaves
    // that attribute out of the answer, as the last search shows.
    ASSERT_TRUE(authority_.SetHostInfoAttributes(
        "safety_frozen=frozen_by_support\nqvlogin=bob@example.com\r\ngroup_id\n", &error));
    // Refused for the space in the name. The attributes set before stay in force, since the answer
    // below still carries them.
    EXPECT_FALSE(authority_.SetHostInfoAttributes("bad name=1", &error));
    Form form = SyncHostInfoForm(kHostGuid);
    QvLocalDcAnswer answer = authority_.Post("api/sync_host_info", form.Parts());
    EXPECT_EQ(answer.status, 200) << answer.body;
    // The token and the time cannot be known beforehand, so only the start of the one and the
    // presence of the other are checked.
    for (const char* expected :
         {" result=\"true\"", " qv_auth_token=\"qvt", " safety_frozen=\"frozen_by_support\"",
          " qvlogin=\"bob@example.com\"", " qvserver_time=\"", " hostkey=\"false\""}) {
        EXPECT_NE(answer.body.find(expected), std::string::npos) << expected << answer.body;
    }
    EXPECT_EQ(answer.body.find("group_id"), std::string::npos) << answer.body;
    EXPECT_EQ(Stored("sync_host_info/userPub.pem"), "PEM");
}

// Each computer is answered as itself: the login of the account that holds
// it, and the private key and safety freeze its own requests changed.
TEST_F(CentralAuthorityTest, EachHostIsAnsweredWithItsOwnLoginKeyAndFreeze) {
    const std::string carols = "CA0123456789abcdefABCDEF";
    const std::string doras = "D00123456789abcdefABCDEF";
    const std::string nobodys = "0B0123456789abcdefABCDEF";
    authority_.SetHostLoginSource([&](const std::string& hostGuid) {
        return hostGuid == carols ? "carol@example.com"
               : hostGuid == doras ? "dora@example.com"
                                   : "";
    });
    auto answerOf = [&](const std::string& hostGuid) {
        Form form = SyncHostInfoForm(hostGuid);
        const QvLocalDcAnswer answer = authority_.Post("api/sync_host_info", form.Parts());
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.body;
    };
    // The space before and the space or slash after make a whole attribute match, so "key" would
    // not be found at the end of "hostkey".
    auto has = [](const std::string& answer, const std::string& attribute) {
        return answer.find(" " + attribute + " ") != std::string::npos ||
               answer.find(" " + attribute + "/") != std::string::npos;
    };
    // Must come before the unfreeze request: attributes set later override what a computer's own
    // request changed, as the end of this test shows.
    ASSERT_TRUE(authority_.SetHostInfoAttributes("safety_frozen=too_many_deletes", nullptr));

    // Carol's computer gets a private key and has its freeze lifted.
    Form key;
    key.Text("hguid", carols)
        .Text("version", "9.0.0.749")
        .Text("cluster_num", "100")
        .Text("qvchk", "1234")
        .Text("hexoldprivkey", "none")
        .Text("hexnewprivkey", "6b6579")
        .Text("qvauthenticatemethod", "actualkey")
        .File("qvpostp", "qvdatap.zip", "PEM");
    // A refused old key is also answered with status 200, so the real proof that the key was taken
    // is hostkey="true" in the answer below.
    EXPECT_EQ(authority_.Post("api/hostkey", key.Parts()).status, 200);
    // In this request the sanity code is computed from the address field, not from the host GUID
    // as in an upload.
    const std::string hexEmail = "636172006c";
    Form unfreeze;
    unfreeze.Text("version", "9.0.0.749")
        .Text("cluster_num", "100")
        .Text("hexemailaddr", hexEmail)
        .Text("hexpassword", "none")
        .Text("hexprivkey", "none")
        .Text("qvsanity", QvLocalDcCentralAuthority::SanityCode(hexEmail))
        .Text("hguid_making_request", carols)
        .Text("hguid_to_inherit_from", carols)
        .Text("qv_auth_token", "token")
        .Text("ibs_code", "ibs_" + std::string(24, '7'))
        .File("qvpostp", "qvdatap.zip", "PEM");
    const QvLocalDcAnswer unfrozen =
        authority_.Post("api/inherit_backup_state_client_unfreeze", unfreeze.Parts());
    ASSERT_NE(unfrozen.body.find("result=\"true\""), std::string::npos) << unfrozen.body;

    const std::string carol = answerOf(carols);
    const std::string dora = answerOf(doras);
    const std::string nobody = answerOf(nobodys);
    EXPECT_TRUE(has(carol, "qvlogin=\"carol@example.com\"")) << carol;
    EXPECT_TRUE(has(carol, "hostkey=\"true\"")) << carol;
    EXPECT_TRUE(has(carol, "safety_frozen=\"not_frozen\"")) << carol;
    EXPECT_TRUE(has(dora, "qvlogin=\"dora@example.com\"")) << dora;
    EXPECT_TRUE(has(dora, "hostkey=\"false\"")) << dora;
    EXPECT_TRUE(has(dora, "safety_frozen=\"too_many_deletes\"")) << dora;
    EXPECT_TRUE(has(nobody, "qvlogin=\"ann@example.com\"")) << nobody;

    // What a test sets afterwards holds for every computer again.
    ASSERT_TRUE(authority_.SetHostInfoAttributes(
        "safety_frozen=frozen_again\nqvlogin=support@example.com", nullptr));
    for (const std::string& hostGuid : {carols, doras, nobodys}) {
        const std::string answer = answerOf(hostGuid);
        EXPECT_TRUE(has(answer, "safety_frozen=\"frozen_again\"")) << answer;
        EXPECT_TRUE(has(answer, "qvlogin=\"support@example.com\"")) << answer;
    }
    // The attributes just set do not name hostkey, so the key Carol's computer stored still
    // decides it.
    EXPECT_TRUE(has(answerOf(carols), "hostkey=\"true\""));
}

TEST_F(CentralAuthorityTest, ClientVersionReportIsUnscrambledAndAnsweredWithTheFile) {
    // The suite's method B substitution of "<info a=\"1\" />".
    std::string report = "<info a=\"1\" />";
    // Each byte is replaced by the table entry at its position plus its value, modulo 256. '<' has
    // code 60 and stands at position 0, so it takes entry 60; 'i' has code 105 and stands at
    // position 1, so it takes entry 106.
    for (size_t i = 0; i < report.size(); ++i) {
        report[i] = static_cast<char>(
            kQvMethodBEncodingTable[(i + static_cast<unsigned char>(report[i])) % 256]);
    }
    Form form;
    form.Text("hguid", kHostGuid)
        .Text("version", "9.0.0.749")
        .Text("qvchk", "1234")
        .Text("ibs_code", "none")
        .File("qvpostinfo", "qvdatap.zip", report);
    QvLocalDcAnswer answer = authority_.Post("api/clientversion.xml", form.Parts());
    EXPECT_EQ(answer.status, 200) << answer.body;
    // The reply is the version file as it stands, so whether the report was unscrambled shows only
    // in the stored copy.
    EXPECT_EQ(answer.body, QvLocalDcCentralAuthority::DefaultClientVersionFile());
    EXPECT_EQ(Stored("clientversion/report.xml"), "<info a=\"1\" />");
}

TEST_F(CentralAuthorityTest, TestPostEchoesItsFields) {
    Form form;
    // The quotation mark must come back escaped, or it would end the attribute early.
    form.Text("firstParam", "abc").Text("secondParam", "x\"y");
    QvLocalDcAnswer answer = authority_.Post("api/test_post", form.Parts());
    EXPECT_EQ(answer.body,
              "<test_post_reply result=\"true\" num_fields=\"2\" firstParam=\"abc\" "
              "secondParam=\"x&quot;y\"/>\n");
}

}  // namespace
