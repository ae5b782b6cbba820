/*
 * Checks the platform facts that the qvhost functions report: the language number for a locale
 * name, the language picked from the environment, and the Windows version facts. The environment
 * cases build on one another, so their order matters.
 */
#include "qvsysfacts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "qvsandbox.h"

TEST(QvSysFactsTest, LocaleNamesMapToWindowsLanguageIdentifiers) {
    struct Case {
        const char* locale;
        int languageId;
    } cases[] = {
        {"en_US.UTF-8", 1033}, {"fr_FR.UTF-8", 1036},
        {"fr_CA", 3084},       {"de_DE@euro", 1031},
        {"zh_TW.UTF-8", 1028}, {"zh_HK", 3076},
        {"zh_CN", 2052},       {"pt_BR", 1046},
        {"pt_PT", 2070},       {"ja", 1041},
        {"es_AR", 3082},       {"C", 1033},
        {"POSIX", 1033},       {"", 1033},
        {"xx_YY", 1033},
    };
    // A failing row prints its locale name. The xx_YY row expects an unknown locale to give 1033,
    // the same number as en_US.
    for (const Case& c : cases) {
        EXPECT_EQ(qvhost::LanguageIdFromLocaleName(c.locale), c.languageId) << c.locale;
    }
}

TEST(QvSysFactsTest, LanguageComesFromTheEnvironmentInPosixOrder) {
    QvSandbox sandbox;
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "ko_KR.UTF-8", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    // LC_MESSAGES (ko_KR) must win over LANG (de_DE).
    EXPECT_EQ(qvhost::GetUserDefaultUiLanguage(), 1042);
    setenv("LC_ALL", "it_IT.UTF-8", 1);
    EXPECT_EQ(qvhost::GetUserDefaultUiLanguage(), 1040);
    // LC_ALL still says it_IT here, so 1049 shows that the file beats the environment.
    std::ofstream(sandbox.Root() + "/sysfacts.txt") << "langid=1049\n";
    EXPECT_EQ(qvhost::GetUserDefaultUiLanguage(), 1049);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
}

TEST(QvSysFactsTest, StandInDescribesACurrentDesktopWindows) {
    QvSandbox sandbox;
    qvhost::WindowsVersionFacts facts = qvhost::GetWindowsVersionFacts();
    EXPECT_EQ(facts.platformId, 2);
    EXPECT_EQ(facts.productType, 1);
    EXPECT_FALSE(facts.serverFileExists);
    EXPECT_EQ(facts.major, 6);
    EXPECT_EQ(facts.minor, 2);
    EXPECT_GT(qvhost::GetMillisecondsSinceBoot(), 0);
    EXPECT_GT(qvhost::GetTotalPhysicalMemoryBytes(), 0u);
}
