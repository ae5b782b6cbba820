// The restore client's table of interface texts. Every text a window of the
// restore client shows comes from one JSON document built into the program
// ("TEXTFILE" 178, texts/uilanguage.h) that holds each text in eleven
// languages; the table keeps the texts of the current language, keyed by a
// short identifier.
//
// Shape of the document: {"keys": {"<key>": {"<locale>": "<text>", ...}, ...}}.
//
// Thread-safety: the table's recursive mutex guards everything; the loader
// (SetUiLanguage) holds it across clearing and loading, every lookup takes
// it, so a lookup sees either the old or the new language. Each language
// table has a plain mutex that only AddText takes; its GetText relies on the
// caller holding the table's mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace json {
class value;
}

inline constexpr int kUiLanguageCount = 11;
// The size of the buffer GetTextToBuffer fills, terminator included.
inline constexpr size_t kUiTextBufferUnits = 260;

class UiLanguageTable {
public:
    UiLanguageTable(int32_t id, std::string localeName) : id_(id), localeName_(std::move(localeName)) {}
    // Stores the text (converted to UTF-16) when the key is new: true. An
    // existing key keeps its first text: false.
    bool AddText(const std::string& key, const std::string& utf8Text);
    // True and the text when the key is present; false and the output
    // unchanged otherwise. The caller holds the string table's mutex.
    bool GetText(const std::string& key, std::u16string& output) const;
    int32_t Id() const { return id_; }
    const std::string& LocaleName() const { return localeName_; }
    size_t Size() const { return texts_.size(); }

private:
    std::mutex mutex_;
    int32_t id_;
    std::string localeName_;
    std::map<std::string, std::u16string> texts_;
};

class UiStringTable {
public:
    // The one table, made on first use (thread-safe).
    static UiStringTable& Instance();

    // Frees every language table and sets the current language to -1.
    void Clear();
    // Adds the texts of the current language (of every language while the
    // current one is -1) from the document. False when it does not parse
    // ("unexpected token found" and the like) or a text cannot be converted;
    // texts added before the failure stay. A root that is not an object adds
    // nothing and succeeds.
    bool LoadFromJson(const std::string& utf8Json);
    // One key of the document: its object of locale texts.
    void AddKeyTexts(const std::string& key, const json::value& localeTexts);
    // The table of the language; created (empty) when missing and asked to.
    UiLanguageTable* GetLanguage(int32_t id, bool create);

    // The text of the key in the current language, without a length limit;
    // empty when no language is set or the key is missing.
    std::u16string GetText(const std::string& key);
    // The bounded lookup: copies the text and its terminator into the
    // caller's buffer of kUiTextBufferUnits units only when the text is
    // shorter than that. False (buffer emptied) for a null key or buffer, no
    // language, no such key, or a text of 260 units or more.
    bool GetTextToBuffer(const char* key, char16_t* buffer);

    // The language of a locale name: the first of the eleven names, in id
    // order, that occurs anywhere in it (case-sensitive); -1 for none.
    static int32_t LanguageFromLocale(const std::string& locale);
    // "en_US" ... "pt_BR" for 0 to 10; "" otherwise.
    static std::string LanguageName(int32_t id);
    // The tag of help addresses: "en-US" ... "pt-BR"; "" otherwise.
    static std::string LanguageTag(int32_t id);

    // The current language id (-1: none). Read without the lock by callers
    // that only put it into an address.
    int32_t CurrentLanguage() const { return current_.load(); }
    void SetCurrentLanguage(int32_t id) { current_.store(id); }
    std::recursive_mutex& Mutex() { return mutex_; }

private:
    UiStringTable() = default;

    std::recursive_mutex mutex_;
    std::atomic<int32_t> current_{-1};
    std::map<int32_t, std::unique_ptr<UiLanguageTable>> languages_;
};
