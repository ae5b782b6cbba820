/*
 * Reads the client version document and hands out its versions and the auto-update address. A
 * loader stores the text and marks the revision as unknown; the first getter then detects it,
 * which decides the element names and the host placeholder. Getters find a start tag, then an
 * attribute in it, and throw when either is missing. The auto-update address also has its
 * placeholder replaced by a host and must then begin with an approved base.
 */
#include "net/qvclientversionmanager.h"

#include <cstring>
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "net/qvapprovedurls.h"
#include "state/qvdatacenterurl.h"

// Both loaders call this first, as the getters look attributes up by these names.
void QvClientVersionManager::SetAttributeNames() {
    versionAttribute_ = "win32_version";
    urlAttribute_ = "win32_url";
}

void QvClientVersionManager::ReadFile(const char* path) {
    SetAttributeNames();
    const QvString name(path);
    if (!QvFile::FileExists(&name)) {
        QvEx::Throw("QvClientVersionManager::ReadFile - %s not found", name.GetCStr());
    }
    QvString text;
    if (!QvFile::ReadFileIntoQvString(name.GetCStr(), &text)) {
        QvEx::Throw("QvClientVersionManager::ReadFile - Unable to read %s", name.GetCStr());
    }
    // Replaced only after a successful read, so a throw above leaves the earlier document and its
    // revision in place.
    xml_ = std::move(text);
    revisionDetected_ = false;
}

void QvClientVersionManager::load_xml(const char* xml) {
    SetAttributeNames();
    xml_.Set(xml);
    revisionDetected_ = false;
}

// Works once per loaded document. A missing tag, a missing num or a number that reads as 0 gives
// revision 1 with a warning, not an exception. Other numbers are kept: 5 stays 5 but uses the
// older names, since only 3 selects the new ones.
void QvClientVersionManager::detect_revision() {
    if (revisionDetected_) {
        return;
    }
    QvString tag;
    if (!QvFile::GetFirstXmlStartTag(xml_.GetCStr(), "revision", &tag)) {
        // Empties the tag so that the attribute lookup below fails and leads to revision 1.
        tag.Clear();
    }
    QvString number;
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(tag.GetCStr(), "num", &number)) {
        QvLogWithLevel(-2, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                       "clientversion.xml revision tag is invalid: %s, using legacy "
                       "compatibility mode (rev1)",
                       tag.GetCStr());
        revision_ = 1;
    } else if ((revision_ = number.ToInt(0)) == 0) {
        QvLogWithLevel(-2, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                       "revision from clientversion.xml is invalid: %s, using legacy "
                       "compatibility mode (rev1)",
                       number.GetCStr());
        revision_ = 1;
    }
    if (revision_ == 3) {
        releaseElement_ = "release";
        autoupdateElement_ = "autoupdate";
        hostPlaceholder_ = "%R7_HOST%";
    } else {
        releaseElement_ = "update";
        autoupdateElement_ = "update";
        hostPlaceholder_ = "%DEST_HOST%";
    }
    revisionDetected_ = true;
}

void QvClientVersionManager::get_release_version(QvString* version) {
    detect_revision();
    QvString tag;
    get_tag_xml(&xml_, releaseElement_, &tag);
    get_attr_xml(&tag, versionAttribute_, version);
}

// The outputs are filled step by step, so after an exception version may be set and url may hold a
// refused address; use neither then.
void QvClientVersionManager::get_autoupdate_version_and_url(QvString* version, QvString* url) {
    detect_revision();
    QvString tag;
    get_tag_xml(&xml_, autoupdateElement_, &tag);
    get_attr_xml(&tag, versionAttribute_, version);
    get_attr_xml(&tag, urlAttribute_, url);
    process_autoupdate_url(url);
}

void QvClientVersionManager::get_update_hguids_firstchar(QvString* firstChars) {
    detect_revision();
    QvString tag;
    get_tag_xml(&xml_, "clientversion", &tag);
    get_attr_xml(&tag, "update_hguids_firstchar", firstChars);
}

void QvClientVersionManager::GetPopupUpgradeDialogVersion(QvString* version) {
    detect_revision();
    QvString tag;
    get_tag_xml(&xml_, "clientversion", &tag);
    get_attr_xml(&tag, "popup_upgrade_dialog_version", version);
}

void QvClientVersionManager::process_autoupdate_url(QvString* url) {
    detect_revision();
    // The placeholder has to fit the revision: a revision 3 document with %DEST_HOST% is refused.
    if (!url->StartsWith(hostPlaceholder_)) {
        QvEx::Throw(
            "QvClientVersionManager::process_autoupdate_url - invalid format, \"%s\" does not "
            "begin with %s",
            url->GetCStr(), hostPlaceholder_);
    }
    QvString host;
    if (revision_ == 3) {
        // Comes without a final slash, so "%R7_HOST%/a.zip" turns into the store's base, a slash
        // and a.zip.
        host.Set(QvPublicFileStoreBase(get_server_env()).c_str());
    } else {
        if (revision_ != 1 && revision_ != 2) {
            QvLogWithLevel(-2, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                           "WARNING, unknown clientversion.xml revision %d, using legacy "
                           "compatible mode (rev1)",
                           revision_);
        }
        GetDataCenterUrlWithTrailingSlash(&host, kQvUrlKindCentralAuthority);
        // The text after the placeholder brings its own slash; keeping this one would double it.
        if (host.EndsWith("/") || host.EndsWith("\\")) {
            host.Erase(host.GetLength() - 1, 1);
        }
    }
    url->Erase(0, static_cast<int32_t>(std::strlen(hostPlaceholder_)));
    if (!host.IsEmpty()) {
        url->Insert(0, &host);
    }
    // Has to come last, as the check applies to the finished address and not to the placeholder
    // form.
    super_shield(url);
}

// Returns quietly for an approved address and throws otherwise; null is treated as empty text,
// which no base matches.
void QvClientVersionManager::super_shield(const QvString* url) {
    const char* text = url != nullptr ? url->GetCStr() : "";
    if (!QvIsApprovedUrl(text)) {
        throw SuperShieldEx(std::string("QvClientVersionManager::super_shield failed - ") + text +
                            " not in the approved super_shield list");
    }
}

// Turns a failed lookup into an exception, so the getters can chain calls without checking
// results.
void QvClientVersionManager::get_tag_xml(const QvString* xml, const char* name, QvString* tag) {
    if (!QvFile::GetFirstXmlStartTag(xml != nullptr ? xml->GetCStr() : "", name, tag)) {
        QvEx::Throw("QvClientVersionManager::get_tag_xml - invalid format, <%s> tag not found",
                    name);
    }
}

void QvClientVersionManager::get_attr_xml(const QvString* tag, const char* name,
                                          QvString* value) {
    if (!QvFile::GetUniqueStrAttrFromXmlSnippet(tag != nullptr ? tag->GetCStr() : "", name,
                                                value)) {
        QvEx::Throw("QvClientVersionManager::get_attr_xml - invalid format, %s attribute not found",
                    name);
    }
}

// Finds the environment whose domain occurs in the configured central authority address; the first
// match wins. An empty or unknown address gives production, with a warning.
QvClientVersionManager::QV_SERVER_ENV QvClientVersionManager::get_server_env() const {
    QvString address;
    GetDataCenterUrlWithTrailingSlash(&address, kQvUrlKindCentralAuthority);
    // The number is passed on to QvCentralAuthorityDomainOf, so this enum must keep the same
    // values as QvServerEnvironment; outside 0 to 3 that function returns null.
    for (int environment = QV_SERVER_ENV_PRODUCTION; environment <= QV_SERVER_ENV_DEVELOPMENT;
         ++environment) {
        if (!address.IsEmpty() && address.Find(0, QvCentralAuthorityDomainOf(environment)) >= 0) {
            return static_cast<QV_SERVER_ENV>(environment);
        }
    }
    QvLogWithLevel(-2, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                   "Unknown CA URL %s, defaulting to production enviornment", address.GetCStr());
    return QV_SERVER_ENV_PRODUCTION;
}
