// Interface texts: the lookup of a text by key in the interface language,
// with the English fallback and a cache for the main window's texts.
#include "state/qvinterfacetexts.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "files/qvfile.h"
#include "log/qvlog.h"
#include "state/qvstateinternal.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"
#include "text/qvstringvector.h"

namespace {

// Finds a text by scanning the "qvpanel_text" elements in global_qvpanel_interfaceXmlContents,
// first for the interface language, then for en_US, and gives "ERR_" plus the key when both fail.
// g_textMutex guards the XML contents and the cache together, so a lookup never mixes the two
// sides of a reload. Failed keys go to a separate record under g_missingMutex, which is taken
// while g_textMutex is held; code holding g_missingMutex must therefore not ask for g_textMutex.
constexpr char kEnglish[] = "en_US";

// The keys no lookup found, for NoteMissingInterfaceText.
constexpr size_t kMostMissingKeys = 256;
std::mutex g_missingMutex;
// In the order first missed, without duplicates, and never longer than kMostMissingKeys.
std::vector<std::string> g_missingKeys;

// The keys the main window asks for on every refresh; only these are kept.
constexpr const char* kCachedKeys[] = {
    "MainDialog_Button_PauseBackup",
    "MainDialog_Button_BackupNow",
    "MainDialog_Button_RestoreOptions",
    "MainDialog_Button_Settings",
    "MainDialog_WhatIsBeingBackedUp",
    "MainDialog_HowLongWillMyFirstBackupTake",
    "ScheduleTab_Continuously",
    "ScheduleTab_OncePerDay",
    "ScheduleTab_OnlyWhenClickBackupNow",
    "OverviewTab_RemainingFilesToBackup",
    "OverviewTab_LastBackupTodayFormatStr",
    "MainDialog_NumbersBelowAreOld",
    "MainDialog_SelectedForBackup",
    "MainDialog_BackupSchedule",
    "MainDialog_RemainingFiles",
    "MainDialog_Transferring",
    "MainDialog_TopBanner_InitialBackupInProgress",
    "MainDialog_TopBanner_InitialBackupPaused",
    "MainDialog_TopBanner_YouAreBackedUpAsOf",
    "MainDialog_TopBanner_CurrentlyBackingUpFiles",
    "MainDialog_TopBanner_CurrentlyBackingUpNewerFiles",
    "MainDialog_TopBanner_BackupPausedUntilTime",
    "MainDialog_TopBanner_OfflineBackupPausedUntilTime",
    "MainDialog_TopBanner_DatacenterOfflineBackupPausedUntilTime",
    "MainDialog_TopBanner_BackupPausedUntilYouClick",
    "MainDialog_TopBanner_BackupPausedUntilComputerIdle",
    "MainDialog_TopBanner_BackupPausedUntilStartTime",
    "MainDialog_TopBanner_FilesWillBeBackedUpAsTheyChange",
    "MainDialog_TopBanner_NewerFilesWillBeBackedUpWhenIdle",
    "MainDialog_TopBanner_NewerFilesWillBeBackedUpWhenClick",
    "MainDialog_TopBanner_NewerFilesWillBeBackedUpAtTime",
    "MainDialog_BottomBanner_ViewFilesAt",
    "MainDialog_BottomBanner_YourDataIsNotBackedUp",
    "MainDialog_AnimatedHelpTip_StopShowingTips",
    "MainDialog_AnimatedHelpTip_TipLabel",
    "MainDialog_AnimatedHelpTip_MaxNumber",
    "MainDialog_AnimatedHelpTip_Tip01",
    "MainDialog_AnimatedHelpTip_Tip02",
    "MainDialog_AnimatedHelpTip_Tip03",
    "MainDialog_AnimatedHelpTip_Tip04",
    "MainDialog_AnimatedHelpTip_Tip05",
    "MainDialog_AnimatedHelpTip_Tip06",
    "MainDialog_AnimatedHelpTip_Tip07",
    "MainDialog_AnimatedHelpTip_Tip08",
    "MainDialog_AnimatedHelpTip_Tip09",
    "MainDialog_ManageAccountAt",
    "MainDialog_Questions",
    "MainDialog_HelpCenter",
    "file",
    "files",
    "VersionHistory30DaysTitle",
    "restore_file",
    "progress",
    "transfer",
    "transfer_rate_sentence_less_than_1000_KbitsPerSec_two_min_remaining",
    "transfer_rate_sentence_less_than_1000_KbitsPerSec_two_hours_remaining",
    "transfer_rate_sentence_less_than_1000_KbitsPerSec_many_hours_remaining",
    "transfer_rate_sentence_more_than_1000_KbitsPerSec_two_min_remaining",
    "transfer_rate_sentence_more_than_1000_KbitsPerSec_two_hours_remaining",
    "transfer_rate_sentence_more_than_1000_KbitsPerSec_many_min_remaining",
    "progress_sentence_MBytes",
    "progress_sentence_GBytes",
};
// Derived from the table, so a key added there gets its cache slot without another change.
constexpr int kCachedKeyCount = sizeof kCachedKeys / sizeof kCachedKeys[0];

// The cache: one value per cached key (empty until found) for cacheLocale.
std::mutex g_textMutex;
// The locale that was asked for, not the language of the values: an English fallback is stored
// here under fr_FR too.
std::string g_cacheLocale;
// Either without elements or kCachedKeyCount long; slot i belongs to kCachedKeys[i].
std::vector<std::string> g_cachedValues;

// Gives the slot number shared by kCachedKeys and g_cachedValues, or -1 for a key that is not
// kept. The comparison is exact, including case.
int CachedKeyIndex(const char* key) {
    for (int i = 0; i < kCachedKeyCount; ++i) {
        if (std::strcmp(kCachedKeys[i], key) == 0) {
            return i;
        }
    }
    return -1;
}

// The key's text in the first element of the language; false (logged) when
// that element lacks the key, or when no element has the language
// (*languageFound then false).
bool FindInLanguage(const QvStringVector& elements, const char* key, const char* locale,
                    bool* languageFound, QvString* text) {
    *languageFound = false;
    QvString lang;
    for (int i = 0; i < elements.GetCount(); ++i) {
        const char* element = elements.GetAt(i)->GetCStr();
        // An element without a language is skipped rather than ending the search, so one bad
        // element does not hide those after it.
        if (!QvFile::GetUniqueStrAttrFromXmlSnippet(element, "lang", &lang)) {
            QvLogPrintf("ERROR: GetUtf8InterfaceText, no <lang> tag found in snippet: %s",
                        element);
            continue;
        }
        if (!lang.Equals(locale)) {
            continue;
        }
        *languageFound = true;
        // Returns whether or not the key is there: a second element of the same language is never
        // consulted.
        return QvFile::GetUniqueStrAttrFromXmlSnippet(element, key, text);
    }
    return false;
}

}  // namespace

void GetUtf8InterfaceText(const char* key, QvString* text) {
    if (key == nullptr || text == nullptr) {
        return;
    }
    // Runs before the lock is taken, because g_textMutex is not recursive and is best held for the
    // lookup alone.
    QvUiUtil::InitGlobalStatePaths();
    const char* locale = QvSystem::GetUiLocale(false);
    // The whole call holds the lock: the cache is shared by every thread that
    // draws the interface.
    std::lock_guard<std::mutex> lock(g_textMutex);
    // One locale is kept at a time, so going from fr_FR to en_US and back looks everything up
    // afresh. The empty() test is needed as well: after a reload the vector has no slots, and
    // indexing it below would be out of range.
    if (g_cacheLocale != locale || g_cachedValues.empty()) {
        g_cacheLocale = locale;
        g_cachedValues.assign(kCachedKeyCount, std::string());
    }
    int cacheIndex = CachedKeyIndex(key);
    // An empty slot means "not found yet", so the search below runs again for it.
    if (cacheIndex >= 0 && !g_cachedValues[cacheIndex].empty()) {
        const std::string& value = g_cachedValues[cacheIndex];
        text->Set(value.data(), static_cast<int32_t>(value.size()));
        return;
    }
    text->Clear();
    QvStringVector elements;
    // Nothing is cached on this path, so every further call searches and logs again until the
    // contents change.
    if (!QvFile::GetAllXmlSnippetsWithTagNameInXml(&global_qvpanel_interfaceXmlContents,
                                                   "qvpanel_text", &elements)) {
        QvLog("ERROR: GetUtf8InterfaceText, no <qvpanel_text> tag found in "
              "private_qvpanelInterfaceXml");
        text->Format("ERR_%s", key);
        NoteMissingInterfaceText(key);
        return;
    }
    bool languageFound = false;
    bool found = FindInLanguage(elements, key, locale, &languageFound, text);
    // Logged just when the language has an element that lacks the key. A locale without an
    // element, such as ja_JP, goes to English without this line. What follows "snippet:" is the
    // locale.
    if (!found && languageFound) {
        QvLogPrintf("ERROR: GetI18nInstallText, no <%s> tag found in snippet: %s", key, locale);
    }
    // When the text was found, the short circuit leaves it untouched. For the locale en_US this
    // repeats the search that just failed, with the same result.
    if (!found && !FindInLanguage(elements, key, kEnglish, &languageFound, text)) {
        QvLogPrintf("ERROR: GetUtf8InterfaceText, could not even find English for: %s", key);
        text->Format("ERR_%s", key);
        NoteMissingInterfaceText(key);
        return;
    }
    // Reached with a found text alone, so an "ERR_" text is never kept. The English fallback is
    // kept for the current locale, and an empty text leaves the slot counting as not found.
    if (cacheIndex >= 0) {
        g_cachedValues[cacheIndex].assign(text->GetCStr(), static_cast<size_t>(text->GetLength()));
    }
}

// Must not take g_textMutex, since GetUtf8InterfaceText calls it with that lock held.
void NoteMissingInterfaceText(const std::string& key) {
    std::lock_guard<std::mutex> lock(g_missingMutex);
    // Bounds both the memory and the linear search below. Once 256 keys are noted, new ones are
    // dropped until TakeMissingInterfaceTexts empties the record.
    if (g_missingKeys.size() >= kMostMissingKeys) return;
    for (const std::string& noted : g_missingKeys) {
        if (noted == key) return;
    }
    g_missingKeys.push_back(key);
}

std::vector<std::string> TakeMissingInterfaceTexts() {
    std::lock_guard<std::mutex> lock(g_missingMutex);
    std::vector<std::string> keys;
    // Hands over the list and empties the record in one step under the lock, so no key noted in
    // between is lost. A key missed again later is noted again.
    keys.swap(g_missingKeys);
    return keys;
}

void ReloadInterfaceTexts() {
    QvUiUtil::InitGlobalStatePaths();
    QvString file;
    QvFile::GetInstallDir(&file);
    file.Append("qvpanel_interface.xml");
    int32_t length = 0;
    // Read before the lock is taken, so lookups in other threads do not wait for the disk.
    char* bytes = QvFile::ReadFileIntoBuf(file.GetCStr(), &length);
    std::lock_guard<std::mutex> lock(g_textMutex);
    // Cleared first, so a failed read leaves no old texts behind.
    global_qvpanel_interfaceXmlContents.Clear();
    if (bytes != nullptr) {
        global_qvpanel_interfaceXmlContents.Set(bytes, length);
        // The buffer belongs to this function and is released once Set is done with it.
        free(bytes);
    }
    // The kept values came from the old contents and must go under the same lock, or cached keys
    // would go on showing old texts.
    g_cacheLocale.clear();
    g_cachedValues.clear();
}

namespace qvstate {

// Drops the kept values but leaves the XML contents as they are; the next lookup sizes the cache
// again and fills it from them.
void ForgetInterfaceTextCache() {
    std::lock_guard<std::mutex> lock(g_textMutex);
    g_cacheLocale.clear();
    g_cachedValues.clear();
}

}  // namespace qvstate
