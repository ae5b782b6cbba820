// What the end-to-end tests set up around the local data centre: the host
// settings that send the suite to it, and an installation of this computer
// (cluster 100) that encrypts for its key.
#pragma once

#include <fstream>
#include <string>

#include "localdc_process.h"
#include "qvdeployment.h"
#include "qvhostconfig.h"
#include "qvsandbox.h"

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
