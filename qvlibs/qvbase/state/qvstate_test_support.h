// Test support for the shared-state helpers: a sandbox host root with the
// data folder made, the log captured, and every process-wide value of the
// helpers forgotten before and after the test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "files/qvfile.h"
#include "log/qvlogcapture_test_support.h"
#include "qvsandbox.h"
#include "state/qvuiutil.h"
#include "system/qvsystem.h"

inline constexpr char kStateInstallDir[] = "C:\\Program Files\\Quorvane\\";
inline constexpr char kStateDataDir[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

class QvStateTest : public ::testing::Test {
protected:
    QvStateTest() {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvSystem::ForgetProcessWideFactsForTesting();
        QvBestEffort(
            QvFile::MakeSureDirectoryExists("C:\\ProgramData\\Quorvane\\qvdata\\qvreports"),
            "test set-up; the checks after it tell");
    }
    ~QvStateTest() override {
        QvUiUtil::ForgetProcessWideStateForTesting();
        QvSystem::ForgetProcessWideFactsForTesting();
    }

    // Files of the data folder and the install folder, by relative path.
    bool WriteData(const std::string& relative, const std::string& text) {
        return sandbox_.WriteFile(kStateDataDir + relative, text);
    }
    std::string ReadData(const std::string& relative) {
        return sandbox_.ReadFile(kStateDataDir + relative);
    }
    bool DataExists(const std::string& relative) {
        return QvFile::FileExists((kStateDataDir + relative).c_str());
    }
    bool WriteInstall(const std::string& relative, const std::string& text) {
        return sandbox_.WriteFile(kStateInstallDir + relative, text);
    }

    // A host GUID whose even positions carry the given GMT milliseconds.
    static std::string HguidMadeAt(int64_t gmtMillis) {
        static const char kHex[] = "0123456789abcdef";
        std::string hguid;
        for (int i = 0; i < 6; ++i) {
            unsigned byte = static_cast<unsigned>((static_cast<uint64_t>(gmtMillis) >> (8 * i)) & 0xff);
            hguid += kHex[byte >> 4];
            hguid += 'a';
            hguid += kHex[byte & 0xf];
            hguid += 'b';
        }
        return hguid;
    }

    QvSandbox sandbox_;
    QvLogCapture log_{sandbox_};
};
