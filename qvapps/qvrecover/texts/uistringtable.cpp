/*
 * Turns a JSON document of interface texts into one map of UTF-16 texts per language and answers
 * lookups from the map of the current language. Loading passes each key's locale object to
 * AddKeyTexts, which maps locales to ids and stores through GetLanguage and AddText. The current
 * language filters both loading and lookup, so it has to be set before a load that should keep one
 * language only.
 */
#include "texts/uistringtable.h"

#include <exception>

#include "text/qvjson.h"
#include "utils/stringutils.h"

namespace {

// The position in this list is the language id, so both lists must keep the same order and fill
// all kUiLanguageCount places; a missing entry would be a null pointer.
constexpr const char* kLocaleNames[kUiLanguageCount] = {"en_US", "ja_JP", "zh_TW", "zh_CN", "ko_KR", "fr_FR",
                                                        "de_DE", "es_ES", "it_IT", "ru_RU", "pt_BR"};
constexpr const char* kLocaleTags[kUiLanguageCount] = {"en-US", "ja-JP", "zh-TW", "zh-CN", "ko-KR", "fr-FR",
                                                       "de-DE", "es-ES", "it-IT", "ru-RU", "pt-BR"};

}  // namespace

bool UiLanguageTable::AddText(const std::string& key, const std::string& utf8Text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (texts_.count(key) != 0) return false;
    // The conversion runs before the insertion, so if it throws, the key stays absent.
    texts_.emplace(key, restapipp::StringUtils::Utf8ToWide(utf8Text));
    return true;
}

bool UiLanguageTable::GetText(const std::string& key, std::u16string& output) const {
    const auto found = texts_.find(key);
    if (found == texts_.end()) return false;
    output = found->second;
    return true;
}

UiStringTable& UiStringTable::Instance() {
    static UiStringTable table;
    return table;
}

void UiStringTable::Clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    languages_.clear();
    current_.store(-1);
}

UiLanguageTable* UiStringTable::GetLanguage(int32_t id, bool create) {
    // LoadFromJson and the lookups call this with the mutex already held, which is why it is
    // recursive. The returned pointer belongs to the map and dangles after Clear.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto found = languages_.find(id);
    if (found != languages_.end()) return found->second.get();
    if (!create) return nullptr;
    auto table = std::make_unique<UiLanguageTable>(id, LanguageName(id));
    UiLanguageTable* result = table.get();
    languages_.emplace(id, std::move(table));
    return result;
}

void UiStringTable::AddKeyTexts(const std::string& key, const json::value& localeTexts) {
    if (!localeTexts.is_object()) return;
    const int32_t current = current_.load();
    for (const auto& [locale, text] : localeTexts.as_object()) {
        const int32_t id = LanguageFromLocale(locale);
        // With current 5, "fr_FR" (5) is stored and "de_DE" (6) is skipped; with current -1 both
        // are stored.
        if (id < 0 || (current != -1 && current != id)) continue;
        if (!text.is_string()) continue;
        GetLanguage(id, true)->AddText(key, text.as_string());
    }
}

bool UiStringTable::LoadFromJson(const std::string& utf8Json) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    try {
        json::value root;
        json::parser(utf8Json.c_str()).parse(root);
        if (!root.is_object()) return true;
        for (const auto& [name, section] : root.as_object()) {
            // A section counts when its name contains "keys" anywhere. If two such sections share
            // a key, the first text stored for a language stays.
            if (name.find("keys") == std::string::npos || !section.is_object()) continue;
            for (const auto& [key, texts] : section.as_object()) AddKeyTexts(key, texts);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::u16string UiStringTable::GetText(const std::string& key) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::u16string text;
    const int32_t current = current_.load();
    if (current == -1) return text;
    if (UiLanguageTable* table = GetLanguage(current, false)) table->GetText(key, text);
    return text;
}

bool UiStringTable::GetTextToBuffer(const char* key, char16_t* buffer) {
    if (key == nullptr || buffer == nullptr) return false;
    // Emptied before the remaining checks, so each later failure leaves a terminated empty string.
    buffer[0] = u'\0';
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const int32_t current = current_.load();
    if (current == -1) return false;
    UiLanguageTable* table = GetLanguage(current, false);
    if (table == nullptr) return false;
    std::u16string text;
    // 259 units plus the terminator just fill the buffer; a text of 260 is refused, not cut.
    if (!table->GetText(key, text) || text.size() >= kUiTextBufferUnits) return false;
    text.copy(buffer, text.size());
    buffer[text.size()] = u'\0';
    return true;
}

int32_t UiStringTable::LanguageFromLocale(const std::string& locale) {
    for (int32_t id = 0; id < kUiLanguageCount; ++id) {
        // A substring match accepts decorated names: "de_DE.UTF-8" gives 6, while "en-US" gives -1
        // because of its hyphen.
        if (locale.find(kLocaleNames[id]) != std::string::npos) return id;
    }
    return -1;
}

std::string UiStringTable::LanguageName(int32_t id) {
    return id >= 0 && id < kUiLanguageCount ? kLocaleNames[id] : "";
}

std::string UiStringTable::LanguageTag(int32_t id) {
    return id >= 0 && id < kUiLanguageCount ? kLocaleTags[id] : "";
}
