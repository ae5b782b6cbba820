/*
 * Answers three form POSTs with which a computer lists the hosts of its account, fetches another
 * host's stored backup state in pieces, and reports that it has taken it over. Routes wraps the
 * handlers in one shared entry step that serves a pending redirect, parses the form and checks
 * qvsanity. DownloadRequest has Package build the clumps at the first request for a code and then
 * cuts byte ranges out of them; Commit accepts just those codes that have a built package. The
 * packages and the test switches are shared between requests under mutex_, which Package expects
 * its caller to hold.
 */
#include "localdc_inherit.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "localdc_centralauthority.h"
#include "localdc_multipart.h"
#include "localdc_reply.h"
#include "localdc_vault.h"
#include "qvdeployment.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

namespace fs = std::filesystem;

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// Makes a text field exactly width characters long: longer text is cut, shorter text is padded on
// the right.
std::string Padded(const std::string& text, size_t width, char pad) {
    return text.size() >= width ? text.substr(0, width)
                                : text + std::string(width - text.size(), pad);
}

// Pads with zeros on the left, so 7 at width 3 gives "007". A number with more digits is written
// whole, which would move the frame fields after it.
std::string Digits(uint64_t value, size_t width) {
    std::string text = std::to_string(value);
    return text.size() >= width ? text : std::string(width - text.size(), '0') + text;
}

// Empty text is no number here. Together with a length limit at the call, this keeps std::stoi and
// std::stoull from throwing.
bool IsDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns false for empty or undecodable hex and then leaves *text as it was. The bytes are copied
// by length, so a zero byte does not end them.
bool DecodeHex(const std::string& hex, std::string* text) {
    QvString decoded;
    if (hex.empty() || !QvUtil::HexDecodeToQvString(hex.c_str(), &decoded))
        return false;
    *text = std::string(decoded.GetCStr(), static_cast<size_t>(decoded.GetLength()));
    return true;
}

// A code is 28 characters long, "ibs_" and 24 more, and must also pass the store's name check.
bool IsIbsCode(const std::string& code) {
    return code.size() == 28 && code.compare(0, 4, "ibs_") == 0 && QvLocalDcStore::IsSafeName(code);
}

// A file that is missing or can't be opened reads as "", which Package uses to fall back to
// another key or leave out the extras.
std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes the lowest byte first: 0x04034b50 in 4 bytes comes out as 50 4b 03 04, the "PK" mark of a
// zip entry.
void PutLittleEndian(std::string* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

// Writes a header, name and bytes for each entry, then the central directory that repeats the
// headers with their offsets, then the end record. Sizes and offsets are 32-bit fields and the
// entry count is a 16-bit one, so the archive must stay within those ranges.
std::string QvLocalDcStoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    // Time and date are fixed so that equal entries give equal archive bytes. A zip date counts
    // years from 1980 in its upper bits, so 40, month 1 and day 1 pack to 0x5021.
    constexpr uint32_t kDosTime = 0;
    constexpr uint32_t kDosDate = (40u << 9) | (1u << 5) | 1u;  // 2020-01-01
    struct Placed {
        uint32_t crc;
        uint32_t size;
        uint32_t offset;
    };
    // This run of fields is the same in a local header and in a central directory record, so both
    // write it here. The order is set by the zip format.
    auto common = [&](std::string* out, const std::string& name, const Placed& placed) {
        PutLittleEndian(out, 20, 2);  // version needed
        PutLittleEndian(out, 0, 2);   // flags
        PutLittleEndian(out, 0, 2);   // stored
        PutLittleEndian(out, kDosTime, 2);
        PutLittleEndian(out, kDosDate, 2);
        PutLittleEndian(out, placed.crc, 4);
        // Compressed and uncompressed size are the same number, because the entries are stored as
        // they are.
        PutLittleEndian(out, placed.size, 4);
        PutLittleEndian(out, placed.size, 4);
        PutLittleEndian(out, static_cast<uint32_t>(name.size()), 2);
        PutLittleEndian(out, 0, 2);  // extra field
    };
    std::string zip;
    std::vector<Placed> placed;
    for (const auto& [name, contents] : entries) {
        // Must run before the header is appended, as zip.size() is at this moment the offset where
        // the entry starts.
        placed.push_back(
            {static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(contents.data()),
                                         static_cast<uInt>(contents.size()))),
             static_cast<uint32_t>(contents.size()), static_cast<uint32_t>(zip.size())});
        PutLittleEndian(&zip, 0x04034b50, 4);
        common(&zip, name, placed.back());
        zip += name;
        zip += contents;
    }
    const uint32_t centralAt = static_cast<uint32_t>(zip.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        PutLittleEndian(&zip, 0x02014b50, 4);
        PutLittleEndian(&zip, 20, 2);  // version made by
        common(&zip, entries[i].first, placed[i]);
        PutLittleEndian(&zip, 0, 2);  // comment
        PutLittleEndian(&zip, 0, 2);  // disk
        PutLittleEndian(&zip, 0, 2);  // internal attributes
        PutLittleEndian(&zip, 0, 4);  // external attributes
        PutLittleEndian(&zip, placed[i].offset, 4);
        zip += entries[i].first;
    }
    // Taken before the end record is added, so that it measures the central directory alone.
    const uint32_t centralSize = static_cast<uint32_t>(zip.size()) - centralAt;
    PutLittleEndian(&zip, 0x06054b50, 4);
    PutLittleEndian(&zip, 0, 4);  // disks
    // The count is written twice, once for this disk and once for the whole archive; with a single
    // disk they are equal.
    PutLittleEndian(&zip, static_cast<uint32_t>(entries.size()), 2);
    PutLittleEndian(&zip, static_cast<uint32_t>(entries.size()), 2);
    PutLittleEndian(&zip, centralSize, 4);
    PutLittleEndian(&zip, centralAt, 4);
    PutLittleEndian(&zip, 0, 2);
    return zip;
}

// Joins header, payload and trailer. The codes in use have at most 8 characters, as Padded would
// cut a longer one.
std::string QvLocalDcIbsFrame(const std::string& code, int clump, int numClumps,
                              uint64_t clumpBytes, std::string_view payload) {
    // The widths add up to 72: 5 + 3 + 8 + 8 + 16 + 5 + 3 + 16 + 8. Clump 2 with code t_ok starts
    // "qvibs002t_ok____--------". A reader finds the fields by position, so no width can change
    // alone.
    std::string frame = "qvibs" + Digits(static_cast<uint64_t>(clump), 3) + Padded(code, 8, '_') +
                        std::string(8, '-') + Digits(clumpBytes, 16) + std::string(5, '-') +
                        Digits(static_cast<uint64_t>(numClumps), 3) + Digits(payload.size(), 16) +
                        std::string(8, '-');
    frame += payload;
    frame += "qvibssha";
    // The digest covers the payload and not the header, and an empty payload gets one too.
    frame += LocalDcSha1Hex(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    frame += std::string(8, '-');
    return frame;
}

// The parsed form of one request, with the endpoint's name that its XML reply is called after.
struct QvLocalDcInherit::Form {
    std::string name;
    std::map<std::string, std::string> fields;
    // An absent field reads as "", the same as an empty one.
    std::string Get(const std::string& field) const {
        auto found = fields.find(field);
        return found != fields.end() ? found->second : "";
    }
    // The handlers send refusals such as a failed sign-in with status 200 and result "false"; 400
    // is for a malformed form and 500 for a failed write.
    QvLocalDcAnswer Xml(int status, bool result, const std::string& reason) const {
        QvLocalDcAnswer answer;
        answer.status = status;
        answer.body = kDeclaration + QvLocalDcXmlElement(name + "_reply")
                                         .Add("result", result ? "true" : "false")
                                         .Add("reason", reason)
                                         .Text();
        return answer;
    }
};

// The route handlers keep this object's pointer, so it must outlive the routes it returns.
std::vector<QvLocalDcRoute> QvLocalDcInherit::Routes() {
    using Fields = std::vector<QvLocalDcFormField>;
    const QvLocalDcFormField dummy{"qvpostp", "qvdatap.zip"};
    std::vector<QvLocalDcRoute> routes;
    auto add = [&](const char* name, Fields fields,
                   QvLocalDcAnswer (QvLocalDcInherit::*handle)(const Form&)) {
        // The extra file field is added to each form's list here, so the tables below leave it
        // out.
        fields.push_back(dummy);
        const std::string path = std::string("api/") + name;
        routes.push_back({"POST", "/" + path, path,
                          [this, name, fields, handle](const QvLocalDcRequest& request) {
                              Form form;
                              form.name = name;
                              // Comes before the body is looked at, so a redirect is used up even
                              // by a request whose form is bad.
                              if (QvLocalDcAnswer moved; TakeRedirect(&moved))
                                  return moved;
                              std::vector<QvLocalDcFormPart> parts;
                              std::string detail;
                              const std::string boundary =
                                  LocalDcMultipartBoundary(request.Header("content-type"));
                              if (boundary.empty() ||
                                  !ParseLocalDcMultipart(boundary, request.body, &parts, &detail) ||
                                  !CheckLocalDcFormFields(parts, fields, true, &detail)) {
                                  return form.Xml(400, false, "bad_form " + detail);
                              }
                              // The content is copied into the form, and emplace keeps the first
                              // value if a field name comes twice.
                              for (const QvLocalDcFormPart& part : parts)
                                  form.fields.emplace(part.name, std::string(part.content));
                              // The code is computed from the address as sent, still in hex, so
                              // the comparison works without decoding it.
                              if (form.Get("qvsanity") !=
                                  QvLocalDcCentralAuthority::SanityCode(form.Get("hexemailaddr"))) {
                                  return form.Xml(400, false, "bad_qvsanity");
                              }
                              return (this->*handle)(form);
                          }});
    };
    // Only this form carries a second factor; the two below carry the private key phrase instead.
    add("inherit_backup_state_info",
        {{"version"},
         {"cluster_num"},
         {"hexemailaddr"},
         {"hexpassword"},
         {"hexsecondfactor"},
         {"qvsanity"}},
        &QvLocalDcInherit::Info);
    add("inherit_backup_state_download_request",
        {{"version"},
         {"cluster_num"},
         {"hexemailaddr"},
         {"hexpassword"},
         {"hexprivkey"},
         {"qvsanity"},
         {"hguid_making_request"},
         {"hguid_to_inherit_from"},
         {"ibs_code"},
         {"request_which_clump_number"},
         {"request_firstbyteindex"},
         {"request_max_numbytes"}},
        &QvLocalDcInherit::DownloadRequest);
    add("inherit_backup_state_download_commit",
        {{"version"},
         {"cluster_num"},
         {"hexemailaddr"},
         {"hexpassword"},
         {"hexprivkey"},
         {"qvsanity"},
         {"hguid_making_request"},
         {"hguid_to_inherit_from"},
         {"ibs_code"}},
        &QvLocalDcInherit::Commit);
    return routes;
}

// Lines take effect one by one as they are read. At an unknown line the call stops, those before
// it stay set and the packages are kept.
bool QvLocalDcInherit::Configure(const std::string& lines, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::istringstream in(lines);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        // A line without "=" is taken as a name with an empty value.
        const size_t equals = line.find('=');
        const std::string name = line.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : line.substr(equals + 1);
        // At most 11 digits are let through, so the conversion cannot overflow.
        if (name == "clump_bytes" && IsDigits(value) && value.size() < 12 && value != "0") {
            clumpBytes_ = std::stoull(value);
        } else if (name == "hostile_entry") {
            hostileEntry_ = value == "1";
        } else if (name == "foreign_clump" && IsDigits(value) && value.size() < 6) {
            foreignClumpReplies_ = std::stoi(value);
        } else if (name == "redirect" && !value.empty()) {
            redirect_ = value;
        } else if (name == "commit" && (value == "refuse" || value == "accept")) {
            refuseCommit_ = value == "refuse";
        } else {
            *error = "unknown inherit switch: " + line;
            return false;
        }
    }
    // Built packages reflect the old clump size and hostile entry setting, so they are dropped. A
    // commit for an earlier code is then refused until a download request builds its package
    // again.
    packages_.clear();
    return true;
}

// Reading and clearing happen under one lock, so of two requests at the same time only one is
// redirected.
bool QvLocalDcInherit::TakeRedirect(QvLocalDcAnswer* answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (redirect_.empty())
        return false;
    answer->status = 307;  // the POST goes on to the new place
    answer->headers.emplace_back("Location", redirect_);
    redirect_.clear();
    return true;
}

// Decodes both fields and compares them with the account found by e-mail address. *account is set
// on success only.
bool QvLocalDcInherit::SignIn(const Form& form, QvLocalDcAccount* account) const {
    std::string email;
    std::string password;
    if (!DecodeHex(form.Get("hexemailaddr"), &email) ||
        !DecodeHex(form.Get("hexpassword"), &password)) {
        return false;
    }
    std::optional<QvLocalDcAccount> found = accounts_->FindByEmail(email);
    // An account with no password can't sign in, whatever the form sends.
    if (!found || found->password.empty() || found->password != password)
        return false;
    *account = *found;
    return true;
}

namespace {

// Ties a GUID from the form to the signed-in account. In DownloadRequest this comes before Package
// uses the GUID as a folder name.
bool HasHost(const QvLocalDcAccount& account, const std::string& hguid) {
    return std::any_of(account.hosts.begin(), account.hosts.end(),
                       [&](const QvLocalDcHost& host) { return host.hguid == hguid; });
}

}  // namespace

// Lists the account's hosts once the password and, where the account has one, the second factor
// are right.
QvLocalDcAnswer QvLocalDcInherit::Info(const Form& form) {
    QvLocalDcAccount account;
    if (!SignIn(form, &account))
        return form.Xml(200, false, "signin_failed");
    if (!account.secondFactor.empty()) {
        std::string code;
        // The result can be ignored: a field that does not decode leaves code empty and is
        // answered like a missing one.
        DecodeHex(form.Get("hexsecondfactor"), &code);
        if (code.empty() || code == "none")
            return form.Xml(200, false, "second_factor_required");
        if (code != account.secondFactorCode)
            return form.Xml(200, false, "second_factor_mismatch");
    }
    QvLocalDcAnswer answer;
    // Built by hand and not with Form::Xml, because the reply element has to sit inside <contents>
    // beside the computer elements.
    answer.body =
        std::string(kDeclaration) + "<contents>\n" +
        QvLocalDcXmlElement(form.name + "_reply").Add("result", "true").Add("reason", "ok").Text() +
        "\n";
    for (const QvLocalDcHost& host : account.hosts) {
        // Empty platform and nickname get fixed defaults. Of the private key the reply tells just
        // whether there is one.
        answer.body +=
            QvLocalDcXmlElement("computer")
                .Add("hguid", host.hguid)
                .Add("plat", host.platform.empty() ? "win32" : host.platform)
                .Add("onlinename", host.nickname.empty() ? "unknown" : host.nickname)
                .Add("support_inherit", "true")
                .Add("reason_not_supported", "none")
                .Add("has_private_encryption_key", host.privateKeyPem.empty() ? "false" : "true")
                .Text() +
            "\n";
    }
    answer.body += "</contents>\n";
    return answer;
}

// The caller must hold mutex_ for as long as it uses *package, which points into packages_ and
// dies when Configure clears the map.
bool QvLocalDcInherit::Package(const std::string& ibsCode, const std::string& hostGuid,
                               std::vector<std::string>** package) {
    // A client fetches a clump in several ranges, so later requests must see the same bytes even
    // if the stored files have changed since.
    auto found = packages_.find(ibsCode);
    if (found != packages_.end()) {
        *package = &found->second;
        return true;
    }
    const fs::path host = fs::path(store_->Root()) / "ca" / hostGuid;
    std::error_code ec;
    std::vector<std::pair<std::string, std::string>> entries;  // name, bytes
    std::vector<std::string> doneNames;
    // With an error code given, a folder that does not exist yields no entries instead of
    // throwing, and the host counts as having nothing stored.
    for (const fs::directory_entry& entry : fs::directory_iterator(host / "qvdone", ec)) {
        const std::string name = entry.path().filename().string();
        // A done file's name has the prefix and exactly 22 characters; anything else in the folder
        // is passed over.
        if (entry.is_regular_file() && name.rfind("qv_done_", 0) == 0 && name.size() == 22)
            doneNames.push_back(name);
    }
    if (doneNames.empty())
        return false;
    // Directory order is unspecified, so sorting is what makes the entry order and the split into
    // clumps repeatable.
    std::sort(doneNames.begin(), doneNames.end());
    for (const std::string& name : doneNames)
        entries.emplace_back(name, ReadWhole(host / "qvdone" / name));
    // The first key file that is not empty wins: sync_host_info, then hostkey, then the built-in
    // development key.
    std::string key = ReadWhole(host / "sync_host_info" / "userPub.pem");
    if (key.empty())
        key = ReadWhole(host / "hostkey" / "userPub.pem");
    if (key.empty())
        key = kQvDevelopmentDataCenterPublicKeyPem;  // the key every upload here is made for
    entries.emplace_back("userPub" + hostGuid + ".pem", key);
    const std::string extras = ReadWhole(host / "extras" / "qvbackup_state_extras.zip");
    if (!extras.empty())
        entries.emplace_back("qvbackup_state_extras.zip", extras);
    // From the unpack folder this name leads to escape.txt one level above it.
    if (hostileEntry_)
        entries.emplace_back("qvibs/../../escape.txt", "outside the unpack folder");

    // Each clump is a zip archive of its own; entries fill a clump until the
    // next would take it past the clump size.
    std::vector<std::vector<const std::pair<std::string, std::string>*>> groups(1);
    // Counts contents, not names or zip headers. With a limit of 100, entries of 60, 50, 120 and
    // 10 bytes give four clumps: 60 + 50 is over, 120 gets one alone, and 120 + 10 is over again.
    // The test for an empty group keeps a large first entry from leaving an empty clump before it.
    uint64_t groupBytes = 0;
    for (const auto& entry : entries) {
        if (!groups.back().empty() && groupBytes + entry.second.size() > clumpBytes_) {
            groups.emplace_back();
            groupBytes = 0;
        }
        groups.back().push_back(&entry);
        groupBytes += entry.second.size();
    }
    std::vector<std::string> clumps;
    for (const auto& group : groups) {
        std::vector<std::pair<std::string, std::string>> members;
        for (const auto* entry : group)
            members.push_back(*entry);
        clumps.push_back(QvLocalDcStoredZip(members));
    }
    *package = &(packages_[ibsCode] = std::move(clumps));
    return true;
}

// Answers with a frame in every case, so a client reads the outcome from the 8-character code in
// the header. The checks run from sign-in to clump number, and the first that fails decides the
// code.
QvLocalDcAnswer QvLocalDcInherit::DownloadRequest(const Form& form) {
    QvLocalDcAnswer answer;
    answer.contentType = "application/octet-stream";
    // More than three digits, or no number, becomes 0. That fits the frame's three-digit field and
    // is refused as f_clump_ once the package is known.
    const int requested = IsDigits(form.Get("request_which_clump_number")) &&
                                  form.Get("request_which_clump_number").size() <= 3
                              ? std::stoi(form.Get("request_which_clump_number"))
                              : 0;
    // A refusal repeats the requested clump number, with zero for both the size and the number of
    // clumps and no payload.
    auto reject = [&](const char* code) {
        answer.body = QvLocalDcIbsFrame(code, requested, 0, 0, {});
        return answer;
    };
    QvLocalDcAccount account;
    if (!SignIn(form, &account))
        return reject("f_passwd");
    const std::string from = form.Get("hguid_to_inherit_from");
    // Both hosts must belong to the account, and a host can't inherit from itself.
    if (!HasHost(account, from) || !HasHost(account, form.Get("hguid_making_request")) ||
        from == form.Get("hguid_making_request")) {
        return reject("f_hguid2");
    }
    for (const QvLocalDcHost& host : account.hosts) {
        std::string phrase;
        // A host with no recorded key digest needs no phrase. For the others, a phrase that does
        // not decode is refused like a wrong one.
        if (host.hguid == from && !host.privateKeySha1.empty() &&
            (!DecodeHex(form.Get("hexprivkey"), &phrase) ||
             LocalDcSha1Hex(reinterpret_cast<const uint8_t*>(phrase.data()), phrase.size()) !=
                 host.privateKeySha1)) {
            return reject("f_prvkey");
        }
    }
    const std::string ibsCode = form.Get("ibs_code");
    const std::string first = form.Get("request_firstbyteindex");
    const std::string most = form.Get("request_max_numbytes");
    if (!IsIbsCode(ibsCode))
        return reject("f_ibscod");
    // Up to 12 digits fit easily in 64 bits, so the std::stoull calls below can't throw.
    if (!IsDigits(first) || first.size() > 12 || !IsDigits(most) || most.size() > 12)
        return reject("f_badrng");
    // Held until the reply is built, since package points into the shared map. Other requests that
    // need the lock wait while a first request builds its package.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string>* package = nullptr;
    if (!Package(ibsCode, from, &package))
        return reject("f_nodata");
    const int numClumps = static_cast<int>(package->size());
    // Clump numbers start at 1, hence the minus one in the index below.
    if (requested < 1 || requested > numClumps)
        return reject("f_clump_");
    const std::string& clump = (*package)[static_cast<size_t>(requested) - 1];
    // Both ends are clamped to the clump. For 1000 bytes, first 900 and most 300 give 100 bytes
    // from 900; first 1200 gives an empty payload, still with t_ok.
    const uint64_t from0 = std::min<uint64_t>(std::stoull(first), clump.size());
    const uint64_t count = std::min<uint64_t>(std::stoull(most), clump.size() - from0);
    // Replies of 10 bytes or fewer are left alone and don't use up the count.
    if (foreignClumpReplies_ > 0 && count > 10) {
        // Bytes of another clump, well framed: the client must not take them.
        --foreignClumpReplies_;
        // Length and digest match the filler, so the frame itself checks out; the clump number is
        // 2 when 1 was asked for, and 1 otherwise.
        answer.body = QvLocalDcIbsFrame("t_ok", requested == 1 ? 2 : 1, numClumps, clump.size(),
                                        std::string(count, 'F'));
        return answer;
    }
    answer.body = QvLocalDcIbsFrame("t_ok", requested, numClumps, clump.size(),
                                    std::string_view(clump).substr(from0, count));
    return answer;
}

// Records that the package was taken over. The package stays in memory, so the same commit can be
// sent again.
QvLocalDcAnswer QvLocalDcInherit::Commit(const Form& form) {
    QvLocalDcAccount account;
    if (!SignIn(form, &account))
        return form.Xml(200, false, "signin_failed");
    const std::string making = form.Get("hguid_making_request");
    const std::string from = form.Get("hguid_to_inherit_from");
    if (!HasHost(account, from) || !HasHost(account, making))
        return form.Xml(200, false, "unknown host");
    {
        // The lock covers just the look at shared state and is released before the file is
        // written.
        std::lock_guard<std::mutex> lock(mutex_);
        // A code is known once a download request has built its package, so a commit with no
        // download before it is refused.
        if (packages_.find(form.Get("ibs_code")) == packages_.end())
            return form.Xml(200, false, "unknown ibs code");
        if (refuseCommit_)
            return form.Xml(200, false, "refused by test switch");
    }
    QvLocalDcFailure failure;
    const std::string record = kDeclaration + QvLocalDcXmlElement("commit")
                                                  .Add("ibs_code", form.Get("ibs_code"))
                                                  .Add("hguid_to_inherit_from", from)
                                                  .Text();
    // Stored under the host that made the request, with the source host named in the record. The
    // reply leaves out the details in failure.
    if (!store_->StoreHostFile(making, "inherit", "commit.xml", record, &failure))
        return form.Xml(500, false, "storage_failed");
    return form.Xml(200, true, "committed");
}
