// Whole-folder exclusion as the file list creator asks it when it cuts a
// volume into top directories, and the interface locale the user chose.
#include "files/qvfile.h"
#include "log/qvlog.h"
#include "settings/qvinfomanager.h"
#include "text/qvstring.h"
#include "text/qvstringvector.h"

namespace {

constexpr char kEditableRulesFileName[] = "qvexcluderules_editable.xml";
constexpr char kInstallerLocaleFileName[] = "qvui_installer_locale.txt";

// True when a rule's skipFirstCharThenStartsWith value names the whole
// folder d (which ends with "\") without its drive letter, for Windows.
bool SomeRuleNamesWholeFolder(const QvStringVector& rules, const QvString& folder) {
    for (int i = 0; i < rules.GetCount(); ++i) {
        const QvString* element = rules.GetAt(i);
        QvString value;
        if (element == nullptr || !QvFile::GetUniqueStrAttrFromXmlSnippet(
                                      element->GetCStr(), "skipFirstCharThenStartsWith", &value)) {
            continue;
        }
        if (value.Equals("*") || value.GetLength() != folder.GetLength() - 1) {
            continue;
        }
        if (QvStricmp(value.GetCStr(), folder.GetCStr() + 1) == 0 &&
            element->Find(0, " plat=\"win\"") >= 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool QvInfoManager::DirIsExcludedFromBackupInQvInfo(const char* directory) {
    QvString folder(directory);
    folder.RemoveTrailingSlash();
    folder.AppendChar('\\');

    QvStringVector filters;
    QvFile::GetAllXmlSnippetsWithTagNameInXmlFile(GetQvInfoXmlPath().GetCStr(), "qvdirfilter",
                                                  &filters);
    if (filters.GetCount() == 0) {
        QvLog(
            "ERROR: QvInfoManager::DirIsExcludedFromBackupInQvInfo - could not find any "
            "qvdirfilters in qvinfo.xml");
        return false;
    }
    for (int i = 0; i < filters.GetCount(); ++i) {
        const QvString* element = filters.GetAt(i);
        QvString dir;
        if (element != nullptr &&
            QvFile::GetUniqueStrAttrFromXmlSnippet(element->GetCStr(), "dir", &dir) &&
            dir.GetLength() == folder.GetLength() && dir.EqualsNoCase(&folder) &&
            element->Find(0, " whichfiles=\"none\"") >= 0) {
            return true;
        }
    }

    QvString mandatoryText;
    GetBuiltInMandatoryExcludeRulesXml(&mandatoryText);
    QvStringVector rules;
    QvFile::GetAllXmlSnippetsWithTagNameInXml(&mandatoryText, "excludefname_rule", &rules);
    if (rules.GetCount() == 0) {
        QvLog(
            "ERROR: QvInfoManager::DirIsExcludedFromBackupInQvInfo - could not find any "
            "excludefname_rule in qvexcluderules_mandatory.xml");
        return false;
    }
    if (SomeRuleNamesWholeFolder(rules, folder)) {
        return true;
    }

    QvString editablePath;
    QvFile::GetQvDataDir(&editablePath);
    editablePath.Append(kEditableRulesFileName);
    QvFile::GetAllXmlSnippetsWithTagNameInXmlFile(editablePath.GetCStr(), "excludefname_rule",
                                                  &rules);
    if (rules.GetCount() == 0) {
        QvLog(
            "ERROR: QvInfoManager::DirIsExcludedFromBackupInQvInfo - could not find any "
            "excludefname_rule in qvexcluderules_editable.xml");
        return false;
    }
    return SomeRuleNamesWholeFolder(rules, folder);
}

QvString& QvInfoManager::GetUiLocaleFromQvInfo() {
    static QvString* cached = new QvString();
    QvString value;
    QvFile::GetUniqueStrAttrFromXmlFile(GetQvInfoXmlPath().GetCStr(), "qvui_locale", &value);
    if (value.IsEmpty() || value.Equals("default")) {
        QvString localeFile;
        QvFile::GetQvDataDir(&localeFile);
        localeFile.Append(kInstallerLocaleFileName);
        if (QvFile::FileExists(localeFile.GetCStr()) &&
            !QvFile::ReadFileIntoQvString(localeFile.GetCStr(), &value)) {
            value.Set("default");
        }
    }
    cached->Set(&value);
    return *cached;
}
