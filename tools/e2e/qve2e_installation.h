// What the end-to-end tests set up around the local data centre: the host
// settings that send the suite to it, and an installation of this computer
// (cluster 100) that encrypts for its key.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "localdc_process.h"
#include "qvdeployment.h"
#include "qvhostconfig.h"
#include "qvsandbox.h"
#include "text/qvstring.h"
#include "text/qvutil.h"

// True when every file was written.
inline bool QvWriteInstallationForDataCentre(QvSandbox& sandbox, const QvLocalDcProcess& dataCentre,
                                             const std::string& installFolder, const char* hguid) {
    std::ofstream(sandbox.Root() + "/" + qvhost::kHostNetworkSettingsFile)
        << "{\"trusted_ca_file\": \"" << dataCentre.CaFile()
        << "\", \"connect_to\": {\"*\": \"127.0.0.1:" << dataCentre.Port() << "\"}}";
    return sandbox.WriteFile(installFolder + "qvinstall.xml",
                             std::string("<contents hguid=\"") + hguid +
                                 "\" cluster_num=\"100\" qvcaurl=\"https://ca100." +
                                 kQvDevelopmentDomain + "/\" />\n") &&
           sandbox.WriteFile(installFolder + "userPub.pem", kQvDevelopmentDataCenterPublicKeyPem);
}

// The text's bytes in hexadecimal, as the engine's "_hex" commands take them.
inline std::string QvE2eHex(const std::string& text) {
    QvString hex;
    QvUtil::HexEncode(text.data(), static_cast<int>(text.size()), &hex);
    return hex.GetCStr();
}

// A host GUID whose even positions carry the given GMT milliseconds (as a
// computer's GUID carries the moment it was made).
inline std::string QvE2eHguidMadeAt(int64_t gmtMillis) {
    static const char kHex[] = "0123456789abcdef";
    std::string hguid;
    for (int i = 0; i < 6; ++i) {
        const unsigned byte = static_cast<unsigned>((static_cast<uint64_t>(gmtMillis) >> (8 * i)) & 0xff);
        hguid += kHex[byte >> 4];
        hguid += 'a';
        hguid += kHex[byte & 0xf];
        hguid += 'b';
    }
    return hguid;
}

// Installs each program (its name below installFolder, the host program)
// and the engine as each of the upload workers; true when every one was.
inline bool QvE2eInstallPrograms(QvSandbox& sandbox, const std::string& installFolder,
                                 const std::vector<std::pair<std::string, std::string>>& programs,
                                 const std::string& engine, int workers) {
    bool installed = true;
    for (const auto& [name, program] : programs) {
        installed = sandbox.InstallProgram(installFolder + name, program) && installed;
    }
    for (int i = 0; i < workers; ++i) {
        installed = sandbox.InstallProgram(installFolder + "x64\\qvupl64_thread0" + std::to_string(i) + ".exe",
                                           engine) &&
                    installed;
    }
    return installed;
}

// The settings of a computer that backs up drive E: (its volume GUID) with
// the given number of upload workers, the upload speed not capped.
inline std::string QvE2eSettingsBackingUpE(const char* volumeGuid, int workers) {
    return std::string("<contents>\n<hard_drives_to_backup>\n<qvvolume qvVolumeGuid=\"") + volumeGuid +
           "\" mountPointPath=\"E:\\\" />\n</hard_drives_to_backup>\n<do_backup max_filesize_mb=\"4000\" "
           "net_throttle=\"100\" num_backup_threads=\"" +
           std::to_string(workers) + "\">\n</do_backup>\n</contents>\n";
}
