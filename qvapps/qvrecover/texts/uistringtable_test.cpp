#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "texts/uilanguage.h"
#include "texts/uistringtable.h"
#include "utils/stringutils.h"

namespace {

// A small resource: two keys, three languages, one text of 282 units in
// French (longer than the bounded lookup allows).
std::string LongFrench() {
    std::string text = "Avertissement : ";
    while (text.size() < 282) text += "x";
    return text.substr(0, 282);
}

std::string SmallResource() {
    return std::string("{\r\n \"keys\": {\r\n") +
           "  \"btnOk\": {\"en_US\": \"OK\", \"fr_FR\": \"D'accord\", \"de_DE\": \"Gut\"},\r\n"
           "  \"restoreLocationInplaceOverwrite\": {\"en_US\": \"Warning: overwritten.\", \"fr_FR\": \"" +
           LongFrench() + "\", \"de_DE\": \"Warnung\"}\r\n }\r\n}\r\n";
}

class UiTextTest : public ::testing::Test {
protected:
    void SetUp() override { UseResource(SmallResource()); }
    void TearDown() override {
        SetUiTextResourceForTesting(nullptr);
        UiStringTable::Instance().Clear();
    }
    void UseResource(const std::string& text) {
        resource_ = text;
        std::string_view view(resource_);
        SetUiTextResourceForTesting(&view);
    }
    std::string resource_;
};

TEST(UiStringTableRules, LocaleNamesGiveTheirLanguage) {
    struct Case {
        const char* locale;
        int id;
    } cases[] = {{"en_US", 0}, {"ja_JP", 1}, {"fr_FR", 5}, {"pt_BR", 10},  {"\"ja_JP\"", 1},
                 {"de_DE.UTF-8", 6}, {"en-US", -1}, {"fr_fr", -1}, {"", -1}, {"xx", -1}};
    for (const Case& c : cases) EXPECT_EQ(UiStringTable::LanguageFromLocale(c.locale), c.id) << c.locale;
    EXPECT_EQ(UiStringTable::LanguageName(-1), "");
    EXPECT_EQ(UiStringTable::LanguageName(11), "");
    EXPECT_EQ(UiStringTable::LanguageTag(5), "fr-FR");
}

TEST_F(UiTextTest, LanguageOfTheLocaleIsLoadedAndOthersMeanEnglish) {
    struct Case {
        const char* locale;
        const char* ok;
    } cases[] = {{"fr_FR", "D'accord"}, {"de_DE", "Gut"}, {"", "OK"}, {"klingon", "OK"}, {"en_US", "OK"}};
    for (const Case& c : cases) {
        ASSERT_TRUE(SetUiLanguage(c.locale)) << c.locale;
        EXPECT_EQ(GetUiText("btnOk"), c.ok) << c.locale;
    }
}

TEST_F(UiTextTest, SwitchingLanguageLeavesNothingOfTheOldOne) {
    ASSERT_TRUE(SetUiLanguage("de_DE"));
    ASSERT_TRUE(SetUiLanguage("ja_JP"));  // the resource has no Japanese texts
    EXPECT_EQ(GetUiText("btnOk"), "");
    ASSERT_TRUE(SetUiLanguage("de_DE"));
    ASSERT_TRUE(SetUiLanguage("de_DE"));  // the same language again keeps its texts
    EXPECT_EQ(GetUiText("btnOk"), "Gut");
}

TEST_F(UiTextTest, MissingKeyGivesEmptyTextNotTheKey) {
    ASSERT_TRUE(SetUiLanguage("en_US"));
    EXPECT_EQ(GetUiText("noSuchKey"), "");
    char16_t buffer[kUiTextBufferUnits] = u"junk";
    EXPECT_FALSE(UiStringTable::Instance().GetTextToBuffer("noSuchKey", buffer));
    EXPECT_EQ(buffer[0], u'\0');
}

TEST_F(UiTextTest, LongTextOnlyThroughTheUnboundedLookup) {
    ASSERT_TRUE(SetUiLanguage("fr_FR"));
    EXPECT_EQ(GetUiText("restoreLocationInplaceOverwrite"), "");
    EXPECT_EQ(GetUiTextWhole("restoreLocationInplaceOverwrite"), LongFrench());
}

TEST_F(UiTextTest, FrenchOverwriteWarningComesBackWhole) {
    ASSERT_TRUE(SetUiLanguage("fr_FR"));
    EXPECT_EQ(DestinationWarningText(2), LongFrench());
    ASSERT_TRUE(SetUiLanguage("en_US"));
    EXPECT_EQ(DestinationWarningText(2), "Warning: overwritten.");
    EXPECT_EQ(DestinationWarningText(0), "");
}

TEST_F(UiTextTest, BadResourceKeepsOrEmptiesAsItShould) {
    ASSERT_TRUE(SetUiLanguage("de_DE"));
    UseResource("");
    EXPECT_FALSE(SetUiLanguage("fr_FR"));  // missing resource: the old texts stay
    EXPECT_EQ(GetUiText("btnOk"), "Gut");
    UseResource(SmallResource() + "garbage");
    EXPECT_FALSE(SetUiLanguage("fr_FR"));  // another language: emptied, then the parse fails
    EXPECT_EQ(GetUiText("btnOk"), "");
}

TEST_F(UiTextTest, LoadingWithoutALanguageStoresAllButShowsNothing) {
    UiStringTable& table = UiStringTable::Instance();
    table.Clear();
    ASSERT_TRUE(table.LoadFromJson(SmallResource()));
    EXPECT_NE(table.GetLanguage(5, false), nullptr);
    EXPECT_NE(table.GetLanguage(6, false), nullptr);
    EXPECT_EQ(table.GetText("btnOk"), u"");
    EXPECT_TRUE(table.LoadFromJson("[1, 2]"));
}

TEST_F(UiTextTest, SettingsFileChoosesTheLanguage) {
    struct Case {
        const char* settings;
        bool applied;
        const char* ok;
    } cases[] = {
        {"<contents><uilang qvui_locale=\"fr_FR\" /></contents>", true, "D'accord"},
        {"<uilang qvui_locale= \"de_DE\"/>", true, "Gut"},
        {"<uilang qvui_locale=\"fr_FR\"", false, "Gut"},
        {"<contents/>", false, "Gut"},
    };
    int notices = 0;
    for (const Case& c : cases) {
        const int before = notices;
        EXPECT_EQ(ApplyUiLanguageFromSettings(c.settings, [&] { ++notices; }), c.applied) << c.settings;
        EXPECT_EQ(notices - before, c.applied ? 1 : 0);
        EXPECT_EQ(GetUiText("btnOk"), c.ok) << c.settings;
    }
}

// The keys of the shipped texts, in the document's order: each member of
// "keys", whichever locale it lists first.
std::vector<std::string> ResourceKeys(const std::string& text) {
    std::vector<std::string> keys;
    static const std::regex kKey(R"re(\n    "([A-Za-z0-9_]+)": \{)re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kKey); it != std::sregex_iterator(); ++it) {
        keys.push_back((*it)[1].str());
    }
    return keys;
}

// Whether a text starts and whether it ends with white space.
std::pair<bool, bool> SpaceAtTheEnds(const std::string& text) {
    if (text.empty()) return {false, false};
    return {std::isspace(static_cast<unsigned char>(text.front())) != 0,
            std::isspace(static_cast<unsigned char>(text.back())) != 0};
}

// Every language of the shipped texts holds exactly the keys of the
// document, each with a text a user can read: not empty, not the key
// itself, no missing-key marker, no escape or entity left raw, no stray
// space at either end (where the English has one, the translation keeps
// it).
TEST(UiTextResource, EveryLanguageHoldsEveryKeyWithARealText) {
    const std::string text(UiTextResource());
    ASSERT_EQ(text.substr(0, 1), "{");
    EXPECT_NE(text.find("\r\n"), std::string::npos);
    const std::vector<std::string> keys = ResourceKeys(text);
    ASSERT_FALSE(keys.empty());
    UiStringTable& table = UiStringTable::Instance();
    table.Clear();
    ASSERT_TRUE(table.LoadFromJson(text));
    static const std::regex kRaw(R"(ERR_|\\[nrt"u]|&(#[0-9]+|#x[0-9a-fA-F]+|[a-z]+);)");
    std::lock_guard<std::recursive_mutex> lock(table.Mutex());
    std::map<std::string, std::string> english;
    for (int id = 0; id < kUiLanguageCount; ++id) {
        const UiLanguageTable* language = table.GetLanguage(id, false);
        if (language == nullptr || std::string(UiStringTable::LanguageName(id)) != "en_US") continue;
        for (const std::string& key : keys) {
            std::u16string wide;
            if (language->GetText(key, wide)) english[key] = restapipp::StringUtils::WideToUtf8(wide);
        }
    }
    ASSERT_EQ(english.size(), keys.size()) << "English lacks keys";
    for (int id = 0; id < kUiLanguageCount; ++id) {
        const UiLanguageTable* language = table.GetLanguage(id, false);
        ASSERT_NE(language, nullptr) << id;
        const std::string locale = UiStringTable::LanguageName(id);
        EXPECT_EQ(language->Size(), keys.size()) << locale << " holds other keys than the document lists";
        for (const std::string& key : keys) {
            std::u16string wide;
            if (!language->GetText(key, wide)) {
                ADD_FAILURE() << locale << " has no text for " << key;
                continue;
            }
            const std::string shown = restapipp::StringUtils::WideToUtf8(wide);
            EXPECT_FALSE(shown.empty()) << locale << " " << key;
            EXPECT_NE(shown, key) << locale << " shows the key itself";
            EXPECT_FALSE(std::regex_search(shown, kRaw)) << locale << " " << key << ": " << shown;
            // A label followed by a value keeps the space the English
            // leaves before it; no other text starts or ends with one.
            EXPECT_EQ(SpaceAtTheEnds(shown), SpaceAtTheEnds(english[key]))
                << locale << " " << key << ": \"" << shown << "\"";
        }
    }
    table.Clear();
    // The loaded language answers with the document's texts.
    ASSERT_TRUE(SetUiLanguage("en_US"));
    EXPECT_EQ(GetUiText("restoreAppWindowTitle"), "Quorvane Restore");
    EXPECT_EQ(GetUiText("fmtAboutDlgVersion"), "Version: %QV_VERSION_STR% (%QV_BUILD_STR%)");
    table.Clear();
}

// The tokens the code fills in (%COUNT%, %lu, %s and the like) and the line
// breaks of a text, in order of appearance sorted, so a translation that
// drops, doubles or misspells one is caught.
std::vector<std::string> FilledTokens(const std::string& text) {
    static const std::regex kToken(R"(%[A-Z_]+%|%lu|%s|\n)");
    std::vector<std::string> tokens;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), kToken); it != std::sregex_iterator(); ++it) {
        tokens.push_back(it->str());
    }
    std::sort(tokens.begin(), tokens.end());
    return tokens;
}

// Every locale of the shipped texts: each key answers in it (the two long
// warnings through the unbounded lookup, every other text through the
// bounded one, so none is too long for it), keeps the English text's
// tokens, and a locale the resource does not list as untranslated has texts
// of its own while a listed one is still the English.
TEST(UiTextResource, EveryLocaleAnswersEveryKeyWithTheEnglishTokens) {
    const std::string text(UiTextResource());
    const std::vector<std::string> keys = ResourceKeys(text);
    ASSERT_FALSE(keys.empty());
    std::smatch listed;
    ASSERT_TRUE(std::regex_search(text, listed, std::regex(R"re("untranslated": \[([^\]]*)\])re")));
    const std::string untranslated = listed[1].str();
    const auto lookup = [](const std::string& key) {
        return key == "restoreLocationInplaceOverwrite" || key == "restoreLocationInplaceSkip"
                   ? GetUiTextWhole(key.c_str())
                   : GetUiText(key.c_str());
    };
    UiStringTable::Instance().Clear();
    ASSERT_TRUE(SetUiLanguage("en_US"));
    std::map<std::string, std::string> english;
    for (const std::string& key : keys) english[key] = lookup(key);
    for (int id = 1; id < kUiLanguageCount; ++id) {
        const std::string locale(UiStringTable::LanguageName(id));
        ASSERT_TRUE(SetUiLanguage(locale.c_str())) << locale;
        size_t own = 0;
        for (const std::string& key : keys) {
            const std::string translated = lookup(key);
            EXPECT_FALSE(translated.empty()) << locale << " " << key;
            EXPECT_EQ(FilledTokens(translated), FilledTokens(english[key])) << locale << " " << key << ": " << translated;
            if (translated != english[key]) ++own;
        }
        if (untranslated.find("\"" + locale + "\"") != std::string::npos) {
            EXPECT_EQ(own, 0u) << locale << " is listed as untranslated";
        } else {
            EXPECT_GT(own, keys.size() / 2) << locale << " is not listed as untranslated but reads as English";
        }
    }
    UiStringTable::Instance().Clear();
}

}  // namespace
