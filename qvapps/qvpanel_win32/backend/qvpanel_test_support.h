// Test support for the control panel's back end: the shared-state sandbox
// (data folder made, log captured, process-wide values forgotten before and
// after) with the back end's own values forgotten too, and helpers for the
// settings file, the interface texts and a stand-in engine.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "qvpaneltesting.h"
#include "qvtestpaths.h"
#include "settings/qvinfomanager.h"
#include "state/qvstate_test_support.h"

class QvPanelTest : public QvStateTest {
protected:
    QvPanelTest() { ForgetPanelBackendStateForTesting(); }
    ~QvPanelTest() override { ForgetPanelBackendStateForTesting(); }

    // The settings file with the attributes given inside one element, read.
    void WriteSettings(const std::string& attributes) {
        ASSERT_TRUE(WriteData("qvinfo.xml",
                              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvinfo " +
                                  attributes + " />\n</contents>\n"));
        static_cast<void>(QvInfoManager::ReadControlPanelSettings());
    }
    // English interface texts of the given attributes ("key=\"text\" ...").
    void WriteInterfaceTexts(const std::string& attributes) {
        ASSERT_TRUE(
            WriteInstall("qvpanel_interface.xml", "<qvpanel_texts>\n<qvpanel_text lang=\"en_US\" " +
                                                      attributes + " />\n</qvpanel_texts>\n"));
        QvUiUtil::ForgetProcessWideStateForTesting();
    }
    // The stand-in engine (testing/children/qvfakeuplink.sh) as the install
    // folder's "qvuplink.exe", printing answer ("HANG": never ending).
    void InstallFakeEngine(const std::string& answer) {
        ASSERT_TRUE(sandbox_.InstallProgram(std::string(kStateInstallDir) + "qvuplink.exe",
                                            QV_FAKE_UPLINK_PATH));
        SetFakeEngineAnswer(answer);
    }
    void SetFakeEngineAnswer(const std::string& answer) {
        std::ofstream(sandbox_.Root() + "/uplink_answer.txt") << answer;
    }
    // The fake engine's command lines, one per run.
    std::string FakeEngineCalls() const { return HostRootFile("uplink_calls.txt"); }
    std::string HostRootFile(const std::string& name) const {
        std::ifstream in(sandbox_.Root() + "/" + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};
