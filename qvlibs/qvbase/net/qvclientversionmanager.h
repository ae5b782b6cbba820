// QvClientVersionManager: answers questions about the client-version file
// "qvupdates\clientversion.xml" of the data folder, the data centre's answer
// to the client-version report: which version the data centre releases,
// which version and installer address the auto-update takes, and which host
// GUID first characters may update now.
//
// The file's layout revision is the "num" of its "revision" element: 3 names
// the release element "release", the auto-update element "autoupdate" and
// the installer address's host placeholder "%R7_HOST%"; any other revision
// (a missing or unusable one counts as 1) names "update", "update" and
// "%DEST_HOST%". An installer address must begin with the placeholder, which
// becomes the public file store of this computer's data-centre environment
// (revision 3) or the data-centre address itself, and the result must begin
// with an approved base (net/qvapprovedurls.h).
//
// One object serves one use (construct, load, ask, destroy) on one thread.
// Unlike the suite's other helpers it reports failures by exceptions: QvEx,
// and SuperShieldEx (a QvEx) for an address outside the approved bases;
// callers catch SuperShieldEx before QvEx.
#pragma once

#include "text/qvex.h"
#include "text/qvstring.h"

class QvClientVersionManager {
public:
    // Thrown only by super_shield.
    class SuperShieldEx : public QvEx {
    public:
        explicit SuperShieldEx(const std::string& message) : QvEx(message) {}
    };

    // The data centre's environments (net/qvapprovedurls.h numbers them).
    enum QV_SERVER_ENV {
        QV_SERVER_ENV_PRODUCTION = 0,
        QV_SERVER_ENV_STAGING_1 = 1,
        QV_SERVER_ENV_STAGING_2 = 2,
        QV_SERVER_ENV_DEVELOPMENT = 3,
    };

    QvClientVersionManager() = default;
    virtual ~QvClientVersionManager() = default;
    QvClientVersionManager(const QvClientVersionManager&) = delete;
    QvClientVersionManager& operator=(const QvClientVersionManager&) = delete;

    // Loads the file at path (UTF-8); QvEx "... not found" when it does not
    // exist, "... Unable to read ..." when it cannot be read whole.
    void ReadFile(const char* path);
    // Loads the text instead of a file (null counts as empty).
    void load_xml(const char* xml);

    // "win32_version" of the release element. QvEx when the element or the
    // attribute is missing.
    void get_release_version(QvString* version);
    // "win32_version" and "win32_url" of the auto-update element, the
    // address processed by process_autoupdate_url. QvEx or SuperShieldEx.
    void get_autoupdate_version_and_url(QvString* version, QvString* url);
    // "update_hguids_firstchar" of the "clientversion" element. QvEx.
    void get_update_hguids_firstchar(QvString* firstChars);
    // "popup_upgrade_dialog_version" of the "clientversion" element: a
    // client of that version or older must upgrade. QvEx when the file, the
    // element or the attribute is missing (version then undefined).
    void GetPopupUpgradeDialogVersion(QvString* version);

    // Decides the revision and the element names once per load; a missing or
    // unusable revision becomes 1 with a warning line. Never throws.
    void detect_revision();
    // Replaces the placeholder at the start of url by the host text of the
    // revision, then applies super_shield. QvEx when url does not begin with
    // the placeholder; SuperShieldEx from super_shield.
    void process_autoupdate_url(QvString* url);

    // Returns when url begins (byte for byte) with an approved base; throws
    // SuperShieldEx otherwise.
    static void super_shield(const QvString* url);
    // The first start tag of the element (QvFile::GetFirstXmlStartTag); QvEx
    // when there is none.
    static void get_tag_xml(const QvString* xml, const char* name, QvString* tag);
    // The value of the attribute in a start tag; QvEx when it is missing.
    static void get_attr_xml(const QvString* tag, const char* name, QvString* value);
    // The environment whose central-authority domain the data-centre address
    // contains (tested in the order 0 to 3); production, with a warning
    // line, for any other address.
    QV_SERVER_ENV get_server_env() const;

    // The revision detect_revision decided (0 before it ran).
    int revision() const { return revision_; }

private:
    void SetAttributeNames();

    bool revisionDetected_ = false;
    int revision_ = 0;
    QvString xml_;
    const char* versionAttribute_ = "win32_version";
    const char* urlAttribute_ = "win32_url";
    const char* releaseElement_ = "update";
    const char* autoupdateElement_ = "update";
    const char* hostPlaceholder_ = "%DEST_HOST%";
};
