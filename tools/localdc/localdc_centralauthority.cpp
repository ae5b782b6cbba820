#include "localdc_centralauthority.h"

#include "qvversion.h"

std::string QvLocalDcCentralAuthority::DefaultClientVersionFile() {
    const std::string version = kQvClientVersion;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
           "<contents>\n"
           "<revision num=\"3\" />\n"
           "<clientversion update_hguids_firstchar=\"\" popup_upgrade_dialog_version=\"0.0.0.0\" "
           "/>\n"
           "<release win32_version=\"" +
           version +
           "\" />\n"
           "<autoupdate win32_version=\"" +
           version + "\" win32_url=\"%R7_HOST%/quorvane_installer_" + version +
           ".exe\" />\n"
           "</contents>\n";
}

QvLocalDcAnswer QvLocalDcCentralAuthority::ClientVersionFile() const {
    QvLocalDcAnswer answer;
    std::lock_guard<std::mutex> lock(mutex_);
    answer.body = clientVersionFile_;
    return answer;
}

void QvLocalDcCentralAuthority::SetClientVersionFile(const std::string& xml) {
    std::lock_guard<std::mutex> lock(mutex_);
    clientVersionFile_ = xml.empty() ? DefaultClientVersionFile() : xml;
}
