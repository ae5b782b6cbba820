// The restore downloader's windows in every language of its text file: each
// screen of the main window and each dialog shows whole texts (no raw key,
// no entity, nothing cut off by its control), and the text lookup found
// every key they asked for, painted texts included.
#include <gtest/gtest.h>

#include <QApplication>

#include "controls/qvanswerscript.h"
#include "qvfetchersubdialogs.h"
#include "qvfetcherunzipdialog.h"
#include "qvfetcherwindow_test_support.h"
#include "state/qvinterfacetexts.h"
#include "testing/qvguitest.h"
#include "testing/qvtextcheck.h"

namespace {

// Adds one step to the window fixture: show a window, then check its texts along with the keys the
// lookup missed since the last check.
class FetcherTextsTest : public FetcherWindowFixture {
protected:
    // The window is shown first so that painted texts are looked up too; their missing keys are
    // then taken and judged with this window.
    void Check(QWidget* window, const std::string& name) {
        QvShowForTextCheck(window);
        QvExpectWholeTexts(window, name, language_, TakeMissingInterfaceTexts());
    }

    std::string language_;
};

TEST_F(FetcherTextsTest, TheFileOffersElevenLanguages) {
    const std::vector<std::string> languages = QvTextFileLanguages(QV_FETCHER_UI_STRINGS, "qvpanel_text");
    // The painter's language menu has rows 0 to 10, which matches these eleven.
    ASSERT_EQ(languages.size(), 11u);
    EXPECT_EQ(languages.front(), "en_US");
}

TEST_F(FetcherTextsTest, EveryScreenAndDialogInEveryLanguage) {
    for (const std::string& language : QvTextFileLanguages(QV_FETCHER_UI_STRINGS, "qvpanel_text")) {
        language_ = language;
        // The state is one record for the process, so each language starts from a fresh one.
        ResetFetcherStateForTesting();
        ASSERT_TRUE(QvSystem::SetUiLocale(language.c_str()));
        // Drops keys missed earlier, which would otherwise be blamed on this language's first
        // window.
        TakeMissingInterfaceTexts();
        {
            // The inner block destroys the dialogs before the next round resets the state.
            FetcherMainDialog dialog;
            dialog.SetControlText(kIdEmail, "ann@example.com");
            Check(&dialog, "main window (sign-in)");
            FetcherState().restoreNames = {"Restore of 2026-12-01.zip", "photos.zip"};
            FetcherState().selectedName = "photos.zip";
            dialog.OpenRestoreScreen();
            Check(&dialog, "main window (restore choice)");
            // 3 GiB, reported below as nothing, a third and all of it; the full amount brings up
            // the finished screen.
            const int64_t total = int64_t{3} << 30;
            ASSERT_TRUE(dialog.OnDownloadProgress(0, 0, total, 1024, "photos.zip"));
            ASSERT_TRUE(dialog.OnDownloadProgress(40000, total / 3, total, 8000, "photos.zip"));
            Check(&dialog, "main window (downloading)");
            ASSERT_TRUE(dialog.OnDownloadProgress(90000, total, total, 8000, "photos.zip"));
            Check(&dialog, "main window (finished)");
            dialog.OnLButtonDown(QPoint(400, 10), Qt::NoModifier);
            Check(&dialog, "main window (language menu)");
            // The same click closes the menu again, and the language must not have changed by it.
            dialog.OnLButtonDown(QPoint(400, 10), Qt::NoModifier);
            ASSERT_FALSE(FetcherState().languageMenuOpen);
            ASSERT_STREQ(QvSystem::GetUiLocale(false), language.c_str());

            FetcherDataCentreDialog dataCentre(&dialog);
            Check(&dataCentre, "data centre dialog");
            FetcherCodeDialog code(&dialog);
            Check(&code, "verification code dialog");
            FetcherSignInAlertDialog alert(&dialog);
            Check(&alert, "compromised password alert");
            FetcherUnzipDialog unzip(&dialog);
            Check(&unzip, "unzip dialog");
            dialog.Hide();
        }
    }
}

}  // namespace
