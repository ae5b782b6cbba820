// Test support for the restore downloader's windows: the process-wide
// state a window test touches, reset, with the skin pictures installed.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "controls/qvanswerscript.h"
#include "qvfetchermaindialog.h"
#include "qvfetcherskins.h"
#include "qvfetcherstate.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "startup/qvfetcherentry.h"
#include "system/qvsystem.h"
#include "testing/qvguitest.h"

inline constexpr char kDownloads[] = "C:\\Users\\ann\\Downloads\\";

// Resets the process-wide state a window test touches; the skin pictures
// come from the install folder of the sandbox.
inline void FreshWindowState(const QvSandbox& sandbox) {
    for (const char* name : {"skin_computer.gif", "skin_progressBar.gif", "skin_langmenu.gif", "qvfetcher_logo.gif",
                             "qvfetcher_signin_alert.gif"}) {
        std::ifstream in(std::string(QV_SKINS_FOLDER) + "/" + name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_TRUE(sandbox.WriteFile(std::string("C:\\Program Files\\Quorvane\\") + name, bytes));
    }
    ResetFetcherStateForTesting();
    SetFetcherDownloadForTesting(nullptr);
    QvSystem::SetUiLocale("en_US");
    global_qvfetcherDownloadFolder.Set(kDownloads);
    global_qvfetcherUnzipFolder.Set(kDownloads);
    global_qvfetcherOwnExecutablePath.Clear();
    global_qvfetcherIsWindowsXp = false;
    QvFetcherLoadInterfaceTexts();
    LoadFetcherSkins();
}


// A window test's fixture: the application, the fresh state in a sandbox
// with a file in the downloads folder, and scripted message boxes.
class FetcherWindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QvGuiTestApplication(); }
    void SetUp() override {
        FreshWindowState(sandbox_);
        QvInstallAnswerScript(&script_);
        ASSERT_TRUE(sandbox_.WriteFile(std::string(kDownloads) + "keep.txt", "x"));
    }
    void TearDown() override {
        QvInstallAnswerScript(nullptr);
        QvSystem::SetUiLocale("en_US");
    }

    QvSandbox sandbox_;
    QvAnswerScript script_;
};
