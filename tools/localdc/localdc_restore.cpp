/*
 * Serves prepared restores of backups to signed-in accounts. PrepareFromJson makes a restore: it
 * builds an archive from the backup storage when the state is a ready one, writes the facts to the
 * restore's own folder as JSON, then enters them in the map that the two routes answer from. Load
 * fills the same map from those folders, so restores outlast the process. RestoreInfo lists an
 * account's restores as XML, and ZipDownload sends byte ranges of an archive in a framed binary
 * reply with a SHA-1. Both read the form first and then check the sign-in; the mutex guards the
 * map and the canned info reply between them.
 */
#include "localdc_restore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include "localdc_centralauthority.h"
#include "localdc_json.h"
#include "localdc_multipart.h"
#include "localdc_reply.h"
#include "localdc_restapi.h"
#include "localdc_restorearchive.h"
#include "localdc_vault.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace fs = std::filesystem;

namespace {

using Json = QvLocalDcJson;

constexpr char kRestoreInfoPath[] = "api/restoreinfo";
constexpr char kZipDownloadPath[] = "api/restorezipdownloadex";
constexpr char kArchiveName[] = "archive.zip";
constexpr char kFactsName[] = "restore.json";
// The largest request_numbytes that ZipDownload accepts, this value included. It bounds the memory
// of one reply, which is built whole before it is sent.
constexpr int64_t kLongestRange = int64_t(512) * 1024 * 1024;
// A restore may carry one more entry of pseudo-random bytes, so tests and
// benchmarks get archives of any size without backing the bytes up first.
constexpr char kFillerName[] = "filler.bin";
// Inclusive bound of filler_bytes. At one mebibyte a block this is 4096 blocks, well below the
// 1048576 after which WriteFiller's offsets would repeat.
constexpr int64_t kLongestFiller = int64_t(4) * 1024 * 1024 * 1024;

// Milliseconds since the Unix epoch as decimal text, the form in which a restore's date is kept.
std::string NowGmtMillis() {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
}

// Tells whether a restore in this state has an archive: PrepareFromJson builds one only for these
// states and ZipDownload serves only these. Letter case doesn't matter, so "Available" counts too.
bool IsReady(const std::string& state) {
    const std::string lower = QvLocalDcLowerCase(state);
    return lower == "available" || lower == "downloaded";
}

// Returns "" for empty input and for text that isn't valid hex alike, so callers can't tell the
// two apart. The result is built with its length, which keeps zero bytes inside the decoded data.
std::string DecodeHex(const std::string& hex) {
    QvString decoded;
    if (hex.empty() || !QvUtil::HexDecodeToQvString(hex.c_str(), &decoded))
        return "";
    return std::string(decoded.GetCStr(), static_cast<size_t>(decoded.GetLength()));
}

// A decimal number of the whole text; nullopt otherwise.
std::optional<int64_t> Decimal(const std::string& text) {
    // Eighteen digits at most: the largest such number, 999999999999999999, fits in int64_t, so
    // std::stoll below can't throw for overflow. A sign or a space is refused as well, so the
    // result is never negative.
    if (text.empty() || text.size() > 18 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoll(text);
}

// Writes bytes pseudo-random bytes (the same for the same seed) to path:
// one random mebibyte, written from a different place of itself for every
// mebibyte of the file, so no two mebibytes are alike and a piece put in the
// wrong place shows.
bool WriteFiller(const fs::path& path, int64_t bytes, const std::string& seed,
                 std::string* error) {
    constexpr size_t kBlock = 1 << 20;
    // PrepareFromJson passes the rid as seed, so the filler differs from one restore to the next.
    std::mt19937_64 random(std::hash<std::string>()(seed));
    std::vector<uint64_t> words(kBlock / 8);
    for (uint64_t& word : words)
        word = random();
    const char* block = reinterpret_cast<const char*>(words.data());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    int64_t left = bytes;
    for (uint64_t index = 0; out && left > 0; ++index) {
        // The start moves on by 4099 bytes a block and wraps at the block size. As 4099 is odd,
        // the starts differ for the first 1048576 blocks. Block 0 starts at 0, block 1 at 4099,
        // block 256 at 1049344 - 1048576 = 768.
        const size_t from = static_cast<size_t>((index * 4099) % kBlock);
        const int64_t piece = std::min<int64_t>(left, static_cast<int64_t>(kBlock));
        // A piece that runs over the end of the block goes on at its start. For a full block 1
        // that is 1044477 bytes from offset 4099, then the first 4099 bytes. A short last piece
        // may fit before the end, and then the second write has length 0.
        const int64_t first = std::min<int64_t>(piece, static_cast<int64_t>(kBlock - from));
        out.write(block + from, first);
        out.write(block, piece - first);
        left -= piece;
    }
    // Closing before the test flushes the buffer, so a disk that fills up at the very end is still
    // reported.
    out.close();
    if (!out) {
        *error = "cannot write " + path.string();
        return false;
    }
    return true;
}

QvLocalDcAnswer XmlAnswer(int status, std::string body) {
    QvLocalDcAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// Leaves the status at what a new QvLocalDcAnswer holds; a failed download is told by the body,
// not by a status set here.
QvLocalDcAnswer BinaryAnswer(std::string body) {
    QvLocalDcAnswer answer;
    answer.contentType = "application/octet-stream";
    answer.body = std::move(body);
    return answer;
}

// The 24-byte error reply of a ranged download.
QvLocalDcAnswer DownloadError(const char code[9]) {
    return BinaryAnswer(std::string("qvftperr") + code + "________");
}

// Leaves the restoreinfo element open, so that RestoreInfo can put restore elements after the
// response. Each caller has to append the closing tag itself.
std::string InfoResponse(bool result, const std::string& reason) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<restoreinfo>\n" +
           QvLocalDcXmlElement("response")
               .Add("result", result ? "true" : "false")
               .Add("reason", reason)
               .Text();
}

// The keys must match those FromJson reads, since Load reads back what Store writes through here.
Json ToJson(const QvLocalDcRestore& r) {
    return Json{{"rid", r.rid},
                {"email", r.email},
                {"hguid", r.hguid},
                {"serverhost", r.serverHost},
                {"state", r.state},
                {"display_filename", r.displayFileName},
                {"date", r.date},
                {"mobile", r.mobile},
                {"is_save_to_r7", r.saveToR7},
                {"zipsize", r.zipSize}};
}

// Reads both the stored facts and the request given to PrepareFromJson. Missing keys take
// defaults, among them state "available" and the current time as date. A present key of the wrong
// type makes value() throw.
QvLocalDcRestore FromJson(const Json& j, const std::string& defaultHost) {
    QvLocalDcRestore r;
    r.rid = j.value("rid", "");
    r.email = j.value("email", "");
    r.hguid = j.value("hguid", "");
    r.serverHost = j.value("serverhost", defaultHost);
    r.state = j.value("state", "available");
    r.displayFileName = j.value("display_filename", "");
    // The date may be a JSON number or a string; a number is turned into decimal text, so
    // 1700000000000 and "1700000000000" give the same field.
    r.date = j.contains("date") && j["date"].is_number() ? std::to_string(j["date"].get<int64_t>())
                                                         : j.value("date", NowGmtMillis());
    r.mobile = j.value("mobile", false);
    r.saveToR7 = j.value("is_save_to_r7", false);
    r.zipSize = j.value("zipsize", int64_t(0));
    return r;
}

}  // namespace

// The fields of one request by name. Get returns "" for a field that isn't there, so the same
// sign-in check works for both forms although their fields differ.
struct QvLocalDcRestores::Form {
    std::map<std::string, std::string> fields;
    std::string Get(const std::string& name) const {
        auto found = fields.find(name);
        return found != fields.end() ? found->second : "";
    }

    // Reads a form of exactly these fields; an answer (400) when it is not
    // well-formed.
    static std::optional<QvLocalDcAnswer> Read(const QvLocalDcRequest& request,
                                               const std::vector<QvLocalDcFormField>& expected,
                                               Form* form) {
        std::vector<QvLocalDcFormPart> parts;
        std::string detail;
        const std::string boundary = LocalDcMultipartBoundary(request.Header("content-type"));
        if (boundary.empty())
            detail = "expected a multipart form";
        else if (ParseLocalDcMultipart(boundary, request.body, &parts, &detail))
            CheckLocalDcFormFields(parts, expected, true, &detail);
        // Runs even when a check above has failed; the answer is then a 400 and the fields go
        // unused. When a name occurs twice, emplace keeps the first value.
        for (const QvLocalDcFormPart& part : parts)
            form->fields.emplace(part.name, std::string(part.content));
        // Each later check runs only while detail is empty, so the answer names the first problem
        // found.
        if (detail.empty() && form->Get("version").empty())
            detail = "version is empty";
        if (detail.empty() &&
            form->Get("qvsanity") !=
                QvLocalDcCentralAuthority::SanityCode(form->Get("hexemailaddr"))) {
            detail = "qvsanity is not the code of hexemailaddr";
        }
        if (detail.empty())
            return std::nullopt;
        return XmlAnswer(400, QvLocalDcXmlElement("response")
                                  .Add("result", "false")
                                  .Add("reason", "bad_form")
                                  .Add("detail", detail)
                                  .Text());
    }
};

// folder_ is computed from storage before storage is moved from. Members are initialised in the
// order the class declares them, so folder_ has to stay declared ahead of storage_.
QvLocalDcRestores::QvLocalDcRestores(std::string storage, const QvLocalDcAccounts* accounts)
    : folder_((fs::path(storage) / "restores").string()),
      storage_(std::move(storage)),
      accounts_(accounts) {}

// Fills the map without taking the mutex, so it has to finish before other threads use this
// object.
bool QvLocalDcRestores::Load(std::string* error) {
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) {
        *error = "cannot make " + folder_ + ": " + ec.message();
        return false;
    }
    for (const auto& entry : fs::directory_iterator(folder_, ec)) {
        std::ifstream in(entry.path() / kFactsName);
        Json j = Json::parse(in, nullptr, false);
        // A missing or unparsable facts file gives a discarded value instead of an exception,
        // which is not an object. The rid must also equal the folder name, because ZipDownload
        // builds the archive path from the rid. Such a folder is skipped and loading goes on.
        if (!j.is_object() || j.value("rid", "") != entry.path().filename().string()) {
            std::fprintf(stderr, "qvlocaldc: skipping damaged restore %s\n",
                         entry.path().c_str());
            continue;
        }
        QvLocalDcRestore restore = FromJson(j, "");
        restores_[restore.rid] = restore;
    }
    // When the folder can't be opened the iterator starts at its end, so the loop body never ran
    // and ec holds the reason.
    if (ec) {
        *error = "cannot read " + folder_ + ": " + ec.message();
        return false;
    }
    return true;
}

// Writes only the facts, not the archive, and leaves the map alone; PrepareFromJson adds the entry
// once this has succeeded.
bool QvLocalDcRestores::Store(const QvLocalDcRestore& restore, std::string* error) const {
    const fs::path folder = fs::path(folder_) / restore.rid;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !QvLocalDcReplaceFile(folder / kFactsName, QvLocalDcJsonText(ToJson(restore)))) {
        *error = "cannot store restore " + restore.rid;
        return false;
    }
    return true;
}

// Returns a JSON text in every outcome it handles and sets *status to match: 400 for a request it
// refuses, 500 when the archive or the facts can't be written, 200 otherwise.
std::string QvLocalDcRestores::PrepareFromJson(const std::string& json, int* status) {
    auto refuse = [status](const std::string& reason) {
        *status = 400;
        return QvLocalDcJsonText(Json{{"result", false}, {"reason", reason}});
    };
    const Json j = Json::parse(json, nullptr, false);
    if (!j.is_object())
        return refuse("expected a JSON object");
    QvLocalDcRestore restore;
    try {
        restore = FromJson(j, "localdc");
    } catch (const std::exception& e) {
        return refuse(e.what());
    }
    if (!accounts_->FindByEmail(restore.email))
        return refuse("no account with the e-mail address " + restore.email);
    if (!QvLocalDcStore::IsSafeName(restore.hguid))
        return refuse("hguid cannot name a computer");
    // Replaces any rid in the request, so the caller learns the real one from the reply.
    restore.rid = "r" + QvLocalDcRandomHex(12);

    std::error_code ec;
    const fs::path folder = fs::path(folder_) / restore.rid;
    fs::create_directories(folder, ec);
    const int64_t fillerBytes = j.value("filler_bytes", int64_t(0));
    if (fillerBytes < 0 || fillerBytes > kLongestFiller)
        return refuse("filler_bytes must lie between 0 and 4 GiB");
    // A restore as the backup stood at a time, or (none given) of every
    // file's newest version.
    std::string asOf;
    if (j.contains("as_of")) {
        if (!j["as_of"].is_string() || !QvLocalDcRestApi::AsOfTime(j["as_of"].get<std::string>(), &asOf))
            return refuse("as_of must be a date and time YYYYMMDDhhmmss, \"now\" or empty");
        // From here on an empty asOf means the newest versions, whether as_of was absent or
        // resolved to kLatest.
        if (asOf == QvLocalDcRestApi::kLatest)
            asOf.clear();  // every file's newest version
    }
    size_t files = 0;
    // In any other state no archive is built: the restore is listed with the zipsize from the
    // request, numfiles is 0, and ZipDownload answers f_norest for it.
    if (IsReady(restore.state)) {
        std::vector<QvLocalDcArchiveEntry> entries;
        std::string error;
        const fs::path filler = folder / kFillerName;
        bool ok = ListLocalDcRestoreEntries(storage_, restore.hguid, &entries, &error, asOf);
        if (ok && fillerBytes > 0) {
            ok = WriteFiller(filler, fillerBytes, restore.rid, &error);
            QvLocalDcArchiveEntry fillerEntry;
            fillerEntry.name = kFillerName;
            fillerEntry.dataPaths = {filler.string()};
            fillerEntry.bytes = static_cast<uint64_t>(fillerBytes);
            entries.push_back(std::move(fillerEntry));
        }
        ok = ok && WriteLocalDcRestoreArchive(entries, (folder / kArchiveName).string(), &error);
        // The filler is only input for the archive, so it goes whether or not the archive was
        // written.
        fs::remove(filler, ec);
        if (!ok) {
            *status = 500;
            return QvLocalDcJsonText(Json{{"result", false}, {"reason", error}});
        }
        // Counts the filler entry too: three backed-up files with a filler give numfiles 4.
        files = entries.size();
        restore.zipSize = static_cast<int64_t>(fs::file_size(folder / kArchiveName, ec));
    }
    std::string error;
    // Archive first, then facts, then the map: a restore becomes visible to requests only once
    // what it refers to is on disk.
    if (!Store(restore, &error)) {
        *status = 500;
        return QvLocalDcJsonText(Json{{"result", false}, {"reason", error}});
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        restores_[restore.rid] = restore;
    }
    *status = 200;
    return QvLocalDcJsonText(Json{{"result", true},
                                  {"rid", restore.rid},
                                  {"zipsize", restore.zipSize},
                                  {"numfiles", files}});
}

// A non-empty text replaces the list in every later RestoreInfo answer to a signed-in account; an
// empty one brings the real list back.
void QvLocalDcRestores::SetInfoReply(const std::string& xml) {
    std::lock_guard<std::mutex> lock(mutex_);
    infoReply_ = xml;
}

std::vector<QvLocalDcRoute> QvLocalDcRestores::Routes() {
    return {
        {"POST", std::string("/") + kRestoreInfoPath, kRestoreInfoPath,
         [this](const QvLocalDcRequest& r) { return RestoreInfo(r); }},
        {"POST", std::string("/") + kZipDownloadPath, kZipDownloadPath,
         [this](const QvLocalDcRequest& r) { return ZipDownload(r); }},
    };
}

// Accepts a token or a password for the account named by hexemailaddr. A v5 token in the form
// decides alone: when it is unknown or belongs to another account, the password isn't tried.
bool QvLocalDcRestores::SignedIn(const Form& form, const QvLocalDcRequest& request) const {
    const std::optional<QvLocalDcAccount> account =
        accounts_->FindByEmail(DecodeHex(form.Get("hexemailaddr")));
    if (!account)
        return false;
    // "none", "NULL" and nothing stand for no token; an Authorization header
    // carries a token of the form, never a stand-in.
    auto isToken = [](const std::string& text) {
        return !text.empty() && text != "none" && text != "NULL";
    };
    const std::string token = form.Get("qv_v5_auth_token");
    const std::string header = request.Header("authorization");
    // A header may be left out, but one that is sent must repeat a token of the form. Passing this
    // test doesn't sign anyone in; the token or password check still follows.
    if (!header.empty() &&
        !(isToken(header) && (header == token || header == form.Get("qv_auth_token")))) {
        return false;
    }
    if (isToken(token)) {
        const std::optional<std::string> owner = accounts_->AccountOfToken(token);
        return owner && *owner == account->accountId;
    }
    const std::string password = DecodeHex(form.Get("hexpassword"));
    // An account without a password can't sign in this way. Without this test, an empty or
    // undecodable hexpassword would decode to "" and match it.
    if (account->password.empty() || password != account->password)
        return false;
    // The download form has no twofactorverifycode, so there the code is compared with an empty
    // string; an account with a second factor is expected to come with a token.
    return account->secondFactor.empty() ||
           form.Get("twofactorverifycode") == account->secondFactorCode;
}

QvLocalDcAnswer QvLocalDcRestores::RestoreInfo(const QvLocalDcRequest& request) {
    Form form;
    if (std::optional<QvLocalDcAnswer> refused =
            Form::Read(request,
                       {{"version"},
                        {"hexemailaddr"},
                        {"hexpassword"},
                        {"twofactorverifycode"},
                        {"hexsecondfactor"},
                        {"qv_auth_token"},
                        {"qv_v5_auth_token"},
                        {"qvsanity"},
                        {"qvpostp", "qvdatap.zip"}},
                       &form)) {
        return *refused;
    }
    // A refused sign-in is still status 200, with result false in the XML; only a malformed form
    // gives 400.
    if (!SignedIn(form, request))
        return XmlAnswer(200, InfoResponse(false, "bad_username_or_password") + "</restoreinfo>\n");
    const std::string email = QvLocalDcLowerCase(DecodeHex(form.Get("hexemailaddr")));
    // Held to the end, since both the canned reply and the walk through the map read shared state.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!infoReply_.empty())
        return XmlAnswer(200, infoReply_);
    std::string restores;
    for (const auto& [rid, r] : restores_) {
        if (QvLocalDcLowerCase(r.email) != email)
            continue;
        QvLocalDcXmlElement element("restore");
        element.Add("rid", r.rid).Add("hguid", r.hguid).Add("serverhost", r.serverHost);
        element.Add("state", r.state);
        if (!r.displayFileName.empty())
            element.Add("display_filename", r.displayFileName);
        if (!r.date.empty())
            element.Add("date", r.date);
        element.Add("zipsize", r.zipSize)
            .Add("mobile", r.mobile ? "true" : "false")
            .Add("is_save_to_r7", r.saveToR7 ? "true" : "false");
        restores += element.Text();
    }
    // An account with no restores gets a failure reason, not an empty list with result true.
    if (restores.empty())
        return XmlAnswer(200, InfoResponse(false, "fail_to_read_restorexml") + "</restoreinfo>\n");
    return XmlAnswer(200, InfoResponse(true, "none") + restores + "</restoreinfo>\n");
}

QvLocalDcAnswer QvLocalDcRestores::ZipDownload(const QvLocalDcRequest& request) {
    Form form;
    if (std::optional<QvLocalDcAnswer> refused =
            Form::Read(request,
                       {{"version"},
                        {"hexemailaddr"},
                        {"hexpassword"},
                        {"qv_v5_auth_token"},
                        {"qvsanity"},
                        {"hguid"},
                        {"rid"},
                        {"request_firstbyteindex"},
                        {"request_numbytes"},
                        {"qvpostp", "qvdatap.zip"}},
                       &form)) {
        return *refused;
    }
    if (!SignedIn(form, request))
        return DownloadError("f_passwd");
    QvLocalDcRestore restore;
    {
        // The facts are copied out under the lock, so reading and hashing a large range doesn't
        // hold up other requests.
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = restores_.find(form.Get("rid"));
        if (found == restores_.end())
            return DownloadError("f_norest");
        restore = found->second;
    }
    const std::string email = DecodeHex(form.Get("hexemailaddr"));
    // A restore of another account, a wrong hguid and a state that isn't ready get the same code
    // as an unknown rid.
    if (QvLocalDcLowerCase(restore.email) != QvLocalDcLowerCase(email) ||
        restore.hguid != form.Get("hguid") || !IsReady(restore.state)) {
        return DownloadError("f_norest");
    }
    const std::optional<int64_t> first = Decimal(form.Get("request_firstbyteindex"));
    const std::optional<int64_t> count = Decimal(form.Get("request_numbytes"));
    if (!first || !count || *count > kLongestRange)
        return DownloadError("f_badrng");

    const fs::path archive = fs::path(folder_) / restore.rid / kArchiveName;
    std::ifstream in(archive, std::ios::binary);
    std::error_code ec;
    const int64_t size = static_cast<int64_t>(fs::file_size(archive, ec));
    if (!in || ec)
        return DownloadError("f_norest");
    // Starting at or past the end gives an empty body, without the frame. It also keeps size -
    // *first positive below.
    if (*first >= size)
        return BinaryAnswer("");
    // Clips the range to the archive: with size 1000, first 900 and count 500, length is 100.
    // Comparing with size - *first avoids a sum that could overflow.
    const int64_t length = std::min(*count, size - *first);
    // The reply is made in one buffer: ranges run to hundreds of megabytes.
    char header[32];
    // The length is written as 16 hex digits, so 100 gives "qvftpdat0000000000000064". These 24
    // characters and the final zero fit in the 32 bytes.
    std::snprintf(header, sizeof header, "qvftpdat%016llx", static_cast<unsigned long long>(length));
    const size_t headerLength = std::strlen(header);
    std::string reply;
    // Room for the whole frame: header, data, the 8 characters of "qvftpsha", 40 hex digits of
    // SHA-1 and the 8 of "qvftpend". Reserving it now keeps the later appends from copying the
    // data to a larger buffer.
    reply.reserve(headerLength + static_cast<size_t>(length) + 8 + 40 + 8);
    reply.append(header, headerLength);
    reply.resize(headerLength + static_cast<size_t>(length));
    in.seekg(*first);
    // A short read counts as failure, so the length in the header always matches the data sent.
    if (!in.read(reply.data() + headerLength, length))
        return DownloadError("f_norest");
    std::string sha1 = LocalDcSha1Hex(reinterpret_cast<const uint8_t*>(reply.data() + headerLength),
                                      static_cast<size_t>(length));
    // Changes the first digit to one that surely differs, so the data arrives intact but the
    // checksum doesn't match it.
    if (request.badChecksumFault)
        sha1[0] = sha1[0] == '0' ? '1' : '0';
    reply.append("qvftpsha").append(sha1).append("qvftpend");
    return BinaryAnswer(std::move(reply));
}
