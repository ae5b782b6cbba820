// The central authority of a cluster, apart from HTTP: the requests whose
// paths begin "api/" on the data-centre address. Replies are XML texts read
// by attribute name.
//   GET  api/clientversion.xml   the client-version file (settable by a test)
#pragma once

#include <mutex>
#include <string>

#include "localdc_vault.h"

class QvLocalDcCentralAuthority {
public:
    // The client-version file served until a test sets another: revision 3,
    // no host GUID may update, this build's version released and offered.
    static std::string DefaultClientVersionFile();

    // GET "api/clientversion.xml": the client-version file.
    QvLocalDcAnswer ClientVersionFile() const;
    // Replaces the client-version file; an empty text restores the default.
    void SetClientVersionFile(const std::string& xml);

private:
    mutable std::mutex mutex_;
    std::string clientVersionFile_ = DefaultClientVersionFile();
};
