// Interface texts: the interface language, the English fallback, the cache
// of the main window's texts and the visible gaps.
#include "state/qvinterfacetexts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "state/qvstate_test_support.h"
#include "system/qvsystem.h"

namespace {

// Two languages besides English, an English element written in capitals and
// an element without a language.
constexpr char kInterfaceFile[] =
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<qvpanel_texts>\n"
    "<qvpanel_text MainDialog_Questions=\"no language\" />\n"
    "<qvpanel_text lang=\"de_DE\" MainDialog_Questions=\"Fragen?\" only_german=\"nur\" />\n"
    "<qvpanel_text lang=\"EN_US\" only_capitals=\"capitals\" />\n"
    "<qvpanel_text lang=\"en_US\" MainDialog_Questions=\"Questions?\" "
    "MainDialog_HelpCenter=\"Help Center\" restore_file=\"Restore &amp; keep\" "
    "not_cached=\"English only\" MainDialog_Transferring=\"\" lang=\"fr_FR\" />\n"
    "<qvpanel_text lang=\"fr_FR\" MainDialog_HelpCenter=\"Centre d&apos;aide\" "
    "MainDialog_Questions=\"Des questions ?\" MainDialog_Questions=\"second\" />\n"
    "</qvpanel_texts>\n";

// Gives every test the sample file in the install folder, written in the constructor and so before
// the first lookup in the test's body.
class QvInterfaceTextsTest : public QvStateTest {
protected:
    QvInterfaceTextsTest() { WriteInstall("qvpanel_interface.xml", kInterfaceFile); }
    // Switches the interface language and looks the key up. The text starts as "stale", so a
    // lookup that left its output alone would show.
    std::string Text(const char* locale, const char* key) {
        EXPECT_TRUE(QvSystem::SetUiLocale(locale));
        QvString text("stale");
        GetUtf8InterfaceText(key, &text);
        return text.GetCStr();
    }
    // Replaces the loaded file's contents, as if the file had changed.
    void ChangeLoadedFile(const char* contents) {
        QvUiUtil::InitGlobalStatePaths();
        // Changes the contents without clearing the cache, unlike ReloadInterfaceTexts; that is
        // how the tests tell a kept text from a fresh lookup.
        global_qvpanel_interfaceXmlContents.Set(contents);
    }
};

// The sample's English element carries a second lang, "fr_FR", and stands before the French one.
// "Centre d'aide" for fr_FR therefore also proves that the first lang counts; otherwise the lookup
// would stop at the English element and give "Help Center".
TEST_F(QvInterfaceTextsTest, TextsOfTheInterfaceLanguageThenEnglish) {
    struct Case {
        const char* locale;
        const char* key;
        const char* text;
    } cases[] = {
        {"fr_FR", "MainDialog_HelpCenter", "Centre d'aide"},
        {"fr_FR", "MainDialog_Questions", "Des questions ?"},  // the first attribute counts
        {"de_DE", "MainDialog_Questions", "Fragen?"},
        {"en_US", "MainDialog_Questions", "Questions?"},
        {"fr_FR", "restore_file", "Restore & keep"},     // not in French: English
        {"ja_JP", "MainDialog_HelpCenter", "Help Center"},  // no Japanese element
        {"fr_FR", "only_german", "ERR_only_german"},
        {"en_US", "only_capitals", "ERR_only_capitals"},  // "EN_US" is not English
        {"en_US", "missing_key", "ERR_missing_key"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, Text(c.locale, c.key)) << c.locale << " " << c.key;
    }
    // One line, because a single row asks for restore_file in French; the other French miss,
    // only_german, logs its own key.
    EXPECT_EQ(1, log_.CountLines("ERROR: GetI18nInstallText, no <restore_file> tag found in "
                                 "snippet: fr_FR"));
    EXPECT_EQ(1, log_.CountLines(
                     "ERROR: GetUtf8InterfaceText, could not even find English for: only_capitals"));
}

// Follows one cached and one uncached key through a change of the contents. The file's new text
// shows at once for not_cached, but for restore_file not until the locale changes.
TEST_F(QvInterfaceTextsTest, MainWindowTextsAreKeptPerLanguage) {
    EXPECT_EQ("Restore & keep", Text("fr_FR", "restore_file"));  // English, kept for French
    EXPECT_EQ("English only", Text("fr_FR", "not_cached"));
    ChangeLoadedFile("\n<qvpanel_text lang=\"en_US\" restore_file=\"new\" not_cached=\"new too\" />");
    // Same locale as before the change, so the slot filled from the old contents answers.
    EXPECT_EQ("Restore & keep", Text("fr_FR", "restore_file"));
    EXPECT_EQ("new too", Text("fr_FR", "not_cached"));  // looked up every time
    EXPECT_EQ("new", Text("en_US", "restore_file"));    // another language empties the cache
}

// An attribute with an empty value counts as found, so neither English nor "ERR_" replaces it. Its
// slot stays empty, which is why the second lookup sees "Sending:" although the locale is the same
// and the key is a cached one.
TEST_F(QvInterfaceTextsTest, AnEmptyTextIsReturnedButNotKept) {
    EXPECT_EQ("", Text("en_US", "MainDialog_Transferring"));
    ChangeLoadedFile("\n<qvpanel_text lang=\"en_US\" MainDialog_Transferring=\"Sending:\" />");
    EXPECT_EQ("Sending:", Text("en_US", "MainDialog_Transferring"));
}

TEST_F(QvInterfaceTextsTest, WithoutTheFileEveryTextShowsItsGap) {
    // Undoes the constructor's write before the first lookup.
    std::remove(sandbox_.HostPath(std::string(kStateInstallDir) + "qvpanel_interface.xml").c_str());
    EXPECT_EQ("ERR_MainDialog_Questions", Text("en_US", "MainDialog_Questions"));
    // Asked twice on purpose: a failure is not cached, so the second call searches again and the
    // log holds two lines.
    EXPECT_EQ("ERR_MainDialog_Questions", Text("en_US", "MainDialog_Questions"));
    EXPECT_EQ(2, log_.CountLines("ERROR: GetUtf8InterfaceText, no <qvpanel_text> tag found in "
                                 "private_qvpanelInterfaceXml"));
}

}  // namespace
