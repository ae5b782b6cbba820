// The central authority of a cluster, apart from HTTP: the requests whose
// paths begin "api/" on the data-centre address. Each form post is checked
// whole before anything is kept: its fields in their order (text fields
// plain, file parts "binary" with their fixed file names), the host GUID,
// the qvsanity code where the request carries one, and the payload's own
// format. Then it is stored under STORAGE/ca/<host GUID>/ and answered with
// an XML text read by attribute name:
//
//   POST api/upload_backup_state_extras  the extras archive in its frame ("qvx",
//                                        "qvy", "bsbsbsbs", then a qvff)
//   POST api/upload_qvcomb               a combined done file (qvcf); one smaller
//                                        than the stored copy is refused with
//                                        "qvcf_shrunk_on_client"
//   POST api/filecheck                   the file-check request, compared with
//                                        the combined done files stored
//   POST api/clientversion.xml           the scrambled client-version report;
//                                        answered with the client-version file
//   GET  api/clientversion.xml           the client-version file
//   POST api/host_testimony              the testimony XML
//   POST api/sync_host_info              host facts and the public key; answered
//                                        with the host-information attributes
//                                        (see SetHostInfoAttributes for whose)
//   POST api/hostkey                     a change of the private encryption key
//   POST api/test_post                   any text fields, echoed as attributes
//   POST api/inherit_backup_state_download_one_qvdone
//                                        a byte range of one stored done file,
//                                        zipped, in the "qvibs" frame
//   POST api/inherit_backup_state_client_unfreeze
//                                        lifts the safety freeze of the host
//                                        ("safety_frozen" of its answer)
//
// A refusal answers 400 (a bad form or payload), 401 (no token) or 409 (a
// shrunk combined file) with <NAME_reply result="false" reason="..."
// detail="..."/>. Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "localdc_multipart.h"
#include "localdc_qvff.h"
#include "localdc_store.h"
#include "localdc_vault.h"

class QvLocalDcCentralAuthority {
public:
    // Neither pointer is owned; both must outlive the authority.
    QvLocalDcCentralAuthority(QvLocalDcStore* store, const QvLocalDcQvffDecoder* decoder);

    // The paths (without "/") of the form posts it answers.
    static const std::vector<std::string>& FormPosts();

    // One form post to one of FormPosts().
    QvLocalDcAnswer Post(const std::string& path, const std::vector<QvLocalDcFormPart>& parts);

    // The client-version file served until a test sets another: revision 3,
    // no host GUID may update, this build's version released and offered.
    static std::string DefaultClientVersionFile();
    // GET "api/clientversion.xml": the client-version file.
    QvLocalDcAnswer ClientVersionFile() const;
    // Replaces the client-version file; an empty text restores the default.
    void SetClientVersionFile(const std::string& xml);

    // Where the login of the account that holds a host comes from: its
    // e-mail address, "" when no account holds it. Set once, before the
    // first request; may be called from any thread.
    using HostLoginSource = std::function<std::string(const std::string& hostGuid)>;
    void SetHostLoginSource(HostLoginSource source);

    // Changes the attributes of the host-information answer of every host,
    // one per line: "name=value" sets one, "name" alone removes it. False and
    // *error for a name that is not an XML name; nothing is changed then.
    // Each host is answered with these, except that
    //   - "hostkey" and "safety_frozen" follow the host's own requests (a new
    //     private key, an unfreeze) made since a test last set them;
    //   - "qvlogin" is the login of the account that holds the host (the
    //     login source's), unless a test set or removed it; a host no account
    //     holds gets "ann@example.com".
    bool SetHostInfoAttributes(const std::string& lines, std::string* error);

    // XML elements added to every file-check answer (instructions a test
    // wants the client to carry out); "" for none.
    void SetFileCheckInstructions(const std::string& xml);

    // The qvsanity code of a text: characters 2, 4, 6 and 8 (counting from
    // 1) of the lower-case hexadecimal SHA-1 of its bytes.
    static std::string SanityCode(const std::string& text);

private:
    struct Request;
    QvLocalDcAnswer Extras(const Request& request);
    QvLocalDcAnswer CombinedDoneFile(const Request& request);
    QvLocalDcAnswer FileCheck(const Request& request);
    QvLocalDcAnswer ClientVersionReport(const Request& request);
    QvLocalDcAnswer HostTestimony(const Request& request);
    QvLocalDcAnswer SyncHostInfo(const Request& request);
    QvLocalDcAnswer HostKey(const Request& request);
    QvLocalDcAnswer TestPost(const Request& request);
    QvLocalDcAnswer DownloadOneDoneFile(const Request& request);
    QvLocalDcAnswer Unfreeze(const Request& request);
    // Keeps the form's fields (file parts by size) as form.json.
    bool StoreForm(const Request& request, QvLocalDcFailure* failure);

    QvLocalDcStore* store_;
    const QvLocalDcQvffDecoder* decoder_;
    mutable std::mutex mutex_;
    std::string clientVersionFile_;
    // The answer of one host (see SetHostInfoAttributes).
    std::vector<std::pair<std::string, std::string>> HostInfoOf(const std::string& hostGuid);
    // Sets an attribute of one host's answer, as its own request changed it.
    void SetOwnHostInfo(const std::string& hostGuid, const std::string& name,
                        const std::string& value);

    HostLoginSource hostLogin_;
    std::vector<std::pair<std::string, std::string>> hostInfo_;  // in answer order
    bool loginSetByTest_ = false;
    // Host GUID: the attributes its own requests set, by name.
    std::map<std::string, std::map<std::string, std::string>> ownHostInfo_;
    std::string fileCheckInstructions_;
    std::map<std::string, std::string> privateKeys_;  // host GUID: the hex key in force
};
