/*
 * Picks the interface language, loads its texts from the JSON resource into the shared
 * UiStringTable and looks them up for callers. A language change travels from the named event to
 * LocaleMonitor's thread, which rereads qvinfo.xml, cuts out the locale value, hands it to
 * SetUiLanguage and runs the callback only if the load worked. A lookup that fails for a non-null
 * key yields empty text and is noted through NoteMissingInterfaceText.
 */
#include "texts/uilanguage.h"

#include <mutex>

#include "qvversion.h"
#include "state/qvinterfacetexts.h"
#include "texts/uistringtable.h"
#include "utils/apppaths.h"
#include "utils/fileutils.h"
#include "utils/stringutils.h"

// Made at build time from resources/qvrecover_ui_strings.json.
extern const unsigned char kQvRecoverUiStrings[];
extern const size_t kQvRecoverUiStringsSize;

namespace {

std::mutex g_resourceMutex;
// A flag of its own, since an empty override is a valid setting that stands for a missing
// resource.
bool g_resourceOverridden = false;
std::string g_resourceOverride;

}  // namespace

std::string_view UiTextResource() {
    std::lock_guard<std::mutex> lock(g_resourceMutex);
    if (g_resourceOverridden) return g_resourceOverride;
    return std::string_view(reinterpret_cast<const char*>(kQvRecoverUiStrings), kQvRecoverUiStringsSize);
}

void SetUiTextResourceForTesting(const std::string_view* resource) {
    std::lock_guard<std::mutex> lock(g_resourceMutex);
    g_resourceOverridden = resource != nullptr;
    g_resourceOverride = resource != nullptr ? std::string(*resource) : std::string();
}

bool SetUiLanguage(const std::string& localeName) {
    // A copy: the JSON reader wants a terminated text, and the resource
    // itself carries no terminator.
    const std::string text(UiTextResource());
    // Checked before the table is touched, so the previous language and texts stay.
    if (text.empty()) return false;
    int32_t id = localeName.empty() ? 0 : UiStringTable::LanguageFromLocale(localeName);
    if (id < 0) id = 0;
    UiStringTable& table = UiStringTable::Instance();
    // Held across the clear, the id and the load, so another holder of this mutex can't see the
    // new id with the old texts. When the parse fails, the id has already changed.
    std::lock_guard<std::recursive_mutex> lock(table.Mutex());
    if (id != table.CurrentLanguage()) table.Clear();
    table.SetCurrentLanguage(id);
    return table.LoadFromJson(text);
}

std::string GetUiText(const char* key) {
    char16_t buffer[kUiTextBufferUnits];
    if (!UiStringTable::Instance().GetTextToBuffer(key, buffer)) {
        if (key != nullptr) {
            // The bounded lookup fails the same way for a missing and an overlong text; the
            // unbounded one tells them apart, as it still finds the overlong one.
            const bool tooLong = !UiStringTable::Instance().GetText(key).empty();
            NoteMissingInterfaceText(tooLong ? std::string(key) + " (260 UTF-16 units or more)" : key);
        }
        return "";
    }
    return restapipp::StringUtils::WideToUtf8(buffer);
}

std::string GetUiTextWhole(const char* key) {
    if (key == nullptr) return "";
    const std::u16string text = UiStringTable::Instance().GetText(key);
    if (text.empty()) NoteMissingInterfaceText(key);
    return restapipp::StringUtils::WideToUtf8(text);
}

std::string CurrentLanguageTag() {
    return UiStringTable::LanguageTag(UiStringTable::Instance().CurrentLanguage());
}

bool ApplyUiLanguageFromSettings(const std::string& settingsText, const std::function<void()>& languageChanged) {
    static constexpr std::string_view kElement = "<uilang qvui_locale=";
    const size_t start = settingsText.find(kElement);
    if (start == std::string::npos) return false;
    const size_t valueStart = start + kElement.size();
    const size_t end = settingsText.find("/>", valueStart);
    if (end == std::string::npos) return false;
    std::string value;
    for (size_t i = valueStart; i < end; ++i) {
        // Only spaces are dropped, not quotes: from <uilang qvui_locale="fr_FR" /> the value is
        // "fr_FR" with both quotes still around it.
        if (settingsText[i] != ' ') value.push_back(settingsText[i]);
    }
    if (!SetUiLanguage(value)) return false;
    if (languageChanged) languageChanged();
    return true;
}

bool ReloadUiLanguage(const std::function<void()>& languageChanged) {
    const std::u16string path = restapipp::AppPaths::Instance().GetDataFolder() + u"qvinfo.xml";
    std::string text;
    if (!restapipp::FileUtils::ReadFile(path, text, -1)) return false;
    return ApplyUiLanguageFromSettings(text, languageChanged);
}

LocaleMonitor::~LocaleMonitor() { Stop(); }

bool LocaleMonitor::Start(const std::string& eventName, std::function<void()> languageChanged) {
    // While a thread is still joinable, a second Start returns false before it touches the event.
    if (thread_.joinable() || !event_.Create(eventName)) return false;
    thread_ = std::thread([this, languageChanged = std::move(languageChanged)] {
        for (;;) {
            const auto result = event_.Wait(-1);
            if (result == qvhost::QvNamedEventWaiter::WaitResult::kStopped) return;
            if (result == qvhost::QvNamedEventWaiter::WaitResult::kSignalled) {
                // The callback runs on this thread too. A failed reload is not counted, and the
                // loop goes back to waiting.
                if (ReloadUiLanguage(languageChanged)) applied_.fetch_add(1);
            }
            if (result == qvhost::QvNamedEventWaiter::WaitResult::kFailed) return;
        }
    });
    return true;
}

void LocaleMonitor::Stop() {
    // The stop request comes first because the thread may be blocked in Wait, and join would then
    // not return. After the join the callback can't run any more. The callback itself must not
    // call Stop, as the thread would join itself.
    event_.Stop();
    if (thread_.joinable()) thread_.join();
}

std::string DestinationWarningText(int destinationType) {
    if (destinationType == 1) return GetUiTextWhole("restoreLocationInplaceSkip");
    if (destinationType == 2) return GetUiTextWhole("restoreLocationInplaceOverwrite");
    return "";
}

std::string AboutVersionLine() {
    std::string text = GetUiText("fmtAboutDlgVersion");
    auto replace = [&text](const std::string& from, const std::string& to) {
        // The search resumes behind the inserted text, so a replacement that contained its own
        // placeholder would not loop forever.
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    };
    replace("%QV_VERSION_STR%", kQvClientVersion);
    replace("%QV_BUILD_STR%", kQvClientBuildTime);
    return text;
}

extern const unsigned char kQvRecoverNotices[];
extern const size_t kQvRecoverNoticesSize;

std::string_view PermissionNoticesResource() {
    return std::string_view(reinterpret_cast<const char*>(kQvRecoverNotices), kQvRecoverNoticesSize);
}
