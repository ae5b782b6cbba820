/*
 * Answers the form posts that a client sends to the data centre. Post finds the path in a table,
 * checks the fields that several forms share and passes a Request to one handler, which checks its
 * own payload, stores what it keeps under the host and builds the reply. CombinedDoneFile writes
 * the files that FileCheck and DownloadOneDoneFile read back. HostKey and Unfreeze set attributes
 * of a single host, which SyncHostInfo reports later through HostInfoOf. The settings, the
 * attributes and the keys in force are shared between requests under mutex_, which is not
 * recursive.
 */
#include "localdc_centralauthority.h"
#include "localdc_inherit.h"

#include <openssl/rand.h>
#include <strings.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>

#include "localdc_reply.h"
#include "localdc_restorearchive.h"
#include "qvdeployment.h"
#include "qvversion.h"

namespace {

// ReadCombinedFile also cuts this many characters out of the qvcf header, where they fill bytes 8
// to 31, so the date that follows starts at byte 32.
constexpr size_t kHostGuidLength = 24;

// The three-field header that frames the extras archive and the two parts of
// a combined done file: "qvx" and a length, "qvy" and a length (each nine
// lower-case hexadecimal digits), "bsbsbsbs".
constexpr size_t kFrameHeaderSize = 32;

// The combined done file (qvcf): "qvcf_vr1", the host GUID, the push date,
// the frame header with the lengths of the qvff and of the zipped index, the
// two parts, "qvcf_end", and the SHA-1 text of everything before it.
constexpr size_t kQvcfHeaderSize = 72;
constexpr size_t kQvcfEndMarkerSize = 8;
constexpr size_t kSha1TextSize = 40;
constexpr size_t kQvcfOverhead = kQvcfHeaderSize + kQvcfEndMarkerSize + kSha1TextSize;  // 120

// The login of a host no account holds (tests that store without accounts).
constexpr char kLoginWithoutAccount[] = "ann@example.com";

// An empty text is refused, so a caller that also bounds the length can pass the text to std::stoi
// or std::stoull without an exception.
bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An empty text passes, unlike in IsDigits. HostKey relies on this, since an empty key means no
// key there; a caller that needs a value tests for emptiness or size itself.
bool IsLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The mask turns a negative char into 128 to 255, because std::isalnum is undefined for other
// negative values than EOF.
bool IsHostGuid(std::string_view text) {
    return text.size() == kHostGuidLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(c & 0xff); });
}

// The empty test must come first, as name[0] is read next. A digit or a hyphen may follow but not
// lead, so "a-1" passes and "1a" does not.
bool IsXmlName(const std::string& name) {
    if (name.empty() || !(std::isalpha(name[0] & 0xff) || name[0] == '_'))
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(c & 0xff) || c == '_' || c == '-'; });
}

// A length field of the frame header: the prefix and nine lower-case
// hexadecimal digits.
bool ReadLengthField(std::string_view field, const char* prefix, size_t* length) {
    // The size of 12 is the three-letter prefix plus nine digits: "qvx00000001f" gives 31. Nine
    // digits stay below 2 to the power of 36, so two such lengths and the frame's overhead add up
    // in a 64-bit size_t without wrapping.
    if (field.size() != 12 || field.substr(0, 3) != prefix || !IsLowerHex(field.substr(3)))
        return false;
    *length = std::stoul(std::string(field.substr(3)), nullptr, 16);
    return true;
}

// The value of an attribute inside one element's text ("" when absent).
std::string AttributeOf(std::string_view element, const std::string& name) {
    // The leading space keeps a name from matching the tail of a longer one, as "filename" would
    // inside "dstfilename". The value is returned as it is written, with no entities decoded.
    const std::string key = " " + name + "=\"";
    size_t at = element.find(key);
    if (at == std::string_view::npos)
        return "";
    at += key.size();
    size_t end = element.find('"', at);
    return end == std::string_view::npos ? "" : std::string(element.substr(at, end - at));
}

// Every element "<tag ...>" of an XML text, in order.
std::vector<std::string_view> ElementsNamed(std::string_view xml, const std::string& tag) {
    std::vector<std::string_view> elements;
    // The trailing space asks for the whole tag name, so "verify" does not match "<verify_failed
    // ". An element without attributes and without that space is passed over.
    const std::string start = "<" + tag + " ";
    for (size_t at = xml.find(start); at != std::string_view::npos; at = xml.find(start, at + 1)) {
        size_t end = xml.find('>', at);
        // An element that is not closed ends the search, and those found before it are still
        // returned. The results are views into xml and last only as long as its text.
        if (end == std::string_view::npos)
            break;
        elements.push_back(xml.substr(at, end + 1 - at));
    }
    return elements;
}

// Milliseconds since the Unix epoch as decimal text. SyncHostInfo sends it as it is, and
// CombinedDoneFile turns it back into a number for the arrival time.
std::string NowGmtMillisText() {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// An account token as the service hands them out: "qvt", the GMT time it
// was made ("YYYYMMDDhhmmss", characters 3 to 16) and random digits.
std::string NewAuthToken() {
    // The stamp takes 14 digits and a terminating zero, which fit in 16 bytes. The whole token is
    // 3 + 14 + 1 + 24 = 42 characters long.
    char stamp[16];
    std::time_t now = std::time(nullptr);
    std::tm gmt{};
    gmtime_r(&now, &gmt);
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &gmt);
    unsigned char random[12] = {};
    RAND_bytes(random, sizeof random);
    std::string token = std::string("qvt") + stamp + "_";
    for (unsigned char byte : random) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    return token;
}

// Undoes the scrambling of the client-version report (the suite's method B
// substitution, position-dependent, over the deployment's table).
std::string UnscrambleReport(std::string_view scrambled) {
    // The encoding table is turned round, which works only while it holds each byte value once.
    // The loop below then undoes table[(c + i) & 0xff]: a '<' (60) at position 3 was written as
    // table[63], decodes to 63, and 63 - 3 gives 60 again. Past position 255 the subtraction
    // wraps, and the mask brings the result back into a byte.
    unsigned char decoding[256];
    for (int i = 0; i < 256; ++i)
        decoding[kQvMethodBEncodingTable[i]] = static_cast<unsigned char>(i);
    std::string report(scrambled);
    for (size_t i = 0; i < report.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(report[i]);
        report[i] = static_cast<char>((decoding[byte] - i) & 0xff);
    }
    return report;
}

}  // namespace

// What Post hands to a handler. The parts are borrowed from the caller of Post, so a Request must
// not outlive that call.
struct QvLocalDcCentralAuthority::Request {
    const char* replyElement;
    const char* folder;  // storage folder under the host; null: nothing stored
    const std::vector<QvLocalDcFormPart>* parts;
    // Post has checked that this is 24 letters and digits when the form's row names a host GUID
    // field. It is "" for api/test_post, which has none and stores nothing.
    std::string hostGuid;

    std::string_view Value(const char* name) const { return LocalDcFormValue(*parts, name); }
};

QvLocalDcCentralAuthority::QvLocalDcCentralAuthority(QvLocalDcStore* store,
                                                     const QvLocalDcQvffDecoder* decoder)
    : store_(store), decoder_(decoder), clientVersionFile_(DefaultClientVersionFile()) {
    const std::string domain = kQvDevelopmentDomain;
    // These attributes go to each host in this order. HostInfoOf walks this list alone, so a
    // host's own value shows only for a name that is present here: without "hostkey" and
    // "safety_frozen", what HostKey and Unfreeze set would not reach a client. The token is made
    // once per object and shared by all hosts until SetHostInfoAttributes replaces it.
    hostInfo_ = {
        {"result", "true"},
        {"qv_auth_token", NewAuthToken()},
        {"qv_cvt", "c100_v0000001_t0001"},
        {"qv_upload_url", "https://ul100-v001." + domain + "/"},
        {"safety_frozen", "not_frozen"},
        {"choke_level", "0"},
        {"choke_hguids_firstchar", ""},
        {"rollback_settings_history", ""},
        {"qvlogin", kLoginWithoutAccount},
        {"qvgeoloc", "false"},
        {"group_id", "none"},
        {"hostkey", "false"},
        {"ibs_err", "none"},
        {"ibs_hint", "none"},
        {"enable_check_for_updates", "true"},
    };
}

// Picks the second, fourth, sixth and eighth digit of the SHA-1 text. For "abc", whose SHA-1
// starts with a9993e36, the code is "99e6". The braces in the return build a string of those four
// characters.
std::string QvLocalDcCentralAuthority::SanityCode(const std::string& text) {
    const std::string sha1 =
        LocalDcSha1Hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return {sha1[1], sha1[3], sha1[5], sha1[7]};
}

// The paths here and the rows of kPosts in Post have to be changed together: a path listed only
// here would be answered with 404.
const std::vector<std::string>& QvLocalDcCentralAuthority::FormPosts() {
    static const std::vector<std::string> paths = {
        "api/upload_backup_state_extras",
        "api/upload_qvcomb",
        "api/filecheck",
        "api/clientversion.xml",
        "api/host_testimony",
        "api/sync_host_info",
        "api/hostkey",
        "api/test_post",
        "api/inherit_backup_state_download_one_qvdone",
        "api/inherit_backup_state_client_unfreeze",
    };
    return paths;
}

// Finds the row of the path, then checks in a fixed order: the form's fields, the host GUID, the
// cluster number, the token, qvsanity and the version. The first failure is the answer, and
// nothing has been stored by then. Only a form that passes them all reaches its handler, so
// handlers do not repeat these checks.
QvLocalDcAnswer QvLocalDcCentralAuthority::Post(const std::string& path,
                                                const std::vector<QvLocalDcFormPart>& parts) {
    using Handler = QvLocalDcAnswer (QvLocalDcCentralAuthority::*)(const Request&);
    // One row of the table below. A row that leaves out the last two members gets "hguid" for
    // both; the two inherit posts name other fields there.
    struct FormPost {
        const char* path;
        const char* replyElement;
        const char* folder;
        std::vector<QvLocalDcFormField> fields;  // empty: any text fields
        Handler handle;
        const char* hostGuidField = "hguid";
        const char* sanitySource = "hguid";  // the field qvsanity is derived from
    };
    // Adding a post takes a row here, a path in FormPosts and a handler. The field names also
    // switch on the shared checks further down, so a row that lists "cluster_num" or "qvsanity"
    // has that value checked without more code.
    static const FormPost kPosts[] = {
        {"api/upload_backup_state_extras",
         "extras_reply",
         "extras",
         {{"cluster_num"},
          {"hguid"},
          {"version"},
          {"qvchk"},
          {"qv_auth_token"},
          {"qvdata", "qvdataz.zip"}},
         &QvLocalDcCentralAuthority::Extras},
        {"api/upload_qvcomb",
         "qvcomb_reply",
         "qvcomb",
         {{"dstfilename"},
          {"hguid"},
          {"version"},
          {"cluster_num"},
          {"qvsanity"},
          {"qv_auth_token"},
          {"ibs_code"},
          {"qvdata", "qvdataz.zip"}},
         &QvLocalDcCentralAuthority::CombinedDoneFile},
        {"api/filecheck",
         "filecheck_reply",
         "filecheck",
         {{"version"},
          {"qvchk"},
          {"hguid"},
          {"qv_auth_token"},
          {"ibs_code"},
          {"qvdata", "qvdataz.zip"}},
         &QvLocalDcCentralAuthority::FileCheck},
        {"api/clientversion.xml",
         "clientversion_reply",
         "clientversion",
         {{"hguid"}, {"version"}, {"qvchk"}, {"ibs_code"}, {"qvpostinfo", "qvdatap.zip"}},
         &QvLocalDcCentralAuthority::ClientVersionReport},
        {"api/host_testimony",
         "host_testimony_reply",
         "host_testimony",
         {{"hguid"},
          {"version"},
          {"cluster_num"},
          {"qvchk"},
          {"qv_auth_token"},
          {"ibs_code"},
          {"qvpost_data_numbytes"},
          {"qvpostinfo", "qvdatat.zip"}},
         &QvLocalDcCentralAuthority::HostTestimony},
        {"api/sync_host_info",
         "synchostinfo_reply",
         "sync_host_info",
         {{"hguid"},
          {"version"},
          {"qvchk"},
          {"cluster_num"},
          {"is_speed_test"},
          {"recommend_server_skip_write"},
          {"ibs_code"},
          {"nqhost_hex"},
          {"nqhost_dirty"},
          {"top_level_drive_name_hex"},
          {"num_qvcvt_requested"},
          {"totfiles"},
          {"curbytes"},
          {"totbytes"},
          {"lastbackup"},
          {"last_file_uploaded_gmt"},
          {"plat"},
          {"speedthrottle"},
          {"kbitspersec"},
          {"backup_stage"},
          {"previous_qvstorageid"},
          {"qvauthenticatemethod"},
          {"qvpostp", "qvdatap.zip"}},
         &QvLocalDcCentralAuthority::SyncHostInfo},
        {"api/hostkey",
         "hostkey_reply",
         "hostkey",
         {{"hguid"},
          {"version"},
          {"cluster_num"},
          {"qvchk"},
          {"hexoldprivkey"},
          {"hexnewprivkey"},
          {"qvauthenticatemethod"},
          {"qvpostp", "qvdatap.zip"}},
         &QvLocalDcCentralAuthority::HostKey},
        {"api/test_post", "test_post_reply", nullptr, {}, &QvLocalDcCentralAuthority::TestPost},
        {"api/inherit_backup_state_download_one_qvdone",
         "download_one_qvdone_reply",
         "download_one_qvdone",
         {{"version"},
          {"cluster_num"},
          {"hexemailaddr"},
          {"hexpassword"},
          {"hexprivkey"},
          {"qvsanity"},
          {"hguid_making_request"},
          {"hguid_to_inherit_from"},
          {"qv_auth_token"},
          {"ibs_code"},
          {"request_one_qv_done_filename"},
          {"request_which_clump_number"},
          {"request_firstbyteindex"},
          {"request_max_numbytes"},
          {"qvpostp", "qvdatap.zip"}},
         &QvLocalDcCentralAuthority::DownloadOneDoneFile,
         "hguid_making_request",
         "hexemailaddr"},
        {"api/inherit_backup_state_client_unfreeze",
         "unfreeze_reply",
         "unfreeze",
         {{"version"},
          {"cluster_num"},
          {"hexemailaddr"},
          {"hexpassword"},
          {"hexprivkey"},
          {"qvsanity"},
          {"hguid_making_request"},
          {"hguid_to_inherit_from"},
          {"qv_auth_token"},
          {"ibs_code"},
          {"qvpostp", "qvdatap.zip"}},
         &QvLocalDcCentralAuthority::Unfreeze,
         "hguid_making_request",
         "hexemailaddr"},
    };
    const FormPost* post = nullptr;
    for (const FormPost& p : kPosts) {
        if (path == p.path)
            post = &p;
    }
    QvLocalDcAnswer answer;
    // No row means no reply element either, so the answer falls back to the plain name "reply".
    if (post == nullptr) {
        answer.status = 404;
        answer.body = QvLocalDcXmlElement("reply")
                          .Add("result", "false")
                          .Add("reason", "unknown_request")
                          .Text();
        return answer;
    }
    Request request{post->replyElement, post->folder, &parts, ""};
    // Refusals made here carry the reply element of the post that was asked for, so the client
    // finds the reason in the element it expects.
    auto refuse = [&](int status, const char* reason, const std::string& detail) {
        QvLocalDcAnswer refused;
        refused.status = status;
        refused.body = QvLocalDcXmlElement(post->replyElement)
                           .Add("result", "false")
                           .Add("reason", reason)
                           .Add("detail", detail)
                           .Text();
        return refused;
    };
    std::string detail;
    // A row without fields, that of api/test_post, skips this check; TestPost looks at the parts
    // itself.
    if (!post->fields.empty() && !CheckLocalDcFormFields(parts, post->fields, true, &detail))
        return refuse(400, "bad_form", detail);
    // Asks the row, not the form that was sent, so each check below runs only for posts that
    // declare the field. api/clientversion.xml, for one, lists neither a cluster number nor a
    // token and is not asked for them.
    auto has = [&](const char* name) {
        return std::any_of(
            post->fields.begin(), post->fields.end(),
            [&](const QvLocalDcFormField& f) { return std::string(f.name) == name; });
    };
    // For the inherit posts this is hguid_making_request, so what they store goes under the host
    // that asks. The GUID becomes part of the storage place, which is why it is held to letters
    // and digits before a handler uses it.
    if (has(post->hostGuidField)) {
        request.hostGuid = std::string(request.Value(post->hostGuidField));
        if (!IsHostGuid(request.hostGuid))
            return refuse(400, "bad_hguid",
                          "hguid \"" + request.hostGuid + "\" is not 24 letters and digits");
    }
    // The size test is needed beside IsDigits, which takes digits of any number: "100" passes,
    // "10" and "1000" do not.
    if (has("cluster_num")) {
        std::string_view cluster = request.Value("cluster_num");
        if (cluster.size() != 3 || !IsDigits(cluster))
            return refuse(400, "bad_cluster_num",
                          "cluster_num \"" + std::string(cluster) + "\" is not 3 digits");
    }
    // A missing sign-in gets 401, so that a client can tell it from the 400 of a malformed form.
    if (has("qv_auth_token") && request.Value("qv_auth_token").empty())
        return refuse(401, "not_authorized", "no qv_auth_token");
    // For the inherit posts the code is derived from hexemailaddr exactly as it was sent, in
    // hexadecimal and not decoded. A row that lists "qvsanity" must therefore also list its
    // sanitySource.
    const std::string sanitySource(request.Value(post->sanitySource));
    if (has("qvsanity") && request.Value("qvsanity") != SanityCode(sanitySource)) {
        return refuse(400, "bad_qvsanity",
                      "qvsanity \"" + std::string(request.Value("qvsanity")) +
                          "\" does not belong to " + post->sanitySource + " " + sanitySource);
    }
    if (has("version") && request.Value("version").empty())
        return refuse(400, "bad_form", "no version");
    return (this->*post->handle)(request);
}

namespace {

// The refusal used by the handlers, with the same members as the one Post builds: result, reason
// and detail. The handler chooses the status.
QvLocalDcAnswer Refused(const char* element, int status, const QvLocalDcFailure& failure) {
    QvLocalDcAnswer answer;
    answer.status = status;
    answer.body = QvLocalDcXmlElement(element)
                      .Add("result", "false")
                      .Add("reason", failure.reason)
                      .Add("detail", failure.detail)
                      .Text();
    return answer;
}

// Only a failure to store is the data centre's own and gives 500; other reasons blame the request
// and give 400.
int StatusOf(const QvLocalDcFailure& failure) {
    return failure.reason == "storage_failed" ? 500 : 400;
}

}  // namespace

// Writes the form as a JSON array with one object per part, in the order they were sent. A file
// part leaves only its name, type and size, since the handlers store its contents separately where
// they keep them. It needs a folder, so a post whose row has a null folder must not call it.
bool QvLocalDcCentralAuthority::StoreForm(const Request& request, QvLocalDcFailure* failure) {
    std::vector<std::string> fields;
    for (const QvLocalDcFormPart& part : *request.parts) {
        QvLocalDcJsonObject field;
        field.Add("name", part.name);
        if (part.fileName.empty()) {
            field.Add("value", std::string(part.content));
        } else {
            field.Add("file_name", part.fileName)
                .Add("content_type", part.contentType)
                .Add("bytes", static_cast<int64_t>(part.content.size()));
        }
        fields.push_back(field.Text());
    }
    return store_->StoreHostFile(request.hostGuid, request.folder, "form.json",
                                 QvLocalDcJsonArray(fields) + "\n", failure);
}

// Bytes 0 to 11 hold the archive's length, 12 to 23 a second length that must be 0, and 24 to 31
// the marker. An archive of 31 bytes thus makes a body of 63 bytes that starts with "qvx00000001f"
// and "qvy000000000". The size test comes first because the cuts that follow need all 32 bytes.
QvLocalDcAnswer QvLocalDcCentralAuthority::Extras(const Request& request) {
    std::string_view body = request.Value("qvdata");
    size_t archiveLength = 0;
    size_t secondLength = 0;
    if (body.size() < kFrameHeaderSize ||
        !ReadLengthField(body.substr(0, 12), "qvx", &archiveLength) ||
        !ReadLengthField(body.substr(12, 12), "qvy", &secondLength) || secondLength != 0 ||
        body.substr(24, 8) != "bsbsbsbs" || kFrameHeaderSize + archiveLength != body.size()) {
        return Refused(request.replyElement, 400,
                       {"bad_extras_format",
                        "expected \"qvx\", \"qvy\" and \"bsbsbsbs\" before the "
                        "archive, whose length is the rest of the body"});
    }
    QvLocalDcQvff qvff;
    QvLocalDcFailure failure;
    // Decoding comes before the first write, so an archive that cannot be decoded leaves nothing
    // in storage.
    if (!decoder_->Decode(reinterpret_cast<const uint8_t*>(body.data()) + kFrameHeaderSize,
                          archiveLength, &qvff, &failure)) {
        return Refused(request.replyElement, 400, failure);
    }
    // Letter case is ignored here, whereas CombinedDoneFile compares the two GUIDs exactly.
    if (strcasecmp(qvff.hostGuid.c_str(), request.hostGuid.c_str()) != 0) {
        return Refused(request.replyElement, 400,
                       {"header_mismatch", "the archive's host GUID " + qvff.hostGuid +
                                               " is not the form's " + request.hostGuid});
    }
    // The decoder's output is stored, not the body that was sent, and numbytes in the answer
    // counts that output. If the second write fails, the form may already be on record.
    if (!StoreForm(request, &failure) ||
        !store_->StoreHostFile(request.hostGuid, request.folder, "qvbackup_state_extras.zip",
                               qvff.Data(), &failure)) {
        return Refused(request.replyElement, StatusOf(failure), failure);
    }
    QvLocalDcAnswer answer;
    answer.body = QvLocalDcXmlElement(request.replyElement)
                      .Add("result", "true")
                      .Add("reason", "stored")
                      .Add("numbytes", static_cast<int64_t>(qvff.Data().size()))
                      .Text();
    return answer;
}

namespace {

// What the header of a combined file says. ReadCombinedFile fills the members as it goes, so they
// can be relied on only when it returned true.
struct CombinedFile {
    std::string hostGuid;
    std::string date;
    size_t qvffLength = 0;
    size_t indexLength = 0;
};

// Reads the frame of a combined done file; the qvff itself is not decoded.
bool ReadCombinedFile(std::string_view bytes, CombinedFile* out, QvLocalDcFailure* failure) {
    auto bad = [&](const std::string& why) { return Refuse(failure, "bad_qvcf_format", why); };
    // With at least 120 bytes present, the fixed positions cut below exist; substr would throw for
    // a start past the end.
    if (bytes.size() < kQvcfOverhead)
        return bad(std::to_string(bytes.size()) + " bytes are too few for a combined file");
    if (bytes.substr(0, 8) != "qvcf_vr1")
        return bad("no \"qvcf_vr1\" at the start");
    out->hostGuid = std::string(bytes.substr(8, kHostGuidLength));
    out->date = std::string(bytes.substr(32, 8));
    if (!IsDigits(out->date))
        return bad("the push date \"" + out->date + "\" is not 8 digits");
    if (!ReadLengthField(bytes.substr(40, 12), "qvx", &out->qvffLength) ||
        !ReadLengthField(bytes.substr(52, 12), "qvy", &out->indexLength) ||
        bytes.substr(64, 8) != "bsbsbsbs") {
        return bad("malformed \"qvx\", \"qvy\" or \"bsbsbsbs\" header");
    }
    // Header, both parts, marker and SHA-1 must account for each byte. A qvff of 500 bytes and an
    // index of 80 need a body of 700, with the marker at 652 and the SHA-1 text from 660 to 699.
    // This check must come before the next cuts, because it keeps their start inside the body.
    if (out->qvffLength + out->indexLength + kQvcfOverhead != bytes.size())
        return bad("the lengths in the header do not add up to the body's");
    const size_t end = kQvcfHeaderSize + out->qvffLength + out->indexLength;
    if (bytes.substr(end, kQvcfEndMarkerSize) != "qvcf_end")
        return bad("no \"qvcf_end\" after the index");
    // The hash covers everything up to and including the end marker. What is left after it is
    // exactly 40 characters by the sum above, so comparing the whole remainder is enough.
    const std::string sha1 =
        LocalDcSha1Hex(reinterpret_cast<const uint8_t*>(bytes.data()), end + kQvcfEndMarkerSize);
    if (bytes.substr(end + kQvcfEndMarkerSize) != sha1)
        return Refuse(failure, "sha1_mismatch", "the trailer is not the SHA-1 " + sha1);
    return true;
}

// "qv_comb_YYYYMMDD_1.qvcf".
bool IsCombinedFileName(const std::string& name) {
    // The lengths are 8 + 8 + 7 = 23, as in "qv_comb_20240131_1.qvcf". The date is tested for
    // digits only, not as a day of the calendar. The name is later used as a file name in storage,
    // and this form leaves no room for a path.
    return name.size() == 23 && name.compare(0, 8, "qv_comb_") == 0 &&
           IsDigits(std::string_view(name).substr(8, 8)) && name.compare(16, 7, "_1.qvcf") == 0;
}

}  // namespace

// Checks the name, the frame, the agreement of form and file and the qvff before it takes the
// lock. It then keeps the form, the decoded done file for DownloadOneDoneFile, the whole combined
// file for FileCheck, and a record of when the done file grew.
QvLocalDcAnswer QvLocalDcCentralAuthority::CombinedDoneFile(const Request& request) {
    const std::string destination(request.Value("dstfilename"));
    if (!IsCombinedFileName(destination)) {
        return Refused(
            request.replyElement, 400,
            {"bad_dstfilename", "\"" + destination + "\" is no qv_comb_YYYYMMDD_1.qvcf"});
    }
    std::string_view body = request.Value("qvdata");
    CombinedFile combined;
    QvLocalDcFailure failure;
    if (!ReadCombinedFile(body, &combined, &failure))
        return Refused(request.replyElement, 400, failure);
    // The date in the file must be the one in the destination's name, because the done file's name
    // is made from the first and the combined file's name from the second.
    if (combined.hostGuid != request.hostGuid || combined.date != destination.substr(8, 8)) {
        return Refused(request.replyElement, 400,
                       {"header_mismatch", "the file names host " + combined.hostGuid +
                                               " and date " + combined.date + ", the form " +
                                               request.hostGuid + " and " + destination});
    }
    // Only the first part is decoded. The zipped index behind it is covered by the lengths and the
    // SHA-1 but is not opened.
    QvLocalDcQvff doneFile;
    if (!decoder_->Decode(reinterpret_cast<const uint8_t*>(body.data()) + kQvcfHeaderSize,
                          combined.qvffLength, &doneFile, &failure)) {
        return Refused(request.replyElement, 400, failure);
    }
    std::lock_guard<std::mutex> lock(mutex_);  // the size check and the store are one step
    std::string stored;
    // Only a smaller file is refused, so pushing the same or a longer one again is accepted. With
    // no stored copy the read fails and the first push goes through.
    if (store_->ReadHostFile(request.hostGuid, request.folder, destination, &stored) &&
        stored.size() > body.size()) {
        QvLocalDcAnswer shrunk = Refused(
            request.replyElement, 409,
            {"qvcf_shrunk_on_client", std::to_string(body.size()) + " bytes, the stored copy has " +
                                          std::to_string(stored.size())});
        return shrunk;
    }
    // The suffix changes from "_1.qvcf" to "_0.dat": a push dated 20240131 is kept as
    // "qv_done_20240131_0.dat", the form of name that DownloadOneDoneFile accepts.
    const std::string doneName = "qv_done_" + combined.date + "_0.dat";
    // The combined file is written last. If one of the writes before it fails, the old copy stays,
    // and a repeated push is still measured against that.
    if (!StoreForm(request, &failure) ||
        !store_->StoreHostFile(request.hostGuid, "qvdone", doneName, doneFile.Data(), &failure) ||
        !store_->StoreHostFile(request.hostGuid, request.folder, destination, body, &failure)) {
        return Refused(request.replyElement, StatusOf(failure), failure);
    }
    // When each of its lines arrived, for restores as of a time.
    std::string arrivals;
    // The result is not looked at, because the first push of a day has no record yet and starts
    // from the empty text.
    store_->ReadHostFile(request.hostGuid, kLocalDcDoneArrivalsFolder, doneName, &arrivals);
    const std::string arrived = AppendLocalDcDoneArrival(arrivals, doneFile.Data().size(),
                                                         std::stoll(NowGmtMillisText()));
    // An unchanged record is not written again.
    if (arrived != arrivals &&
        !store_->StoreHostFile(request.hostGuid, kLocalDcDoneArrivalsFolder, doneName, arrived, &failure)) {
        return Refused(request.replyElement, StatusOf(failure), failure);
    }
    QvLocalDcAnswer answer;
    answer.body = QvLocalDcXmlElement(request.replyElement)
                      .Add("result", "true")
                      .Add("reason", "stored")
                      .Add("dstfilename", destination)
                      .Add("numbytesqvcf", static_cast<int64_t>(body.size()))
                      .Text();
    return answer;
}

// Compares each <verify> element with the combined file stored under the matching name. A file
// that fails does not refuse the request: it adds a finding to the reply, and the check goes on
// with the next element.
QvLocalDcAnswer QvLocalDcCentralAuthority::FileCheck(const Request& request) {
    std::string_view xml = request.Value("qvdata");
    if (xml.find("<filecheck>") == std::string_view::npos ||
        xml.find("</filecheck>") == std::string_view::npos) {
        return Refused(request.replyElement, 400,
                       {"bad_filecheck", "the request is no <filecheck> document"});
    }
    // findings collects the text of each failure, while firstReason keeps only the earliest one,
    // which becomes failure_reason in the reply.
    std::string findings;
    std::string firstReason;
    size_t checked = 0;
    for (std::string_view verify : ElementsNamed(xml, "verify")) {
        ++checked;
        const std::string name = AttributeOf(verify, "filename");
        auto fail = [&](const std::string& element, const std::string& text) {
            findings += text;
            if (firstReason.empty())
                firstReason = element;
        };
        // "qv_done_YYYYMMDD_1.qvff" is stored as "qv_comb_YYYYMMDD_1.qvcf".
        if (name.size() != 23 || name.compare(0, 8, "qv_done_") != 0 ||
            name.compare(16, 7, "_1.qvff") != 0) {
            fail("bad_filename", QvLocalDcXmlElement("verify_failed")
                                     .Add("filename", name)
                                     .Add("reason", "bad_filename")
                                     .Text());
            continue;
        }
        const std::string combinedName = "qv_comb_" + name.substr(8, 8) + "_1.qvcf";
        std::string stored;
        CombinedFile combined;
        // A stored file whose frame no longer reads correctly is reported like an absent one. The
        // cause is not needed, so no failure object is passed.
        if (!store_->ReadHostFile(request.hostGuid, "qvcomb", combinedName, &stored) ||
            !ReadCombinedFile(stored, &combined, nullptr)) {
            fail("not_on_server", QvLocalDcXmlElement("verify_failed")
                                      .Add("filename", name)
                                      .Add("reason", "not_on_server")
                                      .Text());
            continue;
        }
        // An attribute that is absent reads as "", which is no number and so ends in
        // "size_mismatch" below.
        const std::string clientBytes = AttributeOf(verify, "numbytesqvcf");
        const std::string clientIndexBytes = AttributeOf(verify, "numbytes_qvindex");
        // At most 18 digits keeps the number below the limit of std::stoull; a longer text falls
        // through to the comparison as text. With 650 bytes stored, a client that claims 700 gets
        // "qvcomb_shrunk" and one that claims 600 gets "size_mismatch". So does "0650", since the
        // second test compares the digits as written.
        if (IsDigits(clientBytes) && clientBytes.size() <= 18 &&
            std::stoull(clientBytes) > stored.size()) {
            // Named as the client pushed it, the form its repair accepts.
            fail("qvcomb_shrunk",
                 QvLocalDcXmlElement("qvcomb_shrunk")
                     .Add("filename", name)
                     .Add("client_numbytes_qvcomb", clientBytes)
                     .Add("ca_numbytes_qvcomb", static_cast<int64_t>(stored.size()))
                     .Text());
        } else if (clientBytes != std::to_string(stored.size()) ||
                   clientIndexBytes != std::to_string(combined.indexLength)) {
            fail("size_mismatch", QvLocalDcXmlElement("verify_failed")
                                      .Add("filename", name)
                                      .Add("reason", "size_mismatch")
                                      .Text());
        }
    }
    // Copied under the lock, so that building the reply and writing to storage happen without it.
    std::string instructions;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        instructions = fileCheckInstructions_;
    }
    // Instructions alone make the check count as not clean. When a file has failed, its own reason
    // is kept.
    if (firstReason.empty() && !instructions.empty())
        firstReason = "instructed";
    // The summary comes first, then the findings and then the instructions as they were set. The
    // same text is stored as reply.xml and sent, so the stored copy shows what the client
    // received.
    const std::string reply =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<filecheck_reply>\n" +
        QvLocalDcXmlElement("metainfo")
            .Add("hguid", request.hostGuid)
            .Add("file_check_is_clean", firstReason.empty() ? "true" : "false")
            .Add("failure_reason", firstReason.empty() ? "none" : firstReason)
            .Add("num_files_checked", static_cast<int64_t>(checked))
            .Text() +
        findings + instructions + "</filecheck_reply>\n";
    QvLocalDcFailure failure;
    if (!StoreForm(request, &failure) ||
        !store_->StoreHostFile(request.hostGuid, request.folder, "request.xml", xml, &failure) ||
        !store_->StoreHostFile(request.hostGuid, request.folder, "reply.xml", reply, &failure)) {
        return Refused(request.replyElement, StatusOf(failure), failure);
    }
    QvLocalDcAnswer answer;
    answer.body = reply;
    return answer;
}

// Takes the scrambled report, keeps it in readable form and answers with the client version file
// instead of a plain acknowledgement.
QvLocalDcAnswer QvLocalDcCentralAuthority::ClientVersionReport(const Request& request) {
    const std::string report = UnscrambleReport(request.Value("qvpostinfo"));
    // The size test must stand before the last comparison: in a shorter text, size() - 2 could
    // wrap round. A report unscrambled with the wrong table fails at the opening "<info ".
    if (report.compare(0, 6, "<info ") != 0 || report.size() < 8 ||
        report.compare(report.size() - 2, 2, "/>") != 0) {
        return Refused(request.replyElement, 400,
                       {"bad_report", "the unscrambled report is no <info .../> element"});
    }
    QvLocalDcFailure failure;
    if (!StoreForm(request, &failure) ||
        !store_->StoreHostFile(request.hostGuid, request.folder, "report.xml", report, &failure)) {
        return Refused(request.replyElement, StatusOf(failure), failure);
    }
    return ClientVersionFile();
}

// The form states the testimony's length, which is compared as text, so 42 bytes must be sent as
// "42" and not "042". A testimony cut short on its way is refused before it is stored.
QvLocalDcAnswer QvLocalDcCentralAuthority::HostTestimony(const Request& request) {
    std::string_view testimony = request.Value("qvpostinfo");
    if (request.Value("qvpost_data_numbytes") != std::to_string(testimony.size())) {
        return Refused(
            request.replyElement, 400,
            {"bad_form",
             "qvpost_data_numbytes \"" + std::string(request.Value("qvpost_data_numbytes")) +
                 "\" is not the testimony's length " + std::to_string(testimony.size())});
    }
    QvLocalDcFailure failure;
    if (!StoreForm(request, &failure) ||
        !store_->StoreHostFile(request.hostGuid, request.folder, "testimony.xml", testimony,
                               &failure)) {
        return Refused(request.replyElement, StatusOf(failure), failure);
    }
    QvLocalDcAnswer answer;
    answer.body = QvLocalDcXmlElement(request.replyElement)
                      .Add("result", "true")
                      .Add("reason", "stored")
                      .Add("numbytes", static_cast<int64_t>(testimony.size()))
                      .Text();
    return answer;
}

QvLocalDcAnswer QvLocalDcCentralAuthority::SyncHostInfo(const Request& request) {
    // Only the lower-case words count as flags; "True", "1" and an empty value are refused.
    auto isFlag = [](std::string_view v) { return v == "true" || v == "false"; };
    // The emptiness test is needed because IsLowerHex lets "" through. The even length asks for
    // whole bytes: "6162" passes and "616" does not.
    auto isHexOrNone = [](std::string_view v) {
        return v == "none" || (!v.empty() && v.size() % 2 == 0 && IsLowerHex(v));
    };
    // Turned into a number only after it is known to be one or two digits, so std::stoi cannot
    // throw. "00" is refused as below 1, and "20" is the highest value accepted.
    const std::string_view wanted = request.Value("num_qvcvt_requested");
    std::string why;
    // The tests form one chain, so the detail names only the first rule that is broken.
    if (!isFlag(request.Value("is_speed_test")) ||
        !isFlag(request.Value("recommend_server_skip_write"))) {
        why = "is_speed_test and recommend_server_skip_write must be true or false";
    } else if (!isHexOrNone(request.Value("nqhost_hex")) ||
               !isHexOrNone(request.Value("top_level_drive_name_hex"))) {
        why = "nqhost_hex and top_level_drive_name_hex must be lower-case hexadecimal or none";
    } else if (!IsDigits(wanted) || wanted.size() > 2 || std::stoi(std::string(wanted)) < 1 ||
               std::stoi(std::string(wanted)) > 20) {
        why = "num_qvcvt_requested must be 1 to 20";
    } else if (request.Value("qvauthenticatemethod") != "actualkey") {
        why = "qvauthenticatemethod must be actualkey";
    }
    if (!why.empty())
        return Refused(request.replyElement, 400, {"bad_form", why});
    QvLocalDcFailure failure;
    if (!StoreForm(request, &failure) ||
        !store_->StoreHostFile(request.hostGuid, request.folder, "userPub.pem",
                               request.Value("qvpostp"), &failure)) {
        return Refused(request.replyElement, StatusOf(failure), failure);
    }
    QvLocalDcXmlElement info("synchostinfo");
    // The clock supplies the time only when the attributes hold none. A test can therefore fix it
    // by setting "qvserver_time", and the element does not get the attribute twice.
    bool hasServerTime = false;
    for (const auto& [name, value] : HostInfoOf(request.hostGuid)) {
        info.Add(name, value);
        hasServerTime = hasServerTime || name == "qvserver_time";
    }
    if (!hasServerTime)
        info.Add("qvserver_time", NowGmtMillisText());
    QvLocalDcAnswer answer;
    answer.body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n" + info.Text() + "</contents>\n";
    return answer;
}

// Replaces, sets or removes the private key in force for a host. Keys are compared as the
// hexadecimal text that was sent, and both "" and "none" stand for no key.
QvLocalDcAnswer QvLocalDcCentralAuthority::HostKey(const Request& request) {
    const std::string_view newKey = request.Value("hexnewprivkey");
    if (!IsLowerHex(request.Value("hexoldprivkey")) && request.Value("hexoldprivkey") != "none") {
        return Refused(request.replyElement, 400, {"bad_form", "hexoldprivkey is not hexadecimal"});
    }
    if (!IsLowerHex(newKey) && newKey != "none")
        return Refused(request.replyElement, 400, {"bad_form", "hexnewprivkey is not hexadecimal"});
    if (request.Value("qvauthenticatemethod") != "actualkey") {
        return Refused(request.replyElement, 400,
                       {"bad_form", "qvauthenticatemethod must be actualkey"});
    }
    QvLocalDcFailure failure;
    // Stored before the old key is compared, so a request that is then refused with
    // "invalid_oldkey" is on record too.
    if (!StoreForm(request, &failure) ||
        !store_->StoreHostFile(request.hostGuid, request.folder, "userPub.pem",
                               request.Value("qvpostp"), &failure)) {
        return Refused(request.replyElement, StatusOf(failure), failure);
    }
    // A key in force is changed only by who names it.
    const bool hasKey = !newKey.empty() && newKey != "none";
    {
        // Comparison and replacement share one lock, so two requests that name the same old key
        // cannot both find it in force. The block has to end before SetOwnHostInfo, which locks
        // the same mutex and would otherwise block for good.
        std::lock_guard<std::mutex> lock(mutex_);
        // A host seen for the first time gets an empty entry here, which means that no key is in
        // force.
        std::string& inForce = privateKeys_[request.hostGuid];
        const std::string_view oldKey = request.Value("hexoldprivkey");
        // With "ab12" in force, an old key of "none" is refused. With nothing in force, whatever
        // old key was named is accepted.
        if (!inForce.empty() && oldKey != inForce) {
            // This refusal is an ordinary answer with result "false"; it does not go through
            // Refused and sets no error status.
            QvLocalDcAnswer answer;
            answer.body = QvLocalDcXmlElement(request.replyElement)
                              .Add("result", "false")
                              .Add("reason", "invalid_oldkey")
                              .Text();
            return answer;
        }
        // An empty string takes the key out of force, so the next change need not name an old one.
        inForce = hasKey ? std::string(newKey) : std::string();
    }
    // The host now has a private key (or no longer has one).
    SetOwnHostInfo(request.hostGuid, "hostkey", hasKey ? "true" : "false");
    QvLocalDcAnswer answer;
    answer.body = QvLocalDcXmlElement(request.replyElement)
                      .Add("result", "true")
                      .Add("reason", "stored")
                      .Text();
    return answer;
}

// Returns the form's text fields as attributes of the reply element and stores nothing, as its row
// has no folder.
QvLocalDcAnswer QvLocalDcCentralAuthority::TestPost(const Request& request) {
    QvLocalDcXmlElement echo(request.replyElement);
    echo.Add("result", "true").Add("num_fields", static_cast<int64_t>(request.parts->size()));
    for (const QvLocalDcFormPart& part : *request.parts) {
        // A file has no place in an attribute, and a field's name must be usable as an attribute
        // name. "result" and "num_fields" are already in the element, so echoing them would give
        // it the same attribute twice.
        if (!part.fileName.empty() || !IsXmlName(part.name) || part.name == "result" ||
            part.name == "num_fields") {
            return Refused(request.replyElement, 400,
                           {"bad_form", "\"" + part.name + "\" cannot be echoed"});
        }
        echo.Add(part.name, std::string(part.content));
    }
    QvLocalDcAnswer answer;
    answer.body = echo.Text();
    return answer;
}

namespace {

// A zip archive of one stored (uncompressed) entry, dated 2020-01-01.
std::string ZipOneStoredEntry(const std::string& name, const std::string& contents) {
    return QvLocalDcStoredZip({{name, contents}});
}

// Only the prefix and the length are tested: "ibs_" and 24 more characters of whatever kind.
bool IsIbsCode(std::string_view code) {
    return code.size() == 28 && code.substr(0, 4) == "ibs_";
}

}  // namespace

// Serves a byte range of one stored done file, wrapped in a zip archive. Errors found here do not
// come as XML: each is a frame with a short code in place of "t_ok", under the same content type
// as the data.
QvLocalDcAnswer QvLocalDcCentralAuthority::DownloadOneDoneFile(const Request& request) {
    QvLocalDcAnswer answer;
    answer.contentType = "application/octet-stream";
    // A refusal frame has 0 where a successful one gives the archive's size, and no data.
    auto reject = [&](const char* code) {
        answer.body = QvLocalDcIbsFrame(code, 1, 1, 0, {});
        return answer;
    };
    // request.hostGuid is hguid_making_request for this post, so a host can ask only for its own
    // done files.
    if (request.Value("hguid_to_inherit_from") != request.hostGuid)
        return reject("f_hguid2");
    if (!IsIbsCode(request.Value("ibs_code")))
        return reject("f_ibscod");
    const std::string name(request.Value("request_one_qv_done_filename"));
    // The lengths are 8 + 8 + 6 = 22, the form in which CombinedDoneFile names what it keeps under
    // "qvdone".
    if (name.size() != 22 || name.compare(0, 8, "qv_done_") != 0 ||
        !IsDigits(std::string_view(name).substr(8, 8)) || name.compare(16, 6, "_0.dat") != 0) {
        return reject("f_badnam");
    }
    const std::string_view first = request.Value("request_firstbyteindex");
    const std::string_view most = request.Value("request_max_numbytes");
    // Twelve digits at most keep both numbers well inside what std::stoull can return.
    if (!IsDigits(first) || first.size() > 12 || !IsDigits(most) || most.size() > 12)
        return reject("f_badrng");
    std::string stored;
    if (!store_->ReadHostFile(request.hostGuid, "qvdone", name, &stored))
        return reject("f_nofile");
    // The archive is built anew for each request, and the range counts bytes of the archive, not
    // of the done file. Pieces fetched one after another fit together only while the same name and
    // contents give the same archive.
    const std::string zip = ZipOneStoredEntry(name, stored);
    // Both numbers are cut down to what exists. Of a 1000-byte archive, 500 bytes from 900 give
    // the last 100, and a start of 2000 gives an empty piece with "t_ok". As from is at most the
    // size, neither the subtraction nor substr can go wrong.
    const size_t from = std::min<size_t>(std::stoull(std::string(first)), zip.size());
    const size_t count = std::min<size_t>(std::stoull(std::string(most)), zip.size() - from);
    answer.body = QvLocalDcIbsFrame("t_ok", 1, 1, zip.size(), std::string_view(zip).substr(from, count));
    return answer;
}

// Records the ibs code and marks the host as no longer frozen. The mark is set only after both
// writes succeeded, so a host is not unfrozen without a record of it.
QvLocalDcAnswer QvLocalDcCentralAuthority::Unfreeze(const Request& request) {
    const char* declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    QvLocalDcAnswer answer;
    // Both faults share one reason, so the client is not told whether the GUID or the code was
    // wrong.
    if (request.Value("hguid_to_inherit_from") != request.hostGuid ||
        !IsIbsCode(request.Value("ibs_code"))) {
        answer.body = declaration + QvLocalDcXmlElement(request.replyElement)
                                        .Add("result", "false")
                                        .Add("reason", "bad ibs code or hguid")
                                        .Text();
        return answer;
    }
    QvLocalDcFailure failure;
    if (!StoreForm(request, &failure) ||
        !store_->StoreHostFile(request.hostGuid, request.folder, "ibs_code.txt",
                               request.Value("ibs_code"), &failure)) {
        return Refused(request.replyElement, StatusOf(failure), failure);
    }
    // This value belongs to the one host and outranks the shared "safety_frozen" until
    // SetHostInfoAttributes names that attribute again.
    SetOwnHostInfo(request.hostGuid, "safety_frozen", "not_frozen");
    answer.body = declaration + QvLocalDcXmlElement(request.replyElement)
                                    .Add("result", "true")
                                    .Add("reason", "unfrozen")
                                    .Text();
    return answer;
}

// The one version constant fills the release, the update and the installer's name, so the three
// agree in the default file. The marker in win32_url is left in the text as it stands.
std::string QvLocalDcCentralAuthority::DefaultClientVersionFile() {
    const std::string version = kQvClientVersion;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
           "<contents>\n"
           "<revision num=\"3\" />\n"
           "<clientversion update_hguids_firstchar=\"\" popup_upgrade_dialog_version=\"0.0.0.0\" "
           "/>\n"
           "<release win32_version=\"" +
           version +
           "\" />\n"
           "<autoupdate win32_version=\"" +
           version + "\" win32_url=\"%R7_HOST%/quorvane_installer_" + version +
           ".exe\" />\n"
           "</contents>\n";
}

// Returns a copy made under the lock, so a later SetClientVersionFile does not change an answer
// already on its way.
QvLocalDcAnswer QvLocalDcCentralAuthority::ClientVersionFile() const {
    QvLocalDcAnswer answer;
    std::lock_guard<std::mutex> lock(mutex_);
    answer.body = clientVersionFile_;
    return answer;
}

// An empty text brings the default file back. Other text is taken as given, without a check that
// it is XML.
void QvLocalDcCentralAuthority::SetClientVersionFile(const std::string& xml) {
    std::lock_guard<std::mutex> lock(mutex_);
    clientVersionFile_ = xml.empty() ? DefaultClientVersionFile() : xml;
}

// Reads one change per line: "name=value" sets an attribute, "name=" sets it to the empty text and
// "name" alone removes it. All lines are read before the first change is made, so a bad line
// leaves the attributes as they were.
bool QvLocalDcCentralAuthority::SetHostInfoAttributes(const std::string& lines,
                                                      std::string* error) {
    // An entry without a value stands for a removal, which keeps it apart from an attribute set to
    // "".
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = lines.find('\n', start);
        // On a last line without a newline, end is npos, and passing it on as the count takes the
        // rest of the text.
        std::string line = lines.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? lines.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // The first '=' divides the line, so "a=b=c" sets a to "b=c". Without one, substr takes
        // the whole line as the name.
        const size_t equals = line.find('=');
        const std::string name = line.substr(0, equals);
        if (!IsXmlName(name)) {
            if (error != nullptr)
                *error = "\"" + name + "\" is not an attribute name";
            return false;
        }
        if (equals == std::string::npos)
            changes.emplace_back(name, std::nullopt);
        else
            changes.emplace_back(name, line.substr(equals + 1));
    }
    // The lock is held over the whole list, so a request sees either none or all of the changes.
    // They are applied in order, and the last line for a name wins.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& change : changes) {
        // Named apart, not bound: a lambda may not capture a structured
        // binding before C++20 compilers caught up (clang 14 refuses it).
        const std::string& name = change.first;
        const auto& value = change.second;
        // What a test sets holds for every host, until a host's own request
        // changes it again.
        for (auto& host : ownHostInfo_)
            host.second.erase(name);
        // Once set, this stays set, and HostInfoOf no longer puts the account's login in place of
        // the shared one.
        loginSetByTest_ = loginSetByTest_ || name == "qvlogin";
        auto it = std::find_if(hostInfo_.begin(), hostInfo_.end(),
                               [&](const auto& attribute) { return attribute.first == name; });
        // An existing attribute is changed where it stands and a new one goes to the end, so the
        // order of the others is kept. A removed one disappears for each host, even if HostKey or
        // Unfreeze later sets a value of the host's own.
        if (!value) {
            if (it != hostInfo_.end())
                hostInfo_.erase(it);
        } else if (it != hostInfo_.end()) {
            it->second = *value;
        } else {
            hostInfo_.emplace_back(name, *value);
        }
    }
    return true;
}

// The text goes into later file check replies unchanged and makes them report "instructed" when no
// file failed. An empty text ends that.
void QvLocalDcCentralAuthority::SetFileCheckInstructions(const std::string& xml) {
    std::lock_guard<std::mutex> lock(mutex_);
    fileCheckInstructions_ = xml;
}

// An empty source is allowed: HostInfoOf tests it before the call and uses the fixed login
// instead.
void QvLocalDcCentralAuthority::SetHostLoginSource(HostLoginSource source) {
    std::lock_guard<std::mutex> lock(mutex_);
    hostLogin_ = std::move(source);
}

// Locks mutex_ itself, so a caller must not hold it. The value replaces an earlier one of the same
// name for this host and leaves other hosts alone.
void QvLocalDcCentralAuthority::SetOwnHostInfo(const std::string& hostGuid,
                                               const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    ownHostInfo_[hostGuid][name] = value;
}

// Puts together what one host is told. The host's own value comes first; for "qvlogin" the
// account's login comes next, unless a test has set one; otherwise the shared value stands.
std::vector<std::pair<std::string, std::string>> QvLocalDcCentralAuthority::HostInfoOf(
    const std::string& hostGuid) {
    // The source is copied so that it can be called after the lock is released, even if
    // SetHostLoginSource replaces it in the meantime.
    HostLoginSource source;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        source = hostLogin_;
    }
    // The accounts have a lock of their own: asked without holding this one.
    std::string login = source ? source(hostGuid) : "";
    if (login.empty())
        login = kLoginWithoutAccount;
    // The shared list and the host's own values are read under one lock, so a change by
    // SetHostInfoAttributes is seen in both or in neither.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<std::string, std::string>> info = hostInfo_;
    const auto own = ownHostInfo_.find(hostGuid);
    // The references point into the copy in info, so these replacements do not reach the shared
    // attributes.
    for (auto& [name, value] : info) {
        if (own != ownHostInfo_.end() && own->second.count(name) != 0)
            value = own->second.at(name);
        else if (name == "qvlogin" && !loginSetByTest_)
            value = login;
    }
    return info;
}
