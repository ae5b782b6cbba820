// A sandbox for the REST library's tests: a sandbox host root (drive C:,
// the known folders, a test clock at 2024-02-29 12:34:56 GMT), process id
// 4242 (which AppInfo records only when its first use comes under a
// sandbox: see ProcessIdText), and the library's process-wide state forgotten before and after
// (the API context with its threads, the restore registry, folders, log and
// trace registries, never-retried codes, the permissions callback), so each
// test starts as a fresh process would.
#pragma once

#include <string>

#include "api/base/api/apiresultcodes.h"
#include "config/configmanager.h"
#include "lib/apicontext.h"
#include "lib/appinfo.h"
#include "qvsandbox.h"
#include "restore_processor/restoreprocessorerror.h"
#include "utils/apppaths.h"
#include "utils/fileutils.h"
#include "utils/logutils.h"
#include "utils/traceutils.h"

namespace restapipp {

class RestapiSandbox {
public:
    // The data folder of the suite in the sandbox, and the client's folders.
    static constexpr char kDataFolder[] = "C:\\ProgramData\\Quorvane\\qvdata";
    static constexpr char kLogFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvlogs\\qvrecover";
    static constexpr char kRestoreFolder[] = "C:\\ProgramData\\Quorvane\\qvdata\\qvrecover";
    // The application log of the sandbox's hour.
    static constexpr char kAppLogName[] = "qvrecover_20240229_12.log";

    RestapiSandbox() {
        host_.SetProcessId(4242);
        ForgetProcessState();
    }
    ~RestapiSandbox() { ForgetProcessState(); }
    RestapiSandbox(const RestapiSandbox&) = delete;
    RestapiSandbox& operator=(const RestapiSandbox&) = delete;

    QvSandbox& Host() { return host_; }

    // The process id the library writes into log and trace records and
    // temporary names: AppInfo's, recorded once per process at its first
    // use, so 4242 only when a test under a sandbox came first.
    static std::string ProcessIdText() { return std::to_string(AppInfo::GetInstance().processId); }

    // The application log's text as it lies on disk ("" when missing).
    std::string AppLog() const {
        return host_.ReadFile(std::string(kLogFolder) + "\\" + kAppLogName);
    }

    // The file at a Windows path, "" when missing.
    std::string Read(const std::string& windowsPath) const { return host_.ReadFile(windowsPath); }
    bool Write(const std::string& windowsPath, const std::string& text) const {
        return host_.WriteFile(windowsPath, text);
    }

    // What a fresh process would not have: for fixtures with a sandbox of
    // their own.
    static void ForgetProcessState() {
        // The library's threads and the registry go first: they use the
        // folders and writers forgotten below.
        ApiContext::ResetForTesting();
        // Made by a test before (never here: making it writes the
        // configuration file into this test's sandbox).
        if (ConfigManager* config = ConfigManager::FindInstance()) {
            config->restore.SetRestoreFolder("");
        }
        AppPaths::Instance().ForgetForTesting();
        LogUtils::ResetForTesting();
        TraceUtils::GetInstance().ResetForTesting();
        RestoreProcessorError::ClearNonRetryableCodes();
        permissionsCallback = nullptr;
        permissionsCallbackContext = nullptr;
    }

private:
    QvSandbox host_;
};

}  // namespace restapipp
