/*
 * Looks up the installer's texts by language and key, and takes an affiliate segment or a user id
 * out of the downloaded installer's name. The first text lookup loads InstallerConfig.xml into a
 * process-wide string, and later ones search that copy. The name functions read
 * qvinstallername.txt anew at each call, from the folder kept by Installer_SetInstallFilesFolder,
 * so that has to be called first. A segment or id is accepted only when the check behind it
 * matches its SHA-1.
 */
#include "texts/qvinstallertexts.h"

#include <cctype>
#include <cstring>
#include <string>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "state/qvinterfacetexts.h"
#include "system/qvsystem.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"
#include "text/qvutil.h"

namespace {

// Null until the first text lookup. After that it holds the file's contents or an error text, so a
// failed read is not tried again.
QvString* global_installerConfigXml = nullptr;
std::string global_installFilesFolder;

constexpr int kCheckLength = 5;
// The number of places tried for the end of the check: the whole rest of the name, then up to
// seven characters less.
constexpr int kMaxTrimRounds = 8;

// The folder without one trailing separator, then "\" and the name.
std::string InFolder(const char* folder, const char* name) {
    std::string path = folder != nullptr ? folder : "";
    if (!path.empty() && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    return path + "\\" + name;
}

const QvString& InstallerConfigXml(const char* folder) {
    if (global_installerConfigXml == nullptr) {
        global_installerConfigXml = new QvString();
        const std::string path = InFolder(folder, "InstallerConfig.xml");
        if (!QvFile::ReadFileIntoQvString(path.c_str(), global_installerConfigXml)) {
            // This text has no "installertext" element, so lookups end in
            // "ERR_NO_INSTALLER_TEXT_<key>" without a case of their own.
            global_installerConfigXml->Set("ERROR: could not read InstallerConfig.xml");
        }
    }
    return *global_installerConfigXml;
}

// One pass over the elements: the key's text in the first element of the
// language that holds it.
bool FindText(const QvStringVector& elements, const char* lang, const char* key, QvString* text) {
    for (int32_t i = 0; i < elements.GetCount(); ++i) {
        const char* element = elements.GetAt(i)->GetCStr();
        QvString elementLang;
        // An element without a language is logged and passed over; it does not serve as a default.
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "lang", &elementLang)) {
            QvLogPrintf("ERROR: Installer_GetUtf8InterfaceText, no <lang> tag found in snippet: %s",
                        element);
            continue;
        }
        if (strcmp(elementLang.GetCStr(), lang) != 0) {
            continue;
        }
        if (QvFile::GetUniqueStrAttrFromXmlSnippet(element, key, text)) {
            return true;
        }
        // The search goes on, because a language may spread its texts over several elements.
        QvLogPrintf("ERROR: Installer_GetUtf8InterfaceText, no <%s> tag found in snippet: %s", key,
                    element);
    }
    return false;
}

bool CheckMatches(const std::string& candidate, const std::string& check) {
    QvString digest;
    QvUtil::Sha1HexOfBuffer(candidate.data(), static_cast<int32_t>(candidate.size()), &digest);
    // The comparison is exact, so a check in upper-case letters fails. For "af1234" the digest
    // begins with 18e59, which matches the check "18e59".
    return std::string(digest.GetCStr()).compare(0, kCheckLength, check) == 0;
}

// The checked segment after prefix in the installer's name, or "none".
// minimum is the fewest characters the rest may keep; withTilde also tries
// each candidate with its last "-" as "~".
std::string SegmentOfName(const char* prefix, size_t minimum, bool withTilde) {
    QvString name;
    if (!Installer_GetNameOfDownloadedInstaller(&name)) {
        return "none";
    }
    std::string rest = name.GetCStr();
    const size_t slash = rest.find_last_of("/\\");
    if (slash != std::string::npos) {
        rest.erase(0, slash + 1);
    }
    // The character after "install_quorvane" tells the two kinds of name apart: "-" for an
    // affiliate segment, "_" for a user id. A name shorter than the prefix simply compares as
    // different.
    if (rest.compare(0, strlen(prefix), prefix) != 0) {
        return "none";
    }
    rest.erase(0, strlen(prefix));
    for (const char* extension : {".exe", ".dmg"}) {
        // Both extensions have four characters; the size test keeps the subtraction from wrapping
        // below zero.
        if (rest.size() >= 4 && rest.compare(rest.size() - 4, 4, extension) == 0) {
            rest.resize(rest.size() - 4);
            break;
        }
    }
    if (rest.size() < minimum) {
        return "none";
    }
    // Each round drops one more character from the end while the limit rises by one, so a short
    // name allows fewer rounds. "af123418e59 (1)" has 15 characters; in the fifth round 11 are
    // left and 7 + 4 = 11 are needed, so "af1234" is still found behind its check.
    for (size_t i = 0; i < kMaxTrimRounds && rest.size() >= minimum + i; ++i) {
        // The rest has at least minimum characters here, and both callers pass more than
        // kCheckLength, so the candidate is never empty.
        const std::string candidate = rest.substr(0, rest.size() - kCheckLength);
        const std::string check = rest.substr(rest.size() - kCheckLength);
        if (CheckMatches(candidate, check)) {
            return candidate;
        }
        // The plain candidate goes first. For "ab-cda77d5" the check of "ab-cd" is 2748c and
        // fails, while "ab~cd" gives a77d5, so the id returned has the tilde although the name has
        // the hyphen. A hyphen in first place is not exchanged.
        const size_t dash = candidate.rfind('-');
        if (withTilde && dash != std::string::npos && dash > 0) {
            std::string tilde = candidate;
            tilde[dash] = '~';
            if (CheckMatches(tilde, check)) {
                return tilde;
            }
        }
        rest.pop_back();
    }
    return "none";
}

void LogBadAffiliateCode(const std::string& reason, const QvString* segment) {
    QvLogPrintf("scrapeAffiliateCode: %s  - Affiliate code and checksum: %s", reason.c_str(),
                segment->GetCStr());
}

}  // namespace

void Installer_SetInstallFilesFolder(const char* folder) {
    global_installFilesFolder = folder != nullptr ? folder : "";
}

// The pointer leads into the global string, so it holds only until the folder is set again or
// forgotten.
const char* Installer_GetInstallFilesFolder() {
    return global_installFilesFolder.c_str();
}

namespace {
bool global_smallBigFont = false;
}

void Installer_SetSmallBigFont(bool small) {
    global_smallBigFont = small;
}

bool Installer_SmallBigFont() {
    return global_smallBigFont;
}

void Installer_GetUtf8InterfaceText(const char* installFilesFolder, const char* key,
                                    QvString* text) {
    if (text == nullptr || key == nullptr) {
        return;
    }
    text->Clear();
    const QvString& xml = InstallerConfigXml(installFilesFolder);
    QvStringVector elements;
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&xml, "installertext", &elements) ||
        elements.GetCount() == 0) {
        text->Set((std::string("ERR_NO_INSTALLER_TEXT_") + key).c_str());
        NoteMissingInterfaceText(key);
        return;
    }
    // English is searched only when the interface language gave nothing. With en_US as the
    // interface language a missing key is searched for, and logged, twice.
    if (FindText(elements, QvSystem::GetUiLocale(false), key, text) ||
        FindText(elements, "en_US", key, text)) {
        return;
    }
    text->Set((std::string("ERR_") + key).c_str());
    NoteMissingInterfaceText(key);
}

bool Installer_GetNameOfDownloadedInstaller(QvString* name) {
    const std::string path = InFolder(global_installFilesFolder.c_str(), "qvinstallername.txt");
    if (name != nullptr && QvFile::FileExists(path.c_str()) &&
        QvFile::ReadFileIntoQvString(path.c_str(), name)) {
        name->Trim();
        QvLogPrintf("QvUiUtil::Installer_GetNameOfDownloadedInstaller found name A: %s",
                    name->GetCStr());
        return true;
    }
    QvLog("ERROR: Installer_GetNameOfDownloadedInstaller failed on Windows");
    return false;
}

void Installer_GetAffiliateSegmentFromInstallerName(QvString* segment) {
    if (segment != nullptr) {
        // Seven characters are the five of the check and at least two of the segment.
        segment->Set(SegmentOfName("install_quorvane-", 7, false).c_str());
    }
}

void Installer_GetUserIdFromInstallerName(QvString* userId) {
    if (userId != nullptr) {
        // Six characters are the five of the check and at least one of the id.
        userId->Set(SegmentOfName("install_quorvane_", 6, true).c_str());
    }
}

bool scrapeAffiliateCode(const QvString* segment, QvString* code) {
    if (segment == nullptr || code == nullptr) {
        QvLog("ERROR scrapeAffiliateCode: invalid arguments");
        return false;
    }
    if (segment->IsEmpty() || strcmp(segment->GetCStr(), "none") == 0) {
        return false;
    }
    // segment and code must be different objects, since this would otherwise empty the segment
    // before it is copied.
    code->Clear();
    const std::string text = segment->GetCStr();
    // Six characters, as in "afz123". The length is tested first, so the indexes 2 to 5 used below
    // are valid.
    const size_t expected = strlen("af") + 4;
    if (text.size() != expected) {
        LogBadAffiliateCode("Unexpected length of affilate code and checksum, " +
                                std::to_string(expected) + " characters expectedand " +
                                std::to_string(text.size()) + "  actual found.",
                            segment);
        return false;
    }
    if (text.compare(0, 2, "af") != 0) {
        LogBadAffiliateCode("Affilate code prefix does not match.  Expected to being with af",
                            segment);
        return false;
    }
    // The cast is needed because isdigit is undefined for negative char values. The letter range
    // is written out so that upper case is refused: "afZ123" fails.
    if (!isdigit(static_cast<unsigned char>(text[2])) && !(text[2] >= 'a' && text[2] <= 'z')) {
        LogBadAffiliateCode("Unexpected character[2], not [0-9][a-z], found in affiliate segment.",
                            segment);
        return false;
    }
    for (size_t i = 3; i < expected; ++i) {
        if (!isdigit(static_cast<unsigned char>(text[i]))) {
            LogBadAffiliateCode(
                "Unexpected character, not [0-9], found in affiliate numeric segment.", segment);
            return false;
        }
    }
    // Set only after every test has passed, so a refused segment leaves code cleared.
    code->Set(segment);
    return true;
}

// InstallerConfigXml hands out a reference to the string deleted here, so no lookup may be
// running. The null pointer makes the next lookup read the file again.
void Installer_ForgetTextsForTesting() {
    delete global_installerConfigXml;
    global_installerConfigXml = nullptr;
    global_installFilesFolder.clear();
}
