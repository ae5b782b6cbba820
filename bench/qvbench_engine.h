// What the benchmarks of the engine's sending share: a sandbox host whose
// engine sends to the local data centre on loopback as a backup pass does
// (its install file, the account's public key, settings with the account and
// eight upload workers, a first backup complete, the engine under the upload
// workers' names) and real time, for the engine waits for real workers.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "localdc_process.h"
#include "localdc_testclient.h"
#include "pass/qvworkercount.h"
#include "qvdeployment.h"
#include "qvhostconfig.h"
#include "qvsandbox.h"
#include "qvtestpaths.h"
#include "settings/qvinfomanager.h"
#include "state/qvuiutil.h"

namespace qvbench {

inline constexpr char kEngineHguid[] = "0123456789abcdef01234567";
inline constexpr char kEngineInstall[] = "C:\\Program Files\\Quorvane\\";
inline constexpr char kEngineData[] = "C:\\ProgramData\\Quorvane\\qvdata\\";

// Writes a file of the sandbox or ends the benchmark.
inline void WriteOrExit(QvSandbox& sandbox, const std::string& windowsPath,
                        const std::string& text) {
    if (!sandbox.WriteFile(windowsPath, text)) {
        std::fprintf(stderr, "benchmark: cannot write %s\n", windowsPath.c_str());
        std::exit(1);
    }
}

// Starts the server and prepares the host; the default worker count. Ends
// the benchmark when something cannot be made.
inline int PrepareEngineHost(QvSandbox& sandbox, QvLocalDcProcess& server) {
    qvhost::SetClock(nullptr);
    std::string error;
    if (!server.Start(sandbox.Root() + "/dc", {"--quiet"}, &error)) {
        std::fprintf(stderr, "benchmark: cannot start qvlocaldc: %s\n", error.c_str());
        std::exit(1);
    }
    std::ofstream(sandbox.Root() + "/" + qvhost::kHostNetworkSettingsFile)
        << "{\"trusted_ca_file\": \"" << server.CaFile()
        << "\", \"connect_to\": {\"*\": \"127.0.0.1:" << server.Port() << "\"}}";
    QvLocalDcTestClient control(server.CaFile(), std::vector<std::string>{server.ConnectToLine()});
    const std::string now =
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
    control.Send("POST", std::string("https://ca100.") + kQvDevelopmentDomain + "/localdc/hostinfo",
                 "qvserver_time=" + now);
    const std::string install = kEngineInstall;
    const std::string data = kEngineData;
    WriteOrExit(sandbox, install + "qvinstall.xml",
                std::string("<contents hguid=\"") + kEngineHguid +
                    "\" cluster_num=\"100\" qvcaurl=\"https://ca100." + kQvDevelopmentDomain +
                    "/\" />\n");
    WriteOrExit(sandbox, install + "userPub.pem", kQvDevelopmentDataCenterPublicKeyPem);
    WriteOrExit(sandbox, data + "qvinfo.xml",
                "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<contents>\n<qvinfo "
                "online_hostname=\"bench\" qvlogin=\"bench@example.com\" "
                "net_auto_throttle=\"true\" num_backup_threads=\"8\" />\n</contents>\n");
    WriteOrExit(sandbox, data + "qvreports\\qvdc_synchostinfo.xml",
                "<contents qvgeoloc=\"false\" />\n");
    WriteOrExit(sandbox, data + "qvreports\\qvstat_endfirstbackupmillis.txt", now + "\n");
    WriteOrExit(sandbox, data + "qvreports\\qvstat_lastbackupcompleted.xml", "<contents />\n");
    QvUiUtil::ForgetProcessWideStateForTesting();
    if (QvInfoManager::ReadControlPanelSettings() != QvSettingsRead::kRead) {
        std::fprintf(stderr, "benchmark: cannot read the settings file\n");
        std::exit(1);
    }
    for (int i = 0; i < 20; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "x64\\qvupl64_thread%02d.exe", i);
        if (!sandbox.InstallProgram(install + name, QV_UPLINK_PATH)) {
            std::fprintf(stderr, "benchmark: cannot install the worker programs\n");
            std::exit(1);
        }
    }
    global_numThreadsWeAreUsingToSend = -1;
    SetUploadWorkerCountFromSettings("bench");
    return global_numThreadsWeAreUsingToSend;
}

}  // namespace qvbench
